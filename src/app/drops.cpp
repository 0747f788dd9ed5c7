// Drops from the desktop.
//
// [SECTION] Sorting dropped names
// [SECTION] Receiving a drop
// [SECTION] Dropped sound files
#include "app/drops.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "app/frame_work.h"
#include "engine/clip_event.h"
#include "engine/layer_render.h"
#include "engine/published_layers.h"
#include "engine/track_allocation.h"
#include "engine/voice_gain.h"
#include "library/file_id.h"
#include "library/library.h"
#include "library/palettes.h"
#include "library/waveform.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/event_editing.h"
#include "project/file_io.h"
#include "project/project.h"
#include "project/undo.h"

namespace korvel {

// [SECTION] Sorting dropped names

namespace {

constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "mov", "m4v", "avi", "mkv", "webm", "mxf"};
constexpr std::array<std::string_view, 8> kSoundExtensions = {"wav", "aif", "aiff", "flac",
                                                               "ogg", "mp3", "w64", "caf"};

constexpr float kClipWeightCenter = 0.3f;
constexpr float kMinimumClipDuration = 0.1f;  // seconds: an unreadable file still makes a visible clip
constexpr float kNotAFileStatusSeconds = 4.0f;

}  // namespace

// Takes the text after the last dot and lowers it, changing only ASCII A to Z. It returns empty
// when there is no dot, or when the last dot sits before the last slash or backslash, so it
// belongs to a folder name. Examples: "Kick.WAV" gives "wav"; "C:\\takes.v2\\shot" gives ""; "a."
// gives "".
std::string DroppedNameExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t separator = name.find_last_of("/\\");
    if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) return {};
    std::string extension(name.substr(dot + 1));
    // Only bytes from 'A' to 'Z' change; every other byte, non-ASCII ones included, passes through
    // as it is.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// An exact match against the lowercase list, so callers must pass DroppedNameExtension's result;
// an uppercase or dotted extension never matches.
bool IsVideoExtension(std::string_view lowerExtension) {
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), lowerExtension) != kVideoExtensions.end();
}

bool IsSoundExtension(std::string_view lowerExtension) {
    return std::find(kSoundExtensions.begin(), kSoundExtensions.end(), lowerExtension) != kSoundExtensions.end();
}

// Tests run in a fixed order: folder, then video extension, then sound extension; anything else is
// Ignored.
DroppedKind ClassifyDroppedName(const std::string& name) {
    // The folder test comes first: a folder called "takes.wav" or "cut.mov"
    // is scanned, never loaded as a file it is not.
    std::error_code error;
    // The error_code overload does not throw: a missing or unreadable path counts as not a folder
    // and falls through to the extension tests. An empty name skips the filesystem call.
    if (!name.empty() && std::filesystem::is_directory(std::filesystem::path(name), error)) {
        return DroppedKind::Folder;
    }
    const std::string extension = DroppedNameExtension(name);
    if (IsVideoExtension(extension)) return DroppedKind::Video;
    if (IsSoundExtension(extension)) return DroppedKind::Sound;
    return DroppedKind::Ignored;
}

// [SECTION] Receiving a drop

void BeginDrop(DropState& drop) {
    // Each drop starts a fresh list. Names gathered for a drop that never completed are discarded
    // here.
    drop.receivingNames.clear();
    drop.receiving = true;
}

void AddDroppedName(DropState& drop, std::string name) {
    // Empty names are never stored, so classification never sees one.
    if (!name.empty()) drop.receivingNames.push_back(std::move(name));
}

// Sorts the names gathered since BeginDrop into three places: the video slot, the folder list and
// the arriving sounds. It returns whether any name was taken. Special files post a status and are
// skipped; Ignored names vanish without a word. x and y are stored as the drop position.
bool CompleteDrop(DropState& drop, float x, float y, bool altHeld) {
    drop.receiving = false;
    drop.dropX = x;
    drop.dropY = y;
    // The hover flags are reset so that only this drop's names set them; the return value is read
    // from them.
    drop.hoverFolder = drop.hoverAudio = drop.hoverVideo = false;
    bool tookSound = false;
    for (std::string& name : drop.receivingNames) {
        // A pipe or device named like a sound or a video would stall the
        // frame that opens it.
        if (const FileKind kind = KindOfFile(name); IsSpecialFile(kind)) {
            // The skipped name still leaves the loop's other names to be sorted; one special file
            // does not cancel the drop.
            PostStatus(NotAFileText(name, kind), kNotAFileStatusSeconds);
            continue;
        }
        switch (ClassifyDroppedName(name)) {
            case DroppedKind::Video:
                drop.droppedVideo = std::move(name);  // a later video replaces an earlier one
                drop.hoverVideo = true;
                break;
            case DroppedKind::Folder:
                // Folders accumulate across drops. Sounds go to arrivingAudio, kept apart from
                // droppedAudio until EndDropHoverFrame moves them.
                drop.droppedFolderPaths.push_back(std::move(name));
                drop.hoverFolder = true;
                break;
            case DroppedKind::Sound:
                drop.arrivingAudio.push_back(std::move(name));
                drop.hoverAudio = tookSound = true;
                break;
            case DroppedKind::Ignored:
                break;
        }
    }
    // Clearing keeps a later CompleteDrop from sorting the same names again.
    drop.receivingNames.clear();
    // Sounds joining a drop that is still held follow that drop's Alt.
    if (tookSound && drop.droppedAudio.empty()) drop.altAtDrop = altHeld;
    // Unlike altAtDrop, dragAltHeld lasts one frame: EndDropHoverFrame clears it.
    drop.dragAltHeld = altHeld;
    return drop.hoverFolder || drop.hoverAudio || drop.hoverVideo;
}

// Runs at the end of the frame in which the panels set the drop targets. Arriving sounds join
// droppedAudio in order. Only a batch that lands on an empty list copies the frame's targets
// (library, scene, inspector) into the held fields that ChooseDropRule reads. A batch joining
// sounds already held keeps the first batch's targets.
void EndDropHoverFrame(DropState& drop) {
    if (!drop.arrivingAudio.empty()) {
        if (drop.droppedAudio.empty()) {
            drop.heldOverLibrary = drop.dropOverLibrary;
            drop.heldTargetScene = drop.dropTargetScene;
            drop.heldOverInspector = drop.dropOverInspector;
        }
        drop.droppedAudio.insert(drop.droppedAudio.end(), drop.arrivingAudio.begin(), drop.arrivingAudio.end());
        drop.arrivingAudio.clear();
    }
    // The panels set these again in the frame of the next drop.
    drop.hoverFolder = drop.hoverAudio = drop.hoverVideo = false;
    drop.dragAltHeld = false;
    drop.dropOverLibrary = false;
    drop.dropOverInspector = false;
    // -1 means no scene lies under the drop; ChooseDropRule only takes a held scene inside the
    // project's range.
    drop.dropTargetScene = -1;
}

// [SECTION] Dropped sound files

namespace {

// The range test comes first, so -1 or a stale index gives false and the events are never read
// past their end.
bool IsBedEvent(const Project& project, std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(project.events.size()) &&
           IsKind(project.events[static_cast<std::size_t>(index)].shape, EventKind::Bed);
}

// The selection is exactly one event, a Bed.
bool SelectedBedOnly(const AppState& state, const Project& project) {
    // The size test runs first and short-circuits, so begin() is only dereferenced on a set
    // holding exactly one index.
    return state.selectedEvents.size() == 1 && IsBedEvent(project, *state.selectedEvents.begin());
}

// The same bounds as IsBedEvent without the kind test. It checks indexes returned by the project
// operations, which may be -1.
bool IsEventIndex(const Project& project, std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(project.events.size());
}

void MakePaletteOfDrop(AppState& state, Library& library, const std::vector<std::string>& files) {
    // A result below 1, or no palettes at all, is taken as no palette made, and nothing else
    // changes. Otherwise the last palette in the list is taken as the new one and opened for
    // renaming with its name and focus.
    if (CreatePaletteFromFiles(library, files, std::string(), std::string()) < 1 || library.palettes.empty()) return;
    state.renamingPaletteIndex = static_cast<std::int32_t>(library.palettes.size()) - 1;
    CopyText(state.paletteRenameBuffer, library.palettes.back().name);
    state.paletteRenameFocus = true;
}

void AddLayersToBed(AppState& state, Project& project, Library& library, std::int32_t bed,
                    const std::vector<std::string>& files, const DropOperations& operations) {
    // Without addBedLayerFiles no layers are added, yet pendingBedLayout is still set to the bed.
    if (operations.addBedLayerFiles) operations.addBedLayerFiles(project, bed, files, &library);
    state.pendingBedLayout = bed;
}

// Adds one locked Clip event per file at the playhead and pins it to that file. It builds the
// clip's layers and afterwards re-renders only the new clips' voices. The old selection is
// replaced by the placed clips, and the last one placed becomes selectedEvent.
void PlaceClips(AppState& state, Project& project, PlaybackEngine& engine, const std::vector<std::string>& files,
                const DropOperations& operations) {
    state.selectedEvents.clear();
    state.selectedEvent = -1;
    for (const std::string& path : files) {
        const std::int32_t index = operations.addEvent ? operations.addEvent(project, state.playhead,
                                                                             KindValue(EventKind::Clip),
                                                                             kClipWeightCenter)
                                                       : -1;
        // A missing addEvent, or one that returns an invalid index, skips that file; no clip is
        // made for it.
        if (!IsEventIndex(project, index)) continue;
        {
            // The reference is confined to this block and taken again after the build, so none is
            // held across BuildClipEvent or LoadWaveformOverview.
            Event& clip = project.events[static_cast<std::size_t>(index)];
            CopyText(clip.pinnedFile, path);
            clip.pinnedFileId = ComputeFileId(path).id;
            clip.usePinnedFile = true;
            clip.locked = true;
        }
        {
            // The one writer of layers while no job runs, but the layer
            // storage is only ever moved under its lock.
            LayerStorageEdit edit(project);
            BuildClipEvent(project, index, GlobalAppState.protectSilence);
        }
        LoadWaveformOverview(path.c_str());
        Event& clip = project.events[static_cast<std::size_t>(index)];
        // The 0.1 s floor is what remains when no layer has a positive duration.
        clip.duration = std::max(kMinimumClipDuration, clip.duration);
        // The event spans the clip it got, however short the sound.
        for (const LayerResult& layer : project.results) {
            // Every layer of this event with a positive duration assigns the duration, so the last
            // such layer in results wins, even below the floor. Example: the floor gives 0.1; a
            // 2.5 s layer sets 2.5; a 0.05 s layer sets 0.05.
            if (layer.eventIdx == index && layer.duration > 0.0f) clip.duration = layer.duration;
        }
        state.selectedEvents.insert(index);
        state.selectedEvent = index;
    }

    // Tracks, lane counts and loudness targets are updated once for the whole drop, after all
    // clips exist.
    AllocateTracks(project);
    UpdateGroupLaneCounts(project.trackLayout, project.results);
    engine.normalizeLUFS = project.normalizeLUFS;
    // The loop runs over the engine's groups and reads the project's group of the same index. The
    // layout must hold at least as many groups as the engine.
    for (std::size_t group = 0; group < engine.groupTargetLUFS.size(); ++group) {
        engine.groupTargetLUFS[group] = project.trackLayout.groups[group].targetLUFS;
    }
    // A gain per event, indexed like the events, handed to each voice render together with the
    // event count.
    std::vector<float> gains;
    gains.reserve(project.events.size());
    for (const Event& event : project.events) gains.push_back(event.gain);

    // Ready is lowered before any voice is rendered; LevelMixAfterEdit raises it again once the
    // levels are set.
    engine.ready.store(false, std::memory_order_release);
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    for (std::size_t i = 0; i < project.results.size(); ++i) {
        LayerResult& layer = project.results[i];
        // Only layers of events in the selection are rendered, and the selection now holds exactly
        // the clips just placed.
        if (state.selectedEvents.count(layer.eventIdx) == 0) continue;
        RenderLayerVoice(engine, layer, static_cast<std::int32_t>(i), state.projectSampleRate, gains.data(),
                         eventCount, project.events.data(), 0, 0, false);
    }
    LevelMixAfterEdit(engine);  // marks the engine ready again
    LocatePlayback(engine, state.playhead);
}

}  // namespace

// The operations used by the running app. Each member forwards to Project or to AddBedLayerFiles,
// and a null library hands null palettes on. Callers may pass a DropOperations with empty members
// instead; HandleDroppedAudio then demotes the rule to Idle.
DropOperations FrameDropOperations = {
    .addEvent = [](Project& project, float time, std::int32_t kind, float weightCenter) {
        return project.AddEvent(time, kind, weightCenter);
    },
    .addSceneBed = [](Project& project, std::int32_t scene) { return project.AddSceneBed(scene); },
    .addBedLayerFiles =
        [](Project& project, std::int32_t event, const std::vector<std::string>& paths, Library* library) {
            return AddBedLayerFiles(project, event, paths, library != nullptr ? &library->palettes : nullptr);
        },
};

// Picks how the held sounds are used, taking the first match. Nothing held gives Idle. Over the
// library gives NewPalette. A held scene in range gives SceneBed. Over the inspector with a Bed as
// selectedEvent gives InspectorBed. Alt at the drop gives AltBed. Anything else gives Clips.
// Example: Alt held over scene 2 of 3 gives SceneBed; the Alt is not read.
DropRule ChooseDropRule(const AppState& state, const Project& project) {
    const DropState& drop = state.dropState;
    if (drop.droppedAudio.empty()) return DropRule::Idle;
    if (drop.heldOverLibrary) return DropRule::NewPalette;
    if (drop.heldTargetScene >= 0 && drop.heldTargetScene < static_cast<std::int32_t>(project.scenes.size())) {
        return DropRule::SceneBed;
    }
    if (drop.heldOverInspector && IsBedEvent(project, state.selectedEvent)) return DropRule::InspectorBed;
    if (drop.altAtDrop) return DropRule::AltBed;
    return DropRule::Clips;
}

// Carries out the chosen rule once on the held sounds, then clears the held targets so the next
// drop starts fresh. It returns the rule carried out. Idle comes back when nothing is held, when
// editing is not allowed, or when the rule's operations are missing.
DropRule HandleDroppedAudio(AppState& state, Project& project, Library& library, PlaybackEngine& engine,
                            const DropOperations& operations) {
    DropState& drop = state.dropState;
    if (drop.droppedAudio.empty()) return DropRule::Idle;
    // Jobs and the export read the project and the voices: the drop waits.
    if (!UiMayEditProject(state)) return DropRule::Idle;
    DropRule rule = ChooseDropRule(state, project);
    // A rule whose project operation is not handed in makes no edit at all,
    // not even an empty undo step.
    if ((rule == DropRule::SceneBed && (!operations.addSceneBed || !operations.addBedLayerFiles)) ||
        ((rule == DropRule::InspectorBed || rule == DropRule::AltBed) && !operations.addBedLayerFiles) ||
        (rule == DropRule::Clips && !operations.addEvent) ||
        (rule == DropRule::AltBed && !operations.addEvent && !SelectedBedOnly(state, project))) {
        // From here on an Idle rule still moves the files out of droppedAudio below, so those
        // sounds are discarded without an edit.
        rule = DropRule::Idle;
    }
    const std::vector<std::string> files = std::move(drop.droppedAudio);
    // A moved-from vector is left in an unspecified state; clearing it makes sure the same files
    // are not handled twice.
    drop.droppedAudio.clear();

    switch (rule) {
        case DropRule::NewPalette:
            MakePaletteOfDrop(state, library, files);
            break;
        case DropRule::SceneBed: {
            // The undo step is taken before the project changes, so undoing removes the bed and
            // its layers together.
            PushUndo("Add Bed");
            const std::int32_t bed =
                operations.addSceneBed ? operations.addSceneBed(project, drop.heldTargetScene) : -1;
            if (IsEventIndex(project, bed)) {
                AddLayersToBed(state, project, library, bed, files, operations);
                state.SelectEvent(bed);
            }
            break;
        }
        case DropRule::InspectorBed:
            PushUndo("Add Bed Layer");
            // ChooseDropRule returns InspectorBed only when selectedEvent is a Bed, so that event
            // receives the layers.
            AddLayersToBed(state, project, library, state.selectedEvent, files, operations);
            break;
        case DropRule::AltBed: {
            PushUndo("Add Bed");
            std::int32_t bed = -1;
            // A lone selected Bed receives the layers; otherwise a new Bed is added at the
            // playhead and locked.
            if (SelectedBedOnly(state, project)) {
                bed = *state.selectedEvents.begin();
            } else if (operations.addEvent) {
                bed = operations.addEvent(project, state.playhead, KindValue(EventKind::Bed), kClipWeightCenter);
                if (IsEventIndex(project, bed)) project.events[static_cast<std::size_t>(bed)].locked = true;
            }
            if (IsEventIndex(project, bed)) {
                AddLayersToBed(state, project, library, bed, files, operations);
                state.SelectEvent(bed);
            }
            break;
        }
        case DropRule::Clips:
            PushUndo("Place Clips");
            PlaceClips(state, project, engine, files, operations);
            break;
        case DropRule::Idle:
            break;
    }

    // These are reset after every rule, Idle included, so no target outlives the sounds it was
    // captured for.
    drop.altAtDrop = false;
    drop.dropTargetScene = -1;
    drop.heldOverLibrary = false;
    drop.heldTargetScene = -1;
    drop.heldOverInspector = false;
    return rule;
}

}  // namespace korvel
