#include "picture/ref_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "picture/video_decoder.h"
#include "picture/video_player.h"
#include "platform/thread_checks.h"
#include "playback/playback_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace korvel {

namespace {

// The engine whose blocks read the track: the live output renders
// LivePlaybackEngine, and its blocks call the output hook.
const PlaybackEngine& ReadingEngine() { return LivePlaybackEngine; }

void Retire(std::shared_ptr<const VideoRefAudio> record) {
    // The mark is read after the record left publication: a block that
    // still holds it began before.
    if (record != nullptr) RefAudioWorker.retired.push_back({std::move(record), RetireMark(ReadingEngine())});
}

struct AudioDecodeState {
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~AudioDecodeState() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        swr_free(&resampler);
        avcodec_free_context(&codecContext);
        avformat_close_input(&formatContext);
    }
};

// Converts `count` input samples onto the end of `samples`, leaving out the
// first `cut` frames of what comes out.
void Convert(AudioDecodeState& s, std::vector<std::int16_t>& samples, const std::uint8_t* const* data, int count,
             std::int64_t cut) {
    const int announced = swr_get_out_samples(s.resampler, count);
    if (announced <= 0) return;
    const std::size_t before = samples.size();
    samples.resize(before + static_cast<std::size_t>(announced) * 2);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(samples.data() + before);
    const int written = swr_convert(s.resampler, &out, announced, const_cast<const std::uint8_t**>(data), count);
    const std::int64_t kept = std::max<std::int64_t>(0, written - cut);
    if (kept < written)
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(before),
                      samples.begin() + static_cast<std::ptrdiff_t>(before + static_cast<std::size_t>(written - kept) * 2));
    samples.resize(before + static_cast<std::size_t>(kept) * 2);
}

// Differences between a frame's time stamp and where the frames before it
// end that are left alone: container stamps are rounded (to 1 ms in
// Matroska), and a lost packet is longer than this.
constexpr double kPlaceTolerance = 0.010;
constexpr int kSilenceChunk = 4096;

// Silence for `count` input samples, converted in chunks so that a long
// gap never sits whole in the resampler; stops at the cap.
bool ConvertSilence(AudioDecodeState& s, std::vector<std::int16_t>& samples, std::int64_t count,
                    std::size_t capValues) {
    std::uint8_t** silence = nullptr;
    const AVSampleFormat format = s.codecContext->sample_fmt;
    const int channels = s.codecContext->ch_layout.nb_channels;
    if (av_samples_alloc_array_and_samples(&silence, nullptr, channels, kSilenceChunk, format, 0) < 0) return false;
    av_samples_set_silence(silence, 0, kSilenceChunk, channels, format);
    while (count > 0 && samples.size() < capValues) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(count, kSilenceChunk));
        Convert(s, samples, silence, chunk, 0);
        count -= chunk;
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    return true;
}

void PublishWhenDone(std::string path) {
    std::shared_ptr<VideoRefAudio> record = DecodeRefAudio(path.c_str(), RefAudioWorker.stop);
    if (record == nullptr || RefAudioWorker.stop.load()) return;
    std::printf("[Video] reference audio: %.1fs stereo 48kHz (%s)\n", static_cast<double>(record->frameCount) / 48000.0,
                path.c_str());
    std::fflush(stdout);
    // Nothing else is published while the worker runs (the UI thread cleared
    // it and joins the worker before publishing or clearing again), so there
    // is nothing to retire here.
    const VideoRefAudio* raw = record.get();
    if (record->capped) RefAudioWorker.cappedUnsaid.store(true, std::memory_order_release);
    RefAudioWorker.published = std::move(record);
    CurrentRefAudio.store(raw);
}

}  // namespace

std::shared_ptr<VideoRefAudio> DecodeRefAudio(const char* path, const std::atomic<bool>& stop, AVIOContext* io) {
    AudioDecodeState s;
    s.formatContext = OpenVideoContainer(path, io);
    if (s.formatContext == nullptr) return nullptr;
    if (avformat_find_stream_info(s.formatContext, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(s.formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) return nullptr;
    s.codecContext = avcodec_alloc_context3(codec);
    if (s.codecContext == nullptr ||
        avcodec_parameters_to_context(s.codecContext, s.formatContext->streams[stream]->codecpar) < 0) {
        return nullptr;
    }
    // Without it the decoder cannot move the stamp of a frame whose
    // priming samples it drops.
    s.codecContext->pkt_timebase = s.formatContext->streams[stream]->time_base;
    if (avcodec_open2(s.codecContext, codec, nullptr) < 0) return nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout inLayout{};
    if (s.codecContext->ch_layout.nb_channels > 0 && av_channel_layout_check(&s.codecContext->ch_layout)) {
        if (av_channel_layout_copy(&inLayout, &s.codecContext->ch_layout) < 0) return nullptr;
    } else {
        return nullptr;
    }
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int channels = inLayout.nb_channels;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_default(&inLayout, channels);
    }
    const int setUp = swr_alloc_set_opts2(&s.resampler, &stereo, AV_SAMPLE_FMT_S16, 48000, &inLayout,
                                          s.codecContext->sample_fmt, s.codecContext->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (setUp < 0 || s.codecContext->sample_rate <= 0 || swr_init(s.resampler) < 0) return nullptr;
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (s.frame == nullptr || s.packet == nullptr) return nullptr;

    auto record = std::make_shared<VideoRefAudio>();
    std::vector<std::int16_t>& samples = record->samples;
    const std::size_t capValues = RefAudioCapBytes / sizeof(std::int16_t);
    const double base = av_q2d(s.formatContext->streams[stream]->time_base);
    const int inRate = s.codecContext->sample_rate;
    const double fileSeconds = s.formatContext->duration > 0 && s.formatContext->duration != AV_NOPTS_VALUE
                                   ? static_cast<double>(s.formatContext->duration) / AV_TIME_BASE
                                   : 0.0;
    // Each frame goes where its time stamp puts it on the video's axis, so
    // that packets lost to damage leave silence instead of pulling the rest
    // of the track early. `placedTo` is where the converted frames end.
    double placedTo = 0.0;
    bool capped = false;
    // Places `frame` `gap` seconds after placedTo (cut when it overlaps).
    const auto place = [&](AVFrame* frame, double gap) {
        const double length = static_cast<double>(frame->nb_samples) / inRate;
        std::int64_t cut = 0;
        bool keep = true;
        if (gap > kPlaceTolerance) {
            // A stamp past the cap would only add silence there.
            if (placedTo + gap >= static_cast<double>(capValues / 2) / 48000.0) {
                capped = true;
            } else if (!ConvertSilence(s, samples, std::llround(gap * inRate), capValues)) {
                keep = false;
            } else {
                placedTo += gap;
            }
        } else if (gap < -kPlaceTolerance) {
            // Overlaps what is there: its head is cut, or all of it.
            keep = -gap < length;
            if (keep) {
                cut = std::llround(-gap * 48000.0);
                placedTo += gap;
            }
        }
        if (keep && !capped) {
            Convert(s, samples, frame->extended_data, frame->nb_samples, cut);
            placedTo += length;
        }
        if (capped || samples.size() >= capValues) {
            std::printf("[Video] reference audio capped at 60 min (%s)\n", path);
            std::fflush(stdout);
            capped = true;
        }
    };
    // A frame whose stamp jumps ahead waits for the next one: when that one
    // follows on from the jump (packets were lost), the gap is real; when it
    // follows on from the sound before (one stamp was damaged), the frame
    // goes where the sound ended and counts as damaged.
    AVFrame* waiting = av_frame_alloc();
    if (waiting == nullptr) return nullptr;
    struct FreeWaiting {
        AVFrame*& frame;
        ~FreeWaiting() { av_frame_free(&frame); }
    } freeWaiting{waiting};
    bool isWaiting = false;
    double waitingAt = 0.0;
    const auto placeWaiting = [&](bool trusted) {
        if (!isWaiting) return;
        isWaiting = false;
        if (!trusted) ++record->damagedStamps;
        place(waiting, trusted ? waitingAt - placedTo : 0.0);
        av_frame_unref(waiting);
    };
    while (!capped && !stop.load(std::memory_order_relaxed) && av_read_frame(s.formatContext, s.packet) >= 0) {
        if (s.packet->stream_index != stream) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.codecContext, s.packet);
        av_packet_unref(s.packet);
        if (sent < 0) continue;  // a bad packet is skipped
        while (!capped && avcodec_receive_frame(s.codecContext, s.frame) >= 0) {
            std::int64_t stamp = s.frame->best_effort_timestamp;
            if (stamp == AV_NOPTS_VALUE) stamp = s.frame->pts;
            const double at = static_cast<double>(stamp) * base;
            // A damaged stamp far past the file's end is not believed: the
            // frame follows the one before.
            const bool believed = stamp != AV_NOPTS_VALUE && base > 0.0 && (fileSeconds <= 0.0 || at <= fileSeconds + 1.0);
            if (isWaiting) {
                const double waitingEnd = waitingAt + static_cast<double>(waiting->nb_samples) / inRate;
                placeWaiting(believed && std::fabs(at - waitingEnd) <= kPlaceTolerance);
                if (capped) {
                    av_frame_unref(s.frame);
                    break;
                }
            }
            const double gap = believed ? at - placedTo : 0.0;
            if (gap > kPlaceTolerance) {
                av_frame_move_ref(waiting, s.frame);
                waitingAt = at;
                isWaiting = true;
                continue;
            }
            place(s.frame, gap);
            av_frame_unref(s.frame);
        }
    }
    // The last frame has none after it to agree with: it stays with the
    // sound before.
    if (!capped && !stop.load()) placeWaiting(false);
    if (stop.load()) return nullptr;
    record->capped = capped;
    record->frameCount = samples.size() / 2;
    if (record->frameCount == 0) return nullptr;
    return record;
}

RefAudioWorkerState::~RefAudioWorkerState() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    CurrentRefAudio.store(nullptr, std::memory_order_seq_cst);
    if (published == nullptr && retired.empty()) return;
    // Every record is out of publication now: once a block has finished
    // after this mark, or none is under way, none can be read.
    const std::uint64_t mark = RetireMark(ReadingEngine());
    while (!ReadRetireCheck(ReadingEngine()).Free(mark)) std::this_thread::yield();
}

void LoadRefAudio(const char* path) {
    ClearRefAudio();
    RefAudioWorker.stop.store(false);
    RefAudioWorker.thread = std::thread(PublishWhenDone, std::string(path));
}

void ClearRefAudio() {
    if (RefAudioWorker.thread.joinable()) {
        RefAudioWorker.stop.store(true);
        RefAudioWorker.thread.join();
    }
    // A limit met by a track that is gone is not said.
    RefAudioWorker.cappedUnsaid.store(false);
    PublishRefAudio(nullptr);
    FreeRetiredRefAudio();
}

void PublishRefAudio(std::shared_ptr<const VideoRefAudio> record) {
    KORVEL_CHECK_THREAD(ui);
    // Out of publication before it is retired: a block that starts later
    // cannot reach it.
    CurrentRefAudio.store(record.get(), std::memory_order_seq_cst);
    Retire(std::exchange(RefAudioWorker.published, std::move(record)));
}

void WaitRefAudio() {
    if (RefAudioWorker.thread.joinable()) RefAudioWorker.thread.join();
}

void FreeRetiredRefAudio() {
    KORVEL_CHECK_THREAD(ui);
    if (RefAudioWorker.retired.empty()) return;
    const RetireCheck check = ReadRetireCheck(ReadingEngine());
    std::erase_if(RefAudioWorker.retired, [&check](const RetiredRefAudio& r) { return check.Free(r.blockMark); });
}

void SetRefAudioGain(float gain) { RefAudioGain.store(gain, std::memory_order_relaxed); }

void MixRefAudio(float* left, float* right, std::uint32_t frames, double videoSeconds, int outRate) {
#if KORVEL_THREAD_CHECKS
    // A read the retire rule does not count could meet a freed record; the
    // UI thread reads safely, being the one that frees.
    if (!thread_checks::ui() && ReadRetireCheck(ReadingEngine()).idle)
        ThreadCheckFailed("reference audio read outside a block of the live engine", __FILE__, __LINE__);
#endif
    // After the block counted itself (MixPlaybackBlock does so first), and
    // sequentially consistent as that count is: a record retired after this
    // load is marked while this block is under way, and stays until it ends.
    const VideoRefAudio* audio = CurrentRefAudio.load(std::memory_order_seq_cst);
    const float gain = RefAudioGain.load(std::memory_order_relaxed);
    if (audio == nullptr || audio->frameCount < 2 || outRate <= 0 || gain <= 0.0001f) return;
    const std::int16_t* s = audio->samples.data();
    const std::int64_t count = static_cast<std::int64_t>(audio->frameCount);
    double pos = audio->sampleRate * videoSeconds;
    const double step = static_cast<double>(audio->sampleRate) / outRate;
    const double scale = static_cast<double>(gain) / 32768.0;
    for (std::uint32_t i = 0; i < frames; ++i, pos += step) {
        // Times far outside the track are skipped before the cast.
        if (!(pos >= 0.0) || pos >= static_cast<double>(count)) continue;
        const std::int64_t k = static_cast<std::int64_t>(pos);
        if (k + 1 >= count) continue;
        const double frac = pos - static_cast<double>(k);
        const double l0 = s[2 * k], l1 = s[2 * k + 2];
        const double r0 = s[2 * k + 1], r1 = s[2 * k + 3];
        left[i] += static_cast<float>((l0 + (l1 - l0) * frac) * scale);
        right[i] += static_cast<float>((r0 + (r1 - r0) * frac) * scale);
    }
}

void RefAudioOutputHook(float* left, float* right, std::uint32_t frames, double timelineSeconds, int outRate) {
    // Audio thread: the offset is the UI thread's, read whole once a block.
    const float offset = GlobalVideoPlayer.timelineOffset.load(std::memory_order_relaxed);
    MixRefAudio(left, right, frames, timelineSeconds - offset, outRate);
}

}  // namespace korvel
