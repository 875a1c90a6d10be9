/*
 * Routes camera opens to a FakeCameras object by installing a backend whose open calls the current
 * object through a file-level pointer and whose read takes the next frame from the capture.
 * FakeCameras records each open under its mutex, then sleeps and runs the scripted hook outside
 * the lock, so a test thread can call set or opens meanwhile. Clip writes a generated MJPEG AVI to
 * a unique temporary path and deletes it on destruction.
 */
#include "tests/support/fake_cameras.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <opencv2/videoio.hpp>

#include "platform/camera_capture.h"

namespace {
// The scripted cameras the installed backend serves; the backend is a plain table of
// functions, so it reaches the object through this pointer.
FakeCameras* scripted = nullptr;

// Calls through scripted, so it may only run while a FakeCameras object exists.
void openScripted(cv::VideoCapture& capture, int32_t deviceIndex) {
    scripted->open(capture, deviceIndex);
}

// Takes the next frame; at the end of the clip, frame comes back empty.
void readClip(cv::VideoCapture& capture, cv::Mat& frame) {
    capture >> frame;
}

const CameraCaptureBackend scriptedCameras = {
    .name = "scripted",
    .open = openScripted,
    .read = readClip,
};
} // namespace

// The backend that was installed before is kept so the destructor can put it back.
FakeCameras::FakeCameras() : previous_(installCameraCaptureBackend(&scriptedCameras)) {
    scripted = this;
}

FakeCameras::~FakeCameras() {
    installCameraCaptureBackend(previous_);
    scripted = nullptr;
}

void FakeCameras::open(cv::VideoCapture& capture, int32_t deviceIndex) {
    // A default ScriptedCamera has an empty clip, so a number that was never set is still
    // recorded, but its capture is left released and closed.
    ScriptedCamera camera;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        opens_.push_back({deviceIndex, capture.isOpened()});
        auto found = cameras_.find(deviceIndex);
        if (found != cameras_.end())
            camera = found->second;
    }
    // The delay and the hook run after the lock is released.
    if (camera.openDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(camera.openDelayMs));
    if (camera.whileOpening)
        camera.whileOpening();
    // Like a device open, this first lets go of whatever the capture held.
    capture.release();
    if (!camera.clip.empty())
        openClip(capture, camera.clip);
}

void FakeCameras::set(int32_t deviceIndex, ScriptedCamera camera) {
    std::lock_guard<std::mutex> hold(mutex_);
    cameras_[deviceIndex] = std::move(camera);
}

std::vector<FakeCameras::Open> FakeCameras::opens() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return opens_;
}

bool openClip(cv::VideoCapture& capture, const std::string& path) {
    // OpenCV's own MJPEG reader: no decoder threads of an outside library.
    return capture.open(path, cv::CAP_OPENCV_MJPEG);
}

Clip::Clip(int width, int height, int frames, const std::function<cv::Mat(int)>& draw) {
    // The pid and the counter together make each path unique, across processes and across clips in
    // one process; for example murmurglow-clip-4321-0.avi, then murmurglow-clip-4321-1.avi.
    static std::atomic<int> made{0};
    path_ =
        (std::filesystem::temp_directory_path() /
         ("murmurglow-clip-" + std::to_string(getpid()) + "-" + std::to_string(made++) + ".avi"))
            .string();
    cv::VideoWriter writer(path_, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           30.0, cv::Size(width, height), true);
    if (!writer.isOpened())
        throw std::runtime_error("cannot write clip " + path_);
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 100.0);
    for (int i = 0; i < frames; ++i)
        writer << draw(i);
}

Clip::~Clip() {
    std::remove(path_.c_str());
}
