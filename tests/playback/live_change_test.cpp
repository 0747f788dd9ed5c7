// A live change (a fader, a mute, a preview) is heard at the device's next
// take, not after the sound already rendered ahead: the engine renders the
// queue again from a mark, and the device moves over to it with no step and
// no frame lost or played twice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "mix_engine_fixture.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/render_ahead.h"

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
    // priority 0, which is no real-time priority: the queue reaches its long
    // 0.3 s. The output must outlive the source.
    void Start(AudioOutput& output) {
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
        output.ahead = StartRenderAhead(output, 0);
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
    ASSERT_TRUE(waitFor(full));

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

}  // namespace
}  // namespace korvel
