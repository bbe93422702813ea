#pragma once

// The benchmarks' material and timing, shared by tolvarine_bench and
// tolvarine_lean_limiter_bench: two seconds at 48 kHz stereo, fed in 512-frame
// float blocks, timed in CPU time per stereo frame.
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

namespace bench
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 96000; // two seconds

struct Material
{
    std::vector<float> left, right;
    float depth, snap;
};

enum class Signal
{
    drumLoop,  // the drum loop at the default settings
    denseNoise // noise at -3 dBFS RMS, Depth 1, Snap 1: both stages always at work
};

inline Material material(Signal which)
{
    if (which == Signal::drumLoop)
    {
        const auto s = signals::drumLoop(kFrames);
        return {signals::toFloat(s.l), signals::toFloat(s.r), 0.3f, 0.6f};
    }
    std::mt19937 rng(7);
    const auto s = signals::noise(kFrames, rng, signals::dbfs(-3.0));
    return {signals::toFloat(s.l), signals::toFloat(s.r), 1.0f, 1.0f};
}

// CPU time of the calling thread, the clock the benchmark library reports.
inline double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Feeds the material block by block to process(left, right), pointers into the
// material itself (a benchmark copies them where it processes them), and sets
// the counters ns_per_frame and pct_core_48k (the share of one core that 48 kHz
// stereo takes).
template <class Process> void run(benchmark::State& state, const Material& m, Process&& process)
{
    size_t pos = 0;
    const double started = threadCpuNs();
    for (auto _ : state)
    {
        if (pos + kBlock > m.left.size())
            pos = 0;
        process(m.left.data() + pos, m.right.data() + pos);
        pos += kBlock;
    }
    const double nsPerFrame = (threadCpuNs() - started) / static_cast<double>(state.iterations() * kBlock);
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_frame"] = nsPerFrame;
    state.counters["pct_core_48k"] = nsPerFrame * 1e-9 * kRate * 100.0;
}

// The processor's float path as a host calls it: each block copied into the
// host's buffer, then processBlock.
inline void processorFloatPath(benchmark::State& state, Signal signal)
{
    TolvarineAudioProcessor proc;
    proc.setRateAndBufferSizeDetails(kRate, kBlock);
    proc.prepareToPlay(kRate, kBlock);
    const Material m = material(signal);
    *proc.depthParam = m.depth;
    *proc.ratioParam = m.snap;
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    run(state, m, [&](const float* l, const float* r) {
        block.copyFrom(0, 0, l, kBlock);
        block.copyFrom(1, 0, r, kBlock);
        proc.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    });
}
} // namespace bench
