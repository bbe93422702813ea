// tolvarine-render, run in-process: what it writes, what it refuses, and what it leaves behind.
#include "Render.h"
#include "DemoLoop.h"
#include "HostTestSupport.h"
#include "Options.h"
#include "Plot.h"
#include "plugin/ParameterIds.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace tolvarine::hosttest;
namespace params = tolvarine::params;
namespace render = tolvarine::render;

namespace
{
// Exit status and captured standard output and standard error of one in-process run.
struct RunResult
{
    int code;
    std::string out, err;
};

// Runs render::run in this process, with both streams captured in strings. terminal and cancel are
// passed through Io to exercise the progress bar and interruption; withPlugin false leaves out the
// built bundle.
RunResult runRender(juce::StringArray args, bool terminal = false, const std::atomic<bool>* cancel = nullptr,
                    bool withPlugin = true)
{
    // In front, so that a test's own --plugin comes later and wins.
    if (withPlugin)
    {
        // Inserting at index 0 twice leaves "--plugin" first and the bundle path second.
        args.insert(0, builtBundlePath().getFullPathName());
        args.insert(0, "--plugin");
    }
    std::ostringstream out, err;
    render::Io io{out, err, terminal, cancel};
    const int code = render::run(args, io);
    return {code, out.str(), err.str()};
}

juce::String path(const juce::File& f) { return f.getFullPathName(); }

void writeInput(const juce::File& f, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    const auto written = render::writeAudioFile(f, audio, rate, bits, true);
    ASSERT_TRUE(written.wasOk()) << written.getErrorMessage();
}

// Optional plug-in settings. An unset field adds no option, so the renderer keeps that parameter's
// default.
struct Settings
{
    std::optional<bool> enable;
    std::optional<float> depth, snap;

    juce::StringArray arguments() const
    {
        juce::StringArray a;
        if (enable)
            a.addArray({"--enable", *enable ? "on" : "off"});
        if (depth)
            a.addArray({"--depth", juce::String(*depth, 6)});
        if (snap)
            a.addArray({"--snap", juce::String(*snap, 6)});
        return a;
    }
};

// What the plug-in gives when a host drives it directly, in-process, block by block with the
// same settings: the renderer's output must be exactly this.
juce::AudioBuffer<float> hostedReference(const juce::AudioBuffer<float>& input, double rate, const Settings& s,
                                         int block)
{
    // With no instance, an empty buffer is returned instead of dereferencing null.
    auto p = createHosted(rate, block);
    if (p == nullptr)
        return {};
    const auto set = juce::AudioChannelSet::canonicalChannelSet(input.getNumChannels());
    EXPECT_TRUE(p->setBusesLayout(layoutOf(set, set)));
    // Parameters are found by the names in params and set with normalised values, the same values
    // the renderer is given as options.
    if (s.enable)
        parameterNamed(*p, params::enable.name)->setValue(*s.enable ? 1.0f : 0.0f);
    if (s.depth)
        parameterNamed(*p, params::depth.name)->setValue(*s.depth);
    if (s.snap)
        parameterNamed(*p, params::ratio.name)->setValue(*s.snap);
    // Same sequence a host uses offline: non-realtime, prepare, process every block, release.
    p->setNonRealtime(true);
    p->prepareToPlay(rate, block);
    auto out = input;
    processBlocks(*p, out, block);
    p->releaseResources();
    return out;
}

//==============================================================================
struct RenderCase
{
    const char* name;
    int channels;
    double rate;
    int samples;
    int block;
    Settings settings;
    // Whether the rendered output must differ from the input. It is false only when the plug-in is
    // switched off.
    bool changesInput;
};

[[maybe_unused]] void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// Each test gets its own ScratchFolder.
class RenderMatchesHost : public ::testing::TestWithParam<RenderCase>
{
protected:
    ScratchFolder scratch;
};
} // namespace

TEST_P(RenderMatchesHost, SampleForSample)
{
    const auto& c = GetParam();
    const auto in = scratch.file("in.wav");
    const auto out = scratch.file("out.wav");
    const auto input = bursts(c.channels, c.samples, c.rate, 11u);
    writeInput(in, input, c.rate);

    auto args = c.settings.arguments();
    // The block size is passed so the renderer uses the same blocks as hostedReference.
    args.addArray({"--block", juce::String(c.block), path(in), path(out)});
    const auto r = runRender(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const auto written = readAudio(out);
    ASSERT_TRUE(written);
    // With no --bits and a .wav name, the output defaults to 32-bit float WAV at the input's rate,
    // channel count and length.
    EXPECT_EQ(written->format, "WAV file");
    EXPECT_EQ(written->sampleRate, c.rate);
    EXPECT_EQ(written->bits, 32);
    EXPECT_TRUE(written->floatingPoint);
    EXPECT_EQ(written->audio.getNumChannels(), c.channels);
    EXPECT_EQ(written->audio.getNumSamples(), c.samples);

    EXPECT_TRUE(signals::sameBits(written->audio, hostedReference(input, c.rate, c.settings, c.block)));
    // With changesInput true the output must differ from the input. EnableOffPassesThrough expects
    // it to be bit-identical instead.
    EXPECT_EQ(!signals::sameBits(written->audio, input), c.changesInput);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RenderMatchesHost,
    ::testing::Values(RenderCase{"MonoAt44k1Defaults", 1, 44100.0, 30000, 512, {}, true},
                      RenderCase{"StereoAt44k1FullDepthAndSnap", 2, 44100.0, 30000, 512, {true, 1.0f, 1.0f}, true},
                      RenderCase{"MonoAt96kOddBlock", 1, 96000.0, 50000, 333, {std::nullopt, 0.7f, std::nullopt}, true},
                      RenderCase{"StereoAt96kLargeBlock", 2, 96000.0, 50000, 4096, {true, 0.05f, 0.9f}, true},
                      RenderCase{"ShorterThanOneBlock", 2, 48000.0, 100, 512, {true, 1.0f, 0.2f}, true},
                      RenderCase{"EnableOffPassesThrough", 2, 48000.0, 6000, 512, {false, 1.0f, 1.0f}, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Render, EmptyAudioFileGivesAnEmptyFileOfTheSameShape)
{
    for (int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        ScratchFolder scratch;
        const auto in = scratch.file("empty.wav");
        const auto out = scratch.file("out.wav");
        // A 16-bit input with the given channel count and no samples at all.
        writeInput(in, juce::AudioBuffer<float>(channels, 0), 44100.0, 16);

        const auto r = runRender({path(in), path(out)});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto written = readAudio(out);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->audio.getNumChannels(), channels);
        EXPECT_EQ(written->audio.getNumSamples(), 0);
        EXPECT_EQ(written->sampleRate, 44100.0);
        // Still floating point, because a .wav output defaults to 32-bit float whatever the
        // input's format.
        EXPECT_TRUE(written->floatingPoint);
    }
}

TEST(Render, SampleFormatsAndAiff)
{
    struct Case
    {
        const char* output;
        const char* bits; // nullptr: the default
        int expectedBits;
        bool floatingPoint;
        const char* format;
    };
    // Without --bits, a .wav output is 32-bit float and an .aiff output is 24-bit integer. The
    // .aif extension is accepted as AIFF too.
    const Case cases[] = {{"out16.wav", "16", 16, false, "WAV file"},
                          {"out24.wav", "24", 24, false, "WAV file"},
                          {"out32.wav", nullptr, 32, true, "WAV file"},
                          {"out.aiff", nullptr, 24, false, "AIFF file"},
                          {"out16.aif", "16", 16, false, "AIFF file"}};

    ScratchFolder scratch;
    // The input is itself 24-bit AIFF, so reading AIFF is covered as well as writing it.
    const auto in = scratch.file("in.aiff"); // AIFF in, too
    const auto input = bursts(2, 4000, 48000.0, 5u);
    writeInput(in, input, 48000.0, 24);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.output);
        juce::StringArray args{path(in), path(scratch.file(c.output))};
        if (c.bits != nullptr)
            args.addArray({"--bits", c.bits});
        const auto r = runRender(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto written = readAudio(scratch.file(c.output));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->format, c.format);
        EXPECT_EQ(written->bits, c.expectedBits);
        EXPECT_EQ(written->floatingPoint, c.floatingPoint);
        EXPECT_EQ(written->audio.getNumSamples(), 4000);
    }

    // AIFF cannot take 32-bit float, so this is refused as a usage error, status 2, before any
    // file is made.
    const auto refused = runRender({"--bits", "32", path(in), path(scratch.file("float.aiff"))});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, "tolvarine-render: AIFF output is 16 or 24-bit integer; name the output .wav for "
                           "32-bit float\n");
    EXPECT_FALSE(scratch.file("float.aiff").exists());
}

//==============================================================================
// Bad input: one line on stderr, the right status, and the folder exactly as it was.
namespace
{
struct BadCase
{
    const char* name;
    // args and message are functions of the folder because every path they name lies in that
    // test's own ScratchFolder.
    std::function<juce::StringArray(const ScratchFolder&)> args;
    int code;
    std::function<juce::String(const ScratchFolder&)> message;
};

[[maybe_unused]] void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

juce::String P(const ScratchFolder& s, const char* name) { return path(s.file(name)); }

class BadInput : public ::testing::TestWithParam<BadCase>
{
protected:
    // One file for each kind of refusal: a valid stereo input, a three-channel file, an output
    // that already exists, text named .wav, a zero-byte file, a folder, an older plot, and a
    // symbolic link to the input.
    void SetUp() override
    {
        writeInput(scratch.file("in.wav"), bursts(2, 1000, 48000.0, 3u), 48000.0);
        writeInput(scratch.file("three.wav"), noise(3, 1000, 4u), 48000.0);
        writeInput(scratch.file("existing.wav"), noise(1, 10, 5u), 48000.0);
        scratch.file("notes.wav").replaceWithText("these are not samples\n");
        scratch.file("empty.wav").create();
        scratch.file("folder").createDirectory();
        scratch.file("plot.png").replaceWithText("an older picture");
        // link.wav points at in.wav, so the renderer must resolve links when comparing the output
        // with the input.
        ASSERT_TRUE(scratch.file("in.wav").createSymbolicLink(scratch.file("link.wav"), true));
    }

    ScratchFolder scratch;
};
} // namespace

TEST_P(BadInput, IsRefusedWithOneLineAndNothingWritten)
{
    const auto& c = GetParam();
    // The folder is recorded before the run and compared after it, so any file the renderer adds
    // or changes fails the case.
    const auto before = scratch.snapshot();
    const auto r = runRender(c.args(scratch));
    EXPECT_EQ(r.code, c.code);
    // Exactly one line, prefixed with the program's name.
    EXPECT_EQ(r.err, "tolvarine-render: " + c.message(scratch).toStdString() + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(scratch.snapshot(), before);
}

// Status 2 marks refusals decided from the arguments alone, such as out-of-range values, unknown
// options or an .mp3 name. Status 1 marks problems found on disk, such as missing, unreadable or
// existing files.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadCase{"MissingFile",
                [](auto& s) {
                    return juce::StringArray{P(s, "nope.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return "no such file: " + P(s, "nope.wav"); }},
        BadCase{"FolderAsInput",
                [](auto& s) {
                    return juce::StringArray{P(s, "folder"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "folder") + " is a folder, not an audio file"; }},
        BadCase{"NotAudio",
                [](auto& s) {
                    return juce::StringArray{P(s, "notes.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "notes.wav") + " is not a WAV or AIFF audio file"; }},
        BadCase{"ZeroByteFile",
                [](auto& s) {
                    return juce::StringArray{P(s, "empty.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "empty.wav") + " is empty, not an audio file"; }},
        BadCase{"ThreeChannels",
                [](auto& s) {
                    return juce::StringArray{P(s, "three.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "three.wav") + " is 3-channel audio; Tolvarine takes mono or stereo"; }},
        BadCase{"DepthAboveOne",
                [](auto& s) {
                    return juce::StringArray{"--depth", "1.5", P(s, "in.wav"), P(s, "out.wav")};
                },
                2, [](auto&) { return juce::String("--depth must be a number from 0 to 1, not '1.5' (see --help)"); }},
        BadCase{"SnapBelowZero",
                [](auto& s) {
                    return juce::StringArray{"--snap", "-0.01", P(s, "in.wav"), P(s, "out.wav")};
                },
                2, [](auto&) { return juce::String("--snap must be a number from 0 to 1, not '-0.01' (see --help)"); }},
        BadCase{"DepthNotANumber",
                [](auto& s) {
                    // The --option=value form is refused the same way; nan is not a number from 0
                    // to 1.
                    return juce::StringArray{"--depth=nan", P(s, "in.wav"), P(s, "out.wav")};
                },
                2, [](auto&) { return juce::String("--depth must be a number from 0 to 1, not 'nan' (see --help)"); }},
        BadCase{"EnableNeitherOnNorOff",
                [](auto& s) {
                    return juce::StringArray{"--enable", "maybe", P(s, "in.wav"), P(s, "out.wav")};
                },
                2, [](auto&) { return juce::String("--enable must be on or off, not 'maybe' (see --help)"); }},
        BadCase{
            "BlockOfZero",
            [](auto& s) {
                // Block sizes run from 1 to 65536, so 0 is out of range.
                return juce::StringArray{"--block", "0", P(s, "in.wav"), P(s, "out.wav")};
            },
            2,
            [](auto&) { return juce::String("--block must be a whole number from 1 to 65536, not '0' (see --help)"); }},
        BadCase{"OutputIsTheInputEvenWithForce",
                [](auto& s) {
                    // --force allows replacing an existing output but never the input itself.
                    return juce::StringArray{"--force", P(s, "in.wav"), P(s, "in.wav")};
                },
                1, [](auto& s) { return P(s, "in.wav") + " is an input file; choose another output name"; }},
        BadCase{"OutputLinksToTheInput",
                [](auto& s) {
                    // The same refusal when the output is a link resolving to the input; the
                    // message names the link as given.
                    return juce::StringArray{"--force", P(s, "in.wav"), P(s, "link.wav")};
                },
                1, [](auto& s) { return P(s, "link.wav") + " is an input file; choose another output name"; }},
        BadCase{"OutputExists",
                [](auto& s) {
                    return juce::StringArray{P(s, "in.wav"), P(s, "existing.wav")};
                },
                1, [](auto& s) { return P(s, "existing.wav") + " exists; add --force to replace it"; }},
        BadCase{"OutputFolderMissing",
                [](auto& s) {
                    // The parent folder "nowhere" is never created, so the output cannot be
                    // written there.
                    return juce::StringArray{P(s, "in.wav"), P(s, "nowhere/out.wav")};
                },
                1,
                [](auto& s) {
                    return "cannot write " + P(s, "nowhere/out.wav") + ": the folder " + P(s, "nowhere") +
                           " does not exist";
                }},
        BadCase{"OutputNotWavOrAiff",
                [](auto& s) {
                    return juce::StringArray{P(s, "in.wav"), P(s, "out.mp3")};
                },
                2, [](auto& s) { return "cannot write " + P(s, "out.mp3") + ": the output must be .wav or .aiff"; }},
        BadCase{"PlotExists",
                [](auto& s) {
                    // A plot file that already exists needs --force, like any audio output.
                    return juce::StringArray{"--plot", P(s, "plot.png"), P(s, "in.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "plot.png") + " exists; add --force to replace it"; }},
        BadCase{"StateAndParameterTogether",
                [](auto& s) {
                    // x.vstpreset does not exist. The refusal comes from the arguments alone, so
                    // status 2 is given before the file is looked at.
                    return juce::StringArray{"--state", P(s, "x.vstpreset"), "--depth",
                                             "0.5",     P(s, "in.wav"),      P(s, "out.wav")};
                },
                2,
                [](auto&) {
                    return juce::String("--state replaces the parameter options; leave out --depth (see --help)");
                }},
        BadCase{"StateNotAPreset",
                [](auto& s) {
                    return juce::StringArray{"--state", P(s, "notes.wav"), P(s, "in.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return P(s, "notes.wav") + " is not a .vstpreset file"; }},
        BadCase{"UnknownOption",
                [](auto& s) {
                    return juce::StringArray{"--deep", "1", P(s, "in.wav"), P(s, "out.wav")};
                },
                2, [](auto&) { return juce::String("unknown option '--deep' (see --help)"); }},
        BadCase{"MissingOutput", [](auto& s) { return juce::StringArray{P(s, "in.wav")}; }, 2,
                [](auto&) { return juce::String("missing the OUTPUT file (see --help)"); }},
        BadCase{"PluginMissing",
                [](auto& s) {
                    // None.vst3 is never created in the folder.
                    return juce::StringArray{"--plugin", P(s, "None.vst3"), P(s, "in.wav"), P(s, "out.wav")};
                },
                1, [](auto& s) { return "no VST3 module at " + P(s, "None.vst3"); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Render, UnreadableFileIsRefused)
{
    // Permission bits do not stop root from reading, so the refusal below could not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ScratchFolder scratch;
    const auto in = scratch.file("locked.wav");
    writeInput(in, noise(2, 100, 1u), 48000.0);
    ASSERT_TRUE(in.setReadOnly(true));
    // setReadOnly only removes write permission; chmod 0 also removes read, so opening fails with
    // the system's "Permission denied".
    ASSERT_EQ(::chmod(in.getFullPathName().toRawUTF8(), 0), 0);
    const auto r = runRender({path(in), path(scratch.file("out.wav"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tolvarine-render: cannot read " + path(in).toStdString() + ": Permission denied\n");
    EXPECT_FALSE(scratch.file("out.wav").exists());
}

TEST(Render, ForceReplacesAnExistingOutputAndLeavesNoTemporaryFile)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    const auto out = scratch.file("out.wav");
    writeInput(in, bursts(2, 4800, 48000.0, 9u), 48000.0);
    out.replaceWithText("old");

    const auto r = runRender({"--force", path(in), path(out)});
    ASSERT_EQ(r.code, 0) << r.err;
    // rfind at position 0 tests that the output starts with this text. 4800 frames at 48000 Hz
    // give 0.10 s; the text after the semicolon is not checked.
    EXPECT_EQ(r.out.rfind("Wrote " + path(out).toStdString() + " (stereo, 48000 Hz, 32-bit float, 0.10 s; ", 0), 0u)
        << r.out;
    ASSERT_TRUE(readAudio(out));
    EXPECT_EQ(readAudio(out)->audio.getNumSamples(), 4800);

    juce::StringArray names;
    // Lists only files, sorted. Finding exactly in.wav and out.wav shows that no temporary file
    // was left beside the output.
    for (const auto& e : juce::RangedDirectoryIterator(scratch.folder(), false, "*", juce::File::findFiles))
        names.add(e.getFile().getFileName());
    names.sort(false);
    EXPECT_EQ(names, juce::StringArray({"in.wav", "out.wav"}));
}

TEST(Render, AnInterruptedRunLeavesNothing)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 20000, 48000.0, 9u), 48000.0);
    const auto before = scratch.snapshot();

    // Set before the run begins, so the renderer sees a cancellation at its first check. 130 is
    // the shell's status for SIGINT (128 + 2), and the plot is not written either.
    const std::atomic<bool> cancel{true};
    const auto r =
        runRender({"--plot", path(scratch.file("p.png")), path(in), path(scratch.file("out.wav"))}, false, &cancel);
    EXPECT_EQ(r.code, 130);
    EXPECT_EQ(r.err, "tolvarine-render: interrupted; nothing was written\n");
    EXPECT_EQ(scratch.snapshot(), before);
}

//==============================================================================
TEST(Render, ProgressBarOnlyOnATerminalAndOnlyForLongFiles)
{
    ScratchFolder scratch;
    const auto longFile = scratch.file("long.wav");
    const auto shortFile = scratch.file("short.wav");
    // At 8000 Hz these lengths are 48000 and 32000 samples. The bar appears for the 6 s file and
    // not for the 4 s one.
    writeInput(longFile, bursts(1, 6 * 8000, 8000.0, 1u), 8000.0);  // 6 s
    writeInput(shortFile, bursts(1, 4 * 8000, 8000.0, 1u), 8000.0); // 4 s

    const auto onTerminal = runRender({path(longFile), path(scratch.file("a.wav"))}, true);
    ASSERT_EQ(onTerminal.code, 0) << onTerminal.err;
    // Each redraw begins with a carriage return so it overwrites the line before. The final bar is
    // 30 '#' at 100% and ends with a newline.
    EXPECT_EQ(onTerminal.err.rfind("\rRendering long.wav [", 0), 0u);
    const std::string finalBar = "\rRendering long.wav [" + std::string(30, '#') + "] 100%\n";
    ASSERT_GE(onTerminal.err.size(), finalBar.size());
    EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - finalBar.size()), finalBar);

    // Not a terminal, so no bar even for the long file.
    const auto piped = runRender({path(longFile), path(scratch.file("b.wav"))}, false);
    ASSERT_EQ(piped.code, 0);
    EXPECT_EQ(piped.err, "");

    const auto shortOnTerminal = runRender({path(shortFile), path(scratch.file("c.wav"))}, true);
    ASSERT_EQ(shortOnTerminal.code, 0);
    EXPECT_EQ(shortOnTerminal.err, "");
}

TEST(Render, PlotIsAPictureOfTheRun)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 48000, 48000.0, 2u), 48000.0);
    const auto png = scratch.file("run.png");

    const auto r = runRender({"--plot", path(png), "--depth", "1", path(in), path(scratch.file("out.wav"))});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Wrote " + path(png).toStdString() + "\n"), std::string::npos);

    const auto image = juce::ImageFileFormat::loadFrom(png);
    ASSERT_TRUE(image.isValid());
    // The picture has the fixed size that render::plotWidth and plotHeight name.
    EXPECT_EQ(image.getWidth(), render::plotWidth);
    EXPECT_EQ(image.getHeight(), render::plotHeight);
}

TEST(PlotData, GainChangeIsTheEnergyRatioAndSilentColumnsHaveNone)
{
    // As the assertions below expect, four samples fall into two columns of two samples each.
    render::PlotData data(4, 2);
    const float inL[] = {0.5f, -0.5f, 0.0f, 0.0f};
    const float outL[] = {1.0f, -1.0f, 0.0f, 0.0f};
    const float* in[] = {inL};
    const float* out[] = {outL};
    // One channel of four samples. The first column is loud and the second silent.
    data.add(in, out, 1, 4);

    ASSERT_EQ(data.columns().size(), 2u);
    const auto& loud = data.columns()[0];
    EXPECT_EQ(loud.samples, 2);
    EXPECT_EQ(loud.inMin, -0.5f);
    EXPECT_EQ(loud.inMax, 0.5f);
    EXPECT_EQ(loud.outMax, 1.0f);
    // Worked numbers: input energy 0.25 + 0.25 = 0.5, output 1 + 1 = 2, ratio 4, so 10·log10(4) ≈
    // 6.02 dB. The comparison is exact, so the same formula is expected.
    EXPECT_EQ(render::PlotData::gainChangeDb(loud), 10.0 * std::log10(4.0));
    // The silent column has no gain change, rather than a ratio of zero over zero.
    EXPECT_EQ(render::PlotData::gainChangeDb(data.columns()[1]), std::nullopt);
}

//==============================================================================
TEST(Render, DemoLoopIsOurOwnAndTheSameEveryTime)
{
    ScratchFolder scratch;
    const auto a = scratch.file("a.wav");
    const auto b = scratch.file("b.wav");
    // withPlugin false: making the demo loop loads no plug-in.
    const auto r = runRender({"--make-demo", path(a)}, false, nullptr, false);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + path(a).toStdString() + " (demo drum loop, stereo, 48000 Hz, 32-bit float, 8.00 s)\n");
    ASSERT_EQ(runRender({"--make-demo", path(b)}, false, nullptr, false).code, 0);

    juce::MemoryBlock ba, bb;
    ASSERT_TRUE(a.loadFileAsData(ba));
    ASSERT_TRUE(b.loadFileAsData(bb));
    // The two runs write byte-identical files, so the loop is the same every time.
    EXPECT_EQ(ba, bb);

    const auto loop = readAudio(a);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->audio.getNumChannels(), 2);
    EXPECT_EQ(loop->sampleRate, 48000.0);
    EXPECT_EQ(loop->audio.getNumSamples(), 8 * 48000);
    // The loop peaks at exactly 0.5.
    EXPECT_EQ(loop->audio.getMagnitude(0, loop->audio.getNumSamples()), 0.5f);

    // Refused like any output that exists.
    const auto again = runRender({"--make-demo", path(a)}, false, nullptr, false);
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "tolvarine-render: " + path(a).toStdString() + " exists; add --force to replace it\n");
}

TEST(Render, SavedStateRendersLikeTheSettingsItWasSavedWith)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 9000, 48000.0, 8u), 48000.0);
    const auto preset = scratch.file("mine.vstpreset");

    // One run both renders a.wav and saves the plug-in's state under these settings to the preset.
    const auto first = runRender({"--enable", "on", "--depth", "0.9", "--snap", "0.1", "--save-state", path(preset),
                                  path(in), path(scratch.file("a.wav"))});
    ASSERT_EQ(first.code, 0) << first.err;
    juce::MemoryBlock presetBytes;
    ASSERT_TRUE(preset.loadFileAsData(presetBytes));
    ASSERT_GE(presetBytes.getSize(), 4u);
    // A .vstpreset begins with the four bytes "VST3".
    EXPECT_EQ(std::memcmp(presetBytes.getData(), "VST3", 4), 0);

    // --state alone must reproduce a.wav bit for bit.
    const auto second = runRender({"--state", path(preset), path(in), path(scratch.file("b.wav"))});
    ASSERT_EQ(second.code, 0) << second.err;
    const auto a = readAudio(scratch.file("a.wav"));
    const auto b = readAudio(scratch.file("b.wav"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(signals::sameBits(a->audio, b->audio));
    // Shows the saved settings actually change the sound, so the equality above means something.
    EXPECT_FALSE(signals::sameBits(a->audio, readAudio(in)->audio));
}

// A .vstpreset names the class it belongs to (32 hex digits after 'VST3' and the version); one
// of another class is refused and nothing is written.
TEST(Render, APresetOfAnotherClassIsRefused)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(1, 2000, 48000.0, 8u), 48000.0);
    const auto preset = scratch.file("mine.vstpreset");
    ASSERT_EQ(runRender({"--save-state", path(preset), path(in), path(scratch.file("a.wav"))}).code, 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(preset.loadFileAsData(bytes));
    // Enough bytes to hold the magic, the version and the 32-digit class id at bytes 8 to 39.
    ASSERT_GE(bytes.getSize(), 48u);
    auto* classId = static_cast<char*>(bytes.getData()) + 8;
    // Changes the first class-id digit between '0' and '1', so it stays a hex digit and only the
    // class differs.
    classId[0] = classId[0] == '0' ? '1' : '0';
    const auto other = scratch.file("other.vstpreset");
    ASSERT_TRUE(other.replaceWithData(bytes.getData(), bytes.getSize()));

    const auto before = scratch.snapshot();
    const auto r = runRender({"--state", path(other), path(in), path(scratch.file("b.wav"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "tolvarine-render: " + path(other).toStdString() + " is not a saved state of Tolvarine\n");
    EXPECT_EQ(scratch.snapshot(), before);
}

//==============================================================================
TEST(Options, ReadsEveryFormOfTheCommandLine)
{
    // Relative file names resolve against the current working directory.
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Mixes the "--option value" and "--option=value" forms.
    const auto p = render::parseArguments(
        {"--enable=off", "--depth", "0.25", "--snap=1", "--block", "64", "--bits", "24", "--force", "a.wav", "b.aiff"});
    ASSERT_TRUE(p.options) << p.error;
    const auto& o = *p.options;
    EXPECT_EQ(o.mode, render::Options::Mode::render);
    EXPECT_EQ(o.parameters.enable, false);
    EXPECT_EQ(o.parameters.depth, 0.25);
    EXPECT_EQ(o.parameters.snap, 1.0);
    EXPECT_EQ(o.blockSize, 64);
    EXPECT_EQ(o.bits, 24);
    EXPECT_TRUE(o.force);
    EXPECT_EQ(o.input, here.getChildFile("a.wav"));
    EXPECT_EQ(o.output, here.getChildFile("b.aiff"));

    const auto d = render::parseArguments({"in.wav", "out.wav"});
    ASSERT_TRUE(d.options);
    // With no parameter options, any() is false. The block size defaults to 512, and bits stay
    // unset so the output's extension decides.
    EXPECT_FALSE(d.options->parameters.any());
    EXPECT_EQ(d.options->blockSize, 512);
    EXPECT_EQ(d.options->bits, std::nullopt);
    EXPECT_FALSE(d.options->force);

    // --help selects help mode even when other arguments follow.
    EXPECT_EQ(render::parseArguments({"--help", "whatever"}).options->mode, render::Options::Mode::help);
    EXPECT_EQ(render::parseArguments({"-h"}).options->mode, render::Options::Mode::help);
    EXPECT_EQ(render::parseArguments({"--make-demo", "x.wav"}).options->mode, render::Options::Mode::makeDemo);
}

TEST(Options, UnitValuesAreZeroToOneInPlainDecimals)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    // Accepted: plain decimals, a leading dot, an exponent and surrounding spaces. Refused: values
    // outside 0..1, nan, inf, hex, empty text, a trailing unit, and 1e400, which overflows a
    // double.
    const Case cases[] = {{"0", 0.0},
                          {"1", 1.0},
                          {"0.3", 0.3},
                          {".5", 0.5},
                          {"1.0", 1.0},
                          {"5e-1", 0.5},
                          {" 0.25 ", 0.25},
                          {"1.0001", std::nullopt},
                          {"-0.1", std::nullopt},
                          {"nan", std::nullopt},
                          {"inf", std::nullopt},
                          {"0x0.8", std::nullopt},
                          {"", std::nullopt},
                          {"0.5dB", std::nullopt},
                          {"1e400", std::nullopt}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render::parseUnitValue(c.text), c.value);
    }
}

TEST(Options, HelpIsTheUsualFormAndNamesTheCodecsLeftOut)
{
    // Help needs no plug-in, so none is named.
    const auto r = runRender({"--help"}, false, nullptr, false);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: tolvarine-render [OPTIONS] INPUT OUTPUT\n", 0), 0u);
    // Each option and section the help text must mention, including the codecs it cannot handle.
    for (const char* mention : {"--enable on|off", "--depth X", "--snap X", "--state FILE", "--block N",
                                "--plot FILE.png", "--force", "--make-demo OUTPUT", "FLAC and Ogg", "Exit status"})
        EXPECT_NE(r.out.find(mention), std::string::npos) << mention;
}

//==============================================================================
// Hostile input files: each input that once made the renderer allocate what a header claimed,
// render far more than the file holds, hang, or write silence for samples it cannot decode (kept
// in fuzz/regressions/render_file) is refused with one line naming the file, status 1, and the
// folder left as it was.
TEST(Render, HostileFilesAreRefusedWithOneLineAndNothingWritten)
{
    // The regression files are read from the source tree, whose path the build passes in as
    // TOLVARINE_SOURCE_DIR.
    const juce::File dir(TOLVARINE_SOURCE_DIR "/fuzz/regressions/render_file");
    for (const char* name :
         {"wav_chunk_claims_4_gb", "wav_data_past_the_end", "aiff_frames_announced_after_the_sound",
          "wav_12_bit_samples", "wav_extensible_with_165_channels", "aiff_markers_beyond_their_chunk"})
    {
        const auto hostile = dir.getChildFile(name);
        ASSERT_TRUE(hostile.existsAsFile()) << name;
        SCOPED_TRACE(hostile.getFileName());
        ScratchFolder scratch;
        // The extension follows the name's prefix, so each file is read as the format it claims to
        // be.
        const auto input =
            scratch.file(hostile.getFileName() + (hostile.getFileName().startsWith("aiff") ? ".aiff" : ".wav"));
        ASSERT_TRUE(hostile.copyFileTo(input));
        const auto before = scratch.snapshot();
        const auto r = runRender({path(input), path(scratch.file("out.wav"))});
        EXPECT_EQ(r.code, 1);
        // The single line starts with the program name and the input's path, and the newline count
        // shows there is exactly one line.
        EXPECT_TRUE(juce::String(r.err).startsWith("tolvarine-render: " + path(input) + " ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(scratch.snapshot(), before);
    }
}

// An extensible WAV whose channel mask says "all speakers" (the mask the framework's reader
// cannot take) renders as the same file with a stereo mask does.
TEST(Render, AllSpeakersChannelMaskReadsAsAnyOther)
{
    // Builds, in memory, a 16-bit stereo extensible WAV carrying the given channel mask. The RIFF
    // size is 4 for "WAVE", 48 for the fmt chunk, 8 for the data header, plus 3000 × 4 sample
    // bytes, giving 12060.
    const auto extensibleWav = [](uint32_t mask) {
        juce::MemoryOutputStream w;
        const int frames = 3000;
        w.write("RIFF", 4);
        w.writeInt(4 + 48 + 8 + frames * 4);
        w.write("WAVEfmt ", 8);
        w.writeInt(40);
        w.writeShort(static_cast<short>(0xfffe));
        w.writeShort(2);       // channels
        w.writeInt(48000);     // frames per second
        w.writeInt(48000 * 4); // bytes per second
        w.writeShort(4);       // bytes per frame
        w.writeShort(16);      // bits per sample
        w.writeShort(22);      // the extension's size
        w.writeShort(16);      // valid bits
        w.writeInt(static_cast<int>(mask));
        w.write("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16); // PCM
        w.write("data", 4);
        w.writeInt(frames * 4);
        for (int i = 0; i < frames * 2; ++i)
            w.writeShort(static_cast<short>((i * 7919) % 30000 - 15000));
        return w.getMemoryBlock();
    };
    ScratchFolder scratch;
    juce::MemoryBlock outputs[2];
    // 0x3 is front left plus front right. 0x80000000 is the all-speakers mask.
    const uint32_t masks[] = {0x3, 0x80000000u};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(masks[i]);
        const auto in = scratch.file("in" + juce::String(i) + ".wav");
        const auto out = scratch.file("out" + juce::String(i) + ".wav");
        // extensibleWav is called twice, and both calls build the same bytes, one for the data and
        // one for the size.
        ASSERT_TRUE(in.replaceWithData(extensibleWav(masks[i]).getData(), extensibleWav(masks[i]).getSize()));
        const auto r = runRender({path(in), path(out)});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_TRUE(out.loadFileAsData(outputs[i]));
    }
    // Larger than 3000 frames × 2 channels × 4 bytes of 32-bit float, so every frame reached the
    // output.
    EXPECT_GT(outputs[0].getSize(), 3000u * 2 * 4);
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Why the renderer checks the sizes itself: the framework's readers take a frame count from a
// header and offer that many frames, whatever the file holds.
TEST(Render, FrameworkReadersAloneTrustAHeadersFrameCount)
{
    const juce::File dir(TOLVARINE_SOURCE_DIR "/fuzz/regressions/render_file");
    struct Case
    {
        const char* file;
        bool aiff;
    };
    for (const auto& c : {Case{"wav_data_past_the_end", false}, Case{"aiff_frames_announced_after_the_sound", true}})
    {
        // The framework's readers are used directly, without the renderer's own size checks.
        std::unique_ptr<juce::AudioFormat> format;
        if (c.aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        const auto file = dir.getChildFile(c.file);
        std::unique_ptr<juce::AudioFormatReader> reader(
            format->createReaderFor(file.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr) << c.file;
        // Counted at 4 bytes per frame, the claimed length comes to more than 1000 times the
        // file's real size.
        EXPECT_GT(reader->lengthInSamples * 4, 1000 * file.getSize()) << c.file; // thousands of times what is there
    }
}
