#pragma once
// Gain normalisation of the rendered voices: per event, so that many layers
// are no louder together than one, and in full mode a worst-case ceiling on
// the summed peaks of the whole mix. Ends every rebuild by marking the voice
// list ready.
namespace korvel {

struct PlaybackEngine;
class LiveValuesEdit;

// Rewrites the voices' gains under the voice lock (the caller holds none),
// so a light pass while the audio thread mixes costs it one skipped block,
// never a half-updated list. Then raises `revision` and stores `ready`.
void NormalizeVoiceGains(PlaybackEngine& engine, bool full);
// The full levelling within an edit that moves no voice (a mute): each
// voice's level reaches the mix through its live values, so the list is
// neither published again nor read again by the streaming pass (at 20,000
// voices either costs milliseconds an edit).
void NormalizeVoiceGains(LiveValuesEdit& edit);
// The levelling of the live mix after an edit that renders or drops voices
// (a sound changed, an undo, events added or deleted; a mute levels as the
// one above does): the full one, every voice from the gain its render gave
// it, as the open of the saved file levels them. An event's share alone
// left the voices an edit rendered again without the mix ceiling the
// others kept, louder than the file reopens and exports them.
void LevelMixAfterEdit(PlaybackEngine& engine);

}  // namespace korvel
