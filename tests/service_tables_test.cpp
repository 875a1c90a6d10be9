// The console and keyboard seams: each call reaches the table installed last, installing
// hands back the table it replaces, and null puts the Linux backend back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

// Each recording backend appends to this log, so the test sees which table a call reached and in
// what order.
std::vector<std::string> reached;

const ConsoleBackend recordingConsole = {
    .name = "recording",
    .showBlock = [](const std::string& block) { reached.push_back("block " + block); },
};

const KeyboardBackend recordingKeyboard = {
    .name = "recording",
    .enableDetectableKeyRelease = [] { reached.push_back("detectable release"); },
};

// This holds only while no backend is left installed; the other test ends by installing null,
// which puts both Linux backends back.
TEST(ServiceTables, TheLinuxBackendsServeUntilATestInstallsAnother) {
    EXPECT_STREQ(activeConsoleBackend()->name, "terminal");
    EXPECT_STREQ(activeKeyboardBackend()->name, "x11");
}

TEST(ServiceTables, CallsReachTheInstalledTableAndInstallingHandsBackThePrevious) {
    reached.clear();
    const ConsoleBackend* previousConsole = installConsoleBackend(&recordingConsole);
    const KeyboardBackend* previousKeyboard = installKeyboardBackend(&recordingKeyboard);
    EXPECT_EQ(previousConsole, &terminalConsoleBackend);
    EXPECT_EQ(previousKeyboard, &x11KeyboardBackend);

    // Both free functions must go through the newly installed tables, not the terminal and x11
    // ones.
    showConsoleBlock("Call mode\n");
    enableDetectableKeyRelease();
    EXPECT_EQ(reached, (std::vector<std::string>{"block Call mode\n", "detectable release"}));

    // Installing null hands back the recording tables and restores the defaults, leaving the state
    // for later tests as it was.
    EXPECT_EQ(installConsoleBackend(nullptr), &recordingConsole);
    EXPECT_EQ(installKeyboardBackend(nullptr), &recordingKeyboard);
    EXPECT_EQ(activeConsoleBackend(), &terminalConsoleBackend);
    EXPECT_EQ(activeKeyboardBackend(), &x11KeyboardBackend);
}

} // namespace
