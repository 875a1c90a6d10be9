// Overlay window service: a borderless, always-on-top window showing premultiplied
// 32-bit pixels with per-pixel opacity. The X11 backend is platform/linux/x11_overlay.cpp.
#pragma once

#include <cstdint>

// The GL window's picture source: the X display and drawable of the current context.
struct GLWindowSource {
    void* display;
    unsigned long drawable;
};

struct OverlayWindow;   // the window, owned by the backend
struct OverlaySurface;  // the off-screen picture the copy lands in
struct OverlayBitmap;   // the pixel memory of that picture

struct OverlayBlend {
    uint8_t blendOp;
    uint8_t blendFlags;
    uint8_t sourceConstantAlpha;
    uint8_t alphaFormat;
};

struct OverlayBitmapHeader {
    uint32_t size;
    int32_t width;
    int32_t height;     // positive: bottom row first
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
};
