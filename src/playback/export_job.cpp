// [SECTION] Rollback
// [SECTION] Commit record and manifest
// [SECTION] Job rules and texts
// [SECTION] Status
// [SECTION] The job
// [SECTION] Starting
#include "playback/export_job.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "library/relink.h"
#include "platform/process_facts.h"
#include "platform/thread_checks.h"
#include "playback/aaf_export.h"
#include "playback/export_thread.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/project.h"
#include "project/utf8_text.h"

namespace korvel {

namespace fs = std::filesystem;

// The AAF export unless a test replaces it before an export starts; read by
// the export thread.
ExportAafFn ExportAafHandler = ExportAAFForJob;

// [SECTION] Rollback

namespace {

constexpr std::string_view kExportTempMarker = ".export-tmp";

// The process id in a hidden export temporary's name (".name.<pid>.export-tmp",
// and whatever a writer appended to it), or of another `marker`; 0 when the
// name is none of ours.
long ExportTempOwner(std::string_view name, std::string_view suffix = kExportTempMarker) {
    const std::size_t marker = name.rfind(suffix);
    if (name.size() < 2 || name.front() != '.' || marker == std::string_view::npos || marker < 2) return 0;
    const std::size_t dot = name.rfind('.', marker - 1);
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= marker) return 0;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data() + dot + 1, name.data() + marker, pid);
    return error == std::errc() && end == name.data() + marker && pid > 0 ? pid : 0;
}

}  // namespace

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

namespace {

// The suffix a commit gives the earlier file of a final name while it moves
// the new one in.
constexpr std::string_view kAsideSuffix = ".old";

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

void CommitStep() {
    if (CommitStepOp != nullptr) CommitStepOp(CommitStepCount);
    ++CommitStepCount;
}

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

namespace {

// ".<base>" followed by this, in the output folder: ExportNameLock's file.
constexpr std::string_view kNameLockSuffix = ".export-lock";

std::string ExportNameLockPath(const std::string& folder, const std::string& base) {
    return folder + "/." + base + std::string(kNameLockSuffix);
}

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
    ~ExportNameLock() {
        if (fd_ < 0) return;
        unlink(path_.c_str());
        close(fd_);
    }

    enum class Outcome { Held, Busy, Stopped };

    // Waits up to `seconds` while another export holds the name; a folder
    // where no lock can be taken (a file system without flock) is written
    // without one, as before.
    Outcome Acquire(int seconds, const std::atomic<bool>& stop) {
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

private:
    Outcome Unlocked(const char* reason) {
        std::printf("[Export] Cannot lock %s: %s\n", path_.c_str(), reason);
        std::fflush(stdout);
        return Outcome::Held;
    }

    std::string path_;
    int fd_ = -1;
};

}  // namespace

void SetRenameNoReplaceForTests(RenameNoReplaceFn rename) {
    RenameNoReplaceOp = rename != nullptr ? rename : RenameNoReplace;
}

void SetExportCommitStepForTests(ExportCommitStepFn step) {
    CommitStepOp = step;
    CommitStepCount = 0;
}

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

// [SECTION] Commit record and manifest

namespace {

// ".<base>.<pid>" followed by one of these, in the output folder.
constexpr std::string_view kCommitSuffix = ".export-commit";
constexpr std::string_view kDoneSuffix = ".export-done";
// ".<base>" followed by this: what the last export of that name wrote.
constexpr std::string_view kManifestSuffix = ".export-manifest";
constexpr std::uint64_t kMaxListBytes = 64u << 20;

// Record entries, four fields each. A file moved in: its temporary, its
// final name and the stamp of what the export wrote (an earlier file waits
// under AsidePath of the temporary). An earlier export's file retired: its
// final name and where it was set aside. First, the record's writer: its
// start and boot, as ProcessRun names them. Records of the first form have
// three fields an entry, no stamps and no writer.
constexpr std::string_view kMovedEntry = "M";
constexpr std::string_view kRetiredEntry = "R";
constexpr std::string_view kOwnerEntry = "O";
constexpr std::string_view kCommitHeaderNoStamps = "korvel export commit 1";
// Manifests of the first form name each file without its stamp.
constexpr std::string_view kManifestHeaderNamesOnly = "korvel export manifest 1";

std::string JoinFileList(std::string_view header, const std::vector<std::string>& fields) {
    std::string text(header);
    text += '\n';
    for (const std::string& field : fields) {
        text += field;
        text += '\0';
    }
    return text;
}

// Created new and made durable: a record must be on disk before the first
// move it guards.
bool WriteListFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAllBytes(fd, text) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (written && closed) return true;
    std::error_code ec;
    fs::remove(path, ec);
    return false;
}

// The list's text; empty when it does not read whole.
std::string ReadListText(const std::string& path) {
    std::string text;
    if (ReadFileWithin(path, kMaxListBytes, text) != LimitedRead::Ok) text.clear();
    return text;
}

// A path the output folder holds, kept relative to it so that a record or a
// manifest can never name anything outside it.
bool RelativeInside(const std::string& path, const std::string& folder, std::string& relative) {
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return false;
    relative = path.substr(folder.size() + 1);
    return true;
}

bool SafeRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    for (const fs::path& part : fs::path(relative))
        if (part == ".." || part == ".") return false;
    return true;
}

std::string ManifestPath(const std::string& folder, const std::string& base) {
    return folder + "/." + base + std::string(kManifestSuffix);
}

bool IsRegular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec)) && !ec;
}

// What an export wrote under a name: a later file there (the user's edit,
// another program's copy) differs in one of these.
struct WrittenStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const WrittenStamp&) const = default;
};

bool StampOf(const fs::path& path, WrittenStamp& stamp) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

std::string StampText(const WrittenStamp& stamp) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.mtimeNs) + " " + std::to_string(stamp.inode);
}

bool ParseStamp(std::string_view text, WrittenStamp& stamp) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    const auto number = [&](auto& value, bool last) {
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc()) return false;
        at = next;
        if (last) return at == end;
        if (at == end || *at != ' ') return false;
        ++at;
        return true;
    };
    return number(stamp.size, false) && number(stamp.mtimeNs, false) && number(stamp.inode, true);
}

// Whether `path` is still the very file a stamp was taken of.
bool StillWritten(const fs::path& path, const WrittenStamp& stamp) {
    WrittenStamp now;
    return StampOf(path, now) && now == stamp;
}

struct RecordEntry {
    std::string kind;
    std::string first;
    std::string second;
    std::string stamp;  // a moved file's; empty in a record of the first form
};

struct CommitRecord {
    ProcessRun owner;
    std::vector<RecordEntry> entries;
};

// A record as written; false for one that does not read whole (cut off as
// it was written, before the first move it would have guarded) or that
// names anything outside the folder.
bool ReadCommitRecord(const std::string& path, long pid, CommitRecord& record) {
    record = CommitRecord{};
    record.owner.pid = pid;
    const std::string text = ReadListText(path);
    std::vector<std::string> fields;
    std::size_t width = 4;
    if (!ParseExportFileList(text, kExportCommitHeader, fields)) {
        if (!ParseExportFileList(text, kCommitHeaderNoStamps, fields)) return false;
        width = 3;
    }
    if (fields.size() % width != 0) return false;
    for (std::size_t i = 0; i < fields.size(); i += width) {
        RecordEntry entry{fields[i], fields[i + 1], fields[i + 2], width == 4 ? fields[i + 3] : std::string()};
        if (entry.kind == kOwnerEntry && i == 0 && width == 4) {
            const std::string& ticks = entry.first;
            const auto [end, error] =
                std::from_chars(ticks.data(), ticks.data() + ticks.size(), record.owner.startTicks);
            if (error != std::errc() || end != ticks.data() + ticks.size()) record.owner.startTicks = 0;
            record.owner.bootId = entry.second;
            continue;
        }
        if (entry.kind != kMovedEntry && entry.kind != kRetiredEntry) return false;
        if (!SafeRelative(entry.first) || !SafeRelative(entry.second)) return false;
        record.entries.push_back(std::move(entry));
    }
    return true;
}

std::string CommitRecordText(const ProcessRun& owner, const std::vector<RecordEntry>& entries) {
    std::vector<std::string> fields = {std::string(kOwnerEntry), std::to_string(owner.startTicks), owner.bootId, ""};
    for (const RecordEntry& entry : entries) {
        fields.push_back(entry.kind);
        fields.push_back(entry.first);
        fields.push_back(entry.second);
        fields.push_back(entry.stamp);
    }
    return JoinFileList(kExportCommitHeader, fields);
}

// What an export of a name left: each file with the stamp of what was
// written there, or without one (a list of the first form: the name alone
// counts, as it always did).
struct ManifestEntry {
    std::string name;
    bool stamped = false;
    bool stampReads = false;
    WrittenStamp stamp;
};

std::vector<ManifestEntry> ReadManifest(const std::string& path) {
    const std::string text = ReadListText(path);
    std::vector<std::string> fields;
    std::vector<ManifestEntry> entries;
    if (ParseExportFileList(text, kExportManifestHeader, fields)) {
        if (fields.size() % 2 != 0) return entries;
        for (std::size_t i = 0; i < fields.size(); i += 2) {
            ManifestEntry entry;
            entry.name = fields[i];
            entry.stamped = true;
            entry.stampReads = ParseStamp(fields[i + 1], entry.stamp);
            entries.push_back(std::move(entry));
        }
    } else if (ParseExportFileList(text, kManifestHeaderNamesOnly, fields)) {
        for (std::string& name : fields) entries.push_back(ManifestEntry{std::move(name), false, false, {}});
    }
    return entries;
}

// Called before each change a recovery makes; read by the export thread
// (or the caller of a recovery), set by tests only while no export runs.
ExportCommitStepFn RecoveryStepOp = nullptr;
int RecoveryStepCount = 0;  // recovering thread: the changes of the running recovery so far

void RecoveryStep() {
    if (RecoveryStepOp != nullptr) RecoveryStepOp(RecoveryStepCount);
    ++RecoveryStepCount;
}

// Takes a killed export's moves back: every earlier file returns to its
// name, every new one without an earlier file goes. Each entry is decided
// from what stands now and from the stamp of what the export wrote, never
// from what an earlier roll-back, itself killed, may already have done: a
// file under a final name is removed only while it is still the one the
// export moved in.
void RollBackRecord(const fs::path& folder, const std::vector<RecordEntry>& entries) {
    std::error_code ec;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const fs::path first = folder / it->first;
        const fs::path second = folder / it->second;
        if (it->kind == kRetiredEntry) {
            if (IsRegular(second) && !fs::exists(fs::symlink_status(first, ec))) {
                RecoveryStep();
                fs::rename(second, first, ec);
            }
            continue;
        }
        const fs::path& temporary = first;
        const fs::path& final = second;
        const fs::path aside = ExportRollback::AsidePath(temporary.string());
        const bool unmoved = fs::exists(fs::symlink_status(temporary, ec));
        const bool hadAside = IsRegular(aside);
        if (hadAside) {
            RecoveryStep();
            // Linked aside, the earlier file may still stand under its name.
            if (unmoved && fs::exists(fs::symlink_status(final, ec)) && fs::equivalent(aside, final, ec))
                fs::remove(aside, ec);
            else fs::rename(aside, final, ec);
        }
        if (unmoved) {
            RecoveryStep();
            fs::remove(temporary, ec);
            continue;
        }
        // A record of the first form has no stamp: a moved file without an
        // earlier one is taken as the export's, as it always was.
        WrittenStamp written;
        const bool ours = it->stamp.empty() ? !hadAside && IsRegular(final)
                                            : ParseStamp(it->stamp, written) && StillWritten(final, written);
        if (ours) {
            RecoveryStep();
            fs::remove(final, ec);
        }
    }
}

// Finishes a killed export whose moves were all made: only its asides are
// left to remove.
void RollForwardRecord(const fs::path& folder, const std::vector<RecordEntry>& entries) {
    std::error_code ec;
    for (const RecordEntry& entry : entries) {
        const fs::path aside = entry.kind == kRetiredEntry
                                   ? folder / entry.second
                                   : fs::path(ExportRollback::AsidePath((folder / entry.first).string()));
        if (!fs::exists(fs::symlink_status(aside, ec))) continue;
        RecoveryStep();
        fs::remove(aside, ec);
    }
}

// Removes the folders left empty between `path` and `folder`.
void RemoveEmptyParents(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    for (fs::path parent = path.parent_path(); parent != folder && parent.string().size() > folder.string().size();
         parent = parent.parent_path())
        if (!fs::remove(parent, ec)) break;
}

}  // namespace

bool ParseExportFileList(std::string_view text, std::string_view header, std::vector<std::string>& fields) {
    fields.clear();
    if (text.size() <= header.size() || !text.starts_with(header) || text[header.size()] != '\n') return false;
    text.remove_prefix(header.size() + 1);
    // Every field ends with its NUL: a torn write ends without one.
    if (!text.empty() && text.back() != '\0') return false;
    fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')));
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        fields.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return true;
}

bool EarlierExportExists(const std::string& outputFolder, const std::string& baseName) {
    const std::string base = SanitizeExportName(baseName);
    std::error_code ec;
    for (const std::string& path : {ManifestPath(outputFolder, base), outputFolder + "/" + base + ".wav",
                                    outputFolder + "/" + base + "/" + base + ".aaf"})
        if (fs::exists(fs::symlink_status(path, ec))) return true;
    return false;
}

std::size_t ExportManifestNameExtra() {
    const std::string temporary = ExportRollback::TemporaryPath(ManifestPath(".", ""));
    return fs::path(temporary).filename().string().size() + kAsideSuffix.size();
}

void SetExportRecoveryStepForTests(ExportCommitStepFn step) {
    RecoveryStepOp = step;
    RecoveryStepCount = 0;
}

void RecoverExportCommits(const std::string& outputFolder) {
    std::error_code ec;
    std::vector<std::pair<fs::path, long>> found;  // each record and the process id its name gives
    for (fs::directory_iterator it(outputFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool done = name.ends_with(kDoneSuffix);
        if (!done && !name.ends_with(kCommitSuffix)) continue;
        const long pid = ExportTempOwner(name, done ? kDoneSuffix : kCommitSuffix);
        if (pid != 0) found.emplace_back(it->path(), pid);
    }
    for (const auto& [path, pid] : found) {
        const bool done = path.filename().string().ends_with(kDoneSuffix);
        CommitRecord record;
        const bool readable = ReadCommitRecord(path.string(), pid, record);
        // Only a record whose run has ended is finished here: a live run
        // finishes its own. One that does not read is judged by its id.
        if (StateOfRun(readable ? record.owner : ProcessRun{pid, 0, {}}) != ProcessRunState::EndedRun) continue;
        if (readable) {
            std::printf("[Export] An export killed during its final moves: %s\n",
                        done ? "its moves are finished" : "the earlier export is put back");
            std::fflush(stdout);
            if (done) RollForwardRecord(outputFolder, record.entries);
            else RollBackRecord(outputFolder, record.entries);
        }
        // Last: until it goes, the next recovery finishes what a kill here
        // cut short.
        RecoveryStep();
        std::error_code removeError;
        fs::remove(path, removeError);
    }
}

namespace {

// The final moves of a whole export: every step's files, the earlier export
// of the name retired, its manifest replaced. The record is written before
// the first move and removed after the last, so that a kill in between is
// finished by the next export (RecoverExportCommits) and the folder then
// holds the whole earlier export or the whole new one.
class ExportCommit {
public:
    ExportCommit(const std::string& folder, const std::string& base)
        : folder_(folder),
          manifest_(ManifestPath(folder, base)),
          record_(folder + "/." + base + "." + std::to_string(static_cast<long>(getpid())) + std::string(kCommitSuffix)),
          // Named as a temporary, so that the sweep takes one a kill left.
          rewrite_(ExportRollback::TemporaryPath(folder + "/." + base + ".export-commit-new")),
          owner_(CurrentProcessRun()) {}

    // `steps` are the rollbacks to commit, in order; every file any of them
    // holds counts as this export's, committed or not.
    bool Begin(const std::vector<ExportRollback*>& steps) {
        CommitStepCount = 0;
        // This export's files as written (a rename keeps what a stamp
        // holds): the manifest keeps them to know its files again.
        std::map<std::string, std::string> ours;  // final name, relative -> stamp
        for (const ExportRollback* step : steps)
            for (const ExportRollback::File& file : step->Files()) {
                std::string relative;
                WrittenStamp stamp;
                if (RelativeInside(file.final, folder_, relative) && StampOf(file.temporary, stamp))
                    ours[relative] = StampText(stamp);
            }
        // The earlier export's files this one does not write go with it,
        // except those that are no longer what it wrote: the user's now.
        for (const ManifestEntry& entry : ReadManifest(manifest_)) {
            const fs::path path = fs::path(folder_) / entry.name;
            if (!SafeRelative(entry.name) || ours.count(entry.name) != 0 || !IsRegular(path)) continue;
            if (entry.stamped && !(entry.stampReads && StillWritten(path, entry.stamp))) {
                std::printf("[Export] Kept %s: changed since an export wrote it\n", path.c_str());
                continue;
            }
            retired_.push_back(entry.name);
        }
        std::fflush(stdout);
        // Written before the record, as every temporary it names must be.
        std::vector<std::string> listed;
        for (const auto& [relative, stamp] : ours) {
            listed.push_back(relative);
            listed.push_back(stamp);
        }
        manifestTemporary_ = ExportRollback::TemporaryPath(manifest_);
        const bool manifestWritten = WriteListFile(manifestTemporary_, JoinFileList(kExportManifestHeader, listed));

        for (const ExportRollback* step : steps)
            for (const ExportRollback::File& file : step->Files()) AddMoved(file.temporary, file.final);
        for (const std::string& relative : retired_) {
            std::string aside;
            RelativeInside(RetiredAside(relative), folder_, aside);
            entries_.push_back({std::string(kRetiredEntry), relative, aside, {}});
        }
        if (manifestWritten) AddMoved(manifestTemporary_, manifest_);
        if (!WriteListFile(record_, CommitRecordText(owner_, entries_))) {
            std::error_code ec;
            fs::remove(manifestTemporary_, ec);
            std::printf("[Export] Could not write the commit record %s\n", record_.c_str());
            std::fflush(stdout);
            return false;
        }
        return true;
    }

    // A step whose commit failed took its own moves back: the record no
    // longer names them.
    void Forget(const ExportRollback& step) {
        std::set<std::string> temporaries;
        for (const ExportRollback::File& file : step.Files()) {
            std::string relative;
            if (RelativeInside(file.temporary, folder_, relative)) temporaries.insert(relative);
        }
        std::erase_if(entries_, [&](const RecordEntry& entry) {
            return entry.kind == kMovedEntry && temporaries.count(entry.first) != 0;
        });
        if (WriteListFile(rewrite_, CommitRecordText(owner_, entries_))) {
            std::error_code ec;
            fs::rename(rewrite_, record_, ec);
        }
    }

    // After the steps: the earlier export's other files aside, the manifest
    // of what now stands, then the record marked done and the asides gone.
    void Finish() {
        std::error_code ec;
        for (const std::string& relative : retired_) {
            CommitStep();
            fs::rename(fs::path(folder_) / relative, RetiredAside(relative), ec);
        }
        ExportRollback manifest;
        if (IsRegular(manifestTemporary_)) {
            manifest.AddFile(manifestTemporary_, manifest_);
            manifest.Commit(true);
        }
        const std::string done = record_.substr(0, record_.size() - kCommitSuffix.size()) + std::string(kDoneSuffix);
        CommitStep();
        fs::rename(record_, done, ec);
        if (ec) return;  // the record stays: the next export finishes it
        CommitStep();
        RollForwardRecord(folder_, entries_);
        for (const std::string& relative : retired_) RemoveEmptyParents(fs::path(folder_) / relative, folder_);
        fs::remove(done, ec);
    }

private:
    // A temporary that cannot be looked at cannot be moved in either.
    void AddMoved(const std::string& temporary, const std::string& final) {
        std::string relativeTemporary, relativeFinal;
        WrittenStamp stamp;
        if (!RelativeInside(temporary, folder_, relativeTemporary) || !RelativeInside(final, folder_, relativeFinal) ||
            !StampOf(temporary, stamp))
            return;
        entries_.push_back({std::string(kMovedEntry), relativeTemporary, relativeFinal, StampText(stamp)});
    }

    std::string RetiredAside(const std::string& relative) const {
        return ExportRollback::AsidePath(ExportRollback::TemporaryPath(folder_ + "/" + relative));
    }

    std::string folder_;
    std::string manifest_;
    std::string record_;
    std::string rewrite_;
    ProcessRun owner_;
    std::string manifestTemporary_;
    std::vector<std::string> retired_;
    std::vector<RecordEntry> entries_;
};

}  // namespace

// [SECTION] Job rules and texts

bool ExportLoudnessTarget(std::int32_t lufsIndex, ExportWavKind kind, float& targetLUFS) {
    static constexpr float kTargets[4] = {-14.0f, -16.0f, -18.0f, -23.0f};
    if (lufsIndex <= 0 || kind != ExportWavKind::Mix) return false;
    targetLUFS = kTargets[std::min(lufsIndex - 1, 3)];
    return true;
}

std::int32_t ReverbStemKind(const ExportRequest& request) {
    if (!request.exportSettings.exportReverbStem || !request.exportSettings.exportFormatWAV) return -1;
    if (request.exportSettings.exportWavStems) return static_cast<std::int32_t>(ExportWavKind::Stems);
    if (request.exportSettings.exportWavTracks) return static_cast<std::int32_t>(ExportWavKind::Tracks);
    if (request.exportSettings.exportWavClips) return static_cast<std::int32_t>(ExportWavKind::Clips);
    return -1;
}

std::string ExportFinalText(std::int32_t count, bool aafFailed, const std::vector<ExportWavKind>& rolledBack,
                            bool kindWroteNothing, std::int32_t clipsLeftOut, const std::vector<std::string>& warnings) {
    char text[96];
    const char* plural = count == 1 ? "" : "s";
    // A partial AAF file is never called complete.
    const bool partial = !aafFailed && clipsLeftOut > 0;
    if (aafFailed) std::snprintf(text, sizeof text, "AAF export FAILED \u2014 %d WAV%s written", count, plural);
    else if (!rolledBack.empty() || kindWroteNothing)
        std::snprintf(text, sizeof text, "Export FAILED \u2014 %d file%s", count, plural);
    else if (partial) std::snprintf(text, sizeof text, "Export incomplete \u2014 %d file%s", count, plural);
    else std::snprintf(text, sizeof text, "Export complete \u2014 %d file%s", count, plural);
    std::string result = text;
    if (partial) {
        std::snprintf(text, sizeof text, ", %d clip%s left out", static_cast<int>(clipsLeftOut),
                      clipsLeftOut == 1 ? "" : "s");
        result += text;
    }
    if (!rolledBack.empty()) {
        static constexpr const char* kNames[4] = {"mixdown", "stems", "tracks", "clips"};
        result += " (rolled back: ";
        for (std::size_t i = 0; i < rolledBack.size(); ++i) {
            if (i > 0) result += ", ";
            result += kNames[static_cast<std::size_t>(rolledBack[i]) & 3];
        }
        result += ")";
    }
    // A note that would not fit the status text whole stays in the log only:
    // a cut one could end inside a character or say half of its reason.
    for (const std::string& warning : warnings)
        if (result.size() + 2 + warning.size() < sizeof(AppState::exportStatus)) result += "; " + warning;
    return result;
}

// [SECTION] Status

namespace {

// Guards AppState::exportStatus: the export thread writes it, the UI reads it.
std::mutex ExportStatusMutex;

}  // namespace

void SetExportStatus(AppState& state, const std::string& text) {
    std::lock_guard lock(ExportStatusMutex);
    std::snprintf(state.exportStatus, sizeof state.exportStatus, "%s", text.c_str());
}

std::string ExportStatusText(const AppState& state) {
    std::lock_guard lock(ExportStatusMutex);
    return state.exportStatus;
}

// [SECTION] The job

namespace {

// Layers the WAV kinds carry (unmuted, overlapping the range) whose voices
// hold only silence standing in for a source that could not be read: the
// files are written without them, and each is named in the log.
std::int32_t ReportWavClipsLeftOut(const ExportRequest& request, const std::vector<LayerResult>& results,
                                   const PlaybackEngine& engine) {
    const bool rangeInForce = request.rangeStart >= 0.0f && request.rangeStart < request.rangeEnd;
    std::int32_t leftOut = 0;
    for (const Voice& voice : engine.voices) {
        if (!voice.silentStandIn || voice.muted) continue;
        if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= results.size()) continue;
        if (rangeInForce &&
            (request.rangeStart >= voice.startTime + voice.duration || request.rangeEnd <= voice.startTime))
            continue;
        const LayerResult& layer = results[static_cast<std::size_t>(voice.resultIndex)];
        // One line each: a tab or newline in a file's name must not split it.
        std::printf("[Export] left out '%s' from the WAV files: its source '%s' could not be read\n",
                    CleanUtf8(layer.name, '?').c_str(), CleanUtf8(layer.filepath, '?').c_str());
        ++leftOut;
    }
    std::fflush(stdout);
    return leftOut;
}

}  // namespace

ExportMix TakeExportMix(const PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(ui);  // the faders' owner
    ExportMix mix;
    mix.masterGain = engine.masterGain;
    mix.groupGain = engine.groupGain;
    mix.reverb = engine.reverb;
    return mix;
}

void StopExport(AppState& state) {
    if (state.exportRunning.load(std::memory_order_acquire) && !state.exportDone.load(std::memory_order_acquire))
        state.exportCounters.stop.store(true);
}

namespace {

// Every step's files stay under their temporary names until the whole
// export is through, so that a stop leaves nothing of it behind; they are
// then moved into place under one record, each step failing on its own.
struct StagedExport {
    ExportRollback aaf;
    std::array<ExportRollback, 4> wav;  // by ExportWavKind

    ExportRollback& Wav(ExportWavKind kind) { return wav[static_cast<std::size_t>(kind)]; }
};

// What the job has done so far, for the final text.
struct JobOutcome {
    std::int32_t count = 0;
    bool aafFailed = false;
    std::int32_t clipsLeftOut = 0;
    std::vector<ExportWavKind> rolledBack;
    std::array<std::int32_t, 4> kindCount = {};  // by ExportWavKind
    bool kindWroteNothing = false;
    std::vector<std::string> warnings;
};

// The output folder, or the nearest folder above it that exists when it is
// still to be made, takes new files; otherwise the reason is logged.
bool FolderWritable(const std::string& outputFolder) {
    std::error_code ec;
    fs::path folder(outputFolder);
    while (!folder.empty() && !fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return true;  // a file in the way: the kinds fail with their own reason
    if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
    const int error = errno;
    std::printf("[Export] Cannot write to %s: %s\n", folder.c_str(), std::strerror(error));
    std::fflush(stdout);
    return false;
}

bool WavWanted(const ExportSettings& settings) {
    return settings.exportFormatWAV &&
           (settings.exportWavMixdown || settings.exportWavStems || settings.exportWavTracks || settings.exportWavClips);
}

void EndJob(AppState& state, const std::string& text) {
    SetExportStatus(state, text);
    state.exportDone.store(true, std::memory_order_release);
}

// The AAF step first: the counters' share is every layer.
void RunAafStep(const ExportRequest& request, const ExportMix& mix, std::int32_t work, JobOutcome& outcome) {
    AppState& state = GlobalAppState;
    SetExportStatus(state, "Exporting AAF...");
    if (ExportAafHandler != nullptr && ExportAafHandler(request, mix, &outcome.clipsLeftOut)) outcome.count = 1;
    else outcome.aafFailed = true;
    // A step may skip some of its work: the count starts the next step
    // where it begins.
    state.exportCounters.voicesMixed.store(work);
}

void RunWavSteps(const ExportRequest& request, const ExportMix& mix, StagedExport& staged, std::int32_t workDone,
                 JobOutcome& outcome) {
    AppState& state = GlobalAppState;
    const PlaybackEngine& engine = LivePlaybackEngine;
    const Project& project = CurrentProject;
    ExportCounters& counters = state.exportCounters;
    const auto voiceCount = static_cast<std::int32_t>(engine.voices.size());
    // Settings the UI owns, taken once: the mixer tab may change them
    // meanwhile (the mixer's were taken on the UI thread).
    const std::int32_t layoutIndex = state.exportWavLayout;
    const std::int32_t lufsIndex = state.exportWavLUFSIndex;
    const std::int32_t spatialMode = state.exportSpatialMode;
    const std::int32_t reverbStemKind = ReverbStemKind(request);
    struct KindStep {
        ExportWavKind kind;
        bool wanted;
        const char* status;
    };
    const KindStep steps[] = {
        {ExportWavKind::Mix, request.exportSettings.exportWavMixdown, "Exporting mix..."},
        {ExportWavKind::Stems, request.exportSettings.exportWavStems, "Exporting stems..."},
        {ExportWavKind::Tracks, request.exportSettings.exportWavTracks, "Exporting tracks..."},
        {ExportWavKind::Clips, request.exportSettings.exportWavClips, "Exporting clips..."},
    };
    for (const KindStep& step : steps) {
        if (!step.wanted || counters.stop.load()) continue;
        SetExportStatus(state, step.status);
        ExportWavOptions options;
        options.kind = step.kind;
        options.layoutIndex = layoutIndex;
        options.startTimecodeSample = request.startTimecodeSample;
        options.baseName = request.baseName;
        options.normalize = ExportLoudnessTarget(lufsIndex, step.kind, options.targetLUFS);
        options.spatialBlend = spatialMode != 0 ? 0.9f : 0.0f;
        options.extendedSpread = spatialMode == 2;
        options.reverb = mix.reverb.enabled ? &mix.reverb : nullptr;
        options.mix = &mix;
        options.writeReverbStem = static_cast<std::int32_t>(step.kind) == reverbStemKind;
        options.counters = &counters;
        options.commitInto = &staged.Wav(step.kind);
        options.warnings = &outcome.warnings;
        bool failed = false;
        const std::int32_t written =
            ExportWAV(request.outputFolder, project.results, engine, request.sampleRate, project.trackLayout,
                      request.totalDuration, options, request.rangeStart, request.rangeEnd, &failed);
        outcome.count += written;
        outcome.kindCount[static_cast<std::size_t>(step.kind)] = written;
        if (failed) outcome.rolledBack.push_back(step.kind);
        else if (written == 0) outcome.kindWroteNothing = true;
        workDone += voiceCount;
        counters.voicesMixed.store(workDone);
    }
}

// The final moves of every step under one record, once no other export of
// the name makes its own. A file that cannot be moved into place fails its
// own step only. False when the name stayed taken or the export was stopped
// meanwhile: then nothing is moved and `busy` tells which.
bool CommitSteps(const ExportRequest& request, StagedExport& staged, JobOutcome& outcome, bool& busy) {
    std::vector<ExportRollback*> steps;
    const bool aafStaged = request.exportSettings.exportFormatAAF && !outcome.aafFailed;
    if (aafStaged) steps.push_back(&staged.aaf);
    for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind)
        if (outcome.kindCount[kind] != 0) steps.push_back(&staged.wav[kind]);
    if (steps.empty()) return true;
    const std::string base = SanitizeExportName(request.baseName);
    ExportNameLock nameLock(ExportNameLockPath(request.outputFolder, base));
    const ExportNameLock::Outcome held = nameLock.Acquire(kExportNameWaitSeconds, GlobalAppState.exportCounters.stop);
    if (held != ExportNameLock::Outcome::Held) {
        busy = held == ExportNameLock::Outcome::Busy;
        if (busy) {
            std::printf("[Export] Another export of %s into %s still makes its final moves: nothing moved in\n",
                        base.c_str(), request.outputFolder.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    // The export that held the name may have been killed during its moves.
    RecoverExportCommits(request.outputFolder);
    ExportCommit commit(request.outputFolder, base);
    if (!commit.Begin(steps)) {
        // Without its record no move is made: a kill could not be undone.
        if (aafStaged) outcome.aafFailed = true, outcome.count -= 1;
        for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind) {
            if (outcome.kindCount[kind] == 0) continue;
            outcome.count -= outcome.kindCount[kind];
            outcome.rolledBack.push_back(static_cast<ExportWavKind>(kind));
        }
        return true;
    }
    if (aafStaged && !staged.aaf.Commit(true)) {
        commit.Forget(staged.aaf);
        outcome.aafFailed = true;
        outcome.count -= 1;
    }
    for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind) {
        if (outcome.kindCount[kind] == 0 || staged.wav[kind].Commit(true)) continue;
        commit.Forget(staged.wav[kind]);
        outcome.count -= outcome.kindCount[kind];
        outcome.rolledBack.push_back(static_cast<ExportWavKind>(kind));
    }
    commit.Finish();
    return true;
}

}  // namespace

void RunExportJob(const ExportRequest& given, const ExportMix& mix) {
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    const Project& project = CurrentProject;
    ExportCounters& counters = state.exportCounters;
    StagedExport staged;
    ExportRequest request = given;
    request.counters = &counters;
    request.commitInto = &staged.aaf;
    // Refused before any loading or rendering: the commit could not move in
    // files of such a name.
    if (const std::string problem = ExportBaseNameProblem(request.baseName);
        !problem.empty() && (request.exportSettings.exportFormatAAF || WavWanted(request.exportSettings))) {
        std::printf("[Export] %s\n", problem.c_str());
        std::fflush(stdout);
        EndJob(state, "Export FAILED \u2014 " + problem);
        return;
    }
    // Source paths were refreshed on the UI thread before the thread began.
    RemapVoicesToResults();
    LoadPendingVoices(engine, project.results);
    RemoveStaleExportTemporaries(request.outputFolder);

    const ExportSettings& settings = request.exportSettings;
    const bool wavWanted = WavWanted(settings);
    if ((settings.exportFormatAAF || wavWanted) && !FolderWritable(request.outputFolder)) {
        EndJob(state, kReadOnlyFolderText);
        return;
    }
    if ((settings.exportFormatAAF || wavWanted) && (!engine.ready.load(std::memory_order_acquire) || engine.voices.empty())) {
        std::printf("[Export] Nothing to export to %s: no voice is rendered\n", request.outputFolder.c_str());
        std::fflush(stdout);
        EndJob(state, kNothingToExportText);
        return;
    }

    // The work to count: the AAF step looks at every layer, each WAV kind
    // mixes the voices once.
    const auto voiceCount = static_cast<std::int32_t>(engine.voices.size());
    const std::int32_t aafWork = settings.exportFormatAAF ? static_cast<std::int32_t>(project.results.size()) : 0;
    const std::int32_t wavKinds = settings.exportFormatWAV ? static_cast<std::int32_t>(settings.exportWavMixdown) +
                                                                 settings.exportWavStems + settings.exportWavTracks +
                                                                 settings.exportWavClips
                                                           : 0;
    counters.voicesTotal.store(aafWork + wavKinds * voiceCount);

    JobOutcome outcome;
    if (settings.exportFormatAAF) RunAafStep(request, mix, aafWork, outcome);
    if (wavWanted) {
        // The AAF counts every clip channel it lacks, these layers among
        // them: the larger count covers both without counting one twice.
        outcome.clipsLeftOut =
            std::max(outcome.clipsLeftOut, ReportWavClipsLeftOut(request, project.results, engine));
    }
    if (settings.exportFormatWAV) RunWavSteps(request, mix, staged, aafWork, outcome);

    if (counters.stop.load()) {
        // Every step's files and new folders go, with one line for them all.
        for (ExportRollback& step : staged.wav) step.MoveInto(staged.aaf);
        std::printf("[Export] Stopped: nothing written to %s\n", request.outputFolder.c_str());
        std::fflush(stdout);
        EndJob(state, kExportStoppedText);
        return;
    }
    bool busy = false;
    if (!CommitSteps(request, staged, outcome, busy)) {
        // The staged files go as the job returns.
        EndJob(state, busy ? kExportNameBusyText : kExportStoppedText);
        return;
    }
    std::ranges::sort(outcome.rolledBack);
    EndJob(state, ExportFinalText(outcome.count, outcome.aafFailed, outcome.rolledBack, outcome.kindWroteNothing,
                                  outcome.clipsLeftOut, outcome.warnings));
}

void ExportJobEntry(const ExportRequest& request, const ExportMix& mix) { RunExportJob(request, mix); }

// [SECTION] Starting

bool StartExport(ExportRequest request, std::function<void()> onComplete) {
    AppState& state = GlobalAppState;
    if (state.exportRunning.load(std::memory_order_acquire) || state.backgroundJob.active.load()) return false;
    // Here rather than on the export thread: the UI reads these paths.
    RefreshSessionSourcePaths(CurrentProject);
    SetExportStatus(state, "Exporting...");
    state.exportProgress.store(-1.0f);
    state.exportCounters.voicesMixed.store(0);
    state.exportCounters.voicesTotal.store(0);
    state.exportCounters.filesWritten.store(0);
    state.exportCounters.stop.store(false);
    state.exportDone.store(false);
    state.exportDoneTime = 0.0;
    state.exportRunning.store(true, std::memory_order_release);
    state.exportCompleteCallback = std::move(onComplete);
    // The faders as they stand now: the export mixes with these throughout.
    ExportMix mix = TakeExportMix(LivePlaybackEngine);
    if (StartExportThread(state.exportThread,
                          [request = std::move(request), mix = std::move(mix)] { ExportJobEntry(request, mix); }))
        return true;
    std::printf("[Export] Could not start the export thread\n");
    std::fflush(stdout);
    SetExportStatus(state, "Export FAILED \u2014 could not start");
    state.exportCompleteCallback = nullptr;
    state.exportRunning.store(false);
    state.exportDone.store(true, std::memory_order_release);
    return false;
}

}  // namespace korvel
