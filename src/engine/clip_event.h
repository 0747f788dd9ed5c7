#pragma once
// The one layer of a Clip event: the designer's own file, placed as is.
#include <cstdint>
#include <string>

namespace korvel {

struct Project;

// The path a Clip's file identity resolves to now (its stored path when the
// file has not moved; empty for an event that is not a Clip with a file),
// with the waveform overview moved to it, or read from the whole file when
// none is known. Slow for a large file: a build calls it before it takes
// the storage lock, which the timeline's reader waits on.
std::string RelinkClipFile(const Project& project, std::int32_t eventIndex);

// True when it built the layer; false with nothing changed for an index out
// of range, an event that is not a Clip, or one without a file; false, with
// the reason printed, for a file that is a pipe or device. `relinked`
// is RelinkClipFile's answer for this event when the caller has it; without
// it the relink is followed here.
// A build calls it while holding a LayerStorageEdit (published_layers.h), so
// it changes the results directly and never takes PublishedLayersMutex.
// `protectSilence` is the setting of that name, which the caller reads.
bool BuildClipEvent(Project& project, std::int32_t eventIndex, bool protectSilence,
                    const std::string* relinked = nullptr);

// RelinkClipFile, then BuildClipEvent under a LayerStorageEdit: the relink
// may read a moved file's waveform whole, so it runs before the lock the
// timeline's reader waits on. For a caller not holding the storage lock.
bool RelinkAndBuildClipEvent(Project& project, std::int32_t eventIndex, bool protectSilence);

}  // namespace korvel
