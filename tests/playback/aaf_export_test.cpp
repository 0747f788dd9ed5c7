// The AAF export end to end: essence files read back with libsndfile and a
// walk of their RIFF chunks, the AAF file with the independent reader of
// aaf_session_reader.h, and the clip list handed to the writer.
#include "playback/aaf_export.h"
#include "playback/export_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aaf_session_reader.h"
#include "dsp/limiter.h"
#include "engine/track_allocation.h"
#include "picture/timecode.h"
#include "playback/offline_mix.h"
#include "playback/playback_engine.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/event.h"
#include "project/layer.h"
#include "project/project.h"
#include "project/utf8_text.h"
#include "support/audio_fixture.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
// The sample rate of every source, voice and request in this file; all frame counts below are at
// this rate, so one second is 48000 frames.
constexpr int kRate = 48000;
// AAF clip positions and time references are absolute samples, so expected values add this to the
// layer's start: a layer at 1 s sits at 172,800,000 + 48,000 = 172,848,000.
constexpr std::int64_t kHour = std::int64_t{3600} * kRate;  // the start timecode in samples

// Reads `n` bytes at `at` as a little-endian unsigned number, folding from the last byte down so
// the first byte ends up lowest: bytes 80 BB 00 00 give 0xBB80 = 48000. Callers must make sure `at
// + n` lies inside `b`; WalkBext checks its bounds before each read.
std::uint64_t Le(const std::string& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending into the higher
    // bits of the result.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// The broadcast extension of a WAVE file, found by walking its chunks.
struct Bext {
    // Stays false when the file is not RIFF/WAVE or holds no bext chunk long enough to carry a
    // time reference, which is why callers assert it before using the other fields.
    bool found = false;
    std::string description;
    std::uint64_t timeReference = 0;
};

// Reads the whole file and steps from chunk header to chunk header after the 12-byte RIFF header,
// filling the Bext from the last complete bext chunk it meets.
Bext WalkBext(const std::string& path) {
    Bext bext;
    const std::string b = test::ReadBytes(path);
    // A WAVE file begins with "RIFF", a 4-byte size and "WAVE"; anything shorter or different
    // returns an unfound Bext rather than reading garbage.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return bext;
    // The bound makes sure the 4-byte id and the 4-byte size of the next chunk are both inside the
    // file before they are read.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::uint64_t size = Le(b, at + 4, 4);
        // In the broadcast extension layout the description (256 bytes), originator (32),
        // originator reference (32), date (10) and time (8) take 338 bytes, and the 8-byte time
        // reference follows, so 346 bytes must be present past the chunk header.
        if (id == "bext" && at + 8 + 346 <= b.size()) {
            bext.found = true;
            // Going through c_str stops the copy at the first NUL, so a description padded with
            // zeros yields only its text.
            bext.description = std::string(b.c_str() + at + 8);
            // The time reference is read as one 64-bit little-endian sample count, the file's
            // start in samples since midnight.
            bext.timeReference = Le(b, at + 8 + 338, 8);
        }
        // RIFF pads odd-sized chunks with one byte: a chunk of size 345 advances `at` by 8 + 345 +
        // 1 = 354. The walk continues after a bext chunk, so a later one would overwrite the
        // first.
        at += 8 + size + (size & 1);
    }
    return bext;
}

// Collects the bare file names (not paths) in a sorted set, so tests can compare a folder's
// contents against an expected set; the error_code form turns a missing folder into an empty set
// instead of an exception.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Frames are interleaved samples divided by channels: a stereo file of 96000 samples has 48000
// frames. A failed read gives no channels and so -1, which never matches a real frame count.
std::int64_t Frames(const std::string& path) {
    int channels = 0;
    const std::vector<float> samples = test::ReadSoundFile(path, &channels);
    return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : -1;
}

// Checks the pure naming, suffix, snapping, range and base-name helpers directly, without writing
// any files.
TEST(AAFExportNames, EssenceNamesSuffixesSnappingRangeAndBaseName) {
    struct NameCase {
        const char* name;
        std::string tag;
        int index;
        bool wholeSource;
        std::string layerName, suffix, want;
    };
    const std::string longName(300, 'n');
    const std::vector<NameCase> names = {
        {"plain", "BG1", 7, false, "door", "", "BG1_007_door.wav"},
        {"forbidden characters", "BG1", 0, false, "a/b:c", "", "BG1_000_a_b_c.wav"},
        {"every forbidden character", "FX A3", 12, false, "x/\\:*?\"<>|y", ".R", "FX A3_012_x_________y.R.wav"},
        {"whole source with a suffix", "FX B2", 3, true, "wind", ".Ls", "FX B2_003_src_wind.Ls.wav"},
        {"an index past three digits", "T1", 1234, false, "z", "", "T1_1234_z.wav"},
    };
    // Essence names are tag, the index in at least three digits, an optional "src_" for
    // whole-source files, the clip name, the channel suffix and ".wav": "BG1", 7, "door" gives
    // "BG1_007_door.wav". Each of the nine forbidden characters becomes one underscore, and 1234
    // keeps all four digits.
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AAFEssenceName(c.tag, c.index, c.wholeSource, AAFClipName(c.layerName), c.suffix), c.want);
    }
    // A layer named after its source file loses the source's extension, so
    // essence files do not end in ".wav.wav"; other dots stay.
    struct ClipBaseCase {
        std::string layerName, sourcePath, want;
    };
    const std::vector<ClipBaseCase> clipBases = {
        {"Thunder_Distant_Rumble_01.wav", "/lib/FX/Thunder_Distant_Rumble_01.wav", "Thunder_Distant_Rumble_01"},
        {"Rain_Light_Loop.WAV", "/lib/Rain_Light_Loop.wav", "Rain_Light_Loop"},
        {"door.slam.flac", "/lib/door.slam.flac", "door.slam"},
        {"hit.wav", "/lib/hit.aiff", "hit.wav"},
        {"alloy", "/lib/alloy.wav", "alloy"},
        {".wav", "/lib/.wav", ".wav"},
        {"noext", "/lib/noext", "noext"},
    };
    // The extension is dropped only when the layer is named after its own source file, whatever
    // the case of the extension; "hit.wav" over "hit.aiff" keeps its name, only the last extension
    // goes ("door.slam"), and a name that is all extension (".wav") stays whole.
    for (const ClipBaseCase& c : clipBases) EXPECT_EQ(AAFClipBaseName(c.layerName, c.sourcePath), c.want) << c.layerName;
    // Long names are cut in the clip name only; the temporary fits too.
    struct LongCase {
        const char* name;
        std::string clip, suffix;
    };
    const std::vector<LongCase> longs = {
        {"ascii with a channel suffix", longName, ".R"},
        {"two-byte characters are not split", std::string(), ".Ltf"},
    };
    // Each case is taken by value so the empty clip of the second case can be filled in place
    // without touching the vector.
    for (LongCase c : longs) {
        SCOPED_TRACE(c.name);
        if (c.clip.empty())
            for (int i = 0; i < 200; ++i) c.clip += "\xC3\xA9";
        const std::string name = AAFEssenceName("FX A1", 5, true, c.clip, c.suffix);
        // The temporary written before the final rename adds to the essence name, so the essence
        // name must leave room for it within the 255-byte file name limit.
        const std::string temporary = fs::path(ExportRollback::TemporaryPath("/x/" + name)).filename().string();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_GT(name.size(), 200u);
        // "FX A1_005_src_" is 14 bytes ("FX A1_" 6, "005_" 4, "src_" 4), the same 14 that the
        // slice below skips to reach the kept part of the clip name.
        EXPECT_EQ(name.rfind("FX A1_005_src_", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - c.suffix.size() - 4), c.suffix + ".wav");
        // The bytes between the 14-byte prefix and the suffix plus ".wav" are what survived of the
        // clip name, and they must be its start.
        const std::string kept = name.substr(14, name.size() - 14 - c.suffix.size() - 4);
        EXPECT_EQ(c.clip.rfind(kept, 0), 0u) << "the clip name's start is kept";
    }

    // A one-channel map gets no suffix at all, even though its only role is C.
    ChannelMap mono;
    mono.roles = {ChannelRole::C};
    ChannelMap surround;
    surround.roles = {ChannelRole::L, ChannelRole::R, ChannelRole::C, ChannelRole::LFE, ChannelRole::Ls,
                      ChannelRole::Rs, ChannelRole::Rtr, ChannelRole::None};
    struct SuffixCase {
        const ChannelMap* map;
        int channel;
        std::string want;
    };
    // Channels with role None, and channels past the end of the map's roles, fall back to their
    // 1-based number: channel index 7 gives ".8", index 9 gives ".10".
    const std::vector<SuffixCase> suffixes = {{&mono, 0, ""},       {&surround, 0, ".L"},  {&surround, 1, ".R"},
                                              {&surround, 3, ".LFE"}, {&surround, 5, ".Rs"}, {&surround, 6, ".Rtr"},
                                              {&surround, 7, ".8"},   {&surround, 9, ".10"}};
    for (const SuffixCase& c : suffixes) EXPECT_EQ(ChannelRoleSuffix(*c.map, c.channel), c.want) << c.channel;

    struct SnapCase {
        std::int64_t s;
        bool snap;
        float fps;
        std::int64_t want;
    };
    // At 24 fps a frame is 48000 / 24 = 2000 samples: 999 rounds down to 0, 1000 (exactly half)
    // rounds up to 2000, 4100 to 4000. At 29.97 fps a frame is about 1601.6 samples, 2000 is 1.25
    // frames, so one frame, 1602. Negative samples clamp to 0; zero fps or snap off leave the
    // sample as it is.
    const std::vector<SnapCase> snaps = {
        {999, false, 24.0f, 999},  {999, true, 24.0f, 0},     {1000, true, 24.0f, 2000},
        {4100, true, 24.0f, 4000}, {2000, true, 29.97f, 1602}, {-1500, true, 24.0f, 0},
        {777, true, 0.0f, 777},
    };
    for (const SnapCase& c : snaps)
        EXPECT_EQ(SnapToVideoFrame(c.s, c.snap, kRate, c.fps), c.want) << c.s << " at " << c.fps;

    struct RangeCase {
        const char* name;
        float start, duration, rangeStart, rangeEnd;
        bool want;
    };
    // Overlap is strict at both ends: a layer from 8 s lasting 2 s touches a range starting at 10
    // s but is out, while 9 s plus 1.1 s reaches 10.1 s and is in. A negative start means no
    // range, and an end before the start is an empty work area that exports everything.
    const std::vector<RangeCase> ranges = {
        {"no range", 50.0f, 1.0f, -1.0f, -1.0f, true},
        {"ends exactly at the range's start", 8.0f, 2.0f, 10.0f, 20.0f, false},
        {"starts exactly at the range's end", 20.0f, 2.0f, 10.0f, 20.0f, false},
        {"overlaps the start a little", 9.0f, 1.1f, 10.0f, 20.0f, true},
        {"overlaps the end a little", 19.9f, 5.0f, 10.0f, 20.0f, true},
        {"an empty work area exports everything", 50.0f, 1.0f, 20.0f, 10.0f, true},
    };
    for (const RangeCase& c : ranges) {
        LayerResult layer;
        layer.startTime = c.start;
        layer.duration = c.duration;
        EXPECT_EQ(IsInExportRange(layer, c.rangeStart, c.rangeEnd), c.want) << c.name;
    }

    struct BaseCase {
        std::string baseName, folder, want;
    };
    const std::vector<BaseCase> bases = {
        {"Scene4", "/out", "Scene4"}, {"", "/out/Reel2/", "Reel2"}, {"", "/", "Korvel"}, {"a/b", "/out", "a_b"}};
    for (const BaseCase& c : bases) {
        ExportRequest request;
        request.baseName = c.baseName;
        request.outputFolder = c.folder;
        EXPECT_EQ(AAFExportBaseName(request), c.want) << c.folder;
    }
}

// A ready engine with one voice per layer, source files in the temporary
// folder, and a request that exports into it.
class AAFExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before each test so every export starts from the same runtime-library setting.
        AAFRuntimeLibraryPath = nullptr;
        // The engine is prepared at kRate and marked ready; the failure test shows that an engine
        // not ready gives no clip at all.
        PrepareVoices(*engine_, kRate, 16);
        engine_->ready.store(true);
        request_.outputFolder = dir_.file("out");
        request_.baseName = "Scene4";
        request_.sampleRate = kRate;
        request_.fps = 24.0f;
        // 3600 s at kRate, equal to kHour, so expected positions in these tests are kHour plus the
        // layer's start times kRate.
        request_.startTimecodeSample = std::int64_t{3600} * kRate;
        request_.totalDuration = 30.0f;
        // Layers default to group 1, so their tracks are named "FX A 1", "FX A 2" and their
        // essence tags "FX A1", "FX A2".
        request_.groupNames = {"BG", "FX A", "FX B"};
        request_.exportWithHandles = true;
        // One second of handle before and after each region, cut at the file's edges; a layer with
        // a source offset of at least 1 s gets a full kRate pre-handle.
        request_.exportSettings.handleDuration = 1.0f;
        // Two-channel mode by default; tests that want one AAF track per source channel switch
        // this on per case.
        request_.exportSettings.exportAAFSourceChannels = false;
        request_.exportFillVirtual = true;
        request_.exportSettings.exportAAFVolAuto = true;
        request_.exportSettings.exportReverbStem = false;
    }

    // A sine file of `seconds` with `channels` channels.
    std::string Source(const std::string& name, double seconds, int channels = 1, double amplitude = 0.5) {
        // The write failure is reported but the path is returned anyway, so a later read fails
        // with its own message.
        const std::string path = dir_.file(name);
        EXPECT_TRUE(test::WriteSoundFile(path, test::MakeSine(440.0, seconds, kRate, channels, amplitude), channels, kRate));
        return path;
    }

    // A layer on FX A's first lane, unless the caller says otherwise.
    static LayerResult Layer(const std::string& name, const std::string& file, float start, float duration) {
        // Every layer starts on lane 0 of group 1 with sourceDuration equal to its duration and
        // eventIdx -1, meaning no event, so event muting never applies unless a test sets it.
        LayerResult layer;
        layer.name = name;
        layer.filepath = file;
        layer.startTime = start;
        layer.duration = duration;
        layer.sourceDuration = duration;
        layer.group = 1;
        layer.groupTrack = 0;
        layer.track = 0;
        layer.eventIdx = -1;
        return layer;
    }

    // The layer and its voice; `frames` 0 means the layer's duration.
    std::int32_t Add(const LayerResult& layer, bool stereoVoice = false, std::int32_t frames = 0) {
        results_.push_back(layer);
        Voice voice;
        // Frames default to the layer's duration rounded: 0.4 s gives 19200. A larger `frames`
        // gives a voice with more samples than its duration, as the grain test needs.
        voice.frameCount = frames > 0 ? frames : static_cast<std::int32_t>(std::lround(layer.duration * kRate));
        // Constant levels (0.1 left, 0.2 right) make rendered clips non-silent and tell the two
        // sides apart.
        voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
        if (stereoVoice) {
            voice.stereo = true;
            voice.samplesR.assign(static_cast<std::size_t>(voice.frameCount), 0.2f);
        }
        // The voice starts at the layer's start plus its sync offset, as playback places it; the
        // loop-fill sync test compares AAF positions against this placement.
        voice.startTime = layer.startTime + layer.deconOffset;
        voice.duration = layer.duration;
        voice.group = layer.group;
        // The layer is pushed first, so size - 1 is this layer's index and the voice points back
        // at it.
        voice.resultIndex = static_cast<std::int32_t>(results_.size() - 1);
        voice.resultId = layer.id;
        // The voice keeps at most kVoiceMaxSplices splices while the layer keeps all its chunks;
        // the eighty-splice case checks that the export follows the layer's chunks.
        const auto count = std::min<std::size_t>(layer.fillChunks.size(), kVoiceMaxSplices);
        for (std::size_t k = 0; k < count; ++k) voice.splices[k] = layer.fillChunks[k];
        voice.spliceCount = static_cast<std::int32_t>(count);
        AppendVoice(*engine_, std::move(voice), layer.fadeIn, layer.fadeOut);
        // Marked ready again after the append so every test's export sees a ready engine.
        engine_->ready.store(true);
        return static_cast<std::int32_t>(results_.size() - 1);
    }

    bool Export(AAFExportOutput* output = nullptr, std::string* lines = nullptr) {
        // Standard output is captured so tests can search the export's "[AAF]" lines and print
        // them when an expectation fails.
        testing::internal::CaptureStdout();
        const bool ok = ExportAAF(request_, results_, *engine_, events_, shapes_, reverb_, output);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (lines) *lines = printed;
        return ok;
    }

    // Exports and reads the session back, checking its tracks' names and the
    // clips on each.
    test::session::Session ExportExpectingTracks(const std::vector<std::string>& trackNames,
                                                 const std::vector<std::set<std::string>>& clipsPerTrack) {
        // Checks the track names twice, once from the writer's output and once from the file read
        // back, and compares each track's clip names as a set, since order on a track is not what
        // these tests check.
        AAFExportOutput out;
        std::string lines;
        EXPECT_TRUE(Export(&out, &lines)) << lines;
        EXPECT_EQ(out.trackNames, trackNames);
        test::session::Session s = test::session::Read(AafFile());
        EXPECT_TRUE(s.file.ok) << s.file.error;
        EXPECT_EQ(s.tracks.size(), clipsPerTrack.size());
        // The bound is the smaller count so a mismatch in the number of tracks, already reported
        // above, cannot index past either list.
        for (std::size_t t = 0; t < std::min(s.tracks.size(), clipsPerTrack.size()); ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(s.tracks[t].name, trackNames.at(t));
            std::set<std::string> names;
            for (const test::session::Clip& clip : s.tracks[t].clips) names.insert(clip.name);
            EXPECT_EQ(names, clipsPerTrack[t]);
        }
        return s;
    }

    // The export makes a folder named after the base name ("Scene4") that holds the AAF file and
    // its "Audio Files" essence folder.
    fs::path AafFolder() const { return fs::path(request_.outputFolder) / "Scene4"; }
    fs::path Essence() const { return AafFolder() / "Audio Files"; }
    std::string AafFile() const { return (AafFolder() / "Scene4.aaf").string(); }
    // For tests that change the base name, the same layout under that name.
    std::string AafFile(const std::string& base) const {
        return (fs::path(request_.outputFolder) / base / (base + ".aaf")).string();
    }

    // gtest builds a new fixture for each test, so the folder, engine, layers and request start
    // fresh each time.
    test::TempDir dir_;
    std::unique_ptr<PlaybackEngine> engine_ = std::make_unique<PlaybackEngine>();
    std::vector<LayerResult> results_;
    std::vector<Event> events_;
    std::vector<UserShape> shapes_;
    ReverbSettings reverb_;
    ExportRequest request_;
};

// Each case places one layer on a 4-second file and checks its pre-handle, essence length, bext
// time reference and the clip read back from the AAF file.
TEST_F(AAFExportTest, HandlesAreCutAtTheFileEdgesAndTimeReferencesNeverGoBelowZero) {
    const std::string source = Source("four.wav", 4.0);
    struct Case {
        const char* name;
        float sourceOffset, duration, start, handle;
        std::int32_t timecode;
        std::int64_t preHandle, essenceFrames;
        double timeReferenceSeconds;
    };
    // Traced at 3600 h: offset 0 allows no pre-handle, so essence is 0 + 1 + 1 = 2 s and the file
    // starts at 3602 s. Offset 3.5 with 0.5 s ends at the file's end, so no post-handle: 1 + 0.5 =
    // 1.5 s. A negative handle takes all 4 s, starting 1.5 s early at 3600.5 s. Starting at 0.25 s
    // with timecode 0, 1 s earlier would be negative, so the time reference is 0.
    const std::vector<Case> cases = {
        {"a region at the file's start has no pre-handle", 0.0f, 1.0f, 2.0f, 1.0f, 3600, 0, 2 * kRate, 3602.0},
        {"handles inside the file", 1.5f, 1.0f, 2.0f, 1.0f, 3600, kRate, 3 * kRate, 3601.0},
        {"the post-handle is cut at the file's end", 3.5f, 0.5f, 2.0f, 1.0f, 3600, kRate, 3 * kRate / 2, 3601.0},
        {"a negative handle gives the whole file", 1.5f, 1.0f, 2.0f, -1.0f, 3600, 3 * kRate / 2, 4 * kRate, 3600.5},
        {"a pre-handle longer than the layer's start", 1.5f, 1.0f, 0.25f, 1.0f, 0, kRate, 3 * kRate, 0.0},
    };
    // Each case writes into its own folder so a file left by an earlier case cannot satisfy a
    // later one.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        // Voices and layers are reset together so the only layer has index 0 and its voice is the
        // only one.
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("out" + std::to_string(run++));
        request_.exportSettings.handleDuration = c.handle;
        request_.startTimecodeSample = std::int64_t{c.timecode} * kRate;
        LayerResult layer = Layer("hit", source, c.start, c.duration);
        layer.sourceOffset = c.sourceOffset;
        Add(layer);
        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        ASSERT_EQ(out.clips.clipNames.size(), 1u);
        EXPECT_EQ(out.clips.clipNames[0], "FX A1_000_hit.wav");
        EXPECT_EQ(out.clips.sourceOffsets[0], c.preHandle);
        EXPECT_EQ(out.clips.sourceLengths[0], c.essenceFrames);
        const std::string essence = (Essence() / "FX A1_000_hit.wav").string();
        EXPECT_EQ(Frames(essence), c.essenceFrames);
        const Bext bext = WalkBext(essence);
        ASSERT_TRUE(bext.found);
        // The expected time reference is computed in double; one sample of slack covers its
        // rounding.
        EXPECT_NEAR(static_cast<double>(bext.timeReference), c.timeReferenceSeconds * kRate, 1.0);

        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), 1u);
        EXPECT_EQ(s.tracks[0].name, "FX A 1");
        ASSERT_EQ(s.tracks[0].clips.size(), 1u);
        const test::session::Clip& clip = s.tracks[0].clips[0];
        EXPECT_EQ(clip.sourceOffset, c.preHandle);
        // The clip's position ignores the handle: timecode plus start, so the last case sits at 0
        // + 12000 while its source offset still carries a full second.
        EXPECT_EQ(clip.position, static_cast<std::int64_t>(c.timecode) * kRate + std::llround(c.start * kRate));
        EXPECT_EQ(clip.length, std::llround(c.duration * kRate));
    }
}

// Starts whose product with the rate lands a hair below a whole sample in
// one precision and on it in the other once put the essence files' time
// stamps a sample before their clips.
TEST_F(AAFExportTest, EveryEssenceTimeReferenceIsItsClipsPositionLessItsSourceStart) {
    const std::string mono = Source("long.wav", 12.0);
    const std::string pair = Source("pair.wav", 12.0, 2);
    struct Case {
        const char* name;
        bool handles, sourceChannels, snap;
    };
    const Case cases[] = {
        {"handles", true, false, false},
        {"rendered voices", false, false, false},
        {"source channels", true, true, false},
        {"handles snapped to frames", true, false, true},
    };
    // Starts chosen so that start × 48000 differs between float and double arithmetic; 0.7f, for
    // one, is not exactly 0.7.
    const float starts[] = {0.7f, 1.3f, 2.9f, 5.55f, 7.01f, 0.123457f};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 8);
        request_.outputFolder = dir_.file("tr" + std::to_string(run++));
        request_.exportWithHandles = c.handles;
        request_.exportSettings.exportAAFSourceChannels = c.sourceChannels;
        request_.snapToFrames = c.snap;
        for (std::size_t k = 0; k < std::size(starts); ++k) {
            // The third layer is stereo over a two-channel source, bringing the pair and
            // per-channel paths into the check.
            const bool stereo = k == 2;
            LayerResult layer = Layer("hit" + std::to_string(k), stereo ? pair : mono, starts[k], 0.4f);
            // Offsets from 1.0 s up to 2.85 s leave room for a full pre-handle, and the region
            // plus post-handle stays inside the 12-second files.
            layer.sourceOffset = 1.0f + 0.37f * static_cast<float>(k);
            // Odd layers carry a 0.013 s sync offset, so the invariant must hold with the offset
            // folded into the position.
            layer.deconOffset = k % 2 == 1 ? 0.013f : 0.0f;
            layer.stereo = stereo;
            layer.track = static_cast<std::int32_t>(k);
            layer.groupTrack = static_cast<std::int32_t>(k);
            Add(layer, stereo);
        }
        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        // At least one clip per layer; the stereo layer can add a second clip.
        ASSERT_GE(out.clips.clipNames.size(), std::size(starts));
        for (std::size_t k = 0; k < out.clips.clipNames.size(); ++k) {
            SCOPED_TRACE(out.clips.clipNames[k]);
            const Bext bext = WalkBext(out.clips.essencePaths[k]);
            ASSERT_TRUE(bext.found);
            // Each essence must start exactly where its clip's source offset says, so a DAW
            // reading the bext time stamp spots the file under its clip.
            EXPECT_EQ(static_cast<std::int64_t>(bext.timeReference), out.clips.positions[k] - out.clips.sourceOffsets[k]);
        }
    }
}

TEST_F(AAFExportTest, EssenceAndMobNamesCarryTheFinalNamesAndSkipSilencedLayers) {
    const std::string source = Source("door.wav", 3.0);
    // Two events, only the second muted; only the layer tied to it by eventIdx 1 is silenced by
    // it.
    events_.resize(2);
    events_[1].muted = true;
    Add(Layer("a/b:c", source, 1.0f, 0.5f));
    // The same forbidden name twice: the indices 000 and 001 keep the two files apart.
    Add(Layer("a/b:c", source, 2.0f, 0.5f));
    LayerResult muted = Layer("muted", source, 3.0f, 0.5f);
    muted.muted = true;
    Add(muted);
    LayerResult dropped = Layer("dropped", source, 3.0f, 0.5f);
    dropped.groupTrack = -1;  // track allocation found no lane for it
    dropped.track = -1;
    Add(dropped);
    LayerResult ofMutedEvent = Layer("event muted", source, 3.0f, 0.5f);
    ofMutedEvent.eventIdx = 1;
    Add(ofMutedEvent);
    LayerResult unrendered = Layer("no voice", source, 3.0f, 0.5f);
    // Pushed without a voice, so no voice points back at this layer and it yields no clip.
    results_.push_back(unrendered);

    ExportCounters counters;
    request_.counters = &counters;
    std::string lines;
    ASSERT_TRUE(Export(nullptr, &lines)) << lines;
    // Only the two audible layers count; muted, dropped, muted-event and unrendered layers write
    // nothing.
    EXPECT_EQ(counters.filesWritten.load(), 2) << "the footer counts the essence as it is written";
    // The log line gives the target path, the number of essence clips and the handle and
    // fill-virtual flags as 0 or 1.
    EXPECT_NE(lines.find("[AAF] writing '" + AafFile() +
                         "'  (essence clips=2, handles=1, fillVirtual=1, aafDir exists=1)\n"),
              std::string::npos)
        << lines;
    const std::set<std::string> want = {"FX A1_000_a_b_c.wav", "FX A1_001_a_b_c.wav"};
    // Temporaries are renamed into place or removed, so only the final names remain.
    EXPECT_EQ(Listing(Essence()), want) << "no temporaries and no silenced layer's file";
    EXPECT_EQ(Listing(AafFolder()), (std::set<std::string>{"Audio Files", "Scene4.aaf"}));

    const test::session::Session s = test::session::Read(AafFile());
    ASSERT_TRUE(s.file.ok) << s.file.error;
    // One master mob per written clip, none for the silenced layers.
    EXPECT_EQ(s.masterMobs.size(), 2u);
    ASSERT_EQ(s.tracks.size(), 1u) << "the dropped layer's track takes no AAF track";
    ASSERT_EQ(s.tracks[0].clips.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string name = "FX A1_00" + std::to_string(k) + "_a_b_c.wav";
        EXPECT_EQ(s.tracks[0].clips[k].name, name);
        // Each clip's locator is the file URL of its essence in the "Audio Files" folder.
        EXPECT_EQ(s.tracks[0].clips[k].locator, MakeFileURL((Essence() / name).string()));
    }
}

TEST_F(AAFExportTest, ChannelSuffixesAndStereoTracksBesideMonoNeighbours) {
    const std::string stereo = Source("stereo.wav", 3.0, 2);
    const std::string mono = Source("mono.wav", 3.0, 1);
    struct Case {
        const char* name;
        bool sourceChannels;
        std::vector<std::string> trackNames;
        std::vector<std::set<std::string>> clipsPerTrack;
    };
    const std::vector<Case> cases = {
        {"source channels: one AAF track per channel, named by role", true,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_pad.L.wav", "FX A1_001_tick.wav"}, {"FX A1_000_pad.R.wav"}, {"FX A2_002_knock.wav"}}},
        {"two channels: the stereo layer's track takes two, the mono one lands on .L", false,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_pad.L.wav", "FX A1_001_tick.wav"}, {"FX A1_000_pad.R.wav"}, {"FX A2_002_knock.wav"}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("out" + std::to_string(run++));
        request_.exportSettings.exportAAFSourceChannels = c.sourceChannels;
        // The stereo pad and the later mono tick share lane 0, so that lane becomes an .L/.R pair
        // and the mono clip lands on .L.
        LayerResult pad = Layer("pad", stereo, 1.0f, 1.0f);
        pad.stereo = true;
        Add(pad, true);
        Add(Layer("tick", mono, 2.5f, 0.5f));
        LayerResult knock = Layer("knock", mono, 1.0f, 0.5f);
        // Track 4 but lane 1 of its group: the AAF track is named by groupTrack, "FX A 2".
        knock.track = 4;
        knock.groupTrack = 1;
        Add(knock);
        ExportExpectingTracks(c.trackNames, c.clipsPerTrack);
        // Each side of the stereo pair is its own channel of the source.
        const std::vector<float> left = test::ReadSoundFile((Essence() / "FX A1_000_pad.L.wav").string());
        // With source offset 0 there is no pre-handle, so the left file holds the 1 s region and
        // the 1 s post-handle: 96000 one-channel samples.
        EXPECT_EQ(left.size(), static_cast<std::size_t>(2 * kRate)) << "the region and its post-handle";
    }
}

TEST_F(AAFExportTest, AMutedEventsLayersShapeNoTrack) {
    // The mix leaves a muted event's layers silent; the AAF's tracks follow
    // the same rule as its clips, so such a layer neither widens its lane
    // nor adds one of its own.
    const std::string stereo = Source("stereo.wav", 3.0, 2);
    const std::string mono = Source("mono.wav", 3.0, 1);
    struct Case {
        const char* name;
        bool sourceChannels;
        bool eventMuted;
        std::vector<std::string> trackNames;
        std::vector<std::set<std::string>> clipsPerTrack;
    };
    const std::vector<Case> cases = {
        {"two channels, event muted", false, true, {"FX A 1"}, {{"FX A1_000_tick.wav"}}},
        {"source channels, event muted", true, true, {"FX A 1"}, {{"FX A1_000_tick.wav"}}},
        {"two channels, event playing", false, false,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_tick.wav", "FX A1_001_pad.L.wav"}, {"FX A1_001_pad.R.wav"}, {"FX A2_002_knock.wav"}}},
        {"source channels, event playing", true, false,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_tick.wav", "FX A1_001_pad.L.wav"}, {"FX A1_001_pad.R.wav"}, {"FX A2_002_knock.wav"}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("muted" + std::to_string(run++));
        request_.exportSettings.exportAAFSourceChannels = c.sourceChannels;
        // Events are reset per case so only the case's flag decides whether event 1 is muted.
        events_.assign(2, Event{});
        events_[1].muted = c.eventMuted;
        LayerResult tick = Layer("tick", mono, 2.5f, 0.5f);
        // Event 0 is never muted, so the tick keeps its clip in every case.
        tick.eventIdx = 0;
        Add(tick);
        // The muted event's stereo layer beside the mono one, and its layer
        // alone on the lane after.
        LayerResult pad = Layer("pad", stereo, 1.0f, 1.0f);
        pad.stereo = true;
        pad.eventIdx = 1;
        Add(pad, true);
        LayerResult knock = Layer("knock", mono, 1.0f, 0.5f);
        knock.track = 1;
        knock.groupTrack = 1;
        knock.eventIdx = 1;
        Add(knock);
        // With event 1 muted only the tick is written: lane 0 stays mono and lane 1 gets no track;
        // with it playing the layout matches the channel-suffix test.
        ExportExpectingTracks(c.trackNames, c.clipsPerTrack);
    }
}

TEST_F(AAFExportTest, ARenderedStereoPairOfAMonoSourceKeepsBothSidesOnItsOwnTracks) {
    // Source-channel mode sizes a track by its files' channels; a stereo
    // layer written as a rendered pair needs two whatever its source has.
    const std::string mono = Source("mono.wav", 3.0, 1);
    struct Case {
        const char* name;
        std::int32_t procMode;
        bool fillVirtual;
        std::vector<std::string> trackNames;
        std::vector<std::set<std::string>> clipsPerTrack;
    };
    const std::vector<Case> cases = {
        {"an alloy layer", 3, true,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_alloy.L.wav"}, {"FX A1_000_alloy.R.wav"}, {"FX A2_001_knock.wav"}}},
        {"a loop fill without its whole source", 1, false,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_alloy.L.wav"}, {"FX A1_000_alloy.R.wav"}, {"FX A2_001_knock.wav"}}},
        {"a region read per source channel stays mono", 0, true,
         {"FX A 1", "FX A 2"},
         {{"FX A1_000_alloy.wav"}, {"FX A2_001_knock.wav"}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("pair" + std::to_string(run++));
        request_.exportSettings.exportAAFSourceChannels = true;
        request_.exportFillVirtual = c.fillVirtual;
        LayerResult alloy = Layer("alloy", mono, 1.0f, 1.0f);
        alloy.stereo = true;
        alloy.procMode = c.procMode;
        Add(alloy, true);
        // The next layer track's clip overlaps the pair in time.
        LayerResult knock = Layer("knock", mono, 1.2f, 0.5f);
        knock.track = 1;
        knock.groupTrack = 1;
        Add(knock);
        const test::session::Session s = ExportExpectingTracks(c.trackNames, c.clipsPerTrack);
        for (const test::session::Track& t : s.tracks) {
            // A fade-in and a fade-out per clip, and no crossfade between
            // clips of different layers (which would take their fades).
            EXPECT_EQ(t.transitions, 2 * static_cast<std::int32_t>(t.clips.size())) << t.name;
        }
    }
}

TEST_F(AAFExportTest, FilmOrderPutsEveryRenderedSideOnTheLaneOfItsRole) {
    // Film order (L, C, R, ...) for sources without a channel mask: a
    // rendered pair's right side belongs on the R lane, never on C.
    const int savedOrder = GlobalAppState.channelOrderFallback.load();
    GlobalAppState.channelOrderFallback.store(kChannelOrderFilm);
    struct Case {
        const char* name;
        int channels;
        std::vector<std::string> trackNames;
    };
    const std::vector<Case> cases = {
        {"three channels", 3, {"FX A 1.L", "FX A 1.C", "FX A 1.R", "FX A 2"}},
        {"six channels", 6, {"FX A 1.L", "FX A 1.C", "FX A 1.R", "FX A 1.Ls", "FX A 1.Rs", "FX A 1.LFE", "FX A 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("film" + std::to_string(c.channels));
        request_.exportSettings.exportAAFSourceChannels = true;
        const std::string source = Source("film" + std::to_string(c.channels) + ".wav", 3.0, c.channels);
        // One layer written per source channel, one stereo alloy of the same
        // source beside it, and a mono neighbour on the next layer track.
        Add(Layer("bed", source, 1.0f, 1.0f));
        LayerResult alloy = Layer("alloy", source, 1.2f, 1.0f);
        alloy.stereo = true;
        alloy.procMode = 3;
        Add(alloy, true);
        LayerResult knock = Layer("knock", Source("knock.wav", 1.0), 1.0f, 0.5f);
        knock.track = 1;
        knock.groupTrack = 1;
        Add(knock);

        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        EXPECT_EQ(out.trackNames, c.trackNames);
        EXPECT_EQ(out.clipsLeftOut, 0);
        std::set<std::string> alloySides;
        for (std::size_t k = 0; k < out.clips.clipNames.size(); ++k) {
            const std::string& clip = out.clips.clipNames[k];
            // Each clip's track index points into the writer's track names, which is how its lane
            // is checked.
            const std::string& track = out.trackNames.at(static_cast<std::size_t>(out.clips.tracks[k]));
            if (clip.find("knock") != std::string::npos) {
                EXPECT_EQ(track, "FX A 2");
                continue;
            }
            // "FX A1_001_alloy.R.wav" belongs on a track ending in ".R".
            const std::string stem = clip.substr(0, clip.size() - 4);
            const std::string role = stem.substr(stem.rfind('.'));
            EXPECT_EQ(track.substr(track.rfind('.')), role) << clip << " on " << track;
            if (clip.find("alloy") != std::string::npos) alloySides.insert(role);
        }
        EXPECT_EQ(alloySides, (std::set<std::string>{".L", ".R"}));
        // The bed gives one clip per channel, the alloy two and the knock one: 6 + 2 + 1 = 9 for
        // six channels.
        EXPECT_EQ(out.clips.clipNames.size(), static_cast<std::size_t>(c.channels) + 3);
    }
    GlobalAppState.channelOrderFallback.store(savedOrder);
}

TEST_F(AAFExportTest, LayersWhoseSourcesAreGoneAreWrittenFromTheirVoices) {
    // Sources renamed or moved after the build: the voices still hold the
    // sound, so every layer keeps its clip (as the WAV mix keeps its sound).
    struct Case {
        const char* name;
        bool sourceChannels;
        std::vector<std::string> trackNames;
        std::vector<std::set<std::string>> clipsPerTrack;
    };
    const std::vector<Case> cases = {
        {"two channels", false,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_door.wav", "FX A1_001_pad.L.wav"}, {"FX A1_001_pad.R.wav"}, {"FX A2_002_rain.wav"}}},
        {"source channels", true,
         {"FX A 1.L", "FX A 1.R", "FX A 2"},
         {{"FX A1_000_door.wav", "FX A1_001_pad.L.wav"}, {"FX A1_001_pad.R.wav"}, {"FX A2_002_rain.wav"}}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("gone" + std::to_string(run++));
        request_.exportSettings.exportAAFSourceChannels = c.sourceChannels;
        const std::string door = Source("door.wav", 3.0);
        const std::string pad = Source("pad.wav", 3.0, 2);
        const std::string rain = Source("rain.wav", 3.0);
        Add(Layer("door.wav", door, 1.0f, 1.0f));
        LayerResult stereo = Layer("pad", pad, 2.5f, 0.5f);
        stereo.stereo = true;
        Add(stereo, true);
        LayerResult moved = Layer("rain", rain, 1.0f, 0.5f);
        moved.track = 1;
        moved.groupTrack = 1;
        Add(moved);
        // Renamed after Add, so the voices already hold the sound while the sources can no longer
        // be opened.
        for (const std::string& path : {door, pad, rain}) fs::rename(path, path + ".renamed");

        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        EXPECT_EQ(out.clipsLeftOut, 0);
        EXPECT_EQ(out.trackNames, c.trackNames);
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), c.clipsPerTrack.size());
        for (std::size_t t = 0; t < s.tracks.size(); ++t) {
            std::set<std::string> names;
            for (const auto& clip : s.tracks[t].clips) names.insert(clip.name);
            EXPECT_EQ(names, c.clipsPerTrack[t]) << s.tracks[t].name;
        }
        // The voice is the essence: its length, from its first sample.
        EXPECT_EQ(test::ReadSoundFile((Essence() / "FX A2_002_rain.wav").string()).size(),
                  static_cast<std::size_t>(kRate / 2));
        EXPECT_NE(lines.find("[AAF] 'rain': its source cannot be read, written from its rendered voice"),
                  std::string::npos)
            << lines;
        // Restored so the next case's sources have their names back.
        for (const std::string& path : {door, pad, rain}) fs::rename(path + ".renamed", path);
    }
}

// A library file replaced by a shorter one after the build: its region no
// longer holds the layer, so the clip comes from the voice rendered before,
// and no clip plays past the end of its essence.
TEST_F(AAFExportTest, ASourceCutShortAfterTheBuildGivesNoClipPastItsEssence) {
    struct Case {
        const char* name;
        float sourceOffset;
        bool sourceChannels, stereo;
    };
    const std::vector<Case> cases = {
        {"the region starts inside what is left", 0.1f, false, false},
        {"the region starts past the new end", 0.5f, false, false},
        {"a stereo pair", 0.1f, false, true},
        {"per source channel", 0.1f, true, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        // The folder and the source below share the same run number, since the source name takes
        // run before incrementing it.
        request_.outputFolder = dir_.file("cut" + std::to_string(run));
        request_.exportSettings.exportAAFSourceChannels = c.sourceChannels;
        const int channels = c.stereo ? 2 : 1;
        const std::string source = Source("long" + std::to_string(run++) + ".wav", 3.0, channels);
        LayerResult layer = Layer("hit", source, 2.0f, 1.3f);
        layer.sourceOffset = c.sourceOffset;
        layer.stereo = c.stereo;
        Add(layer, c.stereo);
        // 1.3 s at kRate is 62400 frames, the length every clip must keep.
        const std::int64_t voiceFrames = std::lround(1.3 * kRate);
        // Cut to its first 0.3 s.
        ASSERT_TRUE(test::WriteSoundFile(source, test::MakeSine(440.0, 0.3, kRate, channels, 0.5), channels, kRate));

        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        EXPECT_EQ(out.clipsLeftOut, 0);
        ASSERT_EQ(out.clips.clipNames.size(), static_cast<std::size_t>(channels));
        for (std::size_t k = 0; k < out.clips.clipNames.size(); ++k) {
            SCOPED_TRACE(out.clips.clipNames[k]);
            const std::int64_t essence = Frames(out.clips.essencePaths[k]);
            EXPECT_EQ(essence, out.clips.sourceLengths[k]);
            // The clip's source offset plus its length must stay within its essence file.
            EXPECT_LE(out.clips.sourceOffsets[k] + out.clips.lengths[k], essence) << "the clip runs past its media";
            EXPECT_EQ(out.clips.lengths[k], voiceFrames) << "the layer keeps its whole length";
        }
        EXPECT_NE(lines.find("[AAF] 'hit': its source is shorter than the layer, written from its rendered voice"),
                  std::string::npos)
            << lines;
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        for (const test::session::Track& track : s.tracks)
            for (const test::session::Clip& clip : track.clips) EXPECT_EQ(clip.length, voiceFrames) << track.name;
    }
}

// A voice that holds more samples than its duration (a short grain cut
// from a longer render) ends where playback ends it, whichever rule writes
// its clip.
TEST_F(AAFExportTest, AClipEndsAtItsVoicesDurationNotAtItsLastSample) {
    struct Case {
        const char* name;
        bool sourceGone;
    };
    const std::vector<Case> cases = {
        {"from the source region", false},
        {"from the rendered voice", true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("grain" + std::to_string(run));
        const std::string source = Source("grain" + std::to_string(run++) + ".wav", 3.0);
        // The voice holds 24000 frames but the layer lasts 0.1 s, so the clip must be 4800 frames
        // long.
        Add(Layer("grain", source, 1.0f, 0.1f), false, static_cast<std::int32_t>(kRate / 2));
        // Renaming the source forces the second case onto the rule that writes from the voice.
        if (c.sourceGone) fs::rename(source, source + ".gone");

        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        ASSERT_EQ(out.clips.lengths.size(), 1u) << lines;
        EXPECT_EQ(out.clips.lengths[0], std::lround(0.1 * kRate));
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        for (const test::session::Track& track : s.tracks)
            for (const test::session::Clip& clip : track.clips) EXPECT_EQ(clip.length, std::lround(0.1 * kRate));
    }
}

// DAWs and conform tools take the session's rate from the timecode slot:
// the project's rate in whole frames, as physical track 1.
TEST_F(AAFExportTest, TheTimecodeSlotCountsInTheProjectsFrameRate) {
    const std::string source = Source("door.wav", 2.0);
    Add(Layer("door", source, 1.0f, 0.5f));
    struct Case {
        float fps;
        std::int64_t fpsWritten;
    };
    // Fractional rates are written as the whole frame count above them: 23.976 as 24 and 29.97 as
    // 30.
    const std::vector<Case> cases = {{23.976f, 24}, {24.0f, 24}, {25.0f, 25}, {29.97f, 30}};
    // Every case exports into the same folder; each export replaces the previous file before it is
    // read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        request_.fps = c.fps;
        std::string lines;
        ASSERT_TRUE(Export(nullptr, &lines)) << lines;
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        EXPECT_EQ(s.timecode.fps, c.fpsWritten);
        EXPECT_EQ(s.timecode.drop, 0) << "the project counts its timecode non-drop";
        EXPECT_EQ(s.timecode.start, 0);
        EXPECT_EQ(s.timecode.physicalTrack, 1);
        ASSERT_EQ(s.tracks.size(), 1u);
        ASSERT_EQ(s.tracks[0].clips.size(), 1u);
        // The layer starts at 1 s, so its clip sits at kHour + kRate whatever the timecode rate.
        EXPECT_EQ(s.tracks[0].clips[0].position, kHour + kRate) << "clip positions stay absolute samples";
    }
}

TEST_F(AAFExportTest, DescriptorsGiveLengthsAndFormatsWithTheEssenceMovedAway) {
    const std::string source = Source("door.wav", 4.0);
    Add(Layer("door", source, 1.0f, 1.0f));
    LayerResult slam = Layer("slam", source, 2.5f, 0.5f);
    // The door layer at offset 0 gets no pre-handle, so 1 + 1 = 2 s of essence; the slam at offset
    // 2 s gets 1 + 0.5 + 1 = 2.5 s. Each descriptor's length must match these.
    slam.sourceOffset = 2.0f;
    Add(slam);
    AAFExportOutput out;
    std::string lines;
    ASSERT_TRUE(Export(&out, &lines)) << lines;
    // Opened on another machine: the essence is not where the locators say.
    fs::rename(Essence(), AafFolder() / "elsewhere");

    const test::session::Session s = test::session::Read(AafFile());
    ASSERT_TRUE(s.file.ok) << s.file.error;
    ASSERT_EQ(s.sourceMobs.size(), 2u);
    for (std::size_t i = 0; i < s.sourceMobs.size(); ++i) {
        SCOPED_TRACE(i);
        // The descriptor is the strong reference the reader is asked for under 0x4701 of each
        // source mob.
        const test::aafr::Object* descriptor = test::session::Strong(*s.sourceMobs[i], 0x4701);
        ASSERT_NE(descriptor, nullptr);
        const test::aafr::Property* summary = descriptor->Find(0x3801);  // WAVEDescriptor::Summary
        ASSERT_NE(summary, nullptr);
        // The summary is a 44-byte WAVE header: channels at byte 22, sample rate at 24, bits per
        // sample at 34 and data size at 40.
        ASSERT_EQ(summary->value.size(), 44u);
        EXPECT_EQ(summary->value.substr(0, 4), "RIFF");
        EXPECT_EQ(Le(summary->value, 22, 2), 1u) << "channels";
        EXPECT_EQ(Le(summary->value, 24, 4), static_cast<std::uint64_t>(kRate));
        EXPECT_EQ(Le(summary->value, 34, 2), 24u) << "bits";
        const std::int64_t length = test::session::Int(*descriptor, 0x3002);
        // 24-bit mono takes 3 bytes per frame: 96000 frames give 288000 data bytes.
        EXPECT_EQ(Le(summary->value, 40, 4), static_cast<std::uint64_t>(length) * 3) << "data bytes";
        const test::aafr::Property* rate = descriptor->Find(0x3001);
        ASSERT_NE(rate, nullptr);
        EXPECT_EQ(Le(rate->value, 0, 4), static_cast<std::uint64_t>(kRate)) << "numerator of the sample rate";
        EXPECT_EQ(Le(rate->value, 4, 4), 1u);
        const std::string name = test::session::Str(*s.sourceMobs[i], 0x4402);
        // Source mobs are matched to clips by name, since their order need not follow the clip
        // order.
        const auto k = std::find(out.clips.clipNames.begin(), out.clips.clipNames.end(), name);
        ASSERT_NE(k, out.clips.clipNames.end()) << name;
        EXPECT_EQ(length, out.clips.sourceLengths[static_cast<std::size_t>(k - out.clips.clipNames.begin())]);
    }
    ASSERT_EQ(s.tracks.size(), 1u);
    ASSERT_EQ(s.tracks[0].clips.size(), 2u);
    EXPECT_EQ(s.tracks[0].clips[0].length, kRate);
    EXPECT_EQ(s.tracks[0].clips[1].length, kRate / 2);
}

// Every comment marker's comment, as stored.
std::vector<std::u16string> MarkerComments(const test::session::Session& s) {
    // Walks the first composition mob's slots, each slot's segment and that segment's elements,
    // keeping the decoded comment of each element that is a comment marker.
    std::vector<std::u16string> out;
    for (const test::aafr::Object* slot : test::session::Elements(*s.compositionMobs.at(0), 0x4403)) {
        const test::aafr::Object* segment = test::session::Strong(*slot, 0x4803);
        // Slots without a segment are skipped rather than dereferenced.
        if (!segment) continue;
        for (const test::aafr::Object* c : test::session::Elements(*segment, 0x1001))
            if (test::session::Is(*c, AUID_AAFCommentMarker))
                out.push_back(test::aafr::DecodeUtf16(c->Find(0x0602)->value));
    }
    return out;
}

// A path from a file URL's percent escapes.
std::string FromFileUrl(const std::string& url) {
    std::string out;
    for (std::size_t i = 7; i < url.size(); ++i) {
        // A '%' needs two characters after it to be decoded; otherwise it is copied as it is.
        if (url[i] == '%' && i + 2 < url.size()) {
            out.push_back(static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(url[i]);
        }
    }
    return out;
}

TEST_F(AAFExportTest, FoldersAndNamesBeyondUtf16AndNotUtf8) {
    const std::string source = Source("door.wav", 3.0);
    struct Case {
        const char* name;
        std::string folder, layer;
        std::u16string mobName;  // of the layer's source and master mobs
    };
    const std::vector<Case> cases = {
        {"a character beyond U+FFFF", "out \xF0\x9F\x94\x8A", "boom \xF0\x9F\x94\x8A",
         u"FX A1_000_boom \U0001F50A.wav"},
        {"a byte that is not UTF-8", "out \xFF\xC3", "bad\xFFname", u"FX A1_000_bad_name.wav"},
    };
    request_.exportSettings.exportAAFMarkers = true;
    events_.resize(1);
    events_[0].time = 1.0f;
    events_[0].duration = 1.0f;
    // The marker text holds a character beyond U+FFFF too, so the marker comment must carry it
    // whole.
    std::snprintf(events_[0].keywords, sizeof events_[0].keywords, "rise \xF0\x9F\x94\x8A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        // The folder's name holds the case's bytes, so the AAF file and the locators must work
        // under such a folder.
        request_.outputFolder = dir_.file(c.folder.c_str());
        Add(Layer(c.layer, source, 1.0f, 1.0f));
        std::string lines;
        ASSERT_TRUE(Export(nullptr, &lines)) << lines;
        ASSERT_TRUE(fs::exists(AafFile())) << "the AAF file lies in the folder asked for";

        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.sourceMobs.size(), 1u);
        ASSERT_EQ(s.masterMobs.size(), 1u);
        EXPECT_EQ(test::aafr::DecodeUtf16(s.sourceMobs[0]->Find(0x4402)->value), c.mobName);
        EXPECT_EQ(test::aafr::DecodeUtf16(s.masterMobs[0]->Find(0x4402)->value), c.mobName);
        ASSERT_EQ(s.tracks.size(), 1u);
        ASSERT_EQ(s.tracks[0].clips.size(), 1u);
        // The locator, decoded back to a path, must point at an existing file in the essence
        // folder.
        const std::string essence = FromFileUrl(s.tracks[0].clips[0].locator);
        EXPECT_TRUE(fs::exists(essence)) << "the locator resolves: " << essence;
        EXPECT_EQ(fs::path(essence).parent_path(), Essence());
        // The default event kind is written as "Spot", followed by the duration and the keywords.
        EXPECT_EQ(MarkerComments(s), (std::vector<std::u16string>{u"Spot,1.0,rise \U0001F50A"}));
    }
}

TEST_F(AAFExportTest, LoopFillClipsFollowEverySpliceToTheLayersEnd) {
    const std::string source = Source("loop.wav", 3.0);
    struct Case {
        const char* name;
        std::vector<FillChunk> chunks;
    };
    std::vector<FillChunk> eighty;
    // Eighty 4800-frame chunks scattered by 997-frame steps, with a 480-frame crossfade after the
    // first: the layer lasts 4800 + 79 × 4320 = 346080 frames.
    for (int k = 0; k < 80; ++k) eighty.push_back({(k * 997) % 90000, 4800, k == 0 ? 0 : 480});
    const std::vector<Case> cases = {
        {"three splices", {{0, 48000, 0}, {24000, 48000, 4800}, {12000, 48000, 4800}}},
        {"eighty splices, more than a voice keeps", eighty},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("out" + std::to_string(run++));
        std::int64_t total = 0;
        // Each chunk adds its length less the crossfade it shares with the previous one.
        for (const FillChunk& chunk : c.chunks) total += chunk.l - chunk.x;
        LayerResult fill = Layer("fill", source, 2.0f, static_cast<float>(total) / kRate);
        // procMode 1 is the loop-fill mode, whose clips follow the fill chunks.
        fill.procMode = 1;
        fill.fillChunks = c.chunks;
        // Fades of 0.01 s and 0.05 s are 480 and 2400 frames, the values expected below.
        fill.fadeIn = 0.01f;
        fill.fadeOut = 0.05f;
        // The voice holds exactly the layer's frames.
        Add(fill, false, static_cast<std::int32_t>(total));
        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        const std::size_t n = c.chunks.size();
        ASSERT_EQ(out.clips.clipNames.size(), n);
        // The layer starts 2 s past the start timecode and ends total frames later.
        const std::int64_t p0 = kHour + 2 * kRate;
        const std::int64_t p1 = p0 + total;
        for (std::size_t k = 0; k < n; ++k) {
            SCOPED_TRACE(k);
            // Every piece plays from one whole-source essence file, each at its own source offset.
            EXPECT_EQ(out.clips.clipNames[k], "FX A1_000_src_fill.wav");
            EXPECT_EQ(out.clips.sourceOffsets[k], c.chunks[k].s);
            // The whole 3-second source file is the essence, so its length is 144000 frames for
            // every piece.
            EXPECT_EQ(out.clips.sourceLengths[k], 3 * kRate);
            EXPECT_EQ(out.clips.fadeIns[k], k == 0 ? 480 : 0) << "only the first clip fades in";
            EXPECT_EQ(out.clips.fadeOuts[k], k == n - 1 ? 2400 : 0) << "only the last clip fades out";
            if (k + 1 < n) {
                // The next clip starts one crossfade before this one ends.
                EXPECT_EQ(out.clips.positions[k + 1], out.clips.positions[k] + out.clips.lengths[k] - c.chunks[k + 1].x);
            }
        }
        EXPECT_EQ(out.clips.positions[0], p0);
        EXPECT_EQ(out.clips.positions[n - 1] + out.clips.lengths[n - 1], p1) << "the last clip ends at the layer's end";

        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), 1u);
        ASSERT_EQ(s.tracks[0].clips.size(), n);
        EXPECT_EQ(s.tracks[0].clips.front().position, p0);
        EXPECT_EQ(s.tracks[0].clips.back().position + s.tracks[0].clips.back().length, p1);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(s.tracks[0].clips[k].sourceOffset, c.chunks[k].s) << k;
        // The overlaps became dissolves, besides the layer's two fades.
        EXPECT_EQ(s.tracks[0].transitions, static_cast<std::int32_t>(n - 1) + 2);
        const Bext bext = WalkBext((Essence() / "FX A1_000_src_fill.wav").string());
        // The whole file's time reference is the first piece's position.
        EXPECT_EQ(bext.timeReference, static_cast<std::uint64_t>(p0)) << "the whole file starts at the layer";
    }
}

TEST_F(AAFExportTest, ReverbPairFollowsTheHighestTrackAndMarkersCoverEveryEvent) {
    const std::string source = Source("hit.wav", 3.0);
    // Only layers overlapping 1 s to 4 s are exported, and the reverb return covers exactly this
    // range.
    request_.rangeStart = 1.0f;
    request_.rangeEnd = 4.0f;
    request_.exportSettings.exportReverbStem = true;
    request_.exportSettings.exportAAFMarkers = true;
    reverb_.enabled = true;
    // The first track's only layer has neither a readable source nor rendered
    // samples: its AAF track carries no clip.
    Add(Layer("gone", dir_.file("missing.wav"), 1.0f, 1.0f));
    // With no readable source and no rendered samples this layer yields no clip, though its lane
    // still takes a track name.
    engine_->voices.back().samplesL.clear();
    LayerResult hit = Layer("hit", source, 1.5f, 1.0f);
    // Lane 1 of group 1, so this clip lands on "FX A 2".
    hit.track = 2;
    hit.groupTrack = 1;
    Add(hit);
    // At 10 s this layer lies outside the range and gets neither a clip nor a track.
    LayerResult outside = Layer("outside", source, 10.0f, 1.0f);
    outside.track = 3;
    outside.groupTrack = 2;
    Add(outside);

    UserShape whoosh;
    std::snprintf(whoosh.name, sizeof whoosh.name, "Whoosh");
    shapes_.push_back(whoosh);
    events_.resize(3);
    events_[0].time = 1.0f;
    events_[0].duration = 1.5f;
    std::snprintf(events_[0].keywords, sizeof events_[0].keywords, "door slam");
    // A Bloom event, muted and without keywords; muting does not remove its marker.
    events_[1].shape = KindValue(EventKind::Bloom);
    events_[1].time = 2.0f;
    events_[1].duration = 2.0f;
    events_[1].muted = true;
    // The third event takes its marker name from the user shape at index 0.
    events_[2].userShapeIdx = 0;
    events_[2].time = 25.0f;
    events_[2].duration = 0.5f;

    AAFExportOutput out;
    std::string lines;
    ASSERT_TRUE(Export(&out, &lines)) << lines;
    // The empty first lane keeps its track name, and the reverb pair comes after the highest layer
    // track.
    EXPECT_EQ(out.trackNames, (std::vector<std::string>{"FX A 1", "FX A 2", "Reverb.L", "Reverb.R"}));

    // The clips on the AAF tracks; the writer makes slots only for tracks with clips.
    EXPECT_EQ(out.clips.tracks, (std::vector<std::int32_t>{1, 2, 3}));
    const test::session::Session s = test::session::Read(AafFile());
    ASSERT_TRUE(s.file.ok) << s.file.error;
    ASSERT_EQ(s.tracks.size(), 3u);
    ASSERT_EQ(s.tracks[0].clips.size(), 1u) << "the layer outside the range is left out";
    EXPECT_EQ(s.tracks[0].name, "FX A 2");
    EXPECT_EQ(s.tracks[0].clips[0].name, "FX A2_001_hit.wav");
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        const test::session::Track& track = s.tracks[static_cast<std::size_t>(1 + side)];
        EXPECT_EQ(track.name, side == 0 ? "Reverb.L" : "Reverb.R");
        ASSERT_EQ(track.clips.size(), 1u);
        EXPECT_EQ(track.clips[0].name, side == 0 ? "Reverb.L.wav" : "Reverb.R.wav");
        // The reverb return starts at the range's start (kHour + kRate) and lasts the 3 s range.
        EXPECT_EQ(track.clips[0].position, kHour + kRate);
        EXPECT_EQ(track.clips[0].length, 3 * kRate);
        // The reverb clips carry no clip-gain group, unlike layer clips.
        EXPECT_FALSE(track.clips[0].gainGroup);
        const std::string file = (Essence() / track.clips[0].name).string();
        EXPECT_EQ(Frames(file), 3 * kRate);
        const Bext bext = WalkBext(file);
        EXPECT_EQ(bext.description, side == 0 ? "Reverb L" : "Reverb R");
        EXPECT_EQ(bext.timeReference, static_cast<std::uint64_t>(kHour + kRate));
    }

    // Markers sit at kHour plus the event's time and read kind, duration and keywords; the muted
    // event and the one at 25 s, outside the range, keep theirs.
    const std::vector<std::pair<std::int64_t, std::string>> markers = {
        {kHour + kRate, "Spot,1.5,door slam"}, {kHour + 2 * kRate, "Bloom,2.0"}, {kHour + 25 * kRate, "Whoosh,0.5"}};
    EXPECT_EQ(s.markers, markers) << "muted and out-of-range events keep their markers";
}

TEST_F(AAFExportTest, ClipGainAutomationAndPitchedHandles) {
    const std::string source = Source("four.wav", 4.0);
    struct Case {
        const char* name;
        bool volumeAutomation, intensity, fill, decon;
        float pitch;
        bool present;
        float first, last;  // envelope points 0 and 63
        std::int64_t preHandle, essenceFrames;
    };
    // An intensity curve rising past 1 is clamped, so its last point is 1; multiplied by a fill
    // gain of 0.5 it ends at 0.5. Without volume automation only the flat 0.25 deconfliction gain
    // stays. An octave up halves the pre-handle and the essence frames.
    const std::vector<Case> cases = {
        {"no curves", true, false, false, false, 0.0f, false, 0.0f, 0.0f, kRate, 3 * kRate},
        {"the intensity clamped to 0..1", true, true, false, false, 0.0f, true, 0.0f, 1.0f, kRate, 3 * kRate},
        {"intensity times the fill gain", true, true, true, false, 0.0f, true, 0.0f, 0.5f, kRate, 3 * kRate},
        {"the deconfliction gain without volume automation", false, true, false, true, 0.0f, true, 0.25f, 0.25f,
         kRate, 3 * kRate},
        {"an octave up halves the essence and its pre-handle", true, false, false, false, 12.0f, false, 0.0f, 0.0f,
         kRate / 2, 3 * kRate / 2},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("out" + std::to_string(run++));
        request_.exportSettings.exportAAFVolAuto = c.volumeAutomation;
        LayerResult layer = Layer("hit", source, 2.0f, 1.0f);
        layer.sourceOffset = 1.5f;
        layer.pitchShift = c.pitch;
        layer.hasIntGain = c.intensity;
        // intGain rises from 0 to 2.0 at index 255, so its last value needs clamping to reach the
        // expected 1.
        for (std::size_t k = 0; k < layer.intGain.size(); ++k) layer.intGain[k] = 2.0f * static_cast<float>(k) / 255.0f;
        layer.hasFillGain = c.fill;
        layer.fillGain.fill(0.5f);
        layer.hasDeconGain = c.decon;
        layer.deconGain.fill(0.25f);
        Add(layer);
        // The clip gain is the product of the voice's gains: 0.5 × 2.0 × 0.75 = 0.75.
        engine_->voices.back().gain = 0.5f;
        engine_->voices.back().normGain = 2.0f;
        engine_->voices.back().eventGain = 0.75f;
        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        ASSERT_EQ(out.clips.clipNames.size(), 1u);
        EXPECT_FLOAT_EQ(out.clips.gains[0], 0.75f) << "the voice's gains multiplied";
        const ClipGainEnvelope& envelope = out.clips.envelopes[0];
        EXPECT_EQ(envelope.present, c.present);
        if (c.present) {
            EXPECT_FLOAT_EQ(envelope.points[0], c.first);
            EXPECT_FLOAT_EQ(envelope.points[63], c.last);
        }
        EXPECT_EQ(out.clips.sourceOffsets[0], c.preHandle);
        EXPECT_EQ(Frames((Essence() / "FX A1_000_hit.wav").string()), c.essenceFrames);
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), 1u);
        // Every layer clip carries a gain group, even with no curve present.
        EXPECT_TRUE(s.tracks[0].clips.at(0).gainGroup);
    }
}

TEST_F(AAFExportTest, AWholeSourceRuleFailingOnItsSecondChannelAddsNothing) {
    const std::string stereo = Source("stereo.wav", 2.0, 2);
    request_.exportSettings.exportAAFSourceChannels = true;
    LayerResult fill = Layer("fill", stereo, 1.0f, 1.0f);
    // Group 0 is "BG", giving the "BG1" tag and "BG 1" track names.
    fill.group = 0;
    fill.procMode = 1;
    fill.fillChunks = {{0, kRate, 0}};
    Add(fill);
    // Something in the way of the right channel's file makes its write fail.
    const fs::path blocked = ExportRollback::TemporaryPath((Essence() / "BG1_000_src_fill.R.wav").string());
    // A non-empty folder at the right channel's temporary path makes writing that file fail.
    fs::create_directories(blocked);
    ASSERT_TRUE(test::WriteBytes((blocked / "keep").string(), "x"));

    AAFExportOutput out;
    std::string lines;
    ASSERT_TRUE(Export(&out, &lines)) << lines;
    // The whole-file rule of the mixed layer took over, once.
    EXPECT_EQ(out.clips.clipNames, std::vector<std::string>{"BG1_000_src_fill.wav"});
    EXPECT_EQ(out.clips.tracks, std::vector<std::int32_t>{0});
    // The left channel's file is removed with its failed rule; only the mixed file and the
    // blocking folder remain.
    EXPECT_EQ(Listing(Essence()),
              (std::set<std::string>{"BG1_000_src_fill.wav", blocked.filename().string()}))
        << "the left channel's file went with its rule";
    const test::session::Session s = test::session::Read(AafFile());
    ASSERT_TRUE(s.file.ok) << s.file.error;
    EXPECT_EQ(s.masterMobs.size(), 1u);
    // The writer still names both channel lanes, but only the lane with a clip becomes a track in
    // the file.
    EXPECT_EQ(out.trackNames, (std::vector<std::string>{"BG 1.L", "BG 1.R"}));
    ASSERT_EQ(s.tracks.size(), 1u);
    EXPECT_EQ(s.tracks[0].name, "BG 1.L");
    EXPECT_EQ(s.tracks[0].clips.size(), 1u);
}

TEST_F(AAFExportTest, AFailedExportKeepsTheEarlierOneAndLeavesNothingNew) {
    const std::string source = Source("door.wav", 3.0);
    Add(Layer("door", source, 1.0f, 1.0f));
    // A first successful export whose files the failing cases must leave untouched.
    ASSERT_TRUE(Export());
    const std::string essence = (Essence() / "FX A1_000_door.wav").string();
    const std::string earlierAaf = test::ReadBytes(AafFile());
    const std::string earlierEssence = test::ReadBytes(essence);
    ASSERT_FALSE(earlierAaf.empty());

    struct Case {
        const char* name;
        bool blockAaf, ready;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"the AAF writer fails", true, true, "[AAF] OpenNewModifyEx FAILED"},
        {"the engine is not ready", false, false, "[AAF] no layer gave a clip"},
    };
    // The temporary the AAF writer would use; a folder placed there makes opening it fail.
    const fs::path blocked = ExportRollback::TemporaryPath(AafFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is rewritten louder, so a new export that got through would change the
        // essence bytes.
        Source("door.wav", 3.0, 1, 0.9);  // the new export's essence would differ
        if (c.blockAaf) {
            fs::create_directories(blocked);
            ASSERT_TRUE(test::WriteBytes((blocked / "keep").string(), "x"));
        }
        // The second case leaves the engine not ready, so no layer gives a clip.
        engine_->ready.store(c.ready);
        std::string lines;
        EXPECT_FALSE(Export(nullptr, &lines));
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
        EXPECT_EQ(test::ReadBytes(AafFile()), earlierAaf);
        EXPECT_EQ(test::ReadBytes(essence), earlierEssence);
        EXPECT_EQ(Listing(Essence()), std::set<std::string>{"FX A1_000_door.wav"}) << "no temporary left";
        // The blocking folder is removed after each case so it cannot affect the next.
        fs::remove_all(blocked);
    }

    // An export into a new folder that ends with nothing removes the folders it made.
    engine_->ready.store(false);
    // A folder that does not exist yet; the failing export must remove what it made.
    request_.outputFolder = dir_.file("fresh/out");
    EXPECT_FALSE(Export());
    EXPECT_FALSE(fs::exists(dir_.file("fresh/out")));
}

// Every file of an export lands on the sample of the project's start
// timecode: the AAF clip, its essence, the mixdown and the clip file. A start
// passed as whole seconds or through a float loses the frames and, at the
// NTSC rates, 1,001/1,000 of the hour.
TEST_F(AAFExportTest, StartTimecodesLandOnTheirExactSampleInEveryFile) {
    const std::string source = Source("hit.wav", 3.0);
    struct Case {
        const char* name;
        float fps;
        bool dropFrame;
        int hours, frames;
        std::int64_t sample;  // of the start timecode at 48 kHz
    };
    // At 23.976 and 29.97 a frame lasts 1001/1000 of its nominal length: one hour non-drop is
    // 86400 frames × 2002 samples = 172,972,800. Drop-frame counts 107,892 frames in the hour, ×
    // 1601.6 = 172,799,827.2, rounded to 172,799,827. Twelve frames at 25 fps add 12 × 1920 =
    // 23040.
    const Case cases[] = {
        {"23.976 at zero", 23.976f, false, 0, 0, 0},
        {"23.976 at one hour", 23.976f, false, 1, 0, 172972800},
        {"23.976 at one hour 12 frames", 23.976f, false, 1, 12, 172996824},
        {"24 at one hour", 24.0f, false, 1, 0, 172800000},
        {"24 at one hour 12 frames", 24.0f, false, 1, 12, 172824000},
        {"25 at zero", 25.0f, false, 0, 0, 0},
        {"25 at one hour", 25.0f, false, 1, 0, 172800000},
        {"25 at one hour 12 frames", 25.0f, false, 1, 12, 172823040},
        {"29.97 non-drop at one hour", 29.97f, false, 1, 0, 172972800},
        {"29.97 non-drop at one hour 12 frames", 29.97f, false, 1, 12, 172992019},
        {"29.97 drop at one hour", 29.97f, true, 1, 0, 172799827},
        {"29.97 drop at one hour 12 frames", 29.97f, true, 1, 12, 172819046},
        {"30 at one hour", 30.0f, false, 1, 0, 172800000},
        {"30 at one hour 12 frames", 30.0f, false, 1, 12, 172819200},
    };
    // The limiter is prepared at kRate before the WAV exports below mix the voices.
    PrepareLimiterSettings(engine_->limiter, kRate);
    // Without handles the essence starts at the clip, so its time reference equals the clip's
    // position.
    request_.exportWithHandles = false;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        results_.clear();
        PrepareVoices(*engine_, kRate, 4);
        request_.outputFolder = dir_.file("tc" + std::to_string(run++));
        request_.fps = c.fps;
        // The label's frame count, counted drop-frame when the case asks for it.
        const std::int64_t frames = TimecodeLabelFrames(c.hours, 0, 0, c.frames, c.fps, c.dropFrame);
        request_.startTimecodeSample = TimecodeFramesToSamples(frames, c.fps, kRate);
        // Conversion to samples must give exactly the expected value before the files are checked.
        ASSERT_EQ(request_.startTimecodeSample, c.sample);
        Add(Layer("hit", source, 2.0f, 1.0f));
        // The layer starts 2 s after the start timecode.
        const std::int64_t at = c.sample + 2 * kRate;

        AAFExportOutput out;
        std::string lines;
        ASSERT_TRUE(Export(&out, &lines)) << lines;
        ASSERT_EQ(out.clips.positions.size(), 1u);
        EXPECT_EQ(out.clips.positions[0], at);
        const test::session::Session s = test::session::Read(AafFile());
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), 1u);
        ASSERT_EQ(s.tracks[0].clips.size(), 1u);
        EXPECT_EQ(s.tracks[0].clips[0].position, at);
        EXPECT_EQ(WalkBext((Essence() / "FX A1_000_hit.wav").string()).timeReference, static_cast<std::uint64_t>(at));

        for (const ExportWavKind kind : {ExportWavKind::Mix, ExportWavKind::Clips}) {
            ExportWavOptions options;
            options.kind = kind;
            options.baseName = "Cue";
            options.startTimecodeSample = request_.startTimecodeSample;
            testing::internal::CaptureStdout();
            const std::int32_t written =
                ExportWAV(request_.outputFolder, results_, *engine_, kRate, TrackLayout{}, 4.0f, options, -1.0f, -1.0f);
            lines = testing::internal::GetCapturedStdout();
            ASSERT_EQ(written, 1) << lines;
        }
        // The mixdown starts at the start timecode and the clip file at its layer.
        EXPECT_EQ(WalkBext(request_.outputFolder + "/Cue.wav").timeReference, static_cast<std::uint64_t>(c.sample));
        EXPECT_EQ(WalkBext(request_.outputFolder + "/Clips/Cue - hit.wav").timeReference,
                  static_cast<std::uint64_t>(at));
    }
}

// A loop Fill moved by its sync offset: every looped piece in the AAF file
// sits where the mixdown plays that piece of the voice.
TEST_F(AAFExportTest, LoopFillClipsKeepTheLayersSyncOffset) {
    const std::string source = Source("loop.wav", 3.0);
    const std::vector<FillChunk> chunks = {{0, 48000, 0}, {24000, 48000, 4800}, {12000, 48000, 4800}};
    std::int64_t total = 0;
    for (const FillChunk& chunk : chunks) total += chunk.l - chunk.x;
    LayerResult fill = Layer("fill", source, 2.0f, static_cast<float>(total) / kRate);
    fill.procMode = 1;
    fill.fillChunks = chunks;
    // A sync offset of 646 samples, which the voice's start includes.
    fill.deconOffset = 646.0f / kRate;
    Add(fill, false, static_cast<std::int32_t>(total));

    // A mark a little into each piece of the voice (past the fade-in), to be
    // found in the mixdown.
    constexpr std::int64_t kInto = 2000;
    // The voice's samples are zeroed and a single 1.0 placed kInto frames into each piece, so each
    // piece's place in the mix shows as one non-zero sample.
    Voice& voice = engine_->voices[0];
    std::fill(voice.samplesL.begin(), voice.samplesL.end(), 0.0f);
    std::vector<std::int64_t> pieceStarts;
    std::int64_t written = 0;
    for (const FillChunk& chunk : chunks) {
        // A piece begins a crossfade before the frames written so far: the second piece starts at
        // 48000 - 4800 = 43200.
        pieceStarts.push_back(written - chunk.x);
        voice.samplesL[static_cast<std::size_t>(written - chunk.x + kInto)] = 1.0f;
        written += chunk.l - chunk.x;
    }
    const std::int64_t mixFrames = 10 * kRate;
    std::vector<float> left(static_cast<std::size_t>(mixFrames), 0.0f), right(left);
    // Mixes the voice alone over 10 s, so the marks land at 96000 + 646 + piece start + 2000, e.g.
    // 98646 for the first piece.
    MixVoiceOffline(voice, 0, *engine_, left.data(), right.data(), mixFrames, kRate, 1.0f, 0.0);
    std::vector<std::int64_t> marks;
    for (std::int64_t i = 0; i < mixFrames; ++i)
        if (left[static_cast<std::size_t>(i)] != 0.0f) marks.push_back(i);
    // One mark per piece, so marks[k] is the k-th piece's place in the mix.
    ASSERT_EQ(marks.size(), chunks.size());

    AAFExportOutput out;
    std::string lines;
    ASSERT_TRUE(Export(&out, &lines)) << lines;
    ASSERT_EQ(out.clips.positions.size(), chunks.size());
    const test::session::Session s = test::session::Read(AafFile());
    ASSERT_TRUE(s.file.ok) << s.file.error;
    ASSERT_EQ(s.tracks.size(), 1u);
    ASSERT_EQ(s.tracks[0].clips.size(), chunks.size());
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE(k);
        // The AAF clip of each piece must sit where the mix plays that piece, sync offset
        // included.
        EXPECT_EQ(out.clips.positions[k] - kHour + kInto, marks[k]);
        EXPECT_EQ(s.tracks[0].clips[k].position - kHour + kInto, marks[k]);
    }
    EXPECT_EQ(WalkBext((Essence() / "FX A1_000_src_fill.wav").string()).timeReference,
              static_cast<std::uint64_t>(out.clips.positions[0]))
        << "the whole source file is spotted where its first piece plays";
}

// Whether `text` is whole UTF-8 free of control characters.
bool CleanText(const std::string& text) {
    // True when the text is valid UTF-8 and cleaning it with '?' as replacement changes nothing.
    return IsValidUtf8(text) && CleanUtf8(text, '?') == text;
}

// Rejects C0 controls, DEL, C1 controls and the replacement character U+FFFD, which a failed
// conversion would have left.
bool CleanText(const std::u16string& text) {
    for (char16_t c : text)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFD) return false;
    return true;
}

// Library files named with 245 bytes and names in other scripts: every
// file of the export fits a file name, and every name written into a file
// is whole UTF-8.
TEST_F(AAFExportTest, LongAndNonAsciiNamesFitAndStayWholeCharacters) {
    const std::string tail = ".wav";
    // Every stem is 241 bytes, 245 with ".wav": 241 single bytes, 6 + 117 × 2 + 1, 60 × 4 + 1 and
    // 80 × 3 + 1 bytes, plus one of control characters and an invalid byte.
    const std::vector<std::string> stems = {
        std::string(241, 'a'),
        std::string(240, 'a') + "b",  // alike to the first in every byte a name can keep
        "Porte " + [] { std::string e; for (int k = 0; k < 117; ++k) e += "\xC3\xA9"; return e; }() + "x",
        [] { std::string e; for (int k = 0; k < 60; ++k) e += "\xF0\x9F\x94\x8A"; return e; }() + "z",
        [] { std::string e; for (int k = 0; k < 80; ++k) e += "\xE9\x9B\xA8"; return e; }() + "z",
        "tab\there\nnew\x1b[1mline\xFFstop",
    };
    const std::size_t limit = 255;
    PrepareLimiterSettings(engine_->limiter, kRate);
    TrackLayout tracks;
    // Group 1 gets two lanes in the WAV exports' layout, matching the layers' alternating
    // groupTrack.
    tracks.groups[1].usedLanes = 2;
    for (std::size_t k = 0; k < stems.size(); ++k) {
        const std::string file = dir_.file(stems[k] + tail);
        ASSERT_TRUE(test::WriteSoundFile(file, test::MakeSine(440.0, 3.0, kRate, 1, 0.5), 1, kRate)) << k;
        // Named as Bed and Clip layers are, after the file with its extension.
        LayerResult layer = Layer(stems[k] + tail, file, 1.0f + static_cast<float>(k), 1.0f);
        layer.groupTrack = static_cast<std::int32_t>(k % 2);
        // The absolute track is the group's base in the layout plus the lane.
        layer.track = TrackBase(tracks, 1) + layer.groupTrack;
        Add(layer);
    }

    // The longest cue name the dialog takes, found by asking it.
    std::string longest = "c";
    while (ExportBaseNameProblem(longest + "c").empty()) longest += "c";
    struct Case {
        const char* name;
        std::string base;
    };
    const Case cases[] = {
        {"a short cue name", "Cue"},
        {"the longest cue name the dialog takes", longest},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportBaseNameProblem(c.base), "");
        request_.outputFolder = dir_.file("names" + std::to_string(run++));
        request_.baseName = c.base;
        // Twice: the second export sets the first one's files aside.
        AAFExportOutput out;
        std::string lines, allLines;
        // A second export into the same folder has to set the first one's files aside, with names
        // that must fit too.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            ASSERT_TRUE(Export(&out, &lines)) << lines;
            allLines += lines;
            EXPECT_EQ(out.clipsLeftOut, 0) << lines;
            EXPECT_EQ(out.clips.clipNames.size(), stems.size());
            for (const ExportWavKind kind :
                 {ExportWavKind::Mix, ExportWavKind::Stems, ExportWavKind::Tracks, ExportWavKind::Clips}) {
                ExportWavOptions options;
                options.kind = kind;
                options.baseName = c.base;
                testing::internal::CaptureStdout();
                const std::int32_t written =
                    ExportWAV(request_.outputFolder, results_, *engine_, kRate, tracks, 10.0f, options, -1.0f, -1.0f);
                lines = testing::internal::GetCapturedStdout();
                allLines += lines;
                EXPECT_GT(written, 0) << lines;
                if (kind == ExportWavKind::Clips) {
                    EXPECT_EQ(written, static_cast<std::int32_t>(stems.size())) << lines;
                }
            }
        }
        // Splits all captured output into lines and checks each one is clean text; the last line
        // may lack a newline.
        for (std::size_t at = 0, end = 0; at < allLines.size(); at = end + 1) {
            end = std::min(allLines.find('\n', at), allLines.size());
            EXPECT_TRUE(CleanText(allLines.substr(at, end - at))) << allLines.substr(at, end - at);
        }

        std::set<std::string> clipFiles;
        std::error_code ec;
        // Every file and folder made by the export must fit 255 bytes, be clean text and never end
        // in ".wav.wav".
        for (const auto& entry : fs::recursive_directory_iterator(request_.outputFolder, ec)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            EXPECT_LE(name.size(), limit);
            EXPECT_TRUE(CleanText(name));
            EXPECT_EQ(name.find(".wav.wav"), std::string::npos);
            if (entry.path().extension() != ".wav") continue;
            const Bext bext = WalkBext(entry.path().string());
            EXPECT_TRUE(bext.found);
            EXPECT_TRUE(CleanText(bext.description)) << bext.description;
            if (entry.path().parent_path().filename() == "Clips") clipFiles.insert(name);
        }
        // Each of the six layers must get a clip file of its own, even the two stems alike up to
        // their last byte.
        EXPECT_EQ(clipFiles.size(), stems.size()) << "each layer's clip file is its own";

        for (const std::string& name : out.clips.clipNames) EXPECT_TRUE(CleanText(name)) << name;
        for (const std::string& name : out.trackNames) EXPECT_TRUE(CleanText(name)) << name;
        const test::session::Session s = test::session::Read(AafFile(c.base));
        ASSERT_TRUE(s.file.ok) << s.file.error;
        for (const auto* mob : s.masterMobs) EXPECT_TRUE(CleanText(test::aafr::DecodeUtf16(mob->Find(0x4402)->value)));
        for (const auto* mob : s.sourceMobs) EXPECT_TRUE(CleanText(test::aafr::DecodeUtf16(mob->Find(0x4402)->value)));
    }
    const std::string tooLong = longest + "c";
    EXPECT_GT(longest.size(), 200u);
    // The check reports the name's byte count and the largest it allows, one less.
    EXPECT_EQ(ExportBaseNameProblem(tooLong),
              "Export name too long: " + std::to_string(tooLong.size()) + " bytes, at most " +
                  std::to_string(tooLong.size() - 1));
}

// The export job runs the AAF step and counts its file.
TEST(AAFExportJob, TheJobCountsTheAafFileAndNamesItsFailure) {
    test::TempDir dir;
    // This test drives the global project and live engine, so both are reset here and again at the
    // end.
    CurrentProject = Project{};
    PrepareVoices(LivePlaybackEngine, kRate, 4);
    const std::string source = dir.file("door.wav");
    ASSERT_TRUE(test::WriteSoundFile(source, test::MakeSine(440.0, 2.0, kRate), 1, kRate));
    LayerResult layer;
    layer.name = "door";
    layer.filepath = source;
    layer.startTime = 0.5f;
    layer.duration = 0.5f;
    layer.sourceDuration = 0.5f;
    layer.eventIdx = -1;
    CurrentProject.results.push_back(layer);
    Voice voice;
    voice.resultId = layer.id;
    voice.frameCount = kRate / 2;
    voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
    AppendVoice(LivePlaybackEngine, std::move(voice), 0.01f, 0.05f);
    LivePlaybackEngine.ready.store(true);

    struct Case {
        const char* name;
        std::string out;
        const char* status;
    };
    const std::string file = dir.file("a-file");
    ASSERT_TRUE(test::WriteBytes(file, "x"));
    const std::vector<Case> cases = {
        {"written", dir.file("out"), "Export complete \u2014 1 file"},
        {"a file where the folder should be", file, "AAF export FAILED \u2014 0 WAVs written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRequest request;
        request.outputFolder = c.out;
        request.baseName = "Cue";
        request.exportSettings.exportFormatAAF = true;
        request.exportSettings.exportFormatWAV = false;
        request.exportSettings.exportReverbStem = false;
        request.sampleRate = kRate;
        request.totalDuration = 2.0f;
        request.groupNames = {"BG", "FX A", "FX B"};
        testing::internal::CaptureStdout();
        // Runs the export job on a mix taken from the live engine, as the export job does.
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
    }
    // The written case left its AAF file in the base name's folder.
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "Cue" / "Cue.aaf"));
    // Clears the live engine, the project and the done flag so later tests start clean.
    PrepareVoices(LivePlaybackEngine, kRate, 0);
    CurrentProject = Project{};
    GlobalAppState.exportDone.store(false);
}

// A clip that cannot be written (the disk runs full) is left out of the AAF
// file, and the job's final status says how many: a partial AAF file is
// never called complete. The reverb return's two sides count as clips too.
TEST(AAFExportJob, AFullDiskLeavesClipsOutAndTheStatusSaysSo) {
    struct Case {
        const char* name;
        bool reverb;
        const char* status;
        std::vector<const char*> leftOut;
    };
    const std::vector<Case> cases = {
        {"clips only", false, "Export incomplete \u2014 1 file, 1 clip left out", {"FX A2_001_rain.wav"}},
        {"with the reverb return", true, "Export incomplete \u2014 1 file, 3 clips left out",
         {"FX A2_001_rain.wav", "Reverb.L.wav", "Reverb.R.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // A disk of 512 KiB: the 0.25 s door clip (36000 bytes at 24-bit mono) fits, the 12 s rain
        // clip (1,728,000 bytes) does not.
        test::FullDisk disk(512 * 1024);
        CurrentProject = Project{};
        PrepareVoices(LivePlaybackEngine, kRate, 4);
        // A short clip that fits and a long one (1.7 MB of essence) that does
        // not, nor does either side of its reverb return.
        struct Part {
            const char* name;
            float seconds;
            std::int32_t track;
        };
        // Door on lane 0 and rain on lane 1, both starting at 0, each source a second longer than
        // its layer.
        for (const Part& part : {Part{"door", 0.25f, 0}, Part{"rain", 12.0f, 1}}) {
            const std::string source = dir.file(std::string(part.name) + ".wav");
            ASSERT_TRUE(test::WriteSoundFile(source, test::MakeSine(440.0, part.seconds + 1.0, kRate), 1, kRate));
            LayerResult layer;
            layer.name = part.name;
            layer.filepath = source;
            layer.duration = part.seconds;
            layer.sourceDuration = part.seconds;
            layer.eventIdx = -1;
            layer.group = 1;
            layer.track = part.track;
            layer.groupTrack = part.track;
            CurrentProject.results.push_back(layer);
            Voice voice;
            voice.resultId = layer.id;
            voice.frameCount = static_cast<std::int32_t>(part.seconds * kRate);
            voice.duration = part.seconds;
            voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
            AppendVoice(LivePlaybackEngine, std::move(voice), 0.01f, 0.05f);
        }
        LivePlaybackEngine.ready.store(true);

        ExportRequest request;
        request.outputFolder = disk.path().string();
        request.baseName = "Cue";
        request.exportSettings.exportFormatAAF = true;
        request.exportSettings.exportFormatWAV = false;
        request.exportSettings.exportReverbStem = c.reverb;
        request.sampleRate = kRate;
        request.totalDuration = 13.0f;
        request.groupNames = {"BG", "FX A", "FX B"};
        ExportMix mix = TakeExportMix(LivePlaybackEngine);
        // The reverb return is switched on in the mix itself, not only in the request.
        mix.reverb.enabled = c.reverb;
        const std::string log = dir.file("job.log");
        const std::string status = dir.file("status.txt");
        // The job runs under the full disk with its output in a log file; exit codes 2 and 3 tell
        // a failed redirect or status write apart from success.
        const int exit = disk.Run([&] {
            if (!std::freopen(log.c_str(), "w", stdout)) return 2;
            RunExportJob(request, mix);
            return test::WriteBytes(status, ExportStatusText(GlobalAppState)) ? 0 : 3;
        });
        ASSERT_EQ(exit, 0);
        // The status counts the left-out clips, rain alone or rain plus both reverb sides, and
        // does not say complete.
        EXPECT_EQ(test::ReadBytes(status), c.status);
        const std::string lines = test::ReadBytes(log);
        for (const char* name : c.leftOut)
            EXPECT_NE(lines.find(std::string("[AAF] left out '") + name + "': its essence file could not be written\n"),
                      std::string::npos)
                << lines;
        // The file holds the clip that fitted.
        const test::session::Session s = test::session::Read((disk.path() / "Cue" / "Cue.aaf").string());
        // The AAF file is still written, holding only the clip that fitted.
        ASSERT_TRUE(s.file.ok) << s.file.error;
        ASSERT_EQ(s.tracks.size(), 1u);
        ASSERT_EQ(s.tracks[0].clips.size(), 1u);
        EXPECT_EQ(s.tracks[0].clips[0].name, "FX A1_000_door.wav");
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        CurrentProject = Project{};
        GlobalAppState.exportDone.store(false);
    }
}

}  // namespace
}  // namespace korvel
