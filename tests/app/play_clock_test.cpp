// The transport's clock is the sound being heard. A stand-in device pulls the
// live engine block by block and holds what it was given for a known latency
// (fixed, then growing and shrinking as a sound server's does) before it is
// "heard"; at every step the playhead and the video frame shown must be those
// of the sample leaving the device, within half a video frame. A clock that
// counts the samples rendered runs a whole latency ahead of the sound.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_work.h"
#include "app/transport.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/at_scope_end.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kBlock = 512;
constexpr int kFps = 25;
constexpr double kHalfFrame = 0.5 / kFps;

// Keeps the index of the last frame uploaded (read from its stripes), and
// counts the uploads that put the picture back.
struct IndexSink : VideoFrameSink {
    int shown = -1;
    int backward = 0;
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t* rgba, int w, int h) override {
        const int index = test::ReadFrameIndex(rgba, w, h);
        if (index < shown) ++backward;
        shown = index;
    }
    void* View() override { return this; }
};

// A device that plays one block per step and holds `held` frames it was
// given but has not played: the heard position it reports lies exactly what
// it holds behind the last frame it was given.
// Each held frame remembers the engine frame it was rendered from (-1 when
// the transport was stopped) and the locate it belongs to.
class StandInDevice {
public:
    struct Held {
        std::int64_t frame;
        int locate;
        float blockPeak;  // of the left channel over the block it came in
    };

    // Fills up to `latencyFrames` without playing anything.
    void Fill(std::size_t latencyFrames) {
        while (held_.size() < latencyFrames) Pull(kBlock);
    }
    // One block leaves the speaker; the device asks for as much as keeps it
    // at `latencyFrames` (more when its latency grows, nothing while it
    // shrinks).
    void Step(std::size_t latencyFrames) {
        for (std::uint32_t k = 0; k < kBlock && !held_.empty(); ++k) held_.pop_front();
        while (held_.size() < latencyFrames) Pull(kBlock);
    }
    // The pair a real output publishes after each write: the engine frame
    // after the last frame given and the locate it was rendered under; the
    // frames held are those not heard yet.
    OutputClockReading Reading() const {
        OutputClockReading reading;
        reading.running = true;
        reading.heard.valid = pulled_;
        reading.heard.frame = static_cast<double>(lastFrame_) - static_cast<double>(held_.size());
        reading.heard.serial = lastSerial_;
        return reading;
    }
    // The reading of a frame expected on the screen `aheadSeconds` from now:
    // the sound heard then (never past the last frame given), and now.
    OutputClockReading ReadingAhead(double aheadSeconds) const {
        OutputClockReading reading = Reading();
        reading.heardNow = reading.heard;
        reading.heard.frame =
            std::min(static_cast<double>(lastFrame_), reading.heard.frame + aheadSeconds * kRate);
        return reading;
    }
    const Held& Front() const { return held_.front(); }
    void Located() { ++locate_; }
    int Locate() const { return locate_; }

private:
    void Pull(std::uint32_t n) {
        const PlaybackEngine& engine = LivePlaybackEngine;
        const std::int64_t before = engine.position.load();
        AudioRenderCallback(left_, right_, n);
        const bool advanced = engine.position.load() == before + n;
        const OutputStamp stamp = EngineOutputStamp(engine);
        lastFrame_ = stamp.frame;
        lastSerial_ = TransportLocates(stamp.transport);
        pulled_ = true;
        float peak = 0.0f;
        for (std::uint32_t k = 0; k < n; ++k) peak = std::max(peak, std::fabs(left_[k]));
        for (std::uint32_t k = 0; k < n; ++k) held_.push_back({advanced ? before + k : -1, locate_, peak});
    }

    std::deque<Held> held_;
    int locate_ = 0;
    std::int64_t lastFrame_ = 0;
    std::uint64_t lastSerial_ = 0;
    bool pulled_ = false;
    float left_[kBlock];
    float right_[kBlock];
};

// At load 40 on two cores, 99 % of the frames' transport steps were held
// off the processor under 2 ms; a picture a frame or more behind came only
// with 8 ms and more.
constexpr double kLongestServedHoldOff = 0.004;

// The steady clock and the calling thread's processor time, in seconds.
struct Clocks {
    double wall = 0.0;
    double cpu = 0.0;
    static Clocks Now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return {ClockSeconds(), static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
    }
};

class PlayClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestVideoSpec spec;
        spec.fps = kFps;
        spec.frames = 200;  // 8 s
        spec.keyInterval = kFps;
        path_ = dir_.file("count.mkv");
        ASSERT_TRUE(test::WriteTestVideo(path_, spec));
        ::testing::internal::CaptureStdout();  // the loader's "[Video]" line
        GlobalVideoPlayer.device = &sink_;
        GlobalVideoPlayer.timelineOffset = 0.0f;
        ASSERT_TRUE(GlobalVideoPlayer.Load(path_.c_str()));
        CurrentProject = Project{};
        CurrentProject.totalDuration = 8.0f;
        CurrentProject.fps = static_cast<float>(kFps);
        PlaybackEngine& engine = LivePlaybackEngine;
        SetPlaybackSampleRate(engine, kRate);
        PrepareVoices(engine, kRate, 0);
        MarkVoicesReady(engine);
        SetEnginePlaying(engine, false);
        GlobalAppState.playing = false;
    }
    void TearDown() override {
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) std::fputs(out.c_str(), stdout);
        GlobalAppState.playing = false;
        GlobalAppState.playhead = 0.0f;
        FrameWork.stopRunsOn = false;
        FrameWork.zeroAfterStop = false;
        SetEnginePlaying(LivePlaybackEngine, false);
        LivePlaybackEngine.ready.store(false);
        LocatePlayback(LivePlaybackEngine, 0.0);
        GlobalVideoPlayer.Close();
        GlobalVideoPlayer.device = nullptr;
        CurrentProject = Project{};
    }

    // Places the stopped transport (and the picture) at `seconds`.
    void PlaceStopped(double seconds) {
        GlobalAppState.playhead = static_cast<float>(seconds);
        GlobalVideoPlayer.Seek(static_cast<float>(seconds));
        for (int i = 0; i < 100 && std::fabs(GlobalVideoPlayer.currentFrameTime - seconds) > kHalfFrame; ++i)
            FrameTransport(0.0, device_.Reading());
        ASSERT_NEAR(GlobalVideoPlayer.currentFrameTime, seconds, kHalfFrame) << "the picture lands before play";
    }

    // A fresh stand-in device, the transport stopped at 1.0 s and then
    // started by the transport key; false where it did not start.
    bool StartFromOneSecond() {
        GlobalAppState.playing = false;
        SetEnginePlaying(LivePlaybackEngine, false);
        device_ = StandInDevice();
        device_.Fill(static_cast<std::size_t>(0.1 * kRate));
        PlaceStopped(1.0);
        TransportPlayPause(GlobalAppState, LivePlaybackEngine, GlobalVideoPlayer);
        return GlobalAppState.playing;
    }

    // The time of the sample the device plays now: before the first sample
    // from the last locate is heard, the place of that locate.
    double HeardTime(double locatedAt) const {
        const StandInDevice::Held& front = device_.Front();
        if (front.frame < 0 || front.locate != device_.Locate()) return locatedAt;
        return static_cast<double>(front.frame) / kRate;
    }

    // `steps` blocks at a device latency going linearly from `fromSeconds`
    // to `toSeconds`, a frame of the transport after every second block,
    // each checked against the sound heard. With `unserved`, a frame whose
    // picture is off while the machine held the window's thread off the
    // processor for longer than kLongestServedHoldOff (the player decodes
    // toward the clock for a time it measures on the wall clock) fails
    // nothing and sets it: the trial says nothing of the picture's place
    // and is tried again.
    void Run(const char* phase, int steps, double fromSeconds, double toSeconds, double locatedAt,
             bool* unserved = nullptr) {
        SCOPED_TRACE(phase);
        int wrong = 0;
        for (int step = 1; step <= steps; ++step) {
            const double latency = fromSeconds + (toSeconds - fromSeconds) * step / steps;
            device_.Step(static_cast<std::size_t>(latency * kRate));
            if (step % 2 != 0) continue;
            const Clocks before = Clocks::Now();
            FrameTransport(2.0 * kBlock / kRate, device_.Reading());
            const Clocks after = Clocks::Now();
            const double heldOff = (after.wall - before.wall) - (after.cpu - before.cpu);
            const double heard = HeardTime(locatedAt);
            const double playhead = GlobalAppState.playhead;
            const double shown = static_cast<double>(sink_.shown) / kFps;
            // The meters show the block being heard (silence before it).
            const StandInDevice::Held& front = device_.Front();
            const bool fromThisPlay = front.frame >= 0 && front.locate == device_.Locate();
            const float meter = MeterSourcePeak(LivePlaybackEngine, 0);
            const bool pictureOff = std::fabs(shown - heard) > kHalfFrame + 1e-4;
            if (unserved != nullptr && pictureOff && heldOff > kLongestServedHoldOff) {
                *unserved = true;
                return;
            }
            if (std::fabs(playhead - heard) > kHalfFrame + 1e-4 || pictureOff ||
                (fromThisPlay && meter != front.blockPeak)) {
                if (++wrong <= 3)
                    ADD_FAILURE() << "step " << step << ": heard " << heard << " s, playhead " << playhead
                                  << " s, picture frame " << sink_.shown << " (" << shown << " s), meter " << meter
                                  << " for a block of peak " << front.blockPeak << DecoderText() << "; held off "
                                  << heldOff * 1000 << " ms";
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // The player's seek and clock, for a failure's message.
    static std::string DecoderText() {
        const VideoDecoder* d = GlobalVideoPlayer.decoder.get();
        if (d == nullptr) return "";
        return "; decoder: pending " + std::to_string(d->pendingTarget) + ", playing " + std::to_string(d->playing) +
               ", current " + std::to_string(GlobalVideoPlayer.currentFrameTime);
    }

    test::TempDir dir_;
    std::string path_;
    IndexSink sink_;
    StandInDevice device_;
};

TEST_F(PlayClockTest, PlayheadAndPictureFollowTheSampleHeardAsTheLatencyChanges) {
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    device_.Fill(static_cast<std::size_t>(0.12 * kRate));  // a desktop server's latency before play
    PlaceStopped(1.0);

    TransportPlayPause(s, engine, GlobalVideoPlayer);
    ASSERT_TRUE(s.playing);
    ASSERT_TRUE(EnginePlaying(engine));
    // The first 120 ms are the silence the device held at the start: the
    // picture holds the start frame until the first sample is heard.
    Run("fixed 120 ms from the start", 150, 0.12, 0.12, 1.0);
    // A burst of sound, so that the meters have a block to find.
    ASSERT_TRUE(StartPreview(engine, std::vector<float>(kRate / 4, 0.5f), kRate));
    Run("growing to 200 ms", 60, 0.12, 0.20, 1.0);
    Run("shrinking to 30 ms", 60, 0.20, 0.03, 1.0);

    // A seek while playing: the sound already given to the device plays out
    // while the picture waits at the new place.
    s.playhead = 4.0f;
    LocatePlayback(engine, 4.0);
    device_.Located();
    GlobalVideoPlayer.Seek(4.0f);
    Run("fixed 80 ms after a seek", 120, 0.08, 0.08, 4.0);
    EXPECT_GT(s.playhead, 4.5f) << "the transport went on";
}

// The sound heard runs slower than the wall clock here (a device that
// plays at its own pace, or a test's slow steps): a picture left on its own
// clock runs ahead of the sound and is put back by a seek every other frame
// (14 to 15 times in these 30 frames), so it steps forward and back. Put on
// the sound's clock every frame, it goes forward; only a UI thread held off
// the processor between putting the clock and the tick, as the time heard
// crosses half a frame, can show one frame early once.
TEST_F(PlayClockTest, APictureOnTheSoundsClockNeverStepsBack) {
    AppState& s = GlobalAppState;
    device_.Fill(static_cast<std::size_t>(0.05 * kRate));
    PlaceStopped(1.0);
    TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
    ASSERT_TRUE(s.playing);
    Run("the first sound heard", 20, 0.05, 0.05, 1.0);
    sink_.backward = 0;
    for (int frame = 0; frame < 30; ++frame) {
        device_.Step(static_cast<std::size_t>(0.05 * kRate));
        device_.Step(static_cast<std::size_t>(0.05 * kRate));
        // 21 ms of sound a frame against 40 ms of the wall clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        FrameTransport(2.0 * kBlock / kRate, device_.Reading());
        const double shown = static_cast<double>(sink_.shown) / kFps;
        EXPECT_NEAR(shown, HeardTime(1.0), kHalfFrame + 1e-4) << "frame " << frame;
    }
    EXPECT_LE(sink_.backward, 2) << "the picture stepped back";
}

// A frame reaches the screen a while after the transport reads the clock
// (its drawing and the swap, tens of milliseconds on a busy machine): it is
// read for that moment, so the picture is the sound's when it is seen. A stop
// among the frame's commands comes after that reading: the picture already
// shown stays, rather than a frame of sound the stop keeps from being heard,
// and the playhead and the engine go to that picture's time, which the
// stopped picture follows (the video area seeks it there): a picture that
// came late stays too. One read further ahead than the sound then went is
// put back to the sound; one so far behind it that the picture had lost the
// sound (decoding that fell behind) does not take the playhead more than a
// quarter second back from the sound heard.
TEST_F(PlayClockTest, ThePictureIsReadForItsMomentOnScreenAndAStopFreezesTheOneShown) {
    struct Case {
        const char* name;
        int blocksBeforeTheStop;  // played between the last frame's reading and the stop's
        bool pictureStays;
        double pictureBehind = 0.0;  // the decoder's frame this far behind the sound at the stop
    };
    constexpr double kAhead = 0.06;
    const Case cases[] = {
        {"the frame shown reached the screen with its sound", 6, true},  // 64 ms
        {"the frame shown is ahead of the sound heard", 0, false},
        {"the frame shown came late, behind its sound", 12, true},  // 128 ms
        {"the picture had lost the sound", 6, false, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        ASSERT_TRUE(StartFromOneSecond());
        Run("the first sound heard", 40, 0.1, 0.1, 1.0);
        for (int frame = 0; frame < 20; ++frame) {
            device_.Step(static_cast<std::size_t>(0.1 * kRate));
            device_.Step(static_cast<std::size_t>(0.1 * kRate));
            FrameTransport(2.0 * kBlock / kRate, device_.ReadingAhead(kAhead));
            const double shown = static_cast<double>(sink_.shown) / kFps;
            EXPECT_NEAR(shown, HeardTime(1.0) + kAhead, kHalfFrame + 1e-4) << "frame " << frame;
            EXPECT_NEAR(s.playhead, HeardTime(1.0) + kAhead, 1e-4) << "frame " << frame;
        }

        // The stop's frame, read 200 ms ahead (a slow frame): five frames
        // of picture past the sound heard.
        for (int block = 0; block < c.blocksBeforeTheStop; ++block)
            device_.Step(static_cast<std::size_t>(0.1 * kRate));
        const int shownBefore = sink_.shown;
        const double heard = HeardTime(1.0);
        FramePlayClock(2.0 * kBlock / kRate, device_.ReadingAhead(0.2));
        // The lag is the player's own account of its frame at the stop; its
        // decoder is put back after, so the seeks below find it as it is.
        const float decoded = GlobalVideoPlayer.currentFrameTime;
        if (c.pictureBehind > 0.0) GlobalVideoPlayer.currentFrameTime = static_cast<float>(heard - c.pictureBehind);
        TransportPlayPause(s, engine, GlobalVideoPlayer);  // Space, among the commands
        ASSERT_FALSE(s.playing);
        FramePicture();
        GlobalVideoPlayer.currentFrameTime = decoded;
        EXPECT_EQ(sink_.shown, shownBefore) << "the picture moved on in the stop's frame";
        EXPECT_LE(s.playhead, heard + 1e-4) << "the playhead stops past the sound heard";
        EXPECT_GE(s.playhead, heard - 0.25 - 1e-4) << "the playhead stops far before the sound heard";
        EXPECT_NEAR(GetPlaybackTime(engine), s.playhead, 1e-4) << "the engine is located at the playhead";
        for (int frame = 0; frame < 3; ++frame) {
            GlobalVideoPlayer.Seek(s.playhead);  // as the video area does while stopped
            FrameTransport(0.0, device_.Reading());
        }
        if (c.pictureStays) {
            EXPECT_EQ(sink_.shown, shownBefore) << "the stopped picture moved";
        }
        EXPECT_LE(static_cast<double>(sink_.shown) / kFps, heard + kHalfFrame + 1e-4)
            << "a frame past the sound heard stays";
        EXPECT_NEAR(static_cast<double>(sink_.shown) / kFps, s.playhead, kHalfFrame + 1e-4)
            << "the picture is the playhead's";
    }
}

// A stop while the output plays: the sound runs on to the fade the output
// places, past the key, and the playhead and the picture run on with the
// heard clock and stop where it says the sound ended, not at the key. The
// engine stays put meanwhile (a locate would end the clock they follow). A
// clock that never says so stops them within a second all the same. The
// bar's buttons stop the same way, though they are pressed after the frame's
// picture step; the stop button then returns the playhead, the engine and
// the picture to 0 once the sound has ended, not while it is still heard
// (it went to 0 at once while the play ran on 110-413 ms, its locate
// cutting the play's fade now and then).
TEST_F(PlayClockTest, AStopRunsThePlayheadAndPictureOnToWhereTheSoundEnds) {
    enum class By { Key, PlayButton, StopButton };
    struct Case {
        const char* name;
        By by;
        bool toldEnd;
        bool midway;  // told for half a frame on: nearer this frame's picture than the next one's
    };
    const Case cases[] = {
        {"the key, the end told", By::Key, true, false},
        {"the key, the end told midway through the frame", By::Key, true, true},
        {"the key, no end told", By::Key, false, false},
        {"the play button, the end told", By::PlayButton, true, false},
        {"the stop button, the end told", By::StopButton, true, false},
        {"the stop button, the end told midway through the frame", By::StopButton, true, true},
        {"the stop button, no end told", By::StopButton, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        ASSERT_TRUE(StartFromOneSecond());
        // Heard from 2.0 s on, one frame of the picture's clock at a time.
        double now = 100.0;
        double heard = 2.0;
        const auto reading = [&](bool ended) {
            OutputClockReading r;
            r.running = true;
            r.at = now;
            r.heard.valid = true;
            r.heard.frame = heard * kRate;
            r.heard.serial = EngineLocates(engine);
            r.heard.ended = ended;
            r.heardNow = r.heard;
            return r;
        };
        for (int frame = 0; frame < 5; ++frame) {
            now += 0.04;
            heard += 0.04;
            FrameTransport(0.04, reading(false));
        }
        ASSERT_NEAR(s.playhead, heard, 1e-4);

        now += 0.04;
        heard += 0.04;
        if (c.by == By::Key) {
            // Among the frame's commands.
            FramePlayClock(0.04, reading(false));
            TransportPlayPause(s, engine, GlobalVideoPlayer);
            ASSERT_FALSE(s.playing);
            FramePicture();
        } else {
            // Drawn after the frame's work.
            FrameTransport(0.04, reading(false));
            if (c.by == By::PlayButton) TransportPlayPause(s, engine, GlobalVideoPlayer);
            else TransportStop(s, engine, GlobalVideoPlayer);
            ASSERT_FALSE(s.playing);
        }
        const std::int64_t stoppedAt = engine.position.load();
        const double key = heard;
        // The sound goes on for 120 ms.
        for (int frame = 0; frame < 3; ++frame) {
            now += 0.04;
            heard += 0.04;
            FrameTransport(0.04, reading(false));
            EXPECT_NEAR(s.playhead, heard, 1e-4) << "the playhead runs on with the sound, frame " << frame;
            EXPECT_NEAR(static_cast<double>(sink_.shown) / kFps, heard, kHalfFrame + 1e-4) << "and the picture";
            EXPECT_EQ(engine.position.load(), stoppedAt) << "the engine stays put while the sound runs on";
        }
        const double end = c.toldEnd ? heard + 0.01 : heard;
        if (c.midway) {
            now += 0.04;
            heard = end - 0.005;
            OutputClockReading r = reading(false);
            r.heardMidway = r.heard;
            r.heardMidway.frame = end * kRate;
            r.heardMidway.ended = true;
            r.heardNow.endsAt = now + 0.005;
            FrameTransport(0.04, r);
            heard = end;
            EXPECT_NEAR(s.playhead, end, 1e-4) << "the picture's last frame is the sound's end";
            EXPECT_EQ(engine.position.load(), stoppedAt) << "located before the sound was heard to its end";
            now += 0.04;
            FrameTransport(0.04, reading(true));
        } else if (c.toldEnd) {
            now += 0.04;
            heard = end;
            FrameTransport(0.04, reading(true));
        } else {
            // The clock holds where the sound ended and says nothing more.
            for (int frame = 0; frame < 30; ++frame) {
                now += 0.04;
                FrameTransport(0.04, reading(false));
            }
        }
        const double stopsAt = c.by == By::StopButton ? 0.0 : end;
        EXPECT_NEAR(s.playhead, stopsAt, 1e-4) << "the playhead stops where the sound ended, or at 0";
        if (c.by != By::StopButton) {
            EXPECT_GT(s.playhead, key + 0.1) << "not at the key";
        }
        EXPECT_NEAR(GetPlaybackTime(engine), s.playhead, 1e-4) << "the engine is located at the playhead";
        if (c.by == By::StopButton) {
            for (int frame = 0; frame < 100 && sink_.shown != 0; ++frame) {
                now += 0.04;
                FrameTransport(0.04, reading(true));
            }
            EXPECT_EQ(sink_.shown, 0) << "the picture returns to 0";
        }
        const int shown = sink_.shown;
        for (int frame = 0; frame < 3; ++frame) {
            now += 0.04;
            FrameTransport(0.04, reading(true));
        }
        EXPECT_EQ(sink_.shown, shown) << "the stopped picture moved";
        EXPECT_NEAR(s.playhead, stopsAt, 1e-4);
    }
}

// The stop button returns to 0 once the stop's sound has ended, not before;
// a playhead the designer moved in between (a click on the ruler, a frame
// step) is the later word and stays where it was moved, whether it moved
// while the playhead still ran on with the sound or after the picture had
// stopped on the sound's end, the sound not yet heard to it. A play started
// in the frame of the move starts there, not at 0.
TEST_F(PlayClockTest, AStopButtonLeavesAPlayheadMovedAfterItWhereItWasMoved) {
    enum class Move { Click, FrameStep, FrameStepThenPlay };
    struct Case {
        const char* name;
        Move move;
        bool afterThePictureStopped;
    };
    const Case cases[] = {
        {"a click on the ruler while the sound runs on", Move::Click, false},
        {"a frame step while the sound runs on", Move::FrameStep, false},
        {"a click on the ruler after the picture stopped", Move::Click, true},
        {"a frame step after the picture stopped", Move::FrameStep, true},
        {"a frame step and the play key in one frame while the sound runs on", Move::FrameStepThenPlay, false},
        {"a frame step and the play key in one frame after the picture stopped", Move::FrameStepThenPlay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        ASSERT_TRUE(StartFromOneSecond());
        double now = 100.0;
        double heard = 2.0;
        // The sound heard; `endsIn` >= 0: told to end that far on.
        const auto reading = [&](bool ended, double endsIn = -1.0) {
            OutputClockReading r;
            r.running = true;
            r.at = now;
            r.heard.valid = true;
            r.heard.frame = heard * kRate;
            r.heard.serial = EngineLocates(engine);
            r.heard.ended = ended;
            r.heardNow = r.heard;
            if (endsIn >= 0.0) r.heardNow.endsAt = now + endsIn;
            return r;
        };
        const auto frame = [&](bool ended, double endsIn = -1.0) {
            now += 0.04;
            if (!ended) heard += 0.04;
            FrameTransport(0.04, reading(ended, endsIn));
        };
        for (int k = 0; k < 6; ++k) frame(false);
        TransportStop(s, engine, GlobalVideoPlayer);  // drawn after the frame's work
        ASSERT_FALSE(s.playing);
        frame(false);
        ASSERT_NEAR(s.playhead, heard, 1e-4) << "the playhead runs on with the sound";
        if (c.afterThePictureStopped) {
            // The sound's end told midway through the frame: the picture's
            // last frame is on it, and the sound is heard to it 5 ms on.
            now += 0.04;
            const double end = heard + 0.035;
            heard = end - 0.005;
            OutputClockReading r = reading(false, 0.005);
            r.heardMidway = r.heard;
            r.heardMidway.frame = end * kRate;
            r.heardMidway.ended = true;
            FrameTransport(0.04, r);
            heard = end;
            ASSERT_NEAR(s.playhead, end, 1e-4) << "the picture stops on the sound's end";
        }

        // Drawn after the frame's work, as the stop button was.
        if (c.move == Move::Click) {
            s.playhead = 5.0f;
            GlobalVideoPlayer.Seek(5.0f);
        } else {
            TransportFrameStep(s, CurrentProject, 1);
        }
        const float moved = s.playhead;
        if (c.move == Move::FrameStepThenPlay) {
            TransportPlayPause(s, engine, GlobalVideoPlayer);
            ASSERT_TRUE(s.playing);
            EXPECT_EQ(s.playhead, moved) << "the play started at 0, not where the playhead was moved";
            EXPECT_NEAR(GetPlaybackTime(engine), moved, 1e-4) << "the engine starts at the moved playhead";
            continue;
        }
        // A frame with the sound still heard, then its end told.
        now += 0.04;
        if (!c.afterThePictureStopped) heard += 0.04;
        FrameTransport(0.04, reading(false, 0.02));
        for (int k = 0; k < 3; ++k) frame(true);
        EXPECT_EQ(s.playhead, moved) << "the stop button's return to 0 took a playhead moved after it";
        EXPECT_NEAR(GetPlaybackTime(engine), moved, 1e-4) << "the engine is located at the moved playhead";
        if (c.move == Move::Click) {
            EXPECT_NEAR(static_cast<double>(sink_.shown) / kFps, moved, kHalfFrame + 1e-4) << "the picture stays";
        }
    }
}

// The output tells a stop's end a few milliseconds after the stop. Where the
// sound ends nearer the stop's own frame on the screen than the next one,
// that frame is the picture's last, on the sound's end: on a loaded machine
// the next frame came 60-130 ms on, long after the sound. Farther on, or not
// told in time, the picture runs on with the sound to a later frame.
TEST_F(PlayClockTest, TheStopsFrameIsTheLastWhereTheSoundEndsNearerItThanTheNext) {
    constexpr double kLasts = 0.1;  // frames as seldom as a loaded machine draws them
    struct Case {
        const char* name;
        double endsIn;  // after the frame reaches the screen; < 0: not told
        bool last;
    };
    const Case cases[] = {
        {"ends a quarter of a frame on", 0.25 * kLasts, true},
        {"ends three quarters of a frame on", 0.75 * kLasts, false},
        {"not told", -1.0, false},
    };
    AudioOutput& live = LiveAudioOutput;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        ASSERT_TRUE(StartFromOneSecond());
        double heard = 2.0;
        const auto reading = [&] {
            OutputClockReading r;
            r.running = true;
            r.at = ClockSeconds();
            r.heard.valid = true;
            r.heard.frame = heard * kRate;
            r.heard.serial = EngineLocates(engine);
            r.heardNow = r.heard;
            return r;
        };
        for (int frame = 0; frame < 5; ++frame) {
            heard += kLasts;
            FrameTransport(kLasts, reading());
        }
        // Space among the frame's commands, the frame's reading taken from
        // the live output (which tells the end, or not).
        heard += kLasts;
        FramePlayClock(kLasts, reading());
        TransportPlayPause(s, engine, GlobalVideoPlayer);
        ASSERT_FALSE(s.playing);
        const double now = ClockSeconds();
        FrameWork.clockReadAt = now;
        FrameWork.presentation = PresentationDelay{};
        FrameWork.frameLasts = PresentationDelay{};
        for (int i = 0; i < 3; ++i) FrameWork.frameLasts.Note(kLasts);
        live.requestedRate = kRate;
        live.open = true;
        const double end = heard + std::max(c.endsIn, 0.0);
        PublishHeard(live, end * kRate, now + std::max(c.endsIn, 0.0), EngineLocates(engine), now, true,
                     c.endsIn >= 0.0);
        FramePicture();
        if (c.last) {
            EXPECT_FALSE(FrameWork.stopRunsOn) << "the stop's frame is the last";
            EXPECT_NEAR(s.playhead, end, 1e-4) << "on the sound's end";
            // The engine stays put until the sound has been heard to its end:
            // a locate's fade over what the server holds would cut the stop's.
            const std::int64_t stoppedAt = engine.position.load();
            OutputClockReading r = reading();
            r.heardNow.endsAt = now + c.endsIn;
            FramePlayClock(kLasts, r);
            EXPECT_EQ(engine.position.load(), stoppedAt) << "located while the stop's sound ran on";
            r.heardNow.ended = true;
            FramePlayClock(kLasts, r);
            EXPECT_NEAR(GetPlaybackTime(engine), s.playhead, 1e-4) << "located once it ended";
        } else {
            EXPECT_TRUE(FrameWork.stopRunsOn) << "the picture runs on with the sound";
            if (c.endsIn >= 0.0) {
                EXPECT_LT(s.playhead, end - 0.25 * kLasts) << "short of the sound's end";
            }
        }
        live.open = false;
        live.heard.valid.store(false);
        FrameWork.clockReadAt = -1.0;
        FrameWork.stopRunsOn = false;
    }
}

// The live clock is read for the moment the frame reaches the screen: the
// delay from the reading to the screen is measured from the frames
// presented, and the playhead and the picture are the sound heard then. A
// clock read for the moment of the reading shows the sound of 60 ms before.
TEST_F(PlayClockTest, TheLiveClockIsReadForWhenTheFrameReachesTheScreen) {
    constexpr double kToScreen = 0.06;
    constexpr double kHeldAhead = 0.5;  // what the device holds past the reading
    AppState& s = GlobalAppState;
    ASSERT_TRUE(StartFromOneSecond());
    AudioOutput& live = LiveAudioOutput;
    live.requestedRate = kRate;
    live.open = true;
    const test::AtScopeEnd close([&] {
        live.open = false;
        live.heard.valid.store(false);
        FrameWork.clockReadAt = -1.0;
        FrameWork.presentation = PresentationDelay{};
        FrameWork.frameLasts = PresentationDelay{};
    });
    FrameWork.presentation = PresentationDelay{};
    double written = 2.0;  // seconds of the play handed to the device
    for (int frame = 0; frame < 20; ++frame) {
        written += 0.04;
        const double now = ClockSeconds();
        PublishHeard(live, written * kRate, now + kHeldAhead, EngineLocates(LivePlaybackEngine), now, true);
        FrameTransport(0.04);
        const double readAt = FrameWork.clockReadAt;
        ASSERT_GE(readAt, now);
        if (frame >= 10) {
            // The sound leaving the device when this frame is seen.
            const double seen = written - (now + kHeldAhead - (readAt + kToScreen));
            EXPECT_NEAR(s.playhead, seen, 1e-3) << "frame " << frame;
        }
        NoteFramePresented(readAt + kToScreen);
    }
}

// The delay a frame is read ahead by: the median of the last frames, so a
// stall among them moves nothing, and a lasting change is followed within
// half of them. Longer than a stall's cap it never is.
TEST(PresentationDelay, FollowsTheFramesAndPassesOverAStall) {
    struct Case {
        const char* name;
        std::vector<double> frames;  // seconds from the reading to the screen, oldest first
        double expected;
    };
    const Case cases[] = {
        {"no frame yet", {}, 0.0},
        {"one frame", {0.03}, 0.03},
        {"a stall among steady frames", {0.03, 0.031, 0.029, 0.9, 0.03, 0.03}, 0.03},
        {"slower frames for more than half of the last", {0.03, 0.03, 0.03, 0.03, 0.03, 0.03, 0.03, 0.03, 0.03,
                                                           0.03, 0.03, 0.03, 0.03, 0.03, 0.03, 0.06, 0.06, 0.06,
                                                           0.06, 0.06, 0.06, 0.06, 0.06},
         0.06},
        {"every frame a stall", std::vector<double>(20, 2.0), PresentationDelay::kLongest},
        {"a clock read after the swap", {-0.01}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationDelay delay;
        for (const double d : c.frames) delay.Note(d);
        EXPECT_NEAR(delay.Expected(), c.expected, 1e-9);
    }
}

// The live reading: the sound heard at the reading and at the moment the
// frame is expected on the screen, never past the last frame written.
TEST(OutputClockReadingTest, ReadsTheSoundHeardNowAndWhenTheFrameIsSeen) {
    AudioOutput output;
    output.requestedRate = 1000;  // a frame a millisecond
    output.open = true;
    // 2000 written, the last heard 200 ms from now.
    PublishHeard(output, 2000.0, 10.2, 0, 10.0, true);
    struct Case {
        const char* name;
        double shownAt;
        double heard;
    } const cases[] = {
        {"no delay", 10.0, 1800.0},
        {"60 ms on", 10.06, 1860.0},
        {"past what was written", 10.5, 2000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputClockReading reading = ReadOutputClock(output, 10.0, c.shownAt);
        ASSERT_TRUE(reading.running);
        EXPECT_NEAR(reading.heardNow.frame, 1800.0, 1e-6);
        EXPECT_NEAR(reading.heard.frame, c.heard, 1e-6);
    }
}

// A locate while playing that leaves the picture to the transport (a layer's
// audition started from the clip zone): the picture is put on the sound's
// clock at once, however short the move. The player decodes only forward,
// so a picture left ahead of a move back stays on its frame until the
// sound catches up with it; one put back only past a quarter second of
// drift showed a move back of 0.2 s that late, and one put back only a
// whole frame off showed a move of less than a frame.
TEST_F(PlayClockTest, APictureIsPutOnTheSoundAtOnceAfterALocateWhilePlaying) {
    struct Case {
        const char* name;
        double by;  // seconds the locate moves the transport
    };
    const Case cases[] = {
        {"three quarters of a frame back", -0.75 / kFps},
        {"0.2 s back", -0.2},
        {"a second back", -1.0},
        {"0.2 s on", 0.2},
        {"two seconds on", 2.0},
    };
    // A trial the machine did not serve (Run) is tried again; a served one
    // is judged at every frame.
    constexpr int kMostTrials = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        PlaybackEngine& engine = LivePlaybackEngine;
        bool unserved = true;
        for (int trial = 0; trial < kMostTrials && unserved; ++trial) {
            unserved = false;
            ASSERT_TRUE(StartFromOneSecond());
            Run("before the locate", 120, 0.1, 0.1, 1.0, &unserved);
            if (unserved) continue;
            ASSERT_GT(sink_.shown, 2 * kFps) << "the picture did not reach the place the test locates from";
            // From the frame shown.
            const double to = static_cast<double>(sink_.shown) / kFps + c.by;
            SetTransport(engine, to, true);
            s.playhead = static_cast<float>(to);
            device_.Located();
            Run("after the locate", 60, 0.1, 0.1, to, &unserved);
        }
        EXPECT_FALSE(unserved) << "the window's thread was held off the processor in each of " << kMostTrials
                               << " trials";
    }
}

// A frame of the window that took a second (a stall elsewhere) while the
// sound played on: the picture is a second behind, more than the player
// decodes in one tick. It is moved there at once rather than decoding its
// way up over several frames.
TEST_F(PlayClockTest, APictureFarBehindTheSoundIsMovedThereAtOnce) {
    AppState& s = GlobalAppState;
    // A trial the machine did not serve (Run; the first frame after the
    // stall alike) is tried again; a served one is judged at every frame.
    constexpr int kMostTrials = 6;
    bool unserved = true;
    for (int trial = 0; trial < kMostTrials && unserved; ++trial) {
        unserved = false;
        s.playing = false;
        SetEnginePlaying(LivePlaybackEngine, false);
        device_ = StandInDevice();
        device_.Fill(static_cast<std::size_t>(0.05 * kRate));
        PlaceStopped(1.0);
        TransportPlayPause(s, LivePlaybackEngine, GlobalVideoPlayer);
        ASSERT_TRUE(s.playing);
        Run("before the stall", 40, 0.05, 0.05, 1.0, &unserved);
        if (unserved) continue;
        for (int step = 0; step < kRate / static_cast<int>(kBlock); ++step)
            device_.Step(static_cast<std::size_t>(0.05 * kRate));
        const Clocks before = Clocks::Now();
        FrameTransport(1.0, device_.Reading());
        const Clocks after = Clocks::Now();
        const double shown = static_cast<double>(sink_.shown) / kFps;
        const bool off = std::fabs(shown - HeardTime(1.0)) > kHalfFrame + 1e-4;
        if (off && (after.wall - before.wall) - (after.cpu - before.cpu) > kLongestServedHoldOff) {
            unserved = true;
            continue;
        }
        EXPECT_NEAR(shown, HeardTime(1.0), kHalfFrame + 1e-4) << "the first frame after the stall";
        Run("after the stall", 40, 0.05, 0.05, 1.0, &unserved);
    }
    EXPECT_FALSE(unserved) << "the window's thread was held off the processor in each of " << kMostTrials
                           << " trials";
}

}  // namespace
}  // namespace korvel
