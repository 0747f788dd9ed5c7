#include "engine/render_job.h"

// [SECTION] Ranges and the post-build passes
// [SECTION] Engine set-up, voices and relocation
// [SECTION] One build made of one call per event
// [SECTION] A stopped build
// [SECTION] The list, one-event and full-request paths
// [SECTION] The full build
// [SECTION] Smaller job bodies

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dsp/alloy_render.h"
#include "dsp/flush_denormals.h"
#include "engine/build_events.h"
#include "engine/build_finish.h"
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

// Set by tests and benchmarks while no job runs; read by the job's thread.
std::atomic<BuildPhaseProbe> PhaseProbe{nullptr};

void EnterPhase(BuildPhase phase) {
    if (const BuildPhaseProbe probe = PhaseProbe.load(std::memory_order_acquire)) probe(phase);
}

void SetJobDone() { GlobalAppState.backgroundJob.done.store(true, std::memory_order_release); }

void AppendStatusPart(std::string& status, const std::string& part) {
    if (!part.empty()) status += status.empty() ? part : " \xc2\xb7 " + part;
}

// The words that found nothing, the events padded beyond their words and the
// files found gone. Written before the done flag, which hands it to the UI
// thread. A word the job already left (a stopped build's) stays.
void ReportBuildStatus(const std::vector<std::string>& words, std::vector<std::string> missing,
                       std::vector<MissingFolder> folders, JobSourceAnswers& answers) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    std::string& status = job.doneStatus;
    if (!status.empty()) return;
    FoldFilesIntoMissingFolders(missing, folders, SoundLibrary.palettes, &answers);
    // A Clip's or a Bed's file out of reach outside a gone folder is named
    // with the files, and the events left count there when no folder is named.
    const bool folderNamed = std::ranges::any_of(folders, [](const MissingFolder& f) { return !f.palette.empty(); });
    for (const MissingFolder& file : folders)
        if (file.palette.empty() && std::ranges::find(missing, file.folder) == missing.end()) missing.push_back(file.folder);
    // The folder first: it is what the designer can act on.
    AppendStatusPart(status, MissingFoldersStatus(folders));
    AppendStatusPart(status, NoSoundMatchedStatus(words));
    AppendStatusPart(status, PaddedEventsStatus(CurrentProject.events, job.builtEvents));
    AppendStatusPart(status, MissingFilesStatus(missing) + (folderNamed ? std::string() : KeptEventsText(folders)));
}

// The events a build left as they were for want of their folder.
std::unordered_set<std::int32_t> KeptEvents(const std::vector<MissingFolder>& folders) {
    std::unordered_set<std::int32_t> kept;
    for (const MissingFolder& folder : folders) kept.insert(folder.keptEvents.begin(), folder.keptEvents.end());
    return kept;
}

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
// voice made for it, from the stocks in order, all under one hold of the
// list.
void GiveBackVoices(PlaybackEngine& engine, const std::vector<LayerResult>& layers,
                    std::initializer_list<SetAsideVoices*> stocks) {
    std::unordered_set<std::int32_t> voiced;
    {
        std::lock_guard lock(engine.voiceMutex.RawMutex());
        for (const Voice& voice : engine.voices) voiced.insert(voice.resultId);
    }
    struct Given {
        SetAsideVoices* stock;
        std::size_t index;
        float fadeIn;
        float fadeOut;
    };
    std::vector<Given> given;
    for (SetAsideVoices* stock : stocks) {
        std::unordered_map<std::int32_t, std::size_t> byId;
        for (std::size_t i = 0; i < stock->voices.size(); ++i) byId.emplace(stock->voices[i].resultId, i);
        for (const LayerResult& layer : layers) {
            if (!LayerGetsVoice(layer) || voiced.count(layer.id) != 0) continue;
            const auto it = byId.find(layer.id);
            if (it == byId.end()) continue;
            const std::size_t i = it->second;
            given.push_back({stock, i, i < stock->fadeIns.size() ? stock->fadeIns[i] : layer.fadeIn,
                             i < stock->fadeOuts.size() ? stock->fadeOuts[i] : layer.fadeOut});
            voiced.insert(layer.id);
        }
    }
    if (given.empty()) return;
    const VoiceListEdit edit(engine);
    engine.voiceMutex.ChangedOnlyFrom(engine.voices.size());
    for (const Given& g : given) {
        engine.voiceFadeIns.push_back(g.fadeIn);
        engine.voiceFadeOuts.push_back(g.fadeOut);
        engine.voices.push_back(std::move(g.stock->voices[g.index]));
    }
    engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
}

// The voice list made of the engine's and `stock`, for the layers that get a
// voice: where both have one, the engine's (`engineWins`) or the stock's.
// A voice is a large record (some 5 KB): the longer list stays as it lies
// and only the other's voices move, into the places of voices no layer
// wants or after them. Moving thousands of voices into a fresh list kept a
// stopped build going for a second or more.
void MergeVoices(PlaybackEngine& engine, const std::vector<LayerResult>& layers, SetAsideVoices& stock,
                 bool engineWins) {
    SetAsideVoices held = TakeVoices(engine);
    const bool heldIsBase = held.voices.size() >= stock.voices.size();
    SetAsideVoices& base = heldIsBase ? held : stock;
    SetAsideVoices& other = heldIsBase ? stock : held;
    const bool otherWins = heldIsBase != engineWins;
    base.fadeIns.resize(base.voices.size(), 0.0f);
    base.fadeOuts.resize(base.voices.size(), 0.0f);
    std::unordered_set<std::int32_t> wanted;
    for (const LayerResult& layer : layers)
        if (LayerGetsVoice(layer)) wanted.insert(layer.id);
    std::unordered_set<std::int32_t> fromOther;
    if (otherWins)
        for (const Voice& voice : other.voices)
            if (wanted.count(voice.resultId) != 0) fromOther.insert(voice.resultId);
    std::unordered_set<std::int32_t> kept;
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < base.voices.size(); ++i) {
        const std::int32_t id = base.voices[i].resultId;
        if (wanted.count(id) == 0 || fromOther.count(id) != 0 || !kept.insert(id).second) free.push_back(i);
    }
    std::size_t nextFree = 0;
    for (std::size_t k = 0; k < other.voices.size(); ++k) {
        const std::int32_t id = other.voices[k].resultId;
        if (wanted.count(id) == 0 || !kept.insert(id).second) continue;
        const float fadeIn = k < other.fadeIns.size() ? other.fadeIns[k] : 0.0f;
        const float fadeOut = k < other.fadeOuts.size() ? other.fadeOuts[k] : 0.0f;
        if (nextFree < free.size()) {
            const std::size_t slot = free[nextFree++];
            base.voices[slot] = std::move(other.voices[k]);
            base.fadeIns[slot] = fadeIn;
            base.fadeOuts[slot] = fadeOut;
        } else {
            base.voices.push_back(std::move(other.voices[k]));
            base.fadeIns.push_back(fadeIn);
            base.fadeOuts.push_back(fadeOut);
        }
    }
    // The places left over go from the back, each filled by the last voice.
    for (std::size_t f = free.size(); f > nextFree; --f) {
        const std::size_t slot = free[f - 1];
        if (slot + 1 != base.voices.size()) {
            base.voices[slot] = std::move(base.voices.back());
            base.fadeIns[slot] = base.fadeIns.back();
            base.fadeOuts[slot] = base.fadeOuts.back();
        }
        base.voices.pop_back();
        base.fadeIns.pop_back();
        base.fadeOuts.pop_back();
    }
    const VoiceListEdit edit(engine);
    engine.voices.swap(base.voices);
    engine.voiceFadeIns.swap(base.fadeIns);
    engine.voiceFadeOuts.swap(base.fadeOuts);
    engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
}

// After a stop: the voices in hand follow their layers as the passes left
// them, without rendering them again.
void SettleStoppedVoices(PlaybackEngine& engine) {
    SyncVoicesToResults();
    SyncVoiceTimes();
    NormalizeVoiceGains(engine, true);
}

// The cache rebuild that ends a build, stoppable: a stop keeps the voices the
// build rendered for the layers the rebuild had not reached, and settles
// them. True when it was stopped.
bool RebuildCacheUnlessStopped(PlaybackEngine& engine, const Project& project, SetAsideVoices* before) {
    // The mix hears nothing of a list that is not ready; what follows
    // reaches it once, at the end, rather than a snapshot of every voice
    // per step.
    const VoicePublishBatch publishOnce(engine.voiceMutex);
    SetAsideVoices interim = TakeVoices(engine);
    if (!RebuildCacheUnlessCancelled(false)) return false;
    MergeVoices(engine, project.results, interim, true);
    if (before != nullptr) GiveBackVoices(engine, project.results, {before});
    SettleStoppedVoices(engine);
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

std::string KeptEventsText(const std::vector<MissingFolder>& folders) {
    const auto kept = static_cast<std::int32_t>(KeptEvents(folders).size());
    if (kept < 1) return {};
    return " \xc2\xb7 " + SourceUseText(kept, 0) + (kept == 1 ? ", left as it was" : ", left as they were");
}

std::string MissingFoldersStatus(const std::vector<MissingFolder>& folders) {
    std::vector<const MissingFolder*> named;
    for (const MissingFolder& folder : folders)
        if (!folder.palette.empty()) named.push_back(&folder);
    if (named.empty()) return {};
    constexpr std::size_t kNamed = 2;
    std::string status = named.size() == 1 ? "Library folder missing: " : "Library folders missing: ";
    for (std::size_t i = 0; i < named.size() && i < kNamed; ++i) {
        if (i > 0) status += ", ";
        status += named[i]->palette + " (" + named[i]->folder + ")";
    }
    if (named.size() > kNamed) status += " and " + std::to_string(named.size() - kNamed) + " more";
    return status + KeptEventsText(folders);
}

void FoldFilesIntoMissingFolders(std::vector<std::string>& missingFiles, std::vector<MissingFolder>& folders,
                                 const std::vector<Palette>& palettes, JobSourceAnswers* answers) {
    if (missingFiles.empty()) return;
    for (std::size_t p = 0; p < palettes.size(); ++p) {
        const Palette& palette = palettes[p];
        if (!(answers != nullptr ? answers->FolderGone(palettes, p) : PaletteFolderGone(palette))) continue;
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

// [SECTION] One build made of one call per event

namespace {

// The full build and a list render build their events one BuildEvents call
// each. The first call re-syncs the Clips and Beds, each call's event is
// finished on its own and the project once, at the end: the project the
// same as a finish after every call leaves it (BuildScope), without its
// square of the project's cost.
class EventByEventBuild {
public:
    BuildScope NextScope() {
        return std::exchange(called_, true) ? BuildScope::kNextOfEvents : BuildScope::kFirstOfEvents;
    }
    // After each call: `built` the event it built, -1 when it built none.
    void Called(Project& project, std::int32_t built) {
        if (!project.trackLayout.budgetMode) {
            LayerStorageEdit edit(project);
            FinishEventLayers(project, built, lastBuilt_, !std::exchange(finishedOne_, true));
        }
        lastBuilt_ = built;
    }
    // A first call a stop cut short: what it did goes back whole, with
    // nothing to finish.
    void Abandon() { called_ = false; }
    // Once, after the last call (a stop's included). In budget mode each
    // call finished the project.
    void Finish(Project& project) {
        if (!called_ || project.trackLayout.budgetMode) return;
        LayerStorageEdit edit(project);
        FinishBuildAfterEvents(project, lastBuilt_);
    }

private:
    bool called_ = false;
    bool finishedOne_ = false;
    std::int32_t lastBuilt_ = -1;
};

}  // namespace

// [SECTION] A stopped build

namespace {

// What a build writes of an event (its lock, the files it resolved, the
// words it matched, a bed's and a clip's measures), as it was. Only these:
// an event is a large record, and copying thousands of them whole kept a
// stopped build going.
struct BuildWrites {
    bool locked = false;
    bool usePinnedFile = false;
    char pinnedFile[sizeof Event::pinnedFile] = {};
    std::string pinnedFileId;
    std::vector<std::string> pinnedFiles;
    std::vector<std::string> pinnedFileIds;
    std::vector<std::uint8_t> bedLayerLoop;
    std::vector<float> bedLayerWeight;
    float clipWeight = -1.0f;
    std::string unmatchedWords;
    std::string wordMatches;
};

BuildWrites NoteBuildWrites(const Event& event) {
    BuildWrites writes;
    writes.locked = event.locked;
    writes.usePinnedFile = event.usePinnedFile;
    std::memcpy(writes.pinnedFile, event.pinnedFile, sizeof writes.pinnedFile);
    writes.pinnedFileId = event.pinnedFileId;
    writes.pinnedFiles = event.pinnedFiles;
    writes.pinnedFileIds = event.pinnedFileIds;
    writes.bedLayerLoop = event.bedLayerLoop;
    writes.bedLayerWeight = event.bedLayerWeight;
    writes.clipWeight = event.clipWeight;
    writes.unmatchedWords = event.unmatchedWords;
    writes.wordMatches = event.wordMatches;
    return writes;
}

// What a build takes from the events it means to rebuild, held until it
// ends. A stop, wherever it lands, gives every event the build had not
// finished its record, its layers and its voices back, and keeps what it
// finished: one rule for the full build, the work area's and a list's.
struct BuildBefore {
    // What the build writes of the events to rebuild, as it was, in build
    // order.
    std::vector<std::pair<std::int32_t, BuildWrites>> events;
    std::int32_t total = 0;  // how many the build means to rebuild
    // Every layer as it was, in its place, where the build took the layers
    // away before it began (the full build). A list render replaces an
    // event's layers only as it reaches it.
    std::vector<LayerResult> layers;
    bool tookLayers = false;
    std::uint32_t buildSeed = 0;
    // The voices taken out of the engine where the build began with a fresh
    // list (the full build).
    SetAsideVoices voices;
    bool tookVoices = false;
};

BuildBefore NoteBuildBefore(const Project& project, const std::vector<std::int32_t>& targets) {
    BuildBefore before;
    before.buildSeed = project.buildSeed;
    before.events.reserve(targets.size());
    for (const std::int32_t index : targets)
        before.events.emplace_back(index, NoteBuildWrites(project.events[static_cast<std::size_t>(index)]));
    before.total = static_cast<std::int32_t>(targets.size());
    return before;
}

// The voice list exactly as it was before the build; what the build
// rendered goes with `taken`.
void PutBackVoices(PlaybackEngine& engine, SetAsideVoices& taken) {
    engine.ready.store(false, std::memory_order_release);
    engine.voiceCount.store(0, std::memory_order_release);
    {
        const VoiceListEdit edit(engine);
        engine.voices.swap(taken.voices);
        engine.voiceFadeIns.swap(taken.fadeIns);
        engine.voiceFadeOuts.swap(taken.fadeOuts);
        engine.voiceCount.store(static_cast<std::int32_t>(engine.voices.size()), std::memory_order_release);
    }
    MarkVoicesReady(engine);
}

}  // namespace

std::string BuildStoppedStatus(std::int32_t finished, std::int32_t total) {
    char text[96];
    std::snprintf(text, sizeof text, "Build stopped at event %d of %d: %d rebuilt, the rest as before",
                  static_cast<int>(finished), static_cast<int>(total), static_cast<int>(finished));
    return text;
}

namespace {

// What a build writes of an event, back as it was. Only these: the frame's
// scene-link step reads and moves the event's place while a job runs, and a
// whole-record copy would write under it.
void PutBackWhatABuildWrites(Event& to, BuildWrites& from) {
    to.locked = from.locked;
    to.usePinnedFile = from.usePinnedFile;
    std::memcpy(to.pinnedFile, from.pinnedFile, sizeof to.pinnedFile);
    to.pinnedFileId = std::move(from.pinnedFileId);
    to.pinnedFiles = std::move(from.pinnedFiles);
    to.pinnedFileIds = std::move(from.pinnedFileIds);
    to.bedLayerLoop = std::move(from.bedLayerLoop);
    to.bedLayerWeight = std::move(from.bedLayerWeight);
    to.clipWeight = from.clipWeight;
    to.unmatchedWords = std::move(from.unmatchedWords);
    to.wordMatches = std::move(from.wordMatches);
}

// The end of every stopped build. `finished` are the events it built and
// voiced; the others of `before` get back what they had. With nothing
// finished the project and the voices are put back whole, with no pass over
// them: nothing has changed to weigh.
void EndStoppedBuild(Project& project, PlaybackEngine& engine, BuildBefore& before,
                     const std::vector<std::int32_t>& finished) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    // Every step below edits the voice list: the mix gets it once, at the
    // end, rather than a snapshot of every voice per step.
    const VoicePublishBatch publishOnce(engine.voiceMutex);
    const std::unordered_set<std::int32_t> done(finished.begin(), finished.end());
    std::unordered_set<std::int32_t> unreached;
    for (const auto& [index, event] : before.events)
        if (done.count(index) == 0) unreached.insert(index);
    {
        // The events tab and the timeline read these while the job runs.
        LayerStorageEdit edit(project);
        for (auto& [index, event] : before.events)
            if (unreached.count(index) != 0)
                PutBackWhatABuildWrites(project.events[static_cast<std::size_t>(index)], event);
        if (finished.empty()) {
            if (before.tookLayers) project.results.swap(before.layers);
            project.buildSeed = before.buildSeed;
            PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
        } else if (before.tookLayers) {
            // The unreached events' layers stay in the storage they had,
            // whose pages are in memory, and the built ones join them there:
            // moving thousands of large layers into the build's storage,
            // room it had reserved but never touched, cost most of a stop.
            std::erase_if(before.layers,
                          [&](const LayerResult& layer) { return unreached.count(layer.eventIdx) == 0; });
            for (LayerResult& layer : project.results)
                if (unreached.count(layer.eventIdx) == 0) before.layers.push_back(std::move(layer));
            project.results.swap(before.layers);
            // As the finish after each event's build would have ranked them.
            FinishBuildAfterEvents(project, -1);
        }
    }
    if (finished.empty()) {
        // The layers are back in their places: the voices name them as before.
        if (before.tookVoices) PutBackVoices(engine, before.voices);
        // Nothing of it is left to undo.
        job.droppedLayers = false;
    } else {
        // The voices the build rendered, and for the events it did not
        // reach those they had, put together while the passes run: the
        // merge reads only which layers want a voice, which no pass
        // changes, and on a loaded machine a second thread is a second
        // share of the processor for a stop the designer waits on.
        std::thread merge;
        if (before.tookVoices)
            merge = std::thread([&] { MergeVoices(engine, project.results, before.voices, true); });
        RunPostBuildPasses(project);
        if (merge.joinable()) merge.join();
        SettleStoppedVoices(engine);
    }
    job.doneStatus = BuildStoppedStatus(static_cast<std::int32_t>(finished.size()), before.total);
}

}  // namespace

// [SECTION] The list, one-event and full-request paths

namespace {

// The events the request means to rebuild, as the job counts them.
std::int32_t JobEventCount(const Project& project, const RenderRequest& request) {
    const auto eventCount = static_cast<std::int32_t>(project.events.size());
    if (request.mode == kRenderEventList && !request.eventList.empty())
        return static_cast<std::int32_t>(
            std::ranges::count_if(request.eventList, [&](std::int32_t i) { return i >= 0 && i < eventCount; }));
    if (request.mode == kRenderRebuildEvent) return request.eventIndex >= 0 && request.eventIndex < eventCount ? 1 : 0;
    const bool rangeActive = request.rangeStart >= 0.0f && request.rangeEnd > request.rangeStart;
    return static_cast<std::int32_t>(std::ranges::count_if(project.events, [&](const Event& event) {
        return !event.locked &&
               (!rangeActive || SpanOverlapsRange(event.time, event.duration, request.rangeStart, request.rangeEnd));
    }));
}

// Holds the voice list's publication back across a list render's events and
// lets it through at most every quarter second, so an event is heard soon
// after it is built: a publication builds the mix's snapshot of the whole
// list, and one after every event made a list render's cost grow with the
// square of the project.
class PacedPublication {
public:
    explicit PacedPublication(VoiceMutex& voices) : voices_(voices) { held_.emplace(voices_); }
    void EventVoiced() {
        const auto now = std::chrono::steady_clock::now();
        if (now - since_ < kEvery) return;
        held_.reset();
        held_.emplace(voices_);
        since_ = now;
    }

private:
    static constexpr std::chrono::milliseconds kEvery{250};
    VoiceMutex& voices_;
    std::optional<VoicePublishBatch> held_;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace

void SetBuildPhaseProbe(BuildPhaseProbe probe) { PhaseProbe.store(probe, std::memory_order_release); }

void RenderJobEntry(const RenderRequest& request) { RunRenderJob(request); }


void RunRenderJob(const RenderRequest& request) {
    const ScopedFlushDenormals flushDenormals;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    BackgroundJob& job = GlobalAppState.backgroundJob;

    EnterPhase(BuildPhase::kStart);
    // A stop before the job began (Escape in the frame that started it):
    // nothing has been taken apart, so nothing is put back.
    if (job.cancel.load()) {
        job.doneStatus = BuildStoppedStatus(0, JobEventCount(project, request));
        RelocatePlayback(engine);
        SetJobDone();
        return;
    }
    // What the file system says, taken once for the job.
    JobSourceAnswers answers;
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
        std::vector<std::int32_t> targets;
        for (const std::int32_t index : request.eventList)
            if (index >= 0 && index < eventCount) targets.push_back(index);
        BuildBefore before = NoteBuildBefore(project, targets);
        RenderSetup setup = SetUpEngine(engine, project);
        EventByEventBuild build;
        // Each event is heard soon after it is built, so that a stop keeps
        // what it built and voiced, as the full build does.
        bool stopped = false;
        std::optional<PacedPublication> paced(std::in_place, engine.voiceMutex);
        for (const std::int32_t index : targets) {
            EnterPhase(seeded ? BuildPhase::kEventLoop : BuildPhase::kResync);
            if (job.cancel.load()) {
                stopped = true;
                break;
            }
            const BuildScope scope = build.NextScope();
            Event& listed = project.events[static_cast<std::size_t>(index)];
            const bool wasLocked = listed.locked;
            listed.locked = false;
            if (!std::exchange(seeded, true)) seed = TakeBuildSeed();
            // Only the first call, which re-syncs every Clip and Bed, is long
            // enough to be cut short; the layers it may touch are kept until
            // it returns, for a stop to give back whole.
            const bool first = scope == BuildScope::kFirstOfEvents;
            std::vector<LayerResult> layersBefore;
            if (first) layersBefore = project.results;
            BuildEvents(project, SoundLibrary.palettes, index, -1.0f, -1.0f, false, false, &unmatched, &seed, &missing,
                        &folders, scope, &answers, first ? &job.cancel : nullptr);
            if (first && job.cancel.load()) {
                before.layers.swap(layersBefore);
                before.tookLayers = true;
                build.Abandon();
                stopped = true;
                break;
            }
            job.jobEventsDone.fetch_add(1);
            // Left as it was for want of its folder: its voices stay, and
            // it waits, as it was, for the folder to come back.
            const bool kept = KeptEvents(folders).count(index) != 0;
            build.Called(project, kept ? -1 : index);
            if (kept) {
                listed.locked = wasLocked;
                continue;
            }
            RenderEventVoices(engine, index, project.results, setup.sampleRate, setup.eventGains.data(), eventCount,
                              project.events.data(), project.scaleType, project.scaleRoot, false);
            paced->EventVoiced();
            job.builtEvents.push_back(index);
        }
        build.Finish(project);
        // Held on through a stop's putting back, so that the mix gets the
        // list once for both: a snapshot of a large list is tens of
        // milliseconds of a stop.
        if (stopped) {
            EndStoppedBuild(project, engine, before, job.builtEvents);
        } else {
            EnterPhase(BuildPhase::kPasses);
            RunPostBuildPasses(project);
            setup = SetUpEngine(engine, project);
            EnterPhase(BuildPhase::kListVoices);
            // The passes moved, cut and levelled the layers: their voices
            // are rendered again. A stop here leaves the events not yet
            // reached with the voices they were first heard with.
            bool cut = false;
            for (const std::int32_t index : job.builtEvents) {
                if (job.cancel.load()) {
                    cut = true;
                    break;
                }
                RenderEventVoices(engine, index, project.results, setup.sampleRate, setup.eventGains.data(),
                                  eventCount, project.events.data(), project.scaleType, project.scaleRoot, false);
                paced->EventVoiced();
            }
            if (cut) {
                job.doneStatus = BuildStoppedStatus(static_cast<std::int32_t>(job.builtEvents.size()), before.total);
                SettleStoppedVoices(engine);
            } else {
                paced.reset();
                RemapVoicesToResults();
                CheckRenderCacheIntegrity();
                SyncVoiceTimes();
                NormalizeVoiceGains(engine, true);
            }
        }
        paced.reset();
        if (timing)
            std::fprintf(stderr, "[RenderTiming] INCREMENTAL | %d event(s) re-rendered, %d total blocks, TOTAL=%.0fms\n",
                         static_cast<int>(request.eventList.size()), static_cast<int>(project.results.size()),
                         SteadyMilliseconds() - t0);
        RelocatePlayback(engine);
        ReportBuildStatus(unmatched, std::move(missing), std::move(folders), answers);
        SetJobDone();
        return;
    }

    std::vector<std::string> unmatched;
    std::vector<std::string> missing;
    std::vector<MissingFolder> folders;
    if (request.full) {
        RenderAll(request.rangeStart, request.rangeEnd, &unmatched, &missing, &folders, &answers);
        ReportBuildStatus(unmatched, std::move(missing), std::move(folders), answers);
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
                &unmatched, nullptr, &missing, &folders, BuildScope::kWholeProject, &answers);
    const std::unordered_set<std::int32_t> kept = KeptEvents(folders);
    std::erase_if(job.builtEvents, [&](std::int32_t index) { return kept.count(index) != 0; });
    RunPostBuildPasses(project);
    if (target >= 0 && kept.count(target) != 0) {
        // Nothing was rebuilt: the event's voices are as they were.
    } else if (target == -1) {
        RebuildCacheUnlessStopped(engine, project, nullptr);
    } else {
        RenderEvent(target);
        CheckRenderCacheIntegrity();
        SyncVoiceTimes();
        NormalizeVoiceGains(engine, true);
    }
    RelocatePlayback(engine);
    ReportBuildStatus(unmatched, std::move(missing), std::move(folders), answers);
    SetJobDone();
}

// [SECTION] The full build

void RenderAll(float rangeStart, float rangeEnd, std::vector<std::string>* unmatchedKeywords,
               std::vector<std::string>* missingFiles, std::vector<MissingFolder>* missingFolders,
               JobSourceAnswers* jobAnswers) {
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
    JobSourceAnswers ownAnswers;
    JobSourceAnswers& answers = jobAnswers != nullptr ? *jobAnswers : ownAnswers;
    std::vector<bool> sourcesGone(project.events.size(), false);
    for (const std::int32_t j : EventsLeftForGoneFolders(project, SoundLibrary.palettes, -1, rangeStart, rangeEnd,
                                                         missingFolders, &answers))
        sourcesGone[static_cast<std::size_t>(j)] = true;
    const auto notInBuild = [&](const Event& event) {
        if (sourcesGone[static_cast<std::size_t>(&event - project.events.data())]) return true;
        return rangeActive && !SpanOverlapsRange(event.time, event.duration, rangeStart, rangeEnd);
    };
    std::vector<std::int32_t> targets;
    for (std::size_t j = 0; j < project.events.size(); ++j) {
        const Event& event = project.events[j];
        if (!event.locked && !notInBuild(event)) targets.push_back(static_cast<std::int32_t>(j));
    }
    BuildBefore before = NoteBuildBefore(project, targets);
    {
        LayerStorageEdit edit(project);
        // Room for what the build usually adds, so the storage rarely moves;
        // when it must, the append takes the storage lock.
        std::vector<LayerResult> fresh;
        fresh.reserve(project.results.size() + project.events.size() * 48 + 128);
        for (const LayerResult& layer : project.results) {
            if (layer.eventIdx < 0 || static_cast<std::size_t>(layer.eventIdx) >= project.events.size()) continue;
            const Event& event = project.events[static_cast<std::size_t>(layer.eventIdx)];
            if (event.locked || notInBuild(event)) fresh.push_back(layer);
        }
        job.droppedLayers = fresh.size() != project.results.size();
        // The layers as they were go aside whole, for a stop to give back.
        before.layers.swap(project.results);
        before.tookLayers = true;
        project.results.swap(fresh);
        project.builtResultCount.store(static_cast<std::int32_t>(project.results.size()), std::memory_order_release);
    }

    EnterPhase(BuildPhase::kOverviews);
    for (const Event& event : project.events) {
        if (job.cancel.load()) break;
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0')
            LoadWaveformOverview(std::string(event.pinnedFile, strnlen(event.pinnedFile, sizeof event.pinnedFile)).c_str());
    }

    const RenderSetup setup = SetUpEngine(engine, project);
    before.voices = TakeVoices(engine);
    before.tookVoices = true;
    PrepareVoices(engine, setup.sampleRate,
                  static_cast<int>(std::min<std::size_t>(project.events.size() * 8, INT32_MAX)));

    const std::int32_t total = before.total;
    bool stopped = false;
    std::int32_t rendered = 0;
    EnterPhase(BuildPhase::kKeptLayers);
    if (!singlePass) {
        for (std::size_t j = 0; j < project.results.size(); ++j) {
            if (job.cancel.load()) {
                stopped = true;
                break;
            }
            RenderPublishedLayer(engine, project, j, setup);
            engine.voicesRendered.store(++rendered);
        }
    }

    job.jobEventTotal.store(total);
    job.jobEventsDone.store(0, std::memory_order_release);

    std::int32_t built = 0;
    std::unordered_set<std::int32_t> held;
    // One build made of one call per event: all share the seed the first takes.
    std::uint32_t seed = 0;
    bool seeded = false;
    EventByEventBuild build;
    for (const std::int32_t j : targets) {
        if (stopped) break;
        if (job.cancel.load()) {
            stopped = true;
            break;
        }
        // Asked before the call is counted: a build that made none has
        // nothing to finish.
        EnterPhase(seeded ? BuildPhase::kEventLoop : BuildPhase::kResync);
        if (job.cancel.load()) {
            stopped = true;
            break;
        }
        const BuildScope scope = build.NextScope();
        // A call that only appends leaves its new layers after the others;
        // the Clip and Bed re-sync replaces layers in place and a finish
        // (budget mode) reorders them, so there the new ones are found by id.
        const Event& target = project.events[static_cast<std::size_t>(j)];
        const bool appendsOnly = scope == BuildScope::kNextOfEvents && !project.trackLayout.budgetMode &&
                                 !IsKind(target.shape, EventKind::Clip) && !IsKind(target.shape, EventKind::Bed);
        const std::size_t first = appendsOnly ? project.results.size() : 0;
        held.clear();
        if (!appendsOnly)
            for (const LayerResult& layer : project.results) held.insert(layer.id);
        if (!std::exchange(seeded, true)) seed = TakeBuildSeed();
        // The first call's re-sync of every Clip and Bed is seconds of a
        // large project: a stop may cut it short, and the event goes back
        // with the others not reached.
        const bool firstCall = scope == BuildScope::kFirstOfEvents;
        BuildEvents(project, SoundLibrary.palettes, j, -1.0f, -1.0f, true, true, unmatchedKeywords, &seed,
                    missingFiles, nullptr, scope, &answers, firstCall ? &job.cancel : nullptr);
        if (firstCall && job.cancel.load()) {
            build.Abandon();
            stopped = true;
            break;
        }
        build.Called(project, j);
        // The first call's new layers are every Clip's and Bed's of the
        // project besides its event's: seconds of voices. A stop among them
        // leaves the event unfinished, to be put back with the others.
        EnterPhase(BuildPhase::kEventVoices);
        bool cut = false;
        if (!singlePass) {
            for (std::size_t k = first; k < project.results.size(); ++k) {
                if (held.count(project.results[k].id) != 0) continue;
                if (job.cancel.load()) {
                    cut = true;
                    break;
                }
                RenderPublishedLayer(engine, project, k, setup);
                engine.voicesRendered.store(++rendered);
            }
        }
        if (cut) {
            if (job.builtEvents.empty()) build.Abandon();
            stopped = true;
            break;
        }
        job.builtEvents.push_back(j);
        job.jobEventsDone.store(++built, std::memory_order_release);
    }
    build.Finish(project);

    const double t1 = SteadyMilliseconds();
    double t2 = t1;
    if (stopped) {
        EndStoppedBuild(project, engine, before, job.builtEvents);
        t2 = SteadyMilliseconds();
    } else {
        EnterPhase(BuildPhase::kPasses);
        RunPostBuildPasses(project);
        t2 = SteadyMilliseconds();
        EnterPhase(BuildPhase::kCacheRebuild);
        // A stop in the cache rebuild keeps the voices rendered while the
        // build grew for the layers it does not reach.
        if (RebuildCacheUnlessStopped(engine, project, &before.voices))
            job.doneStatus = BuildStoppedStatus(built, total);
    }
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
