// Fuzz target: whatever samples, parameter moves, block sizes, layouts and sample rates a host
// may throw at the audio path.
//
// An input is read as a little program (bytes past its end read as zero):
//
//   header   layout(u8: bit 0 stereo)  rate(u8 table index, or 8 raw bytes after an index
//            past the table)  announced block(u16 % 8193)  Enable(u8)  Depth(u16)  Snap(u16)
//   then, until the input ends, operations (u8 % 4):
//     0 block       size(u16 % 8193)  precision(u8: bit 0 double)  source(u8 % 4)  source data
//                   source 0 raw:      one float (or double) per channel per sample, as bits;
//                                      past the input's end the block repeats what it had
//                   source 1 specials: one u8 per sample and channel, an index into kSpecials,
//                                      cycled
//                   source 2 hits:     amplitude(u8 index into kSpecials) decay(u8) period(u16)
//                                      seed(u32): decaying noise bursts, like drum hits
//                   source 3 constant: one double per channel
//     1 parameter   which(u8 % 3)  value(u16, 0..65535 over 0..1), between blocks
//     2 automation  count(u8 % 16) then count times which(u8 % 3) value(u16): written over and
//                   over (up to 64 times) from another thread while the next block is processed,
//                   the way a host automates from its own thread
//     3 prepare     layout, rate and announced block as in the header: the host stops, may
//                   change the layout and rate, and prepares again
//
// Checks, on every block: the host's channel memory is still the buffer's, and whenever the sample
// rate is positive, every output sample whose input sample was finite and below 1e30 in magnitude
// is finite (a non-finite sample on a channel leaves that channel's next such sample finite).
// AddressSanitizer and UndefinedBehaviorSanitizer check the rest.
#include "FuzzCheck.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

const char* const kFuzzTarget = "fuzz_process";

namespace
{
constexpr int kMaxBlock = 8192;
// Frames per input: sixteen of the block form's chunks, in one block or many smaller ones. (More
// frames per input only slow the fuzzer down: a block's chunks all go through the same code.)
constexpr int kFrameBudget = 2048;
constexpr int kMaxOperations = 256;

using Limits = std::numeric_limits<double>;

const double kRates[] = {44100.0,
                         48000.0,
                         88200.0,
                         96000.0,
                         192000.0,
                         384000.0,
                         8000.0,
                         22050.0,
                         1.0,
                         0.5,
                         0.0,
                         -0.0,
                         -48000.0,
                         1e-300,
                         Limits::denorm_min(),
                         1e9,
                         1e300,
                         Limits::max(),
                         Limits::infinity(),
                         -Limits::infinity(),
                         Limits::quiet_NaN(),
                         11025.0};
constexpr size_t kNumRates = sizeof(kRates) / sizeof(kRates[0]);

const double kSpecials[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            1e-8,
                            9.99e-9,
                            -1.0000001e-8,
                            1e-30,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(),
                            Limits::denorm_min(),
                            Limits::min(),
                            2.0,
                            100.0,
                            -3.5e6,
                            1e29,
                            -9.99e29,
                            1e30,
                            std::numeric_limits<float>::max(),
                            1e300,
                            -Limits::max(),
                            Limits::infinity(),
                            -Limits::infinity(),
                            Limits::quiet_NaN(),
                            -Limits::quiet_NaN(),
                            std::bit_cast<double>(uint64_t{0x7ff0000000000001}), // signalling NaN
                            0.999,
                            1.001,
                            -0.25};
constexpr size_t kNumSpecials = sizeof(kSpecials) / sizeof(kSpecials[0]);

class Reader
{
public:
    Reader(const uint8_t* d, size_t n) : data(d), remaining(n) {}

    bool empty() const { return remaining == 0; }
    size_t left() const { return remaining; }

    uint8_t u8()
    {
        if (remaining == 0)
            return 0;
        --remaining;
        return *data++;
    }
    uint16_t u16()
    {
        const auto lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    double f64() { return std::bit_cast<double>(u64()); }
    float f32() { return std::bit_cast<float>(u32()); }

private:
    const uint8_t* data;
    size_t remaining;
};

// Writes parameter values from its own thread while the fuzzing thread processes a block.
class Automator
{
public:
    struct Move
    {
        juce::AudioProcessorParameter* param;
        float value;
    };

    Automator() : thread([this] { run(); }) {}
    ~Automator()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Runs `block` while the moves are written over and over (each at least once).
    template <typename Block> void during(const std::vector<Move>& script, Block&& block)
    {
        if (script.empty())
        {
            block();
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            moves = &script;
            stop.store(false);
            busy = true;
        }
        wake.notify_all();
        block();
        stop.store(true);
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return !busy; });
        moves = nullptr;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return busy || quit; });
            if (quit)
                return;
            const auto& script = *moves;
            lock.unlock();
            // Over and over while the block runs, but not beyond kMaxPasses: a longer block would
            // only keep this thread busy, and a campaign shares its core with it.
            for (int pass = 0; pass == 0 || (pass < kMaxPasses && !stop.load()); ++pass)
                for (const auto& m : script)
                    m.param->setValueNotifyingHost(m.value);
            lock.lock();
            busy = false;
            wake.notify_all();
        }
    }

    static constexpr int kMaxPasses = 64;
    std::mutex mutex;
    std::condition_variable wake;
    const std::vector<Move>* moves = nullptr;
    std::atomic<bool> stop{false};
    bool busy = false;
    bool quit = false;
    std::thread thread;
};

Automator* automator = nullptr;

juce::AudioProcessorParameter* parameterFor(TolvarineAudioProcessor& p, uint8_t which)
{
    switch (which % 3)
    {
    case 0: return p.enableParam;
    case 1: return p.depthParam;
    default: return p.ratioParam;
    }
}

float normalisedFrom(uint16_t v) { return static_cast<float>(v) / 65535.0f; }

// A double as the sample type, with what does not fit becoming an infinity (as IEEE rounding
// would, but without the conversion the language leaves undefined).
template <typename Sample> Sample toSample(double x)
{
    if constexpr (sizeof(Sample) == sizeof(float))
    {
        constexpr double biggest = std::numeric_limits<float>::max();
        if (x > biggest)
            return std::numeric_limits<float>::infinity();
        if (x < -biggest)
            return -std::numeric_limits<float>::infinity();
    }
    return static_cast<Sample>(x);
}

bool finiteInput(double x) { return std::isfinite(x) && std::fabs(x) < 1e30; }

// Host-owned channel memory, handed to the processor wrapped in a buffer, as hosts do.
template <typename Sample> struct HostBlock
{
    HostBlock(int channels, int frames) : numChannels(channels), numFrames(frames)
    {
        for (int c = 0; c < channels; ++c)
        {
            // Never a null pointer, even for an empty block.
            memory[(size_t)c].assign((size_t)std::max(frames, 1), Sample{});
            pointers[(size_t)c] = memory[(size_t)c].data();
        }
    }

    int numChannels, numFrames;
    std::array<std::vector<Sample>, 2> memory;
    std::array<Sample*, 2> pointers{};
};

class Session
{
public:
    // One processor serves every input (building one costs more than most inputs): each input
    // begins by choosing its layout, rate and parameters and preparing it, which resets it.
    Session(Reader& r, TolvarineAudioProcessor& p) : in(r), proc(p)
    {
        prepare();
        proc.enableParam->setValueNotifyingHost(in.u8() & 1 ? 1.0f : 0.0f);
        proc.depthParam->setValueNotifyingHost(normalisedFrom(in.u16()));
        proc.ratioParam->setValueNotifyingHost(normalisedFrom(in.u16()));
    }

    void run()
    {
        for (int op = 0; op < kMaxOperations && !in.empty() && framesLeft > 0; ++op)
        {
            switch (in.u8() % 4)
            {
            case 0: block(); break;
            case 1:
            {
                auto* param = parameterFor(proc, in.u8());
                param->setValueNotifyingHost(normalisedFrom(in.u16()));
                break;
            }
            case 2: automation(); break;
            default:
                proc.releaseResources();
                prepare();
                break;
            }
        }
        proc.releaseResources();
    }

private:
    void prepare()
    {
        stereo = (in.u8() & 1) != 0;
        const auto rateIndex = in.u8();
        rate = rateIndex < kNumRates ? kRates[rateIndex] : in.f64();
        const int announced = in.u16() % (kMaxBlock + 1);

        const auto set = stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        if (!proc.setBusesLayout(layout))
            fail("a supported layout was refused");
        proc.setRateAndBufferSizeDetails(rate, announced);
        proc.prepareToPlay(rate, announced);
    }

    void automation()
    {
        script.clear();
        const int count = in.u8() % 16;
        for (int i = 0; i < count; ++i)
        {
            auto* param = parameterFor(proc, in.u8());
            script.push_back({param, normalisedFrom(in.u16())});
        }
    }

    void block()
    {
        const int frames = std::min(static_cast<int>(in.u16() % (kMaxBlock + 1)), framesLeft);
        framesLeft -= std::max(frames, 1);
        const bool doublePrecision = (in.u8() & 1) != 0;
        if (doublePrecision)
            processBlock<double>(frames);
        else
            processBlock<float>(frames);
        script.clear();
    }

    template <typename Sample> void processBlock(int frames)
    {
        const int channels = stereo ? 2 : 1;
        HostBlock<Sample> host(channels, frames);
        fill(host);

        std::array<std::vector<Sample>, 2> input;
        for (int c = 0; c < channels; ++c)
            input[(size_t)c] = host.memory[(size_t)c];

        juce::AudioBuffer<Sample> buffer(host.pointers.data(), channels, frames);
        juce::MidiBuffer midi;
        automator->during(script, [&] { proc.processBlock(buffer, midi); });

        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != frames)
            fail("the block changed size");
        for (int c = 0; c < channels; ++c)
            if (buffer.getReadPointer(c) != host.pointers[(size_t)c])
                fail("the block no longer refers to the host's memory");

        if (!(proc.getSampleRate() > 0.0))
            return;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const double x = input[(size_t)c][(size_t)i];
                const double y = host.memory[(size_t)c][(size_t)i];
                if (finiteInput(x) && !std::isfinite(y))
                {
                    std::fprintf(stderr, "channel %d, sample %d of %d: input %.17g gave %.17g (rate %.17g)\n", c, i,
                                 frames, x, y, proc.getSampleRate());
                    fail("a finite input gave a non-finite output");
                }
            }
    }

    template <typename Sample> void fill(HostBlock<Sample>& host)
    {
        const int channels = host.numChannels, frames = host.numFrames;
        auto at = [&host](int c, int i) -> Sample& { return host.memory[(size_t)c][(size_t)i]; };

        switch (in.u8() % 4)
        {
        case 0: // raw bits, repeated past the input's end
        {
            int read = 0;
            for (; read < frames && in.left() >= sizeof(Sample) * (size_t)channels; ++read)
                for (int c = 0; c < channels; ++c)
                {
                    if constexpr (sizeof(Sample) == sizeof(float))
                        at(c, read) = in.f32();
                    else
                        at(c, read) = in.f64();
                }
            for (int i = read; read > 0 && i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    at(c, i) = at(c, i % read);
            break;
        }
        case 1: // special values, cycled
        {
            std::vector<uint8_t> pattern;
            for (int i = 0; i < frames * channels && !in.empty() && pattern.size() < 4096; ++i)
                pattern.push_back(in.u8());
            if (pattern.empty())
                pattern.push_back(0);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    const auto k = pattern[(size_t)(i * channels + c) % pattern.size()];
                    at(c, i) = toSample<Sample>(kSpecials[k % kNumSpecials]);
                }
            break;
        }
        case 2: // drum-like hits: decaying noise bursts
        {
            const double amplitude = kSpecials[in.u8() % kNumSpecials];
            const double decay = 1.0 / (1.0 + in.u8());
            const int period = 1 + in.u16() % 4096;
            uint32_t seed = in.u32();
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const double noise = static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
                    const double envelope = std::exp(-decay * static_cast<double>(i % period));
                    at(c, i) = toSample<Sample>(amplitude * envelope * noise);
                }
            break;
        }
        default: // one value per channel
            for (int c = 0; c < channels; ++c)
            {
                const auto v = toSample<Sample>(in.f64());
                for (int i = 0; i < frames; ++i)
                    at(c, i) = v;
            }
            break;
        }
    }

    Reader& in;
    TolvarineAudioProcessor& proc;
    bool stereo = true;
    double rate = 0.0;
    int framesLeft = kFrameBudget;
    std::vector<Automator::Move> script;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static Automator instance;
    automator = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TolvarineAudioProcessor processor;
    Reader reader(data, size);
    Session session(reader, processor);
    session.run();
    return 0;
}
