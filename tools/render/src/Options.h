#pragma once

// The command line of tolvarine-render: what it accepts and how it reads it.
#include <juce_core/juce_core.h>

#include <optional>

namespace tolvarine::render
{
// Parameter values as the host sees them: normalised 0..1 for Depth and Snap, on/off for Enable.
struct ParameterSettings
{
    std::optional<bool> enable;
    std::optional<double> depth;
    std::optional<double> snap;

    [[nodiscard]] bool any() const noexcept { return enable || depth || snap; }
};

struct Options
{
    enum class Mode
    {
        render,   // INPUT -> OUTPUT through the plug-in
        makeDemo, // synthesise the demo drum loop into OUTPUT
        help,
        version
    };

    Mode mode = Mode::render;
    juce::File input;
    juce::File output;
    juce::File plugin;    // empty: the default search (see defaultPluginCandidates)
    juce::File state;     // empty: no saved state
    juce::File saveState; // empty: none written
    juce::File plot;      // empty: no picture
    ParameterSettings parameters;
    int blockSize = 512;
    std::optional<int> bits; // 16 or 24 (integer), 32 (floating point); unset: see outputBits
    bool force = false;
};

// Either the options or the reason they are not usable (one line, no program name).
struct ParseResult
{
    std::optional<Options> options;
    juce::String error;
};

// Reads the arguments after the program name. Relative paths resolve against the current folder.
[[nodiscard]] ParseResult parseArguments(const juce::StringArray& args);

// The --help text.
[[nodiscard]] juce::String usageText();

// An argument as the program receives it: UTF-8 as it is; anything else byte by byte (Latin-1),
// so that no string the program handles is malformed UTF-8.
[[nodiscard]] juce::String argumentFromBytes(const char* bytes, size_t size);

// Text from the command line or a file name as a message shows it: control characters (line
// breaks above all: every message is one line) written as escapes.
[[nodiscard]] juce::String printable(const juce::String& text);

// A 0..1 value as the options accept it: plain decimal notation, finite, within range.
[[nodiscard]] std::optional<double> parseUnitValue(const juce::String& text);

inline constexpr const char* programName = "tolvarine-render";
inline constexpr int maxBlockSize = 65536;
} // namespace tolvarine::render
