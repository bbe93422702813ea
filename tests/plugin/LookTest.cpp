// The panel's looks and the embedded images they draw.
#include "GuiTestSupport.h"
#include "TolvarineAssets.h"
#include "look/ButtonLooks.h"
#include "look/KnobLooks.h"
#include "look/PanelImage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace
{
// Reads an asset from the source tree's assets directory, whole and in binary. A file that does
// not open gives an empty vector, which then fails the size check.
std::vector<char> readFile(const char* name)
{
    std::ifstream in(std::string(TOLVARINE_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Cuts one frame out of a vertical filmstrip of square frames, 193 pixels wide at 1x. With density
// 2 each frame is 386 square, so frame 3 at 2x starts at row 1158.
juce::Image frameOf(const juce::Image& strip, int frame, int density = 1)
{
    const int n = 193 * density;
    return strip.getClippedImage({0, frame * n, n, n});
}

juce::Image blank(int w, int h)
{
    // Cleared on creation, so every pixel starts at ARGB 0, the value isBlank looks for.
    juce::Image image(juce::Image::ARGB, w, h, true);
    return image;
}

// True only when every pixel's ARGB is 0; an image with no pixels counts as blank.
bool isBlank(const juce::Image& image)
{
    const juce::Image::BitmapData d(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (d.getPixelColour(x, y).getARGB() != 0)
                return false;
    return true;
}
} // namespace

TEST(Assets, EmbeddedArraysAreTheCommittedFilesByteForByte)
{
    struct Case
    {
        const unsigned char* data;
        int size;
        const char* file;
        int width, height;
    };
    // The knob strips hold 65 frames of 193 rows each (65 x 193 = 12545), and every 2x asset
    // doubles both sides of its 1x one (65 x 386 = 25090).
    const Case cases[] = {{temp1, temp1Size, "knob_depth.png", 193, 12545},
                          {temp2, temp2Size, "background.png", 643, 403},
                          {temp3, temp3Size, "lamp.png", 47, 47},
                          {temp4, temp4Size, "knob_ratio.png", 193, 12545},
                          {temp1_2x, temp1_2xSize, "knob_depth@2x.png", 386, 25090},
                          {temp2_2x, temp2_2xSize, "background@2x.png", 1286, 806},
                          {temp3_2x, temp3_2xSize, "lamp@2x.png", 94, 94},
                          {temp4_2x, temp4_2xSize, "knob_ratio@2x.png", 386, 25090}};
    for (const auto& c : cases)
    {
        const auto file = readFile(c.file);
        // Asserted rather than expected, so the byte comparison below reads exactly size bytes of
        // the array and never past its end.
        ASSERT_EQ(static_cast<size_t>(c.size), file.size()) << c.file;
        EXPECT_TRUE(std::equal(file.begin(), file.end(), reinterpret_cast<const char*>(c.data))) << c.file;

        // Fetched through the image cache: decoded once, the same image every time.
        const auto image = juce::ImageCache::getFromMemory(c.data, c.size);
        EXPECT_EQ(image.getWidth(), c.width) << c.file;
        EXPECT_EQ(image.getHeight(), c.height) << c.file;
        EXPECT_EQ(image, juce::ImageCache::getFromMemory(c.data, c.size)) << c.file;
    }
}

TEST(KnobLooks, FrameIsTruncatedNotRounded)
{
    // filmstripFrameFor must truncate proportion x 64 and not clamp it. 0.0156 x 64 = 0.998 gives
    // 0, not 1, and 1.02 x 64 = 65.28 gives 65, one past the last frame.
    const std::pair<float, int> cases[] = {{0.0f, 0},    {0.015625f, 1}, {0.0156f, 0},    {0.5f, 32},
                                           {0.999f, 63}, {1.0f, 64},     {1.015625f, 65}, {1.02f, 65}};
    for (const auto& [proportion, frame] : cases)
        EXPECT_EQ(tolvarine::filmstripFrameFor(proportion), frame) << proportion;
}

// Each knob look copies exactly one frame of its own filmstrip, pixel for pixel.
TEST(KnobLooks, DrawExactlyTheFrameForThePosition)
{
    CustomLookAndFeel_DepthSlider depthLook;
    CustomLookAndFeel_SnapSlider snapLook;
    struct Look
    {
        juce::LookAndFeel& look;
        juce::Image strip;
    };
    const Look looks[] = {{depthLook, juce::ImageCache::getFromMemory(temp1, temp1Size)},
                          {snapLook, juce::ImageCache::getFromMemory(temp4, temp4Size)}};
    // The look clamps where filmstripFrameFor does not: 1.02 must still draw frame 64, the last of
    // the 65 frames.
    const std::pair<float, int> positions[] = {{0.0f, 0}, {1.0f / 64.0f, 1}, {0.999f, 63}, {1.0f, 64}, {1.02f, 64}};

    juce::Slider slider;
    for (const auto& l : looks)
        for (const auto& [proportion, frame] : positions)
        {
            // A fresh transparent canvas for each case, so nothing from an earlier draw can match
            // by accident.
            auto canvas = blank(193, 193);
            {
                // The Graphics lives in its own scope, so it is destroyed before the canvas is
                // compared.
                juce::Graphics g(canvas);
                l.look.drawRotarySlider(g, 0, 0, 193, 193, proportion, 0.0f, 1.0f, slider);
            }
            EXPECT_TRUE(testsupport::samePixels(canvas, {0, 0}, frameOf(l.strip, frame)))
                << "proportion " << proportion << " frame " << frame;
        }

    // Frame 64 is the strip's last 193 rows, 12352 to 12544.
    EXPECT_EQ(64 * 193, 12352);
    // The height less one is the last row index, so frame 64 ends exactly at the end of the strip
    // and no partial frame is left over.
    EXPECT_EQ(looks[0].strip.getHeight() - 1, 12544);
}

// At scale 2 each look copies one frame of its own 2x strip onto the physical
// pixels: frame i from rows 386 i, 386 x 386 pixels for the 193 x 193 knob.
TEST(KnobLooks, AtScaleTwoDrawExactlyThe2xFrameForThePosition)
{
    CustomLookAndFeel_DepthSlider depthLook;
    CustomLookAndFeel_SnapSlider snapLook;
    struct Look
    {
        juce::LookAndFeel& look;
        juce::Image strip2x;
    };
    const Look looks[] = {{depthLook, juce::ImageCache::getFromMemory(temp1_2x, temp1_2xSize)},
                          {snapLook, juce::ImageCache::getFromMemory(temp4_2x, temp4_2xSize)}};
    // 0.3 x 64 = 19.2, which truncates to frame 19.
    const std::pair<float, int> positions[] = {{0.0f, 0},    {1.0f / 64.0f, 1}, {0.3f, 19},
                                               {0.999f, 63}, {1.0f, 64},        {1.02f, 64}};

    juce::Slider slider;
    for (const auto& l : looks)
        for (const auto& [proportion, frame] : positions)
        {
            auto canvas = blank(386, 386);
            {
                juce::Graphics g(canvas);
                // Scaling the context by 2 gives the look a physical scale of 2. It still draws a
                // 193 x 193 knob, but it must take the frame from the 2x strip and cover 386 x 386
                // pixels.
                g.addTransform(juce::AffineTransform::scale(2.0f));
                l.look.drawRotarySlider(g, 0, 0, 193, 193, proportion, 0.0f, 1.0f, slider);
            }
            EXPECT_TRUE(testsupport::samePixels(canvas, {0, 0}, frameOf(l.strip2x, frame, 2)))
                << "proportion " << proportion << " frame " << frame;
        }
    EXPECT_EQ(looks[0].strip2x.getHeight() - 64 * 386, 386); // frame 64 is the last 386 rows
}

// Which image a panel bitmap is drawn from, and how, at each physical scale.
TEST(PanelImage, OneXUpToScaleOneTwoXAboveExactAtTwo)
{
    // The lamp is 47 x 47 at 1x and 94 x 94 at 2x, as the assets test checks.
    const tolvarine::PanelImage lamp{temp3, temp3Size, temp3_2x, temp3_2xSize};
    constexpr auto low = juce::Graphics::lowResamplingQuality;
    constexpr auto high = juce::Graphics::highResamplingQuality;
    struct Case
    {
        float scale;
        int density;
        juce::Graphics::ResamplingQuality quality;
    };
    // Scales up to 1, and within 0.0005 above it, use the 1x image at low quality. Larger scales
    // use the 2x image: at high quality in general, and at low quality within 0.0005 of exactly 2,
    // where the 2x image maps one to one onto the pixels.
    const Case cases[] = {{0.5f, 1, low},  {1.0f, 1, low},    {1.0005f, 1, low}, {1.01f, 2, high}, {1.25f, 2, high},
                          {1.5f, 2, high}, {1.9995f, 2, low}, {2.0f, 2, low},    {2.5f, 2, high},  {3.0f, 2, high}};
    for (const auto& c : cases)
    {
        const auto source = tolvarine::sourceFor(lamp, c.scale);
        EXPECT_EQ(source.density, c.density) << c.scale;
        EXPECT_EQ(source.quality, c.quality) << c.scale;
        // A width of 47 x density shows which of the two images was picked.
        EXPECT_EQ(source.image.getWidth(), 47 * c.density) << c.scale;
    }

    // A 2x image that does not decode leaves the 1x one, as before.
    const unsigned char notAnImage[] = {'n', 'o', 'p', 'e'};
    const auto fallback = tolvarine::sourceFor({temp3, temp3Size, notAnImage, 4}, 2.0f);
    EXPECT_EQ(fallback.density, 1);
    EXPECT_EQ(fallback.image, juce::ImageCache::getFromMemory(temp3, temp3Size));
}

TEST(PanelImage, ThePhysicalScaleIsTheContextsTransform)
{
    auto canvas = blank(10, 10);
    juce::Graphics g(canvas);
    EXPECT_EQ(tolvarine::physicalPixelScale(g), 1.0f);
    g.addTransform(juce::AffineTransform::scale(1.5f));
    EXPECT_EQ(tolvarine::physicalPixelScale(g), 1.5f);
    // The transforms compose: 1.5 then 2 gives 3, and the added translation leaves the scale
    // alone.
    g.addTransform(juce::AffineTransform::scale(2.0f).translated(3.0f, 5.0f));
    EXPECT_EQ(tolvarine::physicalPixelScale(g), 3.0f);
}

TEST(KnobLooks, AFilmstripThatFailedToDecodeDrawsNothing)
{
    auto canvas = blank(193, 193);
    {
        juce::Graphics g(canvas);
        // An empty Image is what a failed decode yields, and drawFilmstripFrame must leave the
        // canvas untouched when given one.
        tolvarine::drawFilmstripFrame(g, juce::Image(), 193, 193, 0.5f);
    }
    EXPECT_TRUE(isBlank(canvas));
}

TEST(ButtonLooks, EnableButtonDrawsNoPixelOnOrOff)
{
    CustomLookAndFeel_BypassBtn look;
    juce::ToggleButton button;
    // The look is declared before the button, so it outlives it.
    button.setLookAndFeel(&look);
    button.setBounds(0, 0, 47, 47);
    for (const bool on : {false, true})
    {
        button.setToggleState(on, juce::dontSendNotification);
        // Nothing is drawn in either state, so only the background under the button shows.
        EXPECT_TRUE(isBlank(testsupport::render(button))) << on;
    }
    // Detached before the look goes out of scope, so no component still refers to it when it is
    // destroyed.
    button.setLookAndFeel(nullptr);
}

TEST(ButtonLooks, NotificationIsTheSameRedDiscInEveryState)
{
    CustomLookAndFeel_NoticationBtn look;
    juce::ImageButton button;
    button.setLookAndFeel(&look);
    button.setBounds(0, 0, 24, 24);

    // Without an image the framework does not ask the look to draw.
    EXPECT_TRUE(isBlank(testsupport::render(button)));

    const auto lamp = juce::ImageCache::getFromMemory(temp3, temp3Size);
    // The same lamp serves the normal, over and down states, with no resizing and no overlay. The
    // checks below show the look draws its own disc and not this image.
    button.setImages(false, false, false, lamp, 1.0f, {}, lamp, 1.0f, {}, lamp, 1.0f, {}, 0.0f);
    const auto normal = testsupport::render(button);
    const juce::Image::BitmapData d(normal, juce::Image::BitmapData::readOnly);
    EXPECT_EQ(d.getPixelColour(12, 2).getARGB(), 0xFFFF0000u);  // disc
    EXPECT_EQ(d.getPixelColour(12, 8).getARGB(), 0xFFFFFFFFu);  // bar
    EXPECT_EQ(d.getPixelColour(12, 15).getARGB(), 0xFFFF0000u); // gap
    EXPECT_EQ(d.getPixelColour(12, 19).getARGB(), 0xFFFFFFFFu); // dot
    EXPECT_EQ(d.getPixelColour(0, 0).getAlpha(), 0);            // outside the disc

    // Over and down must render pixel for pixel what the normal state did.
    for (const auto state : {juce::Button::buttonOver, juce::Button::buttonDown})
    {
        button.setState(state);
        EXPECT_TRUE(testsupport::samePixels(testsupport::render(button), {0, 0}, normal)) << state;
    }
    button.setLookAndFeel(nullptr);
}
