// The band sums with AVX2, 8 bins to a register. Built with -mavx2 (no FMA) and entered
// only when the CPU has it, so this file uses no inline code shared with other files.
//
// The bins of one register are rho, rho + 200, ..., rho + 1400. The table index
// (k i) mod 3200 splits into r = (rho i) mod 200, common to all lanes, and the per-lane
// q = floor(k i / 200) mod 16: the entry is table[r + 200 q]. The 16 entries
// table[r + 200 m] form one row in two registers; the row is multiplied by the sample,
// each lane picks from both halves with a permute (low three bits of q) and bit 3 of q
// chooses the half. The cosine index is 800 further on, that is q + 4.
#include <immintrin.h>

#include "sound/band_kernels.h"

namespace {

constexpr int kRowStride = 200;
constexpr int kRowCount = kWindowSamples / kRowStride; // entries per row: 16, two registers

inline __m256 pick(__m256 low, __m256 high, __m256i q) {
    const __m256 fromLow = _mm256_permutevar8x32_ps(low, q);
    const __m256 fromHigh = _mm256_permutevar8x32_ps(high, q);
    return _mm256_blendv_ps(fromLow, fromHigh, _mm256_castsi256_ps(_mm256_slli_epi32(q, 28)));
}

inline void storeFamily(int rho, __m256 re, __m256 im, float* cosSums, float* sinSums) {
    alignas(32) float reLanes[8];
    alignas(32) float imLanes[8];
    _mm256_store_ps(reLanes, re);
    _mm256_store_ps(imLanes, im);
    for (int l = 0; l < 8; ++l) {
        const int k = rho + kRowStride * l;
        if (k <= kBandBins) {
            cosSums[k] = reLanes[l];
            sinSums[k] = imLanes[l];
        }
    }
}

} // namespace

void bandSumsAvx2(const float* sineTable, const float* samples, float* cosSums, float* sinSums) {
    alignas(32) float rows[kRowStride][kRowCount];
    for (int r = 0; r < kRowStride; ++r)
        for (int m = 0; m < kRowCount; ++m)
            rows[r][m] = sineTable[r + kRowStride * m];

    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i quarterTurn = _mm256_set1_epi32(800 / kRowStride);

    // Two families per pass give four independent chains of additions.
    for (int rho = 1; rho <= kRowStride; rho += 2) {
        const int stepA = rho % kRowStride;
        const int stepB = (rho + 1) % kRowStride;
        const __m256i advanceA = _mm256_add_epi32(lanes, _mm256_set1_epi32(rho / kRowStride));
        const __m256i advanceB = _mm256_add_epi32(lanes, _mm256_set1_epi32((rho + 1) / kRowStride));
        int rowA = 0;
        int rowB = 0;
        __m256i qA = _mm256_setzero_si256();
        __m256i qB = _mm256_setzero_si256();
        __m256 reA = _mm256_setzero_ps();
        __m256 imA = _mm256_setzero_ps();
        __m256 reB = _mm256_setzero_ps();
        __m256 imB = _mm256_setzero_ps();
        for (int i = 0; i < kWindowSamples; ++i) {
            const __m256 x = _mm256_set1_ps(samples[i]);
            const __m256 lowA = _mm256_mul_ps(_mm256_load_ps(rows[rowA]), x);
            const __m256 highA = _mm256_mul_ps(_mm256_load_ps(rows[rowA] + 8), x);
            const __m256 lowB = _mm256_mul_ps(_mm256_load_ps(rows[rowB]), x);
            const __m256 highB = _mm256_mul_ps(_mm256_load_ps(rows[rowB] + 8), x);
            imA = _mm256_add_ps(imA, pick(lowA, highA, qA));
            reA = _mm256_add_ps(reA, pick(lowA, highA, _mm256_add_epi32(qA, quarterTurn)));
            imB = _mm256_add_ps(imB, pick(lowB, highB, qB));
            reB = _mm256_add_ps(reB, pick(lowB, highB, _mm256_add_epi32(qB, quarterTurn)));

            rowA += stepA;
            const int carryA = rowA >= kRowStride;
            rowA -= carryA * kRowStride;
            qA = _mm256_add_epi32(qA, _mm256_add_epi32(advanceA, _mm256_set1_epi32(carryA)));
            rowB += stepB;
            const int carryB = rowB >= kRowStride;
            rowB -= carryB * kRowStride;
            qB = _mm256_add_epi32(qB, _mm256_add_epi32(advanceB, _mm256_set1_epi32(carryB)));
        }
        storeFamily(rho, reA, imA, cosSums, sinSums);
        storeFamily(rho + 1, reB, imB, cosSums, sinSums);
    }
}
