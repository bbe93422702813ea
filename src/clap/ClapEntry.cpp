// The library's entry point: one plug-in, Tolvarine, in one plug-in factory.
#include "ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace tolvarine::clapwrapper
{
namespace
{
// CLAP reads the feature list up to the nullptr that ends it.
const char* features[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_TRANSIENT_SHAPER,
                          CLAP_PLUGIN_FEATURE_STEREO, nullptr};
} // namespace

// TOLVARINE_CLAP_ID is a build setting (CMakeLists.txt): hosts store it in their projects.
const clap_plugin_descriptor_t descriptor{CLAP_VERSION_INIT,
                                          TOLVARINE_CLAP_ID,
                                          JucePlugin_Name,
                                          JucePlugin_Manufacturer,
                                          JucePlugin_ManufacturerWebsite,
                                          "",
                                          "",
                                          JucePlugin_VersionString,
                                          JucePlugin_Desc,
                                          features};

namespace
{
// A single descriptor at index 0. create_plugin refuses a null host or id, any other id, and a
// host whose CLAP version is incompatible.
const clap_plugin_factory_t factory{
    [](const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [](const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [](const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t* {
        if (host == nullptr || id == nullptr || std::strcmp(id, descriptor.id) != 0 ||
            !clap_version_is_compatible(host->clap_version))
            return nullptr;
        // The Plugin lives on the heap, and the host reaches it only through the clap_plugin_t
        // returned here.
        return (new Plugin(host))->clapPlugin();
    }};
} // namespace
} // namespace tolvarine::clapwrapper

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{
    // Init always succeeds and deinit does nothing, since nothing is set up before a plug-in is
    // created.
    CLAP_VERSION_INIT, [](const char*) { return true; }, [] {},
    [](const char* id) -> const void* {
        // Only the plug-in factory is offered; any other factory id gets nullptr.
        return id != nullptr && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &tolvarine::clapwrapper::factory
                                                                             : nullptr;
    }};
