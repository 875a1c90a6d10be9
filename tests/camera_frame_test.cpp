// The frame step's numbers: grey values, equalisation, tint and feathered alpha, frames
// in other forms, and the read gate over a real capture of a generated clip.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/murmurglow.h"
#include "tests/support/fake_cameras.h"

namespace {

// What a successful switch and texture rebuild leave behind for a width x height panel.
void preparePanel(QV_Murmurglow& d, int width, int height) {
    // The one listed camera has every size equal to the panel, and currentCamera 0 lies inside
    // that list, which the read-gate cases below rely on: they shut the gate by clearing
    // cameraActive, setting currentCamera to -1, or setting it to 1, past this list.
    d.cameras = {CameraEntry{0, width, height, width, height, L"Test camera"}};
    d.panelWidth = d.resizeWidth = width;
    d.panelHeight = d.resizeHeight = height;
    delete[] d.picture;
    // Four bytes per pixel, zero-filled by the value-initialising new[], so tests can compare an
    // untouched picture against all zeros.
    d.picture = new uint8_t[static_cast<size_t>(width) * height * 4]();
    delete d.greyImage;
    // Single-channel grey image at panel size; writeCameraPicture reads it, so
    // TintOfEqualisedGreys and the alpha tests fill it directly and skip processFrameToPicture.
    d.greyImage = new cv::Mat(height, width, CV_8UC1);
    d.selectedCamera = 0;
    d.currentCamera = 0;
    d.cameraActive = true;
}

const uint8_t* pixel(const QV_Murmurglow& d, int x, int y) {
    // Rows are panelWidth pixels long with no padding, and bytes run red, green, blue, alpha; for
    // example, (60, 55) on a 120-wide panel starts at byte 4 * (55 * 120 + 60) = 26640.
    return d.picture + 4 * (y * d.panelWidth + x);
}

// The grey value a uniform frame had before equalisation: the first value whose
// running count is not zero.
int greyBeforeEqualisation(const QV_Murmurglow& d) {
    // greyHistogram holds running counts, so its last entry is the pixel count (12 for 4 x 3). For
    // a uniform frame, every entry below the frame's grey is zero and every entry from it upward
    // is the full count.
    for (int k = 0; k < 256; ++k)
        if (d.greyHistogram[k] > 0)
            return k;
    // Reached only when the histogram holds no pixels at all.
    return -1;
}

class FrameTest : public ::testing::Test {
  protected:
    std::unique_ptr<QV_Murmurglow> d = std::make_unique<QV_Murmurglow>();
};

TEST_F(FrameTest, GreyValuesOfUniformFrames) {
    struct Case {
        uint8_t b, g, r;
        int grey;
    };
    // Pure red, green and blue give 76, 149 and 29, while white and black keep 255 and 0. Neutral
    // 37 and 253 come out one lower, as listed in the next test.
    const Case cases[] = {{255, 255, 255, 255}, {37, 37, 37, 36}, {253, 253, 253, 252},
                          {0, 0, 255, 76},      {0, 255, 0, 149}, {255, 0, 0, 29},
                          {0, 0, 0, 0}};
    preparePanel(*d, 4, 3);
    for (const Case& c : cases) {
        d->cameraFrame = cv::Mat(3, 4, CV_8UC3, cv::Scalar(c.b, c.g, c.r));
        processFrameToPicture(*d);
        EXPECT_EQ(greyBeforeEqualisation(*d), c.grey)
            << int(c.b) << "," << int(c.g) << "," << int(c.r);
        // The running count reaches all 4 x 3 pixels whatever the colour.
        EXPECT_EQ(d->greyHistogram[255], 12);
    }
}

TEST_F(FrameTest, ThirteenNeutralGreysComeOutOneLower) {
    // Exactly these 13 neutral inputs lose one in the grey conversion; the loop checks that every
    // other value from 0 to 255 passes unchanged.
    const std::set<int> lower = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253};
    preparePanel(*d, 2, 2);
    for (int n = 0; n < 256; ++n) {
        d->cameraFrame = cv::Mat(2, 2, CV_8UC3, cv::Scalar(n, n, n));
        processFrameToPicture(*d);
        EXPECT_EQ(greyBeforeEqualisation(*d), lower.count(n) ? n - 1 : n) << n;
    }
}

TEST_F(FrameTest, UniformFramesEqualiseToTheTopWhateverTheirBrightness) {
    struct Case {
        int width, height, equalised;
        uint8_t red, green, blue;
    };
    // Every pixel of a uniform frame equalises to one value that depends on the frame size, not
    // its brightness: 255 for 640 x 480 and 254 for 554 x 554. The tint then maps 255 to (127,
    // 204, 255) and 254 to (127, 203, 254).
    const Case cases[] = {{640, 480, 255, 127, 204, 255}, {554, 554, 254, 127, 203, 254}};
    for (const Case& c : cases) {
        preparePanel(*d, c.width, c.height);
        for (int brightness : {0, 37, 200}) {
            d->cameraFrame = cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar::all(brightness));
            processFrameToPicture(*d);
            EXPECT_EQ(cv::countNonZero(*d->greyImage != c.equalised), 0)
                << c.width << "x" << c.height;
            const uint8_t* p = pixel(*d, c.width / 2, c.height / 2);
            EXPECT_EQ(p[0], c.red);
            EXPECT_EQ(p[1], c.green);
            EXPECT_EQ(p[2], c.blue);
            // The centre lies more than 50 pixels from every edge, so its alpha is the 180 cap.
            EXPECT_EQ(p[3], 180);
        }
    }
}

TEST_F(FrameTest, TintOfEqualisedGreys) {
    struct Case {
        uint8_t grey, red, green, blue;
    };
    // Tint traced at three greys: 0 gives (12, 51, 102), 128 gives (70, 127, 178), and 255 gives
    // (127, 204, 255).
    const Case cases[] = {{0, 12, 51, 102}, {128, 70, 127, 178}, {255, 127, 204, 255}};
    preparePanel(*d, 120, 110);
    for (const Case& c : cases) {
        d->greyImage->setTo(c.grey);
        writeCameraPicture(*d);
        const uint8_t* p = pixel(*d, 60, 55);
        EXPECT_EQ(p[0], c.red) << int(c.grey);
        EXPECT_EQ(p[1], c.green) << int(c.grey);
        EXPECT_EQ(p[2], c.blue) << int(c.grey);
    }
}

TEST_F(FrameTest, AlphaFeathersTheBorder) {
    const int w = 200, h = 150;
    preparePanel(*d, w, h);
    d->greyImage->setTo(0);
    writeCameraPicture(*d);

    for (int y = 0; y < h; ++y)
        ASSERT_EQ(pixel(*d, 0, y)[3], 0) << "column 0, row " << y;
    for (int x = 0; x < w; ++x)
        ASSERT_EQ(pixel(*d, x, 0)[3], 0) << "row 0, column " << x;
    // In the last column the distance to the right edge, w - x, is 1, so alpha is 18 * 1 / 5 = 3
    // in integer division. Row 0 is left out because its distance is 0.
    for (int y = 1; y < h; ++y)
        ASSERT_EQ(pixel(*d, w - 1, y)[3], 3) << "last column, row " << y;
    for (int x = 1; x < w; ++x)
        ASSERT_EQ(pixel(*d, x, h - 1)[3], 3) << "last row, column " << x;

    // The diagonal point (e, e) is e from the top and left edges and farther from the others.
    // Alpha is therefore 18 * e / 5 rounded down: 49 gives 176, and from 50 on the cap of 180
    // holds.
    const std::pair<int, int> byDistance[] = {{1, 3},    {2, 7},    {10, 36},  {25, 90},
                                              {49, 176}, {50, 180}, {51, 180}, {70, 180}};
    for (auto [e, alpha] : byDistance)
        EXPECT_EQ(pixel(*d, e, e)[3], alpha) << "distance " << e;

    for (int x = 0; x < w; ++x)
        EXPECT_EQ(pixel(*d, x, h / 2)[3] == 180, x >= 50 && x <= w - 50) << "column " << x;
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(pixel(*d, w / 2, y)[3] == 180, y >= 50 && y <= h - 50) << "row " << y;
}

TEST_F(FrameTest, AlphaIsTheCappedDistanceToTheNearestEdgeAtEverySize) {
    const std::pair<int, int> sizes[] = {{200, 150}, {101, 102}, {60, 30}, {7, 5}, {1, 1}};
    for (auto [w, h] : sizes) {
        preparePanel(*d, w, h);
        d->greyImage->setTo(77);
        writeCameraPicture(*d);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The near edges count from 0 and the far edges as w - x and h - y, so the first
                // column has distance 0 but the last has 1. A 1 x 1 panel's only pixel gets alpha
                // 0.
                const int e = std::min(std::min(x, y), std::min(w - x, h - y));
                ASSERT_EQ(pixel(*d, x, y)[3], std::min(180, 18 * e / 5))
                    << w << "x" << h << " at " << x << "," << y;
            }
    }
}

std::vector<uint8_t> pictureOf(QV_Murmurglow& d, const cv::Mat& frame) {
    // The 0xab fill marks every byte, so a skipped frame shows as an unchanged picture; the result
    // is copied before the next call refills it.
    std::memset(d.picture, 0xab, static_cast<size_t>(d.panelWidth) * d.panelHeight * 4);
    d.cameraFrame = frame; // shares the pixels, so padded rows stay padded
    processFrameToPicture(d);
    return std::vector<uint8_t>(d.picture, d.picture + d.panelWidth * d.panelHeight * 4);
}

TEST_F(FrameTest, GreyBgraAndSixteenBitFramesGiveThePictureOfTheirBgrFrame) {
    const int w = 64, h = 48;
    preparePanel(*d, w, h);
    cv::Mat colour(h, w, CV_8UC3), neutral(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Every channel value stays within a byte: at most 252, 235 and 220 here, and 236 for
            // the grey pattern.
            colour.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 4, y * 5, (x + y) * 2);
            neutral.at<uint8_t>(y, x) = static_cast<uint8_t>(x * 3 + y);
        }
    cv::Mat neutralBgr, colourBgra, colour16, neutral16;
    cv::cvtColor(neutral, neutralBgr, cv::COLOR_GRAY2BGR);
    std::vector<cv::Mat> planes;
    cv::split(colour, planes);
    planes.emplace_back(h, w, CV_8UC1);
    // A random fourth plane, so the BGRA result can match the BGR one only if alpha is ignored.
    cv::randu(planes.back(), 0, 256);
    cv::merge(planes, colourBgra);
    // Scaling by 257 puts each 8-bit value v in both bytes of a 16-bit sample; 200 becomes 51400,
    // whose high byte is 200 again.
    colour.convertTo(colour16, CV_16U, 257.0);
    neutral.convertTo(neutral16, CV_16U, 257.0);

    const std::vector<uint8_t> fromColour = pictureOf(*d, colour);
    const std::vector<uint8_t> fromNeutral = pictureOf(*d, neutral);
    EXPECT_EQ(fromNeutral, pictureOf(*d, neutralBgr)) << "grey";
    EXPECT_EQ(fromColour, pictureOf(*d, colourBgra)) << "BGRA";
    EXPECT_EQ(fromColour, pictureOf(*d, colour16)) << "16-bit BGR";
    EXPECT_EQ(fromNeutral, pictureOf(*d, neutral16)) << "16-bit grey";
    // The colour and grey sources give different pictures, so the equalities above are not met
    // trivially.
    EXPECT_NE(fromColour, fromNeutral);
}

TEST_F(FrameTest, FramesOfOtherFormsAreSkipped) {
    const int w = 32, h = 24;
    preparePanel(*d, w, h);
    const std::vector<uint8_t> untouched(w * h * 4, 0xab);
    // Float, two-channel, signed and double frames must leave every 0xab byte in place.
    for (int type : {CV_32FC3, CV_8UC2, CV_16SC3, CV_64FC1, CV_8SC3}) {
        EXPECT_EQ(pictureOf(*d, cv::Mat(h, w, type, cv::Scalar::all(1))), untouched) << type;
    }
}

TEST_F(FrameTest, PaddedAndLargerFramesAreScaledToThePanel) {
    const int w = 64, h = 48;
    preparePanel(*d, w, h);
    cv::Mat wide(h * 2, w * 3, CV_8UC3);
    cv::randu(wide, 0, 256);
    const cv::Mat padded = wide(cv::Rect(5, 7, w, h));
    // The ROI must really have row padding, or comparing it with its clone proves nothing.
    ASSERT_FALSE(padded.isContinuous());
    EXPECT_EQ(pictureOf(*d, padded), pictureOf(*d, padded.clone()));

    pictureOf(*d, wide);
    EXPECT_EQ(d->cameraFrame.cols, w);
    EXPECT_EQ(d->cameraFrame.rows, h);
    // The 96 x 192 frame is replaced by its scaled copy, and the running count totals the 64 x 48
    // panel pixels.
    EXPECT_EQ(d->greyHistogram[255], w * h);
}

cv::Mat stripes(int width, int height) {
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        frame.row(y).setTo(cv::Scalar::all(y < height / 2 ? 40 : 220));
    return frame;
}

TEST_F(FrameTest, NothingIsReadWhileTheGateIsShut) {
    Clip clip(64, 48, 3, [](int) { return stripes(64, 48); });
    struct Case {
        const char* name;
        bool active;
        int32_t current;
    };
    const Case cases[] = {
        {"inactive", false, 0}, {"no current camera", true, -1}, {"beyond the list", true, 1}};
    for (const Case& c : cases) {
        preparePanel(*d, 64, 48);
        ASSERT_TRUE(openClip(d->cameraCapture, clip.path()));
        // Releasing the frame first means an empty frame afterwards shows the opened clip was not
        // read.
        d->cameraFrame.release();
        d->cameraActive = c.active;
        d->currentCamera = c.current;
        processCameraFrame();
        EXPECT_TRUE(d->cameraFrame.empty()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(d->picture, d->picture + 64 * 48 * 4),
                  std::vector<uint8_t>(64 * 48 * 4, 0))
            << c.name;
    }
}

TEST_F(FrameTest, AClipThatHasEndedDeliversNothingAndChangesNothing) {
    Clip clip(128, 96, 1, [](int) { return stripes(128, 96); });
    preparePanel(*d, 64, 48);
    ASSERT_TRUE(openClip(d->cameraCapture, clip.path()));

    processCameraFrame();
    ASSERT_EQ(d->cameraFrame.cols, 64) << "the frame is scaled to the panel";
    // After scaling to 48 rows, the halves meet at row 24, so row 10 is dark and row 40 bright;
    // p[2] is the blue byte.
    const uint8_t* top = pixel(*d, 32, 10);
    const uint8_t* bottom = pixel(*d, 32, 40);
    EXPECT_LT(top[2], bottom[2]) << "the dark half stays darker after equalisation";
    const std::vector<uint8_t> first(d->picture, d->picture + 64 * 48 * 4);

    // Two passes show that repeating a read past the clip's end is just as harmless.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_NO_THROW(processCameraFrame());
        EXPECT_TRUE(d->cameraFrame.empty());
        EXPECT_TRUE(d->cameraActive.load());
        EXPECT_EQ(std::vector<uint8_t>(d->picture, d->picture + 64 * 48 * 4), first);
    }
}

} // namespace
