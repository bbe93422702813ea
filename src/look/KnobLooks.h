#pragma once

#include "CustomLookAndFeel.h"

// The two knobs are pre-rendered filmstrips: 65 frames of 193 x 193 stacked
// top to bottom, frame 0 at the minimum, frame 64 at the maximum. Each repaint
// copies one frame, pixel for pixel. Above scale 1 the frame comes from the
// 2x strip (386 x 386 frames), copied pixel for pixel onto the physical pixels
// at scale 2 (see PanelImage.h).

class CustomLookAndFeel_DepthSlider : public CustomLookAndFeel
{
public:
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

class CustomLookAndFeel_SnapSlider : public CustomLookAndFeel
{
public:
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

namespace tolvarine
{
// Frame shown for a knob position: truncated, not rounded, so only 1.0 shows frame 64.
[[nodiscard]] int filmstripFrameFor(float proportion) noexcept;

// Draws the frame for `proportion` from a filmstrip into (0, 0, width, height).
// The drawing height is the stride; past the strip's end, the last frame shows.
// A strip of `density` 2 has frames of twice the size (stride 2 x height).
void drawFilmstripFrame(juce::Graphics&, const juce::Image& filmstrip, int width, int height, float proportion,
                        int density = 1,
                        juce::Graphics::ResamplingQuality quality = juce::Graphics::lowResamplingQuality);
} // namespace tolvarine
