// Opening a built 2,000-event project (8,000 layers over 40 minutes, real
// sounds) until it can play: the open and the loading of its voices, first
// with no measures beside the project (every layer rendered, as before the
// measures were kept), then with the measures a save keeps (only the stream
// window's voices rendered). Limit: 10 s on an idle machine. "renders" is
// the layers rendered per open. The decoded-source cache is emptied before
// each open, as in a fresh start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "quiet_stdout.h"
#include "engine/layer_render.h"
#include "library/decoded_source_cache.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/layer_measures.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

constexpr int kEvents = 2000;
constexpr int kLayersPerEvent = 4;
constexpr int kSources = 40;
constexpr int kRate = 48000;

// A 16-bit stereo WAV of `seconds` of a decaying tone.
void WriteTone(const std::string& path, double frequency, double seconds) {
    const auto frames = static_cast<std::uint32_t>(seconds * kRate);
    const std::uint32_t dataBytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto s = static_cast<std::int16_t>(12000.0 * std::exp(-2.0 * t) * std::sin(6.283185307 * frequency * t));
        u16(static_cast<std::uint16_t>(s));
        u16(static_cast<std::uint16_t>(s));
    }
}

struct OpenBench {
    fs::path root;
    std::string path;
    bool ready = false;

    OpenBench() {
        std::error_code ec;
        root = fs::temp_directory_path(ec) / "korvel_open_built_bench";
        fs::remove_all(root, ec);
        const fs::path folder = root / "Built";
        fs::create_directories(folder / "Audio", ec);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        path = (folder / "Built.kvproj").string();
        std::vector<std::string> sources;
        for (int s = 0; s < kSources; ++s) {
            sources.push_back((folder / "Audio" / ("tone" + std::to_string(s) + ".wav")).string());
            WriteTone(sources.back(), 110.0 * (1.0 + s * 0.25), 3.0);
        }
        Project& project = CurrentProject;
        project = Project{};
        project.events.resize(kEvents);
        for (int e = 0; e < kEvents; ++e) {
            project.events[static_cast<std::size_t>(e)].time = 1.2f * static_cast<float>(e);
            project.events[static_cast<std::size_t>(e)].duration = 2.0f;
        }
        for (int i = 0; i < kEvents * kLayersPerEvent; ++i) {
            LayerResult layer;
            layer.eventIdx = i / kLayersPerEvent;
            layer.filepath = sources[static_cast<std::size_t>((i * 7) % kSources)];
            layer.startTime = 1.2f * static_cast<float>(layer.eventIdx);
            layer.duration = 2.0f;
            layer.sourceDuration = 2.0f;
            layer.weight = 0.2f * static_cast<float>(i % kLayersPerEvent);
            layer.track = i % 24;
            layer.group = i % 3;
            layer.stereo = true;
            project.results.push_back(layer);
        }
        project.built = true;
        ClearUndoHistory();
        GlobalAppState.projectSampleRate = kRate;
        ready = SaveProject(path);
    }

    ~OpenBench() {
        DeleteCrashLock();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

OpenBench& Bench() {
    static OpenBench bench;
    return bench;
}

using korvel::bench::QuietStdout;

// The open and the rebuild it starts (run here, not as a job).
void OpenUntilPlayable(benchmark::State& state, bool measured) {
    if (!Bench().ready) {
        state.SkipWithError("the benchmark project could not be saved");
        return;
    }
    const QuietStdout quiet;
    std::int64_t renders = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NewProject();
        ClearDecodedSourceCache();
        std::error_code ec;
        if (!measured) fs::remove(LayerMeasuresPath(Bench().path), ec);
        const std::int64_t before = LayerRenderCount();
        state.ResumeTiming();
        OpenProject(Bench().path);
        RebuildCache(true);
        state.PauseTiming();
        BackgroundJob& job = GlobalAppState.backgroundJob;
        if (job.active.load()) EndBackgroundJob(job);
        renders = LayerRenderCount() - before;
        // The save that keeps the measures for the next open.
        if (measured && !fs::exists(LayerMeasuresPath(Bench().path))) SaveProject(Bench().path);
        state.ResumeTiming();
    }
    state.counters["renders"] = static_cast<double>(renders);
    state.counters["layers"] = static_cast<double>(CurrentProject.results.size());
}

void BM_OpenBuilt2000Unmeasured(benchmark::State& state) { OpenUntilPlayable(state, false); }
BENCHMARK(BM_OpenBuilt2000Unmeasured)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_OpenBuilt2000Measured(benchmark::State& state) {
    // A first open and save writes the measures the timed opens read.
    {
        const QuietStdout quiet;
        NewProject();
        OpenProject(Bench().path);
        RebuildCache(true);
        BackgroundJob& job = GlobalAppState.backgroundJob;
        if (job.active.load()) EndBackgroundJob(job);
        SaveProject(Bench().path);
    }
    OpenUntilPlayable(state, true);
}
BENCHMARK(BM_OpenBuilt2000Measured)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
