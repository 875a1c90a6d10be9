// The scene's fixed tables and per-frame vertex values, computed on the CPU alone so that
// set-up, drawing, tests and benchmarks share one definition of every number.
#pragma once

#include <cstdint>
#include <string>

#include "sound/sample_window.h"

// One ring vertex per window sample: the waveform ring shows the window itself, and the
// band rings share its vertex count and angle step so that they lie parallel to it.
constexpr int kRingVertices = kWindowSamples;
// One band ring per analysed band.
constexpr int kBandRings = 50;

class QV_Murmurglow;

// Set-up: each fills its arrays of the display object and makes no GL call.
void fillRingSineTable(QV_Murmurglow& d);
void fillWaveRing(QV_Murmurglow& d);        // colours, then x and z of the positions
void fillBandRings(QV_Murmurglow& d);       // R, G, B and initial A, then x and z
void fillUnitQuad(QV_Murmurglow& d);        // positions and texture coordinates
void fillSegmentGeometry(QV_Murmurglow& d); // outline square and the twelve colours

// Wide path to the file system's narrow encoding (UTF-8); false when a character has no
// UTF-8 form (a lone surrogate, a value past U+10FFFF).
bool widePathToUtf8(const wchar_t* path, std::string& out);

// Per frame, the mode's constants.
float heightScale(bool musicMode); // 5 or 4 over 2^15
float levelLimit(bool musicMode);  // 1000 or 5000
int bandsPerBar(bool musicMode);   // 1 or 3

// Per frame, the CPU side of the drawing: the uploads and draws stay in the members.
void writeWaveHeights(QV_Murmurglow& d);
void writeBandRingAlphas(QV_Murmurglow& d);
void writeBandRingHeights(QV_Murmurglow& d, int ring);
int32_t bandRingStart(int32_t frameCounter);  // 2 x frameCounter mod kRingVertices
float levelCircleAngle(int32_t frameCounter); // degrees, 0.5 a frame, in 0..359.5
int32_t barLevelFor(float average);           // thresholds 300, 600, ... 3600 reached
void computeBarLevels(QV_Murmurglow& d);
