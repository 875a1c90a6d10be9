// The overlay calls, routed to the installed backend.
#include "platform/overlay_window.h"

namespace {
// Starts at x11Overlay, and installOverlayBackend replaces null with x11Overlay, so this pointer
// is never null and the forwarding calls below use it without a check.
const OverlayBackend* backend = &x11Overlay;
} // namespace

// Hands back the table that was active so a test can put it back afterwards; objects made through
// one table are passed unchanged to whichever table is active when they are used.
const OverlayBackend* installOverlayBackend(const OverlayBackend* next) {
    const OverlayBackend* previous = backend;
    backend = next != nullptr ? next : &x11Overlay;
    return previous;
}

const OverlayBackend* activeOverlayBackend() {
    return backend;
}

// Each call below passes its arguments unchanged to the same slot of the active table and returns
// that slot's result, so a backend has to fill every slot.
OverlayClass* registerOverlayClass(const char* name, const GLWindowSource& screen,
                                   OverlayWindowProc procedure) {
    return backend->registerClass(name, screen, procedure);
}

OverlayWindow* createOverlayWindow(OverlayClass* overlayClass, const char* title, int width,
                                   int height) {
    return backend->createWindow(overlayClass, title, width, height);
}

OverlaySurface* createOverlaySurface(OverlayClass* overlayClass) {
    return backend->createSurface(overlayClass);
}

void prepareOverlaySource(OverlaySurface* surface, const GLWindowSource& source, int sourceWidth,
                          int sourceHeight) {
    backend->prepareSource(surface, source, sourceWidth, sourceHeight);
}

void holdOverlaySource(OverlaySurface* surface, bool held) {
    backend->holdSource(surface, held);
}

OverlayBitmap* createOverlayBitmap(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                   uint8_t** bits) {
    return backend->createBitmap(surface, header, bits);
}

void selectOverlayBitmap(OverlaySurface* surface, OverlayBitmap* bitmap) {
    backend->selectBitmap(surface, bitmap);
}

// A null window is passed straight through here; the null-safety the header promises for this
// call, placeOverlay and holdOverlaySource comes from the backend's slot alone.
void serveOverlayEvents(OverlayWindow* window) {
    backend->serveEvents(window);
}

void defaultOverlayEventHandling(OverlayWindow* window, const OverlayEvent& event) {
    backend->defaultEventHandling(window, event);
}

void beginOverlayMove(OverlayWindow* window, const OverlayEvent& press) {
    backend->beginMove(window, press);
}

void placeOverlay(OverlayWindow* window, bool shown) {
    backend->place(window, shown);
}

// The returned area comes straight from the backend; updateOverlay uses it to clear the bitmap
// outside the part taken from inside the window.
OverlayArea copyReducedPicture(OverlaySurface* surface, const GLWindowSource& source,
                               int sourceWidth, int sourceHeight) {
    return backend->copyReducedPicture(surface, source, sourceWidth, sourceHeight);
}

void presentOverlay(OverlayWindow* window, OverlaySurface* surface) {
    backend->present(window, surface);
}
