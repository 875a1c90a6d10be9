// The cosine and sine sums of the direct transform for the bins that feed a band, one
// implementation per instruction set. Each lane keeps its own bin's sums in sample order,
// so every path adds exactly the products the plain loop adds, in the same order.
#pragma once

#include <cstdint>

#include "sound/sample_window.h"

// Bins 1..kBandBins (5 Hz .. 5095 Hz) feed a band; sums are indexed by bin, slot 0 unused.
constexpr int kBandBins = 1019;

// samples: the window as floats (exact). sineTable: one turn of 3200 entries.
// cosSums[k] and sinSums[k] receive the sums over i of samples[i] times
// sineTable[(800 + k i) mod 3200] and sineTable[(k i) mod 3200].
void bandSumsScalar(const float* sineTable, const float* samples, float* cosSums, float* sinSums);
#if defined(MURMURGLOW_X86_KERNELS)
void bandSumsAvx2(const float* sineTable, const float* samples, float* cosSums, float* sinSums);
void bandSumsAvx512(const float* sineTable, const float* samples, float* cosSums, float* sinSums);
#endif
