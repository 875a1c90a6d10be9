// The whole camera path on a real GL context: a generated clip as the camera, switched
// to, read, scaled, turned into the picture and drawn as the panel over the scene; the
// screenshot is kept as an artifact and checked where the panel puts the camera image.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/murmurglow.h"
#include "tests/support/fake_cameras.h"
#include "tests/support/gl_context.h"
#include "tests/support/x_server.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

using Pixel = WindowPixel;

// Where a person in front of the camera expects the camera image's column u and row v
// (fractions from its top left): upright, and as in a mirror, so the image's left side
// lies on the viewer's right. The panel is 13.32 by 9.99 units about (0, 6, -6) for a
// 640 x 480 picture, and the view looks along +z, so world -x is the screen's right.
Pixel imagePoint(double u, double v) {
    return projectToWindow(-(1.0 - 2.0 * u) * 6.66, 6.0 - (2.0 * v - 1.0) * 4.995, -6.0);
}

// The clip: dark upper half with a bright square near the image's top-left corner,
// bright lower half.
cv::Mat cameraImage() {
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar::all(40));
    image(cv::Rect(0, 240, 640, 240)).setTo(cv::Scalar::all(220));
    image(cv::Rect(60, 60, 160, 120)).setTo(cv::Scalar::all(250));
    return image;
}

TEST(CameraScreenshot, TheTintedFeatheredPanelStandsUprightAndTranslucentOverTheScene) {
    ensureGLWindow();
    auto d = std::make_unique<QV_Murmurglow>();
    d->initScene();
    FakeCameras fake;
    Clip clip(640, 480, 10, [](int) { return cameraImage(); });
    fake.set(0, {clip.path(), 0, {}});
    d->cameras = {CameraEntry{0, 640, 480, 640, 480, L"Clip camera"}};
    d->selectedCamera = 0;
    d->currentCamera = -1;
    d->cameraPanelShown = true;

    d->switchCamera();
    renderFrame();
    ASSERT_TRUE(d->cameraActive.load());
    processCameraFrame();
    ASSERT_FALSE(d->cameraFrame.empty());

    const int32_t frame = d->frameCounter;
    d->cameraPanelShown = false;
    renderFrame();
    const RgbImage scene = shownGLPicture();
    d->frameCounter = frame;
    d->cameraPanelShown = true;
    renderFrame();
    const RgbImage shown = shownGLPicture();
    ASSERT_EQ(shown.width, kWidth);
    writePng(artifactPath("camera_panel_over_scene.png"), shown);
    writePng(artifactPath("camera_panel_scene_alone.png"), scene);

    // Equalised greys: the dark half 111, the bright half 239, the square 255; tinted
    // blue and blended at the picture's alpha over what the scene drew there.
    struct Check {
        const char* what;
        double u, v;
        int red, green, blue, alpha, tolerance;
    };
    const Check checks[] = {
        {"square near the image's top left", 140 / 640.0, 120 / 480.0, 127, 204, 255, 180, 4},
        {"dark upper half, image's right", 0.75, 0.3, 62, 117, 168, 180, 4},
        {"bright lower half", 0.5, 0.75, 120, 194, 245, 180, 4},
        {"feather 10 pixels in from the image's left", 10.5 / 640.0, 0.75, 120, 194, 245, 36, 10},
        {"feather 25 pixels in from the image's bottom", 0.5, 1.0 - 25.5 / 480.0, 120, 194, 245, 90,
         10},
    };
    for (const Check& c : checks) {
        const Pixel p = imagePoint(c.u, c.v);
        ASSERT_TRUE(p.x >= 0 && p.x < kWidth && p.y >= 0 && p.y < kHeight) << c.what;
        const int expected[3] = {c.red, c.green, c.blue};
        for (int k = 0; k < 3; ++k) {
            const double under = scene.at(p.x, p.y)[k];
            const double blended = (expected[k] * c.alpha + under * (255 - c.alpha)) / 255.0;
            EXPECT_NEAR(shown.at(p.x, p.y)[k], blended, c.tolerance)
                << c.what << " at " << p.x << "," << p.y << ", channel " << k;
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
