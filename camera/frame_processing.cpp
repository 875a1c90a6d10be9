// Turning one camera frame into the tinted, feathered RGBA picture.
#include "app/murmurglow.h"

void processCameraFrame() {}
