// The built Tolvarine.lv2 as an LV2 host sees it, through the framework's LV2 hosting (lilv
// reading the bundle's .ttl files): description, parameters and their text, layouts, the saved
// state down to the processor's bytes, audio against the VST3 build and the literal model, and
// the editor.
#include "HostTestSupport.h"
#include "Lv2Hosting.h"
#include "Spawn.h"
#include "plugin/ParameterIds.h"
#include "support/Buffers.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace tolvarine::hosttest;
namespace params = tolvarine::params;
namespace model = tolvarine::model;
using signals::channelsOf;
using signals::firstDifference;
using signals::sameBits;
using stateframe::frame;

namespace
{
// The processor's own bytes inside an LV2 host's saved state: the state is a preset in Turtle whose
// property <URI>:StateString holds them in the framework's base64 form.
std::optional<std::vector<uint8_t>> processorBytesIn(const juce::String& turtle)
{
    const auto key = "<" + lv2Uri() + ":StateString> \"";
    const int at = turtle.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const auto start = at + key.length();
    const int end = turtle.indexOfChar(start, '"');
    if (end < 0)
        return std::nullopt;
    juce::MemoryBlock block;
    if (!block.fromBase64Encoding(turtle.substring(start, end)))
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(p, p + block.getSize());
}

// Runs one block of silence, in which the plug-in reports its parameter values back to the host.
void settle(juce::AudioProcessor& p)
{
    juce::AudioBuffer<float> silence(2, 64);
    silence.clear();
    juce::MidiBuffer midi;
    p.processBlock(silence, midi);
}
} // namespace

TEST(Lv2Hosted, DescriptionNamesTheProductMakerAndDynamicsClass)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    const auto d = describeLv2();
    EXPECT_EQ(d.name, "Tolvarine");
    EXPECT_EQ(d.manufacturerName, "KORVA-AUDIO");
    EXPECT_EQ(d.pluginFormatName, "LV2");
    EXPECT_EQ(d.fileOrIdentifier, lv2Uri());
    EXPECT_EQ(d.category, "Dynamics Plugin"); // lv2:DynamicsPlugin, as lilv labels the class
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);

    auto p = createLv2();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Tolvarine");
    EXPECT_TRUE(p->hasEditor());
}

// LV2 parameters are properties of the plug-in (patch:writable), which an LV2 host lists in the
// order of their URIs; the framework's host adds the lv2:enabled port as the bypass parameter.
TEST(Lv2Hosted, ParametersAreThePropertiesWithTheirIdsDefaultsAndText)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    auto p = createLv2();
    ASSERT_NE(p, nullptr);

    struct Row
    {
        const char* name;
        juce::String id;
        float defaultValue;
        const char* text;
        bool boolean;
    };
    const std::array<Row, 4> rows{{
        {"Bypass", "sym:enabled", 0.0f, "Off", true},
        {"Depth", "des:" + lv2Uri() + ":dbDepth", 0.3f, "0.3", false},
        {"Enable", "des:" + lv2Uri() + ":dbEnable", 1.0f, "On", true},
        {"Snap", "des:" + lv2Uri() + ":dbRatio", 0.6f, "0.6", false},
    }};

    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        auto* param = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[static_cast<int>(i)]);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getName(1024), row.name);
        EXPECT_EQ(param->getParameterID(), row.id);
        EXPECT_EQ(param->getDefaultValue(), row.defaultValue);
        EXPECT_EQ(param->getValue(), row.defaultValue);
        EXPECT_EQ(param->getCurrentValueAsText(), row.text);
        EXPECT_EQ(param->isBoolean(), row.boolean);
    }
    EXPECT_EQ(p->getBypassParameter(), params[0]);
}

// Values travel as plain numbers (patch:Set); the text is the host's own. The processor keeps
// Depth on its 0.001 grid, as the state shows.
TEST(Lv2Hosted, ValuesAndTextAsTheHostSetsThem)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    auto p = createLv2();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);

    auto* depth = parameterNamed(*p, params::depth.name);
    auto* enable = parameterNamed(*p, params::enable.name);
    ASSERT_TRUE(depth != nullptr && enable != nullptr);
    depth->setValue(0.12345f);
    enable->setValue(0.0f);
    settle(*p);
    EXPECT_EQ(depth->getValue(), 0.12345f);
    EXPECT_EQ(depth->getCurrentValueAsText(), "0.12345");
    EXPECT_EQ(enable->getCurrentValueAsText(), "Off");
    EXPECT_EQ(depth->getText(1.0f, 1024), "1");
    EXPECT_EQ(enable->getText(1.0f, 1024), "On");

    juce::MemoryBlock state;
    p->getStateInformation(state);
    EXPECT_EQ(processorBytesIn(state.toString()),
              frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"0\" "
                    "dbDepth=\"0.1230000033974648\" dbRatio=\"0.6000000238418579\"/>"));
    p->releaseResources();
}

TEST(Lv2Hosted, StereoInPlaceNoMidiNoLatencyOneUnnamedProgram)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    auto p = createLv2();
    ASSERT_NE(p, nullptr);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // An LV2 plug-in has a fixed set of ports; a mono track feeds both inputs (see below).
    expectLayoutsAccepted(*p,
                          {{stereo, stereo, true}, {mono, mono, false}, {mono, stereo, false}, {stereo, mono, false}});

    p->prepareToPlay(48000.0, 512);
    EXPECT_EQ(p->getTotalNumInputChannels(), 2);
    EXPECT_EQ(p->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_EQ(p->getLatencySamples(), 0);
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    ASSERT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getProgramName(0), "");
    p->releaseResources();
}

// The host's state is a preset in Turtle; inside it, the processor's state block byte for byte,
// the same block the VST3 build stores (HostedPlugin.StateCarriesTheProcessorsExactBytesAndRestores).
TEST(Lv2Hosted, StateCarriesTheProcessorsExactBytesAndRestores)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    auto p = createLv2();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    parameterNamed(*p, params::enable.name)->setValue(0.0f);
    parameterNamed(*p, params::depth.name)->setValue(0.25f);
    parameterNamed(*p, params::ratio.name)->setValue(0.75f);
    p->getBypassParameter()->setValue(1.0f);
    settle(*p);

    juce::MemoryBlock state;
    p->getStateInformation(state);
    const auto turtle = state.toString();
    EXPECT_TRUE(turtle.contains("lv2:appliesTo <" + lv2Uri() + ">")) << turtle;
    // The bypass is the host's lv2:enabled port, stored as a port value: 0 = bypassed.
    EXPECT_TRUE(turtle.contains("lv2:symbol \"enabled\" ;\n\t\tpset:value 0.0")) << turtle;
    EXPECT_EQ(processorBytesIn(turtle), frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS "
                                              "dbEnable=\"0\" dbDepth=\"0.25\" dbRatio=\"0.7500000596046448\"/>"))
        << turtle;
    p->releaseResources();

    auto q = createLv2();
    ASSERT_NE(q, nullptr);
    q->prepareToPlay(48000.0, 512);
    q->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    settle(*q);
    EXPECT_EQ(parameterNamed(*q, params::enable.name)->getValue(), 0.0f);
    EXPECT_EQ(parameterNamed(*q, params::depth.name)->getValue(), 0.25f);
    EXPECT_EQ(parameterNamed(*q, params::ratio.name)->getValue(), 0.75000006f);
    EXPECT_EQ(q->getBypassParameter()->getValue(), 1.0f);

    juce::MemoryBlock again;
    q->getStateInformation(again);
    EXPECT_EQ(processorBytesIn(again.toString()), processorBytesIn(turtle));
    q->releaseResources();
}

//==============================================================================
// Audio: the LV2 build, the VST3 build and the literal model, bit for bit.
namespace
{
struct AudioCase
{
    const char* name;
    double rate;
    int block;
    int frames;
    std::optional<float> enable, depth, snap; // as a host sends them; unset: the default
    bool changesInput = true;
    bool bypass = false;
};

[[maybe_unused]] void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

void apply(juce::AudioPluginInstance& p, const AudioCase& c)
{
    if (c.enable)
        parameterNamed(p, params::enable.name)->setValue(*c.enable);
    if (c.depth)
        parameterNamed(p, params::depth.name)->setValue(*c.depth);
    if (c.snap)
        parameterNamed(p, params::ratio.name)->setValue(*c.snap);
    if (c.bypass)
        p.getBypassParameter()->setValue(1.0f);
}

model::Channels runHosted(std::unique_ptr<juce::AudioPluginInstance> p, const AudioCase& c,
                          const juce::AudioBuffer<float>& input)
{
    if (p == nullptr)
        return {};
    EXPECT_TRUE(p->setBusesLayout(layoutOf(juce::AudioChannelSet::canonicalChannelSet(input.getNumChannels()),
                                           juce::AudioChannelSet::canonicalChannelSet(input.getNumChannels()))));
    p->setNonRealtime(true);
    // The framework's LV2 hosting makes a new plug-in instance in prepareToPlay (an LV2 instance's
    // rate is fixed) and carries the state over, but not a bypass set just before: as in a DAW,
    // the settings come once the plug-in is running.
    p->prepareToPlay(c.rate, c.block);
    apply(*p, c);
    auto out = input;
    processBlocks(*p, out, c.block);
    p->releaseResources();
    return channelsOf(out);
}

model::Settings heldSettings(const AudioCase& c)
{
    model::Settings s;
    s.enable = !c.enable || *c.enable >= 0.5f;
    if (c.depth)
        s.depth = model::onParameterGrid(*c.depth);
    if (c.snap)
        s.snap = model::onParameterGrid(*c.snap);
    return s;
}

class Lv2Audio : public ::testing::TestWithParam<AudioCase>
{
};
} // namespace

TEST_P(Lv2Audio, EqualsTheVst3BuildAndTheLiteralModel)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    const auto& c = GetParam();
    const auto input = bursts(2, c.frames, c.rate, 17u);

    // The model's grid arithmetic is the framework's.
    const juce::NormalisableRange<float> grid(0.0f, 1.0f, 0.001f);
    for (const auto& v : {c.depth, c.snap})
    {
        if (v)
        {
            ASSERT_EQ(model::onParameterGrid(*v), grid.snapToLegalValue(*v));
        }
    }

    const auto lv2 = runHosted(createLv2(c.rate, c.block), c, input);
    const auto vst3 = runHosted(createHosted(c.rate, c.block), c, input);
    const auto expected = c.bypass ? channelsOf(input) : model::process(channelsOf(input), c.rate, heldSettings(c));

    EXPECT_TRUE(sameBits(lv2, expected)) << "LV2 against the model, first difference at "
                                         << firstDifference(lv2, expected);
    EXPECT_TRUE(sameBits(vst3, expected))
        << "VST3 against the model, first difference at " << firstDifference(vst3, expected);
    EXPECT_EQ(!sameBits(lv2, channelsOf(input)), c.changesInput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lv2Audio,
    ::testing::Values(AudioCase{"DefaultsAt48k", 48000.0, 512, 24000, {}, {}, {}},
                      AudioCase{"FullDepthAndSnapAt44k1", 44100.0, 512, 22050, 1.0f, 1.0f, 1.0f},
                      AudioCase{"OffGridValuesAt96kOddBlock", 96000.0, 333, 48000, {}, 0.12345f, 0.98765f},
                      AudioCase{"ShallowAt88k2LargeBlock", 88200.0, 4096, 44100, {}, 0.05f, 0.9f},
                      // Snap 0 is a 1:1 ratio, and these bursts stay below full scale.
                      AudioCase{"ZeroSnapAt22k05SmallBlockChangesNothing", 22050.0, 32, 11025, {}, 0.7f, 0.0f, false},
                      AudioCase{"OneFrameBlocks", 48000.0, 1, 2400, {}, 0.8f, 0.4f},
                      AudioCase{"ShorterThanOneBlock", 48000.0, 1024, 100, {}, 1.0f, 0.2f},
                      AudioCase{"EnableOffPassesBitForBit", 48000.0, 512, 6000, 0.0f, 1.0f, 1.0f, false},
                      AudioCase{"HostBypassPassesBitForBit", 48000.0, 512, 6000, {}, 1.0f, 1.0f, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

// An LV2 plug-in's ports are fixed: a host puts a mono track through a stereo plug-in by feeding
// the one signal to both inputs. That is the stereo processing of two equal channels, so both
// outputs are equal. (It is not the VST3 build's mono layout, whose limiter also hears the dry
// signal on the side it does not output; an LV2 host has no way to ask for that layout.)
TEST(Lv2Hosted, MonoSignalOnBothInputsGivesTwoEqualChannels)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    const AudioCase c{"mono", 48000.0, 512, 24000, {}, 0.9f, 0.8f};
    const auto monoInput = bursts(1, c.frames, c.rate, 23u);
    juce::AudioBuffer<float> doubled(2, c.frames);
    doubled.copyFrom(0, 0, monoInput, 0, 0, c.frames);
    doubled.copyFrom(1, 0, monoInput, 0, 0, c.frames);

    const auto lv2 = runHosted(createLv2(c.rate, c.block), c, doubled);
    const auto expected = model::process(channelsOf(doubled), c.rate, heldSettings(c));
    ASSERT_EQ(lv2.size(), 2u);
    EXPECT_TRUE(sameBits(lv2, expected)) << firstDifference(lv2, expected);
    EXPECT_TRUE(sameBits(lv2[0], lv2[1])) << firstDifference(lv2[0], lv2[1]);
    EXPECT_FALSE(sameBits(lv2, channelsOf(doubled)));
}

//==============================================================================
// The editor as an LV2 host shows it, against the VST3 build's editor: lv2_editor_check (a host
// program of its own, Lv2EditorCheck.cpp) opens both in real windows and compares the pixels.
TEST(Lv2Editor, OpensAt643x403WithTheVst3EditorsPixels)
{
    REQUIRE_LV2_BUNDLE_VISIBLE();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    // The framework's LV2 hosting can leave the plug-in's X11 window unseen on a slow machine
    // (jalv, a host on lilv and suil, showed it every time in 16 starts); the check resizes the
    // editor once when it does (Lv2EditorCheck.cpp). Should the window still stay unseen, the
    // check says so with status 2 and, like a user restarting the host, the test starts it
    // again, up to three times.
    Finished r;
    int starts = 0;
    do
    {
        ++starts;
        r = runProgram({TOLVARINE_LV2_EDITOR_CHECK});
    } while (r.exitCode == 2 && starts < 3);
    RecordProperty("lv2_editor_check_starts", starts);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "LV2 editor 643 x 403, VST3 editor 643 x 403, same pixels\n");
}
