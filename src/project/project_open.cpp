// Opening a project file into the application.
//
// [SECTION] Open project
#include "project/project_life.h"
#include "project/project_life_steps.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "project/layer_measures.h"
#include "playback/render_cache.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/collect_audio.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/json.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_file_write.h"
#include "project/project_settings.h"
#include "project/thumbnail.h"
#include "project/undo.h"

namespace korvel {

namespace fs = std::filesystem;
using namespace life;

// [SECTION] Open project

namespace {

// Scans the project's library folders that no palette holds yet, in order:
// a scan runs one folder at a time, so the folders after the first wait in
// the library's queue. Folders that are not there now are skipped.
void ScanProjectLibraryFolders(Library& library, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) ScanOrQueueFolder(library, {folder, true, -1});
}

// After both passes: a link to a scene the project does not hold is no link.
void DropMissingSceneLinks(std::vector<Event>& events, std::int32_t sceneCount) {
    for (Event& event : events) {
        if (event.sceneLink >= sceneCount) event.sceneLink = -1;
        DropMissingSceneLinks(event.bounceSource, sceneCount);
    }
}

void SwitchSampleRate(AppState& state, PlaybackEngine& engine, std::int32_t rate) {
    state.projectSampleRate = rate;
    SetPlaybackSampleRate(engine, rate);
    // The audio thread runs: the reset lands between two of its blocks.
    RequestReverbReset(engine.reverbRequests, rate);
    AudioOutput& output = LiveAudioOutput;
    const auto wanted = static_cast<std::uint32_t>(std::max(rate, 0));
    // The rate is read only while the output's worker is idle; a busy one
    // is handed the change, which it drops when the rate is already its own.
    if ((AudioOutputIdle(output) && output.requestedRate == wanted) || !ProjectLifeHooks.setOutputSampleRate) return;
    ProjectLifeHooks.setOutputSampleRate(output, wanted);
}

void ReloadClipWaveforms(const Project& project) {
    ClearWaveformCache();
    for (const Event& event : project.events) {
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0') {
            LoadWaveformOverview(std::string(TextOf(event.pinnedFile)).c_str());
        }
    }
}

// How the document was chosen, for the status line.
struct OpenedFrom {
    bool recovered = false;
    bool olderBackup = false;
    std::string backupFault;  // why the newest backup was passed over
    bool otherWindow = false;
    std::string damagedFile;  // why the file gave way to a whole backup
    std::string keptBackup;   // where the newest whole backup was kept aside
    // Where the backup of a run that ended is kept aside, the file having
    // been saved (by another window) after the version it was made from.
    std::string savedSinceBackup;
    // Where the newest backups of the other windows that ended are kept.
    std::vector<std::string> othersKept;
    // The backups kept aside before this open and not read by it, named at
    // every open until the designer opens or deletes them: no window's lock
    // may name their writers any more.
    std::vector<std::string> stillKept;
    std::string folderNotWritable;  // why, when the project's folder cannot be written
};

// "; the unsaved work of another window that ended is kept as <path>".
std::string OthersKeptText(const std::vector<std::string>& kept) {
    if (kept.empty()) return {};
    std::string text = kept.size() == 1 ? std::string("; the unsaved work of another window that ended is kept as ")
                                        : "; the unsaved work of " + std::to_string(kept.size()) +
                                              " other windows that ended is kept as ";
    for (std::size_t i = 0; i < kept.size(); ++i) text += (i == 0 ? "" : ", ") + kept[i];
    return text;
}

// "; also kept aside: <path>, <path>".
std::string StillKeptText(const std::vector<std::string>& kept) {
    if (kept.empty()) return {};
    std::string text = "; also kept aside: ";
    for (std::size_t i = 0; i < kept.size(); ++i) text += (i == 0 ? "" : ", ") + kept[i];
    return text;
}

std::string OpenedStatusAlone(const ProjectLoadResult& result, const OpenedFrom& from) {
    if (!from.savedSinceBackup.empty())
        return "Opened the project as last saved; the unsaved work of the session that ended, made before that "
               "save, is kept as " +
               from.savedSinceBackup;
    if (from.olderBackup) return "Recovered from an older backup (the newest: " + from.backupFault + ")";
    if (!from.damagedFile.empty())
        return "Recovered from backup: the project file reads only in part (" + from.damagedFile +
               ") and the backup holds more";
    if (from.recovered) return "Recovered from backup";
    if (!result.damage.empty() && !from.keptBackup.empty())
        return DamagedProjectStatus(result) + "; the newest whole backup is kept as " + from.keptBackup;
    if (!result.damage.empty()) return DamagedProjectStatus(result);
    if (!from.backupFault.empty()) return "Backup not usable (" + from.backupFault + "); opened the project file";
    if (from.otherWindow) return "Open in another window; opened the project file";
    if (!result.warning.empty()) return result.warning;
    return result.missingFiles.empty() ? "Project opened" : "Opened (some files missing)";
}

std::string OpenedStatus(const ProjectLoadResult& result, const OpenedFrom& from) {
    std::string text =
        OpenedStatusAlone(result, from) + OthersKeptText(from.othersKept) + StillKeptText(from.stillKept);
    if (!from.folderNotWritable.empty())
        text += "; its folder cannot be written (" + from.folderNotWritable + "): changes need Save As";
    return text;
}

// Why the folder of the project at `path` cannot be written, in the status
// line's case ("read-only file system"); empty when it can. There no lock
// can be left and every save fails: the designer hears it at the open, not
// at the first save.
std::string FolderNotWritable(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    if (faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) == 0) return {};
    std::string why = std::strerror(errno);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return why;
}


// An open in its steps: the file to read, the read with its fallbacks, the
// other windows' work kept aside, the document applied to the application,
// and what is kept of the file for later saves.

// A path that names no readable file says why; true when it is one.
bool ProjectFileReadable(const std::string& path) {
    if (IsFileReadable(path)) return true;
    // A pipe or a device would hang or flood the read: named, not "not found".
    const FileKind kind = KindOfFile(path);
    if (IsSpecialFile(kind)) PostStatus(NotAFileText(path, kind), 4.0f, StatusRank::Alert);
    else PostStatus("File not found", 3.0f, StatusRank::Alert);
    return false;
}

// The file the document is first read from: the project file, or the
// backup of a window that ended when it holds work made from this very
// file. Says in `from` why a backup was passed over.
std::string FirstSourceOf(const std::string& path, const FileToRead& file, OpenedFrom& from) {
    if (file.backup.empty()) return path;
    std::printf("[Recovery] Crash lock detected \xE2\x80\x94 loading backup: %s\n", file.backup.c_str());
    // A backup read only in part would be taken for the project and saved
    // over the whole file: the file is read instead.
    std::string madeFrom;
    from.backupFault = BackupFault(file.backup, &madeFrom);
    if (from.backupFault.empty() && !FileIsVersion(path, madeFrom)) {
        // Another window saved the file after the version this backup was
        // made from: its save is the newer work. The saved file opens, and
        // the backup stays, out of the rotation's reach, to be opened and
        // compared.
        from.savedSinceBackup = KeepBackupAside(path, file.backup);
        std::printf("[Recovery] %s was saved after the backup was made: opening it; the backup is kept as %s\n",
                    path.c_str(), from.savedSinceBackup.c_str());
        if (from.savedSinceBackup.empty()) from.savedSinceBackup = file.backup;
        return path;
    }
    if (from.backupFault.empty()) {
        from.recovered = true;
        return file.backup;
    }
    // An older slot that reads whole and is still newer than the file holds
    // work the file lacks; the next auto-saves would rotate it away.
    std::string source = path;
    if (const std::string older = NewestWholeBackupNewerThan(path, file.backup); !older.empty()) {
        source = older;
        from.recovered = from.olderBackup = true;
    }
    std::printf("[Recovery] Backup not usable (%s): reading %s\n", from.backupFault.c_str(), source.c_str());
    return source;
}

// What an open read, and from where.
struct DocumentRead {
    ProjectLoadResult result;
    std::string text;
    std::string readPath;
    // Why the project file itself does not read whole, when it does not:
    // whatever replaces it first keeps it aside.
    std::string fileFault;
};

// The newest whole backup in place of a file that is no better than the
// damaged backup passed over; true when one was read.
bool ReadOlderWholeBackup(const std::string& path, const FileToRead& file, Project& project, DocumentRead& read,
                          OpenedFrom& from) {
    std::error_code error;
    for (const std::string& older : RecoveryBackups(path)) {
        if (older == file.backup || !FileExists(older, error) || !BackupFault(older).empty()) continue;
        ProjectLoadResult olderResult = ReadProjectFile(older, project, read.text, ProjectLifeHooks.readLimits);
        if (!olderResult.ok) continue;
        read.result = std::move(olderResult);
        from.recovered = from.olderBackup = true;
        std::printf("[Recovery] Loading older backup: %s\n", older.c_str());
        return true;
    }
    return false;
}

// A file that read only in part, with or without a lock: its newest whole
// backup would rotate out after a few auto-saves of the part. It is read
// instead when it holds more, else kept where the rotation cannot reach.
void PreferAWholeBackup(const std::string& path, Project& project, DocumentRead& read, OpenedFrom& from) {
    const WholeBackup whole = NewestWholeBackup(path);
    if (whole.path.empty()) return;
    if (whole.content <= ContentCount(project)) {
        from.keptBackup = KeepBackupAside(path, whole.path);
        if (from.keptBackup.empty())
            std::printf("[Recovery] Could not keep the backup %s aside\n", whole.path.c_str());
        else
            std::printf("[Recovery] Kept the backup %s as %s\n", whole.path.c_str(), from.keptBackup.c_str());
        return;
    }
    std::string wholeText;
    ProjectLoadResult wholeResult = ReadProjectFile(whole.path, project, wholeText, ProjectLifeHooks.readLimits);
    if (!wholeResult.ok) return;
    std::printf("[Recovery] %s reads in part (%s): loading the backup %s\n", path.c_str(),
                read.result.damage.c_str(), whole.path.c_str());
    from.damagedFile = read.result.damage;
    read.result = std::move(wholeResult);
    read.text = std::move(wholeText);
    read.readPath = whole.path;
    from.recovered = true;
}

// Reads the document into `project`, from the first source and then, where
// that is damaged, from the best whole copy there is.
DocumentRead ReadDocument(const std::string& path, const FileToRead& file, Project& project, OpenedFrom& from) {
    DocumentRead read;
    read.readPath = FirstSourceOf(path, file, from);
    read.result = ReadProjectFile(read.readPath, project, read.text, ProjectLifeHooks.readLimits);
    if (read.readPath == path) read.fileFault = read.result.ok ? read.result.damage : read.result.error;
    if (!from.recovered && !from.backupFault.empty() && !read.fileFault.empty())
        ReadOlderWholeBackup(path, file, project, read, from);
    if (!from.recovered && read.readPath == path && read.result.ok && !read.result.damage.empty())
        PreferAWholeBackup(path, project, read, from);
    if (from.recovered && read.readPath != path) read.fileFault = BackupFault(path);
    return read;
}

// The newest work of the other windows that ended is kept aside (the
// rotation would take it after a few auto-saves); the lock is then the
// running windows', and this one's.
void SettleEndedWindows(const std::string& path, const FileToRead& file, OpenedFrom& from) {
    for (const std::string& other : file.others) {
        std::string kept = KeepBackupAside(path, other);
        std::printf("[Recovery] Kept the backup %s of another window that ended as %s\n", other.c_str(),
                    kept.c_str());
        // Kept as a link or a copy; out of the slots, so that a later
        // recovery does not keep it again.
        if (!kept.empty() && kept != other) RemoveFileQuietly(other);
        from.othersKept.push_back(kept.empty() ? other : std::move(kept));
    }
    const std::string lockPath = CrashLockPath(path);
    if (file.endedRun) ForgetEndedHolders(lockPath);
    else RemoveLockUnlessHeldElsewhere(lockPath);
}

// The kept backups this open neither read nor named otherwise: once the
// lock forgets the window that wrote one, only this names it.
void NameStillKept(const std::string& path, const std::string& readPath, OpenedFrom& from) {
    for (std::string& kept : KeptBackups(path)) {
        if (kept == readPath || kept == from.savedSinceBackup || kept == from.keptBackup ||
            std::find(from.othersKept.begin(), from.othersKept.end(), kept) != from.othersKept.end())
            continue;
        std::printf("[Recovery] Still kept aside: %s\n", kept.c_str());
        from.stillKept.push_back(std::move(kept));
    }
}

// The application state that belongs to the project left: history,
// clipboard, selection, view and gestures, the picture read.
void LeavePreviousProject(AppState& state, const Project& project, const std::string& path,
                          ProjectLoadResult& result) {
    ClearUndoHistory();
    ClearClipboard(state);
    DeleteOtherCrashLock(state, CrashLockPath(path));
    state.projectPath = path;
    state.projectDescription = result.projectDescription;

    ClearSelection(state);
    state.playhead = 0.0f;
    state.viewStart = 0.0f;
    state.viewEnd = project.totalDuration;
    ResetEditingState(state);

    CancelTraceAnalysis(state);
    state.ResetTraceState();
    // The tuning is the preferences', not the file's.
    TraceModel model = state.traceAnalysis.model;
    state.traceAnalysis = std::move(result.traceAnalysis);
    state.traceAnalysis.model = model;
    state.opticalDetail = result.opticalDetail;
    state.linkedGroups = std::move(result.linkedGroups);
}

// The next frame opens the project's video; one no longer where it was is
// asked for. True when the designer chose another file for it: the project
// then names a video its file does not.
bool TakeReferenceVideo(AppState& state, const ProjectLoadResult& result) {
    VideoPlayer& video = GlobalVideoPlayer;
    if (video.loaded) {
        video.frameView = nullptr;
        state.videoChangePending = true;
    }
    state.videoPath.clear();
    bool relinked = false;
    state.pendingVideoPath = result.videoPath;
    if (!state.pendingVideoPath.empty() && !IsFileReadable(state.pendingVideoPath) &&
        state.platformHooks.openVideoDialog) {
        std::string chosen = state.platformHooks.openVideoDialog();
        relinked = !chosen.empty() && chosen != state.pendingVideoPath;
        if (!chosen.empty()) state.pendingVideoPath = std::move(chosen);
    }
    state.pendingVideoStart = result.videoStartTime;
    return relinked;
}

// The library, the session settings, the rate and the sound of the opened
// document. `recovered`: the document came from a backup, whose measures
// are read beside it.
void ApplyDocument(AppState& state, Project& project, PlaybackEngine& engine, const DocumentRead& read,
                   const std::string& path, bool recovered) {
    const ProjectLoadResult& result = read.result;
    ScanProjectLibraryFolders(SoundLibrary, result.libraryPaths);
    ApplyPaletteRenames(SoundLibrary, project);

    // From the file the document came from: a recovered document with the
    // older file's scenes would link its events to the wrong scenes.
    ApplyProjectSessionSettings(ReadProjectSessionSettingsText(read.text), state, project, engine);
    state.workAreaScene = -1;
    DropMissingSceneLinks(project.events, static_cast<std::int32_t>(project.scenes.size()));

    SwitchSampleRate(state, engine, result.projectSampleRate);
    ReloadClipWaveforms(project);
    if (project.built) {
        // What an earlier save measured spares rendering the layers far
        // from the play position.
        OfferLayerMeasuresOf(recovered ? read.readPath : path);
        RebuildCacheAsync("Loading audio...", true, JobKind::AudioLoad);
    } else {
        // No layers, so none of the voices left belongs to this project.
        DropVoices(engine);
    }
}

// What this window keeps of the file it opened, for the saves and
// auto-saves to come.
void RecordOpenedFile(ProjectFileRecord& record, const std::string& path, const DocumentRead& read,
                      const DiskStamp& fileStamp, bool readTheFile) {
    record.damagedOriginalPath = read.fileFault.empty() ? std::string() : path;
    record.seenOnDisk = readTheFile ? fileStamp : StampOf(path);
    // A recovered project left as it was needs no backup of its own.
    record.backedUpContent = 0;
    if (read.readPath != path) {
        AdoptBackup(record, path, read.readPath);
        record.backedUpContent = BackupContentHash(read.readPath);
    }
    record.refusedAutoSave = RefusedCounts{};
}

}  // namespace

bool OpenProject(const std::string& path) {
    AppState& state = GlobalAppState;
    if (path.empty() || !UiMayEditProject(state) || !ProjectFileReadable(path)) return false;
    // A backup whose write a kill cut short is taken up before the choice,
    // so that a whole one is weighed with the slots; while another window
    // runs it may write slot 0 at any moment, and the whole one is kept
    // aside instead.
    std::vector<std::string> unfinishedKept = SettleUnfinishedBackups(path, !OtherWindowRuns(CrashLockPath(path)));
    std::error_code error;
    const FileToRead file = ChooseFileToRead(path, error);
    if (error) {
        PostStatus("Error: " + error.message(), 4.0f, StatusRank::Alert);
        return false;
    }

    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    OpenedFrom from;
    from.otherWindow = file.otherWindow;
    from.othersKept = std::move(unfinishedKept);
    DocumentRead read = ReadDocument(path, file, project, from);
    if (!read.result.ok) {
        // The lock stays: the next attempt must still know to recover.
        PostStatus("Error: " + read.result.error, 4.0f, StatusRank::Alert);
        return false;
    }
    // A whole backup kept aside at this open and then read is the work
    // recovered, not work left aside.
    std::erase(from.othersKept, read.readPath);
    SettleEndedWindows(path, file, from);
    NameStillKept(path, read.readPath, from);

    // What this window read of the file, for telling a later change by another.
    const bool readTheFile = read.readPath == path && !from.recovered;
    const DiskStamp fileStamp = readTheFile ? StampOf(path, &read.text) : DiskStamp{};
    LeavePreviousProject(state, project, path, read.result);
    const bool videoRelinked = TakeReferenceVideo(state, read.result);
    ApplyDocument(state, project, engine, read, path, from.recovered);
    read.text = std::string();

    WriteCrashLock(path);
    state.AddRecentProject(path);
    // Recovered content is newer than the file on disk, and a video found
    // again is not where the file says: quitting must ask, and the next save
    // writes it over the file.
    state.unsavedChanges = from.recovered || videoRelinked;
    state.autoSaveElapsed = 0.0;
    RecordOpenedFile(ProjectFile, path, read, fileStamp, readTheFile);
    from.folderNotWritable = FolderNotWritable(path);
    // Long enough to read the name of the copy kept aside, or the reason to
    // save elsewhere.
    const bool plain = from.savedSinceBackup.empty() && from.othersKept.empty() && from.stillKept.empty() &&
                       from.folderNotWritable.empty();
    PostStatus(OpenedStatus(read.result, from), plain ? 4.0f : 10.0f, StatusRank::Alert);
    SavePrefs();
    return true;
}

}  // namespace korvel
