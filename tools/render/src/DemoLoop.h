#pragma once

// A short drum loop of our own, synthesised from scratch, so that the renderer has something to
// play on a machine without any audio of its own.
#include <juce_audio_basics/juce_audio_basics.h>

namespace tolvarine::render
{
inline constexpr double demoSampleRate = 48000.0;
inline constexpr double demoTempo = 120.0; // beats per minute
inline constexpr int demoBars = 4;         // of 4/4: 8 seconds at 120 BPM

// Kick, snare and hi-hats, stereo, peaking at -6 dBFS. The same call gives the same samples.
[[nodiscard]] juce::AudioBuffer<float> makeDemoLoop(double sampleRate = demoSampleRate);
} // namespace tolvarine::render
