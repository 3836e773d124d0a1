// Painting cost of the clipper view (30 paints a second) and the loudness panel
// (12 a second) at the editor's sizes, zoom 1 and 1.5, with the software
// renderer: the scope full of clipped programme material, the meters settled.
// Counter "ms": CPU milliseconds of the painting thread per paint.

#include "BenchSupport.h"

#include "editor/MorvLookAndFeel.h"
#include "processor/PluginProcessor.h"
#include "views/ClipperView.h"
#include "views/LoudnessPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace fennikbench;

namespace
{
// The clipper view with its scope feed read as if on screen.
struct FedClipperView : morv::ui::ClipperView
{
    using ClipperView::ClipperView;
    bool isViewShowing() const override { return true; }
};

// A processor that has played 6 s of driven music at 2x, with both views fed.
struct Scene
{
    // Members are built in this order and destroyed in reverse, so the processor and the
    // look-and-feel outlive the two views that refer to them.
    MorvClipAudioProcessor processor;
    morv::ui::MorvLookAndFeel lnf;
    FedClipperView clipper { processor };
    morv::ui::LoudnessPanel panel { processor };

    Scene()
    {
        constexpr int block = 512;
        processor.setRateAndBufferSizeDetails (sampleRate, block);
        processor.prepareToPlay (sampleRate, block);
        // The parameter is set in normalised 0 to 1 form, so 8.0 in the drive's own range is
        // converted first.
        if (auto* drive = processor.apvts.getParameter (ID::drive))
            drive->setValueNotifyingHost (drive->convertTo0to1 (8.0f));

        const auto music = makeMusic (2, (int) (6.0 * sampleRate), 0.35f);
        juce::AudioBuffer<float> io (2, block);
        juce::MidiBuffer midi;
        int pos = 0, sinceTick = 0;
        for (int done = 0; done + block <= music.getNumSamples(); done += block)
        {
            copyWrapped (music, pos, io);
            processor.processBlock (io, midi);
            // The view is ticked at the first block end at or past a thirtieth of a second, and
            // the count restarts from zero. At 48000 Hz the threshold is 1600 samples, so a tick
            // comes after every 4 blocks (2048 samples), about 23 times per second of audio.
            if ((sinceTick += block) >= (int) sampleRate / 30)
            {
                sinceTick = 0;
                // Called by hand: no message loop runs while the scene is being built, so a timer
                // would not fire.
                clipper.timerCallback();
            }
        }

        clipper.setLookAndFeel (&lnf);
        panel.setLookAndFeel (&lnf);
        clipper.setSize (940, 372);
        panel.setSize (296, 712);
    }

    ~Scene()
    {
        clipper.setLookAndFeel (nullptr);
        panel.setLookAndFeel (nullptr);
    }
};

Scene& scene()
{
    // Built on first use and then shared by the cases, so the 6 s of playing is done once, before
    // the painting loop starts. The first call must come while main's GUI initialiser is alive.
    static Scene s;
    return s;
}

void paintOnce (benchmark::State& state, juce::Component& c, float zoom)
{
    // The component keeps its logical size and the transform below scales its drawing to fill the
    // image: 296x712 at zoom 1.5 gives 444x1068 pixels.
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * zoom),
                       juce::roundToInt ((float) c.getHeight() * zoom), true, juce::SoftwareImageType());
    double cpu = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        // Only the paint call lies between the two clock readings, so making the Graphics and
        // reading the pixel stay out of the counter.
        const double t0 = threadCpuSeconds();
        c.paintEntireComponent (g, true);
        cpu += threadCpuSeconds() - t0;
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
    state.counters["ms"] = 1000.0 * cpu / (double) state.iterations();
}

void clipperView (benchmark::State& state, float zoom) { paintOnce (state, scene().clipper, zoom); }
void loudnessPanel (benchmark::State& state, float zoom) { paintOnce (state, scene().panel, zoom); }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;

    struct Case { const char* name; void (*fn) (benchmark::State&, float); float zoom; double goalMs; const char* label; };
    const Case cases[] = {
        { "views/clipper view paint, 940x372, zoom 1", clipperView, 1.0f, 2.0, "clipper view paint, zoom 1 / 2 ms" },
        { "views/clipper view paint, 940x372, zoom 1.5", clipperView, 1.5f, 2.0, "clipper view paint, zoom 1.5 / 2 ms" },
        { "views/loudness panel paint, 296x712, zoom 1", loudnessPanel, 1.0f, 1.0, "loudness panel paint, zoom 1 / 1 ms" },
        { "views/loudness panel paint, 296x712, zoom 1.5", loudnessPanel, 1.5f, 1.0, "loudness panel paint, zoom 1.5 / 1 ms" },
    };
    for (const auto& c : cases)
    {
        benchmark::RegisterBenchmark (c.name, c.fn, c.zoom)->Unit (benchmark::kMillisecond);
        Ratio r;
        r.label = c.label;
        // Must equal the name registered above, just as the counter name below must equal the one
        // paintOnce sets.
        r.numerator = c.name;
        r.kind = RatioKind::value;
        r.counter = "ms";
        r.reference = c.goalMs;
        r.goal = 1.0;
        r.unit = "ms";
        addRatio (r);
    }

    const int result = runMain (argc, argv, "views");
    return result;
}
