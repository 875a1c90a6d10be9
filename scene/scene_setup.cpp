// One-time OpenGL set-up: extension loader, viewport, projection and render state.
#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdlib>

#include "app/murmurglow.h"

void QV_Murmurglow::initScene() {
    if (glewInit() != GLEW_OK)
        std::exit(1);
    glViewport(0, 0, 1280, 720);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1280.0 / 720.0, 1.0, 100.0);
    mirrored = false;
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glClearColor(backgroundColour[0] / 255.0f, backgroundColour[1] / 255.0f,
                 backgroundColour[2] / 255.0f, 1.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
}

void QV_Murmurglow::loadTexture(const wchar_t*, int) {}

void QV_Murmurglow::buildBarGeometry() {}

void applyViewpoint() {
    gluLookAt(0.0, 9.0, -18.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0);
}

float ringFade(float x) {
    if (x < 1120.0f)
        return 1.0f - (1120.0f - x) / 1120.0f;
    if (x > 2080.0f)
        return 1.0f - (x - 2080.0f) / 1120.0f;
    return 1.0f;
}
