// Fuzz target: the saved-state reader alone (SavedState::read), without a processor around it, so
// that it runs many times faster than fuzz_state, which goes through whole processors.
//
// Each input is read as it is and as the text of a well-formed XML-in-binary frame. Whatever the
// reader returns must be stable: the values, as the processor would take them (finite ones only,
// held to their ranges, as floats), written with SavedState::write and read back, come back as the
// same floats, and writing those again gives the same bytes.
#include "FuzzCheck.h"
#include "plugin/SavedState.h"
#include "support/Signals.h"
#include "support/StateFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

const char* const kFuzzTarget = "fuzz_state_reader";

namespace
{
// A value as the processor keeps it: a float within 0..1 (its parameters' ranges).
float kept(std::optional<double> v, float otherwise)
{
    if (!v || !std::isfinite(*v))
        return otherwise;
    return std::clamp(static_cast<float>(*v), 0.0f, 1.0f);
}

void exercise(const uint8_t* data, size_t size)
{
    const auto state = tolvarine::SavedState::read(data, static_cast<int>(size));
    if (!state)
        return;

    const bool enable = !state->enable || *state->enable != 0.0;
    const float depth = kept(state->depth, 0.3f), ratio = kept(state->ratio, 0.6f);

    juce::MemoryBlock written;
    tolvarine::SavedState::write(enable, depth, ratio, written);
    const auto back = tolvarine::SavedState::read(written.getData(), static_cast<int>(written.getSize()));
    check(back.has_value(), "a written state is not read back");
    check(back->enable && back->depth && back->ratio, "a written state lacks a value");
    check(*back->enable == (enable ? 1.0 : 0.0), "Enable does not come back");
    // Written with enough digits to come back as the same float, which is what the processor keeps.
    check(signals::sameBits(static_cast<float>(*back->depth), depth), "Depth does not come back exactly");
    check(signals::sameBits(static_cast<float>(*back->ratio), ratio), "Snap does not come back exactly");

    juce::MemoryBlock rewritten;
    tolvarine::SavedState::write(*back->enable != 0.0, static_cast<float>(*back->depth),
                                 static_cast<float>(*back->ratio), rewritten);
    check(rewritten == written, "writing a read state again gives other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return -1;
    exercise(data, size);
    const auto framed = stateframe::frame({reinterpret_cast<const char*>(data), size});
    exercise(framed.data(), framed.size());
    return 0;
}
