// Start-up of the application state and the orderly shutdown when the window closes.
#include <GL/freeglut.h>

#include <cstdlib>

#include "app/murmurglow.h"

void setUpApplication() {
    QV_Murmurglow* d = mainDisplay;
    d->mic.start();
    d->analyzer.start(d->musicMode.load());
    d->initScene();
    d->switchCamera();
    d->rebuildCameraTexture();
    d->enumerateCameras();
    d->createOverlay();
}

void onClose() {
    // exit() runs the toolkit's own teardown, which destroys the window and calls this
    // callback a second time; that call finds the run already ended.
    static bool closing = false;
    if (closing)
        return;
    closing = true;

    stopCamera.store(true);
    cameraThread->join();
    delete cameraThread;
    cameraThread = nullptr;
    if (mainDisplay != nullptr)
        delete mainDisplay;
    mainDisplay = nullptr;
    std::exit(0);
}
