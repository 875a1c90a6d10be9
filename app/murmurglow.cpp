// The display object's construction and destruction, and the globals that reach it.
#include "app/murmurglow.h"

#include <cstring>

// The constructor points currentDisplay at the newest display object and the destructor clears it,
// so the toolkit callbacks always reach the display that was built last.
QV_Murmurglow* currentDisplay = nullptr;
QV_Murmurglow* mainDisplay = nullptr;
std::thread* cameraThread = nullptr;
std::atomic<bool> stopCamera{false};

QV_Murmurglow::QV_Murmurglow() {
    backgroundColour[0] = 50;
    backgroundColour[1] = 0;
    backgroundColour[2] = 0;
    circleScale = 13.0f;
    waveRadius = 9.0f;
    analyzer.previousValue = INT32_MAX;
    // The literal is 20 characters plus its terminating NUL, which is exactly the 21 bytes of
    // overlayClassName.
    std::memcpy(overlayClassName, "_QV_Murmurglow_Mini_", sizeof overlayClassName);
    currentDisplay = this;
}

// currentDisplay is cleared only while it still points here, so destroying an older object leaves
// a newer display reachable.
QV_Murmurglow::~QV_Murmurglow() {
    if (currentDisplay == this)
        currentDisplay = nullptr;
    delete[] picture;
    picture = nullptr;
    delete greyImage;
    greyImage = nullptr;
}
