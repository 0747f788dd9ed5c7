// Edits of a long voice list as a command makes them: 50 voices appended in
// one command to a ready list of 200 and of 20,000 in the same run (limits:
// 20 ms in all at 20,000, and within 3x of the time at 200), and Paste of 50
// events into a built project of 20,000 events (limit 50 ms), the first
// paste (which grows the list's storage) apart from the later ones. And a
// mute or solo at 20,000 voices, one every frame: the frame's part (limit
// 2 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "engine/voice_sync.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/timeline/inspector_edits.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kAppended = 50;

// A voice as a build leaves it: half a second of samples, released far from
// the play position.
Voice ListVoice(int i, bool released) {
    Voice voice;
    voice.startTime = 0.17f * static_cast<float>(i);
    voice.duration = 0.5f;
    voice.resultIndex = i;
    voice.resultId = i + 1;
    voice.eventIndex = i;
    voice.hasIntGain = i % 2 == 0;
    if (!released) {
        voice.frameCount = kRate / 2;
        voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
    } else {
        voice.unloaded = true;
    }
    return voice;
}

std::unique_ptr<PlaybackEngine> ReadyList(int count) {
    auto engine = std::make_unique<PlaybackEngine>();
    PrepareVoices(*engine, kRate, count + kAppended);
    for (int i = 0; i < count; ++i) AppendVoice(*engine, ListVoice(i, true), 0.02f, 0.04f);
    MarkVoicesReady(*engine);
    return engine;
}

// 50 loaded voices appended in one command, as a paste appends them; the
// list is cut back afterwards, outside the time.
double AppendFifty(PlaybackEngine& engine, const Voice& pasted) {
    const std::size_t before = engine.voices.size();
    const auto start = Clock::now();
    {
        const VoicePublishBatch once(engine.voiceMutex);
        for (int i = 0; i < kAppended; ++i) AppendVoice(engine, pasted, 0.02f, 0.04f);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const VoiceListEdit edit(engine);
    engine.voices.resize(before);
    engine.voiceFadeIns.resize(before);
    engine.voiceFadeOuts.resize(before);
    return seconds;
}

void BM_AppendFiftyVoices200And20000(benchmark::State& state) {
    auto shortList = ReadyList(200);
    auto longList = ReadyList(20000);
    const Voice pasted = ListVoice(7, false);
    double shortSeconds = 0.0;
    double longSeconds = 0.0;
    int rounds = 0;
    for (auto _ : state) {
        shortSeconds += AppendFifty(*shortList, pasted);
        longSeconds += AppendFifty(*longList, pasted);
        ++rounds;
    }
    state.counters["ms_200"] = shortSeconds / rounds * 1e3;
    state.counters["ms_20000"] = longSeconds / rounds * 1e3;
    state.counters["ratio"] = longSeconds / shortSeconds;
    state.counters["limit_ms"] = 20.0;
    state.counters["limit_ratio"] = 3.0;
}
BENCHMARK(BM_AppendFiftyVoices200And20000)->Unit(benchmark::kMillisecond)->Iterations(20);

// A built project of 20,000 events with one sounding layer each, the voices
// as a build leaves them (released), 50 events on the clipboard.
void FillBuiltProject() {
    constexpr int kEvents = 20000;
    Project& project = CurrentProject;
    project = Project{};
    project.totalDuration = 3600.0f;
    // Reserved as an open reads the lists and its rebuild renders them.
    project.events.reserve(RoomToAppend(kEvents));
    project.results.reserve(RoomToAppend(kEvents));
    project.events.resize(kEvents);
    project.results.resize(kEvents);
    PrepareVoices(LivePlaybackEngine, kRate, static_cast<int>(RoomToAppend(kEvents)));
    for (int i = 0; i < kEvents; ++i) {
        Event& event = project.events[static_cast<std::size_t>(i)];
        event.time = 0.17f * static_cast<float>(i);
        event.duration = 0.5f;
        LayerResult& layer = project.results[static_cast<std::size_t>(i)];
        layer.isSketch = true;
        layer.eventIdx = i;
        layer.startTime = event.time;
        layer.duration = 0.5f;
        layer.group = i % 3;
        layer.groupTrack = i % 8;
        Voice voice = ListVoice(i, true);
        voice.resultId = layer.id;
        voice.group = layer.group;
        AppendVoice(LivePlaybackEngine, std::move(voice), layer.fadeIn, layer.fadeOut);
    }
    project.built = true;
    GlobalAppState.projectSampleRate = kRate;
    MarkVoicesReady(LivePlaybackEngine);
    ClearUndoHistory();
    AppState& app = GlobalAppState;
    app.selectedEvents.clear();
    for (int e = 9000; e < 9000 + kAppended; ++e) app.selectedEvents.insert(e);
    app.selectedEvent = 9000;
    PerformCommand(CmdCopy);
    app.playhead = 100.0f;
}

void BM_PasteFiftyEventsInto20000(benchmark::State& state) {
    FillBuiltProject();
    double first = -1.0;
    double later = 0.0;
    int laterCount = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        PerformCommand(CmdPaste);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (first < 0.0) {
            first = seconds;
        } else {
            later += seconds;
            ++laterCount;
        }
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["later_ms"] = laterCount > 0 ? later / laterCount * 1e3 : 0.0;
    state.counters["limit_ms"] = 50.0;
    state.counters["voices"] = static_cast<double>(LivePlaybackEngine.voices.size());
    GlobalAppState.audioUpdateRequested.store(false);
    CurrentProject = Project{};
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    ClearUndoHistory();
}
BENCHMARK(BM_PasteFiftyEventsInto20000)->Unit(benchmark::kMillisecond)->Iterations(6);

// A mute or solo every frame in the built project of 20,000 voices, as a
// designer clicking down the event list or the mixer gives them: the frame's
// share is what the mute does to the voices and the streaming pass after
// it. A mute moves no voice, so neither the mix's voice list nor the
// streaming pass's reading of it should be built again. Limit: 2 ms a frame.
// The event list's command also takes an undo step, a copy of the project:
// BM_EventMuteCommandAt20000 shows the whole command beside it.
enum MuteWay { kEventMute, kGroupMuteAndSolo };

void BM_MuteEveryFrameAt20000(benchmark::State& state) {
    FillBuiltProject();
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    const auto way = static_cast<MuteWay>(state.range(0));
    const auto stream = [&] {
        StreamVoicesNearPlayhead(engine, project.results.data(), static_cast<std::int32_t>(project.results.size()));
    };
    stream();  // the list read once, as after a build
    const std::uint64_t publications = engine.voiceMutex.Publications();
    double total = 0.0;
    double worst = 0.0;
    int frames = 0;
    for (auto _ : state) {
        const std::int32_t index = 9000 + frames % kAppended;
        const auto start = Clock::now();
        if (way == kEventMute) {
            // ToggleEventMute without its undo step.
            Event& event = project.events[static_cast<std::size_t>(index)];
            event.muted = !event.muted;
            SyncEventVoiceMutes(project, engine, {index});
        } else {
            bool& mute = engine.groupMute[static_cast<std::size_t>(frames % 3)];
            bool& solo = engine.groupSolo[static_cast<std::size_t>((frames + 1) % 3)];
            mute = !mute;
            solo = !solo;
            PublishMixerSettings(engine);
        }
        stream();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        total += seconds;
        worst = std::max(worst, seconds);
        ++frames;
    }
    state.counters["frame_ms"] = total / frames * 1e3;
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["limit_ms"] = 2.0;
    state.counters["lists_published"] = static_cast<double>(engine.voiceMutex.Publications() - publications);
    state.counters["voices"] = static_cast<double>(engine.voices.size());
    ResetVoiceStreaming(engine);
    CurrentProject = Project{};
    PrepareVoices(engine, kRate, 0);
}
BENCHMARK(BM_MuteEveryFrameAt20000)
    ->ArgName("event0_mixer1")
    ->Arg(kEventMute)
    ->Arg(kGroupMuteAndSolo)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_EventMuteCommandAt20000(benchmark::State& state) {
    FillBuiltProject();
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    double total = 0.0;
    int frames = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ToggleEventMute(GlobalAppState, project, engine, 9000 + frames);
        StreamVoicesNearPlayhead(engine, project.results.data(), static_cast<std::int32_t>(project.results.size()));
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++frames;
        state.PauseTiming();
        ClearUndoHistory();  // the undo stack's own memory kept out of the figure
        state.ResumeTiming();
    }
    state.counters["frame_ms"] = total / frames * 1e3;
    ResetVoiceStreaming(engine);
    CurrentProject = Project{};
    PrepareVoices(engine, kRate, 0);
}
BENCHMARK(BM_EventMuteCommandAt20000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
