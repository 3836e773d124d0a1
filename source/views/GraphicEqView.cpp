#include "GraphicEqView.h"

#include "../processor/PluginProcessor.h"

namespace morv::ui
{
GraphicEqView::GraphicEqView (MorvClipAudioProcessor& p) : processor (p) {}
} // namespace morv::ui
