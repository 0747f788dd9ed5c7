// What the commands do, on a small project of events with layers and
// voices made directly (no build): the clipboard, the nudge, the work area,
// scenes, groups, mute and lock, stepping through events, audio focus, draw
// mode, new events, and opening over unsaved work.
#include "app/frame/command_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame_work.h"
#include "engine/build_fixture.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "playback/offline_mix.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/voice_snapshot.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/panels/trace_import.h"
#include "ui/timeline/layer_rows.h"
#include "ui/timeline/trace_view.h"
#include "ui/timeline/timeline_fixture.h"

namespace korvel {
namespace {

// Fixture for commands run on the process-wide state: `s`, `p` and the live playback engine are
// globals that outlive each test. SetUp and TearDown therefore reset by hand every field a test
// reads or a hook it installs, and tests that loop over cases reset the project again inside the
// loop.
class CommandActionsTest : public ::testing::Test {
protected:
    // Clears clipboard, focus, prompt, scene-drawing and open-path state so each test starts with
    // no pending prompt and an empty clipboard. It also pins the UI clock at 100 s, which makes
    // timing-based behaviour such as nudge joining repeatable.
    void SetUp() override {
        test::ResetTimelineState();
        ClearVoices();
        s.clipboardEvents.clear();
        s.clipboardEventIndices.clear();
        s.clipboardLayers.clear();
        s.clipboardVoices.clear();
        // Cleared so that a test can assert that a command did not ask for a background rebuild:
        // the paste, cut and undo tests all read this flag afterwards.
        s.audioUpdateRequested.store(false);
        s.audioFocusActive = false;
        s.audioFocusEvents.clear();
        s.audioFocusLatched = false;
        s.unsavedPromptState = 0;
        s.parkedOpenPath.clear();
        s.openThroughDialog = false;
        s.quitAfterPrompt = false;
        // Only the first character is cleared, making the template an empty C string, so new
        // events and scenes carry no keywords unless a test writes some.
        s.sceneKeywordTemplate[0] = '\0';
        s.sceneDrawArmed = false;
        s.lastIntensityMode = 0;
        s.expandedEvent = -1;
        // A time far in the past, so the first nudge of any test is never within the 0.5 s joining
        // window and always opens its own undo step.
        LastNudgeTime = -1.0e9;
        SetUiClockSeconds(100.0);
    }
    // Several tests install dialog hooks as lambdas capturing their own locals by reference;
    // clearing the hook here keeps a later test from calling a lambda whose captured locals are
    // gone.
    void TearDown() override {
        ClearVoices();
        s.platformHooks.openFileDialog = nullptr;
        s.recentProjects.clear();
    }
    // The voice list, the fade-in list, the fade-out list and the atomic count are parallel: index
    // k of each describes the same voice. All four are reset together so none is left longer than
    // the others.
    static void ClearVoices() {
        PlaybackEngine& e = LivePlaybackEngine;
        e.voices.clear();
        e.voiceFadeIns.clear();
        e.voiceFadeOuts.clear();
        e.voiceCount.store(0);
    }
    // Events at `times`, each 1 s long with one layer and one voice.
    void MakeProject(std::initializer_list<float> times) {
        // Each time adds one event, one layer and one voice, all tied to the same indices. `index`
        // is the event count before the push, so calling this repeatedly after a reset keeps event
        // i, layer i and voice i aligned.
        for (float t : times) {
            const auto index = static_cast<std::int32_t>(p.events.size());
            Event event = test::MakeEvent(t, 1.0f);
            event.shape = KindValue(EventKind::Bloom);
            // Gains differ per event (0.5, 0.6, 0.7 for three events), which lets the paste test
            // tell which source a pasted voice's event gain came from.
            event.gain = 0.5f + 0.1f * static_cast<float>(index);
            p.events.push_back(event);
            LayerResult layer;
            layer.eventIdx = index;
            layer.startTime = t;
            layer.duration = 1.0f;
            layer.filepath = "/sounds/hit.wav";
            layer.fadeIn = 0.005f;
            layer.fadeOut = 0.07f;
            p.results.push_back(layer);
            Voice voice;
            // The voice finds its layer both by id (used by VoiceOfLayer) and by position in
            // `p.results`, set on the next line from the size after the push.
            voice.resultId = layer.id;
            voice.resultIndex = static_cast<std::int32_t>(p.results.size()) - 1;
            voice.eventIndex = index;
            voice.startTime = t;
            voice.duration = 1.0f;
            // The voice holds its own shared pointer to a copy of the event's intensity curve; the
            // paste test checks that pasted voices get a distinct pointer rather than sharing the
            // source's.
            voice.eventCurve = std::make_shared<const CurvePoints>(event.intensity);
            LivePlaybackEngine.voices.push_back(voice);
            // Fades are pushed in the same order as the voice, keeping the parallel lists the same
            // length.
            LivePlaybackEngine.voiceFadeIns.push_back(layer.fadeIn);
            LivePlaybackEngine.voiceFadeOuts.push_back(layer.fadeOut);
        }
        // The count is stored once after the loop, so it matches the list length exactly when the
        // function returns.
        LivePlaybackEngine.voiceCount.store(static_cast<std::int32_t>(LivePlaybackEngine.voices.size()));
        // Marks the project as built without running a build, so commands treat these hand-made
        // layers and voices as already rendered.
        p.built = true;
    }
    // Linear search by layer id over the live voices; returns nullptr when no voice plays that
    // layer, which the tests use to assert that a layer got, or did not get, a voice.
    const Voice* VoiceOfLayer(std::int32_t id) const {
        for (const Voice& v : LivePlaybackEngine.voices)
            if (v.resultId == id) return &v;
        return nullptr;
    }
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// [SECTION] Clipboard

TEST_F(CommandActionsTest, PasteElsewhereKeepsSpacingLocksAndReusesVoices) {
    // Event 2 is linked to scene 0, which the resize on the next line creates, so the paste can be
    // seen to drop the link.
    MakeProject({2.0f, 4.0f, 6.0f});
    p.events[2].sceneLink = 0;
    p.scenes.resize(1);
    // Copies events 0 and 2 (times 2 and 6); the clipboard's base time is the earliest, 2.
    s.selectedEvents = {0, 2};
    PerformCommand(CmdCopy);
    EXPECT_EQ(s.clipboardBaseTime, 2.0f);
    ASSERT_EQ(s.clipboardVoices.size(), 2u);

    // Paste offset is playhead minus base time: 10 − 2 = 8, so the copies land at 2 + 8 = 10 and 6
    // + 8 = 14, keeping their 4 s spacing.
    s.playhead = 10.0f;
    PerformCommand(CmdPaste);
    ASSERT_EQ(p.events.size(), 5u);
    EXPECT_EQ(p.events[3].time, 10.0f) << "the earliest lands at the playhead";
    EXPECT_EQ(p.events[4].time, 14.0f) << "the spacing is kept";
    for (int i : {3, 4}) {
        // Pasted events come in locked, which keeps a later build from replacing the sound that
        // was copied with them.
        EXPECT_TRUE(p.events[static_cast<std::size_t>(i)].locked);
        EXPECT_EQ(p.events[static_cast<std::size_t>(i)].sceneLink, -1) << "never scene-linked";
    }
    // The selection moves to the pasted events, and the earliest of them becomes the primary
    // selection.
    EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{3, 4}));
    EXPECT_EQ(s.selectedEvent, 3);
    // The whole paste, however many events it adds, is a single undo step.
    EXPECT_EQ(UndoStack.size(), 1u);

    // Layers and voices grow from 3 to 5 with no render: each pasted layer gets a voice made from
    // the copied one.
    ASSERT_EQ(p.results.size(), 5u);
    ASSERT_EQ(LivePlaybackEngine.voices.size(), 5u);
    EXPECT_EQ(LivePlaybackEngine.voiceFadeIns.size(), 5u);
    for (std::size_t i = 3; i < 5; ++i) {
        const LayerResult& layer = p.results[i];
        EXPECT_EQ(layer.eventIdx, static_cast<std::int32_t>(i));
        EXPECT_EQ(layer.startTime, p.events[i].time);
        // Index 3 was pasted from event 0 and index 4 from event 2, which is what the ternary
        // picks as the source to compare against.
        EXPECT_NE(layer.id, p.results[i == 3 ? 0 : 2].id) << "a fresh id";
        const Voice* voice = VoiceOfLayer(layer.id);
        ASSERT_NE(voice, nullptr) << "the rendered voice is reused";
        EXPECT_EQ(voice->startTime, layer.startTime);
        EXPECT_EQ(voice->eventIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(voice->resultIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(voice->eventGain, p.events[i].gain);
        ASSERT_TRUE(voice->eventCurve);
        EXPECT_NE(voice->eventCurve, LivePlaybackEngine.voices[i == 3 ? 0 : 2].eventCurve) << "its own curve copy";
    }
    // The fade lists are extended along with the voices, carrying the copied layer's fades (0.005
    // in, 0.07 out from MakeProject).
    EXPECT_EQ(LivePlaybackEngine.voiceFadeIns[3], 0.005f);
    EXPECT_EQ(LivePlaybackEngine.voiceFadeOuts[4], 0.07f);
    EXPECT_FALSE(s.audioUpdateRequested.load()) << "plays at once: nothing asks for a rebuild";
}

// Each voice appended on its own would build a snapshot of the whole list:
// a paste into a large project froze the window.
TEST_F(CommandActionsTest, PasteReachesTheMixInOnePublication) {
    MakeProject({2.0f, 4.0f, 6.0f});
    s.selectedEvents = {0, 1, 2};
    PerformCommand(CmdCopy);
    // Publications is read after MarkVoicesReady, so anything that call publishes is not counted
    // against the paste.
    MarkVoicesReady(LivePlaybackEngine);
    const std::uint64_t before = LivePlaybackEngine.voiceMutex.Publications();
    s.playhead = 10.0f;
    PerformCommand(CmdPaste);
    // One publication for three appended voices means the paste adds all of them under a single
    // snapshot.
    EXPECT_EQ(LivePlaybackEngine.voiceMutex.Publications() - before, 1u) << "three voices appended, one snapshot";
    const VoiceSnapshot* snapshot = LivePlaybackEngine.mixVoices.load();
    ASSERT_NE(snapshot, nullptr);
    // Six voices in the mix: the three originals plus the three pasted.
    EXPECT_EQ(snapshot->voiceCount, 6u) << "the pasted voices play at once";
    // Clears ready on the shared engine so later tests do not start with voices already marked
    // ready.
    LivePlaybackEngine.ready.store(false);
    { const std::lock_guard unpublish(LivePlaybackEngine.voiceMutex); }
}

TEST_F(CommandActionsTest, PasteIntoAShorterProjectKeepsLayersOnTheirEvents) {
    // Two events at 2 and 6, copied while the project is still long enough to hold both.
    MakeProject({2.0f, 6.0f});
    s.selectedEvents = {0, 1};
    PerformCommand(CmdCopy);
    // The project is shortened after the copy, so the clipboard now holds an event that falls past
    // the new end.
    p.totalDuration = 5.0f;
    s.playhead = 4.0f;  // offset +2: 4 and 8, the second clamped to 5
    PerformCommand(CmdPaste);
    ASSERT_EQ(p.events.size(), 4u);
    EXPECT_EQ(p.events[2].time, 4.0f);
    EXPECT_EQ(p.events[3].time, 5.0f);
    for (std::size_t i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.results[i].startTime, p.events[i].time) << "each layer moves with its own event";
        const Voice* voice = VoiceOfLayer(p.results[i].id);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->startTime, p.events[i].time);
    }
}

// Repeated pastes must not grow the project past what opens again: the
// bounds are lowered so that two more events with a layer each fit.
TEST_F(CommandActionsTest, PasteStopsAtTheRoomTheProjectHas) {
    // Three events copied together; the read limit set next decides how many of them fit.
    MakeProject({1.0f, 2.0f, 3.0f});
    s.selectedEvents = {0, 1, 2};
    PerformCommand(CmdCopy);
    // The memory limit is sized for 5 events and 5 layers. The project already has 3 of each, so
    // only 2 of the 3 copied events fit.
    ProjectLifeHooks.readLimits.memoryBytes = ProjectListBytes(5, 5);
    // Taken after the copy, so the assertion below counts only steps added by the pastes.
    const std::size_t undoSteps = UndoStack.size();
    PerformCommand(CmdPaste);
    EXPECT_EQ(p.events.size(), 5u);
    EXPECT_EQ(p.results.size(), 5u);
    // The third copied event's layer is left out, and so is its voice: the voice list stays equal
    // to the layer list at 5.
    EXPECT_EQ(LivePlaybackEngine.voices.size(), 5u) << "no voice for a layer left out";
    EXPECT_EQ(s.statusMessage, "Pasted the first 2 events of 3 (the project has no room for more events)");
    PerformCommand(CmdPaste);
    EXPECT_EQ(p.events.size(), 5u);
    EXPECT_EQ(s.statusMessage, "Not pasted: the project has no room for more events");
    // Only the partial paste adds a step; the refused one adds none.
    EXPECT_EQ(UndoStack.size(), undoSteps + 1) << "a refused paste is no step";
    // Read limits are global hooks and are reset so later tests open and paste without them.
    ProjectLifeHooks.readLimits = {};
}

TEST_F(CommandActionsTest, CutIsOneUndoStepAndEmptyClipboardPastesNothing) {
    MakeProject({1.0f, 3.0f, 5.0f});
    // SetUp emptied the clipboard, so this paste has nothing to add.
    PerformCommand(CmdPaste);
    EXPECT_EQ(p.events.size(), 3u);
    EXPECT_TRUE(UndoStack.empty()) << "an empty clipboard pastes nothing";
    // With nothing selected, Cut copies and removes nothing and adds no step.
    PerformCommand(CmdCut);
    EXPECT_EQ(p.events.size(), 3u) << "nothing selected, nothing cut";

    // Index 7 is past the three events; Cut skips it and acts on event 1 alone.
    s.selectedEvents = {1, 7};
    s.selectedEvent = 1;
    PerformCommand(CmdCut);
    EXPECT_EQ(p.events.size(), 2u);
    EXPECT_EQ(UndoStack.size(), 1u);
    EXPECT_EQ(s.clipboardEvents.size(), 1u) << "the index out of range is skipped";
    EXPECT_EQ(LivePlaybackEngine.voices.size(), 2u);
    // With event 1 removed, the voice of the former event 2 now sits at index 1 and points at
    // event 1.
    EXPECT_EQ(LivePlaybackEngine.voices[1].eventIndex, 1) << "the later voices are renumbered";
    EXPECT_FALSE(s.audioUpdateRequested.load());
}

// [SECTION] Nudge

TEST_F(CommandActionsTest, NudgeMovesLayersAndVoicesAndJoinsUndoSteps) {
    // One nudge per case: the event's start, the frame rate, the direction (−1 back, +1 forward)
    // and the expected new time.
    struct Case {
        const char* name;
        float time, fps;
        std::int32_t direction;
        float want;
    };
    // One frame at 25 fps is 1/25 = 0.04 s, so 1.0 moves to 1.04. A rate of 0 falls back to 25. At
    // the end, 59.99 + 0.04 = 60.03 comes back as 60.0.
    const Case cases[] = {
        {"left at 0 stays", 0.0f, 25.0f, -1, 0.0f},
        {"right by a frame", 1.0f, 25.0f, 1, 1.04f},
        {"a rate of 0 reads as 25", 1.0f, 0.0f, 1, 1.04f},
        {"past the end is held at the end", 59.99f, 25.0f, 1, 60.0f},
    };
    // Each case rebuilds a one-event project from scratch so no case sees the previous case's
    // moved event or undo steps.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        ClearVoices();
        MakeProject({c.time});
        p.fps = c.fps;
        s.selectedEvents = {0};
        s.selectedEvent = 0;
        // Playing is set so that the nudge can be seen to stop playback.
        s.playing = true;
        // Reset per case so every case's nudge opens its own step instead of joining the previous
        // case's.
        LastNudgeTime = -1.0e9;
        PerformCommand(c.direction < 0 ? CmdStepBack : CmdStepForward);
        EXPECT_FALSE(s.playing);
        EXPECT_NEAR(p.events[0].time, c.want, 1e-5f);
        EXPECT_NEAR(p.results[0].startTime, c.want, 1e-5f);
        EXPECT_NEAR(LivePlaybackEngine.voices[0].startTime, c.want, 1e-5f);
        // After a nudge the playhead follows the moved event.
        EXPECT_EQ(s.playhead, p.events[0].time);
    }

    // Nudge joining: presses at 200.0, 200.3 and 200.7 are 0.3 and 0.4 s apart, each under 0.5 s,
    // so they form one step even though the first and last are 0.7 s apart. The press at 201.5
    // comes 0.8 s after the last one and opens a second step.
    test::ResetTimelineState();
    ClearVoices();
    MakeProject({5.0f});
    s.selectedEvents = {0};
    LastNudgeTime = -1.0e9;
    SetUiClockSeconds(200.0);
    PerformCommand(CmdStepForward);
    SetUiClockSeconds(200.3);
    PerformCommand(CmdStepForward);
    SetUiClockSeconds(200.7);
    PerformCommand(CmdStepForward);
    EXPECT_EQ(UndoStack.size(), 1u) << "presses within 0.5 s of each other make one step";
    SetUiClockSeconds(201.5);
    PerformCommand(CmdStepBack);
    EXPECT_EQ(UndoStack.size(), 2u);

    // With no selection the command moves the playhead instead, by one frame: 1.0 to 1.04.
    s.selectedEvents.clear();
    s.playhead = 1.0f;
    PerformCommand(CmdStepForward);
    EXPECT_NEAR(s.playhead, 1.04f, 1e-5f) << "without a selection the playhead steps";
}

// [SECTION] Work area and scenes

TEST_F(CommandActionsTest, WorkAreaInOutAndClear) {
    // One work-area command per case: the starting In and Out (−1 means unset), the playhead, the
    // command, the expected In and Out, and whether the project counts as changed.
    struct Case {
        const char* name;
        float in, out, playhead;
        std::int32_t command;
        float wantIn, wantOut;
        bool changed;
    };
    // Setting In at 3.00005 against an In of 3 counts as setting it at the same point and clears
    // it. Setting a point past the other end clears that other end rather than making an inverted
    // area.
    const Case cases[] = {
        {"In sets", -1, -1, 3, CmdSetInPoint, 3, -1, true},
        {"In at the In point clears it", 3, 8, 3.00005f, CmdSetInPoint, -1, 8, true},
        {"In after Out clears Out", 3, 8, 9, CmdSetInPoint, 9, -1, true},
        {"Out at the Out point clears it", 3, 8, 8, CmdSetOutPoint, 3, -1, true},
        {"Out before In clears In", 3, 8, 2, CmdSetOutPoint, -1, 2, true},
        {"Clear a valid area", 3, 8, 0, CmdClearWorkArea, -1, -1, true},
        {"Clear needs both ends", 3, -1, 0, CmdClearWorkArea, 3, -1, false},
        {"Escape leaves the scene's area", 3, 8, 0, CmdEscape, -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.workAreaIn = c.in;
        s.workAreaOut = c.out;
        // The area starts as scene 2's. Any change detaches it (−1), and a command that changes
        // nothing leaves it as it was.
        s.workAreaScene = 2;
        s.playhead = c.playhead;
        s.unsavedChanges = false;
        PerformCommand(c.command);
        EXPECT_EQ(s.workAreaIn, c.wantIn);
        EXPECT_EQ(s.workAreaOut, c.wantOut);
        EXPECT_EQ(s.unsavedChanges, c.changed) << "the file keeps the work area";
        EXPECT_EQ(s.workAreaScene, c.changed ? -1 : 2);
        // Work-area edits mark the project unsaved but add no undo step.
        EXPECT_TRUE(UndoStack.empty());
    }
}

TEST_F(CommandActionsTest, SaveSceneNamesSortsAndRenumbersLinks) {
    // Times 10 then 1, so event indices and time order differ.
    MakeProject({10.0f, 1.0f});
    // A scene at 10–20 that event 0 links to, placed so that a new scene with an earlier In must
    // be inserted before it.
    Scene late;
    std::snprintf(late.name, sizeof(late.name), "Late");
    late.inTime = 10.0f;
    late.outTime = 20.0f;
    p.scenes.push_back(late);
    p.events[0].sceneLink = 0;

    // With no work area, Save Scene toggles scene drawing: the first press arms it, the second
    // disarms it, and no scene is added.
    PerformCommand(CmdSaveScene);
    EXPECT_TRUE(s.sceneDrawArmed) << "without a work area it arms scene drawing";
    EXPECT_EQ(p.scenes.size(), 1u);
    PerformCommand(CmdSaveScene);
    EXPECT_FALSE(s.sceneDrawArmed);

    // The keyword template is copied into the new scene's keywords.
    std::snprintf(s.sceneKeywordTemplate, sizeof(s.sceneKeywordTemplate), "rain");
    // An area at 2–5 sorts before Late (10–20), so the new scene takes index 0 and Late moves to
    // 1. Event 0's link is renumbered from 0 to 1 to keep pointing at Late.
    s.workAreaIn = 2.0f;
    s.workAreaOut = 5.0f;
    PerformCommand(CmdSaveScene);
    ASSERT_EQ(p.scenes.size(), 2u);
    EXPECT_STREQ(p.scenes[0].name, "Scene 2");
    EXPECT_STREQ(p.scenes[0].keywords, "rain");
    EXPECT_STREQ(p.scenes[1].name, "Late");
    EXPECT_EQ(p.events[0].sceneLink, 1) << "the link follows its scene";
    EXPECT_EQ(p.events[1].sceneLink, -1);
    // The new scene becomes the work area's owner and is opened for renaming with its name in the
    // buffer and the field focused.
    EXPECT_EQ(s.workAreaScene, 0);
    EXPECT_EQ(s.renamingScene, 0);
    EXPECT_STREQ(s.sceneNameBuffer, "Scene 2");
    EXPECT_TRUE(s.sceneNameFocus);
    EXPECT_TRUE(s.backgroundAfterRename);
    EXPECT_TRUE(s.unsavedChanges);

    // The area now belongs to scene 0, so a second Save Scene finds it owned and adds nothing.
    PerformCommand(CmdSaveScene);
    EXPECT_EQ(p.scenes.size(), 2u) << "a work area a scene owns makes no second one";
}

// [SECTION] Groups, mute and lock

TEST_F(CommandActionsTest, GroupNumbersAndReusesTheFirstFreeOne) {
    MakeProject({1.0f, 2.0f, 3.0f});
    // No selection: no folder assigned and no undo step.
    PerformCommand(CmdGroup);
    EXPECT_TRUE(UndoStack.empty()) << "nothing selected, nothing grouped";
    // Grouped one at a time, events 0 and 1 take the first free numbers, "Group 1" and "Group 2",
    // and the newest group opens for renaming.
    s.selectedEvents = {0};
    PerformCommand(CmdGroup);
    s.selectedEvents = {1};
    PerformCommand(CmdGroup);
    EXPECT_STREQ(p.events[0].folder, "Group 1");
    EXPECT_STREQ(p.events[1].folder, "Group 2");
    EXPECT_EQ(s.renamingFolder, "Group 2");
    // Renaming event 0's folder frees "Group 1", so the next Group reuses it rather than taking
    // "Group 3".
    std::snprintf(p.events[0].folder, sizeof(p.events[0].folder), "Doors");
    s.selectedEvents = {2};
    PerformCommand(CmdGroup);
    EXPECT_STREQ(p.events[2].folder, "Group 1");
    // Ungroup empties the selected event's folder name.
    PerformCommand(CmdUngroup);
    EXPECT_STREQ(p.events[2].folder, "");
}

TEST_F(CommandActionsTest, MuteAndLockOnMixedSelections) {
    // A toggle over events 0 and 1 with the given starting flags. If the selection is mixed, every
    // event is set; if all are already set, every event is cleared.
    struct Case {
        const char* name;
        std::int32_t command;
        bool first, second;
        bool want;
    };
    const Case cases[] = {
        {"mixed mutes all", CmdMuteToggle, true, false, true},
        {"all muted unmutes all", CmdMuteToggle, true, true, false},
        {"mixed locks all", CmdLockToggle, false, true, true},
        {"all locked unlocks all", CmdLockToggle, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        ClearVoices();
        MakeProject({1.0f, 2.0f, 3.0f});
        const bool mute = c.command == CmdMuteToggle;
        if (mute) {
            p.events[0].muted = c.first;
            p.events[1].muted = c.second;
        } else {
            p.events[0].locked = c.first;
            p.events[1].locked = c.second;
        }
        // The third layer, muted on its own, belongs to the second event.
        p.results[2].muted = true;
        // Layer 2 and its voice are moved onto event 1, so event 1 has two layers, one of them
        // muted on its own.
        p.results[2].eventIdx = 1;
        LivePlaybackEngine.voices[2].eventIndex = 1;
        // Index 9 is past the three events and is skipped.
        s.selectedEvents = {0, 1, 9};
        // Both counters are read before the toggle; a mute must leave both unchanged, because it
        // reaches the mix through each voice's cell.
        const std::uint64_t publications = LivePlaybackEngine.voiceMutex.Publications();
        const std::uint64_t edits = LivePlaybackEngine.voiceMutex.Edits();
        PerformCommand(c.command);
        // Locks are compared as bool, which reads the lock field the same way whatever its type.
        for (int i : {0, 1}) EXPECT_EQ(mute ? p.events[i].muted : bool(p.events[i].locked), c.want);
        EXPECT_EQ(UndoStack.size(), 1u);
        if (mute) {
            auto& v = LivePlaybackEngine.voices;
            // Voices of events 0 and 1 follow the event's new mute; voice 2 stays muted whatever
            // happens to event 1 because its layer is muted.
            EXPECT_EQ(v[0].muted, c.want);
            EXPECT_EQ(v[1].muted, c.want);
            EXPECT_TRUE(v[2].muted) << "a muted layer keeps its voice muted";
            // The mix reads a mute from the voice's cell: no new voice list
            // for it, nor a reading of the list by the streaming pass.
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(v[i].streamed.Cell()->muted.load(), v[i].muted) << "voice " << i;
            EXPECT_EQ(LivePlaybackEngine.voiceMutex.Publications(), publications);
            EXPECT_EQ(LivePlaybackEngine.voiceMutex.Edits(), edits);
        }
    }
}

// [SECTION] Selection, view and draw mode

TEST_F(CommandActionsTest, PreviousAndNextGoByTime) {
    // Times 5, 1, 50: by time the order is event 1, then 0, then 2, which differs from index
    // order.
    MakeProject({5.0f, 1.0f, 50.0f});
    struct Case {
        const char* name;
        std::int32_t primary, command, want;
    };
    // With no primary, Next starts at the earliest (event 1) and Previous at the latest (event 2).
    // From event 1, Next goes to event 0, the next by time. At either end the selection stays put.
    const Case cases[] = {
        {"next without a primary takes the earliest", -1, CmdSelectNext, 1},
        {"previous without a primary takes the latest", -1, CmdSelectPrevious, 2},
        {"next goes by time, not by index", 1, CmdSelectNext, 0},
        {"next stops at the last", 2, CmdSelectNext, 2},
        {"previous stops at the first", 1, CmdSelectPrevious, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.selectedEvents.clear();
        s.selectedEvent = c.primary;
        // The view is 0–20, so event 2 at 50 is out of view. Centring it with the same 20 s span
        // gives 50 − 10 = 40.
        s.viewStart = 0.0f;
        s.viewEnd = 20.0f;
        PerformCommand(c.command);
        EXPECT_EQ(s.selectedEvent, c.want);
        EXPECT_EQ(s.selectedEvents, std::set<std::int32_t>{c.want});
        EXPECT_EQ(s.playhead, p.events[static_cast<std::size_t>(c.want)].time);
        if (c.want == 2) {
            EXPECT_EQ(s.viewStart, 40.0f) << "an event out of view is centred";
            EXPECT_EQ(s.ViewSpan(), 20.0f);
        } else {
            EXPECT_EQ(s.viewStart, 0.0f);
        }
    }
}

TEST_F(CommandActionsTest, AudioFocusFollowsOrLeavesByLatching) {
    // Events at 10 and 40; focus on event 0 zooms in around 10, and a switch to event 1 moves the
    // view near 40.
    MakeProject({10.0f, 40.0f});
    // Run once latched and once not: latched focus follows a new selection, while unlatched focus
    // ends when the selection changes.
    for (bool latched : {true, false}) {
        SCOPED_TRACE(latched ? "latched" : "not latched");
        s.audioFocusActive = false;
        s.audioFocusLatched = latched;
        s.viewStart = 0.0f;
        s.viewEnd = 60.0f;
        s.selectedEvents = {0};
        // Focus narrows the view around event 0 at 10, so the view ends before 12.
        PerformCommand(CmdAudioFocus);
        ASSERT_TRUE(s.audioFocusActive);
        EXPECT_LT(s.viewStart, 10.0f);
        EXPECT_LT(s.viewEnd, 12.0f);
        s.selectedEvents = {1};
        // Called directly, as a frame would, to react to the changed selection.
        FollowAudioFocus(s, p);
        if (latched) {
            EXPECT_TRUE(s.audioFocusActive);
            EXPECT_EQ(s.audioFocusEvents, std::set<std::int32_t>{1});
            EXPECT_GT(s.viewStart, 38.0f) << "the view follows the new selection";
            PerformCommand(CmdAudioFocus);
            EXPECT_FALSE(s.audioFocusActive) << "pressed again on the same selection, it ends";
        } else {
            EXPECT_FALSE(s.audioFocusActive);
        }
        // Both paths end focus, and ending it restores the 0–60 view saved when it began.
        EXPECT_EQ(s.viewStart, 0.0f);
        EXPECT_EQ(s.viewEnd, 60.0f) << "the saved view comes back";
    }
}

TEST_F(CommandActionsTest, DrawModeRefusals) {
    struct Case {
        const char* name;
        EventKind kind;
        std::set<std::int32_t> selection;
        bool want;
    };
    // Draw mode needs exactly one selected event and that event must be a Fill; a Spot, a Clip or
    // a two-event selection leaves it off.
    const Case cases[] = {
        {"a Spot", EventKind::Spot, {0}, false},
        {"a Clip", EventKind::Clip, {0}, false},
        {"two events", EventKind::Fill, {0, 1}, false},
        {"one Fill", EventKind::Fill, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        ClearVoices();
        MakeProject({2.0f, 4.0f});
        // Only event 0's kind varies; event 1 keeps MakeProject's Bloom shape.
        p.events[0].shape = KindValue(c.kind);
        s.selectedEvents = c.selection;
        s.selectedEvent = 0;
        PerformCommand(CmdDrawMode);
        EXPECT_EQ(s.curveDrawMode, c.want);
        if (!c.want) continue;
        // Draw mode switches to timeline view 2, and Escape brings back view 0 with the view
        // starting at 0.
        EXPECT_EQ(s.timelineView, 2);
        PerformCommand(CmdEscape);
        EXPECT_FALSE(s.curveDrawMode) << "Escape ends it";
        EXPECT_EQ(s.timelineView, 0);
        EXPECT_EQ(s.viewStart, 0.0f);
    }
}

TEST_F(CommandActionsTest, EscapeTakesTheFirstRuleThatApplies) {
    // Every Escape target is set at once: a selection, a work area owned by scene 0, an open
    // unsaved prompt and an expanded lane. Each Escape below clears exactly one of them, in order.
    MakeProject({1.0f});
    s.selectedEvents = {0};
    s.workAreaScene = 0;
    s.workAreaIn = 1.0f;
    s.workAreaOut = 2.0f;
    s.unsavedPromptState = 1;
    s.eventLaneExpanded = true;
    // The first Escape only collapses the lane; the prompt stays open.
    PerformCommand(CmdEscape);
    EXPECT_FALSE(s.eventLaneExpanded);
    EXPECT_EQ(s.unsavedPromptState, 1);
    // The second closes the prompt and leaves the scene's area alone.
    PerformCommand(CmdEscape);
    EXPECT_EQ(s.unsavedPromptState, 0);
    EXPECT_EQ(s.workAreaScene, 0);
    // The third leaves the scene's area, clearing its ends as well, while the selection survives.
    PerformCommand(CmdEscape);
    EXPECT_EQ(s.workAreaScene, -1);
    EXPECT_EQ(s.workAreaIn, -1.0f);
    EXPECT_EQ(s.selectedEvents.size(), 1u);
    // Only the fourth, with nothing else left, clears the selection.
    PerformCommand(CmdEscape);
    EXPECT_TRUE(s.selectedEvents.empty());
}

// Escape during an export stops the export and nothing else: the selection
// the designer is exporting from stays.
TEST_F(CommandActionsTest, EscapeWhileAnExportRunsOnlyStopsIt) {
    MakeProject({1.0f});
    s.selectedEvents = {0};
    // Running and not done: Escape goes to the export alone.
    s.exportRunning.store(true);
    s.exportDone.store(false);
    PerformCommand(CmdEscape);
    EXPECT_EQ(s.selectedEvents.size(), 1u);
    // Done, though still marked running: Escape returns to its usual rules and deselects.
    s.exportDone.store(true);
    PerformCommand(CmdEscape);
    EXPECT_TRUE(s.selectedEvents.empty()) << "once it has ended, Escape is itself again";
    // Export flags are global and are reset for later tests.
    s.exportRunning.store(false);
    s.exportDone.store(false);
}

// [SECTION] New events, history and files

TEST_F(CommandActionsTest, CreateAtThePlayhead) {
    // No project is built here: the event is made at the playhead on an empty project.
    s.playhead = 7.0f;
    // The keyword template and the last intensity mode carry over into a new Fill.
    std::snprintf(s.sceneKeywordTemplate, sizeof(s.sceneKeywordTemplate), "wind");
    s.lastIntensityMode = 1;
    PerformCommand(CmdCreateFill);
    ASSERT_EQ(p.events.size(), 1u);
    const Event& fill = p.events[0];
    EXPECT_TRUE(IsKind(fill.shape, EventKind::Fill));
    EXPECT_EQ(fill.time, 7.0f);
    EXPECT_STREQ(fill.keywords, "wind");
    EXPECT_EQ(fill.intensityMode, 1);
    // A new Fill's intensity curve is flat at 0.5 at every point.
    for (float v : fill.intensity) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(s.selectedEvent, 0);
    EXPECT_TRUE(s.unsavedChanges) << "the new event is protected by the prompt and auto-save";
    EXPECT_EQ(UndoStack.size(), 1u);

    PerformCommand(CmdCreateSpot);
    EXPECT_TRUE(IsKind(p.events[1].shape, EventKind::Spot));
    // A new Spot's weight centre starts at 0.3.
    EXPECT_EQ(p.events[1].weightCenter, 0.3f);
}

// Mute, then another edit, then Ctrl+Z: the undo takes back that edit alone
// and the mute stays. An edit without its own step would take the mute
// with it.
TEST_F(CommandActionsTest, EachEditIsItsOwnUndoStep) {
    struct Case {
        const char* name;
        std::int32_t command;
        bool workArea;
    };
    const Case cases[] = {
        {"1 adds a Spot", CmdCreateSpot, false},
        {"4 adds a Fill", CmdCreateFill, false},
        {"S saves the work area as a scene", CmdSaveScene, true},
        {"Ctrl+L locks", CmdLockToggle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty project and history, so the undo counts below are exact.
        p = Project();
        ClearVoices();
        ClearUndoHistory();
        MakeProject({1.0f});
        // Unlocked explicitly, so the Ctrl+L case is seen to lock it and its undo to unlock it.
        p.events[0].locked = false;
        s.selectedEvents = {0};
        s.selectedEvent = 0;
        s.workAreaScene = -1;
        // Only the Save Scene case gets a work area (2–5) to save; the others have none.
        s.workAreaIn = c.workArea ? 2.0f : -1.0f;
        s.workAreaOut = c.workArea ? 5.0f : -1.0f;
        // The mute is step 1; the command under test must be step 2.
        PerformCommand(CmdMuteToggle);
        ASSERT_TRUE(p.events[0].muted);
        const std::size_t events = p.events.size();
        PerformCommand(c.command);
        ASSERT_EQ(UndoStack.size(), 2u) << "the edit took one step of its own";
        PerformCommand(CmdUndo);
        ASSERT_EQ(p.events.size(), events);
        EXPECT_TRUE(p.events[0].muted) << "the mute before it stays";
        EXPECT_FALSE(p.events[0].locked);
        // No case leaves a scene behind after its undo: the Save Scene case's scene is taken back,
        // and the other cases never made one.
        EXPECT_TRUE(p.scenes.empty());
    }
    // Global work-area points are reset so later tests start with no area.
    s.workAreaIn = s.workAreaOut = -1.0f;
}

// B asks for what the Build button would, by the button's own rules. On a
// project whose every event was locked it once rebuilt them all (every
// layer rendered again, minutes under load), said nothing and left a
// "Build" step that changed nothing.
TEST_F(CommandActionsTest, TheBuildKeyDoesWhatTheBuildButtonWould) {
    struct Case {
        const char* name;
        std::vector<bool> locks;
        bool palettes;
        bool pictureReading;
        std::int32_t mode;  // asked for; 0 = nothing
        std::vector<std::int32_t> list;
        const char* status;
    };
    // Three refusals leave no request and say why. "some locked" asks for a list of the unlocked
    // events, 1 and 3 in index order; "none locked" asks for a full build with an empty list.
    const Case cases[] = {
        {"every event locked", {true, true, true}, true, false, 0, {},
         "All events are locked \xe2\x80\x94 unlock to build"},
        {"no sounds to build from", {false, false}, false, false, 0, {},
         "No sounds loaded \xe2\x80\x94 scan a folder in Library"},
        {"the picture is being read", {false}, true, true, 0, {},
         "Reading the picture\xe2\x80\xa6 \xe2\x80\x94 Build is available once the picture is read"},
        {"some locked: the others, in order", {true, false, true, false}, true, false, kRenderEventList, {1, 3}, ""},
        {"none locked: everything", {false, false}, true, false, kRenderBuild, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p = Project();
        ClearVoices();
        ClearUndoHistory();
        // One MakeProject call per event, at 0, 2, 4…; since `p` was reset just before, event,
        // layer and voice indices stay aligned.
        for (std::size_t i = 0; i < c.locks.size(); ++i) {
            MakeProject({static_cast<float>(i) * 2.0f});
        }
        for (std::size_t i = 0; i < c.locks.size(); ++i) p.events[i].locked = c.locks[i];
        // Sounds exist only in the cases that set palettes, which lets "no sounds" be reached with
        // unlocked events.
        SoundLibrary.palettes.clear();
        if (c.palettes) SoundLibrary.palettes = {test::MakePalette("All", {test::MakeFile("a")})};
        // A running trace stands for the picture being read, which blocks Build.
        s.traceRunning.store(c.pictureReading);
        s.pendingRenderMode = 0;
        s.pendingRenderEvents.clear();
        s.statusMessage.clear();
        s.statusAlert.clear();
        s.statusTime = 0.0f;
        s.unsavedChanges = false;

        PerformCommand(CmdRender);
        EXPECT_EQ(s.pendingRenderMode, c.mode);
        EXPECT_EQ(s.pendingRenderEvents, c.list);
        // A request is one undo step and marks the project unsaved; a refusal does neither.
        EXPECT_EQ(UndoStack.size(), c.mode != 0 ? 1u : 0u);
        EXPECT_EQ(s.unsavedChanges, c.mode != 0);
        EXPECT_EQ(s.statusMessage, c.status) << "said at once, in the button's own words";
    }
    // Trace, render request, status, palettes and history are all global and are reset here.
    s.traceRunning.store(false);
    s.pendingRenderMode = 0;
    s.pendingRenderEvents.clear();
    s.statusMessage.clear();
    s.statusAlert.clear();
    SoundLibrary.palettes.clear();
    ClearUndoHistory();
}

TEST_F(CommandActionsTest, UndoClearsTheSelectionAndSaysSo) {
    MakeProject({1.0f, 2.0f});
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    // Deletes event 0, leaving one event and one undo step.
    PerformCommand(CmdDelete);
    ASSERT_EQ(p.events.size(), 1u);
    // Selection and expansion are set after the delete so the undo can be seen to clear them.
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    s.expandedEvent = 0;
    PerformCommand(CmdUndo);
    EXPECT_EQ(p.events.size(), 2u);
    EXPECT_TRUE(s.selectedEvents.empty());
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_EQ(s.expandedEvent, -1);
    EXPECT_EQ(s.statusMessage, "Undo");
    PerformCommand(CmdRedo);
    EXPECT_EQ(p.events.size(), 1u);
    EXPECT_EQ(s.statusMessage, "Redo");
    // The redo above emptied the redo stack, so this one changes nothing.
    PerformCommand(CmdRedo);
    EXPECT_EQ(p.events.size(), 1u) << "an empty redo stack does nothing";
}

// Undo of a saved scene took the scene but left it selected, so the next
// Escape cleared the work area it was made from instead of deselecting.
// Undo of an edit the scene outlives keeps the scene selected.
TEST_F(CommandActionsTest, UndoOfASceneLeavesNoSceneSelectionBehind) {
    struct Case {
        const char* name;
        bool undoTheScene;
    };
    // One iteration undoes the scene itself; the other adds a Delete so that the undo takes the
    // Delete and the scene remains.
    for (const Case c : {Case{"the scene undone", true}, Case{"a later edit undone", false}}) {
        SCOPED_TRACE(c.name);
        MakeProject({1.0f, 8.0f});
        s.workAreaIn = 2.0f;
        s.workAreaOut = 5.0f;
        PerformCommand(CmdSaveScene);
        ASSERT_EQ(p.scenes.size(), 1u);
        ASSERT_EQ(s.workAreaScene, 0);
        // Closes the rename the save opened, leaving the scene, the work area and the selection as
        // the state the Escape below acts on.
        s.renamingScene = -1;
        if (!c.undoTheScene) {
            s.selectedEvents = {1};
            s.selectedEvent = 1;
            // A separate step after the scene, so the next undo takes this Delete and leaves the
            // scene selected.
            PerformCommand(CmdDelete);
        }
        PerformCommand(CmdUndo);
        EXPECT_EQ(p.scenes.size(), c.undoTheScene ? 0u : 1u);
        // Undoing the scene also drops the work area's owner (−1); undoing the Delete keeps scene
        // 0 as owner.
        EXPECT_EQ(s.workAreaScene, c.undoTheScene ? -1 : 0);
        s.selectedEvents = {0};
        s.selectedEvent = 0;
        PerformCommand(CmdEscape);
        if (c.undoTheScene) {
            EXPECT_TRUE(s.selectedEvents.empty()) << "Escape deselects";
            EXPECT_EQ(s.workAreaIn, 2.0f) << "and keeps the work area";
            EXPECT_EQ(s.workAreaOut, 5.0f);
        } else {
            EXPECT_EQ(s.workAreaScene, -1) << "Escape leaves the scene first, as before";
        }
    }
}

// Import Markers says when the chosen file is not a session text, and
// counts the rows it could not place.
TEST_F(CommandActionsTest, ImportMarkersSaysWhatItLeftOut) {
    test::TempDir dir;
    // The session starts at 00:59:55:00 with 25 fps, so a marker at 01:00:00:00 comes out 5 s in.
    const std::string listing =
        "SESSION NAME:\tReel 2\nSAMPLE RATE:\t48000.000000\nSESSION START TIMECODE:\t00:59:55:00\n"
        "TIMECODE FORMAT:\t25 Frame\nM A R K E R S  L I S T I N G\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n";
    struct Case {
        const char* name;
        std::string text;
        std::size_t markers;
        const char* status;
    };
    // A text without the session header is refused and named. A row whose location is in bars and
    // beats (58|4) has no timecode to place and is counted as skipped. A file whose rows all place
    // leaves no status.
    const Case cases[] = {
        {"a text of something else", "Dear diary,\ntoday the door slammed.\n", 0,
         "Error: not a Pro Tools session text: markers.txt"},
        {"a Bars|Beats row", listing + "1\t01:00:00:00\t3|3\tTicks\tDoor\n2\t58|4\t58|4\tTicks\tBars\n", 1,
         "Imported 1 marker; 1 row skipped (no usable time)"},
        {"every row placed", listing + "1\t01:00:00:00\t3|3\tTicks\tDoor\n", 1, ""},
    };
    const std::string path = dir.file("markers.txt");
    // The dialog hook returns the file directly, so the command reads it without a real dialog.
    s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) { return path; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case before the import reads it.
        ASSERT_TRUE(test::WriteBytes(path, c.text));
        s.statusMessage.clear();
        PerformCommand(CmdImportMarkers);
        ASSERT_EQ(s.markerEvents.size(), c.markers);
        if (c.markers > 0) {
            EXPECT_FLOAT_EQ(s.markerEvents[0].time, 5.0f) << "from the session start";
        }
        EXPECT_EQ(s.statusMessage, c.status);
    }
    // Markers and the active tab are global and are reset for later tests.
    s.markerEvents.clear();
    s.markerScenes.clear();
    s.activeTab = 0;
}

// A session text of more markers than the project has room for: the first
// ones are taken and the status says how many of how many.
TEST_F(CommandActionsTest, ImportMarkersStopsAtTheRoomTheProjectHas) {
    test::TempDir dir;
    std::string text =
        "SESSION NAME:\tReel 2\nSAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t25 Frame\n"
        "M A R K E R S  L I S T I N G\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n";
    // Five markers at 1 to 5 s; with no session-start line, times are taken from zero.
    for (int i = 1; i <= 5; ++i) text += std::to_string(i) + "\t00:00:0" + std::to_string(i) + ":00\t1|1\tTicks\tHit\n";
    const std::string path = dir.file("markers.txt");
    ASSERT_TRUE(test::WriteBytes(path, text));
    s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) { return path; };
    // Three default events and a limit sized for two more, so only two of the five markers fit.
    p.events.resize(3);
    ProjectLifeHooks.readLimits.memoryBytes = ProjectListBytes(p.events.size() + 2, p.results.size());
    PerformCommand(CmdImportMarkers);
    ASSERT_EQ(s.markerEvents.size(), 2u);
    // The first two rows in file order are kept: the second of them is at 2 s.
    EXPECT_FLOAT_EQ(s.markerEvents[1].time, 2.0f) << "the first ones in the file";
    EXPECT_EQ(s.statusMessage, "Imported the first 2 markers of 5 (the project has no room for more events)");
    ProjectLifeHooks.readLimits = {};
    s.markerEvents.clear();
    s.markerScenes.clear();
    s.activeTab = 0;
}

TEST_F(CommandActionsTest, OpeningOverUnsavedWorkRaisesThePrompt) {
    test::TempDir dir;
    int dialogs = 0;
    // Counts dialogs and returns an empty path, as a cancelled dialog would.
    s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) {
        ++dialogs;
        return std::string();
    };
    // The one recent entry names a file that is never written.
    s.recentProjects = {dir.file("gone.kvproj")};
    struct Case {
        const char* name;
        std::int32_t command;
        bool parked, throughDialog;
    };
    // Each command raises the prompt without acting. Only Open Recent parks the chosen path, and
    // only Open marks that the dialog should follow the answer.
    const Case cases[] = {
        {"Open asks first", CmdOpenProject, false, true},
        {"Open Recent parks the path", CmdOpenRecent, true, false},
        {"New asks first", CmdNewProject, false, false},
        {"Close asks first", CmdCloseProject, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events are cleared and one added so the project is non-empty; the check below shows it
        // is not replaced before the prompt is answered.
        p.events.clear();
        MakeProject({1.0f});
        s.unsavedChanges = true;
        s.unsavedPromptState = 0;
        s.parkedOpenPath.clear();
        s.openThroughDialog = false;
        PerformCommand(c.command);
        EXPECT_EQ(s.unsavedPromptState, 1);
        EXPECT_EQ(s.parkedOpenPath.empty(), !c.parked);
        EXPECT_EQ(s.openThroughDialog, c.throughDialog);
        EXPECT_EQ(p.events.size(), 1u) << "nothing is replaced before the answer";
    }
    EXPECT_EQ(dialogs, 0);

    // With no unsaved work, Open goes straight to the dialog, Open Recent tries the missing file
    // and reports, and a position past the one-entry list is ignored.
    s.unsavedChanges = false;
    s.unsavedPromptState = 0;
    PerformCommand(CmdOpenProject);
    EXPECT_EQ(dialogs, 1) << "without unsaved work the dialog shows at once";
    PerformCommand(CmdOpenRecent);
    EXPECT_EQ(s.statusMessage, "File not found") << "a stale entry only reports";
    PerformCommand(CmdOpenRecent + 5);
    EXPECT_EQ(s.unsavedPromptState, 0) << "a position past the list does nothing";
}

// Whether the project differs from its file is where the history stands
// against where it stood at the save. Mute, Ctrl+S, Ctrl+Z, Ctrl+W once
// closed without asking, and the file kept the mute the window no longer
// showed; an end of the session left no backup of it either.
TEST_F(CommandActionsTest, AnUndoOrRedoAcrossASaveIsAChangeACloseAsksAbout) {
    struct Case {
        const char* name;
        const char* keys;  // M mute, L lock (event 0), S Ctrl+S, U Ctrl+Z, R Ctrl+Shift+Z
        bool asks;
    };
    // Example: "MSUR" mutes, saves, undoes (window differs from file) and redoes (back to the
    // saved state), so no question. "MUSR" saves the unmuted state and the redo mutes again, so
    // the close asks.
    const Case cases[] = {
        {"an edit", "M", true},
        {"an undo after a save", "MSU", true},
        {"a redo back to the saved state", "MSUR", false},
        {"another edit after the undo", "MSUL", true},
        {"an undo back to the saved state", "SMU", false},
        {"a redo across a save", "MUSR", true},
        {"two undos across a save, one redo", "MLSUUR", true},
        {"two undos across a save, two redos", "MLSUURR", false},
        {"saved again after the undo", "MSUS", false},
    };
    // The three commands that replace the project, each run against every key sequence.
    const std::int32_t askers[] = {CmdCloseProject, CmdNewProject, CmdOpenProject};
    for (const Case& c : cases) {
        for (const std::int32_t command : askers) {
            SCOPED_TRACE(std::string(c.name) + ", command " + std::to_string(command));
            test::TempDir dir;
            p = Project();
            ClearVoices();
            ClearUndoHistory();
            // Cleared so SaveProject below sets the path that Ctrl+S and the backup use.
            s.projectPath.clear();
            s.unsavedPromptState = 0;
            int openDialogs = 0;
            s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) {
                ++openDialogs;
                return std::string();
            };
            // Returns an empty path so that any Save As attempt is cancelled rather than writing
            // elsewhere.
            s.platformHooks.saveFileDialog = [](const std::string&, const std::string&) { return std::string(); };
            MakeProject({1.0f, 2.0f});
            ASSERT_TRUE(SaveProject(dir.file("Film/Film.kvproj")));
            for (const char* key = c.keys; *key != '\0'; ++key) {
                // Mute and lock act on event 0 only.
                if (*key == 'M' || *key == 'L') s.selectedEvents = {0};
                switch (*key) {
                    case 'M': PerformCommand(CmdMuteToggle); break;
                    case 'L': PerformCommand(CmdLockToggle); break;
                    case 'S':
                        s.statusMessage.clear();
                        PerformCommand(CmdSave);
                        // Every S must actually write the file, or the comparison below would test
                        // the wrong saved state.
                        ASSERT_EQ(s.statusMessage, "Project saved");
                        break;
                    case 'U': PerformCommand(CmdUndo); break;
                    case 'R': PerformCommand(CmdRedo); break;
                }
            }
            Project saved;
            std::string text;
            // The file is read back and compared with the window on event 0's mute and lock, the
            // only fields the keys change.
            ASSERT_TRUE(ReadProjectFile(s.projectPath, saved, text).ok);
            ASSERT_EQ(saved.events.size(), p.events.size());
            const bool differs =
                saved.events[0].muted != p.events[0].muted || saved.events[0].locked != p.events[0].locked;
            // The case's own premise: the window and the file differ exactly
            // where a question is due.
            ASSERT_EQ(differs, c.asks);

            // A session ended now backs up what the window shows.
            EXPECT_EQ(BackUpBeforeTermination(), c.asks);
            if (c.asks) {
                Project backup;
                // Backup slot 1 next to the project must hold exactly the window's mute and lock.
                ASSERT_TRUE(ReadProjectFile(BackupPath(s.projectPath, 1), backup, text).ok);
                ASSERT_EQ(backup.events.size(), p.events.size());
                EXPECT_EQ(backup.events[0].muted, p.events[0].muted);
                EXPECT_EQ(backup.events[0].locked, p.events[0].locked);
            }

            const std::size_t events = p.events.size();
            PerformCommand(command);
            // Asking leaves the project and opens no dialog. Without a question, Open shows its
            // dialog at once and Close or New empty the project.
            EXPECT_EQ(s.unsavedPromptState, c.asks ? 1 : 0);
            if (c.asks) {
                EXPECT_EQ(p.events.size(), events) << "nothing is replaced before the answer";
                EXPECT_EQ(openDialogs, 0);
            } else if (command == CmdOpenProject) {
                EXPECT_EQ(openDialogs, 1) << "the dialog shows at once";
            } else {
                EXPECT_TRUE(p.events.empty()) << "closed without asking";
            }
            // Removed each iteration so the next one starts without the lock the session left.
            DeleteCrashLock();
        }
    }
    // Dialog hook, path and prompt state are global and are reset for later tests.
    s.platformHooks.saveFileDialog = nullptr;
    s.projectPath.clear();
    s.unsavedChanges = false;
    s.unsavedPromptState = 0;
}

// Imported markers are in no file: a close asks about them until the
// designer saves with them shown, and not after (Ctrl+S then only wrote the
// same bytes again, and the close went on asking). A backup is no save; a
// new import, or a marker turned off, asks again.
TEST_F(CommandActionsTest, ImportedMarkersAskAtACloseUntilASave) {
    struct Case {
        const char* name;
        // I Import Markers (menu), T the trace tab's import, S Ctrl+S,
        // A Save As, F a Save As that fails, B an auto-save, O the first
        // marker turned off
        const char* steps;
        bool asks;
    };
    const Case cases[] = {
        {"imported from the menu", "I", true},
        {"imported from the trace tab", "T", true},
        {"imported, saved", "IS", false},
        {"imported from the trace tab, saved", "TS", false},
        {"imported, saved under another name", "IA", false},
        {"imported, backed up", "IB", true},
        {"imported, a save that failed", "IF", true},
        {"imported, saved, imported again", "ISI", true},
        {"imported, saved, imported again from the trace tab", "IST", true},
        {"imported, saved, a marker turned off", "ISO", true},
    };
    // Two markers: "Door" at 1 s and "scene, Kitchen" at 2 s. The assertions below expect one
    // marker event and one marker scene from them.
    const std::string text =
        "SESSION NAME:\tReel 2\nSAMPLE RATE:\t48000.000000\nTIMECODE FORMAT:\t25 Frame\n"
        "M A R K E R S  L I S T I N G\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n"
        "1\t00:00:01:00\t48000\tSamples\tDoor\n2\t00:00:02:00\t96000\tSamples\tscene, Kitchen\n";
    // Counts how many times the close hook actually closed the window.
    int closes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string markers = dir.file("markers.txt");
        ASSERT_TRUE(test::WriteBytes(markers, text));
        s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) { return markers; };
        std::string saveAs;
        // Returns whatever `saveAs` holds when asked, so each step chooses where Save As writes.
        s.platformHooks.saveFileDialog = [&](const std::string&, const std::string&) { return saveAs; };
        s.platformHooks.closeWindow = [&] { ++closes; };
        p = Project();
        ClearVoices();
        ClearUndoHistory();
        // Clears the previous case's markers so each case imports into an empty trace.
        s.ResetTraceState();
        s.projectPath.clear();
        MakeProject({1.0f, 2.0f});
        // Saved before any import, so the markers are the only thing not in the file.
        ASSERT_TRUE(SaveProject(dir.file("Film/Film.kvproj")));
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
                case 'I': PerformCommand(CmdImportMarkers); break;
                case 'T': ImportTraceMarkers(s, p, markers); break;
                // S and A both set a Save As target; only A asks the dialog for it. rfind at
                // position 0 checks that the status begins with "Project saved".
                case 'S':
                case 'A':
                    s.statusMessage.clear();
                    saveAs = dir.file("Other/Other.kvproj");
                    PerformCommand(*step == 'S' ? CmdSave : CmdSaveAs);
                    ASSERT_EQ(s.statusMessage.rfind("Project saved", 0), 0u) << s.statusMessage;
                    break;
                case 'F':
                    // Below a file, where no folder can be made.
                    saveAs = markers + "/Other/Other.kvproj";
                    PerformCommand(CmdSaveAs);
                    ASSERT_EQ(s.statusMessage.rfind("Save failed", 0), 0u) << s.statusMessage;
                    break;
                // An auto-save writes a backup, and the close still asks after it.
                case 'B': ASSERT_TRUE(AutoSaveProject(s.projectPath)); break;
                case 'O':
                    // Marks the first marker as the trace menu's target and turns it off.
                    s.traceMenuMarkers = {0};
                    SetTraceMenuTargetsOn(s, false);
                    break;
            }
        }
        ASSERT_EQ(s.markerEvents.size(), 1u);
        ASSERT_EQ(s.markerScenes.size(), 1u);
        // The close goes through the frame's close request, with the counter and prompt state
        // reset first.
        closes = 0;
        s.unsavedPromptState = 0;
        s.CloseRequested = true;
        FrameCloseRequest();
        EXPECT_EQ(s.unsavedPromptState, c.asks ? 1 : 0);
        // A question raises the prompt and keeps the window; otherwise the window closes once.
        EXPECT_EQ(closes, c.asks ? 0 : 1);
        // Cleared so a close that asked leaves no quit pending for the next case.
        s.quitAfterPrompt = false;
        DeleteCrashLock();
    }
    // All platform hooks are reset at once, together with trace state, path and prompt.
    s.platformHooks = PlatformHooks{};
    s.ResetTraceState();
    s.projectPath.clear();
    s.unsavedChanges = false;
    s.unsavedPromptState = 0;
    s.activeTab = 0;
}

// Ctrl+S on a project whose every event the designer deleted: a saved
// project is saved empty (closing does not ask for a project with no
// events, so the file would otherwise bring them back at the next open);
// a new one has nothing to name a file for, and the status says so, unless
// it holds other work, such as a reference video.
TEST_F(CommandActionsTest, SavingAProjectWithNoEventsSavesItEmptyOrSaysWhyNot) {
    int dialogs = 0;
    // Counts dialogs and cancels them by returning an empty path.
    s.platformHooks.saveFileDialog = [&](const std::string&, const std::string&) {
        ++dialogs;
        return std::string();
    };
    struct Case {
        const char* name;
        bool saved;  // the project has a file
        std::string status;
        const char* video = "";  // a reference video loaded besides
        int dialogs = 0;         // the save dialog asked for a name
    };
    // A saved project is written with no events. A new empty one is refused with a reason. A new
    // one with a video asks for a name, and that request is cancelled.
    const Case cases[] = {
        {"a saved project emptied of its events", true, "Project saved"},
        {"a new project with no events", false, "Not saved: the project has no events"},
        // The video is work: the dialog asks for a name (and is cancelled).
        {"a new project with a video and no events", false, "", "/films/ref.mov", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        p = Project();
        ClearVoices();
        ClearUndoHistory();
        s.projectPath.clear();
        dialogs = 0;
        MakeProject({1.0f, 2.0f});
        // An empty string leaves no video loaded.
        s.videoPath = c.video;
        const std::string path = dir.file("Film/Film.kvproj");
        if (c.saved) {
            ASSERT_TRUE(SaveProject(path));
        }
        // Every event is deleted through the commands, so the project is marked unsaved as a
        // user's delete would leave it.
        PerformCommand(CmdSelectAll);
        PerformCommand(CmdDelete);
        ASSERT_TRUE(p.events.empty());
        ASSERT_TRUE(s.unsavedChanges);
        s.statusMessage.clear();
        PerformCommand(CmdSave);
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_EQ(dialogs, c.dialogs);
        // Only a successful save clears the unsaved flag; both refusals leave it set.
        EXPECT_EQ(s.unsavedChanges, !c.saved);
        if (c.saved) {
            Project read;
            std::string text;
            ASSERT_TRUE(ReadProjectFile(path, read, text).ok);
            EXPECT_TRUE(read.events.empty()) << "the deleted events came back";
        } else {
            // Neither a refused save nor a cancelled one writes a file.
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        DeleteCrashLock();
    }
    s.platformHooks.saveFileDialog = nullptr;
    s.projectPath.clear();
    s.videoPath.clear();
    s.unsavedChanges = false;
}

// The build typesets the user guide beside the program; the help command
// opens it from there. Where no program takes it, or there is no guide,
// the status line says so and names the path.
TEST_F(CommandActionsTest, UserGuideOpensTheGuideTheBuildPutBesideTheProgram) {
    // The guide is expected next to the test executable, whose path is given by the build.
    const std::string folder = std::filesystem::path(KORVEL_EXECUTABLE).parent_path().string();
    const std::string guide = folder + "/Korvel User Guide.pdf";
    std::ifstream file(guide, std::ios::binary);
    ASSERT_TRUE(file.good()) << guide << " was not built (groff, scripts/deps.sh)";
    // Reads the first five bytes and checks the standard "%PDF-" header, making sure the file is a
    // PDF and not just present.
    char magic[5] = {};
    file.read(magic, 5);
    EXPECT_EQ(std::string(magic, 5), "%PDF-");

    // An empty folder stands for a program with no guide beside it.
    test::TempDir empty;
    const std::string missing = empty.path().string() + "/Korvel User Guide.pdf";
    struct Case {
        const char* name;
        std::string folder;
        bool handled;  // what the desktop's handler does
        std::size_t opened;
        std::string status;
    };
    // A handled open leaves no status. An unhandled one still receives the path and then names it
    // in the status. A missing guide is never passed to the hook.
    const Case cases[] = {
        {"a program opens it", folder, true, 1, ""},
        {"no program for PDF files", folder, false, 1,
         "No program is set to open PDF files. The user guide is at " + guide},
        {"no guide beside the program", empty.path().string(), true, 0, "User guide not found: " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> opened;
        // Records every path offered and answers whether the desktop handled it.
        s.platformHooks.openDocument = [&](const std::string& path) {
            opened.push_back(path);
            return c.handled;
        };
        // The command looks for the guide in this folder.
        s.executableFolder = c.folder;
        s.statusMessage.clear();
        PerformCommand(CmdUserGuide);
        ASSERT_EQ(opened.size(), c.opened);
        if (c.opened != 0) {
            EXPECT_EQ(opened[0], guide);
        }
        EXPECT_EQ(s.statusMessage, c.status);
    }
    s.platformHooks.openDocument = nullptr;
    s.executableFolder.clear();
}


// [SECTION] Undo after steps that render

// A project built from real files of different loudness, then changed by a
// step that renders (a re-roll after a Bus change, a Delete): its undo must
// give back every layer's gain and lane and every voice as they were, to
// the bit. The re-render an undo needed measured the loudness anew against
// the new bus and reallocated every lane (an event's four layers came back
// on lanes 1, 2, 3, 0).
class UndoRestoreTest : public ::testing::Test {
protected:
    // Builds a real project: eight sound files of rising loudness and three Spot events, rendered
    // through the frame's own build path.
    void SetUp() override {
        test::ResetTimelineState();
        s.audioUpdateRequested.store(false);
        // The project rate matches the files written below, 48000 Hz.
        s.projectSampleRate = kRate;
        SetUiClockSeconds(100.0);
        std::vector<LibraryFile> files;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "sound" + std::to_string(i);
            const std::string path = dir_.file(name + ".wav");
            // Louder and quieter sounds, each with its own loudness gain,
            // starting after silences of their own: an event's layers then
            // start in another order than the build deals their lanes in
            // (loudest first).
            const float amplitude = 0.02f + 0.06f * static_cast<float>(i);
            // Two seconds of noise, each file with its own seed, so every file differs.
            std::vector<float> samples = test::WhiteNoise(2 * kRate, amplitude, 11u + i);
            // Leading silence of (8 − i) × 1200 samples: 9600 (0.2 s) for the quietest file and
            // 1200 (25 ms) for the loudest, so louder files start sooner.
            std::fill_n(samples.begin(), (8 - i) * kRate / 40, 0.0f);
            ASSERT_TRUE(test::WriteSoundFile(path, samples, 1, kRate));
            LibraryFile file = test::MakeFile(name, 2.0f, dir_.path().string());
            // Only the third band varies, falling by 0.05 per file.
            file.bandEnergies = {0.2f, 0.6f, 1.0f - 0.05f * static_cast<float>(i), 0.5f, 0.1f};
            files.push_back(file);
        }
        SoundLibrary.palettes = {test::MakePalette("All", files)};
        // Events at 2, 2.5 and 6 s, close enough that the first two overlap.
        for (const float time : {2.0f, 2.5f, 6.0f}) p.events.push_back(test::MakeEvent(EventKind::Spot, time, 1.0f, 0.9f, 0.5f));
        Build();
    }
    // Clears the library, the history and the project and resets the global engine's streaming and
    // voices so later tests start from nothing.
    void TearDown() override {
        SoundLibrary.palettes.clear();
        ClearUndoHistory();
        CurrentProject = Project{};
        ResetVoiceStreaming(LivePlaybackEngine);
        PrepareVoices(LivePlaybackEngine, kRate, 0);
    }
    // The frame's way: the request, the job's work, its end.
    void Build() {
        // The request flag is read by FrameRenderRequest, which sets up the job; its work runs
        // here on the test thread instead of in the background.
        s.pendingRenderMode = kRenderBuild;
        FrameRenderRequest();
        ASSERT_TRUE(s.backgroundJob.work);
        s.backgroundJob.work();
        EndJob();
        ASSERT_TRUE(p.built);
    }
    void EndJob() {
        // Up to four frames, each advancing the UI clock by 1 s, until the job reports inactive;
        // the assertion after the loop fails if it never does.
        for (int frame = 0; frame < 4 && s.backgroundJob.active.load(); ++frame) {
            FrameRunningJob();
            AdvanceUiClock(1.0);
        }
        ASSERT_FALSE(s.backgroundJob.active.load());
    }

    // Each layer with its voice, gains by their bits (and in decimal to
    // read); the voice's loudest overview bin stands for its sound.
    static std::string WhatIsHeard() {
        // Gains are printed as their raw 32-bit patterns, so equal strings mean bit-identical
        // floats; the decimal form is only for reading a failure.
        std::string text;
        const PlaybackEngine& engine = LivePlaybackEngine;
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        for (const LayerResult& layer : CurrentProject.results) {
            char line[320];
            std::snprintf(line, sizeof line, "layer %d %s at %.4g normGain %08x (%.6g) lane %d/%d", layer.id,
                          std::filesystem::path(layer.filepath).filename().c_str(),
                          static_cast<double>(layer.startTime), bits(layer.normGain),
                          static_cast<double>(layer.normGain), layer.track, layer.groupTrack);
            text += line;
            for (const Voice& voice : engine.voices) {
                if (voice.resultId != layer.id) continue;
                // The voice's loudest overview bin stands for the sound it plays, catching a voice
                // restored with other samples.
                const float peak = *std::max_element(voice.overviewPeak.begin(), voice.overviewPeak.end());
                std::snprintf(line, sizeof line, "; voice normGain %08x (%.6g) gain %08x base %08x frames %d peak %08x",
                              bits(voice.normGain), static_cast<double>(voice.normGain), bits(voice.gain),
                              bits(voice.baseGain), voice.frameCount, bits(peak));
                text += line;
            }
            text += "\n";
        }
        return text;
    }
    // Index of the first layer belonging to the event, or −1 if the event has none.
    static std::int32_t FirstLayerOf(std::int32_t event) {
        for (std::size_t i = 0; i < CurrentProject.results.size(); ++i)
            if (CurrentProject.results[i].eventIdx == event) return static_cast<std::int32_t>(i);
        return -1;
    }
    static constexpr int kRate = 48000;
    test::TempDir dir_;
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

TEST_F(UndoRestoreTest, UndoOfAReRollAfterABusChangeGivesBackGainsAndLanes) {
    const std::int32_t k = FirstLayerOf(0);
    ASSERT_GE(k, 0);
    // The bus is changed before the snapshot, so `before` holds the gains measured on the old bus
    // that the event keeps.
    ToggleEventBus(p, 0);
    const std::string before = WhatIsHeard();
    const std::string file = p.results[static_cast<std::size_t>(k)].filepath;
    // Starts a re-roll of layer k; its job runs synchronously below.
    ASSERT_EQ(StartSoundChange(p, {.another = k}), k);
    s.backgroundJob.work();
    EndJob();
    ASSERT_NE(p.results[static_cast<std::size_t>(k)].filepath, file) << "the re-roll drew another sound";
    const std::string rerolled = WhatIsHeard();
    PerformCommand(CmdUndo);
    // Undo restores from its step without asking for a background rebuild.
    EXPECT_FALSE(s.audioUpdateRequested.load());
    EXPECT_EQ(WhatIsHeard(), before);
    PerformCommand(CmdRedo);
    EXPECT_EQ(WhatIsHeard(), rerolled) << "redo brings the drawn sound back as it was heard";
}

TEST_F(UndoRestoreTest, UndoOfADeleteGivesBackGainsAndLanes) {
    // The lanes a project holds need not be those a fresh allocation would
    // deal (a saved project keeps its own): the first event's layers turned
    // round by one lane.
    std::vector<LayerResult*> first;
    // Collects the first event's layers in list order.
    for (LayerResult& layer : p.results)
        if (layer.eventIdx == 0) first.push_back(&layer);
    ASSERT_GE(first.size(), 2u);
    const LayerResult turned = *first.front();
    // Each layer takes the next one's lanes and the last takes the first's saved lanes: lanes 0,
    // 1, 2, 3 become 1, 2, 3, 0.
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        first[i]->track = first[i + 1]->track;
        first[i]->groupTrack = first[i + 1]->groupTrack;
    }
    first.back()->track = turned.track;
    first.back()->groupTrack = turned.groupTrack;
    const std::string before = WhatIsHeard();
    s.selectedEvents = {0};
    s.selectedEvent = 0;
    PerformCommand(CmdDelete);
    ASSERT_EQ(p.events.size(), 2u);
    PerformCommand(CmdUndo);
    EXPECT_FALSE(s.audioUpdateRequested.load());
    EXPECT_EQ(WhatIsHeard(), before);
}

// A Bus change keeps the gain its event's layers were measured at on the old
// bus. A Delete of every event then left no voice to patch, so the undo
// rendered every layer again, and the fresh measure against the new bus put
// that event 9 dB above what the Delete took away. With few events the
// undo renders them itself; with more it asks for the rebuild in the
// background: both must give back the gains and the mix exactly.
TEST_F(UndoRestoreTest, UndoOfDeletingEveryEventAfterABusChangeGivesBackTheSound) {
    // The stereo mix of every voice over the project, its samples loaded.
    const auto mixed = [this] {
        // Loads any samples the voices still need, then mixes every voice offline over 16 s at 48
        // kHz (768000 frames per channel) into separate left and right buffers.
        PlaybackEngine& engine = LivePlaybackEngine;
        LoadPendingVoices(engine, p.results);
        const std::int64_t frames = 16 * kRate;
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
        for (std::size_t k = 0; k < engine.voices.size(); ++k)
            MixVoiceOffline(engine.voices[k], k, engine, left.data(), right.data(), frames, kRate, 1.0f, 0.0);
        // Right is appended after left so the two mixes compare as one vector.
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    struct Case {
        const char* name;
        std::size_t events;
        bool inBackground;
    };
    // Three events are rendered by the undo itself; twelve are rebuilt by a background job, which
    // the test runs synchronously.
    const Case cases[] = {{"3 events, rendered by the undo", 3, false},
                          {"12 events, rebuilt in the background", 12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adds events every 0.7 s from 7.5 s until the count is reached; the second case builds on
        // the three events the first case's undo restored.
        for (float time = 7.5f; p.events.size() < c.events; time += 0.7f)
            p.events.push_back(test::MakeEvent(EventKind::Spot, time, 1.0f, 0.9f, 0.5f));
        Build();
        // Cleared after the build, so only the Delete is in history when Undo runs.
        ClearUndoHistory();
        // The bus change is made after the build, so the gains in `before` were measured on the
        // old bus.
        ToggleEventBus(p, 0);
        const std::string before = WhatIsHeard();
        const std::vector<float> sound = mixed();
        PerformCommand(CmdSelectAll);
        PerformCommand(CmdDelete);
        ASSERT_TRUE(p.events.empty());
        PerformCommand(CmdUndo);
        ASSERT_EQ(p.events.size(), c.events);
        // The flag shows which path the undo took: false for the undo's own render, true for the
        // background rebuild.
        ASSERT_EQ(s.audioUpdateRequested.load(), c.inBackground);
        if (c.inBackground) {
            // Starts the rebuild the flag asked for; its work runs here, followed by the frames
            // that end the job.
            FrameCacheRebuild();
            ASSERT_TRUE(s.backgroundJob.work);
            s.backgroundJob.work();
            EndJob();
        }
        EXPECT_EQ(WhatIsHeard(), before);
        const std::vector<float> after = mixed();
        ASSERT_EQ(after.size(), sound.size());
        float worst = 0.0f;
        // Largest per-sample difference across both channels; it must stay below 1e-6.
        for (std::size_t i = 0; i < sound.size(); ++i) worst = std::max(worst, std::fabs(after[i] - sound[i]));
        // The voices may come back in another order, and so sum in another.
        EXPECT_LT(worst, 1e-6f) << "the mix differs from what the Delete took away";
    }
}

// A paste's step keeps only what it appended and the lanes it dealt again:
// its undo must still give back every event, layer, lane and voice as they
// were, and its redo the pasted ones as they were heard, also with a step of
// another kind taken after it.
TEST_F(UndoRestoreTest, UndoAndRedoOfAPasteGiveBackWhatWasThere) {
    // The voices in the list's order, or by layer where the order may differ
    // (an undo that renders appends what it rendered).
    const auto state = [](bool inOrder = true) {
        std::string text = WhatIsHeard();
        char line[160];
        // Adds each event's time and lock to the layer and voice text.
        for (const Event& event : CurrentProject.events) {
            std::snprintf(line, sizeof line, "event at %.6g locked %d\n", static_cast<double>(event.time),
                          event.locked ? 1 : 0);
            text += line;
        }
        const PlaybackEngine& engine = LivePlaybackEngine;
        std::vector<std::string> voices;
        // One line per voice, including its fades from the parallel lists at the same index.
        for (std::size_t i = 0; i < engine.voices.size(); ++i) {
            const Voice& voice = engine.voices[i];
            std::snprintf(line, sizeof line, "voice %d of layer %d event %d at %.6g muted %d fades %.6g %.6g\n",
                          voice.resultIndex, voice.resultId, voice.eventIndex, static_cast<double>(voice.startTime),
                          voice.muted ? 1 : 0, static_cast<double>(engine.voiceFadeIns[i]),
                          static_cast<double>(engine.voiceFadeOuts[i]));
            voices.emplace_back(line);
        }
        // Sorting makes the comparison independent of voice order when asked to.
        if (!inOrder) std::sort(voices.begin(), voices.end());
        for (const std::string& voice : voices) text += voice;
        return text;
    };
    struct Case {
        const char* name;
        bool deleteAfter;  // a Delete of a pasted event, its own step, after the paste
    };
    const Case cases[] = {{"paste alone", false}, {"paste, then a delete", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearUndoHistory();
        // Lanes no fresh allocation would deal: the paste deals them all
        // again, and its undo must give these back.
        std::vector<LayerResult*> first;
        for (LayerResult& layer : p.results)
            if (layer.eventIdx == 0) first.push_back(&layer);
        ASSERT_GE(first.size(), 2u);
        // Swaps the first and last lanes of event 0's layers so the starting lanes differ from a
        // fresh deal.
        std::swap(first.front()->track, first.back()->track);
        std::swap(first.front()->groupTrack, first.back()->groupTrack);
        const std::string before = state();
        const std::size_t events = p.events.size();
        // Copies events 0 and 2 and pastes them at 9 s, adding two events after the originals.
        s.selectedEvents = {0, 2};
        s.selectedEvent = 0;
        PerformCommand(CmdCopy);
        s.playhead = 9.0f;
        PerformCommand(CmdPaste);
        ASSERT_EQ(p.events.size(), events + 2);
        const std::string pasted = state();
        const std::string pastedByLayer = state(false);
        ASSERT_NE(pasted, before);
        std::string deleted;
        if (c.deleteAfter) {
            // `events` is the old count, which is the index of the first pasted event.
            s.selectedEvents = {static_cast<std::int32_t>(events)};
            s.selectedEvent = static_cast<std::int32_t>(events);
            PerformCommand(CmdDelete);
            deleted = state();
            PerformCommand(CmdUndo);
            // After the Delete's undo, voices may be in another order, so the comparison is by
            // layer.
            EXPECT_EQ(state(false), pastedByLayer) << "the delete taken back";
        }
        // The state just before the paste's undo, which the redo must bring back.
        const std::string beforeUndo = state();
        PerformCommand(CmdUndo);
        EXPECT_FALSE(s.audioUpdateRequested.load());
        EXPECT_EQ(state(), before);
        const VoiceSnapshot* mixed = LivePlaybackEngine.mixVoices.load();
        ASSERT_NE(mixed, nullptr);
        // The mix snapshot must hold as many voices as the engine's list, both after the undo and
        // after the redo.
        EXPECT_EQ(mixed->voiceCount, LivePlaybackEngine.voices.size()) << "the mix lost the pasted voices";
        PerformCommand(CmdRedo);
        EXPECT_FALSE(s.audioUpdateRequested.load());
        EXPECT_EQ(state(), beforeUndo) << "redo brings the pasted events back as they were heard";
        mixed = LivePlaybackEngine.mixVoices.load();
        ASSERT_NE(mixed, nullptr);
        EXPECT_EQ(mixed->voiceCount, LivePlaybackEngine.voices.size()) << "the mix has the pasted voices again";
        if (c.deleteAfter) {
            // Redoes the Delete too, reaching the state recorded right after it.
            PerformCommand(CmdRedo);
            EXPECT_EQ(state(), deleted);
        }
        // Undoes back to the built project, two steps when the Delete was redone.
        PerformCommand(CmdUndo);
        if (c.deleteAfter) PerformCommand(CmdUndo);
        ASSERT_EQ(state(), before) << "the next case starts from the built project";
        // Swaps the lanes back so the next case's swap starts from the lanes the build dealt.
        std::swap(first.front()->track, first.back()->track);
        std::swap(first.front()->groupTrack, first.back()->groupTrack);
    }
}

}  // namespace
}  // namespace korvel
