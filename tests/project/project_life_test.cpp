// New, open and save on the process-wide records, the auto-save tick, the
// backups and the crash lock. Every test starts from reset globals and works
// in a temporary folder; the preferences go to the test home.
#include "project/project_life.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "app/title_bar.h"
#include "dsp/alloy_render.h"
#include "library/decoded_source_cache.h"
#include "library/library.h"
#include "library/waveform.h"
#include "playback/audio_output.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_file_fixture.h"
#include "project/thumbnail.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/read_only_folder.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

void ResetGlobals() {
    AppState& s = GlobalAppState;
    BackgroundJob& job = s.backgroundJob;
    // Jobs these tests start are recorded, never launched: ending one joins nothing.
    if (job.active.load()) EndBackgroundJob(job);
    s.exportRunning.store(false);
    s.traceRunning.store(false);
    // A default TraceAnalysis drops both the picture-read frames and the tuning model. The tests
    // that care set either one explicitly after this reset.
    s.traceAnalysis = TraceAnalysis();
    // The baseline optical detail is 0.35. OpenTakesTheFilesAnalysisButKeepsTheTuning expects a
    // file's 0.6 to replace it, so any other starting value would weaken that check.
    s.opticalDetail = 0.35f;
    s.linkedGroups.clear();
    s.projectPath.clear();
    s.projectDescription.clear();
    s.lockFilePath.clear();
    s.unsavedChanges = false;
    // Elapsed time, interval and backup count together drive AutoSaveTick. At 300 seconds and 5
    // backups, no test that leaves the tick alone can trigger an auto-save by accident.
    s.autoSaveElapsed = 0.0;
    s.autoSaveEnabled = true;
    s.autoSaveInterval = 300.0f;
    s.maxBackups = 5;
    s.recentProjects.clear();
    s.recentMenuDirty = false;
    s.statusMessage.clear();
    s.statusTime = 0.0f;
    s.selectedEvents.clear();
    s.selectedEvent = -1;
    s.expandedEvent = -1;
    s.playhead = 0.0f;
    s.playing = false;
    s.viewStart = 0.0f;
    s.viewEnd = 30.0f;
    s.workAreaIn = -1.0f;
    s.workAreaOut = -1.0f;
    s.workAreaScene = -1;
    // A prompt state of 0 means no unsaved-changes prompt is waiting. The prompt tests set it to 1
    // and expect 0 once the held-back action has run.
    s.unsavedPromptState = 0;
    s.quitAfterPrompt = false;
    s.parkedOpenPath.clear();
    s.openThroughDialog = false;
    // This is the frame's pending open, a separate field from parkedOpenPath, which belongs to the
    // prompt. FrameProjectToOpen consumes this one.
    s.PendingOpenPath.clear();
    // Default hooks have no close, file dialog or video dialog. A case that never installs one
    // therefore sees the no-dialog behaviour.
    s.platformHooks = PlatformHooks();
    s.projectSampleRate = 48000;
    s.exportSettings.handleDuration = 1.0f;
    s.videoChangePending = false;
    s.videoPath.clear();
    s.pendingVideoPath.clear();
    s.pendingVideoStart = 0.0f;
    s.pendingThumbnailPath.clear();
    s.clipboardEvents.clear();
    s.clipboardEventIndices.clear();
    s.clipboardLayers.clear();
    s.clipboardVoices.clear();
    s.markerEvents.clear();
    // Replacing the whole project, then clearing undo, leaves no event, layer or undo step for the
    // next test to find.
    CurrentProject = Project();
    ClearUndoHistory();
    // Both hook records go back to their defaults, so a rate recorder, lowered read limits or an
    // installed auto-save call cannot leak from one test into the next.
    ProjectLifeHooks = ProjectLifeServices();
    ProjectLifeCycle = ProjectLifeCycleCalls();
    // The requested output rate matches the 48000 project rate set above. An open of a 48 kHz file
    // therefore needs no reopen unless a case changes this.
    LiveAudioOutput.requestedRate = 48000;
    PlaybackEngine& engine = LivePlaybackEngine;
    engine.playing.store(false);
    engine.masterGain = 1.0f;
    engine.refGain = 1.0f;
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    // The reverb is reset because NewProject is expected to keep it. A stale size from another
    // test would make that check meaningless.
    engine.reverb = ReverbSettings();
    {
        // The voice lists, fade lists and voice count are cleared together under the engine's
        // voice mutex, so the count never disagrees with the lists while another thread reads
        // them.
        std::lock_guard lock(engine.voiceMutex);
        engine.voices.clear();
        engine.voiceFadeIns.clear();
        engine.voiceFadeOuts.clear();
        engine.voiceCount.store(0);
    }
    // The rate goes through SetPlaybackSampleRate, not a field store.
    // OpeningAtAnotherRateReopensTheOutput checks both sampleRate and mixSampleRate, and the
    // setter keeps them in step.
    SetPlaybackSampleRate(engine, 48000);
    SoundLibrary.palettes.clear();
}

// What a project file holds: `events` default events and `description`.
test::SavedProjectState Holding(int events, const std::string& description) {
    // The recovery tests tell their sources apart by event count and description: for example 10
    // for the file, 11 for slot 1 and 9 for slot 2. These states are written with the test file
    // writer, not SaveProject.
    test::SavedProjectState state;
    state.description = description;
    state.project.events.resize(static_cast<std::size_t>(events));
    return state;
}

// Every test on the process-wide records runs from the same reset globals, both before and after.
// Each test owns its own temporary folder.
class ProjectLife : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }

    // A project file holding `description`, written with the file writer.
    std::string WriteProject(const std::string& relative, const std::string& description) {
        test::SavedProjectState file;
        file.description = description;
        const std::string path = dir.file(relative);
        EXPECT_TRUE(file.Save(path));
        return path;
    }

    // Recovery compares modification times, so a file written a moment ago can be made older. For
    // example, Age(path, 60s) leaves every backup written after it as the newer file.
    static void Age(const std::string& path, std::chrono::seconds by) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - by);
    }

    // All paths come from dir.file(relative), so nothing a test writes lands outside this folder.
    test::TempDir dir;
};

// A process's start after boot in clock ticks (the 22nd field of its stat
// entry) and state letter, read here without the code under test.
struct ProcessStat {
    // The state stays '?' when the stat file cannot be read or has too few fields.
    char state = '?';
    // The start ticks are kept as text, so they compare byte for byte with the "start=" line a
    // lock holds.
    std::string startTicks;
};
// The command name in field 2 is in parentheses and may itself hold spaces or ')'. Parsing
// therefore starts two bytes past the last ')', which skips ") " and lands on field 3, the state.
ProcessStat StatOf(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessStat stat;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Fields are numbered from 3 to match the stat layout. If the stream ends early, the loop
    // stops and the defaults stay in place.
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 3) stat.state = field[0];
        if (n == 22) stat.startTicks = field;
    }
    return stat;
}

// The boot id changes with every boot of the machine. A lock that records it lets a run after a
// restart tell an old lock from a live one.
std::string BootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// What a lock of process `pid` holds, with its start ticks as given.
std::string LockTextOf(const std::string& pid, const std::string& startTicks, const std::string& boot) {
    return "pid=" + pid + "\nstart=" + startTicks + "\nboot=" + boot + "\n";
}

// This is the exact text this process's own lock must hold. Tests compare the lock file to it to
// prove the lock was written, or taken over, by this run.
std::string LockText() {
    return LockTextOf(std::to_string(getpid()), StatOf("self").startTicks, BootId());
}

// The lock of a run that ended without deleting it: a process that has
// exited.
std::string StaleLockText() {
    // The statics mean one child is started and waited for once per process, and every later call
    // reuses its id. That id names an ended process, so a lock holding it reads as a crash.
    static const pid_t ended = test::StartChild([] { return 0; });
    static const bool reaped = test::WaitForChild(ended).exited;
    EXPECT_TRUE(reaped);
    // Only the pid line is written, the form of an older lock without start or boot lines.
    return "pid=" + std::to_string(ended) + "\n";
}

// [SECTION] Paths, recent list and lock

TEST_F(ProjectLife, SaveGivesEachProjectAFolderOfItsOwn) {
    // Each case gives the path passed to SaveProject and the path the file must really land at.
    struct Case {
        const char* name;
        const char* requested;  // inside the test folder
        const char* written;
    };
    // Trace of the first case: "Films/Chase.kvproj" has stem "Chase", so the file goes to
    // "Films/Chase/Chase.kvproj". "a.KVPROJ" keeps its whole name as the stem because the
    // extension match is case-sensitive.
    const Case cases[] = {
        {"a file beside other projects moves into its folder", "Films/Chase.kvproj", "Films/Chase/Chase.kvproj"},
        {"a project already in its folder stays", "Films/Chase/Chase.kvproj", "Films/Chase/Chase.kvproj"},
        {"the extension is appended", "Films/Chase", "Films/Chase/Chase.kvproj"},
        {"the extension test is exact", "Films/a.KVPROJ", "Films/a.KVPROJ/a.KVPROJ.kvproj"},
        {"only the last extension leaves the stem", "Films/Cut.v2.kvproj", "Films/Cut.v2/Cut.v2.kvproj"},
    };
    // The globals are reset for each case because a save leaves a project path, a lock and a
    // recent entry behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        const std::string written = dir.file(c.written);
        // ProjectSavePath of a path already inside its own folder returns it unchanged, which is
        // the second case's rule.
        EXPECT_EQ(ProjectSavePath(dir.file(c.written)), written);
        ASSERT_TRUE(SaveProject(dir.file(c.requested)));
        EXPECT_TRUE(fs::is_regular_file(written));
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectPath, written);
        EXPECT_EQ(s.statusMessage, "Project saved");
        // A successful save shows its status for 3 seconds, against 6 for a failure.
        EXPECT_FLOAT_EQ(s.statusTime, 3.0f);
        // The lock sits beside the written file, not the requested one, and its path is remembered
        // so the lock can be deleted later.
        EXPECT_EQ(s.lockFilePath, written + ".lock");
        EXPECT_EQ(test::ReadBytes(written + ".lock"), LockText());
        EXPECT_EQ(s.recentProjects.front(), written);
        // Removing the 7 bytes of ".kvproj" gives the stem the thumbnail name is built from.
        const std::string stem = written.substr(0, written.size() - std::string(".kvproj").size());
        // The save only records where the thumbnail should go. Writing it is left to a later step,
        // so only the path is checked here.
        EXPECT_EQ(s.pendingThumbnailPath, stem + ".thumb.png");
    }
}

TEST_F(ProjectLife, SavingElsewhereMovesNothingAndTakesTheLockAlong) {
    // Both values are set beforehand so the save can be seen clearing them. A save resets the
    // auto-save clock as well as the unsaved flag.
    GlobalAppState.unsavedChanges = true;
    GlobalAppState.autoSaveElapsed = 120.0;
    ASSERT_TRUE(SaveProject(dir.file("A/A.kvproj")));
    EXPECT_FALSE(GlobalAppState.unsavedChanges);
    EXPECT_EQ(GlobalAppState.autoSaveElapsed, 0.0);
    ASSERT_TRUE(SaveProject(dir.file("B/B.kvproj")));
    EXPECT_TRUE(fs::exists(dir.file("A/A.kvproj"))) << "the old file stays";
    // Saving to B releases A's lock, because this run no longer has A open. A's file itself is
    // left in place.
    EXPECT_FALSE(fs::exists(dir.file("A/A.kvproj.lock"))) << "the old project is no longer open";
    EXPECT_TRUE(fs::exists(dir.file("B/B.kvproj.lock")));
    // Recent projects are ordered newest first.
    EXPECT_EQ(GlobalAppState.recentProjects,
              (std::vector<std::string>{dir.file("B/B.kvproj"), dir.file("A/A.kvproj")}));
}

TEST_F(ProjectLife, AFailedSaveChangesOnlyTheStatusLine) {
    AppState& s = GlobalAppState;
    // An open project with its lock path is set up so the failure can be shown to leave both of
    // them alone.
    s.projectPath = dir.file("Old/Old.kvproj");
    s.lockFilePath = s.projectPath + ".lock";
    s.unsavedChanges = true;
    // A folder that is a file: neither the project's folder nor the file can be made.
    ASSERT_TRUE(test::WriteBytes(dir.file("blocker"), "x"));
    EXPECT_FALSE(SaveProject(dir.file("blocker/Cut.kvproj")));
    // The status gives the reason and the resolved path, with the project folder "Cut" inserted,
    // not the path that was passed in.
    EXPECT_EQ(s.statusMessage, "Save failed \xE2\x80\x94 not a directory: " + dir.file("blocker/Cut/Cut.kvproj"));
    // Failure messages stay for 6 seconds.
    EXPECT_FLOAT_EQ(s.statusTime, 6.0f);
    EXPECT_EQ(s.projectPath, dir.file("Old/Old.kvproj"));
    EXPECT_EQ(s.lockFilePath, dir.file("Old/Old.kvproj.lock"));
    EXPECT_TRUE(s.unsavedChanges);
    // A failed save adds nothing to the recent list.
    EXPECT_TRUE(s.recentProjects.empty());

    s.statusMessage.clear();
    // An empty path returns false without touching the status, so it cannot hide an earlier
    // message.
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
    // This builds p1 to p11. Reading 10 from the reverse end gives p11 down to p2, so the first
    // one added, p1, is the one dropped.
    for (int i = 1; i <= 11; ++i) eleven.push_back("/films/p" + std::to_string(i) + ".kvproj");
    const std::vector<std::string> lastTen(eleven.rbegin(), eleven.rbegin() + 10);
    // Adding a path already in the list moves it to the front, not a second copy. So "a, b, a"
    // ends as "a, b". A backslash counts as a separator.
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
        // The list is cleared per case because the table shares one AppState and ResetGlobals is
        // not called here.
        s.recentProjects.clear();
        for (const std::string& path : c.added) s.AddRecentProject(path);
        EXPECT_EQ(s.recentProjects, c.expected);
    }
    AppState& s = GlobalAppState;
    // The menu flag is cleared first, so only the two calls below can set it.
    s.recentMenuDirty = false;
    s.AddRecentProject("nowhere");
    EXPECT_FALSE(s.recentMenuDirty) << "an ignored path leaves the menu";
    s.AddRecentProject("/somewhere.kvproj");
    EXPECT_TRUE(s.recentMenuDirty);
}

TEST_F(ProjectLife, TheLockHoldsTheProcessIdAndIsRememberedEvenUnwritten) {
    const std::string project = dir.file("x.kvproj");
    // The lock's path is the project path with ".lock" appended, whether or not the file exists.
    EXPECT_EQ(CrashLockPath(project), project + ".lock");
    EXPECT_FALSE(CrashLockExists(project));
    // WriteCrashLock both writes the file and records its path in lockFilePath.
    WriteCrashLock(project);
    EXPECT_TRUE(CrashLockExists(project));
    EXPECT_EQ(test::ReadBytes(project + ".lock"), LockText());
    EXPECT_EQ(GlobalAppState.lockFilePath, project + ".lock");
    // Deleting removes the file and clears the remembered path.
    DeleteCrashLock();
    EXPECT_FALSE(CrashLockExists(project));
    EXPECT_TRUE(GlobalAppState.lockFilePath.empty());

    // A plain file used as a folder, so the lock under it cannot be created.
    ASSERT_TRUE(test::WriteBytes(dir.file("file"), "x"));
    const std::string unwritable = dir.file("file/y.kvproj");
    WriteCrashLock(unwritable);
    EXPECT_FALSE(CrashLockExists(unwritable));
    // The path is recorded even though the write failed. The later DeleteCrashLock still clears
    // it.
    EXPECT_EQ(GlobalAppState.lockFilePath, unwritable + ".lock") << "remembered, so it is deleted at the end";
    DeleteCrashLock();
    EXPECT_TRUE(GlobalAppState.lockFilePath.empty());
}

TEST(CrashLockText, NamesAPositiveProcessIdOrNone) {
    struct Case {
        const char* text;
        // A pid of 0 means the text is no lock. The start and boot fields then default to 0 and
        // empty.
        long pid;
        std::uint64_t start = 0;
        const char* boot = "";
    };
    // The pid must be a positive number that fits a long, followed by a line end or nothing.
    // "\r\n" is accepted. A negative number, trailing words, an upper-case key or an overflowing
    // value all give 0.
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
        // CrashLockProcessId and ReadCrashLockText must agree on the pid for every text.
        EXPECT_EQ(CrashLockProcessId(c.text), c.pid);
        const CrashLockHolder lock = ReadCrashLockText(c.text);
        EXPECT_EQ(lock.pid, c.pid);
        // When the pid is 0, the other fields are expected empty even when the text holds them, as
        // in "pid=0\nstart=5\nboot=b\n".
        EXPECT_EQ(lock.startTicks, c.pid > 0 ? c.start : 0u);
        EXPECT_EQ(lock.bootId, c.pid > 0 ? c.boot : "");
    }
}

TEST_F(ProjectLife, BackupNamesSitInTheProjectsBackupsFolder) {
    // Backups go in a "Backups" folder beside the project file, named stem, ".backupN", then
    // ".kvproj". Only the last extension is removed, so "Chase.v2" stays whole.
    EXPECT_EQ(BackupPath("/f/Chase/Chase.kvproj", 1), "/f/Chase/Backups/Chase.backup1.kvproj");
    EXPECT_EQ(BackupPath("/f/Chase/Chase.v2.kvproj", 12), "/f/Chase/Backups/Chase.v2.backup12.kvproj");
    const std::string longStem(300, 's');
    const std::string name = fs::path(BackupPath("/f/" + longStem + ".kvproj", 1)).filename().string();
    EXPECT_EQ(name, longStem.substr(0, 240) + ".backup1.kvproj") << "the stem is cut, the slot kept";
    // Two-byte characters: the cut never splits one.
    std::string wide;
    // 130 two-byte characters make 260 bytes. For slot 12 the suffix ".backup12.kvproj" is 16
    // bytes, leaving 239. That would split a character, so the cut falls back to 238.
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    const std::string wideName = fs::path(BackupPath("/f/" + wide + ".kvproj", 12)).filename().string();
    EXPECT_EQ(wideName, wide.substr(0, 238) + ".backup12.kvproj");
}

TEST_F(ProjectLife, ANameNearTheLimitKeepsFiveDistinctBackups) {
    AppState& s = GlobalAppState;
    // A 250-byte project file name, the longest stem that fits with ".kvproj" close to it.
    const std::string stem(250 - 7, 'n');
    // The project is already inside its own folder, so its backups go in that folder's "Backups".
    const std::string project = dir.file(stem + "/" + stem + ".kvproj");
    s.projectPath = project;
    for (int k = 1; k <= 6; ++k) {
        s.projectDescription = "backup " + std::to_string(k);
        // Auto-save prints a line per backup. Capturing stdout keeps that out of the test output.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(AutoSaveProject(project)) << k;
        testing::internal::GetCapturedStdout();
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(BackupPath(project, 1)).parent_path())) {
        if (entry.is_regular_file()) names.insert(entry.path().filename().string());
    }
    // Six auto-saves with a backup count of 5 must leave exactly five files. Cut names that
    // collided would leave fewer.
    EXPECT_EQ(names.size(), 5u);
    for (int slot = 1; slot <= 5; ++slot) {
        test::SavedProjectState read;
        ASSERT_TRUE(read.Open(BackupPath(project, slot)).ok) << slot;
        // Slot k holds save number 7 minus k: slot 1 has "backup 6" and slot 5 has "backup 2". The
        // first save was rotated out.
        EXPECT_EQ(read.description, "backup " + std::to_string(7 - slot));
        EXPECT_LE(fs::path(BackupPath(project, slot)).filename().string().size(), 255u);
    }
}

// [SECTION] Backups and the auto-save tick

TEST_F(ProjectLife, RotationMakesRoomForANewSlotOne) {
    struct Case {
        const char* name;
        std::int32_t count;
        // Slots listed here are written with the text "slot N" before the rotation runs.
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
        // Each case starts from an empty project folder, so only that case's slots exist.
        fs::remove_all(dir.file("Film"), ec);
        for (int slot : c.present) ASSERT_TRUE(test::WriteBytes(BackupPath(project, slot), "slot " + std::to_string(slot)));
        RotateProjectBackups(project, c.count);
        for (int slot = 1; slot <= 5; ++slot) {
            EXPECT_EQ(test::ReadBytes(BackupPath(project, slot)), c.after[static_cast<std::size_t>(slot - 1)]) << slot;
        }
    }
    // An empty project path must return without doing anything and without throwing.
    RotateProjectBackups("", 5);  // nothing to do, nothing thrown
}

TEST_F(ProjectLife, AutoSaveWritesSlotOneAndLeavesTheProjectChanged) {
    AppState& s = GlobalAppState;
    const std::string project = WriteProject("Film/Film.kvproj", "saved");
    const std::string before = test::ReadBytes(project);
    // All five slots are filled beforehand so the rotation can be seen shifting them up by one.
    for (int slot = 1; slot <= 5; ++slot) ASSERT_TRUE(test::WriteBytes(BackupPath(project, slot), "slot " + std::to_string(slot)));
    // The tick reaches the auto-save through this record. The test installs the real
    // AutoSaveProject into it.
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    s.projectPath = project;
    s.projectDescription = "changed since";
    s.unsavedChanges = true;
    // With a 1-second interval, three ticks of 0.4 seconds add up to 0.8 and then 1.2. Only the
    // third tick passes the interval.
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
    // The elapsed time goes back to 0, not to the 0.2-second overshoot.
    EXPECT_EQ(s.autoSaveElapsed, 0.0);
    // An auto-save writes a backup only, so the project still differs from its file.
    EXPECT_TRUE(s.unsavedChanges) << "the project file is still older than the project";
    EXPECT_EQ(test::ReadBytes(project), before);
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 2)), "slot 1");
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 5)), "slot 4");
    test::SavedProjectState read;
    ASSERT_TRUE(read.Open(backup).ok);
    EXPECT_EQ(read.description, "changed since");
    // The auto-save also writes this run's lock, so a crash after it is recognised on the next
    // open.
    EXPECT_EQ(test::ReadBytes(project + ".lock"), LockText());

    // With no rotation slot 1 is replaced in place.
    s.maxBackups = 0;
    s.projectDescription = "later";
    ASSERT_TRUE(AutoSaveProject(project));
    ASSERT_TRUE(read.Open(backup).ok);
    EXPECT_EQ(read.description, "later");
    EXPECT_EQ(test::ReadBytes(BackupPath(project, 2)), "slot 1");
}

TEST_F(ProjectLife, AFailedBackupIsSilentAndWaitsAnotherInterval) {
    AppState& s = GlobalAppState;
    const std::string project = WriteProject("Film/Film.kvproj", "saved");
    // "Backups" is a file: the folder cannot be made, the write fails.
    ASSERT_TRUE(test::WriteBytes(dir.file("Film/Backups"), "not a folder"));
    ProjectLifeCycle.autoSaveProject = AutoSaveProject;
    s.projectPath = project;
    s.unsavedChanges = true;
    s.autoSaveInterval = 1.0f;
    // 1.5 seconds is past the 1-second interval, so the tick tries once.
    AutoSaveTick(s, 1.5);
    EXPECT_TRUE(s.statusMessage.empty());
    // The clock resets even after a failure, so the next attempt waits a full interval. The
    // failure itself writes no status.
    EXPECT_EQ(s.autoSaveElapsed, 0.0);
    // The lock is not written when the backup fails.
    EXPECT_FALSE(CrashLockExists(project));
    EXPECT_FALSE(AutoSaveProject(""));
}

// The disk fills up: auto-saves fail part-way through their write. Three
// failures and then one success, in a child whose files may not grow past a
// few kilobytes until the last attempt.
// What a folder holds, names only, everything below it.
std::set<std::string> TreeOf(const fs::path& folder) {
    // Walks every entry below the folder and returns paths relative to it. An error ends the walk
    // quietly, so a missing folder gives an empty set.
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

TEST_F(ProjectLife, AFailedSaveSaysWhyAndWhere) {
    AppState& s = GlobalAppState;
    // Enough text that a 16 KiB disk cannot hold it.
    CurrentProject.events.resize(40);
    s.unsavedChanges = true;

    // The "Film" folder is created before the file system is mounted read-only. Without permission
    // to mount, the test is skipped.
    test::ReadOnlyFolder readOnly([](const fs::path& root) { fs::create_directories(root / "Film"); });
    if (!readOnly.mounted()) GTEST_SKIP() << "this test may not mount a file system";
    EXPECT_FALSE(SaveProject(readOnly.file("Film/Film.kvproj")));
    EXPECT_EQ(s.statusMessage,
              "Save failed \xE2\x80\x94 read-only file system: " + readOnly.file("Film/Film.kvproj"));
    s.statusMessage.clear();
    // Saving "New.kvproj" must create the "New" folder first, and on a read-only system that is
    // the step that fails.
    EXPECT_FALSE(SaveProject(readOnly.file("New.kvproj")));
    EXPECT_EQ(s.statusMessage, "Save failed \xE2\x80\x94 read-only file system: " + readOnly.file("New/New.kvproj"))
        << "the project's own folder could not be made";

    // Whether FullDisk mounted a small file system decides the reason expected in the status
    // message.
    test::FullDisk disk(16 * 1024);
    const std::string path = disk.file("Film/Film.kvproj");
    fs::create_directories(fs::path(path).parent_path());
    const std::string expected =
        "Save failed \xE2\x80\x94 " + std::string(disk.mounted() ? "no space left on device" : "file too large") +
        ": " + path;
    // The save runs inside disk.Run, which reports the code it returns. 10 means stdout could not
    // be redirected, 1 means the save succeeded anyway, and 2 means the status text did not match.
    EXPECT_EQ(disk.Run([&] {
                  if (!std::freopen("/dev/null", "w", stdout)) return 10;
                  if (SaveProject(path)) return 1;
                  return s.statusMessage == expected ? 0 : 2;
              }),
              0);
    // Only the two folders the save made remain, with no project file and no partial temporary
    // file.
    EXPECT_EQ(TreeOf(disk.path()), (std::set<std::string>{"Film", "Film/Audio"})) << "nothing partial is left";
}

TEST_F(ProjectLife, ANameTooLongForItsLockIsRefusedBeforeAnythingIsWritten) {
    AppState& s = GlobalAppState;
    // A layer whose sound a save would collect into the new folder.
    const std::string sound = dir.file("lib/boom.wav");
    fs::create_directories(dir.file("lib"));
    // A 440 Hz mono sine of 0.05 seconds at 8000 Hz, placed where a save would collect it into the
    // project's "Audio" folder.
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(440, 0.05, 8000), 1, 8000));
    LayerResult layer;
    layer.filepath = sound;
    CurrentProject.results.push_back(layer);
    s.unsavedChanges = true;
    // A snapshot of the whole test folder taken before the save, so anything the save writes would
    // show up as a difference.
    const std::set<std::string> before = TreeOf(dir.path());

    // The file's name fits; "<name>.lock" and "<stem>.thumb.png" do not.
    const std::string stem(246, 's');
    const std::string requested = dir.file("Projects/" + stem);
    EXPECT_FALSE(SaveProject(requested));
    // The status names the lock path built on the requested path, not a path inside a project
    // folder.
    EXPECT_EQ(s.statusMessage, "Save failed \xE2\x80\x94 file name too long: " + requested + ".kvproj.lock");
    // The name check comes before the folder is made and before any audio is collected, which is
    // why the tree is unchanged.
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
        // The write returns 0 when it refuses the target as it must, and any other value
        // otherwise.
        std::function<int()> write;  // 0 when refused as it must be
    };
    const std::string other = dir.file("Other/Other.kvproj");
    fs::create_directories(dir.file("Other"));
    // Four targets are used: another project's path, the backup name a new auto-save is first
    // written under (slot 0), slot 1, and the thumbnail.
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
             // A 4 by 4 RGBA picture is 64 bytes, every byte set to 200.
             const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
             return WritePngFile(ThumbnailPathFor(path), pixels.data(), 4, 4) ? 1 : 0;
         }},
    };
    // The "Backups" folder must exist before a special node can be put in it.
    fs::create_directories(fs::path(BackupPath(path, 0)).parent_path());
    for (const test::SpecialTarget& kind : test::SpecialTargets()) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + kind.name);
            // Each writer's target is replaced by the special node kind under test, with "side" as
            // a helper path for the node.
            ASSERT_TRUE(test::MakeSpecialTarget(kind.kind, writer.target, dir.file("side")));
            // Each write runs in a child with a 10-second limit. A writer that blocked on a pipe
            // is ended by the alarm, which shows up as a signal rather than an exit.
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
            // The node is removed so the next kind can be created under the same name.
            fs::remove(writer.target, ec);
        }
    }
}

TEST_F(ProjectLife, FailedAutoSavesRotateNothingAway) {
    AppState& s = GlobalAppState;
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    s.projectPath = path;
    // Three auto-saves with a backup count of 3 leave slots 1 to 3 holding b1, b2 and b3.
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

    // The child is a separate process, so its description changes and its lowered limit stay in
    // the child. The parent reads the results back only through the files.
    const test::ChildOutcome child = test::RunInChild([&] {
        if (!std::freopen("/dev/null", "w", stdout)) return 10;
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
        // The unlowered limit is saved so it can be restored. Only the soft limit is lowered,
        // which is what lets it be raised again.
        const rlimit full = limit;
        limit.rlim_cur = 4096;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
        // Each failing attempt returns 20 plus its number if it succeeds unexpectedly, so the exit
        // code shows which one did.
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
    // Only the one successful auto-save rotated the slots: "new" went in, b3 fell out, and the
    // three failures moved nothing.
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
    // Five slots hold "slot N" before the backup count is lowered to 2.
    for (int slot = 1; slot <= 5; ++slot) ASSERT_TRUE(test::WriteBytes(BackupPath(path, slot), "slot " + std::to_string(slot)));
    s.projectPath = path;
    s.maxBackups = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(AutoSaveProject(path));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test::ReadBytes(BackupPath(path, 2)), "slot 1");
    // The rotation deletes every slot above the new count, not just the one it would have pushed
    // past it.
    for (int slot = 3; slot <= 5; ++slot) EXPECT_FALSE(fs::exists(BackupPath(path, slot))) << slot;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(BackupPath(path, 1)).parent_path())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    // Only slots 1 and 2 remain as files in the Backups folder.
    EXPECT_EQ(files, 2u);
}

// [SECTION] Opening

TEST_F(ProjectLife, OpenReportsEachOutcome) {
    const std::string whole = R"({"format": "Korvel", "projectDescription": "whole"})";
    std::string manyEvents = R"({"format": "Korvel", "events": [)";
    // 700000 entries of "{}," plus a final "{}" make 700001 events, the count the expected message
    // names.
    for (int i = 0; i < 700'000; ++i) manyEvents += "{},";
    manyEvents += "{}]}";
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        bool opened;
        std::string status;
        float seconds;
    };
    // A missing file is reported for 3 seconds and every other outcome for 4. The damaged case
    // drops the closing brace, so the file ends early.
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
        // A previous path and 3 events are set so a failed open can be shown to leave both of them
        // alone.
        s.projectPath = "/before.kvproj";
        CurrentProject.events.resize(3);
        EXPECT_EQ(OpenProject(path), c.opened);
        EXPECT_EQ(s.statusMessage, c.status);
        EXPECT_FLOAT_EQ(s.statusTime, c.seconds);
        if (c.opened) {
            EXPECT_EQ(s.projectPath, path);
            // A successful open writes this run's lock, puts the path first in the recent list and
            // starts with no unsaved changes.
            EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
            EXPECT_EQ(s.recentProjects.front(), path);
            EXPECT_FALSE(s.unsavedChanges);
        } else {
            EXPECT_EQ(s.projectPath, "/before.kvproj");
            EXPECT_EQ(CurrentProject.events.size(), 3u) << "the open project is untouched";
            // A failed open takes no lock.
            EXPECT_TRUE(s.lockFilePath.empty());
        }
    }
    // An empty path fails at once.
    EXPECT_FALSE(OpenProject(""));
}

TEST_F(ProjectLife, RecoveryTakesOnlyABackupNewerThanTheFile) {
    struct Case {
        const char* name;
        bool lock;
        bool backup;
        bool backupNewer;
        const char* description;  // read from
        // Slot 0 is the name a new backup is first written under. A backup left there is still
        // used for recovery.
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
            // Aging the file makes the backup the newer one, and aging the backup makes the file
            // newer.
            Age(c.backupNewer ? path : BackupPath(path, c.slot), std::chrono::seconds(60));
        }
        if (c.lock) {
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::string printed = testing::internal::GetCapturedStdout();
        // Only the cases whose description is "backup" expect recovery: a lock together with a
        // newer backup.
        const bool recovered = std::string(c.description) == "backup";
        const AppState& s = GlobalAppState;
        EXPECT_EQ(s.projectDescription, c.description);
        EXPECT_EQ(s.projectPath, path) << "the project keeps its own path";
        EXPECT_EQ(s.statusMessage, recovered ? "Recovered from backup" : "Project opened");
        const std::string line =
            "[Recovery] Crash lock detected \xE2\x80\x94 loading backup: " + BackupPath(path, c.slot) + "\n";
        // The recovery line names the exact slot read from, so slot 0 or slot 1 shows in the
        // output.
        EXPECT_EQ(printed.find(line) != std::string::npos, recovered) << printed;
        // After a recovery the unsaved flag is set, so the recovered work is not lost at the next
        // close.
        EXPECT_EQ(s.unsavedChanges, recovered) << "recovered work is not in the file yet";
        // The lock is this run's afterwards in every case, including the case that had no lock
        // before.
        EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText()) << "the stale lock is replaced by ours";
    }
}

TEST_F(ProjectLife, ARecoveredProjectTakesBothPassesFromTheBackupWithLinksFollowingScenes) {
    test::SavedProjectState file;
    file.description = "file";
    // The file's session values differ from the backup's, so each value read shows which source it
    // came from.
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
    // A scene whose in and out times are equal is dropped when the settings pass is applied, so
    // the scenes after it shift down by one.
    Scene dropped;  // ends where it starts: the settings pass drops it
    CopyText(dropped.name, "Empty");
    dropped.inTime = dropped.outTime = 2.0f;
    Scene chase;
    CopyText(chase.name, "Chase");
    chase.inTime = 5.0f;
    chase.outTime = 9.0f;
    backup.project.scenes = {dropped, chase};
    backup.project.events.resize(2);
    // Event 0 links to the chase scene at index 1, event 1 links to the dropped scene, and the
    // bounce source links to the chase.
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
    // After the drop the chase is at index 0, so links to index 1 become 0.
    EXPECT_EQ(project.events[0].sceneLink, 0) << "still the chase";
    // A link to a dropped scene becomes -1.
    EXPECT_EQ(project.events[1].sceneLink, -1) << "its scene was dropped";
    EXPECT_EQ(project.events[1].bounceSource.at(0).sceneLink, 0);
}

// A project file of 10 events with a crash lock and slot 1 of 11 events
// newer than it: a slot 1 that does not read whole is no recovery source.
TEST_F(ProjectLife, ABackupThatDoesNotReadWholeOpensTheFileAndSaysSo) {
    struct Case {
        const char* name;
        // 400 keeps the first 400 bytes, 0 leaves an empty file, -1 keeps it whole and -2 replaces
        // it with text that is not JSON.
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
        // The file holds 10 events, slot 1 holds 11 and slot 2 holds 9. The counts read back show
        // which one the open used.
        ASSERT_TRUE(Holding(10, "file").Save(path));
        if (!c.fileWhole) {
            ASSERT_TRUE(test::WriteBytes(path, "not json"));
        }
        const std::string slot1 = BackupPath(path, 1);
        ASSERT_TRUE(Holding(11, "slot 1").Save(slot1));
        const std::string whole = test::ReadBytes(slot1);
        // Slot 1 must be longer than 400 bytes, or the 400-byte cut would leave it whole.
        ASSERT_GT(whole.size(), 400u);
        std::string slot1Bytes = whole;
        if (c.slot1Cut >= 0) slot1Bytes = whole.substr(0, static_cast<std::size_t>(c.slot1Cut));
        if (c.slot1Cut == -2) slot1Bytes = "not json at all";
        ASSERT_TRUE(test::WriteBytes(slot1, slot1Bytes));
        if (c.slot2) {
            ASSERT_TRUE(Holding(9, "slot 2").Save(BackupPath(path, 2)));
            // Slot 2 is aged 120 seconds, past the file's 60, so it counts as older than the file.
            if (c.slot2BeforeFile) Age(BackupPath(path, 2), std::chrono::seconds(120));
        }
        // The file is aged 60 seconds, so slot 1, and slot 2 unless aged above, is newer than the
        // file.
        Age(path, std::chrono::seconds(60));
        ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        // The two events in the project before the open show whether a failed open left it alone.
        CurrentProject.events.resize(2);

        AppState& s = GlobalAppState;
        testing::internal::CaptureStdout();
        // An empty "opened" field marks the case where the open must fail.
        EXPECT_EQ(OpenProject(path), c.opened[0] != '\0');
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.statusMessage, c.status);
        if (c.opened[0] == '\0') {
            // With nothing readable the old lock stays, so a later open can still try recovery.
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
        // Only the cases that opened the file go on to the save checks below.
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
        // The file is cut to three quarters of its bytes, so it reads only in part.
        const std::string cut = whole.substr(0, whole.size() * 3 / 4);
        ASSERT_TRUE(test::WriteBytes(path, cut));
        // Both the newest slot and the new-backup name, slot 0, are cut in half, so neither newest
        // source reads whole.
        for (const int slot : {0, 1}) {
            ASSERT_TRUE(Holding(12, "newest").Save(BackupPath(path, slot)));
            const std::string backup = test::ReadBytes(BackupPath(path, slot));
            ASSERT_TRUE(test::WriteBytes(BackupPath(path, slot), backup.substr(0, backup.size() / 2)));
        }
        ASSERT_TRUE(Holding(11, "slot 2").Save(BackupPath(path, 2)));
        // In the second pass slot 2 is older than the file, yet it is still the recovery source
        // because the file reads only in part.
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
        // The first save after this recovery puts the cut file's exact bytes aside as ".damaged"
        // before writing 11 events over it.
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
    // The save writes this run's lock. The file is then aged so the auto-save below is newer than
    // it.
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
    // The lock still holds this run's text after the reopen.
    EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
}

// Another window of the program (a child of this test process, so the
// same program) has the project open and is still running.
TEST_F(ProjectLife, AnotherRunningWindowsLockIsNeitherACrashNorTakenOver) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    WriteProject("Film/Backups/Film.backup1.kvproj", "backup");
    Age(path, std::chrono::seconds(60));
    // The child pauses forever, so the process its lock names is alive.
    const pid_t other = test::StartChild([]() -> int {
        for (;;) pause();
    });
    // The lock gives only the child's pid.
    const std::string theirs = "pid=" + std::to_string(other) + "\n";
    ASSERT_TRUE(test::WriteBytes(path + ".lock", theirs));

    AppState& s = GlobalAppState;
    testing::internal::CaptureStdout();
    const bool opened = OpenProject(path);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(opened);
    EXPECT_EQ(printed.find("[Recovery]"), std::string::npos) << printed;
    EXPECT_EQ(s.projectDescription, "file");
    // A live lock from another window means the open reads the file, not a backup, and reports it.
    EXPECT_EQ(s.statusMessage, "Open in another window; opened the project file");
    EXPECT_FALSE(s.unsavedChanges);
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs) << "not replaced by the open";
    ASSERT_TRUE(SaveProject(path));
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs) << "nor by a save";
    // This window ends first: the other's lock stays.
    DeleteCrashLock();
    EXPECT_EQ(test::ReadBytes(path + ".lock"), theirs);

    kill(other, SIGKILL);
    // Once the other process is killed and collected, its lock is a crash's, and writing a lock
    // replaces it with this run's.
    EXPECT_EQ(test::WaitForChild(other).signal, SIGKILL);
    // Once that window is gone its lock is a crash's: this run takes it.
    WriteCrashLock(path);
    EXPECT_EQ(test::ReadBytes(path + ".lock"), LockText());
    DeleteCrashLock();
    EXPECT_FALSE(CrashLockExists(path));
}

// Whose a lock is, judged by the process it names: a lock is another
// window's only while that very process runs, whatever has become of its
// program file; an ended process (a zombie its parent has not collected
// included) or another process given the same id left a crash behind.
TEST_F(ProjectLife, ALockIsAnotherWindowsOnlyWhileItsVeryProcessRuns) {
    enum class Holder { Running, Zombie, ProgramMoved, ProgramDeleted };
    // IdOnly writes just the pid line. OtherStart changes the start ticks by one, and OtherBoot
    // changes the boot id.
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
        // A copy of /bin/sleep with the test program's own file name, run by exec, makes a process
        // whose program file is at another path.
        ASSERT_TRUE(fs::copy_file("/bin/sleep", program, ec)) << ec.message();

        // The holder writes its own lock, as a window does when it opens.
        const Holder holder = c.holder;
        const pid_t child = test::StartChild([&]() -> int {
            // The lock is written before any exec, so it carries the child's pid, start ticks and
            // boot id. Exec keeps the pid and start time.
            WriteCrashLock(path);
            // Returning at once ends the child. It stays a zombie because nothing waits for it
            // until the Reaper does.
            if (holder == Holder::Zombie) return 0;
            if (holder == Holder::Running) {
                for (;;) pause();
            }
            // The process is renamed to the copied program with the argument 600. 127 is returned
            // only if execl fails.
            execl(program.c_str(), ourName.c_str(), "600", static_cast<char*>(nullptr));
            return 127;
        });
        ASSERT_GT(child, 0);
        // Ended and collected however the case ends.
        struct Reaper {
            pid_t child;
            // Killing the child and waiting for it at the end of each case means a failed ASSERT
            // still leaves no process behind.
            ~Reaper() {
                kill(child, SIGKILL);
                test::WaitForChild(child);
            }
        } reaper{child};
        const std::string pid = std::to_string(child);
        // A case is settled when the zombie shows state Z, the exec'd child's exe link points at
        // the copy, or the running child's lock starts with its pid line.
        const auto settled = [&] {
            if (holder == Holder::Zombie) return StatOf(pid).state == 'Z';
            std::error_code ignored;
            if (holder != Holder::Running) return fs::read_symlink("/proc/" + pid + "/exe", ignored) == program;
            return test::ReadBytes(path + ".lock").rfind("pid=" + pid + "\n", 0) == 0;
        };
        // The loop polls for up to 5000 one-millisecond sleeps, about 5 seconds, before the assert
        // decides.
        for (int i = 0; i < 5000 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(settled());
        // The lock written by the child must match that child's own stat and the current boot id.
        ASSERT_EQ(test::ReadBytes(path + ".lock"), LockTextOf(pid, StatOf(pid).startTicks, BootId()));
        // The program file is removed while the process is still running it.
        if (holder == Holder::ProgramDeleted) fs::remove(program);
        std::string theirs = test::ReadBytes(path + ".lock");
        if (c.text == Text::IdOnly) theirs = "pid=" + pid + "\n";
        // One more tick than the real start means the id now seems to name a process started
        // later, which counts as a crash.
        if (c.text == Text::OtherStart) theirs = LockTextOf(pid, std::to_string(std::stoull(StatOf(pid).startTicks) + 1), BootId());
        if (c.text == Text::OtherBoot) theirs = LockTextOf(pid, StatOf(pid).startTicks, "00000000-0000-0000-0000-0");
        ASSERT_TRUE(test::WriteBytes(path + ".lock", theirs));

        testing::internal::CaptureStdout();
        const bool opened = OpenProject(path);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened);
        const AppState& s = GlobalAppState;
        // A crash case recovers the backup and takes the lock over. A live holder's case reads the
        // file and keeps its lock.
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
        // The link's target is its own file name in the same folder, so following it loops until
        // the system refuses.
        fs::create_symlink(fs::path(looped).filename(), looped);
        if (!c.loopedLock) {
            // A stale lock is needed in the backup case, or the open would never look at the
            // backups at all.
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }
        CurrentProject.events.resize(2);

        bool opened = true;
        // The open must report the file system error as a failure, not throw it.
        EXPECT_NO_THROW(opened = OpenProject(path));
        EXPECT_FALSE(opened);
        // The status must start with "Error: ". The exact reason text is not checked.
        EXPECT_EQ(GlobalAppState.statusMessage.rfind("Error: ", 0), 0u) << GlobalAppState.statusMessage;
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_TRUE(GlobalAppState.projectPath.empty());
    }
}

TEST_F(ProjectLife, OpenTakesTheFilesAnalysisButKeepsTheTuning) {
    test::SavedProjectState file;
    file.trace.valid = true;
    file.trace.fps = 10.0f;
    file.trace.frames.resize(4);
    file.trace.frames[2].luma = 0.75f;
    file.opticalDetail = 0.6f;
    file.linkedGroups = {"Doors"};
    const std::string path = dir.file("Film/Film.kvproj");
    ASSERT_TRUE(file.Save(path));

    AppState& s = GlobalAppState;
    s.traceAnalysis.model.valid = true;
    s.traceAnalysis.model.thresholdScale = 2.5f;
    // Seven stale detections and two markers from the previous project, to be dropped by the open.
    s.traceAnalysis.events.resize(7);  // the previous project's detections
    s.markerEvents.resize(2);
    s.linkedGroups = {"Old"};
    ASSERT_TRUE(OpenProject(path));
    EXPECT_TRUE(s.traceAnalysis.valid);
    ASSERT_EQ(s.traceAnalysis.frames.size(), 4u);
    EXPECT_FLOAT_EQ(s.traceAnalysis.frames[2].luma, 0.75f);
    // The file's frames replace the analysis, but detections from the previous project are
    // cleared.
    EXPECT_TRUE(s.traceAnalysis.events.empty());
    // The model tuning is kept from before the open, not taken from the file.
    EXPECT_TRUE(s.traceAnalysis.model.valid) << "the tuning belongs to the preferences";
    EXPECT_FLOAT_EQ(s.traceAnalysis.model.thresholdScale, 2.5f);
    EXPECT_FLOAT_EQ(s.opticalDetail, 0.6f);
    EXPECT_EQ(s.linkedGroups, (std::set<std::string>{"Doors"}));
    EXPECT_TRUE(s.markerEvents.empty());
}

// Stands in for the device's rate change: records what it was asked.
struct RateChanges {
    // Static and inline, so the plain function pointer Reopen can record without any captured
    // state.
    static inline std::vector<std::uint32_t> rates;
    static void Reopen(AudioOutput& output, std::uint32_t rate) {
        rates.push_back(rate);
        // The requested rate is updated as a real reopen would, so later comparisons see the new
        // rate.
        output.requestedRate = rate;
    }
};

TEST_F(ProjectLife, OpeningAtAnotherRateReopensTheOutput) {
    // A default services record points at the live SetOutputSampleRate.
    EXPECT_EQ(ProjectLifeServices().setOutputSampleRate, &SetOutputSampleRate) << "the live output's own";
    struct Case {
        const char* name;
        std::uint32_t outputRate;
        std::int32_t fileRate;
        bool reopened;
    };
    const Case cases[] = {
        {"48 kHz output, 96 kHz project", 48000, 96000, true},
        {"44.1 kHz output, 48 kHz project", 44100, 48000, true},
        {"the output's own rate", 48000, 48000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        test::SavedProjectState file;
        file.sampleRate = c.fileRate;
        const std::string path = dir.file("Rate/Rate.kvproj");
        ASSERT_TRUE(file.Save(path));
        // The recorder is installed after ResetGlobals, which would otherwise replace it.
        ProjectLifeHooks.setOutputSampleRate = RateChanges::Reopen;
        RateChanges::rates.clear();
        LiveAudioOutput.requestedRate = c.outputRate;

        ASSERT_TRUE(OpenProject(path));
        EXPECT_EQ(GlobalAppState.projectSampleRate, c.fileRate);
        // The engine's sampleRate and mixSampleRate both follow the file's rate whether or not the
        // output is reopened.
        EXPECT_EQ(LivePlaybackEngine.sampleRate, c.fileRate);
        EXPECT_EQ(LivePlaybackEngine.mixSampleRate.load(), c.fileRate);
        if (c.reopened) {
            // The output is reopened exactly once, at the file's rate.
            EXPECT_EQ(RateChanges::rates, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.fileRate)});
        } else {
            EXPECT_TRUE(RateChanges::rates.empty()) << "an output at the project's rate is left alone";
        }
    }
}

TEST_F(ProjectLife, OpenStartsTheRebuildOfABuiltProjectAndDropsOldVoicesOtherwise) {
    const std::string unbuilt = WriteProject("A/A.kvproj", "a");
    test::SavedProjectState file;
    // A file with both events and layers counts as built.
    file.project.events.resize(1);
    file.project.results.resize(1);
    file.project.results[0].name = "layer";
    const std::string built = dir.file("B/B.kvproj");
    ASSERT_TRUE(file.Save(built));

    // A voice from a previous project, to show that opening an unbuilt project drops it.
    AppendVoice(LivePlaybackEngine, Voice(), 0.0f, 0.0f);
    ASSERT_TRUE(OpenProject(unbuilt));
    EXPECT_EQ(LivePlaybackEngine.voiceCount.load(), 0) << "the previous project's sounds";
    EXPECT_FALSE(GlobalAppState.backgroundJob.active.load());

    ASSERT_TRUE(OpenProject(built));
    const BackgroundJob& job = GlobalAppState.backgroundJob;
    // The open only records the rebuild job, as ResetGlobals notes. Nothing is launched.
    EXPECT_TRUE(job.active.load());
    EXPECT_STREQ(job.label, "Loading audio...");
}

TEST_F(ProjectLife, NewAndOpenWaitWhileAJobOrAnExportReadsTheProject) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    for (const char* blocker : {"job", "export"}) {
        SCOPED_TRACE(blocker);
        ResetGlobals();
        AppState& s = GlobalAppState;
        CurrentProject.events.resize(2);
        s.projectPath = "/busy.kvproj";
        if (std::string(blocker) == "job") {
            // Either a running job or a running export makes the project busy.
            s.backgroundJob.active.store(true);
        } else {
            s.exportRunning.store(true);
        }
        EXPECT_FALSE(OpenProject(path));
        // NewProject is refused while busy too, which leaves the 2 events and the path as they
        // were.
        NewProject();
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_EQ(s.projectPath, "/busy.kvproj");
        s.backgroundJob.active.store(false);
        s.exportRunning.store(false);

        // Once it is done, an open the frame holds goes through.
        s.PendingOpenPath = path;
        // The frame opens the held path once the busy flags are cleared.
        FrameProjectToOpen();
        EXPECT_EQ(s.projectPath, path);
    }
}

TEST_F(ProjectLife, NewProjectEmptiesTheDocumentAndKeepsTheSettings) {
    Project& p = CurrentProject;
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    p.events.resize(3);
    p.results.resize(4);
    p.userShapes.resize(1);
    p.bannedFiles = {"/banned.wav"};
    p.bannedFileIds = {"id"};
    p.scenes.resize(2);
    p.built = true;
    p.startTC = 3600.0f;
    p.totalDuration = 90.0f;
    p.fps = 25.0f;
    p.trackLayout.budgetMode = true;
    p.trackLayout.groups[1].trackCount = 3;
    p.alloyAlgorithm = 3;
    p.scaleType = 2;
    p.maxEventDuration = 12.0f;
    // An undo step is pushed so NewProject can be seen emptying the stack.
    PushUndo();
    s.projectSampleRate = 96000;
    s.exportSettings.handleDuration = 2.0f;
    s.linkedGroups = {"Doors"};
    engine.reverb.size = 0.9f;
    engine.masterGain = 0.5f;
    engine.groupGain = {0.1f, 0.2f, 0.3f};
    s.selectedEvents = {1, 2};
    s.selectedEvent = 1;
    s.expandedEvent = 2;
    s.clipboardEvents.resize(1);
    s.workAreaIn = 1.0f;
    s.workAreaOut = 5.0f;
    s.playhead = 12.0f;
    s.markerEvents.resize(1);
    s.traceAnalysis.valid = true;
    s.traceAnalysis.frames.resize(3);
    s.projectPath = dir.file("Film/Film.kvproj");
    s.unsavedChanges = true;
    s.unsavedPromptState = 1;
    // A lock for the project path, so NewProject can be seen deleting it.
    WriteCrashLock(s.projectPath);

    // One entry in each cache, from a sound that is then removed: a render
    // that finds it again can only have come from a cache.
    const std::string sound = dir.file("tone.wav");
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(440.0, 0.5, 48000), 1, 48000));
    std::vector<float> left, right;
    int rate = 0;
    bool stereo = false;
    // Decoding the tone from 0 to 0.5 seconds at 48000 Hz fills the decoded-source cache with one
    // entry.
    ASSERT_TRUE(GetDecodedSource(sound, 0.0f, 0.5f, 48000, false, left, right, rate, stereo));
    LayerResult alloy;
    alloy.procMode = 3;
    alloy.filepath = sound;
    alloy.sourceDuration = 0.5f;
    alloy.duration = 0.25f;
    AlloyCacheEntry rendered;
    // Rendering fills the alloy cache, and the waveform overview is loaded into its cache next.
    ASSERT_TRUE(RenderAlloyLayer(alloy, 48000, false, rendered));
    LoadWaveformOverview(sound.c_str());
    AppendVoice(engine, Voice(), 0.0f, 0.0f);
    // With the sound deleted, a later render can succeed only from a cache, so its failure proves
    // the cache was emptied.
    fs::remove(sound);
    // This sets the list cache's revision, which NewProject must reset to -1.
    s.RefreshEventListCache(p.events, p.results, p.revision);

    NewProject();

    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.results.empty());
    EXPECT_TRUE(p.userShapes.empty());
    EXPECT_TRUE(p.bannedFiles.empty());
    EXPECT_TRUE(p.bannedFileIds.empty());
    EXPECT_TRUE(p.scenes.empty());
    EXPECT_FALSE(p.built);
    EXPECT_EQ(p.startTC, 0.0f);
    // A new project defaults to a 30-second length and 24 frames per second.
    EXPECT_EQ(p.totalDuration, 30.0f);
    EXPECT_EQ(p.fps, 24.0f);
    EXPECT_TRUE(UndoStack.empty());
    EXPECT_EQ(engine.voiceCount.load(), 0);
    EXPECT_EQ(GetDecodedSourceCacheUsage().entries, 0u);
    AlloyCacheEntry again;
    // The render failing shows the alloy cache no longer holds the layer.
    EXPECT_FALSE(RenderAlloyLayer(alloy, 48000, false, again)) << "the alloy cache still held the layer";
    EXPECT_EQ(FindWaveformOverview(sound), nullptr);
    EXPECT_EQ(engine.masterGain, 1.0f);
    EXPECT_EQ(engine.groupGain, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(s.selectedEvents.empty());
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_EQ(s.expandedEvent, -1);
    EXPECT_TRUE(s.clipboardEvents.empty());
    EXPECT_FALSE(s.HasWorkArea());
    EXPECT_EQ(s.playhead, 0.0f);
    EXPECT_EQ(s.viewEnd, 30.0f);
    EXPECT_TRUE(s.markerEvents.empty());
    EXPECT_FALSE(s.traceAnalysis.valid);
    EXPECT_TRUE(s.traceAnalysis.frames.empty());
    EXPECT_FALSE(fs::exists(dir.file("Film/Film.kvproj.lock")));
    EXPECT_TRUE(s.lockFilePath.empty());
    EXPECT_TRUE(s.projectPath.empty());
    EXPECT_FALSE(s.unsavedChanges);
    EXPECT_EQ(s.unsavedPromptState, 0);
    // A revision of -1 forces a rebuild. Otherwise the next project's revision could match the
    // stale list.
    EXPECT_EQ(s.listCacheRevision, -1) << "the next project could match the list cache's keys";
    // The new-project status is shown for 2 seconds.
    EXPECT_EQ(s.statusMessage, "New project");
    EXPECT_FLOAT_EQ(s.statusTime, 2.0f);

    // What carries over.
    EXPECT_TRUE(p.trackLayout.budgetMode);
    EXPECT_EQ(p.trackLayout.groups[1].trackCount, 3);
    EXPECT_EQ(p.alloyAlgorithm, 3);
    EXPECT_EQ(p.scaleType, 2);
    EXPECT_EQ(p.maxEventDuration, 12.0f);
    EXPECT_EQ(s.projectSampleRate, 96000);
    EXPECT_EQ(s.exportSettings.handleDuration, 2.0f);
    EXPECT_EQ(s.linkedGroups, (std::set<std::string>{"Doors"}));
    EXPECT_FLOAT_EQ(engine.reverb.size, 0.9f);
}

// Only a finished picture read is saved; one still running is the analysis
// thread's to write and is not read at all.
TEST_F(ProjectLife, SaveKeepsOnlyAFinishedPictureRead) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "finished");
        s.traceAnalysis = TraceAnalysis();
        s.traceAnalysis.valid = true;
        s.traceAnalysis.fps = 10.0f;
        s.traceAnalysis.frames.resize(3);
        // While the trace is running, the save leaves out the "optical" section entirely.
        s.traceRunning.store(running);
        ASSERT_TRUE(SaveProject(path));
        // The flag is cleared straight after the save so the next pass starts finished.
        s.traceRunning.store(false);
        EXPECT_EQ(test::ReadBytes(path).find("\"optical\"") != std::string::npos, !running);
    }
}

// A link whose folder no event is in (left by a rename or an undo) is not
// written: opened later it would link whatever group took that name.
TEST_F(ProjectLife, SaveWritesOnlyLinksOfFoldersThatExist) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    Event hits;
    CopyText(hits.folder, "Hits");
    Event loose;
    CurrentProject.events = {hits, loose};
    // Only "Hits" has an event in its folder. "Group 1" has none, so it is dropped from the file.
    s.linkedGroups = {"Hits", "Group 1", ""};
    ASSERT_TRUE(SaveProject(path));
    const std::string text = test::ReadBytes(path);
    const std::size_t at = text.find("\"linkedGroups\"");
    ASSERT_NE(at, std::string::npos);
    // The link list is taken from its key up to the first closing bracket.
    const std::string links = text.substr(at, text.find(']', at) - at);
    EXPECT_NE(links.find("\"Hits\""), std::string::npos) << links;
    EXPECT_EQ(links.find("Group 1"), std::string::npos) << links;
    // Only the file is filtered. The in-memory set keeps all three names.
    EXPECT_EQ(s.linkedGroups.size(), 3u) << "the links in memory stay as they are";
}

TEST_F(ProjectLife, TheFirstSaveOverADamagedFileKeepsTheOriginal) {
    const std::string path = dir.file("Film/Film.kvproj");
    // The text breaks off inside a string, so it reads only in part.
    const std::string damaged = R"({"format": "Korvel", "projectDescription": "half)";
    ASSERT_TRUE(test::WriteBytes(path, damaged));
    ASSERT_TRUE(OpenProject(path));
    ASSERT_TRUE(SaveProject(path));
    // The first save after opening a damaged file copies its exact bytes to ".damaged".
    EXPECT_EQ(test::ReadBytes(path + ".damaged"), damaged);
    ASSERT_TRUE(SaveProject(path));
    // The second save keeps no further copy, not even under a numbered name.
    EXPECT_FALSE(fs::exists(path + ".damaged-2")) << "only the first save keeps it";
}

TEST_F(ProjectLife, APromptsHeldBackActionRunsOnce) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    struct Case {
        const char* name;
        bool quit;
        bool closeHook;
        std::string parked;
        bool dialog;
        bool openHook;
        std::string chosen;
        // What happened.
        int closes;
        std::string projectPath;
        std::string status;
        bool dialogFlagAfter;
    };
    const Case cases[] = {
        {"quit", true, true, "", false, false, "", 1, "/p.kvproj", "", false},
        {"quit without the close hook", true, false, "", false, false, "", 0, "/p.kvproj", "", false},
        {"parked open", false, false, path, false, false, "", 0, path, "Project opened", false},
        {"new project", false, false, "", false, false, "", 0, "", "New project", false},
        {"open through the dialog", false, false, "", true, true, path, 0, path, "Project opened", false},
        {"dialog cancelled", false, false, "", true, true, "", 0, "/p.kvproj", "", false},
        {"no dialog to show", false, false, "", true, false, "", 0, "/p.kvproj", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        AppState& s = GlobalAppState;
        s.projectPath = "/p.kvproj";
        s.unsavedPromptState = 1;
        s.quitAfterPrompt = c.quit;
        s.parkedOpenPath = c.parked;
        s.openThroughDialog = c.dialog;
        int closes = 0;
        std::string title, extension;
        // The counter shows how many times the close hook ran.
        if (c.closeHook) s.platformHooks.closeWindow = [&closes] { ++closes; };
        if (c.openHook) {
            s.platformHooks.openFileDialog = [&](const std::string& t, const std::string& e) {
                title = t;
                extension = e;
                return c.chosen;
            };
        }
        RunPendingProjectAction();
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(s.projectPath, c.projectPath);
        EXPECT_EQ(s.statusMessage, c.status);
        // Quitting and the held path are cleared in every case, whatever happened.
        EXPECT_FALSE(s.quitAfterPrompt);
        EXPECT_TRUE(s.parkedOpenPath.empty());
        EXPECT_EQ(s.openThroughDialog, c.dialogFlagAfter);
        EXPECT_EQ(s.unsavedPromptState, c.dialogFlagAfter ? 1 : 0);
        if (c.openHook) {
            // The dialog is asked for with this title and the "kvproj" extension.
            EXPECT_EQ(title, "Open Korvel Project");
            EXPECT_EQ(extension, "kvproj");
        }
    }
}

TEST_F(ProjectLife, AHeldBackOpenOrNewWaitsWhileBusyAndSaysSo) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    struct Case {
        const char* name;
        std::string parked;
        bool dialog;
    };
    const Case cases[] = {{"parked open", path, false}, {"new project", "", false}, {"open through the dialog", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        AppState& s = GlobalAppState;
        s.projectPath = "/p.kvproj";
        CurrentProject.events.resize(2);
        s.unsavedPromptState = 1;
        s.parkedOpenPath = c.parked;
        s.openThroughDialog = c.dialog;
        int dialogs = 0;
        s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) {
            ++dialogs;
            return path;
        };
        // An export running makes the held-back action wait.
        s.exportRunning.store(true);
        RunPendingProjectAction();
        // The status says the project is busy. The project, the held request and the prompt are
        // all left as they were.
        EXPECT_EQ(s.statusMessage, kBusyEditStatus);
        EXPECT_EQ(s.projectPath, "/p.kvproj");
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        // The dialog is not shown while busy.
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(s.unsavedPromptState, 1) << "the prompt stays for another try";
        EXPECT_EQ(s.parkedOpenPath, c.parked);
        EXPECT_EQ(s.openThroughDialog, c.dialog);
        // Once the export ends, the same answer goes through.
        s.exportRunning.store(false);
        RunPendingProjectAction();
        // A new project leaves the path empty, while the parked path and the dialog's choice both
        // open the file.
        EXPECT_EQ(s.projectPath, c.parked.empty() && !c.dialog ? "" : path);
        EXPECT_EQ(s.unsavedPromptState, 0);
    }
}

// [SECTION] Staying within what opens again

// What is saved must open again. The reader's bounds are lowered so that a
// few events cross them: a save or an auto-save of a project the reader
// would refuse writes nothing, the earlier file stays, and the status says
// what to do; at the bounds exactly it saves and opens.
TEST_F(ProjectLife, ASaveTheReaderWouldRefuseKeepsTheEarlierFile) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    CurrentProject.events.resize(3);
    // The earlier file, of 3 events, is the one that must survive a refused save.
    ASSERT_TRUE(SaveProject(path));
    const std::string earlier = test::ReadBytes(path);
    CurrentProject.events.resize(10);
    CurrentProject.results.resize(4);
    // The text the larger project saves as: its size bounds the file case.
    ASSERT_TRUE(SaveProject(dir.file("Probe/Probe.kvproj")));
    const std::uint64_t textBytes = fs::file_size(dir.file("Probe/Probe.kvproj"));
    // The memory estimate for 10 events and 4 layers.
    const std::uint64_t listBytes = ProjectListBytes(10, 4);

    struct Case {
        const char* name;
        ProjectReadLimits limits;
        std::string reason;  // empty: saved
    };
    // Each limit is set one byte under what the project needs. At both values exactly, the project
    // saves and opens again.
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
        // The earlier file is restored and the backups removed, so each case starts with no slot 0
        // and no slot 1.
        fs::remove_all(dir.file("Film/Backups"));
        ProjectLifeHooks.readLimits = c.limits;
        s.unsavedChanges = true;
        testing::internal::CaptureStdout();
        // Both the save and the auto-save run. The status checked first is the one left by the
        // auto-save, which runs last.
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
        // A refused save leaves the last file that opens as it was.
        EXPECT_EQ(test::ReadBytes(path), earlier) << "the last file that opens stays";
        EXPECT_FALSE(fs::exists(BackupPath(path, 1)));
        // Neither the new-backup name nor slot 1 is written.
        EXPECT_FALSE(fs::exists(BackupPath(path, 0)));
        EXPECT_NE(printed.find("[Project] Not saved: " + c.reason + "\n"), std::string::npos) << printed;
        EXPECT_EQ(s.statusMessage, "Not backed up: " + c.reason + ". Delete events or layers, then save again");
        EXPECT_TRUE(s.unsavedChanges);
        s.statusMessage.clear();
        // A second save alone shows the save's own wording, "Not saved".
        ASSERT_FALSE(SaveProject(path));
        EXPECT_EQ(s.statusMessage, "Not saved: " + c.reason + ". Delete events or layers, then save again");
    }
}

TEST_F(ProjectLife, TheRoomForEventsStopsAtTheFirstBoundReached) {
    CurrentProject.events.resize(4);
    CurrentProject.results.resize(2);
    struct Case {
        const char* name;
        ProjectReadLimits limits;
        std::size_t layersEach;
        std::size_t room;
    };
    // The memory the current 4 events and 2 layers need.
    const std::uint64_t used = ProjectListBytes(4, 2);
    const Case cases[] = {
        {"memory for six more", {.memoryBytes = ProjectListBytes(10, 2)}, 0, 6},
        {"memory for six more, one byte short", {.memoryBytes = ProjectListBytes(10, 2) - 1}, 0, 5},
        {"memory for three events with a layer each", {.memoryBytes = ProjectListBytes(7, 5)}, 1, 3},
        {"no memory left", {.memoryBytes = used}, 0, 0},
        {"already over", {.memoryBytes = used - 1}, 0, 0},
        // 4 events and 2 layers take 18 KiB of allowed text.
        {"text for two more", {.fileBytes = (4 + 2) * 4096 + 2 * 1024}, 0, 2},
        {"text already over", {.fileBytes = 1024}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectLifeHooks.readLimits = c.limits;
        EXPECT_EQ(ProjectRoomForEvents(CurrentProject, c.layersEach), c.room);
    }
    // At the real bounds a default event's text is the tighter one.
    ProjectLifeHooks.readLimits = {};
    CurrentProject = Project();
    // An empty project under the real limits has room for the file limit divided by 4096 bytes per
    // event.
    EXPECT_EQ(ProjectRoomForEvents(CurrentProject), kProjectFileLimit / 4096);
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
        // Each file is aged 60 seconds less than the one before, from 600 down to 360, so kept[0]
        // is the oldest and kept[4] the newest.
        Age((backups / kept[i]).string(), std::chrono::seconds(600 - 60 * static_cast<int>(i)));
    }
    const std::vector<std::string> others = {"Film.backup1.kvproj", "Other.backup1.kept.kvproj",
                                             "Film.backup1.kept-x.kvproj", "Film.kept.kvproj"};
    for (const std::string& name : others) ASSERT_TRUE(test::WriteBytes((backups / name).string(), "{}"));

    // Three are kept: the file just kept, kept[0], even though it is the oldest, plus the two
    // newest, kept[4] and kept[3]. kept[1] and kept[2] are deleted.
    RotateKeptBackups(path, 3, (backups / kept[0]).string());
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert({kept[0], kept[3], kept[4]});  // the one just kept, then the newest
    EXPECT_EQ(TreeOf(backups), expected);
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
        // Slot 1 holds 13 events, slot 2 holds 12, and both are older than the file.
        ASSERT_TRUE(Holding(13, "whole").Save(BackupPath(path, 1)));
        ASSERT_TRUE(Holding(12, "older").Save(BackupPath(path, 2)));
        Age(BackupPath(path, 1), std::chrono::seconds(120));
        Age(BackupPath(path, 2), std::chrono::seconds(180));
        ASSERT_TRUE(Holding(c.fileHoldsMore ? 40 : 20, "file").Save(path));
        const std::string whole = test::ReadBytes(path);
        // Keeping one quarter of 20 events gives fewer than 13 events. Keeping three quarters of
        // 40 gives more than 13.
        const std::string cut = whole.substr(0, whole.size() * (c.fileHoldsMore ? 3 : 1) / 4);
        ASSERT_TRUE(test::WriteBytes(path, cut));
        if (c.crashLock) {
            ASSERT_TRUE(test::WriteBytes(path + ".lock", StaleLockText()));
        }

        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        const std::size_t opened = CurrentProject.events.size();
        const std::string status = s.statusMessage;
        // Three auto-saves with a backup count of 3 would push the old slot 1 past slot 3.
        for (int i = 0; i < 3; ++i) {
            s.projectDescription = "after auto-save " + std::to_string(i + 1);
            s.unsavedChanges = true;
            ASSERT_TRUE(AutoSaveProject(path));
        }
        testing::internal::GetCapturedStdout();

        // This is where the 13 events must be after the auto-saves: slot 1 when they were
        // recovered, or the kept copy when the part read held more.
        std::string newestWhole;  // where the 13 events are after the auto-saves
        if (c.fileHoldsMore) {
            // The part read holds more, so the file is opened and the whole backup is kept aside.
            EXPECT_GT(opened, 13u);
            const std::string kept = dir.file("Film/Backups/Film.backup1.kept.kvproj");
            EXPECT_EQ(status, "Opened a damaged file (it ends early); the original is kept at the next save; "
                              "the newest whole backup is kept as " +
                                  kept);
            newestWhole = kept;
        } else {
            EXPECT_EQ(status, "Recovered from backup: the project file reads only in part (it ends early) and "
                              "the backup holds more");
            // The backup holds more, so its 13 events are opened, and each auto-save writes them
            // to slot 1.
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
        // In both cases the first save keeps the cut file aside as ".damaged".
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
        // The counter shows how many times the video dialog was shown.
        GlobalAppState.platformHooks.openVideoDialog = [&] {
            ++asked;
            return c.chosen;
        };
        ASSERT_TRUE(OpenProject(path));
        EXPECT_EQ(asked, 1);
        // A chosen file replaces the stored video path. A cancel keeps the stored path.
        EXPECT_EQ(GlobalAppState.pendingVideoPath, c.expected);
        EXPECT_FLOAT_EQ(GlobalAppState.pendingVideoStart, 2.5f);
        // The video is only pending after the open. videoPath stays empty.
        EXPECT_TRUE(GlobalAppState.videoPath.empty());
    }
}

// [SECTION] Memory across open and close

// The process's resident memory, read from /proc without the code under test.
std::size_t ResidentBytes() {
    std::ifstream file("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // statm gives total pages then resident pages, and the resident count is multiplied by the
    // page size.
    file >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A built project of long layers, opened, rendered as the open does, and
// closed ten times: each close gives the project's memory back to the
// system, so the empty project after it sits where it sat before any open.
TEST_F(ProjectLife, CloseGivesTheProjectsMemoryBack) {
    constexpr float kLayerSeconds = 1.0f;
    constexpr int kLayers = 400;
    const std::string sound = dir.file("tone.wav");
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(330.0, kLayerSeconds, 48000, 1, 0.3), 1, 48000));
    test::SavedProjectState file;
    file.description = "long layers";
    file.project.events.resize(1);
    file.project.events[0].duration = 30.0f;
    // All in the stream window: each is rendered into memory (about 80 MB
    // of samples, and the voices' own records).
    for (int k = 0; k < kLayers; ++k) {
        LayerResult layer;
        layer.id = k + 1;
        layer.eventIdx = 0;
        layer.filepath = sound;
        // Starts 0.05 seconds apart put the last layer at 19.95 seconds, inside the event's 30
        // seconds.
        layer.startTime = 0.05f * static_cast<float>(k);
        layer.duration = kLayerSeconds;
        layer.sourceDuration = kLayerSeconds;
        file.project.results.push_back(layer);
    }
    const std::string path = dir.file("long.kvproj");
    ASSERT_TRUE(file.Save(path));

    // A sanitizer's allocator holds freed memory in quarantine: there the
    // rounds run, but the process's memory says nothing.
    const bool measure = !test::UnderSanitizer();
    // The empty-project baseline is measured after a first NewProject, so later rounds compare
    // like with like.
    NewProject();
    const std::size_t empty = ResidentBytes();
    // 400 layers of 1 second at 48000 Hz, as 4-byte floats, is 76.8 MB held while the project is
    // open.
    const std::size_t held = kLayers * static_cast<std::size_t>(kLayerSeconds * 48000) * sizeof(float);
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(CurrentProject.built);
        // The open only records the job, so the render is run here directly.
        RebuildCache(true);  // what the open starts as a job
        ASSERT_EQ(LivePlaybackEngine.voices.size(), static_cast<std::size_t>(kLayers));
        if (measure) {
            // At least half of the 76.8 MB must show up as resident memory, or the round proves
            // nothing.
            EXPECT_GE(ResidentBytes(), empty + held / 2) << "the project was in memory";
        }
        // The job is ended first, because NewProject is refused while a job is active.
        EndBackgroundJob(GlobalAppState.backgroundJob);
        NewProject();
        EXPECT_TRUE(LivePlaybackEngine.voices.empty());
        // A capacity of 0 shows the voice storage was released, not just emptied.
        EXPECT_EQ(LivePlaybackEngine.voices.capacity(), 0u);
        if (measure) {
            // After each close, resident memory may sit at most a tenth above the baseline.
            EXPECT_LE(ResidentBytes(), empty + empty / 10) << "before any open: " << empty;
        }
    }
}

}  // namespace
}  // namespace korvel
