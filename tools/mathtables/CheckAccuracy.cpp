// The signal path's exp and log10 (src/dsp/DspMath.h) against MPFR at 192 bits, on
// samplings of their own (not the tests'): uniform and log-uniform draws over the
// ranges, every table interval at several scales, and dense sweeps where the error
// peaks (the worst arguments the wide draws find, log10's intervals where terms
// cancel). Prints, for each sampling, the share not correctly rounded and the worst
// error in units in the last place with its argument; docs/dsp.md quotes the figures.
//
//   check_math_accuracy [SCALE [exp|log10]]   (SCALE, default 1, multiplies every sample
//                                             count; the second argument picks one function)
#include "DspMath.h"

#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace
{
using Exact = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

struct Tally
{
    long count = 0, misrounded = 0;
    double worst = 0.0, worstArgument = 0.0;
};

struct Mpfr
{
    Mpfr() { mpfr_inits2(192, x, y, d, static_cast<mpfr_ptr>(nullptr)); }
    ~Mpfr() { mpfr_clears(x, y, d, static_cast<mpfr_ptr>(nullptr)); }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;

    // |got - f(a)| in units in the last place of f(a) rounded to double (subnormal
    // results: units of 2^-1074); 0 when got is the correctly rounded result.
    double ulpError(double got, double a, Exact f)
    {
        mpfr_set_d(x, a, MPFR_RNDN);
        f(y, x, MPFR_RNDN);
        const double nearest = mpfr_get_d(y, MPFR_RNDN);
        if (std::bit_cast<std::uint64_t>(nearest) == std::bit_cast<std::uint64_t>(got))
            return 0.0;
        int e = 0;
        std::frexp(nearest, &e);
        const double ulp = std::max(std::ldexp(1.0, e - 53), 0x1p-1074);
        mpfr_sub_d(d, y, got, MPFR_RNDN);
        mpfr_div_d(d, d, ulp, MPFR_RNDN); // before rounding to double: a subnormal distance would round to whole units
        return std::fabs(mpfr_get_d(d, MPFR_RNDN));
    }
    mpfr_t x, y, d;
};

double ours(bool isExp, double a) { return isExp ? dspmath::exp(a) : dspmath::log10(a); }

void report(const char* what, const Tally& t)
{
    std::printf("%-58s %11ld  %9.5f %%  %.5f ulp at %a\n", what, t.count,
                100.0 * double(t.misrounded) / double(std::max(t.count, 1L)), t.worst, t.worstArgument);
    std::fflush(stdout);
}

Tally run(bool isExp, long n, const std::function<double(long)>& argument)
{
    Mpfr m;
    Tally t;
    const Exact f = isExp ? mpfr_exp : mpfr_log10;
    for (long i = 0; i < n; ++i)
    {
        const double a = argument(i);
        const double error = m.ulpError(ours(isExp, a), a, f);
        ++t.count;
        t.misrounded += error > 0.0;
        if (error > t.worst)
            t.worst = error, t.worstArgument = a;
    }
    return t;
}

// n consecutive doubles centred on x.
Tally sweep(bool isExp, double x, long n)
{
    const auto start = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(x)) - n / 2;
    return run(isExp, n, [start](long i) { return std::bit_cast<double>(static_cast<std::uint64_t>(start + i)); });
}

long count(double scale, double n) { return std::max(1L, static_cast<long>(n * scale)); }
} // namespace

int main(int argc, char** argv)
{
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string only = argc > 2 ? argv[2] : "";
    std::mt19937_64 rng(2025);
    const auto uniform = [&rng](double lo, double hi) {
        return [&rng, lo, hi](long) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    };
    std::printf("%-58s %11s  %11s  %s\n", "sampling", "arguments", "misrounded", "worst");

    // ---- exp ----
    Tally t, worstExp;
    const auto keep = [](Tally& into, const Tally& candidate) {
        if (candidate.worst > into.worst)
            into = candidate;
    };
    if (only != "log10")
    {
        t = run(true, count(scale, 2e7), uniform(-708.3, 709.78));
        report("exp, uniform on [-708.3, 709.78] (normal results)", t);
        keep(worstExp, t);
        t = run(true, count(scale, 4e6), uniform(-30.0, 0.0));
        report("exp, uniform on [-30, 0] (the signal path's gains)", t);
        keep(worstExp, t);
        // Each table interval j at its edges, |r| near ln2/256, where the polynomial's error peaks.
        t = run(true, count(scale, 4e6), [&rng](long i) {
            const double k = double(std::uniform_int_distribution<int>(-1000, 1000)(rng)) * 128.0 + double(i % 128);
            const double r = (i & 1 ? 1.0 : -1.0) * std::uniform_real_distribution<double>(0.99, 1.0)(rng) *
                             0.6931471805599453 / 256.0;
            return k * 0.6931471805599453 / 128.0 + r;
        });
        report("exp, every interval, |r| within 1 % of ln2/256", t);
        keep(worstExp, t);
        t = sweep(true, worstExp.worstArgument, count(scale, 2e6));
        report("exp, 2e6 doubles around the worst so far", t);
        t = run(true, count(scale, 2e6), uniform(-745.13, -708.4));
        report("exp, uniform on [-745.13, -708.4] (subnormal results)", t);
        const Tally subnormal = t;
        t = sweep(true, subnormal.worstArgument, count(scale, 1e6));
        report("exp, 1e6 doubles around the worst subnormal result", t);
    }

    // ---- log10 ----
    if (only == "exp")
        return 0;
    t = run(false, count(scale, 1e7),
            [&rng](long) { return std::exp2(std::uniform_real_distribution<double>(-1074.0, 1024.0)(rng)); });
    report("log10, log-uniform over all positive doubles", t);
    t = run(false, count(scale, 1e7),
            [&rng](long) { return std::exp2(std::uniform_real_distribution<double>(-26.6, 4.0)(rng)); });
    report("log10, log-uniform on [1e-8, 16] (the signal path's levels)", t);
    // Every one of the 256 intervals of z, at each scale 2^k for k from -27 to 4.
    Tally worstLog;
    t = run(false, count(scale, 8e6), [&rng](long i) {
        const std::uint64_t offset = dspmath::tables::kLog10Offset;
        const std::uint64_t interval = static_cast<std::uint64_t>(i % 256);
        const double z = std::bit_cast<double>(offset + (interval << 44) + (rng() >> 20));
        return std::ldexp(z, static_cast<int>((i / 256) % 32) - 27);
    });
    report("log10, every interval at every scale from 2^-27 to 2^4", t);
    keep(worstLog, t);
    t = run(false, count(scale, 4e6), uniform(0.99895, 0.99902));
    report("log10, uniform on [0.99895, 0.99902] (interval 159)", t);
    keep(worstLog, t);
    t = run(false, count(scale, 4e6), uniform(1.0 - 0x1p-8, 1.0 + 0x1p-8));
    report("log10, uniform on [1 - 2^-8, 1 + 2^-8]", t);
    keep(worstLog, t);
    t = sweep(false, worstLog.worstArgument, count(scale, 2e6));
    report("log10, 2e6 doubles around the worst so far", t);
    t = run(false, count(scale, 1e6), [&rng](long) { return std::bit_cast<double>(rng() >> 12); });
    report("log10, uniform over the subnormal numbers' bits", t);
    return 0;
}
