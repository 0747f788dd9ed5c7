/*
 * Builds the layers of a Fill event. PlanFill decides from the event's weight curve, the pool and
 * the layer budget how many layers there are and which weight range (the tones) they span.
 * BuildFillLayers gives each layer an evenly spaced tone and picks its file: a curated palette in
 * brightness order, or a score-weighted draw (FillDraw) among candidates scored with their repeat
 * factor. BuildFillGain then shapes each layer's gain to peak where the event's weight curve
 * passes near its tone. Each file picked is added to the plan's band profile and noisiness mean,
 * so later layers are scored against earlier ones and the loop order matters.
 */
#include "engine/build_kinds.h"

// [SECTION] Layer count and tones
// [SECTION] The Fill's own file draw and gain curve
// [SECTION] The layers

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <numeric>

#include "engine/fill_layers.h"
#include "engine/published_layers.h"
#include "library/library.h"

namespace korvel {

namespace {

// [SECTION] Layer count and tones

struct FillPlan {
    // True when the named small palette is used whole instead of scored; lo and hi then stay 0..1.
    bool curated = false;
    CandidatePool sorted;  // curated files, darkest first
    std::int32_t count = 0;
    float lo = 0.0f;
    float hi = 1.0f;
};

// The curve is sampled at 256 points to find its lowest and highest weight.
FillPlan PlanFill(const Event& event, const EventPlan& plan) {
    FillPlan fill;
    float wmin = 1.0f, wmax = 0.0f;
    for (int k = 0; k < kCurvePoints; ++k) {
        const float w = SampleWeightCurve(event, static_cast<float>(k) / 255.0f);
        wmin = std::min(wmin, w);
        wmax = std::max(wmax, w);
    }
    // Layers the budget still allows after the pinned ones; 0 with pinned layers empties the Fill
    // at the end.
    const std::int32_t left = std::max(0, plan.plannedLayers - plan.pinnedLayers);
    const std::int32_t fillLayers = std::clamp(event.fillLayers, 0, 24);
    // A small palette the event names is used whole.
    fill.curated = !plan.pool.empty() && plan.pool.size() <= static_cast<std::size_t>(plan.layerCap) &&
                   event.libFilter[0] != '\0';
    if (fill.curated) {
        fill.sorted = plan.pool;
        std::stable_sort(fill.sorted.begin(), fill.sorted.end(),
                         [](const LibraryFile* a, const LibraryFile* b) { return a->brightness < b->brightness; });
        // The count never exceeds the palette's size, and it is at least one when the budget is
        // spent but no pinned layer exists.
        fill.count = std::min(std::max(1, left), static_cast<std::int32_t>(fill.sorted.size()));
    } else if (fillLayers > 0) {
        fill.count = std::min({fillLayers, plan.layerCap, std::max(1, left)});
    } else {
        // A flat curve is widened by 0.05 each way, so tones still differ: wmin = wmax = 0.5 gives
        // 0.45..0.55.
        if (wmax - wmin >= 0.1f) {
            fill.lo = wmin;
            fill.hi = wmax;
        } else {
            fill.lo = std::max(0.0f, wmin - 0.05f);
            fill.hi = std::min(1.0f, wmax + 0.05f);
        }
        const float r = fill.hi - fill.lo;
        const std::int32_t most = std::max(1, std::min(plan.layerCap, left));
        // One tone per 0.12 of range, rounded: a range of 0.6 gives floor(5 + 0.5) = 5 layers.
        const auto perTone = static_cast<std::int32_t>(std::floor(r / 0.12f + 0.5f));
        // At least three layers when the budget allows: the 0.45..0.55 range gives 1 per tone,
        // raised to 3.
        fill.count = std::clamp(std::max(3, perTone), std::min(3, most), most);
    }
    if (plan.pinnedLayers > 0 && left == 0) fill.count = 0;
    return fill;
}

}  // namespace

// [SECTION] The Fill's own file draw and gain curve

std::size_t FillDraw(const std::vector<ScoredCandidate>& candidates, std::int32_t& drawCounter, std::uint32_t perLayer) {
    const std::size_t k = std::min<std::size_t>(8, candidates.size());
    double total = 0.0;
    for (std::size_t i = 0; i < k; ++i) total += candidates[i].score;
    // With fewer than two candidates, or no positive score, the best (index 0) is taken.
    if (!(total > 0.0) || k < 2) return 0;
    // Its own seed, so the build's generator is untouched and a Fill's files
    // vary from build to build even when everything else repeats.
    ++drawCounter;
    std::uint32_t x = static_cast<std::uint32_t>(drawCounter) * 2654435761u;
    x ^= static_cast<std::uint32_t>(std::time(nullptr));
    x ^= perLayer;
    x = x * 1103515245u + 12345u;
    // The top 16 bits map to a target in 0..total; the first candidate whose running score reaches
    // it wins, so a higher score wins more often.
    const double target = static_cast<double>(x >> 16) / 65535.0 * total;
    double running = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        running += candidates[i].score;
        if (running >= target) return i;
    }
    // Reached only if rounding keeps the running sum below the target.
    return 0;
}

void BuildFillGain(const Event& event, float tone, float gainWidth, LayerResult& layer) {
    // The outer tones are lifted.
    float emphasis = 1.0f;
    // Tone 0.1 gets 1 + 1.5 × 0.2 = 1.3; tone 0.9 gets 1 + 0.8 × 0.1 = 1.08.
    if (tone < 0.3f) emphasis = 1.0f + 1.5f * (0.3f - tone);
    else if (tone > 0.8f) emphasis = 1.0f + 0.8f * (tone - 0.8f);
    std::array<float, kFillGainPoints> g;
    for (int h = 0; h < kFillGainPoints; ++h) {
        // A Gaussian of the distance from the tone to the weight curve, in units of the tone
        // spacing; capped at 2.8.
        const float d = std::fabs(tone - SampleWeightCurve(event, static_cast<float>(h) / 127.0f)) / gainWidth;
        g[h] = std::clamp(std::exp(-1.8f * d * d) * emphasis, 0.0f, 2.8f);
    }
    // A 0.5 s time constant over the event, run both ways.
    const float duration = event.duration > 0.0f ? event.duration : 0.0f;
    // Each of the 127 steps spans duration/127 s, so this is a 0.5 s time constant: 12.7 s gives c
    // ≈ 0.18. The floor keeps a zero-length event from freezing the curve.
    const float c = std::clamp(1.0f - std::exp(-2.0f * duration / 127.0f), 0.005f, 1.0f);
    std::array<float, kFillGainPoints> forward;
    forward[0] = g[0];
    for (int h = 1; h < kFillGainPoints; ++h) forward[h] = forward[h - 1] + (g[h] - forward[h - 1]) * c;
    float back = forward[kFillGainPoints - 1];
    layer.fillGain[kFillGainPoints - 1] = forward[kFillGainPoints - 1];
    // The backward pass over the forward result, averaged with it, balances the lag of one
    // direction.
    for (int h = kFillGainPoints - 2; h >= 0; --h) {
        back = back + (forward[h] - back) * c;
        layer.fillGain[h] = (forward[h] + back) / 2.0f;
    }
    layer.hasFillGain = true;
}

// [SECTION] The layers

void BuildFillLayers(BuildContext& build, EventPlan& plan) {
    Project& project = build.project;
    const Event& event = project.events[static_cast<std::size_t>(plan.eventIndex)];
    const FillPlan fill = PlanFill(event, plan);

    // Every Fill runs on by its crossfade and fades over it, so it overlaps
    // what follows (the next scene's Fill when it is linked to a scene).
    const float secondsPerFrame = 1.0f / std::max(1.0f, project.fps);
    // Frames to seconds: 12 frames at 24 fps give 0.5 s of run-on and fades.
    const float crossfade = static_cast<float>(std::max(0, event.sceneCrossfade)) * secondsPerFrame;
    float meanIntensity = 0.0f;
    for (float v : event.intensity) meanIntensity += v;
    meanIntensity = meanIntensity / kCurvePoints * event.intensityScale;

    const float r = fill.hi - fill.lo;
    const float step = fill.count > 1 ? r / static_cast<float>(fill.count - 1) : r;
    // Five layers over 0.6 give a width of 0.15; the 0.05 floor keeps a single or dense layer from
    // a needle-thin gain.
    const float gainWidth = std::max(0.05f, step);
    std::vector<UsedSound> usedThisEvent;
    std::int32_t drawn = 0;
    float noisinessSum = 0.0f;

    for (std::int32_t l = 0; l < fill.count; ++l) {
        // A single layer sits at the range's midpoint.
        const float tone = fill.count == 1 ? (fill.lo + fill.hi) / 2.0f
                                           : fill.lo + static_cast<float>(l) / static_cast<float>(fill.count - 1) * r;
        LayerResult layer;
        layer.startTime = plan.eventStart;
        layer.duration = event.duration + crossfade;
        layer.weight = tone;
        layer.eventIdx = plan.eventIndex;
        // Fill layers take the tracks after the pinned ones.
        layer.track = plan.pinnedLayers + l;
        layer.procMode = kProcModeLoopFill;
        layer.fadeIn = crossfade;
        layer.fadeOut = crossfade;

        const LibraryFile* file = nullptr;
        if (fill.curated) {
            file = fill.sorted[static_cast<std::size_t>(l) % fill.sorted.size()];
        } else if (plan.pool.empty()) {
            layer.name = "[Sketch] Fill";
            layer.isSketch = true;
            layer.sourceDuration = event.duration;
        } else {
            bool useProfile = false;
            // The profile is used only once some band holds energy, that is, after a file was
            // drawn.
            for (float band : plan.bandProfile) useProfile = useProfile || band > 0.01f;
            std::vector<ScoredCandidate> candidates = ScoreCandidates(
                project, plan.pool, tone, event.duration, KindValue(EventKind::Fill), plan.terms, 32, meanIntensity,
                useProfile ? &plan.bandProfile : nullptr, drawn > 0 ? noisinessSum / static_cast<float>(drawn) : -1.0f,
                drawn);
            for (ScoredCandidate& c : candidates)
                c.score *= RepetitionFactor(c.file->path, usedThisEvent, build.usedInBuild, plan.eventStart, c.file->mmGroup,
                                            c.file->fileId);
            // Sounds the repeat factor rules out are dropped before the draw.
            std::erase_if(candidates, [](const ScoredCandidate& c) { return !(c.score > 0.0f); });
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
            if (candidates.empty()) {
                layer.name = "(no match)";
                layer.sourceDuration = event.duration;
            } else {
                // The layer object's address varies the seed from layer to layer.
                const auto perLayer = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&layer));
                file = candidates[FillDraw(candidates, project.drawCounter, perLayer)].file;
            }
        }
        if (file != nullptr) {
            layer.name = file->name;
            layer.filepath = file->path;
            layer.fileId = file->fileId;
            layer.sourceOffset = 0.0f;
            layer.sourceDuration = file->duration;
            NoteUse(build, usedThisEvent, *file, 0.0f, file->duration, plan.eventStart);
            // Later layers are scored against the bands of the files already drawn.
            for (int b = 0; b < kBandCount; ++b) plan.bandProfile[b] += file->bandEnergies[b];
            noisinessSum += NoisinessIndex(*file);
            ++drawn;
        }
        // Every layer gets a gain curve, including sketch and unmatched ones.
        BuildFillGain(event, tone, gainWidth, layer);
        layer.stereo = event.stereo;
        ApplyPitchVariation(layer, event.pitchVariation, build.random);
        AppendEventLayer(build, std::move(layer));
    }
    // Publishes the results once all this event's layers are appended.
    PublishBuiltLayers(project, static_cast<std::int32_t>(project.results.size()));
}

}  // namespace korvel
