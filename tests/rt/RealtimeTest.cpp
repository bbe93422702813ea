// The audio path after prepareToPlay: no allocation, no lock, in either precision and layout.
//
// This program replaces the global operator new and delete and (through Hooks.c) the C allocator
// and the thread library's locks with counting versions, so it is a program of its own.
#include "Hooks.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

// ---- Counting operator new / delete -----------------------------------------------------------------
namespace
{
// Each thread has its own flag, so only the thread inside countDuring is counted; allocations made
// on other threads at the same time leave the count alone.
thread_local bool watchingNew = false;
std::atomic<long> newCalls{0};

void noteNew()
{
    if (watchingNew)
        newCalls.fetch_add(1);
}

// A zero-byte request becomes one byte, so malloc still returns a distinct non-null pointer as
// operator new must; a null result throws bad_alloc instead.
void* allocate(std::size_t n)
{
    noteNew();
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t alignment)
{
    noteNew();
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc needs a size that is a multiple of the alignment, so n is rounded up: n = 100,
    // a = 64 gives (163 / 64) * 64 = 128.
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

// Deleting a null pointer is not counted, so code that deletes null on the audio path does not
// fail the test; free of null does nothing.
void release(void* p) noexcept
{
    if (p != nullptr)
        noteNew();
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
// The nothrow forms are counted once through allocate, and turn its bad_alloc into a null return.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(n, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned(n, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
// Every delete form goes to release; memory from aligned_alloc may be returned with plain free.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace
{
struct Counts
{
    long newCalls = 0, allocatorCalls = 0, lockCalls = 0;
};

// Counts what `work` asks for on this thread. Nothing inside may report or assert.
template <typename Work> Counts countDuring(Work&& work)
{
    // Both counters are reset before watching starts. Watching stops before the counts are read,
    // so the reads and the return value are not counted.
    newCalls.store(0);
    rt_reset();
    watchingNew = true;
    rt_watch(1);
    work();
    rt_watch(0);
    watchingNew = false;
    return {newCalls.load(), rt_allocator_calls(), rt_lock_calls()};
}

// Keeps the optimiser from removing an allocation the test makes on purpose.
void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Host-owned channel memory, handed over wrapped in a buffer as hosts do.
template <typename Sample> struct HostChannels
{
    // There are only two channel slots, so `channels` must be 1 or 2. The vectors must not be
    // resized after this, since `pointers` points into their data.
    HostChannels(int channels, int frames, unsigned seed)
    {
        const auto noise = signals::uniformNoise(channels, std::max(frames, 1), seed, 1.0f); // never a null pointer
        for (int c = 0; c < channels; ++c)
        {
            memory[(size_t)c].assign(noise[(size_t)c].begin(), noise[(size_t)c].end());
            pointers[(size_t)c] = memory[(size_t)c].data();
        }
    }
    std::array<std::vector<Sample>, 2> memory;
    std::array<Sample*, 2> pointers{};
};
} // namespace

TEST(RealTime, TheCountersSeeAllocationsAndLocks)
{
    const auto c = countDuring([] {
        // The counted calls here are one from new and one from delete. Both also forward to malloc
        // and free, so the allocator count is at least two.
        auto* boxed = new int(3);
        keep(boxed);
        delete boxed;
        void* raw = std::malloc(24);
        keep(raw);
        std::free(raw);
        std::mutex m;
        m.lock();
        m.unlock();
    });
    EXPECT_EQ(c.newCalls, 2); // one new, one delete
    EXPECT_GE(c.allocatorCalls, 2);
    // A std::mutex lock and unlock should count as one lock call here, but only in builds that
    // replace the thread library's lock functions.
    if (rt_locks_counted())
    {
        EXPECT_EQ(c.lockCalls, 1);
    }

    // An empty work function must count nothing, which shows that the counting machinery itself
    // neither allocates nor leaves counts behind.
    EXPECT_EQ(countDuring([] {}).allocatorCalls, 0);
}

// Every block size up to the announced one, parameter moves between blocks, Enable off and on,
// and samples the signal processor has to recover from: all of it without one allocation or lock.
TEST(RealTime, ProcessingAllocatesNothingAndTakesNoLock)
{
    struct Case
    {
        const char* what;
        juce::AudioChannelSet set;
        bool doublePrecision;
    };
    const Case cases[] = {
        {"stereo float", juce::AudioChannelSet::stereo(), false},
        {"stereo double", juce::AudioChannelSet::stereo(), true},
        {"mono float", juce::AudioChannelSet::mono(), false},
        {"mono double", juce::AudioChannelSet::mono(), true},
    };
    constexpr int announced = 512;
    // 0 and 1 frames are the edge cases. A full block after shorter ones checks that no buffer
    // grows past the size given to prepareToPlay.
    const int sizes[] = {announced, 1, 0, 300, 17, announced, 64};
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),  inf, -inf, 1e35f,
                         std::numeric_limits<float>::denorm_min(), 0.0f};

    for (const auto& c : cases)
    {
        // Each case gets a fresh processor, so each layout and precision is prepared from scratch.
        TolvarineAudioProcessor proc;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.set);
        layout.outputBuses.add(c.set);
        ASSERT_TRUE(proc.setBusesLayout(layout)) << c.what;
        const int channels = c.set.size();
        proc.setRateAndBufferSizeDetails(44100.0, announced);
        proc.prepareToPlay(44100.0, announced);

        Counts total;
        int blockIndex = 0;
        // The three passes of seven sizes give 21 blocks, with blockIndex running from 0 to 20.
        for (const bool enabled : {true, false, true})
            for (const int frames : sizes)
            {
                // Parameters are moved outside the counted region, so only the processor's
                // reaction to them during processBlock is counted.
                proc.enableParam->setValueNotifyingHost(enabled ? 1.0f : 0.0f);
                // Depth steps through seven values and Snap through five. For example, block 8
                // gets depth 1/6 and ratio 3/4.
                proc.depthParam->setValueNotifyingHost(static_cast<float>(blockIndex % 7) / 6.0f);
                proc.ratioParam->setValueNotifyingHost(static_cast<float>(blockIndex % 5) / 4.0f);
                juce::MidiBuffer midi;

                const auto run = [&](auto sampleTag) {
                    using Sample = decltype(sampleTag);
                    // The host memory and the buffer are built before countDuring, so their own
                    // allocations are not counted.
                    HostChannels<Sample> host(channels, frames, (unsigned)blockIndex);
                    // Only blocks where blockIndex % 3 == 2 get odd samples, at every 37th frame
                    // of channel 0, cycling through `odd`. For example, i = 0 gets NaN, i = 37
                    // gets infinity, and i = 222 wraps back to NaN.
                    for (int i = 0; i < frames && blockIndex % 3 == 2; i += 37)
                        host.memory[0][(size_t)i] = static_cast<Sample>(odd[(size_t)(i / 37) % std::size(odd)]);
                    juce::AudioBuffer<Sample> buffer(host.pointers.data(), channels, frames);
                    const auto counts = countDuring([&] { proc.processBlock(buffer, midi); });
                    total.newCalls += counts.newCalls;
                    total.allocatorCalls += counts.allocatorCalls;
                    total.lockCalls += counts.lockCalls;
                };
                if (c.doublePrecision)
                    run(double{});
                else
                    run(float{});
                ++blockIndex;
            }

        // The totals cover all 21 blocks, so any single allocation or lock in any block fails that
        // case.
        EXPECT_EQ(total.newCalls, 0) << c.what;
        EXPECT_EQ(total.allocatorCalls, 0) << c.what;
        EXPECT_EQ(total.lockCalls, 0) << c.what;
    }
}
