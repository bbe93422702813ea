// What any VST3 host reads first: the module's factory, class by class, and the units and
// programs of the edit controller once it is connected to its component.
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace tolvarine::hosttest;
using namespace Steinberg;

namespace
{
// Copies the 16 bytes of a TUID into a vector, so class ids compare with EXPECT_EQ against the
// expected vectors and print byte by byte when they differ.
std::vector<uint8_t> bytesOf(const TUID id)
{
    return {reinterpret_cast<const uint8_t*>(id), reinterpret_cast<const uint8_t*>(id) + 16};
}

// Takes a 17-character array, which is 16 characters plus the literal's terminating null, and
// keeps only the 16 characters. A literal of any other length does not compile, so every id built
// here is exactly 16 bytes.
std::vector<uint8_t> ascii(const char (&text)[17])
{
    return {reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + 16};
}

// Expected class ids, spelled as ASCII text and compared byte for byte with what the factory
// reports.
const std::vector<uint8_t> componentId = ascii("VSTVqlztolvarine");
const std::vector<uint8_t> controllerId = ascii("VSEVqlztolvarine");
const std::vector<uint8_t> compatibilityId{0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D,
                                           'M',  'a',  'n',  'u',  'V',  'q',  'l',  'z'};

// Fixture that loads the built module afresh for each test. A fatal assertion in SetUp keeps the
// test body from running, so factory() is only reached once the binary exists and the module has
// loaded.
class Factory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(builtModuleBinary().existsAsFile()) << builtModuleBinary().getFullPathName();
        ASSERT_TRUE(module.ok()) << module.lastError();
    }

    IPluginFactory& factory() { return *module.getFactory(); }

    // Constructed before SetUp runs, so SetUp only inspects the result of loading.
    Vst3Module module{builtModuleBinary()};
};
} // namespace

TEST_F(Factory, InfoNamesTheMakerWithUnicodeFlag)
{
    PFactoryInfo info{};
    ASSERT_EQ(factory().getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "KORVA-AUDIO");
    EXPECT_STREQ(info.url, "https://www.korva-audio.example");
    EXPECT_STREQ(info.email, "support@korva-audio.example");
    EXPECT_EQ(info.flags, 16); // PFactoryInfo::kUnicode
}

TEST_F(Factory, HasExactlyTheThreeClassesInOrderWithTheirIds)
{
    // ASSERT rather than EXPECT, so the loop below never asks for a class index the factory lacks.
    ASSERT_EQ(factory().countClasses(), 3);

    struct Expected
    {
        const char* category;
        const std::vector<uint8_t>& id;
    };
    // Order matters: entry i must describe the class that getClassInfo(i) returns, first the audio
    // component, then its controller, then the compatibility class.
    const std::array<Expected, 3> expected{{{"Audio Module Class", componentId},
                                            {"Component Controller Class", controllerId},
                                            {"Plugin Compatibility Class", compatibilityId}}};

    for (int32 i = 0; i < 3; ++i)
    {
        // Puts the class index on every failure message from this iteration.
        SCOPED_TRACE(i);
        PClassInfo info{};
        ASSERT_EQ(factory().getClassInfo(i, &info), kResultOk);
        EXPECT_STREQ(info.category, expected[static_cast<size_t>(i)].category);
        EXPECT_EQ(bytesOf(info.cid), expected[static_cast<size_t>(i)].id);
        EXPECT_STREQ(info.name, "Tolvarine");
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
    }
}

TEST_F(Factory, EveryClassCarriesTheSameVersionedInfo2)
{
    // Queried from the same factory. A null result ends the test before any getClassInfo2 call.
    auto f2 = module.factoryRef().query<IPluginFactory2>(IPluginFactory2_iid);
    ASSERT_TRUE(f2);

    // The compatibility class carries no sub-categories, so an empty string is expected for index
    // 2.
    const char* const subCategories[] = {"Fx|Dynamics|Mastering", "Fx|Dynamics|Mastering", ""};
    const std::vector<uint8_t>* ids[] = {&componentId, &controllerId, &compatibilityId};

    for (int32 i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        PClassInfo2 info{};
        ASSERT_EQ(f2->getClassInfo2(i, &info), kResultOk);
        EXPECT_EQ(bytesOf(info.cid), *ids[i]);
        EXPECT_STREQ(info.name, "Tolvarine");
        EXPECT_STREQ(info.vendor, "KORVA-AUDIO");
        EXPECT_STREQ(info.version, "1.0.0");
        EXPECT_EQ(info.classFlags, 0u);
        // The raw value of PClassInfo::kManyInstances, matching the cardinality checked in the
        // plain class info above.
        EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(info.sdkVersion, "VST 3.7.12");
        EXPECT_STREQ(info.subCategories, subCategories[i]);
    }
}

// A DAW creates the component and the controller separately and connects them; only then does
// the controller know the processor's programs.
TEST_F(Factory, ControllerShowsOneRootUnitAndOneUnnamedFactoryProgram)
{
    // create() takes a TUID, so the expected vectors are copied into TUID arrays first.
    TUID component{}, controller{};
    std::memcpy(component, componentId.data(), 16);
    std::memcpy(controller, controllerId.data(), 16);

    auto comp = module.create<Vst::IComponent>(component, Vst::IComponent_iid);
    ASSERT_TRUE(comp);
    // Initialised with no host context, as the test has none to offer.
    ASSERT_EQ(comp->initialize(nullptr), kResultOk);

    TUID controllerFromComponent{};
    // The component names its controller's class. A host uses this id to pick the controller, so
    // it must equal the controller id the factory lists.
    ASSERT_EQ(comp->getControllerClassId(controllerFromComponent), kResultOk);
    EXPECT_EQ(bytesOf(controllerFromComponent), controllerId);

    auto edit = module.create<Vst::IEditController>(controller, Vst::IEditController_iid);
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->initialize(nullptr), kResultOk);

    auto compPoint = comp.query<Vst::IConnectionPoint>(Vst::IConnectionPoint_iid);
    auto editPoint = edit.query<Vst::IConnectionPoint>(Vst::IConnectionPoint_iid);
    ASSERT_TRUE(compPoint);
    ASSERT_TRUE(editPoint);
    // Connected in both directions, component to controller and controller to component, before
    // the unit and program queries below.
    ASSERT_EQ(compPoint->connect(editPoint.get()), kResultOk);
    ASSERT_EQ(editPoint->connect(compPoint.get()), kResultOk);

    auto units = edit.query<Vst::IUnitInfo>(Vst::IUnitInfo_iid);
    ASSERT_TRUE(units);

    ASSERT_EQ(units->getUnitCount(), 1);
    Vst::UnitInfo unit{};
    // getUnitInfo reports kResultTrue, not kResultOk. Both come from the SDK's result codes, and
    // the test expects this one exactly.
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultTrue);
    EXPECT_EQ(toUtf8(unit.name), "Root Unit");
    EXPECT_EQ(unit.id, Vst::kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, Vst::kNoParentUnitId);

    ASSERT_EQ(units->getProgramListCount(), 1);
    Vst::ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultTrue);
    EXPECT_EQ(toUtf8(list.name), "Factory Presets");
    EXPECT_EQ(list.programCount, 1);
    // The root unit must point at the single program list, not merely at some list.
    EXPECT_EQ(unit.programListId, list.id);

    Vst::String128 programName{};
    // Pre-filled so that a call which leaves the buffer untouched fails: getProgramName must
    // actually write the empty name.
    programName[0] = 'x';
    ASSERT_EQ(units->getProgramName(list.id, 0, programName), kResultTrue);
    EXPECT_EQ(toUtf8(programName), "");

    // Teardown runs in reverse: both connections are dropped before either object is terminated,
    // and the controller ends before the component.
    editPoint->disconnect(compPoint.get());
    compPoint->disconnect(editPoint.get());
    EXPECT_EQ(edit->terminate(), kResultOk);
    EXPECT_EQ(comp->terminate(), kResultOk);
}
