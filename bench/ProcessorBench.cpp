// The whole audio path: processBlock at every oversampling factor with default
// and worst-case settings, against the framework's oversampler alone (its floor);
// cost per sample against the host block size; denormal-range input.

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

#include <memory>

using namespace fennikbench;

namespace
{
const char* const factorNames[] = { "1x", "2x", "4x", "8x" };

enum class Settings { defaults, worst };

const char* settingsName (Settings s) { return s == Settings::defaults ? "default" : "worst"; }

// Every EQ band active, level match on, true-peak safety on (its default).
void applyWorstCase (MorvClipAudioProcessor& p)
{
    p.setParam ("p1_on", 1.0f); // low cut, 25 Hz
    p.setParam ("p8_on", 1.0f); // high cut, 20 kHz
    const float peqGains[] = { 2.0f, -3.0f, 1.5f, -2.0f, 3.0f, -1.5f }; // bands 2..7
    for (int b = 2; b <= 7; ++b)
        p.setParam (ID::peq (b, "_gain"), peqGains[b - 2]);
    for (int b = 1; b <= 20; ++b)
        p.setParam (ID::geq (b), (b % 2 == 0 ? 1.0f : -1.0f) * (0.5f + 0.25f * (float) (b % 5)));
    p.setParam (ID::match, 1.0f);
    p.setParam (ID::tpSafe, 1.0f);
}

struct Rig
{
    std::unique_ptr<MorvClipAudioProcessor> processor;
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
    int pos = 0;

    Rig (Settings s, int factorIndex, int block)
        : processor (std::make_unique<MorvClipAudioProcessor>()), io (2, block)
    {
        auto& p = *processor;
        p.setRateAndBufferSizeDetails (sampleRate, block);
        if (s == Settings::worst)
            applyWorstCase (p);
        p.setParam (ID::os, (float) factorIndex);
        p.prepareToPlay (sampleRate, block); // smoothers start on the settings
    }

    void run (const juce::AudioBuffer<float>& source)
    {
        copyWrapped (source, pos, io);
        processor->processBlock (io, midi);
    }

    // Three seconds of audio, so that the meters and level match are running.
    void warmUp (const juce::AudioBuffer<float>& source)
    {
        for (int done = 0; done < (int) (3.0 * sampleRate); done += io.getNumSamples())
            run (source);
    }
};

const juce::AudioBuffer<float>& music()
{
    static const auto b = makeMusic (2, (int) (10.0 * sampleRate));
    return b;
}

// Amplitude falling geometrically from 1e-38 to 1e-45 over one second, then again.
const juce::AudioBuffer<float>& denormalTail()
{
    static const auto b = []
    {
        auto m = makeMusic (2, (int) sampleRate);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < m.getNumSamples(); ++i)
            {
                const double level = 1.0e-38 * std::pow (1.0e-7, (double) i / m.getNumSamples());
                m.setSample (ch, i, (float) (level * (double) m.getSample (ch, i)));
            }
        return m;
    }();
    return b;
}

const juce::AudioBuffer<float>& denormalConstant()
{
    static const auto b = []
    {
        juce::AudioBuffer<float> m (2, 4096);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (m.getWritePointer (ch), 1.0e-40f, m.getNumSamples());
        return m;
    }();
    return b;
}

// 1x: the whole path alone (there is no oversampler to compare with).
void processBlockBench (benchmark::State& state, Settings s, int factorIndex, int block)
{
    Rig rig (s, factorIndex, block);
    rig.warmUp (music());
    for (auto _ : state)
    {
        rig.run (music());
        benchmark::ClobberMemory();
    }
    setRealtimeCounter (state, block);
}

// The framework's oversampler, up and down, nothing else: the same channel
// count, filter, factor and block as the processor's.
struct OversamplerOnly
{
    juce::dsp::Oversampling<float> os;
    juce::AudioBuffer<float> io;
    int pos = 0;

    OversamplerOnly (int factorIndex, int block)
        : os (2, (size_t) factorIndex, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, false, true),
          io (2, block)
    {
        os.initProcessing ((size_t) block);
    }

    void run (const juce::AudioBuffer<float>& source)
    {
        juce::ScopedNoDenormals noDenormals;
        copyWrapped (source, pos, io);
        juce::dsp::AudioBlock<float> audio (io);
        os.processSamplesUp (audio);
        os.processSamplesDown (audio);
    }
};

// 1 and 2: processBlock and the oversampler alone, block by block in turn.
void againstOversampler (benchmark::State& state, Settings s, int factorIndex, int block)
{
    Rig rig (s, factorIndex, block);
    rig.warmUp (music());
    OversamplerOnly floor (factorIndex, block);
    floor.run (music());
    PairedTimes times;
    for (auto _ : state)
    {
        times.timeSubject ([&] { rig.run (music()); });
        times.timeReference ([&] { floor.run (music()); });
        benchmark::ClobberMemory();
    }
    times.report (state, block);
}

// 5: the same frames as blocks of `block` samples and as blocks of 512.
void againstBlock512 (benchmark::State& state, int block)
{
    constexpr int reference = 512;
    const int frames = std::max (block, reference);
    Rig small (Settings::worst, 2, block), large (Settings::worst, 2, reference);
    small.warmUp (music());
    large.warmUp (music());
    PairedTimes times;
    for (auto _ : state)
    {
        times.timeSubject ([&] { for (int done = 0; done < frames; done += block) small.run (music()); });
        times.timeReference ([&] { for (int done = 0; done < frames; done += reference) large.run (music()); });
        benchmark::ClobberMemory();
    }
    times.report (state, frames);
}

// 8: denormal-range input against programme material, same settings.
void againstMusic (benchmark::State& state, const juce::AudioBuffer<float>& source, int block)
{
    Rig quiet (Settings::worst, 2, block), loud (Settings::worst, 2, block);
    quiet.warmUp (music()); // the filters then decay into the denormal range
    loud.warmUp (music());
    quiet.run (source);
    PairedTimes times;
    for (auto _ : state)
    {
        times.timeSubject ([&] { quiet.run (source); });
        times.timeReference ([&] { loud.run (music()); });
        benchmark::ClobberMemory();
    }
    times.report (state, block);
}

// 9: restoring a state whose parameter tag repeats one attribute n times (a
// damaged or hostile project file). Items per second stay flat as n grows when
// the restore is linear in the size of the state.
void restoreRepeatedAttribute (benchmark::State& state, int n)
{
    MorvClipAudioProcessor source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);
    std::string text (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
    const auto at = text.find ("/>", text.find ("<PARAM id=\"drive\""));
    std::string repeats;
    for (int i = 0; i < n; ++i)
        repeats += " value=\"-11\"";
    text.insert (at, repeats);

    juce::MemoryOutputStream out;
    out.writeInt (0x21324356); // the framework's magic number for XML
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    const auto data = out.getMemoryBlock();

    MorvClipAudioProcessor p;
    for (auto _ : state)
        p.setStateInformation (data.getData(), (int) data.getSize());
    state.SetItemsProcessed ((int64_t) state.iterations() * n);
}

void registerAll()
{
    // 9.
    for (int n : { 10000, 40000, 80000 })
        benchmark::RegisterBenchmark (("state restore/attribute repeated/" + std::to_string (n)).c_str(),
                                      [n] (benchmark::State& st) { restoreRepeatedAttribute (st, n); })
            ->Unit (benchmark::kMillisecond);

    constexpr int hostBlock = 512;
    const std::string blockText = "/block:" + std::to_string (hostBlock);

    // 1 and 2.
    for (auto s : { Settings::defaults, Settings::worst })
    {
        const std::string alone = std::string ("processBlock/") + settingsName (s) + "/1x" + blockText;
        benchmark::RegisterBenchmark (alone.c_str(), [s] (benchmark::State& st) { processBlockBench (st, s, 0, hostBlock); });

        for (int f = 1; f < 4; ++f)
        {
            const std::string name = std::string ("processBlock vs oversampler alone/") + settingsName (s) + "/"
                                   + factorNames[f] + blockText;
            benchmark::RegisterBenchmark (name.c_str(), [s, f] (benchmark::State& st) { againstOversampler (st, s, f, hostBlock); });

            Ratio r;
            r.label = std::string (settingsName (s)) + " " + factorNames[f] + ": processBlock / oversampler alone";
            r.numerator = name;
            r.kind = RatioKind::counter;
            r.counter = "cost_ratio";
            if (s == Settings::worst && f >= 2)
                r.goal = 1.5;
            addRatio (r);
        }
    }

    // 5: cost per sample against the host block size (worst case, 4x).
    for (int block : { 16, 32, 64, 4096 })
    {
        const std::string name = "block size/worst/4x/block:" + std::to_string (block) + " vs block:512";
        benchmark::RegisterBenchmark (name.c_str(), [block] (benchmark::State& st) { againstBlock512 (st, block); });

        Ratio r;
        r.label = "worst 4x: cost per sample, block " + std::to_string (block) + " / block 512";
        r.numerator = name;
        r.kind = RatioKind::counter;
        r.counter = "cost_ratio";
        if (block == 32)
            r.goal = 2.0;
        addRatio (r);
    }

    // 8: denormal-range input against normal-level input (worst case, 4x).
    const std::pair<const char*, const juce::AudioBuffer<float>& (*)()> inputs[] = {
        { "tail 1e-38..1e-45", denormalTail },
        { "constant 1e-40", denormalConstant },
    };
    for (const auto& [what, source] : inputs)
    {
        const std::string name = std::string ("denormal input/worst/4x") + blockText + "/" + what + " vs music";
        benchmark::RegisterBenchmark (name.c_str(), [source = source] (benchmark::State& st) { againstMusic (st, source(), hostBlock); });

        Ratio r;
        r.label = std::string ("worst 4x: denormal input (") + what + ") / music";
        r.numerator = name;
        r.kind = RatioKind::counter;
        r.counter = "cost_ratio";
        r.goal = 1.1; // about 1: no slowdown
        addRatio (r);
    }
}
} // namespace

int main (int argc, char** argv)
{
    registerAll();
    return runMain (argc, argv, "processor");
}
