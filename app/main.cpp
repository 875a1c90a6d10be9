// Entry point: opens the main window, builds the display object, starts the camera
// worker and hands control to the toolkit's main loop.
#include <GL/freeglut.h>
#include <fcntl.h>
#include <opencv2/core/utils/logger.hpp>

#include <cstdlib>

#include "app/main_window.h"
#include "app/murmurglow.h"
#include "platform/keyboard.h"
#include "platform/window_system.h"

namespace {

// Started with a standard stream closed, the X connection would take its descriptor and
// the status text would be written into the X socket. Each missing one gets /dev/null;
// open takes the lowest free descriptor, which is that one, as the lower ones are open.
void openMissingStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
}

} // namespace

int main(int argc, char** argv) {
    openMissingStandardStreams();
    // The console carries the status alone; OpenCV would add a warning per failed open.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // OpenCV's V4L2 capture waits up to 10 s for a frame by default, so a camera that
    // stops delivering would hold every worker pass, and with it the arrow keys and the
    // close, that long. One second; a value the user set is kept. Set before any thread
    // runs, as the environment is not safe to change beside readers.
    setenv("OPENCV_VIDEOIO_V4L_SELECT_TIMEOUT", "1", 0);
    glutInit(&argc, argv);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("_QV_Murmurglow_");
    // Without this the X server's auto-repeat would turn a held letter into a stream of
    // releases, while the arrow keys must keep repeating on press.
    enableDetectableKeyRelease();
    // A lost display is a failure; left to Xlib it would end the run through the close,
    // with code 0.
    setDisplayLostHandler(onDisplayLost);

    mainDisplay = new QV_Murmurglow();
    setUpApplication();

    glutDisplayFunc(onDisplay);
    glutTimerFunc(17, onTimer, 0);
    glutKeyboardUpFunc(onKeyUp);
    glutSpecialFunc(onSpecialKey);
    cameraThread = new std::thread(cameraWorker);
    glutCloseFunc(onClose);
    glutMainLoop();
    return 0;
}
