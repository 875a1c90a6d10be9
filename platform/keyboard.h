// Keyboard service of the window system: key releases that only real releases send.
#pragma once

// Call once the main window exists, on the thread that owns it.
void enableDetectableKeyRelease();
