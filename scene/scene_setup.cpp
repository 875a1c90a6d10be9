// One-time OpenGL set-up of the scene: extension loader, render state and projection, the
// three raw textures, the ring tables, the unit quad, the bar segments and their buffers.
// Needs a current GL context on the calling thread (GLX, made by freeglut).
#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/murmurglow.h"
#include "platform/utf8.h"
#include "scene/scene_tables.h"

namespace {

constexpr size_t kTextureBytes = 512 * 512 * 4;

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

} // namespace

void fillRingSineTable(QV_Murmurglow& d) {
    float a = 0.0f;
    for (int n = 0; n < kRingVertices; ++n) {
        d.ringSineTable[n] = sinf(a);
        a = a + 0.0392699f;
    }
}

void fillWaveRing(QV_Murmurglow& d) {
    for (int i = 0; i < kRingVertices; ++i) {
        float x = static_cast<float>(i);
        float* c = d.waveColours[i];
        c[0] = 0.0f;
        if (i < 1600) {
            c[1] = x / 1600.0f;
            c[2] = 1.0f;
        } else {
            c[1] = 1.0f;
            c[2] = 1.0f - (x - 1600.0f) / 1600.0f;
        }
        c[3] = ringFade(x);
    }
    float a = 1.570796f;
    for (int i = 0; i < kRingVertices; ++i) {
        d.wavePositions[i][0] = cosf(a) * d.waveRadius;
        d.wavePositions[i][2] = sinf(a) * d.waveRadius;
        a = a + kAngleStep;
    }
}

void fillBandRings(QV_Murmurglow& d) {
    for (int j = 0; j < kBandRings; ++j) {
        float gb = 1.0f - static_cast<float>(j) / 50.0f;
        for (int k = 0; k < kRingVertices; ++k) {
            float* c = d.bandRingColours[j][k];
            c[0] = 1.0f;
            c[1] = gb;
            c[2] = gb;
            c[3] = ringFade(static_cast<float>(k)) * 0.2f;
        }
    }
    // One angle runs on through all rings, so each ring starts where the previous ended.
    float r = 9.75f;
    float a = 1.570796f;
    for (int j = 0; j < kBandRings; ++j) {
        for (int k = 0; k < kRingVertices; ++k) {
            d.bandRingPositions[j][k][0] = cosf(a) * r;
            d.bandRingPositions[j][k][2] = sinf(a) * r;
            a = a - kAngleStep;
        }
        r = r + 0.04f;
    }
}

void fillUnitQuad(QV_Murmurglow& d) {
    static const float positions[6][3] = {{1, 1, 0},  {1, -1, 0}, {-1, 1, 0},
                                          {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    for (int v = 0; v < 6; ++v) {
        for (int c = 0; c < 3; ++c)
            d.quadPositions[v][c] = positions[v][c];
        d.quadTexCoords[v][0] = (1.0f - positions[v][0]) / 2.0f;
        d.quadTexCoords[v][1] = (1.0f + positions[v][1]) / 2.0f;
    }
}

void fillSegmentGeometry(QV_Murmurglow& d) {
    static const float outline[4][3] = {{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}};
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c)
            d.segmentOutline[v][c] = outline[v][c];

    for (int s = 0; s < 12; ++s) {
        float x = static_cast<float>(s);
        float base[4];
        if (s < 4) {
            base[0] = 1.0f;
            base[1] = x * 0.5f * 0.25f + 0.5f;
            base[2] = 0.0f;
        } else if (s < 8) {
            base[0] = 1.0f - (x - 4.0f) * 0.25f;
            base[1] = 1.0f;
            base[2] = 0.0f;
        } else {
            base[0] = 0.0f;
            base[1] = 1.0f;
            base[2] = (x - 8.0f) * 0.25f;
        }
        base[3] = x / 11.0f * 0.7f + 0.3f;

        float bright[4], dark[4];
        for (int c = 0; c < 3; ++c) {
            bright[c] = base[c] + 0.5f;
            if (bright[c] > 1.0f)
                bright[c] = 1.0f;
            dark[c] = base[c] * 0.7f;
        }
        bright[3] = dark[3] = base[3];

        for (int v = 0; v < 6; ++v) {
            const float* src = v == 0 ? bright : v == 5 ? dark : base;
            for (int c = 0; c < 4; ++c)
                d.segmentFillColours[s][v][c] = src[c];
        }
        for (int v = 0; v < 4; ++v) {
            const float* src = v == 0 ? bright : v == 2 ? dark : base;
            for (int c = 0; c < 4; ++c)
                d.segmentOutlineColours[s][v][c] = src[c];
        }
    }
}

bool widePathToUtf8(const wchar_t* path, std::string& out) {
    out.clear();
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        appendUtf8(out, c);
    }
    return true;
}

void QV_Murmurglow::initScene() {
    if (glewInit() != GLEW_OK)
        std::exit(1);
    // Every ring and quad is drawn from buffer objects; an older context has no entry
    // points for them, and calling through the null pointers would crash.
    if (!GLEW_VERSION_1_5) {
        std::fprintf(stderr, "murmurglow: OpenGL 1.5 buffer objects are not available\n");
        std::exit(1);
    }
    glWindowDC.display = glXGetCurrentDisplay();
    glWindowDC.drawable = glXGetCurrentDrawable();

    glViewport(0, 0, kWindowWidth, kWindowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, static_cast<double>(kWindowWidth) / kWindowHeight, 1.0, 100.0);

    mirrored = false;
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glClearColor(static_cast<float>(backgroundColour[0]) / 255.0f,
                 static_cast<float>(backgroundColour[1]) / 255.0f,
                 static_cast<float>(backgroundColour[2]) / 255.0f, 1.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);

    glGenTextures(3, textures);
    loadTexture(L"texture/redCircle.data", 0);
    loadTexture(L"texture/redCircleLight.data", 1);
    loadTexture(L"texture/redCircleWave.data", 2);

    fillRingSineTable(*this);
    fillWaveRing(*this);
    glGenBuffers(1, &wavePositionBuffer);
    glGenBuffers(1, &waveColourBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, waveColourBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof waveColours, waveColours, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    fillBandRings(*this);
    glGenBuffers(kBandRings, bandRingPositionBuffers);
    glGenBuffers(kBandRings, bandRingColourBuffers);

    fillUnitQuad(*this);
    glGenBuffers(1, &quadPositionBuffer);
    glGenBuffers(1, &quadTexCoordBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, quadPositionBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quadPositions, quadPositions, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, quadTexCoordBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quadTexCoords, quadTexCoords, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    buildBarGeometry();
}

void QV_Murmurglow::loadTexture(const wchar_t* path, int index) {
    std::string narrow;
    if (!widePathToUtf8(path, narrow))
        return;
    // Opened without blocking, as a FIFO or a terminal would wait for a writer, and read
    // only when it is a regular file: anything else counts as a file that does not open.
    int fd = open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    FileCloser closer{fd};
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return;
    // A short file leaves the rest of the buffer as the previous file left it.
    size_t got = 0;
    while (got < kTextureBytes) {
        ssize_t n = read(fd, textureLoadBuffer + got, kTextureBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }

    glBindTexture(GL_TEXTURE_2D, textures[index]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 512, 512, GL_RGBA, GL_UNSIGNED_BYTE,
                      textureLoadBuffer);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void QV_Murmurglow::buildBarGeometry() {
    fillSegmentGeometry(*this);
    glGenBuffers(1, &segmentOutlineBuffer);
    glGenBuffers(12, segmentFillColourBuffers);
    glGenBuffers(12, segmentOutlineColourBuffers);
    glBindBuffer(GL_ARRAY_BUFFER, segmentOutlineBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof segmentOutline, segmentOutline, GL_STATIC_DRAW);
    for (int s = 0; s < 12; ++s) {
        glBindBuffer(GL_ARRAY_BUFFER, segmentFillColourBuffers[s]);
        glBufferData(GL_ARRAY_BUFFER, sizeof segmentFillColours[s], segmentFillColours[s],
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, segmentOutlineColourBuffers[s]);
        glBufferData(GL_ARRAY_BUFFER, sizeof segmentOutlineColours[s], segmentOutlineColours[s],
                     GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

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
