/*
 * Drives one LV2 plug-in offline through lilv. A Host loads, when given, LV2's core bundle and
 * then one plug-in bundle into its own lilv world, looks the plug-in up by URI, and keeps the URID
 * table that all its Instances share through the map and unmap callbacks. instantiate builds an
 * Instance whose constructor fills option and feature arrays that must outlive the plug-in,
 * connects every port to buffers the Instance owns, and activates it. Parameter changes wait in
 * pending until the next runBlock forges them into the atom input. saveState and restoreState move
 * properties through the plug-in's state interface, turning URIDs into URI strings and back.
 */
#include "LilvHost.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>

namespace tolvarine::lilvhost
{
namespace
{
// The atom buffers hold uint64_t for 8-byte alignment, so 16384 bytes become 2048 elements; the
// sequenceSize option reports the same byte count.
constexpr size_t kAtomBufferBytes = 16384; // above the ports' rsz:minimumSize

// C callbacks for the URID features: the handle is the Host set in the Instance constructor, so
// the Host must outlive each Instance.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) { return static_cast<Host*>(handle)->map(uri); }

const char* unmapUrid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<const Host*>(handle)->unmap(urid);
}

// Takes ownership of the node: its text is copied, then it is freed; a null node gives an empty
// string.
std::string nodeText(LilvNode* node)
{
    std::string s = node != nullptr ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return s;
}

// Frees its lilv node when the scope ends; copying is deleted so one node is never freed twice.
struct Node
{
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};
} // namespace

Host::Host(const std::string& bundlePath, const std::string& uri, const std::string& coreSpecPath)
    : pluginUri(uri), world(lilv_world_new())
{
    const auto load = [this](const std::string& path) {
        // Bundle URIs must name a folder, so a slash is appended: "build/Tolvarine.lv2" becomes
        // "build/Tolvarine.lv2/"; an empty path stays empty.
        const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
        const Node bundle(lilv_new_file_uri(world, nullptr, folder.c_str()));
        lilv_world_load_bundle(world, bundle.node);
    };
    // LV2's core bundle (it names the plug-in classes), then only this bundle: an installed
    // copy with the same URI must not stand in for it.
    if (!coreSpecPath.empty())
    {
        load(coreSpecPath);
        lilv_world_load_specifications(world);
        lilv_world_load_plugin_classes(world);
    }
    load(bundlePath);
    const Node pluginNode(lilv_new_uri(world, uri.c_str()));
    // plugin stays null when no loaded bundle declares the URI; ok() reports that, and the query
    // methods pass plugin to lilv unchecked, so callers check ok() first.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), pluginNode.node);
}

// The plugin pointer belongs to the world and is no longer usable once it is freed.
Host::~Host() { lilv_world_free(world); }

// URIDs count up from 1 in order of first use, so 0 is never handed out: mapping "a", "b", "a"
// gives 1, 2, 1, and uris[n - 1] holds the URI of n.
uint32_t Host::map(const std::string& uri)
{
    const auto it = urids.find(uri);
    if (it != urids.end())
        return it->second;
    uris.push_back(uri);
    const auto urid = static_cast<uint32_t>(uris.size());
    urids.emplace(uri, urid);
    return urid;
}

const char* Host::unmap(uint32_t urid) const
{
    // 0 and numbers never handed out give null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

std::string Host::name() const { return nodeText(lilv_plugin_get_name(plugin)); }

std::string Host::className() const
{
    // The class and its URI node belong to the world, so nothing is freed here, unlike in name().
    return lilv_node_as_string(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin)));
}

unsigned Host::numPorts(const char* typeUri, const char* directionUri) const
{
    const Node type(lilv_new_uri(world, typeUri));
    const Node direction(lilv_new_uri(world, directionUri));
    return lilv_plugin_get_num_ports_of_class(plugin, type.node, direction.node, nullptr);
}

std::vector<std::string> Host::requiredFeatures() const
{
    std::vector<std::string> result;
    LilvNodes* nodes = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH(nodes, i, nodes)
    result.emplace_back(lilv_node_as_uri(lilv_nodes_get(nodes, i)));
    lilv_nodes_free(nodes);
    // Sorted so the result compares equal to a sorted list whatever order lilv reports.
    std::sort(result.begin(), result.end());
    return result;
}

std::unique_ptr<Host::Instance> Host::instantiate(double rate, int maxBlock)
{
    // The constructor is private; if lilv cannot instantiate, the half-built Instance is destroyed
    // here, and its destructor skips the null instance.
    std::unique_ptr<Instance> made(new Instance(*this, rate, maxBlock));
    if (made->instance == nullptr)
        return nullptr;
    return made;
}

//==============================================================================
Host::Instance::Instance(Host& h, double rate, int maxBlockIn)
    : host(h), maxBlock(maxBlockIn), bufInL(size_t(maxBlockIn)), bufInR(size_t(maxBlockIn)),
      bufOutL(size_t(maxBlockIn)), bufOutR(size_t(maxBlockIn)), atomIn(kAtomBufferBytes / 8),
      atomOut(kAtomBufferBytes / 8), minBlock(1), maxBlockOption(maxBlockIn), nominalBlock(maxBlockIn),
      sequenceSize(static_cast<int32_t>(kAtomBufferBytes)), sampleRateOption(static_cast<float>(rate))
{
    // Both features point at the Host, which the plug-in may call into for as long as it lives.
    mapFeature = {&host, mapUri};
    unmapFeature = {&host, unmapUrid};

    // Each option points at a member of this Instance: minimum block 1, maximum and nominal block
    // maxBlock, sequence size 16384 bytes, and the rate as a float.
    const uint32_t intType = host.map(LV2_ATOM__Int), floatType = host.map(LV2_ATOM__Float);
    options[0] = {LV2_OPTIONS_INSTANCE, 0, host.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock};
    options[1] = {LV2_OPTIONS_INSTANCE, 0,       host.map(LV2_BUF_SIZE__maxBlockLength),
                  sizeof(int32_t),      intType, &maxBlockOption};
    options[2] = {LV2_OPTIONS_INSTANCE, 0,       host.map(LV2_BUF_SIZE__nominalBlockLength),
                  sizeof(int32_t),      intType, &nominalBlock};
    options[3] = {LV2_OPTIONS_INSTANCE, 0,       host.map(LV2_BUF_SIZE__sequenceSize),
                  sizeof(int32_t),      intType, &sequenceSize};
    options[4] = {LV2_OPTIONS_INSTANCE, 0,         host.map(LV2_PARAMETERS__sampleRate),
                  sizeof(float),        floatType, &sampleRateOption};
    // The all-zero option ends the list.
    options[5] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};

    featureList[0] = {LV2_URID__map, &mapFeature};
    featureList[1] = {LV2_URID__unmap, &unmapFeature};
    featureList[2] = {LV2_OPTIONS__options, options};
    // boundedBlockLength is a promise with no data; the features list ends with the null at index
    // 4.
    featureList[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    for (size_t i = 0; i < 4; ++i)
        features[i] = &featureList[i];
    features[4] = nullptr;

    instance = lilv_plugin_instantiate(host.plugin, rate, features);
    if (instance == nullptr)
        return;

    // Every port by its symbol; the audio ports in their order.
    LilvWorld* world = host.world;
    const Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
    const Node atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
    const Node input(lilv_new_uri(world, LV2_CORE__InputPort));
    float* audioIns[] = {bufInL.data(), bufInR.data()};
    float* audioOuts[] = {bufOutL.data(), bufOutR.data()};
    size_t nextIn = 0, nextOut = 0;
    // Audio ports go to left then right in port-index order; a third audio port of either
    // direction gets null, as does any port not matched below.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(host.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(host.plugin, i);
        const bool isInput = lilv_port_is_a(host.plugin, port, input.node);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(host.plugin, port));
        void* data = nullptr;
        if (lilv_port_is_a(host.plugin, port, audio.node))
        {
            if (isInput && nextIn < 2)
                data = audioIns[nextIn++];
            else if (!isInput && nextOut < 2)
                data = audioOuts[nextOut++];
        }
        else if (lilv_port_is_a(host.plugin, port, atom.node))
            data = isInput ? static_cast<void*>(atomIn.data()) : static_cast<void*>(atomOut.data());
        else if (symbol == "latency")
            data = &latencyOut;
        else if (symbol == "freeWheeling")
            data = &freeWheeling; // offline: as fast as the machine goes
        else if (symbol == "enabled")
            data = &enabled;
        lilv_instance_connect_port(instance, i, data);
    }
    // Activated as soon as every port has a buffer; the destructor deactivates before freeing.
    lilv_instance_activate(instance);
}

Host::Instance::~Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
}

void Host::Instance::setParameter(const std::string& id, float value)
{
    // The property URI joins the plug-in URI and the id with a colon; values wait for the next
    // run, so values set before process apply from the first frame.
    pending.emplace_back(host.pluginUri + ":" + id, value);
}

void Host::Instance::runBlock(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    // The control input: one sequence, with a patch:Set object for each parameter change.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &mapFeature);
    // The input sequence is rebuilt from the start of atomIn each block; with nothing pending it
    // is an empty sequence.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(atomIn.data()), kAtomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    for (const auto& [property, value] : pending)
    {
        // Every change is stamped at frame 0, before any audio of this block.
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, host.map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, host.map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, host.map(property));
        lv2_atom_forge_key(&forge, host.map(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &object);
    }
    lv2_atom_forge_pop(&forge, &sequence);
    // Cleared so each change is sent once.
    pending.clear();

    // The control output: an empty chunk whose size is the room the plug-in may write into.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(atomOut.data());
    out->atom.type = host.map(LV2_ATOM__Chunk);
    // The plug-in overwrites this chunk with its own sequence; the room offered is 16384 minus the
    // 8-byte atom header.
    out->atom.size = static_cast<uint32_t>(kAtomBufferBytes - sizeof(LV2_Atom));

    // frames must not exceed maxBlock, the size of the four audio buffers.
    std::copy_n(inL, frames, bufInL.begin());
    std::copy_n(inR, frames, bufInR.begin());
    lilv_instance_run(instance, static_cast<uint32_t>(frames));
    std::copy_n(bufOutL.begin(), frames, outL);
    std::copy_n(bufOutR.begin(), frames, outR);
}

Channels Host::Instance::process(const Channels& stereo, int block)
{
    // Both channels must be as long as channel 0; the output takes that length.
    Channels out(2, std::vector<float>(stereo.at(0).size()));
    const size_t frames = stereo[0].size();
    for (size_t pos = 0; pos < frames; pos += size_t(block))
    {
        // The last block takes what is left: 1000 frames in blocks of 256 run as 256, 256, 256 and
        // 232.
        const int n = static_cast<int>(std::min(size_t(block), frames - pos));
        runBlock(stereo[0].data() + pos, stereo[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n);
    }
    return out;
}

std::vector<StoredProperty> Host::Instance::saveState()
{
    std::vector<StoredProperty> saved;
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    // Without the state extension or its save function the result is empty.
    if (state == nullptr || state->save == nullptr)
        return saved;
    struct Sink
    {
        Host& host;
        std::vector<StoredProperty>& saved;
    } sink{host, saved};
    // Captureless, so it converts to the C function pointer save expects; the Sink passed as
    // handle carries the Host for unmap and the vector to fill.
    const auto store = [](LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                          uint32_t flags) -> LV2_State_Status {
        auto& s = *static_cast<Sink*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(value);
        // Key and type go back to URI strings and the value bytes are copied, since the plug-in's
        // buffer is only lent for this call.
        s.saved.push_back({s.host.unmap(key), s.host.unmap(type), {bytes, bytes + size}, flags});
        return LV2_STATE_SUCCESS;
    };
    if (state->save(lilv_instance_get_handle(instance), store, &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                    nullptr) != LV2_STATE_SUCCESS)
        saved.clear();
    return saved;
}

bool Host::Instance::restoreState(const std::vector<StoredProperty>& properties)
{
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance, LV2_STATE__interface));
    if (state == nullptr || state->restore == nullptr)
        return false;
    struct Source
    {
        Host& host;
        const std::vector<StoredProperty>& properties;
    } source{host, properties};
    const auto retrieve = [](LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                             uint32_t* flags) -> const void* {
        auto& s = *static_cast<Source*>(handle);
        // A linear search by mapped key; mapping a stored key the Host has not seen yet adds a new
        // URID.
        for (const auto& p : s.properties)
            if (s.host.map(p.key) == key)
            {
                *size = p.value.size();
                *type = s.host.map(p.type);
                *flags = p.flags;
                // Points into the caller's vector, which stays alive through the restore call.
                return p.value.data();
            }
        // Null tells the plug-in the property is absent.
        return nullptr;
    };
    return state->restore(lilv_instance_get_handle(instance), retrieve, &source, 0, nullptr) == LV2_STATE_SUCCESS;
}
} // namespace tolvarine::lilvhost
