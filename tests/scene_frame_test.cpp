// The per-frame numbers of the scene without GL: ripple slots, bar levels, ring heights
// and opacities, and the band rings' start index for every frame counter.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "app/murmurglow.h"
#include "scene/scene_tables.h"
#include "tests/support/ring_display.h"

namespace {

// Each test gets its own object from displayWithRings() through this member, so ripple slots,
// bands and modes set by one test never reach the next.
class SceneFrame : public ::testing::Test {
  protected:
    std::unique_ptr<QV_Murmurglow> d = displayWithRings();
};

// Slots 0 and 2 are busy and slot 1 is free, so slot 1 is the lowest free slot and must be the one
// taken. Slot 3 stays inactive, which shows one call fills one slot only.
TEST_F(SceneFrame, RipplesTakeTheLowestFreeSlot) {
    d->ripples[0] = {true, 4};
    d->ripples[2] = {true, 7};
    // A free slot with a stale age of 9 shows that startRipple resets the age to 0 and does not
    // just set the flag.
    d->ripples[1] = {false, 9};
    d->startRipple();
    EXPECT_TRUE(d->ripples[1].active);
    EXPECT_EQ(d->ripples[1].age, 0);
    EXPECT_EQ(d->ripples[0].age, 4);
    EXPECT_EQ(d->ripples[2].age, 7);
    EXPECT_FALSE(d->ripples[3].active) << "one onset starts one ripple";
}

// All 50 slots are busy with ages i % 11. These varied ages let any slot that was reset or
// overwritten show up.
TEST_F(SceneFrame, AnOnsetWithEverySlotBusyChangesNothing) {
    for (int i = 0; i < 50; ++i)
        d->ripples[i] = {true, i % 11};
    d->startRipple();
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(d->ripples[i].active);
        EXPECT_EQ(d->ripples[i].age, i % 11);
    }
}

// Each full 300 of average adds one level, clamped to 0..12. For example, 599.9 / 300 = 1.99 gives
// 1, 3300 gives 11, and 3600 and everything above it give 12. Negative averages, -infinity and NaN
// all give 0.
TEST(BarLevels, Thresholds) {
    struct Case {
        float average;
        int32_t level;
    } cases[] = {
        {0.0f, 0},
        {-300.0f, 0},
        {299.99f, 0},
        {300.0f, 1},
        {599.9f, 1},
        {600.0f, 2},
        {3300.0f, 11},
        {3599.9f, 11},
        {3600.0f, 12},
        {1e9f, 12},
        {INFINITY, 12},
        {-INFINITY, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(barLevelFor(c.average), c.level) << c.average;
}

TEST_F(SceneFrame, BarsAreFedByOneBandInCallModeAndThreeInMusicMode) {
    // Zeroing every band leaves only the four bands set below to feed the bars.
    for (float& b : d->analyzer.bands)
        b = 0.0f;
    d->analyzer.bands[9] = 4000.0f;
    d->analyzer.bands[27] = 600.0f;
    d->analyzer.bands[28] = 900.0f;
    d->analyzer.bands[29] = 1200.0f;

    computeBarLevels(*d);
    EXPECT_EQ(d->barLevel[9], 12) << "call mode: band 9 alone";
    for (int b = 0; b < 9; ++b)
        EXPECT_EQ(d->barLevel[b], 0) << b;

    // In music mode, bar b averages bands 3b to 3b+2. Bar 9 gets (600 + 900 + 1200) / 3 = 900,
    // which is level 3. Bar 3 gets (4000 + 0 + 0) / 3 = 1333.3, which is level 4.
    d->musicMode.store(true);
    computeBarLevels(*d);
    EXPECT_EQ(d->barLevel[9], 3) << "music mode: bands 27..29 average 900";
    EXPECT_EQ(d->barLevel[3], 4) << "bands 9..11 average 1333.3";
    for (int b : {0, 1, 2, 4, 5, 6, 7, 8})
        EXPECT_EQ(d->barLevel[b], 0) << b;
}

// The start is 2 × counter mod 3200, worked out without 32-bit overflow on the signed counter and
// moved into 0..3199. For example, INT_MAX gives 4294967294 mod 3200 = 894. INT_MIN gives
// −4294967296, which is −896 mod 3200, so 2304. The counter −1 gives −2, so 3198.
TEST(BandRingStart, StaysInRangeForEveryCounter) {
    struct Case {
        int32_t counter;
        int32_t start;
    } cases[] = {
        {0, 0},         {1, 2},          {1599, 3198},        {1600, 0},
        {1601, 2},      {-1, 3198},      {1 << 30, 2048},     {(1 << 30) + 1, 2050},
        {INT_MAX, 894}, {INT_MIN, 2304}, {INT_MIN + 1, 2306},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bandRingStart(c.counter), c.start) << c.counter;
    // The loop counter is 64-bit so that adding 999983 can step past INT_MAX and end the loop
    // without overflowing. Each sample checks the range and that the next counter moves the start
    // two places, wrapping at 3200.
    for (int64_t c = INT_MIN; c <= INT_MAX; c += 999983) {
        int32_t s = bandRingStart(static_cast<int32_t>(c));
        ASSERT_GE(s, 0) << c;
        ASSERT_LT(s, 3200) << c;
        ASSERT_EQ(bandRingStart(static_cast<int32_t>(c + 1)), (s + 2) % 3200) << c;
    }
}

// Unlike bandRingStart, the counter is read as unsigned 32-bit here: angle = (uint32 counter ×
// 0.5) mod 360. For INT_MIN that is 2^31 / 2 mod 360 = 64, and for −1 it is 2147483647.5 mod 360 =
// 127.5. The value 248.5 at 2^24 + 1 could not come from the counter held as a float, because
// 16777217 is not a float.
TEST(LevelCircleAngle, HalfADegreeAFrameForEveryCounter) {
    struct Case {
        int32_t counter;
        float degrees;
    } cases[] = {
        {0, 0.0f},
        {1, 0.5f},
        {719, 359.5f},
        {720, 0.0f},
        {1 << 24, 248.0f},
        {(1 << 24) + 1, 248.5f},
        {(1 << 24) + 3, 249.5f},
        {INT_MAX, 63.5f},
        {INT_MIN, 64.0f},
        {INT_MIN + 1, 64.5f},
        {-1, 127.5f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(levelCircleAngle(c.counter), c.degrees) << c.counter;
    // Each frame turns on by exactly half a degree, across 2^24 and across the sign change.
    for (int64_t base : {int64_t{1} << 24, int64_t{1} << 31}) {
        for (int64_t c = base - 1000; c < base + 1000; ++c) {
            float now = levelCircleAngle(static_cast<int32_t>(static_cast<uint32_t>(c)));
            float next = levelCircleAngle(static_cast<int32_t>(static_cast<uint32_t>(c + 1)));
            // The only step where adding 0.5 fails is the wrap from 359.5 to 0, so a 0 is compared
            // as 360. Casting through uint32 makes the base 2^31 range run from INT_MAX to
            // INT_MIN.
            ASSERT_EQ(next == 0.0f ? 360.0f : next, now + 0.5f) << c;
        }
    }
}

// Alpha is fade(i) × min(level / limit, 1) × 0.7. The limit is 1000 in call mode and 5000 in music
// mode, so a level of 1000 gives 0.7 in call mode but 0.14 in music mode. Vertex 0 has fade 0 and
// vertex 3199 has fade 1/1120.
TEST_F(SceneFrame, BandRingAlphaFollowsTheLevelUpToTheModesLimit) {
    struct Case {
        bool music;
        int32_t level;
        float alpha; // where the fade is 1
    } cases[] = {
        {false, 0, 0.0f},    {false, 500, 0.35f}, {false, 1000, 0.7f}, {false, 32768, 0.7f},
        {true, 1000, 0.14f}, {true, 5000, 0.7f},  {true, 9000, 0.7f},
    };
    for (const Case& c : cases) {
        d->musicMode.store(c.music);
        d->analyzer.level = c.level;
        writeBandRingAlphas(*d);
        for (int j : {0, 23, 49}) {
            EXPECT_FLOAT_EQ(d->bandRingColours[j][1600][3], c.alpha) << c.level;
            EXPECT_EQ(d->bandRingColours[j][0][3], 0.0f);
            EXPECT_NEAR(d->bandRingColours[j][3199][3], c.alpha / 1120.0f, 1e-7) << c.level;
            EXPECT_EQ(d->bandRingColours[j][1600][0], 1.0f) << "only alpha is written";
        }
        // Ring 49's green stays at 0.02, another sign that only channel 3 is written.
        EXPECT_NEAR(d->bandRingColours[49][1600][1], 0.02f, 1e-7);
    }
    d->musicMode.store(false);
    d->analyzer.level = 777;
    writeBandRingAlphas(*d);
    const float a = (777.0f / 1000.0f) * 0.7f;
    // The check uses exact equality, so each alpha must equal ringFade(i) × a, where a is computed
    // as shown.
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 3200; ++i)
            ASSERT_EQ(d->bandRingColours[j][i][3], ringFade(static_cast<float>(i)) * a) << j;
}

// In call mode, height = 4 + sample × 5 / 32768. So −32768 gives −1, 0 gives 4 and 16384 gives
// 6.5. In music mode the scale is 4, so the same samples give 0 and 6.
TEST_F(SceneFrame, WaveformHeightsFollowTheWindow) {
    for (int i = 0; i < 3200; ++i)
        d->mic.sampleWindow[i] = 0;
    d->mic.sampleWindow[0] = -32768;
    d->mic.sampleWindow[1] = 32767;
    d->mic.sampleWindow[3199] = 16384;
    // x and z are saved before the write to show that only the height component changes.
    const float x = d->wavePositions[1][0], z = d->wavePositions[1][2];
    writeWaveHeights(*d);
    EXPECT_EQ(d->wavePositions[0][1], -1.0f);
    EXPECT_FLOAT_EQ(d->wavePositions[1][1], 4.0f + 32767.0f * 5.0f / 32768.0f);
    EXPECT_EQ(d->wavePositions[2][1], 4.0f);
    EXPECT_EQ(d->wavePositions[3199][1], 6.5f);
    EXPECT_EQ(d->wavePositions[1][0], x) << "x and z stay";
    EXPECT_EQ(d->wavePositions[1][2], z);
    d->musicMode.store(true);
    writeWaveHeights(*d);
    EXPECT_EQ(d->wavePositions[0][1], 0.0f);
    EXPECT_EQ(d->wavePositions[3199][1], 6.0f);
}

// Height = sine entry × band × 5/32768 − 0.05. Ring r steps r + 1 table entries per vertex,
// starting at vertex bandRingStart. So entry 40 lands on vertex 40 for ring 0 and vertex 20 for
// ring 1. At counter −1 the start is 3198, and entry 40 lands on (3198 + 40) mod 3200 = 38.
TEST_F(SceneFrame, BandRingHeightsCarryTheSineTurnedByTheCounter) {
    // 6553.6 x 5 / 32768 is 1: the ring's amplitude in call mode.
    d->analyzer.bands[0] = 6553.6f;
    d->analyzer.bands[1] = 6553.6f;
    d->analyzer.bands[2] = 0.0f;
    struct Case {
        int32_t counter;
        int ring;
        int vertex; // where entry 40 (the crest) of the sine table lands
    } cases[] = {
        {0, 0, 40}, {0, 1, 20}, {1, 0, 42}, {1, 1, 22}, {1600, 0, 40}, {-1, 0, 38},
    };
    for (const Case& c : cases) {
        d->frameCounter = c.counter;
        writeBandRingHeights(*d, c.ring);
        const float(*ring)[3] = d->bandRingPositions[c.ring];
        int start = bandRingStart(c.counter);
        // The start vertex carries table entry 0, and the test expects it to sit at the −0.05
        // offset alone.
        EXPECT_FLOAT_EQ(ring[start][1], -0.05f) << c.counter;
        EXPECT_NEAR(ring[c.vertex][1], 0.95f, 1e-6) << c.counter << " ring " << c.ring;
    }
    // Ring 49 steps through the table fastest: vertex start + i carries entry 50 i mod 3200.
    d->analyzer.bands[49] = 1234.5f;
    // Counter 1000 puts the start at vertex 2000.
    d->frameCounter = 1000;
    writeBandRingHeights(*d, 49);
    const float k = 5.0f / 32768.0f;
    for (int i = 0; i < 3200; ++i) {
        // The expression has the same grouping as the code under test, because ASSERT_EQ allows no
        // rounding slack.
        float expected = ((d->ringSineTable[(50 * i) % 3200] * 1234.5f) * k) - 0.05f;
        ASSERT_EQ(d->bandRingPositions[49][(2000 + i) % 3200][1], expected) << i;
    }

    // Band 2 is zero, so every vertex of ring 2 sits at the −0.05 offset, whatever the counter.
    d->frameCounter = 7;
    writeBandRingHeights(*d, 2);
    for (int k = 0; k < 3200; ++k)
        ASSERT_EQ(d->bandRingPositions[2][k][1], -0.05f) << "a silent band is flat";
}

} // namespace
