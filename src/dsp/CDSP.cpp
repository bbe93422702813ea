/*
 * Runs one stereo frame through the enhancer and then the limiter; only the four smoothed gains
 * persist between frames, so each output depends on every earlier frame since the last reset.
 */
#include "CDSP.h"

using namespace signalpath;

void CDSP::DoProcess(double inL, double inR, double* outL, double* outR, double sampleRate, double depth, double ratio,
                     bool mono) noexcept
{
    const Coefficients& c = coefficients.at(sampleRate);

    // Enhancer: threshold 0 to -36 dB, ratio 1:1 to 6:1, fully linked.
    const EnhancerSettings enhancer = EnhancerSettings::from(depth, ratio);
    const double gL = gainComputer(levelDb(inL), enhancer.threshold, enhancer.ratio, enhancer.kneeFactor);
    const double gR = gainComputer(levelDb(inR), enhancer.threshold, enhancer.ratio, enhancer.kneeFactor);
    const double m = linkedMin(gL, gR);
    // Fully linked: both sides chase the same target m, the lower of the two detector gains.
    state.enhancerL = smooth(state.enhancerL, 0.0 * gL + m, c.enhancerAttack, c.release);
    state.enhancerR = smooth(state.enhancerR, 0.0 * gR + m, c.enhancerAttack, c.release);

    const double aL = dbToLinear(state.enhancerL);
    // The right gain is folded into bR here, so with mono the right output is twice inR.
    const double bR = mono ? 0.0 : dbToLinear(state.enhancerR) * inR;
    // For example, a gain of -6 dB gives a ≈ 0.501, so xL ≈ 1.5 inL.
    const double xL = (inL + inL) - aL * inL;
    const double xR = (inR + inR) - bR;

    // Limiter at 0 dBFS, 0.7 linked.
    const double limiterKnee = 1.0 / kLimiterRatio - 1.0;
    const double hL = gainComputer(levelDb(xL), kLimiterThreshold, kLimiterRatio, limiterKnee);
    const double hR = gainComputer(levelDb(xR), kLimiterThreshold, kLimiterRatio, limiterKnee);
    const double m2 = linkedMin(hL, hR);
    // For example, hL = -3 dB and hR = 0 dB give m2 = -3, so targets of -3 dB left and -2.1 dB
    // right.
    state.limiterL = smooth(state.limiterL, hL * kLimiterOwnWeight + m2 * kLimiterLink, c.limiterAttack, c.release);
    state.limiterR = smooth(state.limiterR, hR * kLimiterOwnWeight + m2 * kLimiterLink, c.limiterAttack, c.release);

    *outL = xL * dbToLinear(state.limiterL);
    if (!mono)
        *outR = xR * dbToLinear(state.limiterR);

    // Recovery comes after the outputs, so this frame's output still used the unrecovered gain.
    state.enhancerL = recover(state.enhancerL);
    state.limiterL = recover(state.limiterL);
    state.enhancerR = recover(state.enhancerR);
    state.limiterR = recover(state.limiterR);
}
