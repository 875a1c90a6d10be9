// End to end: the overlay window of the real program on a private X server, switched
// with the "c" key like a user would.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/murmurglow.h"
#include "tests/support/desktop.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// A window's pixels as 32-bit values, rows top first; empty when it cannot be read.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> values;
    uint32_t at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

Pixels readWindow(Display* display, Window window, int width, int height) {
    Pixels pixels;
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr)
        return pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.values.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.values[static_cast<size_t>(y) * width + x] =
                static_cast<uint32_t>(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
}

// A top-level window by its title, mapped or not (the overlay waits unmapped).
Window waitForTopLevel(Display* display, const char* name, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* title = nullptr;
                if (XFetchName(display, children[i], &title) && title != nullptr) {
                    if (std::strcmp(title, name) == 0)
                        found = children[i];
                    XFree(title);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
        if (found != 0)
            return found;
        sleepMs(20);
    }
    return 0;
}

class OverlayProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        run = std::make_unique<ProgramRun>(
            programPath(), std::vector<std::string>{"DISPLAY=" + server.name()}, sourceDir());
        mainWindow = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(mainWindow, 0u) << run->output();
        overlay = waitForTopLevel(display, "_QV_Murmurglow_Mini_", 30000);
        ASSERT_NE(overlay, 0u) << "the set-up makes the overlay window\n" << run->output();
        XSetInputFocus(display, mainWindow, RevertToParent, CurrentTime);
        XSync(display, False);
        frames = std::make_unique<WindowUpdates>(display, mainWindow);
        copies = std::make_unique<WindowUpdates>(display, overlay);
    }
    void TearDown() override {
        frames.reset();
        copies.reset();
        closeProgramAndDisplay(run.get(), display, mainWindow);
    }

    Window focus() {
        Window w;
        int revert;
        XGetInputFocus(display, &w, &revert);
        return w;
    }

    XServer server;
    Display* display = nullptr;
    std::unique_ptr<ProgramRun> run;
    // Frames drawn into the main window, and copies the ticks put into the overlay.
    std::unique_ptr<WindowUpdates> frames;
    std::unique_ptr<WindowUpdates> copies;
    Window mainWindow = 0;
    Window overlay = 0;
};

TEST_F(OverlayProgramTest, CShowsTheKeyedOutCopyAtTheTopLeftAndHidesItAgain) {
    ASSERT_TRUE(frames->waitForMore(3, 30000)) << "frames are drawn\n" << run->output();
    EXPECT_EQ(mapStateOf(display, overlay), IsUnmapped) << "not shown before the first shown tick";

    tapKey(display, XK_c);
    ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 5000)) << run->output();
    expectOverlayAtTopLeft(display, overlay);
    EXPECT_EQ(focus(), mainWindow) << "showing the overlay leaves the keyboard where it was";

    // The overlay shows a frame drawn between these two reads of the main window (the
    // program keeps the main window's own picture readable). Where both reads agree over
    // all source pixels of an overlay pixel, the overlay shows that colour keyed out.
    // The spinning circle's soft edge changes a little from frame to frame and now and
    // then comes back to the same value, so a pixel counts as steady only when it agrees
    // over several frames on both sides of the overlay's read.
    ASSERT_TRUE(copies->waitForMore(2, 30000)) << "the ticks copy the picture";
    Pixels before = readWindow(display, mainWindow, 1280, 720);
    ASSERT_TRUE(frames->waitForMore(2, 30000));
    Pixels before2 = readWindow(display, mainWindow, 1280, 720);
    ASSERT_TRUE(copies->waitForMore(2, 30000));
    Pixels shown = readWindow(display, overlay, 480, 270);
    Pixels after = readWindow(display, mainWindow, 1280, 720);
    ASSERT_TRUE(frames->waitForMore(2, 30000));
    Pixels after2 = readWindow(display, mainWindow, 1280, 720);
    ASSERT_EQ(before.width, 1280);
    ASSERT_EQ(before2.width, 1280);
    ASSERT_EQ(after.width, 1280);
    ASSERT_EQ(after2.width, 1280);
    ASSERT_EQ(shown.width, 480);
    RgbImage picture;
    picture.width = 480;
    picture.height = 270;
    picture.pixels.resize(480 * 270 * 3);
    int checked = 0, wrong = 0;
    const int32_t key[3] = {50, 0, 0};
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) {
            uint32_t o = shown.at(x, y);
            uint8_t alpha = o >> 24, r = (o >> 16) & 0xFF, g = (o >> 8) & 0xFF, b = o & 0xFF;
            uint8_t* rgb = &picture.pixels[(y * 480 + x) * 3];
            rgb[0] = r;
            rgb[1] = g;
            rgb[2] = b;
            ASSERT_LE(alpha, 245);
            ASSERT_LE(r, alpha);
            ASSERT_LE(g, alpha);
            ASSERT_LE(b, alpha);
            uint32_t source = before.at(x * 8 / 3, y * 8 / 3) & 0xFFFFFF;
            bool stable = true;
            for (int sy = y * 8 / 3; sy < (y + 1) * 8 / 3 + 1 && sy < 720 && stable; ++sy)
                for (int sx = x * 8 / 3; sx < (x + 1) * 8 / 3 + 1 && sx < 1280 && stable; ++sx)
                    stable = (before.at(sx, sy) & 0xFFFFFF) == source &&
                             (before2.at(sx, sy) & 0xFFFFFF) == source &&
                             (after.at(sx, sy) & 0xFFFFFF) == source &&
                             (after2.at(sx, sy) & 0xFFFFFF) == source;
            if (!stable)
                continue;
            std::array<uint8_t, 4> want = {static_cast<uint8_t>(source & 0xFF),
                                           static_cast<uint8_t>((source >> 8) & 0xFF),
                                           static_cast<uint8_t>(source >> 16), 0};
            keyOutBackground(want.data(), 1, key);
            checked += 1;
            uint8_t got[4] = {b, g, r, alpha};
            if (std::memcmp(got, want.data(), 4) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "overlay pixel " << x << "," << y << " is " << std::hex << o
                              << " for source " << source;
        }
    writePng(artifactPath("overlay_program_shown.png"), picture);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 480 * 270 / 2) << "most of the picture is the steady background";

    tapKey(display, XK_c);
    overlay = waitForReplacement(display, overlay, "_QV_Murmurglow_Mini_", 5000);
    ASSERT_NE(overlay, 0u) << "hidden at a tick, as a new window";
    EXPECT_EQ(mapStateOf(display, overlay), IsUnmapped);
    tapKey(display, XK_c);
    ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 5000));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, overlay, &a));
    EXPECT_EQ(a.x, 0) << "showing again keeps the place";
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(focus(), mainWindow);
    ASSERT_TRUE(run->running()) << run->output();
}

} // namespace
