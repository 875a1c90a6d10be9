// The band sums with AVX-512F, 16 bins to a register. Built with -mavx512f and entered
// only when the CPU has it, so this file uses no inline code shared with other files.
//
// The bins of one register are rho, rho + 100, ..., rho + 1500. For them the table index
// (k i) mod 3200 splits into a part common to all lanes, r = (rho i) mod 100, and a
// per-lane part q = floor(k i / 100) mod 32: the entry is table[r + 100 q]. So the 32
// entries table[r + 100 m] are kept as one row, the row is multiplied by the sample
// and each lane picks its product with a two-register permute, which reads only the
// low five bits of q. The cosine index is 800 further on, that is q + 8.
#include <immintrin.h>

#include "sound/band_kernels.h"

namespace {

constexpr int kRowStride = 100;
constexpr int kRowCount = kWindowSamples / kRowStride; // entries per row: 32, two registers

inline void storeFamily(int rho, __m512 re, __m512 im, float* cosSums, float* sinSums) {
    alignas(64) float reLanes[16];
    alignas(64) float imLanes[16];
    _mm512_store_ps(reLanes, re);
    _mm512_store_ps(imLanes, im);
    for (int l = 0; l < 16; ++l) {
        const int k = rho + kRowStride * l;
        if (k <= kBandBins) {
            cosSums[k] = reLanes[l];
            sinSums[k] = imLanes[l];
        }
    }
}

} // namespace

void bandSumsAvx512(const float* sineTable, const float* samples, float* cosSums, float* sinSums) {
    alignas(64) float rows[kRowStride][kRowCount];
    for (int r = 0; r < kRowStride; ++r)
        for (int m = 0; m < kRowCount; ++m)
            rows[r][m] = sineTable[r + kRowStride * m];

    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i quarterTurn = _mm512_set1_epi32(800 / kRowStride);

    // Two families per pass give four independent chains of additions.
    for (int rho = 1; rho <= kRowStride; rho += 2) {
        const int stepA = rho % kRowStride;
        const int stepB = (rho + 1) % kRowStride;
        const __m512i advanceA = _mm512_add_epi32(lanes, _mm512_set1_epi32(rho / kRowStride));
        const __m512i advanceB = _mm512_add_epi32(lanes, _mm512_set1_epi32((rho + 1) / kRowStride));
        int rowA = 0;
        int rowB = 0;
        __m512i qA = _mm512_setzero_si512();
        __m512i qB = _mm512_setzero_si512();
        __m512 reA = _mm512_setzero_ps();
        __m512 imA = _mm512_setzero_ps();
        __m512 reB = _mm512_setzero_ps();
        __m512 imB = _mm512_setzero_ps();
        for (int i = 0; i < kWindowSamples; ++i) {
            const __m512 x = _mm512_set1_ps(samples[i]);
            const __m512 lowA = _mm512_mul_ps(_mm512_load_ps(rows[rowA]), x);
            const __m512 highA = _mm512_mul_ps(_mm512_load_ps(rows[rowA] + 16), x);
            const __m512 lowB = _mm512_mul_ps(_mm512_load_ps(rows[rowB]), x);
            const __m512 highB = _mm512_mul_ps(_mm512_load_ps(rows[rowB] + 16), x);
            imA = _mm512_add_ps(imA, _mm512_permutex2var_ps(lowA, qA, highA));
            reA = _mm512_add_ps(
                reA, _mm512_permutex2var_ps(lowA, _mm512_add_epi32(qA, quarterTurn), highA));
            imB = _mm512_add_ps(imB, _mm512_permutex2var_ps(lowB, qB, highB));
            reB = _mm512_add_ps(
                reB, _mm512_permutex2var_ps(lowB, _mm512_add_epi32(qB, quarterTurn), highB));

            rowA += stepA;
            const int carryA = rowA >= kRowStride;
            rowA -= carryA * kRowStride;
            qA = _mm512_add_epi32(qA, advanceA);
            qA = _mm512_mask_add_epi32(qA, static_cast<__mmask16>(-carryA), qA, one);
            rowB += stepB;
            const int carryB = rowB >= kRowStride;
            rowB -= carryB * kRowStride;
            qB = _mm512_add_epi32(qB, advanceB);
            qB = _mm512_mask_add_epi32(qB, static_cast<__mmask16>(-carryB), qB, one);
        }
        storeFamily(rho, reA, imA, cosSums, sinSums);
        storeFamily(rho + 1, reB, imB, cosSums, sinSums);
    }
}
