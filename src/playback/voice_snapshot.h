#pragma once
// The voice list as the audio thread mixes it: an immutable record of every
// voice, published behind one atomic pointer at each change of the list.
// Samples and the values a drag changes every frame live in each voice's
// cell, which the record points to; the record keeps the cells alive.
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
    bool muted = false;
    VoiceFades fades;
    VoiceCurves curves;
};

struct VoiceSnapshot {
    std::vector<MixVoice> voices;
    std::vector<std::shared_ptr<VoiceCell>> cells;
    std::vector<std::shared_ptr<const CurvePoints>> eventCurves;
    std::vector<float> curvePoints;
};

}  // namespace korvel
