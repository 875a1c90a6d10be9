// End to end on Wayland desktops: the real program under XWayland, beside mutter and
// beside weston, each headless with a runtime folder and display of its own. Keys reach
// the program through XTest; a drag does not, since the compositor owns the pointer, so
// the drag stays tested under Openbox. KWin is left out: its binary carries a file
// capability (cap_sys_resource) that a container without it refuses to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scene/overlay_keyout.h"
#include "tests/support/desktop.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"
#include "tests/support/wayland_desktop.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace {

constexpr uint32_t kBackground = 0x320000; // the scene's clear colour, red 50

struct Size {
    int width, height;
};
Size sizeOf(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return Size{0, 0};
    return Size{a.width, a.height};
}

// The top-level window (a child of the root) that holds window: its frame, if it has one.
Window topLevelOf(Display* display, Window window) {
    Window root = DefaultRootWindow(display);
    for (;;) {
        Window rootOut, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootOut, &parent, &children, &count))
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// The position of window's top level in the root's stacking order, bottom first.
int stackingIndexOf(Display* display, Window window) {
    Window top = topLevelOf(display, window);
    Window rootOut, parent, *children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &rootOut, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == top)
                index = static_cast<int>(i);
        if (children != nullptr)
            XFree(children);
    }
    return index;
}

class ProgramOnWayland : public ::testing::TestWithParam<Compositor> {
  protected:
    void SetUp() override {
        desktop = std::make_unique<WaylandDesktop>(GetParam(), 30000);
        if (desktop->unavailable())
            GTEST_SKIP() << desktop->failure();
        ASSERT_TRUE(desktop->started()) << desktop->failure();
        desktop->exportAuthority();
        ASSERT_TRUE(waitUntil(20000,
                              [&] {
                                  display = XOpenDisplay(desktop->xDisplay().c_str());
                                  return display != nullptr;
                              }))
            << "XWayland on " << desktop->xDisplay() << " took no connection\n"
            << desktop->log();
        ASSERT_TRUE(waitForWindowManager(display, 20000)) << desktop->log();
        run = std::make_unique<ProgramRun>(programPath(), desktop->environment(), sourceDir());
        mainWindow = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(mainWindow, 0u) << run->output();
        overlay = waitForNamedWindow(display, "_QV_Murmurglow_Mini_", 30000);
        ASSERT_NE(overlay, 0u) << run->output();
        focusMainWindow();
        ASSERT_TRUE(waitUntil(30000, [&] { return drawn(); })) << "no frame\n" << run->output();
    }
    void TearDown() override {
        if (HasFailure() && desktop != nullptr)
            std::cerr << "== what " << compositorName(GetParam()) << " said\n" << desktop->log();
        closeProgramAndDisplay(run.get(), display, mainWindow);
        display = nullptr;
    }

    // Keys for the main window. weston gives no X window the keyboard (its headless seat
    // has none): it keeps the X focus on PointerRoot and takes back any other, so there
    // keys go to the window under XWayland's own pointer, which XTest moves. mutter takes
    // a focus set on the main window.
    void focusMainWindow() {
        bool mutter = GetParam() == Compositor::Mutter;
        ASSERT_TRUE(setFocus(mutter ? mainWindow : PointerRoot)) << "the focus does not stay";
        if (!mutter) {
            ASSERT_TRUE(pointAtMainWindow()) << "no point of the main window is uncovered";
        }
    }

    // Sets the X focus unless it is there already; true once the server reports it there.
    bool setFocus(Window target) {
        Window focus;
        int revert;
        XGetInputFocus(display, &focus, &revert);
        if (focus == target)
            return true;
        XSetInputFocus(display, target,
                       target == PointerRoot ? RevertToPointerRoot : RevertToParent, CurrentTime);
        XSync(display, False);
        return waitUntil(2000, [&] {
            XGetInputFocus(display, &focus, &revert);
            return focus == target;
        });
    }

    // A key for the main window, tapped like a user would.
    void tap(KeySym key) {
        focusMainWindow();
        tapKey(display, key);
    }

    // The top level under XWayland's pointer once it stands at x, y.
    Window topLevelAt(int x, int y) {
        movePointer(display, x, y);
        Window root, child = 0;
        int rootX, rootY, winX, winY;
        unsigned mask;
        bool there = waitUntil(1000, [&] {
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                          &winY, &mask);
            return rootX == x && rootY == y;
        });
        return there ? child : 0;
    }

    // The innermost window under XWayland's pointer once it stands at x, y: the window
    // its input shapes let the pointer reach.
    Window innermostAt(int x, int y) {
        Window window = topLevelAt(x, y);
        for (Window inner = window; inner != 0;) {
            window = inner;
            Window root;
            int rootX, rootY, winX, winY;
            unsigned mask;
            inner = 0;
            XQueryPointer(display, window, &root, &inner, &rootX, &rootY, &winX, &winY, &mask);
        }
        return window;
    }

    // Puts the pointer on a point of the main window that nothing covers.
    bool pointAtMainWindow() {
        ScreenPoint at = screenPlaceOf(display, mainWindow);
        Size size = sizeOf(display, mainWindow);
        Window top = topLevelOf(display, mainWindow);
        // Other windows may cover much of it: eighths across and down, the bottom right first.
        for (int fy = 7; fy > 0; --fy)
            for (int fx = 7; fx > 0; --fx)
                if (topLevelAt(at.x + size.width * fx / 8, at.y + size.height * fy / 8) == top)
                    return true;
        return false;
    }

    // The main window shows the cleared background and something drawn over it.
    bool drawn() {
        Size size = sizeOf(display, mainWindow);
        std::vector<uint32_t> pixels =
            readPixels(display, mainWindow, 0, 0, size.width, size.height);
        bool background = false, scene = false;
        for (uint32_t p : pixels) {
            background = background || (p & 0xFFFFFF) == kBackground;
            scene = scene || (p & 0xFFFFFF) != kBackground;
        }
        return background && scene;
    }

    // Shows the overlay with "c" and waits for its first presented picture.
    std::vector<uint32_t> showOverlay() {
        tap(XK_c);
        EXPECT_TRUE(waitForMapState(display, overlay, IsViewable, 10000)) << run->output();
        std::vector<uint32_t> pixels;
        EXPECT_TRUE(waitUntil(10000, [&] {
            pixels = readPixels(display, overlay, 0, 0, kOverlayWidth, kOverlayHeight);
            for (uint32_t p : pixels)
                if (p >> 24 != 0)
                    return true;
            return false;
        })) << "the overlay shows no picture";
        return pixels;
    }

    // A manager places a window it maps anew; once it has answered a request made after
    // the map, that placement is done. weston answers no such request: it makes each
    // frame at the screen's corner, then moves it to the place it gives the window.
    bool waitForPlacement(
        Window window, const std::function<void()>& eachLook = [] {}) {
        if (GetParam() == Compositor::Weston)
            return waitUntil(10000, [&] {
                eachLook();
                Window top = topLevelOf(display, window);
                ScreenPoint p = screenPlaceOf(display, top);
                return top != window && (p.x != 0 || p.y != 0);
            });
        return waitForManaged(display, window, 10000) && syncWithWindowManager(display, 10000);
    }

    bool outputShows(const std::string& text, int timeoutMs) {
        return waitUntil(timeoutMs, [&] { return run->output().find(text) != std::string::npos; });
    }

    std::unique_ptr<WaylandDesktop> desktop;
    Display* display = nullptr;
    std::unique_ptr<ProgramRun> run;
    Window mainWindow = 0;
    Window overlay = 0;
};

TEST_P(ProgramOnWayland, DrawsAndTheXKeyReprintsTheStatus) {
    ASSERT_TRUE(outputShows("Call mode", 10000)) << run->output();
    tap(XK_x);
    EXPECT_TRUE(outputShows("Music mode", 10000)) << "a key sent with XTest reaches the program\n"
                                                  << run->output();
}

TEST_P(ProgramOnWayland, TheOverlayOverAnotherWindowShowsItsOwnKeyedOutPixels) {
    // Where the overlay first stands is the manager's (weston picks a place for a window
    // that asks for the corner): the other window goes there, and the overlay shown again
    // comes over it.
    showOverlay();
    ASSERT_TRUE(waitForPlacement(overlay)) << "the manager places the overlay";
    ScreenPoint first = screenPlaceOf(display, overlay);
    tap(XK_c);
    overlay = waitForReplacement(display, overlay, "_QV_Murmurglow_Mini_", 10000);
    ASSERT_NE(overlay, 0u);
    const int otherWidth = 600, otherHeight = 400;
    int otherX = std::max(first.x - 60, 1), otherY = std::max(first.y - 60, 1);
    Window beneath = XCreateSimpleWindow(display, DefaultRootWindow(display), otherX, otherY,
                                         otherWidth, otherHeight, 0, 0, 0x2080C0);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | USSize;
    hints->x = otherX;
    hints->y = otherY;
    hints->width = otherWidth;
    hints->height = otherHeight;
    XSetWMNormalHints(display, beneath, hints);
    XFree(hints);
    XStoreName(display, beneath, "murmurglow-test-beneath");
    XMapWindow(display, beneath);
    ASSERT_TRUE(waitForMapState(display, beneath, IsViewable, 5000));
    // weston shows (and places) a window once XWayland hands it a drawn picture, which the
    // background alone does not make.
    GC gc = XCreateGC(display, beneath, 0, nullptr);
    XSetForeground(display, gc, 0x2080C0);
    auto paint = [&] {
        XFillRectangle(display, beneath, gc, 0, 0, otherWidth, otherHeight);
        XFlush(display);
    };
    ASSERT_TRUE(waitForPlacement(beneath, paint)) << "the manager places the other window";
    XFreeGC(display, gc);
    focusMainWindow();

    std::vector<uint32_t> shown = showOverlay();
    ASSERT_EQ(shown.size(), static_cast<size_t>(kOverlayWidth * kOverlayHeight));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, overlay, &a));
    EXPECT_EQ(a.depth, 32);
    EXPECT_EQ(a.width, kOverlayWidth);
    EXPECT_EQ(a.height, kOverlayHeight);

    // Over the other window, and stacked above it.
    ScreenPoint place, other;
    EXPECT_TRUE(waitUntil(5000,
                          [&] {
                              place = screenPlaceOf(display, overlay);
                              other = screenPlaceOf(display, beneath);
                              return place.x < other.x + otherWidth &&
                                     other.x < place.x + kOverlayWidth &&
                                     place.y < other.y + otherHeight &&
                                     other.y < place.y + kOverlayHeight;
                          }))
        << "overlay at " << place.x << "," << place.y << ", the other window at " << other.x << ","
        << other.y;
    EXPECT_GT(stackingIndexOf(display, overlay), stackingIndexOf(display, beneath));

    // Its own pixels: premultiplied, the background keyed out to nothing.
    int clear = 0, wrong = 0;
    for (uint32_t p : shown) {
        uint32_t alpha = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        wrong += alpha > 245 || r > alpha || g > alpha || b > alpha || (alpha == 0 && p != 0);
        clear += p == 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(clear, kOverlayWidth * kOverlayHeight / 2) << "most of the picture is background";

    // Where the main window shows the background over a whole source block, the overlay
    // is clear; where it shows a steady colour, that colour keyed out.
    Size size = sizeOf(display, mainWindow);
    std::vector<uint32_t> before = readPixels(display, mainWindow, 0, 0, size.width, size.height);
    std::vector<uint32_t> now = readPixels(display, overlay, 0, 0, kOverlayWidth, kOverlayHeight);
    std::vector<uint32_t> after = readPixels(display, mainWindow, 0, 0, size.width, size.height);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    const int32_t key[3] = {50, 0, 0};
    int checked = 0, mismatched = 0;
    for (int y = 0; y < kOverlayHeight; ++y)
        for (int x = 0; x < kOverlayWidth; ++x) {
            int sx0 = x * 8 / 3, sy0 = y * 8 / 3;
            if ((x + 1) * 8 / 3 >= size.width || (y + 1) * 8 / 3 >= size.height)
                continue;
            uint32_t source = before[static_cast<size_t>(sy0) * size.width + sx0] & 0xFFFFFF;
            bool steady = true;
            for (int sy = sy0; sy <= (y + 1) * 8 / 3 && steady; ++sy)
                for (int sx = sx0; sx <= (x + 1) * 8 / 3 && steady; ++sx) {
                    size_t i = static_cast<size_t>(sy) * size.width + sx;
                    steady = (before[i] & 0xFFFFFF) == source && (after[i] & 0xFFFFFF) == source;
                }
            if (!steady)
                continue;
            uint8_t want[4] = {static_cast<uint8_t>(source & 0xFF),
                               static_cast<uint8_t>((source >> 8) & 0xFF),
                               static_cast<uint8_t>(source >> 16), 0};
            keyOutBackground(want, 1, key);
            uint32_t expected = static_cast<uint32_t>(want[3]) << 24 |
                                static_cast<uint32_t>(want[2]) << 16 |
                                static_cast<uint32_t>(want[1]) << 8 | want[0];
            checked += 1;
            mismatched += now[static_cast<size_t>(y) * kOverlayWidth + x] != expected;
        }
    EXPECT_GT(checked, kOverlayWidth * kOverlayHeight / 3);
    // A frame may land between the reads; the copy must match nearly everywhere.
    EXPECT_LT(mismatched, checked / 100) << mismatched << " of " << checked;
    XDestroyWindow(display, beneath);
}

TEST_P(ProgramOnWayland, AShrunkMainWindowLeavesTheUnreadPartClearAndOpenToThePointer) {
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = mainWindow;
    message.xclient.message_type = state;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 0; // _NET_WM_STATE_REMOVE
    message.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    message.xclient.data.l[2] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    message.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XResizeWindow(display, mainWindow, 640, 360);
    XSync(display, False);
    ASSERT_TRUE(waitUntil(5000,
                          [&] {
                              Size s = sizeOf(display, mainWindow);
                              return s.width == 640 && s.height == 360;
                          }))
        << "the main window is " << sizeOf(display, mainWindow).width << "x"
        << sizeOf(display, mainWindow).height;
    focusMainWindow();

    showOverlay();
    // 640 x 360 of the 1280 x 720 rectangle: 240 of the 480 columns, 135 of the 270 rows.
    std::vector<uint32_t> pixels;
    int unclear = 0;
    ASSERT_TRUE(waitUntil(3000,
                          [&] {
                              pixels =
                                  readPixels(display, overlay, 0, 0, kOverlayWidth, kOverlayHeight);
                              if (pixels.empty())
                                  return false;
                              unclear = 0;
                              for (int y = 0; y < kOverlayHeight; ++y)
                                  for (int x = 0; x < kOverlayWidth; ++x)
                                      if ((x >= 240 || y >= 135) &&
                                          pixels[static_cast<size_t>(y) * kOverlayWidth + x])
                                          unclear += 1;
                              return unclear == 0;
                          }))
        << unclear << " pixels beyond the main window's edge are not clear";
    int inside = 0;
    for (int y = 0; y < 135; ++y)
        for (int x = 0; x < 240; ++x)
            inside += pixels[static_cast<size_t>(y) * kOverlayWidth + x] >> 24 != 0;
    EXPECT_GT(inside, 0) << "what the copy reads stays";

    // The input region leaves out everything beyond the main window's edge.
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, overlay, ShapeInput, &count, &ordering);
    int reaching = 0;
    for (int i = 0; i < count; ++i)
        reaching += rectangles[i].x + rectangles[i].width > 240 ||
                    rectangles[i].y + rectangles[i].height > 135;
    if (rectangles != nullptr)
        XFree(rectangles);
    EXPECT_GT(count, 0);
    EXPECT_EQ(reaching, 0);

    // Beyond the edge the pointer does not reach the overlay. (Under a manager that
    // frames it, XWayland's own hit test then finds the frame; where the compositor
    // sends a real click is its own affair, and no test here can drive its pointer.)
    ScreenPoint place = screenPlaceOf(display, overlay);
    for (ScreenPoint p : {ScreenPoint{400, 100}, ScreenPoint{100, 260}, ScreenPoint{460, 260}})
        EXPECT_NE(innermostAt(place.x + p.x, place.y + p.y), overlay)
            << "the pointer at " << p.x << "," << p.y << " of the overlay";
}

class OverlayPlaceOnWayland : public ProgramOnWayland {};

TEST_P(OverlayPlaceOnWayland, HidingAndShowingTheOverlayTenTimesKeepsItsPlace) {
    showOverlay();
    ASSERT_TRUE(waitForPlacement(overlay)) << "the manager places the overlay";
    ScreenPoint place = screenPlaceOf(display, overlay);
    for (int cycle = 0; cycle < 10; ++cycle) {
        tap(XK_c);
        overlay = waitForReplacement(display, overlay, "_QV_Murmurglow_Mini_", 10000);
        ASSERT_NE(overlay, 0u) << cycle;
        tap(XK_c);
        ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 10000)) << cycle;
        EXPECT_TRUE(waitForScreenPlace(display, overlay, place, 2000))
            << "cycle " << cycle << ": at " << screenPlaceOf(display, overlay).x << ","
            << screenPlaceOf(display, overlay).y << ", first at " << place.x << "," << place.y;
    }
}

TEST_P(ProgramOnWayland, ClosingTheMainWindowEndsTheRunWithZero) {
    sendDeleteWindow(display, mainWindow);
    int code = -1;
    ASSERT_TRUE(run->waitExit(10000, &code));
    EXPECT_EQ(code, 0) << run->output();
    mainWindow = 0;
}

TEST_P(ProgramOnWayland, LosingTheXServerEndsTheRunWithAFailureAndSaysWhy) {
    // The test's own connection dies too: nothing may use or close it afterwards, the
    // tear-down included.
    display = nullptr;
    mainWindow = 0;
    ASSERT_TRUE(desktop->killXServer());
    int code = 0;
    ASSERT_TRUE(run->waitExit(15000, &code)) << run->output();
    EXPECT_NE(code, 0);
    EXPECT_LT(code, 128) << "ended by a signal";
    EXPECT_NE(run->output().find("murmurglow: lost the connection to the X display " +
                                 desktop->xDisplay() + "\n"),
              std::string::npos)
        << run->output();
    EXPECT_EQ(run->output().find("X connection to"), std::string::npos)
        << "one line, not Xlib's own as well";
}

std::string nameOf(const ::testing::TestParamInfo<Compositor>& info) {
    return compositorName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Compositors, ProgramOnWayland,
                         ::testing::Values(Compositor::Mutter, Compositor::Weston), nameOf);
INSTANTIATE_TEST_SUITE_P(Compositors, OverlayPlaceOnWayland,
                         ::testing::Values(Compositor::Mutter, Compositor::Weston), nameOf);

} // namespace
