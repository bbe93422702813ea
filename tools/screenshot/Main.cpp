// tolvarine-screenshot: opens the built plug-in's editor the way a DAW does
// (JUCE's VST3 hosting, in a real window) and saves what is on the screen.
//
//   tolvarine-screenshot OUT.png [PLUGIN.vst3]
//
// Needs an X display (run it under xvfb-run on a headless machine).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iostream>

namespace
{
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The window's pixels as the X server shows them, child windows included
// (the plug-in's editor lives in a window of its own inside ours).
juce::Image grab(::Window window, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    XImage* x = XGetImage(display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    juce::Image image;
    if (x != nullptr)
    {
        image = juce::Image(juce::Image::RGB, width, height, false);
        juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int px = 0; px < width; ++px)
            {
                const auto p = XGetPixel(x, px, y);
                out.setPixelColour(px, y,
                                   juce::Colour((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                (juce::uint8) (p & 0xff)));
            }
        XDestroyImage(x);
    }
    XCloseDisplay(display);
    return image;
}

int run(const juce::File& output, const juce::File& plugin)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, plugin.getFullPathName());
    if (found.isEmpty())
    {
        std::cerr << "tolvarine-screenshot: no VST3 plug-in in " << plugin.getFullPathName() << "\n";
        return 1;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::cerr << "tolvarine-screenshot: " << error << "\n";
        return 1;
    }

    auto* editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
    {
        std::cerr << "tolvarine-screenshot: the plug-in has no editor\n";
        return 1;
    }
    const int width = editor->getWidth(), height = editor->getHeight();

    juce::DocumentWindow window("Tolvarine", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentNonOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.addToDesktop(0);
    window.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500); // a few editor ticks

    const auto image = grab((::Window) (juce::pointer_sized_int) window.getWindowHandle(), width, height);
    window.clearContentComponent();
    delete editor;
    instance.reset();

    if (!image.isValid())
    {
        std::cerr << "tolvarine-screenshot: could not read the window from the X server\n";
        return 1;
    }
    output.deleteFile();
    juce::FileOutputStream stream(output);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "tolvarine-screenshot: could not write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << output.getFullPathName() << " (" << width << " x " << height << ")\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || juce::String(argv[1]).startsWith("-"))
    {
        std::cerr << "usage: tolvarine-screenshot OUT.png [PLUGIN.vst3]\n";
        return argc < 2 ? 2 : 0;
    }
    XInitThreads();
    XSetErrorHandler(ignoreXError);

    juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const auto plugin = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[2])
                                 : juce::File(TOLVARINE_BUILT_VST3);
    return run(output, plugin);
}
