// Tolvarine beside the figure to beat, in one run: a lean open-source peak
// limiter (x42-dpl from Debian's x42-plugins, an LV2 plug-in, at its default
// settings) hosted here through lilv, on the same material, 48 kHz stereo,
// 512-frame blocks, float. The limiter's row is skipped (and says so) where it
// is not installed:
//   apt-get install x42-plugins
//   build/bench/tolvarine_lean_limiter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace bench;
const char* const kLimiterUri = "http://gareus.org/oss/lv2/dpl#stereo";

void BM_Tolvarine(benchmark::State& state, Signal signal) { processorFloatPath(state, signal); }

// The smallest host the limiter accepts: a URID map, every control port at its
// default, empty atom sequences, audio in place.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
    }
};

void BM_LeanLimiter(benchmark::State& state, Signal signal)
{
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kLimiterUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (plugin == nullptr)
    {
        state.SkipWithError("x42-dpl is not installed (apt-get install x42-plugins)");
        lilv_node_free(uri);
        lilv_world_free(world);
        return;
    }

    UridMap ids;
    LV2_URID_Map map{&ids, UridMap::map};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, kRate, features);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(ports, 0.0f), mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    struct alignas(8) Sequence
    {
        LV2_Atom_Sequence head;
        char room[4096];
    };
    std::vector<Sequence> sequences(ports);
    std::vector<float> left(kBlock), right(kBlock);
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    uint32_t audioIn = 0, audioOut = 0;
    for (uint32_t p = 0; p < ports; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (lilv_port_is_a(plugin, port, control))
        {
            controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
        else if (lilv_port_is_a(plugin, port, audio))
        {
            const bool in = lilv_port_is_a(plugin, port, input);
            float* buffer = (in ? audioIn++ : audioOut++) == 0 ? left.data() : right.data();
            lilv_instance_connect_port(instance, p, buffer);
        }
        else
        {
            // Atom sequences: empty for input, room to write for output.
            auto& s = sequences[p];
            s.head.atom.type = ids.map(&ids, LV2_ATOM__Sequence);
            s.head.atom.size = lilv_port_is_a(plugin, port, input) ? sizeof(LV2_Atom_Sequence_Body) : sizeof(s.room);
            s.head.body.unit = 0;
            s.head.body.pad = 0;
            lilv_instance_connect_port(instance, p, &s);
        }
    }
    lilv_instance_activate(instance);

    const Material m = material(signal);
    run(state, m, [&](const float* l, const float* r) {
        std::copy_n(l, kBlock, left.data());
        std::copy_n(r, kBlock, right.data());
        for (uint32_t p = 0; p < ports; ++p)
            if (sequences[p].head.atom.type != 0 && sequences[p].head.atom.size > sizeof(LV2_Atom_Sequence_Body))
                sequences[p].head.atom.size = sizeof(sequences[p].room);
        lilv_instance_run(instance, kBlock);
        benchmark::DoNotOptimize(left.data());
    });

    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_node_free(uri);
    lilv_world_free(world);
}

BENCHMARK_CAPTURE(BM_Tolvarine, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LeanLimiter, drum_loop, Signal::drumLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tolvarine, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LeanLimiter, dense_noise, Signal::denseNoise)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
