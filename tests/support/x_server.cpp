/*
 * Runs a private Xvfb for the test binary and gathers the Xlib helpers the tests share. The
 * constructor forks and execs Xvfb with -displayfd, then reads the display number Xvfb writes to a
 * pipe, giving up after 30 seconds; the destructor ends the server. sharedXServer builds one
 * server on its first call and keeps it. The window helpers walk or poll the window tree with X
 * errors silenced, because windows of other clients can vanish mid-walk. grabWindow copies a
 * window through the root into an RgbImage, which writePng stores as a PNG in the artifact folder.
 */
#include "tests/support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/child_process.h"

XServer::XServer(const std::vector<std::string>& extraArguments) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Taken before the fork, so the child can tell whether the parent was already gone when it
    // asked for a death signal.
    pid_t parent = getpid();
    // -displayfd hands Xvfb the pipe's write end, and Xvfb picks a free display number and writes
    // it there; -noreset keeps the server from resetting when its last client leaves.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1920x1080x24",
                                     "-nolisten", "tcp",        "-noreset"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    // The pointers point into args, which outlives execvp in the child.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The server goes with the test binary, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended between fork and prctl, no death signal would ever come, so the
        // child leaves with 125 instead.
        if (getppid() != parent)
            _exit(125);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp("Xvfb", argv.data());
        // Reached only when execvp failed, for example when Xvfb is not on PATH.
        _exit(127);
    }
    // With the parent's write end closed, read sees end of file once Xvfb closes its end or dies,
    // so a dead server ends the loop at once rather than at the deadline.
    close(fds[1]);
    // Xvfb writes its display number once it accepts connections; one that neither does
    // so nor exits must not hold the test.
    std::string number;
    bool complete = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!complete) {
        // Recomputed for each byte, so the whole wait stays within 30 seconds however the bytes
        // arrive.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd ready{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
            break;
        char c;
        // One byte at a time, so nothing past the newline is consumed; "99\n" gives number "99"
        // and the display ":99".
        if (read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            complete = true;
        else
            number += c;
    }
    close(fds[0]);
    if (!complete || number.empty()) {
        // pid_ is reset because a throwing constructor means the destructor never runs for this
        // object.
        endChild(pid_, SIGTERM, 2000);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = ":" + number;
}

XServer::~XServer() {
    endChild(pid_, SIGTERM, 5000);
}

void XServer::exportDisplay() const {
    setenv("DISPLAY", display_.c_str(), 1);
}

// A function-local static: built on the first call, then destroyed at program exit, which ends its
// Xvfb.
XServer& sharedXServer() {
    static XServer server;
    return server;
}

static bool windowNameIs(Display* display, Window window, const std::string& name) {
    char* windowName = nullptr;
    bool same = false;
    if (XFetchName(display, window, &windowName) && windowName != nullptr) {
        same = name == windowName;
        XFree(windowName);
    }
    return same;
}

// Returning 0 swallows the error; Xlib's default handler would end the process.
static int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

static Window findNamedWindowBelow(Display* display, Window under, const std::string& name) {
    // The window itself is checked before its children, and the search stops at the first match.
    if (windowNameIs(display, under, name))
        return under;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = findNamedWindowBelow(display, children[i], name);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

// Windows of other clients (a window manager's frames, its probes) may go while the tree
// is walked; the requests on them then fail, and the walk goes on.
Window findNamedWindow(Display* display, Window under, const std::string& name) {
    // This first sync delivers errors from earlier requests to the previous handler, so only the
    // walk's errors are ignored; the second one makes the walk's errors arrive while ignoreErrors
    // is still installed.
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    Window found = findNamedWindowBelow(display, under, name);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

Window waitForWindow(Display* display, const std::string& name, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 20 ms; a window that is named but not yet mapped keeps the loop going.
    while (std::chrono::steady_clock::now() < deadline) {
        Window w = findNamedWindow(display, DefaultRootWindow(display), name);
        XWindowAttributes attributes;
        XErrorHandler previous = XSetErrorHandler(ignoreErrors);
        // A window that vanished between the find and this request makes XGetWindowAttributes fail
        // quietly, and the next round looks again.
        bool viewable = w != 0 && XGetWindowAttributes(display, w, &attributes) &&
                        attributes.map_state == IsViewable;
        XSync(display, False);
        XSetErrorHandler(previous);
        if (viewable)
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

std::vector<unsigned long> longProperty(Display* display, Window window, const char* name,
                                        Atom* typeOut) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // The length 64 is counted in 32-bit units, so at most 64 items are read and a longer property
    // is cut short; Xlib hands format-32 data over as an array of long, hence the unsigned long
    // cast.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        format == 32) {
        const unsigned long* v = reinterpret_cast<unsigned long*>(data);
        values.assign(v, v + count);
    }
    if (typeOut != nullptr)
        *typeOut = type;
    if (data != nullptr)
        XFree(data);
    return values;
}

void sendDeleteWindow(Display* display, Window window) {
    // Zeroed, so the unused data.l slots go out as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which is the
    // program being tested.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

RgbImage grabWindow(Display* display, Window window, int width, int height) {
    // Read through the root window: a window hanging past the screen's edge (freeglut
    // places it at -1, -1 when no window manager runs) cannot be read directly.
    RgbImage image;
    Window root = DefaultRootWindow(display);
    int rootX = 0, rootY = 0;
    Window child;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY, &child))
        return image;
    int screenW = DisplayWidth(display, DefaultScreen(display));
    int screenH = DisplayHeight(display, DefaultScreen(display));
    // Clipped to the screen: a 640x480 window at -1,-1 on 1920x1080 reads x 0 to 639 and y 0 to
    // 479, a 639x479 area.
    int x0 = std::max(rootX, 0), y0 = std::max(rootY, 0);
    int x1 = std::min(rootX + width, screenW), y1 = std::min(rootY + height, screenH);
    if (x1 <= x0 || y1 <= y0)
        return image;
    XImage* x = XGetImage(display, root, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (x == nullptr)
        return image;
    // The image keeps the full requested size; parts off the screen stay black.
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    for (int y = y0; y < y1; ++y)
        for (int col = x0; col < x1; ++col) {
            unsigned long p = XGetPixel(x, col - x0, y - y0);
            uint8_t* out =
                &image.pixels[(static_cast<size_t>(y - rootY) * width + (col - rootX)) * 3];
            // Red comes from bits 16 to 23, green from bits 8 to 15 and blue from bits 0 to 7.
            out[0] = (p >> 16) & 0xFF;
            out[1] = (p >> 8) & 0xFF;
            out[2] = p & 0xFF;
        }
    XDestroyImage(x);
    return image;
}

std::string artifactPath(const std::string& fileName) {
    // The environment variable overrides the folder fixed at build time.
    const char* dir = std::getenv("MURMURGLOW_ARTIFACTS");
    std::string base = dir != nullptr ? dir : MURMURGLOW_ARTIFACT_DIR;
    // The result is ignored, so an existing folder is fine, but only the last level of the path is
    // created.
    mkdir(base.c_str(), 0755);
    return base + "/" + fileName;
}

bool writePng(const std::string& path, const RgbImage& image) {
    // A failed grab returns an image of width 0, and nothing is written for it.
    if (image.width == 0)
        return false;
    cv::Mat bgr(image.height, image.width, CV_8UC3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            // OpenCV keeps pixels in BGR order, so the channels are swapped.
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
        }
    return cv::imwrite(path, bgr);
}
