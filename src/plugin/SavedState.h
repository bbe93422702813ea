#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tolvarine
{
// The block a host keeps in its project for the plug-in: the three parameter values as the
// attributes of one XML element, MYPLUGINSETTINGS, in the framework's XML-in-binary frame
// ("VC2!", the text's length, the text, a zero byte).
struct SavedState
{
    // Each attribute as a number (the framework's number reading), or nothing when it is missing.
    std::optional<double> enable, depth, ratio;

    // The block for these values, replacing whatever `destination` held. Enable is written as 1 or
    // 0, Depth and Snap as the framework's text for the value widened to double.
    static void write(bool enable, float depth, float ratio, juce::MemoryBlock& destination);

    // The values a block holds, or nothing when it is not a state at all: too short, another magic
    // number, a length of 0 or less, a text that is not well-formed XML as the framework reads it,
    // or an element with another tag. Children of the element are ignored.
    [[nodiscard]] static std::optional<SavedState> read(const void* data, int sizeInBytes);

    // The element's tag, matched without regard to case.
    static constexpr const char* tag = "MYPLUGINSETTINGS";
};
} // namespace tolvarine
