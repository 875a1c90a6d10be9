// Drawing and reading back the user-space camera's frame-number pattern.
#include "tests/support/camera_pattern.h"

cv::Mat drawCameraPattern(int width, int height, uint32_t frameNumber) {
    cv::Mat image(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image.ptr<uint8_t>(y);
        // Values run from 60 to just under 190, so the gradient never reaches the cells' black 0
        // or white 255.
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>(60 + (130 * (x + y)) / (width + height));
    }
    const int top = height * 2 / 5;
    const int bottom = height * 7 / 10;
    for (int cell = 0; cell < kPatternCells; ++cell) {
        bool white = cell == 0;
        // Cell c shows bit 8 − c, so cell 1 holds bit 7, and frame 5 lights cells 6 and 8; cell 9
        // stays black because only cells 0 to 8 can turn white.
        if (cell >= 1 && cell <= 8)
            white = ((frameNumber >> (8 - cell)) & 1u) != 0;
        const int left = cell * width / kPatternCells;
        const int right = (cell + 1) * width / kPatternCells;
        image(cv::Rect(left, top, right - left, bottom - top)).setTo(white ? 255 : 0);
    }
    return image;
}

std::pair<double, double> patternCellCentre(int cell) {
    // 0.55 lies half way between the strip's rows at 40 % and 70 %.
    return {(cell + 0.5) / kPatternCells, 0.55};
}

int readPatternNumber(const double (&cells)[kPatternCells]) {
    const double white = cells[0];
    const double black = cells[kPatternCells - 1];
    // Markers less than 30 apart give no reading; otherwise each bit is judged against their
    // mid-point.
    if (white - black < 30)
        return -1;
    const double middle = (white + black) / 2;
    int number = 0;
    for (int cell = 1; cell <= 8; ++cell)
        number = number * 2 + (cells[cell] > middle ? 1 : 0);
    return number;
}
