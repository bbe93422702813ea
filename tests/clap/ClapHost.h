#pragma once

// A small CLAP host for the tests, on the CLAP headers alone (no framework): it loads a .clap,
// creates the plug-in with a host that offers thread-check, params, state, latency, gui,
// timer-support and posix-fd-support (each can be withheld), processes audio on an audio thread
// of its own with parameter changes at sample offsets, saves and loads state through streams that
// move a given number of bytes per call, and embeds the editor in an X11 window of its own whose
// main loop serves the plug-in's timers and file descriptors.
#include "clap/ClapExtensionsNotInDebian.h"

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvarine::claphost
{
template <class Sample> using Audio = std::vector<std::vector<Sample>>; // [channel][frame]

// A loaded .clap: its entry point, initialised, and its plug-in factory.
class Library
{
public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    [[nodiscard]] bool ok() const noexcept { return factory != nullptr; }
    [[nodiscard]] const std::string& error() const noexcept { return problem; }

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    void* handle = nullptr;
    bool initialised = false;
    std::string problem;
};

// What the host offers the plug-in.
struct Offers
{
    bool threadCheck = true, params = true, timers = true, fds = true;
};

// A parameter change from the host: a plain value at a frame of the whole signal.
struct Change
{
    int64_t frame;
    clap_id param;
    double value;
};

// An output event as the plug-in sent it: a value (with its value) or a gesture's begin or end.
struct Sent
{
    uint16_t type;
    clap_id param;
    double value = 0.0;
    bool operator==(const Sent&) const = default;
};

class Host
{
public:
    // Creates and initialises the plug-in with this id; ok() says whether that worked.
    Host(const Library&, const char* pluginId, Offers = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    [[nodiscard]] bool ok() const noexcept { return initialised; }
    const clap_plugin_t* plugin = nullptr;

    template <class Extension> const Extension* extension(const char* id) const
    {
        return plugin != nullptr ? static_cast<const Extension*>(plugin->get_extension(plugin, id)) : nullptr;
    }

    // Parameters through the params extension, on the main thread.
    [[nodiscard]] std::vector<clap_param_info_t> parameters() const;
    [[nodiscard]] std::optional<double> value(clap_id) const;
    [[nodiscard]] std::optional<std::string> text(clap_id, double value) const;
    [[nodiscard]] std::optional<double> valueFor(clap_id, const std::string& text) const;

    bool activate(double rate, uint32_t maxFrames);
    void deactivate();

    // The whole signal in blocks of `block` frames (the last shorter) on an audio thread, with
    // each change in the block holding its frame. In place (one buffer for input and output) or
    // from an input buffer into another. Every process() status is kept in statuses.
    template <class Sample>
    Audio<Sample> render(const Audio<Sample>& input, int block, const std::vector<Change>& changes = {},
                         bool inPlace = true);
    std::vector<clap_process_status> statuses;
    bool processOnCallingThread = false; // instead of an audio thread: as a host that gets threads wrong

    // The params extension's flush with these changes, on the calling thread (not processing).
    void flush(const std::vector<Change>& changes = {});

    // What the plug-in sent as output events so far, from process() and flush(); taking clears it.
    std::vector<Sent> takeSent();

    // State through streams that move at most `chunk` bytes per call; a load can be made to fail
    // (read() returning -1) once `failAt` bytes have been read.
    [[nodiscard]] std::optional<std::vector<uint8_t>> save(size_t chunk = SIZE_MAX) const;
    bool load(const std::vector<uint8_t>&, size_t chunk = SIZE_MAX, std::optional<size_t> failAt = {});

    // The editor embedded in a window of the host's own at the screen's top-left corner, at a
    // scale; openEditor gives the size the plug-in asked for, or nothing.
    std::optional<std::pair<uint32_t, uint32_t>> openEditor(double scale);
    void closeEditor();
    [[nodiscard]] unsigned long editorParent() const noexcept { return window; }
    // The main loop for a while, or until `done` says so: timers, file descriptors, callbacks.
    void runMainLoop(std::chrono::milliseconds, const std::function<bool()>& done = {});

    // What the plug-in asked of the host.
    int flushRequests = 0, callbackRequests = 0, restartRequests = 0, processRequests = 0, dirtyMarks = 0;
    std::vector<uint32_t> rescans;
    std::map<clap_id, uint32_t> timers;         // id: period in ms
    std::map<int, clap_posix_fd_flags_t> fds;   // descriptor: flags
    std::atomic<int> callsOnWrongThread{0};     // thread-check asked from a thread it was not meant for
    std::atomic<std::thread::id> audioThread{}; // while a render runs

private:
    static Host& from(const clap_host_t*);
    [[nodiscard]] bool onMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }

    const Library& library;
    Offers offers;
    clap_host_t host;
    std::thread::id mainThread;
    bool initialised = false, active = false;
    std::atomic<bool> callbackPending{false};
    std::vector<Sent> sent;
    void* display = nullptr; // the host's own X connection, for its window
    unsigned long window = 0;
    std::map<clap_id, std::chrono::steady_clock::time_point> timerDue;
};
} // namespace tolvarine::claphost
