#include "project/undo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "playback/playback_engine.h"
#include "project/app_state.h"

namespace korvel {

// A layer's lane: its track and groupTrack.
using LayerLane = std::array<std::int32_t, 2>;

struct AppendedStep {
    // True: the project holds what the step appended beyond the counts, and
    // stepping across takes it away; false: it is held below and stepping
    // across appends it again.
    bool inProject = true;
    std::size_t eventsBefore = 0;
    std::size_t resultsBefore = 0;
    // The lanes of the layers below resultsBefore on the side this entry
    // gives back: appending deals every lane again.
    std::vector<LayerLane> lanes;
    std::vector<Event> events;
    std::vector<LayerResult> results;
    std::vector<Voice> voices;
    std::vector<float> fadeIns;
    std::vector<float> fadeOuts;
    // As HeardVoices::loudnessSettings, when the entry was made.
    std::uint64_t loudnessSettings = 0;
};

std::deque<UndoSnapshot> UndoStack;
std::deque<UndoSnapshot> RedoStack;

namespace {

// UI thread only: the last history position given out. Each push names a
// new one, never reused, so no later state is taken for the saved one.
std::uint64_t LastHistoryPosition = 0;

std::uint64_t HistoryPosition() { return GlobalAppState.unsavedChanges.HistoryPosition(); }

void MoveToNewPosition() { GlobalAppState.unsavedChanges.MoveInHistory(++LastHistoryPosition); }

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

std::vector<LayerLane> LanesBelow(const std::vector<LayerResult>& layers, std::size_t count) {
    std::vector<LayerLane> lanes;
    lanes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) lanes.push_back({layers[i].track, layers[i].groupTrack});
    return lanes;
}

// Takes away what `step` appended (into the entry for the way back), or
// appends it again, and gives the layers below it their lanes back.
std::shared_ptr<AppendedStep> StepAcrossAppended(AppendedStep& step) {
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    auto back = std::make_shared<AppendedStep>();
    back->inProject = !step.inProject;
    back->eventsBefore = step.eventsBefore;
    back->resultsBefore = step.resultsBefore;
    back->loudnessSettings = LoudnessSettingsKey();
    // A drag pushes the snapshot it took at its start when it ends: one that
    // began before the paste leaves less than the paste appended.
    const std::size_t kept = std::min(step.resultsBefore, project.results.size());
    back->lanes = LanesBelow(project.results, kept);
    if (step.inProject) {
        const std::size_t events = std::min(step.eventsBefore, project.events.size());
        const auto eventsFrom = project.events.begin() + static_cast<std::ptrdiff_t>(events);
        back->events.assign(std::make_move_iterator(eventsFrom), std::make_move_iterator(project.events.end()));
        project.events.erase(eventsFrom, project.events.end());
        const auto layersFrom = project.results.begin() + static_cast<std::ptrdiff_t>(kept);
        back->results.assign(std::make_move_iterator(layersFrom), std::make_move_iterator(project.results.end()));
        project.results.erase(layersFrom, project.results.end());
        std::unordered_set<std::int32_t> taken;
        for (const LayerResult& layer : back->results) taken.insert(layer.id);
        const auto appended = [&](const Voice& voice) { return taken.count(voice.resultId) != 0; };
        const VoiceListEdit edit(engine);
        for (std::size_t j = 0; j < engine.voices.size(); ++j) {
            if (!appended(engine.voices[j])) continue;
            back->fadeIns.push_back(j < engine.voiceFadeIns.size() ? engine.voiceFadeIns[j] : 0.02f);
            back->fadeOuts.push_back(j < engine.voiceFadeOuts.size() ? engine.voiceFadeOuts[j] : 0.04f);
            back->voices.push_back(std::move(engine.voices[j]));
        }
        // The voices before the first taken stay as they were; moving them
        // out kept their ids.
        engine.voiceMutex.ChangedOnlyFrom(
            CompactVoicesLocked(engine, [&](const Voice& voice) { return !appended(voice); }));
    } else {
        project.events.insert(project.events.end(), std::make_move_iterator(step.events.begin()),
                              std::make_move_iterator(step.events.end()));
        std::unordered_map<std::int32_t, std::int32_t> indexOf;
        for (LayerResult& layer : step.results) {
            indexOf[layer.id] = static_cast<std::int32_t>(project.results.size());
            project.results.push_back(std::move(layer));
        }
        const VoicePublishBatch publishOnce(engine.voiceMutex);
        for (std::size_t j = 0; j < step.voices.size(); ++j) {
            Voice& voice = step.voices[j];
            const auto it = indexOf.find(voice.resultId);
            voice.resultIndex = it != indexOf.end() ? it->second : -1;
            AppendVoice(engine, std::move(voice), step.fadeIns[j], step.fadeOuts[j]);
        }
    }
    for (std::size_t i = 0; i < step.lanes.size() && i < project.results.size(); ++i) {
        project.results[i].track = step.lanes[i][0];
        project.results[i].groupTrack = step.lanes[i][1];
    }
    ++project.revision;
    return back;
}

// Moves the current state onto `to` and restores the newest entry of `from`.
void Step(std::deque<UndoSnapshot>& from, std::deque<UndoSnapshot>& to) {
    if (from.empty()) return;
    if (from.back().appended) {
        UndoSnapshot across;
        across.name = from.back().name;
        across.position = HistoryPosition();
        across.appended = StepAcrossAppended(*from.back().appended);
        // The voices the step did not touch are heard as they were on its
        // far side: every later step was taken back before this one.
        RestoredVoices = {};
        if (CurrentProject.built) RestoredVoices = CaptureHeardVoices();
        RestoredVoices.loudnessSettings = from.back().appended->loudnessSettings;
        GlobalAppState.unsavedChanges.MoveInHistory(from.back().position);
        from.pop_back();
        to.push_back(std::move(across));
        return;
    }
    to.push_back(CaptureUndoSnapshot());
    // The step moves across under its own name, so Redo names what Undo took.
    to.back().name = from.back().name;
    RestoreUndoSnapshot(from.back());
    RestoredVoices = std::move(from.back().heard);
    GlobalAppState.unsavedChanges.MoveInHistory(from.back().position);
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
    snapshot.position = HistoryPosition();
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

namespace {

// UI thread only: the step PushJobUndo made and what its push displaced,
// until the job it was made for ends. `push` tells whether a later step came
// on top of it.
struct JobStep {
    bool waiting = false;
    bool armed = false;
    std::uint64_t push = 0;
    std::deque<UndoSnapshot> redo;
    std::size_t dropped = 0;  // steps that fell off the bottom for it
    UndoSnapshot oldest;
};
JobStep PendingJobStep;      // UI thread only
std::uint64_t UndoPushes = 0;  // UI thread only: pushes made so far

}  // namespace

void PushUndo(std::string name) { PushUndoSnapshot(CaptureUndoSnapshot(), std::move(name)); }

void PushUndoSnapshot(UndoSnapshot snapshot, std::string name) {
    ++UndoPushes;
    snapshot.name = std::move(name);
    UndoStack.push_back(std::move(snapshot));
    if (UndoStack.size() > kMaxUndoSteps) UndoStack.pop_front();
    RedoStack.clear();
    MoveToNewPosition();
}

void PushAppendUndo(std::string name) {
    const Project& project = CurrentProject;
    UndoSnapshot snapshot;
    snapshot.appended = std::make_shared<AppendedStep>();
    AppendedStep& step = *snapshot.appended;
    step.eventsBefore = project.events.size();
    step.resultsBefore = project.results.size();
    step.lanes = LanesBelow(project.results, project.results.size());
    step.loudnessSettings = LoudnessSettingsKey();
    snapshot.position = HistoryPosition();
    PushUndoSnapshot(std::move(snapshot), std::move(name));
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

void PushJobUndo(std::string name) {
    JobStep step;
    // Moved, not copied: the push would empty the redo steps anyway, and the
    // oldest step would fall off the bottom.
    step.redo = std::move(RedoStack);
    RedoStack.clear();
    if (UndoStack.size() >= kMaxUndoSteps) {
        step.oldest = std::move(UndoStack.front());
        UndoStack.pop_front();
        step.dropped = 1;
    }
    PushUndo(std::move(name));
    step.push = UndoPushes;
    step.waiting = true;
    PendingJobStep = std::move(step);
}

void ArmJobUndo() {
    if (PendingJobStep.waiting) PendingJobStep.armed = true;
}

void SettleJobUndo(bool changed) {
    JobStep& step = PendingJobStep;
    if (!step.waiting || !step.armed) return;
    const bool ours = step.push == UndoPushes && !UndoStack.empty();
    if (!changed && ours) {
        GlobalAppState.unsavedChanges.MoveInHistory(UndoStack.back().position);
        UndoStack.pop_back();
        if (step.dropped != 0) UndoStack.push_front(std::move(step.oldest));
        RedoStack = std::move(step.redo);
    }
    step = JobStep{};
}

void ClearUndoHistory() {
    PendingJobStep = JobStep{};
    UndoStack.clear();
    RedoStack.clear();
    RestoredVoices = HeardVoices{};
}

}  // namespace korvel
