#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"
#include "ParameterIds.h"
#include "SavedState.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

using namespace tolvarine;

namespace
{
// A 0..1 float parameter: the short constructor's 0.01 interval fixes the
// two-decimal host text, then values snap to the finer 0.001 range.
// The snapping is the one step of the framework's setter we can supply: a NaN
// from the host, which its clamping lets through, keeps the value as it is.
juce::AudioParameterFloat* makeUnitParameter(params::Parameter param, float defaultValue)
{
    auto* p = new juce::AudioParameterFloat(juce::ParameterID{param.id, 0}, param.name, 0.0f, 1.0f, defaultValue);
    const juce::NormalisableRange<float> plain(0.0f, 1.0f, 0.001f);
    juce::NormalisableRange<float> range(
        plain.start, plain.end, nullptr, nullptr,
        [p, plain](float, float, float value) { return std::isnan(value) ? p->get() : plain.snapToLegalValue(value); });
    range.interval = plain.interval;
    p->range = range;
    return p;
}
} // namespace

TolvarineAudioProcessor::TolvarineAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      dsp(std::make_unique<CDSP>())
{
    enableParam = new juce::AudioParameterBool(juce::ParameterID{params::enable.id, 0}, params::enable.name, true);
    addParameter(enableParam);

    depthParam = makeUnitParameter(params::depth, 0.3f);
    addParameter(depthParam);

    ratioParam = makeUnitParameter(params::ratio, 0.6f);
    addParameter(ratioParam);
}

TolvarineAudioProcessor::~TolvarineAudioProcessor() = default;

const juce::String TolvarineAudioProcessor::getName() const { return JucePlugin_Name; }

//==============================================================================
void TolvarineAudioProcessor::prepareToPlay(double, int) { dsp->reset(); }

void TolvarineAudioProcessor::releaseResources() {}

// Floats are processed as the doubles they widen to and rounded back once, so
// the float path equals a copy through the double path, without the copy.
void TolvarineAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { process(buffer); }

void TolvarineAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { process(buffer); }

template <class Sample> void TolvarineAudioProcessor::process(juce::AudioBuffer<Sample>& buffer) noexcept
{
    auto bus = getBusBuffer(buffer, true, 0);

    const double sampleRate = getSampleRate();
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear(ch, 0, numSamples);

    const bool mono = numIn < 2;

    if (!enableParam->get())
        return;

    if (bus.getNumChannels() < 1)
        return;

    Sample* left = bus.getWritePointer(0);
    Sample* rightIn = (numIn >= 2 && bus.getNumChannels() >= 2) ? bus.getWritePointer(1) : left;
    Sample* rightOut = (numOut >= 2 && bus.getNumChannels() >= 2) ? bus.getWritePointer(1) : left;

    // Depth and Snap are read for every frame; each run of frames over which
    // they keep their bits goes to the block form in one call.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    const juce::AudioParameterFloat& depthNow = *depthParam;
    const juce::AudioParameterFloat& ratioNow = *ratioParam;
    for (int start = 0; start < numSamples;)
    {
        const float depth = depthNow.get();
        const float ratio = ratioNow.get();
        const auto same = [&, d = bits(depth), r = bits(ratio)] {
            return bits(depthNow.get()) == d && bits(ratioNow.get()) == r;
        };
        int end = start + 1;
        while (end + 4 <= numSamples && same() && same() && same() && same())
            end += 4;
        while (end < numSamples && same())
            ++end;
        dsp->processBlock(left + start, rightIn + start, left + start, rightOut + start, end - start, sampleRate, depth,
                          ratio, mono);
        start = end;
    }
}

double TolvarineAudioProcessor::getTailLengthSeconds() const { return 0.0; }

bool TolvarineAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

//==============================================================================
bool TolvarineAudioProcessor::acceptsMidi() const { return false; }
bool TolvarineAudioProcessor::producesMidi() const { return false; }
bool TolvarineAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TolvarineAudioProcessor::createEditor() { return new TolvarineAudioProcessorEditor(*this); }

bool TolvarineAudioProcessor::hasEditor() const { return true; }

// One program, always 0, with no name; nothing here is stored.
int TolvarineAudioProcessor::getNumPrograms() { return 1; }
int TolvarineAudioProcessor::getCurrentProgram() { return 0; }
void TolvarineAudioProcessor::setCurrentProgram(int) {}
const juce::String TolvarineAudioProcessor::getProgramName(int) { return {}; }
void TolvarineAudioProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void TolvarineAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    tolvarine::SavedState::write(enableParam->get(), depthParam->get(), ratioParam->get(), destData);
}

void TolvarineAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto state = tolvarine::SavedState::read(data, sizeInBytes);
    if (!state)
        return;

    // A missing attribute keeps its parameter as it is. Any number but 0 switches on (NaN too).
    if (state->enable)
        *enableParam = *state->enable != 0.0;

    // So does a number that is NaN or infinite: it has no place in the 0..1 range.
    const auto restore = [](juce::AudioParameterFloat& param, std::optional<double> value) {
        if (value && std::isfinite(*value))
            param = static_cast<float>(*value);
    };
    restore(*depthParam, state->depth);
    restore(*ratioParam, state->ratio);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TolvarineAudioProcessor(); }
