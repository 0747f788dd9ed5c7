#include "engine/render_job.h"

// [SECTION] Ranges and the post-build passes
// [SECTION] Engine set-up, voices and relocation
// [SECTION] The list, one-event and full-request paths
// [SECTION] The full build
// [SECTION] Smaller job bodies

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dsp/alloy_render.h"
#include "dsp/flush_denormals.h"
#include "engine/build_events.h"
#include "engine/keyword_query.h"
#include "engine/layer_deconfliction.h"
#include "engine/layer_render.h"
#include "engine/published_layers.h"
#include "engine/silence_protection.h"
#include "engine/source_region.h"
#include "engine/track_allocation.h"
#include "engine/voice_gain.h"
#include "engine/voice_sync.h"
#include "library/library.h"
#include "library/missing_sources.h"
#include "library/waveform.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"

namespace korvel {

namespace {

double SteadyMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool EnvironmentSet(const char* name) { return std::getenv(name) != nullptr; }

void SetJobDone() { GlobalAppState.backgroundJob.done.store(true, std::memory_order_release); }

void AppendStatusPart(std::string& status, const std::string& part) {
    if (!part.empty()) status += status.empty() ? part : " \xc2\xb7 " + part;
}

// The words that found nothing, the events padded beyond their words and the
// files found gone. Written before the done flag, which hands it to the UI
// thread. A word the job already left (a stopped build's) stays.
void ReportBuildStatus(const std::vector<std::string>& words, std::vector<std::string> missing,
                       std::vector<MissingFolder> folders) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    std::string& status = job.doneStatus;
    if (!status.empty()) return;
    FoldFilesIntoMissingFolders(missing, folders, SoundLibrary.palettes);
    // The folder first: it is what the designer can act on.
    AppendStatusPart(status, MissingFoldersStatus(folders));
    AppendStatusPart(status, NoSoundMatchedStatus(words));
    AppendStatusPart(status, PaddedEventsStatus(CurrentProject.events, job.builtEvents));
    AppendStatusPart(status, MissingFilesStatus(missing));
}

// The events a build left as they were for want of their folder.
std::unordered_set<std::int32_t> KeptEvents(const std::vector<MissingFolder>& folders) {
    std::unordered_set<std::int32_t> kept;
    for (const MissingFolder& folder : folders) kept.insert(folder.keptEvents.begin(), folder.keptEvents.end());
    return kept;
}

// What a stopped build says: how far it got, so the designer knows which
// events still wait (they stay unlocked).
void SayBuildStopped(BackgroundJob& job, std::int32_t built, std::int32_t total) {
    char text[64];
    std::snprintf(text, sizeof text, "Build stopped at event %d of %d", static_cast<int>(built),
                  static_cast<int>(total));
    job.doneStatus = text;
}

// A listed event and its layers before a list render rebuilt it.
struct EventBefore {
    Event event;
    std::vector<LayerResult> layers;
};

// Voices taken out of the live engine while a build renders new ones. A
// stop gives them back to the layers it left without a voice, so that the
// events it did not reach sound as they did before it, and ends at once
// instead of rendering the project again.
struct SetAsideVoices {
    std::vector<Voice> voices;
    std::vector<float> fadeIns;
    std::vector<float> fadeOuts;
};

SetAsideVoices TakeVoices(PlaybackEngine& engine) {
    SetAsideVoices taken;
    // Before the lock, as PrepareVoices does, so the audio thread stops
    // mixing at once.
    engine.ready.store(false, std::memory_order_release);
    engine.voiceCount.store(0, std::memory_order_release);
    const VoiceListEdit edit(engine);
    taken.voices.swap(engine.voices);
    taken.fadeIns.swap(engine.voiceFadeIns);
    taken.fadeOuts.swap(engine.voiceFadeOuts);
    return taken;
}

// Each layer that should have a voice and has none takes the first set-aside
// voice made for it, from the stocks in order.
void GiveBackVoices(PlaybackEngine& engine, const std::vector<LayerResult>& layers,
                    std::initializer_list<SetAsideVoices*> stocks) {
    std::unordered_set<std::int32_t> voiced;
    {
        std::lock_guard lock(engine.voiceMutex);
        for (const Voice& voice : engine.voices) voiced.insert(voice.resultId);
    }
    for (SetAsideVoices* stock : stocks) {
        std::unordered_map<std::int32_t, std::size_t> byId;
        for (std::size_t i = 0; i < stock->voices.size(); ++i) byId.emplace(stock->voices[i].resultId, i);
        for (const LayerResult& layer : layers) {
            if (!LayerGetsVoice(layer) || voiced.count(layer.id) != 0) continue;
            const auto it = byId.find(layer.id);
            if (it == byId.end()) continue;
            const std::size_t i = it->second;
            const float fadeIn = i < stock->fadeIns.size() ? stock->fadeIns[i] : layer.fadeIn;
            const float fadeOut = i < stock->fadeOuts.size() ? stock->fadeOuts[i] : layer.fadeOut;
            AppendVoice(engine, std::move(stock->voices[i]), fadeIn, fadeOut);
            voiced.insert(layer.id);
        }
    }
}

// After a stop: the voices in hand follow their layers as the passes left
// them, without rendering them again.
void SettleStoppedVoices(PlaybackEngine& engine) {
    SyncVoicesToResults();
    SyncVoiceTimes();
    NormalizeVoiceGains(engine, true);
}

// The cache rebuild that ends a build, stoppable: a stop keeps the voices the
// build rendered for the layers the rebuild had not reached. True when it
// was stopped.
bool RebuildCacheUnlessStopped(PlaybackEngine& engine, const Project& project, SetAsideVoices* before) {
    SetAsideVoices interim = TakeVoices(engine);
    RebuildCache(false);
    if (!GlobalAppState.backgroundJob.cancel.load()) return false;
    if (before != nullptr) GiveBackVoices(engine, project.results, {&interim, before});
    else GiveBackVoices(engine, project.results, {&interim});
    return true;
}

}  // namespace

// [SECTION] Ranges and the post-build passes

bool SpanOverlapsRange(float time, float duration, float start, float end) {
    return !(start >= time + duration || time >= end);
}

bool IsResultInRebuildRange(const LayerResult& layer, const RebuildRange& range) {
    if (range.events == nullptr || layer.eventIdx < 0 ||
        static_cast<std::size_t>(layer.eventIdx) >= range.events->size())
        return false;
    const Event& event = (*range.events)[static_cast<std::size_t>(layer.eventIdx)];
    if (event.locked) return false;
    return !range.active || SpanOverlapsRange(event.time, event.duration, range.start, range.end);
}

std::string NoSoundMatchedStatus(const std::vector<std::string>& words) {
    std::vector<std::string> seen;
    std::string status;
    for (const std::string& word : words) {
        std::string lower = word;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
        seen.push_back(std::move(lower));
        status += status.empty() ? "No sound matched: " : ", ";
        status += word;
    }
    return status;
}

std::string MissingFilesStatus(const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    constexpr std::size_t kNamed = 3;
    std::string status = "Missing files: ";
    for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) {
        if (i > 0) status += ", ";
        const std::size_t slash = paths[i].find_last_of('/');
        status += slash == std::string::npos ? paths[i] : paths[i].substr(slash + 1);
    }
    if (paths.size() > kNamed) status += " and " + std::to_string(paths.size() - kNamed) + " more";
    return status;
}

std::string MissingFoldersStatus(const std::vector<MissingFolder>& folders) {
    if (folders.empty()) return {};
    constexpr std::size_t kNamed = 2;
    std::string status = folders.size() == 1 ? "Library folder missing: " : "Library folders missing: ";
    for (std::size_t i = 0; i < folders.size() && i < kNamed; ++i) {
        if (i > 0) status += ", ";
        status += folders[i].palette + " (" + folders[i].folder + ")";
    }
    if (folders.size() > kNamed) status += " and " + std::to_string(folders.size() - kNamed) + " more";
    const auto kept = static_cast<std::int32_t>(KeptEvents(folders).size());
    if (kept > 0) status += " \xc2\xb7 " + SourceUseText(kept, 0) + (kept == 1 ? ", left as it was" : ", left as they were");
    return status;
}

void FoldFilesIntoMissingFolders(std::vector<std::string>& missingFiles, std::vector<MissingFolder>& folders,
                                 const std::vector<Palette>& palettes) {
    if (missingFiles.empty()) return;
    for (const Palette& palette : palettes) {
        if (!PaletteFolderGone(palette)) continue;
        const std::string below = palette.folder.ends_with('/') ? palette.folder : palette.folder + '/';
        const auto within = [&](const std::string& path) { return path.starts_with(below); };
        if (std::ranges::none_of(missingFiles, within)) continue;
        std::erase_if(missingFiles, within);
        if (std::ranges::none_of(folders, [&](const MissingFolder& f) { return f.folder == palette.folder; }))
            folders.push_back(MissingFolder{palette.name, palette.folder, {}});
    }
}

std::string PaddedEventsStatus(const std::vector<Event>& events, const std::vector<std::int32_t>& built) {
    constexpr std::size_t kNamed = 2;
    std::string status;
    std::size_t padded = 0;
    std::unordered_set<std::int32_t> seen;
    for (const std::int32_t index : built) {
        if (index < 0 || static_cast<std::size_t>(index) >= events.size() || !seen.insert(index).second) continue;
        const Event& event = events[static_cast<std::size_t>(index)];
        if (event.wordMatches.empty()) continue;
        if (++padded > kNamed) continue;
        // The words that can match, as the keyword field shows them.
        std::string words;
        const std::string_view keywords(event.keywords, strnlen(event.keywords, sizeof event.keywords));
        for (const KeywordTerm& term : ParseKeywordQuery(keywords)) {
            if (term.mode == kKeywordExcluded || term.text.size() < 2) continue;
            if (!words.empty()) words += ' ';
            words += term.text;
        }
        const auto kind = static_cast<std::size_t>(std::clamp(event.shape, 0, kEventKindCount - 1));
        if (!status.empty()) status += " \xc2\xb7 ";
        status += std::string(EventKindNames[kind]) + " '" + words + "': " + event.wordMatches;
    }
    if (padded > kNamed) status += " and " + std::to_string(padded - kNamed) + " more";
    return status;
}

void RunPostBuildPasses(Project& project) {
    // The passes rewrite published layers in place: the UI waits for them.
    LayerStorageEdit edit(project);
    if (GlobalAppState.protectSilence) ProtectSilence(project);
    DeconflictLayers(project);
    ApplyDensityDucking(project);
    AllocateTracks(project);
    for (TrackGroupLayout& group : project.trackLayout.groups) group.usedLanes = 0;
    UpdateGroupLaneCounts(project.trackLayout, project.results);
}

// [SECTION] Engine set-up, voices and relocation

namespace {

struct RenderSetup {
    std::vector<float> eventGains;
    std::int32_t sampleRate = 48000;
};

RenderSetup SetUpEngine(PlaybackEngine& engine, const Project& project) {
    RenderSetup setup;
    setup.eventGains = SetUpEngineForProject(engine, project);
    setup.sampleRate = GlobalAppState.projectSampleRate;
    return setup;
}

// The play position at the playhead, with a silent reverb tail.
void RelocatePlayback(PlaybackEngine& engine) { LocatePlayback(engine, GlobalAppState.playhead); }

void RenderPublishedLayer(PlaybackEngine& engine, Project& project, std::size_t index, const RenderSetup& setup) {
    RenderPublishedLayerVoice(engine, project.results, index, setup.sampleRate, setup.eventGains.data(),
                              static_cast<std::int32_t>(project.events.size()), project.events.data(), project.scaleType,
                              project.scaleRoot, false);
}

}  // namespace

// [SECTION] The list, one-event and full-request paths

void RenderJobEntry(const RenderRequest& request) { RunRenderJob(request); }

void RunRenderJob(const RenderRequest& request) {
    const ScopedFlushDenormals flushDenormals;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    BackgroundJob& job = GlobalAppState.backgroundJob;

    if (request.mode == kRenderEventList && !request.eventList.empty()) {
        const bool timing = EnvironmentSet("KV_RENDER_TIMING");
        const double t0 = timing ? SteadyMilliseconds() : 0.0;
        const auto eventCount = static_cast<std::int32_t>(project.events.size());
        std::vector<std::string> unmatched;
        std::vector<std::string> missing;
        std::vector<MissingFolder> folders;
        // One build: every listed event draws from the seed the first takes.
        std::uint32_t seed = 0;
        bool seeded = false;
        std::int32_t total = 0;
        for (const std::int32_t index : request.eventList)
            if (index >= 0 && index < eventCount) ++total;
        // Each listed event as it was, with its layers: a stop gives them back
        // to the events it built but did not voice, whose old voices are
        // still in place.
        std::unordered_map<std::int32_t, EventBefore> before;
        for (const std::int32_t index : request.eventList)
            if (index >= 0 && index < eventCount)
                before.try_emplace(index, EventBefore{project.events[static_cast<std::size_t>(index)], {}});
        for (const LayerResult& layer : project.results) {
            const auto it = before.find(layer.eventIdx);
            if (it != before.end()) it->second.layers.push_back(layer);
        }
        const std::uint32_t seedBefore = project.buildSeed;
        bool stopped = false;
        for (const std::int32_t index : request.eventList) {
            if (index < 0 || index >= eventCount) continue;
            if (job.cancel.load()) {
                stopped = true;
                break;
            }
            Event& listed = project.events[static_cast<std::size_t>(index)];
            const bool wasLocked = listed.locked;
            listed.locked = false;
            if (!std::exchange(seeded, true)) seed = TakeBuildSeed();
            BuildEvents(project, SoundLibrary.palettes, index, -1.0f, -1.0f, false, false, &unmatched, &seed, &missing,
                        &folders);
            job.jobEventsDone.fetch_add(1);
            // Left as it was for want of its folder: its voices stay, and
            // it waits, as it was, for the folder to come back.
            if (KeptEvents(folders).count(index) != 0) listed.locked = wasLocked;
            else job.builtEvents.push_back(index);
        }
        RunPostBuildPasses(project);
        const RenderSetup setup = SetUpEngine(engine, project);
        // Only the events built have new layers to hear; the others keep
        // their voices. Rendering is what takes the time, so a stop here
        // gives the events not yet voiced back as they were.
        std::size_t voicedEvents = 0;
        for (; voicedEvents < job.builtEvents.size(); ++voicedEvents) {
            if (job.cancel.load()) {
                stopped = true;
                break;
            }
            RenderEventVoices(engine, job.builtEvents[voicedEvents], project.results, setup.sampleRate,
                              setup.eventGains.data(), eventCount, project.events.data(), project.scaleType,
                              project.scaleRoot);
        }
        if (voicedEvents < job.builtEvents.size()) {
            const std::unordered_set<std::int32_t> unvoiced(
                job.builtEvents.begin() + static_cast<std::ptrdiff_t>(voicedEvents), job.builtEvents.end());
            {
                LayerStorageEdit edit(project);
                std::erase_if(project.results,
                              [&](const LayerResult& layer) { return unvoiced.count(layer.eventIdx) != 0; });
                for (const std::int32_t index : unvoiced) {
                    EventBefore& was = before.at(index);
                    project.events[static_cast<std::size_t>(index)] = was.event;
                    for (LayerResult& layer : was.layers) project.results.push_back(std::move(layer));
                }
                if (voicedEvents == 0) project.buildSeed = seedBefore;
                PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
            }
            job.builtEvents.resize(voicedEvents);
            // The passes weigh the layers given back against the new ones.
            RunPostBuildPasses(project);
        }
        if (stopped) {
            SayBuildStopped(job, static_cast<std::int32_t>(job.builtEvents.size()), total);
            SettleStoppedVoices(engine);
        } else {
            RemapVoicesToResults();
            CheckRenderCacheIntegrity();
            SyncVoiceTimes();
            NormalizeVoiceGains(engine, true);
        }
        if (timing)
            std::fprintf(stderr, "[RenderTiming] INCREMENTAL | %d event(s) re-rendered, %d total blocks, TOTAL=%.0fms\n",
                         static_cast<int>(request.eventList.size()), static_cast<int>(project.results.size()),
                         SteadyMilliseconds() - t0);
        RelocatePlayback(engine);
        ReportBuildStatus(unmatched, std::move(missing), std::move(folders));
        SetJobDone();
        return;
    }

    std::vector<std::string> unmatched;
    std::vector<std::string> missing;
    std::vector<MissingFolder> folders;
    if (request.full) {
        RenderAll(request.rangeStart, request.rangeEnd, &unmatched, &missing, &folders);
        ReportBuildStatus(unmatched, std::move(missing), std::move(folders));
        SetJobDone();
        return;
    }

    const std::int32_t target = request.mode == kRenderRebuildEvent ? request.eventIndex : -1;
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    if (target >= 0) {
        if (target < eventCount) job.builtEvents.push_back(target);
    } else {
        const bool rangeActive = request.rangeStart >= 0.0f && request.rangeEnd > request.rangeStart;
        for (std::int32_t j = 0; j < eventCount; ++j) {
            const Event& event = project.events[static_cast<std::size_t>(j)];
            if (event.locked) continue;
            if (rangeActive && !SpanOverlapsRange(event.time, event.duration, request.rangeStart, request.rangeEnd))
                continue;
            job.builtEvents.push_back(j);
        }
    }
    BuildEvents(project, SoundLibrary.palettes, target, request.rangeStart, request.rangeEnd, false, false,
                &unmatched, nullptr, &missing, &folders);
    const std::unordered_set<std::int32_t> kept = KeptEvents(folders);
    std::erase_if(job.builtEvents, [&](std::int32_t index) { return kept.count(index) != 0; });
    RunPostBuildPasses(project);
    if (target >= 0 && kept.count(target) != 0) {
        // Nothing was rebuilt: the event's voices are as they were.
    } else if (target == -1) {
        if (RebuildCacheUnlessStopped(engine, project, nullptr)) SettleStoppedVoices(engine);
    } else {
        RenderEvent(target);
        CheckRenderCacheIntegrity();
        SyncVoiceTimes();
        NormalizeVoiceGains(engine, true);
    }
    RelocatePlayback(engine);
    ReportBuildStatus(unmatched, std::move(missing), std::move(folders));
    SetJobDone();
}

// [SECTION] The full build

void RenderAll(float rangeStart, float rangeEnd, std::vector<std::string>* unmatchedKeywords,
               std::vector<std::string>* missingFiles, std::vector<MissingFolder>* missingFolders) {
    const ScopedFlushDenormals flushDenormals;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    BackgroundJob& job = GlobalAppState.backgroundJob;

    const bool singlePass = EnvironmentSet("KV_SINGLE_PASS");
    const bool timing = EnvironmentSet("KV_RENDER_TIMING");
    const double t0 = SteadyMilliseconds();
    const bool rangeActive = rangeStart >= 0.0f && rangeEnd > rangeStart;

    ClearSourceRegionCaches();
    ClearAlloyRenderCache();

    // Locked events and events outside the range keep their layers, and so
    // do those with nothing left to draw from; layers of events that no
    // longer exist are dropped.
    std::vector<bool> sourcesGone(project.events.size(), false);
    for (const std::int32_t j :
         EventsLeftForGoneFolders(project, SoundLibrary.palettes, -1, rangeStart, rangeEnd, missingFolders))
        sourcesGone[static_cast<std::size_t>(j)] = true;
    const auto notInBuild = [&](const Event& event) {
        if (sourcesGone[static_cast<std::size_t>(&event - project.events.data())]) return true;
        return rangeActive && !SpanOverlapsRange(event.time, event.duration, rangeStart, rangeEnd);
    };
    {
        LayerStorageEdit edit(project);
        std::vector<LayerResult> kept;
        const std::size_t held = project.results.size();
        for (LayerResult& layer : project.results) {
            if (layer.eventIdx < 0 || static_cast<std::size_t>(layer.eventIdx) >= project.events.size()) continue;
            const Event& event = project.events[static_cast<std::size_t>(layer.eventIdx)];
            if (event.locked || notInBuild(event)) kept.push_back(std::move(layer));
        }
        // Room for what the build usually adds, so the storage rarely moves;
        // when it must, the append takes the storage lock.
        std::vector<LayerResult> fresh;
        fresh.reserve(kept.size() + project.events.size() * 48 + 128);
        for (LayerResult& layer : kept) fresh.push_back(std::move(layer));
        job.droppedLayers = fresh.size() != held;
        project.results.swap(fresh);
        project.builtResultCount.store(static_cast<std::int32_t>(project.results.size()), std::memory_order_release);
    }

    for (const Event& event : project.events)
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0')
            LoadWaveformOverview(std::string(event.pinnedFile, strnlen(event.pinnedFile, sizeof event.pinnedFile)).c_str());

    const RenderSetup setup = SetUpEngine(engine, project);
    // The voices the kept layers had, for a stop before they are rendered.
    SetAsideVoices heardBefore = TakeVoices(engine);
    PrepareVoices(engine, setup.sampleRate,
                  static_cast<int>(std::min<std::size_t>(project.events.size() * 8, INT32_MAX)));

    std::int32_t total = 0;
    for (const Event& event : project.events)
        if (!event.locked && !notInBuild(event)) ++total;

    bool stopped = false;
    std::int32_t rendered = 0;
    if (!singlePass) {
        for (std::size_t j = 0; j < project.results.size(); ++j) {
            if (job.cancel.load()) {
                stopped = true;
                SayBuildStopped(job, 0, total);
                break;
            }
            RenderPublishedLayer(engine, project, j, setup);
            engine.voicesRendered.store(++rendered);
        }
    }

    job.jobEventTotal.store(total);
    job.jobEventsDone.store(0, std::memory_order_release);

    std::int32_t built = 0;
    std::unordered_set<std::int32_t> before;
    // One build made of one call per event: all share the seed the first takes.
    std::uint32_t seed = 0;
    bool seeded = false;
    for (std::size_t j = 0; j < project.events.size() && !stopped; ++j) {
        const Event& event = project.events[j];
        if (event.locked || notInBuild(event)) continue;
        if (job.cancel.load()) {
            stopped = true;
            SayBuildStopped(job, built, total);
            break;
        }
        before.clear();
        for (const LayerResult& layer : project.results) before.insert(layer.id);
        if (!std::exchange(seeded, true)) seed = TakeBuildSeed();
        BuildEvents(project, SoundLibrary.palettes, static_cast<std::int32_t>(j), -1.0f, -1.0f, true, true,
                    unmatchedKeywords, &seed, missingFiles);
        job.builtEvents.push_back(static_cast<std::int32_t>(j));
        job.jobEventsDone.store(++built, std::memory_order_release);
        if (singlePass) continue;
        // The finish reorders the layers, so the new ones are found by id.
        for (std::size_t k = 0; k < project.results.size(); ++k) {
            if (before.count(project.results[k].id) != 0) continue;
            RenderPublishedLayer(engine, project, k, setup);
            engine.voicesRendered.store(++rendered);
        }
    }

    const double t1 = SteadyMilliseconds();
    RunPostBuildPasses(project);
    const double t2 = SteadyMilliseconds();
    // A stop is kept through the cache rebuild: the voices rendered while
    // the build grew stand in for those it does not reach.
    if (!stopped && RebuildCacheUnlessStopped(engine, project, &heardBefore)) {
        stopped = true;
        SayBuildStopped(job, built, total);
    } else if (stopped) {
        GiveBackVoices(engine, project.results, {&heardBefore});
    }
    if (stopped) SettleStoppedVoices(engine);
    const double t3 = SteadyMilliseconds();
    if (timing)
        std::fprintf(stderr,
                     "[RenderTiming] %-11s | stream(render%s)=%.0fms  postproc=%.0fms  rebuild=%.0fms  TOTAL=%.0fms  (%d blocks)\n",
                     singlePass ? "SINGLE-PASS" : "double-pass", singlePass ? "" : "+cache", t1 - t0, t2 - t1, t3 - t2,
                     t3 - t0, static_cast<int>(project.results.size()));
    RelocatePlayback(engine);
}

// [SECTION] Smaller job bodies

void RunRebuildCacheJob(bool keepPlaceholders) {
    const ScopedFlushDenormals flushDenormals;
    RebuildCache(keepPlaceholders);
    RelocatePlayback(LivePlaybackEngine);
    SetJobDone();
}

void RunRenderEventJob(std::int32_t eventIndex) {
    const ScopedFlushDenormals flushDenormals;
    RenderEvent(eventIndex);
    RelocatePlayback(LivePlaybackEngine);
    SetJobDone();
}

}  // namespace korvel
