#pragma once

#include "SignalPath.h"

// Tolvarine's signal processor: one stereo sample frame in, one frame out.
//
// Two stages in series, both working on per-sample levels in dB and smoothing
// only the resulting gains:
//   1. the enhancer: a fully linked compressor whose output is the input plus
//      what the compressor would have taken away, 2x - a*x;
//   2. a partly linked limiter at 0 dBFS (1000:1, 2 dB knee).
// DoProcess (CDSP.cpp) is the whole path in the order it is evaluated, built
// from the blocks in SignalPath.h; every operation is IEEE-754 double
// precision, so the result is the same bit for bit on every machine.
class CDSP
{
public:
    // The four smoothed gains in dB: all the state there is.
    struct Gains
    {
        double enhancerL = 0.0, limiterL = 0.0, enhancerR = 0.0, limiterR = 0.0;
    };

    // Processes one frame. The inputs are read before either destination is
    // written, so a destination may alias its input. With mono set only the
    // left destination is touched.
    void DoProcess(double inL, double inR, double* outL, double* outR, double sampleRate, double depth, double ratio,
                   bool mono) noexcept;

    // Gains back to 0 dB (unity). Called from prepareToPlay.
    void reset() noexcept { state = {}; }

    // The gains, which the block form (CDSPBlock) carries on from frame to frame.
    [[nodiscard]] Gains& gains() noexcept { return state; }
    [[nodiscard]] const Gains& gains() const noexcept { return state; }

private:
    Gains state;
    signalpath::CoefficientCache coefficients;
};
