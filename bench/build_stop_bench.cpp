// Escape to the job's end in every phase of a build of 4,000 events (8,000
// layers on 40 short tones): the kept layers' render, the event loop, the
// post-build passes, the cache rebuild, a list render's events and its
// voices after the passes. Each phase reports the wall time from the stop to
// the done flag and the job thread's own processor time in it: on a machine
// at load 40 over 8 cores the thread gets about a fifth of a core, so the
// wall time there is about five times the processor time (target: the job
// ends within 1 s of the key at that load, so about 0.2 s of processor time).
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "built_project.h"
#include "engine/build_random.h"
#include "engine/layer_render.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr int kStopEvents = 4000;
constexpr int kStopPinned = 2;  // layers per event
constexpr int kStopTones = 40;

enum Phase : int {
    kKeptLayers,
    kEventLoop,
    kPasses,
    kCacheRebuild,
    kListEvents,
    kListVoices,
    kPhaseCount,
};

const char* const kPhaseNames[kPhaseCount] = {
    "kept layers' render (work area)", "event loop",           "post-build passes",
    "cache rebuild",                   "list render's events", "list render's voices after the passes",
};

// The built project every phase starts from: half the events before 2,400 s,
// half after, each on two of the tones. Built once.
struct StopFixture {
    std::filesystem::path folder;
    Project built;
};

const StopFixture& Fixture() {
    static const StopFixture fixture = [] {
        StopFixture f;
        f.folder = std::filesystem::temp_directory_path() / "korvel_build_stop_bench";
        std::error_code ec;
        std::filesystem::create_directories(f.folder, ec);
        Palette palette;
        palette.name = "Tones";
        palette.folder = f.folder.string();
        std::vector<std::string> tones;
        for (int t = 0; t < kStopTones; ++t) {
            tones.push_back((f.folder / ("tone" + std::to_string(t) + ".wav")).string());
            bench::WriteDecayingTone(tones.back(), 110.0 * (1.0 + t * 0.25), 0.5);
            LibraryFile file;
            file.name = "tone" + std::to_string(t);
            file.path = tones.back();
            file.duration = 0.5f;
            file.bandEnergies = {0.2f, 0.6f, 1.0f, 0.5f, 0.1f};
            palette.files.push_back(file);
        }
        SoundLibrary.palettes = {palette};
        GlobalAppState.projectSampleRate = bench::kBuiltRate;
        Project& project = CurrentProject;
        project = Project{};
        for (int e = 0; e < kStopEvents; ++e) {
            Event event;
            event.shape = KindValue(EventKind::Spot);
            event.time = 1.2f * static_cast<float>(e);
            event.duration = 0.5f;
            event.weight.fill(0.5f);
            event.intensity.fill(0.3f);
            for (int k = 0; k < kStopPinned; ++k)
                event.pinnedFiles.push_back(tones[static_cast<std::size_t>((e * 7 + k) % kStopTones)]);
            project.events.push_back(event);
        }
        SetBuildSeedSource([] { return std::uint32_t{12345}; });
        RunRenderJob(RenderRequest{kRenderBuild, -1, {}, -1.0f, -1.0f, true});
        f.built = project;
        return f;
    }();
    return fixture;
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
    const auto end = Clock::now() + std::chrono::minutes(5);
    while (!reached()) {
        if (GlobalAppState.backgroundJob.done.load() || Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void BM_EscapeToJobEnd(benchmark::State& state) {
    const auto phase = static_cast<Phase>(state.range(0));
    const StopFixture& fixture = Fixture();
    const auto layers = static_cast<std::int64_t>(fixture.built.results.size());
    BackgroundJob& job = GlobalAppState.backgroundJob;
    PlaybackEngine& engine = LivePlaybackEngine;
    RenderRequest request{kRenderBuild, -1, {}, -1.0f, -1.0f, true};
    if (phase == kKeptLayers) {
        request.rangeStart = 1.2f * kStopEvents / 2;
        request.rangeEnd = 1.0e6f;
    }
    if (phase == kListEvents || phase == kListVoices) {
        request = RenderRequest{kRenderEventList, -1, {}, -1.0f, -1.0f, false};
        for (int e = 0; e < kStopEvents; ++e) request.eventList.push_back(e);
    }
    double wall = 0.0;
    double cpu = 0.0;
    bool reached = true;
    for (auto _ : state) {
        state.PauseTiming();
        CurrentProject = fixture.built;
        RebuildCache(false);
        job.cancel.store(false);
        job.done.store(false);
        job.builtEvents.clear();
        job.doneStatus.clear();
        job.jobEventsDone.store(0);
        const std::int64_t renders = LayerRenderCount();
        // The count the set-up's rebuild left would let the kept layers'
        // wait pass before the job has begun.
        engine.voicesRendered.store(0);
        // The worker's own processor time at its end, read by itself: its
        // clock is gone once it has ended.
        std::atomic<double> cpuAtEnd{0.0};
        std::thread worker([&request, &cpuAtEnd] {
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
                reached = WaitFor([&] { return job.jobEventsDone.load() >= kStopEvents / 2; });
                break;
            case kPasses:
                // The last event's voices are quick: the stop lands in the
                // passes or as the cache rebuild begins.
                reached = WaitFor([&] { return job.jobEventsDone.load() >= kStopEvents; });
                break;
            case kCacheRebuild:
                reached = WaitFor([&] {
                    mostVoices = std::max(mostVoices, engine.voicesRendered.load());
                    return job.jobEventsDone.load() >= kStopEvents && engine.voicesRendered.load() < mostVoices &&
                           engine.voicesRendered.load() >= layers / 2;
                });
                break;
            case kListVoices:
                reached = WaitFor([&] { return LayerRenderCount() - renders >= layers + layers / 2; });
                break;
            default:
                break;
        }
        const double cpu0 = ThreadCpuSeconds(worker.native_handle());
        const auto t0 = Clock::now();
        job.cancel.store(true);
        while (!job.done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
        worker.join();
        cpu += cpuAtEnd.load() - cpu0;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::string(kPhaseNames[phase]) + (reached ? "" : " (job ended before the phase)"));
    state.counters["escape_to_end_ms"] = wall / n * 1000.0;
    state.counters["thread_cpu_ms"] = cpu / n * 1000.0;
    state.counters["rebuilt"] = static_cast<double>(job.builtEvents.size());
}
BENCHMARK(BM_EscapeToJobEnd)->DenseRange(0, kPhaseCount - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
