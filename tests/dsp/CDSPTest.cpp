// The signal processor against values worked out by hand from its formulas,
// and its block form against it, bit for bit.
#include "CDSP.h"
#include "CDSPBlock.h"
#include "LibmBatch.h"

#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

struct Frame
{
    double l, r;
};

// Runs a constant frame n times and returns the last output.
Frame runConstant(CDSP& dsp, Frame in, int n, double fs, double depth, double ratio)
{
    Frame out{};
    for (int i = 0; i < n; ++i)
        dsp.DoProcess(in.l, in.r, &out.l, &out.r, fs, depth, ratio, false);
    return out;
}
} // namespace

TEST(CDSPBuildingBlocks, LevelFloorJoinsTheCurve)
{
    EXPECT_EQ(CDSP::levelDb(0.0), -160.0);
    EXPECT_EQ(CDSP::levelDb(-0.0), -160.0);
    EXPECT_EQ(CDSP::levelDb(0.99e-8), -160.0);
    EXPECT_EQ(CDSP::levelDb(-0.99e-8), -160.0);
    EXPECT_EQ(CDSP::levelDb(1e-8), 20.0 * std::log10(1e-8)); // exactly 1e-8 takes the logarithm...
    EXPECT_EQ(CDSP::levelDb(1e-8), -160.0);                  // ...which lands on the floor
    EXPECT_EQ(CDSP::levelDb(-0.5), 20.0 * std::log10(0.5));
    EXPECT_EQ(CDSP::levelDb(1.0), 0.0);
    EXPECT_TRUE(std::isnan(CDSP::levelDb(kNaN)));
    EXPECT_EQ(CDSP::levelDb(-kInf), kInf);
}

TEST(CDSPBuildingBlocks, GainComputerBranchesAndKneeEdges)
{
    struct Case
    {
        double level, threshold, ratio, gain;
    };
    const Case cases[] = {
        {-40.0, -36.0, 6.0, 0.0},                         // below the knee
        {-37.0, -36.0, 6.0, 0.0},                         // exactly T - 1: first branch
        {-12.0, -36.0, 6.0, -20.0},                       // 24 / 6 - 36 = -32 => -20
        {-35.0, -36.0, 6.0, ((1.0 / 6.0 - 1.0) * 2.0 * 2.0 * 0.25 + -35.0) - -35.0}, // T + 1: the knee
        {-36.0, -36.0, 6.0, ((1.0 / 6.0 - 1.0) * 1.0 * 1.0 * 0.25 + -36.0) - -36.0}, // centre of the knee
        {5.0, 0.0, 1.0, 0.0},                             // ratio 1:1 never acts
        {-1.0, 0.0, 1000.0, 0.0},                         // limiter, lower knee edge
        {11.0, 0.0, 1000.0, 11.0 / 1000.0 - 11.0},        // limiter above the knee
        {0.0, 0.0, 1000.0, -0.999 * 0.25},                // limiter at 0 dBFS
        {0.5, 0.0, 1000.0, (-0.999 * 1.5 * 1.5 * 0.25 + 0.5) - 0.5}, // limiter inside the knee
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDSP::gainComputer(c.level, c.threshold, c.ratio), c.gain)
            << "level " << c.level << " threshold " << c.threshold << " ratio " << c.ratio;

    // Continuous at both knee edges.
    const double below = CDSP::gainComputer(std::nextafter(-37.0, 0.0), -36.0, 6.0);
    const double above = CDSP::gainComputer(std::nextafter(-35.0, 0.0), -36.0, 6.0);
    EXPECT_NEAR(below, 0.0, 1e-12);
    EXPECT_NEAR(above, CDSP::gainComputer(-35.0, -36.0, 6.0), 1e-12);
}

TEST(CDSPBuildingBlocks, LinkedMinimumPrefersTheNumber)
{
    EXPECT_EQ(CDSP::linkedMin(-3.0, -5.0), -5.0);
    EXPECT_EQ(CDSP::linkedMin(-5.0, -3.0), -5.0);
    EXPECT_EQ(CDSP::linkedMin(kNaN, -3.0), -3.0);
    EXPECT_EQ(CDSP::linkedMin(-3.0, kNaN), -3.0);
    EXPECT_TRUE(std::isnan(CDSP::linkedMin(kNaN, kNaN)));
}

TEST(CDSPBuildingBlocks, CoefficientsReachOnePercentAfterTheirTime)
{
    const auto c = CDSP::coefficientsFor(48000.0);
    EXPECT_NEAR(c.enhancerAttack, 0.886986, 1e-6);
    EXPECT_NEAR(c.release, 0.998630, 1e-6);
    EXPECT_NEAR(c.limiterAttack, 0.0000681, 1e-7);
    // After t ms the remaining distance is 1 %.
    EXPECT_NEAR(std::pow(c.enhancerAttack, 0.8 * 48.0), 0.01, 1e-12);
    EXPECT_NEAR(std::pow(c.release, 70.0 * 48.0), 0.01, 1e-12);

    const auto zero = CDSP::coefficientsFor(0.0);
    EXPECT_EQ(zero.enhancerAttack, 0.0);
    EXPECT_EQ(zero.release, 0.0);
    EXPECT_EQ(zero.limiterAttack, 0.0);
}

TEST(CDSPProcess, SilenceStaysExactlySilentAndGainsRelax)
{
    CDSP dsp;
    // Drive some gain reduction first, then feed silence.
    runConstant(dsp, {0.9, 0.9}, 2000, 48000.0, 1.0, 1.0);
    const auto before = dsp.gains();
    ASSERT_LT(before.enhancerL, -1.0);

    double outL = 1.0, outR = 1.0;
    dsp.DoProcess(0.0, 0.0, &outL, &outR, 48000.0, 1.0, 1.0, false);
    EXPECT_EQ(outL, 0.0);
    EXPECT_EQ(outR, 0.0);

    const double rel = CDSP::coefficientsFor(48000.0).release;
    EXPECT_EQ(dsp.gains().enhancerL, rel * (before.enhancerL - 0.0) + 0.0);
    EXPECT_EQ(dsp.gains().enhancerR, rel * (before.enhancerR - 0.0) + 0.0);
    EXPECT_EQ(dsp.gains().limiterL, rel * (before.limiterL - 0.0) + 0.0);
}

// With depth 0 the enhancer's threshold is 0 dB, and below -1 dBFS neither it
// nor the limiter acts: the output is the input, bit for bit.
// With ratio 0 (1:1) the enhancer computes y = (L - T) / 1 + T, which is L up to
// rounding, so its gain stays within a hair of 0 dB at any level.
TEST(CDSPProcess, TransparentBelowTheKnees)
{
    struct Setting
    {
        double depth, ratio, tolerance;
    };
    const Setting settings[] = {{0.0, 1.0, 0.0}, {0.0, 0.6, 0.0}, {0.3, 0.0, 1e-13}, {1.0, 0.0, 1e-13}};
    for (const auto& s : settings)
    {
        CDSP dsp;
        for (int i = 0; i < 4000; ++i)
        {
            const double l = 0.88 * std::sin(i * 0.05);
            const double r = -0.5 * std::cos(i * 0.031);
            double outL = 0, outR = 0;
            dsp.DoProcess(l, r, &outL, &outR, 44100.0, s.depth, s.ratio, false);
            ASSERT_NEAR(outL, l, s.tolerance) << "depth " << s.depth << " ratio " << s.ratio << " sample " << i;
            ASSERT_NEAR(outR, r, s.tolerance) << "depth " << s.depth << " ratio " << s.ratio << " sample " << i;
        }
        EXPECT_NEAR(dsp.gains().enhancerL, 0.0, 1e-12);
        EXPECT_EQ(dsp.gains().limiterL, 0.0);
    }
}

// -12 dBFS at depth 1 and ratio 1: threshold -36 dB, 6:1, y = -32 dB, so the
// enhancer settles at -20 dB (0.1) and the output at 2x - 0.1x = 1.9x, below
// the limiter's knee. Through the full link a -40 dBFS right channel, whose own
// gain is 0 dB, gets the same -20 dB.
TEST(CDSPProcess, EnhancerSettlesAtOnePointNineTimesTheInput)
{
    const double x = fromDb(-12.0);
    const Frame inputs[] = {{x, x}, {x, -fromDb(-40.0)}};
    for (const auto in : inputs)
    {
        CDSP dsp;
        const Frame out = runConstant(dsp, in, 48000, 48000.0, 1.0, 1.0);
        EXPECT_NEAR(dsp.gains().enhancerL, -20.0, 1e-9);
        EXPECT_NEAR(dsp.gains().enhancerR, -20.0, 1e-9);
        EXPECT_NEAR(out.l / in.l, 1.9, 1e-9);
        EXPECT_NEAR(out.r / in.r, 1.9, 1e-9);
        EXPECT_EQ(dsp.gains().limiterL, 0.0);
        EXPECT_NEAR(20.0 * std::log10(out.l), -6.42, 0.01);
    }
}

// Sample rate 0 makes every coefficient 0, so each gain equals its target after
// one call: the targets can be checked exactly.
TEST(CDSPProcess, LimiterPassesSevenTenthsOfTheOtherChannelsReduction)
{
    CDSP dsp;
    const double loud = 4.0, quiet = 0.1; // ratio 0: the enhancer passes both unchanged
    double outL = 0, outR = 0;
    dsp.DoProcess(loud, quiet, &outL, &outR, 0.0, 0.5, 0.0, false);

    const double hL = CDSP::gainComputer(20.0 * std::log10(loud), 0.0, 1000.0);
    ASSERT_LT(hL, -11.0);
    EXPECT_EQ(dsp.gains().limiterL, hL * 0.30000000000000004 + hL * 0.7);
    EXPECT_EQ(dsp.gains().limiterR, 0.0 * 0.30000000000000004 + hL * 0.7);
    EXPECT_EQ(outL, loud * CDSP::dbToLinear(dsp.gains().limiterL));
    EXPECT_EQ(outR, quiet * CDSP::dbToLinear(hL * 0.7));
    EXPECT_EQ(CDSP::dbToLinear(0.0), 1.0);
}

// Mono: only the left destination is written; the right detector of the
// limiter still sees twice the input, with no gain applied.
TEST(CDSPProcess, MonoWritesOnlyTheLeftDestination)
{
    CDSP dsp;
    const double x = 0.8; // above the enhancer's threshold at depth 1
    double outL = 0, outR = 12345.0;
    dsp.DoProcess(x, x, &outL, &outR, 0.0, 1.0, 1.0, true);
    EXPECT_EQ(outR, 12345.0);

    const double lx = 20.0 * std::log10(x);
    const double g = CDSP::gainComputer(lx, -36.0, 6.0);
    EXPECT_EQ(dsp.gains().enhancerL, g);
    EXPECT_EQ(dsp.gains().enhancerR, g); // still smoothed in mono
    const double xL = (x + x) - CDSP::dbToLinear(g) * x;
    const double xR = x + x;
    const double hL = CDSP::gainComputer(20.0 * std::log10(xL), 0.0, 1000.0);
    const double hR = CDSP::gainComputer(20.0 * std::log10(xR), 0.0, 1000.0);
    ASSERT_LT(hR, hL);
    EXPECT_EQ(dsp.gains().limiterL, hL * 0.30000000000000004 + hR * 0.7);
    EXPECT_EQ(outL, xL * CDSP::dbToLinear(dsp.gains().limiterL));
}

TEST(CDSPProcess, InPlaceProcessingReadsBeforeWriting)
{
    CDSP a, b;
    double l = 0.7, r = -0.2;
    double outL = 0, outR = 0;
    a.DoProcess(l, r, &outL, &outR, 48000.0, 1.0, 1.0, false);
    b.DoProcess(l, r, &l, &r, 48000.0, 1.0, 1.0, false);
    EXPECT_EQ(l, outL);
    EXPECT_EQ(r, outR);
}

// A non-finite sample spoils only its own channel's output, and only for that
// sample: the gains start again from 0 dB, so the next finite sample is finite.
TEST(CDSPProcess, NonFiniteInputSpoilsOnlyItsOwnSample)
{
    for (const double bad : {kNaN, kInf, -kInf})
    {
        CDSP dsp;
        runConstant(dsp, {0.5, 0.5}, 500, 48000.0, 1.0, 1.0);
        double outL = 0, outR = 0;
        dsp.DoProcess(bad, 0.5, &outL, &outR, 48000.0, 1.0, 1.0, false);
        EXPECT_FALSE(std::isfinite(outL)) << bad;
        EXPECT_TRUE(std::isfinite(outR)) << bad;
        const auto g = dsp.gains();
        EXPECT_TRUE(std::isfinite(g.enhancerL) && std::isfinite(g.limiterL)) << bad;
        EXPECT_TRUE(std::isfinite(g.enhancerR) && std::isfinite(g.limiterR)) << bad;

        for (int i = 0; i < 100; ++i)
        {
            dsp.DoProcess(0.5, 0.5, &outL, &outR, 48000.0, 1.0, 1.0, false);
            ASSERT_TRUE(std::isfinite(outL) && std::isfinite(outR)) << bad << " sample " << i;
        }
    }
}

TEST(CDSPProcess, ResetReturnsToUnity)
{
    CDSP dsp;
    runConstant(dsp, {0.9, 0.9}, 100, 48000.0, 1.0, 1.0);
    dsp.reset();
    EXPECT_EQ(dsp.gains().enhancerL, 0.0);
    EXPECT_EQ(dsp.gains().limiterL, 0.0);
    EXPECT_EQ(dsp.gains().enhancerR, 0.0);
    EXPECT_EQ(dsp.gains().limiterR, 0.0);
}

//==============================================================================
// The block form, CDSPBlock, against DoProcess frame by frame: the same output
// bits and the same gains after every block, for every kind of signal and
// setting the product meets.
namespace
{
constexpr double kLn10 = 2.302585092994046;

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameGains(const CDSP::Gains& a, const CDSP::Gains& b)
{
    return sameBits(a.enhancerL, b.enhancerL) && sameBits(a.enhancerR, b.enhancerR) &&
           sameBits(a.limiterL, b.limiterL) && sameBits(a.limiterR, b.limiterR);
}

double dbfs(double db)
{
    return std::pow(10.0, db / 20.0);
}

// The lower and upper knee edges of both stages, as linear levels, for a Depth.
std::vector<double> kneeEdges(double depth)
{
    const double threshold = depth * -36.0;
    return {dbfs(threshold - 1.0), dbfs(threshold + 1.0), CDSPBlock::quietBelow(threshold - 1.0),
            dbfs(-1.0),            dbfs(1.0),             CDSPBlock::quietBelow(-1.0)};
}

struct Channels
{
    std::vector<double> l, r;
};

// The signals, each for a run of n frames with the given Depth.
Channels drums(int n, std::mt19937& rng)
{
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    const int beat = 12000;
    for (int i = 0; i < n; ++i)
    {
        const double t = (i % beat) / 48000.0;
        const bool kickBeat = (i / beat) % 2 == 0;
        const double sweep = 2 * M_PI * (50 + 80 * std::exp(-t * 30)) * t;
        const double kick = kickBeat ? 0.9 * std::sin(sweep) * std::exp(-t * 8) : 0.0;
        const double snare = kickBeat ? 0.0 : 0.6 * white(rng) * std::exp(-t * 20);
        s.l[size_t(i)] = kick + snare + 0.15 * white(rng) * std::exp(-((i % (beat / 2)) / 48000.0) * 60);
        s.r[size_t(i)] = 0.8 * kick + snare + 0.15 * white(rng) * std::exp(-((i % (beat / 2)) / 48000.0) * 60);
    }
    return s;
}

Channels sines(int n, double amplitudeL, double amplitudeR)
{
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = amplitudeL * std::sin(i * 0.0131);
        s.r[size_t(i)] = amplitudeR * std::sin(i * 0.0457 + 1.0);
    }
    return s;
}

Channels noise(int n, std::mt19937& rng, double rms)
{
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::normal_distribution<double> gauss(0.0, rms);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = gauss(rng);
        s.r[size_t(i)] = gauss(rng);
    }
    return s;
}

// Bursts of noise with silence between: the gains rise, then relax towards 0 dB.
Channels bursts(int n, std::mt19937& rng)
{
    Channels s = noise(n, rng, 0.7);
    for (int i = 0; i < n; ++i)
        if (i % 6000 >= 400)
            s.l[size_t(i)] = s.r[size_t(i)] = 0.0;
    return s;
}

// Values around the 1e-8 floor: below, at, above it, subnormals and signed zeros,
// with an occasional loud frame.
Channels tiny(int n, std::mt19937& rng)
{
    const double values[] = {0.0, -0.0, 1e-8, -1e-8, std::nextafter(1e-8, 0.0), std::nextafter(1e-8, 1.0),
                             5e-9, -3e-12, std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::min(), 1e-300, 2e-8, 0.9};
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
    std::uniform_int_distribution<int> loud(0, 99);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = values[loud(rng) == 0 ? std::size(values) - 1 : pick(rng) % (std::size(values) - 1)];
        s.r[size_t(i)] = values[pick(rng)];
    }
    return s;
}

// Loud noise with NaN and infinities in one channel or both.
Channels nonFinite(int n, std::mt19937& rng)
{
    Channels s = noise(n, rng, 0.5);
    const double bad[] = {kNaN, -kNaN, kInf, -kInf};
    std::uniform_int_distribution<int> when(0, 199), which(0, 3), where(0, 2);
    for (int i = 0; i < n; ++i)
    {
        if (when(rng) != 0)
            continue;
        const int w = where(rng);
        if (w != 1)
            s.l[size_t(i)] = bad[which(rng)];
        if (w != 0)
            s.r[size_t(i)] = bad[which(rng)];
    }
    return s;
}

// Values on and within a few units in the last place of every knee edge and
// idle bound, for the Depths the run uses, scaled so that the limiter's edges
// are met both at its input and after the enhancer.
Channels edges(int n, std::mt19937& rng, const std::vector<double>& depths)
{
    std::vector<double> values;
    for (const double d : depths)
        for (const double edge : kneeEdges(d))
            for (const double scale : {1.0, 0.5, 1.0 / 1.9, 1.0 / 1.5})
            {
                double x = edge * scale;
                for (int k = 0; k < 4; ++k)
                    x = std::nextafter(x, 0.0);
                for (int k = 0; k < 9; ++k, x = std::nextafter(x, 2.0))
                    values.push_back(k % 2 == 0 ? x : -x);
            }
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = values[pick(rng)];
        s.r[size_t(i)] = i % 3 == 0 ? s.l[size_t(i)] : values[pick(rng)];
    }
    return s;
}

// Every level from -200 dB to +12 dB, slowly, with a little jitter.
Channels levelSweep(int n, std::mt19937& rng)
{
    Channels s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::uniform_real_distribution<double> jitter(0.999, 1.001);
    for (int i = 0; i < n; ++i)
    {
        const double db = -200.0 + 212.0 * i / n;
        s.l[size_t(i)] = (i % 2 == 0 ? 1.0 : -1.0) * dbfs(db) * jitter(rng);
        s.r[size_t(i)] = dbfs(db - 6.0) * jitter(rng);
    }
    return s;
}

// Depth and Snap per frame.
struct Settings
{
    std::vector<double> depth, ratio;
};

// The parameters hold single-precision values on a 0.001 grid.
double gridValue(int k)
{
    return static_cast<float>(k * 0.001);
}

Settings constantSettings(int n, double depth, double ratio)
{
    return {std::vector<double>(size_t(n), depth), std::vector<double>(size_t(n), ratio)};
}

// Both parameters sweep across their range within every block, one grid step at a time.
Settings sweptSettings(int n)
{
    Settings s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    for (int i = 0; i < n; ++i)
    {
        s.depth[size_t(i)] = gridValue((i / 3) % 1001);
        s.ratio[size_t(i)] = gridValue(1000 - (i / 7) % 1001);
    }
    return s;
}

// Both parameters jump to other grid values at random frames.
Settings jumpingSettings(int n, std::mt19937& rng)
{
    Settings s{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))};
    std::uniform_int_distribution<int> grid(0, 1000), when(0, 63);
    double depth = 0.3, ratio = 0.6;
    for (int i = 0; i < n; ++i)
    {
        if (when(rng) == 0)
            depth = gridValue(grid(rng));
        if (when(rng) == 0)
            ratio = gridValue(grid(rng));
        s.depth[size_t(i)] = depth;
        s.ratio[size_t(i)] = ratio;
    }
    return s;
}

// Runs one signal through a CDSP frame by frame and through another CDSP with
// the block form, in blocks of varying length and at the given sample rate per
// block; stops at the first block whose output bits or gains differ.
const std::vector<int> kBlockSizes = {1, 256, 257, 3, 4096, 255, 64, 2, 1000, 511, 17, 512};

void expectSameAsDoProcess(const Channels& in, const Settings& settings, const std::vector<double>& rates, bool mono,
                           const std::string& what, const std::vector<int>& blockSizes = kBlockSizes)
{
    const int n = static_cast<int>(in.l.size());

    CDSP literal, fast;
    auto block = std::make_unique<CDSPBlock>();
    const auto frames = static_cast<size_t>(n);
    std::vector<double> refL(frames), refR(frames, 7.0), outL(frames), outR(frames, 7.0);

    int start = 0;
    for (int b = 0; start < n; ++b)
    {
        const int len = std::min(blockSizes[size_t(b) % blockSizes.size()], n - start);
        const double rate = rates[size_t(b) % rates.size()];
        for (int i = start; i < start + len; ++i)
            literal.DoProcess(in.l[size_t(i)], in.r[size_t(i)], &refL[size_t(i)], &refR[size_t(i)], rate,
                              settings.depth[size_t(i)], settings.ratio[size_t(i)], mono);
        block->processBlock(fast, in.l.data() + start, in.r.data() + start, outL.data() + start,
                            outR.data() + start, len, rate, settings.depth.data() + start,
                            settings.ratio.data() + start, mono);

        for (int i = start; i < start + len; ++i)
        {
            ASSERT_TRUE(sameBits(outL[size_t(i)], refL[size_t(i)]) && sameBits(outR[size_t(i)], refR[size_t(i)]))
                << what << ": frame " << i << " of block " << b << " in " << in.l[size_t(i)] << ", "
                << in.r[size_t(i)] << " depth " << settings.depth[size_t(i)] << " ratio "
                << settings.ratio[size_t(i)] << ": out " << outL[size_t(i)] << ", " << outR[size_t(i)]
                << " expected " << refL[size_t(i)] << ", " << refR[size_t(i)];
        }
        ASSERT_TRUE(sameGains(fast.gains(), literal.gains())) << what << ": gains after block " << b;
        start += len;
    }
}
} // namespace

TEST(CDSPBlock, MatchesDoProcessBitForBit)
{
    constexpr int n = 24000;
    std::mt19937 rng(2024);

    struct NamedSettings
    {
        std::string name;
        Settings settings;
    };
    const NamedSettings allSettings[] = {
        {"defaults", constantSettings(n, gridValue(300), gridValue(600))},
        {"depth 1 snap 1", constantSettings(n, 1.0, 1.0)},
        {"depth 0 snap 0", constantSettings(n, 0.0, 0.0)},
        {"depth 0.5 snap 0", constantSettings(n, 0.5, 0.0)},
        {"swept within blocks", sweptSettings(n)},
        {"jumping within blocks", jumpingSettings(n, rng)},
    };

    const std::vector<double> edgeDepths = {0.0, gridValue(300), 0.5, 1.0, gridValue(1), gridValue(999)};
    struct NamedSignal
    {
        std::string name;
        Channels channels;
    };
    const NamedSignal signals[] = {
        {"drums", drums(n, rng)},
        {"sines below the enhancer's knee at depth 0.3", sines(n, dbfs(-13.0), dbfs(-20.0))},
        {"sines in the enhancer's knee at depth 0.3", sines(n, dbfs(-10.5), dbfs(-11.5))},
        {"sines above both knees", sines(n, 1.4, 0.95)},
        {"noise at -3 dBFS RMS", noise(n, rng, dbfs(-3.0))},
        {"quiet noise", noise(n, rng, dbfs(-40.0))},
        {"silence", Channels{std::vector<double>(size_t(n)), std::vector<double>(size_t(n))}},
        {"bursts and silence", bursts(n, rng)},
        {"values around 1e-8", tiny(n, rng)},
        {"NaN and infinities", nonFinite(n, rng)},
        {"knee edges", edges(n, rng, edgeDepths)},
        {"level sweep", levelSweep(n, rng)},
    };

    // The last set changes the rate from block to block.
    const std::vector<std::vector<double>> rateSets = {{44100.0}, {48000.0}, {96000.0}, {44100.0, 96000.0, 48000.0}};

    // Every signal at every setting in both layouts; the defaults at every rate
    // set, the other settings at one rate set each, in turn.
    size_t turn = 0;
    for (const auto& signal : signals)
        for (const auto& settings : allSettings)
        {
            std::vector<size_t> sets = {turn++ % rateSets.size()};
            if (&settings == &allSettings[0])
                sets = {0, 1, 2, 3};
            for (const size_t r : sets)
                for (const bool mono : {false, true})
                {
                    const std::string what = signal.name + ", " + settings.name + ", rates set " + std::to_string(r) +
                                             (mono ? ", mono" : ", stereo");
                    expectSameAsDoProcess(signal.channels, settings.settings, rateSets[r], mono, what);
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
        }
}

// Rates far from the usual ones: at 0 Hz every coefficient is 0, and at 100 Hz
// the release (about 0.52) leaves a relaxing gain stuck at the smallest
// subnormal for ever. Odd settings (outside 0..1, NaN) follow the same expressions.
TEST(CDSPBlock, MatchesDoProcessAtOddRatesAndSettings)
{
    constexpr int n = 12000;
    std::mt19937 rng(77);
    const Channels signal = bursts(n, rng);
    const Channels hostile = nonFinite(n, rng);
    const double oddDepths[] = {-0.5, 1.5, 5.0, kNaN, -0.0};
    for (const double rate : {0.0, 100.0, 1.0, 192000.0})
        for (const bool mono : {false, true})
        {
            expectSameAsDoProcess(signal, constantSettings(n, 1.0, 1.0), {rate}, mono,
                                  "bursts at " + std::to_string(rate) + " Hz");
            expectSameAsDoProcess(hostile, constantSettings(n, 0.3, 0.6), {rate}, mono,
                                  "NaN and infinities at " + std::to_string(rate) + " Hz");
        }
    for (const double depth : oddDepths)
        expectSameAsDoProcess(signal, constantSettings(n, depth, 0.5), {48000.0}, false,
                              "depth " + std::to_string(depth));
    expectSameAsDoProcess(signal, constantSettings(n, 0.5, kNaN), {48000.0}, false, "snap NaN");
}

#if defined(__SSE2__)
// Hosts usually run audio with tiny results flushed to zero and tiny inputs read
// as zero (FTZ and DAZ). The block form matches DoProcess in that mode too, with
// gains decaying through the smallest normal numbers (quickly, at 100 Hz) and
// with subnormal inputs.
TEST(CDSPBlock, MatchesDoProcessWithDenormalsFlushed)
{
    struct FlushDenormals
    {
        FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); } // FTZ | DAZ
        ~FlushDenormals() { _mm_setcsr(saved); }
        FlushDenormals(const FlushDenormals&) = delete;
        FlushDenormals& operator=(const FlushDenormals&) = delete;
        unsigned saved;
    } flush;

    constexpr int n = 12000;
    std::mt19937 rng(53);
    const Channels signals[] = {bursts(n, rng), tiny(n, rng), drums(n, rng), nonFinite(n, rng)};
    for (const auto& signal : signals)
        for (const double rate : {100.0, 48000.0})
            for (const bool mono : {false, true})
            {
                expectSameAsDoProcess(signal, constantSettings(n, 1.0, 1.0), {rate}, mono,
                                      "flushed, " + std::to_string(rate) + " Hz");
                if (::testing::Test::HasFatalFailure())
                    return;
            }
    // Frame by frame, so that the gains are compared after every frame.
    expectSameAsDoProcess(signals[0], constantSettings(n, 1.0, 1.0), {100.0}, false, "flushed, one frame at a time",
                          {1});
}
#endif

// The gains do reach the smallest subnormal at 100 Hz, and the two enhancer
// gains do part after a NaN in one channel: the cases above test what they claim.
TEST(CDSPBlock, TheHardCasesOccur)
{
    CDSP dsp;
    double l = 0, r = 0;
    for (int i = 0; i < 200; ++i)
        dsp.DoProcess(0.9, 0.9, &l, &r, 100.0, 1.0, 1.0, false);
    for (int i = 0; i < 3000; ++i)
        dsp.DoProcess(0.0, 0.0, &l, &r, 100.0, 1.0, 1.0, false);
    EXPECT_EQ(dsp.gains().enhancerL, -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(dsp.gains().limiterL, -std::numeric_limits<double>::denorm_min());

    CDSP parted;
    for (int i = 0; i < 100; ++i)
        parted.DoProcess(0.5, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    parted.DoProcess(kNaN, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    parted.DoProcess(0.5, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    EXPECT_NE(parted.gains().enhancerL, parted.gains().enhancerR);
}

// The idle bounds below which the block form skips a level's logarithm: the
// largest value under each bound still takes the gain computer's first branch,
// by a margin far wider than log10's error, and the bounds are not needlessly low.
TEST(CDSPBlock, IdleBoundsLieSafelyBelowTheKneeEdges)
{
    std::vector<double> depths;
    for (int k = 0; k <= 1000; ++k)
    {
        depths.push_back(gridValue(k));
        depths.push_back(k * 0.001);
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(0.0, 1.0);
    for (int k = 0; k < 1000; ++k)
        depths.push_back(any(rng));

    for (const double depth : depths)
    {
        const double threshold = depth * -36.0;
        const double bound = CDSPBlock::quietBelow(threshold - 1.0);
        ASSERT_GT(bound, 0.0) << depth;
        const double below = std::nextafter(bound, 0.0);
        ASSERT_LT(CDSP::levelDb(below), threshold - 1.0 - 1e-6) << depth;
        ASSERT_GT(CDSP::levelDb(bound), threshold - 1.0 - 1e-4) << depth;
        for (const double ratio : {1.0, 2.8, 6.0})
            ASSERT_TRUE(sameBits(CDSP::gainComputer(CDSP::levelDb(-below), threshold, ratio), 0.0)) << depth;
    }

    const double limiterBound = CDSPBlock::quietBelow(-1.0);
    EXPECT_LT(CDSP::levelDb(std::nextafter(limiterBound, 0.0)), -1.0 - 1e-6);
    EXPECT_GT(CDSP::levelDb(limiterBound), -1.0 - 1e-4);
    EXPECT_TRUE(sameBits(CDSP::gainComputer(CDSP::levelDb(std::nextafter(limiterBound, 0.0)), 0.0, 1000.0), 0.0));

    // Where no bound is safe there is none: under the -160 dB floor, above 0 dB, NaN.
    EXPECT_EQ(CDSPBlock::quietBelow(-160.5), 0.0);
    EXPECT_EQ(CDSPBlock::quietBelow(0.5), 0.0);
    EXPECT_EQ(CDSPBlock::quietBelow(kNaN), 0.0);
    EXPECT_GT(CDSPBlock::quietBelow(-160.0), 0.0);
}

// exp returns exactly 1 for an argument below 2^-54 in magnitude; the block form
// relies on it for gains within about 2^-52 dB of 0 dB (LibmBatch leaves exp out
// for four such gains at once), whose argument db / 20 * ln 10 is below 2^-54.
// Checked here through dbToLinear, the very call DoProcess makes, up to 2^-51 dB
// and at random magnitudes down to the subnormals.
TEST(CDSPBlock, GainsWithin2ToTheMinus51DbAreExactlyUnity)
{
    const double limit = std::nextafter(0x1p-51, 0.0);
    std::vector<double> gains = {limit, 0x1p-52, 0x1p-60, 1e-300, std::numeric_limits<double>::min(),
                                 std::numeric_limits<double>::denorm_min(), 0.0};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> exponent(-1074.0, -51.0);
    for (int k = 0; k < 100000; ++k)
        gains.push_back(std::min(limit, std::exp2(exponent(rng))));
    for (const double g : gains)
    {
        ASSERT_EQ(CDSP::dbToLinear(g), 1.0) << g;
        ASSERT_EQ(CDSP::dbToLinear(-g), 1.0) << -g;
        ASSERT_LT(std::fabs(g / 20.0 * kLn10), 0x1p-54) << g;
    }
    // The skip stops well short of the first argument whose exp is not 1.
    EXPECT_NE(CDSP::dbToLinear(0x1p-48), 1.0);
    EXPECT_NE(CDSP::dbToLinear(-0x1p-49), 1.0);
}

//==============================================================================
// The four-lane exp and log10 against the C library, bit for bit. Where they are
// not in use (another library or processor) there is nothing to compare: the
// batch functions then call std::exp and std::log10 themselves.
namespace
{
// The library's own result, from a value the compiler cannot see (so that it
// cannot fold the call into a constant of its own).
double libraryExp(double x)
{
    volatile double v = x;
    return std::exp(v);
}

double libraryLog10(double x)
{
    volatile double v = x;
    return std::log10(v);
}
} // namespace

TEST(LibmBatch, FourLaneExpIsTheLibrarysExp)
{
    if (!LibmBatch::vectorised())
        GTEST_SKIP() << "the four-lane evaluation is not in use here";

    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> wide(-511.99, 511.99), gains(-40.0, 1.0), exponent(-80.0, -40.0);
    long compared = 0;
    for (int round = 0; round < 500000; ++round)
    {
        double x[4], out[4];
        for (double& v : x)
        {
            switch (rng() % 4)
            {
                case 0: v = wide(rng); break;
                case 1: v = gains(rng) / 20.0 * kLn10; break;
                case 2: v = (rng() % 2 == 0 ? 1.0 : -1.0) * std::exp2(exponent(rng)); break; // around 2^-54
                default: v = std::nextafter((rng() % 2 == 0 ? 1.0 : -1.0) * 0x1p-54, 0.0); break;
            }
        }
        ASSERT_TRUE(LibmBatch::exp4(x, out));
        for (int j = 0; j < 4; ++j, ++compared)
            ASSERT_TRUE(sameBits(out[j], libraryExp(x[j]))) << std::hexfloat << x[j];
    }
    RecordProperty("compared", static_cast<int>(compared));
}

TEST(LibmBatch, FourLaneLog10IsTheLibrarysLog10)
{
    if (!LibmBatch::vectorised())
        GTEST_SKIP() << "the four-lane evaluation is not in use here";

    std::mt19937_64 rng(37);
    std::uniform_real_distribution<double> exponent(-1020.0, 1020.0), nearOne(0.93, 1.07), unit(0.5, 2.0);
    for (int round = 0; round < 500000; ++round)
    {
        double x[4], out[4];
        for (double& v : x)
        {
            switch (rng() % 5)
            {
                case 0: v = std::exp2(exponent(rng)); break;
                case 1: v = nearOne(rng); break; // the library's separate path near 1
                case 2: v = nearOne(rng) * std::exp2(static_cast<double>(static_cast<int>(rng() % 80) - 40)); break;
                case 3: v = unit(rng) * 1e-8; break;
                default: // powers of 2, 1 among them
                    v = std::exp2(static_cast<double>(static_cast<int>(rng() % 200) - 100));
                    break;
            }
        }
        ASSERT_TRUE(LibmBatch::log10x4(x, out));
        for (int j = 0; j < 4; ++j)
            ASSERT_TRUE(sameBits(out[j], libraryLog10(x[j]))) << std::hexfloat << x[j];
    }
}

// The batch functions take every value, whichever way each goes.
TEST(LibmBatch, BatchesGiveTheLibrarysResultForEveryKindOfValue)
{
    const double special[] = {0.0, -0.0, 1.0, -1.0, kNaN, -kNaN, kInf, -kInf, std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), 1e-300,
                              0x1p-54, -0x1p-54, 512.0, -745.2, 709.9, 0.5, 2.0, 1e-8};
    std::vector<double> v;
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> any(-50.0, 50.0);
    for (int i = 0; i < 1000; ++i)
        v.push_back(i % 3 == 0 ? special[rng() % std::size(special)] : any(rng));

    std::vector<double> out(v.size());
    LibmBatch::expOfScaled(v.data(), 20.0, kLn10, out.data(), static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_TRUE(sameBits(out[i], CDSP::dbToLinear(v[i]))) << v[i];

    for (double& x : v)
        x = std::fabs(x);
    LibmBatch::log10(v.data(), out.data(), static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_TRUE(sameBits(out[i], libraryLog10(v[i])) || (std::isnan(out[i]) && std::isnan(v[i]))) << v[i];
}
