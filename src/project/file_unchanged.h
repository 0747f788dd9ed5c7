#pragma once
// Whether a file still holds the bytes it held when it was looked at: the
// one rule the project file's own check, the layer measures' sources and the
// collected audio's copies all follow.
//
// Equal size and times vouch for equal bytes only where the times can tell a
// change: the status change time (which no tool sets back, unlike the
// modification time that cp -p and rsync -t put back) on a file system that
// keeps fine times, and a look taken well after the file's last change.
// Otherwise the bytes decide, through a hash of the whole file.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// What a file was when looked at. Plain data: kept in memory and in files.
struct FileSeen {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;  // -1: nothing seen
    timespec modified{};
    timespec changed{};  // the status change
    timespec taken{};    // when the file was looked at
    bool hashed = false;
    std::uint64_t hash = 0;  // FileBytesHash of its bytes, when hashed
};

// A hash of a file's bytes that stays the same from run to run and from
// version to version (backups and the measures keep it).
std::uint64_t FileBytesHash(std::string_view bytes);

// Looks at the file at `path` and hashes its bytes (read whole, or `bytes`
// when the caller has just read them). False, with `seen` empty, when it
// cannot be read or holds more than `mostBytes`.
bool SeeFile(const std::string& path, std::uint64_t mostBytes, FileSeen& seen, const std::string* bytes = nullptr);

// Looks at the file at `path` without reading it: a `seen` with no hash, for
// callers that keep their own sign of the bytes (a fingerprint) and read it
// again where LookAgain answers CannotTell. False when it is not a regular file.
bool LookAtFile(const std::string& path, FileSeen& seen);

// Whether equal sizes and times can vouch for equal bytes of a file looked
// at as `seen`.
bool TimesTellChanges(const FileSeen& seen);

enum class FileNow {
    Unchanged,   // the same bytes as seen
    Changed,     // other bytes, or another size
    CannotTell,  // only the bytes could tell, and `seen` holds no hash of them
    Gone,        // nothing at the path any more
    Unreadable,  // there, but not a readable file within the limit
};

// Whether the file at `path` still holds the bytes `seen` was taken of. The
// bytes are read only where the times cannot vouch for them (and `seen` has
// their hash). Bytes found equal that way refresh `seen`, so the next look
// can trust the times again; `now` (when given) gets any new look taken.
FileNow LookAgain(const std::string& path, FileSeen& seen, std::uint64_t mostBytes, FileSeen* now = nullptr);

}  // namespace korvel
