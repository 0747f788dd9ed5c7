#pragma once
// An event's keywords text as a query: words that a chosen library file must
// contain, must not contain, or may contain.
#include <string_view>
#include <vector>

#include "library/keyword_term.h"

namespace korvel {

// Splits a keywords text at blanks, tabs, commas and semicolons into terms in
// the order they stand. A null or empty text gives no terms.
std::vector<KeywordTerm> ParseKeywordQuery(const char* text);
std::vector<KeywordTerm> ParseKeywordQuery(std::string_view text);

// True when the term's text occurs in the subject as a word of its own,
// case-insensitively. Words end where anything but an ASCII letter stands and
// where a lower-case letter meets an upper-case one ("PearlKick" holds
// "kick"), as the library's name words do, so every word the keyword index
// offers can be found. A leading or trailing '*' lets the match run on into
// letters on that side.
// Only the term's text is read; the caller applies its mode.
bool MatchKeyword(std::string_view subject, const KeywordTerm& term);

}  // namespace korvel
