/*
 * Converts between the framework's audio buffers and [channel][frame] vectors, and compares
 * buffers bit for bit, so tests can pass Signals.h material through framework buffers and check
 * results exactly.
 */
#pragma once

// The framework's audio buffers beside the plain signals of Signals.h: conversions both ways and
// the same bit-for-bit comparison.
#include "support/Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <string>
#include <vector>

namespace signals
{
template <class Sample> juce::AudioBuffer<Sample> bufferOf(const std::vector<std::vector<Sample>>& channels)
{
    // The frame count comes from the first channel alone, so every other channel must hold at
    // least that many samples. An empty list gives a buffer with no channels and no frames.
    const int frames = channels.empty() ? 0 : static_cast<int>(channels[0].size());
    juce::AudioBuffer<Sample> b(static_cast<int>(channels.size()), frames);
    for (int c = 0; c < b.getNumChannels(); ++c)
        std::copy(channels[size_t(c)].begin(), channels[size_t(c)].begin() + frames, b.getWritePointer(c));
    return b;
}

template <class Sample> std::vector<std::vector<Sample>> channelsOf(const juce::AudioBuffer<Sample>& b)
{
    std::vector<std::vector<Sample>> channels(size_t(b.getNumChannels()));
    for (int c = 0; c < b.getNumChannels(); ++c)
        channels[size_t(c)].assign(b.getReadPointer(c), b.getReadPointer(c) + b.getNumSamples());
    return channels;
}

template <class Sample> bool sameBits(const juce::AudioBuffer<Sample>& a, const juce::AudioBuffer<Sample>& b)
{
    // Buffers of different shapes are unequal before any sample is read.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // Samples are compared by their bits, so 0.0 and -0.0 differ, while NaNs with equal bits
    // match.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (!std::equal(a.getReadPointer(c), a.getReadPointer(c) + a.getNumSamples(), b.getReadPointer(c),
                        [](Sample x, Sample y) { return sameBits(x, y); }))
            return false;
    return true;
}

template <class Sample>
std::string firstDifference(const juce::AudioBuffer<Sample>& a, const juce::AudioBuffer<Sample>& b)
{
    // Both buffers are copied into vectors, so the message takes the vector form: "channel c,
    // frame i: x vs y", or a count mismatch.
    return firstDifference(channelsOf(a), channelsOf(b));
}
} // namespace signals
