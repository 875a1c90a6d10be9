// QV_MicAnalyzer: the 50 band values, the average level and the onset test of one
// 3200-sample window. Pure computation; main thread only. The band sums run on the
// widest instruction set the CPU offers (band_*.cpp), bit-identical to the plain loop.
#pragma once

#include <cstdint>

#include "sound/sample_window.h"

// The ways the band sums can be computed; every one gives the same bits.
enum class BandPath { Scalar, Avx2, Avx512 };

// Whether this build and the running CPU can take the path.
bool bandPathRuns(BandPath path);
// The widest path that runs here, chosen once.
BandPath fastestBandPath();
const char* bandPathName(BandPath path);

class QV_MicAnalyzer {
  public:
    void start(bool mode);
    void setMode(bool mode);
    bool update(const int32_t window[kWindowSamples]);
    void analyzeBands(const int32_t window[kWindowSamples]);

    // The direct transform written as one plain loop per bin: what every fast path must
    // reproduce bit for bit.
    void analyzeBandsReference(const int32_t window[kWindowSamples]);
    // The band analysis on a chosen path (the portable one when the path cannot run here).
    void analyzeBandsOn(BandPath path, const int32_t window[kWindowSamples]);
    // The onset test on the current level and bands; updates the latch and the tracked
    // value, true when a ripple starts.
    bool testOnset();

    float bands[50];                 // band j centred on 100 (j + 1) Hz, never negative (main)
    int32_t level;                   // mean absolute sample value, truncated; 0..32768 (main)
    float sineTable[kWindowSamples]; // one turn of sine, built by start (main)
    float onsetLatch;      // 0.0 armed, 1.0 a ripple started and has not been re-armed (main)
    int32_t previousValue; // tracked value of the previous update; INT32_MAX for none (main)
    bool musicMode;        // copy of the display object's mode (main)
};
