// The numbers of the camera picture: grey from BGR, the histogram equalisation, the blue
// tint and the feathered alpha border. Works on rows of bytes the caller hands in.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows are stepped through by their stride in bytes, so padded rows are fine.
struct ByteImage {
    uint8_t* data;
    size_t stride;
    int32_t width;
    int32_t height;
};

// grey = 0.299 R + 0.587 G + 0.114 B, truncated; bgr holds three bytes a pixel.
void bgrToGrey(const ByteImage& bgr, const ByteImage& grey);
// Equalises grey in place; histogram is left holding the cumulative counts.
void equaliseGrey(const ByteImage& grey, int32_t (&histogram)[256]);

// The tint by grey value and the alpha by edge distance, as whole RGBA words.
struct PictureWords {
    uint32_t tint[256];
    uint32_t feather[52]; // entry 51 stands for every distance beyond 50
};
void fillPictureWords(PictureWords& words);
// The tinted, feathered RGBA picture of grey, four bytes a pixel, rows packed.
void writeTintedPicture(const PictureWords& words, const ByteImage& grey, uint8_t* picture);
