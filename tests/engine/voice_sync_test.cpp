/*
 * Tests how the playback engine's voices are kept in step with the project's layer results without
 * rendering them again. SyncVoicesToResults drops voices whose layers are gone, patches the rest
 * from their layers and either renders the missing few or asks for a background rebuild.
 * RemoveEventVoices renumbers voices after events are deleted, CheckRenderCacheIntegrity reports
 * mismatches on stderr, and the weight upkeep holds back while a job or export reads the layers.
 * Every test works on the shared globals CurrentProject, GlobalAppState, LivePlaybackEngine and
 * SoundLibrary, so each case resets them first.
 */
#include "engine/voice_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/layer_render.h"
#include "library/library.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "support/voice_cap_cases.h"

namespace korvel {
namespace {

// The same rate goes to the app state and to PrepareVoices in both SetUp and TearDown, so voices
// and project agree.
constexpr int kRate = 48000;
// Rendered voices get a computed azimuth; this one marks a voice that was
// patched in place rather than rendered again.
constexpr float kKeptMark = 42.0f;

// A layer for event `event` that needs no library file; tests change isSketch, procMode or name to
// turn it into a layer that rendering gives no voice.
LayerResult Placeholder(std::int32_t event, float start = 0.0f, float duration = 0.1f) {
    LayerResult layer;
    layer.isSketch = true;  // renders as silence: no file needed
    layer.eventIdx = event;
    layer.startTime = start;
    layer.duration = duration;
    return layer;
}

// The voice points at its layer by id, result index and event. Four frames of silence in the left
// channel give it a nonzero length, and the kKeptMark azimuth survives only if the voice is
// patched.
Voice VoiceOf(const LayerResult& layer, std::int32_t index) {
    Voice voice;
    voice.resultId = layer.id;
    voice.resultIndex = index;
    voice.eventIndex = layer.eventIdx;
    voice.azimuth = kKeptMark;
    voice.samplesL.assign(4, 0.0f);
    voice.frameCount = 4;
    return voice;
}

// SetUp is also called by hand inside case loops, because gtest runs it only once per test while
// each case needs fresh globals.
class VoiceSyncTest : public testing::Test {
protected:
    // The tests assert exact voice counts right after this, relying on PrepareVoices with 0 to
    // leave the live engine with no voices.
    void SetUp() override {
        CurrentProject = Project{};
        GlobalAppState.projectSampleRate = kRate;
        GlobalAppState.audioUpdateRequested.store(false);
        GlobalAppState.backgroundJob.cancel.store(false);
        PrepareVoices(LivePlaybackEngine, kRate, 0);
    }
    // Palettes are cleared here because two tests install one, and a later test must not find
    // those files.
    void TearDown() override {
        CurrentProject = Project{};
        SoundLibrary.palettes.clear();
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        GlobalAppState.audioUpdateRequested.store(false);
    }
    // `events` events with one layer each; the first `voiced` have voices.
    static void BuiltProject(int events, int voiced) {
        CurrentProject.events.resize(static_cast<std::size_t>(events));
        for (int e = 0; e < events; ++e) CurrentProject.results.push_back(Placeholder(e, static_cast<float>(e)));
        for (int e = 0; e < voiced; ++e)
            AppendVoice(LivePlaybackEngine, VoiceOf(CurrentProject.results[static_cast<std::size_t>(e)], e), 0.0f, 0.0f);
    }
    // Stderr is captured because the tests compare the exact line the check prints, not just its
    // result.
    static std::string CheckOutput(bool& result) {
        testing::internal::CaptureStderr();
        result = CheckRenderCacheIntegrity();
        return testing::internal::GetCapturedStderr();
    }
};

// Many missing voices are not rendered inside the undo (a 2,000-event
// delete undone froze the window for seconds): the full rebuild is asked of
// the frame, which runs it in the background, and the voices already there
// keep playing meanwhile.
TEST_F(VoiceSyncTest, UndoRendersFewEventsOneByOneAndAsksForAFullRebuildForMany) {
    // The limits follow max(10, a quarter of the events): with 40 events that is 10, so 10 missing
    // render one by one and 11 ask for a rebuild; with 100 events it is 25, so 25 render and 26 do
    // not.
    struct Case {
        int events, missing;
        bool fullRebuild;
    };
    for (const Case c : {Case{40, 10, false}, Case{40, 11, true}, Case{100, 25, false}, Case{100, 26, true}}) {
        SCOPED_TRACE(testing::Message() << c.events << " events, " << c.missing << " missing");
        SetUp();
        BuiltProject(c.events, c.events - c.missing);
        SyncVoicesToResults();
        const PlaybackEngine& engine = LivePlaybackEngine;
        // After a rebuild request only the kept voices remain, for example 40 − 11 = 29. Otherwise
        // every event has a voice again, for example 40.
        ASSERT_EQ(engine.voices.size(), static_cast<std::size_t>(c.fullRebuild ? c.events - c.missing : c.events));
        int kept = 0;
        for (const Voice& voice : engine.voices) kept += voice.azimuth == kKeptMark ? 1 : 0;
        // Rendered voices get a computed azimuth, so counting kKeptMark shows the kept voices were
        // patched rather than rendered again.
        EXPECT_EQ(kept, c.events - c.missing) << "patched, not rendered again";
        EXPECT_EQ(GlobalAppState.audioUpdateRequested.load(), c.fullRebuild)
            << "the lists match afterwards, or the background rebuild is asked for";
    }
}

// Layers that rendering gives no voice by rule were counted as missing, so
// every undo rendered their events again (all voices silent meanwhile) and,
// past max(10, a quarter of the events), ran the full rebuild.
TEST_F(VoiceSyncTest, UndoAndRedoRenderNothingForLayersThatGetNoVoiceByRule) {
    // Each procMode and name pair describes a layer with no file that rendering skips by rule.
    struct Case {
        const char* name;
        std::int32_t procMode;
        const char* layerName;
    };
    const Case cases[] = {
        {"Scatter grain with no match", 2, "(no match)"},
        {"Fill layer without a file", 1, "fill"},
        {"alloy layer with no primary", 3, "alloy"},
    };
    for (const Case& c : cases) {
        // Twelve events give twelve silent layers, past max(10, 12 / 4 = 3) = 10. Counting them as
        // missing would have asked for the full rebuild, while one event tests the one-by-one
        // path.
        for (const int events : {1, 12}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << events << " events");
            SetUp();
            ClearUndoHistory();
            CurrentProject.built = true;
            CurrentProject.events.resize(static_cast<std::size_t>(events));
            for (int e = 0; e < events; ++e) {
                CurrentProject.events[static_cast<std::size_t>(e)].shape = KindValue(EventKind::Scatter);
                // Each event gets a voiced placeholder at e seconds and a silent layer half a
                // second later, so results alternate voiced and silent.
                CurrentProject.results.push_back(Placeholder(e, static_cast<float>(e)));
                LayerResult silent = Placeholder(e, static_cast<float>(e) + 0.5f);
                silent.isSketch = false;  // no file and no placeholder
                silent.procMode = c.procMode;
                silent.name = c.layerName;
                CurrentProject.results.push_back(silent);
            }
            // Only the even indices, the placeholders, get voices, each keyed by its own result
            // index.
            for (std::size_t i = 0; i < CurrentProject.results.size(); i += 2)
                AppendVoice(LivePlaybackEngine, VoiceOf(CurrentProject.results[i], static_cast<std::int32_t>(i)), 0.0f,
                            0.0f);
            // The snapshot is taken before the gain edit, so Undo restores the old gain and Redo
            // restores 0.5. Each step is followed by a sync, as the application does.
            PushUndo("Edit");
            CurrentProject.events[0].gain = 0.5f;  // an edit that renders nothing
            for (void (*step)() : {Undo, Redo}) {
                step();
                SyncVoicesToResults();
                const PlaybackEngine& engine = LivePlaybackEngine;
                ASSERT_EQ(engine.voices.size(), static_cast<std::size_t>(events));
                for (const Voice& voice : engine.voices) EXPECT_EQ(voice.azimuth, kKeptMark) << "rendered again";
                EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load());
            }
            EXPECT_FLOAT_EQ(CurrentProject.events[0].gain, 0.5f) << "redo brought the edit back";
        }
    }
    // The history is cleared so later tests do not inherit this test's snapshots.
    ClearUndoHistory();
}

TEST_F(VoiceSyncTest, UndoDropsGoneVoicesAndPatchesTheOthersFromTheirLayers) {
    // Only event 1 has a layer. The voice made from Placeholder(0) is expected to be dropped, and
    // the stale voice, with wrong index 7 and event 0, to be patched back onto layer 0.
    CurrentProject.events.resize(2);
    CurrentProject.events[1].gain = 0.5f;
    CurrentProject.events[1].muted = true;
    LayerResult layer = Placeholder(1, 3.0f, 2.0f);
    layer.deconOffset = 0.25f;
    layer.weight = 0.85f;  // taper 0.7
    layer.layerGain = 0.5f;
    CurrentProject.results = {layer};
    LayerResult gone = Placeholder(0);
    AppendVoice(LivePlaybackEngine, VoiceOf(gone, 0), 0.3f, 0.4f);
    Voice stale = VoiceOf(layer, 7);
    stale.eventIndex = 0;
    AppendVoice(LivePlaybackEngine, stale, 0.1f, 0.2f);

    SyncVoicesToResults();
    const PlaybackEngine& engine = LivePlaybackEngine;
    ASSERT_EQ(engine.voices.size(), 1u);
    const Voice& voice = engine.voices[0];
    EXPECT_EQ(voice.resultIndex, 0);
    EXPECT_EQ(voice.eventIndex, 1);
    // The start is 3.0 plus deconOffset 0.25, giving 3.25. The base gain is the 0.7 taper times
    // layerGain 0.5, giving 0.35, while the event's own gain and mute go to separate fields.
    EXPECT_FLOAT_EQ(voice.startTime, 3.25f);
    EXPECT_FLOAT_EQ(voice.duration, 2.0f);
    EXPECT_FLOAT_EQ(voice.baseGain, 0.35f);
    EXPECT_FLOAT_EQ(voice.eventGain, 0.5f);
    EXPECT_TRUE(voice.muted) << "the event is muted";
    EXPECT_FLOAT_EQ(engine.voiceFadeIns[0], 0.1f) << "fades move with their voice";
    EXPECT_FLOAT_EQ(engine.voiceFadeOuts[0], 0.2f);
}

// A patch gave every voice its layer's gain without the cap its render put
// on a loud voice: a voice kept through an undo or a stopped build played up
// to twice as loud as the same layer rendered again.
TEST_F(VoiceSyncTest, APatchKeepsTheCapTheRenderPutOnALoudVoice) {
    // Each shared case puts a louder peak in bin 7 over a floor of 0.1 and says whether the voice
    // applies its own fades. The patched gain must be 0.35 times the cap VoicePeakCap gives for
    // that peak and flag.
    for (const test::VoiceCapCase& c : test::kVoiceCapCases) {
        SCOPED_TRACE(c.name);
        CurrentProject.events.resize(1);
        LayerResult layer = Placeholder(0, 1.0f, 2.0f);
        layer.weight = 0.85f;  // taper 0.7
        layer.layerGain = 0.5f;
        CurrentProject.results = {layer};
        // All three lists are cleared together because this loop does not call SetUp, and the fade
        // lists stay index-aligned with the voices.
        LivePlaybackEngine.voices.clear();
        LivePlaybackEngine.voiceFadeIns.clear();
        LivePlaybackEngine.voiceFadeOuts.clear();
        Voice voice = VoiceOf(layer, 0);
        voice.overviewPeak.fill(0.1f);
        voice.overviewPeak[7] = c.peak;
        KeepLargestOverviewPeak(voice);
        voice.ownFades = c.bounced;
        AppendVoice(LivePlaybackEngine, voice, 0.1f, 0.1f);

        SyncVoicesToResults();
        ASSERT_EQ(LivePlaybackEngine.voices.size(), 1u);
        EXPECT_FLOAT_EQ(LivePlaybackEngine.voices[0].baseGain, 0.35f * c.cap);
        EXPECT_FLOAT_EQ(VoicePeakCap(voice, c.bounced), c.cap) << "as a render caps it";
    }
}

TEST_F(VoiceSyncTest, ALayerDroppedByTrackAllocationStaysSilentAfterAPatch) {
    // A patch copied only the designer's mute, so a dropped layer played
    // again live and in every export.
    CurrentProject.events.resize(1);
    LayerResult layer = Placeholder(0, 1.0f, 2.0f);
    // A groupTrack of −1 marks a layer dropped by track allocation, which the patch must mute even
    // though the event is not muted.
    layer.groupTrack = -1;
    CurrentProject.results = {layer};
    AppendVoice(LivePlaybackEngine, VoiceOf(layer, 0), 0.1f, 0.1f);

    SyncVoicesToResults();
    ASSERT_EQ(LivePlaybackEngine.voices.size(), 1u);
    EXPECT_TRUE(LivePlaybackEngine.voices[0].muted);
}

TEST_F(VoiceSyncTest, DeletingEventsDropsTheirVoicesAndRenumbersTheRest) {
    // Events 2 and 5 of 8 deleted: six remain, each with its own curve.
    CurrentProject.events.resize(6);
    for (std::size_t e = 0; e < 6; ++e) CurrentProject.events[e].intensity.fill(0.1f * static_cast<float>(e));
    for (std::int32_t e = 0; e < 8; ++e) {
        Voice voice;
        voice.eventIndex = e;
        voice.eventCurve = std::make_shared<const CurvePoints>();
        voice.eventCurveLength = kCurvePoints;
        // Each voice's fade-in is its original event index, so the surviving fades show that order
        // is kept: 0, 1, 3, 4, 6, 7.
        AppendVoice(LivePlaybackEngine, voice, static_cast<float>(e), 0.0f);
    }
    Voice loose;
    // A voice with no event must survive the delete with index −1, keep its fade of 99 and stay
    // last.
    loose.eventIndex = -1;
    AppendVoice(LivePlaybackEngine, loose, 99.0f, 0.0f);

    RemoveEventVoices({2, 5}, 8);
    const PlaybackEngine& engine = LivePlaybackEngine;
    const std::vector<std::int32_t> events = {0, 1, 2, 3, 4, 5, -1};
    const std::vector<float> fadesFrom = {0, 1, 3, 4, 6, 7, 99};
    ASSERT_EQ(engine.voices.size(), events.size());
    // The atomic voice count must follow the list, here 9 voices minus the 2 deleted, giving 7.
    EXPECT_EQ(engine.voiceCount.load(), 7);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.voices[i].eventIndex, events[i]);
        EXPECT_FLOAT_EQ(engine.voiceFadeIns[i], fadesFrom[i]);
        if (events[i] >= 0) {
            ASSERT_TRUE(engine.voices[i].eventCurve);
            EXPECT_FLOAT_EQ((*engine.voices[i].eventCurve)[0], 0.1f * static_cast<float>(events[i]));
        }
    }
}

TEST_F(VoiceSyncTest, IntegrityCheckFailuresAndTheirLines) {
    struct Case {
        const char* name;
        void (*damage)(Project&, Voice&);
        const char* line;  // nullptr: the check passes
    };
    // Every case damages only the second voice or the layer list. Layer and voice pointing at the
    // same event 9, beyond the 2 events, still pass because they agree. A default LayerResult gets
    // no voice by rule, so it is not counted as orphaned.
    const Case cases[] = {
        {"matched", [](Project&, Voice&) {}, nullptr},
        {"index outside the layers", [](Project&, Voice& v) { v.resultIndex = 5; },
         "[Cache] Integrity check failed at block 1, deferring rebuild\n"},
        {"another layer's id", [](Project&, Voice& v) { v.resultId = -7; },
         "[Cache] Integrity check failed at block 1, deferring rebuild\n"},
        {"voice without its layer's event", [](Project&, Voice& v) { v.eventIndex = -1; },
         "[Cache] Integrity check failed at block 1, deferring rebuild\n"},
        {"layer and voice without an event", [](Project& p, Voice& v) { p.results[1].eventIdx = v.eventIndex = 9; },
         nullptr},
        {"layer with no voice", [](Project& p, Voice&) { p.results.push_back(Placeholder(0)); },
         "[Cache] 1 orphaned results, deferring rebuild\n"},
        {"layer skipped by rule", [](Project& p, Voice&) { p.results.push_back(LayerResult{}); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CurrentProject.events.resize(2);
        CurrentProject.results = {Placeholder(0), Placeholder(1)};
        Voice first = VoiceOf(CurrentProject.results[0], 0), second = VoiceOf(CurrentProject.results[1], 1);
        c.damage(CurrentProject, second);
        AppendVoice(LivePlaybackEngine, first, 0.0f, 0.0f);
        AppendVoice(LivePlaybackEngine, second, 0.0f, 0.0f);
        // The check must leave the mutex's edit count unchanged, proving it took no write of the
        // voice list.
        const std::uint64_t edits = LivePlaybackEngine.voiceMutex.Edits();
        bool result = false;
        const std::string out = CheckOutput(result);
        EXPECT_EQ(result, c.line == nullptr);
        EXPECT_EQ(out, c.line ? c.line : "");
        EXPECT_EQ(GlobalAppState.audioUpdateRequested.load(), c.line != nullptr);
        // A check only reads: the streaming pass must not read the list again for it.
        EXPECT_EQ(LivePlaybackEngine.voiceMutex.Edits(), edits);
    }
}

// Event 0 pins a file with brightness 0.8, which the upkeep copies to its clip weight and then to
// its layer. Event 1 pins nothing, so its weight stays unset and its layer keeps 0.3.
TEST_F(VoiceSyncTest, ClipWeightsReachTheirLayersThroughTheUpkeep) {
    LibraryFile file;
    file.path = "/lib/door.wav";
    file.brightness = 0.8f;
    Palette palette;
    palette.files = {file};
    SoundLibrary.palettes = {palette};
    Event measured, unset;
    measured.shape = unset.shape = KindValue(EventKind::Clip);
    CopyText(measured.pinnedFile, "/lib/door.wav");
    CurrentProject.events = {measured, unset};
    LayerResult a = Placeholder(0), b = Placeholder(1);
    a.weight = b.weight = 0.3f;
    CurrentProject.results = {a, b};

    EXPECT_TRUE(UpdateSourceWeightsAndLayers(1000.0));
    EXPECT_FLOAT_EQ(CurrentProject.events[0].clipWeight, 0.8f);
    EXPECT_FLOAT_EQ(CurrentProject.results[0].weight, 0.8f);
    EXPECT_FLOAT_EQ(CurrentProject.results[1].weight, 0.3f) << "an unset weight (-1) leaves the layer";
}

// A job or an export reads the layers on its own thread: new weights wait
// with the events until it ends, and a refresh asked meanwhile is refused.
TEST_F(VoiceSyncTest, BedAndClipLayersWaitWhileAJobOrAnExportRuns) {
    struct Case {
        const char* name;
        std::atomic<bool>* busy;
    };
    const Case cases[] = {
        {"background job", &GlobalAppState.backgroundJob.active},
        {"export", &GlobalAppState.exportRunning},
    };
    // The time passed to the upkeep rises by 10 on each call, so no call reuses an earlier time.
    double now = 2000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        LibraryFile file;
        file.path = "/lib/door.wav";
        file.brightness = 0.8f;
        Palette palette;
        palette.files = {file};
        SoundLibrary.palettes = {palette};
        Event clip;
        clip.shape = KindValue(EventKind::Clip);
        CopyText(clip.pinnedFile, "/lib/door.wav");
        CurrentProject.events = {clip};
        LayerResult layer = Placeholder(0);
        layer.weight = 0.3f;
        CurrentProject.results = {layer};

        // While the flag is set, the upkeep returns false and measures nothing, so the event's
        // clip weight stays negative.
        c.busy->store(true);
        EXPECT_FALSE(UpdateSourceWeightsAndLayers(now += 10.0));
        EXPECT_LT(CurrentProject.events[0].clipWeight, 0.0f) << "the event's weight waits too";
        // A weight set by hand shows the refresh itself is refused, not merely left without a
        // value to apply.
        CurrentProject.events[0].clipWeight = 0.8f;  // as if measured before it started
        EXPECT_FALSE(RefreshBedAndClipLayers());
        EXPECT_FLOAT_EQ(CurrentProject.results[0].weight, 0.3f) << "a layer it reads was rewritten";
        EXPECT_FALSE(GlobalAppState.audioUpdateRequested.load());

        c.busy->store(false);
        // Resetting to −1 makes the upkeep measure again now that the flag is clear, and then
        // carry 0.8 to the layer.
        CurrentProject.events[0].clipWeight = -1.0f;
        EXPECT_TRUE(UpdateSourceWeightsAndLayers(now += 10.0));
        EXPECT_FLOAT_EQ(CurrentProject.results[0].weight, 0.8f) << "applied once it ended";
    }
}

}  // namespace
}  // namespace korvel
