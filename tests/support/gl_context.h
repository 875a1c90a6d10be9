// A real OpenGL context for in-process tests: a freeglut 1280x720 double-buffered window
// with a depth buffer on the test binary's private X server, made once and kept current;
// and what tests ask of it: the shown picture, where the scene's view puts a point.
#pragma once

class XServer;   // tests/support/x_server.h
struct RgbImage; // tests/support/x_server.h

// Creates the window on first call; returns its freeglut window id.
int ensureGLWindow();
// The same window on a server of the test's own; for a test that needs one server only.
int createGLWindow(const XServer& server);
// Runs the toolkit's event loop once so the window is mapped and events are handled.
void pumpGLEvents();

// The picture the last swap put on the screen, read back from the X server.
RgbImage shownGLPicture();

// A pixel of the GL window, rows from the top.
struct WindowPixel {
    int x, y;
    bool onScreen() const;
};
// Where the scene's view, with the current projection and viewport, puts a world point.
WindowPixel projectToWindow(double x, double y, double z);
