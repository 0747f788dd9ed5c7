#include "playback/audio_output.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pulse/def.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mix_engine_fixture.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "playback/pulse_stream.h"
#include "playback/render_ahead.h"
#include "support/fake_transport.h"
#include "support/at_scope_end.h"
#include "support/realtime_refusal.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using test::PrivateSoundServer;
using test::ScopedEnv;

TEST(AudioOutput, StreamRateChoice) {
    struct Case {
        std::vector<std::uint32_t> rates;
        std::uint32_t preferred, requested, want;
    };
    const Case cases[] = {
        {{44100, 48000}, 48000, 48000, 48000},  // listed: taken as it is
        {{44100}, 44100, 48000, 44100},         // the preferred rate
        {{44100, 96000}, 0, 48000, 96000},      // the last listed
        {{}, 0, 48000, 48000},                  // nothing known: as asked
        // The sound server's list: 88,200 is missing, its preferred rate is 48,000.
        {{8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}, 48000, 88200, 48000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseStreamRate(c.rates, c.preferred, c.requested), c.want) << c.requested;
}

// A render function that plays a sine at requestedRate and counts what it
// was asked for.
struct SineSource {
    double frequency = 1000.0;
    double rate = 48000.0;
    std::uint64_t rendered = 0;
    std::uint32_t largestRequest = 0;
    void Render(float* left, float* right, std::uint32_t frames) {
        largestRequest = std::max(largestRequest, frames);
        for (std::uint32_t k = 0; k < frames; ++k) {
            const double t = static_cast<double>(rendered + k) / rate;
            left[k] = static_cast<float>(std::sin(2.0 * M_PI * frequency * t));
            right[k] = -left[k];
        }
        rendered += frames;
    }
};

std::unique_ptr<AudioOutput> MakeOutput(SineSource& source, std::uint32_t requested, std::uint32_t actual) {
    auto output = std::make_unique<AudioOutput>();
    output->render = [&source](float* l, float* r, std::uint32_t n) { source.Render(l, r, n); };
    PrepareOutputBuffers(*output, requested, actual);
    return output;
}

TEST(AudioOutput, DifferentRatesRenderWhatTheDeviceConsumesAndStayContinuous) {
    SineSource source;
    auto output = MakeOutput(source, 48000, 44100);
    const float* buffer = output->bufL.data();
    constexpr std::uint32_t kFrames = 512;
    constexpr int kCallbacks = 2000;
    const double ratio = 48000.0 / 44100.0;
    std::vector<float> out(2 * kFrames);
    double worst = 0.0;
    for (int c = 0; c < kCallbacks; ++c) {
        OutputStreamCallback(out.data(), nullptr, kFrames, 0.0, 0, output.get());
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            // Output frame j sits j × ratio frames into the source.
            const double j = static_cast<double>(c) * kFrames + k;
            const double want = std::sin(2.0 * M_PI * 1000.0 * j * ratio / 48000.0);
            worst = std::max(worst, std::fabs(out[2 * k] - want));
            ASSERT_FLOAT_EQ(out[2 * k + 1], -out[2 * k]);
        }
        const double consumed = (static_cast<double>(c) + 1) * kFrames * ratio;
        ASSERT_LE(std::fabs(static_cast<double>(source.rendered) - consumed), 4.0) << "callback " << c;
    }
    EXPECT_LT(worst, 2e-3) << "a click or a drift across callbacks";
    EXPECT_EQ(output->bufL.data(), buffer) << "the callback never reallocates";
}

TEST(AudioOutput, LongCallbacksAreRenderedInPiecesAtEitherRate) {
    for (std::uint32_t actual : {48000u, 32000u}) {
        SineSource source;
        auto output = MakeOutput(source, 48000, actual);
        const std::size_t capacity = output->bufL.size();
        std::vector<float> out(2 * 10000);
        OutputStreamCallback(out.data(), nullptr, 10000, 0.0, 0, output.get());
        EXPECT_LE(source.largestRequest, capacity) << actual;
        EXPECT_EQ(output->bufL.size(), capacity);
        const double ratio = 48000.0 / actual;
        for (std::uint32_t k = 0; k < 10000; k += 997)
            EXPECT_NEAR(out[2 * k], std::sin(2.0 * M_PI * 1000.0 * k * ratio / 48000.0), 3e-3) << actual << " " << k;
    }
}

TEST(AudioOutput, SilenceWithoutARenderFunctionOrAfterTheStreamFailed) {
    SineSource source;
    auto output = MakeOutput(source, 48000, 48000);
    std::vector<float> out(2 * 256, 1.0f);
    output->streamFailed.store(true);
    OutputStreamCallback(out.data(), nullptr, 256, 0.0, 0, output.get());
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(source.rendered, 0u);

    AudioOutput empty;
    std::fill(out.begin(), out.end(), 1.0f);
    OutputStreamCallback(out.data(), nullptr, 256, 0.0, 0, &empty);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// The sound of a stop on a device that holds little (the audio library's
// ALSA streams): the queue fades out its next frames of the play, with no
// step from what the device played before, and the engine's own fade-out of
// the place the transport stopped at never reaches the device.
TEST(AudioOutput, AStopFadesOutOfTheQueueOnADeviceThatHoldsLittle) {
    constexpr int kMostTrials = 4;
    for (int trial = 1;; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        AudioOutput output;
        PrepareOutputBuffers(output, 48000, 48000);
        test::FakeTransport transport;
        std::int64_t mixFade = 0;
        std::atomic<int> stoppedBlocks{0};
        output.render = [&](float* left, float* right, std::uint32_t n) {
            const bool play = TransportPlays(transport.Mix());
            if (!play) stoppedBlocks.fetch_add(1);
            const std::int64_t first = transport.frames.fetch_add(play ? n : 0);
            for (std::uint32_t j = 0; j < n; ++j) {
                const bool fading = !play && mixFade < 600;
                left[j] = right[j] = play     ? 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * (first + j) / 48000.0f)
                                     : fading ? 0.8f * std::sin(2.0f * 3.14159265f * 3000.0f * mixFade++ / 48000.0f)
                                              : 0.0f;
            }
            if (play) mixFade = 0;
        };
        output.stamp = [&] { return transport.Stamp(); };
        output.transport = &transport.record;
        // As the audio library's stream: each callback publishes the heard pair.
        output.libraryStream = true;
        output.ahead = StartRenderAhead(output, 0);
        constexpr std::uint32_t kCallback = 512;
        std::vector<float> heard;
        std::vector<float> block(2 * kCallback);
        int shortPulls = 0;  // the render thread had not kept up: the device played silence
        for (int c = 0; c < 200; ++c) {
            if (c == 100) {
                transport.Stop();
                // Until the render thread has cued the stop (a loaded machine may
                // keep it from its next look for long): it cues after the block
                // it mixed under the stop, before it begins the next.
                const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (stoppedBlocks.load() < 2 && std::chrono::steady_clock::now() < seen)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // As a device pulls: the queue has had time to render (before the
            // stop, the fade's frames besides).
            const std::uint32_t wanted = c == 99 ? kCallback + 288 : kCallback;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (RenderedFramesQueued(*output.ahead) < wanted && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (RenderedFramesQueued(*output.ahead) < wanted) ++shortPulls;
            OutputStreamCallback(block.data(), nullptr, kCallback, 0.0, 0, &output);
            for (std::uint32_t k = 0; k < kCallback; ++k) heard.push_back(block[2 * k]);
        }
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
        // A machine that kept the render thread from the queue for a pull's
        // wait (under the sanitizers at load) served no trial: it is made again.
        if (shortPulls > 0 && trial < kMostTrials) continue;
        ASSERT_EQ(shortPulls, 0) << "the render thread fell behind in every trial";

        float worstStep = 0.0f;
        std::size_t lastSound = 0;
        for (std::size_t k = 1; k < heard.size(); ++k) {
            worstStep = std::max(worstStep, std::fabs(heard[k] - heard[k - 1]));
            if (std::fabs(heard[k]) > 1e-4f) lastSound = k;
        }
        EXPECT_LT(worstStep, 0.06f) << "a click (the tone's own steps are under 0.03)";
        const double soundAfter = (static_cast<double>(lastSound) - 100.0 * kCallback) / 48.0;
        EXPECT_LE(soundAfter, 6.0) << "ms of sound after the stop reached the device";
        EXPECT_GT(soundAfter, 4.0) << "ms of fade";
        // The heard clock ends where the fade did, and says so: the playhead and
        // the picture stop there.
        const HeardPosition end = ReadHeardPosition(output, 1.0e12);
        EXPECT_TRUE(end.ended) << "the stop's end is published with the heard pair";
        EXPECT_NEAR(end.frame, 100.0 * kCallback + 288.0, 2.0) << "the end is the fade's last frame";
        break;
    }
}

// A stop when the render thread had fallen behind: the queue holds less of
// the play than the fade takes, and the fade falls over what it holds, to
// silence, rather than stop partway down in a step. Where it holds more, the
// fade is whole, wherever in a block the device stood.
TEST(AudioOutput, AStopWithLittleQueuedStillFadesToSilence) {
    const std::uint32_t kFade = TransportRampFrames(48000);
    struct Case {
        const char* name;
        std::uint32_t left;  // of the play, queued at the stop
    };
    const Case cases[] = {{"less than the fade", 100}, {"more, the device late in a block", 538}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioOutput output;
        PrepareOutputBuffers(output, 48000, 48000);
        test::FakeTransport transport;
        std::atomic<bool> behind{true};  // the render thread held after four blocks
        std::atomic<int> blocks{0};
        std::atomic<int> stoppedBlocks{0};
        output.render = [&](float* left, float* right, std::uint32_t n) {
            while (behind.load() && blocks.load() >= 4) std::this_thread::sleep_for(std::chrono::microseconds(200));
            blocks.fetch_add(1);
            const bool play = TransportPlays(transport.Mix());
            if (!play) stoppedBlocks.fetch_add(1);
            transport.frames.fetch_add(play ? n : 0);
            std::fill_n(left, n, play ? 0.5f : 0.0f);
            std::fill_n(right, n, play ? 0.5f : 0.0f);
        };
        output.stamp = [&] { return transport.Stamp(); };
        output.transport = &transport.record;
        output.libraryStream = true;
        output.ahead = StartRenderAhead(output, 0);
        const test::AtScopeEnd stop([&] {
            behind.store(false);
            FreeRenderAhead(output.ahead);
            output.ahead = nullptr;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (RenderedFramesQueued(*output.ahead) < 1024 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_EQ(RenderedFramesQueued(*output.ahead), 1024u);
        std::vector<float> heard(2 * 1024);
        OutputStreamCallback(heard.data(), nullptr, 1024 - c.left, 0.0, 0, &output);
        transport.Stop();
        behind.store(false);
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stoppedBlocks.load() < 2 && std::chrono::steady_clock::now() < seen)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::vector<float> after(2 * 1024);
        OutputStreamCallback(after.data(), nullptr, 1024, 0.0, 0, &output);
        float last = heard[2 * (1024 - c.left - 1)];
        float worstStep = 0.0f;
        std::uint32_t sounding = 0;
        for (std::uint32_t k = 0; k < 1024; ++k) {
            worstStep = std::max(worstStep, std::fabs(after[2 * k] - last));
            last = after[2 * k];
            if (after[2 * k] != 0.0f) ++sounding;
        }
        EXPECT_LT(worstStep, 0.02f) << "a step (a fade over 100 frames falls 0.005 a frame)";
        EXPECT_EQ(sounding, std::min(c.left, kFade) - 1) << "frames of fade (its last is silent)";
    }
}

// On the audio library's path the callback hands the device silence where
// the queue is short: a run of short blocks is one gap, however many blocks
// it spans, and its length is the silence written. Each short block counted
// as a dropout of its own.
TEST(AudioOutput, AGapOverSeveralBlocksIsOneDropoutAsLongAsItsSilence) {
    AudioOutput output;
    PrepareOutputBuffers(output, 48000, 48000);
    test::FakeTransport transport;
    std::atomic<int> allowed{4};  // blocks the render thread may render
    std::atomic<int> blocks{0};
    std::atomic<bool> ending{false};
    output.render = [&](float* left, float* right, std::uint32_t n) {
        while (!ending.load() && blocks.load() >= allowed.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        blocks.fetch_add(1);
        (void)transport.Mix();
        transport.frames.fetch_add(n);
        std::fill_n(left, n, 0.5f);
        std::fill_n(right, n, 0.5f);
    };
    output.stamp = [&] { return transport.Stamp(); };
    output.transport = &transport.record;
    output.libraryStream = true;
    output.policyChecked = true;
    output.ahead = StartRenderAhead(output, 0);
    const test::AtScopeEnd stop([&] {
        ending.store(true);
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    const auto queued = [&](std::uint32_t frames) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (RenderedFramesQueued(*output.ahead) < frames && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return RenderedFramesQueued(*output.ahead) >= frames;
    };
    std::vector<float> out(2 * 1024);
    const auto callback = [&](unsigned int frames) { OutputStreamCallback(out.data(), nullptr, frames, 0.0, 0, &output); };
    ASSERT_TRUE(queued(1024));
    callback(1024);
    for (int i = 0; i < 3; ++i) callback(512);  // the first gap: 1536 frames
    allowed.store(8);
    ASSERT_TRUE(queued(1024));
    callback(512);
    callback(768);  // 512 of sound, then the second gap begins
    callback(256);  // and goes on
    EXPECT_EQ(output.underflows.load(), 2u);
    EXPECT_EQ(output.unmeasured.load(), 0u);
    EXPECT_NEAR(static_cast<double>(output.lostMicroseconds.load()) / 1e6, 2048.0 / 48000.0, 1e-5);
}

// Where a cue's fade lies in what a sound server's stream has written. A
// stop's play ends in a whole fade whatever the server holds: its own fade
// (the queue's next frames, written as the stop came) where the server is
// too near to fade sooner, and where that fell short the fade begins early
// enough to fit. (A fade cut where the held part ran out ended the play in a
// step: 1-2 stops in 20 clicked at load 50-60.)
TEST(PulseStream, AStopsFadeFallsWholeWhateverTheServerHolds) {
    constexpr std::int64_t kEnd = 10000;
    constexpr std::int64_t kKept = 4800;
    constexpr std::int64_t kFade = 288;
    struct Case {
        const char* name;
        std::int64_t unplayed, tail;  // tail -1: no stop of a play
        CueFade want;
    };
    const Case cases[] = {
        {"a locate, the fade held", 9000, -1, {9000, kFade}},
        {"a stop, the fade held", 9000, kFade, {kEnd, 0}},
        {"a stop, its own fade short, the fade held", 9000, 50, {9000, kFade}},
        {"a stop, nothing held", 10050, kFade, {kEnd, 0}},
        {"a stop, nothing held and its own fade short", 10050, 50, {kEnd - kFade, kFade}},
        {"a stop, part held and nothing of its own fade", 9900, 0, {kEnd - kFade, kFade}},
        // Where less is held, a locate's fade falls over what is.
        {"a locate, part of the fade held", 9900, -1, {9900, 100}},
        {"a locate, nothing held", 10050, -1, {kEnd, 0}},
        {"older than the stream keeps", 1000, -1, {kEnd - kKept, kFade}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CueFade fade = PlaceCueFade(kEnd, c.unplayed, kKept, kFade, c.tail);
        EXPECT_EQ(fade.from, c.want.from);
        EXPECT_EQ(fade.curve, c.want.curve);
        if (c.tail >= 0) {
            EXPECT_TRUE(fade.curve == kFade || (fade.from == kEnd && c.tail >= kFade)) << "the play ends in a step";
        }
    }
}

// The rest of a fade the queue could not give goes on from the last frame
// written with no step (a 440 Hz tone's own largest step, not more), falls
// steadily to silence and never rises over where it began, also where the
// play is shorter than the fade (it turns about its first frame: it fell
// silent there in a step).
TEST(PulseStream, AFadeCutShortGoesOnFromItsLastFrameWithNoStep) {
    constexpr float kTone = 0.5f;
    const float toneStep = kTone * 2.0f * 3.14159265f * 440.0f / 48000.0f;
    struct Case {
        const char* name;
        std::size_t recent;  // frames of the play written
        float level;         // where the written part of the fade stopped
        std::size_t count;   // frames to go on for
    };
    const Case cases[] = {
        {"nothing of the fade written", 289, 1.0f, 288},
        {"a third of it written", 193, 2.0f / 3.0f, 192},
        {"a play shorter than the fade", 40, 1.0f, 288},
        {"a play of one frame", 1, 1.0f, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> recent(2 * c.recent);
        for (std::size_t i = 0; i < c.recent; ++i) {
            // Its sound at its last frame is at `level` of the tone.
            const float sample = kTone * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i + 1000) / 48000.0f);
            recent[2 * i] = sample;
            recent[2 * i + 1] = -sample;
        }
        std::vector<float> out(2 * c.count, 9.0f);
        ContinueFadeBackwards(recent.data(), c.recent, c.level, out.data(), c.count);
        float last = c.level * recent[2 * (c.recent - 1)];
        float worstStep = 0.0f;
        for (std::size_t j = 0; j < c.count; ++j) {
            worstStep = std::max(worstStep, std::fabs(out[2 * j] - last));
            last = out[2 * j];
            EXPECT_EQ(out[2 * j + 1], -out[2 * j]) << "each channel its own, at frame " << j;
            EXPECT_LE(std::fabs(out[2 * j]), c.level * kTone * (1.0f - static_cast<float>(j) / static_cast<float>(c.count)) + 1e-6f)
                << "the fade falls, at frame " << j;
        }
        EXPECT_LE(worstStep, 1.05f * toneStep) << "a step";
        EXPECT_EQ(out[2 * (c.count - 1)], 0.0f) << "it ends in silence";
    }
}

// A cue's fade over what the server holds lies past what its sink may have
// read by the time the server takes the write in: twice the report's round
// trip, what the sink takes at once, and the time a loaded server's main
// thread takes a write in after it answered (tens of milliseconds: with
// 10 ms allowed, 3 starts in 20 lost their ramp's head at load 50-60), more
// for a stream thread at normal priority, which waits its turn among busy
// processes, and more again after fades found late. Never past what the
// server's buffer holds, where there would be nothing left to fade.
TEST(PulseStream, ACueFadeLiesPastWhatTheSinkMayReadBeforeTheWriteLands) {
    struct Case {
        const char* name;
        double roundTrip, sinkHolds;
        bool normalPriority;
        double lateMargin;
        double atLeast;
    };
    const Case cases[] = {
        {"a quick report, the sink empty", 0.001, 0.0, false, 0.0, 0.030},
        {"a slow report", 0.030, 0.0, false, 0.0, 0.060 + 0.030},
        {"a sink that takes 80 ms at once", 0.001, 0.080, false, 0.0, 0.080 + 0.030},
        {"a stream thread at normal priority", 0.001, 0.0, true, 0.0, 0.030 + 0.015},
        {"after fades found late", 0.001, 0.0, false, 0.050, 0.030 + 0.050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(CueFadeAheadSeconds(c.roundTrip, c.sinkHolds, c.normalPriority, c.lateMargin), c.atLeast);
    }
    // However many fades were late, a quick report still finds room in the
    // server's buffer.
    double late = 0.0;
    for (int fade = 0; fade < 100; ++fade) late = LateMarginAfterCheck(late, 2000, 1000);
    EXPECT_LT(CueFadeAheadSeconds(0.001, 0.0, false, late), kPulseTargetLatencySeconds);
}

// A report asked after a fade was written says whether the server had read
// past the fade's start by then: each fade found late moves the next one
// further on, by enough to tell (each step at least 5 ms), and a fade in
// time leaves the margin as it is.
TEST(PulseStream, AFadeFoundLateMovesTheNextFurtherOn) {
    constexpr std::int64_t kFadeFrom = 48000;
    double margin = 0.0;
    for (int fade = 0; fade < 3; ++fade) {
        const double before = margin;
        margin = LateMarginAfterCheck(margin, kFadeFrom + 100, kFadeFrom);
        EXPECT_GE(margin, before + 0.005) << "late fade " << fade + 1;
    }
    EXPECT_EQ(LateMarginAfterCheck(margin, kFadeFrom, kFadeFrom), margin) << "read up to the fade: in time";
    EXPECT_EQ(LateMarginAfterCheck(margin, kFadeFrom - 4800, kFadeFrom), margin) << "in time";
}

// A timing report is dated when the server took it, not when it reached the
// stream's thread: on a loaded machine it arrives tens of milliseconds late,
// and dated on arrival the heard sound (and the picture after it) runs that
// much behind. A stamp the wall clock cannot vouch for is dated on arrival.
TEST(PulseStream, ATimingReportIsDatedWhenTheServerTookIt) {
    constexpr double kNow = 100.0;      // the steady clock on arrival
    constexpr double kWall = 5000.0;    // the wall clock read with it
    struct Case {
        const char* name;
        double stamped;  // the server's wall time in the report
        double want;
    };
    const Case cases[] = {
        {"arrived at once", kWall, kNow},
        {"arrived 30 ms late", kWall - 0.030, kNow - 0.030},
        {"arrived 400 ms late", kWall - 0.400, kNow - 0.400},
        {"stamped ahead of the wall clock", kWall + 0.020, kNow},
        {"stamped long before (the clock was set)", kWall - 3600.0, kNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ReportTakenAt(kNow, kWall, c.stamped), c.want, 1e-9);
    }
}

// The stream's own reading of a report goes by that dating: the heard point
// (the read index less what the sink holds) was heard when the server took
// the report, not when the report reached the thread 80 ms later.
TEST(PulseStream, AReportIsReadAsOfWhenTheServerTookIt) {
    constexpr double kBytesPerSecond = 48000.0 * 2 * sizeof(float);
    pa_timing_info info{};
    info.read_index = static_cast<std::int64_t>(2 * kBytesPerSecond);
    info.sink_usec = 20000;
    const double wall = 1.7e9 + 0.5;
    const double stamped = wall - 0.080;
    info.timestamp.tv_sec = static_cast<time_t>(stamped);
    info.timestamp.tv_usec = static_cast<suseconds_t>(std::lround((stamped - std::floor(stamped)) * 1e6));
    const ReportReading reading = ReadTimingReport(info, kBytesPerSecond, 100.0, wall);
    EXPECT_NEAR(reading.heard, 1.98, 1e-9);
    EXPECT_NEAR(reading.at, 100.0 - 0.080, 1e-5);
}

// A cue's fade is placed past the server's reading by the report's round
// trip twice, what the sink takes at once and a margin; a stream thread at
// normal priority may wait a turn of the scheduler among busy processes
// before its write leaves, and waits that much further on (without it, one
// start in twenty with four busy loops lost the head of its ramp).
TEST(PulseStream, ACuesFadeLiesFurtherOnForAThreadWithoutRealTime) {
    constexpr double kRoundTrip = 0.004;
    constexpr double kSinkTakes = 0.025;
    const double granted = CueFadeAheadSeconds(kRoundTrip, kSinkTakes, false, 0.0);
    const double refused = CueFadeAheadSeconds(kRoundTrip, kSinkTakes, true, 0.0);
    EXPECT_GE(granted, 2 * kRoundTrip + kSinkTakes + 0.030) << "a margin past the reading";
    EXPECT_GE(refused - granted, 0.015) << "a normal-priority thread's wait";
    EXPECT_NEAR(CueFadeAheadSeconds(kRoundTrip, kSinkTakes, true, 0.030) - refused, 0.030, 1e-12)
        << "what late fades added";
}

// The server running dry is a gap only once it had the current cue's frames
// and ran dry inside them: before them it is the cue's own silence (a start
// waiting for its first frames), or a dry spell of before the cue told late.
TEST(PulseStream, AnUnderflowIsAGapOnlyInsideTheCuesFrames) {
    struct Case {
        const char* what;
        bool fed;
        bool awaitingStart;
        std::int64_t index;  // -1: the server did not say where
        bool gap;
    };
    constexpr std::int64_t kCue = 96000;
    const Case cases[] = {
        {"nothing of the cue written yet", false, false, kCue + 800, false},
        {"waiting for the server to start the cue, no index", true, true, -1, false},
        {"ran dry where the cue's frames begin", true, false, kCue, false},
        {"ran dry before the cue, told after it", true, false, kCue - 4000, false},
        {"ran dry inside the cue's frames", true, false, kCue + 800, true},
        {"inside them, before the start was heard of", true, true, kCue + 800, true},
        {"playing the cue, no index", true, false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnderflowIsAGap(c.fed, c.awaitingStart, c.index, kCue), c.gap);
    }
}

// A gap's silence from the server's reports: its clock less the stream time
// heard grows by the silence. A report the server made right after it was
// held up (its clock moved on, its sink not yet caught up) is not measured
// from, nor to: the lowest of the reports after the gap is; a report made
// before the server played on past where it ran dry does not end the gap;
// without a report before the gap it cannot be told.
TEST(PulseStream, AGapIsMeasuredFromTheServersReportsAroundIt) {
    const auto playing = [](double at, double heard, std::int64_t read) { return GapReport{at, heard, read, true}; };
    const auto dry = [](double at, double heard, std::int64_t read) { return GapReport{at, heard, read, false}; };
    // Reports after the gap that read as the one before them: the settling.
    const auto settle = [&](std::vector<GapReport> after) {
        const GapReport last = after.back();
        while (std::count_if(after.begin(), after.end(), [](const GapReport& r) { return r.playing && r.read > 300; }) <
               static_cast<std::ptrdiff_t>(kGapSettleReports)) {
            const double step = 0.01 * static_cast<double>(after.size());
            after.push_back(playing(last.at + step, last.heard + step, last.read + 100 * static_cast<std::int64_t>(after.size())));
        }
        return after;
    };
    struct Case {
        const char* what;
        std::vector<GapReport> before;  // reports before the gap is opened
        std::int64_t ranDryAt;
        std::vector<GapReport> after;   // the last one closes it
        double lost;                    // kGapUnknown, or seconds
    };
    const Case cases[] = {
        {"a mix held up 0.4 s", {playing(100.0, 1.0, 100), playing(100.5, 1.5, 200)}, 300,
         settle({dry(100.7, 1.7, 300), playing(101.3, 1.9, 400)}), 0.4},
        {"a server held up 0.6 s, reporting as it resumed",
         {playing(100.0, 1.0, 100), playing(100.2, 1.2, 200), playing(100.85, 1.25, 250)}, 300,
         settle({playing(100.9, 1.3, 300), playing(101.0, 1.4, 400)}), 0.6},
        {"reports of two stretches ago no longer compare",
         {playing(100.0, 0.9, 100), playing(102.5, 3.5, 200), playing(104.6, 5.6, 250)}, 300,
         settle({playing(105.0, 5.8, 400)}), 0.2},
        {"the first report after reads 4 ms of silence that was taken back",
         {playing(100.0, 1.0, 100), playing(100.5, 1.5, 200)}, 300,
         {playing(100.6, 1.596, 400), playing(100.61, 1.61, 500), playing(100.62, 1.619, 600)}, 0.0},
        {"no report before the gap", {}, 300, settle({playing(101.0, 1.0, 400)}), kGapUnknown},
        {"only reports of a server waiting", {dry(100.0, 1.0, 100)}, 300, settle({playing(101.0, 1.0, 400)}),
         kGapUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GapMeter meter;
        for (const GapReport& r : c.before) EXPECT_EQ(TakeGapReport(meter, r), kNoGapClosed);
        OpenGap(meter, c.ranDryAt);
        for (std::size_t i = 0; i + 1 < c.after.size(); ++i)
            EXPECT_EQ(TakeGapReport(meter, c.after[i]), kNoGapClosed) << "report " << i;
        const double lost = TakeGapReport(meter, c.after.back());
        if (c.lost == kGapUnknown)
            EXPECT_EQ(lost, kGapUnknown);
        else
            EXPECT_NEAR(lost, c.lost, 1e-9);
        EXPECT_FALSE(meter.open);
    }
}

// A gap opened while the last is still settling joins it, and the reports
// after the later one measure both: the settling starts again at it. Left
// counting from the first, the reports that closed them were made before
// the later gap's silence was heard, and told only the first's.
TEST(PulseStream, AGapOpenedWhileTheLastSettlesIsMeasuredWithIt) {
    const auto playing = [](double at, double heard, std::int64_t read) { return GapReport{at, heard, read, true}; };
    GapMeter meter;
    EXPECT_EQ(TakeGapReport(meter, playing(100.0, 1.0, 100)), kNoGapClosed);
    EXPECT_EQ(TakeGapReport(meter, playing(100.5, 1.5, 200)), kNoGapClosed);
    OpenGap(meter, 300);
    // The first gap cost 0.25 s; two reports of it before the next.
    EXPECT_EQ(TakeGapReport(meter, playing(101.0, 1.75, 400)), kNoGapClosed);
    EXPECT_EQ(TakeGapReport(meter, playing(101.125, 1.875, 500)), kNoGapClosed);
    OpenGap(meter, 600);
    EXPECT_EQ(meter.gaps, 2u);
    // The second cost 0.5 s more.
    double lost = kNoGapClosed;
    int reports = 0;
    for (double at = 102.0; lost == kNoGapClosed && reports < 10; at += 0.125, ++reports)
        lost = TakeGapReport(meter, playing(at, at - 99.75, 700 + 100 * reports));
    EXPECT_EQ(reports, static_cast<int>(kGapSettleReports)) << "closed by the reports after the later gap";
    EXPECT_DOUBLE_EQ(lost, 0.75);
}

// An output under a transport, and the sound server's timing reports that
// measure its gaps: each report 125 ms after the last, `behind` (the
// server's clock less the stream time heard) grown by the silence so far.
struct ReportedGaps {
    ReportedGaps() { output.transport = &transport; }
    void Report() {
        read += 4800;
        TellGapReport(output, meter, GapReport{at, at - behind, read, true});
        at += 0.125;
    }
    std::atomic<TransportRecord> transport{MakeTransportRecord(0, true)};
    AudioOutput output;
    GapMeter meter;
    double at = 100.0;
    double behind = 0.0;
    std::int64_t read = 0;
};

// A gap is counted once the server's reports have closed it, never counted
// and taken back: the count within a play never goes down (it went 4, 3, 4)
// and no notice tells of none (one was told as "0 dropouts"). Every gap the
// server ran dry for is one dropout, told with the silence it cost: one
// whose silence the sink took back measures next to nothing, yet the
// silence already passed on was heard (a 42 ms gap went untold). A gap the
// stream ended before it was measured is told without a length.
TEST(PulseStream, EveryGapTheServerRanDryForIsOneDropout) {
    struct Gap {
        double lost;               // seconds
        bool streamEnds = false;   // the stream closes before the server plays on
        bool playAgain = false;    // the transport stops and starts again before it is measured
    };
    struct Case {
        const char* what;
        std::vector<Gap> gaps;
        std::vector<const char*> told;  // each telling, in order
    };
    const Case cases[] = {
        {"a gap of a quarter second", {{0.25}}, {"Playback could not keep up: 1 dropout, 250 ms of sound lost"}},
        {"a gap whose silence the sink took back", {{0.0}}, {"Playback could not keep up: 1 dropout"}},
        {"one that cost less than a millisecond", {{0.0005}}, {"Playback could not keep up: 1 dropout"}},
        {"taken-back gaps around gaps",
         {{0.0}, {0.125}, {0.0}, {0.25}, {0.0}},
         {"Playback could not keep up: 1 dropout", "Playback could not keep up: 2 dropouts, 125 ms of sound lost",
          "Playback could not keep up: 3 dropouts, 125 ms of sound lost",
          "Playback could not keep up: 4 dropouts, 375 ms of sound lost",
          "Playback could not keep up: 5 dropouts, 375 ms of sound lost"}},
        {"a taken-back gap measured in the next play, then a gap", {{0.0, false, true}, {0.5}},
         {"Playback could not keep up: 1 dropout", "Playback could not keep up: 1 dropout, 500 ms of sound lost"}},
        {"a gap the stream ended before measuring", {{0.3, true}}, {"Playback could not keep up: 1 dropout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedGaps gaps;
        std::atomic<TransportRecord>& transport = gaps.transport;
        AudioOutput& output = gaps.output;
        GapMeter& meter = gaps.meter;
        const auto report = [&gaps] { gaps.Report(); };
        std::vector<std::string> told;
        std::uint32_t counted = 0;
        double now = 10.0;
        // A frame: what it tells, and the count only ever grows.
        const auto frame = [&] {
            EXPECT_GE(output.underflows.load(), counted) << "the count went down";
            counted = output.underflows.load();
            if (std::string text = TakePlaybackWarning(output, now += 2.0); !text.empty()) told.push_back(text);
        };
        ::testing::internal::CaptureStdout();
        frame();  // the play seen
        for (const Gap& gap : c.gaps) {
            report();
            report();
            ASSERT_TRUE(DropoutCounts(output));
            OpenGap(meter, gaps.read, GapPlay(output));
            frame();
            if (gap.playAgain) {
                for (const bool plays : {false, true}) {
                    transport.store(MakeTransportRecord(0, plays));
                    frame();
                }
            }
            gaps.behind += gap.lost;
            if (gap.streamEnds) {
                const std::uint32_t open = meter.gaps;
                TellClosedGaps(output, open, FinishGaps(meter), meter.play);
                frame();
                break;
            }
            for (std::uint32_t i = 0; i < kGapSettleReports; ++i) {
                report();
                frame();
            }
        }
        frame();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(told, std::vector<std::string>(c.told.begin(), c.told.end()));
        EXPECT_EQ(log.find(": 0 dropouts"), std::string::npos) << log;
    }
}

// A gap is told once, in the play it opened in, however late the server's
// reports measure it. A gap just before a stop, measured after the play
// began again within a second of an earlier notice, was counted but never
// told (the new play counted from above it); one followed within 10 ms by a
// stop and a play was told as the next play's, and that play's own gap then
// as two.
TEST(PulseStream, AGapIsToldInThePlayItOpenedIn) {
    enum class Do { Frame, Gap, Settle, Stop, Play };
    struct Step {
        Do what;
        double value = 0.0;  // a frame: seconds since the last; a gap: its silence
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<const char*> told;
    };
    // Silences and report times in steps a double holds exactly.
    const Case cases[] = {
        {"a gap before a stop, measured after a new start within a second of a notice",
         {{Do::Gap, 0.25}, {Do::Settle}, {Do::Frame, 0.1}, {Do::Gap, 0.375}, {Do::Frame, 0.1}, {Do::Stop},
          {Do::Frame, 0.1}, {Do::Play}, {Do::Frame, 0.1}, {Do::Settle}, {Do::Frame, 0.1}, {Do::Gap, 0.125},
          {Do::Settle}, {Do::Frame, 2.0}},
         {"Playback could not keep up: 1 dropout, 250 ms of sound lost",
          "Playback could not keep up: 2 dropouts, 625 ms of sound lost",
          "Playback could not keep up: 1 dropout, 125 ms of sound lost"}},
        {"a gap followed within 10 ms by a stop and a play",
         {{Do::Gap, 0.25}, {Do::Stop}, {Do::Frame, 0.005}, {Do::Play}, {Do::Frame, 0.005}, {Do::Settle},
          {Do::Frame, 0.1}, {Do::Gap, 0.125}, {Do::Settle}, {Do::Frame, 2.0}},
         {"Playback could not keep up: 1 dropout, 250 ms of sound lost",
          "Playback could not keep up: 1 dropout, 125 ms of sound lost"}},
        {"a gap opened in the next play while the last play's gap settles: both are the first's",
         {{Do::Gap, 0.25}, {Do::Stop}, {Do::Frame, 0.1}, {Do::Play}, {Do::Frame, 0.1}, {Do::Gap, 0.125},
          {Do::Settle}, {Do::Frame, 0.1}, {Do::Gap, 0.5}, {Do::Settle}, {Do::Frame, 2.0}},
         {"Playback could not keep up: 2 dropouts, 375 ms of sound lost",
          "Playback could not keep up: 1 dropout, 500 ms of sound lost"}},
        {"a gap measured after its play ended, stopped",
         {{Do::Gap, 0.125}, {Do::Stop}, {Do::Frame, 0.1}, {Do::Settle}, {Do::Frame, 0.1}, {Do::Play},
          {Do::Frame, 0.1}, {Do::Frame, 2.0}},
         {"Playback could not keep up: 1 dropout, 125 ms of sound lost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportedGaps gaps;
        std::atomic<TransportRecord>& transport = gaps.transport;
        AudioOutput& output = gaps.output;
        GapMeter& meter = gaps.meter;
        double silence = 0.0;  // of the gaps opened and not yet measured
        const auto report = [&gaps] { gaps.Report(); };
        std::vector<std::string> told;
        double now = 10.0;
        ::testing::internal::CaptureStdout();
        TakePlaybackWarning(output, now);  // the play seen
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Do::Frame:
                    if (std::string text = TakePlaybackWarning(output, now += step.value); !text.empty())
                        told.push_back(text);
                    break;
                case Do::Gap:
                    report();
                    report();
                    ASSERT_TRUE(DropoutCounts(output));
                    OpenGap(meter, gaps.read, GapPlay(output));
                    silence += step.value;
                    break;
                case Do::Settle:
                    gaps.behind += std::exchange(silence, 0.0);
                    for (std::uint32_t i = 0; i < kGapSettleReports; ++i) report();
                    break;
                case Do::Stop:
                case Do::Play:
                    transport.store(MakeTransportRecord(0, step.what == Do::Play));
                    break;
            }
        }
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(told, std::vector<std::string>(c.told.begin(), c.told.end()));
    }
}

// A start stored between the render thread's look at the transport and the
// mix of the next block: that block is mixed under the start, and belongs
// to it. Were it tagged with the cue before, the start's first block (its
// ramp-in) would be dropped with that cue and the play begin a block in, at
// full level.
TEST(AudioOutput, ABlockBelongsToTheTransportItWasMixedUnder) {
    AudioOutput output;
    PrepareOutputBuffers(output, 48000, 48000);
    test::FakeTransport transport;
    transport.record.store(MakeTransportRecord(0, false));
    transport.Mix();
    int blocks = 0;
    std::int64_t played = 0;  // frames rendered under the start
    output.render = [&](float* left, float* right, std::uint32_t n) {
        if (++blocks == 40) transport.record.store(MakeTransportRecord(1, true));
        const bool plays = TransportPlays(transport.Mix());
        for (std::uint32_t j = 0; j < n; ++j) left[j] = right[j] = plays ? static_cast<float>(played + j) : -1.0f;
        if (plays) played += n;
    };
    output.stamp = [&] { return transport.Stamp(); };
    output.transport = &transport.record;
    output.libraryStream = false;
    output.ahead = StartRenderAhead(output, 0);
    const test::AtScopeEnd stop([&] {
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    // As a device takes, until frames of the start come.
    float first = -1.0f;
    std::vector<float> block(2 * 256);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first < 0.0f && std::chrono::steady_clock::now() < until) {
        TakeRenderCue(*output.ahead, false);
        const TakenFrames taken = TakeRenderedFrames(*output.ahead, block.data(), 256);
        for (std::uint32_t k = 0; k < taken.frames && first < 0.0f; ++k)
            if (block[2 * k] >= 0.0f) first = block[2 * k];
        if (taken.frames == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GE(first, 0.0f) << "the start was heard";
    EXPECT_EQ(first, 0.0f) << "the start's first frames were dropped";
}

// A device that reports underflows in its callback's status (as the audio
// library's ALSA streams do): each is counted, and the status line is told
// the count once, then again only when it grew and a second has passed; a
// thread that did not get real-time priority is told once beside it.
TEST(AudioOutput, DropoutsAndRefusedRealTimeAreToldOnceWithTheCountUpdated) {
    SineSource source;
    auto output = MakeOutput(source, 48000, 48000);
    std::vector<float> out(2 * 64);
    const auto callback = [&](unsigned int status) {
        OutputStreamCallback(out.data(), nullptr, 64, 0.0, status, output.get());
    };
    callback(0);
    for (int i = 0; i < 3; ++i) callback(kOutputUnderflowStatus);
    callback(0);
    EXPECT_EQ(output->underflows.load(), 3u);
    // The test's thread runs at normal priority, as a refused stream does.
    ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);

    struct Step {
        double now;
        int moreDropouts;
        const char* told;  // "" for nothing new
    };
    const Step steps[] = {
        {100.2, 0, ""},
        {100.5, 2, ""},  // within a second of the last telling
        {101.1, 0, "Playback could not keep up: 5 dropouts"},
        {105.0, 0, ""},
        {109.0, 1, "Playback could not keep up: 6 dropouts"},
    };
    // The log is read after the calls: the capture would also swallow the
    // failures' own messages.
    ::testing::internal::CaptureStdout();
    const std::string first = TakePlaybackWarning(*output, 100.0);
    std::vector<std::string> told;
    for (const Step& step : steps) {
        for (int i = 0; i < step.moreDropouts; ++i) callback(kOutputUnderflowStatus);
        told.push_back(TakePlaybackWarning(*output, step.now));
    }
    auto single = MakeOutput(source, 48000, 48000);
    OutputStreamCallback(out.data(), nullptr, 64, 0.0, kOutputUnderflowStatus, single.get());
    single->realtimeRefused.store(false);
    const std::string one = TakePlaybackWarning(*single, 0.0);
    // Voices the mix reached without their samples are dropouts too.
    const std::string withVoices = TakePlaybackWarning(*single, 2.0, 2);
    const std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(first.rfind("Playback could not keep up: 3 dropouts", 0), 0u) << first;
    EXPECT_NE(first.find("Real-time audio refused"), std::string::npos) << first;
    EXPECT_NE(first.find("rtprio"), std::string::npos) << "it says how to grant it: " << first;
    for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(told[i], steps[i].told) << "at " << steps[i].now;
    EXPECT_EQ(one, "Playback could not keep up: 1 dropout");
    EXPECT_EQ(withVoices, "Playback could not keep up: 3 dropouts");
    EXPECT_NE(log.find("[Audio] playback could not keep up: 3 dropouts\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Audio] playback could not keep up: 6 dropouts\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Audio] real-time scheduling refused"), log.rfind("[Audio] real-time scheduling refused"))
        << "said once: " << log;
    EXPECT_NE(log.find("[Audio] real-time scheduling refused"), std::string::npos) << log;
}

// The heard clock between the pairs the device publishes: it runs on from
// the last one, holds where the server does not play, and never steps back
// while the frames run on, however late a pair puts them; only a flush or a
// locate lets it start lower. A clock that simply follows the latest pair
// steps back whenever a timing report came late.
TEST(AudioOutput, TheHeardClockHoldsRatherThanStepsBack) {
    AudioOutput output;
    output.requestedRate = 1000;  // a frame a millisecond
    struct Step {
        const char* what;
        bool publish;
        bool restart;  // a flush before the pair
        double frame, at;
        std::uint64_t serial;
        bool running;
        double now;   // of the pair, and of the reading
        double want;  // the frame heard at `now`
    };
    const Step steps[] = {
        {"the first pair", true, false, 1000, 10.2, 1, true, 10.1, 900},
        {"a late report puts it 150 behind: held", true, false, 1100, 10.45, 1, true, 10.1, 900},
        {"still behind the hold", false, false, 0, 0, 0, true, 10.2, 900},
        {"the new pair has caught up", false, false, 0, 0, 0, true, 10.3, 950},
        {"never past the last frame written", false, false, 0, 0, 0, true, 10.6, 1100},
        {"a flush starts afresh, lower", true, true, 1000, 10.8, 1, true, 10.7, 900},
        {"the server waits to start: held", true, false, 1200, 11.0, 1, false, 10.75, 950},
        {"and stays held", false, false, 0, 0, 0, true, 11.5, 950},
        {"it plays again from the next pair", true, false, 1300, 11.6, 1, true, 11.5, 1200},
        {"a locate: another run, lower", true, false, 500, 11.6, 2, true, 11.5, 400},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.restart) RestartHeard(output);
        if (step.publish) PublishHeard(output, step.frame, step.at, step.serial, step.now, step.running);
        const HeardPosition heard = ReadHeardPosition(output, step.now);
        ASSERT_TRUE(heard.valid);
        EXPECT_NEAR(heard.frame, step.want, 1e-6);
    }
}

// An output under a transport, whose status is looked at for its dropouts
// only.
struct TransportOutput {
    TransportOutput() {
        output->transport = &playing;
        output->realtimeSaid = true;
    }
    SineSource source;
    std::atomic<TransportRecord> playing{MakeTransportRecord(0, false)};
    std::unique_ptr<AudioOutput> output = MakeOutput(source, 48000, 48000);
};

// Dropouts speak of the current play: an underrun of the silence queued
// while the transport is stopped is none, and a new start counts afresh.
TEST(AudioOutput, DropoutsCountOnlyWhilePlayingAndFromTheLastStart) {
    TransportOutput fixture;
    std::unique_ptr<AudioOutput>& output = fixture.output;
    std::atomic<TransportRecord>& playing = fixture.playing;
    std::vector<float> out(2 * 64);
    const auto underrun = [&](int times) {
        for (int i = 0; i < times; ++i)
            OutputStreamCallback(out.data(), nullptr, 64, 0.0, kOutputUnderflowStatus, output.get());
    };
    struct Step {
        const char* what;
        bool playing;
        int underruns;
        std::uint32_t starved;  // the engine's count since it began
        const char* told;
    };
    const Step steps[] = {
        {"stopped, after opening a project", false, 7, 0, ""},
        {"the first play", true, 3, 0, "Playback could not keep up: 3 dropouts"},
        {"stopped again", false, 20, 0, ""},
        {"a second play with a starved voice", true, 1, 1, "Playback could not keep up: 2 dropouts"},
        {"stopped", false, 0, 1, ""},
        {"a third play, clean", true, 0, 1, ""},
    };
    ::testing::internal::CaptureStdout();
    double now = 100.0;
    std::vector<std::string> told;
    std::uint32_t starved = 0;
    for (const Step& step : steps) {
        playing.store(MakeTransportRecord(0, step.playing));
        TakePlaybackWarning(*output, now, starved);  // a frame sees the start first
        starved = step.starved;
        now += 2.0;
        underrun(step.underruns);
        told.push_back(TakePlaybackWarning(*output, now, step.starved));
        now += 2.0;
    }
    ::testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(told[i], steps[i].told) << steps[i].what;
    EXPECT_EQ(output->underflows.load(), 4u) << "the stopped underruns are not counted";
}

// What one play lost is told whole and as its own: the figures the play
// ended with are told as it ends, however soon after the last telling (a
// play with three gaps was told as one); the first dropout of the next play
// is told at once; and that play takes down the notice of the one before
// (it stayed up, stale, into the next play). Where the device measured the
// silence, how long it was is said too.
TEST(AudioOutput, EachPlaysDropoutsAreToldWholeAndTheLastPlaysNoticeEnds) {
    TransportOutput fixture;
    std::unique_ptr<AudioOutput>& output = fixture.output;
    std::atomic<TransportRecord>& playing = fixture.playing;
    struct Step {
        const char* what;
        double now;
        bool playing;
        int dropouts;
        double lostSeconds;
        const char* told;
        bool noticeEnded;
    };
    const Step steps[] = {
        {"a play starts", 100.0, true, 0, 0.0, "", false},
        {"a first gap", 100.1, true, 1, 0.020, "Playback could not keep up: 1 dropout, 20 ms of sound lost", false},
        {"two more within the second", 100.4, true, 2, 0.030, "", false},
        {"the play ends: told whole at once", 100.6, false, 0, 0.0,
         "Playback could not keep up: 3 dropouts, 50 ms of sound lost", false},
        {"stopped: nothing more", 100.8, false, 0, 0.0, "", false},
        {"the next play takes the notice down", 100.9, true, 0, 0.0, "", true},
        {"its own first gap, told at once", 101.0, true, 1, 0.0, "Playback could not keep up: 1 dropout", false},
        {"and only once", 101.1, true, 0, 0.0, "", false},
        {"ends with nothing more", 101.2, false, 0, 0.0, "", false},
        {"a clean play ends that one's notice", 103.0, true, 0, 0.0, "", true},
        {"and ends", 104.0, false, 0, 0.0, "", false},
        {"a play after a clean one has none to end", 105.0, true, 0, 0.0, "", false},
    };
    ::testing::internal::CaptureStdout();
    std::vector<std::string> told;
    std::vector<bool> ended;
    for (const Step& step : steps) {
        playing.store(MakeTransportRecord(0, step.playing));
        for (int i = 0; i < step.dropouts; ++i) CountDropout(*output);
        AddLostSound(*output, step.lostSeconds);
        told.push_back(TakePlaybackWarning(*output, step.now));
        ended.push_back(TakeDropoutNoticeEnded(*output));
    }
    ::testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        EXPECT_EQ(told[i], steps[i].told);
        EXPECT_EQ(ended[i], steps[i].noticeEnded);
    }
}

// On the audio library's path a gap's silence is added block by block, and
// the window may see the play end, and the next begin, before the render
// thread takes the cue that ends the gap: the silence is still the gap's
// own play's. Added to the latest play, the ended play was told without its
// length and the new one held silence with no dropout.
TEST(AudioOutput, AGapsSilenceAddedAfterItsPlayEndedIsThatPlays) {
    enum class Seen { Playing, Stopped, NextPlay };
    struct Case {
        const char* what;
        Seen silenceAfter;  // what the window had seen when the gap's last blocks came
        std::vector<const char*> told;
    };
    const Case cases[] = {
        {"while its play goes on", Seen::Playing, {"Playback could not keep up: 1 dropout, 40 ms of sound lost"}},
        {"after the window saw it stop", Seen::Stopped,
         {"Playback could not keep up: 1 dropout, 20 ms of sound lost",
          "Playback could not keep up: 1 dropout, 40 ms of sound lost"}},
        {"after the window saw the next play begin", Seen::NextPlay,
         {"Playback could not keep up: 1 dropout, 20 ms of sound lost",
          "Playback could not keep up: 1 dropout, 40 ms of sound lost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransportOutput fixture;
        AudioOutput& output = *fixture.output;
        std::vector<std::string> told;
        double now = 100.0;
        const auto frame = [&](bool plays) {
            fixture.playing.store(MakeTransportRecord(0, plays));
            if (std::string text = TakePlaybackWarning(output, now += 0.1); !text.empty()) told.push_back(text);
        };
        ::testing::internal::CaptureStdout();
        frame(true);
        ASSERT_TRUE(CountDropout(output));
        AddLostSound(output, 0.020);
        if (c.silenceAfter != Seen::Playing) frame(false);
        if (c.silenceAfter == Seen::NextPlay) frame(true);
        AddLostSound(output, 0.020);
        frame(true);
        for (int i = 0; i < 3; ++i) frame(i % 2 == 1);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(told, std::vector<std::string>(c.told.begin(), c.told.end()));
    }
}

// The notice says no more than was measured: a gap the device only says it
// had (the audio library's underrun) or one the stream ended before
// measuring has no length, so the sum is a floor, and with no gap measured
// only the count is told.
TEST(AudioOutput, ALossIsToldOnlyAsFarAsItWasMeasured) {
    struct Case {
        const char* what;
        int measured;
        double seconds;  // their silence in all
        int unmeasured;
        int endedUnmeasured;  // opened to be measured, never measured
        const char* told;
    };
    const Case cases[] = {
        {"every gap measured", 2, 0.300, 0, 0, "Playback could not keep up: 2 dropouts, 300 ms of sound lost"},
        {"one of two measured", 1, 0.300, 1, 0, "Playback could not keep up: 2 dropouts, at least 300 ms of sound lost"},
        {"none measured", 0, 0.0, 2, 0, "Playback could not keep up: 2 dropouts"},
        {"the stream ended before measuring", 0, 0.0, 0, 1, "Playback could not keep up: 1 dropout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransportOutput fixture;
        AudioOutput& output = *fixture.output;
        fixture.playing.store(MakeTransportRecord(0, true));
        ::testing::internal::CaptureStdout();
        TakePlaybackWarning(output, 100.0);
        for (int i = 0; i < c.measured; ++i) EXPECT_TRUE(CountDropout(output));
        AddLostSound(output, c.seconds);
        for (int i = 0; i < c.unmeasured; ++i) EXPECT_TRUE(CountDropout(output, false));
        CountDropouts(output, static_cast<std::uint32_t>(c.endedUnmeasured), -1.0, GapPlay(output));
        const std::string told = TakePlaybackWarning(output, 102.0);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(told, c.told);
    }
}

// [SECTION] The device, through a private sound server


// A render function the device pulls: counts the frames it was asked for.
struct CountingSource {
    std::atomic<std::uint64_t> frames{0};
    AudioRenderFunction Function() {
        return [this](float* left, float* right, std::uint32_t n) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            frames.fetch_add(n, std::memory_order_relaxed);
        };
    }
    // True once the device has pulled more frames than `after`.
    bool PulledPast(std::uint64_t after, double seconds = 5.0) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (frames.load() > after) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// A render function of silence that counts its frames and, once `stall`
// is set, holds up one block for `stallFor`: a mix late by that much.
struct StallingSource {
    std::atomic<bool> stall{false};
    std::atomic<std::uint64_t> frames{0};
    AudioRenderFunction Function(std::chrono::milliseconds stallFor) {
        return [this, stallFor](float* left, float* right, std::uint32_t n) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            if (stall.exchange(false)) std::this_thread::sleep_for(stallFor);
            frames.fetch_add(n);
        };
    }
};

// Waits up to `seconds` for `done`; whether it came.
template <typename Done>
bool WaitFor(Done done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The server ran dry: the steady-clock time the stream heard of it, and the
// engine frame after the last frame it had handed over, where the sound
// stopped.
struct DryRun {
    double at = 0.0;
    double frame = 0.0;
};
constexpr int kDryRunsKept = 256;

class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server.Start(why)) GTEST_SKIP() << "no private sound server: " << why;
    }
    // A body that left the stream running past its locals is caught here
    // every time, not now and then: the render thread gets a while to reach
    // them (the sanitizer build reports the use of a returned frame).
    void TearDown() override {
        if (output.open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ShutDownAudioOutput(output);
    }

    // Waits until the stream has reported a failure or stopped.
    bool StreamFails(double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output.streamFailed.load()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Starts the output on `stalling` (a member, so the stream is shut down
    // before it goes).
    void StartStalling(std::chrono::milliseconds stallFor) {
        StartAudioOutput(output, stalling.Function(stallFor), &playing, 48000);
    }

    // A case's sinks: the null sink "Main", recorded through its monitor,
    // and where `combined`, a combined sink over it that plays (one that
    // cannot rewind what it took). False where one did not load.
    struct CaseSinks {
        int main = -1;
        int combined = -1;
    };
    bool LoadCaseSinks(bool combined, CaseSinks& sinks) {
        sinks.main = server.LoadNullSink("Main");
        if (sinks.main < 0) return false;
        if (!combined) return true;
        sinks.combined = server.LoadCombinedSink("Both", "Main");
        return sinks.combined >= 0 && server.SetDefaultSink("Both");
    }
    void UnloadCaseSinks(const CaseSinks& sinks) {
        if (sinks.combined >= 0) server.Unload(sinks.combined);
        if (sinks.main >= 0) server.Unload(sinks.main);
    }

    // Counts every time the server runs dry, a gap counted or not (a
    // timing test's trial with a gap of its own says nothing of what it
    // tests, and is tried again). Before the output starts.
    // Each time is noted with where the sound stopped (the first kDryRunsKept).
    void CountRunsDry() {
        output.streamTestHooks.afterUnderflow = [this] {
            const int i = ranDry.load(std::memory_order_relaxed);
            if (i < kDryRunsKept) {
                dryRuns[i].at =
                    std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                dryRuns[i].frame = output.heard.frame.load();
            }
            ranDry.store(i + 1, std::memory_order_release);
        };
    }

    // Keeps what the server's timing reports say it can have played, as the
    // stream takes them (its thread runs this and the run-dry hook, so it
    // reads `ranDry` and `dryRuns` as their writer). Before the output starts,
    // after CountRunsDry.
    void KeepServerReports() {
        output.streamTestHooks.onReport = [this](const pa_timing_info& info) {
            constexpr double kRate = 48000.0;
            const double written = output.heard.frame.load();
            const double held = static_cast<double>(info.write_index - info.read_index) / (2 * sizeof(float)) +
                                static_cast<double>(info.sink_usec) / 1e6 * kRate;
            const double arrived = SteadySeconds();
            const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            const double stamped =
                static_cast<double>(info.timestamp.tv_sec) + static_cast<double>(info.timestamp.tv_usec) / 1e6;
            const double made = arrived - std::max(0.0, wall - stamped);
            const int dry = ranDry.load(std::memory_order_relaxed);
            const std::lock_guard<std::mutex> lock(reportLock);
            ServerAccount& a = account;
            const double heard = written - held;
            // A run dry since the last report, or a report of a server that
            // does not play, starts the account again: what it played before
            // says nothing of after.
            if (!info.playing || !a.plays || dry != a.dryRuns) {
                a.plays = false;
                a.heard = heard;
            }
            if (info.playing) {
                // The most any report since says: the clock never steps back,
                // so it may stand on the highest of them.
                a.intercept = a.plays ? std::max(a.intercept, heard - made * kRate) : heard - made * kRate;
                a.plays = true;
            }
            a.dryRuns = dry;
            a.arrived = arrived;
            a.valid = true;
        };
    }
    static double SteadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // The server's account since it last ran dry or stopped, in engine frames.
    struct ServerAccount {
        bool valid = false;
        int dryRuns = 0;         // runs dry heard of by the last report
        bool plays = false;      // a report since says it plays
        double heard = 0.0;      // while it does not: where it stands
        double intercept = 0.0;  // while it does: heard less the steady time it was made, at the most
        double arrived = 0.0;
    };
    ServerAccount Account() {
        const std::lock_guard<std::mutex> lock(reportLock);
        return account;
    }

    PrivateSoundServer server;
    AudioOutput output;
    std::mutex reportLock;
    ServerAccount account;  // under reportLock
    std::atomic<int> ranDry{0};
    // The stream's thread (the one writer) notes each run dry before it
    // counts it in `ranDry`.
    std::array<DryRun, kDryRunsKept> dryRuns{};
    CountingSource source;
    StallingSource stalling;
    std::atomic<TransportRecord> playing{MakeTransportRecord(0, true)};
};

TEST_F(AudioDevice, ListsStereoOutputsOnlyAndOpensTheDefault) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    ASSERT_GE(server.LoadNullSink("Mono", 1), 0);
    ASSERT_GE(server.LoadNullSink("Spare"), 0);
    ASSERT_TRUE(server.SetDefaultSink("Main"));

    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;
    EXPECT_TRUE(output.statusText.empty());
    // The monitors and the one-channel sink are not outputs we can use.
    std::vector<std::string> names;
    for (const AudioDeviceEntry& d : output.devices) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "Spare"}));
    ASSERT_LT(static_cast<std::size_t>(output.selectedDevice), output.devices.size());
    const AudioDeviceEntry& selected = output.devices[output.selectedDevice];
    EXPECT_EQ(selected.name, "Main");
    EXPECT_TRUE(selected.isDefault);
    EXPECT_EQ(selected.id, output.deviceId);
    EXPECT_EQ(output.requestedRate, 48000u);
    EXPECT_EQ(output.actualRate, 48000u);
    EXPECT_TRUE(source.PulledPast(0)) << "the stream runs and pulls the render function";
}

// The callback thread runs at real-time priority where the system grants
// it; where it refuses, the stream opens all the same at normal priority.
TEST_F(AudioDevice, TheCallbackRunsRealTimeWhereGrantedAndOpensAnyway) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    std::atomic<int> policy{-1};
    std::atomic<std::uint64_t> frames{0};
    // The render function writes the locals above.
    const test::AtScopeEnd stop([&] { ShutDownAudioOutput(output); });
    StartAudioOutput(
        output,
        [&](float* left, float* right, std::uint32_t n) {
            std::fill(left, left + n, 0.0f);
            std::fill(right, right + n, 0.0f);
            policy.store(sched_getscheduler(0));
            frames.fetch_add(n);
        },
        &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(frames.load(), 0u) << "the stream pulls the render function";
    if (test::KernelGrantsRealTime(20))
        EXPECT_TRUE(policy.load() == SCHED_RR || policy.load() == SCHED_FIFO) << "policy " << policy.load();
    else
        EXPECT_EQ(policy.load(), SCHED_OTHER);
}

// The stream holds the buffer it asked for and says so: the latency the
// server reports is published for the play clock. A render function that
// stalls lets the server run dry, and the server's underflow is counted.
TEST_F(AudioDevice, TheStreamPublishesItsLatencyAndCountsTheServerRunningDry) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    CountRunsDry();
    StartStalling(std::chrono::milliseconds(600));
    ASSERT_TRUE(output.open) << output.statusText;
    std::atomic<bool>& stall = stalling.stall;
    std::atomic<std::uint64_t>& frames = stalling.frames;
    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    ASSERT_TRUE(WaitFor([&] { return frames.load() > 48000 / 2; }, 10.0)) << "the stream plays";
    // Read while it plays: between the server's requests the latency falls
    // from the whole buffer toward the next request. A round of readings
    // during which the server ran dry (a loaded machine's: the clock holds
    // and the next report comes late) says nothing and is read again; so is
    // one where a server kept from running held more than the stream asked
    // for (a plain user's at load 40 on two cores: 0.32 to 0.50 s now and
    // then). A stream that asks for another buffer, or a latency never
    // published, reads so in every round.
    constexpr int kMostRounds = 8;
    std::string rounds;
    bool near = false;
    for (int round = 0; round < kMostRounds && !near; ++round) {
        const int dryBefore = ranDry.load();
        double most = 0.0;
        for (int i = 0; i < 50; ++i) {
            most = std::max(most, OutputLatencySeconds(output, now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        const bool dry = ranDry.load() != dryBefore;
        near = !dry && most > 0.5 * kPulseTargetLatencySeconds && most < 1.5 * kPulseTargetLatencySeconds;
        rounds += "\n  round " + std::to_string(round + 1) + ": at most " + std::to_string(most) + " s" +
                  (dry ? ", the server ran dry" : "");
    }
    EXPECT_TRUE(near) << "the latency the server reports is published, near the buffer the stream asked for ("
                      << kPulseTargetLatencySeconds << " s), in no round of readings:" << rounds;

    const std::uint32_t before = output.underflows.load();
    stall.store(true);
    EXPECT_TRUE(WaitFor([&] { return output.underflows.load() > before; }, 10.0))
        << "a stall longer than the buffer is counted as the server's underflow";
    EXPECT_TRUE(WaitFor([&] { return !stall.load() && frames.load() > 48000; }, 10.0)) << "and the stream goes on";
}

// Where the kernel refuses real-time scheduling, as it does a plain user,
// the render thread may wait long for a core: the queue then reaches far
// enough that a render thread held up for 300 ms, longer than the server's
// buffer, costs no sound. Whoever runs the tests, the body runs in a fresh
// copy of this program refused real time as a plain user is.
TEST_F(AudioDevice, WhereRealTimeIsRefusedARenderThreadHeldUpLongerThanTheServersBufferCostsNoSound) {
    constexpr const char* kRefusedCopy = "KORVEL_TEST_REAL_TIME_REFUSED";
    if (std::getenv(kRefusedCopy) == nullptr) {
        const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                                 "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string out;
        const bool passed = test::Run(std::string(kRefusedCopy) + "=1 timeout 120 /proc/" + std::to_string(getpid()) +
                                          "/exe --gtest_filter=" + name + " 2>&1",
                                      &out);
        EXPECT_TRUE(passed) << out;
        if (out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << out;
        return;
    }
    ASSERT_TRUE(test::RefuseRealTimeScheduling());
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    // Each time the server ran dry, whether the queue then held more than
    // the fade the stream keeps back: the stream's thread had frames to give
    // and the machine kept it or the server from them, which says nothing of
    // the render thread's reach. An empty queue is the stall's doing.
    std::atomic<int> dryWithFrames{0};
    std::atomic<int> dryEmpty{0};
    output.streamTestHooks.afterUnderflow = [&] {
        const auto keep = static_cast<std::uint32_t>(TransportRampFrames(48000.0)) + 1;
        if (output.ahead != nullptr && RenderedFramesQueued(*output.ahead) > keep) dryWithFrames.fetch_add(1);
        else dryEmpty.fetch_add(1);
    };
    StartStalling(std::chrono::milliseconds(300));
    ASSERT_TRUE(output.open) << output.statusText;
    std::atomic<bool>& stall = stalling.stall;
    std::atomic<std::uint64_t>& frames = stalling.frames;
    ASSERT_TRUE(WaitFor([&] { return frames.load() > 48000; }, 10.0)) << "the stream plays";
    ASSERT_TRUE(output.realtimeRefused.load()) << "the audio threads run at normal priority";
    // A trial in which the server ran dry while the queue held frames (a
    // loaded machine's gap) is made again; one without must lose nothing.
    constexpr int kMostTrials = 4;
    std::string trials;
    bool served = false;
    for (int trial = 0; trial < kMostTrials && !served; ++trial) {
        const std::uint32_t before = output.underflows.load();
        const int withFramesBefore = dryWithFrames.load();
        const int emptyBefore = dryEmpty.load();
        stall.store(true);
        ASSERT_TRUE(WaitFor([&] { return !stall.load(); }, 10.0)) << "the render thread is held up";
        const std::uint64_t after = frames.load();
        ASSERT_TRUE(WaitFor([&] { return frames.load() > after + 48000; }, 10.0)) << "and goes on";
        const std::uint32_t counted = output.underflows.load() - before;
        const int withFrames = dryWithFrames.load() - withFramesBefore;
        const int empty = dryEmpty.load() - emptyBefore;
        trials += "\n  trial " + std::to_string(trial + 1) + ": " + std::to_string(counted) + " dropouts; ran dry " +
                  std::to_string(empty) + " times with the queue empty, " + std::to_string(withFrames) +
                  " with frames queued";
        served = withFrames == 0;
        if (served) EXPECT_EQ(counted, 0u) << "the server ran dry while the render thread was held up" << trials;
    }
    EXPECT_TRUE(served) << "the server ran dry with frames queued in every trial:" << trials;
}

// Keeps the calling thread busy for `seconds`: a mix that takes that long.
void BusyFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
    }
}

double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits up to 10 s for the output to be heard at `frame` or past it.
bool HeardPast(const AudioOutput& output, double frame) {
    return WaitFor([&] {
        const HeardPosition h = ReadHeardPosition(output, SteadyNow());
        return h.valid && h.frame >= frame;
    }, 10.0);
}

// What one play of the clock showed in the stretches the server served:
// readings more than 10 ms off their stretch's straight line, and steps back
// over 5 ms, with the worst of each.
struct ClockPlay {
    std::uint32_t dropouts = 0;  // the server ran dry: the sound itself left the line there
    int stretches = 0;           // served stretches long enough to judge
    std::size_t readings = 0;    // the readings judged in them
    int off = 0;
    int back = 0;
    double worstOff = 0.0;
    double worstBack = 0.0;
    bool Served() const { return stretches > 0; }
    bool Clean() const { return off == 0 && back == 0; }
    std::string Text() const {
        return std::to_string(dropouts) + " dropouts, " + std::to_string(stretches) + " served stretches judged: " +
               std::to_string(off) + " of " + std::to_string(readings) + " readings more than 10 ms off the line (worst " +
               std::to_string(worstOff * 1000) + " ms), " + std::to_string(back) + " steps back over 5 ms (worst " +
               std::to_string(worstBack * 1000) + " ms)";
    }
};

// Around a run dry the sound leaves the line, and the clock rightly with it:
// it holds where the sound stopped and runs on, by a new line, once the
// server plays again. Readings of the clock this close before where the
// sound stopped, and up to this far past it, belong to no served stretch.
constexpr double kBeforeDrySeconds = 0.02;
constexpr double kAfterDrySeconds = 0.1;
// A served stretch shorter than this, or read fewer times, is not judged.
constexpr double kShortestStretchSeconds = 0.3;
constexpr std::size_t kFewestStretchReadings = 75;

// Plays from 1 s with a mix that takes `cost` of each block and reads the
// play clock every 2 ms until it has run 2.5 s from the first sound heard.
// The stretches between the server's runs dry (noted in `dryRuns`, counted
// in `ranDry`) are judged each on its own line.
void PlayAndReadTheClock(AudioOutput& output, const std::atomic<int>& ranDry, const DryRun* dryRuns, double cost,
                         ClockPlay& play) {
    auto engine = std::make_unique<PlaybackEngine>();
    SetPlaybackSampleRate(*engine, 48000);
    PlaybackEngine* e = engine.get();
    StartAudioOutput(
        output,
        [e, cost](float* left, float* right, std::uint32_t n) {
            MixPlaybackBlock(*e, left, right, n);
            BusyFor(cost * n / 48000.0);
        },
        &e->transport, 48000, [e] { return EngineOutputStamp(*e); });
    // The render thread reads the locals above: it ends before they go, a
    // failed assertion's return included.
    const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
    ASSERT_TRUE(output.open) << output.statusText;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Every time the server ran dry (counted as a dropout or not, and
    // whether or not its reports have settled yet) ends a stretch.
    const int dryBefore = ranDry.load(std::memory_order_acquire);
    LocatePlayback(*e, 1.0);
    SetEnginePlaying(*e, true);

    struct Reading {
        double now, clock;
    };
    // A null sink just opened drains what it queued before the stream
    // asked for a short buffer: the first sound may come a second after
    // the start: it is waited for 10 s at most. From there the clock is read
    // until a reading lies 2.5 s on, however long a loaded machine keeps
    // this thread from its next reading (a 2 ms sleep took up to 190 ms as
    // a plain user at load, and a run cut at a fixed time fell that short).
    constexpr double kRunSeconds = 2.5;
    std::vector<Reading> readings;
    const double firstSoundBy = SteadyNow() + 10.0;
    double movedAt = -1.0;
    for (;;) {
        const double now = SteadyNow();
        if (movedAt < 0.0 && now >= firstSoundBy) break;
        const HeardPosition heard = ReadHeardPosition(output, now);
        readings.push_back({now, GetPlaybackTime(*e, &heard)});
        if (movedAt < 0.0 && readings.back().clock > 1.0 + 1e-6) movedAt = now;
        if (movedAt >= 0.0 && now - movedAt >= kRunSeconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int dryAfter = ranDry.load(std::memory_order_acquire);
    play.dropouts = static_cast<std::uint32_t>(dryAfter - dryBefore);
    SetEnginePlaying(*e, false);
    ShutDownAudioOutput(output);
    ASSERT_LE(dryAfter, kDryRunsKept) << "more runs dry than the test keeps";
    ASSERT_GE(movedAt, 0.0) << "the clock never ran within 10 s of the start";

    // Each reading's stretch: the runs dry heard of before it. Judged only
    // where the clock is clear of where the sound stopped at the run dry
    // that ends the stretch and of the one that began it.
    const DryRun* const firstDry = dryRuns + dryBefore;
    const DryRun* const lastDry = dryRuns + dryAfter;
    const auto stretchOf = [&](const Reading& r) {
        return std::partition_point(firstDry, lastDry, [&](const DryRun& d) { return d.at <= r.now; }) - firstDry;
    };
    const auto judged = [&](const Reading& r, std::ptrdiff_t stretch) {
        if (stretch > 0 && r.clock <= firstDry[stretch - 1].frame / 48000.0 + kAfterDrySeconds) return false;
        return firstDry + stretch == lastDry || r.clock < firstDry[stretch].frame / 48000.0 - kBeforeDrySeconds;
    };
    std::vector<std::vector<Reading>> stretches(static_cast<std::size_t>(dryAfter - dryBefore) + 1);
    for (const Reading& r : readings)
        if (const std::ptrdiff_t k = stretchOf(r); r.clock > 1.0 + 1e-6 && judged(r, k))
            stretches[static_cast<std::size_t>(k)].push_back(r);
    // From the first sound heard on, in each served stretch: the clock is
    // the steady clock less a constant, the median of the differences.
    for (const std::vector<Reading>& stretch : stretches) {
        if (stretch.size() < kFewestStretchReadings ||
            stretch.back().now - stretch.front().now < kShortestStretchSeconds)
            continue;
        ++play.stretches;
        play.readings += stretch.size();
        std::vector<double> offsets;
        for (const Reading& r : stretch) offsets.push_back(r.now - r.clock);
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        const double offset = offsets[offsets.size() / 2];
        for (const Reading& r : stretch) {
            const double error = std::fabs(r.clock - (r.now - offset));
            play.worstOff = std::max(play.worstOff, error);
            if (error > 0.010) ++play.off;
        }
    }
    // Back from the start on, to the locate's floor included, within a
    // stretch.
    for (std::size_t i = 1; i < readings.size(); ++i) {
        const std::ptrdiff_t k = stretchOf(readings[i]);
        if (stretchOf(readings[i - 1]) != k || !judged(readings[i - 1], k) || !judged(readings[i], k)) continue;
        const double step = readings[i - 1].clock - readings[i].clock;
        play.worstBack = std::max(play.worstBack, step);
        if (step > 0.005) ++play.back;
    }
}

// The play clock read every 2 ms while the mix takes a good part of each
// block: it runs on a straight line, never ahead while a block is mixed nor
// back after it is written. A clock that adds the engine's live position to
// the latency published after the last write jumps ahead while the mix
// works and back when the write lands; one that runs on while the server
// has not started, or from a timing report that reached it late, steps back
// at the next report. Those fail every play. A sound server that other work
// on the machine keeps from running can leave a play tens of milliseconds
// off the line now and then, with the clock following what it says: each
// cost has three plays to show one clean. Where the server ran dry (a plain
// user's stream thread starved on a loaded machine: 381 ms off, and at load
// 50 every play ran dry 3 to 9 times) the sound left the line and the clock
// rightly with it: the stretches between are judged, each on its own line,
// and a play with none long enough to judge is no try.
TEST_F(AudioDevice, ThePlayClockRunsStraightWhileTheMixWorks) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    CountRunsDry();
    constexpr int kTries = 3;
    constexpr int kMostPlays = 12;
    for (const double cost : {0.3, 0.5}) {
        SCOPED_TRACE("mix cost " + std::to_string(cost));
        std::string plays;
        bool clean = false;
        int tries = 0;
        for (int attempt = 0; attempt < kMostPlays && tries < kTries && !clean; ++attempt) {
            ClockPlay play;
            PlayAndReadTheClock(output, ranDry, dryRuns.data(), cost, play);
            if (HasFatalFailure()) return;
            if (play.Served()) ++tries;
            clean = play.Served() && play.Clean();
            plays += "\n  play " + std::to_string(attempt + 1) + ": " + play.Text();
        }
        ASSERT_GT(tries, 0) << "no play had a stretch without the server running dry long enough to judge:" << plays;
        EXPECT_TRUE(clean) << "no clean play of " << tries << " served:" << plays;
    }
}

// Run dry, the server plays again only once its buffer has filled: the heard
// clock holds where the sound stopped until a report says it plays, and the
// frames written meanwhile are still to be heard. A clock that ran on from
// the report before the gap counted the silence as played and put the
// frames written after it as heard at once, a buffer ahead of the sound.
// Judged against the server's own account, never against a figure of what
// it should hold: a mix starved by the machine leaves it holding less (79.7
// ms against a fixed 80 at load), and the clock rightly with it.
TEST_F(AudioDevice, AfterTheServerRanDryTheClockWaitsForWhatItHolds) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    CountRunsDry();
    KeepServerReports();
    test::FakeTransport transport;
    std::atomic<bool> hold{false};
    StartAudioOutput(
        output,
        [&](float* left, float* right, std::uint32_t n) {
            (void)transport.Mix();
            std::fill(left, left + n, 0.25f);
            std::fill(right, right + n, 0.25f);
            if (hold.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            transport.frames.fetch_add(n);
        },
        &transport.record, 48000, [&] { return transport.Stamp(); });
    // The render thread reads the locals above: it ends before they go, a
    // failed assertion's return included.
    const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
    ASSERT_TRUE(output.open) << output.statusText;
    ASSERT_TRUE(WaitFor([&] {
        const HeardPosition h = ReadHeardPosition(output, SteadyNow());
        return h.valid && h.frame >= 1.5 * 48000.0;
    }, 10.0)) << "plays";
    // The most the server can have played by `now`, from its last word: a
    // run dry says it had played all it was given and plays nothing more
    // until it says it plays (the clock holds there); a report of a server
    // that does not play says where it stands; reports that it plays say
    // where its reading stood, less what its sink held, on at the speed of
    // sound since. A clock past it counts as heard what the server has not
    // played. The clock is read first: the server's word is then at least
    // as new as what the clock was made from. A report can also say that
    // the server fell behind since the one before (a loaded machine holds
    // it up too): the clock, which never steps back, then holds where it
    // stands until the sound reaches it; it is judged only where it moves
    // on (the clock that ran on over a gap moved on ahead of the sound).
    constexpr double kRate = 48000.0;
    constexpr double kLeeway = 0.010;  // readings 2 ms apart, a report's stamp to the millisecond
    const auto mostPlayed = [&](double now) {
        const ServerAccount a = Account();
        const int dry = ranDry.load(std::memory_order_acquire);
        const DryRun* last = dry > 0 && dry <= kDryRunsKept ? &dryRuns[dry - 1] : nullptr;
        if (last != nullptr && (!a.valid || a.dryRuns != dry)) return last->frame;
        if (a.plays) return a.intercept + now * kRate;
        return last != nullptr ? std::max(a.heard, last->frame) : a.heard;
    };
    // A trial in which the server ran dry again during the readings (a
    // loaded machine's gap) is tried again: the readings judge one gap.
    constexpr int kMostTrials = 4;
    double least = 1.0;
    double worstAhead = -1.0;
    int readings = 0;
    bool served = false;
    std::string trials;
    for (int trial = 0; trial < kMostTrials && !served; ++trial) {
        const int dryBefore = ranDry.load();
        hold.store(true);
        ASSERT_TRUE(WaitFor([&] { return !hold.load(); }, 5.0)) << "the mix is held up";
        ASSERT_TRUE(WaitFor([&] { return ranDry.load() > dryBefore; }, 5.0)) << "the server ran dry";
        // Where the sound stopped: nothing is written until the mix goes on.
        const double dryFrame = output.heard.frame.load();
        const std::int64_t held = transport.frames.load();
        ASSERT_TRUE(WaitFor([&] { return transport.frames.load() > held; }, 5.0)) << "the mix goes on";
        const int dryAfterHold = ranDry.load();
        // Each reading from the mix going on: how far the clock is past
        // what the server can have played. Once a quarter second more is
        // written than where the sound stopped (the server surely plays
        // again), what the clock says the server still holds (the frames
        // written less the frame heard), for half a second of readings
        // (250) or 5 s at most.
        least = 1.0;
        worstAhead = -1.0;
        double heldAhead = 0.0;
        double lastFrame = -1.0;
        readings = 0;
        const double until = SteadyNow() + 5.0;
        while (SteadyNow() < until && readings < 250) {
            const double now = SteadyNow();
            const HeardPosition h = ReadHeardPosition(output, now);
            const double written = output.heard.frame.load();
            const double most = mostPlayed(now);
            if (h.valid && h.frame > lastFrame) worstAhead = std::max(worstAhead, (h.frame - most) / kRate);
            else if (h.valid) heldAhead = std::max(heldAhead, (h.frame - most) / kRate);
            if (h.valid) lastFrame = h.frame;
            if (h.valid && written - dryFrame >= 0.25 * kRate) {
                least = std::min(least, (written - h.frame) / kRate);
                ++readings;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        served = ranDry.load() == dryAfterHold;
        trials += "\n  trial " + std::to_string(trial + 1) + ": " + std::to_string(readings) + " readings, least " +
                  std::to_string(least) + " s held, at most " + std::to_string(worstAhead) +
                  " s past what the server can have played as it moved on (" + std::to_string(heldAhead) +
                  " s as it held)" + (served ? "" : ", the server ran dry again");
        // The next hold starts from a stream that plays.
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(served) << "the server ran dry again in every trial:" << trials;
    ASSERT_GT(readings, 50) << trials;
    EXPECT_LE(worstAhead, kLeeway) << "the clock ran ahead of what the server had played" << trials;
}

// The server ran dry and the mix gave it a little again, less than it waits
// for before it plays, while the server was slow to answer (stopped here a
// moment, as a loaded one is): nothing more is heard until it plays. Taken
// from the last report (of a server that played) until the next came, the
// clock ran on over those frames as though heard at once, and the floor
// that keeps it from stepping back then held it there, 30 ms ahead of the
// sound.
TEST_F(AudioDevice, FramesWrittenAsTheServerRunsDryAreNotHeardBeforeItPlays) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    test::FakeTransport transport;
    // The mix renders no frame past `allowed` (waiting as one that fell
    // behind, for 5 s at most).
    constexpr std::int64_t kFree = std::int64_t{1} << 60;
    std::atomic<std::int64_t> allowed{kFree};
    std::atomic<bool> armed{false};
    std::atomic<bool> ranDry{false};
    // As the stream hears the server ran dry (where the mix stopped): 40 ms
    // more (the server waits for more than that before it plays again),
    // written at once.
    std::atomic<std::int64_t> dryAt{0};
    output.streamTestHooks.afterUnderflow = [&] {
        if (!armed.exchange(false)) return;
        server.Pause();
        dryAt.store(transport.frames.load());
        allowed.store(dryAt.load() + 1920);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (RenderedFramesQueued(*output.ahead) < 1920 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ranDry.store(true);
    };
    StartAudioOutput(
        output,
        [&](float* left, float* right, std::uint32_t n) {
            (void)transport.Mix();
            std::fill(left, left + n, 0.25f);
            std::fill(right, right + n, 0.25f);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (transport.frames.load() + n > allowed.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            transport.frames.fetch_add(n);
        },
        &transport.record, 48000, [&] { return transport.Stamp(); });
    const test::AtScopeEnd end([&] {
        allowed.store(kFree);
        server.Resume();
        ShutDownAudioOutput(output);
    });
    ASSERT_TRUE(output.open) << output.statusText;
    ASSERT_TRUE(WaitFor([&] {
        const HeardPosition h = ReadHeardPosition(output, SteadyNow());
        return h.valid && h.frame >= 1.5 * 48000.0;
    }, 10.0)) << "plays";
    armed.store(true);
    allowed.store(transport.frames.load());
    ASSERT_TRUE(WaitFor([&] { return ranDry.load(); }, 5.0)) << "the server ran dry";
    const auto dryFrame = static_cast<double>(dryAt.load());
    double furthest = -1.0e9;
    int readings = 0;
    const double resumeAt = SteadyNow() + 0.1;
    bool resumed = false;
    const double until = SteadyNow() + 0.4;
    while (SteadyNow() < until) {
        if (!resumed && SteadyNow() >= resumeAt) {
            server.Resume();
            resumed = true;
        }
        const HeardPosition h = ReadHeardPosition(output, SteadyNow());
        if (h.valid) {
            furthest = std::max(furthest, (h.frame - dryFrame) / 48.0);
            ++readings;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("[ measure  ] the clock read up to %.1f ms past where the sound stopped\n", furthest);
    ASSERT_GT(readings, 50);
    EXPECT_LT(furthest, 10.0) << "ms heard of frames the server had not played";
}

// A recorder of a sink's monitor: float samples, two channels at 48 kHz,
// written by the sound server's own recording client to a file (through its
// standard output: given a file name it loses what it holds at the end).
// It asks for the sound in 50 ms pieces: left to the server, a recording is
// handed over two seconds at a time, and what it holds at the end is lost,
// so a recorder that connected late on a loaded machine wrote nothing at
// all. Start returns once the first piece is in (at most 10 s).
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& path) : path_(path) {}
    ~MonitorRecorder() { Stop(); }
    bool Start(const std::string& sink) {
        if (!Fork(sink)) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Samples().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Asked to end, it writes out what it still holds; one that does not
    // end within 10 s (held by a server that stopped answering) is killed.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = 0;
    }
    std::vector<float> Samples() const {
        const std::string bytes = test::ReadBytes(path_);
        std::vector<float> samples(bytes.size() / sizeof(float));
        // Nothing recorded yet: an empty vector's data may be null.
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    bool Fork(const std::string& sink) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // A test started in the background by a shell ignores SIGINT, and
            // so would the recorder until it sets its own handler: asked to
            // stop before then, it would never end.
            signal(SIGINT, SIG_DFL);
            if (std::freopen(path_.c_str(), "wb", stdout) == nullptr) _exit(126);
            execlp("parec", "parec", "-d", (sink + ".monitor").c_str(), "--format=float32le", "--rate=48000",
                   "--channels=2", "--latency-msec=50", "--raw", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }

    std::string path_;
    pid_t pid_ = 0;
};

// The silent stretches of a recording (both channels zero for at least
// 2 ms) between its first and last sound: how many, and their seconds.
struct Silences {
    int count = 0;
    double seconds = 0.0;
};
Silences SilencesWithin(const std::vector<float>& samples, double rate) {
    const std::size_t frames = samples.size() / 2;
    const auto quiet = [&](std::size_t i) { return samples[2 * i] == 0.0f && samples[2 * i + 1] == 0.0f; };
    std::size_t first = 0;
    while (first < frames && quiet(first)) ++first;
    std::size_t last = frames;
    while (last > first && quiet(last - 1)) --last;
    Silences found;
    const auto shortest = static_cast<std::size_t>(0.002 * rate);
    for (std::size_t i = first; i < last;) {
        std::size_t j = i;
        while (j < last && quiet(j)) ++j;
        if (j - i >= shortest) {
            ++found.count;
            found.seconds += static_cast<double>(j - i) / rate;
        }
        i = std::max(j, i + 1);
    }
    return found;
}

// What a play lost is read from the server's own reports of what it played
// against the time that passed, never from the clock of the stream's thread:
// a gap made by the sound server held up (the stream's thread hears of it
// only once the server runs again, and then of its end at once) and one made
// by a mix held up are each counted once, with the silence the sink's
// monitor recorded, within a quarter of it or 50 ms. Timed between two calls
// on the stream's thread, the held-up server's gap read as a few
// milliseconds.
TEST_F(AudioDevice, EachGapIsCountedOnceWithTheSilenceTheSinkPlayed) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    CountRunsDry();
    test::TempDir dir;
    struct Case {
        const char* name;
        bool serverHeld;  // else the mix is held
        int holdMs;
    };
    const Case cases[] = {{"the sound server held up", true, 700}, {"the mix held up", false, 700}};
    // A trial in which the server ran dry more than the once the hold makes
    // (a loaded machine's gap of its own, beside the hold's or joined to
    // it) is tried again; a trial with the one gap is judged whole.
    constexpr int kMostTrials = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool served = false;
        std::string trials;
        for (int trial = 0; trial < kMostTrials && !served; ++trial) {
            std::atomic<bool> hold{false};
            std::atomic<std::uint64_t> frames{0};
            const test::AtScopeEnd stop([&] { ShutDownAudioOutput(output); });
            // A steady level: every zero the monitor records is a gap.
            StartAudioOutput(
                output,
                [&, c](float* left, float* right, std::uint32_t n) {
                    std::fill(left, left + n, 0.25f);
                    std::fill(right, right + n, 0.25f);
                    if (hold.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
                    frames.fetch_add(n);
                },
                &playing, 48000);
            ASSERT_TRUE(output.open) << output.statusText;
            // A new null sink takes a second or more to settle its latency:
            // the recording begins after.
            ASSERT_TRUE(WaitFor([&] { return frames.load() > 2 * 48000; }, 10.0)) << "plays";
            MonitorRecorder recorder(dir.file(std::string(c.serverHeld ? "server" : "mix") + ".raw"));
            // A recorder a loaded machine kept from its first tenth of a
            // second for 5 s (a plain user's, after a trial that ran dry)
            // has no gap to show: the trial is made again.
            if (!recorder.Start("Main") || !WaitFor([&] { return recorder.Samples().size() > 2 * 4800; }, 5.0)) {
                trials += "\n  trial " + std::to_string(trial + 1) + ": the recorder recorded nothing in 5 s";
                continue;
            }
            const int dryBefore = ranDry.load();
            const std::uint32_t gapsBefore = output.underflows.load();
            const std::uint64_t lostBefore = output.lostMicroseconds.load();
            const std::uint32_t unmeasuredBefore = output.unmeasured.load();
            if (c.serverHeld) {
                server.Pause();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
                server.Resume();
            } else {
                hold.store(true);
                ASSERT_TRUE(WaitFor([&] { return !hold.load(); }, 5.0)) << "the mix is held up";
            }
            // The gap is measured once the server plays on; bounded.
            const std::uint64_t after = frames.load();
            ASSERT_TRUE(WaitFor([&] { return frames.load() > after + 48000; }, 10.0)) << "and plays on";
            WaitFor([&] { return output.lostMicroseconds.load() > lostBefore; }, 3.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            recorder.Stop();
            const std::uint32_t gaps = output.underflows.load() - gapsBefore;
            const double lost = static_cast<double>(output.lostMicroseconds.load() - lostBefore) / 1e6;
            const int dry = ranDry.load() - dryBefore;
            ShutDownAudioOutput(output);

            const Silences heard = SilencesWithin(recorder.Samples(), 48000.0);
            std::printf("[ measure  ] %s: %d gap(s), %.0f ms recorded; ran dry %d time(s), %u counted, %.0f ms\n",
                        c.name, heard.count, 1000.0 * heard.seconds, dry, gaps, 1000.0 * lost);
            std::fflush(stdout);
            trials += "\n  trial " + std::to_string(trial + 1) + ": ran dry " + std::to_string(dry) + " time(s)";
            if (dry > 1) continue;
            served = true;
            // Counted against the server's own account of its runs dry: the
            // monitor also records silence the sink mixed ahead and took
            // back once the stream came again, never played to a device (a
            // held-up machine's trial recorded two silences for the one gap).
            ASSERT_GE(heard.count, 1) << "the hold made a gap the sink played";
            ASSERT_EQ(dry, 1) << "the hold made the server run dry";
            EXPECT_EQ(gaps, static_cast<std::uint32_t>(dry)) << "each time the server ran dry counted once";
            EXPECT_EQ(output.unmeasured.load(), unmeasuredBefore) << "every gap measured";
            EXPECT_NEAR(lost, heard.seconds, std::max(0.25 * heard.seconds, 0.050))
                << heard.count << " gap(s) recorded, " << gaps << " counted";
        }
        EXPECT_TRUE(served) << "the server ran dry more than once, or nothing was recorded, in every trial:" << trials;
    }
}

// The earlier play carries its own frame numbers, positive on both sides,
// in steps a 16-bit sink keeps exactly: the low 14 bits on the left, the
// next 14 on the right.
float EncodedLow(std::int64_t k) { return static_cast<float>(1 + k % 16384) / 32768.0f; }
float EncodedHigh(std::int64_t k) { return static_cast<float>(1 + (k / 16384) % 16384) / 32768.0f; }
std::int64_t DecodeFrame(float left, float right) {
    const auto low = static_cast<std::int64_t>(std::lround(left * 32768.0f)) - 1;
    const auto high = static_cast<std::int64_t>(std::lround(right * 32768.0f)) - 1;
    return high * 16384 + low;
}

// A stop, and a locate, end the earlier play at the first frame the server
// surely has not played: the rest of the ~200 ms it holds, and what the
// queue rendered ahead, never reach the speaker. After a stop the heard
// clock runs on to where the sound ends and says so, and nothing of the
// earlier play is heard past that frame.
TEST_F(AudioDevice, AStopAndALocateDropWhatTheOutputStillHolds) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    test::TempDir dir;
    struct Case {
        const char* name;
        bool locate;       // else a stop
        float afterLevel;  // what plays after it
    };
    const Case cases[] = {{"stop", false, 0.0f}, {"locate", true, -0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRecorder recorder(dir.file(std::string(c.name) + ".raw"));
        ASSERT_TRUE(recorder.Start("Main"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the recording runs
        test::FakeTransport transport;
        StartAudioOutput(
            output,
            [&](float* left, float* right, std::uint32_t n) {
                const TransportRecord record = transport.Mix();
                const bool earlier = TransportLocates(record) == 0 && TransportPlays(record);
                const std::int64_t first = transport.frames.fetch_add(n);
                for (std::uint32_t j = 0; j < n; ++j) {
                    if (earlier) {
                        const std::int64_t k = first + j;
                        left[j] = EncodedLow(k);
                        right[j] = EncodedHigh(k);
                    } else {
                        left[j] = right[j] = TransportPlays(record) ? c.afterLevel : 0.0f;
                    }
                }
            },
            &transport.record, 48000, [&] { return transport.Stamp(); });
        // The render thread reads the locals above: it ends before they go, a
        // failed assertion's return included.
        const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
        ASSERT_TRUE(output.open) << output.statusText;
        // A second of the earlier play heard (a new null sink holds about a
        // second at first, until it takes up the stream's latency).
        const auto playedFor = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto heardASecond = [&] {
            const HeardPosition h = ReadHeardPosition(output, SteadyNow());
            return h.valid && h.frame >= 48000.0;
        };
        while (!heardASecond() && std::chrono::steady_clock::now() < playedFor)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The frame being heard at the moment of the cue.
        const HeardPosition heard = ReadHeardPosition(output, SteadyNow());
        if (c.locate) {
            transport.Locate();
        } else {
            transport.Stop();
        }
        HeardPosition end;
        const auto endedBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!c.locate && !end.ended && std::chrono::steady_clock::now() < endedBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            end = ReadHeardPosition(output, SteadyNow());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ShutDownAudioOutput(output);
        recorder.Stop();

        ASSERT_TRUE(heard.valid);
        const std::vector<float> samples = recorder.Samples();
        std::int64_t earlier = 0;
        std::int64_t lastEarlier = -1;
        std::int64_t latest = -1;  // the latest frame of the earlier play heard
        std::int64_t firstAfter = -1;
        for (std::size_t f = 0; f + 1 < samples.size(); f += 2) {
            const auto frame = static_cast<std::int64_t>(f / 2);
            if (samples[f] > 0.0f && samples[f + 1] > 0.0f) {
                ++earlier;
                lastEarlier = frame;
                latest = std::max(latest, DecodeFrame(samples[f], samples[f + 1]));
            } else if (c.afterLevel < 0.0f && firstAfter < 0 && std::fabs(samples[f] - c.afterLevel) < 0.01f) {
                firstAfter = frame;
            }
        }
        ASSERT_GT(earlier, 24000) << "the earlier play was recorded";
        const double past = (static_cast<double>(latest) - heard.frame) / 48.0;
        std::printf("[ measure  ] %s: the earlier play ran on %.1f ms past the frame heard at it\n", c.name, past);
        // Within what the server holds, not the queue's reach besides.
        EXPECT_LE(past, 250.0) << "ms of the earlier play heard after the " << c.name;
        if (!c.locate) {
            ASSERT_TRUE(end.ended) << "the heard clock says where the stop's sound ends";
            std::printf("[ measure  ] stop: the clock ends %.1f ms past the frame heard at it\n",
                        (end.frame - heard.frame) / 48.0);
            EXPECT_LE(static_cast<double>(latest), end.frame + 48.0) << "the earlier play heard past its end";
        }
        if (c.afterLevel < 0.0f) {
            ASSERT_GE(firstAfter, 0) << "the play after the locate was heard";
            EXPECT_LT(lastEarlier, firstAfter) << "nothing of the earlier play after the new one began";
        }
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Stops and starts on a sink that can rewind what it has taken (a null
// sink) and on one that cannot (a combined sink, as Bluetooth and combined
// outputs are): the recording, of the sink that plays, has no step anywhere
// (a cut, a fade that does not carry on from what was heard, or a start
// without its ramp leaves one), and the mix's own fade after a stop, of the
// place the transport stopped at, never plays.
TEST_F(AudioDevice, AStopFadesOutWhatIsHeardWithNoClickAndNothingAfter) {
    struct Case {
        const char* name;
        bool combined;
    };
    const Case cases[] = {{"null sink", false}, {"combined sink", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseSinks sinks;
        ASSERT_TRUE(LoadCaseSinks(c.combined, sinks));
        test::TempDir dir;
        MonitorRecorder recorder(dir.file("stops.raw"));
        ASSERT_TRUE(recorder.Start("Main"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        constexpr float kLevel = 0.5f;
        constexpr float kRampStep = 1.0f / 288.0f;  // the transport's 6 ms
        test::FakeTransport transport;
        // The render thread's own: a ramp as the mix's, and the mix's fade
        // after a stop.
        float ramp = 0.0f;
        std::int64_t mixFade = 0;
        StartAudioOutput(
            output,
            [&](float* left, float* right, std::uint32_t n) {
                const bool play = TransportPlays(transport.Mix());
                const std::int64_t first = transport.frames.fetch_add(play ? n : 0);
                for (std::uint32_t j = 0; j < n; ++j) {
                    if (play) {
                        ramp = std::min(1.0f, ramp + kRampStep);
                        left[j] = right[j] =
                            ramp * kLevel * std::sin(2.0f * 3.14159265f * 440.0f * (first + j) / 48000.0f);
                        mixFade = 0;
                    } else {
                        ramp = 0.0f;
                        // Like the mix after a stop: a loud fade of another
                        // place, a block and more of it.
                        const bool fading = mixFade < 600;
                        left[j] = right[j] =
                            fading ? 0.8f * std::sin(2.0f * 3.14159265f * 3000.0f * mixFade / 48000.0f) : 0.0f;
                        if (fading) ++mixFade;
                    }
                }
            },
            &transport.record, 48000, [&] { return transport.Stamp(); });
        // The render thread reads the locals above: it ends before they go, a
        // failed assertion's return included.
        const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
        ASSERT_TRUE(output.open) << output.statusText;
        const auto heardPast = [&](double frame) {
            return WaitFor([&] {
                const HeardPosition h = ReadHeardPosition(output, SteadyNow());
                return h.valid && !h.ended && h.frame >= frame;
            }, 10.0);
        };
        constexpr int kStops = 3;
        // A new null sink asks for a second or more at first, until it takes
        // up the stream's latency: the stops come once it has.
        ASSERT_TRUE(heardPast(1.5 * 48000.0)) << "plays";
        for (int stop = 0; stop < kStops; ++stop) {
            ASSERT_TRUE(heardPast(static_cast<double>(transport.frames.load()) - 0.15 * 48000.0)) << "plays";
            ASSERT_TRUE(heardPast(static_cast<double>(transport.frames.load()) - 0.10 * 48000.0 + 24000.0));
            transport.Stop();
            EXPECT_TRUE(WaitFor([&] { return ReadHeardPosition(output, SteadyNow()).ended; }, 2.0))
                << "the heard clock says where the sound ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (stop + 1 < kStops) transport.Start();
        }
        const std::uint32_t dropouts = output.underflows.load();
        ShutDownAudioOutput(output);
        recorder.Stop();
        UnloadCaseSinks(sinks);

        // The starts and stops: where a run of sound or of silence of 100 ms
        // or more begins (a gap in the sound on a loaded machine is none),
        // the stream's own first start aside. The largest step between
        // samples within 20 ms of each.
        const std::vector<float> samples = recorder.Samples();
        const std::size_t frames = samples.size() / 2;
        constexpr std::size_t kMs = 48;
        std::vector<bool> sounding;
        std::size_t loud = 0;
        float loudest = 0.0f;
        for (std::size_t ms = 0; (ms + 1) * kMs <= frames; ++ms) {
            float most = 0.0f;
            for (std::size_t f = ms * kMs; f < (ms + 1) * kMs; ++f) most = std::max(most, std::fabs(samples[2 * f]));
            sounding.push_back(most > kLevel / 3.0f);
            loudest = std::max(loudest, most);
            if (most > 0.3f * kLevel) loud += kMs;
        }
        float worstStep = 0.0f;
        std::size_t worstAt = 0;
        std::size_t edges = 0;
        // Three times the tone's own largest step (under 0.03) is a click.
        constexpr float kClickStep = 0.09f;
        std::size_t clicks = 0;
        bool opening = true;  // the stream's own start (a new null sink asks for a second or more at first)
        for (std::size_t ms = 0; ms < sounding.size();) {
            std::size_t end = ms;
            while (end < sounding.size() && sounding[end] == sounding[ms]) ++end;
            if (end - ms >= 100 && ms > 0 && !(opening && sounding[ms])) {
                ++edges;
                float edgeStep = 0.0f;
                for (std::size_t f = (ms - std::min<std::size_t>(ms, 20)) * kMs + 1; f < (ms + 20) * kMs && f < frames; ++f) {
                    const float step = std::fabs(samples[2 * f] - samples[2 * f - 2]);
                    edgeStep = std::max(edgeStep, step);
                    if (step > worstStep) {
                        worstStep = step;
                        worstAt = f;
                    }
                }
                if (edgeStep > kClickStep) ++clicks;
            }
            if (sounding[ms]) opening = false;
            ms = end;
        }
        ASSERT_GT(loud, static_cast<std::size_t>(kStops) * 12000u) << "the plays were recorded";
        if (dropouts == 0 && !kSanitized) {
            EXPECT_GE(edges, static_cast<std::size_t>(2 * kStops - 1)) << "every stop and start was found";
        }
        EXPECT_LT(loudest, 1.1f * kLevel) << "the mix's own fade after a stop played";
        std::printf("[ measure  ] %s: %zu starts and stops, %zu with a click, largest step between samples %.3f at %.3f s\n",
                    c.name, edges, clicks, worstStep, static_cast<double>(worstAt) / 48000.0);
        std::fflush(stdout);  // before the next recorder forks
        // A fade placed where the server had already played clicks at
        // every start and stop; on a loaded machine a rare one still may
        // (one in twenty or fewer at load 50), which one edge in the five
        // allows. Where the server ran dry, a gap's edges are steps too and
        // say nothing of the starts and stops; under the sanitizers, which
        // slow the render and the stream's thread several times over, the
        // fades' timing is not judged either (the release build judges it).
        if (dropouts == 0 && !kSanitized)
            EXPECT_LE(clicks, 1u) << "the largest at " << static_cast<double>(worstAt) / 48000.0 << " s";
        else
            std::printf("[ measure  ] %u dropouts%s: the steps are not judged\n", dropouts,
                        kSanitized ? ", sanitized" : "");
    }
}

// Locates while playing, on a sink that can rewind what it has taken (a
// null sink) and on one that cannot (a combined sink): the old place ends in
// a fade before the new one ramps in, with no step in the recording over
// three times the tone's own, also where the server answers late (stopped a
// moment as the locate comes, as a loaded server is). A locate's fade
// written over what the server held cut the old place at full level
// wherever the server had read past it, or held too little to fade in.
// Where the play's own fade falls short (the queue held too little of it),
// it goes on after what was written: written again over what the server
// held, it landed late as a plain user on a busy machine, after the server
// had played there (2 locates of 6 clicked), as a fade placed behind the
// server's reading does every time. Each locate waits until the render thread has
// made the last (two it took at once were one dip: 4 of 6 found at load),
// and a trial the machine did not serve (a gap, or a locate's new place the
// server ran dry waiting for) is made again.
TEST_F(AudioDevice, ALocateWhilePlayingFadesTheOldPlaceOutWithNoClick) {
    struct Case {
        const char* name;
        bool combined;
        std::int64_t ownFade;  // frames of the play's own fade written (-1: whole)
        double leadShift;      // a fade over what the server holds placed this much further on
    };
    const Case cases[] = {
        {"null sink", false, -1, 0.0},
        {"combined sink", true, -1, 0.0},
        {"null sink, own fade cut short", false, 96, 0.0},
        // As a loaded machine's write lands: after the server played there.
        {"null sink, own fade cut short, a write over what the server holds landing late", false, 96, -0.5},
    };
    CountRunsDry();
    constexpr int kMostTrials = 3;
    for (const Case& c : cases) {
        for (int trial = 1;; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            CaseSinks sinks;
            ASSERT_TRUE(LoadCaseSinks(c.combined, sinks));
            test::TempDir dir;
            MonitorRecorder recorder(dir.file("locates.raw"));
            ASSERT_TRUE(recorder.Start("Main"));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            constexpr float kLevel = 0.5f;
            constexpr float kRampStep = 1.0f / 288.0f;  // the transport's 6 ms
            // Each locate moves a good part of a cycle on.
            constexpr std::int64_t kJump = 12345;
            test::FakeTransport transport;
            // The render thread's own: the ramp, reset at a locate as the mix's
            // is, and the locates seen.
            float ramp = 0.0f;
            std::uint64_t located = 0;
            std::atomic<std::uint64_t> taken{0};  // the locates the render thread took
            output.streamTestHooks.ownFadeFrames = c.ownFade;
            output.streamTestHooks.leadShiftSeconds = c.leadShift;
            StartAudioOutput(
                output,
                [&](float* left, float* right, std::uint32_t n) {
                    const TransportRecord record = transport.Mix();
                    if (TransportLocates(record) != located) {
                        located = TransportLocates(record);
                        transport.frames.fetch_add(kJump);
                        ramp = 0.0f;
                        taken.store(located);
                    }
                    const std::int64_t first = transport.frames.fetch_add(n);
                    for (std::uint32_t j = 0; j < n; ++j) {
                        ramp = std::min(1.0f, ramp + kRampStep);
                        const auto k = static_cast<float>((first + j) % 48000);
                        left[j] = right[j] = ramp * kLevel * std::sin(2.0f * 3.14159265f * 440.0f * k / 48000.0f);
                    }
                },
                &transport.record, 48000, [&] { return transport.Stamp(); });
            // The render thread writes the locals above: it ends before they go,
            // a failed assertion's return included.
            const test::AtScopeEnd shut([&] {
                server.Resume();
                ShutDownAudioOutput(output);
            });
            ASSERT_TRUE(output.open) << output.statusText;
            const auto heardPast = [&](double frame) { return HeardPast(output, frame); };
            // A new null sink asks for a second or more at first, until it takes
            // up the stream's latency.
            ASSERT_TRUE(heardPast(1.5 * 48000.0)) << "plays";
            constexpr int kLocates = 6;
            const int dryBefore = ranDry.load();
            const std::uint32_t dropoutsBefore = output.underflows.load();
            // Widened only by a fade written over what the server held and
            // found late.
            const std::uint32_t marginBefore = output.lateFadeMarginMs.load();
            for (int locate = 0; locate < kLocates; ++locate) {
                // What was written last is heard, and a little more.
                ASSERT_TRUE(heardPast(static_cast<double>(transport.frames.load()) - 0.10 * 48000.0)) << "plays";
                // Every other locate while the server answers nothing.
                const bool late = locate % 2 == 1;
                if (late) server.Pause();
                const std::uint64_t before = taken.load();
                transport.Locate();
                if (late) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    server.Resume();
                }
                // The next locate only once the render thread has made this one:
                // two locates it took at once are one in the recording.
                ASSERT_TRUE(WaitFor([&] { return taken.load() > before; }, 10.0)) << "the render thread locates";
            }
            ASSERT_TRUE(heardPast(static_cast<double>(transport.frames.load())));
            EXPECT_EQ(output.lateFadeMarginMs.load(), marginBefore)
                << "a locate wrote over what the server held, and landed late";
            // This trial's own: the count runs on over the cases and trials
            // (read whole, an earlier trial's dropout left every later one
            // unjudged).
            const std::uint32_t dropouts = output.underflows.load() - dropoutsBefore;
            const int ranDryIn = ranDry.load() - dryBefore;
            ShutDownAudioOutput(output);
            recorder.Stop();
            UnloadCaseSinks(sinks);

            // The locates: where the sound dips under a third of its level
            // between stretches of it (the stream's own start aside). The
            // largest step between samples within 20 ms of each.
            const std::vector<float> samples = recorder.Samples();
            const std::size_t frames = samples.size() / 2;
            constexpr std::size_t kMs = 48;
            std::vector<bool> sounding;
            std::size_t soundedMs = 0;
            for (std::size_t ms = 0; (ms + 1) * kMs <= frames; ++ms) {
                float most = 0.0f;
                for (std::size_t f = ms * kMs; f < (ms + 1) * kMs; ++f)
                    most = std::max(most, std::fabs(samples[2 * f]));
                sounding.push_back(most > kLevel / 3.0f);
                if (sounding.back()) ++soundedMs;
            }
            const float toneStep = kLevel * 2.0f * 3.14159265f * 440.0f / 48000.0f;
            const auto largestStep = [&](std::size_t from, std::size_t to) {
                float most = 0.0f;
                for (std::size_t f = std::max<std::size_t>(from, 1); f < to && f < frames; ++f)
                    most = std::max(most, std::fabs(samples[2 * f] - samples[2 * f - 2]));
                return most;
            };
            std::size_t dips = 0;
            std::size_t gaps = 0;
            std::size_t longDips = 0;
            std::size_t clicks = 0;
            float worstStep = 0.0f;
            std::size_t worstAt = 0;
            bool begun = false;
            for (std::size_t ms = 0; ms < sounding.size();) {
                std::size_t end = ms;
                while (end < sounding.size() && sounding[end] == sounding[ms]) ++end;
                // A dip longer than a locate's fade and ramp whose sound comes
                // back in a step is a gap the server ran dry in (a locate's new
                // place ramps in), not a locate.
                const bool gap = !sounding[ms] && end < sounding.size() && end - ms >= 6 &&
                                 largestStep((end - 1) * kMs + 1, (end + 1) * kMs) > 3.0f * toneStep;
                if (gap && begun) ++gaps;
                // A locate whose new place came after the server ran dry waiting
                // for it (the cue's own silence, no dropout): its dip is too long
                // to be told from the sound between the locates.
                if (!sounding[ms] && begun && end < sounding.size() && end - ms >= 100 && !gap) ++longDips;
                if (!sounding[ms] && begun && end < sounding.size() && end - ms < 100 && !gap) {
                    ++dips;
                    float dipStep = 0.0f;
                    const std::size_t from = (ms - std::min<std::size_t>(ms, 20)) * kMs + 1;
                    for (std::size_t f = from; f < (end + 20) * kMs && f < frames; ++f) {
                        const float step = std::fabs(samples[2 * f] - samples[2 * f - 2]);
                        dipStep = std::max(dipStep, step);
                        if (step > worstStep) {
                            worstStep = step;
                            worstAt = f;
                        }
                    }
                    if (dipStep > 3.0f * toneStep) ++clicks;
                }
                if (sounding[ms] && end - ms >= 100) begun = true;
                ms = end;
            }
            std::printf("[ measure  ] %s: %zu locates, %zu with a click, largest step %.3f (%.1f times the tone's) "
                        "at %.3f s; %zu gaps, %zu long dips, ran dry %d times\n",
                        c.name, dips, clicks, worstStep, worstStep / toneStep, static_cast<double>(worstAt) / 48000.0,
                        gaps, longDips, ranDryIn);
            std::fflush(stdout);  // before the next recorder forks
            // Where the server ran dry, a gap's edges are steps too and say
            // nothing of the locates; under the sanitizers the stream's thread
            // is too slow to judge.
            // Nothing of a locate is written over what the server holds (a
            // fade cut short goes on after it), so nothing of it lands late.
            // A trial with a gap, or a locate the server ran dry for waiting
            // on its new place, is no try of the fades: it is made again.
            // Whether the server ran dry is its own word (its underflows,
            // counted as a dropout or not: one before a locate's fade was
            // heard cut the old place in a step, as the machine's doing). A
            // dip whose sound came back in a step while it never ran dry is
            // a locate that lost the head of its ramp: a click, and its dip.
            // The output's clock heard a second and a half of play before
            // the first locate: a recording that holds less (its recorder
            // got no turn on a loaded machine) is no try of the fades.
            const bool unrecorded = soundedMs < 1000;
            if (unrecorded) std::printf("[ measure  ] %zu ms of sound recorded\n", soundedMs);
            const bool unserved = dropouts > 0 || ranDryIn > 0 || unrecorded;
            if (!unserved) {
                dips += gaps;
                clicks += gaps;
            }
            if (unserved && trial < kMostTrials) continue;
            if (!unserved && !kSanitized) {
                EXPECT_LE(dips, static_cast<std::size_t>(kLocates)) << "nothing but the locates";
                EXPECT_GE(dips, static_cast<std::size_t>(kLocates)) << "every locate was found";
                EXPECT_EQ(clicks, 0u) << "the largest at " << static_cast<double>(worstAt) / 48000.0 << " s";
            } else {
                std::printf("[ measure  ] %u dropouts, %zu gaps%s: the steps are not judged\n", dropouts, gaps,
                            unserved     ? ", no trial was served (the server ran dry or the recorder got no turn)"
                            : kSanitized ? ", sanitized"
                                         : "");
                std::fflush(stdout);  // before the next recorder forks
            }
            break;
        }
    }
}

// A start drops what the server held, and the server, emptied, says it ran
// dry while it waits for its buffer to fill again, often after the first
// frames of the new play were written: that is the start of a play, not
// sound lost. Starts of a mix that keeps up count no dropout.
// A stop's end is told as the stop comes, on the clock the play was heard
// by, with no round trip to the server first: the picture can then make the
// frame drawn at the stop its last where the sound ends near it. A server
// that answers nothing for a while (stopped here) does not hold it up.
TEST_F(AudioDevice, AStopsEndIsToldWithoutWaitingOnTheServer) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    test::FakeTransport transport;
    StartAudioOutput(
        output,
        [&](float* left, float* right, std::uint32_t n) {
            const bool play = TransportPlays(transport.Mix());
            const std::int64_t first = transport.frames.fetch_add(play ? n : 0);
            for (std::uint32_t j = 0; j < n; ++j) {
                const float phase = 2.0f * 3.14159265f * 440.0f * static_cast<float>(first + j) / 48000.0f;
                left[j] = right[j] = play ? 0.25f * std::sin(phase) : 0.0f;
            }
        },
        &transport.record, 48000, [&] { return transport.Stamp(); });
    // The render thread reads the locals above: it ends before they go, a
    // failed assertion's return included.
    const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
    ASSERT_TRUE(output.open) << output.statusText;
    // A new null sink takes a second or more to settle its latency.
    ASSERT_TRUE(WaitFor([&] {
        const HeardPosition h = ReadHeardPosition(output, SteadyNow());
        return h.valid && h.frame >= 1.5 * 48000.0;
    }, 10.0)) << "plays";
    server.Pause();
    const test::AtScopeEnd resume([&] { server.Resume(); });
    transport.Stop();
    const bool told = WaitFor([&] { return ReadHeardPosition(output, SteadyNow()).endsAt >= 0.0; }, 1.0);
    server.Resume();
    EXPECT_TRUE(told) << "the end waited for the server";
    EXPECT_TRUE(WaitFor([&] { return ReadHeardPosition(output, SteadyNow()).ended; }, 3.0)) << "the sound ends";
}

// A stop when the render thread had fallen behind and the stream had handed
// the server all it could: the queue kept a fade's frames of the play back
// from the server, so the play still ends in its own whole fade after all
// the server holds, and the end is told at once, with no round trip to the
// server (stopped here). Handed everything, a stop found less than a fade
// left and waited on the server to fade over what it held.
TEST_F(AudioDevice, AStopAfterTheStreamTookAllItCouldStillEndsInItsOwnFade) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    test::FakeTransport transport;
    std::atomic<bool> stall{false};
    std::atomic<bool> stalled{false};
    StartAudioOutput(
        output,
        [&](float* left, float* right, std::uint32_t n) {
            const bool play = TransportPlays(transport.Mix());
            // Held mid-play until let go: the render thread fell behind.
            while (play && stall.load()) {
                stalled.store(true);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const std::int64_t first = transport.frames.fetch_add(play ? n : 0);
            for (std::uint32_t j = 0; j < n; ++j) {
                const float phase = 2.0f * 3.14159265f * 440.0f * static_cast<float>(first + j) / 48000.0f;
                left[j] = right[j] = play ? 0.25f * std::sin(phase) : 0.0f;
            }
        },
        &transport.record, 48000, [&] { return transport.Stamp(); });
    const test::AtScopeEnd end([&] {
        stall.store(false);
        server.Resume();
        ShutDownAudioOutput(output);
    });
    ASSERT_TRUE(output.open) << output.statusText;
    const auto heardPast = [&](double frame) { return HeardPast(output, frame); };
    // A new null sink takes a second or more to settle its latency.
    ASSERT_TRUE(heardPast(1.5 * 48000.0)) << "plays";
    stall.store(true);
    ASSERT_TRUE(WaitFor([&] { return stalled.load(); }, 5.0)) << "the render thread is held";
    // The server holds less than it asks for: the stream handed it all it
    // could.
    ASSERT_TRUE(heardPast(static_cast<double>(transport.frames.load()) - 0.12 * 48000.0));
    server.Pause();
    transport.Stop();
    stall.store(false);
    const bool told = WaitFor([&] { return ReadHeardPosition(output, SteadyNow()).endsAt >= 0.0; }, 1.0);
    server.Resume();
    EXPECT_TRUE(told) << "the stop waited on the server: the play's own fade fell short";
}

// A fade that reached the server late (placed behind its reading here) is
// told once, with the margin the stream's cues keep from then on, by the
// thread that takes the playback warnings (the UI's), never by the stream's
// own: that one runs in real time, and printing may wait on the terminal.
// The stop's end is told only once the render thread has made the stop's
// cue: a busy machine that held that thread until the server ran dry did not
// serve the trial, which is made again on a fresh stream (its margin starts
// afresh).
TEST_F(AudioDevice, ALateFadeIsToldOnceAndNotByTheStreamsThread) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    CountRunsDry();
    output.streamTestHooks.leadShiftSeconds = -0.5;
    struct Trial {
        bool played = false;
        bool ended = false;
        bool late = false;
        bool playsAgain = false;
        int ranDryAtTheStop = 0;
        std::string status;
        std::string streamLog;
        std::string uiLog;
    };
    const auto trial = [&] {
        Trial t;
        test::FakeTransport transport;
        // No assertion while the output is captured: its message would be
        // swallowed.
        ::testing::internal::CaptureStdout();
        StartAudioOutput(
            output,
            [&](float* left, float* right, std::uint32_t n) {
                const bool play = TransportPlays(transport.Mix());
                transport.frames.fetch_add(play ? n : 0);
                std::fill(left, left + n, play ? 0.25f : 0.0f);
                std::fill(right, right + n, play ? 0.25f : 0.0f);
            },
            &transport.record, 48000, [&] { return transport.Stamp(); });
        // The render thread reads the locals above: it ends before they go.
        const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
        t.status = output.statusText;
        const auto heardPast = [&](double frame) {
            return WaitFor([&] {
                const HeardPosition h = ReadHeardPosition(output, SteadyNow());
                return h.valid && !h.ended && h.frame >= frame;
            }, 10.0);
        };
        // A new null sink takes a second or more to settle its latency. A
        // start after a stop places its fade from the server's report.
        t.played = output.open && heardPast(1.5 * 48000.0);
        const int dryBefore = ranDry.load();
        transport.Stop();
        t.ended = WaitFor([&] { return ReadHeardPosition(output, SteadyNow()).ended; }, 3.0);
        t.ranDryAtTheStop = ranDry.load() - dryBefore;
        transport.Start();
        t.late = WaitFor([&] { return output.lateFadeMarginMs.load() != 0; }, 5.0);
        // The restarted play heard: the stream's thread has gone on well past
        // the check that found the fade late.
        t.playsAgain = heardPast(static_cast<double>(transport.frames.load()) + 0.2 * 48000.0);
        t.streamLog = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        (void)TakePlaybackWarning(output, SteadyNow());
        (void)TakePlaybackWarning(output, SteadyNow() + 2.0);
        t.uiLog = ::testing::internal::GetCapturedStdout();
        return t;
    };
    Trial t;
    std::string unserved;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        t = trial();
        if (!t.played || t.ended || t.ranDryAtTheStop == 0) break;
        unserved += "\n  trial " + std::to_string(attempt) + ": the server ran dry " +
                    std::to_string(t.ranDryAtTheStop) + " times before the stop ended";
    }

    ASSERT_TRUE(t.played) << t.status;
    ASSERT_TRUE(t.ended) << "the stop" << unserved;
    ASSERT_TRUE(t.late) << "no fade was found late";
    ASSERT_TRUE(t.playsAgain);
    EXPECT_EQ(t.streamLog.find("reached the sound server late"), std::string::npos) << t.streamLog;
    // The first late fade widens the cues' 40 ms margin by a step of 10.
    const std::string told = "[Audio] a fade reached the sound server late: its margin is now 50 ms\n";
    EXPECT_NE(t.uiLog.find(told), std::string::npos) << t.uiLog;
    EXPECT_EQ(t.uiLog.find("reached the sound server late"), t.uiLog.rfind("reached the sound server late"))
        << "told once: " << t.uiLog;
}

TEST_F(AudioDevice, StartsThatLoseNothingCountNoDropout) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    auto engine = std::make_unique<PlaybackEngine>();
    SetPlaybackSampleRate(*engine, 48000);
    PlaybackEngine* e = engine.get();
    const test::AtScopeEnd stop([&] { ShutDownAudioOutput(output); });
    StartAudioOutput(
        output, [e](float* left, float* right, std::uint32_t n) { MixPlaybackBlock(*e, left, right, n); },
        &e->transport, 48000, [e] { return EngineOutputStamp(*e); });
    ASSERT_TRUE(output.open) << output.statusText;
    // Every gap the server ran dry for is a dropout, however short: a round
    // in which a busy machine let it run dry mid-play is tried again. A fault
    // that counts the starts themselves counts in every round.
    constexpr int kStarts = 24;
    constexpr int kRounds = 5;
    std::string counted;
    bool clean = false;
    for (int round = 0; round < kRounds && !clean; ++round) {
        const auto underflowsBefore = output.underflows.load();
        const auto lostBefore = output.lostMicroseconds.load();
        for (int i = 0; i < kStarts; ++i) {
            LocatePlayback(*e, 1.0);
            SetEnginePlaying(*e, true);
            // Each play and each pause lasts longer than the server's buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SetEnginePlaying(*e, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const auto underflows = output.underflows.load() - underflowsBefore;
        const auto lost = output.lostMicroseconds.load() - lostBefore;
        clean = underflows == 0 && lost == 0;
        counted += " " + std::to_string(underflows) + " (" + std::to_string(lost) + " us)";
    }
    EXPECT_TRUE(clean) << "dropouts counted in every round of " << kStarts << " starts that lost nothing:" << counted;
}

// A live change renders the queue again from a mark (a rewind); what comes
// right after it is heard from the server as it would be without one: a
// locate to a silent place plays no reverb of the place left, a locate to
// another sound plays that sound, a new preview starts at its first frame.
// The engine's own tests place each step between a rewind's; here they come
// as a designer's would, heard through the sink's monitor.
TEST_F(AudioDevice, WhatFollowsARewindIsHeardAsWithoutIt) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    static constexpr int kRate = 48000;
    const auto tone = [](double hz, float level, float startTime) {
        Voice voice;
        voice.startTime = startTime;
        voice.duration = 4.0f;
        voice.frameCount = 4 * kRate;
        voice.samplesL.resize(static_cast<std::size_t>(voice.frameCount));
        for (std::size_t k = 0; k < voice.samplesL.size(); ++k)
            voice.samplesL[k] = level * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * k / kRate));
        return voice;
    };
    // The level of the left channel over 5 ms windows, and its zero
    // crossings over a stretch: which tone sounds.
    constexpr std::size_t kWindow = kRate / 200;
    const auto levels = [](const std::vector<float>& samples) {
        std::vector<float> rms;
        for (std::size_t w = 0; 2 * (w + 1) * kWindow <= samples.size(); ++w) {
            double sum = 0.0;
            for (std::size_t k = w * kWindow; k < (w + 1) * kWindow; ++k) sum += samples[2 * k] * samples[2 * k];
            rms.push_back(static_cast<float>(std::sqrt(sum / kWindow)));
        }
        return rms;
    };
    const auto hertz = [](const std::vector<float>& samples, std::size_t from, std::size_t frames) {
        int crossings = 0;
        for (std::size_t k = from + 1; k < from + frames && 2 * k < samples.size(); ++k)
            crossings += (samples[2 * (k - 1)] < 0.0f) != (samples[2 * k] < 0.0f);
        return crossings * 0.5 * kRate / static_cast<double>(frames);
    };

    struct Case {
        const char* name;
        double to;       // where the locate goes (-1: a new preview instead)
        double heardHz;  // what sounds there (0: nothing)
    };
    const Case cases[] = {
        {"a locate to a silent place", 12.5, 0.0},
        {"a locate to another sound", 8.5, 880.0},
        {"a new preview", -1.0, 0.0},
    };
    test::TempDir dir;
    // One play of a case, recorded. A play the machine did not serve is
    // played again, and `why` says how: the output did not open or play in
    // time (a server that did not answer), or the server ran dry, whose
    // silence would read as the cut. Every time it ran dry before the change
    // counts, the play's start included (its silence lies in the second the
    // old place is judged by), and every gap after it.
    enum class Play { Unserved, Recorded };
    CountRunsDry();
    const auto play = [&](const Case& c, std::vector<float>& samples, std::string& why) {
        auto engine = test::MakeMixEngine(kRate);
        PlaybackEngine* e = engine.get();
        const bool preview = c.to < 0.0;
        if (preview) {
            SetEnginePlaying(*e, false);  // nothing but the previews sounds
        } else {
            e->reverb.enabled = true;
            e->reverb.groupSends = {1.0f, 1.0f, 1.0f};
            PublishReverbSettings(*e);
        }
        AppendVoice(*e, tone(440.0, 0.3f, 0.0f), 0.0f, 0.0f);
        AppendVoice(*e, tone(880.0, 0.3f, 8.0f), 0.0f, 0.0f);
        MonitorRecorder recorder(dir.file("rewind.raw"));
        if (!recorder.Start("Main")) {
            why = "the recorder did not start";
            return Play::Unserved;
        }
        const int dryBefore = ranDry.load();
        const std::uint32_t dropouts = output.underflows.load();
        output.rewind.changes = [e] { return e->liveChanges.load(std::memory_order_acquire); };
        output.rewind.mark = [e](EngineMark& mark) { MarkPlaybackRender(*e, mark); };
        output.rewind.rewind = [e](const EngineMark& mark) { return RewindPlaybackRender(*e, mark); };
        StartAudioOutput(
            output, [e](float* left, float* right, std::uint32_t n) { MixPlaybackBlock(*e, left, right, n); },
            &e->transport, kRate, [e] { return EngineOutputStamp(*e); });
        const test::AtScopeEnd shut([&] { ShutDownAudioOutput(output); });
        // A new null sink takes a second or more to settle its latency (a
        // stopped transport has no heard place to wait on).
        if (preview) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const bool plays = output.open && (preview || WaitFor([&] {
            const HeardPosition h = ReadHeardPosition(output, SteadyNow());
            return h.valid && h.frame >= 1.5 * kRate;
        }, 10.0));
        if (!plays) {
            why = output.open ? "not heard 1.5 s in within 10 s" : "the output did not open: " + output.statusText;
            return Play::Unserved;
        }
        const std::uint64_t rewinds = RenderAheadRewinds(*output.ahead);
        int dryBeforeChange = 0;
        if (preview) {
            // Each a level the recording tells apart: two steady ones, then
            // a ramp from its first frame. Each start is a live change.
            const auto samplesOf = [](float level, bool ramp) {
                std::vector<float> out(kRate);
                for (std::size_t k = 0; k < out.size(); ++k)
                    out[k] = ramp ? level * static_cast<float>(k + 1) / kRate : level;
                return out;
            };
            EXPECT_TRUE(StartPreview(*e, samplesOf(0.5f, false), kRate));
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            dryBeforeChange = ranDry.load() - dryBefore;
            EXPECT_TRUE(StartPreview(*e, samplesOf(0.25f, false), kRate));
            EXPECT_TRUE(StartPreview(*e, samplesOf(0.5f, true), kRate));
        } else {
            // Any publication is a live change: the queue is rendered again,
            // and the locate comes as soon as it is.
            PublishMixerSettings(*e);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (RenderAheadRewinds(*output.ahead) == rewinds && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            dryBeforeChange = ranDry.load() - dryBefore;
            LocatePlayback(*e, c.to);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(RenderAheadRewinds(*output.ahead), rewinds) << "no rewind";
        // Gaps still being measured are told as the stream closes.
        ShutDownAudioOutput(output);
        const std::uint32_t gaps = output.underflows.load() - dropouts;
        recorder.Stop();
        samples = recorder.Samples();
        if (dryBeforeChange == 0 && gaps == 0) return Play::Recorded;
        why = "the server ran dry " + std::to_string(dryBeforeChange) + " times before the change, " +
              std::to_string(gaps) + " gaps counted";
        return Play::Unserved;
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples;
        std::string unserved;
        Play played = Play::Unserved;
        for (int attempt = 1; attempt <= 5 && played == Play::Unserved; ++attempt) {
            std::string why;
            played = play(c, samples, why);
            if (played == Play::Unserved) unserved += "\n  play " + std::to_string(attempt) + ": " + why;
        }
        ASSERT_EQ(played, Play::Recorded) << "no play was served:" << unserved;
        const std::vector<float> rms = levels(samples);
        std::size_t w = 0;
        while (w < rms.size() && rms[w] < 0.1f) ++w;
        ASSERT_LT(w + 230, rms.size()) << "too little sounded";
        if (c.to < 0.0) {
            // The first preview's steady level, then the last one's ramp:
            // its least level just after the change is its first frame's.
            const float steady = samples[2 * (w + 5) * kWindow];
            while (w < rms.size() && rms[w] > 0.8f * steady) ++w;
            ASSERT_LT(w + 20, rms.size()) << "the steady preview never changed";
            float least = steady;
            for (std::size_t k = (w - 2) * kWindow; k < (w + 20) * kWindow; ++k) least = std::min(least, samples[2 * k]);
            // The device moves over to the new pass in a crossfade, in which
            // the ramp rises a little (0.05 of the steady level where the
            // machine is slow). Started where the first preview stood (0.8 s
            // in), it would stand at 0.8.
            EXPECT_LT(least / steady, 0.4f) << "the new preview started partway in";
            continue;
        }
        // The old place sounds until the locate (a second in: its start's
        // ramp and the reverb's onset are long past).
        EXPECT_NEAR(hertz(samples, (w + 200) * kWindow, kRate / 10), 440.0, 40.0) << "the old place";
        if (c.heardHz == 0.0) {
            // The old place for the second and more before the locate, then
            // its fade; from the first 20 ms of silence on, nothing for most
            // of a second: no return of the old place at the new one.
            std::size_t cut = w;
            while (cut + 4 <= rms.size() && std::any_of(rms.begin() + cut, rms.begin() + cut + 4,
                                                         [](float level) { return level >= 1e-3f; }))
                ++cut;
            ASSERT_GT(cut, w + 200) << "a silence before the locate, " << 5 * (cut - w) << " ms after the first sound";
            ASSERT_LT(cut + 150, rms.size()) << "the locate never cut the old place";
            float loudest = 0.0f;
            for (std::size_t k = cut; k < cut + 150; ++k) loudest = std::max(loudest, rms[k]);
            EXPECT_LT(loudest, 1e-3f) << "the old place's reverb at a silent place";
        } else {
            // The last half second before the sound ends (1.5 s after the
            // locate): the new place.
            std::size_t last = rms.size();
            while (last > w && rms[last - 1] < 0.01f) --last;
            ASSERT_GT(last, w + 120) << "too little sounded";
            EXPECT_NEAR(hertz(samples, (last - 110) * kWindow, kRate / 2), c.heardHz, 40.0) << "the new place";
        }
    }
}

TEST_F(AudioDevice, ReopensAtAnotherRateWithThePlayingFlagKeptAndStops) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    StartAudioOutput(output, source.Function(), &playing, 44100);
    ASSERT_TRUE(output.open) << output.statusText;
    EXPECT_EQ(output.actualRate, 44100u);
    ASSERT_TRUE(source.PulledPast(0));

    struct Case {
        std::uint32_t rate, actual;
    };
    // 88,200 is not among the server's rates: its preferred rate is taken
    // and the output converts.
    const Case cases[] = {{96000, 96000}, {88200, 48000}, {44100, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SetOutputSampleRate(output, c.rate);
        EXPECT_TRUE(output.open);
        EXPECT_TRUE(TransportPlays(playing.load())) << "the transport is restored after the reopen";
        EXPECT_EQ(output.requestedRate, c.rate);
        EXPECT_EQ(output.actualRate, c.actual);
        EXPECT_TRUE(source.PulledPast(source.frames.load()));
    }

    ShutDownAudioOutput(output);
    EXPECT_FALSE(output.open);
    EXPECT_EQ(output.rtaudio, nullptr);
    const std::uint64_t after = source.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(source.frames.load(), after) << "nothing pulls after the shutdown";
}

TEST_F(AudioDevice, AStreamTheServerMovesIsLeftAlone) {
    const int main = server.LoadNullSink("Main");
    ASSERT_GE(main, 0);
    ASSERT_GE(server.LoadNullSink("Spare"), 0);
    ASSERT_TRUE(server.SetDefaultSink("Main"));
    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;

    // The server moves the stream to the other sink: it never stops.
    ASSERT_TRUE(server.Unload(main));
    ASSERT_TRUE(source.PulledPast(source.frames.load()));
    RecoverAudioDevice(output);
    EXPECT_TRUE(output.open);
    EXPECT_TRUE(output.statusText.empty());
    EXPECT_FALSE(output.streamFailed.load());
}

TEST_F(AudioDevice, AVanishedServerIsReopenedWhenItComesBack) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;
    ASSERT_TRUE(source.PulledPast(0));

    server.Stop();
    ASSERT_TRUE(StreamFails()) << "the library only warns; the warning marks the stream failed";
    // The failed stream may keep calling back: silence, no rendering.
    const std::uint64_t frozen = source.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.frames.load(), frozen);

    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    ASSERT_GE(server.LoadNullSink("Again"), 0);
    RecoverAudioDevice(output);
    EXPECT_EQ(output.statusText, "Audio device disconnected \u2014 switched to default");
    EXPECT_TRUE(output.open);
    EXPECT_FALSE(output.streamFailed.load());
    EXPECT_EQ(output.requestedRate, 48000u);
    ASSERT_LT(static_cast<std::size_t>(output.selectedDevice), output.devices.size());
    EXPECT_EQ(output.devices[output.selectedDevice].name, "Again");
    EXPECT_EQ(output.devices[output.selectedDevice].id, output.deviceId);
    EXPECT_TRUE(source.PulledPast(frozen)) << "the new stream plays";
}

TEST_F(AudioDevice, ALostServerIsTriedAgainUntilItComesBack) {
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;
    ASSERT_TRUE(source.PulledPast(0));

    server.Stop();
    ASSERT_TRUE(StreamFails());
    RecoverAudioDevice(output);
    EXPECT_EQ(output.statusText, "Audio device lost \u2014 could not reopen");
    EXPECT_FALSE(output.open);
    EXPECT_TRUE(output.lost);

    // Still gone: the next checks try again and say nothing new.
    output.statusText.clear();
    for (int i = 0; i < 3; ++i) RecoverAudioDevice(output);
    EXPECT_TRUE(output.statusText.empty());
    EXPECT_FALSE(output.open);
    EXPECT_TRUE(output.lost);
    // The status line goes on saying it for as long as it lasts.
    EXPECT_EQ(output.downStatus, "Audio device lost \u2014 could not reopen");

    // Back after longer than a moment: the next check takes it.
    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    ASSERT_GE(server.LoadNullSink("Back"), 0);
    const std::uint64_t before = source.frames.load();
    RecoverAudioDevice(output);
    EXPECT_EQ(output.statusText, "Audio device back");
    EXPECT_TRUE(output.open);
    EXPECT_FALSE(output.lost);
    EXPECT_TRUE(output.downStatus.empty());
    ASSERT_LT(static_cast<std::size_t>(output.selectedDevice), output.devices.size());
    EXPECT_EQ(output.devices[output.selectedDevice].name, "Back");
    EXPECT_TRUE(source.PulledPast(before)) << "the stream on the returned server plays";

    // Running again: the check is quiet.
    output.statusText.clear();
    RecoverAudioDevice(output);
    EXPECT_TRUE(output.statusText.empty());
    EXPECT_TRUE(output.open);
}

// A sound server that starts after Korvel is taken up as one that comes
// back: the start's failure is a lost device, tried again at each check.
TEST_F(AudioDevice, AServerStartedAfterKorvelIsTakenUp) {
    server.Stop();
    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_FALSE(output.open);
    EXPECT_EQ(output.statusText, "Could not open audio device");
    EXPECT_TRUE(output.lost);
    RecoverAudioDevice(output);
    EXPECT_FALSE(output.open);

    std::string why;
    ASSERT_TRUE(server.Start(why)) << why;
    ASSERT_GE(server.LoadNullSink("Late"), 0);
    RecoverAudioDevice(output);
    EXPECT_EQ(output.statusText, "Audio device back");
    EXPECT_TRUE(output.open);
    EXPECT_TRUE(source.PulledPast(0)) << "the stream on the late server plays";
}

TEST_F(AudioDevice, ADeviceQueryReachesNoOutputThatHasGone) {
    {
        AudioOutput gone;
        std::vector<float> out(2 * 64);
        OutputStreamCallback(out.data(), nullptr, 64, 0.0, 0, &gone);
    }
    ASSERT_GE(server.LoadNullSink("Main"), 0);
    StartAudioOutput(output, source.Function(), &playing, 48000);
    ASSERT_TRUE(output.open) << output.statusText;
    server.Stop();
    ASSERT_TRUE(StreamFails());
    RecoverAudioDevice(output);  // its device count complains: no server
    EXPECT_FALSE(output.open);
}

// Every query of the audio library's PulseAudio back end crashes on a
// server without a sink; such a server reads as one with no device.
TEST_F(AudioDevice, AServerWithoutASinkHasNoDevice) {
    StartAudioOutput(output, source.Function(), &playing, 48000);
    EXPECT_FALSE(output.open);
    EXPECT_EQ(output.statusText, "Could not open audio device");
    EXPECT_TRUE(output.devices.empty());

    const int module = server.LoadNullSink("Main");
    ASSERT_GE(module, 0);
    RefreshOutputDevices(output);
    ASSERT_EQ(output.devices.size(), 1u);
    ASSERT_TRUE(OpenOutputStream(output, output.devices[0].id, 48000));
    ASSERT_TRUE(source.PulledPast(0));

    // The last sink goes: the stream has nowhere to move and dies.
    ASSERT_TRUE(server.Unload(module));
    ASSERT_TRUE(StreamFails());
    RecoverAudioDevice(output);
    EXPECT_EQ(output.statusText, "Audio device lost \u2014 could not reopen");
    EXPECT_FALSE(output.open);
    EXPECT_TRUE(output.devices.empty());
}

TEST(AudioDeviceAbsent, WithoutASoundServerTheOutputStaysClosedAndSaysSo) {
    test::TempDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("absent.sock"));
    // An empty ALSA configuration: no card is found even on a machine with one.
    test::WriteBytes(dir.file("asound.conf"), "");
    ScopedEnv alsa("ALSA_CONFIG_PATH", dir.file("asound.conf"));

    AudioOutput output;
    CountingSource source;
    std::atomic<TransportRecord> playing{MakeTransportRecord(0, true)};
    StartAudioOutput(output, source.Function(), &playing, 48000);
    EXPECT_FALSE(output.open);
    EXPECT_EQ(output.statusText, "Could not open audio device");

    output.statusText.clear();
    RecoverAudioDevice(output);
    EXPECT_TRUE(output.statusText.empty()) << "a closed output is not checked";
    EXPECT_EQ(output.downStatus, "Could not open audio device") << "said for as long as it lasts";
    SetOutputSampleRate(output, 44100);
    EXPECT_FALSE(output.open);
    EXPECT_EQ(output.downStatus, "Could not open audio device");
    EXPECT_TRUE(TransportPlays(playing.load())) << "the transport is restored when the reopen fails";
    EXPECT_FALSE(OpenOutputStream(output, 0, 48000));
    EXPECT_EQ(source.frames.load(), 0u);
    ShutDownAudioOutput(output);
    EXPECT_EQ(output.rtaudio, nullptr);
}

// A sound server that takes the connection and never answers (stopped, or
// hung) must not hold the window: the start and every device check give up
// in bounded time and say so. The socket only listens: the kernel accepts
// each connection into its backlog and nothing ever reads it.
TEST(AudioDeviceAbsent, AServerThatNeverAnswersIsGivenUpInTime) {
    test::TempDir dir;
    const std::string path = dir.file("silent.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    ScopedEnv server("PULSE_SERVER", "unix:" + path);
    test::WriteBytes(dir.file("asound.conf"), "");
    ScopedEnv alsa("ALSA_CONFIG_PATH", dir.file("asound.conf"));

    // On a thread of its own, waited for with a bound: a start that waits
    // without end fails the test, and closing the socket then frees it.
    // (The client library refuses to work in a forked child.)
    std::atomic<bool> done{false};
    AudioOutput output;
    CountingSource source;
    std::atomic<TransportRecord> playing{MakeTransportRecord(0, false)};
    // The start thread's, read after the join.
    std::string statusAfterChecks;
    std::string saidWhileSilent;
    ::testing::internal::CaptureStdout();
    std::thread start([&] {
        StartAudioOutput(output, source.Function(), &playing, 48000);
        for (int i = 0; i < 3; ++i) RecoverAudioDevice(output);
        statusAfterChecks = output.statusText;
        // Taken by the frame, as the window does: a later check, still
        // silent, says nothing new, and the status line still says why.
        output.statusText.clear();
        RecoverAudioDevice(output);
        saidWhileSilent = output.downStatus;
        done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool inTime = done.load();
    close(listener);
    start.join();
    ShutDownAudioOutput(output);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(inTime) << "the start and the device checks waited on the silent server";
    EXPECT_FALSE(output.open);
    EXPECT_EQ(statusAfterChecks, kSilentServerStatus);
    EXPECT_EQ(saidWhileSilent, kSilentServerStatus) << "the checks after the first still say why";
    EXPECT_NE(log.find("[Audio] the sound server did not answer within"), std::string::npos) << log;
}

// A socket that takes connections and never answers: the kernel accepts
// each into its backlog and nothing ever reads it.
class SilentSocket {
public:
    // `backlog`: the connections the kernel queues for it; past them it
    // refuses the next at once.
    explicit SilentSocket(const std::string& path, int backlog = 64) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(fd_, backlog) == 0;
    }
    ~SilentSocket() {
        if (fd_ >= 0) close(fd_);
    }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool Listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// The frame's part in the live output, as the title bar and the status line
// play it: a device check every DeviceCheckInterval of frame time, and the
// status taken while the worker is idle (into `said`). Frames run until
// `done` holds, at most `seconds`.
template <typename Done>
bool RunFrames(AudioOutput& output, std::vector<std::string>& said, Done done, double seconds) {
    constexpr float kFrameSeconds = 0.016f;
    float sinceCheck = 0.0f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        sinceCheck += kFrameSeconds;
        if (sinceCheck >= DeviceCheckInterval(output)) {
            sinceCheck = 0.0f;
            RecoverAudioDevice(output);
        }
        if (AudioOutputIdle(output) && !output.statusText.empty()) {
            said.push_back(output.statusText);
            output.statusText.clear();
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return done();
}

// A sound server that takes the connection and never answers (stopped, or
// hung) holds only the output's worker: the window's calls hand their work
// over and ask nothing themselves (the worker would say so on the log), the
// status says the server did not answer, once, and when a stopped server
// resumes the next checks open a stream that plays, at the rate asked for
// meanwhile. ALSA has the system's configuration, whose default device may
// be the sound server's own plugin: asking it would wait half a minute.
TEST(AudioDeviceSilent, AServerThatNeverAnswersHoldsOnlyTheOutputsWorker) {
    enum class Silence { Stopped, NeverReplies };
    struct Case {
        const char* name;
        Silence silence;
        int backlog;
    };
    // A stopped daemon queues six connections only: once as many checks
    // have met it, the kernel refuses the next at once, and it was told as
    // no server at all ("Could not open audio device") from then on.
    const Case cases[] = {
        {"a stopped server", Silence::Stopped, 64},
        {"a socket that accepts and never replies", Silence::NeverReplies, 64},
        {"one whose queue of connections is full", Silence::NeverReplies, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        PrivateSoundServer server;
        std::optional<SilentSocket> silent;
        std::optional<ScopedEnv> pointed;
        if (c.silence == Silence::Stopped) {
            std::string why;
            if (!server.Start(why)) GTEST_SKIP() << "no private sound server: " << why;
            ASSERT_GE(server.LoadNullSink("Main"), 0);
            server.Pause();
        } else {
            silent.emplace(dir.file("silent.sock"), c.backlog);
            ASSERT_TRUE(silent->Listening());
            pointed.emplace("PULSE_SERVER", "unix:" + dir.file("silent.sock"));
        }
        ScopedEnv alsa("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf");

        AudioOutput output;
        CountingSource source;
        std::atomic<TransportRecord> playing{MakeTransportRecord(0, false)};
        ::testing::internal::CaptureStdout();
        bool capturing = true;
        const auto takeLog = [&] {
            capturing = false;
            return ::testing::internal::GetCapturedStdout();
        };
        // The render function writes the locals above.
        const test::AtScopeEnd stop([&] {
            server.Resume();
            ShutDownAudioOutput(output);
            if (capturing) takeLog();
        });
        StartAudioOutputInBackground(output, source.Function(), &playing, 48000);
        SetOutputSampleRate(output, 44100);
        RefreshOutputDevices(output);
        SelectOutputDevice(output, 0);
        std::vector<std::string> said;
        ASSERT_TRUE(RunFrames(output, said, [&] { return !said.empty(); }, 20.0))
            << "nothing said while the server was silent";
        EXPECT_EQ(said, std::vector<std::string>{kSilentServerStatus});
        // Still silent: the checks go on trying and say nothing new.
        RunFrames(output, said, [] { return false; }, 2.0 * kLostDeviceRetrySeconds);
        EXPECT_EQ(said.size(), 1u);
        ASSERT_TRUE(RunFrames(output, said, [&] { return AudioOutputIdle(output); }, 10.0));
        EXPECT_FALSE(output.open);
        EXPECT_EQ(output.downStatus, kSilentServerStatus) << "the status line still says why";

        if (c.silence == Silence::Stopped) {
            server.Resume();
            EXPECT_TRUE(RunFrames(output, said, [&] { return AudioOutputIdle(output) && output.open; }, 10.0))
                << "the resumed server was not taken up";
            EXPECT_EQ(said.back(), "Audio device back");
            EXPECT_EQ(output.requestedRate, 44100u) << "the rate asked for while the server was silent";
            EXPECT_TRUE(source.PulledPast(0)) << "the stream on the resumed server plays";
        }
        const std::string log = takeLog();
        EXPECT_EQ(log.find("asked from outside the output's worker"), std::string::npos) << log;
        EXPECT_NE(log.find("[Audio] the sound server did not answer within"), std::string::npos) << log;
    }
}

// [SECTION] A command while the output reopens

// A stop or a start the window makes while the output reopens its stream for
// another device or rate is what the transport does once the stream is back:
// the reopen holds the transport and lets go of only its hold (a stop made
// then was undone by the resume, and the engine played on while the window
// showed it stopped). The worker is held at the end of the change, the
// transport still held, while the command lands; then the device pulls on
// and the engine's position says whether it plays. With no device (the
// reopen fails) and on the server's stream.
enum class Backend { None, PulseStream };
enum class Change { Device, Rate };
enum class Command { None, Stop, Start, StopThenStart, Locate };

void RunCommandsDuringAReopen(Backend backend) {
    struct Case {
        const char* what;
        Change change;
        bool playingBefore;
        Command command;
        bool playsAfter;
    };
    const Case cases[] = {
        {"a stop during a device change", Change::Device, true, Command::Stop, false},
        {"a stop during a rate change", Change::Rate, true, Command::Stop, false},
        {"a start during a device change", Change::Device, false, Command::Start, true},
        {"a start during a rate change", Change::Rate, false, Command::Start, true},
        {"a stop and a start during a device change", Change::Device, true, Command::StopThenStart, true},
        {"the frame's locate of a play during a rate change", Change::Rate, true, Command::Locate, true},
        {"nothing during a device change, playing", Change::Device, true, Command::None, true},
        {"nothing during a rate change, stopped", Change::Rate, false, Command::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = std::make_unique<PlaybackEngine>();
        SetPlaybackSampleRate(*engine, 48000);
        SetTransport(*engine, 1.0, c.playingBefore);
        PlaybackEngine* e = engine.get();
        std::atomic<std::uint64_t> pulled{0};
        std::atomic<bool> inside{false};
        std::atomic<bool> letGo{false};
        AudioOutput output;
        output.streamTestHooks.whileHeld = [&] {
            inside.store(true);
            WaitFor([&] { return letGo.load(); }, 20.0);
        };
        const test::AtScopeEnd stop([&] {
            letGo.store(true);
            ShutDownAudioOutput(output);
        });
        ::testing::internal::CaptureStdout();
        StartAudioOutputInBackground(
            output,
            [e, &pulled](float* left, float* right, std::uint32_t n) {
                MixPlaybackBlock(*e, left, right, n);
                pulled.fetch_add(n);
            },
            &e->transport, 48000, [e] { return EngineOutputStamp(*e); });
        const bool device = backend != Backend::None;
        // The worker idle with a stream where there is a device: an open the
        // server did not take at once (a loaded machine) is taken up by the
        // device checks, as in the window.
        const auto settles = [&] {
            auto sinceCheck = std::chrono::steady_clock::now();
            return WaitFor(
                [&] {
                    if (!AudioOutputIdle(output)) return false;
                    if (!device || output.open) return true;
                    const auto now = std::chrono::steady_clock::now();
                    if (now - sinceCheck > std::chrono::duration<double>(kLostDeviceRetrySeconds)) {
                        sinceCheck = now;
                        RecoverAudioDevice(output);
                    }
                    return false;
                },
                30.0);
        };
        const bool started = settles();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started) << "the output's start: " << output.statusText;
        if (device) ASSERT_FALSE(output.devices.empty());

        if (c.change == Change::Device) {
            // Another device where the back end lists one (ALSA lists its
            // default only): either way the stream is reopened.
            const std::size_t other = output.devices.size() > 1 && output.selectedDevice == 0 ? 1 : 0;
            SelectOutputDevice(output, device ? output.devices[other].id : 0);
        } else {
            SetOutputSampleRate(output, 44100);
        }
        ASSERT_TRUE(WaitFor([&] { return inside.load(); }, 15.0)) << "the worker came to the end of the change";
        EXPECT_FALSE(TransportPlays(e->transport.load())) << "the engine runs on with no stream";
        switch (c.command) {
            case Command::None: break;
            case Command::Stop: SetEnginePlaying(*e, false); break;
            case Command::Start: SetTransport(*e, 2.0, true); break;
            case Command::StopThenStart:
                SetEnginePlaying(*e, false);
                SetTransport(*e, 2.0, true);
                break;
            case Command::Locate: LocatePlayback(*e, 1.5); break;
        }
        EXPECT_FALSE(TransportPlays(e->transport.load())) << "a command plays no sooner than the stream is back";
        letGo.store(true);
        ASSERT_TRUE(WaitFor([&] { return AudioOutputIdle(output); }, 15.0)) << "the change's end";
        EXPECT_EQ(TransportPlays(e->transport.load()), c.playsAfter);
        EXPECT_EQ(EnginePlaying(*e), c.playsAfter) << "as the window asked";
        if (!device) continue;
        ASSERT_TRUE(settles()) << "the stream after the change: " << output.statusText;
        // Half a second more pulled by the device after the change: the
        // engine's position moved on, or did not.
        const std::int64_t from = e->position.load();
        const std::uint64_t pulledFrom = pulled.load();
        if (c.playsAfter) {
            EXPECT_TRUE(WaitFor([&] { return e->position.load() > from; }, 10.0)) << "the engine plays";
        } else {
            ASSERT_TRUE(WaitFor([&] { return pulled.load() > pulledFrom + 24000; }, 10.0)) << "the device pulls";
            EXPECT_EQ(e->position.load(), from) << "the engine played on after the stop";
        }
    }
}

TEST(AudioOutputReopen, ACommandDuringAReopenStaysWithNoDevice) {
    test::TempDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + dir.file("absent.sock"));
    test::WriteBytes(dir.file("asound.conf"), "");
    ScopedEnv alsa("ALSA_CONFIG_PATH", dir.file("asound.conf"));
    RunCommandsDuringAReopen(Backend::None);
}

class AudioDeviceReopen : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server.Start(why)) GTEST_SKIP() << "no private sound server: " << why;
        ASSERT_GE(server.LoadNullSink("Main"), 0);
        ASSERT_GE(server.LoadNullSink("Spare"), 0);
        ASSERT_TRUE(server.SetDefaultSink("Main"));
    }
    PrivateSoundServer server;
};

TEST_F(AudioDeviceReopen, ACommandDuringAReopenStaysOnTheServersStream) {
    RunCommandsDuringAReopen(Backend::PulseStream);
}

}  // namespace
}  // namespace korvel
