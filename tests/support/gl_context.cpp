#include "tests/support/gl_context.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include "tests/support/x_server.h"

int ensureGLWindow() {
    static int window = 0;
    if (window != 0)
        return window;
    sharedXServer().exportDisplay();
    int argc = 1;
    char name[] = "murmurglow-test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(1280, 720);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    window = glutCreateWindow("_QV_Murmurglow_");
    glutDisplayFunc([] {});
    pumpGLEvents();
    return window;
}

void pumpGLEvents() {
    for (int i = 0; i < 5; ++i)
        glutMainLoopEvent();
}
