// The camera worker thread, the camera switch it applies on each pass, and the arrow
// keys that move the selection. Devices are opened through platform/camera_capture.h.
#include <GL/freeglut.h>

#include <chrono>
#include <cstddef>
#include <cstring>

#include "app/murmurglow.h"
#include "platform/camera_capture.h"

namespace {

// A device may report nothing usable (NaN, or a size beyond int32); the status then
// shows 0 rather than the result of an undefined conversion.
int32_t reportedSize(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return 0;
    return static_cast<int32_t>(value);
}

// Busy-waits, on purpose without sleeping or yielding, until 34 whole milliseconds of
// the system clock have passed since passStart. If the clock is set back during the
// wait, the pass counts from the moment of the jump, so the wait stays one pass long
// instead of lasting until the clock has caught up again.
void waitForPassEnd(std::chrono::system_clock::time_point passStart) {
    for (;;) {
        const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
        if (now < passStart)
            passStart = now;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - passStart).count() >= 34)
            return;
    }
}

int32_t wrapIndex(int32_t value, int32_t n) {
    return ((value % n) + n) % n;
}

} // namespace

void QV_Murmurglow::switchCamera() {
    const int32_t selection = selectedCamera.load();
    const int32_t current = currentCamera.load();
    if (selection == current || selection < 0 || selection >= static_cast<int32_t>(cameras.size()))
        return;
    const CameraEntry& entry = cameras[static_cast<size_t>(selection)];

    if (cameraActive.load() && current != -1)
        cameraCapture.release();
    cameraActive.store(false);

    openCameraDevice(cameraCapture, entry.deviceIndex);
    if (!cameraCapture.isOpened()) {
        // The open has closed the previous device, so a hand-over of it that still waits
        // for its texture is withdrawn; the rebuild would otherwise make a camera that
        // is not open active.
        {
            std::lock_guard<std::mutex> hold(pictureMutex);
            cameraActive.store(false);
            cameraTextureStale.store(false);
        }
        currentCamera.store(selection);
        printStatus();
        return;
    }

    cameraCapture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(entry.captureWidth));
    cameraCapture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(entry.captureHeight));
    actualWidth.store(reportedSize(cameraCapture.get(cv::CAP_PROP_FRAME_WIDTH)));
    actualHeight.store(reportedSize(cameraCapture.get(cv::CAP_PROP_FRAME_HEIGHT)));
    cameraCapture.grab();

    delete greyImage;
    greyImage = new cv::Mat();
    greyImage->create(entry.panelHeight, entry.panelWidth, CV_8UC1);

    {
        std::lock_guard<std::mutex> hold(pictureMutex);
        panelWidth = entry.panelWidth;
        resizeWidth = entry.panelWidth;
        panelHeight = entry.panelHeight;
        resizeHeight = entry.panelHeight;
        delete[] picture;
        const size_t bytes = static_cast<size_t>(panelWidth) * static_cast<size_t>(panelHeight) * 4;
        picture = new uint8_t[bytes];
        std::memset(picture, 0, bytes);
        cameraActive.store(false);
        cameraTextureStale.store(true);
    }

    currentCamera.store(selection);
}

void cameraWorker() {
    while (!stopCamera.load()) {
        const std::chrono::system_clock::time_point passStart = std::chrono::system_clock::now();
        currentDisplay->switchCamera();
        processCameraFrame();
        waitForPassEnd(passStart);
    }
}

void onSpecialKey(int key, int, int) {
    QV_Murmurglow* d = currentDisplay;
    const int32_t n = static_cast<int32_t>(d->cameras.size());
    if (key == GLUT_KEY_UP)
        d->selectedCamera.store(n > 0 ? wrapIndex(d->selectedCamera.load() - 1 + n, n) : -1);
    else if (key == GLUT_KEY_DOWN)
        d->selectedCamera.store(n > 0 ? wrapIndex(d->selectedCamera.load() + 1, n) : -1);
}
