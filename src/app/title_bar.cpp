/*
 * Holds the title bar's headless decisions and per-frame services. The life-cycle table is filled
 * at start-up and each entry is tested before it is called, so an empty one skips its step. The
 * prompt's Save and Discard end in runPendingProjectAction, while Cancel clears the parked path
 * and the quit and dialog flags. Once per frame, RunTitleBarServices advances the device-check
 * timer, then the status line, then auto-save, all from the same frame time.
 */
#include "app/title_bar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/frame_work.h"
#include "playback/audio_output.h"
#include "playback/playback_engine.h"

namespace korvel {

ProjectLifeCycleCalls ProjectLifeCycle;

// dt is clamped to [0, 0.025] s, so a long or negative frame cannot overshoot. With rate 10 and dt
// 0.025, value moves a quarter of the way. The min(…, 1) keeps rates above 40 from passing the
// target. The snap makes the exact equality test reachable.
bool StepBlend(float& value, float target, float rate, double frameSeconds) {
    const float dt = static_cast<float>(std::clamp(frameSeconds, 0.0, 0.025));
    value += std::min(rate * dt, 1.0f) * (target - value);
    if (std::fabs(target - value) < 0.004f) value = target;
    return value == target;
}

bool TabLabelsFit(const TabStripFit& fit) {
    // Example: display 1600, caption buttons 138, x 300, no prompt: 1600−12−138−300−16 = 1134, so
    // needed widths up to 1134 fit. A shown prompt takes 210 more.
    const float right = fit.displayWidth - 12.0f;
    return fit.neededWidth <=
           right - fit.captionButtonsWidth - fit.x - (fit.promptShown ? 210.0f : 0.0f) - 16.0f;
}

float TabStripWidth(float neededWidth, float compact, float blend) {
    // Linear from 6×compact to neededWidth. Example: needed 600, compact 30, blend 0.5 gives
    // (600−180)·0.5+180 = 390.
    return (neededWidth - 6.0f * compact) * blend + 6.0f * compact;
}

std::string ProjectNameFromPath(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last dot is cut, so "a.b.kvproj" gives "a.b" and ".kvproj" gives an empty name.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

std::string FitTextWithEllipsis(std::string_view text, float available,
                                const std::function<float(std::string_view)>& width) {
    if (width(text) <= available) return std::string(text);
    const float room = available - width("...");
    // Candidate cuts are the starts of characters: never inside a
    // multi-byte sequence.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) cuts.push_back(i);
    // The search assumes width grows with the prefix. hi starts past the last cut because the
    // whole text already failed. Even a negative room yields just "...".
    std::size_t lo = 0;  // cuts[lo] fits (a cut of 0 bytes always does)
    std::size_t hi = cuts.size();
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (width(text.substr(0, cuts[mid])) <= room)
            lo = mid;
        else
            hi = mid;
    }
    return std::string(text.substr(0, cuts.empty() ? 0 : cuts[lo])) + "...";
}

void ClickMainTab(AppState& state, int tab) {
    if (tab == state.activeTab) {
        state.activeTab = 0;
        return;
    }
    if (tab == 1) state.SelectEvent(-1);
    state.activeTab = tab;
}

void UnsavedPromptSave(AppState& state) {
    std::string path = state.projectPath;
    // With no project path, a missing save dialog or a cancel returns before any save, leaving the
    // prompt up.
    if (path.empty()) {
        if (!state.platformHooks.saveFileDialog) return;
        path = state.platformHooks.saveFileDialog("Save Korvel Project", "kvproj");
        if (path.empty()) return;  // cancelled: the prompt stays
    }
    bool saved = false;
    if (ProjectLifeCycle.saveProject) {
        saved = ProjectLifeCycle.saveProject(path);
    } else {
        PostStatus("Save failed", 3.0f, StatusRank::Alert);
    }
    if (saved && ProjectLifeCycle.runPendingProjectAction) ProjectLifeCycle.runPendingProjectAction();
}

void UnsavedPromptDiscard(AppState&) {
    if (ProjectLifeCycle.runPendingProjectAction) ProjectLifeCycle.runPendingProjectAction();
}

void UnsavedPromptCancel(AppState& state) {
    state.unsavedPromptState = 0;
    state.quitAfterPrompt = false;
    state.parkedOpenPath.clear();
    state.openThroughDialog = false;
}

void UnloadVideo(AppState& state) {
    state.playing = false;
    SetEnginePlaying(LivePlaybackEngine, false);
    state.videoChangePending = true;
    state.unsavedChanges = true;
}

void AutoSaveTick(AppState& state, double frameSeconds) {
    // What the program filled in by itself is measured again at the next
    // open; a backup of it would only compete with other windows' work.
    if (!state.autoSaveEnabled || !state.unsavedChanges.Own() || state.projectPath.empty() ||
        state.backgroundJob.active.load(std::memory_order_acquire))
        return;
    // Frame time accumulates only while every condition above holds, so time during a job or with
    // no own changes does not count.
    state.autoSaveElapsed += std::max(frameSeconds, 0.0);
    if (state.autoSaveElapsed < state.autoSaveInterval) return;
    if (ProjectLifeCycle.autoSaveProject && ProjectLifeCycle.autoSaveProject(state.projectPath))
        PostStatus("Auto-saved (backup)", 2.0f);
    state.autoSaveElapsed = 0.0;  // a failure waits one more interval
}

void RunTitleBarServices(AppState& state, double frameSeconds) {
    AudioOutput& output = LiveAudioOutput;
    // Once the timer reaches the interval it restarts from zero, dropping any excess.
    output.deviceCheckTimer += static_cast<float>(std::max(frameSeconds, 0.0));
    if (output.deviceCheckTimer >= DeviceCheckInterval(output)) {
        output.deviceCheckTimer = 0.0f;
        if (ProjectLifeCycle.recoverAudioDevice) ProjectLifeCycle.recoverAudioDevice();
    }
    // After the check, so what it reports shows in the same frame.
    TickStatusLine(frameSeconds);
    AutoSaveTick(state, frameSeconds);
}

}  // namespace korvel
