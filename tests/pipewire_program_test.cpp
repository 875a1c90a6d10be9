// End to end on PipeWire: the real program on a private X server, its ALSA "default"
// the pipewire-alsa plugin of a private PipeWire whose loopback source plays a 1000 Hz
// tone. A source destroyed mid-tone leaves the picture at rest rather than frozen, and a
// new source brings the tone back; a server killed and restarted is heard again each
// time, with the program's descriptors and threads flat over the cycles; a server started
// after the program is heard.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/pipewire_server.h"
#include "tests/support/proc_entries.h"
#include "tests/support/program_run.h"
#include "tests/support/scene_view.h"
#include "tests/support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stripes of the waveform ring where only a window carrying sound raises it.
int raisedRing(const RgbImage& image) {
    Pixel raised = project(0.0, 5.2, -9.0);
    int n = 0;
    for (int y = raised.y - 12; y <= raised.y + 12; ++y)
        for (int x = raised.x - 12; x <= raised.x + 12; ++x) {
            const uint8_t* c = image.at(x, y);
            n += c[1] > 150 && c[2] > 150 && c[0] < 120;
        }
    return n;
}

bool toneShown(const RgbImage& image) {
    bool lit = image.width == 1280;
    for (int j = 4; j < 12 && lit; ++j)
        lit = segmentLit(image, j);
    return lit && raisedRing(image) > 10;
}

// 40 s of a 1000 Hz sine of amplitude 10 000: band 9's own frequency.
std::string writeTone(const PipewireServer& pw) {
    std::string clip = pw.directory() + "/tone.wav";
    std::string make = "sox -q -n -r 16000 -c 1 -b 16 -e signed-integer '" + clip +
                       "' synth 40 sine 1000 vol 0.30518";
    return std::system(make.c_str()) == 0 ? clip : std::string();
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class PipewireProgram : public ::testing::Test {
  protected:
    // As in pipewire_capture_test: in CI a missing plugin or package fails, elsewhere it
    // skips with the reason.
    void SetUp() override {
        std::string why = PipewireServer::unavailable();
        if (!why.empty()) {
            if (std::getenv("CI") != nullptr)
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        pw = std::make_unique<PipewireServer>(startServer);
        tone = writeTone(*pw);
        ASSERT_FALSE(tone.empty()) << "sox must make the tone";
        std::vector<std::string> env = pw->clientEnv();
        env.push_back("DISPLAY=" + server.name());
        run = std::make_unique<ProgramRun>(programPath(), env, sourceDir());
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        w = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(w, 0u) << run->output();
        ASSERT_TRUE(waitForFrameAndStatus(display, w, *run)) << run->output();
    }
    void TearDown() override {
        if (display == nullptr)
            return;
        if (w != 0) {
            sendDeleteWindow(display, w);
            int code = -1;
            EXPECT_TRUE(run->waitExit(30000, &code)) << "the close must not wait for the server";
            EXPECT_EQ(code, 0) << run->output();
        }
        XCloseDisplay(display);
    }

    bool startServer = true;
    std::unique_ptr<PipewireServer> pw;
    XServer server;
    std::string tone;
    std::unique_ptr<ProgramRun> run;
    Display* display = nullptr;
    Window w = 0;
};

TEST_F(PipewireProgram, ADestroyedSourceLeavesThePictureAtRestAndANewSourceBringsTheToneBack) {
    auto playback = pw->play(tone);
    RgbImage picture;
    bool shown = waitForPicture(display, w, 30000, &picture, toneShown);
    writePng(artifactPath("pipewire_program_tone.png"), picture);
    ASSERT_TRUE(shown) << "bar 9 lit and the ring raised; " << run->output() << pw->log();

    pw->destroySource();
    auto gone = Clock::now();
    bool rest = waitForPicture(display, w, 10000, &picture,
                               [](const RgbImage& image) { return raisedRing(image) == 0; });
    std::printf("source destroyed to the ring at rest: %.0f ms\n", msSince(gone));
    writePng(artifactPath("pipewire_program_source_gone.png"), picture);
    ASSERT_TRUE(rest) << "the picture froze on the last samples of a source that went away";

    playback.reset();
    pw->addSource();
    auto again = pw->play(tone);
    shown = waitForPicture(display, w, 30000, &picture, toneShown);
    writePng(artifactPath("pipewire_program_new_source.png"), picture);
    EXPECT_TRUE(shown) << "a new source brings the tone back; " << run->output() << pw->log();
}

TEST_F(PipewireProgram, AKilledServerIsHeardAgainEachTimeItReturnsWithFdsAndThreadsFlat) {
    std::string proc = "/proc/" + std::to_string(run->pid());
    int fds[3] = {}, threads[3] = {};
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto playback = pw->play(tone);
        RgbImage picture;
        bool shown = waitForPicture(display, w, 30000, &picture, toneShown);
        if (cycle > 0)
            std::printf("server up to the tone shown: %.0f ms\n", msSince(pw->acceptingSince()));
        ASSERT_TRUE(shown) << run->output() << pw->log();
        fds[cycle] = entriesIn(proc + "/fd");
        threads[cycle] = entriesIn(proc + "/task");

        pw->kill();
        ASSERT_TRUE(waitForPicture(display, w, 10000, &picture, [](const RgbImage& image) {
            return raisedRing(image) == 0;
        })) << "the picture comes to rest when the server dies";
        pw->start();
    }
    std::printf("program fds over the cycles: %d %d %d, threads: %d %d %d\n", fds[0], fds[1],
                fds[2], threads[0], threads[1], threads[2]);
    EXPECT_EQ(fds[2], fds[1]);
    EXPECT_EQ(threads[2], threads[1]);
}

class PipewireLateProgram : public PipewireProgram {
  protected:
    PipewireLateProgram() { startServer = false; }
};

TEST_F(PipewireLateProgram, AServerStartedAfterTheProgramIsHeard) {
    pw->start();
    auto playback = pw->play(tone);
    RgbImage picture;
    bool shown = waitForPicture(display, w, 30000, &picture, toneShown);
    std::printf("server up to the tone shown: %.0f ms\n", msSince(pw->acceptingSince()));
    writePng(artifactPath("pipewire_program_late_server.png"), picture);
    EXPECT_TRUE(shown) << run->output() << pw->log();
}

} // namespace
