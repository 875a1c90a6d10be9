// The shared X plumbing on a real X server: the error trap keeps the first error with
// the request that caused it, and the property reader checks what it is handed.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "platform/linux/x11_support.h"

namespace {

constexpr Window noSuchWindow = 0x1f; // below every client's resource base

class X11Support : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(sharedXServer().name().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // SetUp's ASSERT_NE returns early and leaves display null when the connection fails, yet
        // TearDown still runs, so it must not close a null display.
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display = nullptr;
};

TEST_F(X11Support, TheTrapNamesTheFirstErrorAndItsRequest) {
    ErrorTrap trap(display);
    EXPECT_FALSE(trap.failed());
    EXPECT_EQ(trap.errorCode(), 0);
    XWindowAttributes attributes;
    // Both requests fail, but the trap must report only the first: BadWindow from
    // GetWindowAttributes, not the later BadPixmap from FreePixmap.
    XGetWindowAttributes(display, noSuchWindow, &attributes);
    XFreePixmap(display, noSuchWindow);
    EXPECT_TRUE(trap.failed());
    EXPECT_EQ(trap.errorCode(), BadWindow);
    EXPECT_EQ(trap.requestCode(), X_GetWindowAttributes);
}

TEST_F(X11Support, AnInnerTrapKeepsItsErrorsFromTheOuterOne) {
    ErrorTrap outer(display);
    {
        ErrorTrap inner(display);
        // This error arrives while both traps exist and must be recorded by the inner one alone.
        XFreePixmap(display, noSuchWindow);
        EXPECT_TRUE(inner.failed());
        EXPECT_EQ(inner.errorCode(), BadPixmap);
        EXPECT_EQ(inner.requestCode(), X_FreePixmap);
    }
    EXPECT_FALSE(outer.failed());
}

TEST_F(X11Support, ThePropertyReaderTakesOnlyTheTypeAndFormatAskedFor) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    Atom property = XInternAtom(display, "MURMURGLOW_TEST_LIST", False);
    long atoms[3] = {static_cast<long>(XA_STRING), static_cast<long>(XA_WINDOW),
                     static_cast<long>(XA_ATOM)};
    // Xlib takes format-32 data as an array of long, so three atoms are passed as three longs.
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 3);
    char bytes[] = "abcd";
    Atom text = XInternAtom(display, "MURMURGLOW_TEST_TEXT", False);
    // The type matches the one asked for below, so only the 8-bit format can make the reader
    // reject this property.
    XChangeProperty(display, window, text, XA_ATOM, 8, PropModeReplace,
                    reinterpret_cast<unsigned char*>(bytes), 4);
    // Flushes both writes to the server and waits for them before any read.
    XSync(display, False);

    std::vector<unsigned long> values;
    ASSERT_TRUE(readProperty32(display, window, property, XA_ATOM, 16, &values));
    EXPECT_EQ(values, (std::vector<unsigned long>{XA_STRING, XA_WINDOW, XA_ATOM}));
    // A limit of 2 on a three-item property yields just the first two items.
    ASSERT_TRUE(readProperty32(display, window, property, XA_ATOM, 2, &values));
    EXPECT_EQ(values.size(), 2u) << "no more than asked for";
    EXPECT_FALSE(readProperty32(display, window, property, XA_WINDOW, 16, &values));
    // The failed read empties the vector, which held two items from the previous call.
    EXPECT_TRUE(values.empty());
    EXPECT_FALSE(readProperty32(display, window, text, XA_ATOM, 16, &values)) << "8-bit";
    // This property was never set on the window.
    EXPECT_FALSE(readProperty32(display, window, XInternAtom(display, "MURMURGLOW_NONE", False),
                                XA_ATOM, 16, &values));
    // A missing window makes the read fail without aborting the test, and again leaves the vector
    // empty.
    EXPECT_FALSE(readProperty32(display, noSuchWindow, property, XA_ATOM, 16, &values));
    EXPECT_TRUE(values.empty());
    XDestroyWindow(display, window);
}

} // namespace
