/*
 * Holds the timeline strip's geometry for the current frame in the global Timeline and maps
 * between seconds and lane x through it. SetTimelineGeometry must fill it before any TimeToX or
 * XToTime call in a frame. The view operations only edit AppState's viewStart/viewEnd (or the lane
 * view), mostly keeping the span. The next frame's SetTimelineGeometry picks up the change. Curve
 * draw mode saves the view when it turns on with a selection, and both ToggleCurveDrawMode and
 * CurveDrawGuard restore it when it ends.
 */
#include "ui/timeline/timeline_view.h"

#include <algorithm>
#include <cmath>

#include "picture/timecode.h"
#include "project/app_state.h"
#include "project/project.h"

namespace korvel {

// Single global geometry shared by TimeToX/XToTime and every gesture. It is overwritten each
// frame.
TimelineState Timeline;

namespace {
constexpr float kMinViewSpan = 0.5f;
}

void SetTimelineGeometry(TimelineState& timeline, const AppState& state, float x0, float y0, float width,
                         float height, float headerWidth, float smallFontSize) {
    timeline.x0 = x0;
    timeline.y0 = y0;
    timeline.width = width;
    timeline.height = height;
    timeline.headerLeft = x0 + 8.0f;
    timeline.headerWidth = headerWidth;
    timeline.laneLeft = timeline.headerLeft + headerWidth;
    // The lane fills what is left after an 8 px margin on each side and the header. Example: width
    // 1000 and header 56 give laneLeft at x0 + 64 and a width of 928.
    timeline.laneWidth = width - 16.0f - headerWidth;
    timeline.viewStart = state.viewStart;
    timeline.viewSpan = state.ViewSpan();
    timeline.sceneLaneHeight = std::max(20.0f, smallFontSize + 4.0f);
    timeline.markerTop = y0 + timeline.sceneLaneHeight + 27.0f;
    timeline.markerHeight = kCollapsedMarkerLaneHeight;
}

float TimeToX(float t) {
    const TimelineState& tl = Timeline;
    // Guards against division by zero: an empty view maps every time to the lane's left edge.
    if (tl.viewSpan <= 0.0f) return tl.laneLeft;
    // Linear map. Example: viewStart 10, span 30, width 900: t = 25 lands 450 px into the lane.
    return tl.laneLeft + (t - tl.viewStart) / tl.viewSpan * tl.laneWidth;
}

float XToTime(float x) {
    const TimelineState& tl = Timeline;
    if (tl.laneWidth <= 0.0f) return tl.viewStart;
    return tl.viewStart + (x - tl.laneLeft) / tl.laneWidth * tl.viewSpan;
}

float TimelineFps(const Project& project) { return ProjectFrameRate(project.fps); }

float SnapToFrame(float t, float fps) {
    fps = ProjectFrameRate(fps);
    // Example: 1.013 s at 25 fps is 25.3 frames, which rounds to frame 25, giving 1.0 s.
    return std::round(t * fps) / fps;
}

float PointerTime(float mouseX, float duration) {
    return std::clamp(XToTime(mouseX), 0.0f, std::max(0.0f, duration));
}

bool ZoomToFitSelection(AppState& state, const Project& project) {
    const auto count = static_cast<std::int32_t>(project.events.size());
    float lo = 1e30f;
    float hi = -1e30f;
    auto take = [&](std::int32_t index) {
        if (index < 0 || index >= count) return;
        const Event& event = project.events[static_cast<std::size_t>(index)];
        lo = std::min(lo, event.time - event.syncOffset);
        hi = std::max(hi, event.time - event.syncOffset + event.duration);
    };
    if (!state.selectedEvents.empty()) {
        for (std::int32_t index : state.selectedEvents) take(index);
    } else {
        for (std::int32_t i = 0; i < count; ++i) take(i);
    }
    // Also false when no selected index is valid (lo stays huge) or the blocks have zero total
    // extent.
    if (hi <= lo) return false;
    // The padding is at least 0.15 s or 8% of the extent. Example: blocks over [10, 20] give a pad
    // of 0.8, a span of 11.6 and a start of 9.2 when the project is long enough. The span is at
    // least 0.5 s, but the project length caps it last.
    const float pad = std::max(0.15f, 0.08f * (hi - lo));
    const float span = std::min(std::max(kMinViewSpan, hi - lo + 2.0f * pad), project.totalDuration);
    // The start is pulled back so the view does not run past the project end, and it never goes
    // below 0.
    const float start = lo - pad < 0.0f ? 0.0f : std::min(std::max(0.0f, project.totalDuration - span), lo - pad);
    state.viewStart = start;
    state.viewEnd = start + span;
    return true;
}

bool ZoomToFitSelection() { return ZoomToFitSelection(GlobalAppState, CurrentProject); }

int GetGroupLaneOffset(const AppState& state, const Project& project, int group, int firstRow) {
    if (group < 0 || group >= kTrackGroupCount) return -1;
    // Groups are stacked in the order 1, 2, 0. A hidden or laneless group adds no rows. Example:
    // group 1 with 3 lanes and group 2 with 2 lanes put group 0 at firstRow + 5.
    constexpr int kDisplayOrder[kTrackGroupCount] = {1, 2, 0};
    int sum = 0;
    for (int g : kDisplayOrder) {
        const int lanes = project.trackLayout.groups[static_cast<std::size_t>(g)].usedLanes;
        const bool counts = state.groupVisible[static_cast<std::size_t>(g)] && lanes != 0;
        if (g == group) return counts ? firstRow + sum : -1;
        if (counts) sum += lanes;
    }
    return -1;
}

int GetGroupLaneOffset(int group, int firstRow) {
    return GetGroupLaneOffset(GlobalAppState, CurrentProject, group, firstRow);
}

std::uint32_t GetGroupColour(int group) {
    // Red sits in the low byte and alpha 200 in the high byte.
    auto pack = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 200u << 24 | b << 16 | g << 8 | r; };
    switch (group) {
        case 0: return pack(125, 115, 100);
        case 1: return pack(80, 140, 210);
        case 2: return pack(80, 180, 130);
        default: return pack(150, 150, 150);
    }
}

void FollowPlayhead(AppState& state, float duration) {
    if (!state.playing) return;
    const float span = state.ViewSpan();
    float start = state.viewStart;
    if (state.playhead < start) {
        // When the playhead falls before the view, the view restarts 10% of the span ahead of it,
        // never before 0.
        start = std::max(0.0f, state.playhead - 0.1f * span);
    } else if (state.playhead > start + span) {
        // When it runs past, the playhead lands 90% of the way across, but the view stops at the
        // project end. Example: span 10 and playhead 25 give a start of 16 when the duration is at
        // least 26.
        start = std::min(state.playhead - 0.9f * span, std::max(0.0f, duration - span));
    } else {
        return;
    }
    state.viewStart = start;
    state.viewEnd = start + span;
}

void PanView(AppState& state, float seconds, float lo, float hi) {
    const float span = state.ViewSpan();
    // The span is kept, so panning never zooms.
    const float start = std::clamp(state.viewStart + seconds, lo, std::max(lo, hi));
    state.viewStart = start;
    state.viewEnd = start + span;
}

float CurveLaneHeight(int laneView) {
    constexpr float kHeights[3] = {24.0f, 64.0f, 120.0f};
    return kHeights[std::clamp(laneView, 0, 2)];
}

float CurveLaneTop(float weightTop, float laneHeight, bool intensity) {
    return intensity ? weightTop + laneHeight + 2.0f : weightTop;
}

void ToggleCurveDrawMode(AppState& state, const Project& project) {
    state.curveDrawMode = !state.curveDrawMode;
    // Restores only if a view was saved; turning on with no selection saved none.
    if (!state.curveDrawMode) {
        if (state.drawSavedViewValid) {
            state.viewStart = state.drawSavedViewStart;
            state.viewEnd = state.drawSavedViewStart + state.drawSavedViewSpan;
            state.timelineView = state.drawSavedLaneView;
            state.drawSavedViewValid = false;
        }
        return;
    }
    // The expanded event rows fill the timeline: the curve lanes to paint
    // would be out of the window.
    state.eventLaneExpanded = false;
    if (state.selectedEvents.empty()) return;
    state.drawSavedViewStart = state.viewStart;
    state.drawSavedViewSpan = state.ViewSpan();
    state.drawSavedLaneView = state.timelineView;
    // The tallest curve lanes (120 px) are used for painting.
    state.timelineView = 2;
    float start = 1e30f;
    float end = -1e30f;
    const auto count = static_cast<std::int32_t>(project.events.size());
    for (std::int32_t index : state.selectedEvents) {
        if (index < 0 || index >= count) continue;
        const Event& event = project.events[static_cast<std::size_t>(index)];
        start = std::min(start, event.time - event.syncOffset);
        end = std::max(end, event.time - event.syncOffset + event.duration);
    }
    state.drawRangeStart = start;
    state.drawRangeEnd = end;
    // With a valid range, the view frames it with a 5% margin each side and a span in [0.5 s,
    // max(0.5 s, project length)].
    if (end > start) {
        const float margin = 0.05f * (end - start);
        state.viewStart = std::max(0.0f, start - margin);
        const float span = std::clamp(end - start + 2.0f * margin, kMinViewSpan,
                                      std::max(kMinViewSpan, project.totalDuration));
        state.viewEnd = state.viewStart + span;
    }
    state.drawSavedViewValid = true;
}

void CurveDrawGuard(AppState& state) {
    // With zero or several events selected there is no single curve to paint, so the mode ends and
    // the saved view comes back.
    if (!state.curveDrawMode || state.selectedEvents.size() == 1) return;
    state.curveDrawMode = false;
    if (state.drawSavedViewValid) {
        state.viewStart = state.drawSavedViewStart;
        state.viewEnd = state.drawSavedViewStart + state.drawSavedViewSpan;
        state.timelineView = state.drawSavedLaneView;
        state.drawSavedViewValid = false;
    }
}

}  // namespace korvel
