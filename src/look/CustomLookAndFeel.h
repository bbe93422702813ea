#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Common base of the panel's looks: the framework's V4 look with its default
// colours. Each subclass overrides exactly one drawing operation.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel() = default;
};
