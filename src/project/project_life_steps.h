#pragma once
// What the files of the project's life cycle share among themselves (new
// and save in project_life.cpp, open in project_open.cpp, the choice of a
// backup to recover in project_recovery.cpp, the auto-save and the backups
// kept aside or left unfinished by a kill in project_backups.cpp, the crash
// lock in crash_lock.cpp, the texts of the lock and of the backups' notes in
// project_life_records.cpp). Not for the rest of the program:
// project_life.h is its interface.
//
// [SECTION] State
// [SECTION] Shared steps
// [SECTION] Crash lock
// [SECTION] The texts of locks and notes (project_life_records.cpp)
// [SECTION] Kept and unfinished backups (project_backups.cpp)
// [SECTION] Recovery
//
// Everything here is the UI thread's.
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process_facts.h"
#include "project/collect_audio.h"
#include "project/file_unchanged.h"
#include "project/project_life.h"
#include "project/project_read_limits.h"

namespace korvel {

struct AppState;
struct Event;
struct Library;
struct PlaybackEngine;
struct Project;

namespace life {

inline constexpr const char* kProjectExtension = ".kvproj";

// [SECTION] State

// A version of the project file as this window read or wrote it.
struct DiskStamp : FileSeen {
    std::string path;  // empty: nothing seen
};

// The counts at which an auto-save was refused as too large to open again.
struct RefusedCounts {
    bool set = false;
    std::size_t events = 0;
    std::size_t layers = 0;
    ProjectReadLimits limits{};
};

// What the project's life cycle keeps of the open project's file from one
// operation to the next. Its one instance, ProjectFile, is named only by
// the operations of project_life.h, which hand it to the steps below that
// need it; NewProject starts it afresh. UI thread only.
struct ProjectFileRecord {
    // The project file that was opened damaged, until the first save over
    // it keeps the damaged original aside; empty otherwise.
    std::string damagedOriginalPath;
    // The file as this window last read or wrote it, to tell a change made
    // by another window or program.
    DiskStamp seenOnDisk;
    // Why the last auto-save failed, once the status line said it; empty
    // after a save that succeeded.
    std::string autoSaveFailureShown;
    // The counts at which an auto-save was last refused as too large to
    // open again; an auto-save with no fewer is refused without formatting
    // the document again.
    RefusedCounts refusedAutoSave;
    // The hash (BackupContentHash) of the newest backup this window wrote
    // or recovered from; 0 for none.
    std::uint64_t backedUpContent = 0;
};
extern ProjectFileRecord ProjectFile;

// [SECTION] Shared steps

bool EndsWith(const std::string& text, std::string_view tail);
bool FileExists(const std::string& path, std::error_code& error);
void RemoveFileQuietly(const std::string& path);

// What the file at `path` is now; `path` stays empty when it cannot be read.
// `text`, when given, is what was just read from it.
DiskStamp StampOf(const std::string& path, const std::string* text = nullptr);

// Whether the file at `path` holds other bytes than this window last read
// or wrote there. A file never seen, or gone, holds nothing to lose.
bool ChangedOnDisk(ProjectFileRecord& file, const std::string& path);

// How a backup names the version of the project file it was made from:
// "<bytes> <hash in hex>". Empty when this window has seen no version of it.
std::string FileVersionText(const ProjectFileRecord& file, const std::string& projectPath);

// Whether the project file at `path` is still the version `version`
// (FileVersionText) names. A version that cannot be read names nothing:
// true, as a backup of an older version of the program is taken.
bool FileIsVersion(const std::string& path, const std::string& version);

// Whether two files hold the same bytes; false when either cannot be read.
bool SameBytes(const std::string& a, const std::string& b);

// The names of the files a save writes beside the project file.
std::vector<std::string> ProjectBesideNames(const std::string& projectPath);

// Writes the open project and the state saved with it to `target`. A
// refusal over the read limits leaves its reason in `refusal`, any other
// failure in `failure`; sounds left out of the Audio folder go to
// `notCollected`.
bool WriteOpenProject(const std::string& target, bool keepDamagedOriginal, std::string* refusal,
                      std::string* failure, std::vector<std::string> besideNames = {},
                      CollectFailures* notCollected = nullptr, std::string backupOf = {});

inline constexpr float kTooLargeToSaveSeconds = 8.0f;
inline constexpr float kSaveFailedSeconds = 6.0f;

// E.g. "Not saved: 150000 events and 600000 layers would need about 2166 MB
// to open; at most 2048 MB. Delete events or layers, then save again".
std::string TooLargeToSaveStatus(const char* outcome, const std::string& reason);

// E.g. "Project saved — 2 sounds left out of its Audio folder: Operation
// not permitted (/lib/Rain.wav)", after `outcome`. The saved file refers to
// those where they are, so it does not travel with its folder.
std::string NotCollectedStatus(const char* outcome, const CollectFailures& failures);

// An auto-save runs every few minutes: its failure is said once, until a
// save succeeds or the reason changes.
void ReportAutoSaveFailure(ProjectFileRecord& file, const std::string& reason);
// A save went through: an auto-save failure still showing is no longer so.
void ForgetAutoSaveFailure(ProjectFileRecord& file);

void ClearClipboard(AppState& state);
void ClearSelection(AppState& state);
// Gestures and renames in progress belong to the project being left.
void ResetEditingState(AppState& state);

// Empties the voice list, its storage too (a voice record alone is tens of
// kilobytes), freeing the voices after the locks.
void DropVoices(PlaybackEngine& engine);

// [SECTION] Crash lock

// Who holds a crash lock, by the process the lock names.
using LockHolder = ProcessRunState;

LockHolder HolderOfLock(const std::string& lockPath);

// The lock's text; empty when it cannot be read.
std::string LockFileText(const std::string& lockPath);

// Whether the window a lock names (this one included) still runs.
bool HolderRuns(const CrashLockHolder& lock);
CrashLockHolder ThisProcessAsHolder();
bool SameHolder(const CrashLockHolder& a, const CrashLockHolder& b);

// The windows the lock at `lockPath` names that ended without closing the
// project: their work is for the next open to recover or keep aside.
std::vector<CrashLockHolder> EndedHolders(const std::string& lockPath);

// Whether the lock at `lockPath` names a running window other than this one,
// whichever line it holds.
bool OtherWindowRuns(const std::string& lockPath);

// An open recovered the work of every window the lock names that ended, or
// kept it aside: the lock names only those still running (none: it goes).
void ForgetEndedHolders(const std::string& lockPath);

// Deletes a lock unless another running window holds it: that window's
// lock must outlive this one. A lock of this run (or of an ended one) that
// names another window still running passes to that window instead.
void RemoveLockUnlessHeldElsewhere(const std::string& lockPath);

// Leaves the lock of `keptPath` (empty: none) and deletes any other.
void DeleteOtherCrashLock(AppState& state, const std::string& keptPath);

// Writes the lock as WriteCrashLock does, naming `savedVersion` (when not
// empty) as the version of the file this window just saved.
void WriteCrashLockNamingSave(const std::string& projectPath, const std::string& savedVersion);

// [SECTION] The texts of locks and notes (project_life_records.cpp)

// A version of the project file: its size and the hash of its bytes.
struct FileVersion {
    std::int64_t bytes = 0;
    std::uint64_t hash = 0;
};

// A version as backups and the lock name it: "<bytes> <hash in hex>" (16
// digits).
std::string VersionText(std::int64_t bytes, std::uint64_t hash);

// A version at the front of `text`, taken off it; false (and `text` as it
// was) when it begins with none.
bool TakeVersion(std::string_view& text, FileVersion& version);

// A version of the project file as a lock names it ("<version>", spaces
// around it allowed); empty when `text` is none.
std::string SavedVersionOf(std::string_view text);

// Every window a lock's text names, its holder first; none when the text is
// no lock.
std::vector<CrashLockHolder> LockHolders(std::string_view text);
// A lock naming `holders`, the first as its holder; empty for none.
std::string LockTextOf(const std::vector<CrashLockHolder>& holders);

// A backup's note: "<version> by <pid> <start> <boot>" ("- -" for an empty
// `version`).
std::string BackupNoteText(const std::string& version, const CrashLockHolder& writer);
// The version a backup's note names, as VersionText writes it; empty when it
// names none ("- -", or no note).
std::string VersionOfNote(std::string_view note);
// The window that wrote a backup, from its note; pid 0 when it is not named
// (a backup of an older version of the program).
CrashLockHolder WriterOfNote(std::string_view note);

// [SECTION] Kept and unfinished backups (project_backups.cpp)

// The whole backups a kill left unfinished that were kept aside while slot 0
// was taken ("<stem>.backup0.kept.kvproj", "-2", ...), newest first.
std::vector<std::string> KeptUnfinishedBackups(const std::string& projectPath);
// Every backup of the project kept aside, of any slot, newest first: work
// that stays until the designer opens it or deletes it.
std::vector<std::string> KeptBackups(const std::string& projectPath);
// Whether `path` is a backup of the project already kept aside, out of the
// rotation's reach.
bool IsKeptBackup(const std::string& projectPath, const std::string& path);

// Keeps a backup under a name the rotation never moves or deletes, beside
// the slots, made from the backup's own name or, when given, from the slot
// `namedAfter`. The name it was kept under; empty on failure.
std::string KeepBackupAside(const std::string& projectPath, const std::string& backup,
                            const std::string& namedAfter = {});

// What backup writes of this project that ended part way (the program
// killed) left in the Backups folder and its "Audio": the temporaries of its
// windows no longer running. Another project's in the same folder are left
// for its own open. A new backup written to its last byte (it reads whole)
// is taken up as the slot it was to become when `mayTakeSlotZero` and that
// slot is free, else kept aside; every other leftover is deleted. The temporaries of a
// running window are its work in progress and stay. Returns the names the
// whole ones were kept aside under.
std::vector<std::string> SettleUnfinishedBackups(const std::string& projectPath, bool mayTakeSlotZero);

// [SECTION] Recovery

// Where the document of an open comes from.
struct FileToRead {
    // The newest backup, when a lock left by a run that ended abnormally
    // shows it holds newer work than the project file; empty otherwise.
    std::string backup;
    // The newest backups of the other windows that ended without closing
    // the project, to keep aside and name, newest first.
    std::vector<std::string> others;
    // Another running window holds the project's lock.
    bool otherWindow = false;
    // The lock's holder ended: the open takes over its lock.
    bool endedRun = false;
};

// The backups a recovery may read, newest first: a new backup not yet moved
// into slot 1 (an auto-save was cut short), the whole ones a kill left
// unfinished and an open or an auto-save kept aside while slot 0 was taken,
// then the slots.
std::vector<std::string> RecoveryBackups(const std::string& path);

// What a backup notes of itself: the version of the project file it was
// made from and the window that wrote it,
// "<bytes> <hash in hex> by <pid> <start> <boot>" ("- -" for a file this
// window has not seen). Readers of older versions read the version alone.
std::string BackupNoteFor(const ProjectFileRecord& file, const std::string& projectPath);

// A hash of a backup's project without its note, which differs from window
// to window; 0 when it cannot be read.
std::uint64_t BackupContentHash(const std::string& backup);

// Names this window as the writer of a backup it recovered: the work is
// its own now, and its own later backups overtake it.
void AdoptBackup(const ProjectFileRecord& file, const std::string& projectPath, const std::string& backup);


// The backup to recover when the lock shows windows that ended without
// closing the project, and the others to keep aside.
FileToRead ChooseFileToRead(const std::string& path, std::error_code& error);

// Why a backup is no recovery source: the read error, or the damage of a
// file that reads only in part; empty when it reads whole. `madeFrom` (when
// given) gets the version of the project file it was made from.
std::string BackupFault(const std::string& backup, std::string* madeFrom = nullptr);

// What a read holds, to tell which of two reads lost more.
std::size_t ContentCount(const Project& project);

// The newest backup that reads whole, whatever its age, and what it holds.
struct WholeBackup {
    std::string path;  // empty: none
    std::size_t content = 0;
};
WholeBackup NewestWholeBackup(const std::string& path);

// The newest backup other than `passedOver` that reads whole and was
// written after the project file; empty when there is none.
std::string NewestWholeBackupNewerThan(const std::string& path, const std::string& passedOver);

}  // namespace life
}  // namespace korvel
