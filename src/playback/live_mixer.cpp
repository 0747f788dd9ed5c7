// [SECTION] Output hook
// [SECTION] Preview
// [SECTION] Voices
// [SECTION] Block
#include "playback/live_mixer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/flush_denormals.h"
#include "dsp/limiter.h"
#include "dsp/pan.h"
#include "platform/thread_checks.h"
#include "playback/audio_output.h"
#include "playback/voice_mix.h"
#include "playback/voice_snapshot.h"

namespace korvel {

// [SECTION] Output hook

// Stored by the shell (UI thread) before the stream starts; loaded once per
// block by the audio thread.
std::atomic<EngineOutputHookFn> EngineOutputHook{nullptr};

namespace {

// [SECTION] Preview

// Adds the running preview at `masterGain`; advances its position unless a
// new preview was started meanwhile.
void AddPreview(PlaybackEngine& engine, float* left, float* right, std::uint32_t frames, float masterGain,
                int rate) {
    // A preview this mixer has not played starts at its first frame,
    // whatever position a rewind put back (that of the preview before).
    if (const std::uint64_t serial = engine.previewSerial.load(std::memory_order_acquire);
        serial != engine.mixedPreviewSerial) {
        engine.mixedPreviewSerial = serial;
        engine.previewPos.store(0, std::memory_order_release);
    }
    const std::int32_t end = engine.previewEnd.load(std::memory_order_acquire);
    const std::int32_t start = engine.previewPos.load(std::memory_order_acquire);
    if (start >= end) return;
    const PreviewBuffer* buffer = engine.preview.load(std::memory_order_seq_cst);
    if (buffer == nullptr || buffer->samples.empty() || buffer->rate < 1) return;
    const float step = static_cast<float>(buffer->rate) / static_cast<float>(rate);
    const std::size_t size = buffer->samples.size();
    std::int32_t pos = start;
    for (std::uint32_t k = 0; k < frames && pos < end; ++k) {
        const float index = static_cast<float>(pos) * step;
        if (!(index < static_cast<float>(size))) break;
        const float v = masterGain * buffer->samples[static_cast<std::size_t>(index)];
        left[k] += v;
        right[k] += v;
        ++pos;
    }
    std::int32_t expected = start;
    engine.previewPos.compare_exchange_strong(expected, pos, std::memory_order_acq_rel);
}

// [SECTION] Voices

struct GroupPeaks {
    std::array<float, kTrackGroupCount> left = {};
    std::array<float, kTrackGroupCount> right = {};
};

// What a voice plays from: the samples published in its cell.
struct VoiceSource {
    const float* left = nullptr;
    const float* right = nullptr;  // null: mono
    std::size_t usable = 0;        // frames both channels hold
};

VoiceSource SourceOf(const MixVoice& voice) {
    VoiceSource source;
    const StreamedSamples* streamed = voice.cell->samples.load(std::memory_order_acquire);
    if (streamed == nullptr) return source;
    source.left = streamed->left.data();
    source.usable = std::min(streamed->left.size(), static_cast<std::size_t>(std::max(streamed->frameCount, 0)));
    if (streamed->stereo && streamed->frameCount >= 0 &&
        streamed->right.size() >= static_cast<std::size_t>(streamed->frameCount))
        source.right = streamed->right.data();
    return source;
}

// Adds `voice` (already known to overlap the block and to be audible, and to
// start at `startTime`) to the block starting at frame t0. The voices' sum
// carries the master gain; the sends and group peaks do not.
// Kept out of line: inlined into the voice loop, its per-frame values spill
// to the stack and the mix runs about 5 % slower.
[[gnu::noinline]] void MixVoiceIntoBlock(PlaybackEngine& engine, const MixVoice& voice, const VoiceSource& source, float startTime,
                       std::int64_t t0, int rate, float* left, float* right, std::uint32_t n,
                       std::uint32_t sendFrames, GroupPeaks& peaks) {
    const MixerSettings& mix = engine.mix;
    const int g = voice.group;
    const std::size_t usable = source.usable;
    if (usable == 0) return;
    const std::int64_t lastIndex = static_cast<std::int64_t>(usable) - 1;

    // Copies: the loop below writes floats, which a reference would have
    // the compiler load again for every frame.
    const VoiceFades fades = voice.fades;
    const float level = voice.cell->level.load(std::memory_order_relaxed) * mix.groupGain[g];
    const bool stereo = source.right != nullptr;
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    ComputePanGains(voice.azimuth, voice.width, stereo, 0.0f, ll, lr, rl, rr);
    const float send = ReverbSendOf(voice.reverbSend, engine.mixReverb, g);
    const VoiceCurves curves = voice.curves;
    const float masterGain = mix.masterGain;

    const double rateD = static_cast<double>(rate);
    const double b0 = static_cast<double>(t0) / rateD;
    const double b1 = static_cast<double>(t0 + n) / rateD;
    const double start = startTime;
    const float duration = voice.duration;
    const double end = start + static_cast<double>(duration);
    std::int64_t first = start > b0 ? static_cast<std::int64_t>((start - b0) * rateD + 0.5) : 0;
    std::int64_t last = b1 > end ? static_cast<std::int64_t>((end - b0) * rateD + 0.5) : n;
    first = std::clamp<std::int64_t>(first, 0, n);
    last = std::clamp<std::int64_t>(last, first, n);

    // Time inside the voice at the first frame, in seconds and in frames. The
    // read position moves by whole frames, so its fraction stays the same.
    const double t1 = static_cast<double>(t0 + first) / rateD - start;
    const double x1 = std::floor(rateD * t1);
    const float frac = static_cast<float>(rateD * t1 - x1);
    const std::int64_t i1st = static_cast<std::int64_t>(x1);
    const double invRate = 1.0 / rateD;
    // Frames whose read index falls before the voice or past its samples are skipped.
    const std::int64_t from = std::max(first, first - i1st);
    const std::int64_t to = std::min(last, first + (lastIndex - i1st) + 1);
    const float* samplesL = source.left;
    const float* samplesR = source.right;
    float peakL = peaks.left[g];
    float peakR = peaks.right[g];
    for (std::int64_t f = from; f < to; ++f) {
        const std::int64_t steps = f - first;
        const std::int64_t i = i1st + steps;
        const float t = static_cast<float>(t1 + static_cast<double>(steps) * invRate);

        const float a = VoiceEnvelopeGain(fades, curves, duration, level, t);
        const std::int64_t i1 = std::min(i + 1, lastIndex);
        const float sL = ((1.0f - frac) * samplesL[i] + frac * samplesL[i1]) * a;
        float oL = sL * ll;
        float oR = sL * lr;
        if (samplesR != nullptr) {
            const float sR = ((1.0f - frac) * samplesR[i] + frac * samplesR[i1]) * a;
            oL += sR * rl;
            oR += sR * rr;
        }
        left[f] += oL * masterGain;
        right[f] += oR * masterGain;
        peakL = std::max(peakL, std::fabs(oL));
        peakR = std::max(peakR, std::fabs(oR));
        if (f < sendFrames) {
            engine.sendL[f] += oL * send;
            engine.sendR[f] += oR * send;
        }
    }
    peaks.left[g] = peakL;
    peaks.right[g] = peakR;
}

void AdvancePosition(PlaybackEngine& engine, std::int64_t from, std::uint32_t frames) {
    // A locate stored while the block was mixed wins.
    std::int64_t expected = from;
    engine.position.compare_exchange_strong(expected, from + frames, std::memory_order_acq_rel);
}

// The transport's gain `f + 1` frames into a block that began at `from`,
// moving towards `target` by `step` a frame.
float RampGainAt(float from, float target, float step, std::uint32_t f) {
    const float moved = step * static_cast<float>(f + 1);
    return from < target ? std::min(target, from + moved) : std::max(target, from - moved);
}

float RampStep(int rate) { return 1.0f / std::max(1.0f, kTransportRampSeconds * static_cast<float>(rate)); }

// Frames of the video's own sound asked for at a time while it ramps.
constexpr std::uint32_t kHookPieceFrames = 256;

// The video's own sound joins after the limiter (a master mute does not
// silence it), but under the transport's ramp, which began the block at
// `rampFrom`: it too starts, locates and stops with no step.
void AddOutputHook(float* left, float* right, std::uint32_t n, std::int64_t t0, int rate, float rampFrom,
                   bool playing) {
    const EngineOutputHookFn hook = EngineOutputHook.load(std::memory_order_acquire);
    if (hook == nullptr) return;
    const float target = playing ? 1.0f : 0.0f;
    if (rampFrom == target) {
        if (playing) hook(left, right, n, static_cast<double>(t0) / rate, rate);
        return;
    }
    const float step = RampStep(rate);
    std::array<float, kHookPieceFrames> hookL;
    std::array<float, kHookPieceFrames> hookR;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t piece = std::min(kHookPieceFrames, n - done);
        std::fill_n(hookL.begin(), piece, 0.0f);
        std::fill_n(hookR.begin(), piece, 0.0f);
        hook(hookL.data(), hookR.data(), piece, static_cast<double>(t0 + done) / rate, rate);
        for (std::uint32_t k = 0; k < piece; ++k) {
            const float gain = RampGainAt(rampFrom, target, step, done + k);
            left[done + k] += hookL[k] * gain;
            right[done + k] += hookR[k] * gain;
        }
        done += piece;
    }
}

void IdleBlock(PlaybackEngine& engine, float* left, float* right, std::uint32_t n, int rate, bool playing) {
    engine.peakL.store(0.0f, std::memory_order_relaxed);
    engine.peakR.store(0.0f, std::memory_order_relaxed);
    for (int g = 0; g < kTrackGroupCount; ++g) {
        engine.groupPeakL[g].store(0.0f, std::memory_order_relaxed);
        engine.groupPeakR[g].store(0.0f, std::memory_order_relaxed);
    }
    if (!playing && engine.rampGain <= 0.0f) return;
    // The clock runs with nothing built too: the transport follows it, and
    // the video's own sound ramps in and out.
    const std::int64_t t0 = engine.position.load(std::memory_order_acquire);
    const float rampFrom = engine.rampGain;
    engine.rampGain = RampGainAt(rampFrom, playing ? 1.0f : 0.0f, RampStep(rate), n - 1);
    AddOutputHook(left, right, n, t0, rate, rampFrom, playing);
    if (!playing) return;
    RecordBlockPeaks(engine, t0, n, BlockPeaks{});
    AdvancePosition(engine, t0, n);
}

void ApplyRamp(PlaybackEngine& engine, float* left, float* right, std::uint32_t n, int rate, bool playing) {
    const float target = playing ? 1.0f : 0.0f;
    const float step = RampStep(rate);
    const float from = engine.rampGain;
    if (from == target) {
        if (!playing) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
        }
        return;
    }
    for (std::uint32_t f = 0; f < n; ++f) {
        const float gain = RampGainAt(from, target, step, f);
        left[f] *= gain;
        right[f] *= gain;
    }
    engine.rampGain = RampGainAt(from, target, step, n - 1);
}

// The reverb's return for the block's first `frames`: replayed from its
// history where the block is rendered again after a rewind, run afresh (and
// kept) past what it has run.
void RunReverb(PlaybackEngine& engine, std::uint32_t frames) {
    constexpr std::size_t kMask = kReverbHistoryFrames - 1;
    static_assert((kReverbHistoryFrames & kMask) == 0, "the history wraps by mask");
    const auto replay = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frames, engine.reverbFramesRun - engine.reverbFrames));
    for (std::uint32_t f = 0; f < replay; ++f) {
        const std::size_t at = (engine.reverbFrames + f) & kMask;
        engine.returnL[f] = engine.reverbHistoryL[at];
        engine.returnR[f] = engine.reverbHistoryR[at];
    }
    if (replay < frames) {
        ProcessReverb(engine.reverbState, engine.sendL.data() + replay, engine.sendR.data() + replay,
                      engine.returnL.data() + replay, engine.returnR.data() + replay,
                      static_cast<int>(frames - replay));
        for (std::uint32_t f = replay; f < frames; ++f) {
            const std::size_t at = (engine.reverbFrames + f) & kMask;
            engine.reverbHistoryL[at] = engine.returnL[f];
            engine.reverbHistoryR[at] = engine.returnR[f];
        }
        engine.reverbFramesRun = engine.reverbFrames + frames;
    }
    engine.reverbFrames += frames;
}

void ScrubNonFinite(float* samples, std::uint32_t n) {
    for (std::uint32_t f = 0; f < n; ++f)
        if (!std::isfinite(samples[f])) samples[f] = 0.0f;
}

float PeakOf(const float* samples, std::uint32_t n) {
    float peak = 0.0f;
    for (std::uint32_t f = 0; f < n; ++f) peak = std::max(peak, std::fabs(samples[f]));
    return peak;
}

}  // namespace

// [SECTION] Block

void MixPlaybackBlock(PlaybackEngine& engine, float* left, float* right, std::uint32_t n) {
    KORVEL_CHECK_THREAD(audio);  // the mixer's own fields have no lock
    struct CountBlock {
        PlaybackEngine& engine;
        ~CountBlock() { engine.blocksFinished.fetch_add(1, std::memory_order_acq_rel); }
    } countBlock{engine};
    // Before the preview is read: the UI frees a retired one when no block is under way.
    engine.blocksStarted.fetch_add(1, std::memory_order_seq_cst);

    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    ApplyPendingMixerChanges(engine);
    const int rate = engine.mixSampleRate.load(std::memory_order_acquire);
    if (rate < 1) return;
    if (engine.limiterReset.exchange(false, std::memory_order_acq_rel)) engine.limiterEnvelope = 0.0f;
    if (engine.mixLimiterRate != rate) {
        PrepareLimiterSettings(engine.mixLimiter, rate);
        engine.mixLimiterRate = rate;
    }
    const MixerSettings& mix = engine.mix;

    AddPreview(engine, left, right, n, mix.masterGain, rate);

    // The transport once per block: the block belongs to one record, which
    // the output's stamp reads back. A start or a locate while playing
    // ramps in from silence (the output fades out what came before).
    const TransportRecord transport = engine.transport.load(std::memory_order_acquire);
    const bool playing = TransportPlays(transport);
    if (TransportLocates(transport) != TransportLocates(engine.mixedTransport)) {
        // A locate: its place, even where a rewind between its two stores put
        // the old position back, and none of the old place's reverb return
        // replayed (its clear may land only at the next block).
        engine.position.store(engine.locatedAt.load(std::memory_order_acquire), std::memory_order_release);
        engine.reverbFramesRun = engine.reverbFrames;
        if (playing) engine.rampGain = 0.0f;
    }
    engine.mixedTransport = transport;
    if (!playing && engine.rampGain <= 0.0001f) {
        engine.rampGain = 0.0f;
        IdleBlock(engine, left, right, n, rate, playing);
        return;
    }
    if (!engine.ready.load(std::memory_order_acquire)) {
        IdleBlock(engine, left, right, n, rate, playing);
        return;
    }

    // The voices as last published: a writer never holds what this reads,
    // and what it replaces stays until this block is over.
    const VoiceSnapshot* snapshot = engine.mixVoices.load(std::memory_order_seq_cst);
    if (snapshot == nullptr) {
        IdleBlock(engine, left, right, n, rate, playing);
        return;
    }

    const std::uint32_t sendFrames = std::min<std::uint32_t>(n, kReverbBlockFrames);
    std::fill_n(engine.sendL.begin(), sendFrames, 0.0f);
    std::fill_n(engine.sendR.begin(), sendFrames, 0.0f);

    const std::int64_t t0 = engine.position.load(std::memory_order_acquire);
    const double b0 = static_cast<double>(t0) / rate;
    const double b1 = static_cast<double>(t0 + n) / rate;
    GroupPeaks peaks;
    std::int32_t k = 0;  // the voice's place in the list, as the solo names it
    for (const std::shared_ptr<const VoiceChunk>& chunk : snapshot->chunks) {
        for (const MixVoice& voice : chunk->voices) {
            const std::int32_t index = k++;
            if (!VoiceSelected(voice.cell->muted.load(std::memory_order_relaxed), index, mix.soloVoice)) continue;
            const float startTime = voice.cell->startTime.load(std::memory_order_relaxed);
            if (startTime >= b1 || b0 >= static_cast<double>(startTime) + voice.duration) continue;
            if (!GroupAudible(mix, voice.group)) continue;
            // A released voice plays what was streamed in for it, if anything.
            const VoiceSource source = SourceOf(voice);
            NoteVoiceSamples(engine, static_cast<std::size_t>(index), source.usable > 0);
            if (source.usable == 0) continue;
            MixVoiceIntoBlock(engine, voice, source, startTime, t0, rate, left, right, n, sendFrames, peaks);
        }
    }

    // The return joins after the master gain: the fader does not act on it.
    if (engine.mixReverb.enabled && sendFrames > 0) {
        ConfigureReverb(engine.reverbState, engine.mixReverb);
        RunReverb(engine, sendFrames);
        for (std::uint32_t f = 0; f < sendFrames; ++f) {
            left[f] += engine.returnL[f];
            right[f] += engine.returnR[f];
        }
    }

    const float rampFrom = engine.rampGain;
    ApplyRamp(engine, left, right, n, rate, playing);
    ScrubNonFinite(left, n);
    ScrubNonFinite(right, n);
    LimitStereoRunning(engine.mixLimiter, engine.limiterEnvelope, left, right, n);

    if (mix.masterMute) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
    }
    const float blockPeakL = PeakOf(left, n);
    const float blockPeakR = PeakOf(right, n);
    engine.peakL.store(blockPeakL, std::memory_order_relaxed);
    engine.peakR.store(blockPeakR, std::memory_order_relaxed);
    BlockPeaks blockPeaks{blockPeakL, blockPeakR};
    for (int g = 0; g < kTrackGroupCount; ++g) {
        engine.groupPeakL[g].store(peaks.left[g], std::memory_order_relaxed);
        engine.groupPeakR[g].store(peaks.right[g], std::memory_order_relaxed);
        blockPeaks[GroupMeterChannel(g, 0)] = peaks.left[g];
        blockPeaks[GroupMeterChannel(g, 1)] = peaks.right[g];
    }
    if (playing) RecordBlockPeaks(engine, t0, n, blockPeaks);
    AddOutputHook(left, right, n, t0, rate, rampFrom, playing);
    // The fade-out after a stop plays where the transport stopped: the
    // stopped clock stays put.
    if (playing) AdvancePosition(engine, t0, n);
}

void MarkPlaybackRender(const PlaybackEngine& engine, EngineMark& mark) {
    // The record before the position, as the mixer reads them.
    mark.transport = engine.transport.load(std::memory_order_acquire);
    mark.mixedTransport = engine.mixedTransport;
    mark.position = engine.position.load(std::memory_order_acquire);
    mark.rampGain = engine.rampGain;
    mark.limiterEnvelope = engine.limiterEnvelope;
    mark.previewSerial = engine.mixedPreviewSerial;
    mark.previewPos = engine.previewPos.load(std::memory_order_acquire);
    mark.reverbFrames = engine.reverbFrames;
}

bool RewindPlaybackRender(PlaybackEngine& engine, const EngineMark& mark) {
    // A cue since the mark starts anew: nothing of the earlier one is
    // rendered again.
    if (engine.transport.load(std::memory_order_acquire) != mark.transport) return false;
    if (engine.reverbFramesRun - mark.reverbFrames > kReverbHistoryFrames) return false;
    // Whatever other threads change meanwhile (a locate's record, a clear, a
    // new preview) is taken up again by the next block, from the mixer's own
    // state put back here: nothing of it is lost to this store.
    engine.position.store(mark.position, std::memory_order_release);
    engine.mixedTransport = mark.mixedTransport;
    engine.rampGain = mark.rampGain;
    engine.limiterEnvelope = mark.limiterEnvelope;
    engine.reverbFrames = mark.reverbFrames;
    engine.mixedPreviewSerial = mark.previewSerial;
    engine.previewPos.store(mark.previewPos, std::memory_order_release);
    return true;
}

AudioRewind LivePlaybackRewind() {
    AudioRewind rewind;
    rewind.changes = [] { return LivePlaybackEngine.liveChanges.load(std::memory_order_acquire); };
    rewind.mark = [](EngineMark& mark) { MarkPlaybackRender(LivePlaybackEngine, mark); };
    rewind.rewind = [](const EngineMark& mark) { return RewindPlaybackRender(LivePlaybackEngine, mark); };
    return rewind;
}

void AudioRenderCallback(float* left, float* right, std::uint32_t frames) {
    EnableFlushDenormals();
    MixPlaybackBlock(LivePlaybackEngine, left, right, frames);
}

}  // namespace korvel
