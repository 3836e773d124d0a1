#pragma once

#include <juce_core/juce_core.h>

// Parameter IDs shared by the processor, the editor and the tools. The string
// values are stored in host projects: never change them.
namespace ID
{
inline const juce::String drive   { "drive" };
inline const juce::String ceiling { "ceiling" };
inline const juce::String knee    { "knee" };
inline const juce::String grade   { "grade" };
inline const juce::String output  { "output" };
inline const juce::String mix     { "mix" };
inline const juce::String os      { "oversampling" };
inline const juce::String delta   { "delta" };
inline const juce::String compare { "compare" };
inline const juce::String match   { "levelmatch" };
inline const juce::String tpSafe  { "tpsafe" };
inline const juce::String target  { "target" };
inline const juce::String style   { "style" };
inline const juce::String peqOn   { "peq_on" };
inline const juce::String geqOn   { "geq_on" };

// The root tag of the stored state.
inline const juce::String stateType { "MorvCLIP" };

// Per-band IDs: "p" + band (1..8) + suffix, and "g" + band (1..20).
inline juce::String peq (int band, const char* suffix) { return "p" + juce::String (band) + suffix; }
inline juce::String geq (int band)                     { return "g" + juce::String (band); }
} // namespace ID
