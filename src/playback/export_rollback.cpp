// An export's files under temporary names until its commit, the earlier
// files set aside while the new ones move in, the sweep of what killed
// exports left, and the lock that keeps two exports of a name apart.
//
// [SECTION] Temporaries and asides
// [SECTION] Name lock
// [SECTION] Rollback
// [SECTION] Sweep
#include "playback/export_job.h"
#include "playback/export_job_steps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process_facts.h"
#include "project/app_state.h"
#include "project/file_io.h"

namespace korvel {

namespace fs = std::filesystem;

namespace export_steps {

// [SECTION] Temporaries and asides

namespace {

// The final path an earlier export's file was set aside from, or empty when
// `path` is no aside name: ".<name>.<pid>.export-tmp.old" in the same folder.
fs::path FinalOfAside(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!name.ends_with(kAsideSuffix)) return fs::path();
    const std::string_view temporary = std::string_view(name).substr(0, name.size() - kAsideSuffix.size());
    if (!temporary.ends_with(kExportTempMarker)) return fs::path();
    const std::size_t dot = temporary.rfind('.', temporary.size() - kExportTempMarker.size() - 1);
    if (dot == std::string_view::npos || dot < 2) return fs::path();
    return path.parent_path() / std::string(temporary.substr(1, dot - 1));
}

int RenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Read by the sweep on the export thread; replaced only by tests, while no
// export runs.
RenameNoReplaceFn RenameNoReplaceOp = RenameNoReplace;

// Called before every move of a commit; export thread, set by tests only
// while no export runs.
ExportCommitStepFn CommitStepOp = nullptr;
int CommitStepCount = 0;  // export thread: the moves of the running export so far

// Puts an earlier export's file back under its final name, never over a
// file that has appeared there since.
void RestoreAside(const fs::path& aside, const fs::path& final) {
    if (RenameNoReplaceOp(aside.c_str(), final.c_str()) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) return;  // taken meanwhile, or not to be moved
    // Without the flag (exFAT, FAT, some network shares) only a name that
    // is surely free is taken: symlink_status reports a missing name as an
    // error, so the type is what tells.
    std::error_code ec;
    if (fs::symlink_status(final, ec).type() != fs::file_type::not_found) return;
    fs::rename(aside, final, ec);
}

// The final file a killed commit moved in beside an aside: a regular file
// (only a completely written temporary is ever renamed to a final name) at
// least as new as the earlier export's file.
bool FinalSupersedesAside(const fs::path& final, const fs::path& aside) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(final, ec)) || ec) return false;
    const fs::file_time_type finalTime = fs::last_write_time(final, ec);
    if (ec) return false;
    const fs::file_time_type asideTime = fs::last_write_time(aside, ec);
    return !ec && finalTime >= asideTime;
}

}  // namespace

void CommitStep() {
    if (CommitStepOp != nullptr) CommitStepOp(CommitStepCount);
    ++CommitStepCount;
}

void RestartCommitSteps() { CommitStepCount = 0; }

long ExportTempOwner(std::string_view name, std::string_view suffix) {
    const std::size_t marker = name.rfind(suffix);
    if (name.size() < 2 || name.front() != '.' || marker == std::string_view::npos || marker < 2) return 0;
    const std::size_t dot = name.rfind('.', marker - 1);
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= marker) return 0;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data() + dot + 1, name.data() + marker, pid);
    return error == std::errc() && end == name.data() + marker && pid > 0 ? pid : 0;
}

// [SECTION] Name lock

namespace {

// ".<base>" followed by this, in the output folder: ExportNameLock's file.
constexpr std::string_view kNameLockSuffix = ".export-lock";

}  // namespace

std::string ExportNameLockPath(const std::string& folder, const std::string& base) {
    return folder + "/." + base + std::string(kNameLockSuffix);
}

ExportNameLock::~ExportNameLock() {
    if (fd_ < 0) return;
    unlink(path_.c_str());
    close(fd_);
}

ExportNameLock::Outcome ExportNameLock::Acquire(int seconds, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool waiting = false;
    for (;;) {
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return Unlocked(std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {}, named {};
            if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                fd_ = fd;
                return Outcome::Held;
            }
            close(fd);  // its holder removed it as it let go
            continue;
        }
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK && error != EINTR) return Unlocked(std::strerror(error));
        if (stop.load()) return Outcome::Stopped;
        if (std::chrono::steady_clock::now() >= deadline) return Outcome::Busy;
        if (!waiting) {
            waiting = true;
            SetExportStatus(GlobalAppState, kExportNameWaitText);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ExportNameLock::Outcome ExportNameLock::Unlocked(const char* reason) {
    std::printf("[Export] Cannot lock %s: %s\n", path_.c_str(), reason);
    std::fflush(stdout);
    return Outcome::Held;
}

}  // namespace export_steps

using namespace export_steps;

// [SECTION] Rollback

void SetRenameNoReplaceForTests(RenameNoReplaceFn rename) {
    RenameNoReplaceOp = rename != nullptr ? rename : RenameNoReplace;
}

void SetExportCommitStepForTests(ExportCommitStepFn step) {
    CommitStepOp = step;
    CommitStepCount = 0;
}

std::string ExportRollback::TemporaryPath(const std::string& finalPath) {
    // Hidden, in the final folder, so the move into place is a rename within
    // one file system; the process id tells a killed export's leftovers
    // from a running one's.
    const fs::path path(finalPath);
    std::string name(1, '.');
    name += path.filename().string();
    name += '.';
    name += std::to_string(static_cast<long>(getpid()));
    name += kExportTempMarker;
    return (path.parent_path() / name).string();
}

void ExportRollback::AddFile(const std::string& temporaryPath, const std::string& finalPath) {
    files_.push_back({temporaryPath, finalPath});
}

void ExportRollback::AddFolder(const std::string& folder) { folders_.push_back(folder); }

std::string ExportRollback::AsidePath(const std::string& temporaryPath) {
    return temporaryPath + std::string(kAsideSuffix);
}

bool ExportRollback::Commit(bool keepAsides) {
    // An earlier file of a final name is kept aside (a second link where the
    // system allows it, so the name is never missing) until every new file
    // is in place: a failed move then puts every earlier file back.
    struct Moved {
        const File* file;
        std::string aside;  // empty: no earlier file
    };
    std::vector<Moved> moved;
    bool all = true;
    // A pipe or device under a final name (or a link to one) is never
    // replaced: the export fails before any file is moved. (A folder there
    // fails its move and is taken back as any failed move is.)
    for (const File& file : files_) {
        if (IsSpecialFile(KindOfFile(file.final))) {
            std::printf("[Export] %s\n", RefusedWriteTarget(file.final).c_str());
            std::fflush(stdout);
            return false;
        }
    }
    for (const File& file : files_) {
        std::error_code ec;
        std::string aside;
        bool linked = false;
        if (fs::is_regular_file(fs::symlink_status(file.final, ec))) {
            aside = AsidePath(file.temporary);
            fs::remove(aside, ec);
            CommitStep();
            linked = link(file.final.c_str(), aside.c_str()) == 0;
            if (!linked) {
                fs::rename(file.final, aside, ec);
                if (ec) aside.clear();
            }
        }
        ec.clear();
        CommitStep();
        fs::rename(file.temporary, file.final, ec);
        if (!ec) {
            moved.push_back({&file, aside});
            continue;
        }
        std::printf("[Export] Could not move %s into place: %s\n", file.final.c_str(), ec.message().c_str());
        // The earlier file is still in place when it was linked aside.
        std::error_code ignored;
        if (linked) fs::remove(aside, ignored);
        else if (!aside.empty()) fs::rename(aside, file.final, ignored);
        all = false;
        break;
    }
    std::error_code ec;
    if (!all) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!it->aside.empty()) fs::rename(it->aside, it->file->final, ec);
            else fs::remove(it->file->final, ec);
        }
    } else {
        // Kept, the caller's record can still take the whole export back.
        if (!keepAsides)
            for (const Moved& m : moved)
                if (!m.aside.empty()) fs::remove(m.aside, ec);
        for (const std::string& line : lines_) std::fputs(line.c_str(), stdout);
    }
    std::fflush(stdout);
    // Not committed: the destructor removes the temporaries left and the
    // folders this call made.
    committed_ = all;
    return all;
}

void ExportRollback::AddCommitLine(std::string line) { lines_.push_back(std::move(line)); }

void ExportRollback::MoveInto(ExportRollback& later) {
    later.files_.insert(later.files_.end(), files_.begin(), files_.end());
    later.folders_.insert(later.folders_.end(), folders_.begin(), folders_.end());
    later.lines_.insert(later.lines_.end(), lines_.begin(), lines_.end());
    files_.clear();
    folders_.clear();
    lines_.clear();
}

ExportRollback::~ExportRollback() {
    if (!committed_) {
        std::error_code ec;
        for (const File& file : files_) fs::remove(file.temporary, ec);
        // A folder that still holds other files stays: remove only empties.
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ec);
        // One that handed its work on, or never had any, took nothing back.
        if (!files_.empty()) {
            std::printf("[Export] Rollback: removed %d files\n", static_cast<int>(files_.size()));
            std::fflush(stdout);
        }
    }
    files_.clear();
    folders_.clear();
}

// [SECTION] Sweep

void RemoveStaleExportTemporaries(const std::string& outputFolder) {
    // A killed commit's record says which asides hold an earlier export:
    // those are finished first, never swept.
    RecoverExportCommits(outputFolder);
    const long self = static_cast<long>(getpid());
    const auto sweep = [self](const fs::path& folder) {
        std::error_code ec;
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const long pid = ExportTempOwner(it->path().filename().string());
            if (pid == 0 || pid == self) continue;
            // A temporary's name gives its writer's id alone: judged by the
            // one rule every file a run leaves is judged by.
            if (StateOfRun(ProcessRun{pid, 0, {}}) != ProcessRunState::EndedRun) continue;
            std::error_code typeError;
            if (it->is_regular_file(typeError)) stale.push_back(it->path());
        }
        for (const fs::path& path : stale) {
            std::error_code removeError;
            const fs::path final = FinalOfAside(path);
            if (final.empty()) {
                // Written, never moved into place: it never held a finished export.
                fs::remove(path, removeError);
                continue;
            }
            // An earlier export's file, set aside by a commit that was killed.
            // Where hard links are not had (FAT, exFAT) the aside is its only
            // copy until the new file is in place: a missing final name gets
            // it back. A second link of the final file holds nothing more,
            // and neither does one the killed export's newer file replaced:
            // its commit would have removed it. Anything else there (a
            // folder, an older file) keeps it.
            const fs::file_status status = fs::symlink_status(final, removeError);
            if (status.type() == fs::file_type::not_found) RestoreAside(path, final);
            else if (removeError) continue;
            else if (fs::equivalent(path, final, removeError) || FinalSupersedesAside(final, path))
                fs::remove(path, removeError);
        }
    };
    // The exports write into the folder and one level below it (Tracks,
    // Clips, the AAF folder) and into the AAF folder's "Audio Files".
    std::error_code ec;
    if (!fs::is_directory(outputFolder, ec)) return;
    sweep(outputFolder);
    // A name lock whose holder was killed goes; one still held stays.
    std::vector<std::string> locks;
    for (fs::directory_iterator it(outputFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > kNameLockSuffix.size() + 1 && name.front() == '.' && name.ends_with(kNameLockSuffix))
            locks.push_back(it->path().string());
    }
    const std::atomic<bool> stay{false};
    for (const std::string& path : locks) {
        ExportNameLock lock(path);
        lock.Acquire(0, stay);  // taken, it is removed as it is let go
    }
    ec.clear();
    for (fs::directory_iterator it(outputFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        sweep(it->path());
        const fs::path audio = it->path() / "Audio Files";
        if (fs::is_directory(audio, typeError)) sweep(audio);
    }
}

}  // namespace korvel
