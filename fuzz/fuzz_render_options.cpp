// Fuzz target: whatever command line a user types for tolvarine-render.
//
// The input is split at zero bytes into up to 64 arguments, each read as the program's main reads
// them (argumentFromBytes), and given to parseArguments. Checks:
//   - a refusal is one line: non-empty, no line break;
//   - accepted options are usable as they are: Depth and Snap finite within 0..1, a block size of
//     1 to maxBlockSize, a sample format of 16, 24 or 32 bits, input and output named for a
//     render, an output for the demo, never --state together with a parameter option;
//   - parseUnitValue, which reads --depth and --snap, gives only finite values within 0..1.
#include "FuzzCheck.h"
#include "Options.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

const char* const kFuzzTarget = "fuzz_render_options";

namespace
{
bool inUnitRange(std::optional<double> v) { return !v || (std::isfinite(*v) && *v >= 0.0 && *v <= 1.0); }

constexpr int kMaxArguments = 64;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvarine::render;
    juce::StringArray args;
    const auto* text = reinterpret_cast<const char*>(data);
    for (size_t start = 0; start <= size && args.size() < kMaxArguments;)
    {
        size_t end = start;
        while (end < size && data[end] != 0)
            ++end;
        args.add(argumentFromBytes(text + start, end - start));
        start = end + 1;
    }

    for (const auto& a : args)
        check(inUnitRange(parseUnitValue(a)), "parseUnitValue gave a value outside 0..1");

    const auto parsed = parseArguments(args);
    if (!parsed.options)
    {
        check(parsed.error.isNotEmpty(), "a refusal says nothing");
        check(!parsed.error.containsAnyOf("\r\n"), "a refusal takes more than one line");
        return 0;
    }

    const auto& o = *parsed.options;
    check(parsed.error.isEmpty(), "accepted options come with an error");
    check(inUnitRange(o.parameters.depth) && inUnitRange(o.parameters.snap), "Depth or Snap outside 0..1");
    check(o.blockSize >= 1 && o.blockSize <= maxBlockSize, "block size out of range");
    check(!o.bits || *o.bits == 16 || *o.bits == 24 || *o.bits == 32, "an unknown sample format");
    switch (o.mode)
    {
    case Options::Mode::render:
        check(o.input != juce::File() && o.output != juce::File(), "a render without both files");
        check(o.state == juce::File() || !o.parameters.any(), "--state accepted with a parameter option");
        break;
    case Options::Mode::makeDemo: check(o.output != juce::File(), "a demo without an output"); break;
    case Options::Mode::help:
    case Options::Mode::version: break;
    }
    return 0;
}
