// Scripted cameras behind the camera layer (platform/camera_capture.h), for a machine
// without camera devices: each device number plays a clip the test generated, opens
// slowly, or does not open. Clip writes short MJPEG AVIs with OpenCV's own encoder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera_capture.h"

struct ScriptedCamera {
    std::string clip;                   // AVI to play; empty: the device does not open
    int openDelayMs = 0;                // how long opening takes
    std::function<void()> whileOpening; // runs during the open, e.g. an arrow key
};

class FakeCameras {
  public:
    // Installs itself as the camera capture backend; every number not set fails to
    // open. One at a time.
    FakeCameras();
    // Puts the previous backend back.
    ~FakeCameras();
    FakeCameras(const FakeCameras&) = delete;
    FakeCameras& operator=(const FakeCameras&) = delete;

    void set(int32_t deviceIndex, ScriptedCamera camera);

    struct Open {
        int32_t deviceIndex;
        bool captureWasOpen; // the capture object still held a device when asked
    };
    std::vector<Open> opens() const;

    // What the backend's open does: plays the number's clip, after its delay.
    void open(cv::VideoCapture& capture, int32_t deviceIndex);

  private:
    const CameraCaptureBackend* previous_;
    mutable std::mutex mutex_;
    std::map<int32_t, ScriptedCamera> cameras_;
    std::vector<Open> opens_;
};

// A generated clip in the temporary directory, removed with the object. draw(i) gives
// frame i, 8-bit BGR of the clip's size.
class Clip {
  public:
    Clip(int width, int height, int frames, const std::function<cv::Mat(int)>& draw);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Opens a clip the way the scripted cameras do.
bool openClip(cv::VideoCapture& capture, const std::string& path);
