#pragma once
// The connection to the sound card: its devices, the open stream and the
// render function the stream pulls from.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "playback/output_clock.h"

class RtAudio;
struct pa_timing_info;

namespace korvel {

struct OutputWorker;
struct PulseStream;
struct RenderAhead;

struct AudioDeviceEntry {
    std::uint32_t id = 0;  // the audio library's device id
    std::string name;
    bool isDefault = false;  // the system's default output
};

// Produces non-interleaved stereo at the output's requestedRate.
using AudioRenderFunction = std::function<void(float* left, float* right, std::uint32_t frames)>;
// Where the render stands after a block (EngineOutputStamp of the engine the
// render function mixes). Must not wait or allocate.
using AudioStampFunction = std::function<OutputStamp()>;

// What lets the render-ahead thread render queued sound again after a live
// change, so that a fader, a mute or a preview is heard within the device's
// own buffer rather than after the queue too. All three run on the render
// thread; none waits or allocates. Empty: queued sound is never rendered
// again (a test's output).
struct AudioRewind {
    // Counts the live changes so far; a new count asks for the rendering again.
    std::function<std::uint64_t()> changes;
    // The render's state now, before the next block.
    std::function<void(EngineMark&)> mark;
    // Puts the render back to a mark taken earlier; false where it cannot (a
    // locate came since), and nothing changed.
    std::function<bool(const EngineMark&)> rewind;
    explicit operator bool() const { return changes && mark && rewind; }
};

// The heard pair: the engine frame after the last frame handed to the
// device, and the steady-clock time (seconds) it leaves the speaker; with
// the frame the clock stands at least at (`floor`), and whether it runs at
// all (not while the server waits to start or has run dry). One writer (the
// device's thread, after every write and timing report); any thread reads
// them together (a sequence lock: odd while written).
struct HeardPair {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<double> frame{0.0};
    std::atomic<double> at{0.0};
    std::atomic<double> floor{0.0};
    std::atomic<std::uint64_t> serial{0};
    std::atomic<bool> valid{false};
    std::atomic<bool> running{false};
    // The play's sound ends at `frame`, heard at `at` (a stop's fade).
    std::atomic<bool> ended{false};
    // The device's thread only: the next pair carries on from this one (no
    // flush since), so the clock may not step back across it.
    bool continues = false;
};

// What the gaps of one play cost, as far as they are measured: the device's
// thread adds to it (one writer), the UI thread reads it whole (a sequence
// lock: odd while written). Two are kept, by the play's number, odd or even:
// the current play's and the one before, whose last gaps may be measured
// after the next play began.
struct PlayLoss {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> play{0};  // the number of the play it holds
    std::atomic<std::uint32_t> gaps{0};
    std::atomic<std::uint32_t> unmeasured{0};
    std::atomic<std::uint64_t> lostMicroseconds{0};
};

// What the status line last said of one play. UI thread.
struct PlayToldLoss {
    std::uint32_t count = 0;
    std::uint64_t lostMs = 0;
    double at = -1.0e9;
};

struct AudioOutput {
    // Owned: the thread that connects, lists and opens for the UI thread
    // (StartAudioOutputInBackground), so that no wait on a sound server or a
    // device holds the window. Null when the caller's own thread does it.
    // While it has work, the fields below that the device half writes (the
    // stream, the list, the rates, open, lost, statusText) are its own: the
    // UI thread reads them only when AudioOutputIdle says so.
    OutputWorker* worker = nullptr;
    // Owned; created when the output starts, deleted when it is shut down.
    RtAudio* rtaudio = nullptr;
    // Owned: the stream on a PulseAudio server, which the output drives
    // itself (the audio library's would block each write on the client
    // library's own thread). Null on other back ends, whose streams the
    // audio library runs. Opened and closed under `mutex`.
    PulseStream* pulse = nullptr;
    AudioRenderFunction render;  // empty means silence
    AudioStampFunction stamp;    // empty: every block stamped 0
    // Set before the output starts (StartAudioOutput keeps it).
    AudioRewind rewind;
    // Owned: the thread that renders ahead of the device, while a stream
    // runs. Started and stopped with the stream, under `mutex`.
    RenderAhead* ahead = nullptr;
    // The engine's transport record (a start, a locate or a stop is a cue);
    // held while the stream is reopened.
    std::atomic<TransportRecord>* transport = nullptr;
    std::uint32_t deviceId = 0;
    std::uint32_t requestedRate = 0;
    std::uint32_t actualRate = 0;
    std::vector<AudioDeviceEntry> devices;  // outputs with at least two channels
    std::int32_t selectedDevice = 0;
    std::mutex mutex;  // serialises opening and closing the stream
    bool open = false;
    // A stream stopped and could not be reopened: the device check keeps
    // trying, more often, until one opens. UI thread.
    bool lost = false;
    // The last attempt met a sound server that took the connection and did
    // not answer; said once until it answers. The opener's thread.
    bool serverSilent = false;
    std::string statusText;  // shown and cleared by the frame
    // While no output works, the status that said why (one of the texts
    // above), empty once a stream runs: the status line keeps it up for as
    // long as it lasts. The opener's thread; the UI thread reads it when
    // AudioOutputIdle says so.
    std::string downStatus;
    float deviceCheckTimer = 0.0f;
    // Set by the stream's error callback on any warning or error: the
    // callback then writes silence, and the device check treats the stream
    // as not running.
    std::atomic<bool> streamFailed{false};
    // What is being heard: published by the device's thread after every
    // write (PublishHeard), read by the UI thread (ReadHeardPosition).
    HeardPair heard;
    // The device played past what it was given while the transport played:
    // each gap that cost sound once, counted by the device's thread
    // (CountDropout, CountDropouts), said by the UI thread
    // (TakePlaybackWarning). Never goes down. Of them, `unmeasured` gaps whose
    // length cannot be known (a device that only says it ran out).
    std::atomic<std::uint32_t> underflows{0};
    std::atomic<std::uint32_t> unmeasured{0};
    // How long the device played silence for want of sound in the gaps
    // counted (microseconds), as the device's own reckoning of what it
    // played against what it was given puts it: AddLostSound.
    std::atomic<std::uint64_t> lostMicroseconds{0};
    // The plays the window asked for, numbered as the UI thread sees them
    // begin (TakePlaybackWarning): 2n + 1 while play n is seen playing, 2n
    // once the one before it was seen to end (play n is the next). The
    // device's thread gives each gap the play it opened in (GapPlay), and
    // adds what it cost to that play's PlayLoss however late it is measured:
    // a gap measured after its play ended is that play's, never the next's.
    std::atomic<std::uint32_t> playsSeen{0};
    PlayLoss playLoss[2];
    // The device's thread: the play of the last gap the audio library's
    // callback counted (its silence is added block by block).
    std::uint32_t gapPlay = 0;
    // An audio thread could not have real-time priority from anyone, or
    // lost it since (KeepsRealtime); and one had it from RealtimeKit
    // (TakeRealtime). Set by them, read by the UI thread.
    std::atomic<bool> realtimeRefused{false};
    std::atomic<bool> realtimeByKit{false};
    // A fade reached the sound server late, and the stream's cues are placed
    // further on: the margin they now keep (milliseconds), 0 once told. Set
    // by the stream's thread, which must not print; logged and cleared by
    // the UI thread (TakePlaybackWarning).
    std::atomic<std::uint32_t> lateFadeMarginMs{0};
    // Tests only, set before the output starts and read by the stream's
    // thread: ways to reach the stream's rarer paths on an idle machine. A
    // stop's or a locate's own fade cut to `ownFadeFrames`, the rest of it
    // dropped (as a queue that held too little of it); a cue's fade placed
    // `leadShiftSeconds` further on (negative: behind the server's reading,
    // so it lands late); `afterUnderflow` run as the stream hears that the
    // server ran dry; `whileHeld` run by the opener at the end of a device
    // or rate change, the transport still held; `onReport` run with each
    // timing report as it comes, before the clock takes it (a test judges
    // the clock by what the server said it played).
    struct StreamTestHooks {
        std::int64_t ownFadeFrames = -1;
        double leadShiftSeconds = 0.0;
        std::function<void()> afterUnderflow;
        std::function<void(const pa_timing_info&)> onReport;
        std::function<void()> whileHeld;
    } streamTestHooks;
    // The render-ahead thread, at normal priority, fell to under half its
    // reserve after it had filled it: it is not getting the cores it needs.
    // Set once by it, read by the UI thread (the window's drawing steps back).
    std::atomic<bool> reserveRanLow{false};
    // UI thread: what TakePlaybackWarning has said of the current play (the
    // last the window asked for) and of the one before it, the starved
    // voices' count when the current play began, and those the one before
    // ended with.
    PlayToldLoss playTold;
    PlayToldLoss earlierTold;
    bool realtimeSaid = false;
    bool realtimeKitSaid = false;
    std::uint32_t starvedAtStart = 0;
    std::uint32_t earlierStarved = 0;
    // A new play began while an earlier play's dropouts were on the status
    // line: the frame takes that notice down (TakeDropoutNoticeEnded).
    bool dropoutNoticeEnded = false;
    // The device's thread: the stream has handed the device frames of the
    // current cue, so a shortfall now is a dropout rather than the start;
    // and a stop's end is still to be published with the heard pair.
    bool deviceFed = false;
    bool stopUntold = false;
    // The audio library's callback: its last block ended short of sound (a
    // gap under way, counted once however many blocks it spans), and
    // whether that gap was counted (the transport played).
    bool libraryGap = false;
    bool libraryGapCounted = false;
    // The audio library's stream: its latency in frames (read at the open),
    // and whether the callback has looked at its scheduling yet. Callback
    // thread once the stream runs.
    std::uint32_t libraryLatencyFrames = 0;
    bool policyChecked = false;
    // The callback's stream is the audio library's (not `pulse`): set by the
    // opener before a stream starts, read by its callback.
    bool libraryStream = true;
    // The render-ahead thread while a stream runs, else the opener. Sized
    // when the stream opens (PrepareOutputBuffers), never resized after.
    // When the rates differ they hold rendered frames not yet consumed:
    // resampleFill of them, the read position resamplePhase frames in.
    double resamplePhase = 0.0;
    std::uint32_t resampleFill = 0;
    std::vector<float> bufL;
    std::vector<float> bufR;
};

// Output frames converted per piece: a longer callback is rendered in pieces.
inline constexpr std::uint32_t kOutputPieceFrames = 1024;

// The rate a stream opens at for a requested `rate`: the rate itself when the
// device lists it, else its preferred rate when non-zero, else the last
// listed rate, else the requested one.
std::uint32_t ChooseStreamRate(const std::vector<std::uint32_t>& deviceRates, std::uint32_t preferredRate,
                               std::uint32_t rate);

// Sets the rates and sizes the render buffers for them (allocates), and
// empties the resampler. Opener's thread, with no stream running.
void PrepareOutputBuffers(AudioOutput& output, std::uint32_t requestedRate, std::uint32_t actualRate);

// Fills `interleaved` with `frames` stereo frames at actualRate from the
// render function at requestedRate (Catmull-Rom between the two when they
// differ; unconsumed frames wait for the next call). Silence when there is
// no render function or the stream failed. The render-ahead thread (or a
// test's own): never allocates.
void RenderOutputFrames(AudioOutput& output, float* interleaved, std::uint32_t frames);

// The stream's callback (RtAudio's signature; `userData` is the
// AudioOutput). Copies from the render-ahead queue while one runs (never
// mixing), else renders itself (a test's output). Always returns 0:
// continue. A `status` with kOutputUnderflowStatus set counts a dropout.
inline constexpr unsigned int kOutputUnderflowStatus = 0x2;
int OutputStreamCallback(void* outputBuffer, void* inputBuffer, unsigned int frames, double streamTime,
                         unsigned int status, void* userData);

// Seconds until the last frame handed to the device is heard, at
// steady-clock time `now` (ClockSeconds). 0 when no stream runs.
double OutputLatencySeconds(const AudioOutput& output, double now);

// The device's thread, at steady-clock time `now`, after handing the device
// frames up to engine frame `frame` (rendered under locate count `serial`)
// that leave the speaker at steady-clock time `at` if it plays on: publishes
// them as one pair. Not `running` (the device waits to start or ran dry):
// the clock holds at the frame the pair puts at `now`. Within one run of
// frames the clock never steps back: where the new pair puts it behind
// where the last one had it (a report that came late, a device that
// stalled), it holds there until the new pair catches up.
// `ended`: the play's sound ends at `frame` (a stop's fade), and the clock
// holds there once it is heard.
void PublishHeard(AudioOutput& output, double frame, double at, std::uint64_t serial, double now,
                  bool running = true, bool ended = false);

// The device's thread, after it dropped what the device held: the next pair
// starts afresh, wherever it lies.
void RestartHeard(AudioOutput& output);

// The engine frame leaving the speaker at steady-clock time `now`: the last
// pair published, moved on by the time since at the engine's rate (the
// output's requested rate) while it runs, never below its floor nor past
// the last frame handed over. Any thread.
HeardPosition ReadHeardPosition(const AudioOutput& output, double now);

// The device's thread: the play a gap that opens now belongs to (the
// current play's number, or the next one's while the UI thread has seen the
// transport stopped).
std::uint32_t GapPlay(const AudioOutput& output);

// The device's thread: the device ran out of sound, one gap. Counted only
// while the transport plays (a dropout of the silence queued while stopped
// is none); whether it was. `measured`: its length follows (AddLostSound);
// false where it cannot be known. For a device that wrote the silence
// itself, so that the gap surely cost sound.
bool CountDropout(AudioOutput& output, bool measured = true);

// The device's thread: whether a gap that opens now would be a dropout (the
// transport plays), for a device that counts it only once it knows the gap
// cost sound (CountDropouts).
bool DropoutCounts(const AudioOutput& output);

// The device's thread: the gap counted last (CountDropout) lasted `seconds`
// more (measured from what the device played against what it was given,
// never from the clock of a thread that may itself have been held up). It
// may come after the play, and is that play's.
void AddLostSound(AudioOutput& output, double seconds);

// The device's thread: `gaps` gaps, each opened while the transport played
// (DropoutCounts) in play `play` (GapPlay), now known to have cost sound:
// `seconds` of it in all, or a length that could not be measured where
// `seconds` is below 0. The count and the silence move together, and the
// count only ever grows.
void CountDropouts(AudioOutput& output, std::uint32_t gaps, double seconds, std::uint32_t play);

// What play `play`'s gaps cost so far (zeros for a play the tallies no
// longer hold). Any thread.
struct PlayLossFigures {
    std::uint32_t gaps = 0;
    std::uint32_t unmeasured = 0;
    std::uint64_t lostMicroseconds = 0;
};
PlayLossFigures ReadPlayLoss(const AudioOutput& output, std::uint32_t play);

// An audio thread, as it starts: asks for real-time scheduling at
// `priority` (MakeThisThreadRealtime) and notes on `output` who granted it,
// refused where nobody did. Whether the thread runs real-time.
bool TakeRealtime(AudioOutput& output, int priority);

// An audio thread that took real time, at each turn: whether it still runs
// real-time. One whose grant was taken back (RealtimeKit's watchdog, or the
// SIGXCPU of its time limit) notes the output refused, as where nobody
// granted it: the status says so, and the threads keep the reserves of
// normal priority. Never waits.
bool KeepsRealtime(AudioOutput& output);

// What the status line should say of playback at steady-clock time `now`,
// empty when nothing new: real-time scheduling refused (once per output; a
// grant by RealtimeKit goes to the log only), and what the current play
// (since the transport last started) lost when it grew: the count of
// dropouts, the device's underflows and `starvedVoices`, the voices the mix
// reached without their samples (a count since the engine began), and the
// milliseconds of silence the device measured ("at least" where some gaps
// could not be measured, nothing where none could). A play is what the
// window asked for: one held while the output reopens its stream goes on.
// Told again at most once a second while it plays, the figures updated
// rather than repeated, and at once once it has ended, so its last figures
// are always told, a gap measured after the next play began included (as
// the ended play's figures, never the new one's); never a count of none.
// Each also goes to the log. UI thread.
std::string TakePlaybackWarning(AudioOutput& output, double now, std::uint32_t starvedVoices = 0);

// True once after a new play began while an earlier play's dropouts were
// told: that notice no longer speaks of what plays. UI thread.
bool TakeDropoutNoticeEnded(AudioOutput& output);

// The start every dropout notice's text has.
inline constexpr const char* kDropoutNoticeStart = "Playback could not keep up";

// The device half. None of it throws: the audio library's errors become a
// false result or the status text. Each runs on the calling thread, unless
// the output has a worker (StartAudioOutputInBackground): the UI thread's
// calls then hand the work to the worker and return at once, and what it
// finds shows in the fields once AudioOutputIdle says so.

// The status when a sound server took the connection and did not answer
// (stopped, or hung): said at the start, and once when a lost device meets
// such a server; the output keeps trying, as for a lost device.
inline constexpr const char* kSilentServerStatus = "Sound server did not answer";

// Stores the render function, its stamp and the engine's transport record,
// connects to the sound system (PulseAudio, else ALSA when that has an
// output), lists the devices and opens the default output at `sampleRate`.
// Without a device the output stays closed with "Could not open audio
// device" (kSilentServerStatus when the server did not answer).
void StartAudioOutput(AudioOutput& output, AudioRenderFunction render, std::atomic<TransportRecord>* transport,
                      std::uint32_t sampleRate, AudioStampFunction stamp = {});

// As StartAudioOutput, but returns at once: the output's own worker thread,
// started here, connects, lists and opens, and serves the later calls
// below. The UI thread.
void StartAudioOutputInBackground(AudioOutput& output, AudioRenderFunction render, std::atomic<TransportRecord>* transport,
                                  std::uint32_t sampleRate, AudioStampFunction stamp = {});

// True when the output has no worker, or its worker has done all it was
// handed: the device fields are the UI thread's to read until it hands over
// more. Never waits. UI thread.
bool AudioOutputIdle(const AudioOutput& output);

// Stops and closes any open stream, then opens and starts one on device `id`
// at ChooseStreamRate's rate for `sampleRate`. On success stores the device
// and both rates, marks the output open and empties statusText; on failure
// returns false with no stream left and the output closed. The opener's
// thread: the output's worker where it has one.
bool OpenOutputStream(AudioOutput& output, std::uint32_t id, std::uint32_t sampleRate);

// Opens device `id` at the requested rate in place of the current one and
// selects it, with the engine's transport held meanwhile (it does not play)
// and let go after: a stop or a start made meanwhile stays. Handed to the
// worker where there is one.
void SelectOutputDevice(AudioOutput& output, std::uint32_t id);

// Lists the outputs with at least two channels and finds deviceId among
// them (selectedDevice 0 when it is missing); a failed stream is closed
// first. A sound server without any sink lists nothing. Nothing before the
// start. Handed to the worker where there is one, unless it is busy (a
// later refresh lists).
void RefreshOutputDevices(AudioOutput& output);

// Reopens the stream on the same device at `rate`, with the engine's
// transport held meanwhile and let go after (even when the reopen fails), as
// SelectOutputDevice.
// Nothing when `rate` is already the requested rate. Handed to the worker
// where there is one, after what it has already.
void SetOutputSampleRate(AudioOutput& output, std::uint32_t rate);

// The periodic device check: when an open stream has stopped running or has
// failed, reopens the default device at the requested rate and says so in
// statusText. A failed reopen leaves the output lost, and every later check
// tries again until a stream opens ("Audio device back"); the loss is said
// once. With a worker, a running stream is seen at once and a reopen is
// handed over, unless the worker is busy.
void RecoverAudioDevice(AudioOutput& output);

// Seconds between device checks: shorter while the device is lost, so a
// sound server that comes back is used again soon.
inline constexpr float kDeviceCheckSeconds = 2.5f;
inline constexpr float kLostDeviceRetrySeconds = 1.5f;
float DeviceCheckInterval(const AudioOutput& output);

// Stops and closes the stream and lets go of the sound system. The render
// function and the device list stay. A worker is stopped first, waited for
// at most kOutputWorkerStopSeconds: one still held by a server that does not
// answer is left running with the output as it is (the program is ending).
inline constexpr double kOutputWorkerStopSeconds = 3.0;
void ShutDownAudioOutput(AudioOutput& output);

// The live output. Its worker opens, closes and checks it under its mutex,
// for the UI thread, which reads the device fields while the worker is idle
// (AudioOutputIdle); the stream's threads read render, the rates and the
// buffers while the stream runs.
extern AudioOutput LiveAudioOutput;

}  // namespace korvel
