#include "project/undo.h"

#include <gtest/gtest.h>

#include <memory>

#include "playback/playback_engine.h"
#include "project/app_state.h"

namespace korvel {
namespace {

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project();
        ClearUndoHistory();
        GlobalAppState.unsavedChanges = false;
    }
    void TearDown() override {
        CurrentProject = Project();
        ClearUndoHistory();
        std::lock_guard guard(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.clear();
    }

    // One edit: push, then change the project so each state is recognisable.
    static void Edit(float time) {
        PushUndo("Edit");
        Event event;
        event.time = time;
        CurrentProject.events.push_back(event);
    }
};

TEST_F(UndoTest, FiftyOneEditsKeepFiftySteps) {
    for (int i = 1; i <= 51; ++i) Edit(static_cast<float>(i));
    EXPECT_EQ(UndoStack.size(), 50u);
    while (!UndoStack.empty()) Undo();
    // The state before the first edit (no events) is gone; the oldest
    // reachable one is after the first edit.
    ASSERT_EQ(CurrentProject.events.size(), 1u);
    EXPECT_EQ(CurrentProject.events[0].time, 1.0f);
    EXPECT_EQ(RedoStack.size(), 50u);
    Undo();
    EXPECT_EQ(CurrentProject.events.size(), 1u) << "undo on an empty stack changes nothing";
    EXPECT_EQ(RedoStack.size(), 50u) << "and pushes nothing";
}

// Undo keeps the event and layer counts of a mute: only the revision tells
// the events list that its weight summary is stale.
TEST_F(UndoTest, UndoingAMuteRefillsTheEventListSummary) {
    const auto state = std::make_unique<AppState>();
    CurrentProject.events.resize(1);
    LayerResult layer;
    layer.eventIdx = 0;
    layer.weight = 0.5f;
    CurrentProject.results = {layer};
    PushUndo("Edit");
    CurrentProject.results[0].muted = true;
    ++CurrentProject.revision;
    state->RefreshEventListCache(CurrentProject.events, CurrentProject.results, CurrentProject.revision);
    ASSERT_EQ(state->eventWeightSummaryCount[0], 0);

    Undo();
    state->RefreshEventListCache(CurrentProject.events, CurrentProject.results, CurrentProject.revision);
    EXPECT_EQ(state->eventWeightSummaryCount[0], 1);
}

TEST_F(UndoTest, NewEditClearsRedo) {
    Edit(1.0f);
    Undo();
    ASSERT_EQ(RedoStack.size(), 1u);
    Edit(2.0f);
    EXPECT_TRUE(RedoStack.empty());
    Redo();
    ASSERT_EQ(CurrentProject.events.size(), 1u);
    EXPECT_EQ(CurrentProject.events[0].time, 2.0f) << "redo has nothing to restore";
}

// A build pushes its step before it runs; one that ends having changed
// nothing (stopped before its first event) once left a "Build" step that
// Ctrl+Z spent on nothing, and cost the redo steps and the unsaved flag.
TEST_F(UndoTest, AJobStepThatChangedNothingIsTakenBackWhole) {
    struct Case {
        const char* name;
        int earlierEdits;  // 50: the push let the oldest fall off
        bool armed;        // the job started
        bool changed;
        bool laterPush;    // another step came on top (never while a job runs; a test of the guard)
        std::size_t steps;
        bool unsaved;
    };
    const Case cases[] = {
        {"changed nothing: the step goes", 2, true, false, false, 2, false},
        {"changed nothing with a full history: the oldest comes back", 50, true, false, false, 50, false},
        {"changed the project: the step stays", 2, true, true, false, 3, true},
        {"the job never started: the step stays", 2, false, false, false, 3, true},
        {"a later step on top: left alone", 2, true, false, true, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int i = 1; i <= c.earlierEdits; ++i) Edit(static_cast<float>(i));
        RedoStack.push_back(CaptureUndoSnapshot());  // one redo step to keep
        GlobalAppState.unsavedChanges = false;
        const std::size_t before = UndoStack.size();
        const float oldest = UndoStack.front().events.empty() ? -1.0f : UndoStack.front().events.back().time;

        PushJobUndo("Build");
        EXPECT_TRUE(GlobalAppState.unsavedChanges);
        EXPECT_EQ(NextUndoName(false), "Build");
        if (c.armed) ArmJobUndo();
        if (c.laterPush) PushUndo("Later");
        SettleJobUndo(c.changed);

        EXPECT_EQ(UndoStack.size(), c.steps);
        EXPECT_EQ(GlobalAppState.unsavedChanges, c.unsaved);
        if (!c.unsaved) {
            EXPECT_EQ(UndoStack.size(), before);
            const float now = UndoStack.front().events.empty() ? -1.0f : UndoStack.front().events.back().time;
            EXPECT_EQ(now, oldest) << "the same oldest step";
            EXPECT_EQ(RedoStack.size(), 1u) << "the redo step is back";
        }
        SettleJobUndo(false);
        EXPECT_EQ(UndoStack.size(), c.steps) << "settled once only";
    }
}

TEST_F(UndoTest, UndoThenRedoRestoresEverySnapshotMember) {
    Project& project = CurrentProject;
    project.totalDuration = 60.0f;
    PushUndo("Edit");
    project.events.emplace_back();
    project.results.emplace_back();
    project.userShapes.emplace_back();
    project.bannedFiles = {"/sfx/a.wav"};
    project.bannedFileIds = {"0123456789abcdef"};
    project.scenes.emplace_back();
    project.buildSeed = 777;
    project.built = true;
    const std::int32_t layerId = project.results[0].id;

    Undo();
    EXPECT_TRUE(project.events.empty());
    EXPECT_TRUE(project.results.empty());
    EXPECT_TRUE(project.userShapes.empty());
    EXPECT_TRUE(project.bannedFiles.empty());
    EXPECT_TRUE(project.bannedFileIds.empty());
    EXPECT_TRUE(project.scenes.empty());
    EXPECT_EQ(project.buildSeed, 0u) << "the seed of the layers the undo took away";
    EXPECT_FALSE(project.built);

    // Settings are outside the history: an undo leaves them as they are.
    project.totalDuration = 90.0f;
    project.fps = 25.0f;
    project.trackLayout.groups[0].trackCount = 4;
    Redo();
    EXPECT_EQ(project.events.size(), 1u);
    ASSERT_EQ(project.results.size(), 1u);
    EXPECT_EQ(project.results[0].id, layerId);
    EXPECT_EQ(project.userShapes.size(), 1u);
    EXPECT_EQ(project.bannedFiles, std::vector<std::string>{"/sfx/a.wav"});
    EXPECT_EQ(project.bannedFileIds, std::vector<std::string>{"0123456789abcdef"});
    EXPECT_EQ(project.scenes.size(), 1u);
    EXPECT_EQ(project.buildSeed, 777u);
    EXPECT_TRUE(project.built);
    EXPECT_EQ(project.totalDuration, 90.0f);
    EXPECT_EQ(project.fps, 25.0f);
    EXPECT_EQ(project.trackLayout.groups[0].trackCount, 4);
}

// The project differs from its file when the history stands elsewhere than
// at the save, or when something the history does not hold changed since.
// An undo once restored its snapshot leaving the project "saved".
TEST_F(UndoTest, TheProjectDiffersFromItsFileByWhereTheHistoryStands) {
    struct Case {
        const char* name;
        // E an edit, A an edit that only appends (a paste), S saved, U undo,
        // R redo, X a change the history does not hold (a setting), F a
        // value the program filled in
        const char* steps;
        bool own;  // the designer's change
        bool any;
    };
    const Case cases[] = {
        {"an edit", "E", true, true},
        {"saved", "ES", false, false},
        {"an undo across the save", "ESU", true, true},
        {"a redo back to the save", "ESUR", false, false},
        {"an undo back to the save", "SEU", false, false},
        {"a redo across the save", "EUSR", true, true},
        {"a paste undone across the save", "ASU", true, true},
        {"a paste undone and redone", "ASUR", false, false},
        // A paste's step keeps the position it was pushed from: taken as 0,
        // an undo of a paste made after a save landed before the save.
        {"a paste after the save, undone", "ESAU", false, false},
        {"an edit and a paste after the save, the paste undone", "SEAU", true, true},
        {"an edit after an undo, then undone", "ESUEU", true, true},
        {"a setting changed before the edit undone", "SXEU", true, true},
        {"a setting changed after the edit undone", "SEXU", true, true},
        {"a measure filled in, the edit undone", "SFEU", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        float time = 0.0f;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
                case 'E': Edit(time += 1.0f); break;
                case 'A':
                    PushAppendUndo("Paste");
                    CurrentProject.events.emplace_back();
                    break;
                case 'S': GlobalAppState.unsavedChanges = false; break;
                case 'U': Undo(); break;
                case 'R': Redo(); break;
                case 'X': GlobalAppState.unsavedChanges = true; break;
                case 'F': GlobalAppState.unsavedChanges.MarkFilledIn(); break;
            }
        }
        EXPECT_EQ(GlobalAppState.unsavedChanges.Own(), c.own);
        EXPECT_EQ(static_cast<bool>(GlobalAppState.unsavedChanges), c.any);
    }
}

// The audio thread follows each voice's curve handle; after the events are
// replaced the handles must be dropped until the voices are synchronised.
TEST_F(UndoTest, RestoreDropsTheVoicesCurveHandles) {
    {
        std::lock_guard guard(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.resize(2);
        for (Voice& voice : LivePlaybackEngine.voices) {
            voice.eventCurve = std::make_shared<const CurvePoints>();
            voice.eventCurveLength = kCurvePoints;
        }
    }
    Edit(1.0f);
    Undo();
    for (const Voice& voice : LivePlaybackEngine.voices) {
        EXPECT_EQ(voice.eventCurve, nullptr);
        // Kept: the synchronisation after the undo gives a curve back only to
        // the voices this marks as following one.
        EXPECT_EQ(voice.eventCurveLength, kCurvePoints);
    }
}

}  // namespace
}  // namespace korvel
