// Listing of the video capture devices and the choice of capture and panel sizes.
#include "app/murmurglow.h"

void QV_Murmurglow::enumerateCameras() {
    selectedCamera.store(cameras.empty() ? -1 : 0);
    currentCamera.store(-1);
    printStatus();
}
