#pragma once

#include <juce_graphics/juce_graphics.h>

// The interface's thirteen colours. Every view and control takes its colours from
// here; no literal colours elsewhere in the interface code.
namespace morv::ui::col
{
namespace
{
const juce::Colour bg0     { 0xff06070b };
const juce::Colour bg1     { 0xff0d1017 };
const juce::Colour panel   { 0xff121620 };
const juce::Colour panelHi { 0xff1a2030 };
const juce::Colour line    { 0x1effffff };
const juce::Colour text    { 0xffe9edf5 };
const juce::Colour dim     { 0xff7a8497 };
const juce::Colour cyan    { 0xff2fe6ff };
const juce::Colour hot     { 0xffff2e63 };
const juce::Colour orange  { 0xffff8a3d };
const juce::Colour gold    { 0xffffc53d };
const juce::Colour green   { 0xff3dff9a };
const juce::Colour violet  { 0xffa06bff };
} // namespace
} // namespace morv::ui::col
