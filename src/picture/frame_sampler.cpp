#include "picture/frame_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "picture/video_decoder.h"
#include "picture/video_player.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvel {

namespace {

// Steps further ahead than this reposition instead of decoding forward, as
// the player's seeks do.
constexpr double kForwardWindow = 5.0;
// Frames decoded per step before the step is given up.
constexpr int kStepDecodes = 2000;

void CountSkipped(SkippedPicture& skips, bool& inRun, double from, double period) {
    ++skips.steps;
    if (!inRun) {
        ++skips.stretches;
        inRun = true;
    }
    if (skips.stretches == 1) {
        if (skips.firstFrom < 0.0f) skips.firstFrom = static_cast<float>(from);
        skips.firstTo = static_cast<float>(from + period);
    }
}

// The probe of `frame`: 4 × 4 points in each cell of an 8 × 8 grid, read
// from the light plane. False for a format without one (RGB, a palette).
bool ProbeFrame(const AVFrame* frame, double time, FrameProbe& probe) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
        desc->nb_components < 1 || desc->comp[0].plane != 0 || frame->data[0] == nullptr || frame->width < 1 ||
        frame->height < 1) {
        return false;
    }
    const AVComponentDescriptor& light = desc->comp[0];
    const bool wide = light.depth > 8;
    const int toEight = light.depth > 8 ? light.depth - 8 : 0;
    probe.time = static_cast<float>(time);
    probe.step = -1;
    for (int cy = 0; cy < 8; ++cy) {
        for (int cx = 0; cx < 8; ++cx) {
            int sum = 0;
            for (int py = 0; py < 4; ++py) {
                const int y = ((cy * 4 + py) * 2 + 1) * frame->height / 64;
                const std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
                for (int px = 0; px < 4; ++px) {
                    const int x = ((cx * 4 + px) * 2 + 1) * frame->width / 64;
                    const std::uint8_t* at = row + static_cast<std::ptrdiff_t>(x) * light.step + light.offset;
                    int value = at[0];
                    if (wide) {
                        std::uint16_t v16 = 0;
                        std::memcpy(&v16, at, sizeof v16);
                        value = (v16 >> light.shift) >> toEight;
                    } else {
                        value >>= light.shift;
                    }
                    sum += value;
                }
            }
            probe.blocks[cy * 8 + cx] = static_cast<std::uint8_t>(std::min(255, sum / 16));
        }
    }
    return true;
}

float MeanLight(const FrameProbe& probe) {
    int sum = 0;
    for (const std::uint8_t block : probe.blocks) sum += block;
    return static_cast<float>(sum) / 64.0f;
}

// The frame between two steps whose light lies furthest from the earlier
// step's, held by reference until the later step's frame says whether it was
// a flash.
struct BetweenSteps {
    AVFrame* frame = nullptr;
    float light = 0.0f;
    float departure = 0.0f;  // |light − the earlier step's|
    long probe = -1;         // its index in the probes
    bool held = false;

    void Drop() {
        if (held) av_frame_unref(frame);
        held = false;
        departure = 0.0f;
        probe = -1;
    }
    void Offer(const AVFrame* decoded, float frameLight, float baseLight, long probeIndex) {
        const float away = std::fabs(frameLight - baseLight);
        if (away <= departure || frame == nullptr) return;
        Drop();
        if (av_frame_ref(frame, decoded) < 0) return;
        held = true;
        light = frameLight;
        departure = away;
        probe = probeIndex;
    }
    // Light that left the earlier step's and came back by the later one's:
    // beyond both, on the same side, by more than the two steps differ (a
    // later step that itself holds the change shows it already).
    bool Flash(float baseLight, float stepLight) const {
        if (!held) return false;
        const float fromBase = light - baseLight;
        const float fromStep = light - stepLight;
        const float beyond = std::min(std::fabs(fromBase), std::fabs(fromStep));
        return (fromBase > 0.0f) == (fromStep > 0.0f) && beyond >= kProbeLightChange &&
               beyond > std::fabs(stepLight - baseLight);
    }
};

}  // namespace

int SampleVideoFrames(FfmpegVideo& video, float duration, int width, int height, float rate, int outWidth,
                      SampledFrameFn onFrame, void* user, SampleProgressFn onProgress, void* progressUser,
                      SkippedPicture* skipped, std::vector<FrameProbe>* probes) {
    SkippedPicture unused;
    SkippedPicture& skips = skipped != nullptr ? *skipped : unused;
    skips = SkippedPicture{};
    if (onFrame == nullptr || width < 1 || height < 1) return 0;
    const double period = 1.0 / std::max(1.0f, rate);
    const long steps = static_cast<long>(static_cast<double>(duration) / period);
    if (steps <= 0) return 0;

    int w = width;
    int h = height;
    if (outWidth > 0 && outWidth < width) {
        w = outWidth;
        h = static_cast<int>(static_cast<float>(height) / static_cast<float>(width) * static_cast<float>(outWidth));
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h > 0 ? h : 0) * 4, 0);
    SwsContext* scaler = nullptr;
    const double tol = video.fps > 0.0f ? 0.5 / video.fps : 0.02;

    // Step k's frame is the first decoded at or after k × period − tol,
    // counting from the key frame before it. Decoding on from where the file
    // was read reaches the same one while the step lies ahead, so the
    // decoder repositions only when the step is far ahead; a damaged stretch
    // once read is never read again, the decoder skipping it to the next key
    // frame.
    bool haveFrame = false;  // video.frame holds the last frame decoded
    double frameTime = 0.0;
    bool afterDamage = false;  // damage lies between the last step delivered and the frame in hand
    bool ended = false;
    bool inSkippedRun = false;
    int delivered = 0;
    // The light of the last step's own frame, the flashes' baseline; none
    // after damage or a repositioning, where the frames between are not
    // the stretch between two steps.
    bool haveBase = false;
    float baseLight = 0.0f;
    float stepLight = 0.0f;
    BetweenSteps between;
    if (probes != nullptr) between.frame = av_frame_alloc();
    for (long k = 0; k < steps; ++k) {
        const double target = static_cast<double>(k) * period;
        bool found = haveFrame && frameTime >= target - tol;  // a slow video repeats its frame
        bool stepProbed = false;
        between.Drop();
        if (!found) {
            const double from = std::max(haveFrame ? frameTime : 0.0, video.readTime);
            if (target - from >= kForwardWindow) {
                RepositionFfmpegVideo(video, target);
                haveFrame = false;
                haveBase = false;
            }
            const long damageBefore = video.damagedPackets;
            for (int decodes = 0; decodes < kStepDecodes; ++decodes) {
                double time = 0.0;
                const bool decoded = DecodeNextFfmpegFrame(video, time);
                if (!decoded) {
                    ended = video.ended;
                    break;
                }
                haveFrame = true;
                frameTime = time;
                FrameProbe probe;
                const bool probed = probes != nullptr && ProbeFrame(video.frame, time, probe);
                if (probed) probes->push_back(probe);
                if (time >= target - tol) {
                    found = true;
                    stepProbed = probed;
                    if (probed) stepLight = MeanLight(probe);
                    break;
                }
                if (probed && haveBase)
                    between.Offer(video.frame, MeanLight(probe), baseLight, static_cast<long>(probes->size()) - 1);
            }
            if (video.damagedPackets != damageBefore) {
                afterDamage = true;
                between.Drop();
            }
        }
        if (!found && ended) {
            // The end of the file: nothing later can have a frame, whatever
            // length the header claims. Steps up to the last packet read
            // after damage lost their picture to it.
            for (long j = k; afterDamage && j < steps && static_cast<double>(j) * period <= video.readTime; ++j)
                CountSkipped(skips, inSkippedRun, static_cast<double>(j) * period, period);
            if (onProgress != nullptr) onProgress(1.0f, progressUser);
            break;
        }
        // The first frame after damage stands for its own step only; the
        // steps before it lost their picture.
        const bool lost = !found || (afterDamage && frameTime >= target + period - tol);
        if (lost) {
            CountSkipped(skips, inSkippedRun, target, period);
            haveBase = false;
        } else {
            const bool flash = haveBase && stepProbed && between.Flash(baseLight, stepLight);
            // A frame too small to scale is still delivered, at its size.
            if (!rgba.empty()) ScaleFfmpegFrame(video, scaler, rgba.data(), w, h, flash ? between.frame : nullptr);
            onFrame(static_cast<int>(k), static_cast<float>(target), rgba.data(), w, h, user);
            ++delivered;
            if (flash) {
                (*probes)[static_cast<std::size_t>(between.probe)].step = static_cast<std::int32_t>(k);
            } else if (probes != nullptr && !probes->empty() && probes->back().time == static_cast<float>(frameTime)) {
                probes->back().step = static_cast<std::int32_t>(k);
            }
            // A repeated frame keeps the baseline it had.
            if (stepProbed) {
                baseLight = stepLight;
                haveBase = true;
            }
            afterDamage = false;
            inSkippedRun = false;
        }
        // Also after a step without a frame, so a long damaged stretch can
        // still be stopped.
        if (onProgress != nullptr &&
            onProgress(static_cast<float>(k + 1) / static_cast<float>(steps), progressUser) < 0.0f) {
            break;
        }
    }
    between.Drop();
    av_frame_free(&between.frame);
    if (scaler != nullptr) sws_freeContext(scaler);
    return delivered;
}

int VideoPlayer::SampleFrames(float rate, int outWidth, SampledFrameFn onFrame, void* user,
                              SampleProgressFn onProgress, void* progressUser, SkippedPicture* skipped,
                              std::vector<FrameProbe>* probes) {
    if (skipped != nullptr) *skipped = SkippedPicture{};
    if (!loaded || decoder == nullptr || onFrame == nullptr) return 0;
    const std::string path = decoder->path;
    FfmpegVideo own;
    if (!OpenFfmpegVideo(own, path.c_str())) return 0;
    const int delivered =
        SampleVideoFrames(own, duration, width, height, rate, outWidth, onFrame, user, onProgress, progressUser, skipped,
                          probes);
    CloseFfmpegVideo(own);
    return delivered;
}

}  // namespace korvel
