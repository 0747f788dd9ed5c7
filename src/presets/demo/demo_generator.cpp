/*
 * Generates the demo content tree: synthesized sound libraries, recipes, chains and a demo
 * project. The tree is built in a ".partial" folder beside the target and moved into place only
 * when every part is written. Each kSounds entry names a Maker that synthesizes one channel from a
 * seeded xorshift generator, so every run writes the same samples. MakeSound finishes the channels
 * (a seamless loop or a faded tail, scaled to the entry's peak) and WriteSound stores them as
 * 16-bit WAV. The recipes, chains and project come from scratch Projects built with
 * AddKeywordEvent and are written through the program's own save functions. A marker written last
 * lets a later run recognise the tree as its own.
 */
#include "presets/demo/demo_generator.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "dsp/reverb.h"
#include "engine/bed_event.h"
#include "engine/published_layers.h"
#include "picture/trace_analysis.h"
#include "presets/chains.h"
#include "presets/recipes.h"
#include "project/event_curves.h"
#include "project/event_editing.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_file_write.h"

namespace korvel {

// Index
// [SECTION] Signal helpers
// [SECTION] Sound recipes: impacts, whooshes, ambiences
// [SECTION] The library
// [SECTION] Recipes and chains
// [SECTION] The project
// [SECTION] The whole tree

namespace fs = std::filesystem;

namespace {

// Every sound is synthesized and written at this one rate, and all sample counts derive from it.
constexpr int kRate = 48000;
constexpr float kPi = 3.14159265358979f;

// [SECTION] Signal helpers

// xorshift32: the same numbers on every machine, unlike the standard
// distributions, whose algorithms the library may choose.
struct Random {
    std::uint32_t state;
    // A zero seed would keep xorshift at zero forever, so it is replaced by a fixed nonzero value.
    explicit Random(std::uint32_t seed) : state(seed != 0 ? seed : 0x9E3779B9u) {}
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Keeps the top 24 bits and scales them by 2^-24, so every value is a multiple of 2^-24 below
    // 1.
    float Unit() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)
    float Signed() { return 2.0f * Unit() - 1.0f; }                                   // [-1, 1)
    float Between(float low, float high) { return low + (high - low) * Unit(); }
};

// Two-pole filter with the usual cookbook coefficients; swept filters set
// them again every few samples.
struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    enum class Kind { LowPass, HighPass, BandPass };
    // The frequency is clamped to between 10 Hz and 0.45 of the rate (21600 Hz) so the angle stays
    // below Nyquist. Calling Set again leaves z1 and z2 alone, so a filter swept this way keeps
    // its state without clicking.
    void Set(Kind kind, float frequency, float q) {
        const float f = std::clamp(frequency, 10.0f, 0.45f * kRate);
        const float w = 2.0f * kPi * f / kRate;
        const float c = std::cos(w);
        const float alpha = std::sin(w) / (2.0f * q);
        const float a0 = 1.0f + alpha;
        switch (kind) {
            case Kind::LowPass: b0 = b2 = (1.0f - c) * 0.5f; b1 = 1.0f - c; break;
            case Kind::HighPass: b0 = b2 = (1.0f + c) * 0.5f; b1 = -(1.0f + c); break;
            case Kind::BandPass: b0 = alpha; b1 = 0.0f; b2 = -alpha; break;
        }
        // Every coefficient is divided by a0, so Process needs no a0 term.
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 = -2.0f * c / a0;
        a2 = (1.0f - alpha) / a0;
    }
    // Transposed direct form II: the two state values carry the partial sums into the next sample.
    float Process(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

using Samples = std::vector<float>;

// Truncates to whole samples: 0.5 s gives 24000 zeros.
Samples Silence(float seconds) { return Samples(static_cast<std::size_t>(seconds * kRate), 0.0f); }
float TimeOf(std::size_t i) { return static_cast<float>(i) / kRate; }

// A decaying sine from `start` seconds on, cut once it has died away.
void AddMode(Samples& out, float start, float frequency, float amplitude, float decay) {
    // Negative starts are clamped to 0. The mode runs 7 decay times, by which point its level has
    // fallen by e^-7, about 61 dB, and is also cut at the buffer's end. With decay 0.9 that is
    // 302400 samples, more than any sound here.
    const auto first = static_cast<std::size_t>(std::max(0.0f, start) * kRate);
    const std::size_t last = std::min(out.size(), first + static_cast<std::size_t>(7.0f * decay * kRate) + 1);
    // A phasor that turns and shrinks by a fixed step: no sine or
    // exponential per sample.
    const double shrink = std::exp(-1.0 / (static_cast<double>(decay) * kRate));
    const double step = 2.0 * kPi * frequency / kRate;
    const double turnC = shrink * std::cos(step), turnS = shrink * std::sin(step);
    double c = amplitude, s = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        out[i] += static_cast<float>(s);
        const double next = c * turnC - s * turnS;
        s = s * turnC + c * turnS;
        c = next;
    }
}

// A burst of filtered noise that dies away from `start` on.
void AddNoiseBurst(Samples& out, Random& random, float start, float decay, Biquad::Kind kind, float frequency,
                   float amplitude) {
    Biquad filter;
    filter.Set(kind, frequency, 0.8f);
    // The same 7-decay cut as AddMode, with the level shrinking by a constant factor per sample.
    const auto first = static_cast<std::size_t>(std::max(0.0f, start) * kRate);
    const std::size_t last = std::min(out.size(), first + static_cast<std::size_t>(7.0f * decay * kRate) + 1);
    const float shrink = std::exp(-1.0f / (decay * kRate));
    float level = amplitude;
    for (std::size_t i = first; i < last; ++i) {
        out[i] += level * filter.Process(random.Signed());
        level *= shrink;
    }
}

// Short decaying pings at random moments: drops, crackles, bubbles' onsets.
// `rate` is the mean number per second at time t, highest at 0: moments are
// drawn at that rate and thinned to the rate of their time.
template <class Rate>
void AddPings(Samples& out, Random& random, Rate rate, float lowHz, float highHz, float lowDecay, float highDecay,
              float amplitude) {
    // Candidate moments come from exponential gaps at the peak rate. Each is kept with probability
    // rate(t)/peak. For 150·e^(-t/0.3), a candidate at 0.3 s is kept about 37% of the time. The
    // 0.5 floor keeps the divisor nonzero when the rate starts at zero.
    const float peak = std::max(rate(0.0f), 0.5f);
    const float end = TimeOf(out.size());
    for (float t = 0.0f;;) {
        // Unit() is below 1, so 1 - Unit() is above 0 and the logarithm stays finite.
        t += -std::log(1.0f - random.Unit()) / peak;
        if (t >= end) break;
        if (random.Unit() * peak > rate(t)) continue;
        // Each ping's level is drawn between a quarter of and the full `amplitude`.
        const float level = amplitude * (0.25f + 0.75f * random.Unit());
        AddMode(out, t, random.Between(lowHz, highHz), level, random.Between(lowDecay, highDecay));
    }
}

// Leaky integration of white noise: the low rumble of rooms and thunder.
Samples BrownNoise(Random& random, std::size_t count) {
    Samples out(count);
    float y = 0.0f;
    for (float& s : out) {
        // The 0.995 feedback lets low frequencies build up while highs average out. Its magnitude
        // can never exceed 0.05/(1 - 0.995) = 10, and the sound is scaled to its peak later
        // anyway.
        y = 0.995f * y + 0.05f * random.Signed();
        s = y;
    }
    return out;
}

void Filter(Samples& samples, Biquad::Kind kind, float frequency, float q = 0.707f) {
    Biquad filter;
    filter.Set(kind, frequency, q);
    for (float& s : samples) s = filter.Process(s);
}

// Rises from 0 to 1 at `peak` (0..1) and falls back, smoothly.
float Bell(float u, float peak) {
    // Smoothstep on each side of the peak. It is 0 at u = 0 and u = 1 and 1 at u = peak. With peak
    // 0.5 and u = 0.25, s = 0.5 and the result is 0.25·2 = 0.5.
    const float s = u < peak ? u / peak : (1.0f - u) / (1.0f - peak);
    const float c = std::clamp(s, 0.0f, 1.0f);
    return c * c * (3.0f - 2.0f * c);
}

// Noise through a band-pass whose centre follows `centre(u)` over the sound
// (u from 0 to 1), shaped by `level(u)`: the body of every whoosh.
template <class Centre, class Level>
void AddSweptNoise(Samples& out, Random& random, Biquad::Kind kind, float q, Centre centre, Level level) {
    // Two identical filters in series give a steeper skirt than one. Both are reset every 32
    // samples (about 0.67 ms) rather than every sample, with u measured over the whole buffer.
    Biquad first, second;
    const float n = static_cast<float>(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float u = static_cast<float>(i) / n;
        if (i % 32 == 0) {
            first.Set(kind, centre(u), q);
            second.Set(kind, centre(u), q);
        }
        out[i] += level(u) * second.Process(first.Process(random.Signed()));
    }
}

void FadeEdges(Samples& samples, float inSeconds, float outSeconds) {
    // Fade lengths are capped at the buffer's length. A zero length leaves that edge untouched,
    // and 0.01 s is 480 samples.
    const auto in = std::min(samples.size(), static_cast<std::size_t>(inSeconds * kRate));
    const auto out = std::min(samples.size(), static_cast<std::size_t>(outSeconds * kRate));
    for (std::size_t i = 0; i < in; ++i) samples[i] *= static_cast<float>(i) / static_cast<float>(in);
    // Counts back from the end, so the last sample is multiplied by 0 and the ramp rises inward.
    for (std::size_t i = 0; i < out; ++i) samples[samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(out);
}

// Folds the extra tail made past the loop's length into its head, so the
// last sample runs on into the first without a click.
void CloseLoop(Samples& samples, float seamSeconds) {
    // The buffer holds the loop plus `seam` extra samples. Sample 0 takes the value of sample
    // `length`, which is what follows sample length-1, so the wrap is continuous. The square-root
    // weights keep the crossfade's power steady. A 2.25 s make with a 0.25 s seam gives 108000
    // samples, trimmed to 96000 (2.0 s). Buffers no longer than two seams are left as they are.
    const auto seam = static_cast<std::size_t>(seamSeconds * kRate);
    if (samples.size() <= 2 * seam) return;
    const std::size_t length = samples.size() - seam;
    for (std::size_t i = 0; i < seam; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(seam);
        samples[i] = std::sqrt(w) * samples[i] + std::sqrt(1.0f - w) * samples[length + i];
    }
    samples.resize(length);
}

// [SECTION] Sound recipes: impacts, whooshes, ambiences

// One channel of a sound; `variant` (0..1) moves pitch and length so the
// numbered files of one kind differ.
using Maker = Samples (*)(Random& random, float seconds, float variant);

Samples MetalClang(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    // The fundamental runs from 380 Hz (variant 0) to 610 Hz (variant 1). The ratios are
    // inharmonic, as in struck metal.
    const float f0 = 380.0f + 230.0f * variant;
    const float ratios[] = {1.0f, 2.76f, 5.40f, 8.93f, 13.34f};
    const float decays[] = {0.9f, 0.6f, 0.4f, 0.25f, 0.15f};
    const float levels[] = {1.0f, 0.7f, 0.5f, 0.35f, 0.2f};
    for (int k = 0; k < 5; ++k) {
        // Each partial is detuned at random by up to 1%, and its decay is shortened by up to 0.3
        // of its length as the variant rises.
        AddMode(out, 0.0f, f0 * ratios[k] * (1.0f + 0.01f * random.Signed()), levels[k], decays[k] * (1.1f - 0.3f * variant));
    }
    // A 4 ms burst of high noise gives the strike its attack.
    AddNoiseBurst(out, random, 0.0f, 0.004f, Biquad::Kind::HighPass, 2000.0f, 1.5f);
    return out;
}

Samples WoodKnock(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    const float f0 = 160.0f + 80.0f * variant;
    AddMode(out, 0.0f, f0, 1.0f, 0.08f);
    AddMode(out, 0.0f, f0 * 2.3f, 0.6f, 0.05f);
    AddMode(out, 0.0f, f0 * 3.9f, 0.4f, 0.03f);
    AddNoiseBurst(out, random, 0.0f, 0.01f, Biquad::Kind::LowPass, 3000.0f, 1.2f);
    return out;
}

// A falling sine with a saturated body: a low boom with a thud.
Samples HeavyBoom(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    // Variant 0 glides from 110 Hz to 40 Hz, variant 1 from 90 Hz to 35 Hz.
    const float from = 110.0f - 20.0f * variant;
    const float to = 40.0f - 5.0f * variant;
    float phase = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = TimeOf(i);
        // Phase is accumulated because the frequency changes every sample. It falls toward `to`
        // with a 0.12 s time constant, while the level decays over 0.45 s.
        phase += 2.0f * kPi * (to + (from - to) * std::exp(-t / 0.12f)) / kRate;
        out[i] = std::exp(-t / 0.45f) * std::sin(phase);
    }
    AddNoiseBurst(out, random, 0.0f, 0.15f, Biquad::Kind::LowPass, 300.0f, 2.0f);
    // tanh at 1.5x gain saturates the body, rounding its peaks before the final scaling.
    for (float& s : out) s = std::tanh(1.5f * s);
    return out;
}

Samples GlassTink(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    const float scale = 1.0f + 0.05f * variant;
    const float modes[] = {2200.0f, 3870.0f, 5400.0f, 7900.0f};
    const float decays[] = {0.35f, 0.25f, 0.15f, 0.1f};
    // Each higher mode is quieter: 1, 1/2, 1/3, 1/4.
    for (int k = 0; k < 4; ++k) AddMode(out, 0.0f, modes[k] * scale, 1.0f / static_cast<float>(k + 1), decays[k]);
    AddNoiseBurst(out, random, 0.0f, 0.002f, Biquad::Kind::HighPass, 4000.0f, 0.8f);
    return out;
}

Samples DoorSlam(Random& random, float seconds, float variant) {
    // The boom's variant runs from 0.8 up as `variant` grows. Table entries past 1 push it beyond
    // 1, where the glide only goes lower.
    Samples out = HeavyBoom(random, seconds, 0.8f + 0.2f * variant);
    for (float& s : out) s *= 0.6f;
    Samples knock = WoodKnock(random, seconds, 0.5f);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += 0.8f * knock[i];
    // The frame rattles on for a moment after the hit.
    Samples rattle = Silence(seconds);
    // The rattle's band is 1500·(1 + variant) Hz: 3000 Hz at variant 1 and 4500 Hz at variant 2.
    AddNoiseBurst(rattle, random, 0.03f, 0.2f, Biquad::Kind::BandPass, 1500.0f * (1.0f + variant), 1.0f);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The rattle is modulated at 25 Hz between half and full level.
        out[i] += 0.5f * rattle[i] * (0.5f + 0.5f * std::sin(2.0f * kPi * 25.0f * TimeOf(i)));
    }
    return out;
}

Samples WhooshFast(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    const float low = 400.0f + 200.0f * variant;
    const float high = 3000.0f + 1500.0f * variant;
    const float peak = 0.55f + 0.15f * variant;
    AddSweptNoise(out, random, Biquad::Kind::BandPass, 1.5f,
                  [&](float u) { return low * std::pow(high / low, Bell(u, peak)); },
                  [&](float u) { return std::pow(Bell(u, peak), 1.5f); });
    return out;
}

Samples WhooshDeep(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    const float peak = 0.5f + 0.2f * variant;
    AddSweptNoise(out, random, Biquad::Kind::LowPass, 0.9f,
                  [&](float u) { return 150.0f * std::pow(6.0f + 2.0f * variant, Bell(u, peak)); },
                  [&](float u) { return Bell(u, peak); });
    // A sub-bass swell under the air.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(out.size());
        out[i] += 0.3f * Bell(u, peak) * std::sin(2.0f * kPi * 45.0f * TimeOf(i));
    }
    return out;
}

Samples SwishThin(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    AddSweptNoise(out, random, Biquad::Kind::HighPass, 0.9f,
                  [&](float u) { return 3000.0f + (5000.0f + 1000.0f * variant) * u; },
                  [](float u) { return Bell(u, 0.4f); });
    return out;
}

Samples RiserTension(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    AddSweptNoise(out, random, Biquad::Kind::BandPass, 2.0f,
                  [](float u) { return 300.0f * std::pow(13.0f, u); },
                  [](float u) { return u * u; });
    float phase = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float u = static_cast<float>(i) / static_cast<float>(out.size());
        // A tone under the noise glides from 200 Hz up to 800-900 Hz, faster toward the end, at
        // the same squared level.
        phase += 2.0f * kPi * (200.0f + (600.0f + 100.0f * variant) * u * u) / kRate;
        out[i] += 0.3f * u * u * std::sin(phase);
    }
    return out;
}

Samples DebrisCrackle(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    const float fall = 0.3f + 0.15f * variant;
    // Pings start at 150 a second and die away with a time constant of 0.3 s to 0.45 s.
    AddPings(out, random, [&](float t) { return 150.0f * std::exp(-t / fall); }, 1000.0f, 5000.0f, 0.008f, 0.02f, 1.0f);
    AddNoiseBurst(out, random, 0.0f, 0.05f, Biquad::Kind::LowPass, 800.0f, 0.8f);
    return out;
}

// Small bits falling, their band from dull (`variant` 0) to bright (1): a
// scatter of grains draws on takes of every brightness its weight spans.
Samples DebrisBits(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    // The band factor runs from 0.5 at variant 0 to 3 at variant 1, putting the pings between
    // 250-1250 Hz and 1500-7500 Hz.
    const float band = 0.5f * std::pow(6.0f, variant);
    AddPings(out, random, [](float t) { return 120.0f * std::exp(-t / 0.2f); }, 500.0f * band, 2500.0f * band, 0.006f,
             0.02f, 1.0f);
    AddNoiseBurst(out, random, 0.0f, 0.03f, Biquad::Kind::BandPass, 600.0f * band, 0.6f);
    return out;
}

Samples ThunderRumble(Random& random, float seconds, float variant) {
    Samples out = BrownNoise(random, static_cast<std::size_t>(seconds * kRate));
    Filter(out, Biquad::Kind::LowPass, 180.0f + 40.0f * variant);
    // Rolls of the rumble at a few random moments over a slow fall.
    float rolls[4];
    // Four rolls land at random times between 0.1 s and 60% of the length. Each adds a peak
    // falling off by e every 0.25 s on either side, on top of a slow base level.
    for (float& roll : rolls) roll = random.Between(0.1f, 0.6f * seconds);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = TimeOf(i);
        float envelope = 0.3f * std::exp(-t / (0.4f * seconds));
        for (float roll : rolls) envelope += std::exp(-std::fabs(t - roll) / 0.25f);
        out[i] *= envelope;
    }
    // A faint crack near the start.
    AddNoiseBurst(out, random, 0.08f, 0.08f, Biquad::Kind::BandPass, 1000.0f, 0.05f);
    return out;
}

Samples RainLight(Random& random, float seconds, float) {
    Samples out = Silence(seconds);
    // Broadband noise banded to 800-9000 Hz as the wash, with 60 drops a second on top.
    for (float& s : out) s = 0.15f * random.Signed();
    Filter(out, Biquad::Kind::HighPass, 800.0f);
    Filter(out, Biquad::Kind::LowPass, 9000.0f);
    AddPings(out, random, [](float) { return 60.0f; }, 2000.0f, 6000.0f, 0.003f, 0.008f, 0.6f);
    return out;
}

Samples RainHeavy(Random& random, float seconds, float) {
    Samples out = Silence(seconds);
    for (float& s : out) s = 0.3f * random.Signed();
    Filter(out, Biquad::Kind::LowPass, 1500.0f);
    // Heavier rain: louder noise kept below 1500 Hz and 250 lower drops a second.
    AddPings(out, random, [](float) { return 250.0f; }, 600.0f, 2500.0f, 0.006f, 0.012f, 0.5f);
    return out;
}

Samples RoomToneHum(Random& random, float seconds, float) {
    Samples out = BrownNoise(random, static_cast<std::size_t>(seconds * kRate));
    Filter(out, Biquad::Kind::LowPass, 400.0f);
    // Mains hum with its first harmonics; whole cycles in any loop length.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = TimeOf(i);
        out[i] += 0.05f * std::sin(2.0f * kPi * 50.0f * t) + 0.03f * std::sin(2.0f * kPi * 100.0f * t) +
                  0.02f * std::sin(2.0f * kPi * 150.0f * t);
    }
    return out;
}

Samples RoomToneQuiet(Random& random, float seconds, float) {
    Samples out = BrownNoise(random, static_cast<std::size_t>(seconds * kRate));
    Samples air = Silence(seconds);
    // A faint band of noise below 1200 Hz over the low rumble gives the room its air.
    for (float& s : air) s = 0.05f * random.Signed();
    Filter(air, Biquad::Kind::LowPass, 1200.0f);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += air[i];
    return out;
}

// A slow random gust level: two slow sines at unrelated rates. `variant`
// moves the wind's band by octaves.
Samples WindGusty(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    // Two random phases set where the gust pattern starts. Since each sine adds at most ±0.25 to
    // 0.5, gust(u) stays within 0..1.
    const float a = random.Between(0.0f, 2.0f * kPi);
    const float b = random.Between(0.0f, 2.0f * kPi);
    const float n = static_cast<float>(out.size());
    const auto gust = [&](float u) {
        // Turns the fraction of the sound back into seconds so the gust rates are in Hz.
        const float t = u * n / kRate;
        return 0.5f + 0.25f * std::sin(2.0f * kPi * 0.31f * t + a) + 0.25f * std::sin(2.0f * kPi * 0.53f * t + b);
    };
    const float octave = std::pow(2.0f, variant);
    AddSweptNoise(out, random, Biquad::Kind::BandPass, 1.2f,
                  [&](float u) { return (300.0f + 500.0f * gust(u)) * octave; },
                  [&](float u) { return 0.3f + 0.7f * gust(u); });
    return out;
}

// `variant` moves the fundamental by octaves.
Samples DroneDark(Random& random, float seconds, float variant) {
    Samples out = Silence(seconds);
    // Three copies, tuned slightly apart, beat against each other.
    const float detunes[] = {-0.003f, 0.0f, 0.004f};
    for (float detune : detunes) {
        // The fundamental is 55·2^variant Hz: 110 Hz at variant 1, about 36 Hz at -0.6.
        const float f = 55.0f * std::pow(2.0f, variant) * (1.0f + detune);
        const float start = random.Between(0.0f, 2.0f * kPi);
        for (int k = 1; k <= 12; ++k) {
            // Each partial turns a phasor by a fixed step: a sine per sample
            // for 36 partials was most of the whole tree's time.
            const double step = 2.0 * kPi * f * k / kRate;
            const double turnC = std::cos(step), turnS = std::sin(step);
            // Each partial starts at k times the copy's random phase, the same phase relation a
            // waveform started at `start` would have.
            double c = std::cos(static_cast<double>(start) * k), s = std::sin(static_cast<double>(start) * k);
            // Partial k at 1/k gives a sawtooth-like spectrum over 12 harmonics.
            const float level = 1.0f / static_cast<float>(k);
            for (float& sample : out) {
                sample += level * static_cast<float>(s);
                const double next = c * turnC - s * turnS;
                s = s * turnC + c * turnS;
                c = next;
            }
        }
    }
    Biquad filter;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A low-pass cutoff sweeps between 200 Hz and 600 Hz at 0.2 Hz, reset every 32 samples.
        if (i % 32 == 0) filter.Set(Biquad::Kind::LowPass, 400.0f + 200.0f * std::sin(2.0f * kPi * 0.2f * TimeOf(i)), 1.2f);
        out[i] = filter.Process(out[i]);
    }
    return out;
}

Samples DroneAiry(Random& random, float seconds, float) {
    Samples out = Silence(seconds);
    const float partials[] = {880.0f, 1320.0f, 1760.0f, 2200.0f};
    for (int k = 0; k < 4; ++k) {
        // Each partial gets its own tremolo rate between 0.2 Hz and 0.7 Hz, so their levels drift
        // apart.
        const float rate = random.Between(0.2f, 0.7f);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const float t = TimeOf(i);
            // The tremolo swings between 0.2 and 1.0, and each partial is offset in phase by its
            // index.
            const float tremolo = 0.6f + 0.4f * std::sin(2.0f * kPi * rate * t + static_cast<float>(k));
            out[i] += tremolo * std::sin(2.0f * kPi * partials[k] * t) / static_cast<float>(k + 2);
        }
    }
    Samples breath = Silence(seconds);
    for (float& s : breath) s = 0.08f * random.Signed();
    // High-passed noise above 4000 Hz as a breathy layer.
    Filter(breath, Biquad::Kind::HighPass, 4000.0f);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += breath[i];
    return out;
}

Samples FireCrackle(Random& random, float seconds, float) {
    Samples out = BrownNoise(random, static_cast<std::size_t>(seconds * kRate));
    Filter(out, Biquad::Kind::LowPass, 200.0f);
    // 40 crackles a second with very short decays over a rumble kept below 200 Hz.
    AddPings(out, random, [](float) { return 40.0f; }, 800.0f, 7000.0f, 0.002f, 0.01f, 0.9f);
    return out;
}

// Bubbles rise in pitch as they form.
Samples WaterBubbles(Random& random, float seconds, float) {
    Samples out = Silence(seconds);
    float t = 0.0f;
    while (true) {
        // Bubbles arrive at 8 a second on average, with exponential gaps between them.
        t += -std::log(1.0f - random.Unit()) / 8.0f;
        if (t >= seconds) break;
        const float f0 = random.Between(400.0f, 1200.0f);
        const float level = random.Between(0.3f, 1.0f);
        const auto first = static_cast<std::size_t>(t * kRate);
        // Each bubble lasts at most 0.12 s and is cut at the buffer's end.
        const std::size_t last = std::min(out.size(), first + static_cast<std::size_t>(0.12f * kRate));
        float phase = 0.0f;
        for (std::size_t i = first; i < last; ++i) {
            const float s = TimeOf(i - first);
            // The pitch rises with time since the bubble's onset: at 0.12 s it is f0·(1 + 20·0.12)
            // = 3.4·f0.
            phase += 2.0f * kPi * f0 * (1.0f + 20.0f * s) / kRate;
            out[i] += level * std::exp(-s / 0.03f) * std::sin(phase);
        }
    }
    Samples water = Silence(seconds);
    for (float& s : water) s = 0.05f * random.Signed();
    Filter(water, Biquad::Kind::BandPass, 500.0f, 0.7f);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += water[i];
    return out;
}

// [SECTION] The library

struct SoundSpec {
    const char* library;
    const char* name;   // the file's stem: its words are what keywords find
    const char* title;  // written into the file's tags
    float seconds;
    int channels;
    // A looping sound is made 0.25 s longer and folded by CloseLoop. A one-shot gets a 10 ms
    // fade-out.
    bool loop;     // an ambience that loops without a seam
    // In dB relative to full scale.
    float peakDb;  // the level the sound is scaled to
    Maker make;
    // Passed straight to `make`. Some table entries go below 0 or above 1, and each maker decides
    // what that does.
    float variant;
};

// Table order matters: the loop in GenerateDemoContent gives each entry the next seed, so moving
// an entry changes the noise of every entry after it.
constexpr SoundSpec kSounds[] = {
    {kDemoEffectsLibrary, "Impact_Metal_Clang_01", "Metal impact, bright clang", 1.2f, 1, false, -3.0f, MetalClang, 0.0f},
    {kDemoEffectsLibrary, "Impact_Metal_Clang_02", "Metal impact, higher clang", 1.0f, 1, false, -3.0f, MetalClang, 1.0f},
    {kDemoEffectsLibrary, "Impact_Wood_Knock_01", "Wood knock impact", 0.5f, 1, false, -3.0f, WoodKnock, 0.0f},
    {kDemoEffectsLibrary, "Impact_Wood_Knock_02", "Wood knock impact, higher", 0.5f, 1, false, -3.0f, WoodKnock, 1.0f},
    {kDemoEffectsLibrary, "Impact_Heavy_Boom_01", "Heavy low boom impact", 1.5f, 1, false, -1.0f, HeavyBoom, 0.0f},
    {kDemoEffectsLibrary, "Impact_Heavy_Boom_02", "Heavy deep boom impact", 1.5f, 1, false, -1.0f, HeavyBoom, 1.0f},
    {kDemoEffectsLibrary, "Impact_Glass_Tink_01", "Small glass tink", 0.8f, 1, false, -6.0f, GlassTink, 0.0f},
    {kDemoEffectsLibrary, "Door_Slam_Wood_01", "Wooden door slam", 0.9f, 1, false, -2.0f, DoorSlam, 0.0f},
    {kDemoEffectsLibrary, "Whoosh_Fast_01", "Fast whoosh pass", 0.9f, 1, false, -4.0f, WhooshFast, 0.0f},
    {kDemoEffectsLibrary, "Whoosh_Fast_02", "Fast whoosh pass, brighter", 0.8f, 1, false, -4.0f, WhooshFast, 0.5f},
    {kDemoEffectsLibrary, "Whoosh_Fast_03", "Fast whoosh pass, late peak", 1.0f, 1, false, -4.0f, WhooshFast, 1.0f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_01", "Slow deep whoosh by", 1.6f, 1, false, -3.0f, WhooshDeep, 0.0f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_02", "Slow deep whoosh, late", 1.5f, 1, false, -3.0f, WhooshDeep, 1.0f},
    {kDemoEffectsLibrary, "Swish_Thin_01", "Thin high swish", 0.5f, 1, false, -6.0f, SwishThin, 0.0f},
    {kDemoEffectsLibrary, "Riser_Tension_01", "Tension riser", 2.5f, 1, false, -4.0f, RiserTension, 0.0f},
    {kDemoEffectsLibrary, "Debris_Crackle_Small_01", "Small debris crackle", 1.0f, 1, false, -4.0f, DebrisCrackle, 0.0f},
    {kDemoEffectsLibrary, "Debris_Crackle_Small_02", "Small debris crackle, longer", 1.0f, 1, false, -4.0f, DebrisCrackle, 1.0f},
    {kDemoEffectsLibrary, "Thunder_Distant_Rumble_01", "Distant thunder rumble", 2.5f, 1, false, -3.0f, ThunderRumble, 0.0f},
    {kDemoAmbiencesLibrary, "Rain_Light_Loop", "Light rain, loop", 2.0f, 2, true, -12.0f, RainLight, 0.0f},
    {kDemoAmbiencesLibrary, "Rain_Heavy_Roof", "Heavy rain on a roof, loop", 2.0f, 1, true, -10.0f, RainHeavy, 0.0f},
    {kDemoAmbiencesLibrary, "RoomTone_Office_Hum", "Office room tone with hum, loop", 2.0f, 1, true, -18.0f, RoomToneHum, 0.0f},
    {kDemoAmbiencesLibrary, "RoomTone_Small_Quiet", "Quiet small room tone, loop", 2.0f, 1, true, -24.0f, RoomToneQuiet, 0.0f},
    {kDemoAmbiencesLibrary, "Wind_Gusty_Outdoor", "Gusty outdoor wind, loop", 2.0f, 1, true, -10.0f, WindGusty, 0.0f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Low", "Dark low drone, loop", 2.0f, 1, true, -8.0f, DroneDark, 0.0f},
    {kDemoAmbiencesLibrary, "Drone_Airy_High", "Airy high drone, loop", 2.0f, 1, true, -12.0f, DroneAiry, 0.0f},
    {kDemoAmbiencesLibrary, "Texture_Fire_Crackle", "Fire crackle texture, loop", 2.0f, 1, true, -8.0f, FireCrackle, 0.0f},
    {kDemoAmbiencesLibrary, "Texture_Water_Bubbles", "Water bubbles texture, loop", 2.0f, 1, true, -8.0f, WaterBubbles, 0.0f},
    // Enough takes of every sound the demo project asks for that a build
    // fills each event's layers on topic, across the bands its weight
    // spans, with one to spare for "Next sound". Short, to keep the tree
    // small. Appended: each sound's seed is its place in this table.
    {kDemoEffectsLibrary, "Impact_Metal_Clang_03", "Metal impact, mid clang", 0.8f, 1, false, -3.0f, MetalClang, 0.5f},
    {kDemoEffectsLibrary, "Impact_Metal_Hit_01", "Metal impact, short hit", 0.6f, 1, false, -3.0f, MetalClang, 0.8f},
    {kDemoEffectsLibrary, "Impact_Heavy_Boom_03", "Heavy boom impact, shorter", 1.2f, 1, false, -1.0f, HeavyBoom, 0.5f},
    {kDemoEffectsLibrary, "Impact_Heavy_Boom_04", "Heavy boom impact, tight", 1.2f, 1, false, -1.0f, HeavyBoom, 0.3f},
    {kDemoEffectsLibrary, "Impact_Heavy_Slam_01", "Heavy slam impact", 1.3f, 1, false, -1.0f, DoorSlam, 0.0f},
    {kDemoEffectsLibrary, "Impact_Heavy_Thud_01", "Heavy thud impact", 1.3f, 1, false, -1.0f, DoorSlam, 0.6f},
    {kDemoEffectsLibrary, "Impact_Heavy_Crash_01", "Heavy crash impact", 1.3f, 1, false, -1.0f, DoorSlam, 1.0f},
    {kDemoEffectsLibrary, "Door_Slam_Wood_02", "Wooden door slam, lighter", 0.9f, 1, false, -2.0f, DoorSlam, 0.5f},
    {kDemoEffectsLibrary, "Door_Slam_Heavy_01", "Heavy door slam", 0.9f, 1, false, -2.0f, DoorSlam, 1.0f},
    {kDemoEffectsLibrary, "Door_Slam_Small_01", "Small door slam", 0.8f, 1, false, -2.0f, DoorSlam, 1.5f},
    {kDemoEffectsLibrary, "Door_Slam_Metal_01", "Metal door slam", 0.9f, 1, false, -2.0f, DoorSlam, 2.0f},
    {kDemoEffectsLibrary, "Door_Slam_Wood_03", "Wooden door slam, hard", 0.9f, 1, false, -2.0f, DoorSlam, 0.8f},
    {kDemoEffectsLibrary, "Door_Slam_Wood_04", "Wooden door slam, hollow", 0.9f, 1, false, -2.0f, DoorSlam, 0.3f},
    {kDemoEffectsLibrary, "Door_Slam_Heavy_02", "Heavy door slam, long rattle", 0.9f, 1, false, -2.0f, DoorSlam, 1.2f},
    {kDemoEffectsLibrary, "Whoosh_Fast_04", "Fast whoosh pass, early peak", 1.3f, 1, false, -4.0f, WhooshFast, 0.25f},
    {kDemoEffectsLibrary, "Whoosh_Fast_05", "Fast whoosh pass, airy", 1.3f, 1, false, -4.0f, WhooshFast, 0.75f},
    {kDemoEffectsLibrary, "Whoosh_Fast_06", "Fast whoosh pass, low", 1.3f, 1, false, -4.0f, WhooshFast, 0.1f},
    {kDemoEffectsLibrary, "Whoosh_Fast_07", "Fast whoosh pass, bright", 1.3f, 1, false, -4.0f, WhooshFast, 0.9f},
    {kDemoEffectsLibrary, "Whoosh_Fast_08", "Fast whoosh pass, even", 1.3f, 1, false, -4.0f, WhooshFast, 0.5f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_03", "Slow deep whoosh, wide", 1.3f, 1, false, -3.0f, WhooshDeep, 0.3f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_04", "Slow deep whoosh, low", 1.2f, 1, false, -3.0f, WhooshDeep, 0.6f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_05", "Slow deep whoosh, dark", 1.2f, 1, false, -3.0f, WhooshDeep, 0.85f},
    {kDemoEffectsLibrary, "Whoosh_Slow_Deep_06", "Slow deep whoosh, soft", 1.2f, 1, false, -3.0f, WhooshDeep, 0.15f},
    {kDemoEffectsLibrary, "Riser_Tension_02", "Tension riser, shorter", 1.8f, 1, false, -4.0f, RiserTension, 0.4f},
    {kDemoEffectsLibrary, "Riser_Tension_03", "Tension riser, bright", 1.6f, 1, false, -4.0f, RiserTension, 0.8f},
    {kDemoEffectsLibrary, "Riser_Tension_04", "Tension riser, quick", 1.4f, 1, false, -4.0f, RiserTension, 1.0f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_01", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.0f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_02", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.13f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_03", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.26f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_04", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.39f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_05", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.52f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_06", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.65f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_07", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.78f},
    {kDemoEffectsLibrary, "Debris_Crackle_Tiny_08", "Tiny debris crackle", 0.3f, 1, false, -4.0f, DebrisBits, 0.91f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_01", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.06f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_02", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.19f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_03", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.32f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_04", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.45f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_05", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.58f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_06", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.71f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_07", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 0.84f},
    {kDemoEffectsLibrary, "Debris_Gravel_Bits_08", "Gravel debris bits", 0.35f, 1, false, -4.0f, DebrisBits, 1.0f},
    {kDemoAmbiencesLibrary, "Wind_Low_Rumble", "Low wind rumble, loop", 1.2f, 1, true, -10.0f, WindGusty, -0.5f},
    {kDemoAmbiencesLibrary, "Wind_Breeze_Light", "Light breeze, loop", 1.2f, 1, true, -12.0f, WindGusty, 0.5f},
    {kDemoAmbiencesLibrary, "Wind_Howl_High", "High howling wind, loop", 1.2f, 1, true, -10.0f, WindGusty, 1.0f},
    {kDemoAmbiencesLibrary, "Wind_Steady_Open", "Steady open wind, loop", 1.2f, 1, true, -10.0f, WindGusty, -0.2f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Deep", "Deep dark drone, loop", 1.2f, 1, true, -8.0f, DroneDark, -0.3f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Rumble", "Dark rumbling drone, loop", 1.2f, 1, true, -8.0f, DroneDark, 0.4f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Mid", "Dark mid drone, loop", 1.2f, 1, true, -8.0f, DroneDark, 0.8f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Sub", "Dark sub drone, loop", 1.2f, 1, true, -8.0f, DroneDark, -0.6f},
    {kDemoAmbiencesLibrary, "Drone_Dark_Hollow", "Dark hollow drone, loop", 1.2f, 1, true, -8.0f, DroneDark, 0.2f},
};

// The extra length made past a loop's end, folded into its head by CloseLoop.
constexpr float kLoopSeam = 0.25f;

// One sound's channels, finished: seamless or faded edges, scaled to its peak.
std::vector<Samples> MakeSound(const SoundSpec& spec, std::uint32_t seed) {
    std::vector<Samples> channels;
    for (int c = 0; c < spec.channels; ++c) {
        // Each channel its own noise, so a stereo ambience is wide.
        Random random(seed * 7919u + static_cast<std::uint32_t>(c) * 104729u + 1u);
        Samples samples = spec.make(random, spec.seconds + (spec.loop ? kLoopSeam : 0.0f), spec.variant);
        if (spec.loop) CloseLoop(samples, kLoopSeam);
        else FadeEdges(samples, 0.0f, 0.01f);
        channels.push_back(std::move(samples));
    }
    float peak = 0.0f;
    for (const Samples& samples : channels)
        for (float s : samples) peak = std::max(peak, std::fabs(s));
    // Scales the loudest sample of all channels to the peak, so stereo keeps its balance. At -3 dB
    // the target is 10^(-3/20), about 0.708, so a raw peak of 2.0 gives a scale of about 0.354. A
    // silent sound gets scale 0 rather than a division by zero.
    const float scale = peak > 0.0f ? std::pow(10.0f, spec.peakDb / 20.0f) / peak : 0.0f;
    for (Samples& samples : channels)
        for (float& s : samples) s *= scale;
    return channels;
}

bool WriteSound(const std::string& path, const SoundSpec& spec, const std::vector<Samples>& channels) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = spec.channels;
    // 16-bit PCM. The float samples are already scaled to at most -1 dB of full scale.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    // Makes samples beyond full scale clip instead of wrapping around in the integer conversion.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_set_string(file, SF_STR_TITLE, spec.title);
    sf_set_string(file, SF_STR_ARTIST, "Korvel demo content");
    // All channels share one length because each was made from the same `seconds`.
    const std::size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    const auto count = static_cast<sf_count_t>(frames);
    const bool written = sf_writef_float(file, interleaved.data(), count) == count;
    // The file is closed even when the write fell short. False when either step failed.
    return sf_close(file) == 0 && written;
}

// The library folder of one sound inside the tree.
std::string SoundPath(const fs::path& root, const SoundSpec& spec) {
    // The path is Libraries/<library>/<name>.wav under `root`.
    return (root / "Libraries" / spec.library / (std::string(spec.name) + ".wav")).string();
}

// A linear search by stem; nullptr when no entry has that name.
const SoundSpec* FindSound(std::string_view name) {
    for (const SoundSpec& spec : kSounds)
        if (name == spec.name) return &spec;
    return nullptr;
}

// [SECTION] Recipes and chains

// An event as the designer adds one, resized, its curves drawn again for the
// new length, and given its keywords.
std::int32_t AddKeywordEvent(Project& project, EventKind kind, float time, float duration, const char* keywords,
                             float weightCenter = 0.5f) {
    // The event is added through the project as the editor adds one, then resized.
    const std::int32_t index = project.AddEvent(time, KindValue(kind), weightCenter);
    Event& event = project.events[static_cast<std::size_t>(index)];
    event.duration = duration;
    // A Bloom's sync point sits at its middle: for 1.2 s that is 0.6 s, passed below as the
    // fraction 0.5.
    if (kind == EventKind::Bloom) event.syncOffset = 0.5f * duration;
    // The curves are drawn again for the new duration. A zero duration uses 0.5 for the sync
    // fraction instead of dividing by zero.
    BuildShapeCurves(event.shape, weightCenter, event.spread, event.weight, event.intensity,
                     duration > 0.0f ? event.syncOffset / duration : 0.5f);
    // These kinds start with a flat middle weight; the demo draws each at the
    // weight its sounds have (a deep whoosh low, a fast one high), as a
    // designer would, so that its build asks for the takes the library holds.
    if (kind == EventKind::Bloom || kind == EventKind::Contour || kind == EventKind::Fill)
        event.weight.fill(weightCenter);
    CopyText(event.keywords, keywords);
    return index;
}

struct RecipeSpec {
    const char* name;
    EventKind kind;
    float duration;
    const char* keywords;
    float weightCenter;
};

// Each recipe is one event: its kind, length in seconds, keywords and weight centre.
constexpr RecipeSpec kRecipes[] = {
    {"Fast Whoosh", EventKind::Bloom, 1.2f, "whoosh fast", 0.6f},
    {"Deep Pass By", EventKind::Bloom, 2.5f, "whoosh deep slow", 0.3f},
    {"Metal Impact", EventKind::Spot, 1.0f, "+impact metal", 0.6f},
    {"Heavy Boom", EventKind::Spot, 1.5f, "impact heavy boom", 0.2f},
    {"Rain Ambience", EventKind::Fill, 8.0f, "rain", 0.5f},
    {"Dark Drone", EventKind::Fill, 8.0f, "drone dark", 0.2f},
    {"Debris Scatter", EventKind::Scatter, 4.0f, "debris crackle", 0.7f},
    {"Wind Swell", EventKind::Contour, 6.0f, "wind", 0.4f},
};

bool WriteRecipes(const fs::path& root, std::string& error) {
    const std::string folder = (root / "Recipes").string();
    for (const RecipeSpec& spec : kRecipes) {
        // A fresh Project for each recipe, so its single event starts at time 0 and is the only
        // event.
        auto scratch = std::make_unique<Project>();
        const std::int32_t index = AddKeywordEvent(*scratch, spec.kind, 0.0f, spec.duration, spec.keywords, spec.weightCenter);
        EventPreset recipe = CapturePresetFromEvent(scratch->events[static_cast<std::size_t>(index)]);
        CopyText(recipe.name, spec.name);
        std::error_code ec;
        // The first recipe that fails to save stops the run, and its message names the recipe.
        if (!SaveRecipeTo(folder, recipe, ec)) {
            error = "Could not write the recipe " + std::string(spec.name) + ": " + ec.message();
            return false;
        }
    }
    return true;
}

bool WriteChains(const fs::path& root, std::string& error) {
    const std::string folder = (root / "Chains").string();
    struct ChainSpec {
        const char* name;
        void (*fill)(Project&);
    };
    // Captureless lambdas, so they convert to the plain function pointers ChainSpec holds.
    const ChainSpec chains[] = {
        {"Pass By",
         [](Project& p) {
             AddKeywordEvent(p, EventKind::Bloom, 0.0f, 2.0f, "whoosh slow deep", 0.3f);
             AddKeywordEvent(p, EventKind::Spot, 1.0f, 1.0f, "+impact metal", 0.6f);
             AddKeywordEvent(p, EventKind::Scatter, 1.1f, 2.5f, "debris crackle", 0.7f);
         }},
        {"Storm Hit",
         [](Project& p) {
             AddKeywordEvent(p, EventKind::Spot, 0.0f, 1.5f, "impact heavy boom", 0.2f);
             AddKeywordEvent(p, EventKind::Spot, 0.2f, 3.0f, "thunder rumble", 0.2f);
             AddKeywordEvent(p, EventKind::Fill, 0.0f, 8.0f, "rain heavy", 0.5f);
         }},
    };
    for (const ChainSpec& spec : chains) {
        auto scratch = std::make_unique<Project>();
        spec.fill(*scratch);
        std::vector<std::int32_t> indices;
        // Every event of the scratch project goes into the chain, so the chain's times run from
        // its first event at 0.
        for (std::size_t i = 0; i < scratch->events.size(); ++i) indices.push_back(static_cast<std::int32_t>(i));
        std::error_code ec;
        if (!SaveChainTo(folder, spec.name, scratch->events, indices, ec)) {
            error = "Could not write the chain " + std::string(spec.name) + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// [SECTION] The project

// The project names its sounds by path alone. Identities live in this
// process's registry, which keeps the first path it saw for a content: a
// tree written twice in one process would name the first tree's files.
// Opening the project gives the copied sounds their identities.
void DropIdentities(Project& project, std::int32_t eventIndex) {
    Event& event = project.events[static_cast<std::size_t>(eventIndex)];
    event.pinnedFileId.clear();
    for (std::string& id : event.pinnedFileIds) id.clear();
    for (LayerResult& layer : project.results)
        if (layer.eventIdx == eventIndex) layer.fileId.clear();
}

bool WriteProject(const fs::path& root, std::string& error) {
    auto project = std::make_unique<Project>();
    // A 20-second project at 24 frames a second.
    project->totalDuration = 20.0f;
    project->fps = 24.0f;
    Project& p = *project;

    // The street's air: rain and a quiet room tone looping under everything.
    const std::int32_t bed = p.AddEvent(0.0f, KindValue(EventKind::Bed), 0.3f);
    p.events[static_cast<std::size_t>(bed)].duration = 20.0f;
    std::vector<std::string> bedFiles;
    // The bed holds two looping ambiences from this tree.
    for (const char* name : {"Rain_Light_Loop", "RoomTone_Small_Quiet"}) {
        bedFiles.push_back(SoundPath(root, *FindSound(name)));
    }
    AddBedLayerFiles(p, bed, bedFiles, nullptr);
    Event& bedEvent = p.events[static_cast<std::size_t>(bed)];
    // Marks every layer as looping so the 2-second files fill the bed's 20 seconds.
    std::fill(bedEvent.bedLayerLoop.begin(), bedEvent.bedLayerLoop.end(), std::uint8_t{1});
    {
        LayerStorageEdit edit(p);
        SyncBedEventLayers(p, bed, true);  // the setting's default
    }
    // Dropped after the sync, since syncing is what fills the layers' ids.
    DropIdentities(p, bed);

    AddKeywordEvent(p, EventKind::Fill, 0.0f, 20.0f, "wind", 0.3f);
    AddKeywordEvent(p, EventKind::Bloom, 2.5f, 1.5f, "whoosh fast", 0.6f);
    AddKeywordEvent(p, EventKind::Spot, 4.0f, 1.0f, "+impact metal", 0.6f);
    AddKeywordEvent(p, EventKind::Bloom, 6.0f, 2.5f, "whoosh slow deep", 0.3f);
    AddKeywordEvent(p, EventKind::Spot, 8.5f, 1.0f, "door slam", 0.4f);
    AddKeywordEvent(p, EventKind::Fill, 9.0f, 10.0f, "drone dark", 0.2f);
    // A sprinkle of bits under the whoosh: at full strength its grains would
    // outnumber the library's takes of debris, each of which a grain may use
    // once in the event.
    const std::int32_t debris = AddKeywordEvent(p, EventKind::Scatter, 10.0f, 3.0f, "debris crackle", 0.7f);
    // Half intensity thins the scatter to fewer grains.
    p.events[static_cast<std::size_t>(debris)].intensityScale = 0.5f;
    AddKeywordEvent(p, EventKind::Contour, 12.0f, 3.0f, "riser tension", 0.5f);
    AddKeywordEvent(p, EventKind::Spot, 15.2f, 1.5f, "impact heavy boom", 0.2f);

    // The closing thunder is the designer's own take, placed as a Clip.
    const std::string thunder = SoundPath(root, *FindSound("Thunder_Distant_Rumble_01"));
    const std::int32_t clip = p.AddEvent(16.0f, KindValue(EventKind::Clip), 0.3f);
    Event& clipEvent = p.events[static_cast<std::size_t>(clip)];
    CopyText(clipEvent.pinnedFile, thunder);
    // Marked to use its pinned file, as a Clip is; its length matches the 2.5 s thunder take.
    clipEvent.usePinnedFile = true;
    clipEvent.duration = 2.5f;

    const fs::path folder = root / "Projects" / kDemoProjectName;
    std::error_code ec;
    // A failure here shows up as a failed project write below.
    fs::create_directories(folder, ec);
    const std::string path = (folder / (std::string(kDemoProjectName) + ".kvproj")).string();
    const std::string videoPath;
    const std::vector<std::string> libraryPaths;
    const std::string description =
        "A rainy street at night, made from the demo libraries: build it, then play it.";
    const ReverbSettings reverb;
    const TraceAnalysis trace;
    const std::set<std::string> linkedGroups;
    const ProjectSaveRequest request{.project = p,
                                     .videoPath = videoPath,
                                     .libraryPaths = libraryPaths,
                                     .projectDescription = description,
                                     .reverb = reverb,
                                     .scenes = p.scenes,
                                     .traceAnalysis = trace,
                                     .linkedGroups = linkedGroups};
    // The project is saved with no video, no library folders, default reverb and trace analysis,
    // and no linked groups.
    if (!WriteProjectFile(path, request)) {
        error = "Could not write the project " + path;
        return false;
    }
    return true;
}

}  // namespace

// [SECTION] The whole tree

bool GenerateDemoContent(const std::string& folder, std::string& error) {
    error.clear();
    const fs::path target(folder);
    const fs::path partial(folder + ".partial");
    std::error_code ec;
    // The build tool makes the output's folder before the first run, so an
    // empty one is ours too.
    if (fs::exists(target, ec) && !fs::is_empty(target, ec) && !fs::exists(target / kDemoGeneratedMarker, ec)) {
        error = "Will not replace " + folder + ": this program did not make it";
        return false;
    }
    // Clears any half-built tree left by an earlier run before starting.
    fs::remove_all(partial, ec);

    std::uint32_t seed = 1;
    for (const SoundSpec& spec : kSounds) {
        const std::string path = SoundPath(partial, spec);
        fs::create_directories(fs::path(path).parent_path(), ec);
        if (!WriteSound(path, spec, MakeSound(spec, seed++))) {
            error = "Could not write the sound " + path;
            return false;
        }
    }
    // Recipes, chains and the project are written in that order; the first failure stops the run
    // and leaves its message in `error`.
    if (!WriteRecipes(partial, error) || !WriteChains(partial, error) || !WriteProject(partial, error)) return false;
    // Written last, so only a tree whose every part was written carries the marker.
    if (!WriteFileAtomic((partial / kDemoGeneratedMarker).string(), "generated\n")) {
        error = "Could not write the marker in " + partial.string();
        return false;
    }

    // The old tree is removed first, since a rename cannot replace a folder that still holds
    // files.
    fs::remove_all(target, ec);
    fs::rename(partial, target, ec);
    if (ec) {
        error = "Could not move " + partial.string() + " into place: " + ec.message();
        return false;
    }
    return true;
}

}  // namespace korvel
