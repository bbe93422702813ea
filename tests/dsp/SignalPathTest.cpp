// The signal path's building blocks against values worked out by hand, their
// lane forms against the scalar ones bit for bit, and CDSP::DoProcess against
// the behaviour the product promises.
#include "CDSP.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace signalpath;
using signals::kInf;
using signals::kNaN;
using signals::sameBits;

namespace
{
double gain(double level, double threshold, double ratio)
{
    return gainComputer(level, threshold, ratio, 1.0 / ratio - 1.0);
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

TEST(SignalPathBlocks, LevelFloorJoinsTheCurve)
{
    EXPECT_EQ(levelDb(0.0), -160.0);
    EXPECT_EQ(levelDb(-0.0), -160.0);
    EXPECT_EQ(levelDb(0.99e-8), -160.0);
    EXPECT_EQ(levelDb(-0.99e-8), -160.0);
    EXPECT_EQ(levelDb(1e-8), 20.0 * dspmath::log10(1e-8)); // exactly 1e-8 takes the logarithm...
    EXPECT_EQ(levelDb(1e-8), -160.0);                      // ...which lands on the floor
    EXPECT_EQ(levelDb(-0.5), 20.0 * dspmath::log10(0.5));
    EXPECT_EQ(levelDb(1.0), 0.0);
    EXPECT_TRUE(std::isnan(levelDb(kNaN)));
    EXPECT_EQ(levelDb(-kInf), kInf);
}

TEST(SignalPathBlocks, GainComputerBranchesAndKneeEdges)
{
    struct Case
    {
        double level, threshold, ratio, gain;
    };
    const Case cases[] = {
        {-40.0, -36.0, 6.0, 0.0},                                                    // below the knee
        {-37.0, -36.0, 6.0, 0.0},                                                    // exactly T - 1: first branch
        {-12.0, -36.0, 6.0, -20.0},                                                  // 24 / 6 - 36 = -32 => -20
        {-35.0, -36.0, 6.0, ((1.0 / 6.0 - 1.0) * 2.0 * 2.0 * 0.25 + -35.0) - -35.0}, // T + 1: the knee
        {-36.0, -36.0, 6.0, ((1.0 / 6.0 - 1.0) * 1.0 * 1.0 * 0.25 + -36.0) - -36.0}, // centre of the knee
        {5.0, 0.0, 1.0, 0.0},                                                        // ratio 1:1 never acts
        {-1.0, 0.0, 1000.0, 0.0},                                                    // limiter, lower knee edge
        {11.0, 0.0, 1000.0, 11.0 / 1000.0 - 11.0},                                   // limiter above the knee
        {0.0, 0.0, 1000.0, -0.999 * 0.25},                                           // limiter at 0 dBFS
        {0.5, 0.0, 1000.0, (-0.999 * 1.5 * 1.5 * 0.25 + 0.5) - 0.5},                 // limiter inside the knee
    };
    for (const auto& c : cases)
        EXPECT_EQ(gain(c.level, c.threshold, c.ratio), c.gain)
            << "level " << c.level << " threshold " << c.threshold << " ratio " << c.ratio;

    // Continuous at both knee edges.
    EXPECT_NEAR(gain(std::nextafter(-37.0, 0.0), -36.0, 6.0), 0.0, 1e-12);
    EXPECT_NEAR(gain(std::nextafter(-35.0, 0.0), -36.0, 6.0), gain(-35.0, -36.0, 6.0), 1e-12);
}

TEST(SignalPathBlocks, LinkedMinimumPrefersTheNumber)
{
    EXPECT_EQ(linkedMin(-3.0, -5.0), -5.0);
    EXPECT_EQ(linkedMin(-5.0, -3.0), -5.0);
    EXPECT_EQ(linkedMin(kNaN, -3.0), -3.0);
    EXPECT_EQ(linkedMin(-3.0, kNaN), -3.0);
    EXPECT_TRUE(std::isnan(linkedMin(kNaN, kNaN)));
}

TEST(SignalPathBlocks, SmootherAttacksTowardsMoreReductionAndReleasesOtherwise)
{
    EXPECT_EQ(smooth(-1.0, -5.0, 0.5, 0.9), 0.5 * (-1.0 - -5.0) + -5.0); // attack
    EXPECT_EQ(smooth(-5.0, -1.0, 0.5, 0.9), 0.9 * (-5.0 - -1.0) + -1.0); // release
    EXPECT_EQ(smooth(-2.0, -2.0, 0.5, 0.9), -2.0);                       // equal: release
    EXPECT_TRUE(std::isnan(smooth(kNaN, -2.0, 0.5, 0.9)));
    // The coefficient as the comparison target < state picks it, with the
    // coefficients told apart by the result (0 and 1: the state or the target).
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case
    {
        double state, target;
        bool attack;
    };
    const Case cases[] = {{-1.0, -2.0, true},   {-2.0, -1.0, false},
                          {0.0, -tiny, true},   {-tiny, 0.0, false},
                          {-1.0, -kInf, true},  {kInf, -1.0, true},
                          {-kInf, -1.0, false}, {-1.0, kInf, false},
                          {0.0, 0.0, false},    {std::nextafter(-3.0, 0.0), -3.0, true}};
    for (const auto& c : cases)
    {
        const double expected = (c.attack ? 1.0 : 0.0) * (c.state - c.target) + c.target;
        EXPECT_TRUE(sameBits(smooth(c.state, c.target, 1.0, 0.0), expected) ||
                    (std::isnan(expected) && std::isnan(smooth(c.state, c.target, 1.0, 0.0))))
            << "state " << c.state << " target " << c.target;
    }
    EXPECT_EQ(recover(kNaN), 0.0);
    EXPECT_EQ(recover(-kInf), 0.0);
    EXPECT_EQ(recover(-3.5), -3.5);
}

TEST(SignalPathBlocks, CoefficientsReachOnePercentAfterTheirTime)
{
    const auto c = Coefficients::forRate(48000.0);
    EXPECT_NEAR(c.enhancerAttack, 0.886986, 1e-6);
    EXPECT_NEAR(c.release, 0.998630, 1e-6);
    EXPECT_NEAR(c.limiterAttack, 0.0000681, 1e-7);
    // After t ms the remaining distance is 1 %.
    EXPECT_NEAR(std::pow(c.enhancerAttack, 0.8 * 48.0), 0.01, 1e-12);
    EXPECT_NEAR(std::pow(c.release, 70.0 * 48.0), 0.01, 1e-12);

    const auto zero = Coefficients::forRate(0.0);
    EXPECT_EQ(zero.enhancerAttack, 0.0);
    EXPECT_EQ(zero.release, 0.0);
    EXPECT_EQ(zero.limiterAttack, 0.0);
}

TEST(SignalPathBlocks, EnhancerSettingsFromDepthAndSnap)
{
    const auto s = EnhancerSettings::from(1.0, 1.0);
    EXPECT_EQ(s.threshold, -36.0);
    EXPECT_EQ(s.ratio, 6.0);
    EXPECT_EQ(s.kneeFactor, 1.0 / 6.0 - 1.0);
    const auto d = EnhancerSettings::from(static_cast<float>(0.3), static_cast<float>(0.6));
    EXPECT_EQ(d.threshold, static_cast<double>(0.3f) * -36.0);
    EXPECT_EQ(d.ratio, 5.0 * static_cast<double>(0.6f) * static_cast<double>(0.6f) + 1.0);
}

// Every building block gives the same bits in every lane of every width as for
// one value, on the values the signal path meets and on the awkward ones.
TEST(SignalPathBlocks, LaneFormsGiveTheScalarBits)
{
    std::mt19937_64 rng(42);
    std::vector<double> values = {
        0.0,   -0.0,   kNaN, -kNaN, kInf,      -kInf,    1e-8,   -1e-8,  std::nextafter(1e-8, 0.0), 1e-300, 5e-324,
        1e300, -1e300, 1.0,  -1.0,  0x1p-1000, 0x1p1000, 6000.0, -6200.0};
    std::uniform_real_distribution<double> db(-200.0, 15.0), wide(-1e4, 1e4), unit(-2.0, 2.0);
    for (int i = 0; i < 40000; ++i)
    {
        values.push_back(db(rng));
        values.push_back(wide(rng));
        values.push_back(unit(rng));
        values.push_back(std::ldexp(unit(rng), -static_cast<int>(rng() % 1100)));
    }
    std::shuffle(values.begin(), values.end(), rng);
    const auto at = [&](size_t i) { return values[i % values.size()]; };

    const auto check = [&]<class D>(D, const char* width) {
        constexpr int W = lanes::widthOf<D>;
        for (size_t i = 0; i + 3 * W < values.size(); i += W)
        {
            D a, b, c;
            for (int l = 0; l < W; ++l)
                a[l] = at(i + size_t(l)), b[l] = at(i + size_t(l) + 7), c[l] = at(i + size_t(l) + 13);
            const D level = levelDb(a), lin = dbToLinear(b), g = gainComputer(b, c, a, a * 0.5);
            const D m = linkedMin(a, b), s = smooth(a, b, lanes::splat<D>(0.3), lanes::splat<D>(0.99));
            const D r = recover(a);
            for (int l = 0; l < W; ++l)
            {
                const double x = a[l], y = b[l], z = c[l];
                ASSERT_TRUE(sameBits(level[l], levelDb(x))) << width << " levelDb " << x;
                ASSERT_TRUE(sameBits(lin[l], dbToLinear(y))) << width << " dbToLinear " << y;
                ASSERT_TRUE(sameBits(g[l], gainComputer(y, z, x, x * 0.5))) << width << " gainComputer " << y;
                ASSERT_TRUE(sameBits(m[l], linkedMin(x, y))) << width << " linkedMin " << x << " " << y;
                ASSERT_TRUE(sameBits(s[l], smooth(x, y, 0.3, 0.99))) << width << " smooth " << x << " " << y;
                ASSERT_TRUE(sameBits(r[l], recover(x))) << width << " recover " << x;
            }
        }
    };
    check(lanes::D2{}, "2 lanes");
    check(lanes::D4{}, "4 lanes");
    check(lanes::D8{}, "8 lanes");
}

// The lanes form db / 20 with multiplications; it must be the quotient itself
// wherever exp can tell the difference, over a wide sweep of gains.
TEST(SignalPathBlocks, LaneDecibelsToLinearDividesExactly)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> gains(-6200.0, 1.0);
    for (int i = 0; i < 2'000'000; ++i)
    {
        lanes::D4 db;
        for (int l = 0; l < 4; ++l)
            db[l] = i % 3 == 0 ? std::ldexp(gains(rng), -static_cast<int>(rng() % 60)) : gains(rng);
        const lanes::D4 lin = dbToLinear(db);
        for (int l = 0; l < 4; ++l)
            ASSERT_TRUE(sameBits(lin[l], dspmath::exp(db[l] / 20.0 * kLn10))) << std::hexfloat << db[l];
    }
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

    const double rel = Coefficients::forRate(48000.0).release;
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
    const double x = signals::dbfs(-12.0);
    const Frame inputs[] = {{x, x}, {x, -signals::dbfs(-40.0)}};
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

    const double hL = gain(20.0 * dspmath::log10(loud), 0.0, 1000.0);
    ASSERT_LT(hL, -11.0);
    EXPECT_EQ(dsp.gains().limiterL, hL * 0.30000000000000004 + hL * 0.7);
    EXPECT_EQ(dsp.gains().limiterR, 0.0 * 0.30000000000000004 + hL * 0.7);
    EXPECT_EQ(outL, loud * dbToLinear(dsp.gains().limiterL));
    EXPECT_EQ(outR, quiet * dbToLinear(hL * 0.7));
    EXPECT_EQ(dbToLinear(0.0), 1.0);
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

    const double g = gain(20.0 * dspmath::log10(x), -36.0, 6.0);
    EXPECT_EQ(dsp.gains().enhancerL, g);
    EXPECT_EQ(dsp.gains().enhancerR, g); // still smoothed in mono
    const double xL = (x + x) - dbToLinear(g) * x;
    const double xR = x + x;
    const double hL = gain(20.0 * dspmath::log10(xL), 0.0, 1000.0);
    const double hR = gain(20.0 * dspmath::log10(xR), 0.0, 1000.0);
    ASSERT_LT(hR, hL);
    EXPECT_EQ(dsp.gains().limiterL, hL * 0.30000000000000004 + hR * 0.7);
    EXPECT_EQ(outL, xL * dbToLinear(dsp.gains().limiterL));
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
