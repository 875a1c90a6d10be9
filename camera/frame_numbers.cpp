// The per-pixel steps of the camera picture, with their lookup tables. Needs no OpenCV:
// the caller hands in the rows.
#include "camera/frame_numbers.h"

#include <algorithm>
#include <cstring>

void bgrToGrey(const ByteImage& bgr, const ByteImage& grey) {
    const int32_t width = grey.width;
    const int32_t height = grey.height;
    // Each weight times each byte value, rounded to single precision as the per-pixel
    // products would be; the two sums then run in the order red, green, blue.
    float redPart[256], greenPart[256], bluePart[256];
    for (int v = 0; v < 256; ++v) {
        const float value = static_cast<float>(v);
        redPart[v] = value * 0.299f;
        greenPart[v] = value * 0.587f;
        bluePart[v] = value * 0.114f;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = bgr.data + static_cast<size_t>(y) * bgr.stride;
        uint8_t* out = grey.data + static_cast<size_t>(y) * grey.stride;
        for (int32_t x = 0; x < width; ++x, in += 3) {
            const float sum = (redPart[in[2]] + greenPart[in[1]]) + bluePart[in[0]];
            out[x] = static_cast<uint8_t>(static_cast<int32_t>(sum));
        }
    }
}

void equaliseGrey(const ByteImage& grey, int32_t (&histogram)[256]) {
    const int32_t width = grey.width;
    const int32_t height = grey.height;
    std::fill(histogram, histogram + 256, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.data + static_cast<size_t>(y) * grey.stride;
        for (int32_t x = 0; x < width; ++x)
            histogram[row[x]] += 1;
    }
    for (int k = 1; k < 256; ++k)
        histogram[k] += histogram[k - 1];

    const float scale = 255.0f / static_cast<float>(width * height);
    uint8_t equalised[256];
    for (int v = 0; v < 256; ++v)
        equalised[v] =
            static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(histogram[v]) * scale));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = grey.data + static_cast<size_t>(y) * grey.stride;
        for (int32_t x = 0; x < width; ++x)
            row[x] = equalised[row[x]];
    }
}

void fillPictureWords(PictureWords& words) {
    // Whole pixels are stored as words, each put together from its bytes in picture
    // order, red first; the tint and the alpha occupy different bytes of the word.
    for (int v = 0; v < 256; ++v) {
        const float value = static_cast<float>(v);
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.45f + 12.75f)),
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.6f + 51.0f)),
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.6f + 102.0f)), 0};
        std::memcpy(&words.tint[v], bytes, 4);
    }
    // The alpha by the distance e to the nearest edge, W - x and H - y counting from one
    // past the last column and row.
    for (int e = 0; e <= 51; ++e) {
        const uint8_t alpha = e > 50 ? 180
                                     : static_cast<uint8_t>(static_cast<int32_t>(
                                           (static_cast<float>(e) * 180.0f) / 50.0f));
        const uint8_t bytes[4] = {0, 0, 0, alpha};
        std::memcpy(&words.feather[e], bytes, 4);
    }
}

void writeTintedPicture(const PictureWords& words, const ByteImage& grey, uint8_t* picture) {
    const int32_t width = grey.width;
    const int32_t height = grey.height;
    const uint32_t* tint = words.tint;
    const uint32_t* feather = words.feather;
    auto featherAt = [feather](int32_t e) { return feather[e > 50 ? 51 : e]; };
    // Columns 51 to W - 51 lie more than 50 from both sides, so there the row alone
    // decides the alpha.
    const int32_t innerBegin = std::min(51, width);
    const int32_t innerEnd = std::max(innerBegin, width - 50);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.data + static_cast<size_t>(y) * grey.stride;
        uint8_t* out = picture + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        const int32_t rowDistance = std::min(y, height - y);
        auto edgePixel = [&](int32_t x) {
            const uint32_t word =
                tint[row[x]] | featherAt(std::min(std::min(x, width - x), rowDistance));
            std::memcpy(out + 4 * x, &word, 4);
        };
        for (int32_t x = 0; x < innerBegin; ++x)
            edgePixel(x);
        const uint32_t rowAlpha = featherAt(rowDistance);
        for (int32_t x = innerBegin; x < innerEnd; ++x) {
            const uint32_t word = tint[row[x]] | rowAlpha;
            std::memcpy(out + 4 * x, &word, 4);
        }
        for (int32_t x = innerEnd; x < width; ++x)
            edgePixel(x);
    }
}
