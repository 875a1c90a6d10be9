// The overlay under a real window manager (Openbox): undecorated and above the others,
// it never takes the keyboard, keeps its place, shows its picture once the manager has
// mapped it, and a left drag hands the move to the manager (_NET_WM_MOVERESIZE).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/murmurglow.h"
#include "platform/linux/x11_overlay.h"
#include "tests/support/desktop.h"
#include "tests/support/gl_context.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "tests/support/overlay_picture.h"

namespace {

bool hasState(Display* display, Window window, const char* state) {
    std::vector<unsigned long> states = longProperty(display, window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), XInternAtom(display, state, False)) !=
           states.end();
}

class OverlayUnderWindowManager : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(sharedXServer().name().c_str());
        ASSERT_NE(display, nullptr);
        // The toolkit's window creation waits for its window to be mapped, with no time
        // limit; made before the manager starts, the server maps it at once, and the
        // manager takes it over as it starts.
        ensureGLWindow();
        glWindow = glXGetCurrentDrawable();
        static DesktopProcess manager(sharedXServer().name(), {"openbox", "--sm-disable"});
        ASSERT_TRUE(waitForWindowManager(display, 10000)) << "openbox did not start";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (
            std::chrono::steady_clock::now() < deadline &&
            !(isManaged(display, glWindow) && placeOf(display, glWindow).mapState == IsViewable)) {
            pumpGLEvents();
            sleepMs(10);
        }
        ASSERT_TRUE(isManaged(display, glWindow)) << "openbox takes the window made before it";
        ASSERT_EQ(placeOf(display, glWindow).mapState, IsViewable);
        XSetInputFocus(display, glWindow, RevertToParent, CurrentTime);
        d = std::make_unique<QV_Murmurglow>();
        d->glWindowDC.display = glXGetCurrentDisplay();
        d->glWindowDC.drawable = glWindow;
        d->createOverlay();
        XSync(display, False);
        ASSERT_NE(d->overlayWindow, nullptr);
        ASSERT_EQ(newestOverlay(display), overlay());
        ASSERT_NE(overlay(), 0u);
        drawPattern(1280, 720);
    }
    void TearDown() override { hideOverlayAndClose(d.get(), display); }

    // Ticks until the overlay has the given map state; the manager maps it in its time.
    bool tickUntil(int mapState) {
        return tickUntil([&] { return placeOf(display, overlay()).mapState == mapState; });
    }
    bool tickUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            if (done())
                return true;
        }
        return false;
    }
    // Ticks for at least ms: the program's timer serving the overlay while a helper waits.
    void tickFor(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do
            tick();
        while (std::chrono::steady_clock::now() < end);
    }
    void tick() {
        XSync(display, False);
        sleepMs(17);
        pumpGLEvents();
        updateOverlay();
        XSync(display, False);
    }
    Window focus() {
        Window w;
        int revert;
        XGetInputFocus(display, &w, &revert);
        return w;
    }

    Display* display = nullptr;
    Window glWindow = 0;
    std::unique_ptr<QV_Murmurglow> d;
    // The overlay's X window: a new one each time it is hidden.
    Window overlay() const { return d->overlayWindow->window; }
};

TEST_F(OverlayUnderWindowManager, ShowsUndecoratedAboveAtTheTopLeftAndLeavesTheKeyboard) {
    d->overlayShown = true;
    ASSERT_TRUE(tickUntil(IsViewable));
    tick();
    Place place = placeOf(display, overlay());
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    std::vector<unsigned long> extents = longProperty(display, overlay(), "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_EQ(extents[0] + extents[1] + extents[2] + extents[3], 0u) << "no decorations";
    EXPECT_TRUE(hasState(display, overlay(), "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(hasState(display, overlay(), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(hasState(display, overlay(), "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_EQ(focus(), glWindow);
    std::vector<uint8_t> pixels = readOverlay(display, overlay());
    saveOverlay("overlay_under_window_manager.png", pixels);
    expectReducedPattern(pixels, 1280, 720);

    // Withdrawn and mapped again, it is above the others again, in the same place.
    d->overlayShown = false;
    ASSERT_TRUE(tickUntil(IsUnmapped));
    d->overlayShown = true;
    ASSERT_TRUE(tickUntil(IsViewable));
    tick();
    place = placeOf(display, overlay());
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    EXPECT_TRUE(hasState(display, overlay(), "_NET_WM_STATE_ABOVE"));
    EXPECT_EQ(focus(), glWindow);
}

TEST_F(OverlayUnderWindowManager, LeftDragIsAMoveByTheWindowManager) {
    d->overlayShown = true;
    ASSERT_TRUE(tickUntil(IsViewable));
    tick();
    dragWithPointer(display, overlay(), {240, 135}, {440, 255}, {200, 120}, 10000,
                    [this](int ms) { tickFor(ms); });
    tickUntil([&] { return screenPlaceOf(display, overlay()) == ScreenPoint{200, 120}; }, 5000);
    Place moved = placeOf(display, overlay());
    EXPECT_EQ(moved.x, 200);
    EXPECT_EQ(moved.y, 120);
    EXPECT_EQ(focus(), glWindow) << "a click on the overlay leaves the keyboard where it was";

    d->overlayShown = false;
    ASSERT_TRUE(tickUntil(IsUnmapped));
    d->overlayShown = true;
    ASSERT_TRUE(tickUntil(IsViewable));
    tick();
    Place again = placeOf(display, overlay());
    EXPECT_EQ(again.x, 200);
    EXPECT_EQ(again.y, 120);
}

} // namespace
