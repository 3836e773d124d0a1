#include "FollowCard.h"

namespace morv::ui
{
InstaCard::InstaCard() = default;
CreditLabel::CreditLabel() = default;

void drawMascot (juce::Graphics&, juce::Rectangle<float>) {}
void drawSocialIcon (juce::Graphics&, int, juce::Rectangle<float>, juce::Colour) {}
} // namespace morv::ui
