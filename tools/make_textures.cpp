// Draws the three 512x512 RGBA raw textures of the level circle and the ripples into a
// folder: make_textures DIR writes DIR/redCircle.data, redCircleLight.data, redCircleWave.data.
// Only +, -, *, /, sqrt and floor are used, so the bytes are the same on every machine.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 512;
constexpr int kSub = 4; // 4 x 4 samples per pixel smooth every edge

struct Sample {
    float r, g, b, a; // straight colour 0..1 and coverage 0..1
};

float clamp01(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// A smooth bump of half-width w around centre c, 1 at c and 0 beyond c +- w.
float bump(float x, float c, float w) {
    float t = (x - c) / w;
    if (t <= -1.0f || t >= 1.0f)
        return 0.0f;
    float u = 1.0f - t * t;
    return u * u;
}

// The level circle's front: a deep red disc, finely grooved, with a two-lobed sheen that
// makes its turning visible, a bright warm rim and a soft edge.
Sample redCircle(float x, float y) {
    float rho = std::sqrt(x * x + y * y);
    float cos2 = rho > 0.0f ? (x * x - y * y) / (rho * rho) : 0.0f;
    float sheen = 0.5f + 0.5f * cos2;
    sheen = sheen * sheen * sheen;

    float groove = std::fabs(2.0f * (rho * 36.0f - std::floor(rho * 36.0f)) - 1.0f);
    groove = groove * groove * (3.0f - 2.0f * groove);

    float inner = smoothstep(0.0f, 0.8f, rho);
    float r = mix(0.80f, 0.56f, inner);
    float g = mix(0.11f, 0.04f, inner);
    float b = mix(0.14f, 0.08f, inner);
    float lift = 0.16f * sheen * (1.0f - smoothstep(0.70f, 0.86f, rho)) + 0.05f * groove;
    r = r + lift;
    g = g + lift * 0.55f;
    b = b + lift * 0.45f;

    float rim = bump(rho, 0.885f, 0.055f);
    float line = bump(rho, 0.80f, 0.008f);
    r = mix(r, 1.0f, rim);
    g = mix(g, 0.50f, rim) + 0.22f * line;
    b = mix(b, 0.38f, rim) + 0.16f * line;

    float a = mix(0.60f, 0.80f, smoothstep(0.0f, 0.84f, rho));
    a = mix(a, 1.0f, rim) + 0.2f * line;
    a = clamp01(a) * (1.0f - smoothstep(0.925f, 0.945f, rho));
    return {clamp01(r), clamp01(g), clamp01(b), a};
}

// The level circle's back: a soft glow, warm white in the middle and red outside, fading
// to nothing just inside the border, with a faint halo around the front disc's rim.
Sample redCircleLight(float x, float y) {
    float rho = std::sqrt(x * x + y * y);
    float q = rho / 0.985f;
    float core = q < 1.0f ? (1.0f - q * q) * (1.0f - q * q) : 0.0f;
    float halo = bump(rho, 0.86f, 0.125f);
    float a = clamp01(0.9f * core + 0.3f * halo);

    float t = smoothstep(0.0f, 0.9f, rho);
    float r = 1.0f;
    float g = mix(0.94f, 0.30f, t);
    float b = mix(0.86f, 0.24f, t);
    return {r, g, b, a};
}

// The ripple: a thin bright crest near the edge with an anti-aliased outer side and a
// wavefront that fades inward, plus a faint second crest; clear inside and outside.
Sample redCircleWave(float x, float y) {
    float rho = std::sqrt(x * x + y * y);
    const float crest = 0.9f;
    float a = 0.0f;
    float t = 1.0f;
    if (rho < crest) {
        t = 1.0f - (crest - rho) / 0.38f;
        t = clamp01(t);
        float tail = t * t * t;
        float second = 0.22f * bump(rho, 0.74f, 0.03f);
        a = 0.85f * tail + second;
    }
    float edge = 1.0f - smoothstep(crest - 0.004f, crest + 0.03f, rho);
    float peak = bump(rho, crest - 0.006f, 0.022f);
    a = clamp01((a + peak) * edge);

    float whiteness = clamp01(peak + t * t * t * t * 0.35f);
    float r = 1.0f;
    float g = mix(0.28f, 0.95f, whiteness);
    float b = mix(0.22f, 0.92f, whiteness);
    return {r, g, b, a};
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(clamp01(v) * 255.0f + 0.5f);
}

// Straight (not premultiplied) alpha as the scene blends it; a clear pixel keeps the
// colour around it, so that filtering towards the edge does not darken it.
std::vector<uint8_t> render(Sample (*shade)(float, float)) {
    std::vector<uint8_t> out(static_cast<size_t>(kSize) * kSize * 4);
    for (int row = 0; row < kSize; ++row) {
        for (int col = 0; col < kSize; ++col) {
            float sumR = 0, sumG = 0, sumB = 0, sumA = 0, rawR = 0, rawG = 0, rawB = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    float px = static_cast<float>(col) + (static_cast<float>(sx) + 0.5f) / kSub;
                    float py = static_cast<float>(row) + (static_cast<float>(sy) + 0.5f) / kSub;
                    Sample s = shade(px / 256.0f - 1.0f, py / 256.0f - 1.0f);
                    sumR += s.r * s.a;
                    sumG += s.g * s.a;
                    sumB += s.b * s.a;
                    sumA += s.a;
                    rawR += s.r;
                    rawG += s.g;
                    rawB += s.b;
                }
            }
            const float n = kSub * kSub;
            uint8_t* p = &out[(static_cast<size_t>(row) * kSize + col) * 4];
            if (sumA > 0.0f) {
                p[0] = toByte(sumR / sumA);
                p[1] = toByte(sumG / sumA);
                p[2] = toByte(sumB / sumA);
            } else {
                p[0] = toByte(rawR / n);
                p[1] = toByte(rawG / n);
                p[2] = toByte(rawB / n);
            }
            p[3] = toByte(sumA / n);
        }
    }
    return out;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    bool ok = write(dir + "/redCircle.data", render(redCircle));
    ok = write(dir + "/redCircleLight.data", render(redCircleLight)) && ok;
    ok = write(dir + "/redCircleWave.data", render(redCircleWave)) && ok;
    return ok ? 0 : 1;
}
