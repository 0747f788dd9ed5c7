// The reference video played as the frame drives it: the transport's clock
// moves on every frame, the player follows it and is moved when it shows a
// frame off the clock. In a damaged H.264 MP4 with B-frames the decoder
// resumes at the next key frame, seconds on; that frame must wait for the
// clock with the last good frame held, and the stretch is named as the
// transport enters it, on every play. A sound track cut at its cap is said
// each time playback enters the silent part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/frame_work.h"
#include "app/transport.h"
#include "picture/ref_audio.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

constexpr int kFps = 25;
constexpr double kFrame = 1.0 / kFps;
constexpr double kUiFrame = 1.0 / 60.0;

// Keeps the index of the last frame uploaded (read from its stripes).
struct IndexSink : VideoFrameSink {
    int shown = -1;
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t* rgba, int w, int h) override { shown = test::ReadFrameIndex(rgba, w, h); }
    void* View() override { return this; }
};

struct Case {
    const char* name;
    double damageFrom, damageTo;  // seconds of packets overwritten
    double playFrom;
    const char* named;  // what the status must say
};

// Key frames every second: the decoder resumes at the first whole second
// at or after the damage's end.
const Case kCases[] = {
    {"mid-stream", 4.0, 7.0, 2.0, "Damaged video from 00:00:04 to 00:00:07"},
    {"near the start", 0.5, 2.0, 0.0, "Damaged video from 00:00:00 to 00:00:02"},
    // The seek lands on a damaged key frame: the picture before the damage
    // is found further back.
    {"a play started inside it", 4.0, 7.0, 5.0, "Damaged video from 00:00:04 to 00:00:07"},
};

class VideoSyncTest : public ::testing::Test {
protected:
    // The player's "[Video]" lines are shown only when a test fails.
    void SetUp() override { ::testing::internal::CaptureStdout(); }
    void TearDown() override {
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(printed.c_str(), stdout);
        RefAudioCapBytes = kRefAudioCapBytes;
        GlobalAppState.playing = false;
        GlobalAppState.playhead = 0.0f;
        SetEnginePlaying(LivePlaybackEngine, false);
        LocatePlayback(LivePlaybackEngine, 0.0);
        GlobalVideoPlayer.Close();
        GlobalVideoPlayer.device = nullptr;
        CurrentProject = Project{};
    }

    struct Play {
        double worstLead = -1.0;  // the shown frame's time less the play time, at its largest
        double leadAt = 0.0;
        int stepsBack = 0;  // frames shown after a later one (old frames flashing)
        std::vector<std::string> said;
        std::vector<double> saidAt;  // play time of each
        double lastShown = 0.0;
        double startShown = 0.0;  // the frame shown when play began
    };

    // Stopped at `from`, then Space and frames of the UI's own clock up to
    // `to`, as the frame runs them without a sound device.
    Play PlayFrames(double from, double to) {
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        const OutputClockReading noDevice{};
        s.playhead = static_cast<float>(from);
        GlobalVideoPlayer.Seek(s.playhead);
        for (int i = 0; i < 50; ++i) FrameTransport(0.0, noDevice);
        TakeVideoStatus(GlobalVideoPlayer);
        TransportPlayPause(s, engine, GlobalVideoPlayer);
        Play play;
        play.startShown = sink_.shown * kFrame;
        int highest = sink_.shown;
        while (s.playing && s.playhead < to) {
            FrameTransport(kUiFrame, noDevice);
            const double t = s.playhead;
            const double shown = sink_.shown * kFrame;
            if (shown - t > play.worstLead) {
                play.worstLead = shown - t;
                play.leadAt = t;
            }
            if (sink_.shown < highest) ++play.stepsBack;
            highest = std::max(highest, sink_.shown);
            play.lastShown = shown;
            if (std::string text = TakeVideoStatus(GlobalVideoPlayer); !text.empty()) {
                play.said.push_back(text);
                play.saidAt.push_back(t);
            }
        }
        if (s.playing) TransportPlayPause(s, engine, GlobalVideoPlayer);
        return play;
    }

    test::TempDir dir_;
    IndexSink sink_;
};

TEST_F(VideoSyncTest, NoFrameAheadOfThePlayAndTheStretchNamedOnEntry) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TestVideoSpec spec;
        spec.h264 = true;
        spec.bFrames = 3;
        spec.fps = kFps;
        spec.frames = 10 * kFps;  // under 256, so the stripes name every frame
        spec.keyInterval = kFps;
        spec.container = "mp4";
        const std::string path = dir_.file(std::string(c.name) + ".mp4");
        if (!test::WriteTestVideo(path, spec)) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
        ASSERT_TRUE(test::DamageTestVideo(path, c.damageFrom, c.damageTo));
        GlobalVideoPlayer.device = &sink_;
        GlobalVideoPlayer.timelineOffset = 0.0f;
        ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
        ClearRefAudio();
        CurrentProject = Project{};
        CurrentProject.totalDuration = GlobalVideoPlayer.duration;
        CurrentProject.fps = static_cast<float>(kFps);

        const double resume = std::ceil(c.damageTo);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first play" : "second play");
            const Play play = PlayFrames(c.playFrom, resume + 1.5);
            EXPECT_LE(play.worstLead, kFrame + 1e-3) << "a frame " << play.worstLead << " s ahead at " << play.leadAt;
            EXPECT_EQ(play.stepsBack, 0) << "older frames shown after later ones";
            EXPECT_GT(play.lastShown, resume + 1.0) << "the picture went on after the damage";
            ASSERT_EQ(play.said.size(), 1u) << (play.said.empty() ? "nothing said" : play.said[0] + " ...");
            EXPECT_EQ(play.said[0], c.named);
            // Said as the transport reaches the first missing frame (a
            // B-frame that leant on the damage may go a few frames before),
            // or at once when play starts inside the stretch.
            const double entry = std::max(c.damageFrom, c.playFrom);
            EXPECT_GE(play.saidAt[0], entry - 4 * kFrame);
            EXPECT_LE(play.saidAt[0], entry + 2 * kFrame);
            if (c.playFrom > c.damageFrom) {
                EXPECT_LT(play.startShown, c.damageFrom) << "the last frame before the damage, not a later one";
                EXPECT_GE(play.startShown, c.damageFrom - 4 * kFrame) << "the last frame before the damage";
            } else {
                EXPECT_NEAR(play.startShown, c.playFrom, kFrame / 2 + 1e-3);
            }
        }
        GlobalVideoPlayer.Close();
    }
}

TEST_F(VideoSyncTest, TheSoundsCapIsSaidEachTimePlaybackEntersIt) {
    test::TestVideoSpec spec;
    spec.fps = kFps;
    spec.frames = 3 * kFps;
    spec.toneRate = 48000;
    const std::string path = dir_.file("capped.mkv");
    ASSERT_TRUE(test::WriteTestVideo(path, spec));
    RefAudioCapBytes = 48000 * 4;  // a one-second cap stands in for the hour
    GlobalVideoPlayer.device = &sink_;
    GlobalVideoPlayer.timelineOffset = 0.0f;
    ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
    WaitRefAudio();
    CurrentProject = Project{};
    CurrentProject.totalDuration = GlobalVideoPlayer.duration;
    CurrentProject.fps = static_cast<float>(kFps);
    const std::string cap = "The video's sound plays for its first 60 minutes only";
    EXPECT_EQ(TakeVideoStatus(GlobalVideoPlayer), cap) << "at load, once";

    struct Entry {
        const char* name;
        double from, to;
        double saidAt;  // play time by which it is said
    };
    const Entry entries[] = {
        {"crossing the cap", 0.2, 1.6, 1.0 + kFrame},
        {"starting past it", 2.0, 2.5, 2.0 + kFrame},
        {"starting past it again", 2.0, 2.5, 2.0 + kFrame},
        {"crossing it again", 0.5, 1.5, 1.0 + kFrame},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const Play play = PlayFrames(e.from, e.to);
        ASSERT_EQ(play.said.size(), 1u) << (play.said.empty() ? "nothing said" : play.said[0] + " ...");
        EXPECT_EQ(play.said[0], cap);
        EXPECT_LE(play.saidAt[0], e.saidAt);
        EXPECT_GE(play.saidAt[0], e.from < 1.0 ? 1.0 - kFrame : e.from);
    }
}

}  // namespace
}  // namespace korvel
