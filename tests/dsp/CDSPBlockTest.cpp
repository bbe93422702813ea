// The block form, CDSP::processBlock, against DoProcess frame by frame: the same output
// bits and the same gains after every block, for every kind of signal, both
// layouts, the usual and unusual sample rates, block sizes from 1 frame up,
// Depth and Snap held, swept and jumping, with tiny results flushed or not, in
// every instruction set the block form is compiled for that this processor has.
#include "CDSP.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace signals;
using tolvarine::model::sameGains;

namespace
{
std::vector<CDSP::Isa> instructionSets()
{
    std::vector<CDSP::Isa> sets;
    for (const auto isa : {CDSP::Isa::baseline, CDSP::Isa::avx2, CDSP::Isa::avx512})
        if (CDSP::supports(isa))
            sets.push_back(isa);
    return sets;
}

const char* nameOf(CDSP::Isa isa)
{
    switch (isa)
    {
    case CDSP::Isa::avx2: return "AVX2";
    case CDSP::Isa::avx512: return "AVX-512";
    default: return "baseline";
    }
}

// The lower and upper knee edges of both stages and the idle levels below
// them, for a Depth.
std::vector<double> kneeEdges(double depth)
{
    const double threshold = depth * -36.0;
    return {dbfs(threshold - 1.0),
            dbfs(threshold + 1.0),
            signalpath::quietBelow(threshold - 1.0),
            dbfs(-1.0),
            dbfs(1.0),
            signalpath::quietBelow(-1.0)};
}

// Depth and Snap per frame.
struct Settings
{
    std::vector<double> depth, ratio;
};

Settings constantSettings(int n, double depth, double ratio)
{
    return {std::vector<double>(size_t(n), depth), std::vector<double>(size_t(n), ratio)};
}

// Both parameters sweep across their range, one grid step every few frames.
Settings sweptSettings(int n)
{
    Settings s = constantSettings(n, 0.0, 0.0);
    for (int i = 0; i < n; ++i)
    {
        s.depth[size_t(i)] = gridValue((i / 3) % 1001);
        s.ratio[size_t(i)] = gridValue(1000 - (i / 7) % 1001);
    }
    return s;
}

// Both parameters jump to other grid values at random frames.
Settings jumpingSettings(int n, std::mt19937& rng)
{
    Settings s = constantSettings(n, 0.0, 0.0);
    std::uniform_int_distribution<int> grid(0, 1000), when(0, 300);
    double depth = 0.3, ratio = 0.6;
    for (int i = 0; i < n; ++i)
    {
        if (when(rng) == 0)
            depth = gridValue(grid(rng));
        if (when(rng) == 0)
            ratio = gridValue(grid(rng));
        s.depth[size_t(i)] = depth;
        s.ratio[size_t(i)] = ratio;
    }
    return s;
}

// The block form over frames [start, end), one call per run of frames with the
// same Depth and Snap, as the processor calls it.
template <class Sample>
void blockForm(CDSP& dsp, const std::vector<Sample>& inL, const std::vector<Sample>& inR, std::vector<Sample>& outL,
               std::vector<Sample>& outR, const Settings& settings, int start, int end, double rate, bool mono)
{
    for (int i = start; i < end;)
    {
        int j = i + 1;
        while (j < end && sameBits(settings.depth[size_t(j)], settings.depth[size_t(i)]) &&
               sameBits(settings.ratio[size_t(j)], settings.ratio[size_t(i)]))
            ++j;
        dsp.processBlock(inL.data() + i, (mono ? inL : inR).data() + i, outL.data() + i,
                         mono ? nullptr : outR.data() + i, j - i, rate, settings.depth[size_t(i)],
                         settings.ratio[size_t(i)], mono);
        i = j;
    }
}

const std::vector<int> kBlockSizes = {1, 64, 65, 3, 4096, 63, 8, 2, 1000, 511, 17, 512, 128, 9, 7};

// Runs a signal through DoProcess frame by frame and through the block form in
// blocks of varying length, with the given sample rate per block, and stops at
// the first block whose outputs or gains differ.
template <class Sample>
void expectSameAsDoProcess(const Channels& signal, const Settings& settings, const std::vector<double>& rates,
                           bool mono, CDSP::Isa isa, const std::string& what,
                           const std::vector<int>& blockSizes = kBlockSizes)
{
    const int n = signal.frames();
    std::vector<Sample> inL(static_cast<size_t>(n)), inR(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        inL[size_t(i)] = static_cast<Sample>(signal.l[size_t(i)]),
        inR[size_t(i)] = static_cast<Sample>(signal.r[size_t(i)]);

    CDSP literal, fast;
    fast.useIsa(isa);
    const auto frames = static_cast<size_t>(n);
    std::vector<Sample> refL(frames), refR(frames, Sample(7)), outL(frames), outR(frames, Sample(7));

    int start = 0;
    for (int b = 0; start < n; ++b)
    {
        const int len = std::min(blockSizes[size_t(b) % blockSizes.size()], n - start);
        const double rate = rates[size_t(b) % rates.size()];
        for (int i = start; i < start + len; ++i)
        {
            const auto flush = [](double x) { return std::fabs(x) < 1e-8 ? 0.0 : x; };
            double l = 0.0, r = 0.0;
            literal.DoProcess(flush(inL[size_t(i)]), flush(mono ? inL[size_t(i)] : inR[size_t(i)]), &l, &r, rate,
                              settings.depth[size_t(i)], settings.ratio[size_t(i)], mono);
            refL[size_t(i)] = static_cast<Sample>(l);
            if (!mono)
                refR[size_t(i)] = static_cast<Sample>(r);
        }
        blockForm(fast, inL, inR, outL, outR, settings, start, start + len, rate, mono);

        for (int i = start; i < start + len; ++i)
            ASSERT_TRUE(sameBits(outL[size_t(i)], refL[size_t(i)]) && sameBits(outR[size_t(i)], refR[size_t(i)]))
                << what << ", " << nameOf(isa) << ": frame " << i << " of block " << b << ", in " << inL[size_t(i)]
                << ", " << inR[size_t(i)] << ", depth " << settings.depth[size_t(i)] << ", snap "
                << settings.ratio[size_t(i)] << ": out " << outL[size_t(i)] << ", " << outR[size_t(i)] << ", expected "
                << refL[size_t(i)] << ", " << refR[size_t(i)];
        ASSERT_TRUE(sameGains(fast.gains(), literal.gains()))
            << what << ", " << nameOf(isa) << ": gains after block " << b;
        start += len;
    }
}

struct NamedSignal
{
    std::string name;
    Channels channels;
};

std::vector<NamedSignal> allSignals(int n, std::mt19937& rng)
{
    std::vector<double> edges;
    for (const double d : {0.0, gridValue(300), 0.5, 1.0, gridValue(1), gridValue(999)})
        for (const double e : kneeEdges(d))
            edges.push_back(e);
    return {
        {"drum loop", drumLoop(n)},
        {"sines below the enhancer's knee at depth 0.3", sines(n, dbfs(-13.0), dbfs(-20.0))},
        {"sines in the enhancer's knee at depth 0.3", sines(n, dbfs(-10.5), dbfs(-11.5))},
        {"sines above both knees", sines(n, 1.4, 0.95)},
        {"noise at -3 dBFS RMS", noise(n, rng, dbfs(-3.0))},
        {"quiet noise", noise(n, rng, dbfs(-40.0))},
        {"silence", silence(n)},
        {"bursts and silence", bursts(n, rng)},
        {"values around 1e-8", tiny(n, rng)},
        {"NaN, infinities and huge values", nonFinite(n, rng)},
        {"knee edges", around(n, rng, edges)},
        {"level sweep", levelSweep(n, rng)},
    };
}
} // namespace

TEST(BlockForm, MatchesDoProcessBitForBit)
{
    constexpr int n = 16000;
    std::mt19937 rng(2024);
    struct NamedSettings
    {
        std::string name;
        Settings settings;
    };
    const NamedSettings allSettings[] = {
        {"defaults", constantSettings(n, gridValue(300), gridValue(600))},
        {"depth 1 snap 1", constantSettings(n, 1.0, 1.0)},
        {"depth 0 snap 0", constantSettings(n, 0.0, 0.0)},
        {"depth 0.5 snap 0", constantSettings(n, 0.5, 0.0)},
        {"swept", sweptSettings(n)},
        {"jumping", jumpingSettings(n, rng)},
    };
    const auto signalSet = allSignals(n, rng);
    // The last set changes the rate from block to block.
    const std::vector<std::vector<double>> rateSets = {{44100.0}, {48000.0}, {96000.0}, {44100.0, 96000.0, 48000.0}};

    // Every signal at every setting in both layouts and every instruction set;
    // the defaults at every rate set, the other settings at one rate set each.
    for (const auto isa : instructionSets())
    {
        size_t turn = 0;
        for (const auto& signal : signalSet)
            for (const auto& settings : allSettings)
            {
                std::vector<size_t> sets = {turn++ % rateSets.size()};
                if (&settings == &allSettings[0])
                    sets = {0, 1, 2, 3};
                for (const size_t r : sets)
                    for (const bool mono : {false, true})
                    {
                        const std::string what = signal.name + ", " + settings.name + ", rates set " +
                                                 std::to_string(r) + (mono ? ", mono" : ", stereo");
                        expectSameAsDoProcess<double>(signal.channels, settings.settings, rateSets[r], mono, isa, what);
                        if (::testing::Test::HasFatalFailure())
                            return;
                    }
            }
    }
}

// The float form reads each float as the double it is and rounds each output
// once, as the processor's float path does.
TEST(BlockForm, FloatSamplesMatchDoProcessBitForBit)
{
    constexpr int n = 12000;
    std::mt19937 rng(31);
    for (const auto isa : instructionSets())
        for (const auto& signal : allSignals(n, rng))
            for (const bool mono : {false, true})
            {
                expectSameAsDoProcess<float>(signal.channels, constantSettings(n, 1.0, 1.0), {48000.0}, mono, isa,
                                             signal.name + " as float" + (mono ? ", mono" : ", stereo"));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
}

// Random signals, settings, rates and block sizes: whatever the cases above
// did not think of.
TEST(BlockForm, MatchesDoProcessOnRandomSweeps)
{
    std::mt19937 rng(8);
    for (int trial = 0; trial < 24; ++trial)
    {
        const int n = 3000 + static_cast<int>(rng() % 9000);
        Channels signal = silence(n);
        std::uniform_real_distribution<double> level(-90.0, 10.0);
        std::normal_distribution<double> gauss(0.0, 1.0);
        double db = level(rng);
        for (int i = 0; i < n; ++i)
        {
            if (rng() % 500 == 0)
                db = level(rng);
            signal.l[size_t(i)] = dbfs(db) * gauss(rng);
            signal.r[size_t(i)] = rng() % 4 == 0 ? signal.l[size_t(i)] : dbfs(db - 6.0) * gauss(rng);
        }
        const Settings settings = jumpingSettings(n, rng);
        std::vector<int> sizes;
        for (int k = 0; k < 20; ++k)
            sizes.push_back(1 + static_cast<int>(rng() % 700));
        const std::vector<double> rates = {22050.0 + static_cast<double>(rng() % 170000)};
        const bool mono = rng() % 3 == 0;
        for (const auto isa : instructionSets())
        {
            expectSameAsDoProcess<double>(signal, settings, rates, mono, isa, "random trial " + std::to_string(trial),
                                          sizes);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// Rates far from the usual ones: at 0 Hz every coefficient is 0, and at 100 Hz
// the release (about 0.52) leaves a relaxing gain stuck at the smallest
// subnormal for ever. Odd settings (outside 0..1, NaN) follow the same expressions.
TEST(BlockForm, MatchesDoProcessAtOddRatesAndSettings)
{
    constexpr int n = 8000;
    std::mt19937 rng(77);
    const Channels signal = bursts(n, rng);
    const Channels hostile = nonFinite(n, rng);
    for (const auto isa : instructionSets())
    {
        for (const double rate : {0.0, 100.0, 1.0, 192000.0, kNaN})
            for (const bool mono : {false, true})
            {
                expectSameAsDoProcess<double>(signal, constantSettings(n, 1.0, 1.0), {rate}, mono, isa,
                                              "bursts at " + std::to_string(rate) + " Hz");
                expectSameAsDoProcess<double>(hostile, constantSettings(n, 0.3, 0.6), {rate}, mono, isa,
                                              "NaN and infinities at " + std::to_string(rate) + " Hz");
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        for (const double depth : {-0.5, 1.5, 5.0, kNaN, -0.0, kInf})
            expectSameAsDoProcess<double>(signal, constantSettings(n, depth, 0.5), {48000.0}, false, isa,
                                          "depth " + std::to_string(depth));
        expectSameAsDoProcess<double>(signal, constantSettings(n, 0.5, kNaN), {48000.0}, false, isa, "snap NaN");
    }
}

#if defined(__SSE2__)
// Hosts usually run audio with tiny results flushed to zero and tiny inputs read
// as zero (FTZ and DAZ). The block form matches DoProcess in that mode too, with
// gains decaying through the smallest normal numbers (quickly, at 100 Hz) and
// with subnormal inputs.
TEST(BlockForm, MatchesDoProcessWithDenormalsFlushed)
{
    struct FlushDenormals
    {
        FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); } // FTZ | DAZ
        ~FlushDenormals() { _mm_setcsr(saved); }
        FlushDenormals(const FlushDenormals&) = delete;
        FlushDenormals& operator=(const FlushDenormals&) = delete;
        unsigned saved;
    } flush;

    constexpr int n = 12000;
    std::mt19937 rng(53);
    const Channels signalSet[] = {bursts(n, rng), tiny(n, rng), drumLoop(n), nonFinite(n, rng)};
    for (const auto isa : instructionSets())
        for (const auto& signal : signalSet)
            for (const double rate : {100.0, 48000.0})
                for (const bool mono : {false, true})
                {
                    expectSameAsDoProcess<double>(signal, constantSettings(n, 1.0, 1.0), {rate}, mono, isa,
                                                  "flushed, " + std::to_string(rate) + " Hz");
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
    // Frame by frame, so that the gains are compared after every frame.
    expectSameAsDoProcess<double>(signalSet[0], constantSettings(n, 1.0, 1.0), {100.0}, false, CDSP::preferred(),
                                  "flushed, one frame at a time", {1});
}
#endif

// The gains do reach the smallest subnormal at 100 Hz, and the two enhancer
// gains do part after a NaN in one channel: the cases above test what they claim.
TEST(BlockForm, TheHardCasesOccur)
{
    CDSP dsp;
    double l = 0, r = 0;
    for (int i = 0; i < 200; ++i)
        dsp.DoProcess(0.9, 0.9, &l, &r, 100.0, 1.0, 1.0, false);
    for (int i = 0; i < 3000; ++i)
        dsp.DoProcess(0.0, 0.0, &l, &r, 100.0, 1.0, 1.0, false);
    EXPECT_EQ(dsp.gains().enhancerL, -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(dsp.gains().limiterL, -std::numeric_limits<double>::denorm_min());

    CDSP parted;
    for (int i = 0; i < 100; ++i)
        parted.DoProcess(0.5, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    parted.DoProcess(kNaN, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    parted.DoProcess(0.5, 0.5, &l, &r, 48000.0, 1.0, 1.0, false);
    EXPECT_NE(parted.gains().enhancerL, parted.gains().enhancerR);
}

// The idle levels below which the block form skips a level's logarithm: the
// largest value under each still takes the gain computer's first branch, by a
// margin far wider than log10's error, and the levels are not needlessly low.
TEST(BlockForm, IdleLevelsLieSafelyBelowTheKneeEdges)
{
    std::vector<double> depths;
    for (int k = 0; k <= 1000; ++k)
    {
        depths.push_back(gridValue(k));
        depths.push_back(k * 0.001);
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(0.0, 1.0);
    for (int k = 0; k < 1000; ++k)
        depths.push_back(any(rng));

    const auto gainAt = [](double level, double threshold, double ratio) {
        return signalpath::gainComputer(level, threshold, ratio, 1.0 / ratio - 1.0);
    };
    for (const double depth : depths)
    {
        const double threshold = depth * -36.0;
        const double bound = signalpath::quietBelow(threshold - 1.0);
        ASSERT_GT(bound, 0.0) << depth;
        const double below = std::nextafter(bound, 0.0);
        ASSERT_LT(signalpath::levelDb(below), threshold - 1.0 - 1e-6) << depth;
        ASSERT_GT(signalpath::levelDb(bound), threshold - 1.0 - 1e-4) << depth;
        for (const double ratio : {1.0, 2.8, 6.0})
            ASSERT_TRUE(sameBits(gainAt(signalpath::levelDb(-below), threshold, ratio), 0.0)) << depth;
    }

    const double limiterBound = signalpath::quietBelow(-1.0);
    EXPECT_LT(signalpath::levelDb(std::nextafter(limiterBound, 0.0)), -1.0 - 1e-6);
    EXPECT_GT(signalpath::levelDb(limiterBound), -1.0 - 1e-4);

    // Where no level is safe there is none: under the -160 dB floor, above 0 dB, NaN.
    EXPECT_EQ(signalpath::quietBelow(-160.5), 0.0);
    EXPECT_EQ(signalpath::quietBelow(0.5), 0.0);
    EXPECT_EQ(signalpath::quietBelow(kNaN), 0.0);
    EXPECT_GT(signalpath::quietBelow(-160.0), 0.0);
}
