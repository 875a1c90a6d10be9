// The texture generator: it reproduces the committed files byte for byte, and the images
// have the shapes the scene relies on (clear borders, a disc with a rim, a glow, a ring).
// Writes previews of each image as the scene tints and blends it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/x_server.h"

namespace {

// Each texture is 512x512 RGBA, so 512 * 512 * 4 = 1048576 bytes, the size the tests check.
constexpr int kSize = 512;
// The index order is shared by committed() and by the tint rows in WritePreviews.
const char* const kNames[3] = {"redCircle", "redCircleLight", "redCircleWave"};

// A missing file gives an empty vector, which then fails the size checks.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Image {
    std::vector<uint8_t> bytes;
    // Rows top first, 4 bytes a pixel with alpha at [3]; there is no bounds check.
    const uint8_t* at(int row, int col) const { return &bytes[(row * kSize + col) * 4]; }
    // The pixel at normalised radius rho along the row through the centre, to the right.
    const uint8_t* onRadius(float rho) const {
        // rho 0 gives column 256, the centre; rho 0.885 gives 256 + 226.56, so column 482; rho 1
        // gives 512, which is clamped to 511.
        int col = static_cast<int>(256.0f + rho * 256.0f);
        return at(256, col < kSize ? col : kSize - 1);
    }
};

Image committed(int index) {
    return {readAll(sourceDir() + "/texture/" + kNames[index] + ".data")};
}

TEST(Textures, GeneratorReproducesTheCommittedFiles) {
    TemporaryFolder dir("murmurglow-textures");
    // The generator's output is read back from dir, so the committed files are only ever read.
    ProgramRun generator(MURMURGLOW_MAKE_TEXTURES, {}, sourceDir(), {}, {dir.path()});
    int code = -1;
    ASSERT_TRUE(generator.waitExit(120000, &code)) << "the generator ends";
    ASSERT_EQ(code, 0) << generator.output();
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> fresh = readAll(dir.path() + "/" + kNames[i] + ".data");
        EXPECT_EQ(fresh.size(), 1048576u) << kNames[i];
        // A whole-vector comparison, so one differing byte fails the test.
        EXPECT_TRUE(fresh == committed(i).bytes) << kNames[i] << " differs from texture/";
    }
}

TEST(Textures, EveryBorderPixelIsClear) {
    for (int i = 0; i < 3; ++i) {
        Image img = committed(i);
        // Size is checked first, because at() would read past the end of a short file.
        ASSERT_EQ(img.bytes.size(), 1048576u) << kNames[i];
        for (int k = 0; k < kSize; ++k) {
            ASSERT_EQ(img.at(0, k)[3], 0) << kNames[i] << " top " << k;
            ASSERT_EQ(img.at(kSize - 1, k)[3], 0) << kNames[i] << " bottom " << k;
            ASSERT_EQ(img.at(k, 0)[3], 0) << kNames[i] << " left " << k;
            ASSERT_EQ(img.at(k, kSize - 1)[3], 0) << kNames[i] << " right " << k;
        }
    }
}

int luminance(const uint8_t* p) {
    // The channels weigh 3, 6 and 1, so the result runs from 0 to 2550.
    return p[0] * 3 + p[1] * 6 + p[2];
}

TEST(Textures, CircleIsARedDiscWithABrighterRimAndASoftEdge) {
    Image img = committed(0);
    const uint8_t* centre = img.onRadius(0.0f);
    EXPECT_GT(centre[0], 2 * centre[1]) << "red";
    EXPECT_GT(centre[3], 100);
    // The rim at column 482 must beat column 409 (rho 0.6) by more than 200, about 20 on a 0 to
    // 255 scale.
    EXPECT_GT(luminance(img.onRadius(0.885f)), luminance(img.onRadius(0.6f)) + 200) << "rim";
    EXPECT_EQ(img.onRadius(0.885f)[3], 255);
    EXPECT_EQ(img.onRadius(0.95f)[3], 0);
    int steps = 0; // the edge is a ramp, not a single step
    // Columns 490 to 500, rho 0.914 to 0.953; at least 3 of these 11 pixels must be partly
    // transparent.
    for (int col = 256 + 234; col < 256 + 245; ++col)
        steps += img.at(256, col)[3] > 0 && img.at(256, col)[3] < 255;
    EXPECT_GE(steps, 3);
}

TEST(Textures, LightIsAGlowFadingToNothing) {
    Image img = committed(1);
    EXPECT_GT(img.onRadius(0.0f)[3], 200);
    EXPECT_GT(img.onRadius(0.0f)[3], img.onRadius(0.5f)[3]);
    EXPECT_GT(img.onRadius(0.5f)[3], img.onRadius(0.97f)[3]);
    EXPECT_EQ(img.onRadius(0.99f)[3], 0);
    EXPECT_GT(luminance(img.onRadius(0.0f)), luminance(img.onRadius(0.8f))) << "warm centre";
}

TEST(Textures, WaveIsAThinRingNearTheEdgeFadingInward) {
    Image img = committed(2);
    EXPECT_EQ(img.onRadius(0.0f)[3], 0);
    EXPECT_EQ(img.onRadius(0.4f)[3], 0);
    EXPECT_EQ(img.onRadius(0.96f)[3], 0);
    int peakCol = 256;
    // Only the right half of the centre row is scanned; with the strict comparison a tie keeps the
    // innermost column.
    for (int col = 256; col < kSize; ++col)
        if (img.at(256, col)[3] > img.at(256, peakCol)[3])
            peakCol = col;
    // A peak at column 483 gives 227 / 256, about 0.887.
    float peakRho = (peakCol - 256) / 256.0f;
    EXPECT_GT(peakRho, 0.85f);
    EXPECT_LT(peakRho, 0.92f);
    EXPECT_GT(img.at(256, peakCol)[3], 220);
    EXPECT_LT(img.onRadius(0.7f)[3] * 3, img.at(256, peakCol)[3]) << "the front fades inward";
    EXPECT_GT(img.onRadius(0.8f)[3], 0);
}

// Each image over the scene's background, tinted and faded as the scene draws it at full
// level; below, its coverage as grey; the last column shows the level circle as composed.
TEST(Textures, WritePreviews) {
    // One row for each entry of kNames: the circle untinted and opaque, the light with green and
    // blue halved at 0.7 opacity, the wave at 0.7 opacity.
    const float tint[3][4] = {{1, 1, 1, 1}, {1, 0.5f, 0.5f, 0.7f}, {1, 1, 1, 0.7f}};
    const float background[3] = {50, 0, 0};
    RgbImage preview;
    preview.width = kSize * 4;
    preview.height = kSize * 2;
    // Four 512-wide columns across and two 512-high rows down: 2048x1024 pixels, 3 bytes each.
    preview.pixels.assign(preview.width * preview.height * 3, 0);
    Image img[3] = {committed(0), committed(1), committed(2)};
    auto blend = [&](float* dst, int i, int row, int col) {
        const uint8_t* p = img[i].at(row, col);
        // A straight-alpha "over": a pixel of alpha 255 under tint alpha 0.7 gives a = 0.7, so red
        // 200 over the background's 50 becomes 200 * 0.7 + 50 * 0.3 = 155.
        float a = p[3] / 255.0f * tint[i][3];
        for (int c = 0; c < 3; ++c)
            dst[c] = p[c] * tint[i][c] * a + dst[c] * (1 - a);
    };
    for (int row = 0; row < kSize; ++row)
        for (int col = 0; col < kSize; ++col) {
            float composed[3] = {background[0], background[1], background[2]};
            // The light goes down first and the circle over it, so the composed column shows the
            // circle on top.
            blend(composed, 1, row, col);
            blend(composed, 0, row, col);
            for (int i = 0; i < 4; ++i) {
                float px[3] = {background[0], background[1], background[2]};
                if (i < 3)
                    blend(px, i, row, col);
                else
                    std::copy(composed, composed + 3, px);
                uint8_t* top = &preview.pixels[(row * preview.width + i * kSize + col) * 3];
                uint8_t* bottom =
                    &preview.pixels[((row + kSize) * preview.width + i * kSize + col) * 3];
                for (int c = 0; c < 3; ++c) {
                    top[c] = static_cast<uint8_t>(std::lround(px[c]));
                    // The grey row repeats alpha in all three channels; the composed column has no
                    // coverage and stays black.
                    bottom[c] = i < 3 ? img[i].at(row, col)[3] : 0;
                }
            }
        }
    EXPECT_TRUE(writePng(artifactPath("textures_preview.png"), preview));
}

} // namespace
