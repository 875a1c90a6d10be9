// The size search: the capture size nearest the target among a device's offers, and the
// panel size scaled from it. Needs nothing beyond the capability records.
#include "camera/capture_size.h"

#include <cmath>

namespace {

constexpr int64_t kTargetArea = 640 * 480;

} // namespace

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
