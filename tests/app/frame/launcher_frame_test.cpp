// The launcher and the about box in whole frames, headless: what closes
// them, that the launcher stays closed until the menu opens it again, and
// its actions refused while an export reads the project.
#include "app/frame/launcher_draw.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/frame/frame.h"
#include "app/frame/menu.h"
#include "app/frame_work.h"
#include "app/launcher.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/project.h"
#include "support/temp_dir.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

// Fixture that starts every test from one state. The launcher is due on start-up but closed and
// not dismissed, there are no recent projects, and the project has no events. The shared global
// state is driven through a headless UI harness.
class LauncherFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppState& s = GlobalAppState;
        // A fresh FrameWork with firstFrameDone set skips the first frame's loading. Leaving
        // launcherChecked false lets the launcher decision run in the next drawn frame, which is
        // why a single RunDrawUI opens the card.
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = false;  // the start-up rule runs
        SetUiClockSeconds(0.0);
        s.showLauncherOnStartup = true;
        s.launcherOpen = false;
        s.launcherDismissed = false;
        s.aboutOpen = false;
        s.recentProjects.clear();
        s.unsavedChanges = false;
        s.unsavedPromptState = 0;
        s.PendingOpenPath.clear();
        s.statusMessage.clear();
        CurrentProject.events.clear();
        ClearLauncherCaches();
    }
    // SetUp clears the shared globals. The export flag is then cleared and launcherChecked set, so
    // a later test's frames do not raise the launcher by the start-up rule.
    void TearDown() override {
        SetUp();
        GlobalAppState.exportRunning.store(false);
        FrameWork.launcherChecked = true;
    }
    // One frame per step (pointer over the target, button down, button up), so the target is
    // hovered before the press and the press and release fall in separate frames.
    void Click(float x, float y) {
        ui.MoveMouse(x, y);
        ui.RunDrawUI();
        ui.SetMouseButton(0, true);
        ui.RunDrawUI();
        ui.SetMouseButton(0, false);
        ui.RunDrawUI();
    }
    test::UiHarness ui;
};

TEST_F(LauncherFrameTest, EscapeOrAClickAroundTheCardClosesItForGood) {
    AppState& s = GlobalAppState;
    enum Way { Escape, ClickOutside, ClickNew };
    for (const Way way : {Escape, ClickOutside, ClickNew}) {
        SCOPED_TRACE(static_cast<int>(way));
        // Each way starts again from the start-up state, since the previous way left the launcher
        // dismissed.
        SetUp();
        ui.RunDrawUI();
        ASSERT_TRUE(s.launcherOpen) << "opened on the first frame";
        const LauncherRects r = LastLauncherRects;
        // Ten units below the card's top edge, still inside it.
        Click(r.card.CentreX(), r.card.y0 + 10.0f);
        ASSERT_TRUE(s.launcherOpen) << "a click on the card itself keeps it";
        if (way == Escape) {
            ui.SetKey(ImGuiKey_Escape, true);
            ui.RunDrawUI();
            ui.SetKey(ImGuiKey_Escape, false);
        } else if (way == ClickOutside) {
            // Twenty units up and to the left of the card's top-left corner, so outside it.
            Click(r.card.x0 - 20.0f, r.card.y0 - 20.0f);
        } else {
            Click(r.newButton.CentreX(), r.newButton.CentreY());
        }
        EXPECT_FALSE(s.launcherOpen);
        EXPECT_TRUE(s.launcherDismissed);
        // launcherDismissed stays set, so the start-up rule, run again over three frames, must
        // still leave the card shut.
        FrameWork.launcherChecked = false;  // even the start-up rule again
        for (int i = 0; i < 3; ++i) ui.RunDrawUI();
        EXPECT_FALSE(s.launcherOpen) << "only the menu command reopens it";
    }
}

// The card covers the timeline, and the keys meant for it wait until it
// closes: Space once played the empty project behind the card.
TEST_F(LauncherFrameTest, TimelineKeysDoNothingWhileItShows) {
    AppState& s = GlobalAppState;
    const ScancodeLookupFn saved = CommandScancodeLookup;
    // The lookup turns the commands' key codes into the indices that press writes into KeysDown.
    // Any other key maps to 0.
    CommandScancodeLookup = [](std::int32_t key) -> std::int32_t {
        if (key == ' ') return SDL_SCANCODE_SPACE;
        if (key == '1') return SDL_SCANCODE_1;
        if (key == SDLK_ESCAPE) return ImGuiKey_Escape;  // where the card looks for it too
        return 0;
    };
    // One event, selected, so a timeline key acting behind the card would show as a play, a new
    // event or a lost selection.
    CurrentProject.AddEvent(1.0f, 0, 0.5f);
    s.selectedEvents = {0};
    s.playing = false;
    // Key down for one frame, up the next.
    const auto press = [&](int scancode) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[scancode] = true;
        ui.RunDrawUI();
        io.KeysDown[scancode] = false;
        ui.RunDrawUI();
    };
    ui.RunDrawUI();
    ASSERT_TRUE(s.launcherOpen);
    press(SDL_SCANCODE_SPACE);
    EXPECT_FALSE(s.playing) << "Space played the timeline behind the card";
    press(SDL_SCANCODE_1);
    EXPECT_EQ(CurrentProject.events.size(), 1u) << "1 placed a Spot behind the card";
    press(ImGuiKey_Escape);
    EXPECT_FALSE(s.launcherOpen) << "Escape is the card's own";
    EXPECT_EQ(s.selectedEvents.size(), 1u) << "and cleared nothing behind it";
    // Once it is closed the same key is the timeline's again.
    press(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(s.playing);
    s.playing = false;
    s.selectedEvents.clear();
    CommandScancodeLookup = saved;
}

TEST_F(LauncherFrameTest, ActionsWaitWhileAnExportReadsTheProject) {
    AppState& s = GlobalAppState;
    test::TempDir dir;
    const std::string path = dir.file("Chase.kvproj");
    // A real project file makes the first row readable. Together with an event and unsaved
    // changes, an open has to go through the unsaved-changes prompt.
    ASSERT_TRUE(WriteFileAtomic(path, R"({"projectDescription": "Reel 2"})"));
    s.recentProjects = {path};
    CurrentProject.AddEvent(1.0f, 0, 0.5f);
    s.unsavedChanges = true;
    // Set before the first frame, so New and the double-clicked row are both met while the export
    // runs.
    s.exportRunning.store(true);
    ui.RunDrawUI();
    const LauncherRects r = LastLauncherRects;
    Click(r.newButton.CentreX(), r.newButton.CentreY());
    for (int click = 0; click < 2; ++click) {
        ui.MoveMouse(r.firstRow.CentreX(), r.firstRow.CentreY());
        ui.SetMouseButton(0, true);
        ui.RunDrawUI();
        ui.SetMouseButton(0, false);
        ui.RunDrawUI();
    }
    EXPECT_TRUE(s.launcherOpen);
    EXPECT_EQ(CurrentProject.events.size(), 1u);
    EXPECT_TRUE(s.PendingOpenPath.empty());

    s.exportRunning.store(false);
    ui.RunDrawUI(0.5f);  // the next two clicks make a double click of their own
    // The pointer still rests on the first row from the earlier moves.
    for (int click = 0; click < 2; ++click) {
        ui.SetMouseButton(0, true);
        ui.RunDrawUI();
        ui.SetMouseButton(0, false);
        ui.RunDrawUI();
    }
    // The double click closed the card. Because there are unsaved events, the path went on to wait
    // behind the prompt rather than open.
    EXPECT_FALSE(s.launcherOpen);
    EXPECT_TRUE(s.PendingOpenPath.empty()) << "the frame took it";
    EXPECT_EQ(s.parkedOpenPath, path) << "parked for the unsaved-changes prompt";
    EXPECT_EQ(s.unsavedPromptState, 1);
    EXPECT_EQ(CurrentProject.events.size(), 1u);
    s.parkedOpenPath.clear();
}

TEST_F(LauncherFrameTest, AnUnreadableRowIsDroppedOnADoubleClick) {
    AppState& s = GlobalAppState;
    test::TempDir dir;
    // Named in a temporary folder but never written, so the row cannot be read.
    s.recentProjects = {dir.file("gone.kvproj")};
    ui.RunDrawUI();
    const LauncherRects r = LastLauncherRects;
    ui.MoveMouse(r.firstRow.CentreX(), r.firstRow.CentreY());
    for (int click = 0; click < 2; ++click) {
        ui.SetMouseButton(0, true);
        ui.RunDrawUI();
        ui.SetMouseButton(0, false);
        ui.RunDrawUI();
    }
    EXPECT_TRUE(s.recentProjects.empty());
    EXPECT_EQ(s.statusMessage, "File not found \xe2\x80\x94 removed from recent");
    EXPECT_TRUE(s.launcherOpen);
}

TEST_F(LauncherFrameTest, TheAboutBoxClosesOnAnyClick) {
    AppState& s = GlobalAppState;
    // With the launcher off, the start-up rule leaves it closed and the clicks reach only the
    // about box.
    s.showLauncherOnStartup = false;
    for (const bool onTheBox : {true, false}) {
        SCOPED_TRACE(onTheBox ? "on the box" : "around it");
        s.aboutOpen = true;
        ui.RunDrawUI();
        const ImVec2 display = ui.io().DisplaySize;
        // Halfway across the display, either at mid-height or ten units from the top.
        Click(display.x * 0.5f, onTheBox ? display.y * 0.5f : 10.0f);
        EXPECT_FALSE(s.aboutOpen);
    }
}

}  // namespace
}  // namespace korvel
