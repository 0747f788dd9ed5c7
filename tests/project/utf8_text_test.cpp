/*
 * Checks CleanUtf8, IsValidUtf8 and CutUtf8 against fixed cases: cleaning keeps whole valid
 * characters, turns every control character and every byte that is not part of a whole valid
 * character into the given replacement, and a cut never ends inside a character.
 */
#include "project/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// What a name from a file or typed by hand may hold, and what the export's
// files and log may carry of it.
TEST(Utf8Text, CleaningKeepsWholeCharactersAndReplacesTheRest) {
    // Each bad byte gets its own replacement, so a three-byte character missing its last byte
    // leaves two replacements before the byte that follows it.
    struct Case {
        const char* name;
        std::string text;
        std::string clean;
        bool valid;  // UTF-8 as given (control characters are)
    };
    const Case cases[] = {
        {"ASCII and whole characters stay", "Porte \xC3\xA9 \xE9\x9B\xA8 \xF0\x9F\x94\x8A",
         "Porte \xC3\xA9 \xE9\x9B\xA8 \xF0\x9F\x94\x8A",
         true},
        {"tab, newline, escape and DEL", "a\tb\nc\x1b" "d\x7F", "a_b_c_d_", true},
        {"C1 controls (U+0080 to U+009F)", "a\xC2\x85" "b\xC2\xA0", "a_b\xC2\xA0", true},
        {"a lead byte cut off at the end", "Porte\xC3", "Porte_", false},
        {"a stray continuation byte", "a\xA9" "b", "a_b", false},
        {"bytes never in UTF-8", "\xFF\xFE\xC0\xAF", "____", false},
        {"an overlong form", "\xE0\x80\xAF", "___", false},
        {"a surrogate", "\xED\xA0\x80", "___", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "____", false},
        {"a three-byte character missing its last byte", "\xE9\x9B" "x", "__x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clean = CleanUtf8(c.text, '_');
        EXPECT_EQ(clean, c.clean);
        // Whatever the input, the cleaned output must itself pass validation.
        EXPECT_TRUE(IsValidUtf8(clean));
        // Validity is judged on the raw input, so the control-character cases expect true even
        // though cleaning changes them.
        EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    }
}

TEST(Utf8Text, CutsFallBetweenCharacters) {
    const std::string text = "ab\xC3\xA9\xE9\x9B\xA8\xF0\x9F\x94\x8A";  // 2 + 2 + 3 + 4 bytes
    struct Case {
        std::size_t bytes;
        std::string cut;
    };
    // A cut keeps the longest prefix of whole characters within the limit. At 3 bytes the two-byte
    // character would be split, so only "ab" remains. At 10 bytes the cut stops one byte short of
    // the four-byte character and keeps 7 bytes. Any limit of 11 or more keeps the whole text.
    const Case cases[] = {
        {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {6, "ab\xC3\xA9"}, {7, "ab\xC3\xA9\xE9\x9B\xA8"},
        {10, "ab\xC3\xA9\xE9\x9B\xA8"}, {11, text}, {50, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CutUtf8(text, c.bytes), c.cut);
    }
}

}  // namespace
}  // namespace korvel
