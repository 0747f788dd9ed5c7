/*
 * Defines the global application state and two of its operations: admitting a path to the
 * recent-projects list, and clearing the imported markers, trace selections and trace pointer
 * state while leaving the analysis result in place.
 */
#include "project/app_state.h"

#include <algorithm>

namespace korvel {

AppState GlobalAppState;

bool IsValidRecentProjectPath(std::string_view path) {
    // A bare file name such as "song.kv" has no separator and is refused.
    if (path.find_first_of("/\\") == std::string_view::npos) return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Cast to unsigned so UTF-8 bytes (128 and above) pass; only bytes below 32 other than TAB
        // are rejected.
        if (byte < 32 && c != '\t') return false;
    }
    return true;
}

void AppState::AddRecentProject(const std::string& path) {
    if (path.empty() || !IsValidRecentProjectPath(path)) return;
    // Removing any earlier copy first moves a reopened path to the front instead of listing it
    // twice.
    std::erase(recentProjects, path);
    recentProjects.insert(recentProjects.begin(), path);
    // After the insert the oldest entry falls off: with ten kept, the eleventh path is dropped.
    if (recentProjects.size() > kMaxRecentProjects) recentProjects.resize(kMaxRecentProjects);
    recentMenuDirty = true;
}

void AppState::ResetTraceState() {
    markerEvents.clear();
    markerScenes.clear();
    markerSourcePath.clear();
    markersUnsaved = true;
    selectedDetections.clear();
    selectedMarkers.clear();
    traceMenuDetections.clear();
    traceMenuMarkers.clear();
    traceMarqueeBaseDetections.clear();
    traceMarqueeBaseMarkers.clear();
    traceImportRequested = false;
    traceMarkersImported = false;
    traceMarqueeActive = false;
    traceMarqueeAdditive = false;
    thresholdDragging = false;
    traceRecipeKeywords[0] = '\0';
    savedViewStart = savedViewSpan = savedProjectDuration = -1.0f;
    activeTraceMarkerKind = -1;
    activeTraceMarkerIndex = -1;
    traceSourceFilter = -1;
}

}  // namespace korvel
