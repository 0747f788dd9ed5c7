// Which backup an open recovers after a run that did not end cleanly, and
// the backups it keeps aside.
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
#include "playback/layer_measures.h"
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
// into slot 1 (an auto-save was cut short), then the slots.
std::vector<std::string> RecoveryBackups(const std::string& path) {
    std::vector<std::string> backups{BackupPath(path, 0)};
    const std::int32_t slots = std::max(1, GlobalAppState.maxBackups);
    for (std::int32_t slot = 1; slot <= slots; ++slot) backups.push_back(BackupPath(path, slot));
    return backups;
}

// A backup newer than the project file, when a crash lock shows the last
// run did not end cleanly. A backup older than the file (the file was saved
// after it) would put stale content over newer work, so the file wins then.
// Neither this run's own lock nor a live window's is a sign of a crash.
FileToRead ChooseFileToRead(const std::string& path, std::error_code& error) {
    FileToRead choice;
    if (!CrashLockExists(path, error) || error) return choice;
    const LockHolder holder = HolderOfLock(CrashLockPath(path));
    choice.otherWindow = holder == LockHolder::OtherRun;
    if (holder != LockHolder::EndedRun) return choice;
    std::string newest = BackupPath(path, 0);
    if (!FileExists(newest, error)) {
        if (error || !BackupExists(path, error) || error) return choice;
        newest = BackupPath(path, 1);
    }
    const auto backupTime = fs::last_write_time(newest, error);
    if (error) return choice;
    const auto fileTime = fs::last_write_time(path, error);
    if (error) return choice;
    if (backupTime > fileTime) choice.backup = newest;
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

// Keeps a backup under a name the rotation never moves or deletes, beside
// the slots: "<stem>.backup1.kept.kvproj", then "-2" and on. The name it was
// kept under; empty on failure.
std::string KeepBackupAside(const std::string& projectPath, const std::string& backup) {
    const std::string base = backup.substr(0, backup.size() - std::strlen(kProjectExtension));
    std::string kept = KeepUnderFreeName(backup, [&](int n) {
        return base + (n == 1 ? std::string(".kept") : ".kept-" + std::to_string(n)) + kProjectExtension;
    });
    if (!kept.empty()) RotateKeptBackups(projectPath, std::max(1, GlobalAppState.maxBackups), kept);
    return kept;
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
