// The built VST3 module loaded and unloaded again and again in one process, as a host does while a
// user adds and removes the plug-in; and unloaded while the editor's update check still waits on
// a server that will not let it finish. The module is opened by hand (dlopen, ModuleEntry, the
// factory, ModuleExit, dlclose): the framework's own hosting keeps every module it opened loaded.
//
// The update check asks its built-in https address; the process's https_proxy (set by main) sends
// it to a loopback server instead, which then gets "CONNECT host:443" and answers as told.
#include "Vst3Module.h"
#include "plugin/LoopbackServer.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#pragma GCC diagnostic pop

#include <X11/Xlib.h>
#include <dirent.h>
#include <elf.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include <unistd.h>

using namespace tolvarine::hosttest;
using namespace Steinberg;

LoopbackServer* updateProxy = nullptr; // main's

namespace
{
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The check's own time-out (src/editor/UpdateCheck.cpp): no step of closing and unloading may
// keep the host waiting longer.
constexpr long kCheckTimeOutMs = 3000;

std::set<int> threadIds()
{
    std::set<int> ids;
    if (DIR* d = ::opendir("/proc/self/task"))
    {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::atoi(e->d_name));
        ::closedir(d);
    }
    return ids;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// What a Linux VST3 host gives an editor: a frame that resizes, and the host's run loop, which
// this test turns by hand (pump) on its own thread, the plug-in's message thread. (COM style: the
// SDK's interfaces have no virtual destructors.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class HostFrame : public IPlugFrame, public Linux::IRunLoop
{
public:
    HostFrame() = default;
    ~HostFrame() = default;
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
            *obj = static_cast<IPlugFrame*>(this);
        else if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid))
            *obj = static_cast<Linux::IRunLoop*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // lives as long as the test's scope
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override { return view->onSize(r); }

    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        h->addRef();
        handlers.push_back({h, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* h) override
    {
        return eraseAll(handlers, [h](const Handler& x) { return x.handler == h; }) ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        h->addRef();
        timers.push_back({h, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override
    {
        return eraseAll(timers, [h](const Timer& x) { return x.handler == h; }) ? kResultOk : kInvalidArgument;
    }

    // Runs the loop for a while: the plug-in's file descriptors and timers, as they come due.
    template <typename Until> bool pumpUntil(Until done, long limitMs)
    {
        const auto start = Clock::now();
        for (;;)
        {
            if (done())
                return true;
            if (msSince(start) >= limitMs)
                return false;
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back({h.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            for (const auto& p : fds)
                if (p.revents != 0)
                    for (const auto& h : std::vector<Handler>(handlers)) // a callback may unregister
                        if (h.fd == p.fd && registered(handlers, h.handler))
                            h.handler->onFDIsSet(h.fd);
            for (const auto& t : std::vector<Timer>(timers))
                if (Clock::now() >= t.due && registered(timers, t.handler))
                {
                    for (auto& mine : timers)
                        if (mine.handler == t.handler)
                            mine.due = Clock::now() + mine.interval;
                    t.handler->onTimer();
                }
        }
    }
    void pump(long ms)
    {
        pumpUntil([] { return false; }, ms);
    }

    [[nodiscard]] size_t registrations() const { return handlers.size() + timers.size(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };

    template <typename T, typename Match> static bool eraseAll(std::vector<T>& v, Match match)
    {
        bool any = false;
        for (auto it = v.begin(); it != v.end();)
            if (match(*it))
            {
                it->handler->release();
                it = v.erase(it);
                any = true;
            }
            else
                ++it;
        return any;
    }
    template <typename T, typename H> static bool registered(const std::vector<T>& v, H* h)
    {
        return std::any_of(v.begin(), v.end(), [h](const T& x) { return x.handler == h; });
    }

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};
#pragma GCC diagnostic pop

struct X11Window
{
    X11Window()
    {
        display = ::XOpenDisplay(nullptr);
        if (display != nullptr)
        {
            window = ::XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 643, 403, 0, 0, 0);
            ::XMapWindow(display, window);
            ::XFlush(display);
        }
    }
    ~X11Window()
    {
        if (display == nullptr)
            return;
        ::XDestroyWindow(display, window);
        ::XCloseDisplay(display);
    }
    Display* display = nullptr;
    Window window = 0;
};

// One life of the plug-in in a host, from loading the module to unloading it.
class PluginLife
{
public:
    PluginLife() : module(builtModuleBinary())
    {
        if (!module.ok())
            return;
        TUID componentId{}, controllerId{};
        std::memcpy(componentId, "VSTVqlztolvarine", 16);
        std::memcpy(controllerId, "VSEVqlztolvarine", 16);
        component = module.create<Vst::IComponent>(componentId, Vst::IComponent_iid);
        controller = module.create<Vst::IEditController>(controllerId, Vst::IEditController_iid);
        if (!component || !controller || component->initialize(nullptr) != kResultOk ||
            controller->initialize(nullptr) != kResultOk)
            return;
        componentPoint = component.query<Vst::IConnectionPoint>(Vst::IConnectionPoint_iid);
        controllerPoint = controller.query<Vst::IConnectionPoint>(Vst::IConnectionPoint_iid);
        ready = componentPoint && controllerPoint && componentPoint->connect(controllerPoint.get()) == kResultOk &&
                controllerPoint->connect(componentPoint.get()) == kResultOk;
    }

    [[nodiscard]] bool ok() const { return ready; }

    // One stereo block of a decaying burst; true when it came back finite and not silent.
    bool processBlock()
    {
        auto processor = component.query<Vst::IAudioProcessor>(Vst::IAudioProcessor_iid);
        if (!processor)
            return false;
        constexpr int n = 512;
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, n, 48000.0};
        if (processor->setupProcessing(setup) != kResultOk)
            return false;
        component->activateBus(Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
        component->setActive(true);
        processor->setProcessing(true);

        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c)
        {
            in[c].resize(n);
            out[c].assign(n, 0.0f);
            for (int i = 0; i < n; ++i)
                in[c][static_cast<size_t>(i)] = 0.8f * std::exp(-i / 60.0f) * std::sin(0.05f * i + c);
        }
        float* ins[2]{in[0].data(), in[1].data()};
        float* outs[2]{out[0].data(), out[1].data()};
        Vst::AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = ins;
        outBus.channelBuffers32 = outs;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        const bool processed = processor->process(data) == kResultOk;

        processor->setProcessing(false);
        component->setActive(false);
        double energy = 0.0;
        for (const auto& channel : out)
            for (float x : channel)
                energy += std::isfinite(x) ? static_cast<double>(x) * x : 1e300;
        return processed && energy > 0.0 && energy < 1e6;
    }

    // Opens the editor in a window; `whileOpen` runs with the run loop turning (it says when to
    // close). Returns false when the editor would not attach.
    template <typename Until> bool openEditor(HostFrame& frame, Until closeWhen, long limitMs)
    {
        X11Window window;
        if (window.display == nullptr)
            return false;
        Ref<IPlugView> view(controller->createView(Vst::ViewType::kEditor));
        if (!view)
            return false;
        view->setFrame(&frame);
        const bool attached =
            view->attached(reinterpret_cast<void*>(window.window), kPlatformTypeX11EmbedWindowID) == kResultOk;
        if (attached)
            frame.pumpUntil(closeWhen, limitMs);
        view->removed();
        view->setFrame(nullptr);
        return attached;
    }

    // Releases everything and unloads the module, as a host does; returns how long it took.
    long unload()
    {
        const auto start = Clock::now();
        if (ready)
        {
            controllerPoint->disconnect(componentPoint.get());
            componentPoint->disconnect(controllerPoint.get());
            ready = false;
        }
        componentPoint.reset();
        controllerPoint.reset();
        if (controller)
            controller->terminate();
        if (component)
            component->terminate();
        controller.reset();
        component.reset();
        module.close();
        return msSince(start);
    }

    ~PluginLife() { unload(); }

private:
    Vst3Module module;
    Ref<Vst::IComponent> component;
    Ref<Vst::IEditController> controller;
    Ref<Vst::IConnectionPoint> componentPoint, controllerPoint;
    bool ready = false;
};

// Whether the module's own symbols let the loader unmap it: glibc keeps a library that defines
// STB_GNU_UNIQUE symbols (gcc's choice for inline variables and template statics) loaded until the
// process ends, whatever dlclose is called.
bool moduleCanBeUnmapped()
{
    juce::MemoryBlock elf;
    if (!builtModuleBinary().loadFileAsData(elf) || elf.getSize() < sizeof(Elf64_Ehdr))
        return false;
    const auto* bytes = static_cast<const char*>(elf.getData());
    Elf64_Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    for (int i = 0; i < header.e_shnum; ++i)
    {
        Elf64_Shdr section;
        const auto at = header.e_shoff + static_cast<size_t>(i) * header.e_shentsize;
        if (at + sizeof section > elf.getSize())
            return false;
        std::memcpy(&section, bytes + at, sizeof section);
        if (section.sh_type != SHT_DYNSYM || section.sh_entsize == 0)
            continue;
        for (size_t k = 0; k < section.sh_size / section.sh_entsize; ++k)
        {
            Elf64_Sym symbol;
            const auto symbolAt = section.sh_offset + k * section.sh_entsize;
            if (symbolAt + sizeof symbol > elf.getSize())
                return false;
            std::memcpy(&symbol, bytes + symbolAt, sizeof symbol);
            if (ELF64_ST_BIND(symbol.st_info) == STB_GNU_UNIQUE && symbol.st_shndx != SHN_UNDEF)
                return false;
        }
    }
    return true;
}

bool moduleIsMapped()
{
    void* h = ::dlopen(builtModuleBinary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        ::dlclose(h);
    return h != nullptr;
}

// Threads alive now that were not before and are not the loopback server's.
std::set<int> threadsLeftBehind(const std::set<int>& before)
{
    std::set<int> left;
    const auto server = updateProxy->threadIds();
    for (int id : threadIds())
        if (before.count(id) == 0 && server.count(id) == 0)
            left.insert(id);
    return left;
}

int cyclesToRun()
{
    const char* n = std::getenv("TOLVARINE_UNLOAD_CYCLES");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 40;
}
} // namespace

// Load, create, process a block, open the editor (until its update check has asked), close it,
// destroy, unload: over and over. Each time the module really goes (nothing keeps it mapped), no
// thread of it is left, the host's run loop holds nothing of it, and the check asked exactly once.
TEST(Unload, ManyTimesInOneProcess)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display for the editor";
    ASSERT_TRUE(builtModuleBinary().existsAsFile()) << builtModuleBinary().getFullPathName();
    updateProxy->setEveryRequest("reset");
    updateProxy->clearRequests();

    const int cycles = cyclesToRun();
    const auto before = threadIds();
    long residentAfterTenth = 0, slowestUnloadMs = 0;
    const auto start = Clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        SCOPED_TRACE(cycle);
        HostFrame frame;
        {
            PluginLife life;
            ASSERT_TRUE(life.ok());
            ASSERT_TRUE(life.processBlock());
            const auto asked = [&] { return updateProxy->requests().size() == static_cast<size_t>(cycle); };
            ASSERT_TRUE(life.openEditor(frame, asked, 10 * kCheckTimeOutMs));
            ASSERT_TRUE(asked()) << "the editor's update check did not ask";
            slowestUnloadMs = std::max(slowestUnloadMs, life.unload());
        }
        ASSERT_EQ(frame.registrations(), 0u) << "the host's run loop still holds the plug-in's handlers";
        if (moduleCanBeUnmapped())
        {
            ASSERT_FALSE(moduleIsMapped());
        }
        ASSERT_EQ(threadsLeftBehind(before), std::set<int>{});
        if (cycle == std::min(10, cycles))
            residentAfterTenth = residentKiB();
    }
    EXPECT_EQ(updateProxy->requests().size(), static_cast<size_t>(cycles)); // one request per opening
    const long residentEnd = residentKiB();
    std::printf("[ figures  ] %d load/unload cycles in %ld ms; slowest unload %ld ms; resident memory %ld KiB "
                "after the 10th, %ld KiB after the last; the module %s\n",
                cycles, msSince(start), slowestUnloadMs, residentAfterTenth, residentEnd,
                moduleCanBeUnmapped() ? "was unmapped each time"
                                      : "stays mapped (it defines STB_GNU_UNIQUE symbols, which glibc never unloads)");
#if !defined(__SANITIZE_ADDRESS__)
    // A cycle that kept a thread's stack (16 KiB of it touched) or an editor's images would show
    // here. (AddressSanitizer holds freed memory back for a while; it checks leaks itself.)
    EXPECT_LE(residentEnd, residentAfterTenth + 128 + 4 * (cycles - std::min(10, cycles))) << "KiB";
#endif
}

// The nasty case, for each way a server can hold a request: open the editor, close it as soon
// as the check has asked, destroy the plug-in and unload the module. No step waits longer than
// the check's own time-out, and afterwards nothing of the module is left running or mapped.
TEST(Unload, WhileTheUpdateCheckIsHeldByTheServer)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display for the editor";
    for (const char* mode : {"silent", "reset", "endless", "trickle"})
    {
        SCOPED_TRACE(mode);
        updateProxy->setEveryRequest(mode);
        updateProxy->clearRequests();
        const auto before = threadIds();
        HostFrame frame;
        long unloadMs = 0;
        {
            PluginLife life;
            ASSERT_TRUE(life.ok());
            ASSERT_TRUE(life.processBlock());
            const auto editorStart = Clock::now();
            const auto asked = [] { return !updateProxy->requests().empty(); };
            ASSERT_TRUE(life.openEditor(frame, asked, 10 * kCheckTimeOutMs));
            EXPECT_LT(msSince(editorStart), kCheckTimeOutMs); // opening and closing never waited for it
            unloadMs = life.unload();
        }
        EXPECT_LT(unloadMs, kCheckTimeOutMs);
        EXPECT_EQ(frame.registrations(), 0u);
        if (moduleCanBeUnmapped())
        {
            EXPECT_FALSE(moduleIsMapped());
        }
        EXPECT_EQ(threadsLeftBehind(before), std::set<int>{});
        std::printf("[ figures  ] %s: destroying and unloading took %ld ms\n", mode, unloadMs);
    }
}

int main(int argc, char** argv)
{
    // Before any thread starts: Xlib set up for the plug-in's threads and its errors counted
    // rather than fatal (see TestMain.cpp), and the update check's requests sent to the loopback
    // server as their proxy.
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    LoopbackServer server;
    updateProxy = &server;
    const auto proxy = server.base("proxy");
    ::setenv("https_proxy", proxy.substr(0, proxy.rfind('/')).c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    updateProxy = nullptr;
    return result;
}
