#pragma once
// The build proper: turning the selected events of a project into placed
// layers. One call gathers the candidate pools once, removes the layers it
// will replace, re-syncs every Clip and Bed event, plans each selected event
// (keywords, group, pool, pinned files, band profile, layer count) and hands
// it to its kind's builder, then finishes all layers.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/build_random.h"
#include "engine/build_routines.h"
#include "engine/candidate_pool.h"
#include "engine/keyword_query.h"
#include "project/project.h"

namespace korvel {

struct LibraryFile;
struct Palette;

// The file system's answers a job takes once: whether each palette's folder
// is gone and whether each file opens. A drive that leaves while the job
// runs is the job's own failure to read, found where it reads; asked per
// event, a palette of 20,000 files half out of reach cost up to half a
// second a question. Build thread, one per job.
class JobSourceAnswers {
public:
    // PaletteFolderGone of palettes[p], asked once.
    bool FolderGone(const std::vector<Palette>& palettes, std::size_t p);
    // SourceReadable of `path`, asked once.
    bool Readable(const std::string& path);
    // The files of `pool` that open, in the pool's order: worked out once
    // for each pool the job draws from (most events share their group's),
    // not file by file for every event that meets a file out of reach.
    // The answer holds until the next call.
    const CandidatePool& FilesThere(const CandidatePool& pool);

private:
    std::vector<std::int8_t> folderGone_;  // -1 not asked yet
    std::unordered_map<std::string, bool> readable_;
    std::vector<std::pair<CandidatePool, CandidatePool>> filesThere_;  // a pool, its files that open
};

// What one BuildEvents call shares across its events.
struct BuildContext {
    BuildContext(Project& buildProject, const std::vector<Palette>& libraryPalettes)
        : project(buildProject), palettes(libraryPalettes) {}

    Project& project;
    const std::vector<Palette>& palettes;
    std::uint32_t buildSeed = 0;  // recorded in the project
    BuildRandom random;           // reseeded per event from buildSeed and the event's number
    std::array<CandidatePool, kTrackGroupCount> groupPools;
    CandidatePool anyGroupPool;
    // Sounds already placed: seeded from the project's layers, grown by
    // every sound this call draws, so early events steer later ones.
    std::vector<UsedSound> usedInBuild;
    bool rangeActive = false;
    float rangeStart = -1.0f;
    float rangeEnd = -1.0f;
    // While a draw is watched for files out of reach: what is asked, and
    // the pool drawn from. A layer placed on such a file marks the draw,
    // which is then thrown away and made again from the files there, and
    // empties the pool, so the rest of it costs nothing (AppendEventLayer).
    JobSourceAnswers* watchDrawn = nullptr;
    CandidatePool* watchedPool = nullptr;
    bool metFileOutOfReach = false;
};

// How much of the project one BuildEvents call takes on. A driver that
// builds its events one call each (the full build, a list render) lets its
// first call re-sync the Clips and Beds (kFirstOfEvents), later calls build
// their event alone (kNextOfEvents), and finishes the project once after the
// last (FinishEventLayers after each call, FinishBuildAfterEvents at the
// end). Run per call, the re-sync (each Clip's re-deals the lanes) and the
// finish cost a list render the square of the project, and kept a stop
// waiting on the event in hand. In budget mode each call still finishes
// the project: a lane dealt after an earlier event may drop a layer the
// later events then do not weigh.
enum class BuildScope : std::uint8_t { kWholeProject, kFirstOfEvents, kNextOfEvents };

// A library folder a build found gone, with the events it left as they were
// for want of it: an event whose every candidate lies in gone folders keeps
// its layers rather than be rebuilt from nothing. With an empty `palette` it
// is one file out of reach outside any gone folder, `folder` its path: a
// Clip or a Bed that plays it keeps its layers.
struct MissingFolder {
    std::string palette;  // the palette's name; empty for a file
    std::string folder;
    std::vector<std::int32_t> keptEvents;  // ascending
};

// The planning of one selected event, handed to its kind's builder.
struct EventPlan {
    std::int32_t eventIndex = -1;
    float eventStart = 0.0f;  // time - syncOffset: where the curves begin
    std::vector<KeywordTerm> terms;
    std::int32_t group = 0;
    std::int32_t layerCap = 8;
    CandidatePool pool;
    BandWeights bandProfile = {};  // grown as layers are chosen
    float peakIntensity = 0.0f;
    std::int32_t plannedLayers = 0;
    std::int32_t pinnedLayers = 0;
    // Layers the kind meant to make but left out for want of a sound: the
    // build counts them with those left empty.
    std::int32_t layersLeftOut = 0;
};

// Build thread (background job, or the recipe preview with its own
// project). Reads `palettes` without a lock: the UI merges no scan while a
// job runs. eventIndex -1 builds every unlocked event the range selects
// (a range is active when rangeStart >= 0 and rangeEnd > rangeStart).
// With `unmatchedKeywords`, the keywords of each built event that matched no
// file of its pool (UnmatchedKeywords) are appended to it. With `seed`, the
// build draws from that seed (one build made of several calls passes the same
// one), else from a fresh TakeBuildSeed; either is recorded as the project's
// buildSeed. An event with a required word no file of its pool holds gets
// one "(no match)" layer. With `missingFiles`, a drawn file that no longer
// exists is appended to it (each once) and the event is drawn again without
// it, so no layer is placed on a file known to be gone.
// Unless `keepExisting`, a selected event whose every candidate (or every
// one its words find) lies in a library folder that is gone is not built: its layers stay as they were,
// and with `missingFolders` the folder and the event are named there
// (EventsLeftForGoneFolders). With `keepExisting` the caller has decided.
// With `answers`, the file system is asked through it (once per job).
// With `stop`, the walk looks at it before each Clip or Bed it re-syncs and
// before each event it builds, and once it is raised returns at once, with
// no finish: a driver's first call re-syncs every Clip and Bed of the
// project, seconds of a large one, and the caller puts back what a stopped
// call touched.
void BuildEvents(Project& project, const std::vector<Palette>& palettes, std::int32_t eventIndex,
                 float rangeStart, float rangeEnd, bool keepExisting, bool keepCaches,
                 std::vector<std::string>* unmatchedKeywords = nullptr, const std::uint32_t* seed = nullptr,
                 std::vector<std::string>* missingFiles = nullptr,
                 std::vector<MissingFolder>* missingFolders = nullptr, BuildScope scope = BuildScope::kWholeProject,
                 JobSourceAnswers* answers = nullptr, const std::atomic<bool>* stop = nullptr);


// The events BuildEvents would build with this selection (eventIndex, or
// -1 with the range and the locks) whose candidate pool is not empty and
// lies wholly in palettes whose folder is gone, or whose pool's files that
// its words find do, ascending; each is added to
// `folders` (when given) under every such folder of its pool. With them, the
// Clips and Beds the selection takes whose file (one with a layer) cannot be
// read now, under its gone folder or as that file. Asks the file system once
// per enabled palette with a folder and once per such Clip or Bed file; for
// the other events nothing more when no folder is gone.
std::vector<std::int32_t> EventsLeftForGoneFolders(const Project& project, const std::vector<Palette>& palettes,
                                                   std::int32_t eventIndex, float rangeStart, float rangeEnd,
                                                   std::vector<MissingFolder>* folders,
                                                   JobSourceAnswers* answers = nullptr);

// How an event's layers met its words: "1 of 96 grains matched; 95 left
// empty" ("layers" for every kind but Scatter; the empty part only when
// some are). The build keeps it on an event some of whose layers do not hold
// its words (Event::wordMatches).
std::string WordMatchText(std::int32_t kind, std::int32_t matched, std::int32_t total, std::int32_t empty);

// Plans one event (everything but the pinned files). Exposed for tests and
// for the re-roll of one layer.
EventPlan PlanEvent(const BuildContext& build, std::int32_t eventIndex);

// Where the sync point sits on the event's curves: syncOffset / duration
// limited to 0..1, or 0.5 for an event without length.
float SyncFraction(const Event& event);

// Sorts the candidates best first and picks one, weighted by score: one
// draw when there are two or more and their scores sum above 0, else the
// best without a draw. Returns an index into the sorted list; the list
// must not be empty.
std::size_t DrawWeighted(std::vector<ScoredCandidate>& candidates, BuildRandom& random);

// Appends a finished layer of the event being built.
void AppendEventLayer(BuildContext& build, LayerResult&& layer);

}  // namespace korvel
