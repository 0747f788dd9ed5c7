// [SECTION] Names
// [SECTION] Rendering
// [SECTION] Bounce
// [SECTION] Revert
#include "project/bounce.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dsp/limiter.h"
#include "engine/bed_event.h"
#include "engine/clip_event.h"
#include "engine/published_layers.h"
#include "engine/track_allocation.h"
#include "engine/voice_sync.h"
#include "library/bwf_writer.h"
#include "library/file_id.h"
#include "library/id_hashing.h"
#include "library/waveform.h"
#include "playback/offline_mix.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/user_folders.h"
#include "project/app_state.h"
#include "project/event_curves.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/utf8_text.h"
#include "project/undo.h"

namespace korvel {

namespace {

// Acquire loads, so a job or export that has just started is seen here and blocks both bounce and
// revert.
bool ProjectBusy(const AppState& state) {
    return state.backgroundJob.active.load(std::memory_order_acquire) ||
           state.exportRunning.load(std::memory_order_acquire);
}

// Any failure of stat, not only a missing file, reads as no file there, so such a name counts as
// free.
bool FileStatusKnown(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The duration of the event's first layer, when it has one.
void TakeLayerDuration(Project& project, std::int32_t index) {
    // Stops at the first result whose eventIdx matches; an event with no layer keeps the duration
    // it had.
    for (const LayerResult& layer : project.results) {
        if (layer.eventIdx != index) continue;
        project.events[static_cast<std::size_t>(index)].duration = layer.duration;
        return;
    }
}

}  // namespace

// [SECTION] Names

std::string BounceFileName(const std::string& automaticName) {
    // Bad UTF-8 becomes spaces, characters barred from file names are dropped and trailing blanks
    // trimmed, so "Hit: 01 " gives "Hit 01".
    std::string name;
    // Names made from file names may carry tabs, escapes or broken UTF-8.
    for (char c : CleanUtf8(automaticName, ' '))
        if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos) name += c;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name.empty() ? "Bounce" : name;
}

std::string UniqueBouncePath(const std::string& folder, const std::string& name) {
    // Returns a bare name, not a path: the name itself when "<folder>/<name>.wav" is free, else
    // the first free "<name> 2" to "<name> 9999".
    if (!FileStatusKnown(folder + "/" + name + ".wav")) return name;
    for (int k = 2; k <= 9999; ++k) {
        const std::string candidate = name + " " + std::to_string(k);
        if (!FileStatusKnown(folder + "/" + candidate + ".wav")) return candidate;
    }
    // An empty result tells the caller that every candidate was taken, and the bounce is
    // abandoned.
    return {};
}

// [SECTION] Rendering

std::int32_t BounceClipGroup(const PlaybackEngine& engine, const std::set<std::int32_t>& events) {
    // Stays -1 until the first heard voice sets it; groups {2,2} give 2, while {2,3}, {0} or no
    // heard voice give 1.
    std::int32_t shared = -1;
    for (const Voice& voice : engine.voices) {
        if (events.count(voice.eventIndex) == 0 || voice.muted || voice.frameCount < 1) continue;
        // Clamped, so a group outside the layout counts as its nearest valid index.
        const std::int32_t group = std::clamp(voice.group, 0, kTrackGroupCount - 1);
        if (shared >= 0 && group != shared) return 1;
        shared = group;
    }
    // A Clip's layer can sit in group 1 or 2 only.
    return shared == 2 ? 2 : 1;
}

std::string RenderBounce(const PlaybackEngine& engine, const std::set<std::int32_t>& events, const std::string& folder,
                         const std::string& name, float projectEnd, std::int32_t clipGroup, float& startSeconds,
                         float& lengthSeconds) {
    // The same test BounceClipGroup uses: selected, not muted and holding frames.
    auto bounced = [&](const Voice& voice) {
        return events.count(voice.eventIndex) != 0 && !voice.muted && voice.frameCount >= 1;
    };
    bool any = false;
    float start = 0.0f, end = 0.0f;
    for (const Voice& voice : engine.voices) {
        if (!bounced(voice)) continue;
        // The span runs from the earliest start to the latest end of the heard voices.
        start = any ? std::min(start, voice.startTime) : voice.startTime;
        end = any ? std::max(end, voice.startTime + voice.duration) : voice.startTime + voice.duration;
        any = true;
    }
    // Only what is heard: nothing plays before 0 or after the project's end,
    // and a Clip can neither start before 0 nor run past the end.
    start = std::max(start, 0.0f);
    end = std::min(end, projectEnd);
    // With nothing heard, or with the span emptied by the clipping, no file is written.
    if (!any || !(end > start)) return {};
    const int rate = engine.sampleRate;
    // One frame beyond the rounded-up span: 1.5 s at 48000 Hz gives 72000 + 1 = 72001 frames.
    const double exact = std::ceil(static_cast<double>(end - start) * rate) + 1.0;
    // A rate below 1 or more than an hour of frames is refused; the negated test also refuses NaN.
    if (rate < 1 || !(exact <= static_cast<double>(rate) * 3600.0)) return {};
    const auto frames = static_cast<std::int64_t>(exact);

    // The Clip plays under its own group's fader: each voice is mixed
    // relative to it, so at unity when they share that group.
    const auto GroupGainOf = [&](std::int32_t group) {
        return engine.groupGain[static_cast<std::size_t>(std::clamp(group, 0, kTrackGroupCount - 1))];
    };
    const float clipFader = GroupGainOf(clipGroup);
    std::vector<float> left(static_cast<std::size_t>(frames), 0.0f), right(static_cast<std::size_t>(frames), 0.0f);
    for (std::size_t k = 0; k < engine.voices.size(); ++k) {
        const Voice& voice = engine.voices[k];
        if (events.count(voice.eventIndex) == 0) continue;
        const float fader = GroupGainOf(voice.group);
        // A voice in a group at fader 1.0 under a Clip group at 0.5 gets gain 2.0, so it sounds as
        // before once the Clip's fader applies; a zero Clip fader passes the raw fader.
        const float gain = clipFader > 0.0f ? fader / clipFader : fader;
        MixVoiceOffline(voice, k, engine, left.data(), right.data(), frames, rate, gain, start);
    }
    // The limiter runs on the finished mix, just before it is written.
    LimitStereo(engine.limiter, left.data(), right.data(), frames);
    const std::string path = folder + "/" + name + ".wav";
    // The output parameters are set only after the file is written.
    if (!WriteBWFStereo(path, left.data(), right.data(), frames, rate, start, name.c_str())) return {};
    startSeconds = start;
    // Taken from the frame count, so it holds the extra frame: 72001 / 48000 ≈ 1.50002 s.
    lengthSeconds = static_cast<float>(static_cast<double>(frames) / rate);
    return path;
}

// [SECTION] Bounce

bool BounceSelectionToClip() {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    if (state.selectedEvents.empty() || !project.built || ProjectBusy(state)) return false;
    std::set<std::int32_t> selected;
    // Indices outside the event list are dropped; the set sorts them and removes duplicates.
    for (std::int32_t index : state.selectedEvents)
        if (index >= 0 && static_cast<std::size_t>(index) < project.events.size()) selected.insert(index);
    if (selected.empty()) return false;

    // Runs before BounceClipGroup and RenderBounce, which both read engine.voices.
    LoadPendingVoices(engine, project.results);
    const std::string folder = BouncesFolder();
    if (folder.empty()) return false;
    // The set is ascending, so the name comes from the lowest selected index.
    const Event& first = project.events[static_cast<std::size_t>(*selected.begin())];
    // Zeroed, so when AutoName writes nothing the display label is used instead.
    char automatic[64] = {};
    first.AutoName(automatic, sizeof automatic);
    const std::string name =
        UniqueBouncePath(folder, BounceFileName(automatic[0] != '\0' ? automatic : EventDisplayLabel(project, first)));
    if (name.empty()) return false;
    // A path the Clip cannot hold would be written and then lost.
    if (folder.size() + name.size() + 5 >= sizeof(Event::pinnedFile)) return false;
    float start = 0.0f, length = 0.0f;
    const std::int32_t group = BounceClipGroup(engine, selected);
    const std::string path = RenderBounce(engine, selected, folder, name, project.totalDuration, group, start, length);
    if (path.empty()) return false;

    // Undo is pushed only once the file exists, so a failed bounce leaves no undo entry.
    PushUndo("Bounce to Clip");
    std::vector<Event> sources;
    for (std::int32_t index : selected) {
        sources.push_back(project.events[static_cast<std::size_t>(index)]);
        // Stored relative to the Clip's start: an event at 12.5 s bounced from 10 s keeps 2.5 s.
        sources.back().time -= start;
    }
    const auto oldCount = static_cast<std::int32_t>(project.events.size());
    // Deleting in descending order keeps the indices still waiting to be deleted valid.
    std::vector<std::int32_t> deleted(selected.rbegin(), selected.rend());
    for (std::int32_t index : deleted) {
        project.DeleteEvent(index);
        state.RemoveEventFromSelection(index);
    }
    // Takes the count from before the deletions.
    RemoveEventVoices(deleted, oldCount);

    Event clip;
    clip.time = start;
    clip.shape = KindValue(EventKind::Clip);
    clip.userShapeIdx = -1;
    clip.weightCenter = 0.3f;
    clip.duration = 2.0f;
    clip.spread = 0.0f;
    clip.weight.fill(0.5f);
    clip.intensity.fill(1.0f);
    clip.groupOverride = group;
    // The Clip takes its stereo setting from the track group chosen for it.
    clip.stereo = project.trackLayout.groups[static_cast<std::size_t>(group)].stereo;
    CopyText(clip.pinnedFile, path);
    std::uint64_t fingerprint = 0, size = 0;
    // If fingerprinting fails, pinnedFileId keeps its default.
    if (ComputeFileFingerprint(path, fingerprint, size)) clip.pinnedFileId = AssignFileId(path, fingerprint, size).id;
    clip.usePinnedFile = true;
    clip.locked = true;
    clip.clipFadeIn = 0.0f;
    clip.clipFadeOut = 0.0f;
    clip.bounceSource = std::move(sources);
    project.events.push_back(std::move(clip));
    // The Clip is appended, so it is the last event.
    const auto index = static_cast<std::int32_t>(project.events.size()) - 1;
    // The layer must exist before TakeLayerDuration reads its duration and before tracks are
    // allocated and the event is rendered.
    RelinkAndBuildClipEvent(project, index, GlobalAppState.protectSilence);
    TakeLayerDuration(project, index);
    LoadWaveformOverview(path.c_str());
    AllocateTracks(project);
    RenderEvent(index);
    CheckRenderCacheIntegrity();
    LocatePlayback(engine, state.playhead);

    // The selection becomes the new Clip alone.
    state.selectedEvents = {index};
    state.selectedEvent = index;
    state.activeTab = 0;
    state.scrollToSelection = true;
    // The release store pairs with any reader that loads the flag with acquire.
    state.audioUpdateRequested.store(true, std::memory_order_release);
    return true;
}

// [SECTION] Revert

bool RevertBounce(std::int32_t n) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    // A revert replaces voices and layers a running build or export reads.
    if (ProjectBusy(state) || n < 0 || static_cast<std::size_t>(n) >= project.events.size()) return false;
    // Only a Clip that still holds bounce sources can be reverted.
    if (!IsKind(project.events[static_cast<std::size_t>(n)].shape, EventKind::Clip) ||
        project.events[static_cast<std::size_t>(n)].bounceSource.empty())
        return false;

    PushUndo("Revert Bounce");
    // Copied before DeleteEvent removes it.
    const Event clip = project.events[static_cast<std::size_t>(n)];
    const float c = clip.time;
    const auto oldCount = static_cast<std::int32_t>(project.events.size());
    project.DeleteEvent(n);
    state.RemoveEventFromSelection(n);
    RemoveEventVoices({n}, oldCount);

    std::vector<std::int32_t> restored;
    for (const Event& stored : clip.bounceSource) {
        Event event = stored;
        // Relative times are added back to the Clip's current time: a Clip moved to 20 s brings
        // the 2.5 s event back at 22.5 s.
        event.time = c + stored.time;
        EnsureEventFileIds(event);
        // Appended, so the restored events take consecutive indices after the existing ones.
        project.events.push_back(std::move(event));
        restored.push_back(static_cast<std::int32_t>(project.events.size()) - 1);
    }
    std::vector<std::int32_t> toBuild;
    for (std::int32_t index : restored) {
        const std::int32_t kind = project.events[static_cast<std::size_t>(index)].shape;
        // Nested Clips are built and rendered now, Beds sync their layers, and every other kind is
        // queued for a later render.
        if (IsKind(kind, EventKind::Clip)) {
            RelinkAndBuildClipEvent(project, index, GlobalAppState.protectSilence);
            TakeLayerDuration(project, index);
            RenderEvent(index);
        } else if (IsKind(kind, EventKind::Bed)) {
            // The edit object lives for the whole of the sync.
            LayerStorageEdit edit(project);
            SyncBedEventLayers(project, index, GlobalAppState.protectSilence);
        } else {
            toBuild.push_back(index);
        }
    }
    AllocateTracks(project);
    CheckRenderCacheIntegrity();
    // When nothing is queued, any earlier pending render is left as it was.
    if (!toBuild.empty()) {
        state.pendingRenderEvents = toBuild;
        state.pendingRenderMode = 4;
    }
    LocatePlayback(LivePlaybackEngine, state.playhead);
    state.audioUpdateRequested.store(true, std::memory_order_release);

    state.selectedEvents = std::set<std::int32_t>(restored.begin(), restored.end());
    // bounceSource was checked to be non-empty, so front() exists.
    state.selectedEvent = restored.front();
    state.activeTab = 0;
    return true;
}

}  // namespace korvel
