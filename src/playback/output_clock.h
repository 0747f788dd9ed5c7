#pragma once
// What the audio output and the playback engine tell each other about time:
// where the engine's render stood after a block (a stamp), and which engine
// frame the output's listener hears now (the heard position).
#include <atomic>
#include <cmath>
#include <cstdint>

namespace korvel {

// The transport in one word: the count of locates that moved the position
// (each a cue) above the two lowest bits, which say whether it plays as the
// window asked and whether the output holds it meanwhile (while it reopens
// its stream: the engine must not run on with no stream to hear it). A start
// is a locate and play at once: one store, so that it is one cue, and the
// mixer reads the word once per block, so that every block belongs to
// exactly one. The hold is a bit of its own so that a stop or a start made
// while the output holds the transport stays what it was when the hold ends.
using TransportRecord = std::uint64_t;
inline constexpr TransportRecord kTransportPlays = 1;
inline constexpr TransportRecord kTransportHeld = 2;
inline constexpr std::uint64_t TransportLocates(TransportRecord record) { return record >> 2; }
// The engine plays: asked to, and not held.
inline constexpr bool TransportPlays(TransportRecord record) {
    return (record & (kTransportPlays | kTransportHeld)) == kTransportPlays;
}
// Asked to play, held or not: the play the window shows.
inline constexpr bool TransportAskedToPlay(TransportRecord record) { return (record & kTransportPlays) != 0; }
inline constexpr bool TransportHeld(TransportRecord record) { return (record & kTransportHeld) != 0; }
inline constexpr TransportRecord MakeTransportRecord(std::uint64_t locates, bool plays, bool held = false) {
    return (locates << 2) | (plays ? kTransportPlays : 0) | (held ? kTransportHeld : 0);
}

// The one writer of a transport record's play bit and locates: whether it
// plays and, with `locate`, one locate more, in a single store (a start that
// is also a locate is one cue, never a locate and then a start). The hold
// stays as it is. Hands back the record it replaced. Any thread.
inline TransportRecord ChangeTransport(std::atomic<TransportRecord>& record, bool plays, bool locate) {
    TransportRecord was = record.load(std::memory_order_acquire);
    for (;;) {
        const TransportRecord next =
            MakeTransportRecord(TransportLocates(was) + (locate ? 1 : 0), plays, TransportHeld(was));
        if (next == was || record.compare_exchange_weak(was, next, std::memory_order_acq_rel)) return was;
    }
}

// One locate more, playing or not as the record already says: never a read
// of the play bit and a later write of it, which would undo a start or a
// stop made between the two. Hands back the record it replaced. Any thread.
inline TransportRecord LocateTransport(std::atomic<TransportRecord>& record) {
    return record.fetch_add(TransportRecord{1} << 2, std::memory_order_acq_rel);
}

// The output's hold, set or cleared; nothing else of the record changes.
// Hands back the record it replaced. Any thread (the output's opener).
inline TransportRecord HoldTransport(std::atomic<TransportRecord>& record, bool held) {
    return held ? record.fetch_or(kTransportHeld, std::memory_order_acq_rel)
                : record.fetch_and(~kTransportHeld, std::memory_order_acq_rel);
}

// The engine after rendering a block: the frame its next block starts at,
// and the transport record the block was mixed under. The output tags each
// rendered block with it, and a record it has not seen starts a cue there.
struct OutputStamp {
    std::int64_t frame = 0;
    TransportRecord transport = kTransportPlays;
};

// The engine frame leaving the speaker at one moment, from the pair the
// output published after its last write (the frame written last and the
// moment it is heard) moved on by the steady clock since. `serial` is the
// locate count those frames were rendered under; not `valid` before any
// write. `ended`: a stop's fade has been heard, and the play's sound ended at
// `frame` (the picture and the playhead stop there). `endsAt`: once a stop's
// end is told, the steady-clock moment it is heard (ended or not); -1 before.
struct HeardPosition {
    bool valid = false;
    double frame = 0.0;
    std::uint64_t serial = 0;
    bool ended = false;
    double endsAt = -1.0;
};

// The engine fades its sound in over this at a start and out at a stop. The
// output, which holds sound rendered ahead when the transport stops, fades
// out what is being heard over the same time instead, and silences the
// engine's own fade-out: that one is of the place the transport stopped at,
// and would play after the output's.
inline constexpr float kTransportRampSeconds = 0.006f;
// Its whole frames at `rate`: one count for every fade of it, the output's
// and the queue's (in double arithmetic 6 ms at 48 kHz comes to 289, in
// float to 288, and a stop took the queue's 288 for a fade cut short).
inline std::uint32_t TransportRampFrames(double rate) {
    return static_cast<std::uint32_t>(std::ceil(kTransportRampSeconds * static_cast<float>(rate)));
}

// The engine's render state before a block: what the output's render thread
// keeps with each queued block so that, after a live change (a fader, a
// mute, a preview), the blocks not yet handed to the device can be rendered
// again from there with the change in them. Only the render thread's own
// state: the voices and the settings are read afresh. The one record of what
// a rewind puts back (RewindPlaybackRender): what came from other threads
// since (a locate, a reverb clear, a new preview) is not undone by it, since
// the mixer takes each up again from what it had mixed, which goes back too.
struct EngineMark {
    std::int64_t position = 0;
    TransportRecord transport = 0;  // the record the position belongs to
    // The one the block before was mixed under: a locate whose record comes
    // after a rewind finds the mixer behind it, and puts its place back.
    TransportRecord mixedTransport = 0;
    float rampGain = 0.0f;
    float limiterEnvelope = 0.0f;
    std::int32_t previewPos = 0;
    std::uint64_t previewSerial = 0;  // the preview previewPos belongs to (never its buffer's address)
    std::uint64_t reverbFrames = 0;  // frames through the reverb so far
};

}  // namespace korvel
