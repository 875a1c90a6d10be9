// The background key-out of the overlay picture: each pixel's opacity grows with its
// distance from the key colour. Works on pixel memory alone.
#include "scene/overlay_keyout.h"

#include <cstddef>
#include <cstdlib>

void keyOutBackground(uint8_t* pixels, int32_t count, const int32_t key[3]) {
    const int32_t kR = key[0];
    const int32_t kG = key[1];
    const int32_t kB = key[2];
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + static_cast<size_t>(i) * 4;
        const int32_t B = p[0];
        const int32_t G = p[1];
        const int32_t R = p[2];
        int32_t d = std::abs(G - kG) + std::abs(R - kR) + std::abs(B - kB);
        if (B > R)
            d += B - R;
        if (d > 245)
            d = 245;
        if (d == 0) {
            p[0] = p[1] = p[2] = p[3] = 0;
            continue;
        }
        const float f = static_cast<float>(d) / 255.0f;
        p[0] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(B) * f));
        p[1] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(G) * f));
        p[2] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(R) * f));
        p[3] = static_cast<uint8_t>(d);
    }
}
