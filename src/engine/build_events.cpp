#include "engine/build_events.h"

// [SECTION] Shared helpers and the weighted draw
// [SECTION] Planning one event
// [SECTION] Pinned files
// [SECTION] The walk over the events

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/bed_event.h"
#include "engine/build_finish.h"
#include "engine/build_kinds.h"
#include "engine/clip_event.h"
#include "engine/curve_routines.h"
#include "engine/pinned_sources.h"
#include "engine/published_layers.h"
#include "engine/render_job.h"
#include "engine/source_region.h"
#include "library/file_id.h"
#include "library/library.h"
#include "project/app_state.h"

namespace korvel {

namespace {

// Fixed-size text fields may come from files without a terminator.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Limits to 0..1 and reads a value that is not a number as 0, so that no
// count derived from it is undefined.
float Unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }

float EventStart(const Event& event) { return event.time - event.syncOffset; }

std::string_view FileNamePart(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// [SECTION] Shared helpers and the weighted draw

bool JobSourceAnswers::FolderGone(const std::vector<Palette>& palettes, std::size_t p) {
    if (folderGone_.size() != palettes.size()) folderGone_.assign(palettes.size(), -1);
    if (folderGone_[p] < 0) folderGone_[p] = PaletteFolderGone(palettes[p]) ? 1 : 0;
    return folderGone_[p] != 0;
}

bool JobSourceAnswers::Readable(const std::string& path) {
    const auto [at, added] = readable_.try_emplace(path, false);
    if (added) at->second = SourceReadable(path);
    return at->second;
}

const CandidatePool& JobSourceAnswers::FilesThere(const CandidatePool& pool) {
    for (const auto& [known, there] : filesThere_)
        if (known == pool) return there;
    CandidatePool there;
    there.reserve(pool.size());
    for (const LibraryFile* file : pool)
        if (Readable(file->path)) there.push_back(file);
    return filesThere_.emplace_back(pool, std::move(there)).second;
}

float SyncFraction(const Event& event) {
    if (event.duration <= 0.0f) return 0.5f;
    return Unit(event.syncOffset / event.duration);
}

std::size_t DrawWeighted(std::vector<ScoredCandidate>& candidates, BuildRandom& random) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
    double sum = 0.0;
    for (const ScoredCandidate& c : candidates) sum += c.score;
    if (!(sum > 0.0) || candidates.size() < 2) return 0;
    const double target = random.Next() * sum;
    double running = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        running += candidates[i].score;
        if (running >= target) return i;
    }
    return 0;
}

void AppendEventLayer(BuildContext& build, LayerResult&& layer) {
    if (build.watchDrawn != nullptr && !build.metFileOutOfReach && !layer.filepath.empty() &&
        !build.watchDrawn->Readable(layer.filepath)) {
        build.metFileOutOfReach = true;
        build.watchedPool->clear();
    }
    AppendBuiltLayer(build.project, std::move(layer));
}

// [SECTION] Planning one event

namespace {

// The event's candidates: its palette filter's files (of its group, else of
// any group), or without a filter its group's pool, else the any-group pool.
CandidatePool EventPool(const std::vector<Palette>& palettes,
                        const std::array<CandidatePool, kTrackGroupCount>& groupPools,
                        const CandidatePool& anyGroupPool, const Event& event) {
    const std::int32_t group = EffectiveGroup(event);
    const std::string_view filter = FieldText(event.libFilter);
    if (!filter.empty()) {
        const std::string filterText(filter);
        CandidatePool pool = GatherCandidateFiles(palettes, group, filterText.c_str());
        if (pool.empty()) pool = GatherCandidateFiles(palettes, -1, filterText.c_str());
        return pool;
    }
    const bool knownGroup = group >= 0 && group < kTrackGroupCount;
    CandidatePool pool = knownGroup ? groupPools[static_cast<std::size_t>(group)] : CandidatePool{};
    if (pool.empty()) pool = anyGroupPool;
    return pool;
}

}  // namespace

EventPlan PlanEvent(const BuildContext& build, std::int32_t eventIndex) {
    const Project& project = build.project;
    const Event& event = project.events[static_cast<std::size_t>(eventIndex)];
    const bool fill = IsKind(event.shape, EventKind::Fill);
    const std::int32_t fillLayers = std::clamp(event.fillLayers, 0, 24);

    EventPlan plan;
    plan.eventIndex = eventIndex;
    plan.eventStart = EventStart(event);
    plan.terms = ParseKeywordQuery(FieldText(event.keywords));
    plan.group = EffectiveGroup(event);
    plan.layerCap = fill && fillLayers > 0 ? fillLayers : 8;

    plan.pool = EventPool(build.palettes, build.groupPools, build.anyGroupPool, event);

    // What already sounds over the event; a hero owns its span, and the
    // others leave room for the heroes they overlap.
    const float end = plan.eventStart + event.duration;
    MeasureSpectralOccupancy(project, plan.eventStart, end, eventIndex, plan.bandProfile);
    if (event.hero) {
        plan.bandProfile.fill(0.0f);
    } else {
        BandWeights heroBands;
        for (std::size_t k = 0; k < project.events.size(); ++k) {
            const Event& other = project.events[k];
            if (static_cast<std::int32_t>(k) == eventIndex || !other.hero) continue;
            const float otherStart = EventStart(other);
            const float otherEnd = otherStart + other.duration;
            if (plan.eventStart >= otherEnd || otherStart >= end) continue;
            const float overlap = (std::min(end, otherEnd) - std::max(plan.eventStart, otherStart)) /
                                  std::max(0.01f, event.duration);
            ToneToBandWeights(other.weightCenter, heroBands);
            for (int b = 0; b < kBandCount; ++b) plan.bandProfile[b] += overlap * 1.5f * heroBands[b];
        }
    }

    float peak = 0.0f;
    for (float v : event.intensity) peak = std::max(peak, v);
    plan.peakIntensity = peak * event.intensityScale;

    std::int32_t n = static_cast<std::int32_t>(std::floor(Unit(event.spread) * 3.0f + 0.5f)) + 3;
    if (plan.peakIntensity > 0.8f) n += 1;
    if (event.hero) n = static_cast<std::int32_t>(std::floor(static_cast<float>(n) * 1.5f + 0.5f));
    n = std::min(n, plan.layerCap);
    if (fill && fillLayers > 0) n = std::max(n, fillLayers);
    plan.plannedLayers = n;
    return plan;
}

// [SECTION] Pinned files

namespace {

// The pinned layer's fades: at least a share of its length and the region's
// own, together no more than three quarters of it.
void SetPinnedFades(LayerResult& layer, float fadeIn, float fadeOut) {
    const float limit = 0.75f * layer.duration;
    if (fadeIn + fadeOut > limit) {
        const float scale = limit / (fadeIn + fadeOut);
        fadeIn *= scale;
        fadeOut *= scale;
    }
    layer.fadeIn = fadeIn;
    layer.fadeOut = fadeOut;
}

void BuildPinnedLayers(BuildContext& build, EventPlan& plan) {
    Event& event = build.project.events[static_cast<std::size_t>(plan.eventIndex)];
    const float s = SyncFraction(event);
    const float w = SampleWeightCurve(event, s);
    const std::int32_t kind = event.shape;

    for (std::size_t k = 0; k < event.pinnedFiles.size(); ++k) {
        const std::string id = k < event.pinnedFileIds.size() ? event.pinnedFileIds[k] : std::string();
        // The events tab reads the paths while the build runs (JobReadLock):
        // a relinked one is written only when it differs, under that lock.
        if (!id.empty()) {
            std::string resolved = ResolveFileId(id, event.pinnedFiles[k]);
            if (!resolved.empty() && resolved != event.pinnedFiles[k]) {
                std::lock_guard lock(PublishedLayersMutex);
                event.pinnedFiles[k] = std::move(resolved);
            }
        }
        const std::string& path = event.pinnedFiles[k];
        const LibraryFile* file = nullptr;
        if (!id.empty()) {
            for (const LibraryFile* candidate : plan.pool)
                if (candidate->fileId == id) {
                    file = candidate;
                    break;
                }
        }
        if (file == nullptr) {
            for (const LibraryFile* candidate : plan.pool)
                if (candidate->path == path) {
                    file = candidate;
                    break;
                }
        }

        LayerResult layer;
        layer.startTime = plan.eventStart;
        layer.duration = event.duration;
        layer.weight = w;
        layer.eventIdx = plan.eventIndex;
        layer.track = static_cast<std::int32_t>(k);
        layer.procMode = kProcModeSegment;
        if (file != nullptr) {
            layer.name = file->name;
            layer.filepath = file->path;
            layer.fileId = file->fileId;
            // Drawn for its place in the sequence; a pinned layer keeps its tone.
            (void)JitterTone(w, event.pitchVariation, build.random);
            const SourceRegion region = ChooseSourceRegion(*file, event.duration, kind, s, build.random,
                                                           &event.intensity, event.intensityScale, s, nullptr,
                                                           nullptr);
            layer.sourceOffset = region.sourceOffset;
            layer.sourceDuration = region.length;
            layer.audioSyncOffset = region.syncPoint;
            ApplyPitchVariation(layer, event.pitchVariation, build.random);
            float len = region.length;
            if (std::fabs(layer.pitchVarShift) > 0.01f) len /= std::pow(2.0f, layer.pitchVarShift / 12.0f);

            if (IsKind(kind, EventKind::Fill)) {
                layer.startTime = plan.eventStart;
                layer.duration = event.duration;
                layer.fadeIn = 0.0f;
                layer.fadeOut = 0.0f;
            } else {
                // Lined up on the sync point, reaching at most 0.12 s past
                // either end of the event.
                const float d = event.time - region.syncPoint;
                const float start = std::max(plan.eventStart - 0.12f, d);
                const float dur =
                    std::max(0.1f, std::min(plan.eventStart + event.duration + 0.12f, d + len) - start);
                if (d < start) layer.sourceOffset += start - d;
                layer.startTime = start;
                layer.duration = dur;
                if (IsKind(kind, EventKind::Contour) || IsKind(kind, EventKind::Scatter)) {
                    const float span = std::max(0.001f, event.duration);
                    const FadeLengths curve = CurveFadeLengths(event, (start - plan.eventStart) / span,
                                                               (start + dur - plan.eventStart) / span, 0.01f, dur);
                    SetPinnedFades(layer, std::max({0.08f * dur, 0.02f, curve.fadeIn}),
                                   std::max({0.12f * dur, 0.04f, curve.fadeOut}));
                } else {
                    SetPinnedFades(layer, std::max({0.12f * dur, 0.02f, region.fadeIn}),
                                   std::max({0.18f * dur, 0.04f, region.fadeOut}));
                }
            }
        } else {
            layer.name = std::string(FileNamePart(path));
            layer.filepath = path;
            layer.fileId = id;
        }
        layer.stereo = event.stereo;
        BuildIntensityGain(event, layer);
        AppendEventLayer(build, std::move(layer));
    }
    plan.pinnedLayers = static_cast<std::int32_t>(event.pinnedFiles.size());
    PublishBuiltLayers(build.project, static_cast<std::int32_t>(build.project.results.size()));
}

// The one layer of an event whose required word no file holds: no file,
// the event's span, named as the other kinds name a grain without a match.
void AppendNoMatchLayer(BuildContext& build, const EventPlan& plan) {
    const Event& event = build.project.events[static_cast<std::size_t>(plan.eventIndex)];
    LayerResult layer;
    layer.name = "(no match)";
    layer.startTime = plan.eventStart;
    layer.duration = event.duration;
    layer.sourceDuration = event.duration;
    layer.weight = SampleWeightCurve(event, SyncFraction(event));
    layer.eventIdx = plan.eventIndex;
    layer.track = plan.pinnedLayers;
    layer.procMode = kProcModeSegment;
    layer.stereo = event.stereo;
    AppendEventLayer(build, std::move(layer));
}

// The files of the layers from `first` on that cannot be read now, each
// once: an open beside the decode the render would fail at.
std::vector<std::string> GoneFiles(const Project& project, std::size_t first, JobSourceAnswers* answers) {
    std::vector<std::string> gone;
    for (std::size_t k = first; k < project.results.size(); ++k) {
        const std::string& path = project.results[k].filepath;
        if (path.empty() || std::ranges::find(gone, path) != gone.end()) continue;
        if (!(answers != nullptr ? answers->Readable(path) : SourceReadable(path))) gone.push_back(path);
    }
    return gone;
}

// The terms UnmatchedKeywords can name: neither excluded nor too short.
std::size_t MatchableTermCount(const std::vector<KeywordTerm>& terms) {
    return static_cast<std::size_t>(std::ranges::count_if(
        terms, [](const KeywordTerm& term) { return term.mode != kKeywordExcluded && term.text.size() >= 2; }));
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ", ";
        text += word;
    }
    return text;
}

void BuildKindLayers(BuildContext& build, EventPlan& plan) {
    const Event& event = build.project.events[static_cast<std::size_t>(plan.eventIndex)];
    switch (static_cast<EventKind>(event.shape)) {
        case EventKind::Spot:
            if (event.alloy) BuildAlloyLayers(build, plan);
            else BuildSpotLayers(build, plan);
            break;
        case EventKind::Bloom:
        case EventKind::Contour:
            if (event.alloy) BuildAlloyLayers(build, plan);
            else BuildWashLayers(build, plan);
            break;
        case EventKind::Fill:
            BuildFillLayers(build, plan);
            break;
        case EventKind::Scatter:
            BuildScatterLayers(build, plan);
            break;
        default:
            break;
    }
}

// The kind's layers, with `missing` on no file gone since the scan. A drawn
// file found gone is named and says the library changed since the scan: the
// event is drawn again, from where its pinned layers left its stream, from
// the pool's files that open. The pool left is the same whatever the earlier
// events met, so a later build of the event alone from the same seed draws
// the same. The first draw stops at the first such file (the rest of it
// would be thrown away), and the files of a pool are asked once per job.
void BuildKindLayersOnFilesThere(BuildContext& build, EventPlan& plan, std::vector<std::string>* missing,
                                 JobSourceAnswers* answers) {
    if (missing == nullptr) {
        BuildKindLayers(build, plan);
        return;
    }
    JobSourceAnswers ownAnswers;
    JobSourceAnswers& ask = answers != nullptr ? *answers : ownAnswers;
    const std::size_t first = build.project.results.size();
    const std::size_t usedBefore = build.usedInBuild.size();
    const BuildRandom random = build.random;
    const EventPlan start = plan;
    build.watchDrawn = &ask;
    build.watchedPool = &plan.pool;
    build.metFileOutOfReach = false;
    BuildKindLayers(build, plan);
    build.watchDrawn = nullptr;
    build.watchedPool = nullptr;
    const auto name = [missing](const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            if (std::ranges::find(*missing, path) == missing->end()) missing->push_back(path);
    };
    const std::vector<std::string> found = GoneFiles(build.project, first, &ask);
    if (found.empty() && !build.metFileOutOfReach) return;
    name(found);

    Project& project = build.project;
    {
        LayerStorageEdit edit(project);
        project.results.erase(project.results.begin() + static_cast<std::ptrdiff_t>(first), project.results.end());
    }
    build.usedInBuild.resize(usedBefore);
    build.random = random;
    plan = start;
    plan.pool = ask.FilesThere(start.pool);
    BuildKindLayers(build, plan);
    // A file removed while the build runs is named, not chased further.
    name(GoneFiles(project, first, &ask));
}

// How many of the layers from `first` on hold the event's words: every
// required one and at least one that can match. A layer without a file (a
// grain nothing was left for) or one the kind left out is empty.
struct WordMatchCount {
    std::int32_t matched = 0;
    std::int32_t total = 0;
    std::int32_t empty = 0;
};

WordMatchCount CountWordMatches(const Project& project, std::size_t first, const EventPlan& plan,
                                const CandidatePool& pool) {
    WordMatchCount count;
    count.total = plan.layersLeftOut;
    count.empty = plan.layersLeftOut;
    std::unordered_set<std::string_view> paths;
    for (std::size_t k = first; k < project.results.size(); ++k) {
        ++count.total;
        if (project.results[k].filepath.empty()) ++count.empty;
        else paths.insert(project.results[k].filepath);
    }
    std::unordered_set<std::string_view> holding;
    for (const LibraryFile* file : pool) {
        if (paths.empty()) break;
        if (paths.erase(file->path) == 0) continue;
        const bool any = std::ranges::any_of(plan.terms, [&](const KeywordTerm& term) {
            return term.mode != kKeywordExcluded && KeywordStrength(*file, term) > 0;
        });
        if (any && HoldsRequiredTerms(*file, plan.terms)) holding.insert(file->path);
    }
    for (std::size_t k = first; k < project.results.size(); ++k)
        if (holding.count(project.results[k].filepath) != 0) ++count.matched;
    return count;
}

}  // namespace

std::string WordMatchText(std::int32_t kind, std::int32_t matched, std::int32_t total, std::int32_t empty) {
    const char* unit = IsKind(kind, EventKind::Scatter) ? (total == 1 ? "grain" : "grains")
                                                        : (total == 1 ? "layer" : "layers");
    std::string text = std::to_string(matched) + " of " + std::to_string(total) + " " + unit + " matched";
    if (empty > 0) text += "; " + std::to_string(empty) + " left empty";
    return text;
}

// [SECTION] The walk over the events

namespace {

// Whether the walk builds this event: Clip and Bed events are re-synced
// instead; with an index exactly that event, else every unlocked one the
// range (when active) overlaps.
// The events whose layers the selection takes away before the walk
// (IsResultInRebuildRange), whatever their kind.
bool TakenBySelection(const Event& event, std::int32_t j, std::int32_t eventIndex, bool rangeActive,
                      float rangeStart, float rangeEnd) {
    if (eventIndex >= 0) return j == eventIndex;
    return !event.locked && (!rangeActive || SpanOverlapsRange(event.time, event.duration, rangeStart, rangeEnd));
}
bool SelectedForBuild(const Event& event, std::int32_t j, std::int32_t eventIndex, bool rangeActive,
                      float rangeStart, float rangeEnd) {
    if (IsKind(event.shape, EventKind::Clip) || IsKind(event.shape, EventKind::Bed)) return false;
    return TakenBySelection(event, j, eventIndex, rangeActive, rangeStart, rangeEnd);
}

// The pool's files the event's words can draw: every required word, no
// excluded one, and some word found. Empty when the words find nothing (or
// there are none): then the whole pool is what the build draws from.
CandidatePool FilesTheWordsFind(const CandidatePool& pool, const std::vector<KeywordTerm>& terms) {
    CandidatePool found;
    for (const LibraryFile* file : pool) {
        bool some = false;
        bool excluded = false;
        for (const KeywordTerm& term : terms) {
            const bool match = KeywordStrength(*file, term) > 0;
            if (term.mode == kKeywordExcluded) excluded = excluded || match;
            else some = some || match;
        }
        if (some && !excluded && HoldsRequiredTerms(*file, terms)) found.push_back(file);
    }
    return found;
}

void NoteMissingFolder(std::vector<MissingFolder>& folders, const std::string& name, const std::string& folder,
                       std::int32_t event) {
    auto known = std::ranges::find_if(
        folders, [&](const MissingFolder& f) { return f.palette == name && f.folder == folder; });
    if (known == folders.end()) known = folders.insert(folders.end(), MissingFolder{name, folder, {}});
    if (std::ranges::find(known->keptEvents, event) == known->keptEvents.end()) {
        known->keptEvents.insert(std::ranges::upper_bound(known->keptEvents, event), event);
    }
}

// The file a Clip or a Bed plays (after a relink) that cannot be read now
// while the event has a layer for it; empty when there is none. Such a layer
// keeps what was read of the file: rebuilt now, it would be a silent
// stand-in that forgets the file's level and channels.
std::string SourceOutOfReach(const Project& project, std::int32_t eventIndex, const Event& event) {
    const auto hasLayer = [&](const std::string& id, const std::string& path) {
        return std::ranges::any_of(project.results, [&](const LayerResult& layer) {
            return layer.eventIdx == eventIndex &&
                   ((!id.empty() && layer.fileId == id) || layer.filepath == path);
        });
    };
    if (IsKind(event.shape, EventKind::Clip)) {
        if (event.pinnedFile[0] == '\0') return {};
        const std::string stored(FieldText(event.pinnedFile));
        // A layer of another file (the clip's file since changed) is no
        // sound of this one to keep.
        if (!PinnedSourceGone(event.pinnedFileId, stored) || !hasLayer(event.pinnedFileId, stored)) return {};
        return RelinkPinnedPath(event.pinnedFileId, stored);
    }
    for (std::size_t j = 0; j < event.pinnedFiles.size(); ++j) {
        const std::string id = j < event.pinnedFileIds.size() ? event.pinnedFileIds[j] : std::string();
        if (PinnedSourceGone(id, event.pinnedFiles[j]) && hasLayer(id, event.pinnedFiles[j]))
            return RelinkPinnedPath(id, event.pinnedFiles[j]);
    }
    return {};
}

}  // namespace

std::vector<std::int32_t> EventsLeftForGoneFolders(const Project& project, const std::vector<Palette>& palettes,
                                                   std::int32_t eventIndex, float rangeStart, float rangeEnd,
                                                   std::vector<MissingFolder>* folders, JobSourceAnswers* answers) {
    std::vector<std::int32_t> left;
    // Only palettes that can enter a pool are asked.
    std::vector<bool> gone(palettes.size(), false);
    bool anyGone = false;
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        gone[p] = palettes[p].enabled &&
                  (answers != nullptr ? answers->FolderGone(palettes, p) : PaletteFolderGone(palettes[p]));
        anyGone = anyGone || gone[p];
    }

    std::array<CandidatePool, kTrackGroupCount> groupPools;
    CandidatePool anyGroupPool;
    if (anyGone) {
        for (std::int32_t g = 0; g < kTrackGroupCount; ++g)
            groupPools[static_cast<std::size_t>(g)] = GatherCandidateFiles(palettes, g, nullptr);
        anyGroupPool = GatherCandidateFiles(palettes, -1, nullptr);
    }
    const bool rangeActive = rangeStart >= 0.0f && rangeEnd > rangeStart;
    for (std::size_t e = 0; e < project.events.size(); ++e) {
        const Event& event = project.events[e];
        const auto j = static_cast<std::int32_t>(e);
        if (IsKind(event.shape, EventKind::Clip) || IsKind(event.shape, EventKind::Bed)) {
            // Re-synced by every build, but its layers go first only where
            // the selection takes them; one whose file is out of reach stays.
            if (!TakenBySelection(event, j, eventIndex, rangeActive, rangeStart, rangeEnd)) continue;
            const std::string path = SourceOutOfReach(project, j, event);
            if (path.empty()) continue;
            left.push_back(j);
            if (folders == nullptr) continue;
            const auto within = std::ranges::find_if(palettes, [&](const Palette& palette) {
                const std::size_t p = static_cast<std::size_t>(&palette - palettes.data());
                return gone[p] && path.starts_with(palette.folder.ends_with('/') ? palette.folder
                                                                                 : palette.folder + '/');
            });
            if (within != palettes.end()) NoteMissingFolder(*folders, within->name, within->folder, j);
            else NoteMissingFolder(*folders, {}, path, j);
            continue;
        }
        if (!anyGone) continue;
        if (!SelectedForBuild(event, j, eventIndex, rangeActive, rangeStart, rangeEnd)) continue;
        const CandidatePool pool = EventPool(palettes, groupPools, anyGroupPool, event);
        std::vector<std::size_t> sources = PoolPaletteIndices(pool, palettes);
        const auto allGone = [&] { return std::ranges::all_of(sources, [&](std::size_t p) { return gone[p]; }); };
        if (sources.empty() || std::ranges::none_of(sources, [&](std::size_t p) { return gone[p]; })) continue;
        // A pool that still holds a folder may find the event's words only
        // in the folders gone: the build would draw files that are not
        // there, or others its words never asked for.
        if (!allGone()) {
            const CandidatePool found = FilesTheWordsFind(pool, ParseKeywordQuery(FieldText(event.keywords)));
            if (!found.empty()) sources = PoolPaletteIndices(found, palettes);
            if (!allGone()) continue;
        }
        left.push_back(j);
        if (folders != nullptr)
            for (const std::size_t p : sources) NoteMissingFolder(*folders, palettes[p].name, palettes[p].folder, j);
    }
    return left;
}

namespace {

// A Clip or a Bed re-synced: they follow their files and scenes, not the
// draw. They may replace layers, so they run under the storage lock.
void ResyncClipOrBed(Project& project, std::int32_t j, bool protectSilence) {
    if (IsKind(project.events[static_cast<std::size_t>(j)].shape, EventKind::Clip)) {
        RelinkAndBuildClipEvent(project, j, protectSilence);
    } else {
        LayerStorageEdit edit(project);
        SyncBedEventLayers(project, j, protectSilence);
    }
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
}

}  // namespace

void BuildEvents(Project& project, const std::vector<Palette>& palettes, std::int32_t eventIndex,
                 float rangeStart, float rangeEnd, bool keepExisting, bool keepCaches,
                 std::vector<std::string>* unmatchedKeywords, const std::uint32_t* seed,
                 std::vector<std::string>* missingFiles, std::vector<MissingFolder>* missingFolders,
                 BuildScope scope, JobSourceAnswers* answers, const std::atomic<bool>* stop) {
    const bool resync = scope != BuildScope::kNextOfEvents;
    const bool finish = scope == BuildScope::kWholeProject || project.trackLayout.budgetMode;
    // Before anything is removed: an event with nothing left to draw from
    // keeps the sound it has.
    std::unordered_set<std::int32_t> leftAsTheyWere;
    if (!keepExisting) {
        for (const std::int32_t j : EventsLeftForGoneFolders(project, palettes, eventIndex, rangeStart, rangeEnd,
                                                             missingFolders, answers))
            leftAsTheyWere.insert(j);
    }
    BuildContext build(project, palettes);
    build.buildSeed = seed != nullptr ? *seed : TakeBuildSeed();
    project.buildSeed = build.buildSeed;
    if (!keepCaches) ClearSourceRegionCaches();
    for (std::int32_t g = 0; g < kTrackGroupCount; ++g)
        build.groupPools[static_cast<std::size_t>(g)] = GatherCandidateFiles(palettes, g, nullptr);
    build.anyGroupPool = GatherCandidateFiles(palettes, -1, nullptr);
    build.rangeActive = rangeStart >= 0.0f && rangeEnd > rangeStart;
    build.rangeStart = rangeStart;
    build.rangeEnd = rangeEnd;

    if (!keepExisting) {
        LayerStorageEdit edit(project);
        const RebuildRange range{&project.events, build.rangeActive, rangeStart, rangeEnd};
        std::erase_if(project.results, [&](const LayerResult& layer) {
            if (leftAsTheyWere.count(layer.eventIdx) != 0) return false;
            return eventIndex >= 0 ? layer.eventIdx == eventIndex : IsResultInRebuildRange(layer, range);
        });
    }
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));

    for (const LayerResult& layer : project.results) {
        if (layer.filepath.empty() || IsLayerSilenced(layer)) continue;
        build.usedInBuild.push_back(
            {layer.filepath, layer.sourceOffset, layer.sourceDuration, layer.startTime, 0, layer.fileId});
    }

    // The setting, read once for the whole walk: the Clip and Bed builders
    // take it as given.
    const bool protectSilence = GlobalAppState.protectSilence;
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    for (std::int32_t j = 0; j < eventCount; ++j) {
        if (stopped()) return;
        const Event& event = project.events[static_cast<std::size_t>(j)];
        // Re-synced whatever the selection (once for a driver's events, and
        // again when the call is its own: its layers went in step 4).
        if (IsKind(event.shape, EventKind::Clip) || IsKind(event.shape, EventKind::Bed)) {
            if (resync || j == eventIndex) ResyncClipOrBed(project, j, protectSilence);
            continue;
        }
        if (!SelectedForBuild(event, j, eventIndex, build.rangeActive, rangeStart, rangeEnd)) continue;
        if (leftAsTheyWere.count(j) != 0) continue;

        // Its own stream: what an event draws depends on no other event.
        build.random.state = EventStreamSeed(build.buildSeed, j);
        EventPlan plan = PlanEvent(build, j);
        Event& editable = project.events[static_cast<std::size_t>(j)];
        const std::vector<std::string> words = UnmatchedKeywords(plan.pool, plan.terms);
        {
            // The events tab shows them while the build runs (JobReadLock).
            std::lock_guard lock(PublishedLayersMutex);
            editable.unmatchedWords = JoinWords(words);
        }
        if (unmatchedKeywords != nullptr) unmatchedKeywords->insert(unmatchedKeywords->end(), words.begin(), words.end());
        // A required word no file of the pool holds leaves nothing to draw:
        // one layer says so rather than sounds the designer excluded.
        const bool requiredUnmatched = std::ranges::any_of(plan.terms, [&](const KeywordTerm& term) {
            return term.mode == kKeywordRequired && std::ranges::find(words, term.text) != words.end();
        });
        if (editable.pinnedFiles.empty() && editable.usePinnedFile && editable.pinnedFile[0] != '\0' &&
            !IsKind(editable.shape, EventKind::Clip)) {
            // The append may move the list the events tab reads meanwhile.
            std::lock_guard lock(PublishedLayersMutex);
            editable.pinnedFiles.emplace_back(FieldText(editable.pinnedFile));
        }
        if (!editable.pinnedFiles.empty() && !plan.pool.empty()) BuildPinnedLayers(build, plan);
        const std::size_t firstNew = project.results.size();
        const CandidatePool pool = plan.pool;
        if (requiredUnmatched) AppendNoMatchLayer(build, plan);
        else BuildKindLayersOnFilesThere(build, plan, missingFiles, answers);
        // Said only where the words found files: words that found none are
        // named already, and an empty pool makes placeholders.
        std::string padded;
        if (!requiredUnmatched && !pool.empty() && words.size() < MatchableTermCount(plan.terms)) {
            const WordMatchCount count = CountWordMatches(project, firstNew, plan, pool);
            if (count.matched < count.total)
                padded = WordMatchText(editable.shape, count.matched, count.total, count.empty);
        }
        {
            std::lock_guard lock(PublishedLayersMutex);
            editable.wordMatches = std::move(padded);
        }
        PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
    }

    // A driver calling per event finishes each event itself (FinishEventLayers).
    if (!finish) return;
    LayerStorageEdit edit(project);
    FinishBuild(project);
}

}  // namespace korvel
