// Escape to the job's end in every phase of two builds: 4,000 events
// (8,000 layers) each pinned to two of 40 short tones, and 2,000 events of
// five kinds that draw by their words from a library of 160 short sounds in
// a folder that exists, as a designer's project draws from the demo's. The
// phases: the start (the key in the frame the job began), the kept layers'
// render, the event loop, the post-build passes, the cache rebuild, a list
// render's events and its voices after the passes. Each phase reports the
// wall time from the stop to the done flag and the job thread's own
// processor time in it: on a machine at load 40 over 8 cores the thread gets
// about a fifth of a core, so the wall time there is about five times the
// processor time (target: the job ends within 1 s of the key at that load,
// so about 0.2 s of processor time).
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "built_project.h"
#include "render_job_runs.h"
#include "engine/build_random.h"
#include "engine/layer_render.h"
#include "engine/render_job.h"
#include "library/analysis.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

enum BuiltKind : int {
    kPinnedTones,  // 4,000 events, two pinned tones each
    kDrawnWords,   // 2,000 events drawing by their words from a library
    kBuiltKindCount,
};

const char* const kBuiltKindNames[kBuiltKindCount] = {"4,000 pinned events",
                                                      "2,000 events drawn from a library, a Clip and a Bed"};

enum Phase : int {
    kStart,
    kKeptLayers,
    kEventLoop,
    kPasses,
    kCacheRebuild,
    kListEvents,
    kListVoices,
    kOverviewsStart,    // stopped as the Clips' overviews begin
    kResyncBegun,       // stopped once the first call, which re-syncs every Clip and Bed, has begun
    kListResyncBegun,   // the same in a list render
    kPhaseCount,
};

const char* const kPhaseNames[kPhaseCount] = {
    "start",         "kept layers' render (work area)", "event loop",
    "post-build passes", "cache rebuild",               "list render's events",
    "list render's voices after the passes",
    "the Clips' overviews, at their first moment",
    "the first call's re-sync of every Clip and Bed, once begun",
    "a list render's re-sync, once begun",
};

// A stop made on the job's thread at a phase's first moment: when, and the
// thread's own processor time then.
std::atomic<int> StopAtPhase{-1};
std::atomic<Clock::rep> StopTick{0};
std::atomic<double> StopCpu{0.0};

double ThreadCpuSeconds(pthread_t thread);

void StopOnJobThread() {
    StopCpu.store(ThreadCpuSeconds(pthread_self()));
    StopTick.store(Clock::now().time_since_epoch().count());
    GlobalAppState.backgroundJob.cancel.store(true);
    StopAtPhase.store(-1);
}

// A built project every phase starts from, its events spaced evenly: the
// work area's build takes the later half. Built once per kind.
struct StopFixture {
    std::filesystem::path folder;
    std::vector<Palette> palettes;
    Project built;
    int events = 0;
    float spacing = 1.2f;  // seconds between events
};

Palette TonePalette(const std::filesystem::path& folder, int tones, std::vector<std::string>& paths) {
    Palette palette;
    palette.name = "Tones";
    palette.folder = folder.string();
    for (int t = 0; t < tones; ++t) {
        paths.push_back((folder / ("tone" + std::to_string(t) + ".wav")).string());
        bench::WriteDecayingTone(paths.back(), 110.0 * (1.0 + t * 0.25), 0.5);
        LibraryFile file;
        file.name = "tone" + std::to_string(t);
        file.path = paths.back();
        file.duration = 0.5f;
        file.bandEnergies = {0.2f, 0.6f, 1.0f, 0.5f, 0.1f};
        palette.files.push_back(file);
    }
    return palette;
}

void BuildFixtureProject(StopFixture& f) {
    f.palettes = SoundLibrary.palettes;
    // A fixture made after another kind's runs would find their stop.
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.cancel.store(false);
    job.done.store(false);
    job.builtEvents.clear();
    job.doneStatus.clear();
    SetBuildSeedSource([] { return std::uint32_t{12345}; });
    RunRenderJob(RenderRequest{kRenderBuild, -1, {}, -1.0f, -1.0f, true});
    f.built = CurrentProject;
}

StopFixture PinnedFixture() {
    constexpr int kPinned = 2;  // layers per event
    constexpr int kTones = 40;
    StopFixture f;
    f.events = 4000;
    f.folder = std::filesystem::temp_directory_path() / "korvel_build_stop_bench";
    std::error_code ec;
    std::filesystem::create_directories(f.folder, ec);
    std::vector<std::string> tones;
    SoundLibrary.palettes = {TonePalette(f.folder, kTones, tones)};
    GlobalAppState.projectSampleRate = bench::kBuiltRate;
    Project& project = CurrentProject;
    project = Project{};
    for (int e = 0; e < f.events; ++e) {
        Event event;
        event.shape = KindValue(EventKind::Spot);
        event.time = f.spacing * static_cast<float>(e);
        event.duration = 0.5f;
        event.weight.fill(0.5f);
        event.intensity.fill(0.3f);
        for (int k = 0; k < kPinned; ++k)
            event.pinnedFiles.push_back(tones[static_cast<std::size_t>((e * 7 + k) % kTones)]);
        project.events.push_back(event);
    }
    BuildFixtureProject(f);
    return f;
}

// 160 sounds named by two of eight words, each analysed as a scan would,
// and 2,000 events of five kinds asking for one word each, as a designer's
// project asks the demo's library.
StopFixture DrawnFixture() {
    static const char* const kWords[] = {"door", "impact", "metal", "wood", "glass", "whoosh", "rain", "wind"};
    static const EventKind kKinds[] = {EventKind::Spot, EventKind::Bloom, EventKind::Spot, EventKind::Contour,
                                       EventKind::Scatter};
    constexpr int kSounds = 160;
    StopFixture f;
    f.events = 2000;
    f.spacing = 1.5f;
    f.folder = std::filesystem::temp_directory_path() / "korvel_build_stop_bench_library";
    std::error_code ec;
    std::filesystem::create_directories(f.folder, ec);
    Palette palette;
    palette.name = "Sounds";
    palette.folder = f.folder.string();
    FftState fft;
    for (int i = 0; i < kSounds; ++i) {
        const std::string name = std::string(kWords[i % 8]) + "_" + kWords[(i / 8) % 8] + "_" + std::to_string(i);
        const std::string path = (f.folder / (name + ".wav")).string();
        bench::WriteDecayingTone(path, 80.0 * (1.0 + (i * 37 % 64) * 0.2), 0.4 + 0.02 * (i % 80));
        LibraryFile file;
        if (!AnalyzeAudioFile(path, file, &fft, 0)) continue;
        file.name = name;
        file.path = path;
        palette.files.push_back(file);
    }
    SetKeywordPathStarts(palette);
    SoundLibrary.palettes = {palette};
    GlobalAppState.projectSampleRate = bench::kBuiltRate;
    Project& project = CurrentProject;
    project = Project{};
    for (int e = 0; e < f.events; ++e) {
        Event event;
        const EventKind kind = kKinds[e % 5];
        event.shape = KindValue(kind);
        event.time = f.spacing * static_cast<float>(e);
        event.duration = kind == EventKind::Spot ? 1.0f : 2.0f;
        event.spread = EventKindDefaults.spread[static_cast<std::size_t>(event.shape)];
        event.weight.fill(0.2f + 0.1f * static_cast<float>(e % 7));
        event.intensity.fill(0.3f + 0.1f * static_cast<float>(e % 5));
        std::snprintf(event.keywords, sizeof event.keywords, "%s", kWords[(e * 3) % 8]);
        project.events.push_back(event);
    }
    // A Clip and a Bed, as the demo has: every build re-syncs them.
    if (palette.files.size() >= 2) {
        Event clip;
        clip.shape = KindValue(EventKind::Clip);
        clip.time = 10.0f;
        clip.duration = 0.5f;
        std::snprintf(clip.pinnedFile, sizeof clip.pinnedFile, "%s", palette.files[0].path.c_str());
        clip.usePinnedFile = true;
        project.events.push_back(clip);
        Event bed;
        bed.shape = KindValue(EventKind::Bed);
        bed.time = 20.0f;
        bed.duration = 30.0f;
        bed.pinnedFiles = {palette.files[1].path};
        bed.bedLayerLoop = {1};
        project.events.push_back(bed);
    }
    project.totalDuration = f.spacing * static_cast<float>(f.events) + 10.0f;
    f.events = static_cast<int>(project.events.size());
    BuildFixtureProject(f);
    return f;
}

const StopFixture& Fixture(BuiltKind kind) {
    if (kind == kPinnedTones) {
        static const StopFixture pinned = PinnedFixture();
        return pinned;
    }
    static const StopFixture drawn = DrawnFixture();
    return drawn;
}

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits, bounded, until `reached` holds or the job ended; true when it holds.
template <typename Reached>
bool WaitFor(Reached reached) {
    // A list render of the library's 2,000 events takes minutes on a loaded machine.
    const auto end = Clock::now() + std::chrono::minutes(20);
    while (!reached()) {
        if (GlobalAppState.backgroundJob.done.load() || Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_EscapeToJobEnd(benchmark::State& state) {
    const auto phase = static_cast<Phase>(state.range(0));
    const auto kind = static_cast<BuiltKind>(state.range(1));
    const StopFixture& fixture = Fixture(kind);
    SoundLibrary.palettes = fixture.palettes;
    GlobalAppState.projectSampleRate = bench::kBuiltRate;
    const int events = fixture.events;
    const auto layers = static_cast<std::int64_t>(fixture.built.results.size());
    BackgroundJob& job = GlobalAppState.backgroundJob;
    PlaybackEngine& engine = LivePlaybackEngine;
    RenderRequest request{kRenderBuild, -1, {}, -1.0f, -1.0f, true};
    if (phase == kKeptLayers) {
        request.rangeStart = fixture.spacing * static_cast<float>(events / 2);
        request.rangeEnd = 1.0e6f;
    }
    if (phase == kListEvents || phase == kListVoices || phase == kListResyncBegun) {
        request = RenderRequest{kRenderEventList, -1, {}, -1.0f, -1.0f, false};
        for (int e = 0; e < events; ++e) request.eventList.push_back(e);
    }
    double wall = 0.0;
    double cpu = 0.0;
    bool reached = true;
    std::size_t rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CurrentProject = fixture.built;
        RebuildCache(false);
        bench::ClearJobFlags();
        const std::int64_t renders = LayerRenderCount();
        // The count the set-up's rebuild left would let the kept layers'
        // wait pass before the job has begun.
        engine.voicesRendered.store(0);
        // The worker's own processor time at its start and end, read by
        // itself: its clock is gone once it has ended.
        std::atomic<double> cpuAtStart{-1.0};
        std::atomic<double> cpuAtEnd{0.0};
        const auto t0 = Clock::now();
        if (phase == kStart) job.cancel.store(true);
        const bool onJobThread = phase == kOverviewsStart || phase == kResyncBegun || phase == kListResyncBegun;
        StopAtPhase.store(onJobThread ? phase : -1);
        SetBuildPhaseProbe([](BuildPhase at) {
            if (at == BuildPhase::kOverviews && StopAtPhase.load() == kOverviewsStart) StopOnJobThread();
        });
        SetBuildSeedSource([] {
            const int at = StopAtPhase.load();
            if (at == kResyncBegun || at == kListResyncBegun) StopOnJobThread();
            return std::uint32_t{12345};
        });
        std::thread worker([&request, &cpuAtStart, &cpuAtEnd] {
            cpuAtStart.store(ThreadCpuSeconds(pthread_self()));
            RunRenderJob(request);
            cpuAtEnd.store(ThreadCpuSeconds(pthread_self()));
        });
        std::int32_t mostVoices = 0;
        switch (phase) {
            case kKeptLayers:
                reached = WaitFor([&] { return engine.voicesRendered.load() >= layers / 4; });
                break;
            case kEventLoop:
            case kListEvents:
                reached = WaitFor([&] { return job.jobEventsDone.load() >= events / 2; });
                break;
            case kPasses:
                // The last event's voices are quick: the stop lands in the
                // passes or as the cache rebuild begins.
                reached = WaitFor([&] { return job.jobEventsDone.load() >= events; });
                break;
            case kCacheRebuild:
                reached = WaitFor([&] {
                    mostVoices = std::max(mostVoices, engine.voicesRendered.load());
                    return job.jobEventsDone.load() >= events && engine.voicesRendered.load() < mostVoices &&
                           engine.voicesRendered.load() >= layers / 2;
                });
                break;
            case kListVoices:
                reached = WaitFor([&] { return LayerRenderCount() - renders >= layers + layers / 2; });
                break;
            default:
                break;
        }
        double cpu0 = 0.0;
        auto stopAt = t0;
        if (onJobThread) {
            // Set as the job stopped itself; read once it has ended.
        } else if (phase != kStart) {
            cpu0 = ThreadCpuSeconds(worker.native_handle());
            stopAt = Clock::now();
            job.cancel.store(true);
        }
        while (!job.done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto end = Clock::now();
        worker.join();
        SetBuildPhaseProbe(nullptr);
        SetBuildSeedSource([] { return std::uint32_t{12345}; });
        if (onJobThread) {
            reached = StopTick.load() != 0;
            stopAt = Clock::time_point(Clock::duration(StopTick.exchange(0)));
            cpu0 = StopCpu.load();
        }
        wall += std::chrono::duration<double>(end - stopAt).count();
        cpu += cpuAtEnd.load() - (phase == kStart ? cpuAtStart.load() : cpu0);
        rebuilt = job.builtEvents.size();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::string(kBuiltKindNames[kind]) + ", " + kPhaseNames[phase] +
                   (reached ? "" : " (job ended before the phase)"));
    state.counters["escape_to_end_ms"] = wall / n * 1000.0;
    state.counters["thread_cpu_ms"] = cpu / n * 1000.0;
    state.counters["rebuilt"] = static_cast<double>(rebuilt);
    state.counters["layers"] = static_cast<double>(layers);
    state.counters["limit_ms"] = 1000.0;
}
BENCHMARK(BM_EscapeToJobEnd)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kPhaseCount - 1, 1), {kPinnedTones, kDrawnWords}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A list render of every event of the drawn project against a full build
// of the same events, from the same built project: the list render re-syncs
// the Clip and the Bed and finishes the project once, not once per event, so
// it costs about what the full build costs (ratio printed once both ran).
void BM_ListRenderAgainstFullBuild(benchmark::State& state) {
    const bool list = state.range(0) != 0;
    const StopFixture& fixture = Fixture(kDrawnWords);
    SoundLibrary.palettes = fixture.palettes;
    GlobalAppState.projectSampleRate = bench::kBuiltRate;
    RenderRequest request{kRenderBuild, -1, {}, -1.0f, -1.0f, true};
    if (list) {
        request = RenderRequest{kRenderEventList, -1, {}, -1.0f, -1.0f, false};
        for (int e = 0; e < fixture.events; ++e) request.eventList.push_back(e);
    }
    static double fullSeconds = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CurrentProject = fixture.built;
        RebuildCache(false);
        state.ResumeTiming();
        seconds += bench::TimedRenderJob(request);
    }
    seconds /= static_cast<double>(state.iterations());
    if (!list) fullSeconds = seconds;
    state.SetLabel(list ? "list render of every event" : "full build");
    state.counters["events"] = static_cast<double>(fixture.events);
    state.counters["layers"] = static_cast<double>(CurrentProject.results.size());
    if (list && fullSeconds > 0.0) state.counters["list_vs_full"] = seconds / fullSeconds;
}
BENCHMARK(BM_ListRenderAgainstFullBuild)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
