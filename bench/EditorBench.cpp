// Painting cost of the editor window: the static layer (rendered once per zoom and
// language) at zoom 1 and 1.5, and the repaint of the AUTO MASTER bar that the
// editor's 10 Hz timer asks for while a run shows its progress.

#include "BenchSupport.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

using namespace fennikbench;

namespace
{
struct Window
{
    Window() { editor.setSize (1280, 800); }
    MorvClipAudioProcessor processor;
    MorvClipAudioProcessorEditor editor { processor };
};

void staticLayer (benchmark::State& state, float zoom)
{
    Window w;
    for (auto _ : state)
    {
        // What the canvas does on a cache miss: a cleared image at the pixel scale, painted through a scaled context.
        juce::Image image (juce::Image::ARGB, (int) std::ceil (1280.0f * zoom), (int) std::ceil (800.0f * zoom), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        w.editor.paintContent (g);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

void autoMasterBar (benchmark::State& state, float zoom, juce::Rectangle<int> clip)
{
    Window w;
    w.processor.amState.store ((int) AutoMasterState::refining);
    w.processor.amProgress.store (0.4f);
    w.editor.timerCallback();

    // The whole canvas once, so that the static layer is cached at this scale.
    juce::Image target (juce::Image::ARGB, (int) std::ceil (1280.0f * zoom), (int) std::ceil (800.0f * zoom), true);
    {
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (zoom));
        w.editor.content.paintEntireComponent (g, false);
    }

    float progress = 0.4f;
    for (auto _ : state)
    {
        // A timer tick that changed the progress: the canvas and the controls inside rAuto repaint.
        progress = progress > 0.9f ? 0.1f : progress + 0.01f;
        w.processor.amProgress.store (progress);
        w.editor.timerCallback();
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (zoom));
        g.reduceClipRegion (clip);
        w.editor.content.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (target.getPixelAt (200, 108));
    }
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::RegisterBenchmark ("Editor static layer/zoom:1", [] (benchmark::State& s) { staticLayer (s, 1.0f); })
        ->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("Editor static layer/zoom:1.5", [] (benchmark::State& s) { staticLayer (s, 1.5f); })
        ->Unit (benchmark::kMillisecond);
    const auto bar = MorvClipAudioProcessorEditor::rAuto;
    benchmark::RegisterBenchmark ("AUTO MASTER bar repaint/zoom:1", [bar] (benchmark::State& s) { autoMasterBar (s, 1.0f, bar); })
        ->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("AUTO MASTER bar repaint/zoom:1.5", [bar] (benchmark::State& s) { autoMasterBar (s, 1.5f, bar); })
        ->Unit (benchmark::kMicrosecond);
    // For comparison: the status text and progress bar alone, without the bar's buttons.
    const juce::Rectangle<int> status (188, 81, 304, 30);
    benchmark::RegisterBenchmark ("AUTO MASTER status area only/zoom:1", [status] (benchmark::State& s) { autoMasterBar (s, 1.0f, status); })
        ->Unit (benchmark::kMicrosecond);
    return runMain (argc, argv, "editor painting");
}
