// Two and three windows of the program on one project, each a process of
// its own, ending in every order by the end of the session (SIGTERM: the
// unsaved work backed up, as the window does), a kill (SIGKILL: only what
// its auto-saves wrote) or a clean quit. Whatever the order, the next start
// has every window's newest work: opened, or kept aside and named; a window
// the designer never touched is never taken over one they worked in.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/brightness_probe.h"
#include "project/project_life_fixture.h"

namespace korvel {
namespace {

using namespace lifetest;

// One window: a child that opens the project and then does what the test
// writes down its pipe, a letter at a time, answering each on another.
class Window {
public:
    Window(const std::string& path, const std::string& name) {
        int commands[2];
        int answers[2];
        if (pipe(commands) != 0 || pipe(answers) != 0) return;
        pid_ = test::StartChild([&]() -> int {
            close(commands[1]);
            close(answers[0]);
            if (!std::freopen("/dev/null", "w", stdout)) return 10;
            NewProject();
            const bool opened = OpenProject(path);
            char reply = opened ? 'k' : 'x';
            if (write(answers[1], &reply, 1) != 1 || !opened) return 11;
            int edits = 0;
            for (;;) {
                char command = 0;
                if (read(commands[0], &command, 1) != 1) return 12;
                bool ok = true;
                switch (command) {
                    case 'e':  // an edit: one event more, a description of its own
                        CurrentProject.events.emplace_back();
                        GlobalAppState.projectDescription = name + " edit " + std::to_string(++edits);
                        GlobalAppState.unsavedChanges = true;
                        break;
                    case 'a': ok = AutoSaveProject(GlobalAppState.projectPath); break;
                    case 'm':  // the weights of its clips measured, as after every open
                        for (const Event& event : CurrentProject.events) {
                            const std::string key = event.pinnedFileId.empty() ? std::string(TextOf(event.pinnedFile))
                                                                               : event.pinnedFileId;
                            KnownBrightness[key] = 0.7f;
                        }
                        // At the first moment a queueing pass is due.
                        ok = UpdateSourceWeights(nextProbeTime) && GlobalAppState.unsavedChanges;
                        break;
                    case 'w':  // a whole auto-save interval goes by
                        ProjectLifeCycle.autoSaveProject = AutoSaveProject;
                        AutoSaveTick(GlobalAppState, GlobalAppState.autoSaveInterval + 1.0);
                        break;
                    case 's': ok = SaveProject(GlobalAppState.projectPath); break;
                    case 't':  // the end of the session, as the window ends it
                        if (!BackUpBeforeTermination()) DeleteCrashLock();
                        _exit(0);
                    case 'q':  // a clean quit with nothing unsaved
                        if (GlobalAppState.unsavedChanges) return 13;
                        DeleteCrashLock();
                        _exit(0);
                    default: return 14;
                }
                reply = ok ? 'k' : 'x';
                if (write(answers[1], &reply, 1) != 1) return 15;
            }
        });
        close(commands[0]);
        close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
        opened_ = Answered();
    }
    ~Window() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            test::WaitForChild(pid_);
        }
        if (commands_ >= 0) close(commands_);
        if (answers_ >= 0) close(answers_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool opened() const { return opened_; }
    bool Do(char command) {
        if (write(commands_, &command, 1) != 1) return false;
        if (command == 't' || command == 'q') return Ended(0);
        return Answered();
    }
    bool Kill() {
        kill(pid_, SIGKILL);
        return Ended(SIGKILL);
    }

private:
    // Bounded: a window that hangs fails the case instead of the run.
    bool Answered() {
        for (int waited = 0; waited < 30000; waited += 5) {
            char reply = 0;
            const int flags = fcntl(answers_, F_GETFL);
            fcntl(answers_, F_SETFL, flags | O_NONBLOCK);
            const ssize_t n = read(answers_, &reply, 1);
            fcntl(answers_, F_SETFL, flags);
            if (n == 1) return reply == 'k';
            if (n == 0) return false;
            usleep(5000);
        }
        return false;
    }
    bool Ended(int signal) {
        ended_ = true;
        const test::ChildOutcome outcome = test::WaitForChild(pid_);
        return signal == 0 ? outcome.exited && outcome.exitCode == 0 : outcome.signal == signal;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool opened_ = false;
    bool ended_ = false;
};

// The descriptions of the files a status names after " is kept as ".
std::vector<std::string> KeptNamed(const std::string& status) {
    std::vector<std::string> paths;
    const std::string mark = " is kept as ";
    for (std::size_t at = status.find(mark); at != std::string::npos; at = status.find(mark, at + 1)) {
        std::string list = status.substr(at + mark.size());
        list = list.substr(0, list.find(';'));
        for (std::size_t from = 0;;) {
            const std::size_t comma = list.find(", ", from);
            paths.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
    }
    return paths;
}

// The paths a status names after "; also kept aside: ".
std::vector<std::string> AlsoKeptNamed(const std::string& status) {
    std::vector<std::string> paths;
    const std::string mark = "; also kept aside: ";
    const std::size_t at = status.find(mark);
    if (at == std::string::npos) return paths;
    std::string list = status.substr(at + mark.size());
    list = list.substr(0, list.find(';'));
    for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(", ", from);
        paths.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    return paths;
}

// One window's command: e, a, m, w, s, t, q as Window::Do; k: SIGKILL.
struct Step {
    char window;  // 'A', 'B' or 'C'
    char command;
};

std::string DescriptionOf(const std::string& path) {
    test::SavedProjectState read;
    return read.Open(path).ok ? read.description : "(unreadable " + path + ")";
}

TEST_F(ProjectLife, EveryWindowsNewestWorkComesBackWhateverOrderTheyEnd) {
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "windows are forked from a process with threads";
    struct Case {
        const char* name;
        int windows;
        std::vector<Step> steps;
        // The descriptions the next start must open or name.
        std::set<std::string> kept;
        // The one it opens.
        const char* opened;
        // How many backups it names as kept aside; -1: not counted.
        int namedAside = -1;
    };
    const Case cases[] = {
        {"holder ends unsaved, the other ends with nothing unsaved",
         2,
         {{'A', 'e'}, {'A', 'e'}, {'A', 't'}, {'B', 't'}},
         {"A edit 2"},
         "A edit 2"},
        {"the other ends unsaved, then the holder with nothing unsaved",
         2,
         {{'B', 'e'}, {'B', 't'}, {'A', 't'}},
         {"B edit 1"},
         "B edit 1"},
        {"holder saved then edited, the other edited the older file; holder ends first",
         2,
         {{'B', 'e'}, {'A', 'e'}, {'A', 's'}, {'A', 'e'}, {'A', 't'}, {'B', 't'}},
         {"A edit 2", "B edit 1"},
         "A edit 2"},
        {"holder saved then edited, the other edited the older file; the other ends first",
         2,
         {{'B', 'e'}, {'A', 'e'}, {'A', 's'}, {'A', 'e'}, {'B', 't'}, {'A', 't'}},
         {"A edit 2", "B edit 1"},
         "A edit 2"},
        {"both unsaved on one file: holder ends first",
         2,
         {{'A', 'e'}, {'B', 'e'}, {'B', 'e'}, {'A', 't'}, {'B', 't'}},
         {"A edit 1", "B edit 2"},
         "B edit 2"},
        {"both unsaved on one file: holder killed after an auto-save, the other ends",
         2,
         {{'A', 'e'}, {'A', 'a'}, {'B', 'e'}, {'A', 'k'}, {'B', 't'}},
         {"A edit 1", "B edit 1"},
         "B edit 1"},
        {"both unsaved: the other killed after an auto-save, the holder ends",
         2,
         {{'A', 'e'}, {'B', 'e'}, {'B', 'a'}, {'B', 'k'}, {'A', 't'}},
         {"A edit 1", "B edit 1"},
         "A edit 1"},
        {"holder killed after an auto-save, the other quits cleanly",
         2,
         {{'A', 'e'}, {'A', 'a'}, {'A', 'k'}, {'B', 'q'}},
         {"A edit 1"},
         "A edit 1"},
        {"three: holder and second end unsaved, the third quits cleanly",
         3,
         {{'A', 'e'}, {'B', 'e'}, {'B', 'e'}, {'A', 't'}, {'B', 't'}, {'C', 'q'}},
         {"A edit 1", "B edit 2"},
         "B edit 2"},
        {"three: second ends unsaved, third killed after an auto-save, holder quits cleanly",
         3,
         {{'B', 'e'}, {'C', 'e'}, {'C', 'a'}, {'B', 't'}, {'C', 'k'}, {'A', 'q'}},
         {"B edit 1", "C edit 1"},
         "B edit 1"},
        {"three: the holder ends unsaved, the others with nothing unsaved",
         3,
         {{'A', 'e'}, {'A', 't'}, {'B', 't'}, {'C', 't'}},
         {"A edit 1"},
         "A edit 1"},
        // A's backup is older than the file B saved, and B's save lacks A's work.
        {"holder killed after an auto-save, the other saves its own work and quits",
         2,
         {{'A', 'e'}, {'A', 'a'}, {'A', 'k'}, {'B', 'e'}, {'B', 's'}, {'B', 'q'}},
         {"A edit 1", "B edit 1"},
         "B edit 1"},
        {"holder auto-saves, the other saves its own work, then the holder is killed",
         2,
         {{'A', 'e'}, {'A', 'a'}, {'B', 'e'}, {'B', 's'}, {'A', 'k'}, {'B', 'q'}},
         {"A edit 1", "B edit 1"},
         "B edit 1"},
        // The holder's own save overtook its backup: nothing to name.
        {"holder auto-saves, saves more, and is killed; the other quits",
         2,
         {{'A', 'e'}, {'A', 'a'}, {'A', 'e'}, {'A', 's'}, {'A', 'k'}, {'B', 'q'}},
         {"A edit 2"},
         "A edit 2",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        GlobalAppState.projectDescription = "saved";
        CurrentProject.events.resize(1);
        ASSERT_TRUE(SaveProject(dir.file("Film")));
        const std::string path = GlobalAppState.projectPath;
        DeleteCrashLock();
        NewProject();

        std::map<char, std::unique_ptr<Window>> windows;
        for (int i = 0; i < c.windows; ++i) {
            const char name = static_cast<char>('A' + i);
            windows[name] = std::make_unique<Window>(path, std::string(1, name));
            ASSERT_TRUE(windows[name]->opened()) << name;
        }
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.window) + step.command);
            Window& window = *windows[step.window];
            ASSERT_TRUE(step.command == 'k' ? window.Kill() : window.Do(step.command));
        }

        testing::internal::CaptureStdout();
        const bool opened = OpenProject(path);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        const std::string status = GlobalAppState.statusMessage;
        std::set<std::string> found{GlobalAppState.projectDescription};
        for (const std::string& kept : KeptNamed(status)) found.insert(DescriptionOf(kept));
        EXPECT_EQ(GlobalAppState.projectDescription, c.opened) << status;
        for (const std::string& work : c.kept) EXPECT_EQ(found.count(work), 1u) << work << " in: " << status;
        if (c.namedAside >= 0) {
            EXPECT_EQ(KeptNamed(status).size(), static_cast<std::size_t>(c.namedAside)) << status;
        }
        EXPECT_EQ(GlobalAppState.lockFilePath, CrashLockPath(path));
        // The work is this window's now: its clean close leaves no lock.
        GlobalAppState.unsavedChanges = false;
        DeleteCrashLock();
        EXPECT_FALSE(CrashLockExists(path));
    }
}

// A window opened on the project and never touched still measures the
// weights of its clips, which the file lacks; that is no one's work. Beside
// a window that added two events it writes no backup, at an auto-save or at
// the end of the session, and the next start opens the other window's work
// whichever window held the lock and whichever ended first, by the end of
// the session or a kill.
TEST_F(ProjectLife, AnUntouchedWindowNeverOutranksAWorkingOne) {
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "windows are forked from a process with threads";
    const std::string sound = dir.file("lib/rain.wav");
    fs::create_directories(dir.file("lib"));
    // A tone no other test writes: file identities are process-wide, and a
    // file of the same bytes elsewhere would be found through this one.
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(613, 0.07, 8000), 1, 8000));
    struct Case {
        bool workingHoldsTheLock;
        char workingEnd;    // 't' (end of the session) or 'k' (SIGKILL)
        char untouchedEnd;  // the same
        bool workingEndsFirst;
    };
    std::vector<Case> cases;
    for (const bool holds : {true, false})
        for (const char workingEnd : {'t', 'k'})
            for (const char untouchedEnd : {'t', 'k'})
                for (const bool first : {true, false}) cases.push_back({holds, workingEnd, untouchedEnd, first});
    for (const Case& c : cases) {
        const char working = c.workingHoldsTheLock ? 'A' : 'B';
        const char untouched = c.workingHoldsTheLock ? 'B' : 'A';
        SCOPED_TRACE(std::string("working ") + working + " ends by " + c.workingEnd + ", untouched " + untouched +
                     " by " + c.untouchedEnd + (c.workingEndsFirst ? ", working first" : ", untouched first"));
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        GlobalAppState.projectDescription = "saved";
        Event clip;
        clip.shape = KindValue(EventKind::Clip);
        clip.usePinnedFile = true;
        CopyText(clip.pinnedFile, sound);
        CurrentProject.events = {clip};
        ASSERT_TRUE(SaveProject(dir.file("Film")));
        const std::string path = GlobalAppState.projectPath;
        DeleteCrashLock();
        NewProject();

        std::map<char, std::unique_ptr<Window>> windows;
        for (const char name : {'A', 'B'}) {
            windows[name] = std::make_unique<Window>(path, std::string(1, name));
            ASSERT_TRUE(windows[name]->opened()) << name;
        }
        std::vector<Step> steps{{working, 'm'},   {untouched, 'm'}, {working, 'e'},
                                {working, 'e'},   {working, 'w'},   {untouched, 'w'}};
        const Step endings[2] = {{working, c.workingEnd}, {untouched, c.untouchedEnd}};
        steps.push_back(endings[c.workingEndsFirst ? 0 : 1]);
        steps.push_back(endings[c.workingEndsFirst ? 1 : 0]);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(1, step.window) + step.command);
            Window& window = *windows[step.window];
            ASSERT_TRUE(step.command == 'k' ? window.Kill() : window.Do(step.command));
        }
        EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
        EXPECT_FALSE(fs::exists(BackupPath(path, 2))) << "the untouched window wrote a backup";

        testing::internal::CaptureStdout();
        const bool opened = OpenProject(path);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened);
        const std::string status = GlobalAppState.statusMessage;
        EXPECT_EQ(GlobalAppState.projectDescription, std::string(1, working) + " edit 2") << status;
        EXPECT_EQ(CurrentProject.events.size(), 3u);
        EXPECT_TRUE(KeptNamed(status).empty()) << status;
        GlobalAppState.unsavedChanges = false;
        DeleteCrashLock();
        EXPECT_FALSE(CrashLockExists(path));
    }
}

// Two windows end their sessions unsaved; a third opens the project, keeps
// one's work aside and names it, then ends however it ends. The lock no
// longer names the window that wrote the kept backup, yet every later open
// names it, until the designer deletes it.
TEST_F(ProjectLife, AKeptBackupIsNamedAtEveryOpenUntilItIsDeleted) {
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "windows are forked from a process with threads";
    struct Case {
        const char* name;
        std::vector<Step> steps;  // 'o': the window opens the project now
        std::set<std::string> work;  // the work the next start opens or names
    };
    const std::vector<Step> twoEnded = {{'A', 'e'}, {'B', 'e'}, {'B', 'e'}, {'A', 't'}, {'B', 't'}, {'C', 'o'}};
    const auto then = [&](std::vector<Step> more) {
        std::vector<Step> steps = twoEnded;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    const Case cases[] = {
        {"the third window is killed", then({{'C', 'k'}}), {"A edit 1", "B edit 2"}},
        {"the third window's session ends", then({{'C', 't'}}), {"A edit 1", "B edit 2"}},
        {"the third window saves and quits", then({{'C', 's'}, {'C', 'q'}}), {"A edit 1", "B edit 2"}},
        {"the third window edits, auto-saves and is killed",
         then({{'C', 'e'}, {'C', 'a'}, {'C', 'k'}}),
         {"A edit 1", "C edit 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        std::error_code ec;
        fs::remove_all(dir.file("Film"), ec);
        GlobalAppState.projectDescription = "saved";
        CurrentProject.events.resize(1);
        ASSERT_TRUE(SaveProject(dir.file("Film")));
        const std::string path = GlobalAppState.projectPath;
        const fs::path backups = fs::path(BackupPath(path, 1)).parent_path();
        DeleteCrashLock();
        NewProject();

        std::map<char, std::unique_ptr<Window>> windows;
        for (const char name : {'A', 'B'}) {
            windows[name] = std::make_unique<Window>(path, std::string(1, name));
            ASSERT_TRUE(windows[name]->opened()) << name;
        }
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.window) + step.command);
            if (step.command == 'o') {
                windows[step.window] = std::make_unique<Window>(path, std::string(1, step.window));
                ASSERT_TRUE(windows[step.window]->opened());
                continue;
            }
            Window& window = *windows[step.window];
            ASSERT_TRUE(step.command == 'k' ? window.Kill() : window.Do(step.command));
        }

        // The kept backups on disk, by path.
        const auto keptOnDisk = [&] {
            std::set<std::string> kept;
            for (const std::string& name : TreeOf(backups))
                if (name.find(".kept") != std::string::npos) kept.insert((backups / name).string());
            return kept;
        };
        for (int open = 0; open < 3; ++open) {
            SCOPED_TRACE("open " + std::to_string(open));
            NewProject();
            testing::internal::CaptureStdout();
            const bool opened = OpenProject(path);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(opened);
            const std::string status = GlobalAppState.statusMessage;
            std::set<std::string> named;
            for (const std::string& kept : KeptNamed(status)) named.insert(kept);
            for (const std::string& kept : AlsoKeptNamed(status)) named.insert(kept);
            if (open == 0) {
                std::set<std::string> found{GlobalAppState.projectDescription};
                for (const std::string& kept : named) found.insert(DescriptionOf(kept));
                for (const std::string& work : c.work) EXPECT_EQ(found.count(work), 1u) << work << " in: " << status;
            } else {
                // Nothing left to recover: every kept backup is named.
                EXPECT_EQ(named, keptOnDisk()) << status;
                EXPECT_FALSE(named.empty()) << status;
            }
            GlobalAppState.unsavedChanges = false;
            DeleteCrashLock();
        }
        // Deleted by the designer: named no more.
        for (const std::string& kept : keptOnDisk()) fs::remove(kept);
        NewProject();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(GlobalAppState.statusMessage.find("kept"), std::string::npos) << GlobalAppState.statusMessage;
        GlobalAppState.unsavedChanges = false;
        DeleteCrashLock();
    }
}

// Windows that open one project at the same moment each add their line to
// the lock, which is read, changed and written again: none may drop another's.
TEST_F(ProjectLife, WindowsWritingTheLockAtOnceAllStayNamed) {
    if (test::UnderThreadSanitizer()) GTEST_SKIP() << "windows are forked from a process with threads";
    const std::string path = WriteProject("Film/Film.kvproj", "saved");
    WriteCrashLock(path);
    constexpr int kWindows = 12;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Every window waits on the pipe until it is closed, so they all
        // write at once.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> windows;
        for (int i = 0; i < kWindows; ++i) {
            windows.push_back(test::StartChild([&]() -> int {
                close(start[1]);
                char ignored = 0;
                if (read(start[0], &ignored, 1) != 0) return 10;
                WriteCrashLock(path);
                return 0;
            }));
        }
        close(start[0]);
        close(start[1]);
        for (const pid_t window : windows) EXPECT_TRUE(test::WaitForChild(window).exited);
        // Each ended without closing the project: each stays named.
        const std::string lock = test::ReadBytes(CrashLockPath(path));
        for (const pid_t window : windows) {
            EXPECT_NE(lock.find("also=" + std::to_string(window) + " "), std::string::npos) << window << " in:\n"
                                                                                          << lock;
        }
        EXPECT_EQ(lock.rfind("pid=" + std::to_string(getpid()) + "\n", 0), 0u) << lock;
    }
}

}  // namespace
}  // namespace korvel
