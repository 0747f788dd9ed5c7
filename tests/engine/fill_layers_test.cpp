/*
 * Tests the Fill layer builder through the shared build fixture. Each test builds one Fill event
 * against two palettes: "Big" holds twenty 30-second files, and "Small" holds the first four of
 * them. The tests check how many layers come back, their tones (the weight field), which files are
 * picked, and their start, length and fades. They also cover placeholder sketches, whether the
 * build's random generator or the project's draw counter moved, and the per-point gains from
 * BuildFillGain.
 */
#include "engine/fill_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "engine/build_events.h"
#include "engine/build_kinds.h"
#include "library/library.h"

namespace korvel {
namespace {

using test::MakeEvent;
using test::MakeFile;
using test::MakePalette;

// The build seed; a returned state equal to it shows the build generator was never advanced.
constexpr std::uint32_t kSeed = 31;

class FillTest : public ::testing::Test {
protected:
    Project project;
    std::vector<Palette> palettes;
    // The generator state returned by the most recent Build, compared against kSeed or a replayed
    // BuildRandom.
    std::uint32_t stateAfter = 0;

    void SetUp() override {
        std::vector<LibraryFile> files;
        for (int i = 0; i < 20; ++i) {
            std::string name = "amb";
            name += std::to_string(i);
            files.push_back(MakeFile(name, 30.0f, "/nowhere"));
            // Brightness falls as the index rises: amb0 is 0.95 and amb19 is 0.0, so "Small" (amb0
            // to amb3) runs from 0.95 down to 0.80.
            files.back().brightness = 0.05f * static_cast<float>(19 - i);
        }
        palettes = {MakePalette("Big", files)};
        std::vector<LibraryFile> small(files.begin(), files.begin() + 4);
        palettes.push_back(MakePalette("Small", small));
    }

    // Runs one event through BuildFillLayers and returns a copy of project.results; emptyPool true
    // yields sketch placeholders instead of files.
    std::vector<LayerResult> Build(const Event& event, bool emptyPool = false) {
        stateAfter = test::BuildOneEvent(project, palettes, kSeed, event, emptyPool, BuildFillLayers,
                                         /*anyPoolIsGroupPool=*/true);
        return project.results;
    }

    // Keeps result order, so the tones can be compared position by position.
    static std::vector<float> Tones(const std::vector<LayerResult>& layers) {
        std::vector<float> tones;
        for (const LayerResult& layer : layers) tones.push_back(layer.weight);
        return tones;
    }
};

void ExpectTones(const std::vector<float>& got, const std::vector<float>& want) {
    // Asserting the size first stops the loop from indexing past a short result.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}

TEST_F(FillTest, LayerCountsAndTones) {
    Event flat = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.5f);
    flat.spread = 0.1f;
    // The default plan gives three tones, 0.05 apart around 0.5.
    ExpectTones(Tones(Build(flat)), {0.45f, 0.5f, 0.55f});

    Event full = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.9f);
    // A rising weight curve; with spread 1 and hero set, the eight tones must run from exactly 0
    // to exactly 1.
    for (int i = 0; i < kCurvePoints; ++i) full.weight[i] = static_cast<float>(i) / 255.0f;
    full.spread = 1.0f;
    full.hero = true;  // a plan of 8
    const std::vector<LayerResult> eight = Build(full);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_NEAR(eight.front().weight, 0.0f, 1e-6f);
    EXPECT_NEAR(eight.back().weight, 1.0f, 1e-6f);

    Event five = flat;
    // An explicit layer count overrides the plan and spreads the tones evenly over 0 to 1 despite
    // spread 0.1: 0, 0.25, 0.5, 0.75, 1.
    five.fillLayers = 5;
    ExpectTones(Tones(Build(five)), {0.0f, 0.25f, 0.5f, 0.75f, 1.0f});
    for (const LayerResult& layer : project.results) {
        EXPECT_EQ(layer.procMode, 1);
        EXPECT_FALSE(layer.hasIntGain);
        EXPECT_TRUE(layer.hasFillGain);
    }
    EXPECT_FALSE(project.results[2].filepath.empty());  // the middle tone suits the files
}

TEST_F(FillTest, ACuratedPaletteIsUsedDarkestToBrightestWithoutADraw) {
    Event event = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.5f);
    event.spread = 1.0f;  // a plan of 6
    std::snprintf(event.libFilter, sizeof event.libFilter, "%s", "Small");
    const std::int32_t counter = project.drawCounter;
    const std::vector<LayerResult> layers = Build(event);
    // Six layers are planned, but the curated palette holds only four files, so four layers come
    // back.
    ASSERT_EQ(layers.size(), 4u);
    // Brightness falls with the index, so the darkest is amb3.
    EXPECT_EQ(layers[0].name, "amb3");
    EXPECT_EQ(layers[3].name, "amb0");
    // Four layers give tones in steps of one third.
    ExpectTones(Tones(layers), {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f});
    EXPECT_FLOAT_EQ(layers[0].sourceDuration, 30.0f);
    // Neither the draw counter nor the generator moves, because the curated order replaces the
    // random draw.
    EXPECT_EQ(project.drawCounter, counter);
    EXPECT_EQ(stateAfter, kSeed);
}

TEST_F(FillTest, TheFillDrawLeavesTheBuildGeneratorAlone) {
    Event event = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.5f);
    const std::int32_t counter = project.drawCounter;
    const std::vector<LayerResult> layers = Build(event);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(stateAfter, kSeed);
    // The Fill draw advances the project's draw counter once per layer (three here) but not the
    // build generator.
    EXPECT_EQ(project.drawCounter, counter + 3);
    // Pitch variation still draws from the build's generator.
    event.pitchVariation = 0.5f;
    Build(event);
    BuildRandom expected{kSeed};
    // With pitch variation the generator advances exactly as three Next calls from the seed would.
    for (int i = 0; i < 3; ++i) expected.Next();
    EXPECT_EQ(stateAfter, expected.state);
}

TEST_F(FillTest, SceneCrossfadeAndPlaceholders) {
    // Every Fill runs on by its crossfade and fades over it, linked to a
    // scene or not: an unlinked one must not end a frame short with no fade.
    struct Case {
        const char* name;
        std::int32_t sceneLink;
        std::int32_t frames;
        float fps;
        float crossfade;
    };
    // The expected crossfade is frames divided by fps, for example 12 / 24 = 0.5 s and 3 / 30 =
    // 0.1 s. With fps 0, 12 frames count as 12 s. The default Event crossfade is expected to be
    // one frame, 1/24 s.
    const std::vector<Case> cases = {
        {"linked, 12 frames at 24 fps", 0, 12, 24.0f, 0.5f},
        {"unlinked, the default frame at 24 fps", -1, Event{}.sceneCrossfade, 24.0f, 1.0f / 24.0f},
        {"unlinked, 3 frames at 30 fps", -1, 3, 30.0f, 0.1f},
        {"no crossfade asked", -1, 0, 24.0f, 0.0f},
        {"no rate: one frame a second", 0, 12, 0.0f, 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event event = MakeEvent(EventKind::Fill, 2.0f, 8.0f, 0.5f, 0.5f);
        event.sceneLink = c.sceneLink;
        event.sceneCrossfade = c.frames;
        project.fps = c.fps;
        const std::vector<LayerResult> layers = Build(event);
        ASSERT_FALSE(layers.empty());
        for (const LayerResult& layer : layers) {
            EXPECT_FLOAT_EQ(layer.startTime, 2.0f);
            // The start stays put while the length grows by the crossfade.
            EXPECT_FLOAT_EQ(layer.duration, 8.0f + c.crossfade);
            EXPECT_FLOAT_EQ(layer.fadeIn, c.crossfade);
            EXPECT_FLOAT_EQ(layer.fadeOut, c.crossfade);
        }
    }

    // An empty pool still yields the three planned layers, each a sketch as long as the event's 8
    // s.
    const std::vector<LayerResult> sketches = Build(MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.5f), true);
    ASSERT_EQ(sketches.size(), 3u);
    EXPECT_EQ(sketches[1].name, "[Sketch] Fill");
    EXPECT_TRUE(sketches[1].isSketch);
    EXPECT_FLOAT_EQ(sketches[1].sourceDuration, 8.0f);
}

// Tone 0.1 near the event's curve gets 1.3 at every gain point. Tone 0.9, far from it, gets 0.
// Tone 0.5 on a 0.5 event gets exactly 1.
TEST(BuildFillGain, NearTheCurveOneFarFromItZeroOuterTonesLifted) {
    const Event event = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.1f);
    LayerResult on, off, middle;
    BuildFillGain(event, 0.1f, 0.05f, on);
    BuildFillGain(event, 0.9f, 0.05f, off);
    const Event mid = MakeEvent(EventKind::Fill, 0.0f, 8.0f, 0.5f, 0.5f);
    BuildFillGain(mid, 0.5f, 0.05f, middle);
    EXPECT_TRUE(on.hasFillGain);
    for (int h = 0; h < kFillGainPoints; ++h) {
        EXPECT_NEAR(on.fillGain[h], 1.3f, 1e-5f);
        EXPECT_NEAR(off.fillGain[h], 0.0f, 1e-6f);
        EXPECT_NEAR(middle.fillGain[h], 1.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace korvel
