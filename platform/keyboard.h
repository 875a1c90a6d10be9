// Keyboard service of the window system: key releases that only real releases send.
// Calls go through the installed backend table; the Linux backend is
// platform/linux/x11_keyboard.cpp.
#pragma once

// One keyboard backend.
struct KeyboardBackend {
    const char* name;
    // Held keys stop sending releases of their own auto-repeat. Call once the main window
    // exists, on the thread that owns it.
    void (*enableDetectableKeyRelease)();
};

// XKB on the toolkit's own X display connection.
extern const KeyboardBackend x11KeyboardBackend;

// The backend every keyboard call goes to; X11 unless a test installed another (null puts
// X11 back). Returns the backend that was installed before.
const KeyboardBackend* installKeyboardBackend(const KeyboardBackend* backend);
const KeyboardBackend* activeKeyboardBackend();

// Routed to the installed backend.
void enableDetectableKeyRelease();
