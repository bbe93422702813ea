#pragma once

// The building blocks of Tolvarine's signal path, written once for one value
// (double) or several side by side (Lanes.h). CDSP::DoProcess (CDSP.cpp) puts
// them together frame by frame and is the definition of the sound; the block
// form (CDSPBlock.cpp) puts the same blocks together a block at a time.
//
// Every block is a fixed sequence of IEEE operations, so it gives the same
// bits in every lane and on every machine; docs/dsp.md has the derivations.
#include "DspMath.h"
#include "Lanes.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace signalpath
{
// ln(0.01) as a double: after t ms a one-pole smoother has covered 99 % of a
// step. (-ln(100) differs from it in the last bit.)
inline constexpr double kLn001 = -4.605170185988091;
inline constexpr double kLn10 = 2.302585092994046;

inline constexpr double kEnhancerAttackMs = 0.8;
inline constexpr double kReleaseMs = 70.0; // both stages
inline constexpr double kLimiterAttackMs = 0.01;

// The limiter: 0 dBFS, 1000:1, 0.7 of the linked gain plus the rest of the own
// gain. 1 - 0.7 is 0.30000000000000004 in double precision, and that is the
// weight used.
inline constexpr double kLimiterThreshold = 0.0;
inline constexpr double kLimiterRatio = 1000.0;
inline constexpr double kLimiterLink = 0.7;
inline constexpr double kLimiterOwnWeight = 1.0 - kLimiterLink;

// Levels below this magnitude read as the floor, -160 dB (= 20 log10(1e-8), so
// the floor joins the curve).
inline constexpr double kSilence = 1e-8;
inline constexpr double kFloorDb = -160.0;

// The smoothing coefficients, c = exp(ln(0.01) / (t fs 0.001)), each product
// in the order given. They depend on the sample rate alone.
struct Coefficients
{
    double enhancerAttack = 0.0, release = 0.0, limiterAttack = 0.0;

    [[nodiscard]] static Coefficients forRate(double fs) noexcept
    {
        return {dspmath::exp(kLn001 / (kEnhancerAttackMs * fs * 0.001)),
                dspmath::exp(kLn001 / (kReleaseMs * fs * 0.001)),
                dspmath::exp(kLn001 / (fs * kLimiterAttackMs * 0.001))};
    }
};

// The coefficients for the last sample rate seen: the same bits as working
// them out for every frame.
class CoefficientCache
{
public:
    const Coefficients& at(double fs) noexcept
    {
        if (!(fs == rate))
        {
            coefficients = Coefficients::forRate(fs);
            rate = fs;
        }
        return coefficients;
    }

private:
    double rate = -1.0;
    Coefficients coefficients;
};

// The enhancer's threshold (0 to -36 dB) and ratio (1:1 to 6:1) from Depth and
// Snap, and the knee's factor 1/ratio - 1, worked out first as the gain
// computer does.
struct EnhancerSettings
{
    double threshold = 0.0, ratio = 1.0, kneeFactor = 0.0;

    [[nodiscard]] static EnhancerSettings from(double depth, double snap) noexcept
    {
        const double ratio = 5.0 * snap * snap + 1.0;
        return {depth * -36.0, ratio, 1.0 / ratio - 1.0};
    }
};

// The linear level below which a stage whose knee's lower edge is at
// kneeBottomDb (where its gain computer leaves the first branch) certainly
// computes a gain of exactly 0 dB; 0 where no such level is safe to use. The
// margin is far wider than log10's error (docs/dsp.md).
[[nodiscard]] inline double quietBelow(double kneeBottomDb) noexcept
{
    // Below 1e-8 every level reads as -160 dB: the edge must not lie under that
    // floor. (Also false for NaN.)
    if (!(kneeBottomDb >= kFloorDb && kneeBottomDb <= 0.0))
        return 0.0;
    return std::pow(10.0, kneeBottomDb / 20.0) * (1.0 - 0x1p-20);
}

// Level in dB: 20 log10 |x|, or the floor below 1e-8. (|x| of a NaN is a NaN,
// and so is its level.)
template <class D> TOLVARINE_INLINE D levelDb(D x) noexcept
{
    const D magnitude = lanes::abs(x);
    if constexpr (lanes::widthOf<D> > 1)
    {
        // Levels from 1e-8 up to the largest double: log10's main path alone.
        if (lanes::all<D>((magnitude >= kSilence) & (magnitude <= 0x1.fffffffffffffp1023)))
            return 20.0 * dspmath::detail::log10Main(magnitude);
    }
    const auto floored = (magnitude < kSilence) | (x == 0.0);
    if constexpr (lanes::widthOf<D> == 1)
        return floored ? kFloorDb : 20.0 * dspmath::log10(magnitude); // no logarithm at the floor
    else
        return lanes::select<D>(floored, lanes::splat<D>(kFloorDb),
                                20.0 * dspmath::log10(lanes::select<D>(floored, lanes::splat<D>(1.0), magnitude)));
}

// The gain (dB, 0 or below but for rounding) that a compressor with threshold
// t, ratio r and a knee 2 dB wide applies to a level:
//   level <= t - 1:      y = level
//   level >  t + 1:      y = (level - t) / r + t
//   otherwise:           y = (1/r - 1) (level - t + 1)^2 / 4 + level
// and the gain is y - level. kneeFactor is 1/r - 1.
//
// Every branch is computed and each value takes its own: in lanes, a test of
// which branches some lane needs would go either way on busy material and cost
// more in mispredictions than it saves.
template <class D> TOLVARINE_INLINE D gainComputer(D level, D t, D r, D kneeFactor) noexcept
{
    const auto below = level <= t - 1.0;
    const auto above = level > t + 1.0;
    const D knee = kneeFactor * (level - t + 1.0) * (level - t + 1.0) * 0.25 + level;
    const D y = lanes::select<D>(above, (level - t) / r + t, lanes::select<D>(below, level, knee));
    return y - level;
}

// The smaller of two gains: where a is not a number, b; where b is not, a.
template <class D> TOLVARINE_INLINE D linkedMin(D a, D b) noexcept
{
    const D smaller = lanes::select<D>(b < a, b, a);
    return lanes::select<D>(a != a, b, lanes::select<D>(b != b, a, smaller));
}

// One step of a gain smoother, c (state - target) + target: c is the attack
// coefficient when target < state, the release coefficient otherwise (also
// when they are equal or either is not a number). The choice is read off the
// sign of target - state and made after both steps are worked out, so that it
// does not wait on the chain of steps; docs/dsp.md shows the bits are the same.
template <class D> TOLVARINE_INLINE D smooth(D state, D target, D attack, D release) noexcept
{
    const auto towardsSign = lanes::bits(target - state) >> 63;
    const D away = state - target;
    const D viaAttack = attack * away + target, viaRelease = release * away + target;
    return towardsSign != 0 ? viaAttack : viaRelease;
}

// A gain that is not finite after a frame (the trace of a NaN or infinite
// sample) would stay so for ever and keep its channel silent or NaN: it starts
// again from 0 dB.
template <class D> TOLVARINE_INLINE D recover(D gainDb) noexcept
{
    return lanes::select<D>(lanes::abs(gainDb) <= 0x1.fffffffffffffp1023, gainDb, lanes::splat<D>(0.0));
}

// The host's sample type, rounded once. A float below the smallest normal float
// is made from its bits, so that a host's flush-to-zero mode, which would make
// the conversion give 0, changes nothing (docs/dsp.md).
template <class Sample> inline Sample toSample(double v) noexcept
{
    if constexpr (std::is_same_v<Sample, float>)
        if (std::fabs(v) < 0x1p-126 && v != 0.0)
        {
            // |v| in units of 2^-149 (exact), rounded to an integer as the conversion rounds.
            const double units = (std::fabs(v) * 0x1p149 + 0x1p52) - 0x1p52;
            return std::bit_cast<float>(static_cast<std::uint32_t>(units) | (std::signbit(v) ? 0x80000000u : 0u));
        }
    return static_cast<Sample>(v);
}

// Below this limiter gain an output may lie under the smallest normal float:
// x is 0 or at least 1e-8 in magnitude, and 1e-8 at -598.6 dB is 2^-126.
inline constexpr double kBelowNormalFloatDb = -590.0;

// dB to linear: exp(db / 20 ln 10), in that order. Lanes form db / 20 from
// multiplications, rounded as the quotient is (docs/dsp.md). largest: any bound
// on the lanes' magnitudes; by default the largest one.
template <class D> TOLVARINE_INLINE D dbToLinear(D db, double largest) noexcept
{
    if constexpr (lanes::widthOf<D> == 1)
        return dspmath::exp(db / 20.0 * kLn10);
    else
    {
        // The exponent's magnitude is at most |db| 0.1151293 (1 + 2^-50).
        if (!(largest <= 0x1p1000))
            return dspmath::exp(db / 20.0 * kLn10);
        const D q0 = db * 0.05;
        const D q0High = lanes::fromBits<D>(lanes::bits(q0) & ~lanes::splatBits<D>(0x3ffffff));
        const D remainder = (db - 20.0 * q0High) - 20.0 * (q0 - q0High);
        return dspmath::exp((q0 + remainder * 0.05) * kLn10, largest * 0.11513);
    }
}

template <class D> TOLVARINE_INLINE D dbToLinear(D db) noexcept
{
    return dbToLinear(db, lanes::largest(lanes::abs(db)));
}
} // namespace signalpath
