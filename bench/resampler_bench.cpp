// Decoding plus resampling 60 s of stereo from 44.1 to 48 kHz, bypassing the
// decoded-source cache: ours beside libsamplerate (SINC_FASTEST) and soxr
// (HQ), each reading the same file with libsndfile. Counters: xRealTime is
// seconds of audio per second of work; the summary prints our speed over
// each peer's and each one's SNR against soxr very-high-quality on a sweep.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "dsp/resampler.h"
#include "library/decoded_source_cache.h"

#if __has_include(<samplerate.h>)
#include <samplerate.h>
// Set only when the libsamplerate header is found; it gates that peer's conversion, its benchmark
// and its summary counters.
#define KORVEL_HAVE_SAMPLERATE 1
#endif
#if __has_include(<soxr.h>)
#include <soxr.h>
// Set only when the soxr header is found; every SNR counter needs it, because soxr
// very-high-quality output is the reference.
#define KORVEL_HAVE_SOXR 1
#endif

namespace {

constexpr double kSeconds = 60.0;
constexpr int kSourceRate = 44100;
constexpr int kTargetRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// Rich program-like material: two drifting partials and a little noise per
// channel, written once to a temporary 24-bit file.
const std::string& SourceFile() {
    // The static local is built once per process, so the 60 s file is written once however many
    // benchmarks call SourceFile.
    static const std::string path = [] {
        std::error_code ec;
        const auto dir = std::filesystem::temp_directory_path(ec) / "korvel_resampler_bench";
        std::filesystem::create_directories(dir, ec);
        const std::string file = (dir / "source.wav").string();
        // 60 s at 44.1 kHz gives 2,646,000 frames, which is 5,292,000 interleaved floats.
        const auto frames = static_cast<size_t>(kSeconds * kSourceRate);
        std::vector<float> data(frames * 2);
        unsigned seed = 12345;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kSourceRate;
            // A linear congruential step whose unsigned arithmetic wraps modulo 2^32; the fixed
            // seed makes every run write identical material.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^24 lie in [0, 1), so after the shift and scale the
            // noise stays within ±0.01.
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
            data[2 * i] = static_cast<float>(0.4 * std::sin(2 * kPi * (220 + 30 * t) * t) + noise);
            // The right channel subtracts the noise that the left channel adds, so the two
            // channels never carry identical samples.
            data[2 * i + 1] = static_cast<float>(0.4 * std::sin(2 * kPi * 3150 * t + std::sin(t)) - noise);
        }
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = kSourceRate;
        // Peaks stay near ±0.41, well inside the 24-bit PCM range, so nothing clips.
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        if (SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info)) {
            sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames));
            sf_close(f);
        }
        return file;
    }();
    return path;
}

std::vector<float> DecodeInterleaved(const std::string& path, int& frames) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // On open failure this returns an empty vector and leaves `frames` as the caller set it, which
    // is 0 at every call site.
    if (!f) return {};
    std::vector<float> data(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // `frames` becomes the count actually read, which may be fewer than the header states.
    frames = static_cast<int>(sf_readf_float(f, data.data(), info.frames));
    sf_close(f);
    return data;
}

int TargetLength(int frames) {
    // Rounds to nearest: 2,646,000 frames give exactly 2,880,000, and the 10 s sweep's 441,000
    // gives 480,000.
    return static_cast<int>(frames * (static_cast<double>(kTargetRate) / kSourceRate) + 0.5);
}

// [SECTION] The three decode-plus-resample paths

size_t RunOurs() {
    korvel::DecodedSource out;
    // Only the left channel's length is returned, so the benchmark has a value to keep alive.
    korvel::DecodeSourceRegion(SourceFile(), 0.0f, static_cast<float>(kSeconds), kTargetRate, true, 0, 0, out);
    return out.left.size();
}

#ifdef KORVEL_HAVE_SAMPLERATE
std::vector<float> SampleRateConvert(const std::vector<float>& in, int frames, int channels, int converter) {
    const int outFrames = TargetLength(frames);
    std::vector<float> out(static_cast<size_t>(outFrames) * static_cast<size_t>(channels));
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = frames;
    d.data_out = out.data();
    d.output_frames = outFrames;
    // libsamplerate's ratio is output over input: 48000/44100 ≈ 1.0884.
    d.src_ratio = static_cast<double>(kTargetRate) / kSourceRate;
    src_simple(&d, converter, channels);
    // The buffer is trimmed to the frames the converter actually generated.
    out.resize(static_cast<size_t>(d.output_frames_gen) * static_cast<size_t>(channels));
    return out;
}

size_t RunSincFastest() {
    int frames = 0;
    const std::vector<float> in = DecodeInterleaved(SourceFile(), frames);
    return SampleRateConvert(in, frames, 2, SRC_SINC_FASTEST).size();
}
#endif

#ifdef KORVEL_HAVE_SOXR
std::vector<float> SoxrConvert(const std::vector<float>& in, int frames, int channels, unsigned long quality) {
    const int outFrames = TargetLength(frames);
    std::vector<float> out(static_cast<size_t>(outFrames) * static_cast<size_t>(channels));
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    // Interleaved float32 on both sides, matching the interleaved layout DecodeInterleaved
    // returns.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    size_t done = 0;
    soxr_oneshot(kSourceRate, kTargetRate, static_cast<unsigned>(channels), in.data(),
                 static_cast<size_t>(frames), nullptr, out.data(), static_cast<size_t>(outFrames), &done, &io, &q,
                 nullptr);
    // `done` holds the output frames written, so the vector keeps only real output.
    out.resize(done * static_cast<size_t>(channels));
    return out;
}

size_t RunSoxrHq() {
    int frames = 0;
    const std::vector<float> in = DecodeInterleaved(SourceFile(), frames);
    return SoxrConvert(in, frames, 2, SOXR_HQ).size();
}
#endif

// Templating on the function pointer gives each path its own benchmark function, which can be
// registered under its own name.
template <size_t (*Run)()>
void BM_DecodeResample(benchmark::State& state) {
    // Writes the source file before timing starts, so the first timed iteration does not pay for
    // it.
    SourceFile();
    long faults = 0;
    for (auto _ : state) {
        const long before = korvel::bench::PageFaults();
        benchmark::DoNotOptimize(Run());
        // Page faults are counted only around the timed call, then averaged per iteration below.
        faults += korvel::bench::PageFaults() - before;
    }
    state.counters["faults_per_call"] =
        state.iterations() ? static_cast<double>(faults) / static_cast<double>(state.iterations()) : 0.0;
    state.counters["xRealTime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeResample<RunOurs>)->Name("DecodeResample60sStereo/Korvel")->Unit(benchmark::kMillisecond);
#ifdef KORVEL_HAVE_SAMPLERATE
BENCHMARK(BM_DecodeResample<RunSincFastest>)
    ->Name("DecodeResample60sStereo/libsamplerate_SINC_FASTEST")
    ->Unit(benchmark::kMillisecond);
#endif
#ifdef KORVEL_HAVE_SOXR
BENCHMARK(BM_DecodeResample<RunSoxrHq>)->Name("DecodeResample60sStereo/soxr_HQ")->Unit(benchmark::kMillisecond);
#endif

// [SECTION] Summary: speed ratios and sweep SNR

double BestSeconds(size_t (*run)(), int repeats) {
    // Starting from 1e30 lets the first run always become the best; the minimum of repeated runs
    // is kept.
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Exponential sweep from 20 Hz to 19.5 kHz, mono.
std::vector<float> Sweep(int frames) {
    std::vector<float> s(static_cast<size_t>(frames));
    const double f0 = 20.0, f1 = 19500.0, T = static_cast<double>(frames) / kSourceRate;
    const double k = std::log(f1 / f0);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSourceRate;
        // The phase is the integral of an exponentially rising frequency f0·e^(tk/T): 20 Hz at t =
        // 0 and 20·975 = 19,500 Hz at t = T.
        s[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * kPi * f0 * T / k * (std::exp(t * k / T) - 1)));
    }
    return s;
}

// SNR of `x` against `ref` in dB, away from both ends.
double Snr(const std::vector<float>& x, const std::vector<float>& ref) {
    const size_t n = std::min(x.size(), ref.size());
    // Skips 2,000 samples at each end; with n ≤ 4,000 the loop never runs, signal stays 0 and the
    // result is −∞ dB.
    const size_t margin = 2000;
    double signal = 0, error = 0;
    for (size_t i = margin; i + margin < n; ++i) {
        signal += double(ref[i]) * ref[i];
        const double e = double(x[i]) - ref[i];
        error += e * e;
    }
    // The 1e-30 floor keeps identical signals from dividing by zero.
    return 10.0 * std::log10(signal / std::max(error, 1e-30));
}

void BM_Summary(benchmark::State& state) {
    SourceFile();
    double ours = 0;
    // With Iterations(1) this loop body runs once, so `ours` is the best of three runs.
    for (auto _ : state) ours = BestSeconds(RunOurs, 3);
    state.counters["ours_xRealTime"] = kSeconds / ours;

    const int frames = 10 * kSourceRate;
    const std::vector<float> sweep = Sweep(frames);
    std::vector<float> oursSweep = sweep;
    // The ratio passed here is source over target (44100/48000 = 0.91875), the inverse of
    // libsamplerate's convention.
    korvel::ResampleSincToLength(oursSweep, TargetLength(frames), static_cast<double>(kSourceRate) / kTargetRate);
#ifdef KORVEL_HAVE_SOXR
    const std::vector<float> reference = SoxrConvert(sweep, frames, 1, SOXR_VHQ);
    state.counters["snr_ours_dB"] = Snr(oursSweep, reference);
    state.counters["snr_soxrHQ_dB"] = Snr(SoxrConvert(sweep, frames, 1, SOXR_HQ), reference);
    const double soxr = BestSeconds(RunSoxrHq, 3);
    // Above 1 means our path is faster than soxr HQ.
    state.counters["speed_ours_over_soxrHQ"] = soxr / ours;
#endif
#if defined(KORVEL_HAVE_SAMPLERATE) && defined(KORVEL_HAVE_SOXR)
    // Needs both peers: the libsamplerate output is scored against the soxr reference.
    state.counters["snr_sincFastest_dB"] = Snr(SampleRateConvert(sweep, frames, 1, SRC_SINC_FASTEST), reference);
#endif
#ifdef KORVEL_HAVE_SAMPLERATE
    const double fastest = BestSeconds(RunSincFastest, 3);
    state.counters["speed_ours_over_sincFastest"] = fastest / ours;
#endif
}
// One iteration only, because each iteration already times three runs per path.
BENCHMARK(BM_Summary)->Name("DecodeResample60sStereo/Summary")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
