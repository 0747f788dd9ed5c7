// A list render of 200 events over one palette of 20,000 files, first with
// every file there, then with its first half out of reach (each file a
// folder in its place, which no user, root included, can open as a sound):
// whether the palette's folder is gone is asked once per job, and a file
// found out of reach is tried once per job (target: the second render at
// most 1.2 times the first, printed once both ran; an event that draws a
// file out of reach is still drawn again from the files there, its first
// draw cut short at that file, and the files of its pool that open are
// worked out once per job). The files
// are empty: they open, and the figures measure the build's questions,
// planning and drawing rather than decoding.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/build_random.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "render_job_runs.h"

namespace {

using namespace korvel;
constexpr int kFiles = 20000;
constexpr int kEvents = 200;

struct PaletteFolder {
    std::filesystem::path folder;
    Palette palette;
    PaletteFolder() {
        folder = std::filesystem::temp_directory_path() / ("korvel_palette_gone_bench_" + std::to_string(getpid()));
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        static const char* const kWords[] = {"door", "impact", "metal", "wood", "glass", "whoosh", "rain", "wind"};
        std::uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        palette.name = "Half gone";
        palette.folder = folder.string();
        for (int i = 0; i < kFiles; ++i) {
            LibraryFile file;
            char name[64];
            std::snprintf(name, sizeof name, "%s_%s_%05d", kWords[i % 8], kWords[(i / 8) % 8], i);
            file.name = name;
            file.path = (folder / (std::string(name) + ".wav")).string();
            file.duration = 0.2f + 5.0f * next();
            for (float& e : file.bandEnergies) e = 0.1f + next();
            file.spectralWeight = next();
            file.crestDb = 3.0f + 25.0f * next();
            file.harmonicity = next();
            file.spectralFlatness = next();
            palette.files.push_back(file);
        }
        SetKeywordPathStarts(palette);
    }
    ~PaletteFolder() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    // Every file there, or the first half each a folder in its place.
    void Set(bool halfGone) const {
        for (int i = 0; i < kFiles; ++i) {
            const std::string& path = palette.files[static_cast<std::size_t>(i)].path;
            std::error_code error;
            std::filesystem::remove_all(path, error);
            if (halfGone && i < kFiles / 2) std::filesystem::create_directory(path, error);
            else if (std::FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
        }
    }
};

const PaletteFolder& Folder() {
    static const PaletteFolder folder;
    return folder;
}

Project ListProject() {
    Project project;
    project.totalDuration = 2.0f * kEvents + 10.0f;
    for (int i = 0; i < kEvents; ++i) {
        Event event;
        event.shape = KindValue(i % 3 == 2 ? EventKind::Bloom : EventKind::Spot);
        event.time = 2.0f * static_cast<float>(i);
        event.duration = 1.0f;
        event.spread = 0.5f;
        event.weight.fill(0.3f + 0.002f * static_cast<float>(i));
        event.intensity.fill(0.5f);
        project.events.push_back(event);
    }
    return project;
}

void BM_ListRenderOverAPartlyGonePalette(benchmark::State& state) {
    const bool halfGone = state.range(0) != 0;
    const PaletteFolder& folder = Folder();
    folder.Set(halfGone);
    SoundLibrary.palettes = {folder.palette};
    GlobalAppState.projectSampleRate = 48000;
    SetBuildSeedSource([] { return std::uint32_t{4242}; });
    RenderRequest request{kRenderEventList, -1, {}, -1.0f, -1.0f, false};
    for (int e = 0; e < kEvents; ++e) request.eventList.push_back(e);
    static double presentSeconds = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CurrentProject = ListProject();
        state.ResumeTiming();
        seconds += bench::TimedRenderJob(request);
    }
    seconds /= static_cast<double>(state.iterations());
    if (!halfGone) presentSeconds = seconds;
    state.SetLabel(halfGone ? "first half out of reach" : "every file there");
    state.counters["layers"] = static_cast<double>(CurrentProject.results.size());
    if (halfGone && presentSeconds > 0.0) state.counters["vs_every_file_there"] = seconds / presentSeconds;
    // Back as the next benchmark may expect the library.
    SoundLibrary.palettes.clear();
}
BENCHMARK(BM_ListRenderOverAPartlyGonePalette)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
