// The built plug-in's editor as a DAW shows it at a content scale: the framework's VST3 hosting
// hands the scale to the plug-in's view (IPlugViewContentScaleSupport), sizes its window from
// what the view reports, and the window's pixels are read back from the X server.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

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
    if (!shot.getBounds().contains(expected.getBounds() + at))
        return false;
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

        // The spots the editor's own tests check, all left of x = 1140: a narrow virtual screen
        // (1280 pixels) may cut off the 2x window's right edge.
        struct Spot
        {
            const char* what;
            juce::Point<int> at;
            juce::Image expected;
        };
        const int n = 193 * s;
        const Spot spots[] = {
            {"background", {0, 0}, asset(scale.background).getClippedImage({0, 0, 566 * s, 20 * s})},
            {"lamp", {50 * s, 28 * s}, asset(scale.lamp)},
            {"Depth frame 19", {76 * s, 114 * s}, asset(scale.depthStrip).getClippedImage({0, 19 * n, n, n})},
            {"Ratio frame 38", {373 * s, 114 * s}, asset(scale.ratioStrip).getClippedImage({0, 38 * n, n, n})}};
        const auto showsAll = [&spots](const juce::Image& shot) {
            return std::all_of(std::begin(spots), std::end(spots),
                               [&shot](const Spot& spot) { return samePixels(shot, spot.at, spot.expected); });
        };

        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The plug-in paints through the host's run loop: it attaches, its first tick sets the
        // knobs, and it decodes the images on first use (seconds in a sanitizer build).
        juce::Image shot;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        do
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(250);
            shot = tolvarine::grabWindow((::Window)(juce::pointer_sized_int)editor->getWindowHandle(),
                                         editor->getLocalBounds());
        } while (!showsAll(shot) && juce::Time::getMillisecondCounter() < deadline);
        EXPECT_EQ(editor->getWidth(), 643 * s); // unchanged once attached to the window
        editor->removeFromDesktop();
        editor.reset();
        // Messages the plug-in posted for its window are delivered before it is unloaded.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        instance.reset();

        ASSERT_TRUE(shot.isValid());
        ASSERT_GE(shot.getWidth(), 566 * s);
        ASSERT_EQ(shot.getHeight(), 403 * s);
        for (const auto& spot : spots)
            EXPECT_TRUE(samePixels(shot, spot.at, spot.expected)) << spot.what;
    }
}
