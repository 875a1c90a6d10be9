// The camera worker on its own thread beside a main thread that rebuilds the texture and
// draws the panel: the hand-over between them, the pacing of passes and the stop.
// These run under ThreadSanitizer in CI.
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/murmurglow.h"
#include "tests/support/fake_cameras.h"
#include "tests/support/gl_context.h"

namespace {

using Clock = std::chrono::system_clock;

// The top half is grey at 30 + frame % 50 (30 to 79), and the bottom half is fixed at (200, 180,
// 160). The bottom takes height - height/2 rows, so odd heights are covered too.
cv::Mat halves(int width, int height, int frame) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(30 + frame % 50));
    image(cv::Rect(0, height / 2, width, height - height / 2)).setTo(cv::Scalar(200, 180, 160));
    return image;
}

// cameraWorker runs on its own std::thread while the test's thread plays the main thread's part
// through runFramesUntil.
class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        d = std::make_unique<QV_Murmurglow>();
        d->initScene();
        // stopCamera is a global, so each test starts with the worker allowed to run.
        stopCamera = false;
    }

    // A std::thread still joinable when destroyed calls std::terminate. Stopping here covers tests
    // that fail before their own stop.
    void TearDown() override { stopWorker(); }

    void startWorker() {
        // The time is taken before the thread starts, so elapsed times include the worker's whole
        // run.
        workerStart = Clock::now();
        worker = std::thread(cameraWorker);
    }

    void stopWorker() {
        // Lets TearDown do nothing after a test has already stopped or joined the worker.
        if (!worker.joinable())
            return;
        stopCamera = true;
        worker.join();
        // Cleared after the join, so a later start in the same test runs normally.
        stopCamera = false;
    }

    // The main thread's share of frames, at the frame rate, until done() holds.
    bool runFramesUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // The texture is rebuilt before each draw, as the main thread's share of the
            // hand-over. The vertex array client state is enabled only around the panel draw.
            d->rebuildCameraTexture();
            glEnableClientState(GL_VERTEX_ARRAY);
            d->drawCameraPanel();
            glDisableClientState(GL_VERTEX_ARRAY);
            // glFinish makes each frame's GL work complete before the error check, so an error is
            // tied to the frame that caused it.
            glFinish();
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "in a frame";
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
        return false;
    }

    // The picture holds a processed frame: opaque inside, darker top than bottom.
    bool showsFrames(int32_t width, int32_t height) {
        // The worker writes picture and the panel size, so they are read under the same mutex.
        std::lock_guard<std::mutex> hold(d->pictureMutex);
        if (d->picture == nullptr || d->panelWidth != width || d->panelHeight != height)
            return false;
        // Samples the middle column at a quarter and at three quarters of the height. For 739x415
        // these are rows 103 and 311, inside the clip's dark top and light bottom halves.
        const uint8_t* top = d->picture + 4 * ((height / 4) * width + width / 2);
        const uint8_t* bottom = d->picture + 4 * ((3 * height / 4) * width + width / 2);
        return top[3] == 180 && bottom[3] == 180 && top[2] < bottom[2];
    }

    bool activeOn(int32_t camera) {
        return d->cameraActive.load() && d->currentCamera.load() == camera;
    }

    FakeCameras fake;
    std::unique_ptr<QV_Murmurglow> d;
    std::thread worker;
    Clock::time_point workerStart;
};

// Device 1 is unscripted, so Camera B fails, and Camera C's open is scripted with 80.
TEST_F(WorkerTest, CamerasAreHandedOverBetweenTheThreads) {
    Clip clipA(320, 240, 60, [](int i) { return halves(320, 240, i); });
    Clip clipC(640, 360, 60, [](int i) { return halves(640, 360, i); });
    fake.set(0, {clipA.path(), 0, {}});
    fake.set(2, {clipC.path(), 80, {}});
    d->cameras = {CameraEntry{0, 640, 480, 640, 480, L"Camera A"},
                  CameraEntry{1, 640, 480, 640, 480, L"Camera B"},
                  CameraEntry{2, 640, 360, 739, 415, L"Camera C"}};
    d->selectedCamera = 0;
    d->currentCamera = -1;
    startWorker();

    EXPECT_TRUE(runFramesUntil([&] { return activeOn(0) && showsFrames(640, 480); }));

    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    EXPECT_TRUE(runFramesUntil([&] { return d->currentCamera.load() == 1; }));
    // The selection reaches 1 before the failed open turns the previous camera off.
    EXPECT_TRUE(runFramesUntil([&] { return !d->cameraActive.load(); }));

    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    EXPECT_TRUE(runFramesUntil([&] { return activeOn(2) && showsFrames(739, 415); }));

    onSpecialKey(GLUT_KEY_UP, 0, 0);
    // Two UPs from 2 pass through 1 to 0, possibly before any pass sees the 1.
    onSpecialKey(GLUT_KEY_UP, 0, 0);
    EXPECT_TRUE(runFramesUntil([&] { return activeOn(0) && showsFrames(640, 480); }));

    stopWorker();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(WorkerTest, APassTakesAtLeastThirtyFourMilliseconds) {
    Clip clip(320, 240, 100, [](int i) { return halves(320, 240, i); });
    fake.set(0, {clip.path(), 0, {}});
    d->cameras = {CameraEntry{0, 320, 240, 320, 240, L"Camera"}};
    d->selectedCamera = 0;
    d->currentCamera = -1;
    startWorker();
    ASSERT_TRUE(runFramesUntil([&] { return activeOn(0) && showsFrames(320, 240); }));
    // With a condition that never holds, this runs frames for the full 400 ms.
    runFramesUntil([] { return false; }, 400);
    stopWorker();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - workerStart).count();

    // One frame at most per pass, besides the one the switch grabs.
    const double framesRead = d->cameraCapture.get(cv::CAP_PROP_POS_FRAMES);
    EXPECT_GE(framesRead, 2.0);
    // The frame count is bounded by elapsed/34 plus 2. For example, 1000 ms allows at most 29 + 2
    // = 31 frames.
    EXPECT_LE(framesRead, elapsedMs / 34 + 2) << framesRead << " frames in " << elapsedMs << " ms";
}

TEST_F(WorkerTest, AStopRequestEndsTheWorkerAfterItsPassIsOver) {
    Clip clip(160, 120, 5, [](int i) { return halves(160, 120, i); });
    // The open's hook raises stopCamera, so the worker stops in the middle of its first pass.
    fake.set(0, {clip.path(), 0, [] { stopCamera = true; }});
    d->cameras = {CameraEntry{0, 160, 120, 160, 120, L"Camera"}};
    d->selectedCamera = 0;
    d->currentCamera = -1;
    startWorker();
    // The worker ends by itself, so it is joined here. TearDown then finds it not joinable.
    worker.join();
    const auto elapsed = Clock::now() - workerStart;
    stopCamera = false;

    EXPECT_EQ(fake.opens().size(), 1u) << "exactly one pass";
    EXPECT_GE(elapsed, std::chrono::milliseconds(34)) << "the pass ends with its wait";
    EXPECT_EQ(d->currentCamera.load(), 0) << "the switch of that pass completed";
}

TEST_F(WorkerTest, WithoutCamerasTheWorkerRunsIdlePasses) {
    d->selectedCamera = -1;
    d->currentCamera = -1;
    startWorker();
    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    runFramesUntil([] { return false; }, 200);
    stopWorker();
    EXPECT_TRUE(fake.opens().empty());
    EXPECT_EQ(d->selectedCamera.load(), -1);
    EXPECT_FALSE(d->cameraActive.load());
    EXPECT_EQ(d->picture, nullptr);
}

} // namespace
