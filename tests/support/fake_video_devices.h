// A scripted table of video devices for the camera listing, in place of the machine's.
// A test builds the table and installs it explicitly; destruction restores the machine's.
#pragma once

#include <vector>

#include "platform/video_devices.h"

class FakeVideoDevices : public VideoDeviceSource {
  public:
    explicit FakeVideoDevices(std::vector<VideoDevice> table) : table_(std::move(table)) {}
    ~FakeVideoDevices() override;
    FakeVideoDevices(const FakeVideoDevices&) = delete;
    FakeVideoDevices& operator=(const FakeVideoDevices&) = delete;

    void install();
    std::vector<VideoDevice> listDevices() override { return table_; }

  private:
    std::vector<VideoDevice> table_;
    bool installed_ = false;
};

// A listed device whose formats are all plain video-info records of the given sizes.
VideoDevice fakeCamera(int32_t number, const std::wstring& name,
                       const std::vector<std::pair<int32_t, int32_t>>& sizes = {{640, 480}});
// A node that is numbered but whose name cannot be read.
VideoDevice fakeUnreadableNode(int32_t number);
// A plain video-info capability of the given size.
VideoCapability videoInfo(int32_t width, int32_t height);
