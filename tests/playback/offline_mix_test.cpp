/*
 * Checks that the offline renderers (the per-voice stereo mix, WAV mixdown, stems, clips, bounce,
 * spatial layouts and the reverb bus) give the same samples as the live block mixer, and that
 * envelopes, range edges, silent voices and loudness corrections keep their rules. Each test
 * builds an engine through the shared fixture (reverb off, ready, full ramp), appends voices with
 * their fade lengths, then renders live in 480-frame blocks and offline through `MixVoiceOffline`
 * or `MixVoiceSpatial`, comparing frame by frame. `RenderVoiceForExport` supplies the per-frame
 * gain envelope and start frame that expected values are built from. Sample-exact comparison
 * relies on every voice starting on a whole frame.
 */
#include "playback/offline_mix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dsp/loudness.h"
#include "playback/export_job.h"
#include "playback/live_mixer.h"
#include "playback/playback_engine.h"
#include "playback/reverb_bus.h"
#include "playback/voice_mix.h"
#include "playback/wav_export.h"
#include "mix_engine_fixture.h"
#include "project/bounce.h"
#include "project/layer.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
// A mono voice's gain onto each side, 1/√2, so it reaches both sides alike.
constexpr float kMonoGain = 0.70710677f;
// Used to put an azimuth at a quarter turn (hard left).
constexpr float kPi = 3.1415927f;

std::unique_ptr<PlaybackEngine> MakeEngine() { return test::MakeMixEngine(kRate); }

// `seconds` of distinct, non-zero samples.
Voice RampVoice(float startTime, float seconds) {
    Voice voice;
    // Rounded, so 1.0 s gives 48,000 frames and 0.093 s gives 4,464.
    voice.frameCount = static_cast<std::int32_t>(std::lround(seconds * kRate));
    voice.samplesL.resize(static_cast<std::size_t>(voice.frameCount));
    for (std::size_t i = 0; i < voice.samplesL.size(); ++i)
        voice.samplesL[i] = 0.2f + 0.3f * static_cast<float>(i % 977) / 977.0f;
    voice.startTime = startTime;
    voice.duration = seconds;
    return voice;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Adds every voice into zeroed buffers through `MixVoiceOffline`, passing the voice's index;
// `gain` scales every voice and `startSeconds` is the timeline time of frame 0.
Stereo MixOffline(const PlaybackEngine& engine, std::int64_t frames, double startSeconds, float gain = 1.0f) {
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    for (std::size_t k = 0; k < engine.voices.size(); ++k)
        MixVoiceOffline(engine.voices[k], k, engine, out.left.data(), out.right.data(), frames, kRate, gain, startSeconds);
    return out;
}

TEST(OfflineMix, AVoiceMixedLiveOverBlocksAndOfflineGivesTheSameSamples) {
    auto engine = MakeEngine();
    // 0.25 s × 48,000 = 12,000, so the live and offline mixes both start on that frame.
    Voice voice = RampVoice(0.25f, 1.0f);  // frame 12,000 exactly
    voice.stereo = true;
    voice.samplesR = test::Sine(660.0, voice.frameCount, 0.25);
    voice.gain = 0.8f;
    voice.normGain = 0.9f;
    voice.hasIntGain = true;
    // A rising intensity curve starting at 0.3, 0.7/255 higher per point.
    for (int p = 0; p < kCurvePoints; ++p) voice.intGain[static_cast<std::size_t>(p)] = 0.3f + 0.7f * p / 255.0f;
    voice.hasDeconGain = true;
    voice.deconGain.fill(0.75f);
    // One lower point, so a curve read at the wrong index shows up.
    voice.deconGain[10] = 0.25f;
    voice.hasFillGain = true;
    voice.fillGainSpan = 0.5f;
    // Falls 0.004 per point over the fill span of 0.5 s.
    for (int p = 0; p < kFillGainPoints; ++p) voice.fillGain[static_cast<std::size_t>(p)] = 1.0f - 0.004f * p;
    AppendVoice(*engine, voice, 0.1f, 0.2f);
    engine->ready.store(true);

    // 150 blocks of 480 cover 72,000 frames; each block moves the engine's position on, so the
    // live render spans 0 to 1.5 s, as the offline mix from 0.0 does.
    constexpr std::uint32_t kBlock = 480;
    constexpr std::int64_t kFrames = 150 * kBlock;  // 1.5 s
    Stereo live{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (std::int64_t at = 0; at < kFrames; at += kBlock)
        MixPlaybackBlock(*engine, live.left.data() + at, live.right.data() + at, kBlock);
    const Stereo offline = MixOffline(*engine, kFrames, 0.0);

    double energy = 0.0;
    for (std::int64_t p = 0; p < kFrames; ++p) {
        ASSERT_NEAR(offline.left[p], live.left[p], 2e-6f) << "frame " << p;
        ASSERT_NEAR(offline.right[p], live.right[p], 2e-6f) << "frame " << p;
        // Summed only to prove below that the voice was heard.
        energy += offline.left[p] * offline.left[p];
    }
    // Without it two silent buffers would pass the comparison.
    EXPECT_GT(energy, 100.0) << "the comparison saw the voice";
}

// [SECTION] A voice ends at its duration

std::vector<std::vector<float>> MixSpatial(const PlaybackEngine& engine, const std::vector<LayerResult>& results,
                                           int layoutIndex, std::int64_t frames, float blend, bool extended) {
    // One buffer per role of the layout; the tests use index 1 for 5.1 (six roles), 2 for the
    // twelve-channel layout and 3 for AmbiX.
    const OutputLayout layout = GetOutputLayout(layoutIndex);
    std::vector<std::vector<float>> channels(layout.roles.size(), std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::size_t k = 0; k < engine.voices.size(); ++k)
        MixVoiceSpatial(engine.voices[k], k, engine, results, layout, channels, frames, kRate, 1.0f, 0.0, 0, blend,
                        extended);
    return channels;
}


// Voices whose samples run on past their duration, as scattered grains hold
// them: a mono one of 0.1 s holding 0.5 s (fade-out 0.02 s), a stereo grain
// of 0.093 s holding 0.573 s, and a plain one beside them. Every start lands
// on a whole frame, so the live mix reads each sample as it is.
std::unique_ptr<PlaybackEngine> EngineWithLongTails() {
    // Starts land on frames 12,000 (burst), 24,000 (grain) and 0 (plain); burst must end at frame
    // 4,800 of its 24,000 samples and grain at 4,464 of 27,504.
    auto engine = MakeEngine();
    // A bounced clip carries its own fades: no engine fade silences its
    // samples past its end, only the end itself does.
    Voice burst = RampVoice(0.25f, 0.5f);
    burst.duration = 0.1f;
    burst.ownFades = true;
    Voice grain = RampVoice(0.5f, 0.573f);
    grain.duration = 0.093f;
    grain.stereo = true;
    grain.samplesR = test::Sine(660.0, grain.frameCount, 0.25);
    Voice plain = RampVoice(0.0f, 1.0f);
    // All three share group 1 and event 0, and each maps to its own `LayerResult` by index.
    for (Voice* voice : {&burst, &grain, &plain}) {
        voice->group = 1;
        voice->eventIndex = 0;
        voice->resultIndex = voice == &burst ? 0 : voice == &grain ? 1 : 2;
    }
    // The fade lengths are passed here, not stored on the voice beforehand.
    AppendVoice(*engine, burst, 0.01f, 0.02f);
    AppendVoice(*engine, grain, 0.04f, 0.05f);
    AppendVoice(*engine, plain, 0.04f, 0.05f);
    engine->ready.store(true);
    return engine;
}

Stereo MixLive(PlaybackEngine& engine, std::int64_t frames) {
    constexpr std::uint32_t kBlock = 480;
    Stereo live{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    // 72,000 frames is 150 whole blocks of 480.
    for (std::int64_t at = 0; at < frames; at += kBlock)
        MixPlaybackBlock(engine, live.left.data() + at, live.right.data() + at, kBlock);
    return live;
}

// Splits an interleaved file into two channels; anything but two channels comes back empty, so the
// frame-count assertion below fails rather than misreading the data.
Stereo ReadStereo(const std::string& path) {
    int channels = 0;
    const std::vector<float> interleaved = test::ReadSoundFile(path, &channels);
    Stereo out;
    if (channels != 2) return out;
    // `f + 1 < size` stops before an unpaired trailing sample.
    for (std::size_t f = 0; f + 1 < interleaved.size(); f += 2) {
        out.left.push_back(interleaved[f]);
        out.right.push_back(interleaved[f + 1]);
    }
    return out;
}

TEST(OfflineMix, AVoiceEndsAtItsDurationInTheMixdownAStemAndABounceAsItDoesLive) {
    auto engine = EngineWithLongTails();
    constexpr std::int64_t kFrames = 72000;  // 1.5 s
    // The reference: the three voices mixed live over 1.5 s.
    const Stereo live = MixLive(*engine, kFrames);

    test::TempDir dir;
    std::vector<LayerResult> results(3);
    for (LayerResult& layer : results) layer.group = 1;
    TrackLayout tracks;
    struct Case {
        const char* name;
        ExportWavKind kind;
        std::string file;
    };
    // Both kinds are expected to write exactly one file each, named from `baseName` and, for the
    // stem, from the voices' group.
    const Case cases[] = {{"mixdown", ExportWavKind::Mix, "Cue.wav"}, {"stem", ExportWavKind::Stems, "Cue - FX A.wav"}};
    std::vector<std::pair<std::string, Stereo>> renders;
    for (const Case& c : cases) {
        ExportWavOptions options;
        options.kind = c.kind;
        options.baseName = "Cue";
        // The exporter's console output is captured and dropped so it stays out of the test log.
        testing::internal::CaptureStdout();
        const std::int32_t written =
            ExportWAV(dir.path().string(), results, *engine, kRate, tracks, 1.5f, options, -1.0f, -1.0f, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(written, 1) << c.name;
        renders.emplace_back(c.name, ReadStereo((dir.path() / c.file).string()));
    }
    float bounceStart = 0.0f, bounceLength = 0.0f;
    // The list holds 0, the event index all three voices carry.
    const std::string bounce =
        RenderBounce(*engine, {0}, dir.path().string(), "Bounce", 10.0f, 1, bounceStart, bounceLength);
    ASSERT_FALSE(bounce.empty());
    // 0 because the plain voice starts at 0 s.
    EXPECT_EQ(bounceStart, 0.0f);
    renders.emplace_back("bounce", ReadStereo(bounce));
    renders.emplace_back("offline mix", MixOffline(*engine, kFrames, 0.0));

    for (const auto& [name, render] : renders) {
        SCOPED_TRACE(name);
        // The bounce ends with its last voice, at 1 s.
        const std::int64_t frames = std::min<std::int64_t>(kFrames, static_cast<std::int64_t>(render.left.size()));
        // Over one second is compared, past the ends of all three voices (0.35 s, 0.593 s and 1.0
        // s).
        ASSERT_GT(frames, kRate);
        for (std::int64_t p = 0; p < frames; ++p) {
            // The files hold 24-bit samples.
            ASSERT_NEAR(render.left[p], live.left[p], 2e-6f) << "frame " << p;
            ASSERT_NEAR(render.right[p], live.right[p], 2e-6f) << "frame " << p;
        }
    }
}

TEST(OfflineMix, NoEnvelopeGainExceedsOneAndEveryVoiceEndsAtItsDuration) {
    // 0.5 s of samples, a duration of 0.1 s and a fade-out of 0.02 s: past
    // 0.1 s the fade once grew to 1.6e5.
    auto engine = MakeEngine();
    Voice voice = RampVoice(0.0f, 0.5f);
    voice.duration = 0.1f;
    AppendVoice(*engine, voice, 0.04f, 0.02f);
    // 4,800 gains = 0.1 s × 48,000: the envelope follows the duration, not the 24,000 samples.
    const VoiceEnvelope envelope = RenderVoiceForExport(engine->voices[0], 0, *engine, 1.0f, kRate, 0.0);
    ASSERT_EQ(envelope.gains.size(), 4800u) << "the envelope ends with the voice";
    for (std::size_t i = 0; i < envelope.gains.size(); ++i) {
        ASSERT_GE(envelope.gains[i], 0.0f) << "frame " << i;
        ASSERT_LE(envelope.gains[i], 1.0f) << "frame " << i;
    }

    // The fade shapes themselves, over and past their voice.
    for (int k = -10; k <= 400; ++k) {
        const float t = 0.001f * static_cast<float>(k);
        SCOPED_TRACE(t);
        const float in = FadeInGain(t, 0.04f);
        const float out = FadeOutGain(t, 0.1f, 0.02f);
        ASSERT_GE(in, 0.0f);
        ASSERT_LE(in, 1.0f);
        ASSERT_GE(out, 0.0f);
        ASSERT_LE(out, 1.0f);
        if (t >= 0.1f) {
            // At and past the voice's end the fade-out must give exactly 0.
            ASSERT_EQ(out, 0.0f);
        }
    }
}

// The paths that cannot be set beside the live mix: each renders a voice
// whose samples run on exactly as the same voice cut at its duration.
TEST(OfflineMix, SamplesPastAVoicesEndChangeNoOfflinePath) {
    // The cut engine trims each voice to lround(duration × rate): burst to 4,800 frames, grain to
    // 4,464, plain stays 48,000. Rendering both engines must give the same output on every path.
    auto engineWith = [](bool cut) {
        auto engine = EngineWithLongTails();
        if (cut) {
            for (Voice& voice : engine->voices) {
                const auto end = static_cast<std::size_t>(std::lround(voice.duration * kRate));
                voice.frameCount = std::min(voice.frameCount, static_cast<std::int32_t>(end));
                voice.samplesL.resize(std::min(voice.samplesL.size(), end));
                if (!voice.samplesR.empty()) voice.samplesR.resize(std::min(voice.samplesR.size(), end));
            }
        }
        return engine;
    };
    // Default results carry no file, so the spatial paths read the voices' own samples.
    const std::vector<LayerResult> results(3);
    struct Path {
        const char* name;
        // Captureless lambdas below convert to this plain function pointer.
        std::vector<std::vector<float>> (*render)(const PlaybackEngine&, const std::vector<LayerResult>&);
    };
    const Path paths[] = {
        {"5.1 with the spatial blend and the extended spread",
         [](const PlaybackEngine& engine, const std::vector<LayerResult>& results) {
             return MixSpatial(engine, results, 1, 72000, 0.9f, true);
         }},
        {"AmbiX", [](const PlaybackEngine& engine, const std::vector<LayerResult>& results) {
             return MixSpatial(engine, results, 3, 72000, 0.9f, false);
         }},
        {"reverb send and return", [](const PlaybackEngine& engine, const std::vector<LayerResult>&) {
             ReverbSettings reverb;
             reverb.groupSends = {1.0f, 1.0f, 1.0f};
             std::vector<std::vector<float>> out(2);
             // 1.5 s from timeline 0.0, the same span as the other paths.
             RenderReverbBusOffline(engine, reverb, kRate, 1.5, 0.0, out[0], out[1]);
             return out;
         }},
        {"clips", [](const PlaybackEngine& engine, const std::vector<LayerResult>& results) {
             test::TempDir dir;
             ExportWavOptions options;
             options.kind = ExportWavKind::Clips;
             options.baseName = "Cue";
             std::vector<LayerResult> named = results;
             // Each result's name becomes its clip's file name, "Cue - clip<k>.wav" under "Clips".
             for (std::size_t k = 0; k < named.size(); ++k) named[k].name = "clip" + std::to_string(k);
             testing::internal::CaptureStdout();
             ExportWAV(dir.path().string(), named, engine, kRate, TrackLayout{}, 1.5f, options, -1.0f, -1.0f, nullptr);
             testing::internal::GetCapturedStdout();
             std::vector<std::vector<float>> files;
             // Each clip file is read whole as one interleaved vector, one per voice.
             for (std::size_t k = 0; k < named.size(); ++k)
                 files.push_back(test::ReadSoundFile((dir.path() / "Clips" / ("Cue - clip" + std::to_string(k) + ".wav")).string()));
             return files;
         }},
    };
    const auto tailed = engineWith(false);
    const auto cut = engineWith(true);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const auto got = path.render(*tailed, results);
        const auto want = path.render(*cut, results);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t c = 0; c < got.size(); ++c) {
            // An empty reference would make the comparison vacuous.
            ASSERT_FALSE(want[c].empty());
            ASSERT_EQ(got[c].size(), want[c].size()) << "channel or clip " << c;
            for (std::size_t p = 0; p < got[c].size(); ++p)
                ASSERT_NEAR(got[c][p], want[c][p], 1e-6f) << "channel or clip " << c << ", frame " << p;
        }
    }
}

TEST(OfflineMix, RangeEdgesCutTheVoiceWhereItLands) {
    // 96,000 frames from 10 s.
    constexpr std::int64_t kFrames = 2 * kRate;  // the range 10 s .. 12 s
    struct Case {
        const char* name;
        float startTime;
        std::int64_t startFrame;
    };
    // Start frames are (startTime − 10) × 48,000: 8.5 gives −72,000, 11.5 gives 72,000, 2.0 gives
    // −384,000 (the 4 s voice ends at 6 s), 13.0 gives 144,000; 10.00001 is 0.48 of a frame,
    // truncated to 0.
    const Case cases[] = {
        {"starts 1.5 s before the range: its first 1.5 s are lost", 8.5f, -72000},
        {"starts 0.00001 s after the start: truncated onto frame 0", 10.00001f, 0},
        {"runs past the range's end: cut there", 11.5f, 72000},
        {"ends before the range", 2.0f, -384000},
        {"starts after the range", 13.0f, 144000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = MakeEngine();
        Voice voice = RampVoice(c.startTime, 4.0f);
        voice.azimuth = 1.2f;  // a stereo mix does not pan
        voice.width = 0.3f;
        AppendVoice(*engine, voice, 0.04f, 0.05f);
        const Voice& stored = engine->voices[0];

        const VoiceEnvelope envelope = RenderVoiceForExport(stored, 0, *engine, 1.0f, kRate, 10.0);
        EXPECT_EQ(envelope.startFrame, c.startFrame);
        // The envelope covers all 192,000 frames of the voice, whatever part of it lies inside the
        // range.
        ASSERT_EQ(envelope.gains.size(), static_cast<std::size_t>(stored.frameCount));
        const Stereo out = MixOffline(*engine, kFrames, 10.0);
        for (std::int64_t p = 0; p < kFrames; ++p) {
            // Index into the voice for output frame p; outside the voice the output must be
            // exactly 0.
            const std::int64_t i = p - c.startFrame;
            const bool inside = i >= 0 && i < stored.frameCount;
            const float want = inside ? envelope.gains[static_cast<std::size_t>(i)] * stored.samplesL[i] * kMonoGain : 0.0f;
            ASSERT_NEAR(out.left[p], want, 1e-6f) << "frame " << p;
            ASSERT_EQ(out.left[p], out.right[p]) << "a mono voice feeds both sides alike, frame " << p;
        }
    }
}

TEST(OfflineMix, StereoVoicesPassStraightAndAShortRightChannelMixesAsMono) {
    auto engine = MakeEngine();
    Voice whole = RampVoice(0.0f, 0.5f);
    whole.stereo = true;
    whole.samplesR.assign(whole.samplesL.size(), -0.1f);
    Voice shortRight = whole;
    shortRight.samplesR.pop_back();
    AppendVoice(*engine, whole, 0.04f, 0.05f);
    AppendVoice(*engine, shortRight, 0.04f, 0.05f);
    // Built with gain 0.5, the same gain the mixes below use, so `e` already holds it.
    const VoiceEnvelope envelope = RenderVoiceForExport(engine->voices[0], 0, *engine, 0.5f, kRate, 0.0);

    Stereo out{std::vector<float>(kRate), std::vector<float>(kRate)};
    MixVoiceOffline(engine->voices[0], 0, *engine, out.left.data(), out.right.data(), kRate, kRate, 0.5f, 0.0);
    // 0.25 s in, past the 40 ms fade-in.
    const std::int64_t mid = 12000;
    const float e = envelope.gains[mid];
    // A whole stereo voice passes its left samples straight, without the mono gain.
    EXPECT_NEAR(out.left[mid], e * whole.samplesL[mid], 1e-6f);
    EXPECT_NEAR(out.right[mid], e * -0.1f, 1e-6f);

    Stereo mono{std::vector<float>(kRate), std::vector<float>(kRate)};
    // One right sample short, this voice mixes as mono: the 1/√2 gain on both sides and its −0.1
    // right samples unused.
    MixVoiceOffline(engine->voices[1], 1, *engine, mono.left.data(), mono.right.data(), kRate, kRate, 0.5f, 0.0);
    EXPECT_NEAR(mono.left[mid], e * whole.samplesL[mid] * kMonoGain, 1e-6f);
    EXPECT_EQ(mono.left[mid], mono.right[mid]) << "the short right channel is ignored";
}

TEST(OfflineMix, SilentVoicesAddNothing) {
    struct Case {
        const char* name;
        void (*change)(Voice&);
        float gain;
        // The voice starts at 1.0 s, so a known start is frame 48,000.
        bool startFrameSet;  // the start is known even when the level is too low
    };
    const Case cases[] = {
        {"muted (the designer's, silence protection or a dropped lane)", [](Voice& v) { v.muted = true; }, 1.0f, false},
        {"no frames", [](Voice& v) { v.frameCount = 0; }, 1.0f, false},
        {"no samples", [](Voice& v) { v.samplesL.clear(); }, 1.0f, true},
        {"level below the floor", [](Voice& v) { v.normGain = 1e-7f; }, 1.0f, true},
        {"the caller's gain is 0", [](Voice&) {}, 0.0f, true},
        {"a start that is no number", [](Voice& v) { v.startTime = std::nanf(""); }, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = MakeEngine();
        Voice voice = RampVoice(1.0f, 0.5f);
        c.change(voice);
        AppendVoice(*engine, voice, 0.04f, 0.05f);
        // Every case must mix exact silence over the 2 s.
        const Stereo out = MixOffline(*engine, 2 * kRate, 0.0, c.gain);
        for (std::int64_t p = 0; p < 2 * kRate; ++p) ASSERT_EQ(out.left[p], 0.0f) << "frame " << p;
        const VoiceEnvelope envelope = RenderVoiceForExport(engine->voices[0], 0, *engine, c.gain, kRate, 0.0);
        // Only the "no samples" case skips the envelope checks.
        if (voice.samplesL.empty()) continue;  // its envelope exists; nothing to read it with
        EXPECT_TRUE(envelope.gains.empty());
        EXPECT_EQ(envelope.startFrame, c.startFrameSet ? kRate : 0);
    }
}

// [SECTION] Spatial

TEST(OfflineMix, AFiveOneSourceKeepsItsRolesInSevenOneFour) {
    test::TempDir dir;
    const std::string path = dir.file("six.wav");
    const int frames = kRate / 2;
    // Channel ch holds the constant 0.1 × (ch + 1): 0.1 to 0.6.
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * 6);
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < 6; ++ch) interleaved[static_cast<std::size_t>(f) * 6 + ch] = 0.1f * (ch + 1);
    ASSERT_TRUE(test::WriteSoundFile(path, interleaved, 6, kRate));
    // The same file under a path of more than 1,024 bytes, which libsndfile's
    // own open refuses.
    fs::path deep = dir.path();
    // Six path parts of 200 bytes each take the path past 1,200 bytes.
    for (int level = 0; level < 6; ++level) deep /= std::string(200, static_cast<char>('a' + level));
    fs::create_directories(deep);
    const std::string longPath = (deep / "six.wav").string();
    ASSERT_GT(longPath.size(), 1024u);
    fs::copy_file(path, longPath);

    struct Case {
        std::string path;
        float blend;
    };
    const Case cases[] = {{path, 0.0f}, {path, 0.9f}, {longPath, 0.0f}};
    for (const Case& c : cases) {
        const float blend = c.blend;
        SCOPED_TRACE(blend);
        SCOPED_TRACE(c.path.size());
        LayerResult layer;
        layer.filepath = c.path;
        layer.sourceDuration = 0.5f;
        layer.duration = 0.5f;
        layer.weight = 1.0f;
        auto engine = MakeEngine();
        // The layer's file replaces these samples, so each output channel must carry the file's
        // constants.
        Voice voice = RampVoice(0.0f, 0.5f);  // its own samples must not be heard
        voice.resultIndex = 0;
        voice.azimuth = 1.0f;
        AppendVoice(*engine, voice, 0.04f, 0.05f);
        // In the twelve-channel layout the six source roles land on the first six outputs whatever
        // the blend; the other six stay silent.
        const auto channels = MixSpatial(*engine, {layer}, 2, kRate, blend, true);
        const VoiceEnvelope envelope = RenderVoiceForExport(engine->voices[0], 0, *engine, 1.0f, kRate, 0.0);
        const std::size_t mid = 12000;
        for (std::size_t j = 0; j < 12; ++j) {
            // The tolerance is 2e-4, looser than the 1e-6 used for in-memory samples.
            const float want = j < 6 ? envelope.gains[mid] * 0.1f * static_cast<float>(j + 1) : 0.0f;
            EXPECT_NEAR(channels[j][mid], want, 2e-4f) << "output channel " << j;
        }
    }
}

TEST(OfflineMix, TheSpatialBlendMovesAMonoVoiceWithoutChangingItsPower) {
    struct Case {
        const char* name;
        float azimuth;
        std::vector<float> gains;  // 5.1: L R C LFE Ls Rs
    };
    const std::vector<Case> cases = {
        {"front: role and pan agree on C", 0.0f, {0, 0, 1, 0, 0, 0}},
        {"hard left: 0.9 pan + 0.1 role, rescaled", kPi / 2, {0.3805f, 0, 0.1104f, 0, 0.9183f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = MakeEngine();
        Voice voice = RampVoice(0.0f, 0.5f);
        voice.azimuth = c.azimuth;
        AppendVoice(*engine, voice, 0.04f, 0.05f);
        const auto channels = MixSpatial(*engine, {}, 1, kRate, 0.9f, false);
        const VoiceEnvelope envelope = RenderVoiceForExport(engine->voices[0], 0, *engine, 1.0f, kRate, 0.0);
        const std::size_t mid = 12000;
        // Dividing by envelope × sample leaves each channel's gain alone.
        const float dry = envelope.gains[mid] * engine->voices[0].samplesL[mid];
        float power = 0.0f;
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_NEAR(channels[j][mid] / dry, c.gains[j], 1e-3f) << "channel " << j;
            power += (channels[j][mid] / dry) * (channels[j][mid] / dry);
        }
        EXPECT_NEAR(power, 1.0f, 1e-5f);
    }
}

TEST(OfflineMix, TheExtendedSpreadSendsSideCopiesByWeightAndGroup) {
    // A signal at the Nyquist rate lies wholly above the 250 Hz split, so the
    // side channels hear only the diffused copies, scaled by the amount a.
    auto mixWith = [](float weight, int group) {
        auto engine = MakeEngine();
        Voice voice = RampVoice(0.0f, 0.25f);
        for (std::size_t i = 0; i < voice.samplesL.size(); ++i) voice.samplesL[i] = (i % 2 ? -0.5f : 0.5f);
        voice.group = group;
        voice.resultIndex = 0;
        AppendVoice(*engine, voice, 0.04f, 0.05f);
        LayerResult layer;  // no file: the voice's own samples
        layer.weight = weight;
        return MixSpatial(*engine, {layer}, 1, kRate / 4, 0.9f, true);
    };
    // Weight 1 in group 0 sets the side amount a to 0.5; each case's sides are compared as the
    // ratio amount / 0.5.
    const auto reference = mixWith(1.0f, 0);  // a = 0.5
    struct Case {
        const char* name;
        float weight;
        int group;
        float amount;
    };
    // Group 1 gives a quarter of group 0's amount and group 2 0.6 of it; the weight scales it and
    // is clamped at 1.
    const Case cases[] = {
        {"weight 1, group 1", 1.0f, 1, 0.125f}, {"weight 1, group 2", 1.0f, 2, 0.3f},
        {"weight 0.5, group 0", 0.5f, 0, 0.25f}, {"weight above 1 clamps", 3.0f, 0, 0.5f},
        {"weight 0: no side copies", 0.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto channels = mixWith(c.weight, c.group);
        int compared = 0;
        for (std::size_t p = 0; p < channels[4].size(); ++p) {
            // Frames where the reference is near zero are skipped so the ratio stays defined.
            if (std::fabs(reference[4][p]) < 1e-3f) continue;
            ASSERT_NEAR(channels[4][p] / reference[4][p], c.amount / 0.5f, 1e-3f) << "Ls, frame " << p;
            ASSERT_NEAR(channels[5][p] / reference[5][p], c.amount / 0.5f, 1e-3f) << "Rs, frame " << p;
            ++compared;
        }
        EXPECT_GT(compared, 1000);
        // With no side copies only C, channel 2, may carry anything.
        if (c.amount == 0.0f) {
            for (std::size_t j : {0u, 1u, 3u, 4u, 5u})
                for (float v : channels[j]) ASSERT_NEAR(v, 0.0f, 1e-6f) << "channel " << j << " hears only C's re-pan";
        }
    }
    // The direct highs carry F: at a = 0.5, F² + 2a² = 1.
    float centre = 0.0f, side = 0.0f;
    // From frame 2,000, skipping the fade-in and the filters' start.
    for (std::size_t p = 2000; p < reference[2].size(); ++p) {
        centre += reference[2][p] * reference[2][p];
        side += reference[4][p] * reference[4][p] + reference[5][p] * reference[5][p];
    }
    // Centre energy is F² and side energy 2a², so with F² = 0.5 the ratio (centre + side) / centre
    // is 2.
    EXPECT_NEAR((centre + side) / centre, 1.0f / 0.5f, 0.05f);
}

// [SECTION] Loudness

TEST(OfflineMix, LoudnessCorrectionsWithinThirtyDecibels) {
    struct Case {
        const char* name;
        double amplitude;  // of a 997 Hz sine in both channels
        float target;
        float gainDb;
    };
    // The same sine in both channels: 0.01 measures about −40 LUFS, so reaching −14 needs +26 dB;
    // 0.003162 measures −50, which would need +36 and is held at +30; 0.3162 measures −10, and −23
    // needs −13 dB.
    const Case cases[] = {
        {"-40 LUFS to -14", 0.01, -14.0f, 26.0f},
        {"-50 LUFS clamps at +30 dB", 0.003162, -14.0f, 30.0f},
        {"-10 LUFS to -23", 0.3162, -23.0f, -13.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> sine = test::Sine(997.0, 4 * kRate, c.amplitude);
        const float measured = MeasureLoudness(sine.data(), sine.data(), 4 * kRate, kRate);
        EXPECT_NEAR(LoudnessCorrectionDb(measured, c.target), c.gainDb, 0.2f);
    }
    // −100 would ask for +86 dB, yet gives 0 rather than the +30 limit.
    EXPECT_EQ(LoudnessCorrectionDb(-100.0f, -14.0f), 0.0f) << "silence measures nothing to correct";
}

}  // namespace
}  // namespace korvel
