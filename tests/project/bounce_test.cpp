// Bouncing selected events into a Clip, its names, and reverting it.
#include "project/bounce.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dsp/limiter.h"
#include "engine/clip_event.h"
#include "engine/voice_sync.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "presets/user_folders.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
// Sample rate for the voices, the limiter and the exports; one second of voice is kRate frames.
constexpr int kRate = 48000;

TEST(BounceNames, ForbiddenCharactersControlsBrokenUtf8AndTrailingBlanksGo) {
    struct Case {
        const char* automatic;
        const char* name;
    };
    const Case cases[] = {
        {"Door Spot", "Door Spot"},
        {"Rain: \"Forest\" Bed  ", "Rain Forest Bed"},
        {"a/b\\c*d?e<f>g|h", "abcdefgh"},
        {"<>:?* \\/|\"  ", "Bounce"},
        {"", "Bounce"},
        {"Door\tSpot\x1b\n", "Door Spot"},
        {"Porte\xC3", "Porte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.automatic);
        EXPECT_EQ(BounceFileName(c.automatic), c.name);
    }
}

// UniqueBouncePath answers with a base name without extension, checking for folder/name.wav: with
// Hits.wav and Hits 2.wav present it skips to Hits 3, and once Hits through Hits 9999 all exist it
// returns an empty string.
TEST(BounceNames, TheNextFreeNameAndNoneWhenAllAreTaken) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(UniqueBouncePath(folder, "Hits"), "Hits");
    ASSERT_TRUE(test::WriteBytes(folder + "/Hits.wav", "x"));
    ASSERT_TRUE(test::WriteBytes(folder + "/Hits 2.wav", "x"));
    EXPECT_EQ(UniqueBouncePath(folder, "Hits"), "Hits 3");
    // Fills every candidate from Hits 3 up to Hits 9999, so no numbered name is left.
    for (int k = 3; k <= 9999; ++k) ASSERT_TRUE(test::WriteBytes(folder + "/Hits " + std::to_string(k) + ".wav", ""));
    EXPECT_EQ(UniqueBouncePath(folder, "Hits"), "") << "never the name of a file that exists";
}

// A built project of Spots at 10 s and 12 s with one second of voice each.
class BounceTest : public ::testing::Test {
protected:
    // Each test starts from the same global state: an empty project and undo history, a prepared
    // live engine, a cleared selection and pending-render request, then two Spot events whose
    // voices hold one second of constant 0.1 samples on the left channel.
    void SetUp() override {
        // A documents folder of its own: the test binaries run in parallel.
        documents_ = std::make_unique<test::TempDir>();
        const char* old = std::getenv("XDG_DOCUMENTS_DIR");
        // An unset variable is kept as an empty string.
        savedDocuments_ = old != nullptr ? old : "";
        setenv("XDG_DOCUMENTS_DIR", documents_->path().c_str(), 1);
        CurrentProject = Project{};
        ClearUndoHistory();
        PrepareVoices(LivePlaybackEngine, kRate, 4);
        PrepareLimiterSettings(LivePlaybackEngine.limiter, kRate);
        AppState& state = GlobalAppState;
        state.selectedEvents.clear();
        state.selectedEvent = -1;
        // Tab 3 rather than 0, so a test can see the bounce switch to tab 0.
        state.activeTab = 3;
        state.audioUpdateRequested.store(false);
        state.unsavedChanges = false;
        state.pendingRenderMode = 0;
        state.pendingRenderEvents.clear();
        state.playhead = 0.0f;
        // A bounce is refused on an unbuilt project, as the failure rows show, so the fixture
        // marks it built.
        CurrentProject.built = true;
        for (float time : {10.0f, 12.0f}) {
            const std::int32_t index = CurrentProject.AddEvent(time, KindValue(EventKind::Spot), 0.5f);
            Voice voice;
            // The voice is tied to its event by the index AddEvent returned.
            voice.eventIndex = index;
            voice.frameCount = kRate;
            voice.samplesL.assign(kRate, 0.1f);
            voice.startTime = time;
            voice.duration = 1.0f;
            AppendVoice(LivePlaybackEngine, std::move(voice), 0.04f, 0.05f);
        }
        // Marks the engine ready only once both voices are appended.
        LivePlaybackEngine.ready.store(true);
    }
    void TearDown() override {
        CurrentProject = Project{};
        ClearUndoHistory();
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        GlobalAppState.selectedEvents.clear();
        GlobalAppState.selectedEvent = -1;
        // One failure row leaves an export running; clearing it here keeps it from reaching later
        // tests.
        GlobalAppState.exportRunning.store(false);
        setenv("XDG_DOCUMENTS_DIR", savedDocuments_.c_str(), 1);
        // The temporary documents folder goes only after the variable points back to the saved
        // value.
        documents_.reset();
    }
    std::unique_ptr<test::TempDir> documents_;
    std::string savedDocuments_;
    static std::string Bounces() { return BouncesFolder(); }
    // Counts entries in the bounce folder; a missing or unreadable folder sets ec on the first
    // call and counts as zero.
    static std::size_t BounceFiles() {
        std::error_code ec;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(Bounces(), ec); !ec && it != fs::directory_iterator(); ++it) ++count;
        return count;
    }
};

TEST_F(BounceTest, TheSelectionBecomesAClipThatRevertsWhereItWasMoved) {
    // Both Spots selected: 10 s and 12 s, one second each.
    GlobalAppState.selectedEvents = {0, 1};
    BounceSelectionToClip();
    const Project& project = CurrentProject;
    ASSERT_EQ(project.events.size(), 1u);
    const Event& clip = project.events[0];
    EXPECT_TRUE(IsKind(clip.shape, EventKind::Clip));
    // The Clip takes the earliest source's time.
    EXPECT_FLOAT_EQ(clip.time, 10.0f);
    EXPECT_TRUE(clip.locked);
    EXPECT_TRUE(clip.usePinnedFile);
    EXPECT_EQ(clip.clipFadeIn, 0.0f);
    ASSERT_EQ(clip.bounceSource.size(), 2u);
    // Source times are kept relative to the Clip: 10 - 10 = 0 and 12 - 10 = 2.
    EXPECT_FLOAT_EQ(clip.bounceSource[0].time, 0.0f);
    EXPECT_FLOAT_EQ(clip.bounceSource[1].time, 2.0f);
    EXPECT_TRUE(fs::exists(clip.pinnedFile));
    EXPECT_FALSE(clip.pinnedFileId.empty());
    int channels = 0;
    const std::vector<float> written = test::ReadSoundFile(clip.pinnedFile, &channels);
    EXPECT_EQ(channels, 2);
    // Two channels of 144001 frames make 288002 samples.
    EXPECT_EQ(written.size(), 2u * (3 * kRate + 1)) << "10 s to 13 s, one frame more";
    EXPECT_NEAR(clip.duration, 3.0f, 0.01f) << "taken from the Clip's layer";
    // The bounce is a single undo step; afterwards the Clip alone is selected and tab 0 shown.
    EXPECT_EQ(UndoStack.size(), 1u);
    EXPECT_EQ(GlobalAppState.selectedEvents, (std::set<std::int32_t>{0}));
    EXPECT_EQ(GlobalAppState.activeTab, 0);
    for (const Voice& voice : LivePlaybackEngine.voices) EXPECT_EQ(voice.eventIndex, 0) << "the Spots' voices are gone";

    // Moving the Clip before reverting shows the sources are placed relative to it: 20 + 0 and 20
    // + 2 = 22.
    CurrentProject.events[0].time = 20.0f;
    RevertBounce(0);
    ASSERT_EQ(project.events.size(), 2u);
    EXPECT_FLOAT_EQ(project.events[0].time, 20.0f);
    EXPECT_FLOAT_EQ(project.events[1].time, 22.0f);
    // A revert queues a render of the restored events rather than rendering them at once.
    EXPECT_EQ(GlobalAppState.pendingRenderMode, 4);
    EXPECT_EQ(GlobalAppState.pendingRenderEvents, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(GlobalAppState.selectedEvents, (std::set<std::int32_t>{0, 1}));
    EXPECT_EQ(UndoStack.size(), 2u);

    // Each is a step of the history: both undone, the project is as saved.
    Undo();
    EXPECT_TRUE(GlobalAppState.unsavedChanges) << "the bounce is still there";
    Undo();
    EXPECT_FALSE(GlobalAppState.unsavedChanges) << "undone back to the saved state";
}

// Each row rebuilds the fixture, selects both Spots, sets up one refusing condition and checks
// that the bounce leaves events, undo history, voices and the bounce folder as they were.
TEST_F(BounceTest, FailuresChangeNothing) {
    struct Case {
        const char* name;
        void (*arrange)();
    };
    const Case cases[] = {
        {"every voice muted",
         [] {
             for (Voice& voice : LivePlaybackEngine.voices) voice.muted = true;
         }},
        {"an export runs", [] { GlobalAppState.exportRunning.store(true); }},
        {"not built", [] { CurrentProject.built = false; }},
        {"no valid selection", [] { GlobalAppState.selectedEvents = {7, -1}; }},
        {"every name taken",
         [] {
             // Fills the bounce folder with every name the bounce could pick from event 0's
             // automatic name: base.wav, then base 2.wav to base 9999.wav.
             fs::create_directories(Bounces());
             char automatic[64] = {};
             CurrentProject.events[0].AutoName(automatic, sizeof automatic);
             const std::string base = Bounces() + "/" + BounceFileName(automatic);
             test::WriteBytes(base + ".wav", "");
             for (int k = 2; k <= 9999; ++k) test::WriteBytes(base + " " + std::to_string(k) + ".wav", "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown then SetUp put the fixture back between rows, since the framework runs them
        // once for the whole test.
        TearDown();
        SetUp();
        GlobalAppState.selectedEvents = {0, 1};
        c.arrange();
        // Counted after arrange, since the every-name-taken row writes into the folder itself.
        const std::size_t filesBefore = BounceFiles();
        BounceSelectionToClip();
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_TRUE(UndoStack.empty());
        EXPECT_EQ(LivePlaybackEngine.voices.size(), 2u);
        EXPECT_EQ(BounceFiles(), filesBefore) << "no file written";
    }
}

// A Clip at 5 s made from a Spot at its start and a four-second Bed one second in: the Bed comes
// back at 5 + 1 = 6 s.
TEST_F(BounceTest, RevertingASpotAndABedLaysOutTheBedAndBuildsTheSpot) {
    test::TempDir dir;
    const std::string rain = dir.file("rain.wav");
    ASSERT_TRUE(test::WriteSoundFile(rain, test::MakeSine(200.0, 2.0, kRate), 1, kRate));
    Event spot = CurrentProject.events[0];
    spot.time = 0.0f;
    Event bed;
    bed.shape = KindValue(EventKind::Bed);
    bed.time = 1.0f;
    bed.duration = 4.0f;
    bed.pinnedFiles = {rain};
    Event clip;
    clip.shape = KindValue(EventKind::Clip);
    clip.time = 5.0f;
    clip.bounceSource = {spot, bed};
    CurrentProject.events = {clip};
    // No voices, so the revert starts from an empty engine.
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    LivePlaybackEngine.ready.store(true);

    RevertBounce(0);
    ASSERT_EQ(CurrentProject.events.size(), 2u);
    EXPECT_FLOAT_EQ(CurrentProject.events[1].time, 6.0f);
    bool bedLayer = false;
    for (const LayerResult& layer : CurrentProject.results) bedLayer = bedLayer || layer.eventIdx == 1;
    EXPECT_TRUE(bedLayer) << "the Bed's layers are laid out at once";
    EXPECT_EQ(GlobalAppState.pendingRenderMode, 4);
    EXPECT_EQ(GlobalAppState.pendingRenderEvents, (std::vector<std::int32_t>{0})) << "a build of the Spot only";
    EXPECT_FALSE(CurrentProject.events[1].pinnedFileIds.empty()) << "pinned files get their identities";

    // Not a bounced Clip, out of range, or while an export runs: nothing.
    CurrentProject.events.push_back(clip);
    // Index 0 is the restored Spot and 1 the Bed, neither a bounced Clip; 5 and -1 are out of
    // range. Index 2, the Clip pushed above, is refused only because an export runs.
    for (std::int32_t index : {0, 1, 5, -1}) RevertBounce(index);
    GlobalAppState.exportRunning.store(true);
    RevertBounce(2);
    // Three events and the single undo step of the first revert show that none of these calls
    // changed anything.
    EXPECT_EQ(CurrentProject.events.size(), 3u);
    EXPECT_EQ(UndoStack.size(), 1u);
}

// The project's mixdown as the export renders it, read back from the file.
std::vector<float> ExportedMix(const std::string& folder) {
    // Writes the mix as folder/mix.wav and expects ExportWAV to return 1 before the samples are
    // read back.
    ExportWavOptions options;
    options.baseName = "mix";
    const Project& project = CurrentProject;
    // As the export job does: the live engine's voices hand their samples
    // to the mix and are loaded again for an export.
    LoadPendingVoices(LivePlaybackEngine, project.results);
    EXPECT_EQ(ExportWAV(folder, project.results, LivePlaybackEngine, kRate, project.trackLayout, project.totalDuration,
                        options, -1.0f, -1.0f),
              1);
    return test::ReadSoundFile(folder + "/mix.wav");
}

// Two quiet Clip sounds, loudness-normalised as they play, bounced: what
// the project exports is the same before and after.
TEST_F(BounceTest, TheProjectSoundsTheSameAfterTheBounce) {
    // Rows vary where the sources sit, their group override and the faders, and where the project
    // ends; clipGroup is the group the bounced Clip must end up in, 2 when both sources override
    // to group 2.
    struct Case {
        const char* name;
        float times[2];
        std::int32_t groupOverride;       // of both sources
        std::array<float, 3> faders;      // the three group gains
        float projectEnd;                 // set after the sources are laid out
        std::int32_t clipGroup;
    };
    const Case cases[] = {
        {"normalisation on", {1.0f, 1.5f}, -1, {1.0f, 1.0f, 1.0f}, 30.0f, 1},
        {"a group fader at 0.5", {1.0f, 1.5f}, 2, {1.0f, 1.0f, 0.5f}, 30.0f, 2},
        {"starting before 0", {-0.5f, 0.25f}, -1, {1.0f, 1.0f, 1.0f}, 30.0f, 1},
        {"reaching past the end", {2.0f, 3.0f}, -1, {1.0f, 0.5f, 1.0f}, 3.5f, 1},
    };
    test::TempDir dir;
    const std::string sound = dir.file("tone.wav");
    // A 1.5 s mono 330 Hz tone, quiet enough for loudness normalisation to raise it.
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(330.0, 1.5, kRate, 1, 0.05), 1, kRate));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Project& project = CurrentProject;
        PlaybackEngine& engine = LivePlaybackEngine;
        // Drops the fixture's Spots and empties the engine, so only the two Clips below sound.
        project = Project{};
        PrepareVoices(engine, kRate, 0);
        GlobalAppState.projectSampleRate = kRate;
        project.normalizeLUFS = true;
        engine.groupGain = c.faders;
        for (float time : c.times) {
            Event event;
            event.shape = KindValue(EventKind::Clip);
            event.time = time;
            event.duration = 1.5f;
            event.groupOverride = c.groupOverride;
            event.intensity.fill(1.0f);
            CopyText(event.pinnedFile, sound);
            event.usePinnedFile = true;
            project.events.push_back(event);
            // Each Clip is built as soon as it is added, by its own index.
            BuildClipEvent(project, static_cast<std::int32_t>(project.events.size()) - 1, true);
        }
        for (std::int32_t index : {0, 1}) RenderEvent(index);
        project.built = true;
        project.totalDuration = c.projectEnd;
        for (const LayerResult& layer : project.results) {
            // With gains above 1.5, a bounce that lost the normalisation would differ well beyond
            // the tolerance below.
            ASSERT_GT(layer.normGain, 1.5f) << "the sources are levelled up as they play";
        }
        // Each row writes its before and after mixes into folders named by the row, so no export
        // overwrites another.
        const std::vector<float> before = ExportedMix(dir.file(std::string(c.name) + "/before"));

        GlobalAppState.selectedEvents = {0, 1};
        ASSERT_TRUE(BounceSelectionToClip());
        ASSERT_EQ(project.events.size(), 1u);
        const Event& clip = project.events[0];
        // In the starting-before-0 row the source at -0.5 s must not pull the Clip below 0.
        EXPECT_GE(clip.time, 0.0f) << "a Clip never starts before 0";
        EXPECT_EQ(EffectiveGroup(clip), c.clipGroup);
        ASSERT_EQ(project.results.size(), 1u);
        // The sources' gains are already in the bounced samples; a normGain above 1 here would
        // raise them a second time.
        EXPECT_EQ(project.results[0].normGain, 1.0f) << "the bounce plays at unity";
        // In the past-the-end row the later source reaches 3 + 1.5 = 4.5 s, yet the bounced layer
        // must stop at the project end of 3.5 s, within 1e-4.
        EXPECT_LE(clip.time + project.results[0].duration, c.projectEnd + 1e-4f);
        const std::vector<float> after = ExportedMix(dir.file(std::string(c.name) + "/after"));

        // Same length first, then one pass finds the largest sample difference and the loudest
        // sample of the original mix.
        ASSERT_EQ(after.size(), before.size());
        double worst = 0.0, loudest = 0.0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(after[i] - before[i])));
            loudest = std::max(loudest, static_cast<double>(std::fabs(before[i])));
        }
        EXPECT_GT(loudest, 0.05) << "the mix is not silent";
        EXPECT_LT(worst, 1e-4) << "largest difference of the exported mixes";
    }
}

}  // namespace
}  // namespace korvel
