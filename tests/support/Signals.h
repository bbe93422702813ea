#pragma once

// Test material and bit comparisons, shared by the signal-path, processor, host
// and render tests, the benchmarks and the fuzz targets. Plain C++.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace signals
{
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kPi = 3.141592653589793;

inline bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

inline bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Signals, and lists of channels ([channel][frame]) too.
template <class Sample> bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Sample& x, const Sample& y) { return sameBits(x, y); });
}

// Where two signals first differ, for failure messages.
template <class Sample> std::string firstDifference(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    const auto text = [](Sample x) {
        char digits[32];
        return std::string(digits, std::to_chars(digits, digits + sizeof digits, x).ptr);
    };
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!sameBits(a[i], b[i]))
            return "frame " + std::to_string(i) + ": " + text(a[i]) + " vs " + text(b[i]);
    return a.size() == b.size() ? "none" : std::to_string(a.size()) + " frames vs " + std::to_string(b.size());
}

template <class Sample>
std::string firstDifference(const std::vector<std::vector<Sample>>& a, const std::vector<std::vector<Sample>>& b)
{
    for (size_t c = 0; c < std::min(a.size(), b.size()); ++c)
        if (!sameBits(a[c], b[c]))
            return "channel " + std::to_string(c) + ", " + firstDifference(a[c], b[c]);
    return a.size() == b.size() ? "none" : std::to_string(a.size()) + " channels vs " + std::to_string(b.size());
}

// How many representable floats lie between a and b (0 for the same value).
inline std::int64_t floatUlpsApart(float a, float b)
{
    const auto ordered = [](float f) {
        const auto i = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(f));
        return i < 0 ? std::numeric_limits<std::int32_t>::min() - i : i;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

inline double dbfs(double db) { return std::pow(10.0, db / 20.0); }

// Audio as a host hands it over: [channel][frame], single precision.
using FloatChannels = std::vector<std::vector<float>>;

// Uniform noise in [-amplitude, amplitude), the same on every run and with every standard library
// (the standard's distributions are not).
inline FloatChannels uniformNoise(int channels, int frames, std::uint32_t seed, float amplitude)
{
    FloatChannels c(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    std::mt19937 rng(seed);
    for (auto& channel : c)
        for (auto& x : channel)
            x = amplitude * (static_cast<float>(rng() >> 8) / 8388608.0f - 1.0f);
    return c;
}

// Drum-like hits: every 100 ms a tone (110 Hz, 40 Hz higher on each further channel) decaying in
// 20 ms, over noise at 0.02; peaks near -2.4 dBFS, below the limiter's knee (-1 dBFS). At the
// default Depth and Snap the enhancer shapes them and raises their attacks into the limiter.
inline FloatChannels hits(int channels, int frames, double rate, std::uint32_t seed)
{
    FloatChannels c = uniformNoise(channels, frames, seed, 0.02f);
    const int period = static_cast<int>(rate * 0.1);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i % period) / rate;
            const double tone = 0.8 * std::sin(2.0 * kPi * (110.0 + 40.0 * ch) * t) * std::exp(-t / 0.02);
            c[size_t(ch)][size_t(i)] += static_cast<float>(tone);
        }
    return c;
}

// A stereo signal.
struct Channels
{
    std::vector<double> l, r;
    [[nodiscard]] int frames() const { return static_cast<int>(l.size()); }
};

inline Channels silence(int n) { return {std::vector<double>(size_t(n)), std::vector<double>(size_t(n))}; }

// A drum loop at 120 BPM and 48 kHz: a kick on the beat, a noise snare on the
// off-beat, hats on the eighths; each channel its own noise. The benchmark's
// material, rounded to float there.
inline Channels drumLoop(int n, unsigned seed = 99)
{
    Channels s = silence(n);
    for (int c = 0; c < 2; ++c)
    {
        std::mt19937 rng(seed + static_cast<unsigned>(c));
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        const int beat = 24000;
        for (int i = 0; i < n; ++i)
        {
            const int inBeat = i % beat, eighth = i % (beat / 2);
            const double t = inBeat / 48000.0;
            const bool kickBeat = (i / beat) % 2 == 0;
            const double kick =
                kickBeat ? 0.8 * std::sin(2 * kPi * (50 + 80 * std::exp(-t * 30)) * t) * std::exp(-t * 8) : 0.0;
            const double snare = kickBeat ? 0.0 : 0.5 * white(rng) * std::exp(-t * 20);
            const double hat = 0.15 * white(rng) * std::exp(-(eighth / 48000.0) * 60);
            (c == 0 ? s.l : s.r)[size_t(i)] = kick + snare + hat;
        }
    }
    return s;
}

inline Channels sines(int n, double amplitudeL, double amplitudeR)
{
    Channels s = silence(n);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = amplitudeL * std::sin(i * 0.0131);
        s.r[size_t(i)] = amplitudeR * std::sin(i * 0.0457 + 1.0);
    }
    return s;
}

inline Channels noise(int n, std::mt19937& rng, double rms)
{
    Channels s = silence(n);
    std::normal_distribution<double> gauss(0.0, rms);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = gauss(rng);
        s.r[size_t(i)] = gauss(rng);
    }
    return s;
}

// Bursts of loud noise with silence between: the gains rise, then relax
// towards 0 dB.
inline Channels bursts(int n, std::mt19937& rng)
{
    Channels s = noise(n, rng, 0.7);
    for (int i = 0; i < n; ++i)
        if (i % 6000 >= 400)
            s.l[size_t(i)] = s.r[size_t(i)] = 0.0;
    return s;
}

// Values around the 1e-8 floor: below, at and above it, subnormals and signed
// zeros, with an occasional loud frame.
inline Channels tiny(int n, std::mt19937& rng)
{
    const double values[] = {0.0,
                             -0.0,
                             1e-8,
                             -1e-8,
                             std::nextafter(1e-8, 0.0),
                             std::nextafter(1e-8, 1.0),
                             5e-9,
                             -3e-12,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::min(),
                             1e-300,
                             2e-8,
                             0.9};
    Channels s = silence(n);
    std::uniform_int_distribution<size_t> pick(0, std::size(values) - 2);
    std::uniform_int_distribution<int> loud(0, 99);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = loud(rng) == 0 ? values[std::size(values) - 1] : values[pick(rng)];
        s.r[size_t(i)] = values[pick(rng)];
    }
    return s;
}

// Loud noise with NaN, infinities and huge values in one channel or both.
inline Channels nonFinite(int n, std::mt19937& rng)
{
    Channels s = noise(n, rng, 0.5);
    const double bad[] = {kNaN, -kNaN, kInf, -kInf, 1e300, -1.7e308};
    std::uniform_int_distribution<int> when(0, 199), where(0, 2);
    std::uniform_int_distribution<size_t> which(0, std::size(bad) - 1);
    for (int i = 0; i < n; ++i)
    {
        if (when(rng) != 0)
            continue;
        const int w = where(rng);
        if (w != 1)
            s.l[size_t(i)] = bad[which(rng)];
        if (w != 0)
            s.r[size_t(i)] = bad[which(rng)];
    }
    return s;
}

// Every level from -200 dB to +12 dB, slowly, with a little jitter.
inline Channels levelSweep(int n, std::mt19937& rng)
{
    Channels s = silence(n);
    std::uniform_real_distribution<double> jitter(0.999, 1.001);
    for (int i = 0; i < n; ++i)
    {
        const double db = -200.0 + 212.0 * i / n;
        s.l[size_t(i)] = (i % 2 == 0 ? 1.0 : -1.0) * dbfs(db) * jitter(rng);
        s.r[size_t(i)] = dbfs(db - 6.0) * jitter(rng);
    }
    return s;
}

// Values on and within a few units in the last place of the given levels
// (linear), scaled so that the limiter's edges are met both at its input and
// after the enhancer (which raises by up to 2x).
inline Channels around(int n, std::mt19937& rng, const std::vector<double>& levels)
{
    std::vector<double> values;
    for (const double edge : levels)
        for (const double scale : {1.0, 0.5, 1.0 / 1.9, 1.0 / 1.5})
        {
            double x = edge * scale;
            for (int k = 0; k < 4; ++k)
                x = std::nextafter(x, 0.0);
            for (int k = 0; k < 9; ++k, x = std::nextafter(x, 2.0))
                values.push_back(k % 2 == 0 ? x : -x);
        }
    Channels s = silence(n);
    std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
    for (int i = 0; i < n; ++i)
    {
        s.l[size_t(i)] = values[pick(rng)];
        s.r[size_t(i)] = i % 3 == 0 ? s.l[size_t(i)] : values[pick(rng)];
    }
    return s;
}

// Depth and Snap hold single-precision values on a 0.001 grid.
inline double gridValue(int k) { return static_cast<float>(k * 0.001); }

inline std::vector<float> toFloat(const std::vector<double>& v)
{
    std::vector<float> f(v.size());
    std::transform(v.begin(), v.end(), f.begin(), [](double x) { return static_cast<float>(x); });
    return f;
}
} // namespace signals
