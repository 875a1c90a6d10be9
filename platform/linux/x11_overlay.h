// What the files of the X11 overlay backend share: the backend's own records behind the
// service's handles, and the few calls that cross from one concern to another. Each of
// them goes through one X connection per class. Needs Xlib and x11_support.h.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/linux/x11_support.h"
#include "platform/overlay_window.h"

struct OverlayClass {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    std::string name;
    OverlayWindowProc procedure = nullptr;
    Visual* visual = nullptr; // 32-bit TrueColor with an alpha channel; null when none
    Colormap colormap = 0;
    Cursor cursor = 0;
    bool sharedMemory = false;
    bool shapeInput = false;
    bool composite = false;
    std::vector<OverlayWindow*> windows;
    Atom wmProtocols, wmDeleteWindow, motifHints, netWmName, utf8String, netWmState,
        netWmStateAbove, netWmStateSkipTaskbar, netWmStateSkipPager, netSupported,
        netSupportingWmCheck, netWmMoveResize, netWmUserTime;
    Atom compositingManager; // the selection a compositing manager of the screen owns
};

struct OverlayBitmap {
    int width = 0;
    int height = 0;              // rows
    bool bottomUp = true;        // row 0 of memory is the picture's bottom row
    std::vector<uint8_t> pixels; // width * height BGRA pixels, rows without gaps
};

struct OverlayWindow {
    OverlayClass* overlayClass = nullptr;
    Window window = 0; // a new one each time the window is hidden
    std::string title;
    int width = 0;
    int height = 0;
    GC gc = nullptr;
    bool mapped = false;
    int x = 0; // place on the screen, kept while the window is hidden
    int y = 0;

    // The presented picture, rows top first as X takes them; the window repaints its
    // exposed parts from it.
    SharedSegment segment;
    std::vector<uint8_t> heapPixels;
    XImage* image = nullptr;
    bool presented = false;
    bool putPending = false; // the server may still be reading the segment

    // The input region: one bit a pixel, set where alpha is above 0.
    Pixmap inputMask = 0;
    GC maskGC = nullptr;
    XImage* maskImage = nullptr;
    std::vector<uint8_t> maskBits;
    std::vector<uint8_t> shownMaskBits;
    bool maskShown = false;

    // A move that the window drives itself where the window manager cannot.
    bool moving = false;
    int grabX = 0;
    int grabY = 0;
    // A move handed to the window manager whose release we have not seen.
    bool managerMoving = false;
};

struct OverlaySurface {
    OverlayClass* overlayClass = nullptr;
    OverlayBitmap* bitmap = nullptr;

    Window source = 0; // the window last read, with what it takes to read it
    Visual* sourceVisual = nullptr;
    int sourceDepth = 0;
    bool sourceHeld = false;       // asked to keep the source's own picture
    bool sourceRedirected = false; // and the server does
    SharedSegment segment;
    XImage* sharedImage = nullptr; // describes the segment for the last read size
};

// The backend's entry points, one for each slot of its table (x11_overlay.cpp); each
// does what platform/overlay_window.h says of its slot.
OverlayClass* x11RegisterOverlayClass(const char* name, const GLWindowSource& screen,
                                      OverlayWindowProc procedure);
OverlayWindow* x11CreateOverlayWindow(OverlayClass* overlayClass, const char* title, int width,
                                      int height);
OverlaySurface* x11CreateOverlaySurface(OverlayClass* overlayClass);
void x11PrepareOverlaySource(OverlaySurface* surface, const GLWindowSource& source, int sourceWidth,
                             int sourceHeight);
void x11HoldOverlaySource(OverlaySurface* surface, bool held);
OverlayBitmap* x11CreateOverlayBitmap(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                      uint8_t** bits);
void x11SelectOverlayBitmap(OverlaySurface* surface, OverlayBitmap* bitmap);
void x11ServeOverlayEvents(OverlayWindow* window);
void x11DefaultOverlayEventHandling(OverlayWindow* window, const OverlayEvent& event);
void x11BeginOverlayMove(OverlayWindow* window, const OverlayEvent& press);
void x11PlaceOverlay(OverlayWindow* window, bool shown);
OverlayArea x11CopyReducedPicture(OverlaySurface* surface, const GLWindowSource& source,
                                  int sourceWidth, int sourceHeight);
void x11PresentOverlay(OverlayWindow* window, OverlaySurface* surface);

// Puts the presented picture into the window again (x11_overlay_picture.cpp); the
// window's exposures call it.
void putPresented(OverlayWindow* w);
