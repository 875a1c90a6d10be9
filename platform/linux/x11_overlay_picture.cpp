// The overlay's picture on X11: the off-screen surface and its bitmap, reading the GL
// window's visible rectangle (MIT-SHM where it can, Composite redirection while held),
// reducing it into the bitmap, and presenting the bitmap with its input shape. Needs
// Xlib, Xext (MIT-SHM, SHAPE) and Xcomposite.
#include "platform/linux/x11_overlay.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>

void putPresented(OverlayWindow* w) {
    Display* display = w->overlayClass->display;
    if (w->segment.attached) {
        XShmPutImage(display, w->window, w->gc, w->image, 0, 0, 0, 0, w->width, w->height, False);
        w->putPending = true;
    } else {
        XPutImage(display, w->window, w->gc, w->image, 0, 0, 0, 0, w->width, w->height);
    }
}

namespace {

// Reads a rectangle of the source window; null when the server refuses it.
XImage* readSource(OverlaySurface* s, int x, int y, int width, int height) {
    Display* display = s->overlayClass->display;
    ErrorTrap trap(display);
    if (s->segment.attached) {
        XImage* image = s->sharedImage;
        if (image == nullptr || image->width != width || image->height != height) {
            destroyImageHeader(image);
            s->sharedImage = image =
                XShmCreateImage(display, s->sourceVisual, static_cast<unsigned>(s->sourceDepth),
                                ZPixmap, s->segment.info.shmaddr, &s->segment.info,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
        if (image != nullptr &&
            static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height) <=
                s->segment.size &&
            XShmGetImage(display, s->source, image, x, y, AllPlanes) && !trap.failed())
            return image;
        return nullptr;
    }
    XImage* image = XGetImage(display, s->source, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (trap.failed() && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

// Has the server keep the source window's own picture (automatic Composite redirection),
// so that it reads whole, also where the overlay or other windows cover it or it hangs
// off the screen; the server still shows it as before. A redirected window loses direct
// presentation of its frames, so this lasts only while it is asked for.
void redirectSource(OverlaySurface* s, bool redirected) {
    OverlayClass* c = s->overlayClass;
    if (!c->composite || s->source == 0 || redirected == s->sourceRedirected)
        return;
    ErrorTrap trap(c->display);
    if (redirected) {
        XCompositeRedirectWindow(c->display, s->source, CompositeRedirectAutomatic);
        s->sourceRedirected = !trap.failed();
    } else {
        XCompositeUnredirectWindow(c->display, s->source, CompositeRedirectAutomatic);
        s->sourceRedirected = false;
    }
}

// Takes up a new source window: its visual and the shared segment for reading it.
bool takeSource(OverlaySurface* s, Window source, int sourceWidth, int sourceHeight) {
    OverlayClass* c = s->overlayClass;
    XWindowAttributes attributes;
    {
        ErrorTrap trap(c->display);
        if (!XGetWindowAttributes(c->display, source, &attributes) || trap.failed())
            return false;
    }
    redirectSource(s, false);
    s->source = source;
    s->sourceVisual = attributes.visual;
    s->sourceDepth = attributes.depth;
    redirectSource(s, s->sourceHeld);
    size_t size = static_cast<size_t>(sourceWidth) * static_cast<size_t>(sourceHeight) * 4;
    if (c->sharedMemory && !s->segment.attached)
        attachSegment(c->display, s->segment, size);
    return true;
}

// What one copy read of the source: the image, and where in the source it lies.
struct SourceRead {
    int insideWidth = 0; // the rectangle's part inside the window
    int insideHeight = 0;
    XImage* image = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Reads the readable part of the source's top-left sourceWidth x sourceHeight rectangle:
// all of it that lies inside the window, or, when the server keeps no picture of the
// window's off-screen parts and refuses to read them, only what is on the screen.
bool readVisibleRectangle(OverlaySurface* s, int sourceWidth, int sourceHeight, SourceRead* read) {
    Display* display = s->overlayClass->display;
    ErrorTrap trap(display);
    Window root, child;
    int x, y, rootX, rootY;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display, s->source, &root, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display, s->source, root, 0, 0, &rootX, &rootY, &child) ||
        trap.failed())
        return false;
    read->insideWidth = read->width = std::min(static_cast<int>(width), sourceWidth);
    read->insideHeight = read->height = std::min(static_cast<int>(height), sourceHeight);
    read->image = readSource(s, 0, 0, read->width, read->height);
    if (read->image != nullptr)
        return true;
    int screenW = DisplayWidth(display, s->overlayClass->screen);
    int screenH = DisplayHeight(display, s->overlayClass->screen);
    read->x = std::max(0, -rootX);
    read->y = std::max(0, -rootY);
    int endX = std::min(read->width, screenW - rootX);
    int endY = std::min(read->height, screenH - rootY);
    read->width = endX - read->x;
    read->height = endY - read->y;
    if (read->width > 0 && read->height > 0)
        read->image = readSource(s, read->x, read->y, read->width, read->height);
    return read->image != nullptr;
}

// One bitmap row from the source row it samples; what was not read becomes 0.
void reduceRow(const SourceRead& read, int sy, int sourceWidth, int bitmapWidth, uint8_t* out) {
    XImage* image = read.image;
    if (sy < 0 || sy >= read.height) {
        std::memset(out, 0, static_cast<size_t>(bitmapWidth) * 4);
        return;
    }
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF;
    const Channel red = channelOf(image->red_mask);
    const Channel green = channelOf(image->green_mask);
    const Channel blue = channelOf(image->blue_mask);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(image->data) +
                        static_cast<size_t>(sy) * image->bytes_per_line;
    for (int col = 0; col < bitmapWidth; ++col, out += 4) {
        int sx = static_cast<int>((2LL * col + 1) * sourceWidth / (2LL * bitmapWidth)) - read.x;
        if (sx < 0 || sx >= read.width) {
            std::memset(out, 0, 4);
        } else if (direct) {
            std::memcpy(out, in + static_cast<size_t>(sx) * 4, 4);
        } else {
            unsigned long pixel = XGetPixel(image, sx, sy);
            out[0] = channelByte(pixel, blue);
            out[1] = channelByte(pixel, green);
            out[2] = channelByte(pixel, red);
            out[3] = 0;
        }
    }
}

// Reduces what was read into the whole bitmap by dropping rows and columns: each bitmap
// pixel takes the source pixel nearest its centre.
void reduceIntoBitmap(const SourceRead& read, int sourceWidth, int sourceHeight, OverlayBitmap* b) {
    for (int row = 0; row < b->height; ++row) {
        int sy = static_cast<int>((2LL * row + 1) * sourceHeight / (2LL * b->height)) - read.y;
        int memoryRow = b->bottomUp ? b->height - 1 - row : row;
        reduceRow(read, sy, sourceWidth, b->width,
                  &b->pixels[static_cast<size_t>(memoryRow) * static_cast<size_t>(b->width) * 4]);
    }
}

// How many of count bitmap columns (or rows) sample a source position below inside, the
// reduction taking count of them from source.
int sampledInside(int count, int source, int inside) {
    int n = 0;
    while (n < count && (2LL * n + 1) * source / (2LL * count) < inside)
        n += 1;
    return n;
}

} // namespace

OverlaySurface* x11CreateOverlaySurface(OverlayClass* overlayClass) {
    OverlaySurface* s = new OverlaySurface;
    s->overlayClass = overlayClass;
    return s;
}

OverlayBitmap* x11CreateOverlayBitmap(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                      uint8_t** bits) {
    *bits = nullptr;
    if (surface == nullptr || header.width <= 0 || header.height == 0 || header.planes != 1 ||
        header.bitCount != 32 || header.compression != overlayCompressionBitFields ||
        header.redMask != 0x00FF0000u || header.greenMask != 0x0000FF00u ||
        header.blueMask != 0x000000FFu || header.alphaMask != 0xFF000000u)
        return nullptr;
    OverlayBitmap* b = new OverlayBitmap;
    b->width = header.width;
    b->height = header.height > 0 ? header.height : -header.height;
    b->bottomUp = header.height > 0;
    b->pixels.assign(static_cast<size_t>(b->width) * static_cast<size_t>(b->height) * 4, 0);
    *bits = b->pixels.data();
    return b;
}

void x11SelectOverlayBitmap(OverlaySurface* surface, OverlayBitmap* bitmap) {
    if (surface != nullptr)
        surface->bitmap = bitmap;
}

void x11PrepareOverlaySource(OverlaySurface* s, const GLWindowSource& source, int sourceWidth,
                             int sourceHeight) {
    if (s == nullptr || s->overlayClass == nullptr || source.drawable == 0 || sourceWidth <= 0 ||
        sourceHeight <= 0)
        return;
    Window window = static_cast<Window>(source.drawable);
    if (window != s->source)
        takeSource(s, window, sourceWidth, sourceHeight);
}

void x11HoldOverlaySource(OverlaySurface* s, bool held) {
    if (s == nullptr || s->overlayClass == nullptr)
        return;
    OverlayClass* c = s->overlayClass;
    s->sourceHeld = held;
    // A compositing manager already keeps every top-level window's picture, and so the
    // GL window's inside it: a redirection of our own would only add a copy per frame.
    // It is asked for at every shown tick, as a compositor can come and go.
    redirectSource(s, held && XGetSelectionOwner(c->display, c->compositingManager) == 0);
}

OverlayArea x11CopyReducedPicture(OverlaySurface* s, const GLWindowSource& source, int sourceWidth,
                                  int sourceHeight) {
    if (s == nullptr || s->bitmap == nullptr)
        return OverlayArea{0, 0};
    OverlayBitmap* b = s->bitmap;
    OverlayArea whole{b->width, b->height};
    if (s->overlayClass == nullptr || source.drawable == 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return whole;
    Window window = static_cast<Window>(source.drawable);
    SourceRead read;
    bool taken = window == s->source || takeSource(s, window, sourceWidth, sourceHeight);
    bool readable = taken && readVisibleRectangle(s, sourceWidth, sourceHeight, &read);
    OverlayArea inside = whole;
    if (read.insideWidth > 0 || read.insideHeight > 0) {
        inside.width = sampledInside(b->width, sourceWidth, read.insideWidth);
        inside.height = sampledInside(b->height, sourceHeight, read.insideHeight);
    }
    if (!readable) {
        std::fill(b->pixels.begin(), b->pixels.end(), 0);
        return inside;
    }
    reduceIntoBitmap(read, sourceWidth, sourceHeight, b);
    if (read.image != s->sharedImage)
        XDestroyImage(read.image);
    return inside;
}

void x11PresentOverlay(OverlayWindow* w, OverlaySurface* s) {
    if (w == nullptr || s == nullptr || s->bitmap == nullptr)
        return;
    OverlayBitmap* b = s->bitmap;
    OverlayClass* c = w->overlayClass;
    ErrorTrap trap(c->display);
    if (w->putPending) {
        XSync(c->display, False);
        w->putPending = false;
    }
    int rows = std::min(w->height, b->height);
    int cols = std::min(w->width, b->width);
    uint8_t* target = reinterpret_cast<uint8_t*>(w->image->data);
    std::fill(w->maskBits.begin(), w->maskBits.end(), 0);
    int maskStride = (w->width + 7) / 8;
    for (int row = 0; row < rows; ++row) {
        int memoryRow = b->bottomUp ? b->height - 1 - row : row;
        const uint8_t* in =
            &b->pixels[static_cast<size_t>(memoryRow) * static_cast<size_t>(b->width) * 4];
        uint8_t* out =
            target + static_cast<size_t>(row) * static_cast<size_t>(w->image->bytes_per_line);
        std::memcpy(out, in, static_cast<size_t>(cols) * 4);
        if (!w->maskBits.empty()) {
            uint8_t* mask =
                &w->maskBits[static_cast<size_t>(row) * static_cast<size_t>(maskStride)];
            for (int col = 0; col < cols; ++col)
                if (in[col * 4 + 3] != 0)
                    mask[col >> 3] |= static_cast<uint8_t>(1u << (col & 7));
        }
    }
    if (w->maskImage != nullptr && (!w->maskShown || w->maskBits != w->shownMaskBits)) {
        XPutImage(c->display, w->inputMask, w->maskGC, w->maskImage, 0, 0, 0, 0,
                  static_cast<unsigned>(w->width), static_cast<unsigned>(w->height));
        XShapeCombineMask(c->display, w->window, ShapeInput, 0, 0, w->inputMask, ShapeSet);
        w->shownMaskBits = w->maskBits;
        w->maskShown = true;
    }
    putPresented(w);
    w->presented = true;
}
