#include "app/background_job.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/update_check.h"
#include "dsp/flush_denormals.h"
#include "library/brightness_probe.h"
#include "library/library.h"
#include "platform/thread_checks.h"
#include "presets/recipe_previews.h"
#include "project/app_state.h"

namespace korvel {

namespace {
// UI thread: advanced by the frame, set by headless tests.
double UiClock = 0.0;
// UI thread: written by NoteJobFrame, read by the frame's key decoding.
JobSpan LastJob;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

double UiClockSeconds() { return UiClock; }
void AdvanceUiClock(double seconds) {
    if (seconds > 0.0) UiClock += seconds;
}
void SetUiClockSeconds(double seconds) { UiClock = seconds; }

bool CanStartBackgroundJob() {
    const AppState& state = GlobalAppState;
    // An export reads the voices and layers without their locks: no job
    // may rebuild or edit them until it ends.
    return !state.backgroundJob.active.load() && !state.traceRunning.load() &&
           !state.exportRunning.load(std::memory_order_acquire);
}

bool TransportActsUnderJob(const BackgroundJob& job) { return job.kind == JobKind::RateChange; }

void CancelJobOnEscape(BackgroundJob& job) {
    if (job.active.load() && job.cancellable && !job.done.load(std::memory_order_acquire)) job.cancel.store(true);
}

void PublishEscapeStops(BackgroundJob& job, bool popupOpen) {
    const bool stops = !popupOpen && job.active.load() && job.cancellable && !job.done.load(std::memory_order_acquire);
    job.escapeStops.store(stops, std::memory_order_release);
}

void CancelJobOnEscapeHeard(BackgroundJob& job) {
    if (job.escapeStops.load(std::memory_order_acquire)) job.cancel.store(true);
}

void StartBackgroundJob(const char* label, std::function<void()> work, bool cancellable,
                        float initialProgress, JobKind kind) {
    AppState& state = GlobalAppState;
    BackgroundJob& job = state.backgroundJob;
    // Dropped, not queued: callers that must not lose a request keep it in a
    // pending field that the frame retries.
    if (!CanStartBackgroundJob()) return;

    std::snprintf(job.label, sizeof job.label, "%s", label != nullptr ? label : "");
    job.progress.store(initialProgress);
    job.done.store(false);
    job.doneStatus.clear();
    job.builtEvents.clear();
    job.droppedLayers = false;
    job.cancel.store(false);
    job.active.exchange(true);
    job.cancellable = cancellable;
    job.kind = kind;
    job.revealBuildProgress = TransportActsUnderJob(job);
    job.startTime = UiClockSeconds();
    job.threadStarted = false;
    job.snapshotRequested = true;
    job.work = std::move(work);
    // A clip trim or fade drag follows the held button, not an item, so it
    // would go on rewriting layers the job now reads.
    state.trimLayer = state.fadeDragLayer = -1;
}

bool LaunchBackgroundJobWorker(BackgroundJob& job) {
    if (!job.active.load() || job.threadStarted || !job.work) return false;
    if (job.worker.joinable()) job.worker.join();
    // The work stays in the job until it ends, so the thread runs it in place.
    job.worker = std::thread([&job] {
        SetThreadRole(ThreadRole::Job);
        EnableFlushDenormals();  // builds render alloys and reverb tails
        job.work();
    });
    job.threadStarted = true;
    return true;
}

void EndBackgroundJob(BackgroundJob& job) {
    // Before the stop is cleared: a key heard after it finds no job to stop.
    job.escapeStops.store(false, std::memory_order_release);
    if (job.worker.joinable()) job.worker.join();
    const bool frozen = !job.revealBuildProgress;
    job.active.store(false);
    job.revealBuildProgress = false;
    job.revealByBuiltLayers = false;
    job.threadStarted = false;
    if (frozen) {
        job.cancellable = false;
        job.snapshotView = nullptr;
    }
    job.doneTime = 0.0;
    job.work = nullptr;
    job.cancel.store(false);
}

void NoteJobFrame() {
    const BackgroundJob& job = GlobalAppState.backgroundJob;
    const bool active = job.active.load();
    if (active == LastJob.running) return;
    if (active) {
        LastJob = {SteadySeconds(), -1.0, job.kind, TransportActsUnderJob(job), true};
    } else {
        LastJob.end = SteadySeconds();
        LastJob.running = false;
    }
}

const JobSpan& LastJobSpan() { return LastJob; }

bool GivenUnderEndedJob(double givenAt) {
    return givenAt >= 0.0 && !LastJob.running && LastJob.end >= 0.0 && givenAt >= LastJob.start &&
           givenAt < LastJob.end;
}

namespace {

void StopLibraryThreads() {
    Library& library = SoundLibrary;
    library.scanning.store(false);
    library.idHashing.store(false);
    if (library.scanThread.joinable()) library.scanThread.join();
    if (library.idHashThread.joinable()) library.idHashThread.join();
}

void CancelAndJoinJob() {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.cancel.store(true);
    if (job.worker.joinable() && job.worker.get_id() != std::this_thread::get_id()) job.worker.join();
}

// An export cannot be cut off without leaving partial files: it is waited
// for to its end.
void JoinExport() { JoinExportThread(GlobalAppState.exportThread); }

// Every worker's stop-and-join, in order. A worker that another part of the
// program adds puts its step here.
constexpr void (*kStopSteps[])() = {
    StopBrightnessProbe,
    StopLibraryThreads,
    JoinRecipePreviewWorker,  // a bake is short and writes one file: it ends by itself
    CancelAndJoinJob,
    JoinExport,
    StopUpdateCheck,  // its request is aborted, not waited out
};

}  // namespace

void StopWorkers() {
    for (auto step : kStopSteps) step();
}

}  // namespace korvel
