/*
 * Builds the weight and intensity curves of events, makes short display titles from an event's
 * keywords, and proposes unique recipe names. The curve builders write all 256 points in place.
 * BuildShapeCurves picks a builder per kind, and EnsureDefaultIntensityCurve rebuilds the
 * raised-cosine intensity from the sync point. EventTitle copies up to three plain keywords into
 * one of four rotating static buffers; with no keywords it falls back to the user shape's name or
 * the kind's name. AutoName first tries a Bed name drawn from the pinned file names. Otherwise it
 * joins a tone word, read from the weight curve, to the first subject found and numbers the result
 * until the name check accepts it.
 */
#include "project/event_curves.h"

#include "presets/recipes.h"

// [SECTION] Curves
// [SECTION] Titles and labels
// [SECTION] Proposed names

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "library/name_words.h"
#include "project/fixed_text.h"

namespace korvel {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The casts to unsigned char keep bytes above 0x7F from reaching toupper/tolower as negative
// values, which is undefined.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Cut to `maxLength` bytes between characters: a name never ends in half
// an accented letter.
std::string Capitalised(std::string_view word, std::size_t maxLength) {
    std::string out(word.substr(0, Utf8PrefixLength(word, maxLength)));
    // The first byte is upper-cased and every later byte lower-cased, so "rAIN" becomes "Rain".
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i == 0 ? Upper(out[i]) : Lower(out[i]);
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

template <std::size_t N>
bool IsAnyOf(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view item) { return EqualsIgnoringCase(word, item); });
}

// Splits `text` at every byte of `separators`, dropping empty tokens.
std::vector<std::string_view> Tokens(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The loop runs to i == size so the last token is flushed. Tracing "a,,b" with ",": "a" is
    // pushed at i=1; at i=2, i equals start, so nothing is pushed; "b" is pushed at i=4.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
        if (i > start) out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// Keyword words in order, without the signed ('+' required, '-' excluded)
// ones, which name constraints rather than the sound.
std::vector<std::string_view> PlainKeywordWords(std::string_view keywords) {
    std::vector<std::string_view> words = Tokens(keywords, " ,");
    // w[0] is always readable because Tokens never returns empty tokens.
    std::erase_if(words, [](std::string_view w) { return w[0] == '+' || w[0] == '-'; });
    return words;
}

std::string_view KindName(int32_t kind) {
    // Stored shapes out of range are clamped: negatives read as Spot, and 7 or more read as Bed.
    return EventKindNames[static_cast<std::size_t>(std::clamp(kind, 0, kEventKindCount - 1))];
}

}  // namespace

// [SECTION] Curves

void FillCurve(CurvePoints& curve, float value) { curve.fill(value); }

// Raised cosine from lo to hi, peaking at fraction p of the event. With p=0.5, point 0 gives v=0,
// the point at f=0.5 gives v=1, and point 255 gives v=0 again. The thresholds near 0 and 1 turn it
// into a pure fall or a pure rise and avoid dividing by a tiny d or 1-d.
void ShapeCurve(CurvePoints& curve, float p, float lo, float hi) {
    const float d = std::clamp(p, 0.0f, 1.0f);
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = static_cast<float>(i) / 255.0f;
        float v;
        if (d < 0.001f) {
            v = (std::cos(f * kPi) + 1.0f) / 2.0f;
        } else if (d > 0.999f) {
            v = (1.0f - std::cos(f * kPi)) / 2.0f;
        } else if (f <= d) {
            v = (std::cos((1.0f - f / d) * kPi) + 1.0f) / 2.0f;
        } else {
            v = (std::cos((f - d) / (1.0f - d) * kPi) + 1.0f) / 2.0f;
        }
        curve[static_cast<std::size_t>(i)] = lo + v * (hi - lo);
    }
}

void RandomSpikeCurve(CurvePoints& curve, float a, float b, uint32_t seed) {
    uint32_t x = seed;
    for (float& point : curve) {
        x = x * 1103515245u + 12345u;
        const float c = static_cast<float>((x >> 16) & 0x7FFFu) / 32767.0f;
        point = c > 0.7f ? a + (c - 0.7f) / 0.3f * (b - a) : a;
    }
}

// syncFraction is read only for Bloom; weightCenter and spread matter only for Spot, Scatter and
// unknown kinds.
void BuildShapeCurves(int32_t kind, float weightCenter, float spread, CurvePoints& weight,
                      CurvePoints& intensity, float syncFraction) {
    switch (kind) {
        case KindValue(EventKind::Spot):
            weight.fill(weightCenter);
            intensity.fill(0.65f);
            break;
        case KindValue(EventKind::Bloom):
            weight.fill(0.5f);
            ShapeCurve(intensity, syncFraction, 0.0f, 1.0f);
            break;
        case KindValue(EventKind::Contour):
        case KindValue(EventKind::Fill):
            weight.fill(0.5f);
            intensity.fill(0.5f);
            break;
        case KindValue(EventKind::Scatter): {
            // The weight range is skewed upward: center 0.5 with spread 0.5 gives lo 0.4 and hi
            // 0.65.
            const float lo = std::clamp(weightCenter - 0.2f * spread, 0.0f, 1.0f);
            const float hi = std::clamp(weightCenter + 0.3f * spread, 0.0f, 1.0f);
            // The fixed seeds give every Scatter event the same spike positions.
            RandomSpikeCurve(weight, lo, hi, 42);
            RandomSpikeCurve(intensity, 0.15f, 0.8f, 137);
            break;
        }
        case KindValue(EventKind::Clip):
        case KindValue(EventKind::Bed):
            weight.fill(0.5f);
            intensity.fill(1.0f);
            break;
        // Stored shapes outside the listed kinds get flat curves at weightCenter and 0.5.
        default:
            weight.fill(weightCenter);
            intensity.fill(0.5f);
            break;
    }
}

void Event::EnsureDefaultIntensityCurve() {
    // Drawn, flat or user-shape curves are never overwritten here.
    if (userShapeIdx >= 0 || intensityMode != kIntensityFollowsSync) return;
    // The peak fraction is the sync point over the length: duration 4 and syncOffset 1 give 0.25.
    // A duration of zero or less centres it, and values outside 0..1 are clamped by ShapeCurve.
    const float peak = duration > 0.0f ? syncOffset / duration : 0.5f;
    ShapeCurve(intensity, peak, 0.0f, 1.0f);
}

// [SECTION] Titles and labels

const char* EventDisplayLabel(const Project& project, const Event& event) {
    // Only an index inside userShapes names the label; any other index falls back to the kind
    // name.
    const int32_t shape = event.userShapeIdx;
    if (shape >= 0 && static_cast<std::size_t>(shape) < project.userShapes.size()) {
        return project.userShapes[static_cast<std::size_t>(shape)].name;
    }
    // data() is safe to return as a C string because the view wraps a string literal from
    // EventKindNames.
    return KindName(event.shape).data();
}

const char* Project::EventTitle(const Event& event) const {
    constexpr std::size_t kTitleBytes = 64;
    // Text stops at 62 bytes, so the terminator always fits in the 64-byte buffer.
    constexpr std::size_t kTitleMax = 62;
    // UI thread only (timeline, events list). Four buffers, so a caller may
    // hold a few titles at once, as a row showing two events does.
    static char titles[4][kTitleBytes];
    static int nextTitle = 0;

    const std::vector<std::string_view> words = PlainKeywordWords(TextOf(event.keywords));
    if (words.empty()) return EventDisplayLabel(*this, event);

    // A returned title is overwritten after four more titles are made.
    char* title = titles[nextTitle];
    nextTitle = (nextTitle + 1) % 4;
    std::size_t length = 0;
    for (std::size_t w = 0; w < words.size() && w < 3; ++w) {
        // The space is added only while room remains, so a full title gets no trailing space.
        if (w > 0 && length >= 1 && length <= kTitleMax - 1) title[length++] = ' ';
        const std::size_t first = length;
        const std::string_view word = words[w];
        // The room left is 62 minus the length, never negative, and the cut falls on a character
        // boundary.
        const std::size_t taken = Utf8PrefixLength(word, kTitleMax - std::min(length, kTitleMax));
        for (std::size_t k = 0; k < taken; ++k) title[length++] = word[k];
        // Only each word's first byte is upper-cased; the rest stays as typed. Keywords "rain,
        // +heavy roof" give "Rain Roof".
        if (length > first) title[first] = Upper(title[first]);
    }
    title[length] = '\0';
    return title;
}

// [SECTION] Proposed names

namespace {

// Bed file-name tokens equal to these, ignoring case, are skipped.
constexpr std::array<std::string_view, 14> kBedStopWords = {
    "loop", "lp",   "st",   "mono",   "stereo",   "mix",  "final",
    "take", "edit", "master", "wav", "seamless", "long", "short"};

constexpr std::array<std::string_view, 14> kFilterFillers = {
    "SFX", "FX",  "Sound",   "Sounds", "Audio",  "The",    "Pro",
    "HD",  "Library", "Pack", "Series", "Vol", "Volume", "Edition"};

// The trailing spaces make a match strip the tone word together with its space.
constexpr std::array<std::string_view, 7> kToneWords = {"Sub ",    "Deep ",   "Heavy ",  "Body ",
                                                        "Bright ", "Air ",    "Dynamic "};

// Scatter is named "Wave" here, unlike EventKindNames.
constexpr std::array<std::string_view, kEventKindCount> kKindNamingWords = {
    "Spot", "Bloom", "Contour", "Fill", "Wave", "Clip", "Bed"};

// Empty text and "~none~" both count as no filter.
bool IsNoFilter(std::string_view filter) { return filter.empty() || filter == "~none~"; }

// The candidate itself when free, else with " 2" to " 99"; empty when all
// of them are taken.
std::string UniqueRecipeName(const std::string& candidate, const RecipeNameTaken& taken) {
    // With no checker, the candidate is returned unchanged.
    if (!taken || !taken(candidate)) return candidate;
    for (int n = 2; n <= 99; ++n) {
        char numbered[96];
        std::snprintf(numbered, sizeof numbered, "%s %d", candidate.c_str(), n);
        if (!taken(numbered)) return numbered;
    }
    // AutoName handles the empty result by falling back.
    return {};
}

// File name without folder (either slash, as projects move between
// systems) and without extension.
std::string_view FileStem(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // The check dot > 0 keeps names that start with a dot whole. For example,
    // "C:\\sfx\\Rain_Loop_01.wav" gives "Rain_Loop_01".
    if (dot != std::string_view::npos && dot > 0 && name != "..") name = name.substr(0, dot);
    return name;
}

// Takes at most two words across the pinned files, in order. Files "Rain_Loop_01.wav" and "forest
// ambience.wav" give "Rain Forest", since "Loop" is a stop word and "01" is too short.
std::string BedWords(const Event& event) {
    std::string words;
    int count = 0;
    for (const std::string& file : event.pinnedFiles) {
        for (std::string_view token : Tokens(FileStem(file), " _-.,()[]")) {
            if (token.size() < 3) continue;
            if (std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            if (IsAnyOf(token, kBedStopWords)) continue;
            const std::string word = Capitalised(token, 31);
            // This is a substring test, so "Rain" is skipped after "Rainfall" has been taken.
            if (words.find(word) != std::string::npos) continue;
            // Keeps words under 58 bytes, so the appended " Bed" still fits within 62.
            if (words.size() + 1 + word.size() >= 59) continue;
            if (!words.empty()) words += ' ';
            words += word;
            if (++count == 2) return words;
        }
    }
    return words;
}

const char* ToneWord(const Event& event) {
    float lo = 1.0f, hi = 0.0f, sum = 0.0f;
    for (float point : event.weight) {
        // weightOffset is applied and clamped exactly as the curve would be heard.
        const float v = std::clamp(point + event.weightOffset, 0.0f, 1.0f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
    }
    const float mean = sum / static_cast<float>(kCurvePoints);
    // A spread above 0.15 wins over the mean. A flat 0.5 weight with no offset has a mean of 0.5
    // and gives "Body".
    if (hi - lo > 0.15f) return "Dynamic";
    if (mean < 0.15f) return "Sub";
    if (mean < 0.3f) return "Deep";
    if (mean < 0.45f) return "Heavy";
    if (mean < 0.6f) return "Body";
    if (mean < 0.75f) return "Bright";
    return "Air";
}

std::string KeywordSubject(const Event& event) {
    std::string subject;
    int taken = 0;
    for (std::string_view token : PlainKeywordWords(TextOf(event.keywords))) {
        // Only the part before '/' is kept: "metal/impact" gives "Metal". A token starting with
        // '/' yields nothing and is skipped.
        const std::string word = Capitalised(token.substr(0, token.find('/')), 30);
        if (word.empty()) continue;
        const std::size_t grown = subject.size() + (subject.empty() ? 0 : 1) + word.size();
        // The subject stays under 62 bytes and holds at most two words.
        if (grown >= 62) break;
        if (!subject.empty()) subject += ' ';
        subject += word;
        if (++taken == 2) break;
    }
    return subject;
}

std::string CategorySubject(std::string_view filter) {
    if (IsNoFilter(filter)) return {};
    std::string lower(filter);
    for (char& c : lower) c = Lower(c);
    const CategoryRule* best = nullptr;
    std::size_t bestScore = 0;
    for (const CategoryRule& rule : CategoryRules()) {
        std::size_t score = 0;
        for (std::string_view word : Tokens(rule.keywords, "|")) {
            // Each rule scores the total length of its '|' keywords found in the lower-cased
            // filter. The keywords are used as stored.
            if (lower.find(word) != std::string::npos) score += word.size();
        }
        // The strict comparison keeps the first rule on ties, and a best score under 3 yields no
        // subject.
        if (best == nullptr || score > bestScore) {
            best = &rule;
            bestScore = score;
        }
    }
    return best != nullptr && bestScore >= 3 ? std::string(best->displayName) : std::string();
}

std::string RecipeSubject(std::string_view presetName) {
    for (std::string_view prefix : kToneWords) {
        // The comparison is case-sensitive and strips one prefix at most: "Deep Thunder" gives
        // "Thunder".
        if (presetName.starts_with(prefix)) {
            presetName.remove_prefix(prefix.size());
            break;
        }
    }
    return std::string(presetName);
}

std::string LongestFilterWord(std::string_view filter) {
    if (IsNoFilter(filter)) return {};
    std::string_view longest;
    for (std::string_view token : Tokens(filter, " _-/,.")) {
        if (token.size() <= 2 || IsAnyOf(token, kFilterFillers)) continue;
        // The first of equally long tokens wins.
        if (token.size() > longest.size()) longest = token;
    }
    return longest.empty() ? std::string() : Capitalised(longest, longest.size());
}

}  // namespace

void Event::AutoName(char* out, std::size_t size, const RecipeNameTaken& givenNameCheck) const {
    const Event& event = *this;
    // With no checker given, names are checked against RecipeListHasName.
    const RecipeNameTaken recipeNameTaken = givenNameCheck ? givenNameCheck : RecipeNameTaken(RecipeListHasName);
    if (out == nullptr || size == 0) return;
    auto write = [&](const std::string& name) {
        // Cuts at size - 1 on a character boundary, so the terminator always fits.
        const std::size_t count = Utf8PrefixLength(name, size - 1);
        name.copy(out, count);
        out[count] = '\0';
    };

    if (IsKind(event.shape, EventKind::Bed) && !event.pinnedFiles.empty()) {
        const std::string words = BedWords(event);
        if (!words.empty()) {
            const std::string name = UniqueRecipeName(words + " Bed", recipeNameTaken);
            // If no bed words are found or every number is taken, the general naming below runs
            // instead.
            if (!name.empty()) {
                write(name);
                return;
            }
        }
    }

    const std::string_view filter = TextOf(event.libFilter);
    std::string subject = KeywordSubject(event);
    // Subjects are tried in order: keywords, filter category, recipe name without its tone word,
    // longest filter word, then the kind word.
    if (subject.empty()) subject = CategorySubject(filter);
    if (subject.empty()) subject = RecipeSubject(TextOf(event.presetName));
    if (subject.empty()) subject = LongestFilterWord(filter);
    if (subject.empty()) {
        subject = kKindNamingWords[static_cast<std::size_t>(std::clamp(event.shape, 0, kEventKindCount - 1))];
    }

    const std::string whole = std::string(ToneWord(event)) + " " + subject;
    const std::string name = whole.substr(0, Utf8PrefixLength(whole, 63));
    const std::string unique = UniqueRecipeName(name, recipeNameTaken);
    // When " 2" to " 99" are all taken, the bare name is written even though it is in use.
    write(unique.empty() ? name : unique);
}

}  // namespace korvel
