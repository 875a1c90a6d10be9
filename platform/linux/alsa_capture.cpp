// The capture backend on ALSA's "default" PCM (PipeWire, PulseAudio or a sound card). The
// PCM is non-blocking and drained into the caller's buffer whenever the position is asked;
// its ring outlasts the 5-second buffer, so a stalled frame loses nothing. Opening, starting
// and closing a PCM can wait on a sound server, so those run on a helper thread of the
// backend's own, which the caller waits on for a bounded time only.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio_capture.h"

namespace {

struct AlsaDevice {
    snd_pcm_t* pcm = nullptr;
    CaptureFormat format{};
    CaptureBuffer* buffer = nullptr; // the added buffer while the device records into it
    uint32_t frameBytes = 0;
    uint32_t recorded = 0; // frames drained into buffer since the start
    bool started = false;
    bool fresh = false; // just opened by the helper, not a kept PCM taken back
    bool reset = false; // stopped by a reset: closing it ends it for good
    int failure = 0;    // first error that made the device unusable, 0 while healthy
    // When the device last handed over samples; the start counts as a delivery, and so
    // does the first restart after an overrun, whose samples did not fit the ring.
    std::chrono::steady_clock::time_point lastDelivery{};
    bool restartedSinceDelivery = false;
};

// Longer than the 5-second buffer: whatever a stall shorter than that lets pile up still
// fits, and the poll after it takes it all.
constexpr unsigned ringMicroseconds = 6000000;
constexpr unsigned periodMicroseconds = 20000;

// A sound server can keep a PCM running after its source went away, or while nothing
// links it to one: every read then finds nothing, with no error. A device that has
// delivered nothing for this long counts as lost. The time runs from the device's last
// delivery, not from the caller's last poll: after a stalled frame the samples wait in
// the ring, the next read returns them, and the device was never silent.
constexpr auto silenceLimit = std::chrono::seconds(1);

// The longest the caller's thread waits for an open. A sound server that has stopped
// answering would otherwise hold it, and with it the window and the close, indefinitely.
constexpr auto openWait = std::chrono::milliseconds(100);
// How long closes still pending at exit are waited for.
constexpr auto exitWait = std::chrono::milliseconds(100);
// ALSA reads its configuration once, and the system's may route "default" to a sound
// server only if one ran at that moment. While opens fail, it is read again at most this
// often, so that a server started after the program is found.
constexpr auto configRefreshInterval = std::chrono::milliseconds(500);

// The helper thread and what passes between it and the callers. There is at most one open
// in flight: an open that has not answered in time counts as failed, later calls fail at
// once while it is still out, and the PCM it brings back is taken by the next call. Made
// once and never destroyed, as the thread may still be inside a stuck call at exit.
struct ServerCalls {
    enum class Open { idle, asked, answered };

    std::mutex lock;
    std::condition_variable work; // the helper has something to do
    std::condition_variable done; // an open answered or a close ended

    // The one open: written under lock, read without it where a caller only needs to know
    // that it is still out.
    std::atomic<Open> open{Open::idle};
    CaptureFormat openFormat{};  // what it was asked for
    snd_pcm_t* opened = nullptr; // its running PCM once answered, null when it failed
    int openError = 0;
    bool lastAnswerFailed = false;  // the answer taken last was a failure, or its PCM's start
    std::deque<snd_pcm_t*> closing; // PCMs to close, oldest first
    bool closeRunning = false;

    // Only the helper touches these.
    bool lastOpenFailed = false;
    std::chrono::steady_clock::time_point lastRefresh = std::chrono::steady_clock::now();
};

ServerCalls& serverCalls();

// The capture logic closes and reopens the device every time its buffer fills, in the
// middle of a frame. Opening a PCM on a sound server means a new connection, a client
// thread and a stream: milliseconds, more on a loaded machine, with the sound of that
// time lost. So a PCM closed while it records and is healthy is kept, still running, for
// the open that follows in the same poll; its start drops what it recorded meanwhile. A
// PCM that failed or was reset is closed for real, and one kept but never taken back is
// closed at exit.
struct KeptPcm {
    snd_pcm_t* pcm;
    CaptureFormat format;
};
KeptPcm kept{};

// Hands a PCM to the helper to be stopped and closed; the caller does not wait.
void closeLater(snd_pcm_t* pcm) {
    ServerCalls& calls = serverCalls();
    std::lock_guard<std::mutex> hold(calls.lock);
    calls.closing.push_back(pcm);
    calls.work.notify_one();
}

void closeKept() {
    if (kept.pcm != nullptr)
        closeLater(kept.pcm);
    kept.pcm = nullptr;
}

// At exit the kept PCM and an answer nobody took are closed, and closes still pending are
// given a short while; a server that does not answer is left to notice the closed
// connection.
void closeAtExit() {
    closeKept();
    ServerCalls& calls = serverCalls();
    std::unique_lock<std::mutex> hold(calls.lock);
    if (calls.open == ServerCalls::Open::answered) {
        if (calls.opened != nullptr)
            calls.closing.push_back(calls.opened);
        calls.opened = nullptr;
        calls.open = ServerCalls::Open::idle;
        calls.work.notify_one();
    }
    calls.done.wait_for(hold, exitWait,
                        [&] { return calls.closing.empty() && !calls.closeRunning; });
}

void keep(snd_pcm_t* pcm, const CaptureFormat& format) {
    closeKept();
    kept = {pcm, format};
}

bool sameFormat(const CaptureFormat& a, const CaptureFormat& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels &&
           a.samplesPerSec == b.samplesPerSec && a.bitsPerSample == b.bitsPerSample &&
           a.blockAlign == b.blockAlign;
}

// A PCM that has waited unused still records: it runs, and its position can be asked.
// The pulse plugin keeps its state as it was at the start, so only the position query
// finds a stream that the server dropped meanwhile. Neither call waits on the server.
bool stillRunning(snd_pcm_t* pcm) {
    return snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_avail(pcm) >= 0;
}

// The kept PCM while it still runs, or null. One that stopped is closed: preparing it
// again would wait on the server.
snd_pcm_t* takeKept(const CaptureFormat& format) {
    if (kept.pcm == nullptr)
        return nullptr;
    snd_pcm_t* pcm = kept.pcm;
    kept.pcm = nullptr;
    if (sameFormat(kept.format, format) && stillRunning(pcm))
        return pcm;
    closeLater(pcm);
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

// On the helper: a configured, running PCM on "default", or an error.
int openRunning(snd_pcm_t** opened, const CaptureFormat& format) {
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0)
        return err;
    if ((err = configure(pcm, format)) < 0 || (err = snd_pcm_start(pcm)) < 0) {
        snd_pcm_close(pcm);
        return err;
    }
    *opened = pcm;
    return 0;
}

void serveCalls(ServerCalls& calls) {
    std::unique_lock<std::mutex> hold(calls.lock);
    for (;;) {
        calls.work.wait(
            hold, [&] { return !calls.closing.empty() || calls.open == ServerCalls::Open::asked; });
        if (!calls.closing.empty()) {
            snd_pcm_t* pcm = calls.closing.front();
            calls.closing.pop_front();
            calls.closeRunning = true;
            hold.unlock();
            snd_pcm_close(pcm);
            hold.lock();
            calls.closeRunning = false;
            calls.done.notify_all();
            continue;
        }
        CaptureFormat format = calls.openFormat;
        hold.unlock();
        auto now = std::chrono::steady_clock::now();
        if (calls.lastOpenFailed && now - calls.lastRefresh >= configRefreshInterval) {
            snd_config_update_free_global();
            calls.lastRefresh = now;
        }
        snd_pcm_t* pcm = nullptr;
        int err = openRunning(&pcm, format);
        calls.lastOpenFailed = err < 0;
        hold.lock();
        calls.opened = pcm;
        calls.openError = err;
        calls.open = ServerCalls::Open::answered;
        calls.done.notify_all();
    }
}

ServerCalls& serverCalls() {
    static ServerCalls* calls = [] {
        auto* made = new ServerCalls;
        std::thread(serveCalls, std::ref(*made)).detach();
        return made;
    }();
    return *calls;
}

// Takes the answer of the open in flight; the caller holds calls.lock. A late answer,
// one that came after its caller gave up, has waited unused: its PCM is handed over only
// while it still runs, like a kept one.
int takeAnswer(ServerCalls& calls, const CaptureFormat& format, bool late, snd_pcm_t** pcm) {
    calls.open = ServerCalls::Open::idle;
    snd_pcm_t* opened = calls.opened;
    calls.opened = nullptr;
    calls.lastAnswerFailed = true;
    if (calls.openError < 0)
        return calls.openError;
    if (!sameFormat(calls.openFormat, format) || (late && !stillRunning(opened))) {
        calls.closing.push_back(opened);
        calls.work.notify_one();
        return -EAGAIN;
    }
    calls.lastAnswerFailed = false;
    *pcm = opened;
    return 0;
}

// A running PCM from the helper. After a recording (or at the first open) the caller waits
// for it, no longer than openWait. While opens fail, as they do every frame with no
// device, the caller does not wait: each call asks for the next open and the call after
// takes its answer, so a device that appears records a frame later and the failing polls
// cost the caller next to nothing.
int openOnHelper(const CaptureFormat& format, snd_pcm_t** pcm) {
    ServerCalls& calls = serverCalls();
    if (calls.open.load(std::memory_order_acquire) == ServerCalls::Open::asked)
        return -EBUSY;
    std::unique_lock<std::mutex> hold(calls.lock);
    // An open that answered after its caller gave up, or one asked by the call before.
    if (calls.open == ServerCalls::Open::answered && takeAnswer(calls, format, true, pcm) == 0)
        return 0;
    if (calls.open == ServerCalls::Open::asked)
        return -EBUSY;
    calls.open = ServerCalls::Open::asked;
    calls.openFormat = format;
    calls.work.notify_one();
    if (calls.lastAnswerFailed)
        return -EAGAIN;
    if (!calls.done.wait_for(hold, openWait,
                             [&] { return calls.open == ServerCalls::Open::answered; }))
        return -ETIMEDOUT;
    return takeAnswer(calls, format, false, pcm);
}

int alsaOpen(CaptureDevice** device, const CaptureFormat* format) {
    // The exit close is in place before any PCM exists, so that one closed by a short
    // run's last destructor, or answered after its caller gave up, is closed as well.
    static std::once_flag firstOpen;
    std::call_once(firstOpen, [] {
        snd_lib_error_set_handler(dropAlsaMessage);
        serverCalls();
        std::atexit(closeAtExit);
    });

    if (format->formatTag != captureFormatPcm || format->bitsPerSample != 16 ||
        format->channels == 0 || format->samplesPerSec == 0 ||
        format->blockAlign != format->channels * 2)
        return -EINVAL;
    snd_pcm_t* pcm = takeKept(*format);
    bool fresh = pcm == nullptr;
    if (fresh) {
        int err = openOnHelper(*format, &pcm);
        if (err < 0)
            return err;
    }
    AlsaDevice* opened = new AlsaDevice;
    opened->pcm = pcm;
    opened->fresh = fresh;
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

// Reads and drops what a running PCM held when this began, so that recording counts from
// now. A device that delivers faster than it is read (ALSA's null PCM) never runs dry, so
// the reads stop at what was there. They end where that data ends: the pulse plugin then
// holds no half-read fragment, which a dying server would wait for.
int discardRecorded(snd_pcm_t* pcm, uint32_t frameBytes) {
    static uint8_t scratch[65536];
    snd_pcm_sframes_t left = snd_pcm_avail(pcm);
    if (left < 0)
        return static_cast<int>(left);
    snd_pcm_sframes_t most = sizeof scratch / frameBytes;
    while (left > 0) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, scratch, left < most ? left : most);
        if (got == 0 || got == -EAGAIN)
            return 0;
        if (got < 0)
            return static_cast<int>(got);
        left -= got;
    }
    return 0;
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
        // A device that opens but will not start fails again at the next open: that poll
        // asks for it without waiting, as after a failed answer, and the one after takes it.
        if (d->fresh) {
            ServerCalls& calls = serverCalls();
            std::lock_guard<std::mutex> hold(calls.lock);
            calls.lastAnswerFailed = true;
        }
        return err;
    }
    d->started = true;
    d->recorded = 0;
    d->lastDelivery = std::chrono::steady_clock::now();
    return 0;
}

void finishBuffer(AlsaDevice* d) {
    d->buffer->flags = (d->buffer->flags & ~captureBufferQueued) | captureBufferDone;
    d->buffer = nullptr;
}

// Bounded by the buffer's room, which is less than the ring holds: a device that never
// runs dry fills the buffer and no more.
int drain(AlsaDevice* d) {
    uint32_t capacity = d->buffer->length / d->frameBytes;
    bool restarted = false;
    bool delivered = false;
    bool ranDry = false;
    auto now = std::chrono::steady_clock::now();
    while (d->recorded < capacity) {
        snd_pcm_sframes_t got = snd_pcm_readi(d->pcm, d->buffer->data + d->recorded * d->frameBytes,
                                              capacity - d->recorded);
        if (got > 0) {
            d->recorded += static_cast<uint32_t>(got);
            d->buffer->bytesRecorded = d->recorded * d->frameBytes;
            delivered = true;
            continue;
        }
        if (got == 0 || got == -EAGAIN) {
            ranDry = true;
            break;
        }
        if ((got == -EPIPE || got == -ESTRPIPE) && !restarted) {
            restarted = true;
            int err = restart(d->pcm);
            if (err < 0)
                return err;
            // What was lost did not fit the ring: the device was delivering. One that
            // overruns again and again without a sample read between is not.
            if (!d->restartedSinceDelivery)
                d->lastDelivery = now;
            d->restartedSinceDelivery = true;
            continue;
        }
        return static_cast<int>(got);
    }
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_DISCONNECTED)
        return -ENODEV;
    if (delivered) {
        d->lastDelivery = now;
        d->restartedSinceDelivery = false;
    } else if (ranDry && now - d->lastDelivery >= silenceLimit) {
        return -ENODATA;
    }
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

// Nothing is written into the buffer after this; the PCM itself is stopped by the close,
// on the helper, as stopping can wait on the server.
int alsaReset(CaptureDevice* device) {
    AlsaDevice* d = alsa(device);
    d->started = false;
    d->reset = true;
    if (d->buffer != nullptr)
        finishBuffer(d);
    return d->failure;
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
    if (d->failure == 0 && !d->reset && snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING)
        keep(d->pcm, d->format);
    else
        closeLater(d->pcm);
    delete d;
    return 0;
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
