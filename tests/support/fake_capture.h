// A scripted capture backend for tests that need what this machine lacks: an input that
// fails to open or start, or fails while recording. Constructing FakeCapture installs it
// in place of ALSA; its destructor puts the previous backend back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

class FakeCapture {
  public:
    FakeCapture();
    ~FakeCapture();
    FakeCapture(const FakeCapture&) = delete;
    FakeCapture& operator=(const FakeCapture&) = delete;

    // Results of the next opens, in order; once used up every open returns openResult.
    std::deque<int> openResults;
    int openResult = 0;
    // Result of every start.
    int startResult = 0;

    // Answers to the next position queries, one each: a position reached (the device
    // writes its samples into the buffer first, never past the buffer's end), or a
    // failure. Once used up a query reports what the device has written, nothing new.
    void reportPosition(uint32_t samples);
    void failPosition();

    // The raw 16-bit value the device records as sample index of its recording
    // (0 for the first device opened, 1 for the next, ...).
    std::function<uint16_t(int recording, uint32_t index)> sample;
    static uint16_t defaultSample(int recording, uint32_t index);

    // Every call that reached the backend, in order: "open", "prepare", "add", "start",
    // "position", "reset", "unprepare", "close"; a failed open is logged "open-failed".
    std::vector<std::string> calls;
    int count(const std::string& call) const;
    int openDevices() const;
    // Calls made on a device that was already closed, or that this backend never opened.
    int misuses = 0;

    struct Device {
        int recording = 0;
        CaptureBuffer* buffer = nullptr;
        bool started = false;
        bool closed = false;
        uint32_t written = 0; // samples written into buffer
    };
    std::vector<std::unique_ptr<Device>> devices;

  private:
    struct Answer {
        bool fails;
        uint32_t samples;
    };
    std::deque<Answer> answers_;
    const CaptureBackend* previous_;

    static FakeCapture* current_;
    static Device* find(CaptureDevice* device);
    static int open(CaptureDevice** device, const CaptureFormat* format);
    static int prepareBuffer(CaptureDevice* device, CaptureBuffer* buffer);
    static int addBuffer(CaptureDevice* device, CaptureBuffer* buffer);
    static int start(CaptureDevice* device);
    static int position(CaptureDevice* device, uint32_t* samples);
    static int reset(CaptureDevice* device);
    static int unprepareBuffer(CaptureDevice* device, CaptureBuffer* buffer);
    static int close(CaptureDevice* device);
    static const CaptureBackend backend_;
};
