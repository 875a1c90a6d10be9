// Every band-sum path this CPU can run gives the reference loop's bands bit for bit, on
// noise, speech, silence and clipped squares.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "sound/mic_analyzer.h"
#include "tests/support/analyzer_windows.h"

namespace {

// The four kinds of windows each band path is compared on.
enum class WindowSet { Random, Speech, Silence, ClippedSquares };

// The random set uses a fixed seed, so it gives the same 16 windows on every run.
std::vector<SampleWindow> windowsOf(WindowSet set) {
    switch (set) {
    case WindowSet::Random:
        return randomWindows(16, 20240611);
    case WindowSet::Speech:
        return speechWindows("Call mode. The quick brown fox jumps over the lazy dog, "
                             "and a murmur glows in the dark.");
    case WindowSet::Silence: {
        std::vector<SampleWindow> windows{constantWindow(0)};
        // The quietest signals: single clicks and one-step dither.
        SampleWindow click = constantWindow(0);
        // A single sample of 1: the smallest nonzero input.
        click[1234] = 1;
        windows.push_back(click);
        SampleWindow dither = constantWindow(0);
        // Every third sample is -1 and the rest are 0.
        for (int i = 0; i < 3200; i += 3)
            dither[i] = -1;
        windows.push_back(dither);
        return windows;
    }
    case WindowSet::ClippedSquares:
        return clippedSquareWindows();
    }
    // Not reached for the listed sets; an empty result would fail the ASSERT_FALSE in the test.
    return {};
}

// Joined with the path name to form each generated test's name.
const char* nameOf(WindowSet set) {
    switch (set) {
    case WindowSet::Random:
        return "Random";
    case WindowSet::Speech:
        return "Speech";
    case WindowSet::Silence:
        return "Silence";
    case WindowSet::ClippedSquares:
        return "ClippedSquares";
    }
    return "?";
}

// Compares the raw bit patterns, because EXPECT_EQ on floats counts 0.0 and -0.0 as equal, and a
// bit-for-bit match has to catch that.
uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Parameterised by path and window set: 3 paths times 4 sets give 12 tests.
class BandPathTest : public testing::TestWithParam<std::tuple<BandPath, WindowSet>> {};

TEST_P(BandPathTest, GivesTheReferenceBandsBitForBit) {
    const BandPath path = std::get<0>(GetParam());
    // A path this CPU or build cannot run is reported as skipped, not as a failure.
    if (!bandPathRuns(path))
        GTEST_SKIP() << "this CPU or build has no " << bandPathName(path);
    const std::vector<SampleWindow> windows = windowsOf(std::get<1>(GetParam()));
    ASSERT_FALSE(windows.empty());

    // Both analyzers live on the heap, which keeps the 3200-entry sine table off the test's stack.
    auto reference = std::make_unique<QV_MicAnalyzer>();
    auto fast = std::make_unique<QV_MicAnalyzer>();
    // start builds the sine table, and the two analyzers get the same one.
    reference->start(false);
    fast->start(false);
    for (size_t w = 0; w < windows.size(); ++w) {
        reference->analyzeBandsReference(windows[w].data());
        // Stale values must not survive into the result.
        for (float& b : fast->bands)
            b = -1.0f;
        fast->analyzeBandsOn(path, windows[w].data());
        // ASSERT stops at the first differing band, naming its window, band and both values.
        for (int j = 0; j < 50; ++j)
            ASSERT_EQ(bitsOf(fast->bands[j]), bitsOf(reference->bands[j]))
                << "window " << w << ", band " << j << ": " << fast->bands[j] << " against "
                << reference->bands[j];
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllPaths, BandPathTest,
    testing::Combine(testing::Values(BandPath::Scalar, BandPath::Avx2, BandPath::Avx512),
                     testing::Values(WindowSet::Random, WindowSet::Speech, WindowSet::Silence,
                                     WindowSet::ClippedSquares)),
    [](const testing::TestParamInfo<BandPathTest::ParamType>& info) {
        // The test name is the path name, an underscore and the window set's name.
        return std::string(bandPathName(std::get<0>(info.param))) + "_" +
               nameOf(std::get<1>(info.param));
    });

// analyzeBands picks its own path, which has to be one that runs here, and memcmp checks all 50
// floats byte for byte against the reference.
TEST(BandPath, AnalyzeBandsTakesAPathThatRunsAndMatchesTheReference) {
    ASSERT_TRUE(bandPathRuns(fastestBandPath()));
    const SampleWindow window = randomWindows(1, 7)[0];
    auto reference = std::make_unique<QV_MicAnalyzer>();
    auto analyzer = std::make_unique<QV_MicAnalyzer>();
    reference->start(false);
    analyzer->start(false);
    reference->analyzeBandsReference(window.data());
    analyzer->analyzeBands(window.data());
    EXPECT_EQ(0, std::memcmp(analyzer->bands, reference->bands, sizeof reference->bands));
}

} // namespace
