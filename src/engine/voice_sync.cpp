// [SECTION] Shared steps
// [SECTION] One event's voices
// [SECTION] Patching after undo, deconfliction and deletion
// [SECTION] Integrity check
// [SECTION] Bed and Clip layers after analysis
#include "engine/voice_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/bed_event.h"
#include "engine/build_routines.h"
#include "engine/layer_render.h"
#include "engine/published_layers.h"
#include "engine/track_allocation.h"
#include "engine/voice_gain.h"
#include "library/brightness_probe.h"
#include "library/waveform.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/layer_measures.h"
#include "project/project.h"
#include "project/undo.h"

namespace korvel {

// [SECTION] Shared steps

namespace {

bool ValidEvent(std::int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

std::unordered_map<std::int32_t, std::int32_t> MapLayerIds(const std::vector<LayerResult>& layers) {
    std::unordered_map<std::int32_t, std::int32_t> byId;
    byId.reserve(layers.size());
    // A later layer with the same id replaces an earlier one.
    for (std::size_t i = 0; i < layers.size(); ++i) byId[layers[i].id] = static_cast<std::int32_t>(i);
    return byId;
}

void RecountLanes(Project& project) {
    std::lock_guard lock(PublishedLayersMutex);
    for (TrackGroupLayout& group : project.trackLayout.groups) group.usedLanes = 0;
    UpdateGroupLaneCounts(project.trackLayout, project.results);
}

std::shared_ptr<const CurvePoints> EventCurve(const Project& project, std::int32_t eventIndex) {
    if (!ValidEvent(eventIndex, project.events.size())) return nullptr;
    return std::make_shared<const CurvePoints>(project.events[static_cast<std::size_t>(eventIndex)].intensity);
}

// The gains of every restored layer the snapshot heard, taken before
// anything renders the layers again (rendering measures them anew).
std::vector<HeardGains> GainsToGiveBack(const std::vector<LayerResult>& layers,
                                        const std::unordered_map<std::int32_t, const HeardVoice*>& heardById) {
    std::vector<HeardGains> given;
    for (const LayerResult& layer : layers) {
        const auto it = heardById.find(layer.id);
        if (it == heardById.end()) continue;
        given.push_back({layer.id, 0, layer.normGain, it->second->gain, it->second->baseGain, it->second->normGain});
    }
    return given;
}

// Gains held for the full rebuild the last undo or redo asked for. Written by
// the UI thread, taken by the rebuild on the job thread; under
// HeldGainsMutex.
std::mutex HeldGainsMutex;
std::vector<HeardGains> HeldGains;

void HoldGainsForRebuild(std::vector<HeardGains> given, const std::vector<LayerResult>& layers,
                         const PlaybackEngine& engine) {
    // Each keyed on its layer as the undo left it: a layer changed before
    // the rebuild runs is measured afresh.
    const auto byId = MapLayerIds(layers);
    const std::int32_t rate = GlobalAppState.projectSampleRate;
    for (HeardGains& gains : given)
        gains.layerKey = LayerMeasureKey(layers[static_cast<std::size_t>(byId.at(gains.layerId))], rate, engine);
    std::lock_guard lock(HeldGainsMutex);
    HeldGains = std::move(given);
}

}  // namespace

std::vector<HeardGains> TakeGainsHeldForRebuild(const std::vector<LayerResult>& layers, std::int32_t sampleRate,
                                                const PlaybackEngine& engine) {
    std::vector<HeardGains> held;
    {
        std::lock_guard lock(HeldGainsMutex);
        held.swap(HeldGains);
    }
    if (held.empty()) return held;
    const auto byId = MapLayerIds(layers);
    std::erase_if(held, [&](const HeardGains& gains) {
        const auto it = byId.find(gains.layerId);
        return it == byId.end() ||
               LayerMeasureKey(layers[static_cast<std::size_t>(it->second)], sampleRate, engine) != gains.layerKey;
    });
    return held;
}

void GiveBackHeardGains(PlaybackEngine& engine, std::vector<LayerResult>& layers, const std::vector<HeardGains>& given) {
    if (given.empty()) return;
    std::unordered_map<std::int32_t, const HeardGains*> byId;
    for (const HeardGains& gains : given) byId[gains.layerId] = &gains;
    {
        std::lock_guard lock(PublishedLayersMutex);
        for (LayerResult& layer : layers)
            if (const auto it = byId.find(layer.id); it != byId.end()) layer.normGain = it->second->layerNormGain;
    }
    // Only levels change: the mix reads them from the voices' cells.
    LiveValuesEdit edit(engine);
    for (Voice& voice : engine.voices) {
        const auto it = byId.find(voice.resultId);
        if (it == byId.end()) continue;
        voice.gain = it->second->gain;
        voice.baseGain = it->second->baseGain;
        voice.normGain = it->second->normGain;
        PublishVoiceValues(edit, voice);
    }
}

// [SECTION] One event's voices

namespace {

// `wholeMix`: the mix levelled as after any edit; a caller that renders
// several events levels it once after the last.
void RenderOneEvent(std::int32_t eventIndex, bool allocateLanes, bool wholeMix) {
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    if (ValidEvent(eventIndex, project.events.size())) {
        const Event& event = project.events[static_cast<std::size_t>(eventIndex)];
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0')
            LoadWaveformOverview(std::string(event.pinnedFile, strnlen(event.pinnedFile, sizeof event.pinnedFile)).c_str());
    }
    if (allocateLanes) {
        LayerStorageEdit edit(project);
        AllocateTracks(project);
        for (TrackGroupLayout& group : project.trackLayout.groups) group.usedLanes = 0;
        UpdateGroupLaneCounts(project.trackLayout, project.results);
    }
    const std::vector<float> gains = SetUpEngineForProject(engine, project);
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    RenderEventVoices(engine, eventIndex, project.results, GlobalAppState.projectSampleRate,
                      eventCount > 0 ? gains.data() : nullptr, eventCount,
                      eventCount > 0 ? project.events.data() : nullptr, project.scaleType, project.scaleRoot, wholeMix);
    RemapVoicesToResults();
}

}  // namespace

void RenderEvent(std::int32_t eventIndex, bool allocateLanes) { RenderOneEvent(eventIndex, allocateLanes, true); }

void RenderEventVoices(PlaybackEngine& engine, std::int32_t eventIndex, std::vector<LayerResult>& layers,
                       std::int32_t sampleRate, const float* eventGains, std::int32_t eventCount,
                       const Event* events, std::int32_t scaleType, std::int32_t scaleRoot, bool wholeMix) {
    engine.ready.store(false, std::memory_order_release);
    {
        const VoiceListEdit edit(engine);
        engine.sampleRate = sampleRate;
        // Only the event's places take other voices: the rest stay where
        // they are.
        engine.voiceMutex.ChangedOnlyFrom(
            RemoveVoicesLocked(engine, [eventIndex](const Voice& voice) { return voice.eventIndex != eventIndex; }));
    }
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (layers[j].eventIdx != eventIndex) continue;
        RenderPublishedLayerVoice(engine, layers, j, sampleRate, eventGains, eventCount, events, scaleType, scaleRoot,
                                  false);
    }
    if (wholeMix)
        LevelMixAfterEdit(engine);
    else
        NormalizeVoiceGains(engine, false);
}

void RerenderLayerEvent(std::int32_t layerIndex) {
    const Project& project = CurrentProject;
    if (layerIndex < 0 || static_cast<std::size_t>(layerIndex) >= project.results.size()) return;
    RenderEvent(project.results[static_cast<std::size_t>(layerIndex)].eventIdx);
    CheckRenderCacheIntegrity();
    LocatePlayback(LivePlaybackEngine, GlobalAppState.playhead);
}

// [SECTION] Patching after undo, deconfliction and deletion

void SyncVoicesToResults(const HeardVoices* heard) {
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    std::vector<LayerResult>& layers = project.results;
    const auto byId = MapLayerIds(layers);
    const std::size_t eventCount = project.events.size();
    std::unordered_map<std::int32_t, const HeardVoice*> heardById;
    if (heard != nullptr)
        for (const HeardVoice& voice : heard->voices) heardById[voice.layerId] = &voice;
    // A voice the step rendered again may hold another sound than its
    // restored layer (a re-roll keeps the layer's id): it goes and is
    // rendered again.
    const auto renderedAgain = [&](const Voice& voice) {
        const auto it = heardById.find(voice.resultId);
        return it != heardById.end() && it->second->renderedFrom != voice.measureKey;
    };

    std::unordered_set<std::int32_t> voiced;
    {
        const VoiceListEdit edit(engine);
        CompactVoicesLocked(engine,
                            [&](const Voice& voice) { return byId.count(voice.resultId) != 0 && !renderedAgain(voice); });
        for (Voice& voice : engine.voices) {
            const std::int32_t i = byId.at(voice.resultId);
            const LayerResult& layer = layers[static_cast<std::size_t>(i)];
            voice.startTime = layer.startTime + layer.deconOffset;
            voice.duration = layer.duration;
            voice.group = layer.group;
            voice.eventIndex = layer.eventIdx;
            voice.resultIndex = i;
            // With the cap its render gave it: without it a loud voice
            // kept through an undo or a stopped build played up to twice as
            // loud as its layer rendered again.
            voice.gain = voice.baseGain = RenderedVoiceGain(layer, voice);
            const Event* event = ValidEvent(layer.eventIdx, eventCount)
                                     ? &project.events[static_cast<std::size_t>(layer.eventIdx)]
                                     : nullptr;
            if (event != nullptr) {
                voice.eventGain = event->gain;
                voice.reverbSend = event->reverbSend;
            }
            voice.muted = LayerVoiceMuted(layer, event);
            if (voice.eventCurveLength > 1) {
                voice.eventCurve = EventCurve(project, voice.eventIndex);
                if (ValidEvent(voice.eventIndex, eventCount))
                    voice.intensityScale = project.events[static_cast<std::size_t>(voice.eventIndex)].intensityScale;
            }
            voiced.insert(voice.resultId);
        }
    }

    std::vector<std::int32_t> missing;
    // A layer that gets no voice by rule is not missing one: counting it
    // would render its event again on every undo.
    for (const LayerResult& layer : layers)
        if (layer.eventIdx >= 0 && LayerGetsVoice(layer) && voiced.count(layer.id) == 0)
            missing.push_back(layer.eventIdx);
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

    // Rendering measures the loudness again, and a fresh measure is not what
    // was heard (a Bus change keeps the gain measured on the old bus): the
    // restored layers and their voices get back what they were heard at.
    std::vector<HeardGains> given = GainsToGiveBack(layers, heardById);
    const std::size_t limit = std::max<std::size_t>(10, eventCount / 4);
    if (missing.size() > limit) {
        // A full rebuild renders every layer: seconds for a large edit. It
        // runs as the frame's "Updating audio..." job, with its overlay,
        // instead of freezing the window inside the undo; it gives back the
        // gains held for it.
        if (heard == nullptr || heard->loudnessSettings != LoudnessSettingsKey()) given.clear();
        HoldGainsForRebuild(std::move(given), layers, engine);
        GlobalAppState.audioUpdateRequested.store(true, std::memory_order_release);
    } else {
        // What an earlier step held is not this step's.
        HoldGainsForRebuild({}, layers, engine);
        for (const std::int32_t event : missing) RenderOneEvent(event, false, false);
        RecountLanes(project);
        {
            const UncountedVoiceLock lock(engine.voiceMutex);
            engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
        }
        LevelMixAfterEdit(engine);
        if (heard != nullptr && heard->loudnessSettings == LoudnessSettingsKey()) GiveBackHeardGains(engine, layers, given);
        CheckRenderCacheIntegrity();
    }
    LocatePlayback(engine, GlobalAppState.playhead);
}

void SyncVoicesAfterHistoryStep() {
    const HeardVoices heard = TakeRestoredVoices();
    if (CurrentProject.built) {
        SyncVoicesToResults(&heard);
        return;
    }
    PlaybackEngine& engine = LivePlaybackEngine;
    {
        const VoiceListEdit edit(engine);
        CompactVoicesLocked(engine, [](const Voice&) { return false; });
    }
    LocatePlayback(engine, GlobalAppState.playhead);
}

void RefreshEventCurveVoices(PlaybackEngine& engine, const Project& project, std::int32_t eventIndex) {
    if (!ValidEvent(eventIndex, project.events.size())) return;
    const Event& event = project.events[static_cast<std::size_t>(eventIndex)];
    // Made before the lock. The published snapshot holds the old copy until
    // no block reads it.
    const std::shared_ptr<const CurvePoints> curve = EventCurve(project, eventIndex);
    std::lock_guard lock(engine.voiceMutex);
    for (Voice& voice : engine.voices) {
        if (voice.eventIndex != eventIndex || voice.eventCurveLength <= 1 || !voice.eventCurve) continue;
        voice.eventCurve = curve;
        voice.intensityScale = event.intensityScale;
    }
}

void SyncEventVoiceMutes(const Project& project, PlaybackEngine& engine, const std::vector<std::int32_t>& events) {
    const auto layers = static_cast<std::int32_t>(project.results.size());
    // A mute moves no voice: the mix reads it from the voice's cell, and
    // neither the mix's list nor the streaming pass's reading of it is built
    // again (at 20,000 voices that cost milliseconds a mute).
    {
        LiveValuesEdit edit(engine);
        for (Voice& voice : engine.voices) {
            if (voice.resultIndex < 0 || voice.resultIndex >= layers) continue;
            if (!std::binary_search(events.begin(), events.end(), voice.eventIndex)) continue;
            const Event* event = voice.eventIndex < static_cast<std::int32_t>(project.events.size())
                                     ? &project.events[static_cast<std::size_t>(voice.eventIndex)]
                                     : nullptr;
            if (event == nullptr) continue;
            voice.muted = LayerVoiceMuted(project.results[static_cast<std::size_t>(voice.resultIndex)], event);
            PublishVoiceValues(edit, voice);
        }
        // A muted voice counts toward neither its event's share nor the mix
        // ceiling: levelled as a reopen levels it, or the mix would come
        // back at another level after a save and reopen.
        NormalizeVoiceGains(edit);
    }
}

void SyncLayerVoiceMutes(const Project& project, PlaybackEngine& engine, std::int32_t layer) {
    if (layer < 0 || static_cast<std::size_t>(layer) >= project.results.size()) return;
    const LayerResult& l = project.results[static_cast<std::size_t>(layer)];
    const Event* event =
        ValidEvent(l.eventIdx, project.events.size()) ? &project.events[static_cast<std::size_t>(l.eventIdx)] : nullptr;
    const bool muted = LayerVoiceMuted(l, event);
    {
        LiveValuesEdit edit(engine);
        for (Voice& voice : engine.voices) {
            if (voice.resultIndex != layer) continue;
            voice.muted = muted;
            PublishVoiceValues(edit, voice);
        }
        // A muted voice counts toward neither its event's share nor the mix
        // ceiling: levelled as a reopen levels it, or the mix would come
        // back at another level after a save and reopen.
        NormalizeVoiceGains(edit);
    }
}

void SyncVoiceTimes() {
    const Project& project = CurrentProject;
    const std::vector<LayerResult>& layers = project.results;
    const auto byId = MapLayerIds(layers);
    PlaybackEngine& engine = LivePlaybackEngine;
    std::lock_guard lock(engine.voiceMutex);
    for (std::size_t j = 0; j < engine.voices.size(); ++j) {
        Voice& voice = engine.voices[j];
        const auto it = byId.find(voice.resultId);
        if (it == byId.end()) continue;
        const LayerResult& layer = layers[static_cast<std::size_t>(it->second)];
        voice.startTime = layer.startTime + layer.deconOffset;
        voice.hasDeconGain = layer.hasDeconGain;
        if (layer.hasDeconGain) voice.deconGain = layer.deconGain;
        // The passes over the whole project also cut layers at a silence
        // (length, fades, a mute) of events no one rendered again: their
        // voices play the layers as the file holds them, as a reopen does.
        voice.duration = layer.duration;
        const Event* event =
            ValidEvent(layer.eventIdx, project.events.size()) ? &project.events[static_cast<std::size_t>(layer.eventIdx)] : nullptr;
        voice.muted = LayerVoiceMuted(layer, event);
        // And rank the layers of every event by time again, which moves
        // their gains: the caller levels the mix from these.
        voice.gain = voice.baseGain = RenderedVoiceGain(layer, voice);
        if (j < engine.voiceFadeIns.size()) engine.voiceFadeIns[j] = layer.fadeIn;
        if (j < engine.voiceFadeOuts.size()) engine.voiceFadeOuts[j] = layer.fadeOut;
    }
}

void RemoveEventVoices(const std::vector<std::int32_t>& deletedEvents, std::int32_t oldEventCount) {
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    const std::int32_t oldCount = std::max(oldEventCount, 0);
    std::vector<std::int32_t> renumber(static_cast<std::size_t>(oldCount), 0);
    for (const std::int32_t e : deletedEvents)
        if (e >= 0 && e < oldCount) renumber[static_cast<std::size_t>(e)] = -1;
    std::int32_t next = 0;
    for (std::int32_t& slot : renumber)
        if (slot != -1) slot = next++;

    const auto mapped = [&](std::int32_t e) { return e >= 0 && e < oldCount ? renumber[static_cast<std::size_t>(e)] : e; };
    {
        const VoiceListEdit edit(engine);
        // Events and curves are renumbered all over the list, but the voices
        // before the first removed one keep their places and times.
        engine.voiceMutex.MovedOnlyFrom(CompactVoicesLocked(engine, [&](const Voice& voice) {
            return !(voice.eventIndex >= 0 && voice.eventIndex < oldCount && mapped(voice.eventIndex) == -1);
        }));
        for (Voice& voice : engine.voices) {
            voice.eventIndex = mapped(voice.eventIndex);
            if (voice.eventCurve) voice.eventCurve = EventCurve(project, voice.eventIndex);
        }
    }
    RemapVoicesToResults();
    RecountLanes(project);
    {
        const UncountedVoiceLock lock(engine.voiceMutex);
        engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
    }
    LevelMixAfterEdit(engine);
}

// [SECTION] Integrity check

namespace {

bool RequestRebuild() {
    GlobalAppState.audioUpdateRequested.store(true, std::memory_order_release);
    return false;
}

}  // namespace

bool CheckRenderCacheIntegrity() {
    const Project& project = CurrentProject;
    const std::vector<LayerResult>& layers = project.results;
    const std::size_t eventCount = project.events.size();
    PlaybackEngine& engine = LivePlaybackEngine;
    std::vector<bool> named(layers.size(), false);
    {
        const UncountedVoiceLock lock(engine.voiceMutex);  // only reads: no edit
        for (std::size_t i = 0; i < engine.voices.size(); ++i) {
            const Voice& voice = engine.voices[i];
            bool ok = voice.resultIndex >= 0 && static_cast<std::size_t>(voice.resultIndex) < layers.size();
            if (ok) {
                const LayerResult& layer = layers[static_cast<std::size_t>(voice.resultIndex)];
                ok = layer.id == voice.resultId;
                // A layer loaded with no valid event keeps none; no rebuild
                // could give its voice one.
                if (ok && !ValidEvent(voice.eventIndex, eventCount))
                    ok = !ValidEvent(layer.eventIdx, eventCount) && voice.eventIndex == layer.eventIdx;
            }
            if (!ok) {
                std::fprintf(stderr, "[Cache] Integrity check failed at block %d, deferring rebuild\n",
                             static_cast<int>(i));
                return RequestRebuild();
            }
            named[static_cast<std::size_t>(voice.resultIndex)] = true;
        }
    }
    int orphans = 0;
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (named[j] || !LayerGetsVoice(layers[j])) continue;
        ++orphans;
    }
    if (orphans > 0) {
        std::fprintf(stderr, "[Cache] %d orphaned results, deferring rebuild\n", orphans);
        return RequestRebuild();
    }
    return true;
}

// [SECTION] Bed and Clip layers after analysis

bool RefreshBedAndClipLayers() {
    // A job or an export reads these layers on its own thread without a
    // lock; the weights stay with the events until it ends.
    if (GlobalAppState.backgroundJob.active.load() || GlobalAppState.exportRunning.load(std::memory_order_acquire))
        return false;
    Project& project = CurrentProject;
    bool changed = false;
    for (std::size_t i = 0; i < project.events.size(); ++i) {
        const Event& event = project.events[i];
        if (IsKind(event.shape, EventKind::Bed)) {
            if (SyncBedEventLayers(project, static_cast<std::int32_t>(i), GlobalAppState.protectSilence)) changed = true;
        } else if (IsKind(event.shape, EventKind::Clip) && event.clipWeight >= 0.0f) {
            for (LayerResult& layer : project.results)
                if (layer.eventIdx == static_cast<std::int32_t>(i)) layer.weight = event.clipWeight;
        }
    }
    return changed;
}

bool UpdateSourceWeightsAndLayers(double now) {
    if (!UpdateSourceWeights(now)) return false;
    if (RefreshBedAndClipLayers()) GlobalAppState.audioUpdateRequested.store(true, std::memory_order_release);
    return true;
}

}  // namespace korvel
