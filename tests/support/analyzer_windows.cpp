// Sample windows for the analysis tests.
#include "tests/support/analyzer_windows.h"

#include <cmath>
#include <cstdio>
#include <random>

SampleWindow constantWindow(int32_t value) {
    SampleWindow w;
    w.fill(value);
    return w;
}

// At 16000 samples a second, the 3200-sample window spans 0.2 s, so hz = 100 gives exactly 20
// periods.
SampleWindow sineWindow(double hz, double amplitude) {
    const double pi = 3.14159265358979323846;
    SampleWindow w;
    for (int i = 0; i < 3200; ++i)
        w[i] = static_cast<int32_t>(std::lround(amplitude * std::sin(2.0 * pi * hz * i / 16000.0)));
    return w;
}

// Even indices take +value and odd ones -value, a tone at half the sample rate.
SampleWindow alternatingWindow(int32_t value) {
    SampleWindow w;
    for (int i = 0; i < 3200; ++i)
        w[i] = i % 2 == 0 ? value : -value;
    return w;
}

std::vector<SampleWindow> randomWindows(int count, uint32_t seed) {
    // A fixed seed gives the same windows on every run with the same standard library, so a
    // failing window can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    std::vector<SampleWindow> windows(count);
    for (SampleWindow& w : windows)
        for (int32_t& s : w)
            s = sample(rng);
    return windows;
}

std::vector<SampleWindow> clippedSquareWindows() {
    struct Square {
        int period;
        int high; // samples per period at +32767
        int phase;
    };
    const Square squares[] = {{2, 1, 0},    {3, 1, 1},        {7, 3, 2},       {16, 8, 0},
                              {33, 5, 10},  {80, 40, 0},      {160, 80, 17},   {161, 100, 3},
                              {400, 13, 0}, {1000, 500, 250}, {3200, 1600, 0}, {2999, 2000, 7}};
    std::vector<SampleWindow> windows;
    for (const Square& q : squares) {
        SampleWindow w;
        // Worked case {3, 1, 1}: i = 0 gives (0 + 1) % 3 = 1, which is not below 1, so -32768; i =
        // 2 gives 0, so +32767. {3200, 1600, 0} is a single step half way through.
        for (int i = 0; i < 3200; ++i)
            w[i] = (i + q.phase) % q.period < q.high ? 32767 : -32768;
        windows.push_back(w);
    }
    return windows;
}

std::vector<SampleWindow> speechWindows(const std::string& text) {
    const std::string command = "espeak-ng --stdout \"" + text +
                                "\" | sox -q -t wav - -t raw -r 16000 -e signed-integer "
                                "-b 16 -c 1 -L -";
    std::vector<int16_t> samples;
    // A failing popen or a nonzero pipeline status leaves no samples, so the caller gets an empty
    // vector rather than part of a sentence.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        int16_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, sizeof buffer[0], 4096, pipe)) > 0)
            samples.insert(samples.end(), buffer, buffer + n);
        if (pclose(pipe) != 0)
            samples.clear();
    }
    std::vector<SampleWindow> windows;
    // A tail shorter than 3200 samples is dropped.
    for (size_t start = 0; start + 3200 <= samples.size(); start += 3200) {
        SampleWindow w;
        for (int i = 0; i < 3200; ++i)
            w[i] = samples[start + i];
        windows.push_back(w);
    }
    return windows;
}
