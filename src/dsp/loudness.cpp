#include "dsp/loudness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel {
namespace {

constexpr float kNoLoudness = -100.0f;
constexpr double kOffsetDb = -0.691;
// -70 LUFS as a mean power: 10^((-70 + 0.691) / 10).
const double kAbsoluteGatePower = std::pow(10.0, -6.9309);

struct BiquadState {
    double z1 = 0.0;
    double z2 = 0.0;
};

// Transposed direct form II.
inline double Tick(const BiquadCoefficients& c, BiquadState& s, double x) {
    const double y = c.b0 * x + s.z1;
    s.z1 = c.b1 * x - c.a1 * y + s.z2;
    s.z2 = c.b2 * x - c.a2 * y;
    return y;
}

inline float KWeight(const BiquadCoefficients& shelf, const BiquadCoefficients& highPass,
                     BiquadState& s1, BiquadState& s2, float x) {
    // The shelf's output is rounded to float between the stages.
    const float shelved = static_cast<float>(Tick(shelf, s1, x));
    return static_cast<float>(Tick(highPass, s2, shelved));
}

// Sum of squares in double. Four partial sums keep the adds independent so
// the loop is not bound by the latency of one accumulator.
double SumOfSquares(const float* x, int64_t count) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const double v0 = x[i], v1 = x[i + 1], v2 = x[i + 2], v3 = x[i + 3];
        a0 += v0 * v0;
        a1 += v1 * v1;
        a2 += v2 * v2;
        a3 += v3 * v3;
    }
    for (; i < count; ++i) a0 += static_cast<double>(x[i]) * x[i];
    return (a0 + a1) + (a2 + a3);
}

}  // namespace

void DesignKWeighting(int sampleRate, BiquadCoefficients& shelf, BiquadCoefficients& highPass) {
    const double rate = static_cast<double>(sampleRate);
    {
        const double K = std::tan(5284.078578647628 / rate);  // pi * 1681.974450955533 Hz
        const double Q = 0.7071752369554196;
        const double Vh = 1.58489319246111;
        const double Vb = 1.25872093023786;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan(119.8061151453059 / rate);  // pi * 38.13547087602444 Hz
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // Numerator over a0 too: unity gain at Nyquist.
        highPass.b0 = 1.0 / a0;
        highPass.b1 = -2.0 / a0;
        highPass.b2 = 1.0 / a0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
}

namespace {

// Gated loudness of `count` channels, channel c's block power multiplied by
// weights[c]. The K-weighted signal is kept only for the blocks still open,
// in buffers this thread keeps between calls: the work's memory does not
// grow with the signal, and the sums are the ones a whole-signal pass makes.
float GatedLoudness(const float* const* channels, const float* weights, size_t count, int frames, int sampleRate,
                    const std::atomic<bool>* stop) {
    BiquadCoefficients shelf, highPass;
    DesignKWeighting(sampleRate, shelf, highPass);

    const int64_t total = frames;
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(0.4 * sampleRate));
    const int64_t hop = std::max<int64_t>(1, static_cast<int64_t>(0.1 * sampleRate));
    // A signal shorter than one block is measured as one block of its length.
    const int64_t length = std::min(block, total);
    // Room for a block and several hops: the kept tail is moved to the front
    // once per few hops rather than once per block.
    const int64_t room = total < block ? total : block + 16 * hop;

    thread_local std::vector<std::vector<float>> weighted;
    thread_local std::vector<BiquadState> states;
    thread_local std::vector<double> powers;
    if (weighted.size() < count) weighted.resize(count);
    states.assign(2 * count, BiquadState{});
    for (size_t c = 0; c < count; ++c) weighted[c].resize(static_cast<size_t>(room));
    powers.clear();

    int64_t windowStart = 0;  // the sample weighted[c][0] holds
    int64_t filled = 0;  // samples weighted so far
    int64_t nextBlock = 0;  // the start of the next block to measure
    const int64_t lastBlock = total < block ? 0 : total - block;
    while (nextBlock <= lastBlock) {
        // A window's worth of audio is a millisecond or two of work.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return kNoLoudness;
        const int64_t upTo = std::min(total, windowStart + room);
        for (size_t c = 0; c < count; ++c) {
            const float* in = channels[c];
            float* out = weighted[c].data();
            BiquadState& s1 = states[2 * c];
            BiquadState& s2 = states[2 * c + 1];
            for (int64_t i = filled; i < upTo; ++i) out[i - windowStart] = KWeight(shelf, highPass, s1, s2, in[i]);
        }
        filled = upTo;
        for (; nextBlock <= lastBlock && nextBlock + length <= filled; nextBlock += hop) {
            double power = 0.0;
            for (size_t c = 0; c < count; ++c)
                power += static_cast<double>(weights[c]) *
                         (SumOfSquares(weighted[c].data() + (nextBlock - windowStart), length) /
                          static_cast<double>(length));
            powers.push_back(power);
        }
        if (nextBlock > lastBlock) break;
        const int64_t keep = filled - nextBlock;
        for (size_t c = 0; c < count; ++c) {
            float* data = weighted[c].data();
            std::memmove(data, data + (nextBlock - windowStart), static_cast<size_t>(keep) * sizeof(float));
        }
        windowStart = nextBlock;
    }

    double sum = 0.0;
    int64_t kept = 0;
    for (double p : powers) {
        if (p > kAbsoluteGatePower) {
            sum += p;
            ++kept;
        }
    }
    if (kept == 0) return kNoLoudness;

    const double mean = sum / static_cast<double>(kept);
    const double relativeGatePower =
        std::pow(10.0, (10.0 * std::log10(mean) + kOffsetDb - 10.0 - kOffsetDb) / 10.0);

    sum = 0.0;
    kept = 0;
    for (double p : powers) {
        if (p > kAbsoluteGatePower && p > relativeGatePower) {
            sum += p;
            ++kept;
        }
    }
    if (kept == 0) return kNoLoudness;
    return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(kept)) + kOffsetDb);
}

}  // namespace

float MeasureLoudness(const float* left, const float* right, int frames, int sampleRate,
                      const std::atomic<bool>* stop) {
    if (frames < 1 || sampleRate < 1 || left == nullptr) return kNoLoudness;
    const float* channels[2] = {left, right};
    const float weights[2] = {1.0f, 1.0f};
    return GatedLoudness(channels, weights, right ? 2 : 1, frames, sampleRate, stop);
}

float MeasureLoudnessWeighted(const std::vector<const float*>& channels, const std::vector<float>& weights,
                              int frames, int sampleRate, const std::atomic<bool>* stop) {
    if (frames < 1 || sampleRate < 1 || channels.empty() || channels.size() != weights.size()) return kNoLoudness;
    for (const float* channel : channels)
        if (channel == nullptr) return kNoLoudness;
    return GatedLoudness(channels.data(), weights.data(), channels.size(), frames, sampleRate, stop);
}

}  // namespace korvel
