#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../dsp/ClipKernel.h"
#include "../dsp/BypassFade.h"
#include "../dsp/ClipMath.h"
#include "../dsp/DryDelay.h"
#include "../dsp/HalfBandOversampler.h"
#include "../dsp/LoudnessMeter.h"
#include "../dsp/MasterEQ.h"
#include "../dsp/TruePeakLimiter.h"
#include "ParameterIDs.h"
#include "PlatformTargets.h"

// States of an AUTO MASTER run; listening to adjusting count as busy.
enum class AutoMasterState : int
{
    idle = 0,
    listening = 1,
    analysing = 2,
    refining = 3,
    adjusting = 4,
    done = 5
};

class MorvClipAudioProcessor : public juce::AudioProcessor,
                               public juce::Timer
{
public:
    // One column of the peak scope: largest magnitude into and out of the clip curve.
    struct ScopeColumn
    {
        float inPeak = 0.0f;
        float outPeak = 0.0f;
    };

    static constexpr int numPrograms = 15;
    static constexpr int scopeFifoSize = 4096;
    static constexpr int outputRingSize = 8192;
    static constexpr int maxDryDelay = 4096;

    // Input samples beyond +96 dBFS are no audio (random bytes read as floats, a
    // broken upstream plug-in) and, like NaN and infinities, are replaced by silence
    // at the entrance: past this they would overflow the filters and meters.
    static constexpr float maxInputMagnitude = 65536.0f;

    // A real stored state is a few kilobytes; larger data is refused unread.
    static constexpr int maxStoredStateBytes = 1 << 20;
    // No element of a real state carries more than a handful of attributes.
    static constexpr int maxStoredAttributes = 64;

    MorvClipAudioProcessor();
    ~MorvClipAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Host bypass: the input delayed by the reported latency, faded in and out.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    // Length of the fade when the host switches bypass.
    static constexpr double bypassFadeSeconds = 0.02;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The XML of a stored state (the framework's binary wrapper, as hosts keep it)
    // when the data is safe to read and is this plug-in's state; nullptr otherwise.
    static std::unique_ptr<juce::XmlElement> readStoredState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    void timerCallback() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    static const juce::StringArray& styleNames();
    static const std::vector<Platform>& platforms();
    static const std::array<std::array<float, 20>, 7>& styleCurves();

    // Index of the row a raw "target" value selects (truncated, limited to the table).
    static int platformIndex (float rawTargetValue) noexcept;
    // Index of the style a raw "style" value selects (truncated, limited to 0..6).
    static int styleIndex (float rawStyleValue) noexcept;

    // Latency in samples of an oversampling choice (0 = 1x ... 3 = 8x; others limited to that).
    static int latencyForChoice (int choice);

    // Program-made parameter write, recorded by the host as one gesture.
    void setParam (const juce::String& id, float value);

    //== AUTO MASTER (message thread) ==============================================
    void startAutoMaster();
    void cancelAutoMaster();
    void undoAutoMaster();
    juce::String getAutoMasterStatus() const;
    bool isAutoMasterBusy() const noexcept;
    bool canUndoAutoMaster() const noexcept { return amUndoState.isValid(); }
    void computeAutoMasterSettings();
    void computeRefine();

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    // Display feeds: single producer (audio thread), single consumer (message thread).
    juce::AbstractFifo scopeFifo { scopeFifoSize };
    std::array<ScopeColumn, scopeFifoSize> scopeColumns {};
    std::atomic<float> clipDb { 0.0f };
    std::array<std::atomic<float>, outputRingSize> outputRing {};
    std::atomic<int> outputRingPos { 0 };
    std::atomic<double> currentSampleRate { 44100.0 };

    // Copies the n most recent output-ring samples, oldest first, into dest.
    void copyRecentOutput (float* dest, int n) const noexcept;
    // Moves every waiting scope column into dest (up to maxColumns); returns how many.
    int readScopeColumns (ScopeColumn* dest, int maxColumns) noexcept;

    morv::LoudnessMeter inputMeter, outputMeter;

    // AUTO MASTER run state shared with the audio thread.
    std::atomic<int> amState { (int) AutoMasterState::idle };
    std::atomic<float> amProgress { 0.0f };
    std::atomic<bool> amResetRequested { false };
    morv::LoudnessMeter autoMasterMeter;

    int getChunkSize() const noexcept { return chunkSize; }
    int getNumProcessedChannels() const noexcept { return numChannels; }
    int getOversamplingIndex() const noexcept { return osIndex; }
    int getSamplesPerColumn() const noexcept { return samplesPerColumn; }
    const morv::MasterEQ& getMasterEq() const noexcept { return masterEq; }

private:
    struct RawParams
    {
        std::atomic<float>* drive = nullptr;
        std::atomic<float>* ceiling = nullptr;
        std::atomic<float>* knee = nullptr;
        std::atomic<float>* grade = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* os = nullptr;
        std::atomic<float>* delta = nullptr;
        std::atomic<float>* compare = nullptr;
        std::atomic<float>* match = nullptr;
        std::atomic<float>* tpSafe = nullptr;
        std::atomic<float>* peqOn = nullptr;
        std::atomic<float>* geqOn = nullptr;
        struct Band { std::atomic<float>* on = nullptr, *type = nullptr, *freq = nullptr, *gain = nullptr, *q = nullptr; };
        std::array<Band, morv::MasterEQ::numPeqBands> peq {};
        std::array<std::atomic<float>*, morv::MasterEQ::numGeqBands> geq {};
    };

    // Parameter values read once per chunk.
    struct ChunkParams
    {
        float drive, ceiling, knee, output, mix;
        int grade;
        bool delta, compare, match, tpSafe, peqOn, geqOn;
    };

    ChunkParams readChunkParams() const noexcept;
    void processBlockWithBypass (juce::AudioBuffer<float>& buffer, bool bypassed);
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n);
    void applyOversamplingChange (int choice);
    void updateEqFromParams();
    void clipKernel (juce::dsp::AudioBlock<float>& block, float ceilingGain, float kneeStartGain, bool delta) noexcept;
    void publishColumn() noexcept;
    void publishOutput (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void updateLevelMatchTarget (bool on) noexcept;
    void applyLevelMatch (juce::AudioBuffer<float>& buffer, int start, int n, int nch, bool on, bool compare) noexcept;
    void reportLatency (int samples);
    void restoreExactValues (const juce::ValueTree& restored);

    // Tells the host the latency of a new oversampling choice as soon as the
    // parameter changes, not only when the audio thread next applies it.
    struct OversamplingLatencyListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit OversamplingLatencyListener (MorvClipAudioProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String&, float newValue) override;
        MorvClipAudioProcessor& owner;
    };
    OversamplingLatencyListener osLatencyListener { *this };

    // The VST3 client passes parameter writes to the host only from its message
    // thread and outside its own parameter callbacks, and a host may choose a
    // program from another thread or inside such a callback. So after every
    // program change the chosen values are announced once more from the message
    // thread, together with the program change itself.
    struct ProgramAnnouncer : juce::AsyncUpdater
    {
        explicit ProgramAnnouncer (MorvClipAudioProcessor& p) : owner (p) {}
        void handleAsyncUpdate() override { owner.announceProgram(); }
        MorvClipAudioProcessor& owner;
    };
    ProgramAnnouncer programAnnouncer { *this };
    void announceProgram();

    // AUTO MASTER audio-thread hooks.
    void autoMasterBlockStart() noexcept;
    void autoMasterListen (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void autoMasterRefine (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept;
    void prepareAutoMaster (double sampleRate);

    RawParams raw;

    int chunkSize = 512;
    int numChannels = 2;
    bool prepared = false;

    std::array<std::unique_ptr<morv::HalfBandOversampler>, 4> oversamplers;
    int osIndex = -1;
    morv::DryDelay dryDelay;
    morv::BypassFade bypassFade;
    morv::TruePeakLimiter truePeakLimiter;
    juce::AudioBuffer<float> dryBuffer;
    // The chunk's input as the input meter measures it, alongside the output meter.
    juce::AudioBuffer<float> meterInput;

    morv::MasterEQ masterEq;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> driveGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixAmount { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> matchGain { 1.0f };

    // Instructions the clip kernel runs on, chosen once for this machine.
    morv::ClipIsa clipIsa = morv::bestClipIsa();
    // Short-term readings of the meters' latest hops, which the level-match
    // target follows: it changes only where a hop ends, at a fixed sample.
    float matchInputReading = -100.0f;
    float matchOutputReading = -100.0f;

    float lastCeiling = 1.0f;
    float lastKneeStart = 1.0f;

    // Scope column being accumulated and clip depth of the running chunk.
    ScopeColumn columnAccum;
    int columnCount = 0;
    int samplesPerColumn = 330;
    float chunkClipRatio = 1.0f;
    int outputRingWrite = 0;

    // Latency found on the audio thread, handed to the host from the message thread.
    std::atomic<int> pendingLatency { -1 };
    // The thread inside prepareToPlay, if any: only that thread tells the host at
    // once (a host thread may automate the factor meanwhile and reads this too).
    std::atomic<std::thread::id> preparingThread {};

    int currentProgram = 0;

    // AUTO MASTER: audio-thread measurements, read by the timer only in analysing/adjusting.
    std::array<morv::BiquadCoeffs, 20> amBandCoeffs {};
    std::array<std::array<double, 2>, 20> amBandState {};
    std::array<double, 20> amBandEnergy {};
    double amActiveSamples = 0.0;
    double amSampleRate = 44100.0;
    std::vector<double> amScratch; // mono sum of a chunk, sized in prepareToPlay

    // AUTO MASTER: message-thread only.
    int amPass = 0;
    juce::ValueTree amUndoState;
    juce::String amStatusKey;
    juce::String amPlatformName;
    float amTargetLufs = 0.0f;
    float amInputLufs = -100.0f;
    float amOutputLufs = -100.0f;

    friend struct MorvClipProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvClipAudioProcessor)
};
