// Sound capture service: the default input recording into one caller-owned buffer.
// Every call returns 0 on success; the Linux backend is platform/linux/alsa_capture.cpp.
#pragma once

#include <cstdint>

// An open input, owned by the backend that opened it; callers only pass the pointer on.
struct CaptureDevice;

struct CaptureFormat {
    uint16_t formatTag; // 1 = linear PCM
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};

// Bits of CaptureBuffer::flags, kept by the backend.
enum : uint32_t {
    captureBufferPrepared = 1u, // may be added to the device
    captureBufferQueued = 2u,   // the device records into it
    captureBufferDone = 4u,     // full, or handed back by a reset
};

struct CaptureBuffer {
    uint8_t* data;
    uint32_t length;        // bytes
    uint32_t flags;         // captureBuffer* bits
    uint32_t bytesRecorded; // bytes the device has completed, from data[0]
};

constexpr uint16_t captureFormatPcm = 1;

// One capture backend. A device is recorded only while the caller asks for its position:
// no backend thread writes into the buffer, and nothing is written at or past its end.
struct CaptureBackend {
    const char* name;
    // Opens the system's default input for format; *device is written only on success.
    int (*open)(CaptureDevice** device, const CaptureFormat* format);
    int (*prepareBuffer)(CaptureDevice* device, CaptureBuffer* buffer);
    // The one buffer the device fills, from its first byte.
    int (*addBuffer)(CaptureDevice* device, CaptureBuffer* buffer);
    // Recording begins at position 0.
    int (*start)(CaptureDevice* device);
    // Samples recorded since the start; every one below *samples is complete in the buffer.
    // Fails when the device has failed or vanished.
    int (*position)(CaptureDevice* device, uint32_t* samples);
    // Stops recording and hands the buffer back.
    int (*reset)(CaptureDevice* device);
    int (*unprepareBuffer)(CaptureDevice* device, CaptureBuffer* buffer);
    // Releases everything the device holds, whatever state it is in.
    int (*close)(CaptureDevice* device);
};

// ALSA's "default" PCM: PipeWire, PulseAudio or the first sound card.
extern const CaptureBackend alsaCaptureBackend;

// The backend every capture call goes to; ALSA unless a test installed another. Install
// only while no device is open. Returns the backend that was installed before.
const CaptureBackend* installCaptureBackend(const CaptureBackend* backend);
const CaptureBackend* activeCaptureBackend();

// The calls the capture logic makes. Each fails, without reaching the backend, when
// device is null.
int captureOpen(CaptureDevice** device, const CaptureFormat* format);
int capturePrepareBuffer(CaptureDevice* device, CaptureBuffer* buffer);
int captureAddBuffer(CaptureDevice* device, CaptureBuffer* buffer);
int captureStart(CaptureDevice* device);
int capturePosition(CaptureDevice* device, uint32_t* samples);
int captureReset(CaptureDevice* device);
int captureUnprepareBuffer(CaptureDevice* device, CaptureBuffer* buffer);
int captureClose(CaptureDevice* device);
