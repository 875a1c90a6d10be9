// Per-frame scene: ripples, ring heights and opacities, bars, level circle.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include "app/murmurglow.h"

void QV_Murmurglow::startRipple() {}

void QV_Murmurglow::updateWaveRing() {}

void QV_Murmurglow::updateBandRings() {}

void QV_Murmurglow::drawFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void QV_Murmurglow::drawBars() {}

void QV_Murmurglow::drawLevelCircle() {}
