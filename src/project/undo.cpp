#include "project/undo.h"

#include <bit>
#include <mutex>
#include <utility>

#include "playback/playback_engine.h"
#include "project/app_state.h"

namespace korvel {

std::deque<UndoSnapshot> UndoStack;
std::deque<UndoSnapshot> RedoStack;

namespace {

// UI thread: the voices of the snapshot the last step restored, until the
// voice synchronisation takes them.
HeardVoices RestoredVoices;

HeardVoices CaptureHeardVoices() {
    HeardVoices heard;
    heard.loudnessSettings = LoudnessSettingsKey();
    PlaybackEngine& engine = LivePlaybackEngine;
    const UncountedVoiceLock lock(engine.voiceMutex);  // only reads
    heard.voices.reserve(engine.voices.size());
    for (const Voice& voice : engine.voices)
        heard.voices.push_back({voice.resultId, voice.measureKey, voice.gain, voice.baseGain, voice.normGain});
    return heard;
}

// Moves the current state onto `to` and restores the newest entry of `from`.
void Step(std::deque<UndoSnapshot>& from, std::deque<UndoSnapshot>& to) {
    if (from.empty()) return;
    to.push_back(CaptureUndoSnapshot());
    // The step moves across under its own name, so Redo names what Undo took.
    to.back().name = from.back().name;
    RestoreUndoSnapshot(from.back());
    RestoredVoices = std::move(from.back().heard);
    from.pop_back();
}

}  // namespace

UndoSnapshot CaptureUndoSnapshot() {
    const Project& project = CurrentProject;
    UndoSnapshot snapshot;
    snapshot.events = project.events;
    snapshot.results = project.results;
    snapshot.userShapes = project.userShapes;
    snapshot.bannedFiles = project.bannedFiles;
    snapshot.bannedFileIds = project.bannedFileIds;
    snapshot.scenes = project.scenes;
    snapshot.linkedGroups = GlobalAppState.linkedGroups;
    snapshot.buildSeed = project.buildSeed;
    snapshot.built = project.built;
    if (project.built) snapshot.heard = CaptureHeardVoices();
    return snapshot;
}

void RestoreUndoSnapshot(const UndoSnapshot& snapshot) {
    Project& project = CurrentProject;
    {
        // The voices' curves are matched to events again by the voice
        // synchronisation that follows an undo; until then they play without.
        // Their length stays: it marks the voices that follow a curve.
        std::lock_guard guard(LivePlaybackEngine.voiceMutex);
        if (&project.events != &snapshot.events) project.events = snapshot.events;
        for (Voice& voice : LivePlaybackEngine.voices) voice.eventCurve.reset();
    }
    if (&project.results != &snapshot.results) project.results = snapshot.results;
    if (&project.userShapes != &snapshot.userShapes) project.userShapes = snapshot.userShapes;
    if (&project.bannedFiles != &snapshot.bannedFiles) project.bannedFiles = snapshot.bannedFiles;
    if (&project.bannedFileIds != &snapshot.bannedFileIds) project.bannedFileIds = snapshot.bannedFileIds;
    if (&project.scenes != &snapshot.scenes) project.scenes = snapshot.scenes;
    std::set<std::string>& linked = GlobalAppState.linkedGroups;
    if (&linked != &snapshot.linkedGroups) linked = snapshot.linkedGroups;
    project.buildSeed = snapshot.buildSeed;
    project.built = snapshot.built;
    // A restore is an edit of its own: caches keyed on the revision (the
    // events list's weight summaries) must not keep the undone state.
    ++project.revision;
}

void PushUndo(std::string name) {
    UndoStack.push_back(CaptureUndoSnapshot());
    UndoStack.back().name = std::move(name);
    if (UndoStack.size() > kMaxUndoSteps) UndoStack.pop_front();
    RedoStack.clear();
    GlobalAppState.unsavedChanges = true;
}

void PushUndoSnapshot(UndoSnapshot snapshot, std::string name) {
    snapshot.name = std::move(name);
    UndoStack.push_back(std::move(snapshot));
    if (UndoStack.size() > kMaxUndoSteps) UndoStack.pop_front();
    RedoStack.clear();
    GlobalAppState.unsavedChanges = true;
}

const std::string& NextUndoName(bool redo) {
    static const std::string kNone;
    const std::deque<UndoSnapshot>& stack = redo ? RedoStack : UndoStack;
    return stack.empty() ? kNone : stack.back().name;
}

void Undo() { Step(UndoStack, RedoStack); }

void Redo() { Step(RedoStack, UndoStack); }

HeardVoices TakeRestoredVoices() { return std::exchange(RestoredVoices, HeardVoices{}); }

std::uint64_t LoudnessSettingsKey() {
    const PlaybackEngine& engine = LivePlaybackEngine;
    std::uint64_t key = engine.normalizeLUFS ? 1 : 0;
    for (const float target : engine.groupTargetLUFS) key = key * 1000003u + std::bit_cast<std::uint32_t>(target);
    return key * 1000003u + static_cast<std::uint32_t>(engine.sampleRate.load(std::memory_order_acquire));
}

void ClearUndoHistory() {
    UndoStack.clear();
    RedoStack.clear();
    RestoredVoices = HeardVoices{};
}

}  // namespace korvel
