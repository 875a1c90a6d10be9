// Start-up of the application state, and the orderly shutdown when the window closes or
// the X display is lost.
#include <GL/freeglut.h>

#include <unistd.h>

#include <cstdio>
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

namespace {

// Set once the run is being shut down: by the close, or by a lost display.
bool runEnding = false;

void stopRun() {
    runEnding = true;
    stopCamera.store(true);
    // The display can go before the worker has started.
    if (cameraThread != nullptr) {
        cameraThread->join();
        delete cameraThread;
        cameraThread = nullptr;
    }
    if (mainDisplay != nullptr)
        delete mainDisplay;
    mainDisplay = nullptr;
}

} // namespace

void onClose() {
    // exit() runs the toolkit's own teardown, which destroys the window and calls this
    // callback a second time; that call finds the run already ended.
    if (runEnding)
        return;
    stopRun();
    std::exit(0);
}

void onDisplayLost(const char* displayName) {
    // The shutdown below can touch the overlay's own connection to the same dead server,
    // which reports its loss here again.
    static bool lost = false;
    if (lost)
        _exit(1);
    // Lost while the close was already ending the run: that run ended as asked.
    if (runEnding)
        _exit(0);
    lost = true;
    std::fprintf(stderr, "murmurglow: lost the connection to the X display %s\n", displayName);
    stopRun();
    // Not exit(): its exit-time handlers would run the toolkit's teardown, and with it
    // the close, against the dead connection.
    std::fflush(nullptr);
    _exit(1);
}
