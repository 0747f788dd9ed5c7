// Opening a project: outcomes, recovery from backups, other windows' locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "library/folder_scan.h"
#include "project/project_life_fixture.h"

namespace korvel {
namespace {

using namespace lifetest;

// [SECTION] Opening

TEST_F(ProjectLife, OpenReportsEachOutcome) {
    const std::string whole = R"({"format": "Korvel", "projectDescription": "whole"})";
    std::string manyEvents = R"({"format": "Korvel", "events": [)";
    for (int i = 0; i < 700'000; ++i) manyEvents += "{},";
    manyEvents += "{}]}";
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        bool opened;
        std::string status;
        float seconds;
    };
    const Case cases[] = {
        {"no file", "", false, "File not found", 3.0f},
        {"not JSON", "just words", false, "Error: Invalid JSON", 4.0f},
        {"another format", R"({"format": "Other"})", false, "Error: Not a Korvel project file", 4.0f},
        {"whole", whole, true, "Project opened", 4.0f},
        {"a layer's file is gone",
         R"({"format": "Korvel", "events": [{}], "results": [{"filepath": "/gone/x.wav"}]})", true,
         "Opened (some files missing)", 4.0f},
        {"a newer program's file", R"({"format": "Korvel", "minReaderVersion": 99, "savedBy": "2099.1"})", true,
         "Newer version project (saved by v2099.1) \xE2\x80\x94 some data may be lost if you save", 4.0f},
        {"a damaged file", whole.substr(0, whole.size() - 1), true,
         "Opened a damaged file (it ends early); the original is kept at the next save", 4.0f},
        {"more events than memory allows", manyEvents, false,
         "Error: " + ProjectTooLargeText(700'001, 0, kProjectMemoryBudget), 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        const std::string path = dir.file("Open/Open.kvproj");
        std::error_code ec;
        fs::remove(path, ec);
        if (!c.text.empty()) {
            ASSERT_TRUE(test::WriteBytes(path, c.text));
        }
        AppState& s = GlobalAppState;
        s.projectPath = "/before.kvproj";
        CurrentProject.events.resize(3);
        EXPECT_EQ(OpenProject(path), c.opened);
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_FLOAT_EQ(s.statusTime, c.seconds);
        if (c.opened) {
            EXPECT_EQ(s.projectPath, path);
            EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
            EXPECT_EQ(s.recentProjects.front(), path);
            EXPECT_FALSE(s.unsavedChanges);
        } else {
            EXPECT_EQ(s.projectPath, "/before.kvproj");
            EXPECT_EQ(CurrentProject.events.size(), 3u) << "the open project is untouched";
            EXPECT_TRUE(s.lockFilePath.empty());
        }
    }
    EXPECT_FALSE(OpenProject(""));
}

// A project in a folder that cannot be written (a read-only disk, a folder
// of someone else's) opens, but no lock can be left there and the first
// save would fail: the open says so, whatever else it says.
TEST_F(ProjectLife, AProjectInAFolderThatCannotBeWrittenSaysSaveAsAtOpen) {
    struct Case {
        const char* name;
        std::string text;
        std::string status;
    };
    const std::string note = "; its folder cannot be written (read-only file system): changes need Save As";
    const Case cases[] = {
        {"a whole file", R"({"format": "Korvel", "events": [{}]})", "Project opened" + note},
        {"a layer's file is gone", R"({"format": "Korvel", "events": [{}], "results": [{"filepath": "/gone/x.wav"}]})",
         "Opened (some files missing)" + note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        test::ReadOnlyFolder readOnly([&](const fs::path& root) {
            fs::create_directories(root / "Film");
            EXPECT_TRUE(test::WriteBytes((root / "Film/Film.kvproj").string(), c.text));
        });
        if (!readOnly.mounted()) GTEST_SKIP() << "this test may not mount a file system";
        const std::string path = readOnly.file("Film/Film.kvproj");
        AppState& s = GlobalAppState;
        ASSERT_TRUE(OpenProject(path));
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_FLOAT_EQ(s.statusTime, 10.0f);
        EXPECT_FALSE(CrashLockExists(path));
        // What the open foretold, and the way out it named.
        std::error_code ec;
        fs::remove_all(dir.file("Elsewhere"), ec);
        s.unsavedChanges = true;
        EXPECT_FALSE(SaveProject(path));
        EXPECT_TRUE(SaveProject(dir.file("Elsewhere/Elsewhere.kvproj"))) << s.statusMessage;
        EXPECT_EQ(s.projectPath, dir.file("Elsewhere/Elsewhere.kvproj"));
        EXPECT_FALSE(s.unsavedChanges);
        DeleteCrashLock();
    }
}

TEST_F(ProjectLife, RecoveryTakesOnlyABackupNewerThanTheFile) {
    struct Case {
        const char* name;
        bool lock;
        bool backup;
        bool backupNewer;
        const char* description;  // read from
        int slot = 1;             // where the backup is
    };
    const Case cases[] = {
        {"lock and a newer backup", true, true, true, "backup"},
        {"an auto-save killed before its backup reached slot 1", true, true, true, "backup", 0},
        {"lock and an older backup", true, true, false, "file"},
        {"lock without a backup", true, false, false, "file"},
        {"a newer backup without a lock", false, true, true, "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        const std::string path = WriteProject("Film/Film.kvproj", "file");
        if (c.backup) {
            WriteProject("Film/Backups/Film.backup" + std::to_string(c.slot) + ".kvproj", "backup");
            Age(c.backupNewer ? path : BackupPath(path, c.slot), std::chrono::seconds(60));
        }
        if (c.lock) {
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::string printed = testing::internal::GetCapturedStdout();
        const bool recovered = std::string(c.description) == "backup";
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectDescription, c.description);
        EXPECT_EQ(s.projectPath, path) << "the project keeps its own path";
        EXPECT_EQ(s.statusMessage, recovered ? "Recovered from backup" : "Project opened");
        const std::string line =
            "[Recovery] Crash lock detected \xE2\x80\x94 loading backup: " + BackupPath(path, c.slot) + "\n";
        EXPECT_EQ(printed.find(line) != std::string::npos, recovered) << printed;
        EXPECT_EQ(s.unsavedChanges, recovered) << "recovered work is not in the file yet";
        EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText()) << "the stale lock is replaced by ours";
    }
}

TEST_F(ProjectLife, ARecoveredProjectTakesBothPassesFromTheBackupWithLinksFollowingScenes) {
    test::SavedProjectState file;
    file.description = "file";
    file.session.masterGain = 0.25f;
    file.session.workAreaIn = 1.0f;
    file.session.workAreaOut = 2.0f;
    const std::string path = dir.file("Film/Film.kvproj");
    ASSERT_TRUE(file.Save(path));

    test::SavedProjectState backup;
    backup.description = "backup";
    backup.session.masterGain = 0.5f;
    backup.session.workAreaIn = 3.0f;
    backup.session.workAreaOut = 4.0f;
    Scene dropped;  // ends where it starts: the settings pass drops it
    CopyText(dropped.name, "Empty");
    dropped.inTime = dropped.outTime = 2.0f;
    Scene chase;
    CopyText(chase.name, "Chase");
    chase.inTime = 5.0f;
    chase.outTime = 9.0f;
    backup.project.scenes = {dropped, chase};
    backup.project.events.resize(2);
    backup.project.events[0].sceneLink = 1;
    backup.project.events[1].sceneLink = 0;
    backup.project.events[1].bounceSource.resize(1);
    backup.project.events[1].bounceSource[0].sceneLink = 1;
    ASSERT_TRUE(backup.Save(BackupPath(path, 1)));
    Age(path, std::chrono::seconds(60));
    ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GlobalAppState.statusMessage, "Recovered from backup");
    EXPECT_FLOAT_EQ(LivePlaybackEngine.masterGain, 0.5f);
    EXPECT_FLOAT_EQ(GlobalAppState.workAreaIn, 3.0f);
    EXPECT_FLOAT_EQ(GlobalAppState.workAreaOut, 4.0f);
    const Project& project = CurrentProject;
    ASSERT_EQ(project.scenes.size(), 1u);
    EXPECT_EQ(TextOf(project.scenes[0].name), "Chase");
    ASSERT_EQ(project.events.size(), 2u);
    EXPECT_EQ(project.events[0].sceneLink, 0) << "still the chase";
    EXPECT_EQ(project.events[1].sceneLink, -1) << "its scene was dropped";
    EXPECT_EQ(project.events[1].bounceSource.at(0).sceneLink, 0);
}

// A project file of 10 events with a crash lock and slot 1 of 11 events
// newer than it: a slot 1 that does not read whole is no recovery source.
TEST_F(ProjectLife, ABackupThatDoesNotReadWholeOpensTheFileAndSaysSo) {
    struct Case {
        const char* name;
        int slot1Cut;           // bytes of slot 1 kept; -1 whole, -2 replaced by junk
        bool slot2;             // an older whole backup in slot 2
        bool fileWhole;         // else the project file does not read at all
        const char* opened;     // the description read, "" when the open fails
        const char* status;
        bool slot2BeforeFile = false;  // slot 2 written before the project file
    };
    const Case cases[] = {
        {"a truncated slot 1", 400, false, true, "file",
         "Backup not usable (it ends early); opened the project file"},
        {"an unreadable slot 1", -2, false, true, "file", "Backup not usable (Invalid JSON); opened the project file"},
        {"an empty slot 1", 0, false, true, "file", "Backup not usable (Empty file); opened the project file"},
        {"a damaged slot 1 beside a whole slot 2 older than the file", 400, true, true, "file",
         "Backup not usable (it ends early); opened the project file", true},
        // Slot 2 holds work the file lacks: opening the file would let the
        // next auto-saves rotate it away.
        {"a damaged slot 1 beside a whole slot 2 newer than the file", 400, true, true, "slot 2",
         "Recovered from an older backup (the newest: it ends early)"},
        {"a damaged slot 1 and an unreadable file", 400, true, false, "slot 2",
         "Recovered from an older backup (the newest: it ends early)"},
        {"nothing readable", 400, false, false, "", "Error: Invalid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        const std::string path = dir.file("Film/Film.kvproj");
        ASSERT_TRUE(Holding(10, "file").Save(path));
        if (!c.fileWhole) {
            ASSERT_TRUE(test::WriteBytes(path, "not json"));
        }
        const std::string slot1 = BackupPath(path, 1);
        ASSERT_TRUE(Holding(11, "slot 1").Save(slot1));
        const std::string whole = test::ReadBytes(slot1);
        ASSERT_GT(whole.size(), 400u);
        std::string slot1Bytes = whole;
        if (c.slot1Cut >= 0) slot1Bytes = whole.substr(0, static_cast<std::size_t>(c.slot1Cut));
        if (c.slot1Cut == -2) slot1Bytes = "not json at all";
        ASSERT_TRUE(test::WriteBytes(slot1, slot1Bytes));
        if (c.slot2) {
            ASSERT_TRUE(Holding(9, "slot 2").Save(BackupPath(path, 2)));
            if (c.slot2BeforeFile) Age(BackupPath(path, 2), std::chrono::seconds(120));
        }
        Age(path, std::chrono::seconds(60));
        ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        CurrentProject.events.resize(2);

        AppState& s = GlobalAppState;
        testing::internal::CaptureStdout();
        EXPECT_EQ(OpenProject(path), c.opened[0] != '\0');
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.statusMessage, c.status);
        if (c.opened[0] == '\0') {
            EXPECT_TRUE(CrashLockExists(path)) << "the only sign that recovery is needed";
            EXPECT_EQ(CurrentProject.events.size(), 2u);
            EXPECT_TRUE(s.projectPath.empty());
            continue;
        }
        EXPECT_EQ(s.projectDescription, c.opened);
        EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
        if (std::string(c.opened) == "slot 2") {
            EXPECT_EQ(CurrentProject.events.size(), 9u);
            EXPECT_TRUE(s.unsavedChanges) << "recovered work is not in the file yet";
        }
        if (std::string(c.opened) != "file") continue;
        EXPECT_EQ(CurrentProject.events.size(), 10u);
        EXPECT_FALSE(s.unsavedChanges);
        // The next open reads the same file again, and a save keeps it whole.
        ASSERT_TRUE(SaveProject(path));
        test::SavedProjectState saved;
        ASSERT_TRUE(saved.Open(path).ok);
        EXPECT_EQ(saved.project.events.size(), 10u);
        EXPECT_FALSE(fs::exists(path + ".damaged")) << "the file was whole: nothing to keep";
    }
}

// A double fault: the project file cut short and the two newest backups
// damaged, with a whole slot 2. The open recovers from slot 2, whether it
// was written after the file or before it; the recovery once counted as a
// whole read, and the next save wrote over the partly readable file with no
// copy kept. Every event of every source survives somewhere.
TEST_F(ProjectLife, AfterADoubleFaultTheNextSaveKeepsTheDamagedFile) {
    for (const bool slot2BeforeFile : {false, true}) {
        SCOPED_TRACE(slot2BeforeFile ? "slot 2 older than the file" : "slot 2 newer than the file");
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        const std::string path = dir.file("Film/Film.kvproj");
        ASSERT_TRUE(Holding(10, "file").Save(path));
        const std::string whole = test::ReadBytes(path);
        const std::string cut = whole.substr(0, whole.size() * 3 / 4);
        ASSERT_TRUE(test::WriteBytes(path, cut));
        for (const int slot : {0, 1}) {
            ASSERT_TRUE(Holding(12, "newest").Save(BackupPath(path, slot)));
            const std::string backup = test::ReadBytes(BackupPath(path, slot));
            ASSERT_TRUE(test::WriteBytes(BackupPath(path, slot), backup.substr(0, backup.size() / 2)));
        }
        ASSERT_TRUE(Holding(11, "slot 2").Save(BackupPath(path, 2)));
        if (slot2BeforeFile) Age(BackupPath(path, 2), std::chrono::seconds(120));
        Age(path, std::chrono::seconds(60));
        ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(GlobalAppState.projectDescription, "slot 2");
        EXPECT_EQ(GlobalAppState.statusMessage, "Recovered from an older backup (the newest: it ends early)");
        ASSERT_EQ(CurrentProject.events.size(), 11u);

        ASSERT_TRUE(SaveProject(path));
        EXPECT_EQ(test::ReadBytes(path + ".damaged"), cut) << "the file's readable events are kept aside";
        test::SavedProjectState saved;
        ASSERT_TRUE(saved.Open(path).ok);
        EXPECT_EQ(saved.project.events.size(), 11u);
    }
}

TEST_F(ProjectLife, ReopeningTheProjectThisRunHasOpenReadsTheSavedFile) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    CurrentProject.events.resize(1);
    s.projectDescription = "saved";
    ASSERT_TRUE(SaveProject(path));
    Age(path, std::chrono::seconds(60));
    CurrentProject.events.resize(3);
    s.projectDescription = "auto-saved";
    s.unsavedChanges = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    // Discard, then Open Recent of the same project.
    ASSERT_TRUE(OpenProject(path));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("[Recovery]"), std::string::npos) << printed;
    EXPECT_EQ(s.statusMessage, "Project opened");
    EXPECT_EQ(s.projectDescription, "saved");
    EXPECT_EQ(CurrentProject.events.size(), 1u);
    EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
}

// Another window of the program (a child of this test process, so the
// same program) has the project open and is still running.
TEST_F(ProjectLife, AnotherRunningWindowsLockIsNeitherACrashNorTakenOver) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    WriteProject("Film/Backups/Film.backup1.kvproj", "backup");
    Age(path, std::chrono::seconds(60));
    const pid_t other = test::StartChild([]() -> int {
        for (;;) pause();
    });
    const std::string theirs = "pid=" + std::to_string(other) + "\n";
    ASSERT_TRUE(test::WriteBytes(path + ".lock", theirs));

    AppState& s = GlobalAppState;
    testing::internal::CaptureStdout();
    const bool opened = OpenProject(path);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    EXPECT_EQ(printed.find("[Recovery]"), std::string::npos) << printed;
    EXPECT_EQ(s.projectDescription, "file");
    EXPECT_EQ(s.statusMessage, "Open in another window; opened the project file");
    EXPECT_FALSE(s.unsavedChanges);
    // Still theirs; this window is named after them, to take it over when
    // they close the project.
    const std::string ours = "also=" + std::to_string(getpid()) + " " + StatOf("self").startTicks + " " + BootId() + "\n";
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs + ours) << "not replaced by the open";
    ASSERT_TRUE(SaveProject(path));
    // Naming what this window saved, on its own line.
    const std::string oursSaved = ours.substr(0, ours.size() - 1) + " " + SavedVersionText(path) + "\n";
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs + oursSaved) << "nor by a save";
    // This window ends first: the other's lock stays, as they wrote it.
    DeleteCrashLock();
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs);

    kill(other, SIGKILL);
    EXPECT_EQ(test::WaitForChild(other).signal, SIGKILL);
    // Once that window is gone its lock is a crash's: this run takes it,
    // still naming the window that ended, whose work the next open must
    // recover; a clean close of this window leaves it that record.
    WriteCrashLock(path);
    EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText() + "also=" + std::to_string(other) + " 0 -\n");
    DeleteCrashLock();
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs);
}

// This window holds the lock; another one opened the project after it. A
// Save As to another name (or any other way of leaving the project) must
// not take the lock from under the other window: it passes to it while it
// still edits, and stays as its crash lock when it ended without closing.
TEST_F(ProjectLife, LeavingAProjectAnotherWindowHasOpenPassesItsLockOn) {
    for (const bool otherStillRuns : {true, false}) {
        SCOPED_TRACE(otherStillRuns ? "still editing" : "ended without closing");
        ResetGlobals();
        CurrentProject.events.resize(1);
        const std::string folder = otherStillRuns ? "Film" : "Reel";
        ASSERT_TRUE(SaveProject(dir.file(folder)));
        const std::string path = GlobalAppState.projectPath;
        ASSERT_EQ(test::ReadBytes(CrashLockPath(path)), LockTextSaved(path));
        const pid_t other = test::StartChild([&]() -> int {
            if (!std::freopen("/dev/null", "w", stdout)) return 10;
            NewProject();
            if (!OpenProject(path)) return 11;
            for (;;) pause();
        });
        // Ended on every way out of the test, a failed assertion's too.
        struct EndChild {
            pid_t pid;
            bool ended = false;
            void End() {
                if (ended) return;
                ended = true;
                kill(pid, SIGKILL);
                test::WaitForChild(pid);
            }
            ~EndChild() { End(); }
        } ender{other};
        const std::string named = "also=" + std::to_string(other) + " ";
        bool listed = false;
        for (int i = 0; i < 500 && !listed; ++i) {
            listed = test::ReadBytes(CrashLockPath(path)).find(named) != std::string::npos;
            if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(listed) << "the other window never opened the project: " << test::ReadBytes(CrashLockPath(path));
        const std::string otherStart = StatOf(std::to_string(other)).startTicks;
        if (!otherStillRuns) ender.End();

        ASSERT_TRUE(SaveProject(dir.file(folder + " copy")));
        EXPECT_EQ(GlobalAppState.lockFilePath, CrashLockPath(GlobalAppState.projectPath));
        ASSERT_TRUE(CrashLockExists(path));
        EXPECT_EQ(test::ReadBytes(CrashLockPath(path)), LockTextOf(std::to_string(other), otherStart, BootId()));
    }
}

// Whose a lock is, judged by the process it names: a lock is another
// window's only while that very process runs, whatever has become of its
// program file; an ended process (a zombie its parent has not collected
// included) or another process given the same id left a crash behind.
TEST_F(ProjectLife, ALockIsAnotherWindowsOnlyWhileItsVeryProcessRuns) {
    enum class Holder { Running, Zombie, ProgramMoved, ProgramDeleted };
    enum class Text { AsWritten, IdOnly, OtherStart, OtherBoot };
    struct Case {
        const char* name;
        Holder holder;
        Text text;
        bool crash;
    };
    const Case cases[] = {
        {"running, its own lock", Holder::Running, Text::AsWritten, false},
        {"running, a lock of an older run naming only the id", Holder::Running, Text::IdOnly, false},
        {"the id now names a process started later", Holder::Running, Text::OtherStart, true},
        {"written before the machine restarted", Holder::Running, Text::OtherBoot, true},
        {"ended, not yet collected by its parent", Holder::Zombie, Text::AsWritten, true},
        {"ended, not collected, an older lock", Holder::Zombie, Text::IdOnly, true},
        {"running, its program now at another path", Holder::ProgramMoved, Text::AsWritten, false},
        {"running, its program file replaced", Holder::ProgramDeleted, Text::AsWritten, false},
        {"running, program replaced, an older lock", Holder::ProgramDeleted, Text::IdOnly, false},
    };
    // The stand-in for a replaced program: another program file under this
    // one's name, so the process keeps the name it had.
    const std::string ourName = fs::read_symlink("/proc/self/exe").filename().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        fs::remove_all(dir.file("Programs"), ec);
        const std::string path = WriteProject("Film/Film.kvproj", "file");
        WriteProject("Film/Backups/Film.backup1.kvproj", "backup");
        Age(path, std::chrono::seconds(60));
        const std::string program = dir.file("Programs/" + ourName);
        fs::create_directories(fs::path(program).parent_path());
        ASSERT_TRUE(fs::copy_file("/bin/sleep", program, ec)) << ec.message();

        // The holder writes its own lock, as a window does when it opens.
        const Holder holder = c.holder;
        const pid_t child = test::StartChild([&]() -> int {
            WriteCrashLock(path);
            if (holder == Holder::Zombie) return 0;
            if (holder == Holder::Running) {
                for (;;) pause();
            }
            execl(program.c_str(), ourName.c_str(), "600", static_cast<char*>(nullptr));
            return 127;
        });
        ASSERT_GT(child, 0);
        // Ended and collected however the case ends.
        struct Reaper {
            pid_t child;
            ~Reaper() {
                kill(child, SIGKILL);
                test::WaitForChild(child);
            }
        } reaper{child};
        const std::string pid = std::to_string(child);
        const auto settled = [&] {
            if (holder == Holder::Zombie) return StatOf(pid).state == 'Z';
            std::error_code ignored;
            if (holder != Holder::Running) return fs::read_symlink("/proc/" + pid + "/exe", ignored) == program;
            return test::ReadBytes(path + ".lock").rfind("pid=" + pid + "\n", 0) == 0;
        };
        for (int i = 0; i < 5000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(settled());
        ASSERT_EQ(test::ReadBytes(path + ".lock"), LockTextOf(pid, StatOf(pid).startTicks, BootId()));
        if (holder == Holder::ProgramDeleted) fs::remove(program);
        std::string theirs = test::ReadBytes(path + ".lock");
        if (c.text == Text::IdOnly) theirs = "pid=" + pid + "\n";
        if (c.text == Text::OtherStart) theirs = LockTextOf(pid, std::to_string(std::stoull(StatOf(pid).startTicks) + 1), BootId());
        if (c.text == Text::OtherBoot) theirs = LockTextOf(pid, StatOf(pid).startTicks, "00000000-0000-0000-0000-0");
        ASSERT_TRUE(test::WriteBytes(path + ".lock", theirs));

        testing::internal::CaptureStdout();
        const bool opened = OpenProject(path);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened);
        const AppState& s = GlobalAppState;
        if (c.crash) {
            EXPECT_EQ(s.projectDescription, "backup");
            EXPECT_EQ(s.statusMessage, "Recovered from backup");
            EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText()) << "the crash's lock is taken over";
        } else {
            EXPECT_EQ(s.projectDescription, "file");
            EXPECT_EQ(s.statusMessage, "Open in another window; opened the project file");
            DeleteCrashLock();
            EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs) << "the other window keeps its lock";
        }
    }
}

TEST_F(ProjectLife, AFileSystemErrorAbandonsTheOpen) {
    struct Case {
        const char* name;
        bool loopedLock;  // else the backup loops and the lock is a file
    };
    const Case cases[] = {{"the lock cannot be tested", true}, {"the backup cannot be tested", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        const std::string path = WriteProject("Film/Film.kvproj", "file");
        // A link to itself: testing it fails with "too many levels of links".
        const std::string looped = c.loopedLock ? path + ".lock" : BackupPath(path, 1);
        fs::create_directories(fs::path(looped).parent_path());
        fs::create_symlink(fs::path(looped).filename(), looped);
        if (!c.loopedLock) {
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }
        CurrentProject.events.resize(2);

        bool opened = true;
        EXPECT_NO_THROW(opened = OpenProject(path));
        EXPECT_FALSE(opened);
        EXPECT_EQ(GlobalAppState.statusMessage.rfind("Error: ", 0), 0u) << GlobalAppState.statusMessage;
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_TRUE(GlobalAppState.projectPath.empty());
    }
}

// [SECTION] The project's library folders

// Each library folder the file names that no palette holds is scanned at the
// first open, one after the other: a folder named while a scan ran (the
// project's own first, or another's) was passed over, and B had no palette
// for the events drawing on it until the project was opened again.
TEST_F(ProjectLife, EveryLibraryFolderOfTheProjectIsScannedAtTheFirstOpen) {
    Library& library = SoundLibrary;
    const std::string cacheFolder = std::exchange(library.cacheFolder, std::string());
    for (const char* folder : {"A", "B", "Other"}) {
        const std::string sound = dir.file(std::string(folder) + "/tone.wav");
        fs::create_directories(fs::path(sound).parent_path());
        ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(440.0, 0.5, 48000), 1, 48000));
    }
    struct Case {
        const char* name;
        bool otherScanRuns;  // a scan of another folder runs at the open
        bool firstHeld;      // a palette holds the first folder already
        std::vector<std::string> palettes;
    };
    const Case cases[] = {
        {"no palette holds either", false, false, {"A", "B"}},
        {"another folder's scan runs at the open", true, false, {"A", "B", "Other"}},
        {"a palette holds the first", false, true, {"A", "B"}},
    };
    // Runs the frames' library upkeep until every scan asked for has ended.
    const auto drain = [&] {
        for (int i = 0; i < 10 && (library.scanning.load() || !library.folderQueue.empty()); ++i) {
            if (library.scanThread.joinable()) library.scanThread.join();
            UpdateLibrary(library, 0.0);
        }
        if (library.scanThread.joinable()) library.scanThread.join();
        UpdateLibrary(library, 0.0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        drain();
        library.palettes.clear();
        test::SavedProjectState file = Holding(1, "two libraries");
        // A folder that is not there is passed over; one named twice is
        // scanned once.
        file.libraryPaths = {dir.file("A"), dir.file("Gone"), dir.file("B"), dir.file("A")};
        const std::string path = dir.file("Two/Two.kvproj");
        ASSERT_TRUE(file.Save(path));
        if (c.firstHeld) {
            Palette held;
            held.name = "A";
            held.folder = dir.file("A");
            library.palettes.push_back(held);
        }
        if (c.otherScanRuns) StartFolderScan(library, dir.file("Other"), true, -1, false);
        ASSERT_TRUE(OpenProject(path));
        drain();
        std::vector<std::string> names;
        for (const Palette& palette : library.palettes) names.push_back(palette.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.palettes);
        for (const Palette& palette : library.palettes) {
            if (palette.name != "A" || !c.firstHeld) {
                EXPECT_EQ(palette.files.size(), 1u) << palette.name;
            }
        }
        DeleteCrashLock();
    }
    library.palettes.clear();
    library.cacheFolder = cacheFolder;
}

}  // namespace
}  // namespace korvel
