// Turning one camera frame into the blue-tinted, contrast-equalised RGBA picture with
// its feathered border: OpenCV scales and converts, camera/frame_numbers does the rest.
// Runs on the camera worker; only the picture write holds pictureMutex.
#include <opencv2/imgproc.hpp>

#include "app/murmurglow.h"
#include "camera/frame_numbers.h"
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

    bgrToGrey(ByteImage{frame.data, frame.step[0], width, height},
              ByteImage{grey.data, grey.step[0], width, height});
    equaliseGrey(ByteImage{grey.data, grey.step[0], width, height}, d.greyHistogram);

    writeCameraPicture(d);
}

void writeCameraPicture(QV_Murmurglow& d) {
    cv::Mat& grey = *d.greyImage;
    PictureWords words;
    fillPictureWords(words);
    std::lock_guard<std::mutex> hold(d.pictureMutex);
    writeTintedPicture(words, ByteImage{grey.data, grey.step[0], d.panelWidth, d.panelHeight},
                       d.picture);
}
