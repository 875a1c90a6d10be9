// QV_MicObtainer: records the default sound input into one 5-second buffer and keeps
// the newest 3200 samples as a sliding window. Needs the capture layer in platform/.
#pragma once

#include <cstdint>

#include "platform/audio_capture.h"
#include "sound/sample_window.h"

class QV_MicObtainer {
  public:
    virtual ~QV_MicObtainer();

    void start();
    void openDevice();
    void poll();

    int32_t sampleWindow[kWindowSamples]; // newest 0.2 s, oldest first; written by poll (main)
    CaptureDevice* waveDevice;            // open capture device, null when none (main)
    CaptureFormat waveFormat;             // 16 kHz mono 16-bit, filled by start (main)
    uint8_t sampleBuffer[160000];         // 80 000 samples, filled by the device from byte 0
    CaptureBuffer waveHeader;             // describes sampleBuffer to the device (main)
    uint32_t lastPosition;                // device position in samples at the last poll (main)
    bool capturing;                       // a recording was started and has not failed (main)
};
