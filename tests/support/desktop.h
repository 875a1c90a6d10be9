// The parts of a real desktop that the end-to-end overlay tests run the program in: a
// window manager and a compositing manager from Debian on a test's X server, a published
// root background, and finding and placing top-level windows.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A desktop program on one X server, with a home of its own for what it writes; it is
// ended with the object (SIGTERM, then SIGKILL after a grace period), and goes with the
// test binary however that ends.
class DesktopProcess {
  public:
    DesktopProcess(const std::string& displayName, const std::vector<std::string>& command);
    ~DesktopProcess();
    DesktopProcess(const DesktopProcess&) = delete;
    DesktopProcess& operator=(const DesktopProcess&) = delete;

    bool running();

  private:
    int pid_ = -1;
    std::string home_;
};

// True once a window manager manages new windows: it has named its check window on the
// root (EWMH) and has taken a probe window (reparented it or listed it as a client). A
// manager may name its check window before it serves map requests, and a window that
// asks in that gap can stay unmapped for good, so the check window alone is not enough.
bool waitForWindowManager(Display* display, int timeoutMs);
// The window has been taken by the window manager: put into a frame, or listed in
// _NET_CLIENT_LIST.
bool isManaged(Display* display, Window window);
bool waitForManaged(Display* display, Window window, int timeoutMs);
// True once the window manager has handled everything sent to it before the call: it
// answers a _NET_REQUEST_FRAME_EXTENTS for a fresh window, and serves its events in order.
bool syncWithWindowManager(Display* display, int timeoutMs);
// True once a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
bool waitForCompositor(Display* display, int timeoutMs);

// Paints the root with pattern(x, y) as a root pixmap and publishes it the way desktop
// background setters do (_XROOTPMAP_ID and ESETROOT_PMAP_ID), since compositors paint
// only a published root image. The pixmap lives as long as the connection.
struct Rgb8 {
    uint8_t r, g, b;
};
typedef Rgb8 (*RootPattern)(int x, int y);
void publishRootPattern(Display* display, RootPattern pattern);

// A window anywhere in the tree by its WM_NAME, mapped or not (a window manager puts
// top-level windows into frames of its own); 0 when none appears in time.
Window waitForNamedWindow(Display* display, const std::string& name, int timeoutMs);

// The window of the name that takes the place of one the program destroys (the overlay
// is made anew each time it hides): waits until old has gone, then for the other; 0 when
// either does not happen in time.
Window waitForReplacement(Display* display, Window old, const std::string& name, int timeoutMs);

int mapStateOf(Display* display, Window window);
bool waitForMapState(Display* display, Window window, int state, int timeoutMs);

struct ScreenPoint {
    int x, y;
    bool operator==(const ScreenPoint& o) const { return x == o.x && y == o.y; }
};
inline void PrintTo(const ScreenPoint& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
// The window's top-left corner on the screen.
ScreenPoint screenPlaceOf(Display* display, Window window);
bool waitForScreenPlace(Display* display, Window window, ScreenPoint place, int timeoutMs);

// A key tapped like a user would (XTest): pressed, held 30 ms, released.
void tapKey(Display* display, KeySym key);
// The pointer moved to a point of the screen (XTest).
void movePointer(Display* display, int x, int y);
// The left button pressed or released where the pointer stands (XTest).
void pressLeftButton(Display* display, bool down);

// How a helper lets time pass between steps: a plain sleep by default; a test that serves
// the window's events itself passes one that does so meanwhile.
typedef std::function<void(int ms)> Pause;
void sleepPause(int ms);

// A left-button drag with the pointer (XTest) from one point of the screen to another.
// A program may serve its events only now and then, and a window manager's move follows
// only the motion after it began, so the button stays down, the pointer nudged at the
// end, until the window stands at place or timeoutMs have passed; then it is released.
void dragWithPointer(Display* display, Window window, ScreenPoint from, ScreenPoint to,
                     ScreenPoint place, int timeoutMs, const Pause& pause = sleepPause);

// The window's input region (Shape) holds the point, in the window's own coordinates.
bool inputRegionHolds(Display* display, Window window, int x, int y);
bool waitForInputRegionAt(Display* display, Window window, int x, int y, int timeoutMs);

// Counts the times the server saw a window drawn (Damage), so that a test can wait for a
// program to have drawn it again, for example a few timer ticks after some input, where
// what it checks is that nothing happens. It goes before its display is closed.
class WindowUpdates {
  public:
    WindowUpdates(Display* display, Window window);
    ~WindowUpdates();
    WindowUpdates(const WindowUpdates&) = delete;
    WindowUpdates& operator=(const WindowUpdates&) = delete;

    // The updates seen so far.
    int count();
    // True once count more updates than now have been seen, within timeoutMs.
    bool waitForMore(int count, int timeoutMs);

  private:
    Display* display_;
    unsigned long damage_ = 0;
    int eventBase_ = 0;
    int seen_ = 0;
};

// A window's 32-bit pixels as the server holds them, rows top first; empty when it cannot
// be read.
std::vector<uint32_t> readPixels(Display* display, Drawable drawable, int x, int y, int width,
                                 int height);
