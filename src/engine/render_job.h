#pragma once
// The entry into the build engine: the render requests the frame starts as
// the background job, the full-build driver, the post-build passes and the
// two smaller job bodies (render-cache rebuild, one event's voices).
#include <cstdint>
#include <string>
#include <vector>

#include "project/event.h"
#include "project/layer.h"

namespace korvel {

class JobSourceAnswers;
struct MissingFolder;
struct Palette;
struct Project;

enum RenderMode : std::int32_t {
    kRenderBuild = 1,         // build the unlocked events (of the work area)
    kRenderRebuildAll = 2,    // the frame unlocks every event first
    kRenderRebuildEvent = 3,  // eventIndex
    kRenderEventList = 4,     // eventList, re-rendered incrementally
};

// What the frame hands to the build job; copied into the job's callable.
struct RenderRequest {
    std::int32_t mode = kRenderBuild;
    std::int32_t eventIndex = -1;
    std::vector<std::int32_t> eventList;
    float rangeStart = -1.0f;  // seconds; -1 when there is no range
    float rangeEnd = -1.0f;
    bool full = false;  // modes 1 and 2: the request goes to RenderAll
};

// The events whose layers a build replaces.
struct RebuildRange {
    const std::vector<Event>* events = nullptr;
    bool active = false;
    float start = -1.0f;
    float end = -1.0f;
};

// True when [time, time + duration) and [start, end) share a moment.
bool SpanOverlapsRange(float time, float duration, float start, float end);

// The layer belongs to an existing, unlocked event that the range (when
// active) overlaps.
bool IsResultInRebuildRange(const LayerResult& layer, const RebuildRange& range);

// The moments a build job passes, in order: a stop raised at any of them
// ends the job with nothing it had not reached changed.
enum class BuildPhase : std::uint8_t {
    kStart,         // the job's first moment
    kOverviews,     // the Clips' waveform overviews (full build)
    kKeptLayers,    // the kept layers' voices (full build)
    kResync,        // the first call, which re-syncs every Clip and Bed
    kEventLoop,     // told before each call after the first, one event each
    kEventVoices,   // told before the voices of each call's new layers
    kPasses,        // the post-build passes
    kCacheRebuild,  // the full build's cache rebuild
    kListVoices,    // a list render's voices after the passes
};
// Told as the job enters each phase, on the job's thread; for tests and
// benchmarks that stop a job at a given moment. Set while no job runs.
using BuildPhaseProbe = void (*)(BuildPhase);
void SetBuildPhaseProbe(BuildPhaseProbe probe);

// [SECTION] Job bodies: all run on the background-job thread and end by
// setting the job's done flag.
void RenderJobEntry(const RenderRequest& request);
void RunRenderJob(const RenderRequest& request);
// The full build: every unlocked event in the range, voices rendered as it
// grows, cancellable between layers and between events. With `unmatchedKeywords`, the words of
// the events whose keywords matched no file are appended to it; with
// `missingFiles`, the drawn files that no longer exist.
// An event whose every candidate lies in a library folder that is gone keeps
// its layers as a locked one does, and is named with its folder in
// `missingFolders`.
// With `answers`, the file system is asked through the job's (build_events.h).
void RenderAll(float rangeStart, float rangeEnd, std::vector<std::string>* unmatchedKeywords = nullptr,
               std::vector<std::string>* missingFiles = nullptr,
               std::vector<MissingFolder>* missingFolders = nullptr, JobSourceAnswers* answers = nullptr);
void RunRebuildCacheJob(bool keepPlaceholders);
void RunRenderEventJob(std::int32_t eventIndex);

// The build's word on keywords that matched nothing: "No sound matched: "
// and the words, each once (letter case aside) in the order given; empty
// when there are none.
std::string NoSoundMatchedStatus(const std::vector<std::string>& words);

// What a stopped build says: "Build stopped at event 338 of 2000: 338
// rebuilt, the rest as before". Every event it had not reached keeps the
// layers and voices it had.
std::string BuildStoppedStatus(std::int32_t finished, std::int32_t total);

// The build's word on drawn files that are gone: "Missing files: " and the
// first three file names, then " and N more"; empty when there are none.
std::string MissingFilesStatus(const std::vector<std::string>& paths);

// The build's word on library folders that are gone: "Library folder
// missing: SFXLib (/sounds/SFXLib)", the first two then " and N more", and
// when it left events as they were KeptEventsText; empty when there are
// none. A file's entry (no palette) is not named here.
std::string MissingFoldersStatus(const std::vector<MissingFolder>& folders);
// " · used by 2 events, left as they were" for the events kept under any
// entry, a file's too; empty when there are none.
std::string KeptEventsText(const std::vector<MissingFolder>& folders);

// Moves the files of `missingFiles` that lie in a palette folder that is
// gone into `folders`: the folder explains them. Asks the file system once
// per palette with a folder (through `answers` when given, once per job),
// and only when there are missing files.
void FoldFilesIntoMissingFolders(std::vector<std::string>& missingFiles, std::vector<MissingFolder>& folders,
                                 const std::vector<Palette>& palettes, JobSourceAnswers* answers = nullptr);

// The build's word on the built events (`built`, indices into `events`)
// whose layers did not all hold their words: "Scatter 'footsteps': 1 of 96
// grains matched; 95 left empty", for the first two, then " and N more";
// empty when there are none.
std::string PaddedEventsStatus(const std::vector<Event>& events, const std::vector<std::int32_t>& built);

// Silence protection (when the preference is on), deconfliction, density
// ducking, track allocation and the groups' lane counts, over the project.
void RunPostBuildPasses(Project& project);

}  // namespace korvel
