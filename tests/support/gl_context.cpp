// The in-process GL window of the tests and the read-backs they share. Needs freeglut,
// GLU and the scene's view (app/).
#include "tests/support/gl_context.h"

#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cmath>

#include "app/main_window.h"
#include "app/murmurglow.h"
#include "tests/support/x_server.h"

// The display is exported before glutInit, so freeglut connects to this server.
// GLUT_ACTION_CONTINUE_EXECUTION keeps the test process running if the window is closed. Tests
// draw for themselves, so the display callback does nothing. The closing pump lets the window be
// mapped.
int createGLWindow(const XServer& server) {
    server.exportDisplay();
    int argc = 1;
    char name[] = "murmurglow-test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    int window = glutCreateWindow("_QV_Murmurglow_");
    glutDisplayFunc([] {});
    pumpGLEvents();
    return window;
}

// A window id of 0 means none has been made yet; later calls return the same window on the shared
// server.
int ensureGLWindow() {
    static int window = 0;
    if (window == 0)
        window = createGLWindow(sharedXServer());
    return window;
}

// Runs a fixed five turns of the loop rather than waiting until no events are left.
void pumpGLEvents() {
    for (int i = 0; i < 5; ++i)
        glutMainLoopEvent();
}

// glFinish and XSync make sure rendering is complete and the server has processed it before the
// window is grabbed.
RgbImage shownGLPicture() {
    glFinish();
    Display* display = glXGetCurrentDisplay();
    XSync(display, False);
    return grabWindow(display, glXGetCurrentDrawable(), kWindowWidth, kWindowHeight);
}

bool WindowPixel::onScreen() const {
    return x >= 0 && x < kWindowWidth && y >= 0 && y < kWindowHeight;
}

// The view's modelview is built between push and pop, so the caller's matrix is unchanged.
// gluProject counts y from the bottom, so it is flipped: wy = 0 becomes row kWindowHeight - 1.
WindowPixel projectToWindow(double x, double y, double z) {
    GLdouble model[16], proj[16];
    GLint viewport[4];
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    applyViewpoint();
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glPopMatrix();
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble wx, wy, wz;
    gluProject(x, y, z, model, proj, viewport, &wx, &wy, &wz);
    return {static_cast<int>(std::lround(wx)),
            kWindowHeight - 1 - static_cast<int>(std::lround(wy))};
}
