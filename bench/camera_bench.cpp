// Speed of the camera frame step on a 640x480 panel: the whole step after the read, the
// part that holds the picture mutex, and the step with the read and decode of a clip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/murmurglow.h"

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

void frameStep(benchmark::State& state) {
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
    ->Name("processCameraFrame after the read, frame WxH to 640x480")
    ->Args({640, 480})
    ->Args({1280, 720})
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

void stepWithClip(benchmark::State& state) {
    const std::string path = "/tmp/murmurglow-bench-clip.avi";
    {
        cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                               cv::Size(640, 480), true);
        for (int i = 0; i < 60; ++i) {
            cv::Mat frame(480, 640, CV_8UC3);
            for (int y = 0; y < 480; ++y)
                frame.row(y).setTo(cv::Scalar((y + i) % 256, (2 * y) % 256, 255 - y % 256));
            cv::circle(frame, cv::Point(320 + i, 240), 100, cv::Scalar(20, 200, 90), -1);
            writer << frame;
        }
    }
    auto d = panelDisplay(640, 480);
    d->cameraCapture.open(path, cv::CAP_OPENCV_MJPEG);
    for (auto _ : state) {
        processCameraFrame();
        if (d->cameraFrame.empty()) {
            state.PauseTiming();
            d->cameraCapture.open(path, cv::CAP_OPENCV_MJPEG);
            state.ResumeTiming();
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(stepWithClip)
    ->Name("processCameraFrame with the read of a 640x480 MJPEG clip")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
