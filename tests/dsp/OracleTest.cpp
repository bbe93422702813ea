// The signal path with its own exp and log10 against the literal formula with
// the C library's (std::exp, std::log10), kept here as an oracle: on the test
// material, the plug-in's float outputs may differ from the oracle's only where
// a last-place difference of the maths tips a float's rounding, by one unit in
// the last place of the float. Every sample that differs is counted and the
// largest difference reported.
#include "CDSP.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using namespace signals;

namespace
{
// The signal path as written in the product's definition, with the C library's maths.
struct LibraryOracle
{
    // Smoothed gains in dB for each channel's two stages, starting at 0 dB; they carry from one
    // frame to the next, so a fresh oracle is paired with a fresh CDSP for each material.
    double enhancerL = 0.0, limiterL = 0.0, enhancerR = 0.0, limiterR = 0.0;

    // Magnitudes below 1e-8 take a -160 dB floor instead of reaching log10(0); 0.1 gives -20 dB,
    // and NaN passes through as a NaN level.
    static double level(double x) { return std::fabs(x) < 1e-8 || x == 0.0 ? -160.0 : 20.0 * std::log10(std::fabs(x)); }
    // Gain change of a soft-knee compressor with a 2 dB knee: none below t - 1, slope 1/r above t
    // + 1. With t = -36, r = 6 and a level of -20, y = 16/6 - 36 = -33.33, so the result is -13.33
    // dB.
    static double gain(double level, double t, double r)
    {
        // At level = t + 1 the knee gives (1/r - 1) + t + 1 = t + 1/r, the same as the upper
        // branch.
        double y;
        if (level <= t - 1.0)
            y = level;
        else if (level > t + 1.0)
            y = (level - t) / r + t;
        else
            y = (1.0 / r - 1.0) * (level - t + 1.0) * (level - t + 1.0) * 0.25 + level;
        return y - level;
    }
    // The smaller gain, which is the deeper reduction; a NaN on one side yields the other, and two
    // NaNs yield NaN.
    static double linkedMin(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : b < a ? b : a; }
    static void smooth(double& s, double g, double attack, double release)
    {
        // Attack when the target falls below the state (more reduction), release otherwise.
        const double c = g < s ? attack : release;
        s = c * (s - g) + g;
    }
    // 2.302585092994046 is ln 10, so -20 dB gives exp(-2.3026) = 0.1.
    static double linear(double db) { return std::exp(db / 20.0 * 2.302585092994046); }
    static void recover(double& g)
    {
        // A non-finite state returns to 0 dB, so one bad sample does not poison every later one.
        if (!std::isfinite(g))
            g = 0.0;
    }

    void process(double inL, double inR, double* outL, double* outR, double fs, double depth, double ratio)
    {
        // ln 0.01: exp(ln0.01 / N) leaves 1% after N samples, with N = 38.4 for the 0.8 ms attack
        // at 48 kHz and 3360 for the 70 ms release.
        const double ln001 = -4.605170185988091;
        const double attack = std::exp(ln001 / (0.8 * fs * 0.001));
        const double release = std::exp(ln001 / (70.0 * fs * 0.001));
        const double limiterAttack = std::exp(ln001 / (fs * 0.01 * 0.001));
        // Threshold from 0 down to -36 dB with depth; ratio from 1 to 6 as ratio goes from 0 to 1.
        const double t = depth * -36.0, r = 5.0 * ratio * ratio + 1.0;

        const double gL = gain(level(inL), t, r), gR = gain(level(inR), t, r);
        const double m = linkedMin(gL, gR);
        // The zero weight still carries a NaN or infinite gL into the sum, because 0 times either
        // is NaN.
        smooth(enhancerL, 0.0 * gL + m, attack, release);
        smooth(enhancerR, 0.0 * gR + m, attack, release);
        // in·(2 - g): at 0 dB the input passes unchanged, and at g = 0.5 it becomes 1.5·in.
        const double xL = (inL + inL) - linear(enhancerL) * inL;
        const double xR = (inR + inR) - linear(enhancerR) * inR;

        // Threshold 0 dB with ratio 1000 acts almost as a hard ceiling.
        const double hL = gain(level(xL), 0.0, 1000.0), hR = gain(level(xR), 0.0, 1000.0);
        const double m2 = linkedMin(hL, hR);
        // 30% of the channel's own gain and 70% of the linked one.
        smooth(limiterL, hL * (1.0 - 0.7) + m2 * 0.7, limiterAttack, release);
        smooth(limiterR, hR * (1.0 - 0.7) + m2 * 0.7, limiterAttack, release);
        *outL = xL * linear(limiterL);
        *outR = xR * linear(limiterR);
        recover(enhancerL), recover(limiterL), recover(enhancerR), recover(limiterR);
    }
};
} // namespace

TEST(Oracle, FloatOutputsDifferFromTheLibraryFormulaByAtMostOneUlp)
{
    constexpr int n = 96000;
    std::mt19937 rng(12);
    struct Material
    {
        std::string name;
        Channels signal;
        double depth, ratio;
    };
    const Material materials[] = {
        {"drum loop, defaults", drumLoop(n), gridValue(300), gridValue(600)},
        {"drum loop, depth 1 snap 1", drumLoop(n), 1.0, 1.0},
        {"noise at -3 dBFS, depth 1 snap 1", noise(n, rng, dbfs(-3.0)), 1.0, 1.0},
        {"noise at -20 dBFS, defaults", noise(n, rng, dbfs(-20.0)), gridValue(300), gridValue(600)},
        {"sines above both knees", sines(n, 1.4, 0.95), gridValue(500), gridValue(800)},
        {"bursts and silence", bursts(n, rng), gridValue(700), gridValue(400)},
        {"level sweep", levelSweep(n, rng), gridValue(300), gridValue(600)},
    };

    long total = 0, differing = 0;
    for (const auto& m : materials)
    {
        const std::vector<float> inL = toFloat(m.signal.l), inR = toFloat(m.signal.r);
        std::vector<float> outL(inL.size()), outR(inR.size());
        CDSP dsp;
        dsp.processBlock(inL.data(), inR.data(), outL.data(), outR.data(), n, 48000.0, m.depth, m.ratio, false);

        LibraryOracle oracle;
        long here = 0;
        std::int64_t largest = 0;
        for (int i = 0; i < n; ++i)
        {
            // Inputs below 1e-8 in magnitude enter the oracle as exact zero.
            const auto flush = [](float x) { return std::fabs(x) < 1e-8f ? 0.0 : static_cast<double>(x); };
            double l = 0.0, r = 0.0;
            oracle.process(flush(inL[size_t(i)]), flush(inR[size_t(i)]), &l, &r, 48000.0, m.depth, m.ratio);
            for (const auto& [got, want] :
                 {std::pair{outL[size_t(i)], static_cast<float>(l)}, std::pair{outR[size_t(i)], static_cast<float>(r)}})
            {
                if (sameBits(got, want))
                    continue;
                // Checked only after a bit difference, and expected to be one float ulp at most.
                const std::int64_t apart = floatUlpsApart(got, want);
                ++here;
                largest = std::max(largest, apart);
                EXPECT_LE(apart, 1) << m.name << ", frame " << i << ": " << got << " against " << want;
            }
        }
        std::printf("[ oracle   ] %-36s %ld of %d samples differ, by at most %lld float ulp\n", m.name.c_str(), here,
                    2 * n, static_cast<long long>(largest));
        total += 2 * n;
        differing += here;
    }
    ::testing::Test::RecordProperty("differing samples (ppm)", std::to_string(1e6 * double(differing) / double(total)));
}
