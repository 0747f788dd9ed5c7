/*
 * Tests ExportWAV for mix, stem, track and clip exports by building a ready PlaybackEngine with
 * matching LayerResults, exporting into temporary folders and reading the results back. A Session
 * keeps engine voices and layers in step, and its Export forwards them with the shared rate and
 * track layout. WalkRiff parses the written bytes on its own, so channel counts, format tags,
 * masks, bext time references and data lengths are checked apart from the writer. Other tests read
 * samples back to measure levels and loudness, or force failures (full disk, a folder in the way,
 * an address-space limit in a child) to check rollback, leftovers and log lines.
 */
#include "playback/wav_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dsp/limiter.h"
#include "dsp/loudness.h"
#include "playback/playback_engine.h"
#include "project/layer.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
// Sample rate shared by the engine, every voice, every export and the expected frame counts; a 10
// s range at this rate is 480,000 frames.
constexpr int kRate = 48000;

// What an independent walk of a file's RIFF chunks finds.
struct RiffFacts {
    // True only when the first 12 bytes hold "RIFF" and "WAVE"; every other field is left at its
    // default otherwise.
    bool riff = false;
    // The fmt chunk's format code: 1 for plain PCM, 0xFFFE for WAVE_FORMAT_EXTENSIBLE, which alone
    // carries a channel mask.
    int formatTag = 0;
    int channels = 0;
    int bits = 0;
    // Stays 0 unless the format is extensible and the fmt chunk is at least 24 bytes long.
    std::uint32_t channelMask = 0;
    bool hasBext = false;
    // The 64-bit sample count of the bext chunk, assembled from its low and high 32-bit halves.
    std::uint64_t timeReference = 0;
    // The bext description, read as a NUL-terminated string from the start of the chunk body.
    std::string description;
    // Sample frames in the data chunk: its byte size divided by the fmt block alignment.
    std::uint64_t frames = 0;
};

// Reads an n-byte little-endian unsigned value at offset at, starting from the last byte and
// shifting each earlier one in below it; bytes 80 BB 00 00 give 0xBB80 = 48,000. The caller must
// keep at + n within b.
std::uint32_t Le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// Walks the chunk list after the 12-byte RIFF header, reading each 8-byte id and size and taking
// fields from the fmt, bext and data chunks; chunks of any other id are stepped over.
RiffFacts WalkRiff(const std::string& path) {
    RiffFacts facts;
    const std::string b = test::ReadBytes(path);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return facts;
    facts.riff = true;
    std::size_t at = 12;
    // Starts at 1 so a data chunk met before any fmt chunk divides by 1 instead of 0.
    int blockAlign = 1;
    // Stops once fewer than 8 bytes remain, too few for another chunk header.
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const std::uint32_t size = Le(b, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            facts.formatTag = static_cast<int>(Le(b, body, 2));
            facts.channels = static_cast<int>(Le(b, body + 2, 2));
            blockAlign = static_cast<int>(Le(b, body + 12, 2));
            facts.bits = static_cast<int>(Le(b, body + 14, 2));
            // Offset 20 of an extensible fmt body is dwChannelMask, after the 2-byte cbSize and
            // 2-byte valid-bits fields.
            if (facts.formatTag == 0xFFFE && size >= 24) facts.channelMask = Le(b, body + 20, 4);
        } else if (id == "bext") {
            facts.hasBext = true;
            facts.description = std::string(b.c_str() + body);
            // In a BWF bext chunk, the 256-byte description, 32-byte originator, 32-byte
            // reference, 10-byte date and 8-byte time take 338 bytes, so TimeReferenceLow sits at
            // 338 and TimeReferenceHigh at 342.
            facts.timeReference = Le(b, body + 338, 4) | (static_cast<std::uint64_t>(Le(b, body + 342, 4)) << 32);
        } else if (id == "data") {
            facts.frames = size / static_cast<std::uint32_t>(std::max(blockAlign, 1));
        }
        // RIFF pads every odd-sized chunk body to an even length, so an odd size skips one more
        // byte to reach the next header.
        at = body + size + (size & 1);
    }
    return facts;
}

// A ready engine with voices of constant signal, and their layers.
struct Session {
    // The engine is held through a pointer, and the tests reach into its voices and ready flag
    // directly.
    std::unique_ptr<PlaybackEngine> engine = std::make_unique<PlaybackEngine>();
    std::vector<LayerResult> results;
    TrackLayout tracks;

    // Sets up voices and the limiter at kRate, then marks the engine ready so ExportWAV does not
    // refuse it.
    Session() {
        PrepareVoices(*engine, kRate, 16);
        PrepareLimiterSettings(engine->limiter, kRate);
        engine->ready.store(true);
    }

    // A mono layer of `seconds` at `start` with a level of 0.1.
    void Add(const std::string& name, float start, float seconds, int group = 1, int track = 0, float azimuth = 0.0f) {
        LayerResult layer;
        layer.name = name;
        layer.startTime = start;
        layer.duration = seconds;
        layer.group = group;
        layer.track = track;
        results.push_back(layer);
        Voice voice;
        voice.frameCount = static_cast<std::int32_t>(std::lround(seconds * kRate));
        voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
        voice.startTime = start;
        voice.duration = seconds;
        voice.group = group;
        voice.azimuth = azimuth;
        voice.resultIndex = static_cast<std::int32_t>(results.size() - 1);
        AppendVoice(*engine, std::move(voice), 0.04f, 0.05f);
        // Marked ready again after the append, so every added voice leaves the engine exportable.
        engine->ready.store(true);
    }

    // Defaults: no range (-1, -1), no rollback flag wanted, and a 30 s project length; the return
    // value is the number of files written, 0 on failure.
    std::int32_t Export(const std::string& out, ExportWavOptions options, float rangeStart = -1.0f,
                        float rangeEnd = -1.0f, bool* rolledBack = nullptr, float duration = 30.0f) const {
        return ExportWAV(out, results, *engine, kRate, tracks, duration, options, rangeStart, rangeEnd, rolledBack);
    }
};

// Options with the start timecode at 3,600 × 48,000 = 172,800,000 samples, one hour at kRate;
// every expected time reference below adds a range or layer start to this.
ExportWavOptions Options(ExportWavKind kind, const std::string& base, int layout = 0) {
    ExportWavOptions options;
    options.kind = kind;
    options.baseName = base;
    options.layoutIndex = layout;
    options.startTimecodeSample = std::int64_t{3600} * kRate;
    return options;
}

// All files and folders below folder, as paths relative to it; the error_code overload yields an
// empty set for a missing folder instead of throwing.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

// Mix and clip exports over the range 10–20 s, and then each surround layout, all checked through
// WalkRiff.
TEST(WavExport, TimeReferencesFormatsAndMasksReadBackByAWalkOfTheFile) {
    test::TempDir dir;
    Session session;
    session.Add("Door", 12.5f, 1.0f);
    const std::string out = dir.path().string();

    // The mix spans only the range: 10 s × 48,000 = 480,000 frames, stamped with the range start.
    EXPECT_EQ(session.Export(out, Options(ExportWavKind::Mix, "Mix"), 10.0f, 20.0f), 1);
    const RiffFacts mix = WalkRiff(out + "/Mix.wav");
    EXPECT_TRUE(mix.riff);
    EXPECT_EQ(mix.bits, 24);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.frames, 480000u);
    EXPECT_TRUE(mix.hasBext);
    EXPECT_EQ(mix.timeReference, 173280000u) << "(3,600 s + the work area's 10 s) x 48,000";
    EXPECT_EQ(mix.description, "Mix");

    // A clip is stamped with its layer's own start, 12.5 s, added to the hour, not with the range
    // start.
    EXPECT_EQ(session.Export(out, Options(ExportWavKind::Clips, "Cue"), 10.0f, 20.0f), 1);
    const RiffFacts clip = WalkRiff(out + "/Clips/Cue - Door.wav");
    EXPECT_EQ(clip.timeReference, 173400000u) << "3,612.5 s x 48,000";
    EXPECT_EQ(clip.frames, 48000u) << "a clip is as long as its voice";
    EXPECT_EQ(clip.description, "Door");

    struct Case {
        int layout;
        const char* base;
        int channels;
        int formatTag;
        std::uint32_t mask;
    };
    // Layout 1 writes six channels as extensible with mask 63 (0x3F); layouts 2 and 3 write 12 and
    // 4 channels as plain PCM with no mask.
    const Case cases[] = {{1, "Six", 6, 0xFFFE, 63}, {2, "Twelve", 12, 1, 0}, {3, "Ambi", 4, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(session.Export(out, Options(ExportWavKind::Mix, c.base, c.layout), 10.0f, 20.0f), 1);
        const RiffFacts facts = WalkRiff(out + "/" + c.base + ".wav");
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(facts.formatTag, c.formatTag);
        EXPECT_EQ(facts.channelMask, c.mask);
        EXPECT_EQ(facts.bits, 24);
        EXPECT_EQ(facts.timeReference, 173280000u);
    }
}

// One project exported as stems, tracks and clips into the same folder, so the final listing holds
// all three kinds.
TEST(WavExport, NamesAndFoldersOfEveryKind) {
    test::TempDir dir;
    Session session;
    // Group 1 gets eight tracks, so track indices 0–7 belong to it and index 8 is the first track
    // of group 2, named "FX B 01".
    session.tracks.groups[1].trackCount = 8;
    session.tracks.groups[1].usedLanes = 3;
    // Track files are numbered from 1 with two digits: index 0 gives "01" and index 2 gives "03".
    session.Add("Door", 1.0f, 0.5f, 1, 0);       // FX A track 1
    session.Add("Door", 2.0f, 0.5f, 1, 2);       // FX A track 3
    session.Add("Door/Slam", 3.0f, 0.5f, 1, 0);
    session.Add("Door_2", 4.0f, 0.5f, 1, 2);     // its own name equals a generated one
    // A layer with no name is written as "clip".
    session.Add("", 5.0f, 0.5f, 1, 0);
    session.Add("Wind", 0.0f, 2.0f, 2, 8);       // FX B
    session.results[5].track = 8;
    session.tracks.groups[2].usedLanes = 1;
    const fs::path out = dir.path() / "Out";

    EXPECT_EQ(session.Export(out.string(), Options(ExportWavKind::Stems, "Cue 12")), 2)
        << "BG has no voice, so no stem";
    EXPECT_EQ(session.Export(out.string(), Options(ExportWavKind::Tracks, "Cue 12")), 3);
    EXPECT_EQ(session.Export(out.string(), Options(ExportWavKind::Clips, "Cue 12")), 6);
    // Clip names show the rules: "/" becomes "_", a repeated "Door" becomes "Door_2", and the
    // layer whose own name is "Door_2" then takes "Door_2_2".
    const std::set<std::string> want = {
        "Cue 12 - FX A.wav", "Cue 12 - FX B.wav", "Tracks", "Tracks/Cue 12 - FX A 01.wav",
        "Tracks/Cue 12 - FX A 03.wav", "Tracks/Cue 12 - FX B 01.wav", "Clips", "Clips/Cue 12 - Door.wav",
        "Clips/Cue 12 - Door_2.wav", "Clips/Cue 12 - Door_Slam.wav", "Clips/Cue 12 - Door_2_2.wav",
        "Clips/Cue 12 - clip.wav", "Clips/Cue 12 - Wind.wav"};
    EXPECT_EQ(Listing(out), want);

    // Base and group names become file names only once made safe.
    test::TempDir other;
    Session unsafe;
    // A group name with a "/" and a base name with a ":" both come out with "_" in the stem file
    // name.
    std::snprintf(unsafe.tracks.groups[1].name, sizeof unsafe.tracks.groups[1].name, "%s", "A/B");
    unsafe.Add("x", 0.0f, 0.5f, 1, 0);
    EXPECT_EQ(unsafe.Export(other.path().string(), Options(ExportWavKind::Stems, "Reel 1:2")), 1);
    EXPECT_EQ(Listing(other.path()), (std::set<std::string>{"Reel 1_2 - A_B.wav"}));
    // No base name: the output folder's own name.
    EXPECT_EQ(unsafe.Export((other.path() / "Named").string() + "/", Options(ExportWavKind::Mix, "")), 1);
    EXPECT_TRUE(fs::exists(other.path() / "Named" / "Named.wav"));
}

// A layer that starts before the range but reaches into it is exported as a whole clip; one that
// ends before the range gets no clip.
TEST(WavExport, ALayerOverlappingTheRangeIsCutInTheMixButWholeAsAClip) {
    test::TempDir dir;
    Session session;
    session.Add("Early", 5.0f, 10.0f);
    session.Add("Before", 2.0f, 6.0f);
    const std::string out = dir.path().string();
    EXPECT_EQ(session.Export(out, Options(ExportWavKind::Clips, "C"), 10.0f, 20.0f), 1);
    // Early runs 5–15 s against the 10–20 s range, yet its clip holds all of its 10 s, 480,000
    // frames.
    EXPECT_EQ(WalkRiff(out + "/Clips/C - Early.wav").frames, 480000u);
    EXPECT_FALSE(fs::exists(out + "/Clips/C - Before.wav"));
}

TEST(WavExport, ACentredSurroundMixIsNormalisedLikeTheSameMixInStereo) {
    // A mono voice at azimuth 0: the stereo mix carries it at -3 dB in both
    // channels, 5.1 on C alone. Measured on L and R only, the 5.1 mix read
    // as silence and was raised to the clamp.
    test::TempDir dir;
    Session session;
    session.Add("Hum", 0.0f, 4.0f);
    // Replaces the constant 0.1 with a 997 Hz sine of amplitude 0.05, so the normaliser measures a
    // tone.
    for (float& s : session.engine->voices[0].samplesL) s = 0.0f;
    for (std::size_t i = 0; i < session.engine->voices[0].samplesL.size(); ++i)
        session.engine->voices[0].samplesL[i] = 0.05f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / kRate));
    const std::string out = dir.path().string();
    ExportWavOptions stereo = Options(ExportWavKind::Mix, "Stereo");
    stereo.normalize = true;
    stereo.targetLUFS = -30.0f;
    ExportWavOptions surround = stereo;
    surround.baseName = "Surround";
    surround.layoutIndex = 1;
    // Both exports use a 4 s length and no range, normalised to the same -30 LUFS target.
    ASSERT_EQ(session.Export(out, stereo, -1, -1, nullptr, 4.0f), 1);
    ASSERT_EQ(session.Export(out, surround, -1, -1, nullptr, 4.0f), 1);
    int channels = 0;
    const std::vector<float> two = test::ReadSoundFile(out + "/Stereo.wav", &channels);
    ASSERT_EQ(channels, 2);
    const std::vector<float> six = test::ReadSoundFile(out + "/Surround.wav", &channels);
    ASSERT_EQ(channels, 6);
    double left = 0.0, centre = 0.0;
    // Frames from second 1 to second 3 avoid the voice's fades; interleaved slot 2 of six is C in
    // the L R C LFE Ls Rs order.
    for (std::size_t f = kRate; f < 3 * kRate; ++f) {
        left += two[2 * f] * two[2 * f];
        centre += six[6 * f + 2] * six[6 * f + 2];
    }
    // Stereo carries the centred voice at -3 dB in each of L and R, so their summed energy is
    // twice L's; C within 0.1 dB of that shows both layouts got the same gain.
    EXPECT_NEAR(10.0 * std::log10(centre / (2.0 * left)), 0.0, 0.1) << "C carries what L and R share";
}

// A 5.1 file whose mask names its surrounds back left and back right (0x3F,
// as most 5.1 libraries and the common tools write it) came out of a 5.1
// export with Ls and Rs 3 dB down, folded in as rears; the same file masked
// with side surrounds (0x60F) came out whole. A 7.1 file's rear pair has
// no speaker of its own in 5.1 and still folds into the surrounds.
TEST(WavExport, FiveOneFilesKeepTheirSurroundsWhicheverPairTheMaskNames) {
    // 1/√2, the -3 dB weight at which a pair with no speaker of its own folds into its neighbour.
    constexpr float kFold = 0.70710677f;
    const std::vector<int> front = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                    SF_CHANNEL_MAP_LFE};
    // Builds a channel map of L R C LFE followed by the given extra speakers.
    const auto with = [&front](std::initializer_list<int> more) {
        std::vector<int> codes = front;
        codes.insert(codes.end(), more);
        return codes;
    };
    struct Case {
        const char* name;
        std::vector<int> stored;
        std::vector<float> levels;  // of the written L R C LFE Ls Rs, source channel k at k + 1
    };
    // Expected output levels are relative to L: a surround pair kept whole reads 5 and 6, while in
    // 7.1 the side pair (7, 8) stays and the rear pair (5, 6) is added in at kFold.
    const Case cases[] = {
        {"5.1, mask 0x3F (back pair)", with({SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}),
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}},
        {"5.1, mask 0x60F (side pair)", with({SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}),
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}},
        {"7.1, mask 0x63F: the rear pair folds", with({SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                                      SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}),
         {1.0f, 2.0f, 3.0f, 4.0f, 7.0f + 5.0f * kFold, 8.0f + 6.0f * kFold}},
    };
    constexpr float kStep = 0.01f;  // far below the limiter
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = static_cast<int>(c.stored.size());
        // Each case writes its own source file, numbered by its index in cases.
        const std::string source = dir.file(std::string("source") + std::to_string(&c - cases) + ".wav");
        std::vector<float> interleaved(static_cast<std::size_t>(2 * kRate * channels));
        // Every frame repeats the ramp kStep × (channel + 1), so source channel k has level 0.01 ×
        // (k + 1) and any output channel can be traced to its sources.
        for (std::size_t i = 0; i < interleaved.size(); ++i)
            interleaved[i] = kStep * static_cast<float>(i % static_cast<std::size_t>(channels) + 1);
        ASSERT_TRUE(test::WriteSoundFile(source, interleaved, channels, kRate, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
                                         c.stored));
        Session session;
        session.Add("Rain", 0.0f, 2.0f);
        // Points the layer at the written file; the check that L comes out at kStep requires the
        // output to carry the file's samples.
        session.results[0].filepath = source;
        session.results[0].sourceDuration = 2.0f;
        const std::string out = dir.path().string();
        ASSERT_EQ(session.Export(out, Options(ExportWavKind::Mix, "Mix", 1), -1, -1, nullptr, 2.0f), 1);
        int written = 0;
        const std::vector<float> six = test::ReadSoundFile(out + "/Mix.wav", &written);
        ASSERT_EQ(written, 6);
        // Frame 48,000 of six interleaved channels, one second in, away from the fades.
        const std::size_t mid = 6 * static_cast<std::size_t>(kRate);  // a second in: past the fades
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(six[mid + j] / six[mid], c.levels[j], 2e-3f * c.levels[j]) << "output channel " << j;
        EXPECT_NEAR(six[mid], kStep, 1e-4f) << "L at its own level";
    }
}

// Drum-like hits, four a second, on a quiet bed: peaks far above the
// loudness, so the limiter after a hot target takes back most of a LU.
std::vector<float> Hits(std::size_t frames) {
    std::vector<float> samples(frames);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        const double sinceHit = std::fmod(t, 0.25);
        const double hit = std::exp(-sinceHit / 0.008) * std::sin(2.0 * M_PI * 1000.0 * t);
        samples[i] = static_cast<float>(0.2 * hit + 0.004 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0));
    }
    return samples;
}

// For each target and layout, the written mix is measured with the same weighting the normaliser
// uses and compared to the target within 0.5 LU and to the log line within 0.1 LU.
TEST(WavExport, AMixdownMeasuresItsLoudnessTargetAsWrittenAndItsLineSaysSo) {
    struct Case {
        const char* name;
        float target;
        int layout;
    };
    const Case cases[] = {
        {"-14 LUFS, stereo", -14.0f, 0}, {"-16 LUFS, stereo", -16.0f, 0}, {"-18 LUFS, stereo", -18.0f, 0},
        {"-23 LUFS, stereo", -23.0f, 0}, {"-14 LUFS, 5.1", -14.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Session session;
        session.Add("Hits", 0.0f, 8.0f);
        // The hit pattern takes the voice's sample count, 8 s at kRate.
        session.engine->voices[0].samplesL = Hits(session.engine->voices[0].samplesL.size());
        ExportWavOptions options = Options(ExportWavKind::Mix, "Mix", c.layout);
        options.normalize = true;
        options.targetLUFS = c.target;
        const std::string out = dir.path().string();
        // The export's stdout is captured so the normalise line can be read back.
        testing::internal::CaptureStdout();
        const std::int32_t files = session.Export(out, options, -1, -1, nullptr, 8.0f);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(files, 1) << log;

        int channels = 0;
        const std::vector<float> written = test::ReadSoundFile(out + "/Mix.wav", &channels);
        ASSERT_GT(channels, 0);
        const std::size_t frames = written.size() / static_cast<std::size_t>(channels);
        // Deinterleaves the file into one plane per channel, as the loudness meter takes.
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(frames));
        for (std::size_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < channels; ++ch) planes[static_cast<std::size_t>(ch)][f] = written[f * channels + ch];
        std::vector<const float*> measured;
        for (const std::vector<float>& plane : planes) measured.push_back(plane.data());
        const std::vector<float> weights =
            c.layout == 0 ? std::vector<float>{1.0f, 1.0f} : LayoutLoudnessWeights(GetOutputLayout(c.layout));
        const float loudness = MeasureLoudnessWeighted(measured, weights, static_cast<int>(frames), kRate);
        EXPECT_NEAR(loudness, c.target, 0.5f) << log;

        const std::size_t at = log.find("[ExportWAV] LUFS normalise: ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::size_t arrow = log.find("\u2192 ", at);
        ASSERT_NE(arrow, std::string::npos) << log;
        // The number after the arrow is the loudness the line reports for the file as written.
        const float reported = std::stof(log.substr(arrow + std::strlen("\u2192 ")));
        EXPECT_NEAR(reported, loudness, 0.1f) << "the line reports the file as written: " << log;
    }
}

// The measured loudness and total gain of the "LUFS normalise" line.
bool ReadLoudnessLine(const std::string& log, float& measured, float& gainDb) {
    const std::size_t at = log.find("[ExportWAV] LUFS normalise: ");
    if (at == std::string::npos) return false;
    measured = std::stof(log.substr(at + std::strlen("[ExportWAV] LUFS normalise: ")));
    const std::size_t open = log.find('(', at);
    if (open == std::string::npos) return false;
    gainDb = std::stof(log.substr(open + 1));
    return true;
}

// A mix that misses its target by more than half a LU says so in a note for
// the final status; the make-up never adds more gain than the mix lacks.
TEST(WavExport, ALoudnessTargetMissedIsSaidAndNeverChasedWithMoreGainThanTheShortfall) {
    constexpr float kTarget = -14.0f;
    struct Case {
        const char* name;
        std::vector<float> (*samples)(std::size_t frames);
        float shortBy;       // scaled to measure this far below the target; 0: as made
        const char* note;    // a part of the note, or null: none needed
        float maxGainDb;     // the line's total gain at most
    };
    const Case cases[] = {
        {"clicks the limiter holds",
         [](std::size_t frames) {
             std::vector<float> clicks(frames, 0.0f);
             // A full-scale click every kRate / 10 = 4,800 samples, ten a second.
             for (std::size_t i = 0; i < frames; i += kRate / 10) clicks[i] = 1.0f;
             return clicks;
         },
         0.0f, "not reached: the limiter holds", 20.0f},  // the measured -33.7 LUFS raised by 19.7 dB, no more
        {"hits 0.19 LU short", Hits, 0.19f, nullptr, 3.0f},
        {"a sine at -64 LUFS",
         [](std::size_t frames) { return test::Sine(997.0, static_cast<int>(frames), 0.00089); }, 0.0f,
         "not reached: more than 30 dB of gain needed", 30.1f},
        {"a sine below the gate",
         [](std::size_t frames) { return test::Sine(997.0, static_cast<int>(frames), 0.00005); }, 0.0f,
         "below the -70 LUFS gate", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Session session;
        session.Add("Mix", 0.0f, 8.0f);
        std::vector<float>& samples = session.engine->voices[0].samplesL;
        samples = c.samples(samples.size());
        ExportWavOptions options = Options(ExportWavKind::Mix, "Mix");
        options.normalize = true;
        options.targetLUFS = kTarget;
        std::vector<std::string> notes;
        // Notes the export raises are collected here.
        options.warnings = &notes;
        const std::string out = dir.path().string();
        float measured = 0.0f, gainDb = 0.0f;
        if (c.shortBy > 0.0f) {
            // Once to measure the mix, then scaled to fall just short.
            testing::internal::CaptureStdout();
            session.Export(out, options, -1, -1, nullptr, 8.0f);
            ASSERT_TRUE(ReadLoudnessLine(testing::internal::GetCapturedStdout(), measured, gainDb));
            // Scales the mix by the missing amount: measured at -20 LUFS and short by 0.19, the
            // gain is (-14.19 + 20) dB = 5.81 dB, a factor of about 1.95.
            const float scale = std::pow(10.0f, (kTarget - c.shortBy - measured) / 20.0f);
            for (float& v : samples) v *= scale;
            // Notes from the measuring run are dropped so only the second run's are checked.
            notes.clear();
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(session.Export(out, options, -1, -1, nullptr, 8.0f), 1);
        const std::string log = testing::internal::GetCapturedStdout();

        const std::vector<float> written = test::ReadSoundFile(out + "/Mix.wav");
        std::vector<float> left(written.size() / 2), right(written.size() / 2);
        for (std::size_t f = 0; f < left.size(); ++f) left[f] = written[2 * f], right[f] = written[2 * f + 1];
        const float loudness = MeasureLoudness(left.data(), right.data(), static_cast<int>(left.size()), kRate);
        const bool missedSaid = !notes.empty() && notes[0].find("not reached") != std::string::npos;
        // Missing the target is allowed only when the first note says it was not reached.
        EXPECT_TRUE(std::fabs(loudness - kTarget) <= 0.5f || missedSaid) << loudness << " LUFS\n" << log;
        if (c.note != nullptr) {
            ASSERT_EQ(notes.size(), 1u) << log;
            EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
            EXPECT_NE(log.find(notes[0]), std::string::npos) << "the log says it too";
        }
        // When a normalise line is present, its total gain must stay at or below the case's limit;
        // 0 for the gated sine allows no gain at all.
        if (ReadLoudnessLine(log, measured, gainDb)) {
            EXPECT_LE(gainDb, c.maxGainDb) << log;
        }
    }
}

// Clip exports onto a disk that runs out partway must report no files, roll back, log how many
// were removed and never claim success, either into a new folder or over earlier files.
TEST(WavExport, AFailedClipsCallLeavesNothingAndAnEarlierExportUntouched) {
    struct Case {
        const char* name;
        bool earlier;
    };
    for (const Case& c : {Case{"into a new folder", false}, Case{"over an earlier export", true}}) {
        SCOPED_TRACE(c.name);
        // The fourth clip is larger than the disk takes; every name fits.
        test::FullDisk disk(400 * 1024);
        const fs::path out = disk.path() / "Out";
        Session session;
        for (const char* name : {"Door", "Step", "Wind"}) session.Add(name, 1.0f, 0.1f);
        session.Add("Long", 1.0f, 3.0f);
        session.Add("Tail", 1.0f, 0.1f);
        std::set<std::string> before;
        if (c.earlier) {
            ASSERT_TRUE(test::WriteBytes((out / "Clips" / "Cue - Door.wav").string(), "earlier door"));
            ASSERT_TRUE(test::WriteBytes((out / "Clips" / "Cue - Wind.wav").string(), "earlier wind"));
            before = Listing(out);
        }
        // Run where the disk is full; each failed expectation is one bit.
        const int failed = disk.Run([&] {
            testing::internal::CaptureStdout();
            bool rolledBack = false;
            const std::int32_t written =
                session.Export(out.string(), Options(ExportWavKind::Clips, "Cue"), -1, -1, &rolledBack);
            const std::string log = testing::internal::GetCapturedStdout();
            return (written != 0 ? 1 : 0) | (!rolledBack ? 2 : 0) |
                   (log.find("[Export] Rollback: removed 3 files\n") == std::string::npos ? 4 : 0) |
                   (log.find("clips written") != std::string::npos ? 8 : 0);
        });
        EXPECT_EQ(failed, 0) << "1: files counted, 2: not rolled back, 4: no rollback line, 8: said written";
        if (c.earlier) {
            // The earlier export's files keep their contents, and no temporary file is left beside
            // them.
            EXPECT_EQ(Listing(out), before) << "no temporary left, nothing replaced";
            EXPECT_EQ(test::ReadBytes((out / "Clips" / "Cue - Door.wav").string()), "earlier door");
        } else {
            EXPECT_FALSE(fs::exists(out)) << "the folders the call made are gone";
        }
    }
}

// A folder in the way of one stem: the stem moved before it is taken back,
// the earlier export of its name restored, and nothing reads as written.
TEST(WavExport, AFileThatCannotBeMovedIntoPlaceFailsTheCall) {
    test::TempDir dir;
    const fs::path out = dir.path() / "Out";
    Session session;
    session.Add("Door", 1.0f, 0.5f, 1, 0);  // FX A
    session.Add("Wind", 0.0f, 2.0f, 2, 8);  // FX B
    ASSERT_TRUE(test::WriteBytes((out / "Cue - FX A.wav").string(), "earlier stem"));
    // Writing a file inside "Cue - FX B.wav" makes that name a folder.
    ASSERT_TRUE(test::WriteBytes((out / "Cue - FX B.wav" / "keep").string(), "x"));
    const std::set<std::string> before = Listing(out);

    testing::internal::CaptureStdout();
    bool rolledBack = false;
    EXPECT_EQ(session.Export(out.string(), Options(ExportWavKind::Stems, "Cue"), -1, -1, &rolledBack), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rolledBack);
    EXPECT_NE(log.find("[Export] Could not move " + (out / "Cue - FX B.wav").string() + " into place"),
              std::string::npos)
        << log;
    // No "written" anywhere in the log, so no success line appears for the failed call.
    EXPECT_EQ(log.find("written"), std::string::npos) << log;
    EXPECT_EQ(test::ReadBytes((out / "Cue - FX A.wav").string()), "earlier stem");
    EXPECT_EQ(Listing(out), before) << "no temporary left, nothing half committed";

    // The way cleared, the same call replaces the earlier stem and says so after the move.
    fs::remove_all(out / "Cue - FX B.wav");
    testing::internal::CaptureStdout();
    // With the folder gone, both stems are written and the earlier FX A stem is replaced.
    EXPECT_EQ(session.Export(out.string(), Options(ExportWavKind::Stems, "Cue"), -1, -1, &rolledBack), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ExportWAV] 2 stems written to"), std::string::npos);
    EXPECT_FALSE(rolledBack);
    EXPECT_EQ(Listing(out), (std::set<std::string>{"Cue - FX A.wav", "Cue - FX B.wav"}));
    EXPECT_TRUE(WalkRiff((out / "Cue - FX A.wav").string()).riff);
}

// Each case must fail with 0 files and a log starting "[Export] "; rolledBack is set only once the
// export has begun writing.
TEST(WavExport, FoldersThatCannotBeMadeAndNothingToWrite) {
    test::TempDir dir;
    Session session;
    session.Add("Door", 0.0f, 0.5f);
    const std::string file = dir.file("in-the-way");
    ASSERT_TRUE(test::WriteBytes(file, "x"));
    struct Case {
        const char* name;
        std::string out;
        ExportWavKind kind;
        bool ready;
        float duration;
        bool rolledBack;
    };
    // The last two cases fail before anything is written, so rolledBack stays false and their
    // output folders are not left behind.
    const Case cases[] = {
        {"a file where the output folder should be", file, ExportWavKind::Mix, true, 30.0f, true},
        {"a folder below a file", file + "/deeper", ExportWavKind::Mix, true, 30.0f, true},
        {"a file where Clips should be", dir.path().string(), ExportWavKind::Clips, true, 30.0f, true},
        {"the engine not ready", dir.file("a"), ExportWavKind::Mix, false, 30.0f, false},
        {"an empty range", dir.file("b"), ExportWavKind::Mix, true, 0.0f, false},
    };
    // A file named Clips in the output folder blocks the Clips subfolder for the third case.
    ASSERT_TRUE(test::WriteBytes(dir.file("Clips"), "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shared engine's ready flag is reset for every case, since the fourth case clears it.
        session.engine->ready.store(c.ready);
        // Starts opposite to the expected value, so a call that never sets the flag fails the
        // check.
        bool rolledBack = !c.rolledBack;
        testing::internal::CaptureStdout();
        EXPECT_EQ(session.Export(c.out, Options(c.kind, "Cue"), -1, -1, &rolledBack, c.duration), 0);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rolledBack, c.rolledBack);
        // rfind from position 0 matches only a prefix, so the log must begin with "[Export] ".
        EXPECT_EQ(log.rfind("[Export] ", 0), 0u) << log;
        if (!c.rolledBack) {
            EXPECT_FALSE(fs::exists(c.out)) << "a folder made for nothing is removed";
        }
    }
}

// A 7,200 s export must fail with a rollback instead of allocating its buffers; it runs in a child
// whose address space is capped at 768 MiB (768 << 20), where a large allocation would fail or
// kill it.
TEST(WavExport, MoreThanAnHourFailsBeforeAnyBufferIsMade) {
    if (test::UnderSanitizer()) GTEST_SKIP() << "shadow memory does not fit an address-space limit";
    test::TempDir dir;
    Session session;
    session.Add("Door", 0.0f, 0.5f);
    // Layouts 0 and 2: stereo and the 12-channel layout.
    for (int layout : {0, 2}) {
        SCOPED_TRACE(layout);
        // Two hours of 7.1.4 would ask for 2.6 GiB; the child may map 768 MiB.
        const test::ChildOutcome outcome = test::RunInChild(
            [&] {
                bool rolledBack = false;
                const int written = session.Export(dir.path().string(), Options(ExportWavKind::Mix, "Long", layout),
                                                   -1, -1, &rolledBack, 7200.0f);
                // The child exits with 0 only when the call wrote nothing and reported a rollback.
                return written == 0 && rolledBack ? 0 : 1;
            },
            768ull << 20);
        // exited must be true, so the child ended normally and was not killed by a signal.
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitCode, 0);
    }
}

}  // namespace
}  // namespace korvel
