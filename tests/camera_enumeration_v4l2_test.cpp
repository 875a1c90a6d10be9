// The V4L2 device listing over a directory of nodes that are no capture devices (this
// machine has no camera): which names count, their order, and that none is listed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/video_devices.h"

namespace {

class NodeDirectory {
  public:
    NodeDirectory() {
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

TEST(V4l2Devices, MissingDirectoryListsNothing) {
    EXPECT_TRUE(listV4l2Devices("/nonexistent/murmurglow").empty());
}

TEST(V4l2Devices, MachineNodesRiseStrictly) {
    std::vector<VideoDevice> devices = videoDeviceSource().listDevices();
    for (size_t i = 1; i < devices.size(); ++i)
        EXPECT_LT(devices[i - 1].number, devices[i].number);
}

} // namespace
