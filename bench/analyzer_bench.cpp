// Times the band analysis: the plain reference loop against the path analyzeBands takes
// (and every other path this CPU runs) on the same windows, then prints both figures,
// their ratio and whether the bands came out bit-identical.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "sound/mic_analyzer.h"
#include "tests/support/analyzer_windows.h"

namespace {

// Built once, on the first call, and then shared by every benchmark and by bandsIdentical. It
// holds four random windows from seed 99, up to four speech windows, one sine window and one
// alternating window.
const std::vector<SampleWindow>& benchWindows() {
    static const std::vector<SampleWindow> windows = [] {
        std::vector<SampleWindow> w = randomWindows(4, 99);
        std::vector<SampleWindow> speech =
            speechWindows("A live picture of the sound in the room, fifty bands at a time.");
        // Keeps the speech share at four windows, however many windows the sentence yields.
        if (speech.size() > 4)
            speech.resize(4);
        w.insert(w.end(), speech.begin(), speech.end());
        w.push_back(sineWindow(1000.0, 10000.0));
        w.push_back(alternatingWindow(32767));
        return w;
    }();
    return windows;
}

// A single analyzer, started once in call mode (false), serves all three timed benchmarks, so its
// start-up cost stays out of the timings.
QV_MicAnalyzer& benchAnalyzer() {
    static std::unique_ptr<QV_MicAnalyzer> analyzer = [] {
        auto a = std::make_unique<QV_MicAnalyzer>();
        a->start(false);
        return a;
    }();
    return *analyzer;
}

// Each iteration analyses the next window and wraps around with the modulo: with ten windows,
// iteration 10 uses window 0 again. DoNotOptimize on bands and ClobberMemory stop the compiler
// from dropping work whose only output is bands.
template <typename Analyze> void runOverWindows(benchmark::State& state, Analyze analyze) {
    const std::vector<SampleWindow>& windows = benchWindows();
    QV_MicAnalyzer& a = benchAnalyzer();
    size_t next = 0;
    for (auto _ : state) {
        analyze(a, windows[next].data());
        benchmark::DoNotOptimize(a.bands);
        benchmark::ClobberMemory();
        next = (next + 1) % windows.size();
    }
}

void BM_Reference(benchmark::State& state) {
    runOverWindows(state, [](QV_MicAnalyzer& a, const int32_t* w) { a.analyzeBandsReference(w); });
}

void BM_AnalyzeBands(benchmark::State& state) {
    // The label names the path analyzeBands itself picks on this CPU, so the printed summary can
    // be read against the per-path runs.
    state.SetLabel(bandPathName(fastestBandPath()));
    runOverWindows(state, [](QV_MicAnalyzer& a, const int32_t* w) { a.analyzeBands(w); });
}

void BM_Path(benchmark::State& state) {
    // The BandPath travels as the benchmark argument. A path that this CPU or build cannot run
    // ends with an error, and the reporter leaves errored runs out of its timings.
    const BandPath path = static_cast<BandPath>(state.range(0));
    state.SetLabel(bandPathName(path));
    if (!bandPathRuns(path)) {
        state.SkipWithError("this CPU or build lacks the path");
        return;
    }
    runOverWindows(state,
                   [path](QV_MicAnalyzer& a, const int32_t* w) { a.analyzeBandsOn(path, w); });
}

BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeBands)->Unit(benchmark::kMillisecond);
// One run per path. Each run's name carries its argument, so its key in the reporter's map never
// collides with BM_AnalyzeBands.
BENCHMARK(BM_Path)
    ->Arg(static_cast<int>(BandPath::Scalar))
    ->Arg(static_cast<int>(BandPath::Avx2))
    ->Arg(static_cast<int>(BandPath::Avx512))
    ->Unit(benchmark::kMillisecond);

struct Timing {
    double realMs;
    double cpuMs;
};

// Keeps each benchmark's times per window in milliseconds (the medians when repeated).
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that logs stay plain.
    CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    // The key is the function name plus the argument string. BM_Reference and BM_AnalyzeBands take
    // no arguments, so their keys are the bare names that main looks up. Aggregates other than the
    // median, such as mean and stddev, are ignored.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Iteration || median)
                timings[r.run_name.function_name + r.run_name.args] = {r.GetAdjustedRealTime(),
                                                                       r.GetAdjustedCPUTime()};
        }
        // Forwarding keeps the usual console table in the output.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Timing> timings;
};

// Two fresh analyzers, started the same way as the timed one, so that neither carries state from
// the timing runs. After each window the whole bands array is compared byte for byte, and the
// first differing byte ends the check.
bool bandsIdentical(BandPath path) {
    auto reference = std::make_unique<QV_MicAnalyzer>();
    auto fast = std::make_unique<QV_MicAnalyzer>();
    reference->start(false);
    fast->start(false);
    for (const SampleWindow& w : benchWindows()) {
        reference->analyzeBandsReference(w.data());
        fast->analyzeBandsOn(path, w.data());
        if (std::memcmp(reference->bands, fast->bands, sizeof fast->bands) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Initialize removes the library's own flags from argv; anything left over is unrecognised and
    // ends the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto reference = reporter.timings.find("BM_Reference");
    const auto fast = reporter.timings.find("BM_AnalyzeBands");
    // One of the two may be absent when a filter left it out or it failed. There is then nothing
    // to compare, and the run still counts as a success.
    if (reference == reporter.timings.end() || fast == reporter.timings.end())
        return 0;
    const Timing& r = reference->second;
    const Timing& f = fast->second;
    const BandPath path = fastestBandPath();
    // The ratios are reference over fast, so 6.0 ms against 1.5 ms prints 4.0x; a ratio above 1
    // means the fast path is quicker.
    std::printf("\nband analysis per window (%zu windows), fast path %s, bands %s\n"
                "  real time: reference %.3f ms, fast %.3f ms, ratio %.1fx\n"
                "  CPU time:  reference %.3f ms, fast %.3f ms, ratio %.1fx\n",
                benchWindows().size(), bandPathName(path),
                bandsIdentical(path) ? "bit-identical" : "DIFFERENT", r.realMs, f.realMs,
                r.realMs / f.realMs, r.cpuMs, f.cpuMs, r.cpuMs / f.cpuMs);
    return 0;
}
