#include "playback/render_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "engine/layer_render.h"
#include "library/decoded_source_cache.h"
#include "mix_engine_fixture.h"
#include "streaming_fixture.h"
#include "platform/thread_checks.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;

// A placeholder layer reloads as silence of its duration: no file needed.
LayerResult Placeholder(float start, float duration) {
    LayerResult layer;
    layer.isSketch = true;
    layer.startTime = start;
    layer.duration = duration;
    return layer;
}

Voice ReleasedVoice(float start, float duration, std::int32_t resultIndex) {
    Voice voice;
    voice.startTime = start;
    voice.duration = duration;
    voice.resultIndex = resultIndex;
    voice.unloaded = true;
    return voice;
}

class RenderCacheTest : public testing::Test {
protected:
    void SetUp() override {
        ClearDecodedSourceCache();
        engine = std::make_unique<PlaybackEngine>();
        engine->sampleRate = kRate;
        engine->ready.store(true);
    }
    void TearDown() override {
        SetVoiceDecodeHook(nullptr);
        ClearDecodedSourceCache();
    }
    void AddVoices(std::vector<Voice> voices) {
        for (Voice& voice : voices) AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    }
    std::unique_ptr<PlaybackEngine> engine;
    test::TempDir dir;
};

TEST_F(RenderCacheTest, StreamingWindowAroundThePlayPosition) {
    struct Case {
        float start, duration;
        bool loadedAfter;
    };
    // Play position 100 s, window 30 s either side.
    const Case cases[] = {
        {0.0f, 60.0f, false},   // ends before 70 s
        {60.0f, 15.0f, true},   // reaches into the window
        {129.0f, 11.0f, true},  // starts inside it
        {131.0f, 5.0f, false},  // starts after 130 s
    };
    std::vector<LayerResult> layers;
    std::vector<Voice> voices;
    for (const Case& c : cases) {
        // Each voice starts in the state opposite to the expected one.
        Voice voice = ReleasedVoice(c.start, c.duration, static_cast<std::int32_t>(layers.size()));
        if (!c.loadedAfter) {
            voice.unloaded = false;
            voice.samplesL.assign(100, 0.5f);
            voice.frameCount = 100;
        }
        voices.push_back(std::move(voice));
        layers.push_back(Placeholder(c.start, c.duration));
    }
    // A voice whose layer is gone is never reloaded, even in the window.
    voices.push_back(ReleasedVoice(95.0f, 10.0f, -1));
    voices.push_back(ReleasedVoice(95.0f, 10.0f, 99));
    AddVoices(std::move(voices));
    engine->position.store(100LL * kRate);

    // The worker decodes; the next pass hands its loads over.
    StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
    ASSERT_TRUE(WaitForVoiceLoads(*engine, 10.0)) << "the streaming worker's loads";
    StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].start);
        const Voice& voice = engine->voices[i];
        EXPECT_TRUE(voice.samplesL.empty()) << "live playback plays the streamed samples";
        EXPECT_EQ(voice.samplesL.capacity(), 0u);
        const StreamedSamples* streamed = voice.streamed.Load();
        if (cases[i].loadedAfter) {
            // Silence of the layer's duration.
            ASSERT_NE(streamed, nullptr);
            EXPECT_EQ(streamed->frameCount, static_cast<std::int32_t>(cases[i].duration * kRate));
            EXPECT_EQ(streamed->left.size(), static_cast<std::size_t>(streamed->frameCount));
        } else {
            EXPECT_EQ(streamed, nullptr) << "memory given back";
        }
    }
    for (std::size_t i = std::size(cases); i < engine->voices.size(); ++i) {
        EXPECT_TRUE(engine->voices[i].unloaded);
        EXPECT_EQ(engine->voices[i].streamed.Load(), nullptr);
    }

    // Not ready: nothing moves.
    engine->ready.store(false);
    engine->position.store(0);
    StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
    EXPECT_NE(engine->voices[1].streamed.Load(), nullptr);
}

TEST_F(RenderCacheTest, PitchedFillReloadsToItsFirstLength) {
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(220.0, 3.0, kRate, 1, 0.3), 1, kRate));
    LayerResult layer;
    layer.filepath = path;
    layer.procMode = 1;
    layer.sourceDuration = 3.0f;
    layer.duration = 2.5f;
    layer.pitchShift = 12.0f;
    layer.pitchVarShift = 12.0f;
    RenderLayerVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(engine->voices.size(), 1u);
    ASSERT_FALSE(layer.fillChunks.empty());
    const std::int32_t frames = engine->voices[0].frameCount;
    const float duration = engine->voices[0].duration;
    EXPECT_NEAR(duration, 2.5f, 0.01f);

    // Released far away, then loaded again for an export.
    engine->position.store(1000LL * kRate);
    StreamVoicesNearPlayhead(*engine, &layer, 1);
    ASSERT_TRUE(engine->voices[0].unloaded);
    LoadPendingVoices(*engine, {layer});
    const Voice& voice = engine->voices[0];
    EXPECT_FALSE(voice.unloaded);
    EXPECT_EQ(voice.frameCount, frames);
    EXPECT_FLOAT_EQ(voice.duration, duration);
    EXPECT_EQ(voice.samplesL.size(), static_cast<std::size_t>(frames));
    EXPECT_FALSE(voice.silentStandIn);

    // A layer whose file is gone reloads as mono silence of its duration,
    // marked so that an export leaves it out; a placeholder that never had
    // a file is no such stand-in.
    LayerResult missing = layer;
    missing.filepath = dir.file("gone.wav");
    missing.fillChunks.clear();
    missing.pitchShift = 0.0f;
    Voice released = ReleasedVoice(0.0f, 2.5f, 0);
    LoadVoiceSamples(*engine, released, missing, kRate);
    EXPECT_FALSE(released.unloaded);
    EXPECT_FALSE(released.stereo);
    EXPECT_EQ(released.frameCount, static_cast<std::int32_t>(2.5f * kRate));
    EXPECT_TRUE(released.silentStandIn);
    Voice placeholder = ReleasedVoice(0.0f, 2.5f, 0);
    LoadVoiceSamples(*engine, placeholder, Placeholder(0.0f, 2.5f), kRate);
    EXPECT_FALSE(placeholder.unloaded);
    EXPECT_FALSE(placeholder.silentStandIn);
}

// Set by the hook: whether the voice lock could be taken while decoding,
// and the thread that last decoded.
bool LockFreeWhileDecoding = false;
int Decodes = 0;
std::thread::id DecodingThread;

TEST_F(RenderCacheTest, VoiceLockIsFreeWhileAReloadDecodes) {
    std::vector<LayerResult> layers = {Placeholder(0.0f, 1.0f), Placeholder(1.0f, 1.0f)};
    AddVoices({ReleasedVoice(0.0f, 1.0f, 0), ReleasedVoice(1.0f, 1.0f, 1)});
    LockFreeWhileDecoding = true;
    Decodes = 0;
    SetVoiceDecodeHook([](PlaybackEngine& e) {
        ++Decodes;
        DecodingThread = std::this_thread::get_id();
        std::unique_lock lock(e.voiceMutex, std::try_to_lock);
        if (!lock.owns_lock()) LockFreeWhileDecoding = false;
    });
    StreamVoicesNearPlayhead(*engine, layers.data(), 2);
    ASSERT_TRUE(WaitForVoiceLoads(*engine, 10.0)) << "the streaming worker's loads";
    StreamVoicesNearPlayhead(*engine, layers.data(), 2);
    EXPECT_EQ(Decodes, 2);
    EXPECT_TRUE(LockFreeWhileDecoding);
    EXPECT_NE(DecodingThread, std::this_thread::get_id()) << "streaming decodes off the UI thread";
    for (const Voice& voice : engine->voices) EXPECT_NE(voice.streamed.Load(), nullptr);

    // An export copies what streaming holds instead of decoding it again.
    Decodes = 0;
    LoadPendingVoices(*engine, layers);
    EXPECT_EQ(Decodes, 0);
    for (const Voice& voice : engine->voices) {
        EXPECT_FALSE(voice.unloaded);
        EXPECT_EQ(voice.samplesL.size(), static_cast<std::size_t>(kRate));
        // The mix reads only the cell: it keeps playing what streaming holds.
        EXPECT_NE(voice.streamed.Load(), nullptr) << "the live mix's samples are kept";
    }

    // Once the export is over, the next pass takes the samples back.
    StreamVoicesNearPlayhead(*engine, layers.data(), 2);
    for (const Voice& voice : engine->voices) {
        EXPECT_TRUE(voice.unloaded) << "the export's copy goes";
        EXPECT_NE(voice.streamed.Load(), nullptr);
    }

    for (Voice& voice : engine->voices) {
        voice.unloaded = true;
        voice.samplesL.clear();
        voice.streamed.Exchange(nullptr);
    }
    Decodes = 0;
    LoadPendingVoices(*engine, layers);
    EXPECT_EQ(Decodes, 2);
    EXPECT_TRUE(LockFreeWhileDecoding);
}

// Playback with a steady voice under the playhead while the window streams
// voices in and out around it: a UI thread streaming at 60 frames a second
// and an audio thread pulling 512-frame blocks in bursts, as a sound server
// does. The voice lock the mixer only tries must not be held by streaming,
// so not one block comes out silent.
TEST(VoiceStreamingWhilePlaying, NoBlockIsSilentAtAnyVoiceCount) {
    constexpr float kSteadyStart = 40.0f;
    constexpr float kSteadySeconds = 12.0f;
    constexpr std::uint32_t kBlock = 512;
    for (const int count : {500, 2000, 6500, 20000}) {
        SCOPED_TRACE(count);
        std::unique_ptr<PlaybackEngine> engine = test::MakeMixEngine(kRate);
        engine->rampGain = 0.0f;
        // Short silent layers over 300 s, all released: those the moving
        // window reaches are loaded, those it leaves are released.
        const std::vector<LayerResult> layers =
            test::FillStreamingVoices(*engine, kRate, count, kSteadyStart, kSteadySeconds);
        // The pass reads the freshly built list once, as after a build.
        StreamVoicesNearPlayhead(*engine, layers.data(), count);

        std::atomic<bool> finished{false};
        std::thread ui([&] {
            SetThreadRole(ThreadRole::Ui);
            while (!finished.load()) {
                StreamVoicesNearPlayhead(*engine, layers.data(), count);
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
        });
        test::SilentBlocks silent;
        std::thread audio([&] {
            // Stops short of the steady voice's end.
            const auto end = static_cast<std::int64_t>((kSteadyStart + kSteadySeconds - 0.1f) * kRate);
            silent = test::PullBlocksInBursts(*engine, kBlock, end);
        });
        audio.join();
        finished.store(true);
        ui.join();
        EXPECT_EQ(silent.count, 0) << "the first at frame " << silent.firstFrame;

        // The window moved: what it reached holds samples, what it left none.
        ASSERT_TRUE(WaitForVoiceLoads(*engine, 10.0)) << "the streaming worker's loads";
        StreamVoicesNearPlayhead(*engine, layers.data(), count);
        const auto voiceAt = [&](float seconds) -> const Voice& {
            return engine->voices[static_cast<std::size_t>(seconds / 300.0f * static_cast<float>(count))];
        };
        EXPECT_NE(voiceAt(80.0f).streamed.Load(), nullptr) << "entered the window while playing";
        EXPECT_EQ(voiceAt(15.0f).streamed.Load(), nullptr) << "left the window while playing";
    }
}

class RenderCacheProjectTest : public testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        GlobalAppState.projectSampleRate = kRate;
        GlobalAppState.backgroundJob.cancel.store(false);
        PrepareVoices(LivePlaybackEngine, kRate, 0);
    }
    void TearDown() override {
        CurrentProject = Project{};
        PrepareVoices(LivePlaybackEngine, kRate, 0);
    }
};

TEST_F(RenderCacheProjectTest, RemapByIdLaterLayerWinsAndGoneLayersGetNone) {
    LayerResult first = Placeholder(0.0f, 1.0f), twin = Placeholder(0.0f, 1.0f), other = Placeholder(2.0f, 1.0f);
    twin.id = first.id;
    CurrentProject.results = {first, other, twin};
    Voice shared, gone;
    shared.resultId = first.id;
    gone.resultId = -12345;
    gone.resultIndex = 1;
    AppendVoice(LivePlaybackEngine, shared, 0.0f, 0.0f);
    AppendVoice(LivePlaybackEngine, gone, 0.0f, 0.0f);
    RemapVoicesToResults();
    EXPECT_EQ(LivePlaybackEngine.voices[0].resultIndex, 2);
    EXPECT_EQ(LivePlaybackEngine.voices[1].resultIndex, -1);
}

// The voices rendered again as a job: where the transport acts under it (a
// sample-rate change) the play goes on from wherever the transport took it
// meanwhile; under any other job it is put at the playhead the job began at.
// A rate change used to put the play back where it stood when it began.
TEST_F(RenderCacheProjectTest, ACacheJobLocatesAtItsStartOnlyWhereTheTransportWaits) {
    struct Case {
        const char* name;
        JobKind kind;
        double endsAt;  // seconds
    };
    const Case cases[] = {
        {"a sample-rate change", JobKind::RateChange, 5.0},
        {"the opened project's audio", JobKind::AudioLoad, 1.0},
        {"another job", JobKind::Other, 1.0},
    };
    BackgroundJob& job = GlobalAppState.backgroundJob;
    LivePlaybackEngine.sampleRate.store(kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalAppState.playhead = 1.0f;
        ASSERT_TRUE(RebuildCacheAsync("Rendering...", false, c.kind));
        // The transport plays on while the job runs.
        GlobalAppState.playhead = 5.0f;
        LocatePlayback(LivePlaybackEngine, 5.0);
        job.work();
        EXPECT_TRUE(job.done.load());
        EXPECT_EQ(LivePlaybackEngine.position.load(), static_cast<std::int64_t>(c.endsAt * kRate));
        EndBackgroundJob(job);
    }
}

TEST_F(RenderCacheProjectTest, RebuildWithoutEventsRendersEveryLayerAndIsReady) {
    LayerResult noFile;  // no path, no placeholder: rendering skips it
    CurrentProject.results = {Placeholder(0.0f, 0.5f), noFile, Placeholder(1.0f, 0.25f)};
    CurrentProject.results[0].group = 1;
    CurrentProject.results[0].groupTrack = 0;
    RebuildCache(false);
    const PlaybackEngine& engine = LivePlaybackEngine;
    EXPECT_TRUE(engine.ready.load());
    ASSERT_EQ(engine.voices.size(), 2u);
    EXPECT_EQ(engine.voices[0].resultIndex, 0);
    EXPECT_EQ(engine.voices[1].resultIndex, 2);
    EXPECT_EQ(engine.voicesRendered.load(), 3);
    EXPECT_EQ(CurrentProject.trackLayout.groups[1].usedLanes, 1);

    // A cancelled rebuild stops before the next layer and is still ready.
    GlobalAppState.backgroundJob.cancel.store(true);
    RebuildCache(false);
    EXPECT_TRUE(engine.voices.empty());
    EXPECT_TRUE(engine.ready.load());
    GlobalAppState.backgroundJob.cancel.store(false);
}

// Bytes of samples the engine's voices hold, their own and streamed.
std::size_t HeldSampleBytes(const PlaybackEngine& engine) {
    std::size_t floats = 0;
    for (const Voice& voice : engine.voices) {
        floats += voice.samplesL.capacity() + voice.samplesR.capacity();
        if (const StreamedSamples* streamed = voice.streamed.Load())
            floats += streamed->left.capacity() + streamed->right.capacity();
    }
    return floats * sizeof(float);
}

// Long layers one after another: a whole render would hold every one of
// them. After a build only the voices in the stream window around the play
// position hold samples, and the gains equal those of a whole render.
TEST_F(RenderCacheProjectTest, ABuildHoldsOnlyTheStreamWindowWithTheWholeRendersGains) {
    constexpr float kLayerSeconds = 20.0f;
    constexpr int kLayers = 24;
    test::TempDir sounds;
    const float amplitudes[] = {0.05f, 0.2f, 0.7f};
    std::vector<std::string> paths;
    for (const float amplitude : amplitudes) {
        paths.push_back(sounds.file("tone" + std::to_string(paths.size()) + ".wav"));
        ASSERT_TRUE(test::WriteSoundFile(paths.back(), test::MakeSine(330.0, kLayerSeconds, kRate, 1, amplitude), 1,
                                         kRate));
    }
    for (int k = 0; k < kLayers; ++k) {
        LayerResult layer;
        layer.id = k + 1;
        layer.filepath = paths[static_cast<std::size_t>(k) % paths.size()];
        layer.startTime = kLayerSeconds * static_cast<float>(k);
        layer.duration = kLayerSeconds;
        layer.sourceDuration = kLayerSeconds;
        layer.group = k % 3;
        CurrentProject.results.push_back(layer);
    }
    PlaybackEngine& engine = LivePlaybackEngine;
    const float window = engine.streamWindowSeconds;
    const std::size_t voiceBytes = static_cast<std::size_t>(kLayerSeconds * kRate) * sizeof(float);

    // A whole render, as before: every voice keeps its samples.
    engine.streamWindowSeconds = 1.0e9f;
    RebuildCache(false);
    ASSERT_EQ(engine.voices.size(), static_cast<std::size_t>(kLayers));
    EXPECT_GE(HeldSampleBytes(engine), kLayers * voiceBytes);
    std::vector<float> gains, normGains;
    for (const Voice& voice : engine.voices) {
        gains.push_back(voice.gain);
        normGains.push_back(voice.normGain);
    }
    engine.streamWindowSeconds = window;

    // At 100 s the window [70 s, 130 s] reaches four voices (60..140 s).
    struct Case {
        double playSeconds;
        std::size_t windowVoices;
    };
    for (const Case c : {Case{0.0, 2}, Case{100.0, 4}}) {
        SCOPED_TRACE(c.playSeconds);
        LocatePlayback(engine, c.playSeconds);
        RebuildCache(false);
        ASSERT_EQ(engine.voices.size(), static_cast<std::size_t>(kLayers));
        // The window's voices, and a margin of one voice for rounding.
        EXPECT_LE(HeldSampleBytes(engine), (c.windowVoices + 1) * voiceBytes);
        EXPECT_GE(HeldSampleBytes(engine), c.windowVoices * voiceBytes);
        for (std::size_t i = 0; i < engine.voices.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(engine.voices[i].normGain, normGains[i]) << "loudness measured as rendered";
            EXPECT_FLOAT_EQ(engine.voices[i].gain, gains[i]) << "normalised as a whole render";
        }
    }
    // Playback streams the released ones back when it gets there.
    LocatePlayback(engine, 300.0);
    StreamVoicesNearPlayhead(engine, CurrentProject.results.data(), kLayers);
    ASSERT_TRUE(WaitForVoiceLoads(engine, 10.0)) << "the streaming worker's loads";
    StreamVoicesNearPlayhead(engine, CurrentProject.results.data(), kLayers);
    EXPECT_NE(engine.voices[15].streamed.Load(), nullptr);
    EXPECT_EQ(engine.voices[15].streamed.Load()->frameCount, static_cast<std::int32_t>(kLayerSeconds * kRate));
    LocatePlayback(engine, 0.0);
}

}  // namespace
}  // namespace korvel
