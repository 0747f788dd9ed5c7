/*
 * Builds the status line shown after a save and, when the save landed somewhere other than the
 * path asked for, writes a note beside the file left behind. LeaveMovedNote names that note
 * through MovedNotePath, and no state is kept between calls.
 */
#include "project/save_place.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "project/file_io.h"

namespace korvel {

namespace fs = std::filesystem;

std::string SavedStatus(const std::string& asked, const std::string& saved) {
    if (asked == saved) return "Project saved";
    // The grandparent of the file asked for: asking for /p/DL/Scene.kvproj and saving
    // /p/DL/Scene/Scene.kvproj gives base /p and shows DL/Scene/Scene.kvproj.
    const fs::path base = fs::path(asked).parent_path().parent_path();
    fs::path shown = fs::path(saved).lexically_relative(base);
    // Paths with no common root give an empty relative path, and a bare file name has no
    // grandparent; either way the full saved path is shown.
    if (shown.empty() || base.empty()) shown = saved;
    return "Saved into its own folder: " + shown.string();
}

std::string MovedNotePath(const std::string& asked) {
    const fs::path file(asked);
    return (file.parent_path() / (file.stem().string() + " - moved.txt")).string();
}

std::string LeaveMovedNote(const std::string& asked, const std::string& saved, const std::string& openPath) {
    // No note when the file stayed where it was asked for, or when the window had no file open.
    if (asked == saved || openPath.empty()) return {};
    std::error_code error;
    // Only the file this window had open: a name typed into Save As that
    // happens to lie there is another project's.
    if (asked != openPath && !(fs::equivalent(asked, openPath, error) && !error)) return {};
    // A missing path, or one that is a directory or device rather than a regular file, gets no
    // note, and so does any filesystem error.
    if (!fs::is_regular_file(asked, error) || error) return {};
    const std::string note = MovedNotePath(asked);
    const std::string name = fs::path(asked).filename().string();
    const std::string text = "This project is now saved in a folder of its own:\n" + saved + "\n\n" + name +
                             " beside this note is the project as it was before it moved.\n"
                             "Open the file above to go on with the newer work.\n";
    // A failed write is only logged; the empty result tells the caller that no note exists.
    if (!WriteFileAtomic(note, text)) {
        std::printf("[Project] No note left beside %s: the project moved to %s\n", asked.c_str(), saved.c_str());
        return {};
    }
    return note;
}

}  // namespace korvel
