// The audio processor: parameters, layouts, block processing.
#include "plugin/PluginProcessor.h"
#include "support/Buffers.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using signals::firstDifference;
using signals::sameBits;
using tolvarine::model::LiteralProcessor;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

Layout makeLayout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
}

juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    return signals::bufferOf(signals::uniformNoise(channels, samples, seed, 0.9f));
}

struct Prepared
{
    explicit Prepared(const juce::AudioChannelSet& set = juce::AudioChannelSet::stereo(), double rate = 48000.0,
                      int block = 512)
    {
        EXPECT_TRUE(proc.setBusesLayout(makeLayout(set, set)));
        proc.setRateAndBufferSizeDetails(rate, block);
        proc.prepareToPlay(rate, block);
    }
    void process(juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        proc.processBlock(b, midi);
    }
    TolvarineAudioProcessor proc;
};

// The processor's output for a block, worked out frame by frame with the signal processor
// directly (tests/support/LiteralModel.h), its gains carried on from block to block.
template <class Sample>
juce::AudioBuffer<Sample> reference(const juce::AudioBuffer<Sample>& in, LiteralProcessor& literal, double rate,
                                    float depth = 0.3f, float ratio = 0.6f)
{
    juce::AudioBuffer<Sample> out(in);
    literal.process(out.getArrayOfWritePointers(), out.getNumChannels(), out.getNumSamples(), rate,
                    {true, depth, ratio});
    return out;
}
} // namespace

TEST(Processor, ParametersInHostOrderWithTheirDefaults)
{
    TolvarineAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 3);

    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
    };
    const Expected expected[] = {{"dbEnable", "Enable", 1.0f}, {"dbDepth", "Depth", 0.3f}, {"dbRatio", "Snap", 0.6f}};
    for (int i = 0; i < 3; ++i)
    {
        auto* p_ = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p_, nullptr);
        EXPECT_EQ(p_->getParameterID(), expected[i].id);
        EXPECT_EQ(p_->getVersionHint(), 0);
        EXPECT_EQ(p_->getName(100), expected[i].name);
        EXPECT_FLOAT_EQ(p_->getDefaultValue(), expected[i].defaultValue);
        EXPECT_FLOAT_EQ(p_->getValue(), expected[i].defaultValue);
        EXPECT_TRUE(p_->isAutomatable());
        EXPECT_FALSE(p_->isMetaParameter());
        EXPECT_TRUE(p_->getLabel().isEmpty());
    }
    EXPECT_EQ(p.enableParam, params[0]);
    EXPECT_EQ(p.depthParam, params[1]);
    EXPECT_EQ(p.ratioParam, params[2]);
    EXPECT_TRUE(p.enableParam->get());
    EXPECT_EQ(p.depthParam->get(), 0.3f);
    EXPECT_EQ(p.ratioParam->get(), 0.6f);
}

TEST(Processor, FloatParametersSnapToThousandthsButShowTwoDecimals)
{
    TolvarineAudioProcessor p;
    struct Case
    {
        float normalised, plain;
    };
    const Case cases[] = {{0.12345f, 0.123f}, {1.7f, 1.0f}, {-0.2f, 0.0f}, {0.0005f, 0.001f}, {0.9996f, 1.0f}};
    for (auto* param : {p.depthParam, p.ratioParam})
        for (const auto& c : cases)
        {
            param->setValueNotifyingHost(c.normalised);
            EXPECT_NEAR(param->get(), c.plain, 1e-7f) << "set " << c.normalised;
        }

    p.depthParam->setValueNotifyingHost(0.123f);
    EXPECT_EQ(p.depthParam->getCurrentValueAsText(), "0.12");
    EXPECT_EQ(p.depthParam->range.interval, 0.001f);
    EXPECT_EQ(p.enableParam->getCurrentValueAsText(), "On");
    p.enableParam->setValueNotifyingHost(0.0f);
    EXPECT_EQ(p.enableParam->getCurrentValueAsText(), "Off");
}

// A host's NaN (a broken automation lane, a script gone wrong) leaves Depth and Snap where they
// were: for processing, for the text the host shows and for the saved state. Infinities are not
// NaN: the framework clamps them, as any value outside 0..1, before the value reaches our code.
TEST(Processor, NaNFromTheHostLeavesDepthAndSnapAsTheyWere)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TolvarineAudioProcessor p;
    p.depthParam->setValueNotifyingHost(0.25f);
    p.ratioParam->setValueNotifyingHost(0.75f);
    const float depth = p.depthParam->get(), ratio = p.ratioParam->get();

    for (auto* param : {p.depthParam, p.ratioParam})
        param->setValueNotifyingHost(nan);
    EXPECT_EQ(p.depthParam->get(), depth);
    EXPECT_EQ(p.ratioParam->get(), ratio);
    // As the host asks: through the framework's base class.
    const juce::AudioProcessorParameter& depthAsHost = *p.depthParam;
    const juce::AudioProcessorParameter& ratioAsHost = *p.ratioParam;
    EXPECT_EQ(depthAsHost.getValue(), depth);
    EXPECT_EQ(depthAsHost.getText(nan, 100), "0.25");
    EXPECT_EQ(ratioAsHost.getText(nan, 100), "0.75");

    juce::MemoryBlock state;
    p.getStateInformation(state);
    const std::string text(static_cast<const char*>(state.getData()), state.getSize());
    EXPECT_NE(text.find("dbDepth=\"0.25\" dbRatio=\"0.7500000596046448\""), std::string::npos) << text;

    struct Case
    {
        float normalised, plain;
    };
    for (const auto& c : {Case{inf, 1.0f}, Case{-inf, 0.0f}, Case{0.5f, 0.5f}})
    {
        p.depthParam->setValueNotifyingHost(c.normalised);
        EXPECT_EQ(p.depthParam->get(), c.plain) << c.normalised;
    }
}

TEST(Processor, BusesAndAnswersToTheHost)
{
    TolvarineAudioProcessor p;
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.getBus(true, 0)->isEnabledByDefault());
    EXPECT_TRUE(p.getBus(false, 0)->isEnabledByDefault());

    EXPECT_EQ(p.getName(), "Tolvarine");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    EXPECT_EQ(p.getBypassParameter(), nullptr);
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_TRUE(p.hasEditor());

    EXPECT_EQ(p.getNumPrograms(), 1);
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(5), "");
    p.changeProgramName(0, "Punchy");
    EXPECT_EQ(p.getProgramName(0), "");
}

TEST(Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in, out;
        bool ok;
    };
    const Case cases[] = {
        {S::mono(), S::mono(), true},
        {S::stereo(), S::stereo(), true},
        {S::mono(), S::stereo(), false},
        {S::stereo(), S::mono(), false},
        {S::disabled(), S::stereo(), false},
        {S::stereo(), S::disabled(), false},
        {S::disabled(), S::disabled(), false},
        {S::createLCR(), S::createLCR(), false},
        {S::quadraphonic(), S::quadraphonic(), false},
    };
    TolvarineAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ(p.checkBusesLayoutSupported(makeLayout(c.in, c.out)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST(Processor, EnableOffPassesTheBlockBitForBit)
{
    Prepared p;
    p.proc.enableParam->setValueNotifyingHost(0.0f);
    auto block = noise(2, 512, 1);
    block.setSample(0, 3, 1e-12f);
    block.setSample(1, 7, std::numeric_limits<float>::denorm_min());
    block.setSample(0, 9, 37.5f);
    const auto original = block;
    p.process(block);
    EXPECT_TRUE(sameBits(block, original));
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, 0.0); // the processor was not called
}

TEST(Processor, SilenceAndTinySamplesComeOutAsExactZeros)
{
    Prepared p;
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    block.setSample(0, 10, 9e-9f);
    block.setSample(1, 20, -5e-9f);
    p.process(block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(block.getSample(c, i), 0.0f) << c << ":" << i;
}

TEST(Processor, StereoBlocksMatchTheSignalProcessorFrameByFrame)
{
    Prepared p(juce::AudioChannelSet::stereo(), 44100.0, 300);
    LiteralProcessor ref;
    for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
    {
        auto block = noise(2, 300, 10u + (unsigned)blockIndex);
        block.setSample(1, 5, 3e-9f);
        const auto expected = reference(block, ref, 44100.0);
        p.process(block);
        ASSERT_TRUE(sameBits(block, expected)) << "block " << blockIndex << ": " << firstDifference(block, expected);
    }
}

TEST(Processor, MonoProcessesChannelZeroWithTheMonoFlag)
{
    Prepared p(juce::AudioChannelSet::mono(), 48000.0, 128);
    ASSERT_EQ(p.proc.getTotalNumInputChannels(), 1);
    auto block = noise(1, 128, 7);
    LiteralProcessor ref; // one channel: DoProcess with the mono flag
    const auto expected = reference(block, ref, 48000.0);
    p.process(block);
    EXPECT_TRUE(sameBits(block, expected)) << firstDifference(block, expected);
}

TEST(Processor, ParameterChangesTakeEffectAtTheNextSampleWithoutSmoothing)
{
    Prepared p;
    LiteralProcessor ref;
    auto first = noise(2, 64, 3);
    auto expected = reference(first, ref, 48000.0);
    p.process(first);
    ASSERT_TRUE(sameBits(first, expected));

    p.proc.depthParam->setValueNotifyingHost(1.0f);
    p.proc.ratioParam->setValueNotifyingHost(0.25f);
    auto second = noise(2, 64, 4);
    expected = reference(second, ref, 48000.0, 1.0f, 0.25f);
    p.process(second);
    EXPECT_TRUE(sameBits(second, expected));
}

TEST(Processor, EnableFreezesTheGainsAndResumesFromThem)
{
    Prepared p;
    auto loud = noise(2, 512, 5);
    p.process(loud);
    const auto frozen = p.proc.dsp->gains();

    p.proc.enableParam->setValueNotifyingHost(0.0f);
    auto passed = noise(2, 512, 6);
    p.process(passed);
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, frozen.enhancerL);
    EXPECT_EQ(p.proc.dsp->gains().limiterR, frozen.limiterR);

    p.proc.prepareToPlay(48000.0, 512);
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, 0.0);
}

TEST(Processor, DoublePrecisionBlocksAreProcessedInPlace)
{
    Prepared p;
    juce::AudioBuffer<double> block(2, 32);
    for (int i = 0; i < 32; ++i)
    {
        block.setSample(0, i, 0.5 * std::sin(i * 0.3));
        block.setSample(1, i, 0.25);
    }
    LiteralProcessor ref;
    const auto expected = reference(block, ref, 48000.0);
    juce::MidiBuffer midi;
    p.proc.processBlock(block, midi);
    EXPECT_TRUE(sameBits(block, expected)) << firstDifference(block, expected);
}

TEST(Processor, BlocksLargerThanAnnouncedAndEmptyBlocksAreHandled)
{
    Prepared p(juce::AudioChannelSet::stereo(), 48000.0, 64);
    auto big = noise(2, 4096, 8);
    LiteralProcessor ref;
    const auto expected = reference(big, ref, 48000.0);
    p.process(big);
    EXPECT_TRUE(sameBits(big, expected));

    juce::AudioBuffer<float> empty(2, 0);
    p.process(empty);
    EXPECT_EQ(empty.getNumSamples(), 0);
}
