#pragma once
// The inspector's edits of the selected events, apart from their widgets so
// that each rule holds whatever draws it. Each finished edit is one undo
// step; each marks the project changed only when it changes a value, so
// quitting never loses one silently and an idle frame marks nothing. UI
// thread only.
#include <cstdint>
#include <utility>
#include <vector>

#include "project/event.h"

namespace korvel {

struct AppState;
struct Event;
struct Project;
struct PlaybackEngine;
class LiveValuesEdit;

// The event `index` designates, or null when it is out of range.
Event* FindEvent(Project& project, std::int32_t index);

// Flips `muted` and bumps the project's revision; the event's live voices
// take the event's mute, or their own layer's when it is unmuted.
void ToggleEventMute(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t index);
// One undo step, as every edit takes.
void ToggleEventLock(Event& event);

// Rebuilding one event needs a built project and no background job.
bool CanRebuildEvent(const AppState& state, const Project& project);
// Undo snapshot, unlock, and the one-event render request; false when refused.
bool RequestEventRebuild(AppState& state, Project& project, std::int32_t index);

// An edit that runs from a widget's activation to its end (a drag from
// press to release, a field from focus to commit) is one undo step: the
// events it began on go back as they were then. Only the fields `differs`
// compares decide whether there was an edit, so a widget whose press also
// starts a step of its own (a curve stroke, the sync marker) adds none.
using EventDiffers = bool (*)(const Event& before, const Event& now);
struct EditGesture {
    std::vector<std::pair<std::int32_t, Event>> before;  // empty: none runs
    EventDiffers differs = nullptr;
    const char* name = "";
};
// A gesture still open (its widget vanished before its end) is ended first.
void BeginEditGesture(EditGesture& gesture, const Project& project, const std::vector<std::int32_t>& events,
                      EventDiffers differs, const char* name);
// Pushes the step when an event of the gesture differs; closes it either way.
void EndEditGesture(EditGesture& gesture, const Project& project);

// Empties the palette filter of every selected event (one undo step).
void ClearSelectionPaletteFilter(AppState& state, Project& project);
// Unpins every file of the event, in both the list and the single-file
// form older files keep (one undo step).
void ClearEventPins(AppState& state, Event& event);

// The editors' vertical drags (dy pixels over an editor eh high) shift the
// weight offset (-1..1) or scale the intensity (0..2), and unlock the event.
// These, the resets, the gain and the pitch variation run inside an edit
// gesture: they mark the project only until the gesture's step records them.
void DragWeightOffset(AppState& state, Event& event, float dy, float eh);
void DragIntensityScale(AppState& state, Event& event, float dy, float eh);
// Double clicks put them back to 0 and 1.
void ResetWeightOffset(AppState& state, Event& event);
void ResetIntensityScale(AppState& state, Event& event);

// The sync point at fraction u (clamped 0..1) of the event; every kind but
// Spot re-shapes its default intensity curve around it. While stopped the
// playhead and the picture follow the event.
void MoveSyncPoint(AppState& state, Event& event, float u);

// The gain field shows dB, with silence at its floor.
inline constexpr float kGainFloorDb = -24.0f;
float GainToDb(float gain);
// Stores 10^(dB/20) (never 0: the floor is a level) in the event and its
// live voices.
void SetEventGainDb(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t index, float db);
// The same within `edit`: the gains of several events, heard as one change.
void SetEventGainDb(AppState& state, Project& project, LiveValuesEdit& edit, std::int32_t index, float db);
// `semitones` 0..24 of variation, stored as a fraction; unlocks the event.
void SetPitchVariation(AppState& state, Event& event, float semitones);

// Flips scale tuning between following the project and forced off for the
// selection (undo snapshot), then has the cache rebuilt when layers exist:
// at once, or after the running job.
void ToggleScaleTuning(AppState& state, Project& project, std::int32_t index);

// The fill layer count, 1..24; unlocks the event.
void SetFillLayers(AppState& state, Event& event, std::int32_t layers);

// Links the event to scene `scene` (-1 unlinks); a Bed linked to a scene is
// locked to it.
void LinkEventScene(AppState& state, Event& event, std::int32_t scene);

// The scene crossfade in frames, 0..120.
void SetSceneCrossfade(AppState& state, Event& event, std::int32_t frames);

// Fills both curves from the picture over the event's span. The analysis
// runs on the video's own axis, which starts `videoOffset` seconds into the
// timeline; the span starts at time - syncOffset.
struct TraceAnalysis;
void TraceCurvesFromPicture(AppState& state, Event& event, const TraceAnalysis& analysis, float videoOffset);

// Moves the event to the other FX bus (undo snapshot); every layer takes its
// event's group again and the tracks are reallocated. Refused with the busy
// status while a job or an export reads the layers.
void ToggleEventBus(Project& project, std::int32_t index);
// Every layer takes its event's group; the tracks are reallocated.
void RegroupLayers(Project& project);

}  // namespace korvel
