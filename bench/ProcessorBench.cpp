// The whole audio path: processBlock at every oversampling factor with default
// and worst-case settings, against the framework's oversampler alone (its floor);
// cost per sample against the host block size; denormal-range input.

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"

#include <memory>
#include <type_traits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
#endif

using namespace fennikbench;

namespace
{
const char* const factorNames[] = { "1x", "2x", "4x", "8x" };

enum class Settings { defaults, worst, curveBound };

const char* settingsName (Settings s)
{
    return s == Settings::defaults ? "default" : (s == Settings::worst ? "worst" : "curve-bound");
}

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

// The worst case with every sample inside the curve: pink noise driven +16.8 dB
// into a -12 dB ceiling with the widest knee.
void applyCurveBound (MorvClipAudioProcessor& p)
{
    applyWorstCase (p);
    p.setParam (ID::drive, 16.8f);
    p.setParam (ID::ceiling, -12.0f);
    p.setParam (ID::knee, 1.0f);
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
        else if (s == Settings::curveBound)
            applyCurveBound (p);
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

// Ten seconds of stereo pink noise at about -12 dBFS RMS (Paul Kellet's filter).
const juce::AudioBuffer<float>& pinkNoise()
{
    static const auto b = []
    {
        juce::AudioBuffer<float> m (2, (int) (10.0 * sampleRate));
        juce::Random random (11);
        for (int ch = 0; ch < 2; ++ch)
        {
            double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
            for (int i = 0; i < m.getNumSamples(); ++i)
            {
                const double w = random.nextDouble() * 2.0 - 1.0;
                b0 = 0.99886 * b0 + w * 0.0555179;
                b1 = 0.99332 * b1 + w * 0.0750759;
                b2 = 0.96900 * b2 + w * 0.1538520;
                b3 = 0.86650 * b3 + w * 0.3104856;
                b4 = 0.55000 * b4 + w * 0.5329522;
                b5 = -0.7616 * b5 - w * 0.0168980;
                const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
                b6 = w * 0.115926;
                m.setSample (ch, i, (float) (0.05 * pink));
            }
        }
        return m;
    }();
    return b;
}

const juce::AudioBuffer<float>& sourceFor (Settings s) { return s == Settings::curveBound ? pinkNoise() : music(); }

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
    rig.warmUp (sourceFor (s));
    for (auto _ : state)
    {
        rig.run (sourceFor (s));
        benchmark::ClobberMemory();
    }
    setRealtimeCounter (state, block);
}

// An oversampler up and down, nothing else: the same channel count, factor and
// block as the processor's. The framework's (half-band equiripple FIR, integer
// latency) or the processor's own.
using FrameworkOversampler = juce::dsp::Oversampling<float>;

template <typename Oversampler>
Oversampler makeOversampler (int factorIndex)
{
    if constexpr (std::is_same_v<Oversampler, FrameworkOversampler>)
        return FrameworkOversampler (2, (size_t) factorIndex, FrameworkOversampler::filterHalfBandFIREquiripple, false, true);
    else
        return Oversampler (2, factorIndex);
}

template <typename Oversampler>
struct OversamplerAlone
{
    Oversampler os;
    juce::AudioBuffer<float> io;
    int pos = 0;

    OversamplerAlone (int factorIndex, int block) : os (makeOversampler<Oversampler> (factorIndex)), io (2, block)
    {
        if constexpr (std::is_same_v<Oversampler, FrameworkOversampler>)
            os.initProcessing ((size_t) block);
        else
            os.initProcessing (block);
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

using OversamplerOnly = OversamplerAlone<FrameworkOversampler>;
using OwnOversamplerOnly = OversamplerAlone<morv::HalfBandOversampler>;

// The oversampling filters' arithmetic and nothing else: as many multiply-adds per
// frame and channel as the processor's filters perform, four lanes at a time from
// a buffer in the cache, with independent sums.
// The multiply-adds of the oversampling filters at the widest vectors this
// processor has, four independent sums so that the adds do not wait on each
// other: what the filters would cost if they were only arithmetic.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__ ((target ("avx512f"))) float multiplyAdds512 (const float* history, const float* taps, int groups, int frames)
{
    __m512 total = _mm512_setzero_ps();
    for (int frame = 0; frame < frames; ++frame)
    {
        __m512 acc[4] = { _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps() };
        for (int g = 0; g < groups; ++g)
            acc[g & 3] = _mm512_add_ps (acc[g & 3], _mm512_mul_ps (_mm512_loadu_ps (history + 16 * g), _mm512_loadu_ps (taps + 16 * g)));
        total = _mm512_add_ps (total, _mm512_add_ps (_mm512_add_ps (acc[0], acc[1]), _mm512_add_ps (acc[2], acc[3])));
    }
    alignas (64) float lanes[16];
    _mm512_store_ps (lanes, total);
    return lanes[0];
}

__attribute__ ((target ("avx"))) float multiplyAdds256 (const float* history, const float* taps, int groups, int frames)
{
    __m256 total = _mm256_setzero_ps();
    for (int frame = 0; frame < frames; ++frame)
    {
        __m256 acc[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
        for (int g = 0; g < 2 * groups; ++g)
            acc[g & 3] = _mm256_add_ps (acc[g & 3], _mm256_mul_ps (_mm256_loadu_ps (history + 8 * g), _mm256_loadu_ps (taps + 8 * g)));
        total = _mm256_add_ps (total, _mm256_add_ps (_mm256_add_ps (acc[0], acc[1]), _mm256_add_ps (acc[2], acc[3])));
    }
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, total);
    return lanes[0];
}
#endif

struct MultiplyAddFloor
{
    std::vector<float> taps, history;
    int perFrame = 0, block = 0;
    float sink = 0.0f;

    MultiplyAddFloor (int factorIndex, int blockSize) : block (blockSize)
    {
        perFrame = morv::HalfBandOversampler (2, factorIndex).multiplyAddsPerFrame();
        const size_t n = (size_t) ((perFrame + 15) / 16 * 16);
        taps.assign (n, 0.25f);
        history.assign (n, 0.5f);
    }

    void run (const juce::AudioBuffer<float>&)
    {
        const int groups = (int) taps.size() / 16;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        static const bool has512 = __builtin_cpu_supports ("avx512f"), has256 = __builtin_cpu_supports ("avx");
        if (has512)
            sink += multiplyAdds512 (history.data(), taps.data(), groups, 2 * block);
        else if (has256)
            sink += multiplyAdds256 (history.data(), taps.data(), groups, 2 * block);
        else
#endif
        {
            for (int frame = 0; frame < 2 * block; ++frame)
                for (size_t i = 0; i < taps.size(); ++i)
                    sink += history[i] * taps[i];
        }
        benchmark::DoNotOptimize (sink);
    }
};

// 1 and 2: processBlock and an oversampler alone, block by block in turn.
template <typename Floor>
void againstFloor (benchmark::State& state, Settings s, int factorIndex, int block)
{
    Rig rig (s, factorIndex, block);
    rig.warmUp (sourceFor (s));
    Floor floor (factorIndex, block);
    floor.run (sourceFor (s));
    PairedTimes times;
    for (auto _ : state)
    {
        times.timeSubject ([&] { rig.run (sourceFor (s)); });
        times.timeReference ([&] { floor.run (sourceFor (s)); });
        benchmark::ClobberMemory();
    }
    times.report (state, block);
}

void againstOversampler (benchmark::State& state, Settings s, int factorIndex, int block)
{
    againstFloor<OversamplerOnly> (state, s, factorIndex, block);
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
    for (auto s : { Settings::defaults, Settings::worst, Settings::curveBound })
    {
        const std::string alone = std::string ("processBlock/") + settingsName (s) + "/1x" + blockText;
        benchmark::RegisterBenchmark (alone.c_str(), [s] (benchmark::State& st) { processBlockBench (st, s, 0, hostBlock); });

        // Real-time factor on its own, for the figures a user reads.
        for (int f = 1; f < 4 && s != Settings::defaults; ++f)
        {
            const std::string rt = std::string ("processBlock/") + settingsName (s) + "/" + factorNames[f] + blockText;
            benchmark::RegisterBenchmark (rt.c_str(), [s, f] (benchmark::State& st) { processBlockBench (st, s, f, hostBlock); });
            if (s == Settings::curveBound)
            {
                Ratio r;
                r.label = std::string ("curve-bound ") + factorNames[f] + ": real-time factor";
                r.numerator = rt;
                r.kind = RatioKind::value;
                r.counter = "rt";
                if (f == 3)
                {
                    r.goal = 150.0;
                    r.goalIsMaximum = false;
                }
                addRatio (r);
            }
        }

        // Against the processor's own oversampler and the filters' multiply-add floor.
        for (int f = 1; f < 4 && s != Settings::defaults; ++f)
        {
            const std::string own = std::string ("processBlock vs own oversampler alone/") + settingsName (s) + "/"
                                  + factorNames[f] + blockText;
            benchmark::RegisterBenchmark (own.c_str(), [s, f] (benchmark::State& st) { againstFloor<OwnOversamplerOnly> (st, s, f, hostBlock); });
            Ratio r;
            r.label = std::string (settingsName (s)) + " " + factorNames[f] + ": processBlock / own oversampler alone";
            r.numerator = own;
            r.kind = RatioKind::counter;
            r.counter = "cost_ratio";
            addRatio (r);

            const std::string mac = std::string ("processBlock vs filter multiply-adds/") + settingsName (s) + "/"
                                  + factorNames[f] + blockText;
            benchmark::RegisterBenchmark (mac.c_str(), [s, f] (benchmark::State& st) { againstFloor<MultiplyAddFloor> (st, s, f, hostBlock); });
            Ratio m;
            m.label = std::string (settingsName (s)) + " " + factorNames[f] + ": processBlock / filter multiply-add floor";
            m.numerator = mac;
            m.kind = RatioKind::counter;
            m.counter = "cost_ratio";
            addRatio (m);
        }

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
