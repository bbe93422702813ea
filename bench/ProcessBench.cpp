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
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace
{
using namespace bench;

void BM_ProcessBlockFloat(benchmark::State& state, Signal signal) { processorFloatPath(state, signal); }

void BM_BlockForm(benchmark::State& state, Signal signal, CDSP::Isa isa)
{
    if (!CDSP::supports(isa))
    {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    const Material m = material(signal);
    CDSP dsp;
    dsp.useIsa(isa);
    std::vector<float> left(kBlock), right(kBlock);
    run(state, m, [&](const float* l, const float* r) {
        std::copy_n(l, kBlock, left.data());
        std::copy_n(r, kBlock, right.data());
        dsp.processBlock(left.data(), right.data(), left.data(), right.data(), kBlock, kRate, m.depth, m.snap, false);
        benchmark::DoNotOptimize(left.data());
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
    std::vector<float> outL(kBlock), outR(kBlock);
    run(state, m, [&](const float* l, const float* r) {
        std::copy_n(l, kBlock, left.data());
        std::copy_n(r, kBlock, right.data());
        for (int i = 0; i < kBlock; ++i)
        {
            const double inL = std::fabs(left[size_t(i)]) < 1e-8 ? 0.0 : left[size_t(i)];
            const double inR = std::fabs(right[size_t(i)]) < 1e-8 ? 0.0 : right[size_t(i)];
            dsp.DoProcess(inL, inR, &left[size_t(i)], &right[size_t(i)], kRate, m.depth, m.snap, false);
        }
        std::copy(left.begin(), left.end(), outL.begin());
        std::copy(right.begin(), right.end(), outR.begin());
        benchmark::DoNotOptimize(outL.data());
    });
}

using Isa = CDSP::Isa;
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
    const char* isa = CDSP::preferred() == Isa::avx512 ? "AVX-512"
                      : CDSP::preferred() == Isa::avx2 ? "AVX2"
                                                       : "baseline";
    benchmark::AddCustomContext("block_form_instruction_set", isa);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
