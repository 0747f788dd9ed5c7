#pragma once
// The one background job of the UI: work that takes longer than a frame and
// edits the project runs on a worker thread while the UI keeps drawing and
// starts no edit. Its thread slot, progress and cancel flag are shared with
// the picture analysis, so neither starts while the other runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvel {

// What a job does, as far as the commands refused or held under it need to
// know: a build (B is refused, Ctrl+S waits for it), the opened project's
// audio loading (B and Ctrl+S wait for it), the voices rendered again for a
// new sample rate (the transport acts meanwhile), or anything else. Told by
// the starter, never read back from the label.
enum class JobKind : std::uint8_t { Other, Build, AudioLoad, RateChange };

struct BackgroundJob {
    // Shutdown joins the worker first. When a library ends the process with
    // exit() (Xlib on a lost display), a joinable thread left here would
    // abort the process: a finished one is joined, a running one is cancelled
    // and let go, since its body may wait on a UI thread that is gone.
    ~BackgroundJob() {
        cancel.store(true);
        if (!worker.joinable() || worker.get_id() == std::this_thread::get_id()) return;
        if (done.load(std::memory_order_acquire))
            worker.join();
        else
            worker.detach();
    }
    std::atomic<bool> active{false};  // from the start to the end of its completion
    bool revealBuildProgress = false;  // a live job: the UI keeps drawing
    bool revealByBuiltLayers = false;  // a live list render
    bool cancellable = false;
    JobKind kind = JobKind::Other;
    char label[64] = {};
    // The body sets done (release) as its last action, also when cancelled;
    // the UI reads it with acquire and then sees the finished project.
    std::atomic<bool> done{false};
    // The body's word for the status line, written before done; the frame
    // posts it when the job ends.
    std::string doneStatus;
    // The events a build job built to the end, written before done: the
    // frame locks these, and only these, when the build ends.
    std::vector<std::int32_t> builtEvents;
    // Set, before done, by a build that took layers away (those of events
    // gone, or of events it meant to rebuild); a stop that rebuilt nothing
    // clears it, having put every layer back: with builtEvents, whether it
    // changed the project at all.
    bool droppedLayers = false;
    std::atomic<bool> cancel{false};
    // Whether Escape pressed now stops the job: written by the UI thread
    // once a frame (PublishEscapeStops) and as the job ends; read by the
    // window's key watch, which hears the key while a long frame runs.
    std::atomic<bool> escapeStops{false};
    std::atomic<float> progress{-1.0f};  // 0..1, -1 unknown
    std::atomic<std::int32_t> jobEventsDone{0};
    // Events in a list render (0 for other jobs): set by the frame before the
    // worker starts and by the render job once it has counted them; the
    // footer and the overlay read it on the UI thread while the job runs.
    std::atomic<std::int32_t> jobEventTotal{0};
    std::thread worker;  // joined only by the UI thread (and at destruction)
    double startTime = 0.0;  // UI clock seconds
    double doneTime = 0.0;   // when the frame first saw done; 0 = not yet
    std::function<void()> work;
    bool threadStarted = false;
    bool snapshotRequested = false;
    void* snapshotView = nullptr;  // the frozen picture shown while it runs
};

// The UI clock in seconds: the sum of the frames' times, so everything timed
// in frames (jobs, exports, animations, the status line) runs on one clock
// that headless tests advance themselves. UI thread only.
double UiClockSeconds();
// The frame adds its frame time; a negative time is ignored.
void AdvanceUiClock(double seconds);
void SetUiClockSeconds(double seconds);

// UI thread: whether StartBackgroundJob would take a job now (no job, no
// picture analysis, no export). Callers that take an undo snapshot for a
// job ask first, so a refused job leaves no step behind.
bool CanStartBackgroundJob();

// Whether the transport (Space, the play and stop buttons) acts while `job`
// runs: under a rate change, as under a change of output device, the
// output holds the play while it reopens and a start or a stop made
// meanwhile stays. Such a job leaves the window drawing (it is live) with
// only the transport bar open to the pointer.
bool TransportActsUnderJob(const BackgroundJob& job);

// UI thread: Escape's stop. A running, cancellable job not yet done is asked
// to stop. The window calls it as it reads the key, and the frame's runner
// again, so the job does not wait for the frame to be drawn.
void CancelJobOnEscape(BackgroundJob& job);

// UI thread, once a frame: whether Escape would stop the job now, as
// CancelJobOnEscape judges it, with no popup open to take the key.
void PublishEscapeStops(BackgroundJob& job, bool popupOpen);
// Any thread: Escape heard outside the frame's read (the window's key
// watch). Stops the job where the UI last said the key stops it.
void CancelJobOnEscapeHeard(BackgroundJob& job);

// UI thread. Dropped (the work destroyed, nothing changed) while a job is
// active, the picture analysis runs or an export runs; otherwise records the job in
// GlobalAppState for LaunchBackgroundJobWorker to run.
void StartBackgroundJob(const char* label, std::function<void()> work, bool cancellable,
                        float initialProgress, JobKind kind = JobKind::Other);

// UI thread: starts the worker on a recorded job that has not started yet
// (joining any earlier worker first). Returns true when it started one.
bool LaunchBackgroundJobWorker(BackgroundJob& job);

// UI thread, once `done` is set: joins the worker and returns the job to idle.
void EndBackgroundJob(BackgroundJob& job);

// The last job as the frames saw it, on the steady clock: when it began and
// ended (below 0: not yet), what it was and whether the transport acted
// under it.
struct JobSpan {
    double start = -1.0;
    double end = -1.0;
    JobKind kind = JobKind::Other;
    bool transportActs = false;
    bool running = false;
};
// UI thread, once a frame after its work: notes when the background job
// began and ended, for the keys read after its end.
void NoteJobFrame();
// UI thread: the span NoteJobFrame keeps.
const JobSpan& LastJobSpan();
// UI thread: a key given at `givenAt` (steady-clock seconds, below 0 when not
// known) was given while the last job ran, which has ended since.
bool GivenUnderEndedJob(double givenAt);

// UI thread, before the window closes and again at shutdown (a second call
// finds nothing to join): stops and joins every worker thread that exists:
// the brightness probe, the library's scan and identity-hashing threads, the
// recipe preview's bake, the background job or picture analysis (cancelled
// first), then waits for a running export to finish.
void StopWorkers();

}  // namespace korvel
