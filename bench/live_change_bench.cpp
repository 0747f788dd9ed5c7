// From a live change (a fader, a mute) to the first changed sample handed to
// a real sound server: a private PulseAudio with a null sink, the output as
// the program opens it. With the queue rendered again after a change, and
// without (the change waits behind the queue), as whoever runs it: as root,
// and as a plain user whose real-time scheduling is refused (`ulimit -r 0`),
// where the queue reaches 0.3 s. The server's own buffer (about 0.2 s) comes
// on top of either before the change is heard.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "playback/audio_output.h"
#include "playback/render_ahead.h"
#include "support/sound_server.h"

namespace korvel {
namespace {

constexpr std::uint32_t kRate = 48000;

struct ChangingSource {
    std::atomic<float> level{0.5f};
    std::atomic<std::int64_t> position{0};
    std::atomic<std::uint64_t> changes{0};
    // The first engine frame rendered at the newest level.
    std::atomic<std::int64_t> changedFrom{-1};
    float rendered = 0.5f;  // render thread

    void Attach(AudioOutput& output, bool rewind) {
        output.render = [this](float* left, float* right, std::uint32_t n) {
            const std::int64_t first = position.fetch_add(n);
            const float gain = level.load();
            if (gain != rendered) {
                rendered = gain;
                changedFrom.store(first);
            }
            for (std::uint32_t j = 0; j < n; ++j)
                left[j] = right[j] = gain * std::sin(6.2831853f * 440.0f * static_cast<float>(first + j) / kRate);
        };
        output.stamp = [this] { return OutputStamp{position.load(), kTransportPlays}; };
        if (!rewind) return;
        output.rewind.changes = [this] { return changes.load(); };
        output.rewind.mark = [this](EngineMark& mark) { mark.position = position.load(); };
        output.rewind.rewind = [this](const EngineMark& mark) {
            position.store(mark.position);
            return true;
        };
    }
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void LiveChangeToServer(benchmark::State& state, bool rewind) {
    test::PrivateSoundServer server;
    std::string why;
    if (!server.Start(why) || server.LoadNullSink("Bench") < 0) {
        state.SkipWithError(("no private sound server: " + why).c_str());
        return;
    }
    ChangingSource source;
    std::atomic<TransportRecord> playing{kTransportPlays};
    AudioOutput output;
    source.Attach(output, rewind);
    StartAudioOutput(output, output.render, &playing, kRate, output.stamp);
    if (!output.open || output.ahead == nullptr) {
        state.SkipWithError("the output did not open");
        ShutDownAudioOutput(output);
        return;
    }
    // The stream's start (the server fills its buffer before it plays, and
    // the queue its reach) is no live change: one untimed change first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    source.level.store(0.25f);
    source.changes.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> delays;
    for (auto _ : state) {
        const std::uint64_t joins = RenderAheadJoins(*output.ahead);
        const std::uint64_t rewinds = RenderAheadRewinds(*output.ahead);
        source.changedFrom.store(-1);
        const double start = Now();
        source.level.store(source.level.load() == 0.5f ? 0.25f : 0.5f);
        source.changes.fetch_add(1);
        // Handed over: the device moved over to the pass rendered again, or
        // (without) wrote past the first frame rendered at the new level.
        const double deadline = start + 2.0;
        for (;;) {
            const double now = Now();
            const std::int64_t from = source.changedFrom.load();
            // A change that found nothing queued to render again is
            // rendered afresh, and handed over as it comes.
            const bool again = RenderAheadRewinds(*output.ahead) != rewinds;
            const bool handed = again ? RenderAheadJoins(*output.ahead) != joins
                                      : from >= 0 && output.heard.frame.load() > static_cast<double>(from);
            if (handed || now > deadline) {
                delays.push_back(now - start);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Changes a fader's pace apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const bool refused = output.realtimeRefused.load();
    ShutDownAudioOutput(output);
    if (delays.empty()) return;
    if (std::getenv("KORVEL_BENCH_VERBOSE") != nullptr)
        for (double d : delays) std::printf("[live change] %.1f ms\n", d * 1e3);
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    state.counters["median_ms"] = median * 1e3;
    state.counters["max_ms"] = delays.back() * 1e3;
    std::printf("[live change] %s, real time %s: handed to the server after median %.0f ms, max %.0f ms (%zu changes)\n",
                rewind ? "queue rendered again" : "waiting behind the queue", refused ? "refused" : "granted",
                median * 1e3, delays.back() * 1e3, delays.size());
}

void BM_LiveChangeRenderedAgain(benchmark::State& state) { LiveChangeToServer(state, true); }
void BM_LiveChangeBehindTheQueue(benchmark::State& state) { LiveChangeToServer(state, false); }
BENCHMARK(BM_LiveChangeRenderedAgain)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveChangeBehindTheQueue)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
