// X11 keyboard: XKB detectable auto-repeat on the toolkit's own display connection.
#include <GL/glx.h>
#include <X11/XKBlib.h>

#include "platform/keyboard.h"

void enableDetectableKeyRelease() {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr)
        return;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
}
