// The floor for the frame rate: a bare GL program that uploads the bytes the scene uploads
// every frame and draws its 50 band-ring line loops under the same render state, and
// nothing else. bare_floor SECONDS draws frames as fast as it can for that long after a
// short warm-up, then prints "fps N".
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/main_window.h"
#include "app/murmurglow.h"
#include "bench/frame_timing.h"
#include "scene/scene_tables.h"

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    glutInit(&argc, argv);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("bare_floor");
    glutDisplayFunc([] {});
    if (glewInit() != GLEW_OK || !GLEW_VERSION_1_5) {
        std::fprintf(stderr, "bare_floor: no OpenGL 1.5\n");
        return 1;
    }
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, static_cast<double>(kWindowWidth) / kWindowHeight, 1.0, 100.0);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glClearColor(50.0f / 255.0f, 0.0f, 0.0f, 1.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);

    // The rings' vertices and colours as the scene computes them for a silent window,
    // made once: the floor's frames only upload and draw them.
    auto scene = std::make_unique<QV_Murmurglow>();
    fillRingSineTable(*scene);
    fillWaveRing(*scene);
    fillBandRings(*scene);
    writeWaveHeights(*scene);
    writeBandRingAlphas(*scene);
    for (int j = 0; j < kBandRings; ++j)
        writeBandRingHeights(*scene, j);
    GLuint waveBuffer, positionBuffers[kBandRings], colourBuffers[kBandRings];
    glGenBuffers(1, &waveBuffer);
    glGenBuffers(kBandRings, positionBuffers);
    glGenBuffers(kBandRings, colourBuffers);

    runTimedFrames(seconds, [&] {
        glBindBuffer(GL_ARRAY_BUFFER, waveBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof scene->wavePositions, scene->wavePositions,
                     GL_DYNAMIC_DRAW);
        for (int j = 0; j < kBandRings; ++j) {
            glBindBuffer(GL_ARRAY_BUFFER, colourBuffers[j]);
            glBufferData(GL_ARRAY_BUFFER, sizeof scene->bandRingColours[j],
                         scene->bandRingColours[j], GL_DYNAMIC_DRAW);
        }
        for (int j = 0; j < kBandRings; ++j) {
            glBindBuffer(GL_ARRAY_BUFFER, positionBuffers[j]);
            glBufferData(GL_ARRAY_BUFFER, sizeof scene->bandRingPositions[j],
                         scene->bandRingPositions[j], GL_DYNAMIC_DRAW);
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        gluLookAt(0.0, 9.0, -18.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0);
        glLineWidth(2.0f);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        for (int j = 0; j < kBandRings; ++j) {
            glBindBuffer(GL_ARRAY_BUFFER, positionBuffers[j]);
            glVertexPointer(3, GL_FLOAT, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, colourBuffers[j]);
            glColorPointer(4, GL_FLOAT, 0, nullptr);
            glDrawArrays(GL_LINE_LOOP, 0, kRingVertices);
        }
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glutSwapBuffers();
    });
    return 0;
}
