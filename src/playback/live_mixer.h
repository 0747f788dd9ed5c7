#pragma once
// The live mix: one block of stereo output from the playback engine, on the
// audio thread. It never waits and never allocates.
#include <cstdint>

#include "playback/audio_output.h"
#include "playback/output_hook.h"
#include "playback/playback_engine.h"

namespace korvel {

// Fills left[0..frames) and right[0..frames) with the next block of `engine`:
// preview, voices with their fades, curves and gains, group mute and solo,
// reverb sends, master gain, reverb return, start/stop ramp, scrub, limiter,
// master mute, meters, the output hook; then advances the play position
// unless a locate landed meanwhile. Audio thread only.
void MixPlaybackBlock(PlaybackEngine& engine, float* left, float* right, std::uint32_t frames);

// The engine's render state before its next block, and a return to it: what
// the output's render thread keeps with each block it queues, to render the
// queue again after a live change. Audio thread. The return refuses (false,
// nothing changed) once the transport changed since the mark, or the
// reverb's history no longer reaches back to it; it undoes nothing another
// thread changed meanwhile (a locate, a reverb clear, a new preview).
void MarkPlaybackRender(const PlaybackEngine& engine, EngineMark& mark);
bool RewindPlaybackRender(PlaybackEngine& engine, const EngineMark& mark);

// Both, and the count of live changes, on LivePlaybackEngine: the live
// output's rewind.
AudioRewind LivePlaybackRewind();

// The render function of the live audio output: MixPlaybackBlock on
// LivePlaybackEngine. Sets flush-to-zero on the calling thread.
void AudioRenderCallback(float* left, float* right, std::uint32_t frames);

}  // namespace korvel
