// Microphone capture into the sliding sample window: one 5-second buffer per recording,
// reopened when it is full or the device fails. Needs the capture layer in platform/.
#include "sound/mic_obtainer.h"

#include <cstring>

namespace {
// 160 000 bytes of 16-bit mono at 32 000 bytes per second hold 5 seconds of recording.
constexpr uint32_t bufferBytes = 160000;
// Two bytes per sample give 80 000 samples; poll clamps the device position to this count and
// reopens once it is reached.
constexpr uint32_t bufferSamples = bufferBytes / 2;
} // namespace

// A device that is still open is stopped, its buffer released and the device closed; with
// waveDevice null nothing is done.
QV_MicObtainer::~QV_MicObtainer() {
    if (waveDevice != nullptr) {
        captureReset(waveDevice);
        captureUnprepareBuffer(waveDevice, &waveHeader);
        captureClose(waveDevice);
    }
}

// Clears both buffers, points the buffer description at sampleBuffer and fills the format before
// openDevice runs, so start has to come before the first poll.
void QV_MicObtainer::start() {
    std::memset(sampleBuffer, 0, sizeof sampleBuffer);
    std::memset(sampleWindow, 0, sizeof sampleWindow);
    waveHeader = CaptureBuffer{};
    waveHeader.data = sampleBuffer;
    waveHeader.length = bufferBytes;
    waveHeader.flags = 0;
    waveFormat = CaptureFormat{};
    waveFormat.formatTag = captureFormatPcm;
    waveFormat.channels = 1;
    waveFormat.samplesPerSec = 16000;
    // 16 000 samples per second times blockAlign 2 gives the 32 000 bytes per second; the rate,
    // block size and byte rate must agree.
    waveFormat.avgBytesPerSec = 32000;
    waveFormat.blockAlign = 2;
    waveFormat.bitsPerSample = 16;
    waveFormat.extraSize = 0;
    lastPosition = 0;
    openDevice();
}

// When captureOpen fails this returns at once, leaving capturing and lastPosition as they were;
// poll then retries on its next call.
void QV_MicObtainer::openDevice() {
    if (captureOpen(&waveDevice, &waveFormat) != 0)
        return;
    // The buffer is prepared and queued before recording starts, so the device fills it from byte
    // 0.
    capturePrepareBuffer(waveDevice, &waveHeader);
    captureAddBuffer(waveDevice, &waveHeader);
    if (captureStart(waveDevice) == 0) {
        capturing = true;
    } else {
        captureReset(waveDevice);
        captureUnprepareBuffer(waveDevice, &waveHeader);
        captureClose(waveDevice);
        waveDevice = nullptr;
    }
    // A new recording starts at position 0, so the next poll copies from the start of
    // sampleBuffer.
    lastPosition = 0;
}

// Reads how many samples the device has recorded so far, shifts the window left by the new count
// and appends the new samples. A full buffer starts a new recording, and without a recording the
// window is zeroed and a reopen is tried.
void QV_MicObtainer::poll() {
    uint32_t position = 0;
    // A failed position query closes the device and clears capturing, so this same call falls
    // through to the silent window and a reopen below.
    if (capturePosition(waveDevice, &position) != 0) {
        captureUnprepareBuffer(waveDevice, &waveHeader);
        captureClose(waveDevice);
        waveDevice = nullptr;
        capturing = false;
    }
    if (capturing) {
        // The position is clamped to the buffer end, for example 80 100 becomes 80 000.
        uint32_t p = position < bufferSamples ? position : bufferSamples;
        // The count of new samples since the last poll, capped at the window length; at or below
        // zero nothing is copied but lastPosition still moves to p.
        int32_t n = static_cast<int32_t>(p - lastPosition);
        if (n > kWindowSamples)
            n = kWindowSamples;
        if (n > 0) {
            // Moving the first kWindowSamples - n entries down by n drops the oldest samples and
            // keeps the window oldest first.
            for (int32_t i = 0; i < kWindowSamples - n; ++i)
                sampleWindow[i] = sampleWindow[i + n];
            for (int32_t i = 0; i < n; ++i) {
                uint32_t s = lastPosition + static_cast<uint32_t>(i);
                // Little-endian bytes joined into 0..65535; values above 32767 are negative in
                // two's complement, so the bytes 0x00, 0x80 give 32768 and then -32768.
                int32_t v = sampleBuffer[2 * s] + 256 * sampleBuffer[2 * s + 1];
                if (v > 32767)
                    v -= 65536;
                sampleWindow[kWindowSamples - n + i] = v;
            }
        }
        lastPosition = p;
        // Once the buffer is full the device is closed and reopened, so recording continues from
        // position 0.
        if (p >= bufferSamples) {
            captureUnprepareBuffer(waveDevice, &waveHeader);
            captureClose(waveDevice);
            waveDevice = nullptr;
            openDevice();
        }
        return;
    }
    // With no recording the analysis sees silence, and a reopen is tried on every poll.
    std::memset(sampleWindow, 0, sizeof sampleWindow);
    openDevice();
}
