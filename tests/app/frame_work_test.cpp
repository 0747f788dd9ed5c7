#include "app/frame_work.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/background_job.h"
#include "app/footer.h"
#include "app/title_bar.h"
#include "app/theme.h"
#include "app/transport.h"
#include "library/folder_scan.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "playback/audio_output.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/chains.h"
#include "presets/recipes.h"
#include "presets/user_folders.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_life.h"
#include "project/project_settings.h"
#include "project/undo.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

// Each test starts from an idle application: no job, no export, an empty
// project, and leaves it so.
class FrameWorkTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset() {
        AppState& s = GlobalAppState;
        BackgroundJob& job = s.backgroundJob;
        job.cancel.store(true);
        EndBackgroundJob(job);
        job.done.store(false);
        JoinExportThread(s.exportThread);
        s.exportRunning.store(false);
        s.exportDone.store(false);
        s.exportDoneTime = 0.0;
        s.exportCompleteCallback = nullptr;
        s.exportProgress.store(-1.0f);
        s.CloseRequested = false;
        s.unsavedChanges = false;
        s.unsavedPromptState = 0;
        s.quitAfterPrompt = false;
        s.PendingOpenPath.clear();
        s.parkedOpenPath.clear();
        s.playing = false;
        s.playhead = 0.0f;
        s.statusMessage.clear();
        s.statusTime = 0.0f;
        s.statusAlert.clear();
        s.statusWaiting.clear();
        s.statusWaitingTime = 0.0f;
        s.audioOutputStatus.clear();
        LiveAudioOutput.statusText.clear();
        LiveAudioOutput.downStatus.clear();
        s.saveWhenJobEnds = false;
        s.platformHooks = PlatformHooks{};
        s.pendingRenderMode = 0;
        s.pendingRenderEvents.clear();
        s.audioUpdateRequested.store(false);
        s.pendingBedLayout = -1;
        s.activeTab = 0;
        s.launcherOpen = false;
        s.launcherDismissed = false;
        s.showLauncherOnStartup = true;
        s.pendingDeleteEvent = -1;
        s.selectedEvents.clear();
        s.selectedEvent = -1;
        s.soloLayer = -1;
        s.videoChangePending = false;
        s.pendingVideoPath.clear();
        s.pendingVideoStart = 0.0f;
        s.videoPath.clear();
        s.dropState = DropState{};
        s.traceRunning.store(false);
        s.traceAnalysis = TraceAnalysis{};
        s.markerEvents.clear();
        CurrentProject = Project{};
        CurrentProject.totalDuration = 30.0f;
        UndoStack.clear();
        RedoStack.clear();
        PendingLibraryFolders.clear();
        GlobalVideoPlayer.Close();
        GlobalVideoPlayer.timelineOffset = 0.0f;
        LivePlaybackEngine.soloVoice = -1;
        LiveAudioOutput.statusText.clear();
        LivePlaybackEngine.ready.store(false);
        SetEnginePlaying(LivePlaybackEngine, false);
        FrameWork = FrameWorkState{};
        SetUiClockSeconds(0.0);
    }

    // A job that runs until it is cancelled.
    static void StartWaitingJob() {
        StartBackgroundJob("Building...", [] {
            BackgroundJob& job = GlobalAppState.backgroundJob;
            while (!job.cancel.load()) std::this_thread::yield();
            job.done.store(true, std::memory_order_release);
        }, true, -1.0f);
        LaunchBackgroundJobWorker(GlobalAppState.backgroundJob);
    }
};

TEST_F(FrameWorkTest, EditGuardRefusesWhileAJobOrAnExportRuns) {
    EXPECT_TRUE(UiMayEditProject());
    GlobalAppState.exportRunning.store(true);
    EXPECT_FALSE(UiMayEditProject());
    GlobalAppState.exportRunning.store(false);
    StartWaitingJob();
    EXPECT_FALSE(UiMayEditProject());
}

// A project path given at start while the launcher is on: the launcher is
// raised in the first frame, and a later frame never raises it again.
// A chain file far larger than any real one (sparse) in the Chains folder:
// the first frame's loading completes, once, with one line about it.
TEST_F(FrameWorkTest, AnOverLimitChainLeavesTheFirstFrameCompleteWithOneLine) {
    test::TempDir dir;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        setenv(name, dir.file(name).c_str(), 1);
    }
    const std::string chain = ChainsFolder() + "/Huge" + kChainExtension;
    ASSERT_TRUE(test::WriteBytes(chain, "{\"name\": \"Huge\", \"events\": ["));
    ASSERT_EQ(truncate(chain.c_str(), static_cast<off_t>(kChainFileLimit) * 10), 0);
    GlobalAppState.updateCheckEnabled = false;

    testing::internal::CaptureStdout();
    FrameFirstFrameWork();
    FrameFirstFrameWork();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(FrameWork.firstFrameDone);
    std::size_t lines = 0;
    for (std::size_t at = log.find("[Chains] Not read: "); at != std::string::npos;
         at = log.find("[Chains] Not read: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(chain), std::string::npos) << log;
    ASSERT_EQ(ChainList.size(), 1u) << "listed, with an empty name";
    EXPECT_STREQ(ChainList[0].name, "");

    for (const auto& [name, value] : saved) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ChainList.clear();
    RecipeList.clear();
    GlobalAppState.updateCheckEnabled = true;
}

// Stand-ins for the start-up steps: each counts its runs, and the one named
// by FailingStep throws what ThrowFailure throws.
int StepRuns[8];
int FailingStep = -1;
void (*ThrowFailure)() = nullptr;

template <int N>
void CountedStep() {
    ++StepRuns[N];
    if (N == FailingStep) ThrowFailure();
}

// A start-up step that throws (a file that exhausts memory) is reported once
// and passed over; every step after it still runs, the engine's rate among
// them, and no later frame runs any step again.
TEST_F(FrameWorkTest, AFailedStartUpStepIsReportedOnceAndTheRestStillRun) {
    struct Case {
        const char* name;
        int failing;
        void (*fail)();
        const char* reason;
    };
    const Case cases[] = {
        {"the library cache runs out of memory", 0, [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"the preferences meet a disk error", 1, [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        {"the chains throw something else", 5, [] { throw 7; }, "unknown error"},
        {"the last step fails", 7, [] { throw std::runtime_error("no network"); }, "no network"},
    };
    const std::vector<FirstFrameStep> real = FirstFrameSteps;
    struct Restore {
        const std::vector<FirstFrameStep>& steps;
        ~Restore() {
            FirstFrameSteps = steps;
            GlobalAppState.projectSampleRate = 48000;
            SetPlaybackSampleRate(LivePlaybackEngine, 48000);
        }
    } restore{real};
    constexpr int kRateStep = 6;
    ASSERT_EQ(real.size(), 8u);
    ASSERT_STREQ(real[kRateStep].name, "setting the output rate");
    void (*const counted[8])() = {CountedStep<0>, CountedStep<1>, CountedStep<2>, CountedStep<3>,
                                  CountedStep<4>, CountedStep<5>, CountedStep<6>, CountedStep<7>};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        FirstFrameSteps = real;
        for (int i = 0; i < 8; ++i)
            if (i != kRateStep) FirstFrameSteps[static_cast<std::size_t>(i)].run = counted[i];
        std::fill(std::begin(StepRuns), std::end(StepRuns), 0);
        FailingStep = c.failing;
        ThrowFailure = c.fail;
        GlobalAppState.projectSampleRate = 44100;  // as the preferences left it
        SetPlaybackSampleRate(LivePlaybackEngine, 48000);

        testing::internal::CaptureStdout();
        FrameFirstFrameWork();
        FrameFirstFrameWork();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(FrameWork.firstFrameDone);
        for (int i = 0; i < 8; ++i)
            if (i != kRateStep) {
                EXPECT_EQ(StepRuns[i], 1) << "step " << i;
            }
        EXPECT_EQ(LivePlaybackEngine.sampleRate, 44100) << "the engine follows the project's rate";
        const std::string name = real[static_cast<std::size_t>(c.failing)].name;
        EXPECT_EQ(log, "[Startup] " + name + " failed: " + c.reason + "\n");
        EXPECT_EQ(GlobalAppState.statusMessage, "Start-up: " + name + " failed (" + c.reason + ")");
    }
}

TEST_F(FrameWorkTest, LauncherIsDecidedOnceOnTheFirstFrame) {
    struct Case {
        const char* name;
        bool show;
        bool dismissed;
        bool open;
    };
    const Case cases[] = {
        {"shown", true, false, true},
        {"turned off", false, false, false},
        {"dismissed", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameWork = FrameWorkState{};
        GlobalAppState.launcherOpen = false;
        GlobalAppState.showLauncherOnStartup = c.show;
        GlobalAppState.launcherDismissed = c.dismissed;
        FrameWork.firstFrameDone = true;  // the first frame's loading done
        FrameLauncherDecision();
        EXPECT_EQ(GlobalAppState.launcherOpen, c.open);
        GlobalAppState.launcherOpen = false;
        FrameLauncherDecision();
        EXPECT_FALSE(GlobalAppState.launcherOpen) << "only once";
    }
}

TEST_F(FrameWorkTest, SceneLinksFollowTheirScenes) {
    Project& p = CurrentProject;
    p.scenes.resize(2);
    p.scenes[0].inTime = 4.0f;
    p.scenes[0].outTime = 9.5f;
    p.scenes[1].inTime = 12.0f;
    p.scenes[1].outTime = 13.0f;
    p.events.resize(3);
    p.events[0].sceneLink = 0;
    p.events[0].time = 1.0f;
    p.events[0].syncOffset = 0.3f;
    p.events[1].sceneLink = 5;  // the scene is gone
    p.events[1].time = 2.0f;
    p.events[2].time = 7.0f;  // not linked
    FrameSceneLinks();
    EXPECT_FLOAT_EQ(p.events[0].time, 4.0f);
    EXPECT_FLOAT_EQ(p.events[0].duration, 5.5f);
    EXPECT_FLOAT_EQ(p.events[0].syncOffset, 0.0f);
    EXPECT_EQ(p.events[1].sceneLink, -1);
    EXPECT_FLOAT_EQ(p.events[1].time, 2.0f);
    EXPECT_FLOAT_EQ(p.events[2].time, 7.0f);
}

// A project given at start is read only once the first frame is on screen:
// a large one takes seconds that the window would otherwise stay blank.
TEST_F(FrameWorkTest, AProjectGivenAtStartOpensAfterTheFirstFrame) {
    AppState& s = GlobalAppState;
    s.PendingOpenPath = "/no/such/folder/a.kvproj";
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        FrameLibraryFolders();
        FrameProjectToOpen();
        if (frame == 0) {
            EXPECT_EQ(s.PendingOpenPath, "/no/such/folder/a.kvproj") << "the first frame draws first";
        }
    }
    EXPECT_TRUE(s.PendingOpenPath.empty());
    EXPECT_EQ(s.statusMessage, "File not found");
}

// Requests made while a job or an export runs wait, untouched, and are
// served in the first frame after.
TEST_F(FrameWorkTest, HeldStepsWaitForTheJobAndTheExport) {
    AppState& s = GlobalAppState;
    for (const char* blocker : {"job", "export"}) {
        SCOPED_TRACE(blocker);
        Reset();
        if (std::string(blocker) == "job") {
            StartWaitingJob();
        } else {
            s.exportRunning.store(true);
        }
        s.audioUpdateRequested.store(true);
        s.pendingRenderMode = 1;
        s.pendingBedLayout = 0;
        CurrentProject.events.resize(1);
        s.unsavedChanges = true;
        s.PendingOpenPath = "/films/a.kvproj";
        FrameWork.frameCounter = 2;  // the first frames are on screen

        FrameCacheRebuild();
        FrameBedLoading();
        FrameRenderRequest();
        FrameProjectToOpen();
        EXPECT_TRUE(s.audioUpdateRequested.load());
        EXPECT_EQ(s.pendingRenderMode, 1);
        EXPECT_EQ(s.pendingBedLayout, 0);
        EXPECT_EQ(s.PendingOpenPath, "/films/a.kvproj");
        EXPECT_EQ(s.unsavedPromptState, 0);

        // Unblocked: the open is parked behind the unsaved-changes prompt.
        s.backgroundJob.cancel.store(true);
        EndBackgroundJob(s.backgroundJob);
        s.exportRunning.store(false);
        FrameProjectToOpen();
        EXPECT_EQ(s.parkedOpenPath, "/films/a.kvproj");
        EXPECT_TRUE(s.PendingOpenPath.empty());
        EXPECT_EQ(s.unsavedPromptState, 1);

        // The rebuild starts as a job; the render waits for that job.
        FrameCacheRebuild();
        EXPECT_FALSE(s.audioUpdateRequested.load());
        EXPECT_TRUE(s.backgroundJob.active.load());
        EXPECT_STREQ(s.backgroundJob.label, "Updating audio...");
        FrameRenderRequest();
        EXPECT_EQ(s.pendingRenderMode, 1);
        s.backgroundJob.cancel.store(true);
        EndBackgroundJob(s.backgroundJob);
    }
}

TEST_F(FrameWorkTest, AudioUpdateRefusedWhileThePictureAnalysisRunsIsKept) {
    AppState& s = GlobalAppState;
    s.audioUpdateRequested.store(true);
    s.traceRunning.store(true);
    FrameCacheRebuild();
    EXPECT_TRUE(s.audioUpdateRequested.load()) << "tried again next frame";
    EXPECT_FALSE(s.backgroundJob.active.load());
    s.traceRunning.store(false);
    FrameCacheRebuild();
    EXPECT_FALSE(s.audioUpdateRequested.load());
    EXPECT_TRUE(s.backgroundJob.active.load());
    EXPECT_STREQ(s.backgroundJob.label, "Updating audio...");
    s.backgroundJob.cancel.store(true);
    s.backgroundJob.work = nullptr;
    s.backgroundJob.done.store(true);
    EndBackgroundJob(s.backgroundJob);
}

// Build pressed while the picture is read: nothing starts until the read
// ends, then the build starts without a second press.
TEST_F(FrameWorkTest, BuildWaitsForThePictureReadThenStartsByItself) {
    AppState& s = GlobalAppState;
    s.pendingRenderMode = 1;
    s.traceRunning.store(true);
    for (int frame = 0; frame < 3; ++frame) FrameRenderRequest();
    EXPECT_EQ(s.pendingRenderMode, 1);
    EXPECT_FALSE(s.backgroundJob.active.load());
    s.traceRunning.store(false);
    FrameRenderRequest();
    EXPECT_EQ(s.pendingRenderMode, 0);
    BackgroundJob& job = s.backgroundJob;
    EXPECT_TRUE(job.active.load());
    EXPECT_STREQ(job.label, "Building...");
    job.work = nullptr;
    job.cancel.store(true);
    EndBackgroundJob(job);
}

// A Bed recipe placed while the picture is read: kept until the read ends,
// then loaded without another placement. A cache rebuild asked for during an
// export is refused, not reported as started.
TEST_F(FrameWorkTest, BedLoadingAndCacheRebuildWaitUntilAJobCanStart) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(1);
    s.pendingBedLayout = 0;
    s.traceRunning.store(true);
    for (int frame = 0; frame < 3; ++frame) FrameBedLoading();
    EXPECT_EQ(s.pendingBedLayout, 0) << "the request waits";
    EXPECT_FALSE(s.backgroundJob.active.load());
    s.traceRunning.store(false);
    FrameBedLoading();
    EXPECT_EQ(s.pendingBedLayout, -1);
    BackgroundJob& job = s.backgroundJob;
    EXPECT_TRUE(job.active.load());
    EXPECT_STREQ(job.label, "Loading bed\u2026");
    job.work = nullptr;
    job.cancel.store(true);
    EndBackgroundJob(job);

    s.exportRunning.store(true);
    EXPECT_FALSE(RebuildCacheAsync("Rebuilding...", false));
    EXPECT_FALSE(job.active.load());
    s.exportRunning.store(false);
}

TEST_F(FrameWorkTest, RenderRequestLabelsAndFlags) {
    AppState& s = GlobalAppState;
    struct Case {
        std::int32_t mode;
        const char* label;
        bool reveal;
        bool byLayers;
    };
    const Case cases[] = {
        {1, "Building...", true, false},
        {2, "Rebuilding...", true, false},
        {3, "Rebuilding event...", false, false},
        {4, "Rebuilding event...", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Reset();
        CurrentProject.events.resize(2);
        CurrentProject.events[0].locked = true;
        s.activeTab = 1;
        s.pendingRenderMode = c.mode;
        s.pendingRenderEvents = {1};
        // The job must not run: the worker starts only in FrameRunningJob.
        FrameRenderRequest();
        BackgroundJob& job = s.backgroundJob;
        EXPECT_TRUE(job.active.load());
        EXPECT_STREQ(job.label, c.label);
        // Its kind, not its label, refuses B and holds Ctrl+S under it.
        EXPECT_EQ(job.kind, JobKind::Build);
        EXPECT_TRUE(job.cancellable);
        EXPECT_EQ(job.revealBuildProgress, c.reveal);
        EXPECT_EQ(job.revealByBuiltLayers, c.byLayers);
        EXPECT_EQ(s.pendingRenderMode, 0);
        EXPECT_TRUE(s.pendingRenderEvents.empty());
        EXPECT_EQ(s.activeTab, 0) << "a render leaves the trace tab";
        EXPECT_EQ(CurrentProject.events[0].locked, c.mode != 2) << "rebuild all unlocks";
        if (c.mode == 4) {
            EXPECT_EQ(job.jobEventTotal.load(), 1);
        }
        job.work = nullptr;
        job.cancel.store(true);
        EndBackgroundJob(job);
    }
}

TEST_F(FrameWorkTest, FinishedExportHoldsThenCompletesOnce) {
    AppState& s = GlobalAppState;
    int completions = 0;
    s.exportCompleteCallback = [&] { ++completions; };
    s.exportProgress.store(0.6f);
    s.exportRunning.store(true);
    ASSERT_TRUE(StartExportThread(s.exportThread, [] {}));
    s.exportDone.store(true);

    SetUiClockSeconds(10.0);
    FrameExportFinished();
    EXPECT_FALSE(s.exportThread.joinable) << "joined at once";
    EXPECT_FLOAT_EQ(s.exportProgress.load(), 1.0f);
    EXPECT_TRUE(s.exportRunning.load());
    AdvanceUiClock(0.79);
    FrameExportFinished();
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(s.exportRunning.load());
    AdvanceUiClock(0.02);
    FrameExportFinished();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(s.exportRunning.load());
    EXPECT_FALSE(s.exportDone.load());
    FrameExportFinished();
    EXPECT_EQ(completions, 1);
}

TEST_F(FrameWorkTest, CloseRequests) {
    AppState& s = GlobalAppState;
    int closes = 0;
    s.platformHooks.closeWindow = [&] { ++closes; };

    // Unsaved changes but no events: closes at once.
    s.unsavedChanges = true;
    s.CloseRequested = true;
    FrameCloseRequest();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(s.CloseRequested);

    // With events: the prompt decides.
    CurrentProject.events.resize(1);
    s.CloseRequested = true;
    FrameCloseRequest();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(s.unsavedPromptState, 1);
    EXPECT_TRUE(s.quitAfterPrompt);

    // During an export the close waits until the export has ended.
    s.unsavedChanges = false;
    s.exportRunning.store(true);
    s.CloseRequested = true;
    FrameCloseRequest();
    EXPECT_TRUE(s.CloseRequested);
    EXPECT_EQ(closes, 1);
    s.exportRunning.store(false);
    FrameCloseRequest();
    EXPECT_EQ(closes, 2);
}

// One rule for the designer's work at a close: a value the program filled in
// itself (a weight measured at open) is no one's work, while a video, a
// saved file the deletions have not reached, or imported markers, which no
// file keeps however recently the project was saved, are.
TEST_F(FrameWorkTest, ACloseAsksOnlyAboutTheDesignersWork) {
    AppState& s = GlobalAppState;
    int closes = 0;
    s.platformHooks.closeWindow = [&] { ++closes; };
    struct Case {
        const char* name;
        bool events;
        bool ownEdit;  // else only filled in
        const char* video;
        const char* path;
        bool asks;
        bool markers = false;  // imported: no file keeps them
    };
    const Case cases[] = {
        {"events, measures filled in at open", true, false, "", "", false},
        {"imported markers in a saved project, nothing else changed", true, false, "", "/films/a.kvproj", true,
         true},
        {"imported markers alone", false, false, "", "", true, true},
        {"events, the designer's edit", true, true, "", "", true},
        {"a reference video and no events", false, true, "/films/ref.mov", "", true},
        {"a saved project emptied of its events", false, true, "", "/films/a.kvproj", true},
        {"a new project with nothing in it", false, true, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        s.platformHooks.closeWindow = [&] { ++closes; };
        closes = 0;
        CurrentProject.events.resize(c.events ? 1 : 0);
        s.videoPath = c.video;
        s.projectPath = c.path;
        s.markerEvents.resize(c.markers ? 1 : 0);
        if (c.ownEdit) {
            s.unsavedChanges = true;
        } else {
            s.unsavedChanges.MarkFilledIn();
        }
        s.CloseRequested = true;
        FrameCloseRequest();
        EXPECT_EQ(s.unsavedPromptState, c.asks ? 1 : 0);
        EXPECT_EQ(closes, c.asks ? 0 : 1);
    }
    s.videoPath.clear();
    s.projectPath.clear();
    s.markerEvents.clear();
}

TEST_F(FrameWorkTest, PlaybackReachingTheEndStopsAndRewinds) {
    AppState& s = GlobalAppState;
    CurrentProject.totalDuration = 2.0f;
    s.playing = true;
    s.playhead = 1.9f;
    FrameTransport(0.05);
    EXPECT_TRUE(s.playing);
    EXPECT_NEAR(s.playhead, 1.95f, 1e-6f);
    FrameTransport(0.06);
    EXPECT_FALSE(s.playing);
    EXPECT_FLOAT_EQ(s.playhead, 0.0f);
    EXPECT_FALSE(EnginePlaying(LivePlaybackEngine));
}

// No stream is open in the tests: Play moves the playhead at the frame's
// clock and keeps the engine located with it.
TEST_F(FrameWorkTest, PlayWithNoOutputOpenFollowsTheFrameClock) {
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    ASSERT_FALSE(LiveAudioOutput.open);
    PrepareVoices(engine, 48000, 4);
    engine.ready.store(true);
    s.playhead = 1.0f;
    TransportPlayPause(s, engine, GlobalVideoPlayer);
    ASSERT_TRUE(EnginePlaying(engine));
    for (int frame = 0; frame < 4; ++frame) FrameTransport(0.25);
    EXPECT_NEAR(s.playhead, 2.0f, 1e-5f);
    EXPECT_NEAR(GetPlaybackTime(engine), 2.0, 1e-3);
    // A stream that failed is no clock either.
    LiveAudioOutput.open = true;
    LiveAudioOutput.streamFailed.store(true);
    FrameTransport(0.5);
    EXPECT_NEAR(s.playhead, 2.5f, 1e-5f);
    LiveAudioOutput.open = false;
    LiveAudioOutput.streamFailed.store(false);
    TransportPlayPause(s, engine, GlobalVideoPlayer);
    PrepareVoices(engine, 48000, 0);
}

// A folder dropped on the events tab did nothing and said nothing: only the
// library tab scans folders, so a folder no tab took says where it goes.
TEST_F(FrameWorkTest, AFolderDroppedWhereNoTabTakesItSaysWhereItGoes) {
    AppState& s = GlobalAppState;
    s.dropState.droppedFolderPaths = {"/sounds/Rain"};
    FrameEndOfFrame();
    EXPECT_TRUE(s.dropState.droppedFolderPaths.empty());
    EXPECT_EQ(s.statusMessage, kFolderDropElsewhereStatus);

    // The library tab took its folders: nothing to say.
    s.statusMessage.clear();
    FrameEndOfFrame();
    EXPECT_TRUE(s.statusMessage.empty());
}

TEST_F(FrameWorkTest, StatusLine) {
    struct Colour {
        const char* text;
        std::uint32_t rgb;
    };
    const Colour colours[] = {
        {"Project saved", 0xB4DCB4},
        {"Save failed", 0xFF7864},
        {"Error: couldn't decode this video", 0xFF7864},
        {"Export FAILED: disk full", 0xFF7864},
        {"Opened (some files missing)", 0xFFC864},
        {"Some files unreadable \u2014 2 placeholder clips", 0xFFC864},
        {"Export incomplete \u2014 1 file, 3 clips left out", 0xFFC864},
        {"Export complete \u2014 1 file; -18.7 LUFS, target -14 not reached: the limiter holds", 0xFFC864},
        {"Export complete \u2014 3 files; 3884 samples clipped in Cue - FX A.wav", 0xFFC864},
        {"error in lower case is not an error", 0xB4DCB4},
        {"Damaged video from 00:01:12 to 00:01:22", 0xFFC864},
        {"Video ended early at 00:00:42: reel.mov \u2014 the events play on", 0xFFC864},
        {"Playback could not keep up: 3 dropouts", 0xFFC864},
        {"Real-time audio refused: playback may drop out under load", 0xFFC864},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StatusTextColor(c.text), Rgb(c.rgb));
    }

    // An "Undo" of 1.5 s: 200 until its last half second, then fading.
    EXPECT_EQ(StatusTextAlpha(1.5f), 200);
    EXPECT_EQ(StatusTextAlpha(0.5f), 200);
    EXPECT_EQ(StatusTextAlpha(0.25f), 100);
    EXPECT_EQ(StatusTextAlpha(0.0f), 0);
    EXPECT_EQ(StatusTextAlpha(-0.01f), 0);

    AppState& s = GlobalAppState;
    PostStatus("Undo", 1.5f);
    PostStatus("Redo", 1.5f);  // the later one replaces it
    for (int frame = 0; frame < 29; ++frame) TickStatusLine(0.05);
    EXPECT_EQ(s.statusMessage, "Redo");
    EXPECT_GT(s.statusTime, 0.0f);
    TickStatusLine(0.05);
    TickStatusLine(0.05);
    EXPECT_LE(s.statusTime, 0.0f);

    // The audio output's own text comes in for 5 s and is emptied.
    LiveAudioOutput.statusText = "Could not open audio device";
    TickStatusLine(0.016);
    EXPECT_EQ(s.statusMessage, "Could not open audio device");
    EXPECT_FLOAT_EQ(s.statusTime, 5.0f);
    EXPECT_TRUE(LiveAudioOutput.statusText.empty());
}

// A new play takes down the notice of an earlier play's dropouts (it spoke
// of what no longer plays), and leaves any other message up; so too the
// notice still held back behind an alert, which would otherwise come up
// once the alert's time runs out, in the new play.
TEST_F(FrameWorkTest, ANewPlayTakesDownTheLastPlaysDropoutNotice) {
    AppState& s = GlobalAppState;
    struct Case {
        const char* shown;
        bool behindAlert;  // posted while an alert shows: it waits
        bool takenDown;
    };
    const char* dropouts = "Playback could not keep up: 2 dropouts, 120 ms of sound lost";
    const Case cases[] = {
        {dropouts, false, true},
        {"Auto-saved (backup)", false, false},
        {dropouts, true, true},
        {"Auto-saved (backup)", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.behindAlert ? ", behind an alert" : ""));
        s.statusTime = 0.0f;
        s.statusAlert.clear();
        s.statusWaiting.clear();
        s.statusWaitingTime = 0.0f;
        if (c.behindAlert) PostStatus("Save failed", 1.0f, StatusRank::Alert);
        PostStatus(c.shown, 5.0f);
        LiveAudioOutput.dropoutNoticeEnded = true;
        TickStatusLine(0.016);
        EXPECT_FALSE(LiveAudioOutput.dropoutNoticeEnded) << "taken once";
        // The alert's time runs out.
        if (c.behindAlert)
            for (int frame = 0; frame < 30; ++frame) TickStatusLine(0.05);
        EXPECT_EQ(s.statusTime > 0.0f && s.statusMessage == c.shown, !c.takenDown) << s.statusMessage;
    }
}

// A dialog holds the loop inside one frame, so the frame after it is as
// long as the dialog was open. A message posted as the dialog closed (or
// just before it opened) was worn off by that one frame: after 7 s in the
// chooser "Save failed" never showed. It must show its full time once the
// dialog is gone.
TEST_F(FrameWorkTest, AMessageShowsItsFullTimeAfterADialog) {
    struct Case {
        const char* text;
        float seconds;
        double dialogSeconds;
    };
    const Case cases[] = {
        {"Save failed \xE2\x80\x94 Not a regular file: /x/P.kvproj", 6.0f, 1.0},
        {"Save failed \xE2\x80\x94 Not a regular file: /x/P.kvproj", 6.0f, 7.0},
        {"Not saved: the project \"Chase\" is left as it was", 3.0f, 7.0},
        // Posted before the question it explains, which stayed open.
        {"This project was changed on disk since it was opened", 6.0f, 30.0},
    };
    constexpr double kFrame = 1.0 / 60.0;
    AppState& s = GlobalAppState;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s.statusMessage.clear();
        s.statusTime = 0.0f;
        // The frame that runs the dialog: its title-bar pass comes after.
        PostStatus(c.text, c.seconds);
        TickStatusLine(kFrame);
        // The next frame measures the dialog's time too; the dialog says
        // how long it held the loop.
        s.loopHeldSeconds += c.dialogSeconds;
        TickStatusLine(c.dialogSeconds + kFrame);
        double shown = kFrame;
        while (s.statusTime > 0.0f && shown < 60.0) {
            TickStatusLine(kFrame);
            shown += kFrame;
        }
        EXPECT_EQ(s.statusMessage, c.text);
        EXPECT_NEAR(shown, c.seconds, 0.15) << "seconds shown after the dialog closed";
    }
}

// A software renderer on a busy machine draws a frame a second or slower.
// Counted as a tenth of a second each, the open's 4 s "Project opened" stayed
// up for 40 s, and a build's result posted meanwhile waited behind it and ran
// out unseen. Slow frames count whole; only a dialog's hold is left out.
TEST_F(FrameWorkTest, AMessageLastsItsTimeAtSlowFrames) {
    AppState& s = GlobalAppState;
    const char* stopped = "Build stopped at event 3 of 9: 3 rebuilt, the rest as before";
    for (const double frame : {0.25, 0.5, 1.0}) {
        SCOPED_TRACE(frame);
        s.statusMessage.clear();
        s.statusTime = 0.0f;
        s.statusWaiting.clear();
        s.statusWaitingTime = 0.0f;
        PostStatus("Project opened", 4.0f, StatusRank::Alert);
        double elapsed = 0.0;
        while (s.statusTime > 0.0f && elapsed < 60.0) {
            TickStatusLine(frame);
            elapsed += frame;
        }
        EXPECT_NEAR(elapsed, 4.0, frame + 0.01) << "seconds the open's message stayed";
        // The build that B started ends a few seconds later.
        for (int i = 0; i < 2; ++i) TickStatusLine(frame);
        PostStatus(stopped, 3.0f);
        TickStatusLine(frame);
        EXPECT_EQ(s.statusMessage, stopped);
        EXPECT_GT(s.statusTime, 0.0f);
    }
}

// "Playback could not keep up: N dropouts" took the one status slot and
// pushed a save failure off it. A failure or a refusal keeps the slot for
// its time: a plain notice posted meanwhile (dropouts,
// the output's device text) waits behind it and shows afterwards for what
// is left of its own time; a notice an alert covered comes back the same
// way; an alert replaces anything; a slot written directly replaces all.
TEST_F(FrameWorkTest, ANoticeWaitsBehindAFailureOrARefusal) {
    // New, Save and Open: the result the program posts itself.
    enum class From { Notice, Alert, Output, Direct, New, Save, Open };
    struct Post {
        double at;
        const char* text;
        float seconds;
        From from;
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;
        std::vector<std::pair<double, const char*>> shown;  // at these times ("" nothing)
    };
    const char* failed = "Save failed \xE2\x80\x94 No space left on device";
    const char* dropouts = "Playback could not keep up: 3 dropouts";
    const char* refused = "Not saved: a build is running";
    const Case cases[] = {
        {"dropouts after a save failure",
         {{0.0, failed, 3.0f, From::Alert}, {1.0, dropouts, 5.0f, From::Notice}},
         {{0.5, failed}, {2.8, failed}, {3.2, dropouts}, {5.8, dropouts}, {6.2, ""}}},
        {"the device's text after a refusal",
         {{0.0, refused, 3.0f, From::Alert}, {0.5, "Audio device lost", 5.0f, From::Output}},
         {{1.0, refused}, {2.8, refused}, {3.2, "Audio device lost"}, {5.3, "Audio device lost"}, {5.7, ""}}},
        {"a notice whose time ran out while it waited",
         {{0.0, refused, 3.0f, From::Alert}, {1.0, "Undo", 1.5f, From::Notice}},
         {{2.0, refused}, {2.8, refused}, {3.2, ""}}},
        {"an alert replaces an alert",
         {{0.0, "Not built: a build is running", 3.0f, From::Alert}, {1.0, failed, 3.0f, From::Alert}},
         {{0.5, "Not built: a build is running"}, {1.5, failed}, {3.8, failed}, {4.2, ""}}},
        {"a notice an alert covered comes back",
         {{0.0, "Export complete", 5.0f, From::Notice}, {1.0, refused, 3.0f, From::Alert}},
         {{0.5, "Export complete"}, {2.0, refused}, {4.2, "Export complete"}, {4.8, "Export complete"},
          {5.2, ""}}},
        {"a notice replaces a notice",
         {{0.0, "Undo", 1.5f, From::Notice}, {0.5, "Redo", 1.5f, From::Notice}},
         {{1.0, "Redo"}, {1.8, "Redo"}, {2.2, ""}}},
        {"a slot written directly replaces the alert and what waits",
         {{0.0, failed, 3.0f, From::Alert}, {0.5, dropouts, 5.0f, From::Notice}, {1.0, "Opened", 4.0f, From::Direct}},
         {{1.5, "Opened"}, {3.2, "Opened"}, {4.8, "Opened"}, {5.2, ""}}},
        {"a notice after the alert's time is over shows at once",
         {{0.0, refused, 1.0f, From::Alert}, {2.0, "Undo", 1.5f, From::Notice}},
         {{0.5, refused}, {1.5, ""}, {2.5, "Undo"}, {3.7, ""}}},
        // What a designer asked for is said at once, over an earlier refusal.
        {"a new project's result replaces a refusal",
         {{0.0, refused, 3.0f, From::Alert}, {1.0, "", 0.0f, From::New}},
         {{0.5, refused}, {1.5, "New project"}}},
        {"a save's result replaces a refusal",
         {{0.0, refused, 3.0f, From::Alert}, {1.0, "", 0.0f, From::Save}},
         {{0.5, refused}, {1.5, "Project saved"}}},
        {"an open's result replaces a refusal",
         {{0.0, refused, 3.0f, From::Alert}, {1.0, "", 0.0f, From::Open}},
         {{0.5, refused}, {1.5, "Project opened"}}},
    };
    // A saved project for the opens, and a place for the saves.
    test::TempDir files;
    std::string saved;
    {
        CurrentProject.events.resize(1);
        testing::internal::CaptureStdout();
        const bool wrote = SaveProject(files.file("Reel"));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(wrote);
        saved = GlobalAppState.projectPath;
    }
    constexpr double kFrame = 0.05;
    AppState& s = GlobalAppState;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::size_t next = 0;
        std::size_t check = 0;
        for (int frame = 0; frame < 200; ++frame) {
            const double t = frame * kFrame;
            for (; next < c.posts.size() && c.posts[next].at <= t + 1e-9; ++next) {
                const Post& post = c.posts[next];
                if (post.from == From::Notice) PostStatus(post.text, post.seconds);
                if (post.from == From::Alert) PostStatus(post.text, post.seconds, StatusRank::Alert);
                if (post.from == From::Output) LiveAudioOutput.statusText = post.text;
                if (post.from == From::Direct) {
                    s.statusMessage = post.text;
                    s.statusTime = post.seconds;
                }
                if (post.from == From::New || post.from == From::Save || post.from == From::Open) {
                    testing::internal::CaptureStdout();
                    if (post.from == From::New) NewProject();
                    if (post.from == From::Save) {
                        CurrentProject.events.resize(1);
                        s.projectPath = saved;  // its own file: nothing to ask
                        EXPECT_TRUE(SaveProject(saved));
                    }
                    if (post.from == From::Open) {
                        EXPECT_TRUE(OpenProject(saved));
                    }
                    testing::internal::GetCapturedStdout();
                }
            }
            TickStatusLine(kFrame);
            for (; check < c.shown.size() && c.shown[check].first <= t + 1e-9; ++check) {
                SCOPED_TRACE(c.shown[check].first);
                EXPECT_EQ(s.statusTime > 0.0f ? s.statusMessage : std::string(), c.shown[check].second);
            }
        }
        EXPECT_EQ(check, c.shown.size());
    }
}

// A device whose callback reports underflows: the count reaches the status
// line once, in the warning colour, and is not said again frame after frame.
TEST_F(FrameWorkTest, DropoutsReachTheStatusLineOnce) {
    AppState& s = GlobalAppState;
    AudioOutput& output = LiveAudioOutput;
    // The output's dropouts and what was said of them, as at the start.
    const auto forgetDropouts = [&] {
        output.underflows.store(0);
        output.playsSeen.store(0);
        for (PlayLoss& play : output.playLoss) {
            play.play.store(0);
            play.gaps.store(0);
            play.unmeasured.store(0);
            play.lostMicroseconds.store(0);
        }
        output.playTold = PlayToldLoss{};
        output.earlierTold = PlayToldLoss{};
    };
    forgetDropouts();
    output.realtimeSaid = true;  // a refusal has its own test
    std::vector<float> block(2 * 64);
    for (int i = 0; i < 3; ++i) OutputStreamCallback(block.data(), nullptr, 64, 0.0, kOutputUnderflowStatus, &output);

    ::testing::internal::CaptureStdout();
    TickStatusLine(0.016);
    const std::string said = s.statusMessage;
    const float time = s.statusTime;
    s.statusMessage = "Project saved";  // a later message replaces it
    for (int frame = 0; frame < 120; ++frame) TickStatusLine(0.016);
    const std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(said, "Playback could not keep up: 3 dropouts");
    EXPECT_EQ(StatusTextColor(said), Rgb(0xFFC864));
    EXPECT_FLOAT_EQ(time, 5.0f);
    EXPECT_EQ(s.statusMessage, "Project saved") << "no new dropout: nothing said again";
    EXPECT_EQ(log, "[Audio] playback could not keep up: 3 dropouts\n");
    forgetDropouts();
    output.realtimeRefused.store(false);
    output.realtimeSaid = false;
}

// With no audio output the status line says why for as long as it lasts:
// said at the start, it stayed 5 s, then the footer was empty while nothing
// played, and Space played nothing and said nothing with a project's
// "Project opened" still up. Each case: what the output says, the frames
// after, and what the footer must show then.
TEST_F(FrameWorkTest, NoAudioOutputIsSaidForAsLongAsItLasts) {
    AppState& s = GlobalAppState;
    AudioOutput& output = LiveAudioOutput;
    const auto shown = [&] {
        switch (FooterLeftCase(s, SoundLibrary)) {
            case FooterLeft::NoOutput: return s.audioOutputStatus;
            case FooterLeft::Status: return s.statusMessage;
            default: return std::string();
        }
    };
    const auto run = [&shown](double seconds, const std::string& want) {
        for (double t = 0.0; t < seconds; t += 0.05) {
            TickStatusLine(0.05);
            if (shown() != want) return "at " + std::to_string(t) + " s: \"" + shown() + "\"";
        }
        return std::string();
    };
    for (const char* down : {"Could not open audio device", kSilentServerStatus}) {
        SCOPED_TRACE(down);
        output.statusText = down;
        output.downStatus = down;
        EXPECT_EQ(run(12.0, down), "") << "said, and still said after its message's time";
        // A project opened: its message, then the output's again.
        PostStatus("Project opened", 4.0f);
        EXPECT_EQ(run(3.5, "Project opened"), "");
        EXPECT_EQ(run(0.4, "Project opened"), "") << "fading";
        for (int frame = 0; frame < 3; ++frame) TickStatusLine(0.05);
        EXPECT_EQ(run(8.0, down), "") << "after the notice";
        // Space over a notice says why nothing is heard.
        PostStatus("Project opened", 4.0f);
        TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
        EXPECT_TRUE(s.playing);
        EXPECT_EQ(shown(), down) << "Space says why the play is silent";
        TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
        EXPECT_EQ(run(2.9, down), "");
        // The notice it covered has the rest of its time, then the output's
        // status is back.
        for (int frame = 0; frame < 30; ++frame) TickStatusLine(0.05);
        EXPECT_EQ(run(6.0, down), "");
        // An output opens: nothing more is said of it.
        output.downStatus.clear();
        TickStatusLine(0.05);
        s.statusTime = 0.0f;
        EXPECT_EQ(shown(), "");
        PostStatus("Project opened", 4.0f);
        TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
        EXPECT_EQ(shown(), "Project opened") << "Space with an output says nothing";
        TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
        s.statusTime = 0.0f;
    }
}

TEST_F(FrameWorkTest, QueuedLibraryFoldersWaitTwoFrames) {
    PendingLibraryFolders.push_back({"/nowhere/Rain", true, -1});
    FrameLibraryFolders();
    FrameLibraryFolders();
    EXPECT_EQ(PendingLibraryFolders.size(), 1u) << "the first two frames draw before any scan";
    FrameLibraryFolders();
    EXPECT_TRUE(PendingLibraryFolders.empty());
}

// The timeline's background picker asks for a delete: held while a job or
// an export reads the events, then one undo step and the selection kept on
// the same events.
TEST_F(FrameWorkTest, PendingDeleteWaitsThenDeletesWithOneUndoStep) {
    AppState& s = GlobalAppState;
    for (const char* blocker : {"job", "export"}) {
        SCOPED_TRACE(blocker);
        Reset();
        CurrentProject.events.resize(3);
        CurrentProject.events[2].time = 7.0f;
        s.selectedEvents = {0, 2};
        s.selectedEvent = 2;
        s.pendingDeleteEvent = 1;
        if (std::string(blocker) == "job") {
            StartWaitingJob();
        } else {
            s.exportRunning.store(true);
        }
        FramePendingDelete();
        EXPECT_EQ(s.pendingDeleteEvent, 1);
        EXPECT_EQ(CurrentProject.events.size(), 3u);
        EXPECT_TRUE(UndoStack.empty());

        s.backgroundJob.cancel.store(true);
        EndBackgroundJob(s.backgroundJob);
        s.exportRunning.store(false);
        FramePendingDelete();
        EXPECT_EQ(s.pendingDeleteEvent, -1);
        ASSERT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_FLOAT_EQ(CurrentProject.events[1].time, 7.0f);
        EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{0, 1}));
        EXPECT_EQ(s.selectedEvent, 1);
        EXPECT_EQ(UndoStack.size(), 1u);
        EXPECT_TRUE(s.unsavedChanges);
        EXPECT_TRUE(s.audioUpdateRequested.load());
    }

    // An index past the list is dropped without an edit.
    Reset();
    CurrentProject.events.resize(1);
    s.pendingDeleteEvent = 4;
    FramePendingDelete();
    EXPECT_EQ(s.pendingDeleteEvent, -1);
    EXPECT_EQ(CurrentProject.events.size(), 1u);
    EXPECT_TRUE(UndoStack.empty());
    EXPECT_FALSE(s.audioUpdateRequested.load());
}

// Auditioning one layer: playback stops 0.1 s after the layer's end, and
// once stopped the audition is over.
TEST_F(FrameWorkTest, AuditionStopsJustAfterItsLayer) {
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    LayerResult layer;
    layer.startTime = 1.0f;
    layer.duration = 0.5f;
    CurrentProject.results = {layer};
    struct Case {
        const char* name;
        std::int32_t soloLayer;
        bool ready;
        bool stops;
    };
    const Case cases[] = {
        {"the layer", 0, true, true},
        {"engine not ready", 0, false, false},
        {"no such layer", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.ready.store(c.ready);
        engine.soloVoice = 0;
        s.soloLayer = c.soloLayer;
        s.playing = true;
        s.playhead = 1.0f;
        for (int frame = 0; frame < 20 && s.playing; ++frame) FrameTransport(0.05);
        EXPECT_EQ(s.playing, !c.stops);
        if (c.stops) {
            // In the first frame past the layer's end plus 0.1 s.
            EXPECT_GT(s.playhead, 1.6f);
            EXPECT_LT(s.playhead, 1.66f);
            EXPECT_FALSE(EnginePlaying(engine));
        }
        s.playing = false;
        FrameTransport(0.1);
        EXPECT_EQ(s.soloLayer, -1);
        EXPECT_EQ(engine.soloVoice, -1);
    }
    engine.ready.store(false);
}

// A sink in memory stands in for the display texture.
struct NullSink : VideoFrameSink {
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t*, int, int) override {}
    void* View() override { return this; }
};

class FrameVideoTest : public FrameWorkTest {
protected:
    void SetUp() override {
        FrameWorkTest::SetUp();
        GlobalVideoPlayer.device = &sink_;
        test::TestVideoSpec spec;  // 3 s at 10 fps
        video_ = dir_.file("shot.mkv");
        ASSERT_TRUE(test::WriteTestVideo(video_, spec));
        notVideo_ = dir_.file("notes.mkv");
        ASSERT_TRUE(test::WriteBytes(notVideo_, "this is not a video"));
        ::testing::internal::CaptureStdout();  // the loader's "[Video]" lines
    }
    void TearDown() override {
        // The capture also holds the failures' own messages: give them back.
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(out.c_str(), stdout);
        FrameWorkTest::TearDown();
        GlobalVideoPlayer.device = nullptr;
    }
    static TraceAnalysis ValidRead() {
        TraceAnalysis read;
        read.valid = true;
        read.frames.resize(4);
        return read;
    }

    // A case of a project with one event from a clean state, its closes
    // counted.
    void StartCloseCase() {
        Reset();
        closes_ = 0;
        GlobalAppState.platformHooks.closeWindow = [this] { ++closes_; };
        CurrentProject.events.resize(1);
    }
    // A close now asks (the prompt shows, the window stays) or closes.
    void ExpectCloseAsks(bool asks) {
        AppState& s = GlobalAppState;
        s.CloseRequested = true;
        FrameCloseRequest();
        EXPECT_EQ(s.unsavedPromptState, asks ? 1 : 0);
        EXPECT_EQ(closes_, asks ? 0 : 1);
        DeleteCrashLock();
    }

    NullSink sink_;
    test::TempDir dir_;
    std::string video_;
    std::string notVideo_;
    int closes_ = 0;
};

TEST_F(FrameVideoTest, TheProjectsVideoLoadsAtItsOffset) {
    AppState& s = GlobalAppState;
    const std::string error =
        "Error: couldn't decode the project's video (codec not supported on this system) \u2014 use an H.264 "
        ".mp4 proxy";
    struct Case {
        const char* name;
        std::string path;
        bool loads;
        std::string status;
    };
    const Case cases[] = {
        {"a video", video_, true, ""},
        {"a missing file is passed over quietly", dir_.file("gone.mkv"), false, ""},
        {"a file that does not decode", notVideo_, false, error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        s.pendingVideoPath = c.path;
        s.pendingVideoStart = 2.5f;
        FrameProjectVideo();
        EXPECT_EQ(GlobalVideoPlayer.loaded, c.loads);
        EXPECT_EQ(s.videoPath, c.loads ? c.path : "");
        if (c.loads) {
            EXPECT_FLOAT_EQ(GlobalVideoPlayer.timelineOffset, 2.5f);
        }
        EXPECT_EQ(s.statusMessage, c.status);
        if (!c.status.empty()) {
            EXPECT_FLOAT_EQ(s.statusTime, 8.0f);
        }
        EXPECT_TRUE(s.pendingVideoPath.empty());
        EXPECT_FLOAT_EQ(s.pendingVideoStart, 0.0f);
    }
}

// A dropped (or chosen) video lengthens the project but never shortens it,
// takes its rate, shows the whole project and drops the old picture's read.
TEST_F(FrameVideoTest, ADroppedVideoSetsLengthRateAndView) {
    AppState& s = GlobalAppState;
    struct Case {
        const char* name;
        float projectDuration;
        float offset;  // kept from the video before
        float duration;
    };
    const Case cases[] = {
        {"longer project kept", 30.0f, 0.0f, 30.0f},
        {"shorter project lengthened", 2.0f, 0.0f, 3.0f},
        {"the offset counts", 3.5f, 1.0f, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        CurrentProject.totalDuration = c.projectDuration;
        CurrentProject.fps = 25.0f;
        GlobalVideoPlayer.timelineOffset = c.offset;
        s.viewStart = 1.0f;
        s.viewEnd = 2.0f;
        s.playhead = 1.5f;
        s.traceAnalysis = ValidRead();
        s.dropState.droppedVideo = video_;
        FrameDroppedVideo();
        EXPECT_TRUE(GlobalVideoPlayer.loaded);
        EXPECT_EQ(s.videoPath, video_);
        EXPECT_TRUE(s.dropState.droppedVideo.empty());
        EXPECT_FLOAT_EQ(CurrentProject.totalDuration, c.duration);
        EXPECT_FLOAT_EQ(CurrentProject.fps, 10.0f);
        EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
        EXPECT_FLOAT_EQ(s.viewEnd, c.duration);
        EXPECT_FLOAT_EQ(s.playhead, 0.0f);
        EXPECT_FALSE(s.traceAnalysis.valid) << "the read was of the old picture";
    }
}

// One that does not open or decode leaves the working video, its read, its
// path and the project as they were; the message says which for 8 s.
TEST_F(FrameVideoTest, AFailedImportKeepsTheWorkingVideo) {
    AppState& s = GlobalAppState;
    test::TestVideoSpec soundOnly;
    soundOnly.frames = 0;
    soundOnly.toneRate = 48000;
    soundOnly.toneSeconds = 0.5;
    const std::string sound = dir_.file("sound.mkv");
    ASSERT_TRUE(test::WriteTestVideo(sound, soundOnly));
    struct Case {
        const char* name;
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {"a text file named as a video", notVideo_, "Error: not a video file"},
        {"a missing file", dir_.file("gone.mp4"), "Error: not a video file"},
        {"a container without a picture", sound,
         "Error: couldn't decode this video (codec not supported on this system) \u2014 use an H.264 .mp4 proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        s.dropState.droppedVideo = video_;
        FrameDroppedVideo();
        ASSERT_TRUE(GlobalVideoPlayer.loaded);
        s.traceAnalysis = ValidRead();
        s.selectedDetections = {1};
        s.playhead = 1.5f;
        // A seek decodes within a time budget: on a loaded machine it may
        // take a few frames to land.
        for (int frame = 0; frame < 200 && std::abs(GlobalVideoPlayer.currentFrameTime - 1.5f) > 1e-4f; ++frame)
            GlobalVideoPlayer.Seek(1.5f);
        ASSERT_FLOAT_EQ(GlobalVideoPlayer.currentFrameTime, 1.5f);
        s.dropState.droppedVideo = c.path;
        FrameDroppedVideo();
        EXPECT_TRUE(GlobalVideoPlayer.loaded);
        EXPECT_FLOAT_EQ(GlobalVideoPlayer.currentFrameTime, 1.5f) << "the picture shown stays";
        EXPECT_EQ(s.videoPath, video_);
        EXPECT_TRUE(TraceReadValid(s));
        EXPECT_EQ(s.selectedDetections.size(), 1u);
        EXPECT_FLOAT_EQ(CurrentProject.totalDuration, 30.0f);
        EXPECT_FLOAT_EQ(s.playhead, 1.5f);
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_FLOAT_EQ(s.statusTime, 8.0f);
        EXPECT_TRUE(s.dropState.droppedVideo.empty());
    }
}

// The review's selections point into the read of the picture that goes: a
// new video and an unloaded one both clear them.
TEST_F(FrameVideoTest, ANewOrResetVideoClearsThePictureReview) {
    AppState& s = GlobalAppState;
    const auto review = [&](std::int32_t sourceFilter) {
        s.selectedDetections = {0, 2};
        s.traceMarqueeBaseDetections = {1};
        s.traceMenuDetections = {2};
        s.activeTraceMarkerKind = 0;
        s.activeTraceMarkerIndex = 2;
        s.traceSourceFilter = sourceFilter;
        s.traceImportRequested = true;
    };
    const auto expectCleared = [&](std::int32_t sourceFilter) {
        EXPECT_TRUE(s.selectedDetections.empty());
        EXPECT_TRUE(s.traceMarqueeBaseDetections.empty());
        EXPECT_TRUE(s.traceMenuDetections.empty());
        EXPECT_EQ(s.activeTraceMarkerKind, -1);
        EXPECT_EQ(s.activeTraceMarkerIndex, -1);
        EXPECT_EQ(s.traceSourceFilter, sourceFilter);
        EXPECT_FALSE(s.traceImportRequested);
    };
    struct Case {
        const char* name;
        bool reset;  // else a dropped video
        std::int32_t filterBefore;
        std::int32_t filterAfter;
    };
    const Case cases[] = {
        {"dropped, suggestions only shown", false, 0, -1},
        {"dropped, markers only shown", false, 1, 1},
        {"reset, suggestions only shown", true, 0, -1},
        {"reset, both shown", true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_TRUE(GlobalVideoPlayer.Load(video_.c_str()));
        s.videoPath = video_;
        review(c.filterBefore);
        if (c.reset) {
            s.videoChangePending = true;
            FrameVideoReset();
        } else {
            s.dropState.droppedVideo = video_;
            FrameDroppedVideo();
            ASSERT_TRUE(GlobalVideoPlayer.loaded);
        }
        expectCleared(c.filterAfter);
    }
}

TEST_F(FrameVideoTest, ADroppedVideoWaitsForTheJobAndTheExport) {
    AppState& s = GlobalAppState;
    CurrentProject.totalDuration = 1.0f;
    s.dropState.droppedVideo = video_;
    StartWaitingJob();
    FrameDroppedVideo();
    s.backgroundJob.cancel.store(true);
    EndBackgroundJob(s.backgroundJob);
    s.exportRunning.store(true);
    FrameDroppedVideo();
    EXPECT_FALSE(GlobalVideoPlayer.loaded);
    EXPECT_EQ(s.dropState.droppedVideo, video_);
    EXPECT_FLOAT_EQ(CurrentProject.totalDuration, 1.0f);
    s.exportRunning.store(false);
    FrameDroppedVideo();
    EXPECT_TRUE(GlobalVideoPlayer.loaded);
    EXPECT_FLOAT_EQ(CurrentProject.totalDuration, 3.0f);
}

// Unloading the video closes it with its read; a project just opened keeps
// the read it brought for the video it names.
TEST_F(FrameVideoTest, VideoReset) {
    AppState& s = GlobalAppState;
    struct Case {
        const char* name;
        std::string openedVideo;  // pendingVideoPath left by an open
        bool markers;
        bool readKept;
        std::int32_t tab;
    };
    const Case cases[] = {
        {"unloaded", "", false, false, 0},
        {"unloaded with markers imported", "", true, false, 1},
        {"a project opened with its read", "/films/reel2.mov", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        ASSERT_TRUE(GlobalVideoPlayer.Load(video_.c_str()));
        s.videoPath = video_;
        s.traceAnalysis = ValidRead();
        s.activeTab = 1;
        if (c.markers) s.markerEvents.resize(1);
        s.pendingVideoPath = c.openedVideo;
        s.videoChangePending = true;
        FrameVideoReset();
        EXPECT_FALSE(s.videoChangePending);
        EXPECT_FALSE(GlobalVideoPlayer.loaded);
        EXPECT_TRUE(s.videoPath.empty());
        EXPECT_EQ(TraceReadValid(s), c.readKept);
        EXPECT_EQ(s.activeTab, c.tab);
    }
}

// The project file names its video: loading, replacing or unloading one is a
// change a close asks about and the end of a session backs up. A video
// imported into a saved project once closed without a question and was in
// no backup; the unload button's was back at the next open.
TEST_F(FrameVideoTest, LoadingOrUnloadingTheVideoIsAChangeACloseAsksAboutAndABackupKeeps) {
    AppState& s = GlobalAppState;
    const std::string other = dir_.file("other.mkv");
    test::TestVideoSpec longer;
    longer.frames = 40;
    ASSERT_TRUE(test::WriteTestVideo(other, longer));
    // DropUnloadable: the file probes as a video, but its load fails (no
    // display target to show it in).
    enum class Act { Drop, DropUnloadable, Unload, OpenersVideo, NewProject };
    struct Case {
        const char* name;
        bool savedWithVideo;
        Act act;
        std::string dropped;  // for Drop
        bool asks;
        std::string backupVideo;  // what the backup names, when it asks
    };
    const Case cases[] = {
        {"a video imported into a saved project", false, Act::Drop, video_, true, video_},
        {"the video replaced", true, Act::Drop, other, true, other},
        {"the video unloaded", true, Act::Unload, "", true, ""},
        {"a file that is no video", false, Act::Drop, notVideo_, false, ""},
        {"a file that is no video, the video kept", true, Act::Drop, notVideo_, false, ""},
        // A failed load is no change while there was no video: a mark here
        // once asked about a project the file still describes.
        {"a video that fails to load, none before", false, Act::DropUnloadable, other, false, ""},
        {"a video that fails to load in place of the video", true, Act::DropUnloadable, other, true, ""},
        {"the video an open brings", false, Act::OpenersVideo, "", false, ""},
        {"the video a new project closes", true, Act::NewProject, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        StartCloseCase();
        if (c.savedWithVideo) {
            s.dropState.droppedVideo = video_;
            FrameDroppedVideo();
            ASSERT_EQ(s.videoPath, video_);
        }
        ASSERT_TRUE(SaveProject(dir.file("Film/Film.kvproj")));
        const std::string project = s.projectPath;
        ASSERT_FALSE(s.unsavedChanges);
        switch (c.act) {
            case Act::Drop:
                s.dropState.droppedVideo = c.dropped;
                FrameDroppedVideo();
                break;
            case Act::DropUnloadable:
                GlobalVideoPlayer.device = nullptr;
                s.dropState.droppedVideo = c.dropped;
                FrameDroppedVideo();
                GlobalVideoPlayer.device = &sink_;
                ASSERT_FALSE(GlobalVideoPlayer.loaded);
                break;
            case Act::Unload:
                UnloadVideo(s);
                FrameVideoReset();
                ASSERT_FALSE(GlobalVideoPlayer.loaded);
                break;
            case Act::OpenersVideo:
                s.pendingVideoPath = video_;
                FrameProjectVideo();
                ASSERT_TRUE(GlobalVideoPlayer.loaded);
                break;
            case Act::NewProject:
                NewProject();
                FrameVideoReset();
                ASSERT_FALSE(GlobalVideoPlayer.loaded);
                break;
        }
        EXPECT_EQ(BackUpBeforeTermination(), c.asks) << "a session ended now backs up";
        if (c.asks) {
            Project backup;
            std::string text;
            const ProjectLoadResult read = ReadProjectFile(BackupPath(project, 1), backup, text);
            ASSERT_TRUE(read.ok);
            EXPECT_EQ(read.videoPath, c.backupVideo);
        }
        ExpectCloseAsks(c.asks);
    }
}

// The project file keeps the master volume, the video's path and the work
// area: each writer of them is a change a close asks about and the end of a
// session backs up. The transport bar's volume handle (its drag and its
// double click), the video chosen at the open in place of one no longer
// where the file says, and a scene chosen or left (the work area's setter)
// once left the window equal to its file: Alt+F4, Ctrl+W and SIGTERM lost
// them without a question or a backup.
TEST_F(FrameVideoTest, EveryWriterOfAValueTheFileKeepsIsAChangeACloseAsksAboutAndABackupKeeps) {
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    enum class Act {
        DragMasterVolume,
        DoubleClickMasterVolume,
        MasterVolumeLeftAsItIs,
        VideoFound,
        VideoNotFound,
        WorkArea,
        WorkAreaAsItIs
    };
    struct Case {
        const char* name;
        Act act;
        bool asks;
        float backupGain;  // what the backup keeps, when it asks
        std::string backupVideo;
        float backupIn = -1.0f;
    };
    const Case cases[] = {
        {"the master volume dragged", Act::DragMasterVolume, true, 0.5f - 0.008f * 25.0f, ""},
        {"the master volume double-clicked back to 0 dB", Act::DoubleClickMasterVolume, true, 1.0f, ""},
        {"the master volume dragged against its end", Act::MasterVolumeLeftAsItIs, false, 0.0f, ""},
        {"the video found again at the open", Act::VideoFound, true, 0.5f, video_},
        {"the video dialog cancelled at the open", Act::VideoNotFound, false, 0.0f, ""},
        {"the work area set", Act::WorkArea, true, 0.5f, "", 2.0f},
        {"the work area set to what it is", Act::WorkAreaAsItIs, false, 0.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        StartCloseCase();
        SetMasterGain(s, engine, c.act == Act::MasterVolumeLeftAsItIs ? 0.0f : 0.5f);
        s.SetWorkArea(-1.0f, -1.0f);
        // The file names a video that is no longer where it says.
        s.videoPath = dir.file("Moved/shot.mkv");
        ASSERT_TRUE(SaveProject(dir.file("Film/Film.kvproj")));
        const std::string project = s.projectPath;
        s.videoPath.clear();
        ASSERT_FALSE(s.unsavedChanges);
        switch (c.act) {
            case Act::DragMasterVolume: SetMasterGain(s, engine, DragMasterGain(engine.masterGain, -25.0f)); break;
            case Act::DoubleClickMasterVolume: SetMasterGain(s, engine, 1.0f); break;
            case Act::MasterVolumeLeftAsItIs: SetMasterGain(s, engine, DragMasterGain(engine.masterGain, -25.0f)); break;
            case Act::WorkArea: s.SetWorkArea(2.0f, 5.0f); break;
            case Act::WorkAreaAsItIs: s.SetWorkArea(-1.0f, -1.0f); break;
            case Act::VideoFound:
            case Act::VideoNotFound: {
                int asked = 0;
                const std::string chosen = c.act == Act::VideoFound ? video_ : std::string();
                s.platformHooks.openVideoDialog = [&] {
                    ++asked;
                    return chosen;
                };
                ASSERT_TRUE(OpenProject(project));
                EXPECT_EQ(asked, 1);
                FrameProjectVideo();  // the next frame
                EXPECT_EQ(GlobalVideoPlayer.loaded, c.act == Act::VideoFound);
                break;
            }
        }
        const bool backedUp = BackUpBeforeTermination();
        EXPECT_EQ(backedUp, c.asks) << "a session ended now backs up";
        if (backedUp && c.asks) {
            const std::string backup = BackupPath(project, 1);
            Project kept;
            std::string text;
            const ProjectLoadResult read = ReadProjectFile(backup, kept, text);
            EXPECT_TRUE(read.ok);
            EXPECT_EQ(read.videoPath, c.backupVideo);
            const ProjectSessionSettings session = ReadProjectSessionSettings(backup);
            EXPECT_FLOAT_EQ(session.masterGain, c.backupGain);
            EXPECT_FLOAT_EQ(session.workAreaIn, c.backupIn);
        }
        ExpectCloseAsks(c.asks);
    }
    SetMasterGain(s, engine, 1.0f);
    s.SetWorkArea(-1.0f, -1.0f);
}

// The picture plays while the playhead is inside its span, pauses outside
// it, and is parked at its start when playback reaches the project's end.
TEST_F(FrameVideoTest, PlaybackCarriesThePicture) {
    AppState& s = GlobalAppState;
    VideoPlayer& video = GlobalVideoPlayer;
    ASSERT_TRUE(video.Load(video_.c_str()));
    video.timelineOffset = 1.0f;  // shows from 1 s to 4 s
    CurrentProject.totalDuration = 4.5f;
    s.playing = true;
    s.playhead = 0.5f;
    FrameTransport(0.25);
    EXPECT_FALSE(video.decoder->playing) << "before its span";
    FrameTransport(0.25);
    FrameTransport(0.25);  // 1.25
    EXPECT_TRUE(video.decoder->playing);
    while (s.playhead < 4.0f) FrameTransport(0.25);
    EXPECT_FALSE(video.decoder->playing) << "past its end";
    EXPECT_TRUE(s.playing);
    FrameTransport(0.25);
    FrameTransport(0.25);  // 4.5: the end
    EXPECT_FALSE(s.playing);
    EXPECT_FLOAT_EQ(s.playhead, 0.0f);
    EXPECT_FALSE(video.decoder->playing);
    EXPECT_NEAR(video.currentFrameTime, 0.0f, 1e-4f);
}

}  // namespace
}  // namespace korvel
