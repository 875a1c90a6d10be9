// End to end: the real program on a private X server, listening to a private PulseAudio
// whose default source plays a 1000 Hz tone, shows bar 9 lit and the rings moving; and
// it hears the tone from a server that starts after it or was paused at its start.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/program_run.h"
#include "tests/support/pulse_server.h"
#include "tests/support/scene_view.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

namespace {

int countIn(const RgbImage& image, Pixel centre, int half,
            const std::function<bool(const uint8_t*)>& test) {
    int n = 0;
    for (int y = centre.y - half; y <= centre.y + half; ++y)
        for (int x = centre.x - half; x <= centre.x + half; ++x)
            n += test(image.at(x, y));
    return n;
}

int differingIn(const RgbImage& a, const RgbImage& b, Pixel centre, int half) {
    int n = 0;
    for (int y = centre.y - half; y <= centre.y + half; ++y)
        for (int x = centre.x - half; x <= centre.x + half; ++x)
            n += a.at(x, y)[0] != b.at(x, y)[0] || a.at(x, y)[1] != b.at(x, y)[1] ||
                 a.at(x, y)[2] != b.at(x, y)[2];
    return n;
}

// 40 s of a 1000 Hz sine of amplitude 10 000, 16 kHz mono: band 9's own frequency.
std::string writeTone(const PulseServer& pulse) {
    std::string clip = pulse.directory() + "/tone.raw";
    std::ofstream out(clip, std::ios::binary);
    for (int i = 0; i < 16000 * 40; ++i) {
        auto v = static_cast<int16_t>(10000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
        char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
    return clip;
}

// Waits for bar 9 to light all its upper segments; the last picture looked at goes to
// *image when given.
bool waitForLitBar(Display* display, Window w, int timeoutMs, RgbImage* image = nullptr) {
    RgbImage picture;
    bool lit = false;
    for (int waited = 0; waited < timeoutMs && !lit; waited += 100) {
        sleepMs(100);
        picture = grabWindow(display, w, 1280, 720);
        lit = picture.width == 1280;
        for (int j = 4; j < 12 && lit; ++j)
            lit = segmentLit(picture, j);
    }
    if (image != nullptr)
        *image = picture;
    return lit;
}

// A sound server started a few seconds after the program, with the system's ALSA rule
// that sends "default" to the server only if it ran when ALSA read its configuration.
TEST(SceneLive, AServerStartedAfterTheProgramIsHeard) {
    PulseServer pulse(false);
    XServer server;
    std::string clip = writeTone(pulse);
    std::vector<std::string> env = pulse.clientEnv(PulseServer::AlsaDefault::systemRule);
    env.push_back("DISPLAY=" + server.name());
    ProgramRun run(programPath(), env, sourceDir());
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run.output();
    ASSERT_TRUE(waitForFrameAndStatus(display, w, run)) << run.output();
    sleepMs(2000);

    pulse.start();
    auto up = pulse.acceptingSince();
    auto playback = pulse.play(clip);
    RgbImage picture;
    bool lit = waitForLitBar(display, w, 30000, &picture);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - up).count();
    std::printf("server up to the tone's bar lit: %.0f ms\n", ms);
    writePng(artifactPath("scene_live_late_server.png"), picture);
    EXPECT_TRUE(lit) << "the picture follows the tone; " << run.output() << pulse.log();

    sendDeleteWindow(display, w);
    int code = -1;
    EXPECT_TRUE(run.waitExit(30000, &code));
    EXPECT_EQ(code, 0) << run.output();
    XCloseDisplay(display);
}

// A sound server stopped with SIGSTOP answers nothing. The program draws, prints its
// status and closes all the same; once the server continues, the tone is heard.
TEST(SceneLive, APausedServerHoldsNeitherTheWindowNorTheClose) {
    PulseServer pulse;
    XServer server;
    std::string clip = writeTone(pulse);
    std::vector<std::string> env = pulse.clientEnv();
    env.push_back("DISPLAY=" + server.name());
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "closed while paused");
        pulse.pause();
        ProgramRun run(programPath(), env, sourceDir());
        Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(w, 0u) << run.output();
        ASSERT_TRUE(waitForFrameAndStatus(display, w, run)) << run.output();
        if (resume) {
            pulse.resume();
            auto playback = pulse.play(clip);
            RgbImage picture;
            bool lit = waitForLitBar(display, w, 30000, &picture);
            writePng(artifactPath("scene_live_resumed_server.png"), picture);
            EXPECT_TRUE(lit) << "capture comes back; " << run.output() << pulse.log();
        }
        auto asked = std::chrono::steady_clock::now();
        sendDeleteWindow(display, w);
        int code = -1;
        ASSERT_TRUE(run.waitExit(10000, &code)) << "the close must not wait for the server";
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        std::printf("close %s: exit after %.0f ms\n", resume ? "after the resume" : "while paused",
                    ms);
        EXPECT_EQ(code, 0) << run.output();
        pulse.resume();
        for (int attempt = 0; attempt < 100; ++attempt)
            if (waitForWindow(display, "_QV_Murmurglow_", 20) == 0)
                break;
    }
    XCloseDisplay(display);
}

TEST(SceneLive, AToneLightsItsBarAndMovesTheRings) {
    PulseServer pulse;
    XServer server;
    auto playback = pulse.play(writeTone(pulse));

    std::vector<std::string> env = pulse.clientEnv();
    env.push_back("DISPLAY=" + server.name());
    ProgramRun run(programPath(), env, sourceDir());
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    Window w = waitForWindow(display, "_QV_Murmurglow_", 30000);
    ASSERT_NE(w, 0u) << run.output();

    RgbImage first;
    bool lit = false;
    for (int attempt = 0; attempt < 300 && !lit; ++attempt) {
        sleepMs(100);
        first = grabWindow(display, w, 1280, 720);
        lit = first.width == 1280;
        for (int j = 4; j < 12 && lit; ++j)
            lit = segmentLit(first, j);
    }
    // Bar 0 at +75 degrees: dark once the tone fills the window.
    auto bar0Dark = [](const RgbImage& image, int segment) {
        Pixel p = aroundAxis(75.0, segment + 0.5, 13.2);
        const uint8_t* c = image.at(p.x, p.y);
        return c[0] + c[1] + c[2] < 90;
    };
    // The bar lights as soon as the tone fills part of the 0.2 s window; the waveform ring's
    // middle shows it only once the window holds nothing else. The window's first frames,
    // tone cut off by silence, spread into the low bands, and the peak that this leaves on
    // bar 0 falls back one segment per so many frames, however slowly a loaded machine
    // draws them.
    if (lit) {
        sleepMs(500);
        for (int attempt = 0; attempt < 200; ++attempt) {
            first = grabWindow(display, w, 1280, 720);
            bool dark = true;
            for (int j = 4; j < 12 && dark; ++j)
                dark = bar0Dark(first, j);
            if (dark)
                break;
            sleepMs(100);
        }
    }
    writePng(artifactPath("scene_live_tone.png"), first);
    EXPECT_TRUE(lit) << "bar 9 lights all its segments; " << run.output() << pulse.log();

    for (int j = 4; j < 12; ++j)
        EXPECT_TRUE(bar0Dark(first, j)) << "bar 0 segment " << j;
    // The waveform ring's near side swings 1.5 above its rest height of 4: its stripes
    // reach where the ring of a silent window never goes.
    Pixel raised = project(0.0, 5.2, -9.0);
    auto cyan = [](const uint8_t* c) { return c[1] > 150 && c[2] > 150 && c[0] < 120; };
    EXPECT_GT(countIn(first, raised, 12, cyan), 10) << "the waveform ring is raised";

    // Later frames, taken from the capture as it goes on, move the rings.
    RgbImage second;
    for (int attempt = 0; attempt < 100; ++attempt) {
        sleepMs(100);
        second = grabWindow(display, w, 1280, 720);
        if (second.width == 1280 && differingIn(first, second, raised, 12) > 20 &&
            segmentLit(second, 11))
            break;
    }
    writePng(artifactPath("scene_live_tone_later.png"), second);
    EXPECT_GT(differingIn(first, second, raised, 12), 20) << "the rings move from frame to frame";
    EXPECT_TRUE(segmentLit(second, 11)) << "the bar stays lit while the tone plays";

    sendDeleteWindow(display, w);
    int code = -1;
    EXPECT_TRUE(run.waitExit(30000, &code));
    EXPECT_EQ(code, 0) << run.output();
    XCloseDisplay(display);
}

} // namespace
