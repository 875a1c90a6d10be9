// Camera device service: opens a video capture device, by its number in the device
// enumeration, into the capture object the camera worker owns, and reads its frames.
// Linux backend: platform/linux/opencv_camera_capture.cpp.
#pragma once

#include <cstdint>
#include <functional>

#include <opencv2/videoio.hpp>

// Opens device deviceIndex into capture, which first closes whatever it held; whether
// it worked shows in capture.isOpened().
void openCameraDevice(cv::VideoCapture& capture, int32_t deviceIndex);

// Reads the next frame into frame as 8-bit BGR, like capture >> frame; frame is left
// empty when the device delivered none or its frame could not be decoded at all.
void readCameraFrame(cv::VideoCapture& capture, cv::Mat& frame);

// Replaces how devices are opened, e.g. by scripted cameras that play recorded clips;
// an empty function brings back the system's devices. Not safe to call while the
// camera worker runs.
using CameraOpener = std::function<void(cv::VideoCapture& capture, int32_t deviceIndex)>;
void installCameraOpener(CameraOpener opener);
