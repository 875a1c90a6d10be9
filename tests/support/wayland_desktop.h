// A Wayland desktop for end-to-end tests: a headless compositor from Debian (mutter or
// weston) with its XWayland, in a runtime folder of its own, and the X display the
// program and the test then use. Needs nothing beyond POSIX; the caller connects with
// Xlib.
#pragma once

#include <ostream>
#include <string>
#include <vector>

enum class Compositor { Mutter, Weston };

class WaylandDesktop {
  public:
    // Starts the compositor and waits up to timeoutMs for its XWayland display to be
    // reserved. Whether that worked is started(); why not, failure().
    WaylandDesktop(Compositor compositor, int timeoutMs);
    // Ends the compositor with everything it started, within a bounded wait.
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool started() const { return !display_.empty(); }
    // Whether the compositor could not run at all here (its binary is missing, or it
    // ended on its own before it offered a display), as opposed to being slow.
    bool unavailable() const { return unavailable_; }
    const std::string& failure() const { return failure_; }

    // The X display, ":N", and the authority file it needs (empty when none).
    const std::string& xDisplay() const { return display_; }
    const std::string& xAuthority() const { return authority_; }
    // DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and WAYLAND_DISPLAY for a program on it.
    std::vector<std::string> environment() const;
    // Points XAUTHORITY of the calling process at the display's authority file, so that
    // its own connections are let in.
    void exportAuthority() const;

    // Kills the XWayland server (SIGKILL), as a crash would; false when none runs.
    bool killXServer();
    // What the compositor wrote to its log so far.
    std::string log() const;

  private:
    bool compositorRunning();

    int supervisor_ = -1; // a small process that holds the compositor's process group
    bool reaped_ = false;
    std::string runtimeDir_;
    std::string waylandName_;
    std::string logPath_;
    std::string display_;
    std::vector<int> lockedDisplays_; // every display number the compositor reserved
    std::string authority_;
    std::string failure_;
    bool unavailable_ = false;
};

const char* compositorName(Compositor compositor);
// For gtest's parameter names.
inline void PrintTo(Compositor compositor, std::ostream* out) {
    *out << compositorName(compositor);
}
