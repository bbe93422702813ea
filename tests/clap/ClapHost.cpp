/*
 * A test host that loads a CLAP plug-in from a shared library, offers it a chosen set of host
 * extensions, and records what the plug-in asks of it: timers, descriptors, rescans, flush,
 * restart, process and callback requests, dirty marks, and host calls made on the wrong thread.
 * Library resolves the entry and the plug-in factory, and Host creates and initialises one plug-in
 * through it. render() feeds audio in blocks with timed parameter events, flush() hands changes
 * over outside processing, and save() and load() stream state in small chunks. openEditor(),
 * runMainLoop() and closeEditor() embed the editor in an X11 window and serve its timers,
 * descriptors and main-thread callbacks. Every event the plug-in outputs collects in `sent` until
 * takeSent().
 */
#include "ClapHost.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvarine::claphost
{
Library::Library(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one is reported here through
    // dlerror(); RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        problem = dlerror();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
    // Only entries that clap_version_is_compatible accepts go on; otherwise the factory is never
    // asked for.
    if (entry == nullptr || !clap_version_is_compatible(entry->clap_version))
    {
        problem = "no clap_entry of CLAP 1.x in " + path;
        return;
    }
    // init() must succeed before get_factory() may be called, and only a successful init() is
    // paired with deinit() in the destructor.
    initialised = entry->init(path.c_str());
    const void* found = initialised ? entry->get_factory(CLAP_PLUGIN_FACTORY_ID) : nullptr;
    factory = static_cast<const clap_plugin_factory_t*>(found);
    if (factory == nullptr)
        problem = initialised ? "no plug-in factory" : "the entry's init() failed";
}

Library::~Library()
{
    // deinit() runs before dlclose(), since `entry` points into the library's own memory.
    if (initialised)
        entry->deinit();
    if (handle != nullptr)
        dlclose(handle);
}

//==============================================================================
namespace
{
// Host functions that CLAP calls [main-thread] count as misuse anywhere else.
void mainThreadOnly(Host& h, bool onMain)
{
    // Tests read the count afterwards and expect it to be zero.
    if (!onMain)
        ++h.callsOnWrongThread;
}

// The list's ctx is `this`, fixed at construction, so an InputList must stay where it was built
// while the plug-in reads it; a copy would still point at the original.
struct InputList
{
    std::vector<clap_event_param_value_t> events;
    clap_input_events_t list{this,
                             [](const clap_input_events_t* l) {
                                 return static_cast<uint32_t>(static_cast<const InputList*>(l->ctx)->events.size());
                             },
                             [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
                                 const auto& e = static_cast<const InputList*>(l->ctx)->events;
                                 // An index past the end yields null instead of reading beyond the
                                 // vector.
                                 return i < e.size() ? &e[i].header : nullptr;
                             }};

    void add(uint32_t time, clap_id param, double value)
    {
        clap_event_param_value_t e{};
        // The header's size covers the whole value event, and no flags are set.
        e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = param;
        // The -1s are CLAP's wildcards: the change applies to the parameter as a whole, not to one
        // note, port, channel or key.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        events.push_back(e);
    }
};

// Value events are kept with id and value, gesture events with the id only, and any other type
// with CLAP_INVALID_ID so that it still shows up in comparisons; every push returns true, so the
// plug-in never sees a full queue.
clap_output_events_t outputTo(std::vector<Sent>& sent)
{
    return {&sent, [](const clap_output_events_t* l, const clap_event_header_t* e) {
                auto& to = *static_cast<std::vector<Sent>*>(l->ctx);
                if (e->type == CLAP_EVENT_PARAM_VALUE)
                {
                    const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
                    to.push_back({e->type, v->param_id, v->value});
                }
                else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
                    to.push_back({e->type, reinterpret_cast<const clap_event_param_gesture_t*>(e)->param_id});
                else
                    to.push_back({e->type, CLAP_INVALID_ID});
                return true;
            }};
}
} // namespace

// host_data is set to `this` below, so a Host must not move once the plug-in has been created.
Host& Host::from(const clap_host_t* h) { return *static_cast<Host*>(h->host_data); }

Host::Host(const Library& lib, const char* pluginId, Offers o)
    : library(lib), offers(o), mainThread(std::this_thread::get_id())
{
    host = {CLAP_VERSION_INIT,
            this,
            "Tolvarine test host",
            "KORVA-AUDIO",
            "",
            "1.0.0",
            [](const clap_host_t* h, const char* extensionId) -> const void* {
                const auto& offered = from(h).offers;
                // These tables are static and shared by every Host; each callback finds its own
                // Host through from(). Outside render() audioThread holds a default id, which no
                // running thread has, so is_audio_thread is false there.
                static const clap_host_thread_check_t threadCheck{
                    [](const clap_host_t* hh) { return from(hh).onMainThread(); },
                    [](const clap_host_t* hh) { return std::this_thread::get_id() == from(hh).audioThread.load(); }};
                static const clap_host_params_t params{[](const clap_host_t* hh, clap_param_rescan_flags flags) {
                                                           auto& self = from(hh);
                                                           mainThreadOnly(self, self.onMainThread());
                                                           self.rescans.push_back(flags);
                                                       },
                                                       [](const clap_host_t* hh, clap_id, clap_param_clear_flags) {
                                                           mainThreadOnly(from(hh), from(hh).onMainThread());
                                                       },
                                                       [](const clap_host_t* hh) {
                                                           auto& self = from(hh);
                                                           // request_flush may come from any thread except the
                                                           // audio thread, so only a call from that thread
                                                           // counts as misuse.
                                                           mainThreadOnly(self, std::this_thread::get_id() !=
                                                                                    self.audioThread.load());
                                                           ++self.flushRequests;
                                                       }};
                static const clap_host_state_t state{[](const clap_host_t* hh) { ++from(hh).dirtyMarks; }};
                static const clap_host_latency_t latency{[](const clap_host_t*) {}};
                // Resize, show and hide requests are refused; the other gui calls do nothing.
                static const clap_host_gui_t gui{
                    [](const clap_host_t*) {}, [](const clap_host_t*, uint32_t, uint32_t) { return false; },
                    [](const clap_host_t*) { return false; }, [](const clap_host_t*) { return false; },
                    [](const clap_host_t*, bool) {}};
                static const clap_host_timer_support_t timerSupport{
                    [](const clap_host_t* hh, uint32_t period, clap_id* id) {
                        auto& self = from(hh);
                        mainThreadOnly(self, self.onMainThread());
                        *id = self.timers.empty() ? 1 : self.timers.rbegin()->first + 1;
                        self.timers[*id] = period;
                        // Due at once, so the first on_timer comes on the next loop pass rather
                        // than after one period.
                        self.timerDue[*id] = std::chrono::steady_clock::now();
                        return true;
                    },
                    [](const clap_host_t* hh, clap_id id) {
                        auto& self = from(hh);
                        mainThreadOnly(self, self.onMainThread());
                        self.timerDue.erase(id);
                        return self.timers.erase(id) == 1;
                    }};
                static const clap_host_posix_fd_support_t fdSupport{
                    [](const clap_host_t* hh, int fd, clap_posix_fd_flags_t flags) {
                        auto& self = from(hh);
                        mainThreadOnly(self, self.onMainThread());
                        // emplace() fails for a descriptor already registered, so a duplicate
                        // returns false and keeps its first flags.
                        return self.fds.emplace(fd, flags).second;
                    },
                    [](const clap_host_t* hh, int fd, clap_posix_fd_flags_t flags) {
                        auto& self = from(hh);
                        mainThreadOnly(self, self.onMainThread());
                        const auto it = self.fds.find(fd);
                        if (it != self.fds.end())
                            it->second = flags;
                        return it != self.fds.end();
                    },
                    [](const clap_host_t* hh, int fd) {
                        auto& self = from(hh);
                        mainThreadOnly(self, self.onMainThread());
                        return self.fds.erase(fd) == 1;
                    }};
                // Thread check, params, timers and descriptors can be withheld through the offers,
                // in which case null is returned as if the host lacked them; state, latency and
                // gui are always offered.
                const std::pair<const char*, const void*> table[] = {
                    {CLAP_EXT_THREAD_CHECK, offered.threadCheck ? &threadCheck : nullptr},
                    {CLAP_EXT_PARAMS, offered.params ? &params : nullptr},
                    {CLAP_EXT_STATE, &state},
                    {CLAP_EXT_LATENCY, &latency},
                    {CLAP_EXT_GUI, &gui},
                    {CLAP_EXT_TIMER_SUPPORT, offered.timers ? &timerSupport : nullptr},
                    {CLAP_EXT_POSIX_FD_SUPPORT, offered.fds ? &fdSupport : nullptr}};
                for (const auto& [name, ext] : table)
                    if (std::strcmp(extensionId, name) == 0)
                        return ext;
                return nullptr;
            },
            [](const clap_host_t* h) { ++from(h).restartRequests; },
            [](const clap_host_t* h) { ++from(h).processRequests; },
            [](const clap_host_t* h) {
                ++from(h).callbackRequests;
                // runMainLoop() consumes the flag and calls on_main_thread once however many
                // requests came in; callbackRequests still counts each.
                from(h).callbackPending = true;
            }};

    // A library that failed leaves the host without a plug-in.
    if (!library.ok())
        return;
    plugin = library.factory->create_plugin(library.factory, &host, pluginId);
    // init() is only tried on a created plug-in; the destructor destroys any created one, even
    // when init() failed.
    initialised = plugin != nullptr && plugin->init(plugin);
}

Host::~Host()
{
    // The editor is closed and processing deactivated before the plug-in is destroyed.
    closeEditor();
    if (active)
        deactivate();
    if (plugin != nullptr)
        plugin->destroy(plugin);
    // The display is opened by openEditor() only, and closed after the editor window on it has
    // gone.
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

//==============================================================================
std::vector<clap_param_info_t> Host::parameters() const
{
    std::vector<clap_param_info_t> infos;
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    // Without a params extension the list is empty; entries whose get_info() fails are skipped, so
    // the list can be shorter than count().
    for (uint32_t i = 0; params != nullptr && i < params->count(plugin); ++i)
    {
        clap_param_info_t info{};
        if (params->get_info(plugin, i, &info))
            infos.push_back(info);
    }
    return infos;
}

std::optional<double> Host::value(clap_id id) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    double v = 0.0;
    // Nothing when there is no params extension or the plug-in refuses the id.
    return params != nullptr && params->get_value(plugin, id, &v) ? std::optional(v) : std::nullopt;
}

std::optional<std::string> Host::text(clap_id id, double v) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    // Zero-filled, so the text ends at the first zero byte the plug-in leaves.
    char shown[CLAP_NAME_SIZE]{};
    return params != nullptr && params->value_to_text(plugin, id, v, shown, sizeof shown)
               ? std::optional<std::string>(shown)
               : std::nullopt;
}

std::optional<double> Host::valueFor(clap_id id, const std::string& t) const
{
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    double v = 0.0;
    return params != nullptr && params->text_to_value(plugin, id, t.c_str(), &v) ? std::optional(v) : std::nullopt;
}

bool Host::activate(double rate, uint32_t maxFrames)
{
    // One frame is the minimum block size; maxFrames bounds the blocks render() may pass later.
    active = plugin->activate(plugin, rate, 1, maxFrames);
    return active;
}

void Host::deactivate()
{
    plugin->deactivate(plugin);
    active = false;
}

template <class Sample>
Audio<Sample> Host::render(const Audio<Sample>& input, int block, const std::vector<Change>& changes, bool inPlace)
{
    // Two channels of equal length are assumed. With inPlace the plug-in reads from and writes to
    // the same buffers.
    Audio<Sample> out = input;
    const Audio<Sample>& in = inPlace ? out : input;
    const auto frames = static_cast<int64_t>(input.at(0).size());
    const auto run = [&] {
        // When processing on the calling thread, audioThread is left unset, so that thread is not
        // reported as the audio thread.
        if (!processOnCallingThread)
            audioThread = std::this_thread::get_id();
        plugin->start_processing(plugin);
        for (int64_t pos = 0; pos < frames; pos += block)
        {
            // 4800 frames in blocks of 512 give nine full blocks and a last one of 192.
            const auto n = static_cast<uint32_t>(std::min<int64_t>(block, frames - pos));
            InputList events;
            for (const auto& c : changes)
                if (c.frame >= pos && c.frame < pos + n)
                    events.add(static_cast<uint32_t>(c.frame - pos), c.param, c.value);
            // CLAP wants events in time order; the stable sort keeps changes at the same frame in
            // the order given.
            std::stable_sort(events.events.begin(), events.events.end(),
                             [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
            auto output = outputTo(sent);

            // CLAP's buffers are non-const pointers; the plug-in is not meant to write through the
            // input ones.
            Sample* inChannels[2] = {const_cast<Sample*>(in[0].data()) + pos, const_cast<Sample*>(in[1].data()) + pos};
            Sample* outChannels[2] = {out[0].data() + pos, out[1].data() + pos};
            clap_audio_buffer_t inBuffer{}, outBuffer{};
            inBuffer.channel_count = outBuffer.channel_count = 2;
            if constexpr (std::is_same_v<Sample, float>)
                inBuffer.data32 = inChannels, outBuffer.data32 = outChannels;
            else
                inBuffer.data64 = inChannels, outBuffer.data64 = outChannels;

            clap_process_t process{};
            // Counts frames from the start of this render() call, so it starts again at 0 on each
            // call.
            process.steady_time = pos;
            process.frames_count = n;
            process.audio_inputs = &inBuffer;
            process.audio_outputs = &outBuffer;
            process.audio_inputs_count = process.audio_outputs_count = 1;
            process.in_events = &events.list;
            process.out_events = &output;
            statuses.push_back(plugin->process(plugin, &process));
        }
        plugin->stop_processing(plugin);
        // After rendering no thread counts as the audio thread.
        audioThread = std::thread::id{};
    };
    if (processOnCallingThread)
        run();
    else
        std::thread(run).join();
    return out;
}

template Audio<float> Host::render(const Audio<float>&, int, const std::vector<Change>&, bool);
template Audio<double> Host::render(const Audio<double>&, int, const std::vector<Change>&, bool);

void Host::flush(const std::vector<Change>& changes)
{
    InputList events;
    // Every change is given time 0; whatever the plug-in outputs joins `sent`.
    for (const auto& c : changes)
        events.add(0, c.param, c.value);
    auto output = outputTo(sent);
    extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin, &events.list, &output);
}

// Hands over what was collected and leaves `sent` empty.
std::vector<Sent> Host::takeSent() { return std::exchange(sent, {}); }

//==============================================================================
std::optional<std::vector<uint8_t>> Host::save(size_t chunk) const
{
    struct Sink
    {
        std::vector<uint8_t> bytes;
        size_t chunk;
    } sink{{}, chunk};
    // Each write accepts at most `chunk` bytes and reports the short count: a 100-byte state with
    // chunk 16 needs at least seven writes, six of 16 and one of 4.
    const clap_ostream_t stream{&sink, [](const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t {
                                    auto& to = *static_cast<Sink*>(s->ctx);
                                    const auto n = std::min<uint64_t>(size, to.chunk);
                                    const auto* bytes = static_cast<const uint8_t*>(data);
                                    to.bytes.insert(to.bytes.end(), bytes, bytes + n);
                                    return static_cast<int64_t>(n);
                                }};
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    return state != nullptr && state->save(plugin, &stream) ? std::optional(sink.bytes) : std::nullopt;
}

bool Host::load(const std::vector<uint8_t>& bytes, size_t chunk, std::optional<size_t> failAt)
{
    struct Source
    {
        const std::vector<uint8_t>& bytes;
        size_t at, chunk;
        std::optional<size_t> failAt;
    } source{bytes, 0, chunk, failAt};
    const clap_istream_t stream{&source, [](const clap_istream_t* s, void* data, uint64_t size) -> int64_t {
                                    auto& from = *static_cast<Source*>(s->ctx);
                                    // Once `failAt` bytes have been read, every further read
                                    // returns -1, an error; failAt 0 fails the first read.
                                    if (from.failAt && from.at >= *from.failAt)
                                        return -1;
                                    // The least of the request, the chunk and what is left; 0 once
                                    // every byte has been read marks the end of the stream.
                                    const auto n = std::min<uint64_t>({size, from.chunk, from.bytes.size() - from.at});
                                    if (n > 0) // (an empty state has no bytes to copy from)
                                        std::memcpy(data, from.bytes.data() + from.at, n);
                                    from.at += n;
                                    return static_cast<int64_t>(n);
                                }};
    const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    return state != nullptr && state->load(plugin, &stream);
}

//==============================================================================
std::optional<std::pair<uint32_t, uint32_t>> Host::openEditor(double scale)
{
    const auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    uint32_t width = 0, height = 0;
    // Embedded, not floating: the editor is created, scaled and sized before the host makes a
    // window for it.
    if (gui == nullptr || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false) ||
        !gui->create(plugin, CLAP_WINDOW_API_X11, false))
        return std::nullopt;
    if (!gui->set_scale(plugin, scale) || !gui->get_size(plugin, &width, &height))
        return std::nullopt;

    if (display == nullptr)
        display = XOpenDisplay(nullptr);
    auto* d = static_cast<Display*>(display);
    if (d == nullptr)
        return std::nullopt;
    // A borderless top-level window at the origin, as large as the editor reported.
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, width, height, 0, 0, 0);
    XMapWindow(d, window);
    // Synced so that the window exists on the server before its id is given to the plug-in.
    XSync(d, False);

    clap_window_t parent{};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window;
    if (!gui->set_parent(plugin, &parent) || !gui->show(plugin))
        return std::nullopt;
    return std::pair{width, height};
}

void Host::closeEditor()
{
    const auto* gui = extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    // Without an open window there is nothing to close, which keeps repeated calls and the
    // destructor's call harmless.
    if (window == 0 || gui == nullptr)
        return;
    gui->hide(plugin);
    gui->destroy(plugin);
    XDestroyWindow(static_cast<Display*>(display), window);
    XSync(static_cast<Display*>(display), False);
    // Reset so that the next close does nothing and the next open makes a fresh window.
    window = 0;
}

// Stands in for the host's main thread for `duration`, or until `done` returns true.
void Host::runMainLoop(std::chrono::milliseconds duration, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    const auto* timerSupport = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    const auto* fdSupport = extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    const auto end = Clock::now() + duration;
    auto nextLook = Clock::now();
    while (Clock::now() < end)
    {
        // `done` may be slow (it may read a window's pixels back): asked every 100 ms.
        if (done && Clock::now() >= nextLook)
        {
            if (done())
                return;
            nextLook = Clock::now() + std::chrono::milliseconds(100);
        }
        // A timer's callback may register or unregister timers.
        std::vector<clap_id> due;
        for (const auto& [id, when] : timerDue)
            if (Clock::now() >= when)
                due.push_back(id);
        // Ids are gathered first and checked again before firing, so a timer that an earlier
        // callback in this pass unregistered is not fired.
        for (const clap_id id : due)
            if (timerDue.count(id) == 1)
            {
                // The next due time counts from now, not from the missed one, so a late loop fires
                // once rather than in a burst.
                timerDue[id] = Clock::now() + std::chrono::milliseconds(timers[id]);
                if (timerSupport != nullptr)
                    timerSupport->on_timer(plugin, id);
            }
        // Sleep until the earliest of the end, the next look at `done`, and the next due timer.
        auto wake = done ? std::min(end, nextLook) : end;
        for (const auto& [id, when] : timerDue)
            wake = std::min(wake, when);
        // The flag is cleared before the call, so a request made during on_main_thread is served
        // on the next pass.
        if (callbackPending.exchange(false))
            plugin->on_main_thread(plugin);

        std::vector<pollfd> watched;
        for (const auto& [fd, flags] : fds)
            watched.push_back({fd,
                               static_cast<short>((flags & CLAP_POSIX_FD_READ ? POLLIN : 0) |
                                                  (flags & CLAP_POSIX_FD_WRITE ? POLLOUT : 0)),
                               0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        // With no descriptors poll() only sleeps; the timeout is held at 0 once the wake time has
        // passed, and no readiness means another pass.
        if (poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(0, wait))) <= 0)
            continue;
        for (const auto& w : watched)
        {
            clap_posix_fd_flags_t happened = 0;
            if (w.revents & POLLIN)
                happened |= CLAP_POSIX_FD_READ;
            if (w.revents & POLLOUT)
                happened |= CLAP_POSIX_FD_WRITE;
            if (w.revents & (POLLERR | POLLHUP))
                happened |= CLAP_POSIX_FD_ERROR;
            // The descriptor is checked again, since a callback earlier in this loop may have
            // unregistered it.
            if (happened != 0 && fds.count(w.fd) == 1 && fdSupport != nullptr)
                fdSupport->on_fd(plugin, w.fd, happened);
        }
    }
}
} // namespace tolvarine::claphost
