// [SECTION] Connecting
// [SECTION] The stream's thread
// [SECTION] Open and close
#include "playback/pulse_stream.h"

#include <pthread.h>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "playback/audio_output.h"
#include "playback/pulse_connect.h"
#include "playback/render_ahead.h"

namespace korvel {

struct PulseStream {
    AudioOutput* output = nullptr;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::thread thread;
    // Set by the closer, read by the stream's thread between iterations.
    std::atomic<bool> quit{false};
    // Set by the state callbacks (stream's thread), read by the UI thread.
    std::atomic<bool> failed{false};
    int priority = 0;
    // The stream's thread only (the opener's before it starts): the
    // server's last timing report, and the last frames written.
    double bytesPerSecond = 1.0;
    double reportPlayed = 0.0;  // seconds of the stream heard at reportAt
    double reportAt = 0.0;      // steady clock, seconds
    bool reportPlaying = false;
    bool haveReport = false;
    bool updateAsked = false;   // a timing update is on its way
    // Between a flush and the server playing from the frames written after
    // it, an underflow is the flush's own (the server waits for its buffer
    // to fill again), not sound lost. A read index past `flushedAt` (the
    // write index at the flush, in bytes) is of those frames.
    bool awaitingStart = true;
    std::int64_t flushedAt = 0;
    // The gaps counted, measured by the server's reports.
    GapMeter gaps;
    bool wroteSince = false;    // frames written since the last report
    // The engine frame after the last frame of a play written, and the
    // stream frame after it.
    double lastFrame = 0.0;
    std::int64_t lastFrameAt = 0;
    std::uint64_t lastSerial = 0;
    bool haveWritten = false;
    // Stream frames: where the next write goes, and the end of all written
    // (past the write position after a cue placed frames in what the server
    // held). The frames written last, interleaved, kept by stream frame in a
    // ring of a second: a cue fades out from them what the server still
    // holds.
    std::int64_t writeAt = 0;
    std::int64_t writtenEnd = 0;
    bool seekNext = false;  // the next write goes at writeAt, not after the last
    std::int64_t tailFrames = -1;  // a stop's or a locate's own fade of the play, written as it came
    std::vector<float> history;
    std::vector<float> rewrite;  // as long as the history: the fade and the silence after it
    // A cue (a start, a locate, a stop) waits for a report the server made
    // after it was asked (`cueAskedAt`): where the server reads then, not
    // an estimate from an older one, places the fade. `cueStops`: the cue is
    // a stop, whose end is published with the heard pair. `playHeld`: frames
    // of a play were written since the last cue.
    bool cuePending = false;
    bool cueAnswered = false;
    bool cueStops = false;
    double cueAskedAt = 0.0;
    bool playHeld = false;
    // A stop published where the play's sound ends: what follows (the
    // stop's own silence) moves the heard clock no further.
    bool playEnded = false;
    // What the sink held past the stream's read position in the recent
    // reports (steady clock, seconds): it may take the most of that at once
    // before a write arrives. A fade found to have landed late (`checkFrom`,
    // checked by a report asked after it was written) widens the margin for
    // the next.
    std::array<double, 16> sinkSeenAt{};
    std::array<double, 16> sinkHeld{};
    std::size_t sinkSeenNext = 0;
    double extraMargin = 0.0;
    std::int64_t checkFrom = -1;
};

namespace {

// [SECTION] Connecting

using Clock = std::chrono::steady_clock;

// A server that answers at all answers within this.
constexpr auto kConnectWait = std::chrono::seconds(5);

bool ConnectContext(PulseStream& s) {
    s.context = pa_context_new(pa_mainloop_get_api(s.loop), "Korvel");
    return ConnectPulseContext(s.loop, s.context, Clock::now() + kConnectWait) == PulseConnectResult::Ready;
}

struct SinkLookup {
    const std::string* wanted = nullptr;
    std::string name;
};

// The sink the audio library listed under `deviceName` (it lists a sink by
// its description); empty when none matches, and the server chooses.
std::string FindSink(PulseStream& s, const std::string& deviceName) {
    SinkLookup lookup;
    lookup.wanted = &deviceName;
    const auto read = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        SinkLookup& l = *static_cast<SinkLookup*>(user);
        if (eol != 0 || info == nullptr || !l.name.empty()) return;
        if ((info->description != nullptr && *l.wanted == info->description) ||
            (info->name != nullptr && *l.wanted == info->name))
            l.name = info->name;
    };
    FinishPulseOperation(s.loop, pa_context_get_sink_info_list(s.context, read, &lookup), Clock::now() + kConnectWait);
    return lookup.name;
}

// [SECTION] The stream's thread

// The steady clock in seconds, the clock the published latency is read on.
double NowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// What the server has played at `now`: as of its last report, moved on by
// the time since while it plays, never past what was written.
double PlayedAt(const PulseStream& s, double now, double written) {
    const double played = s.reportPlayed + (s.reportPlaying ? now - s.reportAt : 0.0);
    return std::min(played, std::max(written, s.reportPlayed));
}

// The last frame written leaves the speaker after what the server still
// holds of it: the write index (which the client library moves on with every
// write, and which a flush leaves unknown until the next report) less what
// the server has played. (The library's own interpolation reads a whole
// buffer short while the server settles the sink's latency after the start.)
// Published with the engine frame it ends at, as one pair; while the server
// does not play (waiting for its buffer to fill, or run dry) the clock holds
// at what it played last.
void PublishLatency(PulseStream& s) {
    if (!s.haveReport || !s.haveWritten) return;
    const pa_timing_info* info = pa_stream_get_timing_info(s.stream);
    if (info == nullptr || info->write_index_corrupt != 0) return;
    const double now = NowSeconds();
    const double written = static_cast<double>(info->write_index) / s.bytesPerSecond;
    const double played = PlayedAt(s, now, written);
    const double latency = std::max(written - played, 0.0);
    PublishHeard(*s.output, s.lastFrame, now + latency, s.lastSerial, now, s.reportPlaying);
}

// The server plays again after running dry (or after a flush): an underflow
// from here on is sound lost. (How long it was silent, its reports say: this
// call may reach a held-up thread long after the server started.)
void OnStarted(pa_stream*, void* user) { static_cast<PulseStream*>(user)->awaitingStart = false; }

void OnUpdated(pa_stream*, int, void* user) { static_cast<PulseStream*>(user)->updateAsked = false; }

// Asks the server for a timing report unless one is on its way.
void AskForReport(PulseStream& s) {
    if (s.updateAsked) return;
    if (pa_operation* op = pa_stream_update_timing_info(s.stream, OnUpdated, &s)) {
        s.updateAsked = true;
        pa_operation_unref(op);
    }
}

}  // namespace

// A report older than this is taken as dated wrongly (the wall clock was set).
constexpr double kLongestReportDelaySeconds = 0.5;

double ReportTakenAt(double now, double wall, double stamped) {
    const double delay = wall - stamped;
    return now - (delay > 0.0 && delay < kLongestReportDelaySeconds ? delay : 0.0);
}

ReportReading ReadTimingReport(const pa_timing_info& info, double bytesPerSecond, double now, double wall) {
    ReportReading reading;
    reading.heard = static_cast<double>(info.read_index) / bytesPerSecond - static_cast<double>(info.sink_usec) / 1e6;
    reading.at = ReportTakenAt(now, wall,
                               static_cast<double>(info.timestamp.tv_sec) + static_cast<double>(info.timestamp.tv_usec) / 1e6);
    return reading;
}

bool UnderflowIsAGap(bool fed, bool awaitingStart, std::int64_t underflowIndex, std::int64_t cueStart) {
    if (!fed) return false;
    if (underflowIndex >= 0) return underflowIndex > cueStart;
    return !awaitingStart;
}

// Reports further apart than this across a gap are not trusted to measure it
// (the wall clock, which the server stamps them by, was set meanwhile).
constexpr double kLongestGapSpanSeconds = 60.0;

void OpenGap(GapMeter& meter, std::int64_t at, std::uint32_t play) {
    if (!meter.open) meter.play = play;
    meter.open = true;
    meter.ranDryAt = at;
    // Reports after the last gap speak of a stream that ran dry again.
    meter.settled = 0;
    ++meter.gaps;
}

void ForgetGapBase(GapMeter& meter) {
    meter.haveBase = false;
    meter.haveEarlier = false;
}

namespace {

// The server's clock less the stream time heard: grows by each silence.
double HeardBehind(const GapReport& report) { return report.at - report.heard; }

void StartStretch(GapMeter& meter, const GapReport& report) {
    meter.earlier = meter.base;
    meter.haveEarlier = meter.haveBase;
    meter.base = report;
    meter.haveBase = true;
    meter.stretchFrom = report.at;
}

// The open gaps' silence, measured to the lowest report after them; the
// meter starts afresh from that report.
double CloseGaps(GapMeter& meter) {
    double lost = kGapUnknown;
    if (meter.haveBase && meter.settled > 0) {
        const GapReport& from =
            meter.haveEarlier && HeardBehind(meter.earlier) < HeardBehind(meter.base) ? meter.earlier : meter.base;
        const double elapsed = meter.after.at - from.at;
        if (elapsed >= 0.0 && elapsed < kLongestGapSpanSeconds)
            lost = std::max(0.0, HeardBehind(meter.after) - HeardBehind(from));
    }
    meter.open = false;
    meter.gaps = 0;
    // The silence is behind: the reports before it no longer compare.
    ForgetGapBase(meter);
    if (meter.settled > 0) StartStretch(meter, meter.after);
    meter.settled = 0;
    return lost;
}

}  // namespace

double TakeGapReport(GapMeter& meter, const GapReport& report) {
    if (!meter.open) {
        if (!report.playing) return kNoGapClosed;
        if (!meter.haveBase || report.at - meter.stretchFrom >= kGapBaseStretchSeconds || report.at < meter.stretchFrom)
            StartStretch(meter, report);
        else if (HeardBehind(report) < HeardBehind(meter.base))
            meter.base = report;
        return kNoGapClosed;
    }
    // Still dry, or waiting to fill, or a report made before the server
    // played on past where it ran dry.
    if (!report.playing || (meter.ranDryAt >= 0 && report.read <= meter.ranDryAt)) return kNoGapClosed;
    if (meter.settled == 0 || HeardBehind(report) < HeardBehind(meter.after)) meter.after = report;
    if (++meter.settled < kGapSettleReports) return kNoGapClosed;
    return CloseGaps(meter);
}

double FinishGaps(GapMeter& meter) {
    if (!meter.open) return kNoGapClosed;
    return CloseGaps(meter);
}

void TellClosedGaps(AudioOutput& output, std::uint32_t gaps, double lost, std::uint32_t play) {
    if (lost == kNoGapClosed) return;
    CountDropouts(output, gaps, lost == kGapUnknown ? -1.0 : lost, play);
}

void TellGapReport(AudioOutput& output, GapMeter& meter, const GapReport& report) {
    const std::uint32_t gaps = meter.gaps;
    const std::uint32_t play = meter.play;
    TellClosedGaps(output, gaps, TakeGapReport(meter, report), play);
}

namespace {

// Every report, on the server's clock: the gaps it closes are told with the
// silence they cost.
void MeasureGaps(PulseStream& s, const pa_timing_info& info) {
    GapReport report;
    report.at = static_cast<double>(info.timestamp.tv_sec) + static_cast<double>(info.timestamp.tv_usec) / 1e6;
    report.heard = static_cast<double>(info.read_index) / s.bytesPerSecond - static_cast<double>(info.sink_usec) / 1e6;
    report.read = info.read_index;
    report.playing = info.playing != 0;
    TellGapReport(*s.output, s.gaps, report);
}

// A timing report came: where the server's reading stood, less what its
// sink holds, is what had been heard when the server wrote the report.
void OnTimingReport(pa_stream* stream, void* user) {
    PulseStream& s = *static_cast<PulseStream*>(user);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (info == nullptr || info->read_index_corrupt != 0) return;
    if (s.output->streamTestHooks.onReport) s.output->streamTestHooks.onReport(*info);
    // The report is dated on the wall clock, which the server and this
    // process share.
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const ReportReading reading = ReadTimingReport(*info, s.bytesPerSecond, NowSeconds(), wall);
    s.reportPlayed = reading.heard;
    s.reportAt = reading.at;
    s.reportPlaying = info->playing != 0;
    MeasureGaps(s, *info);
    // A gap the server played on from is measured by the next few reports:
    // asked for at once rather than at the library's slowing pace.
    if (s.gaps.open && s.gaps.settled > 0) AskForReport(s);
    s.sinkSeenAt[s.sinkSeenNext] = NowSeconds();
    s.sinkHeld[s.sinkSeenNext] = static_cast<double>(info->sink_usec) / 1e6;
    s.sinkSeenNext = (s.sinkSeenNext + 1) % s.sinkHeld.size();
    // A server that never ran dry after a flush (its buffer refilled before
    // the sink asked) sends no start: its reading past the flush says it.
    if (s.awaitingStart && info->read_index > s.flushedAt) s.awaitingStart = false;
    s.haveReport = true;
    s.wroteSince = false;
    PublishLatency(s);
}

constexpr std::size_t kFrameBytes = 2 * sizeof(float);

void KeepWritten(PulseStream& s, const float* frames, std::size_t count) {
    const auto capacity = static_cast<std::int64_t>(s.history.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>((s.writeAt + static_cast<std::int64_t>(i)) % capacity);
        s.history[at] = frames[2 * i];
        s.history[at + 1] = frames[2 * i + 1];
    }
}

// Past the point a fresh report puts the server's reading, a fade is placed
// this much further on besides twice the report's round trip and what the
// sink was seen to take at once: the server takes the write in within it.
// At load 50-60 with 10 ms, 3 starts and 2 stops in 20 still lost their
// ramp's head; the sound ends 30 ms later for it, and the picture with it.
// A fade found late adds kLateMarginStep, up to kLongestMarginSeconds.
constexpr double kRewriteMarginSeconds = 0.040;
constexpr double kLateMarginStep = 0.010;
constexpr double kLongestMarginSeconds = 0.150;
// A stream thread at normal priority (real time refused) may wait a turn of
// the scheduler among busy processes before its write leaves: with four
// busy loops beside it, one start in twenty lost the head of its ramp.
constexpr double kNormalPriorityWait = 0.020;

}  // namespace

double CueFadeAheadSeconds(double roundTrip, double sinkHolds, bool normalPriority, double lateMargin) {
    return 2.0 * roundTrip + sinkHolds + kRewriteMarginSeconds + (normalPriority ? kNormalPriorityWait : 0.0) +
           lateMargin;
}

double LateMarginAfterCheck(double lateMargin, std::int64_t read, std::int64_t fadeFrom) {
    if (read <= fadeFrom) return lateMargin;
    return std::min(kLongestMarginSeconds, lateMargin + kLateMarginStep);
}

namespace {

// A report asked after a cue was placed: had the server read past the
// fade's start by then, the sink may have taken unfaded frames (or the
// start's first frames) before the write arrived. The next cue is placed
// further on.
void OnFadeChecked(pa_stream* stream, int success, void* user) {
    PulseStream& s = *static_cast<PulseStream*>(user);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (success == 0 || info == nullptr || info->read_index_corrupt != 0 || s.checkFrom < 0) return;
    const std::int64_t read = info->read_index / static_cast<std::int64_t>(kFrameBytes);
    if (const double widened = LateMarginAfterCheck(s.extraMargin, read, s.checkFrom); widened != s.extraMargin) {
        s.extraMargin = widened;
        // Told by the UI thread: printing may wait on the terminal.
        const double margin = 1000.0 * (kRewriteMarginSeconds + s.extraMargin);
        s.output->lateFadeMarginMs.store(static_cast<std::uint32_t>(std::lround(margin)), std::memory_order_release);
    }
    s.checkFrom = -1;
}

// Reports older than this no longer speak of the sink: a new sink holds a
// second or more until it takes up the stream's latency.
constexpr double kSinkSeenSeconds = 1.0;

double RecentSinkHeld(const PulseStream& s, double now) {
    double most = 0.0;
    for (std::size_t i = 0; i < s.sinkHeld.size(); ++i)
        if (now - s.sinkSeenAt[i] < kSinkSeenSeconds) most = std::max(most, s.sinkHeld[i]);
    return most;
}

}  // namespace

CueFade PlaceCueFade(std::int64_t end, std::int64_t unplayed, std::int64_t kept, std::int64_t length,
                     std::int64_t tail) {
    std::int64_t from = std::min(end, unplayed);
    if (tail >= length) {
        // The play ends in its own fade, after all the server holds: nothing
        // is written again. A fade written over what the server holds may
        // reach it late, after its sink took the frames it replaces (a sink
        // that cannot rewind, on a loaded machine), and cut the play there.
        from = end;
    } else if (tail >= 0) {
        // The play's own fade was cut short (the queue held too little of
        // it): the fade begins where it fits, in what the server may already
        // be playing, rather than leave the play to end in a step.
        from = std::min(from, end - length);
    }
    from = std::max(from, end - kept);
    // Where less than the fade is held (a start or a locate on a server that
    // holds little), the fade falls over what is.
    return {from, std::min(length, end - from)};
}

void ContinueFadeBackwards(const float* recent, std::size_t recentFrames, float level, float* out, std::size_t count) {
    if (recentFrames == 0) {
        std::fill_n(out, 2 * count, 0.0f);
        return;
    }
    // Mirrored about the last frame, which is not repeated; where the play
    // is shorter than the fade, mirrored again about its first.
    const std::size_t last = recentFrames - 1;
    const std::size_t period = std::max<std::size_t>(1, 2 * last);
    for (std::size_t j = 0; j < count; ++j) {
        const float gain = level * (1.0f - static_cast<float>(j + 1) / static_cast<float>(count));
        const std::size_t back = (j + 1) % period;
        const std::size_t at = last == 0 ? 0 : back <= last ? last - back : back - last;
        out[2 * j] = recent[2 * at] * gain;
        out[2 * j + 1] = recent[2 * at + 1] * gain;
    }
}

namespace {

void OnCueReport(pa_stream*, int success, void* user) {
    PulseStream& s = *static_cast<PulseStream*>(user);
    if (success == 0) {
        // Asked again at the next pump.
        s.cueAskedAt = 0.0;
        return;
    }
    s.cueAnswered = true;
    pa_mainloop_wakeup(s.loop);
}

// A cue: for a start, what the server holds from the first frame it surely
// has not played is written again where it lies, faded out over
// kTransportRampSeconds and silent after, so that the sound carries on into
// the fade with no step whether or not the sink can rewind what it has
// taken; the new cue's frames follow the fade. The own fade of a play that a
// stop or a locate ends was written after all the server holds as it came
// (Pump), and nothing is written over it but where that fade fell short
// (PlaceCueFade); a locate's new place follows it. Placed from the report
// that answered the cue: the server's reading then, moved on by the time
// since the cue was asked plus the round trip again, and by what the sink
// may take at once. A stop publishes the end of the play's sound with the
// heard pair.
void PlaceCue(PulseStream& s) {
    const pa_timing_info* info = pa_stream_get_timing_info(s.stream);
    const double now = NowSeconds();
    const double rate = s.bytesPerSecond / kFrameBytes;
    const std::int64_t end = std::max(s.writtenEnd, s.writeAt);
    std::int64_t unplayed = end;
    double heardUnplayed = now;  // when frame `unplayed` is heard
    // Asked for this cue (a stop with its own whole fade is placed without).
    if (s.cueAskedAt > 0.0 && info != nullptr && info->read_index_corrupt == 0) {
        const std::int64_t read = info->read_index / static_cast<std::int64_t>(kFrameBytes);
        const double roundTrip = now - s.cueAskedAt;
        const double sinkHolds = static_cast<double>(info->sink_usec) / 1e6;
        const double ahead =
            CueFadeAheadSeconds(roundTrip, std::max(sinkHolds, RecentSinkHeld(s, now)),
                                s.output->realtimeRefused.load(std::memory_order_relaxed), s.extraMargin) +
            s.output->streamTestHooks.leadShiftSeconds;
        unplayed = read + static_cast<std::int64_t>(std::ceil(ahead * rate));
        heardUnplayed = now - 0.5 * roundTrip + sinkHolds + static_cast<double>(unplayed - read) / rate;
    }
    const auto capacity = static_cast<std::int64_t>(s.history.size() / 2);
    const auto length = static_cast<std::int64_t>(TransportRampFrames(rate));
    const CueFade fade = PlaceCueFade(end, unplayed, capacity, length, s.tailFrames);
    const std::int64_t from = fade.from;
    // On the heard clock's own reckoning where it has one, else from the
    // cue's report dated half its round trip ago.
    const double heardFrom =
        s.haveReport && s.reportPlaying
            ? now + static_cast<double>(from) / rate - PlayedAt(s, now, static_cast<double>(end) / rate)
            : heardUnplayed + static_cast<double>(from - unplayed) / rate;
    const std::int64_t held = end - from;
    std::int64_t next = end;
    if (held > 0) {
        for (std::int64_t i = 0; i < held; ++i) {
            const float gain = i < fade.curve ? 1.0f - static_cast<float>(i + 1) / static_cast<float>(fade.curve) : 0.0f;
            const std::size_t at = 2 * static_cast<std::size_t>((from + i) % capacity);
            // Kept as written: a later cue fades on from this one.
            s.history[at] *= gain;
            s.history[at + 1] *= gain;
            s.rewrite[2 * i] = s.history[at];
            s.rewrite[2 * i + 1] = s.history[at + 1];
        }
        if (pa_stream_write(s.stream, s.rewrite.data(), static_cast<std::size_t>(held) * kFrameBytes, nullptr,
                            from * static_cast<std::int64_t>(kFrameBytes), PA_SEEK_ABSOLUTE) == 0) {
            next = from + std::min(length, held);
            s.writtenEnd = end;
            // A start's head is lost alike where it lands late.
            s.checkFrom = from;
            if (pa_operation* op = pa_stream_update_timing_info(s.stream, OnFadeChecked, &s)) pa_operation_unref(op);
        }
    }
    if (s.cueStops && s.playHeld && s.haveWritten) {
        // The play's sound ends with the fade: the heard clock runs on to
        // there and holds.
        const double ratio = static_cast<double>(s.output->requestedRate) / rate;
        const std::int64_t fadeEnd = std::min(next, s.lastFrameAt);
        const double frame = s.lastFrame - static_cast<double>(s.lastFrameAt - fadeEnd) * ratio;
        const double at = heardFrom + static_cast<double>(fadeEnd - from) / rate;
        PublishHeard(*s.output, frame, at, s.lastSerial, now, true, true);
    }
    s.playEnded = s.cueStops;
    // Until the server reads the new cue's frames, running dry is the
    // cue's own doing (a stop's silence, a start waiting to fill), not a gap.
    s.flushedAt = next * static_cast<std::int64_t>(kFrameBytes);
    s.awaitingStart = true;
    s.writeAt = next;
    s.seekNext = true;
    s.haveWritten = false;
    s.playHeld = false;
}

// Hands the server what the render-ahead queue has past its last `keep`
// frames, up to `bytes`; the frames written.
std::size_t WriteQueued(PulseStream& s, std::size_t bytes, std::size_t keep) {
    pa_stream* stream = s.stream;
    RenderAhead& ahead = *s.output->ahead;
    std::size_t written = 0;
    while (bytes >= kFrameBytes) {
        const std::size_t all = RenderedFramesQueued(ahead);
        const std::size_t queued = all > keep ? all - keep : 0;
        if (queued == 0) {
            WantRenderedFrames(ahead);
            break;
        }
        void* data = nullptr;
        std::size_t size = std::min(bytes, queued * kFrameBytes);
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) break;
        const std::size_t frames = std::min({size, bytes, queued * kFrameBytes}) / kFrameBytes;
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        const TakenFrames taken = TakeRenderedFrames(ahead, static_cast<float*>(data), static_cast<std::uint32_t>(frames));
        if (taken.frames == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        KeepWritten(s, static_cast<const float*>(data), taken.frames);
        const std::int64_t offset = s.seekNext ? s.writeAt * static_cast<std::int64_t>(kFrameBytes) : 0;
        if (pa_stream_write(stream, data, taken.frames * kFrameBytes, nullptr, offset,
                            s.seekNext ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) < 0)
            break;
        s.seekNext = false;
        s.writeAt += taken.frames;
        s.writtenEnd = std::max(s.writtenEnd, s.writeAt);
        if (taken.playFrames > 0 && !s.playEnded) {
            s.lastFrame = taken.endFrame;
            s.lastFrameAt = s.writeAt - static_cast<std::int64_t>(taken.frames - taken.playFrames);
            s.lastSerial = taken.serial;
            s.haveWritten = true;
            s.playHeld = true;
        }
        written += taken.frames;
        bytes -= taken.frames * kFrameBytes;
    }
    return written;
}

// A stop or a locate ended the play in a fade of `made` frames (what the
// render-ahead queue held of it, none when the render thread had fallen
// behind), of which `tail` were written: where that stops short of
// silence, the fade goes on after them (ContinueFadeBackwards) at the same
// pace, or over the whole ramp where there was none. True when the play
// now ends in silence after all the server holds.
bool FinishPlayFade(PulseStream& s, std::int64_t made, std::int64_t tail) {
    const auto length = static_cast<std::int64_t>(TransportRampFrames(s.bytesPerSecond / kFrameBytes));
    const float level = made > 0 ? 1.0f - static_cast<float>(tail) / static_cast<float>(made) : 1.0f;
    const std::int64_t count = made > 0 ? made - tail : length;
    if (count <= 0 || level <= 0.0f) return true;
    const auto capacity = static_cast<std::int64_t>(s.history.size() / 2);
    // The frames it mirrors, unfaded, in the rewrite buffer's second half;
    // the continuation in its first.
    const std::int64_t recentFrames = std::min({s.writeAt, count + 1, capacity / 2});
    float* recent = s.rewrite.data() + 2 * static_cast<std::size_t>(capacity / 2);
    const std::int64_t first = s.writeAt - recentFrames;
    const std::int64_t fadeFrom = s.writeAt - tail;
    for (std::int64_t i = 0; i < recentFrames; ++i) {
        const std::int64_t frame = first + i;
        const float gain =
            frame >= fadeFrom ? 1.0f - static_cast<float>(frame - fadeFrom + 1) / static_cast<float>(made) : 1.0f;
        const std::size_t at = 2 * static_cast<std::size_t>(frame % capacity);
        recent[2 * i] = s.history[at] / gain;
        recent[2 * i + 1] = s.history[at + 1] / gain;
    }
    ContinueFadeBackwards(recent, static_cast<std::size_t>(recentFrames), level, s.rewrite.data(),
                          static_cast<std::size_t>(count));
    const std::int64_t offset = s.seekNext ? s.writeAt * static_cast<std::int64_t>(kFrameBytes) : 0;
    if (pa_stream_write(s.stream, s.rewrite.data(), static_cast<std::size_t>(count) * kFrameBytes, nullptr, offset,
                        s.seekNext ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) < 0)
        return false;
    KeepWritten(s, s.rewrite.data(), static_cast<std::size_t>(count));
    s.seekNext = false;
    s.writeAt += count;
    s.writtenEnd = std::max(s.writtenEnd, s.writeAt);
    return true;
}

// Hands the server what it asks for, as far as the render-ahead queue has
// it. A cue (a start, a locate, a stop) first waits for a fresh report and
// places its fade (PlaceCue); the stream is never flushed, since a flush
// cuts what is heard in one step and drops what the sink has not taken.
void Pump(PulseStream& s) {
    pa_stream* stream = s.stream;
    if (stream == nullptr || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    RenderAhead& ahead = *s.output->ahead;
    if (const RenderCue cue = TakeRenderCue(ahead, true); cue != RenderCue::None) {
        // A later cue before the report came joins it: one fade (the play's
        // own, where the first wrote it).
        if (!s.cuePending) {
            s.cueAnswered = false;
            s.tailFrames = -1;
        }
        s.cuePending = true;
        s.cueStops = cue == RenderCue::Stop;
        s.output->deviceFed = false;
        RestartHeard(*s.output);
        // At a stop or a locate of a play, the queue's next frames of it,
        // faded out, go to the server at once, whatever it asked for: the
        // play then ends in a fade whatever the server plays before the
        // cue's report comes (a loaded server answers late while its sink
        // plays on), and a locate's new place follows it. A locate's fade
        // written over what the server held cut the play where the server
        // had read past it, or held too little to fade in (a third of the
        // locates on a null sink). The report only dates a stop's end
        // (PlaceCue).
        if (cue != RenderCue::Drop && s.playHeld) {
            const std::size_t made = FadeFollowOnFrames(ahead);
            std::size_t own = made;
            if (const std::int64_t cut = s.output->streamTestHooks.ownFadeFrames; cut >= 0)
                own = std::min(own, static_cast<std::size_t>(cut));
            s.tailFrames = static_cast<std::int64_t>(WriteQueued(s, own * kFrameBytes, 0));
            if (s.output->streamTestHooks.ownFadeFrames >= 0) DropFadeFollowOn(ahead);
            // Ended in silence, the play needs nothing written over what the
            // server holds (PlaceCueFade).
            if (CueEndedPlay(ahead) && FinishPlayFade(s, static_cast<std::int64_t>(made), s.tailFrames))
                s.tailFrames = static_cast<std::int64_t>(TransportRampFrames(s.bytesPerSecond / kFrameBytes));
        }
        // A whole fade written so is the play's end, and the clock the play
        // was heard on dates it: no report is needed, and the end is told at
        // once (the picture can make its last frame the one the sound ends
        // on without a round trip to the server first).
        const auto length = static_cast<std::int64_t>(TransportRampFrames(s.bytesPerSecond / kFrameBytes));
        if (s.tailFrames >= length && s.haveReport && s.reportPlaying) s.cueAnswered = true;
    }
    if (s.cuePending) {
        if (!s.cueAnswered) {
            if (s.cueAskedAt == 0.0) {
                if (pa_operation* op = pa_stream_update_timing_info(stream, OnCueReport, &s)) {
                    s.cueAskedAt = NowSeconds();
                    pa_operation_unref(op);
                }
            }
            // Meanwhile the server plays what it holds.
            return;
        }
        PlaceCue(s);
        s.cuePending = false;
        s.cueAnswered = false;
        s.cueAskedAt = 0.0;
    }
    const std::size_t bytes = pa_stream_writable_size(stream);
    // The queue keeps a fade's frames of the play back from the server: a
    // stop then has the play's own fade to write, whole, after all the
    // server holds (the stream took all the queue had, at times, and a stop
    // fell back on writing over what the server held).
    const std::size_t keep = TransportRampFrames(s.bytesPerSecond / kFrameBytes) + 1;
    if (bytes == static_cast<std::size_t>(-1) || WriteQueued(s, bytes, keep) == 0) return;
    s.output->deviceFed = true;
    s.wroteSince = true;
    PublishLatency(s);
    // A server waiting for its buffer to fill starts playing unannounced:
    // one report at a time is asked for until it plays.
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    const bool unsure = info == nullptr || info->write_index_corrupt != 0 || !s.reportPlaying;
    if (unsure) AskForReport(s);
}

// The server asks for more.
void OnWritable(pa_stream*, std::size_t, void* user) { Pump(*static_cast<PulseStream*>(user)); }

void OnUnderflow(pa_stream* stream, void* user) {
    PulseStream& s = *static_cast<PulseStream*>(user);
    // Run dry, the server has played all it had and plays again only once
    // its buffer fills: the clock holds there until a report says it plays,
    // rather than run on past what was heard.
    if (s.haveReport && s.reportPlaying) {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        const double now = NowSeconds();
        if (info != nullptr && info->write_index_corrupt == 0)
            s.reportPlayed = PlayedAt(s, now, static_cast<double>(info->write_index) / s.bytesPerSecond);
        else
            s.reportPlayed = PlayedAt(s, now, s.reportPlayed);
        s.reportAt = now;
        s.reportPlaying = false;
        PublishLatency(s);
        AskForReport(s);
    }
    if (s.output->streamTestHooks.afterUnderflow) s.output->streamTestHooks.afterUnderflow();
    // A server that ran dry before it played the new cue's frames is the
    // start of a play rather than a gap in it. A gap is counted once, as the
    // server reports it, and measured by the reports that bracket it.
    const std::int64_t at = pa_stream_get_underflow_index(stream);
    if (!UnderflowIsAGap(s.output->deviceFed, s.awaitingStart, at, s.flushedAt)) {
        // Its silence is no gap's: no later gap is measured across it.
        if (!s.gaps.open) ForgetGapBase(s.gaps);
        return;
    }
    // Counted once the reports that follow have measured it, so that the
    // count and the silence are told together.
    if (!DropoutCounts(*s.output)) {
        if (!s.gaps.open) ForgetGapBase(s.gaps);
        return;
    }
    OpenGap(s.gaps, at, GapPlay(*s.output));
    AskForReport(s);
}

// The render-ahead thread has frames again, or a cue: the stream's thread
// comes out of its wait and pumps. Any thread.
void WakeStream(void* user) { pa_mainloop_wakeup(static_cast<PulseStream*>(user)->loop); }

// A stream the server killed (its last sink gone) or a connection lost (the
// server ended) fails the output, as a failed device does.
void MarkFailed(PulseStream& s) {
    s.failed.store(true, std::memory_order_release);
    s.output->streamFailed.store(true, std::memory_order_release);
}

void OnStreamState(pa_stream* stream, void* user) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) MarkFailed(*static_cast<PulseStream*>(user));
}

void OnContextState(pa_context* context, void* user) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) MarkFailed(*static_cast<PulseStream*>(user));
}

void RunStream(PulseStream* s) {
    bool realtime = TakeRealtime(*s->output, s->priority);
    // The first request came while the opener ran the loop, before any
    // write callback was set: only this thread writes.
    pa_stream_set_write_callback(s->stream, OnWritable, s);
    Pump(*s);
    // Until the closer's wake-up; a failed connection leaves the loop idle.
    // Every wake-up (the server's request, the render thread's frames or
    // cue) pumps.
    while (!s->quit.load(std::memory_order_acquire)) {
        if (pa_mainloop_iterate(s->loop, 1, nullptr) < 0) break;
        // A grant taken back: the cues wait as at normal priority.
        if (realtime) realtime = KeepsRealtime(*s->output);
        Pump(*s);
    }
}

void FreeStream(PulseStream* s) {
    // Gaps the stream ended before they were measured are told as far as
    // the reports after them went (without a length where none came).
    const std::uint32_t open = s->gaps.gaps;
    TellClosedGaps(*s->output, open, FinishGaps(s->gaps), s->gaps.play);
    if (s->stream != nullptr) {
        pa_stream_set_write_callback(s->stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(s->stream, nullptr, nullptr);
        pa_stream_set_started_callback(s->stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(s->stream, nullptr, nullptr);
        pa_stream_set_state_callback(s->stream, nullptr, nullptr);
        pa_stream_disconnect(s->stream);
        pa_stream_unref(s->stream);
    }
    if (s->context != nullptr) {
        pa_context_set_state_callback(s->context, nullptr, nullptr);
        pa_context_disconnect(s->context);
        pa_context_unref(s->context);
    }
    if (s->loop != nullptr) pa_mainloop_free(s->loop);
    delete s;
}

}  // namespace

// [SECTION] Open and close

PulseStream* OpenPulseStream(AudioOutput& output, const std::string& deviceName, std::uint32_t rate, int priority) {
    auto* s = new PulseStream;
    s->output = &output;
    s->priority = priority;
    s->loop = pa_mainloop_new();
    if (s->loop == nullptr || !ConnectContext(*s)) {
        FreeStream(s);
        return nullptr;
    }
    const std::string sink = FindSink(*s, deviceName);

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = rate;
    spec.channels = 2;
    s->bytesPerSecond = static_cast<double>(pa_bytes_per_second(&spec));
    s->history.resize(2 * static_cast<std::size_t>(rate));
    s->rewrite.resize(s->history.size());
    s->stream = pa_stream_new(s->context, "Korvel", &spec, nullptr);
    if (s->stream == nullptr) {
        FreeStream(s);
        return nullptr;
    }
    // The whole latency (the sink's included) near the target; the server
    // asks for a quarter of it at a time (fewer wake-ups of its main thread).
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(kPulseTargetLatencySeconds * 1e6), &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    pa_stream_set_underflow_callback(s->stream, OnUnderflow, s);
    pa_stream_set_started_callback(s->stream, OnStarted, s);
    pa_stream_set_latency_update_callback(s->stream, OnTimingReport, s);
    pa_stream_set_state_callback(s->stream, OnStreamState, s);
    pa_context_set_state_callback(s->context, OnContextState, s);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(s->stream, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr,
                                   nullptr) < 0) {
        FreeStream(s);
        return nullptr;
    }
    // Only one thread ever runs the loop: the opener until the stream is
    // ready, then the stream's own.
    const auto deadline = Clock::now() + kConnectWait;
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(s->stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state) || !IteratePulseLoopUntil(s->loop, deadline)) {
            FreeStream(s);
            return nullptr;
        }
    }
    s->failed.store(false, std::memory_order_release);
    return s;
}

void StartPulseStream(PulseStream* stream) {
    SetRenderAheadWake(*stream->output->ahead, WakeStream, stream);
    stream->thread = std::thread(RunStream, stream);
}

bool PulseStreamRunning(const PulseStream* stream) {
    return stream != nullptr && !stream->failed.load(std::memory_order_acquire);
}

void ClosePulseStream(PulseStream* stream) {
    if (stream == nullptr) return;
    stream->quit.store(true, std::memory_order_release);
    pa_mainloop_wakeup(stream->loop);
    if (stream->thread.joinable()) stream->thread.join();
    FreeStream(stream);
}

}  // namespace korvel
