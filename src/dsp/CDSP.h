#pragma once

#include "SignalPath.h"

#include <memory>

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
// processBlock (CDSPBlock.cpp) gives the same bits a block at a time, faster.
class CDSP
{
public:
    // The four smoothed gains in dB: all the state there is.
    struct Gains
    {
        double enhancerL = 0.0, limiterL = 0.0, enhancerR = 0.0, limiterR = 0.0;
    };

    CDSP();
    ~CDSP();

    // Processes one frame. The inputs are read before either destination is
    // written, so a destination may alias its input. With mono set only the
    // left destination is touched.
    void DoProcess(double inL, double inR, double* outL, double* outR, double sampleRate, double depth, double ratio,
                   bool mono) noexcept;

    // Processes n frames of constant Depth and Snap, exactly as
    //     for each frame i: DoProcess(inL[i] flushed, inR[i] flushed, outL + i,
    //                                 outR + i, sampleRate, depth, ratio, mono)
    // where a flushed input is 0 if its magnitude is below 1e-8 (as the audio
    // processor hands inputs to DoProcess). The samples may be float or double,
    // read as the doubles they are and written rounded once; the outputs may be
    // the inputs. With mono set, outR is not touched (and may be null) and inR
    // is read as the right input (usually inL). Never allocates.
    template <class Sample>
    void processBlock(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, int n, double sampleRate,
                      double depth, double ratio, bool mono) noexcept;

    // Gains back to 0 dB (unity). Called from prepareToPlay.
    void reset() noexcept { state = {}; }

    [[nodiscard]] const Gains& gains() const noexcept { return state; }

    // The instruction sets processBlock is compiled for. A CDSP starts with the
    // newest this processor has; tests and benchmarks may pick another. Every
    // one gives the same bits.
    enum class Isa
    {
        baseline, // the build's own target (x86-64: SSE2, two lanes)
        avx2,     // x86-64-v3: four lanes in one register
        avx512    // x86-64-v4: four lanes, with AVX-512's masks and 64-bit operations
    };
    [[nodiscard]] static bool supports(Isa isa) noexcept;
    [[nodiscard]] static Isa preferred() noexcept;
    void useIsa(Isa isa) noexcept; // ignored if not supported
    [[nodiscard]] Isa isa() const noexcept { return chosen; }

private:
    struct BlockStorage; // processBlock's chunks in flight (CDSPBlock.cpp)

    Gains state;
    signalpath::CoefficientCache coefficients;
    Isa chosen = preferred();
    std::unique_ptr<BlockStorage> block;
};
