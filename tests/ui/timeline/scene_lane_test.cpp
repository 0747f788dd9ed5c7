// The scene lane: drawing, the work-area ghost, selection and zoom, the
// arrows, split, delete, trim and the inline rename, mostly through
// headless frames of the lane step; sorting and trim snapping directly.
#include "ui/timeline/scene_lane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/background_job.h"
#include "scene_fixture.h"

namespace korvel {
namespace {

using test::SceneLaneUi;

// Every test drives the process-wide GlobalAppState and CurrentProject, so the fixture calls
// test::ResetSceneState both before and after each one. Otherwise a test that left a job flag, a
// scene or an undo step behind would change what the next test sees.
class SceneLaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetSceneState(); }
    void TearDown() override { test::ResetSceneState(); }

    // s and p are references, not copies. Whatever a test sets through them is the state that the
    // lane step and the scene functions read and write, so the checks see those changes directly.
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// [SECTION] Sorting

TEST_F(SceneLaneTest, SortingMovesLinksWithTheirScenes) {
    // The scenes are given out of time order (C at 8 s, A at 1 s, B at 4 s). The events link to
    // each of them, to none (-1) and to an index past the end (7).
    p.scenes = {test::MakeScene("C", 8, 9), test::MakeScene("A", 1, 2), test::MakeScene("B", 4, 5)};
    p.events = {test::Linked(0, true), test::Linked(1, false), test::Linked(2, true), test::Linked(-1, false),
                test::Linked(7, false)};
    // SortScenes returns the new position of each old index. C (old 0) moves to 2, A (old 1) to 0
    // and B (old 2) to 1, which gives {2, 0, 1}.
    const std::vector<std::int32_t> newIndex = SortScenes(p);
    EXPECT_EQ(newIndex, (std::vector<std::int32_t>{2, 0, 1}));
    ASSERT_EQ(p.scenes.size(), 3u);
    EXPECT_STREQ(p.scenes[0].name, "A");
    EXPECT_STREQ(p.scenes[2].name, "C");
    // Each link is rewritten through that table. Event 0 pointed at C and now points at 2, event 1
    // at A and now at 0, and event 2 at B and now at 1.
    EXPECT_EQ(p.events[0].sceneLink, 2);
    EXPECT_EQ(p.events[1].sceneLink, 0);
    EXPECT_EQ(p.events[2].sceneLink, 1);
    EXPECT_EQ(p.events[3].sceneLink, -1);
    EXPECT_EQ(p.events[4].sceneLink, 7) << "a link out of range is left for the frame to drop";
}

// [SECTION] Drawing

// Scenes at [0, 2] and [6, 8]; 100 px per second, so a frame is 4 px.
TEST_F(SceneLaneTest, DrawingAScene) {
    // Each case is one drawing gesture: a press at from, moveFrames pointer moves to to, then a
    // release. It also gives the in and out times the new scene should have, if one is made.
    struct Case {
        const char* name;
        float from;  // seconds
        float to;
        int moveFrames;  // frames between press and release
        bool created;
        float in, out;
    };
    // A frame is 0.04 s here, so a one-frame drag makes no scene and a three-frame drag (0.12 s)
    // does. The last two cases drag into Scene 2 at 6 s or back over Scene 1, which ends at 2 s.
    // The new scene stops at that neighbour's edge, and its in and out are put in order when the
    // drag runs backwards.
    const Case cases[] = {
        {"press without a move", 4.0f, 4.0f, 1, false, 0, 0},
        {"a one-frame drag", 4.0f, 4.04f, 2, false, 0, 0},
        {"a three-frame drag", 4.0f, 4.12f, 2, true, 4.0f, 4.12f},
        {"held before the next scene", 4.0f, 7.5f, 3, true, 4.0f, 6.0f},
        {"held after the previous scene", 4.0f, 1.0f, 3, true, 2.0f, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset runs for each case because an iteration may leave a scene, an undo step or an
        // open rename behind.
        test::ResetSceneState();
        test::SetLaneView(0.0f, 8.0f);
        p.totalDuration = 8.0f;
        p.scenes = {test::MakeScene("Scene 1", 0, 2), test::MakeScene("Scene 2", 6, 8)};
        // Arming is what turns a press on empty lane into a draw, which is why drawActive is
        // checked right after the press.
        s.sceneDrawArmed = true;
        SceneLaneUi ui;
        ui.Press(SceneLaneUi::X(c.from));
        EXPECT_TRUE(SceneLane.drawActive);
        for (int i = 0; i < c.moveFrames; ++i) ui.Move(SceneLaneUi::X(c.to));
        ui.Release();
        EXPECT_FALSE(SceneLane.drawActive);
        if (!c.created) {
            EXPECT_EQ(p.scenes.size(), 2u);
            EXPECT_TRUE(s.sceneDrawArmed) << "arming stays after a refused draw";
            EXPECT_TRUE(UndoStack.empty());
            continue;
        }
        ASSERT_EQ(p.scenes.size(), 3u);
        // The new scene lies between Scene 1 and Scene 2, so it lands at index 1. Its name counts
        // on from the two scenes already there, making it Scene 3.
        const Scene& made = p.scenes[1];
        EXPECT_STREQ(made.name, "Scene 3");
        EXPECT_NEAR(made.inTime, c.in, 1e-4f);
        EXPECT_NEAR(made.outTime, c.out, 1e-4f);
        // A finished draw disarms the lane and makes the new scene the work area. The whole
        // gesture is a single undo step.
        EXPECT_FALSE(s.sceneDrawArmed);
        EXPECT_EQ(s.workAreaScene, 1);
        EXPECT_EQ(s.workAreaIn, made.inTime);
        EXPECT_EQ(s.workAreaOut, made.outTime);
        EXPECT_EQ(UndoStack.size(), 1u);
        // The name buffer is filled and backgroundAfterRename is set, so a rename that opens leads
        // on to the background picker.
        EXPECT_STREQ(s.sceneNameBuffer, "Scene 3");
        EXPECT_TRUE(s.backgroundAfterRename);
        // In this test, 0.5 s is the width below which no rename field is expected. The
        // three-frame scene (0.12 s) gets none, while the 2 s scenes get one.
        if (made.outTime - made.inTime < 0.5f) {
            EXPECT_EQ(s.renamingScene, -1) << "too narrow for the field";
            continue;
        }
        // The rename opens on the new scene; when it ends the picker follows.
        EXPECT_EQ(s.renamingScene, 1);
        // The two frames let the field show and take its focus before Enter. Enter then ends the
        // rename and turns backgroundAfterRename into a background request for scene 1; the picker
        // shows one frame later.
        ui.Frame();
        ui.Frame();
        ui.Key(ImGuiKey_Enter);
        EXPECT_EQ(s.renamingScene, -1);
        EXPECT_EQ(s.sceneBackgroundRequest, 1);
        ui.Frame();
        EXPECT_TRUE(ui.pickerOpen);
    }
}

// A press and release at 5 s with no move is a refused draw on empty lane. It still drops the
// work-area scene, its area and the saved zoom, and it leaves the lane armed for another try.
TEST_F(SceneLaneTest, AShortDrawClearsTheSceneSelection) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 0, 2)};
    s.sceneDrawArmed = true;
    s.workAreaScene = 0;
    s.workAreaIn = 0.0f;
    s.workAreaOut = 2.0f;
    s.sceneZoomSavedStart = 1.0f;
    s.sceneZoomSavedSpan = 4.0f;
    SceneLaneUi ui;
    ui.Click(SceneLaneUi::X(5.0f));
    EXPECT_EQ(s.workAreaScene, -1);
    EXPECT_FALSE(s.HasWorkArea());
    EXPECT_EQ(s.sceneZoomSavedStart, -1.0f);
    EXPECT_TRUE(s.sceneDrawArmed);
}

// The build starts between the press and the move, so the guard must hold during the drag and not
// only at its start; no scene may appear.
TEST_F(SceneLaneTest, NoDrawingUnderALiveBuild) {
    test::SetLaneView(0.0f, 8.0f);
    s.sceneDrawArmed = true;
    SceneLaneUi ui;
    ui.Press(SceneLaneUi::X(2.0f));
    s.backgroundJob.active.store(true);
    ui.Move(SceneLaneUi::X(5.0f));
    ui.Release();
    EXPECT_TRUE(p.scenes.empty());
    s.backgroundJob.active.store(false);
}

// [SECTION] The work-area ghost

// The work area [2, 4] is at x 300..500; the press makes the scene and then
// acts on it as a press on that scene would.
TEST_F(SceneLaneTest, GhostPressCreatesTheSceneAndActsOnIt) {
    // x is a lane pixel. trim, menu and zoomed say what the press should go on to do with the
    // scene it creates, and undoSteps is how many undo steps the whole press leaves.
    struct Case {
        const char* name;
        float x;
        bool trim;
        bool menu;
        bool zoomed;
        std::size_t undoSteps;
    };
    // 303 is 3 px inside the in edge and 498 is 2 px inside the out edge, both close enough to
    // grab the edge. 490 is on the menu glyph near the right end. 400 is the middle, where a press
    // frames the scene.
    const Case cases[] = {
        {"middle: frames the new scene", 400.0f, false, false, true, 1},
        {"near the in edge: trims it", 303.0f, true, false, false, 1},
        {"near the out edge: trims it", 498.0f, true, false, false, 1},
        {"on the menu glyph: opens its menu", 490.0f, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetSceneState();
        test::SetLaneView(0.0f, 8.0f);
        p.scenes = {test::MakeScene("First", 5, 7)};
        // The keyword template is copied into the keywords of the scene the ghost press creates.
        std::snprintf(s.sceneKeywordTemplate, sizeof(s.sceneKeywordTemplate), "%s", "wind");
        s.workAreaIn = 2.0f;
        s.workAreaOut = 4.0f;
        // The ghost must show first: [2, 4] is a work area that no scene owns or matches.
        ASSERT_TRUE(SceneGhostShown(s, p));
        SceneLaneUi ui;
        ui.Press(c.x);
        ASSERT_EQ(p.scenes.size(), 2u);
        // The new scene [2, 4] comes before First at 5 s, so it is at index 0 and First moves to
        // 1. It is named Scene 2 because one scene already exists.
        const Scene& made = p.scenes[0];
        EXPECT_STREQ(made.name, "Scene 2");
        EXPECT_STREQ(made.keywords, "wind");
        // A trim's press already moves the grabbed edge to the pointer.
        EXPECT_NEAR(made.inTime, 2.0f, 0.05f);
        EXPECT_NEAR(made.outTime, 4.0f, 0.05f);
        EXPECT_EQ(s.workAreaScene, 0);
        EXPECT_TRUE(s.unsavedChanges);
        ASSERT_EQ(UndoStack.size(), c.undoSteps) << "making the scene, and a trim begun with it, is one step";
        // The single undo step holds the project as it was before the press, with First alone. One
        // undo therefore removes both the new scene and any trim begun with it.
        EXPECT_TRUE(UndoStack.back().scenes.size() == 1) << "the step holds the project before the scene";
        EXPECT_EQ(SceneLane.trimScene >= 0, c.trim);
        EXPECT_EQ(ui.menuOpen, c.menu);
        // Only the middle press zooms. The view from before the press is saved, and the view
        // becomes the scene's [2, 4].
        EXPECT_EQ(s.sceneZoomSavedStart >= 0.0f, c.zoomed);
        if (c.zoomed) {
            EXPECT_EQ(s.viewStart, 2.0f);
            EXPECT_EQ(s.viewEnd, 4.0f);
        }
        // Every press except the menu one opens the rename on the new scene, with the picker to
        // follow.
        if (!c.menu) {
            EXPECT_EQ(s.renamingScene, 0);
            EXPECT_TRUE(s.backgroundAfterRename);
        }
        // Once the press has made the scene, that scene owns the work area, so the ghost is gone.
        ui.Release();
        EXPECT_FALSE(SceneGhostShown(s, p));
    }
}

// SceneGhostShown needs a work area whose in is before its out. No scene index may claim it, even
// a stale one. No scene may match it within 0.01 s at both ends; here A is [5, 7].
TEST_F(SceneLaneTest, GhostShownOnlyForAFreeWorkArea) {
    struct Case {
        const char* name;
        float in, out;
        std::int32_t workAreaScene;
        bool shown;
    };
    const Case cases[] = {
        {"a free work area", 2.0f, 4.0f, -1, true},
        {"no work area", -1.0f, -1.0f, -1, false},
        {"reversed", 4.0f, 2.0f, -1, false},
        {"a scene owns it", 2.0f, 4.0f, 0, false},
        {"a scene matches it within 0.01 s", 5.005f, 6.995f, -1, false},
        {"a stale owner still hides it", 2.0f, 4.0f, 9, false},
    };
    p.scenes = {test::MakeScene("A", 5, 7)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.workAreaIn = c.in;
        s.workAreaOut = c.out;
        s.workAreaScene = c.workAreaScene;
        EXPECT_EQ(SceneGhostShown(s, p), c.shown);
    }
}

// Under a live build, a click in the middle of the ghost neither makes a scene nor marks the
// project changed.
TEST_F(SceneLaneTest, GhostRefusedUnderALiveBuild) {
    test::SetLaneView(0.0f, 8.0f);
    s.workAreaIn = 2.0f;
    s.workAreaOut = 4.0f;
    s.backgroundJob.active.store(true);
    SceneLaneUi ui;
    ui.Click(400.0f);
    EXPECT_TRUE(p.scenes.empty());
    EXPECT_FALSE(s.unsavedChanges);
    s.backgroundJob.active.store(false);
}

// [SECTION] Selection, zoom and arrows

// The work area a scene gives is the one the project file keeps: choosing
// a scene or leaving it is a change a close asks about (it once closed
// without a question, the file keeping the old area); zooming is none.
TEST_F(SceneLaneTest, SelectZoomAndUnzoom) {
    // Three clicks on the same scene walk a cycle: select it, zoom onto it, then zoom back out.
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("Rain", 1, 3, "rain heavy"), test::MakeScene("Quiet", 4, 6)};
    SceneLaneUi ui;
    s.unsavedChanges = false;

    // The first click selects Rain. Its [1, 3] becomes the work area, the playhead jumps to its in
    // time and its keywords fill the template.
    ui.Click(SceneLaneUi::X(2.0f));
    EXPECT_EQ(s.workAreaScene, 0);
    EXPECT_EQ(s.workAreaIn, 1.0f);
    EXPECT_EQ(s.workAreaOut, 3.0f);
    EXPECT_TRUE(s.unsavedChanges) << "the file keeps the work area";
    s.unsavedChanges = false;
    EXPECT_EQ(s.playhead, 1.0f);
    EXPECT_STREQ(s.sceneKeywordTemplate, "rain heavy");
    EXPECT_EQ(s.sceneZoomSavedStart, -1.0f);

    // A click on the scene that is already selected zooms. The current view (start 0, span 8) is
    // saved, and the view becomes the scene's [1, 3].
    ui.Click(SceneLaneUi::X(2.0f));
    EXPECT_EQ(s.sceneZoomSavedStart, 0.0f);
    EXPECT_EQ(s.sceneZoomSavedSpan, 8.0f);
    EXPECT_EQ(s.viewStart, 1.0f);
    EXPECT_EQ(s.viewEnd, 3.0f);

    // The third click restores the saved view and sets sceneZoomSavedStart back to -1, meaning no
    // zoom is saved.
    ui.Click(SceneLaneUi::X(2.0f));
    EXPECT_EQ(s.sceneZoomSavedStart, -1.0f);
    EXPECT_EQ(s.viewStart, 0.0f);
    EXPECT_EQ(s.viewEnd, 8.0f);
    EXPECT_FALSE(s.unsavedChanges) << "zooming keeps the work area";

    // A scene without keywords leaves the template alone; playing keeps
    // the playhead.
    s.playing = true;
    s.playhead = 0.5f;
    // Quiet at [4, 6] is selected without touching the template, since it has no keywords, or the
    // playhead, since playback is running.
    ui.Click(SceneLaneUi::X(5.0f));
    EXPECT_EQ(s.workAreaScene, 1);
    EXPECT_STREQ(s.sceneKeywordTemplate, "rain heavy");
    EXPECT_EQ(s.playhead, 0.5f);

    // Empty lane space, not armed: the selection goes.
    s.unsavedChanges = false;
    // 7 s lies past both scenes. The click drops the selection, and that drop counts as a change
    // because the file keeps the work area.
    ui.Click(SceneLaneUi::X(7.0f));
    EXPECT_EQ(s.workAreaScene, -1);
    EXPECT_FALSE(s.HasWorkArea());
    EXPECT_TRUE(s.unsavedChanges);
}

TEST_F(SceneLaneTest, ArrowsSelectAndFrameNeighbours) {
    // Thirty seconds are in view. The fixed pixels 895 and 105 clicked below are the next and
    // previous arrows, which only show while a scene is zoomed.
    test::SetLaneView(0.0f, 30.0f);
    p.scenes = {test::MakeScene("One", 1, 3, "one"), test::MakeScene("Two", 4, 6),
                test::MakeScene("Three", 10, 20, "three")};
    SceneLaneUi ui;
    ui.Click(SceneLaneUi::X(5.0f));
    ui.Click(SceneLaneUi::X(5.0f));  // zoomed on Two: the arrows show
    ASSERT_EQ(s.sceneZoomSavedStart, 0.0f);

    // The next arrow moves from Two to Three. It selects Three, frames its [10, 20], moves the
    // playhead to 10 and takes its keywords.
    ui.Click(895.0f);  // next
    EXPECT_EQ(s.workAreaScene, 2);
    EXPECT_EQ(s.viewStart, 10.0f);
    EXPECT_EQ(s.viewEnd, 20.0f);
    EXPECT_EQ(s.playhead, 10.0f);
    EXPECT_STREQ(s.sceneKeywordTemplate, "three");
    EXPECT_EQ(s.sceneZoomSavedStart, 0.0f) << "the saved view stays so the arrows remain";
    EXPECT_EQ(s.sceneZoomSavedSpan, 30.0f);

    // The previous arrow steps back to Two. The template keeps Three's keywords because Two has
    // none.
    ui.Click(105.0f);  // previous
    EXPECT_EQ(s.workAreaScene, 1);
    EXPECT_EQ(s.viewStart, 4.0f);
    EXPECT_EQ(s.viewEnd, 6.0f);
    EXPECT_STREQ(s.sceneKeywordTemplate, "three") << "Two has no keywords";

    // Back out of the zoom: the arrows go, the saved view returns.
    ui.Click(500.0f);
    // 500 px falls inside Two, which fills the zoomed view. The click is therefore a click on the
    // zoomed, selected scene, and it unzooms.
    EXPECT_EQ(s.viewStart, 0.0f);
    EXPECT_EQ(s.viewEnd, 30.0f);
    EXPECT_EQ(s.sceneZoomSavedStart, -1.0f);
}

TEST_F(SceneLaneTest, RightPressOpensTheMenuOnAScene) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 1, 3)};
    SceneLaneUi ui;
    // The last argument 1 is the right button. A right press selects A before opening the menu.
    ui.Click(SceneLaneUi::X(2.0f), test::kLaneY, 1);
    EXPECT_TRUE(ui.menuOpen);
    EXPECT_EQ(s.workAreaScene, 0);
    EXPECT_EQ(s.workAreaOut, 3.0f);
    ui.Click(500.0f, 300.0f);  // outside: the menu closes
    EXPECT_FALSE(ui.menuOpen);
    // A right press on empty space opens the menu but keeps A selected, whereas a left click there
    // clears the selection.
    ui.Click(SceneLaneUi::X(6.0f), test::kLaneY, 1);
    EXPECT_TRUE(ui.menuOpen) << "on empty space the menu opens all the same";
    EXPECT_EQ(s.workAreaScene, 0);
}

TEST_F(SceneLaneTest, TraceViewLeavesTheLaneInert) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 1, 3)};
    SceneLaneUi ui;
    // With traceView set, a click on A selects nothing.
    ui.traceView = true;
    ui.Click(SceneLaneUi::X(2.0f));
    EXPECT_EQ(s.workAreaScene, -1);
}

// During a desktop audio drag the pointer is off the window, so the target scene comes from
// dropState's dropX and dropY alone.
TEST_F(SceneLaneTest, AudioDragTargetsTheSceneUnderTheDrop) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 1, 3), test::MakeScene("B", 4, 6)};
    SceneLaneUi ui;
    struct Case {
        const char* name;
        bool hoverAudio;
        float x, y;
        std::int32_t target;
    };
    const Case cases[] = {
        {"over B", true, SceneLaneUi::X(5.0f), test::kLaneY, 1},
        {"between scenes", true, SceneLaneUi::X(3.5f), test::kLaneY, -1},
        {"below the lane", true, SceneLaneUi::X(5.0f), 80.0f, -1},
        {"no audio dragged", false, SceneLaneUi::X(5.0f), test::kLaneY, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.dropState.hoverAudio = c.hoverAudio;
        s.dropState.dropX = c.x;
        s.dropState.dropY = c.y;
        // The target is set to 7 before each frame, so every case shows that the frame wrote it,
        // -1 included.
        s.dropState.dropTargetScene = 7;
        ui.ui.MoveMouse(-100.0f, -100.0f);  // no pointer during a desktop drag
        ui.Frame();
        EXPECT_EQ(s.dropState.dropTargetScene, c.target);
    }
}

// [SECTION] Split

TEST_F(SceneLaneTest, SplitEnabledOnlyAwayFromTheEdges) {
    // Splitting needs a valid work-area scene with some length, and a playhead clear of both of
    // its edges.
    struct Case {
        const char* name;
        float fps;
        float playhead;
        float in, out;
        bool enabled;
    };
    // At 25 fps a frame is 0.04 s. A playhead two frames from either edge refuses the split, and
    // one three frames away allows it. With fps 0 the frame is still 0.04 s, so 2.06 s is within
    // two frames of the start at 2 s.
    const Case cases[] = {
        {"middle", 25.0f, 4.0f, 2.0f, 6.0f, true},
        {"two frames after the start", 25.0f, 2.08f, 2.0f, 6.0f, false},
        {"three frames after the start", 25.0f, 2.12f, 2.0f, 6.0f, true},
        {"two frames before the end", 25.0f, 5.92f, 2.0f, 6.0f, false},
        {"three frames before the end", 25.0f, 5.88f, 2.0f, 6.0f, true},
        {"fps 0 reads as 25", 0.0f, 2.06f, 2.0f, 6.0f, false},
        {"a scene of no length", 25.0f, 2.0f, 2.0f, 2.0f, false},
        {"a reversed scene", 25.0f, 4.0f, 6.0f, 2.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.fps = c.fps;
        p.scenes = {test::MakeScene("A", c.in, c.out)};
        s.workAreaScene = 0;
        s.playhead = c.playhead;
        EXPECT_EQ(CanSplitScene(s, p), c.enabled);
    }
    // Index 3 names no scene when there is only one.
    s.workAreaScene = 3;
    s.playhead = 4.0f;
    EXPECT_FALSE(CanSplitScene(s, p)) << "a stale work-area scene";
}

TEST_F(SceneLaneTest, SplitCutsAtTheFrameAndKeepsLinks) {
    // Rain is at index 1, and Late, later in time, is at 0, so the split also has to reorder the
    // scenes.
    p.scenes = {test::MakeScene("Late", 8, 9), test::MakeScene("Rain", 2, 6, "rain")};
    p.events = {test::Linked(1, true), test::Linked(0, true)};
    s.workAreaScene = 1;
    // 4.013 s is not on a frame. Both halves meet at 4.0 s, the frame the cut lands on.
    s.playhead = 4.013f;
    ASSERT_TRUE(SplitSceneAtPlayhead(s, p));
    // Sorted: Rain, Rain (B), Late.
    ASSERT_EQ(p.scenes.size(), 3u);
    EXPECT_STREQ(p.scenes[0].name, "Rain");
    EXPECT_FLOAT_EQ(p.scenes[0].inTime, 2.0f);
    EXPECT_FLOAT_EQ(p.scenes[0].outTime, 4.0f);
    // The second half takes the name with " (B)" appended, and it keeps Rain's keywords.
    EXPECT_STREQ(p.scenes[1].name, "Rain (B)");
    EXPECT_FLOAT_EQ(p.scenes[1].inTime, 4.0f);
    EXPECT_FLOAT_EQ(p.scenes[1].outTime, 6.0f);
    EXPECT_STREQ(p.scenes[1].keywords, "rain");
    EXPECT_STREQ(p.scenes[2].name, "Late");
    // Event 0 was Rain's background and stays with the first half at index 0. Event 1 followed
    // Late from index 0 to index 2.
    EXPECT_EQ(p.events[0].sceneLink, 0) << "the split scene's background stays with its first half";
    EXPECT_EQ(p.events[1].sceneLink, 2);
    // The work area moves to the first half, [2, 4], and the whole split is one undo step.
    EXPECT_EQ(s.workAreaScene, 0);
    EXPECT_FLOAT_EQ(s.workAreaIn, 2.0f);
    EXPECT_FLOAT_EQ(s.workAreaOut, 4.0f);
    EXPECT_EQ(UndoStack.size(), 1u);

    s.backgroundJob.active.store(true);
    s.playhead = 3.0f;
    EXPECT_FALSE(SplitSceneAtPlayhead(s, p)) << "refused under a live build";
    EXPECT_EQ(p.scenes.size(), 3u);
    s.backgroundJob.active.store(false);
}

// [SECTION] Delete

TEST_F(SceneLaneTest, DeleteRemovesBackgroundsAndRenumbersLinks) {
    // S2, at index 1, is the work-area scene that gets deleted.
    p.scenes = {test::MakeScene("S1", 0, 1), test::MakeScene("S2", 1, 2), test::MakeScene("S3", 2, 3),
                test::MakeScene("S4", 3, 4)};
    p.events = {
        test::Linked(1, true),   // 0: background of S2, deleted
        test::Linked(2, true),   // 1: S3's background -> link 1
        test::Linked(1, false),  // 2: linked to S2 without being a background: unlinked
        test::Linked(1, true),   // 3: background of S2, deleted
        test::Linked(3, false),  // 4: -> link 2
        test::Linked(0, true),   // 5: S1's, untouched
        test::Linked(-1, false), // 6
    };
    // There are two layers: one for event 3, which is deleted, and one for event 4, which
    // survives.
    p.results.resize(2);
    p.results[0].eventIdx = 3;
    p.results[1].eventIdx = 4;
    // These selection indices refer to the events as they are before the delete.
    s.selectedEvents = {3, 4};
    s.selectedEvent = 4;
    s.workAreaScene = 1;
    s.workAreaIn = 1.0f;
    s.workAreaOut = 2.0f;
    s.sceneZoomSavedStart = 0.0f;
    s.sceneZoomSavedSpan = 4.0f;
    ASSERT_TRUE(DeleteWorkAreaScene(s, p));

    // S3 shifts to index 1. Events 0 and 3, S2's backgrounds, are removed, which leaves five
    // events.
    ASSERT_EQ(p.scenes.size(), 3u);
    EXPECT_STREQ(p.scenes[1].name, "S3");
    ASSERT_EQ(p.events.size(), 5u);
    // The surviving events, in order, are old 1, 2, 4, 5 and 6. S3's link drops from 2 to 1, the
    // plain link to S2 becomes -1, S4's drops from 3 to 2, and S1's 0 and the unlinked -1 stay.
    const std::int32_t links[] = {1, -1, 2, 0, -1};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.events[i].sceneLink, links[i]) << i;
    // Event 3's layer goes with it. Event 4 moves down two places because events 0 and 3 before it
    // are gone, so its layer, the selection set and selectedEvent all now point at 2.
    ASSERT_EQ(p.results.size(), 1u);
    EXPECT_EQ(p.results[0].eventIdx, 2) << "the layer follows its event down";
    EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{2}));
    EXPECT_EQ(s.selectedEvent, 2);
    // Deleting the work-area scene clears the work area and the saved zoom. The delete is a single
    // undo step.
    EXPECT_EQ(s.workAreaScene, -1);
    EXPECT_FALSE(s.HasWorkArea());
    EXPECT_EQ(s.sceneZoomSavedStart, -1.0f);
    EXPECT_EQ(UndoStack.size(), 1u);
}

// Index 1 is past the only scene. Each refusal leaves the scenes, the events and the undo stack
// untouched.
TEST_F(SceneLaneTest, DeleteRefusedWithoutAValidSceneOrUnderABuild) {
    p.scenes = {test::MakeScene("S1", 0, 1)};
    p.events = {test::Linked(0, true)};
    s.workAreaScene = 1;
    EXPECT_FALSE(DeleteWorkAreaScene(s, p));
    s.workAreaScene = 0;
    s.backgroundJob.active.store(true);
    EXPECT_FALSE(DeleteWorkAreaScene(s, p));
    s.backgroundJob.active.store(false);
    EXPECT_EQ(p.scenes.size(), 1u);
    EXPECT_EQ(p.events.size(), 1u);
    EXPECT_TRUE(UndoStack.empty());
}

// [SECTION] Trim

// 100 px per second: 8 px of snapping reach is 0.08 s.
TEST_F(SceneLaneTest, TrimSnapsAndKeepsOneFrame) {
    // edge 0 is the in edge and 1 the out edge. pointer is in seconds, and in, out and playhead
    // are the expected results.
    struct Case {
        const char* name;
        std::int32_t scene;
        int edge;
        float pointer;
        bool playing;
        float in, out;
        float playhead;
    };
    // A ends at 3 and B starts at 4. 3.05 is 0.05 s from A's out, so it snaps to 3.0; 4.07 is 0.07
    // s from B's in, so it snaps to 4.0. At 3.2 the nearest edge is 0.2 s away, beyond reach, so
    // the edge goes to the 3.2 frame. An edge pushed past the other stops one 0.04 s frame short
    // of it: in at 5.96, out at 1.04.
    const Case cases[] = {
        {"in edge onto the previous scene's out", 1, 0, 3.05f, false, 3.0f, 6.0f, 3.0f},
        {"out edge onto the next scene's in", 0, 1, 4.07f, false, 1.0f, 4.0f, 4.0f},
        {"beyond the reach: the frame grid", 1, 0, 3.2f, false, 3.2f, 6.0f, 3.2f},
        {"in edge past the out edge", 1, 0, 7.48f, false, 5.96f, 6.0f, 7.48f},
        {"out edge before the in edge", 0, 1, 0.2f, false, 1.0f, 1.04f, 0.2f},
        {"while playing the playhead stays", 1, 0, 3.2f, true, 3.2f, 6.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetSceneState();
        test::SetLaneView(0.0f, 8.0f);
        p.scenes = {test::MakeScene("A", 1, 3), test::MakeScene("B", 4, 6)};
        // The trimmed scene is also the work area, so the test can check that the area follows the
        // trim.
        s.workAreaScene = c.scene;
        s.workAreaIn = p.scenes[static_cast<std::size_t>(c.scene)].inTime;
        s.workAreaOut = p.scenes[static_cast<std::size_t>(c.scene)].outTime;
        s.playing = c.playing;
        TrimSceneEdge(s, p, c.scene, c.edge, c.pointer);
        const Scene& scene = p.scenes[static_cast<std::size_t>(c.scene)];
        EXPECT_NEAR(scene.inTime, c.in, 1e-4f);
        EXPECT_NEAR(scene.outTime, c.out, 1e-4f);
        EXPECT_EQ(s.workAreaIn, scene.inTime) << "the work area follows its scene";
        EXPECT_EQ(s.workAreaOut, scene.outTime);
        // When not playing, the playhead follows the pointer itself, even past where the edge was
        // stopped (7.48 s, 0.2 s). While playing, it stays at 0.
        EXPECT_NEAR(s.playhead, c.playhead, 1e-4f);
    }
}

TEST_F(SceneLaneTest, TrimByDraggingTheWorkAreaSceneEdge) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 1, 3), test::MakeScene("B", 4, 6)};
    SceneLaneUi ui;
    ui.Click(SceneLaneUi::X(5.0f));  // B becomes the work-area scene
    // A press 2 px inside B's out edge is within reach of that edge. It starts a trim of edge 1
    // and takes the undo snapshot at once, before any move.
    ui.Press(SceneLaneUi::X(6.0f) - 2.0f);
    EXPECT_EQ(SceneLane.trimScene, 1);
    EXPECT_EQ(SceneLane.trimEdge, 1);
    EXPECT_EQ(UndoStack.size(), 1u);
    // The move to 7 s sets B's out to 7, and the work area follows it.
    ui.Move(SceneLaneUi::X(7.0f));
    EXPECT_FLOAT_EQ(p.scenes[1].outTime, 7.0f);
    EXPECT_FLOAT_EQ(s.workAreaOut, 7.0f);
    // The edit guard closing ends the trim without writing.
    s.backgroundJob.active.store(true);
    ui.Move(SceneLaneUi::X(7.5f));
    EXPECT_EQ(SceneLane.trimScene, -1);
    EXPECT_FLOAT_EQ(p.scenes[1].outTime, 7.0f);
    s.backgroundJob.active.store(false);
    // The release comes after the guard has already ended the trim.
    ui.Release();
}

// [SECTION] Rename

TEST_F(SceneLaneTest, InlineRename) {
    struct Case {
        const char* name;
        float out;         // the scene is [1, out]
        const char* typed;  // replaces the selected name; null types nothing
        bool enter;         // Enter, else a click elsewhere on the lane
        const char* result;
        bool changed;
    };
    // Only the scene that ends at 5 s is wide enough for the field. The [1, 1.2] scene ends the
    // rename in its first frame, so nothing is typed and Enter changes nothing.
    const Case cases[] = {
        {"Enter stores the text", 5.0f, "Harbour", true, "Harbour", true},
        {"losing focus stores it too", 5.0f, "Harbour", false, "Harbour", true},
        {"an empty text keeps the name", 5.0f, "", true, "Old", false},
        {"a scene too narrow for the field ends the rename", 1.2f, nullptr, true, "Old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetSceneState();
        test::SetLaneView(0.0f, 8.0f);
        p.scenes = {test::MakeScene("Old", 1, c.out)};
        // Event 0 is the scene's background, and its folder carries the scene name. Event 1 is
        // linked without being a background, so its folder must not change.
        p.events = {test::Linked(0, true), test::Linked(0, false)};
        std::snprintf(p.events[0].folder, sizeof(p.events[0].folder), "%s", "Old");
        std::snprintf(p.events[1].folder, sizeof(p.events[1].folder), "%s", "Mine");
        // false asks for no picker after the rename, so sceneBackgroundRequest stays -1 in every
        // case.
        StartSceneRename(s, p, 0, false);
        SceneLaneUi ui;
        ui.Frame();
        if (c.typed != nullptr) {
            EXPECT_FALSE(s.sceneNameFocus) << "the field took the focus";
            // The field opens with the name selected, so Backspace empties it and typing replaces
            // it.
            if (c.typed[0] == '\0') ui.Key(ImGuiKey_Backspace);
            else ui.Type(c.typed);
        }
        // Comparing out with 2 separates the wide scenes from the narrow one, whose rename has
        // already ended.
        EXPECT_EQ(s.renamingScene, c.out > 2.0f ? 0 : -1);
        // A click at 7 s, off the field, ends the rename just as Enter does.
        if (c.enter) ui.Key(ImGuiKey_Enter);
        else ui.Click(SceneLaneUi::X(7.0f));
        EXPECT_EQ(s.renamingScene, -1);
        EXPECT_STREQ(p.scenes[0].name, c.result);
        EXPECT_STREQ(p.events[0].folder, c.result) << "the background's folder carries the name";
        EXPECT_STREQ(p.events[1].folder, "Mine");
        EXPECT_EQ(s.unsavedChanges, c.changed) << "a rename takes no undo snapshot, so it marks the change";
        EXPECT_EQ(s.sceneBackgroundRequest, -1) << "a plain rename opens no picker";
    }
}

// The field lies over the lane: a click in it must reach the field, not
// end the rename as a click elsewhere on the lane does.
TEST_F(SceneLaneTest, AClickInTheRenameFieldKeepsEditing) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("Old", 1, 5)};
    // true asks for the background picker once the rename ends, which is why the request becomes 0
    // after Enter.
    StartSceneRename(s, p, 0, true);
    SceneLaneUi ui;
    ui.Frame();
    // X(3) lies inside the field, which covers the scene [1, 5].
    ui.Click(SceneLaneUi::X(3.0f));
    EXPECT_EQ(s.renamingScene, 0);
    EXPECT_EQ(s.sceneBackgroundRequest, -1);
    ui.Type("X");
    ui.Key(ImGuiKey_Enter);
    EXPECT_EQ(s.renamingScene, -1);
    EXPECT_STRNE(p.scenes[0].name, "Old") << "the typing after the click went into the field";
    EXPECT_EQ(s.sceneBackgroundRequest, 0);
    EXPECT_EQ(s.workAreaScene, -1) << "the click did not select the scene under the field";
}

TEST_F(SceneLaneTest, StaleRenameIndexShowsNoField) {
    test::SetLaneView(0.0f, 8.0f);
    p.scenes = {test::MakeScene("A", 1, 5)};
    // A rename index past the only scene draws no field and writes no name, and the frame leaves
    // the index as it was.
    s.renamingScene = 4;
    s.sceneNameFocus = true;
    SceneLaneUi ui;
    ui.Frame();
    EXPECT_EQ(s.renamingScene, 4);
    EXPECT_STREQ(p.scenes[0].name, "A");
    // The stale index does not capture clicks on the lane, so the click selects A as usual.
    ui.Click(SceneLaneUi::X(3.0f));
    EXPECT_EQ(s.workAreaScene, 0) << "a stale rename does not block the lane";
}

}  // namespace
}  // namespace korvel
