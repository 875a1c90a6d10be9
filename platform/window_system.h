// Window-system service: what the program hears of its connection to the window system
// as a whole, beyond its windows. Calls go through the installed backend table; the
// Linux backend is platform/linux/x11_window_system.cpp.
#pragma once

// Told the name of the display whose connection was lost; it ends the process and does
// not return.
typedef void (*DisplayLostHandler)(const char* displayName);

// One window-system backend.
struct WindowSystemBackend {
    const char* name;
    // From now on a lost connection to the window system (the server ended or crashed),
    // on any of the process's connections, goes to handler, on the thread that noticed
    // it, instead of ending the process on the system's own terms. Call on the main
    // thread before the connections are in use by more than one thread.
    void (*setDisplayLostHandler)(DisplayLostHandler handler);
};

// Xlib's I/O error handler, which covers every connection of the process.
extern const WindowSystemBackend x11WindowSystemBackend;

// The backend every window-system call goes to; X11 unless a test installed another
// (null puts X11 back). Returns the backend that was installed before.
const WindowSystemBackend* installWindowSystemBackend(const WindowSystemBackend* backend);
const WindowSystemBackend* activeWindowSystemBackend();

// Routed to the installed backend.
void setDisplayLostHandler(DisplayLostHandler handler);
