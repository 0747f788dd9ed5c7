/*
 * Builds the layers of Spot and Scatter events: each layer's sound is drawn by weighted chance
 * among scored library candidates, given a stretch of that file by ChooseSourceRegion, and
 * appended to the build; the event's layers are published once all are appended. Spot stacks a
 * level-derived number of layers on one moment, one per track, with tones fanned around the
 * event's weight curve; Scatter spreads short grains over the event, denser where its intensity
 * curve is high. Both share the build's random stream and its list of used sounds, which NoteUse
 * extends with every pick so later repetition penalties see it. RunAttemptLadder loosens the
 * search until some candidate survives.
 */
#include "engine/build_kinds.h"

// [SECTION] Random variations of tone and pitch
// [SECTION] Spot
// [SECTION] Scatter

#include <algorithm>
#include <cmath>

#include "engine/curve_routines.h"
#include "engine/published_layers.h"
#include "engine/source_region.h"
#include "library/library.h"

namespace korvel {

// [SECTION] Random variations of tone and pitch

float JitterTone(float weight, float pitchVariation, BuildRandom& random) {
    // Below 0.001, or NaN, no random number is drawn. The shift is at most ±0.15 × pitchVariation:
    // 1.0 with u = 0.9 adds 0.12.
    if (!(pitchVariation >= 0.001f)) return weight;
    const float u = random.Next();
    return std::clamp(weight + (u - 0.5f) * 2.0f * 0.15f * pitchVariation, 0.0f, 1.0f);
}

void ApplyPitchVariation(LayerResult& layer, float pitchVariation, BuildRandom& random) {
    if (!(pitchVariation >= 0.001f)) return;
    const float u = random.Next();
    // Up to ±24 semitones at full variation: 0.5 with u = 0.75 gives +6 semitones, a ratio of
    // 1.414.
    const float semitones = (2.0f * u - 1.0f) * pitchVariation * 24.0f;
    // The variation is kept apart from the total pitch shift; the Scatter build reads it back to
    // work out a grain's played length.
    layer.pitchVarShift = semitones;
    layer.pitchShift += semitones;
    const float ratio = std::pow(2.0f, semitones / 12.0f);
    // Near unison the shift is recorded but timing is left alone.
    if (std::fabs(ratio - 1.0f) < 0.001f) return;
    layer.sourceDuration *= ratio;
    // Keeps the same file position at the sync point: the new offset plus audioSyncOffset × ratio
    // equals the old offset plus audioSyncOffset. Example: offset 1, sync 0.2, ratio 1.5 give
    // offset 0.9, and 0.9 + 0.3 = 1.2.
    const float offset = layer.sourceOffset - layer.audioSyncOffset * (ratio - 1.0f);
    if (offset >= 0.0f) {
        layer.sourceOffset = offset;
        return;
    }
    // The file cannot start earlier: move the layer instead so that its sync
    // point still lands where it did.
    const float sync = (layer.audioSyncOffset + layer.sourceOffset) / ratio;
    layer.sourceOffset = 0.0f;
    layer.startTime += layer.audioSyncOffset - sync;
    layer.audioSyncOffset = sync;
}

namespace {

// Clamps to [0, 1]; NaN gives 0.
float Unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }

// Multiplies every score by the repeat penalty.
void ApplyRepetition(std::vector<ScoredCandidate>& candidates, const std::vector<UsedSound>& usedThisEvent,
                     const std::vector<UsedSound>& usedInBuild, float startTime) {
    for (ScoredCandidate& c : candidates)
        c.score *= RepetitionFactor(c.file->path, usedThisEvent, usedInBuild, startTime, c.file->mmGroup,
                                    c.file->fileId);
}

void DropUnwanted(std::vector<ScoredCandidate>& candidates) {
    // Also removes NaN scores.
    std::erase_if(candidates, [](const ScoredCandidate& c) { return !(c.score > 0.0f); });
}

// Start time and duration are left for the caller to set.
void SetFromFile(LayerResult& layer, const LibraryFile& file, const SourceRegion& region) {
    layer.name = file.name;
    layer.filepath = file.path;
    layer.fileId = file.fileId;
    layer.sourceOffset = region.sourceOffset;
    layer.sourceDuration = region.length;
    layer.audioSyncOffset = region.syncPoint;
}

}  // namespace

std::vector<UsedSound> JoinUsed(const std::vector<UsedSound>& usedThisEvent, const std::vector<UsedSound>& usedInBuild) {
    std::vector<UsedSound> used;
    used.reserve(usedThisEvent.size() + usedInBuild.size());
    used.insert(used.end(), usedThisEvent.begin(), usedThisEvent.end());
    used.insert(used.end(), usedInBuild.begin(), usedInBuild.end());
    return used;
}

void NoteUse(BuildContext& build, std::vector<UsedSound>& usedThisEvent, const LibraryFile& file, float offset,
             float length, float eventStart) {
    // The same record goes into both the event's and the build's lists.
    UsedSound use{file.path, offset, length, eventStart, file.mmGroup, file.fileId};
    usedThisEvent.push_back(use);
    build.usedInBuild.push_back(std::move(use));
}

std::vector<ScoredCandidate> RunAttemptLadder(const BuildContext& build, const EventPlan& plan,
                                              const LayerRequest& request, const std::vector<UsedSound>& usedThisEvent) {
    const Project& project = build.project;
    const auto score = [&](float weight, const std::vector<KeywordTerm>& terms, std::int32_t maxResults,
                           float intensity, const BandWeights* bands, float noisiness, std::int32_t soFar) {
        return ScoreCandidates(project, plan.pool, weight, request.duration, request.kind, terms, maxResults, intensity,
                               bands, noisiness, soFar);
    };
    const auto penalise = [&](std::vector<ScoredCandidate>& candidates) {
        ApplyRepetition(candidates, usedThisEvent, build.usedInBuild, plan.eventStart);
    };
    // The looser attempts drop the optional words only: a required word
    // (and an excluded one) holds on every attempt.
    std::vector<KeywordTerm> none;
    // Holds the required and excluded terms only.
    for (const KeywordTerm& term : plan.terms)
        if (term.mode != kKeywordOptional) none.push_back(term);
    std::vector<ScoredCandidate> candidates;
    // Each attempt runs only while the previous one left no positive score.
    for (int attempt = 1; attempt <= 5 && candidates.empty(); ++attempt) {
        switch (attempt) {
            case 1:
                // First the event's tone, all terms, its band profile and 12 results.
                candidates = score(request.target, plan.terms, 12, request.intensity, request.profile,
                                   request.meanNoisiness, request.layersSoFar);
                penalise(candidates);
                break;
            case 2:
                // Then the tone 0.15 higher, and only if that leaves nothing, 0.15 lower, with 16
                // results.
                candidates = score(std::clamp(request.target + 0.15f, 0.0f, 1.0f), plan.terms, 16, request.intensity,
                                   request.profile, request.meanNoisiness, request.layersSoFar);
                penalise(candidates);
                DropUnwanted(candidates);
                if (candidates.empty()) {
                    candidates = score(std::clamp(request.target - 0.15f, 0.0f, 1.0f), plan.terms, 16,
                                       request.intensity, request.profile, request.meanNoisiness, request.layersSoFar);
                    penalise(candidates);
                }
                break;
            case 3:
                // A neutral tone without optional words, band profile or noisiness target.
                candidates = score(0.5f, none, 20, 0.5f, nullptr, -1.0f, 0);
                penalise(candidates);
                break;
            case 4:
                candidates = score(0.5f, none, 20, 0.5f, nullptr, -1.0f, 0);
                // A file this event already plays only when it is long enough
                // to give another stretch.
                for (ScoredCandidate& c : candidates) {
                    for (const UsedSound& used : usedThisEvent) {
                        if (!IsSameSound(used, c.file->path, c.file->fileId)) continue;
                        // Example: a stretch of 0.4 s already used excludes a 0.5 s file, which is
                        // not longer than 0.6 s. This attempt and the last apply no repetition
                        // penalty.
                        if (!(c.file->duration > 1.5f * used.sourceDuration)) c.score = 0.0f;
                        break;
                    }
                }
                break;
            default:
                candidates = score(0.5f, none, 30, 0.5f, nullptr, -1.0f, 0);
                break;
        }
        DropUnwanted(candidates);
    }
    return candidates;
}

// [SECTION] Spot

void BuildSpotLayers(BuildContext& build, EventPlan& plan) {
    Project& project = build.project;
    const Event& event = project.events[static_cast<std::size_t>(plan.eventIndex)];
    // The level from the peak intensity, kept between 1 and the smaller of the planned layers and
    // the cap; pinned layers fill the first tracks.
    const std::int32_t m =
        std::clamp(IntensityToLevel(plan.peakIntensity), 1, std::max(1, std::min(plan.plannedLayers, plan.layerCap)));
    if (plan.pinnedLayers >= m) return;

    const float w = SampleWeightCurve(event, SyncFraction(event));
    const float spread = Unit(event.spread);
    const std::int32_t spot = KindValue(EventKind::Spot);
    std::vector<UsedSound> usedThisEvent;
    std::int32_t drawn = 0;
    float noisinessSum = 0.0f;

    for (std::int32_t i = plan.pinnedLayers; i < m; ++i) {
        // The layers fan out around the centre tone, at most ±0.25.
        float tone = w;
        if (m > 1 && spread > 0.01f)
            tone = std::clamp((static_cast<float>(i) / static_cast<float>(m - 1) - 0.5f) * spread * 0.5f + w, 0.0f, 1.0f);
        LayerResult layer;
        layer.startTime = plan.eventStart;
        layer.duration = event.duration;
        layer.weight = tone;
        layer.eventIdx = plan.eventIndex;
        layer.track = i;
        layer.procMode = kProcModeSegment;

        // With an empty pool a placeholder sketch layer is still appended.
        if (plan.pool.empty()) {
            layer.name = "[Sketch] Spot";
            layer.isSketch = true;
        } else {
            bool useProfile = false;
            // The band profile steers scoring only once some band passes 0.01; it grows with each
            // picked file's band energies.
            for (float band : plan.bandProfile) useProfile = useProfile || band > 0.01f;
            const BandWeights* profile = useProfile ? &plan.bandProfile : nullptr;
            // -1 stands for no layer drawn yet.
            const float meanNoisiness = drawn > 0 ? noisinessSum / static_cast<float>(drawn) : -1.0f;
            const float target = JitterTone(tone, event.pitchVariation, build.random);

            LayerRequest request;
            request.target = target;
            request.duration = event.duration;
            request.kind = spot;
            request.intensity = plan.peakIntensity;
            request.profile = profile;
            request.meanNoisiness = meanNoisiness;
            request.layersSoFar = drawn;
            std::vector<ScoredCandidate> candidates = RunAttemptLadder(build, plan, request, usedThisEvent);
            if (!event.pinnedFiles.empty())
                std::erase_if(candidates, [&](const ScoredCandidate& c) { return event.HasPinnedFile(c.file->path); });
            // A left-out layer is not appended, and its track number is skipped.
            if (candidates.empty()) {  // the layer is left out
                ++plan.layersLeftOut;
                continue;
            }

            const std::size_t pick = DrawWeighted(candidates, build.random);
            const LibraryFile& file = *candidates[pick].file;
            // The build's list holds the event's own uses too: no copy of a
            // list that may hold every sound of a large project.
            const SourceRegion region = ChooseSourceRegion(file, event.duration, spot, 0.0f, build.random, nullptr,
                                                           1.0f, 0.5f, &build.usedInBuild, nullptr);
            // The same stretch twice in one hit would only double its level.
            if (RepeatsARegion(usedThisEvent, file, region.sourceOffset, region.length)) {
                ++plan.layersLeftOut;
                continue;
            }
            SetFromFile(layer, file, region);

            // On the sync point, reaching at most 0.12 s past the event's ends.
            const float d = event.time - region.syncPoint;
            // The layer starts so the region's sync point lands on the event's time, but never
            // more than 0.12 s before the event; a clipped start skips that much of the source.
            // Example: event at 10 s, time 10.05 s, sync 0.3 s give d = 9.75, start 9.88 and 0.13
            // s more offset.
            const float start = std::max(plan.eventStart - 0.12f, d);
            const float dur = std::max(0.1f, std::min(plan.eventStart + event.duration + 0.12f, d + region.length) - start);
            if (d < start) layer.sourceOffset = region.sourceOffset + (start - d);
            layer.startTime = start;
            layer.duration = dur;
            // Fades reach at least 2 % and 4 % of the duration, 10 and 30 ms, or the region's own;
            // together they are scaled to 80 % of the duration at most. Example: 0.05 and 0.15 s
            // in 0.2 s become 0.04 and 0.12 s.
            layer.fadeIn = std::max({0.02f * dur, 0.01f, region.fadeIn});
            layer.fadeOut = std::max({0.04f * dur, 0.03f, region.fadeOut});
            if (layer.fadeIn + layer.fadeOut > 0.8f * dur) {
                const float scale = 0.8f * dur / (layer.fadeIn + layer.fadeOut);
                layer.fadeIn *= scale;
                layer.fadeOut *= scale;
            }
            ApplyPitchVariation(layer, event.pitchVariation, build.random);
            // The use recorded is the region as chosen, not the clipped stretch.
            NoteUse(build, usedThisEvent, file, region.sourceOffset, region.length, plan.eventStart);
            for (int b = 0; b < kBandCount; ++b) plan.bandProfile[b] += file.bandEnergies[b];
            noisinessSum += NoisinessIndex(file);
            ++drawn;
        }
        layer.stereo = event.stereo;
        BuildIntensityGain(event, layer);
        AppendEventLayer(build, std::move(layer));
    }
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
}

// [SECTION] Scatter

void BuildScatterLayers(BuildContext& build, EventPlan& plan) {
    Project& project = build.project;
    const Event& event = project.events[static_cast<std::size_t>(plan.eventIndex)];
    const float spread = Unit(event.spread);
    // Slots of about 60 ms over the counted duration: 1 s gives 16 slots of 0.0625 s. The base
    // grain length is 8 % of that duration, between 0.05 and 0.4 s.
    const double counted = event.duration > 0.0f ? std::min<double>(event.duration, kMaxCountedSeconds) : 0.0;
    const double slots = std::max(1.0, std::floor(counted / 0.06));
    const double slotLength = counted / slots;
    const float grainBase = std::clamp(static_cast<float>(0.08 * counted), 0.05f, 0.4f);
    const std::int32_t grainLimit = 12 * plan.layerCap;
    const std::int32_t scatter = KindValue(EventKind::Scatter);
    std::vector<UsedSound> usedThisEvent;
    std::int32_t drawn = 0;
    float noisinessSum = 0.0f;
    std::int32_t grains = 0;
    // Kept up to date grain by grain: a grain's penalty costs no walk over
    // the sounds already placed.
    RepeatPenalty repeat(usedThisEvent, build.usedInBuild, plan.eventStart);

    for (double k = 0.0; k < slots && grains < grainLimit; k += 1.0) {
        const float t = static_cast<float>((k + 0.5) / slots);
        const float I = SampleCurve256(event.intensity, t) * event.intensityScale;
        // Denser where the intensity is high; the fraction becomes one more
        // grain by chance.
        double expected = I > 0.0f ? std::pow(static_cast<double>(I), 1.5) * 30.0 * slotLength : 0.0;
        if (!(expected > 0.0)) expected = 0.0;
        expected = std::min(expected, 1e6);
        // A random number is drawn for every slot, even one that expects no grain.
        const float u0 = build.random.Next();
        std::int32_t g = static_cast<std::int32_t>(std::floor(expected));
        if (expected - std::floor(expected) > u0) ++g;
        if (g <= 0) continue;
        g = std::min(g, plan.layerCap);

        for (std::int32_t n = 0; n < g && grains < grainLimit; ++n) {
            const float u1 = build.random.Next();
            // A grain lands within half a slot of the slot's centre, never past 98 % of the event.
            const float p = std::clamp(t + (u1 - 0.5f) / static_cast<float>(slots), 0.0f, 0.98f);
            const float u2 = build.random.Next();
            const float u3 = build.random.Next();
            // Higher intensity shortens grains: intensity 1, u3 = 0.5 and base 0.08 s give 0.072
            // s.
            const float gl = std::clamp((1.0f - 0.25f * I) * (0.6f + 1.2f * u3) * grainBase, 0.04f, 0.6f);

            LayerResult layer;
            layer.startTime = plan.eventStart + p * event.duration;
            layer.weight = std::clamp(SampleWeightCurve(event, p) + (u2 - 0.5f) * spread * 0.6f, 0.0f, 1.0f);
            layer.duration = gl;
            layer.eventIdx = plan.eventIndex;
            // Grains cycle through the event's tracks.
            layer.track = grains % plan.layerCap;
            layer.procMode = kProcModeSegment;
            // Gain runs from 0.4 at no intensity to 1 at full.
            layer.layerGain = 0.4f + 0.6f * I;
            layer.fadeIn = 0.005f;
            layer.fadeOut = std::clamp(0.4f * gl, 0.01f, 0.1f);

            if (plan.pool.empty()) {
                layer.name = "[Sketch] Scatter";
                layer.isSketch = true;
            } else {
                const float meanNoisiness = drawn > 0 ? noisinessSum / static_cast<float>(drawn) : -1.0f;
                const float target = JitterTone(layer.weight, event.pitchVariation, build.random);
                // The penalty goes over the whole pool before the best eight
                // are taken: once those are used, a grain moves on to the
                // next-best files rather than staying silent.
                std::vector<ScoredCandidate> candidates = ScoreCandidates(
                    project, plan.pool, target, gl, scatter, plan.terms, 8, I, nullptr, meanNoisiness, drawn, &repeat);
                DropUnwanted(candidates);
                if (candidates.empty()) {
                    // A grain without a match is still appended and counted, without a file.
                    layer.name = "(no match)";
                } else {
                    const std::size_t pick = DrawWeighted(candidates, build.random);
                    const LibraryFile& file = *candidates[pick].file;
                    // The build's list holds the event's own uses too.
                    const SourceRegion region = ChooseSourceRegion(file, gl, scatter, 0.0f, build.random,
                                                                   &event.intensity, event.intensityScale, 0.5f,
                                                                   &build.usedInBuild, nullptr);
                    SetFromFile(layer, file, region);
                    ApplyPitchVariation(layer, event.pitchVariation, build.random);
                    float len = layer.sourceDuration;
                    // Divides by the pitch ratio to get the time the source lasts when played.
                    if (std::fabs(layer.pitchVarShift) > 0.01f) len /= std::pow(2.0f, layer.pitchVarShift / 12.0f);
                    // A grain rings up to 15 % past its length, at most 80 ms, never past its
                    // source: 0.1 s becomes 0.115 s.
                    layer.duration = std::min(gl + std::min(0.08f, 0.15f * gl), len);
                    NoteUse(build, usedThisEvent, file, region.sourceOffset, region.length, plan.eventStart);
                    repeat.Note(usedThisEvent.back(), true);
                    noisinessSum += NoisinessIndex(file);
                    ++drawn;
                }
            }
            // A grain's level is its layer gain: no intensity curve.
            layer.stereo = event.stereo;
            AppendEventLayer(build, std::move(layer));
            ++grains;
        }
    }
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
}

}  // namespace korvel
