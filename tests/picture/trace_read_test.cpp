// The picture read on the analysis thread: starting it, a whole read of a
// generated video, and cancelling while it samples, while it detects and
// while the slot holds a running background job.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "picture/trace_analysis.h"
#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "project/app_state.h"
#include "support/at_scope_end.h"
#include "support/temp_dir.h"
#include "support/video_fixture.h"

namespace korvel {
namespace {

struct NullSink : VideoFrameSink {
    unsigned long CreateTarget(int, int) override { return 0; }
    void ReleaseTarget() override {}
    void Upload(const std::uint8_t*, int, int) override {}
    void* View() override { return this; }
};

// Waits (bounded) for a condition another thread makes true.
template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class TraceReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        GlobalVideoPlayer.device = &sink;
    }
    void TearDown() override {
        CancelTraceAnalysis(GlobalAppState);
        GlobalVideoPlayer.Close();
        GlobalVideoPlayer.device = nullptr;
        Reset();
    }
    static void Reset() {
        AppState& s = GlobalAppState;
        s.traceRunning.store(false);
        s.traceAnalysis = TraceAnalysis{};
        BackgroundJob& job = s.backgroundJob;
        if (job.worker.joinable()) job.worker.join();
        job.active.store(false);
        job.cancel.store(false);
        job.done.store(false);
        job.progress.store(-1.0f);
    }
    void Load(int fps, int frames) {
        test::TestVideoSpec spec;
        spec.fps = fps;
        spec.frames = frames;
        const std::string path = dir.file("v.mkv");
        ASSERT_TRUE(test::WriteTestVideo(path, spec));
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
        ::testing::internal::GetCapturedStdout();
    }
    static bool Finished() { return !GlobalAppState.traceRunning.load(std::memory_order_acquire); }

    test::TempDir dir;
    NullSink sink;
};

TEST_F(TraceReadTest, AWholeRead) {
    Load(20, 61);  // 3.05 s
    AppState& s = GlobalAppState;
    ASSERT_TRUE(StartTraceRead(s));
    ASSERT_TRUE(WaitFor(Finished));
    const TraceAnalysis& a = s.traceAnalysis;
    EXPECT_TRUE(TraceReadValid(s));
    EXPECT_EQ(a.numFrames, 30);
    ASSERT_EQ(a.frames.size(), 30u);
    EXPECT_FLOAT_EQ(a.fps, 10.0f);
    EXPECT_NEAR(a.duration, 3.05f, 1e-3f);
    for (int k = 0; k < 30; ++k) EXPECT_NEAR(a.frames[k].time, k / 10.0f, 1e-5f);
    // The stripes change every frame.
    EXPECT_GT(a.frames[5].histogramChange + a.frames[5].motion, 0.0f);
    EXPECT_GT(a.frames[5].threshold, 0.0f) << "the detector ran";
    EXPECT_FLOAT_EQ(s.backgroundJob.progress.load(), 1.0f);
    EXPECT_FALSE(StartTraceRead(s)) << "a valid read exists";
}

// Flashes of one and two frames at 30 fps, read ten times a second: a
// one-frame flash, or the first or second frame of a two-frame one, falls
// on a sample. Each is spotted once (as the tab shows them at its default
// detail), on its first frame, though the sample that saw it, or the one
// after, is where the measures peak.
TEST_F(TraceReadTest, FlashesAreSpottedOnceOnTheirFirstFrame) {
    struct Picture {
        const char* name;
        bool movingBar;
    };
    const Picture pictures[] = {{"a still dark picture", false}, {"a moving picture", true}};
    struct Flash {
        int first, frames;
    };
    // Frames 3k are the samples'.
    const Flash flashes[] = {{33, 1}, {50, 2}, {75, 1}, {104, 2}, {129, 2}, {159, 1}};
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        Reset();
        test::TestVideoSpec spec;
        spec.fps = 30;
        spec.frames = 180;
        spec.keyInterval = 30;
        spec.solidColour = true;
        spec.rgb[0] = spec.rgb[1] = spec.rgb[2] = 20;
        spec.movingBar = picture.movingBar;
        for (const Flash& flash : flashes)
            for (int k = 0; k < flash.frames; ++k) spec.flashFrames.push_back(flash.first + k);
        const std::string path = dir.file(std::string("flashes") + (picture.movingBar ? "-moving" : "") + ".mkv");
        ASSERT_TRUE(test::WriteTestVideo(path, spec));
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
        ::testing::internal::GetCapturedStdout();
        AppState& s = GlobalAppState;
        ASSERT_TRUE(StartTraceRead(s));
        ASSERT_TRUE(WaitFor(Finished)) << "the read did not end";
        ASSERT_TRUE(TraceReadValid(s));
        for (const Flash& flash : flashes) {
            SCOPED_TRACE(flash.first);
            const float at = static_cast<float>(flash.first) / 30.0f;
            std::vector<float> near;
            for (const TraceDetection& d : s.traceAnalysis.events) {
                const bool shown = d.tier != 2 && d.intensity / (1.0f + 0.5f * static_cast<float>(d.peelLayer)) >= 0.359f;
                if (shown && std::fabs(d.time - at) < 0.3f) near.push_back(d.time);
            }
            EXPECT_EQ(near.size(), 1u) << "one detection for one flash";
            if (near.empty()) continue;
            EXPECT_NEAR(near[0], at, 0.5f / 30.0f) << "on the flash's first frame";
        }
        CancelTraceAnalysis(s);
        GlobalVideoPlayer.Close();
    }
}

// Flashes of one and two frames at the common rates, on a still dark and on
// a moving picture, read ten times a second: a flash wholly between two
// steps is found as surely as one a step lands on, and so are a flash half
// a second into the picture and the second of two flashes four frames
// apart (a double muzzle flash), which the ten-a-second measures run into
// one. Each is found once (as the tab shows them at its default detail), on
// its first frame, as strong as the others, and nothing is found where the
// picture holds no flash.
TEST_F(TraceReadTest, EveryFlashIsFoundOnceOnItsFirstFrame) {
    struct Rate {
        const char* name;
        int fps, divisor;
        int startMs;  // 25 fps from 0 puts every other step exactly half a frame from its frame
    };
    const Rate rates[] = {{"23.976 fps", 24000, 1001, 0}, {"25 fps", 25, 1, 10}, {"29.97 fps", 30000, 1001, 0}};
    struct Picture {
        const char* name;
        bool movingBar;
    };
    const Picture pictures[] = {{"a still dark picture", false}, {"a moving picture", true}};
    // Where a flash's frames fall against the steps.
    struct Kind {
        const char* name;
        int frames;
        bool firstOnStep, lastOnStep;
    };
    const Kind kinds[] = {
        {"one frame on a step", 1, true, true},
        {"one frame between steps", 1, false, false},
        {"two frames, the first on a step", 2, true, false},
        {"two frames, the second on a step", 2, false, true},
        {"two frames between steps", 2, false, false},
    };
    constexpr int kEachKind = 2;
    constexpr double kSpacing = 1.5;  // seconds from one flash to the next
    constexpr int kPairs = 2;         // of one-frame flashes four frames apart, after the kinds

    for (const Rate& rate : rates) {
        const double fps = static_cast<double>(rate.fps) / rate.divisor;
        const int frames = static_cast<int>(fps * (1.0 + kSpacing * (std::size(kinds) * kEachKind + kPairs)));
        // Frame i's time as Matroska stores it (whole milliseconds), and
        // whether it is a step's frame (1), surely no step's (0), or so near
        // a step's boundary (the step's time less half a frame) that
        // rounding could make it either (-1).
        const auto frameTime = [&](int i) {
            return (rate.startMs + std::round(i * 1000.0 * rate.divisor / rate.fps)) / 1000.0;
        };
        std::vector<int> onStep(static_cast<std::size_t>(frames), 0);
        for (int k = 0; k * 0.1 < frameTime(frames - 1); ++k) {
            const double boundary = k * 0.1 - 0.5 / fps;
            int i = 0;
            while (i < frames && frameTime(i) < boundary) ++i;
            if (i >= frames) break;
            const bool close = frameTime(i) - boundary < 1e-4 || (i > 0 && boundary - frameTime(i - 1) < 1e-4);
            onStep[i] = close ? -1 : 1;
            if (close && i > 0) onStep[i - 1] = -1;
        }
        struct Flash {
            const char* kind;
            int first, frames;
        };
        std::vector<Flash> flashes;
        flashes.push_back({"one frame at 0.52 s", static_cast<int>(std::ceil(0.52 * fps)), 1});
        double from = 1.0;
        for (int round = 0; round < kEachKind; ++round) {
            for (const Kind& kind : kinds) {
                // The first frame from `from` on whose frames and neighbours
                // fall as the kind says.
                for (int i = static_cast<int>(from * fps) + round; i + kind.frames + 1 < frames; ++i) {
                    const int last = i + kind.frames - 1;
                    const bool fits =
                        onStep[i] == (kind.firstOnStep ? 1 : 0) && onStep[last] == (kind.lastOnStep ? 1 : 0);
                    if (!fits) continue;
                    flashes.push_back({kind.name, i, kind.frames});
                    break;
                }
                from += kSpacing;
            }
        }
        for (int pair = 0; pair < kPairs; ++pair) {
            // The second pair starts a frame later, so the two fall
            // differently against the steps.
            const int first = static_cast<int>(from * fps) + pair;
            flashes.push_back({"the first of two four frames apart", first, 1});
            flashes.push_back({"the second of two four frames apart", first + 4, 1});
            from += kSpacing;
        }
        ASSERT_EQ(flashes.size(), std::size(kinds) * kEachKind + 2 * kPairs + 1) << rate.name << ": every kind has room";

        for (const Picture& picture : pictures) {
            SCOPED_TRACE(std::string(rate.name) + ", " + picture.name);
            Reset();
            test::TestVideoSpec spec;
            spec.fps = rate.fps;
            spec.fpsDivisor = rate.divisor;
            spec.startMs = rate.startMs;
            spec.frames = frames;
            spec.keyInterval = 30;
            spec.solidColour = true;
            spec.rgb[0] = spec.rgb[1] = spec.rgb[2] = 20;
            spec.movingBar = picture.movingBar;
            for (const Flash& flash : flashes)
                for (int k = 0; k < flash.frames; ++k) spec.flashFrames.push_back(flash.first + k);
            const std::string path = dir.file("flashes.mkv");
            ASSERT_TRUE(test::WriteTestVideo(path, spec));
            ::testing::internal::CaptureStdout();
            ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
            ::testing::internal::GetCapturedStdout();
            AppState& s = GlobalAppState;
            ASSERT_TRUE(StartTraceRead(s));
            ASSERT_TRUE(WaitFor(Finished)) << "the read did not end";
            ASSERT_TRUE(TraceReadValid(s));

            std::vector<int> found(flashes.size(), 0);
            for (const TraceDetection& d : s.traceAnalysis.events) {
                const bool shown = d.tier != 2 && d.intensity / (1.0f + 0.5f * static_cast<float>(d.peelLayer)) >= 0.359f;
                if (!shown) continue;
                std::size_t nearest = 0;
                const auto away = [&](std::size_t f) { return std::fabs(frameTime(flashes[f].first) - d.time); };
                for (std::size_t f = 1; f < flashes.size(); ++f)
                    if (away(f) < away(nearest)) nearest = f;
                const double first = frameTime(flashes[nearest].first);
                EXPECT_LT(std::fabs(d.time - first), 0.5 / fps)
                    << "a detection at " << d.time << " s (type " << d.type << ", intensity " << d.intensity
                    << "): nearest flash " << flashes[nearest].kind << " at " << first << " s";
                if (std::fabs(d.time - first) >= 0.5 / fps) continue;
                ++found[nearest];
                EXPECT_GE(d.intensity, 0.9f) << flashes[nearest].kind << " at " << first << " s, pass " << d.peelLayer;
            }
            for (std::size_t f = 0; f < flashes.size(); ++f)
                EXPECT_EQ(found[f], 1) << flashes[f].kind << " at frame " << flashes[f].first << " ("
                                       << frameTime(flashes[f].first) << " s)";
            CancelTraceAnalysis(s);
            GlobalVideoPlayer.Close();
        }
    }
}

// An H.264 MP4 with 1.5 s overwritten in the middle: the read is
// complete only at the last frame, and holds what it skipped for the tab; a
// new read starts with nothing skipped.
TEST_F(TraceReadTest, ADamagedVideoIsReadToItsEndAndSaysWhatItSkipped) {
    test::TestVideoSpec spec;
    spec.h264 = true;
    spec.fps = 30;
    spec.frames = 300;
    spec.keyInterval = 90;  // key frames every 3 s
    spec.toneRate = 48000;
    spec.aac = true;
    spec.container = "mp4";
    const std::string path = dir.file("damaged.mp4");
    if (!test::WriteTestVideo(path, spec)) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
    ASSERT_TRUE(test::DamageTestVideo(path, 4.0, 5.5));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str()));
    ::testing::internal::GetCapturedStdout();

    AppState& s = GlobalAppState;
    s.traceAnalysis.skipped.steps = 99;  // a previous read's
    ASSERT_TRUE(StartTraceRead(s));
    ASSERT_TRUE(WaitFor(Finished));
    const TraceAnalysis& a = s.traceAnalysis;
    EXPECT_TRUE(TraceReadValid(s));
    EXPECT_EQ(a.numFrames, 100) << "the read ended at the damage";
    // From 4 s up to the key frame at 6 s.
    EXPECT_NEAR(a.skipped.steps, 20, 1);
    EXPECT_EQ(a.skipped.stretches, 1);
    EXPECT_NEAR(a.skipped.firstFrom, 4.0f, 0.15f);
    EXPECT_FLOAT_EQ(s.backgroundJob.progress.load(), 1.0f);
}

TEST_F(TraceReadTest, AReadStartsOnlyWhenNothingElseRuns) {
    struct Case {
        const char* name;
        bool loadVideo;
        void (*arrange)(AppState&);
    } cases[] = {
        {"no video", false, [](AppState&) {}},
        {"a valid read exists", true, [](AppState& s) { s.traceAnalysis.valid = true; }},
        {"a read runs", true, [](AppState& s) { s.traceRunning.store(true); }},
        {"a job is active", true, [](AppState& s) { s.backgroundJob.active.store(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (c.loadVideo) Load(10, 10);
        AppState& s = GlobalAppState;
        s.traceAnalysis.frames.resize(3);
        c.arrange(s);
        const bool running = s.traceRunning.load();
        EXPECT_FALSE(StartTraceRead(s));
        EXPECT_EQ(s.traceRunning.load(), running);
        EXPECT_EQ(s.traceAnalysis.frames.size(), 3u) << "nothing reset";
        EXPECT_FALSE(s.backgroundJob.worker.joinable());
        GlobalVideoPlayer.Close();
    }
}

// The detector runs with the settings of the moment the read started: the
// trace tab may change them while the read runs.
TEST_F(TraceReadTest, AReadKeepsTheSettingsItStartedWith) {
    Load(20, 61);
    AppState& s = GlobalAppState;
    const auto thresholds = [&] {
        std::vector<float> values;
        for (const FrameMeasures& f : s.traceAnalysis.frames) values.push_back(f.threshold);
        return values;
    };
    const auto readWith = [&](float windowAtStart, float windowAfter) {
        CancelTraceAnalysis(s);
        s.traceSettings = TraceSettings{};
        s.traceSettings.window = windowAtStart;
        EXPECT_TRUE(StartTraceRead(s));
        s.traceSettings.window = windowAfter;
        EXPECT_TRUE(WaitFor(Finished));
        return thresholds();
    };
    const std::vector<float> wide = readWith(4.0f, 4.0f);
    const std::vector<float> narrow = readWith(0.5f, 0.5f);
    ASSERT_NE(wide, narrow) << "the window changes the thresholds of this video";
    EXPECT_EQ(readWith(4.0f, 0.5f), wide);
    s.traceSettings = TraceSettings{};
}

// Stopped by the shared flag: the frames delivered so far stay in records
// sized before the read (floor(10 × 30) + 2), and nothing is detected.
TEST_F(TraceReadTest, ACancelledReadLeavesNoDetections) {
    Load(40, 1200);
    AppState& s = GlobalAppState;
    ASSERT_TRUE(StartTraceRead(s));
    s.backgroundJob.cancel.store(true);
    ASSERT_TRUE(WaitFor(Finished));
    EXPECT_FALSE(s.traceAnalysis.valid);
    EXPECT_TRUE(s.traceAnalysis.events.empty());
    EXPECT_EQ(s.traceAnalysis.frames.size(), 302u);
    EXPECT_LT(s.traceAnalysis.framesDone.load(), 300);
}

TEST_F(TraceReadTest, CancelWhileSampling) {
    Load(40, 1200);  // 30 s
    AppState& s = GlobalAppState;
    ASSERT_TRUE(StartTraceRead(s));
    ASSERT_TRUE(WaitFor([] { return GlobalAppState.traceAnalysis.framesDone.load(std::memory_order_acquire) > 0; }));
    CancelTraceAnalysis(s);
    EXPECT_FALSE(s.traceRunning.load());
    EXPECT_FALSE(s.backgroundJob.worker.joinable()) << "the read's thread was joined";
    EXPECT_FALSE(s.traceAnalysis.valid);
    EXPECT_TRUE(s.traceAnalysis.frames.empty());
    EXPECT_TRUE(s.traceAnalysis.events.empty());
    EXPECT_TRUE(s.backgroundJob.cancel.load()) << "stays set until the next start";
    // A new read may start after it.
    ASSERT_TRUE(StartTraceRead(s));
    EXPECT_FALSE(s.backgroundJob.cancel.load());
}

// Detection does not look at the cancel flag: a cancel waits for it to end
// and then clears what it made.
TEST_F(TraceReadTest, CancelWhileDetecting) {
    AppState& s = GlobalAppState;
    TraceAnalysis& a = s.traceAnalysis;
    a.fps = 10.0f;
    a.frames.assign(12000, FrameMeasures{});
    for (int i = 0; i < 12000; ++i) {
        a.frames[i].time = i / 10.0f;
        a.frames[i].motion = static_cast<float>((i * 7919) % 101) / 100.0f;
    }
    a.framesDone.store(12000);
    std::atomic<bool> started{false};
    std::atomic<bool> detected{false};
    // The read's thread writes the locals above.
    const test::AtScopeEnd cancel([] { CancelTraceAnalysis(GlobalAppState); });
    s.traceRunning.store(true);
    s.backgroundJob.worker = std::thread([&] {
        started.store(true);
        DetectTraceEvents(GlobalAppState.traceAnalysis, TraceSettings{});
        detected.store(true);
        GlobalAppState.traceRunning.store(false, std::memory_order_release);
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    CancelTraceAnalysis(s);
    EXPECT_TRUE(detected.load()) << "returned only after the detector ended";
    EXPECT_FALSE(s.backgroundJob.worker.joinable());
    EXPECT_FALSE(a.valid);
    EXPECT_TRUE(a.frames.empty());
    EXPECT_TRUE(a.events.empty());
    EXPECT_FLOAT_EQ(a.maxCompositeEnergy, 0.0f);
}

// The slot holds a build's thread: cancelling the picture read neither
// waits for it nor sets the build's cancel flag.
TEST_F(TraceReadTest, CancelBesideARunningJobReturnsAtOnce) {
    AppState& s = GlobalAppState;
    std::atomic<bool> release{false};
    std::atomic<bool> waitedOut{false};
    // The job waits for the release and writes the local above.
    const test::AtScopeEnd endJob([&] {
        release.store(true);
        EndBackgroundJob(GlobalAppState.backgroundJob);
    });
    StartBackgroundJob("Building...", [&] {
        const bool released = WaitFor([&] { return release.load(); });
        waitedOut.store(!released);
        GlobalAppState.backgroundJob.done.store(true, std::memory_order_release);
    }, true, 0.0f);
    ASSERT_TRUE(LaunchBackgroundJobWorker(s.backgroundJob));
    s.traceAnalysis.valid = true;
    CancelTraceAnalysis(s);
    EXPECT_TRUE(s.backgroundJob.worker.joinable()) << "the job's thread is the job's to join";
    EXPECT_FALSE(s.backgroundJob.cancel.load());
    EXPECT_FALSE(s.traceAnalysis.valid) << "the result is cleared all the same";
    release.store(true);
    ASSERT_TRUE(WaitFor([] { return GlobalAppState.backgroundJob.done.load(std::memory_order_acquire); }));
    EndBackgroundJob(s.backgroundJob);
    EXPECT_FALSE(waitedOut.load()) << "the cancel returned before the job was released";
}

// A 30-frame AVI whose headers claim 2^31 frames is refused at open with
// the open-failure line; a read that cannot size its records is never left
// marked running, so a cancel after either returns.
TEST_F(TraceReadTest, AnImplausibleDurationIsRefusedAndACancelReturns) {
    test::TestVideoSpec spec;
    spec.fps = 25;
    spec.container = "avi";
    const std::string path = dir.file("claims.avi");
    ASSERT_TRUE(test::WriteTestVideo(path, spec));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(GlobalVideoPlayer.Load(path.c_str())) << "the honest file opens";
    ::testing::internal::GetCapturedStdout();
    GlobalVideoPlayer.Close();

    std::string bytes = test::ReadBytes(path);
    const auto patch = [&bytes](const char* chunk, std::size_t offset) {
        const std::size_t at = bytes.find(chunk);
        ASSERT_NE(at, std::string::npos) << chunk;
        const std::uint32_t frames = 0x80000000u;
        for (int b = 0; b < 4; ++b) bytes[at + 8 + offset + b] = static_cast<char>((frames >> (8 * b)) & 0xFF);
    };
    patch("avih", 16);  // dwTotalFrames
    patch("strh", 32);  // dwLength
    ASSERT_TRUE(test::WriteBytes(path, bytes));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(GlobalVideoPlayer.Load(path.c_str()));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Video] FFmpeg: zero/unknown duration (" + path + ")"), std::string::npos) << log;
    EXPECT_FALSE(GlobalVideoPlayer.loaded);
    EXPECT_FALSE(StartTraceRead(GlobalAppState)) << "nothing to read";
    CancelTraceAnalysis(GlobalAppState);

    // A loaded video whose length has no room in memory for its records.
    Load(10, 10);
    GlobalVideoPlayer.duration = 3.0e38f;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(StartTraceRead(GlobalAppState));
    EXPECT_EQ(::testing::internal::GetCapturedStdout().rfind("[Video] picture read could not start", 0), 0u);
    EXPECT_FALSE(GlobalAppState.traceRunning.load());
    CancelTraceAnalysis(GlobalAppState);
    EXPECT_FALSE(TraceReadValid(GlobalAppState));
}

// Lengths a file can and cannot hold. The frame count is the stream's own,
// where it states one; a guessed rate plays no part.
TEST(VideoDuration, PlausibleOnlyWhenTheFileCanHoldIt) {
    struct Case {
        const char* name;
        double seconds;
        std::int64_t frames;  // 0: not stated
        std::int64_t bytes;
        bool plausible;
    };
    const Case cases[] = {
        {"a short file", 1.2, 30, 20000, true},
        {"2^31 frames", 85899345.92, 2147483648LL, 20000, false},
        {"one byte a stated frame", 3600.0, 90000, 90000, false},
        {"size unknown", 3600.0, 90000, -1, true},
        {"no stated count: a long, still, small recording", 3480.0, 0, 1578, true},
        {"no stated count, longer than a day", 24.0 * 3600.0 + 1.0, 0, 1 << 20, false},
        {"longer than a day, size unknown", 24.0 * 3600.0 + 1.0, 0, -1, false},
        {"zero", 0.0, 30, 20000, false},
        {"not a number", std::nan(""), 30, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlausibleVideoDuration(c.seconds, c.frames, c.bytes), c.plausible);
    }
}

// A variable-rate WebM states no frame count and a rate unrelated to its
// frames: an hour of a still picture in a couple of kilobytes opens with
// its whole length, and its read delivers a frame at every step.
TEST_F(TraceReadTest, ALongSmallVariableRateWebmOpens) {
    test::TestVideoSpec spec;
    spec.vp9 = true;
    spec.solidColour = true;
    spec.frames = 30;
    spec.frameMs = {120000};  // a frame every two minutes
    const std::string path = dir.file("still.webm");
    if (!test::WriteTestVideo(path, spec)) GTEST_SKIP() << "this FFmpeg has no VP9 encoder";
    ASSERT_LT(std::filesystem::file_size(path), 16u * 1024u);
    ::testing::internal::CaptureStdout();
    const bool loaded = GlobalVideoPlayer.Load(path.c_str());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << log;
    EXPECT_NEAR(GlobalVideoPlayer.duration, 3480.0f, 1.0f);

    AppState& s = GlobalAppState;
    ASSERT_TRUE(StartTraceRead(s));
    // 34,800 steps outlast any fixed wait under a sanitizer on a loaded
    // machine: the read is waited for as long as it advances.
    std::int32_t seen = -1;
    auto lastAdvance = std::chrono::steady_clock::now();
    const auto cap = lastAdvance + std::chrono::minutes(15);
    bool stalled = false;
    while (!Finished() && !stalled && std::chrono::steady_clock::now() < cap) {
        const std::int32_t done = s.traceAnalysis.framesDone.load(std::memory_order_acquire);
        const auto now = std::chrono::steady_clock::now();
        if (done != seen) {
            seen = done;
            lastAdvance = now;
        }
        stalled = now - lastAdvance > std::chrono::seconds(30);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(Finished()) << (stalled ? "the read stopped advancing at step " : "the read had not ended at step ")
                            << seen;
    EXPECT_TRUE(TraceReadValid(s));
    EXPECT_EQ(s.traceAnalysis.numFrames, 34800) << "a step between two far frames ended the read";
}

}  // namespace
}  // namespace korvel
