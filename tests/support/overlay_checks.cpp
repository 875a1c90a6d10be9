// The overlay checks shared between tests. Needs gtest, Xlib and the overlay update.
#include <gtest/gtest.h>

#include "app/murmurglow.h"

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
