#pragma once

#include <juce_core/juce_core.h>

namespace tolvarine
{
// The about box: version, credits and copyright, in Japanese or English.
struct AboutTexts
{
    juce::String title, text;
};
[[nodiscard]] AboutTexts aboutTexts(bool japanese);

// The question asked while a newer release is known.
struct UpdateTexts
{
    juce::String title, message, yes, no;
};
[[nodiscard]] UpdateTexts updateTexts(bool japanese);
} // namespace tolvarine
