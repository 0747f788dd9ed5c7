#include "app/frame/menu.h"

#include <SDL_keyboard.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/style.h"
#include "app/shell.h"
#include "project/app_state.h"
#include "ui/panels/drawn_items.h"

namespace korvel {

// The command tables carry SDL's key codes without its header. Compared as
// numbers: comparing two enumerations is deprecated.
constexpr std::int32_t Code(std::int32_t key) { return key; }
static_assert(Code(KeyBackspace) == SDLK_BACKSPACE && Code(KeyEscape) == SDLK_ESCAPE && Code(KeySpace) == SDLK_SPACE);
static_assert(Code(KeyComma) == SDLK_COMMA && Code(KeyMinus) == SDLK_MINUS && Code(KeyPeriod) == SDLK_PERIOD);
static_assert(Code(KeySemicolon) == SDLK_SEMICOLON && Code(KeyEquals) == SDLK_EQUALS &&
              Code(KeyDelete) == SDLK_DELETE);
static_assert(Code(KeyF1) == SDLK_F1 && Code(KeyUp) == SDLK_UP && Code(KeyDown) == SDLK_DOWN);
static_assert(Code(LetterKey('a')) == SDLK_a && Code(LetterKey('1')) == SDLK_1);

namespace {

std::int32_t SdlScancode(std::int32_t key) { return static_cast<std::int32_t>(SDL_GetScancodeFromKey(key)); }

constexpr const char* kMenuPopupId = "##appmenu";
// Whether the menu was open in the last frame: it has the keyboard then, as
// a native menu does. UI thread.
bool MenuWasOpen = false;

void DrawMenuEntries(std::int32_t menu) {
    AppState& state = GlobalAppState;
    // The dynamic submenus are built as they open, so they always show the
    // lists as they are now: nothing is left to rebuild.
    if (menu == MenuRecent) state.recentMenuDirty = false;
    if (menu == MenuRecipes || menu == MenuChains) state.PresetMenusDirty = false;
    for (const MenuEntry& entry : MenuEntries(menu, state)) {
        switch (entry.kind) {
            case MenuEntryKind::Separator:
                ImGui::Separator();
                break;
            case MenuEntryKind::Placeholder:
                ImGui::MenuItem(entry.label.c_str(), nullptr, false, false);
                break;
            case MenuEntryKind::Submenu:
                if (ImGui::BeginMenu(entry.label.c_str())) {
                    DrawMenuEntries(entry.submenu);
                    ImGui::EndMenu();
                } else {
                    // Open, the submenu's window is the last item.
                    NoteDrawnItem(entry.label.c_str());
                }
                break;
            case MenuEntryKind::Command: {
                ImGui::PushID(entry.command);
                const char* shortcut = entry.shortcut.empty() ? nullptr : entry.shortcut.c_str();
                if (ImGui::MenuItem(entry.label.c_str(), shortcut)) HandleMenuChoice(entry.command, state);
                NoteDrawnItem(entry.label.c_str());
                ImGui::PopID();
                break;
            }
        }
    }
}

}  // namespace

ScancodeLookupFn CommandScancodeLookup = SdlScancode;
double FrameKeyGivenAt = -1.0;

bool PopupEscapeRequested = false;

bool UiPopupOpen() {
    // A popup whose owner stopped drawing it stays on the stack, hidden;
    // only the ones drawn count.
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
        if (popup.Window != nullptr && (popup.Window->Active || popup.Window->WasActive)) return true;
    }
    return false;
}

void ClosePopupOnEscape() {
    const bool requested = PopupEscapeRequested;
    PopupEscapeRequested = false;
    ImGuiContext& g = *GImGui;
    if (!UiPopupOpen()) return;
    if (!requested && !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return;
    // A submenu goes with the menu it belongs to.
    int level = g.OpenPopupStack.Size - 1;
    while (level > 0 && g.OpenPopupStack[level].Window != nullptr &&
           (g.OpenPopupStack[level].Window->Flags & ImGuiWindowFlags_ChildMenu) != 0) {
        --level;
    }
    ImGui::ClosePopupToLevel(level, true);
}

bool TextFieldHasKeyboard() {
    // Not the UI library's WantTextInput: that is the last frame's, still
    // set in the frame after Enter ended the field, where it hid a B pressed
    // just after from both the field and the commands.
    const ImGuiContext& g = *GImGui;
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

std::int32_t DecodeFrameKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    const AppState& state = GlobalAppState;
    const auto pressed = [](std::int32_t key, bool repeats) {
        const std::int32_t index = CommandScancodeLookup ? CommandScancodeLookup(key) : 0;
        if (index <= 0 || index >= IM_ARRAYSIZE(ImGuiIO::KeysDown)) return false;
        return ImGui::IsKeyPressed(index, repeats);
    };
    const std::int32_t command = DecodeCommandKeys(IsTraceReviewMode(state), io.KeyCtrl, io.KeyShift, pressed);
    const bool popup = MenuWasOpen || UiPopupOpen();
    // The launcher's card covers the timeline: its keys are not the timeline's
    // (Space would play the project behind it, Escape clear its selection).
    const bool launcher = state.launcherOpen && !state.launcherDismissed;
    const bool jobNow = state.backgroundJob.active.load();
    const bool jobEnded = !jobNow && GivenUnderEndedJob(FrameKeyGivenAt);
    const bool textField = TextFieldHasKeyboard();
    if (!textField && !jobNow && !jobEnded && !popup && !launcher) return command;
    // The keys are not the commands' now. A chord that is a request (Ctrl+S)
    // is told why nothing happened; the plain keys a field or a popup reads
    // as its own stay unsaid. Only a key's first press makes a command with
    // a menu entry, so this is said once a press.
    std::string reason;
    if (textField) {
        if (io.KeyCtrl && !TextFieldKeepsChord(command)) reason = "a text field has the keyboard";
    } else if (popup) {
        if (io.KeyCtrl) reason = "a menu is open";
    } else if (launcher) {
        if (io.KeyCtrl) reason = "the launcher is open";
    } else if (jobEnded) {
        // What the job would have held until its end acts now; what it
        // would have refused is refused, for the job's own reason.
        const JobSpan& lastJob = LastJobSpan();
        const BusyCause cause = JobBusyCause(lastJob.kind);
        const bool held = command == CmdSave || (command == CmdRender && BuildWaitsFor(cause));
        if (held || (command == CmdPlayPause && lastJob.transportActs)) return command;
        if (!CommandPassesDuringJob(command)) reason = BusyReason(cause);
    } else if (command == CmdPlayPause && TransportActsUnderJob(state.backgroundJob)) {
        return command;
    } else if (!CommandPassesDuringJob(command)) {
        if (command != 0 && HoldCommandUntilJobEnds(GlobalAppState, command)) return 0;
        reason = BusyReason(state);
    }
    if (command != 0 && !reason.empty()) SayCommandRefused(command, reason);
    return 0;
}

void DrawAppMenu() {
    if (PendingMenuPopup.requested) {
        PendingMenuPopup.requested = false;
        // The request is in window pixels.
        const float scale = UiScale > 0.0f ? UiScale : 1.0f;
        ImGui::SetNextWindowPos(ImVec2(static_cast<float>(PendingMenuPopup.x) / scale,
                                       static_cast<float>(PendingMenuPopup.y) / scale));
        ImGui::OpenPopup(kMenuPopupId);
    }
    // The panel style's padding keeps each row's submenu arrow off the
    // window's edge, and without inner spacing the UI library puts a
    // submenu wholly beside its parent instead of over the parent's edge.
    const bool pushedFont = PushPanelStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemInnerSpacing.y));
    MenuWasOpen = ImGui::BeginPopup(kMenuPopupId);
    if (MenuWasOpen) {
        // Escape closes the menu with its open submenus; the entries are not
        // drawn then, or the row under the pointer would open its submenu
        // again.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
            ImGui::CloseCurrentPopup();
        } else {
            DrawMenuEntries(MenuRoot);
        }
        ImGui::EndPopup();
        // A choice closed it: the keyboard is the commands' again at once,
        // so a key pressed right after the choice acts.
        MenuWasOpen = ImGui::IsPopupOpen(kMenuPopupId);
    }
    ImGui::PopStyleVar();
    PopPanelStyle(pushedFont);
}

}  // namespace korvel
