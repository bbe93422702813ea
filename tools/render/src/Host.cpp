/*
 * Finds the plug-in module, creates an instance through the framework's VST3 format, and reads or
 * changes its settings. defaultPluginCandidates lists the places in search order and
 * findDefaultPlugin takes the first that exists; loadPlugin then picks one class from the module.
 * applyParameters matches parameters by display name, while loadStateFile and presetBytes reach
 * the VST3 preset calls through an extensions visitor, which is called only when the instance is a
 * VST3 client.
 */
#include "Host.h"

#include "plugin/ParameterIds.h"

namespace tolvarine::render
{
juce::Array<juce::File> defaultPluginCandidates(const juce::File& builtPlugin)
{
    juce::Array<juce::File> list;
    // The plug-in installed with the program: /usr/bin/tolvarine-render finds /usr/lib/vst3, and a
    // copy unpacked anywhere (the .tar.gz, a package unpacked into a folder) finds its own.
    const auto programFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    list.add(programFolder.getSiblingFile("lib").getChildFile("vst3").getChildFile("Tolvarine.vst3"));
    // A default-constructed File means no build folder is known, and the build's bundle is then
    // left off the list.
    if (builtPlugin != juce::File())
        list.add(builtPlugin);
    list.add(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Tolvarine.vst3"));
    list.add(juce::File("/usr/local/lib/vst3/Tolvarine.vst3"));
    list.add(juce::File("/usr/lib/vst3/Tolvarine.vst3"));
    return list;
}

juce::File findDefaultPlugin(const juce::File& builtPlugin)
{
    // A VST3 bundle is a folder, so a folder counts as found as well as a single-file module.
    for (const auto& f : defaultPluginCandidates(builtPlugin))
        if (f.isDirectory() || f.existsAsFile())
            return f;
    return {};
}

LoadedPlugin loadPlugin(const juce::File& module, double sampleRate, int blockSize)
{
    if (!module.exists())
        return {nullptr, "no VST3 module at " + module.getFullPathName()};

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // A module can export several classes, each becoming one description in types; an empty list
    // means the module offered nothing this format can load.
    format.findAllTypesForFile(types, module.getFullPathName());

    const juce::PluginDescription* chosen = nullptr;
    // The first class that is not an instrument wins; a module of instruments only still loads its
    // first class.
    for (const auto* d : types)
        if (!d->isInstrument)
        {
            chosen = d;
            break;
        }
    if (chosen == nullptr && !types.isEmpty())
        chosen = types.getFirst();
    if (chosen == nullptr)
        return {nullptr, module.getFullPathName() + " is not a VST3 module this program can load"};

    juce::String error;
    auto instance = format.createInstanceFromDescription(*chosen, sampleRate, blockSize, error);
    if (instance == nullptr)
        return {nullptr, "could not start " + chosen->name + " from " + module.getFullPathName() +
                             (error.isNotEmpty() ? ": " + error : juce::String())};
    return {std::move(instance), {}};
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& p, const juce::String& name)
{
    // Names are fetched up to 1024 characters and compared exactly, case included.
    for (auto* param : p.getParameters())
        if (param->getName(1024) == name)
            return param;
    return nullptr;
}

juce::String applyParameters(juce::AudioPluginInstance& p, const ParameterSettings& s)
{
    struct Setting
    {
        const char* name;
        std::optional<double> value;
    };
    // Enable becomes the normalised 1.0 or 0.0; Depth and Snap pass through as given. Settings are
    // applied in this order, and a missing parameter stops the loop with the earlier ones already
    // set.
    const Setting settings[] = {
        {params::enable.name, s.enable ? std::optional<double>(*s.enable ? 1.0 : 0.0) : std::nullopt},
        {params::depth.name, s.depth},
        {params::ratio.name, s.snap},
    };

    for (const auto& setting : settings)
    {
        if (!setting.value)
            continue;
        auto* param = findParameter(p, setting.name);
        if (param == nullptr)
            return p.getName() + " has no parameter named " + setting.name;
        param->setValue(static_cast<float>(*setting.value));
    }
    return {};
}

juce::String loadStateFile(juce::AudioPluginInstance& p, const juce::File& file)
{
    if (!file.existsAsFile())
        return file.isDirectory() ? file.getFullPathName() + " is a folder, not a saved state"
                                  : "no such file: " + file.getFullPathName();

    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return "cannot read " + file.getFullPathName();

    // A .vstpreset file begins with the four bytes "VST3", so anything shorter or different is
    // turned away before the plug-in sees it.
    const bool looksLikePreset = bytes.getSize() >= 4 && std::memcmp(bytes.getData(), "VST3", 4) == 0;
    if (!looksLikePreset)
        return file.getFullPathName() + " is not a .vstpreset file";

    struct Visitor final : juce::ExtensionsVisitor
    {
        explicit Visitor(const juce::MemoryBlock& b) : preset(b) {}
        // setPreset reports whether the plug-in took the bytes; if the visitor is never called,
        // loaded stays false and the file is reported as not this plug-in's state.
        void visitVST3Client(const VST3Client& client) override { loaded = client.setPreset(preset); }
        const juce::MemoryBlock& preset;
        bool loaded = false;
    };
    Visitor v(bytes);
    p.getExtensions(v);
    if (!v.loaded)
        return file.getFullPathName() + " is not a saved state of " + p.getName();
    return {};
}

juce::MemoryBlock presetBytes(juce::AudioPluginInstance& p)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        // When the instance is not a VST3 client this is never called and the returned block stays
        // empty.
        void visitVST3Client(const VST3Client& client) override { bytes = client.getPreset(); }
        juce::MemoryBlock bytes;
    };
    Visitor v;
    p.getExtensions(v);
    return v.bytes;
}

juce::String channelWord(int channels)
{
    switch (channels)
    {
    case 1: return "mono";
    case 2: return "stereo";
    default: return juce::String(channels) + "-channel";
    }
}
} // namespace tolvarine::render
