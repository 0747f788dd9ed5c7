#include "app/transport.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/frame_work.h"
#include "engine/render_job.h"
#include "picture/timecode.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "platform/thread_checks.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"

// [SECTION] Display state
// [SECTION] Transport
// [SECTION] Left group
// [SECTION] Master volume and meters
// [SECTION] Unlock all and Build

namespace korvel {

// [SECTION] Display state

float transportLabelBlend = 1.0f;
float buildGlow = 0.0f;
float transportMeterLevel[2] = {0.0f, 0.0f};

// [SECTION] Transport

float TransportStepFps(float fps) { return ProjectFrameRate(fps); }

std::string TransportTimecodeText(float startTC, float playhead, float fps) {
    char text[32];
    FormatTimecode(fps, startTC + playhead, text, sizeof text);
    return text;
}

void TransportStopPlaying(AppState& state, PlaybackEngine& engine, VideoPlayer& video) {
    state.playing = false;
    if (video.loaded) video.Pause();
    // The engine stays where it is: the output fades the sound out after
    // what the server holds, and the frame runs the playhead and the picture
    // on to where it ends. A locate now would cut that fade.
    SetEnginePlaying(engine, false);
}

void TransportPlayPause(AppState& state, PlaybackEngine& engine, VideoPlayer& video) {
    if (state.playing) {
        TransportStopPlaying(state, engine, video);
        return;
    }
    // Play after the stop button, before its return to zero came: from 0,
    // unless a command earlier in this frame moved the playhead since.
    if (std::exchange(FrameWork.zeroAfterStop, false) && state.playhead == FrameWork.clockPlayhead) {
        state.playhead = 0.0f;
        if (video.loaded) video.Seek(0.0f);
    }
    state.playing = true;
    // Without an output the play is silent: the key says why, over any
    // notice that would leave it unexplained.
    if (!state.audioOutputStatus.empty())
        PostStatus(state.audioOutputStatus, kRefusedCommandStatusSeconds, StatusRank::Alert);
    if (video.loaded) {
        const float start = video.timelineOffset;
        const bool inside = state.playhead >= start && state.playhead <= start + video.duration;
        if (inside) video.Play();
        else video.Pause();
    }
    // Built or not: an engine without voices still plays the video's own
    // sound through its output hook, and the events join once built. A start
    // is one change of the transport (one cue).
    SetTransport(engine, static_cast<double>(state.playhead), true);
}

void TransportStop(AppState& state, PlaybackEngine& engine, VideoPlayer& video) {
    if (state.playing) TransportStopPlaying(state, engine, video);
    // The frame returns to 0 once the stop's sound has ended: a picture at 0
    // while the play is still heard is out of step with it.
    FrameWork.zeroAfterStop = true;
}

void TransportFrameStep(AppState& state, const Project& project, int direction) {
    state.playhead =
        StepPlayheadFrames(state.playhead, TransportStepFps(project.fps), project.totalDuration, direction < 0 ? -1 : 1);
}

// [SECTION] Left group

bool TransportLeftGroupDisabled(const AppState& state) {
    if (!UiMayEditProject(state)) return true;
    return state.activeTab == 1 && (TraceReadValid(state) || !state.markerEvents.empty());
}

bool TransportLabelsFit(float displayWidth, float fontSize, float labelWidth, float square, float transportWidth) {
    const float needed = 4.0f * labelWidth + 0.75f * fontSize + fontSize + 2.0f * square + 12.0f + 24.0f;
    const float room = displayWidth / 2.0f - transportWidth / 2.0f;
    return needed <= room;
}

std::int32_t AddShapeEventAtPlayhead(AppState& state, Project& project, std::int32_t kind) {
    // A kind the project cannot add would leave an empty undo step.
    if (kind < 0 || kind >= kEventKindCount) return -1;
    PushUndo("Add Event");
    const std::int32_t index = project.AddEvent(state.playhead, kind, 0.3f);
    if (index < 0) return -1;
    const std::string_view keywords = TextOf(state.sceneKeywordTemplate);
    if (!keywords.empty()) CopyText(project.events[static_cast<std::size_t>(index)].keywords, keywords);
    state.SelectEvent(index);
    return index;
}

// [SECTION] Master volume and meters

float DragMasterGain(float gain, float mouseDeltaX) {
    const float next = gain + 0.008f * mouseDeltaX;
    if (std::isnan(next)) return std::clamp(std::isnan(gain) ? 1.0f : gain, 0.0f, kMaxMasterGain);
    return std::clamp(next, 0.0f, kMaxMasterGain);
}

float MasterGainDb(float gain) { return gain <= 0.001f ? -60.0f : 20.0f * std::log10(gain); }

void SetMasterGain(AppState& state, PlaybackEngine& engine, float gain) {
    KORVEL_CHECK_THREAD(ui);
    if (engine.masterGain == gain) return;
    engine.masterGain = gain;
    PublishMixerSettings(engine);
    // The project file keeps the master volume; the history does not.
    state.unsavedChanges = true;
}

float FollowTransportMeter(float level, float target, float dt) {
    if (!(dt > 0.0f)) return level;
    if (!std::isfinite(target)) target = 0.0f;
    const float tau = target > level ? 0.015f : 0.18f;
    return level + (target - level) * (1.0f - std::exp(-dt / tau));
}

float TransportMeterFill(float level, float width) {
    if (!(level >= 0.004f)) return 0.0f;
    return width * std::clamp((20.0f * std::log10(level) + 48.0f) / 48.0f, 0.0f, 1.0f);
}

int TransportMeterZone(float level) {
    if (level > 0.9f) return 2;
    if (level > 0.7f) return 1;
    return 0;
}

void UpdateTransportMeters(const PlaybackEngine& engine, float dt) {
    const bool playing = EnginePlaying(engine);
    const float peaks[2] = {MeterSourcePeak(engine, 0), MeterSourcePeak(engine, 1)};
    for (int c = 0; c < 2; ++c) {
        const float target = playing ? std::fabs(peaks[c]) : 0.0f;
        transportMeterLevel[c] = FollowTransportMeter(transportMeterLevel[c], target, dt);
    }
}

// [SECTION] Unlock all and Build

int CountLockedEvents(const Project& project) {
    return static_cast<int>(std::count_if(project.events.begin(), project.events.end(),
                                          [](const Event& e) { return e.locked; }));
}

void UnlockAllEvents(Project& project) {
    if (CountLockedEvents(project) == 0) return;
    PushUndo("Unlock All");
    for (Event& event : project.events) event.locked = false;
}

namespace {
const char* const kNoSoundsReason = "No sounds loaded \xe2\x80\x94 scan a folder in Library";
}  // namespace

BuildButtonView GetBuildButtonView(int eventCount, int lockedCount, bool hasPalettes, bool jobActive,
                                   bool pictureReading) {
    BuildButtonView view;
    const bool allLocked = eventCount > 0 && lockedCount >= eventCount;
    view.caption = hasPalettes ? "Build" : "Add Sounds";
    view.enabled = eventCount > 0 && !allLocked && hasPalettes && !jobActive && !pictureReading;
    if (!view.enabled && !allLocked && !pictureReading) return view;
    if (!hasPalettes) view.tooltip = kNoSoundsReason;
    else if (pictureReading)
        view.tooltip = "Reading the picture\xe2\x80\xa6 \xe2\x80\x94 Build is available once the picture is read";
    else if (allLocked) view.tooltip = "All events are locked \xe2\x80\x94 unlock to build";
    else if (lockedCount > 0) view.tooltip = "Build all unlocked events";
    else view.tooltip = "Build all events";
    return view;
}

bool RequestBuild(AppState& state, const Project& project) {
    std::vector<std::int32_t> unlocked;
    for (std::size_t i = 0; i < project.events.size(); ++i)
        if (!project.events[i].locked) unlocked.push_back(static_cast<std::int32_t>(i));
    // A build of locked events only would render every layer again and
    // change nothing.
    if (unlocked.empty()) return false;
    PushJobUndo("Build");
    state.pendingRenderEvents.clear();
    if (unlocked.size() == project.events.size()) {
        state.pendingRenderMode = kRenderBuild;
        return true;
    }
    state.pendingRenderEvents = std::move(unlocked);
    state.pendingRenderMode = kRenderEventList;
    return true;
}

bool BuildCommand(AppState& state, const Project& project, bool hasPalettes) {
    const BuildButtonView view =
        GetBuildButtonView(static_cast<int>(project.events.size()), CountLockedEvents(project), hasPalettes,
                           state.backgroundJob.active.load(std::memory_order_acquire), state.traceRunning.load());
    if (!view.enabled) {
        // The greyed "Add Sounds" caption says it on the button; the key
        // has only the status line to say it with.
        const char* reason = view.tooltip != nullptr ? view.tooltip : !hasPalettes ? kNoSoundsReason : nullptr;
        // Said as any refused command is, so it is not lost behind a notice.
        if (reason != nullptr) PostStatus(reason, kRefusedCommandStatusSeconds, StatusRank::Alert);
        return false;
    }
    return RequestBuild(state, project);
}

}  // namespace korvel
