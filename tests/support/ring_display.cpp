// The display object with its ring tables filled. Needs the scene's tables alone.
#include "tests/support/ring_display.h"

#include "scene/scene_tables.h"

std::unique_ptr<QV_Murmurglow> displayWithRings() {
    auto d = std::make_unique<QV_Murmurglow>();
    fillRingSineTable(*d);
    fillWaveRing(*d);
    fillBandRings(*d);
    return d;
}
