/*
 * Turns command-line text into processor settings and puts them on a processor. Parsing runs first
 * and ends in badInput for text it cannot use, while numbers outside a parameter's range are
 * limited with a warning. Temporary processors serve as the reference for parameter ids, ranges
 * and program names, so no tables are repeated here. The resulting ProcessorSettings can then be
 * applied to a processor, which prepareOffline readies for processing.
 */
#include "Settings.h"
#include "AudioFiles.h"
#include "Console.h"
#include "Failure.h"
#include "Options.h"

#include <charconv>
#include <limits>
#include <cstring>
#include <cmath>

namespace morv::cli
{

namespace
{
// A plain decimal number (no locale, no hex, no inf/nan); false when text is not one.
bool parseNumber (juce::String text, double& out)
{
    text = text.trim();
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (text.startsWithChar ('+'))
        text = text.substring (1);
    if (text.isEmpty())
        return false;

    const auto s = text.toStdString();
    const auto* first = s.data();
    const auto* last = s.data() + s.size();
    const auto result = std::from_chars (first, last, out, std::chars_format::general);
    // The end pointer must reach the end of the text, which refuses "6x"; the isfinite check
    // refuses "inf" and "nan", which from_chars itself would take.
    return result.ec == std::errc() && result.ptr == last && std::isfinite (out);
}

// The number in text with an optional unit: "6", "6 dB", "1.2kHz", "35%" (knee).
bool parseNumberWithUnit (const juce::String& id, const juce::String& original, double& out)
{
    // Both sides are in lower case, so "6 DB" and "6 dB" read the same.
    auto text = original.trim().toLowerCase();
    const auto unit = unitOf (id).toLowerCase();

    struct Suffix { const char* text; double scale; };
    // The first match wins, so "khz" must stand before "hz", which it also ends with: "1.2kHz"
    // becomes 1.2 * 1000 = 1200. For the knee, "35%" becomes 0.35, while a bare number is taken
    // unscaled. A suffix that does not belong to the parameter stays in the text and makes the
    // number parse fail.
    std::vector<Suffix> suffixes;
    if (unit == "db")   suffixes = { { "db", 1.0 } };
    if (unit == "dbfs") suffixes = { { "dbfs", 1.0 }, { "db", 1.0 } };
    if (unit == "hz")   suffixes = { { "khz", 1000.0 }, { "hz", 1.0 } };
    if (unit == "%")    suffixes = { { "%", 1.0 } };
    if (id == ID::knee) suffixes = { { "%", 0.01 } }; // shown in percent by the plug-in

    double scale = 1.0;
    for (const auto& s : suffixes)
        if (text.endsWith (s.text))
        {
            text = text.dropLastCharacters ((int) std::strlen (s.text)).trimEnd();
            scale = s.scale;
            break;
        }

    if (! parseNumber (text, out))
        return false;
    out *= scale;
    return true;
}

// For messages only, such as "0..10 dB"; the unit is left out when unitOf has none.
juce::String rangeText (const juce::RangedAudioParameter& param)
{
    const auto& range = param.getNormalisableRange();
    auto text = compactNumber (range.start, 4) + ".." + compactNumber (range.end, 4);
    const auto unit = unitOf (param.getParameterID());
    return unit.isEmpty() ? text : text + " " + unit;
}

// Limits a value to the parameter's range, warning about the change.
float clampToRange (const juce::RangedAudioParameter& param, double value, const juce::String& context,
                    const Console& console)
{
    const auto& range = param.getNormalisableRange();
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, value);
    // Warns only when the limit changed the value, so a value exactly on an end of the range
    // passes silently.
    if (clamped != value)
        console.warning (context + ": " + compactNumber (value, 4) + " is outside " + rangeText (param)
                         + "; using " + compactNumber (clamped, 4));
    return (float) clamped;
}
} // namespace

//==============================================================================
juce::String unitOf (const juce::String& id)
{
    // The unit is derived from the id alone, so a new parameter gets one only if its id fits a
    // pattern here. An id of "g" followed by digits counts as a gain. parseNumberWithUnit depends
    // on these exact strings to choose its suffixes.
    if (id == ID::drive || id == ID::output || id.endsWith ("_gain") || (id.startsWith ("g") && id.substring (1).containsOnly ("0123456789")))
        return "dB";
    if (id == ID::ceiling)
        return "dBFS";
    if (id == ID::mix)
        return "%";
    if (id.endsWith ("_freq"))
        return "Hz";
    return {};
}

juce::String kindOf (const juce::RangedAudioParameter& param)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&param) != nullptr)   return "bool";
    if (dynamic_cast<const juce::AudioParameterChoice*> (&param) != nullptr) return "choice";
    if (dynamic_cast<const juce::AudioParameterInt*> (&param) != nullptr)    return "int";
    return "float";
}

float currentValue (const juce::RangedAudioParameter& param)
{
    // getValue() is normalised to 0..1; the conversion gives the value in the parameter's own
    // units.
    return param.convertFrom0to1 (param.getValue());
}

juce::String valueText (const juce::RangedAudioParameter& param, float value)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&param) != nullptr)
        return value > 0.5f ? "on" : "off";
    // The value is a choice index held as a float; it is limited to the list before the lookup.
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&param))
        return choice->choices[juce::jlimit (0, choice->choices.size() - 1, (int) value)];
    if (dynamic_cast<const juce::AudioParameterInt*> (&param) != nullptr)
        return juce::String ((int) value);
    return compactNumber (value, 4);
}

// Keeps the processor's own order and leaves out parameters without a range. The pointers belong
// to the processor and must not be used after it is gone.
std::vector<juce::RangedAudioParameter*> parameterList (MorvClipAudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> list;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            list.push_back (ranged);
    return list;
}

// Reads text according to the parameter's type and returns the value in the parameter's own units,
// not normalised. Switches give 0 or 1 and choices give their index.
float parseParamValue (juce::RangedAudioParameter& param, const juce::String& original,
                       const juce::String& context, const Console& console)
{
    const auto text = original.trim();

    if (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr)
    {
        const auto t = text.toLowerCase();
        if (t == "on" || t == "true" || t == "1" || t == "yes")
            return 1.0f;
        if (t == "off" || t == "false" || t == "0" || t == "no")
            return 0.0f;
        badInput (context + ": '" + original + "' is not a switch value (use on/off, true/false or 1/0)");
    }

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&param))
    {
        // Names are tried before indices, so a choice whose name is itself a number is found by
        // that name.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text))
                return (float) i;

        double index = 0.0;
        // A whole number beyond the list is limited, not refused: with four choices, "9" warns and
        // gives 3. A fraction falls through to the error.
        if (parseNumber (text, index) && index == std::floor (index))
            return clampToRange (param, index, context, console);

        badInput (context + ": '" + original + "' is not one of: " + choice->choices.joinIntoString (", ")
                  + " (or their index 0.." + juce::String (choice->choices.size() - 1) + ")");
    }

    double number = 0.0;
    if (! parseNumberWithUnit (param.getParameterID(), text, number))
        badInput (context + ": '" + original + "' is not a number");

    // Checked after the unit is removed and scaled: "2.0" passes and "2.5" is refused.
    if (dynamic_cast<juce::AudioParameterInt*> (&param) != nullptr && number != std::floor (number))
        badInput (context + ": '" + original + "' is not a whole number");

    return clampToRange (param, number, context, console);
}

ParamValue parseAssignment (MorvClipAudioProcessor& reference, const juce::String& text, const Console& console)
{
    if (! text.containsChar ('='))
        badInput ("--set " + text + ": expected ID=VALUE, e.g. --set drive=6");

    // Splits at the first "=", so a value may contain further ones. The id may have spaces around
    // it and any letter case.
    const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = text.fromFirstOccurrenceOf ("=", false, false);

    juce::RangedAudioParameter* param = nullptr;
    for (auto* p : parameterList (reference))
        if (p->getParameterID().equalsIgnoreCase (id))
            param = p;

    if (param == nullptr)
        badInput ("--set " + text + ": unknown parameter '" + id + "' (see 'fennikclip params')");

    // The processor's own spelling of the id is stored, as applyTo later hands it to setParam.
    const auto realId = param->getParameterID();
    return { realId, parseParamValue (*param, value, "--set " + realId, console) };
}

// Finds a factory program by name in any letter case, then by its index counted from 0. Returns -1
// when neither fits, which ProcessorSettings also reads as no program chosen.
int findProgram (const juce::String& original)
{
    const auto text = original.trim();
    MorvClipAudioProcessor reference;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
        if (reference.getProgramName (i).equalsIgnoreCase (text))
            return i;

    double index = 0.0;
    if (parseNumber (text, index) && index == std::floor (index) && index >= 0 && index < reference.getNumPrograms())
        return (int) index;
    return -1;
}

juce::MemoryBlock loadStateFile (const juce::File& file, const juce::String& option)
{
    const auto name = option + " " + displayPath (file);
    auto data = readSmallRegularFile (file, (size_t) MorvClipAudioProcessor::maxStoredStateBytes, name);
    if (data.getSize() == 0)
        badInput (name + ": the file is empty");

    // Hosts store the framework's binary wrapper; plain XML text is accepted too and
    // is wrapped unread, so that the processor's own checks judge it before any parsing.
    constexpr juce::uint32 binaryStateMagic = 0x21324356;
    // The size test must come first, as the magic number is read from the first four bytes.
    if (data.getSize() < 8 || juce::ByteOrder::littleEndianInt (data.getData()) != binaryStateMagic)
    {
        juce::MemoryOutputStream wrapped;
        // writeInt stores the low byte first, matching the littleEndianInt test above. The layout
        // is magic, text length, text and a closing zero byte that the length leaves out: 100
        // bytes of text become 109.
        wrapped.writeInt ((int) binaryStateMagic);
        wrapped.writeInt ((int) data.getSize());
        wrapped.write (data.getData(), data.getSize());
        wrapped.writeByte (0);
        data = wrapped.getMemoryBlock();
    }

    // The size is checked before it is narrowed to int for readStoredState. A null result means
    // the data was not accepted as a state.
    if (data.getSize() > (size_t) std::numeric_limits<int>::max()
        || MorvClipAudioProcessor::readStoredState (data.getData(), (int) data.getSize()) == nullptr)
        badInput (name + ": not a FennikCLIPPER plug-in state");
    return data;
}

// Collects state, program and values without touching the processor that will do the work, so bad
// input ends the command here.
ProcessorSettings settingsFromArgs (const ParsedArgs& args, const Console& console)
{
    ProcessorSettings s;

    if (args.has ("--state"))
    {
        s.state = loadStateFile (fileFromArgument (args.value ("--state")), "--state");
        s.hasState = true;
    }

    if (args.has ("--preset"))
    {
        const auto text = args.value ("--preset");
        s.program = findProgram (text);
        if (s.program < 0)
            badInput ("--preset " + text + ": unknown preset (see 'fennikclip presets')");
    }

    const auto sets = args.values ("--set");
    if (! sets.empty())
    {
        // Built only when there is a --set, and shared by all of them.
        MorvClipAudioProcessor reference;
        for (const auto& text : sets)
            s.values.push_back (parseAssignment (reference, text, console));
    }
    return s;
}

// The order matters: state, then program, then single values, each having the last word on what it
// sets. With "--preset 3 --set drive=6" the drive is 6 whatever the preset holds.
void ProcessorSettings::applyTo (MorvClipAudioProcessor& processor) const
{
    if (hasState)
        processor.setStateInformation (state.getData(), (int) state.getSize());
    if (program >= 0)
        processor.setCurrentProgram (program);
    for (const auto& v : values)
        processor.setParam (v.id, v.value);
}

// Must run before the first processBlock, with blocks no longer than blockSize. One channel gives
// a mono layout and any other count stereo, the same for input and output.
void prepareOffline (MorvClipAudioProcessor& processor, double sampleRate, int channels, int blockSize)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        internalFailure ("the processor refused a " + juce::String (channels) + "-channel layout");

    // Offline, the program calls the processor's timer itself where it is needed
    // (AUTO MASTER); the framework's timer would fire only from an event loop.
    processor.stopTimer();
    // Offline mode, rate and block size are set before prepareToPlay, so they are already in place
    // if the processor asks for them there.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

} // namespace morv::cli
