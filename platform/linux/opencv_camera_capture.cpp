// Camera devices on Linux: OpenCV's V4L2 backend opens /dev/video<index>; a replacement
// opener may stand in for it.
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
        // With CAP_ANY an index of 100 or more means backend x 100 + camera, so
        // /dev/video105 would not open and /dev/video203 would open /dev/video3. V4L2 is
        // the backend CAP_ANY takes for a camera here anyway.
        capture.open(deviceIndex, cv::CAP_V4L2);
}

void installCameraOpener(CameraOpener opener) {
    installedOpener() = std::move(opener);
}
