// Camera devices on Linux: OpenCV opens /dev/video<index> with the backend it picks
// itself (V4L2 here); a replacement opener may stand in for it.
#include "platform/camera_capture.h"

#include <utility>

namespace {
CameraOpener& installedOpener() {
    static CameraOpener opener;
    return opener;
}
} // namespace

void openCameraDevice(cv::VideoCapture& capture, int32_t deviceIndex) {
    const CameraOpener& opener = installedOpener();
    if (opener)
        opener(capture, deviceIndex);
    else
        capture.open(deviceIndex, cv::CAP_ANY);
}

void installCameraOpener(CameraOpener opener) {
    installedOpener() = std::move(opener);
}
