#pragma once
// The output stream on a PulseAudio server, driven through the client
// library's asynchronous API from a thread of our own. Each request of the
// server is answered from the render-ahead queue on that one thread, which
// runs at real-time priority where the system grants it: no write waits on
// the library's own thread, and none waits for a mix. The stream counts the
// server's underflows, ends what is heard at every cue in a fade (at a stop
// or a locate, the play's own, after all the server holds; at a start, over
// what the server holds from the first frame it surely has not played), and
// publishes the heard pair after each write (with a stop's end).
#include <cstddef>
#include <cstdint>
#include <string>

struct pa_timing_info;

namespace korvel {

struct AudioOutput;
struct PulseStream;

// Target of the whole latency, the sink's included. The server's own main
// thread, which takes in every write, runs at normal priority: under load the
// buffer must outlast its delays. On a private server with six busy
// processes, 50 to 100 ms ran dry several times as often as the 190 ms the
// server gave a stream by default; the play clock follows whatever latency
// the server reports, so a longer buffer costs no sync.
inline constexpr double kPulseTargetLatencySeconds = 0.2;

// Where a cue's fade lies in what the stream has written. `end` is the
// frame after the last written, `unplayed` the first the server surely has
// not played, `kept` how many frames back the stream can still write again,
// `length` the fade's frames. `tail`: at a stop or a locate of a play, the
// frames of the play's own fade written at the end when the cue came (the
// queue's next frames of it, faded out); -1 for any other cue.
struct CueFade {
    std::int64_t from = 0;   // written again from here to `end`: faded, then silent
    std::int64_t curve = 0;  // frames the fade falls over, from `from`
};
CueFade PlaceCueFade(std::int64_t end, std::int64_t unplayed, std::int64_t kept, std::int64_t length,
                     std::int64_t tail);

// The rest of a play's fade that the render-ahead queue could not give at a
// stop or a locate (it held too little of the play, or none): the frames
// before the last written, played backwards from it, falling from `level`
// to silence over `count` frames, into `out` (interleaved stereo). Played
// backwards (and forwards again where the play is shorter than the fade),
// the sound meets its last frame with no step, and the fade
// needs no write over what the server holds, which on a loaded machine
// lands after the server played the frames it replaces. `recent`: the last
// `recentFrames` frames written, in order, as they sounded before the fade.
void ContinueFadeBackwards(const float* recent, std::size_t recentFrames, float level, float* out, std::size_t count);

// How far past the server's reading, in seconds, a cue's fade over what it
// holds is placed, from the report that answered the cue `roundTrip` after
// it was asked: far enough that the sink has surely not read there by the
// time the server takes the write in. `sinkHolds`: the most the sink was
// seen to hold lately (it may take that much at once); `normalPriority`: the
// stream's thread was refused real time; `lateMargin`: what fades found
// late have added (LateMarginAfterCheck).
double CueFadeAheadSeconds(double roundTrip, double sinkHolds, bool normalPriority, double lateMargin);

// A report asked after a fade was written found the server reading at
// stream frame `read`: where that is past the fade's first frame
// `fadeFrom`, the fade landed late, and the margin widens for the next
// (up to a limit).
double LateMarginAfterCheck(double lateMargin, std::int64_t read, std::int64_t fadeFrom);

// When the server took a timing report, on the steady clock: `now` and
// `wall` read together on arrival, `stamped` the wall time the server wrote
// in it. A report can reach the stream's thread tens of milliseconds late on
// a loaded machine; one dated on arrival puts the heard sound that much
// behind. A stamp ahead of the wall clock, or far behind it (a clock that
// was set), is not trusted: such a report is dated on arrival.
double ReportTakenAt(double now, double wall, double stamped);

// What a timing report says: the stream seconds heard when the server took
// it (its read index less what its sink holds), dated on the steady clock by
// ReportTakenAt from `now` and `wall`, read together on its arrival.
struct ReportReading {
    double heard = 0.0;
    double at = 0.0;
};
ReportReading ReadTimingReport(const pa_timing_info& info, double bytesPerSecond, double now, double wall);

// Whether the server running dry, at read index `underflowIndex` (bytes; -1
// where the server did not say), is a gap in what is heard: the stream had
// handed it frames of the current cue (`fed`), and it ran dry past
// `cueStart`, the write index where the cue's frames begin. Before that the
// silence is the cue's own (a start waiting for its first frames, or a dry
// spell of before the cue told late). Without the index, the stream's own
// view: it no longer awaits the server's start after the cue.
bool UnderflowIsAGap(bool fed, bool awaitingStart, std::int64_t underflowIndex, std::int64_t cueStart);

// The length of the server's gaps, from its own timing reports: each says,
// on the server's clock, when it was made and how far the stream had been
// heard then. While the server plays, the two run on together; across a
// gap the clock runs on and the stream does not, and the difference grew by
// the silence, however late the reports reached the stream's thread. A
// report made while the server itself was held up (its clock moved on, its
// sink not yet caught up) puts the difference too high: the lowest of the
// recent reports before the gap is the one measured from, and the lowest of
// the first kGapSettleReports after it the one measured to (a single report
// as the server plays on read a few milliseconds of silence where none was
// heard).
struct GapReport {
    double at = 0.0;         // the server's clock when it made the report, seconds
    double heard = 0.0;      // stream seconds heard then (read index less what the sink holds)
    std::int64_t read = 0;   // the read index, bytes
    bool playing = false;    // the server played the stream (not run dry, not waiting to fill)
};
inline constexpr std::uint32_t kGapSettleReports = 3;
struct GapMeter {
    // The report with the lowest difference in this stretch of reports and
    // in the one before (a stretch lasts kGapBaseStretchSeconds), taken
    // while playing with no gap open.
    bool haveBase = false;
    GapReport base;
    bool haveEarlier = false;
    GapReport earlier;
    double stretchFrom = 0.0;
    bool open = false;       // a gap opened and not yet measured
    std::int64_t ranDryAt = -1;  // where it ran dry (bytes), -1 unknown
    std::uint32_t gaps = 0;  // gaps opened since it opened
    std::uint32_t play = 0;  // the play the first of them opened in (GapPlay)
    // Reports since the server played on past the gap: the lowest of them.
    std::uint32_t settled = 0;
    GapReport after;
};
inline constexpr double kGapBaseStretchSeconds = 2.0;
// A gap opened at underflow index `at` (-1 unknown) in play `play`. One
// opened while the last is still settling joins it: the reports after both
// measure them, as gaps of the play the first opened in.
void OpenGap(GapMeter& meter, std::int64_t at, std::uint32_t play = 0);
// Forgets the reports so far: silence that was no gap came after them.
void ForgetGapBase(GapMeter& meter);
// Takes a report. Where it is the last the open gaps wait for (the
// kGapSettleReports-th made after the server played on from them), the
// silence they cost in seconds; kGapUnknown where the reports cannot tell
// (no report before them, or a clock that was set); else kNoGapClosed.
inline constexpr double kNoGapClosed = -1.0;
inline constexpr double kGapUnknown = -2.0;
double TakeGapReport(GapMeter& meter, const GapReport& report);
// The open gaps when no more reports will come (the stream ends): measured
// by the reports after them so far, kGapUnknown with none. Closes them.
double FinishGaps(GapMeter& meter);
// Takes a report for `output` (TakeGapReport): the gaps it closes are
// counted, each once, with the silence they cost, or without a length where
// the reports cannot measure them. A gap whose silence the sink took back
// (the server mixed the stream in again over what it had mixed ahead)
// measures next to nothing, yet the server ran dry and the silence it had
// passed on was heard: it is a dropout all the same.
void TellGapReport(AudioOutput& output, GapMeter& meter, const GapReport& report);
// Counts what `lost` (TakeGapReport's or FinishGaps's) says of `gaps` of
// play `play`.
void TellClosedGaps(AudioOutput& output, std::uint32_t gaps, double lost, std::uint32_t play);

// Connects to the server and opens a stream of two float channels at `rate`
// on the sink whose description (or name) is `deviceName` (the server's
// default when none is). Null when the server or the stream cannot be
// reached. The opener's thread (the UI thread).
PulseStream* OpenPulseStream(AudioOutput& output, const std::string& deviceName, std::uint32_t rate, int priority);

// Starts the stream's thread at real-time `priority` where granted
// (output.realtimeRefused is set where not). The thread hands the server
// what output.ahead, already running, has rendered. The opener's thread.
void StartPulseStream(PulseStream* stream);

// The stream still plays: neither it nor its connection has failed.
bool PulseStreamRunning(const PulseStream* stream);

// Stops the stream's thread (it has ended when this returns), disconnects and
// frees. Null is allowed.
void ClosePulseStream(PulseStream* stream);

}  // namespace korvel
