// The events tab: the inspector child and the events list beside it.
//
// [SECTION] Metrics and row helpers
// [SECTION] Single-event form: header
// [SECTION] Single-event form: rows under the header
// [SECTION] Single-event form: curve editors and sync marker
// [SECTION] Single-event form: bottom row
// [SECTION] Single-event form: right column
// [SECTION] The tab
#include "ui/timeline/events_tab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame/style.h"
#include "app/theme.h"
#include "app/frame_work.h"
#include "app/ui_layout.h"
#include "engine/published_layers.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "picture/trace_analysis.h"
#include "picture/video_player.h"
#include "ui/panels/keyword_input.h"
#include "ui/panels/palette_filter_picker.h"
#include "ui/panels/panel_look.h"
#include "ui/timeline/batch_editor.h"
#include "ui/timeline/bed_section.h"
#include "ui/timeline/clip_section.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/event_list.h"
#include "ui/timeline/event_kind_icons.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/timeline/recipe_panel.h"
#include "ui/timeline/text_fit.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

using panels::AlphaByte;
using panels::ColourVec;
namespace {

// Icon-font glyphs (UTF-8).
constexpr const char* kGlyphPin = "\xef\x89\xb6";       // U+F276
constexpr const char* kGlyphTrace = "\xef\x85\x80";     // U+F140

// ---------------------------------------------------------------------------
// [SECTION] Metrics and row helpers
// ---------------------------------------------------------------------------

// Rows sit g apart instead of the style's item spacing.
void NextRow(const InspectorMetrics& m) {
    // GetCursorPosY after an item already includes the style's ItemSpacing.y. Taking that off and
    // adding m.gap spaces rows by the gap alone. Setting x to the padding starts every row at the
    // left edge.
    const float y = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + m.gap;
    ImGui::SetCursorPos(ImVec2(m.padding, y));
}

// `text` cut to whole characters and "…" where it would pass `width`.
std::string FitWidth(std::string_view text, float width) {
    // FitPrefix is given a width test, not a width. Each candidate prefix is measured as a byte
    // range, because a string_view need not end in a null.
    return FitPrefix(text, [width](std::string_view shown) {
        return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x <= width;
    });
}

// ---------------------------------------------------------------------------
// [SECTION] Single-event form: header
// ---------------------------------------------------------------------------

void DrawKindButton(AppState& state, Project& project, std::int32_t index, float fh) {
    const Event& event = project.events[static_cast<std::size_t>(index)];
    // The kind is clamped into 0..kEventKindCount-1 before it picks the colour, the icon and the
    // EventKindNames entry, so an out-of-range shape still indexes inside those tables.
    const int kind = std::clamp(event.shape, 0, kEventKindCount - 1);
    const std::uint32_t colour = GetEventKindColor(kind, 200);
    const bool muted = event.muted;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The vertical padding is used on both axes, and with the fh-by-fh size this keeps the icon in
    // a square button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    // A muted event's button is dimmer in every state (fills of 0.12, 0.18 and 0.25 against 0.28,
    // 0.42 and 0.55), and its icon drops from alpha 220 to 80.
    ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ColorWithAlpha(colour, AlphaByte(muted ? 0.12f : 0.28f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColourVec(ColorWithAlpha(colour, AlphaByte(muted ? 0.18f : 0.42f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColourVec(ColorWithAlpha(colour, AlphaByte(muted ? 0.25f : 0.55f))));
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(ColorWithAlpha(colour, muted ? 80 : 220)));
    char label[32];
    std::snprintf(label, sizeof(label), "%s##shapemute", EventKindIcon(kind));
    const bool clicked = ImGui::Button(label, ImVec2(fh, fh));
    NoteInspectorItem("kind");
    // The four colours and one variable come off before the hover query. That query reads the last
    // item, so it still sees the button.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    const char* name = EventKindNames[static_cast<std::size_t>(kind)];
    if (ImGui::IsItemHovered()) {
        if (muted) {
            ShowTooltip("Unmute %s (M)", name);
        } else {
            ShowTooltip("%s \xe2\x80\x94 click to mute (M)", name);
        }
    }
    // The mute is toggled after the styles are popped, and it goes through LivePlaybackEngine as
    // well as the project.
    if (clicked) ToggleEventMute(state, project, LivePlaybackEngine, index);
}

void DrawLockAndRebuild(AppState& state, Project& project, std::int32_t index, float g) {
    Event& event = project.events[static_cast<std::size_t>(index)];
    const bool muted = event.muted;
    char label[32];
    PushCompactButtonStyle();
    // Clip and Bed events show a locked icon that cannot be pressed, and they get no rebuild
    // button. The early return still pops the compact style pushed above.
    if (IsKind(event.shape, EventKind::Clip) || IsKind(event.shape, EventKind::Bed)) {
        ImGui::BeginDisabled();
        std::snprintf(label, sizeof(label), "%s##lock", icon::kLocked);
        ImGui::Button(label);
        NoteInspectorItem("lock");
        ImGui::EndDisabled();
        if (!muted) {
            ShowItemTooltip("%s", IsKind(event.shape, EventKind::Clip) ? "Clip events are always locked"
                                                                         : "Bed events are always locked");
        }
        PopColors4Vars2();
        return;
    }
    // The scene link outranks the lock for the icon colour: a linked event is tinted with the
    // muted accent whatever its lock state.
    const std::uint32_t text = event.sceneLink >= 0 ? ThemePalette.accentMuted
                               : event.locked       ? ThemePalette.textSecondary
                                                    : ThemePalette.textMuted;
    std::snprintf(label, sizeof(label), "%s##lock", event.locked ? icon::kLocked : icon::kUnlocked);
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(text));
    if (ImGui::Button(label)) ToggleEventLock(event);
    NoteInspectorItem("lock");
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        if (event.sceneLink >= 0) {
            ShowTooltip("Scene-linked \xe2\x80\x94 timing follows scene");
        } else if (event.locked) {
            ShowTooltip("Locked \xe2\x80\x94 protected from rebuilding\nClick to unlock");
        } else {
            ShowTooltip("Click to lock (protect from rebuilding)");
        }
    }
    ImGui::SameLine(0.0f, g);
    // CanRebuildEvent takes no index, so whether the button is enabled does not depend on which
    // event is shown.
    const bool canRebuild = CanRebuildEvent(state, project);
    ImGui::BeginDisabled(!canRebuild);
    std::snprintf(label, sizeof(label), "%s##revise", icon::kRotate);
    if (ImGui::Button(label)) RequestEventRebuild(state, project, index);
    NoteInspectorItem("rebuild");
    ImGui::EndDisabled();
    // There is no tooltip while muted, because DrawSingleEvent has the whole row disabled then.
    if (!muted) ShowItemTooltip("Rebuild this event");
    PopColors4Vars2();
}

// ---------------------------------------------------------------------------
// [SECTION] Single-event form: rows under the header
// ---------------------------------------------------------------------------

// Each finished edit of the form is one undo step, from the widget's
// activation to its end. UI thread only.
EditGesture KeywordGesture;
EditGesture GainGesture;
EditGesture PitchGesture;
EditGesture WeightGesture;
EditGesture IntensityGesture;
// Whether the keyword field was the active widget in the last frame: its
// list window is the last item after it, so the item queries do not see it.
bool KeywordFieldWasActive = false;

// Each test is handed to the matching gesture and compares only the one field that gesture edits.
bool KeywordsDiffer(const Event& a, const Event& b) { return std::strcmp(a.keywords, b.keywords) != 0; }
bool GainDiffers(const Event& a, const Event& b) { return a.gain != b.gain; }
bool PitchDiffers(const Event& a, const Event& b) { return a.pitchVariation != b.pitchVariation; }
bool WeightOffsetDiffers(const Event& a, const Event& b) { return a.weightOffset != b.weightOffset; }
bool IntensityScaleDiffers(const Event& a, const Event& b) { return a.intensityScale != b.intensityScale; }

void DrawKeywordRow(AppState& state, const Project& project, std::int32_t index, Event& event,
                    const InspectorMetrics& m, float fh) {
    // The text is copied before the field is drawn, because the field writes into event.keywords
    // in place and may already have changed it by the time the activation is seen.
    char before[sizeof(Event::keywords)];
    std::memcpy(before, event.keywords, sizeof(before));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.windowBg));
    const ImGuiID field = ImGui::GetID("##evkeywords");
    DrawKeywordInput("##evkeywords", "keywords...", event.keywords, static_cast<int>(sizeof(event.keywords)),
                     SoundLibrary.keywordIndex, m.contentWidth - fh - m.gap, ImGuiInputTextFlags_None);
    NoteInspectorItem("keywords");
    ImGui::PopStyleColor();
    // Activation and release are read from the active ID against the last frame, not from item
    // queries (see KeywordFieldWasActive).
    const bool active = ImGui::GetActiveID() == field;
    if (active && !KeywordFieldWasActive) {
        // The field may take its first characters in the frame it activates.
        BeginEditGesture(KeywordGesture, project, {index}, KeywordsDiffer, "Keywords");
        // The gesture's stored copy is overwritten with the text from before this frame, so an
        // undo returns to what the field held before its first keystroke.
        if (!KeywordGesture.before.empty()) std::memcpy(KeywordGesture.before[0].second.keywords, before, sizeof(before));
    }
    if (!active && KeywordFieldWasActive) {
        EndEditGesture(KeywordGesture, project);
        // Recorded now, or back as it began (Escape).
        state.unsavedChanges.MarkUnrecorded(false);
    }
    KeywordFieldWasActive = active;
    // The words typed so far are one undo step once the field lets go; a
    // mark of its own would outlive an undo of that step.
    if (active && !KeywordGesture.before.empty()) {
        // While typing, the project counts as changed only if the text differs from where the
        // gesture began. Typing and then erasing back clears the mark.
        state.unsavedChanges.MarkUnrecorded(KeywordsDiffer(KeywordGesture.before[0].second, event));
    }
}

// The filter and pin lines keep clear of the right column, whose buttons
// move up into their rows when the inspector is short.
void DrawPaletteFilterLine(AppState& state, Project& project, const Event& event, float width) {
    // "~none~" is not shown as text: it becomes "No libraries assigned" in a reddish colour.
    const bool none = std::strcmp(event.libFilter, "~none~") == 0;
    const std::string text = std::string(icon::kFilter) + "  " + (none ? "No libraries assigned" : event.libFilter);
    const std::string shown = FitWidth(text, width);
    const ImVec4 colour = none ? ImVec4(0.8f, 0.5f, 0.5f, 0.6f) : ColourVec(ColorWithAlpha(ThemePalette.positive, 153));
    ImGui::TextColored(colour, "%s", shown.c_str());
    NoteInspectorItem("filter");
    if (ImGui::IsItemHovered()) {
        // The full filter goes into the tooltip only when FitWidth cut it, which is told by
        // comparing shown with text.
        if (shown != text && !none) {
            ShowTooltip("%s\nClick to clear palette filter", event.libFilter);
        } else {
            ShowTooltip("Click to clear palette filter");
        }
        // A text item is not a button, so a click is read while it is hovered. The clear applies
        // to the selection, not only to this event.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ClearSelectionPaletteFilter(state, project);
    }
}

// A running build may relink or append pinned paths: they are copied under
// its storage lock.
std::vector<std::string> PinnedFilesOf(const AppState& state, const Event& event) {
    // JobReadLock is told whether a background job is active, read with acquire ordering. The copy
    // is returned by value, so the caller draws without holding the lock.
    const auto lock = JobReadLock(state.backgroundJob.active.load(std::memory_order_acquire));
    return event.pinnedFiles;
}

// The words the last build found no file for; a running build writes them
// under its storage lock, so they are copied under it.
std::string UnmatchedWordsOf(const AppState& state, const Event& event) {
    const auto lock = JobReadLock(state.backgroundJob.active.load(std::memory_order_acquire));
    return event.unmatchedWords;
}

void DrawUnmatchedWordsLine(const std::string& words, float width) {
    const std::string text = FitWidth("No sound matched: " + words, width);
    ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", text.c_str());
    NoteInspectorItem("unmatched");
}

// How many of the last build's layers hold the event's words, when some do
// not; copied under the build's storage lock as the words are.
std::string WordMatchesOf(const AppState& state, const Event& event) {
    const auto lock = JobReadLock(state.backgroundJob.active.load(std::memory_order_acquire));
    return event.wordMatches;
}

void DrawWordMatchesLine(const std::string& counts, float width) {
    ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", FitWidth(counts, width).c_str());
    NoteInspectorItem("matches");
}

void DrawPinnedLine(AppState& state, Event& event, const std::vector<std::string>& pinned, float width) {
    char text[64];
    // The count is formatted into a 64-byte buffer and then cut to the column width.
    std::snprintf(text, sizeof(text), "%s %d pinned", kGlyphPin, static_cast<int>(pinned.size()));
    ImGui::TextColored(ImVec4(0.4f, 0.7f, 1.0f, 0.7f), "%s", FitWidth(text, width).c_str());
    NoteInspectorItem("pinned");
    if (!ImGui::IsItemHovered()) return;
    std::string tip = "Pinned files:\n";
    for (const std::string& path : pinned) {
        // Only the part after the last '/' is listed; a path with no slash is shown whole.
        const std::size_t slash = path.find_last_of('/');
        tip += "  ";
        tip += slash == std::string::npos ? path : path.substr(slash + 1);
        tip += '\n';
    }
    tip += "Click to unpin all";
    ShowTooltip("%s", tip.c_str());
    // Unpinning needs both a click on the hovered line and UiMayEditProject, so it does nothing
    // while editing is closed.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && UiMayEditProject(state)) ClearEventPins(state, event);
}

// ---------------------------------------------------------------------------
// [SECTION] Single-event form: curve editors and sync marker
// ---------------------------------------------------------------------------

// The event whose sync point the pointer drags, or -1. UI thread only.
std::int32_t SyncDragEvent = -1;

bool SceneLinkValid(const Project& project, const Event& event) {
    // A link counts only when it indexes an existing scene: a negative link and an index past the
    // end are both treated as no link.
    return event.sceneLink >= 0 && event.sceneLink < static_cast<std::int32_t>(project.scenes.size());
}

// This is the shared geometry of the two stacked curve editors. y0 is the weight editor's top
// relative to the window, and width and height belong to each editor.
struct EditorPlace {
    float y0 = 0.0f;
    float width = 0.0f;   // ew
    float height = 0.0f;  // eh
};

EditorPlace PlaceEditors(const Project& project, const Event& event, const InspectorMetrics& m, float fh,
                         float firstRowY, float nextRowY) {
    EditorPlace e;
    // The editors leave room for the right column, which is one button and a gap taken off the
    // content width.
    e.width = m.contentWidth - fh - m.gap;
    // The editors start at least one row below the first row, or lower when the rows drawn above
    // already reach further down.
    e.y0 = std::max(firstRowY + fh + m.gap, nextRowY);
    const bool sceneRow = (IsKind(event.shape, EventKind::Fill) || IsKind(event.shape, EventKind::Bed)) &&
                          SceneLinkValid(project, event);
    // reserve keeps one row above the bottom row for the scene name. With height 300, padding 12,
    // fh 24, gap 7.2, y0 100 and no reserve, yb is 264 and each editor gets (264 − 7.2 − 100 −
    // 7.2) / 2 = 74.8.
    const float reserve = sceneRow ? fh + m.gap : 0.0f;
    const float yb = m.height - m.padding - fh;
    // The two editors share what the rows above and below leave; a least
    // height would only push the lower one under the bottom row.
    e.height = std::max(0.0f, (yb - m.gap - reserve - e.y0 - m.gap) / 2.0f);
    return e;
}

// The marker's hot test and drag; true while it is hot or dragged, so that
// the intensity editor's vertical drag stays out of its way.
bool UpdateSyncMarker(AppState& state, Event& event, std::int32_t index, ImVec2 min, const EditorPlace& e) {
    const ImGuiIO& io = ImGui::GetIO();
    // The marker's x is the sync point's share of the duration across the editor: an offset of 0.5
    // in a 2.0 event, in a 200 px editor, sits 50 px in. The caller only gets here when the
    // duration is over 0.001.
    const float x = min.x + event.syncOffset / event.duration * e.width;
    // The marker is hot when the pointer is within 6 px of it and inside the editor's height, with
    // Alt up, the event unmuted and this window hovered.
    const bool hot = std::fabs(io.MousePos.x - x) <= 6.0f && io.MousePos.y >= min.y &&
                     io.MousePos.y <= min.y + e.height && !io.KeyAlt && !event.muted &&
                     ImGui::IsWindowHovered();
    if (hot) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            // One undo step is pushed at the press, before any move, so the whole drag undoes at
            // once.
            PushUndo("Sync Point");
            SyncDragEvent = index;
        }
    }
    // Only SyncDragEvent is checked here, so the drag goes on off the marker while the button is
    // held; releasing the button ends it.
    if (SyncDragEvent == index) {
        if (io.MouseDown[0]) {
            // The pointer becomes a fraction across the editor: 50 px into 200 px gives 0.25. A
            // zero width gives 0 instead of a division by zero.
            MoveSyncPoint(state, event, e.width > 0.0f ? (io.MousePos.x - min.x) / e.width : 0.0f);
        } else {
            SyncDragEvent = -1;
        }
    }
    return hot || SyncDragEvent == index;
}

void DrawSyncMarker(ImDrawList* dl, const Event& event, ImVec2 min, const EditorPlace& e, bool hot) {
    const float x = min.x + event.syncOffset / event.duration * e.width;
    // A muted event's marker is faint, a hot or dragged marker takes the event accent, and
    // otherwise it uses the alternate curve colour.
    const std::uint32_t colour = event.muted ? ColorWithAlpha(ThemePalette.textMuted, 40)
                                 : hot       ? ThemePalette.eventAccent
                                             : ThemePalette.curveLineAlt;
    dl->AddLine(ImVec2(x, min.y), ImVec2(x, min.y + e.height), colour, 2.0f);
    dl->AddTriangleFilled(ImVec2(x, min.y + 5.0f), ImVec2(x + 4.0f, min.y), ImVec2(x - 4.0f, min.y), colour);
}

void DrawCurveEditors(AppState& state, Project& project, std::int32_t index, const InspectorMetrics& m,
                      const EditorPlace& e) {
    Event& event = project.events[static_cast<std::size_t>(index)];
    const int kind = event.shape;
    const bool spot = IsKind(kind, EventKind::Spot);
    // A muted event's editors are drawn at a quarter opacity.
    const float opacity = event.muted ? 0.25f : 1.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 size(e.width, e.height);
    // Clip and Bed get no weight editor. Clip then returns before the intensity editor as well, so
    // Bed keeps only the lower one.
    if (!IsKind(kind, EventKind::Clip) && !IsKind(kind, EventKind::Bed)) {
        float dy = 0.0f;
        DrawCurveEditor("##cW", event.weight, ImVec2(origin.x + m.padding, origin.y + e.y0), size, WeightColorMid, dl,
                        event.weightOffset, 1.0f, spot, true, &dy, false, opacity);
        NoteInspectorItem("weight");
        // The double-click is read right after the editor is drawn. The reset runs after the drag
        // is applied, so it wins within the same frame.
        const bool reset = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        const bool activated = ImGui::IsItemActivated();
        const bool deactivated = ImGui::IsItemDeactivated();
        if (activated) BeginEditGesture(WeightGesture, project, {index}, WeightOffsetDiffers, "Weight");
        DragWeightOffset(state, event, dy, e.height);
        if (reset) ResetWeightOffset(state, event);
        if (deactivated) EndEditGesture(WeightGesture, project);
    }
    if (IsKind(kind, EventKind::Clip)) return;
    // The intensity editor sits one gap under the weight editor's slot even for Bed, whose layer
    // list takes that slot.
    const ImVec2 min(origin.x + m.padding, origin.y + e.y0 + e.height + m.gap);
    if (IsKind(kind, EventKind::Fill) || IsKind(kind, EventKind::Bed)) {
        // These kinds always play their drawn curve; the value is implied,
        // so forcing it is no edit.
        event.intensityMode = kIntensityDrawn;
        DrawCurveEditor("##cI", event.intensity, min, size, ThemePalette.curveLine, dl, 0.0f, 1.0f, false, false,
                        nullptr, true, opacity);
        NoteInspectorItem("intensity");
        return;
    }
    // The sync marker appears only when intensity follows the sync point and the duration is large
    // enough to divide by.
    const bool marker = event.duration > 0.001f && event.intensityMode == kIntensityFollowsSync;
    const bool syncBusy = marker && UpdateSyncMarker(state, event, index, min, e);
    float dy = 0.0f;
    const bool noPaint = spot || IsKind(kind, EventKind::Bloom) || IsKind(kind, EventKind::Contour);
    DrawCurveEditor("##cI", event.intensity, min, size, ThemePalette.curveLine, dl, 0.0f, event.intensityScale,
                    noPaint, false, syncBusy ? nullptr : &dy, false, opacity);
    NoteInspectorItem("intensity");
    // The reset is held off while this event's sync point is dragged, so a double-click on the
    // marker does not also reset the scale.
    const bool reset = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) &&
                       SyncDragEvent != index;
    const bool activated = ImGui::IsItemActivated();
    const bool deactivated = ImGui::IsItemDeactivated();
    if (activated) BeginEditGesture(IntensityGesture, project, {index}, IntensityScaleDiffers, "Intensity");
    DragIntensityScale(state, event, dy, e.height);
    if (reset) ResetIntensityScale(state, event);
    if (deactivated) EndEditGesture(IntensityGesture, project);
    // The marker is drawn after the curve, so it sits on top of it.
    if (marker) DrawSyncMarker(dl, event, min, e, syncBusy);
}

// ---------------------------------------------------------------------------
// [SECTION] Single-event form: bottom row
// ---------------------------------------------------------------------------

// Whether each drag was hovered last frame, only to brighten its text.
bool GainHovered = false;
bool PitchHovered = false;

// This pushes four colours, which the callers pop with PopStyleColor(4). Hovering changes only the
// text, from secondary to primary.
void PushBottomRowColours(bool hovered) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(hovered ? ThemePalette.textPrimary : ThemePalette.textSecondary));
}

// Whether the Clip's "Offset" and timecode fit beside a gain drag of
// `gainWidth` that shows its widest value whole; else they take a row of
// their own above the gain.
float GainFieldNeed() { return ImGui::CalcTextSize("-24.0 dB").x + 2.0f * ImGui::GetStyle().FramePadding.x; }

// Example: a 300 px row, a 90 px gain, a 7 px gap and a 45 px "Offset" label leave 300 − 90 − 7 −
// 45 − 7 = 151 px for the timecode.
bool ClipOffsetBesideGain(float rowWidth, float gainWidth, float gap) {
    const float timecodeNeed = ImGui::CalcTextSize("00:00:00:00").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const float rest = rowWidth - gainWidth - gap - ImGui::CalcTextSize("Offset").x - gap;
    return gainWidth >= GainFieldNeed() && rest >= timecodeNeed;
}

// The linked scene's name and its crossfade, above the bottom row.
void DrawSceneRow(AppState& state, const Project& project, Event& event, const InspectorMetrics& m,
                  const EditorPlace& e, float fh) {
    // The scene row sits one row and a gap above the bottom row, in the space PlaceEditors
    // reserved when the link is valid.
    const float y = m.height - m.padding - fh - fh - m.gap;
    const float dragWidth = std::max(3.2f * m.fontSize, 40.0f);
    // The name gets the editor width less the crossfade drag (3.2 font sizes, at least 40 px) and
    // one gap.
    const float limit = e.width - dragWidth - m.gap;
    const std::string name = project.scenes[static_cast<std::size_t>(event.sceneLink)].name;
    const std::string text = FitWidth(std::string(icon::kLink) + "  " + name, limit);
    ImGui::SetCursorPos(ImVec2(m.padding, y));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ColourVec(ThemePalette.textSecondary), "%s", text.c_str());
    NoteInspectorItem("scene");
    if (ImGui::IsItemHovered()) ShowTooltip("Linked scene \xe2\x80\x94 use the clapperboard to change or unlink");
    const float width = ImGui::CalcTextSize(text.c_str()).x;
    // The drag follows the name's drawn width, not the limit, so a short name leaves no hole.
    ImGui::SetCursorPos(ImVec2(width + m.padding + m.gap, y));
    PushBottomRowColours(false);
    int frames = event.sceneCrossfade;
    ImGui::SetNextItemWidth(dragWidth);
    // Frames run from 0 to 120, and only a changed value reaches SetSceneCrossfade.
    if (ImGui::DragInt("##scenexf", &frames, 0.2f, 0, 120, "%df")) SetSceneCrossfade(state, event, frames);
    NoteInspectorItem("scenexf");
    ImGui::PopStyleColor(4);
    ShowItemTooltip("Crossfade at scene boundaries (frames)");
}

void DrawBottomRow(AppState& state, Project& project, std::int32_t index, const InspectorMetrics& m,
                   const EditorPlace& e, float fh) {
    Event& event = project.events[static_cast<std::size_t>(index)];
    const float yb = m.height - m.padding - fh;
    const bool clip = IsKind(event.shape, EventKind::Clip);
    // Non-Clip events split the editor width between gain and pitch: with e.width 200 and gap 7,
    // each drag is 96.5 px.
    float width = (e.width - m.gap) / 2.0f;
    bool offsetBeside = false;
    if (clip) {
        // A Clip's gain first tries the narrow width from ClipGainWidth. If the offset field will
        // not fit beside it, the offset moves one row up and the gain widens to show its widest
        // value, but never past the editor width.
        const float narrow = ClipGainWidth(e.width - m.gap, m.gap);
        offsetBeside = ClipOffsetBesideGain(e.width, narrow, m.gap);
        // Alone on its row, the gain takes what its widest value needs.
        width = offsetBeside ? narrow : std::min(e.width, std::max(width, GainFieldNeed()));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    if (clip && !offsetBeside) {
        ImGui::SetCursorPos(ImVec2(m.padding, yb - fh - m.gap));
        // In that case the offset field is drawn first, on the row above, instead of beside the
        // gain.
        DrawClipOffsetField(state, project, index, m.gap, m.padding + e.width, false);
    }
    ImGui::SetCursorPos(ImVec2(m.padding, yb));

    PushBottomRowColours(GainHovered);
    // The drag edits decibels clamped between kGainFloorDb and 0. Only a changed value goes back
    // through SetEventGainDb, which is also given the live engine.
    float db = GainToDb(event.gain);
    ImGui::SetNextItemWidth(width);
    const bool gainEdited = ImGui::DragFloat("##evgain", &db, 0.1f, kGainFloorDb, 0.0f, GainDragFormat(width),
                                             ImGuiSliderFlags_AlwaysClamp);
    // The gesture begins before the first value is applied in the same frame, so its step holds
    // the gain from before the drag.
    if (ImGui::IsItemActivated()) BeginEditGesture(GainGesture, project, {index}, GainDiffers, "Gain");
    if (gainEdited) SetEventGainDb(state, project, LivePlaybackEngine, index, db);
    if (ImGui::IsItemDeactivated()) EndEditGesture(GainGesture, project);
    NoteInspectorItem("gain");
    // This hover result colours the text in the next frame, since the colours are pushed before
    // the drag.
    GainHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor(4);
    if (GainHovered) ShowTooltip("Event volume (dB)");
    if (offsetBeside) DrawClipOffsetField(state, project, index, m.gap, m.padding + e.width, true);

    // The stereo flag follows the bus; a copy, so it marks nothing.
    const std::int32_t group = std::clamp(EffectiveGroup(event), 0, kTrackGroupCount - 1);
    // The group is clamped into the layout's range before it indexes a bus. The write repeats
    // every frame, so the event always shows its bus's stereo flag.
    event.stereo = project.trackLayout.groups[static_cast<std::size_t>(group)].stereo;

    if (!IsKind(event.shape, EventKind::Clip) && !IsKind(event.shape, EventKind::Bed)) {
        ImGui::SameLine(0.0f, m.gap);
        PushBottomRowColours(PitchHovered);
        // Pitch variation is stored as a fraction of 24 semitones, so 0.5 shows as 12. The drag is
        // clamped to 0..24 before SetPitchVariation gets the semitones.
        float semitones = event.pitchVariation * 24.0f;
        ImGui::SetNextItemWidth(width);
        const bool pitchEdited = ImGui::DragFloat("##evpitch", &semitones, 0.5f, 0.0f, 24.0f,
                                                  PitchVariationFormat(width), ImGuiSliderFlags_AlwaysClamp);
        if (ImGui::IsItemActivated()) BeginEditGesture(PitchGesture, project, {index}, PitchDiffers, "Pitch Variation");
        if (pitchEdited) SetPitchVariation(state, event, semitones);
        if (ImGui::IsItemDeactivated()) EndEditGesture(PitchGesture, project);
        NoteInspectorItem("pitch");
        PitchHovered = ImGui::IsItemHovered();
        ImGui::PopStyleColor(4);
        if (PitchHovered) ShowTooltip("Pitch variation (\xc2\xb1 semitones, 0=off)");
    }
    // This is the same condition PlaceEditors uses for its reserve, so the scene row always has
    // its space.
    if ((IsKind(event.shape, EventKind::Fill) || IsKind(event.shape, EventKind::Bed)) &&
        SceneLinkValid(project, event)) {
        DrawSceneRow(state, project, event, m, e, fh);
    }
    ImGui::PopStyleVar();
}

// ---------------------------------------------------------------------------
// [SECTION] Single-event form: right column
// ---------------------------------------------------------------------------

void SquareButtonAt(float x, float y) { ImGui::SetCursorPos(ImVec2(x, y)); }

void DrawSceneLinkButton(AppState& state, Project& project, Event& event, float x, float y, float fh) {
    SquareButtonAt(x, y);
    char label[32];
    std::snprintf(label, sizeof(label), "%s##scenelink", icon::kLink);
    // With no scenes the button is disabled, so the popup cannot be opened from it.
    const bool noScenes = project.scenes.empty();
    ImGui::BeginDisabled(noScenes);
    if (ImGui::Button(label, ImVec2(fh, fh))) ImGui::OpenPopup("##scenelinkpop");
    NoteInspectorItem("scenelink");
    ImGui::EndDisabled();
    if (SceneLinkValid(project, event)) {
        ShowItemTooltip("Linked: %s", project.scenes[static_cast<std::size_t>(event.sceneLink)].name);
    } else {
        ShowItemTooltip("%s", noScenes ? "Link to scene (no scenes available)" : "Link to scene");
    }
    // PushPanelStyle's result tells PopPanelStyle whether a font was pushed. The pair wraps the
    // popup whether or not it is open.
    const bool pushedFont = PushPanelStyle();
    if (ImGui::BeginPopup("##scenelinkpop")) {
        if (SceneLinkValid(project, event)) {
            if (ImGui::Selectable("Unlink")) LinkEventScene(state, event, -1);
            ImGui::Separator();
        }
        for (std::size_t i = 0; i < project.scenes.size(); ++i) {
            // Pushing the index as an ID keeps scenes with equal names apart.
            ImGui::PushID(static_cast<int>(i));
            // The linked scene is shown as selected; choosing it again relinks the same index.
            if (ImGui::Selectable(project.scenes[i].name, event.sceneLink == static_cast<std::int32_t>(i))) {
                LinkEventScene(state, event, static_cast<std::int32_t>(i));
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    PopPanelStyle(pushedFont);
}

// The event's palette filter; a change applies to every selected event
// but Clips, as one undo step.
void DrawFilterTool(AppState& state, Project& project, std::int32_t index, float x, float y, float fh) {
    Event& event = project.events[static_cast<std::size_t>(index)];
    SquareButtonAt(x, y);
    char before[sizeof(Event::libFilter)];
    // The filter is copied before the picker is drawn, because the picker changes it in place.
    std::memcpy(before, event.libFilter, sizeof(before));
    if (DrawPaletteFilterPicker("##libfilterpanel", event.libFilter, static_cast<int>(sizeof(event.libFilter)),
                                SoundLibrary, fh, 8000)) {
        // The picker writes the field in place: the step gets it
        // back as it was before this change.
        UndoSnapshot snapshot = CaptureUndoSnapshot();
        // The snapshot is taken after the picker wrote but before any other event is touched, so
        // only this event needs its old filter put back.
        std::memcpy(snapshot.events[static_cast<std::size_t>(index)].libFilter, before, sizeof(before));
        PushUndoSnapshot(std::move(snapshot), "Palette Filter");
        // Clips are skipped, and so is this event, which the picker already set; a null from
        // FindEvent skips that index.
        for (std::int32_t other : state.selectedEvents) {
            Event* o = FindEvent(project, other);
            if (o == nullptr || o == &event || IsKind(o->shape, EventKind::Clip)) continue;
            std::memcpy(o->libFilter, event.libFilter, sizeof(o->libFilter));
        }
}
// This item is noted whether or not the picker changed anything.
NoteInspectorItem("libfilter");
}

// A Fill's number of spectral layers.
void DrawFillLayersTool(AppState& state, Event& event, float x, float y, float fh) {
    PushCompactButtonStyle();
    SquareButtonAt(x, y);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(ThemePalette.textSecondary));
    // A count below 1 shows as 3 in the drag, while the tooltip calls 0 "Auto". The drag keeps
    // values from 1 to 24.
    int layers = event.fillLayers < 1 ? 3 : event.fillLayers;
    ImGui::SetNextItemWidth(fh);
    if (ImGui::DragInt("##layers", &layers, 0.15f, 1, 24, "%d", ImGuiSliderFlags_AlwaysClamp)) {
        SetFillLayers(state, event, layers);
}
NoteInspectorItem("layers");
ImGui::PopStyleColor(4);
char count[16];
// The tooltip reads the field after any change made in this frame.
std::snprintf(count, sizeof(count), "%d", event.fillLayers);
ShowItemTooltip("Spectral layers: %s\n1-2: single body, weight curve selects band\n3+: full spectral "
                "layering\nDrag to change, double-click to type",
                event.fillLayers == 0 ? "Auto" : count);
PopColors4Vars2();
}

// The event's bus, FX A or FX B, in the bus's colour.
void DrawBusTool(Project& project, std::int32_t index, float x, float y, float fh) {
    const Event& event = project.events[static_cast<std::size_t>(index)];
    PushCompactButtonStyle();
    SquareButtonAt(x, y);
    // Group 2 shows as B; every other group shows as A in group 1's colour. What a click makes of
    // it is up to ToggleEventBus.
    const bool onB = EffectiveGroup(event) == 2;
    const std::uint32_t colour = GetGroupColour(onB ? 2 : 1);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ColorWithAlpha(colour, AlphaByte(0.55f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColourVec(ColorWithAlpha(colour, AlphaByte(0.75f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColourVec(ColorWithAlpha(colour, AlphaByte(0.45f))));
    if (ImGui::Button(onB ? "B##easybus" : "A##easybus", ImVec2(fh, fh))) ToggleEventBus(project, index);
    NoteInspectorItem("bus");
    // Three colours and two variables come off here; PopColors4Vars2 then undoes
    // PushCompactButtonStyle.
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ShowItemTooltip("Bus: %s\nClick to toggle", onB ? "FX B" : "FX A");
    PopColors4Vars2();
}

// The right column's tools, top to bottom.
enum class ColumnTool { Recipe, Filter, Replace, AddLayer, ScaleTune, DrawMode, Trace, SceneLink, Layers, Bus };

void DrawRightColumn(AppState& state, Project& project, std::int32_t index, const InspectorMetrics& m,
                     const EditorPlace& e, float fh, float firstRowY) {
    Event& event = project.events[static_cast<std::size_t>(index)];
    const int kind = event.shape;
    const bool clip = IsKind(kind, EventKind::Clip);
    const bool bed = IsKind(kind, EventKind::Bed);
    const bool fill = IsKind(kind, EventKind::Fill);
    // Every tool in the column shares one x, a gap to the right of the editors.
    const float x = m.padding + e.width + m.gap;
    const float yb = m.height - m.padding - fh;
    char label[32];

    // Where each tool wants to be: from the top, and Fill's and Bed's extra
    // tools stacked up from the bottom row.
    std::vector<std::pair<ColumnTool, float>> tools = {{ColumnTool::Recipe, m.padding}};
    // The second slot depends on the kind: Replace for Clip, AddLayer for Bed, and the palette
    // filter otherwise, all at the first row's height.
    tools.emplace_back(clip ? ColumnTool::Replace : bed ? ColumnTool::AddLayer : ColumnTool::Filter, firstRowY);
    tools.emplace_back(ColumnTool::ScaleTune, e.y0);
    if (!clip) tools.emplace_back(ColumnTool::DrawMode, e.y0 + fh + m.gap);
    // For Fill the Layers drag takes the bottom row, so SceneLink goes one step up and Trace one
    // more. For Bed, SceneLink takes the bottom row and Trace sits above it.
    if (fill || bed) {
        const float step = fh + m.gap;
        const float lowest = fill ? yb - step : yb;
        tools.emplace_back(ColumnTool::Trace, lowest - step);
        tools.emplace_back(ColumnTool::SceneLink, lowest);
        if (fill) tools.emplace_back(ColumnTool::Layers, yb);
    } else if (!clip) {
        // Other non-Clip kinds put the bus button on the bottom row; a Clip's column ends with
        // ScaleTune.
        tools.emplace_back(ColumnTool::Bus, yb);
    }
    std::vector<float> wanted;
    for (const auto& tool : tools) wanted.push_back(tool.second);
    // The wanted tops are only wishes. FitColumnTops spaces them apart and keeps them inside the
    // inspector in list order, so a short inspector pushes the lower tools up into the rows.
    const std::vector<float> tops = FitColumnTops(wanted, fh, m.gap, m.padding, m.height - m.padding);

    for (std::size_t i = 0; i < tools.size(); ++i) {
        const float y = tops[i];
        switch (tools[i].first) {
        case ColumnTool::Recipe:
            DrawRecipePanel(state, project, index, ImVec2(x, y), m.padding, fh);
            NoteInspectorItem("recipe");
            break;
        case ColumnTool::Filter:
            DrawFilterTool(state, project, index, x, y, fh);
            break;
        case ColumnTool::Replace:
            PushCompactButtonStyle();
            DrawClipReplaceButton(state, project, index, x, y, fh);
            PopColors4Vars2();
            break;
        case ColumnTool::AddLayer:
            PushCompactButtonStyle();
            DrawBedAddButton(state, project, index, x, y, fh);
            NoteInspectorItem("bedadd");
            PopColors4Vars2();
            break;
        case ColumnTool::ScaleTune: {
            PushCompactButtonStyle();
            SquareButtonAt(x, y);
            // A scaleTuneOverride of 2 or more counts as forced off; any lower value is shown as
            // following the project.
            const bool tuneOff = event.scaleTuneOverride >= 2;
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  ColourVec(tuneOff ? ThemePalette.textMuted : ThemePalette.textPrimary));
            if (tuneOff) ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ThemePalette.frameBg));
            std::snprintf(label, sizeof(label), "%s##scaletune", icon::kMusic);
            if (ImGui::Button(label, ImVec2(fh, fh))) ToggleScaleTuning(state, project, index);
            NoteInspectorItem("scaletune");
            ImGui::PopStyleColor(tuneOff ? 2 : 1);
            ShowItemTooltip("Pitch-tune to scale: %s\nClick to toggle", tuneOff ? "Force Off" : "Follow Project");
            PopColors4Vars2();
            break;
        }
        case ColumnTool::DrawMode: {
            PushCompactButtonStyle();
            SquareButtonAt(x, y);
            const bool spot = IsKind(kind, EventKind::Spot);
            // Draw mode is one flag in the app state, so the button is lit for any event while
            // that flag is on.
            const bool on = state.curveDrawMode;
            if (on) {
                ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ColorWithAlpha(ThemePalette.accent, 130)));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColourVec(ColorWithAlpha(ThemePalette.accent, 175)));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColourVec(ColorWithAlpha(ThemePalette.accent, 175)));
                ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(ThemePalette.textPrimary));
            }
            ImGui::BeginDisabled(spot);
            std::snprintf(label, sizeof(label), "%s##drawmode", icon::kPen);
            if (ImGui::Button(label, ImVec2(fh, fh))) ToggleCurveDrawMode(state, project);
            NoteInspectorItem("drawmode");
            ImGui::EndDisabled();
            if (on) ImGui::PopStyleColor(4);
            ShowItemTooltip("%s", spot ? "Draw mode not available" : on ? "Exit draw mode (D)" : "Draw mode (D)");
            PopColors4Vars2();
            break;
        }
        case ColumnTool::Trace: {
            PushCompactButtonStyle();
            SquareButtonAt(x, y);
            // Tracing needs a readable analysis with at least two frames.
            const bool canTrace = TraceReadValid(state) && state.traceAnalysis.frames.size() >= 2;
            ImGui::BeginDisabled(!canTrace);
            std::snprintf(label, sizeof(label), "%s##sample", kGlyphTrace);
            if (ImGui::Button(label, ImVec2(fh, fh))) {
                // The curves are traced using the video player's timeline offset.
                TraceCurvesFromPicture(state, event, state.traceAnalysis, GlobalVideoPlayer.timelineOffset);
            }
            NoteInspectorItem("trace");
            ImGui::EndDisabled();
            ShowItemTooltip("Trace picture to weight/intensity curves");
            // The divider sits a gap above, or halfway up a squeezed one.
            const float above = i > 0 ? y - (tops[i - 1] + fh) : m.gap;
            const ImVec2 origin = ImGui::GetWindowPos();
            // Example: the previous tool ends at 124 and this one starts at 130, so above is 6;
            // with a gap of 7.2 the divider sits 3 px up, halfway between them. The first tool
            // uses the full gap.
            const float dy = origin.y + y - std::min(m.gap, 0.5f * above);
            ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + x + 2.0f, dy), ImVec2(origin.x + x + fh - 2.0f, dy),
                                                ThemePalette.borderSoft);
            PopColors4Vars2();
            break;
        }
        case ColumnTool::SceneLink:
            PushCompactButtonStyle();
            DrawSceneLinkButton(state, project, event, x, y, fh);
            PopColors4Vars2();
            break;
        case ColumnTool::Layers:
            DrawFillLayersTool(state, event, x, y, fh);
            break;
        case ColumnTool::Bus:
            DrawBusTool(project, index, x, y, fh);
            break;
        }
    }
}

void DrawSingleEvent(AppState& state, Project& project, std::int32_t index, const InspectorMetrics& m) {
    // fh, one frame height, sizes every square button and row in the form.
    const float fh = ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::SetCursorPos(ImVec2(m.padding, m.padding));
    DrawKindButton(state, project, index, fh);
    ImGui::PopStyleVar();
    // The reference is taken after the kind button, which may have toggled mute this frame, so the
    // disabled state below reads the new value.
    Event& event = project.events[static_cast<std::size_t>(index)];
    ImGui::SameLine(0.0f, m.gap);
    // Everything after the kind button waits for the event to be unmuted.
    ImGui::BeginDisabled(event.muted);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    DrawLockAndRebuild(state, project, index, m.gap);
    ImGui::PopStyleVar();
    const bool clipOrBed = IsKind(event.shape, EventKind::Clip) || IsKind(event.shape, EventKind::Bed);
    // firstRowY is the row just under the header, whichever rows are drawn after it.
    const float firstRowY = m.padding + fh + m.gap;
    if (!clipOrBed) {
        NextRow(m);
        DrawKeywordRow(state, project, index, event, m, fh);
        const float lineWidth = m.contentWidth - fh - m.gap;
        // Each optional line takes a row only when it has text. NextRow stacks them, so the
        // editors below move down with them.
        if (event.libFilter[0] != '\0') {
            NextRow(m);
            DrawPaletteFilterLine(state, project, event, lineWidth);
        }
        const std::string unmatched = UnmatchedWordsOf(state, event);
        if (!unmatched.empty()) {
            NextRow(m);
            DrawUnmatchedWordsLine(unmatched, lineWidth);
        }
        const std::string matches = WordMatchesOf(state, event);
        if (!matches.empty()) {
            NextRow(m);
            DrawWordMatchesLine(matches, lineWidth);
        }
        const std::vector<std::string> pinned = PinnedFilesOf(state, event);
        if (!pinned.empty()) {
            NextRow(m);
            DrawPinnedLine(state, event, pinned, lineWidth);
        }
    } else if (IsKind(event.shape, EventKind::Clip)) {
        DrawClipRows(state, project, index, m, firstRowY, fh);
    }
    NextRow(m);
    // The editors are placed from the cursor after the last row, so PlaceEditors can push them
    // below any optional lines drawn above.
    const EditorPlace editors = PlaceEditors(project, event, m, fh, firstRowY, ImGui::GetCursorPosY());
    if (IsKind(event.shape, EventKind::Bed)) {
        // The layer list stands where the weight editor and its row stand
        // (no taller: the intensity editor follows right under it).
        const float height = editors.height + editors.y0 - firstRowY;
        // Example: with firstRowY 43, y0 74 and an editor height of 74.8, the list gets 105.8 px
        // and ends where the weight editor would.
        DrawBedLayerList(state, project, index, ImVec2(m.padding, firstRowY), ImVec2(editors.width, height), fh);
        NoteInspectorItem("bedlayers");
    }
    // The editors, the bottom row and the right column all draw inside the disabled block opened
    // above.
    DrawCurveEditors(state, project, index, m, editors);
    DrawBottomRow(state, project, index, m, editors, fh);
    DrawRightColumn(state, project, index, m, editors, fh, firstRowY);
    ImGui::EndDisabled();
}

void DrawPlaceholder(const AppState& state, const InspectorMetrics& m) {
    ImFont* medium = state.fonts.mediumFont;
    if (medium != nullptr) ImGui::PushFont(medium);
    const char* text = "No event selected";
    const ImVec2 size = ImGui::CalcTextSize(text);
    // The text is centred in the inspector using its size measured in the medium font, when that
    // font is loaded.
    ImGui::SetCursorPos(ImVec2((m.width - size.x) * 0.5f, (m.height - size.y) * 0.5f));
    ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", text);
    if (medium != nullptr) ImGui::PopFont();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The tab
// ---------------------------------------------------------------------------

std::vector<float> FitColumnTops(std::vector<float> wanted, float size, float gap, float top, float bottom) {
    const std::size_t n = wanted.size();
    if (n == 0) return wanted;
    // The gap the column can afford when every button is in it.
    const float room = bottom - top - static_cast<float>(n) * size;
    // With negative room the least gap clamps to 0. A lone button has no gaps to share, so it
    // keeps the full gap.
    const float least = n > 1 ? std::clamp(room / static_cast<float>(n - 1), 0.0f, gap) : gap;
    // The first top is held at or below top, and the forward pass then pushes each later top down
    // to clear the one above it by size plus least.
    wanted[0] = std::max(wanted[0], top);
    for (std::size_t i = 1; i < n; ++i) wanted[i] = std::max(wanted[i], wanted[i - 1] + size + least);
    wanted[n - 1] = std::min(wanted[n - 1], bottom - size);
    // The last top is pulled up above bottom, and the backward pass pulls the earlier tops up to
    // clear it. Example: wanted 10, 40, 40 with size 20, gap 6, top 10 and bottom 80 gives least
    // 5; the forward pass gives 10, 40, 65, the last becomes 60, and the backward pass gives 10,
    // 35, 60.
    for (std::size_t i = n - 1; i > 0; --i) wanted[i - 1] = std::min(wanted[i - 1], wanted[i] - size - least);
    return wanted;
}

const char* GainDragFormat(float fieldWidth) {
    // The units show only when the widest value, "-24.0 dB", fits inside the frame padding;
    // otherwise the drag shows the bare number.
    const float text = fieldWidth - 2.0f * ImGui::GetStyle().FramePadding.x;
    return ImGui::CalcTextSize("-24.0 dB").x <= text ? "%.1f dB" : "%.1f";
}

const char* PitchVariationFormat(float textWidth, const std::function<float(const char*)>& measure) {
    // Measured at the widest value the drag shows.
    static constexpr const char* kFormats[][2] = {
        {"\xc2\xb1%.0f semitones", "\xc2\xb1" "24 semitones"},
        {"\xc2\xb1%.0f st", "\xc2\xb1" "24 st"},
    };
    // The full "semitones" is tried first, then "st", each measured at ±24. When neither fits, the
    // drag shows the bare signed number.
    for (const auto& format : kFormats)
        if (measure(format[1]) <= textWidth) return format[0];
    return "\xc2\xb1%.0f";
}

const char* PitchVariationFormat(float fieldWidth) {
    // This overload measures with the UI font inside the frame padding; the other takes the
    // measure as a parameter.
    return PitchVariationFormat(fieldWidth - 2.0f * ImGui::GetStyle().FramePadding.x,
                                [](const char* text) { return ImGui::CalcTextSize(text).x; });
}

InspectorMetrics ComputeInspectorMetrics(const UILayout& layout) {
    InspectorMetrics m;
    m.width = layout.panelHalfWidth;
    m.height = layout.topAreaHeight;
    // The padding grows with the font: a font size of 20 gives a padding of 12, a gap of 7.2 and a
    // content width 24 px less than the half panel. Small fonts keep the padding at 10.
    m.padding = std::max(10.0f, 0.6f * layout.fontSize);
    m.gap = 0.6f * m.padding;
    m.contentWidth = m.width - 2.0f * m.padding;
    m.fontSize = layout.fontSize;
    return m;
}

void DrawEventsTab(ImDrawList* /*drawList*/, const UILayout& layout) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    const InspectorMetrics m = ComputeInspectorMetrics(layout);
    const ImVec2 size(m.width, m.height);

    // The outer child paints the background and border. The second child is opened inside it at
    // its origin with the same size and holds the form, so the form draws over that background.
    ImGui::BeginChild("##inspector", size, false, ImGuiWindowFlags_NoScrollbar);
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max(min.x + m.width, min.y + m.height);
        dl->AddRectFilled(min, max, ThemePalette.inspectorBg);
        dl->AddRect(min, max, ThemePalette.borderSoft);
        const Event* primary = FindEvent(project, state.selectedEvent);
        // While audio is dragged and the primary event is a Bed, a rounded frame marks the drop
        // target, brighter when the pointer is over the inspector (alpha 180 against 70).
        if (state.dropState.hoverAudio && primary != nullptr && IsKind(primary->shape, EventKind::Bed)) {
            const int alpha = state.dropState.dropOverInspector ? 180 : 70;
            dl->AddRect(ImVec2(min.x + 3.0f, min.y + 3.0f), ImVec2(max.x - 3.0f, max.y - 3.0f),
                        ColorWithAlpha(ThemePalette.accent, alpha), 6.0f, 0, 2.0f);
        }
    }
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##inspscroll", size, false, ImGuiWindowFlags_NoScrollbar);
    const std::size_t count = state.selectedEvents.size();
    // The form needs exactly one selected event that exists. Two or more go to the batch editor;
    // anything else, including a single index no longer in the project, shows the placeholder.
    const bool single = count == 1 && FindEvent(project, state.selectedEvent) != nullptr;
    if (single || count >= 2) {
        ImFont* medium = state.fonts.mediumFont;
        if (medium != nullptr) ImGui::PushFont(medium);
        if (single) {
            DrawSingleEvent(state, project, state.selectedEvent, m);
        } else {
            DrawBatchEditor(state, project, m);
        }
        if (medium != nullptr) ImGui::PopFont();
    } else {
        DrawPlaceholder(state, m);
    }
    ImGui::EndChild();
    // The two EndChild calls close the nested children, the inner one first.
    ImGui::EndChild();

    // SameLine with no spacing puts the list flush against the inspector's right edge.
    ImGui::SameLine(0.0f, 0.0f);
    DrawEventList(layout);
}

}  // namespace korvel
