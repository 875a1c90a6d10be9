// The background key-out of the overlay picture, on pixel memory alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scene/overlay_keyout.h"

namespace {

// The key colour in red, green, blue order, while each pixel in memory is blue, green, red, then
// byte 3.
const int32_t keyColour[3] = {50, 0, 0};

struct KeyOutCase {
    int r, g, b; // input
    // Expected bytes in memory order; for example pure red 255 against the key's red 50 comes out
    // as red 205 with alpha 205.
    int outB, outG, outR, alpha;
};

const KeyOutCase cases[] = {
    {50, 0, 0, 0, 0, 0, 0},           {51, 0, 0, 0, 0, 0, 1},
    {0, 0, 0, 0, 0, 0, 50},           {255, 0, 0, 0, 0, 205, 205},
    {50, 0, 10, 0, 0, 1, 10},         {0, 0, 10, 2, 0, 0, 70},
    {100, 100, 100, 96, 96, 96, 245}, {255, 255, 255, 245, 245, 245, 245},
    {0, 0, 255, 245, 0, 0, 245},
};

TEST(KeyOutBackground, TableOfTheBackgroundKey) {
    for (const KeyOutCase& c : cases) {
        // Each case runs with several byte 3 values and must give one result, so the incoming byte
        // 3 is never read.
        for (int byte3 : {0, 1, 128, 255}) {
            uint8_t pixel[4] = {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g),
                                static_cast<uint8_t>(c.r), static_cast<uint8_t>(byte3)};
            keyOutBackground(pixel, 1, keyColour);
            EXPECT_EQ(pixel[0], c.outB) << c.r << "," << c.g << "," << c.b << " byte3 " << byte3;
            EXPECT_EQ(pixel[1], c.outG) << c.r << "," << c.g << "," << c.b << " byte3 " << byte3;
            EXPECT_EQ(pixel[2], c.outR) << c.r << "," << c.g << "," << c.b << " byte3 " << byte3;
            EXPECT_EQ(pixel[3], c.alpha) << c.r << "," << c.g << "," << c.b << " byte3 " << byte3;
        }
    }
}

TEST(KeyOutBackground, EveryColourComesOutPremultipliedAndCapped) {
    // All 2^24 colours, one block of 2^16 at a time, each with two different byte 3s.
    std::vector<uint8_t> first(65536 * 4), second(65536 * 4);
    // Each block sweeps blue and green through i, with red fixed by r.
    int capExceeded = 0, colourAboveAlpha = 0, wrongTransparency = 0, byte3Mattered = 0;
    for (int r = 0; r < 256; ++r) {
        for (int i = 0; i < 65536; ++i) {
            uint8_t* a = &first[i * 4];
            uint8_t* b = &second[i * 4];
            a[0] = b[0] = static_cast<uint8_t>(i & 0xFF);
            a[1] = b[1] = static_cast<uint8_t>(i >> 8);
            a[2] = b[2] = static_cast<uint8_t>(r);
            a[3] = 0;
            // The second copy gets a nonzero byte 3 that varies across the block, from 0xFF down
            // to 0x80.
            b[3] = static_cast<uint8_t>(0xFF - (i & 0x7F));
        }
        keyOutBackground(first.data(), 65536, keyColour);
        keyOutBackground(second.data(), 65536, keyColour);
        // Whole-block comparison: one differing pixel marks the block as one where byte 3
        // mattered.
        byte3Mattered += first != second;
        for (int i = 0; i < 65536; ++i) {
            const uint8_t* p = &first[i * 4];
            capExceeded += p[3] > 245;
            colourAboveAlpha += p[0] > p[3] || p[1] > p[3] || p[2] > p[3];
            // Only red 50, green 0, blue 0, the key itself, may end fully transparent.
            bool isKey = r == 50 && i == 0;
            wrongTransparency += (p[3] == 0) != isKey;
        }
    }
    EXPECT_EQ(byte3Mattered, 0) << "blocks where byte 3 changed the result";
    EXPECT_EQ(capExceeded, 0) << "pixels with alpha above 245";
    EXPECT_EQ(colourAboveAlpha, 0) << "pixels with a colour byte above alpha";
    EXPECT_EQ(wrongTransparency, 0) << "only the key colour is fully transparent";
}

TEST(KeyOutBackground, TouchesExactlyTheGivenPixels) {
    std::vector<uint8_t> pixels(4 * 4, 0xAB);
    // Two pixels starting at byte 4; the guard bytes 0 to 3 and 12 to 15 around them must keep
    // 0xAB.
    keyOutBackground(pixels.data() + 4, 2, keyColour);
    for (int i : {0, 1, 2, 3, 12, 13, 14, 15})
        EXPECT_EQ(pixels[i], 0xAB) << i;
    // A count of zero writes nothing.
    keyOutBackground(pixels.data(), 0, keyColour);
    EXPECT_EQ(pixels[0], 0xAB);
}

TEST(KeyOutBackground, FollowsTheKeyColourGiven) {
    const int32_t white[3] = {255, 255, 255};
    uint8_t pixel[4] = {255, 255, 255, 9};
    keyOutBackground(pixel, 1, white);
    // With a white key, white turns fully clear even with byte 3 set to 9.
    EXPECT_EQ(pixel[0] | pixel[1] | pixel[2] | pixel[3], 0);
    uint8_t black[4] = {0, 0, 0, 0};
    keyOutBackground(black, 1, white);
    // Black, as far as possible from the white key, reaches the alpha cap of 245.
    EXPECT_EQ(black[3], 245);
}

} // namespace
