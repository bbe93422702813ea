// A crowded session: 64 processors in one process, each on an audio thread of its own, with the
// host's automation moving all three parameters block by block, the state saved and restored
// from the message thread, and editors opened and closed there, for a fixed time
// (TOLVARINE_SOAK_SECONDS; 30 s by default), each thread at four times real time (at real time in
// the sanitizer builds). Then every instance's output must be, bit for bit, what a lone instance
// gives for the same input and automation; and the resident memory at the end within a few per
// cent of what it was after the first minute (after a third of a shorter run). Built with the
// sanitizers, the same run is their race, memory and leak check.
#include "editor/PluginEditor.h"
#include "editor/UpdateCheck.h"
#include "plugin/GuiTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVARINE_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVARINE_SOAK_SANITIZED 1
#endif
#endif

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kInstances = 64;
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kLoopFrames = 3 * 48000; // the input: a 3 s loop of drum-like hits, played over and over
// Each audio thread runs at this many times real time (an engine runs at one); all 64 together stay
// below what two cores can do, so that the message thread gets its turns too. The sanitizer builds
// do a few hundred times real time in all on two cores: there, real time.
#ifdef TOLVARINE_SOAK_SANITIZED
constexpr double kSpeed = 1.0;
#else
constexpr double kSpeed = 4.0;
#endif

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int soakSeconds()
{
    const char* s = std::getenv("TOLVARINE_SOAK_SECONDS");
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 30;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Where the message thread is, for the watchdog: a hang ends the run with its place and each audio
// thread's progress, well before the test runner's own time limit would end it without a word.
class Watchdog
{
public:
    Watchdog(int limitSeconds, std::function<void()> report)
        : thread([this, limitSeconds, report = std::move(report)] {
              std::unique_lock<std::mutex> lock(mutex);
              if (wake.wait_for(lock, std::chrono::seconds(limitSeconds), [this] { return done; }))
                  return;
              std::printf("[ hang     ] after %d s the message thread is still %s (instance %d)\n", limitSeconds,
                          phase.load(), instance.load());
              report();
              std::fflush(stdout);
              std::abort();
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void at(const char* where, int which = -1)
    {
        instance.store(which);
        phase.store(where);
    }

private:
    std::atomic<const char*> phase{"starting"};
    std::atomic<int> instance{-1};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread; // last: it uses the members above
};

// The host's automation for block b, as normalised values: Depth and Snap on slow sweeps of
// different periods, Enable off for one block in 97.
struct Automation
{
    float enable, depth, ratio;
};

Automation automationFor(std::int64_t b)
{
    const auto x = static_cast<double>(b);
    return {b % 97 == 96 ? 0.0f : 1.0f, static_cast<float>(0.5 + 0.5 * std::sin(x / 37.0)),
            static_cast<float>(0.5 + 0.5 * std::sin(x / 53.0 + 1.0))};
}

void apply(TolvarineAudioProcessor& p, const Automation& a)
{
    p.enableParam->setValueNotifyingHost(a.enable);
    p.depthParam->setValueNotifyingHost(a.depth);
    p.ratioParam->setValueNotifyingHost(a.ratio);
}

juce::MemoryBlock stateOf(TolvarineAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation(m);
    return m;
}

// The state a processor writes while it holds block b's automation (`spare` is set to it).
juce::MemoryBlock stateFor(TolvarineAudioProcessor& spare, std::int64_t b)
{
    apply(spare, automationFor(b));
    return stateOf(spare);
}

// A running digest of every output sample's bits.
std::uint64_t mix(std::uint64_t h, const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (const float x : std::span<const float>(buffer.getReadPointer(c), static_cast<size_t>(kBlock)))
            h = (h ^ std::bit_cast<std::uint32_t>(x)) * 0x100000001b3ull;
    return h;
}

class Input
{
public:
    Input() : loop(signals::hits(2, kLoopFrames, kRate, 2024u)) {}

    void fill(juce::AudioBuffer<float>& buffer, std::int64_t b) const
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i,
                                 loop[static_cast<size_t>(c)][static_cast<size_t>((b * kBlock + i) % kLoopFrames)]);
    }

private:
    signals::FloatChannels loop;
};

// One instance on its audio thread. Between blocks the audio thread applies the automation for
// the next block; a state restore from the message thread may only write the values that the
// block being processed has, so the two meet through `block` and `restoring` (the thread that
// stands for the host's engine waits, between blocks, while a restore is being written; the
// plug-in's own code never waits).
struct Instance
{
    TolvarineAudioProcessor processor;
    std::atomic<std::int64_t> block{0}; // the block whose automation is (about to be) applied
    std::atomic<bool> restoring{false};
    std::uint64_t digest = 0xcbf29ce484222325ull;
    std::int64_t blocksDone = 0;
    std::thread thread;

    void run(const Input& input, const std::atomic<bool>& stop)
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto start = Clock::now();
        const auto period = std::chrono::duration<double>(kBlock / kRate / kSpeed);
        for (std::int64_t b = 0; !stop.load(std::memory_order_relaxed); ++b)
        {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * b));
            block.store(b);
            while (restoring.load())
                std::this_thread::yield();
            apply(processor, automationFor(b));
            input.fill(buffer, b);
            processor.processBlock(buffer, midi);
            digest = mix(digest, buffer);
            blocksDone = b + 1;
        }
    }

    // From the message thread: saves the state and restores it when it holds exactly the values
    // of the block in progress (not while that block's automation is still being applied).
    // `known` keeps the state each block's automation gives.
    bool saveAndRestore(std::map<std::int64_t, juce::MemoryBlock>& known, TolvarineAudioProcessor& spare)
    {
        restoring.store(true);
        const auto b = block.load();
        if (known.count(b) == 0)
            known.emplace(b, stateFor(spare, b));
        const auto saved = stateOf(processor);
        const bool same = known[b] == saved;
        if (same)
            processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        restoring.store(false);
        return same;
    }
};
} // namespace

TEST(Soak, SixtyFourInstancesMatchALoneOne)
{
    const int runSeconds = soakSeconds();
    const bool withEditors = std::getenv("DISPLAY") != nullptr;
    const Input input;
    tolvarine::setUpdateServerForTesting(testsupport::kQuietUpdateServer); // refused at once: each opening asks

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kInstances; ++i)
    {
        instances.push_back(std::make_unique<Instance>());
        instances.back()->processor.prepareToPlay(kRate, kBlock);
    }

    Watchdog watchdog(3 * runSeconds + 300, [&instances] {
        std::printf("[ hang     ] the audio threads' blocks:");
        for (const auto& in : instances)
            std::printf(" %lld%s", static_cast<long long>(in->block.load()),
                        in->restoring.load() ? " (restoring)" : "");
        std::printf("\n");
    });
    std::atomic<bool> stop{false};
    for (auto& in : instances)
        in->thread = std::thread([&in, &input, &stop] { in->run(input, stop); });

    // The message thread: restores, editors, memory.
    std::map<std::int64_t, juce::MemoryBlock> statesByBlock; // of the blocks in progress lately
    TolvarineAudioProcessor spare;
    std::deque<std::unique_ptr<TolvarineAudioProcessorEditor>> editors;
    long restored = 0, skipped = 0, editorsOpened = 0, residentEarly = 0;
    const auto start = Clock::now();
    const auto early = std::min(60.0, runSeconds / 3.0);
    for (int round = 0; seconds(Clock::now() - start) < runSeconds; ++round)
    {
        for (size_t i = 0; i < instances.size(); ++i)
        {
            watchdog.at("saving and restoring a state", static_cast<int>(i));
            (instances[i]->saveAndRestore(statesByBlock, spare) ? restored : skipped)++;
        }
        if (statesByBlock.size() > 4096)
            statesByBlock.clear();

        if (withEditors && round % 8 == 0)
        {
            watchdog.at("opening an editor (and closing the oldest)", static_cast<int>(editorsOpened % kInstances));
            auto& p = instances[static_cast<size_t>(editorsOpened % kInstances)]->processor;
            editors.emplace_back(static_cast<TolvarineAudioProcessorEditor*>(p.createEditor()));
            editors.back()->addToDesktop(0);
            editors.back()->setVisible(true);
            ++editorsOpened;
            if (editors.size() > 4)
                editors.pop_front();
        }
        watchdog.at("running the message loop");
        testsupport::pumpMessages(10);
        if (residentEarly == 0 && seconds(Clock::now() - start) >= early)
            residentEarly = residentKiB();
    }
    const long residentEnd = residentKiB();
    watchdog.at("stopping the audio threads");
    stop.store(true);
    for (auto& in : instances)
        in->thread.join();
    watchdog.at("closing the editors");
    editors.clear();
    watchdog.at("finishing the update checks");
    tolvarine::finishUpdateChecks();
    watchdog.at("running the lone instance");

    // The lone instance, fed the same input and automation, as far as the busiest one went.
    std::map<std::int64_t, std::uint64_t> expected;
    for (auto& in : instances)
        expected[in->blocksDone] = 0;
    Instance lone;
    lone.processor.prepareToPlay(kRate, kBlock);
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (std::int64_t b = 0; b < expected.rbegin()->first; ++b)
        {
            apply(lone.processor, automationFor(b));
            input.fill(buffer, b);
            lone.processor.processBlock(buffer, midi);
            lone.digest = mix(lone.digest, buffer);
            if (expected.count(b + 1) != 0)
                expected[b + 1] = lone.digest;
        }
    }
    std::int64_t least = expected.begin()->first, most = expected.rbegin()->first, total = 0;
    for (size_t i = 0; i < instances.size(); ++i)
    {
        const auto& in = *instances[i];
        total += in.blocksDone;
        EXPECT_EQ(in.digest, in.blocksDone == 0 ? in.digest : expected[in.blocksDone])
            << "instance " << i << " after " << in.blocksDone << " blocks";
    }
    EXPECT_GT(least, 0) << "an instance never ran";
    EXPECT_GT(restored, 0);

    std::printf("[ figures  ] %d instances for %d s: %lld blocks of %d frames in all (%lld to %lld each, "
                "%.1f x real time together); %ld states restored (%ld skipped mid-automation); %ld editors "
                "opened; resident memory %ld KiB after %.0f s, %ld KiB at the end (%+.2f %%)\n",
                kInstances, runSeconds, static_cast<long long>(total), kBlock, static_cast<long long>(least),
                static_cast<long long>(most), static_cast<double>(total) * kBlock / kRate / runSeconds, restored,
                skipped, editorsOpened, residentEarly, early, residentEnd,
                100.0 * static_cast<double>(residentEnd - residentEarly) / static_cast<double>(residentEarly));
#ifndef TOLVARINE_SOAK_SANITIZED
    // (The sanitizers hold freed memory back for a while and grow by themselves; they check leaks.)
    EXPECT_LE(residentEnd, residentEarly + residentEarly / 20 + 2048) << "KiB";
#endif
}

// Under ThreadSanitizer: the concurrency test's suppressions (reports that are not ours), and stop
// at the first report.
extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TOLVARINE_TSAN_SUPPRESSIONS;
}

int main(int argc, char** argv)
{
    // Xlib set up for threads and its errors counted, not fatal (see tests/host/TestMain.cpp).
    if (std::getenv("DISPLAY") != nullptr)
    {
        XInitThreads();
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
