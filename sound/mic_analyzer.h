// QV_MicAnalyzer: the 50 band values, the average level and the onset test of one
// 3200-sample window. Pure computation; main thread only.
#pragma once

#include <cstdint>

class QV_MicAnalyzer {
  public:
    void start(bool mode);
    void setMode(bool mode);
    bool update(const int32_t window[3200]);
    void analyzeBands(const int32_t window[3200]);

    float bands[50];        // band j centred on 100 (j + 1) Hz, never negative
    int32_t level;          // mean absolute sample value, truncated; 0..32768
    float sineTable[3200];  // one turn of sine, built by start
    float onsetLatch;       // 0.0 armed, 1.0 a ripple started and the value has not fallen
    int32_t previousValue;  // tracked value of the previous update; INT32_MAX for none
    bool musicMode;         // copy of the display object's mode
};
