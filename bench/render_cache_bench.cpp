// The render cache: one frame's streaming pass over 5,000 voices with
// nothing to load beside one frame's budget at 60 Hz (the limit); the
// longest time the voice lock is held while streaming loads voices, and
// while it streams 6,500 voices through playback (limit 0.1 ms); and a
// full cache rebuild of 500 layers beside the sum of their own renders; the
// streaming pass after a gain edit and with a list edit every frame at
// 20,000 voices (limit 2 ms each) and a drag frame of 200 events over 20,000
// voices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "engine/layer_render.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/timeline/timeline_edit.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

// A placeholder renders as silence of its duration: no file is read.
LayerResult Placeholder(float start, float duration) {
    LayerResult layer;
    layer.isSketch = true;
    layer.startTime = start;
    layer.duration = duration;
    return layer;
}

void BM_StreamNothingToLoad(benchmark::State& state) {
    auto engine = std::make_unique<PlaybackEngine>();
    engine->sampleRate = kRate;
    std::vector<LayerResult> layers;
    for (int i = 0; i < 5000; ++i) {
        layers.push_back(Placeholder(static_cast<float>(i % 20), 1.0f));
        Voice voice;
        voice.startTime = layers.back().startTime;
        voice.duration = 1.0f;
        voice.resultIndex = i;
        voice.samplesL.assign(16, 0.0f);
        voice.frameCount = 16;
        AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    }
    engine->ready.store(true);
    const double seconds = bench::TimePerIteration(
        state, [&] { StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size())); });
    state.counters["ms"] = seconds * 1e3;
    state.counters["limit_ms"] = 1000.0 / 60.0;
}
BENCHMARK(BM_StreamNothingToLoad)->Unit(benchmark::kMicrosecond);

// Measures, on a thread of its own, the longest stretch in which the voice
// lock could not be taken (the audio thread only ever tries it).
class LockHoldWatch {
public:
    explicit LockHoldWatch(PlaybackEngine& engine)
        : thread_([this, &engine] {
              Clock::time_point heldSince{};
              bool held = false;
              while (!stop_.load(std::memory_order_relaxed)) {
                  std::unique_lock lock(engine.voiceMutex, std::try_to_lock);
                  const auto now = Clock::now();
                  if (!lock.owns_lock()) {
                      if (!held) heldSince = now;
                      held = true;
                  } else if (held) {
                      held = false;
                      longest_ = std::max(longest_, std::chrono::duration<double>(now - heldSince).count());
                  }
              }
          }) {}
    ~LockHoldWatch() { Stop(); }
    LockHoldWatch(const LockHoldWatch&) = delete;
    LockHoldWatch& operator=(const LockHoldWatch&) = delete;
    // Ends the watch; the longest stretch in seconds.
    double Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return longest_;
    }

private:
    std::atomic<bool> stop_{false};
    double longest_ = 0.0;  // the watching thread's until Stop joins it
    std::thread thread_;
};

// 200 released voices of 5 s each come into the window at once; a watcher
// measures the longest stretch in which the voice lock could not be taken.
void BM_StreamLoadsLockHold(benchmark::State& state) {
    auto engine = std::make_unique<PlaybackEngine>();
    engine->sampleRate = kRate;
    std::vector<LayerResult> layers;
    for (int i = 0; i < 200; ++i) layers.push_back(Placeholder(static_cast<float>(i % 25), 5.0f));
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        PrepareVoices(*engine, kRate, 256);
        for (int i = 0; i < 200; ++i) {
            Voice voice;
            voice.startTime = layers[static_cast<std::size_t>(i)].startTime;
            voice.duration = 5.0f;
            voice.resultIndex = i;
            voice.unloaded = true;
            AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
        }
        engine->ready.store(true);
        std::optional<LockHoldWatch> watch(std::in_place, *engine);
        state.ResumeTiming();
        StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
        state.PauseTiming();
        longest = std::max(longest, watch->Stop());
        watch.reset();
        state.ResumeTiming();
    }
    state.counters["longest_lock_us"] = longest * 1e6;
}
BENCHMARK(BM_StreamLoadsLockHold)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 30-minute project's 6,500 voices while playback runs through it: each
// pass moves the play position by a tenth of a second, so voices enter and
// leave the window. A watcher measures the longest stretch in which the
// voice lock (which the audio thread only tries) could not be taken; the
// limit is 0.1 ms. The list is read once before, as after a build.
void BM_StreamVoicesLockHold6500(benchmark::State& state) {
    constexpr int kVoices = 6500;
    auto engine = std::make_unique<PlaybackEngine>();
    PrepareVoices(*engine, kRate, kVoices);
    std::vector<LayerResult> layers;
    layers.reserve(kVoices);
    for (int i = 0; i < kVoices; ++i) {
        layers.push_back(Placeholder(1800.0f * static_cast<float>(i) / kVoices, 2.0f));
        Voice voice;
        voice.startTime = layers.back().startTime;
        voice.duration = 2.0f;
        voice.resultIndex = i;
        voice.resultId = i + 1;
        voice.unloaded = true;
        AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    }
    engine->ready.store(true);
    StreamVoicesNearPlayhead(*engine, layers.data(), kVoices);
    WaitForVoiceLoads(*engine, 60.0);

    LockHoldWatch watch(*engine);
    std::int64_t position = 0;
    const double seconds = bench::TimePerIteration(state, [&] {
        position = (position + kRate / 10) % (1800LL * kRate);
        engine->position.store(position);
        StreamVoicesNearPlayhead(*engine, layers.data(), kVoices);
    });
    const double longest = watch.Stop();
    state.counters["pass_us"] = seconds * 1e6;
    state.counters["longest_lock_us"] = longest * 1e6;

    // After an edit the pass reads the list again, a piece at a time under
    // a try-lock: the longest hold of those passes, and one pass's time.
    WaitForVoiceLoads(*engine, 60.0);
    double afterEdit = 0.0;
    double longestAfterEdit = 0.0;
    for (int round = 0; round < 20; ++round) {
        { std::lock_guard edit(engine->voiceMutex); }
        LockHoldWatch editWatch(*engine);
        const auto before = Clock::now();
        StreamVoicesNearPlayhead(*engine, layers.data(), kVoices);
        afterEdit += std::chrono::duration<double>(Clock::now() - before).count();
        longestAfterEdit = std::max(longestAfterEdit, editWatch.Stop());
    }
    WaitForVoiceLoads(*engine, 60.0);
    state.counters["pass_after_edit_us"] = afterEdit / 20.0 * 1e6;
    state.counters["longest_lock_after_edit_us"] = longestAfterEdit * 1e6;
    state.counters["limit_lock_us"] = 100.0;
}
BENCHMARK(BM_StreamVoicesLockHold6500)->Unit(benchmark::kMicrosecond);

// 20,000 released voices over 30 minutes, streamed around the play position.
struct LargeStream {
    static constexpr int kVoices = 20000;
    std::unique_ptr<PlaybackEngine> engine = std::make_unique<PlaybackEngine>();
    std::vector<LayerResult> layers;

    LargeStream() {
        PrepareVoices(*engine, kRate, kVoices);
        layers.reserve(kVoices);
        for (int i = 0; i < kVoices; ++i) {
            layers.push_back(Placeholder(1800.0f * static_cast<float>(i) / kVoices, 2.0f));
            layers.back().eventIdx = i / 10;
            Voice voice;
            voice.startTime = layers.back().startTime;
            voice.duration = 2.0f;
            voice.resultIndex = i;
            voice.resultId = i + 1;
            voice.eventIndex = i / 10;
            voice.unloaded = true;
            AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
        }
        MarkVoicesReady(*engine);
        engine->position.store(900LL * kRate);
        Stream();
        WaitForVoiceLoads(*engine, 60.0);
        Stream();
    }
    void Stream() { StreamVoicesNearPlayhead(*engine, layers.data(), kVoices); }
};

// One frame of a layer's gain dragged during playback: the gain set on the
// layer's voices (as the mixer view sets it, a walk over the list) and the
// frame's streaming pass. The limit is 2 ms of the UI thread.
void BM_StreamPassAfterGainEdit20000(benchmark::State& state) {
    LargeStream large;
    PlaybackEngine& engine = *large.engine;
    int frame = 0;
    const double seconds = bench::TimePerIteration(state, [&] {
        {
            LiveValuesEdit edit(engine);
            for (Voice& voice : engine.voices) {
                if (voice.resultIndex != 9000) continue;
                voice.gain = ++frame % 2 == 0 ? 0.5f : 1.0f;
                PublishVoiceValues(edit, voice);
            }
        }
        large.Stream();
    });
    state.counters["frame_ms"] = seconds * 1e3;
    state.counters["limit_ms"] = 2.0;
}
BENCHMARK(BM_StreamPassAfterGainEdit20000)->Unit(benchmark::kMicrosecond);

// One list edit a frame during playback at 20,000 voices: an event's voice
// added at the end one frame and taken away the next (as a new event and
// its undo do), then the frame's streaming pass; the limit is 2 ms of the UI
// thread a frame. Beside it, the pass after a voice removed from the middle
// of the list, which reads the half after it again.
void BM_StreamPassWithAListEditPerFrame20000(benchmark::State& state) {
    constexpr int kVoices = LargeStream::kVoices;
    LargeStream large;
    PlaybackEngine& engine = *large.engine;
    large.layers.push_back(Placeholder(900.0f, 2.0f));
    {
        // The list's first growth (every voice moved once) is not a frame's.
        const VoiceListEdit edit(engine);
        engine.voices.reserve(kVoices + 16);
    }
    large.Stream();
    const auto layerCount = static_cast<std::int32_t>(large.layers.size());
    const auto added = [] {
        Voice voice;
        voice.startTime = 900.0f;
        voice.duration = 2.0f;
        voice.resultIndex = kVoices;
        voice.resultId = kVoices + 1;
        voice.eventIndex = kVoices / 10;
        voice.unloaded = true;
        return voice;
    };
    const auto removeVoice = [&engine](std::int32_t id) {
        const VoiceListEdit edit(engine);
        engine.voiceMutex.ChangedOnlyFrom(
            CompactVoicesLocked(engine, [id](const Voice& voice) { return voice.resultId != id; }));
    };
    int frame = 0;
    double passes = 0.0;
    const double seconds = bench::TimePerIteration(state, [&] {
        if (++frame % 2 == 1) AppendVoice(engine, added(), 0.0f, 0.0f);
        else removeVoice(kVoices + 1);
        const auto before = Clock::now();
        StreamVoicesNearPlayhead(engine, large.layers.data(), layerCount);
        passes += std::chrono::duration<double>(Clock::now() - before).count();
    });
    if (frame % 2 == 1) removeVoice(kVoices + 1);
    state.counters["frame_ms"] = seconds * 1e3;
    state.counters["pass_ms"] = passes / frame * 1e3;
    state.counters["limit_ms"] = 2.0;

    double middle = 0.0;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        Voice moved;
        {
            const VoiceListEdit edit(engine);
            moved = engine.voices[kVoices / 2];
            engine.voiceMutex.MovedOnlyFrom(CompactVoicesLocked(
                engine, [id = moved.resultId](const Voice& voice) { return voice.resultId != id; }));
        }
        const auto before = Clock::now();
        StreamVoicesNearPlayhead(engine, large.layers.data(), layerCount);
        middle += std::chrono::duration<double>(Clock::now() - before).count();
        AppendVoice(engine, std::move(moved), 0.0f, 0.0f);
        StreamVoicesNearPlayhead(engine, large.layers.data(), layerCount);
    }
    state.counters["pass_after_middle_removal_ms"] = middle / kRounds * 1e3;
}
BENCHMARK(BM_StreamPassWithAListEditPerFrame20000)->Unit(benchmark::kMicrosecond);

// One frame of a drag of 200 events (2,000 voices) over a 20,000-voice
// project during playback: MoveSelectedEvents and the frame's streaming pass.
void BM_DragFrame20000(benchmark::State& state) {
    LargeStream large;
    PlaybackEngine& engine = *large.engine;
    Project project;
    project.totalDuration = 1900.0f;
    project.fps = 24.0f;
    for (int e = 0; e < LargeStream::kVoices / 10; ++e) {
        Event event;
        event.time = large.layers[static_cast<std::size_t>(e) * 10].startTime;
        project.events.push_back(event);
    }
    project.results = large.layers;
    AppState app;
    for (int e = 800; e < 1000; ++e) app.selectedEvents.insert(e);
    int frame = 0;
    const double seconds = bench::TimePerIteration(state, [&] {
        const float delta = ++frame % 2 == 0 ? 1.0f / 24.0f : -1.0f / 24.0f;
        MoveSelectedEvents(app, project, engine, delta);
        large.Stream();
    });
    state.counters["frame_ms"] = seconds * 1e3;
}
BENCHMARK(BM_DragFrame20000)->Unit(benchmark::kMicrosecond);

std::vector<LayerResult> PlainLayers() {
    std::vector<LayerResult> layers;
    for (int i = 0; i < 500; ++i) layers.push_back(Placeholder(static_cast<float>(i), 1.0f));
    return layers;
}

void BM_RebuildCache500(benchmark::State& state) {
    CurrentProject = Project{};
    CurrentProject.results = PlainLayers();
    GlobalAppState.projectSampleRate = kRate;
    const double seconds = bench::TimePerIteration(state, [] { RebuildCache(false); });
    state.counters["ms"] = seconds * 1e3;
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    CurrentProject = Project{};
}
BENCHMARK(BM_RebuildCache500)->Unit(benchmark::kMillisecond);

// The peer: the 500 renders alone, into a fresh engine each time.
void BM_SumOf500Renders(benchmark::State& state) {
    std::vector<LayerResult> layers = PlainLayers();
    auto engine = std::make_unique<PlaybackEngine>();
    const double seconds = bench::TimePerIteration(state, [&] {
        PrepareVoices(*engine, kRate, 500);
        for (std::size_t i = 0; i < layers.size(); ++i)
            RenderLayerVoice(*engine, layers[i], static_cast<std::int32_t>(i), kRate, nullptr, 0, nullptr, 0, 0, false);
    });
    state.counters["ms"] = seconds * 1e3;
}
BENCHMARK(BM_SumOf500Renders)->Unit(benchmark::kMillisecond);

}  // namespace
