// X11 window-system backend: a lost connection reported through Xlib's I/O error handler,
// which is one for the whole process and so covers the toolkit's connection and the
// overlay's alike. Needs Xlib.
#include <X11/Xlib.h>

#include <unistd.h>

#include "platform/window_system.h"

namespace {

DisplayLostHandler lostHandler = nullptr;

// Xlib's own handler prints its message and calls exit(), whose exit-time handlers run
// the toolkit's teardown, and with it the program's close, against the dead connection.
int connectionLost(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    if (lostHandler != nullptr)
        lostHandler(name != nullptr ? name : "");
    // The handler does not return; should it, the process must still not go on, since
    // Xlib would end it by exit() after us.
    _exit(1);
}

void x11SetDisplayLostHandler(DisplayLostHandler handler) {
    lostHandler = handler;
    XSetIOErrorHandler(handler != nullptr ? connectionLost : nullptr);
}

} // namespace

const WindowSystemBackend x11WindowSystemBackend = {
    .name = "x11",
    .setDisplayLostHandler = x11SetDisplayLostHandler,
};
