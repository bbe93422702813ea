// The host's floating-point mode. Many hosts set flush-to-zero and
// denormals-are-zero on their audio threads (x86-64: MXCSR FTZ and DAZ; ARM64:
// FPCR.FZ, which does both); the processor sets no mode of its own, so its bits
// must not depend on it. docs/dsp.md shows which values on the way can be
// subnormal at all, and why none of them changes an output.
#include "CDSP.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace signals;

namespace
{
// Flush-to-zero and denormals-are-zero on this thread while it lives.
class FlushToZero
{
public:
    FlushToZero() noexcept
    {
#if defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040); // FTZ (bit 15), DAZ (bit 6)
#elif defined(__aarch64__)
        __asm__ volatile("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t fz = saved | (1ull << 24);
        __asm__ volatile("msr fpcr, %0" : : "r"(fz));
#endif
    }
    ~FlushToZero()
    {
#if defined(__x86_64__)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(saved));
#endif
    }
    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

    static constexpr bool available =
#if defined(__x86_64__) || defined(__aarch64__)
        true;
#else
        false;
#endif

private:
#if defined(__x86_64__)
    unsigned saved = 0;
#else
    std::uint64_t saved = 0;
#endif
};

// Whether the mode is in force: a subnormal product flushes to zero.
[[gnu::noinline]] bool flushes()
{
    volatile double tiny = 0x1p-1000;
    return tiny * 0x1p-60 == 0.0;
}

// Out of line, so that no computation moves across a change of mode.
template <class F> [[gnu::noinline]] auto evaluate(const F& f) { return f(); }

// The results of f() without the mode and with it. (The mode is restored when f returns.)
template <class F> auto withAndWithout(const F& f)
{
    auto plain = evaluate(f);
    auto flushed = [&] {
        FlushToZero mode;
        EXPECT_TRUE(flushes()) << "the mode did not take";
        return evaluate(f);
    }();
    return std::pair{plain, flushed};
}

template <class F> void expectSameBitsUnderFlushToZero(const F& f, const std::string& what)
{
    const auto [plain, flushed] = withAndWithout(f);
    ASSERT_EQ(plain.size(), flushed.size());
    EXPECT_TRUE(sameBits(plain, flushed)) << what << ": " << firstDifference(plain, flushed);
}
} // namespace

// exp and log10 alone and in lanes, across their paths: arguments whose results
// or products on the way are near or below the smallest normal number, and
// subnormal arguments (which denormals-are-zero would read as zero).
TEST(FloatMode, ExpAndLog10GiveTheSameBitsUnderFlushToZero)
{
    if (!FlushToZero::available)
        GTEST_SKIP() << "no flush-to-zero mode known on this processor";
    std::mt19937_64 rng(20);
    struct Range
    {
        const char* name;
        double lo, hi;
    };
    const Range exps[] = {{"exp, [-746, -600]", -746.0, -600.0},
                          {"exp, [-702, -700]", -702.0, -700.0},
                          {"exp, the gains' [-90, 0]", -90.0, 0.0},
                          {"exp, [600, 709.8]", 600.0, 709.8}};
    for (const auto& r : exps)
    {
        std::vector<double> x(100000);
        for (auto& v : x)
            v = std::uniform_real_distribution<double>(r.lo, r.hi)(rng);
        expectSameBitsUnderFlushToZero(
            [&] {
                std::vector<double> y;
                for (const double v : x)
                    y.push_back(dspmath::exp(v));
                for (size_t i = 0; i + 4 <= x.size(); i += 4)
                {
                    const lanes::D4 lanesOut = dspmath::exp(lanes::D4{x[i], x[i + 1], x[i + 2], x[i + 3]});
                    for (int l = 0; l < 4; ++l)
                        y.push_back(lanesOut[l]);
                }
                return y;
            },
            r.name);
    }

    // Subnormal and normal arguments, made from their bits (arithmetic would flush them).
    std::vector<double> x;
    for (int i = 0; i < 100000; ++i)
    {
        x.push_back(std::bit_cast<double>(rng() >> 12));                  // subnormal
        x.push_back(std::bit_cast<double>((rng() >> 2) & ~(1ull << 62))); // below 2 (also subnormal)
    }
    expectSameBitsUnderFlushToZero(
        [&] {
            std::vector<double> y;
            for (const double v : x)
                y.push_back(dspmath::log10(v));
            for (size_t i = 0; i + 2 <= x.size(); i += 2)
            {
                const lanes::D2 lanesOut = dspmath::log10(lanes::D2{x[i], x[i + 1]});
                y.push_back(lanesOut[0]);
                y.push_back(lanesOut[1]);
            }
            for (const double v : x)
                y.push_back(dspmath::exp(v)); // exactly 1
            return y;
        },
        "log10 and exp of subnormal and normal arguments");
}

// The processor's signal path as a host calls it, on a thread with the mode
// set: the block form and DoProcess give the bits they give without it. The
// material reaches every place where a value on the way can be subnormal:
// gains relaxing towards 0 dB for seconds after a burst, subnormal and tiny
// inputs, the loudest float samples, NaN and infinities.
TEST(FloatMode, ABlockGivesTheSameBitsUnderFlushToZero)
{
    if (!FlushToZero::available)
        GTEST_SKIP() << "no flush-to-zero mode known on this processor";
    std::mt19937 rng(21);
    const int n = 48000;
    // A burst, then 13 s of silence: the gains relax below 2^-1022 dB after about 11 s.
    Channels decay = silence(13 * 48000 + 4000);
    const Channels burst = noise(4000, rng, 0.9);
    std::copy(burst.l.begin(), burst.l.end(), decay.l.begin());
    std::copy(burst.r.begin(), burst.r.end(), decay.r.begin());
    Channels extremes = noise(n, rng, 0.5);
    for (int i = 0; i < n; i += 97)
        extremes.l[size_t(i)] = (i % 2 ? -1.0 : 1.0) * std::numeric_limits<float>::max();
    struct Material
    {
        std::string name;
        Channels signal;
        double depth, ratio;
    };
    const Material materials[] = {
        {"drum loop, defaults", drumLoop(n), gridValue(300), gridValue(600)},
        {"noise at -3 dBFS, depth 1 snap 1", noise(n, rng, dbfs(-3.0)), 1.0, 1.0},
        {"a burst and 13 s of silence", decay, 1.0, 1.0},
        {"tiny and subnormal values", tiny(n, rng), gridValue(700), gridValue(400)},
        {"NaN and infinities", nonFinite(n, rng), gridValue(300), gridValue(600)},
        {"level sweep", levelSweep(n, rng), gridValue(300), gridValue(600)},
        {"the loudest float samples", extremes, 1.0, 1.0},
    };
    for (const auto& m : materials)
    {
        const std::vector<float> inL = toFloat(m.signal.l), inR = toFloat(m.signal.r);
        const int frames = m.signal.frames();
        // Blocks of 512 as a host sends them, rounded to float as the host's buffers take them.
        const auto [plain, flushed] = withAndWithout([&] {
            std::vector<float> out(size_t(2 * frames));
            CDSP dsp;
            for (int i = 0; i < frames; i += 512)
                dsp.processBlock(inL.data() + i, inR.data() + i, out.data() + i, out.data() + frames + i,
                                 std::min(512, frames - i), 48000.0, m.depth, m.ratio, false);
            return out;
        });
        EXPECT_TRUE(sameBits(plain, flushed)) << m.name << ", the block form: " << firstDifference(plain, flushed);
        // After the loudest samples the limiter holds outputs below the smallest normal float, which
        // the mode would flush where they are rounded to float.
        const auto subnormal = [](float v) { return v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min(); };
        if (m.name == "the loudest float samples")
        {
            EXPECT_GT(std::count_if(plain.begin(), plain.end(), subnormal), 10000)
                << "the material reaches no such output";
        }
        // DoProcess frame by frame, in double precision.
        expectSameBitsUnderFlushToZero(
            [&] {
                std::vector<double> out(size_t(2 * frames));
                CDSP dsp;
                for (int i = 0; i < frames; ++i)
                {
                    const auto flush = [](float x) { return std::fabs(x) < 1e-8f ? 0.0 : static_cast<double>(x); };
                    dsp.DoProcess(flush(inL[size_t(i)]), flush(inR[size_t(i)]), &out[size_t(i)],
                                  &out[size_t(frames + i)], 48000.0, m.depth, m.ratio, false);
                }
                return out;
            },
            m.name + ", DoProcess");
    }
}
