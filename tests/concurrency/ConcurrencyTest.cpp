// The processor used from three threads at once, as hosts do: one processes audio, one saves and
// restores the state, one automates the parameters. Built with ThreadSanitizer (build-tsan) this
// is the race check; in every build it checks that each block comes out finite, that every state
// saved meanwhile is whole, and that the state in the end holds the last values written.
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Each thread repeats its work at least this often, unless the run's time is up first.
constexpr int kMinimumBlocks = 3000;
constexpr int kMinimumStateRoundTrips = 600;
constexpr int kMinimumAutomationPasses = 3000;
constexpr auto kTimeLimit = std::chrono::seconds(20);

struct Values
{
    bool enable;
    float depth, ratio;
};

Values valuesOf(const TolvarineAudioProcessor& p)
{
    return {p.enableParam->get(), p.depthParam->get(), p.ratioParam->get()};
}

juce::MemoryBlock stateOf(TolvarineAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation(m);
    return m;
}

void load(TolvarineAudioProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation(m.getData(), static_cast<int>(m.getSize()));
}

// What a processor holds after being given these normalised values.
Values afterSetting(float enable, float depth, float ratio)
{
    TolvarineAudioProcessor p;
    p.enableParam->setValueNotifyingHost(enable);
    p.depthParam->setValueNotifyingHost(depth);
    p.ratioParam->setValueNotifyingHost(ratio);
    return valuesOf(p);
}

juce::MemoryBlock stateWith(float enable, float depth, float ratio)
{
    TolvarineAudioProcessor p;
    p.enableParam->setValueNotifyingHost(enable);
    p.depthParam->setValueNotifyingHost(depth);
    p.ratioParam->setValueNotifyingHost(ratio);
    return stateOf(p);
}

struct Normalised
{
    float enable, depth, ratio;
};

// The values the two writing threads cycle through; every saved state must hold one of each
// parameter's written values (or its default), never a mixture of bits.
const Normalised kAutomation[] = {{1.0f, 0.0f, 1.0f}, {0.0f, 0.25f, 0.5f}, {1.0f, 0.777f, 0.1f}, {1.0f, 1.0f, 0.0f}};
const Normalised kRestored[] = {{0.0f, 0.9f, 0.2f}, {1.0f, 0.123f, 0.456f}, {1.0f, 0.5f, 0.999f}};
const Normalised kFinal = {0.0f, 0.611f, 0.333f};

bool contains(const std::vector<float>& v, float x) { return std::find(v.begin(), v.end(), x) != v.end(); }

enum class LastWriter
{
    restore,
    automation
};

class ThreeThreads
{
public:
    ThreeThreads()
    {
        proc.setRateAndBufferSizeDetails(48000.0, kBlock);
        proc.prepareToPlay(48000.0, kBlock);

        input = signals::uniformNoise(2, kBlock, 7, 1.0f);

        allowedDepth.push_back(proc.depthParam->get());
        allowedRatio.push_back(proc.ratioParam->get());
        for (const auto& list : {std::vector<Normalised>(std::begin(kAutomation), std::end(kAutomation)),
                                 std::vector<Normalised>(std::begin(kRestored), std::end(kRestored))})
            for (const auto& n : list)
            {
                const auto v = afterSetting(n.enable, n.depth, n.ratio);
                allowedDepth.push_back(v.depth);
                allowedRatio.push_back(v.ratio);
            }
        for (const auto& n : kRestored)
            restoreBlocks.push_back(stateWith(n.enable, n.depth, n.ratio));
    }

    // Runs the three threads; the last writer makes the final change, then everything stops.
    void run(LastWriter last)
    {
        const auto deadline = Clock::now() + kTimeLimit;
        std::thread audio([this] { audioLoop(); });
        std::thread state([this] { stateLoop(); });
        std::thread automation([this] { automationLoop(); });

        while (Clock::now() < deadline &&
               (blocks.load() < kMinimumBlocks || roundTrips.load() < kMinimumStateRoundTrips ||
                automationPasses.load() < kMinimumAutomationPasses))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // The writer that is not last stops first; the last one then writes the final values
        // while audio is still being processed.
        if (last == LastWriter::restore)
        {
            stopAutomation.store(true);
            automation.join();
            finalState = stateWith(kFinal.enable, kFinal.depth, kFinal.ratio);
            finalRequested.store(true);
            state.join();
        }
        else
        {
            stopState.store(true);
            state.join();
            finalRequested.store(true);
            automation.join();
        }

        const int blocksAtFinalWrite = blocks.load();
        while (blocks.load() < blocksAtFinalWrite + 3)
            std::this_thread::yield();
        stopAudio.store(true);
        audio.join();
    }

    static constexpr int kBlock = 256;
    TolvarineAudioProcessor proc;
    std::atomic<int> blocks{0}, roundTrips{0}, automationPasses{0};
    std::atomic<int> nonFiniteBlocks{0}, torn{0}, outOfRange{0};

private:
    void audioLoop()
    {
        juce::AudioBuffer<float> single(2, kBlock);
        juce::AudioBuffer<double> twice(2, kBlock);
        juce::MidiBuffer midi;
        for (int n = 0; !stopAudio.load(); ++n)
        {
            bool finite = true;
            if (n % 2 == 0)
            {
                for (int c = 0; c < 2; ++c)
                    single.copyFrom(c, 0, input[(size_t)c].data(), kBlock);
                proc.processBlock(single, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        finite = finite && std::isfinite(single.getSample(c, i));
            }
            else
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        twice.setSample(c, i, input[(size_t)c][(size_t)i]);
                proc.processBlock(twice, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        finite = finite && std::isfinite(twice.getSample(c, i));
            }
            if (!finite)
                nonFiniteBlocks.fetch_add(1);
            blocks.fetch_add(1);
        }
    }

    void stateLoop()
    {
        for (size_t n = 0;; ++n)
        {
            if (finalRequested.load())
            {
                load(proc, finalState);
                return;
            }
            if (stopState.load())
                return;

            // A saved state must read back whole: values that were written, in range.
            const auto saved = stateOf(proc);
            TolvarineAudioProcessor reader;
            load(reader, saved);
            const auto v = valuesOf(reader);
            if (!contains(allowedDepth, v.depth) || !contains(allowedRatio, v.ratio))
                torn.fetch_add(1);

            load(proc, restoreBlocks[n % restoreBlocks.size()]);
            roundTrips.fetch_add(1);
        }
    }

    void automationLoop()
    {
        const auto write = [this](const Normalised& n) {
            const std::pair<juce::AudioProcessorParameter*, float> moves[] = {
                {proc.enableParam, n.enable}, {proc.depthParam, n.depth}, {proc.ratioParam, n.ratio}};
            for (const auto& [param, value] : moves)
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost(value);
                param->endChangeGesture();
            }
        };
        for (size_t n = 0;; ++n)
        {
            if (finalRequested.load())
            {
                write(kFinal);
                return;
            }
            if (stopAutomation.load())
                return;
            write(kAutomation[n % std::size(kAutomation)]);
            const auto v = valuesOf(proc);
            if (!(v.depth >= 0.0f && v.depth <= 1.0f && v.ratio >= 0.0f && v.ratio <= 1.0f))
                outOfRange.fetch_add(1);
            automationPasses.fetch_add(1);
        }
    }

    signals::FloatChannels input;
    std::vector<float> allowedDepth, allowedRatio;
    std::vector<juce::MemoryBlock> restoreBlocks;
    juce::MemoryBlock finalState;
    std::atomic<bool> stopAudio{false}, stopState{false}, stopAutomation{false}, finalRequested{false};
};
} // namespace

TEST(Concurrency, AudioStateAndAutomationThreadsTogether)
{
    struct Case
    {
        const char* what;
        LastWriter last;
    };
    const Case cases[] = {{"restoring last", LastWriter::restore}, {"automating last", LastWriter::automation}};
    for (const auto& c : cases)
    {
        ThreeThreads t;
        t.run(c.last);

        EXPECT_GT(t.blocks.load(), 0) << c.what;
        EXPECT_GT(t.roundTrips.load(), 0) << c.what;
        EXPECT_GT(t.automationPasses.load(), 0) << c.what;
        EXPECT_EQ(t.nonFiniteBlocks.load(), 0) << c.what;
        EXPECT_EQ(t.torn.load(), 0) << c.what;
        EXPECT_EQ(t.outOfRange.load(), 0) << c.what;

        // The state in the end is exactly the last values written, byte for byte.
        const auto expected = afterSetting(kFinal.enable, kFinal.depth, kFinal.ratio);
        const auto v = valuesOf(t.proc);
        EXPECT_EQ(v.enable, expected.enable) << c.what;
        EXPECT_EQ(v.depth, expected.depth) << c.what;
        EXPECT_EQ(v.ratio, expected.ratio) << c.what;
        EXPECT_EQ(stateOf(t.proc), stateWith(kFinal.enable, kFinal.depth, kFinal.ratio)) << c.what;
    }
}
