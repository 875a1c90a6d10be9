// The camera listing over scripted device tables: which devices are listed under which
// number, the capture size each gets, the picture size derived from it, and the status.
#include <gtest/gtest.h>

#include <memory>

#include "app/murmurglow.h"
#include "tests/support/console_capture.h"
#include "tests/support/fake_video_devices.h"

namespace {

// The display built for one listing, with the console text printed while it listed.
struct Listing {
    std::unique_ptr<QV_Murmurglow> display = std::make_unique<QV_Murmurglow>();
    std::string console;
};

// The capture is opened before enumerateCameras and finished after it, so the text holds exactly
// what the listing printed.
Listing enumerate(std::vector<VideoDevice> table) {
    FakeVideoDevices devices(std::move(table));
    Listing listing;
    ConsoleCapture capture;
    listing.display->enumerateCameras();
    listing.console = capture.finish();
    return listing;
}

// The start of the warning printed when the selected camera is not the one open.
const char kWarningFor[] = "Warning: The current camera \"";

// With no devices both indices are -1, and the console shows the mode line and then the message.
TEST(CameraEnumeration, NoDeviceLeavesTheListEmptyAndSaysSo) {
    Listing l = enumerate({});
    EXPECT_TRUE(l.display->cameras.empty());
    EXPECT_EQ(l.display->selectedCamera.load(), -1);
    EXPECT_EQ(l.display->currentCamera.load(), -1);
    EXPECT_EQ(l.console, "Call mode\nNo camera is available.\n");
}

// deviceIndex keeps the device's own number 1, while selectedCamera 0 is a position in cameras;
// currentCamera stays -1 because no camera was opened.
TEST(CameraEnumeration, VirtualCameraIsSkippedButKeepsItsNumber) {
    Listing l = enumerate({fakeCamera(0, L"RU Rivevaz Oro Dizezi"), fakeCamera(1, L"USB Cam")});
    ASSERT_EQ(l.display->cameras.size(), 1u);
    EXPECT_EQ(l.display->cameras[0].deviceIndex, 1);
    EXPECT_EQ(l.display->cameras[0].friendlyName, L"USB Cam");
    EXPECT_EQ(l.display->selectedCamera.load(), 0);
    EXPECT_EQ(l.display->currentCamera.load(), -1);
    // Nothing is open yet, so the first status warns about the selected camera.
    EXPECT_EQ(l.console, std::string("Call mode\nCurrent camera: USB Cam\n") + kWarningFor +
                             "USB Cam\" is not available now.\n");
}

// The skip needs the exact name: changed case, a leading or trailing space, an added suffix or a
// dropped letter are all listed, each under its own number, and only the last, exact name is
// skipped.
TEST(CameraEnumeration, OnlyTheExactVirtualCameraNameIsSkipped) {
    const std::wstring nearMisses[] = {L"ru rivevaz oro dizezi",  L"RU RIVEVAZ ORO DIZEZI",
                                       L"RU Rivevaz Oro Dizezi ", L"RU Rivevaz Oro Dizezi 2",
                                       L" RU Rivevaz Oro Dizezi", L"RU Rivevaz Oro Dizez"};
    std::vector<VideoDevice> table;
    for (const std::wstring& name : nearMisses)
        table.push_back(fakeCamera(static_cast<int32_t>(table.size()), name));
    table.push_back(fakeCamera(static_cast<int32_t>(table.size()), L"RU Rivevaz Oro Dizezi"));
    Listing l = enumerate(table);
    ASSERT_EQ(l.display->cameras.size(), std::size(nearMisses));
    for (size_t i = 0; i < std::size(nearMisses); ++i) {
        EXPECT_EQ(l.display->cameras[i].friendlyName, nearMisses[i]);
        EXPECT_EQ(l.display->cameras[i].deviceIndex, static_cast<int32_t>(i));
    }
}

// Unreadable nodes are dropped without renumbering, so the listed cameras keep the numbers 1 and
// 7.
TEST(CameraEnumeration, UnreadableNodesAreSkippedAndNumbersKeepTheirGaps) {
    Listing l = enumerate({fakeUnreadableNode(0), fakeCamera(1, L"Front"), fakeUnreadableNode(2),
                           fakeUnreadableNode(3), fakeCamera(7, L"Back")});
    ASSERT_EQ(l.display->cameras.size(), 2u);
    EXPECT_EQ(l.display->cameras[0].deviceIndex, 1);
    EXPECT_EQ(l.display->cameras[0].friendlyName, L"Front");
    EXPECT_EQ(l.display->cameras[1].deviceIndex, 7);
    EXPECT_EQ(l.display->cameras[1].friendlyName, L"Back");
    EXPECT_EQ(l.display->selectedCamera.load(), 0);
    EXPECT_EQ(l.display->currentCamera.load(), -1);
}

// Overrides the type fields so that a record fails exactly one of the tests a capability must
// pass.
VideoCapability withType(VideoCapability c, MediaMajorType major, MediaFormatType format,
                         uint32_t blockSize) {
    c.majorType = major;
    c.formatType = format;
    c.formatBlockSize = blockSize;
    return c;
}

// The offered capabilities, the capture size expected to be chosen and the picture size derived
// from it.
struct SizeCase {
    const char* what;
    std::vector<VideoCapability> offered;
    int32_t captureWidth, captureHeight, panelWidth, panelHeight;
};

const auto V = MediaMajorType::Video;
const auto Other = MediaMajorType::Other;
const auto Info = MediaFormatType::VideoInfo;
const auto Info2 = MediaFormatType::VideoInfo2;

// The target is 640 x 480 (307 200 pixels); the size whose area lies nearest wins, with the
// earlier one kept on a tie. 640 x 360 and 800 x 480 both lie 76 800 away, so order decides. The
// picture keeps the aspect at about the same area: 1920 x 1080 gives 739 x 415. When the nearest
// size cannot be used, as with a negative height, no area, a huge size or a picture height that
// truncates to 0, the result falls back to 640 x 480, unscaled.
std::vector<SizeCase> sizeCases() {
    return {
        {"exact target among others",
         {videoInfo(1280, 720), videoInfo(640, 480), videoInfo(320, 240)},
         640,
         480,
         640,
         480},
        {"only full HD", {videoInfo(1920, 1080)}, 1920, 1080, 739, 415},
        {"16:9 small", {videoInfo(640, 360)}, 640, 360, 739, 415},
        {"16:9 medium", {videoInfo(960, 540)}, 960, 540, 739, 415},
        {"16:9 HD", {videoInfo(1280, 720)}, 1280, 720, 739, 415},
        {"tie, 640x360 first", {videoInfo(640, 360), videoInfo(800, 480)}, 640, 360, 739, 415},
        {"tie, 800x480 first", {videoInfo(800, 480), videoInfo(640, 360)}, 800, 480, 715, 429},
        {"CIF", {videoInfo(352, 288)}, 352, 288, 612, 501},
        {"QVGA, factor exactly 2", {videoInfo(320, 240)}, 320, 240, 640, 480},
        {"same size in several formats",
         {videoInfo(1280, 720), videoInfo(1280, 720), videoInfo(1920, 1080), videoInfo(1280, 720)},
         1280,
         720,
         739,
         415},
        // 640 x -480 counts as -307 200, distance 614 400, so 1000 x 400 (92 800) wins.
        {"negative height counts as negative area",
         {videoInfo(640, -480), videoInfo(1000, 400)},
         1000,
         400,
         876,
         350},
        {"non-qualifying records are passed over",
         {withType(videoInfo(640, 480), V, Info2, 112),
          withType(videoInfo(640, 480), Other, Info, 88),
          withType(videoInfo(640, 480), V, Info, 87),
          withType(videoInfo(640, 480), V, MediaFormatType::Other, 88),
          withType(videoInfo(640, 480), V, Info, 0), withType(videoInfo(1920, 1080), V, Info, 200)},
         1920,
         1080,
         739,
         415},
        // A device with nothing usable asks for the target size and shows it unscaled.
        {"only extended video-info",
         {withType(videoInfo(640, 480), V, Info2, 112),
          withType(videoInfo(1280, 720), V, Info2, 112)},
         640,
         480,
         640,
         480},
        {"no capabilities", {}, 640, 480, 640, 480},
        {"nearest has a negative height",
         {videoInfo(640, -240), videoInfo(1280, 720)},
         640,
         480,
         640,
         480},
        {"nearest has no area", {videoInfo(0, 0), videoInfo(1920, 1080)}, 640, 480, 640, 480},
        {"nearest has zero width", {videoInfo(0, 1080)}, 640, 480, 640, 480},
        // Worked in 32 bits the product would wrap to 0 and look near.
        {"huge size does not wrap",
         {videoInfo(65536, 65536), videoInfo(1920, 1080)},
         1920,
         1080,
         739,
         415},
        {"only a huge size", {videoInfo(65536, 65536)}, 640, 480, 640, 480},
        {"so narrow the picture height truncates to 0",
         {videoInfo(2000000, 1)},
         640,
         480,
         640,
         480},
    };
}

// Each case is listed as one device numbered 3, so only the size fields can differ.
TEST(CameraEnumeration, CaptureAndPictureSizes) {
    for (const SizeCase& c : sizeCases()) {
        VideoDevice device = fakeCamera(3, L"Cam", {});
        device.capabilities = c.offered;
        Listing l = enumerate({device});
        ASSERT_EQ(l.display->cameras.size(), 1u) << c.what;
        const CameraEntry& e = l.display->cameras[0];
        EXPECT_EQ(e.deviceIndex, 3) << c.what;
        EXPECT_EQ(e.captureWidth, c.captureWidth) << c.what;
        EXPECT_EQ(e.captureHeight, c.captureHeight) << c.what;
        EXPECT_EQ(e.panelWidth, c.panelWidth) << c.what;
        EXPECT_EQ(e.panelHeight, c.panelHeight) << c.what;
    }
}

// Sizes do not carry over: device C offers nothing and gets the 640 x 480 fallback, not B's full
// HD.
TEST(CameraEnumeration, EveryDeviceGetsItsOwnSearch) {
    Listing l = enumerate({fakeCamera(0, L"A", {{640, 480}}), fakeCamera(1, L"B", {{1920, 1080}}),
                           fakeCamera(2, L"C", {})});
    ASSERT_EQ(l.display->cameras.size(), 3u);
    EXPECT_EQ(l.display->cameras[1].captureWidth, 1920);
    EXPECT_EQ(l.display->cameras[1].panelWidth, 739);
    EXPECT_EQ(l.display->cameras[1].panelHeight, 415);
    EXPECT_EQ(l.display->cameras[2].captureWidth, 640);
    EXPECT_EQ(l.display->cameras[2].panelHeight, 480);
}

} // namespace
