// AUTO MASTER: listens to the input, sets EQ and clipper for a style and
// target, then measures its own output in passes and corrects drive and ceiling.
// The audio thread only measures and moves listening->analysing and
// refining->adjusting; every decision runs on the message thread (the timer).

#include "../processor/PluginProcessor.h"
#include "../i18n/I18n.h"

#include <cmath>

using morv::ClipMath;

namespace
{
// Counted in samples of active signal, not in elapsed time: at 48 kHz the phase needs 576000
// active samples, and silence stretches it.
constexpr double listenSeconds = 12.0;
constexpr double refineSeconds = 7.0;
// amPass starts at 0 and is tested before each correction, so four corrections are made at most
// and a fifth measurement ends the run.
constexpr int maxCorrections = 4;
} // namespace

// Rows follow the style index, as do the tables in computeAutoMasterSettings, so a new style needs
// an entry in each. Only the shape of a row counts: adding the same number of dB to a whole row
// changes nothing, because the mean deviation is subtracted later.
const std::array<std::array<float, 20>, 7>& MorvClipAudioProcessor::styleCurves()
{
    // Expected energy per graphic band (25 Hz .. 18.1 kHz), in dB, per style.
    static const std::array<std::array<float, 20>, 7> curves { {
        { -2, 2, 4, 4, 3, 1, 0, -1, -1.5f, -2, -2.5f, -3, -3.5f, -4, -4.5f, -5, -5.5f, -7, -9, -14 },      // House
        { 0, 4, 5.5f, 5, 3, 1, -0.5f, -1.5f, -2, -2.5f, -3, -3.5f, -4, -4.5f, -5, -5, -5.5f, -7, -9, -13 }, // Techno
        { 1, 5, 6, 5.5f, 3.5f, 1, -0.5f, -1.5f, -2, -2, -2.5f, -3, -3, -3.5f, -4, -4, -4.5f, -6, -8, -12 }, // Hard Techno
        { 1, 5, 6.5f, 6, 4, 1.5f, 0, -1, -1.5f, -1.5f, -2, -2.5f, -2.5f, -3, -3.5f, -3.5f, -4, -5.5f, -7.5f, -12 }, // Hardstyle
        { 1, 5, 6.5f, 6, 4.5f, 2, 0.5f, -0.5f, -1, -1, -1.5f, -2, -2, -2.5f, -3, -3.5f, -4, -5.5f, -7.5f, -12 }, // Raw
        { 0, 4, 6, 6, 4.5f, 2, 0.5f, -0.5f, -1, -1, -1.5f, -2, -2, -2.5f, -3, -3, -3.5f, -5, -7, -11 },      // Hardcore
        { 0, 3.5f, 5.5f, 6, 5, 2.5f, 1, 0, -0.5f, -1, -1.5f, -1.5f, -2, -2.5f, -2.5f, -3, -3.5f, -5, -7, -11 }, // Uptempo
    } };
    return curves;
}

bool MorvClipAudioProcessor::isAutoMasterBusy() const noexcept
{
    // One load serves both comparisons, so a change in between cannot split the answer. The range
    // test needs the busy states to stay contiguous in the enum, from listening to adjusting.
    const int s = amState.load();
    return s >= (int) AutoMasterState::listening && s <= (int) AutoMasterState::adjusting;
}

//== Audio thread ===============================================================
void MorvClipAudioProcessor::prepareAutoMaster (double sampleRate)
{
    // Kept because both phase lengths are turned from seconds into samples with it.
    amSampleRate = sampleRate;
    const auto& centres = morv::MasterEQ::geqFrequencies();
    for (size_t i = 0; i < amBandCoeffs.size(); ++i)
        amBandCoeffs[i] = morv::BiquadCoeffs::make (morv::FilterType::BandPass, sampleRate, centres[i],
                                                    morv::MasterEQ::geqQ, 0.0);
    // Old filter memory belongs to the previous coefficients and would ring into the new ones.
    amBandState = {};
    // Allocated here so that the audio thread never has to; autoMasterListen cuts its chunk to
    // this size.
    amScratch.assign ((size_t) std::max (chunkSize, 1), 0.0);
    autoMasterMeter.prepare (sampleRate, numChannels);
}

void MorvClipAudioProcessor::autoMasterBlockStart() noexcept
{
    // The exchange takes the request exactly once. The message thread only raises the flag, and
    // the clearing is left to the thread that adds to these measurements.
    if (! amResetRequested.exchange (false))
        return;

    autoMasterMeter.reset();
    amBandState = {};
    amBandEnergy = {};
    amActiveSamples = 0.0;
}

void MorvClipAudioProcessor::autoMasterListen (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    // A clear still pending means the message thread started this phase after the
    // block began: until the next block start the measurements hold what the
    // previous phase measured, so this chunk neither adds to them nor completes
    // the new phase with them (the same in both hooks).
    if (amResetRequested.load())
        return;

    autoMasterMeter.process (buffer, start, n);
    if (nch <= 0 || n <= 0)
        return;

    // Keeps the writes below inside the scratch buffer.
    n = std::min (n, (int) amScratch.size());
    const float* l = buffer.getReadPointer (0, start);
    const float* r = nch >= 2 ? buffer.getReadPointer (1, start) : nullptr;

    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // The bands see the mean of left and right, so content in opposite phase cancels and
        // counts neither as energy nor as activity.
        const double x = r != nullptr ? (double) ((l[i] + r[i]) * 0.5f) : (double) l[i];
        amScratch[(size_t) i] = x;
        sumSquares += x * x;
    }

    // 20 band-passes, each over the whole chunk with its state in locals.
    for (size_t b = 0; b < amBandCoeffs.size(); ++b)
    {
        const auto& c = amBandCoeffs[b];
        double s1 = amBandState[b][0], s2 = amBandState[b][1], e = amBandEnergy[b];
        for (int i = 0; i < n; ++i)
        {
            const double x = amScratch[(size_t) i];
            // Transposed direct form II: the output comes first, then s1 from the old s2, then s2.
            // Swapping the last two lines would feed s1 a value that is one sample too new.
            const double y = c.b0 * x + s1;
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            const double yf = (double) (float) y;
            e += yf * yf;
        }
        amBandState[b] = { s1, s2 };
        amBandEnergy[b] = e;
    }

    // Only chunks above -45 dBFS RMS count as active signal.
    const double rms = std::sqrt (sumSquares / n);
    // The test for zero keeps digital silence out of the logarithm. A quiet chunk has already
    // added its small band energy; it only fails to advance the clock.
    if (rms > 0.0 && 20.0 * std::log10 (rms) > -45.0)
        amActiveSamples += n;

    const double needed = listenSeconds * amSampleRate;
    amProgress.store ((float) std::min (amActiveSamples / needed, 1.0));
    // The flag is read again because startAutoMaster can run while this chunk is being measured,
    // and the old count must not finish the new run.
    if (amActiveSamples >= needed && ! amResetRequested.load())
    {
        // Only if the run was not cancelled or restarted meanwhile.
        int expected = (int) AutoMasterState::listening;
        amState.compare_exchange_strong (expected, (int) AutoMasterState::analysing);
    }
}

// Measures loudness and true peak for computeRefine and leaves the band energies alone, since the
// refining passes correct only drive, grade and ceiling.
void MorvClipAudioProcessor::autoMasterRefine (const juce::AudioBuffer<float>& buffer, int start, int n, int nch) noexcept
{
    if (amResetRequested.load())
        return;

    autoMasterMeter.process (buffer, start, n);
    if (n <= 0)
        return;

    float peak = 0.0f;
    for (int ch = 0; ch < nch; ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, start, n));

    // About -45 dBFS, the figure used while listening, but held against the chunk's highest peak
    // in any channel instead of the RMS of the mono mix.
    if (peak > 0.0056f)
        amActiveSamples += n;

    const double needed = refineSeconds * amSampleRate;
    amProgress.store ((float) std::min (amActiveSamples / needed, 1.0));
    if (amActiveSamples >= needed && ! amResetRequested.load())
    {
        int expected = (int) AutoMasterState::refining;
        amState.compare_exchange_strong (expected, (int) AutoMasterState::adjusting);
    }
}

//== Message thread =============================================================
void MorvClipAudioProcessor::startAutoMaster()
{
    // Taken before the first setParam, so that undo also brings back the compare setting changed
    // below.
    amUndoState = apvts.copyState();
    amStatusKey = {};
    amPass = 0;
    amProgress.store (0.0f);
    setParam (ID::compare, 0.0f);
    // Raised before the state changes: an audio chunk that already sees the new phase then finds
    // the clear pending, or finds it done, and cannot count old measurements.
    amResetRequested.store (true);
    amState.store ((int) AutoMasterState::listening);
}

void MorvClipAudioProcessor::cancelAutoMaster()
{
    // Parameters set so far stay as they are, and the snapshot is kept, so undoAutoMaster still
    // works after a cancel.
    amState.store ((int) AutoMasterState::idle);
    amProgress.store (0.0f);
    amStatusKey = "am.cancelled";
}

void MorvClipAudioProcessor::undoAutoMaster()
{
    // The snapshot is dropped at the end, so it can be restored once and a second call stops here.
    if (! amUndoState.isValid())
        return;

    amState.store ((int) AutoMasterState::idle);
    apvts.replaceState (amUndoState.createCopy());
    amUndoState = {};
    amStatusKey = "am.undone";
}

juce::String MorvClipAudioProcessor::getAutoMasterStatus() const
{
    using namespace morv::i18n;

    switch ((AutoMasterState) amState.load())
    {
        case AutoMasterState::listening:
        {
            // Progress 0.25 leaves 0.75 * 12 = 9 seconds. The countdown stands still while the
            // input is too quiet to count.
            const int secondsLeft = (int) std::ceil ((1.0f - amProgress.load()) * (float) listenSeconds);
            return trf ("am.listening", { { "s", juce::String (secondsLeft) } });
        }
        case AutoMasterState::analysing: return tr ("am.analysing");
        case AutoMasterState::refining:  return trf ("am.refining", { { "n", juce::String (amPass + 1) } });
        case AutoMasterState::adjusting: return tr ("am.adjusting");
        case AutoMasterState::idle:
        case AutoMasterState::done:
        default: break;
    }

    // Only the key and the figures are stored, and the sentence is put together on each call.
    if (amStatusKey == "am.done")
        return trf ("am.done", { { "in", juce::String (amInputLufs, 1) },
                                 { "out", juce::String (amOutputLufs, 1) },
                                 { "p", amPlatformName },
                                 { "t", juce::String ((int) amTargetLufs) } });

    return amStatusKey.isNotEmpty() ? tr (amStatusKey.toRawUTF8()) : tr ("am.idle");
}

// Turns the listening measurements into EQ, grade, drive and ceiling settings, then starts the
// first refining pass. The tables below are indexed by style.
void MorvClipAudioProcessor::computeAutoMasterSettings()
{
    static constexpr int minGrade[7]    = { 1, 2, 3, 3, 4, 4, 4 };
    static constexpr int maxGrade[7]    = { 4, 5, 5, 5, 5, 5, 5 };
    static constexpr float styleKnee[7] = { 0.55f, 0.35f, 0.2f, 0.2f, 0.12f, 0.12f, 0.08f };

    amInputLufs = autoMasterMeter.integrated.load();
    // Too little signal ends the run before any of the settings below is touched.
    if (amInputLufs < -60.0f || amActiveSamples <= 0.0)
    {
        amState.store ((int) AutoMasterState::idle);
        amStatusKey = "am.nosignal";
        return;
    }

    const int s = styleIndex (apvts.getRawParameterValue (ID::style)->load());
    const auto& P = platforms()[(size_t) platformIndex (apvts.getRawParameterValue (ID::target)->load())];
    const auto& curve = styleCurves()[(size_t) s];

    // Spectrum against the style curve, referenced to the mean of 50 Hz .. 9 kHz.
    const double N = std::max (amActiveSamples, 1.0);
    // Dividing by N shifts all bands equally, which the mean removes again; it matters only for
    // the floor of 1e-14, which holds an empty band at -140 dB instead of minus infinity.
    float level[20];
    for (size_t i = 0; i < 20; ++i)
    {
        const float ratio = (float) std::max (amBandEnergy[i] / N, 1.0e-14);
        level[i] = 10.0f * std::log10 (ratio) - curve[i];
    }

    float sum = 0.0f;
    for (int i = 2; i <= 17; ++i)
        sum += level[i];
    // Indices 2 to 17 are sixteen bands, hence the factor 1/16. The outermost two at each end do
    // not pull the reference.
    const float mean = sum * 0.0625f;

    float c[20];
    for (int i = 0; i < 20; ++i)
    {
        // Corrects just over half of the deviation: a band 4 dB above the mean gets -2.2 dB. The
        // lowest band may be cut by 5 dB but raised by only 1.5.
        const float correction = -0.55f * (level[i] - mean);
        if (i == 0)
            c[i] = juce::jlimit (-5.0f, 1.5f, correction);
        else if (i == 19)
            c[i] = juce::jlimit (-3.0f, 3.0f, correction);
        else
            c[i] = juce::jlimit (-5.0f, 5.0f, correction);
    }

    for (int i = 0; i < 20; ++i)
    {
        const float prev = c[i == 0 ? 0 : i - 1];
        const float next = c[i == 19 ? 19 : i + 1];
        // Weights 1-2-1 over the neighbours, rounded to 0.1 dB; an end band stands in for its
        // missing neighbour. Corrections of 0, 4, 0 give 2.0 in the middle. It reads c, never the
        // smoothed gains, so the order of the bands does not matter.
        const float gain = std::round (10.0f * (0.25f * prev + 0.5f * c[i] + 0.25f * next)) / 10.0f;
        setParam (ID::geq (i + 1), gain);
    }
    setParam (ID::geqOn, 1.0f);

    setParam (ID::peq (1, "_on"), 1.0f);
    setParam (ID::peq (1, "_type"), (float) morv::FilterType::LowCut);
    setParam (ID::peq (1, "_freq"), 22.0f);
    setParam (ID::peq (1, "_q"), 0.71f);
    setParam (ID::peqOn, 1.0f);

    // Loudness the track has to gain, shared between grade and drive.
    const float S = P.lufs - amInputLufs;
    // The style has the last word: a gain of 2 dB asks for grade 1, but a style with a minimum of
    // 3 gets 3.
    int grade = S < 3.0f ? 1 : S < 6.0f ? 2 : S < 9.0f ? 3 : S < 12.0f ? 4 : 5;
    grade = juce::jlimit (minGrade[s], maxGrade[s], grade);
    setParam (ID::grade, (float) grade);
    setParam (ID::knee, styleKnee[s]);
    // Aims 0.3 dB below the platform's peak limit: a limit of -1 gives a ceiling of -1.3.
    setParam (ID::ceiling, juce::jlimit (-3.0f, -0.1f, P.tp - 0.3f));
    // Each grade above 1 already brings driveDbPerGrade, so drive supplies only the remainder and
    // may turn negative.
    setParam (ID::drive, juce::jlimit (-12.0f, 24.0f, S - ClipMath::driveDbPerGrade * (float) (ClipMath::clampGrade (grade) - 1)));
    setParam (ID::output, 0.0f);
    setParam (ID::mix, 100.0f);
    setParam (ID::delta, 0.0f);

    if (apvts.getRawParameterValue (ID::os)->load() < 1.0f)
        setParam (ID::os, 1.0f);

    amPass = 0;
    amProgress.store (0.0f);
    amResetRequested.store (true);
    amState.store ((int) AutoMasterState::refining);
}

void MorvClipAudioProcessor::computeRefine()
{
    const auto& P = platforms()[(size_t) platformIndex (apvts.getRawParameterValue (ID::target)->load())];
    const float M = autoMasterMeter.integrated.load();
    const float T = autoMasterMeter.truePeakMax.load();
    const float err = P.lufs - M;

    const auto current = [this] (const juce::String& id) { return apvts.getRawParameterValue (id)->load(); };

    // Runs before the finish test, so the last pass can still lower the ceiling. With a limit of
    // -1, a peak of -0.5 and a ceiling of -1.3, the new ceiling is -1.9.
    if (T > P.tp)
        setParam (ID::ceiling, juce::jlimit (-3.0f, -0.1f, current (ID::ceiling) - (T - P.tp) - 0.1f));

    // Finishes when loudness and peak are both close enough, or when the corrections are used up,
    // whatever the remaining error.
    if ((std::abs (err) < 0.4f && T <= P.tp + 0.05f) || amPass >= maxCorrections)
    {
        amOutputLufs = M;
        amStatusKey = "am.done";
        amPlatformName = juce::String::fromUTF8 (P.name);
        amTargetLufs = P.lufs;
        amState.store ((int) AutoMasterState::done);
        amProgress.store (1.0f);
        outputMeter.requestReset();
        inputMeter.requestReset();
        return;
    }

    // Slightly more than the error: 2 dB too quiet raises drive by 2.2 dB.
    float d = current (ID::drive) + 1.1f * err;
    const int grade = (int) current (ID::grade);
    // Drive has run out of range, so one grade more takes over part of the gain, and drive gives
    // back what that grade adds.
    if (d > 24.0f && grade <= 4)
    {
        setParam (ID::grade, (float) (grade + 1));
        d -= ClipMath::driveDbPerGrade;
    }
    setParam (ID::drive, juce::jlimit (-12.0f, 24.0f, d));

    ++amPass;
    amProgress.store (0.0f);
    amResetRequested.store (true);
    amState.store ((int) AutoMasterState::refining);
}
