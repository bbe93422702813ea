#pragma once

// Tolvarine's signal processor: one stereo sample frame in, one frame out.
//
// Two stages in series, both working on per-sample levels in dB and smoothing
// only the resulting gains:
//   1. the enhancer: a fully linked compressor whose output is the input plus
//      what the compressor would have taken away, 2x - a*x;
//   2. a partly linked limiter at 0 dBFS (1000:1, 2 dB knee).
//
// Everything is IEEE-754 double precision and evaluated in the order written
// here: the results are meant to be reproducible bit for bit.
class CDSP
{
public:
    CDSP() noexcept = default;

    // Processes one frame. The inputs are read before either destination is
    // written, so a destination may alias its input. With mono set only the
    // left destination is touched.
    void DoProcess(double inL, double inR, double* outL, double* outR, double sampleRate, double depth,
                   double ratio, bool mono) noexcept;

    // Gains back to 0 dB (unity). Called from prepareToPlay.
    void reset() noexcept;

    // The smoothed gains, in dB. Exposed for tests and diagnostics.
    struct Gains
    {
        double enhancerL = 0.0, limiterL = 0.0, enhancerR = 0.0, limiterR = 0.0;
    };
    [[nodiscard]] const Gains& gains() const noexcept { return state; }

    // Building blocks, public so they can be checked against hand-worked values.
    struct Coefficients
    {
        double enhancerAttack = 0.0, release = 0.0, limiterAttack = 0.0;
    };
    [[nodiscard]] static Coefficients coefficientsFor(double sampleRate) noexcept;
    [[nodiscard]] static double levelDb(double x) noexcept;
    // Gain (dB, never above 0 but for rounding) for a level with a 2 dB soft knee.
    [[nodiscard]] static double gainComputer(double level, double threshold, double ratio) noexcept
    {
        double y;
        if (level <= threshold - 1.0)
            y = level;
        else if (level > threshold + 1.0)
            y = (level - threshold) / ratio + threshold;
        else
            y = (1.0 / ratio - 1.0) * (level - threshold + 1.0) * (level - threshold + 1.0) * 0.25 + level;
        return y - level;
    }
    [[nodiscard]] static double linkedMin(double a, double b) noexcept;
    [[nodiscard]] static double dbToLinear(double db) noexcept;

    // The constants of the signal path (shared with the block form).
    static constexpr double kLn10 = 2.302585092994046;
    static constexpr double kLimiterThreshold = 0.0;
    static constexpr double kLimiterRatio = 1000.0;
    // Limiter link: 0.7 of the linked gain plus the rest of the own gain.
    // 1 - 0.7 is 0.30000000000000004 in double precision, and that is the weight used.
    static constexpr double kLimiterLink = 0.7;
    static constexpr double kLimiterOwnWeight = 1.0 - kLimiterLink;

private:
    // The block form of DoProcess works on the same gains and coefficients.
    friend class CDSPBlock;

    Gains state;

    // The coefficients depend on the sample rate alone; they are recomputed
    // only when it changes (same expressions, so the same bits).
    double cachedRate = -1.0;
    Coefficients coeffs;
};
