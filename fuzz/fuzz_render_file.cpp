// Fuzz target: whatever bytes a user hands tolvarine-render as its input file.
//
// The bytes go, as a stream, through the very code the renderer opens its input with
// (openAudioInput: the layout check, the framework's WAV or AIFF reader, the checks after it), and
// every frame the reader then offers is read in the renderer's blocks. Checks:
//   - a refused file gets one line: non-empty, no line break, naming the file;
//   - an opened file holds what its reader promises: 1 to maxInputChannels channels, 8 to 32 bits,
//     a sample rate in range, and no more frames than its bytes can carry (so no length taken from
//     a header alone can make the renderer run on, or write, far more than the file holds).
// AddressSanitizer and UndefinedBehaviorSanitizer watch the rest, and libFuzzer's memory limit any
// allocation a header's size would otherwise cause.
#include "AudioInput.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

const char* const kFuzzTarget = "fuzz_render_file";

namespace
{
constexpr const char* kName = "input.wav";
constexpr int kBlock = 512; // the renderer's default block
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvarine::render;
    auto input = openAudioInput(std::make_unique<juce::MemoryInputStream>(data, size, false), kName);
    if (input.reader == nullptr)
    {
        check(input.error.startsWith(kName), "a refusal does not name the file");
        check(input.error.length() > juce::String(kName).length(), "a refusal says nothing");
        check(!input.error.containsAnyOf("\r\n"), "a refusal takes more than one line");
        return 0;
    }

    auto& reader = *input.reader;
    const int channels = static_cast<int>(reader.numChannels);
    check(channels >= 1 && channels <= static_cast<int>(maxInputChannels), "channels out of range");
    check(reader.bitsPerSample >= 8 && reader.bitsPerSample <= 32, "sample size out of range");
    check(reader.sampleRate >= 1.0 && reader.sampleRate <= maxInputSampleRate, "sample rate out of range");
    const auto frameBytes = static_cast<juce::int64>(channels) * reader.bitsPerSample / 8;
    check(reader.lengthInSamples >= 0 && reader.lengthInSamples * frameBytes <= static_cast<juce::int64>(size),
          "more frames than the file has bytes for");

    // As the renderer reads it: whole blocks into a buffer of at least two channels.
    juce::AudioBuffer<float> buffer(juce::jmax(channels, 2), kBlock);
    for (juce::int64 position = 0; position < reader.lengthInSamples; position += kBlock)
    {
        const int n = static_cast<int>(juce::jmin<juce::int64>(kBlock, reader.lengthInSamples - position));
        buffer.clear();
        check(reader.read(&buffer, 0, n, position, true, true), "a frame the reader offered could not be read");
    }
    return 0;
}
