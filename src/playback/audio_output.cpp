// [SECTION] Live output
// [SECTION] Latency and dropouts
// [SECTION] Stream rate
// [SECTION] Callback
// [SECTION] Device
// [SECTION] Worker
#include "playback/audio_output.h"

#include <RtAudio.h>
#include <pulse/context.h>
#include <sched.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>
#include <utility>

#include "platform/realtime.h"
#include "platform/thread_checks.h"
#include "playback/pulse_connect.h"
#include "playback/pulse_stream.h"
#include "playback/render_ahead.h"

namespace korvel {

// [SECTION] Live output

AudioOutput LiveAudioOutput;
static_assert(kOutputUnderflowStatus == RTAUDIO_OUTPUT_UNDERFLOW);
static_assert(std::atomic<double>::is_always_lock_free, "the audio thread publishes the latency without a lock");

// [SECTION] Latency and dropouts

double OutputLatencySeconds(const AudioOutput& output, double now) {
    if (!output.open || output.streamFailed.load(std::memory_order_acquire)) return 0.0;
    return std::max(0.0, output.heard.at.load(std::memory_order_acquire) - now);
}

namespace {

// Where a pair puts the clock at `now`, in engine frames at `rate`.
double HeardFrameAt(double frame, double at, double floor, bool running, double now, double rate) {
    if (!running) return floor;
    // The frames between now and `at` are still on their way.
    return std::clamp(frame - std::max(0.0, at - now) * rate, std::min(floor, frame), frame);
}

}  // namespace

void PublishHeard(AudioOutput& output, double frame, double at, std::uint64_t serial, double now, bool running,
                  bool ended) {
    HeardPair& pair = output.heard;
    const double rate = static_cast<double>(output.requestedRate);
    // The writer's own fields: read without the sequence.
    double floor = running ? -std::numeric_limits<double>::infinity() : frame - std::max(0.0, at - now) * rate;
    if (pair.continues && pair.valid.load(std::memory_order_relaxed) &&
        pair.serial.load(std::memory_order_relaxed) == serial) {
        const double was = HeardFrameAt(pair.frame.load(std::memory_order_relaxed),
                                        pair.at.load(std::memory_order_relaxed),
                                        pair.floor.load(std::memory_order_relaxed),
                                        pair.running.load(std::memory_order_relaxed), now, rate);
        floor = std::max(floor, was);
    }
    floor = std::min(floor, frame);
    pair.continues = true;
    const std::uint64_t sequence = pair.sequence.load(std::memory_order_relaxed);
    pair.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    pair.frame.store(frame, std::memory_order_relaxed);
    pair.at.store(at, std::memory_order_relaxed);
    pair.floor.store(floor, std::memory_order_relaxed);
    pair.serial.store(serial, std::memory_order_relaxed);
    pair.running.store(running, std::memory_order_relaxed);
    pair.ended.store(ended, std::memory_order_relaxed);
    pair.valid.store(true, std::memory_order_relaxed);
    pair.sequence.store(sequence + 2, std::memory_order_release);
}

void RestartHeard(AudioOutput& output) { output.heard.continues = false; }

HeardPosition ReadHeardPosition(const AudioOutput& output, double now) {
    const HeardPair& pair = output.heard;
    HeardPosition heard;
    double at = 0.0;
    double floor = 0.0;
    bool running = false;
    bool ended = false;
    // The writer never waits: a reader that met a write under way reads again.
    for (;;) {
        const std::uint64_t before = pair.sequence.load(std::memory_order_acquire);
        if ((before & 1) != 0) continue;
        heard.valid = pair.valid.load(std::memory_order_relaxed);
        heard.frame = pair.frame.load(std::memory_order_relaxed);
        heard.serial = pair.serial.load(std::memory_order_relaxed);
        at = pair.at.load(std::memory_order_relaxed);
        floor = pair.floor.load(std::memory_order_relaxed);
        running = pair.running.load(std::memory_order_relaxed);
        ended = pair.ended.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (pair.sequence.load(std::memory_order_relaxed) == before) break;
    }
    heard.frame = HeardFrameAt(heard.frame, at, floor, running, now, static_cast<double>(output.requestedRate));
    heard.ended = heard.valid && ended && now >= at;
    if (heard.valid && ended) heard.endsAt = at;
    return heard;
}

namespace {

bool TransportStopped(const AudioOutput& output) {
    return output.transport != nullptr && !TransportPlays(output.transport->load(std::memory_order_acquire));
}

}  // namespace

bool TakeRealtime(AudioOutput& output, int priority) {
    const RealtimeGrant grant = MakeThisThreadRealtime(priority);
    if (grant == RealtimeGrant::None) output.realtimeRefused.store(true, std::memory_order_release);
    if (grant == RealtimeGrant::RealtimeKit) output.realtimeByKit.store(true, std::memory_order_release);
    return grant != RealtimeGrant::None;
}

bool KeepsRealtime(AudioOutput& output) {
    if (ThisThreadRunsRealtime()) return true;
    output.realtimeRefused.store(true, std::memory_order_release);
    return false;
}

std::uint32_t GapPlay(const AudioOutput& output) { return output.playsSeen.load(std::memory_order_acquire) >> 1; }

namespace {

// Adds to play `play`'s tally, starting it afresh where it held the play
// two before. The device's thread (its one writer).
void TallyLoss(AudioOutput& output, std::uint32_t play, std::uint32_t gaps, std::uint32_t unmeasured,
               std::uint64_t microseconds) {
    PlayLoss& tally = output.playLoss[play & 1];
    const std::uint32_t sequence = tally.sequence.load(std::memory_order_relaxed);
    tally.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (tally.play.load(std::memory_order_relaxed) != play) {
        tally.play.store(play, std::memory_order_relaxed);
        tally.gaps.store(0, std::memory_order_relaxed);
        tally.unmeasured.store(0, std::memory_order_relaxed);
        tally.lostMicroseconds.store(0, std::memory_order_relaxed);
    }
    tally.gaps.fetch_add(gaps, std::memory_order_relaxed);
    tally.unmeasured.fetch_add(unmeasured, std::memory_order_relaxed);
    tally.lostMicroseconds.fetch_add(microseconds, std::memory_order_relaxed);
    tally.sequence.store(sequence + 2, std::memory_order_release);
}

std::uint64_t Microseconds(double seconds) { return seconds > 0.0 ? static_cast<std::uint64_t>(seconds * 1e6) : 0; }

}  // namespace

PlayLossFigures ReadPlayLoss(const AudioOutput& output, std::uint32_t play) {
    const PlayLoss& tally = output.playLoss[play & 1];
    PlayLossFigures figures;
    // The writer never waits: a reader that met a write under way reads again.
    for (;;) {
        const std::uint32_t before = tally.sequence.load(std::memory_order_acquire);
        if ((before & 1) != 0) continue;
        const bool held = tally.play.load(std::memory_order_relaxed) == play;
        figures.gaps = held ? tally.gaps.load(std::memory_order_relaxed) : 0;
        figures.unmeasured = held ? tally.unmeasured.load(std::memory_order_relaxed) : 0;
        figures.lostMicroseconds = held ? tally.lostMicroseconds.load(std::memory_order_relaxed) : 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (tally.sequence.load(std::memory_order_relaxed) == before) return figures;
    }
}

bool CountDropout(AudioOutput& output, bool measured) {
    if (TransportStopped(output)) return false;
    output.gapPlay = GapPlay(output);
    TallyLoss(output, output.gapPlay, 1, measured ? 0 : 1, 0);
    // The unmeasured count first: a reader never sees more unmeasured gaps
    // than gaps.
    if (!measured) output.unmeasured.fetch_add(1, std::memory_order_relaxed);
    output.underflows.fetch_add(1, std::memory_order_release);
    return true;
}

bool DropoutCounts(const AudioOutput& output) { return !TransportStopped(output); }

void AddLostSound(AudioOutput& output, double seconds) {
    if (!(seconds > 0.0)) return;
    TallyLoss(output, output.gapPlay, 0, 0, Microseconds(seconds));
    output.lostMicroseconds.fetch_add(Microseconds(seconds), std::memory_order_relaxed);
}

void CountDropouts(AudioOutput& output, std::uint32_t gaps, double seconds, std::uint32_t play) {
    if (gaps == 0) return;
    TallyLoss(output, play, gaps, seconds < 0.0 ? gaps : 0, Microseconds(seconds));
    // The silence and the unmeasured count before the count: a reader that
    // sees the gaps sees what they cost.
    if (seconds < 0.0) output.unmeasured.fetch_add(gaps, std::memory_order_relaxed);
    else output.lostMicroseconds.fetch_add(Microseconds(seconds), std::memory_order_relaxed);
    output.underflows.fetch_add(gaps, std::memory_order_release);
}

namespace {

// Dropouts are told again, with the new figures, no more often than this
// while the play goes on.
constexpr double kDropoutRetellSeconds = 1.0;

// The notice of one play's loss: `count` dropouts (gaps and starved
// voices), `gaps` of them the device's, `unknown` of those unmeasured.
std::string DropoutNotice(std::uint32_t count, std::uint32_t gaps, std::uint32_t unknown, std::uint64_t lostMs) {
    std::string text =
        std::string(kDropoutNoticeStart) + ": " + std::to_string(count) + (count == 1 ? " dropout" : " dropouts");
    // A gap of unknown length makes the sum a floor; with none measured,
    // only the count is true.
    if (lostMs > 0 && unknown < gaps)
        text += (unknown > 0 ? ", at least " : ", ") + std::to_string(lostMs) + " ms of sound lost";
    return text;
}

// Play `play`'s figures with `starved` voices, when they differ from what
// was told of it and it is time to tell them (`ended`: at once): the
// notice, else empty. Notes what it tells in `told`.
std::string TellPlayLoss(const AudioOutput& output, std::uint32_t play, std::uint32_t starved, bool ended, double now,
                         PlayToldLoss& told) {
    const PlayLossFigures figures = ReadPlayLoss(output, play);
    const std::uint32_t count = figures.gaps + starved;
    const std::uint64_t lostMs = figures.lostMicroseconds / 1000;
    const bool changed = count > 0 && (count != told.count || lostMs != told.lostMs);
    if (!changed || (!ended && now - told.at < kDropoutRetellSeconds)) return {};
    told.count = count;
    told.lostMs = lostMs;
    told.at = now;
    std::string notice = DropoutNotice(count, figures.gaps, std::min(figures.unmeasured, figures.gaps), lostMs);
    // The log line begins in lower case, as the log's lines do.
    std::printf("[Audio] p%s\n", notice.c_str() + 1);
    return notice;
}

}  // namespace

std::string TakePlaybackWarning(AudioOutput& output, double now, std::uint32_t starvedVoices) {
    std::string text;
    if (!output.realtimeSaid && output.realtimeRefused.load(std::memory_order_acquire)) {
        output.realtimeSaid = true;
        std::printf("[Audio] real-time scheduling refused: the audio thread runs at normal priority\n");
        text = "Real-time audio refused: playback may drop out under load \u2014 allow it with an rtprio limit "
               "for the audio group (README, Real-time audio)";
    }
    if (!output.realtimeKitSaid && output.realtimeByKit.load(std::memory_order_acquire)) {
        output.realtimeKitSaid = true;
        std::printf("[Audio] real-time scheduling granted by RealtimeKit\n");
        std::fflush(stdout);
    }
    if (const std::uint32_t margin = output.lateFadeMarginMs.exchange(0, std::memory_order_acq_rel)) {
        std::printf("[Audio] a fade reached the sound server late: its margin is now %u ms\n", margin);
        std::fflush(stdout);
    }
    // Each play counts from its start. Without a transport (a test's output)
    // the one play runs from the open.
    const bool playing =
        output.transport == nullptr || TransportAskedToPlay(output.transport->load(std::memory_order_acquire));
    std::uint32_t seen = output.playsSeen.load(std::memory_order_relaxed);
    const bool wasPlaying = (seen & 1) != 0;
    if (playing && !wasPlaying) {
        // The play that ended becomes the one before: its gaps still to be
        // measured are told as its own.
        if (seen > 0) {
            if (output.playTold.count > 0) output.dropoutNoticeEnded = true;
            output.earlierTold = output.playTold;
            output.earlierStarved = starvedVoices - output.starvedAtStart;
        }
        output.playTold = PlayToldLoss{};  // the first dropout of a new play is told at once
        output.starvedAtStart = starvedVoices;
        output.playsSeen.store(seen |= 1, std::memory_order_release);
    } else if (!playing && wasPlaying) {
        output.playsSeen.store(++seen, std::memory_order_release);
    }
    // The current play (or the last, once it ended), and the one before it.
    if (seen > 0) {
        const std::uint32_t current = (seen - 1) >> 1;
        const std::uint32_t starved = starvedVoices - output.starvedAtStart;
        std::string notices;
        if (current > 0) notices = TellPlayLoss(output, current - 1, output.earlierStarved, true, now, output.earlierTold);
        if (std::string notice = TellPlayLoss(output, current, starved, !playing, now, output.playTold);
            !notice.empty())
            notices = notices.empty() ? notice : notices + "; " + notice;
        // Both in one line when they come together: a second message in the
        // same frame would replace the first.
        if (!notices.empty()) text = text.empty() ? notices : notices + "; " + text;
    }
    if (!text.empty()) std::fflush(stdout);
    return text;
}

bool TakeDropoutNoticeEnded(AudioOutput& output) { return std::exchange(output.dropoutNoticeEnded, false); }

// [SECTION] Stream rate

std::uint32_t ChooseStreamRate(const std::vector<std::uint32_t>& deviceRates, std::uint32_t preferredRate,
                               std::uint32_t rate) {
    if (std::find(deviceRates.begin(), deviceRates.end(), rate) != deviceRates.end()) return rate;
    if (preferredRate != 0) return preferredRate;
    if (!deviceRates.empty()) return deviceRates.back();
    return rate;
}

void PrepareOutputBuffers(AudioOutput& output, std::uint32_t requestedRate, std::uint32_t actualRate) {
    output.requestedRate = requestedRate;
    output.actualRate = actualRate;
    output.resamplePhase = 0.0;
    output.resampleFill = 0;
    // One piece of output needs ceil(piece × ratio) frames past the read
    // position, plus the three neighbours of the interpolation and the frame
    // before it.
    const double ratio = actualRate > 0 ? static_cast<double>(requestedRate) / actualRate : 1.0;
    const std::size_t frames =
        std::max<std::size_t>(kOutputPieceFrames, static_cast<std::size_t>(std::ceil(kOutputPieceFrames * ratio)) + 8);
    output.bufL.assign(frames, 0.0f);
    output.bufR.assign(frames, 0.0f);
}

// [SECTION] Callback

namespace {

inline float CatmullRom(const float* x, std::uint32_t i, float u) {
    const float xm1 = x[i > 0 ? i - 1 : 0];
    const float x0 = x[i];
    const float x1 = x[i + 1];
    const float x2 = x[i + 2];
    return x0 + 0.5f * u * ((x1 - xm1) + u * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 + u * (3.0f * (x0 - x1) + x2 - xm1)));
}

void RenderEqualRate(AudioOutput& output, float* out, std::uint32_t frames) {
    const std::uint32_t piece = static_cast<std::uint32_t>(std::min(output.bufL.size(), output.bufR.size()));
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(piece, frames - done);
        output.render(output.bufL.data(), output.bufR.data(), n);
        for (std::uint32_t k = 0; k < n; ++k) {
            out[2 * (done + k)] = output.bufL[k];
            out[2 * (done + k) + 1] = output.bufR[k];
        }
        done += n;
    }
}

// Converts one piece. The buffers hold resampleFill rendered frames; only the
// frames the piece still lacks are rendered, and the consumed ones (all but
// the one before the read position) are dropped after it.
void RenderPieceResampled(AudioOutput& output, float* out, std::uint32_t frames, double ratio) {
    float* bufL = output.bufL.data();
    float* bufR = output.bufR.data();
    double f = output.resamplePhase;
    const std::uint32_t needed = static_cast<std::uint32_t>(f + (frames - 1) * ratio) + 3;
    if (output.resampleFill < needed) {
        output.render(bufL + output.resampleFill, bufR + output.resampleFill, needed - output.resampleFill);
        output.resampleFill = needed;
    }
    for (std::uint32_t k = 0; k < frames; ++k) {
        const std::uint32_t i = static_cast<std::uint32_t>(f);
        const float u = static_cast<float>(f - i);
        out[2 * k] = CatmullRom(bufL, i, u);
        out[2 * k + 1] = CatmullRom(bufR, i, u);
        f += ratio;
    }
    const std::uint32_t whole = static_cast<std::uint32_t>(f);
    const std::uint32_t drop = std::min(whole > 0 ? whole - 1 : 0u, output.resampleFill);
    if (drop > 0) {
        const std::uint32_t keep = output.resampleFill - drop;
        std::memmove(bufL, bufL + drop, keep * sizeof(float));
        std::memmove(bufR, bufR + drop, keep * sizeof(float));
        output.resampleFill = keep;
        f -= drop;
    }
    output.resamplePhase = f;
}

}  // namespace

void RenderOutputFrames(AudioOutput& output, float* interleaved, std::uint32_t frames) {
    if (!output.render || output.streamFailed.load(std::memory_order_acquire) || output.bufL.empty() ||
        output.bufR.empty() || output.actualRate == 0 || output.requestedRate == 0) {
        std::fill(interleaved, interleaved + 2 * static_cast<std::size_t>(frames), 0.0f);
        return;
    }
    if (output.requestedRate == output.actualRate) {
        RenderEqualRate(output, interleaved, frames);
        return;
    }
    const double ratio = static_cast<double>(output.requestedRate) / output.actualRate;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(kOutputPieceFrames, frames - done);
        RenderPieceResampled(output, interleaved + 2 * static_cast<std::size_t>(done), n, ratio);
        done += n;
    }
}

namespace {

// The output whose stream reports on this thread: the stream's own thread
// sets it in every callback, the opener around its calls into the library.
// RtAudio's error callback carries no user data, and this keeps two outputs'
// reports apart. Each thread its own.
thread_local AudioOutput* ReportingOutput = nullptr;

}  // namespace

int OutputStreamCallback(void* outputBuffer, void*, unsigned int frames, double, unsigned int status,
                         void* userData) {
    AudioOutput* output = static_cast<AudioOutput*>(userData);
    ReportingOutput = output;
    // The stream's thread is the audio thread; tests also call this on
    // their own thread, whose role comes back afterwards.
    const ThreadRole previousRole = CurrentThreadRole();
    SetThreadRole(ThreadRole::Audio);
    // The audio library says only that the device ran out, not for how long.
    if ((status & kOutputUnderflowStatus) != 0) CountDropout(*output, false);
    if (output->libraryStream) {
        // The audio library starts its thread at normal priority where
        // real-time is refused; it says so only on standard error.
        if (!output->policyChecked) {
            output->policyChecked = true;
            const int policy = sched_getscheduler(0);
            if (policy != SCHED_RR && policy != SCHED_FIFO)
                output->realtimeRefused.store(true, std::memory_order_release);
        }
    }
    float* out = static_cast<float*>(outputBuffer);
    double endFrame = 0.0;
    std::uint64_t serial = 0;
    std::uint32_t handed = frames;  // frames of a play, before any silence
    bool stamped = false;
    bool ended = false;
    if (RenderAhead* ahead = output->ahead) {
        // The device holds little: the queue fades out what a stop or a
        // locate ends itself.
        if (const RenderCue cue = TakeRenderCue(*ahead, true); cue != RenderCue::None) {
            output->deviceFed = false;
            output->libraryGap = false;
            output->stopUntold = cue == RenderCue::Stop;
            RestartHeard(*output);
        }
        const TakenFrames taken = TakeRenderedFrames(*ahead, out, frames);
        if (taken.frames < frames) {
            std::fill(out + 2 * static_cast<std::size_t>(taken.frames), out + 2 * static_cast<std::size_t>(frames),
                      0.0f);
            // Short of frames after the stream was fed: the listener hears a
            // gap, as long as the silence written in its place. A block that
            // begins with sound ends any gap before it; one that begins
            // short goes on with it.
            if (output->deviceFed) {
                if (taken.frames > 0 || !output->libraryGap) output->libraryGapCounted = CountDropout(*output);
                output->libraryGap = true;
                if (output->libraryGapCounted && output->actualRate > 0)
                    AddLostSound(*output, static_cast<double>(frames - taken.frames) / output->actualRate);
            }
        } else {
            output->libraryGap = false;
        }
        if (taken.frames > 0) output->deviceFed = true;
        if (taken.playFrames > 0) {
            endFrame = taken.endFrame;
            serial = taken.serial;
            handed = taken.playFrames;
            stamped = true;
        }
        // A stop's fade ran out in this take: the play's sound ends with it.
        if (output->stopUntold && taken.frames > taken.playFrames) {
            output->stopUntold = false;
            ended = true;
            if (!stamped) {
                endFrame = output->heard.frame.load(std::memory_order_relaxed);
                serial = output->heard.serial.load(std::memory_order_relaxed);
                handed = 0;
                stamped = output->heard.valid.load(std::memory_order_relaxed);
            }
        }
    } else {
        RenderOutputFrames(*output, out, frames);
        const OutputStamp after = output->stamp ? output->stamp() : OutputStamp{};
        endFrame = static_cast<double>(after.frame);
        serial = TransportLocates(after.transport);
        stamped = true;
    }
    if (output->libraryStream && output->actualRate > 0 && stamped) {
        // The block just handed over is heard after the ones the device holds.
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        PublishHeard(*output, endFrame,
                     now + static_cast<double>(output->libraryLatencyFrames + handed) / output->actualRate, serial,
                     now, true, ended);
    }
    SetThreadRole(previousRole);
    return 0;
}

// [SECTION] Device

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_LEAK_CHECKED 1
#endif
#endif
#if defined(KORVEL_LEAK_CHECKED)
// RtAudio 5.2's PulseAudio back end never frees some of the server's replies
// (the default device's among them) nor its handle after a failed open: a
// few hundred bytes per query, not ours to free. libsndfile's Ogg Vorbis
// reader leaves the stream information of a file it fails to open unfreed
// (its error path skips vorbis_info_clear); our handles are all closed. The
// sanitizer's leak check reads this at exit; the fuzz targets link it too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\nleak:RtApiPulse\nleak:vorbis_info_init\n";
}
#endif

namespace {

constexpr unsigned int kStreamBufferFrames = 512;
// Real-time priority of the callback thread: modest, below what audio
// servers and JACK take for themselves.
constexpr int kAudioThreadPriority = 20;

struct ReportingScope {
    explicit ReportingScope(AudioOutput& output) : ReportingScope(&output) {}
    explicit ReportingScope(AudioOutput* output) : previous(ReportingOutput) { ReportingOutput = output; }
    ~ReportingScope() { ReportingOutput = previous; }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;
    AudioOutput* previous;
};

// RtAudio 5 keeps a stream running after a failed write and only warns, so
// any report from a stream marks it failed: the callback then plays silence
// and the device check reopens.
void StreamErrorCallback(RtAudioError::Type, const std::string&) {
    if (AudioOutput* output = ReportingOutput) output->streamFailed.store(true, std::memory_order_release);
}

// A sound server on this machine answers within this; one that accepted the
// connection and says nothing (stopped, or hung) holds only the worker.
// One that answered is alive and is given kAnsweredServerWait for the rest:
// at load 90 a server that answered took over a second for the rest, and
// the output was given up as "did not answer".
constexpr auto kServerAnswerWait = std::chrono::milliseconds(1000);
constexpr auto kAnsweredServerWait = std::chrono::seconds(5);

// The opener's thread (the output's worker, or a test's own), each its own:
// within one attempt (a start, a device check, a reopen) a server that did
// not answer is not asked again, since every query would wait again; and
// whether one did not. The next attempt asks afresh, so that a server that
// answers again is taken up at the next check.
thread_local bool ServerDidNotAnswer = false;
thread_local int AttemptDepth = 0;

// Held by every public call of the device half; an attempt within another
// is part of it.
struct Attempt {
    Attempt() {
        if (AttemptDepth++ == 0) ServerDidNotAnswer = false;
    }
    ~Attempt() { --AttemptDepth; }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
};

// The worker whose work runs on this thread; null on any other.
thread_local const OutputWorker* CurrentWorker = nullptr;

// Every wait on a sound server or a device belongs on the opener's thread:
// with a worker, never the UI thread. Said on the log where it is broken.
void CheckOpenerThread(const AudioOutput& output) {
    if (output.worker == nullptr || CurrentWorker == output.worker) return;
    std::printf("[Audio] a sound server was asked from outside the output's worker\n");
    std::fflush(stdout);
}

// RtAudio 5.2 reads the sound server's default sink and source names without
// checking them, and every query of its PulseAudio back end starts there: a
// server left with no sink at all crashes it; and it waits on the server
// without end. True when such a server is not what `rt` would talk to
// (another back end, or no server to reach), false too when the server does
// not answer in time.
bool SafeToQuery(const AudioOutput& output, RtAudio& rt) {
    CheckOpenerThread(output);
    if (rt.getCurrentApi() != RtAudio::LINUX_PULSE) return true;
    if (ServerDidNotAnswer) return false;
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Korvel");
    bool safe = true;
    const auto now = std::chrono::steady_clock::now();
    const auto answeredBy = now + kAnsweredServerWait;
    const PulseConnectResult connected = ConnectPulseContext(loop, context, now + kServerAnswerWait, answeredBy);
    // The kernel queues only a few connections for a server that takes none
    // (a stopped daemon queues six), then refuses the next at once: a
    // server that went silent is silent until it answers, however its
    // socket refuses meanwhile.
    bool answered = connected == PulseConnectResult::Ready ||
                    (connected == PulseConnectResult::Failed && !output.serverSilent);
    if (connected == PulseConnectResult::Ready) {
        safe = false;
        const auto read = [](pa_context*, const pa_server_info* info, void* result) {
            *static_cast<bool*>(result) =
                info != nullptr && info->default_sink_name != nullptr && info->default_source_name != nullptr;
        };
        if (!FinishPulseOperation(loop, pa_context_get_server_info(context, read, &safe), answeredBy)) {
            safe = false;
            answered = false;
        }
    }
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (!answered) {
        safe = false;
        ServerDidNotAnswer = true;
    }
    return safe;
}

// RtAudio 5 reports by throwing; these read a failure as "nothing there".
// Once a stream was opened, the library hands a query's complaint to that
// stream's error callback instead: such a complaint is no stream's report,
// and a thread that ran the stream callback by hand may still name an output
// that has since gone, so no output is named while asking.
unsigned int DeviceCount(const AudioOutput& output, RtAudio& rt) {
    if (!SafeToQuery(output, rt)) return 0;
    ReportingScope quiet(nullptr);
    try {
        return rt.getDeviceCount();
    } catch (const RtAudioError&) {
        return 0;
    }
}

unsigned int DefaultOutputDevice(const AudioOutput& output, RtAudio& rt) {
    if (!SafeToQuery(output, rt)) return 0;
    ReportingScope quiet(nullptr);
    try {
        return rt.getDefaultOutputDevice();
    } catch (const RtAudioError&) {
        return 0;
    }
}

RtAudio::DeviceInfo ReadDeviceInfo(const AudioOutput& output, RtAudio& rt, unsigned int id) {
    if (!SafeToQuery(output, rt)) return RtAudio::DeviceInfo{};
    ReportingScope quiet(nullptr);
    try {
        return rt.getDeviceInfo(id);
    } catch (const RtAudioError&) {
        return RtAudio::DeviceInfo{};  // no channels, no rates
    }
}

bool HasStereoOutput(const AudioOutput& output, RtAudio& rt) {
    const unsigned int count = DeviceCount(output, rt);
    for (unsigned int id = 0; id < count; ++id)
        if (ReadDeviceInfo(output, rt, id).outputChannels > 1) return true;
    return false;
}

// PulseAudio first; ALSA when the sound server offers no output (it is not
// running). With neither, the sound server's object is kept, so a device
// list refreshed later finds a server started meanwhile. A server that did
// not answer is kept too, without asking ALSA: ALSA's default device is that
// server's plugin, which would wait its own half minute on it.
RtAudio* ConnectSoundSystem(const AudioOutput& output) {
    RtAudio* fallback = nullptr;
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        RtAudio* rt = nullptr;
        try {
            rt = new RtAudio(api);
        } catch (const RtAudioError&) {
            continue;
        }
        // Its warnings would go to standard error; ours go to statusText.
        rt->showWarnings(false);
        if (rt->getCurrentApi() == api && (HasStereoOutput(output, *rt) || ServerDidNotAnswer)) {
            delete fallback;
            return rt;
        }
        if (fallback == nullptr) {
            fallback = rt;
        } else {
            delete rt;
        }
    }
    return fallback;
}

// After an attempt: a server that stopped answering goes to the log once,
// and its status to `status` (when not empty) once.
void NoteServerAnswer(AudioOutput& output, std::string* status) {
    if (ServerDidNotAnswer && !output.serverSilent) {
        std::printf("[Audio] the sound server did not answer within %.1f s\n",
                    std::chrono::duration<double>(kServerAnswerWait).count());
        std::fflush(stdout);
        if (status != nullptr) *status = kSilentServerStatus;
    }
    output.serverSilent = ServerDidNotAnswer;
}

std::int32_t IndexOfDevice(const AudioOutput& output, std::uint32_t id) {
    for (std::size_t i = 0; i < output.devices.size(); ++i)
        if (output.devices[i].id == id) return static_cast<std::int32_t>(i);
    return 0;
}

// Stops and closes the stream when one is open; its thread has ended when
// this returns. Reports made while stopping a dead stream land on this
// output, whose flag the next open clears.
void CloseStream(AudioOutput& output) {
    // The render thread first, which wakes the device; the device may
    // still take what is queued until it stops.
    StopRenderAhead(output.ahead);
    ClosePulseStream(output.pulse);
    output.pulse = nullptr;
    RtAudio& rt = *output.rtaudio;
    ReportingScope scope(output);
    try {
        if (rt.isStreamRunning()) rt.stopStream();
    } catch (const RtAudioError&) {
    }
    try {
        if (rt.isStreamOpen()) rt.closeStream();
    } catch (const RtAudioError&) {
    }
    FreeRenderAhead(output.ahead);
    output.ahead = nullptr;
}

}  // namespace

// [SECTION] Worker

struct OutputWorker {
    std::thread thread;
    std::mutex mutex;  // guards jobs, quit and ended
    std::condition_variable wake;
    std::condition_variable endedWake;
    std::deque<std::function<void()>> jobs;
    bool quit = false;
    bool ended = false;
    // Jobs handed over (the UI thread's count) and done (the worker's,
    // released after each job's writes, which the UI thread then reads).
    std::uint64_t posted = 0;
    std::atomic<std::uint64_t> finished{0};
};

namespace {

void RunWorker(OutputWorker* worker) {
    CurrentWorker = worker;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(worker->mutex);
            worker->wake.wait(lock, [worker] { return worker->quit || !worker->jobs.empty(); });
            if (worker->quit) break;
            job = std::move(worker->jobs.front());
            worker->jobs.pop_front();
        }
        job();
        worker->finished.fetch_add(1, std::memory_order_release);
    }
    std::lock_guard lock(worker->mutex);
    worker->ended = true;
    worker->endedWake.notify_all();
}

// The output's work is the worker's when it has one and this is another
// thread (the UI thread).
bool HandsOver(const AudioOutput& output) { return output.worker != nullptr && CurrentWorker != output.worker; }

void HandToWorker(AudioOutput& output, std::function<void()> job) {
    OutputWorker& worker = *output.worker;
    {
        std::lock_guard lock(worker.mutex);
        worker.jobs.push_back(std::move(job));
    }
    ++worker.posted;
    worker.wake.notify_one();
}

// False when the worker is still held (by a server that does not answer)
// after kOutputWorkerStopSeconds: it is then left running, with the output.
bool StopWorker(AudioOutput& output) {
    OutputWorker* worker = output.worker;
    if (worker == nullptr) return true;
    std::unique_lock lock(worker->mutex);
    worker->quit = true;
    worker->wake.notify_one();
    const bool ended = worker->endedWake.wait_for(lock, std::chrono::duration<double>(kOutputWorkerStopSeconds),
                                                  [worker] { return worker->ended; });
    lock.unlock();
    if (!ended) {
        std::printf("[Audio] the sound server did not answer: the output is left as it is\n");
        std::fflush(stdout);
        return false;
    }
    worker->thread.join();
    delete worker;
    output.worker = nullptr;
    return true;
}

// The start's own work, on the opener's thread.
void ConnectAndOpen(AudioOutput& output, std::uint32_t sampleRate) {
    const Attempt attempt;
    output.rtaudio = ConnectSoundSystem(output);
    RefreshOutputDevices(output);
    output.deviceId = output.rtaudio != nullptr ? DefaultOutputDevice(output, *output.rtaudio) : 0;
    output.selectedDevice = IndexOfDevice(output, output.deviceId);
    const bool opened = OpenOutputStream(output, output.deviceId, sampleRate);
    std::string silent;
    NoteServerAnswer(output, &silent);
    if (!opened) {
        output.statusText = silent.empty() ? "Could not open audio device" : silent;
        output.downStatus = output.statusText;
        // A sound server that starts after Korvel (or comes back) is taken
        // up by the same retries as a device lost while playing.
        output.lost = output.rtaudio != nullptr;
    }
}

// An open stream that stopped or failed, or a lost device: the check has
// work. The fields' reader's thread.
bool NeedsReopen(const AudioOutput& output) {
    if (output.rtaudio == nullptr) return false;
    if (output.lost) return true;
    if (!output.open) return false;
    const bool running =
        output.pulse != nullptr ? PulseStreamRunning(output.pulse) : output.rtaudio->isStreamRunning();
    return !running || output.streamFailed.load(std::memory_order_acquire);
}

}  // namespace

bool AudioOutputIdle(const AudioOutput& output) {
    const OutputWorker* worker = output.worker;
    return worker == nullptr || worker->finished.load(std::memory_order_acquire) == worker->posted;
}

namespace {

// A second start replaces the first; no stream may read the render function
// while it is swapped.
void ReplaceRenderFunction(AudioOutput& output, AudioRenderFunction render, std::atomic<TransportRecord>* transport,
                           AudioStampFunction stamp) {
    ShutDownAudioOutput(output);
    output.render = std::move(render);
    output.stamp = std::move(stamp);
    output.transport = transport;
}

// The engine must not advance its position while no stream pulls it: the
// output holds the transport while the stream is reopened, and lets go
// after. The hold is the only thing the pause takes: a stop or a start the
// window makes meanwhile is what the transport does once it is let go.
// Whether this call took the hold (no other held it).
bool PauseTransport(AudioOutput& output) {
    if (output.transport == nullptr) return false;
    return !TransportHeld(HoldTransport(*output.transport, true));
}

void ResumeTransport(AudioOutput& output, bool paused) {
    if (output.streamTestHooks.whileHeld) output.streamTestHooks.whileHeld();
    if (paused) HoldTransport(*output.transport, false);
}

// A reopen left no stream: the status line says so until one opens.
void NoteNoStream(AudioOutput& output) {
    if (output.downStatus.empty()) output.downStatus = "Could not open audio device";
}

}  // namespace

void StartAudioOutput(AudioOutput& output, AudioRenderFunction render, std::atomic<TransportRecord>* transport,
                      std::uint32_t sampleRate, AudioStampFunction stamp) {
    ReplaceRenderFunction(output, std::move(render), transport, std::move(stamp));
    ConnectAndOpen(output, sampleRate);
}

void StartAudioOutputInBackground(AudioOutput& output, AudioRenderFunction render,
                                  std::atomic<TransportRecord>* transport, std::uint32_t sampleRate,
                                  AudioStampFunction stamp) {
    ReplaceRenderFunction(output, std::move(render), transport, std::move(stamp));
    output.worker = new OutputWorker;
    output.worker->thread = std::thread(RunWorker, output.worker);
    HandToWorker(output, [&output, sampleRate] { ConnectAndOpen(output, sampleRate); });
}

void RefreshOutputDevices(AudioOutput& output) {
    if (HandsOver(output)) {
        if (AudioOutputIdle(output)) HandToWorker(output, [&output] { RefreshOutputDevices(output); });
        return;
    }
    if (output.rtaudio == nullptr) return;
    const Attempt attempt;
    RtAudio& rt = *output.rtaudio;
    // A failed stream goes on writing its reports into the library's shared
    // error text from its own thread: it is closed before anything is asked.
    if (output.streamFailed.load(std::memory_order_acquire)) {
        std::lock_guard lock(output.mutex);
        CloseStream(output);
    }
    output.devices.clear();
    const unsigned int count = DeviceCount(output, rt);
    const unsigned int defaultId = DefaultOutputDevice(output, rt);
    for (unsigned int id = 0; id < count; ++id) {
        RtAudio::DeviceInfo info = ReadDeviceInfo(output, rt, id);
        if (info.outputChannels > 1) output.devices.push_back({id, std::move(info.name), id == defaultId});
    }
    output.selectedDevice = IndexOfDevice(output, output.deviceId);
}

bool OpenOutputStream(AudioOutput& output, std::uint32_t id, std::uint32_t sampleRate) {
    const Attempt attempt;
    std::lock_guard lock(output.mutex);
    if (output.rtaudio == nullptr) return false;
    RtAudio& rt = *output.rtaudio;
    ReportingScope scope(output);
    CloseStream(output);
    output.open = false;

    const RtAudio::DeviceInfo info = ReadDeviceInfo(output, rt, id);
    const std::uint32_t streamRate = ChooseStreamRate(info.sampleRates, info.preferredSampleRate, sampleRate);
    // The requested rate is kept even when the open fails, so a later reopen
    // on another device asks for the engine's rate.
    PrepareOutputBuffers(output, sampleRate, streamRate);
    output.streamFailed.store(false, std::memory_order_release);
    PublishHeard(output, 0.0, 0.0, 0, 0.0);
    output.heard.valid.store(false, std::memory_order_release);
    RestartHeard(output);
    output.libraryLatencyFrames = 0;
    output.policyChecked = false;
    output.deviceFed = false;
    if (!SafeToQuery(output, rt)) return false;

    output.libraryStream = rt.getCurrentApi() != RtAudio::LINUX_PULSE;
    // Once a device is open, the queue starts filling; the device only
    // copies from it.
    if (!output.libraryStream) {
        output.pulse = OpenPulseStream(output, info.name, streamRate, kAudioThreadPriority);
        if (output.pulse == nullptr) return false;
        output.ahead = StartRenderAhead(output, kAudioThreadPriority);
        StartPulseStream(output.pulse);
        output.deviceId = id;
        output.open = true;
        output.lost = false;
        output.statusText.clear();
        output.downStatus.clear();
        return true;
    }

    RtAudio::StreamParameters parameters;
    parameters.deviceId = id;
    parameters.nChannels = 2;
    parameters.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.streamName = "Korvel";
    // A real-time callback thread keeps blocks coming when other processes
    // load the cores. Where the system refuses it (no rtprio limit), RtAudio
    // starts the thread at normal priority instead and the stream still opens.
    options.flags = RTAUDIO_SCHEDULE_REALTIME;
    options.priority = kAudioThreadPriority;
    unsigned int bufferFrames = kStreamBufferFrames;
    bool running = false;
    try {
        rt.openStream(&parameters, nullptr, RTAUDIO_FLOAT32, streamRate, &bufferFrames, OutputStreamCallback,
                      &output, &options, StreamErrorCallback);
        // Read before the callback thread starts, which reads it.
        output.libraryLatencyFrames = static_cast<std::uint32_t>(std::max(rt.getStreamLatency(), 0L));
        output.ahead = StartRenderAhead(output, kAudioThreadPriority);
        rt.startStream();
        // With the error callback installed a failed start reports instead
        // of throwing.
        running = rt.isStreamRunning() && !output.streamFailed.load(std::memory_order_acquire);
    } catch (const RtAudioError&) {
    }
    if (!running) {
        CloseStream(output);
        return false;
    }
    output.deviceId = id;
    output.open = true;
    output.lost = false;
    output.statusText.clear();
    output.downStatus.clear();
    return true;
}

void SelectOutputDevice(AudioOutput& output, std::uint32_t id) {
    if (HandsOver(output)) {
        HandToWorker(output, [&output, id] { SelectOutputDevice(output, id); });
        return;
    }
    const Attempt attempt;
    const bool paused = PauseTransport(output);
    if (!OpenOutputStream(output, id, output.requestedRate)) NoteNoStream(output);
    output.selectedDevice = IndexOfDevice(output, id);
    ResumeTransport(output, paused);
}

void SetOutputSampleRate(AudioOutput& output, std::uint32_t rate) {
    if (HandsOver(output)) {
        HandToWorker(output, [&output, rate] { SetOutputSampleRate(output, rate); });
        return;
    }
    if (rate == output.requestedRate) return;
    const Attempt attempt;
    const bool paused = PauseTransport(output);
    if (!OpenOutputStream(output, output.deviceId, rate)) NoteNoStream(output);
    ResumeTransport(output, paused);
}

void RecoverAudioDevice(AudioOutput& output) {
    if (HandsOver(output)) {
        // A check still under way reports for itself.
        if (AudioOutputIdle(output) && NeedsReopen(output))
            HandToWorker(output, [&output] { RecoverAudioDevice(output); });
        return;
    }
    if (!NeedsReopen(output)) return;
    const bool wasLost = output.lost;
    const Attempt attempt;
    output.open = false;
    RefreshOutputDevices(output);
    const std::uint32_t id = DefaultOutputDevice(output, *output.rtaudio);
    const bool opened = OpenOutputStream(output, id, output.requestedRate);
    std::string silent;
    NoteServerAnswer(output, &silent);
    if (opened) {
        output.selectedDevice = IndexOfDevice(output, id);
        output.statusText = wasLost ? "Audio device back" : "Audio device disconnected \u2014 switched to default";
    } else {
        output.lost = true;
        if (!silent.empty()) {
            output.statusText = silent;
        } else if (!wasLost) {
            output.statusText = "Audio device lost \u2014 could not reopen";
        }
        // A server that answers again and still opens nothing is no longer
        // silent: what is said goes on saying why.
        if (output.serverSilent)
            output.downStatus = kSilentServerStatus;
        else if (!output.statusText.empty())
            output.downStatus = output.statusText;
        else if (output.downStatus.empty() || output.downStatus == kSilentServerStatus)
            output.downStatus = "Could not open audio device";
    }
}

float DeviceCheckInterval(const AudioOutput& output) {
    // A busy worker is still checking: the next check waits as for a lost one.
    if (!AudioOutputIdle(output)) return kLostDeviceRetrySeconds;
    return output.lost ? kLostDeviceRetrySeconds : kDeviceCheckSeconds;
}

void ShutDownAudioOutput(AudioOutput& output) {
    if (!StopWorker(output)) return;
    std::lock_guard lock(output.mutex);
    output.open = false;
    output.lost = false;
    output.downStatus.clear();
    if (output.rtaudio == nullptr) return;
    CloseStream(output);
    delete output.rtaudio;
    output.rtaudio = nullptr;
}

}  // namespace korvel
