#pragma once
// Where a save landed when it was not where it was asked for: a project file
// whose folder is not named after it is saved into a folder of its own, and
// the file the designer opened keeps the older state. The status says
// where the project went, and a note beside the file left behind says where
// the project now lives, for whoever opens that folder next.
#include <string>

namespace korvel {

// "Project saved" when `saved` is the file asked for; otherwise "Saved into
// its own folder: DL/Scene/Scene.kvproj", the saved file named from the
// parent of the folder asked for, which the designer knows.
std::string SavedStatus(const std::string& asked, const std::string& saved);

// When the save moved the project away from `asked` and that file is the
// one the window had open (`openPath`), writes "<stem> - moved.txt" beside
// it saying where the project is saved now. Returns the note's path, empty
// when none was due or it could not be written (the save stands either way).
std::string LeaveMovedNote(const std::string& asked, const std::string& saved, const std::string& openPath);

// The note's name beside the file left behind.
std::string MovedNotePath(const std::string& asked);

}  // namespace korvel
