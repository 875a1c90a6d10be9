// The GL window that the overlay copies is redirected (kept in a picture of its own by
// the server) only while the overlay is shown: a redirected window can lose the direct
// presentation of its frames, which a hidden overlay has no need to cost it. Under a
// compositing manager, which keeps that picture anyway, the copy reads it all the same.
#include <gtest/gtest.h>

#include <memory>

#include "app/murmurglow.h"
#include "tests/support/overlay_picture.h"
#include "tests/support/desktop.h"
#include "tests/support/gl_context.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

namespace {

int firstError = 0;
int noteError(Display*, XErrorEvent* error) {
    if (firstError == 0)
        firstError = error->error_code;
    return 0;
}

// The server names a window's own picture only for a redirected window.
bool redirected(Display* display, Window window) {
    XSync(display, False);
    firstError = 0;
    XErrorHandler previous = XSetErrorHandler(noteError);
    Pixmap picture = XCompositeNameWindowPixmap(display, window);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (firstError == 0)
        XFreePixmap(display, picture);
    return firstError == 0;
}

TEST(OverlaySource, TheGLWindowIsRedirectedOnlyWhileTheOverlayIsShown) {
    ensureGLWindow();
    pumpGLEvents();
    Display* display = XOpenDisplay(sharedXServer().name().c_str());
    ASSERT_NE(display, nullptr);
    Window glWindow = glXGetCurrentDrawable();
    auto d = std::make_unique<QV_Murmurglow>();
    d->glWindowDC.display = glXGetCurrentDisplay();
    d->glWindowDC.drawable = glWindow;
    d->createOverlay();
    drawPattern(1280, 720);
    auto tick = [&] {
        XSync(display, False);
        updateOverlay();
        XSync(glXGetCurrentDisplay(), False);
    };

    EXPECT_FALSE(redirected(display, glWindow)) << "made, never shown";
    tick();
    EXPECT_FALSE(redirected(display, glWindow)) << "hidden tick";
    d->overlayShown = true;
    tick();
    EXPECT_TRUE(redirected(display, glWindow)) << "shown: the copy reads it where covered";
    Window overlay = newestOverlay(display);
    ASSERT_NE(overlay, 0u);
    tick();
    expectReducedPattern(readOverlay(display, overlay), 1280, 720);
    d->overlayShown = false;
    tick();
    EXPECT_FALSE(redirected(display, glWindow)) << "hidden again";
    d->overlayShown = true;
    tick();
    EXPECT_TRUE(redirected(display, glWindow));
    d->overlayShown = false;
    tick();
    XCloseDisplay(display);
}

TEST(OverlaySource, UnderACompositingManagerTheCopyReadsWhatTheOverlayCovers) {
    ensureGLWindow();
    pumpGLEvents();
    Display* display = XOpenDisplay(sharedXServer().name().c_str());
    ASSERT_NE(display, nullptr);
    DesktopProcess compositor(sharedXServer().name(), {"xcompmgr", "-n"});
    ASSERT_TRUE(waitForCompositor(display, 10000)) << "xcompmgr did not start";
    auto d = std::make_unique<QV_Murmurglow>();
    d->glWindowDC.display = glXGetCurrentDisplay();
    d->glWindowDC.drawable = glXGetCurrentDrawable();
    d->createOverlay();
    drawPattern(1280, 720);
    d->overlayShown = true;
    for (int tick = 0; tick < 3; ++tick) {
        XSync(display, False);
        updateOverlay();
        XSync(glXGetCurrentDisplay(), False);
    }
    Window overlay = newestOverlay(display);
    ASSERT_NE(overlay, 0u);
    // The overlay lies over the GL window's top-left corner, which hangs off the screen.
    expectReducedPattern(readOverlay(display, overlay), 1280, 720);
    d->overlayShown = false;
    updateOverlay();
    XCloseDisplay(display);
}

} // namespace
