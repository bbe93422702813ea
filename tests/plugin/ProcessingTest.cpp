// The processor's blocks: Enable, the flush of tiny inputs, both layouts and
// precisions, and the block path against the literal per-frame evaluation of
// the signal path, bit for bit: every kind of signal, the usual sample rates and
// changes between them, blocks of 1 to 4096 frames, parameter changes and
// Enable switching between blocks.
#include "plugin/PluginProcessor.h"
#include "support/Buffers.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

using signals::firstDifference;
using signals::sameBits;
using tolvarine::model::LiteralProcessor;
using tolvarine::model::sameGains;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// The same channel set on one input bus and one output bus; Prepared expects the processor to
// accept both mono and stereo.
Layout layoutOf(bool mono)
{
    const auto set = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    Layout l;
    l.inputBuses.add(set);
    l.outputBuses.add(set);
    return l;
}

double dbfs(double db) { return signals::dbfs(db); }

// The kinds of input streamed through the processor, and nameOf gives the text each one shows in
// failure messages.
enum class Signal
{
    drums,
    sinesBelowTheEnhancersKnee,
    sinesAboveTheLimitersKnee,
    noise,
    silence,
    belowTheFloor,
    nonFinite,
    levelSweep
};

const char* nameOf(Signal s)
{
    switch (s)
    {
    case Signal::drums: return "drums";
    case Signal::sinesBelowTheEnhancersKnee: return "sines below the enhancer's knee";
    case Signal::sinesAboveTheLimitersKnee: return "sines above the limiter's knee";
    case Signal::noise: return "noise at -3 dBFS RMS";
    case Signal::silence: return "silence";
    case Signal::belowTheFloor: return "values around 1e-8";
    case Signal::nonFinite: return "NaN and infinities";
    case Signal::levelSweep: return "level sweep";
    }
    return "";
}

// One channel of a signal, n frames, in single precision.
std::vector<float> makeSignal(Signal kind, int channel, int n, std::mt19937& rng)
{
    signals::Channels s;
    switch (kind)
    {
    // Drums, noise and the rng-driven kinds draw from rng, so the same seed gives the same input
    // on every run.
    case Signal::drums: s = signals::drumLoop(n, rng()); break;
    // -12.5 dBFS: below the enhancer's lower knee edge at the default Depth (-11.8 dB).
    case Signal::sinesBelowTheEnhancersKnee: s = signals::sines(n, dbfs(-12.5), dbfs(-12.5)); break;
    case Signal::sinesAboveTheLimitersKnee: s = signals::sines(n, 1.3, 1.2); break;
    case Signal::noise: s = signals::noise(n, rng, dbfs(-3.0)); break;
    case Signal::silence: s = signals::silence(n); break;
    case Signal::belowTheFloor: s = signals::tiny(n, rng); break;
    case Signal::nonFinite: s = signals::nonFinite(n, rng); break;
    case Signal::levelSweep: s = signals::levelSweep(n, rng); break;
    }
    // Builds both channels and keeps only one. For rng-driven kinds, a call for channel 1 builds a
    // fresh pair, so the right channel is not the partner of channel 0's left.
    return signals::toFloat(channel == 0 ? s.l : s.r);
}

struct Prepared
{
    // The layout check uses EXPECT, so a refused layout is reported but the processor is still
    // prepared.
    explicit Prepared(bool mono = false, double rate = 48000.0, int block = 512)
    {
        EXPECT_TRUE(proc.setBusesLayout(layoutOf(mono)));
        prepare(rate, block);
    }
    // The host's details come first, then prepareToPlay. prepareToPlay resets the gains, which the
    // rate-change test relies on.
    void prepare(double rate, int block)
    {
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

juce::AudioBuffer<float> noise(int channels, int samples, unsigned seed)
{
    return signals::bufferOf(signals::uniformNoise(channels, samples, seed, 0.9f));
}

// The processor's output for a block, worked out frame by frame with the signal processor
// directly (tests/support/LiteralModel.h), its gains carried on from block to block.
template <class Sample>
juce::AudioBuffer<Sample> reference(const juce::AudioBuffer<Sample>& in, LiteralProcessor& literal, double rate,
                                    float depth = 0.3f, float ratio = 0.6f)
{
    // The literal model processes a copy in place with Enable on. It carries its gains into its
    // next call, so each LiteralProcessor must see the same blocks, in the same order, as the
    // processor it is compared with.
    juce::AudioBuffer<Sample> out(in);
    // The defaults 0.3 and 0.6 must equal the processor's own parameter values, because untouched
    // processors are compared against them.
    literal.process(out.getArrayOfWritePointers(), out.getNumChannels(), out.getNumSamples(), rate,
                    {true, depth, ratio});
    return out;
}

// Depth and Snap on their 0.001 grid, as normalised values.
float gridValue(std::mt19937& rng) { return static_cast<float>(rng() % 1001) / 1000.0f; }

// Streams n frames of a signal through the processor and the literal form in
// blocks of varying size, changing the parameters between blocks when asked,
// and compares every block's output bits and the gains after it.
void expectSameAsLiteral(Signal kind, bool mono, double rate, bool changeParameters, unsigned seed)
{
    // The nine fixed sizes take 5446 frames, and random sizes from 1 to 4096 cover the rest of the
    // 30000.
    constexpr int n = 30000;
    std::mt19937 rng(seed);
    const int channels = mono ? 1 : 2;
    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back(makeSignal(kind, c, n, rng));

    Prepared p(mono, rate, 512);
    LiteralProcessor literal;
    // The first blocks cover the edges: single frames, sizes either side of 256, the largest 4096
    // and the announced 512.
    const int fixedSizes[] = {1, 2, 3, 255, 256, 257, 4096, 512, 64};
    std::uniform_int_distribution<int> anySize(1, 4096);
    juce::MidiBuffer midi;

    int start = 0;
    for (int b = 0; start < n; ++b)
    {
        // The last block is cut to what is left: with 100 frames to go and a draw of 3000, len is
        // 100.
        const int len = std::min(b < int(std::size(fixedSizes)) ? fixedSizes[b] : anySize(rng), n - start);
        if (changeParameters)
        {
            p.proc.depthParam->setValueNotifyingHost(gridValue(rng));
            p.proc.ratioParam->setValueNotifyingHost(gridValue(rng));
            // Enable is off for about one block in five, so freezing and resuming the gains are
            // exercised.
            p.proc.enableParam->setValueNotifyingHost(rng() % 5 == 0 ? 0.0f : 1.0f);
        }

        juce::AudioBuffer<float> block(channels, len);
        for (int c = 0; c < channels; ++c)
            block.copyFrom(c, 0, input[size_t(c)].data() + start, len);
        auto expected = block;

        // The literal model takes the parameters back through get(), so it uses exactly the values
        // the processor holds for this block.
        literal.process(expected.getArrayOfWritePointers(), channels, len, rate,
                        {p.proc.enableParam->get(), p.proc.depthParam->get(), p.proc.ratioParam->get()});
        p.proc.processBlock(block, midi);

        const std::string what = std::string(nameOf(kind)) + (mono ? ", mono, " : ", stereo, ") + std::to_string(rate) +
                                 " Hz, block " + std::to_string(b) + " of " + std::to_string(len) + " frames";
        ASSERT_TRUE(signals::sameBits(block, expected)) << what << ": " << signals::firstDifference(block, expected);
        // Gains are compared too, so a difference in carried state fails at the block where it
        // arises, even while the output bits still agree.
        ASSERT_TRUE(sameGains(p.proc.dsp->gains(), literal.gains())) << what;
        start += len;
    }
}
} // namespace

TEST(Processing, EverySignalInBothLayoutsAtEveryRateMatchesTheLiteralForm)
{
    const Signal signals[] = {Signal::drums,
                              Signal::sinesBelowTheEnhancersKnee,
                              Signal::sinesAboveTheLimitersKnee,
                              Signal::noise,
                              Signal::silence,
                              Signal::belowTheFloor,
                              Signal::nonFinite,
                              Signal::levelSweep};
    // Each of the 48 combinations gets its own seed, from 1 to 48, so a failure names an input
    // that can be reproduced.
    unsigned seed = 1;
    for (const Signal s : signals)
        for (const bool mono : {false, true})
            for (const double rate : {44100.0, 48000.0, 96000.0})
            {
                expectSameAsLiteral(s, mono, rate, false, seed++);
                // A fatal ASSERT inside expectSameAsLiteral returns only from that helper, so the
                // test checks for one and stops itself.
                if (::testing::Test::HasFatalFailure())
                    return;
            }
}

TEST(Processing, ParameterChangesAndEnableSwitchingBetweenBlocksMatchTheLiteralForm)
{
    // Seeds 100 to 107, one for each signal and layout pair.
    unsigned seed = 100;
    for (const Signal s : {Signal::drums, Signal::noise, Signal::nonFinite, Signal::levelSweep})
        for (const bool mono : {false, true})
        {
            expectSameAsLiteral(s, mono, 48000.0, true, seed++);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

// The rate changes between blocks: by the host's details alone (the gains carry
// on, the coefficients follow), and through prepareToPlay (the gains reset).
TEST(Processing, SampleRateChangesMatchTheLiteralForm)
{
    std::mt19937 rng(9);
    // Drums on the left and noise on the right. The 16 blocks of 1000 frames use 16000 of the
    // 20000 frames.
    const auto left = makeSignal(Signal::drums, 0, 20000, rng), right = makeSignal(Signal::noise, 1, 20000, rng);
    Prepared p(false, 44100.0, 1024);
    LiteralProcessor literal;
    juce::MidiBuffer midi;
    const double rates[] = {44100.0, 96000.0, 48000.0, 96000.0};
    for (int b = 0; b < 16; ++b)
    {
        const double rate = rates[b % 4];
        // Blocks 7 and 15 are re-prepared, which resets the processor's gains and the literal's
        // together. Every other block changes only the host's details, so the gains carry on
        // across the rate change.
        if (b % 8 == 7)
        {
            p.prepare(rate, 1024);
            literal.reset();
        }
        else
            p.proc.setRateAndBufferSizeDetails(rate, 1024);

        juce::AudioBuffer<float> block(2, 1000);
        block.copyFrom(0, 0, left.data() + b * 1000, 1000);
        block.copyFrom(1, 0, right.data() + b * 1000, 1000);
        auto expected = block;
        literal.process(expected.getArrayOfWritePointers(), 2, 1000, rate,
                        {true, p.proc.depthParam->get(), p.proc.ratioParam->get()});
        p.proc.processBlock(block, midi);
        ASSERT_TRUE(signals::sameBits(block, expected))
            << "block " << b << " at " << rate << " Hz: " << signals::firstDifference(block, expected);
        ASSERT_TRUE(sameGains(p.proc.dsp->gains(), literal.gains())) << "block " << b;
    }
}

// The double-precision path, with inputs on and beside every knee edge and
// idle bound, which single precision cannot express.
TEST(Processing, DoublePrecisionBlocksAtTheKneeEdgesMatchTheLiteralForm)
{
    for (const bool mono : {false, true})
    {
        Prepared p(mono, 48000.0, 256);
        p.proc.depthParam->setValueNotifyingHost(0.3f);
        p.proc.ratioParam->setValueNotifyingHost(1.0f);
        // The threshold in dB is Depth's value times -36. With Depth at 0.3 that is -10.8 dB, so
        // the edges tested are -11.8 and -9.8 dB, plus -1 and +1 dB around full scale.
        const double threshold = p.proc.depthParam->get() * -36.0;
        std::vector<double> values;
        for (const double edge : {threshold - 1.0, threshold + 1.0, -1.0, 1.0})
        {
            const double linear = std::pow(10.0, edge / 20.0);
            // The anchors for each edge are its linear level, the quietBelow bound and a point
            // well inside it (linear / 1.9).
            for (const double x : {linear, signalpath::quietBelow(edge), linear / 1.9})
            {
                double v = x;
                // Steps three doubles down from the anchor and then records seven consecutive
                // doubles, which covers the anchor and its three neighbours on either side.
                for (int k = 0; k < 3; ++k)
                    v = std::nextafter(v, 0.0);
                for (int k = 0; k < 7; ++k, v = std::nextafter(v, 2.0))
                    values.push_back(v);
            }
        }

        LiteralProcessor literal;
        juce::MidiBuffer midi;
        std::mt19937 rng(mono ? 3u : 4u);
        const int channels = mono ? 1 : 2;
        for (int b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<double> block(channels, 300);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 300; ++i)
                    block.setSample(c, i, (rng() % 2 == 0 ? 1.0 : -1.0) * values[rng() % values.size()]);
            auto expected = block;
            literal.process(expected.getArrayOfWritePointers(), channels, 300, 48000.0,
                            {true, p.proc.depthParam->get(), p.proc.ratioParam->get()});
            p.proc.processBlock(block, midi);
            ASSERT_TRUE(signals::sameBits(block, expected))
                << (mono ? "mono" : "stereo") << " block " << b << ": " << signals::firstDifference(block, expected);
            ASSERT_TRUE(sameGains(p.proc.dsp->gains(), literal.gains())) << "block " << b;
        }
    }
}

TEST(Processing, EnableOffPassesTheBlockBitForBit)
{
    Prepared p;
    p.proc.enableParam->setValueNotifyingHost(0.0f);
    auto block = noise(2, 512, 1);
    // A tiny value, the smallest subnormal and a level far above full scale would all show if the
    // block had been touched.
    block.setSample(0, 3, 1e-12f);
    block.setSample(1, 7, std::numeric_limits<float>::denorm_min());
    block.setSample(0, 9, 37.5f);
    const auto original = block;
    p.process(block);
    EXPECT_TRUE(sameBits(block, original));
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, 0.0); // the processor was not called
}

TEST(Processing, SilenceAndTinySamplesComeOutAsExactZeros)
{
    Prepared p;
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    // Both values are of the order of 1e-8, so the whole block, silence included, must come out as
    // exact 0.0f.
    block.setSample(0, 10, 9e-9f);
    block.setSample(1, 20, -5e-9f);
    p.process(block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(block.getSample(c, i), 0.0f) << c << ":" << i;
}

TEST(Processing, StereoBlocksMatchTheSignalProcessorFrameByFrame)
{
    Prepared p(false, 44100.0, 300);
    LiteralProcessor ref;
    for (int blockIndex = 0; blockIndex < 4; ++blockIndex)
    {
        auto block = noise(2, 300, 10u + (unsigned)blockIndex);
        // A near-floor sample in every block checks the flush against the literal form while the
        // gains carry on between blocks.
        block.setSample(1, 5, 3e-9f);
        const auto expected = reference(block, ref, 44100.0);
        p.process(block);
        ASSERT_TRUE(sameBits(block, expected)) << "block " << blockIndex << ": " << firstDifference(block, expected);
    }
}

TEST(Processing, MonoProcessesChannelZeroWithTheMonoFlag)
{
    Prepared p(true, 48000.0, 128);
    ASSERT_EQ(p.proc.getTotalNumInputChannels(), 1);
    auto block = noise(1, 128, 7);
    LiteralProcessor ref; // one channel: DoProcess with the mono flag
    const auto expected = reference(block, ref, 48000.0);
    p.process(block);
    EXPECT_TRUE(sameBits(block, expected)) << firstDifference(block, expected);
}

TEST(Processing, ParameterChangesTakeEffectAtTheNextSampleWithoutSmoothing)
{
    Prepared p;
    LiteralProcessor ref;
    auto first = noise(2, 64, 3);
    // ref goes on to the second block, so both blocks share one chain of gains.
    auto expected = reference(first, ref, 48000.0);
    p.process(first);
    ASSERT_TRUE(sameBits(first, expected));

    p.proc.depthParam->setValueNotifyingHost(1.0f);
    p.proc.ratioParam->setValueNotifyingHost(0.25f);
    auto second = noise(2, 64, 4);
    // The new values apply from the first frame of the next block, with no ramp from the old ones.
    expected = reference(second, ref, 48000.0, 1.0f, 0.25f);
    p.process(second);
    EXPECT_TRUE(sameBits(second, expected));
}

TEST(Processing, EnableFreezesTheGainsAndResumesFromThem)
{
    Prepared p;
    auto loud = noise(2, 512, 5);
    p.process(loud);
    // Gains after a processed block, held to compare with the gains after a bypassed one.
    const auto frozen = p.proc.dsp->gains();

    p.proc.enableParam->setValueNotifyingHost(0.0f);
    auto passed = noise(2, 512, 6);
    p.process(passed);
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, frozen.enhancerL);
    EXPECT_EQ(p.proc.dsp->gains().limiterR, frozen.limiterR);

    // prepareToPlay returns the gains to zero.
    p.proc.prepareToPlay(48000.0, 512);
    EXPECT_EQ(p.proc.dsp->gains().enhancerL, 0.0);
}

TEST(Processing, DoublePrecisionBlocksAreProcessedInPlace)
{
    Prepared p;
    juce::AudioBuffer<double> block(2, 32);
    for (int i = 0; i < 32; ++i)
    {
        block.setSample(0, i, 0.5 * std::sin(i * 0.3));
        block.setSample(1, i, 0.25);
    }
    LiteralProcessor ref;
    // reference instantiated for double samples, so both paths run in double precision.
    const auto expected = reference(block, ref, 48000.0);
    juce::MidiBuffer midi;
    p.proc.processBlock(block, midi);
    EXPECT_TRUE(sameBits(block, expected)) << firstDifference(block, expected);
}

TEST(Processing, BlocksLargerThanAnnouncedAndEmptyBlocksAreHandled)
{
    // 64 frames are announced but a block of 4096 arrives, so processing must not depend on the
    // announced size.
    Prepared p(false, 48000.0, 64);
    auto big = noise(2, 4096, 8);
    LiteralProcessor ref;
    const auto expected = reference(big, ref, 48000.0);
    p.process(big);
    EXPECT_TRUE(sameBits(big, expected));

    // A block of zero frames must pass through and stay empty.
    juce::AudioBuffer<float> empty(2, 0);
    p.process(empty);
    EXPECT_EQ(empty.getNumSamples(), 0);
}
