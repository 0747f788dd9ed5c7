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
std::atomic<float> RefAudioGain{1.0f};
std::size_t RefAudioCapBytes = kRefAudioCapBytes;
RefAudioWorkerState RefAudioWorker;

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

// A text already waiting is not added twice (the sound's limit found at load
// while playback runs past it).
void AddStatus(std::string& status, const std::string& text) {
    if (status.find(text) != std::string::npos) return;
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

// Key frames a seek into damage steps back for the frame before it, and the
// frames decoded from each.
constexpr int kLastGoodRounds = 8;
constexpr int kLastGoodDecodes = 2000;

// Uploads video.frame, or `source` when given, as the frame of `time`.
void ShowFrame(VideoPlayer& player, VideoDecoder& decoder, double time, const AVFrame* source = nullptr) {
    FfmpegVideo& video = decoder.video;
    if (ScaleFfmpegFrame(video, video.scaler, decoder.rgbaBuffer.data(), player.width, player.height, source)) {
        decoder.device->Upload(decoder.rgbaBuffer.data(), player.width, player.height);
    }
    player.currentFrameTime = static_cast<float>(time);
}

// Keeps what playback found lost to damage, from the first missing frame to
// the first good one; a stretch found again replaces its record.
void RecordStretch(VideoPlayer& player, VideoDecoder& decoder, double from, double to) {
    const double frame = FrameSeconds(player.fps);
    for (VideoDecoder::DamagedStretch& known : decoder.damage) {
        if (std::fabs(known.from - from) < frame || std::fabs(known.to - to) < frame) {
            known = {std::min(known.from, from), to};
            return;
        }
    }
    decoder.damage.push_back({from, to});
}

// After each frame decoded: a refusal of the decoder waits until the frames
// show its gap (a decoder that reorders still hands out earlier frames), or
// until a frame past it comes without one (the decoder hid the damage).
void NoteDecoded(VideoPlayer& player, VideoDecoder& decoder, double before, double time) {
    const bool sequential = decoder.sequential;
    decoder.sequential = true;
    if (decoder.video.damagedPackets != decoder.damageSeen) {
        decoder.damageSeen = decoder.video.damagedPackets;
        if (decoder.damagePendingFrom < 0.0) decoder.damagePendingFrom = decoder.video.keyWaitFrom;
    }
    if (decoder.damagePendingFrom < 0.0) return;
    const double frame = FrameSeconds(player.fps);
    if (sequential && time - before > 1.5 * frame) {
        RecordStretch(player, decoder, before + frame, time);
        decoder.damagePendingFrom = -1.0;
    } else if (time >= decoder.damagePendingFrom + 0.5 * frame) {
        decoder.damagePendingFrom = -1.0;
    }
}

// While playing: a damaged stretch is said as the play clock enters it, once
// per entry and again on every play, in the status and the log.
void SayStretchEntered(VideoPlayer& player, VideoDecoder& decoder, double clock) {
    const double tol = Tolerance(player.fps);
    int inside = -1;
    for (std::size_t i = 0; i < decoder.damage.size(); ++i)
        if (clock >= decoder.damage[i].from - tol && clock < decoder.damage[i].to - tol) inside = static_cast<int>(i);
    if (inside >= 0 && inside != decoder.stretchSaid) {
        const VideoDecoder::DamagedStretch& s = decoder.damage[static_cast<std::size_t>(inside)];
        const std::string text = "Damaged video from " + VideoClockText(s.from) + " to " + VideoClockText(s.to);
        std::printf("[Video] %s (%s)\n", text.c_str(), decoder.path.c_str());
        std::fflush(stdout);
        AddStatus(player.statusText, text);
    }
    decoder.stretchSaid = inside;
}

// Playback ran past the end of a sound track cut at the cap: what plays
// there is silent, so it is said each time playback enters that stretch,
// by crossing into it or by starting there.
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

// A seek landed past its target by more than a frame after damage, with no
// frame of its own before it: key frame by key frame further back, the last
// frame the damage left before the target. It is shown and the decoder
// stands past the damage, the landing waiting in video.frame. False when no
// key frame within reach gives one.
bool ShowLastGoodFrame(VideoPlayer& player, VideoDecoder& decoder, double target, double landing) {
    FfmpegVideo& video = decoder.video;
    const double frame = FrameSeconds(player.fps);
    double from = target;
    bool moved = false;
    for (int round = 0; round < kLastGoodRounds; ++round) {
        from = KeyFrameBefore(video, from);
        if (from < 0.0) break;
        moved = true;
        RepositionFfmpegVideo(video, from);
        ++decoder.repositions;
        decoder.sequential = false;
        bool kept = false;
        double keptTime = 0.0;
        for (int decoded = 0; decoded < kLastGoodDecodes; ++decoded) {
            double time = 0.0;
            if (!DecodeNextFfmpegFrame(video, time)) break;
            ++decoder.framesDecoded;
            decoder.sequential = true;
            if (time >= landing - 0.5 * frame) {
                // The landing again: the frame before it is the last the
                // damage left, unless this key frame was damaged too.
                if (!kept) break;
                ShowFrame(player, decoder, keptTime, decoder.taken);
                decoder.aheadTime = time;
                decoder.damageSeen = video.damagedPackets;
                decoder.damagePendingFrom = -1.0;
                RecordStretch(player, decoder, keptTime + frame, time);
                return true;
            }
            if (time > target + 0.5 * frame) break;
            // Frames a reordering decoder still hands out after refusing
            // the damage are whole: they came from packets before it.
            av_frame_unref(decoder.taken);
            kept = av_frame_ref(decoder.taken, video.frame) >= 0;
            keptTime = time;
        }
    }
    // None found: the decoder goes back to stand past the landing, which
    // waits there while the frame shown stays.
    decoder.aheadTime = -1.0;
    if (!moved) {
        decoder.aheadTime = landing;
        return false;
    }
    RepositionFfmpegVideo(video, landing);
    ++decoder.repositions;
    decoder.sequential = false;
    for (int decoded = 0; decoded < kLastGoodDecodes; ++decoded) {
        double time = 0.0;
        if (!DecodeNextFfmpegFrame(video, time)) break;
        ++decoder.framesDecoded;
        if (time >= landing - 0.5 * frame) {
            decoder.aheadTime = time;
            break;
        }
    }
    decoder.damageSeen = video.damagedPackets;
    decoder.damagePendingFrom = -1.0;
    return false;
}

// Decodes toward the pending target within `budget` seconds; true when the
// target is done (shown, or the stream ended). A frame more than a frame past
// the target (the picture after damage, a long frame) is never shown: the
// frame before it stays and it waits for the play clock. Decoder lock held.
bool DecodeToTarget(VideoPlayer& player, VideoDecoder& decoder, double budget) {
    if (decoder.pendingTarget < 0.0f) return true;
    const double start = ClockSeconds();
    const float tol = Tolerance(player.fps);
    const double frame = FrameSeconds(player.fps);
    const double target = decoder.pendingTarget;
    if (decoder.taken == nullptr) decoder.taken = av_frame_alloc();
    bool haveFrame = false;
    double lastTime = 0.0;
    const long damagedBefore = decoder.video.damagedPackets;
    for (int decoded = 0;; ++decoded) {
        double time = 0.0;
        const double before = decoder.video.lastFrameTime;
        if (!DecodeNextFfmpegFrame(decoder.video, time)) {
            if (haveFrame) ShowFrame(player, decoder, lastTime, decoder.taken);
            Landed(player, decoder);
            decoder.awaitingLanding = false;
            return true;
        }
        ++decoder.framesDecoded;
        NoteDecoded(player, decoder, before, time);
        const bool ahead = time > target + frame;
        if (decoder.awaitingLanding) {
            decoder.awaitingLanding = false;
            const float previous = decoder.lastLandingTime;
            decoder.lastLandingTime = static_cast<float>(time);
            // Quick backward scrubbing shows each landing at once, never a
            // later frame on the way to the target.
            if (decoder.fastBackwardScrub && !ahead && std::fabs(time - previous) > 0.001) {
                ShowFrame(player, decoder, time);
            }
        }
        if (time + tol >= target) {
            if (!ahead) {
                ShowFrame(player, decoder, time);
            } else if (haveFrame) {
                ShowFrame(player, decoder, lastTime, decoder.taken);
                decoder.aheadTime = time;
            } else if (decoder.video.damagedPackets == damagedBefore) {
                // Nothing before it to hold: a picture that starts late.
                ShowFrame(player, decoder, time);
            } else {
                ShowLastGoodFrame(player, decoder, target, time);
            }
            Landed(player, decoder);
            return true;
        }
        if (decoder.taken != nullptr) {
            av_frame_unref(decoder.taken);
            haveFrame = av_frame_ref(decoder.taken, decoder.video.frame) >= 0;
            lastTime = time;
        }
        if (ClockSeconds() - start >= budget || decoded + 1 >= 4000) {
            if (!decoder.scrubBackward && haveFrame) ShowFrame(player, decoder, time, decoder.taken);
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
    // The next play says again what it meets, also where it stands now.
    decoder->stretchSaid = -1;
    decoder->pastRefAudioCap = false;
}

bool VideoPlayer::ShowsTime(float timelineTime) const {
    if (!loaded || decoder == nullptr) return true;
    const float t = timelineTime - timelineOffset;
    const float tol = Tolerance(fps);
    if (std::fabs(currentFrameTime - t) <= tol) return true;
    // The last frame before one that waits for the clock (the picture after
    // damage, a long frame): nothing nearer is there to show.
    if (decoder->aheadTime >= 0.0 && currentFrameTime <= t + tol && t < decoder->aheadTime - tol) return true;
    for (const VideoDecoder::DamagedStretch& s : decoder->damage)
        if (t >= s.from - tol && t < s.to - tol && currentFrameTime < s.from && currentFrameTime <= t + tol)
            return true;
    return false;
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
            d.sequential = false;
            d.damageSeen = d.video.damagedPackets;
            d.damagePendingFrom = -1.0;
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
            const double before = d.video.lastFrameTime;
            if (!DecodeNextFfmpegFrame(d.video, time)) {
                d.playing = false;  // the end of the video, or a decode error: stay on the last good frame
                NameEarlyEnd(*this, d);
                break;
            }
            ++d.framesDecoded;
            NoteDecoded(*this, d, before, time);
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
    SayStretchEntered(*this, d, target);
    NoteRefAudioCap(*this, d);
    return timelineOffset + currentFrameTime;
}

}  // namespace korvel
