/*
 * Ranks library files as candidates for an event's layers. GatherCandidateFiles collects pointers
 * into the enabled palettes' file vectors. ScoreSound rates one file against a tone weight, a
 * duration, an event kind, keyword terms, intensity, the band profile built so far and the mean
 * noisiness of earlier layers. ScoreCandidates runs that over a pool, drops banned files, files
 * without a required word and files the repeat penalty zeroes, and returns the best few with their
 * weights. RepeatPenalty indexes earlier uses by path and by file id and caches its lookup for
 * each pool place; RepetitionFactor computes the same rule with no cache.
 */
#include "engine/candidate_pool.h"

// [SECTION] Pools and palette names
// [SECTION] Scoring one file
// [SECTION] Scoring a pool
// [SECTION] Repetition and similar sounds

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "library/library.h"
#include "project/project.h"

namespace korvel {

namespace {

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// The build's part of the repeat penalty, from how often and how near the
// sound was used.
float FactorFromUses(std::int32_t count, float nearest) {
    // Nearness sets the base factor and the use count scales it. A sound used 3 times, nearest 4 s
    // away, gives 0.2 * 0.5 = 0.1. One use 20 s away still gives 0.75. Callers handle a count of 0
    // themselves and never reach here with it.
    float factor = 1.0f;
    if (nearest < 3.0f) factor = 0.1f;
    else if (nearest < 5.0f) factor = 0.2f;
    else if (nearest < 12.0f) factor = 0.5f;
    if (count >= 4) factor *= 0.3f;
    else if (count >= 2) factor *= 0.5f;
    else factor *= 0.75f;
    return factor;
}

}  // namespace

// An empty fileId never matches by identity, so two files without ids are the same sound only when
// their paths are equal.
bool IsSameSound(const UsedSound& used, std::string_view path, std::string_view fileId) {
    return used.path == path || (!fileId.empty() && used.fileId == fileId);
}

// Only required terms can fail here; optional and excluded ones are ignored, so an empty term list
// holds.
bool HoldsRequiredTerms(const LibraryFile& file, const std::vector<KeywordTerm>& terms) {
    for (const KeywordTerm& term : terms)
        if (term.mode == kKeywordRequired && KeywordStrength(file, term) == 0) return false;
    return true;
}

// Both the offset and the duration must lie within 5 ms of an earlier use of the same sound. For
// example, offsets 1.000 and 1.003 with equal durations count as a repeat.
bool RepeatsARegion(const std::vector<UsedSound>& usedThisEvent, const LibraryFile& file, float sourceOffset,
                    float sourceDuration) {
    // Closer than a few milliseconds is the same stretch to the ear.
    constexpr float kSameStretch = 0.005f;
    for (const UsedSound& used : usedThisEvent) {
        if (!IsSameSound(used, file.path, file.fileId)) continue;
        if (std::fabs(used.sourceOffset - sourceOffset) < kSameStretch &&
            std::fabs(used.sourceDuration - sourceDuration) < kSameStretch)
            return true;
    }
    return false;
}

// [SECTION] Pools and palette names

bool NameInList(std::string_view name, const char* list) {
    // A null or empty list accepts every name. Otherwise each comma-separated item is trimmed of
    // spaces and compared whole and case-sensitively: "Rain, Wind" accepts "Wind" but not "wind"
    // or "Win".
    if (list == nullptr || list[0] == '\0') return true;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // With no comma left, substr takes the whole remainder and rest is emptied, which ends the
        // loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Empty items (runs of commas, blanks only) match nothing.
        if (!item.empty() && item == name) return true;
    }
    return false;
}

CandidatePool GatherCandidateFiles(const std::vector<Palette>& palettes, std::int32_t trackGroup,
                                   const char* paletteFilter) {
    CandidatePool pool;
    // A filter matching kNoPaletteFilter means no palette at all, so the pool stays empty.
    if (paletteFilter != nullptr && kNoPaletteFilter == paletteFilter) return pool;
    for (const Palette& palette : palettes) {
        if (!palette.enabled) continue;
        // A group of -1 on either side means any group.
        if (palette.trackGroup != -1 && trackGroup != -1 && palette.trackGroup != trackGroup) continue;
        bool named = NameInList(palette.name, paletteFilter);
        // A renamed palette still answers to the names events were saved with.
        if (!named && paletteFilter != nullptr) {
            for (const std::string& old : palette.previousNames) {
                if (NameInList(old, paletteFilter)) {
                    named = true;
                    break;
                }
            }
        }
        if (!named) continue;
        // Pointers go into palette.files in palette order and then file order. Each palette's
        // files therefore form one run in the pool, which PoolPaletteIndices relies on. The
        // pointers stay valid only while those vectors are not reallocated.
        for (const LibraryFile& file : palette.files) pool.push_back(&file);
    }
    return pool;
}

// Returns the indices of the palettes the pool's files belong to, in order of first appearance and
// without duplicates; a pointer into no palette is skipped. std::less gives a total order even for
// pointers into different arrays, so the range test is well defined.
std::vector<std::size_t> PoolPaletteIndices(const CandidatePool& pool, const std::vector<Palette>& palettes) {
    std::vector<std::size_t> indices;
    const std::less<const LibraryFile*> before;
    const auto holds = [&](std::size_t p, const LibraryFile* file) {
        const std::vector<LibraryFile>& files = palettes[p].files;
        return !files.empty() && !before(file, files.data()) && before(file, files.data() + files.size());
    };
    // Starting at palettes.size() means no palette is cached yet.
    std::size_t p = palettes.size();
    for (const LibraryFile* file : pool) {
        // A palette's files enter the pool in one run: most files are the
        // previous one's palette.
        if (p < palettes.size() && holds(p, file)) continue;
        // A linear search; a file found in no palette leaves p at palettes.size(), so the next
        // file searches again.
        for (p = 0; p < palettes.size() && !holds(p, file); ++p) {
        }
        if (p < palettes.size() && std::ranges::find(indices, p) == indices.end()) indices.push_back(p);
    }
    return indices;
}

// [SECTION] Scoring one file

int KeywordStrength(const LibraryFile& file, const KeywordTerm& term) {
    // Terms shorter than two characters never match. A hit in the file name scores 3, a hit only
    // in the keyword path or the description scores 2, and no hit scores 0.
    if (term.text.size() < 2) return 0;
    if (MatchKeyword(file.name, term)) return 3;
    if (MatchKeyword(KeywordPath(file), term) || MatchKeyword(file.description, term)) return 2;
    return 0;
}

// For an empty pool nothing is reported. Excluded and short terms are skipped; each other term
// that no file holds is listed in the order of the terms.
std::vector<std::string> UnmatchedKeywords(const CandidatePool& pool, const std::vector<KeywordTerm>& terms) {
    std::vector<std::string> words;
    if (pool.empty()) return words;
    for (const KeywordTerm& term : terms) {
        if (term.mode == kKeywordExcluded || term.text.size() < 2) continue;
        const bool found = std::ranges::any_of(
            pool, [&](const LibraryFile* file) { return file != nullptr && KeywordStrength(*file, term) > 0; });
        if (!found) words.push_back(term.text);
    }
    return words;
}

// Sums weighted partial scores into S. The parts cover keyword strength, band-shape closeness E,
// spectral-weight closeness D, layering against the profile, duration fit, character by intensity,
// a term for the kind and noisiness contrast. S is then scaled by a closeness weight; any hard
// mismatch returns 0.
float ScoreSound(const LibraryFile& file, float targetWeight, float targetDuration, std::int32_t kind,
                 const std::vector<KeywordTerm>& terms, float intensity, const BandWeights* profile,
                 float meanNoisiness, std::int32_t layersSoFar) {
    const float w = targetWeight;
    const float T = targetDuration;
    const float L = file.duration;
    const float iw = Clamp01(intensity);
    const bool keyed = !terms.empty();

    // Keyword gate and keyword score: a name match is worth more than one
    // found only in the path or the description.
    float h = 0.0f;
    // A missing required word or a present excluded word rejects the file at once. Otherwise h
    // reaches 50 at full name strength: two terms, one in the name (3) and one in the path (2),
    // give 50 * 5/6 ≈ 41.7.
    if (keyed) {
        int counted = 0;
        int strengthSum = 0;
        for (const KeywordTerm& term : terms) {
            const int m = KeywordStrength(file, term);
            if (term.mode == kKeywordRequired && m == 0) return 0.0f;
            if (term.mode == kKeywordExcluded && m > 0) return 0.0f;
            if (term.mode != kKeywordExcluded && term.text.size() >= 2) {
                ++counted;
                strengthSum += m;
            }
        }
        if (counted > 0 && strengthSum > 0)
            h = 50.0f * std::min(1.0f, static_cast<float>(strengthSum) / (3.0f * static_cast<float>(counted)));
    }
    // Keyed scoring lowers the base weight because h can add up to 50 more.
    const float B = keyed ? 30.0f : 50.0f;
    const float floorW = keyed ? 0.1f : 0.01f;
    const float slope = keyed ? 3.0f : 4.0f;

    // Spectral closeness of the file's band shape to the tone's.
    BandWeights tone;
    // Normalised band energies are compared with the tone's band weights; a file whose energies
    // sum to 0.01 or less is treated as flat (0.2 per band). E falls to 0 once the weighted
    // distance reaches 0.4.
    ToneToBandWeights(w, tone);
    float bandSum = 0.0f;
    for (float e : file.bandEnergies) bandSum += e;
    static constexpr BandWeights kDistanceWeights = {1.4f, 0.8f, 0.6f, 1.0f, 1.4f};
    float d2 = 0.0f;
    for (int j = 0; j < kBandCount; ++j) {
        const float norm = bandSum > 0.01f ? file.bandEnergies[j] / bandSum : 0.2f;
        const float delta = norm - tone[j];
        d2 += kDistanceWeights[j] * delta * delta;
    }
    const float E = std::max(0.0f, 1.0f - 2.5f * std::sqrt(d2));

    // C is how far spectralWeight lies from 0.8w + 0.1; over 0.4, or NaN, rejects the file. For w
    // = 0.5 and a file at 0.7, C = 0.2, so D = 0.4 when keyed and 0.2 otherwise.
    const float C = std::fabs(file.spectralWeight - (0.8f * w + 0.1f));
    if (!(C <= 0.4f)) return 0.0f;
    const float D = std::max(0.02f, 1.0f - slope * C);

    // With B = 30 and E = D = 1, this gives 15 + h + 9 + 6 = 30 + h.
    float S = 0.5f * B * E * D + h + 0.3f * B * D + 0.2f * B * E;

    // Layering: reward energy where the mix is thin, penalise it where full.
    if (profile != nullptr && E > 0.1f) {
        float peak = 0.0f;
        for (float p : *profile) peak = std::max(peak, p);
        if (peak > 0.01f) {
            static constexpr BandWeights kCrowding = {1.5f, 0.8f, 0.6f, 1.2f, 1.5f};
            float N = 0.0f;
            float O = 0.0f;
            for (int j = 0; j < kBandCount; ++j) {
                const float r = (*profile)[j] / peak;
                N += (1.0f - Clamp01(r)) * file.bandEnergies[j];
                if (r > 0.5f) {
                    const float over = 2.0f * (r - 0.5f);
                    O += file.bandEnergies[j] * over * over * kCrowding[j];
                }
            }
            S += 15.0f * E * Clamp01(2.0f * N) - 10.0f * E * Clamp01(O);
            S = std::max(1.0f, S);
        }
    }

    // Duration fit. A request of no length is met by any file, for nothing.
    if (L >= T) {
        if (L > 0.0f) S += 15.0f * std::min(1.0f, 2.0f * T / L);
    } else {
        const float x = L / T;  // T > L here, so T > 0 unless L is negative
        S += 7.5f * x;
        if ((kind == KindValue(EventKind::Bloom) || kind == KindValue(EventKind::Contour)) && x < 0.85f) S *= x;
    }

    // Character: soft events favour steady, low-crest, centred sounds;
    // strong ones fast attacks, high crest and movement.
    const float R = std::fabs(file.temporalCentroid - 0.5f);
    const float cr = file.crestDb;
    const float fx = file.spectralFlux;
    const float at = file.attackTime;
    // Intensity blends two profiles: at 0, low flux, low crest and a centred temporal centroid
    // score; at 1, fast attack, high crest and high flux do.
    S += 10.0f * ((1.0f - iw) * (0.3f * Clamp01(1.0f - 2.5f * fx) + 0.4f * Clamp01(1.0f - cr / 18.0f) +
                                 0.3f * (1.0f - 2.0f * R)) +
                  iw * (0.3f * Clamp01(1.0f - 5.0f * at) + 0.4f * Clamp01(cr / 18.0f) + 0.3f * Clamp01(2.5f * fx)));

    const float z = file.zeroCrossingRate;
    switch (kind) {
        // For T = 1: L = 1 adds 10, L = 0.8 adds 8, and L = 2 or more adds 0. A quick attack adds
        // up to 5 more.
        case KindValue(EventKind::Spot):
            // The fit term peaks at L = T; it tends to 0 as T does.
            if (L >= 0.8f * T && T > 0.0f) S += 10.0f * (1.0f - 2.0f * std::fabs(std::min(2.0f * T, L) / (2.0f * T) - 0.5f));
            S += 5.0f * Clamp01(1.0f - 3.0f * at);
            break;
        case KindValue(EventKind::Bloom):
        case KindValue(EventKind::Contour):
            S += 5.0f * Clamp01(2.0f * z) + 5.0f * Clamp01(1.0f - cr / 20.0f) + 5.0f * (1.0f - 3.0f * R);
            break;
        case KindValue(EventKind::Fill):
            S += 5.0f * Clamp01(L / std::max(1.0f, T)) + 3.0f * Clamp01(1.0f - cr / 20.0f) +
                 3.0f * Clamp01(1.0f - 3.0f * fx) + 2.0f * Clamp01(2.0f * z) + 2.0f * (1.0f - 3.0f * R);
            break;
        case KindValue(EventKind::Scatter):
            S += 10.0f * Clamp01(2.0f * fx) + 5.0f * Clamp01(cr / 15.0f);
            break;
        default:
            S += 7.5f;
            break;
    }

    // A negative mean turns this off. From the second layer on, a file whose noisiness differs
    // from the layers so far earns up to 12. From the third layer on, one within 0.15 of the mean
    // also loses 30%.
    if (meanNoisiness >= 0.0f && layersSoFar >= 1) {
        const float delta = std::fabs(NoisinessIndex(file) - meanNoisiness);
        S += 12.0f * Clamp01(2.0f * delta);
        if (layersSoFar >= 2 && delta < 0.15f) S *= 0.7f;
    }

    // W weights the score by D and E but keeps a floor, 0.1 keyed and 0.01 otherwise. Keyed scores
    // are further capped by X from C and cut to 15% when no word matched at all.
    const float W = floorW + (1.0f - floorW) * std::sqrt(std::max(D, 0.0f) * std::max(E, 0.0f));
    float score;
    if (!keyed) {
        score = S * W;
    } else {
        const float X = 0.1f + 0.9f * std::max(0.0f, 1.0f - 3.0f * C);
        score = S * std::min(W, X);
        if (h < 0.01f) score *= 0.15f;
    }
    // Analysis values read from cache files may be anything; a score that is
    // not a finite number would poison the weighted draw.
    if (!std::isfinite(score) || score < 0.0f) return 0.0f;
    return score;
}

// [SECTION] Scoring a pool

namespace {

// A match is by file id when the file has one, or by path; both lists are scanned linearly.
bool IsBanned(const Project& project, const LibraryFile& file) {
    if (!file.fileId.empty()) {
        for (const std::string& id : project.bannedFileIds)
            if (id == file.fileId) return true;
    }
    for (const std::string& path : project.bannedFiles)
        if (path == file.path) return true;
    return false;
}

}  // namespace

// Returns at most maxResults candidates, highest weight first; the weight is score times repeat
// factor. Only files scoring above 5 are kept, with a single fallback when none do.
std::vector<ScoredCandidate> ScoreCandidates(const Project& project, const CandidatePool& pool,
                                             float targetWeight, float targetDuration, std::int32_t kind,
                                             const std::vector<KeywordTerm>& terms, std::int32_t maxResults,
                                             float intensity, const BandWeights* profile, float meanNoisiness,
                                             std::int32_t layersSoFar, const RepeatPenalty* repeat) {
    std::vector<ScoredCandidate> kept;
    kept.reserve(pool.size());
    const bool required = std::ranges::any_of(terms, [](const KeywordTerm& t) { return t.mode == kKeywordRequired; });
    const LibraryFile* best = nullptr;
    float bestScore = 0.0f;
    float bestFactor = 1.0f;
    for (std::size_t place = 0; place < pool.size(); ++place) {
        const LibraryFile* file = pool[place];
        if (file == nullptr || IsBanned(project, *file)) continue;
        const float score = ScoreSound(*file, targetWeight, targetDuration, kind, terms, intensity, profile,
                                       meanNoisiness, layersSoFar);
        // A required word is never relaxed: a file without it is no
        // fallback either. Only a zero score can hide its absence.
        if (required && !(score > 0.0f) && !HoldsRequiredTerms(*file, terms)) continue;
        // The factor is looked up only where it can change the result.
        const bool candidate = score > 5.0f || best == nullptr || score > bestScore;
        // Files that can neither be kept nor become the fallback get factor 1 without a lookup. A
        // factor of 0 drops the file even as a fallback.
        const float factor = repeat != nullptr && candidate ? repeat->Factor(pool, place) : 1.0f;
        if (!(factor > 0.0f)) continue;
        // The fallback tracks the best raw score, not the weighted one; on a tie the earlier file
        // stays.
        if (best == nullptr || score > bestScore) {
            best = file;
            bestScore = score;
            bestFactor = factor;
        }
        if (score > 5.0f) kept.push_back({file, score * factor});
    }
    // When no file cleared 5, the best file is kept with a weight of at least 0.01 times its
    // factor, so a weighted draw still has something to pick. An empty or fully banned pool
    // returns an empty list.
    if (kept.empty() && best != nullptr) kept.push_back({best, std::max(0.01f, bestScore) * bestFactor});
    // A maxResults of 0 or less returns an empty list; partial_sort leaves equal scores in no set
    // order.
    const std::size_t count = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(std::max(0, maxResults)));
    const auto higher = [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; };
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), higher);
    kept.resize(count);
    return kept;
}

// [SECTION] Repetition and similar sounds

float RepetitionFactor(std::string_view path, const std::vector<UsedSound>& usedThisEvent,
                       const std::vector<UsedSound>& usedInBuild, float startTime,
                       std::uint64_t multiMonoGroupId, std::string_view fileId) {
    // Any use in this event of the same sound, or of the same nonzero multi-mono group, excludes
    // the file outright.
    for (const UsedSound& used : usedThisEvent) {
        if (IsSameSound(used, path, fileId)) return 0.0f;
        // The channels of one multi-mono recording are one sound.
        if (multiMonoGroupId != 0 && used.multiMonoGroupId == multiMonoGroupId) return 0.0f;
    }
    // Uses elsewhere in the build only scale the factor; with none it stays 1.
    if (usedInBuild.empty()) return 1.0f;
    int n = 0;
    float nearest = 1e9f;
    for (const UsedSound& used : usedInBuild) {
        if (!IsSameSound(used, path, fileId)) continue;
        ++n;
        nearest = std::min(nearest, std::fabs(startTime - used.startTime));
    }
    if (n == 0) return 1.0f;
    return FactorFromUses(n, nearest);
}

// Uses from this event only set inEvent, while build uses add to the count and the nearest
// distance from startTime_. A use in both lists gets both.
RepeatPenalty::RepeatPenalty(const std::vector<UsedSound>& usedThisEvent, const std::vector<UsedSound>& usedInBuild,
                             float startTime)
    : startTime_(startTime) {
    byPath_.reserve(usedThisEvent.size() + usedInBuild.size());
    for (const UsedSound& used : usedThisEvent) {
        Add(used.path, byPath_, used.startTime, true, false);
        if (!used.fileId.empty()) Add(used.fileId, byId_, used.startTime, true, false);
        if (used.multiMonoGroupId != 0) eventGroups_.insert(used.multiMonoGroupId);
    }
    for (const UsedSound& used : usedInBuild) {
        Add(used.path, byPath_, used.startTime, false, true);
        if (!used.fileId.empty()) Add(used.fileId, byId_, used.startTime, false, true);
    }
}

void RepeatPenalty::Add(const std::string& key, std::unordered_map<std::string, Uses>& uses, float time,
                        bool thisEvent, bool inBuild) {
    // Only a new key bumps the generation, wrapping past 0 to 1; references to unordered_map
    // values survive rehashing, so cached pointers to existing entries stay current.
    const auto [at, added] = uses.try_emplace(key);
    // A place resolved as unused may be this sound.
    if (added && ++generation_ == 0) generation_ = 1;
    Uses& entry = at->second;
    if (thisEvent) entry.inEvent = true;
    if (inBuild) {
        ++entry.count;
        entry.nearest = std::min(entry.nearest, std::fabs(startTime_ - time));
    }
}

// Records a use as it is placed: it always counts towards the build and, with thisEvent, also
// excludes the sound from the rest of the event.
void RepeatPenalty::Note(const UsedSound& use, bool thisEvent) {
    Add(use.path, byPath_, use.startTime, thisEvent, true);
    if (!use.fileId.empty()) Add(use.fileId, byId_, use.startTime, thisEvent, true);
    if (thisEvent && use.multiMonoGroupId != 0) eventGroups_.insert(use.multiMonoGroupId);
}

// A match by path and by id is taken as one use: the larger count and the nearer time. For
// example, path count 2 and nearest 8 s give 0.5 * 0.5 = 0.25.
float RepeatPenalty::FactorOf(const LibraryFile& file, const Uses* byPath, const Uses* byId) const {
    if (file.mmGroup != 0 && eventGroups_.count(file.mmGroup) != 0) return 0.0f;
    std::int32_t count = 0;
    float nearest = 1e9f;
    for (const Uses* uses : {byPath, byId}) {
        if (uses == nullptr) continue;
        if (uses->inEvent) return 0.0f;
        // A use found by both path and identity is one use.
        count = std::max(count, uses->count);
        nearest = std::min(nearest, uses->nearest);
    }
    return count == 0 ? 1.0f : FactorFromUses(count, nearest);
}

// The uncached lookup, for a file with no pool place.
float RepeatPenalty::Factor(const LibraryFile& file) const {
    const auto find = [](const std::unordered_map<std::string, Uses>& uses, const std::string& key) -> const Uses* {
        const auto found = uses.find(key);
        return found == uses.end() ? nullptr : &found->second;
    };
    return FactorOf(file, find(byPath_, file.path), file.fileId.empty() ? nullptr : find(byId_, file.fileId));
}

// Caches each place's map lookups. The cache resets when the pool size changes, and an entry is
// redone when the generation moved or another file sits at that place, such as a different pool of
// the same size.
float RepeatPenalty::Factor(const CandidatePool& pool, std::size_t place) const {
    const LibraryFile& file = *pool[place];
    if (resolved_.size() != pool.size()) resolved_.assign(pool.size(), Resolved{});
    Resolved& r = resolved_[place];
    if (r.generation != generation_ || r.file != &file) {
        r.file = &file;
        const auto found = byPath_.find(file.path);
        r.byPath = found == byPath_.end() ? nullptr : &found->second;
        r.byId = nullptr;
        if (!file.fileId.empty()) {
            const auto id = byId_.find(file.fileId);
            if (id != byId_.end()) r.byId = &id->second;
        }
        r.generation = generation_;
    }
    return FactorOf(file, r.byPath, r.byId);
}

// If the reference path is not in the pool, the whole pool is returned unchanged. Otherwise the
// result is the reference followed by up to 5 files with distance below 1.5, nearest first.
CandidatePool FindSimilarSounds(const CandidatePool& pool, std::string_view referencePath) {
    const LibraryFile* reference = nullptr;
    for (const LibraryFile* file : pool) {
        if (file != nullptr && file->path == referencePath) {
            reference = file;
            break;
        }
    }
    if (reference == nullptr) return pool;

    struct Near {
        const LibraryFile* file;
        float distance;
    };
    std::vector<Near> near;
    const auto sq = [](float x) { return x * x; };
    for (const LibraryFile* file : pool) {
        if (file == nullptr || file == reference) continue;
        float bands = 0.0f;
        for (int j = 0; j < kBandCount; ++j) bands += sq(file->bandEnergies[j] - reference->bandEnergies[j]);
        // Band energies weigh most. Crest differences are divided by 20 dB so they are on a scale
        // near the other features.
        const float distance = 3.0f * bands + 2.0f * sq(file->brightness - reference->brightness) +
                               2.0f * sq(file->hfRatio - reference->hfRatio) +
                               1.5f * sq(file->zeroCrossingRate - reference->zeroCrossingRate) +
                               1.5f * sq(file->spectralFlatness - reference->spectralFlatness) +
                               sq(file->harmonicity - reference->harmonicity) +
                               sq((file->crestDb - reference->crestDb) / 20.0f);
        if (distance < 1.5f) near.push_back({file, distance});
    }
    const std::size_t count = std::min<std::size_t>(5, near.size());
    std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(count), near.end(),
                      [](const Near& a, const Near& b) { return a.distance < b.distance; });
    CandidatePool result;
    result.reserve(count + 1);
    result.push_back(reference);
    for (std::size_t i = 0; i < count; ++i) result.push_back(near[i].file);
    return result;
}

// Sums run in double. A vector with near-zero length gives 0, and negative cosines are clamped, so
// the result lies in 0..1.
float CosineSimilarity(const float* a, const float* b, std::int32_t n) {
    if (n <= 0 || a == nullptr || b == nullptr) return 0.0f;
    double dot = 0.0;
    double na = 0.0;
    double nb = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        na += static_cast<double>(a[i]) * a[i];
        nb += static_cast<double>(b[i]) * b[i];
    }
    if (na < 1e-8 || nb < 1e-8) return 0.0f;
    const double cosine = dot / (std::sqrt(na) * std::sqrt(nb));
    return static_cast<float>(std::clamp(cosine, 0.0, 1.0));
}

}  // namespace korvel
