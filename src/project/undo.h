#pragma once
// Undo and redo by whole snapshots of the editable part of the project.
// Settings, the track layout and the application state are not part of it,
// except the linked groups: they name folders of the events, so they travel
// with them. An edit that only appends (a paste) keeps what it appended
// instead: a copy of a large project would cost it seconds.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "project/event.h"
#include "project/layer.h"
#include "project/project.h"

namespace korvel {

// How a layer's voice was heard when a snapshot was taken: its gains, and
// the key of the layer state and loudness settings it was rendered from.
struct HeardVoice {
    std::int32_t layerId = 0;
    std::uint64_t renderedFrom = 0;  // the voice's measure key
    float gain = 1.0f;
    float baseGain = 1.0f;
    float normGain = 1.0f;
};

// The live voices beside a snapshot, so that an undo gives them back as they
// were heard: a voice rendered again by the step (a re-roll renders its whole
// event) would otherwise be measured against today's bus, and the gains of a
// full build's mix ceiling were lost to the light levelling.
struct HeardVoices {
    std::vector<HeardVoice> voices;
    // The loudness settings they were measured with; another value means
    // the settings changed since and the voices are measured again.
    std::uint64_t loudnessSettings = 0;
};

// What a step that only appended events, their layers and voices holds
// (undo.cpp): those appended, or the counts to cut back to, and the lanes.
struct AppendedStep;

struct UndoSnapshot {
    std::vector<Event> events;
    std::vector<LayerResult> results;
    std::vector<UserShape> userShapes;
    std::vector<std::string> bannedFiles;
    std::vector<std::string> bannedFileIds;
    std::vector<Scene> scenes;
    std::set<std::string> linkedGroups;
    // The seed the layers were drawn from: after an undo the recorded seed
    // makes the layers the undo brought back, not those it took away. The
    // re-roll count is left to run on, so a re-roll after an undo offers
    // another sound than the one undone.
    std::uint32_t buildSeed = 0;
    bool built = false;
    HeardVoices heard;
    // What the step takes back, for the Edit menu ("Gain"); empty for steps
    // the menu names plainly.
    std::string name;
    // Set for a step that only appended: the fields above are then unused.
    std::shared_ptr<AppendedStep> appended;
    // The history position (UnsavedChanges) of the state this entry gives
    // back: a step onto it is no change when it is the one saved.
    std::uint64_t position = 0;
};

inline constexpr std::size_t kMaxUndoSteps = 50;

// Newest entry at the back of each. UI thread only: PushUndo, Undo, Redo and
// the new and open operations change them.
extern std::deque<UndoSnapshot> UndoStack;  // at most kMaxUndoSteps after a push
extern std::deque<UndoSnapshot> RedoStack;  // emptied by every push

UndoSnapshot CaptureUndoSnapshot();
// Writes the snapshot into CurrentProject. The events are replaced under the
// live engine's voice lock, and every voice's curve reference is dropped
// until the voices are synchronised again.
void RestoreUndoSnapshot(const UndoSnapshot& snapshot);

// Call before every edit: records the project as it is and moves the
// history to a new position, which no file holds yet.
// `name` is the step's name in the Edit menu ("Build"): every step has one,
// so the menu always says what Undo will take.
void PushUndo(std::string name);
// An edit that runs over several frames (a drag, a field from focus to
// commit) takes its snapshot at its start and pushes it only at its end,
// when it changed something: one named step, as PushUndo would have made.
void PushUndoSnapshot(UndoSnapshot snapshot, std::string name);
// Before an edit that only appends events with their layers and voices and
// deals the lanes again (a paste): the step records the counts and every
// layer's lane, and its undo takes away what was appended (kept for the
// redo), so that neither copies the project. Every other edit uses PushUndo.
void PushAppendUndo(std::string name);
// Before asking for a background job that may end having changed nothing (a
// build stopped before its first event): a step as PushUndo makes it, that
// the job's end may take back. ArmJobUndo, when the job starts, ties it to
// that job; SettleJobUndo, when a job ends, keeps the step when `changed`,
// else drops it with the redo steps and the position as they were. Both
// do nothing when no such step waits, or when another step came after it.
void PushJobUndo(std::string name);
void ArmJobUndo();
void SettleJobUndo(bool changed);
// The name of the step Undo (Redo) would take next; empty when there is
// none or it has no name.
const std::string& NextUndoName(bool redo);
// Each does nothing when its stack is empty. Each moves the history to the
// position of the state it restores: the project is then changed unless that
// is the position saved.
void Undo();
void Redo();
// The voices of the snapshot the last Undo or Redo restored, handed once to
// the voice synchronisation that follows it; empty afterwards.
HeardVoices TakeRestoredVoices();
// The live engine's loudness settings, as HeardVoices records them.
std::uint64_t LoudnessSettingsKey();
// A new or opened project starts without history.
void ClearUndoHistory();

}  // namespace korvel
