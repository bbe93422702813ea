#include "DspMath.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace dspmath::detail
{
namespace
{
// y 2^-1022 for a positive normal y, rounded once as IEEE multiplication does;
// where the result is subnormal it is rounded in integers, so that a host's
// flush-to-zero mode cannot make it 0 (docs/dsp.md).
double scaleDownBy2To1022(double y) noexcept
{
    if (y >= 1.0)
        return y * 0x1p-1022; // a normal result: exact
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(y);
    const int shift = 1023 - static_cast<int>(bits >> 52); // 1 or more
    if (shift > 54)
        return 0.0; // below a quarter of the smallest subnormal
    const std::uint64_t significand = (bits & 0xfffffffffffffull) | (1ull << 52);
    const std::uint64_t half = 1ull << (shift - 1);
    const std::uint64_t rest = significand & ((half << 1) - 1);
    std::uint64_t units = significand >> shift; // of 2^-1074
    units += rest > half || (rest == half && (units & 1) != 0);
    return std::bit_cast<double>(units); // 2^52 units: the smallest normal number
}
} // namespace

// exp outside |x| < 671: NaN, overflow, results near the top of the range, and
// results from 2^-969 down, computed at a scale where they and every product on
// the way are normal, then scaled back (exactly for normal results, rounded a
// second time for subnormal ones, which keeps them within 1 ulp).
double expSpecial(double x) noexcept
{
    if (x != x)
        return x + 1.0;             // NaN, quietened
    if (x > 709.782712893383973096) // exp of the next double up is past the largest double
        return std::numeric_limits<double>::infinity();
    if (x >= 708.0)
        return expMain(x, -1) * 2.0;
    if (x < -746.0) // below half the smallest subnormal
        return 0.0;
    if (x <= -671.0) // the main path's scale would be below 2^-969
        return scaleDownBy2To1022(expMain(x, 1022));
    return expMain(x); // 671 <= x < 708
}

// Classified by its bits: where a host has set denormals-are-zero, a comparison
// reads a subnormal as zero.
double log10Special(double x) noexcept
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t magnitude = bits & 0x7fffffffffffffffull;
    if (magnitude > 0x7ff0000000000000ull)
        return x + x; // NaN, quietened
    if (magnitude == 0)
        return -std::numeric_limits<double>::infinity();
    if (bits >> 63)
        return std::numeric_limits<double>::quiet_NaN();
    if (magnitude == 0x7ff0000000000000ull)
        return x;
    if (magnitude < 0x0010000000000000ull) // subnormal: x = bits 2^-1074, bits converted exactly
        return log10Main(static_cast<double>(bits), -1074);
    return log10Main(x);
}
} // namespace dspmath::detail
