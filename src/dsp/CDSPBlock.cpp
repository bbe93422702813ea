// CDSP::processBlock: the signal path a block at a time, the same bits as
// DoProcess frame by frame on the same gains, only faster.
//
// DoProcess is the definition; this is its evaluation reorganised, from the
// same building blocks (SignalPath.h). Only the two gain smoothers carry state
// from frame to frame; everything else is computed several frames side by side
// (lanes). The frames go through the path in chunks, three chunks in flight, so
// that the two smoothers, whose steps must follow one another, run alongside
// each other and alongside the lane work of the other chunks. At each step of a
// block one chunk enters, one is in the middle and one leaves:
//
//   stage A, the entering chunk:  its inputs, the enhancer's detector and targets
//   stage B, the middle chunk:    the enhancer's smoother, its output 2x - ax,
//                                 the limiter's detector and targets
//   stage C, the leaving chunk:   the limiter's smoother and the output
//
// Work whose result is known exactly is left out: the logarithms of a run of
// levels certainly below a stage's knee, the steps of a gain relaxing towards
// exactly 0 dB (one multiplication each, and a bound for their exps), and the
// second of two linked channels whose gains are the same. docs/dsp.md shows why
// each is exact.
#include "CDSP.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

// The stages are compiled for the build's own target and again with the AVX2
// and AVX-512 generations' features added (picked once, by what the processor
// supports). Every lane width gives the same bits (Lanes.h), so the choice
// changes only the speed.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TOLVARINE_X86_VARIANTS 1
// Features added to whatever the build targets (-march=native too), never an
// architecture in its place: a variant only ever widens what its inlined
// building blocks are compiled for. No FMA: the signal path never fuses.
#define TOLVARINE_AVX2 "avx2,bmi,bmi2,lzcnt,popcnt"
#define TOLVARINE_AVX512 TOLVARINE_AVX2 ",avx512f,avx512vl,avx512dq,avx512bw,avx512cd"
#endif

namespace
{
using namespace signalpath;
using Gains = CDSP::Gains;

constexpr int kChunk = 128; // frames per chunk
constexpr int kRun = 16;    // frames per step of the interleaved loop
constexpr int kRuns = kChunk / kRun;

// A chunk in flight: its frames' values from stage to stage.
struct alignas(64) Chunk
{
    double inL[kChunk], inR[kChunk];             // the flushed inputs
    double targetL[kChunk], targetR[kChunk];     // enhancer: targets
    double enhancerL[kChunk], enhancerR[kChunk]; //           smoothed gains
    double xL[kChunk], xR[kChunk];               //           output
    double limitL[kChunk], limitR[kChunk];       // limiter:  targets
    double limiterL[kChunk], limiterR[kChunk];   //           smoothed gains
    bool enhancerQuiet[kRuns];                   // a run's targets are all 0 dB
    bool limiterQuiet[kRuns];
    double enhancerBound[kRuns]; // a run's gains are at most this in
    double limiterBound[kRuns];  // magnitude (below 0: not known)
    Gains start;                 // the gains before its first frame
    int first = 0, n = 0;        // its frames in the block (none: no chunk)
    bool replayed = false;       // already processed frame by frame
    bool nan = false;            // an output is NaN

    Chunk& enter(int firstFrame, int blockFrames) noexcept
    {
        first = firstFrame;
        n = std::min(kChunk, blockFrames - firstFrame);
        replayed = nan = false;
        return *this;
    }
};

// A detector's settings: the level certainly below its knee, threshold, ratio, 1/ratio - 1.
struct Stage
{
    double quiet, threshold, ratio, kneeFactor;
};

Stage enhancerStage(double depth, double ratio) noexcept
{
    const EnhancerSettings e = EnhancerSettings::from(depth, ratio);
    return {quietBelow(e.threshold - 1.0), e.threshold, e.ratio, e.kneeFactor};
}

const Stage kLimiter{quietBelow(kLimiterThreshold - 1.0), kLimiterThreshold, kLimiterRatio, 1.0 / kLimiterRatio - 1.0};

struct Settings
{
    const Coefficients& coefficients;
    const Stage& enhancer;
    const Stage& limiter;
    bool mono;
};

template <class Sample> struct Host
{
    const Sample* inL;
    const Sample* inR;
    Sample* outL;
    Sample* outR;
};

bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// ---- Lane work: one run of kRun frames, W at a time --------------------------------------------------

// A detector's gains. (Runs certainly below the knee are left out whole, by
// stageTargets: testing each vector as well mispredicts more than it saves.)
template <class D> TOLVARINE_INLINE D detect(D x, const Stage& s) noexcept
{
    return gainComputer(levelDb(x), lanes::splat<D>(s.threshold), lanes::splat<D>(s.ratio),
                        lanes::splat<D>(s.kneeFactor));
}

// Lanes that are not certainly below a knee (NaN is not), or'ed into a mask
// while a stage's inputs are made: a run with none is quiet.
template <class D> TOLVARINE_INLINE auto notQuiet(D magnitudeL, D magnitudeR, double quiet) noexcept
{
    return (!(magnitudeL < quiet)) | (!(magnitudeR < quiet));
}

template <class D> TOLVARINE_INLINE auto noLanes() noexcept { return lanes::splat<D>(0.0) != lanes::splat<D>(0.0); }

// A stage's targets, from its detectors' gains; exactly 0 dB in a quiet run.
// Own weight and linked weight: the enhancer 0 and 1, the limiter 0.3 and 0.7.
template <class D>
TOLVARINE_INLINE bool stageTargets(bool quiet, const double* xL, const double* xR, double* tL, double* tR,
                                   const Stage& s, double ownWeight, double linkWeight) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    if (quiet)
    {
        for (int j = 0; j < kRun; j += W)
        {
            lanes::store(tL + j, lanes::splat<D>(0.0));
            lanes::store(tR + j, lanes::splat<D>(0.0));
        }
        return true;
    }
    for (int j = 0; j < kRun; j += W)
    {
        const D gL = detect(lanes::load<D>(xL + j), s);
        const D gR = detect(lanes::load<D>(xR + j), s);
        const D m = linkedMin(gL, gR);
        lanes::store(tL + j, gL * ownWeight + m * linkWeight);
        lanes::store(tR + j, gR * ownWeight + m * linkWeight);
    }
    return false;
}

// Stage A: the inputs, flushed, and the enhancer's targets, fully linked.
// Frames past the chunk's end are silence.
template <class D, class Sample>
TOLVARINE_INLINE void enhancerTargets(Chunk& k, int i, const Host<Sample>& host, const Stage& s) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    const Sample* inL = host.inL + k.first + i;
    const Sample* inR = host.inR + k.first + i;
    Sample padL[kRun], padR[kRun];
    if (i + kRun > k.n)
    {
        for (int j = 0; j < kRun; ++j)
        {
            padL[j] = i + j < k.n ? inL[j] : Sample(0);
            padR[j] = i + j < k.n ? inR[j] : Sample(0);
        }
        inL = padL, inR = padR;
    }
    auto loud = noLanes<D>();
    for (int j = 0; j < kRun; j += W)
    {
        const D l = lanes::loadSamples<D>(inL + j), r = lanes::loadSamples<D>(inR + j);
        const D magnitudeL = lanes::abs(l), magnitudeR = lanes::abs(r);
        lanes::store(k.inL + i + j, lanes::select<D>(magnitudeL < kSilence, lanes::splat<D>(0.0), l));
        lanes::store(k.inR + i + j, lanes::select<D>(magnitudeR < kSilence, lanes::splat<D>(0.0), r));
        loud |= notQuiet(magnitudeL, magnitudeR, s.quiet);
    }
    // The enhancer's targets are 0 gL + m: its own weight is 0, the link's 1.
    k.enhancerQuiet[i / kRun] =
        stageTargets<D>(!lanes::any<D>(loud), k.inL + i, k.inR + i, k.targetL + i, k.targetR + i, s, 0.0, 1.0);
}

// dB to linear, given a bound on the run's gains where one is known (below 0: none).
template <class D> TOLVARINE_INLINE D toLinear(D db, double bound) noexcept
{
    return bound >= 0.0 ? dbToLinear(db, bound) : dbToLinear(db);
}

// Stage B, after the smoother: the enhancer's output 2x - ax, and the
// limiter's targets (0.7 linked).
template <class D> TOLVARINE_INLINE void limiterTargets(Chunk& k, int i, const Stage& s, bool mono) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    auto loud = noLanes<D>();
    const double bound = k.enhancerBound[i / kRun];
    for (int j = i; j < i + kRun; j += W)
    {
        const D inL = lanes::load<D>(k.inL + j), inR = lanes::load<D>(k.inR + j);
        const D gainL = lanes::load<D>(k.enhancerL + j), gainR = lanes::load<D>(k.enhancerR + j);
        const D aL = toLinear(gainL, bound);
        D bR = lanes::splat<D>(0.0); // mono: the right gain is not applied
        if (!mono)
        {
            // Fully linked, the two gains are usually the same, and so are their exps.
            const bool same = !lanes::any<D>(lanes::bits(gainL) != lanes::bits(gainR));
            bR = (same ? aL : toLinear(gainR, bound)) * inR;
        }
        const D xL = (inL + inL) - aL * inL, xR = (inR + inR) - bR;
        lanes::store(k.xL + j, xL);
        lanes::store(k.xR + j, xR);
        loud |= notQuiet(lanes::abs(xL), lanes::abs(xR), s.quiet);
    }
    k.limiterQuiet[i / kRun] = stageTargets<D>(!lanes::any<D>(loud), k.xL + i, k.xR + i, k.limitL + i, k.limitR + i, s,
                                               kLimiterOwnWeight, kLimiterLink);
}

// Stage C, after the smoother: the output, x times the limiter's gain, straight
// into the host's buffer (a chunk replayed frame by frame is written again).
template <class D, class Sample> TOLVARINE_INLINE void writeSamples(Sample* out, int j, int n, D v) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    if (j + W <= n)
        lanes::storeSamples(out + j, v);
    else
        for (int l = 0; l < W && j + l < n; ++l)
            out[j + l] = static_cast<Sample>(v[l]); // (below the smallest normal float: see output)
}

template <class D, class Sample>
TOLVARINE_INLINE void output(Chunk& k, int i, const Host<Sample>& host, bool mono) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    constexpr bool toFloat = std::is_same_v<Sample, float>;
    auto nan = noLanes<D>(), deep = noLanes<D>();
    Sample* outL = host.outL + k.first;
    Sample* outR = mono ? nullptr : host.outR + k.first; // mono: the host gave no right output
    const double bound = k.limiterBound[i / kRun];
    for (int j = i; j < i + kRun && j < k.n; j += W)
    {
        const D gainL = lanes::load<D>(k.limiterL + j);
        const D left = lanes::load<D>(k.xL + j) * toLinear(gainL, bound);
        writeSamples(outL, j, k.n, left);
        nan |= left != left;
        if constexpr (toFloat)
            deep |= gainL < kBelowNormalFloatDb;
        if (!mono)
        {
            const D gainR = lanes::load<D>(k.limiterR + j);
            const D right = lanes::load<D>(k.xR + j) * toLinear(gainR, bound);
            writeSamples(outR, j, k.n, right);
            nan |= right != right;
            if constexpr (toFloat)
                deep |= gainR < kBelowNormalFloatDb;
        }
    }
    k.nan |= lanes::any<D>(nan);
    // Where an output may lie below the smallest normal float, the run is
    // written again a frame at a time, mode-independently (toSample).
    if constexpr (toFloat)
        if (lanes::any<D>(deep))
            for (int j = i; j < i + kRun && j < k.n; ++j)
            {
                outL[j] = toSample<Sample>(k.xL[j] * dbToLinear(k.limiterL[j]));
                if (!mono)
                    outR[j] = toSample<Sample>(k.xR[j] * dbToLinear(k.limiterR[j]));
            }
}

// ---- The smoothers: a run of frames, one step after another ----------------------------------------

// A gain that relaxes towards a target of exactly +0 dB steps as release * s,
// one multiplication, where that is exact (docs/dsp.md): below -2^-700 dB with
// a release above 0.5, or +0 dB itself.
TOLVARINE_INLINE bool relaxing(double gain) noexcept
{
    return gain < -0x1p-700 || std::bit_cast<std::uint64_t>(gain) == 0;
}

TOLVARINE_INLINE bool sameTargets(const double* a, const double* b, int m) noexcept
{
    std::uint64_t differ = 0;
    for (int i = 0; i < m; ++i)
        differ |= std::bit_cast<std::uint64_t>(a[i]) ^ std::bit_cast<std::uint64_t>(b[i]);
    return differ == 0;
}

// One stage's smoother over a run: its targets in, its per-frame gains out,
// its pair of gains carried from step to step. The recovery rule is left out:
// a gain that turns non-finite stays so through every later step, so the block
// looks at the gains after each chunk.
struct Chain
{
    const double* tL;
    const double* tR;
    double* gL;
    double* gR;
    double attack, release;
};

enum class Steps
{
    none,   // no run
    relax,  // release * gain
    linked, // smoothing steps, both gains and targets the same
    apart   // smoothing steps
};

// How a whole run goes. quiet: its targets are all exactly 0 dB.
TOLVARINE_INLINE Steps stepsFor(const Chain& c, bool quiet, double a, double b) noexcept
{
    if (quiet && c.release > 0.5 && relaxing(a) && relaxing(b))
        return Steps::relax;
    return sameBits(a, b) && sameTargets(c.tL, c.tR, kRun) ? Steps::linked : Steps::apart;
}

template <Steps mode> TOLVARINE_INLINE void step(const Chain& c, int k, double& a, double& b) noexcept
{
    if constexpr (mode == Steps::relax)
    {
        c.gL[k] = a = c.release * a;
        c.gR[k] = b = c.release * b;
    }
    else if constexpr (mode == Steps::linked)
        c.gL[k] = c.gR[k] = a = smooth(a, c.tL[k], c.attack, c.release);
    else if constexpr (mode == Steps::apart)
    {
        c.gL[k] = a = smooth(a, c.tL[k], c.attack, c.release);
        c.gR[k] = b = smooth(b, c.tR[k], c.attack, c.release);
    }
}

// Both stages' smoothers over a full run, step by step side by side: their two
// chains of steps, each step waiting on the last, then run at the same time
// instead of one after the other.
template <Steps e, Steps l>
TOLVARINE_INLINE void together(const Chain& ec, double& e0, double& e1, const Chain& lc, double& l0,
                               double& l1) noexcept
{
    double x0 = e0, x1 = e1, y0 = l0, y1 = l1;
    for (int k = 0; k < kRun; ++k)
    {
        step<e>(ec, k, x0, x1);
        step<l>(lc, k, y0, y1);
    }
    e0 = x0, e1 = e == Steps::linked ? x0 : x1;
    l0 = y0, l1 = l == Steps::linked ? y0 : y1;
}

// Calls f with the kind of run as a compile-time constant, so that every pair
// of kinds gets a loop of its own.
template <class F> TOLVARINE_INLINE void withSteps(Steps mode, F&& f) noexcept
{
    switch (mode)
    {
    case Steps::none: return f(std::integral_constant<Steps, Steps::none>());
    case Steps::relax: return f(std::integral_constant<Steps, Steps::relax>());
    case Steps::linked: return f(std::integral_constant<Steps, Steps::linked>());
    case Steps::apart: return f(std::integral_constant<Steps, Steps::apart>());
    }
}

TOLVARINE_INLINE void smoothRuns(const Chain& ec, Steps e, double& e0, double& e1, const Chain& lc, Steps l, double& l0,
                                 double& l1) noexcept
{
    withSteps(e, [&](auto enhancer) TOLVARINE_INLINE_LAMBDA {
        withSteps(l, [&](auto limiter) TOLVARINE_INLINE_LAMBDA {
            together<decltype(enhancer)::value, decltype(limiter)::value>(ec, e0, e1, lc, l0, l1);
        });
    });
}

// A bound on the gains' magnitudes over a run of relaxing steps, which only
// shrink them: the larger before the run. Below 0 for other runs: none known.
TOLVARINE_INLINE double relaxBound(Steps mode, double a, double b) noexcept
{
    return mode == Steps::relax ? std::max(std::fabs(a), std::fabs(b)) : -1.0;
}

// ---- One step of a block: the three stages, run by run ---------------------------------------------

// Stage A of the entering chunk, B of the middle one and C of the leaving one,
// which are independent of each other, so the processor works on all three at
// once. gains: the enhancer's before the middle chunk and the limiter's before
// the leaving one; after them on return.
template <class D, class Sample>
TOLVARINE_INLINE void stepChunks(Chunk& entering, Chunk& middle, Chunk& leaving, Gains& gains, const Host<Sample>& host,
                                 const Settings& s) noexcept
{
    const Coefficients& c = s.coefficients;
    double eL = gains.enhancerL, eR = gains.enhancerR, lL = gains.limiterL, lR = gains.limiterR;

    const int frames = std::max({entering.n, middle.n, leaving.n});
    for (int i = 0; i < frames + kRun; i += kRun)
    {
        if (i < entering.n)
            enhancerTargets<D>(entering, i, host, s.enhancer);

        // The enhancer's run of the middle chunk and the limiter's of the leaving one.
        const Chain enhancer{middle.targetL + i,   middle.targetR + i, middle.enhancerL + i,
                             middle.enhancerR + i, c.enhancerAttack,   c.release};
        const Chain limiter{leaving.limitL + i,   leaving.limitR + i, leaving.limiterL + i,
                            leaving.limiterR + i, c.limiterAttack,    c.release};
        const int run = i / kRun;
        const bool smoothMiddle = i < middle.n, smoothLeaving = i < leaving.n;
        const Steps e = smoothMiddle ? stepsFor(enhancer, middle.enhancerQuiet[run], eL, eR) : Steps::none;
        const Steps l = smoothLeaving ? stepsFor(limiter, leaving.limiterQuiet[run], lL, lR) : Steps::none;
        if (smoothMiddle)
            middle.enhancerBound[run] = relaxBound(e, eL, eR);
        if (smoothLeaving)
            leaving.limiterBound[run] = relaxBound(l, lL, lR);
        smoothRuns(enhancer, e, eL, eR, limiter, l, lL, lR);
        // A chunk's last run is smoothed whole (its frames past the end are
        // silence); the gains carried on are those of its last frame.
        if (smoothMiddle && middle.n - i < kRun)
            eL = middle.enhancerL[middle.n - 1], eR = middle.enhancerR[middle.n - 1];
        if (smoothLeaving && leaving.n - i < kRun)
            lL = leaving.limiterL[leaving.n - 1], lR = leaving.limiterR[leaving.n - 1];

        // The lane work on the smoothed gains trails the smoothers by a run, so
        // that it reads gains whose stores have long gone through.
        const int previous = i - kRun;
        if (previous >= 0 && previous < middle.n)
            limiterTargets<D>(middle, previous, s.limiter, s.mono);
        if (previous >= 0 && previous < leaving.n)
            output<D>(leaving, previous, host, s.mono);
    }
    gains = {eL, lL, eR, lR};
}

template <class Sample> struct Variants
{
    using Step = void (*)(Chunk&, Chunk&, Chunk&, Gains&, const Host<Sample>&, const Settings&);

    // The build's own target: two lanes (one SSE2 register on x86-64).
    static void baseline(Chunk& a, Chunk& b, Chunk& c, Gains& g, const Host<Sample>& h, const Settings& s)
    {
        stepChunks<lanes::D2>(a, b, c, g, h, s);
    }
#if TOLVARINE_X86_VARIANTS
    __attribute__((target(TOLVARINE_AVX2))) static void avx2(Chunk& a, Chunk& b, Chunk& c, Gains& g,
                                                             const Host<Sample>& h, const Settings& s)
    {
        stepChunks<lanes::D4>(a, b, c, g, h, s);
    }
    // Four lanes here too: the eight-lane form measured slower (docs/dsp.md); AVX-512's
    // masks and 64-bit integer operations still make the four-lane code faster.
    __attribute__((target(TOLVARINE_AVX512))) static void avx512(Chunk& a, Chunk& b, Chunk& c, Gains& g,
                                                                 const Host<Sample>& h, const Settings& s)
    {
        stepChunks<lanes::D4>(a, b, c, g, h, s);
    }
#endif

    static Step pick(CDSP::Isa isa) noexcept
    {
        switch (isa)
        {
#if TOLVARINE_X86_VARIANTS
        case CDSP::Isa::avx512: return avx512;
        case CDSP::Isa::avx2: return avx2;
#endif
        default: return baseline;
        }
    }
};
} // namespace

// ---- The block ------------------------------------------------------------------------------------

struct CDSP::BlockStorage
{
    Chunk ring[3];
    Chunk idle; // in place of a chunk before the first and after the last: no frames

    // The enhancer's detector, kept while Depth and Snap stay.
    double depth = 0.0, ratio = 0.0;
    Stage enhancer = enhancerStage(0.0, 0.0);

    const Stage& enhancerFor(double newDepth, double newRatio) noexcept
    {
        if (!(sameBits(newDepth, depth) && sameBits(newRatio, ratio)))
        {
            depth = newDepth;
            ratio = newRatio;
            enhancer = enhancerStage(depth, ratio);
        }
        return enhancer;
    }
};

CDSP::CDSP() : block(std::make_unique<BlockStorage>()) {}

CDSP::~CDSP() = default;

template <class Sample>
void CDSP::processBlock(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int n, double sampleRate,
                        double depth, double ratio, bool mono) noexcept
{
    if (n <= 0)
        return;
    BlockStorage& b = *block;
    const Settings settings{coefficients.at(sampleRate), b.enhancerFor(depth, ratio), kLimiter, mono};
    const Host<Sample> host{inL, inR, outL, mono ? nullptr : outR};
    const auto stepChunks = Variants<Sample>::pick(chosen);

    // A chunk again, frame by frame through DoProcess from the given gains,
    // where a gain turned non-finite or an output is NaN: the recovery rule must
    // then act at the right frame, and which NaN comes out where two meet is the
    // compiler's choice of operand order. Returns the gains after the chunk.
    const auto replay = [&](Chunk& k, const Gains& from) {
        state = from;
        for (int i = 0; i < k.n; ++i)
        {
            double l = 0.0, r = 0.0;
            DoProcess(k.inL[i], k.inR[i], &l, &r, sampleRate, depth, ratio, mono);
            outL[k.first + i] = toSample<Sample>(l);
            if (!mono)
                outR[k.first + i] = toSample<Sample>(r);
        }
        k.replayed = true;
        return state;
    };

    Gains gains = state;
    const int numChunks = (n + kChunk - 1) / kChunk;
    for (int j = 0; j < numChunks + 2; ++j)
    {
        // Chunk j enters, j - 1 is in the middle, j - 2 leaves (unless it was
        // replayed in the middle already).
        Chunk& entering = j < numChunks ? b.ring[j % 3].enter(j * kChunk, n) : b.idle;
        Chunk& middle = j >= 1 && j <= numChunks ? b.ring[(j - 1) % 3] : b.idle;
        Chunk& leaving = j >= 2 && !b.ring[(j - 2) % 3].replayed ? b.ring[(j - 2) % 3] : b.idle;
        middle.start.enhancerL = gains.enhancerL, middle.start.enhancerR = gains.enhancerR;
        leaving.start.limiterL = gains.limiterL, leaving.start.limiterR = gains.limiterR;

        stepChunks(entering, middle, leaving, gains, host, settings);

        if (!(std::isfinite(gains.limiterL) && std::isfinite(gains.limiterR) && !leaving.nan))
        {
            const Gains after = replay(leaving, leaving.start);
            gains.limiterL = after.limiterL, gains.limiterR = after.limiterR;
        }
        // The middle chunk's limiter starts where the leaving one's ended.
        if (!(std::isfinite(gains.enhancerL) && std::isfinite(gains.enhancerR)))
            gains = replay(middle, {middle.start.enhancerL, gains.limiterL, middle.start.enhancerR, gains.limiterR});
    }
    state = gains;
}

template void CDSP::processBlock<float>(const float*, const float*, float*, float*, int, double, double, double,
                                        bool) noexcept;
template void CDSP::processBlock<double>(const double*, const double*, double*, double*, int, double, double, double,
                                         bool) noexcept;

bool CDSP::supports(Isa isa) noexcept
{
    if (isa == Isa::baseline)
        return true;
#if TOLVARINE_X86_VARIANTS
    __builtin_cpu_init();
    return isa == Isa::avx512 ? __builtin_cpu_supports("x86-64-v4") : __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

CDSP::Isa CDSP::preferred() noexcept
{
    static const Isa isa = supports(Isa::avx512) ? Isa::avx512 : supports(Isa::avx2) ? Isa::avx2 : Isa::baseline;
    return isa;
}

void CDSP::useIsa(Isa isa) noexcept
{
    if (supports(isa))
        chosen = isa;
}
