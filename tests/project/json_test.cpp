/*
 * Tests a lenient JSON reader and writer by feeding them texts and values and checking the tree
 * that comes out, where the reading cursor stops, the damage report beside the result and the
 * exact bytes written. Dump turns any JsonValue into one compact string, so each table case
 * compares its tree with a single expected string; CheckParses drives such tables through
 * ParseJsonValue with a cursor and checks both the dump and the bytes consumed. The number tests
 * compare ParseJsonNumber with strtod bit for bit, and AppendJsonNumber with snprintf byte for
 * byte, over fixed lists plus seeded random inputs, so any failure repeats on the next run. The
 * writer tests set depth and needsComma by hand before writing, because the expected bytes depend
 * on the indentation and on whether a comma leads. The round-trip test reads the writer's output
 * back with ParseJson.
 */
#include "project/json.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <locale.h>

namespace korvel {
namespace {

// A compact rendering of a tree, so a case's expected tree is one string.
// Strings show bytes outside printable ASCII as \xNN.
std::string Dump(const JsonValue& v) {
    // Every JsonType case returns from inside the switch, so the trailing "?" is reached only for
    // a type value outside the enum.
    switch (v.type()) {
        case JsonType::Null: return "null";
        case JsonType::Bool: return v.boolean() ? "true" : "false";
        case JsonType::Number: {
            char buffer[40];
            // %.17g prints enough significant digits to tell any two doubles apart, while round
            // values stay short: "1.5E+3" dumps as 1500. Infinity prints as "inf", which the
            // overflow case expects.
            std::snprintf(buffer, sizeof buffer, "%.17g", v.number());
            return buffer;
        }
        case JsonType::String: {
            std::string out = "\"";
            for (unsigned char c : v.string()) {
                // Quote and backslash go through the hex branch as well, so a string holding them
                // can't look like the end of the dumped string. For example, the escape \" in the
                // input shows as \x22.
                if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
                    out.push_back(static_cast<char>(c));
                } else {
                    char hex[8];
                    // Two uppercase hex digits per byte, so 0xC3 becomes \xC3. The buffer of 8
                    // holds the four characters and the terminator.
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
            }
            return out + "\"";
        }
        case JsonType::Array: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.array().size(); ++i) {
                // The comma goes only between elements and no blank is added, so "[1 2 3]" and
                // "[1,2,3]" dump alike.
                if (i) out += ',';
                out += Dump(v.array()[i]);
            }
            return out + "]";
        }
        case JsonType::Object: {
            std::string out = "{";
            for (std::size_t i = 0; i < v.members().size(); ++i) {
                if (i) out += ',';
                out += '"';
                // Keys are copied raw rather than escaped like string values. The keys in these
                // cases are printable ASCII, and an empty key dumps as "".
                out += v.members()[i].key;
                out += "\":";
                out += Dump(v.members()[i].value);
            }
            return out + "}";
        }
    }
    return "?";
}

// One table row: the input text, the Dump of the value it should give, and the byte offset where
// the cursor should stop.
struct ParseCase {
    const char* name;
    std::string text;
    std::string expected;  // Dump of the result
    // The count includes the leading blanks the reader skipped. For example, " false" consumes 6.
    std::size_t consumed;  // where ParseJsonValue leaves the cursor
};

void CheckParses(const ParseCase* begin, const ParseCase* end) {
    for (auto c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        // The parser is handed only a pointer with no length, so it finds the end of the text at
        // the zero terminator that c_str provides.
        const char* cursor = c->text.c_str();
        JsonValue value = ParseJsonValue(cursor);
        EXPECT_EQ(Dump(value), c->expected);
        // ParseJsonValue advances the cursor it is given, so the pointer difference is the number
        // of bytes the parse took.
        EXPECT_EQ(static_cast<std::size_t>(cursor - c->text.c_str()), c->consumed);
    }
}

// The rows show that a value which can't start yields null and consumes nothing, while numbers
// take strtod's value but move the cursor only over the characters the reader itself accepts. For
// example, "0x1A" gives 26 yet advances 1, past the "0" alone, and "-inf" advances 1, past the
// minus.
TEST(JsonParse, LiteralsNumbersAndBlanks) {
    const ParseCase cases[] = {
        {"empty text", "", "null", 0},
        {"only blanks", " \t\r\n", "null", 4},
        {"vertical tab is no blank", "\v1", "null", 0},
        {"null literal", "null", "null", 4},
        {"partial literal", "tru", "null", 0},
        {"true followed by a letter", "truex", "true", 4},
        {"false", " false", "false", 6},
        {"integer", "42", "42", 2},
        {"negative fraction", "-0.25", "-0.25", 5},
        {"negative zero", "-0", "-0", 2},
        {"exponent", "1.5E+3", "1500", 6},
        {"lone minus is zero", "-", "0", 1},
        {"exponent without digits", "1.5e", "1.5", 4},
        {"exponent sign without digits", "2e-x", "2", 3},
        {"leading plus is no value", "+1", "null", 0},
        {"leading point is no value", ".5", "null", 0},
        {"minus point digits", "-.5", "-0.5", 3},
        {"hex read by strtod, span stops", "0x1A", "26", 1},
        {"negative hex", "-0x1A", "-26", 2},
        {"minus inf read by strtod", "-inf", "-inf", 1},
        {"overflow is infinite", "1e400", "inf", 5},
        {"underflow", "1e-400", "0", 6},
        {"many digits", "12345678901234567890123", "1.2345678901234568e+22", 23},
        {"trailing text ignored", "{} xyz", "{}", 2},
    };
    // Each row runs under SCOPED_TRACE inside CheckParses, so a failure names its case.
    CheckParses(std::begin(cases), std::end(cases));
}

TEST(JsonParse, Strings) {
    const ParseCase cases[] = {
        {"plain", "\"abc\"", "\"abc\"", 5},
        {"unterminated runs to the end", "\"abc", "\"abc\"", 4},
        {"simple escapes", R"("\"\\\/\n\r\t")", R"("\x22\x5C/\x0A\x0D\x09")", 14},
        {"b and f stand for themselves", R"("\b\f\q")", "\"bfq\"", 8},
        {"u escape two bytes", R"("\u00e9")", R"("\xC3\xA9")", 8},
        {"u escape one byte", R"("\u0041")", "\"A\"", 8},
        {"u escape three bytes", R"("\u20AC")", R"("\xE2\x82\xAC")", 8},
        {"surrogates stay unpaired", R"("\ud83d\ude00")", R"("\xED\xA0\xBD\xED\xB8\x80")", 14},
        {"short escape eats the quote", R"("\u12"ab")", R"("\xE1\x88\x8Ab")", 9},
        {"u at end of text", "\"\\u4", "\"\\x04\"", 4},
        {"u zero appends a zero byte", R"("a\u0000b")", R"("a\x00b")", 10},
        {"backslash at the end", "\"ab\\", "\"ab\"", 4},
        {"control and high bytes kept", "\"\x01\x7F\xC3\xA9\"", R"("\x01\x7F\xC3\xA9")", 6},
    };
    CheckParses(std::begin(cases), std::end(cases));

    // A string read where no quote stands returns empty and leaves the cursor in place, so a
    // caller can tell that nothing was taken.
    const char* unquoted = "abc";
    const char* cursor = unquoted;
    EXPECT_EQ(ParseJsonString(cursor), "");
    EXPECT_EQ(cursor, unquoted) << "a key without quotes consumes nothing";
}

// Commas are optional. A comma right before the closing bracket is dropped, but a blank after a
// comma yields a null element. An empty slot between two commas reads as null, and a container cut
// off by the end of the text keeps whatever it had read.
TEST(JsonParse, ArraysAndObjects) {
    const ParseCase cases[] = {
        {"empty array", "[ ]", "[]", 3},
        {"commas optional", "[1 2 3]", "[1,2,3]", 7},
        {"trailing comma dropped", "[1,2,]", "[1,2]", 6},
        {"blank after trailing comma is an element", "[1, ]", "[1,null]", 5},
        {"empty position is null", "[1,,2]", "[1,null,2]", 6},
        {"unterminated array keeps elements", "[1,2", "[1,2]", 4},
        {"array cut after comma", "[1,", "[1]", 3},
        {"nested", "[[1],{\"a\":[]}]", "[[1],{\"a\":[]}]", 14},
        {"empty object", "{}", "{}", 2},
        {"duplicate keys kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})", 13},
        {"blank instead of colon", R"({"a" 1})", R"({"a":1})", 7},
        {"missing commas", R"({"a":1 "b":2})", R"({"a":1,"b":2})", 13},
        {"cut after member and comma", R"({"a":1,)", R"({"a":1})", 7},
        {"blank before closing brace", R"({"a":1, })", R"({"a":1,"":null})", 9},
        {"cut after colon", R"({"a":)", R"({"a":null})", 5},
        {"unterminated object", R"({"a":{"b":true)", R"({"a":{"b":true}})", 14},
    };
    CheckParses(std::begin(cases), std::end(cases));
}

// Each nested container is compared as a whole dump, so any element lost or moved between siblings
// changes the string.
TEST(JsonParse, MixedAndSiblingContainers) {
    // Arrays that start with numbers and then hold something else, and
    // containers side by side at one depth, which share their reading space.
    const ParseCase cases[] = {
        {"numbers then a string", R"([1,2,"a",3])", R"([1,2,"a",3])", 11},
        {"numbers then literals", "[1 true,null false]", "[1,true,null,false]", 19},
        {"numbers then a nested array", "[1,[2,3],4]", "[1,[2,3],4]", 11},
        {"numbers then a cut string", R"([1,"a)", R"([1,"a"])", 5},
        {"numbers then a stray blank and end", "[1, ", "[1,null]", 4},
        {"sibling mixed arrays", R"([[1,"a"],["b",2],[3]])", R"([[1,"a"],["b",2],[3]])", 21},
        {"sibling objects", R"({"a":{"x":1},"b":{"y":[2]}})", R"({"a":{"x":1},"b":{"y":[2]}})", 27},
        {"objects in an array", R"([{"a":[1,2]},{"b":[3,{"c":4}]}])", R"([{"a":[1,2]},{"b":[3,{"c":4}]}])", 31},
        {"cut inside a nested object", R"([1,{"a":[2,{"b":)", R"([1,{"a":[2,{"b":null}]}])", 16},
    };
    CheckParses(std::begin(cases), std::end(cases));
}

// Stray bytes are stepped over one at a time, so a broken literal like "tru" leaves no element at
// all. "[0x1F]" gives [31,1]: strtod reads 31 but the cursor passes only the "0". The "x" is then
// skipped, "1F" reads as 1, and the "F" is skipped.
TEST(JsonParse, StrayCharactersAreSkipped) {
    // Without progress on these the element and member loops never end.
    const ParseCase cases[] = {
        {"letter between elements", "[1 x]", "[1]", 5},
        {"letters between numbers", "[1 xy 2]", "[1,2]", 8},
        {"broken literal in array", "[tru]", "[]", 5},
        {"unquoted key", "{a:1}", R"({"":1})", 5},
        {"wrong closing bracket in array", "[1}]", "[1]", 4},
        {"wrong closing bracket in object", "{]}", "{}", 3},
        {"hex leftovers", "[0x1F]", "[31,1]", 6},
        {"stray at end of text", "[1 x", "[1]", 4},
    };
    CheckParses(std::begin(cases), std::end(cases));
}

TEST(JsonParse, NestingDepthIsBounded) {
    // Wraps inner in depth brackets on each side. For example, nested(2, "1") is "[[1]]".
    auto nested = [](int depth, const std::string& inner) {
        return std::string(static_cast<std::size_t>(depth), '[') + inner +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // Follows first elements down while they are arrays and counts the arrays passed. It reports
    // the last array reached, whose first element is missing or not an array.
    auto depthOf = [](const JsonValue& root, const JsonValue** innermost) {
        int depth = 0;
        const JsonValue* v = &root;
        while (v->type() == JsonType::Array) {
            ++depth;
            if (v->array().empty() || v->array()[0].type() != JsonType::Array) break;
            v = &v->array()[0];
        }
        *innermost = v;
        return depth;
    };
    const JsonValue* innermost = nullptr;

    // At exactly kJsonMaxDepth levels nothing is lost, and the innermost array still holds the 1.
    JsonValue full = ParseJson(nested(kJsonMaxDepth, "1"));
    EXPECT_EQ(depthOf(full, &innermost), kJsonMaxDepth);
    EXPECT_EQ(Dump(*innermost), "[1]");

    // One level more: the extra bracket reads as the end of the text.
    JsonValue deeper = ParseJson(nested(kJsonMaxDepth + 1, "1"));
    // The level one past the bound is not read, so the deepest kept array is empty. The "1" and
    // the surplus closing brackets that follow it are dropped.
    EXPECT_EQ(depthOf(deeper, &innermost), kJsonMaxDepth);
    EXPECT_EQ(Dump(*innermost), "[]");

    // A member whose value would be too deep reads as if the text ended
    // after its colon.
    JsonValue member = ParseJson(std::string(kJsonMaxDepth - 1, '[') + R"({"a":[1]})");
    // kJsonMaxDepth - 1 arrays wrap the object, so the object sits at the last allowed level, and
    // its member's array would be one level too deep.
    const JsonValue* v = &member;
    for (int i = 0; i < kJsonMaxDepth - 1; ++i) v = &v->At(0);
    EXPECT_EQ(Dump(*v), R"({"a":null})");

    // Far deeper than any stack would take: ends quickly, no crash.
    JsonValue hostile = ParseJson(std::string(1'000'000, '['));
    EXPECT_EQ(depthOf(hostile, &innermost), kJsonMaxDepth);
    // Only the root type is checked here. The case is about returning in bounded time and stack on
    // half a million open braces.
    JsonValue hostileObjects = ParseJson(std::string(500'000, '{'));
    EXPECT_EQ(hostileObjects.type(), JsonType::Object);
}

// The lenient parser reads damaged text without a word; the damage report
// is what tells a cut or overwritten file from a small whole one.
TEST(JsonParse, DamageIsReportedBesideTheLenientResult) {
    // Each row gives the three flags the damage report should raise for its text.
    struct Case {
        const char* name;
        std::string text;
        bool endedEarly, zeroByte, tooDeep;
    };
    const Case cases[] = {
        {"whole object", R"({"a": [1, 2], "b": {"c": "d"}})", false, false, false},
        {"whole scalar", "12", false, false, false},
        {"text after the value is not damage", "{} trailing", false, false, false},
        {"open object", R"({"a": 1)", true, false, false},
        {"open array of numbers", "[1, 2", true, false, false},
        {"open array of objects", "[{}, {}", true, false, false},
        {"open bracket at the end", "[", true, false, false},
        {"open string value", R"({"a": "unterminated)", true, false, false},
        {"open key", R"({"ke)", true, false, false},
        {"escape at the end", "\"a\\", true, false, false},
        {"zero byte inside", std::string("{\"a\": [1,\0 2]}", 14), true, true, false},
        {"zero byte after the end", std::string("{}\0", 3), false, true, false},
        {"past the depth bound", std::string(300, '[') + std::string(300, ']'), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDamage damage;
        // The std::string overload knows the text's length, so it can see a zero byte even after
        // the end of the value. The "zero byte inside" row also expects endedEarly, because
        // reading stops at that zero.
        const JsonValue value = ParseJson(c.text, damage);
        EXPECT_EQ(damage.endedEarly, c.endedEarly);
        EXPECT_EQ(damage.zeroByte, c.zeroByte);
        EXPECT_EQ(damage.tooDeep, c.tooDeep);
        EXPECT_EQ(damage.Any(), c.endedEarly || c.zeroByte || c.tooDeep);
        // Asking for a damage report must not change the tree: the same text parsed without a
        // report dumps the same.
        EXPECT_EQ(Dump(value), Dump(ParseJson(c.text))) << "the value read is the same";
    }
}

// Deferred arrays are read element by element; what the reader sees must be
// exactly what the whole tree would have held, odd texts included.
TEST(JsonParse, DeferredArraysReadExactlyAsTheWholeTree) {
    // The texts cover deferred arrays holding mixed elements, stray bytes and empty slots, and
    // duplicate or non-array "events" keys. They also cover keys nested below the root, a root
    // that is an array, a text cut inside an element, a missing colon, and an element deeper than
    // the bound.
    const std::string cases[] = {
        R"({"events": [{"a": 1}, 2, "x", [3], null], "other": 1})",
        R"({"events": [1, 2.5, -3, {"after": "numbers"}, 4]})",
        R"({"events": [1, x 2, , {}, ]})",
        R"({"events": 5, "events": [1, 2]})",
        R"({"events": [1], "events": [2, 3], "results": [{"r": 1}]})",
        R"({"results": [{"eventIdx": 0}], "events": [{}, {"time": 2}]})",
        R"({"events": [{"deep": )" + std::string(300, '[') + "]}], \"after\": 1}",
        R"({"events": [{"a": 1}, {"b": )",
        R"({"events": [])",
        R"({"nested": {"events": [1, 2]}, "events": ["top"]})",
        R"([{"events": [1]}])",
        R"({"events" [7, 8], "results": [9]})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        JsonDamage wholeDamage, deferredDamage;
        const JsonValue whole = ParseJson(text, wholeDamage);
        // Designated initializers set only the key; ParseJsonDeferring fills in start and count
        // for an array it holds back.
        JsonDeferredArray deferred[2] = {{.key = "events"}, {.key = "results"}};
        const JsonValue root = ParseJsonDeferring(text, deferred, deferredDamage);
        EXPECT_EQ(deferredDamage.endedEarly, wholeDamage.endedEarly);
        EXPECT_EQ(deferredDamage.tooDeep, wholeDamage.tooDeep);
        for (const JsonDeferredArray& array : deferred) {
            SCOPED_TRACE(std::string(array.key));
            const JsonValue& expected = whole.Get(array.key);
            std::vector<std::string> read;
            // When start is set, the tree keeps an array at that key but its elements come only
            // through ForEachJsonElement. Otherwise the value sits in the tree as ParseJson would
            // give it.
            if (array.start) {
                EXPECT_EQ(root.Get(array.key).type(), JsonType::Array);
                ForEachJsonElement(array, [&](JsonValue& element) { read.push_back(Dump(element)); });
                // count must match the number of elements the callback actually received.
                EXPECT_EQ(array.count, read.size());
            } else {
                EXPECT_EQ(Dump(root.Get(array.key)), Dump(expected));
                for (const JsonValue& element : root.Get(array.key).array()) read.push_back(Dump(element));
            }
            std::vector<std::string> wanted;
            // expected.array() is empty for a missing or non-array key, so in those cases the read
            // list must be empty too.
            for (const JsonValue& element : expected.array()) wanted.push_back(Dump(element));
            EXPECT_EQ(read, wanted);
        }
        // Everything else is in the tree as before.
        for (const JsonMember& member : whole.members()) {
            // The two deferred keys were compared element by element above.
            if (member.key == "events" || member.key == "results") continue;
            EXPECT_EQ(Dump(root.Get(member.key)), Dump(member.value)) << member.key;
        }
    }
}

TEST(JsonParse, NumbersEqualStrtod) {
    // The decimal fast path must give strtod's exact result, including at
    // the limits of exact doubles.
    std::vector<std::string> texts = {
        "0.1",       "0.3",         "1e22",   "1e23",   "9007199254740992", "9007199254740993",
        "123456789012345678", "1234567890123456789", "2.2250738585072014e-308", "4.9e-324",
        "1.7976931348623157e308", "0.000001", "1e-22", "1e-23", "00012", "0.0000000000000000000000000001",
        "3.14159265358979323846", "-1.5e-7", "5e-324", "17976931348623157e292", "0e999999", "1e-999999",
    };
    // A fixed seed keeps the 20000 random texts the same on every run.
    std::mt19937_64 engine(12345);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (engine() & 1) text += '-';
        // Up to 11 digits each for the integer and fraction parts. A "0" is added when no integer
        // digits were drawn, since text starting with a point reads as no value (see ".5").
        int intDigits = static_cast<int>(engine() % 12);
        int fracDigits = static_cast<int>(engine() % 12);
        for (int d = 0; d < intDigits; ++d) text += static_cast<char>('0' + engine() % 10);
        if (intDigits == 0) text += '0';
        if (fracDigits > 0) {
            text += '.';
            for (int d = 0; d < fracDigits; ++d) text += static_cast<char>('0' + engine() % 10);
        }
        if (engine() % 3 == 0) {
            text += (engine() & 1) ? 'e' : 'E';
            // The exponent is drawn from -35 to 34.
            int exponent = static_cast<int>(engine() % 70) - 35;
            text += std::to_string(exponent);
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        const char* cursor = text.c_str();
        double ours = ParseJsonNumber(cursor);
        double reference = std::strtod(text.c_str(), nullptr);
        // memcmp compares the bits, so a result that differs from strtod only in the last bit, or
        // only in the sign of a zero, still fails.
        ASSERT_EQ(std::memcmp(&ours, &reference, sizeof ours), 0) << text << " -> " << ours << " vs " << reference;
        // The cursor must stop at the end of the text, which means the exponent and every digit
        // were consumed.
        EXPECT_EQ(cursor, text.c_str() + text.size()) << text;
    }
}

// uselocale changes the locale only for this thread. The test finds a locale whose decimal
// separator is a comma and checks that reading and writing still use a point.
TEST(JsonParse, NumbersIgnoreTheThreadLocale) {
    locale_t comma = static_cast<locale_t>(nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (comma) break;
    }
    // The test is skipped rather than failed when the machine has no such locale.
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    locale_t previous = uselocale(comma);
    EXPECT_EQ(ParseJson("[0.123456789012345678901]").At(0).number(), 0.123456789012345678901);
    JsonWriter writer;
    writer.WriteFloat("x", 0.5f);
    // The previous locale is restored before the comma locale is freed, so the thread is never
    // left using a freed locale.
    uselocale(previous);
    freelocale(comma);
    // At depth 0 the writer adds no indentation, only a newline before the key.
    EXPECT_EQ(writer.stream.text, "\n\"x\": 0.5");
}

TEST(JsonValueAccess, MissingAndMistypedReadAsDefaults) {
    JsonValue doc = ParseJson(R"({"a":1,"a":2,"s":"text","n":0,"arr":[5,6],"t":true})");
    const JsonValue& arr = doc.Get("arr");
    const JsonValue& number = doc.Get("n");

    // With duplicate keys, Get returns the first member whose key matches.
    EXPECT_EQ(doc.Get("a").number(), 1.0) << "the first of duplicate keys wins";
    EXPECT_TRUE(doc.Has("s"));
    EXPECT_FALSE(doc.Has("missing"));
    // Has looks only at object members, so an array answers false even for a key that names an
    // index.
    EXPECT_FALSE(arr.Has("0"));

    // The Case fields are references into doc or into whatever null value the accessors return,
    // and doc outlives the loop.
    struct Case {
        const char* name;
        const JsonValue& value;
    };
    const Case nulls[] = {
        {"missing key", doc.Get("missing")},
        {"key on an array", arr.Get("a")},
        {"key on a number", number.Get("a")},
        {"index -1", arr.At(-1)},
        {"index == count", arr.At(2)},
        {"index on an object", doc.At(0)},
        {"prefix of a key", doc.Get("ar")},
    };
    for (const auto& c : nulls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), JsonType::Null);
        // On a null value every typed accessor returns the fallback it was given.
        EXPECT_EQ(c.value.AsFloat(0.5f), 0.5f);
        EXPECT_EQ(c.value.AsInt(7), 7);
        EXPECT_TRUE(c.value.AsBool(true));
        EXPECT_TRUE(c.value.string().empty());
        EXPECT_TRUE(c.value.array().empty());
        EXPECT_TRUE(c.value.members().empty());
    }
    EXPECT_EQ(arr.At(1).AsInt(0), 6);
    EXPECT_EQ(doc.Get("s").AsInt(7), 7);
    // The number 0 is not a boolean, so AsBool returns the fallback true. Likewise AsFloat on true
    // gives its fallback 2.0.
    EXPECT_TRUE(number.AsBool(true)) << "a number is not a boolean";
    EXPECT_TRUE(doc.Get("t").AsBool(false));
    EXPECT_EQ(doc.Get("t").AsFloat(2.0f), 2.0f);

    // Deep copy: changing the copy leaves the original alone.
    JsonValue copy = doc;
    // members() on a non-const value allows the copy's member to be replaced in place.
    copy.members()[0].value = JsonValue::FromNumber(99);
    EXPECT_EQ(doc.Get("a").number(), 1.0);
}

TEST(JsonValueAccess, CopiesMovesAndAssignmentsFromTheirOwnTree) {
    // Values own their strings and containers: each of these must keep what
    // it took and leave its source whole or null, never share a block (the
    // sanitizer build sees a block freed twice or read after its free).
    const std::string text = R"({"s":"a string","a":[1,"x",[2,{"k":"v"}]],"o":{"n":null}})";
    const std::string dump = Dump(ParseJson(text));
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        std::string (*run)(const std::string& text);  // the dump of the value that results
        const char* expected;                          // empty: the whole document
    };
    const Case cases[] = {
        {"copy", [](const std::string& t) { const JsonValue doc = ParseJson(t); JsonValue c = doc; return Dump(c); }, ""},
        {"copy assigned over a container",
         [](const std::string& t) { const JsonValue doc = ParseJson(t); JsonValue c = ParseJson("[1,[2]]"); c = doc; return Dump(c); }, ""},
        {"move leaves null",
         [](const std::string& t) {
             JsonValue doc = ParseJson(t);
             JsonValue moved = std::move(doc);
             // After the move, the source dumps as null and the target holds all three members.
             return Dump(doc) + "|" + std::to_string(moved.members().size());
         },
         "null|3"},
        {"assigned its own element",
         [](const std::string& t) { JsonValue doc = ParseJson(t); doc = doc.Get("a").At(2); return Dump(doc); },
         R"([2,{"k":"v"}])"},
        {"moved its own element",
         [](const std::string& t) { JsonValue doc = ParseJson(t); doc = std::move(doc.members()[1].value); return Dump(doc); },
         R"([1,"x",[2,{"k":"v"}]])"},
        {"assigned itself", [](const std::string& t) { JsonValue doc = ParseJson(t); JsonValue& same = doc; doc = same; return Dump(doc); }, ""},
        {"string replaced by a number",
         [](const std::string& t) { JsonValue doc = ParseJson(t); doc.members()[0].value = JsonValue::FromNumber(2); return Dump(doc.Get("s")) + Dump(JsonValue::FromString("")); },
         R"(2"")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected string stands for the dump of the whole document.
        EXPECT_EQ(c.run(text), *c.expected ? std::string(c.expected) : dump);
    }
}

// AsInt truncates toward zero. Any number outside the int32 range, and infinity and NaN too, gives
// INT32_MIN rather than the fallback 5.
TEST(JsonValueAccess, AsIntRange) {
    struct Case {
        const char* name;
        double number;
        std::int32_t expected;
    };
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {"truncates toward zero", 2.9, 2},
        {"negative truncates toward zero", -2.9, -2},
        {"largest", 2147483647.9, 2147483647},
        {"smallest", -2147483648.9, kMin},
        {"just above range", 2147483648.0, kMin},
        {"far above range", 3e9, kMin},
        {"far below range", -3e9, kMin},
        {"infinite", std::numeric_limits<double>::infinity(), kMin},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue v = JsonValue::FromNumber(c.number);
        EXPECT_EQ(v.AsInt(5), c.expected);
    }
    JsonValue huge = ParseJson("1e300");
    // 1e300 is beyond float range, so narrowing it to float gives infinity.
    EXPECT_EQ(huge.AsFloat(0), std::numeric_limits<float>::infinity());
}

// [SECTION] Writer

TEST(JsonWrite, ExactBytes) {
    // Each row writes through a fresh writer at depth 1 and compares every byte, newlines and
    // indentation included.
    struct Case {
        const char* name;
        void (*write)(JsonWriter&);
        const char* expected;
    };
    const Case cases[] = {
        {"int then float",
         [](JsonWriter& w) {
             w.WriteInt("a", 1);
             w.WriteFloat("b", 0.1f);
         },
         "\n  \"a\": 1,\n  \"b\": 0.1"},
        {"key then object after a completed value",
         [](JsonWriter& w) {
             // With needsComma already set, the first write begins with ",".
             w.needsComma = true;
             w.WriteString("name", "x");
             // WriteKey leaves "key": with a trailing blank. BeginObject then puts the brace on a
             // new line at the key's indent, and the members go one level deeper.
             w.WriteKey("trackLayout");
             w.BeginObject();
             w.WriteBool("budgetMode", false);
             w.EndObject();
         },
         ",\n  \"name\": \"x\",\n  \"trackLayout\": \n  {\n    \"budgetMode\": false\n  }"},
        {"empty object after a key",
         [](JsonWriter& w) {
             w.WriteKey("k");
             w.BeginObject();
             w.EndObject();
         },
         "\n  \"k\": \n  {\n  }"},
        {"array of anonymous objects",
         [](JsonWriter& w) {
             w.WriteKey("events");
             w.BeginArray();
             w.BeginObject();
             w.WriteInt("kind", -3);
             w.EndObject();
             w.BeginObject();
             w.EndObject();
             w.EndArray();
             // After EndArray a comma leads the next member, as the expected "],\n" shows.
             w.WriteBool("after", true);
         },
         "\n  \"events\": \n  [\n    {\n      \"kind\": -3\n    },\n    {\n    }\n  ],\n  \"after\": true"},
        {"string escapes",
         [](JsonWriter& w) { w.WriteString("s", "\t\x01\xC3\xA9\"\\/\n\r\x1F\x7F"); },
         "\n  \"s\": \"\\t\\u0001\xC3\xA9\\\"\\\\/\\n\\r\\u001f\x7F\""},
        {"key written unescaped", [](JsonWriter& w) { w.WriteInt("a\"b", 0); }, "\n  \"a\"b\": 0"},
        {"int extremes",
         [](JsonWriter& w) {
             w.WriteInt("lo", std::numeric_limits<std::int32_t>::min());
             w.WriteInt("hi", std::numeric_limits<std::int32_t>::max());
         },
         "\n  \"lo\": -2147483648,\n  \"hi\": 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonWriter writer;
        // Depth 1 indents by two spaces, and each deeper level adds two more.
        writer.depth = 1;
        c.write(writer);
        EXPECT_EQ(writer.stream.text, c.expected);
    }
}

TEST(JsonWrite, FloatFormats) {
    // The shortest text that reads back as the same float: values short in
    // decimal stay short, the others keep every digit a float needs.
    struct Case {
        const char* name;
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {"large keeps every digit", 1234567.0f, "1234567"},
        {"an event late in a long project", 10000.537f, "10000.537"},
        {"small", 0.0001f, "1e-04"},
        {"smaller", 0.00001f, "1e-05"},
        {"round large uses exponent", 1000000.0f, "1e+06"},
        {"float widened", 0.1f, "0.1"},
        {"negative zero", -0.0f, "-0"},
        {"zero", 0.0f, "0"},
        {"all nine digits", 2.0f / 3.0f, "0.6666667"},
        {"denormal", 1e-40f, "1e-40"},
        {"max", std::numeric_limits<float>::max(), "3.4028235e+38"},
        {"nan written as 0", std::numeric_limits<float>::quiet_NaN(), "0"},
        {"infinity written as 0", std::numeric_limits<float>::infinity(), "0"},
        {"minus infinity written as 0", -std::numeric_limits<float>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonWriter writer;
        writer.WriteFloat("v", c.value);
        // Depth 0 writes no indent, so only the value text differs between rows.
        EXPECT_EQ(writer.stream.text, std::string("\n\"v\": ") + c.expected);
    }
}

TEST(JsonWrite, EveryFloatReadsBackExactly) {
    // Through the reader's own path (a double narrowed to float), across
    // every binade and the values an event time or gain takes.
    std::vector<float> values = {10000.537f, 14399.99f, 7.0385307e-26f, -7.0385307e-26f, 0.1f, 1.0f / 3.0f, std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max()};
    std::mt19937 engine(83);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach every exponent, denormals included. Non-finite values are left
        // out because the writer turns them into 0.
        std::uint32_t bits = engine();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    // Times from 0 up to about 4 hours in seconds, in steps of 0.72 s plus an offset of 0.013.
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<float>(i) * (4.0f * 3600.0f / 20000.0f) + 0.013f);
    for (float value : values) {
        std::string text;
        AppendJsonFloat(text, value);
        const char* cursor = text.c_str();
        const float back = static_cast<float>(ParseJsonNumber(cursor));
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        // The reader must consume the whole text, with no digits left over.
        ASSERT_EQ(*cursor, '\0') << text;
    }
}

TEST(JsonWrite, NumbersMatchPrintfG) {
    // The writer's own digit generation must agree with printf everywhere,
    // including exact ties, carries into a new power of ten and values
    // next to powers of ten.
    std::vector<double> values = {0.5,      1.5,     2.5,      1.0625,   0.00012345, 9.9995,  99.995,  999999.5,
                                  9999995,  0.0001,  0.000099999, 1e-5,  123456789, 1e15,    1e22,    1e23,
                                  1e-300,   1e300,   5e-324,   0.1,      1.0 / 3.0,  2.0 / 3.0, 100000, 1e21};
    // Each power of ten from 1e-30 to 1e30 is taken along with its neighbours one step below and
    // above. There rounding can carry into one more digit, or fall just short of it.
    for (int k = -30; k <= 30; ++k) {
        double power = std::pow(10.0, k);
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, 1e308));
    }
    std::mt19937_64 engine(777);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-45, 40);
    for (int i = 0; i < 30000; ++i) {
        double value = mantissa(engine) * std::pow(10.0, exponent(engine));
        // Every third value is narrowed to float, so doubles that came from floats are covered
        // too. The 3e38 bound keeps the narrowing inside float range.
        if (i % 3 == 0 && std::fabs(value) < 3e38) value = static_cast<float>(value);
        values.push_back(value);
        // Short binary fractions land exactly on decimal ties.
        values.push_back(static_cast<double>(engine() % 200000) / 1024.0);
        // Raw 64-bit patterns reach denormals and the extreme exponents. Non-finite ones are
        // skipped.
        std::uint64_t bits = engine();
        double raw;
        std::memcpy(&raw, &bits, sizeof raw);
        if (std::isfinite(raw)) values.push_back(raw);
    }
    for (double value : values) {
        // Each value is checked at four precisions, passed straight through as the %.*g precision.
        for (int precision : {4, 6, 1, 9}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.*g", precision, value);
            std::string ours;
            AppendJsonNumber(ours, value, precision);
            ASSERT_EQ(ours, expected) << "precision " << precision << " value " << value;
        }
    }
}

// The whole curve goes on one line after its key. NaN at index 7 should come out as 0, and
// needsComma stays set for the next member.
TEST(JsonWrite, CurveOnOneLine) {
    std::array<float, 256> curve{};
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>(i) / 255.0f * 3.0f - 1.0f;
    curve[7] = std::numeric_limits<float>::quiet_NaN();
    JsonWriter writer;
    writer.depth = 2;
    writer.needsComma = true;
    writer.WriteCurve("weight", curve);
    // Depth 2 indents by four spaces, and the leading comma comes from needsComma.
    std::string expected = ",\n    \"weight\": [";
    for (std::size_t i = 0; i < curve.size(); ++i) {
        if (i) expected += ',';
        // The expected digits come from AppendJsonFloat itself, so this test checks the layout and
        // the NaN replacement, not the number format.
        AppendJsonFloat(expected, i == 7 ? 0.0f : curve[i]);
    }
    expected += "]";
    EXPECT_EQ(writer.stream.text, expected);
    EXPECT_TRUE(writer.needsComma);
}

TEST(JsonRoundTrip, WriterOutputReadsBack) {
    std::string allBytes;
    // Every byte from 1 to 255 is included. Zero is left out because the reader stops at a zero
    // byte.
    for (int c = 1; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
    const float floats[] = {0.1f, -1234567.0f, 1e-30f, 3.4e38f, 0.0f, 1.0f / 3.0f};

    JsonWriter w;
    // The writer does not open or close the outer object itself, so the test writes the braces
    // through the stream.
    w.stream << "{";
    w.depth = 1;
    w.WriteString("bytes", allBytes);
    w.WriteString("empty", "");
    w.WriteBool("yes", true);
    w.WriteInt("min", std::numeric_limits<std::int32_t>::min());
    for (std::size_t i = 0; i < std::size(floats); ++i) w.WriteFloat(std::string("f").append(std::to_string(i)), floats[i]);
    w.WriteFloat("nan", std::numeric_limits<float>::quiet_NaN());
    w.WriteFloat("inf", std::numeric_limits<float>::infinity());
    std::array<float, 256> curve{};
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = std::sin(static_cast<float>(i) * 0.1f);
    w.WriteCurve("curve", curve);
    w.WriteKey("list");
    w.BeginArray();
    w.BeginObject();
    w.WriteInt("k", 1);
    w.EndObject();
    w.EndArray();
    w.WriteString("last", "after the non-finite values");
    w.stream << "\n}";

    JsonValue doc = ParseJson(w.stream.text);
    ASSERT_EQ(doc.type(), JsonType::Object);
    EXPECT_EQ(doc.Get("bytes").string(), allBytes);
    EXPECT_EQ(doc.Get("empty").type(), JsonType::String);
    EXPECT_TRUE(doc.Get("yes").AsBool(false));
    EXPECT_EQ(doc.Get("min").AsInt(0), std::numeric_limits<std::int32_t>::min());
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc.Get(std::string("f").append(std::to_string(i))).AsFloat(0.5f), floats[i]);
    }
    // NaN and infinity were written as 0, so they read back as the number 0.
    EXPECT_EQ(doc.Get("nan").number(), 0.0);
    EXPECT_EQ(doc.Get("inf").number(), 0.0);
    const JsonValue& points = doc.Get("curve");
    ASSERT_EQ(points.array().size(), 256u);
    for (std::size_t i = 0; i < curve.size(); ++i) {
        ASSERT_EQ(points.At(static_cast<std::int64_t>(i)).AsFloat(0.5f), curve[i]) << i;
    }
    EXPECT_EQ(doc.Get("list").At(0).Get("k").AsInt(0), 1);
    EXPECT_EQ(doc.Get("last").string(), "after the non-finite values");
    // The nine members besides the numbered floats are bytes, empty, yes, min, nan, inf, curve,
    // list and last.
    EXPECT_EQ(doc.members().size(), std::size(floats) + 9u);
}

}  // namespace
}  // namespace korvel
