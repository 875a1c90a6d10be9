// The keyboard calls, routed to the installed backend. Needs nothing else.
#include "platform/keyboard.h"

namespace {
const KeyboardBackend* backend = &x11KeyboardBackend;
} // namespace

const KeyboardBackend* installKeyboardBackend(const KeyboardBackend* next) {
    const KeyboardBackend* previous = backend;
    backend = next != nullptr ? next : &x11KeyboardBackend;
    return previous;
}

const KeyboardBackend* activeKeyboardBackend() {
    return backend;
}

void enableDetectableKeyRelease() {
    backend->enableDetectableKeyRelease();
}
