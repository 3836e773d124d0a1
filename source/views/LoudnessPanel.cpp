#include "LoudnessPanel.h"

#include "../processor/PluginProcessor.h"

namespace morv::ui
{
LoudnessPanel::LoudnessPanel (MorvClipAudioProcessor& p) : processor (p)
{
    addAndMakeVisible (resetButton);
}
} // namespace morv::ui
