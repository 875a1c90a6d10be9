/*
 * Writes a device description to a fresh temporary file and picks a log path beside it. A child
 * program gets both through environment strings, or useHere sets them in this process. The
 * destructor removes both files and, if useHere ran, restores the earlier description variable and
 * clears the log variable. events reads the log back line by line, so it sees only what the
 * preload library has appended up to that call.
 */
#include "tests/support/user_space_camera.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

UserSpaceCameras::UserSpaceCameras(const std::string& description) {
    char pattern[] = "/tmp/murmurglow-cameras-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    // Only the unique name is wanted: the descriptor is closed at once and the file is written
    // again through an ofstream below.
    close(fd);
    descriptionPath_ = pattern;
    logPath_ = descriptionPath_ + ".log";
    std::ofstream(descriptionPath_) << description;
}

UserSpaceCameras::~UserSpaceCameras() {
    if (usedHere_) {
        if (hadPrevious_)
            setenv("MURMURGLOW_V4L2_DEVICES", previousDescription_.c_str(), 1);
        else
            unsetenv("MURMURGLOW_V4L2_DEVICES");
        unsetenv("MURMURGLOW_V4L2_LOG");
    }
    std::remove(descriptionPath_.c_str());
    std::remove(logPath_.c_str());
}

std::vector<std::string> UserSpaceCameras::environment() const {
    // The preload comes ahead of a sanitizer runtime, which must then be told not to
    // insist on being first; the library does its work through the runtime's own calls.
    return {"LD_PRELOAD=" + userSpaceCameraLibrary(), "MURMURGLOW_V4L2_DEVICES=" + descriptionPath_,
            "MURMURGLOW_V4L2_LOG=" + logPath_,
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
}

void UserSpaceCameras::useHere() {
    // Only the first call saves the earlier value, so calling useHere twice still lets the
    // destructor restore what was set before this object.
    if (!usedHere_) {
        const char* previous = std::getenv("MURMURGLOW_V4L2_DEVICES");
        hadPrevious_ = previous != nullptr;
        previousDescription_ = previous != nullptr ? previous : "";
    }
    usedHere_ = true;
    setenv("MURMURGLOW_V4L2_DEVICES", descriptionPath_.c_str(), 1);
    setenv("MURMURGLOW_V4L2_LOG", logPath_.c_str(), 1);
}

std::vector<std::string> UserSpaceCameras::events() const {
    std::vector<std::string> lines;
    // A log that was never created gives an empty list, since the stream then fails at the first
    // getline.
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string cameraDescription(const std::string& fileName) {
    const std::string path =
        std::string(MURMURGLOW_SOURCE_DIR) + "/tests/support/cameras/" + fileName;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("no camera description " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string userSpaceCameraLibrary() {
    return MURMURGLOW_USER_SPACE_CAMERA;
}
