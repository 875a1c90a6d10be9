// Decoding of the camera's Motion-JPEG frames with libjpeg, quietly: real cameras send
// frames cut short, padded or without Huffman tables, and libjpeg's default error
// manager would print a "Corrupt JPEG data" warning on the console for each.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

// Decodes one frame into bgr (8-bit, three channels, reallocated only when its size
// changes). Damaged data is decoded as far as it goes, the rest left grey, as libjpeg
// does; false when not even the header can be read.
bool decodeMjpegFrame(const uint8_t* data, size_t size, cv::Mat& bgr);
