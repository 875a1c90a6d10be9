// Helpers of the overlay tests: the block test picture, its keyed-out reduction, and
// reading the overlay window back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include "tests/support/overlay_picture.h"
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xutil.h>

const char* const overlayTitle = "_QV_Murmurglow_Mini_";

// Works in 8-pixel blocks. Blocks 40..119 across and 20..69 down (pixels 320..959 by 160..559)
// take palette colours. Outside them, diagonal blocks where bx + by is a multiple of 17 do too,
// and everything else is the key. Pixel (640, 360) is block (80, 45) and gives palette[5] = {51,
// 0, 0}. Pixel (0, 0) is block (0, 0), on a diagonal, and gives black.
Rgb patternAt(int x, int y) {
    static const Rgb palette[] = {{0, 0, 0},       {255, 0, 0},  {0, 255, 0},   {0, 0, 255},
                                  {255, 255, 255}, {51, 0, 0},   {120, 60, 30}, {10, 20, 200},
                                  {50, 0, 10},     {200, 200, 0}};
    const Rgb key = {50, 0, 0};
    int bx = x / 8, by = y / 8;
    if (bx >= 40 && bx < 120 && by >= 20 && by < 70)
        return palette[(bx + by * 3) % 10];
    if ((bx + by) % 17 == 0)
        return palette[(bx * 7 + by) % 10];
    return key;
}

// XSync makes sure the server has applied the resize before the clear and swap that let the driver
// see the new size; glFinish waits for that swap.
void resizeGLWindow(int width, int height) {
    glutReshapeWindow(width, height);
    pumpGLEvents();
    Display* display = glXGetCurrentDisplay();
    XSync(display, False);
    // The driver picks up a drawable's new size at a buffer swap.
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
    glFinish();
}

// Blending, depth, culling and texturing are switched off so glDrawPixels writes the colours
// unchanged. The clear colour equals the key, so the window outside the pattern shows the key. The
// ortho maps one unit to one pixel from the bottom left, and the raster position puts the image at
// the top. For a 1920x1080 window, h = 720 and the image starts at row 360 from the bottom. The
// swap, glFinish and XSync leave the picture on the server for read-back.
void drawPattern(int windowWidth, int windowHeight) {
    glViewport(0, 0, windowWidth, windowHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glClearColor(50 / 255.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, windowWidth, 0, windowHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    int w = std::min(windowWidth, 1280), h = std::min(windowHeight, 720);
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) // GL rows go bottom up
        for (int x = 0; x < w; ++x) {
            // Image row 0 is the bottom one, so it takes pattern row h - 1.
            Rgb c = patternAt(x, h - 1 - row);
            uint8_t* p = &rgba[(static_cast<size_t>(row) * w + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = 255;
        }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glRasterPos2i(0, windowHeight - h);
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glutSwapBuffers();
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
}

// The expected pixel comes from the program's own keyOutBackground, given one BGRA pixel with
// alpha 0 and the key 50,0,0.
std::array<uint8_t, 4> keyedOut(Rgb c) {
    std::array<uint8_t, 4> p = {c.b, c.g, c.r, 0};
    const int32_t key[3] = {50, 0, 0};
    keyOutBackground(p.data(), 1, key);
    return p;
}

// XQueryTree lists the children from bottom to top, so walking from the end finds the topmost
// match first and stops there. Every fetched name and the child list are freed. Returns 0 when the
// query fails or no title matches.
Window newestOverlay(Display* display) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = count; i-- > 0 && found == 0;) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr) {
                if (std::strcmp(name, overlayTitle) == 0)
                    found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

// Translating the window's origin to the root gives its place on the screen even when the window
// has been reparented.
Place placeOf(Display* display, Window window) {
    XWindowAttributes a;
    XGetWindowAttributes(display, window, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, a.map_state};
}

// Returns an empty vector when XGetImage fails. Each pixel value is split low byte first into four
// bytes, the order the header calls BGRA.
std::vector<uint8_t> readOverlay(Display* display, Window window) {
    std::vector<uint8_t> pixels;
    XImage* image = XGetImage(display, window, 0, 0, 480, 270, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.resize(480 * 270 * 4);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &pixels[(y * 480 + x) * 4];
            out[0] = p & 0xFF;
            out[1] = (p >> 8) & 0xFF;
            out[2] = (p >> 16) & 0xFF;
            out[3] = (p >> 24) & 0xFF;
        }
    XDestroyImage(image);
    return pixels;
}

// Expects 480 x 270 x 4 bytes. Alpha is dropped and B and R are swapped to give RGB for the PNG
// written to artifactPath(name).
void saveOverlay(const std::string& name, const std::vector<uint8_t>& bgra) {
    RgbImage image;
    image.width = 480;
    image.height = 270;
    image.pixels.resize(480 * 270 * 3);
    for (int i = 0; i < 480 * 270; ++i) {
        image.pixels[i * 3] = bgra[i * 4 + 2];
        image.pixels[i * 3 + 1] = bgra[i * 4 + 1];
        image.pixels[i * 3 + 2] = bgra[i * 4];
    }
    writePng(artifactPath(name), image);
}

// The size is asserted first so the indexing below stays in range. For overlay x = 2, sx = 5
// (block 0); for x = 3, sx = 8 (block 1). With a source width of 960, x = 360 gives sx = 960,
// which lies outside, so the pixel must be clear.
void expectReducedPattern(const std::vector<uint8_t>& pixels, int sourceWidth, int sourceHeight) {
    ASSERT_EQ(pixels.size(), 480u * 270u * 4u);
    int mismatches = 0;
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) {
            // Overlay pixel x covers source pixels 8x/3 .. 8(x+1)/3, within one block.
            int sx = x * 8 / 3, sy = y * 8 / 3;
            // Beyond the window's edge there is no picture: clear, like the background.
            std::array<uint8_t, 4> want = sx < sourceWidth && sy < sourceHeight
                                              ? keyedOut(patternAt(sx, sy))
                                              : std::array<uint8_t, 4>{0, 0, 0, 0};
            // The counter only advances on a mismatch, so every mismatch is counted but only the
            // first five are printed, each as R,G,B read from the BGRA bytes.
            if (std::memcmp(&pixels[(y * 480 + x) * 4], want.data(), 4) != 0 && ++mismatches <= 5)
                ADD_FAILURE() << "overlay pixel " << x << "," << y << " is "
                              << int(pixels[(y * 480 + x) * 4 + 2]) << ","
                              << int(pixels[(y * 480 + x) * 4 + 1]) << ","
                              << int(pixels[(y * 480 + x) * 4]) << " alpha "
                              << int(pixels[(y * 480 + x) * 4 + 3]) << ", want " << int(want[2])
                              << "," << int(want[1]) << "," << int(want[0]) << " alpha "
                              << int(want[3]);
        }
    // Fails once for the total, covering mismatches beyond the five printed.
    EXPECT_EQ(mismatches, 0);
}
