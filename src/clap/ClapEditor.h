#pragma once

// The editor as CLAP shows it: the processor's editor embedded in the host's X11 window, at a
// fixed size (643 x 403 pixels at scale 1; physical pixels, so twice that at scale 2, drawn from
// the 2x images). The framework's message loop runs on the host's main thread, driven by the
// host's timer and, where the host offers it, by the host watching the framework's file
// descriptors (the X connection and the message queue).
#include "ClapExtensionsNotInDebian.h"

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <memory>
#include <vector>

namespace tolvarine::clapwrapper
{
class Plugin;

extern const clap_plugin_gui_t guiExtension;
extern const clap_plugin_timer_support_t timerExtension;
extern const clap_plugin_posix_fd_support_t fdExtension;

class EditorWindow final : private juce::LinuxEventLoopInternal::Listener
{
public:
    // The editor, and the host's timer for the message loop; nothing without timer support.
    static std::unique_ptr<EditorWindow> create(Plugin&);
    ~EditorWindow() override;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    bool setScale(double scale);
    [[nodiscard]] juce::Rectangle<int> size() const { return frame.getLocalBounds(); }
    bool setParent(unsigned long xWindow);
    void setVisible(bool);

    // Runs whatever the framework has queued, and the callback of a descriptor the host saw ready.
    static void dispatchMessages();
    static void dispatchFd(int fd);

private:
    EditorWindow(Plugin&, clap_id timer);
    void fdCallbacksChanged() override;

    // The component in the host's window: black, holding the editor at the host's scale, as in the
    // framework's VST3 wrapper.
    struct Frame final : juce::Component
    {
        void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    };

    Plugin& owner;
    clap_id timer;
    std::vector<int> fdsWatched; // those the host watches for us
    Frame frame;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace tolvarine::clapwrapper
