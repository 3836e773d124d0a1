#pragma once

// Shared pieces of the clipper view and loudness panel tests: a processor that
// plays a signal faster than real time while the views' timers tick at their
// rates, parameter gesture logs and synthetic mouse events.

#include <gtest/gtest.h>

#include "editor/MorvLookAndFeel.h"
#include "i18n/I18n.h"
#include "processor/PluginProcessor.h"
#include "processor/TestSupport.h"
#include "views/ClipperView.h"
#include "views/LoudnessPanel.h"

#include <cmath>
#include <functional>
#include <vector>

namespace viewtest
{
constexpr double fs = 48000.0;
constexpr int block = 480; // 10 ms

// Records what one parameter hears: value changes and gesture begins and ends.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    GestureLog (MorvClipAudioProcessor& p, const juce::String& id) : param (*p.apvts.getParameter (id))
    {
        param.addListener (this);
    }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override
    {
        ++changes;
        if (begins == ends)
            ++outsideGesture;
    }
    void parameterGestureChanged (int, bool starting) override { starting ? ++begins : ++ends; }

    float value() const { return param.convertFrom0to1 (param.getValue()); }

    juce::RangedAudioParameter& param;
    int changes = 0, begins = 0, ends = 0, outsideGesture = 0;
};

inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> pos, juce::Point<float> down,
                               juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, clicks, pos != down };
}

inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {}, int clicks = 1)
{
    return mouse (c, pos, pos, mods, clicks);
}

inline juce::MouseWheelDetails wheel (float dx, float dy)
{
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    return w;
}

// A clipper view that counts as on screen (or not) without a window.
struct ShownClipperView : morv::ui::ClipperView
{
    using ClipperView::ClipperView;
    bool showing = true;
    bool isViewShowing() const override { return showing; }
};

// A prepared stereo processor at 48 kHz.
inline std::unique_ptr<MorvClipAudioProcessor> makeProcessor()
{
    return testutil::makeProcessor (2, fs, block);
}

// Re-prepares so that smoothers and ceiling glides start at the current settings.
inline void reprepare (MorvClipAudioProcessor& p)
{
    p.prepareToPlay (fs, block);
}

// Plays a signal through the processor in 10 ms blocks; every `tickEvery`
// samples (1/30 s by default) calls tick, as the views' timers would.
struct Player
{
    MorvClipAudioProcessor& p;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    long long position = 0;
    std::function<float (long long, int)> signal; // sample at position for a channel
    std::vector<juce::AudioBuffer<float>> inputs;  // optional record of the input blocks

    explicit Player (MorvClipAudioProcessor& proc) : p (proc) {}

    void sine (float dBFS, double hz)
    {
        const float a = std::pow (10.0f, dBFS / 20.0f);
        signal = [a, hz] (long long n, int) { return a * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / fs); };
    }

    void music (float gain)
    {
        signal = nullptr;
        musicGain = gain;
    }

    void play (double seconds, const std::function<void()>& tick = {}, int tickEvery = (int) fs / 30, bool record = false)
    {
        const long long end = position + (long long) (seconds * fs);
        long long nextTick = position + tickEvery;
        while (position < end)
        {
            if (signal)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, signal (position + i, ch));
            }
            else
            {
                testutil::fillMusic (buffer, fs, position, musicGain);
            }
            if (record)
                inputs.push_back (buffer);
            p.processBlock (buffer, midi);
            position += block;
            while (tick && position >= nextTick)
            {
                tick();
                nextTick += tickEvery;
            }
        }
    }

    float musicGain = 1.0f;
};

// Installs the editor's look and English texts for as long as it lives.
struct EditorLook
{
    explicit EditorLook (juce::Component& c) : component (c)
    {
        morv::i18n::setCurrent (morv::i18n::english);
        component.setLookAndFeel (&lnf);
    }
    ~EditorLook() { component.setLookAndFeel (nullptr); }

    juce::Component& component;
    morv::ui::MorvLookAndFeel lnf;
};
} // namespace viewtest
