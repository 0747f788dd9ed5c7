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
#include <cstdint>
#include <string>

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
