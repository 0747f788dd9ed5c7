// The transport driving live playback through a real stream on a private
// sound server: play locates the engine at the playhead and the frame's
// transport step then follows the clock of the sound heard; the stop button
// lets the sound end as the play key does, the playhead running on with it,
// and brings both to 0 only then; the clock stays there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/frame_work.h"
#include "app/transport.h"
#include "picture/video_player.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/sound_server.h"

namespace korvel {
namespace {

class TransportPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server_.Start(why)) GTEST_SKIP() << "no private sound server: " << why;
        if (server_.LoadNullSink("Main") < 0) GTEST_SKIP() << "no null sink";
        PlaybackEngine& engine = LivePlaybackEngine;
        SetPlaybackSampleRate(engine, 48000);
        SetEnginePlaying(engine, false);
        // Stamped as the program's output is: the heard clock is the engine's.
        StartAudioOutput(output_, AudioRenderCallback, &engine.transport, 48000,
                         [] { return EngineOutputStamp(LivePlaybackEngine); });
        if (!output_.open) GTEST_SKIP() << "the stream did not open: " << output_.statusText;
        CurrentProject.totalDuration = 30.0f;
        GlobalAppState.playing = false;
        GlobalAppState.playhead = 2.0f;
        engine.ready.store(true, std::memory_order_release);
    }
    void TearDown() override {
        FrameWork.stopRunsOn = false;
        FrameWork.zeroAfterStop = false;
        SetEnginePlaying(LivePlaybackEngine, false);
        LivePlaybackEngine.ready.store(false);
        ShutDownAudioOutput(output_);
        GlobalAppState.playing = false;
        GlobalAppState.playhead = 0.0f;
    }
    // Frames of the frame's transport step, on this stream's clock, until
    // `done`, at most `seconds`. Each frame's reading goes to `seen`.
    template <typename Done>
    bool FramesUntil(Done done, double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            seen_ = ReadOutputClock(output_, ClockSeconds());
            FrameTransport(1.0 / 60.0, seen_);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return false;
    }
    OutputClockReading seen_;
    test::PrivateSoundServer server_;
    AudioOutput output_;
};

TEST_F(TransportPlaybackTest, PlayFollowsTheEngineAndStopReturnsToZero) {
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    TransportPlayPause(s, engine, GlobalVideoPlayer);
    ASSERT_TRUE(EnginePlaying(engine));
    EXPECT_GE(GetPlaybackTime(engine), 2.0) << "located at the playhead";
    // A null sink just opened may drain what it queued first: the sound can
    // come a second or more after the start on a loaded machine.
    ASSERT_TRUE(FramesUntil([&] { return s.playhead > 2.2f; }, 10.0)) << "the stream moves the playhead";
    EXPECT_NEAR(s.playhead, GetPlaybackTime(engine, &seen_.heard), 1e-4) << "the playhead is the sound heard";
    EXPECT_LT(GetPlaybackTime(engine) - s.playhead, 1.0) << "the engine renders far ahead of what is heard";

    const float stoppedAt = s.playhead;
    TransportStop(s, engine, GlobalVideoPlayer);
    EXPECT_FALSE(EnginePlaying(engine));
    // The playhead runs on with the sound and goes to 0 only once the output
    // has told that the sound ended.
    float ranTo = stoppedAt;
    bool zeroBeforeTheEnd = false;
    EXPECT_TRUE(FramesUntil([&] {
        if (s.playhead != 0.0f) ranTo = std::max(ranTo, static_cast<float>(s.playhead));
        else if (!seen_.heardNow.ended && seen_.heardNow.endsAt >= 0.0) zeroBeforeTheEnd = true;
        return s.playhead == 0.0f;
    })) << "the playhead returns to 0";
    EXPECT_FALSE(zeroBeforeTheEnd) << "at 0 while the stop's sound was still heard";
    EXPECT_GT(ranTo, stoppedAt) << "the playhead ran on with the sound";
    EXPECT_LT(GetPlaybackTime(engine), 0.001) << "the engine is located at 0";
    for (int frame = 0; frame < 6; ++frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        FrameTransport(1.0 / 60.0, ReadOutputClock(output_, ClockSeconds()));
    }
    EXPECT_EQ(s.playhead, 0.0f);
    EXPECT_LT(GetPlaybackTime(engine), 0.001) << "a stopped engine's clock stays at 0";
}

}  // namespace
}  // namespace korvel
