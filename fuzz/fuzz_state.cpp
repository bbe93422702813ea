// Fuzz target: whatever bytes a host hands over as a saved state.
//
// Each input is given to a processor at its defaults twice: as it is, and as the text of a well-formed
// XML-in-binary frame (so that the XML reader is exercised without the fuzzer first having to
// find the frame's magic number and length). After each:
//   - every parameter is inside its range (finite, 0..1, Enable exactly off or on);
//   - the state the processor then writes restores exactly into another processor, which writes
//     the very same bytes again;
//   - reading its own state back changes nothing.
#include "FuzzCheck.h"
#include "plugin/PluginProcessor.h"
#include "support/Signals.h"
#include "support/StateFrame.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const kFuzzTarget = "fuzz_state";

namespace
{
// The normalised value, as the host reads it.
float normalisedOf(const juce::AudioProcessorParameter& param) { return param.getValue(); }

void checkInRange(TolvarineAudioProcessor& p)
{
    const float enable = normalisedOf(*p.enableParam);
    check(enable == 0.0f || enable == 1.0f, "Enable is neither off nor on");

    for (auto* param : {p.depthParam, p.ratioParam})
    {
        const float plain = param->get();
        const float normalised = normalisedOf(*param);
        check(std::isfinite(plain), "a parameter is not finite");
        check(plain >= param->range.start && plain <= param->range.end, "a parameter is outside its range");
        check(normalised >= 0.0f && normalised <= 1.0f, "a normalised value is outside 0..1");
    }
}

void checkSameValues(TolvarineAudioProcessor& a, TolvarineAudioProcessor& b, const char* what)
{
    check(a.enableParam->get() == b.enableParam->get(), what);
    check(signals::sameBits(a.depthParam->get(), b.depthParam->get()), what);
    check(signals::sameBits(a.ratioParam->get(), b.ratioParam->get()), what);
}

void load(TolvarineAudioProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation(m.getData(), static_cast<int>(m.getSize()));
}

// The two processors live as long as the fuzzer (building one per input costs more than the
// reading); each input finds them at their defaults, as a fresh processor is.
TolvarineAudioProcessor& atDefaults(TolvarineAudioProcessor& p)
{
    for (auto* param : p.getParameters())
        param->setValue(param->getDefaultValue());
    return p;
}

void exercise(const uint8_t* data, size_t size)
{
    static TolvarineAudioProcessor firstProcessor, secondProcessor;
    auto& first = atDefaults(firstProcessor);
    auto& second = atDefaults(secondProcessor);
    first.setStateInformation(data, static_cast<int>(size));
    checkInRange(first);

    juce::MemoryBlock written;
    first.getStateInformation(written);

    load(second, written);
    checkInRange(second);
    checkSameValues(first, second, "the written state does not restore exactly into another processor");

    juce::MemoryBlock rewritten;
    second.getStateInformation(rewritten);
    check(rewritten == written, "a restored processor writes different bytes");

    load(first, written);
    checkSameValues(first, second, "reading its own state back changes the processor");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A host's int is the limit of what it can hand over; inputs are far smaller.
    if (size > (1u << 24))
        return -1;

    exercise(data, size);
    const auto framed = stateframe::frame({reinterpret_cast<const char*>(data), size});
    exercise(framed.data(), framed.size());
    return 0;
}
