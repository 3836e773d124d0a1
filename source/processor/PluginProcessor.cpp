#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"
#include "../i18n/XmlTextCheck.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define MORV_PROCESSOR_SSE2 1
#else
 #define MORV_PROCESSOR_SSE2 0
#endif

namespace
{
using morv::ClipMath;

//== Value texts ================================================================
juce::String dbStr (float v, int)
{
    return (v > 0.0f ? "+" : "") + juce::String (v, 1) + " dB";
}

juce::String pctStr (float v, int)
{
    return juce::String (juce::roundToInt (v)) + " %";
}

juce::String hzStr (float v, int)
{
    if (v < 1000.0f)
        return juce::String (juce::roundToInt (v)) + " Hz";

    // Round in the Hz domain so that 4525 Hz reads 4.53 kHz, as a person would write it.
    if (v < 10000.0f)
        return juce::String (std::round ((double) v / 10.0) / 100.0, 2) + " kHz";
    return juce::String (std::round ((double) v / 100.0) / 10.0, 1) + " kHz";
}

//== Factory programs ===========================================================
struct Preset
{
    const char* name;
    float drive, ceiling, knee;
    int grade, style, oversampling;
};

constexpr Preset presets[MorvClipAudioProcessor::numPrograms] = {
    { "Init",                 0.0f, -0.5f, 0.35f, 3, 2, 1 },
    { "Transparant",          0.0f, -1.0f, 0.85f, 1, 0, 1 },
    { "House Warm",           3.0f, -1.0f, 0.60f, 2, 0, 1 },
    { "House Loud",           6.0f, -0.8f, 0.45f, 3, 0, 1 },
    { "Techno Punch",         6.0f, -0.5f, 0.35f, 3, 1, 1 },
    { "Hard Techno Slam",     9.0f, -0.3f, 0.20f, 4, 2, 2 },
    { "Hard Techno Destroy", 12.0f, -0.3f, 0.05f, 5, 2, 2 },
    { "Hardstyle Euphoric",   8.0f, -0.3f, 0.25f, 4, 3, 2 },
    { "Hardstyle Kick",      10.0f, -0.3f, 0.15f, 4, 3, 2 },
    { "Raw Power",           11.0f, -0.3f, 0.10f, 5, 4, 2 },
    { "Raw Screech",         13.0f, -0.3f, 0.05f, 5, 4, 2 },
    { "Hardcore Mainstage",   9.0f, -0.3f, 0.20f, 4, 5, 2 },
    { "Hardcore Gabber",     12.0f, -0.3f, 0.10f, 5, 5, 2 },
    { "Uptempo Mild",        10.0f, -0.3f, 0.15f, 4, 6, 2 },
    { "Uptempo Terror",      14.0f, -0.3f, 0.05f, 5, 6, 2 },
};

//== Parametric band defaults ===================================================
struct PeqDefault
{
    morv::FilterType type;
    float freq;
    bool on;
};

constexpr PeqDefault peqDefaults[morv::MasterEQ::numPeqBands] = {
    { morv::FilterType::LowCut,    25.0f,    false },
    { morv::FilterType::LowShelf,  60.0f,    true },
    { morv::FilterType::Bell,      120.0f,   true },
    { morv::FilterType::Bell,      300.0f,   true },
    { morv::FilterType::Bell,      1000.0f,  true },
    { morv::FilterType::Bell,      3000.0f,  true },
    { morv::FilterType::HighShelf, 10000.0f, true },
    { morv::FilterType::HighCut,   20000.0f, false },
};

inline bool isOn (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed) > 0.5f; }
inline float get (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
inline int getInt (const std::atomic<float>* p) noexcept
{
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, v) : 0;
}

// Replaces NaN, infinities and samples beyond maxInputMagnitude by silence so
// they cannot overflow or poison filter and meter state.
void sanitise (float* x, int n) noexcept
{
    constexpr float bound = MorvClipAudioProcessor::maxInputMagnitude;
    int i = 0;
#if MORV_PROCESSOR_SSE2
    // On the magnitude's bits (sign cleared) one signed compare finds both: NaN and
    // infinities have all exponent bits set and so compare above any finite bound.
    const __m128i magnitude = _mm_set1_epi32 (0x7fffffff);
    const __m128i limit = _mm_set1_epi32 (0x47800000); // the bits of 65536.0f
    static_assert (bound == 65536.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128i bits = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i));
        const __m128i bad = _mm_cmpgt_epi32 (_mm_and_si128 (bits, magnitude), limit);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (x + i), _mm_andnot_si128 (bad, bits));
    }
#endif
    for (; i < n; ++i)
        if (! (std::abs (x[i]) <= bound))
            x[i] = 0.0f;
}

// Calls f (i, value) with the next n values of a smoother. The smoother is
// stepped as a local copy, so that its state stays in registers rather than
// being reloaded after every store into the audio (which could alias it).
template <typename Smoothed, typename Function>
inline void forEachNextValue (Smoothed& smoothed, int n, Function&& f) noexcept
{
    auto local = smoothed;
    for (int i = 0; i < n; ++i)
        f (i, local.getNextValue());
    smoothed = local;
}

// Two smoothers stepped together, as forEachNextValue.
template <typename SmoothedA, typename SmoothedB, typename Function>
inline void forEachNextValue (SmoothedA& a, SmoothedB& b, int n, Function&& f) noexcept
{
    auto localA = a;
    auto localB = b;
    for (int i = 0; i < n; ++i)
    {
        const auto va = localA.getNextValue();
        const auto vb = localB.getNextValue();
        f (i, va, vb);
    }
    a = localA;
    b = localB;
}

// The text of a saved state as getXmlFromBinary reads it from the framework's
// wrapper (magic number, length, text); empty when it would read none.
std::string_view storedXmlText (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    return { static_cast<const char*> (data) + 8, (size_t) std::min (sizeInBytes - 8, length) };
}

// The framework's XML reader keeps an attribute that a tag repeats, and the tree
// made from it then answers with the first but saves the last: a restored
// parameter would run on one value and be saved with another. As for a repeated
// parameter child, the first one counts. Works on the tree, whose properties are
// indexed in constant time (the XML element's are a linked list), with a hash set,
// and rebuilds a node that repeats (removing properties one by one searches the
// list for each name again), so that a tag repeating one attribute many thousand
// times costs linear time. Gives an invalid tree when the node holds more
// distinct properties than any real state.
juce::ValueTree withoutRepeatedProperties (juce::ValueTree node)
{
    const int count = node.getNumProperties();
    std::unordered_set<const void*> seen;
    seen.reserve ((size_t) std::min (count, MorvClipAudioProcessor::maxStoredAttributes + 1));
    std::vector<int> firsts;
    for (int i = 0; i < count; ++i)
        if (seen.insert (node.getPropertyName (i).getCharPointer().getAddress()).second)
        {
            if ((int) seen.size() > MorvClipAudioProcessor::maxStoredAttributes)
                return {};
            firsts.push_back (i);
        }

    if ((int) firsts.size() == count)
        return node;

    juce::ValueTree rebuilt (node.getType());
    for (int i : firsts)
        rebuilt.setProperty (node.getPropertyName (i), node.getProperty (node.getPropertyName (i)), nullptr);

    std::vector<juce::ValueTree> children (node.begin(), node.end());
    node.removeAllChildren (nullptr); // from the end: constant time each
    for (const auto& child : children)
        rebuilt.appendChild (child, nullptr);
    return rebuilt;
}

// A stored parameter value as a number: false when it is missing or not a number.
bool parseStoredNumber (const juce::var& v, double& out)
{
    if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
    {
        out = (double) v;
        return ! std::isnan (out);
    }
    if (! v.isString())
        return false;

    const auto text = v.toString().trim();
    if (text.isEmpty())
        return false;

    // Read with the "C" rules whatever the process locale is: hosts often switch to
    // the user's locale, where C's strtod stops at the point of "7.25".
    const auto utf8 = text.toStdString();
    const char* first = utf8.c_str();
    const char* last = first + utf8.size();
    if (*first == '+' && first[1] != '-')
        ++first;
    const auto [end, error] = std::from_chars (first, last, out);
    return error == std::errc() && end == last && ! std::isnan (out);
}
} // namespace

//==============================================================================
MorvClipAudioProcessor::MorvClipAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, ID::stateType, createLayout())
{
    auto rawOf = [this] (const juce::String& id) { return apvts.getRawParameterValue (id); };

    raw.drive = rawOf (ID::drive);
    raw.ceiling = rawOf (ID::ceiling);
    raw.knee = rawOf (ID::knee);
    raw.grade = rawOf (ID::grade);
    raw.output = rawOf (ID::output);
    raw.mix = rawOf (ID::mix);
    raw.os = rawOf (ID::os);
    raw.delta = rawOf (ID::delta);
    raw.compare = rawOf (ID::compare);
    raw.match = rawOf (ID::match);
    raw.tpSafe = rawOf (ID::tpSafe);
    raw.peqOn = rawOf (ID::peqOn);
    raw.geqOn = rawOf (ID::geqOn);

    for (int b = 1; b <= morv::MasterEQ::numPeqBands; ++b)
    {
        auto& band = raw.peq[(size_t) b - 1];
        band.on = rawOf (ID::peq (b, "_on"));
        band.type = rawOf (ID::peq (b, "_type"));
        band.freq = rawOf (ID::peq (b, "_freq"));
        band.gain = rawOf (ID::peq (b, "_gain"));
        band.q = rawOf (ID::peq (b, "_q"));
    }
    for (int b = 1; b <= morv::MasterEQ::numGeqBands; ++b)
        raw.geq[(size_t) b - 1] = rawOf (ID::geq (b));

    // Hosts may read the latency before preparing: it is known from the factor alone.
    setLatencySamples (latencyForChoice (getInt (raw.os)));
    apvts.addParameterListener (ID::os, &osLatencyListener);

    startTimerHz (15);
}

MorvClipAudioProcessor::~MorvClipAudioProcessor()
{
    stopTimer();
    programAnnouncer.cancelPendingUpdate();
    apvts.removeParameterListener (ID::os, &osLatencyListener);
}

int MorvClipAudioProcessor::latencyForChoice (int choice)
{
    // The filters' delay depends only on the number of stages; every oversampled
    // factor adds the true-peak stage's look-ahead. Neither depends on the rate.
    static const std::array<int, 4> latencies = []
    {
        std::array<int, 4> l {};
        for (int k = 1; k <= 3; ++k)
            l[(size_t) k] = (int) std::lround (morv::HalfBandOversampler (1, k).getLatencyInSamples());
        return l;
    }();
    const int k = juce::jlimit (0, 3, choice);
    return k == 0 ? 0 : latencies[(size_t) k] + morv::TruePeakLimiter::latencyFor();
}

void MorvClipAudioProcessor::OversamplingLatencyListener::parameterChanged (const juce::String&, float newValue)
{
    const int choice = std::isfinite (newValue) ? (int) juce::jlimit (-1.0e6f, 1.0e6f, newValue) : 0;
    owner.reportLatency (latencyForChoice (choice));
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout MorvClipAudioProcessor::createLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    const auto floatParam = [&layout] (const String& id, const String& name, float lo, float hi, float step,
                                       float skew, float def, std::function<String (float, int)> text)
    {
        layout.add (std::make_unique<AudioParameterFloat> (
            ParameterID { id, 1 }, name, NormalisableRange<float> (lo, hi, step, skew), def,
            AudioParameterFloatAttributes().withStringFromValueFunction (std::move (text))));
    };
    const auto boolParam = [&layout] (const String& id, const String& name, bool def)
    {
        layout.add (std::make_unique<AudioParameterBool> (ParameterID { id, 1 }, name, def));
    };
    const auto choiceParam = [&layout] (const String& id, const String& name, const StringArray& choices, int def)
    {
        layout.add (std::make_unique<AudioParameterChoice> (ParameterID { id, 1 }, name, choices, def));
    };

    floatParam (ID::drive, "Drive", -12.0f, 24.0f, 0.01f, 1.0f, 0.0f, dbStr);
    floatParam (ID::ceiling, "Ceiling", -12.0f, 0.0f, 0.01f, 1.0f, -0.5f, dbStr);
    floatParam (ID::knee, "Knee", 0.0f, 1.0f, 0.001f, 1.0f, 0.35f,
                [] (float v, int) { return String (roundToInt (v * 100.0f)) + " %"; });
    layout.add (std::make_unique<AudioParameterInt> (
        ParameterID { ID::grade, 1 }, "Grade", 1, 5, 3,
        AudioParameterIntAttributes().withStringFromValueFunction ([] (int v, int)
        {
            return String (v) + "* " + ClipMath::gradeNames[ClipMath::clampGrade (v) - 1];
        })));
    floatParam (ID::output, "Output", -24.0f, 12.0f, 0.01f, 1.0f, 0.0f, dbStr);
    floatParam (ID::mix, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, pctStr);
    choiceParam (ID::os, "Oversampling", { "1x", "2x", "4x", "8x" }, 1);
    boolParam (ID::delta, "Delta", false);
    boolParam (ID::compare, "A/B Nu", false);
    boolParam (ID::match, "Level Match", false);
    boolParam (ID::tpSafe, "TP Safe", true);

    StringArray targetNames;
    for (const auto& p : platforms())
        targetNames.add (String::fromUTF8 (p.name));
    choiceParam (ID::target, "Target", targetNames, 7);
    choiceParam (ID::style, "Style", styleNames(), 2);
    boolParam (ID::peqOn, "8-Band EQ", true);
    boolParam (ID::geqOn, "20-Band EQ", true);

    const StringArray typeNames { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch" };
    for (int b = 1; b <= morv::MasterEQ::numPeqBands; ++b)
    {
        const auto& d = peqDefaults[b - 1];
        const String prefix = "EQ" + String (b) + " ";
        boolParam (ID::peq (b, "_on"), prefix + "On", d.on);
        choiceParam (ID::peq (b, "_type"), prefix + "Type", typeNames, (int) d.type);
        floatParam (ID::peq (b, "_freq"), prefix + "Freq", 20.0f, 20000.0f, 0.1f, 0.19866484f, d.freq, hzStr);
        floatParam (ID::peq (b, "_gain"), prefix + "Gain", -18.0f, 18.0f, 0.01f, 1.0f, 0.0f, dbStr);
        floatParam (ID::peq (b, "_q"), prefix + "Q", 0.1f, 12.0f, 0.001f, 0.26846412f, 0.71f,
                    [] (float v, int) { return String (v, 2); });
    }

    const auto& centres = morv::MasterEQ::geqFrequencies();
    for (int b = 1; b <= morv::MasterEQ::numGeqBands; ++b)
        floatParam (ID::geq (b), "GEQ " + hzStr (centres[(size_t) b - 1], 0), -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, dbStr);

    return layout;
}

const juce::StringArray& MorvClipAudioProcessor::styleNames()
{
    static const juce::StringArray names { "House", "Techno", "Hard Techno", "Hardstyle", "Raw", "Hardcore", "Uptempo" };
    return names;
}

const std::vector<Platform>& MorvClipAudioProcessor::platforms()
{
    static const std::vector<Platform> rows {
        { "Spotify",            -14.0f, -1.0f },
        { "Apple Music",        -16.0f, -1.0f },
        { "YouTube",            -14.0f, -1.0f },
        { "Tidal",              -14.0f, -1.0f },
        { "Amazon Music",       -14.0f, -2.0f },
        { "Deezer",             -15.0f, -1.0f },
        { "SoundCloud",         -14.0f, -1.0f },
        { "Beatport / Club",     -8.0f, -0.3f },
        { "Hard Techno Loud",    -6.0f, -0.3f },
        { "Hardstyle / Raw",     -5.0f, -0.3f },
        { "Hardcore / Uptempo",  -4.0f, -0.3f },
    };
    return rows;
}

int MorvClipAudioProcessor::platformIndex (float rawValue) noexcept
{
    const int last = (int) platforms().size() - 1;
    if (! std::isfinite (rawValue))
        return 0;
    return juce::jlimit (0, last, (int) juce::jlimit (-1.0e6f, 1.0e6f, rawValue));
}

int MorvClipAudioProcessor::styleIndex (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return 0;
    return juce::jlimit (0, styleNames().size() - 1, (int) juce::jlimit (-1.0e6f, 1.0e6f, rawValue));
}

//==============================================================================
const juce::String MorvClipAudioProcessor::getName() const { return "FennikCLIPPER"; }
void MorvClipAudioProcessor::releaseResources() {}
double MorvClipAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool MorvClipAudioProcessor::acceptsMidi() const { return false; }
bool MorvClipAudioProcessor::producesMidi() const { return false; }
bool MorvClipAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* MorvClipAudioProcessor::createEditor()
{
    return new MorvClipAudioProcessorEditor (*this);
}

bool MorvClipAudioProcessor::hasEditor() const { return true; }

bool MorvClipAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

//== Programs ===================================================================
int MorvClipAudioProcessor::getNumPrograms() { return numPrograms; }
int MorvClipAudioProcessor::getCurrentProgram() { return currentProgram; }

const juce::String MorvClipAudioProcessor::getProgramName (int index)
{
    if ((unsigned) index >= (unsigned) numPrograms)
        return {};
    return presets[index].name;
}

void MorvClipAudioProcessor::changeProgramName (int, const juce::String&) {}

void MorvClipAudioProcessor::setCurrentProgram (int index)
{
    if ((unsigned) index >= (unsigned) numPrograms)
        return;

    currentProgram = index;
    const auto& p = presets[index];
    setParam (ID::drive, p.drive);
    setParam (ID::ceiling, p.ceiling);
    setParam (ID::knee, p.knee);
    setParam (ID::grade, (float) p.grade);
    setParam (ID::style, (float) p.style);
    setParam (ID::os, (float) p.oversampling);
    setParam (ID::mix, 100.0f);
    setParam (ID::output, 0.0f);
    setParam (ID::delta, 0.0f);
    programAnnouncer.triggerAsyncUpdate();
}

namespace
{
// The parameters a program sets, in the order it sets them.
const std::array<juce::String, 9>& programParameterIds()
{
    static const std::array<juce::String, 9> ids { ID::drive, ID::ceiling, ID::knee, ID::grade, ID::style,
                                                   ID::os, ID::mix, ID::output, ID::delta };
    return ids;
}
} // namespace

void MorvClipAudioProcessor::announceProgram()
{
    for (const auto& id : programParameterIds())
        if (auto* p = apvts.getParameter (id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->getValue());
            p->endChangeGesture();
        }
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void MorvClipAudioProcessor::setParam (const juce::String& id, float value)
{
    if (auto* p = apvts.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        p->endChangeGesture();
    }
}

//== Stored state ===============================================================
void MorvClipAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> MorvClipAudioProcessor::readStoredState (const void* data, int sizeInBytes)
{
    // Text that the framework's XML reader cannot read safely is damaged data.
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maxStoredStateBytes
        || ! morv::isSafeForXmlReader (storedXmlText (data, sizeInBytes)))
        return {};

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (ID::stateType))
        return {};
    return xml;
}

void MorvClipAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStoredState (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = withoutRepeatedProperties (juce::ValueTree::fromXml (*xml));
    if (! tree.isValid())
        return;

    // Mend damaged data before the framework applies it: a parameter whose child is
    // missing, has no value or a value that is not a number keeps its current value,
    // infinities and out-of-range numbers are clamped, and only the first child of
    // each parameter counts. The kept children are collected and put back at once:
    // removing children one by one would cost quadratic time on a state that repeats
    // a parameter many thousand times.
    static const juce::Identifier idKey ("id"), valueKey ("value");
    std::unordered_set<juce::String> seen;
    std::vector<juce::ValueTree> kept;
    kept.reserve ((size_t) tree.getNumChildren());
    bool rebuilt = false;
    for (auto original : tree)
    {
        auto child = withoutRepeatedProperties (original);
        if (! child.isValid())
            return;
        rebuilt = rebuilt || child != original;

        const auto id = child.getProperty (idKey).toString();
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));

        if (param == nullptr)
        {
            kept.push_back (child); // not ours: kept as it is, as the framework would
            continue;
        }

        double value = 0.0;
        if (seen.count (id) != 0 || ! parseStoredNumber (child.getProperty (valueKey), value))
            continue;

        seen.insert (id);
        const auto& range = param->getNormalisableRange();
        const auto clamped = juce::jlimit ((double) range.start, (double) range.end, value);
        if (clamped != value || ! child.getProperty (valueKey).isDouble())
            child.setProperty (valueKey, clamped, nullptr);
        kept.push_back (child);
    }

    if (rebuilt || kept.size() != (size_t) tree.getNumChildren())
    {
        tree.removeAllChildren (nullptr);
        for (const auto& child : kept)
            tree.appendChild (child, nullptr);
    }

    for (auto* prm : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (prm); ranged != nullptr && seen.count (ranged->paramID) == 0)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty (idKey, ranged->paramID, nullptr);
            child.setProperty (valueKey, ranged->convertFrom0to1 (ranged->getValue()), nullptr);
            tree.appendChild (child, nullptr);
        }

    double program = 0.0;
    if (! parseStoredNumber (tree.getProperty ("program"), program) || program < 0.0 || program >= numPrograms)
        program = 0.0;
    currentProgram = (int) program;

    apvts.replaceState (tree);
    restoreExactValues (tree);

    // Hosts restore a project off the audio thread and may read the latency
    // before they prepare: it follows the restored factor at once.
    setLatencySamples (latencyForChoice (getInt (raw.os)));
}

void MorvClipAudioProcessor::restoreExactValues (const juce::ValueTree& restored)
{
    // replaceState skips a parameter whose value in real units already equals the
    // stored one, so a switch a host had left at 0.22 ("off") would keep 0.22.
    // Every parameter ends at exactly the stored value, as a host reads it.
    static const juce::Identifier idKey ("id"), valueKey ("value");
    for (const auto& child : restored)
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (child.getProperty (idKey).toString())))
        {
            const float target = param->convertTo0to1 ((float) (double) child.getProperty (valueKey));
            if (param->getValue() != target)
                param->setValueNotifyingHost (target);
        }
}

//== Audio ======================================================================
void MorvClipAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = 44100.0;

    currentSampleRate.store (sampleRate);
    numChannels = juce::jlimit (1, 2, std::max (getTotalNumInputChannels(), getTotalNumOutputChannels()));
    chunkSize = juce::jlimit (64, 4096, maximumExpectedSamplesPerBlock);

    for (size_t k = 1; k <= 3; ++k)
    {
        oversamplers[k] = std::make_unique<morv::HalfBandOversampler> (numChannels, (int) k);
        oversamplers[k]->initProcessing (chunkSize);
    }

    dryDelay.prepare (numChannels, maxDryDelay, chunkSize);
    bypassFade.prepare ((int) std::floor (bypassFadeSeconds * sampleRate));
    truePeakLimiter.prepare (sampleRate, numChannels);

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != chunkSize)
        dryBuffer.setSize (numChannels, chunkSize);
    if (meterInput.getNumChannels() != numChannels || meterInput.getNumSamples() != chunkSize)
        meterInput.setSize (numChannels, chunkSize);

    masterEq.prepare (sampleRate);

    inputMeter.prepare (sampleRate, numChannels);
    inputMeter.truePeakEnabled = false;
    outputMeter.prepare (sampleRate, numChannels);
    prepareAutoMaster (sampleRate);

    const auto rampSteps = (int) std::floor (0.05 * sampleRate);
    driveGain.reset (rampSteps);
    outputGain.reset (rampSteps);
    mixAmount.reset (rampSteps);
    matchGain.reset ((int) std::floor (0.3 * sampleRate));

    const auto p = readChunkParams();
    driveGain.setCurrentAndTargetValue (ClipMath::dbToGain (ClipMath::effectiveDriveDb (p.drive, p.grade)));
    outputGain.setCurrentAndTargetValue (ClipMath::dbToGain (p.output));
    mixAmount.setCurrentAndTargetValue (p.mix / 100.0f);
    matchGain.setCurrentAndTargetValue (1.0f);
    matchInputReading = -100.0f;
    matchOutputReading = -100.0f;

    lastCeiling = ClipMath::dbToGain (p.ceiling);
    lastKneeStart = ClipMath::kneeStart (lastCeiling, ClipMath::kneeAmount (p.knee, p.grade));

    prepared = true;
    osIndex = -1;
    preparingThread.store (std::this_thread::get_id()); // the host reads the latency right after preparing: tell it now
    applyOversamplingChange (getInt (raw.os));
    preparingThread.store (std::thread::id {});
    updateEqFromParams();
}

MorvClipAudioProcessor::ChunkParams MorvClipAudioProcessor::readChunkParams() const noexcept
{
    ChunkParams p {};
    p.drive = get (raw.drive);
    p.ceiling = get (raw.ceiling);
    p.knee = get (raw.knee);
    p.output = get (raw.output);
    p.mix = get (raw.mix);
    p.grade = getInt (raw.grade);
    p.delta = isOn (raw.delta);
    p.compare = isOn (raw.compare);
    p.match = isOn (raw.match);
    p.tpSafe = isOn (raw.tpSafe);
    p.peqOn = isOn (raw.peqOn);
    p.geqOn = isOn (raw.geqOn);
    return p;
}

void MorvClipAudioProcessor::applyOversamplingChange (int choice)
{
    const int slot = juce::jlimit (0, 3, choice);
    if (slot == osIndex)
        return;

    osIndex = slot;
    int latency = 0;
    if (slot > 0 && oversamplers[(size_t) slot] != nullptr)
    {
        oversamplers[(size_t) slot]->reset();
        // The true-peak stage's look-ahead belongs to every oversampled factor,
        // whether the stage limits or not.
        truePeakLimiter.reset();
        latency = (int) std::lround (oversamplers[(size_t) slot]->getLatencyInSamples())
                + truePeakLimiter.getLatencySamples();
    }

    dryDelay.reset();
    dryDelay.setDelay (latency);
    reportLatency (latency);

    // A scope column always spans 7.5 ms at the clipper's rate.
    const double rate = currentSampleRate.load() * (double) (1 << slot);
    samplesPerColumn = std::max (16, (int) (rate * 0.0075));
    columnAccum = {};
    columnCount = 0;
}

void MorvClipAudioProcessor::reportLatency (int samples)
{
    // The host hears about latency through the framework's listeners, which lock
    // and post messages; from the audio thread that is left to the timer.
    if (preparingThread.load() == std::this_thread::get_id() || juce::MessageManager::existsAndIsCurrentThread())
    {
        pendingLatency.store (-1);
        setLatencySamples (samples);
    }
    else
    {
        pendingLatency.store (samples);
    }
}

void MorvClipAudioProcessor::updateEqFromParams()
{
    for (int b = 0; b < morv::MasterEQ::numPeqBands; ++b)
    {
        const auto& r = raw.peq[(size_t) b];
        morv::MasterEQ::PeqBand band;
        band.enabled = isOn (r.on);
        band.type = getInt (r.type);
        band.freq = get (r.freq);
        band.gain = get (r.gain);
        band.q = get (r.q);
        masterEq.setPeqBand (b, band);
    }
    for (int b = 0; b < morv::MasterEQ::numGeqBands; ++b)
        masterEq.setGeqGain (b, get (raw.geq[(size_t) b]));
}

void MorvClipAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockWithBypass (buffer, false);
}

void MorvClipAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockWithBypass (buffer, true);
}

void MorvClipAudioProcessor::processBlockWithBypass (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    for (int ch = numIn; ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    if (! prepared)
        return;

    autoMasterBlockStart();
    updateEqFromParams();
    applyOversamplingChange (getInt (raw.os));

    // While bypassed the chain keeps running, so that its filters, delays and
    // ramps are current when the host switches back; the output is then the
    // chunk's latency-aligned dry signal, which processChunk leaves in dryBuffer.
    bypassFade.setBypassed (bypassed);

    const int length = buffer.getNumSamples();
    for (int start = 0; start < length; start += chunkSize)
    {
        const int n = std::min (chunkSize, length - start);
        processChunk (buffer, start, n);

        const int nch = std::min (buffer.getNumChannels(), numChannels);
        if (! bypassFade.isProcessing() && nch > 0)
        {
            float* wet[2] = { buffer.getWritePointer (0, start), nch > 1 ? buffer.getWritePointer (1, start) : nullptr };
            const float* dry[2] = { dryBuffer.getReadPointer (0), nch > 1 ? dryBuffer.getReadPointer (1) : nullptr };
            bypassFade.process (wet, dry, nch, n);
        }
    }
}

void MorvClipAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n)
{
    const int nch = std::min (buffer.getNumChannels(), numChannels);
    const auto p = readChunkParams();

    for (int ch = 0; ch < nch; ++ch)
        sanitise (buffer.getWritePointer (ch, start), n);

    // 1-2. The untouched input for the input meter (measured with the output
    // meter in step 9), and AUTO MASTER listening.
    for (int ch = 0; ch < nch; ++ch)
        meterInput.copyFrom (ch, 0, buffer, ch, start, n);
    const auto state = (AutoMasterState) amState.load();
    if (state == AutoMasterState::listening)
        autoMasterListen (buffer, start, n, nch);

    if (nch <= 0)
    {
        inputMeter.process (buffer, start, n);
        outputMeter.process (buffer, start, n);
        return;
    }

    // 3. Dry copy.
    for (int ch = 0; ch < nch; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, start, n);

    // 4. Master EQ.
    masterEq.process (buffer, start, n, p.peqOn, p.geqOn);

    // 5. Drive and grade gain.
    driveGain.setTargetValue (ClipMath::dbToGain (ClipMath::effectiveDriveDb (p.drive, p.grade)));
    if (driveGain.isSmoothing())
    {
        float* l = buffer.getWritePointer (0, start);
        float* r = nch > 1 ? buffer.getWritePointer (1, start) : nullptr;
        if (r != nullptr)
            forEachNextValue (driveGain, n, [l, r] (int i, float g) { l[i] *= g; r[i] *= g; });
        else
            forEachNextValue (driveGain, n, [l] (int i, float g) { l[i] *= g; });
    }
    else if (const float g = driveGain.getTargetValue(); g != 1.0f)
    {
        for (int ch = 0; ch < nch; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, start), g, n);
    }

    // 6-7. Clip curve, oversampled when chosen, then true-peak safety.
    const float c = ClipMath::dbToGain (p.ceiling);
    const float t = ClipMath::kneeStart (c, ClipMath::kneeAmount (p.knee, p.grade));
    {
        auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) nch)
                                                           .getSubBlock ((size_t) start, (size_t) n);
        chunkClipRatio = 1.0f;

        if (osIndex <= 0)
        {
            clipKernel (block, c, t, p.delta);
        }
        else
        {
            auto& os = *oversamplers[(size_t) osIndex];
            auto up = os.processSamplesUp (block);
            clipKernel (up, c, t, p.delta);
            os.processSamplesDown (block);

            // True-peak safety (a pure delay when off or in delta mode).
            float* wet[2] = { buffer.getWritePointer (0, start), nch > 1 ? buffer.getWritePointer (1, start) : nullptr };
            truePeakLimiter.process (wet, nch, n, lastCeiling, c, ! p.delta && p.tpSafe);
        }

        clipDb.exchange (chunkClipRatio > 1.0f ? ClipMath::gainToDb (chunkClipRatio) : 0.0f);
        lastCeiling = c;
        lastKneeStart = t;
    }

    // 8. Dry/wet mix with the latency-aligned dry signal, output gain on the wet path.
    {
        float* dryPtrs[2] = { dryBuffer.getWritePointer (0), nch > 1 ? dryBuffer.getWritePointer (1) : nullptr };
        dryDelay.process (dryPtrs, nch, n);

        outputGain.setTargetValue (ClipMath::dbToGain (p.output));
        mixAmount.setTargetValue (p.delta ? 1.0f : p.mix / 100.0f);

        float* wet[2] = { buffer.getWritePointer (0, start), nch > 1 ? buffer.getWritePointer (1, start) : nullptr };
        if (! outputGain.isSmoothing() && ! mixAmount.isSmoothing())
        {
            const float g = outputGain.getTargetValue();
            const float m = mixAmount.getTargetValue();
            if (m == 1.0f)
            {
                // Full wet: d * 0 + w * g * 1 == w * g for finite values.
                if (g != 1.0f)
                    for (int ch = 0; ch < nch; ++ch)
                        juce::FloatVectorOperations::multiply (wet[ch], g, n);
            }
            else
            {
                const float dryShare = 1.0f - m;
                for (int ch = 0; ch < nch; ++ch)
                {
                    float* w = wet[ch];
                    const float* d = dryPtrs[ch];
                    for (int i = 0; i < n; ++i)
                        w[i] = d[i] * dryShare + w[i] * g * m;
                }
            }
        }
        else
        {
            forEachNextValue (outputGain, mixAmount, n, [&wet, &dryPtrs, nch] (int i, float g, float m)
            {
                for (int ch = 0; ch < nch; ++ch)
                    wet[ch][i] = dryPtrs[ch][i] * (1.0f - m) + wet[ch][i] * g * m;
            });
        }
    }

    // 9. Input and output metering, and AUTO MASTER refining, before level match and compare.
    morv::LoudnessMeter::processPair (inputMeter, meterInput.getReadPointer (0), nch > 1 ? meterInput.getReadPointer (1) : nullptr,
                                      outputMeter, buffer.getReadPointer (0, start), nch > 1 ? buffer.getReadPointer (1, start) : nullptr, n);
    if (state == AutoMasterState::refining)
        autoMasterRefine (buffer, start, n, nch);

    // 10. Display feed.
    publishOutput (buffer, start, n, nch);

    // 11. Compare (delayed dry, no gain) or level match.
    applyLevelMatch (buffer, start, n, nch, p.match, p.compare);
}

void MorvClipAudioProcessor::clipKernel (juce::dsp::AudioBlock<float>& block, float c, float t, bool delta) noexcept
{
    const int n = (int) block.getNumSamples();
    if (n <= 0 || block.getNumChannels() == 0)
        return;

    float* ch0 = block.getChannelPointer (0);
    float* ch1 = block.getNumChannels() > 1 ? block.getChannelPointer (1) : nullptr;

    // Ceiling and knee glide from the previous chunk's values to this one's.
    const morv::ClipGlide glide { lastCeiling, lastKneeStart, c, t, (float) n };
    morv::ClipPeaks peaks { columnAccum.inPeak, columnAccum.outPeak, chunkClipRatio };

    int i = 0;
    while (i < n)
    {
        // Run to the end of the block or of the scope column, whichever comes first.
        const int end = std::min (n, i + (samplesPerColumn - columnCount));
        morv::clipSegment (ch0, ch1, i, end, glide, delta, peaks, clipIsa);

        columnAccum.inPeak = peaks.in;
        columnAccum.outPeak = peaks.out;
        columnCount += end - i;
        i = end;
        if (columnCount >= samplesPerColumn)
        {
            publishColumn();
            peaks.in = peaks.out = 0.0f;
        }
    }
    chunkClipRatio = peaks.ratio;
}

void MorvClipAudioProcessor::publishColumn() noexcept
{
    const auto scope = scopeFifo.write (1);
    if (scope.blockSize1 > 0)
        scopeColumns[(size_t) scope.startIndex1] = columnAccum;
    else if (scope.blockSize2 > 0)
        scopeColumns[(size_t) scope.startIndex2] = columnAccum;
    columnAccum = {};
    columnCount = 0;
}

void MorvClipAudioProcessor::publishOutput (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    const float* l = buffer.getReadPointer (0, start);
    const float* r = nch > 1 ? buffer.getReadPointer (1, start) : nullptr;
    int pos = outputRingWrite;
    for (int i = 0; i < n; ++i)
    {
        const float v = r != nullptr ? (l[i] + r[i]) * 0.5f : l[i];
        outputRing[(size_t) pos].store (v, std::memory_order_relaxed);
        pos = (pos + 1) & (outputRingSize - 1);
    }
    outputRingWrite = pos;
    outputRingPos.store (pos, std::memory_order_release);
}

void MorvClipAudioProcessor::copyRecentOutput (float* dest, int n) const noexcept
{
    n = juce::jlimit (0, outputRingSize, n);
    const int end = outputRingPos.load (std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        dest[i] = outputRing[(size_t) ((end - n + i + outputRingSize) & (outputRingSize - 1))].load (std::memory_order_relaxed);
}

int MorvClipAudioProcessor::readScopeColumns (ScopeColumn* dest, int maxColumns) noexcept
{
    const int ready = std::min (scopeFifo.getNumReady(), std::max (0, maxColumns));
    const auto scope = scopeFifo.read (ready);
    int k = 0;
    for (int i = 0; i < scope.blockSize1; ++i)
        dest[k++] = scopeColumns[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        dest[k++] = scopeColumns[(size_t) (scope.startIndex2 + i)];
    return k;
}

void MorvClipAudioProcessor::updateLevelMatchTarget (bool on) noexcept
{
    if (! on)
    {
        matchGain.setTargetValue (1.0f);
        return;
    }

    const float in = matchInputReading;
    const float out = matchOutputReading;
    if (in > -60.0f && out > -60.0f)
        matchGain.setTargetValue (ClipMath::dbToGain (juce::jlimit (-30.0f, 6.0f, in - out)));
}

void MorvClipAudioProcessor::applyLevelMatch (juce::AudioBuffer<float>& buffer, int start, int n, int nch,
                                              bool on, bool compare) noexcept
{
    // The gain ramps over the samples from..to-1 of the chunk. With compare on
    // it still moves on sample by sample; it is just not applied.
    const auto applyGain = [&] (int from, int to)
    {
        const int count = to - from;
        if (count <= 0)
            return;
        if (compare)
        {
            if (matchGain.isSmoothing())
                forEachNextValue (matchGain, count, [] (int, float) {});
            return;
        }

        float* l = buffer.getWritePointer (0, start + from);
        float* r = nch > 1 ? buffer.getWritePointer (1, start + from) : nullptr;
        if (matchGain.isSmoothing())
        {
            if (r != nullptr)
                forEachNextValue (matchGain, count, [l, r] (int i, float g) { l[i] *= g; r[i] *= g; });
            else
                forEachNextValue (matchGain, count, [l] (int i, float g) { l[i] *= g; });
        }
        else if (const float g = matchGain.getTargetValue(); g != 1.0f)
        {
            for (int ch = 0; ch < nch; ++ch)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, start + from), g, count);
        }
    };

    // The target follows the meters' hops where they end inside this chunk (both
    // meters measured exactly its samples), so chunk and block boundaries play no part.
    updateLevelMatchTarget (on);
    const auto& inHops = inputMeter.hopReadings;
    const auto& outHops = outputMeter.hopReadings;
    const int numIn = inputMeter.numHopReadings, numOut = outputMeter.numHopReadings;
    int done = 0;
    for (int i = 0, o = 0; i < numIn || o < numOut;)
    {
        const int end = std::min (i < numIn ? inHops[(size_t) i].end : n, o < numOut ? outHops[(size_t) o].end : n);
        applyGain (done, end);
        done = std::max (done, end);
        for (; i < numIn && inHops[(size_t) i].end == end; ++i)
            matchInputReading = inHops[(size_t) i].shortTerm;
        for (; o < numOut && outHops[(size_t) o].end == end; ++o)
            matchOutputReading = outHops[(size_t) o].shortTerm;
        updateLevelMatchTarget (on);
    }
    applyGain (done, n);

    if (compare)
        for (int ch = 0; ch < nch; ++ch)
            buffer.copyFrom (ch, start, dryBuffer, ch, 0, n);
}

//==============================================================================
void MorvClipAudioProcessor::timerCallback()
{
    const int latency = pendingLatency.exchange (-1);
    if (latency >= 0)
        setLatencySamples (latency);

    const auto state = (AutoMasterState) amState.load();
    if (state == AutoMasterState::analysing)
        computeAutoMasterSettings();
    else if (state == AutoMasterState::adjusting)
        computeRefine();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MorvClipAudioProcessor();
}
