/*
 * Turns an event's keywords text into signed terms and tests one term against a subject string.
 * ParseKeywordQuery splits at separators and moves a leading '+' or '-' into the term's mode.
 * MatchKeyword strips '*' wildcards and scans every position for a case-insensitive match whose
 * ends sit on word edges. The word edges follow IsCaseChange, the same split the library's name
 * words use.
 */
#include "engine/keyword_query.h"

#include <cstddef>
#include <utility>

#include "library/name_words.h"

namespace korvel {

namespace {

bool IsQuerySeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An occurrence may begin after `before`, or end before `after`: at any byte
// that is not a letter, and at the case change the name words split at.
bool IsLeftEdge(char before, char first) {
    // For "PearlKick" and a match starting at 'K', the byte before is 'l', and the case change
    // between them makes a left edge.
    return !IsAsciiLetter(before) || IsCaseChange(static_cast<unsigned char>(before), static_cast<unsigned char>(first));
}
bool IsRightEdge(char last, char after) {
    return !IsAsciiLetter(after) || IsCaseChange(static_cast<unsigned char>(last), static_cast<unsigned char>(after));
}

// The caller keeps pos + stem.size() within subject. MatchKeyword's last position does this.
bool EqualsAt(std::string_view subject, size_t pos, std::string_view stem) {
    for (size_t k = 0; k < stem.size(); ++k)
        if (LowerAscii(subject[pos + k]) != LowerAscii(stem[k])) return false;
    return true;
}

}  // namespace

std::vector<KeywordTerm> ParseKeywordQuery(const char* text) {
    if (text == nullptr) return {};
    return ParseKeywordQuery(std::string_view(text));
}

std::vector<KeywordTerm> ParseKeywordQuery(std::string_view text) {
    std::vector<KeywordTerm> terms;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsQuerySeparator(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !IsQuerySeparator(text[i])) ++i;
        // Only separators were left before the end, so no further word exists.
        if (i == start) break;
        std::string_view word = text.substr(start, i - start);
        KeywordTerm term;
        // A lone sign stays an ordinary one-character word, never an empty term.
        if (word.size() >= 2 && word[0] == '+') {
            term.mode = kKeywordRequired;
            word.remove_prefix(1);
        } else if (word.size() >= 2 && word[0] == '-') {
            term.mode = kKeywordExcluded;
            word.remove_prefix(1);
        }
        term.text.assign(word);
        terms.push_back(std::move(term));
    }
    return terms;
}

bool MatchKeyword(std::string_view subject, const KeywordTerm& term) {
    std::string_view stem = term.text;
    if (stem.empty()) return false;
    bool openLeft = false;
    bool openRight = false;
    if (stem.front() == '*') {
        openLeft = true;
        stem.remove_prefix(1);
    }
    if (!stem.empty() && stem.back() == '*') {
        openRight = true;
        stem.remove_suffix(1);
    }
    // One-letter stems would match nearly every file.
    if (stem.size() < 2 || stem.size() > subject.size()) return false;

    const size_t last = subject.size() - stem.size();
    for (size_t pos = 0; pos <= last; ++pos) {
        if (!EqualsAt(subject, pos, stem)) continue;
        // With both sides open, any occurrence counts and edges are not checked.
        if (openLeft && openRight) return true;
        const size_t end = pos + stem.size();
        // "PearlKick" with stem "kick": pos 5 passes the 'l'/'K' case change, and end 9 equals the
        // size, so both edges hold.
        const bool leftOk = openLeft || pos == 0 || IsLeftEdge(subject[pos - 1], subject[pos]);
        const bool rightOk = openRight || end == subject.size() || IsRightEdge(subject[end - 1], subject[end]);
        // An occurrence inside a word does not end the scan. In "kickstart kick" the second "kick"
        // still matches.
        if (leftOk && rightOk) return true;
    }
    return false;
}

}  // namespace korvel
