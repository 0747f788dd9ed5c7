/*
 * Tests the preferences reader and writer together. Settings records are gathered into a
 * PreferenceHomes, written with SavePrefs or FormatPreferences, and read back with LoadPreferences
 * or ApplyPreferencesText; results are compared with kDefaultFile as edited by DefaultFileWith.
 * The fixture points XDG_CONFIG_HOME at a temporary folder so the file lands under Korvel there,
 * and restores the environment afterwards. It also resets the process-wide theme, colour and hook
 * globals before and after each test, since loading writes them. Cases cover clamping, parsing
 * edge cases, locale, failing saves, special files in the file's place, library lines, recent
 * projects, update texts and trace model lines.
 */
#include "presets/preferences.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/theme.h"
#include "playback/mixer_publishing.h"
#include "support/child_process.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The file every default setting gives, in the writer's key order.
const char* const kDefaultFile =
    "handleDuration=1\n"
    "handleFullSource=0\n"
    "fadeInDuration=0.01\n"
    "fadeOutDuration=0.05\n"
    "exportAAFMarkers=0\n"
    "exportAAFVolAuto=1\n"
    "exportAAFSourceChannels=1\n"
    "exportFormatAAF=1\n"
    "exportFormatWAV=1\n"
    "exportWavMixdown=1\n"
    "exportWavStems=0\n"
    "exportWavLayout=0\n"
    "exportWavLUFSIndex=0\n"
    "exportSpatialMode=0\n"
    "spatialAmount=0\n"
    "exportWavTracks=0\n"
    "exportWavClips=0\n"
    "exportReverbStem=1\n"
    "projectSampleRate=48000\n"
    "maxEventDuration=30\n"
    "protectSilence=1\n"
    "destructiveEQ=0\n"
    "chainsImportAsGroup=1\n"
    "channelOrderFallback=0\n"
    "showSpectralHeatmap=0\n"
    "scaleType=0\n"
    "scaleRoot=0\n"
    "pitchShiftProb=0\n"
    "freqShiftIntensity=0\n"
    "reverseProb=0\n"
    "fontSizePreset=1\n"
    "fontSizeAuto=1\n"
    "boldFonts=1\n"
    "theme=0\n"
    "colorByWeight=1\n"
    "showAdvancedInspector=0\n"
    "lastIntensityMode=0\n"
    "autoSaveEnabled=1\n"
    "audioFocusLatched=0\n"
    "autoSaveInterval=300\n"
    "maxBackups=5\n"
    "weightColorLow=#440154\n"
    "weightColorMid=#21918C\n"
    "weightColorHigh=#FDE725\n"
    "reverbEnabled=1\n"
    "reverbSize=0.5\n"
    "reverbDecay=0.5\n"
    "reverbDamping=0.3\n"
    "reverbPreDelay=0.015\n"
    "reverbDiffusion=0.7\n"
    "reverbModulation=0.5\n"
    "reverbMacro=0.65\n"
    "reverbSend0=0.2\n"
    "reverbSend1=0.2\n"
    "reverbSend2=0.2\n"
    "tm_valid=0\n"
    "showLauncherOnStartup=1\n"
    "updateCheckEnabled=1\n"
    "lastUpdateCheck=0\n";

// A literal with the NULs inside it.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's closing NUL, so N - 1 bytes are taken. The explicit length keeps
    // embedded NULs that the const char* constructor would stop at; Bytes("a\0b") has N = 4 and
    // gives a three-byte string.
    return std::string(literal, N - 1);
}

// The default file with the lines of the given keys replaced.
std::string DefaultFileWith(const std::vector<std::string>& lines) {
    // With a line feed before every line, each key is found as "\n" plus the key, the first key
    // included, so a match can only start at a line's beginning.
    std::string text = std::string("\n") + kDefaultFile;  // every line follows a line feed
    for (const std::string& line : lines) {
        // The key keeps its '=', so "theme=6" searches for "\ntheme=" and cannot match a longer
        // key that merely begins with the same letters.
        const std::string key = line.substr(0, line.find('=') + 1);
        const std::size_t at = text.find("\n" + key);
        // A key missing from the default file fails the test here, and the loop skips it rather
        // than editing an unrelated line.
        EXPECT_NE(at, std::string::npos) << key;
        if (at == std::string::npos) continue;
        // Every line of kDefaultFile ends in a line feed, so end finds the close of the matched
        // line. The replace then covers the whole old line between the two feeds: "\ntheme=0\n"
        // with "theme=6" becomes "\ntheme=6\n".
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, line);
    }
    // Dropping the added leading line feed makes the result comparable with the writer's output.
    return text.substr(1);
}

// Fresh settings records, the preferences folder in a temporary folder, and
// the process-wide look back at its defaults afterwards.
class PreferencesTest : public ::testing::Test {
protected:
    // Each variable is stored as nullopt when unset, so TearDown can unset it again rather than
    // leave it set to an empty string.
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        // From here the preferences file resolves inside dir_, which PrefsPath mirrors; HOME is
        // left as it was but saved for the test that unsets it.
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        // homes_ holds raw pointers into the members; a test that replaces app_, project_ or
        // engine_ must rebuild homes_ or it points at destroyed records.
        homes_ = {app_.get(), project_.get(), engine_.get(), library_.get(), &pending_};
        ResetLook();
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        // Resetting after the test as well keeps globals changed by loading from reaching later
        // tests.
        ResetLook();
    }
    // The three colours and theme 0 equal the weightColor and theme lines of kDefaultFile, so
    // fresh records format exactly as that text. Clearing ShellThemeHooks stops one test's lambdas
    // from firing in another.
    static void ResetLook() {
        ThemeIndex = 0;
        WeightColorLow = PackOpaqueRgb(0x44, 0x01, 0x54);
        WeightColorMid = PackOpaqueRgb(0x21, 0x91, 0x8C);
        WeightColorHigh = PackOpaqueRgb(0xFD, 0xE7, 0x25);
        ShellThemeHooks = {};
    }

    std::string PrefsPath() const { return (dir_.path() / "Korvel" / "com.korvel.prefs").string(); }
    // ASSERT_TRUE inside a helper returns only from the helper, so a failed write ends the test's
    // checks by failure report, not by stopping the caller.
    void WriteFile(const std::string& text) { ASSERT_TRUE(test::WriteBytes(PrefsPath(), text)); }
    std::string FileText() const { return test::ReadBytes(PrefsPath()); }

    // Reads `text` as a file's lines into fresh records and writes them back.
    std::string ReadBack(const std::string& text) {
        // The vector handed to ApplyPreferencesText is local, so whatever it gathers is dropped;
        // only the records reached through homes_ are formatted.
        std::vector<PendingLibraryFolder> library;
        ApplyPreferencesText(text, homes_, library);
        return FormatPreferences(homes_);
    }

    // The returned reference points into palettes and is invalidated by the next push_back, so
    // callers use it at once; the name is the folder's last component.
    Palette& AddPalette(const std::string& folder) {
        Palette palette;
        palette.folder = folder;
        palette.name = fs::path(folder).filename().string();
        library_->palettes.push_back(palette);
        return library_->palettes.back();
    }

    test::TempDir dir_;
    // Pairs of variable name and its value before the test, in the order SetUp read them.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    std::unique_ptr<AppState> app_ = std::make_unique<AppState>();
    std::unique_ptr<Project> project_ = std::make_unique<Project>();
    std::unique_ptr<PlaybackEngine> engine_ = std::make_unique<PlaybackEngine>();
    std::unique_ptr<Library> library_ = std::make_unique<Library>();
    // Pending folders that LoadPreferences collects when no palette matches a library line.
    std::vector<PendingLibraryFolder> pending_;
    PreferenceHomes homes_;
};

TEST_F(PreferencesTest, DefaultsAreWrittenInKeyOrderWithNoTemporaryFileLeft) {
    // A save from fresh records must produce exactly kDefaultFile, byte for byte and in the same
    // key order.
    SavePrefs(homes_);
    EXPECT_EQ(FileText(), kDefaultFile);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "Korvel"))
        names.push_back(entry.path().filename().string());
    // Only the settings file may remain; any temporary file used for writing must be gone.
    EXPECT_EQ(names, std::vector<std::string>{"com.korvel.prefs"});
}

TEST_F(PreferencesTest, FloatsReadBackAsTheyWereHeld) {
    // A rounded value would move a setting a little at every start.
    app_->spatialAmount = 0.12345678f;
    project_->maxEventDuration = 12.345678f;
    engine_->reverb.preDelay = 0.012345678f;
    // With the valid flag set the tm_ lines are written at all, so gainA goes through the file.
    app_->traceAnalysis.model.valid = true;
    app_->traceAnalysis.model.gainA = 1.2345678e-7f;
    SavePrefs(homes_);

    // New records are built so the values can only come from the file; library_ and pending_ are
    // reused unchanged.
    auto app = std::make_unique<AppState>();
    auto project = std::make_unique<Project>();
    auto engine = std::make_unique<PlaybackEngine>();
    homes_ = {app.get(), project.get(), engine.get(), library_.get(), &pending_};
    LoadPreferences(homes_);
    // EXPECT_EQ, not EXPECT_FLOAT_EQ: the written text must carry enough digits to give back the
    // identical float.
    EXPECT_EQ(app->spatialAmount, 0.12345678f);
    EXPECT_EQ(project->maxEventDuration, 12.345678f);
    EXPECT_EQ(engine->reverb.preDelay, 0.012345678f);
    EXPECT_EQ(app->traceAnalysis.model.gainA, 1.2345678e-7f);
}

TEST_F(PreferencesTest, ValuesAreClampedOrIgnoredKeyByKey) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> written;  // lines that differ from the defaults
    };
    // Each case lists only the lines that differ after a read and a write. For example, theme=9
    // clamps to 6, 22050 is not an offered rate and leaves 48000, and "yes" is no number so it
    // reads as 0. The huge layout value saturates and is then clamped to 3, and text after a NUL
    // is dropped.
    const Case cases[] = {
        {"theme above range", "theme=9\n", {"theme=6"}},
        {"float below range", "handleDuration=0\n", {"handleDuration=0.01"}},
        {"backups below one", "maxBackups=0\n", {"maxBackups=1"}},
        {"backups above fifty", "maxBackups=75\n", {"maxBackups=50"}},
        {"auto-save interval", "autoSaveInterval=5\n", {"autoSaveInterval=30"}},
        {"pre-delay", "reverbPreDelay=1\n", {"reverbPreDelay=0.2"}},
        {"rate not offered", "projectSampleRate=22050\n", {}},
        {"rate offered", "projectSampleRate=96000\n", {"projectSampleRate=96000"}},
        {"colour either case", "weightColorLow=#ff8000\n", {"weightColorLow=#FF8000"}},
        {"colour without #", "weightColorMid=ff8000\n", {}},
        {"colour not hexadecimal", "weightColorHigh=#zz8000\n", {}},
        {"unknown colour key", "weightColorFoo=#ff8000\n", {}},
        {"blanks around =", "handleDuration = 2\n", {}},
        {"no number reads as 0", "reverbSize=abc\n", {"reverbSize=0"}},
        {"nan reads as 0", "reverbDecay=nan\nfadeInDuration=NAN\n", {"reverbDecay=0", "fadeInDuration=0"}},
        {"infinity is clamped", "reverbDamping=inf\n", {"reverbDamping=1"}},
        {"huge integer saturates", "exportWavLayout=99999999999999999999\nscaleRoot=-99999999999\n",
         {"exportWavLayout=3", "scaleRoot=0"}},
        {"integer with trailing text", "scaleType=12abc\n", {"scaleType=12"}},
        {"any non-zero is true", "handleFullSource=2\nexportAAFVolAuto=yes\n",
         {"handleFullSource=1", "exportAAFVolAuto=0"}},
        {"project keys", "maxEventDuration=0\nreverseProb=101\n", {"maxEventDuration=0.1", "reverseProb=100"}},
        {"channel order", "channelOrderFallback=-1\n", {"channelOrderFallback=0"}},
        {"update time is not clamped", "lastUpdateCheck=-5\n", {"lastUpdateCheck=-5"}},
        {"last of a repeated key wins", "theme=2\ntheme=3\n", {"theme=3"}},
        {"retired and unknown keys, lines without =", "maxLayersPerEvent=4\nnoSuchKey=1\ntheme\n=5\n", {}},
        {"line ended by CR LF", "theme=3\r\nmaxBackups=7\r\n", {"theme=3", "maxBackups=7"}},
        {"a NUL ends the line", Bytes("theme=4\0junk\nthe\0me=5\n"), {"theme=4"}},
        {"no final line feed", "maxBackups=9", {"maxBackups=9"}},
    };
    // Each case starts from fresh records and reset globals so no case's values reach the next; no
    // case has library lines, so sharing library_ and pending_ is harmless.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_ = std::make_unique<AppState>();
        project_ = std::make_unique<Project>();
        engine_ = std::make_unique<PlaybackEngine>();
        homes_ = {app_.get(), project_.get(), engine_.get(), library_.get(), &pending_};
        ResetLook();
        EXPECT_EQ(ReadBack(c.text), DefaultFileWith(c.written));
    }
}

TEST_F(PreferencesTest, NumbersIgnoreTheThreadLocale) {
    // Several names are tried because installed locale names differ between systems; the first
    // that newlocale accepts is kept.
    locale_t comma = static_cast<locale_t>(nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (comma) break;
    }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // uselocale changes only this thread's locale. The old one is restored before freelocale,
    // because freeing a locale still in use is undefined.
    locale_t previous = uselocale(comma);
    // Under a decimal-comma locale, locale-dependent parsing would stop at the point and read 0,
    // so 0.25 coming back shows the reader ignores the thread locale.
    const std::string text = ReadBack("reverbSize=0.25\n");
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(text, DefaultFileWith({"reverbSize=0.25"}));
}

TEST_F(PreferencesTest, ThemeAndFontKeysCallTheShellAsTheyAreRead) {
    // The lambdas below capture nothing, so they record into function-local statics; clearing them
    // keeps a repeated run from seeing old calls.
    static std::vector<std::int32_t> filled;
    static int applied = 0;
    filled.clear();
    applied = 0;
    ShellThemeHooks.fillPalette = [](std::int32_t index) { filled.push_back(index); };
    ShellThemeHooks.applyTheme = [] { ++applied; };
    // theme=9 is out of range, so the hooks must receive the clamped 6, not the file's value.
    WriteFile("theme=9\nfontSizePreset=2\nfontSizeAuto=0\n");
    LoadPreferences(homes_);
    EXPECT_EQ(ThemeIndex, 6);
    EXPECT_EQ(filled, std::vector<std::int32_t>{6});
    // fillPalette got exactly one call with 6 and applyTheme exactly one call, for the single
    // theme line read.
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(app_->fontSizePreset, 2) << "without the automatic choice the file's preset holds";

    // With it, the automatic preset replaces the file's at the end of loading.
    auto app = std::make_unique<AppState>();
    // The automatic choice resolves to this active preset, 0, which must replace the file's 2 by
    // the end of LoadPreferences.
    app->activeFontPreset = 0;
    homes_.app = app.get();
    WriteFile("fontSizePreset=2\nfontSizeAuto=1\n");
    LoadPreferences(homes_);
    EXPECT_EQ(app->fontSizePreset, 0);
    EXPECT_NE(FileText().find("fontSizePreset=2\n"), std::string::npos) << "loading alone does not save";
}

TEST_F(PreferencesTest, LoadingTurnsTheRiskyFlagsOffAndHandsTheReverbToTheMixer) {
    WriteFile("destructiveEQ=1\nshowSpectralHeatmap=1\nreverbSize=0.9\nreverbSend1=0.4\nreverbEnabled=0\n");
    LoadPreferences(homes_);
    // Both flags were 1 in the file but are off after loading.
    EXPECT_FALSE(app_->destructiveEQ);
    EXPECT_FALSE(app_->showSpectralHeatmap);
    EXPECT_FLOAT_EQ(engine_->reverb.size, 0.9f);

    // Loading fills engine_->reverb only; the mixer's copy changes when ApplyPendingReverbChanges
    // runs, and it must report that something was applied.
    ASSERT_TRUE(ApplyPendingReverbChanges(*engine_));
    EXPECT_FLOAT_EQ(engine_->mixReverb.size, 0.9f);
    EXPECT_FLOAT_EQ(engine_->mixReverb.groupSends[1], 0.4f);
    EXPECT_FALSE(engine_->mixReverb.enabled);
}

TEST_F(PreferencesTest, MissingFileOrFolderVariablesChangeNothing) {
    LoadPreferences(homes_);
    EXPECT_EQ(FormatPreferences(homes_), kDefaultFile);
    // Loading with no file leaves the records at their defaults and must not create the file.
    EXPECT_FALSE(fs::exists(PrefsPath())) << "loading never creates the file";

    // With both variables unset PreferencesFilePath is empty, and SavePrefs and LoadPreferences
    // then touch no file; the old path stays absent.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(PreferencesFilePath(), "");
    SavePrefs(homes_);
    LoadPreferences(homes_);
    EXPECT_FALSE(fs::exists(PrefsPath()));
}

// A settings file grown far past any real one (sparse, so no disk is spent)
// is refused unread with one line: its first lines do not apply either.
TEST_F(PreferencesTest, AnOverLimitFileIsNotReadAndSaysSoOnce) {
    WriteFile("theme=3\nhandleDuration=7\n");
    // truncate grows the file to one byte past the limit, leaving its two real lines followed by
    // zero bytes.
    ASSERT_EQ(truncate(PrefsPath().c_str(), static_cast<off_t>(kPreferencesFileLimit) + 1), 0);
    testing::internal::CaptureStdout();
    LoadPreferences(homes_);
    const std::string log = testing::internal::GetCapturedStdout();
    // Neither theme=3 nor handleDuration=7 was applied, so the file was refused before any line
    // was read.
    EXPECT_EQ(FormatPreferences(homes_), kDefaultFile);
    EXPECT_EQ(log, "[Preferences] Not read: " + PrefsPath() + " is " + std::to_string(kPreferencesFileLimit + 1) +
                       " bytes, more than the " + std::to_string(kPreferencesFileLimit) +
                       " a file of its kind may have\n");
}

TEST_F(PreferencesTest, AFailedSaveLeavesNoTemporaryFileAndIsSaidOnce) {
    SavePrefs(homes_);  // a good save first: the failures below are new
    // The good save above has set the failure state clean, so the failure that follows counts as
    // new.
    fs::remove(PrefsPath());
    // A folder in the file's place is refused.
    fs::create_directories(fs::path(PrefsPath()) / "inside");
    testing::internal::CaptureStdout();
    SavePrefs(homes_);
    const std::string log = testing::internal::GetCapturedStdout();
    // The same reason text goes to standard output with a prefix and to the status message without
    // it.
    EXPECT_EQ(log, "[SavePrefs] Could not write: Not a regular file: " + PrefsPath() + "\n");
    EXPECT_EQ(app_->statusMessage, "Not a regular file: " + PrefsPath());
    EXPECT_GT(app_->statusTime, 0.0f);
    // The folder standing in the file's place is neither removed nor replaced.
    EXPECT_TRUE(fs::is_directory(fs::path(PrefsPath()) / "inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "Korvel")) ++entries;
    // The one entry is that folder, so no temporary file was left behind by the failed save.
    EXPECT_EQ(entries, 1);

    // The same failure again is not said again; after a good save, a new one is.
    app_->statusMessage.clear();
    // A repeat of the same failure prints nothing and sets no status.
    testing::internal::CaptureStdout();
    SavePrefs(homes_);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(app_->statusMessage, "");
    // Removing the folder lets the next save succeed, which clears the remembered failure, so the
    // next identical failure is reported again.
    fs::remove_all(PrefsPath());
    SavePrefs(homes_);
    fs::remove(PrefsPath());
    fs::create_directories(fs::path(PrefsPath()) / "inside");
    testing::internal::CaptureStdout();
    SavePrefs(homes_);
    // The output is captured only to keep it off the console; this part checks the status message
    // alone.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(app_->statusMessage, "Not a regular file: " + PrefsPath());
}

TEST_F(PreferencesTest, APipeOrADeviceLinkInTheFilesPlaceIsNeverWrittenOrReplaced) {
    SavePrefs(homes_);
    for (const test::SpecialTarget& special : test::SpecialTargets()) {
        SCOPED_TRACE(special.name);
        ASSERT_TRUE(test::MakeSpecialTarget(special.kind, PrefsPath(), (dir_.path() / "side").string()));
        // Each save runs in a child process with a five-second limit, so an open that blocks on a
        // pipe ends only the child, by SIGALRM.
        const test::ChildOutcome outcome = test::RunInChildWithin(
            [&] {
                // Exit code 10 marks a failed redirect, kept apart from the 1 that marks a wrong
                // status message.
                if (!std::freopen("/dev/null", "w", stdout)) return 10;
                SavePrefs(homes_);
                return app_->statusMessage == "Not a regular file: " + PrefsPath() ? 0 : 1;
            },
            5);
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
        EXPECT_EQ(outcome.exitCode, 0);
        // The pipe or device link must still be exactly what MakeSpecialTarget made.
        EXPECT_TRUE(test::SpecialTargetUntouched(special.kind, PrefsPath()));
    }
}

TEST_F(PreferencesTest, LibraryValuesSplitAtTheirLastTwoBars) {
    struct Case {
        const char* value;
        std::string path;
        bool enabled;
        std::int32_t group;
    };
    // The last two bar-separated fields are taken as enabled and group, and the rest is the path,
    // bars included. "|5|1" gives enabled true since any non-zero counts, "|1|7" loses its group
    // to -1, and "||" reads both as 0. A single bar drops the field but keeps the defaults true
    // and -1.
    const Case cases[] = {
        {"/SFX/Rain|0|2", "/SFX/Rain", false, 2},
        {"/SFX/Rain", "/SFX/Rain", true, -1},
        {"/SFX/Rain|0", "/SFX/Rain", true, -1},
        {"/SFX/a|b|1|1", "/SFX/a|b", true, 1},
        {"/SFX/a|b|c|0|-1", "/SFX/a|b|c", false, -1},
        {"/SFX/Rain|5|1", "/SFX/Rain", true, 1},
        {"/SFX/Rain|1|7", "/SFX/Rain", true, -1},
        {"/SFX/Rain||", "/SFX/Rain", false, 0},
        {"|1|2", "", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const PendingLibraryFolder entry = ParseLibraryExValue(c.value);
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.enabled, c.enabled);
        EXPECT_EQ(entry.trackGroup, c.group);
    }
}

TEST_F(PreferencesTest, LibraryLinesUpdatePalettesOrBecomePendingFolders) {
    // The Wind palette starts with group 1 so the plain library line can be seen resetting it to
    // -1.
    AddPalette("/SFX/Rain");
    AddPalette("/SFX/Wind").trackGroup = 1;
    WriteFile(
        "libraryEx=/SFX/Rain|0|2\n"
        "library=/SFX/Wind\n"
        "libraryEx=/SFX/New|0|2\n"
        "library=/SFX/Old\n"
        "libraryEx=/SFX/New|1|1\n");
    // Lines naming an existing palette's folder update it; the others become pending folders in
    // order of first appearance.
    LoadPreferences(homes_);
    EXPECT_FALSE(library_->palettes[0].enabled);
    EXPECT_EQ(library_->palettes[0].trackGroup, 2);
    EXPECT_TRUE(library_->palettes[1].enabled);
    EXPECT_EQ(library_->palettes[1].trackGroup, -1);
    ASSERT_EQ(pending_.size(), 2u);
    EXPECT_EQ(pending_[0].path, "/SFX/New");
    // The second libraryEx line for /SFX/New replaces the first one's values in place, so New
    // stays ahead of Old.
    EXPECT_TRUE(pending_[0].enabled) << "the last line of a folder wins";
    EXPECT_EQ(pending_[0].trackGroup, 1);
    EXPECT_EQ(pending_[1].path, "/SFX/Old");
}

TEST_F(PreferencesTest, SavedSelectionsGetBackTheirOwnFlags) {
    // Palettes with an empty folder get their saved lines back by order among the empty ones, not
    // by folder.
    AddPalette("");
    AddPalette("/SFX/Rain");
    AddPalette("").enabled = false;
    library_->palettes.back().trackGroup = 2;
    SavePrefs(homes_);
    for (Palette& palette : library_->palettes) {  // as the library cache loads them
        palette.enabled = true;
        palette.trackGroup = -1;
    }
    AddPalette("");  // a selection made since: no line of its own

    LoadPreferences(homes_);
    const std::vector<Palette>& palettes = library_->palettes;
    EXPECT_TRUE(palettes[0].enabled);
    EXPECT_EQ(palettes[0].trackGroup, -1);
    // The third palette, the second empty one, gets its own saved disabled flag and group 2, not
    // the first empty palette's values.
    EXPECT_FALSE(palettes[2].enabled) << "the second selection's line is not given to the first";
    EXPECT_EQ(palettes[2].trackGroup, 2);
    EXPECT_TRUE(palettes[3].enabled);
    // Lines for empty folders never become pending folders.
    EXPECT_TRUE(pending_.empty());
}

TEST_F(PreferencesTest, PendingFoldersSurviveASaveAndALongLineIsReadWhole) {
    const std::string longFolder = "/SFX/" + std::string(5000, 'x');
    AddPalette("/SFX/Pal|ette").enabled = false;
    // Pending paths may contain bars; the writer appends enabled and group, and the reader's split
    // at the last two bars recovers the path.
    pending_ = {{"/SFX/Queued|1|2", false, 2}, {longFolder, true, 0}, {"/SFX/Bad\nfolder", true, -1}};
    SavePrefs(homes_);
    const std::string text = FileText();
    // The palette's line comes before the pending folders' lines.
    EXPECT_NE(text.find("\nlibraryEx=/SFX/Pal|ette|0|-1\nlibraryEx=/SFX/Queued|1|2|0|2\n"), std::string::npos);
    // The folder containing a line feed cannot be written as one line and is omitted.
    EXPECT_EQ(text.find("Bad"), std::string::npos) << "a folder that cannot be written is left out";

    // An empty library makes every saved libraryEx line come back as a pending folder.
    Library empty;
    std::vector<PendingLibraryFolder> pending;
    PreferenceHomes fresh = homes_;
    fresh.library = &empty;
    fresh.pendingFolders = &pending;
    LoadPreferences(fresh);
    // Three entries: the palette's line and two pending ones; the line-feed folder was never
    // saved.
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].path, "/SFX/Pal|ette");
    EXPECT_FALSE(pending[0].enabled);
    EXPECT_EQ(pending[1].path, "/SFX/Queued|1|2");
    EXPECT_FALSE(pending[1].enabled);
    EXPECT_EQ(pending[1].trackGroup, 2);
    EXPECT_EQ(pending[2].path, longFolder);
    EXPECT_EQ(pending[2].trackGroup, 0);
}

TEST_F(PreferencesTest, RecentProjectsKeepValidExistingEntriesInOrder) {
    const std::string a = dir_.file("a.kvproj");
    // A tab in the name is allowed and must survive the round trip.
    const std::string b = dir_.file("with\ttab.kvproj");
    ASSERT_TRUE(test::WriteBytes(a, "{}"));
    ASSERT_TRUE(test::WriteBytes(b, "{}"));
    std::string text;
    // The list is an absolute path, a bare name, the same path again, the tab path, a missing file
    // and a path with a control character. Only a, a and b are expected to remain.
    for (const std::string& line : {a, std::string("a.kvproj"), a, b, std::string("/gone/x.kvproj"),
                                    std::string("/bad\x01path.kvproj")})
        text += "recentProject=" + line + "\n";
    // A library folder that no scan has turned into a palette yet, which the rewritten file must
    // keep.
    text += "libraryEx=/SFX/Unscanned|0|1\n";
    WriteFile(text);
    LoadPreferences(homes_);
    EXPECT_EQ(app_->recentProjects, (std::vector<std::string>{a, a, b}));
    EXPECT_TRUE(app_->recentMenuDirty);

    // The vanished project made loading rewrite the file, which already
    // holds the library folder that no scan has made a palette of yet.
    const std::string saved = FileText();
    EXPECT_EQ(saved.find("/gone/"), std::string::npos);
    EXPECT_NE(saved.find("recentProject=" + a + "\nrecentProject=" + a + "\nrecentProject=" + b + "\n"),
              std::string::npos);
    EXPECT_NE(saved.find("libraryEx=/SFX/Unscanned|0|1\n"), std::string::npos);

    // Twelve entries stay twelve: loading cuts nothing.
    std::string twelve;
    // Twelve identical entries are loaded to show that loading neither trims the list nor removes
    // duplicates.
    for (int i = 0; i < 12; ++i) twelve += "recentProject=" + a + "\n";
    auto app = std::make_unique<AppState>();
    homes_.app = app.get();
    WriteFile(twelve);
    LoadPreferences(homes_);
    EXPECT_EQ(app->recentProjects.size(), 12u);
}

TEST_F(PreferencesTest, InvalidRecentProjectsAreSkippedWhenWriting) {
    app_->recentProjects = {"/p/one.kvproj", "no-separator.kvproj", "", "/p/line\nfeed.kvproj", "C:\\p\\two.kvproj"};
    testing::internal::CaptureStdout();
    const std::string text = FormatPreferences(homes_);
    // Only index 3, the entry with a line feed, is reported; the entry without a separator and the
    // empty one are left out silently.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SavePrefs] Skipping corrupted recent project entry 3\n");
    // The path with backslashes is kept.
    EXPECT_NE(text.find("\nrecentProject=/p/one.kvproj\nrecentProject=C:\\p\\two.kvproj\n"), std::string::npos);
    EXPECT_EQ(text.find("no-separator"), std::string::npos);
    EXPECT_EQ(text.find("feed"), std::string::npos);
}

TEST_F(PreferencesTest, UpdateTextsAreWrittenOnlyWhileAnUpdateIsKnown) {
    // Reading any update line marks an update as known; both notes are kept in order, and the
    // unset version is written as an empty line.
    EXPECT_EQ(ReadBack("updateAvailableNote=first\nupdateAvailableNote=second\n"),
              std::string(kDefaultFile) +
                  "updateAvailableVersion=\nupdateAvailableNote=first\nupdateAvailableNote=second\n");
    EXPECT_TRUE(app_->updateInfo.updateAvailable);
    EXPECT_EQ(app_->updateInfo.version, "");

    // The first update line of a file replaces what the record held.
    app_->updateInfo = {};
    app_->updateInfo.updateAvailable = false;
    app_->updateInfo.notes = {"stale"};
    app_->updateInfo.url = "https://old";
    std::vector<PendingLibraryFolder> library;
    ApplyPreferencesText("updateAvailableVersion=2.0\nupdateAvailableDate=2026-12-01\n", homes_, library);
    // The earlier notes are gone after reading only a version and a date, and the formatted text
    // shows no page address either.
    EXPECT_EQ(app_->updateInfo.notes, std::vector<std::string>{});
    EXPECT_EQ(FormatPreferences(homes_),
              std::string(kDefaultFile) + "updateAvailableVersion=2.0\nupdateAvailableDate=2026-12-01\n");

    app_->updateInfo.updateAvailable = false;
    // With no update known, none of the update texts are written.
    EXPECT_EQ(FormatPreferences(homes_), kDefaultFile) << "texts of no update are not written";
}

TEST_F(PreferencesTest, LineBreaksInsideTextsNeverBecomeKeys) {
    // Each text carries line breaks or a NUL followed by key-like text; the writer drops those
    // characters, so the texts come back joined.
    app_->dismissedUpdateVersion = "1.0\ntheme=5";
    app_->updateInfo.updateAvailable = true;
    app_->updateInfo.version = "2.0\r\nmaxBackups=50";
    app_->updateInfo.notes = {Bytes("fix\0recentProject=/etc/passwd"), "\r"};
    app_->updateInfo.url = "\n";
    SavePrefs(homes_);

    auto app = std::make_unique<AppState>();
    homes_.app = app.get();
    LoadPreferences(homes_);
    // None of the embedded keys took effect; theme, backups and recent projects keep their
    // defaults.
    EXPECT_EQ(ThemeIndex, 0);
    EXPECT_EQ(app->maxBackups, 5);
    EXPECT_TRUE(app->recentProjects.empty());
    EXPECT_EQ(app->dismissedUpdateVersion, "1.0theme=5");
    EXPECT_EQ(app->updateInfo.version, "2.0maxBackups=50");
    EXPECT_EQ(app->updateInfo.notes, (std::vector<std::string>{"fixrecentProject=/etc/passwd", ""}));
    // The URL was only a line feed, so once cleaned it is empty and its line is not written.
    EXPECT_EQ(FileText().find("updateAvailablePageUrl"), std::string::npos) << "empty once cleaned";
}

TEST_F(PreferencesTest, TraceModelLinesFollowItsValidFlag) {
    TraceModel& model = app_->traceAnalysis.model;
    const std::string invalid = FormatPreferences(homes_);
    // After tm_valid=0 no further key starting with tm_ appears in the text.
    EXPECT_EQ(invalid.find("tm_", invalid.find("tm_valid=0\n") + 1), std::string::npos);

    model.valid = true;
    model.totalSpots = 7;
    model.w = {0.5f, 0.25f, 0.125f, 0.0f, -1.0f};
    model.negMean[4] = 3.0f;
    const std::string valid = FormatPreferences(homes_);
    const std::size_t from = valid.find("tm_valid=1\n");
    const std::size_t to = valid.find("showLauncherOnStartup=");
    ASSERT_NE(from, std::string::npos);
    // All remaining model fields are written at their defaults, in this fixed order, between
    // tm_valid and showLauncherOnStartup.
    EXPECT_EQ(valid.substr(from, to - from),
              "tm_valid=1\ntm_totalSpots=7\n"
              "tm_w0=0.5\ntm_w1=0.25\ntm_w2=0.125\ntm_w3=0\ntm_w4=-1\n"
              "tm_defaultCompositeMean=0\ntm_thresholdScale=1\ntm_subtleScale=0.45\n"
              "tm_spotCutoff=0.5\ntm_gainA=0.85\ntm_gainB=0.15\ntm_weightBias=0\n"
              "tm_spotDurScale=1\ntm_sweepDurScale=1\ntm_minGap=0.5\n"
              "tm_posCount=0\n"
              "tm_posMean0=0\ntm_posMean1=0\ntm_posMean2=0\ntm_posMean3=0\n"
              "tm_posMean4=0\n"
              "tm_negCount=0\n"
              "tm_negMean0=0\ntm_negMean1=0\ntm_negMean2=0\ntm_negMean3=0\n"
              "tm_negMean4=3\n");

    // Read whenever they appear; a value that is not a finite float is not
    // taken, and a negative count becomes 0.
    auto app = std::make_unique<AppState>();
    // Setting w[2] lets the test see that an out-of-range value leaves the held value alone.
    app->traceAnalysis.model.w[2] = 0.7f;
    homes_.app = app.get();
    std::vector<PendingLibraryFolder> library;
    ApplyPreferencesText("tm_gainA=0.25\ntm_w0=nan\ntm_w1=inf\ntm_w2=1e60\ntm_w3=abc\ntm_posCount=-3\n", homes_,
                         library);
    const TraceModel& read = app->traceAnalysis.model;
    // No tm_valid line was read, yet the other tm_ values were applied.
    EXPECT_FALSE(read.valid);
    EXPECT_FLOAT_EQ(read.gainA, 0.25f);
    // nan and inf are not taken, so w0 and w1 keep the defaults of the fresh record.
    EXPECT_FLOAT_EQ(read.w[0], 0.6f);
    EXPECT_FLOAT_EQ(read.w[1], 0.4f);
    EXPECT_FLOAT_EQ(read.w[2], 0.7f) << "beyond a float's range";
    EXPECT_FLOAT_EQ(read.w[3], 0.0f) << "text that is no number reads as 0, which is finite";
    // The negative count reads as 0.
    EXPECT_EQ(read.posCount, 0);
}

}  // namespace
}  // namespace korvel
