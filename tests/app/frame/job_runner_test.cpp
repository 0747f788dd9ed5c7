// The job runner and its overlays in whole frames, headless: the test's
// job body waits on a latch the test opens, and the clock moves only with
// the frames the test draws.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/background_job.h"
#include "app/frame/frame.h"
#include "app/frame/job_overlays.h"
#include "app/frame/title_bar.h"
#include "app/frame_work.h"
#include "library/library.h"
#include "platform/window/host.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

class JobRunnerTest : public ::testing::Test {
protected:
    // Every piece of global state a job or its ending writes is reset, so each test starts from a
    // known frame, clock, status and project.
    void SetUp() override {
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = true;
        SetUiClockSeconds(0.0);
        GlobalAppState.statusMessage.clear();
        GlobalAppState.statusTime = 0.0f;
        GlobalAppState.lockAfterBuild = false;
        GlobalAppState.pendingRenderMode = 0;
        CurrentProject.events.clear();
        CurrentProject.results.clear();
    }
    void TearDown() override {
        // Release and cancel both let the body's wait loop exit, so no body thread is left
        // spinning when the job is ended.
        release_.store(true);
        BackgroundJob& job = GlobalAppState.backgroundJob;
        job.cancel.store(true);
        EndBackgroundJob(job);
        job.done.store(false);
        // -1 is restored as the progress value the next test begins with.
        job.progress.store(-1.0f);
        CurrentProject.results.clear();
    }
    // A body that waits for the test, then ends as every body must.
    void Start(const char* label, bool cancellable, bool live, float progress = 0.0f) {
        // The latch is closed before starting, so the new body waits even if an earlier test
        // opened it.
        release_.store(false);
        StartBackgroundJob(
            label,
            [this] {
                BackgroundJob& job = GlobalAppState.backgroundJob;
                while (!release_.load() && !job.cancel.load()) std::this_thread::yield();
                // Done is stored with release order once the body stops waiting. A frame that
                // reads done then sees what the body wrote before it.
                job.done.store(true, std::memory_order_release);
            },
            cancellable, progress);
        // Set after the start call. It chooses between the live path, which starts the thread in
        // its own frame, and the frozen path, which waits a frame.
        GlobalAppState.backgroundJob.revealBuildProgress = live;
    }
    void FinishBody() {
        // Spinning until done is set means the very next frame drawn is sure to see the job
        // finished.
        release_.store(true);
        while (!GlobalAppState.backgroundJob.done.load()) std::this_thread::yield();
    }
    std::atomic<bool> release_{false};
    test::UiHarness ui;
};

TEST_F(JobRunnerTest, LiveJobEndsInTheFrameThatSeesDone) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    Start("Building...", true, true);
    ui.RunDrawUI();
    EXPECT_TRUE(job.threadStarted) << "a live job starts in its own frame";
    FinishBody();
    ui.RunDrawUI();
    EXPECT_FALSE(job.active.load());
}

TEST_F(JobRunnerTest, FrozenJobHoldsItsFullBarForPointEightSeconds) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    Start("Updating audio...", false, false, 0.3f);
    // The frozen job starts its thread only in the frame after the one it started in. The test
    // expects no thread after the first frame and a thread after the second.
    ui.RunDrawUI(0.1f);
    EXPECT_FALSE(job.threadStarted) << "it waits for the copy of the frame it started in";
    ui.RunDrawUI(0.1f);
    EXPECT_TRUE(job.threadStarted);
    FinishBody();
    // Frames of 0.1 s are counted until the job is inactive. A hold of 0.8 s plus the frame that
    // sees done gives 8 to 10 frames, with the bar at 1.0 even though the job started at 0.3.
    int frames = 0;
    while (job.active.load() && frames < 50) {
        ui.RunDrawUI(0.1f);
        if (job.active.load()) {
            EXPECT_EQ(job.progress.load(), 1.0f) << "the full bar shows while held";
        }
        ++frames;
    }
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 10);
}

TEST_F(JobRunnerTest, EscapeCancelsOnlyACancellableJob) {
    struct Case {
        const char* label;
        bool cancellable;
        bool live;
    };
    const Case cases[] = {{"Building...", true, true}, {"Rebuilding event...", true, false},
                          {"Updating audio...", false, false}};
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Start(c.label, c.cancellable, c.live);
        // Two frames, so that every kind of job has its thread started before Escape is pressed.
        ui.RunDrawUI();
        ui.RunDrawUI();
        ui.SetKey(ImGuiKey_Escape, true);
        ui.RunDrawUI();
        ui.SetKey(ImGuiKey_Escape, false);
        EXPECT_EQ(job.cancel.load(), c.cancellable);
        FinishBody();
        // Up to 60 frames of 0.1 s, six seconds of UI time, for the job to clear before the next
        // case starts.
        for (int i = 0; i < 60 && job.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(job.active.load());
    }
}

// Escape stops a build as the window reads the key: the frame's runner
// comes to it only after drawing the window, most of a frame on a loaded
// machine, and the job built on meanwhile. No frame is drawn here between
// the key and the look at the flag.
TEST_F(JobRunnerTest, EscapeStopsTheJobAsTheWindowReadsTheKey) {
    struct Case {
        const char* label;
        bool cancellable;
        bool live;
        Uint32 type;
        bool stops;
    };
    const Case cases[] = {
        {"Building...", true, true, SDL_KEYDOWN, true},
        {"Rebuilding event...", true, false, SDL_KEYDOWN, true},
        {"Updating audio...", false, false, SDL_KEYDOWN, false},
        {"Building...", true, true, SDL_KEYUP, false},
    };
    BackgroundJob& job = GlobalAppState.backgroundJob;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.type == SDL_KEYUP ? ", the key's release" : ""));
        Start(c.label, c.cancellable, c.live);
        ui.RunDrawUI();
        ui.RunDrawUI();
        SDL_Event escape{};
        escape.type = c.type;
        escape.key.keysym.sym = SDLK_ESCAPE;
        escape.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        // False means the event still goes on to the frame. The cancel flag must already be set by
        // the filter, with no frame drawn in between.
        EXPECT_FALSE(PreFilterKeyEvent(escape)) << "the frame sees the key too";
        EXPECT_EQ(job.cancel.load(), c.stops);
        FinishBody();
        for (int i = 0; i < 60 && job.active.load(); ++i) ui.RunDrawUI(0.1f);
        ASSERT_FALSE(job.active.load());
    }
}

TEST_F(JobRunnerTest, EndingReportsPlaceholdersAndLocksWhatTheBuildBuilt) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    // Three events and four results, two of them sketches. Those two are the placeholders the
    // ending is expected to report.
    CurrentProject.events.resize(3);
    CurrentProject.results.resize(4);
    CurrentProject.results[1].isSketch = true;
    CurrentProject.results[3].isSketch = true;
    GlobalAppState.lockAfterBuild = true;
    Start("Building...", true, true);
    // The body's account of what it built, a stale index among it.
    job.builtEvents = {0, 2, 7};
    ui.RunDrawUI();
    FinishBody();
    ui.RunDrawUI();
    ASSERT_FALSE(job.active.load());
    EXPECT_TRUE(CurrentProject.events[0].locked);
    EXPECT_FALSE(CurrentProject.events[1].locked) << "an event the build never reached keeps its lock state";
    EXPECT_TRUE(CurrentProject.events[2].locked);
    EXPECT_FALSE(GlobalAppState.lockAfterBuild);
    // The message wording depends on whether the library has any palettes. The count is 2, from
    // the two sketches.
    const bool palettes = !SoundLibrary.palettes.empty();
    EXPECT_EQ(GlobalAppState.statusMessage, PlaceholderMessage(2, palettes));
    EXPECT_NEAR(GlobalAppState.statusTime, 8.0f, 0.05f);
}

TEST(JobMessages, PlaceholderCountsAndLiveLine) {
    // Zero placeholders give no message. One gives "clip" and more give "clips".
    EXPECT_EQ(PlaceholderMessage(0, true), "");
    EXPECT_EQ(PlaceholderMessage(1, false), "No palette \xe2\x80\x94 1 placeholder clip");
    EXPECT_EQ(PlaceholderMessage(3, false), "No palette \xe2\x80\x94 3 placeholder clips");
    EXPECT_EQ(PlaceholderMessage(1, true), "Some files unreadable \xe2\x80\x94 1 placeholder clip");
    EXPECT_EQ(PlaceholderMessage(12, true), "Some files unreadable \xe2\x80\x94 12 placeholder clips");
    EXPECT_EQ(LiveBlockText("Building...", 40, 0, 0), "Building...  40 clips");
    EXPECT_EQ(LiveBlockText("Rebuilding event...", 7, 2, 5), "Rebuilding event...  event 2 / 5  \xc2\xb7  7 clips");
}

TEST(JobOverlay, FadesInAfterAFifthOfASecondAndRingsSkipWhenFaint) {
    struct Case {
        double t;
        float alpha;
    };
    // Alpha stays 0 through 0.2 s and then rises linearly to 1 at 0.5 s. 0.35 s is halfway, so
    // alpha is 0.5.
    const Case cases[] = {{0.0, 0.0f}, {0.19, 0.0f}, {0.2, 0.0f}, {0.35, 0.5f}, {0.5, 1.0f}, {3.0, 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(JobOverlayAlpha(c.t), c.alpha, 1e-5f) << c.t;

    // At UI time 0 the first ring has no radius and is skipped; the second
    // (s = 0.5) is drawn at full alpha; the third (s ≈ 0.866) fades.
    EXPECT_EQ(JobOverlayRing(0, 0.0, 220).alpha, 0);
    const OverlayRing second = JobOverlayRing(1, 0.0, 220);
    EXPECT_NEAR(second.radius, 50.0f, 1e-3f);
    EXPECT_EQ(second.alpha, 220);
    const OverlayRing third = JobOverlayRing(2, 0.0, 220);
    EXPECT_NEAR(third.radius, 86.6025f, 1e-2f);
    // Past the full-alpha point, the ring's alpha is 220 × (2 − 2s). With s ≈ 0.866 that is about
    // 220 × 0.268, which truncates to 58.
    EXPECT_EQ(third.alpha, static_cast<int>(220.0f * (2.0f - 2.0f * 0.8660254f)));
    EXPECT_EQ(JobOverlayRing(1, 0.0, 1).alpha, 0) << "alpha below 2 is skipped";
}

// A panel that keeps a menu open from frame to frame, as a context menu does.
bool MenuWanted = false;
void PanelWithMenu(ImDrawList*, const UILayout&) {
    // The popup is opened once per request. BeginPopup keeps it open in the frames after, as a
    // context menu stays open.
    if (MenuWanted) ImGui::OpenPopup("menu");
    MenuWanted = false;
    if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("Delete");
        ImGui::EndPopup();
    }
}

TEST_F(JobRunnerTest, APopupOpenWhenAJobStartsIsClosed) {
    MainTabPanels[0] = PanelWithMenu;
    GlobalAppState.activeTab = 0;
    MenuWanted = true;
    // Two frames, so the menu is open and on the popup stack before the job starts.
    ui.RunDrawUI();
    ui.RunDrawUI();
    const bool openBefore = !GImGui->OpenPopupStack.empty();
    Start("Building...", true, true);
    ui.RunDrawUI();
    const bool openAfter = !GImGui->OpenPopupStack.empty();
    // The panel is taken out before the assertions, so a failed ASSERT cannot leave it installed
    // for later tests.
    MainTabPanels[0] = nullptr;
    ASSERT_TRUE(openBefore);
    EXPECT_FALSE(openAfter) << "no menu acts on the project under the job";
}

TEST_F(JobRunnerTest, EndingTellsTheUiNothingIsHeld) {
    Start("Updating audio...", false, false);
    ui.RunDrawUI();
    ui.RunDrawUI();
    // A mouse button and a key are held while the job runs. After it ends, the UI must read both
    // as released.
    ui.SetMouseButton(0, true);
    ui.SetKey(ImGuiKey_A, true);
    FinishBody();
    for (int i = 0; i < 20 && GlobalAppState.backgroundJob.active.load(); ++i) ui.RunDrawUI(0.1f);
    EXPECT_FALSE(ui.io().MouseDown[0]);
    EXPECT_FALSE(ui.io().KeysDown[ImGuiKey_A]);
}

TEST(SnapshotCopy, AFailedCopyLetsTheJobRunWithoutAPicture) {
    BackgroundJob job;
    job.snapshotRequested = true;
    int picture = 0;
    // A successful copy stores the picture. A failed one must clear the request and the view, so
    // the worker can start without a picture.
    SnapshotCopyFinished(job, true, &picture);
    EXPECT_EQ(job.snapshotView, &picture);
    job.snapshotRequested = true;
    SnapshotCopyFinished(job, false, &picture);
    EXPECT_FALSE(job.snapshotRequested) << "the worker may start";
    EXPECT_EQ(job.snapshotView, nullptr) << "the overlay draws without the picture";
}

}  // namespace
}  // namespace korvel
