/*
 * Synthesises the demo drum loop into two double-precision channels, then scales it into a float
 * buffer. makeDemoLoop walks a 16-step grid per bar and, at each step's sample position, calls
 * kick, snare and hat, which add decaying sounds into the shared Stereo mix with equal-power
 * panning. One Noise generator feeds every snare and hat in step order, so the samples depend on
 * that call order as well as on the sample rate.
 */
#include "DemoLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tolvarine::render
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// A small deterministic noise source (xorshift32), the same on every machine.
struct Noise
{
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed) {}
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2^31 and subtracting 1 maps the 32-bit state onto [-1, 1): a state of
        // 0x80000000 gives 0.
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

struct Stereo
{
    std::vector<double> left, right;
    explicit Stereo(size_t n) : left(n, 0.0), right(n, 0.0) {}
    void add(size_t i, double v, double pan) // pan: -1 left .. +1 right, equal power
    {
        // The pan becomes an angle from 0 to a quarter turn: pan -1 gives cos 1 and sin 0 (all
        // left), and pan 0 gives about 0.707 on each side, so the summed power stays the same.
        const double angle = (pan + 1.0) * 0.25 * 3.141592653589793;
        left[i] += v * std::cos(angle);
        right[i] += v * std::sin(angle);
    }
};

void kick(Stereo& out, size_t start, double rate)
{
    const auto length = static_cast<size_t>(0.6 * rate);
    double phase = 0.0;
    for (size_t k = 0; k < length && start + k < out.left.size(); ++k)
    {
        const double t = static_cast<double>(k) / rate;
        // The pitch falls from 168 Hz at the hit toward 48 Hz with a 35 ms time constant; the
        // phase is accumulated per sample so that the sweep stays continuous.
        const double frequency = 48.0 + 120.0 * std::exp(-t / 0.035);
        phase += twoPi * frequency / rate;
        const double body = std::sin(phase) * std::exp(-t / 0.32);
        const double click = std::exp(-t / 0.002) * 0.35;
        out.add(start + k, 0.95 * body + click, 0.0);
    }
}

void snare(Stereo& out, size_t start, double rate, Noise& noise)
{
    const auto length = static_cast<size_t>(0.45 * rate);
    double previous = 0.0;
    for (size_t k = 0; k < length && start + k < out.left.size(); ++k)
    {
        const double t = static_cast<double>(k) / rate;
        const double tone = (std::sin(twoPi * 185.0 * t) + 0.5 * std::sin(twoPi * 330.0 * t)) * std::exp(-t / 0.07);
        const double white = noise.next();
        const double bright = white - 0.6 * previous; // a gentle high-pass
        previous = white;
        const double rattle = bright * std::exp(-t / 0.13);
        out.add(start + k, 0.45 * tone + 0.5 * rattle, -0.1);
    }
}

void hat(Stereo& out, size_t start, double rate, Noise& noise, double level, double decay)
{
    // The length is nine time constants, capped at 0.8 s: a 0.035 s decay lasts 0.315 s, while the
    // 0.18 s open hat would last 1.62 s and is cut to 0.8 s.
    const auto length = static_cast<size_t>(std::min(0.8, decay * 9.0) * rate);
    double x1 = 0.0, x2 = 0.0;
    for (size_t k = 0; k < length && start + k < out.left.size(); ++k)
    {
        const double t = static_cast<double>(k) / rate;
        const double white = noise.next();
        const double hp = white - 2.0 * x1 + x2; // second difference: mostly the top octaves
        x2 = x1;
        x1 = white;
        out.add(start + k, level * 0.25 * hp * std::exp(-t / decay), 0.35);
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoLoop(double sampleRate)
{
    const double stepSeconds = 60.0 / demoTempo / 4.0; // sixteenth notes
    const int stepsPerBar = 16;
    const int steps = demoBars * stepsPerBar;
    // At 120 BPM a step is 0.125 s, so 4 bars of 16 steps at 48 kHz give 64 × 0.125 × 48000 =
    // 384000 frames.
    const auto total = static_cast<size_t>(std::llround(steps * stepSeconds * sampleRate));

    Stereo mix(total);
    Noise noise(0x70a1u);

    for (int s = 0; s < steps; ++s)
    {
        const int bar = s / stepsPerBar;
        const int step = s % stepsPerBar;
        // Each start is rounded from its own step time rather than summed from the previous one,
        // so rounding errors do not accumulate.
        const auto at = static_cast<size_t>(std::llround(s * stepSeconds * sampleRate));
        const bool lastBar = bar == demoBars - 1;

        // The last bar adds a kick on step 15 and a snare on step 14, both cut off at the buffer's
        // end, and swaps step 14's closed hat for the longer one below.
        if (step == 0 || step == 8 || (bar % 2 == 1 && step == 10) || (lastBar && step == 15))
            kick(mix, at, sampleRate);
        if (step == 4 || step == 12 || (lastBar && step == 14))
            snare(mix, at, sampleRate, noise);
        if (step % 2 == 0 && !(lastBar && step == 14))
            hat(mix, at, sampleRate, noise, step % 4 == 0 ? 1.0 : 0.6, 0.035);
        if (lastBar && step == 14)
            hat(mix, at, sampleRate, noise, 0.8, 0.18);
    }

    double peak = 0.0;
    for (size_t i = 0; i < total; ++i)
        peak = std::max({peak, std::abs(mix.left[i]), std::abs(mix.right[i])});
    // A silent mix leaves peak at 0, and the gain is then 0 instead of a division by zero.
    const double gain = peak > 0.0 ? 0.5 / peak : 0.0; // -6 dBFS

    juce::AudioBuffer<float> buffer(2, static_cast<int>(total));
    for (size_t i = 0; i < total; ++i)
    {
        buffer.setSample(0, static_cast<int>(i), static_cast<float>(mix.left[i] * gain));
        buffer.setSample(1, static_cast<int>(i), static_cast<float>(mix.right[i] * gain));
    }
    return buffer;
}
} // namespace tolvarine::render
