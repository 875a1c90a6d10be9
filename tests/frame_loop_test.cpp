// The frame driver on a real GL context without sound or camera: every frame runs all its
// steps and counts once, and the frame counter wraps.
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"

namespace {

// No sound device and no camera here: every frame must still run all of its steps.
TEST(FrameLoop, EachFrameCountsOnceAndTheCounterWrapsInsteadOfOverflowing) {
    ensureGLWindow();
    auto d = std::make_unique<QV_Murmurglow>();
    d->initScene();
    for (int expected = 1; expected <= 3; ++expected) {
        renderFrame();
        EXPECT_EQ(d->frameCounter, expected);
    }
    d->frameCounter = INT_MAX;
    renderFrame();
    EXPECT_EQ(d->frameCounter, INT_MIN);
    renderFrame();
    EXPECT_EQ(d->frameCounter, INT_MIN + 1);
}

} // namespace
