// The ring and bar numbers of the scene, written into the arrays the caller hands in:
// fixed tables at set-up, heights, opacities and bar levels every frame. Needs no GL.
#include "scene/scene_tables.h"

#include <cmath>

#include "platform/utf8.h"

float ringFade(float x) {
    if (x < 1120.0f)
        return 1.0f - (1120.0f - x) / 1120.0f;
    if (x > 2080.0f)
        return 1.0f - (x - 2080.0f) / 1120.0f;
    return 1.0f;
}

void fillRingSineTable(float (&sine)[kRingVertices]) {
    float a = 0.0f;
    for (int n = 0; n < kRingVertices; ++n) {
        sine[n] = sinf(a);
        a = a + 0.0392699f;
    }
}

void fillWaveRing(float (&colours)[kRingVertices][4], float (&positions)[kRingVertices][3],
                  float radius) {
    for (int i = 0; i < kRingVertices; ++i) {
        float x = static_cast<float>(i);
        float* c = colours[i];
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
        positions[i][0] = cosf(a) * radius;
        positions[i][2] = sinf(a) * radius;
        a = a + kAngleStep;
    }
}

void fillBandRings(float (&colours)[kBandRings][kRingVertices][4],
                   float (&positions)[kBandRings][kRingVertices][3]) {
    for (int j = 0; j < kBandRings; ++j) {
        float gb = 1.0f - static_cast<float>(j) / 50.0f;
        for (int k = 0; k < kRingVertices; ++k) {
            float* c = colours[j][k];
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
            positions[j][k][0] = cosf(a) * r;
            positions[j][k][2] = sinf(a) * r;
            a = a - kAngleStep;
        }
        r = r + 0.04f;
    }
}

void fillUnitQuad(float (&positions)[6][3], float (&texCoords)[6][2]) {
    static const float corners[6][3] = {{1, 1, 0},  {1, -1, 0}, {-1, 1, 0},
                                        {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    for (int v = 0; v < 6; ++v) {
        for (int c = 0; c < 3; ++c)
            positions[v][c] = corners[v][c];
        texCoords[v][0] = (1.0f - corners[v][0]) / 2.0f;
        texCoords[v][1] = (1.0f + corners[v][1]) / 2.0f;
    }
}

void fillSegmentGeometry(float (&outline)[4][3], float (&fillColours)[12][6][4],
                         float (&outlineColours)[12][4][4]) {
    static const float square[4][3] = {{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}};
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c)
            outline[v][c] = square[v][c];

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
                fillColours[s][v][c] = src[c];
        }
        for (int v = 0; v < 4; ++v) {
            const float* src = v == 0 ? bright : v == 2 ? dark : base;
            for (int c = 0; c < 4; ++c)
                outlineColours[s][v][c] = src[c];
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

float heightScale(bool musicMode) {
    return (musicMode ? 4.0f : 5.0f) / 32768.0f;
}

float levelLimit(bool musicMode) {
    return musicMode ? 5000.0f : 1000.0f;
}

int bandsPerBar(bool musicMode) {
    return musicMode ? 3 : 1;
}

float levelOpacity(int32_t level, bool musicMode) {
    float limit = levelLimit(musicMode);
    float value = static_cast<float>(level);
    return value > limit ? 1.0f : value / limit;
}

void writeWaveHeights(float (&positions)[kRingVertices][3], const int32_t (&window)[kWindowSamples],
                      bool musicMode) {
    float k = heightScale(musicMode);
    for (int i = 0; i < kRingVertices; ++i)
        positions[i][1] = static_cast<float>(window[i]) * k + 4.0f;
}

void writeBandRingAlphas(float (&colours)[kBandRings][kRingVertices][4], float opacity) {
    // The fade depends on the vertex alone: taken once per vertex, it gives every ring
    // the same products as evaluating it per ring, at a fiftieth of the cost.
    static const struct Fades {
        float value[kRingVertices];
        Fades() {
            for (int i = 0; i < kRingVertices; ++i)
                value[i] = ringFade(static_cast<float>(i));
        }
    } fades;
    float a = opacity * 0.7f;
    for (int j = 0; j < kBandRings; ++j)
        for (int i = 0; i < kRingVertices; ++i)
            colours[j][i][3] = fades.value[i] * a;
}

int32_t bandRingStart(int32_t frameCounter) {
    // Formed in 64 bits so that 2 x counter cannot overflow, and kept non-negative for
    // the negative counters that follow the counter's wrap.
    int64_t start = (2 * static_cast<int64_t>(frameCounter)) % kRingVertices;
    if (start < 0)
        start += kRingVertices;
    return static_cast<int32_t>(start);
}

float levelCircleAngle(int32_t frameCounter) {
    // Reduced before the conversion: past 2^24 a float holds only every other counter, and
    // the turn would stutter. Taken as the unsigned count the frame driver keeps, so the
    // sign change at 2^31 is one more half degree like any other frame.
    uint32_t turn = static_cast<uint32_t>(frameCounter) % 720u;
    return static_cast<float>(turn) * 0.5f;
}

void writeBandRingHeights(float (&positions)[kRingVertices][3], const float (&sine)[kRingVertices],
                          float band, int ring, int32_t frameCounter, bool musicMode) {
    float k = heightScale(musicMode);
    int v = bandRingStart(frameCounter);
    int idx = 0;
    for (int i = 0; i < kRingVertices; ++i) {
        positions[v][1] = ((sine[idx] * band) * k) - 0.05f;
        v = v + 1 == kRingVertices ? 0 : v + 1;
        idx += ring + 1; // below 2 x kRingVertices, so one subtraction is the remainder
        if (idx >= kRingVertices)
            idx -= kRingVertices;
    }
}

int32_t barLevelFor(float average) {
    int32_t level = 0;
    for (int t = 1; t <= 12; ++t)
        if (average >= 300.0f * static_cast<float>(t))
            level += 1;
    return level;
}

void computeBarLevels(int32_t (&levels)[10], const float (&bands)[kBandRings], bool musicMode) {
    int n = bandsPerBar(musicMode);
    for (int b = 0; b < 10; ++b) {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum = sum + bands[n * b + i];
        levels[b] = barLevelFor(sum / static_cast<float>(n));
    }
}
