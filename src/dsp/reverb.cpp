/*
 * Runs a stereo reverb built as an eight-line feedback delay network. ResetReverb stores the
 * sample rate, smoothing coefficients and LFO phasors, and sets neutral parameters with zero
 * output gain, so ConfigureReverb, which reads that rate, must come after it. ConfigureReverb
 * turns user settings into target parameters. ProcessReverb moves the current parameters toward
 * those targets (delays every 32 samples, gains every sample) and passes each frame through
 * pre-delay, input low-pass, eight-way spread, three Hadamard diffusion steps, modulated line
 * reads, Householder feedback with damping, a stereo sum and a DC blocker. Other threads post
 * resets and clears through atomics, which the audio thread applies with ApplyReverbRequests.
 */
#include "dsp/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/flush_denormals.h"

// [SECTION] Constants and helpers
// [SECTION] Reset, clear, configure
// [SECTION] Parameter steps
// [SECTION] Sample loop
// [SECTION] Requests from other threads

namespace korvel {
namespace {

// [SECTION] Constants and helpers

constexpr float kTwoPi = 6.2831855f;
// Masking wraps ring indices correctly only when the ring lengths are powers of two; given that,
// the uint32 write counters may overflow and still index correctly.
constexpr uint32_t kLineMask = kReverbLineLength - 1;
constexpr uint32_t kDiffuserMask = kReverbDiffuserLength - 1;

// LFO rates in Hz, one per line; ResetReverb turns them into per-sample rotation angles.
constexpr float kLfoRate1[8] = {0.31f, 0.43f, 0.67f, 0.37f, 0.53f, 0.71f, 0.47f, 0.59f};
constexpr float kLfoRate2[8] = {1.13f, 0.89f, 1.31f, 0.97f, 1.07f, 1.23f, 0.83f, 1.19f};

// Even channels lean left, odd channels right.
constexpr float kSpreadLeft[8] = {1.0f, 0.0f, 0.92f, 0.08f, 0.84f, 0.16f, 0.76f, 0.24f};
// For each channel the left and right weights add up to 1.
constexpr float kSpreadRight[8] = {0.0f, 1.0f, 0.08f, 0.92f, 0.16f, 0.84f, 0.24f, 0.76f};

constexpr float kSettledState = 1e-30f;        // about −600 dB
// Scaling the unnormalised Hadamard8 output by this makes each diffusion step keep the signal's
// energy.
constexpr float kHadamardScale = 0.35355338f;  // 1 / sqrt(8)
constexpr float kSecondLfoWeight = 0.75f;
// The Householder matrix I - (2/8)·ones adds this times the sum of all eight reads to each one.
constexpr float kHouseholder = -0.25f;  // -2 / 8
constexpr float kLineLimit = 8.0f;
constexpr float kEarlyTap = 0.07f;
constexpr float kCrossFeed = 0.18f;
constexpr float kOutputScale = 0.25f;
// DC blocker pole: at 48000 Hz the corner is about 48000 · 0.0005 / 2π ≈ 3.8 Hz.
constexpr float kDcPole = 0.9995f;
// Pre-delay fractions below this skip the interpolation.
constexpr float kMinPreDelayFraction = 0.001f;

// Integer hash that seeds the delays and polarities: the same settings
// always give the same network, with no random generator involved.
constexpr uint32_t Hash(uint32_t x) {
    // Deterministic integer mixing that ConfigureReverb reads as pseudo-random bits; being
    // constexpr, it gives the same value on every run.
    x = (x ^ (x >> 16)) * 0x45D9F3Bu;
    x = (x ^ (x >> 16)) * 0x45D9F3Bu;
    return x ^ (x >> 16);
}

void SetResetParameters(ReverbParameters& p) {
    p.outputGain = 0.0f;  // silent until the first ConfigureReverb
    p.lineDamping = 0.5f;
    p.feedback = 0.85f;
    p.diffusionMix = 0.7f;
    p.inputDamping = 0.8f;
    std::fill(std::begin(p.lineDelay), std::end(p.lineDelay), 2000.0f);
    for (auto& step : p.diffuserDelay) std::fill(std::begin(step), std::end(step), 100.0f);
    p.preDelaySamples = 0.0f;
    p.modulationDepth = 0.04f;
}

inline float FiniteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }
inline float FiniteOrZero(float x) { return FiniteOr(x, 0.0f); }

// One-pole step toward the target: an amount of 1 jumps straight to it, 0 holds still.
inline float Glide(float current, float target, float amount) {
    return current + (target - current) * amount;
}

// Fast Walsh-Hadamard transform of eight values, in natural order.
inline void Hadamard8(float v[8]) {
    // In-place butterflies over spans 1, 2 and 4; with no scaling, the vector's length grows by
    // sqrt(8).
    for (int span = 1; span < 8; span <<= 1) {
        for (int start = 0; start < 8; start += span << 1) {
            for (int i = start; i < start + span; ++i) {
                const float a = v[i];
                const float b = v[i + span];
                v[i] = a + b;
                v[i + span] = a - b;
            }
        }
    }
}

}  // namespace

// [SECTION] Reset, clear, configure

void ResetReverb(ReverbState& state, int sampleRate) {
    state.sampleRate = sampleRate;
    // A rate below 1 would turn every coefficient into a NaN; keep the state
    // finite (and silent) instead.
    const float rate = static_cast<float>(std::max(sampleRate, 1));
    // One-pole coefficients with 5 ms and 50 ms time constants; at 48000 Hz these are about 0.0042
    // and 0.00042.
    state.fastSmoothing = 1.0f - std::exp(-1.0f / (0.005f * rate));
    state.slowSmoothing = 1.0f - std::exp(-1.0f / (0.05f * rate));

    SetResetParameters(state.target);
    // Current equals target, so nothing glides right after a reset.
    state.current = state.target;

    ClearReverbState(state);
    state.lineWrite = 0;
    state.preDelayWrite = 0;
    std::fill(std::begin(state.diffuserWrite), std::end(state.diffuserWrite), 0u);

    // The first LFOs start an eighth of a turn apart and the second ones half a turn further; each
    // step is stored as a sine and cosine so ProcessReverb can advance the phasors by rotation
    // alone.
    for (int i = 0; i < 8; ++i) {
        const float phase1 = static_cast<float>(i) * kTwoPi / 8.0f;
        const float phase2 = (static_cast<float>(i) / 8.0f + 0.5f) * kTwoPi;
        const float step1 = kTwoPi * kLfoRate1[i] / rate;
        const float step2 = kTwoPi * kLfoRate2[i] / rate;
        state.lfo1Sin[i] = std::sin(phase1);
        state.lfo1Cos[i] = std::cos(phase1);
        state.lfo1StepSin[i] = std::sin(step1);
        state.lfo1StepCos[i] = std::cos(step1);
        state.lfo2Sin[i] = std::sin(phase2);
        state.lfo2Cos[i] = std::cos(phase2);
        state.lfo2StepSin[i] = std::sin(step2);
        state.lfo2StepCos[i] = std::cos(step2);
    }
}

// Zeroes only the audio memory; write positions, parameters and LFO phases are kept.
void ClearReverbState(ReverbState& state) {
    std::memset(state.lines, 0, sizeof(state.lines));
    std::memset(state.lineDampState, 0, sizeof(state.lineDampState));
    std::memset(state.diffuserRings, 0, sizeof(state.diffuserRings));
    std::memset(state.preDelayRing, 0, sizeof(state.preDelayRing));
    std::memset(state.inputFilterState, 0, sizeof(state.inputFilterState));
    std::memset(state.dcPrevIn, 0, sizeof(state.dcPrevIn));
    std::memset(state.dcPrevOut, 0, sizeof(state.dcPrevOut));
}

float ConfigureReverb(ReverbState& state, const ReverbSettings& userSettings) {
    const float sr = static_cast<float>(state.sampleRate);
    // A non-finite control would reach the delay lengths, whose conversion
    // to whole samples on the audio thread is then undefined: such a value
    // counts as its default.
    const ReverbSettings defaults;
    // The copy keeps any other fields of the user's settings unchanged.
    ReverbSettings settings = userSettings;
    settings.size = FiniteOr(userSettings.size, defaults.size);
    settings.decay = FiniteOr(userSettings.decay, defaults.decay);
    settings.damping = FiniteOr(userSettings.damping, defaults.damping);
    settings.preDelay = FiniteOr(userSettings.preDelay, defaults.preDelay);
    settings.diffusion = FiniteOr(userSettings.diffusion, defaults.diffusion);
    settings.modulation = FiniteOr(userSettings.modulation, defaults.modulation);
    ReverbParameters& t = state.target;

    // The longest line (2^(7/8) times the base) must still fit its ring.
    const float baseMs = std::min(15360.0f / (2.0f * 0.001f * sr) - 15.0f, 135.0f) * settings.size + 15.0f;

    // Diffuser span in ms, halved before each step: at size 1 the three steps span 80, 40 and 20
    // ms.
    float diffuserMs = 130.0f * settings.size + 30.0f;
    for (int s = 0; s < 3; ++s) {
        diffuserMs /= 2.0f;
        const float h = diffuserMs * 0.001f * sr;
        for (int o = 0; o < 8; ++o) {
            const uint32_t seed = 42u + 1000u * static_cast<uint32_t>(s) + 137u * static_cast<uint32_t>(o);
            // u lies in [0, 1), taken from the hash's low 16 bits.
            const float u = static_cast<float>(Hash(seed) & 0xFFFFu) / 65536.0f;
            // Channel o's delay lies in the o-th eighth of h.
            const float delay = static_cast<float>(o) * h / 8.0f + (h / 8.0f) * u;
            t.diffuserDelay[s][o] = std::clamp(delay, 1.0f, 8191.0f);
            const uint32_t polaritySeed = 777u * static_cast<uint32_t>(s) + 31u * static_cast<uint32_t>(o);
            // Each channel of each step gets a fixed sign of +1 or -1.
            state.diffuserPolarity[s][o] = (Hash(polaritySeed) & 1u) ? -1 : 1;
        }
    }

    // At 48000 Hz the base is 135·size + 15 ms: size 1 gives 150 ms = 7200 samples, and the
    // longest line gets 2^(7/8) · 7200 ≈ 13205 plus up to 65 of jitter, under the 16320 clamp.
    const float baseSamples = baseMs * 0.001f * sr;
    for (int k = 0; k < 8; ++k) {
        // Jitter between -65 and 65 samples keeps the line lengths from sharing simple ratios.
        const int jitter = static_cast<int>(Hash(12345u + 997u * static_cast<uint32_t>(k)) % 131u) - 65;
        const float delay = static_cast<float>(jitter) + std::pow(2.0f, static_cast<float>(k) / 8.0f) * baseSamples;
        t.lineDelay[k] = std::clamp(delay, 64.0f, 16320.0f);
    }

    // Decay 0 gives a 0.3 s tail and decay 1 gives 10 s.
    const float t60 = 9.7f * settings.decay + 0.3f;
    // Gain per pass, taking 1.5·baseMs as the average loop time, so that t60 worth of passes adds
    // up to -60 dB: a 0.225 s loop and a 10 s t60 give 10^(-0.0675) ≈ 0.856. The cap keeps the
    // loop gain below 1.
    t.feedback = std::min(std::pow(10.0f, -3.0f / (t60 / (1.5f * baseMs * 0.001f))), 0.9995f);

    // Damping 0 gives an 18000 Hz corner; damping 1 gives about 543 Hz in the lines and 3570 Hz at
    // the input, each with its floor below.
    const float lineCorner = std::max(200.0f, 18000.0f * std::exp(-3.5f * settings.damping));
    const float inputCorner = std::max(3000.0f, 16000.0f * std::exp(-1.5f * settings.damping));
    // One-pole coefficient for the corner: 1 - exp(-2π fc / sr).
    t.lineDamping = 1.0f - std::exp(-kTwoPi * lineCorner / sr);
    t.inputDamping = 1.0f - std::exp(-kTwoPi * inputCorner / sr);

    // preDelay is in seconds; the clamp keeps the read position inside the pre-delay ring.
    t.preDelaySamples = std::clamp(sr * settings.preDelay, 0.0f, static_cast<float>(kReverbPreDelayLength - 1));
    t.modulationDepth = (0.06f * settings.size + 0.03f + 0.06f * settings.decay) * settings.modulation + 0.005f;
    t.diffusionMix = 0.55f * settings.diffusion + 0.45f;

    // Small, short settings get more gain: size 0 and decay 0 give density ≈ 0.245 and gain 3 /
    // 0.245 ≈ 12.2, capped at 5; size 1 and decay 1 give 3.
    const float density = std::sqrt((0.7f * settings.size + 0.3f) * (0.8f * settings.decay + 0.2f));
    t.outputGain = std::min(5.0f, 3.0f / std::max(0.15f, density));
    return t.outputGain;
}

// [SECTION] Parameter steps

void SmoothReverbParameters(ReverbState& state) {
    // The 50 ms glide compounded over the 32 samples between steps.
    const float a = 1.0f - std::pow(1.0f - state.slowSmoothing, 32.0f);
    ReverbParameters& c = state.current;
    const ReverbParameters& t = state.target;

    // Delays glide only at these 32-sample steps, because moving them every sample would cost a
    // whole-and-fraction split per tap each time.
    c.preDelaySamples = Glide(c.preDelaySamples, t.preDelaySamples, a);
    for (int k = 0; k < 8; ++k) c.lineDelay[k] = Glide(c.lineDelay[k], t.lineDelay[k], a);

    bool settled = true;
    for (int s = 0; s < 3; ++s) {
        for (int o = 0; o < 8; ++o) {
            const float delay = Glide(c.diffuserDelay[s][o], t.diffuserDelay[s][o], a);
            c.diffuserDelay[s][o] = delay;
            const int32_t whole = static_cast<int32_t>(delay);
            state.diffuserDelayWhole[s][o] = whole;
            state.diffuserDelayFraction[s][o] = delay - static_cast<float>(whole);
            // A diffuser delay counts as settled once it is within 0.01 samples of its target.
            if (std::fabs(delay - t.diffuserDelay[s][o]) > 0.01f) settled = false;
        }
    }
    state.settled = settled;
    if (settled) {
        // Once settled, Diffuse reads at whole delays only, so the target's fractional part is
        // dropped.
        for (auto& step : state.diffuserDelayFraction) std::fill(std::begin(step), std::end(step), 0.0f);
    }

    // Split once per step so the per-sample code reads the ring without any conversion.
    state.preDelayWhole = static_cast<int32_t>(c.preDelaySamples);
    state.preDelayFraction = c.preDelaySamples - static_cast<float>(state.preDelayWhole);
}

// [SECTION] Sample loop

namespace {

// The input of one sample, delayed and low-passed, into `side`.
inline void PreDelayAndFilter(ReverbState& state, float inputDamping, float left, float right, float side[2]) {
    // A non-finite sample would stay in the input low-pass and the DC
    // blocker for good and silence the reverb until the next clear; it
    // enters as silence instead.
    const int32_t pw = state.preDelayWrite;
    side[0] = FiniteOrZero(left);
    side[1] = FiniteOrZero(right);
    // The sample is written before any read, so a whole delay below 1 passes the input through
    // with no delay.
    state.preDelayRing[0][pw] = side[0];
    state.preDelayRing[1][pw] = side[1];
    if (state.preDelayWhole >= 1) {
        // Adding the ring length keeps the left operand of % non-negative; this holds because the
        // delay is clamped below that length.
        const int32_t read = (pw - state.preDelayWhole + kReverbPreDelayLength) % kReverbPreDelayLength;
        const int32_t older = (pw - state.preDelayWhole + kReverbPreDelayLength - 1) % kReverbPreDelayLength;
        for (int c = 0; c < 2; ++c) {
            side[c] = state.preDelayRing[c][read];
            if (state.preDelayFraction >= kMinPreDelayFraction)
                side[c] += (state.preDelayRing[c][older] - side[c]) * state.preDelayFraction;
        }
    }
    for (int c = 0; c < 2; ++c) {
        // One-pole low-pass, its state kept per side.
        state.inputFilterState[c] += (side[c] - state.inputFilterState[c]) * inputDamping;
        side[c] = state.inputFilterState[c];
    }
    // The write position advances only after the reads of this sample.
    state.preDelayWrite = (pw + 1) % kReverbPreDelayLength;
}

// Three diffusion steps, each on the previous one's output.
inline void Diffuse(ReverbState& state, const float spread[8], float d[8]) {
    std::copy(spread, spread + 8, d);
    for (int s = 0; s < 3; ++s) {
        const uint32_t w = state.diffuserWrite[s];
        float read[8];
        for (int c = 0; c < 8; ++c) {
            float* ring = state.diffuserRings[s][c];
            // Writing before reading means the delay of at least 1 reads earlier samples; the
            // uint32 subtraction wraps through the mask.
            ring[w & kDiffuserMask] = d[c];
            const uint32_t pos = w - static_cast<uint32_t>(state.diffuserDelayWhole[s][c]);
            float v = ring[pos & kDiffuserMask];
            // Interpolates toward the sample one older, giving a delay of whole + fraction.
            if (!state.settled) v += (ring[(pos - 1u) & kDiffuserMask] - v) * state.diffuserDelayFraction[s][c];
            read[c] = v;
        }
        state.diffuserWrite[s] = w + 1u;
        Hadamard8(read);
        for (int c = 0; c < 8; ++c)
            d[c] = read[c] * kHadamardScale * static_cast<float>(state.diffuserPolarity[s][c]);
    }
}

}  // namespace

// Processes `frames` stereo frames; the four buffers must each hold that many samples.
void ProcessReverb(ReverbState& state, const float* inLeft, const float* inRight, float* outLeft,
                   float* outRight, int frames) {
    // A decaying tail would otherwise sit in the lines as subnormals for
    // good, costing far more per sample than sound does.
    const ScopedFlushDenormals flushDenormals;
    ReverbParameters& cur = state.current;
    const ReverbParameters& tgt = state.target;

    for (int i = 0; i < frames; ++i) {
        // Keyed on the running write counter, so steps fall every 32 samples across block
        // boundaries, including the first sample after a reset.
        if ((state.lineWrite & 31u) == 0) SmoothReverbParameters(state);

        const float fast = state.fastSmoothing;
        // Gains and filter coefficients glide every sample at the 5 ms rate.
        cur.outputGain = Glide(cur.outputGain, tgt.outputGain, fast);
        cur.lineDamping = Glide(cur.lineDamping, tgt.lineDamping, fast);
        cur.feedback = Glide(cur.feedback, tgt.feedback, fast);
        cur.diffusionMix = Glide(cur.diffusionMix, tgt.diffusionMix, fast);
        cur.inputDamping = Glide(cur.inputDamping, tgt.inputDamping, fast);
        cur.modulationDepth = Glide(cur.modulationDepth, tgt.modulationDepth, fast);

        // Pre-delay, then the input low-pass.
        float side[2];
        PreDelayAndFilter(state, cur.inputDamping, inLeft[i], inRight[i], side);

        float spread[8];
        for (int c = 0; c < 8; ++c) spread[c] = kSpreadLeft[c] * side[0] + kSpreadRight[c] * side[1];

        float d[8];
        Diffuse(state, spread, d);

        float x[8];
        // Blends the diffused and the undiffused input per line.
        for (int c = 0; c < 8; ++c) x[c] = cur.diffusionMix * d[c] + (1.0f - cur.diffusionMix) * spread[c];

        // Modulated line reads.
        const uint32_t lw = state.lineWrite;
        const float depth = cur.modulationDepth;
        float y[8];
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            // Advances each phasor by its step angle through the angle-sum identities.
            const float s1 = state.lfo1Sin[k] * state.lfo1StepCos[k] + state.lfo1Cos[k] * state.lfo1StepSin[k];
            const float c1 = state.lfo1Cos[k] * state.lfo1StepCos[k] - state.lfo1Sin[k] * state.lfo1StepSin[k];
            const float s2 = state.lfo2Sin[k] * state.lfo2StepCos[k] + state.lfo2Cos[k] * state.lfo2StepSin[k];
            const float c2 = state.lfo2Cos[k] * state.lfo2StepCos[k] - state.lfo2Sin[k] * state.lfo2StepSin[k];
            state.lfo1Sin[k] = s1;
            state.lfo1Cos[k] = c1;
            state.lfo2Sin[k] = s2;
            state.lfo2Cos[k] = c2;

            const float D = cur.lineDelay[k];
            // The delay swings by D·depth·(s1 + 0.75·s2): with D = 7200 and depth 0.04 that is up
            // to ±504 samples.
            float p = D + D * depth * s1 + D * depth * kSecondLfoWeight * s2;
            // The clamp keeps both reads, n and n + 1 back, inside the ring.
            p = std::clamp(p, 1.0f, static_cast<float>(kReverbLineLength - 2));
            const uint32_t n = static_cast<uint32_t>(p);
            const float f = p - static_cast<float>(n);
            const float* line = state.lines[k];
            const float a = line[(lw - n) & kLineMask];
            const float b = line[(lw - n - 1u) & kLineMask];
            y[k] = a + (b - a) * f;
            sum += y[k];
        }

        // Householder mixing, damping and feedback.
        const float h = kHouseholder * sum;
        for (int k = 0; k < 8; ++k) {
            // Householder reflection: each read minus a quarter of the sum of all eight.
            float g = y[k] + h;
            // Sign flips on four lines, so the same sum does not feed back into every line in
            // phase.
            if (k == 1 || k == 2 || k == 5 || k == 6) g = -g;
            float* damp = state.lineDampState[k];
            // Two cascaded one-pole low-passes form the damping of each line.
            damp[0] += (g - damp[0]) * cur.lineDamping;
            damp[1] += (damp[0] - damp[1]) * cur.lineDamping;
            float v = damp[1] * cur.feedback + x[k];
            // A NaN must never enter the loop: it would ring forever.
            if (std::isnan(v)) v = 0.0f;
            v = std::clamp(v, -kLineLimit, kLineLimit);
            // Written at lw after every line has been read for this sample, so no read sees this
            // sample's write.
            state.lines[k][lw & kLineMask] = v;
        }

        state.lineWrite = lw + 1u;
        if ((state.lineWrite & 1023u) == 0) {
            // Keep the phasors on the unit circle against rounding drift.
            for (int k = 0; k < 8; ++k) {
                // One Newton step toward 1/|z| from a magnitude near 1, pulling the phasor back
                // onto the unit circle.
                float m = 1.5f - 0.5f * (state.lfo1Sin[k] * state.lfo1Sin[k] + state.lfo1Cos[k] * state.lfo1Cos[k]);
                state.lfo1Sin[k] *= m;
                state.lfo1Cos[k] *= m;
                m = 1.5f - 0.5f * (state.lfo2Sin[k] * state.lfo2Sin[k] + state.lfo2Cos[k] * state.lfo2Cos[k]);
                state.lfo2Sin[k] *= m;
                state.lfo2Cos[k] *= m;
            }
        }

        float accL = 0.0f;
        float accR = 0.0f;
        // Even lines feed the left side and odd lines the right, each with a small early tap from
        // the diffuser output.
        for (int k = 0; k < 8; k += 2) {
            accL += kEarlyTap * d[k] + y[k];
            accR += kEarlyTap * d[k + 1] + y[k + 1];
        }
        const float gain = kOutputScale * cur.outputGain;
        // Each side also takes 0.18 of the other side.
        const float wet[2] = {(accL + kCrossFeed * accR) * gain, (accR + kCrossFeed * accL) * gain};

        float out[2];
        for (int c = 0; c < 2; ++c) {
            // First-order DC blocker: y = x - x₋₁ + 0.9995·y₋₁.
            out[c] = wet[c] - state.dcPrevIn[c] + kDcPole * state.dcPrevOut[c];
            state.dcPrevIn[c] = wet[c];
            state.dcPrevOut[c] = out[c];
        }
        outLeft[i] = std::isfinite(out[0]) ? out[0] : 0.0f;
        outRight[i] = std::isfinite(out[1]) ? out[1] : 0.0f;
    }

    // With subnormals flushed, a one-pole state s += (x − s)·c stops moving
    // just above the smallest normal number (its step flushes to zero) and
    // would feed the lines for good; far below hearing it is silence.
    auto settle = [](float& v) {
        // Values under about -600 dB are set to zero so they stop feeding back.
        if (std::fabs(v) < kSettledState) v = 0.0f;
    };
    for (float& v : state.inputFilterState) settle(v);
    for (auto& damp : state.lineDampState)
        for (float& v : damp) settle(v);
    for (float& v : state.dcPrevIn) settle(v);
    for (float& v : state.dcPrevOut) settle(v);
}

// [SECTION] Requests from other threads

void RequestReverbReset(ReverbRequests& requests, int sampleRate) {
    // Rates below 1 are dropped, since 0 in the atomic means that no reset is pending.
    if (sampleRate < 1) return;
    requests.resetSampleRate.store(sampleRate, std::memory_order_release);
}

void RequestReverbClear(ReverbRequests& requests) {
    requests.clear.store(true, std::memory_order_release);
}

bool ApplyReverbRequests(ReverbState& state, ReverbRequests& requests) {
    // Both exchanges consume their request, so each one is applied once; a reset takes priority
    // and already includes the clear, so a clear pending alongside it is absorbed. Returns true
    // when the state changed.
    const int32_t rate = requests.resetSampleRate.exchange(0, std::memory_order_acq_rel);
    const bool clear = requests.clear.exchange(false, std::memory_order_acq_rel);
    if (rate > 0) {
        ResetReverb(state, rate);  // includes the clear
        return true;
    }
    if (clear) {
        ClearReverbState(state);
        return true;
    }
    return false;
}

}  // namespace korvel
