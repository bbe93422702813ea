// The built Tolvarine.vst3 as a DAW sees it, through the framework's VST3 hosting: description,
// parameters, layouts, saved state layer by layer, and processing.
#include "CDSP.h"
#include "HostTestSupport.h"
#include "plugin/ParameterIds.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace tolvarine::hosttest;
namespace params = tolvarine::params;
using stateframe::frame;

namespace
{
std::vector<uint8_t> bytesOf(const void* data, size_t size)
{
    auto* p = static_cast<const uint8_t*>(data);
    return {p, p + size};
}

uint32_t bigEndian32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

uint64_t littleEndian64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v |= uint64_t{b.at(at + i)} << (8 * i);
    return v;
}

std::string fourCC(const std::vector<uint8_t>& b, size_t at)
{
    return {reinterpret_cast<const char*>(b.data() + at), 4};
}

// The processor's semantics frame by frame, for a stereo block of floats: inputs below 1e-8
// flushed to 0, the signal processor called with Depth and Snap widened to double.
void literalStereo(CDSP& dsp, juce::AudioBuffer<float>& audio, double rate, float depth, float snap)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        double l = audio.getSample(0, i), r = audio.getSample(1, i);
        l = std::fabs(l) < 1e-8 ? 0.0 : l;
        r = std::fabs(r) < 1e-8 ? 0.0 : r;
        double outL = 0.0, outR = 0.0;
        dsp.DoProcess(l, r, &outL, &outR, rate, depth, snap, false);
        audio.setSample(0, i, static_cast<float>(outL));
        audio.setSample(1, i, static_cast<float>(outR));
    }
}

struct ParameterRow
{
    const char* name;
    const char* id; // the VST3 ParamID, as the hosted parameter's ID text
    float defaultValue;
};

constexpr std::array<ParameterRow, 4> parameterTable{{
    {"Enable", "1343375265", 1.0f},
    {"Depth", "1427631333", 0.3f},
    {"Snap", "1440444973", 0.6f},
    {"Bypass", "1652125811", 0.0f},
}};
} // namespace

TEST(HostedPlugin, DescriptionNamesTheProductMakerVersionAndCategory)
{
    const auto d = describeBuiltPlugin();
    EXPECT_EQ(d.name, "Tolvarine");
    EXPECT_EQ(d.manufacturerName, "KORVA-AUDIO");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.category, "Fx|Dynamics|Mastering");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);

    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Tolvarine");
    EXPECT_EQ(p->getPluginDescription().manufacturerName, "KORVA-AUDIO");
    EXPECT_EQ(p->getPluginDescription().version, "1.0.0");
    // The description read from the bundle's moduleinfo.json has no channel counts; the
    // instance's has them.
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(p->getPluginDescription().numInputChannels, 2);
    EXPECT_EQ(p->getPluginDescription().numOutputChannels, 2);
}

TEST(HostedPlugin, HasExactlyFourParametersWithTheirIdsAndDefaults)
{
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_EQ(params.size(), 4);

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE(row.name);
        auto* param = dynamic_cast<juce::HostedAudioProcessorParameter*>(params[static_cast<int>(i)]);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getName(1024), row.name);
        EXPECT_EQ(param->getParameterID(), row.id);
        EXPECT_EQ(param->getDefaultValue(), row.defaultValue);
        EXPECT_EQ(param->getValue(), row.defaultValue);
    }

    ASSERT_NE(p->getBypassParameter(), nullptr);
    EXPECT_EQ(p->getBypassParameter(), params[3]);
}

// The host sends normalised values; the processor keeps Depth on its 0.001 grid. A DAW's own
// value stays what it sent, and the text (two decimals) is the processor's.
TEST(HostedPlugin, DepthTextHasTwoDecimalsAndTheProcessorKeepsThousandths)
{
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    auto* depth = parameterNamed(*p, params::depth.name);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->getCurrentValueAsText(), "0.30");
    EXPECT_EQ(depth->getText(depth->getDefaultValue(), 1024), "0.30");

    depth->setValue(0.12345f);
    EXPECT_EQ(depth->getValue(), 0.12345f);
    EXPECT_EQ(depth->getCurrentValueAsText(), "0.12");

    // What the processor holds, read back through its saved state by another instance.
    juce::MemoryBlock state;
    p->getStateInformation(state);
    auto q = createHosted();
    ASSERT_NE(q, nullptr);
    q->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(parameterNamed(*q, params::depth.name)->getValue(), 0.123f);
    EXPECT_EQ(parameterNamed(*q, params::depth.name)->getCurrentValueAsText(), "0.12");
}

TEST(HostedPlugin, AcceptsMonoAndStereoInPlaceOnly)
{
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    expectLayoutsAccepted(*p,
                          {{mono, mono, true}, {stereo, stereo, true}, {mono, stereo, false}, {stereo, mono, false}});
}

TEST(HostedPlugin, NoMidiNoLatencyNoTail)
{
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_EQ(p->getLatencySamples(), 0);
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    p->releaseResources();
}

// The host's state block, peeled layer by layer down to the processor's own bytes, and restored
// into a new instance.
TEST(HostedPlugin, StateCarriesTheProcessorsExactBytesAndRestores)
{
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    parameterNamed(*p, params::enable.name)->setValue(0.0f);
    parameterNamed(*p, params::depth.name)->setValue(0.25f);
    parameterNamed(*p, params::ratio.name)->setValue(0.75f);
    p->getBypassParameter()->setValue(1.0f);

    juce::MemoryBlock state;
    p->getStateInformation(state);

    // 1. The host's container: XML with the component's state in base64.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "VST3PluginState");
    const auto* componentXml = xml->getChildByName("IComponent");
    ASSERT_NE(componentXml, nullptr);
    juce::MemoryBlock componentBlock;
    ASSERT_TRUE(componentBlock.fromBase64Encoding(componentXml->getAllSubText()));
    const auto c = bytesOf(componentBlock.getData(), componentBlock.getSize());

    // 2. The 'VstW' chunk: size 8, version 1, bypass on (all big-endian).
    ASSERT_GE(c.size(), 180u);
    EXPECT_EQ(fourCC(c, 0), "VstW");
    EXPECT_EQ(bigEndian32(c, 4), 8u);
    EXPECT_EQ(bigEndian32(c, 8), 1u);
    EXPECT_EQ(bigEndian32(c, 12), 1u);

    // 3. The 'CcnK' / 'FBCh' opaque-chunk bank: plug-in code 'Vqlz', version 1.0.0.
    EXPECT_EQ(fourCC(c, 16), "CcnK");
    EXPECT_EQ(bigEndian32(c, 20), c.size() - 24);
    EXPECT_EQ(fourCC(c, 24), "FBCh");
    EXPECT_EQ(bigEndian32(c, 28), 2u);          // bank format version
    EXPECT_EQ(fourCC(c, 32), "Vqlz");           // plug-in code
    EXPECT_EQ(bigEndian32(c, 36), 0x00010000u); // plug-in version
    EXPECT_EQ(bigEndian32(c, 40), 1u);          // programs
    EXPECT_EQ(bigEndian32(c, 44), 0u);          // current program
    EXPECT_EQ(std::vector<uint8_t>(c.begin() + 48, c.begin() + 172), std::vector<uint8_t>(124, 0));
    const uint32_t chunkSize = bigEndian32(c, 172);
    ASSERT_EQ(chunkSize, c.size() - 176);
    const std::vector<uint8_t> chunk(c.begin() + 176, c.end());

    // 4. The chunk: the processor's bytes, then the wrapper's private data, found from the end:
    //    8 zero bytes, a value tree, its size (int64 LE), "JUCEPrivateData".
    const std::string magic = "JUCEPrivateData";
    ASSERT_GE(chunk.size(), magic.size() + 16);
    EXPECT_EQ(std::string(chunk.end() - static_cast<long>(magic.size()), chunk.end()), magic);
    const size_t sizeAt = chunk.size() - magic.size() - 8;
    const uint64_t privateSize = littleEndian64(chunk, sizeAt);
    ASSERT_LE(privateSize + 8, sizeAt);
    const size_t privateAt = sizeAt - privateSize;
    EXPECT_EQ(littleEndian64(chunk, privateAt - 8), 0u);
    const auto privateTree = juce::ValueTree::readFromData(chunk.data() + privateAt, privateSize);
    EXPECT_EQ(privateTree.getType().toString(), "JUCEPrivateData");
    EXPECT_TRUE(static_cast<bool>(privateTree.getProperty("Bypass")));

    const std::vector<uint8_t> processorBytes(chunk.begin(), chunk.begin() + static_cast<long>(privateAt - 8));
    // 0.25 is a multiple of the 0.001 step in single precision; 0.75 snaps to 750 * 0.001f, the
    // float just above 0.75, and is written widened to double.
    EXPECT_EQ(processorBytes, frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"0\" "
                                    "dbDepth=\"0.25\" dbRatio=\"0.7500000596046448\"/>"));

    // 5. Into a new instance.
    auto q = createHosted();
    ASSERT_NE(q, nullptr);
    q->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(parameterNamed(*q, params::enable.name)->getValue(), 0.0f);
    EXPECT_EQ(parameterNamed(*q, params::depth.name)->getValue(), 0.25f);
    EXPECT_EQ(parameterNamed(*q, params::ratio.name)->getValue(), 0.75000006f);
    EXPECT_EQ(q->getBypassParameter()->getValue(), 1.0f);
}

struct ProcessingCase
{
    const char* name;
    float bypass, enable;
    bool changes;
};

// Test names and failure messages show the case's name rather than its bytes.
[[maybe_unused]] void PrintTo(const ProcessingCase& c, std::ostream* os) { *os << c.name; }

class HostedProcessing : public ::testing::TestWithParam<ProcessingCase>
{
};

TEST_P(HostedProcessing, StereoNoise)
{
    const auto& c = GetParam();
    auto p = createHosted();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->setBusesLayout(layoutOf(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    p->getBypassParameter()->setValue(c.bypass);
    parameterNamed(*p, params::enable.name)->setValue(c.enable);
    p->prepareToPlay(48000.0, 512);

    const auto input = noise(2, 4 * 512, 7u, 0.95f);
    auto output = input;
    processBlocks(*p, output, 512);
    p->releaseResources();

    EXPECT_EQ(!signals::sameBits(input, output), c.changes);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostedProcessing,
                         ::testing::Values(ProcessingCase{"BypassOnPassesBitForBit", 1.0f, 1.0f, false},
                                           ProcessingCase{"EnableOffPassesBitForBit", 0.0f, 0.0f, false},
                                           ProcessingCase{"DefaultsChangeALoudBlock", 0.0f, 1.0f, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A broken automation lane or a script may send NaN as a normalised value. The plug-in keeps the
// value it had: the sound, the values the host shows and the saved state all stay as they were.
TEST(HostedPlugin, NaNFromTheHostLeavesDepthAndSnapAtTheirValues)
{
    struct Case
    {
        const char* name;
        bool depth, snap; // which of them the host sets to NaN
    };
    const Case cases[] = {{"Depth", true, false}, {"Snap", false, true}, {"both", true, true}};
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto input = bursts(2, 8 * block, rate, 11u);

    // Away from the defaults; 0.75 snaps to the float just above it.
    const float depth = 0.25f, snap = 0.75000006f;
    auto expected = input;
    CDSP model;
    literalStereo(model, expected, rate, depth, snap);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = createHosted(rate, block);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->setBusesLayout(layoutOf(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
        auto* depthParam = parameterNamed(*p, params::depth.name);
        auto* snapParam = parameterNamed(*p, params::ratio.name);
        ASSERT_NE(depthParam, nullptr);
        ASSERT_NE(snapParam, nullptr);
        depthParam->setValue(0.25f);
        snapParam->setValue(0.75f);
        p->prepareToPlay(rate, block);

        juce::AudioBuffer<float> first(2, 4 * block), second(2, 4 * block);
        for (int ch = 0; ch < 2; ++ch)
        {
            first.copyFrom(ch, 0, input, ch, 0, 4 * block);
            second.copyFrom(ch, 0, input, ch, 4 * block, 4 * block);
        }
        processBlocks(*p, first, block);
        if (c.depth)
            depthParam->setValue(std::numeric_limits<float>::quiet_NaN());
        if (c.snap)
            snapParam->setValue(std::numeric_limits<float>::quiet_NaN());
        processBlocks(*p, second, block);
        p->releaseResources();

        juce::AudioBuffer<float> output(2, 8 * block);
        for (int ch = 0; ch < 2; ++ch)
        {
            output.copyFrom(ch, 0, first, ch, 0, 4 * block);
            output.copyFrom(ch, 4 * block, second, ch, 0, 4 * block);
        }
        EXPECT_TRUE(signals::sameBits(output, expected)) << signals::firstDifference(output, expected);

        // The host keeps what it sent; the plug-in's text for it is that of the held value.
        EXPECT_EQ(std::isnan(depthParam->getValue()), c.depth);
        EXPECT_EQ(depthParam->getCurrentValueAsText(), "0.25");
        EXPECT_EQ(snapParam->getCurrentValueAsText(), "0.75");

        EXPECT_EQ(processorStateOf(*p),
                  frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"1\" "
                        "dbDepth=\"0.25\" dbRatio=\"0.7500000596046448\"/>"));
    }
}
