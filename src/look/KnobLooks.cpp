#include "KnobLooks.h"

#include "TolvarineAssets.h"

namespace tolvarine
{
int filmstripFrameFor(float proportion) noexcept
{
    return static_cast<int>(proportion * 64.0f);
}

void drawFilmstripFrame(juce::Graphics& g, const juce::Image& filmstrip, int width, int height, float proportion)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);

    int sourceY = filmstripFrameFor(proportion) * height;
    if (sourceY >= filmstrip.getHeight())
        sourceY = filmstrip.getHeight() - height;

    // Same size source and destination: a 1:1 copy of one frame. An image that
    // failed to decode is invalid and draws nothing.
    g.drawImage(filmstrip, 0, 0, width, height, 0, sourceY, width, height);
}
} // namespace tolvarine

void CustomLookAndFeel_DepthSlider::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                                     float sliderPosProportional, float, float, juce::Slider&)
{
    tolvarine::drawFilmstripFrame(g, juce::ImageCache::getFromMemory(temp1, temp1Size), width, height,
                                  sliderPosProportional);
}

void CustomLookAndFeel_SnapSlider::drawRotarySlider(juce::Graphics& g, int, int, int width, int height,
                                                    float sliderPosProportional, float, float, juce::Slider&)
{
    tolvarine::drawFilmstripFrame(g, juce::ImageCache::getFromMemory(temp4, temp4Size), width, height,
                                  sliderPosProportional);
}
