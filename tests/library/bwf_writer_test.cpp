/*
 * Tests the Broadcast WAV writers (stereo, mono, mono at a sample position, and multichannel)
 * along with the channel-mask finaliser and the 4 GiB size helpers. Every written file is checked
 * twice: by a small RIFF walker and bext parser defined here, which see the exact bytes on disk,
 * and by libsndfile, which must still open the file and return the same samples and broadcast
 * info. Each test writes into a fresh temporary folder from the fixture. The failure tests capture
 * stdout to pin each writer's one-line message, and check that the folder holds nothing the failed
 * call left behind. The full-disk tests run the writers on a 64 KiB filesystem.
 */
#include "library/bwf_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/full_disk.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// [SECTION] An independent RIFF reader

uint32_t Le32(const std::string& b, size_t at) {
    // Reads a little-endian 32-bit value. Each byte is cast to unsigned char first so a byte above
    // 0x7F is not sign-extended into the upper bits. For example, the bytes 80 BB 00 00 give 128 +
    // 187×256 = 48000. There is no bounds check, so the caller must hold four bytes from at.
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
// Reads a little-endian 16-bit value, the same way as Le32, from two bytes at at.
uint16_t Le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Decodes one signed 24-bit PCM sample. The three bytes land in the low 24 bits. Shifting them
// left by 8 and then arithmetically right by 8 copies bit 23 into the top byte: FF FF 7F gives
// 8388607, and 01 00 80 gives -8388607.
int32_t Sample24(const std::string& b, size_t at) {
    const uint32_t u = static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16;
    return static_cast<int32_t>(u << 8) >> 8;
}

// One chunk as the walker found it. id is the four-character tag and data is the payload without
// its pad byte.
struct Chunk {
    std::string id;
    std::string data;
};

// The result of walking one file. declaredSize is the RIFF header's size field and fileSize is the
// real byte count, so a correct writer gives declaredSize == fileSize - 8.
struct Riff {
    // True only when the chunks tile the file exactly up to its last byte.
    bool valid = false;
    uint32_t declaredSize = 0;
    size_t fileSize = 0;
    std::vector<Chunk> chunks;

    // Returns the first chunk with this id, or nullptr when there is none.
    const Chunk* find(const std::string& id) const {
        for (const auto& c : chunks)
            if (c.id == id) return &c;
        return nullptr;
    }
    // Chunk ids in file order, so a test can compare the whole layout in one expectation.
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& c : chunks) out.push_back(c.id);
        return out;
    }
};

// Walks the chunks by their own size fields and uses nothing from the writer. A bad header gives
// an invalid result with no chunks. A chunk running past the end stops the walk and keeps the
// chunks read before it.
Riff WalkRiff(const std::string& path) {
    Riff riff;
    const std::string b = ReadBytes(path);
    riff.fileSize = b.size();
    // A file under 12 bytes, or one without the RIFF and WAVE tags, is refused before the size
    // field is read.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return riff;
    riff.declaredSize = Le32(b, 4);
    size_t at = 12;
    // Needs a whole 8-byte chunk header. Any 1 to 7 trailing bytes end the loop, and the check
    // below then marks the file invalid.
    while (at + 8 <= b.size()) {
        const uint32_t size = Le32(b, at + 4);
        // A chunk that claims more bytes than remain leaves valid false.
        if (at + 8 + size > b.size()) return riff;
        riff.chunks.push_back({b.substr(at, 4), b.substr(at + 8, size)});
        // Odd-sized chunks are followed by one pad byte. A 5-byte chunk at 12 moves the cursor to
        // 12 + 8 + 5 + 1 = 26. A missing final pad carries the cursor past the end, so valid is
        // false.
        at += 8 + size + (size & 1u);
    }
    // A cursor that stops exactly at the end is the only case that counts as valid.
    riff.valid = at == b.size();
    return riff;
}

// The bext chunk's fields (EBU Tech 3285 offsets).
struct Bext {
    std::string description, originator, reference, date, time;
    uint64_t timeReference = 0;
    uint16_t version = 0;
    // True when every byte from offset 348 up to the end of the fixed part at 602 is zero.
    bool umidAndLoudnessZero = false;
};

// Pulls the fixed-width fields at their standard byte offsets. The lambda takes at most n bytes
// and stops at the first zero, because a field that fills its whole width carries no terminator.
// The caller must pass the fixed 602-byte part.
Bext ParseBext(const std::string& d) {
    auto text = [&](size_t at, size_t n) { return std::string(d.c_str() + at, strnlen(d.c_str() + at, n)); };
    Bext b;
    b.description = text(0, 256);
    b.originator = text(256, 32);
    b.reference = text(288, 32);
    b.date = text(320, 10);
    b.time = text(330, 8);
    // The time reference is stored as a low word at 338 and a high word at 342. 4800012000
    // samples, for example, is stored as high 1 and low 505044704.
    b.timeReference = Le32(d, 338) | static_cast<uint64_t>(Le32(d, 342)) << 32;
    b.version = Le16(d, 346);
    // find_first_not_of returns npos when every byte from 348 on is zero, and npos is larger than
    // 602, so that case also passes.
    b.umidAndLoudnessZero = d.find_first_not_of('\0', 348) >= 602;
    return b;
}

// What libsndfile reports for a file: its format info, its interleaved samples, and its bext
// record if it has one.
struct FileInfo {
    SF_INFO info{};
    std::vector<float> samples;
    bool hasBroadcast = false;
    SF_BROADCAST_INFO broadcast{};
};

// On an open failure it returns the default record, with zero frames and no samples. Tests that
// assert on frames therefore fail cleanly instead of crashing.
FileInfo ReadWithSndfile(const std::string& path) {
    FileInfo f;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &f.info);
    if (!file) return f;
    // Interleaved storage: frame i of channel c is at i × channels + c.
    f.samples.resize(static_cast<size_t>(f.info.frames * f.info.channels));
    sf_readf_float(file, f.samples.data(), f.info.frames);
    // hasBroadcast is set only when libsndfile reports success for the broadcast-info query.
    f.hasBroadcast = sf_command(file, SFC_GET_BROADCAST_INFO, &f.broadcast, sizeof f.broadcast) == SF_TRUE;
    sf_close(file);
    return f;
}

// A linear ramp whose first and last samples are exactly from and to. Ramp(5, -0.5, 0.5) gives
// -0.5, -0.25, 0, 0.25, 0.5. The max with 1 avoids a division by zero when frames is 1, which
// yields just from.
std::vector<float> Ramp(int frames, float from, float to) {
    std::vector<float> v(frames);
    for (int i = 0; i < frames; ++i) v[i] = from + (to - from) * i / std::max(1, frames - 1);
    return v;
}

// [SECTION] Tests

class BwfWriterTest : public ::testing::Test {
protected:
    // A fresh temporary folder for each test. The failure tests check that it stays empty.
    TempDir dir;
};

TEST_F(BwfWriterTest, StereoReadsBackWithBextAndPlainFormat) {
    const std::string path = dir.file("mix.wav");
    const auto left = Ramp(20000, -0.9f, 0.9f);  // more than two write chunks
    const auto right = Ramp(20000, 0.5f, -0.5f);
    // A start of 10.0 s at 48000 Hz must become a time reference of 10 × 48000 = 480000 samples.
    ASSERT_TRUE(WriteBWFStereo(path, left.data(), right.data(), 20000, 48000, 10.0, "Scene 4 mix"));

    const FileInfo f = ReadWithSndfile(path);
    EXPECT_EQ(f.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(f.info.channels, 2);
    EXPECT_EQ(f.info.samplerate, 48000);
    ASSERT_EQ(f.info.frames, 20000);
    for (int i = 0; i < 20000; ++i) {
        // A 1e-6 tolerance is enough because one 24-bit step is about 1.2e-7 of full scale.
        ASSERT_NEAR(f.samples[2 * i], left[i], 1e-6f) << i;
        ASSERT_NEAR(f.samples[2 * i + 1], right[i], 1e-6f) << i;
    }
    ASSERT_TRUE(f.hasBroadcast);
    EXPECT_STREQ(f.broadcast.description, "Scene 4 mix");
    EXPECT_STREQ(f.broadcast.originator, "Korvel");
    // 480000 fits in the low word, so the high word must stay zero.
    EXPECT_EQ(f.broadcast.time_reference_low, 480000u);
    EXPECT_EQ(f.broadcast.time_reference_high, 0u);

    const Riff riff = WalkRiff(path);
    ASSERT_TRUE(riff.valid);
    EXPECT_EQ(riff.declaredSize, riff.fileSize - 8);
    ASSERT_NE(riff.find("fmt "), nullptr);
    // A 16-byte fmt chunk is the plain PCM form, with no extensible tail.
    EXPECT_EQ(riff.find("fmt ")->data.size(), 16u);
    EXPECT_EQ(Le16(riff.find("fmt ")->data, 0), 1);  // WAVE_FORMAT_PCM
    // Bytes 14 to 15 of fmt hold the bits per sample.
    EXPECT_EQ(Le16(riff.find("fmt ")->data, 14), 24);
    ASSERT_NE(riff.find("bext"), nullptr);
    const Bext bext = ParseBext(riff.find("bext")->data);
    EXPECT_EQ(bext.description, "Scene 4 mix");
    EXPECT_EQ(bext.originator, "Korvel");
    EXPECT_EQ(bext.reference, "");
    EXPECT_EQ(bext.date, "");
    EXPECT_EQ(bext.time, "");
    EXPECT_EQ(bext.timeReference, 480000u);
    EXPECT_EQ(bext.version, 1);
    EXPECT_TRUE(bext.umidAndLoudnessZero);
    // 602 bytes is the fixed part alone, so no coding-history text follows it.
    EXPECT_EQ(riff.find("bext")->data.size(), 602u) << "no coding history";
    // 20000 frames × 2 channels × 3 bytes = 120000.
    EXPECT_EQ(riff.find("data")->data.size(), 20000u * 2 * 3);
}

TEST_F(BwfWriterTest, BextDescriptionAndTimeReference) {
    struct Case {
        const char* name;
        const char* description;
        double start;
        int rate;
        std::string expectedDescription;
        uint64_t expectedReference;
    };
    const std::string longText(300, 'x');
    // 127 accented letters (254 bytes) then more: a cut at byte 255 would
    // split the 128th.
    std::string accents;
    // Each letter is the two bytes C3 A9, so 140 letters make 280 bytes. The cut must keep 254
    // bytes (127 whole letters) rather than 255.
    for (int k = 0; k < 140; ++k) accents += "\xC3\xA9";
    // Worked cases. 1.5 s × 44100 = 66150. 100000.25 s × 48000 = 4800012000, which is above 2^32
    // and needs the high word. 1/3 s × 48000 truncates to 16000. A negative start gives 0. Tab,
    // newline and ESC each become '?'. C3 followed by '(' is an incomplete sequence, so C3 becomes
    // '?' and '(' stays. The lone FF also becomes '?'.
    const Case cases[] = {
        {"no description", nullptr, 0.0, 48000, "Korvel export", 0},
        {"300 characters are cut to 255", longText.c_str(), 1.5, 44100, std::string(255, 'x'), 66150},
        {"cut between characters", accents.c_str(), 0.0, 48000, accents.substr(0, 254), 0},
        {"controls and broken bytes replaced", "Door\tslam\n\x1b[1m\xC3(\xFF", 0.0, 48000, "Door?slam??[1m?(?", 0},
        {"reference above 32 bits", "late", 100000.25, 48000, "late", 4800012000ull},
        {"fraction of a sample is truncated", "t", 1.0 / 3.0, 48000, "t", 16000},
        {"negative start counts from 0", "n", -5.0, 48000, "n", 0},
    };
    const auto tone = Ramp(100, 0.0f, 0.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three writers must apply the same description and reference rules. Each one writes
        // to its own file.
        for (int writer = 0; writer < 3; ++writer) {
            SCOPED_TRACE(writer);
            const std::string path = dir.file(std::to_string(writer) + ".wav");
            bool ok = false;
            if (writer == 0) ok = WriteBWFStereo(path, tone.data(), tone.data(), 100, c.rate, c.start, c.description);
            if (writer == 1) ok = WriteBWFClipMono(path, tone.data(), 100, c.rate, c.start, c.description);
            if (writer == 2) ok = WriteBWFMulti(path, {tone, tone, tone}, 7, c.rate, c.start, c.description, false, true);
            ASSERT_TRUE(ok);
            const Riff riff = WalkRiff(path);
            ASSERT_TRUE(riff.valid);
            ASSERT_NE(riff.find("bext"), nullptr);
            const Bext bext = ParseBext(riff.find("bext")->data);
            EXPECT_EQ(bext.description, c.expectedDescription);
            EXPECT_EQ(bext.timeReference, c.expectedReference);
            EXPECT_EQ(bext.version, 1);
        }
    }
}

// libsndfile writes version 2 with its own coding-history line, whatever
// the record asks for; version 2 with zero loudness reads as a file of 0 LUFS.
TEST_F(BwfWriterTest, EveryWriterLeavesBextVersionOneWithNoCodingHistory) {
    // With 1001 frames, the mono data is 3003 bytes, which needs a pad byte. The walker's
    // exact-end check then covers padding.
    const auto tone = Ramp(1001, 0.0f, 0.5f);  // odd data size
    struct Case {
        const char* name;
        bool (*write)(const std::string&, const std::vector<float>&);
        int channels;
    };
    // Each case writes the same 1001-frame ramp at 48000 Hz. The second-based writers start at 2.0
    // s and the sample-based one at 96000, so all of them expect a reference of 96000.
    const Case cases[] = {
        {"stereo", [](const std::string& p, const std::vector<float>& v) {
             return WriteBWFStereo(p, v.data(), v.data(), static_cast<int64_t>(v.size()), 48000, 2.0, "s");
         }, 2},
        {"mono", [](const std::string& p, const std::vector<float>& v) {
             return WriteBWFClipMono(p, v.data(), static_cast<int>(v.size()), 48000, 2.0, "m");
         }, 1},
        {"mono at a sample", [](const std::string& p, const std::vector<float>& v) {
             return WriteBWFClipMonoAt(p, v.data(), static_cast<int>(v.size()), 48000, 96000, "m");
         }, 1},
        {"5.1 extensible", [](const std::string& p, const std::vector<float>& v) {
             return WriteBWFMulti(p, std::vector<std::vector<float>>(6, v), 63, 48000, 2.0, "x", false, true);
         }, 6},
        {"7.1.4 plain", [](const std::string& p, const std::vector<float>& v) {
             return WriteBWFMulti(p, std::vector<std::vector<float>>(12, v), 0, 48000, 2.0, "x", false, false);
         }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(c.write(path, tone));
        const std::string bytes = ReadBytes(path);
        const Riff riff = WalkRiff(path);
        ASSERT_TRUE(riff.valid);
        EXPECT_EQ(riff.declaredSize, riff.fileSize - 8);
        const Chunk* chunk = riff.find("bext");
        ASSERT_NE(chunk, nullptr);
        // A bext chunk of exactly 602 bytes has an empty coding history.
        EXPECT_EQ(chunk->data.size(), 602u) << "the coding history is empty";
        const Bext bext = ParseBext(chunk->data);
        EXPECT_EQ(bext.version, 1);
        EXPECT_TRUE(bext.umidAndLoudnessZero) << "UMID, loudness and reserved bytes";
        EXPECT_EQ(bext.timeReference, 96000u);
        // Searches the raw file bytes, so the string must not appear in any chunk, padding
        // included.
        EXPECT_EQ(bytes.find("libsndfile"), std::string::npos) << "no trace of the history line";

        // libsndfile still reads the file whole, with the same extension.
        const FileInfo f = ReadWithSndfile(path);
        ASSERT_EQ(f.info.frames, 1001);
        EXPECT_EQ(f.info.channels, c.channels);
        // The last frame's first channel: the ramp ends exactly at 0.5.
        EXPECT_NEAR(f.samples[1000 * static_cast<size_t>(c.channels)], 0.5f, 1e-6f);
        ASSERT_TRUE(f.hasBroadcast);
        EXPECT_EQ(f.broadcast.time_reference_low, 96000u);
    }
}

// A reference given in samples is written as it is; one given in seconds
// goes through a product that can land a hair below the whole sample.
TEST_F(BwfWriterTest, AMonoTimeReferenceGivenInSamplesIsExact) {
    const auto tone = Ramp(10, 0.0f, 0.5f);
    // The references are handed over as sample counts and must come back bit for bit. One of them
    // is above 32 bits.
    for (uint64_t reference : {uint64_t{0}, uint64_t{172833599}, uint64_t{4800012001}}) {
        SCOPED_TRACE(reference);
        const std::string path = dir.file("at.wav");
        // A null description is allowed here.
        ASSERT_TRUE(WriteBWFClipMonoAt(path, tone.data(), 10, 48000, reference, nullptr));
        const Riff riff = WalkRiff(path);
        ASSERT_NE(riff.find("bext"), nullptr);
        EXPECT_EQ(ParseBext(riff.find("bext")->data).timeReference, reference);
    }
}

TEST_F(BwfWriterTest, OutOfRangeSamplesAreSanitisedInACopy) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities, values beyond full scale on each side, and ordinary values.
    const std::vector<float> input = {nan, inf, -inf, 1.5f, -2.0f, 0.25f, 1.0f, -1.0f};
    const int n = static_cast<int>(input.size());
    // Full scale as libsndfile converts it: 1.0 becomes 2^23 - 1, and -1.0
    // its negative.
    const std::vector<int32_t> expected = {0, 0, 0, 8388607, -8388607, 2097152, 8388607, -8388607};

    // Checks one channel of a written file against expected. Sample i of channel c starts at byte
    // 3 × (i × channels + c), so i = 3, c = 1 in stereo is at byte 21.
    auto check = [&](const std::string& path, int channels, int channel) {
        const Riff riff = WalkRiff(path);
        ASSERT_TRUE(riff.valid);
        const std::string& data = riff.find("data")->data;
        ASSERT_EQ(data.size(), static_cast<size_t>(n * channels * 3));
        for (int i = 0; i < n; ++i) EXPECT_EQ(Sample24(data, 3 * (i * channels + channel)), expected[i]) << i;
    };

    // The writers get copies, so the end of the test can show that their input buffers keep the
    // raw values.
    auto left = input, right = input;
    ASSERT_TRUE(WriteBWFStereo(dir.file("s.wav"), left.data(), right.data(), n, 48000, 0.0, nullptr));
    check(dir.file("s.wav"), 2, 0);
    check(dir.file("s.wav"), 2, 1);
    ASSERT_TRUE(WriteBWFClipMono(dir.file("m.wav"), left.data(), n, 48000, 0.0, nullptr));
    check(dir.file("m.wav"), 1, 0);
    // Channel 0 is silence and only channel 1 holds the test values, which checks that the
    // sanitising follows each channel to its own slot.
    const std::vector<std::vector<float>> channels = {std::vector<float>(n, 0.0f), input};
    ASSERT_TRUE(WriteBWFMulti(dir.file("x.wav"), channels, 3, 48000, 0.0, nullptr, false, true));
    check(dir.file("x.wav"), 2, 1);

    // The callers' buffers are never modified.
    EXPECT_TRUE(std::isnan(left[0]));
    EXPECT_EQ(left[3], 1.5f);
    EXPECT_EQ(right[4], -2.0f);
}

TEST_F(BwfWriterTest, ExtensibleMultichannelGetsTheMaskAndLosesTheFactChunk) {
    const std::vector<std::vector<float>> six(6, Ramp(5001, -0.5f, 0.5f));  // odd data size
    const std::string path = dir.file("51.wav");
    ASSERT_TRUE(WriteBWFMulti(path, six, 63, 48000, 2.0, "5.1 stem", false, true));

    // After the extensible finishing step the file must still walk cleanly with a corrected RIFF
    // size.
    const Riff riff = WalkRiff(path);
    ASSERT_TRUE(riff.valid);
    EXPECT_EQ(riff.declaredSize, riff.fileSize - 8);
    EXPECT_EQ(riff.find("fact"), nullptr);
    // The exact chunk order is pinned: fmt, bext, JUNK, data. There is no fact chunk.
    EXPECT_EQ(riff.ids(), (std::vector<std::string>{"fmt ", "bext", "JUNK", "data"}));
    const std::string& fmt = riff.find("fmt ")->data;
    // 40 bytes is the extensible fmt form, which has room for the channel mask.
    ASSERT_GE(fmt.size(), 40u);
    EXPECT_EQ(Le16(fmt, 0), 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
    EXPECT_EQ(Le16(fmt, 2), 6);
    // The channel mask is at byte 20 of the extensible fmt. 63 sets the six low bits, one per
    // channel.
    EXPECT_EQ(Le32(fmt, 20), 63u);
    // The finishing step must not leave its temporary copy beside the file.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    const FileInfo f = ReadWithSndfile(path);
    EXPECT_EQ(f.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    EXPECT_EQ(f.info.channels, 6);
    EXPECT_EQ(f.info.frames, 5001);
    ASSERT_TRUE(f.hasBroadcast);
    EXPECT_EQ(f.broadcast.time_reference_low, 96000u);
    // The last frame of every channel must read 0.5, the ramp's end.
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(f.samples[5000 * 6 + c], 0.5f, 1e-6f);
}

TEST_F(BwfWriterTest, AmbisonicOrNonExtensibleLayoutsArePlainWave) {
    struct Case {
        const char* name;
        int channels;
        bool ambisonic, extensible;
    };
    const Case cases[] = {
        {"AmbiX", 4, true, true},
        {"7.1.4", 12, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteBWFMulti(path, std::vector<std::vector<float>>(c.channels, Ramp(300, 0, 0.1f)), 0, 48000,
                                  0.0, nullptr, c.ambisonic, c.extensible));
        const Riff riff = WalkRiff(path);
        ASSERT_TRUE(riff.valid);
        EXPECT_EQ(riff.find("fact"), nullptr);
        EXPECT_EQ(riff.find("fmt ")->data.size(), 16u);
        EXPECT_EQ(Le16(riff.find("fmt ")->data, 0), 1);
        EXPECT_EQ(Le16(riff.find("fmt ")->data, 2), c.channels);
        const FileInfo f = ReadWithSndfile(path);
        EXPECT_EQ(f.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(f.info.frames, 300);
    }
}

// Zero or negative frame counts, no channels, an empty first channel, and a folder that does not
// exist must all return false, print nothing, and create no file.
TEST_F(BwfWriterTest, EmptyRequestsAndUncreatableFilesFailSilently) {
    const float one[1] = {0.5f};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteBWFStereo(dir.file("a.wav"), one, one, 0, 48000, 0.0, nullptr));
    EXPECT_FALSE(WriteBWFClipMono(dir.file("b.wav"), one, -1, 48000, 0.0, nullptr));
    EXPECT_FALSE(WriteBWFMulti(dir.file("c.wav"), {}, 3, 48000, 0.0, nullptr, false, true));
    EXPECT_FALSE(WriteBWFMulti(dir.file("d.wav"), {{}, {0.5f}}, 3, 48000, 0.0, nullptr, false, true));
    EXPECT_FALSE(WriteBWFStereo(dir.file("no/such/folder/e.wav"), one, one, 1, 48000, 0.0, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // An empty folder proves that no failed call left a file or a temporary copy.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(BwfWriterTest, OneHourIsTheLongestFile) {
    // A low rate keeps an hour small: 3600 s at 10 Hz.
    constexpr int kRate = 10;
    // 36000 frames is exactly one hour at 10 Hz. It must be accepted, and 36001 must be refused.
    constexpr int kHour = kRate * 3600;
    const std::vector<float> hour(kHour + 1, 0.25f);
    struct Case {
        const char* name;
        int writer;
        std::string message;
    };
    const Case cases[] = {
        {"stereo", 0, "[Export] WriteBWFStereo: numFrames 36001 exceeds 1hr limit (36000) \u2014 "},
        {"mono", 1, "[Export] WriteBWFClipMono: numFrames 36001 exceeds 1hr limit (36000) \u2014 "},
        {"multi", 2, "[Export] WriteBWFMulti: numFrames 36001 exceeds 1hr limit \u2014 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto write = [&](const std::string& path, int frames) {
            if (c.writer == 0) return WriteBWFStereo(path, hour.data(), hour.data(), frames, kRate, 0.0, nullptr);
            if (c.writer == 1) return WriteBWFClipMono(path, hour.data(), frames, kRate, 0.0, nullptr);
            // The multi writer gets six copies of the first frames samples.
            const std::vector<float> v(hour.begin(), hour.begin() + frames);
            return WriteBWFMulti(path, {v, v, v, v, v, v}, 63, kRate, 0.0, nullptr, false, true);
        };
        const std::string exact = dir.file(std::string(c.name) + "_hour.wav");
        const std::string over = dir.file(std::string(c.name) + "_over.wav");
        EXPECT_TRUE(write(exact, kHour));
        EXPECT_EQ(ReadWithSndfile(exact).info.frames, kHour);
        testing::internal::CaptureStdout();
        // The refusal prints its one line ending in the path, and no file appears there.
        EXPECT_FALSE(write(over, kHour + 1));
        // The multi message gives no frame limit in brackets, unlike the other two.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message + over + "\n");
        EXPECT_FALSE(fs::exists(over));
    }
}

TEST_F(BwfWriterTest, RiffSizeBoundCoversEveryChunkLibsndfileWrites) {
    struct Case {
        const char* name;
        int channels, frames;
        bool extensible;
    };
    const Case cases[] = {
        {"mono, odd data", 1, 1001, false},
        {"stereo", 2, 4096, false},
        {"5.1 extensible", 6, 777, true},
        {"7.1.4", 12, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        const std::vector<float> v(c.frames, 0.1f);
        if (c.channels == 1) ASSERT_TRUE(WriteBWFClipMono(path, v.data(), c.frames, 192000, 0.0, nullptr));
        else if (c.channels == 2) ASSERT_TRUE(WriteBWFStereo(path, v.data(), v.data(), c.frames, 192000, 0.0, nullptr));
        else ASSERT_TRUE(WriteBWFMulti(path, std::vector<std::vector<float>>(c.channels, v), 63, 192000, 0.0, nullptr,
                                       false, c.extensible));
        const Riff riff = WalkRiff(path);
        ASSERT_TRUE(riff.valid);
        // BwfRiffSizeBound must never be below the RIFF size that was really written, for any
        // channel count or frame count, including odd data and extensible files.
        const uint64_t bound = BwfRiffSizeBound(c.frames, c.channels);
        EXPECT_LE(riff.declaredSize, bound);
        // The bound may exceed the real size only by a small reserve, so the frame limits built on
        // it stay close to the true 4 GiB limit.
        EXPECT_LT(bound - riff.declaredSize, 2048u);  // the reserve stays modest
    }

    // 7.1.4 at 48 kHz passes 4 GiB after about 41 minutes, inside the hour.
    EXPECT_GT(BwfMaxFrames(12), 48000ll * 60 * 41);
    EXPECT_LT(BwfMaxFrames(12), 48000ll * 60 * 42);
    // BwfMaxFrames is the largest frame count whose bound fits in 32 bits, and one frame more must
    // not fit. This is checked at both 12 channels and 1.
    EXPECT_LE(BwfRiffSizeBound(BwfMaxFrames(12), 12), 0xFFFFFFFFull);
    EXPECT_GT(BwfRiffSizeBound(BwfMaxFrames(12) + 1, 12), 0xFFFFFFFFull);
    EXPECT_LE(BwfRiffSizeBound(BwfMaxFrames(1), 1), 0xFFFFFFFFull);
    EXPECT_GT(BwfRiffSizeBound(BwfMaxFrames(1) + 1, 1), 0xFFFFFFFFull);
}

TEST_F(BwfWriterTest, FilesBeyondFourGibibytesAreRefusedLikeTheHourLimit) {
    // At 1 MHz an hour is 3.6 billion frames, so the size limit comes first.
    // The refusal comes before any sample is read: tiny buffers suffice.
    constexpr int kRate = 1000000;
    const std::vector<float> tiny(16, 0.0f);
    const std::string stereo = dir.file("stereo.wav");
    const std::string mono = dir.file("mono.wav");
    const std::string multi = dir.file("multi.wav");
    const int64_t stereoFrames = BwfMaxFrames(2) + 1;
    // BwfMaxFrames(1) is under 4294967295 / 3 ≈ 1.43e9, so one more frame still fits in the int
    // that the mono writer takes.
    const int monoFrames = static_cast<int>(BwfMaxFrames(1) + 1);
    // Frames x channels is what counts: many channels, a short first vector,
    // and the other channels empty (they would be padded with silence).
    const int manyChannels = 65536;
    // At 65536 channels the frame limit is only tens of thousands, so the one long vector stays
    // small and the rest stay empty.
    std::vector<std::vector<float>> channels(manyChannels);
    channels[0].assign(static_cast<size_t>(BwfMaxFrames(manyChannels) + 1), 0.0f);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(WriteBWFStereo(stereo, tiny.data(), tiny.data(), stereoFrames, kRate, 0.0, nullptr));
    EXPECT_FALSE(WriteBWFClipMono(mono, tiny.data(), monoFrames, kRate, 0.0, nullptr));
    EXPECT_FALSE(WriteBWFMulti(multi, channels, 0, kRate, 0.0, nullptr, false, false));
    const std::string out = testing::internal::GetCapturedStdout();
    // Each refusal names the frame count and the limit it broke. The limit is one frame less for
    // stereo and mono, and the channel count for multi.
    EXPECT_EQ(out,
              "[Export] WriteBWFStereo: numFrames " + std::to_string(stereoFrames) + " exceeds 4 GiB RIFF limit (" +
                  std::to_string(stereoFrames - 1) + ") \u2014 " + stereo + "\n" +
              "[Export] WriteBWFClipMono: numFrames " + std::to_string(monoFrames) + " exceeds 4 GiB RIFF limit (" +
                  std::to_string(monoFrames - 1) + ") \u2014 " + mono + "\n" +
              "[Export] WriteBWFMulti: numFrames " + std::to_string(channels[0].size()) +
                  " exceeds 4 GiB RIFF limit (65536 channels) \u2014 " + multi + "\n");
    // Nothing was created, because every size check comes before any file is opened.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A write onto a full disk fails, says so once, and leaves the earlier
// export at the path as it was, with no partial file beside it.
TEST_F(BwfWriterTest, AFullDiskKeepsTheEarlierFileAndLeavesNothingPartial) {
    struct Case {
        const char* name;
        int writer;
        std::string messageStart, messageEnd;
    };
    const Case cases[] = {
        {"stereo", 0, "[Export] WriteBWFStereo: short write at frame 8192/48000 \u2014 disk full? Deleting ", ""},
        {"mono", 1, "[Export] WriteBWFClipMono: short write (", "/48000) \u2014 disk full? Deleting "},
        {"multi", 2, "[Export] WriteBWFMulti: short write \u2014 deleting ", ""},
    };
    const std::vector<float> second(48000, 0.5f);
    const std::vector<float> earlier(100, 0.25f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 64 KiB filesystem: the 300-byte earlier export fits, but 48000 frames of 24-bit audio
        // (144000 bytes even for mono) do not.
        test::FullDisk disk(64 * 1024);
        const std::string path = disk.file(std::string(c.name) + ".wav");
        // The earlier export must survive the failed overwrite byte for byte.
        ASSERT_TRUE(WriteBWFClipMono(path, earlier.data(), 100, 48000, 0.0, nullptr));
        const std::string before = ReadBytes(path);
        const std::string log = dir.file(std::string(c.name) + ".log");
        // The lambda's result is 0 when the writer failed, 1 when it succeeded, and 2 when stdout
        // could not be sent to the log. Only 0 passes.
        const int failed = disk.Run([&] {
            if (!std::freopen(log.c_str(), "w", stdout)) return 2;
            bool ok = true;
            if (c.writer == 0) ok = WriteBWFStereo(path, second.data(), second.data(), 48000, 48000, 0.0, nullptr);
            if (c.writer == 1) ok = WriteBWFClipMono(path, second.data(), 48000, 48000, 0.0, nullptr);
            if (c.writer == 2) {
                const std::vector<std::vector<float>> three(3, second);
                ok = WriteBWFMulti(path, three, 7, 48000, 0.0, nullptr, false, true);
            }
            return ok ? 1 : 0;
        });
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(ReadBytes(path), before) << "the earlier export is kept";
        // Exactly one entry, the earlier file, so no temporary or partial output remains.
        EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1)
            << "nothing partial beside it";
        const std::string out = ReadBytes(log);
        // The message must start with the case's prefix, end with its suffix and the path, and be
        // the only line printed.
        EXPECT_EQ(out.rfind(c.messageStart, 0), 0u) << out;
        EXPECT_NE(out.find(c.messageEnd + path + "\n"), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// The extensible finishing step copies the file once more; when the disk
// fills up there, the writer fails and the earlier file stays. A file-size
// limit cannot show this (each copy fits), so it needs the small tmpfs.
TEST_F(BwfWriterTest, AFailedFinishingStepFailsTheWrite) {
    test::FullDisk disk(64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk.file("surround.wav");
    ASSERT_TRUE(test::WriteBytes(path, "earlier"));
    // 6 × 2000 × 3 = 36000 bytes of data. One copy fits in 64 KiB, but the file and its finishing
    // copy together do not.
    const std::vector<std::vector<float>> six(6, std::vector<float>(2000, 0.5f));  // 36 KB: one copy fits
    const std::string log = dir.file("finalize.log");
    const int failed = disk.Run([&] {
        if (!std::freopen(log.c_str(), "w", stdout)) return 2;
        return WriteBWFMulti(path, six, 63, 48000, 0.0, nullptr, false, true) ? 1 : 0;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ReadBytes(path), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
    // The message names the finishing step, which shows the failure came there and not from the
    // sample writes.
    EXPECT_EQ(ReadBytes(log), "[Export] WriteBWFMulti: WAV finalize (mask/fact) failed \u2014 " + path + "\n");
}

// libsndfile's own open refuses paths of 1,024 bytes and more; the writers
// hand it a descriptor, so an export into a deep folder still works.
TEST_F(BwfWriterTest, PathsLongerThanLibsndfileTakesAreWritten) {
    fs::path deep = dir.path();
    // Six folders of 200 characters each push the path past 1200 bytes.
    for (int i = 0; i < 6; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string path = (deep / "mix.wav").string();
    ASSERT_GT(path.size(), 1200u);
    const std::vector<float> samples(480, 0.25f);
    EXPECT_TRUE(WriteBWFStereo(path, samples.data(), samples.data(), 480, 48000, 0.0, nullptr));
    // The multi write replaces the stereo file at the same path and goes through the extensible
    // finishing step on that long path too.
    EXPECT_TRUE(WriteBWFMulti(path, {samples, samples, samples, samples, samples, samples}, 63, 48000, 0.0,
                              nullptr, false, true));
    SF_INFO info{};
    // Opened through a descriptor because libsndfile's own open would refuse this path. SF_TRUE
    // makes sf_close close the descriptor as well.
    SNDFILE* file = sf_open_fd(open(path.c_str(), O_RDONLY), SFM_READ, &info, SF_TRUE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.frames, 480);
    sf_close(file);
}

TEST_F(BwfWriterTest, FinaliserLeavesForeignFilesUntouched) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Encodes a 32-bit value as four little-endian bytes for the hand-made headers.
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // Each case breaks the RIFF layout in a different way: a wrong tag, a wrong form type, a short
    // header, a chunk longer than the file, and a cut chunk header.
    const Case cases[] = {
        {"not RIFF", "RIFX" + le32(4) + "WAVE"},
        {"not WAVE", "RIFF" + le32(4) + "AVI "},
        {"too short", "RIFF"},
        {"chunk runs past the end", "RIFF" + le32(100) + "WAVE" + "data" + le32(64) + "abc"},
        {"truncated chunk header", "RIFF" + le32(8) + "WAVE" + "dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("foreign.wav");
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        // Every foreign file must be refused and left exactly as it was, with no temporary copy.
        EXPECT_FALSE(FinalizeWavChannelMask(path, 63));
        EXPECT_EQ(ReadBytes(path), c.bytes);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
    // A path that does not exist is refused too.
    EXPECT_FALSE(FinalizeWavChannelMask(dir.file("missing.wav"), 63));
}

TEST_F(BwfWriterTest, FinaliserKeepsOtherChunksAndFixesTheSize) {
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // A 40-byte extensible fmt whose only non-zero bytes are the format tag FE FF (0xFFFE). The
    // mask field at byte 20 starts at zero.
    std::string fmt(40, '\0');
    fmt[0] = '\xFE';
    fmt[1] = '\xFF';
    // The RIFF size is deliberately 0. A fact chunk sits between fmt and LIST, and LIST has an odd
    // size of 3 followed by its zero pad byte.
    const std::string bytes = "RIFF" + le32(0) + "WAVE" + "fmt " + le32(40) + fmt + "fact" + le32(4) + "ffff" +
                              "LIST" + le32(3) + "abc" + '\0' + "data" + le32(6) + "123456";
    const std::string path = dir.file("crafted.wav");
    ASSERT_TRUE(WriteBytes(path, bytes));
    ASSERT_TRUE(FinalizeWavChannelMask(path, 0x2D));

    const Riff riff = WalkRiff(path);
    ASSERT_TRUE(riff.valid);
    // The fact chunk is dropped. LIST and data keep their order and bytes, and the pad stays in
    // place since the walk is still valid.
    EXPECT_EQ(riff.ids(), (std::vector<std::string>{"fmt ", "LIST", "data"}));
    // The size field is rewritten from 0 to the real size.
    EXPECT_EQ(riff.declaredSize, riff.fileSize - 8);
    EXPECT_EQ(Le32(riff.find("fmt ")->data, 20), 0x2Du);
    EXPECT_EQ(riff.find("LIST")->data, "abc");
    EXPECT_EQ(riff.find("data")->data, "123456");
}

TEST_F(BwfWriterTest, FinaliserRefusesAResultBeyondFourGibibytes) {
    // A sparse file whose chunks add up to more than a 32-bit RIFF size can
    // hold; the size is checked before anything is copied.
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // The chunks add up to 4 + (8 + 1024) + (8 + 0xFFFFFF00) = 4294968084, which is above
    // 0xFFFFFFFF.
    const std::string head = "RIFF" + le32(0xFFFFFFFF) + "WAVE" + "JUNK" + le32(1024) + std::string(1024, '\0') +
                             "data" + le32(0xFFFFFF00u);
    const std::string path = dir.file("huge.wav");
    ASSERT_TRUE(WriteBytes(path, head));
    std::error_code error;
    // Extends the file to the full declared data size. On a filesystem with sparse files this uses
    // no real space.
    fs::resize_file(path, head.size() + 0xFFFFFF00ull, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();

    // The size check refuses the file before any copy starts, so no temporary file appears and the
    // original keeps its length.
    EXPECT_FALSE(FinalizeWavChannelMask(path, 63));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(fs::file_size(path), head.size() + 0xFFFFFF00ull);
}

}  // namespace
}  // namespace korvel
