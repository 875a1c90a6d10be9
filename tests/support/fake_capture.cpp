// The scripted capture backend: devices live in the FakeCapture that opened them, so a
// call on a closed or foreign device is counted instead of touching freed memory.
#include "tests/support/fake_capture.h"

#include <algorithm>
#include <cerrno>

// The one live FakeCapture that the static backend functions reach. The constructor sets it and
// the destructor clears it; those functions use it without a null check, so they may run only
// while an instance exists.
FakeCapture* FakeCapture::current_ = nullptr;

// The function table handed to installCaptureBackend; each entry is a static member that works on
// current_.
const CaptureBackend FakeCapture::backend_ = {
    .name = "fake",
    .open = FakeCapture::open,
    .prepareBuffer = FakeCapture::prepareBuffer,
    .addBuffer = FakeCapture::addBuffer,
    .start = FakeCapture::start,
    .position = FakeCapture::position,
    .reset = FakeCapture::reset,
    .unprepareBuffer = FakeCapture::unprepareBuffer,
    .close = FakeCapture::close,
};

// current_ is set before the table is installed, so any backend call already finds this instance.
// The backend that was installed before is kept in previous_, and the destructor reinstalls it.
FakeCapture::FakeCapture() : sample(defaultSample) {
    current_ = this;
    previous_ = installCaptureBackend(&backend_);
}

FakeCapture::~FakeCapture() {
    installCaptureBackend(previous_);
    current_ = nullptr;
}

// Values differ per recording, so a test can tell which device's buffer it reads. Recording 0,
// index 3 gives 10007 + 21 = 10028; recording 1, index 0 gives 20014. Larger values wrap modulo
// 65536 in the cast.
uint16_t FakeCapture::defaultSample(int recording, uint32_t index) {
    return static_cast<uint16_t>((recording + 1) * 10007u + index * 7u);
}

// Answers queue first in, first out; position consumes one per query that reaches a live device.
void FakeCapture::reportPosition(uint32_t samples) {
    answers_.push_back({false, samples});
}

void FakeCapture::failPosition() {
    answers_.push_back({true, 0});
}

// Counts exact matches only, so "open" does not count "open-failed".
int FakeCapture::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Closed devices stay in devices, so this counts those not yet closed rather than the vector's
// size.
int FakeCapture::openDevices() const {
    return static_cast<int>(
        std::count_if(devices.begin(), devices.end(), [](const auto& d) { return !d->closed; }));
}

// Matches the handle against each owned Device's address. Devices are never freed while the
// FakeCapture lives, so a stale handle is compared without being dereferenced. A closed or unknown
// handle adds one to misuses and returns null.
FakeCapture::Device* FakeCapture::find(CaptureDevice* device) {
    for (const auto& d : current_->devices)
        if (reinterpret_cast<CaptureDevice*>(d.get()) == device && !d->closed)
            return d.get();
    current_->misuses += 1;
    return nullptr;
}

// The front of openResults takes precedence over openResult. A failed open logs "open-failed" and
// creates no device. The format is ignored. recording is the device's index in devices, so the
// third successful open gets 2 even if earlier devices were closed.
int FakeCapture::open(CaptureDevice** device, const CaptureFormat*) {
    FakeCapture* f = current_;
    int result = f->openResult;
    if (!f->openResults.empty()) {
        result = f->openResults.front();
        f->openResults.pop_front();
    }
    if (result != 0) {
        f->calls.push_back("open-failed");
        return result;
    }
    f->calls.push_back("open");
    auto d = std::make_unique<Device>();
    d->recording = static_cast<int>(f->devices.size());
    *device = reinterpret_cast<CaptureDevice*>(d.get());
    f->devices.push_back(std::move(d));
    return 0;
}

// Only sets the prepared flag; the buffer is attached to the device by addBuffer.
int FakeCapture::prepareBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    current_->calls.push_back("prepare");
    if (find(device) == nullptr)
        return -EBADF;
    buffer->flags |= captureBufferPrepared;
    return 0;
}

// Attaching a buffer resets written to 0, so the next position query writes from sample 0 again.
int FakeCapture::addBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    current_->calls.push_back("add");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    d->buffer = buffer;
    d->written = 0;
    buffer->flags |= captureBufferQueued;
    return 0;
}

// The lookup comes before startResult, so a misuse is counted even when start is scripted to fail.
// On that failure started stays false, and position then fills nothing.
int FakeCapture::start(CaptureDevice* device) {
    current_->calls.push_back("start");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    if (current_->startResult != 0)
        return current_->startResult;
    d->started = true;
    return 0;
}

// Calls on an unknown device return before an answer is consumed. With no answers queued, the call
// reports written. A failing answer is consumed and returns -EIO. Otherwise, on a started device
// with a buffer, samples from written up to the answer, capped at the buffer's capacity, are
// stored little-endian. For an 8-byte buffer (capacity 4) and an answer of 6, samples 0..3 are
// written and bytesRecorded becomes 8, yet 6 is reported.
int FakeCapture::position(CaptureDevice* device, uint32_t* samples) {
    FakeCapture* f = current_;
    f->calls.push_back("position");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    if (f->answers_.empty()) {
        *samples = d->written;
        return 0;
    }
    Answer a = f->answers_.front();
    f->answers_.pop_front();
    if (a.fails)
        return -EIO;
    if (d->started && d->buffer != nullptr) {
        uint32_t capacity = d->buffer->length / 2;
        uint32_t end = std::min(a.samples, capacity);
        for (uint32_t s = d->written; s < end; ++s) {
            uint16_t v = f->sample(d->recording, s);
            d->buffer->data[2 * s] = static_cast<uint8_t>(v & 0xFF);
            d->buffer->data[2 * s + 1] = static_cast<uint8_t>(v >> 8);
        }
        // written never goes down: an answer below it writes nothing and leaves it as it was.
        d->written = std::max(d->written, end);
        d->buffer->bytesRecorded = d->written * 2;
    }
    *samples = a.samples;
    return 0;
}

// The buffer stays attached, so unprepareBuffer can still detach it; only its flags change, from
// queued to done.
int FakeCapture::reset(CaptureDevice* device) {
    current_->calls.push_back("reset");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    d->started = false;
    if (d->buffer != nullptr)
        d->buffer->flags = (d->buffer->flags & ~captureBufferQueued) | captureBufferDone;
    return 0;
}

// Detaches the buffer only if it is the one attached; its flags are cleared either way.
int FakeCapture::unprepareBuffer(CaptureDevice* device, CaptureBuffer* buffer) {
    current_->calls.push_back("unprepare");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    if (d->buffer == buffer)
        d->buffer = nullptr;
    buffer->flags &= ~(captureBufferPrepared | captureBufferQueued);
    return 0;
}

// The Device stays owned after close, so later calls with this handle are counted as misuses
// rather than reaching freed memory. Each call is logged before the lookup, so misused calls also
// appear in calls.
int FakeCapture::close(CaptureDevice* device) {
    current_->calls.push_back("close");
    Device* d = find(device);
    if (d == nullptr)
        return -EBADF;
    d->closed = true;
    d->buffer = nullptr;
    return 0;
}
