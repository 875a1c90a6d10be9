// The window-system calls, routed to the installed backend. Needs nothing else.
#include "platform/window_system.h"

namespace {
const WindowSystemBackend* backend = &x11WindowSystemBackend;
} // namespace

const WindowSystemBackend* installWindowSystemBackend(const WindowSystemBackend* next) {
    const WindowSystemBackend* previous = backend;
    backend = next != nullptr ? next : &x11WindowSystemBackend;
    return previous;
}

const WindowSystemBackend* activeWindowSystemBackend() {
    return backend;
}

void setDisplayLostHandler(DisplayLostHandler handler) {
    backend->setDisplayLostHandler(handler);
}
