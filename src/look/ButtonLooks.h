#pragma once

#include "CustomLookAndFeel.h"

// The Enable button is a transparent click area over the push button painted
// in the panel; the editor paints the lit lamp beneath it.
class CustomLookAndFeel_BypassBtn : public CustomLookAndFeel
{
public:
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The update notification: a red disc with a white exclamation mark, the same
// in every state. The framework only calls this while the button has a valid
// image, which is never drawn.
class CustomLookAndFeel_NoticationBtn : public CustomLookAndFeel
{
public:
    void drawImageButton(juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;
};
