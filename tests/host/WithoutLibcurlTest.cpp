// The plug-in on a machine without libcurl: nothing in its module asks the dynamic loader for
// libcurl (the update check loads it only when it asks), so a host there loads it and processes
// audio as anywhere else.
#include "WithoutLibcurl.h"
#include "HostTestSupport.h"
#include "Render.h"
#include "Spawn.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine::hosttest;

namespace
{
std::string P(const juce::File& f) { return f.getFullPathName().toStdString(); }
} // namespace

TEST(WithoutLibcurl, TheModuleDoesNotNeedIt)
{
    REQUIRE_PROGRAM(readelf, "readelf", "binutils");
    const auto module = builtBundlePath().getChildFile("Contents/x86_64-linux/Tolvarine.so");
    ASSERT_TRUE(module.existsAsFile()) << P(module);
    const auto r = runProgram({readelf, "--dynamic", P(module)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out; // the list is there...
    EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;  // ...without libcurl
}

// tolvarine-render, a VST3 host, run where libcurl cannot be loaded, gives the very samples it
// gives where it can.
TEST(WithoutLibcurl, AHostLoadsThePlugInAndRendersTheSame)
{
    ScratchFolder scratch;
    const auto in = scratch.file("in.wav");
    ASSERT_TRUE(tolvarine::render::writeAudioFile(in, bursts(2, 20000, 48000.0, 9u), 48000.0, 32, true).wasOk());
    const WithoutLibcurl noCurl;

    const auto without =
        runProgram({TOLVARINE_RENDER_EXE, P(in), P(scratch.file("without.wav"))}, {noCurl.environment()});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    const auto with = runProgram({TOLVARINE_RENDER_EXE, P(in), P(scratch.file("with.wav"))});
    ASSERT_EQ(with.exitCode, 0) << with.err;

    const auto a = readAudio(scratch.file("without.wav"));
    const auto b = readAudio(scratch.file("with.wav"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(signals::sameBits(a->audio, b->audio)) << signals::firstDifference(a->audio, b->audio);
}
