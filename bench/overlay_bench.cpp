// One shown overlay tick (copy of the 1280x720 GL window, reduction, key-out, present) on
// a private Xvfb with a real GL window, and the key-out alone. Medians over repetitions.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/murmurglow.h"
#include "tests/support/gl_context.h"

// After the C++ headers: Xlib's macros (None, Status, Bool) clash with their names.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>

namespace {

// A frame with the background and a busy picture in its middle, as the scene draws.
void drawFrame() {
    glViewport(0, 0, 1280, 720);
    glClearColor(50 / 255.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 40; ++i) {
        glScissor(200 + i * 20, 100 + (i % 7) * 60, 14, 300);
        glClearColor((i * 37 % 255) / 255.0f, (i * 91 % 255) / 255.0f, (i * 13 % 255) / 255.0f,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glutSwapBuffers();
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
}

QV_Murmurglow* shownOverlay() {
    static std::unique_ptr<QV_Murmurglow> d;
    if (d == nullptr) {
        ensureGLWindow();
        drawFrame();
        d = std::make_unique<QV_Murmurglow>();
        d->glWindowDC.display = glXGetCurrentDisplay();
        d->glWindowDC.drawable = glXGetCurrentDrawable();
        d->createOverlay();
        d->overlayShown = true;
    }
    return d.get();
}

void BM_ShownTick(benchmark::State& state) {
    QV_Murmurglow* d = shownOverlay();
    for (auto _ : state) {
        updateOverlay();
        benchmark::DoNotOptimize(d->overlayBits[0]);
    }
}
BENCHMARK(BM_ShownTick)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CopyAndReduce(benchmark::State& state) {
    QV_Murmurglow* d = shownOverlay();
    for (auto _ : state) {
        copyReducedPicture(d->overlayDC, d->glWindowDC, 1280, 720);
        benchmark::DoNotOptimize(d->overlayBits[0]);
    }
}
BENCHMARK(BM_CopyAndReduce)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_KeyOut(benchmark::State& state) {
    std::vector<uint8_t> picture(480 * 270 * 4), work(picture.size());
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>((i % 7 == 0) ? i * 31 : (i % 4 == 2 ? 50 : 0));
    const int32_t key[3] = {50, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        work = picture;
        state.ResumeTiming();
        keyOutBackground(work.data(), 480 * 270, key);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_KeyOut)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
