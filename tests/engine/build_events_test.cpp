#include "engine/build_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "build_fixture.h"
#include "engine/build_kinds.h"
#include "engine/build_routines.h"
#include "engine/sound_history.h"
#include "library/library.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using test::MakeEvent;
using test::MakeFile;
using test::MakePalette;
using test::ScopedBuildSeed;

TEST(BuildRandom, FirstDrawsMatchTheGeneratorByHand) {
    // state = state * 1103515245 + 12345 (mod 2^32); u = (state >> 16) / 65535.
    BuildRandom random{1};
    EXPECT_FLOAT_EQ(random.Next(), 16838.0f / 65535.0f);
    EXPECT_EQ(random.state, 1103527590u);
    EXPECT_FLOAT_EQ(random.Next(), 38526.0f / 65535.0f);
    EXPECT_EQ(random.state, 2524885223u);
    EXPECT_FLOAT_EQ(random.Next(), 10113.0f / 65535.0f);
    // The top 16 bits all set read as exactly 1.
    BuildRandom top{0};
    top.state = 286434947u;  // steps to 0xFFFF0000
    EXPECT_EQ(top.Next(), 1.0f);
}

TEST(BuildRandom, SeedSourceIsReplaceable) {
    {
        const ScopedBuildSeed seed([] { return std::uint32_t{42}; });
        EXPECT_EQ(TakeBuildSeed(), 42u);
    }
    EXPECT_NEAR(static_cast<double>(TakeBuildSeed()), static_cast<double>(CalendarTimeSeed()), 2.0);
}

TEST(DrawWeighted, SortsThenDrawsOnlyWhenThereIsAChoice) {
    LibraryFile a = MakeFile("a"), b = MakeFile("b"), c = MakeFile("c");
    {
        std::vector<ScoredCandidate> one = {{&a, 3.0f}};
        BuildRandom random{7};
        EXPECT_EQ(DrawWeighted(one, random), 0u);
        EXPECT_EQ(random.state, 7u);  // no draw
    }
    {
        std::vector<ScoredCandidate> zeros = {{&a, 0.0f}, {&b, 0.0f}};
        BuildRandom random{7};
        EXPECT_EQ(DrawWeighted(zeros, random), 0u);
        EXPECT_EQ(random.state, 7u);
    }
    {
        // Sorted to c 2, a 1, b 1; u = 38526/65535 gives target 2.35, which
        // the running sum reaches at the second candidate.
        std::vector<ScoredCandidate> three = {{&a, 1.0f}, {&b, 1.0f}, {&c, 2.0f}};
        BuildRandom random{1103527590u};
        const std::size_t pick = DrawWeighted(three, random);
        EXPECT_EQ(three[0].file, &c);
        EXPECT_EQ(pick, 1u);
        EXPECT_EQ(random.state, 2524885223u);
    }
}

class PlanEventTest : public ::testing::Test {
protected:
    Project project;
    std::vector<Palette> palettes = {MakePalette("Beds", {MakeFile("bed")}, 0),
                                     MakePalette("Hits", {MakeFile("hit")}, 1),
                                     MakePalette("Any", {MakeFile("any")}, -1)};

    EventPlan Plan(const Event& event) {
        project.events = {event};
        BuildContext build(project, palettes);
        for (std::int32_t g = 0; g < kTrackGroupCount; ++g)
            build.groupPools[static_cast<std::size_t>(g)] = GatherCandidateFiles(palettes, g, nullptr);
        build.anyGroupPool = GatherCandidateFiles(palettes, -1, nullptr);
        return PlanEvent(build, 0);
    }
};

TEST_F(PlanEventTest, PlannedLayerCounts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        EventKind kind;
        float spread;
        float intensity;
        float scale;
        bool hero;
        std::int32_t fillLayers;
        std::int32_t planned;
        std::int32_t cap;
    };
    const std::vector<Case> cases = {
        {"calm, no spread", EventKind::Spot, 0.0f, 0.5f, 1.0f, false, 0, 3, 8},
        {"half spread rounds up", EventKind::Spot, 0.5f, 0.5f, 1.0f, false, 0, 5, 8},
        {"full spread and a strong peak", EventKind::Spot, 1.0f, 0.9f, 1.0f, false, 0, 7, 8},
        {"the peak counts after the scale", EventKind::Spot, 1.0f, 0.5f, 2.0f, false, 0, 7, 8},
        {"hero, capped", EventKind::Spot, 1.0f, 0.9f, 1.0f, true, 0, 8, 8},
        {"calm hero", EventKind::Bloom, 0.0f, 0.5f, 1.0f, true, 0, 5, 8},
        {"spread outside 0..1", EventKind::Spot, 7.0f, 0.5f, 1.0f, false, 0, 6, 8},
        {"spread not a number", EventKind::Spot, nan, 0.5f, 1.0f, false, 0, 3, 8},
        {"fill with fillLayers", EventKind::Fill, 0.1f, 0.5f, 1.0f, false, 12, 12, 12},
        {"fill without fillLayers", EventKind::Fill, 0.1f, 0.5f, 1.0f, false, 0, 3, 8},
        {"fill with two layers", EventKind::Fill, 1.0f, 0.9f, 1.0f, false, 2, 2, 2},
        {"fillLayers beyond the file's limit", EventKind::Fill, 0.0f, 0.5f, 1.0f, false, 99, 24, 24},
        {"fillLayers on a Spot is ignored", EventKind::Spot, 0.0f, 0.5f, 1.0f, false, 12, 3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event = MakeEvent(c.kind, 1.0f, 2.0f, c.intensity);
        event.spread = c.spread;
        event.intensityScale = c.scale;
        event.hero = c.hero;
        event.fillLayers = c.fillLayers;
        const EventPlan plan = Plan(event);
        EXPECT_EQ(plan.plannedLayers, c.planned);
        EXPECT_EQ(plan.layerCap, c.cap);
    }
}

TEST_F(PlanEventTest, PoolByFilterThenGroupThenAnyGroup) {
    struct Case {
        const char* name;
        EventKind kind;
        const char* filter;
        std::vector<std::string> pool;
    };
    const std::vector<Case> cases = {
        {"group pool (FX A)", EventKind::Spot, "", {"hit", "any"}},
        {"group pool (BG)", EventKind::Fill, "", {"bed", "any"}},
        {"filter within the group", EventKind::Spot, "Hits", {"hit"}},
        {"filter outside the group falls back to every group", EventKind::Spot, "Beds", {"bed"}},
        {"no palette", EventKind::Spot, "~none~", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event = MakeEvent(c.kind, 0.0f, 1.0f);
        std::snprintf(event.libFilter, sizeof event.libFilter, "%s", c.filter);
        std::vector<std::string> names;
        for (const LibraryFile* file : Plan(event).pool) names.push_back(file->name);
        EXPECT_EQ(names, c.pool);
    }
    // A group with no palette of its own takes the any-group pool.
    palettes = {MakePalette("Hits", {MakeFile("hit")}, 1)};
    const EventPlan plan = Plan(MakeEvent(EventKind::Bloom, 0.0f, 1.0f));
    ASSERT_EQ(plan.pool.size(), 1u);
    EXPECT_EQ(plan.pool[0]->name, "hit");
}

TEST_F(PlanEventTest, BandProfileMakesRoomForHeroes) {
    Event hero = MakeEvent(EventKind::Bloom, 2.0f, 4.0f);
    hero.hero = true;
    hero.weightCenter = 0.0f;
    Event plain = MakeEvent(EventKind::Spot, 0.0f, 4.0f);
    LayerResult sounding;
    sounding.eventIdx = 1;
    sounding.startTime = 0.0f;
    sounding.duration = 4.0f;
    sounding.weight = 1.0f;
    project.results = {sounding};
    project.events = {plain, hero};

    BuildContext build(project, palettes);
    const EventPlan forPlain = PlanEvent(build, 0);
    BandWeights heroBands, layerBands;
    ToneToBandWeights(0.0f, heroBands);
    ToneToBandWeights(1.0f, layerBands);
    for (int b = 0; b < kBandCount; ++b)
        EXPECT_NEAR(forPlain.bandProfile[b], layerBands[b] + 0.5f * 1.5f * heroBands[b], 1e-5f) << b;
    const EventPlan forHero = PlanEvent(build, 1);
    for (float v : forHero.bandProfile) EXPECT_EQ(v, 0.0f);
}

// [SECTION] Whole builds

class BuildEventsTest : public ::testing::Test {
protected:
    Project project;
    std::vector<Palette> palettes;
    ScopedBuildSeed seed;

    void SetUp() override {
        LibraryFile a = MakeFile("a");
        a.fileId = "00000000000000a1";
        palettes = {MakePalette("All", {a, MakeFile("b"), MakeFile("c")})};
    }

    Event Pinned(EventKind kind, float time, float duration, std::vector<std::string> paths) {
        // Calm: a Spot plans a single layer, so only the pinned files sound.
        Event event = MakeEvent(kind, time, duration, 0.2f);
        event.pinnedFiles = std::move(paths);
        return event;
    }

    LayerResult OldLayer(std::int32_t event) {
        LayerResult layer;
        layer.eventIdx = event;
        layer.name = "old";
        layer.filepath = "/old.wav";
        return layer;
    }

    std::vector<std::string> LayerNames(std::int32_t event) {
        std::vector<std::string> names;
        for (const LayerResult& layer : project.results)
            if (layer.eventIdx == event) names.push_back(layer.name);
        return names;
    }
};

TEST_F(BuildEventsTest, RangeSelectsEventsAndLockedOnesKeepTheirLayers) {
    project.events = {
        Pinned(EventKind::Spot, 8.0f, 4.0f, {"/lib/a.wav"}),   // overlaps [10, 20)
        Pinned(EventKind::Spot, 20.0f, 1.0f, {"/lib/b.wav"}),  // starts at the range's end
        Pinned(EventKind::Spot, 12.0f, 1.0f, {"/lib/c.wav"}),  // locked
        Pinned(EventKind::Spot, 0.0f, 1.0f, {"/lib/c.wav"}),   // before the range
    };
    project.events[2].locked = true;
    project.results = {OldLayer(0), OldLayer(1), OldLayer(2), OldLayer(3), OldLayer(99)};

    BuildEvents(project, palettes, -1, 10.0f, 20.0f, false, false);
    EXPECT_EQ(LayerNames(0), std::vector<std::string>{"a"});
    EXPECT_EQ(LayerNames(1), std::vector<std::string>{"old"});
    EXPECT_EQ(LayerNames(2), std::vector<std::string>{"old"});
    EXPECT_EQ(LayerNames(3), std::vector<std::string>{"old"});
    EXPECT_EQ(LayerNames(99), std::vector<std::string>{"old"});
    EXPECT_EQ(project.builtResultCount.load(), static_cast<std::int32_t>(project.results.size()));
    EXPECT_TRUE(project.built);

    // Without a range every unlocked event is rebuilt; the layer of an event
    // that does not exist stays.
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
    EXPECT_EQ(LayerNames(1), std::vector<std::string>{"b"});
    EXPECT_EQ(LayerNames(2), std::vector<std::string>{"old"});
    EXPECT_EQ(LayerNames(3), std::vector<std::string>{"c"});
    EXPECT_EQ(LayerNames(99), std::vector<std::string>{"old"});

    // One event: only its layers are replaced, locked or not.
    BuildEvents(project, palettes, 2, -1.0f, -1.0f, false, false);
    EXPECT_EQ(LayerNames(2), std::vector<std::string>{"c"});
    EXPECT_EQ(LayerNames(0), std::vector<std::string>{"a"});
    EXPECT_EQ(project.results.size(), 5u);

    // Keeping what exists adds beside it.
    BuildEvents(project, palettes, 0, -1.0f, -1.0f, true, true);
    EXPECT_EQ(LayerNames(0), (std::vector<std::string>{"a", "a"}));
}

TEST_F(BuildEventsTest, PinnedFilesFoundByIdOrPathAndMissingOnes) {
    Event event = Pinned(EventKind::Spot, 5.0f, 1.0f, {"/moved/away.wav", "/lib/b.wav", "/gone/x.wav"});
    event.pinnedFileIds = {"00000000000000a1"};  // shorter than the paths
    project.events = {event};
    BuildEvents(project, palettes, 0, -1.0f, -1.0f, false, false);

    ASSERT_EQ(project.results.size(), 3u);
    const LayerResult& byId = project.results[0];
    EXPECT_EQ(byId.filepath, "/lib/a.wav");
    EXPECT_EQ(byId.fileId, "00000000000000a1");
    EXPECT_EQ(byId.track, 0);
    EXPECT_EQ(byId.procMode, 2);
    EXPECT_EQ(project.results[1].filepath, "/lib/b.wav");
    EXPECT_EQ(project.results[1].track, 1);
    // An unreadable file gives the start of the file for the event's length
    // plus 15 %; on the event's time, cut 0.12 s past its end, with fades of
    // 12 % and 18 % of that.
    EXPECT_FLOAT_EQ(byId.startTime, 5.0f);
    EXPECT_FLOAT_EQ(byId.sourceDuration, 1.15f);
    EXPECT_FLOAT_EQ(byId.duration, 1.12f);
    EXPECT_FLOAT_EQ(byId.fadeIn, 0.12f * 1.12f);
    EXPECT_FLOAT_EQ(byId.fadeOut, 0.18f * 1.12f);

    const LayerResult& missing = project.results[2];
    EXPECT_EQ(missing.name, "x.wav");
    EXPECT_EQ(missing.filepath, "/gone/x.wav");
    EXPECT_TRUE(missing.fileId.empty());
    EXPECT_FLOAT_EQ(missing.sourceOffset, 0.0f);
    EXPECT_FLOAT_EQ(missing.sourceDuration, 0.0f);
    EXPECT_FLOAT_EQ(missing.startTime, 5.0f);
    EXPECT_FLOAT_EQ(missing.duration, 1.0f);
    EXPECT_FLOAT_EQ(missing.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(missing.fadeOut, 0.05f);
    EXPECT_EQ(missing.track, 2);
}

TEST_F(BuildEventsTest, PinnedFilesNeedAPoolAndTheLegacyFileIsTaken) {
    Event legacy = MakeEvent(EventKind::Fill, 0.0f, 3.0f);
    legacy.usePinnedFile = true;
    std::snprintf(legacy.pinnedFile, sizeof legacy.pinnedFile, "%s", "/lib/c.wav");
    Event noPool = Pinned(EventKind::Spot, 0.0f, 1.0f, {"/lib/a.wav"});
    std::snprintf(noPool.libFilter, sizeof noPool.libFilter, "%s", "~none~");
    project.events = {legacy, noPool};
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);

    EXPECT_EQ(project.events[0].pinnedFiles, std::vector<std::string>{"/lib/c.wav"});
    // The pinned layer comes first; the Fill's own layers follow it.
    ASSERT_EQ(LayerNames(0).front(), "c");
    // A Fill's pinned layer spans the event without fades.
    EXPECT_FLOAT_EQ(project.results[0].duration, 3.0f);
    EXPECT_FLOAT_EQ(project.results[0].fadeIn, 0.0f);
    EXPECT_FLOAT_EQ(project.results[0].fadeOut, 0.0f);
    // Without a pool the pinned file is skipped and the plan is sketched.
    EXPECT_EQ(LayerNames(1), std::vector<std::string>{"[Sketch] Spot"});
    EXPECT_TRUE(project.results.back().isSketch);
}

TEST_F(BuildEventsTest, AFixedSeedRepeatsTheBuildApartFromIds) {
    Event event = Pinned(EventKind::Spot, 5.0f, 1.0f, {"/lib/a.wav", "/lib/b.wav"});
    event.pitchVariation = 0.8f;
    project.events = {event, event};
    project.events[1].time = 9.0f;

    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
    const std::vector<LayerResult> first = project.results;
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
    ASSERT_EQ(project.results.size(), first.size());
    ASSERT_EQ(first.size(), 4u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(project.results[i].id, first[i].id);
        EXPECT_EQ(project.results[i].filepath, first[i].filepath);
        EXPECT_EQ(project.results[i].pitchVarShift, first[i].pitchVarShift);
        EXPECT_EQ(project.results[i].sourceDuration, first[i].sourceDuration);
        EXPECT_EQ(project.results[i].startTime, first[i].startTime);
    }
    // Each layer draws its own detune: the sequence runs on across layers.
    EXPECT_NE(first[0].pitchVarShift, first[1].pitchVarShift);
    EXPECT_NE(first[0].pitchVarShift, 0.0f);

    const ScopedBuildSeed other([] { return std::uint32_t{999}; });
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
    EXPECT_NE(project.results[0].pitchVarShift, first[0].pitchVarShift);
}

// Every event draws from its own stream of the build's seed: a build of one
// call per event (as the full build makes) gave identical events identical
// grains, and the seed is kept so that the build can be made again.
TEST_F(BuildEventsTest, OneSeedRepeatsItsBuildAndEveryEventDrawsItsOwn) {
    std::vector<LibraryFile> files;
    for (int i = 0; i < 10; ++i) files.push_back(MakeFile("grain" + std::to_string(i), 1.0f + 0.2f * static_cast<float>(i)));
    palettes = {MakePalette("Grains", files)};
    Event scatter = MakeEvent(EventKind::Scatter, 2.0f, 1.5f, 0.8f);
    scatter.pitchVariation = 0.5f;
    // A Spot beside them has files left for a re-roll.
    project.events = {scatter, scatter, MakeEvent(EventKind::Spot, 20.0f, 1.0f, 0.2f)};
    project.events[1].time = 12.0f;
    // The first grains relative to their event: where each starts and its
    // detune. (Later ones differ anyway: the files the event before used
    // change what is left to draw.)
    const auto grains = [&](std::int32_t event) {
        std::vector<std::pair<long, long>> out;
        const float start = project.events[static_cast<std::size_t>(event)].time;
        // In tenths of a millisecond and of a cent: the events' times round differently.
        for (const LayerResult& layer : project.results)
            if (layer.eventIdx == event)
                out.emplace_back(std::lround((layer.startTime - start) * 1e4f), std::lround(layer.pitchVarShift * 1e3f));
        std::sort(out.begin(), out.end());
        out.resize(std::min<std::size_t>(out.size(), 3));
        return out;
    };

    const std::uint32_t seed = 777;
    BuildEvents(project, palettes, 0, -1.0f, -1.0f, false, false, nullptr, &seed);
    BuildEvents(project, palettes, 1, -1.0f, -1.0f, true, true, nullptr, &seed);
    EXPECT_EQ(project.buildSeed, seed);
    ASSERT_EQ(grains(0).size(), 3u);
    ASSERT_EQ(grains(1).size(), 3u);
    EXPECT_NE(grains(0), grains(1)) << "two events of one build drew the same grains";

    // The recorded seed makes the whole build again, layer for layer.
    const std::uint32_t recorded = project.buildSeed;
    project.results.clear();
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, nullptr, &recorded);
    const std::vector<LayerResult> first = project.results;
    const auto firstGrains = grains(0);
    project.results.clear();
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, nullptr, &recorded);
    ASSERT_EQ(project.results.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(project.results[i].filepath, first[i].filepath);
        EXPECT_EQ(project.results[i].startTime, first[i].startTime);
        EXPECT_EQ(project.results[i].pitchVarShift, first[i].pitchVarShift);
    }
    EXPECT_NE(grains(0), grains(1));

    // A re-roll moves its own layer only, and repeats from the same record.
    const Project before = project;
    const auto spot = std::ranges::find_if(project.results, [](const LayerResult& layer) { return layer.eventIdx == 2; });
    ASSERT_NE(spot, project.results.end());
    const auto rolled = static_cast<std::int32_t>(spot - project.results.begin());
    ASSERT_TRUE(RerollLayer(project, rolled, palettes));
    const std::int32_t rolledEvent = 2;
    for (std::size_t i = 0; i < project.results.size(); ++i) {
        if (project.results[i].eventIdx == rolledEvent) continue;
        EXPECT_EQ(project.results[i].filepath, before.results[i].filepath) << i;
        EXPECT_EQ(project.results[i].startTime, before.results[i].startTime) << i;
    }
    EXPECT_EQ(project.buildSeed, recorded);
    Project again = before;
    ASSERT_TRUE(RerollLayer(again, rolled, palettes));
    const auto k = static_cast<std::size_t>(rolled);
    EXPECT_NE(project.results[k].filepath, before.results[k].filepath);
    EXPECT_EQ(again.results[k].filepath, project.results[k].filepath);
    EXPECT_EQ(again.results[k].sourceOffset, project.results[k].sourceOffset);
}

// Two events drawn in one call, from palettes of their own so that neither
// steers the other's choice, are each made again, alone and in the other
// order, from the seed the project records, also after an undo took a later
// build away: a stream shared past the first event, or a seed the undo left
// behind, would give other sounds.
TEST(BuildSeedTest, TwoEventsOfOneBuildAreMadeAgainFromTheRecordedSeed) {
    const ScopedBuildSeed fresh([] { return std::uint32_t{999}; });
    const auto palette = [](const char* name, const char* prefix) {
        std::vector<LibraryFile> files;
        for (int i = 0; i < 6; ++i)
            files.push_back(
                MakeFile(prefix + std::to_string(i), 1.0f + 0.3f * static_cast<float>(i), std::string("/") + name));
        return MakePalette(name, files);
    };
    const std::vector<Palette> palettes = {palette("A", "dust"), palette("B", "grit")};
    Project& project = CurrentProject;
    project = Project{};
    ClearUndoHistory();
    for (const char* filter : {"A", "B"}) {
        Event scatter = MakeEvent(EventKind::Scatter, 2.0f, 1.5f, 0.8f);
        scatter.pitchVariation = 0.5f;
        CopyText(scatter.libFilter, filter);
        project.events.push_back(scatter);
    }
    project.events[1].time = 12.0f;

    struct Grain {
        std::string file;
        long start;   // tenths of a millisecond from the event's time
        long detune;  // thousandths of a semitone
        long offset;  // tenths of a millisecond into the file
        auto operator<=>(const Grain&) const = default;
    };
    const auto grains = [&](std::int32_t event) {
        std::vector<Grain> out;
        const float time = project.events[static_cast<std::size_t>(event)].time;
        for (const LayerResult& layer : project.results) {
            if (layer.eventIdx != event) continue;
            const std::size_t slash = layer.filepath.find_last_of('/');
            out.push_back({layer.filepath.substr(slash + 1), std::lround((layer.startTime - time) * 1e4f),
                           std::lround(layer.pitchVarShift * 1e3f), std::lround(layer.sourceOffset * 1e4f)});
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto timing = [](std::vector<Grain> g) {
        for (Grain& grain : g) grain.file.clear();
        return g;
    };

    const std::uint32_t seed = 777;
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, nullptr, &seed);
    const std::vector<Grain> first = grains(0), second = grains(1);
    ASSERT_GT(first.size(), 3u);
    ASSERT_GT(second.size(), 3u);
    EXPECT_NE(timing(first), timing(second)) << "two events of one build drew the same grains";

    // A later build takes another seed; undoing it brings back the layers and
    // the seed they were drawn from.
    PushUndo("Build");
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
    ASSERT_EQ(project.buildSeed, 999u);
    ASSERT_NE(grains(0), first);
    Undo();
    ASSERT_EQ(grains(0), first);
    EXPECT_EQ(project.buildSeed, seed);

    const std::uint32_t recorded = project.buildSeed;
    BuildEvents(project, palettes, 1, -1.0f, -1.0f, false, false, nullptr, &recorded);
    BuildEvents(project, palettes, 0, -1.0f, -1.0f, false, false, nullptr, &recorded);
    EXPECT_EQ(grains(0), first);
    EXPECT_EQ(grains(1), second);
    project = Project{};
    ClearUndoHistory();
}

// A small library of kicks among other drums, and two recordings kept under
// two names each.
class BuildWordsTest : public ::testing::Test {
protected:
    Project project;
    ScopedBuildSeed seed;
    std::vector<Palette> palettes;

    void SetUp() override {
        std::vector<LibraryFile> files;
        for (const char* name : {"kick_soft", "kick_hard", "kick_room"}) files.push_back(MakeFile(name, 1.5f));
        for (int i = 0; i < 12; ++i) {
            files.push_back(MakeFile((i % 2 == 0 ? "snare_" : "sword_swing_") + std::to_string(i), 1.0f + 0.1f * static_cast<float>(i)));
            files.back().spectralFlux = 0.03f * static_cast<float>(i);
        }
        palettes = {MakePalette("Drums", files)};
    }

    std::vector<const LayerResult*> Layers(std::int32_t event) const {
        std::vector<const LayerResult*> out;
        for (const LayerResult& layer : project.results)
            if (layer.eventIdx == event) out.push_back(&layer);
        return out;
    }
};

TEST_F(BuildWordsTest, ARequiredWordIsNeverRelaxed) {
    const EventKind kinds[] = {EventKind::Spot, EventKind::Scatter, EventKind::Bloom, EventKind::Contour, EventKind::Fill};
    for (EventKind kind : kinds) {
        SCOPED_TRACE(KindValue(kind));
        // Loud and wide: more layers than there are kicks.
        Event event = MakeEvent(kind, 1.0f, 3.0f, 1.0f);
        event.spread = 1.0f;
        event.hero = true;
        CopyText(event.keywords, "+kick");
        project.events = {event};
        project.results.clear();
        std::vector<std::string> unmatched;
        BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, &unmatched);
        EXPECT_TRUE(unmatched.empty());
        int drawn = 0;
        for (const LayerResult* layer : Layers(0)) {
            if (layer->filepath.empty()) continue;
            ++drawn;
            EXPECT_NE(layer->name.find("kick"), std::string::npos) << layer->name;
        }
        EXPECT_GE(drawn, 1);

        // No file holds the word: one layer says so, and the word is named.
        CopyText(project.events[0].keywords, "+door snare");
        project.results.clear();
        unmatched.clear();
        BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, &unmatched);
        const std::vector<const LayerResult*> layers = Layers(0);
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0]->name, "(no match)");
        EXPECT_TRUE(layers[0]->filepath.empty());
        EXPECT_EQ(unmatched, std::vector<std::string>{"door"});
        EXPECT_EQ(project.events[0].unmatchedWords, "door");
    }
}

TEST_F(BuildWordsTest, EveryWordThatMatchedNoFileIsNamed) {
    Event event = MakeEvent(EventKind::Spot, 1.0f, 1.0f, 0.2f);
    CopyText(event.keywords, "door sword");
    project.events = {event, event};
    project.events[1].time = 5.0f;
    CopyText(project.events[1].keywords, "sword");
    std::vector<std::string> unmatched;
    BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false, &unmatched);
    EXPECT_EQ(unmatched, std::vector<std::string>{"door"});
    EXPECT_EQ(project.events[0].unmatchedWords, "door");
    EXPECT_EQ(project.events[1].unmatchedWords, "");
    const std::vector<const LayerResult*> layers = Layers(0);
    ASSERT_FALSE(layers.empty());
    EXPECT_NE(layers[0]->name.find("sword"), std::string::npos) << "the word found still leads: " << layers[0]->name;
}

TEST_F(BuildWordsTest, TheSameRecordingUnderTwoNamesSoundsOnceInAnEvent) {
    // Two recordings, each also kept as a copy under another name: the
    // identity the content hashing gave them is the same.
    std::vector<LibraryFile> files;
    for (int i = 0; i < 2; ++i) {
        for (const char* prefix : {"impact_", "copy_of_impact_"}) {
            files.push_back(MakeFile(prefix + std::to_string(i), 1.5f + 0.2f * static_cast<float>(i)));
            files.back().fileId = "00000000000000b" + std::to_string(i);
        }
    }
    palettes = {MakePalette("Impacts", files)};
    const EventKind kinds[] = {EventKind::Spot, EventKind::Scatter, EventKind::Bloom, EventKind::Contour};
    for (EventKind kind : kinds) {
        SCOPED_TRACE(KindValue(kind));
        Event event = MakeEvent(kind, 1.0f, 3.0f, 1.0f);
        event.spread = 1.0f;
        event.hero = true;
        project.events = {event};
        project.results.clear();
        BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
        std::set<std::string> ids;
        int drawn = 0;
        for (const LayerResult* layer : Layers(0)) {
            if (layer->filepath.empty()) continue;
            ++drawn;
            EXPECT_TRUE(ids.insert(layer->fileId).second) << layer->name << " sounds twice in the event";
        }
        EXPECT_GE(drawn, 1);
    }
}

// The finish gave every layer its level by position within its event, so a
// Scatter's 90th grain played at 1 / (1 + 0.3 × 89), 29 dB down, whatever the
// intensity. The grains keep the level the intensity where they fall gave
// them; the stacked kinds beside them still fall off by position.
TEST_F(BuildEventsTest, ScatterGrainsKeepTheirOwnLevelThroughTheFinish) {
    struct Case {
        const char* name;
        float from, to;  // the intensity curve, a ramp over the event
        float scale;
    };
    const Case cases[] = {
        {"flat and soft", 0.3f, 0.3f, 1.0f},
        {"flat and loud, scaled", 0.9f, 0.9f, 0.8f},
        {"rising", 0.2f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event scatter = MakeEvent(EventKind::Scatter, 2.0f, 6.0f);
        for (int i = 0; i < kCurvePoints; ++i)
            scatter.intensity[static_cast<std::size_t>(i)] = c.from + (c.to - c.from) * static_cast<float>(i) / 255.0f;
        scatter.intensityScale = c.scale;
        project.events = {scatter, Pinned(EventKind::Spot, 2.0f, 1.0f, {"/lib/a.wav", "/lib/b.wav"}),
                          Pinned(EventKind::Fill, 2.0f, 3.0f, {"/lib/c.wav", "/lib/a.wav"})};
        project.results.clear();
        BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);

        // A grain reads the intensity at its slot's middle: half a slot
        // (0.005 of the event) from where it starts, 0.015 for the last
        // slots' grains, which start no later than 98 % of the event.
        const float tolerance = 0.6f * std::fabs(c.to - c.from) * c.scale * 0.015f + 1e-5f;
        int grains = 0;
        std::vector<float> spot, fill;
        for (const LayerResult& layer : project.results) {
            if (layer.eventIdx == 1) spot.push_back(layer.layerGain);
            if (layer.eventIdx == 2) fill.push_back(layer.layerGain);
            if (layer.eventIdx != 0) continue;
            ++grains;
            const float p = (layer.startTime - 2.0f) / 6.0f;
            EXPECT_NEAR(layer.layerGain, 0.4f + 0.6f * SampleCurve256(scatter.intensity, p) * c.scale, tolerance)
                << "grain " << grains << " at " << layer.startTime << " s";
        }
        EXPECT_GE(grains, 20) << "enough grains that position would have faded them";
        ASSERT_GE(spot.size(), 2u);
        EXPECT_FLOAT_EQ(spot[0], 1.0f);
        EXPECT_FLOAT_EQ(spot[1], 1.0f / 1.3f);
        ASSERT_GE(fill.size(), 2u);
        EXPECT_FLOAT_EQ(fill[0], 1.0f);
        EXPECT_FLOAT_EQ(fill[1], 1.0f / 1.12f);
    }
}

TEST_F(BuildEventsTest, BadEventsBuildWithoutHarm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float duration : {0.0f, -4.0f, 1e30f, nan}) {
        SCOPED_TRACE(duration);
        Event event = Pinned(EventKind::Contour, 1.0f, duration, {"/lib/a.wav"});
        event.spread = -3.0f;
        event.syncOffset = 2.0f;
        event.pitchVariation = 1.0f;
        Event scatter = Pinned(EventKind::Scatter, 0.0f, duration, {"/lib/b.wav"});
        scatter.intensity.fill(0.0f);  // no grains: only the pinned layer
        project.events = {event, scatter};
        project.results.clear();
        BuildEvents(project, palettes, -1, -1.0f, -1.0f, false, false);
        EXPECT_EQ(project.results.size(), 2u);
    }
}

// The files out of reach a build meets change nothing but the events that
// meet them: each event is built one call after another from one seed and
// one set of job answers (as a list render builds), and is checked against
// what the same project gives drawn with no file checked, and, where that
// draw placed a layer on a file out of reach, against the draw from a
// library without those files. Cases where the pool holds files out of
// reach that the draw never meets show that such files are not taken out
// before drawing; the others that the redraw is the library's without them.
// (A Fill draws its files afresh at every build, so it has no draw to repeat.)
TEST(BuildOverFilesOutOfReach, OnlyAnEventThatMeetsOneIsDrawnAgainFromTheFilesThere) {
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<LibraryFile> files;
    for (int i = 0; i < 16; ++i) {
        LibraryFile file = MakeFile((i % 3 == 0 ? "door_" : "metal_") + std::to_string(i),
                                    0.4f + 0.35f * static_cast<float>(i % 7), folder);
        file.spectralWeight = 0.25f + 0.03f * static_cast<float>(i);
        file.bandEnergies = {0.1f * static_cast<float>(i % 4), 0.6f, 1.0f - 0.05f * static_cast<float>(i), 0.4f, 0.2f};
        files.push_back(file);
    }
    // Two palettes: an event that names the second draws from a pool of its
    // own, beside the one the others share.
    const std::vector<Palette> palettes = {
        MakePalette("Foley", std::vector<LibraryFile>(files.begin(), files.begin() + 12)),
        MakePalette("Metal", std::vector<LibraryFile>(files.begin() + 12, files.end()))};
    const auto event = [](EventKind kind, float time, float intensity, const char* words) {
        Event e = MakeEvent(kind, time, 1.5f, intensity, 0.3f + 0.05f * time / 4.0f);
        e.spread = 0.8f;
        CopyText(e.keywords, words);
        return e;
    };
    std::vector<Event> events = {event(EventKind::Spot, 0.0f, 0.9f, ""),    event(EventKind::Bloom, 4.0f, 0.6f, "metal"),
                                 event(EventKind::Scatter, 8.0f, 0.7f, ""), event(EventKind::Contour, 12.0f, 0.5f, ""),
                                 event(EventKind::Bloom, 16.0f, 0.9f, "door"), event(EventKind::Spot, 20.0f, 0.3f, "door"),
                                 event(EventKind::Spot, 24.0f, 0.9f, "")};
    CopyText(events[1].libFilter, "Metal");
    events[6].alloy = true;
    events[6].hero = true;

    // What a draw chose for each layer of `event`.
    const auto drawn = [](const Project& project, std::int32_t event) {
        std::vector<std::tuple<std::string, float, float, float, float, float, float>> out;
        for (const LayerResult& layer : project.results)
            if (layer.eventIdx == event)
                out.emplace_back(layer.filepath, layer.sourceOffset, layer.sourceDuration, layer.startTime,
                                 layer.duration, layer.pitchVarShift, layer.layerGain);
        return out;
    };
    struct Case {
        const char* name;
        std::set<int> outOfReach;
    };
    const std::vector<Case> cases = {
        {"every file there", {}},
        {"one file", {4}},
        {"another file", {11}},
        {"two files", {2, 15}},
        {"every other file", {1, 3, 5, 7, 9, 11, 13, 15}},
        {"the first half", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"all but two", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}},
    };
    int drawnAgain = 0;
    int keptBesideFilesOutOfReach = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> gone;
        std::vector<Palette> palettesThere = palettes;
        for (Palette& there : palettesThere) there.files.clear();
        for (int i = 0; i < 16; ++i) {
            const std::size_t p = i < 12 ? 0 : 1;
            const LibraryFile& file = palettes[p].files[static_cast<std::size_t>(i < 12 ? i : i - 12)];
            const std::string& path = file.path;
            std::error_code error;
            std::filesystem::remove_all(path, error);
            // A folder in the file's place: no user, root included, opens it as a sound.
            if (c.outOfReach.count(i) != 0) {
                ASSERT_TRUE(std::filesystem::create_directory(path));
                gone.insert(path);
            } else {
                ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(200.0 + 50.0 * i, 0.3, 48000), 1, 48000));
                palettesThere[p].files.push_back(file);
            }
        }
        const std::uint32_t seed = 4242;
        Project project;
        project.events = events;
        JobSourceAnswers answers;
        std::vector<std::string> missing;
        for (std::int32_t j = 0; j < static_cast<std::int32_t>(events.size()); ++j) {
            SCOPED_TRACE(j);
            const BuildScope scope = j == 0 ? BuildScope::kFirstOfEvents : BuildScope::kNextOfEvents;
            const Project before = project;
            BuildEvents(project, palettes, j, -1.0f, -1.0f, false, false, nullptr, &seed, &missing, nullptr, scope,
                        &answers);

            Project unchecked = before;
            BuildEvents(unchecked, palettes, j, -1.0f, -1.0f, false, false, nullptr, &seed, nullptr, nullptr, scope);
            auto expected = drawn(unchecked, j);
            ASSERT_FALSE(expected.empty());
            const bool metOne = std::ranges::any_of(expected, [&](const auto& layer) {
                return gone.count(std::get<0>(layer)) != 0;
            });
            if (metOne) {
                ++drawnAgain;
                Project withoutThem = before;
                BuildEvents(withoutThem, palettesThere, j, -1.0f, -1.0f, false, false, nullptr, &seed, nullptr,
                            nullptr, scope);
                expected = drawn(withoutThem, j);
            } else if (!gone.empty()) {
                ++keptBesideFilesOutOfReach;
            }
            EXPECT_EQ(drawn(project, j), expected);
        }
        for (const LayerResult& layer : project.results) EXPECT_EQ(gone.count(layer.filepath), 0u) << layer.name;
        // Each file out of reach named was met by a draw.
        for (const std::string& path : missing) EXPECT_EQ(gone.count(path), 1u) << path;
        EXPECT_EQ(missing.empty(), gone.empty());
    }
    EXPECT_GT(drawnAgain, 3);
    EXPECT_GT(keptBesideFilesOutOfReach, 3);
}

}  // namespace
}  // namespace korvel
