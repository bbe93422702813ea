#pragma once

// Loading a VST3 module through the framework's VST3 hosting, as a DAW would.
#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tolvarine::render
{
// Where the plug-in is looked for when --plugin is not given, in order: lib/vst3 beside the
// program's own folder, then `builtPlugin` (the bundle the build made, for the program in the
// build folder; empty for an installed copy), then ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3.
[[nodiscard]] juce::Array<juce::File> defaultPluginCandidates(const juce::File& builtPlugin = {});

// The first candidate that exists, or an empty File.
[[nodiscard]] juce::File findDefaultPlugin(const juce::File& builtPlugin = {});

struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error; // one line, when instance is null
};

// Creates an instance of the first audio effect class in the module, prepared for nothing yet.
[[nodiscard]] LoadedPlugin loadPlugin(const juce::File& module, double sampleRate, int blockSize);

// The parameter whose name is exactly `name`, or null.
[[nodiscard]] juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& p, const juce::String& name);

// Sets Enable / Depth / Snap through the hosted parameters (normalised = the option's value).
// Returns an error line when the plug-in has no such parameter.
[[nodiscard]] juce::String applyParameters(juce::AudioPluginInstance& p, const ParameterSettings& s);

// Loads a saved state: a .vstpreset file, or the host's own state block as --save-state writes
// it. Returns an error line when the file is neither, or does not belong to this plug-in.
[[nodiscard]] juce::String loadStateFile(juce::AudioPluginInstance& p, const juce::File& file);

// The instance's state as a .vstpreset file's bytes (empty when the plug-in gives none).
[[nodiscard]] juce::MemoryBlock presetBytes(juce::AudioPluginInstance& p);

// A one-word name for a channel count, as messages use it.
[[nodiscard]] juce::String channelWord(int channels);
} // namespace tolvarine::render
