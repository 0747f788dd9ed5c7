/*
 * Tests the rendering of one layer into a voice on a PlaybackEngine, and the free helpers around
 * it: scale correction, muting, waveform overviews and voice gain levelling. Most tests build a
 * LayerResult by hand, pass it through RenderLayerVoice via the fixture's Render, and then read
 * both the new voice and the fields the render wrote back onto the layer (normGain, pitchShift,
 * fillChunks, isSketch). The decoded source cache is global, so it is cleared around each test. A
 * test that rewrites the same file path also clears it, so an earlier decode is not reused. The
 * last test renders on one thread while another reads the voices the way the audio thread does.
 */
#include "engine/layer_render.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/loop_fill.h"
#include "engine/voice_gain.h"
#include "library/decoded_source_cache.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "support/audio_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

constexpr int kRate = 48000;
// libsndfile flags for 32-bit float WAV, so test amplitudes such as 0.0015 reach the decoder
// without integer quantisation.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

class LayerRender : public testing::Test {
protected:
    // Loudness normalisation starts off so that gains follow only the layer's own fields; the
    // tests that need it turn it on themselves.
    void SetUp() override {
        ClearDecodedSourceCache();
        engine = std::make_unique<PlaybackEngine>();
        engine->normalizeLUFS = false;
    }
    void TearDown() override { ClearDecodedSourceCache(); }

    // Uses EXPECT rather than ASSERT, so the path is returned even after a failed write and the
    // test goes on to fail on the render.
    std::string Tone(const std::string& name, double hz, double seconds, double amplitude) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(test::WriteSoundFile(path, test::MakeSine(hz, seconds, kRate, 1, amplitude), 1, kRate, kFloatWav));
        return path;
    }

    // Equal source and layer durations ask for no trim or fill, and groupTrack 0 gives the layer a
    // lane, so LayerVoiceMuted does not mute it.
    static LayerResult Plain(const std::string& path, float duration) {
        LayerResult layer;
        layer.filepath = path;
        layer.sourceDuration = duration;
        layer.duration = duration;
        layer.groupTrack = 0;
        return layer;
    }

    // The returned reference points into engine->voices and is invalidated by the next render,
    // which may reallocate the vector.
    const Voice& Render(LayerResult& layer, std::int32_t scaleType = 0, const Event* event = nullptr,
                        bool keepPlaceholders = false) {
        // Passes result index 0 and an event count of 1 only when an event is given; the scale
        // root argument is 0 (C).
        RenderLayerVoice(*engine, layer, 0, kRate, nullptr, event ? 1 : 0, event, scaleType, 0, keepPlaceholders);
        return engine->voices.back();
    }

    test::TempDir dir;
    std::unique_ptr<PlaybackEngine> engine;
};

// The expected gain is taper × layerGain × userVolume = taper × 0.5 × 0.8. The taper is 1 up to
// weight 0.7 and 0.7 from 0.85 on, linear in between, so 0.775 gives 0.85.
TEST_F(LayerRender, GainTaperByWeight) {
    struct Case {
        float weight, taper;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.7f, 1.0f}, Case{0.775f, 0.85f}, Case{0.85f, 0.7f}, Case{1.0f, 0.7f}}) {
        SCOPED_TRACE(c.weight);
        LayerResult layer;
        layer.isSketch = true;  // silence: no peak cap, no loudness
        layer.duration = 0.1f;
        layer.weight = c.weight;
        layer.layerGain = 0.5f;
        layer.userVolume = 0.8f;
        const Voice& voice = Render(layer);
        EXPECT_NEAR(voice.gain, c.taper * 0.4f, 1e-6);
        // No per-event levelling has run yet, so the base gain is the rendered gain.
        EXPECT_FLOAT_EQ(voice.baseGain, voice.gain);
    }
}

TEST_F(LayerRender, PeakCapAndLoudness) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool normalize;
        float gain;      // after the peak cap
        float normGain;  // 0: compare with the boost bounds below
    };
    // Ten 0.3 clicks a second over silence: low loudness, but a peak that limits any boost.
    std::vector<float> clicks(kRate, 0.0f);
    for (int i = 0; i < kRate; i += 4800) clicks[i] = 0.3f;
    // The quiet sine is boosted by at most 10^(18/20) ≈ 7.94. The click train is boosted only
    // until its peak reaches 0.891, so by 0.891 / 0.3 ≈ 2.97.
    const Case cases[] = {
        {"peak 1 halves the gain", test::Sine(441, kRate, 1.0), false, 0.5f, 1.0f},
        {"peak 0.5 keeps it", test::Sine(441, kRate, 0.5), false, 1.0f, 1.0f},
        {"quiet: +18 dB at most", test::Sine(441, kRate, 0.0015), true, 1.0f, std::pow(10.0f, 18.0f / 20.0f)},
        {"clicks: held at a 0.891 peak", clicks, true, 1.0f, 0.891f / 0.3f},
        {"silence is never boosted", std::vector<float>(kRate, 0.0f), true, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("s.wav");
        ASSERT_TRUE(test::WriteSoundFile(path, c.samples, 1, kRate, kFloatWav));
        // The same s.wav is rewritten every case, so a cached decode of the previous case's
        // samples must not be served.
        ClearDecodedSourceCache();
        engine->normalizeLUFS = c.normalize;
        LayerResult layer = Plain(path, 1.0f);
        layer.group = 1;
        // A stale held gain; in the normalising cases the render must replace it with its own
        // measurement.
        layer.normGain = 0.25f;
        const Voice& voice = Render(layer);
        EXPECT_NEAR(voice.gain, c.gain, 1e-3);
        // The tolerance is relative, 0.1 % of the expected gain.
        EXPECT_NEAR(voice.normGain, c.normGain, c.normGain * 1e-3);
        if (c.normGain != 1.0f) {
            EXPECT_FLOAT_EQ(layer.normGain, voice.normGain);
        }
    }
    // Normalisation off: the layer's gain is unity.
    engine->normalizeLUFS = false;
    // With normalisation off, the render resets the layer's held gain to exactly 1.
    LayerResult layer = Plain(Tone("t.wav", 441, 1, 0.1), 1.0f);
    layer.normGain = 0.25f;
    Render(layer);
    EXPECT_FLOAT_EQ(layer.normGain, 1.0f);
}

// A layer measured again (the voices rendered after an undo or an open)
// keeps the gain it holds when the new measurement is all but the same, so
// the project is not changed by a render of what it already holds; another
// sound's gain is taken.
TEST_F(LayerRender, AGainMeasuredAgainKeepsTheOneTheLayerHolds) {
    // The tone is measured once with normalisation on; every case then holds a gain close to that
    // measurement or far from it.
    engine->normalizeLUFS = true;
    const std::string path = Tone("t.wav", 441, 1, 0.05);
    LayerResult first = Plain(path, 1.0f);
    const float measured = Render(first).normGain;
    // A measured gain near 1 could not tell a kept gain from a replaced one, so the tone must move
    // the gain by more than 0.1.
    ASSERT_GT(std::fabs(measured - 1.0f), 0.1f) << "a tone whose gain moves";
    struct Case {
        const char* name;
        float held;
        bool kept;
    };
    const Case cases[] = {
        {"as measured", measured, true},
        {"0.1 % above", measured * 1.001f, true},
        {"0.1 % below", measured * 0.999f, true},
        {"another sound's, 5 % off", measured * 1.05f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerResult layer = Plain(path, 1.0f);
        layer.normGain = c.held;
        const Voice& voice = Render(layer);
        // Compared exactly: within the tolerance the held value stays bit for bit, and at 5 % off
        // it is overwritten with the fresh measurement.
        EXPECT_EQ(layer.normGain, c.kept ? c.held : measured);
        EXPECT_EQ(voice.normGain, layer.normGain);
    }
}

// ScaleCorrection returns, in semitones, how far the note plus its random shift and cents must
// move to land on the nearest degree of the scale. Example: MIDI 69 plus 30 cents in C major is
// 0.3 above A, so the correction is -0.3.
TEST(ScaleCorrection, SnapsToTheNearestDegree) {
    struct Case {
        const char* name;
        std::int32_t scale, root;
        float varShift;
        int note;
        float cents, correction;
    };
    // Power with root C has only C and G, so F# (66) is 1 below G and 6 from either C, and goes up
    // by +1. Scales 0, 10 and unknown ids correct nothing.
    const Case cases[] = {
        {"A4 in C major", 1, 0, 0.0f, 69, 0.0f, 0.0f},
        {"A4 + 30 cents", 1, 0, 0.0f, 69, 30.0f, -0.3f},
        {"A#4: a tie goes to A, first in the table", 1, 0, 0.0f, 70, 0.0f, -1.0f},
        {"C#: down to C", 1, 0, 0.0f, 61, 0.0f, -1.0f},
        {"the random part counts: A + 1 sounds at A#", 1, 0, 1.0f, 69, 0.0f, -1.0f},
        {"root D major, C# is a degree", 1, 2, 0.0f, 61, 0.0f, 0.0f},
        {"Chromatic: nothing", 10, 0, 0.0f, 70, 20.0f, 0.0f},
        {"Off: nothing", 0, 0, 0.0f, 70, 20.0f, 0.0f},
        {"unknown scale", 99, 0, 0.0f, 70, 20.0f, 0.0f},
        {"Power: up to G", 16, 0, 0.0f, 66, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ScaleCorrection(c.scale, c.root, c.varShift, c.note, c.cents), c.correction, 1e-4);
    }
    // Scale 7 has five degrees, and its second interval is 3 semitones above the root.
    std::array<int, 12> intervals{};
    EXPECT_EQ(ScaleIntervals(7, intervals), 5);
    EXPECT_EQ(intervals[1], 3);
    EXPECT_STREQ(kScaleLabels[16], "Power (1-5)");
    EXPECT_STREQ(kScaleRootNames[10], "A#");
}

TEST_F(LayerRender, TuningOnGeneratedTones) {
    Event exempt;
    // scaleTuneOverride 2 exempts the event from scale tuning.
    exempt.scaleTuneOverride = 2;
    struct Case {
        const char* name;
        double hz;
        double seconds;
        const Event* event;
        float pitchShift;
    };
    const Case cases[] = {
        {"A4 stays", 440.0, 0.5, nullptr, 0.0f},
        {"A#4 goes down to A", 466.1638, 0.5, nullptr, -1.0f},
        {"exempt event: only the random part", 466.1638, 0.5, &exempt, 0.25f},
        {"100 frames: too short to tune", 466.1638, 100.0 / kRate, nullptr, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDecodedSourceCache();
        // tone.wav is rewritten with each case's frequency, hence the cache clear.
        LayerResult layer = Plain(Tone("tone.wav", c.hz, c.seconds, 0.3), static_cast<float>(c.seconds));
        // The exempt and too-short cases start pitchShift at the random part alone, which must
        // survive. The tuned cases start it at a stale 3.0, which must be replaced by the
        // correction rather than added to.
        layer.pitchVarShift = c.event || c.seconds < 0.01 ? 0.25f : 0.0f;
        layer.pitchShift = c.event || c.seconds < 0.01 ? 0.25f : 3.0f;  // a stale tuning is replaced
        Render(layer, 1, c.event);
        EXPECT_NEAR(layer.pitchShift, c.pitchShift, 0.05);
        // Again: the correction is recomputed, never added to.
        Render(layer, 1, c.event);
        EXPECT_NEAR(layer.pitchShift, c.pitchShift, 0.05);
    }
}

TEST_F(LayerRender, PlaceholdersAndUnreadableFiles) {
    struct Case {
        const char* name;
        std::string path;
        bool sketch, keep;
        bool voice, markedAfter;
    };
    const Case cases[] = {
        {"empty path: no voice", "", false, false, false, false},
        {"placeholder: silence without reading", "", true, false, true, true},
        // A file out of reach now (its drive gone) is no placeholder: it
        // sounds again once back. One that opens but holds no sound is.
        {"gone: silence, no flag", dir.file("gone.wav"), false, false, true, false},
        {"damaged: silence and the flag", dir.file("damaged.wav"), false, false, true, true},
        {"damaged while keeping placeholders", dir.file("damaged.wav"), false, true, true, false},
    };
    // A file that opens under a wave name but holds nothing decodable.
    ASSERT_TRUE(test::WriteBytes(dir.file("damaged.wav"), "RIFF, but nothing a decoder reads"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty voice list, which the voice count check below relies on.
        PrepareVoices(*engine, kRate, 0);
        LayerResult layer = Plain(c.path, 0.25f);
        layer.isSketch = c.sketch;
        layer.stereo = true;
        // Result index 3 and keepPlaceholders come from the case; the check at resultIndex reads
        // them back.
        RenderLayerVoice(*engine, layer, 3, kRate, nullptr, 0, nullptr, 0, 0, c.keep);
        ASSERT_EQ(engine->voices.size(), c.voice ? 1u : 0u);
        EXPECT_EQ(layer.isSketch, c.markedAfter);
        if (!c.voice) continue;
        const Voice& voice = engine->voices[0];
        // 0.25 s at 48000 Hz is 12000 silent frames.
        EXPECT_EQ(voice.frameCount, kRate / 4);
        EXPECT_EQ(voice.samplesL.size(), static_cast<std::size_t>(kRate / 4));
        EXPECT_FALSE(voice.stereo);
        EXPECT_EQ(voice.resultIndex, 3);
        EXPECT_EQ(voice.resultId, layer.id);
        // Each rendered voice, silent or not, queues exactly one fade-in.
        EXPECT_EQ(engine->voiceFadeIns.size(), 1u);
    }
    // A stored length of a million seconds is cut at an hour (here at a low
    // rate, to keep the test small).
    LayerResult huge;
    huge.isSketch = true;
    huge.duration = 1e6f;
    // At 100 Hz the one-hour cap is 3600 × 100 = 360000 frames, rather than 1e8 for the stored
    // length.
    RenderLayerVoice(*engine, huge, 0, 100, nullptr, 0, nullptr, 0, 0, false);
    EXPECT_EQ(engine->voices.back().frameCount, 3600 * 100);
}

TEST_F(LayerRender, StoredSplicesReplayWithinFiftyMilliseconds) {
    const std::string path = dir.file("bed.wav");
    // Two seconds of noise under a 5 s layer, so procMode 1 needs a fill built from splices.
    ASSERT_TRUE(test::WriteSoundFile(path, test::WhiteNoise(2 * kRate, 0.3f, 4), 1, kRate, kFloatWav));
    struct Case {
        const char* name;
        int storedFrames;
        bool replayed;
    };
    // 5 s at 48000 Hz is 240000 frames. 238080 is 1920 frames (40 ms) short and is replayed;
    // 235200 is 4800 frames (100 ms) short and is rebuilt.
    for (const Case c : {Case{"4.96 s for 5 s: replayed", 238080, true}, Case{"4.9 s: rebuilt", 235200, false}}) {
        SCOPED_TRACE(c.name);
        LayerResult layer = Plain(path, 5.0f);
        layer.procMode = 1;
        layer.fillChunks = {{1000, c.storedFrames, 0}};
        Render(layer);
        if (c.replayed) {
            ASSERT_EQ(layer.fillChunks.size(), 1u);
            EXPECT_EQ(layer.fillChunks[0].s, 1000) << "the stored list is kept";
        } else {
            EXPECT_GE(layer.fillChunks.size(), 2u) << "a new fill replaced the list";
        }
        // Whether replayed or rebuilt, the voice always lasts the layer's full 5 s.
        EXPECT_EQ(engine->voices.back().frameCount, 5 * kRate);
    }
}

TEST_F(LayerRender, LoopFillRebuiltAfterTuning) {
    // A 440 Hz loop tuned by the scale from A# to A renders its fill again
    // at the new length, and comes back to the layer's duration.
    const std::string path = Tone("loop.wav", 466.1638, 1.0, 0.3);
    LayerResult layer = Plain(path, 3.0f);
    layer.procMode = 1;
    layer.fillLoop = true;
    const Voice& voice = Render(layer, 1);
    EXPECT_NEAR(layer.pitchShift, -1.0f, 0.05);
    ASSERT_FALSE(layer.fillChunks.empty());
    std::int64_t covered = 0;
    for (const FillChunk& c : layer.fillChunks) covered += c.l - c.x;
    // Tuned down one semitone, the source plays 2^(-1/12) slower, so the fill needs only 144000 ×
    // 0.9439 ≈ 135920 source frames to fill 3 s.
    EXPECT_NEAR(static_cast<double>(covered), 3.0 * kRate * std::pow(2.0, -1.0 / 12.0), 0.01 * kRate);
    // After the pitch shift, the voice comes back to the layer's 3 s within two frames.
    EXPECT_NEAR(voice.frameCount, 3 * kRate, 2);
    EXPECT_NEAR(voice.duration, 3.0f, 1e-3);
}

TEST_F(LayerRender, PlacementIsStableAndWithinItsGroup) {
    // Per group: the largest azimuth magnitude, the largest width and the largest height. The
    // width may fall to 35 % of its largest, never below.
    const float ranges[3][3] = {{2.9670596f, 2.268928f, 0.38397244f},
                                {0.6981317f, 0.8726646f, 0.0f},
                                {1.7453293f, 1.4835298f, 0.17453292f}};
    // Band profiles: all zero, all low band, flat, and the top two bands only.
    const std::array<float, kLayerBandCount> profiles[] = {{}, {1, 0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {0, 0, 0, 1, 1}};
    for (int group = 0; group < 3; ++group) {
        for (std::int32_t track = -1; track < 20; ++track) {
            for (const auto& profile : profiles) {
                // Tracks -1 to 19 are tried, -1 included; each seed comes from the track and 7.
                const SpatialPlacement p = PlaceLayerSpatially(group, PlacementSeed(track, 7), 0.6f, profile);
                EXPECT_LE(std::fabs(p.azimuth), ranges[group][0] + 1e-6f);
                EXPECT_GE(p.width, 0.35f * ranges[group][1] - 1e-6f);
                EXPECT_LE(p.width, ranges[group][1] + 1e-6f);
                EXPECT_GE(p.height, 0.0f);
                EXPECT_LE(p.height, ranges[group][2] + 1e-6f);
            }
        }
    }
    LayerResult layer;
    layer.isSketch = true;
    layer.duration = 0.1f;
    layer.track = 5;
    layer.eventIdx = 2;
    layer.group = 2;
    // Copied, not referenced, because the second render may reallocate voices. The same track,
    // event and group must give the same place both times.
    const Voice first = Render(layer);
    const Voice& second = Render(layer);
    EXPECT_EQ(first.azimuth, second.azimuth);
    EXPECT_EQ(first.width, second.width);
    EXPECT_EQ(first.height, second.height);
}

// The one rule every voice is muted by, whether it is rendered, synced after
// an edit or an undo, or muted from its event or its layer row.
TEST(LayerVoiceMuted, SilentWhenTheLayerPlaysNothingOrItsEventIsMuted) {
    // A voice is muted when its layer is muted, when its layer holds no lane (groupTrack -1), or
    // when its event is muted. A null event leaves only the layer to decide.
    struct Case {
        const char* name;
        bool layerMuted;
        std::int32_t lane;  // -1: dropped by track allocation
        int event;          // 0 none, 1 playing, 2 muted
        bool muted;
    };
    const Case cases[] = {
        {"a playing layer of a playing event", false, 0, 1, false},
        {"a playing layer with no event", false, 2, 0, false},
        {"the layer muted", true, 0, 1, true},
        {"the layer dropped from its lane", false, -1, 1, true},
        {"the event muted", false, 0, 2, true},
        {"the layer muted, no event", true, 0, 0, true},
        {"dropped, no event", false, -1, 0, true},
        {"everything muted", true, -1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerResult layer;
        layer.muted = c.layerMuted;
        layer.groupTrack = c.lane;
        Event event;
        event.muted = c.event == 2;
        EXPECT_EQ(LayerVoiceMuted(layer, c.event == 0 ? nullptr : &event), c.muted);
    }
}

TEST(VoiceOverview, BinsOfShortAndLongVoices) {
    auto voice = std::make_unique<Voice>();
    voice->samplesL = {0.5f, -1.0f, 0.25f};
    voice->frameCount = 3;
    // Each bin holds the largest absolute sample it covers, so -1.0 gives a peak of 1.
    ComputeVoiceOverview(*voice);
    int filled = 0;
    for (float p : voice->overviewPeak) filled += p > 0.0f;
    EXPECT_EQ(filled, 3) << "three samples fill three bins, the rest stay empty";
    EXPECT_FLOAT_EQ(*std::max_element(voice->overviewPeak.begin(), voice->overviewPeak.end()), 1.0f);
    EXPECT_FLOAT_EQ(voice->largestPeak, 1.0f) << "the levelling reads the largest peak kept with the bins";

    voice->samplesL.assign(4096 * 3, 0.1f);
    // With stereo voices, each bin takes the louder channel, so every bin's peak and RMS is 0.3
    // rather than 0.1 or their mean.
    voice->samplesR.assign(4096 * 3, -0.3f);
    voice->stereo = true;
    voice->frameCount = 4096 * 3;
    ComputeVoiceOverview(*voice);
    for (int i = 0; i < kVoiceOverviewBins; ++i) {
        ASSERT_FLOAT_EQ(voice->overviewPeak[i], 0.3f) << i;
        ASSERT_NEAR(voice->overviewRms[i], 0.3f, 1e-6) << i;
    }
    // A frame count of 0 empties the bins and the largest peak, even though the sample vectors
    // still hold data.
    voice->frameCount = 0;
    ComputeVoiceOverview(*voice);
    EXPECT_EQ(voice->overviewPeak[0], 0.0f);
    EXPECT_EQ(voice->largestPeak, 0.0f) << "an emptied voice keeps no largest peak";
}

TEST(NormalizeVoiceGains, PerEventAndMixCeiling) {
    struct VoiceSpec {
        std::int32_t event;
        float gain;
        bool muted;
        float start, duration, peak;
    };
    struct Case {
        const char* name;
        std::vector<VoiceSpec> voices;
        bool full;
        float master;
        std::vector<float> gains;
        std::array<float, kTrackGroupCount> faders = {1.0f, 1.0f, 1.0f};  // the voices are in group 0
    };
    // Per event, unmuted gains are scaled by 1 / sqrt(sum of squares) when that sum exceeds 1.
    // Four at 1: 1/sqrt(4) = 0.5; two at 1: 0.707; two at 0.6: sqrt(0.72) ≈ 0.85, so they are
    // kept. Full mode instead caps overlapping peaks at 0.7: 0.9 + 0.8 = 1.7 gives 0.7 / 1.7.
    const Case cases[] = {
        {"four at 1: halved", {{0, 1, false, 0, 1, 0.1f}, {0, 1, false, 0, 1, 0.1f}, {0, 1, false, 0, 1, 0.1f}, {0, 1, false, 0, 1, 0.1f}}, false, 1.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"two at 0.6: kept", {{0, 0.6f, false, 0, 1, 0.1f}, {0, 0.6f, false, 0, 1, 0.1f}}, false, 1.0f, {0.6f, 0.6f}},
        {"a muted voice scaled, not counted", {{0, 1, false, 0, 1, 0.1f}, {0, 1, false, 0, 1, 0.1f}, {0, 1, true, 0, 1, 0.1f}}, false, 1.0f, {0.70710677f, 0.70710677f, 0.70710677f}},
        {"no event: untouched", {{-1, 1, false, 0, 1, 0.1f}, {-1, 1, false, 0, 1, 0.1f}}, false, 1.0f, {1, 1}},
        {"full: peaks 0.9 and 0.8", {{0, 1, false, 0, 1, 0.9f}, {1, 1, false, 0.5f, 1, 0.8f}}, true, 1.0f, {0.7f / 1.7f, 0.7f / 1.7f}},
        {"full: master 0.05 allows 7", {{0, 1, false, 0, 1, 0.9f}, {1, 1, false, 0.5f, 1, 0.8f}}, true, 0.05f, {1, 1}},
        {"full: apart in time", {{0, 1, false, 0, 1, 0.6f}, {1, 1, false, 1.0f, 1, 0.6f}}, true, 1.0f, {1, 1}},
        {"full: silent overview counts 0.001", {{0, 1, false, 0, 1, 0.0f}}, true, 1.0f, {1}},
        {"full: nothing unmuted", {{0, 2, true, 0, 1, 0.9f}}, true, 1.0f, {2}},
        {"full: a voice a year out", {{0, 1, false, 0, 1, 0.9f}, {1, 1, false, 3.0e7f, 1, 0.9f}}, true, 1.0f, {0.7f / 0.9f, 0.7f / 0.9f}},
        {"full: their group's fader at 2 doubles their peaks", {{0, 1, false, 0, 1, 0.9f}, {1, 1, false, 0.5f, 1, 0.8f}}, true, 1.0f, {0.7f / 3.4f, 0.7f / 3.4f}, {2.0f, 1.0f, 1.0f}},
        {"full: another group's fader weighs nothing", {{0, 1, false, 0, 1, 0.9f}, {1, 1, false, 0.5f, 1, 0.8f}}, true, 1.0f, {0.7f / 1.7f, 0.7f / 1.7f}, {1.0f, 2.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<PlaybackEngine>();
        // The faders reach the ceiling as the mixer's strips hand them on.
        engine->masterGain = c.master;
        engine->groupGain = c.faders;
        // The ceiling reads the faders from this hand-over, not from the engine's fields.
        PublishMixerSettings(*engine);
        for (const VoiceSpec& s : c.voices) {
            Voice v;
            v.eventIndex = s.event;
            // The 5.0 is a decoy: full mode starts from baseGain, so a result still at 5 would
            // show that it did not.
            v.gain = c.full ? 5.0f : s.gain;  // full mode starts from baseGain
            v.baseGain = s.gain;
            v.muted = s.muted;
            v.startTime = s.start;
            v.duration = s.duration;
            v.overviewPeak.fill(0.0f);
            v.overviewPeak[100] = s.peak;
            // Caches the largest bin, which the ceiling reads instead of scanning the overview.
            KeepLargestOverviewPeak(v);
            engine->voices.push_back(std::move(v));
        }
        const std::int32_t revision = engine->revision;
        NormalizeVoiceGains(*engine, c.full);
        for (std::size_t i = 0; i < c.gains.size(); ++i) EXPECT_NEAR(engine->voices[i].gain, c.gains[i], 1e-5) << i;
        EXPECT_TRUE(engine->ready.load());
        // Every call sets the engine ready and counts one revision, whether or not any gain
        // changed.
        EXPECT_EQ(engine->revision, revision + 1);
        if (!c.full) {
            // Per-event levelling leaves gains already within the cap as they are, so a second
            // call changes nothing.
            NormalizeVoiceGains(*engine, false);
            for (std::size_t i = 0; i < c.gains.size(); ++i) EXPECT_NEAR(engine->voices[i].gain, c.gains[i], 1e-5);
        }
    }
}

// A fader's drag moves the strip's own field on the UI thread, and only the
// hand-over to the mixer tells the rest of the program; a build's job holding
// the ceiling meanwhile weighs the faders as last handed on, never the field
// mid-drag (a plain read of it is a race the job cannot see settle).
TEST(NormalizeVoiceGains, TheCeilingWeighsTheFadersAsLastHandedToTheMixer) {
    using Faders = std::array<float, kTrackGroupCount>;
    struct Case {
        const char* name;
        Faders handedGroups;
        float handedMaster;
        Faders draggedGroups;  // the strips' fields after the hand-over
        float draggedMaster;
        float gain;  // each voice's gain after the ceiling
    };
    // Two events' voices in group 0 that overlap, peaks 0.9 and 0.8.
    const Case cases[] = {
        {"a group fader dragged down", {2.0f, 1.0f, 1.0f}, 1.0f, {0.1f, 1.0f, 1.0f}, 1.0f, 0.7f / 3.4f},
        {"a group fader dragged up", {0.1f, 1.0f, 1.0f}, 1.0f, {4.0f, 1.0f, 1.0f}, 1.0f, 1.0f},
        {"the master dragged down", {1.0f, 1.0f, 1.0f}, 1.0f, {1.0f, 1.0f, 1.0f}, 0.1f, 0.7f / 1.7f},
        {"the master dragged up", {1.0f, 1.0f, 1.0f}, 0.1f, {1.0f, 1.0f, 1.0f}, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<PlaybackEngine>();
        engine->groupGain = c.handedGroups;
        engine->masterGain = c.handedMaster;
        PublishMixerSettings(*engine);
        engine->groupGain = c.draggedGroups;
        engine->masterGain = c.draggedMaster;
        // Voice 1 starts at 0.5 s and lasts 1 s, so it overlaps voice 0 and their peaks add.
        for (const auto& [event, start, peak] : {std::tuple{0, 0.0f, 0.9f}, std::tuple{1, 0.5f, 0.8f}}) {
            Voice v;
            v.eventIndex = event;
            v.gain = 5.0f;
            v.baseGain = 1.0f;
            v.startTime = start;
            v.duration = 1.0f;
            v.overviewPeak.fill(0.0f);
            v.overviewPeak[100] = peak;
            KeepLargestOverviewPeak(v);
            engine->voices.push_back(std::move(v));
        }
        NormalizeVoiceGains(*engine, true);
        for (const Voice& v : engine->voices) EXPECT_NEAR(v.gain, c.gain, 1e-5);
    }
}

// The mix ceiling weighs each voice by the largest bin of its overview,
// wherever in the overview it lies; a NaN counts only in the first bin.
TEST(NormalizeVoiceGains, CeilingFindsThePeakInAnyBin) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins;  // the rest are 0
        float gain;
    };
    // A 1.4 peak alone gives 0.7 / 1.4 = 0.5 wherever it lies. Bins 7 and 8 sit on either side of
    // an eight-bin boundary.
    const Case cases[] = {
        {"first bin", {{0, 1.4f}}, 0.5f},
        {"last bin of the first eight", {{7, 1.4f}}, 0.5f},
        {"ninth bin", {{8, 1.4f}}, 0.5f},
        {"last bin", {{kVoiceOverviewBins - 1, 1.4f}}, 0.5f},
        {"the larger of two", {{3, 0.9f}, {kVoiceOverviewBins - 2, 1.4f}}, 0.5f},
        {"a NaN after the first bin is passed over", {{5, nan}, {2000, 1.4f}}, 0.5f},
        {"a NaN in the first bin: as silent", {{0, nan}, {2000, 1.4f}}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<PlaybackEngine>();
        Voice v;
        v.eventIndex = 0;
        v.baseGain = 1.0f;
        v.duration = 1.0f;
        v.overviewPeak.fill(0.0f);
        for (const auto& [bin, peak] : c.bins) v.overviewPeak[static_cast<std::size_t>(bin)] = peak;
        KeepLargestOverviewPeak(v);
        engine->voices.push_back(std::move(v));
        NormalizeVoiceGains(*engine, true);
        EXPECT_NEAR(engine->voices[0].gain, c.gain, 1e-6);
    }
}

// A build thread renders and normalises while another thread mixes the way
// the audio thread does: it only tries the lock and reads what it holds.
TEST_F(LayerRender, RenderingBesideABlockReader) {
    const std::string path = Tone("mix.wav", 300, 0.5, 0.4);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> blocks{0};
    // Mimics the audio thread: it never blocks on the voice mutex and reads only once the engine
    // is ready.
    std::thread mixer([&] {
        while (!stop.load()) {
            std::unique_lock lock(engine->voiceMutex, std::try_to_lock);
            if (!lock.owns_lock() || !engine->ready.load()) continue;
            float sum = 0.0f;
            for (const Voice& v : engine->voices)
                if (v.frameCount > 0) sum += v.samplesL[static_cast<std::size_t>(v.frameCount) - 1] * v.gain;
            (void)sum;
            ++blocks;
        }
    });
    // Twenty renders with no voice reset in between, cycling events 0 to 2 and alternating full
    // and per-event levelling.
    for (int round = 0; round < 20; ++round) {
        LayerResult layer = Plain(path, 0.5f);
        layer.eventIdx = round % 3;
        Render(layer);
        NormalizeVoiceGains(*engine, round % 2 == 0);
    }
    stop = true;
    mixer.join();
    // The atomic voice count shows that all twenty voices were kept, none lost to the reader's
    // locking.
    EXPECT_EQ(engine->voiceCount.load(), 20);
}

}  // namespace
}  // namespace korvel
