// The saved-state block on its own: the bytes written, and what reading finds in a block.
#include "plugin/SavedState.h"
#include "support/StateFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using stateframe::frame;
using tolvarine::SavedState;

namespace
{
// Wraps the text in the state frame and hands the bytes to SavedState::read; nullopt means read
// refused the block.
std::optional<SavedState> readText(const std::string& text)
{
    const auto b = frame(text);
    // read takes an int length, so the vector size is narrowed here.
    return SavedState::read(b.data(), static_cast<int>(b.size()));
}

// Builds runs of child elements used to sit just either side of the markup limit.
std::string repeated(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// The XML declaration followed by a single space, exactly as write emits it before the element.
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// Each value is optional, so a missing attribute reads as nullopt rather than as 0. That lets
// "absent" be told apart from "0".
struct Values
{
    std::optional<double> enable, depth, ratio;
};
} // namespace

TEST(SavedState, WritesTheFrameAroundOneLineOfXml)
{
    juce::MemoryBlock m;
    // The expected vector is compared against the whole block, so any leftover "stale" bytes would
    // make the test fail.
    m.append("stale", 5); // replaced, not appended to
    // false is written as "0". 0.25 and 0.75 are exact in float, so they print without extra
    // digits.
    SavedState::write(false, 0.25f, 0.75f, m);
    const auto* bytes = static_cast<const uint8_t*>(m.getData());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + m.getSize()),
              frame(header + "<MYPLUGINSETTINGS dbEnable=\"0\" dbDepth=\"0.25\" dbRatio=\"0.75\"/>"));
}

// What a text reads as. Only a whole, well-formed element counts; "none" is a block that changes
// nothing.
TEST(SavedState, ReadsOnlyAWholeWellFormedElement)
{
    // An empty optional stands for a block that read refuses.
    const std::optional<Values> none;
    const std::string attributes = "dbEnable=\"0\" dbDepth=\"0.5\" dbRatio=\"0.25\"";
    struct Case
    {
        const char* what;
        std::string text;
        std::optional<Values> expected;
    };
    // The markup limit counted: an opening tag, 254 children and a closing tag make 256 pieces and
    // pass. 255 children make 257 and are refused. A case passes if its tag matches
    // case-insensitively, with unknown attributes, children, text, comments and entity references
    // ignored.
    const Case cases[] = {
        {"as written", header + "<MYPLUGINSETTINGS " + attributes + "/>", Values{0.0, 0.5, 0.25}},
        {"missing attributes are missing", "<MYPLUGINSETTINGS dbDepth=\"0.5\"/>", Values{{}, 0.5, {}}},
        {"tag in lower case", "<mypluginsettings dbEnable=\"1\"/>", Values{1.0, {}, {}}},
        {"another tag", "<OTHERSETTINGS " + attributes + "/>", none},
        {"end tag, single quotes, white space", "<MYPLUGINSETTINGS\n\tdbDepth = '0.5' ></MYPLUGINSETTINGS>",
         Values{{}, 0.5, {}}},
        {"children ignored", "<MYPLUGINSETTINGS dbRatio=\"0.1\"><X dbRatio=\"0.9\"><Y/></X>text</MYPLUGINSETTINGS>",
         Values{{}, {}, 0.1}},
        {"comments and instructions before, a comment after",
         "<?xml version=\"1.0\"?>\n<!-- saved --><?app x?> <MYPLUGINSETTINGS dbDepth=\"0.5\"/> <!-- end -->",
         Values{{}, 0.5, {}}},
        {"references in a value", "<MYPLUGINSETTINGS dbDepth=\"&#48;.&#x35;\" x=\"&amp;&unknown;\"/>",
         Values{{}, 0.5, {}}},
        {"characters outside ASCII", "<MYPLUGINSETTINGS dbDepth=\"0.5\" note=\"\xc3\xa9t\xc3\xa9\"/>",
         Values{{}, 0.5, {}}},
        {"256 pieces of markup", "<MYPLUGINSETTINGS dbDepth=\"0.5\">" + repeated("<c/>", 254) + "</MYPLUGINSETTINGS>",
         Values{{}, 0.5, {}}},

        // Cut short or damaged: nothing at all, rather than some of the values.
        {"element left open", header + "<MYPLUGINSETTINGS " + attributes + ">", none},
        {"child left open", "<MYPLUGINSETTINGS dbRatio=\"0.1\"><X></MYPLUGINSETTINGS>", none},
        {"cut after an attribute", header + "<MYPLUGINSETTINGS dbEnable=\"0\" dbDepth=\"0.5\"", none},
        {"cut after an attribute and a space", header + "<MYPLUGINSETTINGS dbEnable=\"0\" ", none},
        {"cut inside the empty-element end", header + "<MYPLUGINSETTINGS " + attributes + "/", none},
        {"unquoted value", "<MYPLUGINSETTINGS dbEnable=\"0\" dbDepth=0.5 dbRatio=\"0.25\"/>", none},
        {"attribute without a value", "<MYPLUGINSETTINGS dbEnable dbDepth=\"0.5\"/>", none},
        {"attributes not apart", "<MYPLUGINSETTINGS dbEnable=\"0\"dbDepth=\"0.5\"/>", none},
        {"reference without its end", "<MYPLUGINSETTINGS dbEnable=\"&\" dbDepth=\"0.5\"/>", none},
        {"empty character reference", "<MYPLUGINSETTINGS dbEnable=\"&#x;\" dbDepth=\"0.5\"/>", none},
        {"zero byte in the text", "<MYPLUGINSETTINGS dbEnable=\"0\"" + std::string(1, '\0') + " dbDepth=\"0.5\"/>",
         none},
        {"not XML", "this is not xml", none},

        // Refused before the framework's reader sees them (see SavedState.cpp).
        {"malformed UTF-8", "<MYPLUGINSETTINGS dbDepth=\"0.5\" note=\"\xff\"/>", none},
        {"document type", "<!DOCTYPE s><MYPLUGINSETTINGS dbDepth=\"0.5\"/>", none},
        {"document type in lower case", "<!doctype s><MYPLUGINSETTINGS dbDepth=\"0.5\"/>", none},
        {"instruction inside the element", "<MYPLUGINSETTINGS dbDepth=\"0.5\"><?app x?>text</MYPLUGINSETTINGS>", none},
        {"instruction after the element", "<MYPLUGINSETTINGS dbDepth=\"0.5\"/><?app x?>", none},
        {"character reference cut off by the end", "<MYPLUGINSETTINGS dbDepth=\"0.5\">text &#x41", none},
        {"character reference without its ';'", "<MYPLUGINSETTINGS dbDepth=\"0.5\"><X a=\"&#65\"/></MYPLUGINSETTINGS>",
         none},
        {"257 pieces of markup", "<MYPLUGINSETTINGS dbDepth=\"0.5\">" + repeated("<c/>", 255) + "</MYPLUGINSETTINGS>",
         none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto state = readText(c.text);
        // ASSERT, so that c.expected is only dereferenced when both sides hold a value; when both
        // are empty there is nothing more to compare.
        ASSERT_EQ(state.has_value(), c.expected.has_value());
        if (!state)
            continue;
        // Comparing optionals: nullopt equals nullopt, so "attribute absent" is checked as
        // strictly as a number.
        EXPECT_EQ(state->enable, c.expected->enable);
        EXPECT_EQ(state->depth, c.expected->depth);
        EXPECT_EQ(state->ratio, c.expected->ratio);
    }
}
