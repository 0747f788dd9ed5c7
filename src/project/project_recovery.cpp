// Which backup an open recovers after a run that did not end cleanly.
//
// [SECTION] Backups a recovery reads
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

// [SECTION] Backups a recovery reads

namespace life {

// The backups a recovery may read, newest first: a new backup not yet moved
// into slot 1 (an auto-save was cut short), the unfinished ones kept aside
// beside it (the work of a window killed as it wrote its newest backup),
// then the slots.
std::vector<std::string> RecoveryBackups(const std::string& path) {
    // Slot 0 and those kept aside beside it by their age: a kept one was
    // written while slot 0 was there, by another window or later.
    std::vector<std::string> backups = KeptUnfinishedBackups(path);
    const std::string slotZero = BackupPath(path, 0);
    std::error_code error;
    const auto zeroTime = fs::last_write_time(slotZero, error);
    auto at = backups.begin();
    while (!error && at != backups.end()) {
        std::error_code keptError;
        const auto keptTime = fs::last_write_time(*at, keptError);
        if (keptError || keptTime < zeroTime) break;
        ++at;
    }
    backups.insert(at, slotZero);
    const std::int32_t slots = std::max(1, GlobalAppState.maxBackups);
    for (std::int32_t slot = 1; slot <= slots; ++slot) backups.push_back(BackupPath(path, slot));
    return backups;
}

namespace {

constexpr std::string_view kNoteKey = "\"backupOf\": \"";
// Where a backup's note starts in its text; npos when it has none. The note
// is among the first keys of the file.
std::size_t NoteAt(std::string_view text) {
    const std::size_t at = text.substr(0, 1024).find(kNoteKey);
    return at == std::string_view::npos ? at : at + kNoteKey.size();
}

// A backup's note, read from the head of the file alone: a recovery looks
// at every slot, and a slot may hold a large project.
std::string NoteOfBackup(const std::string& backup) {
    const int fd = OpenRegularFile(backup);
    if (fd < 0) return {};
    char head[2048];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    const std::string_view text(head, got);
    const std::size_t at = NoteAt(text);
    if (at == std::string_view::npos) return {};
    const std::size_t end = text.find('"', at);
    return end == std::string_view::npos ? std::string() : std::string(text.substr(at, end - at));
}

// A name for the window a backup note names, to tell one window's backups
// from another's; empty for a backup that names none.
std::string WriterKey(const CrashLockHolder& writer) {
    if (writer.pid == 0) return {};
    return std::to_string(writer.pid) + " " + std::to_string(writer.startTicks) + " " + writer.bootId;
}

// Whether a lock's window and a backup's writer are one run; a lock of an
// older version names the id alone.
bool SameWindow(const CrashLockHolder& window, const CrashLockHolder& writer) {
    return writer.pid != 0 && window.pid == writer.pid &&
           (window.startTicks == 0 || window.startTicks == writer.startTicks) &&
           (window.bootId.empty() || window.bootId == writer.bootId);
}

}  // namespace

std::string BackupNoteFor(const ProjectFileRecord& file, const std::string& projectPath) {
    return BackupNoteText(FileVersionText(file, projectPath), ThisProcessAsHolder());
}

std::uint64_t BackupContentHash(const std::string& backup) {
    std::string text;
    if (ReadFileWithin(backup, ProjectLifeHooks.readLimits.fileBytes, text) != LimitedRead::Ok) return 0;
    if (const std::size_t at = NoteAt(text); at != std::string::npos) {
        const std::size_t end = text.find('\n', at);
        text.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return FileBytesHash(text);
}

void AdoptBackup(const ProjectFileRecord& file, const std::string& projectPath, const std::string& backup) {
    std::string text;
    if (ReadFileWithin(backup, ProjectLifeHooks.readLimits.fileBytes, text) != LimitedRead::Ok) return;
    const std::size_t at = NoteAt(text);
    if (at == std::string::npos) return;
    const std::size_t end = text.find('"', at);
    if (end == std::string::npos) return;
    text.replace(at, end - at, BackupNoteFor(file, projectPath));
    WriteFileAtomic(backup, text);
}

// The backups of the windows that ended without closing the project, each
// window's newest; a window still running holds its own work. Of those made
// from the file as it is now the newest is recovered; the others are kept
// aside and named. A backup older than the project file is passed over only
// when the lock names its window as the one that saved the file as it is:
// a save by another window (or program) lacks its work. Neither this run's
// own lock nor a live window's is a sign of a crash.
FileToRead ChooseFileToRead(const std::string& path, std::error_code& error) {
    FileToRead choice;
    if (!CrashLockExists(path, error) || error) return choice;
    const LockHolder holder = HolderOfLock(CrashLockPath(path));
    choice.otherWindow = holder == LockHolder::OtherRun;
    if (holder != LockHolder::EndedRun) return choice;
    choice.endedRun = true;
    const auto fileTime = fs::last_write_time(path, error);
    if (error) return choice;
    const std::vector<CrashLockHolder> ended = EndedHolders(CrashLockPath(path));
    std::string currentVersion;  // read once, when first needed
    bool versionRead = false;
    const auto current = [&]() -> const std::string& {
        if (!versionRead) {
            const DiskStamp now = StampOf(path);
            if (!now.path.empty()) currentVersion = VersionText(now.size, now.hash);
            versionRead = true;
        }
        return currentVersion;
    };
    std::set<std::string> writers;
    std::vector<std::string> newest;
    std::vector<bool> ofThisFile;
    std::string anyNewest;  // the newest backup newer than the file, whoever wrote it
    for (const std::string& backup : RecoveryBackups(path)) {
        if (!FileExists(backup, error)) {
            if (error) return choice;
            continue;
        }
        const auto backupTime = fs::last_write_time(backup, error);
        if (error) return choice;
        const bool newerThanFile = backupTime > fileTime;
        if (newerThanFile && anyNewest.empty()) anyNewest = backup;
        const std::string note = NoteOfBackup(backup);
        const CrashLockHolder writer = WriterOfNote(note);
        // Only the work of a window that ended without closing the project:
        // one that closed it saved or gave up what its backups hold.
        const CrashLockHolder* endedWriter = nullptr;
        for (const CrashLockHolder& window : ended) {
            if (SameWindow(window, writer)) endedWriter = &window;
        }
        if (endedWriter == nullptr) continue;
        // Skipped too: a window's older backups, its newest having come first.
        if (!writers.insert(WriterKey(writer)).second) continue;
        // Older than the file and its own window saved the file as it is:
        // that save holds its work. Older than a save by another window, or
        // by a program that names no save in the lock: kept aside and named.
        if (!newerThanFile && !endedWriter->saved.empty() && endedWriter->saved == current()) continue;
        // A note naming no version is taken as of this file.
        const std::string madeFrom = VersionOfNote(note);
        const bool ofCurrent = madeFrom.empty() || madeFrom == current();
        newest.push_back(backup);
        ofThisFile.push_back(ofCurrent);
    }
    // Backups that name no window the lock names (written by an older
    // version, or the lock's own text lost): the newest, as ever.
    if (newest.empty()) {
        choice.backup = anyNewest;
        return choice;
    }
    // The newest work made from this file; else the newest of all, which the
    // open keeps aside as made before the last save.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < newest.size(); ++i) {
        if (ofThisFile[i]) {
            chosen = i;
            break;
        }
    }
    choice.backup = newest[chosen];
    for (std::size_t i = 0; i < newest.size(); ++i) {
        if (i != chosen) choice.others.push_back(newest[i]);
    }
    return choice;
}

// Why a backup is no recovery source: the read error, or the damage of a
// file that reads only in part; empty when it reads whole. `madeFrom` (when
// given) gets the version of the project file it was made from.
std::string BackupFault(const std::string& backup, std::string* madeFrom) {
    Project scratch;
    std::string text;
    const ProjectLoadResult result = ReadProjectFile(backup, scratch, text, ProjectLifeHooks.readLimits);
    if (madeFrom != nullptr) *madeFrom = result.backupOf;
    return result.ok ? result.damage : result.error;
}

// What a read holds, to tell which of two reads lost more.
std::size_t ContentCount(const Project& project) {
    return project.events.size() + project.results.size() + project.userShapes.size();
}

WholeBackup NewestWholeBackup(const std::string& path) {
    std::error_code error;
    for (const std::string& backup : RecoveryBackups(path)) {
        if (!FileExists(backup, error)) continue;
        Project scratch;
        std::string text;
        const ProjectLoadResult result = ReadProjectFile(backup, scratch, text, ProjectLifeHooks.readLimits);
        if (result.ok && result.damage.empty()) return {backup, ContentCount(scratch)};
    }
    return {};
}

// The newest backup other than `passedOver` that reads whole and was
// written after the project file; empty when there is none.
std::string NewestWholeBackupNewerThan(const std::string& path, const std::string& passedOver) {
    std::error_code error;
    const auto fileTime = fs::last_write_time(path, error);
    if (error) return {};
    for (const std::string& backup : RecoveryBackups(path)) {
        if (backup == passedOver || !FileExists(backup, error)) continue;
        const auto backupTime = fs::last_write_time(backup, error);
        std::string madeFrom;
        if (error || !(backupTime > fileTime) || !BackupFault(backup, &madeFrom).empty()) continue;
        if (!FileIsVersion(path, madeFrom)) continue;  // the file was saved after it
        return backup;
    }
    return {};
}

}  // namespace life

}  // namespace korvel
