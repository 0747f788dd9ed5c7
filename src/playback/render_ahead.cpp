// [SECTION] The queue
// [SECTION] The render thread
// [SECTION] The device's side
#include "playback/render_ahead.h"

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread_checks.h"
#include "playback/audio_output.h"

namespace korvel {

// [SECTION] The queue

namespace {

// Room for the longest reach at 192 kHz twice over: after a live change the
// blocks rendered again queue behind the ones they replace until the device
// moves over to them.
constexpr std::uint32_t kQueueBlocks = 512;
static_assert((kQueueBlocks & (kQueueBlocks - 1)) == 0, "block indices wrap by mask");

// The output's resampler holds a few rendered frames between blocks; a block
// after which it holds more is not rendered again.
constexpr std::uint32_t kKeptResampleFrames = 16;

// One rendered block. Written by the render thread before it publishes
// `written`, read by the device's thread after it sees it (and by the render
// thread, which rewinds to it).
struct RenderedBlock {
    std::array<float, 2 * kRenderAheadBlockFrames> samples{};
    double startFrame = 0.0;  // the engine's position before and after it
    double endFrame = 0.0;
    std::uint64_t serial = 0;  // the engine's locate count it was mixed under
    std::uint32_t cue = 0;     // the render thread's cue it belongs to (a stop's: silent but for previews)
    bool plays = false;        // mixed under a playing transport
    // The rendering of its cue it belongs to: a live change starts another
    // from the block the device is in, and the device moves over to it.
    std::uint32_t pass = 0;
    // Output frames rendered before it, counted on across cues and passes:
    // a block rendered again has the frame of the one it replaces.
    std::uint64_t outFrame = 0;
    // What rendering it again needs: the state before it of the engine, of
    // the output's resampler and of the render thread.
    bool rewindable = false;
    EngineMark mark;
    double resamplePhase = 0.0;
    std::uint32_t resampleFill = 0;
    std::array<float, kKeptResampleFrames> resampleL{};
    std::array<float, kKeptResampleFrames> resampleR{};
    std::uint32_t silenceLeft = 0;
};

// A cue's number, with its lowest bit set for a stop.
constexpr std::uint32_t kStopCueBit = 1;

std::uint32_t NextCue(std::uint32_t cue, bool stops) { return (((cue >> 1) + 1) << 1) | (stops ? kStopCueBit : 0); }

}  // namespace

struct RenderAhead {
    AudioOutput* output = nullptr;
    std::vector<RenderedBlock> blocks = std::vector<RenderedBlock>(kQueueBlocks);
    // Blocks published by the render thread, and blocks the device is done
    // with: each written by one side (release), read by the other (acquire).
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    // Device's thread only: frames taken of the block at `read`, the cue and
    // the pass it takes from (`passKnown` once a block of the cue showed
    // it), and the output frame it takes next.
    std::uint32_t readOffset = 0;
    std::uint32_t deviceCue = 0;
    std::uint32_t devicePass = 0;
    bool passKnown = false;
    std::uint64_t deviceNext = 0;
    // Device's thread only: the last block it took was of a play (a cue
    // then ends what is heard in a fade). Not the cue's stop bit: the first
    // cue's blocks are silent where the transport stood still at the start.
    bool devicePlays = false;
    // Published by the device for the render thread: the output frame it
    // takes next, and the newest pass it moved over to.
    std::atomic<std::uint64_t> deviceOut{0};
    std::atomic<std::uint32_t> joinedPass{0};
    // The render thread's newest pass, and the queue index of its first
    // block (stored before the pass, read after it).
    std::atomic<std::uint32_t> pass{0};
    std::atomic<std::uint64_t> passFirst{0};
    // Live changes rendered again, and passes the device moved over to.
    std::atomic<std::uint64_t> rewinds{0};
    std::atomic<std::uint64_t> joins{0};
    // Device's thread only: the earlier cue's next frames, faded out at a
    // stop or a locate, taken before the cue's own (`fadeTaken` of
    // `fadeFrames` so far). Sized at the start for kTransportRampSeconds.
    std::vector<float> fade;
    std::uint32_t fadeFrames = 0;
    std::uint32_t fadeTaken = 0;
    // The last cue came while the device took a play: it ended that play.
    bool cueEndedPlay = false;
    double fadeEndFrame = 0.0;
    std::uint64_t fadeSerial = 0;
    // The render thread's cues (NextCue); the device drops every block of
    // an earlier one.
    std::atomic<std::uint32_t> cue{0};
    // The device found fewer frames than it could take: the render thread
    // wakes it after its next block.
    std::atomic<bool> wanting{false};
    // Set by the opener once the device exists, while the thread runs.
    std::atomic<void (*)(void*)> wake{nullptr};
    std::atomic<void*> wakeUser{nullptr};
    std::atomic<std::uint32_t> targetBlocks{1};
    // Posted by the device after it frees a block; the render thread waits
    // on it, briefly, when the queue is full.
    sem_t freed{};
    std::atomic<bool> quit{false};
    int priority = 0;
    std::thread thread;
};

namespace {

// [SECTION] The render thread

// A full queue is looked at this often for a cue: the sound stops within it
// of a stop or a locate.
constexpr long kIdleWaitNanoseconds = 2'000'000;

void WaitForRoom(RenderAhead& a) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += kIdleWaitNanoseconds;
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_nsec -= 1'000'000'000L;
        ++until.tv_sec;
    }
    sem_clockwait(&a.freed, CLOCK_MONOTONIC, &until);
}

void Wake(RenderAhead& a) {
    if (void (*wake)(void*) = a.wake.load(std::memory_order_acquire)) wake(a.wakeUser.load(std::memory_order_relaxed));
}

OutputStamp ReadStamp(const AudioOutput& output) { return output.stamp ? output.stamp() : OutputStamp{}; }

// The transport as it stands now; without one, as the stamps say.
TransportRecord PeekTransport(const AudioOutput& output, TransportRecord current) {
    return output.transport != nullptr ? output.transport->load(std::memory_order_acquire) : current;
}

// The render thread's own state, kept across its turns.
struct RenderState {
    std::uint32_t cue = 0;
    TransportRecord record = kTransportPlays;  // the transport the cue belongs to
    std::uint32_t pass = 0;
    bool passPending = false;         // a pass the device has not moved over to
    std::uint64_t nextOut = 0;        // the output frame of the next block
    std::uint64_t cueOut = 0;         // where the current cue's blocks begin
    std::uint32_t silenceLeft = 0;    // the engine's own fade-out after a stop, silenced
    std::uint64_t changesSeen = 0;    // live changes rendered so far
    bool reserveFilled = false;       // the queue reached its reserve since it last began anew
};

// Keeps in `block` what rendering it again needs. Before it is rendered.
void MarkBlock(AudioOutput& output, const RenderState& r, RenderedBlock& block) {
    block.silenceLeft = r.silenceLeft;
    block.rewindable = static_cast<bool>(output.rewind) && output.resampleFill <= kKeptResampleFrames &&
                       output.bufL.size() >= kKeptResampleFrames && output.bufR.size() >= kKeptResampleFrames;
    if (!block.rewindable) return;
    output.rewind.mark(block.mark);
    block.resamplePhase = output.resamplePhase;
    block.resampleFill = output.resampleFill;
    std::copy_n(output.bufL.data(), output.resampleFill, block.resampleL.data());
    std::copy_n(output.bufR.data(), output.resampleFill, block.resampleR.data());
}

enum class Rewound { Done, Later, Never };

// A live change: the blocks from the one the device is in are rendered again
// as a new pass, queued behind them; the device moves over to it as soon as
// it has as much as the device would take. The blocks already queued are the
// reserve meanwhile, so the change costs no sound. Later: try again at the
// next turn (the device has not reached the current cue, or its block cannot
// be rendered again); Never: nothing to render again, or a locate came.
Rewound RenderAgain(RenderAhead& a, RenderState& r) {
    AudioOutput& output = *a.output;
    const std::uint64_t written = a.written.load(std::memory_order_relaxed);
    const std::uint64_t read = a.read.load(std::memory_order_acquire);
    if (read == written) return Rewound::Never;
    const RenderedBlock& from = a.blocks[read & (kQueueBlocks - 1)];
    if (from.cue != r.cue || from.pass != r.pass) return Rewound::Later;
    if (!from.rewindable) return Rewound::Later;
    if (!output.rewind.rewind(from.mark)) return Rewound::Never;
    output.resamplePhase = from.resamplePhase;
    output.resampleFill = from.resampleFill;
    std::copy_n(from.resampleL.data(), from.resampleFill, output.bufL.data());
    std::copy_n(from.resampleR.data(), from.resampleFill, output.bufR.data());
    r.silenceLeft = from.silenceLeft;
    r.nextOut = from.outFrame;
    r.reserveFilled = false;
    ++r.pass;
    r.passPending = true;
    a.passFirst.store(written, std::memory_order_relaxed);
    a.pass.store(r.pass, std::memory_order_release);
    a.rewinds.fetch_add(1, std::memory_order_relaxed);
    return Rewound::Done;
}

// Sets how far the queue reaches for a thread that runs real-time or not;
// the frames it aims to hold.
std::uint64_t SetReach(RenderAhead& a, bool realtime) {
    const double reach = realtime ? kRenderAheadRealtimeSeconds : kRenderAheadNormalSeconds;
    const double blocks = std::ceil(reach * a.output->actualRate / kRenderAheadBlockFrames);
    const auto targetBlocks = static_cast<std::uint32_t>(std::clamp(blocks, 1.0, kQueueBlocks / 2 - 1.0));
    a.targetBlocks.store(targetBlocks, std::memory_order_release);
    return std::uint64_t{targetBlocks} * kRenderAheadBlockFrames;
}

void RunRenderAhead(RenderAhead* ahead) {
    RenderAhead& a = *ahead;
    AudioOutput& output = *a.output;
    SetThreadRole(ThreadRole::Audio);
    bool realtime = TakeRealtime(output, a.priority);
    std::uint64_t targetFrames = SetReach(a, realtime);

    RenderState r;
    r.cue = a.cue.load(std::memory_order_relaxed);
    if (output.rewind) r.changesSeen = output.rewind.changes();
    r.record = PeekTransport(output, ReadStamp(output).transport);
    // A transport record not seen yet starts a cue: the queue drops what it
    // holds of the earlier one, and after a stop the engine's own fade-out
    // (of the place the transport stopped at, over kTransportRampSeconds and
    // through the end of its block) is silenced, since the device fades out
    // what is heard instead.
    const auto rampBlocks = std::ceil(kTransportRampSeconds * output.actualRate / kRenderAheadBlockFrames);
    const auto engineFadeFrames = static_cast<std::uint32_t>(rampBlocks + 1.0) * kRenderAheadBlockFrames;
    const auto newCue = [&](TransportRecord record) {
        const bool plays = TransportPlays(record);
        if (TransportPlays(r.record) && !plays) r.silenceLeft = engineFadeFrames;
        if (plays) r.silenceLeft = 0;
        r.record = record;
        r.cue = NextCue(r.cue, !plays);
        r.cueOut = r.nextOut;
        r.reserveFilled = false;
        r.passPending = false;
        a.cue.store(r.cue, std::memory_order_release);
        Wake(a);
    };
    // Engine frames a block spans (the output may resample).
    const double blockEngineFrames =
        output.actualRate > 0 ? kRenderAheadBlockFrames * static_cast<double>(output.requestedRate) / output.actualRate
                              : kRenderAheadBlockFrames;
    while (!a.quit.load(std::memory_order_acquire)) {
        // A grant taken back leaves the thread at normal priority, which
        // needs the longer reach.
        if (realtime && !KeepsRealtime(output)) {
            realtime = false;
            targetFrames = SetReach(a, false);
        }
        // Seen at once, even with the queue full.
        if (const TransportRecord now = PeekTransport(output, r.record); now != r.record) newCue(now);
        if (r.passPending && a.joinedPass.load(std::memory_order_acquire) == r.pass) r.passPending = false;
        if (output.rewind && !r.passPending) {
            const std::uint64_t changes = output.rewind.changes();
            if (changes != r.changesSeen) {
                const Rewound rewound = RenderAgain(a, r);
                if (rewound != Rewound::Later) r.changesSeen = changes;
                // The next block's stamp is read from the rewound engine.
                if (rewound == Rewound::Done) continue;
            }
        }
        const std::uint64_t written = a.written.load(std::memory_order_relaxed);
        const std::uint64_t queued = written - a.read.load(std::memory_order_acquire);
        const std::uint64_t taking = std::max(a.deviceOut.load(std::memory_order_acquire), r.cueOut);
        const std::uint64_t reserve = r.nextOut >= taking ? r.nextOut - taking : 0;
        const bool ahead = reserve >= targetFrames;
        if (ahead) r.reserveFilled = true;
        // Without real-time priority the window's drawing is stepped back
        // only once the reserve shows that this thread loses cores to it (or
        // to anything): before that, the picture keeps its pace (stepped back
        // from the start, a loaded machine drew it at 5-7 frames a second).
        // A cue or a live change empties the queue on purpose: the reserve
        // counts once it has filled again. Half the reserve is more than the
        // server asks for at once.
        if (!realtime && r.reserveFilled && reserve < targetFrames / 2 &&
            !output.reserveRanLow.load(std::memory_order_relaxed)) {
            output.reserveRanLow.store(true, std::memory_order_release);
        }
        if (queued >= kQueueBlocks - 1 || ahead) {
            WaitForRoom(a);
            continue;
        }
        RenderedBlock& block = a.blocks[written & (kQueueBlocks - 1)];
        MarkBlock(output, r, block);
        const OutputStamp before = ReadStamp(output);
        RenderOutputFrames(output, block.samples.data(), kRenderAheadBlockFrames);
        const OutputStamp after = ReadStamp(output);
        block.startFrame = static_cast<double>(before.frame);
        // The block belongs to the record it was mixed under: a change that
        // landed between the look above and the mix starts its cue here.
        if (after.transport != r.record) {
            newCue(after.transport);
            block.startFrame = static_cast<double>(after.frame) - blockEngineFrames;
        }
        block.silenceLeft = r.silenceLeft;
        if (r.silenceLeft > 0) {
            block.samples.fill(0.0f);
            r.silenceLeft -= std::min(r.silenceLeft, kRenderAheadBlockFrames);
        }
        block.endFrame = static_cast<double>(after.frame);
        block.plays = TransportPlays(after.transport);
        block.serial = TransportLocates(after.transport);
        block.cue = r.cue;
        block.pass = r.pass;
        block.outFrame = r.nextOut;
        r.nextOut += kRenderAheadBlockFrames;
        a.written.store(written + 1, std::memory_order_release);
        if (a.wanting.exchange(false, std::memory_order_acq_rel)) Wake(a);
    }
}

}  // namespace

RenderAhead* StartRenderAhead(AudioOutput& output, int priority) {
    auto* a = new RenderAhead;
    a->output = &output;
    a->priority = priority;
    a->fade.resize(2 * (static_cast<std::size_t>(TransportRampFrames(output.actualRate)) + 1));
    sem_init(&a->freed, 0, 0);
    a->thread = std::thread(RunRenderAhead, a);
    return a;
}

void StopRenderAhead(RenderAhead* ahead) {
    if (ahead == nullptr) return;
    ahead->quit.store(true, std::memory_order_release);
    sem_post(&ahead->freed);
    if (ahead->thread.joinable()) ahead->thread.join();
}

void FreeRenderAhead(RenderAhead* ahead) {
    if (ahead == nullptr) return;
    StopRenderAhead(ahead);
    sem_destroy(&ahead->freed);
    delete ahead;
}

std::uint32_t RenderAheadTargetFrames(const RenderAhead& ahead) {
    return ahead.targetBlocks.load(std::memory_order_acquire) * kRenderAheadBlockFrames;
}

// [SECTION] The device's side

void SetRenderAheadWake(RenderAhead& ahead, void (*wake)(void*), void* user) {
    ahead.wakeUser.store(user, std::memory_order_relaxed);
    ahead.wake.store(wake, std::memory_order_release);
}

void WantRenderedFrames(RenderAhead& ahead) { ahead.wanting.store(true, std::memory_order_release); }

namespace {

const RenderedBlock& BlockAt(const RenderAhead& a, std::uint64_t index) { return a.blocks[index & (kQueueBlocks - 1)]; }

// The block at `index` is the device's to take: of its cue and pass.
bool Current(const RenderAhead& a, const RenderedBlock& block) {
    return block.cue == a.deviceCue && (!a.passKnown || block.pass == a.devicePass);
}

// Frames of the device's pass queued from its read position, counted as far
// as `enough`.
std::uint64_t CurrentFrames(const RenderAhead& a, std::uint64_t written, std::uint64_t enough) {
    std::uint64_t frames = 0;
    for (std::uint64_t b = a.read.load(std::memory_order_relaxed); b < written && frames < enough; ++b) {
        if (!Current(a, BlockAt(a, b))) break;
        frames += kRenderAheadBlockFrames;
    }
    return frames > 0 ? frames - a.readOffset : 0;
}

// A newer pass of the device's cue that holds the frame it takes next: where
// it has it, and how many frames it holds from there.
struct NewerPass {
    std::uint32_t pass = 0;
    std::uint64_t index = 0;  // the block holding the device's next frame
    std::uint32_t offset = 0;
    std::uint64_t frames = 0;
};

bool FindNewerPass(const RenderAhead& a, std::uint64_t written, NewerPass& found) {
    if (!a.passKnown) return false;
    const std::uint32_t pass = a.pass.load(std::memory_order_acquire);
    if (pass == a.devicePass) return false;
    const std::uint64_t first = a.passFirst.load(std::memory_order_relaxed);
    if (first >= written) return false;
    const RenderedBlock& head = BlockAt(a, first);
    if (head.cue != a.deviceCue || head.pass != pass || head.outFrame > a.deviceNext) return false;
    const std::uint64_t skip = a.deviceNext - head.outFrame;
    std::uint64_t end = first;
    while (end < written && BlockAt(a, end).cue == head.cue && BlockAt(a, end).pass == pass) ++end;
    const std::uint64_t held = (end - first) * kRenderAheadBlockFrames;
    if (held <= skip) return false;
    found.pass = pass;
    found.index = first + skip / kRenderAheadBlockFrames;
    found.offset = static_cast<std::uint32_t>(skip % kRenderAheadBlockFrames);
    found.frames = held - skip;
    return true;
}

// Moves the device's read position on to `index` and `offset` (freeing the
// blocks before it), at output frame `next`.
void MoveTo(RenderAhead& a, std::uint64_t index, std::uint32_t offset) {
    const std::uint64_t read = a.read.load(std::memory_order_relaxed);
    a.readOffset = offset;
    if (index != read) {
        a.read.store(index, std::memory_order_release);
        sem_post(&a.freed);
    }
}

// `frames` more taken of `block`, through `offset` in it. Only a play's
// frames tell the time.
void NoteTaken(TakenFrames& taken, const RenderedBlock& block, std::uint32_t offset, std::uint32_t frames) {
    if ((block.cue & kStopCueBit) != 0) return;
    const double through = static_cast<double>(offset) / kRenderAheadBlockFrames;
    taken.endFrame = block.startFrame + (block.endFrame - block.startFrame) * through;
    taken.serial = block.serial;
    taken.playFrames += frames;
}

// A newer pass is moved over to once it holds this much past what the take
// wants (where the device's own pass does): the render thread, which renders
// faster than the device takes, then has that long to fill the queue again.
// More would hold the change back by the time it takes to render it.
constexpr double kJoinReserveSeconds = 0.02;

// Moves the device over to a newer pass that holds at least what the take
// would have of its own, and the reserve besides, crossfading from the one
// to the other over kTransportRampSeconds (as far as the take and its own
// pass reach).
void JoinNewerPass(RenderAhead& a, float* interleaved, std::uint32_t frames, TakenFrames& taken) {
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    NewerPass newer;
    if (!FindNewerPass(a, written, newer)) return;
    const std::uint64_t want = frames - taken.frames;
    const auto reserve = static_cast<std::uint64_t>(kJoinReserveSeconds * a.output->actualRate);
    const std::uint64_t own = CurrentFrames(a, written, want + reserve);
    if (newer.frames < std::min(own, want + reserve)) return;
    const std::uint64_t ramp = TransportRampFrames(a.output->actualRate);
    const auto fade = static_cast<std::uint32_t>(std::min({ramp, want, own}));
    std::uint64_t oldIndex = a.read.load(std::memory_order_relaxed);
    std::uint32_t oldOffset = a.readOffset;
    std::uint64_t newIndex = newer.index;
    std::uint32_t newOffset = newer.offset;
    for (std::uint32_t k = 0; k < fade; ++k) {
        const RenderedBlock& from = BlockAt(a, oldIndex);
        const RenderedBlock& to = BlockAt(a, newIndex);
        const float gain = static_cast<float>(k + 1) / static_cast<float>(fade + 1);
        float* out = interleaved + 2 * static_cast<std::size_t>(taken.frames);
        out[0] = from.samples[2 * oldOffset] + (to.samples[2 * newOffset] - from.samples[2 * oldOffset]) * gain;
        out[1] = from.samples[2 * oldOffset + 1] +
                 (to.samples[2 * newOffset + 1] - from.samples[2 * oldOffset + 1]) * gain;
        ++taken.frames;
        NoteTaken(taken, to, newOffset + 1, 1);
        if (++oldOffset == kRenderAheadBlockFrames) {
            oldOffset = 0;
            ++oldIndex;
        }
        if (++newOffset == kRenderAheadBlockFrames) {
            newOffset = 0;
            ++newIndex;
        }
    }
    a.devicePass = newer.pass;
    a.deviceNext += fade;
    MoveTo(a, newIndex, newOffset);
    a.joinedPass.store(newer.pass, std::memory_order_release);
    a.joins.fetch_add(1, std::memory_order_relaxed);
}

// The frames the device would have taken next of its current cue, faded out
// over kTransportRampSeconds (as far as the queue has them), into `fade`.
void FadeFollowOn(RenderAhead& a) {
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    // Where the queue holds less (the render thread fell behind), the fade
    // falls over what it holds rather than stop partway down.
    const std::uint64_t whole = a.fade.size() / 2 - 1;
    const auto length = static_cast<std::uint32_t>(std::min(whole, CurrentFrames(a, written, whole + a.readOffset)));
    std::uint64_t read = a.read.load(std::memory_order_relaxed);
    std::uint32_t offset = a.readOffset;
    std::uint32_t n = 0;
    for (; n < length && read < written; ++n) {
        const RenderedBlock& block = BlockAt(a, read);
        if (!Current(a, block)) break;
        const float gain = 1.0f - static_cast<float>(n + 1) / static_cast<float>(length);
        a.fade[2 * n] = block.samples[2 * offset] * gain;
        a.fade[2 * n + 1] = block.samples[2 * offset + 1] * gain;
        a.fadeEndFrame = block.startFrame + (block.endFrame - block.startFrame) * (offset + 1) / kRenderAheadBlockFrames;
        a.fadeSerial = block.serial;
        if (++offset == kRenderAheadBlockFrames) {
            offset = 0;
            ++read;
        }
    }
    a.fadeFrames = n;
    a.fadeTaken = 0;
}

}  // namespace

RenderCue TakeRenderCue(RenderAhead& a, bool fadeFollowOn) {
    const std::uint32_t cue = a.cue.load(std::memory_order_acquire);
    if (cue == a.deviceCue) return RenderCue::None;
    const bool stops = (cue & kStopCueBit) != 0;
    // A stop or a locate ends the play being heard in a fade, as a start
    // begins in a ramp: the new place cut in at full level was a click.
    // A fade still under way is what is heard (at a second stop, the locate
    // to the playhead after the stop itself) and goes on; where none is and
    // no play was being taken, there is nothing to fade.
    const bool endsPlay = a.devicePlays;
    if (fadeFollowOn && endsPlay && a.fadeTaken == a.fadeFrames) FadeFollowOn(a);
    a.devicePlays = false;
    a.cueEndedPlay = endsPlay;
    a.deviceCue = cue;
    a.passKnown = false;
    // Blocks of the new cue come only after every block of earlier ones.
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    std::uint64_t read = a.read.load(std::memory_order_relaxed);
    while (read < written && BlockAt(a, read).cue != cue) ++read;
    a.readOffset = 0;
    a.read.store(read, std::memory_order_release);
    sem_post(&a.freed);
    if (stops) return RenderCue::Stop;
    return endsPlay ? RenderCue::Locate : RenderCue::Drop;
}

void DropFadeFollowOn(RenderAhead& a) { a.fadeFrames = a.fadeTaken = 0; }

std::uint32_t FadeFollowOnFrames(const RenderAhead& a) { return a.fadeFrames - a.fadeTaken; }

bool CueEndedPlay(const RenderAhead& a) { return a.cueEndedPlay; }

std::uint32_t RenderedFramesQueued(const RenderAhead& a) {
    const std::uint32_t fading = a.fadeFrames - a.fadeTaken;
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    std::uint64_t frames = CurrentFrames(a, written, std::uint64_t{kQueueBlocks} * kRenderAheadBlockFrames);
    if (NewerPass newer; FindNewerPass(a, written, newer)) frames = std::max(frames, newer.frames);
    return fading + static_cast<std::uint32_t>(frames);
}

TakenFrames TakeRenderedFrames(RenderAhead& a, float* interleaved, std::uint32_t frames) {
    TakenFrames taken;
    if (a.fadeTaken < a.fadeFrames) {
        const std::uint32_t n = std::min(frames, a.fadeFrames - a.fadeTaken);
        std::copy_n(a.fade.data() + 2 * a.fadeTaken, 2 * n, interleaved);
        a.fadeTaken += n;
        taken.frames = n;
        taken.endFrame = a.fadeEndFrame;
        taken.serial = a.fadeSerial;
        taken.playFrames = n;
    }
    // Twice: a pass that ran out where a newer one goes on.
    for (int turn = 0; turn < 2 && taken.frames < frames; ++turn) {
        JoinNewerPass(a, interleaved, frames, taken);
        const std::uint64_t written = a.written.load(std::memory_order_acquire);
        std::uint64_t read = a.read.load(std::memory_order_relaxed);
        bool freed = false;
        while (taken.frames < frames && read < written) {
            const RenderedBlock& block = BlockAt(a, read);
            if (!Current(a, block)) break;
            if (!a.passKnown) {
                a.devicePass = block.pass;
                a.passKnown = true;
                a.joinedPass.store(block.pass, std::memory_order_release);
            }
            a.deviceNext = block.outFrame + a.readOffset;
            a.devicePlays = block.plays;
            const std::uint32_t n = std::min(frames - taken.frames, kRenderAheadBlockFrames - a.readOffset);
            std::copy_n(block.samples.data() + 2 * a.readOffset, 2 * n, interleaved + 2 * taken.frames);
            a.readOffset += n;
            a.deviceNext += n;
            taken.frames += n;
            NoteTaken(taken, block, a.readOffset, n);
            if (a.readOffset == kRenderAheadBlockFrames) {
                a.readOffset = 0;
                ++read;
                freed = true;
            }
        }
        if (freed) {
            a.read.store(read, std::memory_order_release);
            sem_post(&a.freed);
        }
    }
    a.deviceOut.store(a.deviceNext, std::memory_order_release);
    if (taken.frames < frames) a.wanting.store(true, std::memory_order_release);
    return taken;
}

std::uint64_t RenderAheadRewinds(const RenderAhead& ahead) { return ahead.rewinds.load(std::memory_order_relaxed); }
std::uint64_t RenderAheadJoins(const RenderAhead& ahead) { return ahead.joins.load(std::memory_order_relaxed); }

}  // namespace korvel
