// The commit of a whole export under one record, the manifest of what an
// export of a name wrote, and the recovery of a commit that was killed.
//
// [SECTION] Commit record and manifest
// [SECTION] Recovery
// [SECTION] The commit
#include "playback/export_job.h"
#include "playback/export_job_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process_facts.h"
#include "playback/wav_export.h"
#include "project/file_io.h"

namespace korvel {

namespace fs = std::filesystem;

using namespace export_steps;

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

// [SECTION] Recovery

namespace {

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

// [SECTION] The commit

namespace export_steps {

ExportCommit::ExportCommit(const std::string& folder, const std::string& base)
    : folder_(folder),
      manifest_(ManifestPath(folder, base)),
      record_(folder + "/." + base + "." + std::to_string(static_cast<long>(getpid())) + std::string(kCommitSuffix)),
      // Named as a temporary, so that the sweep takes one a kill left.
      rewrite_(ExportRollback::TemporaryPath(folder + "/." + base + ".export-commit-new")),
      owner_(CurrentProcessRun()) {}

bool ExportCommit::Begin(const std::vector<ExportRollback*>& steps) {
    RestartCommitSteps();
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

void ExportCommit::Forget(const ExportRollback& step) {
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

void ExportCommit::Finish() {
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

// A temporary that cannot be looked at cannot be moved in either.
void ExportCommit::AddMoved(const std::string& temporary, const std::string& final) {
    std::string relativeTemporary, relativeFinal;
    WrittenStamp stamp;
    if (!RelativeInside(temporary, folder_, relativeTemporary) || !RelativeInside(final, folder_, relativeFinal) ||
        !StampOf(temporary, stamp))
        return;
    entries_.push_back({std::string(kMovedEntry), relativeTemporary, relativeFinal, StampText(stamp)});
}

std::string ExportCommit::RetiredAside(const std::string& relative) const {
    return ExportRollback::AsidePath(ExportRollback::TemporaryPath(folder_ + "/" + relative));
}

}  // namespace export_steps

}  // namespace korvel
