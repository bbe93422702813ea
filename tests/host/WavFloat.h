/*
 * Reads and writes little-endian RIFF/WAVE files of 32-bit IEEE float samples, held in FloatWav as
 * one sample vector per channel. readFloatWav walks the chunks after the 12-byte header, needs a
 * "fmt " chunk before "data", and returns the first data chunk de-interleaved. Any other format, a
 * chunk running past the end of the file, or no data chunk gives nullopt. writeFloatWav
 * interleaves the channels again behind a fixed 44-byte header.
 */
#pragma once

// A small 32-bit float WAV reader and writer of our own, independent of the framework's codecs,
// so that the renderer's files are checked by code that did not write them.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::hosttest
{
struct FloatWav
{
    int channels = 0;
    uint32_t sampleRate = 0;
    std::vector<std::vector<float>> samples; // [channel][frame]

    // The frame count is read from channel 0 only; the writer assumes every channel has at least
    // this many samples.
    [[nodiscard]] size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

namespace wavdetail
{
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
} // namespace wavdetail

// Reads a RIFF/WAVE file of IEEE float 32-bit samples (plain or extensible); nothing else.
inline std::optional<FloatWav> readFloatWav(const std::string& path)
{
    using namespace wavdetail;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    FloatWav w;
    bool haveFormat = false;
    // Each chunk needs 8 bytes (id and size) before its body; a shorter tail ends the loop with
    // nullopt.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const uint32_t size = le32(b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size())
            return std::nullopt;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            uint16_t tag = le16(b, body);
            if (tag == 0xFFFE && size >= 40)
                tag = le16(b, body + 24); // the sub-format GUID starts with the format tag
            // Format tag 3 is IEEE float; the bits per sample are at offset 14 of the fmt body.
            if (tag != 3 || le16(b, body + 14) != 32)
                return std::nullopt;
            w.channels = le16(b, body + 2);
            w.sampleRate = le32(b, body + 4);
            haveFormat = true;
        }
        else if (std::memcmp(b.data() + at, "data", 4) == 0 && haveFormat && w.channels > 0)
        {
            // For example, stereo with a size of 4096 bytes gives 4096 / 8 = 512 frames; the bytes
            // of any partial frame at the end are dropped.
            const size_t frames = size / (4u * static_cast<size_t>(w.channels));
            w.samples.assign(static_cast<size_t>(w.channels), std::vector<float>(frames));
            for (size_t f = 0; f < frames; ++f)
                for (size_t c = 0; c < static_cast<size_t>(w.channels); ++c)
                    std::memcpy(&w.samples[c][f], b.data() + body + 4 * (f * static_cast<size_t>(w.channels) + c), 4);
            return w;
        }
        // Chunks are padded to an even length, so a chunk of size 9 is followed by the next one at
        // body + 10.
        at = body + size + (size & 1u);
    }
    return std::nullopt;
}

inline bool writeFloatWav(const std::string& path, const FloatWav& w)
{
    using namespace wavdetail;
    const auto frames = static_cast<uint32_t>(w.frames());
    const auto channels = static_cast<uint16_t>(w.channels);
    // For example, 2 channels of 48000 frames give 384000 data bytes, a byte rate of 384000 at 48
    // kHz, and a block align of 8.
    const uint32_t dataSize = frames * channels * 4u;

    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 4 + 24 + 8 + dataSize);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 3); // IEEE float
    put16(b, channels);
    put32(b, w.sampleRate);
    put32(b, w.sampleRate * channels * 4u);
    put16(b, static_cast<uint16_t>(channels * 4u));
    put16(b, 32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, dataSize);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c)
        {
            uint8_t bytes[4];
            std::memcpy(bytes, &w.samples[c][f], 4);
            b.insert(b.end(), bytes, bytes + 4);
        }

    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}
} // namespace tolvarine::hosttest
