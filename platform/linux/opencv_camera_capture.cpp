// Camera devices on Linux: OpenCV's V4L2 capture opens /dev/video<index>. Motion-JPEG
// frames are taken undecoded and decoded here (platform/linux/mjpeg_decode.h), so that
// libjpeg's warnings stay off the console.
#include "platform/camera_capture.h"

#include "platform/linux/mjpeg_decode.h"

namespace {

void openV4l2(cv::VideoCapture& capture, int32_t deviceIndex) {
    // With CAP_ANY an index of 100 or more means backend x 100 + camera, so
    // /dev/video105 would not open and /dev/video203 would open /dev/video3. V4L2 is the
    // backend CAP_ANY takes for a camera here anyway.
    capture.open(deviceIndex, cv::CAP_V4L2);
    if (!capture.isOpened())
        return;
    const int fourcc = static_cast<int>(capture.get(cv::CAP_PROP_FOURCC));
    if (fourcc == cv::VideoWriter::fourcc('M', 'J', 'P', 'G') ||
        fourcc == cv::VideoWriter::fourcc('J', 'P', 'E', 'G'))
        capture.set(cv::CAP_PROP_CONVERT_RGB, 0);
}

// An undecoded frame as OpenCV's V4L2 capture hands it over: one row of bytes that
// starts with the JPEG start-of-image marker.
bool isCompressed(const cv::Mat& raw) {
    return raw.rows == 1 && raw.type() == CV_8UC1 && raw.cols >= 2 && raw.data[0] == 0xFF &&
           raw.data[1] == 0xD8;
}

void readV4l2(cv::VideoCapture& capture, cv::Mat& frame) {
    // The worker's own; kept from frame to frame so that its buffer is reused.
    thread_local cv::Mat raw;
    capture >> raw;
    if (!isCompressed(raw)) {
        cv::swap(frame, raw);
        return;
    }
    if (!decodeMjpegFrame(raw.data, raw.total(), frame))
        frame.release();
}

} // namespace

const CameraCaptureBackend v4l2CameraCapture = {
    .name = "v4l2",
    .open = openV4l2,
    .read = readV4l2,
};
