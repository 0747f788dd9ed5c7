// Auto-save, the rotation of backups and the auto-save tick.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "project/file_io.h"
#include "project/project_life_fixture.h"
#include "project/project_life_steps.h"

namespace korvel {
namespace {

using namespace lifetest;

// [SECTION] Backups and the auto-save tick

TEST_F(ProjectLife, RotationMakesRoomForANewSlotOne) {
    struct Case {
        const char* name;
        std::int32_t count;
        std::vector<int> present;  // slots holding "slot N" before
        std::vector<std::string> after;  // slots 1..5 after, "" for none
    };
    const Case cases[] = {
        {"five full slots", 5, {1, 2, 3, 4, 5}, {"", "slot 1", "slot 2", "slot 3", "slot 4"}},
        {"a count of 0 rotates nothing", 0, {1, 2}, {"slot 1", "slot 2", "", "", ""}},
        {"a count of 1 deletes slot 1 and those above", 1, {1, 2}, {"", "", "", "", ""}},
        {"a gap is carried along", 3, {1, 3}, {"", "slot 1", "", "", ""}},
        {"slots past a lowered count go", 3, {1, 2, 3, 4, 5}, {"", "slot 1", "slot 2", "", ""}},
        {"a gap below the slots past the count", 2, {1, 4, 5}, {"", "slot 1", "", "", ""}},
    };
    const std::string project = dir.file("Film/Film.kvproj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        for (int slot : c.present) ASSERT_TRUE(test::WriteBytes(BackupPath(project, slot), "slot " + std::to_string(slot)));
        RotateProjectBackups(project, c.count);
        for (int slot = 1; slot <= 5; ++slot) {
            EXPECT_EQ(test::ReadBytes(BackupPath(project, slot)), c.after[static_cast<std::size_t>(slot - 1)]) << slot;
        }
    }
    RotateProjectBackups("", 5);  // nothing to do, nothing thrown
}

TEST_F(ProjectLife, AutoSaveWritesSlotOneAndLeavesTheProjectChanged) {
    AppState& s = GlobalAppState;
    const std::string project = WriteProject("Film/Film.kvproj", "saved");
    const std::string before = test::ReadBytes(project);
    for (int slot = 1; slot <= 5; ++slot) ASSERT_TRUE(test::WriteBytes(BackupPath(project, slot), "slot " + std::to_string(slot)));
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    s.projectPath = project;
    s.projectDescription = "changed since";
    s.unsavedChanges = true;
    s.autoSaveInterval = 1.0f;

    testing::internal::CaptureStdout();
    AutoSaveTick(s, 0.4);
    AutoSaveTick(s, 0.4);
    EXPECT_TRUE(s.statusMessage.empty());
    AutoSaveTick(s, 0.4);
    const std::string printed = testing::internal::GetCapturedStdout();

    const std::string backup = BackupPath(project, 1);
    EXPECT_NE(printed.find("[AutoSave] Backed up to slot 1 (" + backup + ")\n"), std::string::npos) << printed;
    EXPECT_EQ(s.statusMessage, "Auto-saved (backup)");
    EXPECT_FLOAT_EQ(s.statusTime, 2.0f);
    EXPECT_EQ(s.autoSaveElapsed, 0.0);
    EXPECT_TRUE(s.unsavedChanges) << "the project file is still older than the project";
    EXPECT_EQ(test::ReadBytes(project), before);
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 2)), "slot 1");
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 5)), "slot 4");
    test::SavedProjectState read;
    ASSERT_TRUE(read.Open(backup).ok);
    EXPECT_EQ(read.description, "changed since");
    EXPECT_EQ(test::ReadBytes(project + ".lock"), LockText());

    // With no rotation slot 1 is replaced in place.
    s.maxBackups = 0;
    s.projectDescription = "later";
    ASSERT_TRUE(AutoSaveProject(project));
    ASSERT_TRUE(read.Open(backup).ok);
    EXPECT_EQ(read.description, "later");
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 2)), "slot 1");
}

TEST_F(ProjectLife, AFailedBackupSaysSoAndWaitsAnotherInterval) {
    AppState& s = GlobalAppState;
    const std::string project = WriteProject("Film/Film.kvproj", "saved");
    // "Backups" is a file: the folder cannot be made, the write fails.
    ASSERT_TRUE(test::WriteBytes(dir.file("Film/Backups"), "not a folder"));
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    s.projectPath = project;
    s.unsavedChanges = true;
    s.autoSaveInterval = 1.0f;
    AutoSaveTick(s, 1.5);
    EXPECT_EQ(s.statusMessage.rfind("Not backed up: ", 0), 0u) << s.statusMessage;
    EXPECT_EQ(s.autoSaveElapsed, 0.0);
    EXPECT_FALSE(CrashLockExists(project));
    EXPECT_FALSE(AutoSaveProject(""));
}

// The disk fills up: auto-saves fail part-way through their write. Three
// failures and then one success, in a child whose files may not grow past a
// few kilobytes until the last attempt.
TEST_F(ProjectLife, FailedAutoSavesRotateNothingAway) {
    AppState& s = GlobalAppState;
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    s.projectPath = path;
    s.maxBackups = 3;
    testing::internal::CaptureStdout();
    for (const char* description : {"b3", "b2", "b1"}) {
        s.projectDescription = description;
        ASSERT_TRUE(AutoSaveProject(path));
    }
    testing::internal::GetCapturedStdout();
    // Large enough that its text does not fit the limit below.
    CurrentProject.events.resize(400);
    for (Event& event : CurrentProject.events) CopyText(event.keywords, std::string(100, 'k'));

    const test::ChildOutcome child = test::RunInChild([&] {
        if (!std::freopen("/dev/null", "w", stdout)) return 10;
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
        const rlimit full = limit;
        limit.rlim_cur = 4096;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
        for (int attempt = 0; attempt < 3; ++attempt) {
            s.projectDescription = "failed " + std::to_string(attempt);
            if (AutoSaveProject(path)) return 20 + attempt;
        }
        if (setrlimit(RLIMIT_FSIZE, &full) != 0) return 13;
        s.projectDescription = "new";
        return AutoSaveProject(path) ? 0 : 30;
    });
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.exitCode, 0);
    const char* expected[] = {"new", "b1", "b2"};
    for (int slot = 1; slot <= 3; ++slot) {
        test::SavedProjectState read;
        ASSERT_TRUE(read.Open(BackupPath(path, slot)).ok) << slot;
        EXPECT_EQ(read.description, expected[slot - 1]) << slot;
    }
    EXPECT_FALSE(fs::exists(BackupPath(path, 0))) << "nothing left under the new backup's own name";
    EXPECT_FALSE(fs::exists(BackupPath(path, 4)));

    // After a crash the newest whole backup is the one recovered.
    Age(path, std::chrono::seconds(60));
    ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.projectDescription, "new");
    EXPECT_EQ(s.statusMessage, "Recovered from backup");
}

TEST_F(ProjectLife, ALoweredBackupCountLeavesNoSlotAboveIt) {
    AppState& s = GlobalAppState;
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    for (int slot = 1; slot <= 5; ++slot) ASSERT_TRUE(test::WriteBytes(BackupPath(path, slot), "slot " + std::to_string(slot)));
    s.projectPath = path;
    s.maxBackups = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::ReadBytes(BackupPath(path, 2)), "slot 1");
    for (int slot = 3; slot <= 5; ++slot) EXPECT_FALSE(fs::exists(BackupPath(path, slot))) << slot;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(BackupPath(path, 1)).parent_path())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 2u);
}


TEST_F(ProjectLife, KeptBackupsAreRotatedLikeTheSlots) {
    const std::string path = dir.file("Film/Film.kvproj");
    const fs::path backups = fs::path(BackupPath(path, 1)).parent_path();
    const std::vector<std::string> kept = {"Film.backup1.kept.kvproj", "Film.backup1.kept-2.kvproj",
                                           "Film.backup2.kept.kvproj", "Film.backup1.kept-3.kvproj",
                                           "Film.backup1.kept-4.kvproj"};
    // Oldest first; the others are no kept backups of this project.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(test::WriteBytes((backups / kept[i]).string(), "{}"));
        Age((backups / kept[i]).string(), std::chrono::seconds(600 - 60 * static_cast<int>(i)));
    }
    const std::vector<std::string> others = {"Film.backup1.kvproj", "Other.backup1.kept.kvproj",
                                             "Film.backup1.kept-x.kvproj", "Film.kept.kvproj"};
    for (const std::string& name : others) ASSERT_TRUE(test::WriteBytes((backups / name).string(), "{}"));

    RotateKeptBackups(path, 3, (backups / kept[0]).string());
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert({kept[0], kept[3], kept[4]});  // the one just kept, then the newest
    EXPECT_EQ(TreeOf(backups), expected);
}

// A recovered project is unchanged until edited: its auto-save would write
// slot 1 again and push the oldest history out, crash after crash.
TEST_F(ProjectLife, AnAutoSaveOfWhatSlotOneHoldsRotatesNothing) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Film")));
    const std::string path = s.projectPath;
    testing::internal::CaptureStdout();
    for (std::size_t events : {2u, 3u}) {
        CurrentProject.events.resize(events);
        s.unsavedChanges = true;
        ASSERT_TRUE(AutoSaveProject(path));
    }
    // The run ends without a clean close.
    DeleteCrashLock();
    ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));
    Age(path, std::chrono::seconds(60));
    NewProject();
    ASSERT_TRUE(OpenProject(path));
    ASSERT_EQ(s.statusMessage, "Recovered from backup");
    const std::string slotOne = test::ReadBytes(BackupPath(path, 1));
    const std::string slotTwo = test::ReadBytes(BackupPath(path, 2));
    EXPECT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::ReadBytes(BackupPath(path, 1)), slotOne);
    EXPECT_EQ(test::ReadBytes(BackupPath(path, 2)), slotTwo);
    EXPECT_FALSE(fs::exists(BackupPath(path, 3))) << "nothing moved up";
    EXPECT_FALSE(fs::exists(BackupPath(path, 0)));
    EXPECT_TRUE(CrashLockExists(path));
}

// Each recovery that finds the file saved since its backup keeps that backup
// aside; those copies are rotated as the slots are, not left to pile up.
TEST_F(ProjectLife, KeptBackupsOfRecoveriesStayAsManyAsTheSlots) {
    AppState& s = GlobalAppState;
    s.maxBackups = 3;
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Film")));
    const std::string path = s.projectPath;
    const fs::path backups = fs::path(BackupPath(path, 1)).parent_path();
    std::vector<std::string> keptNames;
    testing::internal::CaptureStdout();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // This window's unsaved work goes to a backup; then another window
        // saves the file, and this run ends without a clean close.
        CurrentProject.events.resize(10 + static_cast<std::size_t>(round));
        s.unsavedChanges = true;
        ASSERT_TRUE(AutoSaveProject(path));
        test::SavedProjectState theirs = Holding(round + 1, "theirs " + std::to_string(round));
        ASSERT_TRUE(theirs.Save(path));
        Age(path, std::chrono::seconds(60));
        DeleteCrashLock();
        ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));
        NewProject();
        ASSERT_TRUE(OpenProject(path));
        ASSERT_EQ(s.projectDescription, "theirs " + std::to_string(round));
        const std::size_t at = s.statusMessage.rfind(" is kept as ");
        ASSERT_NE(at, std::string::npos) << s.statusMessage;
        // The kept backups of earlier rounds are named after it.
        const std::size_t end = s.statusMessage.find("; ", at);
        keptNames.push_back(fs::path(s.statusMessage.substr(at + 12, end - at - 12)).filename().string());
    }
    testing::internal::GetCapturedStdout();
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(backups)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".kept") != std::string::npos) kept.insert(name);
    }
    EXPECT_EQ(kept, std::set<std::string>(keptNames.end() - 3, keptNames.end())) << "the three newest";
}


// [SECTION] Backups a kill left unfinished

// A window killed while it wrote a backup leaves the backup's temporary (whole
// when the kill came after its last byte, before the rename) and those of the
// sounds copied for it. The next open of the project takes a whole one up as
// the backup it was to become, where no other window may write that slot, and
// clears the rest; a running window's temporaries are its work in progress.
class UnfinishedBackups : public ProjectLife {
protected:
    void SetUp() override {
        ProjectLife::SetUp();
        live_ = test::StartChild([]() -> int {
            for (;;) pause();
        });
    }
    void TearDown() override {
        kill(live_, SIGKILL);
        test::WaitForChild(live_);
        ProjectLife::TearDown();
    }

    // The id of a process that has ended: StaleLockText's.
    static std::string EndedPid() {
        const std::string lock = StaleLockText();
        return lock.substr(4, lock.find('\n') - 4);
    }
    // The id of a second process that has ended: another killed window.
    static std::string SecondEndedPid() {
        static const pid_t ended = test::StartChild([] { return 0; });
        static const bool reaped = test::WaitForChild(ended).exited;
        EXPECT_TRUE(reaped);
        return std::to_string(ended);
    }
    // A backup at `where` holding `description`, noted as written by the
    // window `pid` from the file's version `version`.
    static void WriteBackupBy(const std::string& where, const std::string& description, const std::string& pid,
                              const std::string& version) {
        CrashLockHolder writer;
        writer.pid = std::stol(pid);
        test::SavedProjectState file;
        file.description = description;
        ProjectSaveRequest request = file.Request();
        request.backupOf = life::BackupNoteText(version, writer);
        ASSERT_TRUE(WriteProjectFile(where, request));
    }
    // The bytes of a project file holding `description`.
    std::string ProjectBytes(const std::string& description) {
        const std::string scratch = WriteProject("scratch.kvproj", description);
        std::string bytes = test::ReadBytes(scratch);
        fs::remove(scratch);
        return bytes;
    }
    // Each case's project: "Film/Film.kvproj" holding "file", in a folder
    // holding nothing else, with the globals as at the start.
    std::string FreshFilm() {
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        return WriteProject("Film/Film.kvproj", "file");
    }
    // The ".tmp-" files below `folder`, by their names there.
    static std::set<std::string> Temporaries(const fs::path& folder) {
        std::set<std::string> names;
        for (const std::string& name : TreeOf(folder))
            if (name.find(".tmp-") != std::string::npos) names.insert(name);
        return names;
    }

    pid_t live_ = -1;
};

TEST_F(UnfinishedBackups, TheNextOpenTakesUpAWholeOneAndClearsTheRest) {
    enum Backup { kNone, kWhole, kCut };
    enum Lock { kEnded, kOtherFirst, kOtherAfterThisRun };  // who the lock names
    enum SlotZero { kFree, kNewer, kOlder };  // another backup in slot 0, written after or before the temporary
    struct Case {
        const char* name;
        Backup backup;           // the killed window's new backup, left as a temporary
        bool sound;              // a sound copy for it cut short in Backups/Audio
        SlotZero slotZero;
        Lock lock;
        const char* description; // what the open reads
        bool keptAside;          // the whole temporary kept aside (and named, unless it is read)
        const char* slotZeroAfter;  // what slot 0 holds after the open; null: nothing
    };
    const Case cases[] = {
        {"a whole backup", kWhole, true, kFree, kEnded, "unfinished", false, "unfinished"},
        {"a backup cut short", kCut, true, kFree, kEnded, "file", false, nullptr},
        {"only a sound cut short", kNone, true, kFree, kEnded, "file", false, nullptr},
        {"a whole backup, slot 0 taken since", kWhole, false, kNewer, kEnded, "slot zero", true, "slot zero"},
        {"a whole backup, slot 0 taken before it", kWhole, false, kOlder, kEnded, "unfinished", true, "slot zero"},
        {"a whole backup while another window runs", kWhole, true, kFree, kOtherFirst, "file", true, nullptr},
        {"a whole backup while another window runs beside this one", kWhole, true, kFree, kOtherAfterThisRun,
         "file", true, nullptr},
    };
    const std::string ended = EndedPid();
    const std::string live = std::to_string(live_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshFilm();
        const std::string slotZero = BackupPath(path, 0);
        const fs::path backups = fs::path(slotZero).parent_path();
        const std::string whole = ProjectBytes("unfinished");
        const std::string temp = slotZero + ".tmp-" + ended + "-7";
        if (c.backup == kWhole) ASSERT_TRUE(test::WriteBytes(temp, whole));
        if (c.backup == kCut) ASSERT_TRUE(test::WriteBytes(temp, whole.substr(0, whole.size() / 2)));
        if (c.sound) ASSERT_TRUE(test::WriteBytes((backups / "Audio/rain.wav.tmp-").string() + ended + "-3", "RIFF"));
        if (c.slotZero != kFree) ASSERT_TRUE(test::WriteBytes(slotZero, ProjectBytes("slot zero")));
        if (c.slotZero == kOlder) Age(slotZero, std::chrono::seconds(30));
        // A running window's writes in progress, of a backup and of a sound.
        const std::set<std::string> running = {"Film.backup0.kvproj.tmp-" + live + "-1",
                                               "Audio/rain.wav.tmp-" + live + "-2"};
        for (const std::string& name : running) ASSERT_TRUE(test::WriteBytes((backups / name).string(), "{"));
        Age(path, std::chrono::seconds(60));
        const std::string lock = c.lock == kEnded       ? StaleLockText()
                                 : c.lock == kOtherFirst ? "pid=" + live + "\nalso=" + ended + " 0 -\n"
                                                         : LockText() + "also=" + live + " 0 -\n";
        ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), lock));

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::string printed = testing::internal::GetCapturedStdout();
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectDescription, c.description) << printed;
        EXPECT_EQ(Temporaries(backups), running) << "the leftovers are cleared, a running window's stay";
        // A backup cut short is no one's work: never taken up as a slot.
        EXPECT_EQ(fs::exists(slotZero), c.slotZeroAfter != nullptr);
        if (c.slotZeroAfter != nullptr) {
            EXPECT_EQ(test::ReadBytes(slotZero), ProjectBytes(c.slotZeroAfter));
        }
        const std::string kept = (backups / "Film.backup0.kept.kvproj").string();
        EXPECT_EQ(fs::exists(kept), c.keptAside);
        const bool read = std::string(c.description) == "unfinished";
        if (c.keptAside) EXPECT_EQ(test::ReadBytes(kept), whole);
        if (c.keptAside && !read)
            EXPECT_NE(s.statusMessage.find(" is kept as " + kept), std::string::npos) << s.statusMessage;
        if (read) EXPECT_EQ(s.statusMessage, "Recovered from backup") << "what was read is not named as kept";
        if (read && !c.keptAside) {
            EXPECT_NE(printed.find("[Recovery] Took up the unfinished backup " + temp + " as " + slotZero),
                      std::string::npos)
                << printed;
        }
    }
}

// A killed window's whole unfinished backup kept aside while slot 0 was
// taken is its newest work: a later recovery weighs it with slot 0 and the
// slots by the window that wrote it and by age, as it weighs them.
TEST_F(UnfinishedBackups, ALaterRecoveryReadsTheOneKeptAside) {
    struct Stored {
        const char* name;    // in the Backups folder
        const char* holds;   // its description
        bool byEnded;        // written by the window the lock names as ended; else by a running one
        int age;             // seconds before now
        bool ofAnEarlierSave = false;  // made from the file before its last save
    };
    struct Case {
        const char* name;
        std::vector<Stored> stored;
        const char* description;  // what the open reads
        const char* alsoKept = nullptr;  // a kept backup not read, named after what was
    };
    const Case cases[] = {
        {"kept aside beside an older slot 1",
         {{"Film.backup0.kept.kvproj", "killed in its write", true, 10}, {"Film.backup1.kvproj", "slot 1", true, 30}},
         "killed in its write"},
        {"kept aside alone", {{"Film.backup0.kept.kvproj", "killed in its write", true, 10}}, "killed in its write"},
        {"the newer of two kept aside",
         {{"Film.backup0.kept.kvproj", "older kill", true, 20}, {"Film.backup0.kept-2.kvproj", "newer kill", true, 10}},
         "newer kill", "Film.backup0.kept.kvproj"},
        {"kept aside after slot 0 was written",
         {{"Film.backup0.kept.kvproj", "killed in its write", true, 10}, {"Film.backup0.kvproj", "slot 0", true, 20}},
         "killed in its write"},
        {"slot 0 written after the one kept aside",
         {{"Film.backup0.kept.kvproj", "killed in its write", true, 20}, {"Film.backup0.kvproj", "slot 0", true, 10}},
         "slot 0", "Film.backup0.kept.kvproj"},
        {"kept aside before the file was saved again",
         {{"Film.backup0.kept.kvproj", "killed in its write", true, 10, true}},
         "file"},
        {"kept aside of a window the lock does not name",
         {{"Film.backup0.kept.kvproj", "another window's", false, 10}, {"Film.backup1.kvproj", "slot 1", true, 30}},
         "slot 1", "Film.backup0.kept.kvproj"},
    };
    const std::string ended = EndedPid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshFilm();
        Age(path, std::chrono::seconds(60));
        const fs::path backups = fs::path(BackupPath(path, 1)).parent_path();
        fs::create_directories(backups);
        for (const Stored& stored : c.stored) {
            CrashLockHolder writer;
            writer.pid = stored.byEnded ? std::stol(ended) : static_cast<long>(live_);
            test::SavedProjectState file;
            file.description = stored.holds;
            ProjectSaveRequest request = file.Request();
            const std::string version = stored.ofAnEarlierSave ? "12 00000000000000ab" : SavedVersionText(path);
            request.backupOf = life::BackupNoteText(version, writer);
            const std::string where = (backups / stored.name).string();
            ASSERT_TRUE(WriteProjectFile(where, request));
            Age(where, std::chrono::seconds(stored.age));
        }
        ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::string printed = testing::internal::GetCapturedStdout();
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectDescription, c.description) << printed;
        if (std::string(c.description) != "file") {
            EXPECT_EQ(s.statusMessage, c.alsoKept == nullptr ? std::string("Recovered from backup")
                                                             : "Recovered from backup; also kept aside: " +
                                                                   (backups / c.alsoKept).string());
        } else {
            EXPECT_NE(s.statusMessage.find(" is kept as " + (backups / "Film.backup0.kept.kvproj").string()),
                      std::string::npos)
                << s.statusMessage;
        }
        // Out of the rotation's reach already: never kept a second time.
        for (const std::string& name : TreeOf(backups))
            EXPECT_EQ(name.find(".kept.kept"), std::string::npos) << name;
    }
}

// A window's auto-save writes slot 0 itself: a whole backup a killed window
// left for it is kept aside first, not deleted with the leftovers.
TEST_F(UnfinishedBackups, AnAutoSaveKeepsAKilledWindowsWholeBackup) {
    AppState& s = GlobalAppState;
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    const std::string slotZero = BackupPath(path, 0);
    const fs::path backups = fs::path(slotZero).parent_path();
    const std::string whole = ProjectBytes("unfinished");
    ASSERT_TRUE(test::WriteBytes(slotZero + ".tmp-" + EndedPid() + "-7", whole));
    ASSERT_TRUE(test::WriteBytes((backups / "Audio/rain.wav.tmp-").string() + EndedPid() + "-3", "RIFF"));
    s.projectPath = path;
    s.projectDescription = "this window";
    s.unsavedChanges = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::ReadBytes((backups / "Film.backup0.kept.kvproj").string()), whole);
    EXPECT_TRUE(Temporaries(backups).empty());
    test::SavedProjectState read;
    ASSERT_TRUE(read.Open(BackupPath(path, 1)).ok);
    EXPECT_EQ(read.description, "this window");
}

// A killed window's whole backup that cannot be kept aside (every name
// beside the slots refused) is its only copy of that work: the open leaves
// it where it is, the auto-save (whose write of slot 0 would clear it) is
// not made and says why, and the next one that can keep it does.
TEST_F(UnfinishedBackups, AWholeBackupThatCannotBeKeptAsideStaysForTheNextTry) {
    enum Step { kOpen, kAutoSave };
    const struct Case {
        const char* name;
        Step step;
    } cases[] = {
        {"an open, slot 0 taken", kOpen},
        {"an auto-save", kAutoSave},
    };
    // Every name already taken: no kept copy can be made.
    const NoReplaceCallFn everyNameTaken = [](const char*, const char*) -> int {
        errno = EEXIST;
        return -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = FreshFilm();
        const std::string slotZero = BackupPath(path, 0);
        const fs::path backups = fs::path(slotZero).parent_path();
        const std::string whole = ProjectBytes("unfinished");
        const std::string temp = slotZero + ".tmp-" + EndedPid() + "-7";
        ASSERT_TRUE(test::WriteBytes(temp, whole));
        ASSERT_TRUE(test::WriteBytes(slotZero, ProjectBytes("slot zero")));
        Age(path, std::chrono::seconds(60));
        AppState& s = GlobalAppState;
        // Whether the open or the auto-save went through.
        const auto step = [&] {
            testing::internal::CaptureStdout();
            bool done = false;
            if (c.step == kOpen) {
                EXPECT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));
                done = OpenProject(path);
            } else {
                s.projectPath = path;
                s.unsavedChanges = true;
                done = AutoSaveProject(path);
            }
            testing::internal::GetCapturedStdout();
            return done;
        };
        SetNoReplaceCallsForTests(nullptr, everyNameTaken);
        const bool done = step();
        SetNoReplaceCallsForTests(nullptr, nullptr);
        EXPECT_EQ(done, c.step == kOpen);
        if (!done) EXPECT_NE(s.statusMessage.find(temp), std::string::npos) << s.statusMessage;
        const std::string kept = (backups / "Film.backup0.kept.kvproj").string();
        EXPECT_FALSE(fs::exists(kept));
        EXPECT_EQ(test::ReadBytes(temp), whole) << "the killed window's work was removed";

        ResetGlobals();
        EXPECT_TRUE(step());
        EXPECT_EQ(test::ReadBytes(kept), whole) << "the next try keeps it aside";
        EXPECT_FALSE(fs::exists(temp));
        NewProject();
    }
}

// Two windows ended without closing the project; the older one's newest
// work was kept aside while slot 0 was taken, and made before the file's
// last save. The open recovers the other's, and the kept one, already out of
// the rotation's reach, stays where it is and is named.
TEST_F(UnfinishedBackups, AnotherEndedWindowsKeptBackupStaysWhenOneIsRecovered) {
    const std::string path = FreshFilm();
    Age(path, std::chrono::seconds(60));
    const fs::path backups = fs::path(BackupPath(path, 1)).parent_path();
    fs::create_directories(backups);
    const std::string first = EndedPid();
    const std::string second = SecondEndedPid();
    const std::string kept = (backups / "Film.backup0.kept.kvproj").string();
    WriteBackupBy(kept, "first window's", first, "12 00000000000000ab");
    Age(kept, std::chrono::seconds(10));
    WriteBackupBy(BackupPath(path, 1), "second window's", second, SavedVersionText(path));
    Age(BackupPath(path, 1), std::chrono::seconds(20));
    ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), "pid=" + first + "\nalso=" + second + " 0 -\n"));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenProject(path));
    const std::string printed = testing::internal::GetCapturedStdout();
    const AppState& s = GlobalAppState;
    EXPECT_EQ(s.projectDescription, "second window's") << printed;
    test::SavedProjectState read;
    ASSERT_TRUE(read.Open(kept).ok) << "the first window's work is gone: " << printed;
    EXPECT_EQ(read.description, "first window's");
    EXPECT_NE(s.statusMessage.find(" is kept as " + kept), std::string::npos) << s.statusMessage;
}

// Projects in one folder share its Backups folder. One project's open,
// auto-save and close settle its own leftovers alone: another project's (a
// whole backup a kill left unfinished, one cut short, the sound its write
// copied), its slots, measures, kept backups and lock wait untouched for its
// own open, which then takes up its whole backup. A project renamed on disk
// leaves the old name's files to that name.
TEST_F(UnfinishedBackups, AProjectSettlesOnlyItsOwnLeftovers) {
    enum Step { kOpen, kAutoSave, kOpenAndClose };
    struct Case {
        const char* name;
        const char* self;       // the project worked on
        const char* neighbour;  // the one whose leftovers lie beside
        bool renamed;           // the project is the neighbour's file renamed
        Step step;
    };
    const Case cases[] = {
        {"an open beside another project", "Film", "Trailer", false, kOpen},
        {"an auto-save beside another project", "Film", "Trailer", false, kAutoSave},
        {"an open and a close beside another project", "Film", "Trailer", false, kOpenAndClose},
        {"an open of a project renamed", "Movie", "Film", true, kOpen},
        {"an auto-save of a project renamed", "Movie", "Film", true, kAutoSave},
    };
    const std::string selfPid = EndedPid();
    const std::string neighbourPid = SecondEndedPid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        const fs::path folder = dir.file("Shared");
        std::error_code ec;
        fs::remove_all(folder, ec);
        const std::string n = c.neighbour;
        const std::string neighbourPath = WriteProject("Shared/" + n + ".kvproj", "neighbour file");
        const std::string selfPath = (folder / (std::string(c.self) + ".kvproj")).string();
        if (c.renamed) fs::rename(neighbourPath, selfPath);
        else WriteProject("Shared/" + std::string(c.self) + ".kvproj", "self file");
        const fs::path backups = folder / "Backups";
        fs::create_directories(backups / "Audio");

        // The neighbour's window was killed in its backup's write.
        const std::map<std::string, std::string> neighbours = {
            {"Backups/" + n + ".backup0.kvproj.tmp-" + neighbourPid + "-7", ProjectBytes("neighbour unfinished")},
            {"Backups/" + n + ".backup1.kvproj.tmp-" + neighbourPid + "-9", ProjectBytes("cut").substr(0, 40)},
            {"Backups/Audio/thunder.wav.tmp-" + neighbourPid + "-3", "RIFF"},
            {"Backups/" + n + ".backup1.kvproj", ProjectBytes("neighbour slot 1")},
            {"Backups/" + n + ".backup1.kvproj.measures", "measures"},
            {"Backups/" + n + ".backup1.kept.kvproj", ProjectBytes("neighbour kept")},
            {n + ".kvproj.lock", "pid=" + neighbourPid + "\n"},
        };
        for (const auto& [name, bytes] : neighbours) ASSERT_TRUE(test::WriteBytes((folder / name).string(), bytes));
        Age((folder / ("Backups/" + n + ".backup1.kvproj")).string(), std::chrono::seconds(30));
        // This project's own window was killed in its backup's write too.
        const std::string self = c.self;
        ASSERT_TRUE(test::WriteBytes((backups / (self + ".backup0.kvproj.tmp-" + selfPid + "-7")).string(), "{\"ev"));
        ASSERT_TRUE(test::WriteBytes((backups / ("Audio/rain.wav.tmp-" + selfPid + "-3")).string(), "RIFF"));
        Age(selfPath, std::chrono::seconds(60));
        if (!c.renamed) Age(neighbourPath, std::chrono::seconds(60));

        AppState& s = GlobalAppState;
        testing::internal::CaptureStdout();
        if (c.step == kAutoSave) {
            s.projectPath = selfPath;
            s.unsavedChanges = true;
            EXPECT_TRUE(AutoSaveProject(selfPath));
        } else {
            ASSERT_TRUE(test::WriteBytes(CrashLockPath(selfPath), StaleLockText()));
            EXPECT_TRUE(OpenProject(selfPath));
            EXPECT_EQ(s.statusMessage.find(n + ".backup1.kept"), std::string::npos)
                << "another project's kept backup named: " << s.statusMessage;
            if (c.step == kOpenAndClose) NewProject();
        }
        std::string printed = testing::internal::GetCapturedStdout();
        for (const auto& [name, bytes] : neighbours) {
            EXPECT_EQ(test::ReadBytes((folder / name).string()), bytes) << name << "\n" << printed;
        }
        std::set<std::string> left;
        for (const auto& [name, bytes] : neighbours)
            if (name.find(".tmp-") != std::string::npos) left.insert(name.substr(std::strlen("Backups/")));
        EXPECT_EQ(Temporaries(backups), left) << "this project's own leftovers are cleared";

        // The neighbour's own open, under its own name, settles its leftovers.
        NewProject();
        if (c.renamed) fs::rename(selfPath, neighbourPath);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(neighbourPath));
        printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.projectDescription, "neighbour unfinished") << printed;
        EXPECT_NE(s.statusMessage.find("; also kept aside: " + (backups / (n + ".backup1.kept.kvproj")).string()),
                  std::string::npos)
            << s.statusMessage;
        EXPECT_TRUE(Temporaries(backups).empty()) << printed;
        NewProject();
    }
}

}  // namespace
}  // namespace korvel
