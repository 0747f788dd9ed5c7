// The layer rows headless: the banned rule, mute, like and dislike with
// their voices, the volume field's floor, the audition, the one sound change
// a frame with its undo step, the channel-layout choice and the name cut.
#include "ui/timeline/layer_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "engine/layer_render.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "picture/video_player.h"
#include "playback/live_mixer.h"
#include "playback/mix_engine_fixture.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "support/voice_cap_cases.h"
#include "timeline_fixture.h"

namespace korvel {
namespace {

// Builds a one-second layer of event `event` on group track 0, starting at `start`. Its name is
// the path, and its fileId is "id-" plus the path, so a test that calls BanFile or AddPinnedFile
// passes "id-/a.wav" to match "/a.wav".
LayerResult Layer(std::int32_t event, const char* path, float start = 0.0f) {
    LayerResult layer;
    layer.eventIdx = event;
    layer.filepath = path;
    layer.fileId = std::string("id-") + path;
    layer.name = path;
    layer.startTime = start;
    layer.duration = 1.0f;
    layer.groupTrack = 0;
    return layer;
}

// Works on the global GlobalAppState, CurrentProject and LivePlaybackEngine. Reset runs both
// before and after each test so that solo, playback, job, bans, revision and voices do not carry
// from one test into the next.
class LayerRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetTimelineState();
        Reset();
    }
    void TearDown() override { Reset(); }
    // The voice list, both fade lists and the voice count are cleared while a VoiceListEdit is
    // alive, the same way the helpers below change the list.
    void Reset() {
        s.soloLayer = s.lastSoloLayer = -1;
        s.playing = false;
        BackgroundJob& job = s.backgroundJob;
        job.active.store(false);
        job.work = nullptr;
        // Empties the job's C-string label, so the label checks in the sound-change test only ever
        // see text that a started job wrote.
        job.label[0] = '\0';
        p.bannedFiles.clear();
        p.bannedFileIds.clear();
        // Revision starts at 0 so the tests can count it exactly; the banned-layer test expects 1
        // after the first change and 2 after the second.
        p.revision = 0;
        PlaybackEngine& engine = LivePlaybackEngine;
        engine.soloVoice = -1;
        SetEnginePlaying(engine, false);
        const VoiceListEdit edit(engine);
        engine.voices.clear();
        engine.voiceFadeIns.clear();
        engine.voiceFadeOuts.clear();
        engine.voiceCount.store(0);
    }
    // One voice per layer, in layer order, plus the extra ones given.
    void VoicesForLayers(std::vector<std::int32_t> extra = {}) {
        const VoiceListEdit edit(LivePlaybackEngine);
        // Puts the layer indices 0..n-1 at the front, in order, so the extras follow them. With
        // three layers and extra {-1, 9}, the list becomes {0, 1, 2, -1, 9}, which is five voices.
        for (std::size_t i = 0; i < p.results.size(); ++i) extra.insert(extra.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::int32_t>(i));
        for (std::int32_t layer : extra) {
            Voice v;
            v.resultIndex = layer;
            // A voice takes its layer's event when the index names a layer, and -1 otherwise.
            // Extras such as -1 or 9 therefore belong to no event.
            v.eventIndex = layer >= 0 && static_cast<std::size_t>(layer) < p.results.size()
                               ? p.results[static_cast<std::size_t>(layer)].eventIdx
                               : -1;
            LivePlaybackEngine.voices.push_back(v);
        }
    }
    // Gives the mute flags in voice order, which is the order VoicesForLayers built: layer voices
    // first, then extras.
    std::vector<bool> VoiceMutes() {
        std::vector<bool> out;
        for (const Voice& v : LivePlaybackEngine.voices) out.push_back(v.muted);
        return out;
    }
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// HoldBannedLayerMuted returns true only when it changes something. The first call mutes layer 0
// and its voice and raises the revision to 1. A repeat call, or a layer whose file is not banned,
// returns false and leaves the revision alone.
TEST_F(LayerRowsTest, ABannedLayerStaysMuted) {
    p.events = {test::MakeEvent(0, 2)};
    p.results = {Layer(0, "/a.wav"), Layer(0, "/b.wav")};
    VoicesForLayers();
    p.bannedFiles = {"/a.wav"};
    EXPECT_TRUE(HoldBannedLayerMuted(p, LivePlaybackEngine, 0));
    EXPECT_TRUE(p.results[0].muted);
    EXPECT_EQ(p.revision, 1);
    EXPECT_EQ(VoiceMutes(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(HoldBannedLayerMuted(p, LivePlaybackEngine, 0)) << "already muted: no new revision";
    EXPECT_FALSE(HoldBannedLayerMuted(p, LivePlaybackEngine, 1));
    EXPECT_EQ(p.revision, 1);

    // Muting is refused on a banned layer, with no undo step. On the unbanned layer 1 it mutes the
    // layer and its voice, raises the revision to 2 and pushes one step.
    ToggleLayerMute(p, LivePlaybackEngine, 0);
    EXPECT_TRUE(p.results[0].muted) << "its mute button does nothing";
    EXPECT_TRUE(UndoStack.empty());
    ToggleLayerMute(p, LivePlaybackEngine, 1);
    EXPECT_TRUE(p.results[1].muted);
    EXPECT_EQ(VoiceMutes(), (std::vector<bool>{true, true}));
    EXPECT_EQ(p.revision, 2);
    EXPECT_EQ(UndoStack.size(), 1u);
}

// The layer is unmuted but its voice stays silent because the event is muted. Index 5 names no
// layer, so the undo stack keeps only the first toggle's step.
TEST_F(LayerRowsTest, MuteKeepsAMutedEventsVoicesSilent) {
    p.events = {test::MakeEvent(0, 2)};
    p.events[0].muted = true;
    p.results = {Layer(0, "/a.wav")};
    p.results[0].muted = true;
    VoicesForLayers();
    ToggleLayerMute(p, LivePlaybackEngine, 0);
    EXPECT_FALSE(p.results[0].muted);
    EXPECT_EQ(VoiceMutes(), (std::vector<bool>{true})) << "the event is still muted";
    ToggleLayerMute(p, LivePlaybackEngine, 5);  // stale: nothing
    EXPECT_EQ(UndoStack.size(), 1u);
}

TEST_F(LayerRowsTest, LikeUnbansAndPinsAndUnlikeUnpins) {
    p.events = {test::MakeEvent(0, 2)};
    p.results = {Layer(0, "/a.wav")};
    VoicesForLayers();
    // BanFile mutes the layer on its own, as the assert checks. The voice is then muted by hand
    // below, so the like must also clear the voice's flag.
    p.BanFile("/a.wav", "id-/a.wav");
    ASSERT_TRUE(p.results[0].muted);
    HoldBannedLayerMuted(p, LivePlaybackEngine, 0);
    {
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices[0].muted = true;
    }
    const std::int32_t revision = p.revision;
    // One like undoes the ban: it unbans the file, unmutes the layer and its voice, raises the
    // revision and pins the file to the layer's event. A second like unpins it. Each like pushes
    // one undo step, so there are two.
    ToggleLayerLike(p, LivePlaybackEngine, 0);
    EXPECT_FALSE(p.IsFileBanned("/a.wav"));
    EXPECT_FALSE(p.results[0].muted);
    EXPECT_EQ(VoiceMutes(), (std::vector<bool>{false}));
    EXPECT_GT(p.revision, revision);
    EXPECT_TRUE(p.events[0].HasPinnedFile("/a.wav"));
    ToggleLayerLike(p, LivePlaybackEngine, 0);
    EXPECT_FALSE(p.events[0].HasPinnedFile("/a.wav"));
    EXPECT_EQ(UndoStack.size(), 2u);

    // A layer whose event is gone has nothing to pin to.
    p.results[0].eventIdx = 4;
    // With only one event, event index 4 does not exist, so the like pushes no undo step.
    ToggleLayerLike(p, LivePlaybackEngine, 0);
    EXPECT_EQ(UndoStack.size(), 2u);
}

// Layers 0 and 1 share "/a.wav", so disliking layer 0 mutes both layers and their voices (voices 0
// and 1). Layer 2's voice and the layerless extras (voices 3 and 4) stay unmuted.
TEST_F(LayerRowsTest, DislikeBansAndMutesEveryVoiceOfTheFile) {
    p.events = {test::MakeEvent(0, 2), test::MakeEvent(5, 2)};
    p.results = {Layer(0, "/a.wav"), Layer(1, "/a.wav"), Layer(1, "/b.wav")};
    VoicesForLayers({-1, 9});  // voices that lost their layer are left alone
    p.events[0].AddPinnedFile("/a.wav", "id-/a.wav");
    ToggleLayerDislike(p, LivePlaybackEngine, 0);
    EXPECT_TRUE(p.IsFileBanned("/a.wav"));
    EXPECT_FALSE(p.events[0].HasPinnedFile("/a.wav")) << "a liked file is unpinned first";
    EXPECT_TRUE(p.results[0].muted);
    EXPECT_TRUE(p.results[1].muted);
    EXPECT_FALSE(p.results[2].muted);
    EXPECT_EQ(VoiceMutes(), (std::vector<bool>{true, true, false, false, false}));

    // Disliking again unbans and unmutes this layer.
    ToggleLayerDislike(p, LivePlaybackEngine, 0);
    EXPECT_FALSE(p.IsFileBanned("/a.wav"));
    EXPECT_FALSE(p.results[0].muted);
    EXPECT_EQ(VoiceMutes()[0], false);
    EXPECT_EQ(UndoStack.size(), 2u);
}

// The shown value is dB with a floor: userVolume 0 shows -60 and 1 shows 0. The stored value is
// 10^(dB/20) after the drag is clamped to -24..+6. For example, a drag to 40 is clamped to 6 and
// stored as about 1.995. A drag to 3 stores about 1.413, and the voice gain becomes 0.7 × 0.5 ×
// 1.413 ≈ 0.494.
TEST_F(LayerRowsTest, VolumeFieldFloorAndRange) {
    struct Case {
        const char* name;
        float userVolume;
        float shownDb;
        float dragTo;  // what the field hands back
        float stored;
    };
    const Case cases[] = {
        // The drag clamps the shown -60 into -24..+6 first.
        {"silent layer shows the floor", 0.0f, -60.0f, -24.0f, std::pow(10.0f, -24.0f / 20.0f)},
        {"unity", 1.0f, 0.0f, 3.0f, std::pow(10.0f, 3.0f / 20.0f)},
        {"never above +6 dB", 1.0f, 0.0f, 40.0f, std::pow(10.0f, 6.0f / 20.0f)},
        {"never below -24 dB", 1.0f, 0.0f, -90.0f, std::pow(10.0f, -24.0f / 20.0f)},
    };
    // Each case starts fresh. unsavedChanges is cleared before the edit, so the later check proves
    // this edit set it. The field marks the project changed but adds no undo step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        p.events = {test::MakeEvent(0, 2)};
        p.results = {Layer(0, "/a.wav")};
        p.results[0].userVolume = c.userVolume;
        p.results[0].layerGain = 0.5f;
        p.results[0].weight = 0.9f;  // above 0.7: the voice gain tapers to 0.7
        VoicesForLayers({-1});
        EXPECT_NEAR(LayerVolumeDb(p.results[0]), c.shownDb, 1e-4f);
        s.unsavedChanges = false;
        SetLayerVolumeDb(s, p, LivePlaybackEngine, 0, c.dragTo);
        EXPECT_NEAR(p.results[0].userVolume, c.stored, 1e-5f);
        EXPECT_NEAR(LivePlaybackEngine.voices[0].gain, 0.7f * 0.5f * c.stored, 1e-5f);
        // The extra voice is bound to layer -1, so it keeps the Voice default gain of 1.
        EXPECT_FLOAT_EQ(LivePlaybackEngine.voices[1].gain, 1.0f) << "another layer's voice";
        EXPECT_TRUE(s.unsavedChanges);
        EXPECT_TRUE(UndoStack.empty());
    }
}

// The field's gain reached the voice records but not the values the mix
// reads, so a layer dragged down went on sounding as loud as before.
TEST_F(LayerRowsTest, TheVolumeFieldIsHeardInTheLiveMix) {
    // Builds a separate mix engine with two voices of constant samples, 0.25 and 0.1. Each case
    // sets only layer 0's volume, so only the 0.25 term scales. At -12 dB the factor is about
    // 0.251, giving kMonoGain × (0.063 + 0.1) × unity. The cases run in sequence on the same
    // engine and end at 0 dB, which gives back the unity sum.
    constexpr int kRate = 48000;
    constexpr float kMonoGain = 0.70710678f;  // a mono voice, centred
    const auto engine = test::MakeMixEngine(kRate);
    p.events = {test::MakeEvent(0, 2)};
    p.results = {Layer(0, "/a.wav"), Layer(0, "/b.wav")};
    const float samples[] = {0.25f, 0.1f};
    for (std::int32_t k = 0; k < 2; ++k) {
        Voice voice;
        voice.resultIndex = k;
        voice.eventIndex = 0;
        voice.duration = 1.0f;
        voice.frameCount = kRate;
        voice.samplesL.assign(kRate, samples[k]);
        // Both layers have identical default fields, so LayerVoiceGain of layer 0 also serves as
        // the unity reference for layer 1's voice.
        voice.gain = voice.baseGain = LayerVoiceGain(p.results[static_cast<std::size_t>(k)]);
        AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    }
    std::vector<float> left(1024), right(1024);
    // Each call mixes a new 1024-frame block and so advances the engine. Sample 1000 is read from
    // every block.
    const auto mixed = [&] {
        MixPlaybackBlock(*engine, left.data(), right.data(), 1024);
        return left[1000];  // past the transport's ramp
    };
    const float unity = LayerVoiceGain(p.results[0]);
    ASSERT_NEAR(mixed(), kMonoGain * (0.25f + 0.1f) * unity, 1e-5f);
    struct Case {
        float db;
        float gain;  // of the first layer's voice, relative to unity
    };
    for (const Case c : {Case{-12.0f, std::pow(10.0f, -12.0f / 20.0f)}, Case{6.0f, std::pow(10.0f, 6.0f / 20.0f)},
                         Case{0.0f, 1.0f}}) {
        SCOPED_TRACE(c.db);
        SetLayerVolumeDb(s, p, *engine, 0, c.db);
        EXPECT_NEAR(mixed(), kMonoGain * (0.25f * c.gain + 0.1f) * unity, 1e-5f) << "the next block is heard at the new volume";
    }
}

// The field set a voice to its layer's gain alone, so a loud voice its
// render had capped played up to twice as loud once its volume was touched.
TEST_F(LayerRowsTest, TheVolumeFieldKeepsTheCapTheRenderPutOnALoudVoice) {
    // In each case one overview peak bin is set to the case's peak, the fades come from `bounced`,
    // and the gain is scaled by the case's cap. LayerVoiceGain is evaluated again after the edit,
    // so the expected baseGain includes the new volume times the same cap. -6 dB stores about
    // 0.501, which is below 0.6.
    p.events = {test::MakeEvent(0, 2)};
    for (const test::VoiceCapCase& c : test::kVoiceCapCases) {
        SCOPED_TRACE(c.name);
        p.results = {Layer(0, "/a.wav")};
        Voice voice;
        voice.resultIndex = 0;
        voice.overviewPeak.fill(0.1f);
        voice.overviewPeak[3] = c.peak;
        KeepLargestOverviewPeak(voice);
        voice.ownFades = c.bounced;
        voice.gain = voice.baseGain = LayerVoiceGain(p.results[0]) * c.cap;
        {
            const VoiceListEdit edit(LivePlaybackEngine);
            LivePlaybackEngine.voices = {voice};
        }
        SetLayerVolumeDb(s, p, LivePlaybackEngine, 0, -6.0f);
        EXPECT_FLOAT_EQ(LivePlaybackEngine.voices[0].baseGain, LayerVoiceGain(p.results[0]) * c.cap);
        EXPECT_LT(p.results[0].userVolume, 0.6f);
    }
}

// The voices are pushed as {1, 0}, so layer 0's voice sits at index 1 and becomes the solo voice.
// The playhead jumps to the layer start of 1.0 s, and the engine position to 1.0 × sampleRate
// samples.
TEST_F(LayerRowsTest, AuditionSolosTheLayersVoiceAndMovesTheTransport) {
    p.events = {test::MakeEvent(0, 2)};
    p.results = {Layer(0, "/a.wav", 1.0f), Layer(0, "/b.wav", 4.0f), Layer(0, "/c.wav", 6.0f)};
    {
        // Voices out of layer order; layer 2 has none.
        const VoiceListEdit edit(LivePlaybackEngine);
        for (std::int32_t layer : {1, 0}) {
            Voice v;
            v.resultIndex = layer;
            LivePlaybackEngine.voices.push_back(v);
        }
    }
    VideoPlayer video;  // not loaded: nothing to seek
    EXPECT_TRUE(ToggleLayerRowAudition(s, p, LivePlaybackEngine, video, 0));
    EXPECT_EQ(LivePlaybackEngine.soloVoice.load(), 1);
    EXPECT_EQ(s.soloLayer, 0);
    EXPECT_EQ(s.lastSoloLayer, 0);
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(EnginePlaying(LivePlaybackEngine));
    EXPECT_FLOAT_EQ(s.playhead, 1.0f);
    EXPECT_EQ(LivePlaybackEngine.position.load(), static_cast<std::int64_t>(LivePlaybackEngine.sampleRate));

    // Layer 2 has no voice, so the audition returns false and the solo stays on layer 0. Clicking
    // layer 0 again returns false and clears the solo, but lastSoloLayer keeps 0 and playback
    // continues.
    EXPECT_FALSE(ToggleLayerRowAudition(s, p, LivePlaybackEngine, video, 2)) << "no voice: nothing starts";
    EXPECT_EQ(s.soloLayer, 0);
    EXPECT_FALSE(ToggleLayerRowAudition(s, p, LivePlaybackEngine, video, 0)) << "the second click stops it";
    EXPECT_EQ(s.soloLayer, -1);
    EXPECT_EQ(s.lastSoloLayer, 0);
    EXPECT_EQ(LivePlaybackEngine.soloVoice.load(), -1);
    EXPECT_TRUE(EnginePlaying(LivePlaybackEngine)) << "the engine keeps playing";
}

// StartSoundChange returns the index of the layer whose job it started, or -1. When several
// requests are set, previous wins over next, and next wins over another. An index beyond the two
// layers, or any request made while a job is active, starts nothing and pushes no undo step. A
// started job gets a label for its kind, is not cancellable and has progress -1.
TEST_F(LayerRowsTest, OneSoundChangeAFrameWithItsUndoStepOnlyWhenItStarts) {
    struct Case {
        const char* name;
        SoundChangeRequests requests;
        bool jobRunning;
        std::int32_t started;
        const char* label;
    };
    const Case cases[] = {
        {"previous wins over next", {.previous = 1, .next = 0, .another = 0}, false, 1, "Switching layer..."},
        {"next from history", {.next = 0, .another = 1}, false, 0, "Switching layer..."},
        {"another sound", {.another = 1}, false, 1, "Loading next sound..."},
        {"a removed layer starts nothing", {.previous = 7}, false, -1, ""},
        {"nothing asked", {}, false, -1, ""},
        {"refused while a job runs: no stray undo step", {.previous = 1}, true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // The undo history is cleared for each case because the stack size is checked as an
        // absolute 0 or 1.
        ClearUndoHistory();
        p.events = {test::MakeEvent(0, 2)};
        p.results = {Layer(0, "/a.wav"), Layer(0, "/b.wav")};
        s.backgroundJob.active.store(c.jobRunning);
        EXPECT_EQ(StartSoundChange(p, c.requests), c.started);
        EXPECT_EQ(UndoStack.size(), c.started >= 0 ? 1u : 0u);
        if (c.started >= 0) {
            EXPECT_STREQ(s.backgroundJob.label, c.label);
            EXPECT_FALSE(s.backgroundJob.cancellable);
            EXPECT_FLOAT_EQ(s.backgroundJob.progress.load(), -1.0f);
        }
    }
}

// The job body behind the previous-sound request: a live layer stores its
// sound at the end of the history before it steps back.
TEST_F(LayerRowsTest, PreviousFromALiveLayerStoresTheCurrentSound) {
    // The history holds only "/old.wav" at first. The job body is run directly on this thread. It
    // appends "/live.wav" as history[1], applies "/old.wav" and leaves historyPos at 0, so next
    // has the stored sound to go to. It also sets done.
    p.events = {test::MakeEvent(0, 2)};
    p.results = {Layer(0, "/live.wav")};
    SoundChoice old;
    old.name = old.filepath = "/old.wav";
    p.results[0].history = {old};
    ASSERT_TRUE(p.results[0].HasPreviousSound());
    ASSERT_EQ(StartSoundChange(p, {.previous = 0}), 0);
    ASSERT_TRUE(s.backgroundJob.work);
    s.backgroundJob.work();
    const LayerResult& layer = p.results[0];
    EXPECT_EQ(layer.filepath, "/old.wav");
    ASSERT_EQ(layer.history.size(), 2u);
    EXPECT_EQ(layer.history[1].filepath, "/live.wav");
    EXPECT_EQ(layer.historyPos, 0);
    EXPECT_TRUE(layer.HasNextSound()) << "next returns to the stored sound";
    EXPECT_TRUE(s.backgroundJob.done.load());
}

// "Next sound" that found nothing else re-applied the same file without a
// word; the status line now says so once the job has ended.
TEST_F(LayerRowsTest, NextSoundWithNoOtherCandidateSaysSoInTheStatusLine) {
    struct Case {
        const char* name;
        std::vector<std::string> library;
        const char* file;  // the layer's file afterwards
        bool says;         // the status line says there was no other sound
    };
    const Case cases[] = {
        {"only its own file", {"/live.wav"}, "/live.wav", true},
        {"no sound at all", {}, "/live.wav", true},
        {"another file", {"/other.wav"}, "/other.wav", false},
    };
    // The UI clock is fixed so that the one-second advance below decides when the frozen job ends.
    // SoundLibrary is global, so its palettes are saved here and restored after the loop.
    SetUiClockSeconds(10.0);
    const std::vector<Palette> saved = SoundLibrary.palettes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Palette palette;
        palette.name = "P";
        for (const std::string& path : c.library) {
            LibraryFile file;
            file.path = path;
            file.name = path.substr(1);
            file.duration = 2.0f;
            file.bandEnergies = {0.2f, 0.6f, 1.0f, 0.5f, 0.1f};
            file.spectralWeight = 0.45f;
            palette.files.push_back(file);
        }
        SoundLibrary.palettes = {palette};
        p.events = {test::MakeEvent(0, 2, 0, EventKind::Spot)};
        p.results = {Layer(0, "/live.wav")};
        s.statusMessage.clear();
        // Status message and time are cleared so that the check sees only what this job reported.
        s.statusTime = 0.0f;

        ASSERT_EQ(StartSoundChange(p, {.another = 0}), 0);
        s.backgroundJob.work();
        EXPECT_EQ(p.results[0].filepath, c.file);
        // The frozen job holds its bar a moment, then ends and reports.
        FrameRunningJob();
        AdvanceUiClock(1.0);
        FrameRunningJob();
        EXPECT_FALSE(s.backgroundJob.active.load());
        // The files do not exist: the placeholder report comes first.
        EXPECT_EQ(s.statusMessage == "No other sound for this layer", c.says) << s.statusMessage;
        // Nothing changed: "Previous sound" has nothing to go back to.
        EXPECT_EQ(p.results[0].HasPreviousSound(), !c.says);
    }
    SoundLibrary.palettes = saved;
}

// Both a listed file and an unlisted one report 0. Choosing the current value returns false and
// asks for no render. Choosing 2 stores it and sets the pending mode to kRenderRebuildAll. A value
// of 4 is rejected as out of range. The library's palettes are restored at the end.
TEST_F(LayerRowsTest, ChannelLayoutChoiceAsksForAFullRebuild) {
    Library& library = SoundLibrary;
    const std::vector<Palette> saved = library.palettes;
    Palette palette;
    palette.name = "P";
    LibraryFile file;
    file.path = "/surround.wav";
    palette.files = {file};
    library.palettes = {palette};
    EXPECT_EQ(FileChannelInterpretation(library, "/surround.wav"), 0);
    EXPECT_EQ(FileChannelInterpretation(library, "/unknown.wav"), 0);
    s.pendingRenderMode = 0;
    EXPECT_FALSE(ChooseChannelInterpretation(s, library, "/surround.wav", 0)) << "unchanged";
    EXPECT_EQ(s.pendingRenderMode, 0);
    EXPECT_TRUE(ChooseChannelInterpretation(s, library, "/surround.wav", 2));
    EXPECT_EQ(FileChannelInterpretation(library, "/surround.wav"), 2);
    EXPECT_EQ(s.pendingRenderMode, kRenderRebuildAll);
    s.pendingRenderMode = 0;
    EXPECT_FALSE(ChooseChannelInterpretation(s, library, "/surround.wav", 4)) << "out of range";
    library.palettes = saved;
}

// Width is measured by the given callback, here one unit per byte, so the "..." costs 3. "thunder"
// at width 6 leaves 3 bytes of text: "thu...". At width 2 even one letter does not fit, so the
// result is only "...". A three-byte name comes back whole even at width 1. A long name is cut to
// 60 bytes plus "...", which is 63.
TEST(LayerName, CutAtACharacterBoundary) {
    // One unit per byte, so a fit is a byte count.
    const auto bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
    struct Case {
        const char* name;
        std::string text;
        float width;
        std::string shown;
    };
    const std::string accented = "caf\xc3\xa9 wind";  // "café wind", é two bytes
    const Case cases[] = {
        {"fits", "wind", 10.0f, "wind"},
        {"short names stay whole", "abc", 1.0f, "abc"},
        {"cut from the end", "thunder", 6.0f, "thu..."},
        // 4 bytes left for text: "caf" plus half an é would be 4.
        {"never half a character", accented, 7.0f, "caf..."},
        {"nothing fits", "thunder", 2.0f, "..."},
        {"at most 63 bytes", std::string(100, 'a'), 80.0f, std::string(60, 'a') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitLayerName(c.text, c.width, bytes), c.shown);
    }
}

}  // namespace
}  // namespace korvel
