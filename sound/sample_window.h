// The length of the sample window that capture keeps and every frame is built from, and
// the angle step of the one-turn tables laid over it. Constants only; needs nothing.
#pragma once

// 0.2 s at 16 000 samples per second: the samples one frame's picture and bands are taken
// from, and so the number of vertices of every ring.
constexpr int kWindowSamples = 3200;

// One turn over kWindowSamples entries, written out rather than computed: it is two units
// in the last place below the single-precision 2 pi / 3200 (0x3B00ADFB), and the sine
// tables and the ring positions, accumulated step by step, depend on its exact bits.
constexpr float kAngleStep = 0.001963495f;
