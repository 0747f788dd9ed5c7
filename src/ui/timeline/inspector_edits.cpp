/*
 * Applies the inspector's edits to timeline events and their layers, so each rule holds whichever
 * widget calls it. Most edits either push an undo step before they change anything, or run inside
 * an EditGesture that copies the events when it begins and pushes one snapshot when it ends, if
 * some compared field moved. The shared Store helpers write a value and mark the project only when
 * it really changes, so a widget redrawn each frame with the same value marks nothing. Edits that
 * layers depend on hand off to the engine: voice mute syncs, a live gain publish, a cache rebuild,
 * or a regroup followed by track reallocation.
 */
#include "ui/timeline/inspector_edits.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/frame_work.h"
#include "engine/build_routines.h"
#include "engine/render_job.h"
#include "engine/track_allocation.h"
#include "engine/voice_sync.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "playback/render_cache.h"
#include "playback/playback_engine.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"

namespace korvel {

// Negative indices and indices at or past the end both give null, so every caller can pass a stale
// index from the selection.
Event* FindEvent(Project& project, std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(project.events.size())) return nullptr;
    return &project.events[static_cast<std::size_t>(index)];
}

void ToggleEventMute(AppState& /*state*/, Project& project, PlaybackEngine& engine, std::int32_t index) {
    Event* event = FindEvent(project, index);
    if (event == nullptr) return;
    // The step is pushed before the flip, so undoing it brings back the old mute; the revision
    // bump then marks the layer data as changed before the voices are synced to it.
    PushUndo("Mute");
    event->muted = !event->muted;
    ++project.revision;
    SyncEventVoiceMutes(project, engine, {index});
}

void ToggleEventLock(Event& event) {
    PushUndo("Lock");
    event.locked = !event.locked;
}

bool CanRebuildEvent(const AppState& state, const Project& project) {
    return project.built && !state.backgroundJob.active.load();
}

bool RequestEventRebuild(AppState& state, Project& project, std::int32_t index) {
    Event* event = FindEvent(project, index);
    // A refused request leaves no undo step and no pending render.
    if (event == nullptr || !CanRebuildEvent(state, project)) return false;
    PushUndo("Rebuild");
    // Unlocking lets the rebuild replace the event's sounds. The request is only recorded in the
    // two pending fields here, and no render starts in this call.
    event->locked = false;
    state.pendingRenderMode = kRenderRebuildEvent;
    state.pendingRenderEvents = {index};
    return true;
}

void BeginEditGesture(EditGesture& gesture, const Project& project, const std::vector<std::int32_t>& events,
                      EventDiffers differs, const char* name) {
    // An earlier gesture still open pushes its own step first, so two widgets never merge into one
    // step.
    EndEditGesture(gesture, project);
    for (std::int32_t index : events) {
        // Indices outside the events are dropped silently; a list with none in range leaves
        // `before` empty, which reads as no gesture running.
        if (index >= 0 && index < static_cast<std::int32_t>(project.events.size())) {
            gesture.before.emplace_back(index, project.events[static_cast<std::size_t>(index)]);
        }
    }
    gesture.differs = differs;
    gesture.name = name;
}

void EndEditGesture(EditGesture& gesture, const Project& project) {
    const auto count = static_cast<std::int32_t>(project.events.size());
    bool changed = false;
    // Each copied event is compared with its current state; a null `differs` never reports a
    // change, so such a gesture never pushes a step.
    for (const auto& [index, event] : gesture.before) {
        // Events removed or reordered meanwhile belong to another step.
        if (index >= count) {
            // The reset also drops a change already found for an earlier event, so the whole step
            // is discarded rather than applied to the wrong events.
            changed = false;
            break;
        }
        if (gesture.differs != nullptr && gesture.differs(event, project.events[static_cast<std::size_t>(index)])) {
            changed = true;
        }
    }
    if (changed) {
        UndoSnapshot snapshot = CaptureUndoSnapshot();
        // The snapshot holds the current project; overwriting the gesture's events with their
        // copies from the start makes the pushed step restore them as they were at activation.
        for (auto& [index, event] : gesture.before) snapshot.events[static_cast<std::size_t>(index)] = std::move(event);
        PushUndoSnapshot(std::move(snapshot), gesture.name);
    }
    // Closed in every case, so the next Begin starts clean.
    gesture.before.clear();
    gesture.differs = nullptr;
}

void ClearSelectionPaletteFilter(AppState& state, Project& project) {
    bool any = false;
    for (std::int32_t index : state.selectedEvents) {
        const Event* event = FindEvent(project, index);
        // A first pass only looks, so a selection with no filter set pushes no empty undo step.
        any = any || (event != nullptr && event->libFilter[0] != '\0');
    }
    if (!any) return;
    PushUndo("Palette Filter");
    for (std::int32_t index : state.selectedEvents) {
        if (Event* event = FindEvent(project, index)) event->libFilter[0] = '\0';
    }
}

// With nothing pinned in either form it returns before pushing a step.
void ClearEventPins(AppState& /*state*/, Event& event) {
    if (event.pinnedFiles.empty() && event.pinnedFileIds.empty() && !event.usePinnedFile &&
        event.pinnedFile[0] == '\0') {
        return;
    }
    PushUndo("Unpin All");
    event.pinnedFiles.clear();
    event.pinnedFileIds.clear();
    // The single-file form is what older files and the writer still read:
    // left set, the pin would come back with the next open.
    event.pinnedFile[0] = '\0';
    event.pinnedFileId.clear();
    event.usePinnedFile = false;
}

namespace {

// Whether a stored value is recorded by a step of the history: the drags
// run inside an edit gesture, whose step (pushed when it ends) takes the
// mark over, so an undo back to the saved state is no change; the other
// edits take no step and mark the project until it is saved.
enum class Recorded { ByGesture, Never };

void MarkStored(AppState& state, Recorded recorded) {
    if (recorded == Recorded::ByGesture) {
        state.unsavedChanges.MarkUnrecorded(true);
    } else {
        state.unsavedChanges = true;
    }
}

// Stores `value` and marks the project changed when it differs.
template <typename T>
void Store(AppState& state, T& field, T value, Recorded recorded) {
    // Equal values return early: no write and no unsaved mark, which keeps an idle frame from
    // marking the project.
    if (field == value) return;
    field = value;
    MarkStored(state, recorded);
}

void Store(AppState& state, CopyableAtomic<bool>& field, bool value, Recorded recorded) {
    if (field.load() == value) return;
    field.store(value);
    MarkStored(state, recorded);
}

}  // namespace

void DragWeightOffset(AppState& state, Event& event, float dy, float eh) {
    // Zero movement or a zero-height editor does nothing, which also guards the division. With eh
    // = 200, dragging up by dy = -50 adds 0.25 to the offset, and the result is clamped to -1..1.
    if (dy == 0.0f || eh <= 0.0f) return;
    Store(state, event.weightOffset, std::clamp(event.weightOffset - dy / eh, -1.0f, 1.0f), Recorded::ByGesture);
    Store(state, event.locked, false, Recorded::ByGesture);
}

void DragIntensityScale(AppState& state, Event& event, float dy, float eh) {
    if (dy == 0.0f || eh <= 0.0f) return;
    // Twice the weight's rate, so the full editor height spans the 0..2 range: dy = -50 over eh =
    // 200 adds 0.5.
    Store(state, event.intensityScale, std::clamp(event.intensityScale - 2.0f * dy / eh, 0.0f, 2.0f),
          Recorded::ByGesture);
    Store(state, event.locked, false, Recorded::ByGesture);
}

void ResetWeightOffset(AppState& state, Event& event) {
    Store(state, event.weightOffset, 0.0f, Recorded::ByGesture);
}

void ResetIntensityScale(AppState& state, Event& event) {
    Store(state, event.intensityScale, 1.0f, Recorded::ByGesture);
}

void MoveSyncPoint(AppState& state, Event& event, float u) {
    // The offset is in seconds: with u = 0.25 and a duration of 8, the sync point sits 2 seconds
    // in. A u outside 0..1 lands at an end.
    event.syncOffset = std::clamp(u, 0.0f, 1.0f) * event.duration;
    if (!IsKind(event.shape, EventKind::Spot)) event.EnsureDefaultIntensityCurve();
    // During playback the playhead is left alone, so moving the marker does not interrupt the
    // transport.
    if (!state.playing) {
        state.playhead = event.time;
        GlobalVideoPlayer.Seek(event.time);
    }
}

// Gains at or below 0.001 show the floor rather than a very large negative number; 0.5 shows about
// -6.02 dB.
float GainToDb(float gain) { return gain <= 0.001f ? kGainFloorDb : 20.0f * std::log10(gain); }

void SetEventGainDb(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t index, float db) {
    // The single-event form wraps one LiveValuesEdit around the call, so the published voice
    // values arrive as one change.
    LiveValuesEdit edit(engine);
    SetEventGainDb(state, project, edit, index, db);
}

void SetEventGainDb(AppState& state, Project& project, LiveValuesEdit& edit, std::int32_t index, float db) {
    Event* event = FindEvent(project, index);
    if (event == nullptr) return;
    // The dB value is clamped to -24..0 before conversion, so the gain stays in 10^(-24/20), about
    // 0.063, up to 1; -6 dB stores about 0.501.
    const float gain = std::clamp(std::pow(10.0f, std::clamp(db, kGainFloorDb, 0.0f) / 20.0f), 0.0f, 1.0f);
    // An unchanged gain returns before marking the project or touching a voice.
    if (gain == event->gain) return;
    event->gain = gain;
    MarkStored(state, Recorded::ByGesture);
    // A gain reaches the mix through each voice's level: the list is unchanged.
    for (Voice& voice : edit.Engine().voices) {
        if (voice.eventIndex != index) continue;
        voice.eventGain = gain;
        PublishVoiceValues(edit, voice);
    }
}

void SetPitchVariation(AppState& state, Event& event, float semitones) {
    // The value is a fraction of 24 semitones: 12 semitones stores 0.5, and a negative input
    // stores 0.
    Store(state, event.pitchVariation, std::clamp(semitones / 24.0f, 0.0f, 1.0f), Recorded::ByGesture);
    Store(state, event.locked, false, Recorded::ByGesture);
}

void ToggleScaleTuning(AppState& state, Project& project, std::int32_t index) {
    Event* event = FindEvent(project, index);
    if (event == nullptr) return;
    PushUndo("Scale Tuning");
    // Any override below 2 becomes 2, and 2 or above becomes 0; the clicked event decides the new
    // value and every selected event takes the same one.
    const std::int32_t value = event->scaleTuneOverride < 2 ? 2 : 0;
    event->scaleTuneOverride = value;
    for (std::int32_t other : state.selectedEvents) {
        if (Event* e = FindEvent(project, other)) e->scaleTuneOverride = value;
    }
    // Without rendered layers there is nothing to update, though the undo step is already pushed.
    if (project.results.empty()) return;
    // A refused start (a job or the picture read runs) leaves the request
    // to the frame, which retries.
    if (state.backgroundJob.active.load() || !RebuildCacheAsync("Updating scale tuning...", false)) {
        state.audioUpdateRequested.store(true);
    }
}

void SetFillLayers(AppState& state, Event& event, std::int32_t layers) {
    // A count of 0 stores 1, and 30 stores 24. These edits record no step, so they keep the
    // project marked until it is saved.
    Store(state, event.fillLayers, std::clamp(layers, 1, 24), Recorded::Never);
    Store(state, event.locked, false, Recorded::Never);
}

void LinkEventScene(AppState& state, Event& event, std::int32_t scene) {
    // Every negative scene becomes -1. Unlinking leaves the lock as it was; linking locks a Bed
    // and unlocks every other kind.
    Store(state, event.sceneLink, scene < 0 ? -1 : scene, Recorded::Never);
    if (scene >= 0) Store(state, event.locked, IsKind(event.shape, EventKind::Bed), Recorded::Never);
}

void SetSceneCrossfade(AppState& state, Event& event, std::int32_t frames) {
    Store(state, event.sceneCrossfade, std::clamp(frames, 0, 120), Recorded::Never);
}

void TraceCurvesFromPicture(AppState& state, Event& event, const TraceAnalysis& analysis, float videoOffset) {
    // The video's axis is the timeline shifted back by videoOffset, so the span's first sample
    // reads the analysis at time - syncOffset - videoOffset.
    const float start = event.time - event.syncOffset - videoOffset;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Point i is sampled i/255 of the duration past the start.
        const float t = start + static_cast<float>(i) * event.duration / 255.0f;
        // Twice the composite value, kept within 0.05..1, so a curve never reaches zero.
        event.intensity[static_cast<std::size_t>(i)] = std::clamp(2.0f * analysis.CompositeAt(t), 0.05f, 1.0f);
        // Luma is mapped to 0.3..0.8 and then kept within 0.05..0.95.
        event.weight[static_cast<std::size_t>(i)] = std::clamp(0.5f * analysis.LumaAt(t) + 0.3f, 0.05f, 0.95f);
    }
    event.locked = false;
    state.unsavedChanges = true;
}

void ToggleEventBus(Project& project, std::int32_t index) {
    Event* event = FindEvent(project, index);
    if (event == nullptr) return;
    // Regrouping and reallocating rewrite layers a job or export reads.
    if (!UiMayEditProject()) {
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return;
    }
    PushUndo("Bus");
    // Group 2 becomes 1, and any other effective group becomes 2.
    const std::int32_t group = EffectiveGroup(*event) == 2 ? 1 : 2;
    // An override equal to the kind's default is stored as -1, so the event follows its default
    // again rather than pinning it.
    event->groupOverride = group == DefaultGroupForKind(event->shape) ? -1 : group;
    // The event takes the stereo setting of the bus it joins.
    event->stereo = project.trackLayout.groups[static_cast<std::size_t>(group)].stereo;
    event->locked = false;
    RegroupLayers(project);
}

void RegroupLayers(Project& project) {
    const auto count = static_cast<std::int32_t>(project.events.size());
    for (LayerResult& layer : project.results) {
        // Layers whose event index is out of range keep their old group but are still included in
        // the reallocation.
        if (layer.eventIdx >= 0 && layer.eventIdx < count) {
            layer.group = EffectiveGroup(project.events[static_cast<std::size_t>(layer.eventIdx)]);
        }
    }
    AllocateTracks(project);
}

}  // namespace korvel
