#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace korvel::test {

TempDir::TempDir() : TempDir(std::filesystem::path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::error_code ec;
    std::filesystem::path folder = base;
    if (folder.empty()) folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder.empty()) folder = "/tmp";
    std::string pattern = (folder / "korvel-test-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) root_ = made;
}

std::filesystem::path MemoryBackedBase() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path(ec);
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Whole blocks at a time: the test files are built unoptimised under the
// sanitizers, where a stream read one character at a time took half the
// time of the trials that read large projects back after each kill.
std::string ReadBytes(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info {};
    // Files of /proc say 0: the size is only where to start.
    const std::size_t hint = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    bytes.resize(hint + 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t got = read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    bytes.resize(used);
    return bytes;
}

bool RewriteKeepingTime(const std::string& path, const std::string& bytes, const timespec& modified) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The access time is given, not omitted: a FUSE drive served through
    // libfuse 2 (exfat-fuse) drops a change of the modification time alone
    // and still answers success, leaving the write's own time.
    struct stat facts {};
    const bool looked = fstat(fd, &facts) == 0;
    const bool written = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    const timespec times[2] = {facts.st_atim, modified};
    const bool timed = looked && futimens(fd, times) == 0;
    return close(fd) == 0 && written && timed;
}

}  // namespace korvel::test
