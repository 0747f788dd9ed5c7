#include "project/file_unchanged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "project/file_io.h"

namespace korvel {

namespace {

// Eight bytes at a time, so a large file costs little more than reading it.
// A change confined to one word always changes the hash, as each step is a
// bijection of the running value. Fed in pieces whose lengths are multiples
// of eight but for the last, it gives what one whole call gives.
class BytesHash {
public:
    explicit BytesHash(std::uint64_t size) : h_(0x14650FB0739D0383ull ^ size) {}

    void Add(const char* data, std::size_t count) {
        std::size_t at = 0;
        for (; at + 8 <= count; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + at, 8);
            h_ = (h_ ^ word) * kPrime;
            h_ ^= h_ >> 29;
        }
        for (; at < count; ++at) h_ = (h_ ^ static_cast<unsigned char>(data[at])) * kPrime;
    }

    std::uint64_t Finish() const {
        std::uint64_t h = h_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h;
    }

private:
    static constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t h_;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void TakeFacts(const struct stat& facts, const timespec& taken, FileSeen& seen) {
    seen.device = static_cast<std::uint64_t>(facts.st_dev);
    seen.inode = static_cast<std::uint64_t>(facts.st_ino);
    seen.size = static_cast<std::int64_t>(facts.st_size);
    seen.modified = facts.st_mtim;
    seen.changed = facts.st_ctim;
    seen.taken = taken;
}

bool SameFacts(const struct stat& facts, const FileSeen& seen) {
    return static_cast<std::uint64_t>(facts.st_dev) == seen.device &&
           static_cast<std::uint64_t>(facts.st_ino) == seen.inode && facts.st_size == seen.size &&
           SameTime(facts.st_mtim, seen.modified) && SameTime(facts.st_ctim, seen.changed);
}

// Reads the open file to its end, hashing as it goes; false when it held
// other than `size` bytes by then (it was being written).
bool HashOpenFile(int fd, std::uint64_t size, std::uint64_t& hash) {
    BytesHash h(size);
    std::vector<char> chunk(1 << 20);  // a multiple of eight
    std::uint64_t total = 0;
    for (;;) {
        std::size_t filled = 0;
        while (filled < chunk.size()) {
            const ssize_t got = read(fd, chunk.data() + filled, chunk.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        h.Add(chunk.data(), filled);
        total += filled;
        if (filled < chunk.size()) break;
    }
    if (total != size) return false;
    hash = h.Finish();
    return true;
}

}  // namespace

std::uint64_t FileBytesHash(std::string_view bytes) {
    BytesHash h(bytes.size());
    h.Add(bytes.data(), bytes.size());
    return h.Finish();
}

bool SeeFile(const std::string& path, std::uint64_t mostBytes, FileSeen& seen, const std::string* bytes) {
    seen = FileSeen{};
    // Before the look: a change after it must not pass for one before.
    timespec taken{};
    clock_gettime(CLOCK_REALTIME, &taken);
    struct stat facts {};
    if (bytes != nullptr) {
        if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
        TakeFacts(facts, taken, seen);
        seen.hash = FileBytesHash(*bytes);
        seen.hashed = true;
        return true;
    }
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    std::uint64_t hash = 0;
    const bool read = fstat(fd, &facts) == 0 && facts.st_size >= 0 &&
                      static_cast<std::uint64_t>(facts.st_size) <= mostBytes &&
                      HashOpenFile(fd, static_cast<std::uint64_t>(facts.st_size), hash);
    close(fd);
    if (!read) return false;
    TakeFacts(facts, taken, seen);
    seen.hash = hash;
    seen.hashed = true;
    return true;
}

bool LookAtFile(const std::string& path, FileSeen& seen) {
    seen = FileSeen{};
    timespec taken{};
    clock_gettime(CLOCK_REALTIME, &taken);
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    TakeFacts(facts, taken, seen);
    return true;
}

// Not where the file system keeps coarse times (FAT and exFAT, many network
// shares: the status change falls on a 10 ms step), where a change in the
// same step keeps them; nor when the last change came so close before the
// look that a change right after it may have been given the same times: the
// clock that stamps files moves in ticks of up to 10 ms.
bool TimesTellChanges(const FileSeen& seen) {
    constexpr long kCoarseStep = 10'000'000;  // nanoseconds
    if (seen.changed.tv_nsec % kCoarseStep == 0) return false;
    const long long since = (static_cast<long long>(seen.taken.tv_sec) - seen.changed.tv_sec) * 1'000'000'000LL +
                            (seen.taken.tv_nsec - seen.changed.tv_nsec);
    return since > 2 * kCoarseStep;
}

FileNow LookAgain(const std::string& path, FileSeen& seen, std::uint64_t mostBytes, FileSeen* now) {
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0) return FileNow::Gone;
    if (!S_ISREG(facts.st_mode)) return FileNow::Unreadable;
    const bool sameFacts = seen.size >= 0 && SameFacts(facts, seen);
    if (sameFacts && TimesTellChanges(seen)) return FileNow::Unchanged;
    // Touched or copied back unchanged is no change: the bytes decide.
    if (!seen.hashed) return seen.size >= 0 && facts.st_size == seen.size ? FileNow::CannotTell : FileNow::Changed;
    FileSeen again;
    if (!SeeFile(path, mostBytes, again)) return FileNow::Unreadable;
    if (now != nullptr) *now = again;
    if (again.size != seen.size || again.hash != seen.hash) return FileNow::Changed;
    seen = again;
    return FileNow::Unchanged;
}

}  // namespace korvel
