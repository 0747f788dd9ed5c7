// Undo of a large delete as the Edit menu runs it: 2,000 events with one
// sounding layer each, all deleted, then Undo (the snapshot restored and the
// voices brought back in line). One frame's budget at 60 Hz, 16.7 ms, is the
// limit the undo itself must keep; the audio of the events it brings back
// may follow in the background.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"

namespace {

using namespace korvel;

constexpr int kEvents = 2000;
constexpr int kRate = 48000;
constexpr int kSources = 20;

// One-second sine files, written once into the system's temporary folder.
const std::vector<std::string>& Sources() {
    static const std::vector<std::string> sources = [] {
        std::vector<std::string> paths;
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "korvel_undo_bench";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        std::vector<float> samples(kRate);
        for (int s = 0; s < kSources; ++s) {
            const std::string path = (folder / ("tone" + std::to_string(s) + ".wav")).string();
            for (int i = 0; i < kRate; ++i)
                samples[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.01f * static_cast<float>((s + 2) * i));
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            if (SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info)) {
                sf_writef_float(file, samples.data(), kRate);
                sf_close(file);
            }
            paths.push_back(path);
        }
        return paths;
    }();
    return sources;
}

// A built project of kEvents events whose layers have their voices.
void BuildProject() {
    Project& p = CurrentProject;
    p = Project{};
    p.totalDuration = 3600.0f;
    for (int e = 0; e < kEvents; ++e) {
        Event event;
        event.time = 1.7f * static_cast<float>(e);
        event.duration = 1.0f;
        p.events.push_back(event);
        LayerResult layer;
        layer.eventIdx = e;
        layer.filepath = Sources()[static_cast<std::size_t>(e % kSources)];
        layer.startTime = event.time;
        layer.duration = 1.0f;
        layer.sourceDuration = 1.0f;
        layer.layerGain = 1.0f;
        p.results.push_back(layer);
    }
    p.built = true;
    GlobalAppState.projectSampleRate = kRate;
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    RebuildCache(false);
    ClearUndoHistory();
}

void SelectAll() {
    AppState& s = GlobalAppState;
    s.selectedEvents.clear();
    for (int e = 0; e < kEvents; ++e) s.selectedEvents.insert(e);
    s.selectedEvent = 0;
}

void BM_UndoOfA2000EventDelete(benchmark::State& state) {
    BuildProject();
    for (auto _ : state) {
        state.PauseTiming();
        SelectAll();
        PerformCommand(CmdDelete);
        state.ResumeTiming();
        PerformCommand(CmdUndo);
        benchmark::DoNotOptimize(CurrentProject.events.size());
    }
    state.counters["budget_ms"] = 1000.0 / 60.0;
    state.counters["events"] = static_cast<double>(CurrentProject.events.size());
    GlobalAppState.audioUpdateRequested.store(false);
    CurrentProject = Project{};
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    ClearUndoHistory();
}
BENCHMARK(BM_UndoOfA2000EventDelete)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
