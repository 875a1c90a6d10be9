// Scene drawing on a real GL context (Mesa under the test binary's Xvfb): the uploads,
// the GL state a frame leaves, ripple and bar timelines, and pictures of known sound
// checked where the scene puts things. Screenshots are kept as artifacts.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/murmurglow.h"
#include "scene/scene_tables.h"
#include "tests/support/gl_context.h"
#include "tests/support/x_server.h"

namespace {

GLint getInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

using Pixel = WindowPixel;

// Point at height y, distance r from the axis, after a rotation of degrees about y.
Pixel projectAround(double degrees, double y, double r) {
    double a = degrees * M_PI / 180.0;
    return projectToWindow(r * std::sin(a), y, r * std::cos(a));
}

int difference(const RgbImage& a, const RgbImage& b, Pixel p) {
    int sum = 0;
    for (int c = 0; c < 3; ++c)
        sum += std::abs(a.at(p.x, p.y)[c] - b.at(p.x, p.y)[c]);
    return sum;
}

// Whether a pixel within two of p (the width of a line) passes the test.
template <typename Test> bool anyNear(const RgbImage& image, Pixel p, Test test) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            Pixel q{p.x + dx, p.y + dy};
            if (q.onScreen() && test(image.at(q.x, q.y)))
                return true;
        }
    return false;
}

class SceneDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        // Wholly on the screen, so that the shown picture can be read back.
        glutPositionWindow(0, 0);
        pumpGLEvents();
        d = std::make_unique<QV_Murmurglow>();
        d->initScene();
    }

    // One frame as the frame driver runs it after the analysis, without the counter step.
    RgbImage frame() {
        d->updateWaveRing();
        d->updateBandRings();
        d->drawFrame();
        return shownGLPicture();
    }

    // Only the bar step of a frame (levels, then bars with their peaks), for the long
    // timelines: the rest of the frame does not touch the bars.
    void barsOnlyFrame() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        computeBarLevels(*d);
        d->drawBars();
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    void silence() {
        for (int32_t& s : d->mic.sampleWindow)
            s = 0;
        for (float& b : d->analyzer.bands)
            b = 0.0f;
        d->analyzer.level = 0;
    }

    // A 1000 Hz sine of amplitude 10 000 in the window, analysed as the frame does.
    void tone() {
        silence();
        for (int i = 0; i < 3200; ++i)
            d->mic.sampleWindow[i] =
                static_cast<int32_t>(10000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
        d->analyzer.start(d->musicMode.load());
        d->analyzer.update(d->mic.sampleWindow);
    }

    std::unique_ptr<QV_Murmurglow> d;
};

// The model-view matrix the level circle is drawn with at a frame counter.
std::vector<float> levelCircleMatrix(QV_Murmurglow& d, int64_t counter) {
    d.frameCounter = static_cast<int32_t>(static_cast<uint32_t>(counter));
    d.drawLevelCircle();
    std::vector<float> m(16);
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

// After days of frames the circle turns as it did in the first minutes: half a degree a
// frame, with the same angle as the counter taken modulo one whole turn of 720 frames.
TEST_F(SceneDraw, TheLevelCircleTurnsEvenlyAfterLongRuns) {
    glEnableClientState(GL_VERTEX_ARRAY);
    for (int64_t base : {int64_t{1} << 24, int64_t{1} << 31, (int64_t{1} << 32) - 3}) {
        for (int64_t c = base - 3; c <= base + 3; ++c) {
            SCOPED_TRACE(c);
            std::vector<float> late = levelCircleMatrix(*d, c);
            std::vector<float> early = levelCircleMatrix(*d, (c % (int64_t{1} << 32)) % 720);
            for (int k = 0; k < 16; ++k)
                ASSERT_NEAR(late[k], early[k], 1e-5f) << "entry " << k;
        }
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
}

TEST_F(SceneDraw, UploadsWholeArraysWithDynamicUsage) {
    tone();
    d->frameCounter = 5;
    d->updateWaveRing();
    d->updateBandRings();
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), 0);
    struct Case {
        GLName buffer;
        GLint size;
        const void* data;
    } cases[] = {
        {d->wavePositionBuffer, 38400, d->wavePositions},
        {d->bandRingPositionBuffers[0], 38400, d->bandRingPositions[0]},
        {d->bandRingPositionBuffers[49], 38400, d->bandRingPositions[49]},
        {d->bandRingColourBuffers[0], 51200, d->bandRingColours[0]},
        {d->bandRingColourBuffers[49], 51200, d->bandRingColours[49]},
    };
    for (const Case& c : cases) {
        glBindBuffer(GL_ARRAY_BUFFER, c.buffer);
        GLint size = 0, usage = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
        std::vector<uint8_t> bytes(c.size);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, c.size, bytes.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
        EXPECT_EQ(0, std::memcmp(bytes.data(), c.data, c.size));
    }
}

TEST_F(SceneDraw, FrameLeavesTheStateAsItFoundIt) {
    tone();
    d->startRipple();
    d->barPeak[3] = 4;
    d->cameraPanelShown = true;
    for (int i = 0; i < 2; ++i)
        frame();

    for (GLenum array : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY})
        EXPECT_FALSE(glIsEnabled(array)) << array;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    for (float c : colour)
        EXPECT_EQ(c, 1.0f);

    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getInt(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(getInt(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(getInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getInt(GL_CULL_FACE_MODE), GL_BACK);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 50.0f / 255.0f);
    GLdouble proj[16];
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    EXPECT_NEAR(proj[5], 1.0 / std::tan(M_PI / 6.0), 1e-6) << "the projection is untouched";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneDraw, ARippleIsDrawnElevenTimesGrowingAndFading) {
    silence();
    RgbImage still = frame();
    d->startRipple();
    int strongest = 0, previous = 1 << 30;
    for (int age = 0; age <= 11; ++age) {
        SCOPED_TRACE("age " + std::to_string(age));
        bool drawn = d->ripples[0].active;
        EXPECT_EQ(drawn, age <= 10);
        RgbImage image = frame();
        if (age == 0 || age == 5)
            writePng(artifactPath("scene_ripple_age" + std::to_string(age) + ".png"), image);
        // The crest lies at 0.9 of the half-width: look for it on the far side.
        float scale = ((static_cast<float>(age) * 3.0f) / 10.0f + 1.0f) * 13.0f;
        int best = 0;
        double bestR = 0;
        for (double r = 1.0; r < 60.0; r += 0.05) {
            Pixel p = projectAround(0.0, 0.0, r);
            if (!p.onScreen())
                continue;
            int diff = difference(image, still, p);
            if (diff > best) {
                best = diff;
                bestR = r;
            }
        }
        if (age <= 9) {
            EXPECT_GT(best, 20) << "visible";
            EXPECT_NEAR(bestR, 0.9 * scale, 0.05 * scale) << "its crest";
            // Under the level circle at age 0; beyond it, it fades as it grows.
            if (age >= 2) {
                EXPECT_LE(best, previous + 8) << "fades as it grows";
            }
            previous = best;
            strongest = std::max(strongest, best);
        } else {
            EXPECT_TRUE(image.pixels == still.pixels) << "opacity 0 at age 10, then gone";
        }
    }
    EXPECT_FALSE(d->ripples[0].active);
    EXPECT_GT(strongest, 60);
}

TEST_F(SceneDraw, PeakFallsBackOneSegmentEveryElevenFrames) {
    silence();
    d->analyzer.bands[2] = 1500.0f; // five segments
    std::vector<int> shownPeaks;
    for (int f = 0; f < 60; ++f) {
        shownPeaks.push_back(d->barPeak[2]); // the outlines of this frame
        barsOnlyFrame();
        d->analyzer.bands[2] = 0.0f;
        EXPECT_LE(d->barHold[2], 10);
    }
    auto expectedPeak = [](int f) {
        if (f == 0)
            return 0;
        if (f <= 10)
            return 5;
        return std::max(0, 5 - 1 - (f - 11) / 11);
    };
    for (int f = 0; f < 60; ++f)
        EXPECT_EQ(shownPeaks[f], expectedPeak(f)) << "frame F + " << f;
    EXPECT_EQ(d->barPeak[2], 0);
}

TEST_F(SceneDraw, PeakRisesWithinTheFrameAndHoldCountsWithoutALevel) {
    silence();
    d->barPeak[1] = 3;
    d->analyzer.bands[1] = 1500.0f;
    frame();
    EXPECT_EQ(d->barPeak[1], 5) << "the next frame shows five outlines";
    EXPECT_EQ(d->barHold[1], 1);

    EXPECT_EQ(d->barHold[0], 1);
    for (int frames = 2; frames <= 23; ++frames) {
        barsOnlyFrame();
        EXPECT_EQ(d->barPeak[0], 0);
        EXPECT_EQ(d->barHold[0], frames % 11) << "a bar without level or peak";
    }
}

// Pixels of the scene for silence and for a tone, at the places the view puts things.
TEST_F(SceneDraw, PicturesOfSilenceAndOfATone) {
    silence();
    RgbImage quiet = frame();
    writePng(artifactPath("scene_silence.png"), quiet);

    for (Pixel p : {Pixel{3, 3}, Pixel{1276, 3}, Pixel{640, 3}, Pixel{3, 400}}) {
        const uint8_t* c = quiet.at(p.x, p.y);
        EXPECT_EQ(c[0], 50) << p.x << "," << p.y << ": background";
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[2], 0);
    }
    const uint8_t* centre = quiet.at(projectToWindow(0, 0, 0).x, projectToWindow(0, 0, 0).y);
    EXPECT_GT(centre[0], 70) << "the level circle";
    EXPECT_GT(centre[0], 2 * centre[1]);
    Pixel wave = projectToWindow(d->wavePositions[1600][0], 4.0, d->wavePositions[1600][2]);
    const uint8_t* cyan = quiet.at(wave.x, wave.y);
    EXPECT_LT(cyan[0], 80) << "the flat waveform ring at height 4, cyan at its middle";
    EXPECT_GT(cyan[1], 200);
    EXPECT_GT(cyan[2], 200);

    tone();
    frame();
    RgbImage loud = frame(); // the second frame also shows the peak outlines
    writePng(artifactPath("scene_tone_1000hz.png"), loud);

    EXPECT_GE(d->analyzer.bands[9], 3600.0f) << "the tone falls in band 9";
    EXPECT_EQ(d->barLevel[9], 12);
    for (int b = 0; b < 9; ++b)
        EXPECT_EQ(d->barLevel[b], 0);
    // Bar 9 stands at -75 degrees with all twelve segments lit in their colours; bar 0
    // at +75 degrees shows nothing. The lower four stand behind the rings.
    for (int j = 4; j < 12; ++j) {
        SCOPED_TRACE("segment " + std::to_string(j));
        Pixel lit = projectAround(-75.0, j + 0.5, 13.2);
        ASSERT_TRUE(lit.onScreen());
        const uint8_t* c = loud.at(lit.x, lit.y);
        const float* base = d->segmentFillColours[j][1];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], base[k] * 255.0f * base[3] + (k == 0 ? 50 : 0) * (1 - base[3]), 40)
                << "channel " << k;
        Pixel dark = projectAround(75.0, j + 0.5, 13.2);
        EXPECT_EQ(difference(loud, quiet, dark), 0);
    }
    // The waveform ring is raised and lowered by the tone around height 4.
    int highest = 1400;
    for (int i = 1400; i < 1800; ++i)
        if (d->wavePositions[i][1] > d->wavePositions[highest][1])
            highest = i;
    EXPECT_NEAR(d->wavePositions[highest][1], 4.0f + 10000.0f * 5.0f / 32768.0f, 0.01f);
    Pixel crest = projectToWindow(d->wavePositions[highest][0], d->wavePositions[highest][1],
                                  d->wavePositions[highest][2]);
    EXPECT_TRUE(anyNear(loud, crest, [](const uint8_t* c) { return c[1] > 200 && c[2] > 200; }))
        << "the ring passes through its raised vertex";
    // Band ring 9 rises to its band value x 5 / 32768 above -0.05 on the near side.
    int ringTop = 1400;
    for (int k = 1400; k < 1800; ++k)
        if (d->bandRingPositions[9][k][1] > d->bandRingPositions[9][ringTop][1])
            ringTop = k;
    const float* top = d->bandRingPositions[9][ringTop];
    EXPECT_NEAR(top[1], d->analyzer.bands[9] * 5.0f / 32768.0f - 0.05f, 0.01f);
    Pixel band = projectToWindow(top[0], top[1], top[2]);
    EXPECT_TRUE(anyNear(loud, band, [](const uint8_t* c) {
        return c[0] > 200 && c[1] > 150 && c[2] > 150;
    })) << "band ring 9, near white, at its crest";
}

// Every band sounding, falling with frequency, with ripples running: the inner rings
// white, the outer red, the bars falling from left to right.
TEST_F(SceneDraw, PictureOfBroadSound) {
    silence();
    for (int j = 0; j < 50; ++j)
        d->analyzer.bands[j] = 4000.0f - 70.0f * j;
    for (int i = 0; i < 3200; ++i)
        d->mic.sampleWindow[i] =
            static_cast<int32_t>(6000.0 * std::sin(i * 0.0471) * std::sin(i * 0.0031));
    d->analyzer.level = 800;
    d->frameCounter = 120;
    for (int f = 0; f < 8; ++f) {
        if (f % 3 == 0)
            d->startRipple();
        frame();
        d->frameCounter += 1;
    }
    RgbImage image = frame();
    writePng(artifactPath("scene_broad_sound.png"), image);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ(d->barLevel[b], barLevelFor(4000.0f - 70.0f * b)) << b;
    // Near-side vertices of the innermost and outermost ring, at their height.
    for (int j : {0, 49}) {
        int top = 1400;
        for (int k = 1400; k < 1800; ++k)
            if (d->bandRingPositions[j][k][1] > d->bandRingPositions[j][top][1])
                top = k;
        const float* p = d->bandRingPositions[j][top];
        EXPECT_TRUE(anyNear(image, projectToWindow(p[0], p[1], p[2]),
                            [j](const uint8_t* c) {
                                return j == 0 ? c[1] > 150 && c[2] > 150 : c[0] > 150 && c[1] < 120;
                            }))
            << "ring " << j;
    }
}

TEST_F(SceneDraw, ALevelAtTheLimitLooksLikeAnyHigherLevel) {
    for (bool music : {false, true}) {
        SCOPED_TRACE(music ? "music mode" : "call mode");
        d->musicMode.store(music);
        silence();
        int32_t limit = music ? 5000 : 1000;
        d->analyzer.bands[40] = 3000.0f; // a band ring that shows its opacity, feeding no bar
        d->analyzer.level = limit;
        RgbImage atLimit = frame();
        d->analyzer.level = 4 * limit;
        RgbImage above = frame();
        d->analyzer.level = limit - limit / 10;
        RgbImage below = frame();
        EXPECT_TRUE(atLimit.pixels == above.pixels);
        EXPECT_FALSE(atLimit.pixels == below.pixels);
    }
}

} // namespace
