// [SECTION] Engine set-up and the full rebuild
// [SECTION] Re-matching by id
// [SECTION] Reloading released voices
// [SECTION] Loading outside the lock
// [SECTION] Streaming near the play position
#include "playback/render_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/background_job.h"
#include "dsp/alloy_render.h"
#include "dsp/eq.h"
#include "dsp/flush_denormals.h"
#include "dsp/resampler.h"
#include "engine/layer_render.h"
#include "engine/loop_fill.h"
#include "engine/published_layers.h"
#include "engine/track_allocation.h"
#include "engine/voice_gain.h"
#include "engine/voice_sync.h"
#include "library/waveform.h"
#include "platform/thread_checks.h"
#include "playback/playback_engine.h"
#include "playback/source_region.h"
#include "project/app_state.h"
#include "project/layer_measures.h"
#include "project/project.h"

namespace korvel {

namespace {

// Set by tests before any loader runs; read by the loading thread.
VoiceDecodeHook DecodeHook = nullptr;

}  // namespace

void SetVoiceDecodeHook(VoiceDecodeHook hook) { DecodeHook = hook; }

// [SECTION] Engine set-up and the full rebuild

std::vector<float> SetUpEngineForProject(PlaybackEngine& engine, const Project& project) {
    engine.normalizeLUFS = project.normalizeLUFS;
    for (std::size_t g = 0; g < engine.groupTargetLUFS.size(); ++g)
        engine.groupTargetLUFS[g] = project.trackLayout.groups[g].targetLUFS;
    std::vector<float> gains;
    gains.reserve(project.events.size());
    for (const Event& event : project.events) gains.push_back(event.gain);
    return gains;
}

namespace {

// Every layer's voice into a fresh list; true when the job's cancel flag
// stopped it between two layers. `heard`: the gains an undo held for it.
bool RenderCacheVoices(bool keepPlaceholders, std::vector<HeardGains>& heard) {
    const ScopedFlushDenormals flushDenormals;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    const BackgroundJob& job = GlobalAppState.backgroundJob;

    for (const Event& event : project.events)
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0')
            LoadWaveformOverview(std::string(event.pinnedFile, strnlen(event.pinnedFile, sizeof event.pinnedFile)).c_str());
    {
        // The lane counts may be drawn while a build shows its progress.
        std::lock_guard lock(PublishedLayersMutex);
        for (TrackGroupLayout& group : project.trackLayout.groups) group.usedLanes = 0;
        UpdateGroupLaneCounts(project.trackLayout, project.results);
    }
    const std::vector<float> gains = SetUpEngineForProject(engine, project);
    const std::int32_t rate = GlobalAppState.projectSampleRate;
    PrepareVoices(engine, rate, static_cast<int>(std::min<std::size_t>(RoomToAppend(project.results.size()), INT32_MAX)));

    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    const float* eventGains = eventCount > 0 ? gains.data() : nullptr;
    const Event* events = eventCount > 0 ? project.events.data() : nullptr;
    // Only a rebuild that renders layers as they were saved may skip them: a
    // build also tunes and marks placeholders.
    const LayerMeasureMap measured = TakeOfferedLayerMeasures();
    // An undo that asked for this rebuild gives back the sound it took away,
    // not a fresh measure of it.
    heard = TakeGainsHeldForRebuild(project.results, rate, engine);
    for (std::size_t i = 0; i < project.results.size(); ++i) {
        if (job.cancel.load()) return true;
        RenderPublishedLayerVoice(engine, project.results, i, rate, eventGains, eventCount, events, project.scaleType,
                                  project.scaleRoot, keepPlaceholders, keepPlaceholders ? &measured : nullptr);
        engine.voicesRendered.store(static_cast<std::int32_t>(i + 1));
    }
    return false;
}

void NormalizeCacheVoices(const std::vector<HeardGains>& heard) {
    NormalizeVoiceGains(LivePlaybackEngine, true);
    GiveBackHeardGains(LivePlaybackEngine, CurrentProject.results, heard);
}

}  // namespace

void RebuildCache(bool keepPlaceholders) {
    std::vector<HeardGains> heard;
    RenderCacheVoices(keepPlaceholders, heard);
    NormalizeCacheVoices(heard);
}

bool RebuildCacheUnlessCancelled(bool keepPlaceholders) {
    std::vector<HeardGains> heard;
    // Cut short, the list is only part of one: the caller settles it once,
    // with the voices it keeps, rather than normalising it twice.
    if (RenderCacheVoices(keepPlaceholders, heard)) return true;
    NormalizeCacheVoices(heard);
    return false;
}

bool RebuildCacheAsync(const char* label, bool keepPlaceholders, JobKind kind) {
    // Only the UI thread starts jobs, so nothing can start between here and
    // the call below; an export or a picture read refuses it too.
    if (!CanStartBackgroundJob()) return false;
    // Read here: where the transport acts under the job, the frame moves the
    // playhead while the job runs, and locates a stopped transport itself.
    const float playhead = GlobalAppState.playhead;
    const bool locate = kind != JobKind::RateChange;
    StartBackgroundJob(
        label,
        [keepPlaceholders, playhead, locate] {
            RebuildCache(keepPlaceholders);
            if (locate) LocatePlayback(LivePlaybackEngine, playhead);
            GlobalAppState.backgroundJob.done.store(true, std::memory_order_release);
        },
        false, -1.0f, kind);
    return true;
}

// [SECTION] Re-matching by id

void RemapVoicesToResults() {
    const std::vector<LayerResult>& layers = CurrentProject.results;
    std::unordered_map<std::int32_t, std::int32_t> byId;
    byId.reserve(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) byId[layers[i].id] = static_cast<std::int32_t>(i);
    PlaybackEngine& engine = LivePlaybackEngine;
    const VoiceListEdit edit(engine);
    // Only the layers they name: the streaming pass looks those up when it
    // loads, so it keeps what it read of the list.
    engine.voiceMutex.MovedOnlyFrom(engine.voices.size());
    for (Voice& voice : engine.voices) {
        const auto it = byId.find(voice.resultId);
        voice.resultIndex = it != byId.end() ? it->second : -1;
    }
}

// [SECTION] Reloading released voices

void LoadVoiceSamples(PlaybackEngine& /*engine*/, Voice& voice, const LayerResult& layer, std::int32_t sampleRate) {
    if (!voice.unloaded || sampleRate < 1) return;
    const ScopedFlushDenormals flushDenormals;
    const float pitch = layer.pitchShift;
    const double ratio = std::fabs(pitch) > 0.01f ? std::pow(2.0, pitch / 12.0) : 1.0;
    bool ok = false;
    if (!layer.isSketch && !layer.filepath.empty()) {
        switch (layer.procMode) {
            case 1:
                if (!layer.fillChunks.empty()) {
                    bool stereo = false;
                    ok = RenderSpliceVoice(layer, sampleRate, voice, nullptr, nullptr, stereo,
                                           static_cast<float>(ratio * layer.duration));
                } else {
                    ok = RenderLoopFill(layer.filepath, layer.sourceOffset, static_cast<float>(ratio * layer.duration),
                                        sampleRate, layer.stereo, voice, layer.groupTrack, false);
                }
                break;
            case 2:
                ok = LoadSegmentIntoVoice(layer.filepath, layer.sourceOffset, layer.sourceDuration, sampleRate,
                                          layer.stereo, voice);
                break;
            case 3:
                ok = RenderAlloyLayer(layer, sampleRate, layer.stereo, voice);
                break;
            default:
                ok = LoadSourceIntoVoice(layer.filepath, layer.sourceOffset, layer.sourceDuration, sampleRate,
                                         layer.stereo, voice);
                break;
        }
    }
    if (!ok) {
        const std::int64_t frames = std::max<std::int64_t>(1, RenderFrames(sampleRate, layer.duration));
        voice.samplesL.assign(static_cast<std::size_t>(frames), 0.0f);
        voice.samplesR.clear();
        voice.stereo = false;
        voice.frameCount = static_cast<std::int32_t>(frames);
    }
    voice.silentStandIn = !ok && !layer.filepath.empty();
    if (layer.hasEq && voice.frameCount > 0) {
        ApplyFiveBandEq(voice.samplesL.data(), voice.frameCount, sampleRate, layer.eqGains.data());
        if (voice.stereo && !voice.samplesR.empty())
            ApplyFiveBandEq(voice.samplesR.data(),
                            std::min<std::int32_t>(voice.frameCount, static_cast<std::int32_t>(voice.samplesR.size())),
                            sampleRate, layer.eqGains.data());
    }
    if (std::fabs(pitch) > 0.01f && voice.frameCount > 64) {
        const double n = std::min(std::trunc(voice.frameCount / ratio + 0.5), static_cast<double>(MaxRenderFrames(sampleRate)));
        if (n > 0.0) {
            ResampleSincToLength(voice.samplesL, static_cast<int>(n), ratio);
            if (voice.stereo && !voice.samplesR.empty()) ResampleSincToLength(voice.samplesR, static_cast<int>(n), ratio);
            voice.frameCount = static_cast<std::int32_t>(n);
            voice.duration = static_cast<float>(n / sampleRate);
        }
    }
    voice.unloaded = false;
}

// [SECTION] Loading outside the lock

namespace {

struct PendingLoad {
    std::size_t voice = 0;
    std::int32_t resultId = 0;
    std::int32_t layer = 0;
    float duration = 0.0f;
    // Samples streamed in for live playback, copied instead of decoding.
    const StreamedSamples* streamed = nullptr;
};

// Decodes each listed voice into a scratch voice without the lock (or copies
// what streaming already holds), then swaps its samples in under the lock
// when the voice is still the same, still released. The export and the
// bounce run while no edit can change the voice list and no streaming pass
// runs, so the check is only a guard and the streamed samples stay put. The
// list does not change: the mix goes on playing what the voices' cells hold.
void LoadOutsideLock(PlaybackEngine& engine, const std::vector<PendingLoad>& loads, const LayerResult* layers,
                     std::int32_t sampleRate) {
    auto scratch = std::make_unique<Voice>();
    for (const PendingLoad& load : loads) {
        scratch->samplesL.clear();
        scratch->samplesR.clear();
        scratch->stereo = false;
        scratch->frameCount = 0;
        scratch->duration = load.duration;
        scratch->unloaded = true;
        scratch->silentStandIn = false;
        if (load.streamed != nullptr) {
            scratch->samplesL = load.streamed->left;
            scratch->samplesR = load.streamed->right;
            scratch->stereo = load.streamed->stereo;
            scratch->frameCount = load.streamed->frameCount;
            scratch->silentStandIn = load.streamed->silentStandIn;
            scratch->unloaded = false;
        } else {
            if (DecodeHook != nullptr) DecodeHook(engine);
            LoadVoiceSamples(engine, *scratch, layers[load.layer], sampleRate);
        }
        const UncountedVoiceLock lock(engine.voiceMutex);
        if (load.voice >= engine.voices.size()) continue;
        Voice& voice = engine.voices[load.voice];
        if (!voice.unloaded || voice.resultId != load.resultId) continue;
        // What the scratch voice held before (nothing) goes back to it, so
        // no samples are freed under the lock.
        voice.samplesL.swap(scratch->samplesL);
        voice.samplesR.swap(scratch->samplesR);
        voice.stereo = scratch->stereo;
        voice.frameCount = scratch->frameCount;
        voice.duration = scratch->duration;
        voice.silentStandIn = scratch->silentStandIn;
        voice.unloaded = false;
    }
}

}  // namespace

void LoadPendingVoices(PlaybackEngine& engine, const std::vector<LayerResult>& layers) {
    std::vector<PendingLoad> loads;
    std::int32_t rate = 0;
    {
        const UncountedVoiceLock lock(engine.voiceMutex);
        rate = engine.sampleRate;
        for (std::size_t i = 0; i < engine.voices.size(); ++i) {
            const Voice& voice = engine.voices[i];
            if (!voice.unloaded || voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= layers.size())
                continue;
            loads.push_back({i, voice.resultId, voice.resultIndex, voice.duration, voice.streamed.Load()});
        }
    }
    LoadOutsideLock(engine, loads, layers.data(), rate);
    if (!loads.empty()) engine.voiceMutex.CountSamplesEdit();
}

// [SECTION] Streaming near the play position

namespace {

// A load the worker decodes: a copy of the layer, so the project may change
// meanwhile. Loads name voices by their place in the list, which holds until
// the list is read again (a new generation).
struct LoadRequest {
    std::size_t voice = 0;
    std::uint64_t generation = 0;
    LayerResult layer;
    float duration = 0.0f;
    std::int32_t rate = 0;
};

struct FinishedLoad {
    std::size_t voice = 0;
    std::uint64_t generation = 0;
    std::unique_ptr<StreamedSamples> samples;
};

}  // namespace

struct VoiceStreamer {
    // What the pass knows of one voice since it last read the list.
    struct Entry {
        double start = 0.0;
        double end = 0.0;
        std::size_t voice = 0;
        bool loaded = false;   // its slot holds samples
        bool pending = false;  // the worker has it
    };
    // UI thread.
    std::vector<Entry> entries;      // sorted by start
    std::vector<std::size_t> entryOf;  // by voice: its entry
    std::vector<std::size_t> loaded;   // entries whose slot holds samples
    double longest = 0.0;              // the longest voice, seconds
    std::uint64_t edits = 0;
    std::uint64_t moves = 0;
    std::uint64_t reads = 0;  // voices read from the list, all passes
    std::int32_t rate = 0;
    bool known = false;

    // Shared with the worker, under `mutex`.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<LoadRequest> requests;
    std::vector<FinishedLoad> finished;
    std::uint64_t generation = 0;  // raised at each read of the list: older loads are dropped
    bool busy = false;
    bool stop = false;
    std::thread worker;

    explicit VoiceStreamer(PlaybackEngine& owner) : engine(owner) {}
    VoiceStreamer(const VoiceStreamer&) = delete;
    VoiceStreamer& operator=(const VoiceStreamer&) = delete;
    ~VoiceStreamer() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    void Run() {
        SetThreadRole(ThreadRole::Other);
        const ScopedFlushDenormals flushDenormals;
        auto scratch = std::make_unique<Voice>();
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !requests.empty(); });
            if (stop) return;
            LoadRequest request = std::move(requests.front());
            requests.pop_front();
            busy = true;
            lock.unlock();
            scratch->samplesL.clear();
            scratch->samplesR.clear();
            scratch->stereo = false;
            scratch->frameCount = 0;
            scratch->duration = request.duration;
            scratch->unloaded = true;
            scratch->silentStandIn = false;
            if (DecodeHook != nullptr) DecodeHook(engine);
            LoadVoiceSamples(engine, *scratch, request.layer, request.rate);
            auto samples = std::make_unique<StreamedSamples>();
            samples->left = std::move(scratch->samplesL);
            samples->right = std::move(scratch->samplesR);
            scratch->samplesL = {};
            scratch->samplesR = {};
            samples->stereo = scratch->stereo;
            samples->frameCount = scratch->frameCount;
            samples->silentStandIn = scratch->silentStandIn;
            lock.lock();
            finished.push_back({request.voice, request.generation, std::move(samples)});
            busy = false;
            wake.notify_all();
        }
    }

    PlaybackEngine& engine;
};

namespace {

VoiceStreamer& StreamerOf(PlaybackEngine& engine) {
    if (!engine.streamer) engine.streamer = std::make_shared<VoiceStreamer>(engine);
    return *engine.streamer;
}

void Retire(PlaybackEngine& engine, std::unique_ptr<const StreamedSamples> samples) {
    if (samples) RetireVoiceData(engine, std::shared_ptr<const StreamedSamples>(std::move(samples)));
}

bool ByStart(const VoiceStreamer::Entry& a, const VoiceStreamer::Entry& b) { return a.start < b.start; }

// Indexes the entries (sorted by start) by voice and by what is loaded.
void IndexEntries(VoiceStreamer& streamer, std::size_t voiceCount) {
    streamer.entryOf.assign(voiceCount, 0);
    streamer.loaded.clear();
    streamer.longest = 0.0;
    for (std::size_t k = 0; k < streamer.entries.size(); ++k) {
        const VoiceStreamer::Entry& entry = streamer.entries[k];
        if (entry.voice < streamer.entryOf.size()) streamer.entryOf[entry.voice] = k;
        if (entry.loaded) streamer.loaded.push_back(k);
        if (entry.end - entry.start > streamer.longest) streamer.longest = entry.end - entry.start;
    }
}

void SortEntries(VoiceStreamer& streamer) {
    std::stable_sort(streamer.entries.begin(), streamer.entries.end(), ByStart);
    IndexEntries(streamer, streamer.entries.size());
}

// Reads what the edits since the last read changed of the voice list,
// without waiting for the lock: false when a writer holds it (the next frame
// tries again). The audio thread never waits on it: it mixes the published
// snapshot. Voices before the first one an edit moved, replaced or added
// keep their entries; only the rest are read, so that an edit at the end of
// a long list costs what it changed. Samples a voice holds itself move into
// its cell, so that from then on the pass can release them without the lock.
bool ReadVoiceList(PlaybackEngine& engine, VoiceStreamer& streamer, std::int32_t rate) {
    std::vector<VoiceStreamer::Entry> fresh;
    std::vector<std::unique_ptr<const StreamedSamples>> replaced;
    std::size_t from = 0;
    std::size_t count = 0;
    std::size_t previous = 0;
    {
        std::unique_lock lock(engine.voiceMutex.RawMutex(), std::try_to_lock);
        if (!lock.owns_lock()) return false;
        streamer.edits = engine.voiceMutex.Edits();
        streamer.moves = engine.voiceMoves.load(std::memory_order_acquire);
        from = engine.voiceMutex.TakeUnreadFrom();
        if (!streamer.known || streamer.rate != rate) from = 0;
        count = engine.voices.size();
        previous = streamer.entryOf.size();
        from = std::min({from, count, previous});
        fresh.reserve(count - from);
        for (std::size_t i = from; i < count; ++i) {
            Voice& voice = engine.voices[i];
            if (!voice.unloaded) replaced.push_back(OwnSamplesIntoCell(voice, false));
            VoiceStreamer::Entry entry;
            entry.start = voice.startTime;
            entry.end = static_cast<double>(voice.startTime) + voice.duration;
            entry.voice = i;
            entry.loaded = voice.streamed.Load() != nullptr;
            fresh.push_back(entry);
        }
    }
    // A block may be reading what the voices' own samples replaced.
    for (auto& samples : replaced) Retire(engine, std::move(samples));
    streamer.reads += fresh.size();
    std::stable_sort(fresh.begin(), fresh.end(), ByStart);
    if (from == 0) {
        streamer.entries = std::move(fresh);
    } else {
        std::erase_if(streamer.entries, [from](const VoiceStreamer::Entry& entry) { return entry.voice >= from; });
        std::vector<VoiceStreamer::Entry> merged;
        merged.reserve(streamer.entries.size() + fresh.size());
        std::merge(streamer.entries.begin(), streamer.entries.end(), fresh.begin(), fresh.end(),
                   std::back_inserter(merged), ByStart);
        streamer.entries = std::move(merged);
    }
    IndexEntries(streamer, count);
    streamer.rate = rate;
    streamer.known = true;
    if (from < previous) {
        // Loads name voices by place: those of the voices read again are
        // dropped (a decode under way comes back under the old generation),
        // the others carry on. Voices only added keep every load.
        std::lock_guard lock(streamer.mutex);
        ++streamer.generation;
        const auto stale = [from](const auto& load) { return load.voice >= from; };
        std::erase_if(streamer.requests, stale);
        std::erase_if(streamer.finished, stale);
        for (VoiceStreamer::Entry& entry : streamer.entries) entry.pending = false;
        for (LoadRequest& request : streamer.requests) {
            request.generation = streamer.generation;
            streamer.entries[streamer.entryOf[request.voice]].pending = true;
        }
        for (FinishedLoad& load : streamer.finished) {
            load.generation = streamer.generation;
            streamer.entries[streamer.entryOf[load.voice]].pending = true;
        }
    }
    return true;
}

// After a drag moved voices without a change of the list: their start times
// from their cells, and the entries sorted again. Loads in flight stay
// valid, since they name voices.
void ReadVoiceMoves(PlaybackEngine& engine, VoiceStreamer& streamer) {
    streamer.moves = engine.voiceMoves.load(std::memory_order_acquire);
    bool moved = false;
    for (VoiceStreamer::Entry& entry : streamer.entries) {
        if (entry.voice >= engine.voices.size()) continue;
        const double start = engine.voices[entry.voice].streamed.StartTime();
        if (start == entry.start) continue;
        entry.end += start - entry.start;
        entry.start = start;
        moved = true;
    }
    if (moved) SortEntries(streamer);
}

bool Near(const VoiceStreamer::Entry& entry, double t, double w) { return t - w < entry.end && t + w > entry.start; }

// Publishes what the worker finished since the last frame, for voices still
// in the window.
void HandOverFinished(PlaybackEngine& engine, VoiceStreamer& streamer, double t, double w) {
    std::vector<FinishedLoad> finished;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(streamer.mutex);
        finished.swap(streamer.finished);
        generation = streamer.generation;
    }
    for (FinishedLoad& load : finished) {
        if (load.generation != generation || load.voice >= streamer.entryOf.size()) continue;
        const std::size_t k = streamer.entryOf[load.voice];
        VoiceStreamer::Entry& entry = streamer.entries[k];
        entry.pending = false;
        if (entry.loaded || !Near(entry, t, w) || entry.voice >= engine.voices.size()) continue;
        Retire(engine, engine.voices[entry.voice].streamed.Exchange(std::move(load.samples)));
        entry.loaded = true;
        streamer.loaded.push_back(k);
    }
}

}  // namespace

void StreamVoicesNearPlayhead(PlaybackEngine& engine, const LayerResult* layers, std::int32_t layerCount) {
    KORVEL_CHECK_THREAD(ui);  // the streaming state and its slot swaps have no lock
    // Also while nothing is ready: a closed project's voices go here.
    CollectRetiredVoiceData(engine);
    if (!engine.ready.load(std::memory_order_acquire)) return;
    const std::int32_t rate = engine.sampleRate;
    if (rate < 1) return;
    VoiceStreamer& streamer = StreamerOf(engine);
    if (!streamer.known || streamer.edits != engine.voiceMutex.Edits() || streamer.rate != rate) {
        if (!ReadVoiceList(engine, streamer, rate)) return;
    }
    const double t = static_cast<double>(engine.position.load(std::memory_order_acquire)) / rate;
    const double w = engine.streamWindowSeconds;
    // The list's storage stays put meanwhile: only the UI thread (this one)
    // edits it while streaming runs, and a move would count as an edit.
    const std::lock_guard storage(engine.voiceStorageMutex);
    if (streamer.moves != engine.voiceMoves.load(std::memory_order_acquire)) ReadVoiceMoves(engine, streamer);
    HandOverFinished(engine, streamer, t, w);

    // Released outside the window: the audio thread may be reading them, so
    // they are retired rather than freed.
    std::erase_if(streamer.loaded, [&](std::size_t k) {
        VoiceStreamer::Entry& entry = streamer.entries[k];
        if (Near(entry, t, w)) return false;
        if (entry.voice < engine.voices.size())
            Retire(engine, engine.voices[entry.voice].streamed.Exchange(nullptr));
        entry.loaded = false;
        return true;
    });

    // Released voices that reach into the window start no earlier than the
    // longest voice before it.
    const auto byStart = [](const VoiceStreamer::Entry& entry, double time) { return entry.start < time; };
    const auto first = std::lower_bound(streamer.entries.begin(), streamer.entries.end(), t - w - streamer.longest, byStart);
    const auto last = std::lower_bound(first, streamer.entries.end(), t + w, byStart);
    std::vector<LoadRequest> requests;
    std::uint64_t generation = 0;
    {
        // Queued loads the window has left are not decoded at all: the queue
        // never holds more than the window's voices.
        std::lock_guard lock(streamer.mutex);
        generation = streamer.generation;
        std::erase_if(streamer.requests, [&](const LoadRequest& request) {
            VoiceStreamer::Entry& entry = streamer.entries[streamer.entryOf[request.voice]];
            if (Near(entry, t, w)) return false;
            entry.pending = false;
            return true;
        });
    }
    for (auto it = first; it != last; ++it) {
        VoiceStreamer::Entry& entry = *it;
        if (entry.loaded || entry.pending || !Near(entry, t, w) || entry.voice >= engine.voices.size()) continue;
        // Looked up now: a re-match of the layers changes no entry.
        const std::int32_t layer = engine.voices[entry.voice].resultIndex;
        if (layer < 0 || layer >= layerCount) continue;
        entry.pending = true;
        LoadRequest request;
        request.voice = entry.voice;
        request.generation = generation;
        request.layer = layers[layer];
        request.duration = static_cast<float>(entry.end - entry.start);
        request.rate = rate;
        requests.push_back(std::move(request));
    }
    if (requests.empty()) return;
    {
        std::lock_guard lock(streamer.mutex);
        for (LoadRequest& request : requests) streamer.requests.push_back(std::move(request));
        if (!streamer.worker.joinable()) streamer.worker = std::thread([&streamer] { streamer.Run(); });
    }
    streamer.wake.notify_all();
}

std::uint64_t StreamedVoiceReads(const PlaybackEngine& engine) {
    return engine.streamer ? engine.streamer->reads : 0;
}

bool WaitForVoiceLoads(PlaybackEngine& engine, double timeoutSeconds) {
    if (!engine.streamer) return true;
    VoiceStreamer& streamer = *engine.streamer;
    std::unique_lock lock(streamer.mutex);
    return streamer.wake.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return streamer.requests.empty() && !streamer.busy; });
}

void ResetVoiceStreaming(PlaybackEngine& engine) {
    // The samples it retired are the engine's, kept until no block reads
    // them; the worker ends with its current decode.
    engine.streamer.reset();
    CollectRetiredVoiceData(engine);
}

}  // namespace korvel
