// Taking commands in whole frames, headless: keys written into the UI
// library and the mailbox written between frames, the job filter during a
// live and a frozen job, key decoding that follows the keyboard layout, a
// focused text field, and the menu popup.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "app/frame/frame.h"
#include "app/frame/menu.h"
#include "app/footer.h"
#include "app/frame_work.h"
#include "app/shell.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "platform/window/host.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "support/temp_dir.h"
#include "ui/panels/drawn_items.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A US keyboard: where SDL puts each key code.
std::int32_t UsLayout(std::int32_t key) {
    if (key >= 'a' && key <= 'z') return SDL_SCANCODE_A + (key - 'a');
    if (key >= '1' && key <= '9') return SDL_SCANCODE_1 + (key - '1');
    switch (key) {
        case '0': return SDL_SCANCODE_0;
        case SDLK_SPACE: return SDL_SCANCODE_SPACE;
        case SDLK_ESCAPE: return SDL_SCANCODE_ESCAPE;
        case SDLK_BACKSPACE: return SDL_SCANCODE_BACKSPACE;
        case SDLK_DELETE: return SDL_SCANCODE_DELETE;
        case SDLK_MINUS: return SDL_SCANCODE_MINUS;
        case SDLK_EQUALS: return SDL_SCANCODE_EQUALS;
        case SDLK_SEMICOLON: return SDL_SCANCODE_SEMICOLON;
        case SDLK_COMMA: return SDL_SCANCODE_COMMA;
        case SDLK_PERIOD: return SDL_SCANCODE_PERIOD;
        case SDLK_UP: return SDL_SCANCODE_UP;
        case SDLK_DOWN: return SDL_SCANCODE_DOWN;
        default: return 0;
    }
}

// A French keyboard moves A, Q, Z, W and M.
std::int32_t FrenchLayout(std::int32_t key) {
    switch (key) {
        case 'a': return SDL_SCANCODE_Q;
        case 'q': return SDL_SCANCODE_A;
        case 'z': return SDL_SCANCODE_W;
        case 'w': return SDL_SCANCODE_Z;
        case 'm': return SDL_SCANCODE_SEMICOLON;
        default: return UsLayout(key);
    }
}

class CommandFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = true;
        SetUiClockSeconds(0.0);
        savedLookup_ = CommandScancodeLookup;
        CommandScancodeLookup = UsLayout;
        AppState& s = GlobalAppState;
        s.PendingMenuCommand.clear();
        s.activeTab = 0;
        s.selectedEvents.clear();
        s.selectedEvent = -1;
        s.pendingRenderMode = 0;
        s.playing = false;
        CurrentProject.events.clear();
        CurrentProject.results.clear();
        ClearUndoHistory();
    }
    void TearDown() override {
        release_.store(true);
        BackgroundJob& job = GlobalAppState.backgroundJob;
        job.cancel.store(true);
        EndBackgroundJob(job);
        job.done.store(false);
        job.progress.store(-1.0f);
        // The real window's tests in this binary decode keys through it.
        CommandScancodeLookup = savedLookup_;
        GlobalAppState.PendingMenuCommand.clear();
        CurrentProject.events.clear();
    }
    ScancodeLookupFn savedLookup_ = nullptr;
    // One frame with the key at `scancode` pressed (and released after).
    void FrameWithKey(int scancode, bool ctrl = false, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[scancode] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        ui.RunDrawUI();
        io.KeysDown[scancode] = false;
        io.KeyCtrl = false;
        io.KeyShift = false;
    }
    // Decodes the keys of one bare frame.
    std::int32_t Decode(int scancode, bool ctrl, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[scancode] = true;
        io.KeyCtrl = ctrl;
        io.KeyShift = shift;
        ui.BeginFrame();
        const std::int32_t command = DecodeFrameKeys();
        ui.EndFrame();
        io.KeysDown[scancode] = false;
        io.KeyCtrl = false;
        io.KeyShift = false;
        ui.BeginFrame();
        ui.EndFrame();
        return command;
    }
    void StartJob(bool live) {
        release_.store(false);
        StartBackgroundJob(
            "Building...",
            [this] {
                BackgroundJob& job = GlobalAppState.backgroundJob;
                while (!release_.load() && !job.cancel.load()) std::this_thread::yield();
                job.done.store(true, std::memory_order_release);
            },
            true, 0.0f, JobKind::Build);
        GlobalAppState.backgroundJob.revealBuildProgress = live;
    }
    // A job that is not cancelled and ends once FinishJob lets it.
    void StartWaitingJob(const char* label, JobKind kind) {
        release_.store(false);
        StartBackgroundJob(
            label,
            [this] {
                while (!release_.load()) std::this_thread::yield();
                GlobalAppState.backgroundJob.done.store(true, std::memory_order_release);
            },
            false, -1.0f, kind);
    }
    void FinishJob() {
        release_.store(true);
        while (!GlobalAppState.backgroundJob.done.load()) std::this_thread::yield();
    }
    std::atomic<bool> release_{false};
    test::UiHarness ui;
};

// What the menu or an accelerator posted and the frame's own key all act,
// oldest first, a frame each. The key's command used to win and what was
// posted before it was lost; of two posts only the later ran.
TEST_F(CommandFrameTest, PostedCommandsAndTheFramesKeyAllActInOrder) {
    AppState& s = GlobalAppState;
    PostCommand(s, CmdShowMixer);
    PostCommand(s, CmdShowLibrary);
    FrameWithKey(SDL_SCANCODE_5, true);  // Ctrl+5: the export tab
    EXPECT_EQ(s.activeTab, 3) << "the first post first";
    ui.RunDrawUI();
    EXPECT_EQ(s.activeTab, 2) << "then the second";
    ui.RunDrawUI();
    EXPECT_EQ(s.activeTab, 4) << "then the key";
    EXPECT_TRUE(s.PendingMenuCommand.empty());

    // Ctrl+= as the window reads it, then Space in the same frame.
    s.viewStart = 0.0f;
    s.viewEnd = 30.0f;
    SDL_Event zoom{};
    zoom.type = SDL_KEYDOWN;
    zoom.key.keysym.sym = SDLK_EQUALS;
    zoom.key.keysym.scancode = SDL_SCANCODE_EQUALS;
    zoom.key.keysym.mod = KMOD_LCTRL;
    ASSERT_TRUE(PreFilterKeyEvent(zoom));
    FrameWithKey(SDL_SCANCODE_SPACE);
    ui.RunDrawUI();
    EXPECT_LT(s.ViewSpan(), 30.0f) << "Ctrl+= zoomed in";
    EXPECT_TRUE(s.playing) << "and Space played";
    FrameWithKey(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(s.playing);
}

TEST_F(CommandFrameTest, LiveJobLetsOnlyItsCommandsThrough) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(2);
    StartJob(true);
    ui.RunDrawUI();
    ASSERT_TRUE(s.backgroundJob.active.load());

    PostCommand(s, CmdSettings);  // Ctrl+, through the accelerator
    ui.RunDrawUI();
    EXPECT_EQ(s.activeTab, 5);
    s.viewStart = 3.0f;
    PostCommand(s, CmdZoomToFit);
    ui.RunDrawUI();
    EXPECT_EQ(s.viewStart, 0.0f);

    s.unsavedChanges = false;
    PostCommand(s, CmdNewProject);
    ui.RunDrawUI();
    EXPECT_EQ(CurrentProject.events.size(), 2u) << "Ctrl+N does nothing during a job";
    EXPECT_TRUE(s.PendingMenuCommand.empty()) << "and is dropped, not deferred";
    FrameWithKey(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(s.playing) << "keys are not decoded during a job";
    FinishJob();
    ui.RunDrawUI();
    ui.RunDrawUI();
    EXPECT_EQ(CurrentProject.events.size(), 2u);
}

// Settings > Sample Rate with a play running: "Changing sample rate..."
// froze the window while the output reopened, and Space (or the stop
// button) under it was not taken, while during a change of output device
// both acted. Under the rate change the window keeps drawing, Space plays
// and stops, the transport bar is open to the pointer and the rest of the
// window is not; under any other job Space stays undecoded.
TEST_F(CommandFrameTest, TheTransportActsUnderARateChangeAsUnderADeviceChange) {
    struct Case {
        const char* name;
        JobKind kind;
        bool transportActs;
    };
    const Case cases[] = {
        {"the voices rendered again for a new rate", JobKind::RateChange, true},
        {"audio updated after an edit", JobKind::Other, false},
        {"the opened project's audio", JobKind::AudioLoad, false},
    };
    AppState& s = GlobalAppState;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.playing = true;
        StartWaitingJob("Changing sample rate...", c.kind);
        for (int i = 0; i < 3; ++i) ui.RunDrawUI(0.1f);
        ASSERT_TRUE(s.backgroundJob.active.load());
        EXPECT_EQ(s.backgroundJob.revealBuildProgress, c.transportActs) << "the window goes on drawing";

        FrameWithKey(SDL_SCANCODE_SPACE);
        EXPECT_EQ(s.playing, !c.transportActs) << "Space stopped the play";
        ui.RunDrawUI(0.1f);  // the key let go
        FrameWithKey(SDL_SCANCODE_SPACE);
        EXPECT_TRUE(s.playing) << "and started it again";
        if (c.transportActs) {
            // The pointer reaches the transport bar, and nothing else.
            const ImGuiWindow* above = ImGui::FindWindowByName("##liveblock");
            const ImGuiWindow* below = ImGui::FindWindowByName("##liveblock_below");
            ASSERT_NE(above, nullptr);
            ASSERT_NE(below, nullptr);
            EXPECT_EQ(above->Pos.y, 0.0f);
            EXPECT_GT(below->Pos.y, above->Pos.y + above->Size.y) << "a band open between them";
            EXPECT_NEAR(below->Pos.y + below->Size.y, ImGui::GetIO().DisplaySize.y, 1.0f) << "down to the bottom";
        }
        FinishJob();
        for (int i = 0; i < 40 && s.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(s.backgroundJob.active.load());
    }
    s.playing = false;
}

TEST_F(CommandFrameTest, FrozenJobLeavesTheMailboxForLater) {
    AppState& s = GlobalAppState;
    StartJob(false);
    ui.RunDrawUI(0.1f);
    ui.RunDrawUI(0.1f);
    PostCommand(s, CmdShowMixer);
    ui.RunDrawUI(0.1f);
    EXPECT_EQ(s.PendingMenuCommand, std::deque<std::int32_t>{CmdShowMixer}) << "the frame ends before taking it";
    EXPECT_EQ(s.activeTab, 0);
    FinishJob();
    for (int i = 0; i < 30 && s.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
    ASSERT_FALSE(s.backgroundJob.active.load());
    if (!s.PendingMenuCommand.empty()) ui.RunDrawUI(0.1f);
    EXPECT_EQ(s.activeTab, 3) << "it runs once the job has ended";
}

TEST_F(CommandFrameTest, KeysFollowTheLayout) {
    struct Case {
        const char* name;
        ScancodeLookupFn layout;
        int scancode;
        bool ctrl, shift;
        std::int32_t want;
    };
    const Case cases[] = {
        {"US: the key labelled W closes with Ctrl", UsLayout, SDL_SCANCODE_W, true, false, CmdCloseProject},
        {"French: the same key is Z and undoes", FrenchLayout, SDL_SCANCODE_W, true, false, CmdUndo},
        {"French: Ctrl+Shift+Z redoes", FrenchLayout, SDL_SCANCODE_W, true, true, CmdRedo},
        {"French: the key right of L is M and mutes", FrenchLayout, SDL_SCANCODE_SEMICOLON, false, false,
         CmdMuteToggle},
        {"French: the key labelled A is audio focus", FrenchLayout, SDL_SCANCODE_Q, false, false, CmdAudioFocus},
        {"US: Space plays", UsLayout, SDL_SCANCODE_SPACE, false, false, CmdPlayPause},
        {"US: Delete deletes", UsLayout, SDL_SCANCODE_DELETE, false, false, CmdDelete},
        {"no lookup: no key command", nullptr, SDL_SCANCODE_SPACE, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandScancodeLookup = c.layout;
        EXPECT_EQ(Decode(c.scancode, c.ctrl, c.shift), c.want);
    }
}

TEST_F(CommandFrameTest, HeldKeysRepeatOnlyWhereTheyMay) {
    ImGuiIO& io = ImGui::GetIO();
    for (int scancode : {SDL_SCANCODE_UP, SDL_SCANCODE_D}) {
        SCOPED_TRACE(scancode);
        io.KeysDown[scancode] = true;
        int commands = 0;
        for (int i = 0; i < 60; ++i) {
            ui.BeginFrame(1.0f / 60.0f);
            if (DecodeFrameKeys() != 0) ++commands;
            ui.EndFrame();
        }
        io.KeysDown[scancode] = false;
        ui.BeginFrame();
        ui.EndFrame();
        if (scancode == SDL_SCANCODE_UP) EXPECT_GT(commands, 3);
        else EXPECT_EQ(commands, 1);
    }
}

TEST_F(CommandFrameTest, TextFieldTakesDigitsButNotAccelerators) {
    AppState& s = GlobalAppState;
    ImGuiIO& io = ImGui::GetIO();
    char text[32] = {};
    const auto frame = [&](bool focus) {
        ui.BeginFrame();
        ImGui::Begin("##field");
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##text", text, sizeof(text));
        ImGui::End();
        SetFrameKeyCommand(DecodeFrameKeys());
        FrameCommands();
        FrameCommandsSecondGroup();
        ui.EndFrame();
    };
    frame(true);
    frame(false);
    frame(false);
    ASSERT_TRUE(io.WantTextInput);
    io.KeysDown[SDL_SCANCODE_1] = true;
    frame(false);
    io.KeysDown[SDL_SCANCODE_1] = false;
    EXPECT_TRUE(CurrentProject.events.empty()) << "typing 1 adds no Spot";

    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_MINUS;
    event.key.keysym.mod = KMOD_LCTRL;
    CurrentProject.totalDuration = 60.0f;
    s.viewStart = 0.0f;
    s.viewEnd = 10.0f;
    EXPECT_TRUE(PreFilterKeyEvent(event)) << "the accelerator takes the key before the field";
    frame(false);
    EXPECT_NEAR(s.ViewSpan(), 14.0f, 1e-3f) << "Ctrl+- zooms out from inside the field";
}

// Enter ends a text field, yet the UI library still says it wants text in
// the next frame: a B pressed in that frame, as a slow machine reads one
// pressed 0.3 s after Enter, reached neither the field nor the commands,
// and nothing was said. The keys are the commands' once no field is active.
TEST_F(CommandFrameTest, AKeyInTheFrameAfterEnterEndedTheFieldIsACommand) {
    ImGuiIO& io = ImGui::GetIO();
    char text[32] = "door";
    std::int32_t command = -1;
    // Decoded first, as the frame does, before the field is drawn.
    const auto frame = [&](bool focus) {
        ui.BeginFrame(0.2f);
        command = DecodeFrameKeys();
        ImGui::Begin("##field");
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##keywords", text, sizeof(text), ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::End();
        ui.EndFrame();
    };
    frame(true);
    frame(false);
    ASSERT_TRUE(TextFieldHasKeyboard());
    io.KeysDown[SDL_SCANCODE_B] = true;
    frame(false);
    io.KeysDown[SDL_SCANCODE_B] = false;
    EXPECT_EQ(command, 0) << "B typed into the field is no command";
    frame(false);

    io.KeysDown[ImGuiKey_Enter] = true;
    frame(false);
    io.KeysDown[ImGuiKey_Enter] = false;
    ASSERT_FALSE(TextFieldHasKeyboard()) << "Enter ended the field";
    io.KeysDown[SDL_SCANCODE_B] = true;
    frame(false);
    io.KeysDown[SDL_SCANCODE_B] = false;
    EXPECT_EQ(command, CmdRender);
    EXPECT_STREQ(text, "door");
}

// The caret blinks only while the loop keeps drawing, and an idle window
// sleeps. The loop follows the field that has the keyboard now, not the UI
// library's word from an earlier frame, which kept it drawing for frames
// after Enter had let the field go.
TEST_F(CommandFrameTest, ATextFieldKeepsTheLoopDrawingWhileItHasTheKeyboardAndNoLonger) {
    AppState& s = GlobalAppState;
    ImGuiIO& io = ImGui::GetIO();
    s.statusTime = 0.0f;
    s.windowChrome.animating = false;
    char text[32] = "rain";
    const auto frame = [&](bool focus) {
        ui.BeginFrame(0.2f);
        ImGui::Begin("##field");
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##keywords", text, sizeof(text), ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::End();
        ui.EndFrame();
        return LoopBusyNow();
    };
    ASSERT_FALSE(frame(false)) << "nothing moves: the loop sleeps";
    frame(true);  // the field takes the keyboard in the next frame
    EXPECT_TRUE(frame(false)) << "the field took the keyboard";
    EXPECT_TRUE(frame(false)) << "the caret blinks";
    io.KeysDown[ImGuiKey_Enter] = true;
    EXPECT_FALSE(frame(false)) << "Enter let the field go";
    io.KeysDown[ImGuiKey_Enter] = false;
    EXPECT_FALSE(frame(false));
}

TEST_F(CommandFrameTest, TraceReviewTurnsCtrlAIntoSelectingSuggestions) {
    AppState& s = GlobalAppState;
    s.activeTab = 1;
    s.markerEvents.resize(3);
    CurrentProject.events.resize(2);
    FrameWithKey(SDL_SCANCODE_A, true);
    EXPECT_EQ(s.selectedMarkers, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_TRUE(s.selectedEvents.empty()) << "no event is selected";
    FrameWithKey(SDL_SCANCODE_1);
    EXPECT_EQ(CurrentProject.events.size(), 2u) << "1 adds no event";
    s.markerEvents.clear();
    s.selectedMarkers.clear();
}

TEST_F(CommandFrameTest, MenuPopupOpensOnRequest) {
    PendingMenuPopup.requested = true;
    PendingMenuPopup.x = 10;
    PendingMenuPopup.y = 30;
    ui.RunDrawUI();
    EXPECT_FALSE(PendingMenuPopup.requested);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the menu stays open";
}

// Resting the pointer on a submenu's row opens it, as a menu does, wholly
// beside its parent (never over the parent's arrow column); Escape closes
// the menu.
TEST_F(CommandFrameTest, MenuSubmenusOpenOnHoverBesideTheirParentAndEscapeCloses) {
    ImGuiIO& io = ui.io();
    PendingMenuPopup.requested = true;
    PendingMenuPopup.x = 10;
    PendingMenuPopup.y = 30;
    ui.RunDrawUI();
    ui.RunDrawUI();
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    const ImVec2 row(menu->Pos.x + menu->WindowPadding.x + 10.0f,
                     menu->Pos.y + menu->WindowPadding.y + ImGui::GetFontSize() * 0.5f);
    EXPECT_GT(menu->WindowPadding.x, 0.0f) << "the arrows keep off the menu's edge";
    ui.MoveMouse(row.x, row.y);
    for (int i = 0; i < 4; ++i) ui.RunDrawUI();
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 2) << "the submenu opened without a click";
    ImGuiWindow* submenu = GImGui->OpenPopupStack[1].Window;
    ASSERT_NE(submenu, nullptr);
    EXPECT_GE(submenu->Pos.x, menu->Pos.x + menu->Size.x - 0.5f) << "beside the parent, not over it";

    // The menu has the keyboard: Escape closes it and is no Escape command.
    GlobalAppState.selectedEvents = {0};
    CurrentProject.events.resize(1);
    // The harness maps the UI library's keys one to one; the command keys
    // are looked up by SDL scancode: the key is down at both.
    const int escape = io.KeyMap[ImGuiKey_Escape];
    io.KeysDown[escape] = io.KeysDown[SDL_SCANCODE_ESCAPE] = true;
    ui.RunDrawUI();
    io.KeysDown[escape] = io.KeysDown[SDL_SCANCODE_ESCAPE] = false;
    ui.RunDrawUI();
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "Escape closes the menu";
    EXPECT_EQ(GlobalAppState.selectedEvents.size(), 1u) << "the key went to the menu";
}

// View > Zoom In chosen with the mouse, and Space in the very next frame,
// as a slow frame reads a Space pressed right after the click: both act.
// The menu was taken to have the keyboard in the frame after the choice
// had closed it, and Space was lost.
TEST_F(CommandFrameTest, AKeyInTheFrameAfterAMenuChoiceActs) {
    AppState& s = GlobalAppState;
    s.viewStart = 0.0f;
    s.viewEnd = 30.0f;
    PendingMenuPopup.requested = true;
    PendingMenuPopup.x = 10;
    PendingMenuPopup.y = 30;
    std::vector<DrawnItemRect> items;
    const auto centreOf = [&](const char* name, ImVec2& at) {
        items.clear();
        SetDrawnItemLog(&items);
        ui.RunDrawUI();
        SetDrawnItemLog(nullptr);
        for (const DrawnItemRect& r : items) {
            if (r.name != name) continue;
            at = ImVec2((r.minX + r.maxX) / 2.0f, (r.minY + r.maxY) / 2.0f);
            return true;
        }
        return false;
    };
    ImVec2 at;
    ASSERT_TRUE(centreOf("View", at));
    ui.MoveMouse(at.x, at.y);
    bool found = false;
    for (int i = 0; i < 6 && !found; ++i) found = centreOf("Zoom In", at);
    ASSERT_TRUE(found) << "View opened its menu";
    ui.MoveMouse(at.x, at.y);
    ui.RunDrawUI();
    ui.SetMouseButton(0, true);
    ui.RunDrawUI();
    ui.SetMouseButton(0, false);
    ui.RunDrawUI();  // the release chooses Zoom In and closes the menu
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    FrameWithKey(SDL_SCANCODE_SPACE);
    ui.RunDrawUI();
    EXPECT_LT(s.ViewSpan(), 30.0f) << "Zoom In acted";
    EXPECT_TRUE(s.playing) << "and Space";
    FrameWithKey(SDL_SCANCODE_SPACE);
}

// Any popup, not only the menu, has the keyboard while it is drawn: a key
// runs no command, and an Escape taken for it closes it without deselecting.
TEST_F(CommandFrameTest, AnyOpenPopupTakesTheKeys) {
    AppState& s = GlobalAppState;
    ImGuiIO& io = ImGui::GetIO();
    CurrentProject.events.resize(1);
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    bool openNow = true;
    const auto frame = [&] {
        ui.BeginFrame();
        ImGui::Begin("##owner");
        if (std::exchange(openNow, false)) ImGui::OpenPopup("##picker");
        if (ImGui::BeginPopup("##picker")) {
            ImGui::TextUnformatted("choice");
            ImGui::EndPopup();
        }
        ImGui::End();
        SetFrameKeyCommand(DecodeFrameKeys());
        ClosePopupOnEscape();
        FrameCommands();
        ui.EndFrame();
    };
    frame();
    frame();
    ASSERT_TRUE(UiPopupOpen());
    io.KeysDown[SDL_SCANCODE_1] = true;
    frame();
    io.KeysDown[SDL_SCANCODE_1] = false;
    frame();
    EXPECT_EQ(CurrentProject.events.size(), 1u) << "1 placed no Spot";
    EXPECT_TRUE(UiPopupOpen());

    PopupEscapeRequested = true;  // the window's input took the Escape
    frame();
    frame();
    EXPECT_FALSE(UiPopupOpen()) << "Escape closed the popup";
    EXPECT_EQ(s.selectedEvents.size(), 1u) << "and deselected nothing";
}


// A command the frame drops says why in the status line, once a press (a
// key held down says nothing more); the keys a focused field or a popup
// reads as its own, and the commands that pass during a job, say nothing.
TEST_F(CommandFrameTest, ADroppedCommandSaysWhy) {
    enum class Holder { TextField, Popup, Build, Export };
    struct Case {
        const char* name;
        Holder holder;
        int scancode;            // a key pressed in the frame, 0 for none
        bool ctrl;
        std::int32_t mailbox;    // posted before the frame, 0 for none
        bool accelerator;        // the key goes through the window's filter
        const char* status;
    };
    const Case cases[] = {
        {"Ctrl+S in the keyword field", Holder::TextField, SDL_SCANCODE_S, true, 0, false,
         "Not saved: a text field has the keyboard"},
        {"Ctrl+Z in a text field is the field's own", Holder::TextField, SDL_SCANCODE_Z, true, 0, false, ""},
        {"a letter typed in a text field", Holder::TextField, SDL_SCANCODE_M, false, 0, false, ""},
        {"Ctrl+S under a scene's popup", Holder::Popup, SDL_SCANCODE_S, true, 0, false, "Not saved: a menu is open"},
        {"a letter under a popup", Holder::Popup, SDL_SCANCODE_M, false, 0, false, ""},
        {"Ctrl+O under a popup", Holder::Popup, SDL_SCANCODE_O, true, 0, true, "Not opened: a menu is open"},
        {"Ctrl+S during a build waits for it", Holder::Build, SDL_SCANCODE_S, true, 0, false,
         "Saving when the build ends"},
        {"B during a build", Holder::Build, SDL_SCANCODE_B, false, 0, false, "Not built: a build is running"},
        {"Space passes during a build", Holder::Build, SDL_SCANCODE_SPACE, false, 0, false, ""},
        {"Ctrl+O from the mailbox during a build", Holder::Build, 0, false, CmdOpenProject, false,
         "Not opened: a build is running"},
        {"Lock from the menu during an export", Holder::Export, 0, false, CmdLockToggle, false,
         "Lock / Unlock not done: an export is running"},
    };
    AppState& s = GlobalAppState;
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events.resize(1);
        s.selectedEvents = {0};
        s.selectedEvent = 0;
        char text[32] = {};
        int frames = 0;
        const auto frame = [&] {
            ui.BeginFrame();
            ImGui::Begin("##owner");
            if (c.holder == Holder::TextField) {
                if (frames == 0) ImGui::SetKeyboardFocusHere();
                ImGui::InputText("##keywords", text, sizeof(text));
            }
            if (c.holder == Holder::Popup) {
                if (frames == 0) ImGui::OpenPopup("##scene");
                if (ImGui::BeginPopup("##scene")) {
                    ImGui::TextUnformatted("Empty Fill");
                    ImGui::EndPopup();
                }
            }
            ImGui::End();
            SetFrameKeyCommand(DecodeFrameKeys());
            FrameCommands();
            ui.EndFrame();
            ++frames;
        };
        if (c.holder == Holder::Build) StartJob(true);
        if (c.holder == Holder::Export) s.exportRunning.store(true);
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_EQ(io.WantTextInput, c.holder == Holder::TextField);
        ASSERT_EQ(UiPopupOpen(), c.holder == Holder::Popup);
        s.statusMessage.clear();

        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.sym = SDLK_o;
        key.key.keysym.scancode = SDL_SCANCODE_O;
        key.key.keysym.mod = KMOD_LCTRL;
        if (c.accelerator) {
            EXPECT_TRUE(PreFilterKeyEvent(key)) << "the popup takes the accelerator";
        } else if (c.scancode != 0) {
            io.KeysDown[c.scancode] = true;
            io.KeyCtrl = c.ctrl;
        }
        if (c.mailbox != 0) PostCommand(s, c.mailbox);
        frame();
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_EQ(CurrentProject.events.size(), 1u) << "nothing ran";

        // Held: the same press, said once.
        s.statusMessage.clear();
        key.key.repeat = 1;
        if (c.accelerator) PreFilterKeyEvent(key);
        frame();
        frame();
        EXPECT_EQ(s.statusMessage, "") << "a held key says it once";
        if (c.scancode != 0) io.KeysDown[c.scancode] = false;
        io.KeyCtrl = false;
        frame();

        EndBackgroundJob(s.backgroundJob);
        s.exportRunning.store(false);
        s.PendingMenuCommand.clear();
        s.saveWhenJobEnds = false;
        if (c.holder == Holder::Popup) ImGui::ClosePopupToLevel(0, false);
        frame();
    }
    s.statusMessage.clear();
}

// B pressed under the "Loading audio..." picture after an open was decoded,
// refused behind the frozen picture and never heard of again. It waits for
// the load, says so, and the build is asked for once the load has ended, from
// the key as from the menu.
TEST_F(CommandFrameTest, ABuildAskedForWhileTheAudioLoadsStartsWhenItEnds) {
    struct Case {
        const char* name;
        bool fromMenu;
    };
    const Case cases[] = {{"B", false}, {"Render from the menu", true}};
    AppState& s = GlobalAppState;
    SoundLibrary.palettes = {Palette{}};
    SoundLibrary.palettes[0].files.resize(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events.resize(2);
        StartWaitingJob("Loading audio...", JobKind::AudioLoad);
        for (int i = 0; i < 3; ++i) ui.RunDrawUI(0.1f);
        ASSERT_TRUE(s.backgroundJob.active.load());

        if (c.fromMenu) PostCommand(s, CmdRender);
        else FrameWithKey(SDL_SCANCODE_B);
        ui.RunDrawUI(0.1f);
        if (!c.fromMenu) {
            EXPECT_EQ(s.statusMessage, "Building when the audio has loaded");
        }
        EXPECT_EQ(s.pendingRenderMode, 0) << "nothing is built under the load";

        FinishJob();
        for (int i = 0; i < 40 && s.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(s.backgroundJob.active.load());
        for (int i = 0; i < 3 && s.pendingRenderMode == 0; ++i) ui.RunDrawUI(0.1f);
        EXPECT_EQ(s.pendingRenderMode, kRenderBuild) << "built once the load has ended";
        EXPECT_FALSE(s.buildWhenJobEnds);
        s.pendingRenderMode = 0;
        s.statusMessage.clear();
    }
    SoundLibrary.palettes.clear();
}

// Ctrl+Z five times while "Loading audio..." held a window that drew no
// frame meanwhile: the keys were read after the load had ended, and all
// five undid, where the same keys read under the load's picture were
// refused. A key is answered by when it was given: one given under the job
// as the job answers it, though read after its end.
TEST_F(CommandFrameTest, AKeyGivenUnderAJobIsAnsweredAsUnderItThoughReadAfterIt) {
    struct Case {
        const char* name;
        int scancode;
        bool ctrl;
        bool givenUnderTheJob;
        const char* status;  // nullptr: not looked at
        bool undone;
        std::int32_t render;
    };
    const Case cases[] = {
        {"Ctrl+Z given under the load", SDL_SCANCODE_Z, true, true, "Not undone: the project's audio is loading", false,
         0},
        {"Ctrl+Z given after it", SDL_SCANCODE_Z, true, false, "Undo", true, 0},
        {"B given under the load builds, as the load held it", SDL_SCANCODE_B, false, true, nullptr, false,
         kRenderBuild},
    };
    AppState& s = GlobalAppState;
    SoundLibrary.palettes = {Palette{}};
    SoundLibrary.palettes[0].files.resize(1);
    const auto steady = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events.resize(2);
        ClearUndoHistory();
        PushUndo("Add Event");
        CurrentProject.events.resize(3);
        StartWaitingJob("Loading audio...", JobKind::AudioLoad);
        for (int i = 0; i < 3; ++i) ui.RunDrawUI(0.1f);
        ASSERT_TRUE(s.backgroundJob.active.load());
        const double underTheJob = steady();
        FinishJob();
        for (int i = 0; i < 40 && s.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(s.backgroundJob.active.load());
        s.statusMessage.clear();
        s.statusTime = 0.0f;

        FrameKeyGivenAt = c.givenUnderTheJob ? underTheJob : steady();
        FrameWithKey(c.scancode, c.ctrl);
        FrameKeyGivenAt = -1.0;
        if (c.status != nullptr) {
            EXPECT_EQ(s.statusMessage, c.status);
        }
        EXPECT_EQ(CurrentProject.events.size(), c.undone ? 2u : 3u);
        EXPECT_EQ(s.pendingRenderMode, c.render);
        s.pendingRenderMode = 0;
        s.buildWhenJobEnds = false;
    }
    SoundLibrary.palettes.clear();
    ClearUndoHistory();
    s.statusMessage.clear();
}

// On a large project, B then Ctrl+S: "Not saved: a build is running" was
// posted, the footer drew the build's progress over it, and nothing was
// saved when the build ended minutes later. The save waits for the build
// (or the export), says so over the progress, and runs once it has ended.
TEST_F(CommandFrameTest, ASaveAskedForDuringABuildOrAnExportRunsWhenItEnds) {
    enum class Job { Build, Export };
    struct Case {
        const char* name;
        Job job;
        bool fromMenu;  // File > Save through the mailbox instead of Ctrl+S
        const char* held;
    };
    const Case cases[] = {
        {"Ctrl+S during a build", Job::Build, false, "Saving when the build ends"},
        {"Ctrl+S during an export", Job::Export, false, "Saving when the export ends"},
        {"File > Save during a build", Job::Build, true, "Saving when the build ends"},
    };
    AppState& s = GlobalAppState;
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.fromMenu ? "M" : "K") + (c.job == Job::Build ? "B" : "E"));
        const std::string file = path + "/" + fs::path(path).filename().string() + ".kvproj";
        ASSERT_TRUE(fs::create_directories(path));
        s.projectPath = file;
        s.platformHooks.saveFileDialog = [](const std::string&, const std::string&) { return std::string(); };
        CurrentProject.events.resize(2);
        CurrentProject.totalDuration = 30.0f;
        s.unsavedChanges = true;
        if (c.job == Job::Build) StartJob(true);
        else s.exportRunning.store(true);
        ui.RunDrawUI();

        if (c.fromMenu) {
            PostCommand(s, CmdSave);
            ui.RunDrawUI();
        } else {
            FrameWithKey(SDL_SCANCODE_S, true);
        }
        EXPECT_EQ(s.statusMessage, c.held);
        EXPECT_EQ(FooterLeftCase(s, SoundLibrary), FooterLeft::Status) << "read over the progress";
        for (int i = 0; i < 3; ++i) ui.RunDrawUI();
        EXPECT_FALSE(fs::exists(file)) << "nothing is written while the job reads the project";
        EXPECT_TRUE(s.unsavedChanges);

        if (c.job == Job::Build) FinishJob();
        else s.exportRunning.store(false);
        for (int i = 0; i < 20 && !fs::exists(file); ++i) ui.RunDrawUI();
        EXPECT_TRUE(fs::is_regular_file(file)) << "saved once the job ended";
        EXPECT_FALSE(s.unsavedChanges);
        EXPECT_EQ(s.statusMessage, "Project saved");
        EXPECT_FALSE(s.saveWhenJobEnds);
        s.unsavedChanges = true;
        for (int i = 0; i < 3; ++i) ui.RunDrawUI();
        EXPECT_TRUE(s.unsavedChanges) << "saved once, not again";
    }
    NewProject();
    s.platformHooks.saveFileDialog = nullptr;
    s.statusMessage.clear();
    s.statusTime = 0.0f;
}

// A save or a build held through a job says so ("Saving when the build
// ends"); once it runs, that word has been answered. It stayed up as an
// alert over the save's cancelled dialog and over the held build's progress,
// the build's own notice waiting behind it until its time ran out; and, taken
// down to a notice, it came back after "Project saved" in the place of the
// build's notice that had waited behind it.
TEST_F(CommandFrameTest, AHeldSaveOrBuildTakesItsWordDownWhenItRuns) {
    enum class Held { SaveSaved, SaveCancelled, Build };
    struct Case {
        const char* name;
        Held held;
        std::vector<std::string> shown;  // the status line from the job's end on, "-" for none
    };
    const std::string noPalette = "No palette \xe2\x80\x94 1 placeholder clip";
    const Case cases[] = {
        {"Ctrl+S under a build, saved as it ends", Held::SaveSaved, {"Project saved", noPalette, "-"}},
        {"Ctrl+S under a build, its dialog cancelled", Held::SaveCancelled, {noPalette, "-"}},
        {"B under the audio's load", Held::Build, {"Some files unreadable \xe2\x80\x94 1 placeholder clip", "-"}},
    };
    AppState& s = GlobalAppState;
    test::TempDir dir;
    SoundLibrary.palettes.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.statusMessage.clear();
        s.statusTime = 0.0f;
        s.statusAlert.clear();
        s.statusWaiting.clear();
        s.statusWaitingTime = 0.0f;
        const std::string folder = dir.file(std::to_string(static_cast<int>(c.held)));
        ASSERT_TRUE(fs::create_directories(folder));
        const std::string file = folder + "/" + fs::path(folder).filename().string() + ".kvproj";
        s.projectPath = c.held == Held::SaveCancelled ? std::string() : file;
        s.platformHooks.saveFileDialog = [](const std::string&, const std::string&) { return std::string(); };
        CurrentProject.events.resize(2);
        CurrentProject.totalDuration = 30.0f;
        // A sketch left by the job: its end posts the placeholder notice.
        CurrentProject.results.resize(1);
        CurrentProject.results[0].isSketch = true;
        s.unsavedChanges = true;
        if (c.held == Held::Build) {
            SoundLibrary.palettes = {Palette{}};
            SoundLibrary.palettes[0].files.resize(1);
            StartWaitingJob("Loading audio...", JobKind::AudioLoad);
        } else {
            StartJob(true);
        }
        ui.RunDrawUI(0.25f);
        if (c.held == Held::Build) FrameWithKey(SDL_SCANCODE_B);
        else FrameWithKey(SDL_SCANCODE_S, true);
        ASSERT_TRUE(StatusAlertShowing(s)) << s.statusMessage;
        ui.RunDrawUI(0.25f);

        FinishJob();
        // The load's picture holds its full bar a moment after its work.
        for (int i = 0; i < 20 && s.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(s.backgroundJob.active.load());
        std::vector<std::string> shown;
        bool built = false;
        for (int i = 0; i < 40; ++i) {
            if (i > 0) ui.RunDrawUI(0.25f);
            // The build asked for is not run here: only its asking counts.
            built = built || s.pendingRenderMode == kRenderBuild;
            s.pendingRenderMode = 0;
            const std::string now = s.statusTime > 0.0f ? s.statusMessage : std::string("-");
            if (shown.empty() || shown.back() != now) shown.push_back(now);
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(s.saveWhenJobEnds);
        EXPECT_EQ(built, c.held == Held::Build);
        EXPECT_EQ(fs::exists(file), c.held == Held::SaveSaved);
        s.buildWhenJobEnds = false;
    }
    NewProject();
    CurrentProject.results.clear();
    SoundLibrary.palettes.clear();
    s.platformHooks.saveFileDialog = nullptr;
    s.statusMessage.clear();
    s.statusTime = 0.0f;
}

}  // namespace
}  // namespace korvel
