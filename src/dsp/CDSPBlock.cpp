#include "CDSPBlock.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

// The stages are compiled for x86-64 as it comes and again for the AVX2 and
// AVX-512 generations (picked once, by what the processor supports). Every lane
// width gives the same bits (Lanes.h), so the choice changes only the speed.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TOLVARINE_X86_VARIANTS 1
#endif

namespace
{
using namespace signalpath;
using Chunk = CDSPBlock::Chunk;
constexpr int kChunk = CDSPBlock::kChunk;
constexpr int kRun = CDSPBlock::kRun;

// A margin below a knee's edge, far wider than log10's error (well under one
// unit in the last place): levels inside it take the full computation.
constexpr double kQuietMargin = 1.0 - 0x1p-20;

// A detector's settings: the level certainly below its knee, threshold, ratio, 1/ratio - 1.
struct Stage
{
    double quiet, threshold, ratio, kneeFactor;
};

struct Settings
{
    const Coefficients& coefficients;
    const Stage& enhancer;
    const Stage& limiter;
    double sampleRate, depth, ratio;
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
// into the host's buffer (a chunk recomputed frame by frame is written again).
template <class D, class Sample> TOLVARINE_INLINE void writeSamples(Sample* out, int j, int n, D v) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    if (j + W <= n)
        lanes::storeSamples(out + j, v);
    else
        for (int l = 0; l < W && j + l < n; ++l)
            out[j + l] = static_cast<Sample>(v[l]);
}

template <class D, class Sample>
TOLVARINE_INLINE void output(Chunk& k, int i, const Host<Sample>& host, bool mono) noexcept
{
    constexpr int W = lanes::widthOf<D>;
    auto nan = noLanes<D>();
    Sample* outL = host.outL + k.first;
    Sample* outR = mono ? nullptr : host.outR + k.first; // mono: the host gave no right output
    const double bound = k.limiterBound[i / kRun];
    for (int j = i; j < i + kRun && j < k.n; j += W)
    {
        const D left = lanes::load<D>(k.xL + j) * toLinear(lanes::load<D>(k.limiterL + j), bound);
        writeSamples(outL, j, k.n, left);
        nan |= left != left;
        if (!mono)
        {
            const D right = lanes::load<D>(k.xR + j) * toLinear(lanes::load<D>(k.limiterR + j), bound);
            writeSamples(outR, j, k.n, right);
            nan |= right != right;
        }
    }
    k.nan |= lanes::any<D>(nan);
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
// a gain that turns non-finite stays so through every later step, so the
// caller looks at the gains at the end of the chunk.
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

template <Steps e>
TOLVARINE_INLINE void together(Steps l, const Chain& ec, double& e0, double& e1, const Chain& lc, double& l0,
                               double& l1) noexcept
{
    switch (l)
    {
    case Steps::none: return together<e, Steps::none>(ec, e0, e1, lc, l0, l1);
    case Steps::relax: return together<e, Steps::relax>(ec, e0, e1, lc, l0, l1);
    case Steps::linked: return together<e, Steps::linked>(ec, e0, e1, lc, l0, l1);
    case Steps::apart: return together<e, Steps::apart>(ec, e0, e1, lc, l0, l1);
    }
}

TOLVARINE_INLINE void smoothTogether(const Chain& ec, Steps e, double& e0, double& e1, const Chain& lc, Steps l,
                                     double& l0, double& l1) noexcept
{
    switch (e)
    {
    case Steps::none: return together<Steps::none>(l, ec, e0, e1, lc, l0, l1);
    case Steps::relax: return together<Steps::relax>(l, ec, e0, e1, lc, l0, l1);
    case Steps::linked: return together<Steps::linked>(l, ec, e0, e1, lc, l0, l1);
    case Steps::apart: return together<Steps::apart>(l, ec, e0, e1, lc, l0, l1);
    }
}

// A bound on the gains' magnitudes over a run of relaxing steps, which only
// shrink them: the larger before the run. Below 0 for other runs: none known.
TOLVARINE_INLINE double relaxBound(Steps mode, double a, double b) noexcept
{
    return mode == Steps::relax ? std::max(std::fabs(a), std::fabs(b)) : -1.0;
}

// ---- Frame by frame, where a gain turned non-finite or an output is NaN ---------------------------

// The recovery rule must then act at the right frame, and which NaN comes out
// where two meet is the compiler's choice of operand order: DoProcess decides.
// Returns the gains after the chunk.
template <class Sample>
CDSP::Gains frameByFrame(const Chunk& k, const CDSP::Gains& start, const Host<Sample>& host, const Settings& s) noexcept
{
    CDSP dsp;
    dsp.gains() = start;
    for (int i = 0; i < k.n; ++i)
    {
        double l = 0.0, r = 0.0;
        dsp.DoProcess(k.inL[i], k.inR[i], &l, &r, s.sampleRate, s.depth, s.ratio, s.mono);
        host.outL[k.first + i] = static_cast<Sample>(l);
        if (!s.mono)
            host.outR[k.first + i] = static_cast<Sample>(r);
    }
    return dsp.gains();
}

// ---- A block -------------------------------------------------------------------------------------------

template <class D, class Sample>
TOLVARINE_INLINE void processBlock(Chunk (&chunks)[3], CDSP::Gains& gains, const Host<Sample>& host, int n,
                                   const Settings& s) noexcept
{
    const Coefficients& c = s.coefficients;
    double eL = gains.enhancerL, eR = gains.enhancerR, lL = gains.limiterL, lR = gains.limiterR;

    const int numChunks = (n + kChunk - 1) / kChunk;
    for (int step = 0; step < numChunks + 2; ++step)
    {
        Chunk* a = step < numChunks ? &chunks[step % 3] : nullptr;
        Chunk* b = step >= 1 && step - 1 < numChunks ? &chunks[(step - 1) % 3] : nullptr;
        Chunk* cc = step >= 2 && step - 2 < numChunks ? &chunks[(step - 2) % 3] : nullptr;
        if (a != nullptr)
        {
            a->first = step * kChunk;
            a->n = std::min(kChunk, n - a->first);
            a->done = a->nan = false;
        }
        if (b != nullptr)
        {
            b->start.enhancerL = eL;
            b->start.enhancerR = eR;
        }
        if (cc != nullptr && cc->done)
            cc = nullptr;
        if (cc != nullptr)
        {
            cc->start.limiterL = lL;
            cc->start.limiterR = lR;
        }

        // The three stages of a step are independent of each other, so the
        // processor works on all three at once. The lane work on the smoothed
        // gains trails the smoothers by a run, so that it reads gains whose
        // stores have long gone through.
        const int frames = std::max({a != nullptr ? a->n : 0, b != nullptr ? b->n : 0, cc != nullptr ? cc->n : 0});
        for (int i = 0; i < frames + kRun; i += kRun)
        {
            if (a != nullptr && i < a->n)
                enhancerTargets<D>(*a, i, host, s.enhancer);
            // The enhancer's run of chunk b and the limiter's of chunk cc.
            const bool smoothB = b != nullptr && i < b->n, smoothC = cc != nullptr && i < cc->n;
            const Chain enhancer{b != nullptr ? b->targetL + i : nullptr,
                                 b != nullptr ? b->targetR + i : nullptr,
                                 b != nullptr ? b->enhancerL + i : nullptr,
                                 b != nullptr ? b->enhancerR + i : nullptr,
                                 c.enhancerAttack,
                                 c.release};
            const Chain limiter{cc != nullptr ? cc->limitL + i : nullptr,
                                cc != nullptr ? cc->limitR + i : nullptr,
                                cc != nullptr ? cc->limiterL + i : nullptr,
                                cc != nullptr ? cc->limiterR + i : nullptr,
                                c.limiterAttack,
                                c.release};
            const int run = i / kRun;
            const Steps e = smoothB ? stepsFor(enhancer, b->enhancerQuiet[run], eL, eR) : Steps::none;
            const Steps l = smoothC ? stepsFor(limiter, cc->limiterQuiet[run], lL, lR) : Steps::none;
            if (smoothB)
                b->enhancerBound[run] = relaxBound(e, eL, eR);
            if (smoothC)
                cc->limiterBound[run] = relaxBound(l, lL, lR);
            // A block's last run is smoothed whole (its frames past the end are
            // silence); the gains carried on are those of its last frame.
            smoothTogether(enhancer, e, eL, eR, limiter, l, lL, lR);
            if (smoothB && b->n - i < kRun)
                eL = b->enhancerL[b->n - 1], eR = b->enhancerR[b->n - 1];
            if (smoothC && cc->n - i < kRun)
                lL = cc->limiterL[cc->n - 1], lR = cc->limiterR[cc->n - 1];
            const int previous = i - kRun;
            if (b != nullptr && previous >= 0 && previous < b->n)
                limiterTargets<D>(*b, previous, s.limiter, s.mono);
            if (cc != nullptr && previous >= 0 && previous < cc->n)
                output<D>(*cc, previous, host, s.mono);
        }

        if (cc != nullptr)
        {
            if (!(std::isfinite(lL) && std::isfinite(lR) && !cc->nan))
            {
                const CDSP::Gains after = frameByFrame(*cc, cc->start, host, s);
                lL = after.limiterL;
                lR = after.limiterR;
            }
        }
        if (b != nullptr && !(std::isfinite(eL) && std::isfinite(eR)))
        {
            // b's limiter starts where cc's ended.
            const CDSP::Gains start{b->start.enhancerL, lL, b->start.enhancerR, lR};
            const CDSP::Gains after = frameByFrame(*b, start, host, s);
            eL = after.enhancerL, eR = after.enhancerR, lL = after.limiterL, lR = after.limiterR;
            b->done = true;
        }
    }
    gains = {eL, lL, eR, lR};
}

template <class Sample> struct Variants
{
    using Function = void (*)(CDSPBlock::Chunk (&)[3], CDSP::Gains&, const Host<Sample>&, int, const Settings&);

    // Two lanes, one SSE2 register.
    static void baseline(Chunk (&k)[3], CDSP::Gains& g, const Host<Sample>& h, int n, const Settings& s)
    {
        processBlock<lanes::D2>(k, g, h, n, s);
    }
#if TOLVARINE_X86_VARIANTS
    __attribute__((target("arch=x86-64-v3"))) static void avx2(Chunk (&k)[3], CDSP::Gains& g, const Host<Sample>& h,
                                                               int n, const Settings& s)
    {
        processBlock<lanes::D4>(k, g, h, n, s);
    }
    // Four lanes here too: the eight-lane form measured slower (docs/dsp.md); AVX-512's
    // masks and 64-bit integer operations still make the four-lane code faster.
    __attribute__((target("arch=x86-64-v4"))) static void avx512(Chunk (&k)[3], CDSP::Gains& g, const Host<Sample>& h,
                                                                 int n, const Settings& s)
    {
        processBlock<lanes::D4>(k, g, h, n, s);
    }
#endif

    static Function pick(CDSPBlock::Isa isa) noexcept
    {
        switch (isa)
        {
#if TOLVARINE_X86_VARIANTS
        case CDSPBlock::Isa::avx512: return avx512;
        case CDSPBlock::Isa::avx2: return avx2;
#endif
        default: return baseline;
        }
    }
};

const Stage kLimiter{CDSPBlock::quietBelow(kLimiterThreshold - 1.0), kLimiterThreshold, kLimiterRatio,
                     1.0 / kLimiterRatio - 1.0};
} // namespace

CDSPBlock::CDSPBlock() noexcept = default;

bool CDSPBlock::supports(Isa isa) noexcept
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

CDSPBlock::Isa CDSPBlock::preferred() noexcept
{
    static const Isa isa = supports(Isa::avx512) ? Isa::avx512 : supports(Isa::avx2) ? Isa::avx2 : Isa::baseline;
    return isa;
}

void CDSPBlock::useIsa(Isa isa) noexcept
{
    if (supports(isa))
        chosen = isa;
}

double CDSPBlock::quietBelow(double kneeBottomDb) noexcept
{
    // Below 1e-8 every level reads as -160 dB: the edge must not lie under that
    // floor. (Also false for NaN.)
    if (!(kneeBottomDb >= kFloorDb && kneeBottomDb <= 0.0))
        return 0.0;
    return std::pow(10.0, kneeBottomDb / 20.0) * kQuietMargin;
}

template <class Sample>
void CDSPBlock::process(CDSP& dsp, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int n,
                        double sampleRate, double depth, double ratio, bool mono) noexcept
{
    if (n <= 0)
        return;
    if (!(sameBits(depth, settingsDepth) && sameBits(ratio, settingsRatio)))
    {
        settingsDepth = depth;
        settingsRatio = ratio;
        enhancer = EnhancerSettings::from(depth, ratio);
        enhancerQuiet = quietBelow(enhancer.threshold - 1.0);
    }
    const Stage stage{enhancerQuiet, enhancer.threshold, enhancer.ratio, enhancer.kneeFactor};
    const Settings settings{coefficients.at(sampleRate), stage, kLimiter, sampleRate, depth, ratio, mono};
    Variants<Sample>::pick(chosen)(chunks, dsp.gains(), {inL, inR, outL, mono ? nullptr : outR}, n, settings);
}

template void CDSPBlock::process<float>(CDSP&, const float*, const float*, float*, float*, int, double, double, double,
                                        bool) noexcept;
template void CDSPBlock::process<double>(CDSP&, const double*, const double*, double*, double*, int, double, double,
                                         double, bool) noexcept;
