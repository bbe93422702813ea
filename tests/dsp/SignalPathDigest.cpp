// Prints a digest of the signal path's output bits on fixed material: the block form
// (in the instruction set it picks) and DoProcess frame by frame, float and double
// samples. The same sources built with other compilers and flags, or for another
// processor, must print the same line (tests/compiler/check_signal_path_build.sh).
#include "CDSP.h"
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace signals;

namespace
{
// FNV-1a over the bytes of each value. A NaN counts as one NaN: which sign and payload
// an operation on NaNs passes on depends on the order of its operands, which
// compilers may swap (an unoptimised build keeps the source's order).
struct Digest
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    template <class T> void add(const std::vector<T>& values)
    {
        for (const T& value : values)
        {
            const T v = std::isnan(value) ? std::numeric_limits<T>::quiet_NaN() : value;
            unsigned char bytes[sizeof(T)];
            std::memcpy(bytes, &v, sizeof v);
            for (const unsigned char b : bytes)
                h = (h ^ b) * 0x100000001b3ull;
        }
    }
};

template <class Sample> void run(Digest& d, const Channels& c, double depth, double ratio)
{
    const int n = c.frames();
    std::vector<Sample> inL(c.l.begin(), c.l.end()), inR(c.r.begin(), c.r.end());
    std::vector<Sample> outL(inL.size()), outR(inR.size());
    CDSP dsp;
    for (int i = 0; i < n; i += 480)
        dsp.processBlock(inL.data() + i, inR.data() + i, outL.data() + i, outR.data() + i, std::min(480, n - i),
                         48000.0, depth, ratio, false);
    d.add(outL);
    d.add(outR);

    CDSP frames;
    std::vector<double> l(inL.size()), r(inR.size());
    for (int i = 0; i < n; ++i)
    {
        const auto flush = [](Sample x) { return std::fabs(x) < Sample(1e-8) ? 0.0 : static_cast<double>(x); };
        frames.DoProcess(flush(inL[size_t(i)]), flush(inR[size_t(i)]), &l[size_t(i)], &r[size_t(i)], 48000.0, depth,
                         ratio, false);
    }
    d.add(l);
    d.add(r);
}
} // namespace

int main()
{
    std::mt19937 rng(7);
    const int n = 48000;
    Digest d;
    struct Material
    {
        Channels signal;
        double depth, ratio;
    };
    const Material materials[] = {{drumLoop(n), gridValue(300), gridValue(600)},
                                  {drumLoop(n), 1.0, 1.0},
                                  {noise(n, rng, dbfs(-3.0)), 1.0, 1.0},
                                  {bursts(n, rng), gridValue(700), gridValue(400)},
                                  {levelSweep(n, rng), gridValue(300), gridValue(600)},
                                  {tiny(n, rng), gridValue(500), gridValue(800)},
                                  {nonFinite(n, rng), gridValue(300), gridValue(600)}};
    for (const auto& m : materials)
    {
        run<float>(d, m.signal, m.depth, m.ratio);
        run<double>(d, m.signal, m.depth, m.ratio);
    }
    std::printf("signal path digest %016llx\n", static_cast<unsigned long long>(d.h));
    return 0;
}
