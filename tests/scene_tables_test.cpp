// The scene's fixed numbers, computed without GL: ring sine table, fade, waveform and band
// rings, unit quad, bar segment colours, and the wide-path conversion of the texture loader.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "scene/scene_tables.h"

namespace {

// The arrays the scene set-up fills, under the display object's names.
struct Tables {
    // The helpers below loop over 3200 vertices and 50 rings by literal counts, so they assume
    // kRingVertices and kBandRings have those sizes.
    float ringSineTable[kRingVertices];
    float waveColours[kRingVertices][4];
    float wavePositions[kRingVertices][3];
    float bandRingColours[kBandRings][kRingVertices][4];
    float bandRingPositions[kBandRings][kRingVertices][3];
    float quadPositions[6][3];
    float quadTexCoords[6][2];
    float segmentOutline[4][3];
    float segmentFillColours[12][6][4];
    float segmentOutlineColours[12][4][4];
};

class SceneTables : public ::testing::Test {
  protected:
    void SetUp() override {
        // The band arrays alone take 50 × 3200 × 7 floats, about 4.5 MB, so the tables live on the
        // heap; make_unique value-initialises them, so any entry a fill leaves untouched reads as
        // zero.
        d = std::make_unique<Tables>();
        fillRingSineTable(d->ringSineTable);
        // Radius 9 is the one the z values of ±9 in WaveformRingVertices expect.
        fillWaveRing(d->waveColours, d->wavePositions, 9.0f);
        fillBandRings(d->bandRingColours, d->bandRingPositions);
        fillUnitQuad(d->quadPositions, d->quadTexCoords);
        fillSegmentGeometry(d->segmentOutline, d->segmentFillColours, d->segmentOutlineColours);
    }
    std::unique_ptr<Tables> d;
};

// Angle of a ring vertex about the y axis, in -pi..pi.
double angleOf(const float* p) {
    // atan2(z, x) measures from the +x axis toward +z, so a vertex at (0, 0, 9) gives pi/2.
    return std::atan2(static_cast<double>(p[2]), static_cast<double>(p[0]));
}

double wrapAngle(double a) {
    // std::remainder folds an angle into [-pi, pi], so an expected angle summed over many turns,
    // such as -312.526, compares directly with what atan2 returns.
    return std::remainder(a, 2.0 * M_PI);
}

// The mean distance from the y axis over all 3200 vertices of one ring; y is left out because the
// rings lie flat.
double meanRadius(const float (*ring)[3]) {
    double sum = 0.0;
    for (int k = 0; k < 3200; ++k)
        sum += std::hypot(static_cast<double>(ring[k][0]), static_cast<double>(ring[k][2]));
    return sum / 3200.0;
}

// Entries 0 and 40 must be exact, while entry 160 may carry a few millionths of rounding; the last
// entry must show the drift that summing the angle step by step builds up, within 5e-4.
TEST_F(SceneTables, RingSineTableEntries) {
    EXPECT_EQ(d->ringSineTable[0], 0.0f);
    EXPECT_EQ(d->ringSineTable[40], 1.0f);
    EXPECT_NEAR(d->ringSineTable[160], 0.0f, 3e-6);
    EXPECT_NEAR(d->ringSineTable[3199], -0.0425f, 5e-4) << "the accumulated angle drifts";
}

TEST_F(SceneTables, FadeIsOneInTheMiddleAndZeroOnlyAtTheStart) {
    for (int i = 0; i < 3200; ++i) {
        float f = ringFade(static_cast<float>(i));
        // Only the flat middle 1120..2080 may reach 1, and only vertex 0 may reach 0, so the
        // ring's far end never fades out fully.
        if (i >= 1120 && i <= 2080)
            ASSERT_EQ(f, 1.0f) << i;
        else
            ASSERT_LT(f, 1.0f) << i;
        if (i == 0)
            ASSERT_EQ(f, 0.0f);
        else
            ASSERT_GT(f, 0.0f) << i;
    }
    // The flat middle leaves edges of 1120 vertices on each side (0..1120 and 2080..3200), and
    // vertex 3199, one step from the end, is expected at a single step of such an edge: 1/1120.
    EXPECT_NEAR(ringFade(3199.0f), 1.0f / 1120.0f, 1e-7);
}

TEST_F(SceneTables, WaveformRingVertices) {
    struct Case {
        int vertex;
        float r, g, b, a;
        float x, z;
    } cases[] = {
        {0, 0, 0, 1, 0, 2.8e-6f, 9.0f},
        {1600, 0, 1, 1, 1, -0.000695f, -9.0f},
        {3199, 0, 1, 0.000625f, 0.000893f, 0.0166f, 9.0f}, // drifted short of one turn
    };
    // Vertex 1600 is half way round: z flips from 9 to -9 and the colour goes from blue at zero
    // alpha to cyan at full alpha; the alpha 0.000893 at 3199 is the 1/1120 fade above.
    for (const Case& c : cases) {
        const float* col = d->waveColours[c.vertex];
        EXPECT_EQ(col[0], c.r) << c.vertex;
        EXPECT_FLOAT_EQ(col[1], c.g) << c.vertex;
        EXPECT_NEAR(col[2], c.b, 5e-7) << c.vertex;
        EXPECT_NEAR(col[3], c.a, 5e-7) << c.vertex;
        const float* p = d->wavePositions[c.vertex];
        // Vertex 0 is held to 1e-7 around its small nonzero x; the others only to 1e-4, because
        // their angles come from the drifting sum.
        EXPECT_NEAR(p[0], c.x, c.vertex == 0 ? 1e-7 : 1e-4) << c.vertex;
        EXPECT_NEAR(p[2], c.z, 1e-4) << c.vertex;
        EXPECT_EQ(p[1], 0.0f) << "heights belong to the frame";
    }
}

// The two ends fit steps of 0.02 and 0.04 per ring: 1 − 49 × 0.02 = 0.02 for green and blue, and
// 9.75 + 49 × 0.04 = 11.71 for the radius of ring 49.
TEST_F(SceneTables, BandRingColoursAndRadii) {
    struct Case {
        int ring;
        float gb;
        double radius;
    } cases[] = {{0, 1.0f, 9.75}, {49, 0.02f, 11.709998}};
    for (const Case& c : cases) {
        for (int k : {0, 1, 1120, 1600, 2080, 3199}) {
            const float* col = d->bandRingColours[c.ring][k];
            EXPECT_EQ(col[0], 1.0f);
            EXPECT_NEAR(col[1], c.gb, 1e-7) << c.ring;
            EXPECT_NEAR(col[2], c.gb, 1e-7) << c.ring;
            // Alpha is compared exactly, so it must come out as the same float product of the fade
            // and 0.2.
            EXPECT_EQ(col[3], ringFade(static_cast<float>(k)) * 0.2f) << c.ring << "," << k;
        }
        EXPECT_EQ(d->bandRingColours[c.ring][1600][3], 0.2f);
        // The mean over the ring averages out the sine and cosine rounding, so it tells
        // the accumulated radius from a computed one (11.71).
        EXPECT_NEAR(meanRadius(d->bandRingPositions[c.ring]), c.radius, 3e-7) << c.ring;
    }
    // Ring 49's mean must differ from 11.71 by more than 1e-6, so a radius computed afresh for
    // each ring fails where the accumulated 11.709998 passes.
    EXPECT_GT(std::fabs(meanRadius(d->bandRingPositions[49]) - 11.71), 1e-6);
}

TEST_F(SceneTables, BandRingAnglesRunOnFromRingToRing) {
    // Angles decrease around a ring, and ring 1 continues about a turn below ring 0's pi/2 instead
    // of restarting; ring 49's last vertex reaches -312.526, with a looser 2e-3 for the drift over
    // 50 rings.
    EXPECT_NEAR(angleOf(d->bandRingPositions[0][0]), 1.570796, 1e-6);
    EXPECT_NEAR(angleOf(d->bandRingPositions[1][0]), wrapAngle(-4.71231), 1e-5);
    EXPECT_NEAR(angleOf(d->bandRingPositions[49][3199]), wrapAngle(-312.526), 2e-3);
    // Heights must be zero for every ring and vertex; ASSERT stops at the first failure rather
    // than reporting up to 160000 of them.
    for (int j = 0; j < 50; ++j)
        for (int k = 0; k < 3200; ++k)
            ASSERT_EQ(d->bandRingPositions[j][k][1], 0.0f);
}

TEST_F(SceneTables, UnitQuad) {
    // Two triangles share the diagonal from (1, -1) to (-1, 1); texture u runs opposite to x (x =
    // 1 gives u = 0), while v follows y.
    const float positions[6][3] = {{1, 1, 0},  {1, -1, 0}, {-1, 1, 0},
                                   {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    const float tex[6][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int v = 0; v < 6; ++v) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(d->quadPositions[v][c], positions[v][c]) << v;
        EXPECT_EQ(d->quadTexCoords[v][0], tex[v][0]) << v;
        EXPECT_EQ(d->quadTexCoords[v][1], tex[v][1]) << v;
    }
    // The outline goes round the same square corner by corner, starting at the top right.
    const float outline[4][3] = {{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}};
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(d->segmentOutline[v][c], outline[v][c]) << v;
}

// In every row, bright is base plus 0.5 capped at 1 and dark is base times 0.7, and alpha rises
// evenly from 0.3 to 1.0 in steps of 0.7 / 11 ≈ 0.0636.
TEST_F(SceneTables, TwelveSegmentColours) {
    struct Row {
        float base[3], a, bright[3], dark[3];
    } rows[12] = {
        {{1, 0.5f, 0}, 0.3f, {1, 1, 0.5f}, {0.7f, 0.35f, 0}},
        {{1, 0.625f, 0}, 0.3636364f, {1, 1, 0.5f}, {0.7f, 0.4375f, 0}},
        {{1, 0.75f, 0}, 0.4272727f, {1, 1, 0.5f}, {0.7f, 0.525f, 0}},
        {{1, 0.875f, 0}, 0.4909091f, {1, 1, 0.5f}, {0.7f, 0.6125f, 0}},
        {{1, 1, 0}, 0.5545455f, {1, 1, 0.5f}, {0.7f, 0.7f, 0}},
        {{0.75f, 1, 0}, 0.6181818f, {1, 1, 0.5f}, {0.525f, 0.7f, 0}},
        {{0.5f, 1, 0}, 0.6818182f, {1, 1, 0.5f}, {0.35f, 0.7f, 0}},
        {{0.25f, 1, 0}, 0.7454545f, {0.75f, 1, 0.5f}, {0.175f, 0.7f, 0}},
        {{0, 1, 0}, 0.8090909f, {0.5f, 1, 0.5f}, {0, 0.7f, 0}},
        {{0, 1, 0.25f}, 0.8727273f, {0.5f, 1, 0.75f}, {0, 0.7f, 0.175f}},
        {{0, 1, 0.5f}, 0.9363636f, {0.5f, 1, 1}, {0, 0.7f, 0.35f}},
        {{0, 1, 0.75f}, 1.0f, {0.5f, 1, 1}, {0, 0.7f, 0.525f}},
    };
    auto expectColour = [](const float* got, const float* rgb, float a, int s, int v) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], rgb[c], 5e-7) << "segment " << s << " vertex " << v;
        EXPECT_NEAR(got[3], a, 5e-7) << "segment " << s << " vertex " << v;
    };
    for (int s = 0; s < 12; ++s) {
        const Row& r = rows[s];
        // Fill vertex 0 is the quad's (1, 1) corner and vertex 5 its (-1, -1) corner, so bright
        // and dark sit at opposite corners, with the shared diagonal in the base colour.
        for (int v = 0; v < 6; ++v)
            expectColour(d->segmentFillColours[s][v],
                         v == 0   ? r.bright
                         : v == 5 ? r.dark
                                  : r.base,
                         r.a, s, v);
        // Outline vertices 0 and 2 are those same two corners, (1, 1) and (-1, -1).
        for (int v = 0; v < 4; ++v)
            expectColour(d->segmentOutlineColours[s][v],
                         v == 0   ? r.bright
                         : v == 2 ? r.dark
                                  : r.base,
                         r.a, s, v);
    }
}

// The second-last case is split into two literals because a \x escape takes every following hex
// digit, and b is one; out starts as junk so that each success must overwrite it, while the output
// after a failure is left unchecked.
TEST(WidePath, ConvertsToUtf8) {
    struct Case {
        const wchar_t* wide;
        bool ok;
        const char* narrow;
    } cases[] = {
        {L"texture/redCircle.data", true, "texture/redCircle.data"},
        {L"", true, ""},
        {L"t\u00e9xture", true, "t\xc3\xa9xture"},
        {L"\u20ac/\u7d0b", true, "\xe2\x82\xac/\xe7\xb4\x8b"},
        {L"\U0001F3B5", true, "\xf0\x9f\x8e\xb5"},
        {L"a\xD800"
         L"b",
         false, ""},
        {L"\x110000", false, ""},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(widePathToUtf8(c.wide, out), c.ok) << c.narrow;
        if (c.ok) {
            EXPECT_EQ(out, c.narrow);
        }
    }
}

} // namespace
