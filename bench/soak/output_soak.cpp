// The live output kept playing for a long time, for the side-by-side loss
// run (scripts/output_loss.sh): the real engine mixing a project of many
// voices through the render-ahead thread and the PulseAudio stream, with a
// steady tone on top so that every gap the server fills with silence shows
// in a recording of the sink's monitor. The same binary reads such a
// recording back and says how much of it was silence.
//
//   korvel_output_soak play SECONDS EVENTS
//   korvel_output_soak gaps FILE...   (mono float32 at 48 kHz)
//   korvel_output_soak tone SECONDS FILE   (the peer's input: the same tone,
//                                           stereo float32 at 48 kHz)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../mix_fixture.h"
#include "dsp/limiter.h"
#include "playback/audio_output.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;

// Voices of 0.5 to 1.5 s, half of them stereo, spread over the whole run,
// with noise of their own: the live mix's work of a built project.
void FillEngine(PlaybackEngine& engine, double seconds, int events) {
    PrepareVoices(engine, kRate, events);
    bench::NoiseDraw draw;
    for (int k = 0; k < events; ++k) {
        const float duration = 0.5f + draw();
        Voice voice = bench::NoiseVoice(k, duration, draw() * static_cast<float>(seconds), kRate, draw);
        AppendVoice(engine, std::move(voice), 0.04f, 0.05f);
    }
    engine.ready.store(true);
    PrepareLimiterSettings(engine.limiter, kRate);
}

int Play(double seconds, int events) {
    auto engine = std::make_unique<PlaybackEngine>();
    SetPlaybackSampleRate(*engine, kRate);
    FillEngine(*engine, seconds, events);
    PlaybackEngine* e = engine.get();
    double phase = 0.0;  // the render-ahead thread's own
    // Playing from the stream's first frame: a start while the stream runs
    // drops what the server holds, a gap that is no loss.
    LocatePlayback(*e, 0.0);
    SetEnginePlaying(*e, true);
    AudioOutput output;
    StartAudioOutput(
        output,
        [e, &phase](float* left, float* right, std::uint32_t n) {
            MixPlaybackBlock(*e, left, right, n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const float tone = 0.1f * static_cast<float>(std::sin(phase));
                phase += 2.0 * M_PI * 440.0 / kRate;
                left[i] += tone;
                right[i] += tone;
            }
            if (phase > 2.0 * M_PI * 1e6) phase = std::fmod(phase, 2.0 * M_PI);
        },
        &e->transport, kRate, [e] { return EngineOutputStamp(*e); });
    if (!output.open) {
        std::printf("[soak] no output: %s\n", output.statusText.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    SetEnginePlaying(*e, false);
    std::printf("[soak] played %.0f s of %d voices: %u dropouts counted, real-time %s\n", seconds, events,
                output.underflows.load(), output.realtimeRefused.load()  ? "refused"
                : output.realtimeByKit.load() ? "granted by RealtimeKit"
                                              : "granted");
    ShutDownAudioOutput(output);
    return 0;
}

// Silence in a recording of a tone: runs of exact zeros of at least half a
// millisecond, between the first sound and the last.
int Gaps(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::printf("[soak] cannot read %s\n", path);
        return 1;
    }
    std::vector<float> samples;
    std::vector<float> chunk(1 << 16);
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), sizeof(float), chunk.size(), f)) > 0)
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
    std::fclose(f);
    auto silent = [](float s) { return std::fabs(s) < 1e-7f; };
    const auto first = std::find_if_not(samples.begin(), samples.end(), silent);
    const auto last = std::find_if_not(samples.rbegin(), samples.rend(), silent).base();
    if (first >= last) {
        std::printf("[soak] %s: no sound\n", path);
        return 1;
    }
    constexpr std::size_t kShortest = kRate / 2000;
    std::size_t lost = 0;
    std::size_t gaps = 0;
    std::size_t longest = 0;
    std::string listed;
    for (auto it = first; it < last;) {
        if (!silent(*it)) {
            ++it;
            continue;
        }
        const auto end = std::find_if_not(it, last, silent);
        const auto run = static_cast<std::size_t>(end - it);
        if (run >= kShortest) {
            lost += run;
            ++gaps;
            longest = std::max(longest, run);
            if (gaps <= 20) {
                char gap[48];
                std::snprintf(gap, sizeof gap, " %.1fs:%zums", static_cast<double>(it - first) / kRate,
                              1000 * run / kRate);
                listed += gap;
            }
        }
        it = end;
    }
    const double played = static_cast<double>(last - first) / kRate;
    std::printf("[soak] %s: %.1f s played, %zu gaps, %.3f s silent (%.4f %% lost), longest gap %.1f ms\n", path,
                played, gaps, static_cast<double>(lost) / kRate, 100.0 * static_cast<double>(lost) / (last - first),
                1000.0 * static_cast<double>(longest) / kRate);
    if (!listed.empty()) std::printf("[soak]   gaps (at:length):%s\n", listed.c_str());
    return 0;
}

int Tone(double seconds, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::printf("[soak] cannot write %s\n", path);
        return 1;
    }
    std::vector<float> block(2 * 4800);
    const auto total = static_cast<std::int64_t>(seconds * kRate);
    for (std::int64_t start = 0; start < total; start += 4800) {
        for (std::size_t i = 0; i < 4800; ++i) {
            const auto t = static_cast<double>(start + static_cast<std::int64_t>(i)) / kRate;
            block[2 * i] = block[2 * i + 1] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * t));
        }
        if (std::fwrite(block.data(), sizeof(float), block.size(), f) != block.size()) {
            std::fclose(f);
            return 1;
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "play") == 0) return korvel::Play(std::atof(argv[2]), std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "gaps") == 0) {
        int result = 0;
        for (int i = 2; i < argc; ++i) result |= korvel::Gaps(argv[i]);
        return result;
    }
    if (argc >= 4 && std::strcmp(argv[1], "tone") == 0) return korvel::Tone(std::atof(argv[2]), argv[3]);
    std::printf("usage: korvel_output_soak play SECONDS EVENTS | gaps FILE... | tone SECONDS FILE\n");
    return 2;
}
