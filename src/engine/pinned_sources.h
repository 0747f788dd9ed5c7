#pragma once
// What Clip and Bed events need to know of their designer-chosen files.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

// The file-name part of a path: after the last slash or backslash.
std::string_view FileNamePart(std::string_view path);

// A pinned file's length and channel count; false when libsndfile cannot
// open it. A rate below 1 gives a length of 0.
struct PinnedFileFacts {
    double seconds = 0.0;
    std::int32_t channels = 0;
};
bool ProbePinnedFile(const std::string& path, PinnedFileFacts& facts);

// The current path of a pinned file: the registry's for a known id, else
// `path` unchanged.
std::string RelinkPinnedPath(const std::string& fileId, const std::string& path);

// Whether a Clip's or a Bed's file cannot be played now: the file its id
// finds (else its path) does not open (SourceReadable). The build, the bed
// section and the registry behind the missing-sources card give the one
// answer.
bool PinnedSourceGone(const std::string& fileId, const std::string& path);

// The identity of the file a layer plays from `path`: `fileId`, unless the
// file there opens and is not the content `fileId` names (replaced by
// another sound under its name), then that file's own identity. A layer's
// id always describes the sound it plays.
std::string IdOfFilePlayed(const std::string& fileId, const std::string& path);

}  // namespace korvel
