// [SECTION] Engine global
// [SECTION] Voice list
// [SECTION] Publishing the voices
// [SECTION] Play position
// [SECTION] Audition preview
// [SECTION] Reverb macro
// [SECTION] Display meters
#include "playback/playback_engine.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/live_trace.h"
#include "playback/voice_snapshot.h"

namespace korvel {

// [SECTION] Engine global

PlaybackEngine LivePlaybackEngine;

// [SECTION] Voice list

namespace {

// A voice carries its overview (tens of kilobytes): a large project's list
// is hundreds of megabytes, touched first as a rebuild appends. In pages of
// 2 MB that costs a few hundred faults instead of tens of thousands, each
// dear on a virtual machine. Only a hint: the kernel may decline.
void AskForLargePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (data == nullptr || last <= first) return;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void PrepareVoices(PlaybackEngine& engine, int sampleRate, int capacity) {
    // Before the lock, so the audio thread stops mixing at once instead of
    // contending for it.
    engine.ready.store(false, std::memory_order_release);
    engine.voiceCount.store(0, std::memory_order_release);
    engine.voicesRendered.store(0, std::memory_order_release);

    const VoiceListEdit edit(engine);
    engine.sampleRate = sampleRate;
    engine.mixSampleRate.store(sampleRate, std::memory_order_release);
    PrepareLimiterSettings(engine.limiter, sampleRate);
    engine.limiterReset.store(true, std::memory_order_release);
    // Swapping with empty vectors frees the samples; clear() would keep the
    // capacity of the old list's storage.
    std::vector<Voice>().swap(engine.voices);
    engine.voices.reserve(static_cast<std::size_t>(capacity > 0 ? capacity : 256));
    AskForLargePages(engine.voices.data(), engine.voices.capacity() * sizeof(Voice));
    engine.voiceFadeIns.clear();
    engine.voiceFadeOuts.clear();
}

void AppendVoice(PlaybackEngine& engine, Voice voice, float fadeIn, float fadeOut) {
    // Growing moves every voice, so it waits for a drawing UI; an append
    // within the reserved room does not.
    std::unique_lock<std::mutex> storage;
    std::unique_lock lock(engine.voiceMutex);
    if (engine.voices.size() == engine.voices.capacity()) {
        engine.voiceMutex.ChangedNothing();
        lock.unlock();
        storage = std::unique_lock(engine.voiceStorageMutex);
        lock.lock();
    }
    // The voices before it stay as they were: the mix and the streaming pass
    // keep what they have of them.
    engine.voiceMutex.ChangedOnlyFrom(engine.voices.size());
    engine.voiceFadeIns.push_back(fadeIn);
    engine.voiceFadeOuts.push_back(fadeOut);
    engine.voices.push_back(std::move(voice));
    engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
}

// Searched in eight lanes the compiler vectorizes. Each lane starts from the
// first peak, so a later NaN is passed over in every lane as the single
// search passes it over.
float LargestOverviewPeak(const Voice& voice) {
    constexpr std::size_t kLanes = 8;
    static_assert(kVoiceOverviewBins % kLanes == 0);
    const float* peaks = voice.overviewPeak.data();
    std::array<float, kLanes> lanes;
    lanes.fill(peaks[0]);
    for (std::size_t i = 0; i < voice.overviewPeak.size(); i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) lanes[k] = lanes[k] < peaks[i + k] ? peaks[i + k] : lanes[k];
    float largest = lanes[0];
    for (const float lane : lanes) largest = largest < lane ? lane : largest;
    return largest;
}

void KeepLargestOverviewPeak(Voice& voice) { voice.largestPeak = LargestOverviewPeak(voice); }

// [SECTION] Publishing the voices

namespace {

// The values a drag, a fader or a mute changes, into the voice's cell. Noted
// by whoever calls it: a live-values edit as it ends, the voice list's
// publication after the snapshot.
void StoreLiveValues(Voice& voice) {
    voice.streamed.StoreLiveValues(voice.startTime, VoiceBaseLevel(voice), voice.muted);
}

std::size_t CurvePointsOf(const VoiceCurves& curves) {
    std::size_t n = 0;
    if (curves.intGain != nullptr) n += kCurvePoints;
    if (curves.fillGain != nullptr) n += kFillGainPoints;
    if (curves.deconGain != nullptr) n += kDeconGainPoints;
    return n;
}

const float* KeepPoints(std::vector<float>& storage, const float* points, std::size_t count) {
    if (points == nullptr) return nullptr;
    const std::size_t at = storage.size();
    storage.insert(storage.end(), points, points + count);  // within the reserved room: nothing moves
    return storage.data() + at;
}

std::shared_ptr<const VoiceChunk> BuildVoiceChunk(PlaybackEngine& engine, std::size_t from, std::size_t to) {
    auto chunk = std::make_shared<VoiceChunk>();
    chunk->voices.reserve(to - from);
    chunk->cells.reserve(to - from);
    std::size_t points = 0;
    for (std::size_t k = from; k < to; ++k) points += CurvePointsOf(PrepareVoiceCurves(engine.voices[k]));
    chunk->curvePoints.reserve(points);
    // The live engine's samples move, as the streaming pass moves them: its
    // exports and bounces load released voices again first. Any other
    // engine (an export's own, a preview's) keeps its voices' samples and
    // the mix reads a copy.
    const bool keepOwn = &engine != &LivePlaybackEngine;
    for (std::size_t k = from; k < to; ++k) {
        Voice& voice = engine.voices[k];
        if (auto replaced = OwnSamplesIntoCell(voice, keepOwn))
            RetireVoiceData(engine, std::shared_ptr<const StreamedSamples>(std::move(replaced)));
        StoreLiveValues(voice);
        MixVoice mixed;
        const std::shared_ptr<VoiceCell>& cell = voice.streamed.Cell();
        mixed.cell = cell.get();
        chunk->cells.push_back(cell);
        mixed.duration = voice.duration;
        mixed.azimuth = voice.azimuth;
        mixed.width = voice.width;
        mixed.reverbSend = voice.reverbSend;
        mixed.group = VoiceGroupIndex(voice);
        mixed.fades = EngineVoiceFades(engine, k, voice);
        mixed.curves = PrepareVoiceCurves(voice);
        if (mixed.curves.eventCurve != nullptr) chunk->eventCurves.push_back(voice.eventCurve);
        mixed.curves.intGain = KeepPoints(chunk->curvePoints, mixed.curves.intGain, kCurvePoints);
        mixed.curves.fillGain = KeepPoints(chunk->curvePoints, mixed.curves.fillGain, kFillGainPoints);
        mixed.curves.deconGain = KeepPoints(chunk->curvePoints, mixed.curves.deconGain, kDeconGainPoints);
        chunk->voices.push_back(mixed);
    }
    return chunk;
}

// The chunks of `previous` that lie wholly below `unchangedBelow` are shared;
// the rest are built from the list.
std::shared_ptr<const VoiceSnapshot> BuildVoiceSnapshot(PlaybackEngine& engine, const VoiceSnapshot* previous,
                                                        std::size_t unchangedBelow) {
    auto snapshot = std::make_shared<VoiceSnapshot>();
    const std::size_t count = engine.voices.size();
    snapshot->voiceCount = count;
    snapshot->chunks.reserve((count + kVoiceChunkSize - 1) / kVoiceChunkSize);
    std::size_t kept = 0;
    if (previous != nullptr) {
        const std::size_t whole = std::min({unchangedBelow, count, previous->voiceCount}) / kVoiceChunkSize;
        for (; kept < whole; ++kept) snapshot->chunks.push_back(previous->chunks[kept]);
    }
    for (std::size_t from = kept * kVoiceChunkSize; from < count; from += kVoiceChunkSize)
        snapshot->chunks.push_back(BuildVoiceChunk(engine, from, std::min(count, from + kVoiceChunkSize)));
    return snapshot;
}

}  // namespace

std::unique_ptr<const StreamedSamples> OwnSamplesIntoCell(Voice& voice, bool keepOwn) {
    if (voice.unloaded || (keepOwn && voice.streamed.Load() != nullptr)) return nullptr;
    auto own = std::make_unique<StreamedSamples>();
    own->stereo = voice.stereo;
    own->frameCount = voice.frameCount;
    own->silentStandIn = voice.silentStandIn;
    if (keepOwn) {
        own->left = voice.samplesL;
        own->right = voice.samplesR;
    } else {
        own->left = std::move(voice.samplesL);
        own->right = std::move(voice.samplesR);
        voice.samplesL = {};
        voice.samplesR = {};
        voice.unloaded = true;
    }
    return voice.streamed.Exchange(std::move(own));
}

LiveValuesEdit::LiveValuesEdit(PlaybackEngine& engine) : engine_(engine), lock_(engine.voiceMutex) {}

LiveValuesEdit::~LiveValuesEdit() {
    if (published_) NoteLiveChange(engine_);
}

void PublishVoiceValues(LiveValuesEdit& edit, Voice& voice) {
    StoreLiveValues(voice);
    edit.published_ = true;
}

void PublishVoicesLocked(PlaybackEngine& engine, std::size_t unchangedBelow) {
    // Not ready: the audio thread mixes nothing, and a rebuild appending
    // voice after voice builds no snapshot per voice.
    std::shared_ptr<const VoiceSnapshot> next;
    if (engine.ready.load(std::memory_order_acquire))
        next = BuildVoiceSnapshot(engine, engine.mixVoicesOwned.get(), unchangedBelow);
    // Sequentially consistent, like the block counts: a block that begins
    // after a collect saw none under way loads this pointer.
    engine.mixVoices.store(next.get(), std::memory_order_seq_cst);
    std::shared_ptr<const VoiceSnapshot> old = std::exchange(engine.mixVoicesOwned, std::move(next));
    RetireVoiceData(engine, std::move(old));
    NoteLiveChange(engine);
}

void MarkVoicesReady(PlaybackEngine& engine) {
    std::lock_guard lock(engine.voiceMutex);
    engine.ready.store(true, std::memory_order_release);
}

std::uint64_t RetireMark(const PlaybackEngine& engine) {
    return engine.blocksFinished.load(std::memory_order_seq_cst);
}

RetireCheck ReadRetireCheck(const PlaybackEngine& engine) {
    // Started first: equal counts then mean no block was under way after the
    // swap, and a later block reads only what is published.
    const std::uint64_t started = engine.blocksStarted.load(std::memory_order_seq_cst);
    const std::uint64_t finished = engine.blocksFinished.load(std::memory_order_seq_cst);
    return {finished, started == finished};
}

void RetireVoiceData(PlaybackEngine& engine, std::shared_ptr<const void> data) {
    if (data) {
        const std::uint64_t mark = RetireMark(engine);
        std::lock_guard lock(engine.retiredMutex);
        engine.retired.push_back({std::move(data), mark});
    }
    CollectRetiredVoiceData(engine);
}

void CollectRetiredVoiceData(PlaybackEngine& engine) {
    std::vector<RetiredVoiceData> freed;
    {
        const RetireCheck check = ReadRetireCheck(engine);
        std::lock_guard lock(engine.retiredMutex);
        const auto kept = std::partition(engine.retired.begin(), engine.retired.end(),
                                         [&](const RetiredVoiceData& r) { return !check.Free(r.blockMark); });
        std::move(kept, engine.retired.end(), std::back_inserter(freed));
        engine.retired.erase(kept, engine.retired.end());
    }
    // Freed after the lock: a snapshot may hold the last reference to many cells.
}

// [SECTION] Play position

void SetPlaybackSampleRate(PlaybackEngine& engine, int sampleRate) {
    const UncountedVoiceLock lock(engine.voiceMutex);
    engine.sampleRate = sampleRate;
    PrepareLimiterSettings(engine.limiter, sampleRate);
    engine.mixSampleRate.store(sampleRate, std::memory_order_release);
}

namespace {

// Moves the position; whether it moved.
bool MovePosition(PlaybackEngine& engine, double seconds) {
    double frames = static_cast<double>(engine.sampleRate) * seconds;
    if (!std::isfinite(frames)) frames = frames > 0.0 ? 9.0e18 : 0.0;  // NaN lands at 0
    frames = std::clamp(frames, -9.0e18, 9.0e18);
    const auto to = static_cast<std::int64_t>(frames);
    // The floor first: a reader between the two stores sees the old position
    // held at the new floor, never the new position under the old one.
    engine.locatedAt.store(to, std::memory_order_release);
    return engine.position.exchange(to, std::memory_order_acq_rel) != to;
}

}  // namespace

void SetTransport(PlaybackEngine& engine, double seconds, bool playing) {
    const bool moved = MovePosition(engine, seconds);
    // The record after the position, so that a mixer that reads the new
    // record reads the new position too; the mixer starts a new locate count
    // at locatedAt all the same, so a rewind that puts the old position back
    // between the two stores loses no locate. A stopped transport is located
    // every frame where it already is: that is no cue.
    ChangeTransport(engine.transport, playing, moved);
    // The audio thread may be inside ProcessReverb: it clears the tail itself
    // before its next block.
    RequestReverbClear(engine.reverbRequests);
}

void LocatePlayback(PlaybackEngine& engine, double seconds) {
    // The play bit is left to the record: a start or a stop made by another
    // thread while this locates stays.
    if (MovePosition(engine, seconds)) LocateTransport(engine.transport);
    RequestReverbClear(engine.reverbRequests);
}

void ChangePlaybackSampleRate(PlaybackEngine& engine, int sampleRate, double seconds) {
    if (sampleRate == engine.sampleRate.load()) return;
    // The rate first: the locate counts `seconds` in the new rate's frames.
    SetPlaybackSampleRate(engine, sampleRate);
    LocatePlayback(engine, seconds);
}

void SetEnginePlaying(PlaybackEngine& engine, bool playing) { ChangeTransport(engine.transport, playing, false); }

bool EnginePlaying(const PlaybackEngine& engine) {
    return TransportAskedToPlay(engine.transport.load(std::memory_order_acquire));
}

std::uint64_t EngineLocates(const PlaybackEngine& engine) {
    return TransportLocates(engine.transport.load(std::memory_order_acquire));
}

void NoteLiveChange(PlaybackEngine& engine) {
    engine.liveChanges.fetch_add(1, std::memory_order_release);
    LiveTrace("noted");
}

double GetPlaybackTime(const PlaybackEngine& engine, const HeardPosition* heard) {
    const std::int32_t rate = engine.sampleRate.load();
    if (rate < 1) return 0.0;
    if (heard == nullptr) return static_cast<double>(engine.position.load(std::memory_order_acquire)) / rate;
    // The count before the floor: a locate raises it after storing the floor.
    const std::uint64_t serial = EngineLocates(engine);
    const double floor = static_cast<double>(engine.locatedAt.load(std::memory_order_acquire));
    if (!heard->valid || heard->serial != serial) return floor / rate;
    return std::max(heard->frame, floor) / rate;
}

OutputStamp EngineOutputStamp(const PlaybackEngine& engine) {
    OutputStamp stamp;
    stamp.transport = engine.mixedTransport;
    stamp.frame = engine.position.load(std::memory_order_acquire);
    return stamp;
}

float StepPlayheadFrames(float playhead, float fps, float duration, int frames) {
    const float t = playhead + static_cast<float>(frames) / fps;
    if (std::isnan(t)) return playhead;
    if (t < 0.0f) return 0.0f;
    return std::min(t, std::max(duration, 0.0f));
}

// [SECTION] Audition preview

bool StartPreview(PlaybackEngine& engine, std::vector<float> samples, int rate) {
    const std::int32_t engineRate = engine.sampleRate.load();
    if (rate < 1 || samples.empty() || engineRate < 1) return false;
    engine.previewEnd.store(0, std::memory_order_release);

    auto buffer = std::make_unique<PreviewBuffer>();
    buffer->samples = std::move(samples);
    buffer->rate = rate;
    const double outputFrames =
        std::floor(static_cast<double>(buffer->samples.size()) * engineRate / rate);
    const auto end = static_cast<std::int32_t>(
        std::min(outputFrames, static_cast<double>(std::numeric_limits<std::int32_t>::max())));

    // Sequentially consistent, like the block counts: a block that begins
    // after CollectRetiredPreviews saw none under way loads this pointer.
    engine.preview.store(buffer.get(), std::memory_order_seq_cst);
    if (engine.previewOwned) engine.previewRetired.push_back({std::move(engine.previewOwned), RetireMark(engine)});
    engine.previewOwned = std::move(buffer);
    engine.previewPos.store(0, std::memory_order_release);
    engine.previewSerial.fetch_add(1, std::memory_order_acq_rel);
    engine.previewEnd.store(end, std::memory_order_release);
    NoteLiveChange(engine);
    CollectRetiredPreviews(engine);
    return true;
}

void StopPreview(PlaybackEngine& engine) {
    engine.previewEnd.store(0, std::memory_order_release);
    NoteLiveChange(engine);
}

bool IsPreviewRunning(const PlaybackEngine& engine) {
    return engine.previewPos.load(std::memory_order_acquire) < engine.previewEnd.load(std::memory_order_acquire);
}

void CollectRetiredPreviews(PlaybackEngine& engine) {
    const RetireCheck check = ReadRetireCheck(engine);
    std::erase_if(engine.previewRetired, [&check](const RetiredPreview& r) { return check.Free(r.blockMark); });
}

// [SECTION] Reverb macro

void ApplyReverbMacro(ReverbSettings& settings) {
    struct Preset {
        float size, decay, damping, preDelay, diffusion, modulation;
    };
    static constexpr Preset kPresets[5] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f},
        {0.4f, 0.1f, 0.4f, 0.01f, 0.7f, 0.25f},
        {0.6f, 0.35f, 0.2f, 0.015f, 0.7f, 0.3f},
        {0.75f, 0.65f, 0.45f, 0.026f, 0.8f, 0.5f},
        {1.0f, 1.0f, 0.08f, 0.06f, 0.9f, 0.8f},
    };
    const float macro = std::isnan(settings.macro) ? 0.0f : std::clamp(settings.macro, 0.0f, 1.0f);
    const int segment = std::min(static_cast<int>(4.0f * macro), 3);
    const float t = 4.0f * macro - static_cast<float>(segment);
    const Preset& a = kPresets[segment];
    const Preset& b = kPresets[segment + 1];
    auto mix = [t](float from, float to) { return from + (to - from) * t; };
    settings.size = mix(a.size, b.size);
    settings.decay = mix(a.decay, b.decay);
    settings.damping = mix(a.damping, b.damping);
    settings.preDelay = mix(a.preDelay, b.preDelay);
    settings.diffusion = mix(a.diffusion, b.diffusion);
    settings.modulation = mix(a.modulation, b.modulation);
}

// [SECTION] Display meters

namespace {

constexpr float kMeterAttackSeconds = 0.015f;
constexpr float kMeterReleaseSeconds = 0.28f;
constexpr float kMeterHoldSeconds = 1.5f;

void FollowPeak(float peak, float dt, float& level, float& hold, float& holdTimer) {
    const float releaseStep = 1.0f - std::exp(-dt / kMeterReleaseSeconds);
    const float tau = peak > level ? kMeterAttackSeconds : kMeterReleaseSeconds;
    level += (peak - level) * (1.0f - std::exp(-dt / tau));
    if (peak > hold) {
        hold = peak;
        holdTimer = kMeterHoldSeconds;
        return;
    }
    holdTimer = std::max(0.0f, holdTimer - dt);
    if (holdTimer <= 0.0f) hold = std::max(level, hold + (level - hold) * releaseStep);
}

float MeterPeak(float peak, bool playing) {
    return playing && std::isfinite(peak) ? std::fabs(peak) : 0.0f;
}

}  // namespace

void RecordBlockPeaks(PlaybackEngine& engine, std::int64_t start, std::uint32_t frames, const BlockPeaks& peaks) {
    BlockPeakHistory& h = engine.peakHistory;
    const std::uint32_t i = h.next;
    h.next = (i + 1) % kPeakHistoryBlocks;
    // The start is withdrawn first and stored last: a reader that finds the
    // same start before and after reading the peaks read one block's.
    h.start[i].store(-1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    h.frames[i].store(frames, std::memory_order_relaxed);
    for (int c = 0; c < kMeterChannels; ++c) h.peaks[i][c].store(peaks[c], std::memory_order_relaxed);
    h.start[i].store(start, std::memory_order_release);
}

void NoteVoiceSamples(PlaybackEngine& engine, std::size_t index, bool hasSamples) {
    const std::size_t word = index / 64;
    if (word >= kStarvedVoiceWords) {
        if (!hasSamples) engine.starvedVoices.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    std::uint64_t& marks = engine.starvedVoiceMarks[word];
    if (hasSamples) {
        marks &= ~bit;
    } else if ((marks & bit) == 0) {
        marks |= bit;
        engine.starvedVoices.fetch_add(1, std::memory_order_relaxed);
    }
}

float MeterSourcePeak(const PlaybackEngine& engine, int channel) {
    const std::int64_t frame = engine.meterFrame;
    if (frame >= 0) {
        const BlockPeakHistory& h = engine.peakHistory;
        for (std::size_t i = 0; i < kPeakHistoryBlocks; ++i) {
            const std::int64_t start = h.start[i].load(std::memory_order_acquire);
            if (start < 0 || frame < start) continue;
            const std::uint32_t frames = h.frames[i].load(std::memory_order_relaxed);
            const float peak = h.peaks[i][channel].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (h.start[i].load(std::memory_order_relaxed) != start) continue;
            if (frame < start + static_cast<std::int64_t>(frames)) return peak;
        }
    }
    if (channel < 2) return (channel == 0 ? engine.peakL : engine.peakR).load(std::memory_order_relaxed);
    const int group = (channel - 2) / 2;
    return ((channel - 2) % 2 == 0 ? engine.groupPeakL : engine.groupPeakR)[group].load(std::memory_order_relaxed);
}

void UpdateMixerMeters(PlaybackEngine& engine, float dt) {
    if (!(dt > 0.0f) || !std::isfinite(dt)) return;
    const bool playing = EnginePlaying(engine);
    FollowPeak(MeterPeak(MeterSourcePeak(engine, 0), playing), dt, engine.meterLevelL, engine.meterHoldL, engine.meterHoldTimer);
    // Both master holds share one timer: the right channel's peak restarts it
    // only when the left did not.
    float timerR = engine.meterHoldTimer;
    FollowPeak(MeterPeak(MeterSourcePeak(engine, 1), playing), dt, engine.meterLevelR, engine.meterHoldR, timerR);
    engine.meterHoldTimer = std::max(engine.meterHoldTimer, timerR);
    for (int g = 0; g < kTrackGroupCount; ++g) {
        float& timer = engine.groupMeterHoldTimer[g];
        float timerGroupR = timer;
        FollowPeak(MeterPeak(MeterSourcePeak(engine, GroupMeterChannel(g, 0)), playing), dt, engine.groupMeterLevelL[g],
                   engine.groupMeterHoldL[g], timer);
        FollowPeak(MeterPeak(MeterSourcePeak(engine, GroupMeterChannel(g, 1)), playing), dt, engine.groupMeterLevelR[g],
                   engine.groupMeterHoldR[g], timerGroupR);
        timer = std::max(timer, timerGroupR);
    }
}

}  // namespace korvel
