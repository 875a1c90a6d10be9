// Scene set-up on a real GL context (Mesa under the test binary's Xvfb): render state,
// projection, bindings, buffer objects, textures, and the texture files' edge cases.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"
#include "tests/support/program_run.h"

namespace {

// 512 × 512 pixels × 4 RGBA bytes is one level-0 image. File bytes are compared with textures at
// this size.
constexpr size_t kTextureBytes = 1048576;
// The index into this table matches the index into textures[], both in the program's folder and in
// TextureFolder.
const char* const kFiles[3] = {"redCircle.data", "redCircleLight.data", "redCircleWave.data"};

GLint getInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

// v starts at −1 so that a query which writes nothing cannot pass as a real size. The array
// binding goes back to 0 afterwards.
GLint bufferParameter(GLName buffer, GLenum name) {
    GLint v = -1;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, name, &v);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return v;
}

// Copies size bytes from offset 0 of the buffer into host memory, and leaves no buffer bound.
std::vector<uint8_t> bufferBytes(GLName buffer, size_t size) {
    std::vector<uint8_t> bytes(size);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return bytes;
}

// Level 9 of a 512 texture is 1 pixel wide (512 halved 9 times). A lastWidth of 1 therefore shows
// a full mipmap chain.
struct TextureState {
    GLint width, height, lastWidth, magFilter, minFilter, wrapS, wrapT;
    std::vector<uint8_t> image; // level 0 when it has one
};

// Reads the level-0 pixels only when the width is 512. A texture with no image comes back with an
// empty image vector, and the 2D binding is left at 0.
TextureState readTexture(GLName texture) {
    TextureState t{};
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 9, GL_TEXTURE_WIDTH, &t.lastWidth);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &t.magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &t.minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &t.wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t.wrapT);
    if (t.width == 512) {
        t.image.resize(kTextureBytes);
        // Rows of 512 × 4 = 2048 bytes are a multiple of 4, so this alignment packs the pixels
        // with no padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.image.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The GL window and context exist before the object is built, so initScene has a current context
// to work on.
class SceneSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureGLWindow();
        d = std::make_unique<QV_Murmurglow>();
    }
    std::unique_ptr<QV_Murmurglow> d;
};

TEST_F(SceneSetup, RenderStateAndMatrixModeAfterSetUp) {
    // The matrix mode and mirrored flag are set to other values first. The expectations of
    // PROJECTION and false then show that initScene sets them itself.
    glMatrixMode(GL_MODELVIEW);
    d->mirrored = true;
    d->initScene();

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 1280);
    EXPECT_EQ(viewport[3], 720);
    EXPECT_EQ(getInt(GL_MATRIX_MODE), GL_PROJECTION);

    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    // This is a 60-degree vertical field of view at 1280:720 with near 1 and far 100. It gives
    // (far + near) / (near − far) = −101/99 and 2·far·near / (near − far) = −200/99 in the
    // column-major slots 10 and 14.
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0), aspect = 1280.0 / 720.0;
    const double expected[16] = {f / aspect,    0, 0, 0, 0, f, 0, 0, 0, 0, -101.0 / 99.0, -1, 0, 0,
                                 -200.0 / 99.0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;

    EXPECT_FALSE(d->mirrored);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getInt(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_EQ(getInt(GL_FRONT_FACE), GL_CCW);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.19607843f);
    EXPECT_EQ(clear[1], 0.0f);
    EXPECT_EQ(clear[2], 0.0f);
    EXPECT_EQ(clear[3], 1.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getInt(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(getInt(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(getInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 4);

    // glWindowDC must record the display and drawable that are current when initScene runs.
    EXPECT_EQ(d->glWindowDC.display, static_cast<void*>(glXGetCurrentDisplay()));
    EXPECT_EQ(d->glWindowDC.drawable, glXGetCurrentDrawable());
    EXPECT_NE(d->glWindowDC.drawable, 0u);
}

TEST_F(SceneSetup, BuffersHoldTheirDataWithTheirSizes) {
    d->initScene();
    std::set<GLName> names;
    auto add = [&](GLName n) {
        EXPECT_NE(n, 0u);
        names.insert(n);
    };
    add(d->wavePositionBuffer);
    add(d->waveColourBuffer);
    add(d->quadPositionBuffer);
    add(d->quadTexCoordBuffer);
    add(d->segmentOutlineBuffer);
    for (int j = 0; j < 50; ++j) {
        add(d->bandRingPositionBuffers[j]);
        add(d->bandRingColourBuffers[j]);
    }
    for (int s = 0; s < 12; ++s) {
        add(d->segmentFillColourBuffers[s]);
        add(d->segmentOutlineColourBuffers[s]);
    }
    // 5 single buffers + 50 × 2 ring buffers + 12 × 2 segment buffers = 129. The set size shows
    // that no two share a name.
    EXPECT_EQ(names.size(), 129u);

    struct Case {
        const char* what;
        GLName buffer;
        GLint size;
        const void* data;
    };
    std::vector<Case> cases = {
        {"wave colours", d->waveColourBuffer, 51200, d->waveColours},
        {"quad positions", d->quadPositionBuffer, 72, d->quadPositions},
        {"quad texture coordinates", d->quadTexCoordBuffer, 48, d->quadTexCoords},
        {"segment outline", d->segmentOutlineBuffer, 48, d->segmentOutline},
    };
    for (int s = 0; s < 12; ++s) {
        cases.push_back(
            {"segment fill", d->segmentFillColourBuffers[s], 96, d->segmentFillColours[s]});
        cases.push_back({"segment outline colours", d->segmentOutlineColourBuffers[s], 64,
                         d->segmentOutlineColours[s]});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(bufferParameter(c.buffer, GL_BUFFER_SIZE), c.size) << c.what;
        EXPECT_EQ(bufferParameter(c.buffer, GL_BUFFER_USAGE), GL_STATIC_DRAW) << c.what;
        std::vector<uint8_t> got = bufferBytes(c.buffer, c.size);
        EXPECT_EQ(0, std::memcmp(got.data(), c.data, c.size)) << c.what;
    }
    // The per-frame buffers get their data from the first frame only.
    for (GLName n :
         {d->wavePositionBuffer, d->bandRingPositionBuffers[0], d->bandRingColourBuffers[49]})
        EXPECT_FALSE(glIsBuffer(n));
}

TEST_F(SceneSetup, TexturesAreCompleteMipmapsOfTheFiles) {
    d->initScene();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kFiles[i]);
        TextureState t = readTexture(d->textures[i]);
        EXPECT_EQ(t.width, 512);
        EXPECT_EQ(t.height, 512);
        EXPECT_EQ(t.lastWidth, 1) << "the chain goes down to 1x1";
        EXPECT_EQ(t.magFilter, GL_NEAREST);
        EXPECT_EQ(t.minFilter, GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(t.wrapS, GL_CLAMP);
        EXPECT_EQ(t.wrapT, GL_CLAMP);
        EXPECT_TRUE(t.image == readFile(sourceDir() + "/texture/" + kFiles[i]));
    }
    // The three texture names must be distinct.
    EXPECT_EQ(std::set<GLName>(d->textures, d->textures + 3).size(), 3u);
}

// Things other than a regular file that can stand at a texture path; none leaves the path empty.
enum class OddFile { none, fifo, directory, danglingLink };

// A folder with texture/ holding the given files; the set-up runs with it as the working
// directory.
class TextureFolder {
  public:
    // mkdtemp fills in the X's to make a new directory. root_ keeps a copy because dir is a local
    // array.
    TextureFolder() {
        char dir[] = "/tmp/murmurglow-scene-XXXXXX";
        root_ = mkdtemp(dir);
        mkdir((root_ + "/texture").c_str(), 0755);
    }
    // A path that remove does not take is retried with rmdir. texture/ and the root are removed
    // last, because rmdir removes only empty directories.
    ~TextureFolder() {
        for (const char* f : kFiles) {
            std::string path = root_ + "/texture/" + f;
            if (std::remove(path.c_str()) != 0)
                rmdir(path.c_str());
        }
        rmdir((root_ + "/texture").c_str());
        rmdir(root_.c_str());
    }
    void write(int index, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path(index), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Something at the file's path that is not a regular file.
    bool makeOdd(int index, OddFile kind) {
        switch (kind) {
        case OddFile::fifo:
            return mkfifo(path(index).c_str(), 0644) == 0;
        case OddFile::directory:
            return mkdir(path(index).c_str(), 0755) == 0;
        case OddFile::danglingLink:
            return symlink((root_ + "/nowhere.data").c_str(), path(index).c_str()) == 0;
        case OddFile::none:
            break;
        }
        return true;
    }
    // The working directory is switched to root_, so initScene's texture/ paths resolve inside
    // this folder. The earlier directory is restored afterwards.
    void runIn(const std::function<void()>& f) {
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(root_.c_str()), 0);
        f();
        ASSERT_EQ(chdir(previous), 0);
    }

  private:
    std::string path(int index) const { return root_ + "/texture/" + kFiles[index]; }
    std::string root_;
};

// The i >> 11 term changes every 2048 bytes, which is one 512-pixel RGBA row, so rows differ. The
// seed makes each file's bytes differ.
std::vector<uint8_t> pattern(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 11));
    return bytes;
}

// The expected images follow from the loads sharing one buffer. A short file overwrites only its
// own bytes and leaves the earlier file's tail, or zeros if nothing came before. A long file is
// cut at kTextureBytes. A missing or odd file leaves its texture without an image.
TEST_F(SceneSetup, TextureFileCases) {
    const std::vector<uint8_t> full = pattern(kTextureBytes, 1);
    const std::vector<uint8_t> shortFile = pattern(1000, 2);
    const std::vector<uint8_t> longFile = pattern(kTextureBytes + 4096, 3);
    // The first 1000 bytes come from the short file and the rest is still the full file.
    std::vector<uint8_t> fullThenShort = full;
    std::copy(shortFile.begin(), shortFile.end(), fullThenShort.begin());
    const std::vector<uint8_t> longHead(longFile.begin(), longFile.begin() + kTextureBytes);
    // Zeros beyond byte 1000 show that the buffer starts out zeroed.
    std::vector<uint8_t> shortAlone(kTextureBytes, 0);
    std::copy(shortFile.begin(), shortFile.end(), shortAlone.begin());
    const std::vector<uint8_t>* none = nullptr;

    struct Case {
        const char* what;
        const std::vector<uint8_t>* files[3];    // null: the file is missing
        const std::vector<uint8_t>* expected[3]; // null: the texture has no image
        OddFile odd[3] = {};                     // made where the file is missing
    } cases[] = {
        {"no texture files", {none, none, none}, {none, none, none}},
        {"only the first", {&full, none, none}, {&full, none, none}},
        {"a full file, then a short one, then a long one",
         {&full, &shortFile, &longFile},
         {&full, &fullThenShort, &longHead}},
        {"a short file first", {&shortFile, none, none}, {&shortAlone, none, none}},
        // A FIFO would block the open until a writer came; none of these is read, and
        // the buffer keeps what the file before left in it.
        {"a FIFO between two files",
         {&full, none, &shortFile},
         {&full, none, &fullThenShort},
         {OddFile::none, OddFile::fifo, OddFile::none}},
        {"a directory first", {none, &full, none}, {none, &full, none}, {OddFile::directory}},
        {"a dangling link last",
         {&full, &longFile, none},
         {&full, &longHead, none},
         {OddFile::none, OddFile::none, OddFile::danglingLink}},
    };
    // A new folder and a new object for each case keep earlier files and the shared buffer out of
    // the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureFolder folder;
        for (int i = 0; i < 3; ++i) {
            // A path without bytes becomes the case's odd entry. For OddFile::none nothing is
            // made, so the file is missing.
            if (c.files[i] != nullptr)
                folder.write(i, *c.files[i]);
            else
                ASSERT_TRUE(folder.makeOdd(i, c.odd[i])) << i;
        }
        auto fresh = std::make_unique<QV_Murmurglow>();
        folder.runIn([&] { fresh->initScene(); });
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(kFiles[i]);
            TextureState t = readTexture(fresh->textures[i]);
            // GL_NEAREST_MIPMAP_LINEAR and GL_REPEAT are GL's defaults. They show that no
            // parameters were set on a texture whose file gave no image.
            if (c.expected[i] == nullptr) {
                EXPECT_EQ(t.width, 0) << "no image";
                EXPECT_EQ(t.minFilter, GL_NEAREST_MIPMAP_LINEAR) << "default parameters";
                EXPECT_EQ(t.wrapS, GL_REPEAT);
            } else {
                EXPECT_EQ(t.width, 512);
                EXPECT_EQ(t.minFilter, GL_LINEAR_MIPMAP_LINEAR);
                EXPECT_TRUE(t.image == *c.expected[i]);
            }
        }
        // A texture binding of 0 and the PROJECTION matrix mode show that initScene ran to its end
        // despite the missing or odd files.
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), 0);
        EXPECT_EQ(getInt(GL_MATRIX_MODE), GL_PROJECTION) << "set-up completes";
    }
}

} // namespace
