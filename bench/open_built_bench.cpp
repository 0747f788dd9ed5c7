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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/background_job.h"
#include "built_project.h"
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

struct OpenBench {
    fs::path root;
    std::string path;
    bool ready = false;

    OpenBench() {
        std::error_code ec;
        root = fs::temp_directory_path(ec) / "korvel_open_built_bench";
        fs::remove_all(root, ec);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        path = korvel::bench::SaveBuiltProject(root / "Built");
        ready = !path.empty();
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
