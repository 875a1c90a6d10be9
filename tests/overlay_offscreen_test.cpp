// The overlay's copy on a server without Composite, where a window's parts off the
// screen cannot be read: the copy reads the visible part and fails nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

XServer& serverWithoutComposite() {
    static XServer server({"-extension", "Composite"});
    return server;
}

int glWindow() {
    static int window = createGLWindow(serverWithoutComposite());
    return window;
}

// White in the window's left 200 columns, the key colour elsewhere.
void drawHalves() {
    glViewport(0, 0, 1280, 720);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClearColor(50 / 255.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 200, 720);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glutSwapBuffers();
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
}

TEST(OverlayCopyWithoutComposite, ReadsTheVisiblePartOfAWindowHangingOffTheScreen) {
    glWindow();
    Display* display = glXGetCurrentDisplay();
    Window window = glXGetCurrentDrawable();
    auto d = std::make_unique<QV_Murmurglow>();
    d->glWindowDC.display = display;
    d->glWindowDC.drawable = window;
    d->createOverlay();
    d->overlayShown = true;

    // 200 columns off the left edge, and below the overlay so that it covers nothing.
    XMoveWindow(display, window, -200, 300);
    XSync(display, False);
    drawHalves();
    updateOverlay();
    ASSERT_NE(d->overlayBits, nullptr);
    // The white columns are off the screen: read as nothing (black, alpha 50 after the
    // key-out); the rest is the background, fully transparent.
    int wrong = 0;
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 480; ++x) {
            const uint8_t* p = d->overlayBits + (y * 480 + x) * 4;
            uint8_t alpha = x < 75 ? 50 : 0; // 75 overlay columns show 200 source columns
            wrong += p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != alpha;
        }
    EXPECT_EQ(wrong, 0);

    // Wholly off the screen: nothing can be read, and nothing fails.
    XMoveWindow(display, window, 3000, 3000);
    XSync(display, False);
    drawHalves();
    updateOverlay();
    updateOverlay();
    for (int i = 0; i < 480 * 270; ++i)
        ASSERT_EQ(d->overlayBits[i * 4 + 3], 50) << i;

    XMoveWindow(display, window, 0, 300);
    XSync(display, False);
    drawHalves();
    updateOverlay();
    EXPECT_EQ(d->overlayBits[(100 * 480 + 10) * 4 + 3], 245) << "white on the screen again";
}

} // namespace
