/*
 * Checks AppState, the record of playback, view, selection, preferences, job progress and shell
 * settings, always on instances made here rather than the global one. One test pins every default
 * a new record must show. One shows that ResetTraceState clears the marker path, events and scenes
 * but leaves traceAnalysis as it was. One tables HasWorkArea over unset, equal, reversed and
 * ordinary ends. No test depends on another's order, since each builds its own AppState.
 */
#include "project/app_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvel {
namespace {

// What a fresh process shows, and the defaults other parts of the program
// read before any preference or project has been loaded. A new record, since
// other tests in this binary may have edited the global one.
TEST(AppState, FreshProcessDefaults) {
    const auto fresh = std::make_unique<AppState>();
    // Read through a const reference, so no check below can change the record it checks.
    const AppState& state = *fresh;
    EXPECT_FLOAT_EQ(state.playhead, 0.0f);
    EXPECT_FALSE(state.playing);
    EXPECT_FLOAT_EQ(state.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(state.viewEnd, 30.0f);
    EXPECT_EQ(state.selectedEvent, -1);
    EXPECT_TRUE(state.selectedEvents.empty());
    EXPECT_EQ(state.expandedEvent, -1);
    EXPECT_EQ(state.activeTab, 0);
    // Every entry of groupVisible must be on; the loop checks them all, whatever the array's size.
    for (bool visible : state.groupVisible) EXPECT_TRUE(visible);
    EXPECT_EQ(state.projectSampleRate, 48000);
    EXPECT_TRUE(state.autoSaveEnabled);
    EXPECT_FLOAT_EQ(state.autoSaveInterval, 300.0f);
    EXPECT_EQ(state.maxBackups, 5);
    EXPECT_TRUE(state.updateCheckEnabled);
    EXPECT_TRUE(state.showLauncherOnStartup);
    // A fresh record has no work area: its default ends match one of the false rows of the table
    // test below.
    EXPECT_FALSE(state.HasWorkArea());

    // Build passes and export settings that jobs read while they run.
    EXPECT_TRUE(state.protectSilence);
    EXPECT_FALSE(state.destructiveEQ);
    EXPECT_FLOAT_EQ(state.exportSettings.handleDuration, 1.0f);
    EXPECT_FLOAT_EQ(state.exportSettings.fadeInDuration, 0.01f);
    EXPECT_FLOAT_EQ(state.exportSettings.fadeOutDuration, 0.05f);
    EXPECT_TRUE(state.exportSettings.exportFormatAAF);
    EXPECT_TRUE(state.exportSettings.exportFormatWAV);
    EXPECT_TRUE(state.exportSettings.exportWavMixdown);
    EXPECT_TRUE(state.exportSettings.exportReverbStem);
    EXPECT_FLOAT_EQ(state.opticalDetail, 0.35f);

    // Job, export and picture-analysis state start idle.
    EXPECT_FALSE(state.backgroundJob.active.load());
    // Progress values start at -1 rather than 0, here and for the export below, so an idle state
    // reads differently from progress at 0.
    EXPECT_FLOAT_EQ(state.backgroundJob.progress.load(), -1.0f);
    EXPECT_FALSE(state.traceRunning.load());
    EXPECT_FALSE(state.traceAnalysis.valid);
    EXPECT_FLOAT_EQ(state.exportProgress.load(), -1.0f);
    EXPECT_TRUE(state.PendingMenuCommand.empty());
    EXPECT_FALSE(state.unsavedChanges);
    EXPECT_TRUE(state.PresetMenusDirty);

    // Shell records.
    EXPECT_FLOAT_EQ(state.windowChrome.titleLeftPad, 12.0f);
    EXPECT_FLOAT_EQ(state.windowChrome.captionButtonsWidth, 142.0f);
    EXPECT_TRUE(state.windowChrome.customTitleBar);
    EXPECT_EQ(state.dropState.dropTargetScene, -1);
    EXPECT_EQ(state.pendingDeleteEvent, -1);
    EXPECT_FALSE(state.platformHooks.openFileDialog) << "hooks are absent until the shell installs them";
    EXPECT_EQ(state.fontSizePreset, 1);
    EXPECT_TRUE(state.fontSizeAuto);
    EXPECT_TRUE(state.boldFonts);
}

// Loads marker data and a valid four-frame analysis, then checks that the reset drops only the
// marker side.
TEST(AppState, ResetTraceStateForgetsMarkersButKeepsTheAnalysis) {
    const auto state = std::make_unique<AppState>();
    state->markerSourcePath = "/session.txt";
    state->markerEvents.resize(3);
    state->markerScenes.resize(2);
    state->traceAnalysis.valid = true;
    state->traceAnalysis.frames.resize(4);
    state->ResetTraceState();
    EXPECT_TRUE(state->markerSourcePath.empty());
    EXPECT_TRUE(state->markerEvents.empty());
    EXPECT_TRUE(state->markerScenes.empty());
    EXPECT_TRUE(state->traceAnalysis.valid) << "cancelling the analysis is a separate step";
    EXPECT_EQ(state->traceAnalysis.frames.size(), 4u);
}

// HasWorkArea holds only when both ends are set and the in point lies strictly before the out
// point; -1 marks an unset end, while 0 counts as set, as the from-zero row shows.
TEST(AppState, HasWorkAreaNeedsBothEndsInOrder) {
    struct Case {
        const char* name;
        float in;
        float out;
        bool has;
    };
    const Case cases[] = {
        {"both unset", -1.0f, -1.0f, false},
        {"start unset", -1.0f, 5.0f, false},
        {"end unset", 2.0f, -1.0f, false},
        {"equal ends", 3.0f, 3.0f, false},
        {"reversed", 5.0f, 2.0f, false},
        {"from zero", 0.0f, 2.0f, true},
        {"ordinary", 1.5f, 4.0f, true},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since all rows share one EXPECT.
        SCOPED_TRACE(c.name);
        // A new record per row, so no row inherits the ends of the one before.
        AppState state;
        state.workAreaIn = c.in;
        state.workAreaOut = c.out;
        EXPECT_EQ(state.HasWorkArea(), c.has);
    }
}

}  // namespace
}  // namespace korvel
