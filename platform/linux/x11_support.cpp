// The X plumbing of platform/linux/x11_support.h. Needs Xlib, Xext (MIT-SHM) and System V
// shared memory.
#include "platform/linux/x11_support.h"

#include <X11/Xutil.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

// Live traps form a stack: innermost_ is the newest, and each one links to the trap made before it
// through outer_, so traps must end in the reverse order of their making.
ErrorTrap* ErrorTrap::innermost_ = nullptr;
XErrorHandler ErrorTrap::foreign_ = nullptr;

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost_) {
    // Only the outermost trap keeps the handler it replaced. Inner traps only swap handle for
    // itself, and the outermost destructor puts the foreign handler back.
    XErrorHandler previous = XSetErrorHandler(handle);
    if (outer_ == nullptr)
        foreign_ = previous;
    innermost_ = this;
}

ErrorTrap::~ErrorTrap() {
    // Syncing before unlinking makes the server report this trap's requests while the trap still
    // catches their errors.
    XSync(display_, False);
    innermost_ = outer_;
    if (outer_ == nullptr)
        XSetErrorHandler(foreign_);
}

bool ErrorTrap::failed() {
    XSync(display_, False);
    return errors_ > 0;
}

int ErrorTrap::handle(Display* display, XErrorEvent* error) {
    // The search starts at the innermost trap, so an error goes to the nearest trap on the same
    // connection; traps for other displays let it pass.
    for (ErrorTrap* trap = innermost_; trap != nullptr; trap = trap->outer_)
        if (trap->display_ == display) {
            // Later errors only raise the count; the codes stay those of the first failure.
            if (trap->errors_ == 0) {
                trap->errorCode_ = error->error_code;
                trap->requestCode_ = error->request_code;
                trap->minorCode_ = error->minor_code;
            }
            trap->errors_ += 1;
            return 0;
        }
    // With no trap for this connection and no earlier handler, the error is dropped.
    return foreign_ != nullptr ? foreign_(display, error) : 0;
}

bool attachSegment(Display* display, SharedSegment& segment, size_t size) {
    segment.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.info.shmid < 0)
        return false;
    void* address = shmat(segment.info.shmid, nullptr, 0);
    // shmat reports failure as (void*)-1, not as a null pointer.
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segment.info.shmid, IPC_RMID, nullptr);
        return false;
    }
    segment.info.shmaddr = static_cast<char*>(address);
    segment.info.readOnly = False;
    bool attached;
    {
        ErrorTrap trap(display);
        // XShmAttach is only queued; the sync in failed() brings a refusal back before the result
        // is trusted.
        attached = XShmAttach(display, &segment.info) && !trap.failed();
    }
    // Marked for removal at once: the segment goes when both sides have let it go,
    // however the process ends.
    shmctl(segment.info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        segment.info.shmaddr = nullptr;
        return false;
    }
    segment.size = size;
    segment.attached = true;
    return true;
}

bool sharedMemoryUsable(Display* display) {
    if (!XShmQueryExtension(display) || ImageByteOrder(display) != LSBFirst)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    // Only a Unix-domain socket proves the server is on this machine; a TCP connection is refused.
    return address.ss_family == AF_UNIX;
}

void destroyImageHeader(XImage* image) {
    if (image == nullptr)
        return;
    // Clearing data stops XDestroyImage from freeing pixels that it does not own.
    image->data = nullptr;
    XDestroyImage(image);
}

bool readProperty32(Display* display, Window window, Atom property, Atom type, long maxItems,
                    std::vector<unsigned long>* values) {
    values->clear();
    ErrorTrap trap(display);
    Atom actualType;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, window, property, 0, maxItems, False, type,
                                    &actualType, &format, &count, &after, &data) == Success &&
                 actualType == type && format == 32;
    if (found) {
        const unsigned long* items = reinterpret_cast<unsigned long*>(data);
        values->assign(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    // An error may surface only at this sync, so any values read earlier are dropped.
    if (trap.failed()) {
        values->clear();
        return false;
    }
    return found;
}

Channel channelOf(unsigned long mask) {
    Channel c;
    // A zero mask would never end the shift loop below, so it returns an empty channel.
    if (mask == 0)
        return c;
    // For mask 0xF800 this gives shift 11 and bits 5.
    while (((mask >> c.shift) & 1u) == 0)
        c.shift += 1;
    while (((mask >> (c.shift + c.bits)) & 1u) != 0)
        c.bits += 1;
    return c;
}

uint8_t channelByte(unsigned long pixel, const Channel& c) {
    if (c.bits == 0)
        return 0;
    unsigned long v = (pixel >> c.shift) & ((1ul << c.bits) - 1);
    if (c.bits >= 8)
        return static_cast<uint8_t>(v >> (c.bits - 8));
    // Narrow channels are stretched to the full range: with 5 bits, 31 becomes 255 and 16 becomes
    // 131.
    return static_cast<uint8_t>(v * 255 / ((1ul << c.bits) - 1));
}
