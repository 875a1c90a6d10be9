// Listing of the video capture devices into the camera list, sized by the size search.
// Needs the video device service (platform/video_devices.h).
#include "app/murmurglow.h"

#include "camera/capture_size.h"
#include "platform/video_devices.h"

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
