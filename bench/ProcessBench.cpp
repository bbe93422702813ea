// Throughput of the signal path, 48 kHz stereo, 512-frame blocks, on
//   drum_loop:   a drum loop at the default settings (Depth 0.3, Snap 0.6), and
//   dense_noise: dense loud material that keeps both stages working: noise at
//                -3 dBFS RMS, Depth 1, Snap 1.
// BM_ProcessBlockFloat is the processor's float block path as a host calls it;
// BM_BlockForm the block form alone in each instruction set this processor
// has; BM_Literal the literal form it must equal bit for bit (DoProcess frame by
// frame, with the float <-> double copies the processor's path implies).
// Counters: ns_per_frame (CPU time per stereo frame) and pct_core_48k (the
// share of one core that 48 kHz stereo takes). Compare within one run, e.g.
//   tolvarine_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                   --benchmark_report_aggregates_only=true
//
// The figure to beat: a lean open-source peak limiter (x42-dpl, Debian's
// x42-plugins, LV2) measured about 7 ns per stereo frame on this kind of
// machine (bench/README.md).
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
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
    drumLoop,
    denseNoise
};

Material material(Signal which)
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
double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void setCounters(benchmark::State& state, double cpuNs)
{
    const auto frames = static_cast<double>(state.iterations() * kBlock);
    const double nsPerFrame = cpuNs / frames;
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_frame"] = nsPerFrame;
    state.counters["pct_core_48k"] = nsPerFrame * 1e-9 * kRate * 100.0; // share of one core for 48 kHz stereo
}

// Feeds the material block by block to process(left, right) and times it.
template <class Process> void run(benchmark::State& state, const Material& m, Process&& process)
{
    std::vector<float> left(kBlock), right(kBlock);
    size_t pos = 0;
    const double started = threadCpuNs();
    for (auto _ : state)
    {
        if (pos + kBlock > m.left.size())
            pos = 0;
        std::copy_n(m.left.data() + pos, kBlock, left.data());
        std::copy_n(m.right.data() + pos, kBlock, right.data());
        process(left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        pos += kBlock;
    }
    setCounters(state, threadCpuNs() - started);
}

void BM_ProcessBlockFloat(benchmark::State& state, Signal signal)
{
    TolvarineAudioProcessor proc;
    proc.setRateAndBufferSizeDetails(kRate, kBlock);
    proc.prepareToPlay(kRate, kBlock);
    const Material m = material(signal);
    *proc.depthParam = m.depth;
    *proc.ratioParam = m.snap;
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    run(state, m, [&](float* l, float* r) {
        block.copyFrom(0, 0, l, kBlock);
        block.copyFrom(1, 0, r, kBlock);
        proc.processBlock(block, midi);
    });
}

void BM_BlockForm(benchmark::State& state, Signal signal, CDSPBlock::Isa isa)
{
    if (!CDSPBlock::supports(isa))
    {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    const Material m = material(signal);
    CDSP dsp;
    CDSPBlock block;
    block.useIsa(isa);
    run(state, m, [&](float* l, float* r) {
        block.process(dsp, l, r, l, r, kBlock, kRate, m.depth, m.snap, false);
    });
}

// The processor's float path as it reads frame by frame: the block copied to
// double, inputs below 1e-8 flushed, Depth and Snap read per frame, DoProcess,
// the result copied back.
void BM_Literal(benchmark::State& state, Signal signal)
{
    const Material m = material(signal);
    CDSP dsp;
    std::vector<double> left(kBlock), right(kBlock);
    run(state, m, [&](float* l, float* r) {
        std::copy_n(l, kBlock, left.data());
        std::copy_n(r, kBlock, right.data());
        for (int i = 0; i < kBlock; ++i)
        {
            const double inL = std::fabs(left[size_t(i)]) < 1e-8 ? 0.0 : left[size_t(i)];
            const double inR = std::fabs(right[size_t(i)]) < 1e-8 ? 0.0 : right[size_t(i)];
            dsp.DoProcess(inL, inR, &left[size_t(i)], &right[size_t(i)], kRate, m.depth, m.snap, false);
        }
        std::copy(left.begin(), left.end(), l);
        std::copy(right.begin(), right.end(), r);
    });
}

using Isa = CDSPBlock::Isa;
BENCHMARK_CAPTURE(BM_ProcessBlockFloat, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessBlockFloat, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, drum_loop_baseline, Signal::drumLoop, Isa::baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, drum_loop_avx2, Signal::drumLoop, Isa::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, drum_loop_avx512, Signal::drumLoop, Isa::avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, dense_noise_baseline, Signal::denseNoise, Isa::baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, dense_noise_avx2, Signal::denseNoise, Isa::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BlockForm, dense_noise_avx512, Signal::denseNoise, Isa::avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Literal, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Literal, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* isa = CDSPBlock::preferred() == Isa::avx512 ? "AVX-512" : CDSPBlock::preferred() == Isa::avx2 ? "AVX2" : "baseline";
    benchmark::AddCustomContext("block_form_instruction_set", isa);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
