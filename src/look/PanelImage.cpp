#include "PanelImage.h"

#include <cmath>

namespace tolvarine
{
namespace
{
// Transforms composed in single precision land a hair off 1 or 2; that must not turn a plain
// copy into a resampled one.
constexpr float scaleTolerance = 0.001f;
} // namespace

float physicalPixelScale(const juce::Graphics& g) { return g.getInternalContext().getPhysicalPixelScaleFactor(); }

ImageSource sourceFor(const PanelImage& panelImage, float physicalScale)
{
    if (physicalScale <= 1.0f + scaleTolerance)
        return {juce::ImageCache::getFromMemory(panelImage.data, panelImage.size), 1,
                juce::Graphics::lowResamplingQuality};

    // Fetched only here, so a panel that is never shown above scale 1 never decodes the 2x images.
    auto image2x = juce::ImageCache::getFromMemory(panelImage.data2x, panelImage.size2x);
    if (!image2x.isValid())
        return {juce::ImageCache::getFromMemory(panelImage.data, panelImage.size), 1,
                juce::Graphics::lowResamplingQuality};

    const bool pixelForPixel = std::abs(physicalScale - 2.0f) <= scaleTolerance;
    return {image2x, 2, pixelForPixel ? juce::Graphics::lowResamplingQuality : juce::Graphics::highResamplingQuality};
}

void drawPanelImage(juce::Graphics& g, const PanelImage& panelImage, juce::Point<int> topLeft)
{
    const auto source = sourceFor(panelImage, physicalPixelScale(g));
    const auto& image = source.image;
    const int panelWidth = image.getWidth() / source.density, panelHeight = image.getHeight() / source.density;
    g.setImageResamplingQuality(source.quality);
    g.drawImage(image, topLeft.x, topLeft.y, panelWidth, panelHeight, 0, 0, image.getWidth(), image.getHeight());
}
} // namespace tolvarine
