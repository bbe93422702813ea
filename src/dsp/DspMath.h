#pragma once

// exp and log10 of the signal path: our own, so that a render gives the same
// bits on every machine, and the same bits alone or in any lane (Lanes.h).
//
// Both are table-driven reductions followed by a short polynomial, written with
// IEEE additions, subtractions, multiplications and bit operations only (no
// fused multiply-add): exp within 0.508 units in the last place (0.751 for
// subnormal results), log10 within 0.512; nearly always the correctly rounded
// result (docs/dsp.md has the measurements).
// docs/dsp.md derives them; tools/mathtables makes the tables.
//
//   exp(x):   x = k ln2/128 + r, |r| <= ln2/256;
//             exp(x) = 2^(k/128) (1 + r + r^2/2 + ... + r^6/720)
//   log10(x): x = 2^k z, z near 1; r = z c - 1 exactly, c = 1/z roughly;
//             log10(x) = k log10(2) - log10(c) + log10(1 + r)
//
// The main paths below are templates over the lane type; a vector with an
// argument outside them (NaN, infinities, zero, subnormals, negative log10
// arguments, exp of magnitudes from 671 up) goes through the scalar functions
// in DspMath.cpp lane by lane, so every lane width gives the same bits.
#include "DspMathTables.h"
#include "Lanes.h"

namespace dspmath
{
namespace detail
{
double expSpecial(double x) noexcept;
double log10Special(double x) noexcept;

// exp(r) - 1 - r, for |r| <= ln2/256: r^2/2 + r^3/6 + ... + r^6/720.
template <class D> TOLVARINE_INLINE D expHighTerms(D r) noexcept
{
    using namespace tables;
    const D r2 = r * r;
    return r2 * (kExpC2 + r * kExpC3) + (r2 * r2) * ((kExpC4 + r * kExpC5) + r2 * kExpC6);
}

// expMain for |x| < 2^-9, where k is 0, the scale 1 and the tail 0: the same
// operations less those whose result is known (x * 1, 0 + y), so the same bits.
template <class D> TOLVARINE_INLINE D expNearZero(D x) noexcept { return 1.0 + (x + expHighTerms(x)); }

// expNearZero for |x| < 2^-26, less the term in x^4 and above: beside the term
// before it, P = x^2 (1/2 + x/6), that term is below half an ulp of P, so
// their sum rounds to P and the result keeps its bits (docs/dsp.md).
template <class D> TOLVARINE_INLINE D expTiny(D x) noexcept
{
    using namespace tables;
    return 1.0 + (x + (x * x) * (kExpC2 + x * kExpC3));
}

// exp for |x| < 671 (and tiny or zero x). The scale is 2^-969 or more, so a
// product on the way that is subnormal is below half an ulp of the result and
// leaves it unchanged: the result does not depend on a flush-to-zero mode.
// The special cases use it with the result scaled by 2^scaleExponent.
template <class D> TOLVARINE_INLINE D expMain(D x, std::int64_t scaleExponent = 0) noexcept
{
    using namespace tables;
    using U = lanes::UIntOf<D>;
    constexpr double kShift = 0x1.8p52; // adding it rounds to an integer

    // k = round(x 128/ln2) sits in the low bits of kd0, plus 2^51.
    const D kd0 = x * kExpInvLn2N + kShift;
    const U k = lanes::bits(kd0);
    const D kd = kd0 - kShift;
    // kd * kExpLn2NHi is exact (35-bit constant, |k| < 2^18) and so is its
    // difference from x (Sterbenz); the low part is rounded once.
    const D r = (x - kd * kExpLn2NHi) - kd * kExpLn2NLo;

    // 2^(k/128) = 2^floor(k/128) 2^(j/128). Bits 7 to 18 of k + 2^51 are
    // floor(k/128) modulo 2^12: shifted up to the exponent field, they add
    // floor(k/128) to the table value's exponent (all modulo 2^64).
    const U j = k & 127;
    const U exponent = ((k >> 7) << 52) + (static_cast<std::uint64_t>(scaleExponent) << 52);
    const D scale = lanes::fromBits<D>(lanes::bits(lanes::lookup<D>(kExp2Scale, j)) + exponent);
    const D tail = lanes::lookup<D>(kExp2Tail, j);

    const D p = tail + (r + expHighTerms(r));
    return scale + scale * p;
}

// log10 for positive normal finite x; the special cases use it for x 2^-exponentBias.
template <class D> TOLVARINE_INLINE D log10Main(D x, std::int64_t exponentBias = 0) noexcept
{
    using namespace tables;
    using U = lanes::UIntOf<D>;
    constexpr double kShift = 0x1.8p52;

    // x = 2^k z: k is the top 12 bits of offsetBits, read as a signed number.
    const U ix = lanes::bits(x);
    const U offsetBits = ix - kLog10Offset;
    const U i = (offsetBits >> 44) & 255;
    const D z = lanes::fromBits<D>(ix - (offsetBits & 0xfff0000000000000ull));
    // k as a double, exactly, with unsigned shifts only (AVX2 has no signed
    // 64-bit shift, nor a conversion): k + 2048 placed in kShift's low bits.
    const U kBiased = (offsetBits ^ 0x8000000000000000ull) >> 52;
    const D kd = lanes::fromBits<D>(kBiased + std::bit_cast<std::uint64_t>(kShift)) -
                 (kShift + 2048.0 - static_cast<double>(exponentBias));

    // r = z c - 1, exactly: c has at most 9 significant bits, so the product of
    // c and z's upper 44 bits is exact, and so is that of c and the rest; the
    // first less 1 is exact (Sterbenz), and their sum, a multiple of 2^-61 below
    // 2^-8, is a double.
    const D c = lanes::lookup<D>(kLog10InvC, i);
    const D zHigh = lanes::fromBits<D>(lanes::bits(z) & ~lanes::splatBits<D>(0x1ff));
    const D r = (zHigh * c - 1.0) + (z - zHigh) * c;

    // r / ln10 as pHi + pLo: r's upper 27 bits times the 26-bit kInvLn10Hi is exact.
    const D rHigh = lanes::fromBits<D>(lanes::bits(r) & ~lanes::splatBits<D>(0x3ffffff));
    const D pHi = rHigh * kInvLn10Hi;
    const D pLo = (r - rHigh) * kInvLn10Hi + r * kInvLn10Lo;

    // k log10(2) - log10(c), upper parts: exact (multiples of 2^-43 below 2^10).
    const D w = kd * kLog10Of2Hi + lanes::lookup<D>(kLog10THi, i);
    // w + pHi = s + err exactly (two-sum).
    const D s = w + pHi;
    const D sw = s - w;
    const D err = (w - (s - sw)) + (pHi - sw);

    // log10(1 + r) - r/ln10.
    const D r2 = r * r;
    const D poly = r2 * ((kLog10B2 + r * kLog10B3) + r2 * (kLog10B4 + r * kLog10B5) +
                         (r2 * r2) * ((kLog10B6 + r * kLog10B7) + r2 * kLog10B8));

    const D lo = ((err + pLo) + (lanes::lookup<D>(kLog10TLo, i) + kd * kLog10Of2Lo)) + poly;
    return s + lo;
}

} // namespace detail

// e^x in each lane, for lanes whose magnitudes are at most `bound`.
//
// The paths give the same bits wherever they overlap, so any bound that holds
// picks a right one. Below 2^-54, 1 + x rounds to 1 and x + x^2/2... to x, so
// the result is 1: said outright, for the powers of such x would be subnormal,
// and slow.
template <class D> TOLVARINE_INLINE D exp(D x, double bound) noexcept
{
    if (bound < 0x1p-54)
        return lanes::splat<D>(1.0);
    if (bound < 0x1p-26)
        return detail::expTiny(x);
    if (bound < 0x1p-9)
        return detail::expNearZero(x);
    if (bound < 671.0)
        return detail::expMain(x);
    return lanes::eachLane(x, detail::expSpecial);
}

// e^x in each lane.
template <class D> TOLVARINE_INLINE D exp(D x) noexcept { return exp(x, lanes::largest(lanes::abs(x))); }

// The common logarithm in each lane.
template <class D> TOLVARINE_INLINE D log10(D x) noexcept
{
    // Positive normal finite numbers (NaN compares false).
    if (lanes::all<D>((x >= 0x1p-1022) & (x <= 0x1.fffffffffffffp1023)))
        return detail::log10Main(x);
    return lanes::eachLane(x, detail::log10Special);
}
} // namespace dspmath
