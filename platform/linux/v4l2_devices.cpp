// Video capture devices from the V4L2 nodes /dev/videoN: card name and every pixel format
// and frame size each capture node offers. Needs the kernel's videodev2 interface.
#include "platform/video_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Bounds on the enumeration loops, against a driver that never reports the end.
constexpr uint32_t kMaxFormats = 256;
constexpr uint32_t kMaxSizes = 1024;

int retryIoctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// "video" followed by decimal digits without a leading zero (the kernel's own names, and
// the path the capture builds from the number); the number must fit 32 bits.
bool parseNodeNumber(const char* name, int32_t* number) {
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
        return false;
    if (name[5] == '0' && name[6] != '\0')
        return false;
    int64_t n = 0;
    for (const char* p = name + 5; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX)
            return false;
    }
    *number = static_cast<int32_t>(n);
    return true;
}

// The card name is UTF-8 by convention but unchecked; bad sequences become U+FFFD.
std::wstring decodeUtf8(const uint8_t* s, size_t length) {
    std::wstring out;
    size_t i = 0;
    while (i < length) {
        uint32_t c = s[i];
        size_t extra = 0;
        uint32_t minimum = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, minimum = 0x10000;
        } else {
            out += L'\uFFFD';
            i += 1;
            continue;
        }
        size_t j = 1;
        for (; j <= extra && i + j < length && (s[i + j] & 0xC0) == 0x80; ++j)
            c = (c << 6) | (s[i + j] & 0x3F);
        if (j <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            i += j;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += j;
    }
    return out;
}

void addSize(std::vector<VideoCapability>& caps, uint32_t width, uint32_t height) {
    if (width > INT32_MAX || height > INT32_MAX)
        return;
    caps.push_back({MediaMajorType::Video, MediaFormatType::VideoInfo, kVideoInfoBlockSize,
                    static_cast<int32_t>(width), static_cast<int32_t>(height)});
}

// The point of a range nearest the target along one side: the target clamped into
// [minimum, maximum], then moved to the nearest step from minimum (the smaller one on a
// tie) and kept within maximum. A zero step, which no driver should report, counts as 1.
uint32_t nearestOnGrid(uint32_t target, uint32_t minimum, uint32_t maximum, uint32_t step) {
    if (maximum < minimum)
        return minimum;
    if (step == 0)
        step = 1;
    const uint64_t clamped = std::min<uint64_t>(std::max(target, minimum), maximum);
    const uint64_t steps = (clamped - minimum) / step;
    const uint64_t below = minimum + steps * step;
    const uint64_t above = below + step;
    if (clamped - below <= above - clamped || above > maximum)
        return static_cast<uint32_t>(below);
    return static_cast<uint32_t>(above);
}

// Discrete sizes one by one. A stepwise or continuous range (camera modules, capture
// cards, virtual cameras) offers one size: the size on its grid nearest 640 x 480, each
// side on its own (continuous means a step of 1). That size then takes part in the size
// search like any discrete size, in the place where the range was reported.
void addFrameSizes(int fd, uint32_t pixelFormat, std::vector<VideoCapability>& caps) {
    for (uint32_t index = 0; index < kMaxSizes; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        if (retryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
            return;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            addSize(caps, size.discrete.width, size.discrete.height);
            continue;
        }
        const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
        const v4l2_frmsize_stepwise& range = size.stepwise;
        addSize(
            caps,
            nearestOnGrid(640, range.min_width, range.max_width, continuous ? 1 : range.step_width),
            nearestOnGrid(480, range.min_height, range.max_height,
                          continuous ? 1 : range.step_height));
        return;
    }
}

// Only single-planar capture nodes are listed: they are what OpenCV's V4L2 capture opens.
void queryNode(int fd, VideoDevice& device) {
    v4l2_capability cap{};
    if (retryIoctl(fd, VIDIOC_QUERYCAP, &cap) != 0)
        return;
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0)
        return;
    device.nameRead = true;
    device.friendlyName =
        decodeUtf8(cap.card, strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
    for (uint32_t index = 0; index < kMaxFormats; ++index) {
        v4l2_fmtdesc format{};
        format.index = index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (retryIoctl(fd, VIDIOC_ENUM_FMT, &format) != 0)
            break;
        addFrameSizes(fd, format.pixelformat, device.capabilities);
    }
}

std::vector<VideoDevice> listDevNodes() {
    return listV4l2Devices("/dev");
}

} // namespace

const VideoDeviceBackend v4l2VideoDevices = {
    .name = "v4l2",
    .listDevices = listDevNodes,
};

namespace {
const VideoDeviceBackend* installedBackend = &v4l2VideoDevices;
} // namespace

std::vector<VideoDevice> listV4l2Devices(const std::string& directory) {
    std::vector<VideoDevice> devices;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return devices;
    while (dirent* entry = readdir(dir)) {
        int32_t number;
        if (parseNodeNumber(entry->d_name, &number))
            devices.push_back({number, false, {}, {}});
    }
    closedir(dir);
    std::sort(devices.begin(), devices.end(),
              [](const VideoDevice& a, const VideoDevice& b) { return a.number < b.number; });

    for (VideoDevice& device : devices) {
        std::string path = directory + "/video" + std::to_string(device.number);
        // Non-blocking, so that a node held by another program cannot stall the start-up.
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        queryNode(fd, device);
        close(fd);
    }
    return devices;
}

const VideoDeviceBackend* installVideoDeviceBackend(const VideoDeviceBackend* backend) {
    const VideoDeviceBackend* previous = installedBackend;
    installedBackend = backend != nullptr ? backend : &v4l2VideoDevices;
    return previous;
}

const VideoDeviceBackend* activeVideoDeviceBackend() {
    return installedBackend;
}

std::vector<VideoDevice> listVideoDevices() {
    return installedBackend->listDevices();
}
