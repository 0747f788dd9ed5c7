#pragma once
// Moving the application from one project to another: a new empty project,
// opening a project file (from its newest backup when the program did not
// end cleanly), saving to a folder of the project's own; and, while a project
// is open, the auto-save into rotating backups beside it and the crash lock
// that tells the next open whether the program ended cleanly.
//
// [SECTION] Services installed by other parts of the program
// [SECTION] Paths
// [SECTION] New, open and save
// [SECTION] Auto-save, backups and crash lock
//
// Everything here runs on the UI thread and works on the process-wide
// records (CurrentProject, GlobalAppState, LivePlaybackEngine, SoundLibrary,
// LiveAudioOutput, GlobalVideoPlayer). Outcomes go to the status line;
// nothing throws: file-system errors take the operation's failure path.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "playback/audio_output.h"
#include "project/project_read_limits.h"

namespace korvel {

struct AppState;
struct Project;

// [SECTION] Services installed by other parts of the program

// Each is tested before it is called; a missing one is skipped.
struct ProjectLifeServices {
    // Reopens the live output at another rate on the same device, holding
    // the transport meanwhile. Tests put a stand-in for the device here.
    void (*setOutputSampleRate)(AudioOutput& output, std::uint32_t rate) = SetOutputSampleRate;
    // Forgets the timeline's drag, resize and rename state.
    std::function<void()> resetTimelineState;
    // The bounds of a project read. Saves, imports and pastes keep within
    // the same bounds, so what is saved opens again; tests lower them.
    ProjectReadLimits readLimits{};
};

// UI thread: installed at start-up, read by the operations below.
extern ProjectLifeServices ProjectLifeHooks;

// [SECTION] Paths

// Gives every project a folder named after it: a path whose folder already
// carries the file's stem comes back unchanged; otherwise that folder is
// created beside the file (a failure is left for the write to report) and
// the file placed in it. "Films/Chase.kvproj" -> "Films/Chase/Chase.kvproj".
std::string ProjectSavePath(const std::string& path);

// "<folder>/Backups/<stem>.backup<slot>.kvproj"; slot 1 is the newest and
// slot 0 a new backup being written. A name over 255 bytes loses the end of
// its stem (at a UTF-8 character boundary), never its slot.
std::string BackupPath(const std::string& projectPath, std::int32_t slot);
// The project path followed by ".lock".
std::string CrashLockPath(const std::string& projectPath);

// The status line of a save that failed, with its reason (WriteFailureReason):
// "Save failed — read-only file system: /x/P.kvproj".
std::string SaveFailedStatus(const std::string& reason);

// How many more events, each with `layersEach` layers, `project` can take
// and still open again within ProjectLifeHooks.readLimits. Imports and
// pastes add no more than this.
std::size_t ProjectRoomForEvents(const Project& project, std::size_t layersEach = 0);

// [SECTION] New, open and save

// The open project holds something of the designer's that a file would keep:
// events, scenes, drawn shapes, a reference video, imported markers, a
// picture analysis, or palettes its file would name. A project holding none
// has nothing to name a file for. UI thread.
bool ProjectHoldsWork(const AppState& state, const Project& project);

// The one rule for work a close, an open or a new project must not drop
// without asking: the designer's own changes (a value the program filled in
// by itself is none) to a project holding work, or to a saved one (whose
// file still holds what was deleted). Imported markers count until the next
// save: no file keeps them, so a close loses them, but once the designer has
// saved with them shown, a close asks no more than the file does. UI thread.
bool HasUnsavedWork(const AppState& state, const Project& project);

// Empties the document and what belongs to it (history, voices, caches,
// selection, clipboard, picture results, crash lock, path), keeping the
// settings that carry over. Does nothing while a background job or an
// export reads the project.
void NewProject();

// Opens a project file into the application: true when it was loaded. Every
// failure is reported in the status line before anything is changed. A crash
// lock left by a run that ended abnormally recovers from the newest backup
// when that is newer than the file and reads whole; a backup that does not
// is passed over for the file (then for an older whole backup), and the
// status says so. A project file that reads only in part gives way to the
// newest whole backup when that holds more; otherwise that backup is kept
// aside, out of the rotation's reach, and the status names where. A backup
// made from another version of the file than the one on disk now (another
// window saved after it) is not taken over that save: the file is read, and
// the backup is kept aside as a copy to open and compare, the status naming
// it. A lock of this run, or of another window still running, is no crash:
// the file is read, and the other window keeps its lock.
// Refused (false, nothing changed) while a background job or an export
// reads the project.
bool OpenProject(const std::string& path);

// Writes the open project to `path` (".kvproj" appended when it does not end
// so, exact case) inside a folder of its own, and makes that the project's
// path. False, with only the status line changed, when it was not written;
// a project too large to open again is refused with a status saying so.
// Over another project's file (the file the save derives, not the name as
// typed) it first asks "Replace the project "<name>"?" through the platform
// hooks, No by default, and keeps the replaced file beside it as
// "<file>.replaced" ("-2" and on; a copy of the same bytes is kept once, and
// only as many of the newest as there are backup slots). Over the open project's own file changed on disk since
// this window last read or wrote it, it writes nothing, says "This project
// was changed on disk since it was opened" and offers Save As or Overwrite.
// Without a way to ask, both are refused.
bool SaveProject(const std::string& path);

// Carries out what the unsaved-changes prompt held back: the quit, the
// parked open, a new project, or an open through the file dialog. An open
// or a new project while a job or an export reads the project posts the
// busy status and stays held back, the prompt open.
void RunPendingProjectAction();

// [SECTION] Auto-save, backups and crash lock

// Writes the project whole into slot 0, then rotates the backups and moves
// it into slot 1 (the title bar's auto-save tick calls it). A failed write
// moves nothing; its reason shows once in the status line ("Not backed up:
// ..."), not again until a save succeeds or the reason changes. A project
// too large to open again is refused, and an auto-save of no fewer events
// and layers is then refused without formatting it again. The backup names
// the version of the project file this window last read or wrote, and is
// written also when the file changed on disk since (the backups are this
// window's own files). A backup with the same bytes as slot 1 moves no slot.
// The project file itself and `unsavedChanges` are left alone.
bool AutoSaveProject(const std::string& projectPath);

// At the end of the session (logout, shutdown): backs the designer's unsaved
// changes up as an auto-save does; values the program only filled in (no
// own changes) are not backed up. True when there were own changes; the
// caller then keeps the crash lock, so that the next open recovers them.
bool BackUpBeforeTermination();

// Makes room for a new slot 1 among at most `count` slots: deletes the last
// and every slot above it, moves each other one up. Failures are ignored.
void RotateProjectBackups(const std::string& projectPath, std::int32_t count);

// Keeps the `count` newest (by modification time) of the backups recovery set
// aside ("<stem>.backup<n>.kept.kvproj", "-2", ...) and deletes the rest, as
// the slots are rotated; `justKept` (when given) always stays, counted among
// them. Failures are ignored.
void RotateKeptBackups(const std::string& projectPath, std::int32_t count, const std::string& justKept = {});

// Existence tests. The overloads with `error` report a file-system failure
// other than the file or its folder not existing (false is returned then);
// the others read such a failure as "does not exist".
bool BackupExists(const std::string& projectPath);
bool BackupExists(const std::string& projectPath, std::error_code& error);
bool CrashLockExists(const std::string& projectPath);
bool CrashLockExists(const std::string& projectPath, std::error_code& error);

// Writes the project's lock (best effort) and remembers its path in
// `lockFilePath`, also when it was not written. Another running window's
// lock stays its own, with a line "also=<pid> <start> <boot>" naming this
// process added, so that the lock passes here when that window leaves the
// project. The lock's first line is "pid=<process id>"; the lines after it,
// "start=<clock ticks after boot>" and "boot=<boot id>", tell this process
// from any later one given the same id.
void WriteCrashLock(const std::string& projectPath);

// What a lock's text says of the process that wrote it.
struct CrashLockHolder {
    long pid = 0;                  // 0: the text is no lock
    std::uint64_t startTicks = 0;  // 0: not written (a lock of an older run)
    std::string bootId;            // empty: not written
    // The version of the project file this window last saved, "<bytes>
    // <hash in hex>": its backups older than that save are overtaken by it.
    // Empty: it saved none (or the lock is of an older run).
    std::string saved;
};

// Reads a lock's text: a first line "pid=<n>" with n positive, then any
// lines; "start=" and "boot=" lines are taken when well formed, others are
// passed over. Anything else is no lock (pid 0).
CrashLockHolder ReadCrashLockText(std::string_view text);

// The process id a lock's text names; 0 when the text is not such a lock.
long CrashLockProcessId(std::string_view text);

// Deletes the file `lockFilePath` names, if any and unless another running
// window holds it, and empties it: the open project was closed normally. A
// lock that names another window still running passes to it instead.
void DeleteCrashLock();

}  // namespace korvel
