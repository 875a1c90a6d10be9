// End to end: the real program on a private X server, driven like a user would.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/desktop.h"
#include "tests/support/display_test.h"
#include "tests/support/program_run.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

namespace {

class ProgramTest : public DisplayTest {
  protected:
    std::unique_ptr<ProgramRun> start() {
        return std::make_unique<ProgramRun>(
            programPath(), std::vector<std::string>{"DISPLAY=" + server.name()}, sourceDir());
    }

    // An upper-case letter shares its key with the lower-case one: Shift makes it upper.
    void tapKey(KeySym sym, int holdMs = 30) {
        KeyCode code = XKeysymToKeycode(display, sym);
        KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        bool upper = sym >= XK_A && sym <= XK_Z;
        if (upper)
            XTestFakeKeyEvent(display, shift, True, 0);
        XTestFakeKeyEvent(display, code, True, 0);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        XTestFakeKeyEvent(display, code, False, 0);
        if (upper)
            XTestFakeKeyEvent(display, shift, False, 0);
        XFlush(display);
    }
};

// True once the window shows a drawn frame (red 50 at its corner), within about ten
// seconds.
bool waitForDrawnFrame(Display* display, Window w) {
    bool drawn = false;
    for (int attempt = 0; attempt < 200 && !drawn; ++attempt) {
        RgbImage image = grabWindow(display, w, 1280, 720);
        drawn = image.width == 1280 && image.at(3, 3)[0] == 50;
        if (!drawn)
            sleepMs(50);
    }
    return drawn;
}

TEST_F(ProgramTest, OpensItsWindowAndDrawsTheBackground) {
    auto run = start();
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run->output();
    // The first frames come some time after the window appears, later on a loaded machine.
    auto isBackground = [](const uint8_t* p) { return p[0] == 50 && p[1] == 0 && p[2] == 0; };
    RgbImage image;
    for (int attempt = 0; attempt < 200; ++attempt) {
        image = grabWindow(display, w, 1280, 720);
        if (image.width == 1280 && isBackground(image.at(3, 3)))
            break;
        sleepMs(50);
    }
    ASSERT_EQ(image.width, 1280);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, w, &attributes));
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 720);
    EXPECT_EQ(attributes.map_state, IsViewable);
    writePng(artifactPath("program_first_frames.png"), image);
    // The corners show nothing but the cleared background.
    for (auto [x, y] : {std::pair{3, 3}, {1276, 3}, {3, 716}, {1276, 716}}) {
        const uint8_t* p = image.at(x, y);
        EXPECT_EQ(p[0], 50) << x << "," << y;
        EXPECT_EQ(p[1], 0) << x << "," << y;
        EXPECT_EQ(p[2], 0) << x << "," << y;
    }

    sendDeleteWindow(display, w);
    int code = -1;
    ASSERT_TRUE(run->waitExit(10000, &code)) << "the close request must end the program";
    EXPECT_EQ(code, 0) << run->output();
}

TEST_F(ProgramTest, ClosingRightAfterStartUpEndsWithCodeZero) {
    auto run = start();
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run->output();
    sendDeleteWindow(display, w);
    int code = -1;
    ASSERT_TRUE(run->waitExit(10000, &code));
    EXPECT_EQ(code, 0) << run->output();
}

TEST_F(ProgramTest, KeysAndArrowsKeepItRunning) {
    auto run = start();
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run->output();
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XFlush(display);

    for (KeySym sym : {XK_z, XK_x, XK_c, XK_v, XK_Z, XK_X, XK_a, XK_c, XK_z, XK_v, XK_x})
        tapKey(sym);
    for (KeySym sym : {XK_Up, XK_Down, XK_Down, XK_Up})
        tapKey(sym);
    WindowUpdates frames(display, w);
    tapKey(XK_x, 1500); // held past the auto-repeat delay
    EXPECT_TRUE(frames.waitForMore(3, 30000)) << "frames are drawn after the keys";
    ASSERT_TRUE(run->running()) << run->output();

    sendDeleteWindow(display, w);
    int code = -1;
    ASSERT_TRUE(run->waitExit(10000, &code));
    EXPECT_EQ(code, 0) << run->output();

    // The output is redirected, so every status stays in it: the start-up one, then one
    // per release of "x" (the held one included, once), none for "X". No camera here.
    std::vector<std::string> modes;
    int noCamera = 0;
    std::istringstream lines(run->output());
    for (std::string line; std::getline(lines, line);) {
        if (line == "Call mode" || line == "Music mode")
            modes.push_back(line);
        noCamera += line == "No camera is available." ? 1 : 0;
    }
    EXPECT_EQ(modes,
              (std::vector<std::string>{"Call mode", "Music mode", "Call mode", "Music mode"}))
        << run->output();
    EXPECT_EQ(noCamera, 4) << run->output();
}

// Started with a standard stream closed (as "prog >&-" does), the program still draws
// and closes with code 0.
TEST_F(ProgramTest, RunsWithAStandardStreamClosed) {
    for (int stream : {0, 1, 2}) {
        SCOPED_TRACE(stream);
        ProgramRun run(programPath(), {"DISPLAY=" + server.name()}, sourceDir(), {stream});
        Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(w, 0u) << run.output();
        EXPECT_TRUE(waitForDrawnFrame(display, w)) << "frames are drawn; " << run.output();
        sendDeleteWindow(display, w);
        int code = -1;
        ASSERT_TRUE(run.waitExit(10000, &code)) << "the close request must end the program";
        EXPECT_EQ(code, 0) << run.output();
        // The next run must not find this run's window.
        for (int attempt = 0; attempt < 100; ++attempt)
            if (waitForWindow(display, "_QV_Murmurglow_", 20) == 0)
                break;
    }
}

// ALSA's null PCM as "default" delivers silence faster than real time and never runs dry.
TEST_F(ProgramTest, RunsOnADeviceThatNeverRunsDry) {
    TemporaryFolder dir("murmurglow-alsa");
    std::string config = dir.path() + "/null.conf";
    {
        std::ofstream out(config);
        out << "pcm.!default { type null }\n";
    }
    ProgramRun run(programPath(),
                   {"DISPLAY=" + server.name(),
                    "ALSA_CONFIG_PATH=" + std::string(snd_config_topdir()) + "/alsa.conf:" + config,
                    "PULSE_SERVER=unix:" + dir.path() + "/no-server"},
                   sourceDir());
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run.output();
    EXPECT_TRUE(waitForDrawnFrame(display, w)) << "frames are drawn; " << run.output();
    EXPECT_NE(run.output().find("No camera is available."), std::string::npos) << run.output();
    {
        WindowUpdates frames(display, w);
        EXPECT_TRUE(frames.waitForMore(3, 30000)) << "frames go on being drawn";
    }
    EXPECT_TRUE(run.running()) << run.output();
    sendDeleteWindow(display, w);
    int code = -1;
    ASSERT_TRUE(run.waitExit(10000, &code)) << "the close request must end the program";
    EXPECT_EQ(code, 0) << run.output();
}

TEST(ProgramWithoutDisplay, ExitsWithTheToolkitsMessage) {
    ProgramRun run(programPath(), {"DISPLAY="}, sourceDir());
    int code = -1;
    ASSERT_TRUE(run.waitExit(10000, &code));
    EXPECT_NE(code, 0);
    EXPECT_LT(code, 128) << "it must exit, not crash";
    EXPECT_NE(run.output().find("failed to open display"), std::string::npos) << run.output();
}

} // namespace
