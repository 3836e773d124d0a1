#include "Spectrum3DView.h"

#include "../processor/PluginProcessor.h"

namespace morv::ui
{
Spectrum3DView::Spectrum3DView (MorvClipAudioProcessor& p) : processor (p) {}
} // namespace morv::ui
