// The camera panel: the picture's rectangle texture and its quad in the scene.
#include "app/murmurglow.h"

void QV_Murmurglow::rebuildCameraTexture() {}

void QV_Murmurglow::drawCameraPanel() {}
