// The microphone capture on the real ALSA backend through the pipewire-alsa plugin,
// recording from a private PipeWire whose loopback source plays what reaches its sink:
// the window carries a played clip in order; a source destroyed mid-clip, which leaves
// the PCM running with nothing to read, empties the window and a new source brings the
// capture back; a killed server, a paused one and one started late are all survived;
// descriptors and threads stay flat over the cycles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/mic_obtainer.h"
#include "tests/support/clip_match.h"
#include "tests/support/pipewire_server.h"
#include "tests/support/proc_entries.h"

namespace {

using Clock = std::chrono::steady_clock;

// A noise clip made with sox, kept as the samples the sink will receive, with a window's
// length of silence on either side. The graph runs at 48 kHz, so the clip is resampled
// twice on its way and arrives a fraction of a sample late; it is band-limited to 1 kHz,
// where that shift costs less than half a percent of correlation.
std::vector<int16_t> makeClip(const PipewireServer& pw, const std::string& name, double seconds) {
    return makeNoiseClip(pw.directory(), name, seconds, "sinc -1000 vol 0.8");
}

// Follows the clip through consecutive snapshots, as mic_capture_test does: once a window
// is wholly made of samples taken since the last break (a reopen, a poll that skipped
// samples), it must be a stretch of the clip exactly as far on as the polls took. Only
// windows wholly inside the clip are judged: the resamplers smear its hard edges.
//
// The player is a client of the graph like the program, and a machine busy with other
// suites can make it miss a cycle: the source then plays silence in the middle of the
// clip, and the clip goes on later than the polls say. Such a window is located afresh
// and counted as a jump; a test allows a few.
struct Followed {
    int matched = 0; // windows exactly where the polls put them
    int jumps = 0;   // windows found elsewhere in the clip
    int lost = 0;    // windows found nowhere
};

Followed followClip(const std::vector<int16_t>& clip, const std::vector<Snapshot>& shots) {
    const int clipSize = static_cast<int>(clip.size());
    Followed f;
    int contiguous = 0;
    int end = -1;
    bool broken = true;
    bool jumping = false;
    for (size_t k = 1; k < shots.size(); ++k) {
        bool reopened = reopenedAt(shots, k);
        int taken = takenAt(shots, k);
        int shift = std::min(taken, windowSize);
        if (broken) {
            contiguous = shift;
            end = -1;
            jumping = false;
        } else {
            contiguous = std::min(windowSize, contiguous + shift);
            if (end >= 0)
                end += shift;
        }
        broken = (broken && shift == 0) || reopened || taken > windowSize;

        const int32_t* w = shots[k].window.data();
        if (contiguous < windowSize || !allSound(w) || end > clipSize) {
            end = end > clipSize ? -1 : end;
            continue;
        }
        double c = 0;
        if (end >= 0 && correlationAt(clip, w, windowSize, end - windowSize) > 0.99) {
            ++f.matched;
            continue;
        }
        // Windows that straddle a jump match nowhere; the first found after them is
        // where the clip went on.
        jumping = jumping || end >= 0;
        end = locate(clip, w, windowSize, 0, clipSize, &c) + windowSize;
        if (c <= 0.99) {
            ++f.lost;
            end = -1;
        } else if (jumping) {
            ++f.jumps;
            jumping = false;
        } else {
            ++f.matched;
        }
    }
    return f;
}

// The clip was heard in order: windows where the polls put them, and none lost but
// around a jump. A 2-second clip gives about a hundred windows at the frame rate; a
// machine loaded far beyond its cores polls less often and skips some, so a fifth of
// them is asked for.
void expectClipInOrder(const std::vector<int16_t>& clip, const std::vector<Snapshot>& shots) {
    Followed f = followClip(clip, shots);
    std::printf("clip windows: %d in order, %d jumps, %d lost\n", f.matched, f.jumps, f.lost);
    EXPECT_GE(f.matched, 20);
    EXPECT_LE(f.jumps, 2) << "the clip broke up more often than a busy player explains";
    // A window that straddles a jump matches nowhere; polls 17 ms apart at 16 kHz put
    // about windowSize / 272 of them across each.
    EXPECT_LE(f.lost, f.jumps * (windowSize / 170 + 1))
        << "windows that match no stretch of the clip away from a jump";
}

// The clip was heard: windows that are stretches of it, wherever they lie. For the tests
// whose point is that capture comes back; order is the first test's, and a machine far
// busier than its cores can break a clip up more often than it allows.
void expectClipHeard(const std::vector<int16_t>& clip, const std::vector<Snapshot>& shots) {
    Followed f = followClip(clip, shots);
    std::printf("clip windows: %d in order, %d jumps, %d lost\n", f.matched, f.jumps, f.lost);
    EXPECT_GE(f.matched + f.jumps, 20);
}

std::unique_ptr<PipewireServer> serverOrSkip(bool startNow, std::string* why) {
    *why = PipewireServer::unavailable();
    if (!why->empty())
        return nullptr;
    return std::make_unique<PipewireServer>(startNow);
}

class PipewireCapture : public ::testing::Test {
  protected:
    // Without the plugin or the packages the tests cannot run; CI has both, so there the
    // lack is a failure, elsewhere a skip that says what is missing.
    void SetUp() override {
        std::string why;
        pw = serverOrSkip(startServer, &why);
        if (pw == nullptr) {
            if (std::getenv("CI") != nullptr)
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        pw->exportClientEnv();
    }

    std::vector<Snapshot> pollFor(int ms) { return pollEveryFrameFor(*mic, ms); }
    // Polls like the frame loop while the player plays and for half a second after, so
    // the snapshots cover the clip however late a busy machine starts the player. False
    // when the player did not finish within ms or failed.
    bool pollWhilePlaying(PipewireServer::Playback& playback, int ms,
                          std::vector<Snapshot>* shots) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        auto next = Clock::now();
        auto after = Clock::time_point::max();
        bool finished = false;
        while (next < end && next < after) {
            mic->poll();
            shots->push_back(snapshotOf(*mic));
            if (!finished && playback.wait(0)) {
                finished = true;
                after = next + std::chrono::milliseconds(500);
            }
            next += std::chrono::milliseconds(17);
            std::this_thread::sleep_until(next);
        }
        return finished;
    }
    template <typename Done> bool pollUntil(int ms, Done done) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            mic->poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
        return false;
    }
    // The first open may answer after the backend's wait; a later poll takes the PCM.
    bool waitForCapture(int ms) {
        return pollUntil(ms, [&] { return mic->capturing && mic->lastPosition > 0; });
    }

    bool startServer = true;
    std::unique_ptr<PipewireServer> pw;
    std::unique_ptr<QV_MicObtainer> mic = std::make_unique<QV_MicObtainer>();
};

TEST_F(PipewireCapture, TheWindowCarriesThePlayedClipInOrder) {
    std::vector<int16_t> clip = makeClip(*pw, "noise", 2.0);
    ASSERT_EQ(clip.size(), 32000u + 2 * windowSize) << "sox must make the clip";
    auto opened = Clock::now();
    mic->start();
    ASSERT_TRUE(waitForCapture(10000)) << pw->log();
    std::printf("start to first samples: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - opened).count());

    auto playback = pw->play(pw->directory() + "/noise.wav");
    std::vector<Snapshot> shots;
    EXPECT_TRUE(pollWhilePlaying(*playback, 15000, &shots));
    for (size_t k = 0; k < shots.size(); ++k)
        ASSERT_TRUE(shots[k].capturing) << "capture stopped at poll " << k << "\n" << pw->log();
    expectClipInOrder(clip, shots);
    EXPECT_TRUE(pollUntil(3000, [&] { return allZero(mic->sampleWindow); }))
        << "the source is silent after the clip";
}

// pipewire-alsa keeps the PCM of a destroyed source running, and every read finds
// nothing. After a second of that the capture counts as lost: the window empties, and
// the opens that follow find the source that takes its place.
TEST_F(PipewireCapture, ADestroyedSourceEmptiesTheWindowAndANewSourceBringsCaptureBack) {
    std::vector<int16_t> clip = makeClip(*pw, "noise", 8.0);
    ASSERT_FALSE(clip.empty());
    mic->start();
    ASSERT_TRUE(waitForCapture(10000)) << pw->log();
    auto first = pw->play(pw->directory() + "/noise.wav");
    ASSERT_TRUE(pollUntil(5000, [&] { return allSound(mic->sampleWindow); })) << pw->log();

    pw->destroySource();
    auto gone = Clock::now();
    ASSERT_TRUE(pollUntil(5000, [&] { return allZero(mic->sampleWindow); }))
        << "the window keeps the last samples of a source that went away";
    std::printf("source destroyed to empty window: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - gone).count());

    first.reset();
    pw->addSource();
    ASSERT_TRUE(waitForCapture(10000)) << "a new source must bring capture back\n" << pw->log();
    std::vector<int16_t> again = makeClip(*pw, "again", 2.0);
    auto second = pw->play(pw->directory() + "/again.wav");
    std::vector<Snapshot> shots;
    EXPECT_TRUE(pollWhilePlaying(*second, 15000, &shots));
    expectClipHeard(again, shots);
}

// Kill and restart, several times over: each death empties the window, each return
// brings the capture back, and what the backend holds does not grow with the cycles.
TEST_F(PipewireCapture, AKilledServerEmptiesTheWindowAndCaptureResumesEachTimeItReturns) {
    std::vector<int16_t> clip = makeClip(*pw, "noise", 30.0);
    ASSERT_FALSE(clip.empty());
    mic->start();
    int fds[3] = {}, threads[3] = {};
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(waitForCapture(10000)) << pw->log();
        auto playback = pw->play(pw->directory() + "/noise.wav");
        ASSERT_TRUE(pollUntil(5000, [&] { return allSound(mic->sampleWindow); })) << pw->log();
        fds[cycle] = entriesIn("/proc/self/fd");
        threads[cycle] = entriesIn("/proc/self/task");

        pw->kill();
        ASSERT_TRUE(pollUntil(5000, [&] { return allZero(mic->sampleWindow); }));
        for (int frame = 0; frame < 20; ++frame) {
            mic->poll();
            ASSERT_TRUE(allZero(mic->sampleWindow));
        }
        pw->start();
    }
    ASSERT_TRUE(waitForCapture(10000)) << pw->log();
    std::printf("fds over the cycles: %d %d %d, threads: %d %d %d\n", fds[0], fds[1], fds[2],
                threads[0], threads[1], threads[2]);
    EXPECT_EQ(fds[2], fds[1]);
    EXPECT_EQ(threads[2], threads[1]);
}

// A paused server delivers nothing for longer than a second: the capture counts as lost
// meanwhile, the polls go on without waiting for it, and once it continues the clip is
// heard again.
TEST_F(PipewireCapture, APausedServerHoldsNoPollAndIsHeardAfterItContinues) {
    std::vector<int16_t> clip = makeClip(*pw, "noise", 2.0);
    ASSERT_FALSE(clip.empty());
    mic->start();
    ASSERT_TRUE(waitForCapture(10000)) << pw->log();
    pw->pause();
    {
        ResumeLater resume([&] { pw->resume(); });
        pollFor(2500);
        EXPECT_FALSE(resume.waited()) << "a poll waited for the paused server";
        EXPECT_TRUE(allZero(mic->sampleWindow));
    }
    ASSERT_TRUE(waitForCapture(10000)) << "capture comes back\n" << pw->log();
    auto playback = pw->play(pw->directory() + "/noise.wav");
    std::vector<Snapshot> shots;
    EXPECT_TRUE(pollWhilePlaying(*playback, 15000, &shots));
    expectClipHeard(clip, shots);
}

class PipewireLateCapture : public PipewireCapture {
  protected:
    PipewireLateCapture() { startServer = false; }
};

TEST_F(PipewireLateCapture, AServerStartedAfterTheFirstOpenIsFound) {
    mic->start();
    pollFor(1500);
    ASSERT_FALSE(mic->capturing) << "this machine must have no capture device of its own";

    pw->start();
    auto up = pw->acceptingSince();
    ASSERT_TRUE(waitForCapture(10000)) << "the server that started later gives no device";
    std::printf("server up to first captured samples: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - up).count());
    std::vector<Snapshot> shots = pollFor(1000);
    for (size_t k = 0; k < shots.size(); ++k)
        ASSERT_TRUE(shots[k].capturing) << "capture stopped at poll " << k << "\n" << pw->log();
}

} // namespace
