// A private Xvfb server for one test binary, and the X helpers the tests share:
// finding windows, grabbing pixels, sending a window manager's close request.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

class XServer {
  public:
    // Starts Xvfb on a free display number and waits until it accepts connections;
    // extraArguments go to Xvfb as well (e.g. "-extension", "Composite").
    explicit XServer(const std::vector<std::string>& extraArguments = {});
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return display_; }
    // Points DISPLAY at this server for the calling process and its children.
    void exportDisplay() const;

  private:
    int pid_ = -1;
    std::string display_;
};

// The server started on first use and kept for the rest of the test binary.
XServer& sharedXServer();

// The first window at or below under (depth first) whose WM_NAME is name, mapped or not;
// 0 when there is none.
Window findNamedWindow(Display* display, Window under, const std::string& name);

// Waits up to timeoutMs for a viewable window whose WM_NAME is name; 0 when none appears.
// Windows get their name before they are mapped, so the name alone is not enough.
Window waitForWindow(Display* display, const std::string& name, int timeoutMs);

// A window's property of 32-bit items as a list; empty when it is missing or of another
// format. typeOut, when given, receives the property's type (None when it is missing).
std::vector<unsigned long> longProperty(Display* display, Window window, const char* name,
                                        Atom* typeOut = nullptr);

// Asks a window to close the way a window manager does (WM_DELETE_WINDOW).
void sendDeleteWindow(Display* display, Window window);

// An RGB copy of part of a window (3 bytes a pixel, rows top first).
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* at(int x, int y) const { return &pixels[(y * width + x) * 3]; }
};
RgbImage grabWindow(Display* display, Window window, int width, int height);

// Where tests keep what a person should look at (screenshots).
std::string artifactPath(const std::string& fileName);
bool writePng(const std::string& path, const RgbImage& image);
