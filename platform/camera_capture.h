// Camera device service: opens a video capture device, by its number in the device
// enumeration, into the capture object the camera worker owns, and reads its frames.
// Linux backend: platform/linux/opencv_camera_capture.cpp.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// One camera capture backend: the service's single interface.
struct CameraCaptureBackend {
    const char* name;
    // Opens device deviceIndex into capture, which first closes whatever it held;
    // whether it worked shows in capture.isOpened().
    void (*open)(cv::VideoCapture& capture, int32_t deviceIndex);
    // Reads the next frame into frame as 8-bit BGR, like capture >> frame; frame is
    // left empty when the device delivered none or its frame could not be decoded.
    void (*read)(cv::VideoCapture& capture, cv::Mat& frame);
};

// OpenCV's V4L2 capture of /dev/video<deviceIndex>.
extern const CameraCaptureBackend v4l2CameraCapture;

// The backend the camera worker uses; V4L2 unless a test installed another, e.g.
// scripted cameras that play recorded clips. nullptr brings back V4L2. Not safe to call
// while the camera worker runs. Returns the backend that was installed before.
const CameraCaptureBackend* installCameraCaptureBackend(const CameraCaptureBackend* backend);
const CameraCaptureBackend* activeCameraCaptureBackend();

// The calls the camera worker makes, routed to the installed backend.
void openCameraDevice(cv::VideoCapture& capture, int32_t deviceIndex);
void readCameraFrame(cv::VideoCapture& capture, cv::Mat& frame);
