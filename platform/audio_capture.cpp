// The capture calls, routed to the installed backend; a null device fails here so that no
// backend ever sees one.
#include "platform/audio_capture.h"

#include <cerrno>

namespace {
// The table every capture call dispatches through; it starts on ALSA, so calls work before
// anything is installed.
const CaptureBackend* backend = &alsaCaptureBackend;
// Returned for a null device, kept apart from -EINVAL, which marks a null buffer, format or
// samples pointer.
constexpr int noDevice = -ENODEV;
} // namespace

// Hands back the table it replaced so a caller can put it back later; null restores ALSA, so
// backend is never null.
const CaptureBackend* installCaptureBackend(const CaptureBackend* next) {
    const CaptureBackend* previous = backend;
    backend = next != nullptr ? next : &alsaCaptureBackend;
    return previous;
}

const CaptureBackend* activeCaptureBackend() {
    return backend;
}

// Both pointers are checked with -EINVAL here, since no device exists yet to be missing.
int captureOpen(CaptureDevice** device, const CaptureFormat* format) {
    if (device == nullptr || format == nullptr)
        return -EINVAL;
    return backend->open(device, format);
}

// Device is checked before buffer, so a call with both null returns noDevice.
int capturePrepareBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    if (device == nullptr)
        return noDevice;
    if (buffer == nullptr)
        return -EINVAL;
    return backend->prepareBuffer(device, buffer);
}

int captureAddBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    if (device == nullptr)
        return noDevice;
    if (buffer == nullptr)
        return -EINVAL;
    return backend->addBuffer(device, buffer);
}

int captureStart(CaptureDevice* device) {
    return device == nullptr ? noDevice : backend->start(device);
}

// The wrapper never writes *samples itself; only the backend does.
int capturePosition(CaptureDevice* device, uint32_t* samples) {
    if (device == nullptr)
        return noDevice;
    if (samples == nullptr)
        return -EINVAL;
    return backend->position(device, samples);
}

int captureReset(CaptureDevice* device) {
    return device == nullptr ? noDevice : backend->reset(device);
}

int captureUnprepareBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    if (device == nullptr)
        return noDevice;
    if (buffer == nullptr)
        return -EINVAL;
    return backend->unprepareBuffer(device, buffer);
}

// A null device returns noDevice without reaching any backend.
int captureClose(CaptureDevice* device) {
    return device == nullptr ? noDevice : backend->close(device);
}
