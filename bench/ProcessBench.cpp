// Throughput of the signal path, 48 kHz stereo, 512-frame blocks: the
// processor's float block path against the literal form it must equal bit for
// bit (CDSP::DoProcess frame by frame, as the processor used to run it), on
//   drum_loop:   a drum loop at the default settings (Depth 0.3, Snap 0.6), and
//   dense_noise: dense loud material that keeps both stages working: noise at
//                -3 dBFS RMS, Depth 1, Snap 1.
// Counters: ns_per_frame (CPU time per stereo frame, including the float <-> double
// copies of the processor's float path) and pct_core_48k (the share of one core
// that 48 kHz stereo takes). The four-lane exp/log10 (LibmBatch) is in use when
// the benchmark's context line says so. Compare the two forms within one run, e.g.
//   tolvarine_bench --benchmark_filter=ProcessBlockFloat --benchmark_repetitions=9
//                   --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "dsp/LibmBatch.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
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
        const double kick =
            kickBeat ? 0.8 * std::sin(2 * M_PI * (50 + 80 * std::exp(-t * 30)) * t) * std::exp(-t * 8) : 0.0;
        const double snare = kickBeat ? 0.0 : 0.5 * white(rng) * std::exp(-t * 20);
        const double hat = 0.15 * white(rng) * std::exp(-(eighth / kRate) * 60);
        s[static_cast<size_t>(i)] = static_cast<float>(kick + snare + hat);
    }
    return s;
}

// Two seconds of Gaussian noise at -3 dBFS RMS.
std::vector<float> denseNoise(int channel)
{
    const int n = static_cast<int>(kRate) * 2;
    std::vector<float> s(static_cast<size_t>(n));
    std::mt19937 rng(7u + static_cast<unsigned>(channel));
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(std::pow(10.0, -3.0 / 20.0)));
    for (auto& x : s)
        x = gauss(rng);
    return s;
}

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
        return {drumLoop(0), drumLoop(1), 0.3f, 0.6f};
    return {denseNoise(0), denseNoise(1), 1.0f, 1.0f};
}

// The processor's float block path as it was written before the block form:
// the same copy to double, the same flush and parameter reads, and one call of
// DoProcess per frame. Kept here as the reference the fast path is timed against.
class LiteralPath
{
public:
    explicit LiteralPath(TolvarineAudioProcessor& p) : proc(p) { work.setSize(2, kBlock); }

    void process(juce::AudioBuffer<float>& buffer)
    {
        work.makeCopyOf(buffer, true);
        double* left = work.getWritePointer(0);
        double* right = work.getWritePointer(1);
        for (int i = 0; i < work.getNumSamples(); ++i)
        {
            double inL = left[i];
            double inR = right[i];
            if (std::fabs(inL) < 1e-8)
                inL = 0.0;
            if (std::fabs(inR) < 1e-8)
                inR = 0.0;

            const double depth = proc.depthParam->get();
            const double ratio = proc.ratioParam->get();
            dsp.DoProcess(inL, inR, left + i, right + i, kRate, depth, ratio, false);
        }
        buffer.makeCopyOf(work, true);
    }

private:
    TolvarineAudioProcessor& proc;
    CDSP dsp;
    juce::AudioBuffer<double> work;
};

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

template <bool literal> void runProcessBlockFloat(benchmark::State& state, Signal signal)
{
    TolvarineAudioProcessor proc;
    proc.setRateAndBufferSizeDetails(kRate, kBlock);
    proc.prepareToPlay(kRate, kBlock);
    const Material m = material(signal);
    *proc.depthParam = m.depth;
    *proc.ratioParam = m.snap;
    LiteralPath reference(proc);

    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    size_t pos = 0;
    const double started = threadCpuNs();
    for (auto _ : state)
    {
        if (pos + kBlock > m.left.size())
            pos = 0;
        block.copyFrom(0, 0, m.left.data() + pos, kBlock);
        block.copyFrom(1, 0, m.right.data() + pos, kBlock);
        if constexpr (literal)
            reference.process(block);
        else
            proc.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        benchmark::DoNotOptimize(block.getReadPointer(1));
        pos += kBlock;
    }
    setCounters(state, threadCpuNs() - started);
}

void BM_ProcessBlockFloat(benchmark::State& state, Signal signal)
{
    runProcessBlockFloat<false>(state, signal);
}
void BM_ProcessBlockFloat_Literal(benchmark::State& state, Signal signal)
{
    runProcessBlockFloat<true>(state, signal);
}
BENCHMARK_CAPTURE(BM_ProcessBlockFloat, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessBlockFloat_Literal, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessBlockFloat, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProcessBlockFloat_Literal, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);

// The per-frame signal processor alone, on the drum loop at the default settings.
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("exact_four_lane_exp_log10", LibmBatch::vectorised() ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
