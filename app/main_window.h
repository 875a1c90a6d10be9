// The main window's size. Needs nothing.
#pragma once

// Fixed for the whole run: the viewport starts at it, the projection keeps its aspect
// when the window is resized, and the overlay copies a picture of this size.
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
