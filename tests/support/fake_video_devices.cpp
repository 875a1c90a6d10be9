#include "tests/support/fake_video_devices.h"

FakeVideoDevices::~FakeVideoDevices() {
    if (installed_)
        installVideoDeviceSource(nullptr);
}

void FakeVideoDevices::install() {
    installVideoDeviceSource(this);
    installed_ = true;
}

VideoCapability videoInfo(int32_t width, int32_t height) {
    return {MediaMajorType::Video, MediaFormatType::VideoInfo, kVideoInfoBlockSize, width, height};
}

VideoDevice fakeCamera(int32_t number, const std::wstring& name,
                       const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    VideoDevice device{number, true, name, {}};
    for (auto [w, h] : sizes)
        device.capabilities.push_back(videoInfo(w, h));
    return device;
}

VideoDevice fakeUnreadableNode(int32_t number) {
    return {number, false, {}, {}};
}
