#pragma once
// A folder on a file system mounted read-only, for tests of writers that
// must say "read-only file system": as root, permission bits stop nothing.
// A small tmpfs is mounted on it, written through `prepare` and then made
// read-only; mounted() is false where the test may not mount one.
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace korvel::test {

class ReadOnlyFolder {
public:
    // `prepare` fills the folder (at its path) before it turns read-only.
    explicit ReadOnlyFolder(const std::function<void(const std::filesystem::path&)>& prepare = {});
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::string file(const std::string& name) const { return (root_ / name).string(); }
    bool mounted() const { return mounted_; }

private:
    TempDir dir_;
    std::filesystem::path root_;
    bool mounted_ = false;
};

}  // namespace korvel::test
