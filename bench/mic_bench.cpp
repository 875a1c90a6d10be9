// Costs of the microphone poll on the main thread: with no device (an open attempt every
// frame), while recording, and at the reopen of a full buffer. The recording figures use
// a private PulseAudio (tests/support/pulse_server), so they run on machines without a card.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sound/mic_obtainer.h"
#include "tests/support/pulse_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double worst(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

PulseServer& runningServer() {
    static PulseServer server;
    server.exportClientEnv();
    return server;
}

// Polls at the frame rate until one poll is the kind measured (measured(lastPosition
// before the poll) holds) and returns that poll's time.
template <typename Measured> double pollAtFrameRate(QV_MicObtainer& mic, Measured measured) {
    auto next = Clock::now();
    for (;;) {
        next += std::chrono::milliseconds(17);
        std::this_thread::sleep_until(next);
        uint32_t before = mic.lastPosition;
        auto t0 = Clock::now();
        mic.poll();
        double cost = seconds(Clock::now() - t0);
        if (measured(before))
            return cost;
    }
}

// Starts a recording. After failed opens (the cases above) the open that succeeds is
// taken by the poll that follows it, so the first frames may still find no device.
void startRecording(QV_MicObtainer& mic) {
    mic.start();
    for (int frame = 0; frame < 200 && !mic.capturing; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
        mic.poll();
    }
}

// One poll a frame with no device: each takes the answer of the open the poll before asked
// for and asks for the next.
void pollWithNoDevice(benchmark::State& state) {
    auto mic = std::make_unique<QV_MicObtainer>();
    mic->start();
    if (mic->capturing) {
        state.SkipWithError("this machine has a capture device");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(pollAtFrameRate(*mic, [](uint32_t) { return true; }));
        benchmark::DoNotOptimize(mic->sampleWindow[0]);
    }
}

// Whatever ALSA's "default" is on this machine, which must have no capture device.
void BM_PollWithNoDevice(benchmark::State& state) {
    pollWithNoDevice(state);
}
BENCHMARK(BM_PollWithNoDevice)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// ALSA's "default" on a sound server that has gone away: each open tries to connect.
void BM_PollWithSoundServerGone(benchmark::State& state) {
    static PulseServer gone;
    gone.exportClientEnv();
    gone.kill();
    pollWithNoDevice(state);
}
BENCHMARK(BM_PollWithSoundServerGone)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// An ordinary frame's poll with a recording device: about 272 new samples.
void BM_PollWhileRecording(benchmark::State& state) {
    runningServer();
    auto mic = std::make_unique<QV_MicObtainer>();
    startRecording(*mic);
    if (!mic->capturing) {
        state.SkipWithError("the private sound server gave no device");
        return;
    }
    for (auto _ : state) {
        // A reopen is measured on its own below.
        state.SetIterationTime(
            pollAtFrameRate(*mic, [&](uint32_t before) { return mic->lastPosition >= before; }));
    }
}
BENCHMARK(BM_PollWhileRecording)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The poll that finds the buffer full: takes the last samples, closes the device, opens
// and starts it again. One repetition per 5-second buffer.
void BM_ReopenAtFullBuffer(benchmark::State& state) {
    runningServer();
    static auto mic = [] {
        auto m = std::make_unique<QV_MicObtainer>();
        startRecording(*m);
        return m;
    }();
    if (!mic->capturing) {
        state.SkipWithError("the private sound server gave no device");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(
            pollAtFrameRate(*mic, [&](uint32_t before) { return mic->lastPosition < before; }));
        if (!mic->capturing || mic->waveDevice == nullptr)
            state.SkipWithError("the reopen failed");
    }
}
BENCHMARK(BM_ReopenAtFullBuffer)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(8)
    ->ComputeStatistics("max", worst)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
