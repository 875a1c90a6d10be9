// The overlay window on a real X server: its window and hints, the keyed-out copy of a
// picture drawn with OpenGL, its input region, hiding and showing, and the drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/murmurglow.h"
#include "platform/linux/x11_overlay.h"
#include "tests/support/gl_context.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/overlay_picture.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

namespace {

// Counts the root's direct children whose WM_NAME equals overlayTitle; each match adds 1 through
// the comparison's bool. The name and the child list are freed only when Xlib handed them back.
int countOverlays(Display* display) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    int overlays = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr) {
                overlays += std::strcmp(name, overlayTitle) == 0;
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    return overlays;
}

// Each test gets a 1280x720 GL window, a connection of its own to watch the server, and a fresh
// QV_Murmurglow aimed at the GL context's display and drawable. The sync after createOverlay makes
// the new window visible on the watching connection before it is compared with the newest overlay.
class OverlayWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        resizeGLWindow(1280, 720);
        display = XOpenDisplay(sharedXServer().name().c_str());
        ASSERT_NE(display, nullptr);
        d = std::make_unique<QV_Murmurglow>();
        d->glWindowDC.display = glXGetCurrentDisplay();
        d->glWindowDC.drawable = glXGetCurrentDrawable();
        d->createOverlay();
        XSync(display, False);
        ASSERT_NE(d->overlayWindow, nullptr);
        ASSERT_EQ(newestOverlay(display), overlay());
        ASSERT_NE(overlay(), 0u);
    }
    void TearDown() override { hideOverlayAndClose(d.get(), display); }

    // One timer tick's overlay work, after the server has seen everything sent so far.
    void tick() {
        XSync(display, False);
        // A short pause between the syncs before the overlay's work runs, as a timer would leave
        // between frames.
        sleepMs(5);
        updateOverlay();
        XSync(display, False);
    }

    void movePointer(int x, int y) {
        // Screen -1 asks XTest for the screen the pointer is on; the sync makes the motion land
        // before the next step reads anything.
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
    }
    void button(bool down) {
        // Button 1 is the left button, pressed or released with no delay.
        XTestFakeButtonEvent(display, 1, down ? True : False, 0);
        XSync(display, False);
    }

    Display* display = nullptr;
    std::unique_ptr<QV_Murmurglow> d;
    // The overlay's X window: a new one each time it is hidden.
    Window overlay() const { return d->overlayWindow->window; }
};

TEST_F(OverlayWindowTest, MadeUnshownAtTheTopLeftWithTheDesktopsHints) {
    // The blend and header values are fixed right after creation: a 480x270 bitmap of 32-bit
    // pixels whose masks put alpha in the top byte and red, green and blue below it.
    EXPECT_EQ(d->overlayBlend.blendOp, 0);
    EXPECT_EQ(d->overlayBlend.blendFlags, 0);
    EXPECT_EQ(d->overlayBlend.sourceConstantAlpha, 255);
    EXPECT_EQ(d->overlayBlend.alphaFormat, 1);
    EXPECT_EQ(d->overlayHeader.size, 124u);
    EXPECT_EQ(d->overlayHeader.width, 480);
    EXPECT_EQ(d->overlayHeader.height, 270);
    EXPECT_EQ(d->overlayHeader.planes, 1);
    EXPECT_EQ(d->overlayHeader.bitCount, 32);
    EXPECT_EQ(d->overlayHeader.compression, 3u);
    EXPECT_EQ(d->overlayHeader.redMask, 0x00FF0000u);
    EXPECT_EQ(d->overlayHeader.greenMask, 0x0000FF00u);
    EXPECT_EQ(d->overlayHeader.blueMask, 0x000000FFu);
    EXPECT_EQ(d->overlayHeader.alphaMask, 0xFF000000u);
    EXPECT_NE(d->overlayWindow, nullptr);
    EXPECT_NE(d->overlayDC, nullptr);
    EXPECT_NE(d->overlayBitmap, nullptr);
    ASSERT_NE(d->overlayBits, nullptr);

    expectOverlayAtTopLeft(display, overlay());
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, overlay(), &a));
    EXPECT_EQ(a.border_width, 0);
    EXPECT_EQ(a.map_state, IsUnmapped) << "nothing shows before the first shown tick";
    // A visual whose Render format has a nonzero alpha mask carries per-pixel alpha, which the
    // keyed-out picture needs to be transparent anywhere.
    XRenderPictFormat* format = XRenderFindVisualFormat(display, a.visual);
    ASSERT_NE(format, nullptr);
    EXPECT_NE(format->direct.alphaMask, 0);

    XClassHint classHint;
    ASSERT_TRUE(XGetClassHint(display, overlay(), &classHint));
    EXPECT_STREQ(classHint.res_name, overlayTitle);
    EXPECT_STREQ(classHint.res_class, overlayTitle);
    XFree(classHint.res_name);
    XFree(classHint.res_class);

    XWMHints* hints = XGetWMHints(display, overlay());
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_FALSE(hints->input) << "the overlay never takes the keyboard";
    XFree(hints);

    // The Motif hints are read as longs: flags at index 0 and decorations at index 2, so at least
    // three are needed.
    std::vector<unsigned long> motif = longProperty(display, overlay(), "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 2) << "decorations given";
    EXPECT_EQ(motif[2], 0u) << "no decorations";

    std::vector<unsigned long> state = longProperty(display, overlay(), "_NET_WM_STATE");
    for (const char* name :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(display, name, False)),
                  state.end())
            << name;

    // The first tick finds the overlay switched off: it stays hidden and nothing else runs.
    std::memset(d->overlayBits, 0x5A, 480 * 270 * 4);
    tick();
    EXPECT_EQ(placeOf(display, overlay()).mapState, IsUnmapped);
    // Every byte of the 480x270x4 bitmap must still hold the fill written before the hidden tick.
    for (int i = 0; i < 480 * 270 * 4; ++i)
        ASSERT_EQ(d->overlayBits[i], 0x5A) << "a hidden tick must not copy or key out";
}

TEST_F(OverlayWindowTest, ShownTickPresentsTheReducedKeyedOutFrameAndTakesInputWhereOpaque) {
    drawPattern(1280, 720);
    d->overlayShown = true;
    tick();
    Place place = placeOf(display, overlay());
    EXPECT_EQ(place.mapState, IsViewable);
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    std::vector<uint8_t> first = readOverlay(display, overlay());
    saveOverlay("overlay_shown_tick.png", first);
    expectReducedPattern(first, 1280, 720);

    // The mouse goes through wherever alpha is 0: the input region is the rest.
    int count = 0, ordering = 0;
    // The input shape comes back as rectangles in window coordinates; they are painted into a
    // one-byte-per-pixel mask, clipped to the 480x270 window.
    XRectangle* rects = XShapeGetRectangles(display, overlay(), ShapeInput, &count, &ordering);
    std::vector<uint8_t> inside(480 * 270, 0);
    for (int i = 0; i < count; ++i)
        for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y)
            for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x)
                if (x >= 0 && x < 480 && y >= 0 && y < 270)
                    inside[y * 480 + x] = 1;
    if (rects != nullptr)
        XFree(rects);
    int wrong = 0;
    // readOverlay gives 4 bytes per pixel with alpha at offset 3; a pixel counts as wrong when its
    // membership in the input region disagrees with its alpha being nonzero.
    for (int i = 0; i < 480 * 270; ++i)
        wrong += inside[i] != (first[i * 4 + 3] != 0);
    EXPECT_EQ(wrong, 0);
    // Without this, a wholly transparent picture with an empty region would also give zero wrong
    // pixels.
    EXPECT_GT(count, 0);

    // The overlay now covers the GL window's top-left corner; the next copy must still
    // read the GL window's own picture, not the overlay on top of it.
    tick();
    expectReducedPattern(readOverlay(display, overlay()), 1280, 720);
}

TEST_F(OverlayWindowTest, HidesAtTheNextTickAndShowsAgainInThePlaceItHad) {
    drawPattern(1280, 720);
    d->overlayShown = true;
    tick();
    ASSERT_EQ(placeOf(display, overlay()).mapState, IsViewable);
    // Key 'c' toggles overlayShown; the window follows only at the next tick, so two presses
    // between ticks cancel out.
    onKeyUp('c', 0, 0);
    EXPECT_EQ(placeOf(display, overlay()).mapState, IsViewable) << "the key acts at the tick";
    tick();
    EXPECT_EQ(placeOf(display, overlay()).mapState, IsUnmapped);
    // Toggled twice between two ticks, it stays as it was.
    onKeyUp('c', 0, 0);
    onKeyUp('c', 0, 0);
    tick();
    EXPECT_EQ(placeOf(display, overlay()).mapState, IsUnmapped);
    onKeyUp('c', 0, 0);
    tick();
    Place place = placeOf(display, overlay());
    EXPECT_EQ(place.mapState, IsViewable);
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    expectReducedPattern(readOverlay(display, overlay()), 1280, 720);
}

TEST_F(OverlayWindowTest, LeftDragMovesItAndTheKeyboardStaysWithTheMainWindow) {
    Window glWindow = static_cast<Window>(d->glWindowDC.drawable);
    // The keyboard is put on the GL window first, so finding it there after the drag shows the
    // press on the overlay did not take it.
    XSetInputFocus(display, glWindow, RevertToParent, CurrentTime);
    drawPattern(1280, 720);
    d->overlayShown = true;
    tick();
    ASSERT_EQ(placeOf(display, overlay()).mapState, IsViewable);

    // (240, 135) shows an opaque part of the picture.
    movePointer(240, 135);
    button(true);
    // The tick after the press lets the overlay handle it before any motion arrives.
    tick();
    for (int step = 1; step <= 4; ++step) {
        // Four steps of (50, 30) take the pointer from (240, 135) to (440, 255), a change of (200,
        // 120); the overlay started at (0, 0), so it should end at (200, 120).
        movePointer(240 + 50 * step, 135 + 30 * step);
        tick();
    }
    button(false);
    tick();
    Place moved = placeOf(display, overlay());
    EXPECT_EQ(moved.x, 200);
    EXPECT_EQ(moved.y, 120);

    Window focus;
    int revert;
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, glWindow);

    // The move outlasts hiding and showing.
    d->overlayShown = false;
    tick();
    d->overlayShown = true;
    tick();
    Place again = placeOf(display, overlay());
    EXPECT_EQ(again.mapState, IsViewable);
    EXPECT_EQ(again.x, 200);
    EXPECT_EQ(again.y, 120);
}

TEST_F(OverlayWindowTest, OnlyALeftPressOnAnOpaquePointMovesIt) {
    drawPattern(1280, 720);
    d->overlayShown = true;
    tick();
    std::vector<uint8_t> pixels = readOverlay(display, overlay());
    // Pixel (x, y) of the 480-wide picture has its alpha at byte (y * 480 + x) * 4 + 3; the test
    // relies on (10, 10) being clear and (240, 135) being opaque.
    ASSERT_EQ(pixels[(10 * 480 + 10) * 4 + 3], 0) << "the test needs a clear point";
    ASSERT_NE(pixels[(135 * 480 + 240) * 4 + 3], 0) << "the test needs an opaque point";

    // A left press where the overlay is fully transparent goes to the window beneath.
    movePointer(10, 10);
    button(true);
    tick();
    // The press at a clear point went through the input region to the window beneath, so this
    // motion must not drag the overlay.
    movePointer(210, 160);
    tick();
    button(false);
    tick();
    Place place = placeOf(display, overlay());
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);

    // The other buttons get only the default handling.
    movePointer(240, 135);
    // Buttons 2 and 3 are pressed on the opaque point and moved with; the position must stay at
    // the origin afterwards.
    for (unsigned b : {2u, 3u}) {
        XTestFakeButtonEvent(display, b, True, 0);
        XSync(display, False);
        tick();
        movePointer(300, 200);
        tick();
        // This release is not synced on its own; the motion that follows syncs it.
        XTestFakeButtonEvent(display, b, False, 0);
        movePointer(240, 135);
        tick();
    }
    place = placeOf(display, overlay());
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
}

TEST_F(OverlayWindowTest, AfterAResizeTheCopyStillTakesTheTopLeft1280x720) {
    // Grown to 1600x900, the copy still reduces only the top-left 1280x720 of the frame.
    resizeGLWindow(1600, 900);
    drawPattern(1600, 900);
    d->overlayShown = true;
    tick();
    std::vector<uint8_t> larger = readOverlay(display, overlay());
    saveOverlay("overlay_after_growing.png", larger);
    expectReducedPattern(larger, 1280, 720);

    // Shrunk below 1280x720, the copy reduces the 640x360 that exists, and the check takes that
    // source size.
    resizeGLWindow(640, 360);
    drawPattern(640, 360);
    tick();
    std::vector<uint8_t> smaller = readOverlay(display, overlay());
    saveOverlay("overlay_after_shrinking.png", smaller);
    expectReducedPattern(smaller, 640, 360);
}

// No connection for the overlay: no window, but the bitmap, and ticks that fail nowhere.
TEST(OverlayWithoutConnection, SwitchingItOnAndOffShowsNothingAndFailsNowhere) {
    Display* observer = XOpenDisplay(sharedXServer().name().c_str());
    ASSERT_NE(observer, nullptr);
    // Counted first, so only windows this test makes would change the count, whatever other tests
    // left on the shared server.
    int before = countOverlays(observer);

    const char* saved = std::getenv("DISPLAY");
    std::string restore = saved != nullptr ? saved : "";
    setenv("DISPLAY", ":65000", 1); // no server there
    auto d = std::make_unique<QV_Murmurglow>();
    d->createOverlay();
    // DISPLAY is put back at once, so connections made later still reach the shared server.
    if (restore.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", restore.c_str(), 1);

    EXPECT_EQ(d->overlayWindow, nullptr);
    EXPECT_EQ(d->overlayBlend.sourceConstantAlpha, 0) << "the blend stays all zero";
    EXPECT_EQ(d->overlayBlend.alphaFormat, 0);
    // The header and the bitmap are filled in even though the window could not be made.
    EXPECT_EQ(d->overlayHeader.width, 480);
    ASSERT_NE(d->overlayBits, nullptr) << "the bitmap is still made";

    // Each round toggles twice, so overlayShown is back where it started after every round, and
    // every tick on and off must return without a window to work on.
    for (int round = 0; round < 3; ++round) {
        onKeyUp('c', 0, 0);
        updateOverlay();
        onKeyUp('c', 0, 0);
        updateOverlay();
    }
    for (int i = 0; i < 480 * 270; ++i) {
        uint8_t* p = d->overlayBits + i * 4;
        p[0] = 255; // blue 255 on black: alpha capped at 245
        p[1] = p[2] = p[3] = 0;
    }
    // One more toggle leaves the overlay switched on for this tick, so the key-out runs on the
    // filled bitmap.
    onKeyUp('c', 0, 0);
    updateOverlay();
    // The key-out still ran on the bitmap.
    EXPECT_EQ(d->overlayBits[0], 245);
    EXPECT_EQ(d->overlayBits[3], 245);
    XSync(observer, False);
    // The watching connection must find no overlay window beyond those counted before.
    EXPECT_EQ(countOverlays(observer), before);
    XCloseDisplay(observer);
}

} // namespace
