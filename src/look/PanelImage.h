#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tolvarine
{
// One of the panel's bitmaps, compiled in twice: at the panel's own size (1x) and at twice
// that size (2x), drawn where one panel pixel covers more than one physical pixel (a Retina
// display, a desktop scaled to 150 or 200 %, a host's content scale).
struct PanelImage
{
    const unsigned char* data;
    int size;
    const unsigned char* data2x;
    int size2x;
};

// Physical pixels per panel pixel where `g` draws.
[[nodiscard]] float physicalPixelScale(const juce::Graphics&);

// What to draw from at a physical scale: the image, how many of its pixels make one panel
// pixel, and the resampling that keeps it exact where it can be.
struct ImageSource
{
    juce::Image image;
    int density = 1;
    juce::Graphics::ResamplingQuality quality = juce::Graphics::lowResamplingQuality;
};

// Up to scale 1: the 1x image, copied at low resampling quality, as it always was. Above 1:
// the 2x image, copied pixel for pixel at scale 2 and resampled at high quality at any other
// scale. A 2x image that fails to decode falls back to the 1x one.
[[nodiscard]] ImageSource sourceFor(const PanelImage&, float physicalScale);

// Draws the whole image with its top-left corner at `topLeft`, at its panel size.
void drawPanelImage(juce::Graphics&, const PanelImage&, juce::Point<int> topLeft);
} // namespace tolvarine
