#pragma once
// What the files of the export job share among themselves (the job and its
// final text in export_job.cpp, temporaries, asides, the sweep and the name
// lock in export_rollback.cpp, the commit record, the manifest and the
// recovery of a killed commit in export_commit.cpp). Not for the rest of the
// program: export_job.h is its interface.
//
// [SECTION] Temporaries and asides
// [SECTION] Name lock
// [SECTION] Commit
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_facts.h"
#include "playback/export_job.h"

namespace korvel::export_steps {

// [SECTION] Temporaries and asides

inline constexpr std::string_view kExportTempMarker = ".export-tmp";

// The suffix a commit gives the earlier file of a final name while it moves
// the new one in.
inline constexpr std::string_view kAsideSuffix = ".old";

// The process id in a hidden export temporary's name (".name.<pid>.export-tmp",
// and whatever a writer appended to it), or of another `marker`; 0 when the
// name is none of ours.
long ExportTempOwner(std::string_view name, std::string_view suffix = kExportTempMarker);

// Before every move of a commit: the tests' hook sees each move by its
// number. Export thread.
void CommitStep();
// A commit's moves are counted from here.
void RestartCommitSteps();

// [SECTION] Name lock

std::string ExportNameLockPath(const std::string& folder, const std::string& base);

// An export name of one output folder, held by one process from before its
// commit reads the earlier export until its last move: two exports of the
// name, in two windows or two programs, never move their files in at once.
// A lock file's flock, which the kernel drops when its holder dies; the
// holder removes the file before letting go, and a waiter that then holds a
// removed file takes the name afresh.
class ExportNameLock {
public:
    explicit ExportNameLock(std::string path) : path_(std::move(path)) {}
    ExportNameLock(const ExportNameLock&) = delete;
    ExportNameLock& operator=(const ExportNameLock&) = delete;
    ~ExportNameLock();

    enum class Outcome { Held, Busy, Stopped };

    // Waits up to `seconds` while another export holds the name; a folder
    // where no lock can be taken (a file system without flock) is written
    // without one, as before.
    Outcome Acquire(int seconds, const std::atomic<bool>& stop);

private:
    Outcome Unlocked(const char* reason);

    std::string path_;
    int fd_ = -1;
};

// [SECTION] Commit

// One entry of a commit record (its forms are told in export_commit.cpp).
struct RecordEntry {
    std::string kind;
    std::string first;
    std::string second;
    std::string stamp;  // a moved file's; empty in a record of the first form
};

// The final moves of a whole export: every step's files, the earlier export
// of the name retired, its manifest replaced. The record is written before
// the first move and removed after the last, so that a kill in between is
// finished by the next export (RecoverExportCommits) and the folder then
// holds the whole earlier export or the whole new one.
class ExportCommit {
public:
    ExportCommit(const std::string& folder, const std::string& base);

    // `steps` are the rollbacks to commit, in order; every file any of them
    // holds counts as this export's, committed or not.
    bool Begin(const std::vector<ExportRollback*>& steps);
    // A step whose commit failed took its own moves back: the record no
    // longer names them.
    void Forget(const ExportRollback& step);
    // After the steps: the earlier export's other files aside, the manifest
    // of what now stands, then the record marked done and the asides gone.
    void Finish();

private:
    void AddMoved(const std::string& temporary, const std::string& final);
    std::string RetiredAside(const std::string& relative) const;

    std::string folder_;
    std::string manifest_;
    std::string record_;
    std::string rewrite_;
    ProcessRun owner_;
    std::string manifestTemporary_;
    std::vector<std::string> retired_;
    std::vector<RecordEntry> entries_;
};

}  // namespace korvel::export_steps
