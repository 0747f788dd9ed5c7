#include "picture/video_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "picture/ref_audio.h"
#include "picture/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace korvel {

// The reference audio's globals are defined here, before the player, so that
// they outlive the player's Close at process exit. Threads: see ref_audio.h.
std::atomic<const VideoRefAudio*> CurrentRefAudio{nullptr};
std::atomic<int> RefAudioReaders{0};
std::atomic<float> RefAudioGain{1.0f};
std::size_t RefAudioCapBytes = kRefAudioCapBytes;
RefAudioWorkerState RefAudioWorker;
RefAudioBlockSeamFn RefAudioBlockSeam = nullptr;

// UI thread only.
VideoPlayer GlobalVideoPlayer;

std::string VideoClockText(double seconds) {
    const long whole = seconds > 0.0 && std::isfinite(seconds) ? static_cast<long>(seconds + 1e-6) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

namespace {

constexpr const char* kRefAudioCapText = "The video's sound plays for its first 60 minutes only";

void AddStatus(std::string& status, const std::string& text) {
    status = status.empty() ? text : status + "; " + text;
}

}  // namespace

std::string TakeVideoStatus(VideoPlayer& player) {
    std::string text = std::move(player.statusText);
    player.statusText.clear();
    if (RefAudioWorker.cappedUnsaid.exchange(false, std::memory_order_acquire)) AddStatus(text, kRefAudioCapText);
    return text;
}

double ClockSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

namespace {

float Tolerance(float fps) { return fps > 0.0f ? 0.5f / fps : 0.02f; }

float FrameSeconds(float fps) { return fps > 0.0f ? 1.0f / fps : 0.04f; }

// Uploads video.frame, or `source` when given, as the frame of `time`.
void ShowFrame(VideoPlayer& player, VideoDecoder& decoder, double time, const AVFrame* source = nullptr) {
    FfmpegVideo& video = decoder.video;
    if (ScaleFfmpegFrame(video, video.scaler, decoder.rgbaBuffer.data(), player.width, player.height, source)) {
        decoder.device->Upload(decoder.rgbaBuffer.data(), player.width, player.height);
    }
    player.currentFrameTime = static_cast<float>(time);
}

// Damage the decoder refused between the frame decoded before and `time`:
// the picture froze over it. Each stretch is named once, in the status and
// the log. False when no frame is missing there.
bool NameDamage(VideoPlayer& player, VideoDecoder& decoder, double before, double time) {
    const double frame = FrameSeconds(player.fps);
    const double from = before >= 0.0 ? before + frame : 0.0;
    if (!(time > from)) return false;
    for (const double named : decoder.damageNamed)
        if (std::fabs(named - from) < frame) return true;
    decoder.damageNamed.push_back(from);
    const std::string text = "Damaged video from " + VideoClockText(from) + " to " + VideoClockText(time);
    std::printf("[Video] %s (%s)\n", text.c_str(), decoder.path.c_str());
    std::fflush(stdout);
    player.statusText = text;
    return true;
}

// Playback ran past the end of a sound track cut at the cap: what plays
// there is silent, so it is said each time playback enters that stretch.
// The published record stays alive while this UI thread holds it (it is the
// one that frees replaced records).
void NoteRefAudioCap(VideoPlayer& player, VideoDecoder& decoder) {
    const VideoRefAudio* audio = CurrentRefAudio.load();
    const bool past = audio != nullptr && audio->capped && audio->sampleRate > 0 &&
                      player.currentFrameTime >= static_cast<double>(audio->frameCount) / audio->sampleRate;
    if (!past) {
        decoder.pastRefAudioCap = false;
    } else if (decoder.playing && !decoder.pastRefAudioCap) {
        decoder.pastRefAudioCap = true;
        AddStatus(player.statusText, kRefAudioCapText);
    }
}

// Playback met the end of the picture before the video's length: the file
// was cut short or taken away while it played. Said once; the transport
// and the events play on.
void NameEarlyEnd(VideoPlayer& player, VideoDecoder& decoder) {
    if (decoder.endNamed || !(player.currentFrameTime + 1.0f < player.duration)) return;
    decoder.endNamed = true;
    std::error_code error;
    const bool present = std::filesystem::exists(decoder.path, error);
    const std::string name = std::filesystem::path(decoder.path).filename().string();
    if (!present) {
        std::printf("[Video] went missing while playing (%s)\n", decoder.path.c_str());
        player.statusText = "Video missing: " + name + " \u2014 the events play on";
    } else {
        const std::string at = VideoClockText(std::max(0.0f, player.currentFrameTime));
        std::printf("[Video] ended early at %s (%s)\n", at.c_str(), decoder.path.c_str());
        player.statusText = "Video ended early at " + at + ": " + name + " \u2014 the events play on";
    }
    std::fflush(stdout);
}

void Landed(VideoPlayer& player, VideoDecoder& decoder) {
    decoder.landedTarget = decoder.pendingTarget;
    decoder.landedFrameTime = player.currentFrameTime;
    decoder.pendingTarget = -1.0f;
}

// Decodes toward the pending target within `budget` seconds; true when the
// target is done (shown, or the stream ended). Decoder lock held.
bool DecodeToTarget(VideoPlayer& player, VideoDecoder& decoder, double budget) {
    if (decoder.pendingTarget < 0.0f) return true;
    const double start = ClockSeconds();
    const float tol = Tolerance(player.fps);
    bool haveFrame = false;
    double lastTime = 0.0;
    for (int decoded = 0;; ++decoded) {
        double time = 0.0;
        if (!DecodeNextFfmpegFrame(decoder.video, time)) {
            if (haveFrame) ShowFrame(player, decoder, lastTime);
            Landed(player, decoder);
            decoder.awaitingLanding = false;
            return true;
        }
        ++decoder.framesDecoded;
        haveFrame = true;
        lastTime = time;
        if (decoder.awaitingLanding) {
            decoder.awaitingLanding = false;
            const float previous = decoder.lastLandingTime;
            decoder.lastLandingTime = static_cast<float>(time);
            // Quick backward scrubbing shows each landing at once, never a
            // later frame on the way to the target.
            if (decoder.fastBackwardScrub && std::fabs(time - previous) > 0.001) {
                ShowFrame(player, decoder, time);
            }
        }
        if (time + tol >= decoder.pendingTarget) {
            ShowFrame(player, decoder, time);
            Landed(player, decoder);
            return true;
        }
        if (ClockSeconds() - start >= budget || decoded + 1 >= 4000) {
            if (!decoder.scrubBackward) ShowFrame(player, decoder, time);
            return false;
        }
    }
}

}  // namespace

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { Close(); }

bool VideoPlayer::Load(const char* path) {
    Close();
    if (device == nullptr) {
        std::printf("[Video] load failed: no GPU device (%s)\n", path);
        std::fflush(stdout);
        return false;
    }
    decoder = std::make_unique<VideoDecoder>();
    decoder->device = device;
    decoder->path = path;
    loaded = false;

    FfmpegVideo& video = decoder->video;
    if (!OpenFfmpegVideo(video, path)) {
        Close();
        return false;
    }
    width = video.width;
    height = video.height;
    fps = video.fps;
    duration = video.duration;
    decoder->rgbaBuffer.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);

    if (const unsigned long code = device->CreateTarget(width, height); code != 0) {
        std::printf("[Video] CreateTexture2D failed hr=0x%08lX\n", code);
        std::fflush(stdout);
        Close();
        return false;
    }
    decoder->targetMade = true;
    frameView = device->View();
    loaded = true;
    currentFrameTime = -1.0f;

    double time = 0.0;
    if (!DecodeNextFfmpegFrame(video, time)) {
        std::printf("[Video] FFmpeg: first frame decode failed (%s)\n", path);
        std::fflush(stdout);
        Close();
        return false;
    }
    ++decoder->framesDecoded;
    ShowFrame(*this, *decoder, time);
    decoder->usingFfmpeg = true;
    std::printf("[Video] loaded via FFmpeg (%s) %dx%d %.2ffps %.2fs (%s)\n", video.decoderName.c_str(), width, height,
                static_cast<double>(fps), static_cast<double>(duration), path);
    std::fflush(stdout);
    LoadRefAudio(path);
    return true;
}

void VideoPlayer::Close() {
    ClearRefAudio();
    if (decoder != nullptr) {
        av_frame_free(&decoder->taken);
        CloseFfmpegVideo(decoder->video);
        if (decoder->targetMade && decoder->device != nullptr) decoder->device->ReleaseTarget();
        decoder.reset();
    }
    frameView = nullptr;
    loaded = false;
    statusText.clear();
    currentFrameTime = -1.0f;
    duration = 0.0f;
    fps = 0.0f;
    width = height = 0;
}

void VideoPlayer::Play() {
    if (!loaded || decoder == nullptr) return;
    decoder->playing = true;
    decoder->playStartClock = ClockSeconds();
    decoder->playStartPosition =
        decoder->pendingTarget >= 0.0f ? decoder->pendingTarget : std::max(0.0f, currentFrameTime);
    decoder->pendingTarget = -1.0f;
}

void VideoPlayer::Pause() {
    if (!loaded || decoder == nullptr) return;
    decoder->playing = false;
}

void VideoPlayer::FollowClock(float timelineTime) {
    if (!loaded || decoder == nullptr || !decoder->playing) return;
    decoder->playStartClock = ClockSeconds();
    decoder->playStartPosition = std::clamp(timelineTime - timelineOffset, 0.0f, duration);
}

void VideoPlayer::Seek(float timelineTime) {
    if (!loaded || decoder == nullptr) return;
    VideoDecoder& d = *decoder;
    const float a = std::clamp(timelineTime - timelineOffset, 0.0f, duration);
    // The shown frame answers every target it would land on, (t - tol,
    // t + tol], so frames off the rate's grid (a stream that starts late, a
    // variable rate, drift far into a file) are not decoded again each frame.
    const float tol = Tolerance(fps);
    if (currentFrameTime >= 0.0f && a > currentFrameTime - tol && a <= currentFrameTime + tol) return;
    if (d.pendingTarget < 0.0f && d.landedTarget >= 0.0f && std::fabs(a - d.landedTarget) <= 0.0001f &&
        currentFrameTime == d.landedFrameTime) {
        return;
    }

    std::lock_guard<std::mutex> lock(d.mutex);
    const double now = ClockSeconds();
    const bool sameTarget = d.pendingTarget >= 0.0f && std::fabs(a - d.pendingTarget) <= 0.0001f;
    if (!sameTarget) {
        d.scrubBackward = currentFrameTime >= 0.0f && a < currentFrameTime - 0.0001f;
        d.fastBackwardScrub = d.scrubBackward && now - d.lastSeekClock < 0.3;
        d.lastSeekClock = now;
        const float ahead = a - currentFrameTime;
        // A frame waiting for the clock means the decoder stands past it.
        const bool forwardWindow = d.aheadTime < 0.0 && currentFrameTime >= 0.0f && ahead >= 0.0f && ahead < 5.0f;
        if (!forwardWindow) {
            d.awaitingLanding = true;
            RepositionFfmpegVideo(d.video, a);
            ++d.repositions;
            d.aheadTime = -1.0;
            d.damageFramesLeft = 0;
        }
    }
    d.pendingTarget = a;
    DecodeToTarget(*this, d, 0.010);
    if (d.playing) {
        d.playStartClock = ClockSeconds();
        d.playStartPosition = std::max(0.0f, currentFrameTime);
    }
}

float VideoPlayer::Tick() {
    FreeRetiredRefAudio();
    if (!loaded || decoder == nullptr) return timelineOffset + currentFrameTime;
    VideoDecoder& d = *decoder;
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.playing) {
        if (d.pendingTarget >= 0.0f) DecodeToTarget(*this, d, 0.008);
        NoteRefAudioCap(*this, d);
        return timelineOffset + currentFrameTime;
    }
    const float target = std::min(duration, d.playStartPosition + static_cast<float>(ClockSeconds() - d.playStartClock));
    const float tol = Tolerance(fps);
    const float frame = FrameSeconds(fps);
    if (d.taken == nullptr) d.taken = av_frame_alloc();
    bool took = false;
    for (int i = 0; i < 16 && target > currentFrameTime + tol; ++i) {
        double time = d.aheadTime;
        if (time < 0.0) {
            const long damaged = d.video.damagedPackets;
            const double before = d.video.lastFrameTime;
            if (!DecodeNextFfmpegFrame(d.video, time)) {
                d.playing = false;  // the end of the video, or a decode error: stay on the last good frame
                NameEarlyEnd(*this, d);
                break;
            }
            ++d.framesDecoded;
            if (d.video.damagedPackets != damaged)
                d.damageFramesLeft = 2 + (d.video.codecContext != nullptr ? d.video.codecContext->has_b_frames : 0);
            if (d.damageFramesLeft > 0) {
                if (NameDamage(*this, d, currentFrameTime >= 0.0f ? before : -1.0, time))
                    d.damageFramesLeft = 0;
                else
                    --d.damageFramesLeft;
            }
        }
        // Never a frame from the future: past damage the next picture may
        // lie seconds on; the last good frame holds until the clock gets
        // there.
        if (time > static_cast<double>(target + frame)) {
            d.aheadTime = time;
            break;
        }
        d.aheadTime = -1.0;
        currentFrameTime = static_cast<float>(time);
        if (d.taken != nullptr) {
            av_frame_unref(d.taken);
            took = av_frame_ref(d.taken, d.video.frame) >= 0;
        }
    }
    if (took) ShowFrame(*this, d, currentFrameTime, d.taken);
    // A variable-rate file's last frame can sit at its duration itself, so
    // no decode ever fails there: the clock reaching the end with the last
    // frame due ends playback too.
    if (d.playing && target >= duration && target <= currentFrameTime + tol) d.playing = false;
    NoteRefAudioCap(*this, d);
    return timelineOffset + currentFrameTime;
}

}  // namespace korvel
