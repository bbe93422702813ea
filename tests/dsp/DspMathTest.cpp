// The signal path's own exp and log10 against MPFR (correctly rounded, at 160
// bits): within one unit in the last place everywhere, nearly always the
// correctly rounded result; the same bits in every lane width as alone; the
// special values exactly. Each accuracy test also reports how often the
// result differs from this machine's C library (std::exp, std::log10).
#include "DspMath.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using signals::kInf;
using signals::kNaN;
using signals::sameBits;

namespace
{
struct Exact
{
    Exact() { mpfr_inits2(160, x, y, d, static_cast<mpfr_ptr>(nullptr)); }
    ~Exact() { mpfr_clears(x, y, d, static_cast<mpfr_ptr>(nullptr)); }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;

    // |got - f(a)| in units in the last place of f(a) rounded to double.
    double ulpError(double got, double a, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t))
    {
        mpfr_set_d(x, a, MPFR_RNDN);
        f(y, x, MPFR_RNDN);
        const double nearest = mpfr_get_d(y, MPFR_RNDN);
        if (sameBits(nearest, got))
            return 0.0; // at most half an ulp: the correctly rounded result
        if (std::isinf(nearest) || std::isnan(got))
            return INFINITY;
        int e = 0;
        std::frexp(nearest, &e);
        const double ulp = std::max(std::ldexp(1.0, e - 53), 0x1p-1074);
        mpfr_sub_d(d, y, got, MPFR_RNDN);
        mpfr_div_d(d, d, ulp, MPFR_RNDN); // before rounding to double: a subnormal distance would round to whole units
        return std::fabs(mpfr_get_d(d, MPFR_RNDN));
    }
    mpfr_t x, y, d;
};

struct Tally
{
    long count = 0, misrounded = 0, differFromLibrary = 0;
    double worst = 0.0, worstArgument = 0.0;
};

// The share of each sampling that is run: TOLVARINE_ACCURACY_SAMPLE (default 1, all of
// it). Under an emulator or the sanitizers a share keeps the run short (scripts/test.sh).
long sampled(long n)
{
    const char* share = std::getenv("TOLVARINE_ACCURACY_SAMPLE");
    const double s = share != nullptr ? std::atof(share) : 1.0;
    return s > 0.0 && s < 1.0 ? std::max(1000L, static_cast<long>(double(n) * s)) : n;
}

// Runs n arguments (or the share sampled) from `next` through ours, MPFR and the C library.
Tally measure(const std::function<double()>& next, long n, double (*ours)(double), double (*library)(double),
              int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t))
{
    Exact e;
    Tally t;
    n = sampled(n);
    for (long i = 0; i < n; ++i)
    {
        const double a = next();
        const double got = ours(a);
        const double error = e.ulpError(got, a, exact);
        ++t.count;
        t.misrounded += error > 0.0;
        t.differFromLibrary += !sameBits(got, library(a));
        if (error > t.worst)
            t.worst = error, t.worstArgument = a;
    }
    return t;
}

void report(const char* what, const Tally& t)
{
    std::printf("[ accuracy ] %-44s %10ld arguments: not correctly rounded %.5f %%, worst %.4f ulp (at %a); "
                "differs from the C library %.4f %%\n",
                what, t.count, 100.0 * double(t.misrounded) / double(t.count), t.worst, t.worstArgument,
                100.0 * double(t.differFromLibrary) / double(t.count));
    ::testing::Test::RecordProperty(std::string(what) + " differs from the C library (ppm)",
                                    std::to_string(1e6 * double(t.differFromLibrary) / double(t.count)));
}

double ourExp(double x) { return dspmath::exp(x); }
double ourLog10(double x) { return dspmath::log10(x); }
double libraryExp(double x) { return std::exp(x); }
double libraryLog10(double x) { return std::log10(x); }

std::function<double()> uniform(std::mt19937_64& rng, double lo, double hi)
{
    return [&rng, lo, hi] { return std::uniform_real_distribution<double>(lo, hi)(rng); };
}

// Magnitudes spread evenly over the binades from 2^lo to 2^hi.
std::function<double()> logUniform(std::mt19937_64& rng, double lo, double hi, bool bothSigns)
{
    return [&rng, lo, hi, bothSigns] {
        const double v = std::exp2(std::uniform_real_distribution<double>(lo, hi)(rng));
        return bothSigns && (rng() & 1) ? -v : v;
    };
}
} // namespace

// Ten million arguments for each function, in the ranges the signal path uses
// and beyond.
//
// exp meets gains in dB times ln10/20 (0 down to about -710 for the largest
// inputs), the coefficients' arguments, and everything else a host could send.
TEST(DspMath, ExpIsWithinOneUlpAndNearlyAlwaysCorrectlyRounded)
{
    std::mt19937_64 rng(1);
    struct Range
    {
        const char* name;
        std::function<double()> next;
        long n;
        double allowed;
    };
    const Range ranges[] = {
        {"exp, gains: [-20, 0]", uniform(rng, -20.0, 0.0), 4'000'000, 0.51},
        {"exp, small: 2^-60 to 2^-1, both signs", logUniform(rng, -60.0, -1.0, true), 3'000'000, 0.51},
        {"exp, [-708, 709.78]", uniform(rng, -708.0, 709.78), 2'000'000, 0.51},
        // (rounded twice: once at the scale where the result is normal, then to the subnormal grid)
        {"exp, subnormal results: [-745.2, -708]", uniform(rng, -745.2, -708.0), 1'000'000, 0.76},
    };
    for (const auto& r : ranges)
    {
        const Tally t = measure(r.next, r.n, ourExp, libraryExp, mpfr_exp);
        report(r.name, t);
        EXPECT_LE(t.worst, r.allowed) << r.name << " at " << std::hexfloat << t.worstArgument;
    }
}

// log10 meets levels from 1e-8 up (the 1e-8 floor is below), most of them
// between -60 and +6 dB, and the limiter's between -1 and +6 dB.
TEST(DspMath, Log10IsWithinOneUlpAndNearlyAlwaysCorrectlyRounded)
{
    std::mt19937_64 rng(2);
    struct Range
    {
        const char* name;
        std::function<double()> next;
        long n;
    };
    const Range ranges[] = {
        {"log10, levels: 1e-8 to 16", logUniform(rng, -26.6, 4.0, false), 5'000'000},
        {"log10, the limiter's: [0.5, 4]", uniform(rng, 0.5, 4.0), 2'500'000},
        {"log10, near 1: [1 - 2^-8, 1 + 2^-8]", uniform(rng, 1.0 - 0x1p-8, 1.0 + 0x1p-8), 1'500'000},
        {"log10, all normal and subnormal numbers", logUniform(rng, -1074.0, 1024.0, false), 1'000'000},
    };
    for (const auto& r : ranges)
    {
        const Tally t = measure(r.next, r.n, ourLog10, libraryLog10, mpfr_log10);
        report(r.name, t);
        // (0.5118 near 1, where terms cancel: docs/dsp.md)
        EXPECT_LE(t.worst, 0.5118) << r.name << " at " << std::hexfloat << t.worstArgument;
    }
}

// The hardest arguments that tools/mathtables/CheckAccuracy.cpp found (docs/dsp.md
// gives the samplings): each within the figure the docs state, and not better than a
// little below it (a change of the maths that moves them is worth a look).
TEST(DspMath, HardestKnownArgumentsMeetTheStatedFigures)
{
    struct Case
    {
        const char* what;
        double x;
        int (*exact)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
        double atLeast, atMost;
    };
    const Case cases[] = {
        {"exp, normal results", 0x1.37e4684009f65p+8, mpfr_exp, 0.5079, 0.5081},
        {"exp, subnormal results", -0x1.6247c991fd49fp+9, mpfr_exp, 0.7507, 0.7509},
        {"log10, next to 1 (table interval 159)", 0x1.ff7ef4446a9e4p-1, mpfr_log10, 0.5117, 0.5119},
    };
    Exact e;
    for (const auto& c : cases)
    {
        const double got = c.exact == mpfr_exp ? dspmath::exp(c.x) : dspmath::log10(c.x);
        const double error = e.ulpError(got, c.x, c.exact);
        EXPECT_GE(error, c.atLeast) << c.what << " at " << std::hexfloat << c.x;
        EXPECT_LE(error, c.atMost) << c.what << " at " << std::hexfloat << c.x;
    }
}

TEST(DspMath, SpecialValuesAreExact)
{
    const double min = DBL_MIN, max = DBL_MAX, tiny = 0x1p-1074;
    struct Case
    {
        double x, expected;
    };
    const Case exps[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {tiny, 1.0},
        {-tiny, 1.0},
        {0x1p-60, 1.0},
        {kInf, kInf},
        {-kInf, 0.0},
        {max, kInf},
        {-max, 0.0},
        {-745.1332191019412, 0.0},
        {-1000.0, 0.0},
        {709.782712893383973096, 0x1.fffffffffff2ap+1023},
        {709.7827128933841, kInf},  // the largest finite result
        {-745.1332191019411, tiny}, // the smallest subnormal
    };
    for (const auto& c : exps)
        EXPECT_TRUE(sameBits(dspmath::exp(c.x), c.expected))
            << "exp(" << std::hexfloat << c.x << ") = " << dspmath::exp(c.x);
    EXPECT_TRUE(std::isnan(dspmath::exp(kNaN)));

    const Case logs[] = {
        {1.0, 0.0},
        {10.0, 1.0},
        {1e-8, -8.0},
        {100.0, 2.0},
        {1e22, 22.0},
        {kInf, kInf},
        {0.0, -kInf},
        {-0.0, -kInf},
        {tiny, -0x1.434e6420f4374p+8},
        {min, -0x1.33a7146f72a42p+8},
        {max, 0x1.34413509f79ffp+8},
    };
    for (const auto& c : logs)
        EXPECT_TRUE(sameBits(dspmath::log10(c.x), c.expected))
            << "log10(" << std::hexfloat << c.x << ") = " << dspmath::log10(c.x);
    for (const double bad : {kNaN, -1.0, -kInf, -tiny, -max})
        EXPECT_TRUE(std::isnan(dspmath::log10(bad))) << bad;
}

// One value alone or in any lane of any width: the same bits, also when the
// lanes of one vector take different paths (special values beside ordinary
// ones, tiny beside large arguments).
TEST(DspMath, LanesGiveTheScalarBits)
{
    std::mt19937_64 rng(3);
    std::vector<double> pool = {0.0,     -0.0,     kNaN,     kInf,    -kInf,  0x1p-1074, -0x1p-1074,
                                DBL_MIN, DBL_MAX,  -DBL_MAX, 709.78,  -745.0, -708.0,    708.0,
                                0x1p-54, -0x1p-55, 0x1p-9,   -0x1p-9, 1e-8,   1.0};
    std::uniform_real_distribution<double> wide(-800.0, 800.0);
    for (int i = 0; i < 200000; ++i)
    {
        pool.push_back(wide(rng));
        pool.push_back(std::ldexp(wide(rng), -static_cast<int>(rng() % 80)));
        pool.push_back(std::exp2(std::uniform_real_distribution<double>(-1074.0, 1024.0)(rng)));
    }
    std::shuffle(pool.begin(), pool.end(), rng);

    const auto check = [&]<class D>(D, const char* width) {
        constexpr int W = lanes::widthOf<D>;
        for (size_t i = 0; i + W <= pool.size(); i += W)
        {
            D x;
            for (int l = 0; l < W; ++l)
                x[l] = pool[i + size_t(l)];
            const D e = dspmath::exp(x), g = dspmath::log10(x);
            for (int l = 0; l < W; ++l)
            {
                ASSERT_TRUE(sameBits(e[l], dspmath::exp(x[l]))) << width << " exp " << std::hexfloat << x[l];
                ASSERT_TRUE(sameBits(g[l], dspmath::log10(x[l]))) << width << " log10 " << std::hexfloat << x[l];
            }
        }
    };
    check(lanes::D2{}, "2 lanes");
    check(lanes::D4{}, "4 lanes");
    check(lanes::D8{}, "8 lanes");
}

// Near zero exp drops work whose result is known: the shortcuts must give the
// main path's bits on either side of their edges (2^-54, 2^-26, 2^-9).
TEST(DspMath, NearZeroShortcutsGiveTheMainPathsBits)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> octave(-60.0, -9.0);
    for (int i = 0; i < 2000000; ++i)
    {
        const double x = (rng() & 1 ? 1.0 : -1.0) * std::exp2(octave(rng));
        const double main = dspmath::detail::expMain(x);
        ASSERT_TRUE(sameBits(dspmath::detail::expNearZero(x), main)) << std::hexfloat << x;
        if (std::fabs(x) < 0x1p-26)
        {
            ASSERT_TRUE(sameBits(dspmath::detail::expTiny(x), main)) << std::hexfloat << x;
        }
        if (std::fabs(x) < 0x1p-54)
        {
            ASSERT_EQ(main, 1.0) << std::hexfloat << x;
        }
    }
}
