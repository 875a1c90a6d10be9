// The camera panel on a real GL context: the texture rebuild after a switch, the panel's
// transform and texel coordinates, and the draw that does nothing without an active camera.
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/murmurglow.h"
#include "tests/support/fake_cameras.h"
#include "tests/support/gl_context.h"

namespace {

struct Matrix {
    GLfloat m[16];
    // Bitwise comparison of the 16 floats, so an expected matrix must come from the same GL calls
    // in the same order as the draw's.
    bool operator==(const Matrix& other) const { return std::memcmp(m, other.m, sizeof m) == 0; }
};

Matrix modelView() {
    Matrix matrix;
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix.m);
    return matrix;
}

GLint integerState(GLenum name) {
    // Starts at -1 so an unwritten result cannot pass for the zero binding the tests expect.
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

class PanelTest : public ::testing::Test {
  public:
    void SetUp() override {
        ensureGLWindow();
        d = std::make_unique<QV_Murmurglow>();
        d->initScene();
        // Devices 0 and 1 play the clip. Device 2 is listed below but given no clip, which the
        // "camera did not open" case uses.
        fake.set(0, {clip.path(), 0, {}});
        fake.set(1, {clip.path(), 0, {}});
        d->cameras = {CameraEntry{0, 640, 480, 640, 480, L"Camera A"},
                      CameraEntry{1, 640, 360, 739, 415, L"Camera B"},
                      CameraEntry{2, 640, 480, 640, 480, L"Camera C"}};
        d->selectedCamera = 0;
        d->currentCamera = -1;
        // Drains earlier GL errors, so later glGetError checks see only those raised by the test's
        // own calls.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void selectAndSwitch(int32_t camera) {
        d->selectedCamera = camera;
        // A switch marks the texture stale; rebuildCameraTexture must run before the panel is
        // drawn.
        d->switchCamera();
    }

    FakeCameras fake;
    Clip clip{320, 240, 5, [](int) { return cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(128)); }};
    std::unique_ptr<QV_Murmurglow> d;
};

TEST_F(PanelTest, NoRebuildWhileNothingIsStale) {
    testing::internal::CaptureStdout();
    // Without a preceding switch nothing is stale: the rebuild prints nothing and creates neither
    // the texture nor the coordinate buffer.
    d->rebuildCameraTexture();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no status print";
    EXPECT_EQ(d->cameraTexture, 0u);
    EXPECT_EQ(d->panelTexCoordBuffer, 0u);
    EXPECT_FALSE(d->cameraActive.load());
}

struct TextureFacts {
    GLint width, height, magFilter, minFilter, wrapS, wrapT;
    std::vector<uint8_t> texels;
};

TextureFacts textureFacts(GLuint texture) {
    TextureFacts facts{};
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &facts.width);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_HEIGHT, &facts.height);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &facts.magFilter);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &facts.minFilter);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &facts.wrapS);
    glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, &facts.wrapT);
    facts.texels.resize(static_cast<size_t>(facts.width) * facts.height * 4);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, GL_UNSIGNED_BYTE, facts.texels.data());
    // Unbinds so later binding-state checks are not affected by this query.
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return facts;
}

std::vector<float> bufferFloats(GLuint buffer, int count) {
    // Filled with -1 so any float the read fails to write differs from the expected coordinates.
    std::vector<float> values(count, -1.0f);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, count * sizeof(float), values.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return values;
}

TEST_F(PanelTest, EachRebuildReplacesTheTextureAndCoordinatesForThePanelSize) {
    struct Case {
        int32_t camera;
        GLint width, height;
        std::vector<float> coords;
    };
    // Twelve floats for six vertices of two triangles, in texel units of the rectangle texture.
    // They come from the panel size in the entry's last pair, so camera B gives 739 x 415 rather
    // than 640 x 360.
    const Case cases[] = {{0, 640, 480, {0, 480, 0, 0, 640, 480, 640, 480, 0, 0, 640, 0}},
                          {1, 739, 415, {0, 415, 0, 0, 739, 415, 739, 415, 0, 0, 739, 0}}};
    GLuint oldTexture = 0, oldBuffer = 0;
    for (const Case& c : cases) {
        selectAndSwitch(c.camera);
        ASSERT_TRUE(d->cameraTextureStale.load());
        testing::internal::CaptureStdout();
        d->rebuildCameraTexture();
        testing::internal::GetCapturedStdout();

        EXPECT_TRUE(d->cameraActive.load());
        EXPECT_FALSE(d->cameraTextureStale.load());
        ASSERT_NE(d->cameraTexture, 0u);
        ASSERT_NE(d->panelTexCoordBuffer, 0u);
        // From the second rebuild on, the previous texture and buffer must be gone, not merely
        // replaced.
        if (oldTexture != 0) {
            EXPECT_NE(d->cameraTexture, oldTexture);
            EXPECT_FALSE(glIsTexture(oldTexture)) << "the old texture is deleted";
            EXPECT_FALSE(glIsBuffer(oldBuffer)) << "the old coordinate buffer is deleted";
        }
        EXPECT_EQ(integerState(GL_TEXTURE_BINDING_RECTANGLE), 0);
        EXPECT_EQ(integerState(GL_ARRAY_BUFFER_BINDING), 0);

        TextureFacts facts = textureFacts(d->cameraTexture);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.magFilter, GL_LINEAR);
        EXPECT_EQ(facts.minFilter, GL_LINEAR);
        EXPECT_EQ(facts.wrapS, GL_CLAMP);
        EXPECT_EQ(facts.wrapT, GL_CLAMP);
        // A new texture is all zero, alpha included, until a frame is written.
        EXPECT_EQ(facts.texels, std::vector<uint8_t>(facts.texels.size(), 0))
            << "fully transparent until the first frame";

        EXPECT_EQ(std::vector<float>(&d->panelTexCoords[0][0], &d->panelTexCoords[0][0] + 12),
                  c.coords);
        EXPECT_EQ(bufferFloats(d->panelTexCoordBuffer, 12), c.coords);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        oldTexture = d->cameraTexture;
        oldBuffer = d->panelTexCoordBuffer;
    }
}

TEST_F(PanelTest, ThePanelIsTurnedAndScaledToThePictureAspect) {
    struct Case {
        int32_t camera;
        float verticalScale;
    };
    // Vertical scale is 6.66 * panel height / panel width: 6.66 * 480 / 640 = 4.995 and 6.66 * 415
    // / 739 ≈ 3.74005.
    const Case cases[] = {{0, 4.995f}, {1, 3.7400539f}};
    for (const Case& c : cases) {
        selectAndSwitch(c.camera);
        testing::internal::CaptureStdout();
        d->rebuildCameraTexture();
        testing::internal::GetCapturedStdout();

        glEnableClientState(GL_VERTEX_ARRAY);
        d->drawCameraPanel();
        const Matrix drawn = modelView();
        glDisableClientState(GL_VERTEX_ARRAY);

        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        applyViewpoint();
        glTranslatef(0.0f, 6.0f, -6.0f);
        glRotatef(180.0f, 0.0f, 0.0f, 1.0f);
        glScalef(6.66f, c.verticalScale, 1.0f);
        EXPECT_TRUE(drawn == modelView()) << "camera " << c.camera;

        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_RECTANGLE));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        EXPECT_EQ(integerState(GL_TEXTURE_BINDING_RECTANGLE), 0);
        EXPECT_EQ(integerState(GL_ARRAY_BUFFER_BINDING), 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(PanelTest, NothingIsDrawnWithoutAnActiveCamera) {
    struct Case {
        std::string name;
        void (*arrange)(PanelTest&);
    };
    const Case cases[] = {
        {"no camera listed",
         [](PanelTest& t) {
             t.d->cameras.clear();
             t.d->cameraActive = true;
             t.d->currentCamera = -1;
         }},
        {"camera did not open", [](PanelTest& t) { t.selectAndSwitch(2); }},
        {"between the switch and its rebuild", [](PanelTest& t) { t.selectAndSwitch(0); }},
        {"current camera beyond the list",
         [](PanelTest& t) {
             t.d->cameraActive = true;
             t.d->currentCamera = 3;
         }},
    };
    for (const Case& c : cases) {
        // A fresh object, scene and camera list for each case, so no case inherits a previous
        // case's switch.
        SetUp();
        c.arrange(*this);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // A distinctive scale, so a draw that reset or changed the modelview would show in the
        // comparison.
        glScalef(2.0f, 3.0f, 4.0f);
        const Matrix before = modelView();
        glMatrixMode(GL_PROJECTION);
        glEnableClientState(GL_VERTEX_ARRAY);
        d->drawCameraPanel();
        glDisableClientState(GL_VERTEX_ARRAY);
        EXPECT_EQ(integerState(GL_MATRIX_MODE), GL_PROJECTION) << c.name;
        glMatrixMode(GL_MODELVIEW);
        EXPECT_TRUE(modelView() == before) << c.name;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    }
}

} // namespace
