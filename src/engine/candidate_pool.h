#pragma once
// Which library files a layer may use and how strongly each is wanted:
// gathering the pool from the enabled palettes, scoring one file against a
// layer request, scoring a pool with the project's bans, the repeat penalty
// and the search for sounds like a given one.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/build_routines.h"
#include "engine/keyword_query.h"

namespace korvel {

struct LibraryFile;
struct Palette;
struct Project;

// References into the palettes of SoundLibrary: valid while the palettes are
// not edited (no scan merge, relink or removal), that is within one build.
using CandidatePool = std::vector<const LibraryFile*>;

struct ScoredCandidate {
    const LibraryFile* file = nullptr;
    float score = 0.0f;
};

// One sound already placed: what the repeat penalty and the region choice
// steer away from.
struct UsedSound {
    std::string path;
    float sourceOffset = 0.0f;  // seconds into the file
    float sourceDuration = 0.0f;
    float startTime = 0.0f;             // timeline seconds of the use
    std::uint64_t multiMonoGroupId = 0;  // 0: none, and for layers of earlier builds
    // The content's identity (empty: unknown): the same recording under two
    // names is one sound.
    std::string fileId;
};

// True when the use is of the same sound: the same path, or the same
// non-empty identity.
bool IsSameSound(const UsedSound& used, std::string_view path, std::string_view fileId);

// True when the file holds every required term of the query.
bool HoldsRequiredTerms(const LibraryFile& file, const std::vector<KeywordTerm>& terms);

// True when the event already plays this sound at (nearly) this stretch.
bool RepeatsARegion(const std::vector<UsedSound>& usedThisEvent, const LibraryFile& file, float sourceOffset,
                    float sourceDuration);

// The text that means "no palette at all".
inline constexpr std::string_view kNoPaletteFilter = "~none~";

// Every file of the enabled palettes that serve `trackGroup` (-1: any) and
// pass the comma-separated palette filter (null: no filter), in library and
// file order; a file in two palettes enters twice.
CandidatePool GatherCandidateFiles(const std::vector<Palette>& palettes, std::int32_t trackGroup,
                                   const char* paletteFilter);

// The indices of the palettes whose files make up `pool`, each once, in pool
// order: the pool holds addresses into their files, as GatherCandidateFiles
// gathers them.
std::vector<std::size_t> PoolPaletteIndices(const CandidatePool& pool, const std::vector<Palette>& palettes);

// True when `name` is an item of the comma-separated list (blanks trimmed,
// exact bytes); a null or empty list matches everything.
bool NameInList(std::string_view name, const char* list);

// The score (0 or more) of one file for one layer request. `profile` may be
// null; a negative `meanNoisiness` switches the variety term off.
float ScoreSound(const LibraryFile& file, float targetWeight, float targetDuration, std::int32_t kind,
                 const std::vector<KeywordTerm>& terms, float intensity, const BandWeights* profile,
                 float meanNoisiness, std::int32_t layersSoFar);

// How strongly one term holds for a file: 3 in its name, 2 in the path below
// its library folder or in its description, 0 nowhere or for a term shorter
// than two bytes. The term's mode is the caller's.
int KeywordStrength(const LibraryFile& file, const KeywordTerm& term);

// The texts of the terms that can match (not excluded, two bytes or more)
// that no file of the pool matches, in query order; empty when the pool is
// empty. The build names them, since optional terms only steer the score
// and the designer hears other sounds.
std::vector<std::string> UnmatchedKeywords(const CandidatePool& pool, const std::vector<KeywordTerm>& terms);

// 0..1: 0 for a sound (or multi-mono set) the event already uses, less the
// more often and the nearer the build already used it. A sound is its path
// or its identity (`fileId`, when not empty).
float RepetitionFactor(std::string_view path, const std::vector<UsedSound>& usedThisEvent,
                       const std::vector<UsedSound>& usedInBuild, float startTime,
                       std::uint64_t multiMonoGroupId, std::string_view fileId = {});

// RepetitionFactor for every file of a pool at one start time, kept up to
// date use by use: the uses are counted per path and per identity, so a
// factor costs a lookup whatever the number of sounds already placed.
class RepeatPenalty {
public:
    RepeatPenalty(const std::vector<UsedSound>& usedThisEvent, const std::vector<UsedSound>& usedInBuild,
                  float startTime);
    float Factor(const LibraryFile& file) const;
    // The same for the file at `place` in `pool`: what its path and identity
    // resolve to is kept per place until a sound not used before is noted,
    // so that with many sounds placed a grain hashes no path again.
    float Factor(const CandidatePool& pool, std::size_t place) const;
    // One more use, of the event (which the build's list then holds too) or
    // of the build only.
    void Note(const UsedSound& use, bool thisEvent);

private:
    struct Uses {
        std::int32_t count = 0;  // uses in the build
        float nearest = 1e9f;    // seconds from the start time to the nearest
        bool inEvent = false;
    };
    // The entries a pool place resolved to; an entry's address stays while
    // the maps grow, and Note updates it in place.
    struct Resolved {
        const LibraryFile* file = nullptr;  // the file the place held when resolved
        const Uses* byPath = nullptr;
        const Uses* byId = nullptr;
        std::uint32_t generation = 0;  // 0: not resolved
    };
    void Add(const std::string& key, std::unordered_map<std::string, Uses>& uses, float time, bool thisEvent, bool inBuild);
    float FactorOf(const LibraryFile& file, const Uses* byPath, const Uses* byId) const;

    float startTime_;
    std::unordered_map<std::string, Uses> byPath_;
    std::unordered_map<std::string, Uses> byId_;
    std::unordered_set<std::uint64_t> eventGroups_;
    mutable std::vector<Resolved> resolved_;
    std::uint32_t generation_ = 1;  // raised when a new sound makes the resolved places stale
};

// The pool's files without the project's banned ones, scored; those above 5
// (or the single best when none is), best first, at most `maxResults`. A
// file lacking a required term is never kept, not even as the fallback.
// With `repeat`, each score is multiplied by the file's repeat factor before
// the best are taken, and files it rules out (factor 0) drop out, also as the
// fallback: a request then falls back to the next-best files, and comes back
// empty only when the pool has nothing left.
std::vector<ScoredCandidate> ScoreCandidates(const Project& project, const CandidatePool& pool,
                                             float targetWeight, float targetDuration, std::int32_t kind,
                                             const std::vector<KeywordTerm>& terms, std::int32_t maxResults,
                                             float intensity, const BandWeights* profile, float meanNoisiness,
                                             std::int32_t layersSoFar, const RepeatPenalty* repeat = nullptr);

// The reference followed by up to five pool files most like it; the whole
// pool when the reference is not in it.
CandidatePool FindSimilarSounds(const CandidatePool& pool, std::string_view referencePath);

// Cosine of two arrays limited to 0..1; 0 for n <= 0 or a near-zero array.
float CosineSimilarity(const float* a, const float* b, std::int32_t n);

}  // namespace korvel
