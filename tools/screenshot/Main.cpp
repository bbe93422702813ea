// tolvarine-screenshot: opens the built plug-in's editor the way a DAW does
// (JUCE's VST3 hosting, in a real window) and saves what is on the screen.
//
//   tolvarine-screenshot [--scale S] OUT.png [PLUGIN.vst3]
//
// --scale sets the host's content scale, as a DAW does on a high-density screen
// (2 gives a 1286 x 806 picture; the virtual screen must be that large).
// Needs an X display (run it under xvfb-run on a headless machine).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowGrab.h"

#include <iostream>

namespace
{
int ignoreXError(Display*, XErrorEvent*) { return 0; }

int run(const juce::File& output, const juce::File& plugin, float scale)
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
    editor->setScaleFactor(scale); // passed on to the plug-in's view as its content scale
    const int width = editor->getWidth(), height = editor->getHeight();

    juce::DocumentWindow window("Tolvarine", juce::Colours::black, 0, false);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentNonOwned(editor, true);
    window.setTopLeftPosition(0, 0);
    window.addToDesktop(0);
    window.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500); // a few editor ticks

    // Only the editor: the window has a border of its own around it.
    const auto image = tolvarine::grabWindow((::Window)(juce::pointer_sized_int)window.getWindowHandle(),
                                             window.getLocalArea(editor, editor->getLocalBounds()));
    window.clearContentComponent();
    delete editor;
    instance.reset();

    if (!image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        std::cerr << "tolvarine-screenshot: could not read the whole " << width << " x " << height
                  << " window from the X server (is the screen large enough?)\n";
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
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    float scale = 1.0f;
    if (args.size() >= 2 && args[0] == "--scale")
    {
        scale = args[1].getFloatValue();
        args.removeRange(0, 2);
    }
    if (args.isEmpty() || args[0].startsWith("-") || scale <= 0.0f)
    {
        std::cerr << "usage: tolvarine-screenshot [--scale S] OUT.png [PLUGIN.vst3]\n";
        return args.contains("--help") || args.contains("-h") ? 0 : 2;
    }
    XInitThreads();
    XSetErrorHandler(ignoreXError);

    juce::ScopedJuceInitialiser_GUI juce;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    const auto plugin = args.size() > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(args[1])
                                        : juce::File(TOLVARINE_BUILT_VST3);
    return run(output, plugin, scale);
}
