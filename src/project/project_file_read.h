#pragma once
// Reading a ".kvproj" file into the open project and a load result that
// carries what belongs to the application state, the picture analysis and
// the library. File identities go into the registry as a side effect.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "picture/trace_analysis.h"
#include "project/json.h"
#include "project/project.h"
#include "project/project_file_format.h"
#include "project/project_read_limits.h"

namespace korvel {

struct ProjectLoadResult {
    bool ok = false;
    std::string error;    // why the file was not loaded
    std::string warning;  // the newer-version warning
    // Why the document is damaged ("it ends early", "it holds a zero byte",
    // "it nests too deep"); empty when it is whole. A damaged file still
    // loads what could be read, and the first save over it keeps the damaged
    // original beside it (ProjectSaveRequest::keepDamagedOriginal).
    std::string damage;
    std::string videoPath;
    float videoStartTime = 0.0f;  // seconds
    std::vector<std::string> libraryPaths;
    // Layer files that cannot be found, and the video when it cannot be read.
    std::vector<std::string> missingFiles;
    std::int32_t projectSampleRate = kDefaultProjectSampleRate;
    std::string projectDescription;
    TraceAnalysis traceAnalysis;
    float opticalDetail = 0.35f;
    std::set<std::string> linkedGroups;
    // A backup's record of the project file it was made from; empty for a
    // project file and for backups of older versions.
    std::string backupOf;
};


// Fills `project` from the file at `path`. On failure `ok` is false, `error`
// holds "Could not open file: <path>", "Empty file", "Invalid JSON", "Not a
// Korvel project file", kProjectOutOfMemory or a refusal over the limits
// (ProjectFileTooLargeText, ProjectTooLargeText), and the project is
// untouched.
ProjectLoadResult ReadProjectFile(const std::string& path, Project& project);
// The same, keeping the file's text in `text` for a second pass over it
// (empty when the file could not be read).
ProjectLoadResult ReadProjectFile(const std::string& path, Project& project, std::string& text,
                                  const ProjectReadLimits& limits = {});

// The same from text already in memory; relative paths resolve against
// `projectFolder`.
ProjectLoadResult ReadProjectText(const std::string& text, const std::string& projectFolder, Project& project,
                                  const ProjectReadLimits& limits = {});

// The refusals, e.g. "Project file too large (3221225472 bytes; at most
// 1073741824)" and "Project too large to open (700001 events, 0 layers need
// about 3360 MB; at most 2048 MB)".
std::string ProjectFileTooLargeText(std::uint64_t size, std::uint64_t limit);
std::string ProjectTooLargeText(std::uint64_t events, std::uint64_t layers, std::uint64_t limit);
// The memory the events and layers of a read take at the least.
std::uint64_t ProjectListBytes(std::uint64_t events, std::uint64_t layers);

// Why a project of `events` events and `layers` layers saved as `textBytes`
// bytes (0: not yet formatted) would be refused by a read within `limits`,
// e.g. "150000 events and 600000 layers would need about 2166 MB to open; at
// most 2048 MB" or "the file would be 1100000000 bytes; at most 1073741824
// open"; empty when it would open. Saves ask before they write, so
// nothing is saved that cannot be opened again.
std::string ProjectBeyondReadLimits(std::uint64_t events, std::uint64_t layers, std::uint64_t textBytes,
                                    const ProjectReadLimits& limits = {});

// How many more events, each with `layersEach` layers, a project of
// `events` events and `layers` layers can take and still open again. The
// text each takes is estimated generously, so a project an import or a
// paste fills to this room still saves.
std::uint64_t ProjectEventRoom(std::uint64_t events, std::uint64_t layers, std::uint64_t layersEach = 0,
                               const ProjectReadLimits& limits = {});

// The failure text of a file too large for the memory at hand.
inline constexpr const char* kProjectOutOfMemory = "Not enough memory to open this project";

// The status line for a file that opened damaged, e.g. "Opened a damaged
// file (it ends early); the original is kept at the next save".
std::string DamagedProjectStatus(const ProjectLoadResult& result);

// A stored path as the program uses it: empty and absolute paths unchanged; a
// relative one joined to `projectFolder`, in its weakly canonical form when
// the joined path exists.
std::string ResolveProjectPath(const std::string& stored, const std::string& projectFolder);

// One event object. `legacy` is set for files older than the legacy boundary;
// `userShapeCount` is the number of user shapes read from the same file.
// `sceneCount` bounds "sceneLink": links to scenes the file does not hold
// read as -1.
Event& ReadEventJson(Event& event, const JsonValue& value, const std::string& projectFolder, bool legacy,
                     std::int32_t userShapeCount, std::int32_t sceneCount);

// 256 points from an array (a non-number point reads 0.5; points past the
// array's end keep their value); every point 0.5 when it is not an array.
void ReadCurveJson(const JsonValue& value, CurvePoints& curve);

// One alloy source; untouched when `value` is not an object.
void ReadLayerSourceRef(const std::string& projectFolder, const JsonValue& value, LayerSourceRef& source);

}  // namespace korvel
