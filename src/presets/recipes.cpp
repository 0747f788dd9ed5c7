/*
 * Saves, reads, lists and places recipes: presets of one event's settings, each kept as a JSON
 * file in the recipes folder. FormatRecipe writes a preset's keys in a fixed order, leaving out
 * some keys that hold their default. ReadRecipeFile goes through ReadPresetJsonFile (size limit,
 * parse, format check); ReadRecipeJson then fills a default for each absent key, and
 * ResolveRecipeIdentities registers or computes the pinned files' ids. LoadRecipesFrom builds the
 * list that ReloadRecipes stores in RecipeList, which FindRecipeNamed and PlaceRecipeAtPlayhead
 * index on the UI thread. A save overwrites the file whose stored name matches, else takes a new
 * stem from the name with a numbered suffix.
 */
#include "presets/recipes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>

#include "app/frame_work.h"
#include "engine/bed_event.h"
#include "engine/clip_event.h"
#include "engine/published_layers.h"
#include "engine/voice_sync.h"
#include "library/brightness_probe.h"
#include "library/file_id.h"
#include "library/id_hashing.h"
#include "library/library.h"
#include "library/waveform.h"
#include "playback/playback_engine.h"
#include "presets/recipe_previews.h"
#include "presets/user_folders.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project_file_format.h"
#include "project/project_file_read.h"
#include "project/project_json_read.h"
#include "project/undo.h"

namespace korvel {

// Index
// [SECTION] Process-wide state
// [SECTION] File stem
// [SECTION] Writer
// [SECTION] Reader
// [SECTION] Saving and the list
// [SECTION] Capture and apply
// [SECTION] Placing

namespace fs = std::filesystem;

// [SECTION] Process-wide state

std::vector<EventPreset> RecipeList;  // UI thread only
// Written into each recipe's "createdBy" key.
const char* const AppVersion = BuildVersion;

// [SECTION] File stem

namespace {

// Length of the well-formed multi-byte UTF-8 character at `at`, 0 when the
// bytes there are not one.
std::size_t Utf8CharLength(std::string_view text, std::size_t at) {
    // Lead bytes 0xC2..0xDF start two-byte characters, 0xE0..0xEF three-byte and 0xF0..0xF4
    // four-byte; any other lead (ASCII, a continuation byte, 0xC0, 0xC1, above 0xF4) gives 0. For
    // example C3 A9 gives 2.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    // A character cut off by the end of the text counts as malformed, so the loop below never
    // reads past the view.
    if (length == 0 || at + length > text.size()) return 0;
    // Every byte after the lead must have the form 10xxxxxx.
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

// Recipes fall back to the stem "recipe" when nothing in the name survives.
std::string RecipeFileStem(std::string_view name) { return PresetFileStem(name, "recipe"); }

// Keeps ASCII letters, digits, space, hyphen and underscore, plus whole well-formed UTF-8
// characters; other bytes are dropped. "Big Hit! #2" gives "Big Hit 2", and "!!!" gives the
// fallback. The stem is not trimmed, so a name of spaces keeps its spaces rather than falling
// back.
std::string PresetFileStem(std::string_view name, std::string_view fallback) {
    std::string stem;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            // isalnum is only reached with values below 0x80, so the argument is always in its
            // valid range.
            if (c == ' ' || c == '-' || c == '_' || std::isalnum(c) != 0) stem.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Names in other scripts keep their letters, so they do not all
        // fall onto one "recipe" file.
        const std::size_t length = Utf8CharLength(name, i);
        // A stray or malformed byte is skipped by itself, so the scan picks up again at the next
        // byte.
        if (length == 0) {
            ++i;
            continue;
        }
        stem.append(name.substr(i, length));
        i += length;
    }
    return stem.empty() ? std::string(fallback) : stem;
}

// [SECTION] Writer

void WriteStringList(JsonWriter& writer, std::string_view key, const std::vector<std::string>& values) {
    writer.WriteKey(key);
    writer.BeginArray();
    for (const std::string& value : values) {
        BeginJsonArrayItem(writer);
        WriteJsonString(writer, value);
    }
    writer.EndArray();
}

namespace {

// Numbers of either list type go out as floats; for the uint8_t flag lists that is 0 or 1.
template <typename Number>
void WriteNumbers(JsonWriter& writer, std::string_view key, const std::vector<Number>& values) {
    writer.WriteKey(key);
    writer.BeginArray();
    for (Number value : values) {
        AppendJsonFloat(BeginJsonArrayItem(writer), static_cast<float>(value));
        // The value is appended raw to the item's stream, so the separator flag is set by hand for
        // the next item.
        writer.needsComma = true;
    }
    writer.EndArray();
}

}  // namespace

void WriteNumberList(JsonWriter& writer, std::string_view key, const std::vector<std::uint8_t>& values) {
    WriteNumbers(writer, key, values);
}

void WriteNumberList(JsonWriter& writer, std::string_view key, const std::vector<float>& values) {
    WriteNumbers(writer, key, values);
}

// Writes three arrays of the same length, matched by index: ids, fingerprints and sizes.
void WriteIdentityLists(JsonWriter& writer, const std::vector<std::string>& ids) {
    WriteStringList(writer, "pinnedFileIds", ids);
    // The registry's fingerprint and size let another machine match the
    // files by content; an unknown id is written as 0 and 0.
    std::vector<std::string> hashes;
    std::vector<std::string> sizes;
    for (const std::string& id : ids) {
        FileIdResult known;
        // An empty or unregistered id gets a default FileIdResult, so its fingerprint and size are
        // written from that default.
        if (id.empty() || !LookupFileId(id, known)) known = {};
        hashes.push_back(FormatHexId(known.fingerprint));
        sizes.push_back(std::to_string(known.size));
    }
    WriteStringList(writer, "pinnedFileHashes", hashes);
    WriteStringList(writer, "pinnedFileSizes", sizes);
}

// The object is opened by hand at depth 1 and closed below. Some keys appear only when not at the
// reader's default: pitchVariation above 0.001, clipPitchRate more than 0.001 away from 1,
// clipReverse only when true, clipWeight only when not negative. The reader restores those
// defaults (0, 1, false, -1) when the key is absent.
std::string FormatRecipe(const EventPreset& preset) {
    JsonWriter writer;
    writer.stream << '{';
    writer.depth = 1;
    writer.WriteString("format", "KorvelRecipe");
    writer.WriteInt("formatVersion", kRecipeFormatVersion);
    writer.WriteString("createdBy", AppVersion);
    writer.WriteString("name", TextOf(preset.name));
    writer.WriteString("keywords", TextOf(preset.keywords));
    writer.WriteInt("shape", preset.shape);
    writer.WriteInt("intensityMode", preset.intensityMode);
    writer.WriteFloat("duration", preset.duration);
    writer.WriteFloat("syncOffset", preset.syncOffset);
    writer.WriteFloat("spread", preset.spread);
    writer.WriteFloat("weightCenter", preset.weightCenter);
    writer.WriteFloat("intensityScale", preset.intensityScale);
    writer.WriteFloat("weightOffset", preset.weightOffset);
    writer.WriteFloat("alloyMorph", preset.alloyMorph);
    if (preset.pitchVariation > 0.001f) writer.WriteFloat("pitchVariation", preset.pitchVariation);
    writer.WriteFloat("reverbSend", preset.reverbSend);
    writer.WriteInt("fillLayers", preset.fillLayers);
    writer.WriteInt("groupOverride", preset.groupOverride);
    writer.WriteBool("stereo", preset.stereo);

    // The clip keys go out only for a Clip that has a file; the reader reads clip keys only for
    // the Clip kind.
    if (IsKind(preset.shape, EventKind::Clip) && preset.pinnedFile[0] != '\0') {
        writer.WriteString("pinnedFile", TextOf(preset.pinnedFile));
        if (!preset.pinnedFileId.empty()) writer.WriteString("pinnedFileId", preset.pinnedFileId);
        writer.WriteFloat("clipSourceOffset", preset.clipSourceOffset);
        writer.WriteFloat("clipSourceDuration", preset.clipSourceDuration);
        writer.WriteFloat("clipFadeIn", preset.clipFadeIn);
        writer.WriteFloat("clipFadeOut", preset.clipFadeOut);
        if (std::fabs(preset.clipPitchRate - 1.0f) > 0.001f) writer.WriteFloat("clipPitchRate", preset.clipPitchRate);
        if (preset.clipReverse) writer.WriteBool("clipReverse", true);
        if (preset.clipWeight >= 0.0f) writer.WriteFloat("clipWeight", preset.clipWeight);
    }
    if (preset.libFilter[0] != '\0') writer.WriteString("libFilter", TextOf(preset.libFilter));

    // The bed lists are written only when at least one file is pinned, and each of the others only
    // when it is not empty.
    if (!preset.pinnedFiles.empty()) {
        WriteStringList(writer, "pinnedFiles", preset.pinnedFiles);
        if (!preset.pinnedFileIds.empty()) WriteIdentityLists(writer, preset.pinnedFileIds);
        if (!preset.bedLayerLoop.empty()) WriteNumberList(writer, "bedLayerLoop", preset.bedLayerLoop);
        if (!preset.bedLayerWeight.empty()) WriteNumberList(writer, "bedLayerWeight", preset.bedLayerWeight);
    }
    writer.WriteCurve("weight", preset.weight);
    writer.WriteCurve("intensity", preset.intensity);
    writer.stream << "\n}";
    // The text is moved out of the writer, which is destroyed at return.
    return std::move(writer.stream.text);
}

// [SECTION] Reader

// Integer fields: the number is clamped before truncation, so a huge value
// lands on the nearer bound rather than wrapping.
std::int32_t ReadClampedInt(const JsonValue& value, std::int32_t fallback, std::int32_t low, std::int32_t high) {
    // Non-numbers and NaN give the fallback. The clamp happens in double before the cast, because
    // casting an out-of-range double to int32 is undefined. With 0..24: 1e12 gives 24, -3.7 gives
    // 0, 2.9 gives 2.
    if (value.type() != JsonType::Number || std::isnan(value.number())) return fallback;
    return static_cast<std::int32_t>(std::clamp(value.number(), static_cast<double>(low), static_cast<double>(high)));
}

namespace {

// The newer key wins only when it holds a number; a string under it falls back to the older key,
// then to the fallback.
float ReadClipFloat(const JsonValue& root, const char* key, const char* olderKey, float fallback) {
    const JsonValue& current = root.Get(key);
    if (current.type() == JsonType::Number) return ReadJsonFloat(current, fallback);
    return ReadJsonFloat(root.Get(olderKey), fallback);
}

// The whole text must be one unsigned decimal. "", "12x", "-1" or a value past 64 bits all give 0.
std::uint64_t ParseDecimal(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

// "formatVersion" is checked first, then the older "version"; when neither is a number the format
// reads as 0.
std::int32_t ReadFormatNumber(const JsonValue& root) {
    const JsonValue& current = root.Get("formatVersion");
    if (current.type() == JsonType::Number) return current.AsInt(0);
    const JsonValue& older = root.Get("version");
    if (older.type() == JsonType::Number) return older.AsInt(0);
    return 0;
}

// Empty paths are dropped, and count is the number of kept paths. Ids are padded with empty
// strings to exactly count, so there is one id per file. The loop and weight lists are cut to
// count but not padded, so they can be shorter, or empty when the key is absent.
void ReadPinnedFileLists(const JsonValue& object, EventPreset& preset) {
    for (const JsonValue& file : object.Get("pinnedFiles").array()) {
        const std::string_view path = ReadJsonText(file);
        if (!path.empty()) preset.pinnedFiles.emplace_back(path);
    }
    const std::size_t count = preset.pinnedFiles.size();
    const JsonValue& ids = object.Get("pinnedFileIds");
    for (std::size_t i = 0; i < std::min(count, ids.array().size()); ++i)
        preset.pinnedFileIds.emplace_back(ReadJsonText(ids.array()[i]));
    preset.pinnedFileIds.resize(count);

    const JsonValue& loops = object.Get("bedLayerLoop");
    for (std::size_t i = 0; i < std::min(count, loops.array().size()); ++i) {
        const JsonValue& loop = loops.array()[i];
        // A loop flag is 1 for a number whose integer part is nonzero: 1.2 and -1 give 1, 0.7
        // gives 0, and a boolean true gives 0.
        preset.bedLayerLoop.push_back(loop.type() == JsonType::Number && std::trunc(loop.number()) != 0.0 ? 1 : 0);
    }
    // 0.5 was what older builds wrote for a weight they never measured.
    const JsonValue& weights = object.Get("bedLayerWeight");
    for (std::size_t i = 0; i < std::min(count, weights.array().size()); ++i) {
        const float weight = ReadJsonFloat(weights.array()[i], -1.0f);
        // Negative, absent (read as -1) or exactly 0.5 means unknown (-1); anything else is capped
        // at 1. So 1.4 gives 1 and 0.3 stays 0.3.
        preset.bedLayerWeight.push_back(weight < 0.0f || weight == 0.5f ? -1.0f : std::min(weight, 1.0f));
    }
}

// This needs pinnedFileIds to have at least as many entries as pinnedFiles, which the resize in
// ReadPinnedFileLists ensures. A stored id is registered with the fingerprint and size found at
// the same index in the parallel lists.
void RegisterPinnedFileIds(const JsonValue& object, EventPreset& preset, bool computeMissing) {
    const JsonValue& hashes = object.Get("pinnedFileHashes");
    const JsonValue& sizes = object.Get("pinnedFileSizes");
    for (std::size_t i = 0; i < preset.pinnedFiles.size(); ++i) {
        const std::string& path = preset.pinnedFiles[i];
        std::string& id = preset.pinnedFileIds[i];
        // An empty id is computed from the file only when asked to; if the fingerprint fails, the
        // id stays empty.
        if (id.empty()) {
            if (!computeMissing) continue;
            std::uint64_t fingerprint = 0;
            std::uint64_t size = 0;
            if (ComputeFileFingerprint(path, fingerprint, size)) id = AssignFileId(path, fingerprint, size).id;
            continue;  // AssignFileId registered it with what it measured
        }
        FileIdResult identity;
        identity.id = id;
        identity.path = path;
        identity.fingerprint = ParseHexId(std::string(ReadJsonText(hashes.At(static_cast<std::int64_t>(i)))));
        identity.size = ParseDecimal(std::string(ReadJsonText(sizes.At(static_cast<std::int64_t>(i)))));
        RegisterFileId(identity);
    }
}

// Every field has a default for an absent or mistyped key. syncOffset defaults to half the
// duration just read, so those two lines must stay in this order: with neither key, duration is 2
// and syncOffset is 1. Clip fields are read only for the Clip kind; for other kinds they keep the
// EventPreset defaults.
EventPreset ReadRecipeJson(const JsonValue& root) {
    EventPreset preset;
    CopyText(preset.name, ReadJsonText(root.Get("name")));
    CopyText(preset.keywords, ReadJsonText(root.Get("keywords")));
    // The shape is clamped into the valid kind range; it defaults to Bloom.
    preset.shape = ReadClampedInt(root.Get("shape"), KindValue(EventKind::Bloom), 0, kEventKindCount - 1);
    preset.intensityMode = ReadClampedInt(root.Get("intensityMode"), 0, 0, 2);
    preset.duration = ReadJsonFloat(root.Get("duration"), 2.0f);
    preset.syncOffset = ReadJsonFloat(root.Get("syncOffset"), preset.duration * 0.5f);
    preset.spread = ReadJsonFloat(root.Get("spread"), 0.3f);
    preset.weightCenter = ReadJsonFloat(root.Get("weightCenter"), 0.5f);
    preset.intensityScale = ReadJsonFloat(root.Get("intensityScale"), 1.0f);
    preset.weightOffset = ReadJsonFloat(root.Get("weightOffset"), 0.0f);
    preset.alloyMorph = ReadJsonFloat(root.Get("alloyMorph"), 0.35f);
    preset.pitchVariation = ReadJsonFloat(root.Get("pitchVariation"), 0.0f, 0.0f, 1.0f);
    preset.reverbSend = ReadJsonFloat(root.Get("reverbSend"), -1.0f);
    preset.gain = ReadJsonFloat(root.Get("gain"), 1.0f);
    preset.fillLayers = ReadClampedInt(root.Get("fillLayers"), 0, 0, 24);
    preset.groupOverride = ReadJsonInt(root.Get("groupOverride"), -1);
    preset.stereo = root.Get("stereo").type() == JsonType::Bool && root.Get("stereo").boolean();

    if (IsKind(preset.shape, EventKind::Clip)) {
        CopyText(preset.pinnedFile, ReadJsonText(root.Get("pinnedFile")));
        preset.pinnedFileId = std::string(ReadJsonText(root.Get("pinnedFileId")));
        preset.clipSourceOffset = ReadClipFloat(root, "clipSourceOffset", "placeSourceOffset", 0.0f);
        preset.clipSourceDuration = ReadClipFloat(root, "clipSourceDuration", "placeSourceDuration", 0.0f);
        preset.clipFadeIn = ReadClipFloat(root, "clipFadeIn", "placeFadeIn", -1.0f);
        preset.clipFadeOut = ReadClipFloat(root, "clipFadeOut", "placeFadeOut", -1.0f);
        preset.clipPitchRate = ReadJsonFloat(root.Get("clipPitchRate"), 1.0f);
        preset.clipReverse = root.Get("clipReverse").type() == JsonType::Bool && root.Get("clipReverse").boolean();
        preset.clipWeight = ReadJsonFloat(root.Get("clipWeight"), -1.0f);
    }
    CopyText(preset.libFilter, ReadJsonText(root.Get("libFilter")));

    ReadPinnedFileLists(root, preset);

    // The curves are filled with 0.5 first, so whatever ReadCurveJson does not overwrite reads as
    // 0.5.
    preset.weight.fill(0.5f);
    preset.intensity.fill(0.5f);
    ReadCurveJson(root.Get("weight"), preset.weight);
    ReadCurveJson(root.Get("intensity"), preset.intensity);
    return preset;
}

// This runs after ReadRecipeJson: a Clip with a path but no id gets one computed from its file.
// Then each bed file is registered, or gets an id computed for it.
void ResolveRecipeIdentities(const JsonValue& root, EventPreset& preset) {
    if (IsKind(preset.shape, EventKind::Clip) && preset.pinnedFileId.empty() && preset.pinnedFile[0] != '\0')
        preset.pinnedFileId = ComputeFileId(std::string(TextOf(preset.pinnedFile))).id;
    RegisterPinnedFileIds(root, preset, true);
}

// The file is read within kind.limit and any limit failure is reported. A file from a newer format
// is still read after a warning. Only std::bad_alloc and std::length_error, thrown while parsing
// or inside `read`, are caught here; they are reported as out of memory and return false.
bool ReadPresetJsonFile(const std::string& path, const PresetFileKind& kind,
                        const std::function<void(const JsonValue&)>& read) {
    std::string text;
    std::uint64_t size = 0;
    // The read fills `size`, so it runs before the report takes it.
    const LimitedRead got = ReadFileWithin(path, kind.limit, text, &size);
    if (!ReportLimitedRead(got, kind.section, path, size, kind.limit)) return false;
    try {
        const JsonValue root = ParseJson(text);
        const std::int32_t format = ReadFormatNumber(root);
        if (format > kind.formatVersion) {
            std::fprintf(stderr,
                         "%s '%s' was saved by a newer version (format %d, this build supports %d). Loading "
                         "what we can.\n",
                         kind.name, path.c_str(), format, kind.formatVersion);
        }
        read(root);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ReportLimitedRead(LimitedRead::OutOfMemory, kind.section, path, size, kind.limit);
    return false;
}

// A failed read yields a default preset. sourcePath is set in either case, so an unreadable file
// still shows up in the list as an unnamed default entry.
EventPreset ReadRecipeFile(const std::string& path) {
    static constexpr PresetFileKind kRecipeFile{"Recipe", "Recipes", kRecipeFileLimit, kRecipeFormatVersion};
    EventPreset preset;
    const bool read = ReadPresetJsonFile(path, kRecipeFile, [&preset](const JsonValue& root) {
        preset = ReadRecipeJson(root);
        ResolveRecipeIdentities(root, preset);
    });
    if (!read) preset = EventPreset{};
    preset.sourcePath = path;
    return preset;
}

// [SECTION] Saving and the list

namespace {

bool IsRecipeFileName(const fs::path& path) {
    const std::string extension = path.extension().string();
    // Plain ".json" files count as recipes as well as the recipe extension.
    return extension == kRecipeExtension || extension == ".json";
}

// The name stored in a recipe or chain file, without the identity work of a
// full read.
std::string StoredPresetName(const fs::path& path) {
    // Quiet: the list has already said which files it could not read.
    std::string text;
    // A failed or oversized read yields an empty name, which matches only a preset whose stored
    // name is also empty.
    if (ReadFileWithin(path.string(), kChainFileLimit, text) != LimitedRead::Ok) return {};
    try {
        EventPreset preset;
        // The name passes through the same fixed-size field as a read recipe, so it is cut the
        // same way before it is compared.
        CopyText(preset.name, ReadJsonText(ParseJson(text).Get("name")));
        return std::string(TextOf(preset.name));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return {};
}

}  // namespace

std::string RecipeSavePath(const std::string& folder, std::string_view name) {
    return PresetSavePath(folder, name, kRecipeExtension, "recipe");
}

// First, a regular file in the folder with the given extension (or ".json") whose stored name
// equals the name is reused, so saving again overwrites it. Otherwise the stem gets " 2", " 3" and
// so on: for "Hit", when Hit and Hit 2 exist, the path is "Hit 3" plus the extension. A directory
// error ends the scan quietly.
std::string PresetSavePath(const std::string& folder, std::string_view name, std::string_view extension,
                           std::string_view fallbackStem) {
    EventPreset named;
    // Truncating the name through the fixed field makes it equal to what StoredPresetName would
    // read back from the saved file.
    CopyText(named.name, name);
    const std::string_view stored = TextOf(named.name);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string fileExtension = it->path().extension().string();
        if (fileExtension != extension && fileExtension != ".json") continue;
        if (!IsRegularFile(it->path().string())) continue;
        if (StoredPresetName(it->path()) == stored) return it->path().string();
    }
    const std::string stem = PresetFileStem(stored, fallbackStem);
    for (int n = 1;; ++n) {
        const std::string candidate =
            folder + "/" + (n == 1 ? stem : stem + " " + std::to_string(n)) + std::string(extension);
        // A pipe or device under the name is the target, so that the save
        // refuses it, rather than a name beside it that hides it.
        std::error_code existsError;
        // fs::exists reports false on an error, so a path that cannot be checked is taken as free.
        if (!fs::exists(candidate, existsError) || !RefusedWriteTarget(candidate).empty()) return candidate;
    }
}

// Creates the folder, picks the path and writes atomically. On failure the reason is printed and
// handed to `failure`; `writtenPath` is set only on success.
bool SaveRecipeTo(const std::string& folder, const EventPreset& preset, std::error_code& error,
                  std::string* writtenPath, std::string* failure) {
    error.clear();
    const auto fail = [&](const std::string& path) {
        std::string why = WriteFailureReason(path, error);
        std::printf("[Recipes] Not saved: %s\n", why.c_str());
        if (failure != nullptr) *failure = std::move(why);
        return false;
    };
    fs::create_directories(folder, error);
    if (error) return fail(folder);
    const std::string path = RecipeSavePath(folder, TextOf(preset.name));
    if (!WriteFileAtomic(path, FormatRecipe(preset), error)) return fail(path);
    if (writtenPath != nullptr) *writtenPath = path;
    return true;
}

std::string PresetSaveFailedStatus(std::string_view what, const std::string& reason) {
    std::string status = std::string(what) + " save failed";
    // With an empty reason the status is just "<what> save failed".
    if (!reason.empty()) status += " \xE2\x80\x94 " + reason;
    return status;
}

// Without a recipes folder it fails with kNoPresetFolderReason and prints nothing.
bool SaveRecipe(const EventPreset& preset, std::error_code& error, std::string* failure) {
    error.clear();
    const std::string folder = RecipesFolder();
    if (folder.empty()) {
        if (failure != nullptr) *failure = kNoPresetFolderReason;
        return false;
    }
    // The copy takes the path actually written, so the preview bake uses the real file stem.
    EventPreset saved = preset;
    if (!SaveRecipeTo(folder, preset, error, &saved.sourcePath, failure)) return false;
    // The preview takes the stem of the file just written, which may be an
    // older one or carry a suffix.
    StartRecipePreviewBake(saved);
    return true;
}

// An empty folder name gives an empty list, and a directory error stops the scan with the paths
// found so far. Files that fail to read still appear, as default presets with their path.
std::vector<EventPreset> LoadRecipesFrom(const std::string& folder) {
    std::vector<EventPreset> recipes;
    if (folder.empty()) return recipes;
    std::vector<std::string> paths;
    std::error_code error;
    // Pipes and devices are no recipes: they would list as nameless entries.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (IsRecipeFileName(it->path()) && IsRegularFile(it->path().string())) paths.push_back(it->path().string());
    // Directory order varies: sorting the paths first keeps equal names in a
    // stable order from run to run.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) recipes.push_back(ReadRecipeFile(path));
    auto folded = [](std::string_view text) {
        std::string out(text);
        // ASCII case folding applied byte by byte, so the sort ignores letter case only for ASCII
        // names.
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::stable_sort(recipes.begin(), recipes.end(), [&](const EventPreset& a, const EventPreset& b) {
        return folded(TextOf(a.name)) < folded(TextOf(b.name));
    });
    return recipes;
}

// This replaces RecipeList, so any pointer from FindRecipeNamed or index into the list held before
// the call is stale afterwards. The previews are pruned only after the new list is in place.
void ReloadRecipes(AppState& app) {
    app.PresetMenusDirty = true;
    RecipeList = LoadRecipesFrom(RecipesFolder());
    PruneRecipePreviews();
}

void ReloadRecipes() { ReloadRecipes(GlobalAppState); }

bool RecipeListHasName(std::string_view name) { return FindRecipeNamed(name) != nullptr; }

// Returns the first exact, case-sensitive match in list order, or null.
const EventPreset* FindRecipeNamed(std::string_view name) {
    const auto found = std::find_if(RecipeList.begin(), RecipeList.end(),
                                    [&](const EventPreset& recipe) { return TextOf(recipe.name) == name; });
    return found != RecipeList.end() ? &*found : nullptr;
}

// [SECTION] Capture and apply

EventPreset CapturePresetFromEvent(const Event& event) {
    // The name is left empty; the caller names the preset.
    EventPreset preset;
    CopyText(preset.keywords, TextOf(event.keywords));
    preset.shape = event.shape;
    preset.intensityMode = event.intensityMode;
    preset.duration = event.duration;
    preset.syncOffset = event.syncOffset;
    preset.spread = event.spread;
    preset.weightCenter = event.weightCenter;
    preset.intensityScale = event.intensityScale;
    preset.weightOffset = event.weightOffset;
    preset.alloyMorph = event.alloyMorph;
    preset.pitchVariation = event.pitchVariation;
    preset.reverbSend = event.reverbSend;
    preset.fillLayers = event.fillLayers;
    preset.groupOverride = event.groupOverride;
    preset.stereo = event.stereo;
    CopyText(preset.libFilter, TextOf(event.libFilter));
    preset.pinnedFiles = event.pinnedFiles;
    preset.pinnedFileIds = event.pinnedFileIds;
    preset.bedLayerLoop = event.bedLayerLoop;
    preset.bedLayerWeight = event.bedLayerWeight;
    preset.weight = event.weight;
    preset.intensity = event.intensity;
    // Clip fields are copied only for a Clip with a file; otherwise they keep the preset defaults.
    if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0') {
        CopyText(preset.pinnedFile, TextOf(event.pinnedFile));
        preset.pinnedFileId = event.pinnedFileId;
        preset.clipSourceOffset = event.clipSourceOffset;
        preset.clipSourceDuration = event.clipSourceDuration;
        preset.clipFadeIn = event.clipFadeIn;
        preset.clipFadeOut = event.clipFadeOut;
        preset.clipPitchRate = event.clipPitchRate;
        preset.clipReverse = event.clipReverse;
        preset.clipWeight = event.clipWeight;
    }
    return preset;
}

// The event takes the preset's name as presetName. Any Clip turns usePinnedFile on and locks the
// event, and every other kind unlocks it. A Clip preset with no file keeps the event's current
// file and id but still takes the clip settings.
void Event::ApplyPreset(const EventPreset& preset) {
    CopyText(presetName, TextOf(preset.name));
    CopyText(keywords, TextOf(preset.keywords));
    shape = preset.shape;
    intensityMode = preset.intensityMode;
    duration = preset.duration;
    syncOffset = preset.syncOffset;
    spread = preset.spread;
    weightCenter = preset.weightCenter;
    intensityScale = preset.intensityScale;
    weightOffset = preset.weightOffset;
    alloyMorph = preset.alloyMorph;
    pitchVariation = preset.pitchVariation;
    reverbSend = preset.reverbSend;
    fillLayers = preset.fillLayers;
    groupOverride = preset.groupOverride;
    stereo = preset.stereo;
    CopyText(libFilter, TextOf(preset.libFilter));
    pinnedFiles = preset.pinnedFiles;
    pinnedFileIds = preset.pinnedFileIds;
    bedLayerLoop = preset.bedLayerLoop;
    bedLayerWeight = preset.bedLayerWeight;
    // Comes after the pinned lists are copied, since it works on those lists.
    EnsureEventFileIds(*this);
    // Non-clip events use pinned files only when the bed list has some; the Clip branch below
    // overrides this.
    usePinnedFile = !pinnedFiles.empty();
    weight = preset.weight;
    intensity = preset.intensity;
    if (IsKind(preset.shape, EventKind::Clip)) {
        if (preset.pinnedFile[0] != '\0') {
            CopyText(pinnedFile, TextOf(preset.pinnedFile));
            pinnedFileId = preset.pinnedFileId;
        }
        usePinnedFile = true;
        locked = true;
        clipSourceOffset = preset.clipSourceOffset;
        clipSourceDuration = preset.clipSourceDuration;
        clipFadeIn = preset.clipFadeIn;
        clipFadeOut = preset.clipFadeOut;
        clipPitchRate = preset.clipPitchRate;
        clipReverse = preset.clipReverse;
        clipWeight = preset.clipWeight;
    } else {
        locked = false;
    }
}

// [SECTION] Placing

namespace {

// Clip: its layer now, the event as long as the layer, heard at once.
void MakeClipAudible(AppState& state, Project& project, std::int32_t index) {
    // The layer is built first, so its result gives the event the layer's length. If there is no
    // result for this event, the duration from the recipe stays. The render and the playback
    // relocation then let the new audio be heard from the playhead.
    RelinkAndBuildClipEvent(project, index, GlobalAppState.protectSilence);
    Event& clip = project.events[static_cast<std::size_t>(index)];
    LoadWaveformOverview(std::string(TextOf(clip.pinnedFile)).c_str());
    for (const LayerResult& layer : project.results) {
        if (layer.eventIdx != index) continue;
        clip.duration = layer.duration;
        break;
    }
    RenderEvent(index);
    CheckRenderCacheIntegrity();
    LocatePlayback(LivePlaybackEngine, state.playhead);
}

// Bed: weights the library knows, its layers now, and the frame's loading
// job (which waits for any other job) renders it.
void MakeBedAudible(AppState& state, Project& project, std::int32_t index) {
    Event& bed = project.events[static_cast<std::size_t>(index)];
    // Weights are looked up only when the recipe carried none; a file with no id at its index is
    // looked up with a default FileId.
    if (bed.bedLayerWeight.empty()) {
        for (std::size_t i = 0; i < bed.pinnedFiles.size(); ++i) {
            const FileId id = i < bed.pinnedFileIds.size() ? bed.pinnedFileIds[i] : FileId();
            bed.bedLayerWeight.push_back(GetFileBrightness(bed.pinnedFiles[i], id, &SoundLibrary.palettes));
        }
    }
    bed.locked = true;
    {
        // The storage edit lasts only for the layer sync; pendingBedLayout is set afterwards, for
        // the frame's loading job.
        LayerStorageEdit edit(project);
        SyncBedEventLayers(project, index, GlobalAppState.protectSilence);
    }
    state.pendingBedLayout = index;
}

}  // namespace

// Returns false for an index outside RecipeList, when the project may not be edited, or when no
// event could be added.
bool PlaceRecipeAtPlayhead(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= RecipeList.size()) return false;
    AppState& state = GlobalAppState;
    // A build or an export reads the events and layers this would add to.
    if (!UiMayEditProject(state)) {
        // Shown for 3 seconds at alert rank.
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return false;
    }
    Project& project = CurrentProject;
    const EventPreset& recipe = RecipeList[static_cast<std::size_t>(index)];
    // The undo step is pushed before the event is added, so undo removes the placed event.
    PushUndo("Place Recipe");
    const std::int32_t placed = project.AddEvent(state.playhead, recipe.shape, recipe.weightCenter);
    // A negative index means no event was added.
    if (placed < 0) return false;
    Event& event = project.events[static_cast<std::size_t>(placed)];
    event.ApplyPreset(recipe);
    event.time = state.playhead;
    state.SelectEvent(placed);

    // A Clip or a Bed is made audible only when it has a file to play.
    if (IsKind(event.shape, EventKind::Clip)) {
        if (event.pinnedFile[0] != '\0') MakeClipAudible(state, project, placed);
    } else if (IsKind(event.shape, EventKind::Bed)) {
        if (!event.pinnedFiles.empty()) MakeBedAudible(state, project, placed);
    }
    return true;
}

}  // namespace korvel
