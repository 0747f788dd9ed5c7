// The library's folder check on a large project whose folders all stay: the
// missing-sources card looks at each of the project's own sources again (one
// open each) among a registry of 100,000 library files, beside the floor of
// that work, a bare stat() of each source. Printed: milliseconds per check
// and the ratio to the stat loop, beside the scan the frame runs every 2 s
// anyway (answers from the registry's cache); the check runs every 5 s on
// the UI thread.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "library/file_id.h"
#include "library/missing_sources.h"
#include "project/app_state.h"
#include "project/project.h"

namespace {

using namespace korvel;
constexpr int kCheckedSources = 5000;
constexpr int kOtherLibraryFiles = 100000;

struct CheckedProject {
    std::filesystem::path folder;
    std::vector<std::string> paths;
    Project project;
    CheckedProject() {
        folder = std::filesystem::temp_directory_path() / ("korvel_missing_check_bench_" + std::to_string(getpid()));
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        for (int i = 0; i < kOtherLibraryFiles; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "b%015d", i);
            RegisterFileId(id, (folder / ("library_" + std::to_string(i) + ".wav")).string(), 0, 0);
        }
        for (int i = 0; i < kCheckedSources; ++i) {
            const std::string path = (folder / ("source_" + std::to_string(i) + ".wav")).string();
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
            char id[17];
            std::snprintf(id, sizeof id, "a%015d", i);
            LayerResult layer;
            layer.eventIdx = i;
            layer.filepath = path;
            layer.fileId = id;
            project.results.push_back(layer);
            paths.push_back(path);
        }
        project.events.resize(kCheckedSources);
    }
    ~CheckedProject() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

const CheckedProject& Checked() {
    static const CheckedProject checked;
    return checked;
}

// The benchmark thread's: the stat loop's time, read by the check's
// benchmark that runs after it for its ratio.
double gStatSeconds = 0.0;

void BM_StatEachSource(benchmark::State& state) {
    const CheckedProject& checked = Checked();
    gStatSeconds = bench::TimePerIteration(state, [&] {
        struct stat info {};
        int there = 0;
        for (const std::string& path : checked.paths) there += ::stat(path.c_str(), &info) == 0;
        benchmark::DoNotOptimize(there);
    });
    state.counters["ms"] = gStatSeconds * 1e3;
}
BENCHMARK(BM_StatEachSource)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FolderCheckOfALargeProject(benchmark::State& state) {
    const CheckedProject& checked = Checked();
    const Project saved = CurrentProject;
    CurrentProject = checked.project;
    double now = 1e6;
    RecheckMissingSources(true, now);
    const double seconds = bench::TimePerIteration(state, [&] { RecheckMissingSources(false, now += 5.0); });
    state.counters["ms"] = seconds * 1e3;
    state.counters["rows"] = static_cast<double>(GlobalAppState.MissingSources.size());
    if (gStatSeconds > 0.0) state.counters["vs_stat_each_source"] = seconds / gStatSeconds;
    CurrentProject = saved;
    GlobalAppState.MissingSources.clear();
}
BENCHMARK(BM_FolderCheckOfALargeProject)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_MissingScanOfALargeProject(benchmark::State& state) {
    const CheckedProject& checked = Checked();
    const Project saved = CurrentProject;
    CurrentProject = checked.project;
    double now = 2e6;
    RecheckMissingSources(true, now);
    const double seconds = bench::TimePerIteration(state, [&] { ScanMissingSources(true, now += 2.0); });
    state.counters["ms"] = seconds * 1e3;
    CurrentProject = saved;
    GlobalAppState.MissingSources.clear();
}
BENCHMARK(BM_MissingScanOfALargeProject)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
