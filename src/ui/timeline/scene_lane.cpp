// The scene lane's edits and selection (this file) and its drawing and
// pointer handling (scene_lane_draw.cpp).
//
// [SECTION] Helpers
// [SECTION] Scene edits
// [SECTION] Selection and view
// [SECTION] Trim and drawing
#include "ui/timeline/scene_lane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "app/frame_work.h"
#include "engine/voice_sync.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

// One shared lane state; BeginSceneDraw fills its draw fields and FinishSceneDraw clears
// drawActive.
SceneLaneState SceneLane;

namespace {

// [SECTION] Helpers

constexpr float kSnapPixels = 8.0f;

bool ValidScene(const Project& project, std::int32_t scene) {
    return scene >= 0 && scene < static_cast<std::int32_t>(project.scenes.size());
}

void SeekPicture(float time) {
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Seek(time);
}

// Numbered from the current count: with 3 scenes the next name is "Scene 4".
void NextSceneName(const Project& project, char (&name)[64]) {
    std::snprintf(name, sizeof(name), "Scene %d", static_cast<int>(project.scenes.size()) + 1);
}

// Links the work area to scene `index` and copies the scene's bounds into it.
void TakeSceneAsWorkArea(AppState& state, const Scene& scene, std::int32_t index) {
    state.workAreaScene = index;
    state.SetWorkArea(scene.inTime, scene.outTime);
}

}  // namespace

// [SECTION] Scene edits

std::vector<std::int32_t> SortScenes(Project& project) {
    // A stable sort by inTime, so scenes that start together keep their order. It returns old
    // index to new: inTimes [5, 1, 3] give order [1, 2, 0] and newIndex [2, 0, 1]. Event links are
    // remapped, and links outside the scene range, such as -1, are left as they are.
    const auto count = static_cast<std::int32_t>(project.scenes.size());
    std::vector<std::int32_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return project.scenes[static_cast<std::size_t>(a)].inTime < project.scenes[static_cast<std::size_t>(b)].inTime;
    });
    std::vector<std::int32_t> newIndex(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) newIndex[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;
    for (Event& event : project.events) {
        if (ValidScene(project, event.sceneLink)) event.sceneLink = newIndex[static_cast<std::size_t>(event.sceneLink)];
    }
    std::vector<Scene> sorted;
    sorted.reserve(project.scenes.size());
    for (std::int32_t index : order) sorted.push_back(project.scenes[static_cast<std::size_t>(index)]);
    project.scenes = std::move(sorted);
    return newIndex;
}

std::int32_t AppendScene(Project& project, const char* name, float in, float out, const char* keywords) {
    Scene scene;
    CopyText(scene.name, name != nullptr ? name : "");
    if (keywords != nullptr) CopyText(scene.keywords, keywords);
    scene.inTime = in;
    scene.outTime = out;
    project.scenes.push_back(scene);
    // The appended scene had the last old index, so its entry in the map is its sorted position.
    const std::vector<std::int32_t> newIndex = SortScenes(project);
    return newIndex.back();
}

// backgroundAfter makes the later CommitSceneRename post a background request for this scene.
void StartSceneRename(AppState& state, const Project& project, std::int32_t scene, bool backgroundAfter) {
    if (!ValidScene(project, scene)) return;
    state.renamingScene = scene;
    CopyText(state.sceneNameBuffer, TextOf(project.scenes[static_cast<std::size_t>(scene)].name));
    state.sceneNameFocus = true;
    state.backgroundAfterRename = backgroundAfter;
}

// With no work area it returns -1 before taking an undo step. The new scene takes the current
// keyword template, and a rename starts at once.
std::int32_t NewSceneFromWorkArea(AppState& state, Project& project) {
    if (!state.HasWorkArea()) return -1;
    // A new scene is an edit like any other: one undo step of its own.
    PushUndo("New Scene");
    char name[64];
    NextSceneName(project, name);
    const std::int32_t index =
        AppendScene(project, name, state.workAreaIn, state.workAreaOut, state.sceneKeywordTemplate);
    state.workAreaScene = index;
    StartSceneRename(state, project, index, true);
    return index;
}

bool CanSplitScene(const AppState& state, const Project& project) {
    if (!ValidScene(project, state.workAreaScene)) return false;
    const Scene& scene = project.scenes[static_cast<std::size_t>(state.workAreaScene)];
    // A two-frame margin: at 25 fps the playhead must be more than 0.08 s inside both edges, so
    // each half gets at least two frames.
    const float margin = 2.0f / TimelineFps(project);
    return state.playhead > scene.inTime + margin && state.playhead < scene.outTime - margin;
}

// The scene is copied as its second half, named with " (B)", and starts at the frame-snapped
// playhead, while the original ends there. newIndex[split] follows the original, now the first
// half, so the work area and the event links stay on it after sorting.
bool SplitSceneAtPlayhead(AppState& state, Project& project) {
    if (!CanSplitScene(state, project) || !UiMayEditProject(state)) return false;
    PushUndo("Split Scene");
    const float t = SnapToFrame(state.playhead, project.fps);
    const std::int32_t split = state.workAreaScene;
    Scene second = project.scenes[static_cast<std::size_t>(split)];
    CopyText(second.name, std::string(TextOf(second.name)) + " (B)");
    second.inTime = t;
    project.scenes[static_cast<std::size_t>(split)].outTime = t;
    project.scenes.push_back(second);
    const std::vector<std::int32_t> newIndex = SortScenes(project);
    const std::int32_t moved = newIndex[static_cast<std::size_t>(split)];
    TakeSceneAsWorkArea(state, project.scenes[static_cast<std::size_t>(moved)], moved);
    return true;
}

// Events that fill the scene are deleted from the last index down, so lower indices stay valid
// while deleting. The selection is updated at each step, and the voices are removed once, against
// the old count. Then links to the deleted scene become -1 and higher links shift down one:
// deleting scene 1 of 3 turns link 2 into 1.
bool DeleteWorkAreaScene(AppState& state, Project& project) {
    const std::int32_t d = state.workAreaScene;
    if (!ValidScene(project, d) || !UiMayEditProject(state)) return false;
    PushUndo("Delete Scene");
    const auto oldCount = static_cast<std::int32_t>(project.events.size());
    std::vector<std::int32_t> deleted;
    for (std::int32_t i = oldCount - 1; i >= 0; --i) {
        const Event& event = project.events[static_cast<std::size_t>(i)];
        if (!event.sceneFill || event.sceneLink != d) continue;
        project.DeleteEvent(i);
        state.RemoveEventFromSelection(i);
        deleted.push_back(i);
    }
    if (!deleted.empty()) {
        RemoveEventVoices(deleted, oldCount);
        CheckRenderCacheIntegrity();
        LocatePlayback(LivePlaybackEngine, state.playhead);
    }
    for (Event& event : project.events) {
        if (event.sceneLink == d) event.sceneLink = -1;
        else if (event.sceneLink > d) --event.sceneLink;
    }
    project.scenes.erase(project.scenes.begin() + d);
    ClearSceneSelection(state);
    return true;
}

// renamingScene is cleared first, so the rename ends even when the scene is stale. An empty buffer
// keeps the old name, but a pending background request is still posted.
void CommitSceneRename(AppState& state, Project& project) {
    const std::int32_t scene = state.renamingScene;
    state.renamingScene = -1;
    if (!ValidScene(project, scene)) return;
    if (state.sceneNameBuffer[0] != '\0') {
        project.RenameScene(scene, state.sceneNameBuffer);
        // A rename takes no undo snapshot, so it marks the change itself.
        state.unsavedChanges = true;
    }
    if (state.backgroundAfterRename) {
        state.backgroundAfterRename = false;
        state.sceneBackgroundRequest = scene;
    }
}

// [SECTION] Selection and view

void SelectScene(AppState& state, const Project& project, std::int32_t scene) {
    // The saved zoom is cleared so the next zoom toggle starts fresh. The playhead and picture
    // move only while stopped, and a scene with keywords makes them the template for the next new
    // scene.
    if (!ValidScene(project, scene)) return;
    const Scene& s = project.scenes[static_cast<std::size_t>(scene)];
    TakeSceneAsWorkArea(state, s, scene);
    state.sceneZoomSavedStart = state.sceneZoomSavedSpan = -1.0f;
    if (!state.playing) {
        state.playhead = s.inTime;
        SeekPicture(s.inTime);
    }
    if (s.keywords[0] != '\0') CopyText(state.sceneKeywordTemplate, TextOf(s.keywords));
}

// Keeps the saved zoom across SelectScene, which would clear it, then frames the view on the
// scene.
void SelectAndFrameScene(AppState& state, const Project& project, std::int32_t scene) {
    if (!ValidScene(project, scene)) return;
    const float savedStart = state.sceneZoomSavedStart;
    const float savedSpan = state.sceneZoomSavedSpan;
    SelectScene(state, project, scene);
    state.sceneZoomSavedStart = savedStart;
    state.sceneZoomSavedSpan = savedSpan;
    const Scene& s = project.scenes[static_cast<std::size_t>(scene)];
    state.viewStart = s.inTime;
    state.viewEnd = s.outTime;
}

// A saved start of 0 or more means a zoom is active, so the view saved before it is restored
// whichever scene is passed. -1 means none is active.
void ToggleSceneZoom(AppState& state, const Project& project, std::int32_t scene) {
    if (!ValidScene(project, scene)) return;
    if (state.sceneZoomSavedStart >= 0.0f) {
        state.viewStart = state.sceneZoomSavedStart;
        state.viewEnd = state.sceneZoomSavedStart + state.sceneZoomSavedSpan;
        state.sceneZoomSavedStart = state.sceneZoomSavedSpan = -1.0f;
        return;
    }
    state.sceneZoomSavedStart = state.viewStart;
    state.sceneZoomSavedSpan = state.ViewSpan();
    const Scene& s = project.scenes[static_cast<std::size_t>(scene)];
    state.viewStart = s.inTime;
    state.viewEnd = s.outTime;
}

void ClearSceneSelection(AppState& state) {
    state.workAreaScene = -1;
    state.SetWorkArea(-1.0f, -1.0f);
    state.sceneZoomSavedStart = state.sceneZoomSavedSpan = -1.0f;
}

// The ghost shows a work area that is not linked to a scene and matches no scene's bounds within
// 0.01 s at both ends.
bool SceneGhostShown(const AppState& state, const Project& project) {
    if (!state.HasWorkArea() || state.workAreaScene >= 0) return false;
    return std::none_of(project.scenes.begin(), project.scenes.end(), [&](const Scene& scene) {
        return std::fabs(scene.inTime - state.workAreaIn) < 0.01f && std::fabs(scene.outTime - state.workAreaOut) < 0.01f;
    });
}

// [SECTION] Trim and drawing

void TrimSceneEdge(AppState& state, Project& project, std::int32_t scene, int edge, float pointerTime) {
    // The pointer snaps to a frame, then to the first other scene edge within 8 px on screen,
    // testing each scene's in before its out, in index order. Edge 1 trims the out point, any
    // other value the in point, and the scene stays at least one frame long: at 25 fps with in
    // 2.0, dragging out to 1.9 leaves out at 2.04.
    if (!ValidScene(project, scene)) return;
    float p = SnapToFrame(pointerTime, project.fps);
    const float px = TimeToX(p);
    const auto count = static_cast<std::int32_t>(project.scenes.size());
    for (std::int32_t i = 0; i < count; ++i) {
        if (i == scene) continue;
        const Scene& other = project.scenes[static_cast<std::size_t>(i)];
        if (std::fabs(TimeToX(other.inTime) - px) <= kSnapPixels) {
            p = other.inTime;
            break;
        }
        if (std::fabs(TimeToX(other.outTime) - px) <= kSnapPixels) {
            p = other.outTime;
            break;
        }
    }
    const float frame = 1.0f / TimelineFps(project);
    Scene& s = project.scenes[static_cast<std::size_t>(scene)];
    if (edge == 1) s.outTime = std::max(p, s.inTime + frame);
    else s.inTime = std::min(p, s.outTime - frame);
    if (state.workAreaScene == scene) state.SetWorkArea(s.inTime, s.outTime);
    if (!state.playing) {
        state.playhead = p;
        SeekPicture(p);
    }
}

// Finds the free gap around the pointer: lower is the latest scene end at or before it, upper the
// earliest scene start at or after it, defaulting to 0 and the total duration. With scenes [0, 4]
// and [10, 12] and the pointer at 6, the gap is 4 to 10. The max keeps clamp's bounds ordered when
// upper falls below lower.
void BeginSceneDraw(SceneLaneState& lane, const Project& project, float pointerTime) {
    const float p = SnapToFrame(pointerTime, project.fps);
    float lower = 0.0f;
    float upper = project.totalDuration;
    for (const Scene& scene : project.scenes) {
        if (p >= scene.outTime && lower < scene.outTime) lower = scene.outTime;
        if (p <= scene.inTime && upper > scene.inTime) upper = scene.inTime;
    }
    lane.drawLower = lower;
    lane.drawUpper = upper;
    lane.drawAnchor = std::clamp(p, lower, std::max(lower, upper));
    lane.drawActive = true;
}

// The drag end is held to the same gap and the pair is ordered, so a drag leftward of the anchor
// still gives a <= b.
void SceneDrawRange(const SceneLaneState& lane, const Project& project, float pointerTime, float& a, float& b) {
    const float p = SnapToFrame(pointerTime, project.fps);
    const float e = std::clamp(p, lane.drawLower, std::max(lane.drawLower, lane.drawUpper));
    a = std::min(lane.drawAnchor, e);
    b = std::max(lane.drawAnchor, e);
}

// A range of at least two frames (0.08 s at 25 fps), while editing is allowed, becomes a new scene
// with no keywords, selected and renamed at once. Anything shorter acts as a click and clears the
// scene selection.
void FinishSceneDraw(SceneLaneState& lane, AppState& state, Project& project, float pointerTime) {
    if (!lane.drawActive) return;
    lane.drawActive = false;
    float a = 0.0f;
    float b = 0.0f;
    SceneDrawRange(lane, project, pointerTime, a, b);
    if (b - a >= 2.0f / TimelineFps(project) && UiMayEditProject(state)) {
        PushUndo("New Scene");
        char name[64];
        NextSceneName(project, name);
        const std::int32_t index = AppendScene(project, name, a, b, nullptr);
        TakeSceneAsWorkArea(state, project.scenes[static_cast<std::size_t>(index)], index);
        StartSceneRename(state, project, index, true);
        state.sceneDrawArmed = false;
        return;
    }
    if (state.workAreaScene >= 0) ClearSceneSelection(state);
}

}  // namespace korvel
