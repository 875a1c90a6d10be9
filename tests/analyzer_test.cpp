// The band analysis, the level and the onset test on windows whose answer is known.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>

#include "sound/mic_analyzer.h"
#include "tests/support/analyzer_windows.h"

namespace {

// previousValue is set to INT_MAX, the value meaning none, before start, so the first update finds
// no tracked value.
std::unique_ptr<QV_MicAnalyzer> startedAnalyzer(bool musicMode) {
    auto a = std::make_unique<QV_MicAnalyzer>();
    a->previousValue = INT_MAX;
    a->start(musicMode);
    return a;
}

// The table is built by adding kAngleStep in single precision, so entry 3199 matches the sine of
// the rounded running sum and not sin(3199 * step) worked in one step.
TEST(Analyzer, SineTableIsAccumulatedInSinglePrecision) {
    auto a = startedAnalyzer(false);
    EXPECT_EQ(a->sineTable[0], 0.0f);
    // The angles at a quarter turn and at the last entry, as the rounded sums reach them.
    EXPECT_EQ(a->sineTable[800], std::sin(1.5707968f));
    EXPECT_EQ(a->sineTable[3199], std::sin(6.2812414f));
    EXPECT_NE(a->sineTable[3199], std::sin(3199.0f * 0.001963495f));
    // Every entry still lies within 1e-4 of the exact double-precision sine of 2 pi n / 3200.
    for (int n = 0; n < 3200; ++n)
        ASSERT_NEAR(a->sineTable[n], std::sin(2.0 * 3.14159265358979323846 * n / 3200.0), 1e-4)
            << n;
}

// One window, its expected level (-1 when the level is not checked) and a check on its 50 bands.
struct WindowCase {
    const char* name;
    SampleWindow window;
    int32_t level;
    std::function<void(const float* bands)> checkBands;
};

TEST(Analyzer, KnownWindowsGiveTheirBandsAndLevel) {
    const WindowCase cases[] = {
        {"silence", constantWindow(0), 0,
         [](const float* bands) {
             for (int j = 0; j < 50; ++j)
                 EXPECT_EQ(bands[j], 0.0f) << j;
         }},
        {"1000 Hz", sineWindow(1000.0, 10000.0), -1,
         [](const float* bands) {
             // 1000 Hz is the centre of band 9, since 100 (9 + 1) = 1000, and amplitude 10 000
             // shows up as 5000, half the amplitude.
             EXPECT_NEAR(bands[9], 5000.0f, 0.1f);
             for (int j = 0; j < 50; ++j) {
                 if (j == 9)
                     continue;
                 EXPECT_LT(bands[j], 0.2f) << j;
             }
         }},
        {"1050 Hz", sineWindow(1050.0, 10000.0), -1,
         [](const float* bands) {
             // 1050 Hz lies midway between bands 9 and 10, so each takes half, 2500.
             EXPECT_NEAR(bands[9], 2500.0f, 0.1f);
             EXPECT_NEAR(bands[10], 2500.0f, 0.1f);
             for (int j = 0; j < 50; ++j) {
                 if (j == 9 || j == 10)
                     continue;
                 EXPECT_LT(bands[j], 0.2f) << j;
             }
         }},
        {"8000 Hz alternation", alternatingWindow(32767), 32767,
         [](const float* bands) {
             // Alternation at 8000 Hz is far above band 49 at 5000 Hz, so every band stays below
             // 1.
             for (int j = 0; j < 50; ++j)
                 EXPECT_LT(bands[j], 1.0f) << j;
         }},
        {"constant -1000", constantWindow(-1000), 1000, [](const float*) {}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = startedAnalyzer(false);
        // The first update on a fresh analyzer has no previous value, so it gives no ripple.
        EXPECT_FALSE(a->update(c.window.data()));
        // The sine cases carry -1 and skip the level check; "constant -1000" gives 1000, the mean
        // of the magnitudes.
        if (c.level >= 0) {
            EXPECT_EQ(a->level, c.level);
        }
        // Bands are magnitudes, so none may be negative.
        for (float b : a->bands)
            EXPECT_GE(b, 0.0f);
        c.checkBands(a->bands);
    }
}

// Zero level and zero bands must not start a ripple in either mode, including right after the mode
// changes.
TEST(Analyzer, SilenceNeverStartsARipple) {
    auto a = startedAnalyzer(false);
    const SampleWindow silence = constantWindow(0);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_FALSE(a->update(silence.data())) << frame;
    a->setMode(true);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_FALSE(a->update(silence.data())) << frame;
}

TEST(Analyzer, LevelIsTheTruncatedMeanOfTheMagnitudes) {
    SampleWindow w = constantWindow(0);
    // Magnitude 3 on every other sample gives a mean of 1.5, which truncates to 1.
    for (int i = 0; i < 3200; i += 2)
        w[i] = -3; // mean magnitude 1.5
    auto a = startedAnalyzer(false);
    a->update(w.data());
    EXPECT_EQ(a->level, 1);
    // -32768 has magnitude 32768, one more than the largest positive sample and the top of level's
    // range.
    a->update(constantWindow(-32768).data());
    EXPECT_EQ(a->level, 32768);
}

struct CallCase {
    int32_t previous;
    int32_t current;
    bool ripple;
};

// The threshold is previous times 1.2 in float, and a current value equal to it counts: 55 gives
// exactly 66, while 50 gives 60.0000038, so 60 falls short; 119 is below 100's 120.
TEST(Analyzer, CallModeStartsARippleOnARiseOfAFifthAboveFifty) {
    const CallCase cases[] = {
        {55, 66, true},  // the threshold is exactly 66.0
        {50, 60, false}, // the threshold is 60.0000038
        {10, 40, false}, // not above 50
        {51, 80, true},  {100, 119, false},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.current);
        auto a = startedAnalyzer(false);
        // The first window only sets the level and the tracked value.
        EXPECT_FALSE(a->update(constantWindow(c.previous).data()));
        EXPECT_EQ(a->level, c.previous);
        EXPECT_EQ(a->update(constantWindow(c.current).data()), c.ripple);
    }
}

TEST(Analyzer, RisingLevelStartsOneRippleUntilItFalls) {
    struct Step {
        int32_t level;
        bool ripple;
    };
    // 80 reaches 60's 72 and ripples; the latch then holds through 100, 125, 160 and 200 although
    // each reaches 1.2 times the one before; 190 falls below 200 and re-arms; 240 reaches 228 and
    // ripples; 360 equals 1.2 times 300 but the latch is set again.
    const Step steps[] = {{60, false},  {80, true},   {100, false}, {125, false},
                          {160, false}, {200, false}, {190, false}, {240, true},
                          {300, false}, {300, false}, {360, false}};
    auto a = startedAnalyzer(false);
    for (const Step& s : steps)
        EXPECT_EQ(a->update(constantWindow(s.level).data()), s.ripple) << s.level;
}

// In music mode the tracked value is bands[0] truncated, a ripple also needs the level above 800,
// and the latch re-arms only when the value drops below the truncated previous value.
TEST(Analyzer, MusicModeLatchFollowsTheTruncatedFirstBand) {
    struct Step {
        int32_t level;
        float band;
        bool ripple;
        float latchAfter;
        int32_t previousAfter;
    };
    const Step steps[] = {
        {900, 5.0f, false, 0.0f, 5},   // first update: no ripple, armed
        {900, 10.7f, true, 1.0f, 10},  // 10.7 >= 6
        {900, 10.3f, false, 1.0f, 10}, // 10.3 is not below the truncated 10
        {900, 9.9f, false, 0.0f, 9},   // below 10: armed again
        {800, 20.0f, false, 0.0f, 20}, // the level must be above 800
        {801, 24.0f, true, 1.0f, 24},
    };
    auto a = startedAnalyzer(true);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.level << ", " << s.band);
        // Level and band are set directly, so testOnset runs without any window analysis.
        a->level = s.level;
        a->bands[0] = s.band;
        EXPECT_EQ(a->testOnset(), s.ripple);
        EXPECT_EQ(a->onsetLatch, s.latchAfter);
        EXPECT_EQ(a->previousValue, s.previousAfter);
    }
}

// After start or setMode the tracked value is none, and the first update arms the latch and stores
// the new value without a ripple, even with the latch set before.
TEST(Analyzer, FirstUpdateAfterStartOrModeChangeArmsAndTracks) {
    // A loud 100 Hz sine lifts both the level above 800 and band 0 above 1000, so it would meet
    // music mode's conditions.
    const SampleWindow loud = sineWindow(100.0, 20000.0);
    for (bool music : {false, true}) {
        for (bool viaSetMode : {false, true}) {
            SCOPED_TRACE(testing::Message() << (music ? "music" : "call")
                                            << (viaSetMode ? " after setMode" : " after start"));
            // Started in the other mode, so that start or setMode really changes it.
            auto a = startedAnalyzer(!music);
            a->onsetLatch = 1.0f;
            if (viaSetMode) {
                a->update(constantWindow(10).data());
                a->onsetLatch = 1.0f;
                a->setMode(music);
                // setMode leaves the latch alone; only the following update re-arms it.
                EXPECT_EQ(a->onsetLatch, 1.0f);
            } else {
                a->start(music);
            }
            EXPECT_EQ(a->musicMode, music);
            EXPECT_EQ(a->previousValue, INT_MAX);
            EXPECT_FALSE(a->update(loud.data()));
            EXPECT_EQ(a->onsetLatch, 0.0f);
            EXPECT_GT(a->level, 800);
            EXPECT_GT(a->bands[0], 1000.0f);
            // The stored value is band 0 truncated in music mode and the level in call mode.
            EXPECT_EQ(a->previousValue, music ? static_cast<int32_t>(a->bands[0]) : a->level);
        }
    }
}

} // namespace
