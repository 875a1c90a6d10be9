// CPU work of one frame outside the GL driver: the sound poll, the analysis, the ring
// heights and opacities and the bar levels, on a window holding a tone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/murmurglow.h"
#include "scene/scene_tables.h"

namespace {

// The window holds 3200 samples of a tone with amplitude 10000. The step of 0.39269908 rad is
// pi/8, so one period spans 16 samples.
std::unique_ptr<QV_Murmurglow> preparedDisplay() {
    auto d = std::make_unique<QV_Murmurglow>();
    d->mic.start();
    d->analyzer.start(false);
    fillRingSineTable(*d);
    fillWaveRing(*d);
    fillBandRings(*d);
    for (int i = 0; i < 3200; ++i)
        d->mic.sampleWindow[i] = static_cast<int32_t>(10000.0 * std::sin(i * 0.39269908));
    return d;
}

// This follows renderFrame's CPU steps in order, with computeBarLevels standing in for the bar
// part. frameCounter advances each iteration, so the ring heights that depend on it change from
// one pass to the next.
void frameCpuWork(benchmark::State& state) {
    auto d = preparedDisplay();
    for (auto _ : state) {
        d->mic.poll();
        bool onset = d->analyzer.update(d->mic.sampleWindow);
        if (onset)
            d->startRipple();
        writeWaveHeights(*d);
        writeBandRingAlphas(*d);
        for (int j = 0; j < 50; ++j)
            writeBandRingHeights(*d, j);
        computeBarLevels(*d);
        d->frameCounter += 1;
        // Reading one value that the last ring write produces keeps the whole loop of ring writes
        // from being optimised away.
        benchmark::DoNotOptimize(d->bandRingPositions[49][3199][1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frameCpuWork)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly();

// Only the ring writes are timed. Subtracting this from frameCpuWork approximates the cost of the
// poll, the analysis, the ripple start and the bar levels.
void ringUpdatesOnly(benchmark::State& state) {
    auto d = preparedDisplay();
    for (auto _ : state) {
        writeWaveHeights(*d);
        writeBandRingAlphas(*d);
        for (int j = 0; j < 50; ++j)
            writeBandRingHeights(*d, j);
        d->frameCounter += 1;
        benchmark::DoNotOptimize(d->bandRingPositions[49][3199][1]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ringUpdatesOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
