// The console status as it reaches standard output: the exact lines for each state, the
// clear only on a terminal, names that cannot drive the terminal, whole blocks from two
// threads, and a reader that has gone away.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/murmurglow.h"
#include "tests/support/console_capture.h"

namespace {

// Each row gives the state the object is set to before printStatus, and the exact text expected on
// standard output.
struct StatusCase {
    const char* what;
    bool music;
    std::vector<std::wstring> names;
    int32_t selected;
    bool active;
    int32_t width, height;
    std::string expected;
};

CameraEntry entry(const std::wstring& name) {
    return {0, 640, 480, 640, 480, name};
}

// Builds a new object in the case's state and returns what printStatus wrote. The default kind,
// File, is output that is not a terminal.
std::string print(const StatusCase& c, ConsoleCapture::Kind kind = ConsoleCapture::File) {
    auto d = std::make_unique<QV_Murmurglow>();
    d->musicMode.store(c.music);
    for (const std::wstring& name : c.names)
        d->cameras.push_back(entry(name));
    d->selectedCamera.store(c.selected);
    d->cameraActive.store(c.active);
    d->actualWidth.store(c.width);
    d->actualHeight.store(c.height);
    ConsoleCapture capture(kind);
    d->printStatus();
    return capture.finish();
}

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

TEST(ConsoleStatus, LinesForEachState) {
    // An empty list gives the no-camera line whatever the selection. A selection of -1, or one
    // past the list, gives only the mode line. Resolution is printed only when active, and the
    // warning only when inactive. Each control character (ESC, 0x9b, newline, DEL, BEL) and the
    // lone surrogate become U+FFFD.
    const StatusCase cases[] = {
        {"empty list", false, {}, -1, false, 0, 0, "Call mode\nNo camera is available.\n"},
        {"empty list, music", true, {}, -1, false, 0, 0, "Music mode\nNo camera is available.\n"},
        {"empty list, stale selection",
         false,
         {},
         0,
         true,
         640,
         480,
         "Call mode\nNo camera is available.\n"},
        {"nothing selected", false, {L"A", L"B"}, -1, true, 640, 480, "Call mode\n"},
        {"selection beyond the list", true, {L"A", L"B"}, 2, true, 640, 480, "Music mode\n"},
        {"active",
         true,
         {L"A", L"B"},
         1,
         true,
         1280,
         720,
         "Music mode\nCurrent camera: B\nCamera resolution: 1280x720\n"},
        {"active, nothing reported",
         false,
         {L"A"},
         0,
         true,
         0,
         0,
         "Call mode\nCurrent camera: A\nCamera resolution: 0x0\n"},
        {"active, wide and negative values",
         false,
         {L"A"},
         0,
         true,
         100000,
         -1,
         "Call mode\nCurrent camera: A\nCamera resolution: 100000x-1\n"},
        {"inactive",
         false,
         {L"A", L"USB Cam"},
         1,
         false,
         640,
         480,
         "Call mode\nCurrent camera: USB Cam\n"
         "Warning: The current camera \"USB Cam\" is not available now.\n"},
        {"name with double quotes",
         false,
         {L"My \"best\" cam"},
         0,
         false,
         0,
         0,
         "Call mode\nCurrent camera: My \"best\" cam\n"
         "Warning: The current camera \"My \"best\" cam\" is not available now.\n"},
        {"non-ASCII name",
         false,
         {L"Kamera \u00dc \u65e5\u672c \U0001F4F7"},
         0,
         true,
         8,
         6,
         "Call mode\nCurrent camera: Kamera \xC3\x9C \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7\n"
         "Camera resolution: 8x6\n"},
        {"controls in the name",
         false,
         {L"A\x1b[2J\x9b"
          L"1m\nB\x7f\x07"},
         0,
         false,
         0,
         0,
         "Call mode\nCurrent camera: A" + kReplacement + "[2J" + kReplacement + "1m" +
             kReplacement + "B" + kReplacement + kReplacement +
             "\nWarning: The current camera \"A" + kReplacement + "[2J" + kReplacement + "1m" +
             kReplacement + "B" + kReplacement + kReplacement + "\" is not available now.\n"},
        {"no Unicode scalar in the name",
         false,
         {std::wstring(1, wchar_t(0xD800)) + L"x"},
         0,
         true,
         1,
         1,
         "Call mode\nCurrent camera: " + kReplacement + "x\nCamera resolution: 1x1\n"},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(print(c), c.expected) << c.what;
}

// On a terminal the status is preceded by the ANSI sequences for cursor home, clear screen and
// clear scrollback.
TEST(ConsoleStatus, TerminalIsClearedBeforeEachStatus) {
    StatusCase c{"", true, {L"A"}, 0, true, 640, 480, ""};
    EXPECT_EQ(print(c, ConsoleCapture::Terminal),
              "\033[H\033[2J\033[3JMusic mode\nCurrent camera: A\nCamera resolution: 640x480\n");
}

// Output that is not a terminal gets no clear sequences, so each status is appended after the
// previous one.
TEST(ConsoleStatus, RedirectedOutputKeepsEveryStatus) {
    auto d = std::make_unique<QV_Murmurglow>();
    ConsoleCapture capture;
    d->printStatus();
    d->musicMode.store(true);
    d->printStatus();
    d->musicMode.store(false);
    d->printStatus();
    EXPECT_EQ(capture.finish(), "Call mode\nNo camera is available.\n"
                                "Music mode\nNo camera is available.\n"
                                "Call mode\nNo camera is available.\n");
}

TEST(ConsoleStatus, ClosedReaderChangesNothing) {
    StatusCase c{"", false, {L"A"}, 0, false, 0, 0, ""};
    // Printing to a pipe whose reader has closed yields nothing. The print after it checks that
    // output works normally afterwards.
    EXPECT_EQ(print(c, ConsoleCapture::ClosedPipe), "");
    EXPECT_EQ(print(c), "Call mode\nCurrent camera: A\n"
                        "Warning: The current camera \"A\" is not available now.\n");
}

TEST(ConsoleStatus, TwoThreadsPrintWholeBlocks) {
    auto d = std::make_unique<QV_Murmurglow>();
    // A long name makes each block far larger than a pipe writes in one piece.
    std::wstring name(20000, L'n');
    d->cameras.push_back(entry(name));
    d->selectedCamera.store(0);
    // Each block is 10 + 16 + 20000 + 30 + 20000 + 24 = 40,080 bytes.
    std::string block = "Call mode\nCurrent camera: " + std::string(20000, 'n') +
                        "\nWarning: The current camera \"" + std::string(20000, 'n') +
                        "\" is not available now.\n";
    const int perThread = 100;
    ConsoleCapture capture(ConsoleCapture::Pipe);
    std::thread worker([&] {
        for (int i = 0; i < perThread; ++i)
            d->printStatus();
    });
    for (int i = 0; i < perThread; ++i)
        d->printStatus();
    worker.join();
    std::string out = capture.finish();
    // Two threads printing 100 blocks each must give exactly 200 blocks, 8,016,000 bytes in all.
    ASSERT_EQ(out.size(), block.size() * 2 * perThread);
    // Every block must sit whole at a multiple of the block size. Any interleaving of the two
    // threads would break a comparison.
    for (size_t at = 0; at < out.size(); at += block.size())
        ASSERT_EQ(out.compare(at, block.size(), block), 0) << "block at " << at;
}

} // namespace
