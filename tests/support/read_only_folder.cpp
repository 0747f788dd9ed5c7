/*
 * Mounts a 1 MB tmpfs over a folder inside a temporary directory, lets the caller fill it, then
 * remounts it read-only. mounted_ records whether every step succeeded, and the destructor
 * unmounts only then.
 */
#include "support/read_only_folder.h"

#include <sys/mount.h>

namespace korvel::test {

ReadOnlyFolder::ReadOnlyFolder(const std::function<void(const std::filesystem::path&)>& prepare)
    : root_(dir_.path() / "read-only") {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    mounted_ = mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    if (!mounted_) return;
    if (prepare) prepare(root_);
    if (mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        umount2(root_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
}

}  // namespace korvel::test
