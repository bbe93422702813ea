#pragma once

// Shared pieces of the CLAP tests: the .clap under test in our own host (ClapHost), the VST3 build
// through the framework's VST3 hosting (tests/host), and the literal model, each fed the same
// audio and the same parameter changes at the same frames.
#include "ClapHost.h"
#include "host/HostTestSupport.h"
#include "plugin/ParameterIds.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tolvarine::claphost
{
inline void PrintTo(const Sent& s, std::ostream* os)
{
    *os << "{type " << s.type << ", parameter " << s.param << ", value " << s.value << "}";
}
} // namespace tolvarine::claphost

namespace tolvarine::claptest
{
using claphost::Audio;
using claphost::Change;
using claphost::Host;
using claphost::Library;

// The parameters' CLAP ids (src/clap/ClapPlugin.h): the hash of the string IDs, the VST3 ParamIDs.
inline constexpr clap_id enableId = 1343375265, depthId = 1427631333, snapId = 1440444973;

// TOLVARINE_TEST_CLAP: a Tolvarine.clap (the build's, unless the environment names another).
inline const Library& library()
{
    static const Library loaded(
        hosttest::pluginUnderTest("TOLVARINE_TEST_CLAP", TOLVARINE_TEST_CLAP).getFullPathName().toStdString());
    return loaded;
}

inline std::unique_ptr<Host> createClap(claphost::Offers offers = {})
{
    EXPECT_TRUE(library().ok()) << library().error();
    auto host = std::make_unique<Host>(library(), TOLVARINE_CLAP_ID, offers);
    EXPECT_TRUE(host->ok());
    return host->ok() ? std::move(host) : nullptr;
}

// The VST3 build's parameter whose ParamID is this number.
inline juce::AudioProcessorParameter* vst3Parameter(juce::AudioProcessor& p, clap_id id)
{
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(param))
            if (hosted->getParameterID() == juce::String(id))
                return param;
    ADD_FAILURE() << "the VST3 build has no parameter " << id;
    return nullptr;
}

inline std::vector<Change> sortedByFrame(std::vector<Change> changes)
{
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return changes;
}

// The VST3 build through the framework's VST3 hosting: blocks of `block` frames, each cut where a
// change falls, the change set just before its piece (a VST3 host's changes count from the start
// of the block they come with).
inline Audio<float> vst3Render(const Audio<float>& input, double rate, int block, const std::vector<Change>& changes)
{
    auto p = hosttest::createHosted(rate, block);
    if (p == nullptr)
        return {};
    EXPECT_TRUE(
        p->setBusesLayout(hosttest::layoutOf(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    p->prepareToPlay(rate, block);
    auto audio = signals::bufferOf(input);
    const auto sorted = sortedByFrame(changes);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int pos = 0; pos < audio.getNumSamples();)
    {
        for (; next < sorted.size() && sorted[next].frame <= pos; ++next)
            if (auto* param = vst3Parameter(*p, sorted[next].param))
                param->setValue(static_cast<float>(sorted[next].value));
        int end = std::min((pos / block + 1) * block, audio.getNumSamples());
        if (next < sorted.size())
            end = std::min(end, static_cast<int>(sorted[next].frame));
        juce::AudioBuffer<float> piece(audio.getArrayOfWritePointers(), 2, pos, end - pos);
        midi.clear();
        p->processBlock(piece, midi);
        pos = end;
    }
    p->releaseResources();
    return signals::channelsOf(audio);
}

// The literal model with the settings changing at the changes' frames.
template <class Sample>
Audio<Sample> modelRender(const Audio<Sample>& input, double rate, const std::vector<Change>& changes)
{
    Audio<Sample> out = input;
    model::LiteralProcessor processor;
    model::Settings settings;
    const auto sorted = sortedByFrame(changes);
    const auto frames = static_cast<int64_t>(out.at(0).size());
    size_t next = 0;
    for (int64_t pos = 0; pos < frames;)
    {
        for (; next < sorted.size() && sorted[next].frame <= pos; ++next)
        {
            const auto v = static_cast<float>(sorted[next].value);
            if (sorted[next].param == enableId)
                settings.enable = v >= 0.5f;
            else if (sorted[next].param == depthId)
                settings.depth = model::onParameterGrid(v);
            else if (sorted[next].param == snapId)
                settings.snap = model::onParameterGrid(v);
        }
        const int64_t end = next < sorted.size() ? std::min(frames, sorted[next].frame) : frames;
        Sample* channels[2] = {out[0].data() + pos, out[1].data() + pos};
        processor.process(channels, 2, static_cast<int>(end - pos), rate, settings);
        pos = end;
    }
    return out;
}

// The test material, stereo, in single precision.
inline Audio<float> drumLoop(int frames)
{
    const auto loop = signals::drumLoop(frames);
    return {signals::toFloat(loop.l), signals::toFloat(loop.r)};
}

inline Audio<float> levelSweep(int frames)
{
    std::mt19937 rng(7);
    const auto sweep = signals::levelSweep(frames, rng);
    return {signals::toFloat(sweep.l), signals::toFloat(sweep.r)};
}
} // namespace tolvarine::claptest
