// The render-ahead queue's device side, driven headless: a tone rendered by
// an engine stand-in that ramps in at a start and a locate as the mixer
// does, taken as a device takes it, and the largest step between samples
// set against the tone's own.
#include "playback/render_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "mix_engine_fixture.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/output_clock.h"
#include "playback/playback_engine.h"
#include "support/at_scope_end.h"

namespace korvel {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr float kLevel = 0.5f;
constexpr float kTone = 440.0f;
// The tone's own largest step between samples; three times it is a click.
const float kToneStep = kLevel * 2.0f * 3.14159265f * kTone / kRate;

// Waits up to five seconds for `done`; whether it came.
template <typename Done>
bool WaitFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return done();
}

// The engine as the output sees it: a tone at the transport's position, its
// start/stop ramp over kTransportRampSeconds reset at a start and at a
// locate while playing, and the transport record the stamps carry. The test
// asks for a locate to `place`; the render applies it with the record, as
// the engine's block does. Rewinds to a mark as the engine does.
struct ToneEngine {
    std::atomic<TransportRecord> record{MakeTransportRecord(0, true)};
    std::atomic<std::int64_t> place{0};
    std::atomic<std::int64_t> position{0};
    std::atomic<TransportRecord> mixed{MakeTransportRecord(0, true)};
    std::atomic<std::uint64_t> blocks{0};  // blocks rendered
    std::atomic<std::uint64_t> changes{0};
    std::atomic<int> blockMicroseconds{0};  // a mix that takes this long a block
    float ramp = 0.0f;                      // the render thread's

    void Locate(std::int64_t frame) {
        place.store(frame);
        LocateTransport(record);
    }
    void Stop() { record.fetch_and(~kTransportPlays); }
    void Start(std::int64_t frame) {
        place.store(frame);
        record.store(MakeTransportRecord(TransportLocates(record.load()) + 1, true));
    }

    void Render(float* left, float* right, std::uint32_t n) {
        const TransportRecord now = record.load();
        const TransportRecord before = mixed.load();
        const bool plays = TransportPlays(now);
        if (TransportLocates(now) != TransportLocates(before)) {
            position.store(place.load());
            if (plays) ramp = 0.0f;
        }
        const std::int64_t first = position.load();
        const float step = 1.0f / static_cast<float>(TransportRampFrames(kRate));
        for (std::uint32_t j = 0; j < n; ++j) {
            ramp = plays ? std::min(1.0f, ramp + step) : std::max(0.0f, ramp - step);
            const auto k = static_cast<float>((first + j) % kRate);
            left[j] = right[j] = ramp * kLevel * std::sin(2.0f * 3.14159265f * kTone * k / kRate);
        }
        if (plays) position.store(first + n);
        mixed.store(now);
        if (const int us = blockMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
        blocks.fetch_add(1);
    }

    // Opens `output` on this engine with its render thread (priority 0: no
    // real time, the queue's long reach), as the audio library's stream.
    void Open(AudioOutput& output) {
        PrepareOutputBuffers(output, kRate, kRate);
        output.render = [this](float* left, float* right, std::uint32_t n) { Render(left, right, n); };
        output.stamp = [this] { return OutputStamp{position.load(), mixed.load()}; };
        output.transport = &record;
        output.rewind.changes = [this] { return changes.load(); };
        output.rewind.mark = [this](EngineMark& mark) {
            mark.position = position.load();
            mark.rampGain = ramp;
        };
        output.rewind.rewind = [this](const EngineMark& mark) {
            position.store(mark.position);
            ramp = mark.rampGain;
            return true;
        };
        output.libraryStream = true;
        output.ahead = StartRenderAhead(output, 0);
    }
};

// A locate while playing ends the old place in a fade before the new one
// ramps in, as a stop ends a play and a start begins one, on a device that
// takes from the queue (the audio library's callback) in pieces of any size:
// a locate that dropped the queue cut the old place at full level, and a
// start that dropped a stop's fade still being taken cut the fade.
TEST(RenderAhead, ALocateFadesTheOldPlaceOutBeforeTheNewOneRampsIn) {
    enum class Do { Take, Locate, Stop, Start };
    struct Case {
        const char* name;
        std::uint32_t take;  // frames a callback takes
        std::vector<Do> steps;
    };
    const std::vector<Do> locates = {Do::Locate, Do::Take, Do::Take, Do::Take, Do::Take, Do::Locate, Do::Take,
                                      Do::Take,   Do::Take, Do::Take, Do::Locate, Do::Take, Do::Take, Do::Take};
    const Case cases[] = {
        {"locates, a callback of 512", 512, locates},
        {"locates, a callback of 64 (the fade over several)", 64, locates},
        {"a locate as the last one's new place begins", 512, {Do::Locate, Do::Take, Do::Locate, Do::Take, Do::Take}},
        {"a locate, then another while its fade is taken", 64, {Do::Locate, Do::Take, Do::Locate, Do::Take, Do::Take,
                                                                Do::Take, Do::Take, Do::Take, Do::Take, Do::Take}},
        {"a start while a stop's fade is taken", 64, {Do::Stop, Do::Take, Do::Start, Do::Take, Do::Take, Do::Take,
                                                      Do::Take, Do::Take, Do::Take, Do::Take, Do::Take, Do::Take}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioOutput output;
        ToneEngine engine;
        engine.Open(output);
        const test::AtScopeEnd freeQueue([&] {
            FreeRenderAhead(output.ahead);
            output.ahead = nullptr;
        });
        std::vector<float> heard;
        std::vector<float> piece(2 * c.take);
        const auto take = [&] {
            // As a device pulls once the queue has had time to render.
            WaitFor([&] { return RenderedFramesQueued(*output.ahead) >= c.take; });
            OutputStreamCallback(piece.data(), nullptr, c.take, 0.0, 0, &output);
            for (std::uint32_t k = 0; k < c.take; ++k) heard.push_back(piece[2 * k]);
        };
        // Half a second of the play heard first.
        while (heard.size() < kRate / 2) take();
        std::int64_t place = 0;
        for (const Do step : c.steps) {
            if (step == Do::Take) {
                take();
                continue;
            }
            // The play being taken rendered a fade ahead, as a device that
            // pulls at its pace finds it: taken with less queued (a loaded
            // machine kept the render thread back), the fade falls over what
            // was rendered, a step of the machine's making.
            if (step != Do::Start)
                WaitFor([&] { return RenderedFramesQueued(*output.ahead) >= c.take + TransportRampFrames(kRate); });
            // Each to a place a good part of a cycle away from the last.
            place += 12345;
            if (step == Do::Locate) engine.Locate(place);
            if (step == Do::Stop) engine.Stop();
            if (step == Do::Start) engine.Start(place);
            // Until the render thread has mixed a block under it, and cued
            // it (a loaded machine may keep it from its next look for long).
            const std::uint64_t blocks = engine.blocks.load();
            ASSERT_TRUE(WaitFor([&] { return engine.blocks.load() >= blocks + 2; })) << "the render thread runs";
        }
        const std::size_t end = heard.size();
        while (heard.size() < end + kRate / 10) take();

        float worst = 0.0f;
        std::size_t worstAt = 0;
        for (std::size_t k = 1; k < heard.size(); ++k) {
            const float step = std::fabs(heard[k] - heard[k - 1]);
            if (step > worst) {
                worst = step;
                worstAt = k;
            }
        }
        EXPECT_LT(worst, 3.0f * kToneStep) << "a click at frame " << worstAt << " (the tone's own step is "
                                           << kToneStep << ")";
        float last = 0.0f;
        for (std::size_t k = end; k < heard.size(); ++k) last = std::max(last, std::fabs(heard[k]));
        EXPECT_GT(last, 0.9f * kLevel) << "the play after it was heard";
        EXPECT_EQ(output.underflows.load(), 0u) << "the device found the queue short";
    }
}

// The engine itself behind the queue on the audio library's callback path:
// twenty locates while a 440 Hz voice plays, each a fade of the old place
// and the engine's ramp into the new one, none with a step over three times
// the tone's own (with the queue fading only a stop, nearly every locate
// cut the old place at full level).
TEST(RenderAhead, TheEnginesLocatesWhilePlayingAreHeardWithNoStep) {
    auto engine = test::MakeMixEngine(kRate);
    Voice voice;
    voice.frameCount = kRate * 20;
    voice.duration = 20.0f;
    voice.samplesL.resize(static_cast<std::size_t>(voice.frameCount));
    for (std::size_t k = 0; k < voice.samplesL.size(); ++k)
        voice.samplesL[k] = kLevel * std::sin(2.0f * 3.14159265f * kTone * static_cast<float>(k % kRate) / kRate);
    AppendVoice(*engine, std::move(voice), 0.0f, 0.0f);
    LocatePlayback(*engine, 1.0);
    // What the render thread last mixed under, for the test to wait on.
    std::atomic<TransportRecord> mixed{0};
    AudioOutput output;
    PrepareOutputBuffers(output, kRate, kRate);
    PlaybackEngine* e = engine.get();
    output.render = [e, &mixed](float* left, float* right, std::uint32_t n) {
        MixPlaybackBlock(*e, left, right, n);
        mixed.store(EngineOutputStamp(*e).transport);
    };
    output.stamp = [e] { return EngineOutputStamp(*e); };
    output.transport = &e->transport;
    output.libraryStream = true;
    output.ahead = StartRenderAhead(output, 0);
    const test::AtScopeEnd freeQueue([&] {
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    constexpr std::uint32_t kCallback = 512;
    std::vector<float> heard;
    std::vector<float> piece(2 * kCallback);
    const auto take = [&] {
        WaitFor([&] { return RenderedFramesQueued(*output.ahead) >= kCallback; });
        OutputStreamCallback(piece.data(), nullptr, kCallback, 0.0, 0, &output);
        for (std::uint32_t k = 0; k < kCallback; ++k) heard.push_back(piece[2 * k]);
    };
    for (int c = 0; c < 20; ++c) take();
    constexpr int kLocates = 20;
    // A locate during which the device found the queue short (a loaded
    // machine kept the render thread off the processor) has a gap of the
    // test's own making: it is not judged, and another is made in its place.
    // So is one the device took with less than a fade of the old place
    // queued: the fade falls over what was rendered, a step of the
    // machine's making (this device takes as fast as the thread renders).
    std::vector<std::size_t> locatedAt;
    const std::uint32_t fadeAhead = kCallback + TransportRampFrames(kRate);
    for (int l = 0; static_cast<int>(locatedAt.size()) < kLocates && l < 4 * kLocates; ++l) {
        const auto underflows = output.underflows.load();
        const bool fadeQueued = WaitFor([&] { return RenderedFramesQueued(*output.ahead) >= fadeAhead; });
        LocatePlayback(*engine, 2.0 + 0.37 * (l % kLocates));
        ASSERT_TRUE(WaitFor([&] { return mixed.load() == engine->transport.load(); })) << "the render thread runs";
        const std::size_t at = heard.size();
        for (int c = 0; c < 6; ++c) take();
        if (fadeQueued && output.underflows.load() == underflows) locatedAt.push_back(at);
    }
    ASSERT_EQ(static_cast<int>(locatedAt.size()), kLocates) << "the queue ran short during most locates";
    // The voice's own mono gain.
    const float toneStep = 0.70710678f * kToneStep;
    int clicks = 0;
    float worst = 0.0f;
    for (const std::size_t at : locatedAt) {
        float step = 0.0f;
        for (std::size_t k = at; k < at + 6 * kCallback && k < heard.size(); ++k)
            step = std::max(step, std::fabs(heard[k] - heard[k - 1]));
        worst = std::max(worst, step);
        if (step > 3.0f * toneStep) ++clicks;
    }
    EXPECT_EQ(clicks, 0) << "of " << kLocates << " locates clicked, the largest step " << worst / toneStep
                         << " times the tone's own";
    // The last callback of the last locate judged.
    const std::size_t lastEnd = locatedAt.back() + 6 * kCallback;
    float last = 0.0f;
    for (std::size_t k = lastEnd - kCallback; k < lastEnd; ++k) last = std::max(last, std::fabs(heard[k]));
    EXPECT_GT(last, 0.6f * kLevel) << "the play after the locates was heard";
}

// A live change's new pass is moved over to only once it holds, past what
// the take wants, a reserve: a device that asks again at once (a sound
// server's second request) then finds its frames. Moved over to as soon as
// it held the take, the new pass left the next request short, a gap the old
// pass, full, would not have left. The render here is paced against the
// device (two blocks a take), whatever the machine's speed.
TEST(RenderAhead, MovingOverToALiveChangesPassLeavesTheDeviceAReserve) {
    AudioOutput output;
    ToneEngine engine;
    engine.Open(output);
    const test::AtScopeEnd freeQueue([&] {
        FreeRenderAhead(output.ahead);
        output.ahead = nullptr;
    });
    ASSERT_TRUE(WaitFor([&] {
        const std::uint32_t reach = RenderAheadTargetFrames(*output.ahead);
        return reach >= kRate / 4 && RenderedFramesQueued(*output.ahead) >= reach;
    })) << "the queue fills";
    constexpr std::uint32_t kTake = 256;
    // What a server asks for at once, a little under the reserve (20 ms).
    constexpr std::uint32_t kAtOnce = 900;
    std::vector<float> piece(2 * kAtOnce);
    engine.blockMicroseconds.store(2000);
    engine.changes.fetch_add(1);
    ASSERT_TRUE(WaitFor([&] { return RenderAheadRewinds(*output.ahead) == 1u; })) << "the queue is rendered again";
    for (int t = 0; t < 400 && RenderAheadJoins(*output.ahead) == 0; ++t) {
        const std::uint64_t blocks = engine.blocks.load();
        ASSERT_TRUE(WaitFor([&] { return engine.blocks.load() >= blocks + 2; })) << "the render thread runs";
        ASSERT_EQ(TakeRenderedFrames(*output.ahead, piece.data(), kTake).frames, kTake) << "the old pass ran short";
    }
    ASSERT_EQ(RenderAheadJoins(*output.ahead), 1u) << "the device never moved over";
    EXPECT_EQ(TakeRenderedFrames(*output.ahead, piece.data(), kAtOnce).frames, kAtOnce)
        << "a second request right after moving over found the new pass short";
    engine.blockMicroseconds.store(0);
}

}  // namespace
}  // namespace korvel
