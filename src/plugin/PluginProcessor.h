/*
 * Declares the plug-in's effect processor, whose main input and output must be the same layout,
 * mono or stereo. The host's float and double processBlock calls both go through the one process
 * template, which reads the parameters and hands runs of frames to dsp. The three parameters are
 * also what the saved state writes and restores. There is one unnamed program and no MIDI.
 */
#pragma once

#include "../dsp/CDSP.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TolvarineAudioProcessor : public juce::AudioProcessor
{
public:
    TolvarineAudioProcessor();
    ~TolvarineAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock(juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Owned by the processor's parameter list; valid for the processor's lifetime.
    juce::AudioParameterBool* enableParam = nullptr;
    juce::AudioParameterFloat* depthParam = nullptr;
    juce::AudioParameterFloat* ratioParam = nullptr;

    // Made in the constructor and reset in prepareToPlay; process calls it once for each run of
    // frames over which Depth and Snap keep their values.
    std::unique_ptr<CDSP> dsp;

private:
    template <class Sample> void process(juce::AudioBuffer<Sample>& buffer) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TolvarineAudioProcessor)
};
