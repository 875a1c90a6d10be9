// The camera calls, routed to the installed backend; OpenCV's own threading is turned
// off here, before the first device of any backend opens.
#include "platform/camera_capture.h"

#include <mutex>

namespace {
const CameraCaptureBackend* backend = &v4l2CameraCapture;
} // namespace

const CameraCaptureBackend* installCameraCaptureBackend(const CameraCaptureBackend* next) {
    const CameraCaptureBackend* previous = backend;
    backend = next != nullptr ? next : &v4l2CameraCapture;
    return previous;
}

const CameraCaptureBackend* activeCameraCaptureBackend() {
    return backend;
}

void openCameraDevice(cv::VideoCapture& capture, int32_t deviceIndex) {
    // The frame step's resize would otherwise be spread over OpenCV's own thread pool
    // (TBB here), a third set of threads beside the worker and the main thread. Run
    // sequentially it costs the step nothing measurable for 640 x 480 frames, the size
    // the search asks for, and about 0.2 ms of a 34 ms pass for 720p or 1080p ones
    // (bench/camera_bench); so OpenCV works on the calling thread alone, process-wide.
    static std::once_flag sequential;
    std::call_once(sequential, [] { cv::setNumThreads(0); });
    backend->open(capture, deviceIndex);
}

void readCameraFrame(cv::VideoCapture& capture, cv::Mat& frame) {
    backend->read(capture, frame);
}
