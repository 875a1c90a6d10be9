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
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/murmurglow.h"
#include "scene/scene_tables.h"

namespace {

constexpr size_t kTextureBytes = 512 * 512 * 4;

struct FileCloser {
    int fd;
    ~FileCloser() { close(fd); }
};

} // namespace

void fillRingSineTable(QV_Murmurglow& d) {
    fillRingSineTable(d.ringSineTable);
}

void fillWaveRing(QV_Murmurglow& d) {
    fillWaveRing(d.waveColours, d.wavePositions, d.waveRadius);
}

void fillBandRings(QV_Murmurglow& d) {
    fillBandRings(d.bandRingColours, d.bandRingPositions);
}

void fillUnitQuad(QV_Murmurglow& d) {
    fillUnitQuad(d.quadPositions, d.quadTexCoords);
}

void fillSegmentGeometry(QV_Murmurglow& d) {
    fillSegmentGeometry(d.segmentOutline, d.segmentFillColours, d.segmentOutlineColours);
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
