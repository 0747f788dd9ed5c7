/*
 * Gives each audio file a stable random id, recognises the same file again by a fingerprint of its
 * first and last fingerprint regions plus its size, and remembers where that file lives now. Every
 * operation goes through the one process-wide registry, whose members are touched only under its
 * lock. Fingerprinting reads the disk and so runs before the lock is taken, with AssignFileId
 * taking it afterwards. Each registry change bumps `revision`, which makes every cached existence
 * check stale, so the next resolve asks the file system again. The lock is not recursive, so no
 * public operation may call another while holding it.
 */
#include "library/file_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "library/content_hash.h"
#include "library/library.h"
#include "platform/random.h"

namespace korvel {

// [SECTION] Fingerprints and new ids

namespace {

// Reads exactly `count` bytes at `offset`; false on error or early end of file.
bool ReadExactly(int fd, unsigned char* out, std::size_t count, std::uint64_t offset) {
    // pread may return fewer bytes than asked, so the loop carries on from `done`. An interrupted
    // call is retried, and a return of zero means end of file before `count` bytes, which fails.
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Size of the file behind `path` (links followed); nullopt when it has none.
std::optional<std::uint64_t> FileSizeOf(const std::string& path) {
    // A missing path or a directory sets `ec` in std::filesystem::file_size, and both count as
    // having no size.
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// Eight random bytes become sixteen lowercase hex digits.
FileId DrawFileId() {
    unsigned char bytes[8];
    FillRandomBytes(bytes, sizeof bytes);
    return FormatFileId(bytes);
}

// A fresh id that no entry and no alias uses yet.
FileId DrawUnusedFileId(const FileIdRegistry& registry) {
    // Only ever called with the registry lock held, so no other thread can take the drawn id
    // before it is inserted.
    for (;;) {
        FileId id = DrawFileId();
        if (!registry.entries.contains(id) && !registry.aliases.contains(id)) return id;
    }
}

}  // namespace

// A function-local static, constructed on first use; the language makes that first construction
// thread-safe.
FileIdRegistry& GetFileIdRegistry() {
    static FileIdRegistry registry;
    return registry;
}

// The size is read before the file is opened, so a file that shrinks in between fails its reads
// and yields false rather than a wrong fingerprint. A file no larger than one region is read once
// and its size is folded in; a larger one folds its head, then its tail.
bool ComputeFileFingerprint(const std::string& path, std::uint64_t& fingerprint, std::uint64_t& size) {
    auto fileSize = FileSizeOf(path);
    if (!fileSize) return false;

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;

    // Scan workers and the hashing thread fingerprint thousands of files;
    // one buffer per thread keeps that free of allocations.
    thread_local std::unique_ptr<unsigned char[]> buffer;
    // Allocated once per thread and left uninitialised: only bytes that ReadExactly filled are
    // ever folded.
    if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(kFingerprintRegionBytes);

    std::uint64_t h = kContentHashStart;
    bool ok = true;
    std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(*fileSize, kFingerprintRegionBytes));
    if (head > 0) {
        ok = ReadExactly(fd, buffer.get(), head, 0);
        if (ok) h = ContentHashFold(h, buffer.get(), head);
    }
    // Files between 64 and 128 KiB fold their shared bytes twice; that keeps
    // the cost of any file at two fixed reads.
    if (ok && *fileSize > kFingerprintRegionBytes) {
        ok = ReadExactly(fd, buffer.get(), kFingerprintRegionBytes, *fileSize - kFingerprintRegionBytes);
        if (ok) h = ContentHashFold(h, buffer.get(), kFingerprintRegionBytes);
    }
    close(fd);
    if (!ok) return false;

    unsigned char sizeBytes[8];
    // The size is folded as little-endian bytes whatever the host's byte order, so a size of
    // 0x1234 always folds as 34 12 followed by six zeros.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(*fileSize >> (8 * i));
    h = ContentHashFold(h, sizeBytes, sizeof sizeBytes);

    fingerprint = ContentHashFinish(h);
    size = *fileSize;
    return true;
}

FileId FormatFileId(const unsigned char (&bytes)[8]) {
    // Seventeen characters hold the sixteen hex digits and the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return FileId(text);
}

FileIdLook LookAtFileIdPath(const std::string& path) {
    // stat follows links. Any failure returns a default look, which ForgetExistenceChecksOf
    // compares field by field with == like any other look.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::uint32_t>(info.st_mode),
            static_cast<std::int64_t>(info.st_ctim.tv_sec),
            static_cast<std::int64_t>(info.st_ctim.tv_nsec),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

bool FileMatchesEntry(const std::string& path, const FileIdEntry& entry) {
    auto size = FileSizeOf(path);
    // An entry size of zero means the size is unknown and accepts a file of any size.
    if (!size || (entry.size != 0 && entry.size != *size)) return false;
    // A file that is there but cannot be opened (no read permission) is
    // missing to the card as it is to the build, and the card offers to
    // locate it.
    return SourceReadable(path);
}

// [SECTION] Lock-holding helpers

FileId CanonicalFileId(const FileIdRegistry& registry, const FileId& id) {
    // Aliases are followed one step only; an alias always names an id that held an entry when the
    // alias was made.
    auto alias = registry.aliases.find(id);
    return alias != registry.aliases.end() ? alias->second : id;
}

std::optional<FileId> FindIdByFingerprint(const FileIdRegistry& registry, std::uint64_t fingerprint,
                                          std::uint64_t size) {
    // A zero fingerprint stands for none (ComputeFileId reports zero on failure) and is never
    // indexed. A candidate must also match the size and still hold an entry.
    if (fingerprint == 0) return std::nullopt;
    auto list = registry.fingerprintIndex.find(fingerprint);
    if (list == registry.fingerprintIndex.end()) return std::nullopt;
    for (const auto& item : list->second) {
        if (item.size == size && registry.entries.contains(item.id)) return item.id;
    }
    return std::nullopt;
}

void AddAlternatePath(FileIdEntry& entry, const std::string& path) {
    if (path.empty() || path == entry.path) return;
    // Past the cap, further paths are dropped without notice.
    if (entry.alternates.size() >= kMaxAlternatePaths) return;
    for (const auto& alternate : entry.alternates) {
        if (alternate == path) return;
    }
    entry.alternates.push_back(path);
}

std::string ResolveEntryPath(const FileIdRegistry& registry, FileIdEntry& entry) {
    // Within one revision the first answer is reused. Setting `checkedRevision` to -1 forces a
    // single entry to be checked again.
    if (entry.checkedRevision == registry.revision) return entry.exists ? entry.path : std::string();
    entry.checkedRevision = registry.revision;
    // Taken before the file is judged: a change during the check then shows
    // as a changed look at the next folder check.
    entry.look = LookAtFileIdPath(entry.path);

    if (FileMatchesEntry(entry.path, entry)) {
        entry.exists = true;
        return entry.path;
    }
    // The first alternate that matches becomes the current path. The old path is added back only
    // after the erase, so it still finds room under the cap.
    for (std::size_t i = 0; i < entry.alternates.size(); ++i) {
        const std::string& alternate = entry.alternates[i];
        if (alternate.empty() || !FileMatchesEntry(alternate, entry)) continue;
        std::string previous = std::move(entry.path);
        entry.look = LookAtFileIdPath(alternate);
        entry.path = alternate;
        entry.alternates.erase(entry.alternates.begin() + static_cast<std::ptrdiff_t>(i));
        AddAlternatePath(entry, previous);
        entry.exists = true;
        return entry.path;
    }
    // The path is kept, so a later revision that finds the file there again reports it present.
    entry.exists = false;
    return {};
}

// [SECTION] Public operations

FileIdResult AssignFileId(const std::string& path, std::uint64_t fingerprint, std::uint64_t size) {
    FileIdRegistry& registry = GetFileIdRegistry();
    std::lock_guard guard(registry.lock);

    // When the file is already known, its existing id and that entry's current path are returned,
    // and the given path is kept only as an alternate.
    if (auto known = FindIdByFingerprint(registry, fingerprint, size)) {
        FileIdEntry& entry = registry.entries.at(*known);
        AddAlternatePath(entry, path);
        ++registry.revision;
        return {*known, entry.path, fingerprint, size};
    }

    FileId id = DrawUnusedFileId(registry);
    FileIdEntry entry;
    entry.path = path;
    entry.fingerprint = fingerprint;
    entry.size = size;
    registry.entries.emplace(id, std::move(entry));
    if (fingerprint != 0) registry.fingerprintIndex[fingerprint].push_back({size, id});
    ++registry.revision;
    return {id, path, fingerprint, size};
}

FileIdResult ComputeFileId(const std::string& path) {
    std::uint64_t fingerprint = 0;
    std::uint64_t size = 0;
    // Fingerprinting reads the disk, so it runs before the lock is taken.
    if (!ComputeFileFingerprint(path, fingerprint, size)) return {FileId(), path, 0, 0};
    return AssignFileId(path, fingerprint, size);
}

void RegisterFileId(const FileIdResult& identity) {
    RegisterFileId(identity.id, identity.path, identity.fingerprint, identity.size);
}

// Three cases, tried in order: the id, or the id it aliases, already has an entry; a different id
// owns the same fingerprint and size, so this id becomes an alias of it; or a fresh entry is made
// under this id.
void RegisterFileId(const FileId& id, const std::string& path, std::uint64_t fingerprint, std::uint64_t size) {
    if (id.empty()) return;
    FileIdRegistry& registry = GetFileIdRegistry();
    std::lock_guard guard(registry.lock);
    // Not copied: nothing below changes the aliases before the last use.
    const auto alias = registry.aliases.find(id);
    const FileId& canonical = alias != registry.aliases.end() ? alias->second : id;
    if (auto known = registry.entries.find(canonical); known != registry.entries.end()) {
        FileIdEntry& entry = known->second;
        // A fingerprint is only ever added, never replaced, so an entry stays in exactly one place
        // in the index.
        if (entry.fingerprint == 0 && fingerprint != 0) {
            entry.fingerprint = fingerprint;
            entry.size = size;
            registry.fingerprintIndex[fingerprint].push_back({size, canonical});
        }
        // The first path registered for an id stays current; later ones are alternates.
        AddAlternatePath(entry, path);
        ++registry.revision;
        return;
    }

    if (fingerprint != 0) {
        if (auto same = FindIdByFingerprint(registry, fingerprint, size)) {
            registry.aliases[id] = *same;
            AddAlternatePath(registry.entries.at(*same), path);
            ++registry.revision;
            return;
        }
    }

    FileIdEntry entry;
    entry.path = path;
    entry.fingerprint = fingerprint;
    entry.size = size;
    registry.entries.emplace(id, std::move(entry));
    if (fingerprint != 0) {
        registry.fingerprintIndex[fingerprint].push_back({size, id});
    }
    ++registry.revision;
}

void ForgetExistenceChecks() {
    FileIdRegistry& registry = GetFileIdRegistry();
    std::lock_guard guard(registry.lock);
    // Every entry becomes stale at once.
    ++registry.revision;
}

void ForgetExistenceChecksOf(const std::vector<FileId>& ids) {
    struct Present {
        FileId id;
        std::string path;
        FileIdLook look;
    };
    std::vector<Present> present;
    FileIdRegistry& registry = GetFileIdRegistry();
    {
        std::lock_guard guard(registry.lock);
        for (const FileId& id : ids) {
            const FileId canonical = CanonicalFileId(registry, id);
            auto found = registry.entries.find(canonical);
            if (found == registry.entries.end()) continue;
            FileIdEntry& entry = found->second;
            // An entry last checked at an older revision will be checked on its next resolve
            // anyway.
            if (entry.checkedRevision != registry.revision) continue;  // asked again anyway
            // A missing file is always checked again, since nothing in its look can show that it
            // came back.
            if (!entry.exists) entry.checkedRevision = -1;
            else present.push_back({canonical, entry.path, entry.look});
        }
    }
    // The file system is asked without the lock: the build and the scan
    // workers resolve meanwhile.
    std::vector<const Present*> changed;
    for (const Present& p : present)
        if (!(LookAtFileIdPath(p.path) == p.look)) changed.push_back(&p);
    if (changed.empty()) return;
    std::lock_guard guard(registry.lock);
    for (const Present* p : changed) {
        auto found = registry.entries.find(p->id);
        // If a resolve moved the entry to another path meanwhile, it was already checked at that
        // path and is left alone.
        if (found != registry.entries.end() && found->second.path == p->path) found->second.checkedRevision = -1;
    }
}

bool LookupFileId(const FileId& id, FileIdResult& out) {
    if (id.empty()) return false;
    FileIdRegistry& registry = GetFileIdRegistry();
    std::lock_guard guard(registry.lock);
    FileId canonical = CanonicalFileId(registry, id);
    auto found = registry.entries.find(canonical);
    if (found == registry.entries.end()) return false;
    // The result carries the canonical id, which can differ from the id asked for.
    out = {canonical, found->second.path, found->second.fingerprint, found->second.size};
    return true;
}

std::string ResolvePathById(const FileId& id) {
    if (id.empty()) return {};
    FileIdRegistry& registry = GetFileIdRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.entries.find(CanonicalFileId(registry, id));
    if (found == registry.entries.end()) return {};
    return ResolveEntryPath(registry, found->second);
}

std::string ResolveFileId(const FileId& id, const std::string& fallbackPath) {
    if (id.empty()) return {};
    {
        FileIdRegistry& registry = GetFileIdRegistry();
        std::lock_guard guard(registry.lock);
        // The fallback entry has no fingerprint and a size of zero, so it is judged only by
        // whether the path is readable.
        if (!fallbackPath.empty() && !registry.entries.contains(CanonicalFileId(registry, id))) {
            FileIdEntry entry;
            entry.path = fallbackPath;
            registry.entries.emplace(id, std::move(entry));
            ++registry.revision;
        }
    }
    // The lock is not recursive: it is released before resolving takes it again.
    return ResolvePathById(id);
}

}  // namespace korvel
