#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace morv::ui
{
// Social follow card in the title bar (placeholder until the card is built).
class InstaCard : public juce::Component
{
public:
    InstaCard();
};

// The credit line below the loudness panel (placeholder until it is built).
class CreditLabel : public juce::Component
{
public:
    CreditLabel();
};

// The drawn avatar, also used as the logo in the title bar.
void drawMascot (juce::Graphics& g, juce::Rectangle<float> area);
// One of the card's link icons.
void drawSocialIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour);
} // namespace morv::ui
