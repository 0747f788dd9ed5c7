#include "engine/candidate_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "engine/keyword_query.h"
#include "library/library.h"
#include "project/project.h"

namespace korvel {
namespace {

using test::MakeFile;
using test::MakePalette;

std::vector<std::string> PoolNames(const CandidatePool& pool) {
    std::vector<std::string> names;
    for (const LibraryFile* file : pool) names.push_back(file->name);
    return names;
}

// The worked example: one file against a Spot request of 1 s at tone 0.5.
float ScoreExample(const std::vector<KeywordTerm>& terms, const BandWeights* profile = nullptr,
                   float meanNoisiness = -1.0f, std::int32_t layersSoFar = 0) {
    LibraryFile file = MakeFile("door_slam", 1.2f);
    file.description = "heavy wooden";
    return ScoreSound(file, 0.5f, 1.0f, KindValue(EventKind::Spot), terms, 0.7f, profile, meanNoisiness,
                      layersSoFar);
}

TEST(ScoreSound, WorkedExampleUnkeyedKeyedAndUnmatched) {
    EXPECT_NEAR(ScoreExample({}), 59.08f, 0.05f);
    EXPECT_NEAR(ScoreExample({{"door", kKeywordOptional}}), 92.62f, 0.05f);
    EXPECT_NEAR(ScoreExample({{"wind", kKeywordOptional}}), 7.41f, 0.02f);
}

TEST(ScoreSound, KeywordGateAndStrengths) {
    struct Case {
        const char* name;
        std::vector<KeywordTerm> terms;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"required found only in the description passes", {{"wooden", kKeywordRequired}}, false},
        {"required missing everywhere rejects", {{"glass", kKeywordRequired}}, true},
        {"excluded found only in the path rejects", {{"lib", kKeywordExcluded}}, true},
        {"excluded missing passes", {{"glass", kKeywordExcluded}}, false},
        {"one-letter required never matches, so rejects", {{"a", kKeywordRequired}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float score = ScoreExample(c.terms);
        if (c.rejected) EXPECT_EQ(score, 0.0f);
        else EXPECT_GT(score, 0.0f);
    }
    // A name match counts more than a description match; only excluded
    // terms leave h at 0, so the score drops to 0.15 of the keyed value.
    EXPECT_GT(ScoreExample({{"door", kKeywordOptional}}), ScoreExample({{"wooden", kKeywordOptional}}));
    EXPECT_NEAR(ScoreExample({{"glass", kKeywordExcluded}}), ScoreExample({{"wind", kKeywordOptional}}), 1e-4f);
}

TEST(ScoreSound, SpectralWeightGateAndLayeringAndVariety) {
    LibraryFile far = MakeFile("far");
    far.spectralWeight = 0.95f;  // 0.45 from 0.8 w + 0.1 at w 0.5
    EXPECT_EQ(ScoreSound(far, 0.5f, 1.0f, 0, {}, 0.7f, nullptr, -1.0f, 0), 0.0f);

    // A mix that is already full where the file is loud costs score; one
    // that is thin there earns it.
    const BandWeights fullMid = {0.0f, 0.2f, 1.0f, 0.2f, 0.0f};
    const BandWeights fullAir = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_LT(ScoreExample({}, &fullMid), ScoreExample({}, &fullAir));

    // Three layers that all sound alike get the variety penalty.
    EXPECT_LT(ScoreExample({}, nullptr, 0.45f, 2), ScoreExample({}, nullptr, 0.45f, 1));
}

TEST(ScoreSound, BadNumbersNeverGiveANegativeOrNonFiniteScore) {
    LibraryFile file = MakeFile("odd");
    file.crestDb = std::numeric_limits<float>::quiet_NaN();
    file.duration = 0.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float duration : {0.0f, -3.0f, 1e30f, nan}) {
        for (std::int32_t kind = 0; kind < kEventKindCount; ++kind) {
            const float score = ScoreSound(file, 0.5f, duration, kind, {}, 0.5f, nullptr, -1.0f, 0);
            EXPECT_TRUE(std::isfinite(score) && score >= 0.0f) << duration << " kind " << kind;
        }
    }
    const LibraryFile plain = MakeFile("plain", 0.0f);
    EXPECT_TRUE(std::isfinite(ScoreSound(plain, 0.5f, 0.0f, 0, {}, 0.5f, nullptr, -1.0f, 0)));
}

TEST(ScoreCandidates, BansThresholdFallbackAndLimit) {
    std::vector<LibraryFile> files = {MakeFile("a"), MakeFile("b"), MakeFile("c")};
    files[0].fileId = "00000000000000aa";
    files[1].fileId = "";
    CandidatePool pool = {&files[0], &files[1], &files[2]};
    Project project;

    auto names = [&](float w, const std::vector<KeywordTerm>& terms, std::int32_t max) {
        std::vector<std::string> out;
        for (const ScoredCandidate& c : ScoreCandidates(project, pool, w, 1.0f, 0, terms, max, 0.5f, nullptr, -1.0f, 0))
            out.push_back(c.file->name);
        return out;
    };
    EXPECT_EQ(names(0.5f, {}, 8).size(), 3u);
    EXPECT_TRUE(names(0.5f, {}, 0).empty());
    EXPECT_EQ(names(0.5f, {}, 2).size(), 2u);

    // A banned id rejects the file whatever its path; a file without an id
    // is banned by path only.
    project.bannedFileIds = {"00000000000000aa"};
    project.bannedFiles = {"/elsewhere/a.wav", files[1].path};
    EXPECT_EQ(names(0.5f, {}, 8), std::vector<std::string>{"c"});
    project.bannedFiles.push_back(files[2].path);
    EXPECT_TRUE(names(0.5f, {}, 8).empty());
    project = Project{};

    // Every file lacks a required word: none comes back, not even as the
    // fallback.
    EXPECT_TRUE(ScoreCandidates(project, pool, 0.5f, 1.0f, 0, {{"glass", kKeywordRequired}}, 8, 0.5f, nullptr, -1.0f, 0)
                    .empty());

    // Scores at or below 5 are not kept unless the best is the fallback:
    // a query matching nothing scores near 7.4 for one file and far less
    // when the tone is off, so only the best one comes back.
    LibraryFile low = MakeFile("low");
    low.spectralWeight = 0.1f;
    CandidatePool mixed = {&low, &files[2]};
    const float lowScore = ScoreSound(low, 0.5f, 1.0f, 0, {{"wind", 0}}, 0.5f, nullptr, -1.0f, 0);
    ASSERT_GT(lowScore, 0.0f);
    ASSERT_LE(lowScore, 5.0f);
    const auto kept = ScoreCandidates(project, mixed, 0.5f, 1.0f, 0, {{"wind", 0}}, 8, 0.5f, nullptr, -1.0f, 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].file, &files[2]);
    const auto lowOnly = ScoreCandidates(project, CandidatePool{&low}, 0.5f, 1.0f, 0, {{"wind", 0}}, 8, 0.5f,
                                         nullptr, -1.0f, 0);
    ASSERT_EQ(lowOnly.size(), 1u);
    EXPECT_FLOAT_EQ(lowOnly[0].score, lowScore);

    EXPECT_TRUE(ScoreCandidates(project, {}, 0.5f, 1.0f, 0, {}, 8, 0.5f, nullptr, -1.0f, 0).empty());
}

TEST(ScoreCandidates, RepeatPenaltyComesBeforeTheBestAreTaken) {
    // Durations set the order: the longer, the lower the Spot fit.
    std::vector<LibraryFile> files;
    for (int i = 0; i < 5; ++i) files.push_back(MakeFile("f" + std::to_string(i), 1.0f + 0.3f * static_cast<float>(i)));
    CandidatePool pool;
    for (const LibraryFile& file : files) pool.push_back(&file);
    Project project;
    auto best = [&](const std::vector<UsedSound>& thisEvent, const std::vector<UsedSound>& inBuild, std::int32_t max) {
        const RepeatPenalty repeat(thisEvent, inBuild, 10.0f);
        std::vector<std::string> out;
        for (const ScoredCandidate& c :
             ScoreCandidates(project, pool, 0.5f, 1.0f, 0, {}, max, 0.5f, nullptr, -1.0f, 0, &repeat))
            out.push_back(c.file->name);
        return out;
    };
    const auto use = [&](int i, float time) { return UsedSound{files[static_cast<std::size_t>(i)].path, 0.0f, 1.0f, time, 0, {}}; };
    ASSERT_EQ(best({}, {}, 2), (std::vector<std::string>{"f0", "f1"}));
    // The two best already sound in the event: the next two take their place.
    EXPECT_EQ(best({use(0, 10.0f), use(1, 10.0f)}, {}, 2), (std::vector<std::string>{"f2", "f3"}));
    // Used nearby in the build, the best falls behind the others.
    EXPECT_EQ(best({}, {use(0, 11.0f)}, 2), (std::vector<std::string>{"f1", "f2"}));
    // Every file used in the event: nothing left, not even the fallback.
    std::vector<UsedSound> all;
    for (int i = 0; i < 5; ++i) all.push_back(use(i, 10.0f));
    EXPECT_TRUE(best(all, {}, 8).empty());
    // A required word no file holds: no fallback at all.
    const std::vector<UsedSound> first = {use(0, 10.0f)};
    const std::vector<UsedSound> none;
    const RepeatPenalty firstUsed(first, none, 10.0f);
    EXPECT_TRUE(ScoreCandidates(project, pool, 0.5f, 1.0f, 0, {{"glass", kKeywordRequired}}, 8, 0.5f, nullptr, -1.0f, 0,
                                &firstUsed)
                    .empty());
    // The spectral gate rejects every file: the fallback is the best one not
    // used, and it must hold the required word.
    files[1].name = "f1 glass";
    files[2].name = "f2 glass";
    for (LibraryFile& file : files) file.spectralWeight = 0.99f;
    const auto fallback = ScoreCandidates(project, pool, 0.0f, 1.0f, 0, {{"glass", kKeywordRequired}}, 8, 0.5f,
                                          nullptr, -1.0f, 0, &firstUsed);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].file, &files[1]);
}

TEST(UnmatchedKeywords, NamesEveryWordNoFileMatches) {
    std::vector<LibraryFile> files = {MakeFile("Door_Slam_01"), MakeFile("MetalHit")};
    files[1].description = "rusty gate";
    const CandidatePool pool = {&files[0], &files[1]};
    struct Case {
        const char* keywords;
        std::vector<std::string> unmatched;
    };
    const std::vector<Case> cases = {
        {"sword explosion", {"sword", "explosion"}},
        {"sword door", {"sword"}},  // named though another word found files
        {"door sword gate", {"sword"}},
        {"+hit", {}},              // by a case change in the name
        {"gate", {}},              // in the description
        {"sword -door", {"sword"}},  // excluded words are never named
        {"-sword", {}},
        {"x sword", {"sword"}},    // one letter never matches: not named
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        EXPECT_EQ(UnmatchedKeywords(pool, ParseKeywordQuery(c.keywords)), c.unmatched);
    }
    // No pool: the placeholders say it already.
    EXPECT_TRUE(UnmatchedKeywords({}, ParseKeywordQuery("sword")).empty());
}

TEST(KeywordPath, TheFoldersAboveTheLibraryAreLeftOut) {
    Palette scanned = MakePalette("Sounds", {MakeFile("a", 1.0f, "/home/engine/Sounds/Impacts"),
                                             MakeFile("b", 1.0f, "/home/engine/SoundsMore")});
    scanned.folder = "/home/engine/Sounds/";
    Palette saved = MakePalette("Picks", {MakeFile("c", 1.0f, "/home/engine/sfx/Impacts")});
    SetKeywordPathStarts(scanned);
    SetKeywordPathStarts(saved);
    EXPECT_EQ(KeywordPath(scanned.files[0]), "Impacts/a.wav");
    // Not below the folder (a name that only starts like it): the last
    // three components, as a saved selection's files.
    EXPECT_EQ(KeywordPath(scanned.files[1]), "engine/SoundsMore/b.wav");
    EXPECT_EQ(KeywordPath(saved.files[0]), "sfx/Impacts/c.wav");
    const KeywordTerm engine{"engine", kKeywordOptional};
    EXPECT_EQ(KeywordStrength(scanned.files[0], engine), 0);
    EXPECT_EQ(KeywordStrength(scanned.files[0], KeywordTerm{"impacts", kKeywordOptional}), 2);
}

TEST(GatherCandidateFiles, FiltersGroupsAndRenamedPalettes) {
    std::vector<Palette> palettes = {
        MakePalette("Impacts", {MakeFile("hit")}, 1),
        MakePalette("Winds", {MakeFile("wind")}, 0),
        MakePalette("Any", {MakeFile("tone")}, -1),
        MakePalette("Off", {MakeFile("off")}, -1),
    };
    palettes[0].name = "Hits";
    palettes[0].previousNames = {"Impacts"};
    palettes[3].enabled = false;

    struct Case {
        const char* name;
        std::int32_t group;
        const char* filter;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"no filter, group 1", 1, nullptr, {"hit", "tone"}},
        {"empty filter is no filter", 0, "", {"wind", "tone"}},
        {"any group takes every group", -1, nullptr, {"hit", "wind", "tone"}},
        {"~none~ gives nothing", -1, "~none~", {}},
        {"old name still selects the renamed palette", 1, "Impacts", {"hit"}},
        {"blanks trimmed, other group's palette left out", 1, " Winds , Any ", {"tone"}},
        {"case counts", -1, "hits", {}},
        {"runs of commas and blank items", -1, ",, ,Hits,,", {"hit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PoolNames(GatherCandidateFiles(palettes, c.group, c.filter)), c.files);
    }

    // A file in two palettes enters twice.
    palettes.push_back(MakePalette("Copy", {MakeFile("tone")}, -1));
    EXPECT_EQ(GatherCandidateFiles(palettes, 2, nullptr).size(), 2u);
}

TEST(RepetitionFactor, PenaltiesByCountAndDistance) {
    const std::string path = "/lib/a.wav";
    auto uses = [&](std::vector<float> times) {
        std::vector<UsedSound> list;
        for (float t : times) list.push_back({path, 0.0f, 1.0f, t, 0, {}});
        return list;
    };
    struct Case {
        const char* name;
        std::vector<UsedSound> thisEvent;
        std::vector<UsedSound> inBuild;
        std::uint64_t group;
        float factor;
    };
    std::vector<UsedSound> otherChannel = {{"/lib/a_R.wav", 0.0f, 1.0f, 10.0f, 77, {}}};
    const std::vector<Case> cases = {
        {"already in this event", uses({10.0f}), {}, 0, 0.0f},
        {"other channel of the same set in this event", otherChannel, {}, 77, 0.0f},
        {"same set in another event counts by path", {}, otherChannel, 77, 1.0f},
        {"empty build list", {}, {}, 0, 1.0f},
        {"used once 20 s away", {}, uses({30.0f}), 0, 0.75f},
        {"used twice, the nearer 4 s away", {}, uses({14.0f, 40.0f}), 0, 0.1f},
        {"used four times, the nearest 2 s away", {}, uses({12.0f, 30.0f, 40.0f, 50.0f}), 0, 0.03f},
        {"used once 8 s away", {}, uses({2.0f}), 0, 0.375f},
        {"other files only", {}, otherChannel, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(RepetitionFactor(path, c.thisEvent, c.inBuild, 10.0f, c.group), c.factor, 1e-6f);
        // The whole-pool form gives the same factor.
        LibraryFile file = MakeFile("a");
        file.mmGroup = c.group;
        EXPECT_NEAR(RepeatPenalty(c.thisEvent, c.inBuild, 10.0f).Factor(file), c.factor, 1e-6f);
        // Built up use by use, as a Scatter notes its grains, it agrees too.
        RepeatPenalty grown({}, {}, 10.0f);
        for (const UsedSound& use : c.inBuild) grown.Note(use, false);
        for (const UsedSound& use : c.thisEvent) grown.Note(use, true);
        if (c.thisEvent.empty()) EXPECT_NEAR(grown.Factor(file), c.factor, 1e-6f);
        else EXPECT_EQ(grown.Factor(file), 0.0f);
        // A pool place looked up before the uses were noted (a grain before)
        // follows them.
        const CandidatePool pool = {&file};
        RepeatPenalty placed({}, {}, 10.0f);
        EXPECT_EQ(placed.Factor(pool, 0), 1.0f);
        for (const UsedSound& use : c.inBuild) placed.Note(use, false);
        for (const UsedSound& use : c.thisEvent) placed.Note(use, true);
        EXPECT_EQ(placed.Factor(pool, 0), grown.Factor(file));
    }
}

// The same recording under another name (one identity) is the same sound:
// ruled out within the event, penalised across the build.
TEST(RepetitionFactor, OneIdentityIsOneSound) {
    LibraryFile copy = MakeFile("copy_of_a");
    copy.fileId = "00000000000000c1";
    const UsedSound original{"/lib/a.wav", 0.0f, 1.0f, 10.0f, 0, "00000000000000c1"};
    const UsedSound unrelated{"/lib/b.wav", 0.0f, 1.0f, 10.0f, 0, "00000000000000c2"};
    struct Case {
        const char* name;
        std::vector<UsedSound> thisEvent;
        std::vector<UsedSound> inBuild;
        float factor;
    };
    const std::vector<Case> cases = {
        {"the other name in this event", {original}, {}, 0.0f},
        {"the other name nearby in the build", {}, {original}, 0.075f},
        {"another recording", {unrelated}, {unrelated}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(RepetitionFactor(copy.path, c.thisEvent, c.inBuild, 10.0f, 0, copy.fileId), c.factor, 1e-6f);
        EXPECT_NEAR(RepeatPenalty(c.thisEvent, c.inBuild, 10.0f).Factor(copy), c.factor, 1e-6f);
        const CandidatePool pool = {&copy};
        RepeatPenalty placed({}, {}, 10.0f);
        EXPECT_EQ(placed.Factor(pool, 0), 1.0f);
        for (const UsedSound& use : c.inBuild) placed.Note(use, false);
        for (const UsedSound& use : c.thisEvent) placed.Note(use, true);
        EXPECT_NEAR(placed.Factor(pool, 0), c.factor, 1e-6f);
    }
    // A file without an identity is matched by path only.
    EXPECT_EQ(RepetitionFactor("/lib/other.wav", {original}, {}, 10.0f, 0, ""), 1.0f);
}

TEST(RepeatsARegion, TheSameStretchOfTheSameSound) {
    LibraryFile file = MakeFile("a");
    file.fileId = "00000000000000d1";
    const std::vector<UsedSound> used = {{"/lib/renamed.wav", 0.5f, 0.25f, 0.0f, 0, "00000000000000d1"}};
    struct Case {
        const char* name;
        float offset, length;
        bool repeats;
    };
    const std::vector<Case> cases = {
        {"same stretch under another name", 0.5f, 0.25f, true},
        {"within a few milliseconds", 0.502f, 0.249f, true},
        {"another stretch", 1.0f, 0.25f, false},
        {"same start, other length", 0.5f, 0.6f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RepeatsARegion(used, file, c.offset, c.length), c.repeats);
    }
    LibraryFile other = MakeFile("b");
    EXPECT_FALSE(RepeatsARegion(used, other, 0.5f, 0.25f));
}

TEST(FindSimilarSounds, ReferenceFirstThenNearestFive) {
    std::vector<LibraryFile> files;
    for (int i = 0; i < 8; ++i) {
        LibraryFile file = MakeFile("f" + std::to_string(i));
        file.brightness = 0.1f * static_cast<float>(i);
        files.push_back(file);
    }
    files[7].bandEnergies = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f};  // far away
    files[7].crestDb = 60.0f;
    CandidatePool pool;
    for (const LibraryFile& file : files) pool.push_back(&file);

    const CandidatePool similar = FindSimilarSounds(pool, files[3].path);
    ASSERT_EQ(similar.size(), 6u);
    EXPECT_EQ(similar[0], &files[3]);
    for (const LibraryFile* file : similar) EXPECT_NE(file, &files[7]);
    EXPECT_TRUE(similar[1] == &files[2] || similar[1] == &files[4]);

    EXPECT_EQ(FindSimilarSounds(pool, "/nowhere.wav"), pool);
    EXPECT_EQ(FindSimilarSounds(CandidatePool{&files[0]}, files[0].path), CandidatePool{&files[0]});
    EXPECT_TRUE(FindSimilarSounds({}, files[0].path).empty());
}

TEST(CosineSimilarity, LimitsAndDegenerateArrays) {
    const float a[3] = {1.0f, 2.0f, 3.0f};
    const float minusA[3] = {-1.0f, -2.0f, -3.0f};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    const float b[3] = {3.0f, 0.0f, 1.0f};
    EXPECT_NEAR(CosineSimilarity(a, a, 3), 1.0f, 1e-6f);
    EXPECT_EQ(CosineSimilarity(a, minusA, 3), 0.0f);
    EXPECT_EQ(CosineSimilarity(zero, a, 3), 0.0f);
    EXPECT_EQ(CosineSimilarity(a, b, 0), 0.0f);
    EXPECT_NEAR(CosineSimilarity(a, b, 3), 6.0f / std::sqrt(14.0f * 10.0f), 1e-6f);
}

}  // namespace
}  // namespace korvel
