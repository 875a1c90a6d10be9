// The console status: mode, current camera and its resolution.
#include "app/murmurglow.h"

void QV_Murmurglow::printStatus() {}
