// Turning one camera frame into the blue-tinted, contrast-equalised RGBA picture with
// its feathered border. Runs on the camera worker; only the picture write holds
// pictureMutex, everything before it works on the worker's own matrices.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "app/murmurglow.h"
#include "platform/camera_capture.h"

namespace {

// Brings the scaled frame to 8-bit BGR, the form the grey step reads. Grey, BGRA and
// 16-bit frames are converted; a frame of any other form is skipped (false).
bool toBgr8(cv::Mat& frame) {
    if (frame.depth() == CV_16U)
        frame.convertTo(frame, CV_8U, 1.0 / 257.0);
    else if (frame.depth() != CV_8U)
        return false;
    switch (frame.channels()) {
    case 3:
        return true;
    case 1:
        cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
        return true;
    case 4:
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
        return true;
    default:
        return false;
    }
}

} // namespace

void processCameraFrame() {
    QV_Murmurglow* d = currentDisplay;
    const int32_t current = d->currentCamera.load();
    if (!d->cameraActive.load() || current < 0 ||
        current >= static_cast<int32_t>(d->cameras.size()))
        return;
    readCameraFrame(d->cameraCapture, d->cameraFrame);
    if (d->cameraFrame.empty())
        return;
    processFrameToPicture(*d);
}

void processFrameToPicture(QV_Murmurglow& d) {
    const int32_t width = d.panelWidth;
    const int32_t height = d.panelHeight;
    cv::Mat& frame = d.cameraFrame;
    cv::resize(frame, frame, cv::Size(d.resizeWidth, d.resizeHeight), 0, 0, cv::INTER_LINEAR);
    if (!toBgr8(frame))
        return;
    cv::Mat& grey = *d.greyImage;
    // Rows are read through their own pointers, so a frame with padded rows is fine; the
    // sizes must match or a row would be read past its end.
    if (frame.cols != width || frame.rows != height || grey.cols != width || grey.rows != height)
        return;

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
        const uint8_t* bgr = frame.ptr<uint8_t>(y);
        uint8_t* out = grey.ptr<uint8_t>(y);
        for (int32_t x = 0; x < width; ++x, bgr += 3) {
            const float sum = (redPart[bgr[2]] + greenPart[bgr[1]]) + bluePart[bgr[0]];
            out[x] = static_cast<uint8_t>(static_cast<int32_t>(sum));
        }
    }

    int32_t* histogram = d.greyHistogram;
    std::fill(histogram, histogram + 256, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.ptr<uint8_t>(y);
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
        uint8_t* row = grey.ptr<uint8_t>(y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = equalised[row[x]];
    }

    writeCameraPicture(d);
}

void writeCameraPicture(QV_Murmurglow& d) {
    const int32_t width = d.panelWidth;
    const int32_t height = d.panelHeight;
    const cv::Mat& grey = *d.greyImage;

    // Whole pixels are stored as words, each put together from its bytes in picture
    // order, red first; the tint and the alpha occupy different bytes of the word.
    uint32_t tint[256];
    for (int v = 0; v < 256; ++v) {
        const float value = static_cast<float>(v);
        const uint8_t bytes[4] = {
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.45f + 12.75f)),
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.6f + 51.0f)),
            static_cast<uint8_t>(static_cast<int32_t>(value * 0.6f + 102.0f)), 0};
        std::memcpy(&tint[v], bytes, 4);
    }
    // The alpha by the distance e to the nearest edge, W - x and H - y counting from one
    // past the last column and row; entry 51 stands for every e beyond 50.
    uint32_t feather[52];
    for (int e = 0; e <= 51; ++e) {
        const uint8_t alpha = e > 50 ? 180
                                     : static_cast<uint8_t>(static_cast<int32_t>(
                                           (static_cast<float>(e) * 180.0f) / 50.0f));
        const uint8_t bytes[4] = {0, 0, 0, alpha};
        std::memcpy(&feather[e], bytes, 4);
    }
    auto featherAt = [&feather](int32_t e) { return feather[e > 50 ? 51 : e]; };
    // Columns 51 to W - 51 lie more than 50 from both sides, so there the row alone
    // decides the alpha.
    const int32_t innerBegin = std::min(51, width);
    const int32_t innerEnd = std::max(innerBegin, width - 50);

    std::lock_guard<std::mutex> hold(d.pictureMutex);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = grey.ptr<uint8_t>(y);
        uint8_t* out = d.picture + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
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
