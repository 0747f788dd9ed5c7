// Atomic whole-file writes through temporaries beside the target.
//
// [SECTION] Names and links
// [SECTION] Stale temporaries
// [SECTION] Temporary files
// [SECTION] Whole-file writes
// [SECTION] Readability
// [SECTION] Bounded reads
#include "project/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/process_facts.h"

namespace korvel {

namespace {

// Counts temporary files made by this process; with the process id it keeps
// two writers of one target (a scan checkpoint and the UI) apart.
// Any thread may increment it.
std::atomic<unsigned> gTempFileCounter{0};

constexpr std::string_view kTempMarker = ".tmp-";
// ".tmp-", a process id and a counter of up to ten digits each, and a dash.
constexpr std::size_t kTempSuffixReserve = kTempMarker.size() + 10 + 1 + 10;

// [SECTION] Names and links

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of a target's name that its temporaries start with: the whole
// name, or its beginning when the suffix would push it past the name limit.
// A cut never splits a UTF-8 sequence, so the name stays displayable.
std::string TempNameStem(const std::string& targetName) {
    constexpr std::size_t room = kMaxFileNameBytes - kTempSuffixReserve;
    if (targetName.size() <= room) return targetName;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(targetName[cut]) & 0xC0) == 0x80) --cut;
    return targetName.substr(0, cut);
}

// Both sides of the rename must reach the disk: the folder's entry is what a
// power cut would otherwise lose. Best effort, as a failed sync still leaves
// a complete file.
void SyncFolderOf(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The permission bits of an existing target; -1 when there is none.
int ExistingMode(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Renames a temporary file over the target (already resolved); on failure
// the temporary is deleted.
bool MoveOver(const std::string& tempPath, const std::string& targetPath, std::error_code& error) {
    // Again at the last moment: a pipe or device put there while the
    // temporary was written must not be replaced either.
    if (!RefusedWriteTarget(targetPath).empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        unlink(tempPath.c_str());
        return false;
    }
    if (rename(tempPath.c_str(), targetPath.c_str()) == 0) {
        SyncFolderOf(targetPath);
        return true;
    }
    error.assign(errno, std::generic_category());
    if (errno == EXDEV) {
        // A temporary file on another volume cannot be renamed over the
        // target; copying is the only way to get it there.
        std::error_code ec;
        const bool copied = std::filesystem::copy_file(tempPath, targetPath,
                                                       std::filesystem::copy_options::overwrite_existing, ec);
        unlink(tempPath.c_str());
        if (copied && !ec) error.clear();
        else if (ec) error = ec;
        return copied && !ec;
    }
    unlink(tempPath.c_str());
    return false;
}

}  // namespace

std::string ResolveLinkTarget(const std::string& path) {
    std::string current = path;
    // As deep as the system itself follows links before giving up.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return current;
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;  // a loop: the write then fails like the system's own open would
}

std::string UniqueTempPath(const std::string& targetPath) {
    const std::string target = ResolveLinkTarget(targetPath);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "%ld-%u", static_cast<long>(getpid()),
                  gTempFileCounter.fetch_add(1, std::memory_order_relaxed));
    return folder + TempNameStem(NameOf(target)) + std::string(kTempMarker) + suffix;
}

// [SECTION] Stale temporaries

namespace {

// The target name a temporary's name was made for ("<name>.tmp-<pid>-<n>",
// the name cut to fit), when it is one whose writer no longer runs; empty
// for any other name, and for this process's and live ones' temporaries,
// which may be in use. `writer` gets the id of the process that wrote it.
std::string StaleTempTarget(std::string_view name, long* writer = nullptr) {
    const std::size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker == 0) return {};
    // "<pid>-<counter>" and nothing else: any other name is not ours.
    const std::string_view rest = name.substr(marker + kTempMarker.size());
    long pid = 0;
    unsigned counter = 0;
    const auto [pidEnd, pidError] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (pidError != std::errc() || pid <= 0 || pidEnd == rest.data() + rest.size() || *pidEnd != '-') return {};
    const auto [end, counterError] = std::from_chars(pidEnd + 1, rest.data() + rest.size(), counter);
    if (counterError != std::errc() || end != rest.data() + rest.size()) return {};
    if (pid == static_cast<long>(getpid())) return {};  // another writer of this process may be busy with it
    // The rule the crash lock and the export go by: an id now taken by
    // another program is a writer that ended.
    if (StateOfRun(ProcessRun{pid, 0, {}}) != ProcessRunState::EndedRun) return {};
    if (writer != nullptr) *writer = pid;
    return std::string(name.substr(0, marker));
}

}  // namespace

std::vector<StaleTempFile> StaleTempFilesIn(const std::string& folder) {
    std::vector<StaleTempFile> stale;
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return stale;
    while (const dirent* entry = readdir(listing)) {
        long writer = 0;
        std::string target = StaleTempTarget(entry->d_name, &writer);
        if (!target.empty()) stale.push_back({folder + "/" + entry->d_name, std::move(target), writer});
    }
    closedir(listing);
    return stale;
}

bool TempIsFor(const StaleTempFile& temp, const std::string& targetPath) {
    return temp.target == TempNameStem(NameOf(ResolveLinkTarget(targetPath)));
}

void RemoveStaleTempFiles(const std::string& targetPath) {
    for (const StaleTempFile& temp : StaleTempFilesIn(FolderOf(ResolveLinkTarget(targetPath)))) {
        if (TempIsFor(temp, targetPath)) unlink(temp.path.c_str());
    }
}

// [SECTION] Temporary files

TempFile CreateTempFileBeside(const std::string& targetPath) {
    TempFile temp;
    if (targetPath.empty()) return temp;
    if (!RefusedWriteTarget(targetPath).empty()) {
        errno = EINVAL;
        return temp;
    }
    const std::string target = ResolveLinkTarget(targetPath);
    RemoveStaleTempFiles(target);
    // A leftover of a crashed process with the same id is never reused.
    for (int attempt = 0; attempt < 16 && temp.fd < 0; ++attempt) {
        temp.path = UniqueTempPath(target);
        temp.fd = open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (temp.fd < 0 && errno != EEXIST) break;
    }
    if (temp.fd < 0) {
        temp.path.clear();
        return temp;
    }
    // Replacing a file must not widen or narrow who may read it.
    if (const int mode = ExistingMode(target); mode >= 0) fchmod(temp.fd, static_cast<mode_t>(mode));
    return temp;
}

bool WriteAllBytes(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

void DiscardTempFile(TempFile& temp) {
    if (temp.fd >= 0) close(temp.fd);
    temp.fd = -1;
    if (!temp.path.empty()) unlink(temp.path.c_str());
    temp.path.clear();
}

bool CloseTempFile(TempFile& temp) {
    if (temp.fd < 0) return !temp.path.empty();
    // The data must be on disk before a rename makes it the target. On
    // file systems that write lazily a full disk shows only here.
    bool ok = fsync(temp.fd) == 0 || errno == EINVAL || errno == EROFS;
    int why = ok ? 0 : errno;
    if (close(temp.fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    temp.fd = -1;
    if (!ok) DiscardTempFile(temp);
    errno = why;  // the reason, for a caller that reports it
    return ok;
}

bool FinishTempFile(TempFile& temp, const std::string& targetPath, std::error_code& error) {
    error.clear();
    if (!CloseTempFile(temp)) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    const bool moved = MoveOver(temp.path, ResolveLinkTarget(targetPath), error);
    temp.path.clear();
    return moved;
}

std::string WriteTempFileBeside(const std::string& targetPath, std::string_view text, std::error_code& error) {
    error.clear();
    TempFile temp = CreateTempFileBeside(targetPath);
    if (temp.fd < 0) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());
        return {};
    }
    if (!WriteAllBytes(temp.fd, text)) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());  // before the discard changes it
        DiscardTempFile(temp);
        return {};
    }
    errno = 0;
    if (!CloseTempFile(temp)) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());
        return {};
    }
    return temp.path;
}

std::string WriteTempFileBeside(const std::string& targetPath, std::string_view text) {
    std::error_code ignored;
    return WriteTempFileBeside(targetPath, text, ignored);
}

bool CommitTempFile(const std::string& tempPath, const std::string& targetPath, std::error_code& error) {
    error.clear();
    const std::string target = ResolveLinkTarget(targetPath);
    // Durability is best effort: a failed sync still leaves a complete file.
    const int fd = open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A temporary its writer made by other means takes the target's mode too.
        if (const int mode = ExistingMode(target); mode >= 0) fchmod(fd, static_cast<mode_t>(mode));
        fsync(fd);
        close(fd);
    }
    return MoveOver(tempPath, target, error);
}

bool CommitTempFile(const std::string& tempPath, const std::string& targetPath) {
    std::error_code ignored;
    return CommitTempFile(tempPath, targetPath, ignored);
}

// [SECTION] Whole-file writes

bool WriteFileAtomic(const std::string& path, std::string_view text, std::error_code& error) {
    error.clear();
    TempFile temp = CreateTempFileBeside(path);
    if (temp.fd < 0) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());
        return false;
    }
    if (!WriteAllBytes(temp.fd, text)) {
        error.assign(errno != 0 ? errno : EIO, std::generic_category());  // before the discard changes it
        DiscardTempFile(temp);
        return false;
    }
    return FinishTempFile(temp, path, error);
}

bool WriteFileAtomic(const std::string& path, std::string_view text) {
    std::error_code ignored;
    return WriteFileAtomic(path, text, ignored);
}

namespace {

int RenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int RealHardLink(const char* from, const char* to) { return link(from, to); }

// Replaced only by tests, while nothing writes; read by any writing thread.
std::atomic<NoReplaceCallFn> gRenameNoReplace{&RenameNoReplace};
std::atomic<NoReplaceCallFn> gHardLink{&RealHardLink};

// What a file system answers for a call it does not offer at all, as
// opposed to a refusal of this name.
bool NotOffered(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
bool NoHardLinks(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

// The rename itself refuses a taken name where the file system can, a hard
// link (then the temporary's removal) where it has those; elsewhere (exFAT)
// the name is looked up first, which leaves a moment in which a writer in
// another process could take it.
bool MoveToFreeName(const std::string& from, const std::string& to, std::error_code& error) {
    if (gRenameNoReplace.load()(from.c_str(), to.c_str()) == 0) return true;
    if (!NotOffered(errno)) {
        error.assign(errno, std::generic_category());
        return false;
    }
    if (gHardLink.load()(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (!NoHardLinks(errno)) {
        error.assign(errno, std::generic_category());
        return false;
    }
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) {
        error.assign(EEXIST, std::generic_category());
        return false;
    }
    if (errno != ENOENT) {
        error.assign(errno, std::generic_category());
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    return true;
}

void SetNoReplaceCallsForTests(NoReplaceCallFn renameNoReplace, NoReplaceCallFn hardLink) {
    gRenameNoReplace.store(renameNoReplace != nullptr ? renameNoReplace : &RenameNoReplace);
    gHardLink.store(hardLink != nullptr ? hardLink : &RealHardLink);
}

int HardLink(const char* from, const char* to) { return gHardLink.load()(from, to); }

bool CopyFileAtomic(const std::string& source, const std::string& target, bool replace, std::error_code& error) {
    error.clear();
    FileKind kind = FileKind::Missing;
    const int in = OpenRegularFile(source, &kind);
    if (in < 0) {
        // A pipe or device would be copied for ever, or wait for a writer.
        const int why = kind == FileKind::Folder ? EISDIR : IsSpecialFile(kind) ? EINVAL : errno;
        error.assign(why != 0 ? why : ENOENT, std::generic_category());
        return false;
    }
    struct stat info {};
    if (fstat(in, &info) != 0) {
        error.assign(errno, std::generic_category());
        close(in);
        return false;
    }
    TempFile temp = CreateTempFileBeside(target);
    if (temp.fd < 0) {
        error.assign(errno, std::generic_category());
        close(in);
        return false;
    }
    if (!replace) fchmod(temp.fd, info.st_mode & 07777);  // a new file takes the source's mode

    bool copied = true;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0 || !WriteAllBytes(temp.fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            copied = false;
            break;
        }
    }
    if (!copied) error.assign(errno ? errno : EIO, std::generic_category());
    close(in);
    if (!copied) {
        DiscardTempFile(temp);
        return false;
    }
    if (!CloseTempFile(temp)) {
        error.assign(EIO, std::generic_category());
        return false;
    }
    if (replace) return CommitTempFile(temp.path, target, error);

    const std::string resolved = ResolveLinkTarget(target);
    if (!MoveToFreeName(temp.path, resolved, error)) {
        unlink(temp.path.c_str());
        return false;
    }
    SyncFolderOf(resolved);
    return true;
}

// [SECTION] Readability

namespace {

FileKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISFIFO(mode)) return FileKind::Pipe;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Device;
}

}  // namespace

FileKind KindOfFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return FileKind::Missing;
    return KindOfMode(info.st_mode);
}

int OpenRegularFile(const std::string& path, FileKind* kind) {
    FileKind found = KindOfFile(path);
    int fd = -1;
    if (found == FileKind::Regular) {
        // Non-blocking in case a pipe took the file's place since the look-up.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            found = info.st_mode != 0 ? KindOfMode(info.st_mode) : FileKind::Missing;
            close(fd);
            fd = -1;
        }
        // Reads of a regular file never wait anyway; clearing the flag keeps
        // libraries that read the descriptor on their ordinary path.
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (kind != nullptr) *kind = found;
    return fd;
}

bool IsRegularFile(const std::string& path) { return KindOfFile(path) == FileKind::Regular; }

std::string RefusedWriteTarget(const std::string& path) {
    const FileKind kind = KindOfFile(path);
    if (kind == FileKind::Missing || kind == FileKind::Regular) return {};
    return "Not a regular file: " + path;
}

std::string WriteFailureReason(const std::string& path, std::error_code error) {
    if (std::string refused = RefusedWriteTarget(path); !refused.empty()) return refused;
    std::string why = error ? error.message() : std::string("input/output error");
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return why + ": " + path;
}

std::string NameTooLong(const std::string& path, const std::vector<std::string>& besideNames) {
    // The limit of the file system the names land on: the nearest folder
    // that exists (a new project's own folder is made by the save).
    std::string folder = FolderOf(path);
    long limit = -1;
    for (int depth = 0; depth < 64 && limit < 0; ++depth) {
        errno = 0;
        limit = pathconf(folder.c_str(), _PC_NAME_MAX);
        if (limit >= 0 || errno == 0 || folder == "/" || folder == ".") break;
        folder = FolderOf(folder);
    }
    const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : kMaxFileNameBytes;
    if (NameOf(path).size() > most) return path;
    for (const std::string& name : besideNames) {
        if (name.size() > most) return FolderOf(path) + "/" + name;
    }
    return {};
}

std::string NotAFileText(const std::string& path, FileKind kind) {
    const char* what = kind == FileKind::Pipe     ? "a named pipe"
                       : kind == FileKind::Socket ? "a socket"
                       : kind == FileKind::Folder ? "a folder"
                                                  : "a device";
    return "Not a file: " + path + " (" + what + ")";
}

bool IsFileReadable(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// [SECTION] Bounded reads

LimitedRead ReadFileWithin(const std::string& path, std::uint64_t limit, std::string& text, std::uint64_t* size) {
    text.clear();
    if (size != nullptr) *size = 0;
    FileKind kind = FileKind::Missing;
    const int fd = OpenRegularFile(path, &kind);
    if (fd < 0) return IsSpecialFile(kind) ? LimitedRead::NotAFile : LimitedRead::Unopened;
    struct stat info {};
    const bool sized = fstat(fd, &info) == 0;
    const std::uint64_t length = sized && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (size != nullptr) *size = length;
    if (length > limit) {
        close(fd);
        return LimitedRead::TooLarge;
    }
    LimitedRead result = LimitedRead::Ok;
    try {
        text.reserve(static_cast<std::size_t>(length));
        // A file that grows while it is read stops at the limit too.
        char block[65536];
        for (;;) {
            const ssize_t got = read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = LimitedRead::Failed;
                break;
            }
            if (got == 0) break;
            if (text.size() + static_cast<std::uint64_t>(got) > limit) {
                if (size != nullptr) *size = text.size() + static_cast<std::uint64_t>(got);
                result = LimitedRead::TooLarge;
                break;
            }
            text.append(block, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        result = LimitedRead::OutOfMemory;
    } catch (const std::length_error&) {
        result = LimitedRead::OutOfMemory;
    }
    close(fd);
    if (result != LimitedRead::Ok) std::string().swap(text);
    return result;
}

bool ReportLimitedRead(LimitedRead result, const char* section, const std::string& path, std::uint64_t size,
                       std::uint64_t limit) {
    if (result == LimitedRead::Ok) return true;
    if (result == LimitedRead::TooLarge)
        std::printf("[%s] Not read: %s is %llu bytes, more than the %llu a file of its kind may have\n", section,
                    path.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
    else if (result == LimitedRead::OutOfMemory)
        std::printf("[%s] Not read: out of memory reading %s\n", section, path.c_str());
    else if (result == LimitedRead::Failed)
        std::printf("[%s] Not read: a read error in %s\n", section, path.c_str());
    else if (result == LimitedRead::NotAFile)
        std::printf("[%s] Not read: %s\n", section, NotAFileText(path, KindOfFile(path)).c_str());
    std::fflush(stdout);
    return false;
}

}  // namespace korvel
