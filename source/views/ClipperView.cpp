/*
 * Turns the clipper's parameters into handle positions on a transfer graph, a fader and a peak
 * scope, and turns mouse moves back into parameter values. state() derives its values afresh from
 * the parameters, and the position helpers and hitTestHandle() work from the result. mouseDown()
 * records the press and opens host gestures, mouseDrag() computes new values from that press, and
 * mouseUp() closes the gestures. Separately, a timer moves scope columns from the processor's FIFO
 * into a ring, updates the live level and the clip hold, and repaints the areas tickArea()
 * returns.
 */
#include "ClipperView.h"

#include <cmath>

namespace morv::ui
{
namespace
{
constexpr float inputLoDb = -36.0f, inputSpanDb = 48.0f;  // graph x: -36 .. +12 dB
constexpr float outputLoDb = -36.0f, outputSpanDb = 42.0f; // graph y: -36 .. +6 dB
constexpr float faderLoDb = -24.0f, faderSpanDb = 36.0f;   // fader: -24 .. +12 dB
constexpr float scopeFullScale = 1.6f;                     // magnitude at the scope's half height
// Limits the knee drag: just under 20 dB of depth leaves a gain of about 0.1, so the knee amount
// ends at about 0.9.
constexpr float maxKneeDepthDb = 19.999998f;
} // namespace

ClipperView::ClipperView (MorvClipAudioProcessor& p)
    : processor (p),
      driveParam (p.apvts.getParameter (ID::drive)),
      ceilingParam (p.apvts.getParameter (ID::ceiling)),
      kneeParam (p.apvts.getParameter (ID::knee)),
      gradeParam (p.apvts.getParameter (ID::grade)),
      outputParam (p.apvts.getParameter (ID::output)),
      scopeRing ((size_t) ringSize)
{
    jassert (driveParam != nullptr && ceilingParam != nullptr && kneeParam != nullptr
             && gradeParam != nullptr && outputParam != nullptr);
    startTimerHz (30);
}

ClipperView::~ClipperView()
{
    // Stop the callbacks before the ring and the other members they use are destroyed.
    stopTimer();
}

//==============================================================================
float ClipperView::valueOf (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

// Takes the value in the parameter's own units and clamps it, so callers may pass a drag result
// beyond the range. It opens no gesture itself: mouseDown() holds one open around a drag, and
// setAsGesture() wraps single changes.
void ClipperView::setValue (juce::RangedAudioParameter& p, float value)
{
    const auto& range = p.getNormalisableRange();
    p.setValueNotifyingHost (p.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
}

void ClipperView::setAsGesture (juce::RangedAudioParameter& p, float value)
{
    p.beginChangeGesture();
    setValue (p, value);
    p.endChangeGesture();
}

// The order matters, as later fields build on earlier ones: the effective drive and knee amount
// need the grade, and the knee start needs both the ceiling gain and the knee amount.
ClipperView::State ClipperView::state() const
{
    State st;
    st.drive = valueOf (*driveParam);
    st.grade = ClipMath::clampGrade ((int) valueOf (*gradeParam));
    st.effectiveDrive = ClipMath::effectiveDriveDb (st.drive, st.grade);
    st.ceiling = valueOf (*ceilingParam);
    st.ceilingGain = ClipMath::dbToGain (st.ceiling);
    st.knee = valueOf (*kneeParam);
    st.kneeAmount = ClipMath::kneeAmount (st.knee, st.grade);
    st.kneeStart = ClipMath::kneeStart (st.ceilingGain, st.kneeAmount);
    st.kneeStartDb = ClipMath::gainToDb (st.kneeStart);
    st.output = valueOf (*outputParam);
    return st;
}

float ClipperView::curveOutputDb (const State& st, float inDb) noexcept
{
    // The drive is added in dB before the shaping, so inDb is the level ahead of the drive.
    return ClipMath::gainToDb (ClipMath::shape (ClipMath::dbToGain (inDb + st.effectiveDrive), st.kneeStart, st.ceilingGain));
}

juce::Point<float> ClipperView::curvePoint (const State& st, int i) const noexcept
{
    // Point 0 lies at -36 dB, point 110 at -12 dB and point 220 at +12 dB.
    const float t = (float) i / (float) (curvePoints - 1);
    // Limits the level to -42..+6 dB: the curve may run 6 dB below the graph's floor, but very low
    // levels don't send it far outside the view.
    const float out = juce::jmax (outputLoDb - 6.0f, juce::jmin (6.0f, curveOutputDb (st, inputLoDb + inputSpanDb * t)));
    return { graphArea.getX() + t * graphArea.getWidth(), yForOutput (out) };
}

float ClipperView::xForInput (float inDb) const noexcept
{
    return graphArea.getX() + (inDb - inputLoDb) / inputSpanDb * graphArea.getWidth();
}

float ClipperView::yForOutput (float outDb) const noexcept
{
    return graphArea.getBottom() - (outDb - outputLoDb) / outputSpanDb * graphArea.getHeight();
}

juce::Point<float> ClipperView::clipPointPos (const State& st) const noexcept
{
    // The clip point marks the input that reaches the knee start once driven. With a knee start of
    // -1 dB and an effective drive of 6 dB it sits at -7 dB input.
    return { xForInput (st.kneeStartDb - st.effectiveDrive), yForOutput (st.kneeStartDb) };
}

juce::Point<float> ClipperView::kneeDiamondPos (const State& st) const noexcept
{
    // A knee amount of 0.5 gives a depth of about 6 dB, which puts the diamond 9 dB right of the
    // clip point. The fixed 3 dB keeps the two apart at amount 0, and the floor of 0.0001 keeps
    // the logarithm finite.
    const float depth = -20.0f * std::log10 (juce::jmax (0.0001f, 1.0f - st.kneeAmount));
    return { xForInput (st.kneeStartDb - st.effectiveDrive + depth + 3.0f), yForOutput (st.ceiling) };
}

float ClipperView::faderTravel() const noexcept
{
    return juce::jmax (0.0f, faderArea.getHeight() - 24.0f);
}

float ClipperView::faderHandleY (float outputDb) const noexcept
{
    const float L = faderTravel();
    // The handle's centre stays 12 px inside both ends. In a 204 px fader the travel is 180 px, so
    // 0 dB, two thirds of the way up, lands 72 px below the top.
    return faderArea.getY() + 12.0f + L - (outputDb - faderLoDb) / faderSpanDb * L;
}

float ClipperView::upperCeilingY (const State& st) const noexcept
{
    // The scope is linear in gain, not dB: a ceiling gain of 1.0 sits at 1 / 1.6 = 62.5% of the
    // half height above the centre.
    return scopeArea.getCentreY() - st.ceilingGain / scopeFullScale * scopeArea.getHeight() / 2.0f;
}

float ClipperView::lowerCeilingY (const State& st) const noexcept
{
    return scopeArea.getCentreY() + st.ceilingGain / scopeFullScale * scopeArea.getHeight() / 2.0f;
}

juce::String ClipperView::clipReadoutText() const
{
    if (clipHold > 0.05f)
        return "-" + juce::String (clipHold, 1) + " dB CLIP";
    return "0.0 dB CLIP";
}

MorvClipAudioProcessor::ScopeColumn ClipperView::scopeColumn (int i) const noexcept
{
    // ringWrite is the slot to be overwritten next, so it holds the oldest column and counting
    // starts there.
    return scopeRing[(size_t) ((ringWrite + juce::jlimit (0, ringSize - 1, i)) % ringSize)];
}

std::array<juce::RangedAudioParameter*, 2> ClipperView::paramsOf (int handle) const noexcept
{
    // mouseDown() and mouseUp() both use this list to begin and end gestures, so it must name each
    // parameter that mouseDrag() changes for the handle.
    switch (handle)
    {
        case clipPoint:   return { driveParam, ceilingParam };
        case kneeDiamond: return { kneeParam, nullptr };
        case faderHandle: return { outputParam, nullptr };
        case upperBlock:
        case lowerBlock:  return { ceilingParam, nullptr };
        default:          return { nullptr, nullptr };
    }
}

//==============================================================================
void ClipperView::resized()
{
    // Widths are handed out from left to right, each limited to what remains, so none turns
    // negative in a narrow view. A 428 px view leaves 400 px: 200 for the graph, 12 gap, 30 fader,
    // 14 gap and 144 for the scope.
    const float W = juce::jmax (0.0f, (float) getWidth() - 28.0f);
    const float H = juce::jmax (0.0f, (float) getHeight() - 28.0f);
    const float top = juce::jmin (H, 24.0f);
    const float bodyH = H - top;
    const float gW = W / 2.0f;
    float rest = W - gW;
    const float gap1 = juce::jmin (rest, 12.0f);
    rest -= gap1;
    const float fW = juce::jmin (rest, 30.0f);
    rest -= fW;
    const float gap2 = juce::jmin (rest, 14.0f);
    const float sW = rest - gap2;

    graphArea = { 16.0f, 16.0f + top, juce::jmax (0.0f, gW - 4.0f), juce::jmax (0.0f, bodyH - 4.0f) };
    faderArea = { 14.0f + gW + gap1, 14.0f + top, fW, bodyH };
    scopeArea = { faderArea.getX() + fW + gap2, 14.0f + top, sW, bodyH };
}

int ClipperView::hitTestHandle (juce::Point<float> p) const
{
    // The order of the tests sets the priority where handles overlap. At knee amount 0 on a 200 px
    // wide graph, the diamond is only 12.5 px right of the clip point, and the clip point wins in
    // the shared area.
    const auto st = state();
    if (p.getDistanceFrom (clipPointPos (st)) <= 14.0f)
        return clipPoint;
    if (p.getDistanceFrom (kneeDiamondPos (st)) <= 12.0f)
        return kneeDiamond;

    const float hy = faderHandleY (st.output);
    if (p.x >= faderArea.getX() - 4.0f && p.x <= faderArea.getX() - 4.0f + juce::jmax (0.0f, faderArea.getWidth() + 8.0f)
        && p.y >= hy - 12.0f && p.y <= hy + 12.0f)
        return faderHandle;

    if (! scopeHidden
        && (scopeArea.contains (p) || std::abs (p.x - scopeArea.getRight()) < 20.0f))
    {
        if (std::abs (p.y - upperCeilingY (st)) <= 8.0f)
            return upperBlock;
        if (std::abs (p.y - lowerCeilingY (st)) <= 8.0f)
            return lowerBlock;
    }
    return none;
}

//==============================================================================
void ClipperView::timerCallback()
{
    auto& fifo = processor.scopeFifo;

    if (! isViewShowing())
    {
        // Keep the FIFO from filling; the ring keeps what it had.
        fifo.finishedRead (fifo.getNumReady());
        return;
    }

    const int n = fifo.getNumReady();
    if (n < 1)
    {
        // With no new columns the level fades by 10% per tick; from 1.0 it takes about 110 ticks
        // to fall below the limit at which liveDot() drops the dot.
        liveInput *= 0.9f;
    }
    else
    {
        int start1, size1, start2, size2;
        // The waiting columns may wrap past the end of the FIFO's storage, hence two ranges.
        // Taking the first one first keeps the ring in time order, and finishedRead() frees the
        // slots only after they were copied.
        fifo.prepareToRead (n, start1, size1, start2, size2);
        const auto take = [this] (int start, int size)
        {
            for (int i = 0; i < size; ++i)
            {
                const auto& c = processor.scopeColumns[(size_t) (start + i)];
                scopeRing[(size_t) ringWrite] = c;
                liveInput = c.inPeak;
                ringWrite = (ringWrite + 1) % ringSize;
            }
        };
        ringHasData = true;
        take (start1, size1);
        take (start2, size2);
        fifo.finishedRead (size1 + size2);
    }

    const float clip = processor.clipDb.load();
    // A higher reading shows at once, and a lower one lets the hold sink by 1.5% per tick, which
    // halves it in about 46 ticks or 1.5 seconds.
    clipHold = clipHold < clip ? clip : clipHold * 0.985f;
    for (const auto& r : tickArea())
        repaint (r);
}

std::optional<juce::Point<float>> ClipperView::liveDot (const State& st) const
{
    // Written as a negated comparison so that a NaN level also gives no dot.
    if (! (liveInput > 0.00001f))
        return std::nullopt;
    // liveInput is treated as a level with the drive already in it. The drive is taken off for the
    // x axis, and curveOutputDb() adds it again: a peak of 0.5 with 6 dB of drive appears at -12
    // dB.
    const float in = juce::jmax (ClipMath::silenceDb, 20.0f * std::log10 (liveInput)) - st.effectiveDrive;
    return juce::Point<float> (xForInput (in), yForOutput (curveOutputDb (st, in)));
}

juce::RectangleList<int> ClipperView::tickArea() const
{
    const auto st = state();
    if (! painted.valid || painted.state != st || painted.hover != hoverHandle || painted.drag != dragHandle
        || painted.scopeHidden != scopeHidden)
        return juce::RectangleList<int> (getLocalBounds());

    juce::RectangleList<int> area;
    if (! scopeHidden)
        area.add (scopeArea.getSmallestIntegerContainer().expanded (1));
    // The readout lies above the scope, so the scope's rectangle doesn't cover it.
    if (clipReadoutText() != painted.readout)
        area.add (juce::Rectangle<float> (scopeArea.getRight() - 220.0f, 8.0f, 220.0f, 20.0f).getSmallestIntegerContainer().expanded (1));

    // The dot's column: its vertical line over the graph and its halo.
    const auto dot = liveDot (st);
    // Both positions are needed: the old one to erase the dot, the new one to draw it. Either may
    // be empty when the dot appears or vanishes.
    if (dot != painted.dot)
        for (const auto& d : { painted.dot, dot })
            if (d.has_value())
                area.add (juce::Rectangle<float> (d->x - 10.0f, graphArea.getY(), 20.0f, graphArea.getHeight())
                              .getUnion (juce::Rectangle<float> (20.0f, 20.0f).withCentre (*d))
                              .getIntersection (graphArea.expanded (1.0f))
                              .getSmallestIntegerContainer());
    return area;
}

//==============================================================================
void ClipperView::mouseMove (const juce::MouseEvent& e)
{
    const int h = hitTestHandle (e.position);
    if (h != hoverHandle)
    {
        hoverHandle = h;
        repaint();
    }
    setMouseCursor (h != none ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
}

void ClipperView::mouseExit (const juce::MouseEvent&)
{
    hoverHandle = none;
    repaint();
}

void ClipperView::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    dragHandle = hitTestHandle (p);
    if (dragHandle == none)
    {
        // A press beside the handles still grabs one: the block of the scope half that was hit, or
        // the fader. Elsewhere, such as on the graph's background, nothing starts.
        if (! scopeHidden && scopeArea.contains (p))
            dragHandle = p.y < scopeArea.getCentreY() ? upperBlock : lowerBlock;
        else if (faderArea.contains (p))
            dragHandle = faderHandle;
        else
            return;
    }

    pressPos = p;
    // mouseDrag() works from these values and the total offset, not from step to step, so a drag
    // that overshoots a range and comes back finds the same value again.
    driveAtPress = valueOf (*driveParam);
    ceilingAtPress = valueOf (*ceilingParam);
    kneeAtPress = valueOf (*kneeParam);
    outputAtPress = valueOf (*outputParam);

    // The gestures must be open before the fader jump below sets a value.
    for (auto* param : paramsOf (dragHandle))
        if (param != nullptr)
            param->beginChangeGesture();

    if (dragHandle == faderHandle)
    {
        const float L = faderTravel();
        const bool onHandle = p.x >= faderArea.getX() && p.x <= faderArea.getRight()
                              && std::abs (p.y - faderHandleY (outputAtPress)) <= 8.0f;
        if (! onHandle && L > 0.0f)
        {
            // The inverse of faderHandleY(): with 180 px of travel, a press 102 px below the
            // fader's top gives 90 / 180 * 36 - 24 = -6 dB.
            setValue (*outputParam, (faderArea.getY() + 12.0f + L - p.y) / L * faderSpanDb + faderLoDb);
            // The drag continues from where the handle jumped to.
            outputAtPress = valueOf (*outputParam);
        }
    }
    repaint();
}

void ClipperView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle == none)
        return;

    const float k = e.mods.isShiftDown() ? 0.2f : 1.0f;
    const float dx = (e.position.x - pressPos.x) * k;
    const float dy = (e.position.y - pressPos.y) * k;
    const float dxDb = graphArea.getWidth() > 0.0f ? inputSpanDb / graphArea.getWidth() * dx : 0.0f;

    switch (dragHandle)
    {
        case clipPoint:
        {
            // Moving right lowers the drive, because less drive means a higher input is needed to
            // reach the knee. On a 480 px wide graph each pixel is 0.1 dB.
            setValue (*driveParam, driveAtPress - dxDb);
            if (graphArea.getHeight() > 0.0f)
                setValue (*ceilingParam, ceilingAtPress - outputSpanDb / graphArea.getHeight() * dy);
            break;
        }
        case kneeDiamond:
        {
            const int grade = ClipMath::clampGrade ((int) valueOf (*gradeParam));
            const float r = ClipMath::gradeKneeScale (grade);
            const float t = kneeAtPress * ClipMath::kneeFactor * r;
            const float t1 = t < 0.0f ? 1.0f : 1.0f - juce::jmin (ClipMath::maxKneeAmount, t);
            // The drag is linear in the depth kneeDiamondPos() draws, so the knee is turned into
            // dB, moved and turned back. From amount 0.5 (6.0 dB), 4.8 dB to the right gives 10.8
            // dB, a gain of 0.288 and an amount of 0.712, which the last step divides by the knee
            // scaling.
            const float depthAtPress = -20.0f * std::log10 (juce::jmax (0.0001f, t1));
            const float depth = dxDb + depthAtPress;
            const float u = depth < 0.0f ? 1.0f : std::pow (10.0f, -juce::jmin (maxKneeDepthDb, depth) / 20.0f);
            setValue (*kneeParam, (1.0f - u) / (ClipMath::kneeFactor * r));
            break;
        }
        case faderHandle:
        {
            const float L = faderTravel();
            if (L > 0.0f)
                setValue (*outputParam, outputAtPress + faderSpanDb / L * (-dy));
            break;
        }
        case upperBlock:
        case lowerBlock:
        {
            const float half = scopeArea.getHeight() / 2.0f;
            if (half > 0.0f)
            {
                // Moves the ceiling as a gain to match the linear scope. With a half height of 160
                // px a pixel is 0.01, so 20 px outward takes 0.5 to 0.7, or -6.0 to -3.1 dB. The
                // floor of 0.01 keeps the logarithm finite.
                const float c0 = ClipMath::dbToGain (ceilingAtPress);
                const float m = dragHandle == upperBlock ? -dy : dy;
                const float b = juce::jmax (0.01f, c0 + scopeFullScale / half * m);
                setValue (*ceilingParam, juce::jmax (ClipMath::silenceDb, 20.0f * std::log10 (b)));
            }
            break;
        }
        default:
            break;
    }
    repaint();
}

void ClipperView::mouseUp (const juce::MouseEvent&)
{
    // Runs before dragHandle is cleared, since the handle tells which gestures to end; for none
    // the list holds two null pointers.
    for (auto* param : paramsOf (dragHandle))
        if (param != nullptr)
            param->endChangeGesture();
    dragHandle = none;
    repaint();
}

void ClipperView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto toDefault = [] (juce::RangedAudioParameter& p)
    {
        // The default is stored normalised, while setAsGesture() expects the parameter's own
        // units.
        setAsGesture (p, p.convertFrom0to1 (p.getDefaultValue()));
    };

    switch (hitTestHandle (e.position))
    {
        case clipPoint:
            toDefault (*driveParam);
            toDefault (*ceilingParam);
            break;
        case kneeDiamond:
            toDefault (*kneeParam);
            break;
        case faderHandle:
            setAsGesture (*outputParam, 0.0f);
            break;
        case upperBlock:
        case lowerBlock:
            toDefault (*ceilingParam);
            break;
        default:
            if (faderArea.contains (e.position))
                setAsGesture (*outputParam, 0.0f);
            break;
    }
    repaint();
}

// Only the sign of deltaY counts, not its size: one event moves drive or output by 0.5 dB and the
// ceiling by half that, or 0.1 and 0.05 dB with shift held.
void ClipperView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel that only moves sideways counts downward.
    const float step = (e.mods.isShiftDown() ? 0.1f : 0.5f) * (wheel.deltaY > 0.0f ? 1.0f : -1.0f);
    const auto p = e.position;

    if (graphArea.contains (p))
        setAsGesture (*driveParam, valueOf (*driveParam) + step);
    else if (! scopeHidden && scopeArea.contains (p))
        setAsGesture (*ceilingParam, valueOf (*ceilingParam) + step / 2.0f);
    else if (faderArea.contains (p))
        setAsGesture (*outputParam, valueOf (*outputParam) + step);
}
} // namespace morv::ui
