// Loading and managing palettes, and palette names in events.
#include "library/palettes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/library.h"
#include "library/library_cache_file.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Fixture giving each test its own temporary folder with a "cache" subfolder set as the library's
// cacheFolder, so palette files written by the code under test land there and can be checked
// through cacheFile.
class Palettes : public ::testing::Test {
protected:
    void SetUp() override {
        // Made before each test because CreateWithoutCacheFolderWritesNothing calls fs::is_empty
        // on it, which needs the folder to exist even when nothing is written into it.
        fs::create_directories(cache());
        library.cacheFolder = cache();
    }

    std::string cache() const { return dir.file("cache"); }
    // A palette's cache file sits directly in the cache folder as its name plus ".kvlib", so "Rain
    // Palette" gives "<cache>/Rain Palette.kvlib".
    std::string cacheFile(const std::string& name) const { return cache() + "/" + name + ".kvlib"; }

    // A short tone long enough to be analysed.
    std::string Sound(const std::string& relative) {
        // Writes a 0.1 s, 440 Hz mono sine at 48000 Hz, making parent folders first so nested
        // paths such as "Rain/drops.wav" work; a failed write is reported but the path is still
        // returned.
        const std::string path = dir.file(relative);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(test::WriteSoundFile(path, test::MakeSine(440.0, 0.1, 48000), 1, 48000));
        return path;
    }

    // Appends a bare palette straight to the library, touching neither the cache folder nor any
    // index, and returns a reference to the stored copy so a test can add files to it.
    Palette& AddPalette(const std::string& name, const std::string& folder = {}) {
        Palette p;
        p.name = name;
        p.folder = folder;
        library.palettes.push_back(p);
        return library.palettes.back();
    }

    TempDir dir;
    Library library;
};

// The taken names run "Palette", "Palette 2", "Palette 3", so the next free suffix is 4; a base
// name no palette holds comes back unchanged, with no suffix.
TEST_F(Palettes, UniqueNamesCountUpFromTwo) {
    AddPalette("Palette");
    AddPalette("Palette 2");
    AddPalette("Palette 3");
    EXPECT_EQ(MakeUniquePaletteName(library, "Palette"), "Palette 4");
    EXPECT_EQ(MakeUniquePaletteName(library, "Rain"), "Rain");
}

TEST_F(Palettes, NamesThatLeaveTheCacheFolderAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The NUL case uses the length-9 constructor so the '\0' really sits inside the string; a
    // plain literal would stop at "Rain" and be a valid name.
    const Case cases[] = {
        {"plain", "Rain Palette", true},
        {"slash", "../escape", false},
        {"nul", std::string("Rain\0Door", 9), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidPaletteName(c.text), c.valid);
    }
}

// The list holds one file twice, an empty path and a path that does not exist; only one record
// results and the count returned is 1, with the name built from the folder stem "Rain" plus "
// Palette".
TEST_F(Palettes, CreateTakesEachExistingFileOnce) {
    const std::string a = Sound("Rain/drops.wav");
    const int32_t count = CreatePaletteFromFiles(
        library, {a, a, "", dir.file("Rain/missing.wav")}, dir.file("Rain"), "");
    EXPECT_EQ(count, 1);
    ASSERT_EQ(library.palettes.size(), 1u);
    const Palette& p = library.palettes[0];
    EXPECT_EQ(p.name, "Rain Palette");
    // A created palette is marked saved, has no folder of its own, is enabled with trackGroup -1,
    // has its file analysed and summarised, and creation also writes its cache file and marks both
    // indexes dirty.
    EXPECT_TRUE(p.savedPalette);
    EXPECT_TRUE(p.folder.empty());
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.trackGroup, -1);
    EXPECT_GT(p.scanned, 0);
    EXPECT_FALSE(p.summary.empty());
    EXPECT_TRUE(fs::exists(cacheFile("Rain Palette")));
    EXPECT_TRUE(library.keywordIndex.dirty);
    EXPECT_TRUE(library.fileIndexDirty);
}

TEST_F(Palettes, CreateNamesFromTheFolderOrDefault) {
    struct Case {
        const char* name;
        std::string folder;
        std::string given;
        std::string expected;
    };
    // The cases share one library and run in order, so the second gets "Rain Palette 2": its
    // trailing separator is dropped, the stem is "Rain" again, and the first case already took
    // "Rain Palette".
    const Case cases[] = {
        {"folder stem", "/sfx/Rain", "", "Rain Palette"},
        {"folder with trailing separator", "/sfx/Rain/", "", "Rain Palette 2"},
        {"no folder", "", "", "Palette"},
        {"given name wins", "/sfx/Rain", "Storm", "Storm"},
    };
    const std::string file = Sound("x.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CreatePaletteFromFiles(library, {file}, c.folder, c.given), 1);
        EXPECT_EQ(library.palettes.back().name, c.expected);
    }
}

TEST_F(Palettes, CreateRefusesNamesOutsideTheCacheFolder) {
    const std::string file = Sound("x.wav");
    // Both a relative escape and an embedded NUL return 0 and add no palette; the checks confirm
    // no file appeared above the cache folder or under the name cut at the NUL, "A".
    EXPECT_EQ(CreatePaletteFromFiles(library, {file}, "", "../outside"), 0);
    EXPECT_EQ(CreatePaletteFromFiles(library, {file}, "", std::string("A\0B", 3)), 0);
    EXPECT_TRUE(library.palettes.empty());
    EXPECT_FALSE(fs::exists(dir.file("outside.kvlib")));
    EXPECT_FALSE(fs::exists(cacheFile("A")));
}

// A file already recorded in another palette is copied from that record, not analysed again: the
// hand-set brightness survives, and so do interpretation and fileId.
TEST_F(Palettes, CreateCopiesRecordsAlreadyInTheLibrary) {
    const std::string file = Sound("known.wav");
    LibraryFile known;
    known.path = file;
    known.name = "known";
    known.brightness = 0.123f;  // an analysis would give another value
    known.interpretation = 2;
    known.fileId = "00112233445566ff";
    AddPalette("Old").files.push_back(known);

    ASSERT_EQ(CreatePaletteFromFiles(library, {file}, "", "New"), 1);
    const LibraryFile& copy = library.palettes.back().files[0];
    EXPECT_EQ(copy.brightness, 0.123f);
    EXPECT_EQ(copy.interpretation, 2);
    EXPECT_EQ(copy.fileId, "00112233445566ff");
}

TEST_F(Palettes, CreateWithoutCacheFolderWritesNothing) {
    // With no cache folder the palette is still created and counted in memory, but the cache
    // folder SetUp made stays empty.
    library.cacheFolder.clear();
    ASSERT_EQ(CreatePaletteFromFiles(library, {Sound("x.wav")}, "", "Loose"), 1);
    EXPECT_TRUE(fs::is_empty(cache()));
}

TEST_F(Palettes, CreateFromNothingUsableMakesNoPalette) {
    ASSERT_TRUE(test::WriteBytes(dir.file("bad.wav"), "not audio"));
    // An empty list, and a list of one unreadable and one absent file, both return 0 and leave the
    // library without palettes.
    EXPECT_EQ(CreatePaletteFromFiles(library, {}, "", ""), 0);
    EXPECT_EQ(CreatePaletteFromFiles(library, {dir.file("bad.wav"), dir.file("none.wav")}, "", ""), 0);
    EXPECT_TRUE(library.palettes.empty());
}

TEST_F(Palettes, RelinkKeepsFilesFoundUnderTheNewFolder) {
    // The old paths are never written; only New/a.wav exists on disk, and c.wav lies outside the
    // old folder, which is stored with a trailing slash.
    const std::string oldA = dir.file("Old/a.wav");
    const std::string oldB = dir.file("Old/sub/b.wav");
    Sound("New/a.wav");  // only a.wav moved
    Palette& p = AddPalette("Moved", dir.file("Old") + "/");
    p.folderMissing = true;
    for (const std::string& path : {oldA, oldB, dir.file("Elsewhere/c.wav")}) {
        LibraryFile f;
        f.path = path;
        f.name = fs::path(path).stem().string();
        p.files.push_back(f);
    }

    // A busy call and an index past the end both return 0 and leave all three records in place.
    EXPECT_EQ(RelinkPaletteFolder(library, 0, dir.file("New"), /*busy=*/true), 0);
    EXPECT_EQ(library.palettes[0].files.size(), 3u);
    EXPECT_EQ(RelinkPaletteFolder(library, 5, dir.file("New"), false), 0);

    // The doubled trailing separator is stripped from the stored folder; the return of 1 matches
    // the one record kept, a.wav found under New, while b.wav is not found there and c.wav was
    // never under the old folder.
    EXPECT_EQ(RelinkPaletteFolder(library, 0, dir.file("New") + "//", false), 1);
    const Palette& after = library.palettes[0];
    EXPECT_EQ(after.folder, dir.file("New"));
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files[0].path, dir.file("New/a.wav"));
    // Keywords are matched below the new folder, not where the old one ended.
    EXPECT_EQ(KeywordPath(after.files[0]), "a.wav");
    // Relinking clears folderMissing and writes the palette's cache file under its name.
    EXPECT_FALSE(after.folderMissing);
    EXPECT_TRUE(fs::exists(cacheFile("Moved")));
}

// Only A has a cache file; a busy removal changes nothing, a normal one erases A and its file so B
// moves to index 0, and an index past the end is ignored.
TEST_F(Palettes, RemoveDeletesTheCacheFileUnlessBusy) {
    AddPalette("A");
    AddPalette("B");
    ASSERT_TRUE(WritePaletteFile(library.palettes[0], cacheFile("A")));
    RemovePalette(library, 0, /*busy=*/true);
    EXPECT_EQ(library.palettes.size(), 2u);
    RemovePalette(library, 0, false);
    ASSERT_EQ(library.palettes.size(), 1u);
    EXPECT_EQ(library.palettes[0].name, "B");
    EXPECT_FALSE(fs::exists(cacheFile("A")));
    RemovePalette(library, 3, false);  // invalid index: nothing
    EXPECT_EQ(library.palettes.size(), 1u);
}

// Filters name palettes trimmed: a palette named with blanks around its
// name could never be chosen by one.
TEST_F(Palettes, NamesAreKeptTrimmed) {
    const std::string file = Sound("x.wav");
    // Blanks and tabs are trimmed when creating, when checking a rename (the palette's own name
    // padded is Ok), when renaming and when deriving a name from a folder; a padded copy of
    // another palette's name counts as Taken.
    ASSERT_EQ(CreatePaletteFromFiles(library, {file}, "", "  Picks\t"), 1);
    EXPECT_EQ(library.palettes.back().name, "Picks");
    EXPECT_EQ(CheckPaletteRename(library, 0, " Picks "), PaletteNameCheck::Ok);
    ASSERT_TRUE(RenamePalette(library, 0, "Foley "));
    EXPECT_EQ(library.palettes[0].name, "Foley");
    EXPECT_TRUE(fs::exists(cacheFile("Foley")));
    // PaletteNameForFolder gives the trimmed last component alone, without the " Palette" suffix
    // seen in names CreatePaletteFromFiles derives from a folder.
    EXPECT_EQ(PaletteNameForFolder("/sfx/ Spaced /"), "Spaced");
    AddPalette("Rain");
    EXPECT_EQ(CheckPaletteRename(library, 0, "Rain  "), PaletteNameCheck::Taken);
}

// A selection saved from a library kept in folders whose names are words
// ("Impacts/Sounds"): those folders match none of its files, before and
// after a restart, as they match none in the scanned palette itself.
TEST_F(Palettes, SavedSelectionsMatchOnlyBelowTheScannedFolder) {
    const std::string root = dir.file("Impacts/Sounds");
    const std::string hit = Sound("Impacts/Sounds/metal/hit.wav");
    Palette& scanned = AddPalette("Sounds", root);
    LibraryFile record;
    record.path = hit;
    record.name = "hit";
    record.duration = 0.1f;
    scanned.files.push_back(record);
    // hit lies in metal/ under root, so its keyword path starts below the scanned folder and the
    // folder words "Impacts" and "Sounds" fall outside it.
    SetKeywordPathStarts(scanned);
    ASSERT_TRUE(WritePaletteFile(scanned, cacheFile("Sounds")));
    // The saved selection "Picks" has no folder; its copy of hit shows the same keyword path as
    // the scanned palette's record.
    ASSERT_EQ(CreatePaletteFromFiles(library, {hit}, "", "Picks"), 1);

    const auto check = [](const Library& checked) {
        for (const Palette& palette : checked.palettes) {
            SCOPED_TRACE(palette.name);
            ASSERT_EQ(palette.files.size(), 1u);
            EXPECT_EQ(KeywordPath(palette.files[0]), "metal/hit.wav");
        }
    };
    check(library);
    Library restarted;
    restarted.cacheFolder = library.cacheFolder;
    // A fresh library reads both cache files back, and the same check shows the keyword paths
    // survive the round trip for both palettes.
    LoadPaletteFiles(restarted);
    ASSERT_EQ(restarted.palettes.size(), 2u);
    check(restarted);

    // A file no scanned palette holds keeps its last three components.
    const std::string loose = Sound("Elsewhere/Doors/Wood/creak.wav");
    ASSERT_EQ(CreatePaletteFromFiles(library, {loose}, "", "Loose"), 1);
    EXPECT_EQ(KeywordPath(library.palettes.back().files[0]), "Doors/Wood/creak.wav");
}

TEST_F(Palettes, RenameMovesTheCacheFileAndRemembersTheOldName) {
    Palette& p = AddPalette("Rain", "/sfx/Rain");
    LibraryFile f;
    f.path = "/sfx/Rain/a.wav";
    p.files.push_back(f);
    ASSERT_TRUE(WritePaletteFile(p, cacheFile("Rain")));

    // Refused names leave both the palette's name and its cache file unchanged.
    EXPECT_FALSE(RenamePalette(library, 0, "../Storm"));
    EXPECT_FALSE(RenamePalette(library, 0, std::string("Sto\0rm", 6)));
    EXPECT_EQ(library.palettes[0].name, "Rain");
    EXPECT_TRUE(fs::exists(cacheFile("Rain")));

    // A valid rename removes the old cache file, writes one under the new name and records the old
    // name in previousNames, which is stored in the file too.
    ASSERT_TRUE(RenamePalette(library, 0, "Storm"));
    EXPECT_EQ(library.palettes[0].name, "Storm");
    EXPECT_EQ(library.palettes[0].previousNames, std::vector<std::string>{"Rain"});
    EXPECT_FALSE(fs::exists(cacheFile("Rain")));
    Palette back;
    ASSERT_TRUE(ReadPaletteFile(cacheFile("Storm"), back));
    EXPECT_EQ(back.previousNames, std::vector<std::string>{"Rain"});
}

TEST_F(Palettes, InterpretationChangesRewriteEveryPaletteHoldingThePath) {
    LibraryFile f;
    f.path = "/sfx/shared.wav";
    AddPalette("One").files.push_back(f);
    AddPalette("Two").files.push_back(f);
    AddPalette("Three");

    // The shared path is held by One and Two, not by Three; setting 0 returns false and writes no
    // cache file.
    EXPECT_FALSE(SetFileChannelInterpretation(library, "/sfx/shared.wav", 0));
    EXPECT_FALSE(fs::exists(cacheFile("One")));

    // Cleared first so the next check shows the call itself marked the file index dirty.
    library.fileIndexDirty = false;
    EXPECT_TRUE(SetFileChannelInterpretation(library, "/sfx/shared.wav", 2));
    EXPECT_TRUE(library.fileIndexDirty);
    for (const char* name : {"One", "Two"}) {
        SCOPED_TRACE(name);
        Palette back;
        ASSERT_TRUE(ReadPaletteFile(cacheFile(name), back));
        ASSERT_EQ(back.files.size(), 1u);
        EXPECT_EQ(back.files[0].interpretation, 2);
    }
    EXPECT_FALSE(fs::exists(cacheFile("Three")));
}

TEST_F(Palettes, LoadReadsOnlyCacheFiles) {
    Palette p;
    p.folder = "/sfx/Doors";
    LibraryFile f;
    f.path = "/sfx/Doors/slam.wav";
    f.name = "slam";
    f.duration = 1.0f;
    p.files.push_back(f);
    ASSERT_TRUE(WritePaletteFile(p, cacheFile("Doors")));
    ASSERT_TRUE(WritePaletteFile(p, cacheFile("Doors") + ".tmp"));
    ASSERT_TRUE(WritePaletteFile(p, cache() + "/.kvlib"));
    ASSERT_TRUE(test::WriteBytes(cache() + "/notes.txt", "# folder: /x\n"));
    ASSERT_TRUE(test::WriteBytes(cacheFile("Empty"), ""));
    AddPalette("stale");

    LoadPaletteFiles(library);
    ASSERT_EQ(library.palettes.size(), 1u);
    EXPECT_EQ(library.palettes[0].name, "Doors");
    // Loading also fills the summary and leaves the keyword index not dirty.
    EXPECT_EQ(KeywordPath(library.palettes[0].files[0]), "slam.wav");  // below its folder
    EXPECT_FALSE(library.palettes[0].summary.empty());
    EXPECT_FALSE(library.keywordIndex.dirty);
}

TEST_F(Palettes, NoCacheFolderLoadsNothing) {
    ASSERT_TRUE(WritePaletteFile(AddPalette("X", "/x"), cacheFile("X")));
    // With the folder cleared, loading still drops the in-memory palette and reads none of the
    // files on disk.
    library.cacheFolder.clear();
    LoadPaletteFiles(library);
    EXPECT_TRUE(library.palettes.empty());
}

TEST_F(Palettes, InitCreatesTheCacheFolderUnderTheDataHome) {
    const std::string home = dir.file("data");
    // Set for the rest of the process; the cache folder becomes "<home>/Korvel" and is created on
    // disk.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    InitLibraryCache(library);
    EXPECT_EQ(library.cacheFolder, home + "/Korvel");
    EXPECT_TRUE(fs::is_directory(library.cacheFolder));
}

// [SECTION] Palette lists

TEST(PaletteLists, RenameRebuildsTheList) {
    struct Case {
        const char* name;
        const char* list;
        int capacity;
        const char* expected;
    };
    // Each case renames B to Z: blanks around elements go, an empty element between names stays, a
    // leading one and trailing blanks vanish, and the rebuilt text fits the capacity with its
    // terminator, so capacity 6 turns "Z,LongName" into "Z,Lon".
    const Case cases[] = {
        {"blanks removed", " A , B, C", 512, "A,Z,C"},
        {"trailing comma and blanks add nothing", "B, ", 512, "Z"},
        {"empty element kept between names", "A,,B", 512, "A,,Z"},
        {"leading empty element vanishes", ",B", 512, "Z"},
        {"no match still rebuilt", "A , C", 512, "A,C"},
        {"cut to the capacity", "B,LongName", 6, "Z,Lon"},
        {"empty list untouched", "", 512, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Always 512 bytes whatever the case's capacity, zeroed so strncpy with one byte less
        // always leaves a terminator.
        char list[512] = {};
        std::strncpy(list, c.list, sizeof list - 1);
        RenamePaletteInList(list, c.capacity, "B", "Z");
        EXPECT_STREQ(list, c.expected);
    }
}

// Z was once B, and Y was once A and C; old names in each event's libFilter become current ones,
// so "B, C" gives "Z,Y" with blanks dropped, a filter naming only current palettes keeps its bytes
// and blanks, and the unknown Q stays beside the renamed B.
TEST(PaletteLists, ProjectsFollowRenamedPalettes) {
    Library library;
    Palette z;
    z.name = "Z";
    z.previousNames = {"B"};
    Palette y;
    y.name = "Y";
    y.previousNames = {"A", "C"};
    library.palettes = {z, y};

    Project project;
    project.events.resize(3);
    std::strcpy(project.events[0].libFilter, "B, C");
    std::strcpy(project.events[1].libFilter, " Z , Y ");  // current names: untouched
    std::strcpy(project.events[2].libFilter, "Q,B");      // unknown names stay
    ApplyPaletteRenames(library, project);
    EXPECT_STREQ(project.events[0].libFilter, "Z,Y");
    EXPECT_STREQ(project.events[1].libFilter, " Z , Y ");
    EXPECT_STREQ(project.events[2].libFilter, "Q,Z");
}

}  // namespace
}  // namespace korvel
