#include "ClipperView.h"

#include "../processor/PluginProcessor.h"

namespace morv::ui
{
ClipperView::ClipperView (MorvClipAudioProcessor& p) : processor (p) {}

void ClipperView::resized()
{
    const float W = juce::jmax (0.0f, (float) getWidth() - 28.0f);
    const float H = juce::jmax (0.0f, (float) getHeight() - 28.0f);
    const float top = juce::jmin (H, 24.0f);
    const float bodyH = H - top;
    const float gW = W / 2.0f;
    float rest = W - gW;
    const float gap1 = juce::jmin (rest, 12.0f);
    rest -= gap1;
    const float fW = juce::jmin (rest, 30.0f);
    rest -= fW;
    const float gap2 = juce::jmin (rest, 14.0f);
    const float sW = rest - gap2;
    const float faderX = 14.0f + gW + gap1;
    scopeArea = { faderX + fW + gap2, 14.0f + top, sW, bodyH };
}
} // namespace morv::ui
