// CameraEntry: one listed video capture device with its chosen capture and panel sizes.
#pragma once

#include <cstdint>
#include <string>

struct CameraEntry {
    int32_t deviceIndex;       // number the capture opens the device by
    int32_t captureWidth;      // chosen capture size, pixels
    int32_t captureHeight;
    int32_t panelWidth;        // picture and texture size, pixels
    int32_t panelHeight;
    std::wstring friendlyName; // device name as the platform gives it
};
