/*
 * Checks the point curves that shape an event and the names made from an event. ShapeCurve,
 * RandomSpikeCurve and BuildShapeCurves fill a CurvePoints array from one of three inputs: a peak
 * position with a floor and a top, a seed, or an event kind with its centre, spread and sync
 * position. EnsureDefaultIntensityCurve rebuilds an event's intensity only while that intensity is
 * automatic. EventTitle, EventDisplayLabel and AutoName build text from an event's keywords, kind,
 * user shape, bed file names and library filter. AutoName also takes a predicate that reports
 * names already taken, and the last test checks that every cut to a byte limit leaves valid UTF-8.
 */
#include "project/event_curves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "project/fixed_text.h"
#include "project/utf8_text.h"

namespace korvel {
namespace {

// ShapeCurve takes the peak position, then the floor, then the top. With p = 0.5, the peak lands
// between index 127 and 128, so both points are equal and both sit just under the top of 1.
TEST(EventCurves, ShapeCurvePeaksAndHalves) {
    CurvePoints curve{};
    ShapeCurve(curve, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(curve[0], 0.0f, 1e-6f);
    EXPECT_NEAR(curve[255], 0.0f, 1e-6f);
    const auto top = std::max_element(curve.begin(), curve.end()) - curve.begin();
    EXPECT_TRUE(top == 127 || top == 128);
    EXPECT_FLOAT_EQ(curve[127], curve[128]);
    EXPECT_LT(curve[127], 1.0f);
    EXPECT_GT(curve[127], 0.99f);

    // With p = 0, the curve starts at the top (0.6) and falls to the floor (0.2) at index 255, and
    // it never rises on the way.
    ShapeCurve(curve, 0.0f, 0.2f, 0.6f);
    EXPECT_FLOAT_EQ(curve[0], 0.6f);
    EXPECT_NEAR(curve[255], 0.2f, 1e-6f);
    EXPECT_TRUE(std::is_sorted(curve.rbegin(), curve.rend())) << "p = 0 falls all the way";

    ShapeCurve(curve, 1.5f, 0.0f, 1.0f);  // clamped to 1
    EXPECT_NEAR(curve[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(curve[255], 1.0f);
    EXPECT_TRUE(std::is_sorted(curve.begin(), curve.end())) << "p = 1 rises all the way";
}

// Arguments are floor 0.2, ceiling 0.9 and a seed. The same seed gives an identical curve. Seed 43
// gives a different one. Every point stays between the floor and the ceiling.
TEST(EventCurves, RandomSpikesAreRepeatableSpikesOverAFloor) {
    CurvePoints a{}, b{}, c{};
    RandomSpikeCurve(a, 0.2f, 0.9f, 42);
    RandomSpikeCurve(b, 0.2f, 0.9f, 42);
    RandomSpikeCurve(c, 0.2f, 0.9f, 43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Points above the floor are the spikes. Between 51 and 109 of them are expected for this seed
    // range.
    const auto spikes = std::count_if(a.begin(), a.end(), [](float v) { return v > 0.2f; });
    EXPECT_GT(spikes, 50);
    EXPECT_LT(spikes, 110);
    EXPECT_FLOAT_EQ(*std::min_element(a.begin(), a.end()), 0.2f);
    EXPECT_LE(*std::max_element(a.begin(), a.end()), 0.9f);
}

// A negative expected value marks a curve that is not flat, so that curve is not checked for
// flatness.
TEST(EventCurves, CurvesByKind) {
    struct Case {
        const char* name;
        EventKind kind;
        float flatWeight;     // < 0: not flat
        float flatIntensity;  // < 0: not flat
    };
    const Case cases[] = {
        {"Spot: weight centre, 0.65", EventKind::Spot, 0.3f, 0.65f},
        {"Bloom: peak at the sync point", EventKind::Bloom, 0.5f, -1.0f},
        {"Contour", EventKind::Contour, 0.5f, 0.5f},
        {"Fill", EventKind::Fill, 0.5f, 0.5f},
        {"Scatter: spikes", EventKind::Scatter, -1.0f, -1.0f},
        {"Clip", EventKind::Clip, 0.5f, 1.0f},
        {"Bed", EventKind::Bed, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurvePoints weight{}, intensity{};
        // Centre 0.3 and spread 0.5 are passed, and the last argument places the sync point at a
        // quarter of the curve. Spot's weight is flat at the centre, while Contour, Fill, Clip and
        // Bed keep a flat 0.5 here.
        BuildShapeCurves(KindValue(c.kind), 0.3f, 0.5f, weight, intensity, 0.25f);
        auto flat = [](const CurvePoints& curve, float value) {
            return std::all_of(curve.begin(), curve.end(), [&](float v) { return v == value; });
        };
        if (c.flatWeight >= 0) {
            EXPECT_TRUE(flat(weight, c.flatWeight));
        }
        if (c.flatIntensity >= 0) {
            EXPECT_TRUE(flat(intensity, c.flatIntensity));
        }
    }

    CurvePoints weight{}, intensity{};
    // The sync position 0.25 puts the Bloom's intensity peak at index 64.
    BuildShapeCurves(KindValue(EventKind::Bloom), 0.3f, 0.5f, weight, intensity, 0.25f);
    EXPECT_EQ(std::max_element(intensity.begin(), intensity.end()) - intensity.begin(), 64);

    // Scatter: two events from the same centre and spread are identical, and
    // the weight spikes stay within centre - 0.2 spread .. centre + 0.3 spread.
    CurvePoints weight2{}, intensity2{};
    // For Scatter, centre 0.5 and spread 0.4 give a weight floor of 0.5 - 0.2 × 0.4 = 0.42 and a
    // ceiling of 0.5 + 0.3 × 0.4 = 0.62. The curves depend only on these inputs, so two builds
    // match.
    BuildShapeCurves(KindValue(EventKind::Scatter), 0.5f, 0.4f, weight, intensity, 0.5f);
    BuildShapeCurves(KindValue(EventKind::Scatter), 0.5f, 0.4f, weight2, intensity2, 0.5f);
    EXPECT_EQ(weight, weight2);
    EXPECT_EQ(intensity, intensity2);
    EXPECT_FLOAT_EQ(*std::min_element(weight.begin(), weight.end()), 0.42f);
    EXPECT_LE(*std::max_element(weight.begin(), weight.end()), 0.62f + 1e-6f);
    EXPECT_FLOAT_EQ(*std::min_element(intensity.begin(), intensity.end()), 0.15f);

    // An unknown kind value 99 still fills both curves: the point checked holds the centre 0.7 in
    // the weight and 0.5 in the intensity.
    BuildShapeCurves(99, 0.7f, 0.5f, weight, intensity, 0.5f);
    EXPECT_EQ(weight[100], 0.7f);
    EXPECT_EQ(intensity[100], 0.5f);
}

// The sync point at 1.5 s of 2 s is three quarters of the way, so the peak lands at index 191.
TEST(EventCurves, DefaultIntensityFollowsTheSyncPointOnlyWhenAutomatic) {
    Event event;
    event.duration = 2.0f;
    event.syncOffset = 1.5f;
    event.EnsureDefaultIntensityCurve();
    EXPECT_EQ(std::max_element(event.intensity.begin(), event.intensity.end()) - event.intensity.begin(), 191);

    event.duration = 0.0f;  // no length: the peak goes to the middle
    event.EnsureDefaultIntensityCurve();
    EXPECT_FLOAT_EQ(event.intensity[127], event.intensity[128]);

    // The unary plus turns each capture-less lambda into a plain function pointer, so the braced
    // list has one element type. A user shape index of 0, or intensity mode 1, marks the curve as
    // set by hand, and the fill of 0.33 must then survive.
    for (auto keep : {+[](Event& e) { e.userShapeIdx = 0; }, +[](Event& e) { e.intensityMode = 1; }}) {
        Event drawn;
        drawn.duration = 2.0f;
        drawn.intensity.fill(0.33f);
        keep(drawn);
        drawn.EnsureDefaultIntensityCurve();
        EXPECT_EQ(drawn.intensity[0], 0.33f);
    }
}

// Builds an event of the given kind with a flat 0.5 weight and the given keywords, which is the
// base for every naming case below.
Event MakeEvent(EventKind kind, const char* keywords = "") {
    Event event;
    event.shape = KindValue(kind);
    event.weight.fill(0.5f);
    CopyText(event.keywords, keywords);
    return event;
}

// The project holds one user shape, so index 0 names "Slow Swell" and index 3 is out of range.
TEST(EventNames, TitlesAndLabels) {
    Project project;
    UserShape shape;
    CopyText(shape.name, "Slow Swell");
    project.userShapes.push_back(shape);

    struct Case {
        const char* name;
        const char* keywords;
        int32_t userShape;
        std::string title;
        std::string label;
    };
    const Case cases[] = {
        {"signed words skipped", "+metal impact, -wood heavy door", -1, "Impact Heavy Door", "Bloom"},
        {"one word", "glass", -1, "Glass", "Bloom"},
        {"at most three words", "a b c d", -1, "A B C", "Bloom"},
        {"only signed words: user shape", "+metal", 0, "Slow Swell", "Slow Swell"},
        {"only signed words: kind", "+metal", -1, "Bloom", "Bloom"},
        {"user shape index out of range", "", 3, "Bloom", "Bloom"},
    };
    // The title is built from keywords: words signed with + or - are dropped, at most three words
    // are kept, and each word is capitalised. With no unsigned word left, the title falls back to
    // the user shape name, then to the kind. The label ignores keywords and shows only the shape
    // or kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event = MakeEvent(EventKind::Bloom, c.keywords);
        event.userShapeIdx = c.userShape;
        EXPECT_EQ(project.EventTitle(event), c.title);
        EXPECT_EQ(EventDisplayLabel(project, event), c.label);
    }

    // A title never grows past 62 characters, and a full title takes no blank.
    Event event = MakeEvent(EventKind::Bloom);
    // The first word alone is 100 bytes and is cut to 62 ("X" plus 61). The title is then full, so
    // " second" is not appended.
    const std::string longKeywords = std::string(100, 'x') + " second";
    CopyText(event.keywords, longKeywords);
    EXPECT_EQ(std::string(project.EventTitle(event)), "X" + std::string(61, 'x'));
}

// EventTitle returns a char pointer. After four calls, the first pointer still reads "One", so a
// title held by a caller survives at least three later calls.
TEST(EventNames, FourTitlesStayValidTogether) {
    Project project;
    const Event events[] = {MakeEvent(EventKind::Spot, "one"), MakeEvent(EventKind::Spot, "two"),
                            MakeEvent(EventKind::Spot, "three"), MakeEvent(EventKind::Spot, "four")};
    const char* titles[4];
    for (int i = 0; i < 4; ++i) titles[i] = project.EventTitle(events[i]);
    EXPECT_STREQ(titles[0], "One");
    EXPECT_STREQ(titles[3], "Four");
}

TEST(EventNames, ProposedNames) {
    struct Case {
        const char* name;
        Event event;
        std::set<std::string> recipes;
        std::string expected;
    };
    // Copies an event, applies one change to it, and returns the copy, so each case can vary a
    // single field.
    auto with = [](Event event, auto change) {
        change(event);
        return event;
    };
    // The set holds the base name plus every numbered name from 2 to 99. With all of these taken,
    // the proposal gives up on the file words and falls back to "Body Bed".
    std::set<std::string> everyRainForestBed = {"Rain Forest Bed"};
    for (int n = 2; n <= 99; ++n) everyRainForestBed.insert("Rain Forest Bed " + std::to_string(n));
    const Event rainForest = with(MakeEvent(EventKind::Bed), [](Event& e) {
        e.pinnedFiles = {"/sfx/Rain_Loop_01.wav", "C:\\sfx\\Forest Night.wav", "/sfx/Wind.wav"};
    });

    const Case cases[] = {
        {"flat Spot", MakeEvent(EventKind::Spot), {}, "Body Spot"},
        {"flat Scatter is a wave", MakeEvent(EventKind::Scatter), {}, "Body Wave"},
        {"bed from its file names", rainForest, {}, "Rain Forest Bed"},
        {"bed name taken", rainForest, {"Rain Forest Bed", "Rain Forest Bed 2"}, "Rain Forest Bed 3"},
        {"every bed name taken", rainForest, everyRainForestBed, "Body Bed"},
        {"bed files without usable words",
         with(MakeEvent(EventKind::Bed), [](Event& e) { e.pinnedFiles = {"/a/01_st.wav", "/a/Mix2.wav"}; }), {},
         "Body Bed"},
        {"bed words are not repeated",
         with(MakeEvent(EventKind::Bed), [](Event& e) { e.pinnedFiles = {"/a/rain rain heavy.wav"}; }), {},
         "Rain Heavy Bed"},
        {"name taken gets a number", MakeEvent(EventKind::Spot), {"Body Spot"}, "Body Spot 2"},
        {"keywords, at most two, cut at a slash", MakeEvent(EventKind::Spot, "+big METAL/steel door, hinge"), {},
         "Body Metal Door"},
        {"dynamic weight", with(MakeEvent(EventKind::Spot), [](Event& e) { e.weight[10] = 0.9f; }), {},
         "Dynamic Spot"},
        {"offset moves the tone", with(MakeEvent(EventKind::Spot), [](Event& e) { e.weightOffset = 0.3f; }), {},
         "Air Spot"},
        {"offset clamps", with(MakeEvent(EventKind::Spot), [](Event& e) { e.weightOffset = -0.9f; }), {},
         "Sub Spot"},
        {"deep", with(MakeEvent(EventKind::Spot), [](Event& e) { e.weight.fill(0.2f); }), {}, "Deep Spot"},
        {"category of the palette filter",
         with(MakeEvent(EventKind::Spot), [](Event& e) { CopyText(e.libFilter, "Glass Breaks Vol 2"); }), {},
         "Body Crash"},
        {"recipe name without its tone word",
         with(MakeEvent(EventKind::Spot), [](Event& e) { CopyText(e.presetName, "Deep Thunder Roll"); }), {},
         "Body Thunder Roll"},
        {"longest filter word",
         with(MakeEvent(EventKind::Spot), [](Event& e) { CopyText(e.libFilter, "The Vendor_Qx Library"); }), {},
         "Body Vendor"},
        {"no palette filter marker",
         with(MakeEvent(EventKind::Fill), [](Event& e) { CopyText(e.libFilter, "~none~"); }), {}, "Body Fill"},
        {"only filler words", with(MakeEvent(EventKind::Bloom), [](Event& e) { CopyText(e.libFilter, "SFX Pack"); }),
         {}, "Body Bloom"},
    };
    // The predicate answers whether a candidate is already a recipe name. The first free candidate
    // is written into the 64-byte buffer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        c.event.AutoName(name, sizeof name,
                      [&](std::string_view candidate) { return c.recipes.contains(std::string(candidate)); });
        EXPECT_EQ(std::string(name), c.expected);
    }

    // A six-byte buffer holds five characters and the terminator, so "Body Spot" is cut to "Body
    // ".
    char small[6];
    MakeEvent(EventKind::Spot).AutoName(small, sizeof small);
    EXPECT_STREQ(small, "Body ");
}

// Words are cut to a byte count; a cut inside a character left a name (and
// the bounce file named after it) that is not UTF-8.
TEST(EventNames, NamesAreCutBetweenCharacters) {
    // The three named strings are multi-byte UTF-8 characters: e is 2 bytes, speaker is 4 bytes
    // and rain is 3 bytes.
    auto repeat = [](const char* character, int count) {
        std::string text;
        for (int k = 0; k < count; ++k) text += character;
        return text;
    };
    const std::string e = "\xC3\xA9", speaker = "\xF0\x9F\x94\x8A", rain = "\xE9\x9B\xA8";
    struct Case {
        const char* name;
        Event event;
        std::string expected;
    };
    Event bed = MakeEvent(EventKind::Bed);
    bed.pinnedFiles = {"/sfx/Rain" + repeat(speaker.c_str(), 10) + ".wav"};
    Event cjkBed = MakeEvent(EventKind::Bed);
    cjkBed.pinnedFiles = {"/sfx/" + repeat(rain.c_str(), 20) + ".wav"};
    // In both keyword cases the kept word is 29 bytes. "Porte" plus 12 e makes 5 + 24 bytes, and
    // "X" plus 7 speaker makes 1 + 28 bytes. One more whole character would pass the limit, so the
    // cut stops before it rather than inside it.
    const Case cases[] = {
        {"accents in a keyword", MakeEvent(EventKind::Spot, ("porte" + repeat(e.c_str(), 20)).c_str()),
         "Body Porte" + repeat(e.c_str(), 12)},
        {"emoji in a keyword", MakeEvent(EventKind::Spot, ("x" + repeat(speaker.c_str(), 10)).c_str()),
         "Body X" + repeat(speaker.c_str(), 7)},
        {"emoji in a bed's file name", bed, "Rain" + repeat(speaker.c_str(), 6) + " Bed"},
        {"CJK in a bed's file name", cjkBed, repeat(rain.c_str(), 10) + " Bed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        c.event.AutoName(name, sizeof name, [](std::string_view) { return false; });
        EXPECT_EQ(std::string(name), c.expected);
        EXPECT_TRUE(IsValidUtf8(name));
    }
    // The whole name cut to a small field, and a title to its 62 bytes.
    char small[9];
    MakeEvent(EventKind::Spot, ("x" + repeat(speaker.c_str(), 10)).c_str()).AutoName(small, sizeof small);
    EXPECT_EQ(std::string(small), "Body X");
    // Thirty rain characters are 90 bytes. Twenty of them make 60 bytes, and a twenty-first would
    // reach 63, past the title's 62.
    Project project;
    EXPECT_EQ(std::string(project.EventTitle(MakeEvent(EventKind::Bloom, repeat(rain.c_str(), 30).c_str()))),
              repeat(rain.c_str(), 20));
}

}  // namespace
}  // namespace korvel
