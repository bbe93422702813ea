#pragma once

// The input audio file as tolvarine-render reads it. The framework's WAV and AIFF readers trust a
// file's sizes: a chunk's length becomes an allocation, a header's frame count the length read;
// and their metadata parsers read past what they were given. So the file's layout is checked
// before they see it, they see only the chunks the renderer reads (format and samples), and what
// they report is checked after.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tolvarine::render
{
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader; // reads only frames the file holds
    juce::String error;                              // one line, when reader is null
};

// Opens a WAV (RIFF or RF64) or AIFF (AIFF or AIFC) stream by its content; `name` names it in
// messages. The stream must know its length and be able to seek.
[[nodiscard]] AudioInput openAudioInput(std::unique_ptr<juce::InputStream> stream, const juce::String& name);

// What an input may be: more channels than any layout the plug-in offers still open (so that
// the message names the count), but no more than this.
inline constexpr unsigned maxInputChannels = 64;
inline constexpr double maxInputSampleRate = 1'000'000.0;
} // namespace tolvarine::render
