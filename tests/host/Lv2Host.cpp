/*
 * Hosts one LV2 plug-in through lilv. Lv2World loads a single bundle and describes its parameters
 * and ports; Lv2Instance instantiates the plug-in, connects its ports to buffers it owns and runs
 * it block by block. Parameter changes travel as patch:Set messages: setParameter queues them, run
 * writes the queue into the control input, and readOutputSequence decodes what the plug-in sent
 * back. All URIs become integers through one UridMap shared by the whole process.
 */
#include "Lv2Host.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>

#include <algorithm>
#include <cstring>

namespace morv::hosttest
{
namespace
{
constexpr size_t atomBufferBytes = 32768; // the plug-in asks for at least 13592

// Owns a node made from a URI for the life of a query.
struct Uri
{
    Uri (LilvWorld* w, const char* uri) : node (lilv_new_uri (w, uri)) {}
    ~Uri() { lilv_node_free (node); }
    // A copy would free the same node twice.
    Uri (const Uri&) = delete;
    Uri& operator= (const Uri&) = delete;
    operator const LilvNode*() const noexcept { return node; }
    LilvNode* node;
};

// Returns 0 when the predicate is absent, so a missing value looks the same as a stored 0. The
// node from lilv_world_get belongs to the caller and is freed here.
float floatOf (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    Uri p (world, predicate);
    LilvNode* value = lilv_world_get (world, subject, p, nullptr);
    const float f = value != nullptr ? lilv_node_as_float (value) : 0.0f;
    lilv_node_free (value);
    return f;
}

UridMap& processUrids()
{
    // One table for all instances, so a URI keeps its number for the life of the process, even if
    // the plug-in is instantiated again.
    static UridMap table;
    return table;
}
} // namespace

//==============================================================================
Lv2World::Lv2World (const std::string& bundleFolder, const std::string& pluginUri)
    : lilvWorld (lilv_world_new())
{
    // Only this bundle: the plug-ins installed on the machine play no part.
    bundleUri = lilv_new_file_uri (lilvWorld, nullptr, bundleFolder.c_str());
    lilv_world_load_bundle (lilvWorld, bundleUri);

    Uri uri (lilvWorld, pluginUri.c_str());
    // The world owns this pointer, so it is not freed separately. It is null when the bundle has
    // no plug-in with that URI, and the queries below then return empty results.
    plug = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uri);
}

Lv2World::~Lv2World()
{
    // Nodes belong to a world and must go before it does.
    lilv_node_free (bundleUri);
    lilv_world_free (lilvWorld);
}

// The result is keyed and sorted by parameter URI, so it says nothing about the order in which the
// plug-in lists its parameters.
std::map<std::string, Lv2World::ParameterInfo> Lv2World::writableParameters() const
{
    std::map<std::string, ParameterInfo> result;
    if (plug == nullptr)
        return result;

    Uri writable (lilvWorld, LV2_PATCH__writable);
    Uri label (lilvWorld, "http://www.w3.org/2000/01/rdf-schema#label");
    // Asking the plug-in (not the world) loads its data files first.
    LilvNodes* nodes = lilv_plugin_get_value (plug, writable);

    // The first argument is the prefix of the lilv_nodes_ functions the macro calls, the last is
    // the variable; here both have the same name.
    LILV_FOREACH (nodes, i, nodes)
    {
        const LilvNode* node = lilv_nodes_get (nodes, i);
        ParameterInfo info;
        info.uri = lilv_node_as_uri (node);

        if (LilvNode* text = lilv_world_get (lilvWorld, node, label, nullptr))
        {
            info.label = lilv_node_as_string (text);
            lilv_node_free (text);
        }
        info.minimum = floatOf (lilvWorld, node, LV2_CORE__minimum);
        info.maximum = floatOf (lilvWorld, node, LV2_CORE__maximum);
        info.defaultValue = floatOf (lilvWorld, node, LV2_CORE__default);
        result[info.uri] = info;
    }
    lilv_nodes_free (nodes);
    return result;
}

std::vector<Lv2World::PortInfo> Lv2World::ports() const
{
    std::vector<PortInfo> result;
    if (plug == nullptr)
        return result;

    Uri inputClass (lilvWorld, LV2_CORE__InputPort);
    Uri audioClass (lilvWorld, LV2_CORE__AudioPort);
    Uri controlClass (lilvWorld, LV2_CORE__ControlPort);
    Uri atomClass (lilvWorld, LV2_ATOM__AtomPort);
    Uri reportsLatency (lilvWorld, LV2_CORE__reportsLatency);
    Uri designation (lilvWorld, LV2_CORE__designation);

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plug); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plug, i);
        PortInfo info;
        info.index = i;
        info.symbol = lilv_node_as_string (lilv_port_get_symbol (plug, port));
        info.input = lilv_port_is_a (plug, port, inputClass);
        info.audio = lilv_port_is_a (plug, port, audioClass);
        info.control = lilv_port_is_a (plug, port, controlClass);
        info.atom = lilv_port_is_a (plug, port, atomClass);
        info.reportsLatency = lilv_port_has_property (plug, port, reportsLatency);

        // Most lookups of this kind return a new collection that must be freed. Only the first
        // designation is used, and a port without one keeps the default.
        if (LilvNodes* d = lilv_port_get_value (plug, port, designation))
        {
            if (lilv_nodes_size (d) > 0)
                info.designation = lilv_node_as_uri (lilv_nodes_get_first (d));
            lilv_nodes_free (d);
        }
        result.push_back (info);
    }
    return result;
}

//==============================================================================
uint32_t UridMap::map (const char* uri)
{
    // The plug-in can call map and unmap from threads of its own, so each access takes the lock.
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;

    uris.emplace_back (uri);
    // The number is the position in uris plus one: the first URI is stored at index 0 and gets 1,
    // and unmap subtracts it again. Entries must therefore never be removed or reordered.
    const auto id = (uint32_t) uris.size(); // 0 means "no URID"
    ids.emplace (uri, id);
    return id;
}

const char* UridMap::unmap (uint32_t urid)
{
    const std::lock_guard<std::mutex> guard (lock);
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

//==============================================================================
Lv2Instance::Lv2Instance (const Lv2World& world, double sampleRate, int maxBlockSize)
    : uridMap (processUrids()), maxBlock (maxBlockSize)
{
    // Leaves instance null, which turns run and the destructor into no-ops.
    if (world.plugin() == nullptr)
        return;

    mapData.handle = &uridMap;
    // A lambda without captures converts to the C function pointer LV2 expects; the table itself
    // comes in through the handle.
    mapData.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapData.handle = &uridMap;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); };

    maxBlockValue = maxBlockSize;
    const auto intType = uridMap.map (LV2_ATOM__Int);
    // Options hold pointers to their values, so the two block lengths are members and not locals.
    // The all-zero entry that follows ends the array.
    options[0] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlockValue };
    options[1] = { LV2_OPTIONS_INSTANCE, 0, uridMap.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockValue };
    options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

    mapFeature = { LV2_URID__map, &mapData };
    unmapFeature = { LV2_URID__unmap, &unmapData };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    // Promises that no block exceeds the maximum length, which the clamp in run enforces.
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // The plug-in may keep these pointers after instantiation, so the structures are members too;
    // the null pointer ends the list.
    features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    instance = lilv_plugin_instantiate (world.plugin(), sampleRate, features.data());
    if (instance == nullptr)
        return;

    // Atoms need 8-byte alignment, which 64-bit elements provide: 32768 / 8 = 4096 of them.
    controlIn.assign (atomBufferBytes / sizeof (uint64_t), 0);
    controlOut.assign (atomBufferBytes / sizeof (uint64_t), 0);

    for (const auto& port : world.ports())
    {
        // LV2 requires every port to be connected before run, so ports matched by none of the
        // cases below share this dummy value.
        void* where = &unusedControl;
        if (port.audio)
        {
            auto& list = port.input ? audioIn : audioOut;
            auto& buffers = port.input ? inBuffers : outBuffers;
            list.push_back (port.index);
            // Sized once for the longest block, because the plug-in keeps the address and the
            // storage must not move afterwards. Buffers are added in port order, which is also the
            // channel order run expects in its pointer arrays.
            buffers.emplace_back ((size_t) maxBlockSize, 0.0f);
            where = buffers.back().data();
        }
        else if (port.atom)
            where = port.input ? (void*) controlIn.data() : (void*) controlOut.data();
        else if (port.reportsLatency)
            where = &latencyValue;
        else if (port.designation == LV2_CORE__freeWheeling)
            where = &freeWheeling;
        else if (port.designation == "http://lv2plug.in/ns/lv2core#enabled")
            where = &enabled;

        lilv_instance_connect_port (instance, port.index, where);
    }

    lilv_instance_activate (instance);
}

Lv2Instance::~Lv2Instance()
{
    if (instance != nullptr)
    {
        // Undoes the activate call at the end of the constructor and has to come before the
        // instance is freed.
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Lv2Instance::setParameter (const std::string& parameterUri, float value)
{
    // Only queues the change; the plug-in sees it at the next run, in the order of the calls.
    pendingSets.emplace_back (uridMap.map (parameterUri.c_str()), value);
}

void Lv2Instance::run (const float* const* in, float* const* out, int numSamples)
{
    if (instance == nullptr)
        return;

    // A longer request is cut to maxBlock, and the rest of the caller's output stays untouched.
    numSamples = std::clamp (numSamples, 0, maxBlock);

    // Control input: one sequence holding a patch:Set per queued parameter, all at frame 0.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapData);
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn.data()), atomBufferBytes);

    const auto patchSet = uridMap.map (LV2_PATCH__Set);
    const auto patchProperty = uridMap.map (LV2_PATCH__property);
    const auto patchValue = uridMap.map (LV2_PATCH__value);

    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    // A message takes 72 bytes: 8 for the time, 16 for the object head and 24 for each of two
    // properties. With the 16-byte sequence head, 75 of them need 5416 bytes, well within the
    // buffer.
    for (const auto& [urid, value] : pendingSets)
    {
        // Each event in a sequence starts with its time stamp, so this must come before the
        // object.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, patchSet);
        lv2_atom_forge_key (&forge, patchProperty);
        lv2_atom_forge_urid (&forge, urid);
        lv2_atom_forge_key (&forge, patchValue);
        lv2_atom_forge_float (&forge, value);
        // Closes the object, so that the next event is counted in the sequence but not in this
        // message.
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    // Each queued change is sent once.
    pendingSets.clear();

    // Control output: an empty chunk of the buffer's capacity for the plug-in to fill.
    auto* outSeq = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
    // Set up again for each run, since the plug-in replaces both type and size. The size leaves
    // out the atom's own 8-byte header: 32768 - 8 = 32760.
    outSeq->atom.type = uridMap.map (LV2_ATOM__Chunk);
    outSeq->atom.size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));

    for (size_t ch = 0; ch < inBuffers.size(); ++ch)
        std::copy (in[ch], in[ch] + numSamples, inBuffers[ch].begin());

    lilv_instance_run (instance, (uint32_t) numSamples);

    for (size_t ch = 0; ch < outBuffers.size(); ++ch)
        std::copy (outBuffers[ch].begin(), outBuffers[ch].begin() + numSamples, out[ch]);

    readOutputSequence();
}

void Lv2Instance::readOutputSequence()
{
    // Only messages from the latest run are kept.
    outputMessages.clear();
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (controlOut.data());
    // If the type is still Chunk, the plug-in wrote no sequence and there is nothing to read.
    if (seq->atom.type != uridMap.map (LV2_ATOM__Sequence))
        return;

    const auto objectType = uridMap.map (LV2_ATOM__Object);
    const auto urid = uridMap.map (LV2_ATOM__URID);
    const auto floatType = uridMap.map (LV2_ATOM__Float);
    const auto patchSet = uridMap.map (LV2_PATCH__Set);

    LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
    {
        if (ev->body.type != objectType)
            continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        if (obj->body.otype != patchSet)
            continue;

        // lv2_atom_object_get fills in only the keys it finds, so both start as null and are
        // tested afterwards.
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (obj, uridMap.map (LV2_PATCH__property), &property,
                             uridMap.map (LV2_PATCH__value), &value, 0);
        if (property != nullptr && property->type == urid && value != nullptr && value->type == floatType)
        {
            // A number this map never issued gives null and is recorded with an empty URI, so its
            // value is not lost.
            const char* uri = uridMap.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            outputMessages.emplace_back (uri != nullptr ? uri : "", reinterpret_cast<const LV2_Atom_Float*> (value)->body);
        }
    }
}
} // namespace morv::hosttest
