// Test side of the user-space V4L2 camera (support/README.md): device descriptions in a
// temporary file, and the environment that puts them in front of a program or of this
// test process. Needs the preload library the build makes beside the tests.
#pragma once

#include <string>
#include <vector>

class UserSpaceCameras {
  public:
    // description: device lines in the format of support/README.md.
    explicit UserSpaceCameras(const std::string& description);
    // Removes the files; in this process, points the cameras back where they were.
    ~UserSpaceCameras();
    UserSpaceCameras(const UserSpaceCameras&) = delete;
    UserSpaceCameras& operator=(const UserSpaceCameras&) = delete;

    // For a program run: LD_PRELOAD, the description and the event log.
    std::vector<std::string> environment() const;
    // For this process, when the test links the library: sets the variables.
    void useHere();
    // The log: one line per open ("open /dev/video3", "open /dev/video3 ENOENT"),
    // per refusal ("busy /dev/video3"), per stream start ("stream /dev/video2 YUYV
    // 640x480"), per stall ("stall /dev/video7") and per vanish ("vanish /dev/video105"),
    // in order.
    std::vector<std::string> events() const;

  private:
    std::string descriptionPath_;
    std::string logPath_;
    bool usedHere_ = false;
    std::string previousDescription_;
    bool hadPrevious_ = false;
};

// A description kept in tests/support/cameras/, by file name.
std::string cameraDescription(const std::string& fileName);
// The preload library.
std::string userSpaceCameraLibrary();
