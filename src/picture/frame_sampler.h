#pragma once
// Frame sampling for the picture read: frame k of a video at time k / rate,
// scaled to a small RGBA picture and handed to a callback in order, on a
// decoder of the sampler's own so the player's picture is never disturbed.
#include <cstdint>
#include <vector>

namespace korvel {

struct FfmpegVideo;

// Frame k at `time` (k / rate): RGBA rows, width × height pixels.
using SampledFrameFn = void (*)(int index, float time, const std::uint8_t* rgba, int width, int height,
                                void* user);
// The fraction of the steps done; a negative return stops the sampling.
using SampleProgressFn = float (*)(float fraction, void* user);

// The steps of a read whose picture was lost to damage in the file.
struct SkippedPicture {
    int steps = 0;
    int stretches = 0;         // runs of consecutive skipped steps
    float firstFrom = -1.0f;   // video seconds of the first run's first step; -1 when none
    float firstTo = -1.0f;     // and of the step after its last
};

// The least change of mean light (0..255) that the frames between two
// steps can tell from the picture's own movement: a flash that leaves the
// light and brings it back by at least this much.
inline constexpr float kProbeLightChange = 4.0f;

// A cheap trace of one decoded frame, kept for every frame the sampling
// decodes (between its steps too): the mean light of an 8 × 8 grid over the
// picture. The detector reads them to place a flash on the frame it began,
// though only every step's frame is measured.
struct FrameProbe {
    float time = 0.0f;        // the frame's own time on the video's axis
    std::int32_t step = -1;   // the last step the frame was delivered for; -1 none
    std::uint8_t blocks[64] = {};
};

// Samples an opened video of `duration` seconds whose frames are shown at
// `width` × `height` (after the size limit) and decoded at `video.fps`.
// Returns the number of frames delivered. The sampling ends at the end of
// the file, whatever length the header claims, and then reports progress 1.
// A step whose picture is lost to damage delivers nothing and is counted in
// `skipped` when given. Every decoded frame of a picture format with a light
// plane gets a probe in `probes` when given, in decoding order. With
// `probes`, a step whose own frame misses a flash that lies wholly between
// it and the step before (light that leaves and comes back, by at least
// kProbeLightChange each way) is given the flash's strongest frame instead,
// so the measures see every flash the frames show; its probe carries the
// step. The calling thread owns `video`.
int SampleVideoFrames(FfmpegVideo& video, float duration, int width, int height, float rate, int outWidth,
                      SampledFrameFn onFrame, void* user, SampleProgressFn onProgress, void* progressUser,
                      SkippedPicture* skipped = nullptr, std::vector<FrameProbe>* probes = nullptr);

}  // namespace korvel
