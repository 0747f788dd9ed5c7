/*
 * Formats a project as the JSON text of a project file and writes that text to disk.
 * FormatProjectText walks the save request and its project in a fixed order: header, settings,
 * lists, file references, user shapes, events, layers, export settings, scenes, reverb, then the
 * optical analysis. Events and layers go through WriteEventJson and WriteLayerJson, with every
 * audio path remapped through the CollectedAudioMap. WriteProjectFile checks the read limits and
 * the target, makes the folder, collects audio, formats the text, checks its real size, writes a
 * temporary, can keep a damaged original, and only then renames the temporary over the file.
 */
#include "project/project_file_write.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>

#include "library/file_id.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project_file_format.h"

namespace korvel {

// Index
// [SECTION] Layout helpers
// [SECTION] Events
// [SECTION] Layers
// [SECTION] Document
// [SECTION] Writing the file

namespace fs = std::filesystem;

namespace {

// [SECTION] Layout helpers


void WriteNumberArray(JsonWriter& writer, std::string_view key, std::span<const float> values) {
    // Each float is appended as raw text to the item buffer that BeginJsonArrayItem returns,
    // bypassing the writer's own key calls, so the comma flag is set by hand for the next item or
    // key.
    writer.WriteKey(key);
    writer.BeginArray();
    for (float value : values) {
        AppendJsonFloat(BeginJsonArrayItem(writer), value);
        writer.needsComma = true;
    }
    writer.EndArray();
}

// `remap` is applied to every entry before it is written: event paths pass through
// RemapCollectedPath, while file ids use an identity lambda so they are stored as they are.
template <typename Remap>
void WriteStringArray(JsonWriter& writer, std::string_view key, const std::vector<std::string>& values,
                      Remap remap) {
    writer.WriteKey(key);
    writer.BeginArray();
    for (const std::string& value : values) {
        BeginJsonArrayItem(writer);
        WriteJsonString(writer, remap(value));
    }
    writer.EndArray();
}

// The layout of the document's four top-level string lists: the bracket on
// the key's line, one entry per line, the closing bracket at line start.
void WriteInlineStringList(JsonWriter& writer, std::string_view key, const auto& values) {
    // Written as raw text rather than through BeginArray, so the brackets land where the layout
    // wants them. With values {"a","b"} the key is followed by `[`, then `\n  "a"`, `,\n  "b"` and
    // `\n]`; an empty list gives `[\n]`. The comma flag is set by hand because nothing here sets
    // it.
    writer.WriteKey(key) << '[';
    bool first = true;
    for (const std::string& value : values) {
        writer.stream << (first ? "\n  " : ",\n  ");
        WriteJsonString(writer, value);
        first = false;
    }
    writer.stream << "\n]";
    writer.needsComma = true;
}

void WriteText(JsonWriter& writer, std::string_view key, std::string_view text) { writer.WriteString(key, text); }

}  // namespace

// [SECTION] Events

void WriteEventJson(JsonWriter& writer, const Event& event, const CollectedAudioMap& map) {
    // The map is captured by reference and serves both pinnedFile and pinnedFiles, so pinned
    // sounds that were collected are stored under their collected paths.
    auto remap = [&map](const std::string& path) { return RemapCollectedPath(map, path); };

    // Keys without a guard are written for every event; each guarded key below is written only
    // when its value passes the guard, so a plain event carries fewer keys.
    writer.WriteFloat("time", event.time);
    writer.WriteFloat("duration", event.duration);
    writer.WriteFloat("spread", event.spread);
    writer.WriteFloat("weightCenter", event.weightCenter);
    writer.WriteFloat("intensityScale", event.intensityScale);
    writer.WriteFloat("weightOffset", event.weightOffset);
    writer.WriteFloat("syncOffset", event.syncOffset);
    writer.WriteInt("shape", event.shape);
    writer.WriteInt("intensityMode", event.intensityMode);
    writer.WriteInt("userShapeIdx", event.userShapeIdx);
    writer.WriteBool("locked", event.locked);
    if (event.muted) writer.WriteBool("muted", true);
    writer.WriteBool("hero", event.hero);
    writer.WriteBool("stereo", event.stereo);
    writer.WriteFloat("gain", event.gain);
    writer.WriteBool("alloy", event.alloy);
    writer.WriteFloat("alloyMorph", event.alloyMorph);
    // Guards use small tolerances: a pitchVariation of 0.0005 is dropped, and a negative
    // reverbSend, or a scaleTuneOverride of zero, writes no key.
    if (event.pitchVariation > 0.001f) writer.WriteFloat("pitchVariation", event.pitchVariation);
    if (event.scaleTuneOverride != 0) writer.WriteInt("scaleTuneOverride", event.scaleTuneOverride);
    if (event.fillLayers > 0) writer.WriteInt("fillLayers", event.fillLayers);
    if (event.reverbSend >= 0.0f) writer.WriteFloat("reverbSend", event.reverbSend);
    writer.WriteInt("groupOverride", event.groupOverride);
    // The crossfade is stored only together with a scene link; any negative sceneLink writes
    // neither key.
    if (event.sceneLink >= 0) {
        writer.WriteInt("sceneLink", event.sceneLink);
        writer.WriteInt("sceneCrossfade", event.sceneCrossfade);
    }
    if (event.sceneFill) writer.WriteInt("sceneFill", 1);
    WriteText(writer, "keywords", TextOf(event.keywords));

    // A pinned file is written only when its use flag is set and its buffer holds text; its id
    // goes only with it, so an id whose path is empty or unused is dropped.
    const bool writesPinnedFile = event.usePinnedFile && event.pinnedFile[0] != '\0';
    if (writesPinnedFile) {
        writer.WriteString("pinnedFile", remap(std::string(TextOf(event.pinnedFile))));
        if (!event.pinnedFileId.empty()) writer.WriteString("pinnedFileId", event.pinnedFileId);
    }
    // The ids, loops and weights are written only when there are pinned files. The loops are
    // copied into a float vector because WriteNumberArray takes a span of float.
    if (!event.pinnedFiles.empty()) {
        WriteStringArray(writer, "pinnedFiles", event.pinnedFiles, remap);
        if (!event.pinnedFileIds.empty()) {
            WriteStringArray(writer, "pinnedFileIds", event.pinnedFileIds, [](const std::string& id) { return id; });
        }
        if (!event.bedLayerLoop.empty()) {
            std::vector<float> loops(event.bedLayerLoop.begin(), event.bedLayerLoop.end());
            WriteNumberArray(writer, "bedLayerLoop", loops);
        }
        if (!event.bedLayerWeight.empty()) WriteNumberArray(writer, "bedLayerWeight", event.bedLayerWeight);
    }

    // Clip timing exists only for Clip-kind events; a negative clipWeight is left out, while
    // offset, duration and fades are always written for clips.
    if (IsKind(event.shape, EventKind::Clip)) {
        if (event.clipWeight >= 0.0f) writer.WriteFloat("clipWeight", event.clipWeight);
        writer.WriteFloat("clipSourceOffset", event.clipSourceOffset);
        writer.WriteFloat("clipSourceDuration", event.clipSourceDuration);
        writer.WriteFloat("clipFadeIn", event.clipFadeIn);
        writer.WriteFloat("clipFadeOut", event.clipFadeOut);
    }
    if (event.folder[0] != '\0') WriteText(writer, "folder", TextOf(event.folder));
    if (event.libFilter[0] != '\0') WriteText(writer, "libFilter", TextOf(event.libFilter));
    if (event.presetName[0] != '\0') WriteText(writer, "presetName", TextOf(event.presetName));
    writer.WriteCurve("weight", event.weight);
    writer.WriteCurve("intensity", event.intensity);
    if (event.hasTraceGain) {
        writer.WriteBool("hasTraceGain", true);
        writer.WriteCurve("traceGain", event.traceGain);
    }
    // Bounce sources are events themselves and are written by this same function as nested objects
    // with the same map, so chains of bounces nest as deep as they go.
    if (!event.bounceSource.empty()) {
        writer.WriteKey("bounceSource");
        writer.BeginArray();
        for (const Event& source : event.bounceSource) {
            writer.BeginObject();
            WriteEventJson(writer, source, map);
            writer.EndObject();
        }
        writer.EndArray();
    }
}

namespace {

// [SECTION] Layers

void WriteSourceRef(JsonWriter& writer, std::string_view key, const LayerSourceRef& source,
                    const CollectedAudioMap& map) {
    // The path is remapped through the collected map; an empty fileId writes no key, while offset,
    // duration and name are always written.
    writer.WriteKey(key);
    writer.BeginObject();
    writer.WriteString("filepath", RemapCollectedPath(map, source.filepath));
    if (!source.fileId.empty()) writer.WriteString("fileId", source.fileId);
    writer.WriteFloat("offset", source.offset);
    writer.WriteFloat("duration", source.duration);
    writer.WriteString("name", source.name);
    writer.EndObject();
}

// Writes the layer's keys into an object the caller has already opened; FormatProjectText wraps it
// in BeginObject and EndObject, LayerSavedText does not. userVolume and normGain are dropped
// within 0.001 of 1 (1.0005 is not written), pitch shifts within 0.001 of 0, deconOffset within
// 0.0001.
void WriteLayerJson(JsonWriter& writer, const LayerResult& layer, const CollectedAudioMap& map) {
    writer.WriteString("name", layer.name);
    writer.WriteString("filepath", RemapCollectedPath(map, layer.filepath));
    if (!layer.fileId.empty()) writer.WriteString("fileId", layer.fileId);
    writer.WriteFloat("sourceOffset", layer.sourceOffset);
    writer.WriteFloat("sourceDuration", layer.sourceDuration);
    writer.WriteFloat("startTime", layer.startTime);
    writer.WriteFloat("duration", layer.duration);
    writer.WriteFloat("weight", layer.weight);
    writer.WriteInt("eventIdx", layer.eventIdx);
    writer.WriteInt("track", layer.track);
    writer.WriteInt("group", layer.group);
    writer.WriteInt("groupTrack", layer.groupTrack);
    writer.WriteInt("procMode", layer.procMode);
    writer.WriteFloat("fadeIn", layer.fadeIn);
    writer.WriteFloat("fadeOut", layer.fadeOut);
    writer.WriteFloat("audioSyncOffset", layer.audioSyncOffset);
    writer.WriteBool("stereo", layer.stereo);
    writer.WriteBool("muted", layer.muted);
    if (layer.fillLoop) writer.WriteBool("fillLoop", true);
    writer.WriteFloat("layerGain", layer.layerGain);
    if (std::fabs(layer.userVolume - 1.0f) > 0.001f) writer.WriteFloat("userVolume", layer.userVolume);
    if (std::fabs(layer.normGain - 1.0f) > 0.001f) writer.WriteFloat("normGain", layer.normGain);
    if (std::fabs(layer.pitchShift) > 0.001f) writer.WriteFloat("pitchShift", layer.pitchShift);
    if (std::fabs(layer.pitchVarShift) > 0.001f) writer.WriteFloat("pitchVarShift", layer.pitchVarShift);
    if (std::fabs(layer.deconOffset) > 0.0001f) writer.WriteFloat("deconOffset", layer.deconOffset);
    // Each gain or EQ array is written only when its has-flag is set, whatever the array holds.
    if (layer.hasIntGain) WriteNumberArray(writer, "intGain", layer.intGain);
    if (layer.hasFillGain) WriteNumberArray(writer, "fillGain", layer.fillGain);
    if (layer.hasDeconGain) WriteNumberArray(writer, "deconGain", layer.deconGain);
    if (layer.hasEq) WriteNumberArray(writer, "eqGains", layer.eqGains);
    // Fill chunks belong to loop-fill layers only and are skipped when empty; the alloy morph,
    // algorithm and three source references are written only for alloy layers.
    if (layer.procMode == kProcModeLoopFill && !layer.fillChunks.empty()) {
        writer.WriteKey("fillChunks");
        writer.BeginArray();
        for (const FillChunk& chunk : layer.fillChunks) {
            writer.BeginObject();
            writer.WriteInt("s", chunk.s);
            writer.WriteInt("l", chunk.l);
            writer.WriteInt("x", chunk.x);
            writer.EndObject();
        }
        writer.EndArray();
    }
    if (layer.procMode == kProcModeAlloy) {
        writer.WriteFloat("alloyMorph", layer.alloyMorph);
        writer.WriteInt("alloyAlgo", layer.alloyAlgo);
        WriteSourceRef(writer, "alloyMid", layer.alloyMid, map);
        WriteSourceRef(writer, "alloyHigh", layer.alloyHigh, map);
        WriteSourceRef(writer, "alloyEnv", layer.alloyEnv, map);
    }
}

// [SECTION] Document

void WriteTrackLayout(JsonWriter& writer, const TrackLayout& layout) {
    // Writes one object per group, keyed "group0" upward to kTrackGroupCount - 1. The eight-byte
    // key buffer holds "group", two digits and the terminator; snprintf cuts a longer key short.
    writer.WriteKey("trackLayout");
    writer.BeginObject();
    writer.WriteBool("budgetMode", layout.budgetMode);
    for (int g = 0; g < kTrackGroupCount; ++g) {
        const TrackGroupLayout& group = layout.groups[static_cast<std::size_t>(g)];
        char key[8];
        std::snprintf(key, sizeof key, "group%d", g);
        writer.WriteKey(key);
        writer.BeginObject();
        WriteText(writer, "name", TextOf(group.name));
        writer.WriteInt("trackCount", group.trackCount);
        writer.WriteBool("stereo", group.stereo);
        writer.WriteFloat("targetLUFS", group.targetLUFS);
        writer.EndObject();
    }
    writer.EndObject();
}

// Inserts the single pinned id even when it is empty; WriteFileRefs erases the empty string
// afterwards.
void GatherEventIds(std::set<std::string>& ids, const Event& event) {
    ids.insert(event.pinnedFileId);
    ids.insert(event.pinnedFileIds.begin(), event.pinnedFileIds.end());
}

// The ids of layers, their alloy sources, events and banned files are gathered into a std::set,
// which drops duplicates and sorts them, so two layers sharing one id give one entry. The empty id
// is removed, and with no ids left no "fileRefs" key is written at all.
void WriteFileRefs(JsonWriter& writer, const Project& project, const CollectedAudioMap& map) {
    std::set<std::string> ids;
    for (const LayerResult& layer : project.results) {
        ids.insert(layer.fileId);
        ids.insert(layer.alloyMid.fileId);
        ids.insert(layer.alloyHigh.fileId);
        ids.insert(layer.alloyEnv.fileId);
    }
    // Bounce sources are left out: their files are found again by path.
    for (const Event& event : project.events) GatherEventIds(ids, event);
    ids.insert(project.bannedFileIds.begin(), project.bannedFileIds.end());
    ids.erase(std::string());
    if (ids.empty()) return;

    writer.WriteKey("fileRefs");
    writer.BeginArray();
    for (const std::string& id : ids) {
        FileIdResult known;
        // Each id is looked up in the file registry: hash and size are written only when it was
        // found and they are non-zero, and an id the registry does not know is stored with an
        // empty path.
        const bool found = LookupFileId(id, known);
        writer.BeginObject();
        writer.WriteString("id", id);
        if (found && known.fingerprint != 0) writer.WriteString("hash", FormatHexId(known.fingerprint));
        // The size is stored as a decimal string, not as a JSON number.
        if (found && known.size != 0) writer.WriteString("size", std::to_string(known.size));
        writer.WriteString("path", found ? RemapCollectedPath(map, known.path) : std::string());
        writer.EndObject();
    }
    writer.EndArray();
}

void WriteUserShapes(JsonWriter& writer, const std::vector<UserShape>& shapes) {
    // The key and array are written even when there are no user shapes.
    writer.WriteKey("userShapes");
    writer.BeginArray();
    for (const UserShape& shape : shapes) {
        writer.BeginObject();
        WriteText(writer, "name", TextOf(shape.name));
        WriteText(writer, "keywords", TextOf(shape.keywords));
        writer.WriteFloat("defaultDuration", shape.defaultDuration);
        writer.WriteFloat("spread", shape.spread);
        writer.WriteFloat("weightCenter", shape.weightCenter);
        writer.WriteFloat("intensityScale", shape.intensityScale);
        writer.WriteFloat("weightOffset", shape.weightOffset);
        writer.WriteFloat("syncOffset", shape.syncOffset);
        writer.WriteCurve("weight", shape.weight);
        writer.WriteCurve("intensity", shape.intensity);
        writer.EndObject();
    }
    writer.EndArray();
}

void WriteScenes(JsonWriter& writer, const std::vector<Scene>& scenes) {
    writer.WriteKey("scenes");
    writer.BeginArray();
    for (const Scene& scene : scenes) {
        writer.BeginObject();
        WriteText(writer, "name", TextOf(scene.name));
        writer.WriteFloat("inTime", scene.inTime);
        writer.WriteFloat("outTime", scene.outTime);
        WriteText(writer, "keywords", TextOf(scene.keywords));
        writer.EndObject();
    }
    writer.EndArray();
}

void WriteReverb(JsonWriter& writer, const ReverbSettings& reverb) {
    writer.WriteKey("reverb");
    writer.BeginObject();
    writer.WriteBool("enabled", reverb.enabled);
    writer.WriteFloat("size", reverb.size);
    writer.WriteFloat("decay", reverb.decay);
    writer.WriteFloat("damping", reverb.damping);
    writer.WriteFloat("preDelay", reverb.preDelay);
    writer.WriteFloat("diffusion", reverb.diffusion);
    writer.WriteFloat("modulation", reverb.modulation);
    WriteNumberArray(writer, "groupSends", reverb.groupSends);
    writer.EndObject();
}

// Unlike WriteLayerJson, opens and closes its own object, so callers write it straight into an
// array. The intensity curve goes only with its flag, keywords and preset name only when
// non-empty.
void WriteDetection(JsonWriter& writer, const TraceDetection& detection) {
    writer.BeginObject();
    writer.WriteFloat("time", detection.time);
    writer.WriteInt("type", detection.type);
    writer.WriteFloat("confidence", detection.confidence);
    writer.WriteInt("tier", detection.tier);
    writer.WriteFloat("suggestedDuration", detection.suggestedDuration);
    writer.WriteInt("suggestedShape", detection.suggestedShape);
    writer.WriteFloat("intensity", detection.intensity);
    writer.WriteFloat("suggestedGain", detection.suggestedGain);
    writer.WriteFloat("suggestedSyncOffset", detection.suggestedSyncOffset);
    writer.WriteFloat("suggestedWeightCenter", detection.suggestedWeightCenter);
    writer.WriteFloat("suggestedSpread", detection.suggestedSpread);
    if (detection.hasIntensityCurve) WriteNumberArray(writer, "intensityCurve", detection.intensityCurve);
    if (detection.keywords[0] != '\0') WriteText(writer, "keywords", TextOf(detection.keywords));
    if (detection.presetName[0] != '\0') WriteText(writer, "presetName", TextOf(detection.presetName));
    writer.WriteBool("accepted", detection.accepted);
    writer.WriteInt("peelLayer", detection.peelLayer);
    writer.EndObject();
}

// Each frame is one array item holding a flat row of kFrameMeasureCount numbers, and "frameStride"
// records that count so the rows can be split again. The order of the values in the initializer is
// the column order in the file, so reordering them changes what stored files mean.
void WriteOptical(JsonWriter& writer, const TraceAnalysis& analysis, float opticalDetail) {
    writer.WriteKey("optical");
    writer.BeginObject();
    writer.WriteFloat("duration", analysis.duration);
    writer.WriteFloat("fps", analysis.fps);
    writer.WriteInt("numFrames", analysis.numFrames);
    writer.WriteFloat("maxCompositeEnergy", analysis.maxCompositeEnergy);
    writer.WriteFloat("opticalDetail", opticalDetail);
    writer.WriteInt("frameStride", kFrameMeasureCount);
    writer.WriteKey("frames");
    writer.BeginArray();
    for (const FrameMeasures& frame : analysis.frames) {
        const float values[kFrameMeasureCount] = {
            frame.time,   frame.luma,   frame.lumaDelta,      frame.motion,    frame.histogramChange, frame.warmth,
            frame.saturation, frame.energy, frame.smoothedMotion, frame.composite, frame.threshold};
        // All values of a frame are appended to the same item text with commas between them, then
        // the comma flag is set for the next row.
        std::string& text = BeginJsonArrayItem(writer);
        for (int i = 0; i < kFrameMeasureCount; ++i) {
            if (i > 0) text.push_back(',');
            AppendJsonFloat(text, values[i]);
        }
        writer.needsComma = true;
    }
    writer.EndArray();
    // Detections follow the frames inside the same "optical" object.
    writer.WriteKey("events");
    writer.BeginArray();
    for (const TraceDetection& detection : analysis.events) WriteDetection(writer, detection);
    writer.EndArray();
    writer.EndObject();
}

// The stored video path: relative when the video lies inside the project
// folder, so that a moved project folder still finds it.
std::string VideoPathToStore(const std::string& videoPath, const std::string& projectFolder) {
    // With folder "/p/proj" and video "/p/proj/clips/a.mp4" the result is "clips/a.mp4".
    // "/p/projX/a.mp4" fails the separator test and is returned as given, as is any path when
    // canonicalizing fails or the folder is empty.
    if (videoPath.empty()) return videoPath;
    std::error_code ec;
    const std::string video = fs::weakly_canonical(videoPath, ec).string();
    if (ec) return videoPath;
    const std::string folder = fs::weakly_canonical(projectFolder, ec).string();
    if (ec || folder.empty()) return videoPath;
    // The length test needs at least one character after the separator, so a video path equal to
    // the folder itself stays unchanged.
    if (video.size() > folder.size() + 1 && video.compare(0, folder.size(), folder) == 0 &&
        (video[folder.size()] == '/' || video[folder.size()] == '\\')) {
        return video.substr(folder.size() + 1);
    }
    return videoPath;
}

}  // namespace

// Produces the text a layer's keys take at the document's depth, without the surrounding braces
// and with an empty map, so its paths are written unremapped.
std::string LayerSavedText(const LayerResult& layer) {
    JsonWriter writer;
    writer.depth = 1;
    WriteLayerJson(writer, layer, CollectedAudioMap{});
    return std::move(writer.stream.text);
}

std::string FormatProjectText(const ProjectSaveRequest& request, const std::string& projectFolder,
                              const CollectedAudioMap& map) {
    const Project& project = request.project;
    JsonWriter writer;
    // The reserve is a size estimate: 100 events and 500 layers reserve 4096 + 614400 + 512000 =
    // 1130496 bytes.
    writer.stream.text.reserve(4096 + project.events.size() * 6144 + project.results.size() * 1024);
    writer.stream << '{';
    // Depth is set after the opening brace, so the top-level keys are written as members of that
    // one object.
    writer.depth = 1;

    writer.WriteString("format", kProjectFormatTag);
    writer.WriteInt("version", kProjectFormatVersion);
    writer.WriteInt("minReaderVersion", kProjectMinReaderVersion);
    writer.WriteString("savedBy", BuildVersion);
    if (!request.backupOf.empty()) writer.WriteString("backupOf", request.backupOf);

    // Relative when the video lies inside the project folder, otherwise the path as the request
    // gave it.
    writer.WriteString("videoPath", VideoPathToStore(request.videoPath, projectFolder));
    writer.WriteFloat("videoStartTime", request.videoStartTime);
    writer.WriteFloat("totalDuration", project.totalDuration);
    writer.WriteFloat("fps", project.fps);
    writer.WriteInt("projectSampleRate", request.projectSampleRate);
    writer.WriteFloat("startTC", project.startTC);
    writer.WriteFloat("masterGain", request.masterGain);
    writer.WriteFloat("refGain", request.refGain);
    writer.WriteFloat("groupGain0", request.groupGain0);
    writer.WriteFloat("groupGain1", request.groupGain1);
    writer.WriteFloat("groupGain2", request.groupGain2);
    if (!request.projectDescription.empty()) writer.WriteString("projectDescription", request.projectDescription);
    writer.WriteFloat("maxEventDuration", project.maxEventDuration);
    writer.WriteInt("scaleType", project.scaleType);
    writer.WriteInt("scaleRoot", project.scaleRoot);
    writer.WriteInt("pitchShiftProb", project.pitchShiftProb);
    writer.WriteInt("freqShiftIntensity", project.freqShiftIntensity);
    writer.WriteInt("reverseProb", project.reverseProb);
    writer.WriteBool("normalizeLUFS", project.normalizeLUFS);
    writer.WriteInt("alloyAlgorithm", project.alloyAlgorithm);
    writer.WriteFloat("alloyTransferDepth", project.alloyTransferDepth);
    writer.WriteFloat("alloyAttackGraft", project.alloyAttackGraft);
    writer.WriteFloat("alloyMicroPitch", project.alloyMicroPitch);
    writer.WriteInt("alloyFilterBands", project.alloyFilterBands);
    // Only once built: a project never built keeps the bytes it always had.
    if (project.buildSeed != 0) writer.WriteInt("buildSeed", static_cast<std::int32_t>(project.buildSeed));

    // Library paths and banned files are written even when empty; banned ids and linked groups
    // only when they have entries.
    WriteInlineStringList(writer, "libraryPaths", request.libraryPaths);
    WriteTrackLayout(writer, project.trackLayout);
    WriteInlineStringList(writer, "bannedFiles", project.bannedFiles);
    if (!project.bannedFileIds.empty()) WriteInlineStringList(writer, "bannedFileIds", project.bannedFileIds);
    // Only ids of layers, events and banned files reach the file references; see WriteFileRefs.
    WriteFileRefs(writer, project, map);
    if (!request.linkedGroups.empty()) WriteInlineStringList(writer, "linkedGroups", request.linkedGroups);

    WriteUserShapes(writer, project.userShapes);
    writer.WriteKey("events");
    writer.BeginArray();
    for (const Event& event : project.events) {
        writer.BeginObject();
        WriteEventJson(writer, event, map);
        writer.EndObject();
    }
    writer.EndArray();
    writer.WriteKey("results");
    writer.BeginArray();
    for (const LayerResult& layer : project.results) {
        writer.BeginObject();
        WriteLayerJson(writer, layer, map);
        writer.EndObject();
    }
    writer.EndArray();

    // Always written true, whatever the request's export settings hold.
    writer.WriteBool("exportWithHandles", true);
    // Each export setting is a bool flag or a seconds value, reached through a member pointer;
    // seconds are clamped by ClampExportSeconds before writing, and a key with projectFixedAfter
    // is followed by that key holding its fixed value.
    for (const ExportSettingKey& k : kExportSettingKeys) {
        if (k.flag != nullptr) {
            writer.WriteBool(k.key, request.exportSettings.*k.flag);
        } else {
            writer.WriteFloat(k.key, ClampExportSeconds(k, request.exportSettings.*k.seconds));
        }
        if (k.projectFixedAfter != nullptr) writer.WriteBool(k.projectFixedAfter, k.projectFixedValue);
    }

    writer.WriteFloat("workAreaIn", request.workAreaIn);
    writer.WriteFloat("workAreaOut", request.workAreaOut);
    WriteScenes(writer, request.scenes);
    WriteReverb(writer, request.reverb);
    // The optical block is written only for a valid analysis that has frames; otherwise the
    // document has no "optical" key.
    if (request.traceAnalysis.valid && !request.traceAnalysis.frames.empty()) {
        WriteOptical(writer, request.traceAnalysis, request.opticalDetail);
    }
    writer.stream << "\n}";
    return std::move(writer.stream.text);
}

// [SECTION] Writing the file

std::string KeepUnderFreeName(const std::string& source, const std::function<std::string(int)>& nameFor) {
    // Tries the names for n from 1 to 999. A hard link is tried first; when the name exists and is
    // already this same file, that name is returned, otherwise the next n is tried. Other link
    // errors fall back to a copy, whose file-exists error also moves on to the next n while any
    // other error gives up. An empty result means nothing was kept.
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = nameFor(n);
        if (HardLink(source.c_str(), kept.c_str()) == 0) return kept;
        std::error_code ec;
        // errno is read straight after the failed link, before any filesystem call can change it.
        if (errno == EEXIST) {
            // Kept already by an earlier call: one name is enough.
            if (fs::equivalent(source, kept, ec) && !ec) return kept;
            continue;
        }
        if (CopyFileAtomic(source, kept, false, ec)) return kept;
        if (ec != std::errc::file_exists) return {};
    }
    return {};
}

std::string KeepDamagedOriginal(const std::string& path) {
    const std::string original = ResolveLinkTarget(path);
    return KeepUnderFreeName(original, [&](int n) {
        return original + (n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n));
    });
}

// Returns true only after the new text has replaced the file. A file the reader would refuse goes
// to `refusal`; a problem with the disk, names or renaming goes to `failure`; either pointer may
// be null.
bool WriteProjectFile(const std::string& path, const ProjectSaveRequest& request, std::string* refusal,
                      std::string* failure, CollectFailures* notCollected) {
    // What the reader would refuse is never written: the file it would
    // replace is the last one that still opens.
    const std::uint64_t events = request.project.events.size();
    const std::uint64_t layers = request.project.results.size();
    // Both lambdas print the reason, store it when a pointer is given and return false, so each
    // check can end the save in one line.
    const auto refuse = [&](std::string why) {
        std::printf("[Project] Not saved: %s\n", why.c_str());
        if (refusal != nullptr) *refusal = std::move(why);
        return false;
    };
    const auto fail = [&](std::string why) {
        std::printf("[Project] Save failed: %s\n", why.c_str());
        if (failure != nullptr) *failure = std::move(why);
        return false;
    };
    // The first check uses only the counts, with zero text bytes, before any work is done.
    if (std::string why = ProjectBeyondReadLimits(events, layers, 0, request.readLimits); !why.empty())
        return refuse(std::move(why));
    // Checked before the folder is made or any sound copied, so a save that
    // cannot finish leaves nothing behind.
    if (std::string why = RefusedWriteTarget(path); !why.empty()) return fail(std::move(why));
    // ".damaged-999" is the longest name KeepDamagedOriginal can produce, so checking it covers
    // every name a kept original could take.
    std::vector<std::string> beside = request.besideNames;
    if (request.keepDamagedOriginal) beside.push_back(fs::path(path).filename().string() + ".damaged-999");
    if (const std::string tooLong = NameTooLong(path, beside); !tooLong.empty())
        return fail(WriteFailureReason(tooLong, std::make_error_code(std::errc::filename_too_long)));

    const fs::path target(path);
    const std::string folder = target.parent_path().string();
    std::error_code ec;
    // The folder's own failure is the reason (a read-only disk), not the
    // missing folder the temporary would then report.
    if (!folder.empty() && (fs::create_directories(folder, ec), ec)) return fail(WriteFailureReason(path, ec));

    // Audio is collected after the folder exists and before formatting, because the map decides
    // which paths the text stores.
    const CollectedAudioMap map = CollectProjectAudio(request.project, folder, notCollected);
    // Formatted whole before the file is opened, so it is open for one write.
    std::string text = FormatProjectText(request, folder, map);
    // Retries without the backup note only for a backup whose full text would be over the limits.
    if (!request.backupOf.empty() && !ProjectBeyondReadLimits(events, layers, text.size(), request.readLimits).empty()) {
        // At the very bound a backup goes without its note of the file it
        // was made from (it then recovers as a backup of an older version
        // does) rather than not at all.
        ProjectSaveRequest bare = request;
        bare.backupOf.clear();
        text = FormatProjectText(bare, folder, map);
    }
    // Checked again with the real text size, which the first check could not know.
    if (std::string why = ProjectBeyondReadLimits(events, layers, text.size(), request.readLimits); !why.empty())
        return refuse(std::move(why));

    // A temporary of its own, so an auto-save and a save of the same project
    // never write into each other's file.
    std::error_code writeError;
    // An empty path means the temporary could not be written; nothing else has been changed by
    // then.
    const std::string tempPath = WriteTempFileBeside(path, text, writeError);
    if (tempPath.empty()) return fail(WriteFailureReason(path, writeError));
    // The temporary is written first, so a failed write leaves no kept copy. symlink_status counts
    // a link as existing even when its target is gone.
    if (request.keepDamagedOriginal && fs::exists(fs::symlink_status(path, ec)) && !ec) {
        const std::string kept = KeepDamagedOriginal(path);
        if (kept.empty()) {
            // Replacing it would lose what the lenient read left out.
            std::printf("[Project] Could not keep the damaged original of %s\n", path.c_str());
            // The temporary is removed, and the damaged file is left in place.
            unlink(tempPath.c_str());
            if (failure != nullptr) *failure = "could not keep the damaged original: " + path;
            return false;
        }
        std::printf("[Project] Kept the damaged original as %s\n", kept.c_str());
    }
    std::error_code renameError;
    // The rename comes last, so every earlier failure leaves the old file as it was.
    if (!CommitTempFile(tempPath, path, renameError)) {
        std::printf("[Project] Rename failed: %s\n", renameError.message().c_str());
        if (failure != nullptr) *failure = WriteFailureReason(path, renameError);
        return false;
    }

    // Only map entries stored under "Audio/" are counted, so a map with three sounds of which two
    // were copied into Audio reports 2.
    int collected = 0;
    for (const auto& [source, stored] : map) {
        if (stored.starts_with("Audio/")) ++collected;
    }
    std::printf("[Project] Saved %s \xE2\x80\x94 %d audio files collected\n", path.c_str(), collected);
    return true;
}

}  // namespace korvel
