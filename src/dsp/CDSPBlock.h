#pragma once

#include "CDSP.h"

#include <cstdint>
#include <limits>

// Tolvarine's signal path a block at a time: the same result, bit for bit, as
// CDSP::DoProcess called once per frame on the same CDSP, only faster.
//
// DoProcess is the definition; this is its evaluation reorganised. A chunk of
// frames goes through the path in passes, each over the whole chunk:
//   1. the enhancer's detector: both channels' levels and the gains they ask for;
//   2. the enhancer's targets, then its smoothing, frame after frame (the first
//      of the two sequential parts);
//   3. the enhancer's gains in linear and its output, 2x - a*x;
//   4. the limiter's detector on that output;
//   5. the limiter's targets and smoothing (the second sequential part);
//   6. the limiter's gains in linear and the output.
// Only the smoothing carries state from frame to frame; the other passes are
// independent per frame, so they evaluate exp and log10 four frames at a time
// (LibmBatch: the C library's own results) and the rest two or four frames at
// a time.
//
// Every value is computed by the same expressions as in DoProcess, in the same
// order, on the same values; the only work left out is work whose result is
// known exactly without doing it:
//   - the logarithm of a level certainly below a stage's lower knee edge (the
//     gain is then exactly 0 dB, whatever the level); this is decided in the
//     linear domain with a margin, and anything near the edge takes the full
//     computation;
//   - exp for four gains at once within about 2^-52 dB of 0 dB (exp's argument
//     is then below 2^-54 in magnitude, and exp returns exactly 1);
//   - the second stage's exp and smoothing where the two channels' gains are
//     the same (the enhancer's, fully linked, usually are);
//   - the comparison, subtraction and addition of a smoothing step towards a
//     target of exactly +0 dB from below it (release * gain is then the step);
//   - the recovery test in the smoothing, when no gain turns non-finite in the
//     chunk (a non-finite gain stays non-finite, so the last gains tell).
// The enhancer's idle level depends on Depth, and is worked out only when Depth
// changes. A NaN output's sign and payload are left to DoProcess itself (see
// redoFrame in the source).
//
// All working storage is inside the object: processing never allocates.
class CDSPBlock
{
public:
    // Frames per pass. Longer blocks are processed a chunk at a time, which is
    // the same as frame by frame: only the gains carry over, in the CDSP.
    static constexpr int kChunk = 256;

    // The input of one chunk, filled in by the caller before process():
    // the samples as DoProcess receives them, and Depth and Snap per frame.
    struct Frames
    {
        double left[kChunk];
        double right[kChunk];
        double depth[kChunk];
        double ratio[kChunk];

        // Sets the inputs whose magnitude is below floor to exactly 0 (NaN
        // stays), across the whole chunk.
        void flushBelow(double floor) noexcept;
    };
    [[nodiscard]] Frames& frames() noexcept { return in; }

    // Processes the first numFrames (at most kChunk) frames of frames() with
    // the gains of dsp, exactly as
    //     for each frame i: dsp.DoProcess(left[i], right[i], outL + i, outR + i,
    //                                     sampleRate, depth[i], ratio[i], mono);
    // The outputs may be the caller's buffers the inputs were copied from. With
    // mono set outR is not touched (and may be null).
    void process(CDSP& dsp, int numFrames, double sampleRate, bool mono, double* outL, double* outR) noexcept;

    // Convenience for blocks of any length: copies the inputs a chunk at a time
    // and calls process(). The outputs may alias the inputs.
    void processBlock(CDSP& dsp, const double* inL, const double* inR, double* outL, double* outR, int numFrames,
                      double sampleRate, const double* depth, const double* ratio, bool mono) noexcept;

    // The linear level below which a stage with that lower knee edge (in dB,
    // the level at which its gain computer leaves the first branch) certainly
    // computes a gain of exactly 0 dB; 0 where no such level is safe to use.
    // Public so that the tests can hold it to the gain computer.
    [[nodiscard]] static double quietBelow(double kneeBottomDb) noexcept;

private:
    void redoFrame(const CDSP& dsp, const CDSP::Gains& start, int i, double sampleRate, bool mono, double* outL,
                   double* outR) const noexcept;
    [[nodiscard]] CDSP::Gains gainsAfter(int i) const noexcept;
    [[nodiscard]] double enhancerQuietBelowFor(double depth) noexcept;
    // A detector's settings for each frame: the level certainly below the
    // lower knee edge, threshold, ratio, and 1 / ratio - 1.
    struct Settings
    {
        const double *quiet, *thresholds, *ratios, *kneeFactors;
    };
    void detect(const double* x, int n, const Settings& s, double* gain) noexcept;

    Frames in{};

    // Per-frame working values of the passes.
    double gainL[kChunk]{}, gainR[kChunk]{};         // enhancer: detector gains, then targets
    double enhancerL[kChunk]{}, enhancerR[kChunk]{}; // enhancer: smoothed gains
    double linL[kChunk]{}, linR[kChunk]{};           // a stage's gains in linear, then the output
    double xL[kChunk]{}, xR[kChunk]{};               // enhancer output
    double limitL[kChunk]{}, limitR[kChunk]{};       // limiter: detector gains, then targets
    double limiterL[kChunk]{}, limiterR[kChunk]{};   // limiter: smoothed gains
    // The enhancer's settings for each frame (see Settings), and the Depth and
    // Snap they were last worked out for when those were the same all through
    // a chunk.
    double enhancerQuiet[kChunk]{}, enhancerThresholds[kChunk]{}, enhancerRatios[kChunk]{},
        enhancerKneeFactors[kChunk]{};
    double steadyDepth = std::numeric_limits<double>::quiet_NaN();
    double steadyRatio = std::numeric_limits<double>::quiet_NaN();
    int loudFrames[kChunk]{};    // the frames whose level a detector needs
    double magnitudes[kChunk]{}; // their magnitudes, then their log10

    // The enhancer's idle level for the last Depth seen (compared bit for bit,
    // so a NaN Depth also finds its entry).
    double settingsDepth = 0.0;
    double enhancerQuietBelow = quietBelow(0.0 * -36.0 - 1.0);
};
