/*
 * Tests for turning a channel count, a channel order, an interpretation setting and an optional
 * stored file map into a `ChannelMap`, and for folding a map's channels to stereo. The main table
 * either writes a short silent file and reopens it through `OpenSoundFile`, or passes a null
 * handle, then checks the role list and the four flags `positional`, `ambisonic`, `fromFile` and
 * `discrete`. Further tests cover non-positive channel counts, `GetFileChannelMap`'s single-centre
 * fallback for unopenable paths, and the per-role gains and input edge cases of `DownmixToStereo`.
 */
#include "library/channel_map.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "library/audio_file.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using Role = ChannelRole;

// Writes a short silent file, with a stored channel map when `stored` is
// not empty (WAVE-extensible writes it as a channel mask, CAF as a layout).
bool WriteMappedFile(const std::string& path, int format, int channels, const std::vector<int>& stored) {
    // Zero-initialised so that fields other than the three set below start at zero. In write mode
    // `sf_open` takes channels, rate and format from this struct.
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed open returns false, so the caller's `ASSERT_TRUE` stops that case before any map is
    // built.
    if (!file) return false;
    bool ok = true;
    if (!stored.empty()) {
        // `sf_command` takes a non-const pointer and a size in bytes. Six codes of 4-byte ints
        // give 24 bytes.
        std::vector<int> codes = stored;
        ok = sf_command(file, SFC_SET_CHANNEL_MAP_INFO, codes.data(),
                        static_cast<int>(codes.size() * sizeof(int))) == SF_TRUE;
    }
    // Sixteen interleaved frames of silence, for example 6 × 16 = 96 floats for 5.1.
    std::vector<float> silence(static_cast<size_t>(channels) * 16, 0.0f);
    sf_writef_float(file, silence.data(), 16);
    // Closing finishes the header with the stored map, so the reopened handle in the test can read
    // it back.
    sf_close(file);
    return ok;
}

// Plain WAVE carries no map, so `kWav` cases take the count-based path just as a null handle does.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavex = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
constexpr int kCaf = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
// Not a file format: it marks cases that pass `nullptr` instead of opening a file.
constexpr int kNoFile = 0;

// Holds the expected values of the four booleans of `ChannelMap` that each case checks after its
// role list.
struct Flags {
    bool positional, ambisonic, fromFile, discrete;
};
// Roles come from the channel count and order alone.
constexpr Flags kPositional{true, false, false, false};
// Roles come from the map stored in the file.
constexpr Flags kStoredPositional{true, false, true, false};
// The stored map names ambisonic B-format channels, so every role is `None`.
constexpr Flags kStoredAmbisonic{false, true, true, false};
constexpr Flags kAmbisonic{false, true, false, false};
constexpr Flags kDiscrete{false, false, false, true};
// Used for the counts that have neither a positional row nor ambisonic treatment: 7, film 10, film
// 12, and 9 taken as surround.
constexpr Flags kNothing{false, false, false, false};

TEST(BuildChannelMap, FromStoredMapsAndChannelCounts) {
    struct Case {
        const char* name;
        int format;  // kNoFile: no handle at all
        int channels;
        std::vector<int> stored;
        int order;
        int interpretation;
        std::vector<Role> roles;
        Flags flags;
    };
    using enum ChannelRole;
    // Expected roles for the six-channel case whose stored map is ignored because the
    // interpretation is discrete.
    const std::vector<Role> none6(6, None);
    // Each row is name, format, channel count, stored codes, channel order, interpretation,
    // expected roles and expected flags. An empty stored list means no map is written.
    const std::vector<Case> cases = {
        // Stored maps.
        // A back pair with no side pair is the file's surround pair.
        {"WAVEX 5.1 with back speakers", kWavex, 6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         kChannelOrderFilm, kInterpretAuto, {L, R, C, LFE, Ls, Rs}, kStoredPositional},
        {"WAVEX quad with back speakers", kWavex, 4,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         kChannelOrderSmpte, kInterpretAuto, {L, R, Ls, Rs}, kStoredPositional},
        {"WAVEX 7.1 keeps its rear pair", kWavex, 8,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         kChannelOrderSmpte, kInterpretAuto, {L, R, C, LFE, Lrs, Rrs, Ls, Rs}, kStoredPositional},
        {"WAVEX 5.1 with side speakers", kWavex, 6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         kChannelOrderSmpte, kInterpretAuto, {L, R, C, LFE, Ls, Rs}, kStoredPositional},
        {"WAVEX 7.1.4", kWavex, 12,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
          SF_CHANNEL_MAP_SIDE_RIGHT, SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
          SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_RIGHT},
         kChannelOrderFilm, kInterpretAuto, {L, R, C, LFE, Lrs, Rrs, Ls, Rs, Ltf, Rtf, Ltr, Rtr},
         kStoredPositional},
        {"WAVEX stored map ignored when discrete", kWavex, 6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         kChannelOrderSmpte, kInterpretDiscrete, none6, kDiscrete},
        {"WAVEX naming only centre-rear channels falls back to the count", kWavex, 3,
         {SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_TOP_CENTER, SF_CHANNEL_MAP_TOP_REAR_CENTER},
         kChannelOrderFilm, kInterpretAuto, {L, C, R}, kPositional},
        {"CAF B-format", kCaf, 4,
         {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X, SF_CHANNEL_MAP_AMBISONIC_B_Y,
          SF_CHANNEL_MAP_AMBISONIC_B_Z},
         kChannelOrderSmpte, kInterpretAuto, {None, None, None, None}, kStoredAmbisonic},
        {"CAF B-format taken as surround uses the count", kCaf, 4,
         {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X, SF_CHANNEL_MAP_AMBISONIC_B_Y,
          SF_CHANNEL_MAP_AMBISONIC_B_Z},
         kChannelOrderSmpte, kInterpretSurround, {L, R, Ls, Rs}, kPositional},
        // Channel counts (plain WAVE carries no map; no handle behaves alike).
        {"mono", kWav, 1, {}, kChannelOrderSmpte, kInterpretAuto, {C}, kPositional},
        {"mono taken as ambisonic stays mono", kWav, 1, {}, kChannelOrderSmpte, kInterpretAmbisonic, {C},
         kPositional},
        {"mono taken as discrete stays mono", kNoFile, 1, {}, kChannelOrderSmpte, kInterpretDiscrete, {C},
         kPositional},
        {"stereo", kWav, 2, {}, kChannelOrderFilm, kInterpretAuto, {L, R}, kPositional},
        {"stereo discrete", kWav, 2, {}, kChannelOrderSmpte, kInterpretDiscrete, {None, None}, kDiscrete},
        {"stereo ambisonic", kNoFile, 2, {}, kChannelOrderSmpte, kInterpretAmbisonic, {None, None},
         kAmbisonic},
        {"LCR", kWav, 3, {}, kChannelOrderSmpte, kInterpretAuto, {L, R, C}, kPositional},
        {"LCR film", kNoFile, 3, {}, kChannelOrderFilm, kInterpretAuto, {L, C, R}, kPositional},
        {"quad, every order", kWav, 4, {}, kChannelOrderFilm, kInterpretAuto, {L, R, Ls, Rs}, kPositional},
        {"5.0 film", kNoFile, 5, {}, kChannelOrderFilm, kInterpretAuto, {L, C, R, Ls, Rs}, kPositional},
        {"5.1 SMPTE", kWav, 6, {}, kChannelOrderSmpte, kInterpretAuto, {L, R, C, LFE, Ls, Rs}, kPositional},
        {"5.1 Dolby", kWav, 6, {}, kChannelOrderDolby, kInterpretAuto, {L, R, C, LFE, Ls, Rs}, kPositional},
        {"5.1 film", kWav, 6, {}, kChannelOrderFilm, kInterpretAuto, {L, C, R, Ls, Rs, LFE}, kPositional},
        {"5.1 surround", kNoFile, 6, {}, kChannelOrderSmpte, kInterpretSurround, {L, R, C, LFE, Ls, Rs},
         kPositional},
        {"seven channels have no row", kWav, 7, {}, kChannelOrderSmpte, kInterpretAuto,
         std::vector<Role>(7, None), kNothing},
        {"7.1 film", kNoFile, 8, {}, kChannelOrderFilm, kInterpretAuto, {L, C, R, Ls, Rs, Lrs, Rrs, LFE},
         kPositional},
        {"10 channels SMPTE", kWav, 10, {}, kChannelOrderSmpte, kInterpretAuto,
         {L, R, C, LFE, Ls, Rs, Lrs, Rrs, Ltf, Rtf}, kPositional},
        {"10 channels film has no row", kNoFile, 10, {}, kChannelOrderFilm, kInterpretAuto,
         std::vector<Role>(10, None), kNothing},
        {"12 channels Dolby", kNoFile, 12, {}, kChannelOrderDolby, kInterpretAuto,
         {L, R, C, LFE, Ls, Rs, Lrs, Rrs, Ltf, Rtf, Ltr, Rtr}, kPositional},
        {"12 channels film has no row", kWav, 12, {}, kChannelOrderFilm, kInterpretAuto,
         std::vector<Role>(12, None), kNothing},
        {"9 channels are ambisonic", kWav, 9, {}, kChannelOrderSmpte, kInterpretAuto,
         std::vector<Role>(9, None), kAmbisonic},
        {"16 channels are ambisonic", kNoFile, 16, {}, kChannelOrderFilm, kInterpretAuto,
         std::vector<Role>(16, None), kAmbisonic},
        {"9 channels as surround have no row", kWav, 9, {}, kChannelOrderSmpte, kInterpretSurround,
         std::vector<Role>(9, None), kNothing},
    };

    // Each case writes its own `case<i>` file, so no case can read back an earlier case's map.
    test::TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ChannelMap map;
        // The null-handle cases test the count-based rules without any file I/O.
        if (c.format == kNoFile) {
            map = BuildChannelMap(nullptr, c.channels, c.order, c.interpretation);
        } else {
            // The extension follows the container type bits: `kCaf & SF_FORMAT_TYPEMASK` equals
            // `SF_FORMAT_CAF` and gives ".caf", while WAV and WAVEX both give ".wav".
            const std::string ext = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF ? ".caf" : ".wav";
            const std::string path = dir.file("case" + std::to_string(i) + ext);
            ASSERT_TRUE(WriteMappedFile(path, c.format, c.channels, c.stored));
            SF_INFO info;
            SoundFilePtr file = OpenSoundFile(path, info);
            ASSERT_TRUE(file);
            // The map must be built from the count the file reports, so a container that changed
            // the count would show up here rather than as a wrong role list.
            ASSERT_EQ(info.channels, c.channels);
            map = BuildChannelMap(file.get(), info.channels, c.order, c.interpretation);
        }
        // Vector equality checks the length as well as the role of each channel.
        EXPECT_EQ(map.roles, c.roles);
        EXPECT_EQ(map.positional, c.flags.positional);
        EXPECT_EQ(map.ambisonic, c.flags.ambisonic);
        EXPECT_EQ(map.fromFile, c.flags.fromFile);
        EXPECT_EQ(map.discrete, c.flags.discrete);
    }
}

// Both zero and a negative count give no roles and no flags, even when the ambisonic
// interpretation is asked for.
TEST(BuildChannelMap, NoChannelsGiveAnEmptyMap) {
    for (int channels : {0, -3}) {
        const ChannelMap map = BuildChannelMap(nullptr, channels, kChannelOrderSmpte, kInterpretAmbisonic);
        EXPECT_TRUE(map.roles.empty());
        EXPECT_FALSE(map.positional || map.ambisonic || map.fromFile || map.discrete);
    }
}

TEST(GetFileChannelMap, ReadsTheFileOrFallsBackToOneChannel) {
    test::TempDir dir;
    const std::string six = dir.file("six.wav");
    // Written with no stored map, so the roles come from the count under the order
    // `GetFileChannelMap` uses, matching the SMPTE 5.1 row of the table.
    ASSERT_TRUE(WriteMappedFile(six, kWav, 6, {}));
    const ChannelMap sixMap = GetFileChannelMap(six);
    EXPECT_EQ(sixMap.roles, (std::vector<Role>{Role::L, Role::R, Role::C, Role::LFE, Role::Ls, Role::Rs}));

    // A missing file and an empty path both fall back to a one-channel centre map that is still
    // marked positional.
    for (const std::string& bad : {dir.file("missing.wav"), std::string()}) {
        const ChannelMap map = GetFileChannelMap(bad);
        EXPECT_EQ(map.roles, std::vector<Role>{Role::C});
        EXPECT_TRUE(map.positional);
    }
}

TEST(DownmixToStereo, FoldsEachRoleToItsSide) {
    // The float closest to √½, the gain expected for channels split to one side or shared by both
    // sides.
    constexpr float g = 0.70710677f;
    struct Case {
        Role role;
        float left, right;  // gains of a sample of 1
    };
    // Expected gains per role. L and R go straight through, C goes to both sides at g, LFE goes
    // nowhere, each surround or height role goes to its own side at g, and `None` goes to both
    // sides at full gain.
    const Case cases[] = {
        {Role::L, 1, 0},   {Role::R, 0, 1},   {Role::C, g, g},   {Role::LFE, 0, 0}, {Role::Ls, g, 0},
        {Role::Rs, 0, g},  {Role::Lrs, g, 0}, {Role::Rrs, 0, g}, {Role::Ltf, g, 0}, {Role::Rtf, 0, g},
        {Role::Ltr, g, 0}, {Role::Rtr, 0, g}, {Role::None, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        // The role under test on channel 1, between two silent L and R.
        ChannelMap map;
        // The outer L and R channels carry silence, so every output sample comes from the role
        // under test alone.
        map.roles = {Role::L, c.role, Role::R};
        // Two interleaved 3-channel frames: the middle channel is 1 in frame 0 and -0.5 in frame
        // 1, so the outputs must be the gain and -0.5 × gain.
        const float frames[] = {0.0f, 1.0f, 0.0f, 0.0f, -0.5f, 0.0f};
        std::vector<float> left, right;
        // Two frames of three channels each.
        DownmixToStereo(frames, 2, 3, map, left, right);
        ASSERT_EQ(left.size(), 2u);
        ASSERT_EQ(right.size(), 2u);
        EXPECT_FLOAT_EQ(left[0], c.left);
        EXPECT_FLOAT_EQ(right[0], c.right);
        EXPECT_FLOAT_EQ(left[1], -0.5f * c.left);
        EXPECT_FLOAT_EQ(right[1], -0.5f * c.right);
    }
}

TEST(DownmixToStereo, SumsAreNotNormalisedAndLfeIsDropped) {
    // With a null handle, 6 channels in SMPTE order under auto interpretation map to L R C LFE Ls
    // Rs, as in the table above.
    ChannelMap map = BuildChannelMap(nullptr, 6, kChannelOrderSmpte, kInterpretAuto);  // L R C LFE Ls Rs
    const float inf = std::numeric_limits<float>::infinity();
    // An infinite LFE sample would become NaN if it were multiplied by a zero gain (0 × ∞ is NaN
    // in IEEE floats). A finite result therefore shows that the LFE channel is left out of the
    // sum, not scaled by zero.
    const float frame[] = {1.0f, 1.0f, 1.0f, inf, 1.0f, 1.0f};
    // `left` starts with a stale value, so the size check below shows that the outputs are
    // replaced, not appended to.
    std::vector<float> left = {9.0f}, right;
    DownmixToStereo(frame, 1, 6, map, left, right);
    ASSERT_EQ(left.size(), 1u);
    // The left side sums L (1), C (g) and Ls (g): 1 + 2 × 0.7071 ≈ 2.414, which is above 1 and so
    // shows that no normalisation is applied.
    EXPECT_FLOAT_EQ(left[0], 1.0f + 2.0f * 0.70710677f);
    EXPECT_FLOAT_EQ(right[0], 1.0f + 2.0f * 0.70710677f);

    // A negative frame count reads nothing instead of sizing the outputs
    // from its unsigned wrap.
    DownmixToStereo(frame, -1, 6, map, left, right);
    // Both outputs end empty, including `left`, which held a sample from the call above.
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(right.empty());
}

}  // namespace
}  // namespace korvel
