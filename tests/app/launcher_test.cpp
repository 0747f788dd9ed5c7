// The launcher without drawing: each row's date and description read once
// per path (only as far as the description when the file starts as ours
// do), names cut at character boundaries, and the actions routed as the
// menu's New and Open: the unsaved-changes prompt, a parked path, refusal
// while a job or an export runs, and an unreadable row dropped.
#include "app/launcher.h"
#include "app/title_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "project/app_state.h"
#include "project/file_io.h"
#include "project/project.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

// Each case is written to the same path and read two ways, through the file reader and through the
// whole-text parser, and both must agree. The answer is the root object's first string-valued
// projectDescription member, or the empty string when there is none.
TEST(LauncherDescription, ReadsTheRootStringMemberOrNothing) {
    // This is 80003 bytes of array: the bracket, 80000 spaces, then "1]". It sits ahead of the
    // member, so that case checks a description far from the file's start.
    const std::string bigArray = "[" + std::string(80000, ' ') + "1]";
    struct Case {
        const char* name;
        std::string text;
        const char* description;
    };
    // A string cut off before its closing quote still yields the characters read so far ("half").
    // A number, a member nested in another object, or an array root all yield the empty string.
    const Case cases[] = {
        {"as written", "{\n  \"format\": \"kvproj\",\n  \"fps\": 24,\n  \"projectDescription\": \"Chase, reel 2\",\n"
                       "  \"events\": [\n    {}\n  ]\n}\n",
         "Chase, reel 2"},
        {"escapes decoded", R"({"projectDescription": "Caf\u00e9 \"night\""})", "Caf\xc3\xa9 \"night\""},
        {"after a large array", "{\"events\": " + bigArray + ", \"projectDescription\": \"late\"}", "late"},
        {"the first of two", R"({"projectDescription": "one", "projectDescription": "two"})", "one"},
        {"not a string", R"({"projectDescription": 12})", ""},
        {"nested only", R"({"meta": {"projectDescription": "inner"}})", ""},
        {"missing", R"({"fps": 24})", ""},
        {"root is an array", R"(["projectDescription", "x"])", ""},
        {"empty object", "{}", ""},
        {"empty file", "", ""},
        {"cut inside the description", R"({"fps": 24, "projectDescription": "half)", "half"},
        {"garbage", "\x01\x02 not json", ""},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is the same on every pass, so each atomic write replaces the previous case's
        // text.
        const std::string path = dir.file("p.kvproj");
        ASSERT_TRUE(WriteFileAtomic(path, c.text));
        EXPECT_EQ(ReadProjectDescription(path), c.description);
        EXPECT_EQ(ProjectDescriptionFromText(c.text), c.description) << "the whole-file answer agrees";
    }
    // A path that does not exist reads as the empty string, not as a failure.
    EXPECT_EQ(ReadProjectDescription(dir.file("missing.kvproj")), "");
}

// A 3 GiB project in the recent list (sparse: no disk spent) whose start
// does not settle the description: the card reads its start only, where it
// once read the whole file on the UI thread.
TEST(LauncherDescription, AHugeFileIsNotReadWholeForItsCard) {
    if (test::UnderSanitizer()) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
    test::TempDir dir;
    const std::string path = dir.file("Huge.kvproj");
    // The file opens an array and never reaches a description, so its first 70012 bytes cannot
    // settle the card.
    ASSERT_TRUE(WriteFileAtomic(path, "{\"events\": [" + std::string(70000, ' ')));
    // Extending to 3 << 30 = 3221225472 bytes adds a hole and writes no data.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(std::uint64_t{3} << 30)), 0);
    // The read runs in a child process capped at 1 << 30 bytes, a third of the file's size, so a
    // whole-file read cannot fit there. Exit code 0 means the read returned the empty string.
    const test::ChildOutcome outcome =
        test::RunInChild([&] { return ReadProjectDescription(path).empty() ? 0 : 1; }, std::uint64_t{1} << 30);
    // If the child did not exit, the reported signal shows how it was stopped.
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.exitCode, 0);
}

// The prefix parser returns true only when the prefix alone decides the answer, and then writes
// that answer into found.
TEST(LauncherDescription, APrefixSettlesOnlyWhatItHoldsWhole) {
    std::string found;
    EXPECT_TRUE(ProjectDescriptionFromPrefix(R"({"a": 1, "projectDescription": "x", "events": [)", found));
    EXPECT_EQ(found, "x");
    // Found held "x" before this call, so the expected empty value shows the call overwrites it.
    EXPECT_TRUE(ProjectDescriptionFromPrefix(R"({"a": 1})", found));
    EXPECT_EQ(found, "");
    // The string, or what follows it, runs past the prefix.
    EXPECT_FALSE(ProjectDescriptionFromPrefix(R"({"projectDescription": "x)", found));
    EXPECT_FALSE(ProjectDescriptionFromPrefix(R"({"projectDescription": "x")", found));
    // A container comes first: the whole file decides.
    EXPECT_FALSE(ProjectDescriptionFromPrefix(R"({"events": [], "projectDescription": "x"})", found));
    // A leading byte-order mark also leaves the decision to the whole file.
    EXPECT_FALSE(ProjectDescriptionFromPrefix("\xef\xbb\xbf{}", found));
}

TEST(LauncherRows, DateAndDescriptionAreReadOncePerPath) {
    // Clearing first keeps entries cached by earlier tests from answering here.
    ClearLauncherCaches();
    test::TempDir dir;
    const std::string path = dir.file("Reel.kvproj");
    ASSERT_TRUE(WriteFileAtomic(path, R"({"projectDescription": "first"})"));
    const std::string date = GetProjectModifiedDate(path);
    // The expected date form is a capitalised three-letter month, a two-digit day, a comma, a
    // four-digit year, two spaces, then hh:mm.
    EXPECT_TRUE(std::regex_match(date, std::regex(R"([A-Z][a-z]{2} \d\d, \d{4}  \d\d:\d\d)"))) << date;
    EXPECT_EQ(GetProjectDescription(path), "first");

    // The rewrite changes the file on disk, but the cached answer for this path must win.
    ASSERT_TRUE(WriteFileAtomic(path, R"({"projectDescription": "second"})"));
    EXPECT_EQ(GetProjectDescription(path), "first") << "served from the session cache";
    std::remove(path.c_str());
    // Even after the file is deleted, the cached date is still served.
    EXPECT_EQ(GetProjectModifiedDate(path), date);

    // An uncached path that is missing gives empty strings for both the date and the description.
    EXPECT_EQ(GetProjectModifiedDate(dir.file("gone.kvproj")), "");
    EXPECT_EQ(GetProjectDescription(dir.file("gone.kvproj")), "");
    // Clearing again keeps this test's cached entries out of later tests.
    ClearLauncherCaches();
}

TEST(LauncherRows, NamesAreCutAtCharacterBoundaries) {
    // One unit per byte: a cut inside a character would still fit, so only
    // the boundaries keep these from ending in half a character.
    const auto bytes = [](std::string_view t) { return static_cast<float>(t.size()); };
    // The input is four 2-byte characters, 8 units against a width of 6. That leaves 3 units
    // beside the ellipsis, and a 3-byte cut would split the second character, so only one
    // character is kept.
    EXPECT_EQ(FitTextWithEllipsis("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 6.0f, bytes), "\xc3\xa9...");
    // The input is "a", a 4-byte character, then "xyz": 8 units against 7, leaving 4 units for
    // text. Any partial cut would fit, but the whole 4-byte character does not, so it is dropped.
    EXPECT_EQ(FitTextWithEllipsis("a\xf0\x9f\x8e\xacxyz", 7.0f, bytes), "a...");
}

class LauncherActionTest : public ::testing::Test {
protected:
    // Tests also call this mid-test to return the shared global state to a saved, launcher-open
    // start.
    void SetUp() override {
        AppState& s = GlobalAppState;
        s.launcherOpen = true;
        s.launcherDismissed = false;
        s.unsavedPromptState = 0;
        s.parkedOpenPath.clear();
        s.PendingOpenPath.clear();
        s.openThroughDialog = false;
        s.unsavedChanges = false;
        s.recentProjects.clear();
        s.statusMessage.clear();
        s.platformHooks.openFileDialog = nullptr;
        CurrentProject.events.clear();
    }
    // SetUp never touches the busy flags, so they are cleared here. Otherwise a test that sets
    // them would leave launcher actions refused for later tests.
    void TearDown() override {
        SetUp();
        GlobalAppState.launcherOpen = false;
        GlobalAppState.backgroundJob.active.store(false);
        GlobalAppState.exportRunning.store(false);
    }
};

TEST_F(LauncherActionTest, NewGoesThroughThePromptWhenEventsAreUnsaved) {
    AppState& s = GlobalAppState;
    CurrentProject.AddEvent(1.0f, 0, 0.5f);
    s.unsavedChanges = true;
    // This path must be cleared, so that answering the prompt runs New rather than this earlier
    // open.
    s.parkedOpenPath = "/films/old.kvproj";  // a cancelled open from before
    LauncherNewProject(s);
    EXPECT_EQ(s.unsavedPromptState, 1);
    EXPECT_TRUE(s.parkedOpenPath.empty()) << "the prompt's action must be the new project";
    EXPECT_FALSE(s.openThroughDialog);
    EXPECT_EQ(CurrentProject.events.size(), 1u) << "nothing is lost before the prompt answers";
    EXPECT_FALSE(s.launcherOpen);
    EXPECT_TRUE(s.launcherDismissed);

    // The reset sets unsavedChanges to false, so the same call now clears the events at once.
    SetUp();
    CurrentProject.AddEvent(1.0f, 0, 0.5f);  // saved: no prompt
    LauncherNewProject(s);
    EXPECT_EQ(s.unsavedPromptState, 0);
    EXPECT_TRUE(CurrentProject.events.empty());
    EXPECT_FALSE(s.launcherOpen);
}

TEST_F(LauncherActionTest, OpenWaitsForTheFrameSoThePromptCanParkIt) {
    AppState& s = GlobalAppState;
    // This hook checks the dialog's title and extension, then returns an empty path, which stands
    // for a cancelled dialog.
    s.platformHooks.openFileDialog = [](const std::string& title, const std::string& ext) {
        EXPECT_EQ(title, "Open Korvel Project");
        EXPECT_EQ(ext, "kvproj");
        return std::string();
    };
    LauncherOpenFile(s);
    EXPECT_TRUE(s.launcherOpen) << "a cancelled dialog keeps the launcher";
    s.platformHooks.openFileDialog = [](const std::string&, const std::string&) { return std::string("/films/a.kvproj"); };
    LauncherOpenFile(s);
    // The chosen path is only stored as pending; no project is loaded in this call.
    EXPECT_EQ(s.PendingOpenPath, "/films/a.kvproj");
    EXPECT_FALSE(s.launcherOpen);
    EXPECT_TRUE(s.launcherDismissed);
}

TEST_F(LauncherActionTest, RefusedWhileAJobOrAnExportReadsTheProject) {
    AppState& s = GlobalAppState;
    test::TempDir dir;
    const std::string path = dir.file("a.kvproj");
    ASSERT_TRUE(WriteFileAtomic(path, "{}"));
    int dialogs = 0;
    // Pass 0 marks a background job active and pass 1 marks an export running. Either one alone
    // must block every action.
    for (int busy = 0; busy < 2; ++busy) {
        SCOPED_TRACE(busy == 0 ? "job" : "export");
        SetUp();
        s.recentProjects = {path};
        CurrentProject.AddEvent(1.0f, 0, 0.5f);
        s.platformHooks.openFileDialog = [&dialogs](const std::string&, const std::string&) {
            ++dialogs;
            return std::string("/x.kvproj");
        };
        (busy == 0 ? s.backgroundJob.active : s.exportRunning).store(true);
        EXPECT_FALSE(LauncherActionsEnabled(s));
        LauncherNewProject(s);
        LauncherOpenFile(s);
        // Refused or not, the row list is unchanged, so this returns true and the list keeps
        // drawing.
        EXPECT_TRUE(LauncherOpenRecent(s, 0));
        EXPECT_EQ(CurrentProject.events.size(), 1u);
        EXPECT_TRUE(s.PendingOpenPath.empty());
        // The dialog hook must never run while the project is busy.
        EXPECT_EQ(dialogs, 0);
        EXPECT_TRUE(s.launcherOpen);
        (busy == 0 ? s.backgroundJob.active : s.exportRunning).store(false);
    }
}

TEST_F(LauncherActionTest, ADoubleClickedRowOpensOrIsDropped) {
    AppState& s = GlobalAppState;
    test::TempDir dir;
    const std::string good = dir.file("good.kvproj");
    ASSERT_TRUE(WriteFileAtomic(good, "{}"));
    const std::string gone = dir.file("gone.kvproj");
    // Gone is never written, so the row at index 0 points at a missing file.
    s.recentProjects = {gone, good};
    // Setting this to false first shows that the call below is what marks the recent menu dirty.
    s.recentMenuDirty = false;
    EXPECT_FALSE(LauncherOpenRecent(s, 0)) << "the list stops drawing this frame";
    EXPECT_EQ(s.recentProjects, std::vector<std::string>{good});
    EXPECT_TRUE(s.recentMenuDirty);
    EXPECT_EQ(s.statusMessage, "File not found \xe2\x80\x94 removed from recent");
    // A refused row leaves its status message up for 3 seconds.
    EXPECT_NEAR(s.statusTime, 3.0f, 1e-6f);
    EXPECT_TRUE(s.launcherOpen);

    // After the missing row is dropped, the good file moves to index 0.
    EXPECT_TRUE(LauncherOpenRecent(s, 0));
    EXPECT_EQ(s.PendingOpenPath, good);
    EXPECT_FALSE(s.launcherOpen);
}

}  // namespace
}  // namespace korvel
