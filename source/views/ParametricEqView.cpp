#include "ParametricEqView.h"

#include "../processor/PluginProcessor.h"

namespace morv::ui
{
ParametricEqView::ParametricEqView (MorvClipAudioProcessor& p) : processor (p) {}
} // namespace morv::ui
