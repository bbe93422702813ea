#include "CDSPBlock.h"

#include "LibmBatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// The passes are compiled twice, for x86-64 and for x86-64 with AVX2 (picked
// when the library is loaded), so that their loops over whole chunks run four
// frames at a time where the processor can. Either way every operation is the
// same IEEE operation on the same values, never fused (-ffp-contract=off), so
// the results are the same.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define TOLVARINE_DSP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TOLVARINE_DSP_CLONES
#endif

namespace
{
constexpr double kLn10 = CDSP::kLn10;
constexpr double kLimiterThreshold = CDSP::kLimiterThreshold;
constexpr double kLimiterRatio = CDSP::kLimiterRatio;
constexpr double kLimiterLink = CDSP::kLimiterLink;
constexpr double kLimiterOwnWeight = CDSP::kLimiterOwnWeight;

// The building blocks of CDSP, the same expressions in the same order (levelDb,
// 20 log10 |x| or -160 dB below 1e-8, is worked out a list at a time in detect).
inline double gainComputer(double level, double threshold, double ratio) noexcept
{
    return CDSP::gainComputer(level, threshold, ratio);
}

// Two frames side by side, for the gain computer over whole chunks: plain
// vector arithmetic, each lane computed exactly as the scalar expression, the
// branches replaced by selecting between all three results.
using Lanes = double __attribute__((vector_size(16)));

using LaneBits = std::int64_t __attribute__((vector_size(16)));

inline Lanes load(const double* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(double* p, Lanes v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// Whether |x[i]| < quiet[i] for all four frames from i (false where x is NaN).
inline bool allQuiet(const double* x, const double* quiet) noexcept
{
    const auto magnitude = [](Lanes v) { return (Lanes)((LaneBits)v & 0x7fffffffffffffffll); };
    const LaneBits both = (magnitude(load(x)) < load(quiet)) & (magnitude(load(x + 2)) < load(quiet + 2));
    return (both[0] & both[1]) != 0;
}

// kneeFactor is 1.0 / ratio - 1.0, worked out once per frame.
inline Lanes gainComputer(Lanes level, Lanes threshold, Lanes ratio, Lanes kneeFactor) noexcept
{
    const Lanes above = (level - threshold) / ratio + threshold;
    const Lanes knee = kneeFactor * (level - threshold + 1.0) * (level - threshold + 1.0) * 0.25 + level;
    const Lanes y = level <= threshold - 1.0 ? level : (level > threshold + 1.0 ? above : knee);
    return y - level;
}

inline double linkedMin(double a, double b) noexcept
{
    // (as three selects, which the loops over whole chunks vectorise)
    return std::isnan(a) ? b : std::isnan(b) ? a : b < a ? b : a;
}

inline void smooth(double& state, double target, double attack, double release) noexcept
{
    const double c = target < state ? attack : release;
    state = c * (state - target) + target;
}

// The same step, shorter where a gain below 0 dB relaxes towards a target of
// exactly +0 dB: the coefficient is then the release, state - (+0) is state, and
// release * state is never zero, so the + 0 changes nothing either. (A release
// above 0.5 and a gain below -2^-1000 keep the product a normal number, far
// from underflow, even where the processor flushes tiny results to zero.)
// Gains spend most of their time here, and the chain of dependent operations
// from frame to frame is then one multiplication instead of a comparison, a
// subtraction, a multiplication and an addition.
constexpr double kRelaxingBelow = -0x1p-1000;

inline void smooth(double& state, double target, double attack, double release, bool plainRelease) noexcept
{
    if (plainRelease && std::bit_cast<std::uint64_t>(target) == 0 && state < kRelaxingBelow)
        state = release * state;
    else
        smooth(state, target, attack, release);
}

inline void recover(double& gainDb) noexcept
{
    if (!std::isfinite(gainDb))
        gainDb = 0.0;
}

const double kZeros[CDSPBlock::kChunk] = {};

// Smooths a pair of gains over a chunk, from the targets a and b into the gains
// each frame applies, smoothA and smoothB; gainA and gainB go from the gains the
// chunk starts with to those the next frame starts from (recovered). Returns
// false if the recovery rule acted.
//
// The rule acts only when a gain turns non-finite, and a non-finite gain stays
// non-finite from then on however the step goes (inf - t, c * inf, inf + t and
// anything with NaN are all non-finite): if both gains are finite after the
// chunk, they were finite throughout and the rule never acted. So the chunk is
// first smoothed without the rule, keeping its test out of the chain from frame
// to frame, and smoothed again with it only if a gain ended non-finite. Where
// the two gains and all their targets are the same, so is every step: one is
// computed.
bool smoothPair(double& gainA, double& gainB, const double* a, const double* b, double* smoothA, double* smoothB, int n,
                double attack, double release) noexcept
{
    const bool plainRelease = release > 0.5;
    const auto bytes = sizeof(double) * static_cast<std::size_t>(n);
    double ga = gainA, gb = gainB;
    // (A gain below -2^-700 dB stays below -2^-956 dB through a chunk of
    // releases above 0.5, so each step is the short one; +0 dB stays +0 dB.)
    static_assert(CDSPBlock::kChunk <= 256);
    const auto relaxing = [](double g) { return g < -0x1p-700 || std::bit_cast<std::uint64_t>(g) == 0; };
    if (plainRelease && relaxing(ga) && relaxing(gb) && std::memcmp(a, kZeros, bytes) == 0 &&
        std::memcmp(b, kZeros, bytes) == 0)
    {
        // Both gains relax towards targets of exactly +0 dB all through the
        // chunk; the steps are release * gain.
        for (int i = 0; i < n; ++i)
        {
            ga = release * ga;
            gb = release * gb;
            smoothA[i] = ga;
            smoothB[i] = gb;
        }
    }
    else if (std::bit_cast<std::uint64_t>(ga) == std::bit_cast<std::uint64_t>(gb) && std::memcmp(a, b, bytes) == 0)
    {
        for (int i = 0; i < n; ++i)
        {
            smooth(ga, a[i], attack, release, plainRelease);
            smoothA[i] = ga;
        }
        std::copy_n(smoothA, n, smoothB);
        gb = ga;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            smooth(ga, a[i], attack, release, plainRelease);
            smooth(gb, b[i], attack, release, plainRelease);
            smoothA[i] = ga;
            smoothB[i] = gb;
        }
    }
    if (std::isfinite(ga) && std::isfinite(gb))
    {
        gainA = ga;
        gainB = gb;
        return true;
    }

    ga = gainA;
    gb = gainB;
    for (int i = 0; i < n; ++i)
    {
        smooth(ga, a[i], attack, release);
        smooth(gb, b[i], attack, release);
        smoothA[i] = ga;
        smoothB[i] = gb;
        recover(ga);
        recover(gb);
    }
    gainA = ga;
    gainB = gb;
    return false;
}

// A level certainly below the lower knee edge makes the gain computer take its
// first branch, y = level, and return y - level: exactly +0 for any finite level.
// The margin below the edge is far wider than the error of log10 (a few units in
// the last place); levels inside it take the full computation.
constexpr double kQuietMargin = 1.0 - 0x1p-20;

// The level the detectors use for values certainly below the lower knee edge:
// the gain computer turns any such level, this one included, into exactly +0
// (as long as the edge is at or above the -160 dB floor, which quietBelow
// requires).
constexpr double kQuietLevel = -160.0;

const double kLimiterQuietBelow = CDSPBlock::quietBelow(kLimiterThreshold - 1.0);

struct ChunkOf
{
    explicit ChunkOf(double value) noexcept { std::fill(v, v + CDSPBlock::kChunk, value); }
    double v[CDSPBlock::kChunk];
};

// The limiter's settings, the same for every frame.
const ChunkOf kLimiterQuiet(kLimiterQuietBelow), kLimiterThresholds(kLimiterThreshold), kLimiterRatios(kLimiterRatio),
    kLimiterKneeFactors(1.0 / kLimiterRatio - 1.0);
} // namespace

void CDSPBlock::Frames::flushBelow(double floor) noexcept
{
    const auto flush = [floor](double* x)
    {
        for (int i = 0; i < kChunk; i += 2)
        {
            const Lanes v = load(x + i);
            const Lanes magnitude = (Lanes)((LaneBits)v & 0x7fffffffffffffffll);
            store(x + i, magnitude < floor ? Lanes{0.0, 0.0} : v);
        }
    };
    flush(left);
    flush(right);
}

double CDSPBlock::quietBelow(double kneeBottomDb) noexcept
{
    // Below 1e-8 every level reads as -160 dB: the edge must not lie under that
    // floor. (Also false for NaN.)
    if (!(kneeBottomDb >= -160.0 && kneeBottomDb <= 0.0))
        return 0.0;
    return std::pow(10.0, kneeBottomDb / 20.0) * kQuietMargin;
}

TOLVARINE_DSP_CLONES void CDSPBlock::process(CDSP& dsp, int numFrames, double sampleRate, bool mono, double* outL,
                                             double* outR) noexcept
{
    const int n = std::clamp(numFrames, 0, kChunk);

    if (!(sampleRate == dsp.cachedRate))
    {
        dsp.coeffs = CDSP::coefficientsFor(sampleRate);
        dsp.cachedRate = sampleRate;
    }
    const CDSP::Coefficients c = dsp.coeffs;
    CDSP::Gains& state = dsp.state;
    const CDSP::Gains chunkStart = state;

    // The passes without state run over the whole chunk, whose length the
    // compiler knows, so that it can vectorise them; the frames past n are
    // silence, and their results are never used.
    std::fill(in.left + n, in.left + kChunk, 0.0);
    std::fill(in.right + n, in.right + kChunk, 0.0);

    // 1. Enhancer detector: threshold 0 to -36 dB, ratio 1:1 to 6:1, from each
    //    frame's Depth and Snap. These are usually the same for the whole chunk
    //    (then the consecutive values are equal, which memcmp sees at once), and
    //    the same as in the last chunk: the settings are then kept.
    const auto frameBytes = sizeof(double) * static_cast<std::size_t>(n > 0 ? n - 1 : 0);
    const bool steady = n > 0 && std::memcmp(in.depth, in.depth + 1, frameBytes) == 0 &&
                        std::memcmp(in.ratio, in.ratio + 1, frameBytes) == 0;
    if (!(steady && std::bit_cast<std::uint64_t>(in.depth[0]) == std::bit_cast<std::uint64_t>(steadyDepth) &&
          std::bit_cast<std::uint64_t>(in.ratio[0]) == std::bit_cast<std::uint64_t>(steadyRatio)))
    {
        const double padDepth = n > 0 ? in.depth[n - 1] : 0.0, padRatio = n > 0 ? in.ratio[n - 1] : 0.0;
        std::fill(in.depth + n, in.depth + kChunk, padDepth);
        std::fill(in.ratio + n, in.ratio + kChunk, padRatio);
        for (int i = 0; i < kChunk; ++i)
        {
            enhancerThresholds[i] = in.depth[i] * -36.0;
            enhancerRatios[i] = 5.0 * in.ratio[i] * in.ratio[i] + 1.0;
            enhancerKneeFactors[i] = 1.0 / enhancerRatios[i] - 1.0;
        }
        if (steady)
            std::fill(enhancerQuiet, enhancerQuiet + kChunk, enhancerQuietBelowFor(in.depth[0]));
        else
            for (int i = 0; i < kChunk; ++i)
                enhancerQuiet[i] = enhancerQuietBelowFor(in.depth[i]);
        // NaN never equals itself, so NaN settings are worked out afresh each time.
        steadyDepth = steady ? in.depth[0] : std::numeric_limits<double>::quiet_NaN();
        steadyRatio = steady ? in.ratio[0] : std::numeric_limits<double>::quiet_NaN();
    }
    const Settings enhancer{enhancerQuiet, enhancerThresholds, enhancerRatios, enhancerKneeFactors};
    detect(in.left, n, enhancer, gainL);
    detect(in.right, n, enhancer, gainR);

    // 2. Enhancer smoothing, fully linked: the targets, then the gains.
    for (int i = 0; i < kChunk; ++i)
    {
        const double gL = gainL[i], gR = gainR[i];
        const double m = linkedMin(gL, gR);
        gainL[i] = 0.0 * gL + m;
        gainR[i] = 0.0 * gR + m;
    }
    bool calm = smoothPair(state.enhancerL, state.enhancerR, gainL, gainR, enhancerL, enhancerR, n, c.enhancerAttack,
                           c.release);
    std::fill(enhancerL + n, enhancerL + kChunk, 0.0);
    std::fill(enhancerR + n, enhancerR + kChunk, 0.0);

    // 3. Enhancer output, 2x - a*x. The linked gains are usually the same, and
    //    then so are their exps.
    LibmBatch::expOfScaled(enhancerL, 20.0, kLn10, linL, kChunk);
    if (mono)
    {
        for (int i = 0; i < kChunk; ++i)
        {
            const double inL = in.left[i], inR = in.right[i];
            const double aL = linL[i];
            const double bR = 0.0;
            xL[i] = (inL + inL) - aL * inL;
            xR[i] = (inR + inR) - bR;
        }
    }
    else
    {
        if (std::memcmp(enhancerL, enhancerR, sizeof enhancerL) == 0)
            std::copy_n(linL, kChunk, linR);
        else
            LibmBatch::expOfScaled(enhancerR, 20.0, kLn10, linR, kChunk);
        for (int i = 0; i < kChunk; ++i)
        {
            const double inL = in.left[i], inR = in.right[i];
            const double aL = linL[i];
            const double bR = linR[i] * inR;
            xL[i] = (inL + inL) - aL * inL;
            xR[i] = (inR + inR) - bR;
        }
    }

    // 4. Limiter detector at 0 dBFS, 1000:1, the same way.
    const Settings limiter{kLimiterQuiet.v, kLimiterThresholds.v, kLimiterRatios.v, kLimiterKneeFactors.v};
    detect(xL, n, limiter, limitL);
    detect(xR, n, limiter, limitR);

    // 5. Limiter smoothing, 0.7 linked.
    for (int i = 0; i < kChunk; ++i)
    {
        const double hL = limitL[i], hR = limitR[i];
        const double m2 = linkedMin(hL, hR);
        limitL[i] = hL * kLimiterOwnWeight + m2 * kLimiterLink;
        limitR[i] = hR * kLimiterOwnWeight + m2 * kLimiterLink;
    }
    calm &=
        smoothPair(state.limiterL, state.limiterR, limitL, limitR, limiterL, limiterR, n, c.limiterAttack, c.release);
    std::fill(limiterL + n, limiterL + kChunk, 0.0);
    std::fill(limiterR + n, limiterR + kChunk, 0.0);

    // 6. Output, by way of linL/R.
    LibmBatch::expOfScaled(limiterL, 20.0, kLn10, linL, kChunk);
    for (int i = 0; i < kChunk; ++i)
        linL[i] = xL[i] * linL[i];
    std::copy_n(linL, n, outL);
    if (!mono)
    {
        LibmBatch::expOfScaled(limiterR, 20.0, kLn10, linR, kChunk);
        for (int i = 0; i < kChunk; ++i)
            linR[i] = xR[i] * linR[i];
        std::copy_n(linR, n, outR);
    }

    // An output can only be NaN if a gain went non-finite on the way (a NaN or
    // infinite input, or one so large that 2x overflows, makes its detector's
    // gain NaN), so only then are the outputs looked at. See redoFrame.
    if (!calm)
        for (int i = 0; i < n; ++i)
            if (std::isnan(outL[i]) || (!mono && std::isnan(outR[i])))
                redoFrame(dsp, i == 0 ? chunkStart : gainsAfter(i - 1), i, sampleRate, mono, outL + i, outR + i);
}

// A detector: gain[i] = gainComputer(levelDb(x[i]), thresholds[i], ratios[i])
// for the frames up to n, and 0 dB past them (s holds the settings for each
// frame). Where |x| is certainly below quiet[i] the gain is exactly 0 dB, so
// only the other frames need their logarithm; they are listed first. When they
// are few, their gains are worked out one by one; otherwise the other frames
// take kQuietLevel as their level and the gain computer runs over the whole
// chunk, two frames at a time.
TOLVARINE_DSP_CLONES void CDSPBlock::detect(const double* x, int n, const Settings& s, double* gain) noexcept
{
    const double* const quiet = s.quiet;
    const double* const thresholds = s.thresholds;
    const double* const ratios = s.ratios;
    const double* const kneeFactors = s.kneeFactors;

    int count = 0;
    for (int i = 0; i < n; i += 4)
    {
        if (allQuiet(x + i, quiet + i))
            continue;
        for (int j = i; j < std::min(i + 4, n); ++j)
        {
            loudFrames[count] = j;
            count += !(std::fabs(x[j]) < quiet[j]); // NaN is loud
        }
    }

    // Their levels, levelDb's: 20 log10 |x|, or -160 dB below 1e-8 (where the
    // logarithm is left out; 1 stands in for its argument).
    const auto floored = [](double v) { return std::fabs(v) < 1e-8 || v == 0.0; };
    for (int k = 0; k < count; ++k)
    {
        const double v = x[loudFrames[k]];
        magnitudes[k] = floored(v) ? 1.0 : std::fabs(v);
    }
    LibmBatch::log10(magnitudes, magnitudes, count);
    const auto level = [&](int k) { return floored(x[loudFrames[k]]) ? -160.0 : 20.0 * magnitudes[k]; };

    if (count <= n / 4)
    {
        std::fill(gain, gain + kChunk, 0.0);
        for (int k = 0; k < count; ++k)
        {
            const int i = loudFrames[k];
            gain[i] = gainComputer(level(k), thresholds[i], ratios[i]);
        }
        return;
    }

    std::fill(gain, gain + kChunk, kQuietLevel);
    for (int k = 0; k < count; ++k)
        gain[loudFrames[k]] = level(k);
    for (int i = 0; i < kChunk; i += 2)
        store(gain + i, gainComputer(load(gain + i), load(thresholds + i), load(ratios + i), load(kneeFactors + i)));
}

double CDSPBlock::enhancerQuietBelowFor(double depth) noexcept
{
    if (std::bit_cast<std::uint64_t>(depth) != std::bit_cast<std::uint64_t>(settingsDepth))
    {
        settingsDepth = depth;
        enhancerQuietBelow = quietBelow(depth * -36.0 - 1.0);
    }
    return enhancerQuietBelow;
}

// Whether an output is NaN follows from the values alone, and so does every
// output that is not NaN. A NaN's sign and payload do not: where two NaNs meet
// in one operation, the result is whichever the compiler placed first, and that
// order is its own choice. A frame with a NaN output is therefore evaluated once
// more by DoProcess itself, from the gains it started with, for its exact bits.
void CDSPBlock::redoFrame(const CDSP& dsp, const CDSP::Gains& start, int i, double sampleRate, bool mono, double* outL,
                          double* outR) const noexcept
{
    CDSP literal = dsp;
    literal.state = start;
    double l = 0.0, r = 0.0;
    literal.DoProcess(in.left[i], in.right[i], &l, &r, sampleRate, in.depth[i], in.ratio[i], mono);
    *outL = l;
    if (!mono)
        *outR = r;
}

// The gains frame i leaves to the next: its smoothed gains, recovered.
CDSP::Gains CDSPBlock::gainsAfter(int i) const noexcept
{
    CDSP::Gains g{enhancerL[i], limiterL[i], enhancerR[i], limiterR[i]};
    recover(g.enhancerL);
    recover(g.limiterL);
    recover(g.enhancerR);
    recover(g.limiterR);
    return g;
}

void CDSPBlock::processBlock(CDSP& dsp, const double* inL, const double* inR, double* outL, double* outR, int numFrames,
                             double sampleRate, const double* depth, const double* ratio, bool mono) noexcept
{
    for (int start = 0; start < numFrames; start += kChunk)
    {
        const int n = std::min(kChunk, numFrames - start);
        std::copy_n(inL + start, n, in.left);
        std::copy_n(inR + start, n, in.right);
        std::copy_n(depth + start, n, in.depth);
        std::copy_n(ratio + start, n, in.ratio);
        process(dsp, n, sampleRate, mono, outL + start, mono ? nullptr : outR + start);
    }
}
