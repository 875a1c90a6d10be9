// Speed of the camera frame step on a 640x480 panel: the whole step after the read, with
// and without OpenCV's thread pool, the part that holds the picture mutex, and the
// worker's step through the real V4L2 path (dequeue, MJPEG decode, processing) from the
// user-space camera, which this benchmark links.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/murmurglow.h"
#include "platform/camera_capture.h"

namespace {

std::unique_ptr<QV_Murmurglow> panelDisplay(int width, int height) {
    auto d = std::make_unique<QV_Murmurglow>();
    d->cameras = {CameraEntry{0, width, height, width, height, L"Bench camera"}};
    d->panelWidth = d->resizeWidth = width;
    d->panelHeight = d->resizeHeight = height;
    d->picture = new uint8_t[static_cast<size_t>(width) * height * 4]();
    d->greyImage = new cv::Mat(height, width, CV_8UC1);
    d->currentCamera = 0;
    d->selectedCamera = 0;
    d->cameraActive = true;
    return d;
}

cv::Mat noise(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::randu(frame, 0, 256);
    return frame;
}

// threads: -1 for OpenCV's own pool at its default size, 0 for none (what the program
// sets, so that the resize runs on the worker thread alone).
void frameStep(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(2)));
    auto d = panelDisplay(640, 480);
    const cv::Mat source =
        noise(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        d->cameraFrame = source;
        processFrameToPicture(*d);
        benchmark::DoNotOptimize(d->picture[4 * 1000]);
    }
}
BENCHMARK(frameStep)
    ->Name("processCameraFrame after the read, frame WxH to 640x480, OpenCV threads")
    ->Args({640, 480, -1})
    ->Args({640, 480, 0})
    ->Args({1280, 720, -1})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, -1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void pictureWrite(benchmark::State& state) {
    auto d = panelDisplay(640, 480);
    cv::randu(*d->greyImage, 0, 256);
    for (auto _ : state) {
        writeCameraPicture(*d);
        benchmark::DoNotOptimize(d->picture[4 * 1000]);
    }
}
BENCHMARK(pictureWrite)
    ->Name("picture write under pictureMutex, 640x480")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// A plain MJPEG camera at a rate above what the step can take, so that a frame always
// waits in the queue and the dequeue does not wait for the device.
void stepThroughV4l2(benchmark::State& state) {
    const std::string description = "/tmp/murmurglow-bench-camera.cam";
    std::ofstream(description) << "device 0\ncard Bench camera\nformat MJPG\nsize 640 480 2000\n";
    setenv("MURMURGLOW_V4L2_DEVICES", description.c_str(), 1);
    auto d = panelDisplay(640, 480);
    openCameraDevice(d->cameraCapture, 0);
    if (!d->cameraCapture.isOpened()) {
        state.SkipWithError("the user-space camera did not open");
        return;
    }
    d->cameraCapture.set(cv::CAP_PROP_FRAME_WIDTH, 640);
    d->cameraCapture.set(cv::CAP_PROP_FRAME_HEIGHT, 480);
    d->cameraCapture.grab();
    int64_t empty = 0;
    for (auto _ : state) {
        processCameraFrame();
        empty += d->cameraFrame.empty() ? 1 : 0;
    }
    state.counters["frames without picture"] = static_cast<double>(empty);
    d->cameraCapture.release();
    std::remove(description.c_str());
}
BENCHMARK(stepThroughV4l2)
    ->Name("processCameraFrame through V4L2: dequeue, MJPEG decode, processing, 640x480")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
