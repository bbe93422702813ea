// The signal processor against values worked out by hand from its formulas.
#include "CDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
