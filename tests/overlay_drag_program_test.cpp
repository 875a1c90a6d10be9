// End to end: dragging the real program's overlay, with no window manager and under
// Openbox. Its events are served only at the timer tick, so a quick click's release can
// arrive before the tick that serves its press; that click must leave no move behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/overlay_checks.h"
#include "tests/support/program_run.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct Desktop {
    const char* name;
    bool windowManager;
};
void PrintTo(const Desktop& desktop, std::ostream* out) {
    *out << desktop.name;
}

class OverlayDragProgram : public ::testing::TestWithParam<Desktop> {
  protected:
    void SetUp() override {
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        if (GetParam().windowManager) {
            manager = std::make_unique<DesktopProcess>(
                server.name(), std::vector<std::string>{"openbox", "--sm-disable"});
            ASSERT_TRUE(waitForWindowManager(display, 10000)) << "openbox did not start";
        }
        run = std::make_unique<ProgramRun>(
            programPath(), std::vector<std::string>{"DISPLAY=" + server.name()}, sourceDir());
        mainWindow = waitForWindow(display, "_QV_Murmurglow_", 30000);
        ASSERT_NE(mainWindow, 0u) << run->output();
        overlay = waitForNamedWindow(display, "_QV_Murmurglow_Mini_", 30000);
        ASSERT_NE(overlay, 0u) << run->output();
        XSetInputFocus(display, mainWindow, RevertToParent, CurrentTime);
        tapKey(display, XK_c);
        ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 10000)) << run->output();
        // A presented picture, and with it the input region that takes the press.
        ASSERT_TRUE(waitForInputRegionAt(display, overlay, 240, 135, 30000)) << run->output();
        ASSERT_EQ(screenPlaceOf(display, overlay), (ScreenPoint{0, 0}));
        updates = std::make_unique<WindowUpdates>(display, overlay);
    }
    void TearDown() override {
        updates.reset();
        closeProgramAndDisplay(run.get(), display, mainWindow);
    }

    // Where the check is that input changed nothing: the program has served its events
    // (three more ticks have drawn the overlay: the first may have read its events before
    // the input came) and the window manager, when there is one, has handled what the
    // program asked of it.
    void letTheInputBeServed() {
        EXPECT_TRUE(updates->waitForMore(3, 30000)) << "the program keeps drawing the overlay";
        if (manager != nullptr) {
            EXPECT_TRUE(syncWithWindowManager(display, 30000)) << "openbox answers";
        }
    }

    XServer server;
    Display* display = nullptr;
    std::unique_ptr<DesktopProcess> manager;
    std::unique_ptr<ProgramRun> run;
    std::unique_ptr<WindowUpdates> updates;
    Window mainWindow = 0;
    Window overlay = 0;
};

TEST_P(OverlayDragProgram, AQuickClickLeavesNoMoveAndADragMovesIt) {
    // (240, 135) of the overlay shows the scene's middle, which takes the press.
    for (int releaseAfterMs : {0, 5, 60}) {
        SCOPED_TRACE("released " + std::to_string(releaseAfterMs) + " ms after the press");
        movePointer(display, 240, 135);
        pressLeftButton(display, true);
        if (releaseAfterMs > 0)
            sleepMs(releaseAfterMs);
        pressLeftButton(display, false);
        letTheInputBeServed();
        movePointer(display, 540, 335);
        letTheInputBeServed();
        EXPECT_EQ(screenPlaceOf(display, overlay), (ScreenPoint{0, 0}))
            << "the overlay follows a pointer with no button held";
    }

    dragWithPointer(display, overlay, {240, 135}, {440, 255}, {200, 120}, 10000);
    waitForScreenPlace(display, overlay, {200, 120}, 5000);
    EXPECT_EQ(screenPlaceOf(display, overlay), (ScreenPoint{200, 120})) << "the drag moved it";
    letTheInputBeServed();
    movePointer(display, 900, 700);
    letTheInputBeServed();
    EXPECT_EQ(screenPlaceOf(display, overlay), (ScreenPoint{200, 120})) << "the drag ended";

    tapKey(display, XK_c);
    overlay = waitForReplacement(display, overlay, "_QV_Murmurglow_Mini_", 10000);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(mapStateOf(display, overlay), IsUnmapped);
    tapKey(display, XK_c);
    ASSERT_TRUE(waitForMapState(display, overlay, IsViewable, 10000));
    EXPECT_TRUE(waitForScreenPlace(display, overlay, {200, 120}, 5000))
        << "showing again keeps the place";
    ASSERT_TRUE(run->running()) << run->output();
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlayDragProgram,
                         ::testing::Values(Desktop{"NoWindowManager", false},
                                           Desktop{"Openbox", true}),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
