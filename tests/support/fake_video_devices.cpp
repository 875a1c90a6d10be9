/*
 * Serves a fixed list of video devices as the video device backend while a FakeVideoDevices lives,
 * and builds entries for such lists. The constructor keeps the table and installs a backend whose
 * list function copies it through a file-scope pointer. The destructor reinstalls the previous
 * backend and clears that pointer. One pointer serves every instance, so only one may exist at a
 * time.
 */
#include "tests/support/fake_video_devices.h"

namespace {
// The table the installed backend serves; the backend is a plain table of functions.
const std::vector<VideoDevice>* scriptedTable = nullptr;

// Returns a copy of the table on each call; the pointer is dereferenced unchecked, so this runs
// only while a FakeVideoDevices lives.
std::vector<VideoDevice> listScripted() {
    return *scriptedTable;
}

const VideoDeviceBackend scriptedVideoDevices = {
    .name = "scripted",
    .listDevices = listScripted,
};
} // namespace

FakeVideoDevices::FakeVideoDevices(std::vector<VideoDevice> table)
    : table_(std::move(table)), previous_(installVideoDeviceBackend(&scriptedVideoDevices)) {
    scriptedTable = &table_;
}

FakeVideoDevices::~FakeVideoDevices() {
    installVideoDeviceBackend(previous_);
    scriptedTable = nullptr;
}

VideoCapability videoInfo(int32_t width, int32_t height) {
    return {MediaMajorType::Video, MediaFormatType::VideoInfo, kVideoInfoBlockSize, width, height};
}

VideoDevice fakeCamera(int32_t number, const std::wstring& name,
                       const std::vector<std::pair<int32_t, int32_t>>& sizes) {
    // Builds one video-info capability per size, in the order given.
    VideoDevice device{number, true, name, {}};
    for (auto [w, h] : sizes)
        device.capabilities.push_back(videoInfo(w, h));
    return device;
}

// Differs from fakeCamera in its second field being false, with no name and no capabilities.
VideoDevice fakeUnreadableNode(int32_t number) {
    return {number, false, {}, {}};
}
