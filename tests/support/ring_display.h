// A display object with the rings' fixed tables filled as the scene set-up fills them,
// without GL: the start of every test of the scene's CPU-side numbers.
#pragma once

#include <memory>

#include "app/murmurglow.h"

// The ring sine table, the waveform ring and the band rings filled; nothing else.
std::unique_ptr<QV_Murmurglow> displayWithRings();
