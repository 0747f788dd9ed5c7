// What each command does. UI thread; the frame runs at most one a frame,
// and while a job or an export reads the project only the commands that
// pass the job filter get here.
//
// [SECTION] Helpers
// [SECTION] Transport, history and the clipboard
// [SECTION] Selection, view and editing
// [SECTION] Work area, scenes and new events
// [SECTION] Trace review
// [SECTION] Project files, tabs and dialogs
// [SECTION] Dispatch and audio focus
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "app/frame_work.h"
#include "app/transport.h"
#include "engine/render_job.h"
#include "engine/track_allocation.h"
#include "engine/voice_sync.h"
#include "library/library.h"
#include "picture/markers.h"
#include "picture/timecode.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/chains.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/bounce.h"
#include "project/event_curves.h"
#include "project/event_editing.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "ui/panels/trace_import.h"
#include "ui/timeline/event_menu.h"
#include "ui/timeline/scene_lane.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

// UI clock time of the last nudge. Starting far in the past makes the first nudge of a session
// always take an undo step.
double LastNudgeTime = -1.0e9;

namespace {

// [SECTION] Helpers

// Nudges closer together than this make one undo step.
constexpr double kNudgeJoinSeconds = 0.5;
// Long enough to read a path.
constexpr float kUserGuideStatusSeconds = 8.0f;

// No bounds check here; every caller passes an index it has already checked or taken from a valid
// selection.
Event& EventAt(Project& project, std::int32_t index) { return project.events[static_cast<std::size_t>(index)]; }

// A negative total counts as 0, so clamps to [0, ProjectEnd] always have a valid upper bound.
float ProjectEnd(const Project& project) { return std::max(project.totalDuration, 0.0f); }

void SeekVideo(float t) {
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Seek(t);
}

// Does nothing when not playing; otherwise it stops the engine and pauses a loaded video.
void StopPlayback(AppState& state) {
    if (!state.playing) return;
    state.playing = false;
    SetEnginePlaying(LivePlaybackEngine, false);
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Pause();
}

void ClearSelection(AppState& state) {
    state.selectedEvents.clear();
    state.selectedEvent = -1;
}

// [SECTION] Transport, history and the clipboard

// One rule with the transport bar's button: built or not, the engine plays
// (the video's own sound before any build).
void PlayPause(AppState& state) { TransportPlayPause(state, LivePlaybackEngine, GlobalVideoPlayer); }

// A scene selection whose scene the step took away, or moved, is dropped
// with its zoom and rename; the work area's marks stay, as they were before
// the scene was made from them.
void DropStaleSceneSelection(AppState& state, const Project& project) {
    // A rename index past the scene list is dropped first. The scene link stays only while its
    // index is in range and the scene's in and out still equal the work area's.
    const auto count = static_cast<std::int32_t>(project.scenes.size());
    if (state.renamingScene >= count) state.renamingScene = -1;
    if (state.workAreaScene < 0) return;
    if (state.workAreaScene < count) {
        const Scene& scene = project.scenes[static_cast<std::size_t>(state.workAreaScene)];
        if (scene.inTime == state.workAreaIn && scene.outTime == state.workAreaOut) return;
    }
    if (state.renamingScene == state.workAreaScene) state.renamingScene = -1;
    state.workAreaScene = -1;
    state.sceneZoomSavedStart = -1.0f;
    state.sceneZoomSavedSpan = -1.0f;
}

void UndoOrRedo(AppState& state, bool redo) {
    // An empty stack does nothing: no step, no status, no selection change.
    if ((redo ? RedoStack : UndoStack).empty()) return;
    if (redo) Redo();
    else Undo();
    // After the step the project may hold other events, so scene links, the selection and the
    // expanded event are dropped before the voices are matched to the restored project.
    DropStaleSceneSelection(state, CurrentProject);
    ClearSelection(state);
    state.expandedEvent = -1;
    SyncVoicesAfterHistoryStep();
    PostStatus(redo ? "Redo" : "Undo", 1.5f);
}

}  // namespace

// Copies the valid selection's events, their layers and the engine's voices of those layers into
// the clipboard. The earliest event time becomes the base that paste lines up with the playhead.
// With cut set, the copied events are then deleted.
void CopySelection(bool cut) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    const std::vector<std::int32_t> selection = state.ValidSelectedEvents(project.events);
    if (selection.empty()) return;
    // For a cut the undo step comes before anything changes, so one undo brings the events back.
    if (cut) PushUndo("Cut");

    state.clipboardEvents.clear();
    state.clipboardEventIndices.clear();
    state.clipboardLayers.clear();
    state.clipboardVoices.clear();
    state.clipboardBaseTime = EventAt(project, selection.front()).time;
    // Used as a set of the copied layer ids, so voices can be picked by resultId.
    std::unordered_map<std::int32_t, bool> copiedIds;
    for (std::int32_t index : selection) {
        const Event& event = EventAt(project, index);
        state.clipboardBaseTime = std::min(state.clipboardBaseTime, event.time);
        state.clipboardEvents.push_back(event);
        state.clipboardEventIndices.push_back(index);
        for (const LayerResult& layer : project.results) {
            if (layer.eventIdx != index) continue;
            state.clipboardLayers.push_back(layer);
            copiedIds[layer.id] = true;
        }
    }
    {
        PlaybackEngine& engine = LivePlaybackEngine;
        // The voice list is read while holding voiceMutex, so it is read whole.
        const UncountedVoiceLock lock(engine.voiceMutex);  // only reads
        for (const Voice& voice : engine.voices) {
            if (copiedIds.count(voice.resultId) != 0) state.clipboardVoices.push_back(voice);
        }
    }
    if (cut) {
        // The undo step was taken above, before the copy: one step in all.
        const auto oldCount = static_cast<std::int32_t>(project.events.size());
        std::vector<std::int32_t> deleted;
        // Walks the selection from back to front. With an ascending list, each deletion takes an
        // index above the ones still to go, so those stay valid.
        for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
            project.DeleteEvent(*it);
            state.RemoveEventFromSelection(*it);
            deleted.push_back(*it);
        }
        state.selectedEvents.clear();
        const auto count = static_cast<std::int32_t>(project.events.size());
        // With no events left the primary selection becomes -1; otherwise it is clamped to the
        // last remaining index.
        if (count == 0) state.selectedEvent = -1;
        else state.selectedEvent = std::min(state.selectedEvent, count - 1);
        RemoveEventVoices(deleted, oldCount);
        CheckRenderCacheIntegrity();
        LocatePlayback(LivePlaybackEngine, static_cast<double>(state.playhead));
    }
}

constexpr float kPasteStatusSeconds = 4.0f;

void PasteClipboard() {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    if (state.clipboardEvents.empty()) return;
    // Repeated pastes must not grow the project past what opens again.
    const std::size_t total = state.clipboardEvents.size();
    // Layers per event, rounded up: 5 layers over 2 events gives 3; no layers gives 0.
    // ProjectRoomForEvents uses it to size the room.
    const std::size_t layersEach = (state.clipboardLayers.size() + total - 1) / total;
    // Only as many events as the room allows are pasted, taken from the front of the clipboard.
    const std::size_t count = std::min(total, ProjectRoomForEvents(project, layersEach));
    if (count == 0) {
        PostStatus("Not pasted: the project has no room for more events", kPasteStatusSeconds);
        return;
    }
    if (count < total) {
        PostStatus("Pasted the first " + std::to_string(count) + " events of " + std::to_string(total) +
                       " (the project has no room for more events)",
                   kPasteStatusSeconds);
    }
    // A paste only appends: its step keeps what it appended, not a copy of
    // the project.
    PushAppendUndo("Paste");
    // One publication of the voice list for the whole paste, also when it
    // is called on its own.
    const VoicePublishBatch publishOnce(LivePlaybackEngine.voiceMutex);
    // Moves the earliest copied event onto the playhead. Example: base 10 s, playhead 4 s gives
    // -6, so an event at 12 s lands at 6 s.
    const float offset = state.playhead - state.clipboardBaseTime;
    ClearSelection(state);

    // Each event keeps its own shift: a time clamped to the project moves
    // that event's layers and voices by the clamped amount, so they stay on
    // it.
    struct Pasted {
        std::int32_t newIndex = -1;
        float shift = 0.0f;
    };
    std::map<std::int32_t, Pasted> byOldIndex;
    const bool withLayers = !state.clipboardLayers.empty();
    for (std::size_t i = 0; i < count; ++i) {
        Event copy = state.clipboardEvents[i];
        const float original = copy.time;
        // Times are clamped into the project, the scene link is dropped, and an event arriving
        // with layers is locked.
        copy.time = std::clamp(original + offset, 0.0f, ProjectEnd(project));
        copy.sceneLink = -1;
        if (withLayers) copy.locked = true;
        project.events.push_back(std::move(copy));
        const auto newIndex = static_cast<std::int32_t>(project.events.size()) - 1;
        const std::int32_t oldIndex =
            i < state.clipboardEventIndices.size() ? state.clipboardEventIndices[i] : -1 - static_cast<std::int32_t>(i);
        // The shift is the clamped time minus the original. Example: 12 s with offset -6 gives
        // shift -6; 2 s clamps to 0, giving shift -2.
        byOldIndex[oldIndex] = {newIndex, project.events.back().time - original};
        state.selectedEvents.insert(newIndex);
        if (state.selectedEvent == -1) state.selectedEvent = newIndex;
    }

    struct NewLayer {
        std::int32_t id = 0;
        std::int32_t index = -1;
        std::int32_t eventIndex = -1;
        float shift = 0.0f;
        float fadeIn = 0.02f;
        float fadeOut = 0.04f;
    };
    std::unordered_map<std::int32_t, NewLayer> byOldId;
    for (const LayerResult& layer : state.clipboardLayers) {
        const auto it = byOldIndex.find(layer.eventIdx);
        // Layers of events beyond the pasted count, or of events not in the map, are left out.
        if (it == byOldIndex.end()) continue;
        LayerResult copy = layer;
        copy.id = NextLayerId();
        copy.eventIdx = it->second.newIndex;
        copy.startTime += it->second.shift;
        // The index recorded is the slot the copy is about to take in results, read before the
        // push_back.
        byOldId[layer.id] = {copy.id, static_cast<std::int32_t>(project.results.size()), it->second.newIndex,
                             it->second.shift, layer.fadeIn, layer.fadeOut};
        project.results.push_back(std::move(copy));
    }

    PlaybackEngine& engine = LivePlaybackEngine;
    if (!state.clipboardVoices.empty()) {
        // Voices whose layer was not pasted are skipped. The others take the new layer's id, slot,
        // event and shift, plus the event's gain and send.
        for (const Voice& voice : state.clipboardVoices) {
            const auto it = byOldId.find(voice.resultId);
            if (it == byOldId.end()) continue;
            const NewLayer& target = it->second;
            const Event& event = EventAt(project, target.eventIndex);
            Voice copy = voice;
            copy.resultId = target.id;
            copy.resultIndex = target.index;
            copy.startTime += target.shift;
            copy.eventIndex = target.eventIndex;
            copy.eventGain = event.gain;
            copy.reverbSend = event.reverbSend;
            // A voice holds its own copy of its event's curve, never a
            // pointer into the events, which move on every append.
            if (copy.eventCurve) copy.eventCurve = std::make_shared<const CurvePoints>(event.intensity);
            // Each voice is appended with its layer's own fades; the mix gets the list once, when
            // publishOnce ends.
            AppendVoice(engine, std::move(copy), target.fadeIn, target.fadeOut);
        }
    }

    // The layers were only appended, so the voices before the paste still
    // name theirs where they are, and each pasted voice was given its own:
    // re-matching the whole list would cost a pass over every voice and a
    // snapshot of the whole list for the mix.
    {
        const UncountedVoiceLock lock(engine.voiceMutex);
        // The revision is raised once, under the lock, for the whole paste.
        ++engine.revision;
    }
    AllocateTracks(project);
    UpdateGroupLaneCounts(project.trackLayout, project.results);
    CheckRenderCacheIntegrity();
    LocatePlayback(engine, static_cast<double>(state.playhead));
}

// With a valid selection, moves the selected events one frame per direction step, clamped to the
// project. Their layers and voices move by the same clamped amount, and the playhead goes to the
// primary event. Without a selection only the playhead steps one frame. Playback stops first; the
// video and the engine are sought last.
void StepOrNudge(std::int32_t direction) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    StopPlayback(state);
    const std::vector<std::int32_t> selection = state.ValidSelectedEvents(project.events);
    if (!selection.empty()) {
        const double now = UiClockSeconds();
        // Example: three presses each within 0.5 s of the one before make one undo step. Every
        // press renews the time, so a held key keeps extending the same step.
        if (now - LastNudgeTime > kNudgeJoinSeconds) PushUndo("Nudge");
        LastNudgeTime = now;
        // A rate not above 0 would make the step infinite.
        const float fps = ProjectFrameRate(project.fps);
        // At 24 fps a direction of 1 moves about 0.0417 s.
        const float step = static_cast<float>(direction) / fps;
        std::vector<std::pair<std::int32_t, float>> moves;
        for (std::int32_t index : selection) {
            Event& event = EventAt(project, index);
            const float before = event.time;
            event.time = std::clamp(before + step, 0.0f, ProjectEnd(project));
            const float moved = event.time - before;
            // An event already at a bound does not move, and its layers and voices are left alone.
            if (moved == 0.0f) continue;
            moves.emplace_back(index, moved);
            for (LayerResult& layer : project.results) {
                if (layer.eventIdx == index) layer.startTime += moved;
            }
        }
        if (!moves.empty()) {
            PlaybackEngine& engine = LivePlaybackEngine;
            // A move changes start times only: the mix reads them from the
            // voices' cells, the streaming pass from voiceMoves.
            LiveValuesEdit edit(engine);
            // Voices are matched by event index; each changed voice is published through the edit.
            for (Voice& voice : engine.voices) {
                for (const auto& [index, moved] : moves) {
                    if (voice.eventIndex != index) continue;
                    voice.startTime += moved;
                    PublishVoiceValues(edit, voice);
                }
            }
            // The counter is raised once per nudge, after all voices have moved.
            engine.voiceMoves.fetch_add(1, std::memory_order_release);
        }
        const auto count = static_cast<std::int32_t>(project.events.size());
        // The playhead follows the primary event after the move, even when that event did not
        // move.
        if (state.selectedEvent >= 0 && state.selectedEvent < count) {
            state.playhead = EventAt(project, state.selectedEvent).time;
        }
    } else {
        state.playhead = StepPlayheadFrames(state.playhead, project.fps, project.totalDuration, direction);
    }
    SeekVideo(state.playhead);
    LocatePlayback(LivePlaybackEngine, static_cast<double>(state.playhead));
}

namespace {

// [SECTION] Selection, view and editing

void Escape(AppState& state, const Project& project) {
    // While an export runs, the frame has already taken Escape to stop it.
    if (state.exportRunning.load(std::memory_order_acquire) && !state.exportDone.load(std::memory_order_acquire))
        return;
    // One level per press, in this order: expanded lanes, the unsaved prompt, the trace selection
    // in review mode, curve draw mode, the scene work area, the event selection. Only the first
    // that applies is undone.
    if (state.eventLaneExpanded) {
        state.eventLaneExpanded = false;
    } else if (state.unsavedPromptState >= 1) {
        state.unsavedPromptState = 0;
    } else if (IsTraceReviewMode(state) && (!state.selectedDetections.empty() || !state.selectedMarkers.empty())) {
        state.selectedDetections.clear();
        state.selectedMarkers.clear();
        state.activeTraceMarkerKind = -1;
        state.activeTraceMarkerIndex = -1;
    } else if (state.curveDrawMode) {
        ToggleCurveDrawMode(state, project);
    } else if (state.workAreaScene >= 0) {
        state.workAreaScene = -1;
        state.SetWorkArea(-1.0f, -1.0f);
        state.sceneZoomSavedStart = -1.0f;
        state.sceneZoomSavedSpan = -1.0f;
    } else if (!state.selectedEvents.empty()) {
        ClearSelection(state);
    }
}

void DrawMode(AppState& state, const Project& project) {
    // Entering draw mode needs exactly one selected event that is not a Spot or a Clip; leaving it
    // is always allowed. With one selected but selectedEvent out of range, the toggle still runs.
    if (!state.curveDrawMode) {
        if (state.selectedEvents.size() != 1) return;
        const auto count = static_cast<std::int32_t>(project.events.size());
        if (state.selectedEvent >= 0 && state.selectedEvent < count) {
            const std::int32_t kind = project.events[static_cast<std::size_t>(state.selectedEvent)].shape;
            if (IsKind(kind, EventKind::Spot) || IsKind(kind, EventKind::Clip)) return;
        }
    }
    ToggleCurveDrawMode(state, project);
}

void SelectNeighbour(AppState& state, const Project& project, std::int32_t direction) {
    const auto n = static_cast<std::int32_t>(project.events.size());
    if (n == 0) return;
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps events of equal time in index order, so stepping through them is
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return project.events[static_cast<std::size_t>(a)].time < project.events[static_cast<std::size_t>(b)].time;
    });
    const auto at = std::find(order.begin(), order.end(), state.selectedEvent);
    std::int32_t position = 0;
    // With no valid current event, previous picks the last in time and next the first; otherwise
    // the position clamps at both ends without wrapping.
    if (at == order.end()) {
        position = direction < 0 ? n - 1 : 0;
    } else {
        position = std::clamp(static_cast<std::int32_t>(at - order.begin()) + direction, 0, n - 1);
    }
    const std::int32_t index = order[static_cast<std::size_t>(position)];
    state.SelectEvent(index);
    state.scrollToSelection = true;
    // While playing, only the selection changes; the playhead and the view stay where they are.
    if (state.playing) return;
    const Event& event = project.events[static_cast<std::size_t>(index)];
    state.playhead = std::clamp(event.time, 0.0f, ProjectEnd(project));
    LocatePlayback(LivePlaybackEngine, static_cast<double>(state.playhead));
    SeekVideo(state.playhead);
    const float spanStart = event.time - event.syncOffset;
    const float spanEnd = spanStart + event.duration;
    // The view moves only when the event's span, from time minus syncOffset through its duration,
    // is not all in view. It then keeps its width, centred on the event's time and clamped to the
    // project.
    if (spanStart < state.viewStart || spanEnd > state.viewEnd) {
        const float span = state.ViewSpan();
        state.viewStart = std::clamp(event.time - span / 2.0f, 0.0f, std::max(project.totalDuration - span, 0.0f));
        state.viewEnd = state.viewStart + span;
    }
}

void MuteToggle(AppState& state, Project& project) {
    const std::vector<std::int32_t> selection = state.ValidSelectedEvents(project.events);
    if (selection.empty()) return;
    PushUndo("Mute");
    // If any selected event is unmuted, all are muted; only when all are muted are they all
    // unmuted.
    const bool mute = std::any_of(selection.begin(), selection.end(),
                                  [&](std::int32_t index) { return !EventAt(project, index).muted; });
    for (std::int32_t index : selection) EventAt(project, index).muted = mute;
    SyncEventVoiceMutes(project, LivePlaybackEngine, selection);
}

void Render(AppState& state, const Project& project) {
    if (project.events.empty() || !UiMayEditProject(state)) return;
    BuildCommand(state, project, !SoundLibrary.palettes.empty());
}

// UI thread: this frame's key command, the command taken, kept between the
// frame's two command steps, and the request to let go of the UI's input.
std::int32_t FrameKeyCommand = 0;
// Holds a taken command of the second group between FrameCommands and FrameCommandsSecondGroup.
std::int32_t FrameTakenCommand = 0;
// Set by saves; TakeCommandInputRelease reads it once and clears it.
bool CommandInputRelease = false;

void RequestCommandInputRelease() { CommandInputRelease = true; }

// [SECTION] Work area, scenes and new events

// The work area is kept in the project file: changing it is a change to
// protect, though not one to undo.
void SetInPoint(AppState& state) {
    const float playhead = state.playhead;
    float in = playhead;
    float out = state.workAreaOut;
    // Pressing at the current in point (within 0.0001 s) clears it. Otherwise an out at or before
    // the new in is cleared, so in always stays before out.
    if (state.workAreaIn >= 0.0f && std::fabs(state.workAreaIn - playhead) < 0.0001f) {
        in = -1.0f;
    } else if (out >= 0.0f && out <= playhead) {
        out = -1.0f;
    }
    state.SetWorkArea(in, out);
    // Any change of the marks ends the link to a scene.
    state.workAreaScene = -1;
}

void SetOutPoint(AppState& state) {
    const float playhead = state.playhead;
    float in = state.workAreaIn;
    float out = playhead;
    // The mirror of SetInPoint: pressing at the current out clears it, and an in at or after the
    // new out is cleared.
    if (state.workAreaOut >= 0.0f && std::fabs(state.workAreaOut - playhead) < 0.0001f) {
        out = -1.0f;
    } else if (in >= 0.0f && in >= playhead) {
        in = -1.0f;
    }
    state.SetWorkArea(in, out);
    state.workAreaScene = -1;
}

void ClearWorkArea(AppState& state) {
    if (!state.HasWorkArea()) return;
    state.SetWorkArea(-1.0f, -1.0f);
    state.workAreaScene = -1;
}

void SaveScene(AppState& state, Project& project) {
    // Without a work area the key arms or disarms scene drawing; a work area that is already a
    // scene is left as it is.
    if (!state.HasWorkArea()) {
        state.sceneDrawArmed = !state.sceneDrawArmed;
        return;
    }
    if (state.workAreaScene >= 0) return;
    PushUndo("Save Scene");
    Scene scene;
    // The name counts the scenes before this one plus one, so the third scene saved is "Scene 3".
    std::snprintf(scene.name, sizeof(scene.name), "Scene %d", static_cast<int>(project.scenes.size()) + 1);
    scene.inTime = state.workAreaIn;
    scene.outTime = state.workAreaOut;
    if (state.sceneKeywordTemplate[0] != '\0') {
        std::snprintf(scene.keywords, sizeof(scene.keywords), "%s", state.sceneKeywordTemplate);
    }
    project.scenes.push_back(scene);

    SortScenes(project);
    // After sorting, the new scene is found again by its in and out times. With two scenes sharing
    // those times, the first after sorting is put into rename.
    for (std::size_t i = 0; i < project.scenes.size(); ++i) {
        const Scene& s = project.scenes[i];
        if (s.inTime != state.workAreaIn || s.outTime != state.workAreaOut) continue;
        state.workAreaScene = static_cast<std::int32_t>(i);
        state.renamingScene = state.workAreaScene;
        std::snprintf(state.sceneNameBuffer, sizeof(state.sceneNameBuffer), "%s", s.name);
        state.sceneNameFocus = true;
        state.backgroundAfterRename = true;
        break;
    }
}

void CreateEvent(AppState& state, Project& project, std::int32_t kind) {
    // The transport's kind buttons add the same event, undo step included.
    const std::int32_t index = AddShapeEventAtPlayhead(state, project, kind);
    if (index < 0) return;
    Event& event = EventAt(project, index);
    // A Fill takes the last intensity mode used, and a flat mode starts its curve at 0.5.
    if (IsKind(kind, EventKind::Fill)) {
        event.intensityMode = state.lastIntensityMode;
        if (event.intensityMode == kIntensityFlat) FillCurve(event.intensity, 0.5f);
    }
}

// [SECTION] Trace review

void TraceSelectAll(AppState& state) {
    state.selectedDetections.clear();
    state.selectedMarkers.clear();
    // A filter of 1 leaves detections out and a filter of 0 leaves markers out; other values
    // select both.
    if (TraceReadValid(state) && state.traceSourceFilter != 1) {
        for (std::size_t i = 0; i < state.traceAnalysis.events.size(); ++i)
            state.selectedDetections.push_back(static_cast<std::int32_t>(i));
    }
    if (!state.markerEvents.empty() && state.traceSourceFilter != 0) {
        for (std::size_t i = 0; i < state.markerEvents.size(); ++i)
            state.selectedMarkers.push_back(static_cast<std::int32_t>(i));
    }
}

void TraceAccept(AppState& state, bool accept) {
    // Indexes outside the lists are skipped, so a selection left over from an earlier read is
    // harmless to index.
    for (std::int32_t i : state.selectedDetections) {
        if (i >= 0 && static_cast<std::size_t>(i) < state.traceAnalysis.events.size())
            state.traceAnalysis.events[static_cast<std::size_t>(i)].accepted = accept;
    }
    for (std::int32_t i : state.selectedMarkers) {
        if (i >= 0 && static_cast<std::size_t>(i) < state.markerEvents.size())
            state.markerEvents[static_cast<std::size_t>(i)].enabled = accept;
    }
}

// The key imports what the import button would, of the selection: after
// select all and accept, exactly the button's events.
void TraceImport(AppState& state, Project& project) {
    if (state.selectedDetections.empty() && state.selectedMarkers.empty()) return;
    ImportTraceSelection(state, project);
}

// [SECTION] Project files, tabs and dialogs


void NewOrClose(AppState& state) {
    // With unsaved work the prompt opens instead. No quit, no parked path and no dialog is set,
    // which makes the pending action a new project.
    if (HasUnsavedWork(state, CurrentProject)) {
        // The prompt's pending action is then a new project.
        state.quitAfterPrompt = false;
        state.parkedOpenPath.clear();
        state.openThroughDialog = false;
        state.unsavedPromptState = 1;
        return;
    }
    NewProject();
}

void Open(AppState& state) {
    // Without a dialog hook, Open does nothing at all, not even the prompt.
    if (!state.platformHooks.openFileDialog) return;
    if (HasUnsavedWork(state, CurrentProject)) {
        state.quitAfterPrompt = false;
        state.parkedOpenPath.clear();
        // The flag makes the prompt show the open dialog once the unsaved work is settled.
        state.openThroughDialog = true;
        state.unsavedPromptState = 1;
        return;
    }
    const std::string path = state.platformHooks.openFileDialog("Open Korvel Project", "kvproj");
    if (!path.empty()) OpenProject(path);
}

void OpenRecent(AppState& state, std::int32_t position) {
    if (position < 0 || static_cast<std::size_t>(position) >= state.recentProjects.size()) return;
    // The path is copied before the prompt parks it, so the parked path does not depend on the
    // recent list.
    const std::string path = state.recentProjects[static_cast<std::size_t>(position)];
    if (HasUnsavedWork(state, CurrentProject)) {
        state.quitAfterPrompt = false;
        state.openThroughDialog = false;
        state.parkedOpenPath = path;
        state.unsavedPromptState = 1;
        return;
    }
    OpenProject(path);
}

void Save(AppState& state, bool askForPath) {
    if (!state.platformHooks.saveFileDialog) return;
    // A plain save with a path writes there without a dialog; without a path, it refuses when the
    // project holds no work. Save As always asks. A cancelled dialog gives an empty path and saves
    // nothing.
    if (!askForPath) {
        // A saved project emptied of its events is saved empty: the designer
        // deleted them, and the file must not bring them back. A new project
        // with a video, markers or palettes but no events is work too; one
        // with nothing in it has nothing to name a file for.
        if (state.projectPath.empty() && !ProjectHoldsWork(state, CurrentProject)) {
            PostStatus("Not saved: the project has no events", 3.0f);
            return;
        }
        if (!state.projectPath.empty()) {
            SaveProject(state.projectPath);
            RequestCommandInputRelease();
            return;
        }
    }
    const std::string path =
        state.platformHooks.saveFileDialog(askForPath ? "Save Korvel Project As" : "Save Korvel Project", "kvproj");
    if (!path.empty()) SaveProject(path);
    // Input is released after a dialog whether or not a path was chosen.
    RequestCommandInputRelease();
}

// Without a PDF program or without the guide the key would seem dead: the
// status line says why, and where the guide is (or should be).
void UserGuide(AppState& state) {
    if (!state.platformHooks.openDocument) return;
    const std::string path = state.executableFolder + "/Korvel User Guide.pdf";
    std::error_code error;
    // The error_code overload does not throw, so an unreadable folder reports as not found.
    if (!std::filesystem::exists(path, error)) {
        PostStatus("User guide not found: " + path, kUserGuideStatusSeconds);
    } else if (!state.platformHooks.openDocument(path)) {
        PostStatus("No program is set to open PDF files. The user guide is at " + path, kUserGuideStatusSeconds);
    }
}

void ImportVideo(AppState& state) {
    if (!state.platformHooks.openVideoDialog) return;
    const std::string path = state.platformHooks.openVideoDialog();
    // A chosen video goes to the same slot as a dropped one, so the drop handling loads it.
    if (!path.empty()) state.dropState.droppedVideo = path;
}

void ImportMarkers(AppState& state) {
    if (!state.platformHooks.openFileDialog) return;
    const std::string path = state.platformHooks.openFileDialog("Import Pro Tools Session Text", "txt");
    if (path.empty()) return;
    state.markerSourcePath = path;
    // Old markers are cleared and the markers flagged unsaved before the new file is read, even if
    // it yields none.
    state.markerEvents.clear();
    state.markersUnsaved = true;
    std::vector<std::string> recipeNames;
    recipeNames.reserve(RecipeList.size());
    for (const EventPreset& recipe : RecipeList) recipeNames.emplace_back(recipe.name);
    const float fps = ProjectFrameRate(CurrentProject.fps);
    MarkerReadReport report;
    ImportProToolsMarkers(path, fps, state.markerEvents, &state.markerScenes, recipeNames, &report,
                          ProjectRoomForEvents(CurrentProject));
    const std::string status =
        MarkerImportStatus(report, state.markerEvents.size() + state.markerScenes.size(), path);
    if (!status.empty()) PostStatus(status, kMarkerStatusSeconds);
    // Every imported marker starts enabled.
    for (MarkerEvent& marker : state.markerEvents) marker.enabled = true;
    if (!state.markerEvents.empty()) {
        state.traceSourceFilter = -1;
        state.traceMarkersImported = true;
    }
    // Tab 1 is the one CmdShowTrace opens.
    state.activeTab = 1;
}

}  // namespace

// [SECTION] Dispatch and audio focus

void PerformCommand(std::int32_t command) {
    // However many voices the command adds or removes, the mix gets the list
    // once, when it is done.
    const VoicePublishBatch publishOnce(LivePlaybackEngine.voiceMutex);
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    // Whether a selection exists is read once, before the command can change it.
    const bool hasSelection = !state.ValidSelectedEvents(project.events).empty();
    switch (command) {
        case CmdPlayPause: PlayPause(state); break;
        case CmdEscape: Escape(state, project); break;
        case CmdUndo: UndoOrRedo(state, false); break;
        case CmdRedo: UndoOrRedo(state, true); break;
        case CmdCut: CopySelection(true); break;
        case CmdCopy: CopySelection(false); break;
        case CmdPaste: PasteClipboard(); break;
        case CmdDelete:
            if (hasSelection) DeleteSelection(state, project);
            break;
        case CmdSelectAll:
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(project.events.size()); ++i)
                state.selectedEvents.insert(i);
            // The primary selection becomes the first event only when none was set.
            if (state.selectedEvent == -1 && !project.events.empty()) state.selectedEvent = 0;
            break;
        case CmdSave: Save(state, false); break;
        case CmdDrawMode: DrawMode(state, project); break;
        case CmdStepBack: StepOrNudge(-1); break;
        case CmdStepForward: StepOrNudge(1); break;
        case CmdZoomIn: state.ZoomViewAbout(0.7f, state.playhead, project.totalDuration); break;
        case CmdZoomOut: state.ZoomViewAbout(1.4f, state.playhead, project.totalDuration); break;
        case CmdAudioFocus:
            // The first press saves the view and zooms to the selection. Pressed again with the
            // same selection, it restores the view and ends focus. With a changed selection it
            // zooms again, keeping the view first saved. If the zoom fails, focus is not turned
            // on.
            if (!state.audioFocusActive) {
                state.audioFocusSavedStart = state.viewStart;
                state.audioFocusSavedEnd = state.viewEnd;
            } else if (state.audioFocusEvents == state.selectedEvents) {
                state.viewStart = state.audioFocusSavedStart;
                state.viewEnd = state.audioFocusSavedEnd;
                state.audioFocusActive = false;
                state.audioFocusEvents.clear();
                break;
            }
            if (ZoomToFitSelection(state, project)) {
                state.audioFocusActive = true;
                state.audioFocusEvents = state.selectedEvents;
            }
            break;
        case CmdToggleEventLanes: state.eventLaneExpanded = !state.eventLaneExpanded; break;
        case CmdSelectPrevious: SelectNeighbour(state, project, -1); break;
        case CmdSelectNext: SelectNeighbour(state, project, 1); break;
        case CmdMuteToggle: MuteToggle(state, project); break;
        case CmdGroup:
            if (hasSelection) GroupSelection(state, project);
            break;
        case CmdUngroup:
            if (hasSelection) UngroupSelection(state, project);
            break;
        case CmdRender: Render(state, project); break;
        case CmdSetInPoint: SetInPoint(state); break;
        case CmdSetOutPoint: SetOutPoint(state); break;
        case CmdClearWorkArea: ClearWorkArea(state); break;
        case CmdSaveScene: SaveScene(state, project); break;
        case CmdLockToggle:
            if (hasSelection) ToggleLockSelection(state, project);
            break;
        case CmdCreateSpot:
        case CmdCreateBloom:
        case CmdCreateContour:
        // The offset from CmdCreateSpot is the kind value, so these four commands must stay
        // consecutive and in the kinds' order.
        case CmdCreateFill: CreateEvent(state, project, command - CmdCreateSpot); break;
        case CmdTraceSelectAll: TraceSelectAll(state); break;
        case CmdTraceAccept: TraceAccept(state, true); break;
        case CmdTraceReject: TraceAccept(state, false); break;
        case CmdTraceImport: TraceImport(state, project); break;
        case CmdPlaceClip: PlaceAudioFileAtPlayhead(); break;
        case CmdPlaceBed: InsertBedAtPlayhead(); break;
        case CmdBounceToClip: BounceSelectionToClip(); break;
        case CmdNewProject:
        case CmdCloseProject: NewOrClose(state); break;
        case CmdOpenProject: Open(state); break;
        case CmdSaveAs: Save(state, true); break;
        case CmdExport:
        case CmdShowExport: state.activeTab = 4; break;
        case CmdSettings:
        case CmdShowSettings: state.activeTab = 5; break;
        case CmdShowEvents: state.activeTab = 0; break;
        case CmdShowTrace: state.activeTab = 1; break;
        case CmdShowLibrary: state.activeTab = 2; break;
        case CmdShowMixer: state.activeTab = 3; break;
        case CmdAbout: state.aboutOpen = !state.aboutOpen; break;
        case CmdUserGuide: UserGuide(state); break;
        case CmdProjectLauncher:
            state.launcherOpen = true;
            state.launcherDismissed = false;
            break;
        case CmdZoomToFit:
            state.viewStart = 0.0f;
            state.viewEnd = project.totalDuration;
            break;
        case CmdImportVideo: ImportVideo(state); break;
        case CmdImportMarkers: ImportMarkers(state); break;
        default:
            // Ranges of indexed commands: 100 recent-project slots; recipes up to CmdPlaceChain;
            // chains up to 1000.
            if (command >= CmdOpenRecent && command < CmdOpenRecent + 100) OpenRecent(state, command - CmdOpenRecent);
            else if (command >= CmdPlaceRecipe && command < CmdPlaceChain) PlaceRecipeAtPlayhead(command - CmdPlaceRecipe);
            else if (command >= CmdPlaceChain && command < CmdPlaceChain + 1000) PlaceChainAtPlayhead(command - CmdPlaceChain);
            break;
    }
}

void SetFrameKeyCommand(std::int32_t command) { FrameKeyCommand = command; }

void FrameCommands() {
    AppState& state = GlobalAppState;
    // This frame's key command is handed over and reset to 0. A command of the second group waits
    // in FrameTakenCommand for the second step; any other runs now.
    FrameTakenCommand = TakeMenuCommand(state, std::exchange(FrameKeyCommand, 0));
    if (FrameTakenCommand != 0 && !IsSecondGroupCommand(FrameTakenCommand)) {
        PerformCommand(std::exchange(FrameTakenCommand, 0));
    }
    // Audio focus is checked on every frame, after the first command step.
    FollowAudioFocus(state, CurrentProject);
}

void FrameCommandsSecondGroup() {
    const std::int32_t command = std::exchange(FrameTakenCommand, 0);
    if (command != 0) PerformCommand(command);
}

void InstallFrameCommandSteps() {
    FrameCommandSteps.first = FrameCommands;
    FrameCommandSteps.second = FrameCommandsSecondGroup;
}

// Reports a pending request once and clears it.
bool TakeCommandInputRelease() { return std::exchange(CommandInputRelease, false); }

void FollowAudioFocus(AppState& state, const Project& project) {
    // Nothing to do unless focus is on and the selection differs from the focused one.
    if (!state.audioFocusActive || state.selectedEvents == state.audioFocusEvents) return;
    // Unlatched focus, or an emptied selection, restores the saved view and ends focus; latched
    // focus zooms to the new selection and records it.
    if (!state.audioFocusLatched || state.selectedEvents.empty()) {
        state.viewStart = state.audioFocusSavedStart;
        state.viewEnd = state.audioFocusSavedEnd;
        state.audioFocusActive = false;
        state.audioFocusEvents.clear();
        return;
    }
    if (ZoomToFitSelection(state, project)) {
        state.audioFocusEvents = state.selectedEvents;
    }
}

}  // namespace korvel
