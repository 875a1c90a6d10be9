// Video capture devices as the camera listing sees them: number, name and offered formats.
// The Linux backend (platform/linux/v4l2_devices.cpp) walks the V4L2 nodes; tests install
// a backend of their own.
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
    int32_t number;                            // N of /dev/videoN, what the camera capture opens
    bool nameRead;                             // false: not a capture device, or its queries failed
    std::wstring friendlyName;                 // empty unless nameRead
    std::vector<VideoCapability> capabilities; // in the order the device offers them
};

// One video device backend: the service's single interface.
struct VideoDeviceBackend {
    const char* name;
    // Every device node in a fixed order, numbers rising strictly.
    std::vector<VideoDevice> (*listDevices)();
};

// The V4L2 nodes /dev/videoN.
extern const VideoDeviceBackend v4l2VideoDevices;

// The backend the camera listing reads; V4L2 unless a test installed another. nullptr
// brings back V4L2. Install only while no camera listing runs. Returns the backend that
// was installed before.
const VideoDeviceBackend* installVideoDeviceBackend(const VideoDeviceBackend* backend);
const VideoDeviceBackend* activeVideoDeviceBackend();
// The devices, from the installed backend.
std::vector<VideoDevice> listVideoDevices();

// The V4L2 listing over the nodes named videoN in directory, in ascending N.
std::vector<VideoDevice> listV4l2Devices(const std::string& directory);
