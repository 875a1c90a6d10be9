// The camera switch and the arrow keys, pass by pass on the test's thread, with scripted
// cameras playing generated clips (one of them failing) and the real texture hand-over.
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/murmurglow.h"
#include "tests/support/fake_cameras.h"
#include "tests/support/gl_context.h"

namespace {

// Every pixel gets the same value in all three channels, so each frame of a clip is one flat grey.
cv::Mat grey(int width, int height, int value) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(value));
}

// One row of the table: how many cameras are listed, the selection before the key, the key, and
// the selection expected after it.
struct KeyCase {
    int cameraCount;
    int32_t selected;
    int key;
    int32_t expected;
};

TEST(ArrowKeys, StepThroughTheCamerasAndWrapAround) {
    // With three cameras UP steps back and DOWN steps forward, wrapping 0 to 2 and 2 to 0. With no
    // cameras the selection stays -1, and with one camera it stays 0. Keys other than UP and DOWN
    // leave it unchanged.
    const KeyCase cases[] = {
        {0, -1, GLUT_KEY_UP, -1},  {0, -1, GLUT_KEY_DOWN, -1},  {1, 0, GLUT_KEY_UP, 0},
        {1, 0, GLUT_KEY_DOWN, 0},  {3, 0, GLUT_KEY_UP, 2},      {3, 0, GLUT_KEY_DOWN, 1},
        {3, 2, GLUT_KEY_DOWN, 0},  {3, 2, GLUT_KEY_UP, 1},      {3, 1, GLUT_KEY_LEFT, 1},
        {3, 1, GLUT_KEY_RIGHT, 1}, {3, 1, GLUT_KEY_PAGE_UP, 1}, {3, 1, GLUT_KEY_F1, 1},
    };
    for (const KeyCase& c : cases) {
        // Each case gets a fresh object, so no selection carries over from the case before.
        auto d = std::make_unique<QV_Murmurglow>();
        for (int i = 0; i < c.cameraCount; ++i)
            d->cameras.push_back(CameraEntry{i, 640, 480, 640, 480, L"Camera"});
        d->selectedCamera = c.selected;
        // The mouse position passed here is arbitrary, and no expectation depends on it.
        onSpecialKey(c.key, 100, 200);
        EXPECT_EQ(d->selectedCamera.load(), c.expected)
            << c.cameraCount << " cameras, from " << c.selected << ", key " << c.key;
    }
}

// Calls switchCamera, rebuildCameraTexture and processCameraFrame one by one on the test's thread,
// in the order each test chooses.
class SwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        // glewInit needs a current GL context, which ensureGLWindow provides.
        ASSERT_EQ(glewInit(), GLEW_OK);
        d = std::make_unique<QV_Murmurglow>();
    }

    // Three cameras with gaps in their device numbers; the middle one does not open.
    void listThreeCameras() {
        // Only devices 0 and 4 are scripted, so the open of Camera B on device 2 fails.
        fake.set(0, {clipA.path(), 0, {}});
        fake.set(4, {clipC.path(), 0, {}});
        // The last two numbers of an entry become the panel size. Camera C's panel (739x415)
        // differs from its first pair, so tests can tell which pair the panel takes.
        d->cameras = {CameraEntry{0, 640, 480, 640, 480, L"Camera A"},
                      CameraEntry{2, 640, 480, 640, 480, L"Camera B"},
                      CameraEntry{4, 800, 600, 739, 415, L"Camera C"}};
        // Selected 0 against current -1 gives the first switchCamera a change to act on, so it
        // opens device 0.
        d->selectedCamera = 0;
        d->currentCamera = -1;
    }

    // Holds the device of every open attempt in order, failed ones included.
    std::vector<int32_t> openedDevices() const {
        std::vector<int32_t> devices;
        for (const FakeCameras::Open& open : fake.opens())
            devices.push_back(open.deviceIndex);
        return devices;
    }

    FakeCameras fake;
    // Clip A delivers 320x240, less than its entry's 640x480, so the delivered size can be told
    // apart from the requested one.
    Clip clipA{320, 240, 20, [](int) { return grey(320, 240, 90); }};
    Clip clipC{800, 600, 20, [](int) { return grey(800, 600, 160); }};
    // Members are destroyed in reverse order, so d, and any camera it holds open, goes before fake
    // and the clips.
    std::unique_ptr<QV_Murmurglow> d;
};

// The default object has an empty list and selected equal to current (both 0), so neither call
// opens or allocates anything.
TEST_F(SwitchTest, TheSetUpsEarlyCallsChangeNothing) {
    d->switchCamera();
    d->rebuildCameraTexture();
    EXPECT_TRUE(fake.opens().empty());
    EXPECT_EQ(d->currentCamera.load(), 0);
    EXPECT_EQ(d->selectedCamera.load(), 0);
    EXPECT_FALSE(d->cameraActive.load());
    EXPECT_FALSE(d->cameraTextureStale.load());
    EXPECT_FALSE(d->cameraCapture.isOpened());
    EXPECT_EQ(d->picture, nullptr);
    EXPECT_EQ(d->greyImage, nullptr);
    EXPECT_EQ(d->panelWidth, 0);
    EXPECT_EQ(d->cameraTexture, 0u);
    EXPECT_EQ(d->panelTexCoordBuffer, 0u);
}

TEST_F(SwitchTest, ASwitchPreparesTheNewPanelAndWaitsForTheTexture) {
    listThreeCameras();
    d->switchCamera();

    EXPECT_EQ(openedDevices(), std::vector<int32_t>{0});
    EXPECT_EQ(d->currentCamera.load(), 0);
    EXPECT_TRUE(d->cameraCapture.isOpened());
    // The switch only marks the texture stale, and the camera turns active only once
    // rebuildCameraTexture has run.
    EXPECT_FALSE(d->cameraActive.load());
    EXPECT_TRUE(d->cameraTextureStale.load());
    EXPECT_EQ(d->actualWidth.load(), 320) << "the delivered size, not the one asked for";
    EXPECT_EQ(d->actualHeight.load(), 240);
    EXPECT_EQ(d->panelWidth, 640);
    EXPECT_EQ(d->panelHeight, 480);
    EXPECT_EQ(d->resizeWidth, 640);
    EXPECT_EQ(d->resizeHeight, 480);
    ASSERT_NE(d->greyImage, nullptr);
    EXPECT_EQ(d->greyImage->rows, 480);
    EXPECT_EQ(d->greyImage->cols, 640);
    EXPECT_EQ(d->greyImage->type(), CV_8UC1);
    ASSERT_NE(d->picture, nullptr);
    // The RGBA picture has 640*480*4 = 1,228,800 bytes, all zero until a frame is processed.
    EXPECT_EQ(std::vector<uint8_t>(d->picture, d->picture + 640 * 480 * 4),
              std::vector<uint8_t>(640 * 480 * 4, 0));

    // While the texture is stale, processCameraFrame reads nothing.
    processCameraFrame();
    EXPECT_TRUE(d->cameraFrame.empty()) << "no frame is read before the texture is rebuilt";

    d->rebuildCameraTexture();
    EXPECT_TRUE(d->cameraActive.load());
    EXPECT_FALSE(d->cameraTextureStale.load());
    processCameraFrame();
    EXPECT_EQ(d->cameraFrame.cols, 640);
    // This is the centre pixel at row 240, column 320, at byte 4*(240*640+320) = 615,680. Byte 3
    // there is 180.
    EXPECT_EQ(d->picture[4 * (240 * 640 + 320) + 3], 180);
}

// A is active, DOWN moves to the failing B, further passes leave B alone, DOWN moves to C, and UP
// comes back to B, which is opened again.
TEST_F(SwitchTest, AFailedCameraIsTriedAgainOnlyAfterMovingAwayAndBack) {
    listThreeCameras();
    d->switchCamera();
    d->rebuildCameraTexture();

    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    d->switchCamera();
    EXPECT_EQ(d->currentCamera.load(), 1);
    EXPECT_FALSE(d->cameraActive.load());
    EXPECT_FALSE(d->cameraCapture.isOpened());
    EXPECT_FALSE(fake.opens().back().captureWasOpen) << "an active camera is released first";

    d->switchCamera();
    d->switchCamera();
    // Two more passes with B still selected add no open.
    EXPECT_EQ(openedDevices(), (std::vector<int32_t>{0, 2})) << "no retry while it stays selected";

    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    d->switchCamera();
    EXPECT_EQ(d->currentCamera.load(), 2);
    EXPECT_EQ(d->actualWidth.load(), 800);
    EXPECT_EQ(d->panelWidth, 739);
    EXPECT_EQ(d->panelHeight, 415);
    d->rebuildCameraTexture();

    onSpecialKey(GLUT_KEY_UP, 0, 0);
    d->switchCamera();
    // Moving back to B opens device 2 a second time.
    EXPECT_EQ(openedDevices(), (std::vector<int32_t>{0, 2, 4, 2}));
    EXPECT_EQ(d->currentCamera.load(), 1);
}

// A is opened but its texture is not yet rebuilt when B's open fails. The stale mark must go, or
// the next rebuild would turn on a camera that is not there.
TEST_F(SwitchTest, AFailedOpenWithdrawsAHandOverStillWaitingForItsTexture) {
    listThreeCameras();
    d->switchCamera();
    ASSERT_TRUE(d->cameraTextureStale.load());

    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    d->switchCamera();
    EXPECT_TRUE(fake.opens().back().captureWasOpen)
        << "an opened camera not yet active is closed by the next open itself";
    EXPECT_FALSE(d->cameraTextureStale.load());

    d->rebuildCameraTexture();
    EXPECT_FALSE(d->cameraActive.load()) << "the failed camera must not turn active";
    EXPECT_EQ(d->cameraTexture, 0u);
}

// UP then DOWN returns the selection to 0, equal to current, so the pass has nothing to switch.
TEST_F(SwitchTest, UpThenDownBeforeAPassSwitchesNothing) {
    listThreeCameras();
    d->switchCamera();
    d->rebuildCameraTexture();
    onSpecialKey(GLUT_KEY_UP, 0, 0);
    onSpecialKey(GLUT_KEY_DOWN, 0, 0);
    d->switchCamera();
    EXPECT_EQ(openedDevices(), std::vector<int32_t>{0});
    EXPECT_TRUE(d->cameraActive.load());
    EXPECT_TRUE(d->cameraCapture.isOpened());
}

TEST_F(SwitchTest, AKeyDuringASlowOpenWaitsForTheNextPass) {
    listThreeCameras();
    // Device 0's open is slow, and during it UP is pressed. With three cameras, UP from 0 wraps to
    // 2.
    fake.set(0, {clipA.path(), 200, [] { onSpecialKey(GLUT_KEY_UP, 0, 0); }});
    d->switchCamera();
    EXPECT_EQ(d->currentCamera.load(), 0) << "the pass keeps the selection it started with";
    EXPECT_EQ(d->selectedCamera.load(), 2);
    EXPECT_TRUE(d->cameraTextureStale.load());

    // The next pass sees selected 2 against current 0 and opens device 4.
    d->switchCamera();
    EXPECT_EQ(openedDevices(), (std::vector<int32_t>{0, 4}));
    EXPECT_EQ(d->currentCamera.load(), 2);
    EXPECT_TRUE(fake.opens().back().captureWasOpen) << "opened, not active: the open closes it";
}

// With one camera the keys never move the selection, so current stays equal to it and the
// unscripted device 3 is tried only once.
TEST_F(SwitchTest, ASingleFailedCameraIsNotTriedAgain) {
    d->cameras = {CameraEntry{3, 640, 480, 640, 480, L"Broken camera"}};
    d->selectedCamera = 0;
    d->currentCamera = -1;
    for (int pass = 0; pass < 3; ++pass) {
        d->switchCamera();
        onSpecialKey(pass % 2 ? GLUT_KEY_UP : GLUT_KEY_DOWN, 0, 0);
    }
    EXPECT_EQ(openedDevices(), std::vector<int32_t>{3});
    EXPECT_EQ(d->currentCamera.load(), 0);
    EXPECT_FALSE(d->cameraActive.load());
}

// No cameras: the selection is -1, and neither keys nor passes open anything or allocate a
// picture.
TEST_F(SwitchTest, WithoutCamerasNothingEverSwitches) {
    d->selectedCamera = -1;
    d->currentCamera = -1;
    for (int key : {GLUT_KEY_UP, GLUT_KEY_DOWN}) {
        onSpecialKey(key, 0, 0);
        EXPECT_EQ(d->selectedCamera.load(), -1);
        d->switchCamera();
        processCameraFrame();
    }
    EXPECT_TRUE(fake.opens().empty());
    EXPECT_EQ(d->picture, nullptr);
}

} // namespace
