// The renderer's output against the processor itself: tolvarine-render (a VST3 host loading the
// built bundle) must give exactly the samples that TolvarineAudioProcessor gives when driven
// directly, in this process, with the same settings and block size.
//
// This program links the plug-in's own code, so it cannot share the host's framework build; it
// runs the built program, and reads and writes WAV files with a small codec of its own.
#include "Spawn.h"
#include "WavFloat.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine::hosttest;

namespace
{
// One parameterised case. An unset optional leaves that parameter at its default and also keeps
// its option off the command line, so both sides see the same settings.
struct ParityCase
{
    const char* name;
    int channels;
    uint32_t rate;
    size_t frames;
    int block;
    std::optional<bool> enable;
    std::optional<float> depth, snap;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
[[maybe_unused]] void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

// Builds the input from signals::hits with a fixed seed, so the file handed to the program and the
// audio handed to the processor are identical.
FloatWav drums(int channels, uint32_t rate, size_t frames, uint32_t seed)
{
    FloatWav w;
    w.channels = channels;
    w.sampleRate = rate;
    w.samples = signals::hits(channels, static_cast<int>(frames), rate, seed);
    return w;
}

// The processor as the product ships it, driven block by block.
FloatWav processDirectly(const FloatWav& in, const ParityCase& c)
{
    // A fresh processor for each case, so no state carries over from an earlier case.
    TolvarineAudioProcessor proc;
    // One channel gives a mono set and two give stereo. The same set is used for input and output,
    // matching the file's channel count.
    const auto set = juce::AudioChannelSet::canonicalChannelSet(in.channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    EXPECT_TRUE(proc.setBusesLayout(layout));
    // setValueNotifyingHost takes a normalised value, so enable becomes 1 or 0, and depth and snap
    // pass through as given in 0..1.
    if (c.enable)
        proc.enableParam->setValueNotifyingHost(*c.enable ? 1.0f : 0.0f);
    if (c.depth)
        proc.depthParam->setValueNotifyingHost(*c.depth);
    if (c.snap)
        proc.ratioParam->setValueNotifyingHost(*c.snap);
    // Non-realtime mode, rate and block size are all set before prepareToPlay, as a host does
    // before an offline render.
    proc.setNonRealtime(true);
    proc.setRateAndBufferSizeDetails(in.sampleRate, c.block);
    proc.prepareToPlay(in.sampleRate, c.block);

    FloatWav out = in;
    // Allocated at the full block size. The last, shorter block only shrinks it.
    juce::AudioBuffer<float> buffer(in.channels, c.block);
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in.frames(); pos += static_cast<size_t>(c.block))
    {
        // The last block holds whatever remains. For example, OddBlockSize has 20000 frames in
        // blocks of 97: 206 full blocks cover 19982 frames, leaving one block of 18.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.block), in.frames() - pos));
        // avoidReallocating keeps the storage when shrinking. Existing contents are not kept
        // because every channel is overwritten just below.
        buffer.setSize(in.channels, n, false, false, true);
        for (int ch = 0; ch < in.channels; ++ch)
            buffer.copyFrom(ch, 0, in.samples[static_cast<size_t>(ch)].data() + pos, n);
        // The MIDI buffer stays empty throughout, since files carry no MIDI.
        proc.processBlock(buffer, midi);
        // Each block's output is written back at the same frame position it was read from, so the
        // result lines up with the input frame for frame.
        for (int ch = 0; ch < in.channels; ++ch)
            std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n,
                      out.samples[static_cast<size_t>(ch)].begin() + static_cast<long>(pos));
    }
    proc.releaseResources();
    return out;
}

// Nine significant digits are enough to tell any two floats apart, so the number the program
// parses converts back to the same float the processor was given.
std::string decimal(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

class RenderParity : public ::testing::TestWithParam<ParityCase>
{
protected:
    void SetUp() override
    {
        // The process id and case name keep concurrent runs and different cases from sharing a
        // folder.
        dir = std::filesystem::temp_directory_path() /
              ("tolvarine-parity-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::create_directories(dir);
    }
    // Runs even after a failed assertion, so no case leaves files in the temporary folder.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
};
} // namespace

TEST_P(RenderParity, ProgramGivesTheProcessorsSamples)
{
    const auto& c = GetParam();
    const auto input = drums(c.channels, c.rate, c.frames, 21u);
    const auto in = (dir / "in.wav").string();
    const auto out = (dir / "out.wav").string();
    ASSERT_TRUE(writeFloatWav(in, input));

    // The built VST3 is named explicitly, and the block size is passed, so the program processes
    // in the same blocks as processDirectly.
    std::vector<std::string> argv{TOLVARINE_RENDER_EXE, "--plugin", TOLVARINE_TEST_VST3, "--block",
                                  std::to_string(c.block)};
    if (c.enable)
        argv.insert(argv.end(), {"--enable", *c.enable ? "on" : "off"});
    if (c.depth)
        argv.insert(argv.end(), {"--depth", decimal(*c.depth)});
    if (c.snap)
        argv.insert(argv.end(), {"--snap", decimal(*c.snap)});
    argv.insert(argv.end(), {in, out});

    const auto r = runProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Empty unless the file is a 32-bit float WAV, as the assertion message states.
    const auto rendered = readFloatWav(out);
    ASSERT_TRUE(rendered) << "not a 32-bit float WAV: " << out;
    EXPECT_EQ(rendered->channels, c.channels);
    EXPECT_EQ(rendered->sampleRate, c.rate);
    // Fatal, so the sample comparison below only runs on buffers of equal length.
    ASSERT_EQ(rendered->frames(), c.frames);

    const auto expected = processDirectly(input, c);
    // Bit-exact comparison. On a mismatch, firstDifference says where the two first part.
    ASSERT_TRUE(signals::sameBits(rendered->samples, expected.samples))
        << signals::firstDifference(rendered->samples, expected.samples);
    // Guards against a pass where neither side processed anything: every case's settings must
    // alter the drum input.
    EXPECT_NE(rendered->samples, input.samples); // the settings do change these files
}

// ShorterThanOneBlock has 300 frames against a block of 512, so the whole file goes through one
// partial block.
INSTANTIATE_TEST_SUITE_P(Files, RenderParity,
                         ::testing::Values(ParityCase{"StereoDefaults", 2, 48000, 48000, 512, {}, {}, {}},
                                           ParityCase{"MonoAt44k1", 1, 44100, 30000, 512, true, 0.5f, 0.5f},
                                           ParityCase{"StereoAt96kFull", 2, 96000, 60000, 512, true, 1.0f, 1.0f},
                                           ParityCase{"OddBlockSize", 2, 44100, 20000, 97, {}, 0.123f, 0.987f},
                                           ParityCase{"ShorterThanOneBlock", 2, 48000, 300, 512, {}, 0.9f, {}}),
                         [](const auto& test) { return std::string(test.param.name); });
