#pragma once

// A saved state as the framework hands it to a host, built byte by byte apart from the plug-in's
// own reader and writer: its XML-in-binary frame (the magic "VC2!", the text's length as 32 bits
// little-endian, the text, a zero byte) and the one-element XML text inside. Plain bytes, no
// framework, so that tests, host tests, fuzz targets and the seed corpus share it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stateframe
{
inline constexpr std::string_view magic = "VC2!";

// The frame around `text`, announcing `lengthField` as its length.
inline std::vector<uint8_t> frame(std::string_view text, uint32_t lengthField)
{
    std::vector<uint8_t> b(magic.begin(), magic.end());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(lengthField >> (8 * i)));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The frame around `text`, announcing its true length.
inline std::vector<uint8_t> frame(std::string_view text) { return frame(text, static_cast<uint32_t>(text.size())); }

// The XML text of a state: the declaration the plug-in writes, then one empty element.
inline std::string element(std::string_view attributes, std::string_view tag = "MYPLUGINSETTINGS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + std::string(tag) + " " + std::string(attributes) + "/>";
}
} // namespace stateframe
