// Overlay window service: a borderless, always-on-top window showing premultiplied
// 32-bit pixels with per-pixel opacity, and the reduced copy of the GL window's picture
// that it shows. One table of functions is the service; the X11 backend's is
// platform/linux/x11_overlay.cpp.
#pragma once

#include <cstdint>

// The GL window's picture source: the X display and drawable of the current context.
struct GLWindowSource {
    void* display;
    unsigned long drawable;
};

struct OverlayClass;   // the kind of window: connection, visual, cursor, event procedure
struct OverlayWindow;  // the window, owned by the backend
struct OverlaySurface; // the off-screen picture the copy lands in
struct OverlayBitmap;  // the pixel memory of that picture

struct OverlayBlend {
    uint8_t blendOp;
    uint8_t blendFlags;
    uint8_t sourceConstantAlpha;
    uint8_t alphaFormat;
};

// The values of a blend that takes each pixel's own premultiplied alpha (Win32's
// AC_SRC_OVER and AC_SRC_ALPHA), and of the one header the bitmaps are made from: a
// BITMAPV5HEADER's size, and BI_BITFIELDS, colours laid out by the masks.
constexpr uint8_t overlayBlendSourceOver = 0;
constexpr uint8_t overlayAlphaFormatSourceAlpha = 1;
constexpr uint32_t overlayBitmapHeaderSize = 124;
constexpr uint32_t overlayCompressionBitFields = 3;

struct OverlayBitmapHeader {
    uint32_t size;
    int32_t width;
    int32_t height; // positive: bottom row first
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
};

// One event of the overlay window as its procedure sees it.
struct OverlayEvent {
    enum Kind { LeftButtonDown, Other };
    Kind kind;
    int x, y;           // pointer in the window, for button presses
    int rootX, rootY;   // pointer on the screen, for button presses
    unsigned long time; // server time of the event
    const void* native; // the window system's own event, for the default handling
};

typedef void (*OverlayWindowProc)(OverlayWindow* window, const OverlayEvent& event);

// The calls the overlay makes, each going to the same slot of the installed backend
// (OverlayBackend, below).

// Opens the overlay's own connection to the screen the GL window is on (the process's
// default display when screen.display is null) and prepares the 32-bit visual with
// alpha, its colormap and the hand cursor. Null when the connection fails.
OverlayClass* registerOverlayClass(const char* name, const GLWindowSource& screen,
                                   OverlayWindowProc procedure);

// A borderless window that stays above the others, skips taskbar and pager, never takes
// the keyboard, and waits unshown at the screen's top-left corner. Null when the screen
// has no visual with alpha or the window cannot be made.
OverlayWindow* createOverlayWindow(OverlayClass* overlayClass, const char* title, int width,
                                   int height);

// An off-screen picture that copies through the class's connection; with a null class it
// has no connection and a copy leaves its pixels as they are.
OverlaySurface* createOverlaySurface(OverlayClass* overlayClass);

// Takes up the source window for the copies: what it takes to read it. A copy from a
// source not prepared prepares it first.
void prepareOverlaySource(OverlaySurface* surface, const GLWindowSource& source, int sourceWidth,
                          int sourceHeight);
// While held, the source window's picture stays readable whole, also where other windows
// (the overlay among them) cover it or it hangs off the screen: the backend has the server
// keep it where no compositing manager does already. Hold it before the overlay is shown
// over it, at every shown tick; held, the window may lose the direct presentation of its
// frames, so it is let go while the overlay is hidden. Null-safe.
void holdOverlaySource(OverlaySurface* surface, bool held);

// Pixel memory for a 32-bit BGRA header (bit fields, alpha in the top byte); *bits
// receives its address. Null, and *bits null, for any other header.
OverlayBitmap* createOverlayBitmap(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                   uint8_t** bits);
void selectOverlayBitmap(OverlaySurface* surface, OverlayBitmap* bitmap);

// Hands every event waiting for the window to its class's procedure. Null-safe.
void serveOverlayEvents(OverlayWindow* window);
// What the window system does with an event the procedure does not act on alone:
// repainting, following a move the backend drives itself.
void defaultOverlayEventHandling(OverlayWindow* window, const OverlayEvent& event);
// Starts moving the window with the pointer from a left-button press until release.
void beginOverlayMove(OverlayWindow* window, const OverlayEvent& press);

// Shows (and raises) or hides the window; either way it keeps its place. Null-safe.
void placeOverlay(OverlayWindow* window, bool shown);

// The top-left part of a bitmap, in pixels, that a copy took from inside the source
// window; the columns to its right and the rows below it sampled the rectangle beyond
// the window's edge.
struct OverlayArea {
    int width;
    int height;
};

// Copies the source window's top-left sourceWidth x sourceHeight rectangle into the whole
// selected bitmap, dropping rows and columns. What cannot be read (outside the window, or
// off the screen where the server keeps no copy of it) becomes 0. Returns the part that
// lies inside the window: all of the bitmap when the window covers the rectangle or
// cannot be measured, none without a bitmap.
OverlayArea copyReducedPicture(OverlaySurface* surface, const GLWindowSource& source,
                               int sourceWidth, int sourceHeight);

// Shows the selected bitmap's premultiplied pixels in the window where it stands; pixels
// with alpha 0 let the mouse through to the window beneath.
void presentOverlay(OverlayWindow* window, OverlaySurface* surface);

// One overlay backend: a slot for each call above, which says what the slot does.
struct OverlayBackend {
    const char* name;
    OverlayClass* (*registerClass)(const char* name, const GLWindowSource& screen,
                                   OverlayWindowProc procedure);
    OverlayWindow* (*createWindow)(OverlayClass* overlayClass, const char* title, int width,
                                   int height);
    OverlaySurface* (*createSurface)(OverlayClass* overlayClass);
    void (*prepareSource)(OverlaySurface* surface, const GLWindowSource& source, int sourceWidth,
                          int sourceHeight);
    void (*holdSource)(OverlaySurface* surface, bool held);
    OverlayBitmap* (*createBitmap)(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                   uint8_t** bits);
    void (*selectBitmap)(OverlaySurface* surface, OverlayBitmap* bitmap);
    void (*serveEvents)(OverlayWindow* window);
    void (*defaultEventHandling)(OverlayWindow* window, const OverlayEvent& event);
    void (*beginMove)(OverlayWindow* window, const OverlayEvent& press);
    void (*place)(OverlayWindow* window, bool shown);
    OverlayArea (*copyReducedPicture)(OverlaySurface* surface, const GLWindowSource& source,
                                      int sourceWidth, int sourceHeight);
    void (*present)(OverlayWindow* window, OverlaySurface* surface);
};

// Xlib with its own connection, Xrender, XShape, MIT-SHM and Composite.
extern const OverlayBackend x11Overlay;

// The backend every overlay call goes to; X11 unless a test installed another (null puts
// X11 back). Install only while no overlay object of the other backend is in use. Returns
// the backend that was installed before.
const OverlayBackend* installOverlayBackend(const OverlayBackend* backend);
const OverlayBackend* activeOverlayBackend();
