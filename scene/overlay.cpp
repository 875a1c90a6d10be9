// The overlay window: a reduced copy of the picture with the background keyed out, so
// that the visual floats over the desktop. Needs the overlay window service.
#include "app/main_window.h"
#include "app/murmurglow.h"
#include "scene/overlay_keyout.h"

#include <cstring>

void overlayWindowProc(OverlayWindow* window, const OverlayEvent& event) {
    // The window has no caption: every point of it that takes the press serves as one.
    if (event.kind == OverlayEvent::LeftButtonDown)
        beginOverlayMove(window, event);
    defaultOverlayEventHandling(window, event);
}

namespace {

// A GL window smaller than the copied rectangle (tiled, resized, a small screen) has
// nothing beyond its edge: that part is no picture, and is cleared like the keyed-out
// background, so that it shows nothing and lets the pointer through. The bitmap's rows
// lie bottom row first.
void clearOutside(uint8_t* bits, const OverlayArea& inside) {
    for (int row = 0; row < kOverlayHeight; ++row) {
        uint8_t* line = bits + static_cast<size_t>(kOverlayHeight - 1 - row) * kOverlayWidth * 4;
        int keep = row < inside.height ? inside.width : 0;
        if (keep < kOverlayWidth)
            std::memset(line + static_cast<size_t>(keep) * 4, 0,
                        static_cast<size_t>(kOverlayWidth - keep) * 4);
    }
}

} // namespace

void QV_Murmurglow::createOverlay() {
    OverlayClass* overlayClass =
        registerOverlayClass(overlayClassName, glWindowDC, overlayWindowProc);
    if (overlayClass != nullptr) {
        overlayWindow =
            createOverlayWindow(overlayClass, overlayClassName, kOverlayWidth, kOverlayHeight);
        overlayBlend.blendOp = overlayBlendSourceOver;
        overlayBlend.blendFlags = 0;
        overlayBlend.sourceConstantAlpha = 255;
        overlayBlend.alphaFormat = overlayAlphaFormatSourceAlpha;
    }
    overlayHeader = OverlayBitmapHeader{};
    overlayHeader.size = overlayBitmapHeaderSize;
    overlayHeader.width = kOverlayWidth;
    overlayHeader.height = kOverlayHeight;
    overlayHeader.planes = 1;
    overlayHeader.bitCount = 32;
    overlayHeader.compression = overlayCompressionBitFields;
    overlayHeader.redMask = 0x00FF0000u;
    overlayHeader.greenMask = 0x0000FF00u;
    overlayHeader.blueMask = 0x000000FFu;
    overlayHeader.alphaMask = 0xFF000000u;
    overlayDC = createOverlaySurface(overlayClass);
    prepareOverlaySource(overlayDC, glWindowDC, kWindowWidth, kWindowHeight);
    overlayBitmap = createOverlayBitmap(overlayDC, overlayHeader, &overlayBits);
    selectOverlayBitmap(overlayDC, overlayBitmap);
}

void updateOverlay() {
    QV_Murmurglow* d = currentDisplay;
    serveOverlayEvents(d->overlayWindow);
    if (!d->overlayShown) {
        placeOverlay(d->overlayWindow, false);
        holdOverlaySource(d->overlayDC, false);
        return;
    }
    // Before the overlay covers it, the GL window keeps its own picture for the copy.
    holdOverlaySource(d->overlayDC, true);
    placeOverlay(d->overlayWindow, true);
    // Without pixel memory there is nothing to copy into or key out.
    if (d->overlayBits == nullptr)
        return;
    OverlayArea inside =
        copyReducedPicture(d->overlayDC, d->glWindowDC, kWindowWidth, kWindowHeight);
    keyOutBackground(d->overlayBits, kOverlayWidth * kOverlayHeight, d->backgroundColour);
    clearOutside(d->overlayBits, inside);
    presentOverlay(d->overlayWindow, d->overlayDC);
}
