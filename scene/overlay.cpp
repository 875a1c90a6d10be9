// The overlay window: a reduced, keyed-out copy of the picture floating over the desktop.
#include "app/murmurglow.h"

void QV_Murmurglow::createOverlay() {}

void updateOverlay() {}

void keyOutBackground(uint8_t*, int32_t, const int32_t*) {}
