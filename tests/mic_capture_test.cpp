// The microphone capture on the real ALSA backend, recording from a private PulseAudio
// whose null sink plays a known noise clip: the window must carry the clip's samples in
// order, survive the server dying, pausing, starting late and coming back, stay continuous
// over the reopen, and lose nothing over a stalled frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"
#include "sound/mic_obtainer.h"
#include "tests/support/clip_match.h"
#include "tests/support/proc_entries.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait.h"

namespace {

// How long a test waits for capture or for sound to arrive. The first open in a process
// has taken seconds under ThreadSanitizer on a loaded machine.
constexpr int captureDeadlineMs = 30000;

std::vector<int16_t> makeClip(const PulseServer& pulse, const std::string& name, double seconds) {
    return makeNoiseClip(pulse.directory(), name, seconds, "vol 0.4");
}

// Descriptors this process holds, PCMs' sockets and pipes among them.
int openDescriptors() {
    return entriesIn("/proc/self/fd");
}

// The recording position just past window k's last sample: where the poll stopped taking,
// or, when more than a window's worth had arrived, a window past where it began.
uint32_t windowEndAt(const std::vector<Snapshot>& shots, size_t k) {
    if (takenAt(shots, k) > windowSize)
        return shots[k - 1].lastPosition + windowSize;
    return reopenedAt(shots, k) ? 80000 : shots[k].lastPosition;
}

// How many samples at the end of window k follow each other in the recording: polls
// append what they take, but after a poll that skipped samples (more than a window's
// worth had arrived) or reopened, the next samples do not continue the earlier ones.
int contiguousAt(const std::vector<Snapshot>& shots, size_t k) {
    int total = std::min(takenAt(shots, k), windowSize);
    for (size_t j = k - 1; j >= 1 && total < windowSize; --j) {
        if (takenAt(shots, j) > windowSize || reopenedAt(shots, j))
            break;
        total += takenAt(shots, j);
    }
    return std::min(total, windowSize);
}

class MicCapture : public ::testing::Test {
  protected:
    void SetUp() override { pulse.exportClientEnv(); }

    // Polls like the frame loop, every 17 ms, for ms milliseconds.
    std::vector<Snapshot> pollFor(int ms) { return pollEveryFrameFor(*mic, ms); }
    // Polls like the frame loop until done() holds after a poll, or for at most ms
    // milliseconds, keeping every poll's snapshot.
    template <typename Done> std::vector<Snapshot> pollWhileNot(int ms, Done done) {
        std::vector<Snapshot> shots;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        auto next = std::chrono::steady_clock::now();
        while (next < end) {
            mic->poll();
            shots.push_back(snapshotOf(*mic));
            if (done())
                break;
            next += std::chrono::milliseconds(17);
            std::this_thread::sleep_until(next);
        }
        return shots;
    }
    // Snapshots from now until the clip has been played and the window holds only the
    // silence after it.
    std::vector<Snapshot> pollThroughClip(PulseServer::Playback& playback, int ms) {
        std::vector<Snapshot> shots =
            pollWhileNot(ms, [&] { return playback.wait(0) && allZero(mic->sampleWindow); });
        EXPECT_TRUE(!shots.empty() && allZero(shots.back().window.data()))
            << "the sink is silent after the clip";
        return shots;
    }
    // Polls until done() holds or ms milliseconds passed; true when it held.
    template <typename Done> bool pollUntil(int ms, Done done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            mic->poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
        return false;
    }

    // Starts the obtainer and waits for capture as the frame loop does: the first open
    // may take longer than the backend waits for it, and then a later poll takes it.
    bool startCapture() {
        mic->start();
        return mic->capturing || pollUntil(captureDeadlineMs, [&] { return mic->capturing; });
    }

    // Every poll found the device recording.
    void expectCapturedThroughout(const std::vector<Snapshot>& shots) {
        for (size_t k = 0; k < shots.size(); ++k) {
            if (!shots[k].capturing) {
                ADD_FAILURE() << "capture stopped at poll " << k << " of " << shots.size()
                              << " (last position " << shots[k].lastPosition << "); the server "
                              << (pulse.running() ? "runs" : "is gone") << ", its log:\n"
                              << pulse.log();
                return;
            }
        }
    }

    PulseServer pulse;
    std::unique_ptr<QV_MicObtainer> mic = std::make_unique<QV_MicObtainer>();
};

// Follows the clip through consecutive snapshots. Each poll appends the samples it took
// to the window; they continue the recording except after a reopen or after a poll that
// skipped samples (more than a window's worth arrived). Once a window is wholly made of
// samples taken since the last such break, it must be a stretch of the clip: the first is
// located by search, each later one must lie exactly as far on as the polls took. Returns
// how many windows matched.
int followClip(const std::vector<int16_t>& clip, const std::vector<Snapshot>& shots) {
    const int clipSize = static_cast<int>(clip.size());
    int matched = 0;
    int contiguous = 0; // samples at the window's end taken since the last break
    int end = -1;       // clip offset just past the window's last sample, -1 unknown
    bool broken = true;
    for (size_t k = 1; k < shots.size(); ++k) {
        bool reopened = reopenedAt(shots, k);
        int taken = takenAt(shots, k);
        int shift = std::min(taken, windowSize);
        if (broken) {
            contiguous = shift;
            end = -1;
        } else {
            contiguous = std::min(windowSize, contiguous + shift);
            if (end >= 0)
                end += shift;
        }
        broken = (broken && shift == 0) || reopened || taken > windowSize;

        const int32_t* w = shots[k].window.data();
        if (contiguous < windowSize || soundStretches(w) < 4 || end > clipSize) {
            end = end > clipSize ? -1 : end;
            continue;
        }
        double c = 0;
        if (end < 0)
            end = locate(clip, w, windowSize, 0, clipSize, &c) + windowSize;
        else
            c = correlationAt(clip, w, windowSize, end - windowSize);
        EXPECT_GT(c, 0.99) << "snapshot " << k << " at clip offset " << end - windowSize;
        if (c <= 0.99)
            return matched;
        ++matched;
    }
    return matched;
}

// A poll's window lies wholly inside the clip when every stretch of it carries sound.
int pollsInsideClip(const std::vector<Snapshot>& shots) {
    int count = 0;
    for (const Snapshot& shot : shots)
        count += allSound(shot.window.data());
    return count;
}

// Every window that continues the recording is located in the clip, in order, and they
// are at least half of the windows inside the clip: the rest follow a reopen or a poll
// that skipped samples, which a loaded machine's stalls bring. How many polls fall inside
// depends on how fast the machine polls, so the count is relative to them.
void expectFollowsClip(const std::vector<int16_t>& clip, const std::vector<Snapshot>& shots,
                       int fewestInside) {
    int inside = pollsInsideClip(shots);
    int matched = followClip(clip, shots);
    int skipped = 0;
    for (size_t k = 1; k < shots.size(); ++k)
        skipped += takenAt(shots, k) > windowSize;
    EXPECT_GE(inside, fewestInside) << "too few polls inside the clip";
    EXPECT_GE(2 * matched, inside)
        << matched << " of " << inside << " windows inside the clip located; " << skipped
        << " polls skipped samples";
}

TEST_F(MicCapture, TheWindowCarriesThePlayedClipInOrder) {
    std::vector<int16_t> clip = makeClip(pulse, "noise", 1.5);
    ASSERT_EQ(clip.size(), 24000u + 2 * windowSize) << "sox must make the clip";
    ASSERT_TRUE(startCapture()) << pulse.log();
    pollFor(200);

    auto playback = pulse.play(pulse.directory() + "/noise.wav");
    std::vector<Snapshot> shots = pollThroughClip(*playback, 20000);
    EXPECT_TRUE(playback->wait(5000));
    expectCapturedThroughout(shots);
    // 1.5 s of clip give about 80 windows inside it at the frame rate.
    expectFollowsClip(clip, shots, 10);
}

TEST_F(MicCapture, AServerThatDiesEmptiesTheWindowAndCaptureResumesWhenItReturns) {
    std::vector<int16_t> clip = makeClip(pulse, "noise", 1.5);
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(startCapture()) << pulse.log();
    auto first = pulse.play(pulse.directory() + "/noise.wav");
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] { return allSound(mic->sampleWindow); }));

    pulse.kill();
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] { return !mic->capturing; }))
        << "a dead server must fail the position query";
    for (int frame = 0; frame < 30; ++frame) {
        mic->poll();
        ASSERT_FALSE(mic->capturing);
        ASSERT_EQ(mic->waveDevice, nullptr);
        ASSERT_TRUE(allZero(mic->sampleWindow));
    }

    pulse.start();
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] { return mic->capturing; })) << pulse.log();
    auto second = pulse.play(pulse.directory() + "/noise.wav");
    std::vector<Snapshot> shots = pollThroughClip(*second, 20000);
    EXPECT_TRUE(second->wait(5000));
    expectFollowsClip(clip, shots, 10);
}

TEST_F(MicCapture, TheFiveSecondReopenLosesOnlyAShortGap) {
    std::vector<int16_t> clip = makeClip(pulse, "long", 7.0);
    ASSERT_EQ(clip.size(), 112000u + 2 * windowSize);
    ASSERT_TRUE(startCapture()) << pulse.log();
    auto playback = pulse.play(pulse.directory() + "/long.wav");
    std::vector<Snapshot> shots = pollThroughClip(*playback, 30000);
    EXPECT_TRUE(playback->wait(5000));

    expectCapturedThroughout(shots);
    size_t reopen = 0;
    for (size_t k = 1; k < shots.size() && reopen == 0; ++k)
        if (reopenedAt(shots, k))
            reopen = k;
    ASSERT_GT(reopen, 1u) << "the buffer must have filled and the device reopened";
    EXPECT_EQ(shots[reopen].lastPosition, 0u);
    // The new recording may bring nothing for a poll or two; the window waits unchanged.
    size_t resume = reopen + 1;
    while (resume < shots.size() && shots[resume].lastPosition == 0) {
        EXPECT_EQ(shots[resume].window, shots[reopen].window);
        ++resume;
    }
    ASSERT_LT(resume, shots.size());
    const int32_t* full = shots[reopen].window.data();
    const int32_t* after = shots[resume].window.data();
    ASSERT_TRUE(allSound(full)) << "the reopen must fall inside the clip";

    // The poll that found the buffer full took samples up to its end. Where that end lies
    // in the clip follows from the last window before it that continues the recording: a
    // stall just before the reopen may leave the full window too few samples of its own
    // to be located.
    size_t known = reopen - 1;
    while (known > 0 &&
           (contiguousAt(shots, known) < windowSize || !allSound(shots[known].window.data())))
        --known;
    ASSERT_GT(known, 0u) << "no window before the reopen continues the recording";
    double c = 0;
    int knownEnd =
        locate(clip, shots[known].window.data(), windowSize, 0, static_cast<int>(clip.size()), &c) +
        windowSize;
    ASSERT_GT(c, 0.99);
    int end = knownEnd + static_cast<int>(80000 - windowEndAt(shots, known));
    int fullEnd =
        knownEnd + static_cast<int>(windowEndAt(shots, reopen) - windowEndAt(shots, known));
    int tail = contiguousAt(shots, reopen);
    ASSERT_GT(tail, 0);
    EXPECT_GT(correlationAt(clip, full + windowSize - tail, tail, fullEnd - tail), 0.99)
        << "the samples up to the buffer's end follow on without a loss";
    // ... the next keeps them, shifted by what the new recording brought ...
    int fresh = std::min(static_cast<int>(shots[resume].lastPosition), windowSize);
    for (int i = 0; i < windowSize - fresh; ++i)
        ASSERT_EQ(after[i], full[i + fresh]) << i;
    // ... and the new recording follows in the clip after a short gap.
    int resumed = locate(clip, after + windowSize - fresh, fresh, end, end + 32000, &c);
    ASSERT_GT(c, 0.99);
    int gap = resumed - end;
    std::printf("reopen gap: %d samples (%.1f ms), %zu polls without samples\n", gap, gap / 16.0,
                resume - reopen - 1);
    // What is lost is the sound between the buffer filling and the new start: tens of
    // milliseconds at most on an idle machine, more on a loaded one, never seconds.
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, 16000) << "the new recording must start at the reopen";

    // Before and after the reopen the windows follow the clip as well.
    expectFollowsClip(clip, shots, 50);
}

// Between two polls the device goes on recording into the 5-second buffer: a main thread
// that stalls for 2.5 s finds every sample of the stall there, in order, at the next poll.
TEST_F(MicCapture, AStallShorterThanTheBufferLosesNothing) {
    std::vector<int16_t> clip = makeClip(pulse, "stall", 5.0);
    ASSERT_EQ(clip.size(), 80000u + 2 * windowSize);
    ASSERT_TRUE(startCapture()) << pulse.log();
    auto playback = pulse.play(pulse.directory() + "/stall.wav");
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] { return allSound(mic->sampleWindow); }));
    uint32_t before = mic->lastPosition;

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    mic->poll();
    ASSERT_TRUE(mic->capturing);
    uint32_t after = mic->lastPosition;
    ASSERT_LT(after, 80000u) << "the stall must end before the buffer fills";
    std::printf("stall of 2.5 s: %u samples recorded meanwhile\n", after - before);
    EXPECT_GE(after - before, 2400u * 16) << "the stall's samples are in the buffer";

    // The buffer from the last position before the stall on is one stretch of the clip.
    std::vector<int32_t> stretch(after - before);
    for (uint32_t i = 0; i < stretch.size(); ++i)
        stretch[i] = static_cast<int16_t>(mic->sampleBuffer[2 * (before + i)] |
                                          mic->sampleBuffer[2 * (before + i) + 1] << 8);
    double c = 0;
    int at = locate(clip, stretch.data(), windowSize, 0, static_cast<int>(clip.size()), &c);
    ASSERT_GT(c, 0.99);
    int length = std::min(static_cast<int>(stretch.size()), static_cast<int>(clip.size()) - at);
    EXPECT_GT(correlationAt(clip, stretch.data(), length, at), 0.99)
        << "samples were lost or reordered during the stall";
    EXPECT_GE(length, 2400 * 16);
    EXPECT_TRUE(playback->wait(10000));
}

// A server stopped with SIGSTOP answers nothing. Start, polls and the close must not wait
// for it; once it continues, capture comes back.
TEST_F(MicCapture, APausedServerHoldsNeitherStartNorPollNorClose) {
    std::vector<int16_t> clip = makeClip(pulse, "noise", 1.5);
    ASSERT_FALSE(clip.empty());
    pulse.pause();
    {
        ResumeLater resume([&] { pulse.resume(); });
        mic->start();
        for (int frame = 0; frame < 30; ++frame) {
            mic->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
        EXPECT_FALSE(resume.waited()) << "start or a poll waited for the paused server";
        EXPECT_FALSE(mic->capturing);
        EXPECT_TRUE(allZero(mic->sampleWindow));
    }

    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] { return mic->capturing; }))
        << "capture comes back";
    auto playback = pulse.play(pulse.directory() + "/noise.wav");
    std::vector<Snapshot> shots = pollThroughClip(*playback, 20000);
    EXPECT_TRUE(playback->wait(5000));
    expectFollowsClip(clip, shots, 10);

    // Paused while recording: frames go on, and the close returns.
    pulse.pause();
    {
        ResumeLater resume([&] { pulse.resume(); });
        pollFor(300);
        mic.reset();
        EXPECT_FALSE(resume.waited()) << "the close waited for the paused server";
    }
}

// A first open slower than the backend's wait: the server is paused across it, so the
// start and the polls meanwhile give up on it. Once the server continues, a later poll
// takes the PCM the open brings back and capture starts; when the obtainer is gone and
// its close has been served, the process holds no descriptor more than before.
TEST_F(MicCapture, AFirstOpenSlowerThanTheWaitIsTakenByALaterPoll) {
    int before = openDescriptors();
    pulse.pause();
    int pausedPolls = 0;
    {
        ResumeLater resume([&] { pulse.resume(); });
        mic->start();
        EXPECT_FALSE(mic->capturing) << "the open cannot end while the server is paused";
        for (; pausedPolls < 10; ++pausedPolls) {
            mic->poll();
            EXPECT_FALSE(mic->capturing);
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
        EXPECT_FALSE(resume.waited()) << "start or a poll waited for the paused server";
    }
    int polls = 0;
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] {
        ++polls;
        return mic->capturing && mic->lastPosition > 0;
    })) << pulse.log();
    std::printf("capture after the resume: poll %d, %d descriptors while capturing, %d before\n",
                polls, openDescriptors(), before);

    mic.reset();
    bool closed = waitUntil(10000, [&] { return openDescriptors() <= before; });
    EXPECT_TRUE(closed) << "descriptors before the first open: " << before
                        << ", after the close: " << openDescriptors();
}

// Record streams on the server that are running (not corked), the keep-awake recorder's
// among them.
int runningRecordStreams() {
    FILE* list = popen("pactl list source-outputs 2>/dev/null", "r");
    if (list == nullptr)
        return -1;
    std::string text;
    char chunk[4096];
    while (size_t got = std::fread(chunk, 1, sizeof chunk, list))
        text.append(chunk, got);
    pclose(list);
    int count = 0;
    for (size_t at = text.find("Corked: no"); at != std::string::npos;
         at = text.find("Corked: no", at + 1))
        ++count;
    return count;
}

// An open that answered after its caller gave up, on a server that then died and came
// back: the PCM it brought is dead, and a later open must not hand it over.
TEST_F(MicCapture, ALateAnswerOnADeadServerIsNotHandedOver) {
    const CaptureFormat format{captureFormatPcm, 1, 16000, 32000, 2, 16, 0};
    CaptureDevice* device = nullptr;
    pulse.pause();
    EXPECT_EQ(captureOpen(&device, &format), -ETIMEDOUT) << "the server is paused";
    int streams = 0;
    pulse.resume();
    ASSERT_TRUE(
        waitUntil(captureDeadlineMs, [&] { return (streams = runningRecordStreams()) >= 2; }))
        << "the late open's stream must start; running streams: " << streams << "\n"
        << pulse.log();
    pulse.kill();
    pulse.start();

    std::vector<uint8_t> memory(3200, 0);
    CaptureBuffer buffer{memory.data(), static_cast<uint32_t>(memory.size()), 0, 0};
    int result = -1;
    ASSERT_TRUE(waitUntil(captureDeadlineMs, [&] {
        result = captureOpen(&device, &format);
        return result == 0;
    })) << result;
    ASSERT_EQ(capturePrepareBuffer(device, &buffer), 0);
    ASSERT_EQ(captureAddBuffer(device, &buffer), 0);
    EXPECT_EQ(captureStart(device), 0) << "the PCM handed over must record";
    uint32_t position = 0;
    EXPECT_TRUE(waitUntil(captureDeadlineMs, [&] {
        return capturePosition(device, &position) == 0 && position > 0;
    })) << "the PCM handed over records on the new server";
    captureReset(device);
    captureUnprepareBuffer(device, &buffer);
    captureClose(device);
}

// With the system's rule, ALSA's "default" is the sound server only if the server ran
// when ALSA read its configuration. A server started after the first open is found all
// the same.
TEST_F(MicCapture, AServerStartedAfterTheFirstOpenIsFound) {
    pulse.stop();
    pulse.exportClientEnv(PulseServer::AlsaDefault::systemRule);
    mic->start();
    pollFor(1500);
    ASSERT_FALSE(mic->capturing) << "this machine must have no capture device of its own";

    pulse.start();
    auto up = pulse.acceptingSince();
    ASSERT_TRUE(pollUntil(captureDeadlineMs, [&] {
        return mic->capturing && mic->lastPosition > 0;
    })) << "the server that started later gives no device";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count();
    std::printf("server up to first captured samples: %.0f ms\n", seconds * 1000);
    std::vector<Snapshot> shots = pollFor(1000);
    expectCapturedThroughout(shots);
}

TEST_F(MicCapture, TheLayerFillsTheBufferFromItsStartAndNeverPastItsEnd) {
    const CaptureFormat format{captureFormatPcm, 1, 16000, 32000, 2, 16, 0};
    std::vector<uint8_t> memory(1000 + 64, 0xAB);
    CaptureBuffer buffer{memory.data(), 1000, 0, 0};
    CaptureDevice* device = nullptr;
    // The first open in a process may take longer than the backend waits: it then fails
    // as timed out, busy (still out) or to be asked again, and a later call takes it.
    auto asked = std::chrono::steady_clock::now();
    int calls = 0;
    int result = -1;
    bool slowOpen = waitUntil(captureDeadlineMs, [&] {
        ++calls;
        result = captureOpen(&device, &format);
        EXPECT_TRUE(result == 0 || result == -ETIMEDOUT || result == -EBUSY || result == -EAGAIN)
            << result;
        return result != -ETIMEDOUT && result != -EBUSY && result != -EAGAIN;
    });
    ASSERT_TRUE(slowOpen) << pulse.log();
    ASSERT_EQ(result, 0) << pulse.log();
    std::printf(
        "first open: %.1f ms, %d calls\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count(),
        calls);
    ASSERT_EQ(capturePrepareBuffer(device, &buffer), 0);
    ASSERT_EQ(captureAddBuffer(device, &buffer), 0);
    uint32_t position = 1;
    ASSERT_EQ(capturePosition(device, &position), 0);
    EXPECT_EQ(position, 0u) << "nothing is recorded before the start";
    ASSERT_EQ(captureStart(device), 0);

    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (position < 500 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
        ASSERT_EQ(capturePosition(device, &position), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(capturePosition(device, &position), 0);
    EXPECT_EQ(position, 500u) << "the position stops at the buffer's end";
    EXPECT_EQ(buffer.bytesRecorded, 1000u);
    EXPECT_TRUE(buffer.flags & captureBufferDone);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(memory[i], 0) << "the silent sink records zeros from the first byte: " << i;
    for (size_t i = 1000; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], 0xAB) << "written past the end at " << i;

    EXPECT_EQ(captureReset(device), 0);
    EXPECT_EQ(captureUnprepareBuffer(device, &buffer), 0);
    EXPECT_EQ(captureClose(device), 0);
    EXPECT_NE(capturePosition(nullptr, &position), 0) << "no device, no position";
}

} // namespace
