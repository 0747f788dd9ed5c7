/*
 * Tests keyword query parsing and matching. ParseKeywordQuery splits text on spaces, commas,
 * semicolons and tabs. It strips one leading + (mode 1) or - (mode 2) and leaves every other word
 * as typed with mode 0. Both the string_view and the C-string overloads must agree. MatchKeyword
 * looks for the term as a whole word, ignoring case. Words break at any byte that is not an ASCII
 * letter and where a lower-case letter meets an upper-case one, and a star at either end of the
 * term opens that side.
 */
#include "engine/keyword_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

// Expected term: text as typed and mode 0 optional, 1 required or 2 excluded.
struct Term {
    std::string text;
    int32_t mode;
};

void ExpectTerms(const std::vector<KeywordTerm>& got, const std::vector<Term>& want) {
    // Sizes are asserted first so the loop never indexes past a short result.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].mode, want[i].mode);
    }
}

TEST(ParseKeywordQuery, SplitsSignsAndKeepsWordsAsTyped) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Term> terms;
    };
    // A lone sign stays a word because stripping it would leave nothing. Line breaks and bytes
    // above 127 are not separators.
    const std::vector<Case> cases = {
        {"mixed separators, runs and a trailing tab", "  +metal, -rain;;wood\t",
         {{"metal", 1}, {"rain", 2}, {"wood", 0}}},
        {"lone plus is an optional word", "+", {{"+", 0}}},
        {"lone minus is an optional word", "-", {{"-", 0}}},
        {"single letter", "a", {{"a", 0}}},
        {"required single letter", "+a", {{"a", 1}}},
        {"only one sign is removed", "++metal -+door", {{"+metal", 1}, {"+door", 2}}},
        {"only separators", " ,;\t ", {}},
        {"empty", "", {}},
        {"line breaks belong to the word", "Door\nSlam", {{"Door\nSlam", 0}}},
        {"duplicates, case and stars stay", "Door door *wood* -metal*",
         {{"Door", 0}, {"door", 0}, {"*wood*", 0}, {"metal*", 2}}},
        {"sign inside a word is kept", "sci-fi a+b", {{"sci-fi", 0}, {"a+b", 0}}},
        {"bytes above 127 belong to words", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9",
         {{"caf\xC3\xA9", 0}, {"\xC3\xA9t\xC3\xA9", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTerms(ParseKeywordQuery(std::string_view(c.text)), c.terms);
        // The C-string overload must produce the same terms as the string_view one.
        ExpectTerms(ParseKeywordQuery(c.text.c_str()), c.terms);
    }
}

TEST(ParseKeywordQuery, NullTextHasNoTerms) {
    // A null pointer is treated as no text.
    EXPECT_TRUE(ParseKeywordQuery(static_cast<const char*>(nullptr)).empty());
}

TEST(MatchKeyword, MatchesWholeWordsUnlessStarsOpenASide) {
    struct Case {
        const char* subject;
        const char* term;
        bool match;
    };
    // In "aaa" the match at 0 fails on its right, the retry at 1 fails on its left, and no start
    // remains. Only one star per side is removed, so "**x" searches for "*x", and an inner star is
    // matched literally. A term of only stars, or an empty term, never matches.
    const std::vector<Case> cases = {
        {"Door_Slam_01", "door", true},
        {"car door", "door", true},
        {"door2", "door", true},
        {"DOOR", "door", true},
        {"door", "dooR", true},
        {"doorbell", "door", false},
        {"Indoor", "door", false},
        {"doorbell", "door*", true},
        {"Indoor", "*door", true},
        {"Indoors", "*door*", true},
        {"Indoors", "door*", false},
        {"slab", "*ab", true},
        {"Lab_02", "*ab", true},
        {"labs", "*ab", false},
        // The first occurrence fails on its right; the later one counts.
        {"sfx/Hits/hit_03", "hit", true},
        {"sfx/Hits/x", "hit", false},
        {"doors door", "door", true},
        // The search resumes one byte after a failed start, not after its end.
        {"aaa", "aa", false},
        {"aaa", "*aa", true},
        {"aaa", "aa*", true},
        // Only ASCII letters join words: digits, punctuation and UTF-8 bytes separate.
        {"caf\xC3\xA9", "caf", true},
        {"x.metal-hit", "metal", true},
        {"9metal9", "metal", true},
        // A lower-case letter followed by an upper-case one ends a word, as
        // the keyword index splits names: every word it offers is found.
        {"PearlKick-Hard", "kick", true},
        {"PearlKick-Hard", "pearl", true},
        {"HiHatOpen", "hat", true},
        {"HiHatOpen", "hi", true},
        {"HiHatOpen", "open", true},
        {"doorSLAM", "slam", true},
        {"doorSLAM", "door", true},
        {"808Kick_01", "kick", true},
        {"SFXPack", "pack", false},  // upper to upper: one word, as indexed
        {"DOORbell", "door", false},  // upper to lower joins
        {"KickDrum", "ick", false},
        {"ThatHat", "hat", true},
        {"metal*hit", "metal*hit", true},
        {"metal_hit", "metal*hit", false},
        {"anything", "*", false},
        {"anything", "**", false},
        {"anything", "", false},
        {"a b", "a", false},
        {"+ -", "+", false},
        {"x*", "**x", false},
        {"a", "ab", false},
        {"", "ab", false},
        {"ab", "*ab*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " in " + c.subject);
        // The mode is fixed at optional here; the next test shows it has no effect.
        KeywordTerm term{c.term, kKeywordOptional};
        EXPECT_EQ(MatchKeyword(c.subject, term), c.match);
    }
}

// The caller applies the mode; matching must not depend on it.
TEST(MatchKeyword, IgnoresTheTermsMode) {
    for (int32_t mode : {kKeywordOptional, kKeywordRequired, kKeywordExcluded}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(MatchKeyword("Glass_Break", KeywordTerm{"glass", mode}));
    }
}

// What a query does to real file names, end to end.
TEST(KeywordQuery, ParsedTermsAgainstFileNames) {
    // Parses into required "door", excluded "creak" and optional prefix "wood".
    const auto terms = ParseKeywordQuery("+door -creak wood*");
    ASSERT_EQ(terms.size(), 3u);
    struct Case {
        const char* name;
        bool door, creak, wood;
    };
    const std::vector<Case> cases = {
        {"Door_Wooden_Slam_01.wav", true, false, true},
        {"DoorCreak_Old.wav", true, true, false},  // the case change splits "DoorCreak"
        {"door creak wood.wav", true, true, true},
        {"Indoor_Ambience.wav", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // MatchKeyword only reports whether the word is present; these checks apply no required or
        // excluded logic.
        EXPECT_EQ(MatchKeyword(c.name, terms[0]), c.door);
        EXPECT_EQ(MatchKeyword(c.name, terms[1]), c.creak);
        EXPECT_EQ(MatchKeyword(c.name, terms[2]), c.wood);
    }
}

}  // namespace
}  // namespace korvel
