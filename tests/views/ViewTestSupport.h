#pragma once

// Shared pieces of the view tests: a prepared processor that can be fed tones or
// pink noise, a recorder of host gestures, synthetic mouse events, and the look
// and feel installed as in the editor.

#include "editor/MorvLookAndFeel.h"
#include "i18n/I18n.h"
#include "processor/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>

namespace viewtest
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

inline std::unique_ptr<MorvClipAudioProcessor> makeProcessor()
{
    morv::i18n::setCurrent (morv::i18n::english);
    return testutil::makeProcessor (2, sampleRate, blockSize);
}

// Runs `seconds` of a signal through the processor, mono in both channels.
template <typename Signal>
void feed (MorvClipAudioProcessor& p, double seconds, Signal&& next)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int) std::ceil (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float v = next();
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        p.processBlock (buffer, midi);
    }
}

inline void feedTone (MorvClipAudioProcessor& p, double freq, float amplitude, double seconds)
{
    double phase = 0.0;
    const double step = juce::MathConstants<double>::twoPi * freq / sampleRate;
    feed (p, seconds, [&] { const float v = amplitude * (float) std::sin (phase); phase += step; return v; });
}

// Output level in dB (RMS of channel 0) of a steady tone through the processor:
// 0.5 s to settle, then 1 s measured, one continuous sine throughout.
inline double toneOutputDb (MorvClipAudioProcessor& p, double freq, float amplitude = 0.01f)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0, sum = 0.0;
    const double step = juce::MathConstants<double>::twoPi * freq / sampleRate;
    const int settle = (int) (0.5 * sampleRate / blockSize), measure = (int) (1.0 * sampleRate / blockSize);
    for (int b = 0; b < settle + measure; ++b)
    {
        for (int i = 0; i < blockSize; ++i, phase += step)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, amplitude * (float) std::sin (phase));
        p.processBlock (buffer, midi);
        if (b >= settle)
            for (int i = 0; i < blockSize; ++i)
                sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    }
    return 10.0 * std::log10 (sum / ((double) measure * blockSize));
}

inline void feedSilence (MorvClipAudioProcessor& p, double seconds)
{
    feed (p, seconds, [] { return 0.0f; });
}

// Pink noise (Paul Kellet's filter over white noise from a fixed random start value).
inline void feedPinkNoise (MorvClipAudioProcessor& p, float amplitude, double seconds)
{
    std::mt19937 random (1234u);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    feed (p, seconds, [&]
    {
        const float w = white (random);
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 - w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        const float pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f;
        b6 = w * 0.115926f;
        return amplitude * pink * 0.11f;
    });
}

// Host side of the gestures: begin/end calls and value changes per parameter ID.
struct GestureRecorder : juce::AudioProcessorListener
{
    explicit GestureRecorder (MorvClipAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes[idOf (index)];
        if (open[idOf (index)] <= 0)
            ++changesOutsideGesture;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[idOf (index)];
        ++open[idOf (index)];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[idOf (index)];
        --open[idOf (index)];
    }

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return {};
    }

    int totalBegins() const { int n = 0; for (auto& [k, v] : begins) n += v; return n; }
    int totalEnds() const { int n = 0; for (auto& [k, v] : ends) n += v; return n; }
    bool allClosed() const { for (auto& [k, v] : open) if (v != 0) return false; return true; }
    void clear() { begins.clear(); ends.clear(); open.clear(); changes.clear(); changesOutsideGesture = 0; }

    MorvClipAudioProcessor& processor;
    std::map<juce::String, int> begins, ends, open, changes;
    int changesOutsideGesture = 0;
};

// A mouse event on `c` at `pos`, as the framework would deliver it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                 int clicks = 1, juce::Point<float> downPos = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPos, now, clicks, false);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys shiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

inline juce::MouseWheelDetails wheel (float deltaY, float deltaX = 0.0f)
{
    juce::MouseWheelDetails w {};
    w.deltaX = deltaX;
    w.deltaY = deltaY;
    return w;
}

// A parameter's real value.
inline float value (MorvClipAudioProcessor& p, const juce::String& id)
{
    auto* param = p.apvts.getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

// Row in column x of the image where `strength` of the pixel colour peaks: the
// row a curve of a distinctive colour was drawn through, in image pixels.
template <typename Strength>
int strongestRow (const juce::Image& image, int x, Strength&& strength)
{
    int best = -1;
    float bestValue = -1.0e9f;
    for (int y = 0; y < image.getHeight(); ++y)
        if (const float v = strength (image.getPixelAt (x, y)); v > bestValue)
        {
            bestValue = v;
            best = y;
        }
    return best;
}

// Owns the look and feel the editor installs and puts it on the component.
struct LookAndFeelScope
{
    explicit LookAndFeelScope (juce::Component& c) : component (c) { component.setLookAndFeel (&lookAndFeel); }
    ~LookAndFeelScope() { component.setLookAndFeel (nullptr); }
    juce::Component& component;
    morv::ui::MorvLookAndFeel lookAndFeel;
};
} // namespace viewtest
