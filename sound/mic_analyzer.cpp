// Band analysis, level and onset test. The band sums go to the kernel of the widest
// instruction set the running CPU has (band_kernels.h); the plain loop stays here as the
// reference they must match bit for bit.
#include "sound/mic_analyzer.h"

#include <climits>
#include <cmath>

#include "sound/band_kernels.h"

namespace {

// 0x3F99999A
constexpr float kRiseFactor = 1.2f;

// The weight with which bin frequency f feeds the band centred on centre Hz.
float bandWeight(int f, int centre) {
    // Weight 1 at the centre, falling linearly to 0 at 100 Hz either side; for example f = 250
    // against centre 200 gives 1 - 50/100 = 0.5. Callers only pass the centres 100m and 100(m+1)
    // around f, so the weight stays in 0..1.
    return 1.0f - std::fabs(static_cast<float>(f - centre) / 100.0f);
}

} // namespace

// The scalar path always runs; the x86 paths run only when built with MURMURGLOW_X86_KERNELS and
// the running CPU reports the feature; any other value gives false.
bool bandPathRuns(BandPath path) {
    switch (path) {
    case BandPath::Scalar:
        return true;
#if defined(MURMURGLOW_X86_KERNELS)
    case BandPath::Avx2:
        return __builtin_cpu_supports("avx2");
    case BandPath::Avx512:
        return __builtin_cpu_supports("avx512f");
#endif
    default:
        return false;
    }
}

// The static is initialised on the first call only, so the CPU is queried once; AVX-512 is
// preferred over AVX2, then the scalar path.
BandPath fastestBandPath() {
    static const BandPath chosen = bandPathRuns(BandPath::Avx512) ? BandPath::Avx512
                                   : bandPathRuns(BandPath::Avx2) ? BandPath::Avx2
                                                                  : BandPath::Scalar;
    return chosen;
}

// A value outside the three enumerators falls out of the switch and gives "?".
const char* bandPathName(BandPath path) {
    switch (path) {
    case BandPath::Scalar:
        return "scalar";
    case BandPath::Avx2:
        return "avx2";
    case BandPath::Avx512:
        return "avx512";
    }
    return "?";
}

void QV_MicAnalyzer::setMode(bool mode) {
    musicMode = mode;
    // INT_MAX makes the first threshold about 1.2 × 2^31, so the first frame after a mode change
    // cannot trigger an onset; it only records a starting value.
    previousValue = INT_MAX;
}

// Must run before update, since both band paths read sineTable.
void QV_MicAnalyzer::start(bool mode) {
    setMode(mode);
    // Accumulated, not n times the step: the table's entries depend on the rounding of
    // every addition.
    float angle = 0.0f;
    for (float& entry : sineTable) {
        entry = std::sin(angle);
        angle = angle + kAngleStep;
    }
    for (float& b : bands)
        b = 0.0f;
}

void QV_MicAnalyzer::analyzeBandsReference(const int32_t* window) {
    for (float& b : bands)
        b = 0.0f;
    // Bin k has frequency 5k Hz. With m = f / 100, the bin feeds band m - 1 (centre 100m) and band
    // m (centre 100(m + 1)). For example, f = 250 gives m = 2, adding half to bands[1] and half to
    // bands[2].
    for (int k = 1; 5 * k < 16000; ++k) {
        const int f = 5 * k;
        const int m = f / 100;
        const float lowWeight = bandWeight(f, 100 * m);
        const float highWeight = bandWeight(f, 100 * (m + 1));
        // Bins above 5095 Hz (m > 50) reach no band; with m = 50 only bands[49] is fed.
        if (m > 50)
            continue;

        float re = 0.0f;
        // Starting 800 entries into the 3200-entry turn, a quarter turn ahead, makes the sine
        // table yield the cosine.
        int c = 800;
        for (int i = 0; i < kWindowSamples; ++i) {
            re = re + static_cast<float>(window[i]) * sineTable[c];
            c += k;
            if (c >= kWindowSamples)
                c -= kWindowSamples;
        }
        float im = 0.0f;
        c = 0;
        for (int i = 0; i < kWindowSamples; ++i) {
            im = im + static_cast<float>(window[i]) * sineTable[c];
            c += k;
            if (c >= kWindowSamples)
                c -= kWindowSamples;
        }

        const float magnitude = std::sqrt(im * im + re * re);
        if (m - 1 >= 0 && m - 1 <= 49)
            bands[m - 1] =
                bands[m - 1] + (magnitude * lowWeight) / static_cast<float>(kWindowSamples);
        if (m >= 0 && m <= 49)
            bands[m] = bands[m] + (magnitude * highWeight) / static_cast<float>(kWindowSamples);
    }
}

// Produces the same bands as the reference, but uses a kernel for the per-bin sums over bins
// 1..kBandBins.
void QV_MicAnalyzer::analyzeBandsOn(BandPath path, const int32_t* window) {
    // An instruction the CPU lacks would end the process; the portable path gives the
    // same bands.
    if (!bandPathRuns(path))
        path = BandPath::Scalar;
    alignas(64) float samples[kWindowSamples];
    for (int i = 0; i < kWindowSamples; ++i)
        samples[i] = static_cast<float>(window[i]);

    float cosSums[kBandBins + 1];
    float sinSums[kBandBins + 1];
    switch (path) {
#if defined(MURMURGLOW_X86_KERNELS)
    case BandPath::Avx512:
        bandSumsAvx512(sineTable, samples, cosSums, sinSums);
        break;
    case BandPath::Avx2:
        bandSumsAvx2(sineTable, samples, cosSums, sinSums);
        break;
#endif
    default:
        bandSumsScalar(sineTable, samples, cosSums, sinSums);
        break;
    }

    // Bins in rising order, as the reference adds them to each band.
    for (float& b : bands)
        b = 0.0f;
    // The bands are accumulated in the same order as in the reference, so the sums round
    // identically.
    for (int k = 1; k <= kBandBins; ++k) {
        const int f = 5 * k;
        const int m = f / 100;
        const float re = cosSums[k];
        const float im = sinSums[k];
        const float magnitude = std::sqrt(im * im + re * re);
        if (m >= 1)
            bands[m - 1] = bands[m - 1] + (magnitude * bandWeight(f, 100 * m)) /
                                              static_cast<float>(kWindowSamples);
        if (m <= 49)
            bands[m] = bands[m] + (magnitude * bandWeight(f, 100 * (m + 1))) /
                                      static_cast<float>(kWindowSamples);
    }
}

void QV_MicAnalyzer::analyzeBands(const int32_t* window) {
    analyzeBandsOn(fastestBandPath(), window);
}

// In voice mode, an onset is a level above 50 that reaches 1.2 × the previous level. In music
// mode, the level must exceed 800 and bands[0] must reach 1.2 × its previous value. For example, a
// previous value of 100 gives a threshold of 120. The latch blocks repeat triggers until the
// watched value falls below its previous value.
bool QV_MicAnalyzer::testOnset() {
    bool trigger = false;
    const float threshold = static_cast<float>(previousValue) * kRiseFactor;
    if (!musicMode) {
        const float current = static_cast<float>(level);
        if (current > 50.0f && current >= threshold && onsetLatch == 0.0f) {
            trigger = true;
            onsetLatch = 1.0f;
        }
        if (level < previousValue)
            onsetLatch = 0.0f;
        previousValue = level;
    } else {
        if (static_cast<float>(level) > 800.0f && bands[0] >= threshold && onsetLatch == 0.0f) {
            trigger = true;
            onsetLatch = 1.0f;
        }
        if (static_cast<float>(previousValue) > bands[0])
            onsetLatch = 0.0f;
        // Stored truncated to an integer, so the next threshold is built from the truncated value.
        previousValue = static_cast<int32_t>(bands[0]);
    }
    return trigger;
}

// Bands are analysed first because music-mode onsets read bands[0]. The level is the mean absolute
// sample, truncated; for example, a sum of 320000 over 3200 samples gives 100.
bool QV_MicAnalyzer::update(const int32_t* window) {
    analyzeBands(window);
    int32_t sum = 0;
    for (int i = 0; i < kWindowSamples; ++i)
        sum += window[i] < 0 ? -window[i] : window[i];
    level = static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(kWindowSamples));
    return testOnset();
}
