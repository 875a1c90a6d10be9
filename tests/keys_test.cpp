// The keys on a real GL context: which letters act, the mirror key's projection and
// culled face, the mode key and the overlay and panel toggles.
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"

namespace {

// The parts of GL state that the mirror key may change.
struct ProjectionState {
    GLfloat matrix[16];
    GLint cullFace;
    GLint matrixMode;
};

// Reads the current projection matrix, the culled face and the active matrix mode.
ProjectionState readProjection() {
    ProjectionState s{};
    glGetFloatv(GL_PROJECTION_MATRIX, s.matrix);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFace);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
    return s;
}

class KeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        d = std::make_unique<QV_Murmurglow>();
        d->initScene();
    }
    std::unique_ptr<QV_Murmurglow> d;
};

TEST_F(KeysTest, OnlyTheFourLowerCaseLettersAct) {
    ProjectionState before = readProjection();
    // Every byte value except the four lower-case letters, so the upper-case Z, X, C and V are
    // sent as well and must do nothing.
    for (int key = 0; key < 256; ++key) {
        if (key == 'z' || key == 'x' || key == 'c' || key == 'v')
            continue;
        onKeyUp(static_cast<unsigned char>(key), 0, 0);
    }
    ProjectionState after = readProjection();
    EXPECT_EQ(0, std::memcmp(before.matrix, after.matrix, sizeof before.matrix));
    // GL_BACK is GL's default culled face, and no other key may change it.
    EXPECT_EQ(after.cullFace, GL_BACK);
    EXPECT_FALSE(d->mirrored);
    EXPECT_FALSE(d->musicMode.load());
    EXPECT_FALSE(d->overlayShown);
    EXPECT_FALSE(d->cameraPanelShown);
}

TEST_F(KeysTest, MirrorKeyFlipsTheProjectionAndTheCulledFace) {
    ProjectionState start = readProjection();
    // The matrix mode is moved away from projection, so the next check shows the mirror key leaves
    // it at GL_PROJECTION.
    glMatrixMode(GL_MODELVIEW);

    onKeyUp('z', 0, 0);
    ProjectionState mirrored = readProjection();
    EXPECT_TRUE(d->mirrored);
    EXPECT_EQ(mirrored.cullFace, GL_FRONT);
    EXPECT_EQ(mirrored.matrixMode, GL_PROJECTION);
    // Element 0 of the column-major matrix, the x scale, is negated, while element 5, the y scale,
    // is kept: a horizontal flip.
    EXPECT_EQ(mirrored.matrix[0], -start.matrix[0]);
    EXPECT_EQ(mirrored.matrix[5], start.matrix[5]);

    onKeyUp('z', 0, 0);
    ProjectionState back = readProjection();
    EXPECT_FALSE(d->mirrored);
    EXPECT_EQ(back.cullFace, GL_BACK);
    // A second press restores the matrix bit for bit, so the flip is an exact negation.
    EXPECT_EQ(0, std::memcmp(start.matrix, back.matrix, sizeof start.matrix));
}

TEST_F(KeysTest, ModeKeyTogglesAndHandsTheModeToTheAnalyser) {
    // Non-default values, so the test can tell which fields the mode key resets.
    d->analyzer.previousValue = 123;
    d->analyzer.onsetLatch = 1.0f;
    onKeyUp('x', 0, 0);
    EXPECT_TRUE(d->musicMode.load());
    EXPECT_TRUE(d->analyzer.musicMode);
    EXPECT_EQ(d->analyzer.previousValue, INT_MAX);
    EXPECT_EQ(d->analyzer.onsetLatch, 1.0f) << "the latch is not reset by the mode key";

    onKeyUp('x', 0, 0);
    EXPECT_FALSE(d->musicMode.load());
    EXPECT_FALSE(d->analyzer.musicMode);
}

// Each key flips its own flag, and a second press of each restores both.
TEST_F(KeysTest, OverlayAndPanelKeysToggle) {
    onKeyUp('c', 0, 0);
    onKeyUp('v', 0, 0);
    EXPECT_TRUE(d->overlayShown);
    EXPECT_TRUE(d->cameraPanelShown);
    onKeyUp('c', 0, 0);
    onKeyUp('v', 0, 0);
    EXPECT_FALSE(d->overlayShown);
    EXPECT_FALSE(d->cameraPanelShown);
}

} // namespace
