#include "library/missing_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/file_id.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// The scan resolves through the process-wide registry, so every test uses
// ids of its own: an id the registry has not seen is registered under the
// project's path, and a missing file there makes it missing.
class MissingSourcesTest : public ::testing::Test {
protected:
    static FileId Id(const std::string& test, int n) {
        std::string id = test + std::to_string(n);
        id.resize(16, '0');
        return id;
    }

    static LayerResult Layer(int32_t event, const FileId& id, const std::string& path) {
        LayerResult layer;
        layer.eventIdx = event;
        layer.fileId = id;
        layer.filepath = path;
        return layer;
    }

    test::TempDir dir_;
};

TEST_F(MissingSourcesTest, OneRowPerIdentityWithReadableNames) {
    const FileId door = Id("a1", 1), rain = Id("a1", 2), nameless = Id("a1", 3), banned = Id("a1", 4),
                 here = Id("a1", 5), alloy = Id("a1", 6), unpinned = Id("a1", 7);
    ASSERT_TRUE(test::WriteBytes(dir_.file("here.wav"), "present"));

    Project project;
    project.events.resize(3);
    // Three layers of event 0 and its pinned files use `door`: one event.
    project.results.push_back(Layer(0, door, "C:\\Sounds\\Doors\\Door Slam.wav"));
    project.results.push_back(Layer(0, door, "C:\\Sounds\\Doors\\Door Slam.wav"));
    project.results.push_back(Layer(0, door, "C:\\Sounds\\Doors\\Door Slam.wav"));
    project.events[0].pinnedFiles = {"C:\\Sounds\\Doors\\Door Slam.wav", "/sfx/rain.wav"};
    project.events[0].pinnedFileIds = {door, rain};
    project.events[2].pinnedFiles = {"/sfx/rain.wav"};
    project.events[2].pinnedFileIds = {rain};
    project.results.push_back(Layer(1, nameless, ""));
    project.results.push_back(Layer(1, here, dir_.file("here.wav")));
    // Alloy sources count only on alloy layers.
    LayerResult mixed = Layer(1, "", "");
    mixed.alloyMid.fileId = alloy;
    mixed.alloyMid.filepath = "/sfx/alloy.wav";
    project.results.push_back(mixed);
    // A pinned file counts only while the event uses it.
    CopyText(project.events[1].pinnedFile, "/sfx/unpinned.wav");
    project.events[1].pinnedFileId = unpinned;
    project.bannedFiles = {"/sfx/banned.wav"};
    project.bannedFileIds = {banned};

    const std::vector<MissingSource> rows = FindMissingSources(project, Library());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "(unknown file)");
    EXPECT_EQ(rows[0].fileId, nameless);
    EXPECT_EQ(rows[0].lastKnownPath, "");
    EXPECT_EQ(rows[1].name, "Door Slam.wav");
    EXPECT_EQ(rows[1].lastKnownPath, "C:\\Sounds\\Doors\\Door Slam.wav");
    EXPECT_EQ(rows[1].eventCount, 1);
    EXPECT_EQ(rows[2].name, "rain.wav");
    EXPECT_EQ(rows[2].eventCount, 2);

    // Turning on the alloy and the pinned file brings their identities in.
    project.results.back().procMode = 3;
    project.events[1].usePinnedFile = true;
    EXPECT_EQ(FindMissingSources(project, Library()).size(), 5u);
}

TEST_F(MissingSourcesTest, PaletteCountsAndNothingWhenAllResolve) {
    const FileId shared = Id("b2", 1), single = Id("b2", 2);
    Project project;
    project.events.resize(1);
    project.results.push_back(Layer(0, shared, "/gone/shared.wav"));
    project.results.push_back(Layer(0, single, "/gone/single.wav"));

    Library library;
    library.palettes.resize(3);
    LibraryFile file;
    file.fileId = shared;
    library.palettes[0].files = {file, file};  // twice in one palette counts once
    library.palettes[1].files = {file};
    file.fileId = Id("b2", 9);
    library.palettes[2].files = {file};

    const std::vector<MissingSource> rows = FindMissingSources(project, library);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "shared.wav");
    EXPECT_EQ(rows[0].paletteCount, 2);
    EXPECT_EQ(rows[1].paletteCount, 0);

    ASSERT_TRUE(test::WriteBytes(dir_.file("ok.wav"), "ok"));
    Project fine;
    fine.results.push_back(Layer(0, Id("b2", 3), dir_.file("ok.wav")));
    EXPECT_TRUE(FindMissingSources(fine, library).empty());
}

TEST_F(MissingSourcesTest, ScanRunsEveryTwoSecondsUnlessForced) {
    const Project saved = CurrentProject;
    CurrentProject = Project();
    CurrentProject.results.push_back(Layer(0, Id("c3", 1), "/gone/one.wav"));

    ScanMissingSources(false, 1000.0);
    ASSERT_EQ(GlobalAppState.MissingSources.size(), 1u);

    CurrentProject.results.push_back(Layer(0, Id("c3", 2), "/gone/two.wav"));
    ScanMissingSources(false, 1001.0);
    EXPECT_EQ(GlobalAppState.MissingSources.size(), 1u) << "within 2 seconds nothing is scanned";
    ScanMissingSources(true, 1001.5);
    EXPECT_EQ(GlobalAppState.MissingSources.size(), 2u) << "forced scans run at once";

    CurrentProject.results.clear();
    ScanMissingSources(false, 1003.0);
    EXPECT_EQ(GlobalAppState.MissingSources.size(), 2u) << "the forced scan moved the next one to 1003.5";
    ScanMissingSources(false, 1003.5);
    EXPECT_TRUE(GlobalAppState.MissingSources.empty());

    CurrentProject = saved;
}

// A library drive unmounted (its mount point left empty) or its folder moved
// away, then back: the card lists the project's files from that folder at
// the first folder check after they left, and is empty again at the first
// check after they returned, though the registry had answered for them
// before.
TEST_F(MissingSourcesTest, TheCardFollowsAFolderBothWaysWithinOneFolderCheck) {
    const Project saved = CurrentProject;
    const std::string folder = dir_.file("Drive");
    std::filesystem::create_directories(folder);
    Library library;
    library.idHashStarted = true;  // no hashing thread
    Palette palette;
    palette.name = "Drive";
    palette.folder = folder;
    CurrentProject = Project();
    for (int i = 0; i < 3; ++i) {
        LibraryFile file;
        file.path = folder + "/Rain_0" + std::to_string(i) + ".wav";
        ASSERT_TRUE(test::WriteBytes(file.path, "rain " + std::to_string(i) + " of the drive test"));
        file.fileId = ComputeFileId(file.path).id;
        ASSERT_FALSE(file.fileId.empty());
        CurrentProject.results.push_back(Layer(i, file.fileId, file.path));
        palette.files.push_back(file);
    }
    library.palettes = {palette};
    double now = 5000.0;
    UpdateLibrary(library, now);  // the checks start counting
    ScanMissingSources(true, now);
    ASSERT_TRUE(GlobalAppState.MissingSources.empty());

    const std::string away = dir_.file("away");
    for (const bool unmounted : {true, false}) {
        SCOPED_TRACE(unmounted ? "unmounted" : "moved away");
        std::filesystem::rename(folder, away);
        if (unmounted) std::filesystem::create_directories(folder);
        // Frames every 0.5 s: the card as it stands just after the next check.
        const double left = now;
        while (GlobalAppState.MissingSources.size() != 3u && now < left + 10.0) UpdateLibrary(library, now += 0.5);
        EXPECT_EQ(GlobalAppState.MissingSources.size(), 3u);
        EXPECT_LE(now - left, kFolderCheckSeconds + 0.5) << "listed within one folder check";

        std::filesystem::remove(folder);
        std::filesystem::rename(away, folder);
        const double back = now;
        while (!GlobalAppState.MissingSources.empty() && now < back + 10.0) UpdateLibrary(library, now += 0.5);
        EXPECT_TRUE(GlobalAppState.MissingSources.empty());
        EXPECT_LE(now - back, kFolderCheckSeconds + 0.5) << "cleared within one folder check";
    }
    CurrentProject = saved;
    GlobalAppState.MissingSources.clear();
}

}  // namespace
}  // namespace korvel
