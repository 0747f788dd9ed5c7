// Saves that would lose someone's work: Save As onto another project, a save
// over a file another window changed, auto-saves that fail or are refused,
// and the backup written when the session ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "project/project_file_read.h"
#include "project/project_life_fixture.h"
#include "project/project_life_steps.h"
#include "support/full_disk.h"

namespace korvel {
namespace {

using namespace lifetest;

// Stands in for the question dialog: answers with `answer` and records what
// it was asked.
struct Questions {
    int answer = -1;
    std::vector<std::string> asked;
    std::vector<std::vector<std::string>> buttons;
    std::vector<int> defaults;

    void Install() {
        GlobalAppState.platformHooks.askQuestion = [this](const std::string& question,
                                                          const std::vector<std::string>& offered, int byDefault) {
            asked.push_back(question);
            buttons.push_back(offered);
            defaults.push_back(byDefault);
            return answer;
        };
    }
};

std::size_t EventsIn(const std::string& path) {
    Project project;
    std::string text;
    const ProjectLoadResult result = ReadProjectFile(path, project, text);
    return result.ok ? project.events.size() : static_cast<std::size_t>(-1);
}

// [SECTION] Save As onto another project

// The dialog's overwrite question sees only the name as typed; the save adds
// the extension and the project's own folder, so the file replaced is often
// one nothing asked about.
TEST_F(ProjectLife, SaveAsOntoAnotherProjectAsksAndANoLeavesItByteForByte) {
    struct Case {
        const char* name;
        const char* typed;  // relative to the temporary folder
    };
    const Case cases[] = {
        {"the stem inside the projects folder", "Films/Chase"},
        {"the name with its extension", "Films/Chase.kvproj"},
        {"the stem in its own folder", "Films/Chase/Chase"},
        {"the file itself", "Films/Chase/Chase.kvproj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        const std::string other = WriteProject("Films/Chase/Chase.kvproj", "the other project");
        const std::string before = test::ReadBytes(other);
        CurrentProject.events.resize(1);
        Questions questions;
        questions.answer = 1;  // "No"
        questions.Install();

        EXPECT_FALSE(SaveProject(dir.file(c.typed)));
        ASSERT_EQ(questions.asked.size(), 1u);
        EXPECT_EQ(questions.asked[0], "Replace the project \"Chase\"?");
        EXPECT_EQ(questions.buttons[0], (std::vector<std::string>{"Replace", "No"}));
        EXPECT_EQ(questions.defaults[0], 1) << "No by default";
        EXPECT_EQ(test::ReadBytes(other), before);
        EXPECT_TRUE(GlobalAppState.projectPath.empty());

        // Closed unanswered, or with no way to ask: the same as No.
        questions.answer = -1;
        EXPECT_FALSE(SaveProject(dir.file(c.typed)));
        GlobalAppState.platformHooks.askQuestion = nullptr;
        EXPECT_FALSE(SaveProject(dir.file(c.typed)));
        EXPECT_EQ(test::ReadBytes(other), before);
    }
}

TEST_F(ProjectLife, AReplacedProjectIsKeptBesideItsFile) {
    const std::string other = WriteProject("Films/Chase/Chase.kvproj", "the other project");
    const std::string before = test::ReadBytes(other);
    CurrentProject.events.resize(2);
    Questions questions;
    questions.answer = 0;  // "Replace"
    questions.Install();

    ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
    EXPECT_EQ(GlobalAppState.projectPath, other);
    EXPECT_EQ(EventsIn(other), 2u);
    EXPECT_EQ(test::ReadBytes(other + ".replaced"), before);

    // A second replacement keeps the first copy too.
    const std::string second = WriteProject("Films/Chase/Chase.kvproj", "another one");
    const std::string secondBytes = test::ReadBytes(second);
    NewProject();
    CurrentProject.events.resize(3);
    ASSERT_TRUE(SaveProject(dir.file("Films/Chase.kvproj")));
    EXPECT_EQ(test::ReadBytes(other + ".replaced"), before);
    EXPECT_EQ(test::ReadBytes(other + ".replaced-2"), secondBytes);
}

// Saving over the same project again and again kept a copy each time, the
// same bytes too, until no name was left after 999.
TEST_F(ProjectLife, ReplacedProjectsAreKeptOnceEachAndOnlyTheNewest) {
    GlobalAppState.maxBackups = 3;
    Questions questions;
    questions.answer = 0;  // "Replace"
    questions.Install();
    const auto replaceWith = [&](const std::string& theirs, int minutesOld) {
        NewProject();
        const std::string other = WriteProject("Films/Chase/Chase.kvproj", theirs);
        Age(other, std::chrono::minutes(minutesOld));
        CurrentProject.events.resize(2);
        return SaveProject(dir.file("Films/Chase"));
    };
    const auto copies = [&] {
        // Counted: two copies of the same bytes must not read as one.
        std::multiset<std::string> descriptions;
        for (const auto& entry : fs::directory_iterator(dir.file("Films/Chase"))) {
            if (entry.path().filename().string().find(".replaced") == std::string::npos) continue;
            test::SavedProjectState read;
            EXPECT_TRUE(read.Open(entry.path().string()).ok) << entry.path();
            descriptions.insert(read.description);
        }
        return descriptions;
    };
    ASSERT_TRUE(replaceWith("the same", 60));
    ASSERT_TRUE(replaceWith("the same", 50));
    EXPECT_EQ(copies(), (std::multiset<std::string>{"the same"})) << "one copy of the same bytes";
    for (int version = 1; version <= 4; ++version) ASSERT_TRUE(replaceWith("version " + std::to_string(version), 40 - version));
    EXPECT_EQ(copies(), (std::multiset<std::string>{"version 2", "version 3", "version 4"}));
}

TEST_F(ProjectLife, SavingTheOpenProjectOrANewNameAsksNothing) {
    Questions questions;
    questions.answer = 1;
    questions.Install();
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
    CurrentProject.events.resize(2);
    ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
    ASSERT_TRUE(SaveProject(GlobalAppState.projectPath));
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(EventsIn(GlobalAppState.projectPath), 2u);
    EXPECT_FALSE(fs::exists(GlobalAppState.projectPath + ".replaced"));
}

// [SECTION] A file changed on disk by another window

// Two windows open one project: the other saves first (a forked copy of
// this process, holding the same open project), this one later.
class TwoSessions : public ProjectLife {
protected:
    void SetUp() override {
        ProjectLife::SetUp();
        CurrentProject.events.resize(1);
        ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
        path = GlobalAppState.projectPath;
        NewProject();
        ASSERT_TRUE(OpenProject(path));
        // The other window adds three events and saves.
        const test::ChildOutcome other = test::RunInChild([this] {
            CurrentProject.events.resize(4);
            return SaveProject(path) ? 0 : 1;
        });
        ASSERT_TRUE(other.exited);
        ASSERT_EQ(other.exitCode, 0);
        ASSERT_EQ(EventsIn(path), 4u);
        othersBytes = test::ReadBytes(path);
        // This window's own edit.
        CurrentProject.events.resize(2);
        GlobalAppState.unsavedChanges = true;
        questions.Install();
    }

    std::string path;
    std::string othersBytes;
    Questions questions;
};

TEST_F(TwoSessions, TheLaterSaveIsRefusedAndSaysWhy) {
    questions.answer = 2;  // "Cancel"
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(GlobalAppState.statusMessage, "This project was changed on disk since it was opened");
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].rfind("This project was changed on disk since it was opened", 0), 0u);
    EXPECT_EQ(questions.buttons[0], (std::vector<std::string>{"Save As...", "Overwrite", "Cancel"}));
    EXPECT_EQ(test::ReadBytes(path), othersBytes) << "nothing of the other window's save is lost";
    EXPECT_TRUE(GlobalAppState.unsavedChanges);

    // Without a way to ask: refused the same.
    GlobalAppState.platformHooks.askQuestion = nullptr;
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(test::ReadBytes(path), othersBytes);
}

TEST_F(TwoSessions, SaveAsWritesElsewhereAndLeavesTheirFile) {
    questions.answer = 0;  // "Save As..."
    // A cancelled dialog writes nothing.
    GlobalAppState.platformHooks.saveFileDialog = [](const std::string&, const std::string&) { return std::string(); };
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(test::ReadBytes(path), othersBytes);

    const std::string elsewhere = dir.file("Films/Chase mine");
    GlobalAppState.platformHooks.saveFileDialog = [&](const std::string&, const std::string&) { return elsewhere; };
    ASSERT_TRUE(SaveProject(path));
    EXPECT_EQ(GlobalAppState.projectPath, dir.file("Films/Chase mine/Chase mine.kvproj"));
    EXPECT_EQ(EventsIn(GlobalAppState.projectPath), 2u);
    EXPECT_EQ(test::ReadBytes(path), othersBytes);
}

TEST_F(TwoSessions, OverwriteWritesThisWindowsProjectAndTheNextSaveGoesThrough) {
    questions.answer = 1;  // "Overwrite"
    ASSERT_TRUE(SaveProject(path));
    EXPECT_EQ(EventsIn(path), 2u);
    EXPECT_FALSE(GlobalAppState.unsavedChanges);
    questions.asked.clear();
    CurrentProject.events.resize(5);
    ASSERT_TRUE(SaveProject(path));
    EXPECT_TRUE(questions.asked.empty()) << "what this window wrote is what it saw last";
    EXPECT_EQ(EventsIn(path), 5u);
}

// The backups are this window's own files, not the project: a save refused
// because another window saved first must not leave the edits after it
// without one.
TEST_F(TwoSessions, AfterARefusedSaveTheEditsAreStillBackedUp) {
    questions.answer = 2;  // "Cancel"
    EXPECT_FALSE(SaveProject(path));
    for (int events : {3, 6}) {
        CurrentProject.events.resize(static_cast<std::size_t>(events));
        EXPECT_TRUE(AutoSaveProject(path)) << GlobalAppState.statusMessage;
        EXPECT_EQ(EventsIn(BackupPath(path, 1)), static_cast<std::size_t>(events));
    }
    EXPECT_EQ(test::ReadBytes(path), othersBytes) << "a backup never touches the file";
    EXPECT_EQ(questions.asked.size(), 1u) << "an auto-save asks nothing";
}

// A logout ends both windows: the other one had saved, this one had not.
// The next start must not take this window's backup, made from the older
// file, over the other's save, nor let a save write it there unasked.
TEST_F(TwoSessions, AfterBothEndTheNextStartKeepsTheSavedFileAndOffersTheBackup) {
    // This window's end of the session is another process, as after a logout.
    const test::ChildOutcome session = test::RunInChild([] {
        if (!std::freopen("/dev/null", "w", stdout)) return 10;
        return BackUpBeforeTermination() ? 0 : 1;
    });
    ASSERT_TRUE(session.exited);
    ASSERT_EQ(session.exitCode, 0);
    ASSERT_EQ(EventsIn(BackupPath(path, 1)), 2u);
    // Both runs have ended; the other window saved before this one's backup.
    DeleteCrashLock();
    ASSERT_TRUE(test::WriteBytes(CrashLockPath(path), StaleLockText()));
    Age(path, std::chrono::seconds(60));
    const std::string savedBytes = test::ReadBytes(path);
    NewProject();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenProject(path));
    testing::internal::GetCapturedStdout();
    const AppState& s = GlobalAppState;
    EXPECT_EQ(CurrentProject.events.size(), 4u) << "the other window's save";
    EXPECT_FALSE(s.unsavedChanges);
    const std::string said = "Opened the project as last saved; the unsaved work of the session that ended, made "
                             "before that save, is kept as ";
    ASSERT_EQ(s.statusMessage.rfind(said, 0), 0u) << s.statusMessage;
    const std::string kept = s.statusMessage.substr(said.size());
    EXPECT_EQ(EventsIn(kept), 2u) << "this window's work, to open and compare";
    EXPECT_EQ(test::ReadBytes(path), savedBytes);

    // Its own rotation does not reach the copy.
    CurrentProject.events.resize(5);
    GlobalAppState.unsavedChanges = true;
    for (int i = 0; i < 6; ++i) {
        CurrentProject.events.resize(5 + static_cast<std::size_t>(i));
        ASSERT_TRUE(AutoSaveProject(path));
    }
    EXPECT_EQ(EventsIn(kept), 2u);
    EXPECT_EQ(test::ReadBytes(path), savedBytes);
    EXPECT_TRUE(questions.asked.empty());
}

// Only the bytes count: a file touched, or rewritten with the same bytes,
// is no other window's work.
TEST_F(ProjectLife, AFileTouchedButUnchangedSavesWithoutAsking) {
    Questions questions;
    questions.answer = 2;
    questions.Install();
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
    const std::string path = GlobalAppState.projectPath;
    Age(path, std::chrono::seconds(30));
    const std::string bytes = test::ReadBytes(path);
    ASSERT_TRUE(test::WriteBytes(path + ".copy", bytes));
    fs::rename(path + ".copy", path);
    CurrentProject.events.resize(3);
    ASSERT_TRUE(SaveProject(path));
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(EventsIn(path), 3u);
    ASSERT_TRUE(AutoSaveProject(path));
}

// What cp -p and rsync --inplace -t do to a project file: its frame rate
// changed in place (the same length) and its modification time put back.
// `before` gets the file as it was, `bytes` what it now holds.
void EditInPlaceKeepingTheModificationTime(const std::string& path, struct stat& before, std::string& bytes) {
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    bytes = test::ReadBytes(path);
    const std::size_t at = bytes.find("\"fps\": 24");
    ASSERT_NE(at, std::string::npos) << bytes.substr(0, 400);
    bytes[at + 8] = '5';  // 25 frames a second: the same length
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Another program edits the file in place and puts its modification time
// back (cp -p, rsync --inplace -t): device, inode, size and modification
// time are all as this window left them, yet the bytes are not.
TEST_F(ProjectLife, AnInPlaceEditThatKeepsTheModificationTimeRefusesTheSave) {
    Questions questions;
    questions.answer = 2;  // "Cancel"
    questions.Install();
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Films/Chase")));
    const std::string path = GlobalAppState.projectPath;
    struct stat before {};
    std::string bytes;
    ASSERT_NO_FATAL_FAILURE(EditInPlaceKeepingTheModificationTime(path, before, bytes));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    CurrentProject.events.resize(3);
    GlobalAppState.unsavedChanges = true;
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(GlobalAppState.statusMessage, "This project was changed on disk since it was opened");
    EXPECT_EQ(test::ReadBytes(path), bytes) << "the other program's edit stays";
}

// The same in-place edit long after this window read the file, on a file
// system with fine times: only the status change time, which no tool puts
// back, tells it.
TEST_F(ProjectLife, AnInPlaceEditLongAfterTheOpenIsToldByTheStatusChangeTime) {
    Questions questions;
    questions.answer = 2;  // "Cancel"
    questions.Install();
    const std::string path = WriteProject("Films/Chase/Chase.kvproj", "theirs");
    // Older than any tick of the file clock, so the times are trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(OpenProject(path));
    testing::internal::GetCapturedStdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    struct stat before {};
    std::string bytes;
    ASSERT_NO_FATAL_FAILURE(EditInPlaceKeepingTheModificationTime(path, before, bytes));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_NE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "the clock stood still for 60 ms";

    CurrentProject.events.resize(3);
    GlobalAppState.unsavedChanges = true;
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(GlobalAppState.statusMessage, "This project was changed on disk since it was opened");
    EXPECT_EQ(test::ReadBytes(path), bytes) << "the other program's edit stays";
}

// Equal times vouch for equal bytes only where they can: not on a file
// system whose times fall on 10 ms steps (FAT, exFAT, many shares), nor when
// the file was looked at within a tick or two of its last change, where a
// change right after would be given the same times. Each row alone shows
// its rule.
TEST(DiskStamps, TimesAreTrustedOnlyWhenFineAndOld) {
    struct Case {
        const char* name;
        long changedNanoseconds;
        long lookedAfterMilliseconds;
        bool trusted;
    };
    const Case cases[] = {
        {"fine times, looked at long after", 123'456'789, 500, true},
        {"coarse times (a 10 ms step), looked at long after", 120'000'000, 500, false},
        {"coarse times on a whole second", 0, 500, false},
        {"fine times, looked at 5 ms after the change", 123'456'789, 5, false},
        {"fine times, looked at 19 ms after the change", 123'456'789, 19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        life::DiskStamp stamp;
        stamp.changed = {1'700'000'000, c.changedNanoseconds};
        const long long taken = 1'700'000'000LL * 1'000'000'000LL + c.changedNanoseconds +
                                static_cast<long long>(c.lookedAfterMilliseconds) * 1'000'000LL;
        stamp.taken = {static_cast<time_t>(taken / 1'000'000'000LL), static_cast<long>(taken % 1'000'000'000LL)};
        EXPECT_EQ(TimesTellChanges(stamp), c.trusted);
    }
}

// [SECTION] Failing auto-saves

// A designer on a full disk or a read-only share would otherwise work on for
// hours with no backup and no sign of it.
TEST_F(ProjectLife, AFailingAutoSaveShowsOnceInTheWarningColourUntilASaveSucceeds) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Film")));
    const std::string project = s.projectPath;
    // "Backups" is a file: the folder cannot be made, the write fails.
    ASSERT_TRUE(test::WriteBytes(dir.file("Film/Backups"), "not a folder"));
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    s.unsavedChanges = true;
    s.autoSaveInterval = 1.0f;
    s.statusMessage.clear();

    AutoSaveTick(s, 1.5);
    const std::string shown = s.statusMessage;
    EXPECT_EQ(shown.rfind("Not backed up: not a directory: ", 0), 0u) << shown;
    EXPECT_NE(shown.find(BackupPath(project, 0)), std::string::npos) << shown;
    EXPECT_EQ(StatusTextColor(shown), StatusTextColor("Opened (some files missing)")) << "the warning colour";
    EXPECT_EQ(s.autoSaveElapsed, 0.0);

    for (int minute = 0; minute < 3; ++minute) {
        s.statusMessage.clear();
        AutoSaveTick(s, 1.5);
        EXPECT_TRUE(s.statusMessage.empty()) << "no message at every auto-save: " << s.statusMessage;
    }

    // The failure is still on the status line when a save goes through.
    s.statusMessage = shown;
    s.statusTime = 5.0f;
    fs::remove(dir.file("Film/Backups"));
    AutoSaveTick(s, 1.5);
    EXPECT_EQ(s.statusMessage, "Auto-saved (backup)");
    EXPECT_TRUE(fs::exists(BackupPath(project, 1)));

    // Failing again after a success is shown again, and a save clears it.
    fs::remove_all(dir.file("Film/Backups"));
    ASSERT_TRUE(test::WriteBytes(dir.file("Film/Backups"), "not a folder"));
    s.statusMessage.clear();
    AutoSaveTick(s, 1.5);
    EXPECT_EQ(s.statusMessage, shown);
    ASSERT_TRUE(SaveProject(project));
    EXPECT_EQ(s.statusMessage, "Project saved");
    s.unsavedChanges = true;
    s.statusMessage.clear();
    AutoSaveTick(s, 1.5);
    EXPECT_EQ(s.statusMessage, shown) << "a save that succeeded starts the story again";
}

TEST_F(ProjectLife, AnAutoSaveOnAFullDiskNamesTheReason) {
    test::FullDisk disk(64 * 1024);
    const std::string project = disk.file("Film/Film.kvproj");
    ASSERT_TRUE(test::SavedProjectState{}.Save(project));
    // Far more than the disk holds once written out.
    CurrentProject.events.resize(200);
    GlobalAppState.projectPath = project;
    const int code = disk.Run([&] {
        if (AutoSaveProject(project)) return 1;
        const std::string& shown = GlobalAppState.statusMessage;
        const bool named = shown.rfind("Not backed up: no space left on device: ", 0) == 0 ||
                           shown.rfind("Not backed up: file too large: ", 0) == 0;
        if (!named) std::fprintf(stderr, "status: %s\n", shown.c_str());
        return named ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}

// A project over the save limit: the refusal is said once, and the next
// auto-saves of no fewer events are refused without formatting the whole
// document again (the writer's refusal line is printed only by a write).
TEST_F(ProjectLife, AnAutoSaveOverTheLimitIsRefusedOnceAndNotFormattedAgain) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(3);
    ASSERT_TRUE(SaveProject(dir.file("Film")));
    const std::string project = s.projectPath;
    const std::uint64_t threeEvents = fs::file_size(project);
    ProjectLifeHooks.readLimits.fileBytes = threeEvents + 100;
    CurrentProject.events.resize(6);
    s.statusMessage.clear();

    testing::internal::CaptureStdout();
    const bool first = AutoSaveProject(project);
    const std::string firstShown = s.statusMessage;
    s.statusMessage.clear();
    const bool second = AutoSaveProject(project);
    CurrentProject.events.resize(7);
    const bool third = AutoSaveProject(project);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(third);
    EXPECT_EQ(firstShown.rfind("Not backed up: the file would be ", 0), 0u) << firstShown;
    EXPECT_TRUE(s.statusMessage.empty()) << s.statusMessage;
    std::size_t refusals = 0;
    for (std::size_t at = printed.find("[Project] Not saved:"); at != std::string::npos;
         at = printed.find("[Project] Not saved:", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << printed;

    // Fewer events may fit again: tried, and backed up.
    CurrentProject.events.resize(3);
    EXPECT_TRUE(AutoSaveProject(project));
    // A save by hand is always tried in full, and says why it was refused.
    CurrentProject.events.resize(6);
    EXPECT_FALSE(SaveProject(project));
    EXPECT_EQ(s.statusMessage.rfind("Not saved: the file would be ", 0), 0u) << s.statusMessage;
}

// A project far past the file limit (400,000 events) took seconds of the UI
// thread at each auto-save to format before the writer refused it; its
// events alone tell it.
TEST_F(ProjectLife, AProjectWhoseEventsAlonePassTheLimitIsRefusedBeforeItIsFormatted) {
    AppState& s = GlobalAppState;
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("One")));
    CurrentProject.events.resize(2);
    ASSERT_TRUE(SaveProject(dir.file("Two")));
    const std::uint64_t oneEvent = fs::file_size(dir.file("Two/Two.kvproj")) - fs::file_size(dir.file("One/One.kvproj"));
    ProjectLifeHooks.readLimits.fileBytes = 20 * oneEvent;
    CurrentProject.events.resize(50);

    testing::internal::CaptureStdout();
    const bool saved = SaveProject(dir.file("Fifty"));
    const std::string saveStatus = s.statusMessage;
    const bool backedUp = AutoSaveProject(dir.file("Fifty/Fifty.kvproj"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved);
    EXPECT_FALSE(backedUp);
    EXPECT_EQ(saveStatus.rfind("Not saved: the file would be at least ", 0), 0u) << saveStatus;
    EXPECT_EQ(s.statusMessage.rfind("Not backed up: the file would be at least ", 0), 0u) << s.statusMessage;
    EXPECT_FALSE(fs::exists(dir.file("Fifty/Fifty.kvproj")));
    EXPECT_FALSE(fs::exists(dir.file("Fifty/Backups/Fifty.backup0.kvproj")));
    EXPECT_EQ(printed.find("[Project] Saved"), std::string::npos) << printed;
}

// [SECTION] The end of the session

TEST_F(ProjectLife, TheEndOfTheSessionBacksUpUnsavedWorkAndTheNextOpenRecoversIt) {
    CurrentProject.events.resize(1);
    ASSERT_TRUE(SaveProject(dir.file("Film")));
    const std::string project = GlobalAppState.projectPath;
    EXPECT_FALSE(BackUpBeforeTermination()) << "nothing unsaved: nothing to back up";
    EXPECT_FALSE(fs::exists(BackupPath(project, 1)));

    // The session that ends is another process: its lock then names a run
    // that ended, as after a logout.
    const test::ChildOutcome session = test::RunInChild([&] {
        CurrentProject.events.resize(3);
        GlobalAppState.unsavedChanges = true;
        return BackUpBeforeTermination() && CrashLockExists(project) ? 0 : 1;
    });
    ASSERT_TRUE(session.exited);
    EXPECT_EQ(session.exitCode, 0);
    ASSERT_TRUE(fs::exists(BackupPath(project, 1)));
    // This window's lock goes as a clean end does; the backup is newer.
    DeleteCrashLock();
    ASSERT_TRUE(test::WriteBytes(CrashLockPath(project), StaleLockText()));
    Age(project, std::chrono::seconds(60));
    NewProject();
    ASSERT_TRUE(OpenProject(project));
    EXPECT_EQ(GlobalAppState.statusMessage, "Recovered from backup");
    EXPECT_EQ(CurrentProject.events.size(), 3u);
}

TEST_F(ProjectLife, AFailedSaveSaysWhyAndWhere) {
    AppState& s = GlobalAppState;
    // Enough text that a 16 KiB disk cannot hold it.
    CurrentProject.events.resize(40);
    s.unsavedChanges = true;

    test::ReadOnlyFolder readOnly([](const fs::path& root) { fs::create_directories(root / "Film"); });
    if (!readOnly.mounted()) GTEST_SKIP() << "this test may not mount a file system";
    EXPECT_FALSE(SaveProject(readOnly.file("Film/Film.kvproj")));
    EXPECT_EQ(s.statusMessage,
              "Save failed \xE2\x80\x94 read-only file system: " + readOnly.file("Film/Film.kvproj"));
    s.statusMessage.clear();
    EXPECT_FALSE(SaveProject(readOnly.file("New.kvproj")));
    EXPECT_EQ(s.statusMessage, "Save failed \xE2\x80\x94 read-only file system: " + readOnly.file("New/New.kvproj"))
        << "the project's own folder could not be made";

    test::FullDisk disk(16 * 1024);
    const std::string path = disk.file("Film/Film.kvproj");
    fs::create_directories(fs::path(path).parent_path());
    const std::string expected =
        "Save failed \xE2\x80\x94 " + std::string(disk.mounted() ? "no space left on device" : "file too large") +
        ": " + path;
    EXPECT_EQ(disk.Run([&] {
                  if (!std::freopen("/dev/null", "w", stdout)) return 10;
                  if (SaveProject(path)) return 1;
                  return s.statusMessage == expected ? 0 : 2;
              }),
              0);
    EXPECT_EQ(TreeOf(disk.path()), (std::set<std::string>{"Film", "Film/Audio"})) << "nothing partial is left";
}

TEST_F(ProjectLife, ANameTooLongForItsLockIsRefusedBeforeAnythingIsWritten) {
    AppState& s = GlobalAppState;
    // A layer whose sound a save would collect into the new folder.
    const std::string sound = dir.file("lib/boom.wav");
    fs::create_directories(dir.file("lib"));
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(440, 0.05, 8000), 1, 8000));
    LayerResult layer;
    layer.filepath = sound;
    CurrentProject.results.push_back(layer);
    s.unsavedChanges = true;
    const std::set<std::string> before = TreeOf(dir.path());

    // The file's name fits; "<name>.lock" and "<stem>.thumb.png" do not.
    const std::string stem(246, 's');
    const std::string requested = dir.file("Projects/" + stem);
    EXPECT_FALSE(SaveProject(requested));
    // Named as the save would write it: in the project's own folder.
    EXPECT_EQ(s.statusMessage,
              "Save failed \xE2\x80\x94 file name too long: " + requested + "/" + stem + ".kvproj.lock");
    EXPECT_EQ(TreeOf(dir.path()), before) << "no project folder and no collected audio";
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_TRUE(s.projectPath.empty());
}

// The project file, its auto-save backup and its thumbnail each in the place
// of a pipe or of a link to a pipe or a device: refused, the node left as it
// was, and no writer waits on the pipe (each runs in a child an alarm ends).
TEST_F(ProjectLife, SavesBackupsAndThumbnailsRefuseWhatIsNoRegularFile) {
    AppState& s = GlobalAppState;
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    s.projectPath = path;
    s.unsavedChanges = true;
    struct Writer {
        const char* name;
        std::string target;
        std::function<int()> write;  // 0 when refused as it must be
    };
    const std::string other = dir.file("Other/Other.kvproj");
    fs::create_directories(dir.file("Other"));
    const Writer writers[] = {
        {"save", other,
         [&] {
             if (SaveProject(other)) return 1;
             return s.statusMessage == "Save failed \xE2\x80\x94 Not a regular file: " + other ? 0 : 2;
         }},
        {"auto-save's new backup", BackupPath(path, 0), [&] { return AutoSaveProject(path) ? 1 : 0; }},
        {"auto-save's newest slot", BackupPath(path, 1), [&] { return AutoSaveProject(path) ? 1 : 0; }},
        {"thumbnail", ThumbnailPathFor(path),
         [&] {
             const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
             return WritePngFile(ThumbnailPathFor(path), pixels.data(), 4, 4) ? 1 : 0;
         }},
    };
    fs::create_directories(fs::path(BackupPath(path, 0)).parent_path());
    for (const test::SpecialTarget& kind : test::SpecialTargets()) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + kind.name);
            ASSERT_TRUE(test::MakeSpecialTarget(kind.kind, writer.target, dir.file("side")));
            const test::ChildOutcome outcome = test::RunInChildWithin(
                [&] {
                    if (!std::freopen("/dev/null", "w", stdout)) return 10;
                    return writer.write();
                },
                10);
            EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
            EXPECT_EQ(outcome.exitCode, 0);
            EXPECT_TRUE(test::SpecialTargetUntouched(kind.kind, writer.target));
            std::error_code ec;
            fs::remove(writer.target, ec);
        }
    }
}

}  // namespace
}  // namespace korvel
