/*
 * Builds the nodes that writer tests aim at (a named pipe, a link to a pipe, a link to a device)
 * and checks afterwards that the same kind of node still stands at the path and that no temporary
 * named after it was left. MakeSpecialTarget and SpecialTargetUntouched are used as a pair, with
 * the same kind and path.
 */
#include "support/special_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

namespace korvel::test {

namespace fs = std::filesystem;

const std::vector<SpecialTarget>& SpecialTargets() {
    static const std::vector<SpecialTarget> targets = {
        {SpecialKind::Pipe, "named pipe"},
        {SpecialKind::LinkToPipe, "link to a named pipe"},
        {SpecialKind::LinkToDevice, "link to a device node"},
    };
    return targets;
}

bool MakeSpecialTarget(SpecialKind kind, const std::string& path, const std::string& sideFolder) {
    std::error_code ec;
    // Whatever stands at the path is removed first, so mkfifo and symlink do not fail on an
    // existing name; errors here are ignored.
    fs::remove(path, ec);
    fs::create_directories(sideFolder, ec);
    if (kind == SpecialKind::Pipe) return mkfifo(path.c_str(), 0600) == 0;
    // The link's target is named after the path's file name, e.g. "out.wav" gives
    // sideFolder/out.wav.node.
    std::string target = sideFolder + "/" + fs::path(path).filename().string() + ".node";
    fs::remove(target, ec);
    if (kind == SpecialKind::LinkToPipe) {
        if (mkfifo(target.c_str(), 0600) != 0) return false;
    } else if (mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // When mknod is refused, the link points at /dev/null instead, so the device case still
        // succeeds.
        target = "/dev/null";
    }
    return symlink(target.c_str(), path.c_str()) == 0;
}

bool SpecialTargetUntouched(SpecialKind kind, const std::string& path) {
    struct stat own {};
    struct stat reached {};
    // lstat sees the path itself and stat sees what it reaches, so a dangling link returns false.
    if (lstat(path.c_str(), &own) != 0 || stat(path.c_str(), &reached) != 0) return false;
    const bool shape = kind == SpecialKind::Pipe ? S_ISFIFO(own.st_mode)
                                                 : S_ISLNK(own.st_mode) && (kind == SpecialKind::LinkToPipe
                                                                                ? S_ISFIFO(reached.st_mode)
                                                                                : S_ISCHR(reached.st_mode));
    if (!shape) return false;
    const fs::path target(path);
    // For "out.wav" any entry starting with "out.wav.tmp-" counts as a leftover; an error while
    // listing the folder ends the loop and returns true.
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) return false;
    }
    return true;
}

}  // namespace korvel::test
