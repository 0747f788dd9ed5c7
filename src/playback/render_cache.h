#pragma once
// The render cache: the live engine's voice list rebuilt from the project's
// layers, voices matched back to their layers by id, and voices released far
// from the play position and loaded again from their layers when needed.
#include <cstdint>
#include <vector>

#include "app/background_job.h"
#include "project/layer.h"

namespace korvel {

struct PlaybackEngine;
struct Project;
struct Voice;

// Copies the project's loudness settings into the engine and returns the
// per-event gain list (one float per event, in event order).
std::vector<float> SetUpEngineForProject(PlaybackEngine& engine, const Project& project);

// Renders every layer of CurrentProject into a fresh voice list of
// LivePlaybackEngine; keepPlaceholders is handed to each layer's render.
// Stops between two layers when the background job is cancelled; the voices
// rendered so far are normalised and marked ready.
void RebuildCache(bool keepPlaceholders);
// RebuildCache for a caller that settles a list cut short itself: true when
// the job's cancel flag stopped it, the voices then neither normalised nor
// marked ready.
bool RebuildCacheUnlessCancelled(bool keepPlaceholders);
// UI thread: starts RebuildCache as the background job, which then relocates
// the playback and ends. False, with nothing started, while another job or
// the picture analysis runs: the caller keeps its request and tries again.
// `kind`: what the commands under it are told (the opened project's load).
bool RebuildCacheAsync(const char* label, bool keepPlaceholders, JobKind kind = JobKind::Other);
// Re-matches every voice to its layer by id (a later layer with the same id
// wins); a voice whose layer is gone gets resultIndex -1.
void RemapVoicesToResults();

// Renders one released voice again from its layer: only the samples,
// `stereo`, frameCount, duration and silentStandIn change, and `unloaded` is
// cleared. A layer that yields no audio reloads as silence of its duration,
// marked silentStandIn when it has a source. Does nothing to a loaded
// voice. Takes no lock: callers decode into a scratch voice and swap the
// samples in under the voice lock.
void LoadVoiceSamples(PlaybackEngine& engine, Voice& voice, const LayerResult& layer, std::int32_t sampleRate);
// Loads every released voice whose layer exists (export, bounce). Decodes
// outside the voice lock; each finished voice's samples go in under it.
void LoadPendingVoices(PlaybackEngine& engine, const std::vector<LayerResult>& layers);
// UI thread, once per frame while the engine is ready and no job or export
// runs: keeps samples streamed in for the voices that overlap [t - W, t + W]
// around the play position and releases the others. It reads the voice list
// (under a try-lock, never waiting) only after the list was edited; then it
// works from its own copy, sorted by start time, without the voice lock. A
// worker thread decodes the voices entering the window; each finished load
// is handed to the audio thread at a later pass by publishing it in the
// voice's slot, and samples released or replaced are freed only once the
// audio thread has moved past them.
void StreamVoicesNearPlayhead(PlaybackEngine& engine, const LayerResult* layers, std::int32_t layerCount);
// The voices the streaming passes have read from the list since streaming
// began: what passes after edits cost. UI thread.
std::uint64_t StreamedVoiceReads(const PlaybackEngine& engine);
// Waits up to `timeoutSeconds` until the streaming worker has no load queued
// or running; false when it still has. Their samples are handed over by the
// next StreamVoicesNearPlayhead.
bool WaitForVoiceLoads(PlaybackEngine& engine, double timeoutSeconds);
// Drops the streaming state: queued and finished loads, retired samples; the
// worker ends after its current decode. UI thread, when a project closes.
void ResetVoiceStreaming(PlaybackEngine& engine);

// Test hook: called while a reload decodes, outside the voice lock (on the
// streaming worker for a streaming load). Set by tests only, before the
// loaders run; null otherwise.
using VoiceDecodeHook = void (*)(PlaybackEngine& engine);
void SetVoiceDecodeHook(VoiceDecodeHook hook);

}  // namespace korvel
