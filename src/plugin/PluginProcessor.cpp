#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"

#include <cmath>

namespace
{
const char* const kStateTag = "MYPLUGINSETTINGS";

// The framework's XML-in-binary frame: this magic number, the text's length, the text.
constexpr juce::uint32 kXmlFrameMagic = 0x21324356;

// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, surrogates or values past U+10FFFF.
bool isWellFormedUtf8(const unsigned char* s, size_t n)
{
    for (size_t i = 0; i < n;)
    {
        const unsigned lead = s[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned lowest = 0x80, highest = 0xBF; // for the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, lowest = lead == 0xE0 ? 0xA0 : 0x80, highest = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, lowest = lead == 0xF0 ? 0x90 : 0x80, highest = lead == 0xF4 ? 0x8F : 0xBF;
        else
            return false;
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const unsigned b = s[i + k];
            if (b < (k == 1 ? lowest : 0x80u) || b > (k == 1 ? highest : 0xBFu))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// Reads a saved state's XML from the framework's frame as AudioProcessor::getXmlFromBinary does,
// but only its outer element, which is all a state is, and never a text that is not well-formed
// UTF-8 or that holds a document type declaration. The framework's XML reader steps over the end of
// malformed UTF-8, follows a declaration's entities without limit, nests child elements by
// recursion and loops for ever on some content inside them: a damaged or crafted block of a few
// bytes would otherwise read past its memory, overflow the stack or hang the host's thread.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kXmlFrameMagic)
        return {};
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data) + 8;
    const auto n = juce::jmin(sizeInBytes - 8, length);
    if (!isWellFormedUtf8(bytes, static_cast<size_t>(n)))
        return {};
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(bytes), n);

    if (text.containsIgnoreCase("<!DOCTYPE"))
        return {};
    return juce::XmlDocument(text).getDocumentElement(true);
}

// An attribute as a number, as XmlElement::getDoubleAttribute reads it, except for one thing: the
// framework's number reader adds up an exponent's digits in an int, which overflows (undefined
// behaviour) past nine digits. An exponent of five digits or more is beyond any double either way
// (the number reads as an infinity, or as zero), so such an exponent is first shortened to 9999.
double numberAttribute(const juce::XmlElement& xml, const char* name, double fallback)
{
    if (!xml.hasAttribute(name))
        return fallback;
    auto text = xml.getStringAttribute(name).toStdString();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;
        size_t start = i + 1;
        if (start < text.size() && (text[start] == '+' || text[start] == '-'))
            ++start;
        size_t end = start, firstNonZero = start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        while (firstNonZero < end && text[firstNonZero] == '0')
            ++firstNonZero;
        if (end - firstNonZero > 4)
            text.replace(start, end - start, "9999");
    }
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).getDoubleValue();
}

// Builds a 0..1 float parameter the way the product always has: the short
// constructor (whose 0.01 interval fixes the two-decimal host text), then the
// finer 0.001 range that values actually snap to.
//
// The range also keeps a NaN from the host out of the parameter. The framework's
// setter stores whatever the range's snapping returns, and a NaN passes its
// clamping unchanged; the setter itself is private to the framework's class, so
// the snapping is the one step of it that is ours to supply. A NaN snaps to the
// value the parameter already holds; any other value snaps exactly as the plain
// range does.
juce::AudioParameterFloat* makeUnitParameter(const char* id, const char* name, float defaultValue)
{
    auto* p = new juce::AudioParameterFloat(juce::ParameterID{id, 0}, name, 0.0f, 1.0f, defaultValue);
    const juce::NormalisableRange<float> plain(0.0f, 1.0f, 0.001f);
    juce::NormalisableRange<float> range(plain.start, plain.end, nullptr, nullptr,
                                         [p, plain](float, float, float value) {
                                             return std::isnan(value) ? p->get() : plain.snapToLegalValue(value);
                                         });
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

    // Frame by frame this is
    //     dsp->DoProcess(inL, inR, left + i, rightOut + i, sampleRate, depth, ratio, mono)
    // with the inputs below 1e-8 flushed to 0 and Depth and Snap read for each
    // frame. The block form gives the same bits; it takes a chunk of frames at a
    // time, with their inputs and parameter values gathered first.
    auto& frames = fastPath.frames();
    for (int start = 0; start < numSamples; start += CDSPBlock::kChunk)
    {
        const int n = juce::jmin(CDSPBlock::kChunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            frames.depth[i] = depthParam->get();
            frames.ratio[i] = ratioParam->get();
        }
        std::copy_n(left + start, n, frames.left);
        std::copy_n(rightIn + start, n, frames.right);
        frames.flushBelow(1e-8);
        fastPath.process(*dsp, n, sampleRate, mono, left + start, rightOut + start);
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
    return new TolvarineAudioProcessorEditor(*this);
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
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(kStateTag))
        return;

    // Any number but 0 switches on (NaN included); a missing attribute keeps the switch.
    const double enable = numberAttribute(*xml, "dbEnable", enableParam->get() ? 1.0 : 0.0);
    *enableParam = enable != 0.0;

    // A missing attribute keeps the value. So does one that reads as NaN or
    // infinity: such a number has no place in the 0..1 range.
    const auto restore = [&xml](juce::AudioParameterFloat& param, const char* attribute) {
        const double value = numberAttribute(*xml, attribute, param.get());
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
