#pragma once
// The playback engine: rendered voices ready to mix, the mixer settings, the
// reverb, the output limiter, the meters, the play position and a one-shot
// audition preview. A plain record with free functions.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "dsp/limiter.h"
#include "dsp/reverb.h"
#include "playback/mixer_publishing.h"
#include "playback/output_clock.h"
#include "project/event.h"
#include "project/layer.h"

namespace korvel {

inline constexpr int kVoiceOverviewBins = 2048;
// Fade lengths used when a voice has no entry in the engine's fade lists.
inline constexpr float kDefaultVoiceFadeIn = 0.04f;
inline constexpr float kDefaultVoiceFadeOut = 0.05f;
inline constexpr int kVoiceMaxSeams = 256;
inline constexpr int kVoiceMaxSplices = 65;
// The send and return buffers bound the reverb to this many frames a block.
inline constexpr int kReverbBlockFrames = 4096;
// Frames of the reverb's return kept for replay: the output's whole queue at
// 192 kHz.
inline constexpr std::size_t kReverbHistoryFrames = std::size_t{1} << 17;

// The audio thread reads and advances the play position without a lock.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Samples streamed in for a released voice, for live playback only.
// Immutable once published.
struct StreamedSamples {
    std::vector<float> left;   // left, or the mono signal
    std::vector<float> right;  // right; used only when it holds frameCount samples
    bool stereo = false;
    std::int32_t frameCount = 0;
    bool silentStandIn = false;
};

// What the audio thread reads of one voice besides its snapshot record: the
// samples it plays and the values a drag, a fader or a mute changes at any
// frame. One
// cell per voice, shared by the voice and by every published snapshot that
// lists it, so that it outlives a voice removed while a block still reads it.
struct VoiceCell {
    VoiceCell() = default;
    VoiceCell(const VoiceCell&) = delete;
    VoiceCell& operator=(const VoiceCell&) = delete;
    ~VoiceCell() { delete samples.load(std::memory_order_relaxed); }

    std::atomic<const StreamedSamples*> samples{nullptr};
    std::atomic<float> startTime{0.0f};  // seconds
    std::atomic<float> level{1.0f};      // gain * normGain * eventGain
    std::atomic<bool> muted{false};
};
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A voice's handle on its cell: the samples the mix plays (streamed in or
// the voice's own, published by pointer) and its live values (start, level,
// mute).
// The streaming pass (UI thread) swaps the samples without the voice
// lock and retires what it replaced until the audio thread has moved past it
// (RetireVoiceData); the audio thread only loads. Moving a voice moves its
// cell; a copy of a voice copies the samples into a cell of its own.
class VoiceCellHandle {
public:
    VoiceCellHandle() : cell_(std::make_shared<VoiceCell>()) {}
    VoiceCellHandle(const VoiceCellHandle& other) : cell_(CopyOf(other)) {}
    VoiceCellHandle(VoiceCellHandle&& other) noexcept = default;
    VoiceCellHandle& operator=(const VoiceCellHandle& other) {
        if (this != &other) cell_ = CopyOf(other);
        return *this;
    }
    VoiceCellHandle& operator=(VoiceCellHandle&& other) noexcept = default;

    const StreamedSamples* Load() const {
        return cell_ ? cell_->samples.load(std::memory_order_acquire) : nullptr;
    }
    // Publishes `next` and hands back what was published before.
    std::unique_ptr<const StreamedSamples> Exchange(std::unique_ptr<const StreamedSamples> next) {
        if (!cell_) cell_ = std::make_shared<VoiceCell>();
        return std::unique_ptr<const StreamedSamples>(cell_->samples.exchange(next.release(), std::memory_order_seq_cst));
    }
    // The live values, stored for the audio thread without a new snapshot.
    void StoreLiveValues(float startTime, float level, bool muted) {
        if (!cell_) cell_ = std::make_shared<VoiceCell>();
        cell_->startTime.store(startTime, std::memory_order_relaxed);
        cell_->level.store(level, std::memory_order_relaxed);
        cell_->muted.store(muted, std::memory_order_relaxed);
    }
    float StartTime() const { return cell_ ? cell_->startTime.load(std::memory_order_relaxed) : 0.0f; }
    // For the publisher: the cell a snapshot shares (created if moved from).
    const std::shared_ptr<VoiceCell>& Cell() {
        if (!cell_) cell_ = std::make_shared<VoiceCell>();
        return cell_;
    }

private:
    static std::shared_ptr<VoiceCell> CopyOf(const VoiceCellHandle& other) {
        auto cell = std::make_shared<VoiceCell>();
        if (const StreamedSamples* samples = other.Load()) cell->samples.store(new StreamedSamples(*samples));
        if (other.cell_) {
            cell->startTime.store(other.cell_->startTime.load(std::memory_order_relaxed));
            cell->level.store(other.cell_->level.load(std::memory_order_relaxed));
            cell->muted.store(other.cell_->muted.load(std::memory_order_relaxed));
        }
        return cell;
    }
    std::shared_ptr<VoiceCell> cell_;
};

struct PlaybackEngine;

// Publishes the voice list as a new snapshot (or none while the engine is not
// ready) and retires the one it replaces. What it published for the voices
// below `unchangedBelow` is kept: only the rest is built again. The caller
// holds voiceMutex.
void PublishVoicesLocked(PlaybackEngine& engine, std::size_t unchangedBelow);

// The voice lock: every writer, and every reader but the audio thread, which
// never takes it (it reads the published snapshot). A hold taken with lock()
// is a change of the list: on release it counts one edit and publishes a new
// snapshot; the streaming pass reads the voice list again only when the
// count has moved. A hold that changes no more than the live values (gain,
// start while dragging, mute), or only reads, takes UncountedVoiceLock instead and
// counts nothing. A command that changes the list several times holds the
// publication back (VoicePublishBatch): the mix gets the list once, after.
class VoiceMutex {
public:
    static constexpr std::size_t kNothingChanged = static_cast<std::size_t>(-1);

    explicit VoiceMutex(PlaybackEngine& owner) : owner_(owner) {}
    void lock() {
        mutex_.lock();
        counted_ = true;
        changedFrom_ = 0;
        movedFrom_ = 0;
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        counted_ = false;
        return true;
    }
    void unlock() {
        if (counted_) {
            unpublishedFrom_ = std::min(unpublishedFrom_, changedFrom_);
            unreadFrom_ = std::min(unreadFrom_, movedFrom_);
            if (batches_ == 0) PublishLocked();
            edits_.fetch_add(1, std::memory_order_release);
        }
        mutex_.unlock();
    }
    // The holder's edit left every voice below `count` as it was (it only
    // appended): what was published and read of them is kept.
    void ChangedOnlyFrom(std::size_t count) {
        changedFrom_ = count;
        movedFrom_ = count;
    }
    // The holder's edit left every voice below `count` in its place, with
    // its start, length and samples (the voices removed from there on, or
    // only gains or indices changed): the streaming pass keeps what it read
    // of them. The mix's snapshot is built again all the same.
    void MovedOnlyFrom(std::size_t count) { movedFrom_ = count; }
    // The holder changed nothing after all: no edit, no publication.
    void ChangedNothing() { counted_ = false; }
    std::uint64_t Edits() const { return edits_.load(std::memory_order_acquire); }
    // Snapshots published so far, the empty ones of a list not ready too.
    std::uint64_t Publications() const { return publications_.load(std::memory_order_acquire); }
    // The mutex itself, for a hold that counts no edit (UncountedVoiceLock,
    // the streaming pass's try-lock).
    std::mutex& RawMutex() { return mutex_; }
    // Counts an edit the mix need not see (voices loaded again for an
    // export, their samples now their own): the streaming pass reads the
    // list again and takes the samples back into the voices' cells.
    void CountSamplesEdit() {
        {
            std::lock_guard lock(mutex_);
            unreadFrom_ = 0;
        }
        edits_.fetch_add(1, std::memory_order_release);
    }
    // For the streaming pass, under RawMutex(): the first voice changed since
    // it last asked (kNothingChanged when none), and from now on none.
    std::size_t TakeUnreadFrom() { return std::exchange(unreadFrom_, kNothingChanged); }

    // VoicePublishBatch's: while any is open, changes are published once,
    // when the last one closes.
    void HoldPublication() {
        std::lock_guard lock(mutex_);
        ++batches_;
    }
    void ReleasePublication() {
        std::lock_guard lock(mutex_);
        if (--batches_ == 0 && unpublishedFrom_ != kNothingChanged) PublishLocked();
    }

private:
    void PublishLocked() {
        PublishVoicesLocked(owner_, unpublishedFrom_);
        unpublishedFrom_ = kNothingChanged;
        publications_.fetch_add(1, std::memory_order_release);
    }

    PlaybackEngine& owner_;
    std::mutex mutex_;
    bool counted_ = false;                          // the holder's only
    std::size_t changedFrom_ = 0;                   // the holder's only
    std::size_t movedFrom_ = 0;                     // the holder's only
    std::size_t unpublishedFrom_ = kNothingChanged;  // under mutex_
    std::size_t unreadFrom_ = kNothingChanged;       // under mutex_
    int batches_ = 0;                                // under mutex_
    std::atomic<std::uint64_t> edits_{0};
    std::atomic<std::uint64_t> publications_{0};
};

// Holds back the voice list's publication for a command that changes it
// voice by voice (a paste appends one voice per pasted layer): each change
// would otherwise build a snapshot of the whole list. Any thread; the holds
// inside may be any thread's.
class VoicePublishBatch {
public:
    explicit VoicePublishBatch(VoiceMutex& mutex) : mutex_(mutex) { mutex_.HoldPublication(); }
    ~VoicePublishBatch() { mutex_.ReleasePublication(); }
    VoicePublishBatch(const VoicePublishBatch&) = delete;
    VoicePublishBatch& operator=(const VoicePublishBatch&) = delete;

private:
    VoiceMutex& mutex_;
};

// The voice lock for a hold that counts no edit and publishes no snapshot:
// one that only reads, or swaps an export's loaded samples into voices the
// mix does not read them from. A hold that changes live values is a
// LiveValuesEdit.
struct UncountedVoiceLock {
    explicit UncountedVoiceLock(VoiceMutex& mutex) : lock(mutex.RawMutex()) {}
    std::lock_guard<std::mutex> lock;
};

// The published voice list (voice_snapshot.h).
struct VoiceSnapshot;

// Something the audio thread may still be reading, kept until blocksFinished
// exceeds `blockMark` or no block is under way.
struct RetiredVoiceData {
    std::shared_ptr<const void> data;
    std::uint64_t blockMark = 0;
};

// The streaming pass's own state (render_cache.cpp): what it knows of the
// voice list, its loading worker and the buffers it retired.
struct VoiceStreamer;

// A voice's kVoiceOverviewBins overview values, kept apart from the voice
// and all zero until first written: voice lists are merged, compacted and
// grown far more often than an overview is read, and two of them in place
// made every voice 20 KB, a stopped build's merge most of a second at load.
// Copies are deep; a moved-from one reads as zeros.
class OverviewBins {
public:
    using Bins = std::array<float, kVoiceOverviewBins>;

    OverviewBins() = default;
    OverviewBins(const OverviewBins& other) : bins_(other.bins_ ? std::make_unique<Bins>(*other.bins_) : nullptr) {}
    OverviewBins& operator=(const OverviewBins& other) {
        if (this != &other) bins_ = other.bins_ ? std::make_unique<Bins>(*other.bins_) : nullptr;
        return *this;
    }
    OverviewBins(OverviewBins&&) noexcept = default;
    OverviewBins& operator=(OverviewBins&&) noexcept = default;

    static constexpr std::size_t size() { return kVoiceOverviewBins; }
    float operator[](std::size_t i) const { return Read()[i]; }
    const float* data() const { return Read().data(); }
    const float* begin() const { return Read().data(); }
    const float* end() const { return Read().data() + kVoiceOverviewBins; }

    float& operator[](std::size_t i) { return Write()[i]; }
    void fill(float value) { Write().fill(value); }

private:
    const Bins& Read() const { return bins_ ? *bins_ : kZeros; }
    Bins& Write() {
        if (!bins_) bins_ = std::make_unique<Bins>();
        return *bins_;
    }

    // Immutable: read by any thread.
    static constexpr Bins kZeros = {};
    std::unique_ptr<Bins> bins_;
};

// One rendered layer.
struct Voice {
    // What the streaming pass reads of every voice comes first, together, so
    // that reading a long list touches one line a voice.
    float startTime = 0.0f;  // the layer's startTime plus its deconOffset, seconds
    float duration = 0.0f;   // seconds
    std::int32_t resultIndex = -1;  // -1 when the layer is gone
    std::int32_t resultId = 0;      // the layer's id: voices are re-matched by it
    // samplesL and samplesR released to save memory: live playback then
    // plays `streamed` when it holds samples, an export or bounce loads them
    // again.
    bool unloaded = false;
    VoiceCellHandle streamed;
    std::vector<float> samplesL;  // left, or the mono signal
    std::vector<float> samplesR;  // right; used only when it holds frameCount samples
    bool stereo = false;
    std::int32_t frameCount = 0;
    float gain = 1.0f;      // after per-event normalisation
    float baseGain = 1.0f;  // before it; a full normalisation starts again here
    float normGain = 1.0f;
    float eventGain = 1.0f;
    float azimuth = 0.0f;  // radians, positive to the left
    float height = 0.0f;   // radians
    float width = 0.0f;    // radians, spread of a stereo voice
    std::int32_t group = 0;
    bool muted = false;
    std::int32_t eventIndex = -1;
    OverviewBins overviewPeak;
    OverviewBins overviewRms;
    // The largest of overviewPeak, set with it (KeepLargestOverviewPeak):
    // every levelling of the mix reads it for every voice, and searching
    // 2,048 peaks of thousands of voices each time was most of a stop.
    float largestPeak = 0.0f;
    // The key of the layer as it was when this voice was rendered: a save
    // keeps the voice's measures only while its layer still has this key.
    std::uint64_t measureKey = 0;
    std::array<float, kFillGainPoints> fillGain = {};
    bool hasFillGain = false;
    float fillGainSpan = 0.0f;  // seconds the fillGain points span; 0 = the voice's duration
    CurvePoints intGain = {};
    bool hasIntGain = false;
    std::array<float, kDeconGainPoints> deconGain = {};
    bool hasDeconGain = false;
    std::array<float, kVoiceMaxSeams> seamPositions = {};  // fractions of the voice's length
    std::array<float, kVoiceMaxSeams> seamWidths = {};
    std::int32_t seamCount = 0;
    std::array<FillChunk, kVoiceMaxSplices> splices = {};
    std::int32_t spliceCount = 0;
    // The owning event's intensity curve, for Fill layers; empty = no curve.
    // An immutable copy shared by handle, so that edits that grow, shrink or
    // reorder Project::events never leave the audio thread reading freed
    // memory. Writers replace it only under the voice lock; the audio thread
    // reads through it without copying the handle, so it never drops the
    // last reference (and never frees).
    std::shared_ptr<const CurvePoints> eventCurve;
    std::int32_t eventCurveLength = 0;  // kCurvePoints when set
    bool eventCurveIsBed = false;
    float intensityScale = 1.0f;
    float reverbSend = -1.0f;  // negative: the group's send
    // The samples are silence standing in for the layer's source, which
    // could not be read (gone, moved, unreadable): played as silence, left
    // out of exports. A placeholder that never had a source is none.
    bool silentStandIn = false;
    // The samples carry their own fades (a bounce of other voices, whose
    // fades are in it): the mix adds none.
    bool ownFades = false;
};

// One audition preview: mono samples at their own rate. Immutable once
// published.
struct PreviewBuffer {
    std::vector<float> samples;
    std::int32_t rate = 48000;
};

// A preview replaced while the audio thread may still be reading it: freed
// once blocksFinished exceeds `blockMark`, or when no block is under way.
struct RetiredPreview {
    std::unique_ptr<const PreviewBuffer> buffer;
    std::uint64_t blockMark = 0;
};

// Mixer settings are single values the UI thread writes and the audio thread
// reads without a lock; a change takes effect with the next block. The reverb
// settings, a whole record, are published instead (mixer_publishing.h).
// The peaks of the last blocks mixed, each with the frame it began at, so
// that the meters show the block being heard: a desktop sound server plays a
// block tens of milliseconds after it was mixed. The audio thread writes an
// entry per block (RecordBlockPeaks); the UI thread reads (MeterSourcePeak).
// A block's peaks are the master's left and right, then each track group's
// left and right (before the master fader).
inline constexpr std::size_t kPeakHistoryBlocks = 64;
inline constexpr int kMeterChannels = 2 + 2 * kTrackGroupCount;
constexpr int GroupMeterChannel(int group, int side) { return 2 + 2 * group + side; }
using BlockPeaks = std::array<float, kMeterChannels>;
// Voice indices whose lack of samples is counted once each; those beyond
// count every block they lack them.
inline constexpr std::size_t kStarvedVoiceWords = 1024;
struct BlockPeakHistory {
    std::array<std::atomic<std::int64_t>, kPeakHistoryBlocks> start{};  // -1 while being written
    std::array<std::atomic<std::uint32_t>, kPeakHistoryBlocks> frames{};
    std::array<std::array<std::atomic<float>, kMeterChannels>, kPeakHistoryBlocks> peaks{};
    std::uint32_t next = 0;  // audio thread only
};

// About 2.5 MiB (the reverb state and its history): never construct one on a thread's stack.
struct PlaybackEngine {
    std::vector<Voice> voices;  // one per rendered layer, in render order
    std::vector<float> voiceFadeIns;   // seconds, same index as voices
    std::vector<float> voiceFadeOuts;  // seconds, same index as voices
    // Guards voices and both fade lists. The UI, the background job and the
    // export take it; the audio thread never does: it reads `mixVoices`.
    // Writers store false in `ready` first when they rebuild the list.
    VoiceMutex voiceMutex{*this};
    // What the audio thread mixes: the snapshot published at the last change
    // of the list (null while not ready), loaded once per block. Owned by
    // `mixVoicesOwned`; replaced under voiceMutex, and the one replaced
    // retired until no block can read it.
    std::atomic<const VoiceSnapshot*> mixVoices{nullptr};
    std::shared_ptr<const VoiceSnapshot> mixVoicesOwned;  // voiceMutex
    // Snapshots and samples replaced while a block may still read them. Any
    // thread that publishes; under retiredMutex (never the audio thread's).
    std::mutex retiredMutex;
    std::vector<RetiredVoiceData> retired;
    // Counts holds that moved voices' start times without a change of the
    // list (a drag): the streaming pass then reads the times again.
    std::atomic<std::uint64_t> voiceMoves{0};
    // Guards the voice list's storage and the voices' identities (order,
    // resultIndex) against a reader that does not take voiceMutex: the UI
    // draws voices while holding only this, since holding voiceMutex for a
    // frame's drawing would cost the audio thread whole blocks. A thread that
    // replaces, grows, compacts or re-matches the list takes it before
    // voiceMutex (VoiceListEdit). The audio thread never takes it.
    std::mutex voiceStorageMutex;
    // Frames at sampleRate. The audio thread advances it; a locate replaces
    // it by exchange from any thread.
    std::atomic<std::int64_t> position{0};
    // Where the last locate put the position: the heard clock holds there
    // until the first frame rendered from it leaves the speaker, and the
    // mixer's first block under a new locate count starts there. Written
    // with position by LocatePlayback (any thread), read by GetPlaybackTime
    // and the mixer.
    std::atomic<std::int64_t> locatedAt{0};
    // The transport record: the locates that moved the position (cues; the
    // output fades out what it holds of the earlier one, and a heard position
    // published before the last cue no longer tells the time) and whether it
    // plays. Written only through ChangeTransport, once per change, after the
    // position, by the transport calls below (any thread; the audio output
    // holds it while it reopens, HoldTransport); read once per block by the
    // mixer, and by GetPlaybackTime.
    std::atomic<TransportRecord> transport{0};
    // Audio thread only: the record the last block was mixed under (the
    // output's stamp; a rewind puts it back), and the transport's fade-in or
    // -out gain.
    TransportRecord mixedTransport = 0;
    float rampGain = 0.0f;
    std::atomic<bool> ready{false};    // the voice list is complete and may be mixed
    std::atomic<std::int32_t> voiceCount{0};
    std::atomic<std::int32_t> voicesRendered{0};  // progress of a full rebuild
    std::int32_t revision = 0;
    float masterGain = 1.0f;
    // The voice auditioned alone, -1 none. Stored atomically: the timeline
    // and the events list write it, and the mixer's copy follows by
    // PublishMixerSettings.
    std::atomic<std::int32_t> soloVoice{-1};
    // masterGain and the group and master controls belong to the UI thread;
    // each change reaches the mixer by PublishMixerSettings.
    std::array<float, kTrackGroupCount> groupGain = {1.0f, 1.0f, 1.0f};
    // The faders as PublishMixerSettings last handed them on, for the mix
    // ceiling a build's job holds (NormalizeVoiceGains) while a fader moves:
    // the UI thread writes them, any thread reads them.
    std::atomic<float> publishedMasterGain{1.0f};
    std::array<std::atomic<float>, kTrackGroupCount> publishedGroupGain = {1.0f, 1.0f, 1.0f};
    std::array<bool, kTrackGroupCount> groupMute = {};
    std::array<bool, kTrackGroupCount> groupSolo = {};
    bool refMute = false;
    bool masterMute = false;
    std::array<float, kTrackGroupCount> groupTargetLUFS = {-48.0f, -16.0f, -25.0f};
    bool normalizeLUFS = true;
    float refGain = 1.0f;
    float streamWindowSeconds = 30.0f;
    // The streaming pass's state; UI thread (created by the first pass).
    std::shared_ptr<VoiceStreamer> streamer;
    // Audition preview. Each preview is a new immutable buffer published by
    // pointer: the audio thread reads only the published one and never frees.
    // The UI thread owns every buffer (previewOwned, previewRetired) and frees
    // a retired one only once blocksFinished shows that a whole block ran
    // after the swap. A writer stores 0 in previewEnd first and publishes the
    // new length last; the audio thread bounds every read by the buffer it
    // loaded, so a length from one preview never reads past another.
    std::atomic<const PreviewBuffer*> preview{nullptr};
    std::atomic<std::int32_t> previewPos{0};  // output frames; audio thread writes
    std::atomic<std::int32_t> previewEnd{0};  // output frames; 0 = stopped
    // Counts the previews started (UI thread, after the buffer and before
    // the length): the preview's identity, since the allocator may give a
    // new buffer a freed one's address. The mixer starts a count it has not
    // mixed (`mixedPreviewSerial`, audio thread only, put back by a rewind)
    // from its first frame.
    std::atomic<std::uint64_t> previewSerial{0};
    std::uint64_t mixedPreviewSerial = 0;
    std::unique_ptr<const PreviewBuffer> previewOwned;  // UI thread: the published buffer
    std::vector<RetiredPreview> previewRetired;         // UI thread: awaiting a finished block
    // Blocks the audio thread has begun and finished (every block, busy or
    // idle ones too): equal counts mean it is inside none, so anything
    // retired can go at once (no stream, or between blocks). The retire rule
    // (RetireMark, ReadRetireCheck) reads them.
    std::atomic<std::uint64_t> blocksStarted{0};
    std::atomic<std::uint64_t> blocksFinished{0};
    // The UI thread's reverb settings; the mixer never reads them. Each
    // change is handed over by PublishReverbSettings.
    ReverbSettings reverb;
    ReverbSettingsMailbox reverbMailbox;
    // What the mixer runs the reverb with: audio thread only, refreshed by
    // ApplyPendingReverbChanges between blocks.
    ReverbSettings mixReverb;
    MixerSettingsMailbox mixerMailbox;
    MixerSettings mix;  // audio thread only: refreshed by ApplyPendingMixerChanges
    // Prepared by ResetReverb before the first block; resets and clears from
    // other threads go through reverbRequests so they land between blocks.
    ReverbState reverbState;
    ReverbRequests reverbRequests;
    std::array<float, kReverbBlockFrames> sendL = {};
    std::array<float, kReverbBlockFrames> sendR = {};
    std::array<float, kReverbBlockFrames> returnL = {};
    std::array<float, kReverbBlockFrames> returnR = {};
    // The reverb's return of the last frames it ran, so that frames rendered
    // again after a live change replay the return they had: the reverb's
    // state runs on unbroken, and the change reaches its input after the
    // frames already rendered. Audio thread only; `reverbFrames` counts the
    // frames through it (run or replayed) and is put back by a rewind,
    // `reverbFramesRun` those it ran. A locate and a reverb clear end the
    // replay: what it kept is the return of a place or a state left behind.
    std::array<float, kReverbHistoryFrames> reverbHistoryL = {};
    std::array<float, kReverbHistoryFrames> reverbHistoryR = {};
    std::uint64_t reverbFrames = 0;
    std::uint64_t reverbFramesRun = 0;
    // Counts the changes the live mix should be heard with at once (the
    // mixer's settings, a preview, the voices): the output renders what it
    // has queued again. Raised by any thread that publishes (NoteLiveChange),
    // read by the output's render thread.
    std::atomic<std::uint64_t> liveChanges{0};
    float limiterEnvelope = 0.0f;  // audio thread; the offline paths keep their own
    // Raised by a rebuild (PrepareVoices): the audio thread starts its
    // envelope afresh at the next block, since it holds no lock a writer
    // could wait on.
    std::atomic<bool> limiterReset{false};
    // The offline mixes' limiter: the thread that prepares or renders voices.
    LimiterSettings limiter;  // threshold 0.85; coefficients 0 until prepared
    // The live mix's copy, prepared by the audio thread for the rate it
    // mixes at.
    LimiterSettings mixLimiter;
    std::int32_t mixLimiterRate = 0;
    // Written by the audio thread each block, read by the UI's meters.
    BlockPeakHistory peakHistory;
    // Voices the mix reached without their samples (released and nothing
    // streamed in for them): each counted once until it plays with samples
    // again. The audio thread counts and keeps the marks (one bit per voice
    // index); the UI thread reads the count.
    std::atomic<std::uint32_t> starvedVoices{0};
    std::array<std::uint64_t, kStarvedVoiceWords> starvedVoiceMarks{};
    // UI thread: the frame being heard while the transport plays on the
    // output's clock (set by the transport step), -1 for the latest block.
    std::int64_t meterFrame = -1;
    std::atomic<float> peakL{0.0f};
    std::atomic<float> peakR{0.0f};
    std::array<std::atomic<float>, kTrackGroupCount> groupPeakL{};
    std::array<std::atomic<float>, kTrackGroupCount> groupPeakR{};
    // Display meters: the mixer view's, UI thread only.
    float meterLevelL = 0.0f;
    float meterLevelR = 0.0f;
    std::array<float, kTrackGroupCount> groupMeterLevelL = {};
    std::array<float, kTrackGroupCount> groupMeterLevelR = {};
    float meterHoldL = 0.0f;
    float meterHoldR = 0.0f;
    std::array<float, kTrackGroupCount> groupMeterHoldL = {};
    std::array<float, kTrackGroupCount> groupMeterHoldR = {};
    float meterHoldTimer = 0.0f;
    std::array<float, kTrackGroupCount> groupMeterHoldTimer = {};
    // The voices' rate: the thread that prepares or renders voices (the UI or
    // a job) stores it while any thread locates or reads the play position.
    std::atomic<std::int32_t> sampleRate{48000};
    // The rate the audio thread mixes at: stored with sampleRate by
    // PrepareVoices and SetPlaybackSampleRate, loaded once per block.
    std::atomic<std::int32_t> mixSampleRate{48000};
};
static_assert(kTrackGroupCount == 3, "MixerSettings holds three groups");

// The engine of live playback and of every export. Its settings belong to
// the UI thread; the voice list to whoever holds voiceMutex; the audio thread
// owns rampGain, the limiter envelope, the send and return buffers and the
// peaks, and reads the rest as the members above say.
extern PlaybackEngine LivePlaybackEngine;

// Empties the engine for a full rebuild at `sampleRate` and reserves room for
// `capacity` voices (256 when 0 or less). Leaves `ready` false. Takes both
// voice locks; the caller must hold neither.
void PrepareVoices(PlaybackEngine& engine, int sampleRate, int capacity);

// Sets sampleRate and the rate the audio thread mixes at, outside a rebuild
// (start-up, project open). Prepares the limiter for it.
void SetPlaybackSampleRate(PlaybackEngine& engine, int sampleRate);

// As SetPlaybackSampleRate while the engine may play (the rate chosen in the
// settings), keeping the play at `seconds`, the time heard now: the
// position counts frames, and the same count read at the new rate is
// another time (at 44.1 kHz a play at 4 s from 48 kHz read 4.35 s, from
// 96 kHz 8.7 s). It locates there at the new rate, which also retires the
// heard position counted in the old rate's frames. A start or a stop made
// meanwhile stays. The thread that changes the rate.
void ChangePlaybackSampleRate(PlaybackEngine& engine, int sampleRate, double seconds);

// Moves the play position to `seconds` (truncated to a frame, clamped to the
// position's range) and asks the audio thread to silence the reverb tail
// before its next block; playing or not as `playing` says. One transport
// change: a start is one cue. Any thread.
void SetTransport(PlaybackEngine& engine, double seconds, bool playing);

// As SetTransport, playing or not as the transport already is (its play bit
// is left as it stands, never read and written back).
void LocatePlayback(PlaybackEngine& engine, double seconds);

// Starts or stops the transport where the engine stands. A stop leaves the
// position (and the locate count) alone: the output fades the sound out
// where it can, and the heard clock runs on to there. Any thread.
void SetEnginePlaying(PlaybackEngine& engine, bool playing);

// The transport record's halves: whether it plays as the window asked (held
// by the output's reopen or not), and its locates. Any thread.
bool EnginePlaying(const PlaybackEngine& engine);
std::uint64_t EngineLocates(const PlaybackEngine& engine);

// The output renders again what it has queued, so that a change of what the
// live mix plays is heard within the device's own buffer. Called by the
// publications themselves (the voices' live values, the voice list, a
// preview, the mixer's and the reverb's settings, the reference audio's
// gain), never by their callers. Any thread.
void NoteLiveChange(PlaybackEngine& engine);

// The play time of the sample now leaving the speaker, in seconds: the
// output's `heard` position, never before the last locate (the first frame
// from there is not heard yet), and the place of the last locate while the
// output has heard nothing rendered after it. Without an output (null) the
// frames rendered. 0 while the rate is below 1.
double GetPlaybackTime(const PlaybackEngine& engine, const HeardPosition* heard = nullptr);

// Where the engine's render stands after a block, and the transport record
// the block was mixed under (the output's stamp of a block). The thread that
// mixes.
OutputStamp EngineOutputStamp(const PlaybackEngine& engine);

// A playhead (seconds) moved by `frames` video frames at `fps`, kept within
// 0 .. max(duration, 0). A step that is not finite (fps 0) leaves it.
float StepPlayheadFrames(float playhead, float fps, float duration, int frames);

// Appends a rendered voice with its fade lengths (seconds) and updates
// voiceCount. Takes voiceMutex, and first the storage lock when the list
// must grow; the caller must hold neither.
void AppendVoice(PlaybackEngine& engine, Voice voice, float fadeIn, float fadeOut);
// The largest of the voice's overview peaks, searched as max_element
// searches (a NaN counts only in the first place).
float LargestOverviewPeak(const Voice& voice);
// After any write of overviewPeak: its largest, kept in largestPeak.
void KeepLargestOverviewPeak(Voice& voice);

// Samples a voice holds itself go into its cell, the one place the audio
// thread reads samples from: moved (the voice is then released) or, with
// `keepOwn`, copied unless the cell already holds a copy. Hands back what
// the cell held before, which a block may still be reading: the caller
// retires it. The caller holds the voice lock, or is the streaming pass.
std::unique_ptr<const StreamedSamples> OwnSamplesIntoCell(Voice& voice, bool keepOwn);

// A hold of the voice lock that changes no more than the live values of
// voices (start while dragging, level, mute): no edit is counted and no
// snapshot built. Each changed voice goes through PublishVoiceValues, and as
// the hold ends the change is noted once (NoteLiveChange): no edit can hand
// the mix a value that waits behind the output's queue, and an edit of many
// voices (a drag, a layer's fader) asks for one rendering again, not a
// rendering that catches half of them. Any thread; the caller must not hold
// the voice lock.
class LiveValuesEdit {
public:
    explicit LiveValuesEdit(PlaybackEngine& engine);
    ~LiveValuesEdit();
    LiveValuesEdit(const LiveValuesEdit&) = delete;
    LiveValuesEdit& operator=(const LiveValuesEdit&) = delete;
    // The engine whose voices the edit holds.
    PlaybackEngine& Engine() const { return engine_; }

private:
    friend void PublishVoiceValues(LiveValuesEdit& edit, Voice& voice);
    PlaybackEngine& engine_;
    UncountedVoiceLock lock_;
    bool published_ = false;
};

// The live values (start time, level, mute) of `voice`, one of the edit's
// engine, for the audio thread without a new snapshot. A drag also raises
// voiceMoves.
void PublishVoiceValues(LiveValuesEdit& edit, Voice& voice);

// Marks the voice list complete (`ready`) and publishes it for the mix.
// Takes voiceMutex; the caller must not hold it.
void MarkVoicesReady(PlaybackEngine& engine);

// The one rule for whatever a block of `engine` may still be reading once it
// is replaced (snapshots, samples, previews, the video's reference track):
// retired with RetireMark, the count of blocks finished, read after the
// swap, since any block still holding it began before that count was taken;
// free once a block has finished since, or when none is under way. The
// swap and the block's load of the pointer are sequentially consistent, as
// the block counts are. Any thread but the audio one.
std::uint64_t RetireMark(const PlaybackEngine& engine);
struct RetireCheck {
    std::uint64_t finished = 0;
    bool idle = false;
    bool Free(std::uint64_t mark) const { return idle || finished > mark; }
};
RetireCheck ReadRetireCheck(const PlaybackEngine& engine);

// Keeps `data` until no block can read it, frees what the audio thread has
// moved past. Any thread but the audio one.
void RetireVoiceData(PlaybackEngine& engine, std::shared_ptr<const void> data);
void CollectRetiredVoiceData(PlaybackEngine& engine);

// Both voice locks, storage first: for writers that move voices or change
// which layer a voice stands for.
struct VoiceListEdit {
    explicit VoiceListEdit(PlaybackEngine& engine) : storage(engine.voiceStorageMutex), voices(engine.voiceMutex) {}
    std::lock_guard<std::mutex> storage;
    std::lock_guard<VoiceMutex> voices;
};

// Keeps, in order, the voices for which keep(voice) is true, moving each
// kept voice's fade entries with it, and updates voiceCount. The caller
// holds a VoiceListEdit (removals come with other edits under the same lock).
// Returns the place of the first voice removed (the count kept when none).
template <typename Keep>
std::size_t CompactVoicesLocked(PlaybackEngine& engine, Keep keep);

// Removes the voices for which keep(voice) is false, each place filled by
// the list's last voice with its fade entries, and updates voiceCount. The
// order is not kept: a voice is a large record, and keeping it moved every
// voice after the first removed (a list render moved the whole list once
// per event). The caller holds a VoiceListEdit. Returns the first place
// changed (the count kept when none).
template <typename Keep>
std::size_t RemoveVoicesLocked(PlaybackEngine& engine, Keep keep);

// Audition preview, UI thread. Starting publishes `samples` (mono at `rate`)
// as a new buffer and runs it from its start; nothing starts (false) when
// `rate` is below 1 or there are no samples. Stopping only ends it.
bool StartPreview(PlaybackEngine& engine, std::vector<float> samples, int rate);
void StopPreview(PlaybackEngine& engine);
bool IsPreviewRunning(const PlaybackEngine& engine);
// Frees retired previews the audio thread can no longer be reading.
void CollectRetiredPreviews(PlaybackEngine& engine);

// Audio thread: the peaks of the block of `frames` beginning at frame `start`.
void RecordBlockPeaks(PlaybackEngine& engine, std::int64_t start, std::uint32_t frames, const BlockPeaks& peaks);

// Audio thread: voice `index` overlaps the block being mixed and has (or
// lacks) samples to play; a voice newly without them is counted.
void NoteVoiceSamples(PlaybackEngine& engine, std::size_t index, bool hasSamples);

// The peak of meter `channel` (0 master left, 1 master right, then
// GroupMeterChannel) the meters show: that of the block holding meterFrame
// when one is kept, else the latest block's. UI thread.
float MeterSourcePeak(const PlaybackEngine& engine, int channel);

// Sets the six reverb parameters from `settings.macro` (clamped to 0..1) by
// interpolating between the mixer's five presets.
void ApplyReverbMacro(ReverbSettings& settings);

// The mixer view's display meters, once per drawn frame `dt` seconds after
// the last: levels follow the block peaks (0 while not playing) with 15 ms
// attack and 280 ms release; holds keep a higher peak for 1.5 s, then fall
// with the release. UI thread.
void UpdateMixerMeters(PlaybackEngine& engine, float dt);

template <typename Keep>
std::size_t CompactVoicesLocked(PlaybackEngine& engine, Keep keep) {
    std::size_t kept = 0;
    std::size_t firstRemoved = static_cast<std::size_t>(-1);
    for (std::size_t j = 0; j < engine.voices.size(); ++j) {
        if (!keep(engine.voices[j])) {
            firstRemoved = std::min(firstRemoved, j);
            continue;
        }
        if (kept != j) {
            engine.voices[kept] = std::move(engine.voices[j]);
            if (j < engine.voiceFadeIns.size()) engine.voiceFadeIns[kept] = engine.voiceFadeIns[j];
            if (j < engine.voiceFadeOuts.size()) engine.voiceFadeOuts[kept] = engine.voiceFadeOuts[j];
        }
        ++kept;
    }
    engine.voices.resize(kept);
    if (engine.voiceFadeIns.size() > kept) engine.voiceFadeIns.resize(kept);
    if (engine.voiceFadeOuts.size() > kept) engine.voiceFadeOuts.resize(kept);
    engine.voiceCount.store(static_cast<std::int32_t>(kept), std::memory_order_release);
    return std::min(firstRemoved, kept);
}

template <typename Keep>
std::size_t RemoveVoicesLocked(PlaybackEngine& engine, Keep keep) {
    std::vector<Voice>& voices = engine.voices;
    // A voice without fade entries reads the defaults: it keeps them in
    // another place.
    engine.voiceFadeIns.resize(voices.size(), kDefaultVoiceFadeIn);
    engine.voiceFadeOuts.resize(voices.size(), kDefaultVoiceFadeOut);
    std::size_t firstChanged = static_cast<std::size_t>(-1);
    std::size_t j = 0;
    while (j < voices.size()) {
        if (keep(voices[j])) {
            ++j;
            continue;
        }
        firstChanged = std::min(firstChanged, j);
        // The last voice takes the place and is looked at there in turn.
        if (j + 1 != voices.size()) {
            voices[j] = std::move(voices.back());
            engine.voiceFadeIns[j] = engine.voiceFadeIns.back();
            engine.voiceFadeOuts[j] = engine.voiceFadeOuts.back();
        }
        voices.pop_back();
        engine.voiceFadeIns.pop_back();
        engine.voiceFadeOuts.pop_back();
    }
    engine.voiceCount.store(static_cast<std::int32_t>(voices.size()), std::memory_order_release);
    return std::min(firstChanged, voices.size());
}

}  // namespace korvel
