/*
 * Embeds the processor's editor in a host's X11 window through CLAP's gui extension, and runs the
 * framework's Linux message loop on the host's main thread from the host's timer and
 * file-descriptor callbacks. EditorWindow::create registers a timer first and makes no window
 * without one. The constructor then makes the current thread the message thread, listens for
 * changes to the framework's descriptor set, and builds the editor inside a black Frame. The gui,
 * timer and fd tables reach the window through the Plugin's editorWindow() and do nothing when
 * none is open. Destruction runs in reverse: leave the desktop, drop the editor, drain messages,
 * then hand descriptors and timer back to the host.
 */
#include "ClapEditor.h"

#include "ClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The framework's Linux message loop, one step: defined in its juce_events module, declared in its
// plug-in client module (which this wrapper does not compile).
namespace juce::detail
{
// dispatchMessages passes true, so a call returns instead of waiting when nothing is queued.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace tolvarine::clapwrapper
{
namespace
{
// About 60 times a second; a host may make it less often.
constexpr uint32_t kTimerPeriodMs = 16;
} // namespace

std::unique_ptr<EditorWindow> EditorWindow::create(Plugin& owner)
{
    // Without a host timer nothing would ever drive the message loop, so no window is made. The
    // destructor unregisters the timer id obtained here.
    const auto* timers = owner.hostTimers();
    clap_id timer = CLAP_INVALID_ID;
    if (timers == nullptr || timers->register_timer == nullptr ||
        !timers->register_timer(owner.clapHost(), kTimerPeriodMs, &timer))
        return nullptr;
    return std::unique_ptr<EditorWindow>(new EditorWindow(owner, timer));
}

EditorWindow::EditorWindow(Plugin& o, clap_id t) : owner(o), timer(t)
{
    // This must happen before any component is built, since components are tied to the message
    // thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
    // Hands the host the descriptors the framework already holds, before the editor opens more.
    fdCallbacksChanged();

    // createEditorIfNeeded registers the editor with the processor; editorBeingDeleted in the
    // destructor is the matching call.
    editor.reset(owner.audioProcessor().createEditorIfNeeded());
    frame.setOpaque(true);
    frame.addAndMakeVisible(*editor);
    editor->setTopLeftPosition(0, 0);
    setScale(1.0);
}

EditorWindow::~EditorWindow()
{
    frame.removeFromDesktop();
    owner.audioProcessor().editorBeingDeleted(editor.get());
    editor.reset();
    // What the editor's windows posted on their way out is delivered while the host still drives.
    dispatchMessages();

    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
    const auto* fds = owner.hostFds();
    // fdsWatched stays empty when the host lacks fd support, because fdCallbacksChanged returns
    // early, so this loop only runs for a host that registered them.
    for (const int fd : fdsWatched)
        fds->unregister_fd(owner.clapHost(), fd);
    owner.hostTimers()->unregister_timer(owner.clapHost(), timer);
}

// The editor keeps its 643 x 403 panel; the host's window is that at the scale, in physical pixels.
bool EditorWindow::setScale(double scale)
{
    // Example: at scale 2 the editor's 643 x 403 bounds, mapped through its scale into the frame,
    // give a 1286 x 806 frame.
    if (!std::isfinite(scale) || scale <= 0.0 || scale > 4.0)
        return false;
    editor->setScaleFactor(static_cast<float>(scale));
    const auto area = frame.getLocalArea(editor.get(), editor->getLocalBounds());
    frame.setSize(area.getWidth(), area.getHeight());
    return true;
}

bool EditorWindow::setParent(unsigned long xWindow)
{
    // A zero X window id is refused. Success means the frame really got onto the desktop.
    if (xWindow == 0)
        return false;
    frame.addToDesktop(0, reinterpret_cast<void*>(xWindow));
    return frame.isOnDesktop();
}

void EditorWindow::setVisible(bool visible)
{
    frame.setVisible(visible);
    // Showing or hiding takes effect now rather than at the next timer tick.
    dispatchMessages();
}

void EditorWindow::dispatchMessages()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // Bounded, so that a host's main thread never spins here.
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

void EditorWindow::dispatchFd(int fd)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

// The host watches exactly the descriptors the framework reads (the X connection opens with the
// first window).
void EditorWindow::fdCallbacksChanged()
{
    const auto* fds = owner.hostFds();
    if (fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr)
        return;
    // Reconciles the two sets. For example, with {5, 7} watched and {7, 9} wanted, 5 is
    // unregistered, 7 is kept and 9 is registered. A refused registration leaves the descriptor
    // out, so it is tried again on the next change.
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort(wanted.begin(), wanted.end());
    for (const int fd : fdsWatched)
        if (!std::binary_search(wanted.begin(), wanted.end(), fd))
            fds->unregister_fd(owner.clapHost(), fd);
    std::vector<int> watched;
    for (const int fd : wanted)
        if (std::find(fdsWatched.begin(), fdsWatched.end(), fd) != fdsWatched.end() ||
            fds->register_fd(owner.clapHost(), fd, CLAP_POSIX_FD_READ))
            watched.push_back(fd);
    fdsWatched = std::move(watched);
}

//==============================================================================
namespace
{
// plugin_data carries the Plugin that owns this clap_plugin_t.
Plugin& pluginOf(const clap_plugin_t* p) { return *static_cast<Plugin*>(p->plugin_data); }

EditorWindow* windowOf(const clap_plugin_t* p) { return pluginOf(p).editorWindow(); }

bool isEmbeddedX11(const char* api, bool isFloating)
{
    return !isFloating && api != nullptr && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}
} // namespace

// Only embedded X11 is offered. Resizing is refused, set_size accepts only the size already held,
// and set_transient and suggest_title do nothing.
const clap_plugin_gui_t guiExtension{
    [](const clap_plugin_t*, const char* api, bool isFloating) { return isEmbeddedX11(api, isFloating); },
    [](const clap_plugin_t*, const char** api, bool* isFloating) {
        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    [](const clap_plugin_t* p, const char* api, bool isFloating) {
        // The api is checked again here because a host may call create without asking
        // is_api_supported first.
        return isEmbeddedX11(api, isFloating) && pluginOf(p).openEditor();
    },
    [](const clap_plugin_t* p) { pluginOf(p).closeEditor(); },
    [](const clap_plugin_t* p, double scale) {
        auto* window = windowOf(p);
        return window != nullptr && window->setScale(scale);
    },
    [](const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
        auto* window = windowOf(p);
        if (window == nullptr)
            return false;
        *width = static_cast<uint32_t>(window->size().getWidth());
        *height = static_cast<uint32_t>(window->size().getHeight());
        return true;
    },
    [](const clap_plugin_t*) { return false; },
    [](const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
    [](const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [](const clap_plugin_t* p, uint32_t width, uint32_t height) {
        auto* window = windowOf(p);
        // The editor has a fixed size, so this succeeds only when the host asks for exactly that
        // size.
        return window != nullptr && window->size() == juce::Rectangle<int>(int(width), int(height));
    },
    [](const clap_plugin_t* p, const clap_window_t* parent) {
        auto* window = windowOf(p);
        return window != nullptr && parent != nullptr && parent->api != nullptr &&
               std::strcmp(parent->api, CLAP_WINDOW_API_X11) == 0 && window->setParent(parent->x11);
    },
    [](const clap_plugin_t*, const clap_window_t*) { return false; },
    [](const clap_plugin_t*, const char*) {},
    [](const clap_plugin_t* p) {
        auto* window = windowOf(p);
        if (window != nullptr)
            window->setVisible(true);
        return window != nullptr;
    },
    [](const clap_plugin_t* p) {
        auto* window = windowOf(p);
        if (window != nullptr)
            window->setVisible(false);
        return window != nullptr;
    }};

// The timer id is ignored because create registers only one timer.
const clap_plugin_timer_support_t timerExtension{[](const clap_plugin_t* p, clap_id) {
    if (windowOf(p) != nullptr)
        EditorWindow::dispatchMessages();
}};

// The flags are ignored: only read readiness is ever registered, and the framework's callback
// reads the descriptor itself.
const clap_plugin_posix_fd_support_t fdExtension{[](const clap_plugin_t* p, int fd, clap_posix_fd_flags_t) {
    if (windowOf(p) != nullptr)
        EditorWindow::dispatchFd(fd);
}};
} // namespace tolvarine::clapwrapper
