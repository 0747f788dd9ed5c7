// Project folders, the recent list, backup names and the crash lock.
#include <gtest/gtest.h>

#include "project/project_life_fixture.h"
#include "project/save_place.h"

namespace korvel {
namespace {

using namespace lifetest;

// [SECTION] Paths, recent list and lock

TEST_F(ProjectLife, SaveGivesEachProjectAFolderOfItsOwn) {
    // Each row gives the path asked for and the path the file must land at, both relative to the
    // test folder, and the exact status line the save must leave.
    struct Case {
        const char* name;
        const char* requested;  // inside the test folder
        const char* written;
        const char* status;
    };
    // A save that lands elsewhere than asked says where, from the folder
    // above the one asked for.
    const Case cases[] = {
        {"a file beside other projects moves into its folder", "Films/Chase.kvproj", "Films/Chase/Chase.kvproj",
         "Saved into its own folder: Films/Chase/Chase.kvproj"},
        {"a project already in its folder stays", "Films/Chase/Chase.kvproj", "Films/Chase/Chase.kvproj",
         "Project saved"},
        {"the extension is appended", "Films/Chase", "Films/Chase/Chase.kvproj",
         "Saved into its own folder: Films/Chase/Chase.kvproj"},
        {"the extension test is exact", "Films/a.KVPROJ", "Films/a.KVPROJ/a.KVPROJ.kvproj",
         "Saved into its own folder: Films/a.KVPROJ/a.KVPROJ.kvproj"},
        {"only the last extension leaves the stem", "Films/Cut.v2.kvproj", "Films/Cut.v2/Cut.v2.kvproj",
         "Saved into its own folder: Films/Cut.v2/Cut.v2.kvproj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from fresh globals, so no earlier row's project path, lock or recent
        // list decides where this save goes or what it reports.
        ResetGlobals();
        // The cases save over each other's files.
        GlobalAppState.platformHooks.askQuestion = [](const std::string&, const std::vector<std::string>&, int) {
            // Answer 0 picks the first offered button, which is "Replace" in the overwrite
            // question, so a row that lands on an earlier row's file is written rather than
            // refused.
            return 0;
        };
        const std::string written = dir.file(c.written);
        // The landing path is a fixed point: ProjectSavePath returns it unchanged, so a second
        // save of it stays in place.
        EXPECT_EQ(ProjectSavePath(dir.file(c.written)), written);
        ASSERT_TRUE(SaveProject(dir.file(c.requested)));
        EXPECT_TRUE(fs::is_regular_file(written));
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectPath, written);
        EXPECT_EQ(s.statusMessage, c.status);
        // A successful save keeps its status for 3 seconds; a failed one keeps it for 6 (see the
        // failure test).
        EXPECT_FLOAT_EQ(s.statusTime, 3.0f);
        EXPECT_EQ(s.lockFilePath, written + ".lock");
        EXPECT_EQ(test::ReadBytes(written + ".lock"), LockTextSaved(written));
        EXPECT_EQ(s.recentProjects.front(), written);
        // Cutting the 7 bytes of ".kvproj" gives the stem, e.g. ".../Films/Chase/Chase.kvproj"
        // becomes ".../Films/Chase/Chase", whose thumbnail is ".../Films/Chase/Chase.thumb.png".
        const std::string stem = written.substr(0, written.size() - std::string(".kvproj").size());
        EXPECT_EQ(s.pendingThumbnailPath, stem + ".thumb.png");
    }
}

// A project file DL/Scene.kvproj whose folder is not named after it: Ctrl+S
// wrote DL/Scene/Scene.kvproj and said only "Project saved", while the file
// the designer opened kept the older state. The save says where it went and
// leaves a note beside the old file naming the new one; the old file itself
// is left as it was, and a second save, in place now, says no more.
TEST_F(ProjectLife, ASaveThatMovesTheProjectSaysWhereAndLeavesANote) {
    const std::string old = WriteProject("DL/Scene.kvproj", "as opened");
    const std::string oldBytes = test::ReadBytes(old);
    ASSERT_TRUE(OpenProject(old));
    GlobalAppState.projectDescription = "newer work";
    GlobalAppState.unsavedChanges = true;

    // Saving to the very path that was opened still moves the file, because its folder DL is not
    // named Scene.
    ASSERT_TRUE(SaveProject(GlobalAppState.projectPath));
    const std::string moved = dir.file("DL/Scene/Scene.kvproj");
    const AppState& s = GlobalAppState;
    EXPECT_EQ(s.projectPath, moved);
    EXPECT_EQ(s.statusMessage, "Saved into its own folder: DL/Scene/Scene.kvproj");
    EXPECT_EQ(test::ReadBytes(old), oldBytes) << "the file opened keeps what it held";
    // The note takes the old file's stem plus " - moved.txt" in the old file's folder:
    // DL/Scene.kvproj gives DL/Scene - moved.txt.
    const std::string note = dir.file("DL/Scene - moved.txt");
    ASSERT_EQ(MovedNotePath(old), note);
    const std::string text = test::ReadBytes(note);
    EXPECT_NE(text.find(moved + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Scene.kvproj beside this note"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(old + ".lock")) << "the old project's lock went with it";
    EXPECT_TRUE(fs::exists(moved + ".lock"));

    // The note is removed first, so the check after the second, in-place save shows that this save
    // wrote no new note.
    fs::remove(note);
    ASSERT_TRUE(SaveProject(GlobalAppState.projectPath));
    EXPECT_EQ(s.statusMessage, "Project saved");
    EXPECT_FALSE(fs::exists(note)) << "nothing moved, nothing to note";

    // Save As to a name beside another project's file leaves that file
    // alone: the note is for the file this window had open.
    const std::string other = WriteProject("Reels/Chase.kvproj", "another project");
    // This path names a file this window never opened, so it moves to its own folder but, unlike
    // the opened file, gets no note.
    ASSERT_TRUE(SaveProject(other));
    EXPECT_EQ(s.statusMessage, "Saved into its own folder: Reels/Chase/Chase.kvproj");
    EXPECT_FALSE(fs::exists(MovedNotePath(other)));
}

// With requested /home/d/DL/Scene.kvproj, the folder asked for is /home/d/DL and the one above it
// is /home/d, so the written path is shown as DL/Scene/Scene.kvproj.
TEST(SavedStatus, NamesTheFileFromAboveTheFolderAskedFor) {
    EXPECT_EQ(SavedStatus("/home/d/DL/Scene.kvproj", "/home/d/DL/Scene.kvproj"), "Project saved");
    EXPECT_EQ(SavedStatus("/home/d/DL/Scene.kvproj", "/home/d/DL/Scene/Scene.kvproj"),
              "Saved into its own folder: DL/Scene/Scene.kvproj");
}

TEST_F(ProjectLife, SavingElsewhereMovesNothingAndTakesTheLockAlong) {
    GlobalAppState.unsavedChanges = true;
    GlobalAppState.autoSaveElapsed = 120.0;
    ASSERT_TRUE(SaveProject(dir.file("A/A.kvproj")));
    EXPECT_FALSE(GlobalAppState.unsavedChanges);
    // A successful save also restarts the auto-save clock.
    EXPECT_EQ(GlobalAppState.autoSaveElapsed, 0.0);
    ASSERT_TRUE(SaveProject(dir.file("B/B.kvproj")));
    EXPECT_TRUE(fs::exists(dir.file("A/A.kvproj"))) << "the old file stays";
    EXPECT_FALSE(fs::exists(dir.file("A/A.kvproj.lock"))) << "the old project is no longer open";
    EXPECT_TRUE(fs::exists(dir.file("B/B.kvproj.lock")));
    // The recent list is newest first: B, saved last, comes before A.
    EXPECT_EQ(GlobalAppState.recentProjects,
              (std::vector<std::string>{dir.file("B/B.kvproj"), dir.file("A/A.kvproj")}));
}

TEST_F(ProjectLife, AFailedSaveChangesOnlyTheStatusLine) {
    AppState& s = GlobalAppState;
    s.projectPath = dir.file("Old/Old.kvproj");
    s.lockFilePath = s.projectPath + ".lock";
    s.unsavedChanges = true;
    // A folder that is a file: neither the project's folder nor the file can be made.
    ASSERT_TRUE(test::WriteBytes(dir.file("blocker"), "x"));
    // "blocker" is a regular file, so blocker/Cut cannot be made; the status names the path the
    // save would have written, not the one typed.
    EXPECT_FALSE(SaveProject(dir.file("blocker/Cut.kvproj")));
    EXPECT_EQ(s.statusMessage, "Save failed \xE2\x80\x94 not a directory: " + dir.file("blocker/Cut/Cut.kvproj"));
    EXPECT_FLOAT_EQ(s.statusTime, 6.0f);
    EXPECT_EQ(s.projectPath, dir.file("Old/Old.kvproj"));
    EXPECT_EQ(s.lockFilePath, dir.file("Old/Old.kvproj.lock"));
    EXPECT_TRUE(s.unsavedChanges);
    // Nothing reaches the recent list, so a failed save cannot add an entry.
    EXPECT_TRUE(s.recentProjects.empty());

    s.statusMessage.clear();
    // An empty path returns false before anything is tried, leaving the status line as it was.
    EXPECT_FALSE(SaveProject(""));
    EXPECT_TRUE(s.statusMessage.empty()) << "an empty path is no save attempt";
}

TEST_F(ProjectLife, RecentProjectsKeepTenValidPathsNewestFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    };
    std::vector<std::string> eleven;
    for (int i = 1; i <= 11; ++i) eleven.push_back("/films/p" + std::to_string(i) + ".kvproj");
    // Reading the eleven paths backwards and taking ten gives p11 down to p2: newest first, with
    // p1, the oldest, dropped.
    const std::vector<std::string> lastTen(eleven.rbegin(), eleven.rbegin() + 10);
    const Case cases[] = {
        {"the same backslash path twice is one entry", {"C:\\f\\a.kvproj", "/b.kvproj", "C:\\f\\a.kvproj"},
         {"C:\\f\\a.kvproj", "/b.kvproj"}},
        {"an eleventh path drops the oldest", eleven, lastTen},
        {"no separator, empty or a control byte is ignored",
         {"/a.kvproj", "plain.kvproj", "", "/line\nfeed.kvproj", "/bell\x07.kvproj"}, {"/a.kvproj"}},
        {"a tab is allowed", {"/tab\there.kvproj"}, {"/tab\there.kvproj"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState& s = GlobalAppState;
        // The list is cleared per row, so each row's expectation depends only on its own
        // additions.
        s.recentProjects.clear();
        for (const std::string& path : c.added) s.AddRecentProject(path);
        EXPECT_EQ(s.recentProjects, c.expected);
    }
    AppState& s = GlobalAppState;
    s.recentMenuDirty = false;
    // "nowhere" has no path separator, so it is ignored and leaves the menu's dirty flag as it
    // was.
    s.AddRecentProject("nowhere");
    EXPECT_FALSE(s.recentMenuDirty) << "an ignored path leaves the menu";
    s.AddRecentProject("/somewhere.kvproj");
    EXPECT_TRUE(s.recentMenuDirty);
}

TEST_F(ProjectLife, TheLockHoldsTheProcessIdAndIsRememberedEvenUnwritten) {
    const std::string project = dir.file("x.kvproj");
    EXPECT_EQ(CrashLockPath(project), project + ".lock");
    EXPECT_FALSE(CrashLockExists(project));
    // Writing the lock also records its path in lockFilePath, which DeleteCrashLock later uses and
    // clears.
    WriteCrashLock(project);
    EXPECT_TRUE(CrashLockExists(project));
    EXPECT_EQ(test::ReadBytes(project + ".lock"), LockText());
    EXPECT_EQ(GlobalAppState.lockFilePath, project + ".lock");
    DeleteCrashLock();
    EXPECT_FALSE(CrashLockExists(project));
    EXPECT_TRUE(GlobalAppState.lockFilePath.empty());

    ASSERT_TRUE(test::WriteBytes(dir.file("file"), "x"));
    const std::string unwritable = dir.file("file/y.kvproj");
    // "file" is a regular file, so the lock cannot be written beneath it, yet its path is still
    // recorded.
    WriteCrashLock(unwritable);
    EXPECT_FALSE(CrashLockExists(unwritable));
    EXPECT_EQ(GlobalAppState.lockFilePath, unwritable + ".lock") << "remembered, so it is deleted at the end";
    DeleteCrashLock();
    EXPECT_TRUE(GlobalAppState.lockFilePath.empty());
}

// Each row is lock text and the values it must yield; start and boot default to 0 and empty for
// rows that name no process or whose lines are damaged.
TEST(CrashLockText, NamesAPositiveProcessIdOrNone) {
    struct Case {
        const char* text;
        long pid;
        std::uint64_t start = 0;
        const char* boot = "";
    };
    // Only a lowercase "pid=" first line with a positive decimal number that ends at its line
    // names a process; a negative number, trailing words, or a number too large to hold all give
    // 0.
    const Case cases[] = {
        {"pid=4242\n", 4242}, {"pid=4242", 4242},      {"pid=7\r\n", 7}, {"pid=0\n", 0},
        {"pid=-5\n", 0},      {"pid=12 and more", 0}, {"pid=", 0},      {"", 0},
        {"PID=3\n", 0},       {"pid=99999999999999999999999\n", 0},
        // The lines that name the very process, as this program writes them.
        {"pid=4242\nstart=991\nboot=6b1f-22\n", 4242, 991, "6b1f-22"},
        {"pid=7\r\nstart=12\r\nboot=b\r\n", 7, 12, "b"},
        // A later program's extra line, or a damaged one, is passed over.
        {"pid=9\nseat=2\nstart=5\n", 9, 5},
        {"pid=9\nstart=5x\nboot=two words\n", 9},
        {"pid=9\nstart=-5\nboot=\n", 9},
        // The id must come first: without it the text is no lock.
        {"start=5\npid=3\n", 0},
        {"pid=0\nstart=5\nboot=b\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CrashLockProcessId(c.text), c.pid);
        const CrashLockHolder lock = ReadCrashLockText(c.text);
        EXPECT_EQ(lock.pid, c.pid);
        // When the id is 0 the other fields must be empty too: "pid=0\nstart=5\nboot=b\n" yields
        // 0, 0 and "".
        EXPECT_EQ(lock.startTicks, c.pid > 0 ? c.start : 0u);
        EXPECT_EQ(lock.bootId, c.pid > 0 ? c.boot : "");
    }
}

TEST_F(ProjectLife, BackupNamesSitInTheProjectsBackupsFolder) {
    // Backups go in a Backups folder beside the project file, named stem, ".backup", slot number,
    // ".kvproj"; only the last extension is dropped, so Chase.v2 keeps its ".v2".
    EXPECT_EQ(BackupPath("/f/Chase/Chase.kvproj", 1), "/f/Chase/Backups/Chase.backup1.kvproj");
    EXPECT_EQ(BackupPath("/f/Chase/Chase.v2.kvproj", 12), "/f/Chase/Backups/Chase.v2.backup12.kvproj");
    const std::string longStem(300, 's');
    const std::string name = fs::path(BackupPath("/f/" + longStem + ".kvproj", 1)).filename().string();
    // A 300-byte stem is cut to 240 bytes, and 240 plus the 15 bytes of ".backup1.kvproj" is 255.
    EXPECT_EQ(name, longStem.substr(0, 240) + ".backup1.kvproj") << "the stem is cut, the slot kept";
    // Two-byte characters: the cut never splits one.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    const std::string wideName = fs::path(BackupPath("/f/" + wide + ".kvproj", 12)).filename().string();
    // Slot 12's suffix ".backup12.kvproj" takes 16 bytes, leaving room for 239; since each
    // appended unit is two bytes, 239 would split one, so the cut falls at 238, giving 254.
    EXPECT_EQ(wideName, wide.substr(0, 238) + ".backup12.kvproj");
}

TEST_F(ProjectLife, ANameNearTheLimitKeepsFiveDistinctBackups) {
    AppState& s = GlobalAppState;
    // A 250-byte project file name, the longest stem that fits with ".kvproj" close to it.
    const std::string stem(250 - 7, 'n');
    const std::string project = dir.file(stem + "/" + stem + ".kvproj");
    s.projectPath = project;
    // Six auto-saves into five slots: slot 1 holds the newest, so after save 6 slot 1 reads
    // "backup 6" and slot 5 reads "backup 2", hence 7 - slot below. Standard output is captured
    // only to keep the save's printing out of the test log.
    for (int k = 1; k <= 6; ++k) {
        s.projectDescription = "backup " + std::to_string(k);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(AutoSaveProject(project)) << k;
        testing::internal::GetCapturedStdout();
    }
    std::set<std::string> names;
    // The folder of slot 1 is the Backups folder; exactly five regular files there means no
    // leftover file beyond the five slots, although the names all share one long stem.
    for (const auto& entry : fs::directory_iterator(fs::path(BackupPath(project, 1)).parent_path())) {
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 5u);
    for (int slot = 1; slot <= 5; ++slot) {
        test::SavedProjectState read;
        ASSERT_TRUE(read.Open(BackupPath(project, slot)).ok) << slot;
        EXPECT_EQ(read.description, "backup " + std::to_string(7 - slot));
        // Every slot name stays within 255 bytes, the common limit for one file name.
        EXPECT_LE(fs::path(BackupPath(project, slot)).filename().string().size(), 255u);
    }
}


}  // namespace
}  // namespace korvel
