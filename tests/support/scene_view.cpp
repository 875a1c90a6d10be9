// The scene's fixed view and bar colours as the live tests read them. Needs Xlib.
#include "tests/support/scene_view.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/program_run.h"

Pixel project(double x, double y, double z) {
    const double eye[3] = {0, 9, -18};
    // f runs from the eye to the target (0, 2, 0): (0, -7, 18), length sqrt(373), about 19.31,
    // before normalising.
    double f[3] = {0 - eye[0], 2 - eye[1], 0 - eye[2]};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& c : f)
        c /= fl;
    // s = f x up, u = s x f, with up (0, 1, 0)
    double s[3] = {-f[2], 0, f[0]};
    double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl;
    s[2] /= sl;
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    double p[3] = {x - eye[0], y - eye[1], z - eye[2]};
    double vx = s[0] * p[0] + s[1] * p[1] + s[2] * p[2];
    double vy = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
    // Negated so points in front of the eye have negative view z; dividing by -vz below is the
    // perspective divide.
    double vz = -(f[0] * p[0] + f[1] * p[1] + f[2] * p[2]);
    // The cotangent of half the 60-degree field, sqrt(3); x is further divided by the aspect
    // 1280/720.
    double cot = 1.0 / std::tan(M_PI / 6.0);
    double ndcX = cot / (1280.0 / 720.0) * vx / -vz;
    double ndcY = cot * vy / -vz;
    // Maps -1..1 to pixels, with y flipped so rows count from the top: the target itself gives ndc
    // (0, 0) and pixel (640, 359).
    return {static_cast<int>(std::lround((ndcX + 1) / 2 * 1280)),
            719 - static_cast<int>(std::lround((ndcY + 1) / 2 * 720))};
}

// 0 degrees points along +z and 90 along +x.
Pixel aroundAxis(double degrees, double y, double r) {
    double a = degrees * M_PI / 180.0;
    return project(r * std::sin(a), y, r * std::cos(a));
}

bool segmentLit(const RgbImage& image, int segment) {
    // The segment's centre, half a unit above its index, at radius 13.2 and -75 degrees.
    Pixel p = aroundAxis(-75.0, segment + 0.5, 13.2);
    float x = static_cast<float>(segment);
    float base[3];
    if (segment < 4) {
        base[0] = 1, base[1] = x * 0.125f + 0.5f, base[2] = 0;
    } else if (segment < 8) {
        base[0] = 1 - (x - 4) * 0.25f, base[1] = 1, base[2] = 0;
    } else {
        base[0] = 0, base[1] = 1, base[2] = (x - 8) * 0.25f;
    }
    // E.g. segment 5: base (0.75, 1, 0), alpha 5/11 * 0.7 + 0.3, about 0.618, expected red 0.75 *
    // 255 * 0.618 + 50 * 0.382, about 137, and green about 158.
    float alpha = x / 11.0f * 0.7f + 0.3f;
    const uint8_t* c = image.at(p.x, p.y);
    for (int k = 0; k < 3; ++k) {
        float expected = base[k] * 255 * alpha + (k == 0 ? 50 : 0) * (1 - alpha);
        if (std::fabs(c[k] - expected) > 45)
            return false;
    }
    return true;
}

bool waitForPicture(Display* display, Window w, int timeoutMs, RgbImage* image,
                    const std::function<bool(const RgbImage&)>& shown) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        *image = grabWindow(display, w, 1280, 720);
        // The width check turns away a grab that did not return a full-size window.
        if (image->width == 1280 && shown(*image))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool waitForFrameAndStatus(Display* display, Window w, ProgramRun& run) {
    RgbImage image;
    return waitForPicture(display, w, 20000, &image, [&](const RgbImage& picture) {
        // Red 50 at (3, 3) is the background colour, so a frame has been drawn.
        return picture.at(3, 3)[0] == 50 &&
               run.output().find("No camera is available.") != std::string::npos;
    });
}
