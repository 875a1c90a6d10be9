// The camera worker thread, camera switching and the arrow keys.
#include <chrono>

#include "app/murmurglow.h"

void QV_Murmurglow::switchCamera() {}

void cameraWorker() {
    while (!stopCamera.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(34));
}

void onSpecialKey(int, int, int) {}
