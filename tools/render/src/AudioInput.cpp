#include "AudioInput.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvarine::render
{
namespace
{
using juce::int64;

constexpr uint32_t fourCC(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(id[3]));
}

juce::String idText(uint32_t id)
{
    juce::String s;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = static_cast<char>((id >> shift) & 0xff);
        s << (c >= 0x20 && c < 0x7f ? juce::String::charToString(c) : juce::String("?"));
    }
    return s.trimEnd();
}

// Bytes at a position of a stream of known length, with nothing read past its end.
class Bytes
{
public:
    explicit Bytes(juce::InputStream& s) : in(s), length(s.getTotalLength()) {}

    int64 size() const { return length; }

    std::optional<uint32_t> u32(int64 at, bool bigEndian)
    {
        uint8_t b[4];
        if (!read(at, b, 4))
            return std::nullopt;
        return bigEndian ? juce::ByteOrder::bigEndianInt(b) : juce::ByteOrder::littleEndianInt(b);
    }

    std::optional<uint32_t> u16(int64 at, bool bigEndian)
    {
        uint8_t b[2];
        if (!read(at, b, 2))
            return std::nullopt;
        return bigEndian ? juce::ByteOrder::bigEndianShort(b) : juce::ByteOrder::littleEndianShort(b);
    }

    std::optional<int64> i64le(int64 at)
    {
        uint8_t b[8];
        if (!read(at, b, 8))
            return std::nullopt;
        return static_cast<int64>(juce::ByteOrder::littleEndianInt64(b));
    }

private:
    bool read(int64 at, uint8_t* dest, int n)
    {
        return at >= 0 && at + n <= length && in.setPosition(at) && in.read(dest, n) == n;
    }

    juce::InputStream& in;
    int64 length;
};

// What the file's chunks say, as far as the framework's readers go through them.
struct Layout
{
    bool aiff = false;
    int64 soundBytes = -1;          // the sample data the file really holds; -1: no data chunk
    juce::String problem;           // the reason it cannot be read, as "NAME <problem>"
    std::vector<int64> hidden;      // where the IDs of chunks the renderer does not read begin
    std::vector<int64> allSpeakers; // where an extensible format's channel mask says "all speakers"
};

Layout fail(const juce::String& why)
{
    return {false, -1, why.isEmpty() ? juce::String() : "is damaged: " + why, {}, {}};
}

juce::String tooManyChannelsText(uint32_t channels)
{
    return "has " + juce::String(channels) + " channels; at most " + juce::String(maxInputChannels) + " are read";
}

Layout tooManyChannels(uint32_t channels) { return {false, -1, tooManyChannelsText(channels), {}, {}}; }

// RIFF or RF64 WAVE: every chunk the framework visits lies inside the file.
Layout walkWav(Bytes& f, bool rf64)
{
    const auto riffSize = f.u32(4, false);
    if (!riffSize || f.u32(8, true) != fourCC("WAVE"))
        return fail("no WAVE header");

    int64 end = 8 + static_cast<int64>(*riffSize);
    int64 pos = 12;
    int64 rf64DataSize = 0;
    if (rf64)
    {
        // Sizes past 4 GB: the real RIFF and data sizes are in the ds64 chunk that comes first.
        const auto id = f.u32(12, true);
        const auto length = f.u32(16, false);
        if (id != fourCC("ds64") || !length || *length < 28 || 20 + static_cast<int64>(*length) > f.size())
            return fail("no whole ds64 chunk");
        const auto riff64 = f.i64le(20);
        const auto data64 = f.i64le(28);
        if (!riff64 || !data64 || *riff64 < 0 || *data64 < 0 || *riff64 > f.size() || *data64 > f.size())
            return fail("its ds64 chunk gives sizes past the end of the file");
        end = 8 + *riff64;
        rf64DataSize = *data64;
        pos = 20 + static_cast<int64>(*length) + (*length & 1);
    }

    Layout layout;
    for (; pos < end && pos + 8 <= f.size();)
    {
        const auto id = *f.u32(pos, true);
        int64 size = *f.u32(pos + 4, false);
        if (rf64 && id == fourCC("data") && rf64DataSize > 0)
            size = rf64DataSize;
        const int64 body = pos + 8;
        if (body + size > f.size())
            return id == fourCC("data") ? fail("its audio data runs past the end of the file")
                                        : fail("its " + idText(id) + " chunk runs past the end of the file");
        if (id == fourCC("data"))
            layout.soundBytes = size;
        else if (id != fourCC("fmt "))
            layout.hidden.push_back(pos);
        // The reader lays out every channel of an extensible file from its mask, and past 128
        // unnamed channels the framework's channel numbers leave their type's range.
        if (id == fourCC("fmt ") && size >= 4)
            if (const auto channels = f.u16(body + 2, false); channels && *channels > maxInputChannels)
                return tooManyChannels(*channels);
        // "All speakers" (the mask's top bit alone) is the one mask the framework's reader cannot
        // take (it negates it as a signed number); the renderer reads the channels as numbered
        // anyway, so the reader is shown no mask instead.
        if (id == fourCC("fmt ") && size >= 40 && f.u16(body, false) == 0xfffe &&
            f.u32(body + 20, false) == 0x80000000u)
            layout.allSpeakers.push_back(body + 20);
        pos = body + size + (size & 1);
    }
    return layout;
}

// AIFF or AIFC: the same, and the sound chunk's offset inside it.
Layout walkAiff(Bytes& f)
{
    const auto formSize = f.u32(4, true);
    const auto type = f.u32(8, true);
    if (!formSize || (type != fourCC("AIFF") && type != fourCC("AIFC")))
        return fail("no AIFF header");

    Layout layout;
    layout.aiff = true;
    // The framework reads the size as a signed number: a negative one ends the form at once.
    const int64 end = 8 + static_cast<int64>(static_cast<int32_t>(*formSize));
    for (int64 pos = 12; pos < end && pos + 8 <= f.size();)
    {
        const auto id = *f.u32(pos, true);
        const int64 size = *f.u32(pos + 4, true);
        const int64 body = pos + 8;
        if (body + size > f.size())
            return id == fourCC("SSND") ? fail("its audio data runs past the end of the file")
                                        : fail("its " + idText(id) + " chunk runs past the end of the file");
        if (id == fourCC("COMM") && size >= 2)
            if (const auto channels = f.u16(body, true); channels && *channels > maxInputChannels)
                return tooManyChannels(*channels);
        // Marker and comment counts, each entry at least 8 bytes: the reader takes as many as
        // the count says, from past the chunk if need be (65 535 of them from a 166-byte file).
        if (id == fourCC("MARK") || id == fourCC("COMT"))
            if (const auto count = f.u16(body, true); !count || 2 + 8 * static_cast<int64>(*count) > size)
                return fail("its " + idText(id) + " chunk counts more entries than it holds");
        if (id != fourCC("COMM") && id != fourCC("SSND") && id != fourCC("FVER"))
            layout.hidden.push_back(pos);
        if (id == fourCC("SSND"))
        {
            const auto offset = f.u32(body, true);
            if (size < 8 || !offset || static_cast<int64>(*offset) > size - 8)
                return fail("its SSND chunk places the audio outside itself");
            layout.soundBytes = size - 8 - static_cast<int64>(*offset);
        }
        const int64 next = body + size;
        pos = next + (next & 1);
    }
    return layout;
}

// The file as the framework's reader sees it: the chunks the renderer does not read (metadata:
// markers, comments, loops, categories, broadcast and XML chunks...) go by another name, so that
// none of the reader's metadata parsers, which trust what they find, ever runs on them; and an
// "all speakers" channel mask reads as no mask.
class HidingStream final : public juce::InputStream
{
public:
    HidingStream(std::unique_ptr<juce::InputStream> s, const Layout& layout)
        : source(std::move(s)), ids(layout.hidden), masks(layout.allSpeakers)
    {
    }

    int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int64 getPosition() override { return source->getPosition(); }
    bool setPosition(int64 p) override { return source->setPosition(p); }

    int read(void* dest, int n) override
    {
        const auto start = source->getPosition();
        const int got = source->read(dest, n);
        auto* bytes = static_cast<char*>(dest);
        for (const auto id : ids)
            for (int64 i = std::max(id, start); i < std::min(id + 4, start + got); ++i)
                bytes[i - start] = "JUNK"[i - id];
        for (const auto mask : masks)
            for (int64 i = std::max(mask, start); i < std::min(mask + 4, start + got); ++i)
                bytes[i - start] = 0;
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<int64> ids, masks;
};

Layout walk(juce::InputStream& stream)
{
    Bytes f(stream);
    const auto magic = f.u32(0, true);
    if (magic == fourCC("RIFF") || magic == fourCC("RF64"))
        return walkWav(f, magic == fourCC("RF64"));
    if (magic == fourCC("FORM"))
        return walkAiff(f);
    return fail({});
}
} // namespace

AudioInput openAudioInput(std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    const auto notAudio = [&name] { return AudioInput{nullptr, name + " is not a WAV or AIFF audio file"}; };
    if (stream == nullptr || stream->getTotalLength() <= 0)
        return notAudio();

    const auto layout = walk(*stream);
    if (layout.problem.isNotEmpty())
        return {nullptr, name + " " + layout.problem};
    if (layout.soundBytes < 0)
        return notAudio();

    stream->setPosition(0);
    std::unique_ptr<juce::AudioFormat> format;
    if (layout.aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto hiding = std::make_unique<HidingStream>(std::move(stream), layout);
    std::unique_ptr<juce::AudioFormatReader> reader(format->createReaderFor(hiding.get(), false));
    if (reader == nullptr)
        return notAudio();
    hiding.release(); // the reader's now

    const auto channels = reader->numChannels;
    const auto bits = reader->bitsPerSample;
    const double rate = reader->sampleRate;
    if (channels < 1 || reader->lengthInSamples < 0)
        return notAudio();
    if (channels > maxInputChannels)
        return {nullptr, name + " " + tooManyChannelsText(channels)};
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return {nullptr, name + " has " + juce::String(bits) + "-bit samples; 8, 16, 24 and 32 bits are read"};
    if (!(rate >= 1.0 && rate <= maxInputSampleRate))
        return {nullptr, name + " gives a sample rate of " + juce::String(rate) + " Hz; 1 Hz to " +
                             juce::String(static_cast<int>(maxInputSampleRate)) + " Hz are read"};

    // The frame count comes from a header; the frames must be in the file too.
    const int64 frameBytes = static_cast<int64>(channels) * bits / 8;
    const int64 held = layout.soundBytes / frameBytes;
    if (reader->lengthInSamples > held)
        return {nullptr, name + " is cut short: its header announces " + juce::String(reader->lengthInSamples) +
                             " sample frames, the file holds " + juce::String(held)};
    return {std::move(reader), {}};
}
} // namespace tolvarine::render
