// Helpers of the overlay tests: a block test picture drawn with OpenGL, its keyed-out
// reduction, and reading the overlay window back from the X server.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

extern const char* const overlayTitle;

struct Rgb {
    uint8_t r, g, b;
};

// A test picture that is constant over blocks of 8 x 8 pixels. The reduction maps 8
// source pixels to 3 overlay pixels in both directions, so every overlay pixel lies
// within one block whichever source pixel of its span the copy takes. (240, 135) of the
// overlay shows an opaque part, (10, 10) a fully transparent one.
Rgb patternAt(int x, int y);

// Resizes the current GL window and lets the GL driver see its new size.
void resizeGLWindow(int width, int height);
// Draws the pattern into the top-left 1280 x 720 of the GL window, the rest of the window
// in the key colour, and shows it.
void drawPattern(int windowWidth, int windowHeight);

// The keyed-out colour the overlay must show for a source pixel, as BGRA.
std::array<uint8_t, 4> keyedOut(Rgb c);

// The newest top-level window with the overlay's title (windows are made at the top of
// the stack, so earlier overlays of the same process lie below it); 0 when none.
Window newestOverlay(Display* display);

struct Place {
    int x, y; // on the screen
    int mapState;
};
Place placeOf(Display* display, Window window);

// The overlay's 480 x 270 pixels as the window holds them: BGRA, rows top first.
std::vector<uint8_t> readOverlay(Display* display, Window window);
// What a compositor would show with the overlay over black, for a person to look at.
void saveOverlay(const std::string& name, const std::vector<uint8_t>& bgra);
// Compares the overlay with the keyed-out reduction of the pattern (gtest failures);
// overlay pixels whose source lies outside sourceWidth x sourceHeight must be clear (0).
void expectReducedPattern(const std::vector<uint8_t>& pixels, int sourceWidth, int sourceHeight);
