#include "DspMath.h"

#include <limits>

namespace dspmath::detail
{
// exp outside |x| < 702: NaN, overflow, results near the top of the range, and
// results near or below the smallest normal number, computed at a scale where
// they and every intermediate product are normal, then scaled back (exactly for
// normal results, rounded a second time for subnormal ones, which keeps them
// within 1 ulp).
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
    if (x <= -702.0) // below 2^-1013, products in the main path would be subnormal
        return expMain(x, 1022) * 0x1p-1022;
    return expMain(x); // 702 <= x < 708
}

double log10Special(double x) noexcept
{
    if (x != x)
        return x + x; // NaN, quietened
    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (x < 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity())
        return x;
    if (x < 0x1p-1022) // subnormal: scaled up exactly, the exponent taken back
        return log10Main(x * 0x1p52, -52);
    return log10Main(x);
}
} // namespace dspmath::detail
