// The saved state: its exact bytes and every reading rule.
#include "plugin/PluginProcessor.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using stateframe::element;
using stateframe::frame;

namespace
{
// Copies the block's bytes into a vector, so it can be compared with what frame builds.
std::vector<uint8_t> bytesOf(const juce::MemoryBlock& m)
{
    auto* p = static_cast<const uint8_t*>(m.getData());
    return {p, p + m.getSize()};
}

// Unlike the saved-state test, no field is optional: through the processor every parameter always
// has a value.
struct Values
{
    bool enable;
    float depth, ratio;
};

// Reads the plain values through the typed parameters, after any clamping and snapping.
Values valuesOf(const TolvarineAudioProcessor& p)
{
    return {p.enableParam->get(), p.depthParam->get(), p.ratioParam->get()};
}

// Counts notifications the way the framework's link to the host receives them.
struct NotificationCounter : juce::AudioProcessorListener
{
    // Only per-parameter change calls are counted; whole-processor change notices are ignored.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++count; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    int count = 0;
};

// Hands over the vector's bytes and size as int; an empty vector gives size 0.
void load(TolvarineAudioProcessor& p, const std::vector<uint8_t>& b)
{
    p.setStateInformation(b.data(), static_cast<int>(b.size()));
}
} // namespace

TEST(State, DefaultStateHasExactlyTheseBytes)
{
    TolvarineAudioProcessor p;
    juce::MemoryBlock m;
    m.append("stale", 5); // replaced, not appended to
    p.getStateInformation(m);

    // The defaults 0.3 and 0.6 are not exact in float. They are written as the float widened to
    // double with all its digits, and Enable as 1.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"1\" "
                            "dbDepth=\"0.300000011920929\" dbRatio=\"0.6000000238418579\"/>";
    EXPECT_EQ(bytesOf(m), frame(xml));
    // The frame adds 9 bytes around the text: 8 before it and a final zero byte after.
    EXPECT_EQ(m.getSize(), xml.size() + 9);
}

TEST(State, RoundTripRestoresExactValuesAndRereadingNotifiesNobody)
{
    TolvarineAudioProcessor writer;
    writer.enableParam->setValueNotifyingHost(0.0f);
    writer.depthParam->setValueNotifyingHost(0.123f);
    writer.ratioParam->setValueNotifyingHost(0.999f);
    juce::MemoryBlock m;
    writer.getStateInformation(m);

    TolvarineAudioProcessor reader;
    // A fresh reader must match the writer exactly, not just nearly, because the text carries
    // every digit of each float.
    reader.setStateInformation(m.getData(), (int)m.getSize());
    EXPECT_EQ(reader.enableParam->get(), false);
    EXPECT_EQ(reader.depthParam->get(), writer.depthParam->get());
    EXPECT_EQ(reader.ratioParam->get(), writer.ratioParam->get());

    // The writer already holds these values, so restoring them changes nothing, and a listener
    // must receive no notification.
    NotificationCounter counter;
    writer.addListener(&counter);
    writer.setStateInformation(m.getData(), (int)m.getSize());
    writer.removeListener(&counter);
    EXPECT_EQ(counter.count, 0);
}

TEST(State, RestoringDoesNotResetTheSignalProcessor)
{
    TolvarineAudioProcessor p;
    // Running a loud block of ±0.9 leaves a gain in the signal processor away from zero, so a
    // reset by the load would show.
    p.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> b(2, 64);
    for (int i = 0; i < 64; ++i)
        b.setSample(0, i, 0.9f), b.setSample(1, i, -0.9f);
    juce::MidiBuffer midi;
    p.processBlock(b, midi);
    const double before = p.dsp->gains().enhancerL;
    ASSERT_NE(before, 0.0);
    // Depth 0.5 differs from the current 0.3, so the load really changes a parameter.
    load(p, frame(element("dbDepth=\"0.5\"")));
    EXPECT_EQ(p.dsp->gains().enhancerL, before);
}

// Starting from Enable on, Depth 0.3, Snap 0.6: what each block leaves.
TEST(State, ReadingRules)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
        Values expected;
    };
    // The starting values; a case expecting these is a block that changed nothing.
    const Values defaults{true, 0.3f, 0.6f};
    // Cut to the 8 bytes before the text, so only the frame's head is left.
    auto truncated = frame(element("dbDepth=\"0.5\""));
    truncated.resize(8);
    auto wrongMagic = frame(element("dbDepth=\"0.5\""));
    // Only the first byte is overwritten; the length field and the text are left intact.
    wrongMagic[0] = 0x57;
    // Used with a length field 1000 bytes beyond the data. Reading stops at the data's end and
    // still finds Depth 0.7.
    const std::string longer = element("dbDepth=\"0.7\"");

    // Tag case is ignored but attribute names are matched exactly. Text that has no number reads
    // as 0, as in "true" and "deep". A NaN or inf from the block keeps the current value, unlike
    // inf from the host, which clamps. A value that is huge but finite clamps to 1. One attribute
    // that is refused does not stop another in the same block from applying.
    const Case cases[] = {
        {"all three", frame(element("dbEnable=\"0\" dbDepth=\"0.25\" dbRatio=\"0.75\"")), {false, 0.25f, 0.75f}},
        {"empty block", {}, defaults},
        {"8 bytes", truncated, defaults},
        {"wrong magic", wrongMagic, defaults},
        {"length 0", frame(element("dbDepth=\"0.5\""), 0), defaults},
        {"negative length", frame(element("dbDepth=\"0.5\""), 0xFFFFFFF0), defaults},
        {"length beyond the data is cut",
         frame(longer, static_cast<uint32_t>(longer.size() + 1000)),
         {true, 0.7f, 0.6f}},
        {"not XML", frame("this is not xml"), defaults},
        {"broken XML", frame("<?xml version=\"1.0\"?> <MYPLUGINSETTINGS dbDepth=0.5/>"), defaults},
        {"element left open",
         frame("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS dbEnable=\"0\" dbDepth=\"0.5\" "
               "dbRatio=\"0.5\">"),
         defaults},
        {"other tag", frame(element("dbDepth=\"0.5\"", "OTHERSETTINGS")), defaults},
        {"tag in lower case", frame(element("dbDepth=\"0.5\"", "mypluginsettings")), {true, 0.5f, 0.6f}},
        {"attribute in upper case", frame(element("DBDEPTH=\"0.5\"")), defaults},
        {"missing attributes", frame(element("other=\"1\"")), defaults},
        {"enable 0.4 is on", frame(element("dbEnable=\"0.4\"")), defaults},
        {"enable true reads as 0", frame(element("dbEnable=\"true\"")), {false, 0.3f, 0.6f}},
        {"enable nan is on", frame(element("dbEnable=\"nan\"")), defaults},
        {"depth 2 clamps to 1", frame(element("dbDepth=\"2\"")), {true, 1.0f, 0.6f}},
        {"depth -1 clamps to 0", frame(element("dbDepth=\"-1\"")), {true, 0.0f, 0.6f}},
        {"depth with no number reads 0", frame(element("dbDepth=\"deep\"")), {true, 0.0f, 0.6f}},
        {"depth snaps to 0.001", frame(element("dbDepth=\"0.12345\"")), {true, 0.123f, 0.6f}},
        {"depth nan keeps the value", frame(element("dbDepth=\"nan\" dbRatio=\"0.5\"")), {true, 0.3f, 0.5f}},
        {"ratio inf keeps the value", frame(element("dbRatio=\"inf\"")), defaults},
        {"huge depth clamps to 1", frame(element("dbDepth=\"1e300\"")), {true, 1.0f, 0.6f}},
        {"children ignored",
         frame("<MYPLUGINSETTINGS dbRatio=\"0.1\"><X dbRatio=\"0.9\"/></MYPLUGINSETTINGS>"),
         {true, 0.3f, 0.1f}},
    };
    for (const auto& c : cases)
    {
        // A fresh processor for each case, so that one case's load cannot carry into the next.
        TolvarineAudioProcessor p;
        load(p, c.block);
        const auto v = valuesOf(p);
        EXPECT_EQ(v.enable, c.expected.enable) << c.what;
        // A tolerance is needed because the expected literals such as 0.123f need not equal the
        // snapped float bit for bit.
        EXPECT_NEAR(v.depth, c.expected.depth, 1e-6f) << c.what;
        EXPECT_NEAR(v.ratio, c.expected.ratio, 1e-6f) << c.what;
    }
}

TEST(State, EnableSwitchesBothWays)
{
    TolvarineAudioProcessor p;
    // Each load sets only the attributes it contains; the others keep whatever the previous load
    // left.
    load(p, frame(element("dbEnable=\"0\"")));
    EXPECT_FALSE(p.enableParam->get());
    load(p, frame(element("dbEnable=\"1\"")));
    EXPECT_TRUE(p.enableParam->get());
    load(p, frame(element("dbEnable=\"0\"")));
    load(p, frame(element("dbDepth=\"0.5\""))); // missing attribute keeps the switch off
    EXPECT_FALSE(p.enableParam->get());
}

// A state cut short anywhere, as a damaged project file would hand it over, changes nothing and
// notifies nobody, whether the length field still counts the whole text or only what is left.
// Only the final zero byte may go missing: the text is whole without it.
TEST(State, CutShortAtEveryByteChangesNothing)
{
    // Every value differs from its default (Enable off, Depth 0.5, Snap 0.25), so any partial
    // restore would be visible.
    TolvarineAudioProcessor writer;
    writer.enableParam->setValueNotifyingHost(0.0f);
    writer.depthParam->setValueNotifyingHost(0.5f);
    writer.ratioParam->setValueNotifyingHost(0.25f);
    juce::MemoryBlock m;
    writer.getStateInformation(m);
    const auto whole = bytesOf(m);
    // The text alone: from after the 8 bytes of frame head up to, not including, the final zero
    // byte.
    const std::string text(whole.begin() + 8, whole.end() - 1);

    // A restore changes all three parameters, so it must give exactly 3 notifications. A refused
    // block must give 0 and leave every default.
    const auto check = [](const std::vector<uint8_t>& block, bool restored, const std::string& what) {
        SCOPED_TRACE(what);
        TolvarineAudioProcessor p;
        NotificationCounter counter;
        p.addListener(&counter);
        load(p, block);
        p.removeListener(&counter);
        const auto v = valuesOf(p);
        EXPECT_EQ(counter.count, restored ? 3 : 0);
        EXPECT_EQ(v.enable, !restored);
        EXPECT_EQ(v.depth, restored ? 0.5f : 0.3f);
        EXPECT_EQ(v.ratio, restored ? 0.25f : 0.6f);
    };
    // Sizes run from 0 to one short of whole. Only whole.size() - 1, which drops just the zero
    // byte, restores.
    for (size_t size = 0; size < whole.size(); ++size)
        check({whole.begin(), whole.begin() + static_cast<long>(size)}, size == whole.size() - 1,
              "block cut to " + std::to_string(size) + " bytes");
    // frame writes a length that matches each cut text, so the frame is consistent. The text is
    // still refused because the element is incomplete.
    for (size_t size = 0; size < text.size(); ++size)
        check(frame(text.substr(0, size)), false, "text cut to " + std::to_string(size) + " bytes");
}
