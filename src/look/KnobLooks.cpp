#include "KnobLooks.h"

#include "PanelImage.h"
#include "TolvarineAssets.h"

namespace tolvarine
{
int filmstripFrameFor(float proportion) noexcept { return static_cast<int>(proportion * 64.0f); }

void drawFilmstripFrame(juce::Graphics& g, const juce::Image& filmstrip, int width, int height, float proportion,
                        int density, juce::Graphics::ResamplingQuality quality)
{
    g.setImageResamplingQuality(quality);

    const int frameWidth = width * density, frameHeight = height * density;
    int sourceY = filmstripFrameFor(proportion) * frameHeight;
    if (sourceY >= filmstrip.getHeight())
        sourceY = filmstrip.getHeight() - frameHeight;

    // One frame into the knob's area: at density 1 a 1:1 copy, at density 2 a
    // 1:1 copy onto the physical pixels of a scale-2 context. An image that
    // failed to decode is invalid and draws nothing.
    g.drawImage(filmstrip, 0, 0, width, height, 0, sourceY, frameWidth, frameHeight);
}

namespace
{
void drawKnob(juce::Graphics& g, const PanelImage& strip, int width, int height, float proportion)
{
    const auto source = sourceFor(strip, physicalPixelScale(g));
    drawFilmstripFrame(g, source.image, width, height, proportion, source.density, source.quality);
}
} // namespace
} // namespace tolvarine

void CustomLookAndFeel_DepthSlider::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                                     float sliderPosProportional, float, float, juce::Slider&)
{
    tolvarine::drawKnob(g, {temp1, temp1Size, temp1_2x, temp1_2xSize}, width, height, sliderPosProportional);
}

void CustomLookAndFeel_SnapSlider::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                                    float sliderPosProportional, float, float, juce::Slider&)
{
    tolvarine::drawKnob(g, {temp4, temp4Size, temp4_2x, temp4_2xSize}, width, height, sliderPosProportional);
}
