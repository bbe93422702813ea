#pragma once

// Shared pieces of the host-side tests: the built plug-in opened through the framework's VST3
// hosting, a scratch folder, deterministic signals as buffers, and reading audio files back.
#include "PluginPaths.h"
#include "support/Buffers.h"
#include "support/Signals.h"
#include "support/StateFrame.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::hosttest
{
inline juce::File builtBundlePath() { return vst3UnderTest(); }

// The description the framework's VST3 hosting makes of the built bundle.
inline juce::PluginDescription describeBuiltPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, builtBundlePath().getFullPathName());
    EXPECT_EQ(types.size(), 1);
    return types.isEmpty() ? juce::PluginDescription{} : *types.getFirst();
}

inline std::unique_ptr<juce::AudioPluginInstance> createHosted(double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(describeBuiltPlugin(), rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

inline juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(1024) == name)
            return param;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

inline juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
}

// Which bus layouts a hosted plug-in accepts: each input -> output pair, named in a failure.
struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool accepted;
};

inline void expectLayoutsAccepted(juce::AudioProcessor& p, std::initializer_list<LayoutCase> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE((c.in.getDescription() + " -> " + c.out.getDescription()).toStdString());
        EXPECT_EQ(p.checkBusesLayoutSupported(layoutOf(c.in, c.out)), c.accepted);
    }
}

// The processor's own state block inside a hosted VST3 instance's state: the XML-in-binary frame
// within the component's chunk (the layers are checked one by one in
// HostedPlugin.StateCarriesTheProcessorsExactBytesAndRestores).
inline std::vector<uint8_t> processorStateOf(juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation(state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    const auto* componentXml = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock component;
    if (componentXml == nullptr || !component.fromBase64Encoding(componentXml->getAllSubText()))
        return {};
    const auto* bytes = static_cast<const uint8_t*>(component.getData());
    const std::vector<uint8_t> c(bytes, bytes + component.getSize());
    const auto at = std::search(c.begin(), c.end(), stateframe::magic.begin(), stateframe::magic.end());
    if (c.end() - at < 8)
        return {};
    const auto start = static_cast<size_t>(at - c.begin());
    const size_t length =
        c[start + 4] | (size_t{c[start + 5]} << 8) | (size_t{c[start + 6]} << 16) | (size_t{c[start + 7]} << 24);
    if (c.size() - start < length + 9)
        return {};
    return {at, at + static_cast<long>(length + 9)};
}

// Processes `audio` in place, block by block, as a host's playback would (the last block shorter).
inline void processBlocks(juce::AudioProcessor& p, juce::AudioBuffer<float>& audio, int block)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> chunk(audio.getNumChannels(), block);
    for (int pos = 0; pos < audio.getNumSamples(); pos += block)
    {
        const int n = std::min(block, audio.getNumSamples() - pos);
        chunk.setSize(audio.getNumChannels(), n, false, false, true);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            chunk.copyFrom(c, 0, audio, c, pos, n);
        midi.clear();
        p.processBlock(chunk, midi);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom(c, pos, chunk, c, 0, n);
    }
}

// Uniform noise, and drum-like bursts (signals::hits), as buffers.
inline juce::AudioBuffer<float> noise(int channels, int samples, uint32_t seed, float amplitude = 0.9f)
{
    return signals::bufferOf(signals::uniformNoise(channels, samples, seed, amplitude));
}

inline juce::AudioBuffer<float> bursts(int channels, int samples, double rate, uint32_t seed)
{
    return signals::bufferOf(signals::hits(channels, samples, rate, seed));
}

struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0;
    int bits = 0;
    bool floatingPoint = false;
    juce::String format;
};

inline std::optional<AudioFile> readAudio(const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(f));
    if (reader == nullptr)
        return std::nullopt;
    AudioFile a;
    a.audio.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    a.audio.clear();
    if (reader->lengthInSamples > 0)
        reader->read(&a.audio, 0, static_cast<int>(reader->lengthInSamples), 0, true, true);
    a.sampleRate = reader->sampleRate;
    a.bits = static_cast<int>(reader->bitsPerSample);
    a.floatingPoint = reader->usesFloatingPointData;
    a.format = reader->getFormatName();
    return a;
}

// A folder of its own for each test, removed afterwards.
class ScratchFolder
{
public:
    ScratchFolder()
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("tolvarine-host-" +
                                juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())))
    {
        dir.createDirectory();
    }
    ~ScratchFolder() { dir.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    [[nodiscard]] const juce::File& folder() const noexcept { return dir; }

    // Every file in the folder, with its size and a hash of its bytes, to show that nothing
    // appeared or changed.
    [[nodiscard]] std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> m;
        // Hidden files included: that is where temporary files would be.
        for (const auto& entry : juce::RangedDirectoryIterator(dir, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& f = entry.getFile();
            juce::MemoryBlock bytes;
            if (f.existsAsFile())
                f.loadFileAsData(bytes);
            const std::string content(static_cast<const char*>(bytes.getData()), bytes.getSize());
            m[f.getRelativePathFrom(dir).toStdString()] =
                std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(content));
        }
        return m;
    }

private:
    juce::File dir;
};
} // namespace tolvarine::hosttest
