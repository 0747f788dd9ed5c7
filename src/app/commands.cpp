/*
 * Turns keys and menu choices into command numbers and gives the frame at most one command to run.
 * The accelerator list, the key rule table and the menu specs are fixed tables read by
 * AcceleratorCommandFor, DecodeCommandKeys, MenuEntries and RefusedCommandStatus. Every command
 * goes through the PendingMenuCommand queue in AppState: PostCommand appends to it, and
 * TakeMenuCommand pops the front once a frame. While a background job or an export runs,
 * TakeMenuCommand refuses what does not pass, or holds Save and Render through the saveWhenJobEnds
 * and buildWhenJobEnds flags. Those held commands come back in later frames that have nothing else
 * waiting, Save before Render.
 */
#include "app/commands.h"

#include <algorithm>
#include <atomic>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "picture/trace_analysis.h"
#include "presets/chains.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"

// [SECTION] Keys and the command table
// [SECTION] The menu's model
// [SECTION] Taking a command

namespace korvel {

namespace {
// Shown over the job's progress, which then comes back.
constexpr float kHeldSaveStatusSeconds = 4.0f;
}  // namespace

// [SECTION] Keys and the command table

const std::vector<CommandAccelerator> CommandAccelerators = {
    {LetterKey('n'), true, false, CmdNewProject},   {LetterKey('o'), true, false, CmdOpenProject},
    {LetterKey('s'), true, true, CmdSaveAs},        {LetterKey('e'), true, true, CmdExport},
    {LetterKey('w'), true, false, CmdCloseProject}, {LetterKey('1'), true, true, CmdProjectLauncher},
    {KeyComma, true, false, CmdSettings},           {KeyEquals, true, false, CmdZoomIn},
    {KeyMinus, true, false, CmdZoomOut},            {LetterKey('0'), true, false, CmdZoomToFit},
    {KeyF1, false, false, CmdUserGuide},
};

// Ctrl and Shift must match exactly, and any press with Alt gives 0. For example, Ctrl+Shift+S
// gives CmdSaveAs, but Ctrl+S gives 0 here because no accelerator has 's' without Shift; plain
// Save comes from DecodeCommandKeys instead.
std::int32_t AcceleratorCommandFor(std::int32_t key, bool ctrl, bool shift, bool alt) {
    if (alt) return 0;
    for (const CommandAccelerator& a : CommandAccelerators) {
        if (a.key == key && a.ctrl == ctrl && a.shift == shift) return a.command;
    }
    return 0;
}

namespace {

constexpr std::int32_t L(char c) { return LetterKey(c); }

// The tab keys shared by both modes with Ctrl.
const CommandKeyRule kTabRules[] = {
    {L('1'), 0, false, CmdShowEvents},  {L('2'), 0, false, CmdShowTrace},   {L('3'), 0, false, CmdShowMixer},
    {L('4'), 0, false, CmdShowLibrary}, {L('5'), 0, false, CmdShowExport}, {L('6'), 0, false, CmdShowSettings},
};

// Takes the list by value and appends the shared tab rules after it, so the mode's own rules are
// tried first. Ctrl+1 finds no earlier '1' rule in normalCtrl and so ends at CmdShowEvents.
std::vector<CommandKeyRule> WithTabs(std::vector<CommandKeyRule> rules) {
    rules.insert(rules.end(), std::begin(kTabRules), std::end(kTabRules));
    return rules;
}

}  // namespace

// The lists are in the struct's order: normalCtrl, normalPlain, traceCtrl, tracePlain, overrides.
// Within a list the first matching rule wins, so each Shift-held rule must come before the same
// key with shift 0 ("either"). Put Ctrl+Z above Ctrl+Shift+Z and Ctrl+Shift+Z would undo. The X
// rule with -1 gives Clear Work Area only while Shift is not held.
const CommandKeyTable CommandKeys = {
    WithTabs({
        {L('z'), 1, false, CmdRedo},
        {L('z'), 0, false, CmdUndo},
        {L('x'), 0, false, CmdCut},
        {L('c'), 0, false, CmdCopy},
        {L('v'), 0, false, CmdPaste},
        {L('o'), 0, false, CmdOpenProject},
        {L('n'), 0, false, CmdNewProject},
        {L('w'), 0, false, CmdCloseProject},
        {L('s'), 0, false, CmdSave},
        {L('a'), 0, false, CmdSelectAll},
        {L('g'), 1, false, CmdUngroup},
        {L('g'), 0, false, CmdGroup},
        {L('l'), 0, false, CmdLockToggle},
        // The menu shows Ctrl+B beside Save Scene; S works too.
        {L('b'), 0, false, CmdSaveScene},
    }),
    {
        {KeySpace, 0, false, CmdPlayPause},
        {KeyEscape, 0, false, CmdEscape},
        {L('d'), 0, false, CmdDrawMode},
        {L('t'), 0, false, CmdZoomIn},
        {L('r'), 0, false, CmdZoomOut},
        {L('a'), 0, false, CmdAudioFocus},
        {L('s'), 0, false, CmdSaveScene},
        {L('e'), 0, false, CmdToggleEventLanes},
        {KeyUp, 0, true, CmdSelectPrevious},
        {KeyDown, 0, true, CmdSelectNext},
        {L('m'), 0, false, CmdMuteToggle},
        {L('b'), 0, false, CmdRender},
        {L('i'), 0, false, CmdSetInPoint},
        {L('o'), 0, false, CmdSetOutPoint},
        {L('x'), -1, false, CmdClearWorkArea},
        {L('1'), 0, false, CmdCreateSpot},
        {L('2'), 0, false, CmdCreateBloom},
        {L('3'), 0, false, CmdCreateContour},
        {L('4'), 0, false, CmdCreateFill},
        {KeyBackspace, 0, false, CmdDelete},
        {KeyDelete, 0, false, CmdDelete},
    },
    WithTabs({
        {L('z'), 1, false, CmdRedo},
        {L('z'), 0, false, CmdUndo},
        {L('s'), 0, false, CmdSave},
        {L('a'), 0, false, CmdTraceSelectAll},
        {L('o'), 0, false, CmdOpenProject},
        {L('n'), 0, false, CmdNewProject},
        {L('w'), 0, false, CmdCloseProject},
    }),
    {
        {KeySpace, 0, false, CmdPlayPause},
        {KeyEscape, 0, false, CmdEscape},
        {L('t'), 0, false, CmdZoomIn},
        {L('r'), 0, false, CmdZoomOut},
        {L('b'), 0, false, CmdRender},
        {KeyMinus, 0, false, CmdTraceReject},
        {KeyEquals, 0, false, CmdTraceAccept},
        {KeySemicolon, 0, false, CmdTraceImport},
    },
    {
        {KeyPeriod, 0, true, CmdStepForward},
        {KeyComma, 0, true, CmdStepBack},
    },
};

// Picks one of the four lists from the review mode and Ctrl, then stops at the first rule whose
// Shift requirement holds and whose key the callback reports pressed. Without Ctrl, a pressed
// Period or Comma then replaces whatever was found. For example, Space and Period pressed in the
// same frame give CmdStepForward, and the Space is lost for that frame.
std::int32_t DecodeCommandKeys(bool traceReview, bool ctrl, bool shift, const KeyPressedFn& pressed) {
    const auto matches = [&](const CommandKeyRule& rule) {
        if (rule.shift > 0 && !shift) return false;
        if (rule.shift < 0 && shift) return false;
        return pressed(rule.key, rule.repeats);
    };
    const std::vector<CommandKeyRule>& rules = traceReview ? (ctrl ? CommandKeys.traceCtrl : CommandKeys.tracePlain)
                                                           : (ctrl ? CommandKeys.normalCtrl : CommandKeys.normalPlain);
    std::int32_t command = 0;
    for (const CommandKeyRule& rule : rules) {
        if (matches(rule)) {
            command = rule.command;
            break;
        }
    }
    // The step keys belong to the rules without Ctrl, where they win over
    // anything found above.
    if (ctrl) return command;
    for (const CommandKeyRule& rule : CommandKeys.overrides) {
        if (matches(rule)) return rule.command;
    }
    return command;
}

// Tab 1 counts as review mode only when a valid picture read or at least one imported marker
// exists. Otherwise that tab uses the normal rules.
bool IsTraceReviewMode(const AppState& state) {
    return state.activeTab == 1 && (TraceReadValid(state) || !state.markerEvents.empty());
}

// Command 0 falls to the default and returns false. TakeMenuCommand relies on this to return 0 in
// a busy frame, which also keeps held commands from being handed out until the job or export has
// ended.
bool CommandPassesDuringJob(std::int32_t command) {
    switch (command) {
        case CmdPlayPause:
        case CmdEscape:
        case CmdDrawMode:
        case CmdZoomIn:
        case CmdZoomOut:
        case CmdAudioFocus:
        case CmdToggleEventLanes:
        case CmdSettings:
        case CmdAbout:
        case CmdUserGuide:
        case CmdProjectLauncher:
        case CmdZoomToFit:
        case CmdShowEvents:
        case CmdShowTrace:
        case CmdShowLibrary:
        case CmdShowMixer:
        case CmdShowExport:
        case CmdShowSettings:
            return true;
        default:
            return false;
    }
}

// Consulted for Ctrl chords only: these commands are left to a focused text field instead of being
// reported as refused.
bool TextFieldKeepsChord(std::int32_t command) {
    switch (command) {
        case CmdUndo:
        case CmdRedo:
        case CmdCut:
        case CmdCopy:
        case CmdPaste:
        case CmdSelectAll:
        case CmdTraceSelectAll:
            return true;
        default:
            return false;
    }
}

// [SECTION] The menu's model

namespace {

// A null label makes a separator. A submenu of 0 or more makes a submenu entry whose command stays
// 0.
struct MenuSpec {
    const char* label;  // nullptr: separator
    std::int32_t command;
    std::int32_t submenu = -1;
};

const std::vector<MenuSpec> kRootSpec = {
    {"&File", 0, MenuFile}, {"&Edit", 0, MenuEdit}, {"&Composition", 0, MenuComposition},
    {"&View", 0, MenuView}, {"&Help", 0, MenuHelp},
};

// Text after the tab is only displayed. The real keys come from CommandAccelerators and
// CommandKeys, so editing a shortcut here does not change which key acts.
const std::vector<MenuSpec> kFileSpec = {
    {"&New\tCtrl+N", CmdNewProject},
    {"&Open...\tCtrl+O", CmdOpenProject},
    {"Open &Recent", 0, MenuRecent},
    {"Project &Launcher...\tCtrl+Shift+1", CmdProjectLauncher},
    {nullptr, 0},
    {"Import &Video...", CmdImportVideo},
    {"Import &Markers...", CmdImportMarkers},
    {nullptr, 0},
    {"&Save\tCtrl+S", CmdSave},
    {"Save &As...\tCtrl+Shift+S", CmdSaveAs},
    {nullptr, 0},
    {"&Export...\tCtrl+Shift+E", CmdExport},
    {nullptr, 0},
    {"&Close\tCtrl+W", CmdCloseProject},
    {nullptr, 0},
    {"Se&ttings...\tCtrl+,", CmdSettings},
    {nullptr, 0},
    {"E&xit\tAlt+F4", CmdExit},
};

const std::vector<MenuSpec> kEditSpec = {
    {"&Undo\tCtrl+Z", CmdUndo},
    {"&Redo\tCtrl+Shift+Z", CmdRedo},
    {nullptr, 0},
    {"Cu&t\tCtrl+X", CmdCut},
    {"&Copy\tCtrl+C", CmdCopy},
    {"&Paste\tCtrl+V", CmdPaste},
    {"&Delete\tDel", CmdDelete},
    {nullptr, 0},
    {"Select &All\tCtrl+A", CmdSelectAll},
    {nullptr, 0},
    {"&Group\tCtrl+G", CmdGroup},
    {"U&ngroup\tCtrl+Shift+G", CmdUngroup},
    {"&Lock / Unlock\tCtrl+L", CmdLockToggle},
};

const std::vector<MenuSpec> kCompositionSpec = {
    {"&Render", CmdRender},
    {nullptr, 0},
    {"Create &Spot", CmdCreateSpot},
    {"Create &Bloom", CmdCreateBloom},
    {"Create &Contour", CmdCreateContour},
    {"Create &Fill", CmdCreateFill},
    {nullptr, 0},
    {"Place C&lip...", CmdPlaceClip},
    {"Place B&ed", CmdPlaceBed},
    {"Place Recipe", 0, MenuRecipes},
    {"Place Chain", 0, MenuChains},
    {nullptr, 0},
    {"Set &In Point", CmdSetInPoint},
    {"Set &Out Point", CmdSetOutPoint},
    {"Clear &Work Area", CmdClearWorkArea},
    {"Save Scene\tCtrl+B", CmdSaveScene},
    {nullptr, 0},
    {"&Draw Mode", CmdDrawMode},
    {"&Mute / Unmute", CmdMuteToggle},
    {"Bou&nce Selection to Clip", CmdBounceToClip},
};

const std::vector<MenuSpec> kViewSpec = {
    {"Zoom &In\tCtrl+=", CmdZoomIn},
    {"Zoom &Out\tCtrl+-", CmdZoomOut},
    {"Zoom to &Fit\tCtrl+0", CmdZoomToFit},
    {nullptr, 0},
    {"&Events", CmdShowEvents},
    {"&Trace", CmdShowTrace},
    {"&Mixer", CmdShowMixer},
    {"&Library", CmdShowLibrary},
    {"E&xport", CmdExport},
    {"&Settings", CmdSettings},
};

const std::vector<MenuSpec> kHelpSpec = {
    {"&User Guide\tF1", CmdUserGuide},
    {nullptr, 0},
    {"&About Korvel", CmdAbout},
};

// Makes one entry per spec row, in order. Separators keep the MenuEntry defaults (command 0,
// submenu -1), and the other rows get their label split into text and shortcut.
std::vector<MenuEntry> FromSpec(const std::vector<MenuSpec>& spec) {
    std::vector<MenuEntry> entries;
    for (const MenuSpec& s : spec) {
        MenuEntry entry;
        if (s.label == nullptr) {
            entry.kind = MenuEntryKind::Separator;
        } else {
            const MenuLabel label = SplitMenuLabel(s.label);
            entry.kind = s.submenu >= 0 ? MenuEntryKind::Submenu : MenuEntryKind::Command;
            entry.label = label.text;
            entry.shortcut = label.shortcut;
            entry.command = s.command;
            entry.submenu = s.submenu;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Lists at most kPresetMenuLimit (30) items, with command base plus index. For example, the third
// recipe posts CmdPlaceRecipe + 2 = 2002. An empty list gives a single greyed placeholder instead.
template <typename Item>
std::vector<MenuEntry> PresetEntries(const std::vector<Item>& items, std::int32_t base, const char* placeholder) {
    std::vector<MenuEntry> entries;
    const std::size_t count = std::min(items.size(), static_cast<std::size_t>(kPresetMenuLimit));
    for (std::size_t i = 0; i < count; ++i) {
        MenuEntry entry;
        entry.label = items[i].name;
        entry.command = base + static_cast<std::int32_t>(i);
        entries.push_back(std::move(entry));
    }
    if (items.empty()) entries.push_back({MenuEntryKind::Placeholder, placeholder, {}, 0, -1});
    return entries;
}

}  // namespace

// Removes every '&' before the first tab and keeps the rest after it as the shortcut. For example,
// "Save &As...\tCtrl+Shift+S" becomes "Save As..." and "Ctrl+Shift+S". With no tab, the whole
// string is the text and the shortcut stays empty.
MenuLabel SplitMenuLabel(std::string_view label) {
    MenuLabel out;
    const std::size_t tab = label.find('\t');
    for (char c : label.substr(0, tab)) {
        if (c != '&') out.text += c;
    }
    if (tab != std::string_view::npos) out.shortcut = std::string(label.substr(tab + 1));
    return out;
}

// Only '/' separates directories. For example, "/projects/demo.v2.kvl" gives "demo.v2", and
// ".kvlrc" keeps its leading dot because dot must be above 0. A path ending in '/' gives an empty
// name, which MenuEntries skips.
std::string RecentMenuLabel(std::string_view path) {
    // On Linux ':' is part of a file name, so the name is not cut there.
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return std::string(name);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

// Builds fresh entries on each call, so Undo/Redo names, recent projects and presets reflect their
// current state. An unknown menu id gives no entries.
std::vector<MenuEntry> MenuEntries(std::int32_t menu, const AppState& state) {
    switch (menu) {
        case MenuRoot:
            return FromSpec(kRootSpec);
        case MenuFile:
            return FromSpec(kFileSpec);
        case MenuEdit: {
            // Undo and Redo say which step they take, as a desktop editor's do.
            std::vector<MenuEntry> entries = FromSpec(kEditSpec);
            // An empty undo name leaves the plain "Undo" or "Redo" label.
            for (MenuEntry& entry : entries) {
                if (entry.command != CmdUndo && entry.command != CmdRedo) continue;
                const std::string& name = NextUndoName(entry.command == CmdRedo);
                if (!name.empty()) entry.label += " " + name;
            }
            return entries;
        }
        case MenuComposition:
            return FromSpec(kCompositionSpec);
        case MenuView:
            return FromSpec(kViewSpec);
        case MenuHelp:
            return FromSpec(kHelpSpec);
        case MenuRecent: {
            std::vector<MenuEntry> entries;
            // Only the first kRecentMenuLimit (10) paths are listed, and each entry's command is
            // CmdOpenRecent plus its list index.
            const std::size_t count = std::min(state.recentProjects.size(), static_cast<std::size_t>(kRecentMenuLimit));
            for (std::size_t i = 0; i < count; ++i) {
                // An empty label adds nothing, but its identifier stays used
                // up so identifiers keep matching list positions.
                std::string label = RecentMenuLabel(state.recentProjects[i]);
                if (label.empty()) continue;
                entries.push_back({MenuEntryKind::Command, std::move(label), {}, CmdOpenRecent + std::int32_t(i), -1});
            }
            // The separator and Clear Menu appear whenever the list has any path, even if every
            // label was skipped.
            if (!state.recentProjects.empty()) {
                entries.push_back({MenuEntryKind::Separator, {}, {}, 0, -1});
                entries.push_back({MenuEntryKind::Command, "Clear Menu", {}, CmdClearRecent, -1});
            }
            return entries;
        }
        case MenuRecipes:
            return PresetEntries(RecipeList, CmdPlaceRecipe, "No Recipes Saved");
        case MenuChains:
            return PresetEntries(ChainList, CmdPlaceChain, "No Chains Saved");
        default:
            return {};
    }
}

// Exit and Clear Menu act right away instead of being queued, so TakeMenuCommand's busy filter
// never sees them. Both therefore work while a job or an export runs.
void HandleMenuChoice(std::int32_t command, AppState& state) {
    if (command == 0) return;
    if (command == CmdExit) {
        state.CloseRequested = true;
        return;
    }
    if (command == CmdClearRecent) {
        state.recentProjects.clear();
        SavePrefs();
        return;
    }
    PostCommand(state, command);
}

// [SECTION] Taking a command

void PostCommand(AppState& state, std::int32_t command, bool repeat) {
    // A command of 0 means "none" and is never queued.
    if (command == 0) return;
    std::deque<std::int32_t>& waiting = state.PendingMenuCommand;
    // The search runs only for repeats. A fresh press is always appended, so two separate presses
    // of the same key queue two commands.
    if (repeat && std::find(waiting.begin(), waiting.end(), command) != waiting.end()) return;
    waiting.push_back(command);
}

namespace {

// The alert up now is the one that said `command` was held.
bool HeldAlertShowing(const AppState& state, std::int32_t command) {
    return StatusAlertShowing(state) && state.statusAlertHeldCommand == command;
}

// The held command runs: its alert is answered and ends as if its time had
// run out. Kept up as a plain notice, it hid what waited behind it and,
// covered by the command's own outcome, came back after it.
void EndHeldAlert(AppState& state, std::int32_t command) {
    if (HeldAlertShowing(state, command)) state.statusTime = 0.0f;
}

}  // namespace

// The frame's key command is queued behind any older ones before the front is taken, so it may act
// only in a later frame. A command popped while busy is discarded (held or refused), not put back.
std::int32_t TakeMenuCommand(AppState& state, std::int32_t keyCommand) {
    PostCommand(state, keyCommand);
    std::deque<std::int32_t>& waiting = state.PendingMenuCommand;
    std::int32_t command = 0;
    if (!waiting.empty()) {
        command = waiting.front();
        waiting.pop_front();
    }
    // The export reads the project as a job does.
    const bool busy = state.backgroundJob.active.load() || state.exportRunning.load(std::memory_order_acquire);
    // Command 0 skips both the hold and the refusal message. SayCommandRefused is called only for
    // real commands refused here.
    if (busy && !CommandPassesDuringJob(command)) {
        if (command != 0 && !HoldCommandUntilJobEnds(state, command)) SayCommandRefused(command, BusyReason(state));
        return 0;
    }
    // A Save or Render that gets through here clears its held flag, so the held one does not run a
    // second time after the job.
    if (command == CmdSave) state.saveWhenJobEnds = false;
    if (command == CmdRender) state.buildWhenJobEnds = false;
    // The save held through a job, in the first frame with nothing else to
    // do once the project is free again.
    if (command == 0 && !busy && state.saveWhenJobEnds) {
        state.saveWhenJobEnds = false;
        // "Saving when the build ends" has been answered: the save's own
        // outcome replaces it, whatever its rank.
        EndHeldAlert(state, CmdSave);
        return CmdSave;
    }
    // A held build after a held save: the save keeps what was there before.
    if (command == 0 && !busy && state.buildWhenJobEnds) {
        state.buildWhenJobEnds = false;
        EndHeldAlert(state, CmdRender);
        return CmdRender;
    }
    return command;
}

// Export is checked before the job, so an export running alongside a job is reported as Export.
BusyCause CurrentBusyCause(const AppState& state) {
    if (state.exportRunning.load(std::memory_order_acquire)) return BusyCause::Export;
    if (!state.backgroundJob.active.load()) return BusyCause::Idle;
    return JobBusyCause(state.backgroundJob.kind);
}

// RateChange and Other both become the generic Job cause.
BusyCause JobBusyCause(JobKind kind) {
    switch (kind) {
        case JobKind::Build: return BusyCause::Build;
        case JobKind::AudioLoad: return BusyCause::AudioLoad;
        case JobKind::RateChange:
        case JobKind::Other: break;
    }
    return BusyCause::Job;
}

// Idle, Export and Build all give false, so Render is held only behind audio loading or a generic
// job.
bool BuildWaitsFor(BusyCause cause) { return cause == BusyCause::AudioLoad || cause == BusyCause::Job; }

// Only Save and Render can be held. Holding again during the same job just sets the flag once more
// and reposts the alert for 4 seconds at Alert rank. Recording statusAlertHeldCommand lets
// EndHeldAlert end only this alert once the held command runs.
bool HoldCommandUntilJobEnds(AppState& state, std::int32_t command) {
    const BusyCause cause = CurrentBusyCause(state);
    if (command == CmdRender) {
        // A build's own B is refused (it would build what is being built),
        // and so is one during an export; a job that loads or renders what
        // is there is waited for.
        if (!BuildWaitsFor(cause)) return false;
        state.buildWhenJobEnds = true;
    } else if (command == CmdSave) {
        state.saveWhenJobEnds = true;
    } else {
        return false;
    }
    PostStatus(command == CmdSave ? HeldSaveStatus(cause) : HeldBuildStatus(cause), kHeldSaveStatusSeconds,
               StatusRank::Alert);
    state.statusAlertHeldCommand = command;
    return true;
}

std::string HeldBuildStatus(BusyCause cause) {
    if (cause == BusyCause::AudioLoad) return "Building when the audio has loaded";
    return "Building when the job ends";
}

// Each cause names what the save waits for. Idle and Job share the generic wording.
std::string HeldSaveStatus(BusyCause cause) {
    switch (cause) {
        case BusyCause::Export: return "Saving when the export ends";
        case BusyCause::Build: return "Saving when the build ends";
        case BusyCause::AudioLoad: return "Saving when the audio has loaded";
        default: return "Saving when the job ends";
    }
}

// Idle gives an empty reason, which makes RefusedCommandStatus return empty and SayCommandRefused
// post nothing.
std::string BusyReason(BusyCause cause) {
    switch (cause) {
        case BusyCause::Idle: return {};
        case BusyCause::Export: return "an export is running";
        case BusyCause::Build: return "a build is running";
        case BusyCause::AudioLoad: return "the project's audio is loading";
        case BusyCause::Job: break;
    }
    return "a job is running";
}

std::string BusyReason(const AppState& state) { return BusyReason(CurrentBusyCause(state)); }

// The lookup order is: the fixed outcomes first, then the 1000 to 1099 recent range, then the
// first menu row with this command, giving its text plus " not done". For example, Cut during a
// build gives "Cut not done: a build is running". Commands with no menu row, such as the
// 2000-based recipe placements, give empty.
std::string RefusedCommandStatus(std::int32_t command, std::string_view reason) {
    // The commands a designer waits on say what did not happen; the rest
    // name their menu entry.
    static const std::pair<std::int32_t, const char*> kOutcomes[] = {
        {CmdSave, "Not saved"},          {CmdSaveAs, "Not saved"},     {CmdOpenProject, "Not opened"},
        {CmdNewProject, "No new project"},  {CmdCloseProject, "Not closed"}, {CmdExport, "Not exported"},
        {CmdRender, "Not built"},        {CmdUndo, "Not undone"},      {CmdRedo, "Not redone"},
    };
    std::string head;
    for (const auto& [id, text] : kOutcomes) {
        if (id == command) head = text;
    }
    if (command >= CmdOpenRecent && command < CmdOpenRecent + 100) head = "Not opened";
    if (head.empty()) {
        // The head.empty() check keeps the first menu row found when a command appears in more
        // than one menu.
        for (const auto* spec : {&kFileSpec, &kEditSpec, &kCompositionSpec, &kViewSpec, &kHelpSpec}) {
            for (const MenuSpec& entry : *spec) {
                if (head.empty() && entry.label != nullptr && entry.command == command && entry.submenu < 0) {
                    head = SplitMenuLabel(entry.label).text + " not done";
                }
            }
        }
    }
    if (head.empty() || reason.empty()) return {};
    return head + ": " + std::string(reason);
}

// Nothing is posted when the command has no status text or the reason is empty.
void SayCommandRefused(std::int32_t command, std::string_view reason) {
    const std::string text = RefusedCommandStatus(command, reason);
    if (!text.empty()) PostStatus(text, kRefusedCommandStatusSeconds, StatusRank::Alert);
}

// The first range covers ids 37 to 54 inclusive, CmdNewProject through CmdShowSettings. Place
// Clip, Place Bed, Bounce (59 to 61), Exit, Clear Menu and the recipe and chain ids are outside
// both ranges.
bool IsSecondGroupCommand(std::int32_t command) {
    return (command >= CmdNewProject && command <= CmdShowSettings) ||
           (command >= CmdOpenRecent && command < CmdOpenRecent + 100);
}

}  // namespace korvel
