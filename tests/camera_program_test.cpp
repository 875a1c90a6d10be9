// End to end: the real program with OpenCV's own V4L2 capture, against the user-space
// camera (support/README.md) on a private X server: the listing, the status lines, the
// panel showing the device's frames, switching, and devices that refuse or vanish.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/camera_pattern.h"
#include "tests/support/display_test.h"
#include "tests/support/program_run.h"
#include "tests/support/user_space_camera.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t count(const std::vector<std::string>& haystack, const std::string& line) {
    return static_cast<size_t>(std::count(haystack.begin(), haystack.end(), line));
}

// Where the scene's fixed view (eye (0, 9, -18) looking at (0, 2, 0), 60 degrees, aspect
// 1280/720) puts a world point in the 1280 x 720 window, rows from the top.
std::pair<int, int> project(double x, double y, double z) {
    const double ex = 0, ey = 9, ez = -18;
    const double length = std::sqrt(7.0 * 7.0 + 18.0 * 18.0);
    const double fy = -7.0 / length, fz = 18.0 / length;
    const double px = x - ex, py = y - ey, pz = z - ez;
    const double xe = -px;                  // side axis (-1, 0, 0)
    const double ye = fz * py - fy * pz;    // up axis (0, fz, -fy)
    const double depth = fy * py + fz * pz; // along the view
    const double focal = 1.0 / std::tan(30.0 * M_PI / 180.0);
    const double ndcX = focal / (1280.0 / 720.0) * xe / depth;
    const double ndcY = focal * ye / depth;
    return {static_cast<int>(std::lround((ndcX + 1) * 640)),
            static_cast<int>(std::lround((1 - ndcY) * 360))};
}

// The camera image's point (u, v), fractions from its top left, on a panel of the given
// picture size: 13.32 scene units across about (0, 6, -6), upright and mirrored.
std::pair<int, int> imagePoint(double u, double v, int panelWidth, int panelHeight) {
    const double halfHeight = 6.66 * panelHeight / panelWidth;
    return project(-(1.0 - 2.0 * u) * 6.66, 6.0 - (2.0 * v - 1.0) * halfHeight, -6.0);
}

bool contains(const std::vector<std::string>& events, const std::string& event) {
    return count(events, event) > 0;
}

class CameraProgramTest : public DisplayTest {
  protected:
    void start(UserSpaceCameras& cameras) {
        std::vector<std::string> env = cameras.environment();
        env.push_back("DISPLAY=" + server.name());
        run = std::make_unique<ProgramRun>(programPath(), env, sourceDir());
        window = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(window, 0u) << run->output();
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    void tapKey(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, 0);
        XFlush(display);
        sleepMs(30);
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
    }

    // Waits until the output holds `line` at least `times` times; false on a time-out.
    bool waitForLine(const std::string& line, size_t times = 1, int timeoutMs = 20000) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (count(lines(run->output()), line) >= times)
                return true;
            sleepMs(50);
        }
        return false;
    }

    // Waits until the user-space camera has logged `event`; false on a time-out.
    bool waitForEvent(const UserSpaceCameras& cameras, const std::string& event,
                      int timeoutMs = 20000) {
        return waitUntil(timeoutMs, [&] { return contains(cameras.events(), event); });
    }

    // The frame number the panel shows, read from the pattern's cells; -1 if unreadable.
    int panelFrameNumber(int panelWidth, int panelHeight, RgbImage* shot = nullptr) {
        const RgbImage image = grabWindow(display, window, 1280, 720);
        if (image.width != 1280)
            return -1;
        double cells[kPatternCells];
        for (int cell = 0; cell < kPatternCells; ++cell) {
            const auto [u, v] = patternCellCentre(cell);
            const auto [x, y] = imagePoint(u, v, panelWidth, panelHeight);
            double sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const uint8_t* p = image.at(x + dx, y + dy);
                    sum += p[1] + p[2];
                }
            cells[cell] = sum / 25;
        }
        if (shot != nullptr)
            *shot = image;
        return readPatternNumber(cells);
    }

    // Reads the panel until it has shown `distinct` different frame numbers.
    std::vector<int> framesShown(int distinct, int panelWidth = 640, int panelHeight = 480,
                                 RgbImage* shot = nullptr) {
        std::vector<int> seen;
        for (int attempt = 0; attempt < 100 && static_cast<int>(seen.size()) < distinct;
             ++attempt) {
            const int number = panelFrameNumber(panelWidth, panelHeight, shot);
            if (number >= 0 && (seen.empty() || seen.back() != number))
                seen.push_back(number);
            sleepMs(60);
        }
        return seen;
    }

    void closeAndExpectZero() {
        sendDeleteWindow(display, window);
        int code = -1;
        ASSERT_TRUE(run->waitExit(15000, &code)) << "the close must end the program\n"
                                                 << run->output();
        EXPECT_EQ(code, 0) << run->output();
    }

    std::unique_ptr<ProgramRun> run;
    Window window = 0;
};

// One run through three devices: a USB webcam with its metadata node, a camera module
// with a stepwise range, and an HDMI grabber whose MJPEG frames carry the quirks of
// cheap UVC encoders.
TEST_F(CameraProgramTest, WebcamsAreListedShownAndSwitched) {
    UserSpaceCameras cameras(cameraDescription("usb_webcam.cam") +
                             cameraDescription("camera_module.cam") +
                             cameraDescription("hdmi_dongle.cam"));
    start(cameras);

    ASSERT_TRUE(waitForLine("Camera resolution: 640x480")) << run->output();
    std::vector<std::string> out = lines(run->output());
    const std::vector<std::string> firstStatus = {
        "Call mode",
        "Current camera: HD Pro Webcam C920",
        "Warning: The current camera \"HD Pro Webcam C920\" is not available now.",
        "Call mode",
        "Current camera: HD Pro Webcam C920",
        "Camera resolution: 640x480"};
    ASSERT_GE(out.size(), firstStatus.size()) << run->output();
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 6), firstStatus) << run->output();
    EXPECT_TRUE(contains(cameras.events(), "stream /dev/video0 YUYV 640x480"));

    tapKey(XK_v);
    RgbImage shot;
    std::vector<int> seen = framesShown(3, 640, 480, &shot);
    writePng(artifactPath("camera_program_webcam_panel.png"), shot);
    EXPECT_EQ(seen.size(), 3u) << "the panel shows the webcam's frames, advancing";

    // Down goes to the camera module: the metadata node between them is not listed.
    tapKey(XK_Down);
    ASSERT_TRUE(waitForLine("Current camera: mmal service 16.1")) << run->output();
    ASSERT_TRUE(waitForLine("Camera resolution: 640x480", 2)) << run->output();
    out = lines(run->output());
    EXPECT_EQ(out.back(), "Camera resolution: 640x480") << run->output();
    EXPECT_TRUE(contains(cameras.events(), "stream /dev/video2 YUYV 640x480"))
        << "the stepwise range is asked for its size nearest 640 x 480";

    tapKey(XK_Down);
    ASSERT_TRUE(waitForLine("Current camera: USB Video: USB Video")) << run->output();
    ASSERT_TRUE(waitForLine("Camera resolution: 640x480", 3)) << run->output();
    EXPECT_TRUE(contains(cameras.events(), "stream /dev/video8 MJPG 640x480"));
    seen = framesShown(4, 640, 480, &shot);
    writePng(artifactPath("camera_program_mjpeg_panel.png"), shot);
    EXPECT_EQ(seen.size(), 4u) << "the quirky MJPEG frames keep the picture going";

    // Three cameras listed: one more Down wraps around to the first.
    tapKey(XK_Down);
    ASSERT_TRUE(waitForLine("Camera resolution: 640x480", 4)) << run->output();
    EXPECT_EQ(count(lines(run->output()), "Current camera: HD Pro Webcam C920"), 3u)
        << run->output();

    closeAndExpectZero();
    for (const std::string& line : lines(run->output())) {
        EXPECT_EQ(line.find("JPEG"), std::string::npos) << line;
        EXPECT_EQ(line.find("VIDEOIO"), std::string::npos) << line;
    }
    EXPECT_EQ(count(cameras.events(), "open /dev/video1"), 1u)
        << "the metadata node is opened by the listing only";
}

// A camera held by another program, one that stops delivering, and one that is
// unplugged while it streams, on a node numbered above 100.
TEST_F(CameraProgramTest, RefusingStallingAndVanishingCamerasKeepTheProgramResponsive) {
    UserSpaceCameras cameras("device 3\n"
                             "card Busy Camera\n"
                             "behaviour busy\n"
                             "format YUYV\n"
                             "size 640 480 30\n"
                             "device 7\n"
                             "card Stalled Camera\n"
                             "behaviour stop-after 10\n"
                             "format YUYV\n"
                             "size 640 480 30\n"
                             "device 105\n"
                             "card Unplugged Camera\n"
                             "behaviour vanish-after 15\n"
                             "format YUYV\n"
                             "size 320 240 30\n");
    start(cameras);
    const std::string busyWarning =
        "Warning: The current camera \"Busy Camera\" is not available now.";
    ASSERT_TRUE(waitForLine(busyWarning, 2)) << "the listing's status, then the failed open's\n"
                                             << run->output();
    EXPECT_TRUE(contains(cameras.events(), "busy /dev/video3"));
    tapKey(XK_v);

    tapKey(XK_Down);
    ASSERT_TRUE(waitForLine("Current camera: Stalled Camera")) << run->output();
    ASSERT_TRUE(waitForLine("Camera resolution: 640x480")) << run->output();
    ASSERT_TRUE(waitForEvent(cameras, "stall /dev/video7")) << "10 frames, then no more\n"
                                                            << run->output();

    tapKey(XK_Down);
    ASSERT_TRUE(waitForLine("Current camera: Unplugged Camera")) << run->output();
    ASSERT_TRUE(waitForLine("Camera resolution: 320x240")) << run->output();
    EXPECT_TRUE(contains(cameras.events(), "stream /dev/video105 YUYV 320x240"))
        << "node 105 opens as itself";
    ASSERT_TRUE(waitForEvent(cameras, "vanish /dev/video105"))
        << "15 frames, then the node is gone\n"
        << run->output();
    ASSERT_TRUE(run->running()) << run->output();

    tapKey(XK_Up);
    ASSERT_TRUE(waitForLine("Camera resolution: 640x480", 2))
        << "the stalled camera opens and streams again\n"
        << run->output();
    const size_t busyOpens = count(cameras.events(), "busy /dev/video3");
    tapKey(XK_Up);
    ASSERT_TRUE(waitForLine(busyWarning, 3)) << "moving back retries the busy camera\n"
                                             << run->output();
    EXPECT_GT(count(cameras.events(), "busy /dev/video3"), busyOpens);

    tapKey(XK_Up);
    ASSERT_TRUE(
        waitForLine("Warning: The current camera \"Unplugged Camera\" is not available now."))
        << run->output();
    EXPECT_TRUE(contains(cameras.events(), "open /dev/video105 ENOENT"));
    for (const std::string& event : cameras.events())
        EXPECT_TRUE(event.find("/dev/video5") == std::string::npos &&
                    event.find("/dev/video1 ") == std::string::npos)
            << event;

    closeAndExpectZero();
}

} // namespace
