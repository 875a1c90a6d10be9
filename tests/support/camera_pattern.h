// The picture the user-space camera streams: a grey gradient with a strip of ten cells
// that carries the frame number, so that a test can read it back from the camera panel.
// Needs OpenCV's core.
#pragma once

#include <cstdint>
#include <utility>

#include <opencv2/core.hpp>

// Cell 0 is always white and cell 9 always black; cells 1 to 8 hold the frame number's
// low eight bits, most significant first, white for 1. The cells split the image's width
// in ten and span rows 40 % to 70 % of its height; the gradient around them stays
// between the two.
constexpr int kPatternCells = 10;

// An 8-bit grey image of the given size for frame frameNumber.
cv::Mat drawCameraPattern(int width, int height, uint32_t frameNumber);

// The centre of cell i as fractions of the image's width and height from its top left.
std::pair<double, double> patternCellCentre(int cell);

// The frame number (0 to 255) from the brightness of the ten cells, read in any one
// channel; -1 when the two markers are not clearly apart.
int readPatternNumber(const double (&cells)[kPatternCells]);
