// What the microphone capture tests share for judging what the obtainer's window holds: a
// noise clip made with sox, where a window fits in it, whether a window carries sound or
// silence, the snapshots of the window the polls take, and a paused server continued
// later. Each test keeps how it follows a clip through its snapshots. Needs sox at run
// time, and the obtainer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound/mic_obtainer.h"

// The obtainer's window, in samples.
constexpr int windowSize = 3200;

// A noise clip made with sox at 16 kHz mono, shaped by the sox effects given, written to
// folder/name.wav and kept as the samples the sink will receive, with a window's length
// of silence on either side so that windows across its start or end locate too. Empty
// when sox fails.
std::vector<int16_t> makeNoiseClip(const std::string& folder, const std::string& name,
                                   double seconds, const std::string& effects);

// How well w[0 .. length) matches the clip from offset on (normalised correlation).
double correlationAt(const std::vector<int16_t>& clip, const int32_t* w, int length, int offset);
// The clip offset in [from, to] where w[0 .. length) fits best.
int locate(const std::vector<int16_t>& clip, const int32_t* w, int length, int from, int to,
           double* correlation);

// How many 100-sample stretches of the window carry sound (32 when it lies wholly inside
// the clip).
int soundStretches(const int32_t* w);
bool allSound(const int32_t* w);
bool allZero(const int32_t* w);

struct Snapshot {
    std::vector<int32_t> window;
    uint32_t lastPosition;
    bool capturing;
};
// The window and position as the obtainer's last poll left them.
Snapshot snapshotOf(const QV_MicObtainer& mic);
// Polls like the frame loop, every 17 ms, for ms milliseconds.
std::vector<Snapshot> pollEveryFrameFor(QV_MicObtainer& mic, int ms);

// Samples poll k took from the recording (at a reopen, those up to the buffer's end).
int takenAt(const std::vector<Snapshot>& shots, size_t k);
bool reopenedAt(const std::vector<Snapshot>& shots, size_t k);

// Calls resume when the test is done with a paused server, or after a while should the
// code under test be waiting for it; waited() tells which came first.
class ResumeLater {
  public:
    explicit ResumeLater(std::function<void()> resume);
    ~ResumeLater();
    ResumeLater(const ResumeLater&) = delete;
    ResumeLater& operator=(const ResumeLater&) = delete;
    void resumeNow();
    // True when nothing asked for the resume before the time ran out: a call waited on
    // the paused server.
    bool waited();

  private:
    std::function<void()> resume_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    bool waited_ = false;
    std::thread thread_;
};
