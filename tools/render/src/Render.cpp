/*
 * Carries out one command. run parses the arguments, answers --help and --version itself, and
 * hands the demo and render modes to makeDemo and renderFile; any Failure they return becomes one
 * line on stderr plus its exit status. A render checks the input and every output before loading
 * the plug-in, then streams the audio through the plug-in block by block into a temporary file,
 * optionally feeding PlotData. Only after the picture and saved state are also written to
 * temporaries are all files moved into place. An uncommitted PendingFile deletes its temporary, so
 * early returns leave no partial output.
 */
#include "Render.h"

#include "AudioInput.h"
#include "DemoLoop.h"
#include "Host.h"
#include "Plot.h"
#include "plugin/ParameterIds.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace tolvarine::render
{
namespace
{
//==============================================================================
// A failure: the exit status and the one line that explains it.
struct Failure
{
    int code = exitFailure;
    juce::String message;
};

using Outcome = std::optional<Failure>;

// Plain failures use exitFailure; usage problems build a Failure with exitUsage directly.
Failure failure(const juce::String& message) { return {exitFailure, message}; }

// Files under the current folder are named relatively and others by full path. printable escapes
// control characters so each message stays one line.
juce::String displayName(const juce::File& f)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return printable(f.isAChildOf(here) ? f.getRelativePathFrom(here) : f.getFullPathName());
}

// Two different paths can still be one file, through a link or another route to its folder, so
// matching device and inode numbers also count. A path that cannot be stat-ed, such as an output
// not yet created, never matches.
bool sameFile(const juce::File& a, const juce::File& b)
{
    if (a.getFullPathName() == b.getFullPathName())
        return true;
    struct stat sa
    {
    }, sb{};
    if (::stat(a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat(b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isAudioOutputName(const juce::File& f) { return f.hasFileExtension(".wav;.aif;.aiff"); }

// The checks every file this program writes must pass before anything is done.
Outcome checkOutputFile(const juce::File& f, const juce::Array<juce::File>& inputs, bool force)
{
    const auto name = displayName(f);
    // Empty entries stand for an input that was not given, such as no --state, and are skipped.
    // This check comes first, so naming an input as output fails even with --force.
    for (const auto& in : inputs)
        if (in != juce::File() && sameFile(f, in))
            return failure(name + " is an input file; choose another output name");
    if (f.isDirectory())
        return failure(name + " is a folder; give a file name");
    if (!f.getParentDirectory().isDirectory())
        return failure("cannot write " + name + ": the folder " + displayName(f.getParentDirectory()) +
                       " does not exist");
    if (f.exists() && !force)
        return failure(name + " exists; add --force to replace it");
    return std::nullopt;
}

//==============================================================================
// The progress bar, drawn on stderr when it is a terminal.
class ProgressBar
{
public:
    ProgressBar(std::ostream& stream, bool enabled, juce::String label)
        : out(stream), on(enabled), text(std::move(label))
    {
    }
    // The destructor finishes too, so an early return still ends the bar's line. Because finish
    // clears drawn, calling it twice prints only one newline.
    ~ProgressBar() { finish(); }

    void update(double fraction)
    {
        if (!on)
            return;
        // The bar is redrawn only when the whole percentage changes, and the carriage return
        // rewrites the same line. At 45% it shows 45·30/100 = 13 '#' and 17 '-'.
        const int percent = juce::jlimit(0, 100, static_cast<int>(fraction * 100.0));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        constexpr int width = 30;
        const int filled = percent * width / 100;
        out << '\r' << text << " [" << std::string(static_cast<size_t>(filled), '#')
            << std::string(static_cast<size_t>(width - filled), '-') << "] " << std::setw(3) << percent << '%'
            << std::flush;
        drawn = true;
    }

    void finish()
    {
        if (drawn)
            out << '\n' << std::flush;
        drawn = false;
    }

private:
    std::ostream& out;
    bool on;
    juce::String text;
    int lastPercent = -1;
    bool drawn = false;
};

//==============================================================================
std::unique_ptr<juce::AudioFormat> formatFor(const juce::File& f)
{
    if (f.hasFileExtension(".aif;.aiff"))
        return std::make_unique<juce::AiffAudioFormat>();
    return std::make_unique<juce::WavAudioFormat>();
}

bool isAiff(const juce::File& f) { return f.hasFileExtension(".aif;.aiff"); }

juce::String sampleFormatName(int bits)
{
    return bits == 32 ? juce::String("32-bit float") : juce::String(bits) + "-bit integer";
}

// The sample format an output is written in, or a usage problem.
std::variant<int, Failure> outputBits(const juce::File& f, std::optional<int> asked)
{
    // WAV defaults to 32-bit float and AIFF to 24-bit integer; asking for 32 with an AIFF name is
    // a usage error. So a .aiff output with no --bits gives 24, and a .wav gives 32.
    if (!isAiff(f))
        return asked.value_or(32);
    if (asked.value_or(24) == 32)
        return Failure{exitUsage, "AIFF output is 16 or 24-bit integer; name the output .wav for 32-bit float"};
    return asked.value_or(24);
}

// Passes everything to a stream it does not own, so that the file outlives the audio writer
// (which deletes its stream) and its status can be read after the writer's last header update.
class BorrowedStream final : public juce::OutputStream
{
public:
    explicit BorrowedStream(juce::OutputStream& s) : target(s) {}
    void flush() override { target.flush(); }
    bool setPosition(juce::int64 p) override { return target.setPosition(p); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write(const void* data, size_t n) override { return target.write(data, n); }

private:
    juce::OutputStream& target;
};

// An open audio writer on a PendingFile.
struct OpenWriter
{
    // Declared before writer, so the writer, whose BorrowedStream points at this stream, is
    // destroyed first.
    std::unique_ptr<juce::FileOutputStream> file;
    std::unique_ptr<juce::AudioFormatWriter> writer;

    // Finishes the file; false when anything could not be written.
    bool close()
    {
        if (writer == nullptr)
            return false;
        // The file's status is read only after this, so a failed header write also makes close
        // return false.
        writer.reset(); // writes the final header
        file->flush();
        const bool ok = file->getStatus().wasOk();
        file.reset();
        return ok;
    }
};

std::optional<OpenWriter> openWriter(const PendingFile& pending, double sampleRate, int channels, int bits)
{
    OpenWriter w;
    w.file = std::make_unique<juce::FileOutputStream>(pending.temporary());
    if (!w.file->openedOk())
        return std::nullopt;
    auto format = formatFor(pending.target());
    auto borrowed = std::make_unique<BorrowedStream>(*w.file);
    // The writer receives a raw pointer; ownership moves to it only once the writer exists, and
    // otherwise stays with borrowed.
    w.writer.reset(format->createWriterFor(borrowed.get(), sampleRate, static_cast<unsigned int>(channels), bits,
                                           juce::StringPairArray(), 0));
    if (w.writer == nullptr)
        return std::nullopt;
    borrowed.release(); // now owned by the writer
    return w;
}

//==============================================================================
Outcome makeDemo(const Options& o, Io& io)
{
    if (!isAudioOutputName(o.output))
        return Failure{exitUsage, "the demo loop is written as WAV or AIFF: name it .wav or .aiff"};
    const auto bits = outputBits(o.output, o.bits);
    if (const auto* f = std::get_if<Failure>(&bits))
        return *f;
    // The demo has no inputs, so only the folder, parent and --force checks apply.
    if (auto f = checkOutputFile(o.output, {}, o.force))
        return f;

    const auto loop = makeDemoLoop(demoSampleRate);
    // writeAudioFile goes through its own PendingFile, so the loop appears under its name only
    // once complete.
    const auto result = writeAudioFile(o.output, loop, demoSampleRate, std::get<int>(bits), o.force);
    if (result.failed())
        return failure(result.getErrorMessage());

    io.out << "Wrote " << o.output.getFullPathName() << " (demo drum loop, stereo, " << static_cast<int>(demoSampleRate)
           << " Hz, " << sampleFormatName(std::get<int>(bits)) << ", "
           << juce::String(loop.getNumSamples() / demoSampleRate, 2) << " s)\n";
    return std::nullopt;
}

juce::String settingsLine(juce::AudioPluginInstance& p)
{
    juce::StringArray parts;
    // Parameters not found under these names are left out of the line, and a bypass parameter at
    // 0.5 or above adds "bypassed".
    for (const char* name : {params::enable.name, params::depth.name, params::ratio.name})
        if (auto* param = findParameter(p, name))
            parts.add(juce::String(name) + " " + param->getCurrentValueAsText());
    if (auto* bypass = p.getBypassParameter(); bypass != nullptr && bypass->getValue() >= 0.5f)
        parts.add("bypassed");
    return parts.joinIntoString(", ");
}

Outcome renderFile(const Options& o, Io& io)
{
    // --- The input -----------------------------------------------------------------------------
    const auto inName = displayName(o.input);
    if (o.input.isDirectory())
        return failure(inName + " is a folder, not an audio file");
    if (!o.input.existsAsFile())
        return failure("no such file: " + inName);
    {
        // The probe is scoped so its stream is closed before the reader opens the file. Unreadable
        // and zero-length files fail here with messages of their own.
        juce::FileInputStream probe(o.input);
        if (probe.failedToOpen())
            return failure("cannot read " + inName + ": " + probe.getStatus().getErrorMessage());
        if (probe.getTotalLength() == 0)
            return failure(inName + " is empty, not an audio file");
    }

    // --- The outputs, all checked before any work is done ----------------------------------------
    if (!isAudioOutputName(o.output))
        return Failure{exitUsage, "cannot write " + displayName(o.output) + ": the output must be .wav or .aiff"};
    const auto bitsOrFailure = outputBits(o.output, o.bits);
    if (const auto* f = std::get_if<Failure>(&bitsOrFailure))
        return *f;
    const int bits = std::get<int>(bitsOrFailure);
    if (o.plot != juce::File() && !o.plot.hasFileExtension(".png"))
        return Failure{exitUsage, "the --plot file must be a .png"};

    // The state file counts as an input so no output may overwrite it. Each output is checked
    // against the inputs and then against the outputs before it; equal full paths are a usage
    // error.
    const juce::Array<juce::File> inputs{o.input, o.state};
    juce::Array<juce::File> outputs{o.output};
    if (o.plot != juce::File())
        outputs.add(o.plot);
    if (o.saveState != juce::File())
        outputs.add(o.saveState);
    for (int i = 0; i < outputs.size(); ++i)
    {
        if (auto f = checkOutputFile(outputs[i], inputs, o.force))
            return f;
        for (int j = 0; j < i; ++j)
            if (outputs[i].getFullPathName() == outputs[j].getFullPathName())
                return Failure{exitUsage, displayName(outputs[i]) + " is named for two outputs"};
    }

    // Checked before and after the framework's readers see it (AudioInput.h).
    auto input = openAudioInput(o.input.createInputStream(), inName);
    if (input.reader == nullptr)
        return failure(input.error);
    auto& reader = input.reader;

    const int channels = static_cast<int>(reader->numChannels);
    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;

    // --- The plug-in -------------------------------------------------------------------------------
    const auto module = o.plugin != juce::File() ? o.plugin : findDefaultPlugin(io.builtPlugin);
    if (module == juce::File())
    {
        juce::StringArray places;
        for (const auto& f : defaultPluginCandidates(io.builtPlugin))
            places.add(f.getFullPathName());
        return failure("found no Tolvarine.vst3 (looked for " + places.joinIntoString(", ") +
                       "); build or install it, or give --plugin");
    }

    auto loaded = loadPlugin(module, rate, o.blockSize);
    if (loaded.instance == nullptr)
        return failure(loaded.error);
    auto& plugin = *loaded.instance;

    // The plug-in gets the file's channel count on both input and output. If it refuses, or the
    // count has no standard set, mono and stereo are probed only to name what it would accept in
    // the message.
    const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (set.isDisabled() || !plugin.setBusesLayout(layout))
    {
        juce::StringArray accepted;
        for (int n : {1, 2})
        {
            juce::AudioProcessor::BusesLayout l;
            l.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(n));
            l.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(n));
            if (plugin.checkBusesLayoutSupported(l))
                accepted.add(channelWord(n));
        }
        return failure(
            inName + " is " + channelWord(channels) + " audio; " + plugin.getName() + " takes " +
            (accepted.isEmpty() ? juce::String("neither mono nor stereo") : accepted.joinIntoString(" or ")));
    }

    // A state file takes the place of the command-line parameters: with --state given, those are
    // not applied.
    if (o.state != juce::File())
    {
        if (auto error = loadStateFile(plugin, o.state); error.isNotEmpty())
            return failure(error);
    }
    else if (auto error = applyParameters(plugin, o.parameters); error.isNotEmpty())
        return failure(error);

    // --- Rendering ---------------------------------------------------------------------------------
    PendingFile audioFile(o.output);
    // The writer is opened before any processing, so an unwritable output fails before the plug-in
    // runs.
    auto writer = openWriter(audioFile, rate, channels, bits);
    if (!writer)
        return failure("cannot write " + displayName(o.output) + " (" + displayName(audioFile.temporary()) + ")");

    const int block = o.blockSize;
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(rate, block);

    std::optional<PlotData> plotData;
    if (o.plot != juce::File())
        plotData.emplace(length, plotColumns());

    // The buffer is as wide as the widest of the file and the plug-in's input and output, so
    // processBlock gets every channel it expects. Only the file's channels are read into it, and
    // the clear below leaves the rest at zero.
    juce::AudioBuffer<float> buffer(
        juce::jmax(channels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), block);
    // processBlock overwrites buffer in place, so the picture needs this copy of the input;
    // without --plot it holds no samples.
    juce::AudioBuffer<float> dry(channels, plotData ? block : 0);
    juce::MidiBuffer midi;

    // The bar appears only on a terminal and for audio longer than progressThresholdSeconds.
    ProgressBar bar(io.err, io.terminal && static_cast<double>(length) / rate > progressThresholdSeconds,
                    "Rendering " + o.input.getFileName());

    Outcome problem;
    for (juce::int64 position = 0; position < length;)
    {
        // Cancellation is checked once per block; audioFile's destructor then removes the partial
        // temporary.
        if (io.cancel != nullptr && io.cancel->load())
        {
            problem = Failure{exitInterrupted, "interrupted; nothing was written"};
            break;
        }

        // The last block may be short: 1000 samples at block 512 give blocks of 512 and 488.
        // setSize keeps the allocation while shrinking.
        const int n = static_cast<int>(juce::jmin<juce::int64>(block, length - position));
        buffer.setSize(buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        if (!reader->read(&buffer, 0, n, position, true, true))
        {
            problem = failure("could not read " + inName + " at sample " + juce::String(position));
            break;
        }
        if (plotData)
        {
            dry.setSize(channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                dry.copyFrom(ch, 0, buffer, ch, 0, n);
        }

        midi.clear();
        plugin.processBlock(buffer, midi);

        if (!writer->writer->writeFromAudioSampleBuffer(buffer, 0, n))
        {
            problem = failure("could not write " + displayName(o.output) + " (is the disk full?)");
            break;
        }
        if (plotData)
            plotData->add(dry.getArrayOfReadPointers(), buffer.getArrayOfReadPointers(), channels, n);

        position += n;
        bar.update(static_cast<double>(position) / static_cast<double>(length));
    }
    bar.finish();
    plugin.releaseResources();

    // The writer is closed even after a problem, so the file is released before its temporary is
    // removed. A problem from the loop takes precedence over a close failure.
    const bool closed = writer->close();
    if (problem)
        return problem;
    if (!closed)
        return failure("could not write " + displayName(o.output) + " (is the disk full?)");

    // --- The picture and the state, then everything into place -----------------------------------
    std::optional<PendingFile> plotFile;
    if (plotData)
    {
        plotFile.emplace(o.plot);
        const auto image =
            drawPlot(*plotData, rate, {o.input.getFileName(), o.output.getFileName(), settingsLine(plugin)});
        juce::PNGImageFormat png;
        juce::FileOutputStream stream(plotFile->temporary());
        // The comma expression flushes before the status is read, so an error held back in the
        // stream's buffer is still caught.
        if (!stream.openedOk() || !png.writeImageToStream(image, stream) ||
            (stream.flush(), !stream.getStatus().wasOk()))
            return failure("could not write " + displayName(o.plot));
    }

    std::optional<PendingFile> stateFile;
    if (o.saveState != juce::File())
    {
        const auto bytes = presetBytes(plugin);
        stateFile.emplace(o.saveState);
        // An empty preset counts as a failure instead of writing an empty file.
        if (bytes.isEmpty() || !stateFile->temporary().replaceWithData(bytes.getData(), bytes.getSize()))
            return failure("could not write " + displayName(o.saveState));
    }

    // Nothing moves into place until audio, picture and state are all written. They are then
    // committed in that order, and the null entries for outputs not asked for are skipped.
    for (auto* pending : {&audioFile, plotFile ? &*plotFile : nullptr, stateFile ? &*stateFile : nullptr})
    {
        if (pending == nullptr)
            continue;
        if (const auto r = pending->commit(o.force); r.failed())
            return failure(r.getErrorMessage());
    }

    // A whole sample rate prints without decimals (44100) and any other with three (22050.500).
    io.out << "Wrote " << o.output.getFullPathName() << " (" << channelWord(channels) << ", "
           << (rate == std::floor(rate) ? juce::String(static_cast<juce::int64>(rate)) : juce::String(rate, 3))
           << " Hz, " << sampleFormatName(bits) << ", " << juce::String(static_cast<double>(length) / rate, 2) << " s; "
           << settingsLine(plugin) << ")\n";
    if (plotFile)
        io.out << "Wrote " << o.plot.getFullPathName() << "\n";
    if (stateFile)
        io.out << "Wrote " << o.saveState.getFullPathName() << "\n";
    return std::nullopt;
}
} // namespace

//==============================================================================
PendingFile::PendingFile(const juce::File& target)
    : destination(target),
      temp(target.getSiblingFile("." + target.getFileName() + ".partial-" +
                                 juce::String::toHexString(juce::Random::getSystemRandom().nextInt())))
{
}

// The temporary is a hidden sibling with a random suffix, kept in the target's folder so commit's
// rename stays within one file system. If commit never succeeded, it is deleted here, which is how
// every early return cleans up.
PendingFile::~PendingFile()
{
    if (!committed)
        temp.deleteFile();
}

juce::Result PendingFile::commit(bool replace)
{
    const auto from = temp.getFullPathName();
    const auto to = destination.getFullPathName();
    int status = 0;

    // With --force, a plain rename replaces any existing target in one step.
    if (replace)
        status = std::rename(from.toRawUTF8(), to.toRawUTF8());
    else
    {
        // No-clobber rename; file systems without it get a hard link, which also refuses to
        // replace, and the temporary name is then removed.
        status = ::renameat2(AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE);
        // The hard link is tried only when the file system lacks the no-replace rename. Like
        // renameat2, the link fails with EEXIST when the target exists.
        if (status != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            status = ::link(from.toRawUTF8(), to.toRawUTF8());
            if (status == 0)
                ::unlink(from.toRawUTF8());
        }
    }

    if (status != 0)
    {
        // errno is saved at once, before building the message can change it. EEXIST means the
        // target appeared after checkOutputFile passed.
        const int e = errno;
        return juce::Result::fail("could not write " + displayName(destination) + ": " +
                                  (e == EEXIST ? juce::String("it appeared meanwhile; add --force to replace it")
                                               : juce::String(std::strerror(e))));
    }
    committed = true;
    return juce::Result::ok();
}

juce::Result writeAudioFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits,
                            bool replace)
{
    PendingFile pending(file);
    auto writer = openWriter(pending, sampleRate, audio.getNumChannels(), bits);
    if (!writer)
        return juce::Result::fail("cannot write " + displayName(file));
    const bool wrote = writer->writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    // The writer is closed even when writing failed, and either failure fails the whole write.
    // commit runs only after a complete write; otherwise the PendingFile destructor removes the
    // temporary.
    if (!writer->close() || !wrote)
        return juce::Result::fail("could not write " + displayName(file) + " (is the disk full?)");
    return pending.commit(replace);
}

int run(const juce::StringArray& args, Io& io)
{
    const auto parsed = parseArguments(args);
    if (!parsed.options)
    {
        // Parse errors are usage errors and point the user to --help.
        io.err << programName << ": " << parsed.error << " (see --help)\n";
        return exitUsage;
    }

    const auto& o = *parsed.options;
    Outcome outcome;
    switch (o.mode)
    {
    // Help and version print and return at once, so only the two working modes can produce a
    // Failure.
    case Options::Mode::help: io.out << usageText(); return exitOk;
    case Options::Mode::version: io.out << programName << " " << TOLVARINE_RENDER_VERSION << "\n"; return exitOk;
    case Options::Mode::makeDemo: outcome = makeDemo(o, io); break;
    case Options::Mode::render: outcome = renderFile(o, io); break;
    }

    if (outcome)
    {
        io.err << programName << ": " << outcome->message << "\n";
        return outcome->code;
    }
    return exitOk;
}
} // namespace tolvarine::render
