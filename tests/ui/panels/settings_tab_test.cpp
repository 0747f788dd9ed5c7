/*
 * Tests the settings tab's helpers and drawing against the process-wide records GlobalAppState,
 * CurrentProject, GlobalVideoPlayer and LivePlaybackEngine, which the fixture resets before and
 * after each test. Most tests call the tab's setters directly (ChooseProjectSampleRate,
 * SetStartTimecode, SetTimelineDuration, SetVideoStart, RecountTracks, SetMaxBackups,
 * DismissUpdate) and then read the globals those setters change. Loops over cases call SetUp
 * again, so each case starts from the same state. One test runs the frame clock across a rate
 * change. The last test draws the tab headless through PanelFrames, checks that the style stacks
 * balance, and checks that drawing edits nothing.
 */
#include "ui/panels/settings_tab.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

#include "app/frame_work.h"
#include "app/ui_layout.h"
#include "app/update_check.h"
#include "panels_fixture.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

// The process-wide records the tab writes, put back after each test.
class SettingsTabTest : public ::testing::Test {
protected:
    // The framework calls this before each test, and the case loops call it again by hand. It must
    // leave the records the same whatever ran before. The 48000 rate and five backups are the
    // values the later expectations start from.
    void SetUp() override {
        CurrentProject = Project{};
        AppState& state = GlobalAppState;
        state.unsavedChanges = false;
        state.projectSampleRate = 48000;
        state.audioUpdateRequested.store(false);
        state.backgroundJob.active.store(false);
        state.updateInfo = UpdateInfo{};
        state.dismissedUpdateVersion.clear();
        state.maxBackups = 5;
        GlobalVideoPlayer.loaded = false;
        GlobalVideoPlayer.duration = 0.0f;
        GlobalVideoPlayer.timelineOffset = 0.0f;
        // Zero means no reverb reset is pending, so a nonzero read later shows that a rate choice
        // asked for one.
        LivePlaybackEngine.reverbRequests.resetSampleRate.store(0);
    }
    // The engine is put back at 48000 here because several tests move its rate. SetUp resets only
    // the stored project rate and the reverb request, not the engine itself.
    void TearDown() override {
        GlobalAppState.backgroundJob.active.store(false);
        GlobalVideoPlayer.loaded = false;
        CurrentProject = Project{};
        SetPlaybackSampleRate(LivePlaybackEngine, 48000);
    }
    // Appends a 2 s layer of the given group at the given start, pointing at event 0. An empty
    // event list gets one entry first so that index is valid. Two layers of one group starting 0.5
    // s apart overlap for 1.5 s.
    static void AddLayer(std::int32_t group, float start) {
        if (CurrentProject.events.empty()) CurrentProject.events.resize(1);
        LayerResult layer;
        layer.eventIdx = 0;
        layer.group = group;
        layer.startTime = start;
        layer.duration = 2.0f;
        CurrentProject.results.push_back(layer);
    }
};

// A value missing from a list maps to the entry shown by default, not the nearest one. So 44000
// lands on 48000, not 44100. 23.98 still counts as the first frame rate, while 23.99 does not.
// 600.9 s still reads as the fourth interval, but 602 s falls back to the third.
TEST_F(SettingsTabTest, ComboEntriesFallBackToTheirDefaults) {
    EXPECT_EQ(SampleRateIndex(44000), 1);  // shows "48000 Hz"
    EXPECT_EQ(SampleRateIndex(192000), 4);
    EXPECT_EQ(FrameRateIndex(23.976f), 0);
    EXPECT_EQ(FrameRateIndex(23.98f), 0);
    EXPECT_EQ(FrameRateIndex(23.99f), 1);  // "24"
    EXPECT_EQ(FrameRateIndex(59.94f), 7);
    EXPECT_EQ(AutoSaveIntervalIndex(60.0f), 0);
    EXPECT_EQ(AutoSaveIntervalIndex(600.9f), 3);
    EXPECT_EQ(AutoSaveIntervalIndex(602.0f), 2);  // "5 min"
    EXPECT_STREQ(ScaleName(13), "Dom7");          // shown though not offered
    EXPECT_STREQ(ScaleName(99), "Off");
}

// 44000 is not in kSettingsSampleRates, so choosing the entry the combo shows for it is a real
// change to 48000. The change reaches the engine and marks the project unsaved.
TEST_F(SettingsTabTest, ARateNotInTheListChangesWhenChosen) {
    GlobalAppState.projectSampleRate = 44000;
    ChooseProjectSampleRate(kSettingsSampleRates[SampleRateIndex(44000)]);
    EXPECT_EQ(GlobalAppState.projectSampleRate, 48000);
    EXPECT_EQ(LivePlaybackEngine.sampleRate, 48000);
    EXPECT_TRUE(GlobalAppState.unsavedChanges);
}

// Both cases have a job running. A rebuild is asked for only when there are layers to rebuild.
// With none, the rate and the reverb reset still change, but audioUpdateRequested stays false.
TEST_F(SettingsTabTest, RateChangeDuringAJobAsksForTheRebuild) {
    struct Case {
        const char* name;
        bool layers;
        bool jobRunning;
        bool expectRequest;
    } cases[] = {
        {"job running", true, true, true},
        {"no layers", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Running SetUp again clears the layers and flags left by the previous case.
        SetUp();
        if (c.layers) AddLayer(0, 0.0f);
        GlobalAppState.backgroundJob.active.store(c.jobRunning);
        ChooseProjectSampleRate(96000);
        EXPECT_EQ(GlobalAppState.projectSampleRate, 96000);
        EXPECT_EQ(LivePlaybackEngine.sampleRate, 96000);
        // The reverb reset goes to the audio thread, not into its state.
        EXPECT_EQ(LivePlaybackEngine.reverbRequests.resetSampleRate.load(), 96000);
        EXPECT_EQ(GlobalAppState.audioUpdateRequested.load(), c.expectRequest);
        // The job flag and engine rate are cleared here because SetUp does not reset the engine's
        // rate.
        GlobalAppState.backgroundJob.active.store(false);
        SetPlaybackSampleRate(LivePlaybackEngine, 48000);
    }
}

// A rate chosen while the play runs at 4 s keeps it there: the engine counts
// its position in frames, and the same count read at the new rate put the
// playhead forward (48 kHz to 44.1 kHz: 4.35 s; 192 kHz to 48 kHz: 16 s)
// and the sound back (44.1 kHz to 96 kHz: 1.84 s), the frame's clock holding
// the later of the two. The output has not reopened yet: the first frame
// after the choice still reads its heard pair in the old rate's frames, the
// render 0.2 s ahead of it. Stopped, the engine is left at the playhead.
TEST_F(SettingsTabTest, ARateChosenDuringAPlayKeepsItWhereItIsHeard) {
    struct Case {
        std::int32_t from, to;
        bool playing;
    };
    const Case cases[] = {
        {48000, 44100, true}, {44100, 96000, true}, {48000, 192000, true}, {192000, 48000, true},
        {96000, 44100, true}, {88200, 48000, false},
    };
    constexpr double kAt = 4.0;
    constexpr double kFrame = 1.0 / 60.0;
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << (c.playing ? " playing" : " stopped"));
        SetUp();
        CurrentProject.totalDuration = 20.0f;
        FrameWork = FrameWorkState{};
        state.projectSampleRate = c.from;
        SetPlaybackSampleRate(engine, c.from);
        state.playing = c.playing;
        state.playhead = static_cast<float>(kAt);
        SetTransport(engine, kAt, c.playing);
        OutputClockReading reading;
        reading.running = true;
        reading.heard.valid = true;
        // The heard frame is 4 s counted in the old rate's frames, for example 192000 at 48 kHz.
        reading.heard.frame = kAt * c.from;
        reading.heard.serial = EngineLocates(engine);
        reading.heardNow = reading.heard;
        // The render runs 0.2 s ahead of what is heard: 201600 frames at 48 kHz. Read unchanged at
        // 44.1 kHz, that count would be about 4.57 s. So the later check at 4 s shows the engine
        // was moved, not just relabelled.
        engine.position.store(static_cast<std::int64_t>((kAt + 0.2) * c.from));
        // One frame before the change settles the playhead at 4 s, so any later drift comes from
        // the rate change alone.
        FramePlayClock(kFrame, reading);
        ASSERT_NEAR(state.playhead, kAt, 1e-3) << "the clock before the change";

        ChooseProjectSampleRate(c.to);
        ASSERT_EQ(engine.sampleRate, c.to);
        EXPECT_NEAR(GetPlaybackTime(engine), kAt, 1e-3) << "the render goes on from where the play is heard";
        EXPECT_EQ(EnginePlaying(engine), c.playing);
        FramePlayClock(kFrame, reading);
        EXPECT_NEAR(state.playhead, kAt, 1e-3) << "the playhead stays where the play is heard";
        EXPECT_EQ(state.playing, c.playing);
        EXPECT_NEAR(GetPlaybackTime(engine), kAt, 1e-3);
    }
    // Leaves the shared transport stopped at zero and the frame clock fresh for the tests that
    // follow.
    state.playing = false;
    state.playhead = 0.0f;
    SetTransport(engine, 0.0, false);
    FrameWork = FrameWorkState{};
}

// At 25 fps each field clamps on its own: hours to 23, minutes and seconds to 59, frames to 24.
// Three fields read as a timecode with zero frames. Two fields are refused and leave startTC as it
// was. At fractional rates the last frame number is kept, for example 29 at 29.97.
TEST_F(SettingsTabTest, TimecodeFieldsRoundTripAndClamp) {
    struct Case {
        float fps;
        const char* typed;
        const char* shown;
    } cases[] = {
        {23.976f, "01:02:03:23", "01:02:03:23"},
        {29.97f, "00:10:00:29", "00:10:00:29"},
        {59.94f, "12:34:56:59", "12:34:56:59"},
        {25.0f, "25:70:70:99", "23:59:59:24"},
        {25.0f, "1:2:3", "01:02:03:00"},
        {0.0f, "00:00:01:24", "00:00:01:24"},  // no rate reads as 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " at " + std::to_string(c.fps));
        CurrentProject.fps = c.fps;
        ASSERT_TRUE(SetStartTimecode(c.typed));
        EXPECT_EQ(TimecodeFieldText(CurrentProject.startTC), c.shown);
    }
    const float before = CurrentProject.startTC;
    EXPECT_FALSE(SetStartTimecode("1:2"));
    // An empty duration is refused as well. The startTC check that follows covers the refused
    // start timecode.
    EXPECT_FALSE(SetTimelineDuration(""));
    EXPECT_EQ(CurrentProject.startTC, before);
}

TEST_F(SettingsTabTest, DurationAndVideoStart) {
    CurrentProject.fps = 25.0f;
    // A zero duration is raised to one second rather than kept at zero.
    ASSERT_TRUE(SetTimelineDuration("00:00:00:00"));
    EXPECT_EQ(CurrentProject.totalDuration, 1.0f);

    CurrentProject.totalDuration = 30.0f;
    GlobalVideoPlayer.loaded = true;
    GlobalVideoPlayer.duration = 20.0f;
    // The video starts at 15 s and lasts 20 s, so it ends at 35 s. That is past the 30 s timeline,
    // so the timeline grows to 35.
    ASSERT_TRUE(SetVideoStart("00:00:15:00"));
    EXPECT_EQ(GlobalVideoPlayer.timelineOffset, 15.0f);
    EXPECT_EQ(CurrentProject.totalDuration, 35.0f);
    ASSERT_TRUE(SetVideoStart("00:00:05:00"));  // earlier: the timeline keeps its length
    EXPECT_EQ(CurrentProject.totalDuration, 35.0f);
}

// In budget mode group 1 gets one lane. The first layer takes lane 0. The second layer overlaps it
// from 0.5 s to 2 s and has no lane left, so it gets -1. The unsaved mark is still set while a job
// runs.
TEST_F(SettingsTabTest, BudgetRecountDealsTheLanesAgain) {
    AddLayer(1, 0.0f);
    AddLayer(1, 0.5f);  // overlaps the first
    AddLayer(0, 0.0f);
    CurrentProject.trackLayout.budgetMode = true;
    CurrentProject.trackLayout.groups[1].trackCount = 1;
    GlobalAppState.backgroundJob.active.store(true);  // the rebuild is dropped, the recount is not
    RecountTracks();
    EXPECT_EQ(CurrentProject.results[0].groupTrack, 0);
    EXPECT_EQ(CurrentProject.results[1].groupTrack, -1);  // over the budget
    EXPECT_EQ(CurrentProject.trackLayout.groups[1].usedLanes, 1);
    // BG's lanes come after FX A's one lane.
    EXPECT_EQ(CurrentProject.results[2].track, 1);
    EXPECT_TRUE(GlobalAppState.unsavedChanges);
    EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load());
}

// Typed counts clamp to the range 1 to 50 as soon as they are set. So 0 and -5 keep 1, while 51
// and a million keep 50.
TEST_F(SettingsTabTest, BackupsToKeepClampAtOnce) {
    for (const auto& [typed, kept] : {std::pair{0, 1}, {-5, 1}, {7, 7}, {50, 50}, {51, 50}, {1000000, 50}}) {
        SetMaxBackups(typed);
        EXPECT_EQ(GlobalAppState.maxBackups, kept) << typed;
    }
}

// Elapsed seconds step down by whole units. Under 60 s reads as just now, minutes start at 60,
// hours at 3600 and days at 86400. So 172799 s is still one day, and only 172800 s says two days.
TEST_F(SettingsTabTest, UpdateTexts) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Last checked just now."},        {59, "Last checked just now."},
        {60, "Last checked 1 min ago."},      {3599, "Last checked 59 min ago."},
        {3600, "Last checked 1 hr ago."},     {86399, "Last checked 23 hr ago."},
        {86400, "Last checked 1 day ago."},   {172799, "Last checked 1 day ago."},
        {172800, "Last checked 2 days ago."},
    };
    for (const Case& c : cases) EXPECT_EQ(LastCheckedText(c.seconds), c.text);

    // Only an https address passes through unchanged. Empty, plain http, file and javascript forms
    // all give kReleaseNotesPage.
    EXPECT_EQ(UpdatePageUrl("https://releases.example/2027"), "https://releases.example/2027");
    for (const char* url : {"", "http://releases.example/2027", "file:///etc/passwd", "javascript:x"})
        EXPECT_EQ(UpdatePageUrl(url), kReleaseNotesPage) << url;
}

// Dismissing stores the offered version. UpdatePending stays false only while the offered version
// equals the stored one, so a different version shows again.
TEST_F(SettingsTabTest, DismissHidesThatVersionOnly) {
    GlobalAppState.updateInfo.updateAvailable = true;
    GlobalAppState.updateInfo.version = "2027.1";
    EXPECT_TRUE(UpdatePending(GlobalAppState));
    DismissUpdate();
    EXPECT_EQ(GlobalAppState.dismissedUpdateVersion, "2027.1");
    EXPECT_FALSE(UpdatePending(GlobalAppState));
    GlobalAppState.updateInfo.version = "2027.2";
    EXPECT_TRUE(UpdatePending(GlobalAppState));
}

// Each edit starts from a cleared unsaved flag, so a pass shows that this edit alone set it.
// GlobalVideoPlayer.loaded stays false from SetUp, and the video start edit is still expected to
// mark the project.
TEST_F(SettingsTabTest, ProjectSettingsMarkTheProjectChanged) {
    CurrentProject.fps = 25.0f;
    GlobalVideoPlayer.duration = 1.0f;
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"rate", [] { ChooseProjectSampleRate(88200); }},
        {"start", [] { SetStartTimecode("00:00:01:00"); }},
        {"duration", [] { SetTimelineDuration("00:01:00:00"); }},
        {"video start", [] { SetVideoStart("00:00:02:00"); }},
        {"budget", [] { RecountTracks(); }},
    };
    for (const auto& [name, edit] : edits) {
        GlobalAppState.unsavedChanges = false;
        edit();
        EXPECT_TRUE(GlobalAppState.unsavedChanges) << name;
    }
}

// Drawn headless in every state that shows other rows: every push is popped
// and the tab ends where it began.
TEST_F(SettingsTabTest, DrawsEveryStateWithBalancedStyles) {
    test::UiHarness harness;
    test::PanelFrames frames(harness);
    UILayoutInputs inputs;
    inputs.displayWidth = 1280.0f;
    inputs.displayHeight = 720.0f;
    // The layout for a 1280 by 720 display gives the tab the regions it draws into.
    const UILayout layout = ComputeUILayout(inputs);
    // Setups are not undone between cases. So each later case draws with the earlier cases' state
    // as well.
    struct Case {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"defaults", [] {}},
        {"video, budget, loudness, scale",
         [] {
             GlobalVideoPlayer.loaded = true;
             CurrentProject.trackLayout.budgetMode = true;
             CurrentProject.normalizeLUFS = true;
             CurrentProject.scaleType = 13;
         }},
        {"update pending, checked, checking",
         [] {
             GlobalAppState.updateInfo.updateAvailable = true;
             GlobalAppState.updateInfo.version = "2027.1";
             GlobalAppState.updateInfo.notes = {"One", "Two"};
             GlobalAppState.updateInfo.lastUpdateCheck = 1;
             GlobalAppState.updateCheckRunning.store(true);
             GlobalAppState.autoSaveEnabled = false;
             GlobalAppState.updateCheckEnabled = false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        GlobalAppState.projectDescription = "A rainy street";
        // Three frames per case, so the checks run on the first frame and on the frames after it.
        for (int frame = 0; frame < 3; ++frame) {
            frames.Run([&] {
                // These values are recorded in the host window just before DrawSettingsTab runs.
                ImGuiContext& g = *GImGui;
                const int colors = g.ColorStack.Size;
                const int vars = g.StyleVarStack.Size;
                const int fonts = g.FontStack.Size;
                const ImGuiWindow* window = g.CurrentWindow;
                DrawSettingsTab(ImGui::GetWindowDrawList(), layout);
                EXPECT_EQ(g.ColorStack.Size, colors);
                EXPECT_EQ(g.StyleVarStack.Size, vars);
                EXPECT_EQ(g.FontStack.Size, fonts);
                EXPECT_EQ(g.CurrentWindow, window);
            });
        }
        // The description set before drawing must come back unchanged after the three frames.
        EXPECT_EQ(GlobalAppState.projectDescription, "A rainy street");
        EXPECT_FALSE(GlobalAppState.unsavedChanges);  // drawing alone edits nothing
    }
    // SetUp does not reset updateCheckRunning or the two enabled flags, so the test puts them back
    // itself.
    GlobalAppState.updateCheckRunning.store(false);
    GlobalAppState.autoSaveEnabled = true;
    GlobalAppState.updateCheckEnabled = true;
}

}  // namespace
}  // namespace korvel
