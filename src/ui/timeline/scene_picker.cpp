// The scene background picker and SetSceneBackgroundFromPreset.
//
// [SECTION] Adding a background from a recipe
// [SECTION] The popup
#include "ui/timeline/scene_picker.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "engine/bed_event.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/timeline/event_kind_icons.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

// The scene the picker popup was last opened for, or -1. Comparing it with the request each frame
// opens and positions the popup once per request.
std::int32_t ScenePickerOpenedFor = -1;

namespace {

constexpr const char* kCloseGlyph = "\xef\x80\x8d";  // U+F00D
constexpr int kEmptyFillId = 100;
constexpr int kEmptyBedId = 101;
// PushID uses these bases plus the recipe's index, so fill and bed rows for the same index get
// different IDs (1000 + i against 2000 + i) while the list has fewer than 1000 entries.
constexpr int kFillRecipeIds = 1000;
constexpr int kBedRecipeIds = 2000;

bool ValidScene(const Project& project, std::int32_t scene) {
    return scene >= 0 && scene < static_cast<std::int32_t>(project.scenes.size());
}

// Both are cleared, so the picker returns early next frame and a later request for the same scene
// opens it afresh.
void ClosePicker(AppState& state) {
    state.sceneBackgroundRequest = -1;
    ScenePickerOpenedFor = -1;
}

void MutedText(std::uint32_t colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A one-glyph close button at the right end of the current line.
bool CloseButton(const char* id, int textAlpha, int hoverAlpha) {
    const float w = ImGui::CalcTextSize(kCloseGlyph).x;
    // The button is placed its own width back from the content region's right edge, so it ends
    // flush right.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - w);
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(ThemePalette.textMuted, textAlpha));
    if (hoverAlpha >= 0) ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ColorWithAlpha(ThemePalette.textMuted, hoverAlpha));
    const std::string label = std::string(kCloseGlyph) + id;
    const bool pressed = ImGui::Selectable(label.c_str(), false, 0, ImVec2(w, 0.0f));
    ImGui::PopStyleColor(hoverAlpha >= 0 ? 2 : 1);
    return pressed;
}

// The heading is shown only if at least one recipe has this kind. Every row uses the kind's icon,
// and a choice is applied at once through SetSceneBackgroundFromPreset.
void RecipeSection(std::int32_t scene, EventKind kind, const char* heading, int idBase) {
    const bool any = std::any_of(RecipeList.begin(), RecipeList.end(),
                                 [&](const EventPreset& recipe) { return IsKind(recipe.shape, kind); });
    if (!any) return;
    ImGui::Spacing();
    MutedText(ColorWithAlpha(ThemePalette.textMuted, 120), heading);
    const char* glyph = EventKindIcon(KindValue(kind));
    for (std::size_t i = 0; i < RecipeList.size(); ++i) {
        const EventPreset& recipe = RecipeList[i];
        if (!IsKind(recipe.shape, kind)) continue;
        ImGui::PushID(idBase + static_cast<int>(i));
        const bool chosen = IconMenuItem(glyph, recipe.name, recipe.shape);
        ImGui::PopID();
        if (chosen) SetSceneBackgroundFromPreset(scene, recipe);
    }
}

}  // namespace

// [SECTION] Adding a background from a recipe

void SetSceneBackgroundFromPreset(std::int32_t scene, const EventPreset& recipe) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    // Without edit rights nothing changes; otherwise the undo step is pushed before the event is
    // added.
    if (!UiMayEditProject(state)) return;
    PushUndo("Scene Background");
    const bool bed = IsKind(recipe.shape, EventKind::Bed);
    // The Add calls return the new event's index, or a negative value when nothing was added.
    const std::int32_t index = bed ? project.AddSceneBed(scene) : project.AddSceneFill(scene);
    if (index < 0) return;
    Event& event = project.events[static_cast<std::size_t>(index)];
    // The recipe brings its own timing; a background spans its scene.
    const Event kept = event;
    event.ApplyPreset(recipe);
    event.time = kept.time;
    event.duration = kept.duration;
    event.syncOffset = kept.syncOffset;
    event.sceneLink = kept.sceneLink;
    event.sceneCrossfade = kept.sceneCrossfade;
    event.sceneFill = kept.sceneFill;
    // The folder comes from the event as added, while the shown preset name comes from the recipe.
    CopyText(event.folder, TextOf(kept.folder));
    CopyText(event.presetName, TextOf(recipe.name));
    if (bed) {
        // Beds are locked and their layers rebuilt, and the audio update is flagged with release
        // ordering; fills are left unlocked.
        event.locked = true;
        SyncBedEventLayers(project, index, GlobalAppState.protectSilence);
        state.audioUpdateRequested.store(true, std::memory_order_release);
    } else {
        event.locked = false;
    }
}

// [SECTION] The popup

void DrawSceneBackgroundPicker(float displayWidth, float displayHeight, float fontSize) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    const std::int32_t s = state.sceneBackgroundRequest;
    if (!ValidScene(project, s)) {
        ScenePickerOpenedFor = -1;
        return;
    }
    const TimelineState& tl = Timeline;
    // The width is 17 font sizes but at least 220 px, capped at 28% of the display. Example: a
    // 1920 px display with a 16 px font gives min(537.6, max(220, 272)) = 272.
    const float width = std::min(0.28f * displayWidth, std::max(220.0f, 17.0f * fontSize));
    if (s != ScenePickerOpenedFor) {
        const float top = tl.y0 + 25.0f + tl.sceneLaneHeight + 2.0f;
        // The popup opens under the lane at the scene's in edge, clamped to the lane's left so it
        // never starts off the lane.
        const float x = std::max(tl.laneLeft, TimeToX(project.scenes[static_cast<std::size_t>(s)].inTime));
        ImGui::SetNextWindowPos(ImVec2(x, top), ImGuiCond_Appearing);
        ImGui::OpenPopup("##sceneRecipe");
        ScenePickerOpenedFor = s;
    }
    // Fixed width; the height grows with content up to half the display.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, std::max(0.0f, displayHeight * 0.5f)));
    const bool pushedFont = PushPanelStyle();
    if (!ImGui::BeginPopup("##sceneRecipe")) {
        // Closed by a choice last frame or by a click outside it.
        PopPanelStyle(pushedFont);
        ClosePicker(state);
        return;
    }
    const ThemeColors& c = ThemePalette;
    const bool mayEdit = UiMayEditProject(state);
    const std::string title = "Background \xe2\x80\x94 " + std::string(TextOf(project.scenes[static_cast<std::size_t>(s)].name));
    MutedText(c.textMuted, title.c_str());
    bool close = CloseButton("##closescenerec", 120, 40);
    if (ImGui::IsItemHovered()) ShowTooltip("Done");

    bool listed = false;
    for (std::size_t i = 0; i < project.events.size(); ++i) {
        const Event& event = project.events[i];
        // Listed here are events flagged sceneFill whose sceneLink is this scene. The loop index
        // is used as both the ImGui ID and the delete target.
        if (!event.sceneFill || event.sceneLink != s) continue;
        listed = true;
        ImGui::PushID(static_cast<int>(i));
        // A background with no preset name falls back to the project's title for the event.
        const char* name = event.presetName[0] != '\0' ? event.presetName : project.EventTitle(event);
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(c.textPrimary, 220));
        ImGui::Text("%s  %s", EventKindIcon(event.shape), name);
        ImGui::PopStyleColor();
        ImGui::BeginDisabled(!mayEdit);
        // Removal is not done here; the index is stored in pendingDeleteEvent for handling
        // elsewhere.
        if (CloseButton("##rmbg", 140, -1)) state.pendingDeleteEvent = static_cast<std::int32_t>(i);
        ImGui::EndDisabled();
        ShowItemTooltip("%s", "Remove this background");
        ImGui::PopID();
    }
    if (listed) {
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }

    // Every adding item is disabled without edit rights. The empty ones push an undo step and then
    // add a blank Fill or Bed.
    ImGui::BeginDisabled(!mayEdit);
    if (IconMenuItem(EventKindIcon(KindValue(EventKind::Fill)), "Empty Fill", kEmptyFillId)) {
        PushUndo("Empty Fill");
        project.AddSceneFill(s);
    }
    ShowItemTooltip("%s", "Blank Fill \xe2\x80\x94 specify from your library");
    if (IconMenuItem(EventKindIcon(KindValue(EventKind::Bed)), "Empty Bed", kEmptyBedId)) {
        PushUndo("Empty Bed");
        project.AddSceneBed(s);
    }
    ShowItemTooltip("%s", "Blank Bed \xe2\x80\x94 drop your own files onto the scene");
    RecipeSection(s, EventKind::Fill, "FILL RECIPES", kFillRecipeIds);
    RecipeSection(s, EventKind::Bed, "BED RECIPES", kBedRecipeIds);
    ImGui::EndDisabled();

    // Escape closes the picker like the Done button, ignoring key repeat.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) close = true;
    if (close) {
        ClosePicker(state);
        // The request is cleared first, so next frame the picker sees no valid request and does
        // not reopen.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    PopPanelStyle(pushedFont);
}

}  // namespace korvel
