// The overlay picture's size and the key-out that makes its background transparent.
// Pure computation on pixel memory; needs nothing.
#pragma once

#include <cstdint>

// The main window's picture reduced to three eighths each way, keeping its shape.
constexpr int kOverlayWidth = 480;
constexpr int kOverlayHeight = 270;

// count BGRA pixels: near the key colour they fade out, the key itself turns transparent.
void keyOutBackground(uint8_t* pixels, int32_t count, const int32_t key[3]);
