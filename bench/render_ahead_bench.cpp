// The render-ahead queue's cost per block: a 256-frame block rendered on the
// queue's own thread (by a render function that only fills) and taken by the
// device's side, beside the same block rendered straight into the device's
// buffer (the callback before the queue) and a plain copy of it (the limit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_timing.h"
#include "playback/audio_output.h"
#include "playback/render_ahead.h"

namespace korvel {
namespace {

constexpr std::uint32_t kFrames = kRenderAheadBlockFrames;

void Fill(float* left, float* right, std::uint32_t n) {
    std::fill(left, left + n, 0.25f);
    std::fill(right, right + n, -0.25f);
}

double queued = 0.0;
double direct = 0.0;
double copy = 0.0;

void Report() {
    if (queued > 0.0 && direct > 0.0 && copy > 0.0)
        std::printf("[render ahead] per block of %u frames: queue %.0f ns, direct render %.0f ns, copy %.0f ns; "
                    "queue/direct %.2fx\n",
                    kFrames, queued * 1e9, direct * 1e9, copy * 1e9, queued / direct);
}

void BM_RenderAheadQueue(benchmark::State& state) {
    AudioOutput output;
    output.render = Fill;
    PrepareOutputBuffers(output, 48000, 48000);
    RenderAhead* ahead = StartRenderAhead(output, 20);
    std::vector<float> out(2 * kFrames);
    queued = bench::TimePerIteration(state, [&] {
        std::uint32_t taken = 0;
        while (taken < kFrames) taken += TakeRenderedFrames(*ahead, out.data() + 2 * taken, kFrames - taken).frames;
        benchmark::DoNotOptimize(out.data());
    });
    FreeRenderAhead(ahead);
    Report();
}
BENCHMARK(BM_RenderAheadQueue);

void BM_RenderAheadDirect(benchmark::State& state) {
    AudioOutput output;
    output.render = Fill;
    PrepareOutputBuffers(output, 48000, 48000);
    std::vector<float> out(2 * kFrames);
    direct = bench::TimePerIteration(state, [&] {
        OutputStreamCallback(out.data(), nullptr, kFrames, 0.0, 0, &output);
        benchmark::DoNotOptimize(out.data());
    });
    Report();
}
BENCHMARK(BM_RenderAheadDirect);

void BM_RenderAheadCopy(benchmark::State& state) {
    std::vector<float> in(2 * kFrames, 0.25f);
    std::vector<float> out(2 * kFrames);
    copy = bench::TimePerIteration(state, [&] {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    Report();
}
BENCHMARK(BM_RenderAheadCopy);

}  // namespace
}  // namespace korvel
