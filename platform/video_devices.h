// Video capture devices as the camera listing sees them: number, name and offered formats.
// The Linux backend (platform/linux/v4l2_devices.cpp) walks the V4L2 nodes; tests install
// a source of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class MediaMajorType { Video, Other };
// VideoInfo2 is the extended video-info record, which the size search does not read.
enum class MediaFormatType { VideoInfo, VideoInfo2, Other };

// Size of the plain video-info format block; smaller blocks cannot hold a frame size.
constexpr uint32_t kVideoInfoBlockSize = 88;

// One format the device offers: what kind of record describes it, and its frame size.
struct VideoCapability {
    MediaMajorType majorType;
    MediaFormatType formatType;
    uint32_t formatBlockSize; // bytes of the format block, 0 when there is none
    int32_t width;            // pixels, as the format stores it
    int32_t height;           // pixels; negative for a top-down layout
};

struct VideoDevice {
    int32_t number;            // N of /dev/videoN, what the camera capture opens
    bool nameRead;             // false: not a capture device, or its queries failed
    std::wstring friendlyName; // empty unless nameRead
    std::vector<VideoCapability> capabilities; // in the order the device offers them
};

class VideoDeviceSource {
  public:
    virtual ~VideoDeviceSource() = default;
    // Every device node in a fixed order, numbers rising strictly.
    virtual std::vector<VideoDevice> listDevices() = 0;
};

// The source the camera listing reads: the machine's devices unless another is installed.
VideoDeviceSource& videoDeviceSource();
// Puts source in place of the machine's devices; nullptr restores them. Call only while
// no camera listing runs.
void installVideoDeviceSource(VideoDeviceSource* source);

// The Linux backend over the nodes named videoN in directory, in ascending N.
std::vector<VideoDevice> listV4l2Devices(const std::string& directory);
