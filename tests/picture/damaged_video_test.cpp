// An H.264 video with AAC beeps, damaged for a stretch in the middle: the
// picture read goes on to the last frame and counts what it skipped, and the
// reference audio keeps every beep after the damage at its picture time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/frame_sampler.h"
#include "picture/ref_audio.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

constexpr int kFps = 30;
constexpr int kSeconds = 30;
constexpr int kKeyEvery = 5 * kFps;  // key frames at 0, 5, 10, ... s
constexpr double kDamageFrom = 12.2;
constexpr float kRate = 10.0f;
constexpr int kSteps = kSeconds * 10;

test::TestVideoSpec BeepingVideo(const char* container) {
    test::TestVideoSpec spec;
    spec.h264 = true;
    spec.fps = kFps;
    spec.frames = kSeconds * kFps;
    spec.keyInterval = kKeyEvery;
    spec.toneRate = 48000;
    spec.aac = true;
    spec.beepPeriod = 1.0;  // a beep at 0.5, 1.5, ... s
    spec.toneAmplitude = 16000;
    spec.container = container;
    return spec;
}

struct Delivery {
    int step;
    int shown;  // frame index read from the picture
};

void Collect(int step, float, const std::uint8_t* rgba, int w, int h, void* user) {
    static_cast<std::vector<Delivery>*>(user)->push_back({step, test::ReadFrameIndex(rgba, w, h)});
}

// The first frame at or after step / rate less half a frame, for a picture
// whose first frame is at `start` (no frame sits on that boundary).
int ExpectedFrame(int step, double start) {
    return std::max(0, static_cast<int>(std::ceil((step / kRate - 0.5 / kFps - start) * kFps - 1e-9)));
}

struct Case {
    const char* name;
    const char* container;
    const char* extension;
    double damageSeconds;
    // An MP4's index still hands out the damaged packets, which the decoder
    // refuses; Matroska skips to its next cluster without a word, which
    // reads like a long frame of a variable-rate file.
    bool decoderSeesIt;
};

const Case kCases[] = {
    {"1 s of an MP4", "mp4", ".mp4", 1.0, true},
    {"5 s of an MP4", "mp4", ".mp4", 5.0, true},
    {"1 s of a Matroska file", "matroska", ".mkv", 1.0, false},
    {"5 s of a Matroska file", "matroska", ".mkv", 5.0, false},
};

class DamagedVideoTest : public ::testing::Test {
protected:
    // Writes the video, damages it and returns its path; empty when this
    // FFmpeg has no H.264 encoder.
    std::string Damaged(const Case& c) {
        const std::string path = dir.file(std::string(c.container) + std::to_string(c.damageSeconds) + c.extension);
        if (!test::WriteTestVideo(path, BeepingVideo(c.container))) return {};
        EXPECT_TRUE(test::DamageTestVideo(path, kDamageFrom, kDamageFrom + c.damageSeconds));
        return path;
    }
    // Opens the video, quietly, with the time of its first frame: the
    // video's axis, where a container may start the picture a little after
    // 0 (Matroska moves it past the sound's priming). The decoder is put
    // back at the start.
    static bool Open(const std::string& path, FfmpegVideo& video, double& start) {
        ::testing::internal::CaptureStdout();
        const bool opened = OpenFfmpegVideo(video, path.c_str());
        ::testing::internal::GetCapturedStdout();
        if (!opened || !DecodeNextFfmpegFrame(video, start)) return false;
        RepositionFfmpegVideo(video, 0.0);
        return true;
    }
    // Reads the whole video at 10 steps a second into `got` and returns the
    // count the sampler gives; -1 when it does not open.
    static int Read(const std::string& path, std::vector<Delivery>& got, SkippedPicture& skipped, double& start) {
        FfmpegVideo video;
        const int delivered = Open(path, video, start)
                                  ? SampleVideoFrames(video, video.duration, video.width, video.height, kRate, 160,
                                                      Collect, &got, nullptr, nullptr, &skipped)
                                  : -1;
        CloseFfmpegVideo(video);
        return delivered;
    }
    test::TempDir dir;
};

TEST_F(DamagedVideoTest, TheReadGoesOnToTheLastFrameAndCountsWhatItSkipped) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Damaged(c);
        if (path.empty()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
        std::vector<Delivery> got;
        SkippedPicture skipped;
        double start = 0.0;
        const int delivered = Read(path, got, skipped, start);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(delivered, static_cast<int>(got.size()));
        EXPECT_EQ(got.back().step, kSteps - 1) << "the read ended before the picture did";
        EXPECT_EQ(got.back().shown, ExpectedFrame(kSteps - 1, start) % 256);
        // Up to the damage, every step has its frame.
        const int before = static_cast<int>(kDamageFrom * kRate);
        ASSERT_GE(got.size(), static_cast<std::size_t>(before));
        for (int k = 0; k < before; ++k) {
            EXPECT_EQ(got[k].step, k);
            EXPECT_EQ(got[k].shown, ExpectedFrame(k, start) % 256) << "step " << k;
        }
        // From the next key frame on, every step has its frame again.
        const int keyFrame = static_cast<int>(std::ceil((kDamageFrom + c.damageSeconds) / 5.0)) * kKeyEvery;
        int fromKey = 0;
        for (const Delivery& d : got) {
            if (ExpectedFrame(d.step, start) < keyFrame) continue;
            ++fromKey;
            EXPECT_EQ(d.shown, ExpectedFrame(d.step, start) % 256) << "step " << d.step;
        }
        int stepsFromKey = 0;
        for (int k = 0; k < kSteps; ++k) stepsFromKey += ExpectedFrame(k, start) >= keyFrame ? 1 : 0;
        EXPECT_EQ(fromKey, stepsFromKey);

        EXPECT_EQ(skipped.steps, kSteps - delivered);
        if (!c.decoderSeesIt) continue;
        // What was skipped, and where: one stretch from the damage to the
        // key frame after it; no step shows a picture decoded from a lost one.
        EXPECT_EQ(skipped.stretches, 1);
        EXPECT_NEAR(skipped.firstFrom, kDamageFrom, 0.15);
        EXPECT_NEAR(skipped.firstTo, keyFrame / static_cast<double>(kFps), 0.15);
        for (const Delivery& d : got) EXPECT_EQ(d.shown, ExpectedFrame(d.step, start) % 256) << "step " << d.step;
    }
}

// A stream whose only key frame is its first (as screen recorders and
// intra-refreshed streams write them) is decoded on, concealed, ten seconds
// after the damage, instead of being lost to its end.
TEST_F(DamagedVideoTest, WithoutKeyFramesTheReadGoesOnAfterAWait) {
    test::TestVideoSpec spec = BeepingVideo("mp4");
    spec.keyInterval = 100000;
    const std::string path = dir.file("one key.mp4");
    if (!test::WriteTestVideo(path, spec)) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
    ASSERT_TRUE(test::DamageTestVideo(path, kDamageFrom, kDamageFrom + 1.0));
    std::vector<Delivery> got;
    SkippedPicture skipped;
    double start = 0.0;
    ASSERT_GT(Read(path, got, skipped, start), 0);
    EXPECT_EQ(got.back().step, kSteps - 1) << "the read ended at the damage";
    EXPECT_EQ(skipped.stretches, 1);
    EXPECT_NEAR(skipped.firstFrom, kDamageFrom, 0.15);
    EXPECT_NEAR(skipped.firstTo, kDamageFrom + 10.0, 0.5);
}

// Onsets of the beeps in the left channel: the first sample above a fifth
// of the beep's level after a tenth of a second below it.
std::vector<double> BeepOnsets(const VideoRefAudio& audio) {
    std::vector<double> onsets;
    std::size_t lastLoud = 0;
    for (std::size_t i = 0; i < audio.frameCount; ++i) {
        if (std::abs(static_cast<int>(audio.samples[2 * i])) <= 3200) continue;
        if (onsets.empty() || i - lastLoud > 4800) onsets.push_back(static_cast<double>(i) / 48000.0);
        lastLoud = i;
    }
    return onsets;
}

TEST_F(DamagedVideoTest, BeepsAfterTheDamageStayWithTheirPicture) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Damaged(c);
        if (path.empty()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
        FfmpegVideo video;
        double start = 0.0;
        const bool opened = Open(path, video, start);
        CloseFfmpegVideo(video);
        ASSERT_TRUE(opened);

        const std::atomic<bool> stop{false};
        const std::shared_ptr<VideoRefAudio> audio = DecodeRefAudio(path.c_str(), stop);
        ASSERT_NE(audio, nullptr);
        EXPECT_NEAR(static_cast<double>(audio->frameCount) / 48000.0, kSeconds, 0.1)
            << "the track lost what the damage took";

        // Beeps before the damage and from the next key frame on sound
        // within a frame of their time; between the two a beep may be lost
        // with its packets (Matroska drops the rest of a damaged cluster),
        // but never heard early or late. A track running early would also
        // leave its last beeps without sound.
        const double damageTo = kDamageFrom + c.damageSeconds;
        const double keyAfter = std::ceil(damageTo / 5.0) * 5.0;
        const std::vector<double> onsets = BeepOnsets(*audio);
        for (int k = 0; k < kSeconds; ++k) {
            const double beep = start + k + 0.5;
            if (beep > kDamageFrom - 0.1 && beep < damageTo + 0.1) continue;  // noise the damage decoded to
            double nearest = 1e9;
            for (const double onset : onsets)
                if (std::fabs(onset - beep) < std::fabs(nearest - beep)) nearest = onset;
            if (beep < keyAfter && std::fabs(nearest - beep) > 0.5) continue;
            EXPECT_NEAR(nearest, beep, 1.0 / kFps) << "beep " << k;
        }
    }
}

struct NullSink : VideoFrameSink {
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t*, int, int) override {}
    void* View() override { return this; }
};

// Plays the loaded video from its start to where its picture ends, the
// clock moved on half a second a tick; returns what was printed.
std::string PlayThrough(VideoPlayer& player) {
    ::testing::internal::CaptureStdout();
    player.Seek(0.0f);
    player.Play();
    for (int tick = 0; tick < 400 && player.decoder->playing; ++tick) {
        player.decoder->playStartClock -= 0.5;
        player.Tick();
    }
    return ::testing::internal::GetCapturedStdout();
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The picture froze over the damage while playing, and nothing said why: the
// stretch is named once per play, from the first frame lost to the first
// shown again.
TEST_F(DamagedVideoTest, PlaybackNamesTheDamagedStretchOnce) {
    const Case& c = kCases[1];  // 5 s of an MP4: the decoder refuses the damage
    const std::string path = Damaged(c);
    if (path.empty()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
    NullSink sink;
    VideoPlayer player;
    player.device = &sink;
    ::testing::internal::CaptureStdout();
    const bool loaded = player.Load(path.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    ClearRefAudio();

    const std::string printed = PlayThrough(player);
    const std::string said = player.statusText;
    ASSERT_EQ(said.rfind("Damaged video from 00:00:12 to 00:00:", 0), 0u) << said;
    const int to = std::atoi(said.c_str() + said.size() - 2);
    EXPECT_GE(to, 17) << "it runs to the picture shown after the damage";
    EXPECT_LE(to, 20);
    EXPECT_EQ(CountOf(printed, "[Video] " + said + " (" + path + ")\n"), 1) << printed;
    EXPECT_GT(player.currentFrameTime, kSeconds - 1.0f) << "and plays on to the end";

    player.statusText.clear();
    const std::string again = PlayThrough(player);
    EXPECT_EQ(player.statusText, said) << "played again, it is said again";
    EXPECT_EQ(CountOf(again, "[Video] " + said + " (" + path + ")\n"), 1) << again;
    player.Close();
}

// Damage in an ordinary H.264 MP4, with and without B-frames (whose
// decoder hands out frames a few packets late, so the refusal comes while an
// earlier frame is still to be shown). Played through: the stretch is named,
// and no tick shows a frame more than a frame past the play time, the last
// good frame held until the clock reaches the picture after the damage.
TEST_F(DamagedVideoTest, PlaybackNamesDamageAndNeverShowsAFrameAhead) {
    struct Case {
        const char* name;
        int bFrames;
    };
    const Case cases[] = {{"I and P frames", 0}, {"B-frames", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestVideoSpec spec = BeepingVideo("mp4");
        spec.bFrames = c.bFrames;
        const std::string path = dir.file(c.bFrames > 0 ? "with-b.mp4" : "without-b.mp4");
        if (!test::WriteTestVideo(path, spec)) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
        ASSERT_TRUE(test::DamageTestVideo(path, kDamageFrom, kDamageFrom + 5.0));
        NullSink sink;
        VideoPlayer player;
        player.device = &sink;
        ::testing::internal::CaptureStdout();
        const bool loaded = player.Load(path.c_str());
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        ClearRefAudio();

        ::testing::internal::CaptureStdout();
        player.Seek(0.0f);
        player.Play();
        std::string said;
        float worstLead = -1.0f;
        float leadAt = 0.0f;
        // A tenth of a second a tick, so the picture is asked for every
        // stretch of the damage.
        for (int tick = 0; tick < 400 && player.decoder->playing; ++tick) {
            player.decoder->playStartClock -= 0.1;
            player.Tick();
            if (!player.statusText.empty()) said = player.statusText;
            const VideoDecoder& d = *player.decoder;
            const float clock = std::min(player.duration, d.playStartPosition +
                                                              static_cast<float>(ClockSeconds() - d.playStartClock));
            if (player.currentFrameTime - clock > worstLead) {
                worstLead = player.currentFrameTime - clock;
                leadAt = clock;
            }
        }
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_LE(worstLead, 1.0f / kFps + 1e-3f) << "a frame " << worstLead << " s ahead at " << leadAt << " s";
        ASSERT_EQ(said.rfind("Damaged video from 00:00:12 to 00:00:", 0), 0u) << "said: " << said;
        const int to = std::atoi(said.c_str() + said.size() - 2);
        EXPECT_GE(to, 17) << said;
        EXPECT_LE(to, 20) << said;
        EXPECT_EQ(CountOf(printed, "[Video] " + said + " (" + path + ")\n"), 1) << printed;
        EXPECT_GT(player.currentFrameTime, kSeconds - 1.0f) << "and plays on to the end";
        player.Close();
    }
}

}  // namespace
}  // namespace korvel
