#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "picture/ref_audio.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "platform/thread_checks.h"
#include "support/at_scope_end.h"
#include "support/live_blocks.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

using test::TempDir;
using test::TestVideoSpec;

struct NullSink : VideoFrameSink {
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t*, int, int) override {}
    void* View() override { return this; }
};

// `frames` stereo frames: left k, right -k.
std::shared_ptr<VideoRefAudio> Ramp(std::size_t frames) {
    auto record = std::make_shared<VideoRefAudio>();
    for (std::size_t k = 0; k < frames; ++k) {
        record->samples.push_back(static_cast<std::int16_t>(k));
        record->samples.push_back(static_cast<std::int16_t>(-static_cast<int>(k)));
    }
    record->frameCount = frames;
    return record;
}

class RefAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        player.device = &sink;
        SetRefAudioGain(1.0f);
    }
    void TearDown() override {
        player.Close();
        ClearRefAudio();
        RefAudioCapBytes = kRefAudioCapBytes;
        SetRefAudioGain(1.0f);
        EXPECT_TRUE(RefAudioWorker.retired.empty());
    }
    std::string Write(const std::string& name, const TestVideoSpec& spec) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(test::WriteTestVideo(path, spec));
        return path;
    }
    // Loads and waits for the sound; returns what the worker printed.
    std::string LoadAndWait(const std::string& path) {
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(player.Load(path.c_str()));
        WaitRefAudio();
        return ::testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    NullSink sink;
    VideoPlayer player;
};

TEST_F(RefAudioTest, VideoWithoutSoundPublishesNothing) {
    TestVideoSpec spec;
    const std::string out = LoadAndWait(Write("silent.mkv", spec));
    EXPECT_EQ(CurrentRefAudio.load(), nullptr);
    EXPECT_EQ(out.find("reference audio"), std::string::npos);
}

TEST_F(RefAudioTest, SoundIsDecodedTo48kStereoAndClearedOnClose) {
    struct Case {
        int rate;
        int channels;
    } cases[] = {{48000, 2}, {44100, 1}, {22050, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TestVideoSpec spec;
        spec.frames = 20;  // 2 s
        spec.toneRate = c.rate;
        spec.toneChannels = c.channels;
        const std::string path = Write("tone.mkv", spec);
        const std::string out = LoadAndWait(path);
        EXPECT_NE(out.find("[Video] reference audio: 2.0s stereo 48kHz (" + path + ")\n"), std::string::npos) << out;
        const auto audio = CurrentRefAudio.load();
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->sampleRate, 48000);
        EXPECT_EQ(audio->samples.size(), audio->frameCount * 2);
        EXPECT_NEAR(static_cast<double>(audio->frameCount), 96000.0, 100.0);
        // A 440 Hz tone: both channels carry it at about its level.
        int peak = 0;
        for (std::size_t i = 4800; i < 9600; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(audio->samples[2 * i])));
            EXPECT_NEAR(audio->samples[2 * i], audio->samples[2 * i + 1], 2);
        }
        EXPECT_GT(peak, 3000);
        player.Close();
        EXPECT_EQ(CurrentRefAudio.load(), nullptr);
    }
}

// The track sits on the video's axis: sound that starts after the picture
// is preceded by silence, not pulled to the start.
TEST_F(RefAudioTest, SoundStartingLateKeepsItsPlace) {
    TestVideoSpec spec;
    spec.frames = 20;  // 2 s
    spec.toneRate = 48000;
    spec.toneSeconds = 1.0;
    spec.toneStartMs = 500;
    LoadAndWait(Write("late.mkv", spec));
    const auto audio = CurrentRefAudio.load();
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(static_cast<double>(audio->frameCount), 72000.0, 100.0);
    std::size_t first = 0;
    while (first < audio->frameCount && std::abs(static_cast<int>(audio->samples[2 * first])) < 1000) ++first;
    EXPECT_NEAR(static_cast<double>(first), 24000.0, 48.0) << "the tone begins 0.5 s in";
}

// One packet whose stamp alone was damaged: the packets after it still run
// on from where the sound was, so the jump is not believed. The sound plays
// on unbroken instead of going silent up to the wrong stamp.
TEST_F(RefAudioTest, OneDamagedStampDoesNotMoveTheSound) {
    struct Case {
        const char* name;
        double at, shift;
    };
    const Case cases[] = {
        {"moved 8 s later", 3.0, 8.0},
        {"moved a second later", 5.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestVideoSpec spec;
        spec.frames = 120;  // 12 s
        spec.toneRate = 48000;
        const std::string path = Write(std::string("moved") + std::to_string(c.shift) + ".mkv", spec);
        ASSERT_TRUE(test::ShiftTestVideoSoundStamp(path, c.at, c.shift));
        LoadAndWait(path);
        const auto audio = CurrentRefAudio.load();
        ASSERT_NE(audio, nullptr);
        EXPECT_NEAR(static_cast<double>(audio->frameCount), 12.0 * 48000, 4800.0);
        EXPECT_EQ(audio->damagedStamps, 1u);
        // Every tenth of a second to 11.5 s holds the tone.
        int silent = 0;
        for (std::size_t from = 0; from + 4800 <= std::min<std::size_t>(audio->frameCount, 11.5 * 48000); from += 4800) {
            int peak = 0;
            for (std::size_t i = from; i < from + 4800; ++i)
                peak = std::max(peak, std::abs(static_cast<int>(audio->samples[2 * i])));
            if (peak < 3000) ++silent;
        }
        EXPECT_EQ(silent, 0) << "tenths of a second left silent";
        player.Close();
    }
}

TEST_F(RefAudioTest, TheCapStopsDecodingOnceWithItsLine) {
    RefAudioCapBytes = 48000 * 4;  // one second
    TestVideoSpec spec;
    spec.frames = 30;
    spec.toneRate = 48000;
    const std::string path = Write("long.mkv", spec);
    const std::string out = LoadAndWait(path);
    const std::string line = "[Video] reference audio capped at 60 min (" + path + ")\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);  // once
    const auto audio = CurrentRefAudio.load();
    ASSERT_NE(audio, nullptr);
    EXPECT_GE(audio->frameCount, 48000u);
    EXPECT_LT(audio->frameCount, 48000u + 4096u);  // at most one decoded frame past it
    // Not only in the log: the designer hears nothing past the limit.
    EXPECT_EQ(TakeVideoStatus(player), "The video's sound plays for its first 60 minutes only");
    EXPECT_EQ(TakeVideoStatus(player), "") << "said once";

    // A track within the limit says nothing.
    RefAudioCapBytes = kRefAudioCapBytes;
    LoadAndWait(path);
    EXPECT_EQ(TakeVideoStatus(player), "");
}

// Past the cap the sound is silent: each time playback enters that stretch,
// by crossing into it or by starting there, the status says why once, not
// only after the load. A seek while paused says nothing until playback runs
// there; a track within the limit never says it.
TEST_F(RefAudioTest, PlayingPastTheCapSaysSoEachTimeItGetsThere) {
    TestVideoSpec spec;
    spec.frames = 30;  // 3 s
    spec.toneRate = 48000;
    const std::string path = Write("past.mkv", spec);
    const std::string said = "The video's sound plays for its first 60 minutes only";
    enum class Do { PlayTo, PauseAndSeek, Pause, Play };
    struct Step {
        Do action;
        float seconds;  // where the play clock or the seek goes
        bool saysIt;
    };
    const Step steps[] = {
        {Do::PlayTo, 0.5f, false},  {Do::PlayTo, 1.5f, true},        {Do::PlayTo, 2.0f, false},
        {Do::PauseAndSeek, 0.2f, false}, {Do::Play, 0.0f, false},     {Do::PlayTo, 0.6f, false},
        {Do::PlayTo, 1.6f, true},   {Do::PauseAndSeek, 0.4f, false}, {Do::PauseAndSeek, 2.0f, false},
        {Do::Play, 0.0f, true},     {Do::PlayTo, 2.3f, false},       {Do::Pause, 0.0f, false},
        {Do::Play, 0.0f, true},     {Do::PlayTo, 2.6f, false},
    };
    struct Track {
        const char* name;
        std::size_t capBytes;
    };
    const Track tracks[] = {{"cut at one second", 48000 * 4}, {"within the limit", kRefAudioCapBytes}};
    for (const Track& track : tracks) {
        SCOPED_TRACE(track.name);
        const bool cut = track.capBytes < kRefAudioCapBytes;
        RefAudioCapBytes = track.capBytes;
        LoadAndWait(path);
        EXPECT_EQ(TakeVideoStatus(player), cut ? said : "") << "after the load";
        player.Seek(0.0f);
        player.Play();
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step& step = steps[i];
            SCOPED_TRACE(i);
            VideoDecoder& d = *player.decoder;
            switch (step.action) {
            case Do::PlayTo:
                d.playStartClock = ClockSeconds() - (step.seconds - d.playStartPosition);
                break;
            case Do::PauseAndSeek:
                player.Pause();
                player.Seek(step.seconds);
                break;
            case Do::Pause:
                player.Pause();
                break;
            case Do::Play:
                player.Play();
                break;
            }
            player.Tick();
            player.Tick();  // a second frame there says nothing more
            EXPECT_EQ(TakeVideoStatus(player), step.saysIt && cut ? said : "");
        }
    }
}

// The track's decoding may end while playback already runs past its cap:
// the load's word and the entry's are one text, said once.
TEST_F(RefAudioTest, TheCapFoundWhilePlayingPastItIsSaidOnce) {
    TestVideoSpec spec;
    spec.frames = 30;  // 3 s
    spec.toneRate = 48000;
    const std::string path = Write("late.mkv", spec);
    RefAudioCapBytes = 48000 * 4;  // one second
    LoadAndWait(path);
    player.Seek(2.0f);
    player.Play();
    player.Tick();
    EXPECT_EQ(TakeVideoStatus(player), "The video's sound plays for its first 60 minutes only");
}

TEST_F(RefAudioTest, MixAddsInterpolatedSoundOnlyWithinTheTrack) {
    PublishRefAudio(Ramp(1000));
    struct Case {
        const char* name;
        double seconds;
        int outRate;
        float gain;
        float first;  // expected left value added at the first output frame; NaN = nothing added anywhere
        float second;
    } cases[] = {
        {"equal rates add the samples unchanged", 100.0 / 48000, 48000, 1.0f, 100.0f, 101.0f},
        {"gain scales", 100.0 / 48000, 48000, 0.5f, 50.0f, 50.5f},
        {"44.1 kHz output steps 48000/44100", 100.0 / 48000, 44100, 1.0f, 100.0f, 100.0f + 48000.0f / 44100.0f},
        {"half-way between two frames", 100.5 / 48000, 48000, 1.0f, 100.5f, 101.5f},
        {"gain 0.00005 mutes", 100.0 / 48000, 48000, 0.00005f, NAN, NAN},
        {"gain 0.0002 does not", 100.0 / 48000, 48000, 0.0002f, 0.02f, 0.0202f},
        {"a block before the video adds nothing", -1.0, 48000, 1.0f, NAN, NAN},
        {"a block past the end adds nothing", 1.0, 48000, 1.0f, NAN, NAN},
        {"no output rate", 0.0, 0, 1.0f, NAN, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRefAudioGain(c.gain);
        std::vector<float> left(8, 1.0f), right(8, 1.0f);
        MixRefAudio(left.data(), right.data(), 8, c.seconds, c.outRate);
        if (std::isnan(c.first)) {
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(left[i], 1.0f);
                EXPECT_EQ(right[i], 1.0f);
            }
            continue;
        }
        const float unit = 1.0f / 32768.0f;
        EXPECT_NEAR(left[0], 1.0f + c.first * unit, 1e-6f);
        EXPECT_NEAR(left[1], 1.0f + c.second * unit, 1e-6f);
        EXPECT_NEAR(right[0], 1.0f - c.first * unit, 1e-6f);  // added to what was there
    }
}

TEST_F(RefAudioTest, MixStopsAtTheLastFramePair) {
    PublishRefAudio(Ramp(10));
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    MixRefAudio(left.data(), right.data(), 16, 0.0, 48000);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(left[i], i / 32768.0f, 1e-7f) << i;
    for (int i = 9; i < 16; ++i) EXPECT_EQ(left[i], 0.0f) << i;
}

TEST_F(RefAudioTest, OutputHookReadsAtTheVideosTimelineOffset) {
    PublishRefAudio(Ramp(48000));
    player.timelineOffset = 10.0f;
    GlobalVideoPlayer.timelineOffset = 10.0f;
    std::vector<float> left(2, 0.0f), right(2, 0.0f);
    RefAudioOutputHook(left.data(), right.data(), 2, 10.0 + 200.0 / 48000, 48000);
    GlobalVideoPlayer.timelineOffset = 0.0f;
    EXPECT_NEAR(left[0], 200.0f / 32768.0f, 1e-6f);
}

// The UI thread's part, run from inside a block of the live engine as it
// may run on another core meanwhile. The test's thread only.
struct MidBlock {
    void (*uiAction)() = nullptr;
    std::weak_ptr<const VideoRefAudio> held;  // the track the first block loads
    int blocks = 0;
    bool keptUnderTheBlock = false;
    bool freedWhileBlocksRun = false;
};
MidBlock Mid;

void ActAsTheUiThreadMidBlock(float* left, float*, std::uint32_t frames, double, int) {
    if (Mid.blocks++ == 0) {
        // Loaded as MixRefAudio loads it, and read after the UI thread acted:
        // a freed track shows here, and to AddressSanitizer in the reads.
        const VideoRefAudio* audio = CurrentRefAudio.load();
        Mid.uiAction();
        Mid.keptUnderTheBlock = !Mid.held.expired();
        if (audio == nullptr) return;
        for (std::uint32_t i = 0; i < frames && i < audio->frameCount; ++i)
            left[i] += static_cast<float>(audio->samples[2 * i]) / 32768.0f;
        return;
    }
    // A later block: the first has finished since the track was retired, so
    // the UI thread frees it now, with this block open. Playback that never
    // pauses must not keep retired tracks.
    FreeRetiredRefAudio();
    Mid.freedWhileBlocksRun = Mid.held.expired();
}

// A track taken out of publication while a block holds it stays until that
// block has finished, whatever the UI thread does meanwhile, and then goes
// at the next frame even while playback runs on.
TEST_F(RefAudioTest, ATrackTakenOutOfPublicationLivesUntilTheBlockReadingItEnds) {
    struct Case {
        const char* name;
        void (*uiAction)();
        bool publishedAfter;  // what a block after it reads: a track, or none
    };
    const Case cases[] = {
        {"cleared, as a close does", [] {
             ClearRefAudio();
             FreeRetiredRefAudio();
         }, false},
        {"replaced", [] {
             PublishRefAudio(Ramp(50));
             FreeRetiredRefAudio();
         }, true},
        {"replaced, then cleared", [] {
             PublishRefAudio(Ramp(50));
             FreeRetiredRefAudio();
             PublishRefAudio(nullptr);
             FreeRetiredRefAudio();
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<const VideoRefAudio> record = Ramp(100);
        Mid = MidBlock{c.uiAction, record};
        PublishRefAudio(std::move(record));
        {
            test::LiveBlocks blocks(&ActAsTheUiThreadMidBlock);
            const std::vector<float>& left = blocks.Mix(64);
            EXPECT_TRUE(Mid.keptUnderTheBlock) << "freed under the block reading it";
            EXPECT_NEAR(left[1], 1.0f / 32768.0f, 1e-9f) << "the block read the track it loaded";
            blocks.Mix(64);
            EXPECT_TRUE(Mid.freedWhileBlocksRun) << "kept past a block that began after it was retired";
        }
        std::vector<float> left(4, 0.0f), right(4, 0.0f);
        MixRefAudio(left.data(), right.data(), 4, 0.0, 48000);
        EXPECT_EQ(left[1] != 0.0f, c.publishedAfter) << "a block after the change still read the old track";
        ClearRefAudio();
        EXPECT_TRUE(RefAudioWorker.retired.empty());
    }
    Mid = MidBlock{};
}

#if KORVEL_THREAD_CHECKS
// Off the UI thread the track is read only inside a block of the live
// engine, where the retire rule sees the read: a read anywhere else could
// meet a track already freed, and stops the checked builds.
TEST(RefAudioDeathTest, AReadOutsideALiveBlockStops) {
    PublishRefAudio(Ramp(100));
    EXPECT_DEATH(
        {
            SetThreadRole(ThreadRole::Audio);
            float left[4] = {};
            float right[4] = {};
            MixRefAudio(left, right, 4, 0.0, 48000);
        },
        R"(\[ThreadCheck\] reference audio read outside a block of the live engine)");
    ClearRefAudio();
}
#endif

// The mix of the swap test: the track at 10 ms, whatever the block's time.
void MixAtTenMs(float* left, float* right, std::uint32_t frames, double, int) {
    MixRefAudio(left, right, frames, 0.01, 48000);
}

// Tracks of one value each, published and cleared while another thread mixes
// blocks of the live engine as the device would. A block mixes one whole
// track or nothing, and ThreadSanitizer (and AddressSanitizer) report a track
// freed while a block reads it, or a publication the audio thread could see
// half made.
TEST_F(RefAudioTest, TheTrackIsSwappedWhileTheAudioThreadMixes) {
    const auto constant = [](std::int16_t value) {
        auto record = std::make_shared<VideoRefAudio>();
        record->samples.assign(2 * 4800, value);
        record->frameCount = 4800;
        return record;
    };
    constexpr int kTracks = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, unknown{0}, blocks{0};
    test::LiveBlocks live(&MixAtTenMs);
    std::thread audio([&] {
        SetThreadRole(ThreadRole::Audio);
        while (!stop.load()) {
            const std::vector<float>& left = live.Mix(64);
            const std::vector<float>& right = live.Right();
            const float value = left[0] * 32768.0f;
            for (std::size_t i = 0; i < left.size(); ++i)
                if (left[i] != left[0] || right[i] != left[0]) ++torn;
            if (value != std::round(value) || value < 0.0f || value > kTracks) ++unknown;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 1; i <= kTracks; ++i) {
        if (i % 7 == 0) ClearRefAudio();
        else PublishRefAudio(constant(static_cast<std::int16_t>(i)));
        FreeRetiredRefAudio();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // At least a few blocks ran while the tracks changed.
    while (blocks.load() < 10) std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_EQ(torn.load(), 0) << "a block mixed parts of two tracks";
    EXPECT_EQ(unknown.load(), 0) << "a block mixed something never published";
    ClearRefAudio();
    EXPECT_TRUE(RefAudioWorker.retired.empty()) << "with no block open every retired track is freed";
}

// The mix of the load test: the first 0.9 s over and over, at 44.1 kHz.
void MixTheFirstSecondAgain(float* left, float* right, std::uint32_t frames, double, int) {
    static double t = 0.0;  // the audio thread's
    MixRefAudio(left, right, frames, t, 44100);
    t = t > 0.9 ? 0.0 : t + frames / 44100.0;
}

TEST_F(RefAudioTest, LoadsWhileTheAudioThreadMixes) {
    TestVideoSpec spec;
    spec.frames = 10;
    spec.toneRate = 48000;
    const std::string path = Write("tone.mkv", spec);
    std::atomic<bool> stop{false};
    test::LiveBlocks live(&MixTheFirstSecondAgain);
    std::thread audio([&] {
        SetThreadRole(ThreadRole::Audio);
        while (!stop.load()) live.Mix(256);
    });
    // Also on a failed ASSERT: the thread mixes into `live`.
    const test::AtScopeEnd stopAudio([&] {
        stop.store(true);
        if (audio.joinable()) audio.join();
    });
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(player.Load(path.c_str()));
        if (i % 2 == 0) WaitRefAudio();
        player.Tick();
    }
    ::testing::internal::GetCapturedStdout();
    stop.store(true);
    audio.join();
    player.Close();
    EXPECT_EQ(CurrentRefAudio.load(), nullptr);
}

}  // namespace
}  // namespace korvel
