#pragma once
// Rendering ahead of the device. A thread of its own renders the output in
// blocks into a queue, as far ahead as `RenderAheadSeconds` says; the
// device's callback only copies from the queue, so a callback that comes
// late, or a mix that takes long, costs no sound as long as the queue lasts.
// A cue (a change of the engine's transport record: a locate that moved it,
// a start, a stop) drops what was queued before it, the next frames of what
// was heard faded out where a stop or a locate ends a play; every block
// belongs to the record the engine mixed it under. A live change (a fader,
// a mute, a preview: AudioOutput::rewind counts them) does not wait behind
// the queue: the blocks from the one the device is in are rendered again as
// a new pass of the same cue, and the device crossfades over to it as soon
// as it holds what the device takes next, the blocks queued before it being
// the reserve meanwhile.
#include <cstdint>

namespace korvel {

struct AudioOutput;
struct RenderAhead;

inline constexpr std::uint32_t kRenderAheadBlockFrames = 256;
// How far the queue reaches: short where the thread runs at real-time
// priority, long where the system refuses it or takes it back, since a
// normal-priority thread on a loaded machine may wait hundreds of
// milliseconds for a core.
inline constexpr double kRenderAheadRealtimeSeconds = 0.05;
inline constexpr double kRenderAheadNormalSeconds = 0.3;

// Starts the thread, at real-time `priority` where granted
// (output.realtimeRefused is set where not, or once the grant is taken
// back; there, output.reserveRanLow
// once the queue falls to half its reach after filling it). It renders with
// RenderOutputFrames, stamps each block with output.stamp, and watches
// output.transport and the stamps for cues. The opener's thread, with the
// output's buffers prepared and no device pulling yet.
RenderAhead* StartRenderAhead(AudioOutput& output, int priority);

// Ends the thread (it has ended when this returns, and wakes no device
// after); the device may still take what is queued. Null is allowed.
void StopRenderAhead(RenderAhead* ahead);

// Frees, once the device no longer takes from it. Null is allowed.
void FreeRenderAhead(RenderAhead* ahead);

// The rest is the device's thread (one consumer).

// Called by the render thread after a cue and when frames come after the
// device found too few: the device then takes again. Set before the device
// starts taking; `wake` must not wait.
void SetRenderAheadWake(RenderAhead& ahead, void (*wake)(void*), void* user);

// Once per cue, what it asks of the device; the queue has dropped every
// block rendered before it. After a `Drop` (a start, or a locate while no
// play was being taken) the device drops what it still holds. After a
// `Stop` (the transport stopped, and the locate to the playhead that comes
// with it) and a `Locate` (a cue of a play while the device was taking a
// play) it fades out what is being heard over kTransportRampSeconds before
// the cue's own frames; the engine's own fade-out after a stop is not in
// the queue, and a locate's new place ramps in from silence. With
// `fadeFollowOn`, for a device that holds little, the queue does that fade
// itself: its next frames of the earlier cue, faded out, are taken before
// the cue's own. A fade still being taken goes on through any cue.
enum class RenderCue { None, Drop, Stop, Locate };
RenderCue TakeRenderCue(RenderAhead& ahead, bool fadeFollowOn);

// The fade of the earlier cue's next frames is not wanted (the device faded
// what it held instead).
void DropFadeFollowOn(RenderAhead& ahead);

// Frames of the fade of the earlier cue still to be taken.
std::uint32_t FadeFollowOnFrames(const RenderAhead& ahead);

// Whether the last cue taken came while the device took a play, so that it
// ended one (with `fadeFollowOn`, in a fade of as many frames as the queue
// held of it, none when it held nothing).
bool CueEndedPlay(const RenderAhead& ahead);

// Frames queued of the current cue: of the pass the device takes from, or of
// a newer one it will move over to, whichever holds more.
std::uint32_t RenderedFramesQueued(const RenderAhead& ahead);

// The device would take more than is queued: the render thread wakes it
// after its next block.
void WantRenderedFrames(RenderAhead& ahead);

// Copies up to `frames` interleaved stereo frames of the current cue,
// moving over to a newer pass first where one is ready; how many it copied.
// The first `playFrames` of them are of a play (a stopped transport's frames
// are silent but for previews, and tell no time): where any were,
// `endFrame` is the engine frame after the last of those and `serial` the
// engine's locate count they were rendered under.
struct TakenFrames {
    std::uint32_t frames = 0;
    std::uint32_t playFrames = 0;
    double endFrame = 0.0;
    std::uint64_t serial = 0;
};
TakenFrames TakeRenderedFrames(RenderAhead& ahead, float* interleaved, std::uint32_t frames);

// The frames the queue aims to hold: what RenderAheadSeconds says at the
// output's rate, in whole blocks. Any thread once started.
std::uint32_t RenderAheadTargetFrames(const RenderAhead& ahead);

// Live changes rendered again so far, and passes the device moved over to.
// Any thread once started.
std::uint64_t RenderAheadRewinds(const RenderAhead& ahead);
std::uint64_t RenderAheadJoins(const RenderAhead& ahead);

}  // namespace korvel
