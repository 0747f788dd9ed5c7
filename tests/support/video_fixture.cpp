/*
 * Writes small synthetic videos through libavformat and libavcodec, and alters files written that
 * way. WriteTestVideo configures a Writer that owns every libav object, then for each picture
 * fills a frame with FillFrame, encodes and muxes it through Drain, and has the AudioTrack write
 * the sound up to that frame's end, so the two streams interleave in time in the file.
 * DamageTestVideo finds the byte span of the packets in a time range and overwrites it with seeded
 * noise. ShiftTestVideoSoundStamp stream-copies a file into Matroska with one sound packet's stamp
 * moved. ReadFrameIndex reads back the stripe code FillFrame draws.
 */
#include "support/video_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace korvel::test {
namespace {

// Owns each libav object of one write; the destructor frees them in whatever state the setup
// reached, so each early `return false` in WriteTestVideo releases everything.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // When set, each video packet is stated as one tick long. That tick is 1 ms, because frameMs
    // also turns on millisecond time stamps.
    bool tickDurations = false;
    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format != nullptr) {
            // The context does not close its I/O handle, so the file opened by avio_open is closed
            // here first, before the context is freed.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Sends one frame, or null to flush, and muxes every packet the encoder then has ready. EAGAIN
// means the encoder wants more input and EOF means a flush has finished; both count as success.
bool Drain(Writer& w, AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    if (avcodec_send_frame(codec, frame) < 0) return false;
    while (true) {
        const int r = avcodec_receive_packet(codec, w.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // The muxer may replace the stream's time base when it writes the header, so stamps are
        // converted from the codec's base to the stream's each time.
        av_packet_rescale_ts(w.packet, codec->time_base, stream->time_base);
        // A length of 0 would be filled in from the rate: one tick instead.
        if (w.tickDurations && codec == w.video) w.packet->duration = 1;
        w.packet->stream_index = stream->index;
        if (av_interleaved_write_frame(w.format, w.packet) < 0) return false;
    }
}

void FillFrame(AVFrame* f, const TestVideoSpec& spec, int index) {
    // The encoder may still hold a reference to the previous frame's buffers, so the frame is made
    // writable before it is overwritten.
    av_frame_make_writable(f);
    auto luma = [](int r, int g, int b) { return static_cast<std::uint8_t>(16 + (66 * r + 129 * g + 25 * b + 128) / 256); };
    auto cb = [](int r, int g, int b) { return static_cast<std::uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256); };
    auto cr = [](int r, int g, int b) { return static_cast<std::uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256); };
    const bool flash = std::find(spec.flashFrames.begin(), spec.flashFrames.end(), index) != spec.flashFrames.end();
    // The bar moves 2 pixels per frame and wraps around. At width 64, frame 35 starts it at x 6,
    // and it spans 64 / 8 = 8 pixels, so x 6 to 13.
    const int barFrom = index * 2 % spec.width;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            std::uint8_t value;
            if (flash) {
                value = 235;
            } else if (spec.movingBar) {
                value = x >= barFrom && x < barFrom + spec.width / 8 ? 120 : 30;
            } else if (spec.solidColour) {
                value = luma(spec.rgb[0], spec.rgb[1], spec.rgb[2]);
            } else {
                // Eight equal stripes, with bit 7 on the left. At width 64, x 0 to 7 show bit 7
                // and x 56 to 63 show bit 0, so frame 5 (00000101) lights the sixth and eighth
                // stripes at 235 and leaves the rest at 16.
                const int bit = 7 - x * 8 / spec.width;
                value = ((index >> bit) & 1) ? 235 : 16;
            }
            f->data[0][y * f->linesize[0] + x] = value;
        }
    }
    // Chroma 128 is neutral, so every picture except a solid colour stays grey.
    for (int y = 0; y < spec.height / 2; ++y) {
        for (int x = 0; x < spec.width / 2; ++x) {
            const int r = spec.rgb[0], g = spec.rgb[1], b = spec.rgb[2];
            const bool coloured = spec.solidColour && !flash && !spec.movingBar;
            f->data[1][y * f->linesize[1] + x] = coloured ? cb(r, g, b) : 128;
            f->data[2][y * f->linesize[2] + x] = coloured ? cr(r, g, b) : 128;
        }
    }
}

// The tone (or beeps) written block by block as the picture advances.
struct AudioTrack {
    Writer& w;
    const TestVideoSpec& spec;
    AVFrame* block = nullptr;
    // The count of samples already sent, which is also the index of the next one.
    std::int64_t written = 0;
    ~AudioTrack() { av_frame_free(&block); }

    // For example, 30 frames at 10 / 1 fps give 3 s of sound when toneSeconds is 0.
    double Seconds() const {
        return spec.toneSeconds > 0 ? spec.toneSeconds : static_cast<double>(spec.frames) * spec.fpsDivisor / spec.fps;
    }
    bool Open() {
        block = av_frame_alloc();
        return block != nullptr;
    }
    // Returns a value in 16-bit units. With beepPeriod 1 s, t = 1.52 gives fmod 0.52 − 0.5 = 0.02,
    // which lies inside the 0.05 s beep, so the tone sounds; t = 1.6 gives 0.1 and is silent. The
    // first half of each period is negative and also silent.
    double Sample(std::int64_t index) const {
        const double t = static_cast<double>(index) / spec.toneRate;
        if (spec.beepPeriod > 0) {
            const double into = std::fmod(t, spec.beepPeriod) - 0.5 * spec.beepPeriod;
            if (into < 0.0 || into >= kTestBeepSeconds) return 0.0;
        }
        return spec.toneAmplitude * std::sin(2.0 * M_PI * 440.0 * t);
    }
    // Writes full blocks up to `seconds`, capped at the track's total length. At 48 kHz with
    // 1024-sample blocks, a call for 0.1 s targets 4800 samples and writes 4 blocks (4096); the
    // remaining 704 wait for a later call, or for the final call that reaches the total.
    bool WriteUntil(double seconds) {
        const std::int64_t total = static_cast<std::int64_t>(Seconds() * spec.toneRate);
        const std::int64_t until = std::min(total, static_cast<std::int64_t>(seconds * spec.toneRate));
        // When the encoder reports no fixed frame size, blocks of 1024 samples are used.
        const int size = w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
        // Whole blocks only, but for the last: an encoder of fixed frames
        // takes a short block only at the end.
        while (written < until && (until - written >= size || until == total)) {
            block->format = w.audio->sample_fmt;
            block->sample_rate = spec.toneRate;
            // av_frame_unref at the end of each pass resets the format, rate and layout, so they
            // are set again before every new buffer.
            if (av_channel_layout_copy(&block->ch_layout, &w.audio->ch_layout) < 0) return false;
            block->nb_samples = static_cast<int>(std::min<std::int64_t>(size, total - written));
            if (av_frame_get_buffer(block, 0) < 0) return false;
            const int channels = spec.toneChannels;
            for (int i = 0; i < block->nb_samples; ++i) {
                const double v = Sample(written + i);
                // The AAC encoder takes planar float, one plane per channel, scaled here from
                // 16-bit units into [-1, 1). PCM takes interleaved int16 samples in data[0].
                if (spec.aac) {
                    for (int c = 0; c < channels; ++c)
                        reinterpret_cast<float*>(block->extended_data[c])[i] = static_cast<float>(v / 32768.0);
                } else {
                    auto* out = reinterpret_cast<std::int16_t*>(block->data[0]);
                    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<std::int16_t>(v);
                }
            }
            // Stamps are in samples, because the audio time base is 1 / toneRate. A toneStartMs of
            // 250 at 48 kHz adds 12000.
            block->pts = written + static_cast<std::int64_t>(spec.toneStartMs) * spec.toneRate / 1000;
            written += block->nb_samples;
            const bool ok = Drain(w, w.audio, w.audioStream, block);
            // Releases this block's buffer so the next pass allocates a fresh one, even if the
            // encoder keeps a reference to this one.
            av_frame_unref(block);
            if (!ok) return false;
        }
        return true;
    }
};

}  // namespace

// The steps run in a fixed order: output context, stream and codec setup, opening the file,
// header, frames, flushes, trailer. Streams must be complete before avio_open and
// avformat_write_header.
bool WriteTestVideo(const std::string& path, const TestVideoSpec& spec) {
    Writer w;
    // `vp9` always selects WebM, whatever `container` says.
    if (avformat_alloc_output_context2(&w.format, nullptr, spec.vp9 ? "webm" : spec.container, path.c_str()) < 0) {
        return false;
    }
    const AVCodec* videoCodec = spec.vp9    ? avcodec_find_encoder_by_name("libvpx-vp9")
                                : spec.h264 ? avcodec_find_encoder_by_name("libx264")
                                            : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (videoCodec == nullptr) return false;
    // Times in milliseconds when frames do not sit on the rate's grid.
    const bool msTimes = spec.vp9 || spec.startMs != 0 || !spec.frameMs.empty();
    w.tickDurations = !spec.frameMs.empty();
    // With zero frames, the file gets no video stream at all, only sound.
    const bool withVideo = spec.frames > 0;
    if (withVideo) {
    w.videoStream = avformat_new_stream(w.format, nullptr);
    w.video = avcodec_alloc_context3(videoCodec);
    w.video->width = spec.width;
    w.video->height = spec.height;
    // Without millisecond stamps there is one tick per frame. For 30000 / 1001 fps the time base
    // is 1001 / 30000, and a frame's pts is its index.
    w.video->time_base = msTimes ? AVRational{1, 1000} : AVRational{spec.fpsDivisor, spec.fps};
    w.video->framerate = AVRational{spec.fps, spec.fpsDivisor};
    w.video->gop_size = spec.keyInterval;
    w.video->max_b_frames = spec.h264 ? spec.bFrames : 0;
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // A fixed quantiser of 2, given in lambda units, for the MPEG-4 and VP9 paths.
    w.video->flags |= AV_CODEC_FLAG_QSCALE;
    w.video->global_quality = FF_QP2LAMBDA * 2;
    // Containers that keep codec headers out of band require the encoder to put them in extradata.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (spec.vp9) {
        // Lossless keeps the stripes readable; no look-ahead keeps every
        // frame a shown one.
        av_opt_set(w.video->priv_data, "lossless", "1", 0);
        av_opt_set(w.video->priv_data, "deadline", "realtime", 0);
        av_opt_set(w.video->priv_data, "cpu-used", "8", 0);
        av_opt_set(w.video->priv_data, "lag-in-frames", "0", 0);
    }
    if (spec.h264) {
        // Key frames exactly every keyInterval frames, as a camera or an
        // editor writes long groups; near-lossless keeps the stripes.
        const std::string params = "keyint=" + std::to_string(spec.keyInterval) +
                                   ":min-keyint=" + std::to_string(spec.keyInterval) + ":scenecut=0:bframes=" +
                                   std::to_string(spec.bFrames) + ":log=-1";
        av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
        av_opt_set(w.video->priv_data, "x264-params", params.c_str(), 0);
        // For x264 quality is set by crf, so the fixed-quantiser settings are cleared.
        w.video->flags &= ~AV_CODEC_FLAG_QSCALE;
        w.video->global_quality = 0;
        av_opt_set(w.video->priv_data, "crf", "10", 0);
    }
    if (avcodec_open2(w.video, videoCodec, nullptr) < 0) return false;
    // Copied after avcodec_open2, so the stream's parameters include the extradata that opening
    // produced.
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
    w.videoStream->time_base = w.video->time_base;
    w.videoStream->avg_frame_rate = w.video->framerate;
    }

    if (spec.toneRate > 0) {
        const AVCodec* audioCodec = avcodec_find_encoder(spec.aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
        if (audioCodec == nullptr) return false;
        w.audioStream = avformat_new_stream(w.format, nullptr);
        w.audio = avcodec_alloc_context3(audioCodec);
        w.audio->sample_rate = spec.toneRate;
        w.audio->sample_fmt = spec.aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        if (spec.aac) w.audio->bit_rate = 128000;
        if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A layout for the channel count; for example, 2 gives stereo.
        av_channel_layout_default(&w.audio->ch_layout, spec.toneChannels);
        w.audio->time_base = AVRational{1, spec.toneRate};
        if (avcodec_open2(w.audio, audioCodec, nullptr) < 0) return false;
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
        w.audioStream->time_base = w.audio->time_base;
    }
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(w.format, nullptr) < 0) return false;

    w.packet = av_packet_alloc();
    // Declared after `w`, so it is destroyed first while the reference it holds is still valid.
    AudioTrack track{w, spec};
    if (w.audio != nullptr && !track.Open()) return false;
    if (withVideo) {
    w.frame = av_frame_alloc();
    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = spec.width;
    w.frame->height = spec.height;
    if (av_frame_get_buffer(w.frame, 0) < 0) return false;
    // The start time of the next frame in milliseconds; it is used only when msTimes is set.
    std::int64_t ms = spec.startMs;
    for (int i = 0; i < spec.frames; ++i) {
        FillFrame(w.frame, spec, i);
        w.frame->pts = msTimes ? ms : i;
        // Without frameMs each step is 1000 × divisor / fps in integer division: 100 at 10 fps,
        // and 33 at 30000 / 1001 fps. With frameMs {40, 80}, frames start at startMs, +40, +120,
        // +160 and so on.
        ms += spec.frameMs.empty() ? 1000 * spec.fpsDivisor / spec.fps : spec.frameMs[static_cast<std::size_t>(i) % spec.frameMs.size()];
        // MPEG-4 and VP9 are asked for a key frame every keyInterval frames. H.264 gets none from
        // here, because x264's own keyint settings place them.
        w.frame->pict_type =
            !spec.h264 && i % spec.keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (!Drain(w, w.video, w.videoStream, w.frame)) return false;
        // The sound up to this frame's end, so the file interleaves the two.
        const double end = msTimes ? static_cast<double>(ms) / 1000.0 : static_cast<double>(i + 1) * spec.fpsDivisor / spec.fps;
        if (w.audio != nullptr && !track.WriteUntil(end)) return false;
    }
    // A null frame flushes the encoder, writing any packets it still holds back.
    if (!Drain(w, w.video, w.videoStream, nullptr)) return false;
    }

    if (w.audio != nullptr) {
        // The rest of the sound, including the short last block that WriteUntil held back, then
        // the audio flush.
        if (!track.WriteUntil(track.Seconds())) return false;
        if (!Drain(w, w.audio, w.audioStream, nullptr)) return false;
    }
    return av_write_trailer(w.format) >= 0;
}

// Demuxes every packet and keeps the lowest start offset and the highest end offset among those
// stamped inside the range. The whole span between them is overwritten, including any container
// bytes and other packets that lie within it. The noise is seeded by the start offset, so the same
// file always gets the same bytes.
bool DamageTestVideo(const std::string& path, double fromSeconds, double toSeconds) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    std::int64_t first = -1;
    std::int64_t last = -1;
    AVPacket* packet = av_packet_alloc();
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        while (av_read_frame(format, packet) >= 0) {
            const AVStream* st = format->streams[packet->stream_index];
            // The pts is preferred and the dts used without it; a packet with neither is skipped
            // by the test below.
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double t = static_cast<double>(stamp) * av_q2d(st->time_base);
            // Only packets whose byte position the demuxer reports can be located in the file.
            if (stamp != AV_NOPTS_VALUE && packet->pos >= 0 && t >= fromSeconds && t < toSeconds) {
                if (first < 0 || packet->pos < first) first = packet->pos;
                last = std::max(last, packet->pos + packet->size);
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (first < 0) return false;
    // "r+b" updates the file in place without truncating it.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    std::mt19937 noise(static_cast<unsigned>(first));
    std::vector<char> bytes(static_cast<std::size_t>(last - first));
    for (char& b : bytes) b = static_cast<char>(noise() & 0xFF);
    const bool ok = std::fseek(file, static_cast<long>(first), SEEK_SET) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Stream-copies into a Matroska file beside the original and renames it over the original only
// when every step succeeded and a packet was shifted. Otherwise the copy is deleted and the
// original is kept.
bool ShiftTestVideoSoundStamp(const std::string& path, double atSeconds, double shiftSeconds) {
    const std::string moved = path + ".moved.mkv";
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return false;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    bool shifted = false;
    // Each step runs only while the steps before it succeeded.
    bool ok = packet != nullptr && avformat_find_stream_info(in, nullptr) >= 0 &&
              avformat_alloc_output_context2(&out, nullptr, "matroska", moved.c_str()) >= 0;
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        ok = stream != nullptr && avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            // A zero tag lets the Matroska muxer choose its own, because a tag taken from the
            // input's container may not be valid in Matroska.
            stream->codecpar->codec_tag = 0;
            stream->time_base = in->streams[i]->time_base;
        }
    }
    ok = ok && avio_open(&out->pb, moved.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    while (ok && av_read_frame(in, packet) >= 0) {
        const AVStream* from = in->streams[packet->stream_index];
        // A packet without a pts counts as −1 s.
        const double t = packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(from->time_base) : -1.0;
        if (!shifted && from->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && t >= atSeconds) {
            // The presentation stamp only: the muxer keeps the decoding
            // order, and Matroska stores the presentation stamp.
            packet->pts += static_cast<std::int64_t>(std::llround(shiftSeconds / av_q2d(from->time_base)));
            shifted = true;
        }
        // The output stream's time base can change at write_header, so every packet is rescaled.
        av_packet_rescale_ts(packet, from->time_base, out->streams[packet->stream_index]->time_base);
        // The input's byte position means nothing in the new file.
        packet->pos = -1;
        // av_write_frame keeps the input's packet order instead of re-interleaving it.
        ok = av_write_frame(out, packet) >= 0;
        av_packet_unref(packet);
    }
    if (ok) ok = av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    avformat_close_input(&in);
    if (out != nullptr) {
        if (out->pb != nullptr) avio_closep(&out->pb);
        avformat_free_context(out);
    }
    ok = ok && shifted && std::rename(moved.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(moved.c_str());
    return ok;
}

// Reads the red byte of the middle row at the centre of each of the eight stripes: x = (2·bit + 1)
// · width / 16, which is 2, 6, 10 … 58 at width 64. The threshold of 128 splits the stripe levels
// 16 and 235. The first stripe read becomes the most significant bit.
int ReadFrameIndex(const std::uint8_t* rgba, int width, int height) {
    int index = 0;
    const int y = height / 2;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = (2 * bit + 1) * width / 16;
        index = index * 2 + (rgba[(static_cast<std::size_t>(y) * width + x) * 4] > 128 ? 1 : 0);
    }
    return index;
}

}  // namespace korvel::test
