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
#include "tests/support/x_server.h"

namespace {

struct Pixel {
    int x, y; // rows from the top of the window
};

// Where the scene's fixed view (eye (0, 9, -18) looking at (0, 2, 0), 60 degrees, aspect
// 1280/720, near 1, far 100) puts a world point in the 1280 x 720 window.
Pixel project(double x, double y, double z) {
    const double eye[3] = {0, 9, -18};
    double f[3] = {0 - eye[0], 2 - eye[1], 0 - eye[2]};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& c : f)
        c /= fl;
    // s = f x up, u = s x f, with up (0, 1, 0)
    double s[3] = {-f[2], 0, f[0]};
    double sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
    s[0] /= sl;
    s[2] /= sl;
    double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    double p[3] = {x - eye[0], y - eye[1], z - eye[2]};
    double vx = s[0] * p[0] + s[1] * p[1] + s[2] * p[2];
    double vy = u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
    double vz = -(f[0] * p[0] + f[1] * p[1] + f[2] * p[2]);
    double cot = 1.0 / std::tan(M_PI / 6.0);
    double ndcX = cot / (1280.0 / 720.0) * vx / -vz;
    double ndcY = cot * vy / -vz;
    return {static_cast<int>(std::lround((ndcX + 1) / 2 * 1280)),
            719 - static_cast<int>(std::lround((ndcY + 1) / 2 * 720))};
}

Pixel aroundAxis(double degrees, double y, double r) {
    double a = degrees * M_PI / 180.0;
    return project(r * std::sin(a), y, r * std::cos(a));
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The segment colours of a bar where nothing stands behind them: base colour blended
// over the background (50, 0, 0) with the segment's alpha.
bool segmentLit(const RgbImage& image, int segment) {
    Pixel p = aroundAxis(-75.0, segment + 0.5, 13.2);
    float x = static_cast<float>(segment);
    float base[3];
    if (segment < 4) {
        base[0] = 1, base[1] = x * 0.125f + 0.5f, base[2] = 0;
    } else if (segment < 8) {
        base[0] = 1 - (x - 4) * 0.25f, base[1] = 1, base[2] = 0;
    } else {
        base[0] = 0, base[1] = 1, base[2] = (x - 8) * 0.25f;
    }
    float alpha = x / 11.0f * 0.7f + 0.3f;
    const uint8_t* c = image.at(p.x, p.y);
    for (int k = 0; k < 3; ++k) {
        float expected = base[k] * 255 * alpha + (k == 0 ? 50 : 0) * (1 - alpha);
        if (std::fabs(c[k] - expected) > 45)
            return false;
    }
    return true;
}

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

// Waits until the program has drawn a frame and printed its status.
bool waitForFrameAndStatus(Display* display, Window w, ProgramRun& run) {
    for (int attempt = 0; attempt < 400; ++attempt) {
        RgbImage image = grabWindow(display, w, 1280, 720);
        if (image.width == 1280 && image.at(3, 3)[0] == 50 &&
            run.output().find("No camera is available.") != std::string::npos)
            return true;
        sleepMs(50);
    }
    return false;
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
