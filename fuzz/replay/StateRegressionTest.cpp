// Saved states that once brought the framework's XML reader down, too large to keep as files in
// fuzz/regressions, and states cut short: each is refused, and leaves the processor as it was.
#include "plugin/PluginProcessor.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using stateframe::frame;

namespace
{
std::string repeated(const std::string& s, int times)
{
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}
} // namespace

TEST(FuzzStateRegressions, HugeBlocksOfNestedOrRepeatedMarkup)
{
    struct Case
    {
        const char* what;
        std::string xml;
    };
    // A million levels of nesting: by recursion, far deeper than any thread's stack.
    const Case cases[] = {
        {"nested elements", "<MYPLUGINSETTINGS dbDepth=\"0.5\">" + repeated("<a>", 1'000'000)},
        {"nested, closed", "<MYPLUGINSETTINGS dbDepth=\"0.5\">" + repeated("<a>", 300'000) + repeated("</a>", 300'000) +
                               "</MYPLUGINSETTINGS>"},
        {"instructions and text", "<MYPLUGINSETTINGS dbDepth=\"0.5\">" + repeated("<?x?>text", 100'000)},
    };
    for (const auto& c : cases)
    {
        const auto block = frame(c.xml);
        EXPECT_EQ(LLVMFuzzerTestOneInput(block.data(), block.size()), 0) << c.what;

        // Far more markup than a state holds: refused before the framework's reader sees it.
        TolvarineAudioProcessor p;
        p.setStateInformation(block.data(), static_cast<int>(block.size()));
        EXPECT_EQ(p.depthParam->get(), 0.3f) << c.what;
        EXPECT_EQ(p.ratioParam->get(), 0.6f) << c.what;
    }
}

// A state the processor wrote, cut short at every byte (only the final zero byte may go: the text
// is whole without it), and an element left open after its attributes: each passes the fuzz
// target's checks and changes nothing.
TEST(FuzzStateRegressions, CutShortOrLeftOpenChangesNothing)
{
    TolvarineAudioProcessor writer;
    writer.depthParam->setValueNotifyingHost(0.5f);
    juce::MemoryBlock m;
    writer.getStateInformation(m);
    const auto* whole = static_cast<const uint8_t*>(m.getData());

    std::vector<std::vector<uint8_t>> blocks;
    for (size_t size = 0; size + 1 < m.getSize(); ++size)
        blocks.emplace_back(whole, whole + size);
    blocks.push_back(frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"0\" "
                           "dbDepth=\"0.5\" dbRatio=\"0.5\">"));
    for (const auto& block : blocks)
    {
        EXPECT_EQ(LLVMFuzzerTestOneInput(block.data(), block.size()), 0) << block.size() << " bytes";
        TolvarineAudioProcessor p;
        p.setStateInformation(block.data(), static_cast<int>(block.size()));
        EXPECT_TRUE(p.enableParam->get()) << block.size() << " bytes";
        EXPECT_EQ(p.depthParam->get(), 0.3f) << block.size() << " bytes";
    }
}
