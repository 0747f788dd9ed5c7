// The missing-sources card.
//
// [SECTION] Card state, the file type and the counts
// [SECTION] Refresh after a relink
// [SECTION] Actions
// [SECTION] Drawing
#include "ui/panels/missing_sources_card.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/background_job.h"
#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "library/file_id.h"
#include "library/folder_scan.h"
#include "library/missing_source.h"
#include "library/missing_sources.h"
#include "library/relink.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/panels/panel_look.h"

namespace korvel {

// ---------------------------------------------------------------------------
// [SECTION] Card state, the file type and the counts
// ---------------------------------------------------------------------------

MissingSourcesCardState MissingSourcesCard;

namespace {

// Returns the plural suffix for a count: "" only for exactly 1, "s" for 0, negatives and anything
// above 1.
const char* Plural(std::int32_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// Takes the text after the last dot as the extension for the file dialog's filter, so "kick.aif"
// gives "aif" and "loop.tar.gz" gives "gz". A name with no dot, like "kick", or ending in a dot,
// like "kick.", falls back to "wav".
std::string LocateFileExtension(const std::string& displayName) {
    const std::size_t dot = displayName.find_last_of('.');
    if (dot == std::string::npos || dot + 1 >= displayName.size()) return "wav";
    return displayName.substr(dot + 1);
}

std::string MissingSourceUseText(const MissingSource& entry) {
    return SourceUseText(entry.eventCount, entry.paletteCount);
}

// ---------------------------------------------------------------------------
// [SECTION] Refresh after a relink
// ---------------------------------------------------------------------------

namespace {

// The project's part of a refresh; only while the edit guard is open.
void RefreshProjectSources(bool render) {
    // The project is touched here, so callers reach this only after UiMayEditProject has said yes.
    AppState& state = GlobalAppState;
    // A relink is no edit of the designer's: no undo step, but the project
    // file now names other paths.
    if (RefreshSessionSourcePaths(CurrentProject)) state.unsavedChanges = true;
    // Rebuilds the missing list from the project that was just updated. Any list a caller was
    // iterating is replaced from here on.
    ScanMissingSources(true, UiClockSeconds());
    // The render cache is rebuilt only when at least one file was actually relinked.
    if (render) RebuildCache(true);
}

// The registry alone tells which entries resolve now; the project is not
// read while a job may be writing its layers.
void DropResolvedEntries(std::vector<MissingSource>& list) {
    // Keeps only the entries whose file id still resolves to an empty path. Anything the registry
    // now finds is dropped from the card straight away, without waiting for the full project
    // refresh.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const MissingSource& entry) { return !ResolvePathById(entry.fileId).empty(); }),
               list.end());
}

}  // namespace

// When the guard is closed, the project refresh is deferred to ServeWaitingRelinkRefresh.
// renderWaiting is ORed in, so a render asked for by an earlier deferred relink survives a later
// zero-count one. A count of 0 or below posts "No matching files found"; 3 posts "Relinked 3
// files".
void RefreshAfterRelink(std::int32_t relinked) {
    AppState& state = GlobalAppState;
    MissingSourcesCardState& card = MissingSourcesCard;
    if (UiMayEditProject(state)) {
        RefreshProjectSources(relinked >= 1);
    } else {
        DropResolvedEntries(state.MissingSources);
        card.projectRefreshWaiting = true;
        card.renderWaiting = card.renderWaiting || relinked >= 1;
    }
    if (relinked < 1) {
        PostStatus("No matching files found", kRelinkStatusSeconds);
    } else {
        char text[64];
        std::snprintf(text, sizeof text, "Relinked %d file%s", relinked, Plural(relinked));
        PostStatus(text, kRelinkStatusSeconds);
    }
}

void ServeWaitingRelinkRefresh() {
    MissingSourcesCardState& card = MissingSourcesCard;
    // Does nothing until a deferred refresh exists and the guard is open, so it can be called
    // every frame.
    if (!card.projectRefreshWaiting || !UiMayEditProject()) return;
    const bool render = card.renderWaiting;
    // Both flags are cleared before the refresh runs. A relink that arrives during it therefore
    // queues afresh instead of being lost.
    card.projectRefreshWaiting = false;
    card.renderWaiting = false;
    RefreshProjectSources(render);
}

// ---------------------------------------------------------------------------
// [SECTION] Actions
// ---------------------------------------------------------------------------

bool RelinkAllMissingSources() {
    // Always reports true, even when nothing matched, because RefreshAfterRelink ran either way
    // and the card's list may have been replaced.
    RefreshAfterRelink(RelinkAllMissing(GetFileIdRegistry()));
    return true;
}

bool LocateMissingFile(const MissingSource& entry) {
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    // Without a platform file dialog, nothing happens and false is returned.
    if (!hooks.openFileDialog) return false;
    // The refresh replaces the list the entry lives in.
    const FileId id = entry.fileId;
    const std::string chosen = hooks.openFileDialog("Locate Missing File", LocateFileExtension(entry.name));
    if (chosen.empty()) return false;
    // True only for a clean relink, which refreshed the list. When the content differs, the id and
    // path are parked for the "Use anyway" prompt and the list is left untouched.
    switch (RelinkFileId(GetFileIdRegistry(), id, chosen)) {
        case kRelinked:
            RefreshAfterRelink(1);
            return true;
        case kRelinkContentDiffers:
            MissingSourcesCard.pendingForceRelinkId = id;
            MissingSourcesCard.pendingForceRelinkPath = chosen;
            return false;
        default:
            PostStatus("Could not read the selected file", kRelinkStatusSeconds);
            return false;
    }
}

bool LocateMissingFolder() {
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    // Without a platform folder picker, nothing happens and false is returned.
    if (!hooks.pickFolder) return false;
    const std::string folder = hooks.pickFolder();
    if (folder.empty()) return false;
    // Only files passing IsSupportedAudioExtension are considered. Any chosen folder leads to a
    // refresh and true, even if it matches nothing.
    RefreshAfterRelink(RelinkFromFolder(GetFileIdRegistry(), folder, IsSupportedAudioExtension));
    return true;
}

bool UseAnywayForPendingFile() {
    MissingSourcesCardState& card = MissingSourcesCard;
    // The pending pair is consumed whatever the outcome; the explicit clears leave both members
    // empty after the moves. An empty id returns false without touching the registry.
    const FileId id = std::move(card.pendingForceRelinkId);
    const std::string path = std::move(card.pendingForceRelinkPath);
    card.pendingForceRelinkId.clear();
    card.pendingForceRelinkPath.clear();
    if (id.empty() || ForceRelinkFileId(GetFileIdRegistry(), id, path) != kRelinked) return false;
    RefreshAfterRelink(1);
    return true;
}

void CancelPendingForceRelink() {
    MissingSourcesCard.pendingForceRelinkId.clear();
    MissingSourcesCard.pendingForceRelinkPath.clear();
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------

namespace {

void ColouredText(std::uint32_t colour, const char* text) {
    // The push is paired with the pop below, so the colour applies to this one line of text only.
    ImGui::PushStyleColor(ImGuiCol_Text, panels::Col(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace

void DrawMissingSourcesCard(float width) {
    const std::vector<MissingSource>& list = GlobalAppState.MissingSources;
    const MissingSourcesCardState& card = MissingSourcesCard;

    ImGui::Dummy(ImVec2(width, 2.0f));
    char header[96];
    std::snprintf(header, sizeof header, "%s  MISSING SOURCES (%d)", icon::kUnlink, static_cast<int>(list.size()));
    ColouredText(ThemePalette.attention, header);
    ImGui::SameLine();
    const bool relinkAll = ImGui::SmallButton("Relink all##msRelinkAll");

    bool refreshed = false;
    // The loop stops at the first action that refreshed. After that, `list` may refer to a
    // replaced vector, so no further entry is read.
    for (std::size_t i = 0; i < list.size() && !refreshed; ++i) {
        // A copy: any action's refresh replaces the list.
        const MissingSource entry = list[i];
        // The per-file id scope is what keeps the identical "##msFile" style labels distinct
        // across rows.
        ImGui::PushID(entry.fileId.c_str());
        ColouredText(ThemePalette.textPrimary, entry.name.c_str());
        ColouredText(ThemePalette.textMuted, MissingSourceUseText(entry).c_str());
        ColouredText(ThemePalette.textMuted, entry.lastKnownPath.c_str());
        if (ImGui::IsItemHovered()) ShowTooltip("Last-known location");

        if (ImGui::SmallButton("Locate...##msFile")) refreshed = LocateMissingFile(entry);
        ImGui::SameLine();
        // The button is still drawn after an earlier refresh so the row keeps its layout. Only its
        // action is skipped.
        if (ImGui::SmallButton("Locate folder...##msFolder") && !refreshed) refreshed = LocateMissingFolder();
        // The content-differs prompt appears only under the entry whose id matches the parked one.
        if (!refreshed && card.pendingForceRelinkId == entry.fileId) {
            ColouredText(ThemePalette.attention, "Selected file has different content.");
            if (ImGui::SmallButton("Use anyway##msForce")) refreshed = UseAnywayForPendingFile();
            ImGui::SameLine();
            if (ImGui::SmallButton("Cancel##msForceCancel")) CancelPendingForceRelink();
        }
        ImGui::Dummy(ImVec2(width, 4.0f));
        ImGui::PopID();
        // Pressed in the header, it runs once the first entry is drawn.
        if (relinkAll && !refreshed) refreshed = RelinkAllMissingSources();
    }
    ImGui::Separator();
    ImGui::Dummy(ImVec2(width, 4.0f));
}

}  // namespace korvel
