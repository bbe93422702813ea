// The built tolvarine-render program itself: exit statuses and messages as a shell sees them,
// the plug-in it finds on its own, and an interruption part-way through a file.
#include "HostTestSupport.h"
#include "Render.h"
#include "Spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine::hosttest;
namespace render = tolvarine::render;

namespace
{
const std::string program = TOLVARINE_RENDER_EXE;

std::string P(const juce::File& f) { return f.getFullPathName().toStdString(); }

void writeInput(const juce::File& f, const juce::AudioBuffer<float>& audio, double rate)
{
    ASSERT_TRUE(render::writeAudioFile(f, audio, rate, 32, true).wasOk()) << P(f);
}
} // namespace

TEST(RenderProgram, HelpGoesToStandardOutputWithStatusZero)
{
    const auto r = runProgram({program, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: tolvarine-render [OPTIONS] INPUT OUTPUT\n", 0), 0u);
}

TEST(RenderProgram, ProblemsGiveOneLineOnStandardErrorAndTheirStatus)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 1000, 48000.0, 3u), 48000.0);
    scratch.file("taken.wav").replaceWithText("keep me");
    const auto before = scratch.snapshot();

    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{P(scratch.file("missing.wav")), P(scratch.file("o.wav"))},
         1,
         "tolvarine-render: no such file: " + P(scratch.file("missing.wav")) + "\n"},
        {{"--depth", "2", P(in), P(scratch.file("o.wav"))},
         2,
         "tolvarine-render: --depth must be a number from 0 to 1, not '2' (see --help)\n"},
        {{P(in), P(scratch.file("taken.wav"))},
         1,
         "tolvarine-render: " + P(scratch.file("taken.wav")) + " exists; add --force to replace it\n"},
        {{}, 2, "tolvarine-render: missing INPUT and OUTPUT files (see --help)\n"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = runProgram(argv);
        EXPECT_EQ(r.exitCode, c.code) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(scratch.snapshot(), before);
}

// Without --plugin the program loads the bundle this build made, and gives the same samples as
// the same program run in-process with that bundle named.
TEST(RenderProgram, FindsTheBuiltPlugInByItself)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 20000, 44100.0, 4u), 44100.0);

    const auto r = runProgram({program, "--depth", "0.8", P(in), P(scratch.file("a.wav"))});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, ""); // not a terminal: no progress bar

    std::ostringstream out, err;
    render::Io io{out, err};
    ASSERT_EQ(
        render::run(
            {"--plugin", builtBundlePath().getFullPathName(), "--depth", "0.8", P(in), P(scratch.file("b.wav"))}, io),
        0)
        << err.str();

    const auto a = readAudio(scratch.file("a.wav"));
    const auto b = readAudio(scratch.file("b.wav"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(signals::sameBits(a->audio, b->audio));
}

// Ctrl-C part-way: the temporary file goes, nothing else is left, and the status says so.
TEST(RenderProgram, InterruptedPartWayLeavesNoFile)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    writeInput(in, bursts(2, 60 * 48000, 48000.0, 6u), 48000.0); // a minute of audio
    const auto before = scratch.snapshot();

    // One-sample blocks make the run long enough to be caught while its output is being written.
    Spawned run({program, "--block", "1", P(in), P(scratch.file("out.wav"))});
    ASSERT_TRUE(run.started());

    bool sawPartial = false;
    for (int i = 0; i < 30000 && !sawPartial; ++i) // up to 30 s
    {
        for (const auto& e : juce::RangedDirectoryIterator(scratch.folder(), false, ".out.wav.partial-*"))
            sawPartial = e.getFile().existsAsFile();
        if (!sawPartial)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sawPartial);
    run.sendSignal(SIGINT);
    const auto r = run.wait();

    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.err, "tolvarine-render: interrupted; nothing was written\n");
    EXPECT_EQ(scratch.snapshot(), before);
}
