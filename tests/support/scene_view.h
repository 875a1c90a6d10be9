// Reading the live program's 1280 x 720 window as the scene's fixed view draws it: where
// a world point lands, whether a segment of bar 9 is lit, and waits for a picture or for
// the first frame. Needs Xlib, the private X server's grabs and the program run.
#pragma once

#include <X11/Xlib.h>

#include <functional>

#include "tests/support/x_server.h"

class ProgramRun;

struct Pixel {
    int x, y; // rows from the top of the window
};

// Where the scene's fixed view (eye (0, 9, -18) looking at (0, 2, 0), 60 degrees, aspect
// 1280/720, near 1, far 100) puts a world point in the 1280 x 720 window.
Pixel project(double x, double y, double z);
// The point at height y, radius r and the given angle around the scene's vertical axis.
Pixel aroundAxis(double degrees, double y, double r);

// A segment of bar 9 in its lit colour where nothing stands behind it: the base colour
// blended over the background (50, 0, 0) with the segment's alpha.
bool segmentLit(const RgbImage& image, int segment);

// Grabs the window every 50 ms until shown(picture) holds or timeoutMs passed; the last
// picture goes to *image.
bool waitForPicture(Display* display, Window w, int timeoutMs, RgbImage* image,
                    const std::function<bool(const RgbImage&)>& shown);
// Waits until the program has drawn a frame and printed its status.
bool waitForFrameAndStatus(Display* display, Window w, ProgramRun& run);
