// What several overlay tests check or undo the same way: the overlay window's place and
// size, and hiding the overlay again at a fixture's end. Needs Xlib and the display object.
#pragma once

#include <X11/Xlib.h>

class QV_Murmurglow;

// The overlay window at the screen's top left, 480 x 270, 32 bits deep (gtest failures).
void expectOverlayAtTopLeft(Display* display, Window overlay);

// Hides the overlay of d (when there is one) by one overlay update and closes the test's
// own connection (when open): what an overlay fixture's tear-down undoes.
void hideOverlayAndClose(QV_Murmurglow* d, Display* display);
