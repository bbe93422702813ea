#include "CDSP.h"

#include <cmath>

namespace
{
// ln(0.01) as a double. -ln(100) differs from it in the last bit.
constexpr double kLn001 = -4.605170185988091;

constexpr double kEnhancerAttackMs = 0.8;
constexpr double kReleaseMs = 70.0;
constexpr double kLimiterAttackMs = 0.01;

inline void smooth(double& state, double target, double attack, double release) noexcept
{
    const double c = target < state ? attack : release;
    state = c * (state - target) + target;
}

// A gain that went non-finite (after a NaN or infinite sample) would stay so
// for ever and keep the channel silent-or-NaN; start it again from unity.
inline void recover(double& gainDb) noexcept
{
    if (!std::isfinite(gainDb))
        gainDb = 0.0;
}
} // namespace

CDSP::Coefficients CDSP::coefficientsFor(double fs) noexcept
{
    Coefficients c;
    c.enhancerAttack = std::exp(kLn001 / (kEnhancerAttackMs * fs * 0.001));
    c.release = std::exp(kLn001 / (kReleaseMs * fs * 0.001));
    c.limiterAttack = std::exp(kLn001 / (fs * kLimiterAttackMs * 0.001));
    return c;
}

double CDSP::levelDb(double x) noexcept
{
    const double magnitude = std::fabs(x);
    if (magnitude < 1e-8 || x == 0.0)
        return -160.0;
    return 20.0 * std::log10(magnitude);
}

double CDSP::linkedMin(double a, double b) noexcept
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return b < a ? b : a;
}

double CDSP::dbToLinear(double db) noexcept
{
    return std::exp(db / 20.0 * kLn10);
}

void CDSP::reset() noexcept
{
    state = {};
}

void CDSP::DoProcess(double inL, double inR, double* outL, double* outR, double sampleRate, double depth,
                     double ratio, bool mono) noexcept
{
    if (!(sampleRate == cachedRate))
    {
        coeffs = coefficientsFor(sampleRate);
        cachedRate = sampleRate;
    }

    // Enhancer: threshold 0 to -36 dB, ratio 1:1 to 6:1, fully linked.
    const double threshold = depth * -36.0;
    const double enhancerRatio = 5.0 * ratio * ratio + 1.0;

    const double gL = gainComputer(levelDb(inL), threshold, enhancerRatio);
    const double gR = gainComputer(levelDb(inR), threshold, enhancerRatio);
    const double m = linkedMin(gL, gR);
    smooth(state.enhancerL, 0.0 * gL + m, coeffs.enhancerAttack, coeffs.release);
    smooth(state.enhancerR, 0.0 * gR + m, coeffs.enhancerAttack, coeffs.release);

    const double aL = dbToLinear(state.enhancerL);
    const double bR = mono ? 0.0 : dbToLinear(state.enhancerR) * inR;
    const double xL = (inL + inL) - aL * inL;
    const double xR = (inR + inR) - bR;

    // Limiter at 0 dBFS, 0.7 linked.
    const double hL = gainComputer(levelDb(xL), kLimiterThreshold, kLimiterRatio);
    const double hR = gainComputer(levelDb(xR), kLimiterThreshold, kLimiterRatio);
    const double m2 = linkedMin(hL, hR);
    smooth(state.limiterL, hL * kLimiterOwnWeight + m2 * kLimiterLink, coeffs.limiterAttack, coeffs.release);
    smooth(state.limiterR, hR * kLimiterOwnWeight + m2 * kLimiterLink, coeffs.limiterAttack, coeffs.release);

    *outL = xL * dbToLinear(state.limiterL);
    if (!mono)
        *outR = xR * dbToLinear(state.limiterR);

    recover(state.enhancerL);
    recover(state.limiterL);
    recover(state.enhancerR);
    recover(state.limiterR);
}
