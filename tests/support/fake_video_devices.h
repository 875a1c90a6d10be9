// A scripted table of video devices for the camera listing, in place of the machine's.
// The object installs its table as the video device backend while it lives and puts the
// previous backend back when it goes; one at a time.
#pragma once

#include <vector>

#include "platform/video_devices.h"

class FakeVideoDevices {
  public:
    explicit FakeVideoDevices(std::vector<VideoDevice> table);
    ~FakeVideoDevices();
    FakeVideoDevices(const FakeVideoDevices&) = delete;
    FakeVideoDevices& operator=(const FakeVideoDevices&) = delete;

  private:
    std::vector<VideoDevice> table_;
    const VideoDeviceBackend* previous_;
};

// A listed device whose formats are all plain video-info records of the given sizes.
VideoDevice fakeCamera(int32_t number, const std::wstring& name,
                       const std::vector<std::pair<int32_t, int32_t>>& sizes = {{640, 480}});
// A node that is numbered but whose name cannot be read.
VideoDevice fakeUnreadableNode(int32_t number);
// A plain video-info capability of the given size.
VideoCapability videoInfo(int32_t width, int32_t height);
