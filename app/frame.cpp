// The frame driver and the toolkit callbacks for display, timer and letter keys.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include "app/murmurglow.h"

void renderFrame() {
    QV_Murmurglow* d = currentDisplay;
    d->mic.poll();
    bool onset = d->analyzer.update(d->mic.sampleWindow);
    if (onset)
        d->startRipple();
    d->updateWaveRing();
    d->updateBandRings();
    d->rebuildCameraTexture();
    d->drawFrame();
    // Wraps after 2^31 frames (over a year) instead of overflowing; the scene derives
    // its angles from the counter in a way that stays in range for negative values too.
    d->frameCounter = static_cast<int32_t>(static_cast<uint32_t>(d->frameCounter) + 1u);
}

void onDisplay() {
    renderFrame();
}

void onTimer(int) {
    glutPostRedisplay();
    updateOverlay();
    glutTimerFunc(17, onTimer, 0);
}

void onKeyUp(unsigned char key, int, int) {
    QV_Murmurglow* d = currentDisplay;
    switch (key) {
    case 'z':
        glMatrixMode(GL_PROJECTION);
        glScalef(-1.0f, 1.0f, 1.0f);
        glCullFace(d->mirrored ? GL_BACK : GL_FRONT);
        d->mirrored = !d->mirrored;
        break;
    case 'x':
        d->musicMode.store(!d->musicMode.load());
        d->analyzer.setMode(d->musicMode.load());
        d->printStatus();
        break;
    case 'c':
        d->overlayShown = !d->overlayShown;
        break;
    case 'v':
        d->cameraPanelShown = !d->cameraPanelShown;
        break;
    default:
        break;
    }
}
