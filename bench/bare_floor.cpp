// The floor for the frame rate: a bare GL program that uploads the bytes the scene uploads
// every frame and draws its 50 band-ring line loops under the same render state, and
// nothing else. bare_floor SECONDS draws frames as fast as it can for that long after a
// short warm-up, then prints "fps N".
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/murmurglow.h"
#include "scene/scene_tables.h"

namespace {

constexpr int kVertices = 3200;
constexpr int kRings = 50;
constexpr int kWarmUp = 3;

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    glutInit(&argc, argv);
    glutInitWindowSize(1280, 720);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("bare_floor");
    glutDisplayFunc([] {});
    if (glewInit() != GLEW_OK || !GLEW_VERSION_1_5) {
        std::fprintf(stderr, "bare_floor: no OpenGL 1.5\n");
        return 1;
    }
    glViewport(0, 0, 1280, 720);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 1280.0 / 720.0, 1.0, 100.0);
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
    for (int j = 0; j < kRings; ++j)
        writeBandRingHeights(*scene, j);
    GLuint waveBuffer, positionBuffers[kRings], colourBuffers[kRings];
    glGenBuffers(1, &waveBuffer);
    glGenBuffers(kRings, positionBuffers);
    glGenBuffers(kRings, colourBuffers);

    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    int counted = 0;
    for (int f = 0;; ++f) {
        if (f == kWarmUp)
            start = Clock::now();
        if (f > kWarmUp && Clock::now() - start >= std::chrono::duration<double>(seconds)) {
            counted = f - kWarmUp;
            break;
        }
        glutMainLoopEvent();
        glBindBuffer(GL_ARRAY_BUFFER, waveBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof scene->wavePositions, scene->wavePositions,
                     GL_DYNAMIC_DRAW);
        for (int j = 0; j < kRings; ++j) {
            glBindBuffer(GL_ARRAY_BUFFER, colourBuffers[j]);
            glBufferData(GL_ARRAY_BUFFER, sizeof scene->bandRingColours[j],
                         scene->bandRingColours[j], GL_DYNAMIC_DRAW);
        }
        for (int j = 0; j < kRings; ++j) {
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
        for (int j = 0; j < kRings; ++j) {
            glBindBuffer(GL_ARRAY_BUFFER, positionBuffers[j]);
            glVertexPointer(3, GL_FLOAT, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, colourBuffers[j]);
            glColorPointer(4, GL_FLOAT, 0, nullptr);
            glDrawArrays(GL_LINE_LOOP, 0, kVertices);
        }
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glutSwapBuffers();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("fps %.2f\n", counted / elapsed);
    return 0;
}
