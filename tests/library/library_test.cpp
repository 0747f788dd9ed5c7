#include "library/library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvel {
namespace {

// Every cache reader and the analysis start from a default record; a wrong
// default would be written into every palette as if it were measured.
TEST(LibraryRecords, FreshLibraryFileHoldsTheNotMeasuredDefaults) {
    const LibraryFile f;
    EXPECT_EQ(f.layoutClass, -1);
    EXPECT_EQ(f.midiNote, -1);
    EXPECT_EQ(f.mmMember, -1);
    EXPECT_EQ(f.brightness, 0.5f);
    EXPECT_EQ(f.spectralWeight, 0.5f);
    EXPECT_EQ(f.temporalCentroid, 0.5f);
    EXPECT_EQ(f.rmsDb, -100.0f);

    const float zeros[] = {f.duration, f.sampleRate, f.hfRatio, f.crestDb, f.peakPosition,
                           f.zeroCrossingRate, f.peakToRmsDb, f.spectralFlux, f.pitchHz,
                           f.pitchCents, f.pitchConfidence, f.spectralFlatness, f.harmonicity,
                           f.attackPosition, f.attackTime};
    for (float z : zeros) EXPECT_EQ(z, 0.0f);
    for (float band : f.bandEnergies) EXPECT_EQ(band, 0.0f);
    EXPECT_EQ(f.channels, 0);
    EXPECT_EQ(f.bitsPerSample, 0);
    EXPECT_EQ(f.interpretation, 0);
    EXPECT_EQ(f.fingerprint, 0u);
    EXPECT_EQ(f.size, 0u);
    EXPECT_EQ(f.mtime, 0);
    EXPECT_EQ(f.mmGroup, 0u);
    EXPECT_TRUE(f.path.empty() && f.name.empty() && f.description.empty() && f.fileId.empty());
}

TEST(LibraryRecords, FreshPaletteIsEnabledForEveryGroup) {
    const Palette p;
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.trackGroup, -1);
    EXPECT_FALSE(p.folderMissing);
    EXPECT_FALSE(p.savedPalette);
    EXPECT_FALSE(p.mmDisableGrouping);
    EXPECT_EQ(p.paletteInterpret, 0);
    EXPECT_EQ(p.scanned, 0);
}

TEST(LibraryRecords, FreshLibraryHasDirtyIndexesAndIdleThreads) {
    const Library lib;
    EXPECT_TRUE(lib.keywordIndex.dirty);
    EXPECT_TRUE(lib.fileIndexDirty);
    EXPECT_EQ(lib.maxScanThreads, 6);
    EXPECT_FALSE(lib.scanning.load());
    EXPECT_FALSE(lib.idHashing.load());
    EXPECT_FALSE(lib.scanThread.joinable());
    EXPECT_EQ(sizeof(lib.scanStatus), 256u);
    EXPECT_EQ(sizeof(lib.scanFolderName), 128u);
    EXPECT_EQ(sizeof(lib.lastScanError), 256u);
    EXPECT_EQ(std::strlen(lib.scanStatus), 0u);
    EXPECT_TRUE(lib.cacheFolder.empty());
}

// A folder none of whose files can be read now is gone, however it went:
// an unmounted drive leaves its mount point there but empty, and a build
// that took that for a library would rewrite every event drawing on it.
TEST(PaletteFolderGone, AskWhetherTheFilesOpenNotWhetherTheFolderExists) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<const char*> files;    // the palette's files, below its folder
        std::vector<const char*> present;  // what the folder holds; null: no folder
        bool gone;
    };
    const std::vector<Case> cases = {
        {"every file there", {"a.wav", "b.wav"}, {"a.wav", "b.wav"}, false},
        {"one of two files left", {"a.wav", "b.wav"}, {"b.wav"}, false},
        {"the folder moved away", {"a.wav"}, {}, true},
        {"the folder emptied", {"a.wav", "b.wav"}, {nullptr}, true},
        {"other files in its place", {"a.wav"}, {"c.wav"}, true},
        {"a folder where the file was", {"a.wav"}, {"a.wav/"}, true},
        {"a folder that held nothing", {}, {nullptr}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Palette palette;
        palette.folder = dir.file("Lib" + std::to_string(++n));
        for (const char* name : c.files) {
            LibraryFile file;
            file.path = palette.folder + "/" + name;
            palette.files.push_back(file);
        }
        if (!c.present.empty()) std::filesystem::create_directories(palette.folder);
        for (const char* name : c.present) {
            if (name == nullptr) continue;
            const std::string path = palette.folder + "/" + name;
            if (path.ends_with('/')) std::filesystem::create_directories(path);
            else ASSERT_TRUE(test::WriteBytes(path, "RIFF"));
        }
        EXPECT_EQ(PaletteFolderGone(palette), c.gone);
    }
    // A saved selection has no folder to lose.
    Palette saved;
    saved.files.resize(1);
    saved.files[0].path = dir.file("nowhere/a.wav");
    EXPECT_FALSE(PaletteFolderGone(saved));
}

// An unmounted drive leaves its mount point empty: a look at the folder says
// the palette is gone, and none of its thousands of files is tried (each try
// of a file out of reach cost a build's every event some microseconds, tens
// of milliseconds a palette at load). A folder that holds files is asked
// until one opens.
TEST(PaletteFolderGone, AnEmptiedMountPointIsToldWithoutTryingItsFiles) {
    const test::TempDir dir;
    static int tried = 0;
    const auto counted = [](const std::string& path) {
        ++tried;
        return SourceReadable(path);
    };
    struct Case {
        const char* name;
        bool emptied;
        bool gone;
        int tries;
    };
    const std::vector<Case> cases = {
        {"the folder emptied", true, true, 0},
        {"every file there", false, false, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Palette palette;
        palette.folder = dir.file("Drive" + std::to_string(++n));
        std::filesystem::create_directories(palette.folder);
        for (int i = 0; i < 1000; ++i) {
            LibraryFile file;
            file.path = palette.folder + "/s" + std::to_string(i) + ".wav";
            if (!c.emptied) ASSERT_TRUE(test::WriteBytes(file.path, "RIFF"));
            palette.files.push_back(file);
        }
        tried = 0;
        EXPECT_EQ(PaletteFolderGone(palette, counted), c.gone);
        EXPECT_EQ(tried, c.tries);
    }
}

}  // namespace
}  // namespace korvel
