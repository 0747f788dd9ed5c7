// Parsing and pretty-writing a project-shaped document (5,000 events, each
// with three 256-point curves and a dozen other members), ours beside
// nlohmann::json in the same run. The nlohmann benchmarks report
// "korvel_speedup": nlohmann's time per document over ours.
//
// BM_JsonParseFirst parses the document once in a fresh child process per
// parser, as a program opening a project does: every page the tree takes is
// a first touch there, which costs microseconds on a virtual machine. It
// reports each side's peak resident memory above the child's baseline, its
// page faults and its time, and the ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "project/json.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define KORVEL_BENCH_HAS_NLOHMANN 1
#endif

namespace {

using korvel::JsonWriter;
using korvel::bench::StatusKilobytes;
using korvel::bench::TimePerIteration;

struct BenchEvent {
    int kind = 0;
    float time = 0, duration = 0, syncOffset = 0, gain = 0, pitch = 0, spread = 0, weightCenter = 0;
    bool locked = false, muted = false, hero = false;
    std::string name, keywords, folder;
    std::array<float, 256> weight{}, intensity{}, traceGain{};
};

const std::vector<BenchEvent>& Events() {
    static const std::vector<BenchEvent> events = [] {
        std::mt19937 engine(2026);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<BenchEvent> out(5000);
        for (std::size_t i = 0; i < out.size(); ++i) {
            BenchEvent& e = out[i];
            e.kind = static_cast<int>(i % 7);
            e.time = static_cast<float>(i) * 0.731f;
            e.duration = 0.25f + unit(engine) * 8.0f;
            e.syncOffset = unit(engine) * 0.05f;
            e.gain = -12.0f + unit(engine) * 12.0f;
            e.pitch = unit(engine) * 2.0f - 1.0f;
            e.spread = unit(engine);
            e.weightCenter = unit(engine);
            e.locked = i % 3 == 0;
            e.muted = i % 11 == 0;
            e.hero = i % 17 == 0;
            e.name = "Event " + std::to_string(i);
            e.keywords = "door slam wood -metal ~heavy";
            e.folder = "Act 1/Scene " + std::to_string(i / 100);
            for (int p = 0; p < 256; ++p) {
                e.weight[p] = unit(engine);
                e.intensity[p] = unit(engine);
                e.traceGain[p] = 0.5f + unit(engine) * 0.5f;
            }
        }
        return out;
    }();
    return events;
}

std::string WriteOurs(const std::vector<BenchEvent>& events) {
    JsonWriter w;
    w.stream.text.reserve(16u << 20);
    w.stream << "{";
    w.depth = 1;
    w.WriteString("format", "korvel-project");
    w.WriteInt("version", 3);
    w.WriteFloat("duration", 3600.0f);
    w.WriteKey("events");
    w.BeginArray();
    for (const BenchEvent& e : events) {
        w.BeginObject();
        w.WriteInt("kind", e.kind);
        w.WriteFloat("time", e.time);
        w.WriteFloat("duration", e.duration);
        w.WriteFloat("syncOffset", e.syncOffset);
        w.WriteFloat("gain", e.gain);
        w.WriteFloat("pitch", e.pitch);
        w.WriteFloat("spread", e.spread);
        w.WriteFloat("weightCenter", e.weightCenter);
        w.WriteBool("locked", e.locked);
        w.WriteBool("muted", e.muted);
        w.WriteBool("hero", e.hero);
        w.WriteString("name", e.name);
        w.WriteString("keywords", e.keywords);
        w.WriteString("folder", e.folder);
        w.WriteCurve("weight", e.weight);
        w.WriteCurve("intensity", e.intensity);
        w.WriteCurve("traceGain", e.traceGain);
        w.EndObject();
    }
    w.EndArray();
    w.stream << "\n}";
    return std::move(w.stream.text);
}

const std::string& DocumentText() {
    static const std::string text = WriteOurs(Events());
    return text;
}

struct FirstParse {
    double seconds = -1;
    double peakBytes = -1;  // resident memory added at the peak
    double faults = -1;     // minor page faults
};

// Runs `parse` once in a child forked from this process. Memory the parent's
// heap holds free is handed back first, so neither side parses into pages
// an earlier parse left resident.
template <typename Parse>
FirstParse ParseInChild(Parse parse) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
        FirstParse result;
        const int clear = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        const bool reset = clear >= 0 && write(clear, "5", 1) == 1;
        if (clear >= 0) close(clear);
        const long before = StatusKilobytes("VmRSS:");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const long faultsBefore = usage.ru_minflt;
        const auto start = std::chrono::steady_clock::now();
        parse();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        getrusage(RUSAGE_SELF, &usage);
        const long peak = StatusKilobytes("VmHWM:");
        result.seconds = elapsed.count();
        result.faults = static_cast<double>(usage.ru_minflt - faultsBefore);
        if (reset && before >= 0 && peak >= 0) result.peakBytes = static_cast<double>(peak - before) * 1024.0;
        const ssize_t written = write(fds[1], &result, sizeof result);
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    FirstParse result;
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counters named `side`_ms, _peak_MB, _peak_x_doc and _faults: medians of
// the runs.
void SetFirstParseCounters(benchmark::State& state, const char* side, const std::vector<FirstParse>& runs,
                           std::size_t documentBytes) {
    std::vector<double> seconds, peaks, faults;
    for (const FirstParse& run : runs) {
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakBytes);
        faults.push_back(run.faults);
    }
    const std::string name = side;
    state.counters[name + "_ms"] = Median(seconds) * 1000.0;
    state.counters[name + "_peak_MB"] = Median(peaks) / 1e6;
    state.counters[name + "_peak_x_doc"] = Median(peaks) / static_cast<double>(documentBytes);
    state.counters[name + "_faults"] = Median(faults);
}

// Registered first, so that its children are forked before this process has
// parsed anything itself.
void BM_JsonParseFirst(benchmark::State& state) {
    const std::string& text = DocumentText();
    constexpr int kRuns = 5;
    std::vector<FirstParse> ours, theirs;
    for (auto _ : state) {
        // Alternated, so that a change of the machine's load falls on both.
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(ParseInChild([&] {
                korvel::JsonValue doc = korvel::ParseJson(text);
                benchmark::DoNotOptimize(&doc);
            }));
#ifdef KORVEL_BENCH_HAS_NLOHMANN
            theirs.push_back(ParseInChild([&] {
                nlohmann::json doc = nlohmann::json::parse(text);
                benchmark::DoNotOptimize(&doc);
            }));
#endif
        }
    }
    state.counters["doc_MB"] = static_cast<double>(text.size()) / 1e6;
    SetFirstParseCounters(state, "korvel", ours, text.size());
#ifdef KORVEL_BENCH_HAS_NLOHMANN
    SetFirstParseCounters(state, "nlohmann", theirs, text.size());
    std::vector<double> speedups;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (ours[i].seconds > 0) speedups.push_back(theirs[i].seconds / ours[i].seconds);
    }
    state.counters["korvel_speedup"] = Median(speedups);
#endif
}
BENCHMARK(BM_JsonParseFirst)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Seconds per document of our side, kept for the ratio the peer reports.
double gOursParseSeconds = 0;
double gOursWriteSeconds = 0;

void SetDocumentCounters(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["events"] = static_cast<double>(Events().size());
}

void BM_JsonParse_Korvel(benchmark::State& state) {
    const std::string& text = DocumentText();
    gOursParseSeconds = TimePerIteration(state, [&] {
        korvel::JsonValue doc = korvel::ParseJson(text);
        benchmark::DoNotOptimize(doc.members().data());
    });
    SetDocumentCounters(state, text.size());
}
BENCHMARK(BM_JsonParse_Korvel)->Unit(benchmark::kMillisecond);

void BM_JsonWrite_Korvel(benchmark::State& state) {
    const auto& events = Events();
    std::size_t bytes = 0;
    gOursWriteSeconds = TimePerIteration(state, [&] {
        std::string text = WriteOurs(events);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    });
    SetDocumentCounters(state, bytes);
}
BENCHMARK(BM_JsonWrite_Korvel)->Unit(benchmark::kMillisecond);

#ifdef KORVEL_BENCH_HAS_NLOHMANN

void BM_JsonParse_Nlohmann(benchmark::State& state) {
    const std::string& text = DocumentText();
    double seconds = TimePerIteration(state, [&] {
        nlohmann::json doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc.size());
    });
    SetDocumentCounters(state, text.size());
    if (gOursParseSeconds > 0) state.counters["korvel_speedup"] = seconds / gOursParseSeconds;
}
BENCHMARK(BM_JsonParse_Nlohmann)->Unit(benchmark::kMillisecond);

// nlohmann writes from its own tree, built outside the timing (it holds the
// same values our reader takes from the document); ours writes from the
// records, as the program's writers do.
void BM_JsonWrite_Nlohmann(benchmark::State& state) {
    const nlohmann::json doc = nlohmann::json::parse(DocumentText());
    std::size_t bytes = 0;
    double seconds = TimePerIteration(state, [&] {
        std::string text = doc.dump(2);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    });
    SetDocumentCounters(state, bytes);
    if (gOursWriteSeconds > 0) state.counters["korvel_speedup"] = seconds / gOursWriteSeconds;
}
BENCHMARK(BM_JsonWrite_Nlohmann)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
