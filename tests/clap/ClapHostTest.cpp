// The built Tolvarine.clap through our own CLAP host (ClapHost): what a CLAP host reads from it,
// its audio and automation against the VST3 build (through the framework's VST3 hosting) and the
// literal model, its parameters' texts, its state, and on which threads it does what.
#include "ClapTestSupport.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine::claptest;
using tolvarine::claphost::Offers;
using tolvarine::claphost::Sent;
namespace params = tolvarine::params;
namespace hosttest = tolvarine::hosttest;
namespace model = tolvarine::model;
using signals::firstDifference;
using signals::sameBits;

namespace
{
// What a CLAP host lists, row by row, with the VST3 build's defaults.
struct ParameterRow
{
    const char* name;
    const char* stringId;
    clap_id id;
    double defaultValue;
    uint32_t flags;
};

constexpr std::array<ParameterRow, 3> parameterTable{{
    {"Enable", params::enable.id, enableId, 1.0, CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED},
    {"Depth", params::depth.id, depthId, static_cast<double>(0.3f), CLAP_PARAM_IS_AUTOMATABLE},
    {"Snap", params::ratio.id, snapId, static_cast<double>(0.6f), CLAP_PARAM_IS_AUTOMATABLE},
}};

// A parameter's value as the VST3 build and the CLAP build hold it, compared bit for bit.
float asFloat(std::optional<double> v) { return v ? static_cast<float>(*v) : std::numeric_limits<float>::quiet_NaN(); }
} // namespace

TEST(ClapLibrary, HoldsOnePluginDescribedAsTheVst3Build)
{
    ASSERT_TRUE(library().ok()) << library().error();
    const auto* factory = library().factory;
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const auto* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_STREQ(d->id, TOLVARINE_CLAP_ID);
    EXPECT_STREQ(d->name, "Tolvarine");
    EXPECT_STREQ(d->vendor, "KORVA-AUDIO");
    EXPECT_STREQ(d->url, "https://www.korva-audio.example");
    EXPECT_STREQ(d->version, "1.0.0");
    EXPECT_STREQ(d->description, "Stereo attack enhancer");
    std::vector<std::string> features;
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "transient-shaper", "stereo"}));

    const auto vst3 = hosttest::describeBuiltPlugin();
    EXPECT_EQ(vst3.name, d->name);
    EXPECT_EQ(vst3.manufacturerName, d->vendor);
    EXPECT_EQ(vst3.version, d->version);

    // Another id gets no plug-in.
    Host other(library(), "example.korva-audio.something-else");
    EXPECT_EQ(other.plugin, nullptr);
}

TEST(ClapPlugin, OneStereoPairInPlaceNoLatencyNoTailAndTheExtensionsItOffers)
{
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    for (const char* id : {CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_LATENCY, CLAP_EXT_TAIL,
                           CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT})
        EXPECT_NE(clap->extension<void>(id), nullptr) << id;
    EXPECT_EQ(clap->extension<void>("clap.note-ports"), nullptr);

    const auto* ports = clap->extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false})
    {
        SCOPED_TRACE(isInput ? "input" : "output");
        ASSERT_EQ(ports->count(clap->plugin, isInput), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(ports->get(clap->plugin, 0, isInput, &info));
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        EXPECT_EQ(info.flags, uint32_t{CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                                       CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE});
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(info.in_place_pair, 0u);
        EXPECT_FALSE(ports->get(clap->plugin, 1, isInput, &info));
    }

    ASSERT_TRUE(clap->activate(48000.0, 4096));
    EXPECT_EQ(clap->extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(clap->plugin), 0u);
    EXPECT_EQ(clap->extension<clap_plugin_tail_t>(CLAP_EXT_TAIL)->get(clap->plugin), 0u);
}

TEST(ClapParameters, ThreeWithTheVst3IdsPlainRangesDefaultsAndFlags)
{
    auto clap = createClap();
    auto vst3 = hosttest::createHosted();
    ASSERT_TRUE(clap != nullptr && vst3 != nullptr);
    const auto infos = clap->parameters();
    ASSERT_EQ(infos.size(), parameterTable.size());
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& row = parameterTable[i];
        const auto& info = infos[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(info.id, static_cast<clap_id>(juce::String(row.stringId).hashCode()));
        EXPECT_STREQ(info.name, row.name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.flags, row.flags);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, row.defaultValue);
        EXPECT_EQ(clap->value(row.id), row.defaultValue);

        // The VST3 build: a parameter of the same name with the same number as its ParamID.
        auto* hosted = vst3Parameter(*vst3, row.id);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(hosted->getName(1024), row.name);
        EXPECT_EQ(hosted->getDefaultValue(), static_cast<float>(row.defaultValue));
    }
    EXPECT_EQ(clap->value(12345), std::nullopt);
}

// Value to text and text to value, through the CLAP build and the VST3 build's controller.
TEST(ClapParameters, TextsAreTheVst3Builds)
{
    auto clap = createClap();
    auto vst3 = hosttest::createHosted();
    ASSERT_TRUE(clap != nullptr && vst3 != nullptr);
    const double values[] = {0.0, 0.001, 0.12345, 0.3, 0.5, 0.6, 0.98765, 0.999, 1.0};
    const char* texts[] = {"0", "0.5", "0.30", "1", "-1", "2", "0.12345", "abc", "On", "Off", "yes", "50 %"};
    for (const auto& row : parameterTable)
    {
        SCOPED_TRACE(row.name);
        auto* hosted = vst3Parameter(*vst3, row.id);
        ASSERT_NE(hosted, nullptr);
        for (const double v : values)
            EXPECT_EQ(clap->text(row.id, v), hosted->getText(static_cast<float>(v), 1024).toStdString()) << v;
        for (const char* t : texts)
            EXPECT_EQ(asFloat(clap->valueFor(row.id, t)), hosted->getValueForText(t)) << t;
    }
    // As a host shows them.
    EXPECT_EQ(clap->text(depthId, 0.3), "0.30");
    EXPECT_EQ(clap->text(snapId, 0.12345), "0.12");
    EXPECT_EQ(clap->text(enableId, 1.0), "On");
    EXPECT_EQ(clap->text(enableId, 0.0), "Off");
    EXPECT_EQ(clap->text(12345, 0.5), std::nullopt);
}

//==============================================================================
// Audio: the CLAP build, the VST3 build and the literal model, bit for bit.
namespace
{
struct RenderCase
{
    const char* name;
    Audio<float> (*material)(int frames);
    double rate;
    int block;
    int frames;
    std::vector<Change> settings; // at frame 0
    bool inPlace = true;
};

[[maybe_unused]] void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class ClapRender : public ::testing::TestWithParam<RenderCase>
{
};
} // namespace

TEST_P(ClapRender, EqualsTheVst3BuildAndTheLiteralModel)
{
    const auto& c = GetParam();
    const auto input = c.material(c.frames);
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->activate(c.rate, static_cast<uint32_t>(c.block)));
    const auto output = clap->render(input, c.block, c.settings, c.inPlace);
    EXPECT_TRUE(
        std::all_of(clap->statuses.begin(), clap->statuses.end(), [](auto s) { return s == CLAP_PROCESS_CONTINUE; }));

    const auto vst3 = vst3Render(input, c.rate, c.block, c.settings);
    const auto expected = modelRender(input, c.rate, c.settings);
    EXPECT_TRUE(sameBits(output, vst3)) << "against the VST3 build: " << firstDifference(output, vst3);
    EXPECT_TRUE(sameBits(output, expected)) << "against the model: " << firstDifference(output, expected);
    EXPECT_FALSE(sameBits(output, input));
    EXPECT_TRUE(clap->takeSent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Material, ClapRender,
    ::testing::Values(
        RenderCase{"DrumLoopAt48kOneFrameBlocks", drumLoop, 48000.0, 1, 4800, {}},
        RenderCase{"DrumLoopAt44k1Blocks64", drumLoop, 44100.0, 64, 22050, {}},
        RenderCase{"DrumLoopAt96kBlocks4096", drumLoop, 96000.0, 4096, 48000, {}},
        RenderCase{
            "DrumLoopAt48kFullDepthAndSnap", drumLoop, 48000.0, 512, 24000, {{0, depthId, 1.0}, {0, snapId, 1.0}}},
        RenderCase{"DrumLoopAt44k1OddBlocksNotInPlace", drumLoop, 44100.0, 333, 22050, {}, false},
        RenderCase{"SweepAt48kBlocks512", levelSweep, 48000.0, 512, 48000, {}},
        RenderCase{"SweepAt44k1OneFrameBlocks", levelSweep, 44100.0, 1, 4410, {{0, depthId, 0.9}}},
        RenderCase{"SweepAt96kBlocks4096OffGrid",
                   levelSweep,
                   96000.0,
                   4096,
                   96000,
                   {{0, depthId, 0.12345}, {0, snapId, 0.98765}}},
        RenderCase{"SweepAt48kBlocks1000NotInPlace", levelSweep, 48000.0, 1000, 24000, {{0, snapId, 0.2}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A host that offers 64-bit buffers gets the processor's double path: the model in double precision.
TEST(ClapRender64, SixtyFourBitBuffersEqualTheLiteralModelInDoublePrecision)
{
    constexpr double rate = 48000.0;
    const auto loop = signals::drumLoop(24000);
    const Audio<double> input{loop.l, loop.r};
    const std::vector<Change> changes{
        {0, depthId, 0.8}, {3000, snapId, 0.9}, {7001, enableId, 0.0}, {9000, enableId, 1.0}};
    for (const bool inPlace : {true, false})
    {
        auto clap = createClap();
        ASSERT_NE(clap, nullptr);
        ASSERT_TRUE(clap->activate(rate, 512));
        const auto output = clap->render(input, 512, changes, inPlace);
        const auto expected = modelRender(input, rate, changes);
        EXPECT_TRUE(sameBits(output, expected)) << firstDifference(output, expected);
        EXPECT_FALSE(sameBits(output, input));
    }
}

//==============================================================================
// Automation: changes at frames inside blocks.
namespace
{
struct AutomationCase
{
    const char* name;
    double rate;
    int block;
    bool inPlace = true;
};

[[maybe_unused]] void PrintTo(const AutomationCase& c, std::ostream* os) { *os << c.name; }

class ClapAutomation : public ::testing::TestWithParam<AutomationCase>
{
};

// Changes of all three parameters: several in one frame, on a block's first and last frames,
// Enable off and on again, and sixty more at random frames with random values.
std::vector<Change> automation(int frames)
{
    std::vector<Change> changes{{100, depthId, 0.9},  {100, snapId, 0.2},   {511, depthId, 0.05},
                                {512, snapId, 1.0},   {700, enableId, 0.0}, {1500, enableId, 1.0},
                                {2047, depthId, 0.7}, {2048, depthId, 0.71}};
    std::mt19937 rng(19);
    std::uniform_int_distribution<int> frame(0, frames - 1), which(0, 2);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (int i = 0; i < 60; ++i)
    {
        const clap_id id = std::array{enableId, depthId, snapId}[size_t(which(rng))];
        const double v = value(rng);
        changes.push_back({frame(rng), id, id == enableId ? std::round(v) : v});
    }
    return sortedByFrame(changes);
}
} // namespace

TEST_P(ClapAutomation, ChangesAtFramesInsideBlocksGiveTheVst3BuildsOutputForTheSameChanges)
{
    const auto& c = GetParam();
    const int frames = static_cast<int>(c.rate / 2);
    const auto input = drumLoop(frames);
    const auto changes = automation(frames);

    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->activate(c.rate, static_cast<uint32_t>(c.block)));
    const auto output = clap->render(input, c.block, changes, c.inPlace);
    const auto vst3 = vst3Render(input, c.rate, c.block, changes);
    const auto expected = modelRender(input, c.rate, changes);
    EXPECT_TRUE(sameBits(output, vst3)) << "against the VST3 build: " << firstDifference(output, vst3);
    EXPECT_TRUE(sameBits(output, expected)) << "against the model: " << firstDifference(output, expected);
    // The host's own changes never come back as output events.
    EXPECT_TRUE(clap->takeSent().empty());
    EXPECT_EQ(clap->flushRequests, 0);

    // The frames matter: the same changes moved to their blocks' starts sound different.
    if (c.block > 1)
    {
        auto early = changes;
        for (auto& change : early)
            change.frame -= change.frame % c.block;
        EXPECT_FALSE(sameBits(output, modelRender(input, c.rate, early)));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ClapAutomation,
                         ::testing::Values(AutomationCase{"At48kBlocks512", 48000.0, 512},
                                           AutomationCase{"At44k1OneFrameBlocks", 44100.0, 1},
                                           AutomationCase{"At96kOneBlock4096", 96000.0, 4096},
                                           AutomationCase{"At48kBlocks333NotInPlace", 48000.0, 333, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// flush(): changes while the plug-in does not process take effect at once, and are not echoed.
TEST(ClapParameters, FlushAppliesTheHostsChangesWithoutProcessingAndSendsNothingBack)
{
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    const std::vector<Change> changes{{0, enableId, 0.0}, {0, depthId, 0.9}, {0, snapId, 0.12345}};
    clap->flush(changes);
    EXPECT_EQ(clap->value(enableId), 0.0);
    EXPECT_EQ(clap->value(depthId), static_cast<double>(model::onParameterGrid(0.9f)));
    EXPECT_EQ(clap->value(snapId), static_cast<double>(model::onParameterGrid(0.12345f)));
    clap->flush({{0, enableId, 1.0}});
    EXPECT_TRUE(clap->takeSent().empty());
    EXPECT_EQ(clap->flushRequests, 0);

    const auto input = drumLoop(9600);
    ASSERT_TRUE(clap->activate(48000.0, 512));
    const auto output = clap->render(input, 512);
    const std::vector<Change> held{{0, depthId, 0.9}, {0, snapId, 0.12345}};
    const auto expected = modelRender(input, 48000.0, held);
    EXPECT_TRUE(sameBits(output, expected)) << firstDifference(output, expected);
}

// reset() clears the processing state as a new instance has it; deactivation and activation too.
TEST(ClapRender, ResetAndReactivationStartFromSilenceAsANewInstance)
{
    const auto input = drumLoop(12000);
    const auto expected = modelRender(input, 48000.0, {});
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    ASSERT_TRUE(clap->activate(48000.0, 512));
    (void)clap->render(drumLoop(5000), 512);
    clap->plugin->reset(clap->plugin);
    auto afterReset = clap->render(input, 512);
    EXPECT_TRUE(sameBits(afterReset, expected)) << firstDifference(afterReset, expected);

    (void)clap->render(drumLoop(5000), 512);
    clap->deactivate();
    ASSERT_TRUE(clap->activate(48000.0, 256));
    auto afterReactivation = clap->render(input, 256);
    EXPECT_TRUE(sameBits(afterReactivation, expected)) << firstDifference(afterReactivation, expected);
}

//==============================================================================
// State: the processor's bytes, as the VST3 build keeps them.
namespace
{
void setBoth(Host& clap, juce::AudioPluginInstance& vst3, const std::vector<Change>& values)
{
    clap.flush(values);
    for (const auto& v : values)
        vst3Parameter(vst3, v.param)->setValue(static_cast<float>(v.value));
    // The VST3 build's processor takes its host's changes with a block.
    juce::AudioBuffer<float> silence(2, 1);
    silence.clear();
    juce::MidiBuffer midi;
    vst3.processBlock(silence, midi);
}

std::array<float, 3> valuesOf(const Host& clap)
{
    return {asFloat(clap.value(enableId)), asFloat(clap.value(depthId)), asFloat(clap.value(snapId))};
}

// As the VST3 build's host sees them once it has loaded a state (before, it shows what it sent).
std::array<float, 3> valuesOf(juce::AudioPluginInstance& vst3)
{
    return {vst3Parameter(vst3, enableId)->getValue(), vst3Parameter(vst3, depthId)->getValue(),
            vst3Parameter(vst3, snapId)->getValue()};
}

// The values the processor holds, as its state's bytes: the same bytes in both builds when the
// values are the same.
std::vector<uint8_t> processorBytes(const Host& clap) { return clap.save().value_or(std::vector<uint8_t>{}); }

// The VST3 build's host state holding these bytes as its component's state, as a host's project
// would: the VST3 build then gives them to the processor as they are.
juce::MemoryBlock vst3StateHolding(const std::vector<uint8_t>& bytes)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")
        ->addTextElement(juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(state, block);
    return block;
}

std::vector<uint8_t> fileBytes(const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData(m);
    const auto* p = static_cast<const uint8_t*>(m.getData());
    return {p, p + m.getSize()};
}
} // namespace

TEST(ClapState, SavesTheVst3ProcessorsBytesAndRestoresThemInAnyChunkSize)
{
    const std::vector<std::vector<Change>> settings{
        {},
        {{0, enableId, 0.0}, {0, depthId, 0.25}, {0, snapId, 0.75}},
        {{0, depthId, 0.12345}, {0, snapId, 0.98765}},
    };
    for (const auto& values : settings)
    {
        SCOPED_TRACE(std::to_string(values.size()) + " values set");
        auto clap = createClap();
        auto vst3 = hosttest::createHosted();
        ASSERT_TRUE(clap != nullptr && vst3 != nullptr);
        vst3->prepareToPlay(48000.0, 512);
        setBoth(*clap, *vst3, values);
        const auto vst3Bytes = hosttest::processorStateOf(*vst3);
        ASSERT_FALSE(vst3Bytes.empty());

        // The VST3 build restoring the same bytes, for the values its host then shows.
        auto vst3Restored = hosttest::createHosted();
        ASSERT_NE(vst3Restored, nullptr);
        const auto block = vst3StateHolding(vst3Bytes);
        vst3Restored->setStateInformation(block.getData(), static_cast<int>(block.getSize()));

        for (const size_t chunk : {size_t{1}, size_t{17}, SIZE_MAX})
        {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            const auto saved = clap->save(chunk);
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(*saved, vst3Bytes);

            auto restored = createClap();
            ASSERT_NE(restored, nullptr);
            EXPECT_TRUE(restored->load(*saved, chunk));
            EXPECT_EQ(valuesOf(*restored), valuesOf(*clap));
            EXPECT_EQ(valuesOf(*restored), valuesOf(*vst3Restored));
            EXPECT_EQ(restored->save(), saved);
            EXPECT_EQ(restored->rescans, std::vector<uint32_t>{CLAP_PARAM_RESCAN_VALUES});
            EXPECT_TRUE(restored->takeSent().empty());
        }
    }
}

// Bytes that are no state, or only part of one, and streams that break off: the CLAP build ends
// with the values the VST3 build ends with when its host hands it the same bytes, and a load
// whose bytes the processor cannot read at all is reported as failed and changes nothing.
TEST(ClapState, DamagedOrHostileStatesEndAsInTheVst3Build)
{
    struct Input
    {
        std::string name;
        std::vector<uint8_t> bytes;
        bool readable;
        std::optional<size_t> failAt = {};
    };
    std::vector<Input> inputs;

    // The fuzz target's past findings; one of them is a state that reads (its Snap as 0).
    const auto sourceDir = juce::File(TOLVARINE_SOURCE_DIR).getChildFile("fuzz");
    const std::map<std::string, bool> regressions{{"character_reference_cut_off", false},
                                                  {"exponent_of_many_digits", true},
                                                  {"instruction_inside_element_hangs", false},
                                                  {"malformed_utf8_in_attribute", false},
                                                  {"reference_of_markup_read_past_the_text", false},
                                                  {"self_referring_entity", false}};
    for (const auto& [name, readable] : regressions)
        inputs.push_back({name, fileBytes(sourceDir.getChildFile("regressions/state/" + name)), readable});
    EXPECT_EQ(sourceDir.getChildFile("regressions/state").getNumberOfChildFiles(juce::File::findFiles),
              static_cast<int>(regressions.size()));

    // A whole state cut short at every length, and read errors part of the way.
    auto writer = createClap();
    ASSERT_NE(writer, nullptr);
    writer->flush({{0, enableId, 1.0}, {0, depthId, 0.5}, {0, snapId, 0.5}});
    const auto whole = writer->save();
    ASSERT_TRUE(whole.has_value());
    for (size_t n = 0; n + 1 < whole->size(); ++n)
        inputs.push_back({"cut to " + std::to_string(n), {whole->begin(), whole->begin() + long(n)}, false});
    for (const size_t at : {size_t{0}, size_t{1}, size_t{17}, whole->size() - 1})
        inputs.push_back({"read error at " + std::to_string(at), *whole, false, at});

    // Far more markup than a state holds (the processor refuses it before the XML reader sees it).
    std::string nested = "<MYPLUGINSETTINGS dbDepth=\"0.5\">";
    for (int i = 0; i < 300000; ++i)
        nested += "<a>";
    inputs.push_back({"nested markup", stateframe::frame(nested), false});

    auto clap = createClap();
    auto vst3 = hosttest::createHosted();
    ASSERT_TRUE(clap != nullptr && vst3 != nullptr);
    vst3->prepareToPlay(48000.0, 512);
    const std::vector<Change> start{{0, enableId, 0.0}, {0, depthId, 0.25}, {0, snapId, 0.75}};
    for (const auto& input : inputs)
    {
        SCOPED_TRACE(input.name);
        setBoth(*clap, *vst3, start);
        const auto before = processorBytes(*clap);
        ASSERT_EQ(before, hosttest::processorStateOf(*vst3));

        EXPECT_EQ(clap->load(input.bytes, 17, input.failAt), input.readable);
        if (!input.failAt)
        {
            const auto block = vst3StateHolding(input.bytes);
            vst3->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            EXPECT_EQ(processorBytes(*clap), hosttest::processorStateOf(*vst3));
        }
        if (!input.readable)
            EXPECT_EQ(processorBytes(*clap), before);
        else
            EXPECT_NE(processorBytes(*clap), before);
    }
    EXPECT_TRUE(clap->takeSent().empty());
}

//==============================================================================
// Threads: what CLAP reserves for the main thread is refused elsewhere where the host can tell,
// audio is processed on the audio thread, and the plug-in calls the host on the right threads.
TEST(ClapThreads, MainThreadWorkFromAnotherThreadIsRefusedWhereTheHostOffersThreadCheck)
{
    auto clap = createClap();
    ASSERT_NE(clap, nullptr);
    const auto saved = clap->save();
    ASSERT_TRUE(saved.has_value());
    std::thread other([&] {
        EXPECT_EQ(clap->save(), std::nullopt);
        EXPECT_FALSE(clap->load(*saved));
        EXPECT_FALSE(clap->plugin->activate(clap->plugin, 48000.0, 1, 512));
        const auto* gui = clap->extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        EXPECT_FALSE(gui->create(clap->plugin, CLAP_WINDOW_API_X11, false));
    });
    other.join();

    // process() outside the audio thread.
    ASSERT_TRUE(clap->activate(48000.0, 512));
    Audio<float> silence(2, std::vector<float>(64));
    clap->processOnCallingThread = true;
    (void)clap->render(silence, 64);
    clap->processOnCallingThread = false;
    EXPECT_EQ(clap->statuses, std::vector<clap_process_status>{CLAP_PROCESS_ERROR});
    EXPECT_EQ(clap->callsOnWrongThread.load(), 0);
}

TEST(ClapThreads, WithoutThreadCheckEverythingWorksOnTheThreadsCalledFor)
{
    Offers offers;
    offers.threadCheck = false;
    auto clap = createClap(offers);
    ASSERT_NE(clap, nullptr);
    clap->flush({{0, depthId, 0.8}});
    const auto saved = clap->save(17);
    ASSERT_TRUE(saved.has_value());
    auto other = createClap(offers);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->load(*saved, 1));
    ASSERT_TRUE(other->activate(44100.0, 256));
    const auto input = drumLoop(8820);
    const auto output = other->render(input, 256);
    const auto expected = modelRender(input, 44100.0, {{0, depthId, 0.8}});
    EXPECT_TRUE(sameBits(output, expected)) << firstDifference(output, expected);
    EXPECT_EQ(other->callsOnWrongThread.load(), 0);
}
