// The capture layer on the real ALSA backend with a device that opens but will not start
// (tests/support/unstartable_pcm.cpp): every open succeeds and every start fails, and the
// polls must not wait on the helper again and again for opens that end the same way.
// ALSA reads its configuration once per process, so this binary has one of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"
#include "sound/mic_obtainer.h"

namespace {

class UnstartableDevice : public ::testing::Test {
  protected:
    // Before the first ALSA use in the process: "default" is the unstartable device alone.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/murmurglow-unstartable-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory() = pattern;
        std::string config = directory() + "/asound.conf";
        std::ofstream out(config);
        out << "pcm_type.murmurglow_unstartable { lib \"" MURMURGLOW_UNSTARTABLE_PCM "\" }\n"
               "pcm.!default { type murmurglow_unstartable }\n";
        out.close();
        ASSERT_TRUE(out) << "cannot write " << config;
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(directory(), ignored);
    }
    static std::string& directory() {
        static std::string path;
        return path;
    }
};

// Polls as the capture logic does when its open succeeds and its start fails: open,
// start, and at once reset and close again. A poll waited for an open on the helper when
// its open asked for one and took the answer in the same call, which shows as an open
// that succeeds right after one that succeeded: after a failed start, the next open only
// asks and the one after takes the answer, so at most the first poll waits.
TEST_F(UnstartableDevice, AFailedStartHoldsAtMostOnePoll) {
    const CaptureFormat format{captureFormatPcm, 1, 16000, 32000, 2, 16, 0};
    std::vector<uint8_t> memory(3200, 0);
    CaptureBuffer buffer{memory.data(), static_cast<uint32_t>(memory.size()), 0, 0};
    const int polls = 60;
    int opened = 0;
    int waited = 0;
    bool previousOpened = true; // the first poll waits for the first open
    double longestMs = 0;
    for (int poll = 0; poll < polls; ++poll) {
        CaptureDevice* device = nullptr;
        auto asked = std::chrono::steady_clock::now();
        int result = captureOpen(&device, &format);
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
                .count();
        if (ms > longestMs)
            longestMs = ms;
        if (result == 0) {
            ++opened;
            waited += previousOpened;
            ASSERT_EQ(capturePrepareBuffer(device, &buffer), 0);
            ASSERT_EQ(captureAddBuffer(device, &buffer), 0);
            EXPECT_NE(captureStart(device), 0) << "this device never records";
            captureReset(device);
            captureUnprepareBuffer(device, &buffer);
            EXPECT_EQ(captureClose(device), 0);
        }
        previousOpened = result == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
    std::printf("failing start: %d of %d polls opened, %d waited for an open (longest call "
                "%.1f ms)\n",
                opened, polls, waited, longestMs);
    EXPECT_GE(opened, 5) << "the device is opened again and again";
    EXPECT_LE(waited, 1) << "polls after a failed start waited for their own open";
}

// The capture logic on that device: nothing is ever captured and the window stays silent.
TEST_F(UnstartableDevice, TheObtainerNeverCaptures) {
    auto mic = std::make_unique<QV_MicObtainer>();
    mic->start();
    for (int frame = 0; frame < 30; ++frame) {
        EXPECT_FALSE(mic->capturing);
        for (int i = 0; i < kWindowSamples; ++i)
            ASSERT_EQ(mic->sampleWindow[i], 0) << "frame " << frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
        mic->poll();
    }
    EXPECT_EQ(mic->waveDevice, nullptr);
}

} // namespace
