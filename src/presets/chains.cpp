/*
 * Saves a selection of events as a chain file, reads chain files back into ChainList, and places a
 * chain into the open project. FormatChain writes each listed event as JSON, timed from the
 * earliest listed one, and SaveChainTo writes that text atomically. ScanChainFolder reads each
 * matching file through ReadChainFile (ReadChainJson, then ResolveChainIdentities), and
 * ReloadChains sorts the result by name. PlaceChainAtPlayhead checks that the project may be
 * edited and pushes an undo step. Project::InstantiateChain then appends the events under one
 * folder name, builds and renders the new Clip layers, and selects what it added.
 */
#include "presets/chains.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <new>
#include <sstream>
#include <stdexcept>

#include "app/frame_work.h"
#include "engine/clip_event.h"
#include "engine/layer_render.h"
#include "engine/published_layers.h"
#include "engine/track_allocation.h"
#include "engine/voice_gain.h"
#include "engine/voice_sync.h"
#include "library/file_id.h"
#include "library/id_hashing.h"
#include "library/waveform.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/user_folders.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_json_read.h"
#include "project/undo.h"

namespace korvel {

// Index
// [SECTION] Process-wide state
// [SECTION] Writer
// [SECTION] Reader
// [SECTION] Saving and the list
// [SECTION] Placing

namespace fs = std::filesystem;

// [SECTION] Process-wide state

std::vector<Chain> ChainList;  // UI thread only

// [SECTION] Writer

namespace {

// Negative values fail the first test, so the cast to size_t is only reached for indices that are
// zero or above.
bool IsIndex(std::int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// Writes one event as an object whose time is relative to `t0`. A few keys are written only when
// they differ from what ReadChainEntry assumes when they are missing. The clip keys appear only
// for a Clip with a pinned file, and the bed lists only for a Bed that has files.
void WriteChainEvent(JsonWriter& writer, const Event& event, float t0) {
    writer.BeginObject();
    writer.WriteFloat("relTime", event.time - t0);
    writer.WriteFloat("syncOffset", event.syncOffset);
    writer.WriteString("keywords", TextOf(event.keywords));
    writer.WriteInt("shape", event.shape);
    writer.WriteInt("intensityMode", event.intensityMode);
    writer.WriteFloat("duration", event.duration);
    writer.WriteFloat("spread", event.spread);
    writer.WriteFloat("weightCenter", event.weightCenter);
    writer.WriteFloat("intensityScale", event.intensityScale);
    writer.WriteFloat("weightOffset", event.weightOffset);
    writer.WriteFloat("alloyMorph", event.alloyMorph);
    // A variation of 0.001 or less is left out and reads back as the reader's default of 0.
    if (event.pitchVariation > 0.001f) writer.WriteFloat("pitchVariation", event.pitchVariation);
    writer.WriteFloat("reverbSend", event.reverbSend);
    writer.WriteFloat("gain", event.gain);
    writer.WriteInt("fillLayers", event.fillLayers);
    writer.WriteInt("groupOverride", event.groupOverride);
    writer.WriteBool("stereo", event.stereo);
    writer.WriteBool("hero", event.hero);
    writer.WriteBool("alloy", event.alloy);
    if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0') {
        writer.WriteString("pinnedFile", TextOf(event.pinnedFile));
        if (!event.pinnedFileId.empty()) writer.WriteString("pinnedFileId", event.pinnedFileId);
        writer.WriteFloat("clipSourceOffset", event.clipSourceOffset);
        writer.WriteFloat("clipSourceDuration", event.clipSourceDuration);
        writer.WriteFloat("clipFadeIn", event.clipFadeIn);
        writer.WriteFloat("clipFadeOut", event.clipFadeOut);
        // A rate within 0.001 of 1 is left out and reads back as 1. A reversed flag is written
        // only when set, since a missing one reads as false.
        if (std::fabs(event.clipPitchRate - 1.0f) > 0.001f) writer.WriteFloat("clipPitchRate", event.clipPitchRate);
        if (event.clipReverse) writer.WriteBool("clipReverse", true);
    }
    if (IsKind(event.shape, EventKind::Bed) && !event.pinnedFiles.empty()) {
        WriteStringList(writer, "pinnedFiles", event.pinnedFiles);
        WriteIdentityLists(writer, event.pinnedFileIds);
        if (!event.bedLayerLoop.empty()) WriteNumberList(writer, "bedLayerLoop", event.bedLayerLoop);
        if (!event.bedLayerWeight.empty()) WriteNumberList(writer, "bedLayerWeight", event.bedLayerWeight);
    }
    // An empty filter writes no key, and a missing key reads back as empty text.
    if (event.libFilter[0] != '\0') writer.WriteString("libFilter", TextOf(event.libFilter));
    writer.WriteCurve("weight", event.weight);
    writer.WriteCurve("intensity", event.intensity);
    writer.EndObject();
}

}  // namespace

// Finds the earliest time among the valid indices first, so relTime starts at 0. Events at 4.0 s
// and 5.5 s are written as 0 and 1.5. Invalid indices are skipped in both passes, an index listed
// twice writes its event twice, and with no valid index the list is simply empty.
std::string FormatChain(std::string_view name, const std::vector<Event>& events,
                        const std::vector<std::int32_t>& indices) {
    float t0 = FLT_MAX;
    for (std::int32_t index : indices)
        if (IsIndex(index, events.size())) t0 = std::min(t0, events[static_cast<std::size_t>(index)].time);

    JsonWriter writer;
    // The top-level object is opened by hand at depth 1, so its keys are written one level in, as
    // the writer's own objects would be.
    writer.stream << '{';
    writer.depth = 1;
    writer.WriteString("format", "KorvelChain");
    writer.WriteInt("formatVersion", kChainFormatVersion);
    writer.WriteString("createdBy", AppVersion);
    writer.WriteString("name", name);
    writer.WriteKey("events");
    // The list opens on the key's line; its events start one level deeper.
    writer.stream.text.push_back('[');
    ++writer.depth;
    // The array was opened without the writer's help, so the flag is cleared to keep a comma off
    // the first event.
    writer.needsComma = false;
    for (std::int32_t index : indices)
        if (IsIndex(index, events.size())) WriteChainEvent(writer, events[static_cast<std::size_t>(index)], t0);
    writer.EndArray();
    // Closes the object opened by hand above, on its own line.
    writer.stream << "\n}";
    return std::move(writer.stream.text);
}

// [SECTION] Reader

namespace {

// A missing key, or any value that is not a JSON boolean, reads as false.
bool ReadBool(const JsonValue& value) { return value.type() == JsonType::Bool && value.boolean(); }

// Builds one entry. Every missing key takes the default given here. The shape is clamped to a
// valid kind and defaults to Bloom. The intensity mode is held to 0..2, fill layers to 0..24 and
// pitch variation to 0..1. Clip fields are read only for a Clip, and the bed lists only for a Bed,
// matching what WriteChainEvent writes.
ChainEntry ReadChainEntry(const JsonValue& object) {
    ChainEntry entry;
    EventPreset& preset = entry.preset;
    entry.relTime = ReadJsonFloat(object.Get("relTime"), 0.0f);
    entry.syncOffset = ReadJsonFloat(object.Get("syncOffset"), 0.0f);
    CopyText(preset.keywords, ReadJsonText(object.Get("keywords")));
    preset.shape = ReadClampedInt(object.Get("shape"), KindValue(EventKind::Bloom), 0, kEventKindCount - 1);
    preset.intensityMode = ReadClampedInt(object.Get("intensityMode"), 0, 0, 2);
    preset.duration = ReadJsonFloat(object.Get("duration"), 2.0f);
    preset.spread = ReadJsonFloat(object.Get("spread"), 0.3f);
    preset.weightCenter = ReadJsonFloat(object.Get("weightCenter"), 0.5f);
    preset.intensityScale = ReadJsonFloat(object.Get("intensityScale"), 1.0f);
    preset.weightOffset = ReadJsonFloat(object.Get("weightOffset"), 0.0f);
    preset.alloyMorph = ReadJsonFloat(object.Get("alloyMorph"), 0.35f);
    preset.pitchVariation = ReadJsonFloat(object.Get("pitchVariation"), 0.0f, 0.0f, 1.0f);
    preset.reverbSend = ReadJsonFloat(object.Get("reverbSend"), -1.0f);
    preset.gain = ReadJsonFloat(object.Get("gain"), 1.0f);
    preset.fillLayers = ReadClampedInt(object.Get("fillLayers"), 0, 0, 24);
    preset.groupOverride = ReadJsonInt(object.Get("groupOverride"), -1);
    preset.stereo = ReadBool(object.Get("stereo"));
    entry.hero = ReadBool(object.Get("hero"));
    entry.alloy = ReadBool(object.Get("alloy"));
    if (IsKind(preset.shape, EventKind::Clip)) {
        CopyText(preset.pinnedFile, ReadJsonText(object.Get("pinnedFile")));
        preset.pinnedFileId = std::string(ReadJsonText(object.Get("pinnedFileId")));
        preset.clipSourceOffset = ReadJsonFloat(object.Get("clipSourceOffset"), 0.0f);
        preset.clipSourceDuration = ReadJsonFloat(object.Get("clipSourceDuration"), 0.0f);
        preset.clipFadeIn = ReadJsonFloat(object.Get("clipFadeIn"), -1.0f);
        preset.clipFadeOut = ReadJsonFloat(object.Get("clipFadeOut"), -1.0f);
        preset.clipPitchRate = ReadJsonFloat(object.Get("clipPitchRate"), 1.0f);
        preset.clipReverse = ReadBool(object.Get("clipReverse"));
    }
    if (IsKind(preset.shape, EventKind::Bed)) ReadPinnedFileLists(object, preset);
    CopyText(preset.libFilter, ReadJsonText(object.Get("libFilter")));
    // Both curves start flat at 0.5 before the stored curves are read over them.
    preset.weight.fill(0.5f);
    preset.intensity.fill(0.5f);
    ReadCurveJson(object.Get("weight"), preset.weight);
    ReadCurveJson(object.Get("intensity"), preset.intensity);
    return entry;
}

}  // namespace

// A file whose "events" is missing or not an array gives the chain its name and no entries.
Chain ReadChainJson(const JsonValue& root) {
    Chain chain;
    CopyText(chain.name, ReadJsonText(root.Get("name")));
    const JsonValue& events = root.Get("events");
    if (events.type() != JsonType::Array) return chain;
    chain.entries.reserve(events.array().size());
    for (const JsonValue& object : events.array()) chain.entries.push_back(ReadChainEntry(object));
    return chain;
}

// Pairs the entries with the JSON events by position, stopping at the shorter of the two lists. It
// runs after ReadChainJson, because the Clip ids it computes depend on the pinned paths already
// read.
void ResolveChainIdentities(const JsonValue& root, Chain& chain) {
    const JsonValue& events = root.Get("events");
    for (std::size_t i = 0; i < chain.entries.size() && i < events.array().size(); ++i) {
        EventPreset& preset = chain.entries[i].preset;
        if (IsKind(preset.shape, EventKind::Clip) && preset.pinnedFileId.empty() && preset.pinnedFile[0] != '\0')
            preset.pinnedFileId = ComputeFileId(std::string(TextOf(preset.pinnedFile))).id;
        // A bed's ids are registered as stored; missing ones stay missing
        // until the bed is placed.
        if (IsKind(preset.shape, EventKind::Bed)) RegisterPinnedFileIds(events.array()[i], preset, false);
    }
}

// Reads through the shared preset-file reader with the chain limits and format version. The
// callback fills the chain only when the file parses.
Chain ReadChainFile(const std::string& path) {
    static constexpr PresetFileKind kChainFile{"Chain", "Chains", kChainFileLimit, kChainFormatVersion};
    Chain chain;
    const bool read = ReadPresetJsonFile(path, kChainFile, [&chain](const JsonValue& root) {
        chain = ReadChainJson(root);
        ResolveChainIdentities(root, chain);
    });
    // A failed read throws away anything the callback filled. The path is set in every case, so a
    // broken file still has an entry in the list.
    if (!read) chain = Chain{};
    chain.sourcePath = path;
    return chain;
}

// [SECTION] Saving and the list

bool SaveChainTo(const std::string& folder, std::string_view name, const std::vector<Event>& events,
                 const std::vector<std::int32_t>& indices, std::error_code& error, std::string* failure) {
    // Cleared first so that a false return with no error always means "nothing to save".
    error.clear();
    // Returns without creating the folder when no index names an event.
    if (std::none_of(indices.begin(), indices.end(), [&](std::int32_t i) { return IsIndex(i, events.size()); }))
        return false;
    // Shared failure path: formats the reason from the path and `error`, prints it, and hands it
    // to the caller when asked.
    const auto fail = [&](const std::string& path) {
        std::string why = WriteFailureReason(path, error);
        std::printf("[Chains] Not saved: %s\n", why.c_str());
        if (failure != nullptr) *failure = std::move(why);
        return false;
    };
    // Parents are created too, so the folder may be several levels deep.
    fs::create_directories(folder, error);
    if (error) return fail(folder);
    const std::string path = PresetSavePath(folder, name, kChainExtension, "group");
    // The atomic write leaves any earlier file of this chain whole if writing fails.
    if (!WriteFileAtomic(path, FormatChain(name, events, indices), error)) return fail(path);
    return true;
}

bool SaveChain(std::string_view name, const std::vector<Event>& events, const std::vector<std::int32_t>& indices,
               std::error_code& error, std::string* failure) {
    error.clear();
    const std::string folder = ChainsFolder();
    // With no chains folder, the reason is reported while `error` stays clear.
    if (folder.empty()) {
        if (failure != nullptr) *failure = kNoPresetFolderReason;
        return false;
    }
    return SaveChainTo(folder, name, events, indices, error, failure);
}

void ScanChainFolder(const std::string& folder, std::vector<Chain>& chains) {
    if (folder.empty()) return;
    std::vector<std::string> paths;
    std::error_code error;
    // Listing stops at the first directory error and keeps the paths found up to that point, so a
    // folder that cannot be opened yields no chains.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string extension = it->path().extension().string();
        // Pipes and devices are no chains: they would list as nameless entries.
        if ((extension == kChainExtension || extension == ".json") && IsRegularFile(it->path().string()))
            paths.push_back(it->path().string());
    }
    // Directory order varies: sorted paths keep equal names in one order.
    std::sort(paths.begin(), paths.end());
    // Every path becomes an entry, including files that fail to read, which then show with no
    // name.
    for (const std::string& path : paths) chains.push_back(ReadChainFile(path));
}

// Clears and rescans the list, so any index taken from ChainList before this call may now name
// another chain.
void ReloadChains(AppState& app) {
    app.PresetMenusDirty = true;
    ChainList.clear();
    ScanChainFolder(ChainsFolder(), ChainList);
    auto folded = [](std::string_view text) {
        std::string out(text);
        // The byte goes through unsigned char first, so bytes above 127 stay in tolower's valid
        // input range. Only ASCII letters fold.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    // A stable sort keeps names that fold equal, such as "rain" and "Rain", in the sorted path
    // order from the scan.
    std::stable_sort(ChainList.begin(), ChainList.end(), [&](const Chain& a, const Chain& b) {
        return folded(TextOf(a.name)) < folded(TextOf(b.name));
    });
}

void ReloadChains() { ReloadChains(GlobalAppState); }

// [SECTION] Placing

namespace {

// The folder field's size minus its terminating zero: the most bytes a folder name may take.
constexpr std::size_t kFolderBytes = sizeof(Event::folder) - 1;

// At most `bytes` of `text`, never ending inside a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Makes a project event from an entry at `time` + relTime. It clears the trace gain and user
// shape, and starts the event unmuted and unlocked. A Clip comes back locked, using its pinned
// file, with its clip weight set to -1. A Bed uses its pinned files only when it has some.
Event EventFromEntry(const ChainEntry& entry, float time, const std::string& folder) {
    const EventPreset& preset = entry.preset;
    Event event;
    event.userShapeIdx = -1;
    event.traceGain.fill(0.0f);
    event.hasTraceGain = false;
    event.time = time + entry.relTime;
    event.syncOffset = entry.syncOffset;
    event.duration = preset.duration;
    CopyText(event.keywords, TextOf(preset.keywords));
    event.shape = preset.shape;
    event.intensityMode = preset.intensityMode;
    event.spread = preset.spread;
    event.weightCenter = preset.weightCenter;
    event.intensityScale = preset.intensityScale;
    event.weightOffset = preset.weightOffset;
    event.alloyMorph = preset.alloyMorph;
    event.pitchVariation = preset.pitchVariation;
    event.reverbSend = preset.reverbSend;
    event.gain = preset.gain;
    event.fillLayers = preset.fillLayers;
    event.groupOverride = preset.groupOverride;
    event.stereo = preset.stereo;
    CopyText(event.libFilter, TextOf(preset.libFilter));
    event.weight = preset.weight;
    event.intensity = preset.intensity;
    event.hero = entry.hero;
    event.alloy = entry.alloy;
    CopyText(event.folder, folder);
    event.muted = false;
    event.locked = false;
    if (IsKind(preset.shape, EventKind::Clip)) {
        CopyText(event.pinnedFile, TextOf(preset.pinnedFile));
        // The id finds the file again after it moved.
        event.pinnedFileId = preset.pinnedFileId;
        event.clipSourceOffset = preset.clipSourceOffset;
        event.clipSourceDuration = preset.clipSourceDuration;
        event.clipFadeIn = preset.clipFadeIn;
        event.clipFadeOut = preset.clipFadeOut;
        event.clipPitchRate = preset.clipPitchRate;
        event.clipReverse = preset.clipReverse;
        event.clipWeight = -1.0f;
        event.usePinnedFile = true;
        event.locked = true;
    } else if (IsKind(preset.shape, EventKind::Bed)) {
        // A saved bed comes back with its files; the next sync lays them out.
        event.pinnedFiles = preset.pinnedFiles;
        event.pinnedFileIds = preset.pinnedFileIds;
        event.bedLayerLoop = preset.bedLayerLoop;
        event.bedLayerWeight = preset.bedLayerWeight;
        event.usePinnedFile = !event.pinnedFiles.empty();
    }
    // Only the two kinds that carry files get their file ids completed.
    if (IsKind(preset.shape, EventKind::Clip) || IsKind(preset.shape, EventKind::Bed)) EnsureEventFileIds(event);
    return event;
}

// The new Clip layers into the live engine, as RenderEvent prepares one
// event, with the scale tuning off.
void RenderNewClips(AppState& state, Project& project, const std::vector<std::int32_t>& clips) {
    PlaybackEngine& engine = LivePlaybackEngine;
    {
        LayerStorageEdit edit(project);
        AllocateTracks(project);
        // Lane use is reset to zero so the count that follows starts from nothing for every group.
        for (TrackGroupLayout& group : project.trackLayout.groups) group.usedLanes = 0;
        UpdateGroupLaneCounts(project.trackLayout, project.results);
    }
    const std::vector<float> gains = SetUpEngineForProject(engine, project);
    // Cleared before the new voices are rendered into the engine.
    engine.ready.store(false, std::memory_order_release);
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    for (std::int32_t clip : clips) {
        for (std::size_t i = 0; i < project.results.size(); ++i) {
            if (project.results[i].eventIdx != clip) continue;
            RenderLayerVoice(engine, project.results[i], static_cast<std::int32_t>(i), state.projectSampleRate,
                             gains.data(), eventCount, project.events.data(), 0, 0, false);
        }
    }
    LevelMixAfterEdit(engine);
    CheckRenderCacheIntegrity();
    // Puts playback back at the playhead after the engine was set up again.
    LocatePlayback(engine, state.playhead);
}

}  // namespace

// Gives placed events a folder not already used by the project. For "Storm Hit", with "Storm Hit"
// and "Storm Hit 2" taken, it returns "Storm Hit 3". A 63-byte name with suffix " 2" is cut to 61
// bytes first.
std::string ChainFolderName(std::string_view name, const std::vector<Event>& events) {
    const std::string_view base = CutUtf8(name, kFolderBytes);
    if (base.empty()) return {};
    // The transparent comparator lets the string_view `base` be looked up without first building a
    // string.
    std::set<std::string, std::less<>> taken;
    for (const Event& event : events)
        if (event.folder[0] != '\0') taken.emplace(TextOf(event.folder));
    if (taken.count(base) == 0) return std::string(base);
    // The suffix always fits: the name gives way to it, so the search ends.
    for (int n = 2;; ++n) {
        // Appended rather than built with " " + ...: GCC 12 warns falsely
        // (-Wrestrict) on a literal added in front of a temporary string.
        std::string suffix = " ";
        suffix += std::to_string(n);
        const std::string candidate = std::string(CutUtf8(base, kFolderBytes - suffix.size())) + suffix;
        if (taken.count(candidate) == 0) return candidate;
    }
}

// Appends the chain's events after the existing ones, so `first` is the index of the first new
// event. Each new Clip gets its layers built and its waveform loaded, and takes its duration from
// its first built layer. Only those clips are rendered into the live engine. The selection is
// replaced by all the new events, with the first one current; an empty chain leaves nothing
// selected.
void Project::InstantiateChain(AppState& state, const Chain& chain, float time) {
    const std::string folder = ChainFolderName(TextOf(chain.name), events);
    const auto first = static_cast<std::int32_t>(events.size());
    for (const ChainEntry& entry : chain.entries) events.push_back(EventFromEntry(entry, time, folder));
    // The folder is linked as a group only when the setting asks for it and the chain has a name.
    if (state.chainsImportAsGroup && !folder.empty()) state.linkedGroups.insert(folder);

    std::vector<std::int32_t> clips;
    for (auto index = first; index < static_cast<std::int32_t>(events.size()); ++index) {
        const Event& event = events[static_cast<std::size_t>(index)];
        if (!IsKind(event.shape, EventKind::Clip) || event.pinnedFile[0] == '\0') continue;
        // Builds the clip's layers in `results`; the loop below then reads the length that build
        // produced.
        RelinkAndBuildClipEvent(*this, index, GlobalAppState.protectSilence);
        LoadWaveformOverview(std::string(TextOf(event.pinnedFile)).c_str());
        for (const LayerResult& layer : results) {
            if (layer.eventIdx != index) continue;
            events[static_cast<std::size_t>(index)].duration = layer.duration;
            break;
        }
        clips.push_back(index);
    }
    if (!clips.empty()) RenderNewClips(state, *this, clips);

    state.selectedEvents.clear();
    state.selectedEvent = -1;
    for (auto index = first; index < static_cast<std::int32_t>(events.size()); ++index)
        state.selectedEvents.insert(index);
    if (!chain.entries.empty()) state.selectedEvent = first;
}

// The index is checked against ChainList before anything else. The undo step is pushed before the
// project changes, so undoing returns to the state before placing.
bool PlaceChainAtPlayhead(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= ChainList.size()) return false;
    AppState& state = GlobalAppState;
    // A build or an export reads the events and layers this would add to.
    if (!UiMayEditProject(state)) {
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return false;
    }
    PushUndo("Place Chain");
    CurrentProject.InstantiateChain(state, ChainList[static_cast<std::size_t>(index)], state.playhead);
    return true;
}

}  // namespace korvel
