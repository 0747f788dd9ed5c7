// [SECTION] Allpass diffuser
// [SECTION] Reverb bus
// [SECTION] Spread over a layout
#include "playback/reverb_bus.h"

#include <algorithm>
#include <cmath>

#include "dsp/pan.h"
#include "dsp/reverb.h"
#include "playback/playback_engine.h"
#include "playback/voice_mix.h"

namespace korvel {

// [SECTION] Allpass diffuser

AllpassDiffuser::AllpassDiffuser(std::uint32_t seed) {
    // Stage s gets kBase[s] + 7·s plus a 5-bit slice of the seed taken at bit 5·s, so each slice
    // adds 0 to 31 frames. Seed 0 gives lengths 43, 74, 111 and 152; any seed gives at least 43.
    constexpr std::uint32_t kBase[kStages] = {43, 67, 97, 131};
    for (int s = 0; s < kStages; ++s) {
        const std::uint32_t length = kBase[s] + 7u * static_cast<std::uint32_t>(s) + ((seed >> (5 * s)) & 31u);
        stages_[static_cast<std::size_t>(s)].line.assign(std::max<std::uint32_t>(length, 8u), 0.0f);
    }
}

// [SECTION] Reverb bus

namespace {

// The reverb runs in blocks of this many frames, through four fixed stack buffers of this size.
constexpr int kBusBlockFrames = 2048;

// The sends of one voice into sendL/sendR (each `frames` long).
void AddVoiceSend(const PlaybackEngine& engine, const ReverbSettings& settings, const std::array<float, 3>& groupGain,
                  const Voice& voice, std::size_t index, int sampleRate, float startSeconds, std::int64_t frames,
                  float* sendL, float* sendR) {
    // Muted voices and voices without frames add nothing to the send.
    if (voice.muted || voice.frameCount < 1) return;
    const int g = VoiceGroupIndex(voice);
    const float send = VoiceReverbSend(voice, settings, g);
    // The negated test also skips a NaN send, along with any send below 1e-6.
    if (!(send >= 0.000001f)) return;
    // The group gain comes from the array passed in, not from the engine's faders. An export can
    // then hold the values it took at its start.
    const float level = VoiceBaseLevel(voice) * groupGain[static_cast<std::size_t>(g)];
    const VoiceFades fades = EngineVoiceFades(engine, index, voice);
    const VoiceCurves curves = PrepareVoiceCurvesOverDuration(voice);
    const bool stereo = VoiceMixesStereo(voice);
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    // ll and lr carry the left input into the left and right sends; rl and rr do the same for the
    // right input when the voice mixes as stereo.
    ComputePanGains(voice.azimuth, voice.width, stereo, 0.0f, ll, lr, rl, rr);

    // This is the voice's first frame relative to the range start. It is negative when the voice
    // began before the range.
    const float start = (voice.startTime - startSeconds) * static_cast<float>(sampleRate);
    // This keeps a NaN, infinite or huge start from reaching the int64 cast.
    if (!std::isfinite(start) || std::fabs(start) > 4.0e18f) return;
    const std::int64_t s0 = static_cast<std::int64_t>(start);
    // The loop skips the voice frames that fall before the range and stops at the voice's heard
    // end or the buffer's end. At 48 kHz, a voice starting 0.5 s before the range gives s0 =
    // -24000 and first = 24000, which lands at send index 0. A voice starting after the range has
    // frames - s0 ≤ 0, so it writes nothing.
    const std::int64_t first = std::max<std::int64_t>(0, -s0);
    const std::int64_t last = std::min(VoiceHeardFrames(voice, sampleRate), frames - s0);
    const float rate = static_cast<float>(sampleRate);
    for (std::int64_t i = first; i < last; ++i) {
        // t is measured from the voice's own start, so the fades and curves do not depend on where
        // the range begins.
        const float t = static_cast<float>(i) / rate;
        const float e = VoiceEnvelopeGain(fades, curves, voice.duration, level, t);
        const float sL = voice.samplesL[static_cast<std::size_t>(i)];
        float oL = sL * ll;
        float oR = sL * lr;
        if (stereo) {
            const float sR = voice.samplesR[static_cast<std::size_t>(i)];
            oL += sR * rl;
            oR += sR * rr;
        }
        sendL[s0 + i] += e * oL * send;
        sendR[s0 + i] += e * oR * send;
    }
}

}  // namespace

bool RenderReverbBusOffline(const PlaybackEngine& engine, const ReverbSettings& settings, int sampleRate,
                            double seconds, double startSeconds, std::vector<float>& outL,
                            std::vector<float>& outR) {
    return RenderReverbBusOffline(engine, settings, engine.groupGain, sampleRate, seconds, startSeconds, outL, outR);
}

bool RenderReverbBusOffline(const PlaybackEngine& engine, const ReverbSettings& settings,
                            const std::array<float, 3>& groupGain, int sampleRate, double seconds,
                            double startSeconds, std::vector<float>& outL, std::vector<float>& outR,
                            const std::atomic<bool>* stop) {
    // A null stop pointer means the render cannot be stopped.
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    const float product = static_cast<float>(sampleRate) * static_cast<float>(seconds);
    // The negated test also rejects a NaN product. A product below 1 means the range is shorter
    // than one frame.
    if (!(product >= 1.0f) || !engine.ready.load(std::memory_order_acquire)) return false;
    // Checked before anything is allocated: a damaged duration must not ask
    // for gigabytes that no writer would accept.
    if (product > static_cast<float>(static_cast<std::int64_t>(sampleRate) * 3600)) return false;
    const std::int64_t frames = static_cast<std::int64_t>(product);

    // Every voice's send is summed here first, so the reverb runs once over the whole mix.
    std::vector<float> sendL(static_cast<std::size_t>(frames), 0.0f);
    std::vector<float> sendR(static_cast<std::size_t>(frames), 0.0f);
    const float start = static_cast<float>(startSeconds);
    for (std::size_t k = 0; k < engine.voices.size(); ++k) {
        // A stop at this point returns before outL and outR are touched.
        if (stopped()) return false;
        AddVoiceSend(engine, settings, groupGain, engine.voices[k], k, sampleRate, start, frames, sendL.data(),
                     sendR.data());
    }

    outL.assign(static_cast<std::size_t>(frames), 0.0f);
    outR.assign(static_cast<std::size_t>(frames), 0.0f);
    // A private state for this render only, on the stack: the export thread
    // is started with room for it, and nothing of the live reverb changes.
    ReverbState state;
    ResetReverb(state, sampleRate);
    ConfigureReverb(state, settings);
    alignas(32) float inBlockL[kBusBlockFrames];
    alignas(32) float inBlockR[kBusBlockFrames];
    alignas(32) float outBlockL[kBusBlockFrames];
    alignas(32) float outBlockR[kBusBlockFrames];
    // The state carries across blocks, so the tail continues from one block into the next. 5000
    // frames run as blocks of 2048, 2048 and 904.
    for (std::int64_t offset = 0; offset < frames; offset += kBusBlockFrames) {
        // The tail is the longest pass of a long export: a stop is seen
        // every 256 blocks.
        if ((offset / kBusBlockFrames) % 256 == 0 && stopped()) return false;
        const int n = static_cast<int>(std::min<std::int64_t>(kBusBlockFrames, frames - offset));
        std::copy_n(sendL.data() + offset, n, inBlockL);
        std::copy_n(sendR.data() + offset, n, inBlockR);
        ProcessReverb(state, inBlockL, inBlockR, outBlockL, outBlockR, n);
        std::copy_n(outBlockL, n, outL.data() + offset);
        std::copy_n(outBlockR, n, outR.data() + offset);
    }
    return true;
}

// [SECTION] Spread over a layout

namespace {

// This converts degrees to radians. A positive azimuth is on the left side.
constexpr float kDegree = 0.017453292f;

struct SpreadRole {
    float azimuth = 0.0f;
    // A channel with weight 0 is skipped when the spread is applied.
    float weight = 0.0f;  // 0: the channel receives nothing
};

SpreadRole SpreadOf(ChannelRole role) {
    switch (role) {
        case ChannelRole::L: return {30.0f * kDegree, 0.55f};
        case ChannelRole::R: return {-30.0f * kDegree, 0.55f};
        case ChannelRole::C: return {0.0f, 0.4f};
        case ChannelRole::Ls: return {110.0f * kDegree, 0.9f};
        case ChannelRole::Rs: return {-110.0f * kDegree, 0.9f};
        case ChannelRole::Lrs: return {150.0f * kDegree, 0.8f};
        case ChannelRole::Rrs: return {-150.0f * kDegree, 0.8f};
        case ChannelRole::Ltf: return {45.0f * kDegree, 0.4f};
        case ChannelRole::Rtf: return {-45.0f * kDegree, 0.4f};
        case ChannelRole::Ltr: return {135.0f * kDegree, 0.4f};
        case ChannelRole::Rtr: return {-135.0f * kDegree, 0.4f};
        // Roles not listed above, LFE among them, get weight 0 and azimuth 0. They add nothing to
        // the left side's sum and receive nothing.
        default: return {};
    }
}

void SpreadAmbiX(const float* inL, const float* inR, std::int64_t frames, std::vector<std::vector<float>>& channels) {
    struct Source {
        float azimuth;
        bool fromLeft;
        std::uint32_t seed;
    };
    // There are four virtual sources at ±55° and ±125°. Each is fed by one side of the return
    // through its own seeded diffuser, so the four copies are decorrelated.
    constexpr Source kSources[4] = {{55.0f * kDegree, true, 0x5384540Fu},
                                    {-55.0f * kDegree, false, 0xF1BBCDC8u},
                                    {125.0f * kDegree, true, 0x8FF34781u},
                                    {-125.0f * kDegree, false, 0x2E2AC13Au}};
    std::vector<AllpassDiffuser> diffusers;
    std::array<AmbiXGains, 4> gains{};
    for (int k = 0; k < 4; ++k) {
        diffusers.emplace_back(kSources[k].seed);
        gains[static_cast<std::size_t>(k)] = AmbiXDirectionGains(kSources[k].azimuth, 15.0f * kDegree);
    }
    // The channels are read in AmbiX order W, Y, Z, X. The caller has checked that at least four
    // exist. W receives each source at unit gain.
    float* w = channels[0].data();
    float* y = channels[1].data();
    float* z = channels[2].data();
    float* x = channels[3].data();
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Each of the four diffused copies is halved before it is added.
            const float d = 0.5f * diffusers[static_cast<std::size_t>(k)].Process(kSources[k].fromLeft ? inL[i] : inR[i]);
            const AmbiXGains& g = gains[static_cast<std::size_t>(k)];
            w[i] += d;
            y[i] += d * g[1];
            z[i] += d * g[2];
            x[i] += d * g[3];
        }
    }
}

}  // namespace

void SpreadReverbToLayout(const std::vector<float>& returnL, const std::vector<float>& returnR,
                          std::int64_t frames, const OutputLayout& layout,
                          std::vector<std::vector<float>>& channels) {
    // Frames is cut to the shortest of the two returns and all channels, so no write goes past any
    // buffer.
    frames = std::min({frames, static_cast<std::int64_t>(returnL.size()), static_cast<std::int64_t>(returnR.size())});
    for (const std::vector<float>& channel : channels)
        frames = std::min(frames, static_cast<std::int64_t>(channel.size()));
    if (frames < 1) return;
    if (layout.ambisonic) {
        // An ambisonic layout with fewer than four channels receives nothing.
        if (channels.size() >= 4) SpreadAmbiX(returnL.data(), returnR.data(), frames, channels);
        return;
    }

    const std::size_t count = std::min(layout.roles.size(), channels.size());
    std::vector<SpreadRole> spread(count);
    float sumL = 0.0f, sumR = 0.0f;
    for (std::size_t j = 0; j < count; ++j) {
        spread[j] = SpreadOf(layout.roles[j]);
        (spread[j].azimuth >= 0.0f ? sumL : sumR) += spread[j].weight * spread[j].weight;
    }
    // The norm makes each side's squared scales sum to 1. In 5.1, the left side has L 0.3025 + C
    // 0.16 + Ls 0.81 = 1.2725, so normL ≈ 0.8865 and L gets scale 0.55 · 0.8865 ≈ 0.488. In plain
    // stereo, L gets scale 1.
    const float normL = sumL > 1e-9f ? 1.0f / std::sqrt(sumL) : 0.0f;
    const float normR = sumR > 1e-9f ? 1.0f / std::sqrt(sumR) : 0.0f;
    for (std::size_t j = 0; j < count; ++j) {
        if (!(spread[j].weight > 0.0f)) continue;
        const bool left = spread[j].azimuth >= 0.0f;
        const float* in = left ? returnL.data() : returnR.data();
        const float scale = spread[j].weight * (left ? normL : normR);
        // The seed comes from the channel's place in the layout, so each channel's diffuser gets
        // its own stage lengths. The +1 keeps channel 0's seed from being 0.
        AllpassDiffuser diffuser(static_cast<std::uint32_t>(j + 1) * 0x9E3779B9u);
        float* out = channels[j].data();
        // Each channel's diffuser sees only its own frames in order, so a
        // channel at a time gives the same samples as a frame at a time.
        for (std::int64_t i = 0; i < frames; ++i) out[i] += diffuser.Process(in[i]) * scale;
    }
}

}  // namespace korvel
