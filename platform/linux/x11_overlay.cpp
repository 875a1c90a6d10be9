// The X11 overlay backend's table: each slot goes to the file of its concern, the class
// and window (x11_overlay_window.cpp), the events (x11_overlay_events.cpp) or the picture
// (x11_overlay_picture.cpp).
#include "platform/linux/x11_overlay.h"

const OverlayBackend x11Overlay = {
    .name = "x11",
    .registerClass = x11RegisterOverlayClass,
    .createWindow = x11CreateOverlayWindow,
    .createSurface = x11CreateOverlaySurface,
    .prepareSource = x11PrepareOverlaySource,
    .holdSource = x11HoldOverlaySource,
    .createBitmap = x11CreateOverlayBitmap,
    .selectBitmap = x11SelectOverlayBitmap,
    .serveEvents = x11ServeOverlayEvents,
    .defaultEventHandling = x11DefaultOverlayEventHandling,
    .beginMove = x11BeginOverlayMove,
    .place = x11PlaceOverlay,
    .copyReducedPicture = x11CopyReducedPicture,
    .present = x11PresentOverlay,
};
