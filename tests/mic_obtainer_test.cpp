// The poll rules of the microphone capture, driven through the scripted capture backend.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "sound/mic_obtainer.h"
#include "tests/support/fake_capture.h"

namespace {

using Calls = std::vector<std::string>;

// Casts the fake's raw default sample to int16_t and widens it to int32_t, the form the window
// holds, so a raw 0xFFFF compares as -1.
int32_t recorded(int recording, uint32_t index) {
    return static_cast<int16_t>(FakeCapture::defaultSample(recording, index));
}

class MicObtainer : public ::testing::Test {
  protected:
    // Declared before mic, so the fake is built first and destroyed last, and the obtainer's
    // destructor calls still reach a live fake.
    FakeCapture fake;
    // Value-initialised like the display object's member: all zero, no device.
    std::unique_ptr<QV_MicObtainer> mic = std::make_unique<QV_MicObtainer>();

    // Sets the position the fake will report, then polls, so each step of a test sees exactly the
    // given sample count.
    void pollAt(uint32_t samples) {
        fake.reportPosition(samples);
        mic->poll();
    }
    // Expects window[from .. from + count) to hold samples first .. of a recording.
    void expectSamples(int from, int count, int recording, uint32_t first) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(mic->sampleWindow[from + i], recorded(recording, first + i))
                << "window index " << from + i;
    }
    void expectZeros(int from, int count) {
        for (int i = from; i < from + count; ++i)
            ASSERT_EQ(mic->sampleWindow[i], 0) << "window index " << i;
    }
    // mark is a size of fake.calls taken earlier; the copy holds only the calls made after it.
    Calls callsSince(size_t mark) const {
        return Calls(fake.calls.begin() + mark, fake.calls.end());
    }
};

TEST_F(MicObtainer, StartFillsFormatAndBufferAndStartsRecording) {
    mic->sampleWindow[7] = 99;
    mic->sampleBuffer[1234] = 5;
    mic->start();
    EXPECT_EQ(fake.calls, (Calls{"open", "prepare", "add", "start"}));
    EXPECT_TRUE(mic->capturing);
    EXPECT_NE(mic->waveDevice, nullptr);
    EXPECT_EQ(mic->lastPosition, 0u);
    expectZeros(0, 3200);
    EXPECT_EQ(mic->sampleBuffer[1234], 0);
    EXPECT_EQ(mic->waveFormat.formatTag, 1);
    EXPECT_EQ(mic->waveFormat.channels, 1);
    EXPECT_EQ(mic->waveFormat.samplesPerSec, 16000u);
    EXPECT_EQ(mic->waveFormat.avgBytesPerSec, 32000u);
    EXPECT_EQ(mic->waveFormat.blockAlign, 2);
    EXPECT_EQ(mic->waveFormat.bitsPerSample, 16);
    EXPECT_EQ(mic->waveFormat.extraSize, 0);
    EXPECT_EQ(mic->waveHeader.data, mic->sampleBuffer);
    // 160000 bytes is 80000 two-byte samples, five times avgBytesPerSec, against a window of 3200
    // samples.
    EXPECT_EQ(mic->waveHeader.length, 160000u);
    EXPECT_EQ(mic->waveHeader.bytesRecorded, 0u);
}

TEST_F(MicObtainer, FirstPollGivesZerosThenTheFirstSamples) {
    mic->start();
    // With 272 new samples, the window ends with samples 0..271 and its first 2928 slots stay
    // zero.
    pollAt(272);
    expectZeros(0, 3200 - 272);
    expectSamples(3200 - 272, 272, 0, 0);
    EXPECT_EQ(mic->lastPosition, 272u);
}

TEST_F(MicObtainer, FramePollsKeepTheNewestSamplesInOrder) {
    mic->start();
    for (uint32_t p = 272; p <= 20 * 272; p += 272) {
        pollAt(p);
        // filled is min(p, 3200): at p = 3264 (12 × 272) the window holds samples 64..3263 and no
        // zeros.
        int filled = p < 3200 ? static_cast<int>(p) : 3200;
        expectZeros(0, 3200 - filled);
        expectSamples(3200 - filled, filled, 0, p - filled);
    }
}

TEST_F(MicObtainer, NoNewSamplesLeaveTheWindowAndTakeThePosition) {
    mic->start();
    pollAt(1000);
    std::vector<int32_t> before(mic->sampleWindow, mic->sampleWindow + 3200);
    // A position equal to or below lastPosition adds nothing yet still becomes lastPosition, so
    // the later poll at 1000 takes samples 900..999 again into the last 100 slots.
    for (uint32_t p : {1000u, 900u}) {
        pollAt(p);
        EXPECT_EQ(std::vector<int32_t>(mic->sampleWindow, mic->sampleWindow + 3200), before);
        EXPECT_EQ(mic->lastPosition, p);
    }
    // From 900 the samples after 900 are taken again.
    pollAt(1000);
    expectSamples(3100, 100, 0, 900);
}

TEST_F(MicObtainer, AJumpPastTheWindowTakesTheOldestNewSamples) {
    mic->start();
    pollAt(1000);
    // 5000 new samples exceed the 3200-sample window; the window keeps samples 1000..4199, the
    // oldest of them, not the newest.
    pollAt(6000);
    expectSamples(0, 3200, 0, 1000);
    EXPECT_EQ(mic->lastPosition, 6000u);
}

TEST_F(MicObtainer, BytePairsDecodeAsLittleEndianTwosComplement) {
    struct Case {
        uint16_t raw;
        int32_t value;
    };
    const std::vector<Case> cases = {{0x8000, -32768}, {0x7FFF, 32767}, {0xFFFF, -1},
                                     {0x0000, 0},      {0x0001, 1},     {0x00FF, 255},
                                     {0x0100, 256},    {0x8001, -32767}};
    // Recording sample i returns cases[i].raw, so polling at cases.size() puts the eight decoded
    // values in the window's last eight slots.
    fake.sample = [&](int, uint32_t i) { return cases[i].raw; };
    mic->start();
    pollAt(static_cast<uint32_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(mic->sampleWindow[3200 - cases.size() + i], cases[i].value)
            << "raw " << cases[i].raw;
    // The bytes 0x00 then 0x80 for raw 0x8000 show the buffer stores each sample low byte first.
    EXPECT_EQ(mic->sampleBuffer[0], 0x00);
    EXPECT_EQ(mic->sampleBuffer[1], 0x80);
}

TEST_F(MicObtainer, APositionPastTheEndTakesSamplesUpToTheEndAndRestarts) {
    mic->start();
    pollAt(79000);
    expectSamples(0, 3200, 0, 0);
    size_t mark = fake.calls.size();
    // Only 1000 samples up to the buffer end at 80000 are taken: the window shifts by 1000,
    // keeping 1000..3199 in slots 0..2199 and adding 79000..79999 behind them, then the device is
    // reopened with lastPosition 0.
    pollAt(80500);
    expectSamples(0, 2200, 0, 1000);
    expectSamples(2200, 1000, 0, 79000);
    EXPECT_EQ(callsSince(mark),
              (Calls{"position", "unprepare", "close", "open", "prepare", "add", "start"}));
    EXPECT_EQ(mic->lastPosition, 0u);
    EXPECT_TRUE(mic->capturing);
    EXPECT_EQ(fake.openDevices(), 1);

    // The new recording fills the same buffer from its start.
    pollAt(300);
    expectSamples(0, 1900, 0, 1300);
    expectSamples(1900, 1000, 0, 79000);
    expectSamples(2900, 300, 1, 0);
}

TEST_F(MicObtainer, AFullBufferOnTheFirstPollIsClampedToTheBuffer) {
    mic->start();
    // The position is clamped to 80000 samples, so the window takes samples 0..3199 and the
    // restart is the second open.
    pollAt(4000000000u);
    expectSamples(0, 3200, 0, 0);
    EXPECT_EQ(fake.count("open"), 2);
    EXPECT_EQ(mic->lastPosition, 0u);
    EXPECT_EQ(fake.misuses, 0);
}

TEST_F(MicObtainer, WithNoDeviceTheWindowIsZeroAndEveryPollOpens) {
    fake.openResult = -ENODEV;
    mic->start();
    EXPECT_FALSE(mic->capturing);
    EXPECT_EQ(mic->waveDevice, nullptr);
    for (int frame = 1; frame <= 5; ++frame) {
        // Nonzero markers show that each failed poll clears the window rather than leaving it
        // untouched.
        mic->sampleWindow[0] = 1;
        mic->sampleWindow[3199] = 1;
        mic->poll();
        expectZeros(0, 3200);
        // start made the first failed open; each poll adds one more.
        EXPECT_EQ(fake.count("open-failed"), 1 + frame);
        EXPECT_FALSE(mic->capturing);
        EXPECT_EQ(mic->waveDevice, nullptr);
    }
    // Only opens reached the backend: the idle poll's unprepare and close act on no device.
    EXPECT_EQ(fake.calls.size(), 6u);

    // A device that appears later records from the next poll on.
    fake.openResult = 0;
    // The open succeeds on this poll, so capturing is set here and samples arrive from the poll
    // after.
    mic->poll();
    EXPECT_TRUE(mic->capturing);
    pollAt(100);
    expectSamples(3100, 100, 0, 0);
}

TEST_F(MicObtainer, AFailedStartClosesTheDeviceAgain) {
    // Opening succeeds but starting fails, so start undoes prepare and open in reverse order and
    // every later poll repeats the whole sequence.
    fake.startResult = -EIO;
    mic->start();
    EXPECT_EQ(fake.calls,
              (Calls{"open", "prepare", "add", "start", "reset", "unprepare", "close"}));
    EXPECT_EQ(mic->waveDevice, nullptr);
    EXPECT_FALSE(mic->capturing);
    EXPECT_EQ(mic->lastPosition, 0u);
    EXPECT_EQ(fake.openDevices(), 0);

    size_t mark = fake.calls.size();
    mic->poll();
    EXPECT_EQ(callsSince(mark),
              (Calls{"open", "prepare", "add", "start", "reset", "unprepare", "close"}));
    expectZeros(0, 3200);
}

TEST_F(MicObtainer, AFailingDeviceIsClosedAndReopenedInTheSamePoll) {
    mic->start();
    pollAt(2000);
    size_t mark = fake.calls.size();
    // A failing position query closes the device and reopens it in the same poll, clearing the
    // window and restarting at recording 1.
    fake.failPosition();
    mic->poll();
    EXPECT_EQ(callsSince(mark),
              (Calls{"position", "unprepare", "close", "open", "prepare", "add", "start"}));
    expectZeros(0, 3200);
    EXPECT_TRUE(mic->capturing);
    EXPECT_EQ(mic->lastPosition, 0u);
    EXPECT_EQ(fake.openDevices(), 1);
    pollAt(50);
    expectSamples(3150, 50, 1, 0);
}

TEST_F(MicObtainer, AFailedReopenAfterAFullBufferIsRetriedByTheNextPoll) {
    // The first open succeeds and the next two fail: the reopen after the full buffer leaves
    // capturing true with no device, and the following poll's failed open clears capturing and the
    // window.
    fake.openResults = {0, -ENODEV, -ENODEV};
    mic->start();
    pollAt(80000);
    EXPECT_EQ(mic->waveDevice, nullptr);
    EXPECT_TRUE(mic->capturing);
    expectSamples(0, 3200, 0, 0);

    mic->poll();
    EXPECT_FALSE(mic->capturing);
    expectZeros(0, 3200);
    EXPECT_EQ(fake.count("open-failed"), 2);
    mic->poll();
    EXPECT_TRUE(mic->capturing);
    EXPECT_EQ(fake.openDevices(), 1);
}

TEST_F(MicObtainer, DestructionWhileRecordingResetsThenUnpreparesThenCloses) {
    mic->start();
    pollAt(500);
    size_t mark = fake.calls.size();
    // Destroying the obtainer while it records must stop the device before unpreparing the buffer
    // and closing it.
    mic.reset();
    EXPECT_EQ(callsSince(mark), (Calls{"reset", "unprepare", "close"}));
    EXPECT_EQ(fake.openDevices(), 0);
    EXPECT_EQ(fake.misuses, 0);
}

TEST_F(MicObtainer, DestructionWithoutADeviceCallsNothing) {
    fake.openResult = -ENODEV;
    mic->start();
    size_t mark = fake.calls.size();
    mic.reset();
    EXPECT_EQ(callsSince(mark), Calls{});
    // An obtainer that was never started makes no backend calls when destroyed.
    auto never = std::make_unique<QV_MicObtainer>();
    never.reset();
    EXPECT_EQ(callsSince(mark), Calls{});
}

} // namespace
