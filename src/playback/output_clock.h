#pragma once
// What the audio output and the playback engine tell each other about time:
// where the engine's render stood after a block (a stamp), and which engine
// frame the output's listener hears now (the heard position).
#include <cstdint>

namespace korvel {

// The engine after rendering a block: the frame its next block starts at,
// and the count of cues (locates that moved the position) so far. The
// output tags each rendered block with it.
struct OutputStamp {
    std::int64_t frame = 0;
    std::uint64_t serial = 0;
};

// The engine frame leaving the speaker at one moment, from the pair the
// output published after its last write (the frame written last and the
// moment it is heard) moved on by the steady clock since. `serial` is the
// cue those frames were rendered after; not `valid` before any write.
struct HeardPosition {
    bool valid = false;
    double frame = 0.0;
    std::uint64_t serial = 0;
};

// The engine fades its sound in over this at a start and out at a stop. The
// output, which holds sound rendered ahead when the transport stops, fades
// out what is being heard over the same time instead, and silences the
// engine's own fade-out: that one is of the place the transport stopped at,
// and would play after the output's.
inline constexpr float kTransportRampSeconds = 0.006f;

}  // namespace korvel
