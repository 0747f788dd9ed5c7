// [SECTION] Time ceiling
// [SECTION] Onset spreading
// [SECTION] Collision frames and cut curves
#include "engine/layer_deconfliction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/build_routines.h"
#include "project/project.h"

namespace korvel {

// [SECTION] Time ceiling

float PassTimeCeiling(const Project& project) {
    constexpr float kDay = 86400.0f;
    float longest = 0.0f;
    for (const Event& event : project.events) {
        if (event.duration > longest) longest = event.duration;  // NaN never wins
    }
    const float total = project.totalDuration > 0.0f ? project.totalDuration : 0.0f;
    // A non-positive total counts as 0. A total of 120 s with a longest event of 30 s gives 150 s,
    // and the result never exceeds kDay.
    const float ceiling = total + longest;
    return ceiling < kDay ? ceiling : kDay;
}

namespace {

// Collisions are sampled in 50 ms frames. A pass ending at 10 s has 1 + floor(200) = 201 frames,
// numbered 0 .. 200.
constexpr float kFrameSeconds = 0.05f;
// This is the per-band factor on the cut a crowded band earns, indexed by band k in the cut sum.
constexpr std::array<float, kBandCount> kCollisionWeight = {1.4f, 0.7f, 0.5f, 1.0f, 1.4f};

// A negative or out-of-range event index counts as not a hero.
bool IsHeroLayer(const Project& project, const LayerResult& layer) {
    return layer.eventIdx >= 0 && static_cast<std::size_t>(layer.eventIdx) < project.events.size() &&
           project.events[static_cast<std::size_t>(layer.eventIdx)].hero;
}

float Level(const LayerResult& layer) { return layer.userVolume * layer.layerGain; }

// A frame index of time t, within 0 .. last.
std::int64_t FrameOf(float t, std::int64_t last) {
    // For example, t = 1.23 s gives floor(24.6) = 24.
    const double f = std::floor(static_cast<double>(t) / kFrameSeconds);
    // Zero, negative and NaN times all land on frame 0, because NaN fails f > 0.
    if (!(f > 0.0)) return 0;
    // Huge values are clamped before the integer cast so it cannot overflow, then clamped to last.
    return std::min(static_cast<std::int64_t>(std::min(f, 9.0e15)), last);
}

// [SECTION] Onset spreading

struct OnsetGroup {
    // Layers of one event whose starts lie within 15 ms of the group's first start share a group.
    std::int32_t eventIndex = 0;
    float start = 0.0f;
    std::vector<std::size_t> members;
};

void SpreadOnsets(Project& project) {
    std::vector<OnsetGroup> groups;
    std::unordered_map<std::int32_t, std::vector<std::size_t>> groupsOfEvent;  // in opening order
    for (std::size_t i = 0; i < project.results.size(); ++i) {
        LayerResult& layer = project.results[i];
        if (IsLayerSilenced(layer)) continue;
        // Every unsilenced layer starts from no offset, so a previous pass's spread never
        // accumulates. Silenced layers keep what they had.
        layer.deconOffset = 0.0f;
        std::vector<std::size_t>& open = groupsOfEvent[layer.eventIdx];
        // The layer is compared with the group's first start, not a running mean. A layer 10 ms
        // after that start joins, and one 20 ms after it opens a new group.
        auto it = std::find_if(open.begin(), open.end(), [&](std::size_t g) {
            return std::fabs(groups[g].start - layer.startTime) < 0.015f;
        });
        std::size_t g;
        if (it == open.end()) {
            g = groups.size();
            groups.push_back({layer.eventIdx, layer.startTime, {}});
            open.push_back(g);
        } else {
            g = *it;
        }
        groups[g].members.push_back(i);
    }
    for (OnsetGroup& g : groups) {
        const std::size_t n = g.members.size();
        if (n < 2) continue;
        // Loudest first, with stable order among equal levels. The loudest member keeps offset 0.
        std::stable_sort(g.members.begin(), g.members.end(), [&](std::size_t a, std::size_t b) {
            return Level(project.results[a]) > Level(project.results[b]);
        });
        const float loudest = Level(project.results[g.members[0]]);
        for (std::size_t i = 1; i < n; ++i) {
            LayerResult& layer = project.results[g.members[i]];
            // If the loudest level is at most 0.001, rel is 1.
            const float rel = loudest > 0.001f ? Level(layer) / loudest : 1.0f;
            // Take n = 3. Rank 1 at half the loudest level gets t = 0.0033 + 0.005 + 0.0075 ≈
            // 0.0158 s, which moves it later. Rank 2 at full level gets t ≈ 0.0117 s, and even
            // ranks move earlier by 0.6 t, about 7 ms.
            const float t = static_cast<float>(i) / static_cast<float>(n) * 0.01f + 0.005f + (1.0f - rel) * 0.015f;
            layer.deconOffset = i % 2 == 1 ? t : -0.6f * t;
        }
    }
}

// [SECTION] Collision frames and cut curves

struct CollisionFrame {
    // The summed level of every layer in the frame, per band.
    std::array<float, kBandCount> bandSum{};
    // The index in project.results of the layer holding each band, or -1 for none.
    std::array<std::int32_t, kBandCount> bandOwner{-1, -1, -1, -1, -1};
    // The level the owning layer puts into each band.
    std::array<float, kBandCount> ownerLevel{};
    // Counts every unsilenced layer whose span touches the frame, even at zero level.
    std::int32_t layerCount = 0;
};

}  // namespace

void DeconflictLayers(Project& project) {
    if (project.results.empty()) return;
    const float ceiling = PassTimeCeiling(project);
    float end = 0.0f;
    for (const LayerResult& layer : project.results) {
        if (IsLayerSilenced(layer)) continue;
        const float e = std::min(layer.startTime + layer.duration + layer.deconOffset, ceiling);
        if (e > end) end = e;
    }
    // Nothing ends after 0, or end is NaN, so the layers are left untouched.
    if (!(end > 0.0f)) return;

    SpreadOnsets(project);

    // end is taken with the offsets layers held before SpreadOnsets ran. FrameOf clamps any later
    // frame to last.
    const std::int64_t frameCount = 1 + static_cast<std::int64_t>(std::floor(end / kFrameSeconds));
    const std::int64_t last = frameCount - 1;
    std::vector<CollisionFrame> frames(static_cast<std::size_t>(frameCount));
    std::vector<BandWeights> bands(project.results.size());
    // Asked of a frame's owner for every band of every frame a layer spans:
    // looked up there, each was a large layer and its event out of cache.
    std::vector<std::uint8_t> heroes(project.results.size());
    for (std::size_t i = 0; i < project.results.size(); ++i) heroes[i] = IsHeroLayer(project, project.results[i]);
    for (std::size_t i = 0; i < project.results.size(); ++i) {
        const LayerResult& layer = project.results[i];
        if (IsLayerSilenced(layer)) continue;
        ToneToBandWeights(layer.weight, bands[i]);
        const bool hero = heroes[i] != 0;
        const float level = Level(layer);
        const float at = layer.deconOffset + layer.startTime;
        const std::int64_t first = FrameOf(at, last);
        const std::int64_t lastFrame = FrameOf(at + layer.duration, last);
        if (!(at + layer.duration >= 0.0f)) continue;  // ends before 0, or not a number
        for (std::int64_t f = first; f <= lastFrame; ++f) {
            CollisionFrame& frame = frames[static_cast<std::size_t>(f)];
            ++frame.layerCount;
            for (int k = 0; k < kBandCount; ++k) {
                const float d = level * bands[i][k];
                frame.bandSum[k] += d;
                const std::int32_t owner = frame.bandOwner[k];
                const bool ownerHero = owner >= 0 && heroes[static_cast<std::size_t>(owner)] != 0;
                // A hero takes an empty band, a louder one, or any band a non-hero holds. A
                // non-hero takes a band only from non-heroes and only when strictly louder, so a
                // tie keeps the earlier layer, and a zero level never takes an empty band.
                const bool takes = hero ? (owner < 0 || d > frame.ownerLevel[k] || !ownerHero)
                                        : (d > frame.ownerLevel[k] && !ownerHero);
                if (takes) {
                    frame.bandOwner[k] = static_cast<std::int32_t>(i);
                    frame.ownerLevel[k] = d;
                }
            }
        }
    }

    for (std::size_t i = 0; i < project.results.size(); ++i) {
        LayerResult& layer = project.results[i];
        if (IsLayerSilenced(layer)) continue;
        // Hero layers are never cut.
        if (heroes[i] != 0) {
            layer.hasDeconGain = false;
            continue;
        }
        std::array<float, kDeconGainPoints> points{};
        bool any = false;
        for (int j = 0; j < kDeconGainPoints; ++j) {
            // Point j sits j/31 of the duration after the layer's placed start.
            const float t = layer.startTime + layer.deconOffset + static_cast<float>(j) / 31.0f * layer.duration;
            const CollisionFrame& frame = frames[static_cast<std::size_t>(FrameOf(t, last))];
            points[j] = 1.0f;
            // A frame holding one layer has nothing to collide with.
            if (frame.layerCount <= 1) continue;
            float cut = 0.0f;
            for (int k = 0; k < kBandCount; ++k) {
                // Bands this layer barely uses, bands it owns itself, and nearly empty bands add
                // no cut.
                if (bands[i][k] < 0.05f || frame.bandOwner[k] == static_cast<std::int32_t>(i) || frame.bandSum[k] < 0.01f)
                    continue;
                const float ratio = frame.bandSum[k] / std::max(0.01f, frame.ownerLevel[k]);
                // Take a band sum of 2.0 with the owner at 0.5. The ratio is 4, so min(1, 1.25) =
                // 1, and a band weight of 0.5 with factor 1.0 adds 3 dB. Cuts add up in dB.
                if (ratio > 1.5f) cut += std::min(1.0f, (ratio - 1.5f) * 0.5f) * 6.0f * bands[i][k] * kCollisionWeight[k];
            }
            // Most points of most layers cut nothing: 10^0 needs no pow.
            points[j] = cut == 0.0f ? 1.0f : std::pow(10.0f, -std::min(cut, 9.0f) / 20.0f);
            // A curve is kept only if some point cuts more than 1%.
            any = any || points[j] < 0.99f;
        }
        if (!any) {
            layer.hasDeconGain = false;
            continue;
        }
        // This is a three-point moving average, with the end points averaging two. Points 1, 0.5,
        // 1 give 0.833 in the middle.
        for (int j = 0; j < kDeconGainPoints; ++j) {
            const int from = std::max(0, j - 1), to = std::min(kDeconGainPoints - 1, j + 1);
            float sum = 0.0f;
            for (int m = from; m <= to; ++m) sum += points[m];
            layer.deconGain[j] = sum / static_cast<float>(to - from + 1);
        }
        layer.hasDeconGain = true;
    }
}

}  // namespace korvel
