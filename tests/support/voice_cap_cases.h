#pragma once
// Voices of each loudness and the cap a render puts on their gain: what
// every writer of a rendered voice's gain must keep.

namespace korvel::test {

struct VoiceCapCase {
    const char* name;
    float peak;  // of the voice's overview
    bool bounced;
    float cap;
};

inline constexpr VoiceCapCase kVoiceCapCases[] = {
    {"a voice peaking at 0.8", 0.8f, false, 0.625f},
    {"a voice peaking at 1", 1.0f, false, 0.5f},
    {"a voice peaking at 0.5", 0.5f, false, 1.0f},
    {"a quiet voice", 0.2f, false, 1.0f},
    {"a bounce, which keeps the level it was heard at", 0.8f, true, 1.0f},
};

}  // namespace korvel::test
