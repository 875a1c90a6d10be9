// Sound capture service: the default input recording into one caller-owned buffer.
// Every call returns 0 on success; the Linux backend is platform/linux/alsa_capture.cpp.
#pragma once

#include <cstdint>

struct CaptureDevice;

struct CaptureFormat {
    uint16_t formatTag;       // 1 = linear PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

struct CaptureBuffer {
    uint8_t* data;
    uint32_t length;          // bytes
    uint32_t flags;
    uint32_t bytesRecorded;
};
