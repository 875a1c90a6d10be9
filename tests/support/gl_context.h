// A real OpenGL context for in-process tests: a freeglut 1280x720 double-buffered window
// with a depth buffer on the test binary's private X server, made once and kept current.
#pragma once

// Creates the window on first call; returns its freeglut window id.
int ensureGLWindow();
// Runs the toolkit's event loop once so the window is mapped and events are handled.
void pumpGLEvents();
