/*
 * Checks the BS.1770 loudness measure: the K-weighting coefficients at 48 kHz, LUFS of sines at
 * known levels, the -100 result when no block passes the gates, the relative gate, and other
 * sample rates. The last test checks that MeasureLoudness and MeasureLoudnessWeighted give results
 * bit-identical to WholeSignalLoudness, a direct pass over the whole filtered signal. Sine wraps
 * the shared fixture as mono at 997 Hz and 48 kHz by default.
 */
#include "dsp/loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support/audio_fixture.h"
#include "support/signals.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;

std::vector<float> Sine(double seconds, double amplitude, double hz = 997.0, int rate = kRate) {
    return test::MakeSine(hz, seconds, rate, 1, amplitude);
}

TEST(KWeighting, MatchesTheStandardFiltersAt48k) {
    BiquadCoefficients shelf, highPass;
    // The shelf's numerator gets 1e-4 of tolerance for its rounded 4 dB gain, while the
    // denominators, which the gain does not touch, get 1e-9.
    DesignKWeighting(kRate, shelf, highPass);
    // The coefficients tabulated in ITU-R BS.1770 for 48 kHz; the shelf's
    // gain here is a round 4 dB, a hair above the standard's 3.99984 dB.
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-4);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-4);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-4);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
    EXPECT_NEAR(highPass.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(highPass.a2, 0.99007225036621, 1e-9);
    // Numerator divided by a0, not the plain 1, -2, 1.
    EXPECT_NEAR(highPass.b0, 0.995, 0.001);
    // These hold exactly because all three terms are 1, -2 and 1 divided by the same a0.
    EXPECT_DOUBLE_EQ(highPass.b1, -2.0 * highPass.b0);
    EXPECT_DOUBLE_EQ(highPass.b2, highPass.b0);
}

// A full-scale sine in both channels reads about -0.04 LUFS. One channel halves the power, about 3
// dB down, and half amplitude takes another 6.02 dB: -3.05 - 6.02 = -9.07. At 0.2 s, shorter than
// a 400 ms block, the signal still measures as one short block.
TEST(Loudness, SineReferenceLevels) {
    struct Case {
        const char* name;
        double seconds, amplitude;
        bool stereo;
        float lufs;
    };
    const Case cases[] = {
        {"full scale, both channels", 2.0, 1.0, true, -0.04f},
        {"full scale, one channel", 2.0, 1.0, false, -3.05f},
        {"half scale, one channel", 2.0, 0.5, false, -9.07f},
        {"shorter than one block", 0.2, 1.0, true, -0.04f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sine = Sine(c.seconds, c.amplitude);
        // A null right channel means mono: only the left is measured.
        const float lufs = MeasureLoudness(sine.data(), c.stereo ? sine.data() : nullptr,
                                           static_cast<int>(sine.size()), kRate);
        EXPECT_NEAR(lufs, c.lufs, 0.01f);
    }
}

// There are four ways to get nothing: silence; a sine near -83 LUFS, which is under the -70
// absolute gate; zero frames; and a zero rate. Each must return exactly -100.
TEST(Loudness, NothingMeasurableIsMinus100) {
    const std::vector<float> silence(kRate, 0.0f);
    const auto whisper = Sine(2.0, 1e-4);  // about -83 LUFS
    const auto sine = Sine(1.0, 1.0);
    EXPECT_EQ(MeasureLoudness(silence.data(), silence.data(), kRate, kRate), -100.0f);
    EXPECT_EQ(MeasureLoudness(whisper.data(), whisper.data(), static_cast<int>(whisper.size()), kRate), -100.0f);
    EXPECT_EQ(MeasureLoudness(sine.data(), sine.data(), 0, kRate), -100.0f);
    EXPECT_EQ(MeasureLoudness(sine.data(), sine.data(), kRate, 0), -100.0f);
}

// One second at full scale overwrites the start of ten seconds at -30 dB. The quiet blocks sit
// about 30 dB under the loud ones, below the gate set 10 dB under the mean power, so mostly the
// loud blocks are averaged.
TEST(Loudness, QuietPassagesFallUnderTheRelativeGate) {
    const auto loud = Sine(1.0, 1.0);
    auto program = Sine(10.0, std::pow(10.0, -30.0 / 20.0));
    std::copy(loud.begin(), loud.end(), program.begin());
    const float alone = MeasureLoudness(loud.data(), loud.data(), static_cast<int>(loud.size()), kRate);
    const float gated = MeasureLoudness(program.data(), program.data(), static_cast<int>(program.size()), kRate);
    EXPECT_NEAR(gated, alone, 1.0f);
    // Without the relative gate the quiet nine seconds would pull it far down.
    EXPECT_GT(gated, alone - 1.0f);
}

TEST(Loudness, OtherSampleRatesAgree) {
    // The filters are redesigned for each rate, so a full-scale stereo sine must still read near 0
    // LUFS.
    for (int rate : {44100, 96000}) {
        SCOPED_TRACE(rate);
        const auto sine = Sine(2.0, 1.0, 997.0, rate);
        const float lufs = MeasureLoudness(sine.data(), sine.data(), static_cast<int>(sine.size()), rate);
        EXPECT_NEAR(lufs, 0.0f, 0.1f);
    }
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

// The gated measure written over the whole K-weighted signal at once: 400 ms
// blocks every 100 ms, absolute then relative gate.
float WholeSignalLoudness(const std::vector<std::vector<float>>& channels, const std::vector<float>& weights,
                          int rate) {
    BiquadCoefficients shelf, highPass;
    DesignKWeighting(rate, shelf, highPass);
    const int64_t frames = static_cast<int64_t>(channels[0].size());
    std::vector<std::vector<float>> weighted;
    for (const std::vector<float>& channel : channels) {
        // Both biquads run in transposed direct form II, with z[0..1] for the shelf and z[2..3]
        // for the high-pass. The shelf output is rounded to float before the high-pass, so
        // rounding can match the measure bit for bit, as the exact comparison requires.
        double z[4] = {0, 0, 0, 0};
        std::vector<float> out(channel.size());
        for (size_t i = 0; i < channel.size(); ++i) {
            const double y1 = shelf.b0 * channel[i] + z[0];
            z[0] = shelf.b1 * channel[i] - shelf.a1 * y1 + z[1];
            z[1] = shelf.b2 * channel[i] - shelf.a2 * y1;
            const float x2 = static_cast<float>(y1);
            const double y2 = highPass.b0 * x2 + z[2];
            z[2] = highPass.b1 * x2 - highPass.a1 * y2 + z[3];
            z[3] = highPass.b2 * x2 - highPass.a2 * y2;
            out[i] = static_cast<float>(y2);
        }
        weighted.push_back(std::move(out));
    }
    // At 48 kHz a block is 19200 samples and a hop 4800. At 11025 Hz the block is 4410 and the hop
    // truncates to 1102, so a block is not four hops. The max with 1 keeps both non-zero at tiny
    // rates.
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(0.4 * rate));
    const int64_t hop = std::max<int64_t>(1, static_cast<int64_t>(0.1 * rate));
    const int64_t length = std::min(block, frames);
    std::vector<double> powers;
    // A signal shorter than a block yields one block over all its frames (length is frames, then
    // the break). Otherwise a block starts at each hop while a whole block fits.
    for (int64_t start = 0; start == 0 || start + block <= frames; start += hop) {
        double power = 0.0;
        for (size_t c = 0; c < weighted.size(); ++c) {
            double a[4] = {0, 0, 0, 0};
            int64_t i = 0;
            // Four running sums, combined as (a0+a1)+(a2+a3), fix the order of the double
            // additions so that the result can equal the measure's exactly.
            for (; i + 4 <= length; i += 4)
                for (int k = 0; k < 4; ++k) a[k] += static_cast<double>(weighted[c][start + i + k]) * weighted[c][start + i + k];
            for (; i < length; ++i) a[0] += static_cast<double>(weighted[c][start + i]) * weighted[c][start + i];
            power += static_cast<double>(weights[c]) * (((a[0] + a[1]) + (a[2] + a[3])) / static_cast<double>(length));
        }
        powers.push_back(power);
        if (frames < block) break;
    }
    // This is the -70 LUFS absolute gate as block power: (-70 + 0.691) / 10 = -6.9309. A block
    // must exceed it strictly.
    const double absoluteGate = std::pow(10.0, -6.9309);
    double sum = 0.0;
    int kept = 0;
    for (double p : powers)
        if (p > absoluteGate) sum += p, ++kept;
    if (kept == 0) return -100.0f;
    // The relative gate sits 10 dB below the mean power of the blocks that passed the absolute
    // gate.
    const double relativeGate = sum / kept / 10.0;
    sum = 0.0;
    kept = 0;
    for (double p : powers)
        if (p > absoluteGate && p > relativeGate) sum += p, ++kept;
    if (kept == 0) return -100.0f;
    // Converts the mean power back to LUFS with the same -0.691 offset.
    return static_cast<float>(10.0 * std::log10(sum / kept) - 0.691);
}

// The measure keeps only the open blocks' samples, in buffers reused from
// call to call: it must give what the whole-signal pass gives, at lengths
// on and around the kept window's moves, at a rate whose blocks are not
// four hops, and after a longer call has left its buffers larger.
TEST(Loudness, MeasuredInAWindowEqualsTheWholeSignalPass) {
    struct Case {
        const char* name;
        double seconds;
        int rate;
        int channels;
    };
    // Cases run in this order, with the long stereo one first, so that later, shorter calls find
    // buffers a longer call has already enlarged.
    const Case cases[] = {
        {"long stereo first", 9.73, 48000, 2},  {"shorter than a block", 0.3, 48000, 2},
        {"exactly one block", 0.4, 48000, 1},   {"just past the window", 2.05, 48000, 2},
        {"blocks not four hops", 3.3, 11025, 2}, {"5.1 weighted", 2.7, 44100, 6},
        {"mono", 4.01, 44100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = static_cast<int>(c.seconds * c.rate);
        std::vector<std::vector<float>> channels;
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back(test::SwellingNoise(frames, 0.3f, static_cast<std::uint32_t>(11 + ch), 0.7));
        std::vector<float> weights(static_cast<size_t>(c.channels), 1.0f);
        // For six channels the fourth is weighted 0 and the last two 1.41. MeasureLoudness takes
        // at most two channels, so only the weighted form is compared here.
        if (c.channels == 6) weights = {1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
        const float expected = WholeSignalLoudness(channels, weights, c.rate);
        // Ensures that blocks pass the gates, so the equality is not a trivial -100 against -100.
        ASSERT_GT(expected, -70.0f);
        if (c.channels <= 2) {
            const float* right = c.channels == 2 ? channels[1].data() : nullptr;
            // Exact float equality: the windowed measure must reproduce the reference bit for bit.
            EXPECT_EQ(MeasureLoudness(channels[0].data(), right, frames, c.rate), expected);
        }
        std::vector<const float*> pointers;
        for (const std::vector<float>& channel : channels) pointers.push_back(channel.data());
        EXPECT_EQ(MeasureLoudnessWeighted(pointers, weights, frames, c.rate), expected);
    }
}

}  // namespace
}  // namespace korvel
