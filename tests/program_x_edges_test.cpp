// End to end on a plain X server: the overlay of a main window smaller than the copied
// 1280 x 720 rectangle, and the end of a run whose X server goes away.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/overlay_keyout.h"
#include "tests/support/desktop.h"
#include "tests/support/display_test.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// The Xvfb this process started (the test's server); 0 when there is none.
int xvfbChild() {
    int found = 0;
    DIR* dir = opendir("/proc");
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        int pid = std::atoi(entry->d_name);
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t open = text.find('('), close = text.rfind(')');
        if (pid <= 0 || open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && text.substr(open + 1, close - open - 1) == "Xvfb")
            found = pid;
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

class ProgramOnPlainX : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        run = std::make_unique<ProgramRun>(
            programPath(), std::vector<std::string>{"DISPLAY=" + server.name()}, sourceDir());
        mainWindow = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(mainWindow, 0u) << run->output();
        overlay = waitForNamedWindow(display, "_QV_Murmurglow_Mini_", 30000);
        ASSERT_NE(overlay, 0u) << run->output();
        XSetInputFocus(display, mainWindow, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    void TearDown() override {
        closeProgramAndDisplay(run.get(), display, mainWindow);
        display = nullptr;
    }

    // The top-level window under the pointer once it stands at x, y of the screen.
    Window topLevelAt(int x, int y) {
        movePointer(display, x, y);
        for (int waited = 0; waited < 1000; waited += 10) {
            Window root, child = 0;
            int rootX, rootY, winX, winY;
            unsigned mask;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                          &winY, &mask);
            if (rootX == x && rootY == y)
                return child;
            sleepMs(10);
        }
        return 0;
    }

    std::unique_ptr<ProgramRun> run;
    Window mainWindow = 0;
    Window overlay = 0;
};

TEST_F(ProgramOnPlainX, WhatTheCopyOfASmallMainWindowCannotReadIsClearAndLetsThePointerThrough) {
    XResizeWindow(display, mainWindow, 640, 360);
    XSync(display, False);
    tapKey(display, XK_c);
    ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 5000)) << run->output();
    expectOverlayAtTopLeft(display, overlay);

    // The overlay at the top left covers the main window's top-left 480 x 270; the issue's
    // pixels: (20,20) shows the background, the other three lie beyond the 640 x 360.
    const ScreenPoint beyond[] = {{400, 100}, {100, 260}, {460, 260}};
    std::vector<uint32_t> pixels;
    bool drawn = false;
    for (int waited = 0; waited < 5000 && !drawn; waited += 20) {
        pixels = readPixels(display, overlay, 0, 0, kOverlayWidth, kOverlayHeight);
        for (size_t i = 0; i < pixels.size() && !drawn; ++i)
            drawn = pixels[i] >> 24 != 0;
        if (!drawn)
            sleepMs(20);
    }
    ASSERT_TRUE(drawn) << "the overlay shows the scene";
    EXPECT_EQ(pixels[20 * kOverlayWidth + 20], 0u);
    int unclear = 0;
    for (int y = 0; y < kOverlayHeight; ++y)
        for (int x = 0; x < kOverlayWidth; ++x)
            unclear += (x >= 240 || y >= 135) && pixels[static_cast<size_t>(y) * kOverlayWidth + x];
    EXPECT_EQ(unclear, 0) << "beyond the main window's edge the overlay is clear";
    for (ScreenPoint p : beyond) {
        EXPECT_EQ(pixels[static_cast<size_t>(p.y) * kOverlayWidth + p.x], 0u) << p.x << "," << p.y;
        EXPECT_NE(topLevelAt(p.x, p.y), overlay) << "the pointer at " << p.x << "," << p.y;
    }
}

TEST_F(ProgramOnPlainX, LosingTheXServerEndsTheRunWithAFailureAndSaysWhy) {
    ASSERT_TRUE(waitForMapState(display, mainWindow, IsViewable, 5000));
    int pid = xvfbChild();
    ASSERT_GT(pid, 0) << "no Xvfb started by this test";
    // The test's own connection dies with the server: nothing may use or close it
    // afterwards, the tear-down included.
    display = nullptr;
    mainWindow = 0;
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int code = 0;
    ASSERT_TRUE(run->waitExit(15000, &code)) << run->output();
    EXPECT_NE(code, 0);
    EXPECT_LT(code, 128) << "ended by a signal";
    std::string line = "murmurglow: lost the connection to the X display " + server.name() + "\n";
    EXPECT_NE(run->output().find(line), std::string::npos) << run->output();
    EXPECT_EQ(run->output().find("X connection to"), std::string::npos)
        << "one line, not Xlib's own as well";
    // A killed server leaves its lock and socket behind (unless a new server has taken
    // the number over since).
    std::string number = server.name().substr(1);
    std::ifstream lock("/tmp/.X" + number + "-lock");
    int owner = 0;
    if (lock >> owner && owner == pid) {
        unlink(("/tmp/.X" + number + "-lock").c_str());
        unlink(("/tmp/.X11-unix/X" + number).c_str());
    }
}

} // namespace
