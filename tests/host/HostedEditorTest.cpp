// The built plug-in's editor as a DAW shows it at a content scale: the framework's VST3 hosting
// hands the scale to the plug-in's view (IPlugViewContentScaleSupport), sizes its window from
// what the view reports, and the window's pixels are read back from the X server.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "WindowGrab.h"

using namespace tolvarine::hosttest;

namespace
{
juce::Image asset(const char* name)
{
    return juce::ImageFileFormat::loadFrom(juce::File(TOLVARINE_SOURCE_DIR).getChildFile("assets").getChildFile(name));
}

// True when `shot` at `at` holds exactly the colours of `expected` (the whole of it).
bool samePixels(const juce::Image& shot, juce::Point<int> at, const juce::Image& expected)
{
    const juce::Image::BitmapData a(shot, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(expected, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
            if (a.getPixelColour(at.x + x, at.y + y).getPixelARGB().getNativeARGB() !=
                b.getPixelColour(x, y).withAlpha((juce::uint8)255).getPixelARGB().getNativeARGB())
                return false;
    return true;
}
} // namespace

// At content scale 2 the editor keeps its 643 x 403 panel but reports twice that many physical
// pixels, and shows the 2x images one to one on them; at 1 it is the 1x panel as before. The
// default values show Depth frame 19, Ratio frame 38 and the lit lamp.
TEST(HostedEditor, ContentScaleSetsThePhysicalSizeAndTheImagesDrawn)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    struct Scale
    {
        int factor;
        const char *background, *depthStrip, *ratioStrip, *lamp;
    };
    const Scale scales[] = {{1, "background.png", "knob_depth.png", "knob_ratio.png", "lamp.png"},
                            {2, "background@2x.png", "knob_depth@2x.png", "knob_ratio@2x.png", "lamp@2x.png"}};
    for (const auto& scale : scales)
    {
        SCOPED_TRACE("content scale " + std::to_string(scale.factor));
        const int s = scale.factor;

        auto instance = createHosted();
        ASSERT_NE(instance, nullptr);
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 643, 403));

        // What a host does on a high-density screen; the host window follows the view's size.
        editor->setScaleFactor(static_cast<float>(s));
        EXPECT_EQ(editor->getWidth(), 643 * s);
        EXPECT_EQ(editor->getHeight(), 403 * s);

        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The plug-in paints through the host's run loop: let it attach, tick and paint.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
        EXPECT_EQ(editor->getWidth(), 643 * s); // unchanged once attached to the window

        const auto shot = tolvarine::grabWindow((::Window) (juce::pointer_sized_int) editor->getWindowHandle(),
                                                editor->getLocalBounds());
        editor->removeFromDesktop();
        editor.reset();
        instance.reset();

        // The spots the editor's own tests check, all left of x = 1140: a narrow virtual screen
        // (1280 pixels) may cut off the 2x window's right edge.
        ASSERT_TRUE(shot.isValid());
        ASSERT_GE(shot.getWidth(), 566 * s);
        ASSERT_EQ(shot.getHeight(), 403 * s);
        const int n = 193 * s;
        const auto background = asset(scale.background);
        EXPECT_TRUE(samePixels(shot, {0, 0}, background.getClippedImage({0, 0, shot.getWidth(), 20 * s})));
        EXPECT_TRUE(samePixels(shot, {50 * s, 28 * s}, asset(scale.lamp)));
        EXPECT_TRUE(samePixels(shot, {76 * s, 114 * s}, asset(scale.depthStrip).getClippedImage({0, 19 * n, n, n})));
        EXPECT_TRUE(samePixels(shot, {373 * s, 114 * s}, asset(scale.ratioStrip).getClippedImage({0, 38 * n, n, n})));
    }
}
