// The scene's fixed tables and per-frame vertex values, computed on the CPU alone so that
// set-up, drawing, tests and benchmarks share one definition of every number. The array
// forms need nothing but the arrays; the display-object forms fill its members with them.
#pragma once

#include <cstdint>
#include <string>

#include "sound/sample_window.h"

// One ring vertex per window sample: the waveform ring shows the window itself, and the
// band rings share its vertex count and angle step so that they lie parallel to it.
constexpr int kRingVertices = kWindowSamples;
// One band ring per analysed band.
constexpr int kBandRings = 50;

// Opacity along a ring: rising over the first 1120 vertices, falling over the last 1120.
float ringFade(float x);

// Set-up tables.
void fillRingSineTable(float (&sine)[kRingVertices]);
void fillWaveRing(float (&colours)[kRingVertices][4], float (&positions)[kRingVertices][3],
                  float radius); // colours, then x and z of the positions
void fillBandRings(float (&colours)[kBandRings][kRingVertices][4],
                   float (&positions)[kBandRings][kRingVertices][3]); // R, G, B, A; x and z
void fillUnitQuad(float (&positions)[6][3], float (&texCoords)[6][2]);
void fillSegmentGeometry(float (&outline)[4][3], float (&fillColours)[12][6][4],
                         float (&outlineColours)[12][4][4]); // square and twelve colours

// Wide path to the file system's narrow encoding (UTF-8); false when a character has no
// UTF-8 form (a lone surrogate, a value past U+10FFFF).
bool widePathToUtf8(const wchar_t* path, std::string& out);

// Per frame, the mode's constants.
float heightScale(bool musicMode); // 5 or 4 over 2^15
float levelLimit(bool musicMode);  // 1000 or 5000
int bandsPerBar(bool musicMode);   // 1 or 3
// The opacity factor of the rings and the circle: level over the mode's limit, capped.
float levelOpacity(int32_t level, bool musicMode);

// Per frame, the CPU side of the drawing.
void writeWaveHeights(float (&positions)[kRingVertices][3], const int32_t (&window)[kWindowSamples],
                      bool musicMode);
void writeBandRingAlphas(float (&colours)[kBandRings][kRingVertices][4], float opacity);
void writeBandRingHeights(float (&positions)[kRingVertices][3], const float (&sine)[kRingVertices],
                          float band, int ring, int32_t frameCounter, bool musicMode);
int32_t bandRingStart(int32_t frameCounter);  // 2 x frameCounter mod kRingVertices
float levelCircleAngle(int32_t frameCounter); // degrees, 0.5 a frame, in 0..359.5
int32_t barLevelFor(float average);           // thresholds 300, 600, ... 3600 reached
void computeBarLevels(int32_t (&levels)[10], const float (&bands)[kBandRings], bool musicMode);

class QV_Murmurglow;

// The same on the display object's members; each makes no GL call. The uploads and
// draws stay in the members.
void fillRingSineTable(QV_Murmurglow& d);
void fillWaveRing(QV_Murmurglow& d);
void fillBandRings(QV_Murmurglow& d);
void fillUnitQuad(QV_Murmurglow& d);
void fillSegmentGeometry(QV_Murmurglow& d);
float levelOpacity(const QV_Murmurglow& d);
void writeWaveHeights(QV_Murmurglow& d);
void writeBandRingAlphas(QV_Murmurglow& d);
void writeBandRingHeights(QV_Murmurglow& d, int ring);
void computeBarLevels(QV_Murmurglow& d);
