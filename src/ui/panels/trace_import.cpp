// The trace tab's decisions and imports.
//
// [SECTION] Counting and the suggestion list
// [SECTION] Tab state and sources
// [SECTION] Import extent and the per-frame steps
// [SECTION] Recipe choice and marker import
// [SECTION] Importing events
#include "ui/panels/trace_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

#include "app/frame_work.h"
#include "picture/markers.h"
#include "picture/timecode.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/event_curves.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"

namespace korvel {

// The chosen entry of RecipeList, or -1 for none; ChooseTraceRecipe sets it, and ChosenTraceRecipe
// checks it against the list's bounds on every read.
std::int32_t traceRecipeIndex = -1;
// Whether sources were present at the last frame step that passed the edit guard;
// TraceTabFrameSteps compares it with the current state so the project is lengthened once when
// sources appear and given back once when they go.
bool traceSourcesShown = false;

// Null for -1 or any index past the list's end, so an index left over from a longer list yields no
// recipe rather than a read out of range.
const EventPreset* ChosenTraceRecipe() {
    if (traceRecipeIndex < 0 || static_cast<std::size_t>(traceRecipeIndex) >= RecipeList.size()) return nullptr;
    return &RecipeList[static_cast<std::size_t>(traceRecipeIndex)];
}

namespace {

// The recipe of exactly this name, else the chosen one, else null.
const EventPreset* RecipeFor(std::string_view name) {
    // An empty name skips the lookup; a name no recipe carries falls back to the chosen recipe
    // too, so the result is null only when neither exists.
    const EventPreset* named = name.empty() ? nullptr : FindRecipeNamed(name);
    return named != nullptr ? named : ChosenTraceRecipe();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Counting and the suggestion list
// ---------------------------------------------------------------------------

float TraceCountThreshold(float opticalDetail) {
    // The squared complement of the detail, scaled by 0.85 and floored at 0.15: detail 0 gives
    // 0.85, detail 0.5 gives 0.85 × 0.25 = 0.2125, and any detail from about 0.58 up gives the
    // floor 0.15.
    const float d = 1.0f - opticalDetail;
    return std::max(0.15f, 0.85f * d * d);
}

// The inverse of TraceCountThreshold: level 0.2125 gives 1 − √(0.25) = 0.5. A level below 0.15 is
// raised to it (detail about 0.58), and a level of 1 would give a negative detail, clamped to 0.
float OpticalDetailForLevel(float level) {
    const float v = std::max(0.15f, std::clamp(level, 0.0f, 1.0f));
    return std::clamp(1.0f - std::sqrt(v / 0.85f), 0.0f, 1.0f);
}

// Tier 2 never counts; otherwise intensity is discounted by half per peel layer, e.g. intensity
// 0.6 on peel layer 2 becomes 0.6 / 2 = 0.3, which counts against a threshold of 0.2125.
bool DetectionCounts(const TraceDetection& detection, float threshold) {
    if (detection.tier == 2) return false;
    return detection.intensity / (1.0f + 0.5f * static_cast<float>(detection.peelLayer)) >= threshold;
}

// Filter 1 shows markers only, 0 picture only, any other value both. Each entry records its source
// (0 picture, 1 marker), its index in that source and its time; the stable sort keeps picture
// entries ahead of markers at equal times because they are pushed first.
std::vector<TraceSuggestion> BuildSuggestionList(const AppState& state) {
    std::vector<TraceSuggestion> list;
    if (TraceReadValid(state) && state.traceSourceFilter != 1) {
        const float threshold = TraceCountThreshold(state.opticalDetail);
        const auto& events = state.traceAnalysis.events;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (DetectionCounts(events[i], threshold))
                list.push_back({0, static_cast<std::int32_t>(i), events[i].time});
        }
    }
    if (state.traceSourceFilter != 0) {
        for (std::size_t i = 0; i < state.markerEvents.size(); ++i)
            list.push_back({1, static_cast<std::int32_t>(i), state.markerEvents[i].time});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const TraceSuggestion& a, const TraceSuggestion& b) { return a.time < b.time; });
    return list;
}

// Counts against the detail threshold alone, ignoring the source filter, so the state below does
// not depend on which pill is active.
std::int32_t CountCountingDetections(const AppState& state) {
    if (!TraceReadValid(state)) return 0;
    const float threshold = TraceCountThreshold(state.opticalDetail);
    return static_cast<std::int32_t>(
        std::count_if(state.traceAnalysis.events.begin(), state.traceAnalysis.events.end(),
                      [&](const TraceDetection& d) { return DetectionCounts(d, threshold); }));
}

// ---------------------------------------------------------------------------
// [SECTION] Tab state and sources
// ---------------------------------------------------------------------------

bool TraceSourcesPresent(const AppState& state) { return TraceReadValid(state) || !state.markerEvents.empty(); }

// With no source the tab shows Reading while a read runs, else Intro. NothingFound needs a valid
// read, no markers and no counting detection; every other case with a source is Review.
TraceTabState DecideTraceTabState(const AppState& state) {
    const bool running = state.traceRunning.load(std::memory_order_acquire);
    if (!TraceSourcesPresent(state)) return running ? TraceTabState::Reading : TraceTabState::Intro;
    if (TraceReadValid(state) && state.markerEvents.empty() && CountCountingDetections(state) == 0)
        return TraceTabState::NothingFound;
    return TraceTabState::Review;
}

// Empty without a valid read, skipped steps or a positive read rate. The place is given on the
// project's timecode axis, start timecode plus video offset plus the first skip; 48 skipped steps
// at 24 fps read as 2.0 s. Text past 128 bytes is cut short by snprintf.
std::string PictureSkipNote(const AppState& state, const Project& project, float videoOffset) {
    if (!TraceReadValid(state)) return {};
    const TraceAnalysis& a = state.traceAnalysis;
    const SkippedPicture& skipped = a.skipped;
    if (skipped.steps <= 0 || a.fps <= 0.0f) return {};
    char where[32];
    FormatTimecode(project.fps, project.startTC + videoOffset + skipped.firstFrom, where, sizeof(where));
    const double seconds = static_cast<double>(skipped.steps) / static_cast<double>(a.fps);
    char text[128];
    if (skipped.stretches > 1) {
        std::snprintf(text, sizeof(text), "Skipped %.1f s of damaged picture in %d places, first at %s", seconds,
                      skipped.stretches, where);
    } else {
        std::snprintf(text, sizeof(text), "Skipped %.1f s of damaged picture at %s", seconds, where);
    }
    return text;
}

// With both sources the pill toggles between both shown (-1) and markers only (1); filter 0,
// picture only, is left alone so at least one source stays shown. Otherwise it returns true only
// when there is neither a valid read nor a loaded video.
bool ClickPicturePill(AppState& state, bool videoLoaded) {
    const bool picture = TraceReadValid(state);
    const bool markers = !state.markerEvents.empty();
    if (picture && markers) {
        if (state.traceSourceFilter == 1) {
            state.traceSourceFilter = -1;
        } else if (state.traceSourceFilter != 0) {
            state.traceSourceFilter = 1;
        }
        return false;
    }
    return !picture && !videoLoaded;
}

// Returns true only when there are no markers. With a picture read as well, it toggles between
// both shown (-1) and picture only (0); markers-only (1) is left alone. Without a picture read
// nothing changes.
bool ClickMarkersPill(AppState& state) {
    const bool picture = TraceReadValid(state);
    const bool markers = !state.markerEvents.empty();
    if (!markers) return true;
    if (picture) {
        if (state.traceSourceFilter == 0) {
            state.traceSourceFilter = -1;
        } else if (state.traceSourceFilter != 1) {
            state.traceSourceFilter = 0;
        }
    }
    return false;
}

// Drops everything that indexes detections (selection, marquee base, menu targets, active entry)
// so no stale index reaches a later import, and turns a picture-only filter back to both.
void ClearPictureSource(AppState& state) {
    CancelTraceAnalysis(state);
    state.selectedDetections.clear();
    state.traceMarqueeBaseDetections.clear();
    state.traceMenuDetections.clear();
    state.traceImportRequested = false;
    state.activeTraceMarkerKind = state.activeTraceMarkerIndex = -1;
    if (state.traceSourceFilter == 0) state.traceSourceFilter = -1;
}

// The marker counterpart of ClearPictureSource: every marker-indexed list is emptied, and a
// markers-only filter returns to both.
void ClearMarkerSource(AppState& state, Project& project) {
    state.markerEvents.clear();
    state.markerScenes.clear();
    state.markerSourcePath.clear();
    state.selectedMarkers.clear();
    state.traceMarqueeBaseMarkers.clear();
    state.traceMenuMarkers.clear();
    state.traceImportRequested = false;
    state.activeTraceMarkerKind = state.activeTraceMarkerIndex = -1;
    if (state.traceSourceFilter == 1) state.traceSourceFilter = -1;
    // A job may read the project's length: then the per-frame step gives the
    // view back once the sources are gone and the guard opens.
    if (UiMayEditProject(state)) RestoreViewAfterImport(state, project);
}

// ---------------------------------------------------------------------------
// [SECTION] Import extent and the per-frame steps
// ---------------------------------------------------------------------------

void ExtendProjectForImport(AppState& state, Project& project) {
    // The latest end of any detection or marker, e.g. a marker at 3600 s lasting 2 s gives 3602
    // and a project length of 3603.
    float end = 0.0f;
    if (TraceReadValid(state)) {
        for (const TraceDetection& d : state.traceAnalysis.events) end = std::max(end, d.time + d.suggestedDuration);
    }
    for (const MarkerEvent& m : state.markerEvents) end = std::max(end, m.time + m.duration);
    // Nothing is done when the project already reaches the end; a NaN end also fails the
    // comparison and returns.
    if (!(project.totalDuration < end) || !std::isfinite(end)) return;
    // A negative saved length means no view is saved yet, so only the first extension records the
    // view; later ones keep that original for RestoreViewAfterImport.
    if (state.savedProjectDuration < 0.0f) {
        state.savedViewStart = state.viewStart;
        state.savedViewSpan = state.ViewSpan();
        state.savedProjectDuration = project.totalDuration;
    }
    state.viewStart = 0.0f;
    project.totalDuration = end + 1.0f;
    state.viewEnd = end + 1.0f;
}

void RestoreViewAfterImport(AppState& state, Project& project) {
    // The -1 sentinels make this a no-op when nothing was saved and make a second call harmless.
    if (state.savedProjectDuration < 0.0f) return;
    state.viewStart = state.savedViewStart;
    state.viewEnd = state.savedViewStart + state.savedViewSpan;
    project.totalDuration = state.savedProjectDuration;
    state.savedViewStart = state.savedViewSpan = state.savedProjectDuration = -1.0f;
}

void TraceTabFrameSteps(AppState& state, Project& project) {
    // Hover is cleared at the start of each frame; drawing later in the frame sets it again.
    state.hoveredDetection = -1;
    state.hoveredMarker = -1;

    BackgroundJob& job = state.backgroundJob;
    // The worker thread is joined only once neither the trace read nor the background job is
    // running, so the join does not wait on live work.
    if (GlobalVideoPlayer.loaded && !state.traceReadStopped) StartTraceRead(state);
    if (!state.traceRunning.load(std::memory_order_acquire) && !job.active.load() && job.worker.joinable())
        job.worker.join();

    // The project's length and events change only where a job reads none of
    // them; meanwhile these steps wait for a later frame.
    if (!UiMayEditProject(state)) return;
    const bool present = TraceSourcesPresent(state);
    // Edge-triggered against traceSourcesShown: the project is extended or restored only in the
    // frame the presence changes.
    if (present && !traceSourcesShown) ExtendProjectForImport(state, project);
    if (!present && traceSourcesShown) RestoreViewAfterImport(state, project);
    traceSourcesShown = present;
    // Picks up a marker import that found the edit guard closed and could not lengthen the project
    // itself.
    if (state.traceMarkersImported) {
        ExtendProjectForImport(state, project);
        state.traceMarkersImported = false;
    }
    // The flag is cleared before the import runs, so a request is acted on only once.
    if (state.traceImportRequested) {
        state.traceImportRequested = false;
        ImportTraceMenuTargets(state, project);
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Recipe choice and marker import
// ---------------------------------------------------------------------------

void ChooseTraceRecipe(AppState& state, std::int32_t index) {
    // An out-of-range index clears the choice and the recipe text fields; the weight center keeps
    // its last value.
    if (index < 0 || static_cast<std::size_t>(index) >= RecipeList.size()) {
        traceRecipeIndex = -1;
        state.traceRecipeKeywords[0] = '\0';
        state.traceRecipeLibFilter[0] = '\0';
        state.traceRecipeNotSpot = false;
        state.traceRecipeGroupOverride = -1;
        return;
    }
    const EventPreset& recipe = RecipeList[static_cast<std::size_t>(index)];
    traceRecipeIndex = index;
    CopyText(state.traceRecipeKeywords, TextOf(recipe.keywords));
    state.traceRecipeWeightCenter = recipe.weightCenter;
    // Imports make Bloom events when this is set, Spot events otherwise.
    state.traceRecipeNotSpot = !IsKind(recipe.shape, EventKind::Spot);
    CopyText(state.traceRecipeLibFilter, TextOf(recipe.libFilter));
    state.traceRecipeGroupOverride = recipe.groupOverride;
    // Only accepted detections that pass the current threshold, and only enabled markers, take the
    // recipe's weight center; the rest keep their own.
    if (TraceReadValid(state)) {
        const float threshold = TraceCountThreshold(state.opticalDetail);
        for (TraceDetection& d : state.traceAnalysis.events) {
            if (d.accepted && DetectionCounts(d, threshold)) d.suggestedWeightCenter = recipe.weightCenter;
        }
    }
    for (MarkerEvent& m : state.markerEvents) {
        if (m.enabled) m.weightCenter = recipe.weightCenter;
    }
    state.unsavedChanges = true;
}

// The marker list is replaced, not appended to. The recipe names and the room left in the project
// go to the reader along with the frame rate.
void ImportTraceMarkers(AppState& state, Project& project, const std::string& path) {
    state.markerSourcePath = path;
    state.markerEvents.clear();
    state.markersUnsaved = true;
    std::vector<std::string> recipeNames;
    recipeNames.reserve(RecipeList.size());
    for (const EventPreset& recipe : RecipeList) recipeNames.emplace_back(TextOf(recipe.name));
    const float fps = ProjectFrameRate(project.fps);
    MarkerReadReport report;
    ImportProToolsMarkers(path, fps, state.markerEvents, &state.markerScenes, recipeNames, &report,
                          ProjectRoomForEvents(project));
    const std::string status =
        MarkerImportStatus(report, state.markerEvents.size() + state.markerScenes.size(), path);
    if (!status.empty()) PostStatus(status, kMarkerStatusSeconds);
    for (MarkerEvent& marker : state.markerEvents) marker.enabled = true;
    // A file with no marker events leaves the source filter as it was; otherwise both sources are
    // shown.
    if (state.markerEvents.empty()) return;
    state.traceSourceFilter = -1;
    if (UiMayEditProject(state)) {
        ExtendProjectForImport(state, project);
    } else {
        state.traceMarkersImported = true;  // the frame lengthens it once the guard opens
    }
}

void ImportTraceMarkersWithDialog(AppState& state, Project& project) {
    // Without an open-dialog hook, or when the dialog returns an empty path, nothing is imported.
    if (!state.platformHooks.openFileDialog) return;
    const std::string path = state.platformHooks.openFileDialog("Import Pro Tools Session Text", "txt");
    if (!path.empty()) ImportTraceMarkers(state, project, path);
}

// ---------------------------------------------------------------------------
// [SECTION] Importing events
// ---------------------------------------------------------------------------

void SampleTraceCurve(const TraceAnalysis& analysis, float a, float b, float* out, int count) {
    // Fills `count` samples evenly from `a` to `b` inclusive, each taking the frame at trunc(time
    // / period), which assumes frames evenly spaced from time 0. With period 0.25, a = 0.5, b =
    // 1.5 and count 3, the samples read frames 2, 4 and 6. Fewer than two frames give a flat curve
    // of 1.
    if (out == nullptr || count <= 0) return;
    const auto& frames = analysis.frames;
    if (frames.size() < 2) {
        std::fill(out, out + count, 1.0f);
        return;
    }
    // A reversed or empty range is widened to 1 ms so every sample still has a time.
    const float span = std::max(0.001f, b - a);
    float period = frames[1].time - frames[0].time;
    // Frame times come from the project file, which may hold equal or
    // reversed ones: the read's own rate stands in.
    if (!(period > 0.0f) || !std::isfinite(period)) {
        const float fps = analysis.fps > 0.0f && std::isfinite(analysis.fps) ? analysis.fps : 1.0f;
        period = 1.0f / std::max(1.0f, fps);
    }
    const float last = static_cast<float>(frames.size() - 1);
    for (int j = 0; j < count; ++j) {
        // A single sample reads the frame at `a`.
        const float fraction = count > 1 ? static_cast<float>(j) / static_cast<float>(count - 1) : 0.0f;
        float index = std::trunc((fraction * span + a) / period);
        // Clamped as a float: the conversion of an out-of-range value is undefined.
        index = std::isnan(index) ? 0.0f : std::clamp(index, 0.0f, last);
        out[j] = frames[static_cast<std::size_t>(index)].composite;
    }
}

std::string NextPictureFolderName(const Project& project) {
    // Counts distinct folder names beginning with "Picture:"; two such folders give "Picture:
    // Import 3".
    std::set<std::string_view> folders;
    for (const Event& e : project.events) {
        const std::string_view folder = TextOf(e.folder);
        if (folder.starts_with("Picture:")) folders.insert(folder);
    }
    return "Picture: Import " + std::to_string(folders.size() + 1);
}

std::string MarkerFolderName(const std::string& markerSourcePath) {
    // "/cues/reel1.txt" gives "Markers: reel1"; an empty path has no stem and gives "Markers".
    const std::string stem = std::filesystem::path(markerSourcePath).stem().string();
    return stem.empty() ? std::string("Markers") : "Markers: " + stem;
}

namespace {

// The defaults describe the suggestions import: threshold and work area apply, and null targets
// mean every detection and marker is considered.
struct ImportScope {
    bool thresholdAndRange = true;  // the button's and the keys'; the menu's import takes neither
    const std::vector<std::int32_t>* detections = nullptr;  // the targets: the menu's or the selection
    // The marker targets; null considers every marker.
    const std::vector<std::int32_t>* markers = nullptr;
};

// The events one import may still add before the project would no longer
// open again, and how many it wanted.
struct ImportRoom {
    std::size_t left = 0;
    std::size_t wanted = 0;

    // Trims in place, keeping the earliest chosen indices. With 5 left, 3 detections and 4 markers
    // taken in that order give 3 detections and 2 markers, wanted 7, left 0.
    void Take(std::vector<std::size_t>& chosen) {
        wanted += chosen.size();
        if (chosen.size() > left) chosen.resize(left);
        left -= chosen.size();
    }
};

// What an import makes, decided before anything changes: the one rule the
// button's label, the button and the keys share.
struct ImportPlan {
    std::vector<std::size_t> detections;
    std::vector<std::size_t> markers;
    // The number of events the import will add once the room has trimmed the lists.
    std::size_t Size() const { return detections.size() + markers.size(); }
};

// The settings every imported event shares: the recipe choice's library
// filter, group and keywords, then its curves from the shape values.
void FinishImportedEvent(const AppState& state, Event& event, std::string_view keywords) {
    // The library filter and group are set only when the recipe fields hold one; the source's own
    // keywords win over the recipe field's.
    if (state.traceRecipeLibFilter[0] != '\0') CopyText(event.libFilter, TextOf(state.traceRecipeLibFilter));
    if (state.traceRecipeGroupOverride >= 0) event.groupOverride = state.traceRecipeGroupOverride;
    if (!keywords.empty()) {
        CopyText(event.keywords, keywords);
    } else if (state.traceRecipeKeywords[0] != '\0') {
        CopyText(event.keywords, TextOf(state.traceRecipeKeywords));
    }
    // The sync point as a fraction of the duration, e.g. 0.3 s into 1.2 s gives 0.25; a zero
    // duration takes the middle.
    const float syncFraction = event.duration > 0.0f ? event.syncOffset / event.duration : 0.5f;
    BuildShapeCurves(event.shape, event.weightCenter, event.spread, event.weight, event.intensity, syncFraction);
}

void ApplyNamedRecipe(Event& event, std::string_view name) {
    // Whatever the preset sets, the event keeps the time the import placed it at. With no named
    // recipe and none chosen the event is left as it is.
    if (const EventPreset* recipe = RecipeFor(name)) {
        const float time = event.time;
        event.ApplyPreset(*recipe);
        event.time = time;
    }
}

// The largest composite within ±0.15 s of `time` (video axis); 1 without frames.
float LocalComposite(const TraceAnalysis& analysis, float time) {
    // Scans every frame. Frames that exist but all lie outside the window give 0, not 1.
    if (analysis.frames.empty()) return 1.0f;
    float peak = 0.0f;
    for (const FrameMeasures& f : analysis.frames) {
        if (std::fabs(f.time - time) <= 0.15f) peak = std::max(peak, f.composite);
    }
    return peak;
}

// The indices `consider` keeps: of `targets` (each once, those in range)
// when given, else of every one of `count`.
template <typename Consider>
std::vector<std::size_t> ChooseIndices(const std::vector<std::int32_t>* targets, std::size_t count,
                                       Consider consider) {
    // Targets keep their given order; negative, out-of-range and repeated indices are skipped
    // before `consider` is asked.
    std::vector<std::size_t> chosen;
    auto offer = [&](std::size_t i) {
        if (consider(i)) chosen.push_back(i);
    };
    if (targets != nullptr) {
        for (std::int32_t i : *targets) {
            const auto index = static_cast<std::size_t>(i);
            if (i >= 0 && index < count && std::find(chosen.begin(), chosen.end(), index) == chosen.end())
                offer(index);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) offer(i);
    }
    return chosen;
}

// Whether an event already sits where a detection at `time` would go
// (within half a frame): the one an earlier import made, which the trace
// review no longer marks after the project was opened again.
bool EventAlreadyAt(const std::vector<float>& sortedTimes, float time, float fps) {
    // At 24 fps, half a frame is about ±0.0208 s. lower_bound finds the first time at or after the
    // window's start, and only that one is checked against its end.
    const float half = 0.5f / ProjectFrameRate(fps);
    const auto at = std::lower_bound(sortedTimes.begin(), sortedTimes.end(), time - half);
    return at != sortedTimes.end() && *at <= time + half;
}

ImportPlan PlanImport(const AppState& state, const Project& project, const ImportScope& scope) {
    ImportPlan plan;
    // The work area limits only imports that apply the threshold and range, and only when one is
    // set.
    const bool hasRange = scope.thresholdAndRange && state.HasWorkArea();
    const auto outside = [&](float t) { return hasRange && (t < state.workAreaIn || t > state.workAreaOut); };
    // The menu import ignores the source filter; the other imports skip detections while the
    // filter shows markers only.
    if (TraceReadValid(state) && (!scope.thresholdAndRange || state.traceSourceFilter != 1)) {
        const TraceAnalysis& analysis = state.traceAnalysis;
        // Detection times are on the video axis, and the player's timeline offset moves them onto
        // the project's axis before they are compared with events or the work area.
        const float offset = GlobalVideoPlayer.timelineOffset;
        const float threshold = TraceCountThreshold(state.opticalDetail);
        std::vector<float> times;
        times.reserve(project.events.size());
        for (const Event& e : project.events) times.push_back(e.time);
        std::sort(times.begin(), times.end());
        plan.detections = ChooseIndices(scope.detections, analysis.events.size(), [&](std::size_t i) {
            const TraceDetection& d = analysis.events[i];
            // Rejected or already-imported detections are never planned, even from the menu; only
            // the threshold and range checks depend on the scope.
            if (!d.accepted || EventAlreadyAt(times, offset + d.time, project.fps)) return false;
            if (!scope.thresholdAndRange) return true;
            return DetectionCounts(d, threshold) && !outside(offset + d.time);
        });
    }
    if (!state.markerEvents.empty() && (!scope.thresholdAndRange || state.traceSourceFilter != 0)) {
        plan.markers = ChooseIndices(scope.markers, state.markerEvents.size(), [&](std::size_t i) {
            const MarkerEvent& m = state.markerEvents[i];
            // Marker times are compared directly, with no video offset.
            return m.enabled && !outside(m.time);
        });
    }
    return plan;
}

void ImportDetections(AppState& state, Project& project, const std::vector<std::size_t>& chosen) {
    const TraceAnalysis& analysis = state.traceAnalysis;
    const float offset = GlobalVideoPlayer.timelineOffset;
    if (chosen.empty()) return;

    // Every detection in one import takes the same kind, set by the recipe choice.
    const std::int32_t kind = state.traceRecipeNotSpot ? KindValue(EventKind::Bloom) : KindValue(EventKind::Spot);
    const bool spot = IsKind(kind, EventKind::Spot);
    std::vector<float> local(chosen.size(), 1.0f);
    float strongest = 0.0f;
    // For Spot events each detection's nearby composite peak is measured, and the strongest
    // becomes the reference for gain.
    if (spot) {
        for (std::size_t c = 0; c < chosen.size(); ++c) {
            local[c] = LocalComposite(analysis, analysis.events[chosen[c]].time);
            strongest = std::max(strongest, local[c]);
        }
    }
    // Avoids dividing by a near-zero strongest peak, and leaves Bloom imports, which measure
    // nothing, at 1.
    if (strongest < 0.001f) strongest = 1.0f;

    const std::string folder = NextPictureFolderName(project);
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        const TraceDetection& d = analysis.events[chosen[c]];
        const std::int32_t index = project.AddEvent(offset + d.time, kind, 0.3f);
        // An event the project refuses is skipped; the rest of the import continues.
        if (index < 0) continue;
        Event& e = project.events[static_cast<std::size_t>(index)];
        CopyText(e.folder, folder);
        e.duration = d.suggestedDuration;
        e.syncOffset = d.suggestedSyncOffset;
        e.gain = 1.0f;
        if (spot) {
            // Gain is relative to the strongest detection, floored at 0.1: local peaks 0.4 and 0.8
            // give gains 0.5 and 1.0.
            e.gain = std::max(0.1f, local[c] / strongest);
            // The curve starts at the event's start on the video axis, the detection time minus
            // its sync offset, clamped at 0.
            const float start = std::max(0.0f, d.time - d.suggestedSyncOffset);
            CurvePoints curve{};
            SampleTraceCurve(analysis, start, start + std::max(0.001f, d.suggestedDuration), curve.data(),
                             kCurvePoints);
            const float peak = *std::max_element(curve.begin(), curve.end());
            // The curve is normalised to a peak of 1; an all-dark stretch keeps no trace gain.
            if (peak > 0.001f) {
                for (float& v : curve) v /= peak;
                e.traceGain = curve;
                e.hasTraceGain = true;
            }
        }
        e.weightCenter = d.suggestedWeightCenter;
        e.spread = d.suggestedSpread;
        FinishImportedEvent(state, e, TextOf(d.keywords));
        // Only Bloom events take the read's intensity curve, set after FinishImportedEvent built
        // the shape curves.
        if (!spot && d.hasIntensityCurve) e.intensity = d.intensityCurve;
        // The recipe is applied last, so whatever it sets replaces the values given above.
        ApplyNamedRecipe(e, TextOf(d.presetName));
    }
}

void ImportMarkers(AppState& state, Project& project, const std::vector<std::size_t>& chosen) {
    if (chosen.empty()) return;

    const std::string folder = MarkerFolderName(state.markerSourcePath);
    for (std::size_t i : chosen) {
        const MarkerEvent& m = state.markerEvents[i];
        // Markers keep their own kind unless the recipe choice forces Bloom.
        const std::int32_t kind = state.traceRecipeNotSpot ? KindValue(EventKind::Bloom) : m.kind;
        const std::int32_t index = project.AddEvent(m.time, kind, 0.3f);
        if (index < 0) continue;
        Event& e = project.events[static_cast<std::size_t>(index)];
        CopyText(e.folder, folder);
        e.duration = m.duration;
        // A negative gain, spread or sync fraction leaves the event's own value, 1 for gain; a
        // sync fraction of 0.25 on a 2 s marker gives a 0.5 s offset.
        e.gain = m.gain >= 0.0f ? m.gain : 1.0f;
        e.weightCenter = m.weightCenter;
        if (m.spread >= 0.0f) e.spread = m.spread;
        if (m.syncFraction >= 0.0f) e.syncOffset = m.duration * m.syncFraction;
        FinishImportedEvent(state, e, TextOf(m.keywords));
        ApplyNamedRecipe(e, TextOf(m.recipeName));
    }
}

void ImportScenes(AppState& state, Project& project) {
    // The scenes are moved out and the source emptied, so each scene is imported only once.
    std::vector<MarkerScene> scenes = std::move(state.markerScenes);
    state.markerScenes.clear();
    std::stable_sort(scenes.begin(), scenes.end(),
                     [](const MarkerScene& a, const MarkerScene& b) { return a.time < b.time; });
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        Scene scene;
        CopyText(scene.name, TextOf(scenes[i].name));
        CopyText(scene.keywords, TextOf(scenes[i].text));
        scene.inTime = scenes[i].time;
        // Each scene ends where the next begins; the last ends at the project's end, e.g. scenes
        // at 10 s and 40 s in a 90 s project span 10–40 and 40–90.
        scene.outTime = i + 1 < scenes.size() ? scenes[i + 1].time : project.totalDuration;
        // A last scene past the project's end would otherwise run backwards.
        scene.outTime = std::max(scene.outTime, scene.inTime);
        project.scenes.push_back(scene);
    }
}

std::int32_t RunImport(AppState& state, Project& project, const ImportScope& scope) {
    // While a job may read the project nothing is imported and 0 is returned.
    if (!UiMayEditProject(state)) return 0;
    ImportPlan plan = PlanImport(state, project, scope);
    // Nothing to make leaves the project, and its history, as it is.
    if (plan.Size() == 0 && state.markerScenes.empty()) return 0;
    // Never more than a project that still opens again can hold.
    ImportRoom room{.left = ProjectRoomForEvents(project)};
    // Detections are taken before markers, so markers lose out first when room is short.
    room.Take(plan.detections);
    room.Take(plan.markers);
    // With room for 5 of 7 wanted, the status reads "Imported the first 5 events of 7".
    if (room.wanted > plan.Size()) {
        PostStatus("Imported the first " + std::to_string(plan.Size()) + " events of " + std::to_string(room.wanted) +
                       " (the project has no room for more events)",
                   kMarkerStatusSeconds);
    }
    // The undo step is pushed before any change, so one undo removes the whole import, scenes
    // included.
    PushUndo("Import Markers");
    // The length shown while the sources are reviewed reaches their last
    // entry (a session text's last marker may sit an hour in): the import
    // starts again from the project's own length and grows it only to hold
    // the events and the video.
    if (state.savedProjectDuration >= 0.0f) project.totalDuration = state.savedProjectDuration;
    ImportDetections(state, project, plan.detections);
    ImportMarkers(state, project, plan.markers);

    // Every event in the project is checked, not only the new ones; one that ends past the length
    // extends it to its end plus 1 s.
    for (const Event& e : project.events) {
        const float end = e.time + e.duration;
        if (end > project.totalDuration && std::isfinite(end)) project.totalDuration = end + 1.0f;
    }
    const VideoPlayer& video = GlobalVideoPlayer;
    if (video.loaded) project.totalDuration = std::max(project.totalDuration, video.timelineOffset + video.duration);
    // After the length is settled: the last scene runs to the project's end.
    ImportScenes(state, project);
    // The import keeps the lengthened project.
    state.savedViewStart = state.savedViewSpan = state.savedProjectDuration = -1.0f;
    // The recipe keyword field is cleared after each import, so the next import does not reuse it.
    state.traceRecipeKeywords[0] = '\0';
    // The planned count after the room trim; events the project refused are not subtracted.
    return static_cast<std::int32_t>(plan.Size());
}

}  // namespace

// The same plan as ImportTraceSuggestions, made on the current project, but without the room trim,
// so it can exceed what an import would add.
std::int32_t CountTraceImport(const AppState& state) {
    return static_cast<std::int32_t>(PlanImport(state, CurrentProject, ImportScope{}).Size());
}

std::int32_t ImportTraceSuggestions(AppState& state, Project& project) {
    return RunImport(state, project, ImportScope{});
}

// The selection replaces the full lists as targets; the threshold, the work area and the source
// filter still apply.
std::int32_t ImportTraceSelection(AppState& state, Project& project) {
    ImportScope scope;
    scope.detections = &state.selectedDetections;
    scope.markers = &state.selectedMarkers;
    return RunImport(state, project, scope);
}

// The context menu's targets are imported as they are: no threshold, work area or source filter.
std::int32_t ImportTraceMenuTargets(AppState& state, Project& project) {
    ImportScope scope;
    scope.thresholdAndRange = false;
    scope.detections = &state.traceMenuDetections;
    scope.markers = &state.traceMenuMarkers;
    return RunImport(state, project, scope);
}

}  // namespace korvel
