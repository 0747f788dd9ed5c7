// [SECTION] Silence protection
// [SECTION] Density ducking
#include "engine/silence_protection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/build_routines.h"
#include "engine/layer_deconfliction.h"
#include "project/project.h"

namespace korvel {

namespace {

// Returns null for any index outside the event list, negative ones included, so callers can skip
// layers whose event is gone.
const Event* EventOf(const Project& project, std::int32_t eventIndex) {
    if (eventIndex < 0 || static_cast<std::size_t>(eventIndex) >= project.events.size()) return nullptr;
    return &project.events[static_cast<std::size_t>(eventIndex)];
}

// A stretch of timeline in seconds, from start to end.
struct Span {
    float start = 0.0f;
    float end = 0.0f;
};

}  // namespace

// [SECTION] Silence protection

namespace {

// Where the timeline falls silent: the ends of the merged event spans that a
// gap longer than 10 ms follows, in time order. None before the first event
// or after the last.
std::vector<float> SilenceGapStarts(const Project& project) {
    std::vector<float> gaps;
    // With no events there are no gaps.
    if (project.events.empty()) return gaps;
    std::vector<Span> spans;
    spans.reserve(project.events.size());
    for (const Event& event : project.events) {
        // An event covers the timeline from its time minus its sync offset, for its duration;
        // EventEnd uses the same span.
        const float start = event.time - event.syncOffset;
        spans.push_back({start, start + event.duration});
    }
    // The merge below needs the spans in start order.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> merged{spans.front()};
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // Spans that touch or overlap join, so only a true break in coverage can become a gap.
        if (spans[i].start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, spans[i].end);
        } else {
            merged.push_back(spans[i]);
        }
    }
    for (std::size_t i = 1; i < merged.size(); ++i) {
        // Only breaks longer than 10 ms count: spans ending at 1.0 and starting at 1.005 leave
        // none, while a next start of 1.5 records a gap at 1.0.
        if (merged[i].start - merged[i - 1].end > 0.01f) gaps.push_back(merged[i - 1].end);
    }
    return gaps;
}

// The first gap a layer from `start` for `duration` crosses into once its
// event (ending at `eventEnd`) has ended; false when there is none.
bool FindCuttingGap(const std::vector<float>& gaps, float start, float duration, float eventEnd, float& gap) {
    for (float g : gaps) {
        // The gap must fall strictly inside the layer and no earlier than 10 ms before its event
        // ends; gaps are ascending, so the first match is the earliest.
        if (start < g && g < start + duration && eventEnd - 0.01f <= g) {
            gap = g;
            return true;
        }
    }
    return false;
}

float EventEnd(const Event& event) { return event.time - event.syncOffset + event.duration; }

}  // namespace

// Both fades stay within 45% of the length, and the fade-out is at least 30 ms unless that exceeds
// the cap: at 0.05 s the cap is 0.0225, so both fades end up at most 0.0225.
void CapFadesAtSilence(float duration, float& fadeIn, float& fadeOut) {
    const float most = 0.45f * duration;
    fadeIn = std::min(fadeIn, most);
    fadeOut = std::min(std::max(fadeOut, 0.03f), most);
}

void ProtectSilence(Project& project) {
    if (project.events.empty() || project.results.empty()) return;
    // The gaps come from the events alone, so they are found once for the whole pass.
    const std::vector<float> gaps = SilenceGapStarts(project);
    for (LayerResult& layer : project.results) {
        // A dropped layer counts as muted, as the allocation before left it.
        const Event* event = EventOf(project, layer.eventIdx);
        if (IsLayerSilenced(layer) || !event) continue;
        float g = 0.0f;
        if (!FindCuttingGap(gaps, layer.startTime, layer.duration, EventEnd(*event), g)) continue;
        // Less than 50 ms before the gap mutes the layer instead of leaving a sliver: a layer at
        // 2.0 with a gap at 2.03 is muted, while a gap at 2.5 cuts it to 0.5 s.
        if (g - layer.startTime < 0.05f) {
            layer.muted = true;
        } else {
            layer.duration = g - layer.startTime;
            CapFadesAtSilence(layer.duration, layer.fadeIn, layer.fadeOut);
        }
    }
}

// Makes the same decision as ProtectSilence for one layer, but finds the gaps again on every call;
// the muted case returns the full duration.
float SilenceProtectedLength(const Project& project, std::int32_t eventIndex, float start, float duration,
                             bool protectSilence) {
    // With the pass switched off no build cuts: a layer left cut by an
    // earlier build is a change, so a re-sync lays it out whole again.
    if (!protectSilence) return duration;
    const Event* event = EventOf(project, eventIndex);
    if (!event) return duration;
    float g = 0.0f;
    if (!FindCuttingGap(SilenceGapStarts(project), start, duration, EventEnd(*event), g) || g - start < 0.05f)
        return duration;
    return g - start;
}

// [SECTION] Density ducking

void ApplyDensityDucking(Project& project) {
    if (project.events.empty() || project.results.empty()) return;
    // The latest audible end, held under the pass's time ceiling, sets how many bins are needed.
    const float ceiling = PassTimeCeiling(project);
    float end = 0.0f;
    for (const LayerResult& layer : project.results) {
        if (IsLayerSilenced(layer)) continue;
        const float e = std::min(layer.startTime + layer.duration, ceiling);
        if (e > end) end = e;
    }
    // Nothing audible, or a NaN end, leaves every layer as it was.
    if (!(end > 0.0f)) return;

    // Quarter-second bins, sized from the clamped end in 64 bits.
    const std::int64_t binCount = 1 + static_cast<std::int64_t>(std::floor(4.0 * static_cast<double>(end)));
    // Negative or NaN times fall in bin 0, and times past the end fall in the last bin.
    auto binOf = [binCount](double t) -> std::int64_t {
        const double b = std::floor(4.0 * t);
        if (!(b > 0.0)) return 0;
        return static_cast<std::int64_t>(std::min(b, static_cast<double>(binCount - 1)));
    };
    std::vector<std::int32_t> count(static_cast<std::size_t>(binCount), 0);
    std::vector<float> sum(static_cast<std::size_t>(binCount), 0.0f);
    for (const LayerResult& layer : project.results) {
        if (IsLayerSilenced(layer)) continue;
        const double from = 4.0 * static_cast<double>(layer.startTime);
        const double to = 4.0 * (static_cast<double>(layer.startTime) + layer.duration);
        // Skips layers whose end falls before their start, and NaN times.
        if (!(std::trunc(to) >= std::max(0.0, std::trunc(from)))) continue;  // ends before it starts, or NaN
        const std::int64_t first = binOf(layer.startTime);
        const std::int64_t last = binOf(static_cast<double>(layer.startTime) + layer.duration);
        const float level = layer.userVolume * layer.layerGain;
        // A layer counts in every bin from its first to its last, both included.
        for (std::int64_t b = first; b <= last; ++b) {
            ++count[static_cast<std::size_t>(b)];
            sum[static_cast<std::size_t>(b)] += level;
        }
    }
    // About ±1 s of neighbours, by a running window sum.
    std::vector<float> smoothed(static_cast<std::size_t>(binCount));
    {
        std::int64_t window = 0;
        // The window starts with bins 0 to 3; each step adds bin k+4 and drops k-5, so it always
        // holds bins k-4 to k+4. The average divides by fewer bins at the edges.
        for (std::int64_t b = 0; b < std::min<std::int64_t>(4, binCount); ++b) window += count[static_cast<std::size_t>(b)];
        for (std::int64_t k = 0; k < binCount; ++k) {
            if (k + 4 < binCount) window += count[static_cast<std::size_t>(k + 4)];
            if (k - 5 >= 0) window -= count[static_cast<std::size_t>(k - 5)];
            const std::int64_t lo = std::max<std::int64_t>(0, k - 4), hi = std::min(binCount - 1, k + 4);
            smoothed[static_cast<std::size_t>(k)] = static_cast<float>(window) / static_cast<float>(hi - lo + 1);
        }
    }

    for (LayerResult& layer : project.results) {
        if (IsLayerSilenced(layer)) continue;
        const Event* event = EventOf(project, layer.eventIdx);
        // Layers of hero events are never ducked.
        if (event && event->hero) continue;
        const float level = layer.userVolume * layer.layerGain;
        std::array<float, kDeconGainPoints> points{};
        bool any = false;
        for (int j = 0; j < kDeconGainPoints; ++j) {
            // The j/31 spacing spreads the sample points across the layer's length.
            const double t = layer.startTime + static_cast<double>(j) / 31.0 * layer.duration;
            const auto b = static_cast<std::size_t>(binOf(t));
            const float s = smoothed[b];
            points[j] = 1.0f;
            // A neighbourhood averaging four or fewer layers per bin is left at unity gain.
            if (!(s > 4.0f)) continue;
            // The depth rises from 0 to 1 as the average goes from 4 to 8.
            const float f = std::clamp((s - 4.0f) * 0.25f, 0.0f, 1.0f);
            const float mean = count[b] > 0 ? sum[b] / static_cast<float>(count[b]) : 0.0f;
            const float r = mean > 0.001f ? level / mean : 1.0f;
            // A layer at the bin's mean level gets w = 0.3, while one at 0.3 of the mean gets the
            // full w = 1, so quieter layers duck more.
            const float w = std::clamp(1.3f - r, 0.3f, 1.0f);
            // The cut is at most 4 dB: with f = 1 and w = 1 the gain is 10^-0.2, about 0.63.
            points[j] = std::pow(10.0f, -4.0f * f * w / 20.0f);
            any = any || points[j] < 0.99f;
        }
        // Layers with no point below 0.99 keep their gain curve untouched.
        if (!any) continue;
        for (int j = 0; j < kDeconGainPoints; ++j) {
            // Each point becomes the mean of up to five neighbours, with fewer at the ends.
            const int from = std::max(0, j - 2), to = std::min(kDeconGainPoints - 1, j + 2);
            float total = 0.0f;
            for (int m = from; m <= to; ++m) total += points[m];
            const float duck = total / static_cast<float>(to - from + 1);
            // Multiplies into a gain curve already set, such as deconfliction's, or replaces it
            // when there is none.
            layer.deconGain[j] = layer.hasDeconGain ? layer.deconGain[j] * duck : duck;
        }
        layer.hasDeconGain = true;
    }
}

}  // namespace korvel
