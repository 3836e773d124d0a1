#pragma once

// A small LV2 host on lilv: loads one bundle, describes the plug-in's ports and
// parameters, and runs one instance block by block with the features the
// framework's LV2 client requires (urid:map, options with buf-size:maxBlockLength,
// buf-size:boundedBlockLength). Parameters travel as patch:Set messages on the
// control atom port, values in real units.

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morv::hosttest
{
class Lv2World
{
public:
    // bundleFolder must end with a slash.
    Lv2World (const std::string& bundleFolder, const std::string& pluginUri);
    ~Lv2World();

    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;

    const LilvPlugin* plugin() const noexcept { return plug; }
    LilvWorld* world() const noexcept { return lilvWorld; }

    struct ParameterInfo
    {
        std::string uri, label;
        float minimum = 0, maximum = 0, defaultValue = 0;
    };

    // The parameters the plug-in lists as patch:writable, by URI.
    std::map<std::string, ParameterInfo> writableParameters() const;

    struct PortInfo
    {
        uint32_t index;
        std::string symbol;
        bool input, audio, control, atom, reportsLatency;
        std::string designation;
    };
    std::vector<PortInfo> ports() const;

private:
    LilvWorld* lilvWorld = nullptr;
    LilvNode* bundleUri = nullptr;
    const LilvPlugin* plug = nullptr;
};

// Process-wide URI <-> URID table handed to plug-ins.
class UridMap
{
public:
    uint32_t map (const char* uri);
    const char* unmap (uint32_t urid);

private:
    std::mutex lock;
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> uris;
};

class Lv2Instance
{
public:
    Lv2Instance (const Lv2World& world, double sampleRate, int maxBlockSize);
    ~Lv2Instance();

    Lv2Instance (const Lv2Instance&) = delete;
    Lv2Instance& operator= (const Lv2Instance&) = delete;

    bool isValid() const noexcept { return instance != nullptr; }

    // Queues a patch:Set of the parameter (full URI) for the next run().
    void setParameter (const std::string& parameterUri, float value);

    // Runs one block: in and out hold numAudioInputs()/numAudioOutputs() channels.
    void run (const float* const* in, float* const* out, int numSamples);

    int numAudioInputs() const noexcept { return (int) audioIn.size(); }
    int numAudioOutputs() const noexcept { return (int) audioOut.size(); }
    float latency() const noexcept { return latencyValue; }

    // patch:Set messages the plug-in sent during the last run(), as (URI, value).
    const std::vector<std::pair<std::string, float>>& lastOutputMessages() const noexcept { return outputMessages; }

private:
    void readOutputSequence();

    UridMap& uridMap;
    LV2_URID_Map mapData {};
    LV2_URID_Unmap unmapData {};
    int32_t maxBlockValue = 0, minBlockValue = 1;
    std::array<LV2_Options_Option, 3> options {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::array<const LV2_Feature*, 5> features {};
    LilvInstance* instance = nullptr;
    int maxBlock;

    std::vector<uint32_t> audioIn, audioOut;
    std::vector<std::vector<float>> inBuffers, outBuffers;
    float latencyValue = -1.0f, freeWheeling = 0.0f, enabled = 1.0f, unusedControl = 0.0f;

    // Atom sequences, 8-byte aligned as LV2 atoms must be.
    std::vector<uint64_t> controlIn, controlOut;
    std::vector<std::pair<uint32_t, float>> pendingSets;
    std::vector<std::pair<std::string, float>> outputMessages;
};
} // namespace morv::hosttest
