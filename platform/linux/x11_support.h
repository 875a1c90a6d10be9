// X plumbing shared by the X11 backends: an error trap around risky requests, System V
// shared memory the server attaches too, one checked property reader, and the colour
// channels of a pixel value. Needs Xlib and Xext (MIT-SHM).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Collects the X errors of one connection while a batch of its requests runs, so that a
// failing request (a read of a window that went away or hangs off the screen, a resource
// the server refuses) fails quietly instead of reaching Xlib's default handler, which
// ends the process. Errors of other connections go on to the handler found in place.
// The first error is kept with the request that caused it, so that it can be named.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has answered every request so far; true if one failed.
    bool failed();
    // The first error's code (BadWindow, ...) and its request's major and minor opcode;
    // 0 while none came.
    int errorCode() const { return errorCode_; }
    int requestCode() const { return requestCode_; }
    int minorCode() const { return minorCode_; }

  private:
    static int handle(Display* display, XErrorEvent* error);

    Display* display_;
    ErrorTrap* outer_;
    int errors_ = 0;
    int errorCode_ = 0;
    int requestCode_ = 0;
    int minorCode_ = 0;
    static ErrorTrap* innermost_;
    static XErrorHandler foreign_;
};

// A System V shared memory segment that the server has attached as well.
struct SharedSegment {
    XShmSegmentInfo info{};
    size_t size = 0;
    bool attached = false;
};
bool attachSegment(Display* display, SharedSegment& segment, size_t size);

// Shared memory pays only where server and client share the machine: a segment id means
// nothing to a server elsewhere. The pixel bytes are handed over unconverted, so the
// server must also take them in our byte order.
bool sharedMemoryUsable(Display* display);

// Frees an image's header alone; its pixels belong to a segment or a vector.
void destroyImageHeader(XImage* image);

// Reads up to maxItems items of a 32-bit property of the given type into values (as
// Xlib hands them, one long each). False, with values empty, when the property is
// missing, of another type or format, or the request fails.
bool readProperty32(Display* display, Window window, Atom property, Atom type, long maxItems,
                    std::vector<unsigned long>* values);

// Bits of one colour channel inside a pixel value.
struct Channel {
    int shift = 0;
    int bits = 0;
};
Channel channelOf(unsigned long mask);
// The channel's value scaled to 0..255.
uint8_t channelByte(unsigned long pixel, const Channel& c);
