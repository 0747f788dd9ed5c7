// [SECTION] State of this file
// [SECTION] Paths
// [SECTION] Shared steps
// [SECTION] New project
// [SECTION] Save project and the prompt's held-back action
//
// Opening is in project_open.cpp (the choice of a backup to recover in
// project_recovery.cpp), the auto-save and its backups, those kept aside
// and those a kill left unfinished, in project_backups.cpp, the crash lock
// in crash_lock.cpp.
#include "project/project_life.h"
#include "project/project_life_steps.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "dsp/alloy_render.h"
#include "engine/source_region.h"
#include "library/decoded_source_cache.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "library/palettes.h"
#include "library/relink.h"
#include "library/waveform.h"
#include "picture/video_player.h"
#include "platform/process_facts.h"
#include "playback/audio_output.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/collect_audio.h"
#include "project/file_io.h"
#include "project/file_unchanged.h"
#include "project/save_place.h"
#include "project/fixed_text.h"
#include "project/json.h"
#include "project/layer_measures.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_file_write.h"
#include "project/project_settings.h"
#include "project/thumbnail.h"
#include "project/undo.h"

namespace korvel {

namespace fs = std::filesystem;
using namespace life;

// [SECTION] State of this file

ProjectLifeServices ProjectLifeHooks;

// UI thread only, as project_life_steps.h says.
ProjectFileRecord life::ProjectFile;

// [SECTION] Paths

namespace {

// Where ProjectSavePath puts the file, without creating anything.
std::string OwnFolderPath(const std::string& path) {
    const fs::path file(path);
    const fs::path folder = file.parent_path();
    const std::string stem = file.stem().string();
    if (stem == folder.filename().string()) return path;
    return (folder / stem / file.filename()).string();
}

}  // namespace

std::string ProjectSavePath(const std::string& path) {
    const std::string own = OwnFolderPath(path);
    if (own == path) return path;
    std::error_code ignored;  // the write then fails and says so
    fs::create_directories(fs::path(own).parent_path(), ignored);
    return own;
}

std::string BackupPath(const std::string& projectPath, std::int32_t slot) {
    const fs::path file(projectPath);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".backup%d.kvproj", static_cast<int>(slot));
    // A long name loses the end of its stem, never the slot number: every
    // slot keeps a name of its own. The cut backs off to the start of a
    // UTF-8 character.
    std::string stem = file.stem().string();
    const std::size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, std::strlen(suffix));
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return (file.parent_path() / "Backups" / (stem + suffix)).string();
}

std::string CrashLockPath(const std::string& projectPath) { return projectPath + ".lock"; }

std::string SaveFailedStatus(const std::string& reason) {
    return reason.empty() ? std::string("Save failed") : "Save failed \xE2\x80\x94 " + reason;
}

std::size_t ProjectRoomForEvents(const Project& project, std::size_t layersEach) {
    const std::uint64_t room =
        ProjectEventRoom(project.events.size(), project.results.size(), layersEach, ProjectLifeHooks.readLimits);
    return static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX));
}

bool ProjectHoldsWork(const AppState& state, const Project& project) {
    return !project.events.empty() || !project.scenes.empty() || !project.userShapes.empty() ||
           !state.videoPath.empty() || !state.markerEvents.empty() || state.traceAnalysis.valid ||
           !SoundLibrary.palettes.empty();
}

bool HasUnsavedWork(const AppState& state, const Project& project) {
    if (state.markersUnsaved && (!state.markerEvents.empty() || !state.markerScenes.empty())) return true;
    return state.unsavedChanges.Own() && (ProjectHoldsWork(state, project) || !state.projectPath.empty());
}

// [SECTION] Shared steps

namespace life {

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool FileExists(const std::string& path, std::error_code& error) {
    const bool exists = fs::exists(path, error);
    return exists && !error;
}

void RemoveFileQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// What the file at `path` is now; `path` stays empty when it cannot be read.
// `text`, when given, is what was just read from it.
DiskStamp StampOf(const std::string& path, const std::string* text) {
    DiskStamp stamp;
    if (SeeFile(path, ProjectLifeHooks.readLimits.fileBytes, stamp, text)) stamp.path = path;
    return stamp;
}

// Whether the file at `path` holds other bytes than this window last read
// or wrote there. A file never seen, or gone, holds nothing to lose.
bool ChangedOnDisk(ProjectFileRecord& file, const std::string& path) {
    if (file.seenOnDisk.path.empty() || file.seenOnDisk.path != path) return false;
    const FileNow now = LookAgain(path, file.seenOnDisk, ProjectLifeHooks.readLimits.fileBytes);
    // There but unreadable is not ours to replace either.
    return now == FileNow::Changed || now == FileNow::Unreadable;
}

std::string FileVersionText(const ProjectFileRecord& file, const std::string& projectPath) {
    if (file.seenOnDisk.path.empty() || file.seenOnDisk.path != projectPath) return {};
    return VersionText(file.seenOnDisk.size, file.seenOnDisk.hash);
}

// Whether the project file at `path` is still the version `version`
// (FileVersionText) names. A version that cannot be read names nothing:
// true, as a backup of an older version of the program is taken.
bool FileIsVersion(const std::string& path, const std::string& version) {
    const std::string named = VersionOfNote(version);
    if (named.empty()) return true;
    const DiskStamp now = StampOf(path);
    return !now.path.empty() && VersionText(now.size, now.hash) == named;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool SameBytes(const std::string& a, const std::string& b) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) return false;
    std::string first;
    std::string second;
    const std::uint64_t limit = ProjectLifeHooks.readLimits.fileBytes;
    return ReadFileWithin(a, limit, first) == LimitedRead::Ok && ReadFileWithin(b, limit, second) == LimitedRead::Ok &&
           first == second;
}

std::vector<std::string> PaletteFolders(const Library& library) {
    std::vector<std::string> folders;
    folders.reserve(library.palettes.size());
    for (const Palette& palette : library.palettes) {
        if (!palette.folder.empty()) folders.push_back(palette.folder);
    }
    return folders;
}

// A link to a folder no event is in (left by a rename or a delete) would
// link whatever group takes that name later.
std::set<std::string> LinksOfExistingFolders(const std::set<std::string>& links, const std::vector<Event>& events) {
    std::set<std::string> kept;
    for (const Event& event : events) {
        const std::string_view folder = TextOf(event.folder);
        if (!folder.empty() && links.count(std::string(folder)) != 0) kept.emplace(folder);
    }
    return kept;
}

// The text the project's events take at the least, judged from a spread of
// them: the smallest one written, times their count. Formatting a project
// far past the file limit whole takes seconds on the UI thread; this takes
// a few dozen events.
std::uint64_t LeastEventText(const Project& project) {
    const std::size_t count = project.events.size();
    if (count == 0) return 0;
    constexpr std::size_t kSamples = 64;
    const std::size_t step = std::max<std::size_t>(1, count / kSamples);
    static const CollectedAudioMap kNoCollection;
    std::uint64_t least = UINT64_MAX;
    JsonWriter writer;
    for (std::size_t i = 0; i < count; i += step) {
        writer.stream.text.clear();
        writer.BeginObject();
        WriteEventJson(writer, project.events[i], kNoCollection);
        writer.EndObject();
        least = std::min<std::uint64_t>(least, writer.stream.text.size());
    }
    return least > UINT64_MAX / count ? UINT64_MAX : least * count;
}

// The names of the files a save writes beside the project file.
std::vector<std::string> ProjectBesideNames(const std::string& projectPath) {
    return {fs::path(CrashLockPath(projectPath)).filename().string(),
            fs::path(ThumbnailPathFor(projectPath)).filename().string(),
            fs::path(LayerMeasuresPath(projectPath)).filename().string()};
}

// Writes the open project and the state saved with it to `target`. A
// refusal over the read limits leaves its reason in `refusal`, any other
// failure in `failure`; sounds left out of the Audio folder go to
// `notCollected`.
bool WriteOpenProject(const std::string& target, bool keepDamagedOriginal, std::string* refusal,
                      std::string* failure, std::vector<std::string> besideNames,
                      CollectFailures* notCollected, std::string backupOf) {
    const std::uint64_t fileLimit = ProjectLifeHooks.readLimits.fileBytes;
    if (const std::uint64_t least = LeastEventText(CurrentProject); least > fileLimit) {
        std::string why = "the file would be at least " + std::to_string(least) + " bytes; at most " +
                          std::to_string(fileLimit) + " open";
        std::printf("[Project] Not saved: %s\n", why.c_str());
        if (refusal != nullptr) *refusal = std::move(why);
        return false;
    }
    const AppState& state = GlobalAppState;
    const PlaybackEngine& engine = LivePlaybackEngine;
    const VideoPlayer& video = GlobalVideoPlayer;
    const std::vector<std::string> libraryPaths = PaletteFolders(SoundLibrary);
    // A read in progress is the analysis thread's to write: only a finished
    // one is saved, and a running one is not even looked at.
    static const TraceAnalysis noRead;
    const TraceAnalysis& read = TraceReadValid(state) ? state.traceAnalysis : noRead;
    const std::set<std::string> linkedGroups = LinksOfExistingFolders(state.linkedGroups, CurrentProject.events);
    ProjectSaveRequest request{
        .project = CurrentProject,
        .videoPath = state.videoPath,
        // A video still waiting for the next frame to open it keeps the
        // offset it will be given.
        .videoStartTime = video.loaded ? video.timelineOffset.load() : state.pendingVideoStart,
        .libraryPaths = libraryPaths,
        .projectDescription = state.projectDescription,
        .projectSampleRate = state.projectSampleRate,
        .reverb = engine.reverb,
        .scenes = CurrentProject.scenes,
        .traceAnalysis = read,
        .linkedGroups = linkedGroups,
    };
    request.exportSettings = state.exportSettings;
    request.workAreaIn = state.workAreaIn;
    request.workAreaOut = state.workAreaOut;
    request.opticalDetail = state.opticalDetail;
    request.masterGain = engine.masterGain;
    request.refGain = engine.refGain;
    request.groupGain0 = engine.groupGain[0];
    request.groupGain1 = engine.groupGain[1];
    request.groupGain2 = engine.groupGain[2];
    request.keepDamagedOriginal = keepDamagedOriginal;
    request.readLimits = ProjectLifeHooks.readLimits;
    request.besideNames = std::move(besideNames);
    request.backupOf = std::move(backupOf);
    return WriteProjectFile(target, request, refusal, failure, notCollected);
}

// E.g. "Not saved: 150000 events and 600000 layers would need about 2166 MB
// to open; at most 2048 MB. Delete events or layers, then save again".
std::string TooLargeToSaveStatus(const char* outcome, const std::string& reason) {
    return std::string(outcome) + ": " + reason + ". Delete events or layers, then save again";
}

std::string NotCollectedStatus(const char* outcome, const CollectFailures& failures) {
    const std::string count = failures.count == 1 ? std::string("1 sound") : std::to_string(failures.count) + " sounds";
    return std::string(outcome) + " \xE2\x80\x94 " + count + " left out of its Audio folder: " + failures.first;
}

constexpr const char* kChangedOnDiskText = "This project was changed on disk since it was opened";
constexpr const char* kNotBackedUp = "Not backed up: ";
constexpr float kAutoSaveFailureSeconds = 8.0f;

// An auto-save runs every few minutes: its failure is said once, until a
// save succeeds or the reason changes.
void ReportAutoSaveFailure(ProjectFileRecord& file, const std::string& reason) {
    if (reason == file.autoSaveFailureShown) return;
    file.autoSaveFailureShown = reason;
    PostStatus(kNotBackedUp + reason, kAutoSaveFailureSeconds, StatusRank::Alert);
}

// A save went through: an auto-save failure still showing is no longer so.
void ForgetAutoSaveFailure(ProjectFileRecord& file) {
    if (file.autoSaveFailureShown.empty()) return;
    AppState& state = GlobalAppState;
    if (state.statusMessage == kNotBackedUp + file.autoSaveFailureShown) {
        state.statusMessage.clear();
        state.statusTime = 0.0f;
    }
    file.autoSaveFailureShown.clear();
}

void ClearClipboard(AppState& state) {
    state.clipboardEvents.clear();
    state.clipboardEventIndices.clear();
    state.clipboardLayers.clear();
    state.clipboardVoices.clear();
}

void ClearSelection(AppState& state) {
    state.selectedEvents.clear();
    state.selectedEvent = -1;
    state.expandedEvent = -1;
}

// Gestures and renames in progress belong to the project being left.
void ResetEditingState(AppState& state) {
    state.renamingFolder.clear();
    state.folderNameBuffer[0] = '\0';
    state.focusFolderRename = false;
    // Another project can match the list cache's counts and revision.
    state.listCacheRevision = -1;
    if (ProjectLifeHooks.resetTimelineState) ProjectLifeHooks.resetTimelineState();
}

// Empties the voice list, its storage too (a voice record alone is tens of
// kilobytes), freeing the voices after the locks.
void DropVoices(PlaybackEngine& engine) {
    ResetVoiceStreaming(engine);
    std::vector<Voice> old;
    {
        const VoiceListEdit edit(engine);
        old.swap(engine.voices);
        std::vector<float>().swap(engine.voiceFadeIns);
        std::vector<float>().swap(engine.voiceFadeOuts);
        engine.voiceCount.store(0, std::memory_order_release);
    }
}

}  // namespace life

// [SECTION] New project

void NewProject() {
    AppState& state = GlobalAppState;
    if (!UiMayEditProject(state)) return;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;

    ClearUndoHistory();
    // Swapped with empty lists: clear() would keep the closed project's storage.
    std::vector<Event>().swap(project.events);
    std::vector<LayerResult>().swap(project.results);
    project.builtResultCount.store(0);
    project.userShapes.clear();
    project.bannedFiles.clear();
    project.bannedFileIds.clear();
    project.scenes.clear();
    project.built = false;
    project.startTC = 0.0f;
    CancelTraceAnalysis(state);
    if (GlobalVideoPlayer.loaded) state.videoChangePending = true;
    project.totalDuration = 30.0f;
    project.fps = 24.0f;

    SetTransport(engine, 0.0, false);
    ResetVoiceStreaming(engine);
    std::vector<Voice> oldVoices;
    {
        // Inside the voice lock, so no render that started from the old
        // project's sources stores into the emptied caches meanwhile.
        const VoiceListEdit edit(engine);
        oldVoices.swap(engine.voices);
        std::vector<float>().swap(engine.voiceFadeIns);
        std::vector<float>().swap(engine.voiceFadeOuts);
        engine.voiceCount.store(0, std::memory_order_release);
        ClearDecodedSourceCache();
        ClearAlloyRenderCache();
    }
    oldVoices = std::vector<Voice>();
    ClearSourceRegionCaches();
    engine.masterGain = 1.0f;
    engine.refGain = 1.0f;
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    PublishMixerSettings(engine);

    ClearSelection(state);
    state.playhead = 0.0f;
    state.playing = false;
    state.viewStart = 0.0f;
    state.viewEnd = project.totalDuration;
    state.workAreaIn = -1.0f;
    state.workAreaOut = -1.0f;
    state.workAreaScene = -1;
    DeleteCrashLock();
    state.unsavedChanges = false;
    state.autoSaveElapsed = 0.0;
    state.projectPath.clear();
    state.projectDescription.clear();
    ProjectFile = ProjectFileRecord{};
    PostStatus("New project", 2.0f, StatusRank::Alert);

    ClearClipboard(state);
    state.ResetTraceState();
    ResetEditingState(state);
    state.unsavedPromptState = 0;
    ClearWaveformCache();
    // The closed project's samples were freed into the allocator's heap,
    // which keeps them from the system until trimmed.
    malloc_trim(0);
}

// [SECTION] Save project and the prompt's held-back action

namespace {

// The index of the button chosen; without a way to ask, or closed
// unanswered, -1, which every caller takes as the answer that writes nothing.
int Ask(const std::string& question, const std::vector<std::string>& buttons, int defaultButton) {
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    return hooks.askQuestion ? hooks.askQuestion(question, buttons, defaultButton) : -1;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The name of the n-th copy of a replaced project.
std::string ReplacedCopyName(const std::string& original, int n) {
    return original + (n == 1 ? std::string(".replaced") : ".replaced-" + std::to_string(n));
}

// The copies of replaced projects kept beside `original`, by their names.
std::vector<fs::path> ReplacedCopies(const std::string& original) {
    const fs::path file(original);
    const std::string base = file.filename().string() + ".replaced";
    std::vector<fs::path> copies;
    std::error_code listing;
    for (auto it = fs::directory_iterator(file.parent_path(), listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(base)) continue;
        const std::string_view tail = std::string_view(name).substr(base.size());
        if (tail.empty() || (tail.size() >= 2 && tail[0] == '-' &&
                             tail.find_first_not_of("0123456789", 1) == std::string_view::npos))
            copies.push_back(it->path());
    }
    return copies;
}

// The replaced project stays beside its file, as a damaged original does:
// "<file>.replaced", then "-2" and on. A copy of the same bytes is kept once,
// and only the newest copies stay, as many as the backups. Empty when it
// could not be kept.
std::string KeepReplacedProject(const std::string& path) {
    const std::string original = ResolveLinkTarget(path);
    const std::vector<fs::path> copies = ReplacedCopies(original);
    for (const fs::path& copy : copies) {
        if (SameBytes(original, copy.string())) return copy.string();
    }
    const std::string kept = KeepUnderFreeName(original, [&](int n) { return ReplacedCopyName(original, n); });
    if (kept.empty()) return kept;
    const std::size_t count = static_cast<std::size_t>(std::max(1, GlobalAppState.maxBackups));
    if (copies.size() + 1 <= count) return kept;
    // Oldest first by when the replaced version was written; the one just
    // kept is never among those that go.
    std::vector<std::pair<fs::file_time_type, fs::path>> aged;
    for (const fs::path& copy : copies) {
        std::error_code error;
        const auto time = fs::last_write_time(copy, error);
        if (!error && copy != fs::path(kept)) aged.emplace_back(time, copy);
    }
    std::sort(aged.begin(), aged.end());
    std::error_code ignored;
    for (std::size_t i = 0; i + count < aged.size() + 1; ++i) fs::remove(aged[i].second, ignored);
    return kept;
}

bool SaveProjectTo(ProjectFileRecord& file, const std::string& requested, bool overwriteChanges);

// Another window or program wrote the file since this one read or wrote
// it: nothing is written unless the user picks another name or says to
// overwrite the changes.
bool AnswerChangedOnDisk(ProjectFileRecord& file, const std::string& path) {
    std::printf("[Project] Not saved: %s changed on disk since it was opened\n", path.c_str());
    PostStatus(kChangedOnDiskText, 6.0f, StatusRank::Alert);
    const int answer =
        Ask(std::string(kChangedOnDiskText) + ".\n\nSave this window's project under another name, or overwrite "
                                              "the changes made on disk?",
            {"Save As...", "Overwrite", "Cancel"}, 0);
    if (answer == 1) return SaveProjectTo(file, path, true);
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    if (answer != 0 || !hooks.saveFileDialog) return false;
    const std::string chosen = hooks.saveFileDialog("Save Korvel Project As", "kvproj");
    return !chosen.empty() && SaveProjectTo(file, chosen, false);
}

bool SaveProjectTo(ProjectFileRecord& file, const std::string& requested, bool overwriteChanges) {
    if (requested.empty()) return false;
    AppState& state = GlobalAppState;
    std::string path = requested;
    if (!EndsWith(path, kProjectExtension)) path += kProjectExtension;
    // The file that is written, not the name as typed: the extension and
    // the project's own folder are added before anything is asked.
    const std::string asked = path;
    path = OwnFolderPath(path);
    // Before the project's own folder is made: a name that cannot be
    // written must leave nothing behind.
    if (const std::string tooLong = NameTooLong(path, ProjectBesideNames(path)); !tooLong.empty()) {
        PostStatus(SaveFailedStatus(WriteFailureReason(tooLong, std::make_error_code(std::errc::filename_too_long))),
                   kSaveFailedSeconds, StatusRank::Alert);
        return false;
    }

    const bool ownFile = SameFile(path, state.projectPath);
    if (ownFile && !overwriteChanges && ChangedOnDisk(file, state.projectPath)) return AnswerChangedOnDisk(file, path);
    std::string kept;
    std::error_code error;
    if (!ownFile && fs::is_regular_file(path, error) && !error) {
        const std::string name = fs::path(path).stem().string();
        if (Ask("Replace the project \"" + name + "\"?", {"Replace", "No"}, 1) != 0) {
            PostStatus("Not saved: the project \"" + name + "\" is left as it was", 3.0f, StatusRank::Alert);
            return false;
        }
        kept = KeepReplacedProject(path);
        if (kept.empty()) {
            PostStatus("Not saved: no copy of the project \"" + name + "\" could be kept", 4.0f, StatusRank::Alert);
            return false;
        }
        std::printf("[Project] Kept the replaced project as %s\n", kept.c_str());
    }
    path = ProjectSavePath(path);

    RefreshSessionSourcePaths(CurrentProject);
    const bool keepDamaged = !file.damagedOriginalPath.empty() && file.damagedOriginalPath == path;
    std::string refusal;
    std::string failure;
    CollectFailures notCollected;
    if (!WriteOpenProject(path, keepDamaged, &refusal, &failure, ProjectBesideNames(path), &notCollected)) {
        if (refusal.empty()) PostStatus(SaveFailedStatus(failure), kSaveFailedSeconds, StatusRank::Alert);
        else PostStatus(TooLargeToSaveStatus("Not saved", refusal), kTooLargeToSaveSeconds, StatusRank::Alert);
        return false;
    }
    if (keepDamaged) file.damagedOriginalPath.clear();
    LeaveMovedNote(asked, path, state.projectPath);
    if (CurrentProject.built) WriteLayerMeasures(path, CurrentProject.results, state.projectSampleRate);

    DeleteOtherCrashLock(state, CrashLockPath(path));
    state.projectPath = path;
    file.seenOnDisk = StampOf(path);
    file.refusedAutoSave = RefusedCounts{};
    ForgetAutoSaveFailure(file);
    if (notCollected.count == 0) PostStatus(SavedStatus(asked, path), 3.0f, StatusRank::Alert);
    else PostStatus(NotCollectedStatus("Project saved", notCollected), kSaveFailedSeconds, StatusRank::Alert);
    state.unsavedChanges = false;
    state.markersUnsaved = false;
    state.autoSaveElapsed = 0.0;
    state.AddRecentProject(path);
    // Named in the lock: a backup of this window older than this save holds
    // nothing the file lacks, should the window end without closing.
    WriteCrashLockNamingSave(path, FileVersionText(file, path));
    SavePrefs();
    state.pendingThumbnailPath = ThumbnailPathFor(path);
    return true;
}

}  // namespace

bool SaveProject(const std::string& requested) { return SaveProjectTo(ProjectFile, requested, false); }

void RunPendingProjectAction() {
    AppState& state = GlobalAppState;
    if (state.quitAfterPrompt) {
        state.quitAfterPrompt = false;
        state.unsavedPromptState = 0;
        if (!state.platformHooks.closeWindow) return;
        // Workers first, so the preferences are written with nothing running.
        StopWorkers();
        SavePrefs();
        state.platformHooks.closeWindow();
        return;
    }
    // Refused while a job or an export reads the project: the held action
    // and the prompt stay for another try.
    if (!UiMayEditProject(state)) {
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return;
    }
    if (!state.parkedOpenPath.empty()) {
        const std::string path = std::exchange(state.parkedOpenPath, std::string());
        state.unsavedPromptState = 0;
        OpenProject(path);
        return;
    }
    if (!state.openThroughDialog) {
        NewProject();
        return;
    }
    if (!state.platformHooks.openFileDialog) return;
    const std::string chosen = state.platformHooks.openFileDialog("Open Korvel Project", "kvproj");
    if (!chosen.empty()) OpenProject(chosen);
    state.unsavedPromptState = 0;
    state.openThroughDialog = false;
}

}  // namespace korvel
