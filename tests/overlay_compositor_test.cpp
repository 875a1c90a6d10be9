// End to end on a composited desktop: the real program under Openbox and a compositing
// manager, over a striped root background. Only a compositor brings a window's alpha to
// the screen, so only here can a test see the overlay float: the desktop unchanged where
// it is transparent, the visual blended over it elsewhere, clicks through the clear parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int overlayWidth = 480;
constexpr int overlayHeight = 270;
// Clear of the 1280 x 720 main window, so that the desktop lies beneath the overlay.
constexpr ScreenPoint dropped = {1400, 780};

Rgb8 stripes(int x, int y) {
    return Rgb8{static_cast<uint8_t>((x / 24) % 2 != 0 ? 210 : 30),
                static_cast<uint8_t>((y / 16) % 2 != 0 ? 180 : 60),
                static_cast<uint8_t>(((x + y) / 40) % 3 * 100)};
}

struct Compositor {
    const char* name;
    std::vector<std::string> command;
};
void PrintTo(const Compositor& compositor, std::ostream* out) {
    *out << compositor.name;
}

class OverlayOnCompositedDesktop : public ::testing::TestWithParam<Compositor> {
  protected:
    void SetUp() override {
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        manager = std::make_unique<DesktopProcess>(
            server.name(), std::vector<std::string>{"openbox", "--sm-disable"});
        ASSERT_TRUE(waitForWindowManager(display, 10000)) << "openbox did not start";
        publishRootPattern(display, stripes);
        compositor = std::make_unique<DesktopProcess>(server.name(), GetParam().command);
        ASSERT_TRUE(waitForCompositor(display, 10000)) << GetParam().name << " did not start";
        run = std::make_unique<ProgramRun>(
            programPath(), std::vector<std::string>{"DISPLAY=" + server.name()}, sourceDir());
        mainWindow = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(mainWindow, 0u) << run->output();
        overlay = waitForNamedWindow(display, "_QV_Murmurglow_Mini_", 30000);
        ASSERT_NE(overlay, 0u) << run->output();
        // Openbox centres it; in the top-left corner it leaves the bottom right bare.
        XMoveWindow(display, mainWindow, 0, 0);
        XSync(display, False);
        ASSERT_TRUE(waitUntil(30000, [&] { return mainWindowClearOfTheDrop(); }))
            << "openbox moves the main window";
        XSetInputFocus(display, mainWindow, RevertToParent, CurrentTime);
        updates = std::make_unique<WindowUpdates>(display, overlay);
    }
    void TearDown() override {
        updates.reset();
        closeProgramAndDisplay(run.get(), display, mainWindow);
    }

    // The main window and its frame lie above and left of the dropped overlay.
    bool mainWindowClearOfTheDrop() {
        std::vector<unsigned long> extents =
            longProperty(display, mainWindow, "_NET_FRAME_EXTENTS");
        if (extents.size() != 4)
            return false;
        ScreenPoint place = screenPlaceOf(display, mainWindow);
        return place.x + 1280 + static_cast<int>(extents[1]) <= dropped.x &&
               place.y + 720 + static_cast<int>(extents[3]) <= dropped.y;
    }
    // Where the check is that input changed nothing: the program has served its events
    // (three more ticks have drawn the overlay: the first may have read its events before
    // the input came) and Openbox has handled what the program asked of it.
    void letTheInputBeServed() {
        EXPECT_TRUE(updates->waitForMore(3, 30000)) << "the program keeps drawing the overlay";
        EXPECT_TRUE(syncWithWindowManager(display, 30000)) << "openbox answers";
    }

    void click(int x, int y) {
        movePointer(display, x, y);
        sleepMs(30);
        pressLeftButton(display, true);
        sleepMs(30);
        pressLeftButton(display, false);
    }

    XServer server;
    Display* display = nullptr;
    std::unique_ptr<DesktopProcess> manager;
    std::unique_ptr<DesktopProcess> compositor;
    std::unique_ptr<ProgramRun> run;
    std::unique_ptr<WindowUpdates> updates;
    Window mainWindow = 0;
    Window overlay = 0;
};

TEST_P(OverlayOnCompositedDesktop, FloatsOverTheDesktopDragsAndLetsClicksThroughItsClearParts) {
    tapKey(display, XK_c);
    ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 10000)) << run->output();
    // A presented picture, and with it the input region that takes the press.
    ASSERT_TRUE(waitForInputRegionAt(display, overlay, 240, 135, 30000)) << run->output();
    ASSERT_EQ(screenPlaceOf(display, overlay), (ScreenPoint{0, 0}));

    // A left drag from the scene's middle puts it over the bare desktop.
    dragWithPointer(display, overlay, {240, 135}, {240 + dropped.x, 135 + dropped.y}, dropped,
                    10000);
    waitForScreenPlace(display, overlay, dropped, 5000);
    ASSERT_EQ(screenPlaceOf(display, overlay), dropped) << "a left drag moves it";
    movePointer(display, 10, 1070);

    // What the overlay holds, read on both sides of the screenshot: a pixel counts only
    // where the two reads agree, since the scene moves a little from frame to frame. A
    // compositor paints the moved overlay in its own time, later under load, so the look
    // is taken again until it shows everything checked below, or a deadline passes.
    int screenW = DisplayWidth(display, DefaultScreen(display));
    int screenH = DisplayHeight(display, DefaultScreen(display));
    std::vector<uint32_t> before, screen, after;
    int clear = 0, blended = 0;
    int visualX = -1, visualY = -1, visualAlpha = 0;
    std::vector<std::string> wrong;
    auto looksRight = [&] {
        return wrong.empty() && clear > overlayWidth * overlayHeight / 2 && blended > 1000 &&
               visualAlpha > 100 && (before[10 * overlayWidth + 10] >> 24) == 0;
    };
    auto lookDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int look = 0;
         look == 0 || (!looksRight() && std::chrono::steady_clock::now() < lookDeadline); ++look) {
        if (look > 0)
            sleepMs(100);
        before = readPixels(display, overlay, 0, 0, overlayWidth, overlayHeight);
        screen = readPixels(display, DefaultRootWindow(display), 0, 0, screenW, screenH);
        after = readPixels(display, overlay, 0, 0, overlayWidth, overlayHeight);
        ASSERT_EQ(before.size(), size_t(overlayWidth * overlayHeight));
        ASSERT_EQ(after.size(), before.size());
        ASSERT_EQ(screen.size(), size_t(screenW) * screenH);
        clear = blended = visualAlpha = 0;
        wrong.clear();
        for (int y = 0; y < overlayHeight; ++y)
            for (int x = 0; x < overlayWidth; ++x) {
                uint32_t o = before[static_cast<size_t>(y) * overlayWidth + x];
                if (o != after[static_cast<size_t>(y) * overlayWidth + x])
                    continue;
                int sx = dropped.x + x, sy = dropped.y + y;
                uint32_t s = screen[static_cast<size_t>(sy) * screenW + sx];
                Rgb8 p = stripes(sx, sy);
                int alpha = o >> 24;
                // Premultiplied over: the overlay's colour plus the desktop's times one
                // minus the overlay's alpha.
                const int under[3] = {p.r, p.g, p.b};
                const int over[3] = {static_cast<int>((o >> 16) & 0xFF),
                                     static_cast<int>((o >> 8) & 0xFF), static_cast<int>(o & 0xFF)};
                const int seen[3] = {static_cast<int>((s >> 16) & 0xFF),
                                     static_cast<int>((s >> 8) & 0xFF), static_cast<int>(s & 0xFF)};
                bool right = true;
                for (int k = 0; k < 3; ++k) {
                    int want = std::min(over[k] + (under[k] * (255 - alpha) + 127) / 255, 255);
                    right = right && std::abs(seen[k] - want) <= (alpha == 0 ? 0 : 2);
                }
                (alpha == 0 ? clear : blended) += 1;
                if (!right) {
                    char line[160];
                    std::snprintf(line, sizeof line,
                                  "screen %d,%d is %06x under overlay pixel %08x over desktop "
                                  "%d,%d,%d",
                                  sx, sy, s & 0xFFFFFF, o, p.r, p.g, p.b);
                    wrong.push_back(line);
                }
                if (alpha > visualAlpha) {
                    visualAlpha = alpha;
                    visualX = x;
                    visualY = y;
                }
            }
    }

    RgbImage shot;
    shot.width = screenW;
    shot.height = screenH;
    shot.pixels.resize(screen.size() * 3);
    for (size_t i = 0; i < screen.size(); ++i) {
        shot.pixels[i * 3] = (screen[i] >> 16) & 0xFF;
        shot.pixels[i * 3 + 1] = (screen[i] >> 8) & 0xFF;
        shot.pixels[i * 3 + 2] = screen[i] & 0xFF;
    }
    writePng(artifactPath(std::string("overlay_composited_") + GetParam().name + ".png"), shot);

    EXPECT_EQ(wrong.size(), 0u);
    for (size_t i = 0; i < wrong.size() && i < 5; ++i)
        ADD_FAILURE() << wrong[i];
    EXPECT_GT(clear, overlayWidth * overlayHeight / 2) << "the background is keyed out";
    EXPECT_GT(blended, 1000) << "the scene is drawn";
    ASSERT_GT(visualAlpha, 100);
    ASSERT_EQ(before[10 * overlayWidth + 10] >> 24, 0u) << "(10, 10) is a clear part";

    // A window beneath the overlay, where only the desktop was.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    Window below = XCreateWindow(display, DefaultRootWindow(display), dropped.x, dropped.y,
                                 overlayWidth, overlayHeight, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display, below);
    XLowerWindow(display, below);
    ASSERT_TRUE(waitForMapState(display, below, IsViewable, 5000));
    int presses = 0;
    auto countPressesBelow = [&] {
        XSync(display, False);
        XEvent event;
        while (XCheckTypedWindowEvent(display, below, ButtonPress, &event))
            presses += 1;
        return presses;
    };
    countPressesBelow();
    presses = 0;

    click(dropped.x + 10, dropped.y + 10);
    waitUntil(30000, [&] { return countPressesBelow() > 0; });
    letTheInputBeServed();
    EXPECT_EQ(countPressesBelow(), 1) << "a click on a clear part reaches the window beneath";

    presses = 0;
    click(dropped.x + visualX, dropped.y + visualY);
    letTheInputBeServed();
    EXPECT_EQ(countPressesBelow(), 0) << "a click on the visual stays with the overlay";
    movePointer(display, 10, 1070);
    letTheInputBeServed();
    EXPECT_EQ(screenPlaceOf(display, overlay), dropped) << "a click is not a drag";
    ASSERT_TRUE(run->running()) << run->output();
}

INSTANTIATE_TEST_SUITE_P(Compositors, OverlayOnCompositedDesktop,
                         ::testing::Values(Compositor{"xcompmgr", {"xcompmgr", "-n"}},
                                           Compositor{"picom",
                                                      {"picom", "--backend", "xrender", "--config",
                                                       "/dev/null", "--no-fading-openclose"}}),
                         [](const ::testing::TestParamInfo<Compositor>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
