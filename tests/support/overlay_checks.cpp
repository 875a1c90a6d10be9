// The overlay checks shared between tests. Needs gtest, Xlib, the overlay update and the
// program run.
#include <gtest/gtest.h>

#include "app/murmurglow.h"
#include "tests/support/program_run.h"
#include "tests/support/x_server.h"

// After gtest: Xlib's macro None clashes with one of its names.
#include "tests/support/overlay_checks.h"

void expectOverlayAtTopLeft(Display* display, Window overlay) {
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, overlay, &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, kOverlayWidth);
    EXPECT_EQ(a.height, kOverlayHeight);
    EXPECT_EQ(a.depth, 32);
}

void hideOverlayAndClose(QV_Murmurglow* d, Display* display) {
    if (d != nullptr) {
        d->overlayShown = false;
        updateOverlay();
    }
    if (display != nullptr)
        XCloseDisplay(display);
}

void closeProgramAndDisplay(ProgramRun* run, Display* display, Window mainWindow) {
    if (run != nullptr && mainWindow != 0) {
        sendDeleteWindow(display, mainWindow);
        int code = -1;
        EXPECT_TRUE(run->waitExit(10000, &code));
        EXPECT_EQ(code, 0) << run->output();
    }
    if (display != nullptr)
        XCloseDisplay(display);
}
