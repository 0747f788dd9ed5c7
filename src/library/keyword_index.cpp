/*
 * Builds the keyword completion index from the names, path tails and descriptions of files in
 * enabled palettes, and the per-path index of channel facts. RebuildKeywordIndex feeds each text
 * through IndexNameWords into a builder that counts lower-case words and their written spellings,
 * then turns the counts into a vector sorted by word. SuggestKeywords binary-searches that vector,
 * so it relies on the sort. Its suggestions point into the entries, so a rebuild invalidates them.
 */
#include "library/keyword_index.h"

#include <algorithm>

#include "library/library.h"
#include "library/name_words.h"

namespace korvel {

namespace {

// Suggestions look at no more than this many matches, and prefixes this long
// or longer are not completed, so the lookup stays cheap in every frame.
constexpr size_t kMaxSuggestionCandidates = 64;
constexpr size_t kMaxPrefixLength = 64;

// Up to three '/'-separated components at the end of a path, none of them
// above `start` (the file's library folder): the build matches keywords only
// below it, so the index offers nothing from the folders the library sits in.
// The file name keeps its extension. Text before the first '/' is never
// indexed.
void IndexPathTail(KeywordIndexBuilder& builder, std::string_view path, size_t start) {
    // Worked example: for "Lib/Rain/Heavy/drop.wav" with start 4, the loop indexes "drop.wav",
    // then "Heavy", then "Rain". It stops after three components. For "Rain", the slash at 3 gives
    // slash + 1 = 4, which is not below start, so it is still indexed.
    size_t end = path.size();
    for (int component = 0; component < 3 && end > 0; ++component) {
        const size_t slash = path.rfind('/', end - 1);
        if (slash == std::string_view::npos || slash + 1 < start) return;
        // An empty component, from "//" or a trailing '/', indexes nothing but still uses up one
        // of the three turns.
        if (slash + 1 < end) IndexNameWords(builder, path.data() + slash + 1, end - slash - 1);
        end = slash;
    }
}

}  // namespace

void IndexNameWords(KeywordIndexBuilder& builder, const char* text, size_t length) {
    if (text == nullptr) return;
    ForEachNameWord(std::string_view(text, length), kIndexWordMaxLength,
                    [&](std::string_view written) {
                        // The buffer is as long as the word limit that ForEachNameWord is given.
                        char lower[kIndexWordMaxLength];
                        for (size_t k = 0; k < written.size(); ++k) lower[k] = LowerAscii(written[k]);
                        const std::string_view key(lower, written.size());
                        // The lookup uses a string_view through the transparent hash, so only a
                        // word seen for the first time allocates a key.
                        auto it = builder.words.find(key);
                        if (it == builder.words.end())
                            it = builder.words.emplace(std::string(key), KeywordIndexBuilder::Tally{}).first;
                        KeywordIndexBuilder::Tally& tally = it->second;
                        tally.count += 1;
                        for (auto& form : tally.forms) {
                            if (form.first == written) {
                                form.second += 1;
                                // Returning ends this word's callback once its spelling has been
                                // counted.
                                return;
                            }
                        }
                        tally.forms.emplace_back(std::string(written), 1);
                    });
}

void RebuildKeywordIndex(KeywordIndex& index, const Library& library) {
    KeywordIndexBuilder builder;
    builder.words.reserve(32768);
    for (const Palette& palette : library.palettes) {
        if (!palette.enabled) continue;
        for (const LibraryFile& file : palette.files) {
            IndexNameWords(builder, file.name.data(), file.name.size());
            IndexPathTail(builder, file.path, file.keywordPathStart);
            if (!file.description.empty())
                IndexNameWords(builder, file.description.data(), file.description.size());
        }
    }

    index.entries.clear();
    index.entries.reserve(builder.words.size());
    for (auto& [word, tally] : builder.words) {
        // The comparison is strict, so on a tie the spelling met first wins: "Rain" 3 and then
        // "rain" 3 gives "Rain".
        size_t best = 0;
        for (size_t f = 1; f < tally.forms.size(); ++f)
            if (tally.forms[f].second > tally.forms[best].second) best = f;
        KeywordEntry entry;
        entry.word = word;
        // The builder is discarded afterwards, so its strings are moved rather than copied.
        entry.commonForm = std::move(tally.forms[best].first);
        entry.count = tally.count;
        index.entries.push_back(std::move(entry));
    }
    // Unordered-map order is arbitrary, and SuggestKeywords' lower_bound and early break need this
    // byte order.
    std::sort(index.entries.begin(), index.entries.end(),
              [](const KeywordEntry& a, const KeywordEntry& b) { return a.word < b.word; });
    index.dirty = false;
}

void SuggestKeywords(const KeywordIndex& index, std::string_view prefix,
                     std::vector<KeywordSuggestion>& out, int32_t n) {
    out.clear();
    // A prefix too long for the fixed buffer yields no suggestions rather than overflowing it.
    if (prefix.empty() || index.entries.empty() || prefix.size() >= kMaxPrefixLength) return;

    char lowerBuffer[kMaxPrefixLength];
    for (size_t k = 0; k < prefix.size(); ++k) lowerBuffer[k] = LowerAscii(prefix[k]);
    const std::string_view lower(lowerBuffer, prefix.size());

    auto it = std::lower_bound(
        index.entries.begin(), index.entries.end(), lower,
        [](const KeywordEntry& entry, std::string_view key) { return std::string_view(entry.word) < key; });
    const KeywordEntry* candidates[kMaxSuggestionCandidates];
    size_t count = 0;
    // Matching words are contiguous after lower_bound. Only the first 64 in alphabetical order are
    // ranked, so a frequent word further along can be missed.
    for (; it != index.entries.end() && count < kMaxSuggestionCandidates; ++it) {
        const std::string_view word = it->word;
        if (!word.starts_with(lower)) break;
        if (word.size() == lower.size()) continue;  // the typed word itself
        candidates[count++] = &*it;
    }

    // A negative n counts as zero and clears the output.
    const size_t keep = std::min(count, static_cast<size_t>(std::max(n, 0)));
    // Ties keep index order, so equal counts come alphabetically.
    std::partial_sort(candidates, candidates + keep, candidates + count,
                      [](const KeywordEntry* a, const KeywordEntry* b) {
                          if (a->count != b->count) return a->count > b->count;
                          // These are pointers into the sorted vector, so comparing them compares
                          // index order.
                          return a < b;
                      });
    out.reserve(keep);
    for (size_t k = 0; k < keep; ++k) out.push_back({candidates[k]->commonForm, candidates[k]->count});
}

void RebuildFileIndex(Library& library) {
    if (!library.fileIndexDirty) return;
    library.fileIndex.clear();
    for (const Palette& palette : library.palettes) {
        for (const LibraryFile& file : palette.files) {
            // A path held by two palettes keeps the later palette's facts.
            library.fileIndex[file.path] =
                LibraryFileFacts{file.channels, file.layoutClass, file.mmGroup, file.mmMember};
        }
    }
    library.fileIndexDirty = false;
}

}  // namespace korvel
