// The Clip's section of the inspector headless: the file name shortened in
// the middle, the file facts from the library or the file (with the full
// Broadcast WAVE description and nothing after it), the replace button with
// a fake open-file hook, and the sync-offset field's drag and typing.
#include "ui/timeline/clip_section.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "inspector_fixture.h"
#include "library/analysis.h"
#include "library/library.h"
#include "picture/timecode.h"
#include "playback/playback_engine.h"
#include "presets/recipes.h"
#include "project/fixed_text.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"
#include "ui/timeline/text_fit.h"

namespace korvel {
namespace {

// One unit per character and half a unit for the ellipsis: the cuts are
// checked in characters, not bytes.
float CharWidth(std::string_view text) {
    float n = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Near the end of the text the compared length is clamped to what remains, so a short tail
        // simply fails to match and is counted as an ordinary character.
        if (text.compare(i, 3, "\xe2\x80\xa6") == 0) {
            n += 0.5f;
            // Together with the loop's own ++i this steps over all three bytes of the ellipsis, so
            // they count as 0.5 and not as one character plus two continuations.
            i += 2;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            n += 1.0f;
        }
    }
    return n;
}

// Checks only that each lead byte's length fits in the text and that the bytes it claims all have
// the top bits 10; any cut that splits a character fails here.
bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
        // 11110xxx four. A stray continuation byte or 0xF8 and above maps to 0 and fails; for
        // example 0xE2 >> 4 is 0xE, so 3.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Widths come from CharWidth, so each expected string can be checked by hand. Every result must
// also be whole UTF-8, whatever the width.
TEST(ClipTextFit, MiddleShortening) {
    struct Case {
        const char* name;
        std::string text;
        float width;
        std::string shown;
    };
    const std::string longName = "a_very_long_file_name_for_a_door_slam.wav";  // 41 bytes
    // Worked numbers for the 41-byte name at width 20: the head "a_very_" (7) + ellipsis (0.5) +
    // "oor_slam.wav" (12) is 19.5, and one more head character would make 20.5. At width 40.6 a
    // 28-byte head gives 40.5, so only one byte is dropped.
    const Case cases[] = {
        {"fits as it is", "door.wav", 8.0f, "door.wav"},
        {"2 bytes: the tail alone", "ab", 1.5f, "\xe2\x80\xa6" "b"},
        {"3 bytes: head, ellipsis, tail", "abc", 2.5f, "a\xe2\x80\xa6" "c"},
        {"3 bytes without room for a head", "abc", 2.0f, "\xe2\x80\xa6" "c"},
        {"a long name keeps a 12-byte tail", longName, 20.0f, "a_very_\xe2\x80\xa6" "oor_slam.wav"},
        {"the longest head that fits", longName, 40.6f,
         longName.substr(0, 28) + "\xe2\x80\xa6" + longName.substr(29)},
        // Five two-byte characters: the byte limit of 5 falls inside one,
        // so the tail starts at the next character.
        {"non-ASCII: whole characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4.0f,
         "\xc3\xa9\xe2\x80\xa6\xc3\xa9\xc3\xa9"},
        {"non-ASCII without room for a head", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3.0f,
         "\xe2\x80\xa6\xc3\xa9\xc3\xa9"},
        {"one character longer than the limit", "\xf0\x9f\x94\x94", 0.5f, "\xe2\x80\xa6\xf0\x9f\x94\x94"},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = ShortenMiddle(c.text, c.width, CharWidth);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(ValidUtf8(shown));
    }
    // A non-ASCII name of three-byte characters, cut at every width.
    const std::string name = "\xe9\x9f\xb3\xe9\x9f\xbf_\xe3\x83\x89\xe3\x82\xa2\xe3\x81\xae\xe9\x9f\xb3.wav";
    // Starts at 1 and stops below the name's full width, so every pass must shorten and must
    // contain an ellipsis.
    for (float width = 1.0f; width < CharWidth(name); width += 1.0f) {
        SCOPED_TRACE(width);
        const std::string shown = ShortenMiddle(name, width, CharWidth);
        EXPECT_TRUE(ValidUtf8(shown)) << shown;
        const std::size_t cut = shown.find("\xe2\x80\xa6");
        ASSERT_NE(cut, std::string::npos);
        // The bytes before the ellipsis must equal the name's first bytes exactly, so the head is
        // a true prefix and not a rebuilt string.
        EXPECT_EQ(name.compare(0, cut, shown, 0, cut), 0) << "the head is the name's start";
        const std::string tail = shown.substr(cut + 3);
        // Whatever the width, the tail never exceeds 12 bytes and is always the name's own ending.
        EXPECT_LE(tail.size(), 12u);
        EXPECT_TRUE(name.ends_with(tail));
    }
}

// A description cut to two lines of ten characters.
TEST(ClipTextFit, DescriptionPrefixAndEndCuts) {
    // Two lines of ten units means at most 20 units; "twenty characters..." is exactly 20 and
    // fits. "twenty-five charact" plus the ellipsis is 19 + 0.5 = 19.5, while one more character
    // would be 20.5.
    const auto twoLines = [](std::string_view s) { return std::ceil(CharWidth(s) / 10.0f) <= 2.0f; };
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // In the non-ASCII case the cut falls among the x's: 12 + 7 characters plus the ellipsis is
    // 19.5, so the two-byte characters at the end are dropped whole.
    const Case cases[] = {
        {"fits", "twenty characters...", "twenty characters..."},
        {"cut with room for the ellipsis", "twenty-five characters...",
         "twenty-five charact\xe2\x80\xa6"},
        {"non-ASCII cut between characters", std::string(12, 'a') + std::string(10, 'x') + "\xc3\xbc\xc3\xbc",
         std::string(12, 'a') + std::string(7, 'x') + "\xe2\x80\xa6"},
        {"never below one character", "abc", "a\xe2\x80\xa6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "abc" the fit test always says no, and the expected "a" plus ellipsis shows
        // FitPrefix keeps one character even then. The captureless lambda converts to the
        // std::function of the other branch, so both arms of the conditional have one type.
        const auto fits = c.text == "abc" ? [](std::string_view) { return false; }
                                          : std::function<bool(std::string_view)>(twoLines);
        EXPECT_EQ(FitPrefix(c.text, fits), c.shown);
    }
    // A bed card's name loses one whole character a round.
    EXPECT_EQ(ShortenEnd("rain_on_roof.wav", 8.0f, 7, CharWidth), "rain_on\xe2\x80\xa6");
    // The two-byte character counts as one unit: "r", it, "in" and the ellipsis are 4.5 within 5,
    // and it is never split.
    EXPECT_EQ(ShortenEnd("r\xc3\xa4in_roof.wav", 5.0f, 7, CharWidth), "r\xc3\xa4in\xe2\x80\xa6");
    // The six-character name is returned whole, although at 6 units it is wider than the 2.0 asked
    // for.
    EXPECT_EQ(ShortenEnd("ab.wav", 2.0f, 7, CharWidth), "ab.wav") << "too short to cut";
}

TEST(ClipFacts, Texts) {
    struct Duration {
        float seconds;
        const char* text;
    };
    // The cases show three forms: h:mm:ss from an hour up, m:ss.t from a minute up, and seconds
    // with two decimals below that. 0.004 s still prints as "0.00s".
    for (const Duration& c : {Duration{3725.0f, "1:02:05"}, Duration{3600.0f, "1:00:00"}, Duration{65.45f, "1:05.4"},
                              Duration{60.0f, "1:00.0"}, Duration{2.5f, "2.50s"}, Duration{0.004f, "0.00s"}}) {
        EXPECT_EQ(FactsDurationText(c.seconds), c.text) << c.seconds;
    }
    struct Rate {
        float rate;
        const char* text;
    };
    // Whole thousands print with "k" and no decimal; 44100 keeps one decimal; below 1000 the plain
    // number is shown.
    for (const Rate& c : {Rate{48000.0f, "48k"}, Rate{96000.0f, "96k"}, Rate{44100.0f, "44.1k"},
                          Rate{88200.0f, "88.2k"}, Rate{1000.0f, "1k"}, Rate{800.0f, "800"}}) {
        EXPECT_EQ(FactsRateText(c.rate), c.text) << c.rate;
    }
    struct Channels {
        std::int32_t count;
        const char* text;
    };
    // Counts of zero or below read as mono rather than as a number of channels.
    for (const Channels& c : {Channels{1, "mono"}, Channels{2, "stereo"}, Channels{3, "3ch"}, Channels{4, "quad"},
                              Channels{6, "5.1"}, Channels{8, "7.1"}, Channels{16, "16ch"}, Channels{0, "mono"},
                              Channels{-2, "mono"}}) {
        EXPECT_EQ(FactsChannelsText(c.count), c.text) << c.count;
    }
    SoundFileFacts facts;
    facts.duration = 2.5f;
    facts.sampleRate = 48000.0f;
    facts.channels = 2;
    facts.bitsPerSample = 24;
    // The four facts are joined with two spaces, in the order duration, rate, channels and bit
    // depth.
    EXPECT_EQ(FactsLine(facts), "2.50s  48k  stereo  24-bit");
}

class ClipFactsFiles : public ::testing::Test {
protected:
    // SoundLibrary is global. Clearing its palettes keeps one test's records from feeding
    // ClipFileFacts in the next.
    void TearDown() override { SoundLibrary.palettes.clear(); }

    // A 24-bit WAVE whose Broadcast WAVE description fills its 256 bytes
    // with no terminator, the originator straight after it.
    std::string FullDescriptionWave(const char* name) {
        // The file is made in the fixture's temporary directory, so it goes with dir_.
        const std::string path = dir_.file(name);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr);
        // On a failed open the path is still returned, and the caller's ASSERT on facts.valid then
        // stops the test.
        if (file == nullptr) return path;
        SF_BROADCAST_INFO bext{};
        // Every description byte is 'D', so no NUL ends the field and the originator bytes follow
        // directly. A reader that looks for a terminator would take "ORIGINATOR" along.
        std::memset(bext.description, 'D', sizeof(bext.description));
        std::memcpy(bext.originator, "ORIGINATOR", 10);
        EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
        // Half a second of interleaved stereo at 48 kHz, which the 0.5 s duration check expects.
        const std::vector<float> samples = test::MakeSine(440.0, 0.5, 48000, 2, 0.5);
        // sf_writef_float counts frames, so the interleaved sample count is halved for two
        // channels.
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
        sf_close(file);
        return path;
    }

    test::TempDir dir_;
};

TEST_F(ClipFactsFiles, FullDescriptionStopsAtItsField) {
    const std::string path = FullDescriptionWave("bext.wav");
    const SoundFileFacts facts = ReadSoundFileFacts(path);
    ASSERT_TRUE(facts.valid);
    // Exactly 256 bytes, with nothing from the originator after them.
    EXPECT_EQ(facts.description, std::string(256, 'D'));
    EXPECT_NEAR(facts.duration, 0.5f, 1e-4f);
    EXPECT_EQ(facts.sampleRate, 48000.0f);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.bitsPerSample, 24);
    // The library's analysis reads the same field the same way.
    LibraryFile record;
    FftState fft;
    // The library's analysis is run on the same file, so both readers are held to the same
    // 256-byte field.
    AnalyzeAudioFile(path, record, &fft, 0);
    EXPECT_EQ(record.description, std::string(256, 'D'));
}

// Facts come from the first analysed library record of the path, else from
// the file, read once: an unreadable file keeps its empty entry even after
// it becomes readable.
TEST_F(ClipFactsFiles, FromTheLibraryElseFromTheFileOnce) {
    const std::string analysed = dir_.file("analysed.wav");
    // Mono 48 kHz, one second; the library record below claims quite different facts, so the
    // result shows which source was read.
    ASSERT_TRUE(test::WriteSoundFile(analysed, test::MakeSine(440.0, 1.0, 48000), 1, 48000));
    // A non-ASCII file name, so the file fallback is also exercised on such a path.
    const std::string unanalysed = dir_.file("Gl\xc3\xb6" "ckchen.wav");
    ASSERT_TRUE(test::WriteSoundFile(unanalysed, test::MakeSine(440.0, 1.0, 44100, 2), 2, 44100,
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string unreadable = dir_.file("broken.wav");
    // The file starts with "RIFF" but holds no audio, so it cannot be opened as sound.
    ASSERT_TRUE(test::WriteBytes(unreadable, "RIFF this is not audio"));

    Palette palette;
    LibraryFile record;
    record.path = analysed;
    record.sampleRate = 96000.0f;
    record.duration = 3725.0f;
    record.channels = 6;
    record.bitsPerSample = 32;
    record.description = "From the library";
    LibraryFile notAnalysed;
    notAnalysed.path = unanalysed;  // rate 0: never analysed, so it is passed over
    notAnalysed.channels = 8;
    // The unanalysed record comes first, so the lookup must pass over it to find the analysed one.
    palette.files = {notAnalysed, record};
    SoundLibrary.palettes = {palette};

    const SoundFileFacts fromLibrary = ClipFileFacts(SoundLibrary, analysed);
    EXPECT_TRUE(fromLibrary.valid);
    // These facts come from the record (3725 s, 96000, 6 channels, 32-bit) and not from the
    // one-second mono file on disk.
    EXPECT_EQ(FactsLine(fromLibrary), "1:02:05  96k  5.1  32-bit");
    EXPECT_EQ(fromLibrary.description, "From the library");

    // Its library record has rate 0, so the facts come from the file itself: one second, 44.1 kHz,
    // stereo, 16-bit.
    const SoundFileFacts fromFile = ClipFileFacts(SoundLibrary, unanalysed);
    EXPECT_TRUE(fromFile.valid);
    EXPECT_EQ(FactsLine(fromFile), "1.00s  44.1k  stereo  16-bit");

    EXPECT_FALSE(ClipFileFacts(SoundLibrary, unreadable).valid);
    EXPECT_FALSE(ClipFileFacts(SoundLibrary, dir_.file("missing.wav")).valid);
    // The same path now holds readable audio, but the invalid result from the first read is what
    // is returned.
    ASSERT_TRUE(test::WriteSoundFile(unreadable, test::MakeSine(440.0, 1.0, 48000), 1, 48000));
    EXPECT_FALSE(ClipFileFacts(SoundLibrary, unreadable).valid) << "the cache entry stays";
}

// The section in the inspector form.
class ClipSectionTest : public test::InspectorFixture {
protected:
    // The open-file hook may capture a test's locals by reference, so it is cleared before they go
    // away. The status text is cleared so the next test starts with none.
    void TearDown() override {
        s.platformHooks.openFileDialog = nullptr;
        s.statusMessage.clear();
        test::InspectorFixture::TearDown();
    }
    // Writes a mono 48 kHz sine of the given length and returns its path.
    std::string SoundFile(const char* name, double seconds) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(test::WriteSoundFile(path, test::MakeSine(440.0, seconds, 48000), 1, 48000));
        return path;
    }
    // A Clip of 4 s at 10 s with its sync point 1 s in, one layer starting
    // at 9 s and its live voice.
    void OneClip(const std::string& path = "") {
        Event clip = test::MakeEvent(9, 4, 1, EventKind::Clip);
        clip.locked = true;
        // An empty path leaves the clip without a pinned file, which the drawing test uses as the
        // no-file state.
        CopyText(clip.pinnedFile, path);
        p.events = {clip};
        p.results.assign(1, LayerResult{});
        p.results[0].eventIdx = 0;
        p.results[0].startTime = 9.0f;
        // The voices are guarded by the engine's voice mutex; the lock is held until OneClip
        // returns.
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.assign(1, Voice{});
        LivePlaybackEngine.voices[0].eventIndex = 0;
        LivePlaybackEngine.voices[0].resultIndex = 0;
        LivePlaybackEngine.voices[0].startTime = 9.0f;
    }
    float VoiceStart() {
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        return LivePlaybackEngine.voices[0].startTime;
    }
    // The row leaves room for one square button of Fh() and a gap at its right end;
    // ReplaceByTheButton clicks that button column.
    float RowWidth() const { return m_.contentWidth - Fh() - m_.gap; }
    // The offset field's right end on the bottom row.
    float FieldX() const { return m_.padding + RowWidth() - 6.0f; }
    float BottomY() const { return m_.height - m_.padding - Fh() * 0.5f; }
    // Lets the double-click time pass, so the next press is a single click.
    void Settle() {
        harness_.MoveMouse(2000.0f, 2000.0f);
        for (int i = 0; i < 30; ++i) Frame();
    }
    // ClickAt takes section coordinates, while frames_.Click needs screen ones, so the scroll
    // window's position is added for the second click.
    void DoubleClickField() {
        ClickAt(FieldX(), BottomY());
        ImGuiWindow* w = Scroll();
        ASSERT_NE(w, nullptr);
        frames_.Click(w->Pos.x + FieldX(), w->Pos.y + BottomY(), body());
    }
    void Type(const char* text) {
        // Each byte goes in as one input character, then one frame lets the field take them.
        for (const char* c = text; *c != '\0'; ++c) harness_.io().AddInputCharacter(static_cast<unsigned>(*c));
        Frame();
    }

    test::TempDir dir_;
};

TEST_F(ClipSectionTest, ReplaceByTheButton) {
    const std::string door = SoundFile("door.wav", 1.5);
    const std::string gone = dir_.file("gone.wav");
    // A path of over 600 bytes, which the replace refuses as too long.
    const std::string tooLong = "/tmp/" + std::string(600, 'a') + ".wav";
    const std::string pipe = dir_.file("pipe.wav");
    // A named pipe exists at the path but is not a regular file, which gives NotAFile.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool hook;
        std::string chosen;
        bool busy;
        ClipReplaceResult result;
        float duration;  // after
        std::size_t layers;
    };
    const Case cases[] = {
        {"no hook", false, door, false, ClipReplaceResult::Cancelled, 4.0f, 1},
        {"cancelled", true, "", false, ClipReplaceResult::Cancelled, 4.0f, 1},
        {"path too long", true, tooLong, false, ClipReplaceResult::PathTooLong, 4.0f, 1},
        {"a job reads the layers", true, door, true, ClipReplaceResult::Busy, 4.0f, 1},
        {"placed from the file", true, door, false, ClipReplaceResult::Replaced, 1.5f, 1},
        {"a missing file keeps the duration", true, gone, false, ClipReplaceResult::Replaced, 4.0f, 1},
        {"a named pipe is refused", true, pipe, false, ClipReplaceResult::NotAFile, 4.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip(dir_.file("old.wav"));
        SelectOne(0);
        Settle();
        // Kept so a replace can be shown to have placed the layer again under a new id.
        const std::int32_t oldId = p.results[0].id;
        std::string title, extension;
        int asked = 0;
        // Reset on every pass, so the no-hook case does not see the previous case's hook.
        s.platformHooks.openFileDialog = nullptr;
        if (c.hook) {
            // Captured by reference: asked counts the dialog calls, and an empty returned path
            // stands for a cancel.
            s.platformHooks.openFileDialog = [&](const std::string& t, const std::string& e) {
                title = t;
                extension = e;
                ++asked;
                return c.chosen;
            };
        }
        // The busy flag is set only around the click and cleared right after it, so the checks and
        // the next case are not refused.
        s.backgroundJob.active.store(c.busy);
        s.statusMessage.clear();
        // The right column's second button, on the first row under the header.
        ClickAt(m_.padding + RowWidth() + m_.gap + Fh() * 0.5f, SecondRowY() + Fh() * 0.5f);
        s.backgroundJob.active.store(false);
        const Event& e = p.events[0];
        const bool replaced = c.result == ClipReplaceResult::Replaced;
        // The dialog opens only with a hook and no job running, so a busy edit is refused before
        // anything is asked.
        EXPECT_EQ(asked, c.hook && !c.busy ? 1 : 0);
        if (asked > 0) {
            EXPECT_EQ(title, "Replace Audio File");
            EXPECT_EQ(extension, "wav");
        }
        // The pinned file changes only on Replaced; every refusal keeps old.wav.
        EXPECT_EQ(TextOf(e.pinnedFile), replaced ? c.chosen : dir_.file("old.wav"));
        EXPECT_EQ(UndoStack.size(), replaced ? 1u : 0u);
        // A readable file sets the duration to its 1.5 s; a missing one leaves 4 s.
        EXPECT_NEAR(e.duration, c.duration, 1e-3f);
        ASSERT_EQ(p.results.size(), c.layers);
        if (replaced && c.layers > 0) {
            EXPECT_NE(p.results[0].id, oldId) << "placed afresh";
            // Only the missing file ends up with an empty pinnedFileId.
            EXPECT_EQ(e.pinnedFileId.empty(), c.chosen == gone) << "a missing file has no identity";
            EXPECT_TRUE(e.usePinnedFile);
        }
        if (c.result == ClipReplaceResult::PathTooLong) {
            // rfind from position 0 returning 0 means the status begins with the text.
            EXPECT_EQ(s.statusMessage.rfind("Path too long", 0), 0u);
        }
        if (c.result == ClipReplaceResult::Busy) {
            EXPECT_EQ(s.statusMessage, kBusyEditStatus);
        }
        if (c.result == ClipReplaceResult::NotAFile) {
            EXPECT_EQ(s.statusMessage, "Not a file: " + pipe + " (a named pipe)");
        }
        // Each case then starts its undo count at zero.
        ClearUndoHistory();
    }
    // Called directly, past the UI: index 5 with one event is no Clip.
    EXPECT_EQ(ReplaceClipFile(s, p, 5, door), ClipReplaceResult::NotAClip);
}

// Two pixels of upward drag make one frame; the offset stays within
// [0, duration] and the layer and voice move the other way.
TEST_F(ClipSectionTest, OffsetDragByFrames) {
    struct Case {
        const char* name;
        float fps;
        float dy;
        float offset;  // from 1 s
    };
    // Two pixels make one frame: -10 px is 5 frames, and 5/25 s gives 1.2. -3 px is 1.5 frames,
    // cut to 1, giving 1.04. At 24 fps, -48 px is 24 frames, exactly one second, giving 2.0.
    const Case cases[] = {
        {"5 frames up at 25 fps", 25.0f, -10.0f, 1.2f},
        {"5 frames down", 25.0f, 10.0f, 0.8f},
        {"three pixels: one frame, the half dropped", 25.0f, -3.0f, 1.04f},
        {"24 fps", 24.0f, -48.0f, 2.0f},
        {"no rate counts as 25", 0.0f, -2.0f, 1.04f},
        {"held at the duration", 25.0f, -1000.0f, 4.0f},
        {"held at zero", 25.0f, 1000.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip();
        ClearUndoHistory();
        p.fps = c.fps;
        SelectOne(0);
        Settle();
        // Cleared before the drag, so the check after it shows that the drag itself marked the
        // project.
        s.unsavedChanges = false;
        Drag(FieldX(), BottomY(), 0.0f, c.dy);
        // The layer and voice move opposite to the offset: an offset of 1.2 puts them at 9 - 0.2 =
        // 8.8.
        const float moved = c.offset - 1.0f;
        EXPECT_NEAR(p.events[0].syncOffset, c.offset, 1e-4f);
        EXPECT_NEAR(p.results[0].startTime, 9.0f - moved, 1e-4f);
        EXPECT_NEAR(VoiceStart(), 9.0f - moved, 1e-4f);
        EXPECT_TRUE(s.unsavedChanges);
        // The whole drag is one step, and it takes the layer back with it.
        ASSERT_EQ(UndoStack.size(), 1u);
        EXPECT_EQ(NextUndoName(false), "Offset");
        // Undo restores the offset and the layer start together and returns the project to
        // unchanged.
        Undo();
        EXPECT_EQ(p.events[0].syncOffset, 1.0f);
        EXPECT_EQ(p.results[0].startTime, 9.0f);
        EXPECT_FALSE(s.unsavedChanges) << "back at the saved state";
    }
    // Leaves the project at 25 fps after the cases have changed its rate.
    p.fps = 25.0f;
}

TEST_F(ClipSectionTest, OffsetRefusedWhileAJobReadsTheLayers) {
    OneClip();
    s.backgroundJob.active.store(true);
    // With a job reading the layers the change is refused, and nothing moves.
    EXPECT_FALSE(SetClipSyncOffset(s, p, LivePlaybackEngine, 0, 2.0f));
    s.backgroundJob.active.store(false);
    EXPECT_EQ(p.events[0].syncOffset, 1.0f);
    EXPECT_EQ(p.results[0].startTime, 9.0f);
    EXPECT_EQ(s.statusMessage, kBusyEditStatus);
    // An offset equal to the current 1.0 is reported as no change.
    EXPECT_FALSE(SetClipSyncOffset(s, p, LivePlaybackEngine, 0, 1.0f)) << "no change";
    // Index 3 names no event, so it is refused as well.
    EXPECT_FALSE(SetClipSyncOffset(s, p, LivePlaybackEngine, 3, 1.0f)) << "no such event";
}

// A double click types; Enter or a focus lost three frames later commits,
// Escape and text that is no timecode change nothing. Typing ends each time.
TEST_F(ClipSectionTest, OffsetTyping) {
    enum class End { Enter, FocusLost, Escape };
    struct Case {
        const char* name;
        const char* typed;
        End end;
        float offset;
    };
    // At 25 fps, 00:00:02:10 is 2 s + 10/25 s = 2.4 s. 00:00:09:00 is beyond the 4 s clip and is
    // held at 4. "12:30" has too few fields and changes nothing.
    const Case cases[] = {
        {"Enter", "00:00:02:10", End::Enter, 2.4f},
        {"focus lost", "00:00:03:00", End::FocusLost, 3.0f},
        {"held at the duration", "00:00:09:00", End::Enter, 4.0f},
        {"Escape", "00:00:02:10", End::Escape, 1.0f},
        {"too few numbers", "12:30", End::Enter, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip();
        ClearUndoHistory();
        SelectOne(0);
        Settle();
        s.unsavedChanges = false;
        DoubleClickField();
        // Typing starts with the double click itself, before the field has the focus.
        EXPECT_TRUE(ClipOffsetTyping());
        for (int i = 0; i < 3; ++i) Frame();  // the field takes the focus
        EXPECT_TRUE(ClipOffsetTyping());
        Type(c.typed);
        switch (c.end) {
            case End::Enter: frames_.Press(ImGuiKey_Enter, body()); break;
            case End::Escape: frames_.Press(ImGuiKey_Escape, body()); break;
            // The click lands at the section's left edge, away from the field, so the field loses
            // focus.
            case End::FocusLost: ClickAt(m_.padding + 4.0f, m_.height * 0.5f); break;
        }
        // One more frame lets the field act on the Enter, Escape or lost focus.
        Frame();
        EXPECT_FALSE(ClipOffsetTyping());
        EXPECT_NEAR(p.events[0].syncOffset, c.offset, 1e-4f);
        EXPECT_NEAR(VoiceStart(), 9.0f - (c.offset - 1.0f), 1e-4f);
        // Only a changed offset marks the project; Escape and refused text leave it unchanged.
        EXPECT_EQ(s.unsavedChanges, c.offset != 1.0f);
        // A committed change is one step; the double click and a refused
        // text take none.
        ASSERT_EQ(UndoStack.size(), c.offset != 1.0f ? 1u : 0u);
        // Cases with no undo step have nothing to undo.
        if (UndoStack.empty()) continue;
        EXPECT_EQ(NextUndoName(false), "Offset");
        Undo();
        EXPECT_EQ(p.events[0].syncOffset, 1.0f);
        EXPECT_EQ(p.results[0].startTime, 9.0f);
        EXPECT_FALSE(s.unsavedChanges) << "back at the saved state";
    }
}

// A time typed at any project rate reads back as the text typed.
TEST_F(ClipSectionTest, TypedTimecodeReadsBackAtEveryRate) {
    const float rates[] = {23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 59.94f};
    const char* texts[] = {"00:00:10:15", "00:01:00:00", "00:00:59:23", "00:00:00:01"};
    for (float fps : rates) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::to_string(fps) + " " + text);
            OneClip();
            // A 100 s clip keeps offsets such as 00:01:00:00 from being held at the 4 s duration.
            p.events[0].duration = 100.0f;
            // The typed text is committed straight through the commit function, at each rate in
            // turn.
            ASSERT_TRUE(CommitTypedClipOffset(s, p, LivePlaybackEngine, 0, fps, text));
            char back[32];
            // The offset is formatted back at the same rate and must equal the typed text
            // character for character.
            FormatTimecode(fps, p.events[0].syncOffset, back, sizeof(back));
            EXPECT_STREQ(back, text);
        }
    }
}

// Every state of the section draws: no file, an unreadable file, a file
// with a long non-ASCII name and a full description, a muted clip.
TEST_F(ClipSectionTest, DrawsEveryState) {
    const std::string named = dir_.file("T\xc3\xbcrglocke_mit_sehr_langem_Namen_\xc3\xa4\xc3\xb6\xc3\xbc.wav");
    ASSERT_TRUE(test::WriteSoundFile(named, test::MakeSine(440.0, 1.0, 48000), 1, 48000));
    const std::string broken = dir_.file("broken.wav");
    ASSERT_TRUE(test::WriteBytes(broken, "not audio"));
    // Three files, each muted and not: six drawings, with the empty path standing for no file.
    for (const std::string& path : {std::string(), broken, named}) {
        for (bool muted : {false, true}) {
            OneClip(path);
            p.events[0].muted = muted;
            SelectOne(0);
            // The mouse rests over the file line, so the hovered state is drawn as well.
            harness_.MoveMouse(m_.padding + 20.0f, SecondRowY() + 4.0f);  // over the file line
            Frame();
            Frame();
            IdleFrame();
        }
    }
    // None of the drawings may mark the project as changed.
    EXPECT_FALSE(s.unsavedChanges) << "drawing changes nothing";
}

}  // namespace
}  // namespace korvel
