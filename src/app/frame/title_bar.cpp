/*
 * Draws the top of the window and routes the main panel. DrawTitleBar lays out the title bar left
 * to right: an about toggle, any platform menu button, the project name, the unsaved-changes
 * prompt, then the six main tabs right to left. It stores the draggable span and its height in the
 * window chrome. DrawVideoArea shows the video letterboxed in the left column, or a load target
 * when there is none. DrawMainPanel works out which panel a drag of audio is over, then calls the
 * active tab's panel function. The tab captions shrink to icons through tabLabelBlend, which keeps
 * its value between frames.
 */
#include "app/frame/title_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/frame/fonts.h"
#include "app/frame/style.h"
#include "app/theme.h"
#include "app/title_bar.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"

// [SECTION] Title bar
// [SECTION] Video area
// [SECTION] Tab dispatch

namespace korvel {

// Persists across frames. 1 shows full tab captions and 0 icon-only squares. DrawTitleBar moves it
// toward its target each frame, and the captions switch to text once it passes 0.55.
float tabLabelBlend = 1.0f;
// Indexed by tab index 0–5. DrawMainPanel calls the entry for the active tab, and a null entry
// draws nothing.
std::array<MainPanelFn, 6> MainTabPanels = {};

// The variant with the leading glyph is chosen only when the font reports that it carries that
// glyph; otherwise the plain name is shown.
const char* TitleText(bool fontHasLogo) { return fontHasLogo ? "\xee\x90\x80  Korvel" : "Korvel"; }

// [SECTION] Title bar

namespace {

// One tab of the strip: its caption and the AppState::activeTab value it selects. kTabs lists them
// right to left, so its first entry sits at the strip's right edge.
struct MainTab {
    const char* label;  // icon, two spaces, name
    int index;
};
// Right to left.
constexpr MainTab kTabs[6] = {
    {"\xef\x87\x9e  Settings", 5}, {"\xee\x82\x9a  Export", 4}, {"\xee\x94\x9e  Library", 2},
    {"\xef\x80\xa8  Mixer", 3},    {"\xef\x85\x80  Trace", 1},  {"\xef\x97\xbd  Events", 0},
};

// Falls back to the current font when a configured font pointer is null, so the Push/Pop pairs
// below stay balanced.
ImFont* FontOr(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

// Shared by every button in one pass over the strip. x points at a running right edge that each
// button moves left. compact is the width of an icon-only button. pad is the per-side padding of a
// full caption.
struct TabButtonState {
    bool fullLabels = true;
    float pad = 0.0f;
    float compact = 0.0f;
    float* x = nullptr;
    float y = 0.0f;
    float height = 0.0f;
    ImDrawList* draw = nullptr;
};

// Returns whether it was clicked; x moves left by the button's width.
bool DrawMainTabButton(TabButtonState& st, const char* label, int index, bool enabled) {
    const AppState& s = GlobalAppState;
    const ThemeColors& p = ThemePalette;
    const std::string full(label);
    // Captions are split at their two-space gap: the icon before it, the name after. With no gap
    // the icon is the first 15 bytes and the name is the whole label.
    const std::size_t gap = full.find("  ");
    const std::string icon = full.substr(0, std::min<std::size_t>(gap, 15));
    const char* name = gap == std::string::npos ? label : label + gap + 2;
    // Width blends from compact to full. Example: pad 10.8 and text 60 give full 81.6; with
    // compact 28 and blend 0.5 that is 28 + 53.6 × 0.5 = 54.8.
    const float fullWidth = 2.0f * st.pad + ImGui::CalcTextSize(label).x;
    const float width = st.compact + (fullWidth - st.compact) * tabLabelBlend;
    *st.x -= width;
    ImGui::SetCursorPos(ImVec2(*st.x, st.y));
    // The "##tab%d" suffix keeps the button's ID the same whether the full label or only the icon
    // is shown, so hover and active state survive the switch.
    char caption[96];
    std::snprintf(caption, sizeof(caption), "%s##tab%d", st.fullLabels ? label : icon.c_str(), index);
    // A disabled tab's text uses the muted colour with its top (alpha) byte halved.
    if (!enabled) {
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(p.textMuted, (p.textMuted >> 24) / 2));
        ImGui::BeginDisabled();
    }
    const bool clicked = ImGui::Button(caption, ImVec2(width, st.height));
    if (!enabled) {
        ImGui::EndDisabled();
        PopColors1();
    }
    // The name is offered as a tooltip only while the caption shows just the icon.
    if (!st.fullLabels && ImGui::IsItemHovered()) ShowTooltip("%s", name);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // The underline marks the active tab. Any activeTab outside 0–5 underlines tab 0, matching
    // DrawMainPanel's fallback to panel 0.
    if (s.activeTab == index || (index == 0 && (s.activeTab < 0 || s.activeTab > 5)))
        st.draw->AddRectFilled(ImVec2(min.x, max.y - 2.0f), max, p.accent);
    // A click on a disabled button is never reported.
    return clicked && enabled;
}

// Badges are drawn over the button just laid out. Settings (5) gets a glyph while an update is
// offered whose version was not dismissed. Library (2) gets the count of missing sources,
// right-aligned 6 px inside the button.
void DrawTabBadges(ImDrawList* draw, int index, ImVec2 min, ImVec2 max) {
    const AppState& s = GlobalAppState;
    const float size = ImGui::GetFontSize() * 0.7f;
    const float top = min.y + size - 6.0f;
    const std::uint32_t color = ThemePalette.attention;
    if (index == 5 && s.updateInfo.updateAvailable && s.updateInfo.version != s.dismissedUpdateVersion) {
        draw->AddText(ImGui::GetFont(), size, ImVec2(max.x - 12.0f, top), color, "\xef\x83\xb3");
    } else if (index == 2 && !s.MissingSources.empty()) {
        char count[16];
        std::snprintf(count, sizeof(count), "%d", static_cast<int>(s.MissingSources.size()));
        const float w = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, count).x;
        draw->AddText(ImGui::GetFont(), size, ImVec2(max.x - 6.0f - w, top), color, count);
    }
}

// x is relative to origin; the line is inset 6 px from the top and bottom of the bar.
void DrawVerticalRule(ImDrawList* draw, ImVec2 origin, float x, float height, std::uint32_t color) {
    draw->AddLine(ImVec2(origin.x + x, origin.y + 6.0f), ImVec2(origin.x + x, origin.y + height - 6.0f), color);
}

// Lays out the word "Unsaved", then Save at x, Discard at x+60 and a square close button at x+120.
// Returns the x just past the close button, 2 px beyond it.
float DrawUnsavedPrompt(float x, float th, ImVec2 origin, ImDrawList* draw) {
    AppState& s = GlobalAppState;
    const ThemeColors& p = ThemePalette;
    ImGui::PushFont(FontOr(s.fonts.smallFont));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    const char* word = "Unsaved";
    const ImVec2 ws = ImGui::CalcTextSize(word);
    draw->AddText(ImVec2(origin.x + x, origin.y + 4.0f + (th - 8.0f - ws.y) * 0.5f),
                  ColorWithAlpha(p.textMuted, 130), word);
    x += ws.x + 8.0f;
    // Buttons start at y=4 and are th−8 tall, leaving 4 px above and below inside the bar.
    const float bh = th - 8.0f;

    ImGui::SetCursorPos(ImVec2(x, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, p.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.accentDim);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.accentDim);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 255));
    const bool save = ImGui::Button("Save##cnf", ImVec2(56.0f, bh));
    ImGui::PopStyleColor(4);

    ImGui::SetCursorPos(ImVec2(x + 60.0f, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, p.buttonBg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.buttonHovered);
    const bool discard = ImGui::Button("Discard##cnf", ImVec2(56.0f, bh));
    ImGui::PopStyleColor(2);

    ImGui::SetCursorPos(ImVec2(x + 120.0f, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.buttonHovered);
    // The close button has no caption; its glyph is drawn centred on the item rect just after.
    const bool cancel = ImGui::Button("##cnfx", ImVec2(bh, bh));
    ImGui::PopStyleColor(2);
    {
        const ImVec2 min = ImGui::GetItemRectMin();
        const char* cross = "\xef\x80\x8d";  // U+F00D
        const ImVec2 cs = ImGui::CalcTextSize(cross);
        draw->AddText(ImVec2(min.x + (bh - cs.x) * 0.5f, min.y + (bh - cs.y) * 0.5f), p.textSecondary, cross);
    }
    ImGui::PopStyleVar();
    ImGui::PopFont();

    // Acted on after drawing: Save may open a dialog that blocks the frame.
    if (save) {
        UnsavedPromptSave(s);
    } else if (discard) {
        UnsavedPromptDiscard(s);
    } else if (cancel) {
        UnsavedPromptCancel(s);
    }
    return x + 120.0f + bh + 2.0f;
}

}  // namespace

// Must run before the transport bar in a frame: it assigns chrome.animating outright, while the
// transport bar only ever sets it to true.
void DrawTitleBar(const UILayout& layout) {
    AppState& s = GlobalAppState;
    WindowChrome& chrome = s.windowChrome;
    const ThemeColors& p = ThemePalette;
    const float W = layout.displayWidth;
    const float th = layout.titleBarHeight;
    const float F = layout.fontSize;
    const double dt = ImGui::GetIO().DeltaTime;

    // The bar background and bottom border go on the parent window's draw list before the child
    // opens, so the child draws on top of them.
    ImDrawList* mainDraw = ImGui::GetWindowDrawList();
    const ImVec2 mainPos = ImGui::GetWindowPos();
    mainDraw->AddRectFilled(mainPos, ImVec2(mainPos.x + W, mainPos.y + th), p.barBg);
    mainDraw->AddLine(ImVec2(mainPos.x, mainPos.y + th - 1.0f), ImVec2(mainPos.x + W, mainPos.y + th - 1.0f),
                      p.border);
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("##title", ImVec2(W, th), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();

    // Title and the about button.
    ImFont* titleFont = FontOr(s.fonts.mediumFont);
    ImGui::PushFont(titleFont);
    const char* title = TitleText(FontHasLogoGlyph(titleFont));
    const float textWidth = ImGui::CalcTextSize(title).x;
    const float pad = chrome.titleLeftPad;
    ImGui::SetCursorPos(ImVec2(pad, 0.0f));
    // The title itself is the about button: the hit area covers the text plus 24 px and toggles
    // aboutOpen.
    if (ImGui::InvisibleButton("##aboutbtn", ImVec2(textWidth + 24.0f, th))) s.aboutOpen = !s.aboutOpen;
    const bool titleHovered = ImGui::IsItemHovered();
    if (titleHovered)
        draw->AddRectFilled(ImVec2(origin.x + pad, origin.y + 2.0f),
                            ImVec2(origin.x + pad + textWidth + 24.0f, origin.y + th - 2.0f),
                            IM_COL32(255, 255, 255, 8), 4.0f);
    draw->AddText(ImVec2(origin.x + pad + 4.0f, origin.y + th * 0.5f - ImGui::GetFontSize() * 0.5f),
                  titleHovered ? p.textPrimary : p.textSecondary, title);
    ImGui::PopFont();

    // x is the running left-to-right cursor in the child's local coordinates, starting just past
    // the about button.
    float x = textWidth + 24.0f + pad;
    if (s.platformHooks.drawMenuButton) s.platformHooks.drawMenuButton(x, th);
    // The title bar can be dragged from here, unless the prompt later pushes dragLeft further
    // right.
    chrome.dragLeft = x;
    chrome.titleHeight = th;

    // The strip's room decides, before the name takes its share, whether
    // the tabs show their names.
    const bool prompt = s.unsavedPromptState == 1;
    ImGui::PushFont(FontOr(s.fonts.smallFont));
    const float tabPad = 0.9f * F;
    float needed = 0.0f;
    // Sums the full-caption widths of all six tabs, using the same 2·pad + text formula as
    // DrawMainTabButton, measured in the small font the strip uses.
    for (const MainTab& tab : kTabs) needed += 2.0f * tabPad + ImGui::CalcTextSize(tab.label).x;
    ImGui::PopFont();
    // Icon-only tabs are th wide, so they come out square.
    const float compact = std::round(th);
    const float right = W - 12.0f;
    const bool fit = TabLabelsFit({W, chrome.captionButtonsWidth, x, needed, prompt});
    // animating stays set while StepBlend reports that the blend has not yet reached its target.
    chrome.animating = !StepBlend(tabLabelBlend, fit ? 1.0f : 0.0f, 13.0f, dt);
    const bool fullLabels = tabLabelBlend > 0.55f;

    // The project name appears only once the project has a path.
    if (!s.projectPath.empty()) {
        DrawVerticalRule(draw, origin, x, th, ColorWithAlpha(p.border, 60));
        ImGui::PushFont(titleFont);
        const float strip = TabStripWidth(needed, compact, tabLabelBlend);
        // The name gets what is left between x+10 and the tabs, caption buttons and a 12 px
        // margin, with 210 px held back for a prompt. Example: right 1188, captions 138, strip
        // 500, no prompt, x 150: 1188−138−500−12−160 = 378. It never drops below 24.
        const float available = std::max(
            right - chrome.captionButtonsWidth - strip - 12.0f - (prompt ? 210.0f : 0.0f) - (x + 10.0f), 24.0f);
        const std::string name = FitTextWithEllipsis(ProjectNameFromPath(s.projectPath), available,
                                                     [](std::string_view t) {
                                                         return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
                                                     });
        const ImVec2 size = ImGui::CalcTextSize(name.c_str());
        draw->AddText(ImVec2(origin.x + x + 10.0f, origin.y + (th - size.y) * 0.5f),
                      ColorWithAlpha(p.textSecondary, 160), name.c_str());
        ImGui::PopFont();
        // 10 px of space on each side of the name.
        x += 10.0f + size.x + 10.0f;
    }

    x += 10.0f;
    if (prompt) x = DrawUnsavedPrompt(x, th, origin, draw);
    // A separating rule is drawn after the prompt, or always when the window has no custom title
    // bar.
    if (prompt || !chrome.customTitleBar) {
        DrawVerticalRule(draw, origin, x + 2.0f, th, ColorWithAlpha(p.border, 120));
        x += 8.0f;
        // With the prompt showing, dragging starts past it so its buttons still take clicks.
        if (prompt) chrome.dragLeft = x;
    }

    RunTitleBarServices(s, dt);

    // Tabs, right to left.
    ImGui::PushFont(FontOr(s.fonts.smallFont));
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.buttonHovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.buttonBg);
    ImGui::PushStyleColor(ImGuiCol_Text, p.textPrimary);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    // The strip's right edge is left of the caption buttons; each tab moves tabX left by its
    // width.
    float tabX = right - chrome.captionButtonsWidth;
    TabButtonState st{fullLabels, tabPad, compact, &tabX, 0.0f, th, draw};
    int clickedTab = -1;
    for (const MainTab& tab : kTabs) {
        // The click is only recorded here. ClickMainTab runs after the loop and the style pops, so
        // the whole strip is drawn with this frame's activeTab.
        if (DrawMainTabButton(st, tab.label, tab.index, true)) clickedTab = tab.index;
        DrawTabBadges(draw, tab.index, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    if (clickedTab >= 0) ClickMainTab(s, clickedTab);

    // After the loop tabX is the left edge of the leftmost tab, which ends the draggable span.
    chrome.dragRight = tabX;
    if (s.platformHooks.drawCaptionButtons) s.platformHooks.drawCaptionButtons(th);
    ImGui::EndChild();
}

// [SECTION] Video area

void DrawVideoArea(const UILayout& layout) {
    // The video column sits under the title bar, layout.videoWidth wide and layout.topAreaHeight
    // tall.
    AppState& s = GlobalAppState;
    const ThemeColors& p = ThemePalette;
    VideoPlayer& video = GlobalVideoPlayer;
    const float vw = layout.videoWidth;
    const float vh = layout.topAreaHeight;
    ImGui::SetCursorPos(ImVec2(0.0f, layout.titleBarHeight));
    ImGui::BeginChild("##video_area", ImVec2(vw, vh), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + vw, min.y + vh);
    draw->AddRectFilled(min, max, p.videoBg);
    draw->AddLine(ImVec2(max.x - 1.0f, min.y), ImVec2(max.x - 1.0f, max.y), p.border);
    // Outlines the area while a dragged file hovers over it.
    if (s.dropState.hoverVideo)
        draw->AddRect(ImVec2(min.x + 3.0f, min.y + 3.0f), ImVec2(max.x - 3.0f, max.y - 3.0f),
                      ColorWithAlpha(p.accent, 180), 6.0f, 0, 2.0f);

    // The picture path needs decoded dimensions and a non-zero area height, since both ratios
    // below divide by them.
    if (layout.hasVideo && video.width > 0 && video.height > 0 && vh > 0.0f) {
        // While paused, the video is sought to the playhead every frame, so scrubbing shows the
        // matching frame.
        if (!s.playing) video.Seek(s.playhead);
        const float a = static_cast<float>(video.width) / static_cast<float>(video.height);
        // Fits by aspect ratio. Example: a 1920×1080 video (1.78) in a 640×480 area (1.33) takes
        // the full 640 width and is 360 tall, centred with 60 px above and below.
        ImVec2 size = a > vw / vh ? ImVec2(vw, vw / a) : ImVec2(vh * a, vh);
        const ImVec2 at(min.x + (vw - size.x) * 0.5f, min.y + (vh - size.y) * 0.5f);
        const ImVec2 to(at.x + size.x, at.y + size.y);
        // Outside the video's span the last frame would be wrong: black.
        if (s.playhead >= video.timelineOffset && s.playhead <= video.timelineOffset + video.duration)
            draw->AddImage(reinterpret_cast<ImTextureID>(video.frameView), at, to);
        else
            draw->AddRectFilled(at, to, IM_COL32(0, 0, 0, 255));

        ImGui::PushFont(FontOr(s.fonts.smallFont));
        char info[96];
        std::snprintf(info, sizeof(info), "%dx%d  %.1ffps  %.1fs", video.width, video.height,
                      static_cast<double>(video.fps), static_cast<double>(video.duration));
        // A backing of the area's own colour keeps the line readable over a
        // bright picture.
        const ImVec2 infoAt(min.x + 6.0f, max.y - 16.0f);
        const ImVec2 infoSize = ImGui::CalcTextSize(info);
        draw->AddRectFilled(ImVec2(infoAt.x - 4.0f, infoAt.y - 2.0f),
                            ImVec2(infoAt.x + infoSize.x + 4.0f, infoAt.y + infoSize.y + 1.0f),
                            ColorWithAlpha(p.videoBg, 220), 3.0f);
        // Info text is drawn faint (alpha 60) over its backing.
        draw->AddText(infoAt, ColorWithAlpha(p.textMuted, 60), info);
        ImGui::PopFont();

        ImGui::SetCursorPos(ImVec2(vw - 22.0f, 4.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.0f, 0.0f, 0.0f, 0.3f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.3f, 0.1f, 0.1f, 0.6f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.4f, 0.1f, 0.1f, 0.8f));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.7f, 0.7f, 0.7f, 0.6f));
        if (ImGui::SmallButton("\xc3\x97##unloadvideo")) UnloadVideo(s);
        ImGui::PopStyleColor(4);
        ShowItemTooltip("Unload video from project");
    } else {
        ImGui::PushFont(FontOr(s.fonts.largeFont));
        const char* film = "\xef\x80\x88";  // U+F008
        const ImVec2 size = ImGui::CalcTextSize(film);
        const ImVec2 local((vw - size.x) * 0.5f, vh * 0.5f - size.y * 0.5f);
        ImGui::SetCursorPos(local);
        // Clamped to at least 1 px because the UI library rejects zero-sized invisible buttons.
        const bool clicked = ImGui::InvisibleButton("##loadVideoIcon", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
        const bool held = ImGui::IsItemActive();
        const bool hovered = ImGui::IsItemHovered();
        const std::uint32_t color = held      ? p.textPrimary
                                    : hovered ? ColorWithAlpha(p.textSecondary, 200)
                                              : ColorWithAlpha(p.textMuted, 80);
        draw->AddText(ImVec2(min.x + local.x, min.y + local.y), color, film);
        ImGui::PopFont();
        if (hovered) ShowTooltip("Load video (or drag and drop)");
        // The dialog hook is optional; an empty returned path means nothing was picked and nothing
        // happens.
        if (clicked && s.platformHooks.openVideoDialog) {
            // Handed over as a drop, which the next frame loads.
            std::string path = s.platformHooks.openVideoDialog();
            if (!path.empty()) s.dropState.droppedVideo = std::move(path);
        }
    }
    ImGui::EndChild();
}

// [SECTION] Tab dispatch

void DrawMainPanel(const UILayout& layout) {
    AppState& s = GlobalAppState;
    DropState& drop = s.dropState;
    const float top = layout.titleBarHeight;
    const float bottom = top + layout.topAreaHeight;
    // Only drops whose y lies in the rows between the title bar and the transport bar can land on
    // a panel.
    const bool inTopRows = drop.dropY >= top && drop.dropY < bottom;
    // Audio counts as over the library only with the Library tab (2) active and the pointer right
    // of the video column.
    drop.dropOverLibrary = drop.hoverAudio && s.activeTab == 2 && drop.dropX >= layout.videoWidth && inTopRows;
    const Project& project = CurrentProject;
    // selectedEvent is bounds-checked before indexing, so a stale or −1 selection just means no
    // bed is selected.
    const bool bedSelected = s.selectedEvent >= 0 && s.selectedEvent < static_cast<int>(project.events.size()) &&
                             IsKind(project.events[static_cast<std::size_t>(s.selectedEvent)].shape, EventKind::Bed);
    // The inspector target is the first panelHalfWidth right of the video, with the Events tab (0)
    // active and a bed selected.
    drop.dropOverInspector = drop.hoverAudio && bedSelected && s.activeTab == 0 && inTopRows &&
                             drop.dropX >= layout.videoWidth &&
                             drop.dropX < layout.videoWidth + layout.panelHalfWidth;

    // Any activeTab outside 1–5 shows panel 0, the same fallback the tab underline uses.
    const int tab = s.activeTab >= 1 && s.activeTab <= 5 ? s.activeTab : 0;
    ImGui::SetCursorPos(ImVec2(layout.videoWidth, top));
    if (MainTabPanels[static_cast<std::size_t>(tab)] != nullptr)
        MainTabPanels[static_cast<std::size_t>(tab)](ImGui::GetWindowDrawList(), layout);
}

}  // namespace korvel
