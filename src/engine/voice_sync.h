#pragma once
// Keeping the rendered voices in step with edited and rebuilt layers: one
// event's voices rendered again, the others patched in place, and a check
// that asks for a full rebuild in the background when the lists disagree.
#include <cstdint>
#include <vector>

#include "project/event.h"
#include "project/layer.h"

namespace korvel {

struct HeardVoices;
struct PlaybackEngine;
struct Project;

// Renders the voices of one rebuilt event again (CurrentProject, live engine),
// after allocating the lanes again unless the layers bring their own (an
// undo restores them), and levels the whole mix as after any edit
// (LevelMixAfterEdit).
void RenderEvent(std::int32_t eventIndex, bool allocateLanes = true);
// The voice work of RenderEvent on any engine. The layers may be published
// to the UI: findings written back into them go under PublishedLayersMutex.
// `wholeMix`: the mix levelled as after an edit; otherwise only the event's
// share, for a caller that levels the whole mix itself once it is done.
void RenderEventVoices(PlaybackEngine& engine, std::int32_t eventIndex, std::vector<LayerResult>& layers,
                       std::int32_t sampleRate, const float* eventGains, std::int32_t eventCount,
                       const Event* events, std::int32_t scaleType, std::int32_t scaleRoot, bool wholeMix);
// After a layer's sound changed: its event rendered again, the cache
// checked and the playback relocated. Nothing for an index out of range.
void RerenderLayerEvent(std::int32_t layerIndex);
// After undo or redo of a built project: drops voices whose layer is gone,
// patches the others from their layers and renders the events whose layers
// have no voice; when there are many, it asks the frame for the full
// rebuild in the background (the application's audio-update request).
// With the voices as the restored snapshot heard them, a voice rendered again
// since then is rendered from its restored layer, and every voice gets back
// its gains (the layers their loudness gain) unless the loudness settings
// changed since; the full rebuild it asks for gives them back too
// (TakeGainsHeldForRebuild). The lanes stay as the layers bring them.
void SyncVoicesToResults(const HeardVoices* heard = nullptr);
// After an undo or redo: the voices as SyncVoicesToResults makes them for a
// built project; a step back to before the first build leaves the project
// unbuilt, and nothing of the build it took back plays or exports. UI thread.
void SyncVoicesAfterHistoryStep();
// A restored layer's gains as its voice was heard, and its layer's key when
// they were held for a rebuild.
struct HeardGains {
    std::int32_t layerId = 0;
    std::uint64_t layerKey = 0;
    float layerNormGain = 1.0f;
    float gain = 1.0f;
    float baseGain = 1.0f;
    float normGain = 1.0f;
};
// The full rebuild's, before it renders (any thread running it): the gains
// SyncVoicesToResults held for it when it asked for it, for the layers that
// are still as the undo or redo left them. Empties the hold.
std::vector<HeardGains> TakeGainsHeldForRebuild(const std::vector<LayerResult>& layers, std::int32_t sampleRate,
                                                const PlaybackEngine& engine);
// Gives those layers their loudness gain and their voices their gains back,
// after rendering and levelling.
void GiveBackHeardGains(PlaybackEngine& engine, std::vector<LayerResult>& layers, const std::vector<HeardGains>& given);
// After an event's intensity curve or scale was drawn or changed: its
// voices that follow the curve (Fill and Bed loops) take a fresh copy, so
// the sound follows without a build. Takes voiceMutex; the caller holds
// neither voice lock.
void RefreshEventCurveVoices(PlaybackEngine& engine, const Project& project, std::int32_t eventIndex);
// The live voices of `events` (ascending indices) take their event's mute,
// or their own layer's where the event is unmuted; no voice list is built
// again. UI thread.
void SyncEventVoiceMutes(const Project& project, PlaybackEngine& engine, const std::vector<std::int32_t>& events);
// The voices of layer `layer` take its mute (or its event's), and the mix is
// levelled again as after an event's mute. UI thread.
void SyncLayerVoiceMutes(const Project& project, PlaybackEngine& engine, std::int32_t layer);
// Copies each layer's place on the timeline into its voice: its start and
// deconfliction results, its length, fades, mute and gain as the passes and
// the finish over the whole project left them. The caller levels the mix.
void SyncVoiceTimes();
// After events were deleted (their indices before the deletion, out of
// oldEventCount): drops their voices, renumbers the others and levels the
// mix as after any edit.
void RemoveEventVoices(const std::vector<std::int32_t>& deletedEvents, std::int32_t oldEventCount);
// True when the voices and the layers match one to one. Otherwise prints one
// "[Cache]" line and sets the application's audio-update request. Layers
// rendering skips by rule (no path, no placeholder) need no voice; a voice
// whose layer names no valid event is accepted when it says the same.
bool CheckRenderCacheIntegrity();
// After new tone-analysis results: every Bed event's layers re-synced and
// each measured Clip weight pushed into its event's layers. True when some
// Bed event's layers changed. UI thread; refused (false, nothing changed)
// while a background job or an export runs.
bool RefreshBedAndClipLayers();
// UI thread, once per frame: UpdateSourceWeights and, when it changed
// weights, RefreshBedAndClipLayers; a changed Bed asks for the audio update.
// True when weights changed.
bool UpdateSourceWeightsAndLayers(double now);

}  // namespace korvel
