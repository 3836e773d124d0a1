// Painting cost of the 3D spectrum view and the two EQ views, each at zoom 1
// and 1.5 into a software image, and the spectrum analysis of one frame of each
// kind on its own. Counter "ms": CPU milliseconds per paint or per frame.

#include "BenchSupport.h"

#include "processor/PluginProcessor.h"
#include "views/GraphicEqView.h"
#include "views/ParametricEqView.h"
#include "views/Spectrum3DView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

using namespace fennikbench;

namespace
{
// The language store saves its settings on first use: keep that out of the real home.
struct TemporaryHome
{
    TemporaryHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fennik-bench-home-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real
        // directory name afterwards. If it fails, HOME stays unchanged and path stays empty, which
        // tells the destructor to remove nothing.
        if (mkdtemp (pattern.data()) != nullptr)
        {
            path = pattern;
            setenv ("HOME", path.c_str(), 1);
        }
    }
    ~TemporaryHome()
    {
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::error_code ec;
        if (! path.empty())
            std::filesystem::remove_all (path, ec);
    }
    std::string path;
};
// A global, so HOME is redirected before main starts and the directory is removed only after main
// has returned.
TemporaryHome home;

void feed (MorvClipAudioProcessor& p, double seconds);

// A prepared processor whose output ring holds programme-like material.
std::unique_ptr<MorvClipAudioProcessor> makeFedProcessor()
{
    auto p = std::make_unique<MorvClipAudioProcessor>();
    // Rate and block size are set before prepareToPlay, and both match the 512-frame blocks that
    // feed sends.
    p->setRateAndBufferSizeDetails (sampleRate, 512);
    p->prepareToPlay (sampleRate, 512);
    feed (*p, 0.5);
    return p;
}

// Sends whole blocks only, rounding down: 0.5 s is 46 blocks, and 0.04 s is 3 blocks or 32 ms.
void feed (MorvClipAudioProcessor& p, double seconds)
{
    static const auto music = makeMusic (2, (int) (4.0 * sampleRate), 0.7f);
    // Shared by all processors, so each call continues in the music where the last one stopped.
    // The 192000 frames are exactly 375 blocks, so the wrap leaves nothing out.
    static int pos = 0;
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) (seconds * sampleRate / 512); ++i)
    {
        // The block is refilled each time because processBlock works in place; the music itself
        // stays unchanged.
        copyWrapped (music, pos, block);
        p.processBlock (block, midi);
    }
}

void setMs (benchmark::State& state, double seconds)
{
    // 0.25 s over 100 iterations gives 2.5 ms. Needs the finished loop for the iteration count.
    state.counters["ms"] = 1000.0 * seconds / (double) state.iterations();
}

// One paint of `view` per iteration into an RGB image (the format of an opaque
// window's back buffer) at the given zoom; `before` runs ahead of each paint,
// outside the timing.
void paintLoop (benchmark::State& state, juce::Component& view, float zoom, const std::function<void()>& before = {})
{
    // The image has the view's size times the zoom, so bounds must be set before this call: 932 x
    // 120 at zoom 1.5 becomes 1398 x 180. The software image type keeps the drawing on the CPU,
    // where the thread clock can measure it.
    juce::Image image (juce::Image::RGB, juce::roundToInt ((float) view.getWidth() * zoom),
                       juce::roundToInt ((float) view.getHeight() * zoom), true, juce::SoftwareImageType());
    double cpu = 0.0;
    for (auto _ : state)
    {
        // The default argument is an empty function, which tests false and must not be called.
        if (before)
            before();
        // A new context for each paint, since addTransform would otherwise multiply the zoom from
        // one iteration to the next. Creating it stays outside the timed part.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        const double t0 = threadCpuSeconds();
        // Calls paint directly, so only the view's own drawing is timed, without child components.
        view.paint (g);
        cpu += threadCpuSeconds() - t0;
        benchmark::DoNotOptimize (image.getPixelData());
    }
    setMs (state, cpu);
}

void spectrum3DPaint (benchmark::State& state, float zoom)
{
    auto p = makeFedProcessor();
    morv::ui::Spectrum3DView view (*p);
    view.setBounds (0, 0, 400, 320);
    // Computes as many frames as numFrames before the timing starts, with 3 new blocks ahead of
    // each, so that successive frames see different audio.
    for (int i = 0; i < morv::ui::Spectrum3DView::numFrames; ++i)
    {
        feed (*p, 0.04);
        view.computeFrame();
    }
    paintLoop (state, view, zoom);
}

void parametricPaint (benchmark::State& state, float zoom, bool changeEachPaint)
{
    auto p = makeFedProcessor();
    // Switches on the two outer bands; the six between them get gains of 3 and -4 in turn, so the
    // response curve is not flat.
    p->setParam (ID::peq (1, "_on"), 1.0f);
    p->setParam (ID::peq (8, "_on"), 1.0f);
    for (int b = 2; b <= 7; ++b)
        p->setParam (ID::peq (b, "_gain"), b % 2 == 0 ? 3.0f : -4.0f);
    morv::ui::ParametricEqView view (*p);
    view.setBounds (0, 0, 932, 120);
    for (int i = 0; i < 8; ++i)
        view.updateSpectrum();
    // Hover band 5, so its own curve and the value line are drawn too.
    const auto node = view.nodePos (view.readBand (4));
    // A made-up move event without buttons or modifiers, placed exactly on the node, so no real
    // pointer is needed.
    view.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), node, {}, 0, 0, 0, 0, 0, &view, &view,
                                      juce::Time(), node, juce::Time(), 0, false));
    // During a drag every paint follows a change: the response is recomputed each time.
    auto* gain = p->apvts.getParameter (ID::peq (5, "_gain"));
    int step = 0;
    paintLoop (state, view, zoom, [&]
    {
        // Alternates between 4.5 and 4.0, starting with 4.5, so every call really changes the
        // value; a repeated value might not count as a change. convertTo0to1 is needed because
        // setValueNotifyingHost expects the normalised range. The change itself runs before the
        // clock starts.
        if (changeEachPaint)
            gain->setValueNotifyingHost (gain->convertTo0to1 ((++step % 2 == 0) ? 4.0f : 4.5f));
    });
}

void graphicPaint (benchmark::State& state, float zoom, bool changeEachPaint)
{
    auto p = makeFedProcessor();
    for (int b = 1; b <= 20; ++b)
        p->setParam (ID::geq (b), (float) ((b * 7) % 13) - 6.0f);
    morv::ui::GraphicEqView view (*p);
    view.setBounds (0, 0, 932, 120);
    for (int i = 0; i < 8; ++i)
        view.updateSpectrum();
    auto* gain = p->apvts.getParameter (ID::geq (10));
    int step = 0;
    paintLoop (state, view, zoom, [&]
    {
        if (changeEachPaint)
            gain->setValueNotifyingHost (gain->convertTo0to1 ((++step % 2 == 0) ? 4.0f : 4.5f));
    });
}

// Only computeFrame is timed. No audio is fed inside the loop, so the cost of processBlock cannot
// enter the result.
void spectrum3DFrame (benchmark::State& state)
{
    auto p = makeFedProcessor();
    morv::ui::Spectrum3DView view (*p);
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadCpuSeconds();
        view.computeFrame();
        cpu += threadCpuSeconds() - t0;
    }
    setMs (state, cpu);
}

void eqSpectrumFrame (benchmark::State& state)
{
    auto p = makeFedProcessor();
    // The analysis is measured through a graphic view, although the benchmark is registered under
    // the name EqViewBase.
    morv::ui::GraphicEqView view (*p);
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadCpuSeconds();
        view.updateSpectrum();
        cpu += threadCpuSeconds() - t0;
    }
    setMs (state, cpu);
}

// The reference stays at 1, so the ratio column shows the milliseconds themselves. 1.6 ms against
// a goal of 2 prints "1.600  meets goal <= 2.000  (1.600 ms)".
void addGoal (const std::string& label, const std::string& name, double goalMs)
{
    Ratio r;
    r.label = label;
    r.numerator = name;
    r.kind = RatioKind::value;
    r.counter = "ms";
    r.goal = goalMs;
    r.unit = "ms";
    addRatio (r);
}
} // namespace

int main (int argc, char** argv)
{
    // Keeps the framework alive for the whole of main; the initialiser is counted, so the one
    // inside runMain nests within it.
    juce::ScopedJuceInitialiser_GUI gui;

    for (const float zoom : { 1.0f, 1.5f })
    {
        const auto z = std::string (zoom == 1.0f ? "1" : "1.5");
        const auto s3d = "Spectrum3DView paint/zoom:" + z;
        // zoom is captured by value because the benchmark runs later, in runMain, when this loop
        // variable no longer exists.
        benchmark::RegisterBenchmark (s3d.c_str(), [zoom] (benchmark::State& s) { spectrum3DPaint (s, zoom); })->Unit (benchmark::kMillisecond);
        addGoal ("3D spectrum, one paint at zoom " + z + " (ms)", s3d, 5.0);
        for (const bool change : { false, true })
        {
            // Keeps the four variants of each view apart, as in "GraphicEqView paint/after EQ
            // change/zoom:1.5"; equal names would merge their results into one median.
            const auto suffix = std::string (change ? "/after EQ change" : "") + "/zoom:" + z;
            const auto what = std::string (change ? ", after an EQ change" : "") + ", zoom " + z;
            const auto peq = "ParametricEqView paint" + suffix;
            const auto geq = "GraphicEqView paint" + suffix;
            benchmark::RegisterBenchmark (peq.c_str(), [zoom, change] (benchmark::State& s) { parametricPaint (s, zoom, change); })->Unit (benchmark::kMillisecond);
            benchmark::RegisterBenchmark (geq.c_str(), [zoom, change] (benchmark::State& s) { graphicPaint (s, zoom, change); })->Unit (benchmark::kMillisecond);
            addGoal ("parametric EQ, one paint" + what + " (ms)", peq, 2.0);
            addGoal ("graphic EQ, one paint" + what + " (ms)", geq, 2.0);
        }
    }
    benchmark::RegisterBenchmark ("Spectrum3DView analysis/frame", spectrum3DFrame)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("EqViewBase analysis/frame", eqSpectrumFrame)->Unit (benchmark::kMicrosecond);
    // A goal of 0 lists the time without a verdict.
    addGoal ("3D spectrum analysis, one frame (ms)", "Spectrum3DView analysis/frame", 0.0);
    addGoal ("EQ spectrum analysis, one frame (ms)", "EqViewBase analysis/frame", 0.0);

    return runMain (argc, argv, "eq views");
}
