#pragma once
// The voice list as the audio thread mixes it: an immutable record of every
// voice, published behind one atomic pointer at each change of the list.
// Samples and the values a drag or a mute changes at any frame live in each
// voice's cell, which the record points to; the record keeps the cells alive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "playback/playback_engine.h"
#include "playback/voice_mix.h"

namespace korvel {

// One voice as the mix reads it, in the list's order (the solo voice is
// named by its place). Curves point into the snapshot's own storage.
struct MixVoice {
    VoiceCell* cell = nullptr;
    float duration = 0.0f;
    float azimuth = 0.0f;
    float width = 0.0f;
    float reverbSend = -1.0f;  // negative: the group's send
    std::int32_t group = 0;    // already clamped to the groups
    VoiceFades fades;
    VoiceCurves curves;
};

// Voices published together, in the list's order. A snapshot shares the
// chunks of the voices an edit left alone with the snapshot before it, so
// that appending to a long list builds only its last chunk again.
inline constexpr std::size_t kVoiceChunkSize = 256;
struct VoiceChunk {
    std::vector<MixVoice> voices;  // at most kVoiceChunkSize
    std::vector<std::shared_ptr<VoiceCell>> cells;
    std::vector<std::shared_ptr<const CurvePoints>> eventCurves;
    std::vector<float> curvePoints;
};

struct VoiceSnapshot {
    // Every chunk but the last holds kVoiceChunkSize voices: voice k is
    // voices[k % kVoiceChunkSize] of chunk k / kVoiceChunkSize.
    std::vector<std::shared_ptr<const VoiceChunk>> chunks;
    std::size_t voiceCount = 0;
};

}  // namespace korvel
