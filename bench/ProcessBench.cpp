// Throughput of the signal path: the processor's float block path and the
// per-frame signal processor alone, 48 kHz stereo, on a drum-like signal.
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Two seconds of a synthetic drum loop: kick, snare noise, hats, at 120 BPM.
std::vector<float> drumLoop(int channel)
{
    const int n = static_cast<int>(kRate) * 2;
    std::vector<float> s(static_cast<size_t>(n));
    std::mt19937 rng(99u + static_cast<unsigned>(channel));
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    const int beat = static_cast<int>(kRate / 2);
    for (int i = 0; i < n; ++i)
    {
        const int inBeat = i % beat, eighth = i % (beat / 2);
        const double t = inBeat / kRate;
        const bool kickBeat = (i / beat) % 2 == 0;
        const double kick = kickBeat ? 0.8 * std::sin(2 * M_PI * (50 + 80 * std::exp(-t * 30)) * t) * std::exp(-t * 8) : 0.0;
        const double snare = kickBeat ? 0.0 : 0.5 * white(rng) * std::exp(-t * 20);
        const double hat = 0.15 * white(rng) * std::exp(-(eighth / kRate) * 60);
        s[static_cast<size_t>(i)] = static_cast<float>(kick + snare + hat);
    }
    return s;
}

void BM_ProcessBlockFloat(benchmark::State& state)
{
    TolvarineAudioProcessor proc;
    proc.setRateAndBufferSizeDetails(kRate, kBlock);
    proc.prepareToPlay(kRate, kBlock);
    const auto left = drumLoop(0), right = drumLoop(1);
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + kBlock > left.size())
            pos = 0;
        block.copyFrom(0, 0, left.data() + pos, kBlock);
        block.copyFrom(1, 0, right.data() + pos, kBlock);
        proc.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        pos += kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessBlockFloat)->Unit(benchmark::kMicrosecond);

void BM_DoProcess(benchmark::State& state)
{
    CDSP dsp;
    const auto left = drumLoop(0), right = drumLoop(1);
    size_t i = 0;
    double l = 0, r = 0;
    for (auto _ : state)
    {
        dsp.DoProcess(left[i], right[i], &l, &r, kRate, 0.3, 0.6, false);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
        if (++i == left.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DoProcess);
} // namespace

BENCHMARK_MAIN();
