#include "app/frame_work.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "app/background_job.h"
#include "app/drops.h"
#include "app/launcher.h"
#include "app/update_check.h"
#include "engine/bed_event.h"
#include "engine/render_job.h"
#include "engine/voice_sync.h"
#include "library/brightness_probe.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "library/missing_sources.h"
#include "library/palettes.h"
#include "platform/realtime.h"
#include "playback/audio_output.h"
#include "playback/export_job.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/chains.h"
#include "presets/demo_content.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "app/theme.h"
#include "picture/ref_audio.h"
#include "picture/trace_analysis.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "playback/mixer_publishing.h"
#include "project/file_io.h"

// [SECTION] Edit guard and frame state
// [SECTION] Start-up frames, library folders, video, drops
// [SECTION] Scene links, beds, deletes, rebuilds and renders
// [SECTION] The running job, the export, upkeep and transport
// [SECTION] Close, open and the end of the frame
// [SECTION] Status line

namespace korvel {

// [SECTION] Edit guard and frame state

FrameWorkState FrameWork;
FrameCommandStepHooks FrameCommandSteps;

bool UiMayEditProject(const AppState& state) {
    return !state.backgroundJob.active.load(std::memory_order_acquire) &&
           !state.exportRunning.load(std::memory_order_acquire);
}

namespace {

// How long the export's progress shows "done" before the completion runs.
constexpr double kExportCompleteHold = 0.8;

}  // namespace

namespace {

// The live output's clock now, with the sound heard when this frame is
// expected on the screen, for as long as frames last.
OutputClockReading ReadLiveOutputClock(double frameSeconds) {
    const double now = ClockSeconds();
    FrameWork.clockReadAt = now;
    // A stopped window waits for input between frames: not frames of the
    // picture's pace.
    if (GlobalAppState.playing || FrameWork.stopRunsOn) FrameWork.frameLasts.Note(frameSeconds);
    return ReadOutputClock(LiveAudioOutput, now, now + FrameWork.presentation.Expected(),
                           FrameWork.frameLasts.Expected());
}

// The output tells a stop's end a few milliseconds after the stop (its
// thread writes the play's fade at once, after all the server holds). Waited
// for here, the frame drawn at the stop can already be the last one, where
// the sound ends nearer it than the next: on a loaded machine frames come
// 55-70 ms apart, and the next frame came up to 70 ms after the sound had
// ended. Bounded, so that a late output only leaves the picture to the next
// frame, as before. The reading is for when this frame reaches the screen.
constexpr double kStopEndWait = 0.030;

OutputClockReading AwaitStopEnd(std::uint64_t serial) {
    const double readAt = FrameWork.clockReadAt;
    const double started = ClockSeconds();
    for (;;) {
        const double now = ClockSeconds();
        const double shownAt = readAt + FrameWork.presentation.Expected() + (now - started);
        const OutputClockReading reading =
            ReadOutputClock(LiveAudioOutput, now, shownAt, FrameWork.frameLasts.Expected());
        const bool told = reading.heard.endsAt >= 0.0 && reading.heard.serial == serial;
        if (!reading.running || told || now - started >= kStopEndWait) return reading;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void PresentationDelay::Note(double delay) {
    if (!std::isfinite(delay)) return;
    seconds[next] = std::clamp(delay, 0.0, kLongest);
    next = (next + 1) % kFrames;
    count = std::min(count + 1, kFrames);
}

double PresentationDelay::Expected() const {
    if (count == 0) return 0.0;
    double sorted[kFrames];
    std::copy(seconds, seconds + count, sorted);
    std::nth_element(sorted, sorted + count / 2, sorted + count);
    return sorted[count / 2];
}

void NoteFramePresented(double now) {
    if (FrameWork.clockReadAt < 0.0) return;
    FrameWork.presentation.Note(now - FrameWork.clockReadAt);
    FrameWork.clockReadAt = -1.0;
}

bool RunFrameWork(double frameSeconds, bool mouseButtonDown) {
    FrameFirstFrameWork();
    TakeUpdateCheckResult();
    FrameLauncherDecision();
    FrameLibraryFolders();
    FrameVideoReset();
    FrameProjectVideo();
    FrameDroppedVideo();
    FrameDroppedSounds();
    FrameSceneLinks();
    FrameBedLayers(mouseButtonDown);
    FramePendingDelete();
    FrameCacheRebuild();
    FrameBedLoading();
    FrameRenderRequest();
    if (!FrameRunningJob()) return false;
    FrameJoinIdleWorker();
    FrameExportFinished();
    FrameIdleUpkeep();
    FramePlayClock(frameSeconds, ReadLiveOutputClock(frameSeconds));
    if (FrameCommandSteps.first) FrameCommandSteps.first();
    FrameCloseRequest();
    if (FrameCommandSteps.second) FrameCommandSteps.second();
    FrameProjectToOpen();
    FramePicture();
    return true;
}

// [SECTION] Start-up frames, library folders, video, drops

namespace {

// The engine follows the rate the preferences (or an opened project) chose.
void MatchEngineRateToProject() {
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    if (state.projectSampleRate == engine.sampleRate) return;
    // The mixer's own copy of the rate moves with it.
    SetPlaybackSampleRate(engine, state.projectSampleRate);
    // The audio thread may already run: the reset lands between blocks.
    RequestReverbReset(engine.reverbRequests, engine.sampleRate);
    SetOutputSampleRate(LiveAudioOutput, static_cast<std::uint32_t>(std::max(engine.sampleRate.load(), 0)));
}

void StartDailyUpdateCheck() { MaybeStartAutomaticUpdateCheck(static_cast<std::int64_t>(std::time(nullptr))); }

// Runs one start-up step; a step that throws (a file that exhausts memory)
// is reported once and passed over, so the steps after it still run.
void RunFirstFrameStep(const FirstFrameStep& step) {
    std::string reason;
    try {
        step.run();
        return;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    std::printf("[Startup] %s failed: %s\n", step.name, reason.c_str());
    std::fflush(stdout);
    PostStatus(std::string("Start-up: ") + step.name + " failed (" + reason + ")", 8.0f);
}

}  // namespace

std::vector<FirstFrameStep> FirstFrameSteps = {
    {"reading the library cache", [] { InitLibraryCache(SoundLibrary); }},
    {"loading the preferences", [] { LoadPreferences(); }},
    // Both fill the folders the lists are read from.
    {"moving the preset folders", MigrateLegacyPresetFolders},
    {"installing the demo content", [] { InstallDemoContent(false); }},
    {"reading the recipes", [] { ReloadRecipes(); }},
    {"reading the chains", [] { ReloadChains(); }},
    {"setting the output rate", MatchEngineRateToProject},
    {"starting the update check", StartDailyUpdateCheck},
};

void FrameFirstFrameWork() {
    // Each step is marked done as it ends, failed or not: a later frame
    // neither runs it again nor loses the steps after it.
    while (!FrameWork.firstFrameDone) {
        const auto next = static_cast<std::size_t>(FrameWork.firstFrameSteps);
        if (next >= FirstFrameSteps.size()) {
            FrameWork.firstFrameDone = true;
            break;
        }
        RunFirstFrameStep(FirstFrameSteps[next]);
        ++FrameWork.firstFrameSteps;
    }
}

void FrameLauncherDecision() {
    if (!FrameWork.firstFrameDone || FrameWork.launcherChecked) return;
    AppState& state = GlobalAppState;
    FrameWork.launcherChecked = true;
    // A project from the command line or a hand-over is what this start is for.
    const bool projectComing = !state.PendingOpenPath.empty() || !state.parkedOpenPath.empty();
    if (state.showLauncherOnStartup && !state.launcherDismissed && !projectComing) state.launcherOpen = true;
}

void FrameLibraryFolders() {
    // The folders the preferences and the demo content queue wait two
    // frames, so the first frames draw before any scan starts.
    if (FrameWork.frameCounter < 2) {
        ++FrameWork.frameCounter;
        return;
    }
    if (!PendingLibraryFolders.empty()) ProcessPendingLibraryFolders(SoundLibrary);
}

namespace {

constexpr float kVideoErrorSeconds = 8.0f;

// The reference audio follows the mixer's reference strip.
void ApplyRefAudioGain() { PublishRefAudioGain(LivePlaybackEngine); }

// The review's selections and menus point into the read of the picture that
// goes; the marker choice and a pending import go with them.
void ClearPictureReview(AppState& state) {
    state.selectedDetections.clear();
    state.traceMarqueeBaseDetections.clear();
    state.traceMenuDetections.clear();
    state.activeTraceMarkerKind = -1;
    state.activeTraceMarkerIndex = -1;
    if (state.traceSourceFilter == 0) state.traceSourceFilter = -1;
    state.traceImportRequested = false;
}

}  // namespace

void FrameVideoReset() {
    AppState& state = GlobalAppState;
    if (!state.videoChangePending) return;
    state.videoChangePending = false;
    // A project just opened brings its own read of the video it names
    // (waiting in pendingVideoPath): only a read still running on the old
    // video is stopped then. Otherwise the read belongs to the video that
    // goes.
    if (state.traceRunning.load(std::memory_order_acquire) || state.pendingVideoPath.empty()) {
        CancelTraceAnalysis(state);
    }
    state.traceReadStopped = false;
    GlobalVideoPlayer.Close();
    state.videoPath.clear();
    ClearPictureReview(state);
    if (state.activeTab == 1 && !TraceReadValid(state) && state.markerEvents.empty()) state.activeTab = 0;
}

void FrameProjectVideo() {
    AppState& state = GlobalAppState;
    if (state.pendingVideoPath.empty()) return;
    const std::string path = std::exchange(state.pendingVideoPath, std::string());
    VideoPlayer& video = GlobalVideoPlayer;
    // A file that is not there was already offered to the video dialog by
    // the open; it is passed over quietly.
    if (IsFileReadable(path)) {
        if (video.Load(path.c_str())) {
            state.videoPath = path;
            video.timelineOffset = state.pendingVideoStart;
            ApplyRefAudioGain();
        } else {
            PostStatus("Error: couldn't decode the project's video (codec not supported on this system) "
                       "\u2014 use an H.264 .mp4 proxy",
                       kVideoErrorSeconds, StatusRank::Alert);
        }
    } else if (const FileKind kind = KindOfFile(path); IsSpecialFile(kind)) {
        PostStatus(NotAFileText(path, kind), kVideoErrorSeconds);
    }
    state.pendingVideoStart = 0.0f;
}

void FrameDroppedVideo() {
    AppState& state = GlobalAppState;
    DropState& drop = state.dropState;
    // A new video changes the project's length and rate: it waits while a
    // job or an export reads the project.
    if (drop.droppedVideo.empty() || !UiMayEditProject(state)) return;
    const std::string path = std::exchange(drop.droppedVideo, std::string());
    if (const FileKind kind = KindOfFile(path); IsSpecialFile(kind)) {
        PostStatus(NotAFileText(path, kind), kVideoErrorSeconds);
        return;
    }
    // The working video, its read and its path stay until the new file is
    // known to open.
    const VideoProbe probe = ProbeVideoFile(path.c_str());
    if (probe == VideoProbe::NotVideo) {
        PostStatus("Error: not a video file", kVideoErrorSeconds, StatusRank::Alert);
        return;
    }
    const bool opens = probe == VideoProbe::Opens;
    VideoPlayer& video = GlobalVideoPlayer;
    if (opens) {
        CancelTraceAnalysis(state);
        if (video.loaded) video.Close();
    }
    if (!opens || !video.Load(path.c_str())) {
        PostStatus("Error: couldn't decode this video (codec not supported on this system) "
                   "\u2014 use an H.264 .mp4 proxy",
                   kVideoErrorSeconds, StatusRank::Alert);
        if (opens) {
            // The old one is closed already: the project no longer has the
            // video its file names.
            if (!state.videoPath.empty()) state.unsavedChanges = true;
            state.videoPath.clear();
            ClearPictureReview(state);
        }
        return;
    }
    ApplyRefAudioGain();
    ClearPictureReview(state);
    state.videoPath = path;
    // The file names the video, its place, and the rate and length it gives
    // the project: none of it is in the undo history.
    state.unsavedChanges = true;
    Project& project = CurrentProject;
    // Never shortened: events past the picture's end keep their place.
    project.totalDuration = std::max(video.timelineOffset + video.duration, project.totalDuration);
    project.fps = video.fps;
    state.viewStart = 0.0f;
    state.viewEnd = project.totalDuration;
    state.playhead = 0.0f;
}

void FrameDroppedSounds() {
    AppState& state = GlobalAppState;
    // HandleDroppedAudio holds the drop itself while a job or an export runs.
    HandleDroppedAudio(state, CurrentProject, SoundLibrary, LivePlaybackEngine, FrameDropOperations);
}

// [SECTION] Scene links, beds, deletes, rebuilds and renders

void FrameSceneLinks() {
    Project& project = CurrentProject;
    const auto sceneCount = static_cast<std::int32_t>(project.scenes.size());
    for (Event& event : project.events) {
        if (event.sceneLink < 0) continue;
        if (event.sceneLink >= sceneCount) {
            event.sceneLink = -1;
            continue;
        }
        const Scene& scene = project.scenes[static_cast<std::size_t>(event.sceneLink)];
        // A build may be reading these: only a real change is written.
        const float duration = scene.outTime - scene.inTime;
        if (event.time != scene.inTime) event.time = scene.inTime;
        if (event.syncOffset != 0.0f) event.syncOffset = 0.0f;
        if (event.duration != duration) event.duration = duration;
    }
}

void FrameBedLayers(bool mouseButtonDown) {
    Project& project = CurrentProject;
    if (mouseButtonDown || !UiMayEditProject() || project.events.empty()) return;
    bool changed = false;
    for (std::size_t i = 0; i < project.events.size(); ++i) {
        if (!IsKind(project.events[i].shape, EventKind::Bed)) continue;
        if (SyncBedEventLayers(project, static_cast<std::int32_t>(i), GlobalAppState.protectSilence)) changed = true;
    }
    if (changed) GlobalAppState.audioUpdateRequested.store(true, std::memory_order_release);
}

void FramePendingDelete() {
    // The timeline's background picker asks for a delete here; the request
    // waits while the edit guard is closed.
    AppState& state = GlobalAppState;
    if (state.pendingDeleteEvent < 0 || !UiMayEditProject(state)) return;
    const std::int32_t index = std::exchange(state.pendingDeleteEvent, -1);
    Project& project = CurrentProject;
    const auto count = static_cast<std::int32_t>(project.events.size());
    if (index >= count) return;
    PushUndo("Delete");
    state.RemoveEventFromSelection(index);
    project.DeleteEvent(index);
    RemoveEventVoices({index}, count);
    state.audioUpdateRequested.store(true, std::memory_order_release);
}

void FrameCacheRebuild() {
    AppState& state = GlobalAppState;
    if (!state.audioUpdateRequested.load(std::memory_order_acquire) || !UiMayEditProject(state)) return;
    // Cleared first; a refused start (the picture analysis runs) keeps it,
    // so the frame tries again.
    state.audioUpdateRequested.store(false);
    if (!RebuildCacheAsync("Updating audio...", false)) state.audioUpdateRequested.store(true);
}

void FrameBedLoading() {
    AppState& state = GlobalAppState;
    // Kept until a job can start: a picture read would refuse it silently.
    if (state.pendingBedLayout < 0 || !UiMayEditProject(state) || !CanStartBackgroundJob()) return;
    const std::int32_t event = std::exchange(state.pendingBedLayout, -1);
    if (event >= static_cast<std::int32_t>(CurrentProject.events.size())) return;
    StartBackgroundJob("Loading bed\u2026", [event] { RunRenderEventJob(event); }, false, -1.0f);
}

void FrameRenderRequest() {
    AppState& state = GlobalAppState;
    if (state.pendingRenderMode <= 0 || !UiMayEditProject(state) || state.traceRunning.load()) return;
    RenderRequest request;
    request.mode = std::exchange(state.pendingRenderMode, 0);
    request.eventList = std::move(state.pendingRenderEvents);
    state.pendingRenderEvents.clear();
    if (request.mode == kRenderRebuildEvent && !request.eventList.empty()) request.eventIndex = request.eventList[0];

    state.lockAfterBuild = true;
    if (state.activeTab == 1) state.activeTab = 0;
    // The library tab marks a folder gone when the build finds it gone,
    // not up to a folder check later.
    RefreshPaletteFolderFlags(SoundLibrary);
    Project& project = CurrentProject;
    if (request.mode == kRenderRebuildAll) {
        for (Event& event : project.events) event.locked = false;
    }
    if (state.HasWorkArea()) {
        request.rangeStart = state.workAreaIn;
        request.rangeEnd = state.workAreaOut;
    }
    request.full = request.mode == kRenderBuild || request.mode == kRenderRebuildAll;
    const char* label = request.mode == kRenderRebuildAll                                       ? "Rebuilding..."
                        : request.mode == kRenderRebuildEvent || request.mode == kRenderEventList ? "Rebuilding event..."
                                                                                                  : "Building...";
    const std::int32_t mode = request.mode;
    const auto listed = static_cast<std::int32_t>(request.eventList.size());
    const bool full = request.full;
    StartBackgroundJob(label, [request = std::move(request)] { RunRenderJob(request); }, true, -1.0f,
                       JobKind::Build);
    // A Build's step waits for this job's end to know whether it changed anything.
    ArmJobUndo();

    BackgroundJob& job = state.backgroundJob;
    PlaybackEngine& engine = LivePlaybackEngine;
    if (full) {
        job.revealBuildProgress = true;
        engine.ready.store(false, std::memory_order_release);
        engine.voicesRendered.store(0);
        engine.voiceCount.store(0);
        project.builtResultCount.store(0);
        job.jobEventsDone.store(0);
        job.jobEventTotal.store(0);
    } else if (mode == kRenderEventList) {
        job.revealBuildProgress = true;
        job.revealByBuiltLayers = true;
        project.results.reserve(project.results.size() + 48 * static_cast<std::size_t>(listed) + 64);
        job.jobEventsDone.store(0);
        job.jobEventTotal.store(listed);
    }
}

// [SECTION] The running job, the export, upkeep and transport

namespace {

// How long a frozen job's overlay shows its full bar after the work ended.
constexpr double kFrozenJobHold = 0.8;

void FinishJob(AppState& state) {
    EndBackgroundJob(state.backgroundJob);
    FrameWork.jobEnded = true;
    int placeholders = 0;
    for (const LayerResult& layer : CurrentProject.results)
        if (layer.isSketch) ++placeholders;
    const std::string message = PlaceholderMessage(placeholders, !SoundLibrary.palettes.empty());
    if (!message.empty()) PostStatus(message, 8.0f);
    BackgroundJob& job = state.backgroundJob;
    SettleJobUndo(!job.builtEvents.empty() || job.droppedLayers);
    if (!job.doneStatus.empty()) PostStatus(std::exchange(job.doneStatus, std::string()), 3.0f);
    // A build may have met files removed since the last check: the card
    // lists them now, not after a restart.
    ForgetExistenceChecks();
    ScanMissingSources(true, UiClockSeconds());
    if (state.lockAfterBuild) {
        // An event the job never reached (another one rebuilt alone, the rest
        // of a stopped build) has no new sound to protect.
        std::vector<Event>& events = CurrentProject.events;
        for (std::int32_t index : job.builtEvents)
            if (index >= 0 && static_cast<std::size_t>(index) < events.size())
                events[static_cast<std::size_t>(index)].locked = true;
        state.lockAfterBuild = false;
    }
}

}  // namespace

std::string PlaceholderMessage(int placeholders, bool libraryHasPalettes) {
    if (placeholders <= 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, "%s \xe2\x80\x94 %d placeholder clip%s",
                  libraryHasPalettes ? "Some files unreadable" : "No palette", placeholders,
                  placeholders == 1 ? "" : "s");
    return text;
}

void SnapshotCopyFinished(BackgroundJob& job, bool copied, void* view) {
    job.snapshotView = copied ? view : nullptr;
    job.snapshotRequested = false;
}

bool FrameRunningJob() {
    AppState& state = GlobalAppState;
    BackgroundJob& job = state.backgroundJob;
    if (!job.active.load()) return true;
    const bool live = job.revealBuildProgress;
    if (FrameWork.escapePressed) CancelJobOnEscape(job);

    if (job.done.load(std::memory_order_acquire)) {
        if (job.worker.joinable()) job.worker.join();
        bool end = live;
        if (!live) {
            if (job.progress.load() >= 0.0f) job.progress.store(1.0f);
            const double now = UiClockSeconds();
            if (job.doneTime == 0.0) job.doneTime = now;
            end = now - job.doneTime >= kFrozenJobHold;
        }
        if (end) {
            FinishJob(state);
            return true;
        }
    }

    if (live) {
        LaunchBackgroundJobWorker(job);
        return true;
    }
    // The frame a frozen job starts in is the picture it shows: its worker
    // waits until that frame has been copied.
    if (job.snapshotRequested) return true;
    LaunchBackgroundJobWorker(job);
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Tick();
    return false;
}

void FrameJoinIdleWorker() {
    AppState& state = GlobalAppState;
    BackgroundJob& job = state.backgroundJob;
    if (!job.active.load() && !state.traceRunning.load() && job.worker.joinable()) job.worker.join();
}

void FrameExportFinished() {
    AppState& state = GlobalAppState;
    // Escape stops a running export as it stops a job.
    if (FrameWork.escapePressed) StopExport(state);
    if (!state.exportRunning.load(std::memory_order_acquire) || !state.exportDone.load(std::memory_order_acquire)) {
        return;
    }
    JoinExportThread(state.exportThread);
    if (state.exportProgress.load() >= 0.0f) state.exportProgress.store(1.0f);
    const double now = UiClockSeconds();
    if (state.exportDoneTime == 0.0) state.exportDoneTime = now;
    if (now - state.exportDoneTime < kExportCompleteHold) return;
    state.exportRunning.store(false);
    state.exportDone.store(false);
    state.exportDoneTime = 0.0;
    if (state.exportCompleteCallback) {
        auto callback = std::move(state.exportCompleteCallback);
        state.exportCompleteCallback = nullptr;
        callback();
    }
}

void FrameIdleUpkeep() {
    const double now = UiClockSeconds();
    if (!GlobalAppState.backgroundJob.active.load()) {
        UpdateLibrary(SoundLibrary, now);
        ScanMissingSources(false, now);
    }
    UpdateSourceWeightsAndLayers(now);
}

namespace {

// Playback past the auditioned layer's end by this much stops it.
constexpr float kAuditionTail = 0.1f;
// Near its end a video's last frames may lag the transport: it is not put
// back in step there.
constexpr double kVideoEndMargin = 0.3;
// A picture further behind the sound than this at a stop had lost it (slow
// decoding): the playhead stops nearer the sound instead.
constexpr double kStopPictureLag = 0.25;

// A stop's sound ends within the server's buffer and a fade; a clock that
// has not said so by then (a device that stopped answering) is not waited
// for any longer.
constexpr double kLongestStopRunOn = 1.0;

void StopPlayback(AppState& state, PlaybackEngine& engine) {
    state.playing = false;
    SetEnginePlaying(engine, false);
    GlobalVideoPlayer.Pause();
}

// The sound after a stop runs on to the output's fade: the playhead follows
// the heard clock there and stops where the sound ends; the picture follows
// the playhead. False once it has (or when the clock no longer speaks of
// this play).
bool RunOnAfterStop(AppState& state, PlaybackEngine& engine, const OutputClockReading& output) {
    // A sound that ends nearer this frame's picture than the next one's ends
    // with this frame: its last picture shows a frame later otherwise, when
    // the window draws a frame seldom (a loaded machine, 70-90 ms late).
    const HeardPosition& heard = output.heardMidway.ended ? output.heardMidway : output.heard;
    const bool sameCue = output.running && heard.valid && !EnginePlaying(engine) &&
                         heard.serial == EngineLocates(engine) && state.playhead == FrameWork.clockPlayhead;
    if (!sameCue || output.at - FrameWork.stopRunOnSince > kLongestStopRunOn) return false;
    const double t = GetPlaybackTime(engine, &heard);
    state.playhead = static_cast<float>(std::max(t, static_cast<double>(state.playhead)));
    return !heard.ended;
}

// A stop while the engine's clock ran: from the clock's last reading the
// playhead and the picture (paused by the stop) follow the sound to its end.
void BeginRunOnAfterStop() {
    FrameWork.stopRunsOn = true;
    FrameWork.stopRunOnSince = FrameWork.clockReadingAt;
    FrameWork.clockPlaying = false;
}

// The picture shows the frame of the transport's time `t` (the sound being
// heard): its clock is put on `t` every frame, and it is moved outright when
// the frame it shows is more than half a frame away (a jump, or decoding
// that fell behind), unless it holds the last frame before damage.
void SyncVideo(double t, bool wasInside) {
    VideoPlayer& video = GlobalVideoPlayer;
    if (!video.loaded) return;
    const double start = video.timelineOffset;
    const double end = start + video.duration;
    if (t >= start && t < end) {
        if (!wasInside) {
            video.Seek(static_cast<float>(t));
            video.Play();
        }
        video.FollowClock(static_cast<float>(t));
        video.Tick();
        if (!video.ShowsTime(static_cast<float>(t)) && t < end - kVideoEndMargin) {
            video.Seek(static_cast<float>(t));
            video.Play();
        }
    } else if (wasInside) {
        video.Pause();
    }
}

}  // namespace

OutputClockReading ReadOutputClock(const AudioOutput& output, double now, double shownAt, double lasts) {
    OutputClockReading reading;
    reading.at = now;
    // While the output's worker reopens, its fields are the worker's.
    reading.running = AudioOutputIdle(output) && output.open && !output.streamFailed.load(std::memory_order_relaxed);
    if (reading.running) {
        reading.heardNow = ReadHeardPosition(output, now);
        reading.heard = shownAt > now ? ReadHeardPosition(output, shownAt) : reading.heardNow;
        reading.heardMidway = lasts > 0.0 ? ReadHeardPosition(output, shownAt + 0.5 * lasts) : reading.heard;
    }
    return reading;
}

OutputClockReading ReadOutputClock(const AudioOutput& output, double now) { return ReadOutputClock(output, now, now); }

void FrameTransport(double frameSeconds) { FrameTransport(frameSeconds, ReadLiveOutputClock(frameSeconds)); }

void FrameTransport(double frameSeconds, const OutputClockReading& output) {
    FramePlayClock(frameSeconds, output);
    FramePicture();
}

void FramePlayClock(double frameSeconds, const OutputClockReading& output) {
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    VideoPlayer& video = GlobalVideoPlayer;
    // Every frame, not only the player's ticks: a reference track retired
    // by a close while a block read it goes once the block has ended.
    FreeRetiredRefAudio();
    const bool ready = engine.ready.load(std::memory_order_acquire);
    FrameWork.pictureWasInside = video.loaded && state.playhead >= video.timelineOffset &&
                                 state.playhead < video.timelineOffset + video.duration;
    // A playhead moved since the stop button (a click elsewhere) stays.
    if (state.playhead != FrameWork.clockPlayhead) FrameWork.zeroAfterStop = false;
    // The playhead as the last frame left it: no command moved it since.
    const bool playedOn = FrameWork.clockPlaying && state.playing && state.playhead == FrameWork.clockPlayhead &&
                          EngineLocates(engine) == FrameWork.clockSerial;
    // Stopped since the last frame's picture step (a button, drawn after
    // it), the engine's clock running: the sound runs on as after the key.
    const bool stoppedBetweenFrames = FrameWork.clockPlaying && !state.playing &&
                                      state.playhead == FrameWork.clockPlayhead &&
                                      FrameWork.clockReadingAt >= 0.0 && !EnginePlaying(engine);
    if (stoppedBetweenFrames) BeginRunOnAfterStop();
    FrameWork.clockPlaying = state.playing;
    if (FrameWork.stopRunsOn && (state.playing || !RunOnAfterStop(state, engine, output))) {
        FrameWork.stopRunsOn = false;
        if (!state.playing && video.loaded) video.Pause();
    } else if (stoppedBetweenFrames && video.loaded && FrameWork.pictureWasInside) {
        video.Play();
    }
    if (state.playing) {
        // The clock of the sound being heard when the engine plays into an
        // open stream; the frame's otherwise (no device, or a lost one), and
        // the engine is located there so that it picks up where the picture
        // is. An engine not yet built plays on too (the video's own sound).
        const bool engineClock = EnginePlaying(engine) && output.running;
        double t = engineClock ? GetPlaybackTime(engine, &output.heard)
                               : static_cast<double>(state.playhead) + frameSeconds;
        double heardNow = t;
        if (engineClock) {
            if (output.heardNow.valid) heardNow = std::min(t, GetPlaybackTime(engine, &output.heardNow));
            // The time read ahead moves with the measured delay, which the
            // frames' uneven drawing moves both ways: within one play it
            // never takes the picture back.
            if (playedOn) t = std::max(t, static_cast<double>(state.playhead));
        }
        if (!engineClock) LocatePlayback(engine, t);
        // The meters show the block being heard too.
        engine.meterFrame = engineClock ? static_cast<std::int64_t>(t * engine.sampleRate.load()) : -1;
        state.playhead = static_cast<float>(t);
        FrameWork.heardAtReading = heardNow;
        FrameWork.clockReadingAt = engineClock ? output.at : -1.0;
        if (t >= static_cast<double>(CurrentProject.totalDuration)) {
            state.playhead = 0.0f;
            StopPlayback(state, engine);
            LocatePlayback(engine, 0.0);
            video.Seek(0.0f);
        }
    }
    if (!state.playing) engine.meterFrame = -1;

    // Auditioning one layer: it ends with playback, and playback stops just
    // after the layer does.
    if (state.soloLayer >= 0) {
        if (!state.playing) {
            state.soloLayer = -1;
            if (engine.soloVoice != -1) {
                engine.soloVoice = -1;
                PublishMixerSettings(engine);
            }
        } else if (ready && state.soloLayer < static_cast<std::int32_t>(CurrentProject.results.size())) {
            const LayerResult& layer = CurrentProject.results[static_cast<std::size_t>(state.soloLayer)];
            if (state.playhead > layer.startTime + layer.duration + kAuditionTail) StopPlayback(state, engine);
        }
    }

    // While the sound runs on, the engine stays where the stop left it: a
    // locate would end the clock the playhead follows. So too once the
    // picture has stopped on the frame nearest the sound's end, until the
    // sound has been heard to it: the locate's fade, written over what the
    // server holds, would cut the stop's own (1 stop in 20 on a sink that
    // cannot rewind ended at full level).
    // The stop button's return to 0 waits for the same: the picture at 0
    // while the play is still heard would be out of step with it.
    const bool stopSounds = output.heardNow.endsAt >= 0.0 && !output.heardNow.ended;
    if (!state.playing && !FrameWork.stopRunsOn && !stopSounds) {
        if (std::exchange(FrameWork.zeroAfterStop, false)) {
            state.playhead = 0.0f;
            if (video.loaded) {
                video.Pause();
                video.Seek(0.0f);
            }
        }
        LocatePlayback(engine, static_cast<double>(state.playhead));
    }
    if (!state.backgroundJob.active.load() && !state.exportRunning.load() && ready)
        StreamVoicesNearPlayhead(engine, CurrentProject.results.data(),
                                 static_cast<std::int32_t>(CurrentProject.results.size()));
    FrameWork.clockPlayhead = state.playhead;
    FrameWork.clockSerial = EngineLocates(engine);
}

void FramePicture() {
    AppState& state = GlobalAppState;
    VideoPlayer& video = GlobalVideoPlayer;
    if (state.playing || FrameWork.stopRunsOn) {
        SyncVideo(state.playhead, FrameWork.pictureWasInside);
        return;
    }
    // Stopped by a command since the clock was read, the engine's clock
    // running: the sound runs on to the fade the output places, and the
    // playhead and the picture with it (RunOnAfterStop).
    if (FrameWork.clockPlaying && state.playhead == FrameWork.clockPlayhead && FrameWork.clockReadingAt >= 0.0 &&
        !EnginePlaying(LivePlaybackEngine)) {
        BeginRunOnAfterStop();
        // The live clock only (a test's reading stands in for a device).
        if (FrameWork.clockReadAt >= 0.0) {
            const OutputClockReading told = AwaitStopEnd(EngineLocates(LivePlaybackEngine));
            const bool runsOn = !told.running || told.heard.endsAt < 0.0 ||
                                RunOnAfterStop(state, LivePlaybackEngine, told);
            FrameWork.clockPlayhead = state.playhead;
            if (!runsOn) {
                // The sound ends nearer this frame than the next: the
                // picture stops here, on the frame of its end.
                FrameWork.stopRunsOn = false;
                if (video.loaded) video.Pause();
                return;
            }
        }
        if (video.loaded && FrameWork.pictureWasInside) video.Play();
        SyncVideo(state.playhead, FrameWork.pictureWasInside);
        return;
    }
    // Stopped since the clock was read (a key, the end of an audition) with
    // no engine clock, and the playhead left where the clock put it: that
    // time was read ahead,
    // for a frame of sound that the stop keeps from being heard. The picture
    // stays on the frame already shown, and the playhead goes to its time
    // (so that the stopped picture, which follows the playhead, stays too),
    // unless that frame lies past the sound heard by now, or so far behind
    // the sound that the picture had lost it.
    if (FrameWork.clockPlaying && state.playhead == FrameWork.clockPlayhead &&
        static_cast<double>(state.playhead) > FrameWork.heardAtReading) {
        const double heardFrom = FrameWork.heardAtReading;
        double heardBy = heardFrom;
        if (FrameWork.clockReadingAt >= 0.0) heardBy += std::max(0.0, ClockSeconds() - FrameWork.clockReadingAt);
        heardBy = std::min(heardBy, static_cast<double>(state.playhead));
        double stopAt = heardFrom;
        if (video.loaded && FrameWork.pictureWasInside && video.currentFrameTime >= 0.0f) {
            const double shown = static_cast<double>(video.timelineOffset) + video.currentFrameTime;
            stopAt = std::clamp(shown, heardFrom - kStopPictureLag, heardBy);
        }
        state.playhead = static_cast<float>(stopAt);
        LocatePlayback(LivePlaybackEngine, stopAt);
        FrameWork.clockPlayhead = state.playhead;
    }
    FrameWork.clockPlaying = false;
    if (video.loaded) video.Tick();  // shows the frame at its current position
}


// [SECTION] Close, open and the end of the frame

void FrameCloseRequest() {
    AppState& state = GlobalAppState;
    if (!state.CloseRequested) return;
    // An export is never cut off: the close waits, the loop kept busy by the
    // export, until the frame has seen it finish.
    if (state.exportRunning.load(std::memory_order_acquire)) return;
    state.CloseRequested = false;
    if (HasUnsavedWork(state, CurrentProject)) {
        state.unsavedPromptState = 1;
        state.quitAfterPrompt = true;
        return;
    }
    if (!state.platformHooks.closeWindow) return;
    // Workers first, so the preferences are written with nothing running.
    StopWorkers();
    SavePrefs();
    state.platformHooks.closeWindow();
}

void FrameProjectToOpen() {
    AppState& state = GlobalAppState;
    if (state.PendingOpenPath.empty() || !UiMayEditProject(state)) return;
    // A project given at start waits for the first frame to be on screen:
    // reading a large one takes seconds the window would otherwise stay blank.
    if (FrameWork.frameCounter < 2) return;
    // The launcher would stay open behind the project that came in.
    CloseLauncher(state);
    if (HasUnsavedWork(state, CurrentProject)) {
        state.parkedOpenPath = std::move(state.PendingOpenPath);
        state.PendingOpenPath.clear();
        state.unsavedPromptState = 1;
        return;
    }
    OpenProject(std::exchange(state.PendingOpenPath, std::string()));
}

void FrameEndOfFrame() {
    DropState& drop = GlobalAppState.dropState;
    // A dropped folder is offered to the library tab for one frame; one that
    // no tab took says where it would have been.
    if (!drop.droppedFolderPaths.empty()) PostStatus(kFolderDropElsewhereStatus, 4.0f);
    drop.droppedFolderPaths.clear();
    EndDropHoverFrame(drop);
}

// [SECTION] Status line

bool StatusAlertShowing(const AppState& state) {
    // Code that writes the slot directly replaces an alert as a post does.
    return state.statusTime > 0.0f && !state.statusAlert.empty() && state.statusAlert == state.statusMessage;
}

void PostStatus(const std::string& text, float seconds, StatusRank rank) {
    AppState& state = GlobalAppState;
    if (rank == StatusRank::Notice && StatusAlertShowing(state)) {
        state.statusWaiting = text;
        state.statusWaitingTime = seconds;
        return;
    }
    if (rank == StatusRank::Alert && state.statusTime > 0.0f && !StatusAlertShowing(state)) {
        // The notice it covers still has its say afterwards.
        state.statusWaiting = state.statusMessage;
        state.statusWaitingTime = state.statusTime;
    } else if (rank == StatusRank::Notice) {
        state.statusWaiting.clear();
    }
    state.statusMessage = text;
    state.statusTime = seconds;
    state.statusAlert = rank == StatusRank::Alert ? text : std::string();
    state.statusAlertHeldCommand = 0;
    if (rank == StatusRank::Alert) state.statusAlertPostedAt = UiClockSeconds();
}

std::string BusyOverlayStatus(const AppState& state) {
    const BackgroundJob& job = state.backgroundJob;
    // Posted in a later frame than the one that began the job: the open's own
    // word, posted as it starts loading, is in the picture already.
    if (!StatusAlertShowing(state) || state.statusAlertPostedAt <= job.startTime) return {};
    return state.statusMessage;
}

namespace {

void BringUpWaitingNotice(AppState& state) {
    if (state.statusWaiting.empty()) return;
    const bool alertInSlot = !state.statusAlert.empty() && state.statusAlert == state.statusMessage;
    if (alertInSlot && state.statusTime > 0.0f) {
        if (state.statusWaitingTime <= 0.0f) state.statusWaiting.clear();  // its time ran out while it waited
        return;
    }
    if (alertInSlot && state.statusWaitingTime > 0.0f) {
        state.statusMessage = state.statusWaiting;
        state.statusTime = state.statusWaitingTime;
        state.statusAlert.clear();
    }
    // A notice whose time ran out, or a slot written directly (which
    // replaces everything), leaves nothing waiting.
    state.statusWaiting.clear();
    state.statusWaitingTime = 0.0f;
}

}  // namespace

void TickStatusLine(double frameSeconds) {
    AppState& state = GlobalAppState;
    // A message posted as a dialog closed would otherwise lose the whole
    // time the dialog was open at the next frame. A slow frame (a software
    // renderer on a busy machine) is read like any other, or a 4 s message
    // stays up for a minute at a frame a second and hides what follows.
    const double held = std::exchange(state.loopHeldSeconds, 0.0);
    const auto frame = static_cast<float>(std::clamp(frameSeconds - held, 0.0, kLongestStatusFrame));
    if (state.statusTime > 0.0f) state.statusTime -= frame;
    if (state.statusWaitingTime > 0.0f) state.statusWaitingTime -= frame;
    BringUpWaitingNotice(state);
    AudioOutput& output = LiveAudioOutput;
    if (AudioOutputIdle(output)) {
        if (!output.statusText.empty()) {
            PostStatus(output.statusText, 5.0f);
            output.statusText.clear();
        }
        // While the worker tries again the last answer stands.
        state.audioOutputStatus = output.downStatus;
    }
    if (std::string video = TakeVideoStatus(GlobalVideoPlayer); !video.empty()) PostStatus(video, 5.0f);
    // An earlier play's dropouts do not speak of the play that began.
    if (TakeDropoutNoticeEnded(output)) {
        if (state.statusMessage.rfind(kDropoutNoticeStart, 0) == 0) state.statusTime = 0.0f;
        if (state.statusWaiting.rfind(kDropoutNoticeStart, 0) == 0) state.statusWaitingTime = 0.0f;
    }
    const std::uint32_t starved = LivePlaybackEngine.starvedVoices.load(std::memory_order_relaxed);
    if (std::string playback = TakePlaybackWarning(output, ClockSeconds(), starved); !playback.empty())
        PostStatus(playback, 5.0f);
    // Nobody made the audio threads real-time, and the render thread's
    // reserve ran low: the window's drawing must not compete with it for a
    // core.
    if (output.realtimeRefused.load(std::memory_order_acquire) &&
        output.reserveRanLow.load(std::memory_order_acquire)) {
        YieldDrawingToAudio();
    }
}

std::uint32_t StatusTextColor(const std::string& text) {
    const auto has = [&text](const char* word) { return text.find(word) != std::string::npos; };
    // The export reports its failure in capitals.
    if (has("Error") || has("failed") || has("FAILED")) return Rgb(0xFF7864);
    if (has("missing") || has("unreadable") || has("sketch") || has("left out") || has("Damaged") ||
        has("ended early") || has("60 minutes") || has("not reached") || has("clipped") || has("longer than") ||
        has("Not backed up") || has("changed on disk") || has("could not keep up") || has("Real-time audio refused") ||
        has("did not answer") || has("Could not open") || has("could not reopen"))
        return Rgb(0xFFC864);
    return Rgb(0xB4DCB4);
}

int StatusTextAlpha(float secondsLeft) {
    if (!(secondsLeft > 0.0f)) return 0;
    return static_cast<int>(std::floor(std::min(2.0f * secondsLeft, 1.0f) * 200.0f));
}

}  // namespace korvel
