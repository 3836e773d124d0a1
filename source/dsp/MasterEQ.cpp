#include "MasterEQ.h"

namespace morv
{

const std::array<float, MasterEQ::numGeqBands>& MasterEQ::geqFrequencies() noexcept
{
    static constexpr std::array<float, numGeqBands> freqs {
        25.0f, 35.0f, 50.0f, 71.0f, 100.0f, 141.0f, 200.0f, 283.0f, 400.0f, 566.0f,
        800.0f, 1131.0f, 1600.0f, 2263.0f, 3200.0f, 4525.0f, 6400.0f, 9051.0f, 12800.0f, 18102.0f
    };
    return freqs;
}

bool MasterEQ::peqBandIsActive (const PeqBand& b) noexcept
{
    if (! b.enabled)
        return false;
    const bool gainType = b.type == (int) FilterType::Bell
                       || b.type == (int) FilterType::LowShelf
                       || b.type == (int) FilterType::HighShelf;
    return ! (gainType && std::abs (b.gain) < 0.01f);
}

void MasterEQ::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;

    // Markers that no real setting can equal, so the next update redesigns every band.
    for (auto& b : peq)
        b = PeqBand { true, 99, 0.0f, 0.0f, 0.0f };
    for (auto& g : geqGain)
        g = 999.0f;

    peqCoeffs = {};
    geqCoeffs = {};
    peqState = {};
    geqState = {};
    numActivePeq = 0;
    numActiveGeq = 0;
}

void MasterEQ::setPeqBand (int index, const PeqBand& band) noexcept
{
    if (index < 0 || index >= numPeqBands || peq[(size_t) index] == band)
        return;

    peq[(size_t) index] = band;
    peqCoeffs[(size_t) index] = BiquadCoeffs::make (band.type, sampleRate, band.freq, band.q, band.gain);
    rebuildActiveLists();
}

void MasterEQ::setGeqGain (int index, float gainDb) noexcept
{
    if (index < 0 || index >= numGeqBands || geqGain[(size_t) index] == gainDb)
        return;

    geqGain[(size_t) index] = gainDb;
    geqCoeffs[(size_t) index] = BiquadCoeffs::make (FilterType::Bell, sampleRate,
                                                    geqFrequencies()[(size_t) index], geqQ, gainDb);
    rebuildActiveLists();
}

void MasterEQ::rebuildActiveLists() noexcept
{
    numActivePeq = 0;
    for (int i = 0; i < numPeqBands; ++i)
        if (peqBandIsActive (peq[(size_t) i]))
            activePeq[(size_t) numActivePeq++] = i;

    numActiveGeq = 0;
    for (int i = 0; i < numGeqBands; ++i)
        if (geqBandIsActive (geqGain[(size_t) i]))
            activeGeq[(size_t) numActiveGeq++] = i;
}

bool MasterEQ::isTransparent (bool peqOn, bool geqOn) const noexcept
{
    return (! peqOn || numActivePeq == 0) && (! geqOn || numActiveGeq == 0);
}

// Transposed direct form II over one band, both channels in the same loop
// (they are independent, so this only adds instruction-level parallelism).
void MasterEQ::runBand (const BiquadCoeffs& c, State& st, float* l, float* r, int n) noexcept
{
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;

    double l1 = st.s1[0], l2 = st.s2[0];
    if (r == nullptr)
    {
        for (int i = 0; i < n; ++i)
        {
            const double x = l[i];
            const double y = b0 * x + l1;
            l1 = b1 * x - a1 * y + l2;
            l2 = b2 * x - a2 * y;
            l[i] = (float) y;
        }
        st.s1[0] = l1;
        st.s2[0] = l2;
        return;
    }

    double r1 = st.s1[1], r2 = st.s2[1];
    for (int i = 0; i < n; ++i)
    {
        const double xl = l[i];
        const double xr = r[i];
        const double yl = b0 * xl + l1;
        const double yr = b0 * xr + r1;
        l1 = b1 * xl - a1 * yl + l2;
        r1 = b1 * xr - a1 * yr + r2;
        l2 = b2 * xl - a2 * yl;
        r2 = b2 * xr - a2 * yr;
        l[i] = (float) yl;
        r[i] = (float) yr;
    }
    st.s1[0] = l1; st.s2[0] = l2;
    st.s1[1] = r1; st.s2[1] = r2;
}

void MasterEQ::process (juce::AudioBuffer<float>& buffer, int start, int n, bool peqOn, bool geqOn) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0 || n <= 0 || isTransparent (peqOn, geqOn))
        return;

    float* l = buffer.getWritePointer (0, start);
    float* r = channels >= 2 ? buffer.getWritePointer (1, start) : nullptr;

    if (peqOn)
        for (int k = 0; k < numActivePeq; ++k)
        {
            const auto i = (size_t) activePeq[(size_t) k];
            runBand (peqCoeffs[i], peqState[i], l, r, n);
        }

    if (geqOn)
        for (int k = 0; k < numActiveGeq; ++k)
        {
            const auto i = (size_t) activeGeq[(size_t) k];
            runBand (geqCoeffs[i], geqState[i], l, r, n);
        }
}

} // namespace morv
