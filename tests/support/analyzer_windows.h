// Sample windows for the analysis tests: tones, constants, noise, clipped squares and
// speech rendered by espeak-ng and resampled by sox.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using SampleWindow = std::array<int32_t, 3200>;

SampleWindow constantWindow(int32_t value);
// amplitude x sin(2 pi hz i / 16000), rounded to the nearest integer.
SampleWindow sineWindow(double hz, double amplitude);
// +value, -value, +value, ...
SampleWindow alternatingWindow(int32_t value);
// Uniform over the full 16-bit range.
std::vector<SampleWindow> randomWindows(int count, uint32_t seed);
// Square waves at the rails (+32767 / -32768) of many periods, duty cycles and phases.
std::vector<SampleWindow> clippedSquareWindows();
// Consecutive windows of a spoken sentence at 16 kHz; empty when the tools fail.
std::vector<SampleWindow> speechWindows(const std::string& text);
