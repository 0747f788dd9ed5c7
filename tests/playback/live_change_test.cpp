// A live change (a fader, a mute, a preview) is heard at the device's next
// take, not after the sound already rendered ahead: the engine renders the
// queue again from a mark, and the device moves over to it with no step and
// no frame lost or played twice. What other threads changed meanwhile (a
// locate, a reverb clear, a new preview) the rewind leaves as they made it,
// and the render thread's reach follows the priority it really has.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mix_engine_fixture.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/render_ahead.h"
#include "support/at_scope_end.h"
#include "support/realtime_refusal.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;
constexpr float kMonoGain = 0.70710678f;
constexpr std::uint32_t kBlock = 256;

std::vector<float> MixBlocks(PlaybackEngine& engine, int blocks) {
    std::vector<float> left(kBlock * static_cast<std::size_t>(blocks));
    std::vector<float> right(kBlock);
    for (int b = 0; b < blocks; ++b) MixPlaybackBlock(engine, left.data() + kBlock * b, right.data(), kBlock);
    return left;
}

// Rendered again from a mark with nothing changed, the engine gives the same
// sound sample for sample: the start's ramp, the limiter, the preview's
// place and the reverb (replayed from its history) all go back. With a group
// muted since, only the dry voice goes: the reverb's return is the one
// already rendered, so its state runs on unbroken.
TEST(LiveChange, TheEngineRendersAgainFromAMark) {
    auto engine = test::MakeMixEngine(kRate);
    engine->reverb.enabled = true;
    engine->reverb.groupSends = {1.0f, 1.0f, 1.0f};
    PublishReverbSettings(*engine);
    Voice voice;
    voice.frameCount = kRate * 2;
    voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.3f);
    voice.duration = 2.0f;
    AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    std::vector<float> preview(kRate);
    for (std::size_t k = 0; k < preview.size(); ++k) preview[k] = 0.2f * static_cast<float>(k) / kRate;
    ASSERT_TRUE(StartPreview(*engine, std::move(preview), kRate));
    engine->rampGain = 0.0f;  // a start: the ramp is under way at the mark

    MixBlocks(*engine, 1);
    EngineMark mark;
    MarkPlaybackRender(*engine, mark);
    const std::vector<float> first = MixBlocks(*engine, 12);
    const std::int64_t end = engine->position.load();

    ASSERT_TRUE(RewindPlaybackRender(*engine, mark));
    EXPECT_EQ(engine->position.load(), kBlock);
    const std::vector<float> again = MixBlocks(*engine, 12);
    EXPECT_EQ(engine->position.load(), end);
    for (std::size_t f = 0; f < first.size(); ++f) ASSERT_EQ(again[f], first[f]) << f;

    engine->groupMute[0] = true;
    PublishMixerSettings(*engine);
    ASSERT_TRUE(RewindPlaybackRender(*engine, mark));
    const std::vector<float> muted = MixBlocks(*engine, 12);
    // Past the ramp, the difference is the dry voice alone.
    for (std::size_t f = 2 * kBlock; f < first.size(); ++f)
        ASSERT_NEAR(first[f] - muted[f], 0.3f * kMonoGain, 1e-5f) << f;

    // A locate since the mark: rendering again would play the wrong place.
    LocatePlayback(*engine, 1.0);
    EXPECT_FALSE(RewindPlaybackRender(*engine, mark));
    EXPECT_EQ(engine->position.load(), kRate);
}

// After a rewind the reverb replays the return it had for the frames it
// renders again. A locate, a stop and a start, or a clear of the reverb
// must end that replay: it is the return of the place (or the state) left
// behind. The same steps with and without a rewind just before them sound
// the same, and at a silent place sound nothing (a peak of 0.38 at a silent
// place where the replay went on).
TEST(LiveChange, ARewindLeavesNoReverbOfTheOldPlaceBehind) {
    constexpr std::int64_t kSilentPlace = 3 * kRate;
    struct Case {
        const char* name;
        bool silent;  // the steps end at a place with nothing to play
        std::vector<float> (*steps)(PlaybackEngine&);
    };
    const Case cases[] = {
        {"a locate to a silent place", true,
         [](PlaybackEngine& e) {
             LocatePlayback(e, 3.0);
             return MixBlocks(e, 8);
         }},
        {"a stop, then a start at a silent place", true,
         [](PlaybackEngine& e) {
             SetEnginePlaying(e, false);
             MixBlocks(e, 3);  // the stop's fade, then idle
             SetTransport(e, 3.0, true);
             return MixBlocks(e, 8);
         }},
        // No locate: only the reverb's clear says the tail is gone.
        {"a stop, then a start where it stopped", true,
         [](PlaybackEngine& e) {
             SetEnginePlaying(e, false);
             MixBlocks(e, 3);
             const std::uint64_t locates = EngineLocates(e);
             SetTransport(e, (static_cast<double>(e.position.load()) + 0.5) / kRate, true);
             EXPECT_EQ(EngineLocates(e), locates) << "the start moved";
             return MixBlocks(e, 8);
         }},
        // A locate's stores as SetTransport makes them, a block mixed
        // between its record and the clear it asks for last.
        {"a locate whose record the mixer meets before its clear", false,
         [](PlaybackEngine& e) {
             e.locatedAt.store(kSilentPlace);
             e.position.exchange(kSilentPlace);
             ChangeTransport(e.transport, true, true);
             std::vector<float> heard = MixBlocks(e, 1);
             RequestReverbClear(e.reverbRequests);
             const std::vector<float> rest = MixBlocks(e, 7);
             heard.insert(heard.end(), rest.begin(), rest.end());
             return heard;
         }},
    };
    const auto run = [](const Case& c, bool rewind) {
        auto engine = test::MakeMixEngine(kRate);
        engine->reverb.enabled = true;
        engine->reverb.groupSends = {1.0f, 1.0f, 1.0f};
        PublishReverbSettings(*engine);
        // 50 ms of a steady level, then its reverb's tail alone.
        Voice voice;
        voice.frameCount = kRate / 20;
        voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.3f);
        voice.duration = 0.05f;
        AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
        MixBlocks(*engine, 12);
        EngineMark mark;
        MarkPlaybackRender(*engine, mark);
        MixBlocks(*engine, 16);
        // A live change: the queue is rendered again from the mark.
        if (rewind) {
            EXPECT_TRUE(RewindPlaybackRender(*engine, mark));
        }
        return c.steps(*engine);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> plain = run(c, false);
        const std::vector<float> rewound = run(c, true);
        ASSERT_EQ(rewound.size(), plain.size());
        if (c.silent) {
            float peak = 0.0f;
            for (const float v : rewound) peak = std::max(peak, std::fabs(v));
            EXPECT_EQ(peak, 0.0f) << "a reverb return at a silent place";
        }
        for (std::size_t f = 0; f < plain.size(); ++f) ASSERT_NEAR(rewound[f], plain[f], 1e-6f) << f;
    }
}

// A locate stores its place, then its record: a rewind on the render thread
// between the two puts the old position back, and the new record must not
// leave the engine there (376 of 1,452,588 locates stayed at the old place).
// The locate's stores in SetTransport's order, the rewind between any two.
TEST(LiveChange, ALocateIsNeverLostToARewind) {
    constexpr std::int64_t kTo = 3 * kRate;
    struct Case {
        const char* name;
        int storesBefore;  // of the locate's, made before the rewind
    };
    const Case cases[] = {
        {"the rewind before the locate", 0},
        {"after the locate's floor", 1},
        {"after its position, before its record", 2},
        {"after its record", 3},
        {"after its reverb clear", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = test::MakeMixEngine(kRate);
        MixBlocks(*engine, 2);
        EngineMark mark;
        MarkPlaybackRender(*engine, mark);
        MixBlocks(*engine, 10);
        const std::function<void()> stores[] = {
            [&] { engine->locatedAt.store(kTo); },
            [&] { engine->position.exchange(kTo); },
            [&] { ChangeTransport(engine->transport, true, true); },
            [&] { RequestReverbClear(engine->reverbRequests); },
        };
        for (int k = 0; k <= 4; ++k) {
            if (k == c.storesBefore) RewindPlaybackRender(*engine, mark);
            if (k < 4) stores[k]();
        }
        MixBlocks(*engine, 1);
        EXPECT_EQ(engine->position.load(), kTo + kBlock) << "the block was not mixed at the locate's place";
        EXPECT_EQ(EngineLocates(*engine), 1u);
    }
}

// A rewind puts the preview back where it stood at the mark, but a preview
// started since is a new one, which starts at its first frame, whether the
// mixer had begun it before the rewind or not. Matched by its buffer's
// address, a new preview that the allocator gave the old one's freed buffer
// started partway in (10 of 10 at frame 5120); with the serial of the
// preview the mixer played not put back, one it had begun started at the old
// preview's place.
TEST(LiveChange, ANewPreviewAfterARewindStartsAtItsFirstFrame) {
    struct Case {
        const char* name;
        int blocksMixed;  // of the new preview, before the rewind
    };
    const Case cases[] = {
        {"the new preview not yet mixed", 0},
        {"the new preview mixed for a few blocks", 3},
    };
    const auto ramp = [](float scale) {
        std::vector<float> samples(kRate);
        for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = scale * static_cast<float>(k + 1) / kRate;
        return samples;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = test::MakeMixEngine(kRate);
        SetEnginePlaying(*engine, false);  // a preview while stopped: nothing else sounds
        engine->rampGain = 0.0f;
        ASSERT_TRUE(StartPreview(*engine, ramp(0.5f), kRate));
        MixBlocks(*engine, 2);
        EngineMark mark;
        MarkPlaybackRender(*engine, mark);
        MixBlocks(*engine, 18);
        // Two more: the first frees the first preview's buffer, which the
        // allocator hands the last one.
        ASSERT_TRUE(StartPreview(*engine, ramp(0.25f), kRate));
        ASSERT_TRUE(StartPreview(*engine, ramp(0.125f), kRate));
        MixBlocks(*engine, c.blocksMixed);
        ASSERT_TRUE(RewindPlaybackRender(*engine, mark));
        const std::vector<float> heard = MixBlocks(*engine, 1);
        for (std::size_t f = 0; f < heard.size(); ++f)
            ASSERT_NEAR(heard[f], 0.125f * static_cast<float>(f + 1) / kRate, 1e-7f) << f;
        EXPECT_EQ(engine->previewPos.load(), static_cast<std::int32_t>(kBlock));

        // The same preview plays on from where it stood at the mark.
        EngineMark again;
        MarkPlaybackRender(*engine, again);
        MixBlocks(*engine, 4);
        ASSERT_TRUE(RewindPlaybackRender(*engine, again));
        const std::vector<float> resumed = MixBlocks(*engine, 1);
        for (std::size_t f = 0; f < resumed.size(); ++f)
            ASSERT_NEAR(resumed[f], 0.125f * static_cast<float>(kBlock + f + 1) / kRate, 1e-7f) << f;
    }
}

// A source whose level the test changes while the queue holds 0.3 s: the
// engine's frames are counted, so a frame rendered twice or skipped shows in
// the sine's phase.
struct LevelSource {
    std::atomic<float> level{0.5f};
    std::atomic<std::int64_t> position{0};
    std::atomic<std::uint64_t> changes{0};
    std::atomic<int> blockMicroseconds{0};  // a render that takes this long a call
    std::atomic<TransportRecord> transport{MakeTransportRecord(0, true)};

    static float Sine(std::int64_t frame) {
        return std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(frame % kRate) / kRate);
    }

    // The render thread mixes from this source: it is stopped before the
    // source goes, on every way out of a test (a failed assertion included),
    // or it would run on in a destroyed output and end the whole binary.
    ~LevelSource() { Stop(); }
    void Stop() {
        if (started_ == nullptr) return;
        FreeRenderAhead(started_->ahead);
        started_->ahead = nullptr;
        started_ = nullptr;
    }

    // The output's engine, playing, with its render thread started at
    // `priority`: 0 is no real-time priority, and the queue reaches its long
    // 0.3 s. The output must outlive the source.
    void Start(AudioOutput& output, int priority = 0) {
        started_ = &output;
        PrepareOutputBuffers(output, kRate, kRate);
        output.render = [this](float* left, float* right, std::uint32_t n) {
            const std::int64_t first = position.fetch_add(n);
            if (const int us = blockMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
            const float gain = level.load();
            for (std::uint32_t j = 0; j < n; ++j) left[j] = right[j] = gain * Sine(first + j);
        };
        // The stamps carry the transport the engine mixed under.
        output.stamp = [this] { return OutputStamp{position.load(), transport.load()}; };
        output.rewind.changes = [this] { return changes.load(); };
        output.rewind.mark = [this](EngineMark& mark) { mark.position = position.load(); };
        output.rewind.rewind = [this](const EngineMark& mark) {
            position.store(mark.position);
            return true;
        };
        output.transport = &transport;
        output.libraryStream = false;
        output.ahead = StartRenderAhead(output, priority);
    }

private:
    AudioOutput* started_ = nullptr;
};

// Takes `frames` as a device does, once the queue has them (bounded wait).
void TakeAsADevice(AudioOutput& output, std::vector<float>& heard, std::uint32_t frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RenderedFramesQueued(*output.ahead) < frames && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::vector<float> block(2 * frames);
    const TakenFrames taken = TakeRenderedFrames(*output.ahead, block.data(), frames);
    ASSERT_EQ(taken.frames, frames) << "the queue ran short";
    for (std::uint32_t k = 0; k < frames; ++k) heard.push_back(block[2 * k]);
}

TEST(LiveChange, IsHeardAtTheDevicesNextTakeWithNoStepAndNoFrameLost) {
    AudioOutput output;
    LevelSource source;
    source.Start(output);
    // The thread settles its reach as it starts.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RenderAheadTargetFrames(*output.ahead) < 0.25 * kRate && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint32_t reach = RenderAheadTargetFrames(*output.ahead);
    ASSERT_GE(reach, 0.25 * kRate);

    constexpr std::uint32_t kTake = 2048;
    std::vector<float> heard;
    for (int t = 0; t < 20; ++t) TakeAsADevice(output, heard, kTake);
    // The queue is full again before the change, as it is while playing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RenderedFramesQueued(*output.ahead) < reach && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::size_t changedAt = heard.size();
    source.level.store(0.125f);
    source.changes.fetch_add(1);
    // The render thread renders the queue again; the device, taking at its
    // own pace, moves over at a take once the new pass holds what it takes.
    const auto takeTime = std::chrono::microseconds(1'000'000LL * kTake / kRate);
    while (RenderAheadJoins(*output.ahead) == 0 && heard.size() < changedAt + reach) {
        std::this_thread::sleep_for(takeTime);
        TakeAsADevice(output, heard, kTake);
    }
    const std::size_t joinedBy = heard.size();
    for (int t = 0; t < 10; ++t) TakeAsADevice(output, heard, kTake);
    EXPECT_EQ(RenderAheadRewinds(*output.ahead), 1u);
    source.Stop();

    // Against the queue's 0.3 s, which a change waited behind before.
    EXPECT_LE(joinedBy - changedAt, 3u * kTake) << "frames of the old level heard after the change";
    // Every frame the device took is the next engine frame, at one level or
    // the other (a crossfade between them where it moved over).
    const float step = 0.5f * 2.0f * 3.14159265f * 440.0f / kRate;
    float worstStep = 0.0f;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        const float sine = LevelSource::Sine(static_cast<std::int64_t>(k));
        if (k < changedAt) {
            ASSERT_NEAR(heard[k], 0.5f * sine, 1e-5f) << k;
        } else if (k >= joinedBy) {
            ASSERT_NEAR(heard[k], 0.125f * sine, 1e-5f) << k;
        }
        if (std::fabs(sine) > 0.1f) {
            const float level = heard[k] / sine;
            ASSERT_GE(level, 0.125f - 1e-3f) << k;
            ASSERT_LE(level, 0.5f + 1e-3f) << k;
        }
        if (k > 0) worstStep = std::max(worstStep, std::fabs(heard[k] - heard[k - 1]));
    }
    EXPECT_LT(worstStep, 1.2f * step) << "a step where the device moved over";
}

// Without real-time priority the window's drawing steps back once the
// render thread's reserve runs low: when the thread falls behind the device,
// never when a live change or a cue empties the queue on purpose (stepped
// back from the start, a loaded machine drew the picture at 5 frames a
// second with the sound in no need).
TEST(LiveChange, TheReserveRunsLowOnlyWhenTheRenderThreadFallsBehind) {
    AudioOutput output;
    LevelSource source;
    source.Start(output);
    const auto waitFor = [](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    const auto full = [&] {
        const std::uint32_t reach = RenderAheadTargetFrames(*output.ahead);
        return reach >= 0.25 * kRate && RenderedFramesQueued(*output.ahead) >= reach;
    };
    // Full, and the thread has looked at its reserve since: it renders on
    // until it finds the reserve full, then waits. A device that took
    // before it looked (a thread held between its last block and the look)
    // would leave a reserve that never filled, which counts nothing.
    const auto filledAndSeen = [&] {
        std::int64_t last = source.position.load();
        auto stillSince = std::chrono::steady_clock::now();
        return waitFor([&] {
            const std::int64_t now = source.position.load();
            if (now != std::exchange(last, now)) stillSince = std::chrono::steady_clock::now();
            return full() && std::chrono::steady_clock::now() - stillSince >= std::chrono::milliseconds(50);
        });
    };
    ASSERT_TRUE(filledAndSeen());

    const std::int64_t reach = RenderAheadTargetFrames(*output.ahead);
    // A live change renders the queue again from where the device is (the
    // engine goes back there first, then renders the reserve anew).
    source.changes.fetch_add(1);
    ASSERT_TRUE(waitFor([&] { return RenderAheadRewinds(*output.ahead) == 1u && source.position.load() >= reach; }));
    EXPECT_FALSE(output.reserveRanLow.load()) << "a live change counted";
    // A stop and a start: each a cue, whose blocks begin anew.
    source.transport.store(MakeTransportRecord(1, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t started = source.position.load();
    source.transport.store(MakeTransportRecord(2, true));
    ASSERT_TRUE(waitFor([&] { return source.position.load() >= started + reach; }));
    ASSERT_TRUE(filledAndSeen());
    EXPECT_FALSE(output.reserveRanLow.load()) << "a cue counted";

    // The thread falls behind a device that takes on (from the start's cue).
    while (TakeRenderCue(*output.ahead, true) != RenderCue::None) {
    }
    source.blockMicroseconds.store(20'000);
    std::vector<float> heard;
    for (std::int64_t taken = 0; taken < reach && !output.reserveRanLow.load(); taken += 1024)
        TakeAsADevice(output, heard, 1024);
    EXPECT_TRUE(waitFor([&] { return output.reserveRanLow.load(); })) << "the thread fell behind unsaid";
    source.blockMicroseconds.store(0);
}

// Real time granted is not real time for good: RealtimeKit takes it back
// from outside (its watchdog; the SIGXCPU of its time limit drops a thread
// that overran as well). The render thread then reaches as far as a thread
// at normal priority does, and the status says real time is gone (it kept
// its 50 ms reach and said granted).
TEST(LiveChange, ARenderThreadThatLosesRealTimeReachesAsAtNormalPriority) {
    if (!test::KernelGrantsRealTime(1)) GTEST_SKIP() << "this user may not change a thread's scheduling";
    const auto reachOf = [](double seconds) {
        return static_cast<std::uint32_t>(std::ceil(seconds * kRate / kRenderAheadBlockFrames)) * kRenderAheadBlockFrames;
    };
    const auto waitFor = [](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    AudioOutput output;
    LevelSource source;
    source.Start(output, 1);
    const test::AtScopeEnd stop([&] {
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    ASSERT_TRUE(waitFor([&] { return RenderAheadTargetFrames(*output.ahead) == reachOf(kRenderAheadRealtimeSeconds); }));
    ASSERT_FALSE(output.realtimeRefused.load());

    // Taken back from outside, as the service does: every real-time thread
    // of this process, the render thread the only one.
    int demoted = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const auto tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        if (policy != SCHED_RR && policy != SCHED_FIFO) continue;
        const sched_param normal{};
        if (sched_setscheduler(tid, SCHED_OTHER, &normal) == 0) ++demoted;
    }
    ASSERT_GT(demoted, 0);

    EXPECT_TRUE(waitFor([&] { return RenderAheadTargetFrames(*output.ahead) == reachOf(kRenderAheadNormalSeconds); }))
        << "the reach stayed at " << RenderAheadTargetFrames(*output.ahead) << " frames";
    EXPECT_TRUE(output.realtimeRefused.load());
    EXPECT_NE(TakePlaybackWarning(output, 0.0).find("Real-time audio refused"), std::string::npos);
}

}  // namespace
}  // namespace korvel
