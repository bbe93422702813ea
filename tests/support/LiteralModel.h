#pragma once

// What the plug-in must output, written out frame by frame from the signal processor alone (no
// framework), for the processor's block path and hosts of any format to be compared with: Enable
// read once per block (off: the block is left as it is), inputs below 1e-8 flushed to 0, Depth and
// Snap as the processor holds them (single precision, on their 0.001 grid) widened to double,
// CDSP::DoProcess for each frame, and the result rounded back to the block's precision.
#include "CDSP.h"
#include "support/Signals.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace tolvarine::model
{
struct Settings
{
    bool enable = true;
    float depth = 0.3f; // as the processor holds them (see onParameterGrid)
    float snap = 0.6f;
};

// A value a host sends for Depth or Snap, as the parameter keeps it: snapped to the 0.001 grid in
// single precision and clamped to 0..1, the same arithmetic as the framework's range.
inline float onParameterGrid(float v)
{
    const float interval = 0.001f;
    const float snapped = interval * std::floor(v / interval + 0.5f);
    return snapped <= 0.0f ? 0.0f : (snapped >= 1.0f ? 1.0f : snapped);
}

// Two sets of gains with the same bits.
inline bool sameGains(const CDSP::Gains& a, const CDSP::Gains& b)
{
    using signals::sameBits;
    return sameBits(a.enhancerL, b.enhancerL) && sameBits(a.enhancerR, b.enhancerR) &&
           sameBits(a.limiterL, b.limiterL) && sameBits(a.limiterR, b.limiterR);
}

// The processor's gains carry on from block to block, as here.
class LiteralProcessor
{
public:
    // One block in place; one channel runs the processor's mono layout.
    template <class Sample>
    void process(Sample* const* channels, int numChannels, int frames, double sampleRate, const Settings& s)
    {
        if (!s.enable || numChannels < 1)
            return;
        const bool mono = numChannels < 2;
        Sample* left = channels[0];
        Sample* right = mono ? left : channels[1];
        for (int i = 0; i < frames; ++i)
        {
            double l = left[i];
            double r = right[i];
            if (std::fabs(l) < 1e-8)
                l = 0.0;
            if (std::fabs(r) < 1e-8)
                r = 0.0;
            double outL = 0.0, outR = 0.0;
            dsp.DoProcess(l, r, &outL, &outR, sampleRate, static_cast<double>(s.depth), static_cast<double>(s.snap),
                          mono);
            left[i] = static_cast<Sample>(outL);
            if (!mono)
                right[i] = static_cast<Sample>(outR);
        }
    }

    void reset() { dsp.reset(); }
    [[nodiscard]] const CDSP::Gains& gains() const { return dsp.gains(); }

private:
    CDSP dsp;
};

using Channels = std::vector<std::vector<float>>; // [channel][frame], one or two channels

// A whole signal from a fresh start.
inline Channels process(const Channels& in, double sampleRate, const Settings& s)
{
    Channels out = in;
    std::vector<float*> channels;
    for (auto& c : out)
        channels.push_back(c.data());
    const int frames = out.empty() ? 0 : static_cast<int>(out[0].size());
    LiteralProcessor().process(channels.data(), static_cast<int>(channels.size()), frames, sampleRate, s);
    return out;
}
} // namespace tolvarine::model
