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

// Room for the longest reach at 192 kHz, with a block to spare.
constexpr std::uint32_t kQueueBlocks = 256;
static_assert((kQueueBlocks & (kQueueBlocks - 1)) == 0, "block indices wrap by mask");

// One rendered block. Written by the render thread before it publishes
// `written`, read by the device's thread after it sees it.
struct RenderedBlock {
    std::array<float, 2 * kRenderAheadBlockFrames> samples{};
    double startFrame = 0.0;  // the engine's position before and after it
    double endFrame = 0.0;
    std::uint64_t serial = 0;  // the engine's locate count it was rendered under
    std::uint32_t cue = 0;     // the render thread's cue it belongs to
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
    // Device's thread only: frames taken of the block at `read`, and the cue
    // it last saw.
    std::uint32_t readOffset = 0;
    std::uint32_t deviceCue = 0;
    // Device's thread only: the earlier cue's next frames, faded out at a
    // stop, taken before the stop's own (`fadeTaken` of `fadeFrames` so
    // far). Sized at the start for kTransportRampSeconds.
    std::vector<float> fade;
    std::uint32_t fadeFrames = 0;
    std::uint32_t fadeTaken = 0;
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

void RunRenderAhead(RenderAhead* ahead) {
    RenderAhead& a = *ahead;
    AudioOutput& output = *a.output;
    SetThreadRole(ThreadRole::Audio);
    const bool realtime = TakeRealtime(output, a.priority);
    const double reach = realtime ? kRenderAheadRealtimeSeconds : kRenderAheadNormalSeconds;
    const double blocks = std::ceil(reach * output.actualRate / kRenderAheadBlockFrames);
    a.targetBlocks.store(static_cast<std::uint32_t>(std::clamp(blocks, 1.0, kQueueBlocks - 1.0)),
                         std::memory_order_release);

    // After a stop, the engine fades out the place the transport stopped at,
    // over kTransportRampSeconds and through the end of its block; the
    // device fades out what is heard instead, so these frames are silenced.
    const auto rampBlocks = std::ceil(kTransportRampSeconds * output.actualRate / kRenderAheadBlockFrames);
    const auto engineFadeFrames = static_cast<std::uint32_t>(rampBlocks + 1.0) * kRenderAheadBlockFrames;
    std::uint32_t silenceLeft = 0;

    OutputStamp last = ReadStamp(output);
    bool wasPlaying = output.playingFlag != nullptr && output.playingFlag->load(std::memory_order_acquire);
    std::uint32_t cue = a.cue.load(std::memory_order_relaxed);
    while (!a.quit.load(std::memory_order_acquire)) {
        const OutputStamp before = ReadStamp(output);
        const bool playing = output.playingFlag != nullptr && output.playingFlag->load(std::memory_order_acquire);
        if (before.serial != last.serial || playing != wasPlaying) {
            // The locate to the playhead comes with a stop, just after it.
            const bool stops = !playing && (wasPlaying || silenceLeft > 0);
            if (wasPlaying && !playing) silenceLeft = engineFadeFrames;
            if (playing) silenceLeft = 0;
            cue = NextCue(cue, stops);
            a.cue.store(cue, std::memory_order_release);
            wasPlaying = playing;
            Wake(a);
        }
        last = before;
        const std::uint64_t written = a.written.load(std::memory_order_relaxed);
        const std::uint64_t queued = written - a.read.load(std::memory_order_acquire);
        if (queued >= a.targetBlocks.load(std::memory_order_relaxed)) {
            WaitForRoom(a);
            continue;
        }
        RenderedBlock& block = a.blocks[written & (kQueueBlocks - 1)];
        RenderOutputFrames(output, block.samples.data(), kRenderAheadBlockFrames);
        if (silenceLeft > 0) {
            block.samples.fill(0.0f);
            silenceLeft -= std::min(silenceLeft, kRenderAheadBlockFrames);
        }
        const OutputStamp after = ReadStamp(output);
        block.startFrame = static_cast<double>(before.frame);
        block.endFrame = static_cast<double>(after.frame);
        block.serial = before.serial;
        // A cue that landed while the block rendered is seen at the next
        // turn; the block belongs to the one before it and goes with it.
        block.cue = cue;
        a.written.store(written + 1, std::memory_order_release);
        if (a.wanting.exchange(false, std::memory_order_acq_rel)) Wake(a);
    }
}

}  // namespace

RenderAhead* StartRenderAhead(AudioOutput& output, int priority) {
    auto* a = new RenderAhead;
    a->output = &output;
    a->priority = priority;
    a->fade.resize(2 * static_cast<std::size_t>(std::ceil(kTransportRampSeconds * output.actualRate) + 1.0));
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

// The frames the device would have taken next of its current cue, faded out
// over kTransportRampSeconds (as far as the queue has them), into `fade`.
void FadeFollowOn(RenderAhead& a) {
    const auto length = static_cast<std::uint32_t>(a.fade.size() / 2 - 1);
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    std::uint64_t read = a.read.load(std::memory_order_relaxed);
    std::uint32_t offset = a.readOffset;
    std::uint32_t n = 0;
    for (; n < length && read < written; ++n) {
        const RenderedBlock& block = a.blocks[read & (kQueueBlocks - 1)];
        if (block.cue != a.deviceCue) break;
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
    // A fade still under way is what is heard at a second stop (the locate
    // to the playhead after the stop itself), and goes on; a start drops it.
    if (!stops) a.fadeFrames = a.fadeTaken = 0;
    else if (fadeFollowOn && a.fadeTaken == a.fadeFrames) FadeFollowOn(a);
    a.deviceCue = cue;
    // Blocks of the new cue come only after every block of earlier ones.
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    std::uint64_t read = a.read.load(std::memory_order_relaxed);
    while (read < written && a.blocks[read & (kQueueBlocks - 1)].cue != cue) ++read;
    a.readOffset = 0;
    a.read.store(read, std::memory_order_release);
    sem_post(&a.freed);
    return stops ? RenderCue::Stop : RenderCue::Drop;
}

std::uint32_t RenderedFramesQueued(const RenderAhead& a) {
    const std::uint32_t fading = a.fadeFrames - a.fadeTaken;
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    const std::uint64_t read = a.read.load(std::memory_order_relaxed);
    std::uint64_t frames = 0;
    for (std::uint64_t b = read; b < written; ++b) {
        if (a.blocks[b & (kQueueBlocks - 1)].cue != a.deviceCue) break;
        frames += kRenderAheadBlockFrames;
    }
    return fading + static_cast<std::uint32_t>(frames - (frames > 0 ? a.readOffset : 0));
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
    }
    const std::uint64_t written = a.written.load(std::memory_order_acquire);
    std::uint64_t read = a.read.load(std::memory_order_relaxed);
    bool freed = false;
    while (taken.frames < frames && read < written) {
        const RenderedBlock& block = a.blocks[read & (kQueueBlocks - 1)];
        if (block.cue != a.deviceCue) break;
        const std::uint32_t n = std::min(frames - taken.frames, kRenderAheadBlockFrames - a.readOffset);
        std::copy_n(block.samples.data() + 2 * a.readOffset, 2 * n, interleaved + 2 * taken.frames);
        a.readOffset += n;
        taken.frames += n;
        const double through = static_cast<double>(a.readOffset) / kRenderAheadBlockFrames;
        taken.endFrame = block.startFrame + (block.endFrame - block.startFrame) * through;
        taken.serial = block.serial;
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
    if (taken.frames < frames) a.wanting.store(true, std::memory_order_release);
    return taken;
}

}  // namespace korvel
