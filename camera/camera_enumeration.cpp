// Listing of the video capture devices and the choice of capture and panel sizes.
// Needs the video device service (platform/video_devices.h).
#include "app/murmurglow.h"

#include <cmath>
#include <cstdint>

#include "platform/video_devices.h"

namespace {

constexpr int64_t kTargetArea = 640 * 480;

// The offered size whose pixel count is nearest 640 x 480; the earliest wins a tie. Only
// plain video-info records qualify. The distance is worked exactly in 64 bits so that a
// huge size cannot wrap around to look near; one not below the largest 32-bit value, the
// starting best, never wins. False when nothing qualifies.
bool searchCaptureSize(const std::vector<VideoCapability>& capabilities, int32_t* width,
                       int32_t* height) {
    int64_t best = INT32_MAX;
    bool found = false;
    for (const VideoCapability& c : capabilities) {
        if (c.majorType != MediaMajorType::Video || c.formatType != MediaFormatType::VideoInfo ||
            c.formatBlockSize < kVideoInfoBlockSize)
            continue;
        int64_t area = static_cast<int64_t>(c.width) * c.height;
        int64_t distance = area >= kTargetArea ? area - kTargetArea : kTargetArea - area;
        if (distance < best) {
            best = distance;
            *width = c.width;
            *height = c.height;
            found = true;
        }
    }
    return found;
}

// Both sides scaled by one factor to about 640 x 480 pixels, truncated. A capture size
// with a side that is not positive has no such factor (its area is zero or negative, a
// top-down format), and a shape so narrow that a side would truncate to 0 has no usable
// picture: both give false. The picture then never exceeds 640 x 480 pixels.
bool computePanelSize(int32_t width, int32_t height, int32_t* panelWidth, int32_t* panelHeight) {
    if (width <= 0 || height <= 0)
        return false;
    double area = static_cast<double>(static_cast<int64_t>(width) * height);
    double factor = std::sqrt(307200.0 / area);
    double w = width * factor;
    double h = height * factor;
    if (w < 1.0 || h < 1.0)
        return false;
    *panelWidth = static_cast<int32_t>(w);
    *panelHeight = static_cast<int32_t>(h);
    return true;
}

} // namespace

void QV_Murmurglow::enumerateCameras() {
    for (const VideoDevice& device : listVideoDevices()) {
        if (!device.nameRead || device.friendlyName == L"RU Rivevaz Oro Dizezi")
            continue;
        CameraEntry entry{device.number, 0, 0, 0, 0, device.friendlyName};
        bool sized =
            searchCaptureSize(device.capabilities, &entry.captureWidth, &entry.captureHeight) &&
            computePanelSize(entry.captureWidth, entry.captureHeight, &entry.panelWidth,
                             &entry.panelHeight);
        if (!sized) {
            // No size to go by: ask for the target size itself, which a capture either
            // delivers or adjusts to what the device has, and show it unscaled.
            entry.captureWidth = 640;
            entry.captureHeight = 480;
            entry.panelWidth = 640;
            entry.panelHeight = 480;
        }
        cameras.push_back(entry);
    }
    selectedCamera.store(cameras.empty() ? -1 : 0);
    currentCamera.store(-1);
    printStatus();
}
