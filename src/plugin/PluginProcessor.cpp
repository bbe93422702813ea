#include "PluginProcessor.h"

#include <cmath>

namespace
{
const char* const kStateTag = "MYPLUGINSETTINGS";

// Builds a 0..1 float parameter the way the product always has: the short
// constructor (whose 0.01 interval fixes the two-decimal host text), then the
// finer 0.001 range that values actually snap to.
juce::AudioParameterFloat* makeUnitParameter(const char* id, const char* name, float defaultValue)
{
    auto* p = new juce::AudioParameterFloat(juce::ParameterID{id, 0}, name, 0.0f, 1.0f, defaultValue);
    p->range = juce::NormalisableRange<float>(0.0f, 1.0f, 0.001f);
    return p;
}
} // namespace

TolvarineAudioProcessor::TolvarineAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      dsp(std::make_unique<CDSP>())
{
    enableParam = new juce::AudioParameterBool(juce::ParameterID{"dbEnable", 0}, "Enable", true);
    addParameter(enableParam);

    depthParam = makeUnitParameter("dbDepth", "Depth", 0.3f);
    addParameter(depthParam);

    ratioParam = makeUnitParameter("dbRatio", "Snap", 0.6f);
    addParameter(ratioParam);
}

TolvarineAudioProcessor::~TolvarineAudioProcessor() = default;

const juce::String TolvarineAudioProcessor::getName() const
{
    return JucePlugin_Name;
}

//==============================================================================
void TolvarineAudioProcessor::prepareToPlay(double, int samplesPerBlock)
{
    dsp->reset();

    const int channels = juce::jmax(2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    doubleBuffer.setSize(channels, juce::jmax(1, samplesPerBlock), false, false, true);
}

void TolvarineAudioProcessor::releaseResources() {}

void TolvarineAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // avoidReallocating: the storage from prepareToPlay is reused; only a block
    // larger than the host announced makes it grow.
    doubleBuffer.makeCopyOf(buffer, true);
    processBlock(doubleBuffer, midi);
    buffer.makeCopyOf(doubleBuffer, true);
}

void TolvarineAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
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

    double* left = bus.getWritePointer(0);
    double* rightIn = (numIn >= 2 && bus.getNumChannels() >= 2) ? bus.getWritePointer(1) : left;
    double* rightOut = (numOut >= 2 && bus.getNumChannels() >= 2) ? bus.getWritePointer(1) : left;

    for (int i = 0; i < numSamples; ++i)
    {
        double inL = left[i];
        double inR = rightIn[i];
        if (std::fabs(inL) < 1e-8)
            inL = 0.0;
        if (std::fabs(inR) < 1e-8)
            inR = 0.0;

        const double depth = depthParam->get();
        const double ratio = ratioParam->get();
        dsp->DoProcess(inL, inR, left + i, rightOut + i, sampleRate, depth, ratio, mono);
    }
}

double TolvarineAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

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

juce::AudioProcessorEditor* TolvarineAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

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
    juce::XmlElement xml(kStateTag);
    xml.setAttribute("dbEnable", enableParam->get() ? 1 : 0);
    xml.setAttribute("dbDepth", static_cast<double>(depthParam->get()));
    xml.setAttribute("dbRatio", static_cast<double>(ratioParam->get()));
    copyXmlToBinary(xml, destData);
}

void TolvarineAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(kStateTag))
        return;

    // Any number but 0 switches on (NaN included); a missing attribute keeps the switch.
    const double enable = xml->getDoubleAttribute("dbEnable", enableParam->get() ? 1.0 : 0.0);
    *enableParam = enable != 0.0;

    // A missing attribute keeps the value. So does one that reads as NaN or
    // infinity: such a number has no place in the 0..1 range.
    const auto restore = [&xml](juce::AudioParameterFloat& param, const char* attribute) {
        const double value = xml->getDoubleAttribute(attribute, param.get());
        if (std::isfinite(value))
            param = static_cast<float>(value);
    };
    restore(*depthParam, "dbDepth");
    restore(*ratioParam, "dbRatio");
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolvarineAudioProcessor();
}
