#include "tests/support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/x_server.h"

namespace {

void sleepFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

DesktopProcess::DesktopProcess(const std::string& displayName,
                               const std::vector<std::string>& command) {
    char pattern[] = "/tmp/murmurglow-desktop-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        home_ = pattern;
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string display = "DISPLAY=" + displayName;
    std::string home = "HOME=" + home_;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(125);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        putenv(display.data());
        putenv(home.data());
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

DesktopProcess::~DesktopProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!home_.empty())
        std::system(("rm -rf '" + home_ + "'").c_str());
}

bool DesktopProcess::running() {
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

bool waitForWindowManager(Display* display, int timeoutMs) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool found =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            count == 1;
        if (data != nullptr)
            XFree(data);
        if (found)
            return true;
        sleepFor(10);
    }
    return false;
}

bool waitForCompositor(Display* display, int timeoutMs) {
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = XInternAtom(display, name.c_str(), False);
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (XGetSelectionOwner(display, selection) != 0)
            return true;
        sleepFor(10);
    }
    return false;
}

void publishRootPattern(Display* display, RootPattern pattern) {
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    int depth = DefaultDepth(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, width, height, depth);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0,
                                 nullptr, width, height, 32, 0);
    image->data = static_cast<char*>(
        std::malloc(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb8 c = pattern(x, y);
            XPutPixel(image, x, y,
                      static_cast<unsigned long>(c.r) << 16 | static_cast<unsigned long>(c.g) << 8 |
                          c.b);
        }
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display, gc);
    XDestroyImage(image);
    long id = static_cast<long>(pixmap);
    for (const char* property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display, root, XInternAtom(display, property, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, False);
}

Window waitForNamedWindow(Display* display, const std::string& name, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        Window found = findNamedWindow(display, DefaultRootWindow(display), name);
        if (found != 0)
            return found;
        sleepFor(20);
    }
    return 0;
}

int mapStateOf(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return -1;
    return a.map_state;
}

bool waitForMapState(Display* display, Window window, int state, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (mapStateOf(display, window) == state)
            return true;
        sleepFor(10);
    }
    return false;
}

ScreenPoint screenPlaceOf(Display* display, Window window) {
    ScreenPoint p{-100000, -100000};
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &p.x, &p.y, &child);
    return p;
}

bool waitForScreenPlace(Display* display, Window window, ScreenPoint place, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (screenPlaceOf(display, window) == place)
            return true;
        sleepFor(10);
    }
    return false;
}

std::vector<uint32_t> readPixels(Display* display, Drawable drawable, int x, int y, int width,
                                 int height) {
    std::vector<uint32_t> pixels;
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    XImage* image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr)
        return pixels;
    pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels[static_cast<size_t>(row) * width + col] =
                static_cast<uint32_t>(XGetPixel(image, col, row));
    XDestroyImage(image);
    return pixels;
}

void tapKey(Display* display, KeySym key) {
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    XFlush(display);
    sleepFor(30);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
}

void movePointer(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
}

void pressLeftButton(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
    XFlush(display);
}

void dragWithPointer(Display* display, Window window, ScreenPoint from, ScreenPoint to,
                     ScreenPoint place, int timeoutMs) {
    XTestFakeMotionEvent(display, -1, from.x, from.y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    for (int step = 1; step <= 4; ++step) {
        sleepFor(60);
        XTestFakeMotionEvent(display, -1, from.x + (to.x - from.x) * step / 4,
                             from.y + (to.y - from.y) * step / 4, 0);
        XFlush(display);
    }
    for (int waited = 0; waited < timeoutMs && !(screenPlaceOf(display, window) == place);
         waited += 100) {
        XTestFakeMotionEvent(display, -1, to.x - 1, to.y - 1, 0);
        XFlush(display);
        sleepFor(50);
        XTestFakeMotionEvent(display, -1, to.x, to.y, 0);
        XFlush(display);
        sleepFor(50);
    }
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}
