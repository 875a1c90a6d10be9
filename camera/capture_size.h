// The size search of the camera listing: which offered capture size to ask for and the
// panel size derived from it. Pure arithmetic on the device's capability records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/video_devices.h"

// The offered size whose pixel count is nearest 640 x 480; false when nothing qualifies.
bool searchCaptureSize(const std::vector<VideoCapability>& capabilities, int32_t* width,
                       int32_t* height);
// Both sides scaled by one factor to about 640 x 480 pixels; false when there is no picture.
bool computePanelSize(int32_t width, int32_t height, int32_t* panelWidth, int32_t* panelHeight);
