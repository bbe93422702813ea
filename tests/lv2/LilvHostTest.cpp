// The built Tolvarine.lv2 through a host that shares no code with the plug-in's framework: Debian's
// lilv reads the bundle, and LilvHost drives the plug-in as an offline LV2 host would. Its output
// must equal the literal model bit for bit; its saved state must carry the settings.
#include "LilvHost.h"
#include "plugin/ParameterIds.h"
#include "support/LiteralModel.h"
#include "support/Signals.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace model = tolvarine::model;
namespace params = tolvarine::params;
using signals::firstDifference;
using signals::sameBits;
using tolvarine::lilvhost::Channels;
using tolvarine::lilvhost::Host;

namespace
{
std::string bundleUnderTest()
{
    const char* named = std::getenv("TOLVARINE_TEST_LV2");
    return named != nullptr && *named != '\0' ? named : TOLVARINE_TEST_LV2;
}

const std::string uri = TOLVARINE_TEST_LV2_URI;

// Drum-like hits on both ports; at the default Depth and Snap both stages work on them.
Channels drums(int frames, double rate, uint32_t seed) { return signals::hits(2, frames, rate, seed); }

struct Setting
{
    const char* name;
    double rate;
    int block;
    std::optional<float> enable, depth, snap; // sent with patch:Set; unset: not sent
    bool changesInput = true;
};

[[maybe_unused]] void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

model::Settings held(const Setting& s)
{
    model::Settings m;
    m.enable = !s.enable || *s.enable >= 0.5f;
    if (s.depth)
        m.depth = model::onParameterGrid(*s.depth);
    if (s.snap)
        m.snap = model::onParameterGrid(*s.snap);
    return m;
}

class LilvRender : public ::testing::TestWithParam<Setting>
{
};
} // namespace

TEST(LilvHost, ReadsTheBundleAsDeclared)
{
    Host host(bundleUnderTest(), uri, TOLVARINE_LV2_CORE_SPEC);
    ASSERT_TRUE(host.ok()) << "no <" << uri << "> in " << bundleUnderTest();
    EXPECT_EQ(host.name(), "Tolvarine");
    EXPECT_EQ(host.className(), LV2_CORE__DynamicsPlugin);
    EXPECT_EQ(host.numPorts(LV2_CORE__AudioPort, LV2_CORE__InputPort), 2u);
    EXPECT_EQ(host.numPorts(LV2_CORE__AudioPort, LV2_CORE__OutputPort), 2u);
    EXPECT_EQ(host.numPorts(LV2_ATOM__AtomPort, LV2_CORE__InputPort), 1u);
    EXPECT_EQ(host.numPorts(LV2_ATOM__AtomPort, LV2_CORE__OutputPort), 1u);
    const std::vector<std::string> required{LV2_BUF_SIZE__boundedBlockLength, LV2_OPTIONS__options, LV2_URID__map};
    EXPECT_EQ(host.requiredFeatures(), required);
}

TEST_P(LilvRender, EqualsTheLiteralModel)
{
    const auto& s = GetParam();
    Host host(bundleUnderTest(), uri);
    ASSERT_TRUE(host.ok()) << "no <" << uri << "> in " << bundleUnderTest();
    auto plugin = host.instantiate(s.rate, s.block);
    ASSERT_NE(plugin, nullptr);
    if (s.enable)
        plugin->setParameter(params::enable.id, *s.enable);
    if (s.depth)
        plugin->setParameter(params::depth.id, *s.depth);
    if (s.snap)
        plugin->setParameter(params::ratio.id, *s.snap);

    const auto input = drums(static_cast<int>(s.rate / 2), s.rate, 5u);
    const auto output = plugin->process(input, s.block);
    const auto expected = model::process(input, s.rate, held(s));
    EXPECT_TRUE(sameBits(output, expected)) << firstDifference(output, expected);
    EXPECT_EQ(!sameBits(output, input), s.changesInput);
    EXPECT_EQ(plugin->latency(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Settings, LilvRender,
                         ::testing::Values(Setting{"DefaultsAt48k", 48000.0, 512, {}, {}, {}},
                                           Setting{"FullDepthAndSnapAt44k1", 44100.0, 256, 1.0f, 1.0f, 1.0f},
                                           Setting{"HalfAndQuarterAt96kOddBlock", 96000.0, 1000, {}, 0.5f, 0.25f},
                                           Setting{"OffGridValuesAt48k", 48000.0, 64, {}, 0.12345f, 0.98765f},
                                           Setting{"EnableOffPassesThrough", 48000.0, 512, 0.0f, 1.0f, 1.0f, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A host's session: the state saved from one instance and restored into a new one carries the
// settings, as the single property <URI>:StateString (a portable string).
TEST(LilvHost, SavedStateRestoresTheSettingsInANewInstance)
{
    Host host(bundleUnderTest(), uri);
    ASSERT_TRUE(host.ok());
    const Setting s{"saved", 48000.0, 512, {}, 0.9f, 0.8f};
    const auto input = drums(24000, s.rate, 9u);

    std::vector<tolvarine::lilvhost::StoredProperty> state;
    {
        auto first = host.instantiate(s.rate, s.block);
        ASSERT_NE(first, nullptr);
        first->setParameter(params::depth.id, *s.depth);
        first->setParameter(params::ratio.id, *s.snap);
        (void)first->process(drums(512, s.rate, 1u), s.block); // the plug-in takes the values
        state = first->saveState();
    }
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].key, uri + ":StateString");
    EXPECT_EQ(state[0].type, LV2_ATOM__String);
    EXPECT_EQ(state[0].flags, uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE});
    ASSERT_FALSE(state[0].value.empty());
    EXPECT_EQ(state[0].value.back(), 0); // a C string

    auto second = host.instantiate(s.rate, s.block);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->restoreState(state));
    const auto restored = second->process(input, s.block);
    const auto expected = model::process(input, s.rate, held(s));
    EXPECT_TRUE(sameBits(restored, expected)) << firstDifference(restored, expected);
    const auto again = second->saveState();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].value, state[0].value);
}
