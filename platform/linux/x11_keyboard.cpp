// X11 keyboard backend: XKB detectable auto-repeat on the toolkit's own display connection.
#include <GL/glx.h>
#include <X11/XKBlib.h>

#include "platform/keyboard.h"

namespace {

void x11EnableDetectableKeyRelease() {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr)
        return;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
}

} // namespace

const KeyboardBackend x11KeyboardBackend = {
    .name = "x11",
    .enableDetectableKeyRelease = x11EnableDetectableKeyRelease,
};
