// The V4L2 device listing: over a directory of nodes that are no capture devices (which
// names count, their order, none listed), and over the user-space camera linked into
// this test, which answers the V4L2 queries for /dev as the described drivers do.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/murmurglow.h"
#include "platform/video_devices.h"
#include "tests/support/console_capture.h"
#include "tests/support/user_space_camera.h"

namespace {

// A temporary directory of fake device nodes, deleted with everything in it when the object goes.
class NodeDirectory {
  public:
    NodeDirectory() {
        // mkdtemp rewrites the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/murmurglow-nodes-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~NodeDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    void file(const std::string& name) { std::ofstream(path_ + "/" + name) << "x"; }
    void link(const std::string& name, const std::string& to) {
        ASSERT_EQ(symlink(to.c_str(), (path_ + "/" + name).c_str()), 0);
    }
    void directory(const std::string& name) { mkdir((path_ + "/" + name).c_str(), 0755); }

  private:
    std::string path_;
};

// Only names of "video" followed by a plain decimal number are taken; the listing then sorts them
// by number, so 10 comes after 2. A file, a link to /dev/null, a directory and a dangling link are
// all listed, none with a name read, because none answers the V4L2 queries.
TEST(V4l2Devices, NodesComeInAscendingNumberAndFailingOnesAreNotListed) {
    NodeDirectory dir;
    dir.file("video10");
    dir.link("video2", "/dev/null"); // a character device that answers no V4L2 query
    dir.directory("video1");
    dir.link("video0", dir.path() + "/missing");
    for (const char* notAVideoNode : {"video", "video01", "videox", "video-1", "video2a",
                                      "video99999999999", "radio0", "v4l-subdev0", "xvideo3"})
        dir.file(notAVideoNode);

    std::vector<VideoDevice> devices = listV4l2Devices(dir.path());
    ASSERT_EQ(devices.size(), 4u);
    const int32_t numbers[] = {0, 1, 2, 10};
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].number, numbers[i]);
        EXPECT_FALSE(devices[i].nameRead) << devices[i].number;
        EXPECT_TRUE(devices[i].friendlyName.empty());
        EXPECT_TRUE(devices[i].capabilities.empty());
    }
}

// A directory that does not exist gives an empty list, not an error.
TEST(V4l2Devices, MissingDirectoryListsNothing) {
    EXPECT_TRUE(listV4l2Devices("/nonexistent/murmurglow").empty());
}

// On the real machine the numbers have to rise strictly, which also holds when there are no
// devices.
TEST(V4l2Devices, MachineNodesRiseStrictly) {
    std::vector<VideoDevice> devices = listVideoDevices();
    for (size_t i = 1; i < devices.size(); ++i)
        EXPECT_LT(devices[i - 1].number, devices[i].number);
}

// The capability sizes of one device, in the order listed.
std::vector<std::pair<int32_t, int32_t>> sizes(const VideoDevice& device) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const VideoCapability& c : device.capabilities)
        out.push_back({c.width, c.height});
    return out;
}

// Six nodes are found; nodes 1 and 5 have no name read. The display then lists three, because node
// 6 carries the virtual camera name, which leaves the numbers 0, 2 and 4.
TEST(V4l2Devices, TheDescribedCamerasAreListedAsTheirDriversReportThem) {
    UserSpaceCameras cameras(
        cameraDescription("usb_webcam.cam") + cameraDescription("camera_module.cam") +
        cameraDescription("capture_card.cam") + cameraDescription("rivevaz.cam"));
    cameras.useHere();
    const std::vector<VideoDevice> devices = listV4l2Devices("/dev");
    ASSERT_EQ(devices.size(), 6u);
    const int32_t numbers[] = {0, 1, 2, 4, 5, 6};
    const bool listed[] = {true, false, true, true, false, true};
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].number, numbers[i]);
        EXPECT_EQ(devices[i].nameRead, listed[i])
            << "node " << numbers[i] << ": metadata and multi-planar nodes are not listed";
    }
    EXPECT_EQ(devices[0].friendlyName, L"HD Pro Webcam C920");
    EXPECT_EQ(devices[0].capabilities.size(), 34u) << "17 YUYV and 17 MJPG sizes";
    EXPECT_EQ(sizes(devices[0]).front(), (std::pair<int32_t, int32_t>{640, 480}));
    // A stepwise range adds one size for each format: the grid point nearest 640 x 480.
    EXPECT_EQ(sizes(devices[2]), (std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {640, 480}}))
        << "one size for each stepwise range, YUYV and MJPG";
    EXPECT_EQ(sizes(devices[3]), (std::vector<std::pair<int32_t, int32_t>>{{640, 480}}));
    EXPECT_EQ(devices[5].friendlyName, L"RU Rivevaz Oro Dizezi");

    // enumerateCameras works over /dev, where the described cameras answer.
    auto display = std::make_unique<QV_Murmurglow>();
    ConsoleCapture console;
    display->enumerateCameras();
    console.finish();
    ASSERT_EQ(display->cameras.size(), 3u);
    const int32_t indices[] = {0, 2, 4};
    for (size_t i = 0; i < 3; ++i) {
        const CameraEntry& e = display->cameras[i];
        EXPECT_EQ(e.deviceIndex, indices[i]);
        EXPECT_EQ(e.captureWidth, 640);
        EXPECT_EQ(e.captureHeight, 480);
        EXPECT_EQ(e.panelWidth, 640);
        EXPECT_EQ(e.panelHeight, 480);
    }
}

// Node 0 fails to open with EBUSY and is dropped, node 1 keeps its number, and the events show
// each node opened once, in order.
TEST(V4l2Devices, ANodeThatRefusesToOpenIsNotListedButKeepsItsNumber) {
    UserSpaceCameras cameras("device 0\ncard Held\nbehaviour refuse-open\nformat YUYV\n"
                             "size 640 480 30\n"
                             "device 1\ncard Free\nformat YUYV\nsize 640 480 30\n");
    cameras.useHere();
    auto display = std::make_unique<QV_Murmurglow>();
    ConsoleCapture console;
    display->enumerateCameras();
    console.finish();
    ASSERT_EQ(display->cameras.size(), 1u);
    EXPECT_EQ(display->cameras[0].deviceIndex, 1);
    EXPECT_EQ(display->cameras[0].friendlyName, L"Free");
    EXPECT_EQ(cameras.events(),
              (std::vector<std::string>{"open /dev/video0 EBUSY", "open /dev/video1"}));
}

struct RangeCase {
    const char* sizeLine;
    int32_t width, height;
};

// Each side clamped into the range, then moved to the nearest step (the smaller one on a
// tie, never past the maximum).
TEST(V4l2Devices, ARangeOffersTheSizeOnItsGridNearest640x480) {
    // Range 100..1000 in steps of 300 has the grid 100, 400, 700 and 1000, so 640 goes to 700 and
    // 480 to 400. With min 600 and step 80, 640 lies 40 from both 600 and 680, and the tie takes
    // 600. With a maximum of 650 the only width is 600, and 480 goes to 500.
    const RangeCase cases[] = {
        {"stepwise 32 32 2592 1944 2 2", 640, 480},
        {"continuous 1 1 1920 1080", 640, 480},
        {"stepwise 100 100 1000 1000 300 300", 700, 400},
        {"stepwise 8 8 1000 1000 64 64", 648, 456},
        {"stepwise 600 440 1000 1000 80 80", 600, 440},
        {"stepwise 600 400 650 500 100 100", 600, 500},
        {"stepwise 1280 720 3840 2160 16 16", 1280, 720},
        {"continuous 16 16 320 240", 320, 240},
    };
    for (const RangeCase& c : cases) {
        UserSpaceCameras cameras(std::string("device 3\ncard Ranged\nformat YUYV\n") + c.sizeLine +
                                 " 30\n");
        cameras.useHere();
        const std::vector<VideoDevice> devices = listV4l2Devices("/dev");
        ASSERT_EQ(devices.size(), 1u) << c.sizeLine;
        EXPECT_EQ(sizes(devices[0]),
                  (std::vector<std::pair<int32_t, int32_t>>{{c.width, c.height}}))
            << c.sizeLine;
    }
}

TEST(V4l2Devices, ARangesSizeCompetesInTheSearchLikeADiscreteOne) {
    struct SearchCase {
        const char* formats;
        int32_t width, height;
    };
    // In the second case the range's 600 x 500 lies 7200 pixels off and loses to the exact 640 x
    // 480; in the third the height is clamped up to 960, which makes 640 x 960.
    const SearchCase cases[] = {
        {"format YUYV\nsize 1280 720 30\nformat MJPG\nstepwise 32 32 2592 1944 2 2 30\n", 640, 480},
        {"format YUYV\nstepwise 600 400 650 500 100 100 30\nformat MJPG\nsize 640 480 30\n", 640,
         480},
        // 640 x 480 is 307 200 pixels from 640 x 960 and from 0: the earlier one stays.
        {"format YUYV\nstepwise 640 960 640 1920 2 2 30\nformat MJPG\nsize 1280 480 30\n", 640,
         960},
    };
    for (const SearchCase& c : cases) {
        UserSpaceCameras cameras(std::string("device 0\ncard Ranged\n") + c.formats);
        cameras.useHere();
        auto display = std::make_unique<QV_Murmurglow>();
        ConsoleCapture console;
        display->enumerateCameras();
        console.finish();
        ASSERT_EQ(display->cameras.size(), 1u) << c.formats;
        EXPECT_EQ(display->cameras[0].captureWidth, c.width) << c.formats;
        EXPECT_EQ(display->cameras[0].captureHeight, c.height) << c.formats;
    }
}

} // namespace
