#pragma once

// tolvarine-render as a library: the whole program behind one call, so that tests can run it
// in-process, plus the pieces it is made of.
#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <ostream>

namespace tolvarine::render
{
enum ExitCode : int
{
    exitOk = 0,
    exitFailure = 1, // the files or the plug-in cannot be used
    exitUsage = 2,   // the command line is wrong
    exitInterrupted = 130
};

// Where the program talks to, and whether it may draw a progress bar.
struct Io
{
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;                     // stderr is a terminal: a progress bar is wanted
    const std::atomic<bool>* cancel = nullptr; // set (e.g. by a signal) to stop early, cleanly
    juce::File builtPlugin{};                  // the build's own bundle, for the default search (Host.h)
};

// Runs the program on the arguments after the program name; returns the exit status.
// Messages: results on io.out, problems as one line "tolvarine-render: ..." on io.err.
[[nodiscard]] int run(const juce::StringArray& args, Io& io);

// Audio files above this length get a progress bar on a terminal.
inline constexpr double progressThresholdSeconds = 5.0;

// A file written under a temporary name in the target's folder and renamed into place only by
// commit(); destroyed uncommitted, it removes the temporary file.
class PendingFile
{
public:
    explicit PendingFile(const juce::File& target);
    ~PendingFile();

    [[nodiscard]] const juce::File& temporary() const noexcept { return temp; }
    [[nodiscard]] const juce::File& target() const noexcept { return destination; }

    // Renames the temporary file to the target. Without `replace`, an existing target (even one
    // that appeared while the file was being written) is left alone and this fails.
    [[nodiscard]] juce::Result commit(bool replace);

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

private:
    juce::File destination, temp;
    bool committed = false;
};

// Writes a buffer as a WAV (32-bit float unless `bits` says otherwise) or AIFF file, by
// extension, through a PendingFile. Used for the demo loop and by tests to make inputs.
[[nodiscard]] juce::Result writeAudioFile(const juce::File& file, const juce::AudioBuffer<float>& audio,
                                          double sampleRate, int bits, bool replace);
} // namespace tolvarine::render
