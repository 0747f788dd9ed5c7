#pragma once
// The frame's work, in its fixed order, before anything is drawn: first-frame
// start-up, drops and dialogs' results, pending rebuilds and renders (started
// as background jobs), the running job and a finished export, idle upkeep,
// transport, a request to close and a project waiting to be opened. Each
// step is its own function so the parts of the program that own a step fill
// it in place; the window half calls RunFrameWork from DrawUI. No UI library
// calls: everything here is tested headless.
//
// [SECTION] Edit guard and frame state
// [SECTION] The steps
// [SECTION] Status line
#include <cstdint>
#include <string>
#include <vector>

#include "playback/output_clock.h"
#include "project/app_state.h"

namespace korvel {

struct AudioOutput;

// [SECTION] Edit guard and frame state

// Whether the UI may edit the project now: no background job reads it and no
// export does (the WAV export reads the live project and its voices). The
// timeline, the panels and the frame's held steps all ask here.
bool UiMayEditProject(const AppState& state = GlobalAppState);

// How long a frame takes from the transport's reading of the clock to its
// picture reaching the screen (its drawing, the buffer swap and the display
// server's copy), over the last frames: the median, so that one slow frame
// does not move the picture. Seconds, 0 until a frame was seen.
struct PresentationDelay {
    static constexpr int kFrames = 15;
    static constexpr double kLongest = 0.25;  // a stall is no frame's usual delay
    double seconds[kFrames] = {};
    int count = 0;
    int next = 0;

    void Note(double delay);
    double Expected() const;
};

// The first frames' progress. UI thread.
struct FrameWorkState {
    bool firstFrameDone = false;  // every start-up step has run
    std::int32_t firstFrameSteps = 0;  // start-up steps run so far, in order
    bool launcherChecked = false;
    std::int32_t frameCounter = 0;  // stops at 2
    // Input the window half reads before the work: Escape pressed this frame
    // (repeats count).
    bool escapePressed = false;
    // Set when a job ended in this frame's work: the window half then tells
    // the UI library that nothing is held, since the keys and buttons
    // released under the overlay never reached the widgets.
    bool jobEnded = false;
    // The picture's timing: when the transport read the clock this frame
    // (ClockSeconds; -1 once the frame was presented), and the delay
    // measured from there to the screen.
    double clockReadAt = -1.0;
    PresentationDelay presentation;
    // How long the frames of a play and its run-on last, the same way: the
    // next is due that much after this one (the last frame's own length
    // alone swung 70-180 ms on a loaded machine).
    PresentationDelay frameLasts;
    // What the clock step left for the picture step after the commands:
    // whether the transport played, the playhead it set, the time of the
    // sound heard at its reading, whether the playhead was in the video, and
    // the locate that the time belongs to.
    bool clockPlaying = false;
    float clockPlayhead = 0.0f;
    double heardAtReading = 0.0;
    double clockReadingAt = -1.0;  // the reading's ClockSeconds; -1 unknown
    bool pictureWasInside = false;
    std::uint64_t clockSerial = 0;
    // A stop (the key or a button) while the output played: the sound runs
    // on to the fade the output placed, and the playhead and the picture
    // follow the heard clock until it ends there (ClockSeconds of the stop).
    bool stopRunsOn = false;
    double stopRunOnSince = 0.0;
    // The stop button asked for the return to 0: the frame makes it once
    // the stop's sound has ended, unless the playhead was moved meanwhile.
    bool zeroAfterStop = false;
};
extern FrameWorkState FrameWork;

// [SECTION] The steps

// The command steps: taking and performing the first group after the
// transport, the second group after the close request. The window half
// installs them (the commands reach the timeline); without them no command
// is taken.
struct FrameCommandStepHooks {
    void (*first)() = nullptr;
    void (*second)() = nullptr;
};
extern FrameCommandStepHooks FrameCommandSteps;  // UI thread

// Every step up to the drawing, in order, with the frame's time in seconds
// (already added to the UI clock by the caller) and whether the left mouse
// button is held (bed layers are re-laid only once it is up).
// False when a job with the frozen picture runs: the frame draws only its
// overlay.
bool RunFrameWork(double frameSeconds, bool mouseButtonDown);

// The first frame's start-up steps, in their order: the library cache, the
// preferences, the preset folders, the demo content, the recipes, the chains,
// the output rate and the daily update check. UI thread; tests replace a
// step to make it fail.
struct FirstFrameStep {
    const char* name;  // in the failure's report
    void (*run)();
};
extern std::vector<FirstFrameStep> FirstFrameSteps;

// Runs the start-up steps once, in order, each marked done as it ends. One
// that throws is reported once ("[Startup] <step> failed: <reason>" and the
// status line) and passed over; the steps after it still run.
void FrameFirstFrameWork();
void FrameLauncherDecision();
void FrameLibraryFolders();
void FrameVideoReset();
void FrameProjectVideo();
void FrameDroppedVideo();
void FrameDroppedSounds();
void FrameSceneLinks();
void FrameBedLayers(bool mouseButtonDown);
void FramePendingDelete();
void FrameCacheRebuild();
void FrameBedLoading();
void FrameRenderRequest();
// The job runner: Escape, completion (a frozen job holds its full bar for
// 0.8 s), the placeholder report, lock after build, and starting the
// worker (a frozen job's once its picture is copied). False when a job
// with the frozen picture runs: the frame ends there.
bool FrameRunningJob();
// The host's copy of the frame for a frozen job: on success the job shows
// it; after one failed copy the job runs without a picture rather than
// waiting for a copy that may never come.
void SnapshotCopyFinished(BackgroundJob& job, bool copied, void* view);
// "No palette — N placeholder clips" and the like for the layers a build
// could not fill, or empty when there are none.
std::string PlaceholderMessage(int placeholders, bool libraryHasPalettes);
void FrameJoinIdleWorker();
void FrameExportFinished();
void FrameIdleUpkeep();
// What the transport reads of the audio output: whether a stream pulls the
// engine, the engine frame its listener hears when this frame's picture
// reaches the screen, the one heard half the frame's time later (while the
// picture is still on the screen), and the one heard at the reading itself
// (not valid for a reading of one moment only, such as a test's).
struct OutputClockReading {
    bool running = false;
    HeardPosition heard;
    HeardPosition heardMidway;
    HeardPosition heardNow;
    double at = -1.0;  // ClockSeconds of the reading; -1 when not on that clock
};
// The reading at `now`, with `heard` at `shownAt` (now or later), the
// picture lasting `lasts` seconds on the screen.
OutputClockReading ReadOutputClock(const AudioOutput& output, double now, double shownAt, double lasts = 0.0);
OutputClockReading ReadOutputClock(const AudioOutput& output, double now);
// The transport step, on the live output's clock now: the play clock and
// then the picture.
void FrameTransport(double frameSeconds);
// The same on a given reading of the output (a test stands in a device).
void FrameTransport(double frameSeconds, const OutputClockReading& output);
// The transport step in the frame's own order: the play clock before the
// commands, read for the moment this frame reaches the screen, and the
// picture after them, so that a stop among them freezes the picture shown
// rather than a frame of sound that will not be heard; the playhead then
// goes to that picture's time, kept between the sound heard at the reading
// (less a quarter second) and the sound heard by now.
void FramePlayClock(double frameSeconds, const OutputClockReading& output);
void FramePicture();
// The window half, once the frame's buffers were swapped: the delay from the
// clock's reading to now is kept for the next frames' reading.
void NoteFramePresented(double now);
void FrameCloseRequest();
void FrameProjectToOpen();
// Near the end of the frame, after every panel has drawn. Folders dropped
// where no tab takes them (only the library tab scans folders) post
// kFolderDropElsewhereStatus.
void FrameEndOfFrame();
inline constexpr const char* kFolderDropElsewhereStatus = "Drop folders on the Library tab to scan them";

// [SECTION] Status line

// What a message is. An alert is what the designer must not miss: a
// refusal, a failure, a save held through a job, and the outcome of a new
// project, an open or a save (after which nothing said before applies). It
// replaces any message and shows over a job's or an export's progress. A notice replaces
// another notice; posted while an alert shows, it waits behind it and shows
// when the alert's time is over, for what is left of its own time.
enum class StatusRank { Notice, Alert };

// Posting a message: the text and its seconds.
void PostStatus(const std::string& text, float seconds, StatusRank rank = StatusRank::Notice);

// Whether an alert shows now (its text still in the slot, its time left).
bool StatusAlertShowing(const AppState& state);

// The alert to draw on the job overlay, which shows the picture from before
// the job, footer and all: one posted since the job began ("Building when
// the audio has loaded", a refusal), while it shows. Empty otherwise.
std::string BusyOverlayStatus(const AppState& state);

// Once per frame: counts the message (and a notice waiting behind an alert)
// down, brings the waiting notice up once the alert's time is over, and
// moves the audio output's own text in for 5 s. A modal dialog's time
// (AppState::loopHeldSeconds) is not counted: nothing was shown meanwhile.
// A slow frame counts whole, up to kLongestStatusFrame: longer is the loop
// held by work of its own, not a frame anybody read.
void TickStatusLine(double frameSeconds);
inline constexpr double kLongestStatusFrame = 1.0;  // seconds

// RGB of a message by what it says (red for errors and failures, amber for
// missing or unreadable files, backups not written and files changed on disk,
// green otherwise), packed with alpha 255.
std::uint32_t StatusTextColor(const std::string& text);

// 0..200: holds at 200 and fades out over the last half second.
int StatusTextAlpha(float secondsLeft);

}  // namespace korvel
