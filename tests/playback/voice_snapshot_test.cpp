// The live mix against the threads that edit and stream its voices: it reads
// a published snapshot, so no edit, fader move or streaming pass may silence
// a block, and nothing it may still read is freed under it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "mix_engine_fixture.h"
#include "streaming_fixture.h"
#include "platform/thread_checks.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/layer.h"

// Under the sanitizers a read of freed memory is reported as it happens.
// Elsewhere the test poisons what is freed while it runs, so that a block
// reading freed samples or values mixes the poison, far above anything the
// voices hold.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_POISON_FREED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVEL_POISON_FREED 0
#endif
#endif
#ifndef KORVEL_POISON_FREED
#define KORVEL_POISON_FREED 1
#endif

namespace korvel::test {
namespace {

std::atomic<bool> PoisonFreed{false};

}  // namespace
}  // namespace korvel::test

#if KORVEL_POISON_FREED
void operator delete(void* p) noexcept {
    if (p != nullptr && korvel::test::PoisonFreed.load(std::memory_order_relaxed)) {
        float* f = static_cast<float*>(p);
        std::fill(f, f + malloc_usable_size(p) / sizeof(float), 1.0e9f);
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace korvel {
namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kBlock = 512;
constexpr float kSteadyStart = 40.0f;

using test::Sounding;

// The streaming scene at this file's rate and steady start.
std::vector<LayerResult> FillVoices(PlaybackEngine& engine, int count, float steadySeconds) {
    return test::FillStreamingVoices(engine, kRate, count, kSteadyStart, steadySeconds);
}

// A fader dragged over the steady voice at 60 frames a second, as the mixer
// view's layer gain does it, against an audio thread pulling 512-frame blocks
// in bursts as a sound server does, with and without the streaming pass.
TEST(VoiceSnapshot, AGainDraggedEveryFrameSilencesNoBlock) {
    struct Case {
        int voices;
        bool streaming;
    };
    constexpr float kSteadySeconds = 8.0f;
    for (const Case c : {Case{2000, false}, Case{2000, true}, Case{6500, false}, Case{6500, true},
                         Case{20000, false}, Case{20000, true}}) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices, streaming " << c.streaming);
        std::unique_ptr<PlaybackEngine> engine = test::MakeMixEngine(kRate);
        const std::vector<LayerResult> layers = FillVoices(*engine, c.voices, kSteadySeconds);
        if (c.streaming) StreamVoicesNearPlayhead(*engine, layers.data(), c.voices);
        const std::uint64_t editsBefore = engine->voiceMutex.Edits();

        std::atomic<bool> finished{false};
        std::atomic<int> frames{0};
        std::thread ui([&] {
            SetThreadRole(ThreadRole::Ui);
            while (!finished.load()) {
                {
                    // One layer's gain, found by a walk over every voice.
                    LiveValuesEdit edit(*engine);
                    const float gain = frames.load() % 2 == 0 ? 0.5f : 1.0f;
                    for (Voice& voice : engine->voices) {
                        if (voice.resultIndex != c.voices) continue;
                        voice.gain = gain;
                        PublishVoiceValues(edit, voice);
                    }
                }
                if (c.streaming) StreamVoicesNearPlayhead(*engine, layers.data(), c.voices);
                frames.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
        });
        test::SilentBlocks silent;
        std::thread audio([&] {
            const auto end = static_cast<std::int64_t>((kSteadyStart + kSteadySeconds - 0.1f) * kRate);
            silent = test::PullBlocksInBursts(*engine, kBlock, end);
        });
        audio.join();
        finished.store(true);
        ui.join();
        EXPECT_EQ(silent.count, 0) << "the first at frame " << silent.firstFrame;
        EXPECT_GT(frames.load(), 10) << "the fader moved while the blocks were pulled";
        EXPECT_EQ(engine->voiceMutex.Edits(), editsBefore) << "a gain is no change of the voice list";
    }
}

// The fader's value is heard at the next block: the level is the voice's,
// not the snapshot's. So is a mute: at 20,000 voices a new snapshot and the
// streaming pass's reading of the list cost milliseconds a mute.
TEST(VoiceSnapshot, AGainOrMuteChangedWithoutANewSnapshotIsHeardAtTheNextBlock) {
    std::unique_ptr<PlaybackEngine> engine = test::MakeMixEngine(kRate);
    FillVoices(*engine, 10, 2.0f);
    std::vector<float> left(kBlock), right(kBlock);
    // Past the voice's fade-in and the transport's ramp.
    engine->position.store(static_cast<std::int64_t>((kSteadyStart + 0.5f) * kRate));
    MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
    MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
    const float full = left[kBlock / 2];
    ASSERT_GT(full, 0.0f);
    {
        LiveValuesEdit edit(*engine);
        engine->voices.back().gain = 0.5f;
        PublishVoiceValues(edit, engine->voices.back());
    }
    MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
    EXPECT_NEAR(left[kBlock / 2], 0.5f * full, 1e-6f);
    const std::uint64_t publications = engine->voiceMutex.Publications();
    const std::uint64_t edits = engine->voiceMutex.Edits();
    for (const bool muted : {true, false}) {
        {
            LiveValuesEdit edit(*engine);
            engine->voices.back().muted = muted;
            PublishVoiceValues(edit, engine->voices.back());
        }
        MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
        EXPECT_EQ(Sounding(left), !muted) << (muted ? "muted" : "unmuted");
    }
    EXPECT_NEAR(left[kBlock / 2], 0.5f * full, 1e-6f);
    EXPECT_EQ(engine->voiceMutex.Publications(), publications) << "a mute is no new snapshot";
    EXPECT_EQ(engine->voiceMutex.Edits(), edits) << "a mute is no change of the voice list";
    // A start moved the same way takes the voice out of the block.
    {
        LiveValuesEdit edit(*engine);
        engine->voices.back().startTime += 100.0f;
        PublishVoiceValues(edit, engine->voices.back());
    }
    MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
    EXPECT_FALSE(Sounding(left));
}

// Blocks pulled without pause against streaming passes, jumps, edits of the
// list, stops and closes. What the mix may still read (replaced snapshots,
// streamed samples released or replaced, removed voices' cells) must outlive
// every block that began before it went: under AddressSanitizer, freeing any
// of it at once is reported within seconds.
TEST(VoiceSnapshot, BlocksAgainstStreamingJumpsEditsStopsAndClosesReadNothingFreed) {
    std::unique_ptr<PlaybackEngine> engine = test::MakeMixEngine(kRate);
    engine->streamWindowSeconds = 2.0f;
    std::vector<LayerResult> layers = FillVoices(*engine, 600, 20.0f);
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> blocks{0};
    // The loudest group sum of any block, before the limiter: the voices
    // hold at most 0.25, and few of them overlap.
    std::atomic<float> loudest{0.0f};
    test::PoisonFreed.store(KORVEL_POISON_FREED != 0);
    std::thread audio([&] {
        SetThreadRole(ThreadRole::Audio);
        std::vector<float> left(kBlock), right(kBlock);
        float most = 0.0f;
        while (!finished.load()) {
            MixPlaybackBlock(*engine, left.data(), right.data(), kBlock);
            for (int g = 0; g < kTrackGroupCount; ++g)
                most = std::max({most, engine->groupPeakL[static_cast<std::size_t>(g)].load(),
                                 engine->groupPeakR[static_cast<std::size_t>(g)].load()});
            blocks.fetch_add(1);
        }
        loudest.store(most);
    });
    SetThreadRole(ThreadRole::Ui);
    std::uint32_t draw = 7;
    const auto next = [&] {
        draw = draw * 1103515245u + 12345u;
        return (draw >> 16) & 0x7FFF;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        StreamVoicesNearPlayhead(*engine, layers.data(), static_cast<std::int32_t>(layers.size()));
        switch (next() % 6) {
            case 0:  // a jump across the voices
                LocatePlayback(*engine, static_cast<double>(next() % 300));
                break;
            case 1: {  // an edit: some voices go, one comes
                const VoiceListEdit edit(*engine);
                const std::uint32_t drop = next() % 7;
                CompactVoicesLocked(*engine, [&](const Voice& v) { return v.resultIndex % 7 != static_cast<std::int32_t>(drop); });
                break;
            }
            case 2: {
                Voice voice;
                voice.startTime = static_cast<float>(next() % 300);
                voice.duration = 1.0f;
                voice.frameCount = kRate;
                voice.samplesL.assign(kRate, 0.1f);
                AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
                break;
            }
            case 3:  // stop and play again
                SetEnginePlaying(*engine, !EnginePlaying(*engine));
                break;
            case 4: {  // a fader
                LiveValuesEdit edit(*engine);
                if (!engine->voices.empty()) {
                    Voice& voice = engine->voices[next() % engine->voices.size()];
                    voice.gain = 0.5f;
                    PublishVoiceValues(edit, voice);
                }
                break;
            }
            default:
                if (round % 4 != 0) break;
                // A close and a fresh list, as a project closes and another opens.
                ResetVoiceStreaming(*engine);
                {
                    std::vector<Voice> old;
                    {
                        const VoiceListEdit edit(*engine);
                        old.swap(engine->voices);
                    }
                }
                layers = FillVoices(*engine, 600, 20.0f);
                LocatePlayback(*engine, static_cast<double>(next() % 300));
                break;
        }
        if (next() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    finished.store(true);
    audio.join();
    test::PoisonFreed.store(false);
    EXPECT_GT(blocks.load(), 100) << "blocks were mixed while the list changed";
    EXPECT_LT(loudest.load(), 10.0f) << "a block mixed freed samples or values";
    ResetVoiceStreaming(*engine);
}

}  // namespace
}  // namespace korvel
