// The capture tests' clips and window checks. Needs sox at run time.
#include "tests/support/clip_match.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

std::vector<int16_t> makeNoiseClip(const std::string& folder, const std::string& name,
                                   double seconds, const std::string& effects) {
    std::string wav = folder + "/" + name + ".wav";
    std::string raw = folder + "/" + name + ".s16";
    std::string make = "sox -q -n -r 16000 -c 1 -b 16 -e signed-integer '" + wav + "' synth " +
                       std::to_string(seconds) + " whitenoise " + effects;
    std::string read = "sox -q '" + wav + "' -t raw -e signed-integer -b 16 -L '" + raw + "'";
    if (std::system(make.c_str()) != 0 || std::system(read.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples(windowSize, 0);
    uint8_t pair[2];
    // Bytes are joined low first, matching sox's -L output whatever the host's byte order.
    while (in.read(reinterpret_cast<char*>(pair), 2))
        samples.push_back(static_cast<int16_t>(pair[0] | pair[1] << 8));
    samples.insert(samples.end(), windowSize, 0);
    return samples;
}

double correlationAt(const std::vector<int16_t>& clip, const int32_t* w, int length, int offset) {
    double wc = 0, ww = 0, cc = 0;
    for (int i = 0; i < length; ++i) {
        double a = w[i], b = clip[offset + i];
        wc += a * b;
        ww += a * a;
        cc += b * b;
    }
    // An all-zero side returns 0 rather than dividing by zero, so silence never counts as a match.
    return ww > 0 && cc > 0 ? wc / std::sqrt(ww * cc) : 0.0;
}

int locate(const std::vector<int16_t>& clip, const int32_t* w, int length, int from, int to,
           double* correlation) {
    int best = -1;
    *correlation = -1;
    // Offsets past clip.size() − length would read beyond the clip; when from exceeds the clamped
    // end, the result is -1 with correlation -1.
    to = std::min(to, static_cast<int>(clip.size()) - length);
    for (int offset = std::max(from, 0); offset <= to; ++offset) {
        double c = correlationAt(clip, w, length, offset);
        // Strictly greater keeps the earliest offset among equal scores.
        if (c > *correlation) {
            *correlation = c;
            best = offset;
        }
    }
    return best;
}

int soundStretches(const int32_t* w) {
    int count = 0;
    for (int chunk = 0; chunk < windowSize; chunk += 100) {
        double energy = 0;
        for (int i = chunk; i < chunk + 100; ++i)
            energy += double(w[i]) * w[i];
        // A stretch counts when its mean square exceeds 1e6, an RMS above 1000; 3200 / 100 gives
        // the 32 stretches allSound needs.
        count += energy / 100 > 1000.0 * 1000.0;
    }
    return count;
}

bool allSound(const int32_t* w) {
    return soundStretches(w) == windowSize / 100;
}

bool allZero(const int32_t* w) {
    for (int i = 0; i < windowSize; ++i)
        if (w[i] != 0)
            return false;
    return true;
}

Snapshot snapshotOf(const QV_MicObtainer& mic) {
    return {std::vector<int32_t>(mic.sampleWindow, mic.sampleWindow + windowSize), mic.lastPosition,
            mic.capturing};
}

std::vector<Snapshot> pollEveryFrameFor(QV_MicObtainer& mic, int ms) {
    std::vector<Snapshot> shots;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto next = std::chrono::steady_clock::now();
    // Each poll is timed from the previous target rather than from when the sleep ended, so late
    // wake-ups do not add up to drift.
    while (next < end) {
        mic.poll();
        shots.push_back(snapshotOf(mic));
        next += std::chrono::milliseconds(17);
        std::this_thread::sleep_until(next);
    }
    return shots;
}

int takenAt(const std::vector<Snapshot>& shots, size_t k) {
    uint32_t previous = shots[k - 1].lastPosition;
    uint32_t current = shots[k].lastPosition;
    // Positions run modulo 80000: going from 79000 to 500 counts 1000, only the part up to the
    // buffer's end. k must be at least 1.
    return static_cast<int>(current < previous ? 80000 - previous : current - previous);
}

bool reopenedAt(const std::vector<Snapshot>& shots, size_t k) {
    return shots[k].lastPosition < shots[k - 1].lastPosition;
}

ResumeLater::ResumeLater(std::function<void()> resume)
    : resume_(std::move(resume)), thread_([this] {
          std::unique_lock<std::mutex> hold(lock_);
          // The predicate also covers a resumeNow that sets done_ before this wait begins, as well
          // as spurious wake-ups.
          if (!wake_.wait_for(hold, std::chrono::seconds(10), [this] { return done_; }))
              waited_ = true;
          // resume_ runs with lock_ held, so waited() blocks until it returns.
          resume_();
      }) {}

ResumeLater::~ResumeLater() {
    resumeNow();
}

void ResumeLater::resumeNow() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    wake_.notify_one();
    // A second call, such as the destructor's after an explicit resumeNow, finds the thread
    // already joined and skips the join.
    if (thread_.joinable())
        thread_.join();
}

bool ResumeLater::waited() {
    std::lock_guard<std::mutex> hold(lock_);
    return waited_;
}
