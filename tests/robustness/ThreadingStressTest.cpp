// The processor as a host and an open editor use it: an audio thread runs
// processBlock without pause while a host thread automates every parameter and
// asks for their texts, and the message thread (this test's main thread, running
// the message loop so that every timer fires) saves and restores state, chooses
// programs, starts, cancels and undoes AUTO MASTER, resets meters, switches the
// 3D view, reads every display feed and reading, opens and closes the editor, and
// now and then stops the audio to prepare again at another rate and size.
// A second test keeps opening the editor in a window that counts as shown, with
// every view's timer ticking and the whole window painted, while the audio
// thread plays and the host automates.
// Built with ThreadSanitizer (scripts/tsan.sh) any unsynchronised access shows
// up as a report; in every build the output and all readings must stay sane.

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "processor/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

namespace juce
{
// The framework's own step of its message loop (Linux). The public run-until
// variant is compiled out in this build (no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int maxHostBlock = 8192;

// Lets the message thread stop the audio thread between two blocks, as a host
// does before it prepares the processor again.
class AudioGate
{
public:
    // Audio thread, between blocks.
    void passOrWait()
    {
        if (! stopRequested.load())
            return;
        std::unique_lock<std::mutex> lock (mutex);
        stopped = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! stopRequested.load(); });
        stopped = false;
    }

    // Message thread: returns once the audio thread is parked.
    void stop()
    {
        std::unique_lock<std::mutex> lock (mutex);
        stopRequested = true;
        changed.wait (lock, [this] { return stopped || finished; });
    }

    void resume()
    {
        std::lock_guard<std::mutex> lock (mutex);
        stopRequested = false;
        changed.notify_all();
    }

    void audioFinished()
    {
        std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stopRequested { false };
    bool stopped = false, finished = false;
};

::testing::AssertionResult finiteReadings (const morv::LoudnessMeter& m)
{
    for (const auto* r : { &m.momentary, &m.shortTerm, &m.integrated, &m.truePeak, &m.truePeakMax })
        if (! std::isfinite (r->load()))
            return ::testing::AssertionFailure() << "momentary " << m.momentary.load() << ", short-term " << m.shortTerm.load()
                                                 << ", integrated " << m.integrated.load() << ", true peak " << m.truePeak.load()
                                                 << ", maximum " << m.truePeakMax.load();
    return ::testing::AssertionSuccess();
}

void dispatchPendingMessages()
{
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
// The processor prepared and running: an audio thread processing blocks of
// every size without pause, and a host thread automating every parameter in
// gestures and asking for their texts. Both stop when this object goes away.
class RunningProcessor
{
public:
    RunningProcessor() : p (testutil::makeProcessor (2, 48000, 512))
    {
        audio = std::thread ([this] { runAudio(); });
        host = std::thread ([this] { runHost(); });
    }

    ~RunningProcessor() { stop(); }

    void stop()
    {
        done = true;
        gate.resume();
        if (audio.joinable())
            audio.join();
        if (host.joinable())
            host.join();
    }

    // Message thread: returns after the audio thread has finished one more block.
    void waitForABlock() const
    {
        const long before = blocks.load();
        while (blocks.load() == before && ! done.load())
            std::this_thread::yield();
    }

    // Message thread: stops the audio, prepares again as a host does, starts it again.
    void prepareAgain (double fs, int block)
    {
        gate.stop();
        p->setRateAndBufferSizeDetails (fs, block);
        p->prepareToPlay (fs, block);
        gate.resume();
    }

    std::unique_ptr<MorvClipAudioProcessor> p;
    std::atomic<long> badSamples { 0 }, badStates { 0 }, badTexts { 0 };

private:
    void runAudio()
    {
        std::mt19937 rng (1u);
        juce::AudioBuffer<float> buffer (2, maxHostBlock);
        juce::MidiBuffer midi;
        long long position = 0;
        while (! done.load())
        {
            gate.passOrWait();
            const int channels = p->getTotalNumInputChannels();
            const int n = rng() % 8 == 0 ? (int) (rng() % (maxHostBlock + 1)) : (int) (rng() % 1025);
            buffer.setSize (channels, n, false, false, true);
            testutil::fillMusic (buffer, 48000, position, 1.3f);
            position += n;

            p->processBlock (buffer, midi);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++badSamples;
            const int state = p->amState.load();
            if (state < 0 || state > 5)
                ++badStates;
            ++blocks;
        }
        gate.audioFinished();
    }

    void runHost()
    {
        std::mt19937 rng (2u);
        auto& params = p->getParameters();
        while (! done.load())
        {
            auto* prm = params[(int) (rng() % (unsigned) params.size())];
            prm->beginChangeGesture();
            for (int k = 0; k < 4; ++k)
                prm->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);
            prm->endChangeGesture();
            if (prm->getText (prm->getValue(), 64).isEmpty())
                ++badTexts;
            std::this_thread::yield();
        }
    }

    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 };
    AudioGate gate;
    std::thread audio, host;
};

// What the editor's views and status line read on every tick.
void readEverythingAnEditorReads (MorvClipAudioProcessor& p)
{
    static std::vector<MorvClipAudioProcessor::ScopeColumn> columns (MorvClipAudioProcessor::scopeFifoSize);
    static std::vector<float> recent (MorvClipAudioProcessor::outputRingSize);

    const int n = p.readScopeColumns (columns.data(), (int) columns.size());
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (std::isfinite (columns[(size_t) i].inPeak) && std::isfinite (columns[(size_t) i].outPeak));
    p.copyRecentOutput (recent.data(), (int) recent.size());
    ASSERT_TRUE (std::isfinite (p.clipDb.load()));
    ASSERT_GT (p.currentSampleRate.load(), 0.0);
    ASSERT_TRUE (finiteReadings (p.inputMeter));
    ASSERT_TRUE (finiteReadings (p.outputMeter));
    ASSERT_TRUE (finiteReadings (p.autoMasterMeter));
    const float progress = p.amProgress.load();
    ASSERT_TRUE (progress >= 0.0f && progress <= 1.0f) << progress;
    ASSERT_FALSE (p.getAutoMasterStatus().isEmpty());
}

// A window on the desktop without a display: components inside it count as
// showing, so the views' timers take the path they take on screen (reading the
// scope FIFO, the output ring and the meters). Nothing is drawn anywhere; the
// test paints the editor itself.
class HeadlessPeer final : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int windowStyle) : ComponentPeer (c, windowStyle), bounds (c.getBounds()) {}
    using ComponentPeer::globalToLocal;
    using ComponentPeer::localToGlobal;

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& r, bool) override { bounds = r; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

private:
    juce::Rectangle<int> bounds;
};

class HeadlessWindow final : public juce::Component
{
public:
    HeadlessWindow()
    {
        setSize (908, 568);
        setVisible (true);
        addToDesktop (0);
    }
    ~HeadlessWindow() override { removeFromDesktop(); }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }
};

// One tick of every timer of the editor and its views, as the message loop
// gives them when they are due, then a paint of the whole window.
void tickAndPaint (MorvClipAudioProcessorEditor& e)
{
    e.timerCallback();
    e.clipperView.timerCallback();
    e.loudnessPanel.timerCallback();
    e.spectrumView.timerCallback();
    e.peqView.timerCallback();
    e.geqView.timerCallback();
    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    ASSERT_TRUE (image.isValid());
}

void expectNothingBadOnTheOtherThreads (const RunningProcessor& r)
{
    EXPECT_EQ (r.badSamples.load(), 0) << "non-finite output samples";
    EXPECT_EQ (r.badStates.load(), 0) << "AUTO MASTER states outside the list";
    EXPECT_EQ (r.badTexts.load(), 0) << "empty parameter texts";
}
} // namespace

TEST (Threading, HostAndMessageThreadAroundTheAudioThread)
{
    RunningProcessor running;
    auto& p = *running.p;

    std::mt19937 rng (3u);
    juce::MemoryBlock lastState;
    const double rates[] = { 22050, 44100, 48000, 96000, 192000 };
    const int preparedBlocks[] = { 32, 256, 512, 1024, 4096 };
    int runsStarted = 0, restores = 0, prepares = 0;

    // A couple of thousand steps of everything; then on until an AUTO MASTER run
    // has got as far as refining (runs are rarely stopped, so they get there).
    int seenStates = 0;
    constexpr int busySteps = 2000;
    for (int step = 0; step < busySteps || ((seenStates & (1 << (int) AutoMasterState::refining)) == 0 && step < 50000); ++step)
    {
        running.waitForABlock();
        dispatchPendingMessages(); // timers: AUTO MASTER, parameter tree

        switch (rng() % 16)
        {
            case 0: p.getStateInformation (lastState); break;
            case 1:
                if (lastState.getSize() > 0)
                {
                    p.setStateInformation (lastState.getData(), (int) lastState.getSize());
                    ++restores;
                }
                break;
            case 2: p.setCurrentProgram ((int) (rng() % 15)); break;
            case 3:
                // The AUTO MASTER button: stop a busy run now and then, start a new one soon.
                if (p.isAutoMasterBusy())
                {
                    if (step < busySteps && rng() % 64 == 0)
                        p.cancelAutoMaster();
                }
                else if (rng() % 4 == 0)
                {
                    p.startAutoMaster();
                    ++runsStarted;
                }
                break;
            case 4:
                if (rng() % 8 == 0 && ! p.isAutoMasterBusy() && p.canUndoAutoMaster())
                    p.undoAutoMaster();
                break;
            case 5:
                if (rng() % 2 == 0)
                    p.outputMeter.requestReset();
                else
                    p.inputMeter.requestReset();
                break;
            case 6: p.apvts.state.setProperty ("view3d", rng() % 2 == 0, nullptr); break;
            case 7:
                // An edit made in a view, outside the framework's attachments.
                p.setParam (ID::ceiling, -(float) (rng() % 1200) / 100.0f);
                break;
            case 8:
                if (rng() % 20 == 0)
                {
                    running.prepareAgain (rates[rng() % std::size (rates)], preparedBlocks[rng() % std::size (preparedBlocks)]);
                    ++prepares;
                }
                break;
            default: break;
        }

        readEverythingAnEditorReads (p);
        ASSERT_FALSE (HasFatalFailure());
        seenStates |= 1 << p.amState.load();
    }

    running.stop();
    dispatchPendingMessages();
    expectNothingBadOnTheOtherThreads (running);

    // The run did what it says: state went back and forth and AUTO MASTER ran.
    EXPECT_GT (restores, 0);
    EXPECT_GT (runsStarted, 0);
    EXPECT_GT (prepares, 0);
    EXPECT_NE (seenStates & (1 << (int) AutoMasterState::refining), 0) << "no AUTO MASTER run got to refining";

    // What is left is a consistent processor: its saved state restores to the same values.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    MorvClipAudioProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.getCurrentProgram(), p.getCurrentProgram());
    EXPECT_EQ (other.apvts.state.getProperty ("view3d"), p.apvts.state.getProperty ("view3d"));
    for (auto* prm : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm);
        ASSERT_NE (r, nullptr);
        const float expected = p.apvts.getRawParameterValue (r->paramID)->load();
        EXPECT_NEAR (other.apvts.getRawParameterValue (r->paramID)->load(), expected, 1.0e-5f * std::max (1.0f, std::abs (expected)))
            << r->paramID;
    }
}

TEST (Threading, EditorOpensAndClosesWhileTheHostAutomates)
{
    // Users open and close the editor while a song plays with automation; hosts
    // deliver automation on their own threads (the VST3 wrapper on the audio
    // thread). Each opening shows the clipper view or the 3D spectrum and one of
    // the EQ tabs (all four pairs in turn), swaps both halfway, and ticks and
    // paints every view on every step.
    RunningProcessor running;
    auto& p = *running.p;
    HeadlessWindow window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    constexpr int openings = 24, stepsPerOpening = 8;
    int scopeFilled = 0, spectrumFrames = 0, peqSpectra = 0, geqSpectra = 0;
    constexpr int loudBin = 85; // about 1 kHz at 48 kHz (4096-point transform)

    for (int opening = 0; opening < openings; ++opening)
    {
        const bool start3d = opening % 2 == 1, startParametric = (opening / 2) % 2 == 0;
        p.apvts.state.setProperty ("view3d", start3d, nullptr); // the editor opens with the view last shown

        editor.reset (p.createEditorIfNeeded());
        auto* e = dynamic_cast<MorvClipAudioProcessorEditor*> (editor.get());
        ASSERT_NE (e, nullptr);
        window.addAndMakeVisible (*e);
        e->setSize (908, 568); // resized as a host would
        e->showEqTab (startParametric);
        ASSERT_TRUE (e->clipperView.isShowing());
        ASSERT_EQ (e->spectrumView.isShowing(), start3d);
        ASSERT_EQ (e->peqView.isShowing(), startParametric);
        ASSERT_EQ (e->geqView.isShowing(), ! startParametric);

        for (int step = 0; step < stepsPerOpening; ++step)
        {
            running.waitForABlock();
            dispatchPendingMessages(); // timers that are due, posted clicks

            const bool swapped = step >= stepsPerOpening / 2;
            if (step == stepsPerOpening / 2)
            {
                // The user switches both areas to their other view.
                (start3d ? e->scopeButton : e->spectrumButton).onClick();
                (startParametric ? e->geqTabButton : e->peqTabButton).onClick();
            }
            if (step % 3 == 1)
            {
                // Clicks on the window while the host automates.
                e->matchButton.triggerClick();
                e->stars.setGrade (1 + step % 5);
            }

            const int frameBefore = e->spectrumView.getFrameIndex();
            tickAndPaint (*e);
            ASSERT_FALSE (HasFatalFailure());

            const bool shown3d = start3d != swapped, parametric = startParametric != swapped;
            if (shown3d && e->spectrumView.getFrameIndex() != frameBefore)
                ++spectrumFrames;
            if (parametric && e->peqView.getSpectrumDb (loudBin) > -120.0f)
                ++peqSpectra;
            if (! parametric && e->geqView.getSpectrumDb (loudBin) > -120.0f)
                ++geqSpectra;

            readEverythingAnEditorReads (p);
            ASSERT_FALSE (HasFatalFailure());
        }

        if (e->clipperView.scopeColumn (morv::ui::ClipperView::ringSize - 1).inPeak > 0.0f)
            ++scopeFilled;
        p.editorBeingDeleted (editor.get()); // as the host's wrapper does
        editor.reset();
        ASSERT_FALSE (window.getNumChildComponents() > 0);
    }

    running.stop();
    dispatchPendingMessages();
    expectNothingBadOnTheOtherThreads (running);

    // The views really ran on what the audio thread wrote: on every step the 3D
    // spectrum, while shown, made a frame; the scope took columns and the EQ view
    // shown measured the music nearly always (the host's automation may silence
    // the output for a moment).
    constexpr int stepsPerView = openings * stepsPerOpening / 2;
    EXPECT_EQ (spectrumFrames, stepsPerView);
    EXPECT_GE (scopeFilled, openings * 3 / 4);
    EXPECT_GE (peqSpectra, stepsPerView * 3 / 4);
    EXPECT_GE (geqSpectra, stepsPerView * 3 / 4);
}
