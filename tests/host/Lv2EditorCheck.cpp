// lv2_editor_check: opens the editor of the LV2 bundle under test the way an LV2 host does (the
// framework's LV2 hosting embeds the plug-in's X11 UI in a window of its own), then the VST3
// build's editor in the same kind of window, and compares what the X server shows, pixel for
// pixel. Both plug-ins have Depth 0.42 and Snap 0.9.
//
// Prints the sizes and the outcome on one line. Exit status: 0 same size and pixels, 1 they
// differ (or a plug-in does not load), 2 the LV2 editor's window stayed undrawn.
// Needs an X display.
#include "HostTestSupport.h"
#include "Lv2Hosting.h"

#include <functional>
#include <iostream>

// Last: Xlib's macros clash with names in the headers above.
#include "WindowGrab.h"
#include "plugin/ParameterIds.h"

using namespace tolvarine::hosttest;
namespace params = tolvarine::params;

namespace
{
// A console program is not a framework application: nobody set Xlib up for threads or replaced its
// default error handler, which ends the process on the first protocol error (Xvfb has no window
// manager; some are expected).
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y))
                return false;
    return true;
}

struct ShownEditor
{
    int width = 0, height = 0;
    juce::Image pixels;
    bool ready = false;
};

// Opens the editor in a window and keeps the message loop running until what the X server shows
// satisfies `ready` (a plug-in's own UI window is mapped and drawn a little later), or ten
// seconds have passed.
//
// The framework's LV2 hosting embeds the plug-in's window in an X11 window of its own, which it
// sizes from the plug-in window's size when that appears, and from its later size changes. On a
// slow or busy machine the change to the plug-in window's final size can come before the hosting
// listens for it (about half of all starts under the sanitizers): the embedding window stays
// 1 x 1 and the panel unseen. A resize of the editor makes the hosting size it again, as a host
// resizing its window would, so after each second without the panel the editor is made a pixel
// taller and then given its size back (on a loaded machine the first nudge can come too early).
ShownEditor showEditor(juce::AudioPluginInstance& p, const std::function<bool(const juce::Image&)>& ready)
{
    ShownEditor shown;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditorIfNeeded());
    if (editor == nullptr)
        return shown;
    juce::DocumentWindow window("Tolvarine", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentNonOwned(editor.get(), true);
    window.setTopLeftPosition(0, 0);
    window.addToDesktop(0);
    window.setVisible(true);
    const int width = editor->getWidth(), height = editor->getHeight();
    for (int waited = 100; waited <= 10000 && !shown.ready; waited += 100)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        shown.pixels = tolvarine::grabWindow(
            static_cast<::Window>(reinterpret_cast<juce::pointer_sized_int>(window.getWindowHandle())),
            {0, 0, width, height});
        shown.ready = ready(shown.pixels);
        if (!shown.ready && waited % 1000 == 0)
        {
            editor->setSize(width, height + 1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
            editor->setSize(width, height);
        }
    }
    // The size it shows at the end.
    shown.width = editor->getWidth();
    shown.height = editor->getHeight();
    window.clearContentComponent();
    return shown;
}

std::unique_ptr<juce::AudioPluginInstance> prepared(std::unique_ptr<juce::AudioPluginInstance> p)
{
    if (p != nullptr)
    {
        parameterNamed(*p, params::depth.name)->setValue(0.42f);
        parameterNamed(*p, params::ratio.name)->setValue(0.9f);
        p->prepareToPlay(48000.0, 512);
        juce::AudioBuffer<float> silence(2, 64);
        silence.clear();
        juce::MidiBuffer midi;
        p->processBlock(silence, midi); // the plug-in takes the values
    }
    return p;
}

int check()
{
    auto lv2 = prepared(createLv2());
    auto vst3 = prepared(createHosted());
    if (lv2 == nullptr || vst3 == nullptr)
    {
        std::cout << "a plug-in did not load\n";
        return 1;
    }

    // The LV2 editor is ready once two pictures in a row agree and show the panel (its top-left
    // corner is not the window's black); the VST3 editor once it shows exactly that.
    juce::Image previous;
    const auto a = showEditor(*lv2, [&previous](const juce::Image& now) {
        const bool settled = samePixels(now, previous) &&
                             juce::Image::BitmapData(now, juce::Image::BitmapData::readOnly).getPixelColour(10, 10) !=
                                 juce::Colours::black;
        previous = now.createCopy();
        return settled;
    });
    const auto b = showEditor(*vst3, [&a](const juce::Image& now) { return samePixels(now, a.pixels); });

    std::cout << "LV2 editor " << a.width << " x " << a.height << ", VST3 editor " << b.width << " x " << b.height;
    // To look at them: TOLVARINE_DUMP_EDITORS=/tmp/editor writes /tmp/editor-lv2.png and -vst3.png.
    if (const char* dump = std::getenv("TOLVARINE_DUMP_EDITORS"))
        for (const auto& [suffix, image] : {std::pair{"-lv2.png", a.pixels}, std::pair{"-vst3.png", b.pixels}})
        {
            juce::FileOutputStream out(juce::File(juce::String(dump) + suffix));
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
    if (!a.ready)
    {
        std::cout << ", the LV2 editor's window stayed undrawn\n";
        return 2;
    }
    const bool same = b.ready && a.width == b.width && a.height == b.height;
    std::cout << (same ? ", same pixels\n" : ", different pixels\n");
    return same ? 0 : 1;
}
} // namespace

int main()
{
    // Before any other X call: the plug-ins' editors use Xlib from the framework's threads.
    XInitThreads();
    XSetErrorHandler(ignoreXError);
    juce::ScopedJuceInitialiser_GUI framework;
    return check();
}
