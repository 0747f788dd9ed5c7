// [SECTION] Voice envelope
// [SECTION] Stereo
// [SECTION] Spatial: source channels
// [SECTION] Spatial: gains
// [SECTION] Spatial: mixing
// [SECTION] Loudness
#include "playback/offline_mix.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "dsp/loudness.h"
#include "dsp/pan.h"
#include "dsp/resampler.h"
#include "library/audio_file.h"
#include "library/channel_layout.h"
#include "library/channel_map.h"
#include "playback/playback_engine.h"
#include "playback/reverb_bus.h"
#include "playback/source_region.h"
#include "playback/voice_mix.h"

namespace korvel {

// [SECTION] Voice envelope

namespace {

// Voices whose level times gain falls below this are skipped entirely: no envelope, no mixing.
constexpr float kSilentLevel = 0.000001f;

// What the envelope of one voice needs, prepared once per voice.
struct EnvelopeRule {
    VoiceFades fades;
    VoiceCurves curves;
    float duration = 0.0f;
    float level = 0.0f;
    // The sample rate, so At turns a voice frame into seconds. At 48000, frame 24000 is evaluated
    // at 0.5 s.
    float rate = 1.0f;

    // The division is done in float, so very late frames are timed only as finely as single
    // precision allows.
    float At(std::int64_t i) const {
        return VoiceEnvelopeGain(fades, curves, duration, level, static_cast<float>(i) / rate);
    }
};

// The level folds the voice's base level together with the caller's gain. The fades come from the
// engine by voice index, so the export hears the same fades the engine plays.
EnvelopeRule MakeRule(const Voice& voice, std::size_t index, const PlaybackEngine& engine, float gain,
                      int sampleRate) {
    return {EngineVoiceFades(engine, index, voice), PrepareVoiceCurves(voice), voice.duration,
            VoiceBaseLevel(voice) * gain, static_cast<float>(sampleRate)};
}

// The output frame of voice frame 0, in single precision truncated toward
// zero; false when it is no number a buffer could be indexed by.
bool StartFrame(const Voice& voice, double startSeconds, int sampleRate, std::int64_t& s0) {
    // Computed in float and truncated toward zero. A voice at 2.5 s exported from 1.0 s at 48000
    // starts at frame 72000. A start 0.5 frame before the range becomes frame 0, not -1.
    const float start = (voice.startTime - static_cast<float>(startSeconds)) * static_cast<float>(sampleRate);
    // Rejects NaN and infinities. The bound keeps the cast below the int64 limit of about 9.2e18.
    if (!std::isfinite(start) || std::fabs(start) > 4.0e18f) return false;
    s0 = static_cast<std::int64_t>(start);
    return true;
}

}  // namespace

// Returns one gain per voice frame and the output frame where voice frame 0 lands. Empty gains
// mean there is nothing to mix, and MixVoiceSpatial stops on that.
VoiceEnvelope RenderVoiceForExport(const Voice& voice, std::size_t index, const PlaybackEngine& engine,
                                   float gain, int sampleRate, double startSeconds) {
    VoiceEnvelope envelope;
    // A muted or empty voice, or a rate below 1, yields empty gains with the default start frame.
    if (voice.muted || voice.frameCount < 1 || sampleRate < 1) return envelope;
    if (!StartFrame(voice, startSeconds, sampleRate, envelope.startFrame)) {
        // The empty result still carries start frame 0.
        envelope.startFrame = 0;
        return envelope;
    }
    const EnvelopeRule rule = MakeRule(voice, index, engine, gain, sampleRate);
    // Written as a negated test so that a NaN level also counts as silent.
    if (!(rule.level >= kSilentLevel)) return envelope;
    // Not cut to the voice's own samples: the spatial mix may play a source
    // re-read from its file under this envelope.
    const std::int64_t n = std::min<std::int64_t>(voice.frameCount, VoiceEndFrame(voice, sampleRate));
    envelope.gains.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) envelope.gains[static_cast<std::size_t>(i)] = rule.At(i);
    return envelope;
}

// [SECTION] Stereo

void MixVoiceOffline(const Voice& voice, std::size_t index, const PlaybackEngine& engine, float* outL,
                     float* outR, std::int64_t totalFrames, int sampleRate, float gain, double startSeconds) {
    // Same early exits as RenderVoiceForExport. None of them touches the output.
    if (voice.muted || voice.frameCount < 1 || sampleRate < 1) return;
    const EnvelopeRule rule = MakeRule(voice, index, engine, gain, sampleRate);
    if (!(rule.level >= kSilentLevel)) return;
    std::int64_t s0 = 0;
    if (!StartFrame(voice, startSeconds, sampleRate, s0)) return;
    // A stereo voice mixes both of its channels. Otherwise only ll and lr, applied to the left
    // samples, are used.
    const bool stereo = VoiceMixesStereo(voice);
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    // Four gains: ll and lr route the left samples to left and right output, rl and rr route the
    // right samples.
    ComputePanGains(voice.azimuth, voice.width, stereo, 0.0f, ll, lr, rl, rr);

    // Only the frames that land inside the range are computed.
    const std::int64_t first = std::max<std::int64_t>(0, -s0);
    // With s0 = -100, totalFrames 1000 and 500 heard frames, i runs 100..499 and writes
    // out[0..400). With s0 = 900, i runs 0..99 and writes out[900..1000).
    const std::int64_t last = std::min(VoiceHeardFrames(voice, sampleRate), totalFrames - s0);
    const float* samplesL = voice.samplesL.data();
    // A null right pointer selects the single-channel path inside the loop.
    const float* samplesR = stereo ? voice.samplesR.data() : nullptr;
    for (std::int64_t i = first; i < last; ++i) {
        const float e = rule.At(i);
        const float sL = samplesL[i];
        float oL = sL * ll;
        float oR = sL * lr;
        if (samplesR != nullptr) {
            oL += samplesR[i] * rl;
            oR += samplesR[i] * rr;
        }
        // Adds into the buffers. The caller clears them and calls once per voice.
        outL[s0 + i] += e * oL;
        outR[s0 + i] += e * oR;
    }
}

// [SECTION] Spatial: source channels

namespace {

// One vector per channel, with a map giving each channel's speaker role.
struct SourceChannels {
    std::vector<std::vector<float>> samples;
    ChannelMap map;
};

// The layer's file re-read as separate channels; false when it has no known
// speaker layout or cannot be read.
bool ReadLayerChannels(const LayerResult& layer, const Voice& voice, int sampleRate, int channelOrder,
                       SourceChannels& source) {
    // Loop-fill layers are rebuilt through ReadResultSourceChannels and need at least one splice.
    if (layer.procMode == kProcModeLoopFill) {
        if (voice.spliceCount < 1) return false;
        return ReadResultSourceChannels(layer, voice, sampleRate, channelOrder, source.samples, source.map);
    }
    SF_INFO info{};
    // Only the header is needed: its channels and their map.
    SoundFilePtr file = OpenSoundFileHeader(layer.filepath, info);
    // The count is 0 when the header cannot be opened. The map is still built, from a null file.
    const int count = file != nullptr ? info.channels : 0;
    const ChannelInterpretation interpretation = GetChannelInterpretation(layer.filepath);
    source.map = BuildChannelMap(file.get(), count, channelOrder, interpretation);
    // The header handle is closed before the region is read.
    file.reset();
    // Without a positional map there is no speaker layout to place, so the caller falls back to
    // the voice's own samples.
    if (count < 1 || !source.map.positional) return false;
    int channelsRead = 0, preHandle = 0;
    // Reads the layer's region of the file at the export rate, with zero handles before and after.
    if (!ReadSourceRegionChannels(layer.filepath, layer.sourceOffset, layer.sourceDuration, 0.0, 0.0, sampleRate,
                                  source.samples, channelsRead, preHandle) ||
        source.samples.empty())
        return false;
    // When the number of channels read differs from the map, the map is rebuilt from the count
    // alone, so every channel has a role.
    if (source.samples.size() != source.map.roles.size())
        source.map = BuildChannelMap(nullptr, static_cast<int>(source.samples.size()), channelOrder, kInterpretAuto);
    return true;
}

// `result` reports the layer picked by voice.resultIndex, or null when that index is out of range.
SourceChannels GatherSource(const Voice& voice, const std::vector<LayerResult>& results, int sampleRate,
                            int channelOrder, std::size_t n, const LayerResult*& result) {
    SourceChannels source;
    result = nullptr;
    if (voice.resultIndex >= 0 && static_cast<std::size_t>(voice.resultIndex) < results.size())
        result = &results[static_cast<std::size_t>(voice.resultIndex)];
    bool read = false;
    // Alloy layers and layers without a file path are never re-read.
    if (result != nullptr && result->procMode != kProcModeAlloy && !result->filepath.empty()) {
        read = ReadLayerChannels(*result, voice, sampleRate, channelOrder, source);
        if (read && std::fabs(result->pitchShift) > 0.01f) {
            // Semitones become a frequency ratio: +12 gives 2.0, -12 gives 0.5. Shifts within 0.01
            // are left alone.
            const double ratio = std::pow(2.0, static_cast<double>(result->pitchShift) / 12.0);
            for (std::vector<float>& channel : source.samples) ResampleSincByRatio(channel, ratio);
        }
    }
    if (!read) {
        // Discards anything a failed read left, then uses the voice's samples: mono as C, or L and
        // R when the voice has a right channel.
        source = {};
        source.samples.push_back(voice.samplesL);
        source.map.roles = {ChannelRole::C};
        if (voice.stereo && !voice.samplesR.empty()) {
            source.samples.push_back(voice.samplesR);
            source.map.roles = {ChannelRole::L, ChannelRole::R};
        }
    }
    // Each channel is padded with zeros or cut to the envelope length. AddScaled reads x[k] only
    // for k below n.
    for (std::vector<float>& channel : source.samples) channel.resize(n, 0.0f);
    return source;
}

// [SECTION] Spatial: gains

// Per source channel, one gain per output channel (W, Y, Z, X for AmbiX).
using GainTable = std::vector<std::vector<float>>;

struct SpatialGains {
    GainTable gains;
    // The extended spread sends the low band through these role gains.
    GainTable low;  // the unblended role gains; empty when there was no blend
};

std::vector<float> ToVector(const AmbiXGains& g) { return {g[0], g[1], g[2], g[3]}; }

// f blends direction panning into the role gains. It applies only to simple sources, and only when
// f is above 0.
SpatialGains ComputeGains(const SourceChannels& source, bool simple, const Voice& voice, const OutputLayout& layout,
                          float f) {
    const std::size_t c = source.samples.size();
    const std::size_t outputs = layout.roles.size();
    const float az = voice.azimuth, el = voice.height, w = voice.width;
    const bool blend = f > 0.0f && simple;
    SpatialGains result;
    result.gains.assign(c, std::vector<float>(outputs, 0.0f));
    if (layout.ambisonic) {
        std::vector<AmbiXGains> role(c, AmbiXGains{});
        // Ambisonic role gains for each channel, from its speaker role.
        EncodeAmbiXByRole(static_cast<int>(c), simple, source.map.roles, role);
        for (std::size_t i = 0; i < c; ++i) {
            const std::vector<float> roleGains = ToVector(role[i]);
            result.gains[i] = roleGains;
            result.gains[i].resize(outputs, 0.0f);
            if (!blend) continue;
            // A mono source points at the azimuth. Channel 0 of two points at azimuth plus width,
            // the other at azimuth minus width.
            const AmbiXGains d = c == 1 ? AmbiXDirectionGains(az, el) : AmbiXDirectionGains(i == 0 ? az + w : az - w, el);
            // A linear blend over the first four outputs: f = 0.25 gives 0.25 of the direction
            // gain plus 0.75 of the role gain. Power is not rescaled here.
            for (std::size_t j = 0; j < outputs && j < 4; ++j) result.gains[i][j] = f * d[j] + (1.0f - f) * roleGains[j];
        }
        if (blend) {
            result.low.resize(c);
            for (std::size_t i = 0; i < c; ++i) {
                result.low[i] = ToVector(role[i]);
                result.low[i].resize(outputs, 0.0f);
            }
        }
        return result;
    }
    for (std::size_t i = 0; i < c; ++i) {
        // Channels beyond the map get no role.
        const ChannelRole role = i < source.map.roles.size() ? source.map.roles[i] : ChannelRole::None;
        const std::vector<float> roleGains = ChannelRoleGains(role, layout);
        result.gains[i] = roleGains;
        if (!blend) continue;
        result.low.push_back(roleGains);
        const std::vector<float> pan =
            c == 1 ? PanSourceSpatial(az, el, layout) : PanSourceSpatial(i == 0 ? az + w : az - w, el, layout);
        float e0 = 0.0f, e1 = 0.0f;
        for (std::size_t j = 0; j < outputs; ++j) {
            result.gains[i][j] = f * pan[j] + (1.0f - f) * roleGains[j];
            e0 += roleGains[j] * roleGains[j];
            e1 += result.gains[i][j] * result.gains[i][j];
        }
        // Blending moves the sound without changing its total power.
        if (e0 > 1e-9f && e1 > 1e-9f) {
            // Role gains [1, 0] and pan [0, 1] at f = 0.5 blend to [0.5, 0.5]. Then e0 = 1, e1 =
            // 0.5 and scale = √2, giving [0.707, 0.707].
            const float scale = std::sqrt(e0 / e1);
            for (float& g : result.gains[i]) g *= scale;
        }
    }
    return result;
}

// [SECTION] Spatial: mixing

// Adds e(k) × x[k] × g to channel j over the frames inside the range.
void AddScaled(const std::vector<float>& envelope, const float* x, float g, std::int64_t s0, float* out,
               std::int64_t outFrames) {
    // A zero gain adds nothing, so the loop is skipped.
    if (g == 0.0f) return;
    const std::int64_t first = std::max<std::int64_t>(0, -s0);
    // The same range clipping as MixVoiceOffline: k never runs past the envelope or past the end
    // of the output.
    const std::int64_t last = std::min(static_cast<std::int64_t>(envelope.size()), outFrames - s0);
    for (std::int64_t k = first; k < last; ++k) out[s0 + k] += envelope[static_cast<std::size_t>(k)] * x[k] * g;
}

// A second-order Butterworth low-pass, transposed direct form II.
void LowPass250(const std::vector<float>& x, int sampleRate, std::vector<float>& low) {
    // At 48000 Hz omega is about 0.0327. Dividing sin by √2 sets Q to 1/√2.
    const double omega = 2.0 * M_PI * 250.0 / sampleRate;
    const double alpha = std::sin(omega) / std::sqrt(2.0);
    const double cosw = std::cos(omega);
    const double norm = 1.0 + alpha;
    const double b0 = (1.0 - cosw) / 2.0 / norm, b1 = (1.0 - cosw) / norm, b2 = b0;
    const double a1 = -2.0 * cosw / norm, a2 = (1.0 - alpha) / norm;
    // The state starts at zero on each call, so each channel is filtered as if preceded by
    // silence.
    double z1 = 0.0, z2 = 0.0;
    low.resize(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double in = x[k];
        const double y = b0 * in + z1;
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        low[k] = static_cast<float>(y);
    }
}

// Group 0 spreads fully, group 2 at 0.6, and any other group at 0.25.
float SpreadGroupFactor(int group) {
    if (group == 0) return 1.0f;
    if (group == 2) return 0.6f;
    return 0.25f;
}

// Gains for a direction: AmbiX encoding on an ambisonic layout, speaker panning otherwise.
std::vector<float> SideGains(float az, float el, const OutputLayout& layout) {
    return layout.ambisonic ? ToVector(AmbiXDirectionGains(az, el)) : PanSourceSpatial(az, el, layout);
}

}  // namespace

// The voice's envelope is applied to channels re-read from its layer file, or to its own samples,
// and each source channel is added into every output with the gains from ComputeGains. With
// extended spread, each channel is split at 250 Hz. The highs also go to two diffused copies
// placed to the sides.
void MixVoiceSpatial(const Voice& voice, std::size_t index, const PlaybackEngine& engine,
                     const std::vector<LayerResult>& results, const OutputLayout& layout,
                     std::vector<std::vector<float>>& channels, std::int64_t totalFrames, int sampleRate,
                     float gain, double startSeconds, int channelOrder, float spatialBlend, bool extendedSpread) {
    const VoiceEnvelope envelope = RenderVoiceForExport(voice, index, engine, gain, sampleRate, startSeconds);
    if (envelope.gains.empty()) return;
    const std::size_t n = envelope.gains.size();
    const std::int64_t s0 = envelope.startFrame;
    // Nothing of the voice lands in the range: skip the file reads.
    if (s0 >= totalFrames || s0 + static_cast<std::int64_t>(n) <= 0) return;

    const LayerResult* result = nullptr;
    const SourceChannels source = GatherSource(voice, results, sampleRate, channelOrder, n, result);
    const std::size_t c = source.samples.size();
    // Simple means mono, or two channels whose map is not two roles or is exactly L then R.
    const bool simple = c == 1 || (c == 2 && (source.map.roles.size() != 2 ||
                                              (source.map.roles[0] == ChannelRole::L &&
                                               source.map.roles[1] == ChannelRole::R)));
    const SpatialGains table = ComputeGains(source, simple, voice, layout, spatialBlend);
    // Limited to the outputs that both the layout and the buffers have. The frame count is limited
    // to the shortest buffer.
    const std::size_t outputs = std::min(layout.roles.size(), channels.size());
    std::int64_t outFrames = totalFrames;
    for (std::size_t j = 0; j < outputs; ++j) outFrames = std::min(outFrames, static_cast<std::int64_t>(channels[j].size()));

    // Without the extended spread, or when no blend made a low table, every channel goes straight
    // through its blended gains.
    if (!extendedSpread || table.low.empty()) {
        for (std::size_t i = 0; i < c; ++i)
            for (std::size_t j = 0; j < outputs; ++j)
                AddScaled(envelope.gains, source.samples[i].data(), table.gains[i][j], s0, channels[j].data(), outFrames);
        return;
    }

    // A voice without a layer counts as weight 0.5. A NaN weight passes through the clamp and is
    // caught on the next line.
    const float weight = result != nullptr ? std::clamp(result->weight, 0.0f, 1.0f) : 0.5f;
    const float a = 0.5f * (std::isnan(weight) ? 0.5f : weight) * SpreadGroupFactor(voice.group);
    // direct² + 2a² = 1 keeps the high band's power across the direct path and both copies. Weight
    // 1 in group 0 gives a = 0.5 and direct ≈ 0.707.
    const float direct = std::sqrt(1.0f - 2.0f * a * a);
    // A near-zero spread makes no side copies.
    const bool sides = a > 0.001f;
    // 110 and 15 degrees, scaled to radians.
    constexpr float kSideAngle = 110.0f * 0.017453292f;
    constexpr float kSideLift = 15.0f * 0.017453292f;
    std::vector<float> gainA, gainB;
    if (sides) {
        gainA = SideGains(voice.azimuth + kSideAngle, voice.height + kSideLift, layout);
        gainB = SideGains(voice.azimuth - kSideAngle, voice.height + kSideLift, layout);
    }
    std::vector<float> low, high, copyA, copyB;
    for (std::size_t i = 0; i < c; ++i) {
        const std::vector<float>& x = source.samples[i];
        // The lows keep the unblended role gains. The highs take the blended gains, reduced by
        // `direct`.
        LowPass250(x, sampleRate, low);
        high.resize(n);
        for (std::size_t k = 0; k < n; ++k) high[k] = x[k] - low[k];
        for (std::size_t j = 0; j < outputs; ++j) {
            AddScaled(envelope.gains, low.data(), table.low[i][j], s0, channels[j].data(), outFrames);
            AddScaled(envelope.gains, high.data(), direct * table.gains[i][j], s0, channels[j].data(), outFrames);
        }
        if (!sides) continue;
        // The envelope follows the diffusion, so the copies fade with the voice.
        const std::uint32_t k32 = static_cast<std::uint32_t>(i);
        AllpassDiffuser diffuserA(0xDAA66D2Bu + k32 * 0x9E3779B9u);
        AllpassDiffuser diffuserB(0x9D9AF453u - k32 * 0x7A143589u);
        copyA.resize(n);
        copyB.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            copyA[k] = diffuserA.Process(high[k]);
            copyB[k] = diffuserB.Process(high[k]);
        }
        for (std::size_t j = 0; j < outputs; ++j) {
            // One copy goes 110° to each side of the voice and 15° above it, each scaled by a.
            AddScaled(envelope.gains, copyA.data(), a * gainA[j], s0, channels[j].data(), outFrames);
            AddScaled(envelope.gains, copyB.data(), a * gainB[j], s0, channels[j].data(), outFrames);
        }
    }
}

// [SECTION] Loudness

float LoudnessCorrectionDb(float measuredLUFS, float targetLUFS) {
    // Measurements at or below -100, NaN or infinite, and non-finite targets give 0 dB. A target
    // of -14 against -50 asks for 36 dB, clamped to 30.
    if (!(measuredLUFS > -100.0f) || !std::isfinite(targetLUFS)) return 0.0f;
    return std::clamp(targetLUFS - measuredLUFS, -30.0f, 30.0f);
}

void PrintLoudnessLine(float measuredLUFS, float resultLUFS, float gainDb) {
    std::printf("[ExportWAV] LUFS normalise: %.1f \u2192 %.1f LUFS (%.1f dB)\n", measuredLUFS, resultLUFS, gainDb);
    // Flushed so the line shows at once, even when stdout is buffered.
    std::fflush(stdout);
}

}  // namespace korvel
