#pragma once

// A small offline LV2 host on Debian's lilv, independent of the framework: it loads one bundle,
// gives the plug-in what it requires (URID map, options with the block lengths, bounded block
// length), connects the audio, control and atom ports, sets parameters with patch:Set messages on
// the control port "in", runs the plug-in block by block, and saves and restores its state
// through the LV2 state interface as a host's session would.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::lilvhost
{
using Channels = std::vector<std::vector<float>>; // [channel][frame]

// One saved property, as a host stores it.
struct StoredProperty
{
    std::string key;
    std::string type;
    std::vector<uint8_t> value;
    uint32_t flags = 0;
};

class Host
{
public:
    // Loads the bundle folder (and LV2's core bundle core.lv2, where lilv finds the
    // plug-in classes); ok() says whether the plug-in with `uri` was found.
    Host(const std::string& bundlePath, const std::string& uri, const std::string& coreSpecPath = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    [[nodiscard]] bool ok() const noexcept { return plugin != nullptr; }

    // What the bundle declares, as lilv reads it.
    [[nodiscard]] std::string name() const;
    [[nodiscard]] std::string className() const;
    [[nodiscard]] unsigned numPorts(const char* typeUri, const char* directionUri) const;
    [[nodiscard]] std::vector<std::string> requiredFeatures() const;

    // A plug-in instance at this rate and maximum block length, ready to run.
    class Instance
    {
    public:
        ~Instance();
        Instance(const Instance&) = delete;
        Instance& operator=(const Instance&) = delete;

        // Queued for the next run, as patch:Set of the property <plug-in URI>:<id>.
        void setParameter(const std::string& id, float value);

        // Runs stereo audio through the plug-in in blocks of `block` frames (the last shorter).
        [[nodiscard]] Channels process(const Channels& stereo, int block);

        [[nodiscard]] float latency() const noexcept { return latencyOut; }

        [[nodiscard]] std::vector<StoredProperty> saveState();
        [[nodiscard]] bool restoreState(const std::vector<StoredProperty>& properties);

    private:
        friend class Host;
        Instance(Host& host, double rate, int maxBlock);
        void runBlock(const float* inL, const float* inR, float* outL, float* outR, int frames);

        Host& host;
        LilvInstance* instance = nullptr;
        int maxBlock;
        std::vector<float> bufInL, bufInR, bufOutL, bufOutR;
        std::vector<uint64_t> atomIn, atomOut; // 8-byte aligned sequence buffers
        std::vector<std::pair<std::string, float>> pending;
        float latencyOut = -1.0f, freeWheeling = 1.0f, enabled = 1.0f;
        // The features and options given to the plug-in, alive as long as it is.
        int32_t minBlock = 0, maxBlockOption = 0, nominalBlock = 0, sequenceSize = 0;
        float sampleRateOption = 0.0f;
        LV2_URID_Map mapFeature{};
        LV2_URID_Unmap unmapFeature{};
        LV2_Options_Option options[6]{};
        LV2_Feature featureList[4]{};
        const LV2_Feature* features[5]{};
    };

    [[nodiscard]] std::unique_ptr<Instance> instantiate(double rate, int maxBlock);

    // The URID map shared by every instance of this host.
    uint32_t map(const std::string& uri);
    [[nodiscard]] const char* unmap(uint32_t urid) const;

private:
    std::string pluginUri;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::map<std::string, uint32_t> urids;
    std::vector<std::string> uris; // index = urid - 1
};
} // namespace tolvarine::lilvhost
