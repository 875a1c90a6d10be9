// The capture backend on ALSA's "default" PCM (PipeWire, PulseAudio or a sound card). The
// PCM is non-blocking and drained into the caller's buffer whenever the position is asked,
// so no thread is needed; its half-second ring covers a slow frame.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/audio_capture.h"

namespace {

struct AlsaDevice {
    snd_pcm_t* pcm = nullptr;
    CaptureFormat format{};
    CaptureBuffer* buffer = nullptr; // the added buffer while the device records into it
    uint32_t frameBytes = 0;
    uint32_t recorded = 0; // frames drained into buffer since the start
    bool started = false;
    bool reset = false; // stopped by a reset: closing it ends it for good
    int failure = 0;    // first error that made the device unusable, 0 while healthy
};

constexpr unsigned ringMicroseconds = 500000;
constexpr unsigned periodMicroseconds = 20000;

// The capture logic closes and reopens the device every time its buffer fills, in the
// middle of a frame. Opening a PCM on a sound server means a new connection, a client
// thread and a stream: milliseconds on the main thread, more on a loaded machine. So a
// PCM closed while it records and is healthy is kept, still running, for the open that
// follows in the same poll; its start drops what it recorded meanwhile. A PCM that failed
// or was reset is closed for real, and one kept but never taken back is closed at exit.
struct KeptPcm {
    snd_pcm_t* pcm;
    CaptureFormat format;
};
KeptPcm kept{};

void closeKept() {
    if (kept.pcm != nullptr)
        snd_pcm_close(kept.pcm);
    kept.pcm = nullptr;
}

void keep(snd_pcm_t* pcm, const CaptureFormat& format) {
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(closeKept); });
    closeKept();
    kept = {pcm, format};
}

bool sameFormat(const CaptureFormat& a, const CaptureFormat& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels &&
           a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample &&
           a.blockAlign == b.blockAlign;
}

// The kept PCM, running or prepared, or null when there is none or it no longer prepares.
snd_pcm_t* takeKept(const CaptureFormat& format) {
    if (kept.pcm == nullptr || !sameFormat(kept.format, format))
        return nullptr;
    snd_pcm_t* pcm = kept.pcm;
    kept.pcm = nullptr;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING)
        return pcm;
    snd_pcm_drop(pcm);
    if (snd_pcm_prepare(pcm) == 0 && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        return pcm;
    snd_pcm_close(pcm);
    return nullptr;
}

AlsaDevice* alsa(CaptureDevice* device) {
    return reinterpret_cast<AlsaDevice*>(device);
}

// The console belongs to the program's status text, so ALSA's own complaints (no card, no
// sound server) are dropped; failures reach the caller as return codes.
void dropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

int configure(snd_pcm_t* pcm, const CaptureFormat& format) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw, format.channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, hw, format.samplesPerSec, 0)) < 0)
        return err;
    unsigned ring = ringMicroseconds;
    unsigned period = periodMicroseconds;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &ring, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr)) < 0)
        return err;
    return snd_pcm_hw_params(pcm, hw);
}

int alsaOpen(CaptureDevice** device, const CaptureFormat* format) {
    static std::once_flag silenced;
    std::call_once(silenced, [] { snd_lib_error_set_handler(dropAlsaMessage); });

    if (format->formatTag != captureFormatPcm || format->bitsPerSample != 16 ||
        format->channels == 0 || format->samplesPerSec == 0 ||
        format->blockAlign != format->channels * 2)
        return -EINVAL;
    snd_pcm_t* pcm = takeKept(*format);
    if (pcm == nullptr) {
        int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0)
            return err;
        if ((err = configure(pcm, *format)) < 0) {
            snd_pcm_close(pcm);
            return err;
        }
    }
    AlsaDevice* opened = new AlsaDevice;
    opened->pcm = pcm;
    opened->format = *format;
    opened->frameBytes = format->blockAlign;
    *device = reinterpret_cast<CaptureDevice*>(opened);
    return 0;
}

int alsaPrepareBuffer(CaptureDevice*, CaptureBuffer* buffer) {
    if (buffer->data == nullptr)
        return -EINVAL;
    buffer->flags = (buffer->flags & ~captureBufferDone) | captureBufferPrepared;
    return 0;
}

int alsaAddBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    AlsaDevice* d = alsa(device);
    if ((buffer->flags & captureBufferPrepared) == 0)
        return -EINVAL;
    if (d->buffer != nullptr)
        return -EBUSY;
    buffer->flags = (buffer->flags & ~captureBufferDone) | captureBufferQueued;
    buffer->bytesRecorded = 0;
    d->buffer = buffer;
    return 0;
}

// Reads and drops whatever a running PCM holds, so that recording counts from now. Each
// read asks for more than the half-second ring can hold, so it ends where the data ends:
// the pulse plugin then holds no half-read fragment, which a dying server would wait for.
int discardRecorded(snd_pcm_t* pcm, uint32_t frameBytes) {
    static uint8_t scratch[65536];
    snd_pcm_uframes_t frames = sizeof scratch / frameBytes;
    for (;;) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, scratch, frames);
        if (got == 0 || got == -EAGAIN)
            return 0;
        if (got < 0)
            return static_cast<int>(got);
    }
}

// An overrun (or a suspend) loses what did not fit; recording carries on after it.
int restart(snd_pcm_t* pcm) {
    snd_pcm_drop(pcm);
    int err = snd_pcm_prepare(pcm);
    if (err < 0)
        return err;
    return snd_pcm_start(pcm);
}

int alsaStart(CaptureDevice* device) {
    AlsaDevice* d = alsa(device);
    if (d->started)
        return 0;
    int err = 0;
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING) {
        err = discardRecorded(d->pcm, d->frameBytes);
        if (err == -EPIPE || err == -ESTRPIPE)
            err = restart(d->pcm);
    } else {
        err = snd_pcm_start(d->pcm);
    }
    if (err < 0) {
        d->failure = err;
        return err;
    }
    d->started = true;
    d->recorded = 0;
    return 0;
}

void finishBuffer(AlsaDevice* d) {
    d->buffer->flags = (d->buffer->flags & ~captureBufferQueued) | captureBufferDone;
    d->buffer = nullptr;
}

int drain(AlsaDevice* d) {
    uint32_t capacity = d->buffer->length / d->frameBytes;
    bool restarted = false;
    while (d->recorded < capacity) {
        snd_pcm_sframes_t got = snd_pcm_readi(d->pcm, d->buffer->data + d->recorded * d->frameBytes,
                                              capacity - d->recorded);
        if (got > 0) {
            d->recorded += static_cast<uint32_t>(got);
            d->buffer->bytesRecorded = d->recorded * d->frameBytes;
            continue;
        }
        if (got == 0 || got == -EAGAIN)
            break;
        if ((got == -EPIPE || got == -ESTRPIPE) && !restarted) {
            restarted = true;
            int err = restart(d->pcm);
            if (err < 0)
                return err;
            continue;
        }
        return static_cast<int>(got);
    }
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_DISCONNECTED)
        return -ENODEV;
    // Recording into a full buffer has ended. The PCM runs on until it is closed, which
    // the capture logic does in the same poll.
    if (d->recorded >= capacity)
        finishBuffer(d);
    return 0;
}

int alsaPosition(CaptureDevice* device, uint32_t* samples) {
    AlsaDevice* d = alsa(device);
    if (d->failure == 0 && d->started && d->buffer != nullptr)
        d->failure = drain(d);
    if (d->failure != 0)
        return d->failure;
    *samples = d->recorded;
    return 0;
}

int alsaReset(CaptureDevice* device) {
    AlsaDevice* d = alsa(device);
    int err = snd_pcm_drop(d->pcm);
    d->started = false;
    d->reset = true;
    if (d->buffer != nullptr)
        finishBuffer(d);
    return d->failure != 0 ? d->failure : err;
}

int alsaUnprepareBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    AlsaDevice* d = alsa(device);
    // A buffer still queued is taken back too: after this nothing writes into it.
    if (d->buffer == buffer)
        d->buffer = nullptr;
    buffer->flags &= ~(captureBufferPrepared | captureBufferQueued);
    return 0;
}

int alsaClose(CaptureDevice* device) {
    AlsaDevice* d = alsa(device);
    int err = 0;
    if (d->failure == 0 && !d->reset && snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING)
        keep(d->pcm, d->format);
    else
        err = snd_pcm_close(d->pcm);
    delete d;
    return err;
}

} // namespace

const CaptureBackend alsaCaptureBackend = {
    .name = "alsa",
    .open = alsaOpen,
    .prepareBuffer = alsaPrepareBuffer,
    .addBuffer = alsaAddBuffer,
    .start = alsaStart,
    .position = alsaPosition,
    .reset = alsaReset,
    .unprepareBuffer = alsaUnprepareBuffer,
    .close = alsaClose,
};
