/*
 * Blends up to three source spectra (low, mid and high, slots 0 to 2) into one signal by frequency
 * band, and can reshape the result toward a fourth slot's spectral envelope. MakeAlloyBlendParams
 * fixes the morph, one phase per source and the tone and gain curves. For each hop of 512 samples,
 * AlloyBlendKernel analyses every present slot and splits each bin among the sources, with
 * crossovers that the tone curve moves. It then sums the sources with a phase rotation, applies
 * the envelope match and temporal magnitude smoothing, and optionally smooths across bins before
 * overlap-adding the frame. The morph sets the slope, wobble, match depth and both smoothing
 * amounts.
 */
#include "dsp/alloy_blend.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "dsp/alloy_stft.h"

namespace korvel {

namespace {

constexpr int kHop = 512;

// A fixed phase per source, from its path and the primary's offset.
float SourcePhase(const std::string& path, float primaryOffset) {
    // The path hash is XORed with the offset in thousandths, so the same file at another primary
    // offset gets a different phase, but the same one every time.
    const uint32_t h = AlloyPathHash(path);
    const float scaled = 1000.0f * primaryOffset;
    // Out-of-range offsets would make the conversion undefined; they only
    // need to give some fixed value.
    const auto offset = std::isfinite(scaled) && std::fabs(scaled) < 2.0e9f ? static_cast<int64_t>(scaled) : 0;
    const uint32_t q = h ^ static_cast<uint32_t>(offset);
    // Maps q into [0, 2π): for example, q % 10000 = 2500 gives 0.25 · 2π = π/2.
    return static_cast<float>(q % 10000u) / 10000.0f * (2.0f * std::numbers::pi_v<float>);
}

// Per-call scratch space. x holds the low, mid and high sources in slots 0 to 2 and the envelope
// in slot 3. u is the blend that each frame builds, and previous carries each bin's smoothed
// magnitude into the next frame.
struct BlendWork {
    std::array<AlloySpectrum, 4> x;
    AlloySpectrum u;
    std::array<AlloyMagnitudes, 3> weight;
    AlloyMagnitudes envelope, reference, envelopeMean, referenceMean, magnitude, previous;
    std::array<float, kAlloyBins> logFrequency;
    std::array<float, kAlloyBins> flatten;  // 0 below 6 kHz, rising to 1
};

// Each bin's share of the low, mid and high source: crossovers at `logLo`
// and `logHi` (log Hz) with the morph's slope, flattened toward equal shares
// near the top of the band.
void SplitIntoBands(BlendWork& work, const std::array<bool, kAlloySlotCount>& present, float logLo, float logHi,
                    float slope) {
    for (size_t b = 0; b < kAlloyBins; ++b) {
        const float x = work.logFrequency[b];
        // Two logistic curves. At x = logLo the low weight is 0.5, and with logHi far above, wh is
        // about 0, so wm takes the remaining 0.5.
        float wl = 1.0f / (1.0f + std::exp((x - logLo) * slope));
        float wh = 1.0f / (1.0f + std::exp((logHi - x) * slope));
        float wm = std::max(0.0f, 1.0f - wl - wh);
        // Where wl + wh < 1, wm fills the gap and the sum is exactly 1; normalising only changes
        // anything where the two curves together exceed 1.
        const float sum = wl + wm + wh;
        if (sum > 0.0f) {
            wl /= sum;
            wm /= sum;
            wh /= sum;
        } else {
            wl = wm = wh = 1.0f / 3.0f;
        }
        const float u = work.flatten[b];
        if (u > 0.0f) {
            // Blends each share toward 1/3 by u, and the three still sum to 1.
            wl = wl * (1.0f - u) + u / 3.0f;
            wm = wm * (1.0f - u) + u / 3.0f;
            wh = wh * (1.0f - u) + u / 3.0f;
        }
        // Absent sources hand their share on; what lands on another
        // absent slot is not played.
        if (!present[0]) {
            wm += wl / 2.0f;
            wh += wl / 2.0f;
            wl = 0.0f;
        }
        if (!present[1]) {
            wl += wm / 2.0f;
            wh += wm / 2.0f;
            wm = 0.0f;
        }
        if (!present[2]) {
            wl += wh / 2.0f;
            wm += wh / 2.0f;
            wh = 0.0f;
        }
        work.weight[0][b] = wl;
        work.weight[1][b] = wm;
        work.weight[2][b] = wh;
    }
}

// Phase offsets grow linearly with frequency, like a small time
// shift, so each source's offset is a rotation stepped bin by bin.
void SumRotatedSources(BlendWork& work, const std::array<bool, kAlloySlotCount>& present,
                       const std::array<float, 3>& phases, float wobble, int i) {
    // Cleared every frame, because each present source accumulates into it.
    work.u.fill(kiss_fft_cpx{0.0f, 0.0f});
    for (size_t l = 0; l < 3; ++l) {
        if (!present[l]) continue;
        const double k = static_cast<double>(l + 1);
        const double di = static_cast<double>(i);
        // theta drifts with the frame index through two sines whose rates scale with the slot
        // number k, so each source wanders differently; with wobble 0 (morph 0) only the fixed
        // phase remains.
        const double theta = 0.6 * wobble * std::sin(0.031 * k * di + 2.1) + wobble * std::sin(0.07 * k * di) +
                             static_cast<double>(phases[l]);
        // Bin b ends up rotated by b · theta / kAlloyBins, a phase that is linear in frequency.
        const double step = theta / kAlloyBins;
        const double stepRe = std::cos(step), stepIm = std::sin(step);
        double rotRe = 1.0, rotIm = 0.0;
        const auto& x = work.x[l];
        const auto& w = work.weight[l];
        for (size_t b = 0; b < kAlloyBins; ++b) {
            // Bins with near-zero weight are skipped, but the rotation below still advances, so
            // later bins get the right angle.
            if (w[b] >= 1e-6f) {
                const float cr = static_cast<float>(rotRe), ci = static_cast<float>(rotIm);
                work.u[b].r += w[b] * (x[b].r * cr - x[b].i * ci);
                work.u[b].i += w[b] * (x[b].r * ci + x[b].i * cr);
            }
            // Steps the rotation by complex multiplication instead of calling cos and sin per bin;
            // double precision limits the drift over kAlloyBins steps.
            const double nr = rotRe * stepRe - rotIm * stepIm;
            rotIm = rotRe * stepIm + rotIm * stepRe;
            rotRe = nr;
        }
    }
}

// Cross-frequency smoothing of the blend's magnitudes, `radius` bins each side.
void SmoothAcrossBins(BlendWork& work, int radius, const std::array<float, 5>& acrossWeight) {
    MagnitudesOf(work.u, work.magnitude);
    const auto& mags = work.magnitude;
    for (int b = 0; b < kAlloyBins; ++b) {
        const float mb = mags[static_cast<size_t>(b)];
        // The negated test also skips NaN magnitudes; silent bins are left as they are.
        if (!(mb > 1e-10f)) continue;
        float sum = mb;
        float weights = 1.0f;
        for (int j = 1; j <= radius; ++j) {
            const float wj = acrossWeight[static_cast<size_t>(j)];
            // Edge bins use only the neighbours that exist, and weights counts just those, so the
            // average is not pulled toward zero at either end.
            if (b - j >= 0) {
                sum += wj * mags[static_cast<size_t>(b - j)];
                weights += wj;
            }
            if (b + j < kAlloyBins) {
                sum += wj * mags[static_cast<size_t>(b + j)];
                weights += wj;
            }
        }
        // Scales the complex bin by the weighted mean over its own magnitude, so the magnitude
        // becomes the mean while the phase is kept.
        const float g = sum / weights / mb;
        work.u[static_cast<size_t>(b)].r *= g;
        work.u[static_cast<size_t>(b)].i *= g;
    }
}

}  // namespace

AlloyBlendParams MakeAlloyBlendParams(const LayerResult& layer, int32_t sampleRate, int32_t frames,
                                      const std::array<bool, kAlloySlotCount>& present) {
    AlloyBlendParams p;
    p.frames = frames;
    p.sampleRate = sampleRate;
    p.morph = std::clamp(layer.alloyMorph, 0.0f, 1.0f);
    const std::array<const std::string*, 3> paths = {&layer.filepath, &layer.alloyMid.filepath,
                                                     &layer.alloyHigh.filepath};
    for (size_t l = 0; l < 3; ++l)
        p.phases[l] = present[l] && !paths[l]->empty() ? SourcePhase(*paths[l], layer.sourceOffset) : 0.0f;
    p.curves = AlloyCurvesOf(layer);
    return p;
}

void AlloyBlendKernel(const AlloyBlendParams& params, const AlloySlotVectors& slots,
                      const std::array<bool, kAlloySlotCount>& present, AlloyFft& fft, std::vector<float>& out) {
    const int n = params.frames;
    // With no frames the output is empty.
    if (n < 1) {
        out.clear();
        return;
    }
    const float m = params.morph;
    const float binHz = static_cast<float>(params.sampleRate) / kAlloyFftSize;
    // Morph 0 gives slope 1.5, wobble 0 and matchDepth 0.25; morph 1 gives 3, 6 and 0.85.
    const float slope = 1.5f * m + 1.5f;
    const float wobble = 6.0f * m * m;
    const float matchDepth = 0.6f * m + 0.25f;
    const bool hasEnvelope = present[3];

    const auto work = std::make_unique<BlendWork>();
    std::array<int, kAlloyBins> halfWidths{};
    const float quarterRate = static_cast<float>(params.sampleRate) / 4.0f;
    for (int b = 0; b < kAlloyBins; ++b) {
        const float hz = static_cast<float>(b) * binHz;
        // hz / binHz is b, so the half width is half the bin index: bin 20 averages 10 bins each
        // side. It is never below 2 and never above kAlloyMaxHalfWidth.
        halfWidths[static_cast<size_t>(b)] = std::clamp(static_cast<int>(hz * 0.5f / binHz), 2, kAlloyMaxHalfWidth);
        // The 20 Hz floor keeps the log finite at bin 0.
        work->logFrequency[static_cast<size_t>(b)] = std::log(std::max(20.0f, hz));
        float u = 0.0f;
        if (hz > 6000.0f) {
            // Below a 24 kHz rate the quarter rate lies under 6 kHz and the
            // ramp would run backwards; the bands are simply equal there.
            const float t = quarterRate > 6000.0f ? std::min(1.0f, (hz - 6000.0f) / (quarterRate - 6000.0f)) : 1.0f;
            // Smoothstep ramp: at a 48 kHz rate it runs from 6 to 12 kHz, and 9 kHz gives t = 0.5
            // and u = 0.5.
            u = t * t * (3.0f - 2.0f * t);
        }
        work->flatten[static_cast<size_t>(b)] = u;
    }
    BoxSmoother meanSmoother(halfWidths);
    work->previous.fill(0.0f);

    // Cross-frequency smoothing above morph 0.15: 1 to 4 bins each side.
    const bool smoothAcross = m > 0.15f;
    const float across = (m - 0.15f) / 0.85f;
    // Morph 0.5 gives across ≈ 0.41 and radius 1 + floor(1.24) = 2. Morph 1 gives radius 4, the
    // top index acrossWeight holds.
    const int radius = smoothAcross ? 1 + static_cast<int>(std::floor(3.0f * across)) : 0;
    std::array<float, 5> acrossWeight{};
    for (int j = 1; j <= radius; ++j)
        acrossWeight[static_cast<size_t>(j)] =
            0.7f * across * across *
            std::exp(-0.5f * static_cast<float>(j * j) / static_cast<float>(radius * radius + 1));

    AlloyOverlapAdd frames(n, kHop);
    for (int i = frames.beginFrame(); i < frames.endFrame(); ++i) {
        const int s = kHop * i;
        const bool firstFrame = i == frames.beginFrame();
        for (size_t l = 0; l < 4; ++l) {
            if (present[l]) fft.Analyse(slots[l], s, work->x[l]);
            else if (firstFrame) work->x[l].fill(kiss_fft_cpx{0.0f, 0.0f});
        }
        const float position = frames.Position(s);
        // Without curves, tone stays at 0.5 and gain at 1.
        const float cw = params.curves.valid ? SampleAlloyCurve(params.curves.tone, position) : 0.5f;
        const float cg = params.curves.valid ? SampleAlloyCurve(params.curves.gain, position) : 1.0f;

        // Crossovers, moved up or down by the tone value.
        const float f = std::exp2((8.0f * m + 2.0f) * (2.0f * cw - 1.0f));
        const float lo = std::clamp(400.0f * f, 80.0f, 2000.0f);
        const float hi = std::clamp(4000.0f * f, 800.0f, 12000.0f);
        const float logLo = std::log(lo);
        // Keeps the high crossover at least an octave above the low one when clamping pushes them
        // together.
        const float logHi = std::log(std::max(2.0f * lo, hi));

        SplitIntoBands(*work, present, logLo, logHi, slope);

        // The reference is the magnitude of the band-weighted, unrotated sum. It and the envelope
        // slot's magnitudes are both box-smoothed before they are compared per bin.
        if (hasEnvelope) {
            for (size_t b = 0; b < kAlloyBins; ++b) {
                float re = 0.0f, im = 0.0f;
                for (size_t l = 0; l < 3; ++l) {
                    re += work->weight[l][b] * work->x[l][b].r;
                    im += work->weight[l][b] * work->x[l][b].i;
                }
                work->reference[b] = std::sqrt(re * re + im * im);
            }
            MagnitudesOf(work->x[3], work->envelope);
            meanSmoother.Smooth(work->envelope, work->envelopeMean);
            meanSmoother.Smooth(work->reference, work->referenceMean);
        }

        SumRotatedSources(*work, present, params.phases, wobble, i);

        // At morph 0 and curve gain 1, alpha is 0.08 and temporalDepth 0.02. At morph 1 and gain 1
        // they are 0.51 and about 0.38. A higher curve gain lowers alpha.
        const float alpha = (1.0f - (0.8f - 0.4f * m) * cg) * (0.45f * m + 0.4f);
        const float temporalDepth = alpha * (0.5f * m + 0.25f);
        for (size_t b = 0; b < kAlloyBins; ++b) {
            kiss_fft_cpx& u = work->u[b];
            if (hasEnvelope && work->referenceMean[b] > 1e-8f) {
                const float ratio = work->envelopeMean[b] / work->referenceMean[b];
                // A ratio of 1 gives g = 1; a louder envelope raises the bin and a quieter one
                // lowers it, within 0.3 to 2.5.
                const float g = std::clamp(1.0f + matchDepth * std::tanh(0.8f * (ratio - 1.0f)), 0.3f, 2.5f);
                u.r *= g;
                u.i *= g;
            }
            const float mag = std::sqrt(u.r * u.r + u.i * u.i);
            // The first frame seeds previous with the raw magnitude, so the smoothing does not
            // ramp up from zero.
            const float y = firstFrame ? mag : (1.0f - alpha) * mag + alpha * work->previous[b];
            work->previous[b] = y;
            // previous is updated even when the gain is skipped, so the running average stays
            // continuous across frames.
            if (mag > 1e-8f && alpha > 0.02f) {
                const float g = std::clamp(1.0f + (y / mag - 1.0f) * temporalDepth, 0.5f, 2.2f);
                u.r *= g;
                u.i *= g;
            }
        }

        if (smoothAcross) SmoothAcrossBins(*work, radius, acrossWeight);

        // Hands the frame's blended spectrum to the overlap-add at sample s; Finish then writes
        // the result into out.
        frames.Add(fft, work->u, s);
    }
    frames.Finish(out);
}

}  // namespace korvel
