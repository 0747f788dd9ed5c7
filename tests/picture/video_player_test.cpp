/*
 * Tests VideoPlayer against small videos generated into a temporary directory, with an in-memory
 * frame sink standing in for the display texture. Each fixture test points the player at the sink,
 * loads a file and drives Seek, Play, Pause and Tick by hand. It reads the outcome three ways: the
 * player's time fields, the decoder's counters, and the frame index found in the uploaded pixels.
 * Playback is made to jump ahead by moving the decoder's playStartClock back, not by waiting.
 * TearDown closes the player and checks that every render target the sink created was released.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "picture/ref_audio.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

using test::TempDir;
using test::TestVideoSpec;

// Keeps the last frame in memory, as the display texture would, and the
// index of every frame uploaded.
struct MemorySink : VideoFrameSink {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    // Frame index of each upload, in order, as test::ReadFrameIndex reads it from the pixels; a
    // test takes a slice of it to see every frame shown while one seek ran.
    std::vector<int> uploads;
    // Live target count: up on each successful CreateTarget, down on each ReleaseTarget, so zero
    // means creates and releases balance.
    int targets = 0;
    // When nonzero, CreateTarget returns this code without counting or sizing a target, so a
    // failing texture creation can be simulated.
    unsigned long failWith = 0;

    // Returns 0 on success and resets the stored picture to w*h RGBA bytes of zero, 4 bytes per
    // pixel.
    unsigned long CreateTarget(int w, int h) override {
        if (failWith != 0) return failWith;
        ++targets;
        width = w;
        height = h;
        pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
        return 0;
    }
    void ReleaseTarget() override { --targets; }
    // Copies the whole w*h*4 byte frame so Shown can later read the index of the picture last put
    // on screen.
    void Upload(const std::uint8_t* rgba, int w, int h) override {
        pixels.assign(rgba, rgba + static_cast<std::size_t>(w) * h * 4);
        uploads.push_back(test::ReadFrameIndex(rgba, w, h));
    }
    // Returns the sink itself so a test can check that player.frameView points at this sink.
    void* View() override { return this; }
    // Index of the frame currently held, read from the stored pixels rather than from the player's
    // clock.
    int Shown() const { return test::ReadFrameIndex(pixels.data(), width, height); }
};

// Fixture giving each test a temporary directory, a memory sink and a player already wired to that
// sink.
class VideoPlayerTest : public ::testing::Test {
protected:
    // Uses EXPECT rather than ASSERT, so a failed write is reported but the path is still returned
    // to the caller.
    std::string Write(const std::string& name, const TestVideoSpec& spec) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(test::WriteTestVideo(path, spec)) << name;
        return path;
    }
    // 10 s at 10 fps, a key frame every second.
    std::string TenSeconds() {
        // All other fields keep the spec's defaults, which the comment above gives as 10 fps with
        // a key frame every second.
        TestVideoSpec spec;
        spec.frames = 100;
        return Write("ten.mkv", spec);
    }
    void SetUp() override { player.device = &sink; }
    // Closing in TearDown makes every test finish with balanced target creation, even one that
    // failed partway.
    void TearDown() override {
        player.Close();
        EXPECT_EQ(sink.targets, 0);
    }
    // Converts the player's video time to a frame index, e.g. 4.5 s at 10 fps rounds to 45, for
    // comparison with sink.Shown.
    int ShownIndex() const { return static_cast<int>(std::lround(player.currentFrameTime * player.fps)); }

    TempDir dir;
    MemorySink sink;
    VideoPlayer player;
};

// Expected sizes keep the aspect ratio and drop the fraction: 1300x600 gives 600*1280/1300 =
// 590.77, so 590, and 1281x1 gives 0.999, so a height of 0.
TEST(VideoSize, LongerSideLimitedTo1280) {
    struct Case {
        int w, h, expectW, expectH;
    } cases[] = {
        {3840, 2160, 1280, 720}, {1920, 1080, 1280, 720}, {1280, 720, 1280, 720}, {64, 32, 64, 32},
        {1300, 600, 1280, 590},  {600, 1300, 590, 1280},  {1281, 1, 1280, 0},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        LimitVideoSize(w, h);
        EXPECT_EQ(w, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectH) << c.w << "x" << c.h;
    }
}

// 2000x500 is limited to 1280x320, and 5 frames at 10 fps give a 0.5 s duration; the log line and
// the fields must both report these values.
TEST_F(VideoPlayerTest, LoadShowsFirstFrameAndReportsItsMeasures) {
    TestVideoSpec spec;
    spec.width = 2000;
    spec.height = 500;
    spec.frames = 5;
    const std::string path = Write("wide.mkv", spec);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(player.Load(path.c_str()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Video] loaded via FFmpeg (mpeg4) 1280x320 10.00fps 0.50s (" + path + ")\n"), std::string::npos)
        << out;
    EXPECT_TRUE(player.loaded);
    EXPECT_EQ(player.width, 1280);
    EXPECT_EQ(player.height, 320);
    EXPECT_EQ(sink.width, 1280);
    EXPECT_FLOAT_EQ(player.fps, 10.0f);
    EXPECT_NEAR(player.duration, 0.5f, 0.001f);
    EXPECT_EQ(player.frameView, &sink);
    EXPECT_FLOAT_EQ(player.currentFrameTime, 0.0f);
    EXPECT_EQ(sink.Shown(), 0);

    // The offset is set just before Close to show that Close resets the per-file fields but leaves
    // timelineOffset alone.
    player.timelineOffset = 3.0f;
    player.Close();
    EXPECT_FALSE(player.loaded);
    EXPECT_EQ(player.decoder, nullptr);
    EXPECT_EQ(player.frameView, nullptr);
    EXPECT_FLOAT_EQ(player.currentFrameTime, -1.0f);
    EXPECT_EQ(player.width, 0);
    EXPECT_FLOAT_EQ(player.timelineOffset, 3.0f);  // kept across loads
}

TEST_F(VideoPlayerTest, BadFilesLeaveThePlayerClosedWithTheirLine) {
    TestVideoSpec soundOnly;
    soundOnly.frames = 0;
    soundOnly.toneRate = 48000;
    soundOnly.toneSeconds = 0.5;
    const std::string audioOnly = Write("sound.mkv", soundOnly);
    const std::string good = TenSeconds();
    const std::string bytes = test::ReadBytes(good);
    ASSERT_TRUE(test::WriteBytes(dir.file("empty.mkv"), ""));
    ASSERT_TRUE(test::WriteBytes(dir.file("text.mkv"), "just some words, not a video at all\n"));
    // The first 40 bytes of a valid file; only the log prefix is checked because the step that
    // fails is not fixed.
    ASSERT_TRUE(test::WriteBytes(dir.file("head.mkv"), bytes.substr(0, 40)));
    // A playlist that would open another file: its demuxer is not allowed.
    ASSERT_TRUE(test::WriteBytes(dir.file("list.mkv"), "ffconcat version 1.0\nfile '" + good + "'\n"));
    ASSERT_TRUE(test::WriteBytes(dir.file("hls.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + good +
                                                          "\n#EXT-X-ENDLIST\n"));
    struct Case {
        std::string path;
        const char* line;
    } cases[] = {
        {dir.file("missing.mkv"), "[Video] FFmpeg: cannot open container"},
        {dir.file("empty.mkv"), "[Video] FFmpeg: cannot open container"},
        {dir.file("text.mkv"), "[Video] FFmpeg: cannot open container"},
        {dir.file("head.mkv"), "[Video] FFmpeg: "},
        {dir.file("list.mkv"), "[Video] FFmpeg: cannot open container"},
        {dir.file("hls.mp4"), "[Video] FFmpeg: cannot open container"},
        {audioOnly, "[Video] FFmpeg: no decodable video stream"},
    };
    // Each case reuses the same player, so a failure must also leave no decoder, frame view or
    // render target behind for the next load.
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(player.Load(c.path.c_str())) << c.path;
        const std::string out = ::testing::internal::GetCapturedStdout();
        // rfind with position 0 succeeds only when the output begins with the expected line; the
        // next check requires the path to appear as well.
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << c.path << ": " << out;
        EXPECT_NE(out.find(c.path), std::string::npos) << out;
        EXPECT_FALSE(player.loaded);
        EXPECT_EQ(player.decoder, nullptr);
        EXPECT_EQ(player.frameView, nullptr);
        EXPECT_EQ(sink.targets, 0);
    }
}

// A null device fails before the file is opened; a failing sink fails after the file is opened,
// and the player must still end with no decoder.
TEST_F(VideoPlayerTest, LoadNeedsADeviceAndATarget) {
    const std::string path = TenSeconds();
    player.device = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(player.Load(path.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Video] load failed: no GPU device (" + path + ")\n");

    player.device = &sink;
    // The sink returns this code, and the log must show it as 8 zero-padded hex digits.
    sink.failWith = 0x502;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(player.Load(path.c_str()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Video] CreateTexture2D failed hr=0x00000502\n");
    EXPECT_FALSE(player.loaded);
    EXPECT_EQ(player.decoder, nullptr);
}

TEST_F(VideoPlayerTest, ForcedFfmpegSwitchChangesNothing) {
    const std::string path = TenSeconds();
    ::setenv("KV_FORCE_FFMPEG", "1", 1);
    ::testing::internal::CaptureStdout();
    const bool loaded = player.Load(path.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("KV_FORCE_FFMPEG");
    // The variable is cleared before any check, so no later test in the process loads with it set.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(out.rfind("[Video] loaded via FFmpeg", 0), 0u) << out;
    // Neither the full name of the other backend nor its short "MF " tag may appear in the output.
    EXPECT_EQ(out.find("Media Foundation"), std::string::npos);
    EXPECT_EQ(out.find("MF "), std::string::npos);
}

// Key frames sit at every tenth frame. The cases put the threshold for repositioning on a forward
// jump between 4.9 s and 6 s ahead, and any backward seek repositions, even by one frame.
TEST_F(VideoPlayerTest, SeeksShowTheFrameAskedForAndRepositionOnlyWhenNeeded) {
    const std::string path = TenSeconds();
    struct Case {
        const char* name;
        float from;  // video time shown before the seek
        float to;
        bool repositions;
        int shown;
    } cases[] = {
        {"the frame already shown", 3.0f, 3.0f, false, 30},
        {"within the same frame", 3.0f, 3.03f, false, 30},
        {"a short jump ahead decodes forward", 3.0f, 5.0f, false, 50},
        {"just under the window", 3.0f, 7.9f, false, 79},
        {"a long jump ahead", 3.0f, 9.0f, true, 90},
        {"backwards by one frame", 3.0f, 2.9f, true, 29},
        {"backwards far", 9.0f, 0.5f, true, 5},
        {"past the end clamps", 3.0f, 50.0f, true, 99},
        {"before the start clamps", 3.0f, -4.0f, true, 0},
    };
    ASSERT_TRUE(player.Load(path.c_str()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case first settles at its own starting time, so a case's result does not depend on
        // the case before it.
        player.Seek(c.from);
        while (player.decoder->pendingTarget >= 0.0f) player.Tick();
        ASSERT_EQ(ShownIndex(), static_cast<int>(std::lround(c.from * 10.0f)));
        const int repositions = player.decoder->repositions;
        const std::size_t uploads = sink.uploads.size();
        player.Seek(c.to);
        while (player.decoder->pendingTarget >= 0.0f) player.Tick();
        // Only the repositions made by the second seek are counted, by taking the difference from
        // the value saved before it.
        EXPECT_EQ(player.decoder->repositions - repositions, c.repositions ? 1 : 0);
        EXPECT_EQ(ShownIndex(), c.shown);
        EXPECT_EQ(sink.Shown(), c.shown);  // the pixels match the time
        // A seek to the exact frame already shown must not upload again; a seek within the same
        // frame (3.03 s) may, so only this case checks it.
        if (c.from == c.to) {
            EXPECT_EQ(sink.uploads.size(), uploads);
        }
    }
}

TEST_F(VideoPlayerTest, TimelineOffsetShiftsSeekAndTick) {
    const std::string path = TenSeconds();
    ASSERT_TRUE(player.Load(path.c_str()));
    player.timelineOffset = 2.0f;
    // The offset maps timeline time to video time: 6.5 - 2.0 = 4.5 s, which is frame 45.
    player.Seek(6.5f);
    while (player.decoder->pendingTarget >= 0.0f) player.Tick();
    EXPECT_EQ(sink.Shown(), 45);
    // Tick returns timeline time, the video time plus the offset.
    EXPECT_NEAR(player.Tick(), 6.5f, 1e-4f);
    player.Seek(1.0f);  // before the video: its first frame
    while (player.decoder->pendingTarget >= 0.0f) player.Tick();
    EXPECT_EQ(sink.Shown(), 0);
}

TEST_F(VideoPlayerTest, QuickBackwardScrubShowsOnlyLandingsAndTargets) {
    const std::string path = TenSeconds();
    ASSERT_TRUE(player.Load(path.c_str()));
    player.Seek(9.5f);
    while (player.decoder->pendingTarget >= 0.0f) player.Tick();
    // Each target lies in an earlier second than the last, so every seek is backward and quick
    // enough to count as a fast scrub.
    for (float t : {8.7f, 7.4f, 6.1f, 4.8f}) {
        const std::size_t before = sink.uploads.size();
        player.Seek(t);  // well under 0.3 s after the previous one
        EXPECT_TRUE(player.decoder->fastBackwardScrub);
        while (player.decoder->pendingTarget >= 0.0f) player.Tick();
        const int target = static_cast<int>(std::lround(t * 10.0f));
        const int landing = target / 10 * 10;  // the key frame before it
        for (std::size_t i = before; i < sink.uploads.size(); ++i) {
            EXPECT_TRUE(sink.uploads[i] == landing || sink.uploads[i] == target)
                << "frame " << sink.uploads[i] << " shown while scrubbing to " << target;
        }
        EXPECT_EQ(sink.uploads.front() >= 0, true);
        EXPECT_EQ(sink.Shown(), target);
        // The landing is the key frame at or before the target, e.g. 7.4 s gives frame 74 and a
        // landing at frame 70, or 7.0 s.
        EXPECT_NEAR(player.decoder->lastLandingTime, landing / 10.0f, 1e-4f);
    }
}

// A key interval of 1000 frames is longer than the 120-frame file, so the only key frame is frame
// 0 and reaching 11.5 s means decoding forward through up to 115 frames.
TEST_F(VideoPlayerTest, PausedTicksFinishAPendingSeek) {
    // Larger frames and one key frame only, so a far seek needs many
    // decodes and may outlast a seek's budget.
    TestVideoSpec spec;
    spec.width = 480;
    spec.height = 272;
    spec.frames = 120;
    spec.keyInterval = 1000;
    const std::string path = Write("long_gop.mkv", spec);
    ASSERT_TRUE(player.Load(path.c_str()));
    player.Seek(11.5f);
    int ticks = 0;
    float last = player.currentFrameTime;
    // The 1000-tick cap ends the loop if the seek never finishes, and the EXPECT_LT below then
    // reports it.
    while (player.decoder->pendingTarget >= 0.0f && ticks < 1000) {
        player.Tick();
        EXPECT_GE(player.currentFrameTime, last);  // forward progress is shown, never a step back
        last = player.currentFrameTime;
        ++ticks;
    }
    EXPECT_LT(ticks, 1000);
    EXPECT_EQ(sink.Shown(), 115);
    EXPECT_EQ(ShownIndex(), 115);
}

// With offset 1 s, Seek(3.0) starts playback at video 2.0 s; moving the start clock back 1 s makes
// the expected position video 3.0 s, which is timeline 4.0 s.
TEST_F(VideoPlayerTest, PlayingFollowsTheClockAndStopsAtTheEnd) {
    const std::string path = TenSeconds();
    ASSERT_TRUE(player.Load(path.c_str()));
    player.timelineOffset = 1.0f;
    player.Seek(3.0f);  // video 2.0
    player.Play();
    EXPECT_TRUE(player.decoder->playing);
    EXPECT_FLOAT_EQ(player.decoder->playStartPosition, 2.0f);
    player.decoder->playStartClock -= 1.0;  // a second has passed
    // A loaded machine can spend a tick's decode budget before the target:
    // later ticks go on from there.
    const double tickStart = ClockSeconds();
    // Ticks repeat until the timeline time reaches 3.9 s, or for at most 51 ticks.
    float shown = player.Tick();
    for (int i = 0; i < 50 && shown < 3.9f; ++i) shown = player.Tick();
    const float ticking = static_cast<float>(ClockSeconds() - tickStart);
    EXPECT_GE(shown, 3.9f);
    // The upper bound allows for the real time the ticks themselves took, plus 0.1 s.
    EXPECT_LE(shown, 4.0f + ticking + 0.1f);
    // Timeline 4.0 s is video 3.0 s, which is frame 30; each tenth of a second past that adds one
    // frame, and the tolerance of 1 allows for rounding.
    EXPECT_NEAR(sink.Shown(), 30 + std::lround((shown - 4.0f) * 10.0f), 1);

    // Far behind: each tick catches up at most 16 frames.
    player.decoder->playStartClock -= 100.0;
    // From about frame 30, a cap of 16 frames per tick means at least 5 more ticks before the last
    // frame; the 100-tick limit below is far beyond that.
    const int before = ShownIndex();
    player.Tick();
    EXPECT_GE(ShownIndex() - before, 1);
    EXPECT_LE(ShownIndex() - before, 16);
    int ticks = 0;
    while (player.decoder->playing && ticks++ < 100) player.Tick();
    EXPECT_FALSE(player.decoder->playing);
    // Playback stops on frame 99, the last frame of the 100-frame file.
    EXPECT_EQ(ShownIndex(), 99);
    EXPECT_EQ(sink.Shown(), 99);

    player.Pause();
    EXPECT_FALSE(player.decoder->playing);
}

// Frames off the rate's grid: a WebM whose stream starts 7 ms late and a
// file of varying frame lengths. A paused frame asks for the same playhead
// every UI frame; after the first landing nothing is decoded again.
TEST_F(VideoPlayerTest, APausedVideoOffTheGridRests) {
    // With VP9 at 25 fps, a key frame every 25 frames and a 7 ms start, frame times fall 7 ms
    // after the 40 ms grid.
    TestVideoSpec late;
    late.vp9 = true;
    late.fps = 25;
    late.frames = 75;
    late.keyInterval = 25;
    late.startMs = 7;
    TestVideoSpec variable;
    variable.fps = 25;
    variable.frames = 60;
    // Frame lengths in milliseconds; the fixture's use of this list sets where each frame starts,
    // such as the 0.353 s frame noted below.
    variable.frameMs = {40, 120, 40, 80, 33};
    struct Case {
        const char* name;
        const TestVideoSpec* spec;
        float target;
    };
    const Case cases[] = {
        {"stream starting at 7 ms, on a frame", &late, 1.0f},
        {"stream starting at 7 ms, between frames", &late, 1.3f},
        {"variable rate, at 1 s", &variable, 1.0f},
        {"variable rate, inside a long frame", &variable, 0.4f},  // the frame at 0.353 s lasts 120 ms
        {"variable rate, after a backward seek", &variable, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + (c.spec->vp9 ? ".webm" : ".mkv"));
        // A failed write is accepted only for the VP9 case, and then the test is skipped instead
        // of failed.
        if (!test::WriteTestVideo(path, *c.spec)) {
            ASSERT_TRUE(c.spec->vp9) << "the Matroska fixture is always written";
            GTEST_SKIP() << "this FFmpeg has no VP9 encoder";
        }
        ASSERT_TRUE(player.Load(path.c_str()));
        player.Seek(2.0f);  // somewhere else first, so the rest starts from a seek
        while (player.decoder->pendingTarget >= 0.0f) player.Tick();
        player.Seek(c.target);
        while (player.decoder->pendingTarget >= 0.0f) player.Tick();
        // The time the seek settled on is saved, and every repeated request below must leave it
        // unchanged.
        const float shown = player.currentFrameTime;
        EXPECT_NEAR(shown, c.target, 0.15f);  // the frame a seek lands on
        const int repositions = player.decoder->repositions;
        const long decoded = player.decoder->framesDecoded;
        const std::size_t uploads = sink.uploads.size();
        // A hundred repeated Seek and Tick calls to the same target stand in for a hundred UI
        // frames while paused; the counters saved above must not move.
        for (int frame = 0; frame < 100; ++frame) {
            player.Seek(c.target);
            player.Tick();
        }
        EXPECT_EQ(player.decoder->repositions, repositions);
        EXPECT_EQ(player.decoder->framesDecoded, decoded);
        EXPECT_EQ(sink.uploads.size(), uploads);
        EXPECT_FLOAT_EQ(player.currentFrameTime, shown);
        player.Close();
    }
}

// A file whose frames are stated 1 ms long ends right after its last frame:
// the clock reaching that end stops playback as running out of frames does.
TEST_F(VideoPlayerTest, AVariableRateVideoStopsPlayingAtItsEnd) {
    // Twenty frames with varying lengths; playback must stop at frame 19 with the time near the
    // stated duration.
    TestVideoSpec spec;
    spec.fps = 25;
    spec.frames = 20;
    spec.frameMs = {40, 120, 40, 80, 33};
    const std::string path = Write("variable.mkv", spec);
    ASSERT_TRUE(player.Load(path.c_str()));
    player.Play();
    // Moving the start clock 100 s back puts the clock well past the end, so playback must stop by
    // reaching the end.
    player.decoder->playStartClock -= 100.0;
    int ticks = 0;
    while (player.decoder->playing && ticks < 100) {
        player.Tick();
        ++ticks;
    }
    EXPECT_FALSE(player.decoder->playing);
    EXPECT_LT(ticks, 100);
    EXPECT_EQ(sink.Shown(), 19);
    EXPECT_NEAR(player.currentFrameTime, player.duration, 0.05f);
}

// A target left pending when Play is called becomes the play start, and Play clears it to a
// negative value.
TEST_F(VideoPlayerTest, PlayStartsFromAPendingTarget) {
    const std::string path = TenSeconds();
    ASSERT_TRUE(player.Load(path.c_str()));
    player.Seek(6.0f);
    player.decoder->pendingTarget = 6.0f;  // as if the seek's budget ran out
    player.Play();
    EXPECT_FLOAT_EQ(player.decoder->playStartPosition, 6.0f);
    EXPECT_LT(player.decoder->pendingTarget, 0.0f);
}

TEST_F(VideoPlayerTest, DecodeErrorWhilePlayingStopsOnTheLastGoodFrame) {
    const std::string good = TenSeconds();
    const std::string bytes = test::ReadBytes(good);
    const std::string cut = dir.file("cut.mkv");
    // Keeps the first half of the bytes, so later frames cannot be decoded.
    ASSERT_TRUE(test::WriteBytes(cut, bytes.substr(0, bytes.size() / 2)));
    // If the cut file no longer opens, the test is skipped because it only covers errors during
    // playback.
    if (!player.Load(cut.c_str())) GTEST_SKIP() << "the cut file does not open";
    player.Play();
    player.decoder->playStartClock -= 100.0;
    int ticks = 0;
    while (player.decoder->playing && ticks++ < 100) player.Tick();
    EXPECT_FALSE(player.decoder->playing);
    EXPECT_GT(ShownIndex(), 0);
    EXPECT_LT(ShownIndex(), 99);
    // Playback must stop on a frame after the first and before the last, and the pixels must show
    // the frame the time gives.
    EXPECT_EQ(sink.Shown(), ShownIndex());  // the picture is the frame the time names
}

// A file cut short, or cut and taken away, while it plays: the picture stops
// where the file does and the player says which, once.
TEST_F(VideoPlayerTest, AFileCutOrRemovedWhilePlayingIsNamed) {
    // The only difference between the cases is whether the file is also deleted after it is cut,
    // which decides the status prefix and the log line expected.
    struct Case {
        const char* name;
        bool remove;
        const char* said;  // the start of the status
    };
    const Case cases[] = {
        {"cut short", false, "Video ended early at 00:00:"},
        {"cut and removed", true, "Video missing: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestVideoSpec spec;
        spec.frames = 300;      // 30 s
        spec.toneRate = 48000;  // sound makes the file long enough to outrun the reader's buffer
        const std::string path = Write(std::string("playing") + (c.remove ? "-removed" : "") + ".mkv", spec);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(player.Load(path.c_str()));
        WaitRefAudio();
        player.Play();
        // Six ticks, each after moving the clock 0.5 s, play about 3 s of the 30 s file.
        for (int tick = 0; tick < 6; ++tick) {
            player.decoder->playStartClock -= 0.5;
            player.Tick();
        }
        ASSERT_TRUE(player.decoder->playing);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // Cutting to a third of the bytes leaves roughly the first 10 s, and errors are collected
        // in error and not thrown.
        std::filesystem::resize_file(path, size / 3, error);
        ASSERT_FALSE(error);
        if (c.remove) {
            ASSERT_TRUE(std::filesystem::remove(path, error));
        }
        // Playback continues in 0.5 s steps until it stops, with 200 ticks as an upper limit.
        for (int tick = 0; tick < 200 && player.decoder->playing; ++tick) {
            player.decoder->playStartClock -= 0.5;
            player.Tick();
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(player.decoder->playing);
        // Playback must stop well before the file's original 30 s length, at the point where the
        // cut bytes end.
        EXPECT_LT(player.currentFrameTime, 25.0f);
        EXPECT_EQ(player.statusText.rfind(c.said, 0), 0u) << player.statusText;
        EXPECT_NE(player.statusText.find("the events play on"), std::string::npos);
        EXPECT_NE(printed.find(c.remove ? "[Video] went missing while playing" : "[Video] ended early at"),
                  std::string::npos)
            << printed;
        // The frame puts the picture back in step and plays it again: not said twice.
        player.statusText.clear();
        // A seek past the stop point, then play with the clock moved 5 s ahead, must not write the
        // status text again.
        player.Seek(player.currentFrameTime + 1.0f);
        player.Play();
        player.decoder->playStartClock -= 5.0;
        player.Tick();
        EXPECT_TRUE(player.statusText.empty());
        player.Close();
    }
}

// A player that was never loaded must accept every call and keep currentFrameTime at -1.
TEST(VideoPlayerClosed, CallsWithoutAVideoDoNothing) {
    VideoPlayer player;
    player.timelineOffset = 4.0f;
    // Tick returns currentFrameTime plus timelineOffset even with no video: -1 + 4 = 3.
    EXPECT_FLOAT_EQ(player.Tick(), 3.0f);
    player.Seek(2.0f);
    player.Play();
    player.Pause();
    EXPECT_FALSE(player.loaded);
    EXPECT_FLOAT_EQ(player.currentFrameTime, -1.0f);
}

}  // namespace
}  // namespace korvel
