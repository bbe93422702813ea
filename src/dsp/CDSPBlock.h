#pragma once

#include "CDSP.h"

// Tolvarine's signal path a block at a time: the same result, bit for bit, as
// CDSP::DoProcess called frame by frame on the same gains, only faster.
//
// DoProcess is the definition; this is its evaluation reorganised, from the
// same building blocks (SignalPath.h). Only the two gain smoothers carry state
// from frame to frame; everything else is computed several frames side by side
// (four or eight lanes). The frames go through the path in chunks, three chunks
// in flight, so that the two smoothers, whose steps must follow one another,
// run alongside each other and alongside the lane work of other chunks:
//
//   stage A, chunk j+2:   read the input, the enhancer's detector and targets
//   stage B, chunk j+1:   the enhancer's smoother, its output 2x - ax, the
//                         limiter's detector and targets
//   stage C, chunk j:     the limiter's smoother and the output
//
// Work whose result is known exactly is left out: the logarithms of a run of
// levels certainly below a stage's knee, the steps of a gain relaxing towards
// exactly 0 dB (one multiplication each, and a bound for their exps), and the
// second of two linked channels whose gains are the same. docs/dsp.md shows why
// each is exact.
//
// All working storage is inside the object: processing never allocates.
class CDSPBlock
{
public:
    CDSPBlock() noexcept;

    static constexpr int kChunk = 128; // frames per chunk
    static constexpr int kRun = 16;    // frames per step of the interleaved loop

    // Processes n frames of constant Depth and Snap, exactly as
    //     for each frame i: DoProcess(inL[i] flushed, inR[i] flushed, outL + i,
    //                                 outR + i, sampleRate, depth, ratio, mono)
    // on dsp, where a flushed input is 0 if its magnitude is below 1e-8 (as the
    // processor hands inputs to DoProcess). The samples may be float or double,
    // read as the doubles they are and written rounded once; the outputs may be
    // the inputs. With mono set, outR is not touched (and may be null) and inR
    // is read as the right input (usually inL).
    template <class Sample>
    void process(CDSP& dsp, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int n, double sampleRate,
                 double depth, double ratio, bool mono) noexcept;

    // The instruction sets the block form is compiled for. A CDSPBlock starts
    // with the newest this processor has; tests and benchmarks may pick another.
    // Every one gives the same bits.
    enum class Isa
    {
        baseline, // x86-64 as it comes (SSE2: two lanes), or whatever else the build targets
        avx2,     // x86-64-v3: four lanes in one register
        avx512    // x86-64-v4: four lanes, with AVX-512's masks and 64-bit operations
    };
    [[nodiscard]] static bool supports(Isa isa) noexcept;
    [[nodiscard]] static Isa preferred() noexcept;
    void useIsa(Isa isa) noexcept; // ignored if not supported
    [[nodiscard]] Isa isa() const noexcept { return chosen; }

    // The linear level below which a stage with that lower knee edge (dB, where
    // its gain computer leaves the first branch) certainly computes a gain of
    // exactly 0 dB; 0 where no such level is safe to use.
    [[nodiscard]] static double quietBelow(double kneeBottomDb) noexcept;

    // A chunk in flight (public for the stages in CDSPBlock.cpp; nothing
    // outside reads it).
    struct alignas(64) Chunk
    {
        double inL[kChunk], inR[kChunk];             // the flushed inputs
        double targetL[kChunk], targetR[kChunk];     // enhancer: targets
        double enhancerL[kChunk], enhancerR[kChunk]; //           smoothed gains
        double xL[kChunk], xR[kChunk];               //           output
        double limitL[kChunk], limitR[kChunk];       // limiter:  targets
        double limiterL[kChunk], limiterR[kChunk];   //           smoothed gains
        bool enhancerQuiet[kChunk / kRun];           // a run's targets are all 0 dB
        bool limiterQuiet[kChunk / kRun];
        double enhancerBound[kChunk / kRun]; // a run's gains are at most this in
        double limiterBound[kChunk / kRun];  // magnitude (below 0: not known)
        CDSP::Gains start;                   // the gains before its first frame
        int first = 0, n = 0;                // its frames in the block
        bool done = false;                   // already processed frame by frame
        bool nan = false;                    // an output is NaN
    };

private:
    Chunk chunks[3];
    signalpath::CoefficientCache coefficients;
    Isa chosen = preferred();

    // The enhancer's settings and idle level, kept while Depth and Snap stay.
    double settingsDepth = 0.0, settingsRatio = 0.0;
    signalpath::EnhancerSettings enhancer = signalpath::EnhancerSettings::from(0.0, 0.0);
    double enhancerQuiet = quietBelow(-1.0);
};
