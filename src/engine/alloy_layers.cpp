/*
 * Builds an event's alloy layers, each blending up to four library sources chosen by tone: one to
 * three main layers spread across the event's tone range, then extra layers over the stretches
 * where intensity passes rising thresholds. BuildAlloyLayers runs the main layers first, because
 * their count sets the extras' budget and track numbers. Both passes share usedThisEvent,
 * build.random and the plan. Each file picked is recorded through NoteUse, so later candidates are
 * scored down by RepetitionFactor. Every finished layer goes through AppendEventLayer and is
 * published once at the end.
 */
#include "engine/build_kinds.h"

// [SECTION] Shared steps
// [SECTION] Main alloy layers
// [SECTION] Extra alloy layers over the loud stretches

#include <algorithm>
#include <cmath>

#include "engine/curve_routines.h"
#include "engine/designed_names.h"
#include "engine/published_layers.h"
#include "engine/source_region.h"
#include "library/library.h"

namespace korvel {

namespace {

// [SECTION] Shared steps

float Unit(float x) { return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; }

// The renderer's settings and the event's curves across [from, to].
void SetAlloyFields(const Project& project, const Event& event, float from, float to, LayerResult& layer) {
    // Project-wide alloy settings are copied into every layer; of the alloy fields, only
    // alloyMorph comes from the event.
    layer.procMode = kProcModeAlloy;
    layer.alloyMorph = event.alloyMorph;
    layer.alloyAlgo = project.alloyAlgorithm;
    layer.alloyTransferDepth = project.alloyTransferDepth;
    layer.alloyAttackGraft = project.alloyAttackGraft;
    layer.alloyMicroPitch = project.alloyMicroPitch;
    layer.alloyFilterBands = project.alloyFilterBands;
    // Each point samples the curves l/31 of the way from `from` to `to`: the whole event for a
    // main layer, only its stretch for an extra layer. Gain is intensity times its scale, kept to
    // 0..1 by Unit.
    for (int l = 0; l < kAlloyCurvePoints; ++l) {
        const float p = from + static_cast<float>(l) / 31.0f * (to - from);
        layer.alloyToneCurve[l] = SampleWeightCurve(event, p);
        layer.alloyGainCurve[l] = Unit(SampleCurve256(event.intensity, p) * event.intensityScale);
    }
    layer.hasAlloyCurves = true;
}

std::vector<ScoredCandidate> ScoreSlot(const BuildContext& build, const EventPlan& plan,
                                       const std::vector<UsedSound>& usedThisEvent, float weight, float duration,
                                       std::int32_t kind, std::int32_t maxResults, float intensity,
                                       const BandWeights* profile, float meanNoisiness, std::int32_t layersSoFar) {
    std::vector<ScoredCandidate> candidates = ScoreCandidates(build.project, plan.pool, weight, duration, kind, plan.terms,
                                                              maxResults, intensity, profile, meanNoisiness, layersSoFar);
    // Repetition scales down files already used in this event or this build. The stable sort keeps
    // ScoreCandidates' order among equal scores, so the ranking does not depend on the sort.
    for (ScoredCandidate& c : candidates)
        c.score *= RepetitionFactor(c.file->path, usedThisEvent, build.usedInBuild, plan.eventStart, c.file->mmGroup,
                                    c.file->fileId);
    // Written as !(score > 0) so that NaN scores are dropped along with zero and negative ones.
    std::erase_if(candidates, [](const ScoredCandidate& c) { return !(c.score > 0.0f); });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
    return candidates;
}

void FillSource(LayerSourceRef& source, const LibraryFile& file, float offset, float length) {
    source.filepath = file.path;
    source.fileId = file.fileId;
    source.offset = offset;
    source.duration = length;
    source.name = file.name;
}

// Where in a longer file the event's loudness shape fits best.
float MatchOffset(const LibraryFile& file, float length, const TargetProfile& target, BuildRandom& random) {
    const float slack = file.duration - length;
    // With no room to slide (slack at most 0.01, or not a number), the source starts at 0.
    if (!(slack > 0.01f)) return 0.0f;
    const std::vector<float> envelope = GetEnergyEnvelope(file, 20.0f);
    // Without an envelope, any offset within the slack is as good as another, so one is drawn
    // uniformly.
    if (envelope.empty()) return random.Next() * slack;
    // The number of trial offsets is 10 per unit of slack, held to 10..50. A slack of 2.3 gives 23
    // evenly spaced offsets from 0 to 2.3, 0.5 gives 10 and 8 gives 50. Because count is at least
    // 10, count - 1 is never zero.
    const int count = static_cast<int>(std::clamp(std::floor(10.0f * slack), 10.0f, 50.0f));
    float best = -1.0f;
    float bestOffset = 0.0f;
    float bins[kTargetProfilePoints];
    for (int i = 0; i < count; ++i) {
        const float offset = static_cast<float>(i) * slack / static_cast<float>(count - 1);
        BinEnvelope(envelope, file.duration, offset, length, bins, kTargetProfilePoints);
        const float similarity = CosineSimilarity(bins, target.data(), kTargetProfilePoints);
        // The strict comparison keeps the earliest offset on ties. If every similarity is NaN,
        // none beats -1 and the source starts at 0.
        if (similarity > best) {
            best = similarity;
            bestOffset = offset;
        }
    }
    return bestOffset;
}

void ScaleFades(LayerResult& layer, float budget) {
    const float sum = layer.fadeIn + layer.fadeOut;
    // Both fades shrink by the same factor until their sum meets the budget: fadeIn 0.6 and
    // fadeOut 0.9 against a budget of 1.0 become 0.4 and 0.6.
    if (sum > budget) {
        layer.fadeIn *= budget / sum;
        layer.fadeOut *= budget / sum;
    }
}

}  // namespace

// [SECTION] Main alloy layers

namespace {

// One to three main layers across the event's weight range, each blending
// four sources; returns how many.
std::int32_t BuildMainAlloyLayers(BuildContext& build, EventPlan& plan, const Event& event,
                                  std::vector<UsedSound>& usedThisEvent) {
    Project& project = build.project;
    const std::int32_t kind = event.shape;
    const float spread = Unit(event.spread);
    // The bounds start reversed, so the first sample sets both.
    float wmin = 1.0f, wmax = 0.0f;
    for (int k = 0; k < kCurvePoints; ++k) {
        const float w = SampleWeightCurve(event, static_cast<float>(k) / 255.0f);
        wmin = std::min(wmin, w);
        wmax = std::max(wmax, w);
    }
    const float r = wmax - wmin;
    // The tone range decides how many main layers there are. For example, wmin 0.2 and wmax 0.7
    // give r 0.5 and three layers at tones 0.2, 0.45 and 0.7. A range of 0.1 gives one layer at
    // the midpoint.
    const std::int32_t mains = r >= 0.45f ? 3 : r >= 0.15f ? 2 : 1;
    for (std::int32_t k = 0; k < mains; ++k) {
        const float tone = mains == 1 ? (wmin + wmax) / 2.0f
                                      : wmin + static_cast<float>(k) / static_cast<float>(mains - 1) * r;
        LayerResult layer;
        layer.startTime = plan.eventStart;
        layer.duration = event.duration;
        layer.weight = tone;
        layer.eventIdx = plan.eventIndex;
        layer.track = plan.pinnedLayers + k;
        SetAlloyFields(project, event, 0.0f, 1.0f, layer);

        // With an empty pool the layer has no source and the branch draws nothing from
        // build.random.
        if (plan.pool.empty()) {
            layer.name = "[Sketch] Alloy";
            layer.isSketch = true;
        } else {
            float tones[4];
            // The four slot tones sit at offsets of -1/2, -1/6, +1/6 and +1/2 of min(0.35r,
            // 0.6·spread) around the layer's tone, plus up to ±0.075 of jitter. With tone 0.45, r
            // 0.5 and spread 0.2, that gives 0.39, 0.43, 0.47 and 0.51 before jitter.
            for (int m = 0; m < 4; ++m) {
                const float u = build.random.Next();
                tones[m] = std::clamp(tone + (static_cast<float>(m) / 3.0f - 0.5f) * std::min(0.35f * r, 0.6f * spread) +
                                          (u - 0.5f) * 0.15f,
                                      0.0f, 1.0f);
            }
            const TargetProfile target = TargetEnvelopeProfile(event, tone, 0.0f, 1.0f);
            LayerSourceRef primary;
            // Slot 0 goes to a local ref whose file and offset become the layer's own; the other
            // three go to the alloy source refs.
            LayerSourceRef* slots[4] = {&primary, &layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv};
            const LibraryFile* primaryFile = nullptr;
            bool filled = false;
            for (int m = 0; m < 4; ++m) {
                std::vector<ScoredCandidate> candidates =
                    ScoreSlot(build, plan, usedThisEvent, tones[m], event.duration, kind, 12, 0.5f, nullptr, -1.0f, 0);
                // A slot with no candidates keeps its default ref, so any slot can be empty,
                // including the primary one, while others are filled.
                if (candidates.empty()) continue;
                const LibraryFile& file = *candidates[DrawWeighted(candidates, build.random)].file;
                const float length = std::min(file.duration, event.duration);
                const float offset = MatchOffset(file, length, target, build.random);
                FillSource(*slots[m], file, offset, length);
                // The use is recorded before the next slot is scored, so RepetitionFactor steers
                // later slots and layers away from this file.
                NoteUse(build, usedThisEvent, file, offset, length, plan.eventStart);
                if (m == 0) primaryFile = &file;
                filled = true;
            }
            layer.filepath = primary.filepath;
            layer.fileId = primary.fileId;
            layer.sourceOffset = primary.offset;
            layer.name = filled ? MakeDesignedSoundName(plan.terms, primary.name, layer.alloyMid.name, k) : "(no match)";

            LibraryFile unreadable;
            // When the primary slot drew nothing, the fade routines get a default-constructed
            // file.
            const LibraryFile& fadeFile = primaryFile != nullptr ? *primaryFile : unreadable;
            const float ai = AutoFadeInLength(fadeFile, layer.sourceOffset, event.duration);
            const float ao = AutoFadeOutLength(fadeFile, layer.sourceOffset, event.duration, 0.3f * event.duration);
            const FadeLengths curve = CurveFadeLengths(event, 0.0f, 1.0f, 0.05f, event.duration);
            // Each fade is the larger of twice the curve's fade and the file's own automatic fade,
            // and together they are held to 85% of the event.
            layer.fadeIn = std::max(2.0f * curve.fadeIn, ai);
            layer.fadeOut = std::max(2.0f * curve.fadeOut, ao);
            ScaleFades(layer, 0.85f * event.duration);
            layer.sourceDuration = event.duration;
        }
        layer.stereo = event.stereo;
        BuildIntensityGain(event, layer);
        // With several main layers, each is turned down where the tone curve strays from its own
        // tone: a gap d scales gain by exp(-4d²). A gap of 0.25 gives 0.78 and 0.5 gives 0.37. A
        // gap of 1 would give 0.018, so the floor of 0.05 applies. BuildIntensityGain must have
        // filled intGain first.
        if (mains > 1) {
            const float span = std::max(0.001f, event.duration);
            for (int p = 0; p < kCurvePoints; ++p) {
                const float at = Unit((static_cast<float>(p) / 255.0f * layer.duration + layer.startTime - plan.eventStart) / span);
                const float d = std::fabs(layer.weight - SampleWeightCurve(event, at));
                layer.intGain[p] *= std::max(0.05f, std::exp(-4.0f * d * d));
            }
        }
        AppendEventLayer(build, std::move(layer));
    }
    // Sketch layers count too, so they take room from the extras.
    return mains;
}

}  // namespace

// [SECTION] Extra alloy layers over the loud stretches

namespace {

// Layers over the stretches where the intensity stands above rising
// thresholds, as many as the plan leaves room for beside the main ones.
void BuildExtraAlloyLayers(BuildContext& build, EventPlan& plan, const Event& event, std::int32_t mains,
                           std::vector<UsedSound>& usedThisEvent) {
    Project& project = build.project;
    const std::int32_t kind = event.shape;
    const float s = SyncFraction(event);
    const float spread = Unit(event.spread);
    const float peak = std::max(0.0f, plan.peakIntensity);
    // The extras are limited both by the layer cap and by the plan's remaining layers. For
    // example, cap 8, planned 6, pinned 1 and two main layers give min(6, 3) = 3.
    const std::int32_t extras =
        std::min(std::max(0, plan.layerCap - mains), std::max(0, plan.plannedLayers - plan.pinnedLayers - mains));
    if (peak > 0.15f && !plan.pool.empty() && extras > 0) {
        const std::int32_t fm = std::max(1, extras - 1);
        std::int32_t drawn = 0;
        float noisinessSum = 0.0f;
        for (std::int32_t f = 0; f < extras; ++f) {
            // Thresholds rise from 0.08 to 0.85·peak + 0.08. With peak 1.0 and three extras they
            // are 0.08, 0.505 and 0.93. With peak 0.5, the top one (0.505) exceeds the peak, so
            // the loop stops there.
            const float threshold = static_cast<float>(f) / static_cast<float>(fm) * 0.85f * peak + 0.08f;
            if (peak < threshold) break;
            int first = -1, last = -1;
            // The stretch runs from the first point at or above the threshold to the last one, so
            // dips below it in between are included.
            for (int i = 0; i < kCurvePoints; ++i) {
                if (event.intensity[i] * event.intensityScale >= threshold) {
                    if (first < 0) first = i;
                    last = i;
                }
            }
            if (first < 0) continue;
            const float fx = static_cast<float>(first) / kCurvePoints;
            const float fy = static_cast<float>(last + 1) / kCurvePoints;
            // Both ends move by up to ±0.03 of the event, and the end stays at least 0.05 past the
            // start.
            const float start = std::clamp(fx + (build.random.Next() - 0.5f) * 0.06f, 0.0f, 0.95f);
            const float end = std::clamp(fy + (build.random.Next() - 0.5f) * 0.06f, start + 0.05f, 1.0f);
            const float len = (end - start) * event.duration;
            // A skipped stretch does not count toward `drawn`, but its track number is still used,
            // because tracks follow f.
            if (!(len >= 0.1f)) continue;
            const float mid = (start + end) / 2.0f;
            const float tone =
                std::clamp(SampleWeightCurve(event, mid) + (build.random.Next() - 0.5f) * spread * 0.4f, 0.0f, 1.0f);
            const float I = SampleCurve256(event.intensity, mid) * event.intensityScale;

            bool useProfile = false;
            // The band profile, which grows with each extra drawn, is used only once some band
            // holds more than 0.01.
            for (float band : plan.bandProfile) useProfile = useProfile || band > 0.01f;
            std::vector<ScoredCandidate> candidates =
                ScoreSlot(build, plan, usedThisEvent, tone, len, kind, 10, I, useProfile ? &plan.bandProfile : nullptr,
                          drawn > 0 ? noisinessSum / static_cast<float>(drawn) : -1.0f, drawn);
            if (candidates.empty()) continue;
            const LibraryFile& file = *candidates[DrawWeighted(candidates, build.random)].file;

            LayerResult layer;
            layer.weight = tone;
            layer.eventIdx = plan.eventIndex;
            layer.track = plan.pinnedLayers + mains + f;
            SetAlloyFields(project, event, start, end, layer);
            const TargetProfile target = TargetEnvelopeProfile(event, tone, start, end);
            // The region is chosen away from sounds already used in this event and in the whole
            // build.
            const std::vector<UsedSound> used = JoinUsed(usedThisEvent, build.usedInBuild);
            const SourceRegion region = ChooseSourceRegion(file, len, kind, mid, build.random, &event.intensity,
                                                           event.intensityScale, s, &used, target.data());
            layer.filepath = file.path;
            layer.fileId = file.fileId;
            layer.sourceOffset = region.sourceOffset;
            layer.sourceDuration = len;
            layer.audioSyncOffset = region.syncPoint;
            layer.name = MakeDesignedSoundName(plan.terms, file.name, "", f + 1);

            if (IsKind(kind, EventKind::Contour)) {
                layer.startTime = plan.eventStart + start * event.duration;
                layer.duration = len;
            } else {
                // The sync point lands on the event's time, within the event.
                const float d = event.time - region.syncPoint;
                // The source's sync point is aligned to event.time and the layer is clipped to the
                // event. For example, eventStart 10, duration 4, time 11, sync 1.5 and len 3 give
                // d 9.5. The layer then starts at 10 with its source offset advanced by 0.5, and
                // runs for 2.5.
                const float st = std::max(plan.eventStart, d);
                layer.duration = std::max(0.1f, std::min(plan.eventStart + event.duration, d + len) - st);
                if (d < st) layer.sourceOffset += st - d;
                layer.startTime = st;
            }
            const float ns = NoiseSustainValue(file);
            FadeLengths curve = CurveFadeLengths(event, start, end, threshold, layer.duration);
            const FadeLengths match = MatchCurveToEnvelope(event, plan.eventStart, file, tone, layer.startTime, layer.duration);
            // The curve's fade grows with sustain: at ns 0.5 it is multiplied by 2.75, and the
            // fade budget becomes 0.86 of the layer's duration.
            layer.fadeIn = std::max({match.fadeIn, curve.fadeIn * (1.5f * ns + 2.0f), region.fadeIn});
            layer.fadeOut = std::max({match.fadeOut, curve.fadeOut * (1.5f * ns + 2.0f), region.fadeOut});
            layer.sustainAmount = ns;
            ScaleFades(layer, (0.12f * ns + 0.8f) * layer.duration);
            NoteUse(build, usedThisEvent, file, layer.sourceOffset, len, plan.eventStart);
            // Later extras see this file's bands in the occupancy profile they are scored against.
            for (int b = 0; b < kBandCount; ++b) plan.bandProfile[b] += file.bandEnergies[b];
            noisinessSum += NoisinessIndex(file);
            ++drawn;

            for (LayerSourceRef* source : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv}) {
                // Each secondary source gets its own tone, up to ±0.25·spread from the layer's
                // tone. Its candidates ignore intensity, profile and noisiness.
                const float t = std::clamp(tone + (build.random.Next() - 0.5f) * spread * 0.5f, 0.0f, 1.0f);
                const std::vector<ScoredCandidate> secondary =
                    ScoreSlot(build, plan, usedThisEvent, t, len, kind, 8, 0.5f, nullptr, -1.0f, 0);
                if (secondary.empty()) continue;
                // Uniformly among the best three.
                build.random.Next();
                const std::size_t pick =
                    (build.random.state >> 16) % std::min<std::size_t>(3, secondary.size());
                const LibraryFile& other = *secondary[pick].file;
                const float length = std::min(len, other.duration);
                const float slack = other.duration - length;
                // The secondary source's offset is drawn uniformly within its slack, with no
                // envelope matching.
                const float offset = slack > 0.01f ? build.random.Next() * slack : 0.0f;
                FillSource(*source, other, offset, length);
                NoteUse(build, usedThisEvent, other, offset, length, plan.eventStart);
            }
            layer.stereo = event.stereo;
            AppendEventLayer(build, std::move(layer));
        }
    }
}

}  // namespace

void BuildAlloyLayers(BuildContext& build, EventPlan& plan) {
    Project& project = build.project;
    const Event& event = project.events[static_cast<std::size_t>(plan.eventIndex)];
    // When the pinned layers already fill the plan, nothing is drawn, but the results are still
    // published.
    if (plan.pinnedLayers >= plan.plannedLayers) {
        PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
        return;
    }
    std::vector<UsedSound> usedThisEvent;
    // The main layers must come first: the extras take their count and track numbers from `mains`,
    // and they share usedThisEvent.
    const std::int32_t mains = BuildMainAlloyLayers(build, plan, event, usedThisEvent);
    BuildExtraAlloyLayers(build, plan, event, mains, usedThisEvent);
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
}
}  // namespace korvel
