#pragma once

// What the plug-in must output, written out frame by frame from the signal processor alone (no
// framework), for hosts of any format to be compared with: Enable read once per block (here it
// is constant), inputs below 1e-8 flushed to 0, Depth and Snap as the processor holds them
// (single precision, on their 0.001 grid) widened to double, CDSP::DoProcess for each frame, and
// the result narrowed back to single precision.
//
// Compile with -ffp-contract=off, as the signal processor is.
#include "CDSP.h"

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

using Channels = std::vector<std::vector<float>>; // [channel][frame], one or two channels

// A mono input (one channel) runs the processor's mono layout.
inline Channels process(const Channels& in, double sampleRate, const Settings& s)
{
    Channels out = in;
    if (!s.enable || in.empty())
        return out; // float to double to float is exact
    const bool mono = in.size() < 2;
    CDSP dsp;
    dsp.reset();
    for (size_t i = 0; i < in[0].size(); ++i)
    {
        double l = in[0][i];
        double r = mono ? l : static_cast<double>(in[1][i]);
        if (std::fabs(l) < 1e-8)
            l = 0.0;
        if (std::fabs(r) < 1e-8)
            r = 0.0;
        double outL = 0.0, outR = 0.0;
        dsp.DoProcess(l, r, &outL, &outR, sampleRate, static_cast<double>(s.depth), static_cast<double>(s.snap), mono);
        out[0][i] = static_cast<float>(outL);
        if (!mono)
            out[1][i] = static_cast<float>(outR);
    }
    return out;
}
} // namespace tolvarine::model
