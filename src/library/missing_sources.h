#pragma once
// The sound files the open project uses but the system can no longer find,
// listed for relinking.
#include <cstdint>
#include <string>
#include <vector>

#include "library/missing_source.h"

namespace korvel {

struct Project;
struct Library;

// The rows for `project`: one per identity it refers to (layers, alloy
// sources, pinned files; not banned files) that the process-wide registry
// cannot resolve, sorted by name. An identity the registry has never seen is
// registered under the project's path for it first.
std::vector<MissingSource> FindMissingSources(const Project& project, const Library& library);

// How many use a missing source: "used by 1 event", with " · 2 palettes"
// when palettes hold it (paletteCount above 0).
std::string SourceUseText(std::int32_t eventCount, std::int32_t paletteCount);

// Rebuilds GlobalAppState.MissingSources (written only here) from
// CurrentProject and SoundLibrary when forced or when `now` (UI clock,
// seconds) has reached the next-scan time, which then moves to now + 2 s.
// UI thread only.
void ScanMissingSources(bool force, double now);

// The library's folder check: with `foldersChanged` (a palette's folder gone
// or back) every cached existence answer is dropped, else those of the
// project's own sources that may no longer hold (ForgetExistenceChecksOf),
// and the list is rebuilt at once as by a forced scan. So the card follows a
// drive, and each file of a folder that stays (gone, unreadable, back),
// within one folder check. UI thread.
void RecheckMissingSources(bool foldersChanged, double now);

}  // namespace korvel
