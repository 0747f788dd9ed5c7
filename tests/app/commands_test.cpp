// The command table: key decoding per mode, accelerators, the menu's model
// with its dynamic submenus, and taking one command a frame from the keys
// or the mailbox under the job filter.
#include "app/commands.h"
#include "app/background_job.h"
#include "app/frame_work.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

#include <set>
#include <vector>
#include <string>

#include "presets/chains.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/undo.h"

namespace korvel {
namespace {

// Keys pressed this frame; `held` ones count only where repeats do.
struct Keys {
    // Each key in this set reads as pressed whether or not the command it maps to accepts repeats.
    std::set<std::int32_t> pressed;
    // Keys in this set count only when the decoder asks with repeats set, so one case can hold
    // down, for example, Up (which repeats) and D (which does not) and expect different results.
    std::set<std::int32_t> repeating;
    // The returned function captures this, so the Keys object must outlive every call to it;
    // RunKeyCases builds and uses both within one loop iteration.
    KeyPressedFn Fn() const {
        return [this](std::int32_t key, bool repeats) {
            return pressed.count(key) != 0 || (repeats && repeating.count(key) != 0);
        };
    }
};

// One row of a key table: the modifiers, the keys of the frame, and the command expected, with 0
// meaning no command. The repeating set defaults to empty, so most rows leave it out.
struct KeyCase {
    const char* name;
    bool ctrl, shift;
    std::set<std::int32_t> pressed;
    std::int32_t want;
    std::set<std::int32_t> repeating = {};
};

// The trace flag picks the mode the decoder works in: false for the normal timeline keys, true for
// trace review, where the same key can mean something else or nothing.
void RunKeyCases(bool trace, const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Keys keys{c.pressed, c.repeating};
        EXPECT_EQ(DecodeCommandKeys(trace, c.ctrl, c.shift, keys.Fn()), c.want);
    }
}

// Shorthand for LetterKey, also used for digits such as '1', '3' and '0'.
constexpr std::int32_t K(char c) { return LetterKey(c); }

// With no modifier a letter places or sets something, and with Ctrl it often maps to another
// command. For example, S saves a scene while Ctrl+S saves the project, and 4 adds a Fill while
// Ctrl+4 shows the library. The last row shows that when two keys both match, the rule listed
// first in the decoder wins.
TEST(CommandKeysTest, NormalMode) {
    RunKeyCases(false, {
        {"Ctrl+Z undoes", true, false, {K('z')}, CmdUndo},
        {"Ctrl+Shift+Z redoes", true, true, {K('z')}, CmdRedo},
        {"Ctrl+Shift+G ungroups", true, true, {K('g')}, CmdUngroup},
        {"Ctrl+G groups", true, false, {K('g')}, CmdGroup},
        {"Ctrl+S saves, S alone saves a scene", true, false, {K('s')}, CmdSave},
        {"S saves a scene", false, false, {K('s')}, CmdSaveScene},
        {"Ctrl+A selects all", true, false, {K('a')}, CmdSelectAll},
        {"A is audio focus", false, false, {K('a')}, CmdAudioFocus},
        {"Ctrl+3 is the mixer, 4 the library", true, false, {K('3')}, CmdShowMixer},
        {"Ctrl+4 is the library", true, false, {K('4')}, CmdShowLibrary},
        {"1 adds a Spot", false, false, {K('1')}, CmdCreateSpot},
        {"4 adds a Fill", false, false, {K('4')}, CmdCreateFill},
        {"O sets the out point", false, false, {K('o')}, CmdSetOutPoint},
        {"Ctrl+O opens", true, false, {K('o')}, CmdOpenProject},
        {"X clears the work area", false, false, {K('x')}, CmdClearWorkArea},
        {"Shift+X does nothing", false, true, {K('x')}, 0},
        {"Backspace deletes", false, false, {KeyBackspace}, CmdDelete},
        {"Delete deletes", false, false, {KeyDelete}, CmdDelete},
        {"B builds", false, false, {K('b')}, CmdRender},
        {"Ctrl+B saves a scene, as the menu shows", true, false, {K('b')}, CmdSaveScene},
        {"a held Up repeats", false, false, {}, CmdSelectPrevious, {KeyUp}},
        {"a held D does not repeat", false, false, {}, 0, {K('d')}},
        {"Period wins over another key", false, false, {K('m'), KeyPeriod}, CmdStepForward},
        {"Period wins over Comma", false, false, {KeyComma, KeyPeriod}, CmdStepForward},
        {"a held Comma repeats", false, false, {}, CmdStepBack, {KeyComma}},
        {"Ctrl+Period does not step", true, false, {KeyPeriod}, 0},
        {"with Ctrl a held Comma does not win over Z", true, false, {K('z')}, CmdUndo, {KeyComma}},
        {"Trace keys do nothing here", false, false, {KeySemicolon}, 0},
        {"the first rule wins: Space before Escape", false, false, {KeyEscape, KeySpace}, CmdPlayPause},
    });
}

// The same decoder in trace review: event and edit keys give 0, the trace keys =, - and ; act, and
// building and stepping still work.
TEST(CommandKeysTest, TraceReviewMode) {
    RunKeyCases(true, {
        {"Ctrl+A selects every suggestion and marker", true, false, {K('a')}, CmdTraceSelectAll},
        {"= accepts", false, false, {KeyEquals}, CmdTraceAccept},
        {"- rejects", false, false, {KeyMinus}, CmdTraceReject},
        {"; imports", false, false, {KeySemicolon}, CmdTraceImport},
        {"1 adds no event", false, false, {K('1')}, 0},
        {"A is no audio focus", false, false, {K('a')}, 0},
        {"Ctrl+C copies nothing", true, false, {K('c')}, 0},
        {"Ctrl+2 shows the trace tab", true, false, {K('2')}, CmdShowTrace},
        {"B still builds", false, false, {K('b')}, CmdRender},
        {"Comma steps back", false, false, {KeyComma}, CmdStepBack},
        {"Ctrl+Comma does not step", true, false, {KeyComma}, 0},
        {"Delete does nothing", false, false, {KeyDelete}, 0},
    });
}

// Accelerators are matched on the exact set of modifiers, so adding Shift or Alt to a listed chord
// gives 0. Ctrl+S is decoded as a key rather than as an accelerator.
TEST(CommandKeysTest, Accelerators) {
    struct Case {
        const char* name;
        std::int32_t key;
        bool ctrl, shift, alt;
        std::int32_t want;
    };
    const Case cases[] = {
        {"Ctrl+N", K('n'), true, false, false, CmdNewProject},
        {"Ctrl+Shift+N is none", K('n'), true, true, false, 0},
        {"Ctrl+Shift+S", K('s'), true, true, false, CmdSaveAs},
        {"Ctrl+Shift+1", K('1'), true, true, false, CmdProjectLauncher},
        {"Ctrl+,", KeyComma, true, false, false, CmdSettings},
        {"Ctrl+=", KeyEquals, true, false, false, CmdZoomIn},
        {"Ctrl+-", KeyMinus, true, false, false, CmdZoomOut},
        {"Ctrl+0", K('0'), true, false, false, CmdZoomToFit},
        {"F1", KeyF1, false, false, false, CmdUserGuide},
        {"Alt+F1 is none", KeyF1, false, false, true, 0},
        {"Ctrl+S is a key, not an accelerator", K('s'), true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AcceleratorCommandFor(c.key, c.ctrl, c.shift, c.alt), c.want);
    }
    // The table's size is pinned here, so adding or removing an accelerator means updating this
    // count and the cases above.
    EXPECT_EQ(CommandAccelerators.size(), 11u);
}

class CommandTakingTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Commands, job and export flags live on the shared GlobalAppState, so every case clears them
    // or one case's queue and filter would leak into the next.
    void Reset() {
        s.PendingMenuCommand.clear();
        s.backgroundJob.active.store(false);
        s.exportRunning.store(false);
    }
    AppState& s = GlobalAppState;
};

// Every command given acts, one a frame, oldest first: a key command of
// the frame used to win over what the menu or an accelerator had posted,
// which was lost, and a second post replaced the first.
TEST_F(CommandTakingTest, CommandsActInTheOrderGivenThroughTheJobFilter) {
    // A case posts its commands before the first frame, and its key is handed only to that first
    // frame. Each later frame takes with key 0, and taken records what each frame returned.
    struct Case {
        const char* name;
        std::vector<std::int32_t> posted;
        std::int32_t key;  // the first frame's
        bool job, exporting;
        std::vector<std::int32_t> taken;  // frame by frame
    };
    // Worked example, "two posts, then a key": the mailbox holds ZoomIn and UserGuide, and frame 1
    // gets Copy as its key. Frames return ZoomIn, then UserGuide, then Copy, so the frame's key is
    // queued behind the waiting posts rather than acting first.
    const Case cases[] = {
        {"a post alone", {CmdSave}, 0, false, false, {CmdSave}},
        {"a post, then the frame's key", {CmdSave}, CmdPlayPause, false, false, {CmdSave, CmdPlayPause}},
        {"two posts, then a key", {CmdZoomIn, CmdUserGuide}, CmdCopy, false, false, {CmdZoomIn, CmdUserGuide, CmdCopy}},
        {"the key alone", {}, CmdCopy, false, false, {CmdCopy}},
        {"during a job Ctrl+N is dropped", {CmdNewProject}, 0, true, false, {0}},
        {"during a job Ctrl+, passes", {CmdSettings}, 0, true, false, {CmdSettings}},
        {"during a job Ctrl+0 passes", {CmdZoomToFit}, 0, true, false, {CmdZoomToFit}},
        {"during a job a tab passes", {CmdShowMixer}, 0, true, false, {CmdShowMixer}},
        {"during a job a recipe is dropped", {CmdPlaceRecipe + 2}, 0, true, false, {0}},
        {"during a job each is filtered in its turn", {CmdPaste}, CmdPlayPause, true, false, {0, CmdPlayPause}},
        {"an export filters as a job does", {CmdPaste}, 0, false, true, {0}},
        {"an export lets Space through", {CmdPlayPause}, 0, false, true, {CmdPlayPause}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        for (std::int32_t command : c.posted) PostCommand(s, command);
        s.backgroundJob.active.store(c.job);
        s.exportRunning.store(c.exporting);
        // The first take gets the case's key. The loop then keeps taking while anything waits,
        // with a cap of 10 so that a mailbox which never drains fails the comparison instead of
        // hanging.
        std::vector<std::int32_t> taken = {TakeMenuCommand(s, c.key)};
        while (!s.PendingMenuCommand.empty() && taken.size() < 10) taken.push_back(TakeMenuCommand(s, 0));
        // A filtered command still uses up its frame and returns 0. In "each is filtered in its
        // turn", Paste is dropped in frame 1 and PlayPause acts in frame 2.
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(TakeMenuCommand(s, 0), 0) << "nothing is taken twice";
    }
    Reset();
}

// A held accelerator repeats as fast as the keyboard does, while a slow
// frame takes one command: its repeats join the post still waiting, or the
// zoom would run on long after the key was let go. Presses always count.
TEST_F(CommandTakingTest, ARepeatJoinsItsCommandStillWaiting) {
    // Trace: one press of ZoomIn waits. Its five repeats join it instead of queuing, and a ZoomOut
    // repeat has no ZoomOut waiting, so it is appended. That leaves {ZoomIn, ZoomOut}.
    PostCommand(s, CmdZoomIn);
    for (int i = 0; i < 5; ++i) PostCommand(s, CmdZoomIn, true);
    PostCommand(s, CmdZoomOut, true);
    EXPECT_EQ(s.PendingMenuCommand, (std::deque<std::int32_t>{CmdZoomIn, CmdZoomOut}));
    // A press, unlike a repeat, is always appended, even though a ZoomIn already waits.
    PostCommand(s, CmdZoomIn);
    EXPECT_EQ(s.PendingMenuCommand.size(), 3u) << "a new press is posted again";
    // Taking the oldest leaves {ZoomOut, ZoomIn}; the later repeat joins that remaining ZoomIn, so
    // the queue stays the same.
    EXPECT_EQ(TakeMenuCommand(s, 0), CmdZoomIn);
    PostCommand(s, CmdZoomIn, true);
    EXPECT_EQ(s.PendingMenuCommand, (std::deque<std::int32_t>{CmdZoomOut, CmdZoomIn})) << "one still waits";
    // Posting 0 is ignored, so the queue keeps its two entries.
    PostCommand(s, 0);
    EXPECT_EQ(s.PendingMenuCommand.size(), 2u) << "no command is none";
}

// The job overlay shows the picture from before the job, footer and all:
// B while "Loading audio..." ran posted "Building when the audio has loaded"
// into a footer nobody could see, and "Project opened" stayed on screen. What
// a key says during a job is drawn on the overlay; what was said before it
// is not.
TEST_F(CommandTakingTest, TheJobOverlaySaysWhatAKeySaidDuringTheJob) {
    struct Case {
        const char* name;
        std::int32_t key;
        const char* said;  // on the overlay after the key
    };
    const Case cases[] = {
        {"B is held", CmdRender, "Building when the audio has loaded"},
        {"Ctrl+S is held", CmdSave, "Saving when the audio has loaded"},
        {"Ctrl+N is refused", CmdNewProject, "No new project: the project's audio is loading"},
        {"a tab passes and says nothing", CmdShowMixer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // These flags and the status timer are not touched by Reset. They are cleared on every
        // pass so a held build or save from an earlier case cannot change what this key says.
        s.buildWhenJobEnds = s.saveWhenJobEnds = false;
        s.statusTime = 0.0f;
        AdvanceUiClock(1.0);
        // The status is posted before the job's start time is stamped below, so the overlay must
        // leave it out.
        PostStatus("Project opened", 4.0f, StatusRank::Alert);
        std::snprintf(s.backgroundJob.label, sizeof s.backgroundJob.label, "%s", "Loading audio...");
        s.backgroundJob.kind = JobKind::AudioLoad;
        s.backgroundJob.startTime = UiClockSeconds();
        s.backgroundJob.active.store(true);
        EXPECT_EQ(BusyOverlayStatus(s), "") << "said before the job";
        // Moves the clock and the status line on by 0.1 s after the job started, so that what the
        // key posts falls within the job.
        AdvanceUiClock(0.1);
        TickStatusLine(0.1);
        TakeMenuCommand(s, c.key);
        EXPECT_EQ(BusyOverlayStatus(s), c.said);
    }
    // Restores the shared fields this test changed that Reset does not cover.
    s.buildWhenJobEnds = s.saveWhenJobEnds = false;
    s.statusTime = 0.0f;
    s.backgroundJob.label[0] = '\0';
    s.backgroundJob.kind = JobKind::Other;
    Reset();
}

// What B and Ctrl+S do under a job follows the kind its starter gave it,
// never its label: a layer's "Loading next sound..." is no audio load, and
// a rebuild of one event, frozen as it is, is a build.
TEST_F(CommandTakingTest, AJobsKindNotItsLabelSaysWhatWaitsAndWhatIsRefused) {
    // afterB and afterSave are the status messages expected after B and after Ctrl+S under a job
    // of this kind. For a Build, B is refused while a save waits for the build to end.
    struct Case {
        const char* name;
        JobKind kind;
        const char* label;
        const char* afterB;
        const char* afterSave;
    };
    const Case cases[] = {
        {"the opened project's audio", JobKind::AudioLoad, "Loading audio...", "Building when the audio has loaded",
         "Saving when the audio has loaded"},
        {"a build", JobKind::Build, "Rebuilding event...", "Not built: a build is running",
         "Saving when the build ends"},
        {"a layer's next sound", JobKind::Other, "Loading next sound...", "Building when the job ends",
         "Saving when the job ends"},
        {"another job labelled as a load", JobKind::Other, "Loading audio for the bed", "Building when the job ends",
         "Saving when the job ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case tries both keys, and Reset plus the cleared flags before each try keep B's
        // held build from changing what Ctrl+S reports.
        for (const std::int32_t key : {CmdRender, CmdSave}) {
            Reset();
            s.buildWhenJobEnds = s.saveWhenJobEnds = false;
            s.statusTime = 0.0f;
            std::snprintf(s.backgroundJob.label, sizeof s.backgroundJob.label, "%s", c.label);
            s.backgroundJob.kind = c.kind;
            s.backgroundJob.active.store(true);
            // The command is either held for the job's end or refused, and in both cases the frame
            // returns 0. Only the status message tells which happened.
            EXPECT_EQ(TakeMenuCommand(s, key), 0) << "nothing runs under the job";
            EXPECT_EQ(s.statusMessage, key == CmdRender ? c.afterB : c.afterSave);
        }
    }
    s.buildWhenJobEnds = s.saveWhenJobEnds = false;
    s.statusTime = 0.0f;
    s.backgroundJob.label[0] = '\0';
    s.backgroundJob.kind = JobKind::Other;
    Reset();
}

// CmdOpenRecent + 9 is the last recent slot; the Recent menu shows at most ten entries.
TEST(CommandGroupsTest, SecondGroupIsFilesTabsAndRecent) {
    for (std::int32_t c : std::initializer_list<std::int32_t>{CmdNewProject, CmdImportMarkers, CmdShowSettings, CmdOpenRecent, CmdOpenRecent + 9})
        EXPECT_TRUE(IsSecondGroupCommand(c)) << c;
    for (std::int32_t c : std::initializer_list<std::int32_t>{CmdPlayPause, CmdTraceImport, CmdPlaceClip, CmdBounceToClip, CmdPlaceRecipe, CmdPlaceChain})
        EXPECT_FALSE(IsSecondGroupCommand(c)) << c;
}

// [SECTION] The menu's model

std::vector<std::string> Labels(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> labels;
    // Separators become "-" so that a whole menu compares as one vector of strings.
    for (const MenuEntry& e : entries) labels.push_back(e.kind == MenuEntryKind::Separator ? "-" : e.label);
    return labels;
}

// Undo and Redo name the step they would take; an empty stack leaves the
// plain word.
TEST(CommandMenuTest, UndoAndRedoNameTheirStep) {
    // Undo and Redo are the first two entries of the Edit menu, so only those are compared.
    auto firstTwo = [] {
        const std::vector<std::string> labels = Labels(MenuEntries(MenuEdit, GlobalAppState));
        return std::vector<std::string>(labels.begin(), labels.begin() + 2);
    };
    // Starts from empty stacks so the plain words show first.
    ClearUndoHistory();
    EXPECT_EQ(firstTwo(), (std::vector<std::string>{"Undo", "Redo"}));
    // Trace: after pushing Edit and then Gain, Gain is on top. Undo moves Gain to the redo side
    // and leaves Edit on top; Redo restores the earlier labels.
    PushUndo("Edit");
    PushUndo("Gain");
    EXPECT_EQ(firstTwo(), (std::vector<std::string>{"Undo Gain", "Redo"}));
    Undo();
    EXPECT_EQ(firstTwo(), (std::vector<std::string>{"Undo Edit", "Redo Gain"}));
    Redo();
    EXPECT_EQ(firstTwo(), (std::vector<std::string>{"Undo Gain", "Redo"}));
    ClearUndoHistory();
    GlobalAppState.unsavedChanges = false;
}

TEST(CommandMenuTest, StaticMenus) {
    const AppState& s = GlobalAppState;
    EXPECT_EQ(Labels(MenuEntries(MenuRoot, s)),
              (std::vector<std::string>{"File", "Edit", "Composition", "View", "Help"}));
    EXPECT_EQ(Labels(MenuEntries(MenuFile, s)),
              (std::vector<std::string>{"New", "Open...", "Open Recent", "Project Launcher...", "-",
                                        "Import Video...", "Import Markers...", "-", "Save", "Save As...", "-",
                                        "Export...", "-", "Close", "-", "Settings...", "-", "Exit"}));
    EXPECT_EQ(Labels(MenuEntries(MenuEdit, s)),
              (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "-", "Select All",
                                        "-", "Group", "Ungroup", "Lock / Unlock"}));
    EXPECT_EQ(Labels(MenuEntries(MenuView, s)),
              (std::vector<std::string>{"Zoom In", "Zoom Out", "Zoom to Fit", "-", "Events", "Trace", "Mixer",
                                        "Library", "Export", "Settings"}));
    EXPECT_EQ(Labels(MenuEntries(MenuHelp, s)), (std::vector<std::string>{"User Guide", "-", "About Korvel"}));

    struct Case {
        std::int32_t menu;
        const char* label;
        const char* shortcut;
        std::int32_t command;
    };
    const Case cases[] = {
        {MenuComposition, "Save Scene", "Ctrl+B", CmdSaveScene},
        {MenuComposition, "Render", "", CmdRender},
        {MenuComposition, "Bounce Selection to Clip", "", CmdBounceToClip},
        {MenuFile, "Settings...", "Ctrl+,", CmdSettings},
        {MenuFile, "Exit", "Alt+F4", CmdExit},
        {MenuView, "Export", "", CmdExport},
        {MenuView, "Zoom In", "Ctrl+=", CmdZoomIn},
        {MenuEdit, "Delete", "Del", CmdDelete},
        {MenuHelp, "User Guide", "F1", CmdUserGuide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool found = false;
        // Every entry carrying the label is checked, so a duplicate with another shortcut or
        // command also fails.
        for (const MenuEntry& e : MenuEntries(c.menu, s)) {
            if (e.label != c.label) continue;
            found = true;
            EXPECT_EQ(e.shortcut, c.shortcut);
            EXPECT_EQ(e.command, c.command);
        }
        EXPECT_TRUE(found);
    }
    // The Composition menu must hold exactly two submenus, Recipes before Chains.
    const auto composition = MenuEntries(MenuComposition, s);
    std::vector<std::int32_t> submenus;
    for (const MenuEntry& e : composition)
        if (e.kind == MenuEntryKind::Submenu) submenus.push_back(e.submenu);
    EXPECT_EQ(submenus, (std::vector<std::int32_t>{MenuRecipes, MenuChains}));
}

TEST(CommandMenuTest, SplitLabel) {
    // The & before a letter is removed from the text, and the part after the tab becomes the
    // shortcut. A label with no tab gets an empty shortcut.
    const MenuLabel a = SplitMenuLabel("Cu&t\tCtrl+X");
    EXPECT_EQ(a.text, "Cut");
    EXPECT_EQ(a.shortcut, "Ctrl+X");
    const MenuLabel b = SplitMenuLabel("Place B&ed");
    EXPECT_EQ(b.text, "Place Bed");
    EXPECT_EQ(b.shortcut, "");
}

// The label is the last path component with only its final extension removed: "a.b.kvproj" gives
// "a.b". Names that start with a dot, "." and ".." stay whole, and a path ending in a slash gives
// an empty label.
TEST(CommandMenuTest, RecentLabels) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"/films/Chase/Chase.kvproj", "Chase"},
        {"/films/a.b.kvproj", "a.b"},
        {"/films/.hidden", ".hidden"},
        {"/films/..", ".."},
        {"/films/.", "."},
        {"/films/noext", "noext"},
        {"/films/Reel 2: Night.kvproj", "Reel 2: Night"},
        {"/films/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RecentMenuLabel(c.path), c.want);
    }
}

class DynamicMenuTest : public ::testing::Test {
protected:
    // The recent, recipe and chain lists are global and are rebuilt by these tests, so they are
    // saved here and put back in TearDown.
    void SetUp() override { saved_ = s.recentProjects; savedRecipes_ = RecipeList; savedChains_ = ChainList; }
    void TearDown() override {
        s.recentProjects = saved_;
        RecipeList = savedRecipes_;
        ChainList = savedChains_;
    }
    AppState& s = GlobalAppState;
    std::vector<std::string> saved_;
    std::vector<EventPreset> savedRecipes_;
    std::vector<Chain> savedChains_;
};

TEST_F(DynamicMenuTest, RecentListWithLimitAndClearMenu) {
    s.recentProjects.clear();
    EXPECT_TRUE(MenuEntries(MenuRecent, s).empty()) << "no Clear Menu for an empty list";

    // Trace: 12 paths go in, but only positions 0 to 9 are shown. Position 1 has no name and is
    // skipped, leaving 9 entries, then a separator and Clear Menu, for 11. Each command stays
    // CmdOpenRecent plus the list position, so entries[1] opens position 2.
    for (int i = 0; i < 12; ++i) s.recentProjects.push_back("/p/P" + std::to_string(i) + ".kvproj");
    s.recentProjects[1] = "/p/";  // no name: no entry, its number kept
    const auto entries = MenuEntries(MenuRecent, s);
    ASSERT_EQ(entries.size(), 9u + 2u);
    EXPECT_EQ(entries[0].command, CmdOpenRecent + 0);
    EXPECT_EQ(entries[1].command, CmdOpenRecent + 2) << "identifiers stay list positions";
    EXPECT_EQ(entries[1].label, "P2");
    EXPECT_EQ(entries[8].command, CmdOpenRecent + 9) << "at most ten";
    EXPECT_EQ(entries[9].kind, MenuEntryKind::Separator);
    EXPECT_EQ(entries[10].label, "Clear Menu");
    EXPECT_EQ(entries[10].command, CmdClearRecent);
}

TEST_F(DynamicMenuTest, PresetListsWithLimitAndPlaceholders) {
    RecipeList.clear();
    ChainList.clear();
    for (std::int32_t menu : {MenuRecipes, MenuChains}) {
        const auto entries = MenuEntries(menu, s);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].kind, MenuEntryKind::Placeholder);
        EXPECT_EQ(entries[0].command, 0);
        EXPECT_EQ(entries[0].label, menu == MenuRecipes ? "No Recipes Saved" : "No Chains Saved");
    }
    // 35 recipes are listed, but the menu stops at 30, so the last entry is R29 with command
    // CmdPlaceRecipe + 29.
    RecipeList.resize(35);
    for (std::size_t i = 0; i < RecipeList.size(); ++i)
        std::snprintf(RecipeList[i].name, sizeof(RecipeList[i].name), "R%zu", i);
    ChainList.resize(2);
    std::snprintf(ChainList[1].name, sizeof(ChainList[1].name), "Doors");
    const auto recipes = MenuEntries(MenuRecipes, s);
    ASSERT_EQ(recipes.size(), 30u);
    EXPECT_EQ(recipes[29].label, "R29");
    EXPECT_EQ(recipes[29].command, CmdPlaceRecipe + 29);
    const auto chains = MenuEntries(MenuChains, s);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[1].label, "Doors");
    EXPECT_EQ(chains[1].command, CmdPlaceChain + 1);
}

TEST_F(DynamicMenuTest, ChoicesExitClearAndMailbox) {
    s.CloseRequested = false;
    s.PendingMenuCommand.clear();
    // Exit and Clear Menu act at once without going through the mailbox. Any other choice, such as
    // a chain, is posted for a later frame.
    HandleMenuChoice(CmdExit, s);
    EXPECT_TRUE(s.CloseRequested);
    EXPECT_TRUE(s.PendingMenuCommand.empty());
    s.CloseRequested = false;

    s.recentProjects = {"/p/A.kvproj"};
    HandleMenuChoice(CmdClearRecent, s);
    EXPECT_TRUE(s.recentProjects.empty());
    EXPECT_TRUE(s.PendingMenuCommand.empty());

    HandleMenuChoice(CmdPlaceChain + 1, s);
    EXPECT_EQ(s.PendingMenuCommand, std::deque<std::int32_t>{CmdPlaceChain + 1});
    s.PendingMenuCommand.clear();
}

}  // namespace
}  // namespace korvel
