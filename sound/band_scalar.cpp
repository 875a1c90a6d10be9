// The band sums in portable C++: eight bins at a time, so that eight independent chains
// of additions keep the floating-point unit busy where one chain would wait on itself.
#include "sound/band_kernels.h"

namespace {

constexpr int kLanes = 8;

} // namespace

void bandSumsScalar(const float* sineTable, const float* samples, float* cosSums, float* sinSums) {
    for (int first = 1; first <= kBandBins; first += kLanes) {
        int step[kLanes];
        int cosIndex[kLanes];
        int sinIndex[kLanes];
        float re[kLanes];
        float im[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            step[l] = first + l;
            cosIndex[l] = 800;
            sinIndex[l] = 0;
            re[l] = 0.0f;
            im[l] = 0.0f;
        }
        for (int i = 0; i < kWindowSamples; ++i) {
            const float x = samples[i];
            for (int l = 0; l < kLanes; ++l) {
                re[l] = re[l] + x * sineTable[cosIndex[l]];
                im[l] = im[l] + x * sineTable[sinIndex[l]];
                cosIndex[l] += step[l];
                if (cosIndex[l] >= kWindowSamples)
                    cosIndex[l] -= kWindowSamples;
                sinIndex[l] += step[l];
                if (sinIndex[l] >= kWindowSamples)
                    sinIndex[l] -= kWindowSamples;
            }
        }
        for (int l = 0; l < kLanes && first + l <= kBandBins; ++l) {
            cosSums[first + l] = re[l];
            sinSums[first + l] = im[l];
        }
    }
}
