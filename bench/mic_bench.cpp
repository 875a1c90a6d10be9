// Costs of the microphone poll on the main thread: with no device (an open attempt every
// frame), while recording, and at the reopen of a full buffer; and through the
// pipewire-alsa plugin the first open, cold (a fresh process) and warm, and what the
// failing opens cost while PipeWire is gone. The recording figures use a private
// PulseAudio or PipeWire (tests/support/), so they run on machines without a card.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sound/mic_obtainer.h"
#include "tests/support/pipewire_server.h"
#include "tests/support/proc_entries.h"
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

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// From start to the first poll that finds the device recording, polling every
// millisecond so that the figure is the open's and not the frame's.
double startToCapture(QV_MicObtainer& mic) {
    auto t0 = Clock::now();
    mic.start();
    while (!mic.capturing && Clock::now() - t0 < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mic.poll();
    }
    return mic.capturing ? seconds(Clock::now() - t0) : -1.0;
}

std::string selfPath;
constexpr const char* coldChildFlag = "--cold-open-child";

// The child of the cold open: a fresh process whose first ALSA call opens through the
// plugin; it prints the time in seconds, or -1.
int coldOpenChild() {
    auto mic = std::make_unique<QV_MicObtainer>();
    std::printf("%.6f\n", startToCapture(*mic));
    std::fflush(stdout);
    mic.reset();
    return 0;
}

std::unique_ptr<PipewireServer> pipewireOrSkip(benchmark::State& state) {
    std::string why = PipewireServer::unavailable();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return nullptr;
    }
    return std::make_unique<PipewireServer>();
}

// The first open in a process through pipewire-alsa: ALSA's configuration, the plugin and
// PipeWire's client library are all loaded by it. Each repetition runs a new process.
void BM_FirstOpenThroughPipewireCold(benchmark::State& state) {
    auto pw = pipewireOrSkip(state);
    if (pw == nullptr)
        return;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        std::vector<std::string> env = pw->clientEnv();
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            for (const std::string& entry : env) {
                size_t eq = entry.find('=');
                if (eq + 1 == entry.size())
                    unsetenv(entry.substr(0, eq).c_str());
                else
                    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
            }
            execl(selfPath.c_str(), selfPath.c_str(), coldChildFlag, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char text[64] = {};
        ssize_t got = read(out[0], text, sizeof text - 1);
        close(out[0]);
        waitpid(pid, nullptr, 0);
        double t = got > 0 ? std::atof(text) : -1.0;
        if (t < 0) {
            state.SkipWithError("the child's open failed");
            return;
        }
        state.SetIterationTime(t);
    }
}
BENCHMARK(BM_FirstOpenThroughPipewireCold)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("max", worst)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Later opens in the same process: a new PCM, stream and PipeWire connection each time.
void BM_FirstOpenThroughPipewireWarm(benchmark::State& state) {
    auto pw = pipewireOrSkip(state);
    if (pw == nullptr)
        return;
    pw->exportClientEnv();
    auto primer = std::make_unique<QV_MicObtainer>();
    startToCapture(*primer);
    primer.reset();
    for (auto _ : state) {
        auto mic = std::make_unique<QV_MicObtainer>();
        double t = startToCapture(*mic);
        if (t < 0) {
            state.SkipWithError("the open failed");
            return;
        }
        state.SetIterationTime(t);
    }
}
BENCHMARK(BM_FirstOpenThroughPipewireWarm)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("max", worst)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// With PipeWire gone an open is attempted at every poll; each sets up a PipeWire client
// on the backend's helper thread. The poll's own time is the figure per iteration; the
// process's CPU time per second of polling, helper included, is a counter; the others
// tell whether the failing opens leave descriptors or threads behind.
void BM_PollWithPipewireGone(benchmark::State& state) {
    auto pw = pipewireOrSkip(state);
    if (pw == nullptr)
        return;
    pw->exportClientEnv();
    pw->kill();
    auto mic = std::make_unique<QV_MicObtainer>();
    mic->start();
    if (mic->capturing) {
        state.SkipWithError("this machine has a capture device");
        return;
    }
    int fds0 = entriesIn("/proc/self/fd");
    int threads0 = entriesIn("/proc/self/task");
    double cpu0 = cpuSeconds();
    auto wall0 = Clock::now();
    for (auto _ : state) {
        state.SetIterationTime(pollAtFrameRate(*mic, [](uint32_t) { return true; }));
        benchmark::DoNotOptimize(mic->sampleWindow[0]);
    }
    double wall = seconds(Clock::now() - wall0);
    state.counters["cpu_ms_per_s"] = (cpuSeconds() - cpu0) * 1000 / wall;
    state.counters["fds_added"] = entriesIn("/proc/self/fd") - fds0;
    state.counters["threads_added"] = entriesIn("/proc/self/task") - threads0;
}
BENCHMARK(BM_PollWithPipewireGone)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], coldChildFlag) == 0)
        return coldOpenChild();
    selfPath = "/proc/self/exe";
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
