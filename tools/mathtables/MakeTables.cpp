// Writes src/dsp/DspMathTables.h: the constants and tables of the signal path's exp and
// log10 (src/dsp/DspMath.h), worked out with MPFR at 256 bits and rounded once
// to double. docs/dsp.md says how each is derived; the build checks that this
// program reproduces the committed file byte for byte.
//
//   make_math_tables > src/dsp/DspMathTables.h
#include <mpfr.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
constexpr mpfr_prec_t kPrecision = 256;

struct Big
{
    Big() { mpfr_init2(v, kPrecision); }
    explicit Big(double d) : Big() { mpfr_set_d(v, d, MPFR_RNDN); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    double nearest() const { return mpfr_get_d(v, MPFR_RNDN); }
    mpfr_t v;
};

double fromBits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// A double as C++ source: hexadecimal, so that it reads back exactly.
void printDouble(double d) { std::printf("%a", d); }

void printArray(const char* name, const double* values, int n)
{
    std::printf("inline constexpr double %s[%d] = {\n", name, n);
    for (int i = 0; i < n; ++i)
    {
        std::printf("%s", i % 4 == 0 ? "    " : " ");
        printDouble(values[i]);
        std::printf(",%s", i % 4 == 3 || i == n - 1 ? "\n" : "");
    }
    std::printf("};\n");
}

// exp: 2^(j/128) = scale[j] (1 + tail[j]), scale the nearest double, tail the
// nearest double to the relative remainder.
void expTables()
{
    double scale[128], tail[128];
    for (int j = 0; j < 128; ++j)
    {
        Big e, t;
        mpfr_set_si(e.v, j, MPFR_RNDN);
        mpfr_div_si(e.v, e.v, 128, MPFR_RNDN); // exact
        mpfr_exp2(e.v, e.v, MPFR_RNDN);
        scale[j] = e.nearest();
        mpfr_sub_d(t.v, e.v, scale[j], MPFR_RNDN);
        mpfr_div_d(t.v, t.v, scale[j], MPFR_RNDN);
        tail[j] = t.nearest();
    }
    printArray("kExp2Scale", scale, 128);
    printArray("kExp2Tail", tail, 128);
}

// log10: the reduced argument z of interval i (the bits of z, less kLogOffset,
// shifted right by 44) is multiplied by invC[i], a multiple of 2^-8 (z below 1)
// or 2^-9 (z of 1 or more), so that r = z invC - 1 is a multiple of 2^-61 and,
// being below 2^-8 in magnitude, exact in double precision. Of the candidates
// next to 1 / (the interval's middle), the one with the smallest largest |r| is
// taken. t[i] = -log10(invC[i]) is split into tHi, a multiple of 2^-43 (so that
// k log10(2)hi + tHi is exact), and tLo.
// |z c - 1|, rounded up to a double.
double exactR(double z, double c)
{
    Big r;
    mpfr_set_d(r.v, z, MPFR_RNDN);
    mpfr_mul_d(r.v, r.v, c, MPFR_RNDN);
    mpfr_sub_ui(r.v, r.v, 1, MPFR_RNDN);
    mpfr_abs(r.v, r.v, MPFR_RNDN);
    return mpfr_get_d(r.v, MPFR_RNDU);
}

constexpr std::uint64_t kLogOffset = 0x3fe6000000000000ull - (1ull << 43);

void logTables()
{
    double invC[256], tHi[256], tLo[256];
    double worstR = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        const double zLow = fromBits(kLogOffset + (static_cast<std::uint64_t>(i) << 44));
        const double zHigh = fromBits(kLogOffset + (static_cast<std::uint64_t>(i + 1) << 44) - 1);
        const double grid = zLow >= 1.0 ? 0x1p-9 : zHigh < 1.0 ? 0x1p-8 : 1.0;
        const double middle = 0.5 * (zLow + zHigh);
        const double nearest = std::nearbyint((1.0 / middle) / grid) * grid;
        double best = 0.0, bestR = INFINITY;
        for (double candidate : {nearest - grid, nearest, nearest + grid})
        {
            // |z c - 1| is largest at an end of the interval.
            const double r = std::fmax(exactR(zLow, candidate), exactR(zHigh, candidate));
            if (r < bestR)
                best = candidate, bestR = r;
        }
        if (zLow < 1.0 && zHigh >= 1.0)
            best = 1.0, bestR = std::fmax(exactR(zLow, 1.0), exactR(zHigh, 1.0));
        if (!(bestR < 0x1p-8))
        {
            std::fprintf(stderr, "interval %d: no multiplier keeps |r| below 2^-8\n", i);
            std::exit(1);
        }
        worstR = std::fmax(worstR, bestR);
        invC[i] = best;

        Big t, hi, lo;
        mpfr_set_d(t.v, best, MPFR_RNDN);
        mpfr_log10(t.v, t.v, MPFR_RNDN);
        mpfr_neg(t.v, t.v, MPFR_RNDN);
        mpfr_mul_2si(hi.v, t.v, 43, MPFR_RNDN);
        mpfr_rint(hi.v, hi.v, MPFR_RNDN);
        mpfr_mul_2si(hi.v, hi.v, -43, MPFR_RNDN);
        tHi[i] = hi.nearest(); // exact: fewer than 53 bits
        mpfr_sub(lo.v, t.v, hi.v, MPFR_RNDN);
        tLo[i] = lo.nearest();
    }
    std::printf("// Largest |r| over all intervals: %a\n", worstR);
    printArray("kLog10InvC", invC, 256);
    printArray("kLog10THi", tHi, 256);
    printArray("kLog10TLo", tLo, 256);
}

// A constant c split as hi + lo, hi with the given number of significant bits.
void printSplit(const char* name, mpfr_t c, int hiBits)
{
    Big hi, lo;
    mpfr_prec_round(hi.v, kPrecision, MPFR_RNDN);
    mpfr_set(hi.v, c, MPFR_RNDN);
    mpfr_prec_round(hi.v, hiBits, MPFR_RNDN);
    mpfr_sub(lo.v, c, hi.v, MPFR_RNDN);
    std::printf("inline constexpr double %sHi = ", name);
    printDouble(hi.nearest());
    std::printf(";\ninline constexpr double %sLo = ", name);
    printDouble(lo.nearest());
    std::printf(";\n");
}

void printConstant(const char* name, mpfr_t c)
{
    Big v;
    mpfr_set(v.v, c, MPFR_RNDN);
    std::printf("inline constexpr double %s = ", name);
    printDouble(v.nearest());
    std::printf(";\n");
}

void constants()
{
    Big ln2, ln10, c;
    mpfr_const_log2(ln2.v, MPFR_RNDN);
    mpfr_set_ui(ln10.v, 10, MPFR_RNDN);
    mpfr_log(ln10.v, ln10.v, MPFR_RNDN);

    // exp: x = k ln2 / 128 + r.
    mpfr_ui_div(c.v, 128, ln2.v, MPFR_RNDN);
    printConstant("kExpInvLn2N", c.v);
    mpfr_div_ui(c.v, ln2.v, 128, MPFR_RNDN);
    printSplit("kExpLn2N", c.v, 35); // k ln2hi/128 exact for |k| < 2^18

    // log10: 1/ln10 split for exact products with 27-bit halves of r; log10(2)
    // split so that k log10(2)hi is exact and a multiple of 2^-43.
    mpfr_ui_div(c.v, 1, ln10.v, MPFR_RNDN);
    printSplit("kInvLn10", c.v, 26);
    mpfr_set_ui(c.v, 2, MPFR_RNDN);
    mpfr_log10(c.v, c.v, MPFR_RNDN);
    printSplit("kLog10Of2", c.v, 42);

    // Taylor coefficients: exp(r) - 1 = r + sum r^n / n!, n = 2..6, and
    // log10(1 + r) = (r + sum (-1)^(n+1) r^n / n) / ln10, n = 2..8.
    Big f;
    mpfr_set_ui(f.v, 1, MPFR_RNDN);
    for (int n = 2; n <= 6; ++n)
    {
        mpfr_div_ui(f.v, f.v, static_cast<unsigned>(n), MPFR_RNDN);
        char name[32];
        std::snprintf(name, sizeof name, "kExpC%d", n);
        printConstant(name, f.v);
    }
    for (int n = 2; n <= 8; ++n)
    {
        mpfr_ui_div(c.v, 1, ln10.v, MPFR_RNDN);
        mpfr_div_si(c.v, c.v, n % 2 == 0 ? -n : n, MPFR_RNDN);
        char name[32];
        std::snprintf(name, sizeof name, "kLog10B%d", n);
        printConstant(name, c.v);
    }
}
} // namespace

int main()
{
    std::printf("#pragma once\n\n// Generated by tools/mathtables/MakeTables.cpp; do not edit. See docs/dsp.md.\n\n");
    std::printf("namespace dspmath::tables\n{\n");
    constants();
    std::printf("\n");
    expTables();
    std::printf("\n// log10's reduction: z = x 2^-k with bits(z) - kLog10Offset in [0, 2^52).\n");
    std::printf("inline constexpr unsigned long long kLog10Offset = 0x%llxull;\n",
                static_cast<unsigned long long>(kLogOffset));
    logTables();
    std::printf("} // namespace dspmath::tables\n");
    return 0;
}
