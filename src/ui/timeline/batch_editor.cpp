// The batch editor: the inspector's form for two or more selected events.
//
// [SECTION] Facts and edits
// [SECTION] Top row
// [SECTION] Keywords, palette filter and scale tuning
// [SECTION] Bottom row
// [SECTION] The form
#include "ui/timeline/batch_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "engine/render_job.h"
#include "engine/track_allocation.h"
#include "engine/voice_sync.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/panels/keyword_input.h"
#include "ui/panels/palette_filter_picker.h"
#include "ui/panels/panel_look.h"
#include "ui/timeline/events_tab.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/timeline/recipe_panel.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

using panels::AlphaByte;
using panels::ColourVec;

// ---------------------------------------------------------------------------
// [SECTION] Facts and edits
// ---------------------------------------------------------------------------

namespace {

// Indexes the event list without a bounds check; every caller in this file passes an index taken
// from ValidSelectedEvents or from facts.valid, which is built from it.
Event& At(Project& project, std::int32_t index) { return project.events[static_cast<std::size_t>(index)]; }

}  // namespace

// Gathers the selection's flags and means in one pass over the valid selected events. The "all"
// flags are folded with && and anyNonClip with ||, so a single unmuted event clears allMuted and a
// single non-clip event sets anyNonClip.
BatchFacts ReadBatchFacts(const AppState& state, const Project& project) {
    BatchFacts facts;
    facts.valid = state.ValidSelectedEvents(project.events);
    // Rebuilding needs both: a built project and no background job running right now.
    facts.builtAndIdle = project.built && !state.backgroundJob.active.load();
    double gainSum = 0.0;
    double pitchSum = 0.0;
    for (std::int32_t index : facts.valid) {
        const Event& event = project.events[static_cast<std::size_t>(index)];
        facts.allMuted = facts.allMuted && event.muted;
        facts.allLocked = facts.allLocked && event.locked;
        facts.anyNonClip = facts.anyNonClip || !IsKind(event.shape, EventKind::Clip);
        facts.allOnB = facts.allOnB && EffectiveGroup(event) == 2;
        // The override is clamped before it is counted. 0 counts as following the project and 2 as
        // forced off. 1 counts as neither, and out-of-range values fold to the nearest end, so -3
        // counts as 0 and 7 counts as 2.
        const std::int32_t tune = std::clamp(event.scaleTuneOverride, 0, 2);
        if (tune == 0) ++facts.tuneFollow;
        if (tune == 2) ++facts.tuneOff;
        gainSum += event.gain;
        pitchSum += event.pitchVariation;
    }
    // With no valid events the means keep their defaults, so there is no division by zero. With
    // gains 0.5 and 1.0, meanGain is 0.75.
    if (!facts.valid.empty()) {
        const auto n = static_cast<double>(facts.valid.size());
        facts.meanGain = static_cast<float>(gainSum / n);
        facts.meanPitch = static_cast<float>(pitchSum / n);
    }
    return facts;
}

// Works all-or-nothing: if every event is muted, all are unmuted; otherwise, even in a mixed
// selection, all are muted. The revision is bumped, and the same index list then goes to
// SyncEventVoiceMutes with the engine.
void BatchToggleMute(AppState& state, Project& project, PlaybackEngine& engine) {
    const BatchFacts facts = ReadBatchFacts(state, project);
    // The undo step is pushed before any event changes.
    PushUndo("Mute");
    for (std::int32_t index : facts.valid) At(project, index).muted = !facts.allMuted;
    ++project.revision;
    SyncEventVoiceMutes(project, engine, facts.valid);
}

// Uses the same all-or-nothing rule as mute: a mixed selection becomes all locked. Unlike mute, it
// bumps no revision and makes no engine call.
void BatchToggleLock(AppState& state, Project& project) {
    const BatchFacts facts = ReadBatchFacts(state, project);
    PushUndo("Lock");
    for (std::int32_t index : facts.valid) At(project, index).locked = !facts.allLocked;
}

// Returns false, and pushes no undo step, when nothing is rebuildable or the project is unbuilt or
// busy. Clips are skipped. Each event put on the list is also unlocked. This function starts no
// render; it only leaves the request in pendingRenderMode and pendingRenderEvents.
bool BatchRequestRebuild(AppState& state, Project& project) {
    const BatchFacts facts = ReadBatchFacts(state, project);
    if (!facts.anyNonClip || !facts.builtAndIdle) return false;
    PushUndo("Rebuild");
    std::vector<std::int32_t> list;
    for (std::int32_t index : facts.valid) {
        Event& event = At(project, index);
        if (IsKind(event.shape, EventKind::Clip)) continue;
        event.locked = false;
        list.push_back(index);
    }
    // Mode 0 is used with an empty list and kRenderEventList otherwise; the list is moved into the
    // state, so the local list is empty afterwards.
    state.pendingRenderMode = list.empty() ? 0 : kRenderEventList;
    state.pendingRenderEvents = std::move(list);
    return true;
}

// Copies the whole 256-byte buffer into every valid selected event; the static_assert keeps the
// memcpy size equal to the event field. The last byte is forced to a terminator, and each event is
// unlocked.
void BatchApplyKeywords(AppState& state, Project& project, char (&keywords)[256]) {
    static_assert(sizeof(keywords) == sizeof(Event::keywords));
    PushUndo("Keywords");
    for (std::int32_t index : state.ValidSelectedEvents(project.events)) {
        Event& event = At(project, index);
        std::memcpy(event.keywords, keywords, sizeof(event.keywords));
        event.keywords[sizeof(event.keywords) - 1] = '\0';
        event.locked = false;
    }
    // The buffer is cleared only after every event has its copy, so the field shows empty after
    // Enter.
    keywords[0] = '\0';
}

// Sets the filter on non-clip events only. snprintf truncates to libFilter's size and always
// terminates. Unlike keywords, the buffer is left as it is and no event is unlocked.
void BatchApplyPaletteFilter(AppState& state, Project& project, const char* filter) {
    PushUndo("Palette Filter");
    for (std::int32_t index : state.ValidSelectedEvents(project.events)) {
        Event& event = At(project, index);
        if (IsKind(event.shape, EventKind::Clip)) continue;
        std::snprintf(event.libFilter, sizeof(event.libFilter), "%s", filter);
    }
}

// If the selection counts as following, every event is forced off (2); otherwise every event is
// set to follow (0). Before anything has been rendered (no results), there is nothing to update.
void BatchToggleScaleTuning(AppState& state, Project& project) {
    const BatchFacts facts = ReadBatchFacts(state, project);
    PushUndo("Scale Tuning");
    const std::int32_t value = facts.TuningFollows() ? 2 : 0;
    for (std::int32_t index : facts.valid) At(project, index).scaleTuneOverride = value;
    if (project.results.empty()) return;
    // A refused start (a job or the picture read runs) leaves the request
    // to the frame, which retries.
    if (state.backgroundJob.active.load() || !RebuildCacheAsync("Updating scale tuning...", false)) {
        state.audioUpdateRequested.store(true);
    }
}

// The shift is relative, so the gaps between events survive. Events at -6 dB and -12 dB dragged by
// +2 become -4 and -10. A zero delta returns before any edit is opened.
void BatchShiftGainDb(AppState& state, Project& project, PlaybackEngine& engine, float deltaDb) {
    if (deltaDb == 0.0f) return;
    // One edit for them all: a drag of the field asks the output for one
    // rendering again a frame, not one per event.
    LiveValuesEdit edit(engine);
    for (std::int32_t index : state.ValidSelectedEvents(project.events)) {
        SetEventGainDb(state, project, edit, index, GainToDb(At(project, index).gain) + deltaDb);
    }
}

// Unlike gain, this is absolute: every event gets the same value. It pushes no undo step; the
// drag's gesture in DrawBottomRow records one.
void BatchSetPitchVariation(AppState& state, Project& project, float semitones) {
    for (std::int32_t index : state.ValidSelectedEvents(project.events)) SetPitchVariation(state, At(project, index), semitones);
}

// The target is bus 1 when every event is already on B, else 2. An event whose default group for
// its kind equals the target gets override -1, so it follows its default. Its stereo flag is
// copied from the target group's layout.
bool BatchToggleBus(AppState& state, Project& project) {
    // Regrouping and reallocating rewrite layers a job or export reads.
    if (!UiMayEditProject(state)) {
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return false;
    }
    const BatchFacts facts = ReadBatchFacts(state, project);
    PushUndo("Bus");
    const std::int32_t target = facts.allOnB ? 1 : 2;
    for (std::int32_t index : facts.valid) {
        Event& event = At(project, index);
        event.groupOverride = target == DefaultGroupForKind(event.shape) ? -1 : target;
        event.stereo = project.trackLayout.groups[static_cast<std::size_t>(target)].stereo;
        event.locked = false;
    }
    // Layers are regrouped once, after every event has its new group.
    RegroupLayers(project);
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Top row
// ---------------------------------------------------------------------------

namespace {

constexpr const char* kGlyphMute = "\xef\x89\x8d";      // U+F24D

// The form's buffers: keywords until Enter applies them, the palette filter
// for the program's life (never filled from the events). UI thread only.
char BatchKeywords[256] = {};
char BatchPaletteFilter[512] = {};
// Whether each drag was hovered last frame, only to brighten its text.
bool BatchGainHovered = false;
bool BatchPitchHovered = false;
// The drags' undo steps while they run. UI thread only.
EditGesture BatchGainGesture;
EditGesture BatchPitchGesture;

// Draws mute, lock and rebuild at the top-left, then the batch recipe panel in the right-hand
// column one frame wide. Every click acts on state, but the icons and colours come from the facts
// read at the frame's start.
void DrawTopRow(AppState& state, Project& project, const BatchFacts& facts, const InspectorMetrics& m, float fh) {
    const ImGuiStyle& style = ImGui::GetStyle();
    char label[32];
    ImGui::SetCursorPos(ImVec2(m.padding, m.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);

    const std::uint32_t accent = ThemePalette.accent;
    const bool muted = facts.allMuted;
    // Setting the horizontal padding equal to the vertical keeps the glyph centred in the square
    // fh × fh button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ColorWithAlpha(accent, AlphaByte(muted ? 0.12f : 0.22f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColourVec(ColorWithAlpha(accent, AlphaByte(muted ? 0.18f : 0.32f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColourVec(ColorWithAlpha(accent, AlphaByte(muted ? 0.25f : 0.42f))));
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(muted ? ColorWithAlpha(ThemePalette.textMuted, 80)
                                                         : ColorWithAlpha(accent, 200)));
    std::snprintf(label, sizeof(label), "%s##bmute", kGlyphMute);
    // The click is acted on only after the style pushes are popped, so the mute edit runs with the
    // stack balanced.
    const bool muteClicked = ImGui::Button(label, ImVec2(fh, fh));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ShowItemTooltip("%s", muted ? "Unmute all selected" : "Mute all selected");
    if (muteClicked) BatchToggleMute(state, project, LivePlaybackEngine);

    ImGui::SameLine(0.0f, m.gap);
    PushCompactButtonStyle();
    ImGui::PushStyleColor(ImGuiCol_Text,
                          ColourVec(facts.allLocked ? ThemePalette.textSecondary : ThemePalette.textMuted));
    std::snprintf(label, sizeof(label), "%s##block", facts.allLocked ? icon::kLocked : icon::kUnlocked);
    if (ImGui::Button(label)) BatchToggleLock(state, project);
    ImGui::PopStyleColor();
    ShowItemTooltip("%s", facts.allLocked ? "Unlock all selected" : "Lock all selected");

    ImGui::SameLine(0.0f, m.gap);
    // The button is disabled under the same two conditions that make BatchRequestRebuild return
    // false.
    ImGui::BeginDisabled(!(facts.anyNonClip && facts.builtAndIdle));
    std::snprintf(label, sizeof(label), "%s##brevise", icon::kRotate);
    if (ImGui::Button(label)) BatchRequestRebuild(state, project);
    ImGui::EndDisabled();
    ShowItemTooltip("Rebuild selected events");
    // This pop undoes PushCompactButtonStyle, which covers both the lock and rebuild buttons; the
    // next line pops the FrameRounding pushed at the row's start.
    PopColors4Vars2();
    ImGui::PopStyleVar();

    // The recipe panel gets the inspector's right edge in screen space, while its position is
    // given relative to the window.
    const float inspectorRight = ImGui::GetWindowPos().x + m.width;
    DrawBatchRecipePanel(state, project, ImVec2(m.padding + m.contentWidth - fh, m.padding), inspectorRight,
                         m.fontSize, fh);
}

// ---------------------------------------------------------------------------
// [SECTION] Keywords, palette filter and scale tuning
// ---------------------------------------------------------------------------

void DrawKeywordsAndTools(AppState& state, Project& project, const BatchFacts& facts, const InspectorMetrics& m,
                          float fh) {
    // This row sits one frame plus a gap below the top row.
    const float rowY = m.padding + fh + m.gap;
    ImGui::SetCursorPos(ImVec2(m.padding, rowY));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.windowBg));
    // EnterReturnsTrue applies the keywords only on Enter, not on every keystroke. The width
    // leaves one frame and a gap for the tool column on the right.
    const bool entered =
        DrawKeywordInput("##batchkw", "Set keywords for all...", BatchKeywords, static_cast<int>(sizeof(BatchKeywords)),
                         SoundLibrary.keywordIndex, m.contentWidth - fh - m.gap, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopStyleColor();
    if (entered) BatchApplyKeywords(state, project, BatchKeywords);

    const float toolX = m.padding + m.contentWidth - fh;
    ImGui::SetCursorPos(ImVec2(toolX, rowY));
    // The picker returns true when the filter changes, and the new filter then goes to every
    // selected non-clip event.
    if (DrawPaletteFilterPicker("##batchlibfilter", BatchPaletteFilter, static_cast<int>(sizeof(BatchPaletteFilter)),
                                SoundLibrary, fh, 8500)) {
        BatchApplyPaletteFilter(state, project, BatchPaletteFilter);
    }

    // The scale-tuning button sits in the tool column, one row under the palette filter picker.
    ImGui::SetCursorPos(ImVec2(toolX, rowY + fh + m.gap));
    const bool follows = facts.TuningFollows();
    PushCompactButtonStyle();
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(follows ? ThemePalette.textPrimary : ThemePalette.textMuted));
    // An extra Button colour is pushed only when not following, so the pop below takes 1 or 2 to
    // match.
    if (!follows) ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ThemePalette.frameBg));
    char label[32];
    std::snprintf(label, sizeof(label), "%s##batchscaletune", icon::kMusic);
    if (ImGui::Button(label, ImVec2(fh, fh))) BatchToggleScaleTuning(state, project);
    ImGui::PopStyleColor(follows ? 1 : 2);
    PopColors4Vars2();
    ShowItemTooltip("Pitch-tune to scale: %s\nClick to toggle", follows ? "Follow Project" : "Force Off");
}

// Centres the count in the space left between the cursor (below the rows above) and the bottom
// row. When that space is one frame high or less, the count is not drawn.
void DrawCount(const AppState& state, const InspectorMetrics& m, float fh) {
    const float yb = m.height - m.padding - fh;
    const float top = ImGui::GetCursorPosY();
    if (yb - top <= fh) return;
    char text[48];
    // The count is the raw size of selectedEvents, not the number of valid events the edits act
    // on.
    std::snprintf(text, sizeof(text), "%d events selected", static_cast<int>(state.selectedEvents.size()));
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2((m.width - size.x) * 0.5f, top + (yb - top - size.y) * 0.5f));
    ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", text);
}

// ---------------------------------------------------------------------------
// [SECTION] Bottom row
// ---------------------------------------------------------------------------

void PushDragColours(bool hovered) {
    // Pushes four colours, each one step lighter than the usual frame; both callers pop exactly
    // four after their drag.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(hovered ? ThemePalette.textPrimary : ThemePalette.textSecondary));
}

// Draws a faint rule a gap above the bottom row, then the gain and pitch drags, then the square
// bus button at the right. The two drags share what the button and two gaps leave: with
// contentWidth 300, fh 20 and gap 6, each drag is (300 − 20 − 12) / 2 = 134 wide.
void DrawBottomRow(AppState& state, Project& project, const BatchFacts& facts, const InspectorMetrics& m, float fh) {
    const float yb = m.height - m.padding - fh;
    const ImVec2 origin = ImGui::GetWindowPos();
    const float lineY = origin.y + yb - m.gap;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + m.padding, lineY),
                                        ImVec2(origin.x + m.padding + m.contentWidth, lineY),
                                        ColorWithAlpha(ThemePalette.border, 60));

    ImGui::SetCursorPos(ImVec2(m.padding, yb));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    const float width = (m.contentWidth - fh - 2.0f * m.gap) / 2.0f;

    PushDragColours(BatchGainHovered);
    // The drag shows the mean in dB, and the change from it becomes the shift for every event.
    // With a mean of -6 dB dragged to -5, each event gains 1 dB. AlwaysClamp limits only the shown
    // mean to kGainFloorDb..0.
    const float shown = GainToDb(facts.meanGain);
    float db = shown;
    ImGui::SetNextItemWidth(width);
    const bool gainEdited =
        ImGui::DragFloat("##batchgain", &db, 0.1f, kGainFloorDb, 0.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
    // A drag from press to release is one undo step for the whole selection.
    if (ImGui::IsItemActivated()) {
        BeginEditGesture(BatchGainGesture, project, state.ValidSelectedEvents(project.events),
                         [](const Event& a, const Event& b) { return a.gain != b.gain; }, "Gain");
    }
    if (gainEdited) BatchShiftGainDb(state, project, LivePlaybackEngine, db - shown);
    if (ImGui::IsItemDeactivated()) EndEditGesture(BatchGainGesture, project);
    BatchGainHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor(4);
    if (BatchGainHovered) ShowTooltip("Event volume (dB)");

    ImGui::SameLine(0.0f, m.gap);
    PushDragColours(BatchPitchHovered);
    // pitchVariation is shown times 24, so a mean of 0.25 reads 6 semitones. The set call receives
    // semitones.
    float semitones = 24.0f * facts.meanPitch;
    ImGui::SetNextItemWidth(width);
    const bool pitchEdited = ImGui::DragFloat("##batchpitch", &semitones, 0.5f, 0.0f, 24.0f,
                                              PitchVariationFormat(width), ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemActivated()) {
        BeginEditGesture(BatchPitchGesture, project, state.ValidSelectedEvents(project.events),
                         [](const Event& a, const Event& b) { return a.pitchVariation != b.pitchVariation; },
                         "Pitch Variation");
    }
    // Every event gets the dragged value, so a mixed selection snaps to one value on the first
    // change.
    if (pitchEdited) BatchSetPitchVariation(state, project, semitones);
    if (ImGui::IsItemDeactivated()) EndEditGesture(BatchPitchGesture, project);
    BatchPitchHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor(4);
    if (BatchPitchHovered) ShowTooltip("Pitch variation (\xc2\xb1 semitones, 0=off)");

    ImGui::SetCursorPos(ImVec2(m.padding + m.contentWidth - fh, yb));
    // The button's colour and letter show B only when every valid event is on group 2; a mixed
    // selection shows A.
    const std::uint32_t colour = GetGroupColour(facts.allOnB ? 2 : 1);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.y, style.FramePadding.y));
    ImGui::PushStyleColor(ImGuiCol_Button, ColourVec(ColorWithAlpha(colour, AlphaByte(0.55f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColourVec(ColorWithAlpha(colour, AlphaByte(0.75f))));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColourVec(ColorWithAlpha(colour, AlphaByte(0.45f))));
    if (ImGui::Button(facts.allOnB ? "B##batchbus" : "A##batchbus", ImVec2(fh, fh))) BatchToggleBus(state, project);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    ShowItemTooltip("%s", facts.allOnB ? "All on FX B \xe2\x80\x94 click for FX A" : "Click to set all to FX B");
    // Pops the FrameRounding pushed at the start of the row.
    ImGui::PopStyleVar();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] The form
// ---------------------------------------------------------------------------

void DrawBatchEditor(AppState& state, Project& project, const InspectorMetrics& m) {
    // The facts are read once here and shared by all four parts of the form.
    const float fh = ImGui::GetFrameHeight();
    const BatchFacts facts = ReadBatchFacts(state, project);
    DrawTopRow(state, project, facts, m, fh);
    // Each control reads the facts of the frame's start; an edit above shows
    // in the next frame.
    DrawKeywordsAndTools(state, project, facts, m, fh);
    DrawCount(state, m, fh);
    DrawBottomRow(state, project, facts, m, fh);
}

}  // namespace korvel
