// Band analysis, level and onset test.
#include "sound/mic_analyzer.h"

#include <climits>

void QV_MicAnalyzer::setMode(bool mode) {
    musicMode = mode;
    previousValue = INT_MAX;
}

void QV_MicAnalyzer::start(bool mode) {
    setMode(mode);
    for (float& b : bands)
        b = 0.0f;
}

void QV_MicAnalyzer::analyzeBands(const int32_t*) {}

bool QV_MicAnalyzer::update(const int32_t* window) {
    analyzeBands(window);
    return false;
}
