// The auto-save into rotating backups beside the project, the backups kept
// aside out of the rotation's reach, and what a backup write cut short by a
// kill left behind.
//
// [SECTION] Auto-save, backups
// [SECTION] Kept backups
// [SECTION] Backups a write left unfinished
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

// [SECTION] Auto-save, backups

namespace {

// The slot holding a backup of the content `content` (BackupContentHash);
// empty when none does any more.
std::string SlotHolding(const std::string& projectPath, std::uint64_t content) {
    if (content == 0) return {};
    const std::int32_t slots = std::max(1, GlobalAppState.maxBackups);
    for (std::int32_t slot = 1; slot <= slots; ++slot) {
        const std::string backup = BackupPath(projectPath, slot);
        if (BackupContentHash(backup) == content) return backup;
    }
    return {};
}

// A refusal over the read limits, which formatting the same or a larger
// project again would only repeat.
bool TooLargeToOpen(const std::string& refusal) {
    return refusal.starts_with("the file would be ") || refusal.find(" would need about ") != std::string::npos;
}

// "read-only file system (<path>)": the system's reason, in the status
// line's case.
std::string WriteFailureText(int why, const std::string& path) {
    std::string reason = why != 0 ? std::string(std::strerror(why)) : std::string("not written");
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason + " (" + path + ")";
}

// A backup that refers to a sound where it lies opens only while that sound
// is there: said as a save says it, at every backup, as the reason stands.
void ReportNotCollected(const CollectFailures& notCollected) {
    if (notCollected.count > 0)
        PostStatus(NotCollectedStatus("Auto-saved (backup)", notCollected), kSaveFailedSeconds, StatusRank::Alert);
}

// The backups are this window's own files, not the project: they are written
// also when the project file changed on disk (a save was refused), and each
// names the version of the file it was made from, so that a recovery can
// tell whether the file was saved after it.
bool WriteBackup(ProjectFileRecord& file, const std::string& projectPath) {
    if (projectPath.empty()) return false;
    AppState& state = GlobalAppState;
    const Project& project = CurrentProject;
    const ProjectReadLimits& limits = ProjectLifeHooks.readLimits;
    const RefusedCounts& refused = file.refusedAutoSave;
    if (refused.set && project.events.size() >= refused.events && project.results.size() >= refused.layers &&
        limits.fileBytes <= refused.limits.fileBytes && limits.memoryBytes <= refused.limits.memoryBytes)
        return false;  // refused and said already; only fewer events or layers can fit
    // The new backup is written whole under a name of its own before any
    // slot moves: a failed write rotates nothing away, and a kill leaves
    // it (or slot 1) for recovery to find.
    const std::string fresh = BackupPath(projectPath, 0);
    std::error_code ignored;
    fs::create_directories(fs::path(fresh).parent_path(), ignored);
    // The write clears its target's leftovers; a whole backup among them is
    // a killed window's work, kept aside first. Slot 0 is this write's.
    SettleUnfinishedBackups(projectPath, false);
    // One it could not keep aside is still among the leftovers the write
    // clears: that window's work is not given up for this one's.
    for (const StaleTempFile& temp : StaleTempFilesIn(fs::path(fresh).parent_path().string())) {
        if (!TempIsFor(temp, fresh)) continue;
        ReportAutoSaveFailure(file, "the unfinished backup of a window that ended could not be kept aside (" +
                                        temp.path + ")");
        return false;
    }
    // Collected audio goes to the Backups folder's own "Audio", so a backup
    // opens on its own.
    std::string refusal;
    std::string failure;
    // The slot the new backup moves to is checked as the backup itself is:
    // a pipe or device there is left alone.
    const std::string slot = BackupPath(projectPath, 1);
    if (std::string notATarget = RefusedWriteTarget(slot); !notATarget.empty()) {
        ReportAutoSaveFailure(file, notATarget);
        return false;
    }
    CollectFailures notCollected;
    errno = 0;
    if (!WriteOpenProject(fresh, false, &refusal, &failure, {}, &notCollected, BackupNoteFor(file, projectPath))) {
        const int why = errno;
        if (TooLargeToOpen(refusal)) {
            file.refusedAutoSave = RefusedCounts{true, project.events.size(), project.results.size(), limits};
            ReportAutoSaveFailure(file, refusal + ". Delete events or layers, then save again");
        } else if (!refusal.empty()) {
            ReportAutoSaveFailure(file, refusal);
        } else {
            ReportAutoSaveFailure(file, failure.empty() ? WriteFailureText(why, fresh) : failure);
        }
        return false;
    }
    file.refusedAutoSave = RefusedCounts{};
    const std::string backup = BackupPath(projectPath, 1);
    const std::uint64_t content = BackupContentHash(fresh);
    if (const std::string holding = content == file.backedUpContent ? SlotHolding(projectPath, content) : std::string();
        !holding.empty()) {
        // Nothing new since this window's last backup, or since the backup
        // it recovered (an undo back to it, a recovered project not yet
        // edited): a rotation would only push older work out, another
        // window's too.
        RemoveFileQuietly(fresh);
        ForgetAutoSaveFailure(file);
        ReportNotCollected(notCollected);
        state.autoSaveElapsed = 0.0;
        WriteCrashLock(projectPath);
        std::printf("[AutoSave] %s already holds this project\n", holding.c_str());
        return true;
    }
    RotateProjectBackups(projectPath, state.maxBackups);
    std::error_code error;
    fs::rename(fresh, backup, error);
    if (error) {
        // The new backup stays under its own name, where recovery looks too.
        ReportAutoSaveFailure(file, error.message() + " (" + backup + ")");
        return false;
    }
    file.backedUpContent = content;
    // What the layers measure, beside the backup, so that a recovery opens
    // without rendering every layer again.
    if (project.built) WriteLayerMeasures(backup, project.results, state.projectSampleRate);
    ForgetAutoSaveFailure(file);
    ReportNotCollected(notCollected);
    state.autoSaveElapsed = 0.0;
    WriteCrashLock(projectPath);
    std::printf("[AutoSave] Backed up to slot 1 (%s)\n", backup.c_str());
    return true;
}

}  // namespace

bool AutoSaveProject(const std::string& projectPath) { return WriteBackup(ProjectFile, projectPath); }

bool BackUpBeforeTermination() {
    AppState& state = GlobalAppState;
    // Weights measured since the open are no one's work: a backup of them
    // alone would be taken at the next start over another window's edits.
    if (!state.unsavedChanges.Own() || state.projectPath.empty()) return false;
    // Work the file lacks is not given up though its backup fails: the lock
    // still points the next open at the backups already written.
    if (!WriteBackup(ProjectFile, state.projectPath))
        std::printf("[AutoSave] Not backed up before the end of the session; the crash lock stays\n");
    else
        std::printf("[AutoSave] Backed up before the end of the session; the crash lock stays\n");
    return true;
}

namespace {

// The slot a file in the Backups folder is, by its name; 0 when it is none.
std::int32_t SlotOfBackupName(const std::string& projectPath, const std::string& name) {
    const std::size_t mark = name.rfind(".backup");
    if (mark == std::string::npos || !name.ends_with(kProjectExtension)) return 0;
    std::int32_t slot = 0;
    const char* first = name.data() + mark + 7;
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), slot);
    if (error != std::errc() || slot < 1 || std::string_view(end) != kProjectExtension) return 0;
    return fs::path(BackupPath(projectPath, slot)).filename() == name ? slot : 0;
}

}  // namespace

void RotateProjectBackups(const std::string& projectPath, std::int32_t count) {
    if (projectPath.empty() || count <= 0) return;
    std::error_code ignored;
    const fs::path folder = fs::path(BackupPath(projectPath, 1)).parent_path();
    fs::create_directories(folder, ignored);
    // Slot `count` and every one above (left by a larger count) go, so at
    // most `count` exist after the next write.
    std::vector<fs::path> above;
    std::error_code listing;
    for (auto it = fs::directory_iterator(folder, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        if (SlotOfBackupName(projectPath, it->path().filename().string()) > count) above.push_back(it->path());
    }
    for (const fs::path& path : above) {
        fs::remove(path, ignored);
        fs::remove(LayerMeasuresPath(path.string()), ignored);
    }
    fs::remove(BackupPath(projectPath, count), ignored);
    fs::remove(LayerMeasuresPath(BackupPath(projectPath, count)), ignored);
    // Each rename moves one whole file, so a kill between two leaves every
    // backup whole under its old or its new name.
    for (std::int32_t slot = count; slot >= 2; --slot) {
        fs::rename(BackupPath(projectPath, slot - 1), BackupPath(projectPath, slot), ignored);
        // A slot's measures go with it; a slot without any leaves none
        // behind of the slot it replaced.
        const std::string measures = LayerMeasuresPath(BackupPath(projectPath, slot));
        fs::remove(measures, ignored);
        fs::rename(LayerMeasuresPath(BackupPath(projectPath, slot - 1)), measures, ignored);
    }
}

bool BackupExists(const std::string& projectPath, std::error_code& error) {
    return FileExists(BackupPath(projectPath, 1), error);
}

bool BackupExists(const std::string& projectPath) {
    std::error_code ignored;
    return BackupExists(projectPath, ignored);
}

// [SECTION] Kept backups

namespace {

// The slot whose kept backup `name` is ("<slot name>.kept[-n]" with the
// extension after it); -1 when it is no kept backup of the project. Slot 0's
// are the whole backups a kill left unfinished, kept aside while slot 0 was
// taken.
std::int32_t KeptSlotOfName(const std::string& projectPath, const std::string& name) {
    if (!name.ends_with(kProjectExtension)) return -1;
    std::string_view rest(name);
    rest.remove_suffix(std::strlen(kProjectExtension));
    const std::size_t mark = rest.rfind(".kept");
    if (mark == std::string_view::npos) return -1;
    const std::string_view tail = rest.substr(mark + 5);
    if (!tail.empty() && (tail.size() < 2 || tail[0] != '-' ||
                          tail.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return -1;
    const std::string slotName = std::string(rest.substr(0, mark)) + kProjectExtension;
    if (fs::path(BackupPath(projectPath, 0)).filename() == slotName) return 0;
    const std::int32_t slot = SlotOfBackupName(projectPath, slotName);
    return slot > 0 ? slot : -1;
}

// Whether `name` is one of the kept backups of the project's slots, which
// the rotation of kept backups keeps to the newest.
bool IsKeptBackupName(const std::string& projectPath, const std::string& name) {
    return KeptSlotOfName(projectPath, name) > 0;
}

// The project's kept backups that `wanted` takes by their slot, newest first.
std::vector<std::string> KeptBackupsWhere(const std::string& projectPath,
                                          const std::function<bool(std::int32_t)>& wanted) {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    if (projectPath.empty()) return {};
    const fs::path folder = fs::path(BackupPath(projectPath, 0)).parent_path();
    std::error_code listing;
    for (auto it = fs::directory_iterator(folder, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        const std::int32_t slot = KeptSlotOfName(projectPath, it->path().filename().string());
        if (slot < 0 || !wanted(slot)) continue;
        std::error_code timeError;
        const auto time = fs::last_write_time(it->path(), timeError);
        if (!timeError) found.emplace_back(time, it->path().string());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
}

}  // namespace

namespace life {

bool IsKeptBackup(const std::string& projectPath, const std::string& path) {
    const fs::path file(path);
    return file.parent_path() == fs::path(BackupPath(projectPath, 0)).parent_path() &&
           KeptSlotOfName(projectPath, file.filename().string()) >= 0;
}

std::vector<std::string> KeptUnfinishedBackups(const std::string& projectPath) {
    return KeptBackupsWhere(projectPath, [](std::int32_t slot) { return slot == 0; });
}

std::vector<std::string> KeptBackups(const std::string& projectPath) {
    return KeptBackupsWhere(projectPath, [](std::int32_t) { return true; });
}

// Keeps a backup under a name the rotation never moves or deletes, beside
// the slots: "<stem>.backup1.kept.kvproj", then "-2" and on. The name it was
// kept under; empty on failure.
std::string KeepBackupAside(const std::string& projectPath, const std::string& backup,
                            const std::string& namedAfter) {
    // Out of the rotation's reach already: one name is enough.
    if (IsKeptBackup(projectPath, backup)) return backup;
    const std::string& name = namedAfter.empty() ? backup : namedAfter;
    const std::string base = name.substr(0, name.size() - std::strlen(kProjectExtension));
    std::string kept = KeepUnderFreeName(backup, [&](int n) {
        return base + (n == 1 ? std::string(".kept") : ".kept-" + std::to_string(n)) + kProjectExtension;
    });
    if (!kept.empty()) RotateKeptBackups(projectPath, std::max(1, GlobalAppState.maxBackups), kept);
    return kept;
}

}  // namespace life

void RotateKeptBackups(const std::string& projectPath, std::int32_t count, const std::string& justKept) {
    if (projectPath.empty() || count <= 0) return;
    const fs::path folder = fs::path(BackupPath(projectPath, 1)).parent_path();
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code listing;
    for (auto it = fs::directory_iterator(folder, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        if (!IsKeptBackupName(projectPath, it->path().filename().string())) continue;
        std::error_code timeError;
        // The one just kept sorts first: it is the one recovery named.
        const auto time = it->path() == fs::path(justKept) ? fs::file_time_type::max()
                                                            : fs::last_write_time(it->path(), timeError);
        if (!timeError) kept.emplace_back(time, it->path());
    }
    if (kept.size() <= static_cast<std::size_t>(count)) return;
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::error_code ignored;
    for (std::size_t i = static_cast<std::size_t>(count); i < kept.size(); ++i) fs::remove(kept[i].second, ignored);
}

// [SECTION] Backups a write left unfinished

namespace {

// Whether a file of the Backups folder named `name` (the name a temporary
// was cut from included) is one of the project's own: a slot, a kept
// backup, or the measures beside one. Projects in one folder share it, and
// each touches only its own: another's leftovers wait for that project.
bool IsOwnBackupFile(const std::string& projectPath, const StaleTempFile& temp) {
    std::string name = temp.target;
    if (const std::string measures = LayerMeasuresPath({}); name.ends_with(measures))
        name.resize(name.size() - measures.size());
    if (fs::path(BackupPath(projectPath, 0)).filename() == name || SlotOfBackupName(projectPath, name) > 0 ||
        KeptSlotOfName(projectPath, name) >= 0)
        return true;
    // A name cut to fit the temporary's suffix no longer parses: it is
    // compared with the slots' own names, cut alike.
    const std::int32_t slots = std::max(1, GlobalAppState.maxBackups);
    for (std::int32_t slot = 0; slot <= slots; ++slot) {
        const std::string backup = BackupPath(projectPath, slot);
        if (TempIsFor(temp, backup) || TempIsFor(temp, LayerMeasuresPath(backup))) return true;
    }
    return false;
}

}  // namespace

namespace life {

std::vector<std::string> SettleUnfinishedBackups(const std::string& projectPath, bool mayTakeSlotZero) {
    std::vector<std::string> kept;
    if (projectPath.empty()) return kept;
    const std::string slotZero = BackupPath(projectPath, 0);
    const fs::path folder = fs::path(slotZero).parent_path();
    // The sounds a backup write copies carry no project's name: theirs are
    // the writers that left this project's own files unfinished, and the
    // windows its lock names as ended.
    std::set<long> writers;
    for (const CrashLockHolder& ended : EndedHolders(CrashLockPath(projectPath))) writers.insert(ended.pid);
    for (const StaleTempFile& temp : StaleTempFilesIn(folder.string())) {
        if (!IsOwnBackupFile(projectPath, temp)) continue;
        writers.insert(temp.writer);
        // The project text is written after every sound it names is in
        // place, so a whole one is a backup as the write meant it; one
        // cut short reads in part, or not at all, and is no one's work.
        if (TempIsFor(temp, slotZero) && BackupFault(temp.path).empty()) {
            std::error_code error;
            if (mayTakeSlotZero && MoveToFreeName(temp.path, slotZero, error)) {
                std::printf("[Recovery] Took up the unfinished backup %s as %s\n", temp.path.c_str(),
                            slotZero.c_str());
                continue;
            }
            // Another window may write slot 0 over it any moment, or
            // slot 0 holds a backup of its own: out of the rotation's
            // reach instead.
            const std::string aside = KeepBackupAside(projectPath, temp.path, slotZero);
            if (aside.empty()) continue;  // left in place rather than lost
            std::printf("[Recovery] Kept the unfinished backup %s as %s\n", temp.path.c_str(), aside.c_str());
            kept.push_back(aside);
        }
        RemoveFileQuietly(temp.path);
    }
    for (const StaleTempFile& temp : StaleTempFilesIn((folder / kCollectedAudioFolder).string())) {
        if (writers.contains(temp.writer)) RemoveFileQuietly(temp.path);
    }
    return kept;
}

}  // namespace life

}  // namespace korvel
