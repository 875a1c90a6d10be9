// The timed frame loop of the frame-rate programs: a short warm-up, then frames back to
// back for a set time, the rate printed as "fps N". Needs freeglut's event pass.
#pragma once

#include <GL/freeglut.h>

#include <chrono>
#include <cstdio>

// Frames drawn before the clock starts, so that start-up costs stay out of the rate.
constexpr int kWarmUpFrames = 3;

// Serves the toolkit's events and calls drawFrame, over and over, until seconds have
// passed after the warm-up; then prints the rate of the counted frames.
template <typename DrawFrame> void runTimedFrames(double seconds, DrawFrame drawFrame) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    int counted = 0;
    for (int f = 0;; ++f) {
        if (f == kWarmUpFrames)
            start = Clock::now();
        if (f > kWarmUpFrames && Clock::now() - start >= std::chrono::duration<double>(seconds)) {
            counted = f - kWarmUpFrames;
            break;
        }
        glutMainLoopEvent();
        drawFrame();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("fps %.2f\n", counted / elapsed);
}
