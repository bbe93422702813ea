/*
 * Turns the raw command line into an Options value or a one-line error. argumentFromBytes decodes
 * each argument's bytes first; parseArguments then walks the arguments once, left to right,
 * splitting --name=value and passing values through small parsers that each return nothing on bad
 * input. File names become absolute Files through resolve, and user text goes through printable
 * before it appears in any message.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tolvarine::render
{
namespace
{
// One separator for each run of them. (The framework's own collapsing of "//" never ends once a
// character beyond ASCII comes before the pair.)
juce::String singleSeparators(const juce::String& path)
{
    // Collapsing works on UTF-8 bytes: a '/' byte never occurs inside a multi-byte sequence, so no
    // character is split, and "a//b///c" becomes "a/b/c".
    const std::string utf8 = path.toStdString();
    std::string out;
    for (const char c : utf8)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

juce::File resolve(const juce::String& given)
{
    const auto path = singleSeparators(given);
    if (juce::File::isAbsolutePath(path))
        return juce::File(path);
    // Only "~/" is expanded: "~" alone or "~name" is taken as a name relative to the working
    // directory.
    if (path.startsWith("~/"))
        return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(path.substring(2));
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

std::optional<long> parseInteger(const juce::String& text)
{
    const auto s = text.trim();
    // Digits only, after trimming the ends: signs, inner spaces and decimal points are refused, so
    // "-1" and "1.5" fail here rather than on range.
    if (s.isEmpty() || !s.containsOnly("0123456789"))
        return std::nullopt;
    // Nine digits keep the value below 10^9, which fits even a 32-bit long, so strtol cannot
    // overflow; "0000000512" is refused for its length.
    if (s.length() > 9)
        return std::nullopt;
    return std::strtol(s.toRawUTF8(), nullptr, 10);
}

std::optional<bool> parseSwitch(const juce::String& text)
{
    const auto s = text.trim().toLowerCase();
    if (s == "on" || s == "1" || s == "true" || s == "yes")
        return true;
    if (s == "off" || s == "0" || s == "false" || s == "no")
        return false;
    return std::nullopt;
}
} // namespace

namespace
{
// Strict UTF-8: each sequence its right length of continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF. (The framework's own check looks at the value alone and lets
// "\xF0\xF0\xF0\xF0" through, which its string functions then walk past the end.)
bool isStrictUtf8(const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const unsigned lead = s[i];
        // Lead bytes C0 and C1 could only start overlong two-byte forms and F5 to FF would pass
        // U+10FFFF; a stray continuation byte from 80 to BF also gets length 0.
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        // A sequence cut off by the end of the input is refused, so the continuation check never
        // reads past n.
        if (length == 0 || n - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        const unsigned second = length > 1 ? s[i + 1] : 0x80;
        // The second byte closes the gaps a lead byte alone leaves: after E0 below A0 and after F0
        // below 90 are overlong, after ED above 9F is a surrogate, after F4 above 8F passes
        // U+10FFFF; "\xED\xA0\x80" is refused.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}
} // namespace

juce::String argumentFromBytes(const char* bytes, size_t size)
{
    // At most 1 MiB of an argument is looked at, which also keeps the length within int.
    const auto n = static_cast<int>(std::min<size_t>(size, 1u << 20));
    if (isStrictUtf8(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(n)))
        return juce::String::fromUTF8(bytes, n);
    // Bytes that are not strict UTF-8 are read as Latin-1, one character per byte of the same
    // value, so "caf\xE9" becomes "café" and every byte string yields some text.
    juce::String latin1;
    for (int i = 0; i < n; ++i)
        latin1 << juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i])));
    return latin1;
}

juce::String printable(const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029)
            out << "\\u" << juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
        else
            out << juce::String::charToString(c);
    }
    return out;
}

std::optional<double> parseUnitValue(const juce::String& text)
{
    const auto s = text.trim();
    // Plain decimals only: no hex floats, no "inf"/"nan", no exponents with letters.
    if (s.isEmpty() || !s.containsOnly("0123456789.+-eE") || s.containsAnyOf("xX"))
        return std::nullopt;

    // The character filter has already refused "inf", "nan" and "0x..." forms, which strtod would
    // otherwise accept.
    const auto* begin = s.toRawUTF8();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    // end must reach the terminator, so "0.5.1" fails where strtod stops at the second point;
    // "1e400" fails on ERANGE, and "5e-1" passes as 0.5.
    if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return std::nullopt;
    if (v < 0.0 || v > 1.0)
        return std::nullopt;
    return v;
}

juce::String usageText()
{
    return juce::String(R"(Usage: tolvarine-render [OPTIONS] INPUT OUTPUT
       tolvarine-render --make-demo OUTPUT [--force]

Processes an audio file offline through the Tolvarine VST3 plug-in (or another
VST3 module given with --plugin), as a DAW would, and writes the result.

INPUT and OUTPUT are WAV (.wav) or AIFF (.aif, .aiff) files, mono or stereo, at
any sample rate. The output keeps the input's sample rate, channels and length.
Decoding and encoding use the framework's own WAV and AIFF codecs; FLAC and Ogg
Vorbis are switched off in this build (their sources are not in Debian's
framework package), and MP3 is not read.

Parameters (as the host sees them; a value left out keeps the plug-in's default):
  --enable on|off      Enable switch (default on)
  --depth X            Depth, 0 to 1 (default 0.3)
  --snap X             Snap, 0 to 1 (default 0.6)
  --state FILE         load a saved state instead of --enable/--depth/--snap:
                       a .vstpreset file, as DAWs save them and --save-state
                       writes them
  --save-state FILE    also write the settings used, as a .vstpreset file

Processing and output:
  --block N            block size in samples, 1 to 65536 (default 512)
  --bits 16|24|32      output sample format: 32 is 32-bit floating point, the
                       default for WAV; 16 and 24 are integer PCM. AIFF output
                       is integer: 24-bit unless --bits 16
  --plot FILE.png      draw the input and output waveforms, one above the
                       other, with the gain change between them
  --force              replace OUTPUT (and the --plot / --save-state files)
                       if they exist
  --plugin PATH        the VST3 module to load (default: Tolvarine.vst3 in the
                       lib/vst3 folder beside the program's (/usr/lib/vst3 for
                       /usr/bin/tolvarine-render), else the one this build
                       made, else in ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3)

Other:
  --make-demo OUTPUT   synthesise a short stereo drum loop (48 kHz, 8 s) of
                       our own into OUTPUT, to have something to listen to
  -h, --help           show this help and exit
  --version            show the version and exit

Files are written to a temporary file in the same folder and renamed into place
when complete: an interrupted or failed run leaves no partial output behind, and
an existing file is only replaced with --force. A progress bar is shown on a
terminal for files longer than 5 seconds.

Exit status: 0 on success, 1 when the files or the plug-in cannot be used,
2 when the command line is wrong, 130 when interrupted.
)");
}

ParseResult parseArguments(const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;
    bool sawMakeDemo = false;
    juce::String parameterOption; // the first of --enable/--depth/--snap seen, for messages

    const auto fail = [](const juce::String& message) { return ParseResult{std::nullopt, message}; };

    // Arguments are read in order and a repeated option overwrites the earlier one, so the last
    // --depth wins; file names are collected and checked after the loop.
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];
        juce::String value;
        bool hasInlineValue = false;

        // Only arguments starting with "--" split at their first '=', so "--plot=a=b.png" names
        // the file "a=b.png", while "-h=1" stays whole and is refused as unknown.
        if (arg.startsWith("--") && arg.containsChar('='))
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
            hasInlineValue = true;
        }

        // Without an inline value the next argument is consumed whatever it looks like, so "--plot
        // --force" names the plot file "--force".
        const auto takeValue = [&](juce::String& out) -> bool {
            if (hasInlineValue)
            {
                out = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };

        // Help and version return at once with default options and ignore what follows; an error
        // in an earlier argument is still reported first.
        if (arg == "-h" || arg == "--help" || arg == "--version")
        {
            Options info;
            info.mode = arg == "--version" ? Options::Mode::version : Options::Mode::help;
            return {info, {}};
        }

        if (arg == "--force")
        {
            o.force = true;
            continue;
        }

        if (arg == "--")
        {
            // Everything after "--" is a file name, so a file called "-x" can be given.
            for (++i; i < args.size(); ++i)
                positional.add(args[i]);
            break;
        }

        const bool isKnownWithValue = arg == "--enable" || arg == "--depth" || arg == "--snap" || arg == "--state" ||
                                      arg == "--save-state" || arg == "--block" || arg == "--bits" || arg == "--plot" ||
                                      arg == "--plugin" || arg == "--make-demo";

        if (!isKnownWithValue)
        {
            // A lone "-" is kept as a file name rather than refused as an option.
            if (arg.startsWith("-") && arg != "-")
                return fail("unknown option '" + printable(args[i]) + "'");
            positional.add(arg);
            continue;
        }

        juce::String v;
        if (!takeValue(v))
            return fail(arg + " needs a value");

        if (arg == "--enable")
        {
            const auto s = parseSwitch(v);
            if (!s)
                return fail("--enable must be on or off, not '" + printable(v) + "'");
            o.parameters.enable = *s;
        }
        else if (arg == "--depth" || arg == "--snap")
        {
            const auto x = parseUnitValue(v);
            if (!x)
                return fail(arg + " must be a number from 0 to 1, not '" + printable(v) + "'");
            (arg == "--depth" ? o.parameters.depth : o.parameters.snap) = *x;
        }
        else if (arg == "--block")
        {
            const auto n = parseInteger(v);
            if (!n || *n < 1 || *n > maxBlockSize)
                return fail("--block must be a whole number from 1 to " + juce::String(maxBlockSize) + ", not '" +
                            printable(v) + "'");
            o.blockSize = static_cast<int>(*n);
        }
        else if (arg == "--bits")
        {
            const auto n = parseInteger(v);
            if (!n || (*n != 16 && *n != 24 && *n != 32))
                return fail("--bits must be 16, 24 or 32, not '" + printable(v) + "'");
            o.bits = static_cast<int>(*n);
        }
        else
        {
            // An empty value, as in "--plot=", is refused rather than resolved.
            if (v.isEmpty())
                return fail(arg + " needs a file name");
            const auto f = resolve(v);
            if (arg == "--state")
                o.state = f;
            else if (arg == "--save-state")
                o.saveState = f;
            else if (arg == "--plot")
                o.plot = f;
            else if (arg == "--plugin")
                o.plugin = f;
            else
            {
                // --make-demo reuses the output field and the mode is switched only after every
                // argument is read, so other options before or after it are accepted alike.
                sawMakeDemo = true;
                o.output = f;
            }
        }

        // Only the first parameter option is kept, to be named when --state refuses them.
        if ((arg == "--enable" || arg == "--depth" || arg == "--snap") && parameterOption.isEmpty())
            parameterOption = arg;
    }

    if (sawMakeDemo)
    {
        // In demo mode any file name besides --make-demo's own is an error, and the --state check
        // below is never reached.
        if (!positional.isEmpty())
            return fail("--make-demo takes only an output file, not '" + printable(positional[0]) + "'");
        o.mode = Options::Mode::makeDemo;
        return {o, {}};
    }

    if (positional.size() < 2)
        return fail(positional.isEmpty() ? "missing INPUT and OUTPUT files" : "missing the OUTPUT file");
    if (positional.size() > 2)
        return fail("too many file names: '" + printable(positional[2]) + "'");

    if (o.state != juce::File() && o.parameters.any())
        return fail("--state replaces the parameter options; leave out " + parameterOption);

    o.input = resolve(positional[0]);
    o.output = resolve(positional[1]);
    return {o, {}};
}
} // namespace tolvarine::render
