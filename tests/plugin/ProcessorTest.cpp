// The audio processor: parameters, buses, layouts and its answers to the host.
// (Its blocks: ProcessingTest.cpp.)
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with exactly one input bus and one output bus. That is the only shape the
// processor has, so each case below differs only in the two channel sets.
Layout makeLayout(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
}
} // namespace

// Pins the host-visible parameter list: its order, IDs, names and defaults. It also checks that
// the typed members point at the very objects the host sees.
TEST(Processor, ParametersInHostOrderWithTheirDefaults)
{
    TolvarineAudioProcessor p;
    const auto& params = p.getParameters();
    // ASSERT rather than EXPECT: the loop below indexes 0..2 unconditionally and would run past a
    // shorter list.
    ASSERT_EQ(params.size(), 3);

    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
    };
    // These defaults are normalised values. Depth and Snap map 0..1 straight onto their plain
    // range (the next test clamps 1.7 to 1.0 and -0.2 to 0.0). That is why the plain get() values
    // checked at the end repeat the same numbers.
    const Expected expected[] = {{"dbEnable", "Enable", 1.0f}, {"dbDepth", "Depth", 0.3f}, {"dbRatio", "Snap", 0.6f}};
    for (int i = 0; i < 3; ++i)
    {
        // The cast yields nullptr for a parameter that is not ranged, and the ASSERT then ends the
        // test before the dereference.
        auto* p_ = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p_, nullptr);
        EXPECT_EQ(p_->getParameterID(), expected[i].id);
        EXPECT_EQ(p_->getVersionHint(), 0);
        // 100 is the maximum length asked for; all three names are shorter, so they come back
        // whole.
        EXPECT_EQ(p_->getName(100), expected[i].name);
        EXPECT_FLOAT_EQ(p_->getDefaultValue(), expected[i].defaultValue);
        // A freshly constructed processor has not moved any parameter, so the current value still
        // equals the default.
        EXPECT_FLOAT_EQ(p_->getValue(), expected[i].defaultValue);
        EXPECT_TRUE(p_->isAutomatable());
        EXPECT_FALSE(p_->isMetaParameter());
        EXPECT_TRUE(p_->getLabel().isEmpty());
    }
    // These compare pointers, not values: the typed members must be the same objects that sit in
    // the host-visible list.
    EXPECT_EQ(p.enableParam, params[0]);
    EXPECT_EQ(p.depthParam, params[1]);
    EXPECT_EQ(p.ratioParam, params[2]);
    // Enable's default normalised value of 1.0 reads back as true.
    EXPECT_TRUE(p.enableParam->get());
    EXPECT_EQ(p.depthParam->get(), 0.3f);
    EXPECT_EQ(p.ratioParam->get(), 0.6f);
}

TEST(Processor, FloatParametersSnapToThousandthsButShowTwoDecimals)
{
    TolvarineAudioProcessor p;
    struct Case
    {
        float normalised, plain;
    };
    // Worked cases: 0.12345 rounds to the 0.001 grid as 0.123; 1.7 and -0.2 clamp to 1.0 and 0.0;
    // 0.0005 lands on 0.001 rather than 0; 0.9996 rounds up to 1.0.
    const Case cases[] = {{0.12345f, 0.123f}, {1.7f, 1.0f}, {-0.2f, 0.0f}, {0.0005f, 0.001f}, {0.9996f, 1.0f}};
    for (auto* param : {p.depthParam, p.ratioParam})
        for (const auto& c : cases)
        {
            param->setValueNotifyingHost(c.normalised);
            // A tolerance is needed because thousandths such as 0.123 are not exact in float.
            EXPECT_NEAR(param->get(), c.plain, 1e-7f) << "set " << c.normalised;
        }

    p.depthParam->setValueNotifyingHost(0.123f);
    // The stored value keeps three decimals (0.123), but the text the host shows has two.
    EXPECT_EQ(p.depthParam->getCurrentValueAsText(), "0.12");
    // The range interval is the 0.001 step that snapping rounds to.
    EXPECT_EQ(p.depthParam->range.interval, 0.001f);
    // The boolean Enable shows On and Off rather than a number.
    EXPECT_EQ(p.enableParam->getCurrentValueAsText(), "On");
    p.enableParam->setValueNotifyingHost(0.0f);
    EXPECT_EQ(p.enableParam->getCurrentValueAsText(), "Off");
}

// A host's NaN (a broken automation lane, a script gone wrong) leaves Depth and Snap where they
// were: for processing, for the text the host shows and for the saved state. Infinities are not
// NaN: the framework clamps them, as any value outside 0..1, before the value reaches our code.
TEST(Processor, NaNFromTheHostLeavesDepthAndSnapAsTheyWere)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TolvarineAudioProcessor p;
    p.depthParam->setValueNotifyingHost(0.25f);
    p.ratioParam->setValueNotifyingHost(0.75f);
    // Both values sit exactly on the 0.001 grid, so any later change would show as inequality.
    const float depth = p.depthParam->get(), ratio = p.ratioParam->get();

    for (auto* param : {p.depthParam, p.ratioParam})
        param->setValueNotifyingHost(nan);
    EXPECT_EQ(p.depthParam->get(), depth);
    EXPECT_EQ(p.ratioParam->get(), ratio);
    // As the host asks: through the framework's base class.
    const juce::AudioProcessorParameter& depthAsHost = *p.depthParam;
    const juce::AudioProcessorParameter& ratioAsHost = *p.ratioParam;
    EXPECT_EQ(depthAsHost.getValue(), depth);
    // getText given NaN answers with the text of the current value rather than anything derived
    // from NaN.
    EXPECT_EQ(depthAsHost.getText(nan, 100), "0.25");
    EXPECT_EQ(ratioAsHost.getText(nan, 100), "0.75");

    juce::MemoryBlock state;
    p.getStateInformation(state);
    // The whole block, frame bytes included, is searched as raw characters for the attribute text.
    const std::string text(static_cast<const char*>(state.getData()), state.getSize());
    // The snapped Snap value is not exactly 0.75 as a float, and the state prints the float's full
    // double expansion. So it appears as 0.7500000596046448, while 0.25 comes out exact.
    EXPECT_NE(text.find("dbDepth=\"0.25\" dbRatio=\"0.7500000596046448\""), std::string::npos) << text;

    struct Case
    {
        float normalised, plain;
    };
    // +inf reaches 1.0 and -inf reaches 0.0. The final 0.5 shows that ordinary values are still
    // accepted after the infinities.
    for (const auto& c : {Case{inf, 1.0f}, Case{-inf, 0.0f}, Case{0.5f, 0.5f}})
    {
        p.depthParam->setValueNotifyingHost(c.normalised);
        EXPECT_EQ(p.depthParam->get(), c.plain) << c.normalised;
    }
}

TEST(Processor, BusesAndAnswersToTheHost)
{
    TolvarineAudioProcessor p;
    // ASSERT, so that the getBus(…, 0) calls below never dereference a null bus.
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.getBus(true, 0)->isEnabledByDefault());
    EXPECT_TRUE(p.getBus(false, 0)->isEnabledByDefault());

    EXPECT_EQ(p.getName(), "Tolvarine");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());
    // No parameter is offered to the host as its bypass, Enable included.
    EXPECT_EQ(p.getBypassParameter(), nullptr);
    // The processor reports no tail and no latency.
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_TRUE(p.hasEditor());

    // There is a single program. Selecting 3 still reads back 0, and names read empty for index 5
    // and for index 0 even after a rename.
    EXPECT_EQ(p.getNumPrograms(), 1);
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(5), "");
    p.changeProgramName(0, "Punchy");
    EXPECT_EQ(p.getProgramName(0), "");
}

TEST(Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using S = juce::AudioChannelSet;
    struct Case
    {
        S in, out;
        bool ok;
    };
    // Only matched mono or matched stereo pairs are accepted. A disabled bus on either side is
    // refused, and so are LCR and quadraphonic even when input equals output.
    const Case cases[] = {
        {S::mono(), S::mono(), true},
        {S::stereo(), S::stereo(), true},
        {S::mono(), S::stereo(), false},
        {S::stereo(), S::mono(), false},
        {S::disabled(), S::stereo(), false},
        {S::stereo(), S::disabled(), false},
        {S::disabled(), S::disabled(), false},
        {S::createLCR(), S::createLCR(), false},
        {S::quadraphonic(), S::quadraphonic(), false},
    };
    TolvarineAudioProcessor p;
    // Both channel-set descriptions go into the failure message, so a failing case can be
    // identified.
    for (const auto& c : cases)
        EXPECT_EQ(p.checkBusesLayoutSupported(makeLayout(c.in, c.out)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}
