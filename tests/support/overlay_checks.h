// What several overlay tests check or undo the same way: the overlay window's place and
// size, hiding the overlay again at a fixture's end, and closing the program they run.
// Needs Xlib, the display object and the program run.
#pragma once

#include <X11/Xlib.h>

class ProgramRun;
class QV_Murmurglow;

// The overlay window at the screen's top left, 480 x 270, 32 bits deep (gtest failures).
void expectOverlayAtTopLeft(Display* display, Window overlay);

// Hides the overlay of d (when there is one) by one overlay update and closes the test's
// own connection (when open): what an overlay fixture's tear-down undoes.
void hideOverlayAndClose(QV_Murmurglow* d, Display* display);

// Closes the program run (when started and its main window found) the way a window
// manager does and expects it to end with code 0, then closes the test's own connection
// (when open): what an end-to-end overlay fixture's tear-down undoes.
void closeProgramAndDisplay(ProgramRun* run, Display* display, Window mainWindow);
