// Staying within what opens again, and files that read only in part.
#include <gtest/gtest.h>

#include "project/project_life_fixture.h"

namespace korvel {
namespace {

using namespace lifetest;

// [SECTION] Staying within what opens again

// What is saved must open again. The reader's bounds are lowered so that a
// few events cross them: a save or an auto-save of a project the reader
// would refuse writes nothing, the earlier file stays, and the status says
// what to do; at the bounds exactly it saves and opens.
TEST_F(ProjectLife, ASaveTheReaderWouldRefuseKeepsTheEarlierFile) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    CurrentProject.events.resize(3);
    ASSERT_TRUE(SaveProject(path));
    const std::string earlier = test::ReadBytes(path);
    CurrentProject.events.resize(10);
    CurrentProject.results.resize(4);
    // Each case saves over the file again, as another project would.
    s.platformHooks.askQuestion = [](const std::string&, const std::vector<std::string>&, int) { return 0; };
    // The text the larger project saves as: its size bounds the file case.
    ASSERT_TRUE(SaveProject(dir.file("Probe/Probe.kvproj")));
    const std::uint64_t textBytes = fs::file_size(dir.file("Probe/Probe.kvproj"));
    const std::uint64_t listBytes = ProjectListBytes(10, 4);

    struct Case {
        const char* name;
        ProjectReadLimits limits;
        std::string reason;  // empty: saved
    };
    const Case cases[] = {
        {"one byte over the memory budget", {.memoryBytes = listBytes - 1},
         "10 events and 4 layers would need about 1 MB to open; at most 1 MB"},
        {"one byte over the file limit", {.fileBytes = textBytes - 1},
         "the file would be " + std::to_string(textBytes) + " bytes; at most " + std::to_string(textBytes - 1) +
             " open"},
        {"at both bounds", {.fileBytes = textBytes, .memoryBytes = listBytes}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::WriteBytes(path, earlier));
        fs::remove_all(dir.file("Film/Backups"));
        ProjectLifeHooks.readLimits = c.limits;
        s.unsavedChanges = true;
        testing::internal::CaptureStdout();
        const bool saved = SaveProject(path);
        const bool backedUp = AutoSaveProject(path);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.reason.empty()) {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(backedUp);
            ASSERT_TRUE(OpenProject(path)) << s.statusMessage;
            EXPECT_EQ(CurrentProject.events.size(), 10u);
            EXPECT_EQ(CurrentProject.results.size(), 4u);
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_FALSE(backedUp);
        EXPECT_EQ(test::ReadBytes(path), earlier) << "the last file that opens stays";
        EXPECT_FALSE(fs::exists(BackupPath(path, 1)));
        EXPECT_FALSE(fs::exists(BackupPath(path, 0)));
        EXPECT_NE(printed.find("[Project] Not saved: " + c.reason + "\n"), std::string::npos) << printed;
        EXPECT_EQ(s.statusMessage, "Not backed up: " + c.reason + ". Delete events or layers, then save again");
        EXPECT_TRUE(s.unsavedChanges);
        s.statusMessage.clear();
        ASSERT_FALSE(SaveProject(path));
        EXPECT_EQ(s.statusMessage, "Not saved: " + c.reason + ". Delete events or layers, then save again");
    }
}

// Expected rooms are worked out by hand from the bounds: an event costs its
// record in memory and 4096 bytes of allowed text, a layer its record and
// 1024 bytes. The project holds 4 events and 2 layers: 18432 bytes of text.
TEST_F(ProjectLife, TheRoomForEventsStopsAtTheFirstBoundReached) {
    CurrentProject.events.resize(4);
    CurrentProject.results.resize(2);
    constexpr std::uint64_t E = sizeof(Event);
    constexpr std::uint64_t L = sizeof(LayerResult);
    constexpr std::uint64_t used = 4 * E + 2 * L;
    constexpr std::uint64_t text = 4 * 4096 + 2 * 1024;
    struct Case {
        const char* name;
        ProjectReadLimits limits;
        std::size_t layersEach;
        std::size_t room;
    };
    const Case cases[] = {
        {"memory for six more", {.memoryBytes = used + 6 * E}, 0, 6},
        {"memory one byte short of six", {.memoryBytes = used + 6 * E - 1}, 0, 5},
        {"memory one byte short of seven", {.memoryBytes = used + 7 * E - 1}, 0, 6},
        {"memory for one", {.memoryBytes = used + E}, 0, 1},
        {"memory short of one", {.memoryBytes = used + E - 1}, 0, 0},
        {"no memory left", {.memoryBytes = used}, 0, 0},
        {"memory already over", {.memoryBytes = used - 1}, 0, 0},
        {"memory for three with a layer each", {.memoryBytes = used + 3 * (E + L)}, 1, 3},
        {"memory one byte short of three with a layer each", {.memoryBytes = used + 3 * (E + L) - 1}, 1, 2},
        {"text for two more", {.fileBytes = text + 2 * 4096}, 0, 2},
        {"text one byte short of two", {.fileBytes = text + 2 * 4096 - 1}, 0, 1},
        {"text one byte short of three", {.fileBytes = text + 3 * 4096 - 1}, 0, 2},
        {"text for three with two layers each", {.fileBytes = text + 3 * (4096 + 2 * 1024)}, 2, 3},
        {"text one byte short of three with two layers each", {.fileBytes = text + 3 * (4096 + 2 * 1024) - 1}, 2, 2},
        {"no text left", {.fileBytes = text}, 0, 0},
        {"text already over", {.fileBytes = 1024}, 0, 0},
        {"memory the tighter", {.fileBytes = text + 5 * 4096, .memoryBytes = used + 3 * E}, 0, 3},
        {"text the tighter", {.fileBytes = text + 3 * 4096, .memoryBytes = used + 5 * E}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectLifeHooks.readLimits = c.limits;
        EXPECT_EQ(ProjectRoomForEvents(CurrentProject, c.layersEach), c.room);
    }
    // At the real bounds (1 GiB of text, 2 GiB of memory) a default event's
    // text is the tighter one: 2^30 / 4096 events.
    static_assert(E < 8192, "at the real bounds memory would be the tighter");
    ProjectLifeHooks.readLimits = {};
    CurrentProject = Project();
    EXPECT_EQ(ProjectRoomForEvents(CurrentProject), 262144u);
}

// A project file that reads only in part, with no crash lock or newer than
// its backups: three auto-saves of the part once rotated every whole backup
// away. The newest whole backup is taken when it holds more than the part,
// else kept aside under a name the rotation never touches.
TEST_F(ProjectLife, APartlyReadFileKeepsTheNewestWholeVersionThroughThreeAutoSaves) {
    struct Case {
        const char* name;
        bool crashLock;      // a lock of an ended run, older than the file
        bool fileHoldsMore;  // the part read holds more events than the backup
    };
    const Case cases[] = {
        {"no crash lock, the backup holds more", false, false},
        {"a damaged file newer than the backups, the backup holds more", true, false},
        {"no crash lock, the part holds more", false, true},
        {"a damaged file newer than the backups, the part holds more", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        fs::remove_all(dir.file("Film"));
        AppState& s = GlobalAppState;
        s.maxBackups = 3;
        const std::string path = dir.file("Film/Film.kvproj");
        ASSERT_TRUE(Holding(13, "whole").Save(BackupPath(path, 1)));
        ASSERT_TRUE(Holding(12, "older").Save(BackupPath(path, 2)));
        Age(BackupPath(path, 1), std::chrono::seconds(120));
        Age(BackupPath(path, 2), std::chrono::seconds(180));
        ASSERT_TRUE(Holding(c.fileHoldsMore ? 40 : 20, "file").Save(path));
        const std::string whole = test::ReadBytes(path);
        const std::string cut = whole.substr(0, whole.size() * (c.fileHoldsMore ? 3 : 1) / 4);
        ASSERT_TRUE(test::WriteBytes(path, cut));
        if (c.crashLock) {
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::size_t opened = CurrentProject.events.size();
        const std::string status = s.statusMessage;
        for (int i = 0; i < 3; ++i) {
            s.projectDescription = "after auto-save " + std::to_string(i + 1);
            s.unsavedChanges = true;
            ASSERT_TRUE(AutoSaveProject(path));
        }
        testing::internal::GetCapturedStdout();

        std::string newestWhole;  // where the 13 events are after the auto-saves
        if (c.fileHoldsMore) {
            EXPECT_GT(opened, 13u);
            const std::string kept = dir.file("Film/Backups/Film.backup1.kept.kvproj");
            EXPECT_EQ(status, "Opened a damaged file (it ends early); the original is kept at the next save; "
                              "the newest whole backup is kept as " +
                                  kept);
            newestWhole = kept;
        } else {
            EXPECT_EQ(status, "Recovered from backup: the project file reads only in part (it ends early) and "
                              "the backup holds more");
            EXPECT_EQ(opened, 13u);
            EXPECT_EQ(s.projectDescription.rfind("after", 0), 0u);
            EXPECT_TRUE(s.unsavedChanges) << "the recovered work is not in the file yet";
            newestWhole = BackupPath(path, 1);
        }
        test::SavedProjectState read;
        const ProjectLoadResult result = read.Open(newestWhole);
        ASSERT_TRUE(result.ok);
        EXPECT_TRUE(result.damage.empty());
        EXPECT_EQ(read.project.events.size(), 13u);
        if (c.fileHoldsMore) {
            EXPECT_EQ(read.description, "whole");
        }
        // The part read is not lost either: the first save keeps it aside.
        ASSERT_TRUE(SaveProject(path));
        EXPECT_EQ(test::ReadBytes(path + ".damaged"), cut);
    }
}

TEST_F(ProjectLife, AMissingVideoIsAskedForOnce) {
    struct Case {
        const char* name;
        std::string chosen;
        std::string expected;
    };
    test::SavedProjectState file;
    file.videoPath = dir.file("gone.mov");
    file.videoStartTime = 2.5f;
    const std::string path = dir.file("Film/Film.kvproj");
    ASSERT_TRUE(file.Save(path));
    const Case cases[] = {
        {"a file chosen", "/films/found.mov", "/films/found.mov"},
        {"cancelled: the stored path stays", "", dir.file("gone.mov")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        int asked = 0;
        GlobalAppState.platformHooks.openVideoDialog = [&] {
            ++asked;
            return c.chosen;
        };
        ASSERT_TRUE(OpenProject(path));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(GlobalAppState.pendingVideoPath, c.expected);
        EXPECT_FLOAT_EQ(GlobalAppState.pendingVideoStart, 2.5f);
        EXPECT_TRUE(GlobalAppState.videoPath.empty());
    }
}


}  // namespace
}  // namespace korvel
