#pragma once
// File systems without hard links and without renames that refuse to
// replace, as external drives shared with other systems are (exFAT):
//   - ExfatDrive mounts a small exFAT image through FUSE (exfat-fuse on a
//     loop device: root and /dev/fuse), the real thing;
//   - CallsWithoutLinks makes the two calls fail here as exFAT fails them,
//     for machines that cannot mount one.
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvel::test {

class ExfatDrive {
public:
    ExfatDrive();
    ~ExfatDrive();
    ExfatDrive(const ExfatDrive&) = delete;
    ExfatDrive& operator=(const ExfatDrive&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::string file(const std::string& name) const { return (root_ / name).string(); }
    bool mounted() const { return mounted_; }
    // Why there is no drive, for the test's skip message.
    const std::string& why() const { return why_; }

private:
    TempDir dir_;
    std::filesystem::path root_;
    std::string loopDevice_;
    bool mounted_ = false;
    std::string why_;
};

// While it lives, the rename that never replaces fails with EINVAL and a
// hard link with EPERM, as on exFAT; the real calls come back with its end.
class CallsWithoutLinks {
public:
    CallsWithoutLinks();
    ~CallsWithoutLinks();
    CallsWithoutLinks(const CallsWithoutLinks&) = delete;
    CallsWithoutLinks& operator=(const CallsWithoutLinks&) = delete;
};

}  // namespace korvel::test
