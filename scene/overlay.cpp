// The overlay window: a reduced copy of the picture with the background keyed out, so
// that the visual floats over the desktop. Needs the overlay window service.
#include <cstdlib>

#include "app/main_window.h"
#include "app/murmurglow.h"

namespace {

constexpr int overlayWidth = 480;
constexpr int overlayHeight = 270;

} // namespace

void overlayWindowProc(OverlayWindow* window, const OverlayEvent& event) {
    // The window has no caption: every point of it that takes the press serves as one.
    if (event.kind == OverlayEvent::LeftButtonDown)
        beginOverlayMove(window, event);
    defaultOverlayEventHandling(window, event);
}

void QV_Murmurglow::createOverlay() {
    OverlayClass* overlayClass =
        registerOverlayClass(overlayClassName, glWindowDC, overlayWindowProc);
    if (overlayClass != nullptr) {
        overlayWindow =
            createOverlayWindow(overlayClass, overlayClassName, overlayWidth, overlayHeight);
        overlayBlend.blendOp = 0;
        overlayBlend.blendFlags = 0;
        overlayBlend.sourceConstantAlpha = 255;
        overlayBlend.alphaFormat = 1;
    }
    overlayHeader = OverlayBitmapHeader{};
    overlayHeader.size = 124;
    overlayHeader.width = overlayWidth;
    overlayHeader.height = overlayHeight;
    overlayHeader.planes = 1;
    overlayHeader.bitCount = 32;
    overlayHeader.compression = 3;
    overlayHeader.redMask = 0x00FF0000u;
    overlayHeader.greenMask = 0x0000FF00u;
    overlayHeader.blueMask = 0x000000FFu;
    overlayHeader.alphaMask = 0xFF000000u;
    overlayDC = createOverlaySurface(overlayClass);
    // From now on, before the overlay first covers it, the GL window keeps its own
    // picture for the copy.
    prepareOverlaySource(overlayDC, glWindowDC, kWindowWidth, kWindowHeight);
    overlayBitmap = createOverlayBitmap(overlayDC, overlayHeader, &overlayBits);
    selectOverlayBitmap(overlayDC, overlayBitmap);
}

void updateOverlay() {
    QV_Murmurglow* d = currentDisplay;
    serveOverlayEvents(d->overlayWindow);
    if (!d->overlayShown) {
        placeOverlay(d->overlayWindow, false);
        return;
    }
    placeOverlay(d->overlayWindow, true);
    // Without pixel memory there is nothing to copy into or key out.
    if (d->overlayBits == nullptr)
        return;
    copyReducedPicture(d->overlayDC, d->glWindowDC, kWindowWidth, kWindowHeight);
    keyOutBackground(d->overlayBits, overlayWidth * overlayHeight, d->backgroundColour);
    presentOverlay(d->overlayWindow, d->overlayDC);
}

void keyOutBackground(uint8_t* pixels, int32_t count, const int32_t key[3]) {
    const int32_t kR = key[0];
    const int32_t kG = key[1];
    const int32_t kB = key[2];
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + static_cast<size_t>(i) * 4;
        const int32_t B = p[0];
        const int32_t G = p[1];
        const int32_t R = p[2];
        int32_t d = std::abs(G - kG) + std::abs(R - kR) + std::abs(B - kB);
        if (B > R)
            d += B - R;
        if (d > 245)
            d = 245;
        if (d == 0) {
            p[0] = p[1] = p[2] = p[3] = 0;
            continue;
        }
        const float f = static_cast<float>(d) / 255.0f;
        p[0] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(B) * f));
        p[1] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(G) * f));
        p[2] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(R) * f));
        p[3] = static_cast<uint8_t>(d);
    }
}
