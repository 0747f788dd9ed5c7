// DrawTimeline: the strip's frame and the lanes this file owns (ruler and
// work area, marker lane, bottom strip).
//
// [SECTION] Helpers
// [SECTION] Ruler and work area
// [SECTION] Marker lane
// [SECTION] Bottom strip
// [SECTION] The frame
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/frame/icon_glyphs.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "picture/video_player.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/timeline/clip_zone.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/event_kind_icons.h"
#include "ui/timeline/event_menu.h"
#include "ui/timeline/scene_lane.h"
#include "ui/timeline/text_fit.h"
#include "ui/timeline/timeline_edit.h"
#include "ui/timeline/timeline_view.h"
#include "ui/timeline/trace_view.h"
#include "ui/timeline/track_lanes.h"

namespace korvel {

namespace {

// [SECTION] Helpers


std::uint32_t WithAlpha(std::uint32_t colour, int alpha) {
    // The top byte carries alpha in ImGui's packed colour, so only that byte is replaced and the
    // alpha is clamped first. For example, 0x80112233 with alpha 100 gives 0x64112233, and alpha
    // 300 gives 0xFF112233.
    return (colour & 0x00FFFFFFu) | (static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24);
}

// Falls back to the current ImGui font while the app state holds no small font, so callers read
// FontSize from the result without a null check.
ImFont* SmallFont() {
    ImFont* font = GlobalAppState.fonts.smallFont;
    return font != nullptr ? font : ImGui::GetFont();
}

void Tooltip(const char* text) {
    // AllowWhenDisabled lets the tooltip show on items wrapped in BeginDisabled, such as the
    // In/Out buttons and the draw button when editing is blocked.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Whether the trace tab shows a picture analysis or imported markers: the
// lanes then take no pointer input.
bool TraceViewShown(const AppState& state) {
    // Only tab index 1 counts. On it, either a valid trace read or any imported marker event turns
    // the view on.
    return state.activeTab == 1 && (TraceReadValid(state) || !state.markerEvents.empty());
}

void SeekPicture(float time) {
    // Without a loaded video only the playhead moves; the picture is left alone.
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Seek(time);
}

// [SECTION] Ruler and work area

void DrawRuler(ImDrawList* dl, AppState& state, Project& project, bool traceView) {
    // Draws the work-area shading, the video extent, the ticks and labels, the In/Out toggles and
    // flags. Then it places one invisible button over the lane that either drags a work-area edge
    // or scrubs the playhead.
    TimelineState& tl = Timeline;
    const float top = tl.y0 + 4.0f;
    const float bottom = top + kRulerHeight;
    const float right = tl.LaneRight();
    ImFont* font = SmallFont();
    const float fontSize = font->FontSize;

    // Both ends are clamped to the lane, so a range partly out of view is cut at the lane edge. A
    // range wholly out of view collapses to x2 <= x1 and draws nothing.
    auto span = [&](float t1, float t2, float y1, float y2, std::uint32_t colour) {
        const float x1 = std::clamp(TimeToX(t1), tl.laneLeft, right);
        const float x2 = std::clamp(TimeToX(t2), tl.laneLeft, right);
        if (x2 > x1) dl->AddRectFilled(ImVec2(x1, y1), ImVec2(x2, y2), colour);
    };
    if (state.HasWorkArea()) span(state.workAreaIn, state.workAreaOut, top, bottom, ThemePalette.timelineShade1);
    // A 3-px strip along the ruler's bottom marks where the loaded video sits, from its timeline
    // offset to offset plus duration.
    if (GlobalVideoPlayer.loaded) {
        span(GlobalVideoPlayer.timelineOffset, GlobalVideoPlayer.timelineOffset + GlobalVideoPlayer.duration,
             bottom - 3.0f, bottom, ThemePalette.selectionFill);
    }

    // Major ticks use this step; minor ticks use a quarter of it.
    const float step = RulerTickStep(tl.laneWidth, tl.viewSpan);
    // Starts at the first multiple of s at or before viewStart and steps by s, accumulating in
    // double. Negative times and positions outside the lane are skipped. For example, viewStart
    // 3.7 with s = 1 visits 3 (off the left edge, skipped), then 4, 5 and so on up to the view's
    // end.
    auto walk = [&](float s, auto&& draw) {
        const float end = tl.viewStart + tl.viewSpan;
        for (double t = std::floor(tl.viewStart / s) * s; t <= end; t += s) {
            if (t < 0.0) continue;
            const float x = TimeToX(static_cast<float>(t));
            if (x < tl.laneLeft || x > right) continue;
            draw(static_cast<float>(t), x);
        }
    };
    // One buffer is reused for every tick; RulerLabel is given its size.
    char label[32];
    walk(step, [&](float t, float x) {
        dl->AddLine(ImVec2(x, top + 8.0f), ImVec2(x, bottom), WithAlpha(ThemePalette.textPrimary, 100));
        RulerLabel(project, t, label, sizeof(label));
        dl->AddText(font, fontSize, ImVec2(x + 2.0f, top), WithAlpha(ThemePalette.textPrimary, 130), label);
    });
    // Minor ticks also land on every major tick, but they start lower and are fainter, so they
    // stay inside the major line.
    walk(step / 4.0f, [&](float, float x) {
        dl->AddLine(ImVec2(x, top + 15.0f), ImVec2(x, bottom), WithAlpha(ThemePalette.textPrimary, 35));
    });

    // The same guard gates the In/Out toggles and the edge drags below.
    const bool mayEdit = UiMayEditProject(state);
    // The trace view gets no In/Out buttons at all, not even disabled ones.
    if (!traceView) {
        // Each toggle is a 16x18 invisible button with its glyph drawn by hand. The colour is
        // chosen by hovered first, then set, then muted. The toggle runs only on a click while
        // edits are allowed, and the tooltip text depends on whether the point is already set.
        auto pointButton = [&](const char* id, float x, const char* glyph, bool set, const char* clearTip,
                               const char* setTip, void (*toggle)(AppState&)) {
            ImGui::SetCursorScreenPos(ImVec2(x, top + 1.0f));
            ImGui::BeginDisabled(!mayEdit);
            const bool clicked = ImGui::InvisibleButton(id, ImVec2(16.0f, 18.0f));
            ImGui::EndDisabled();
            const bool hovered = ImGui::IsItemHovered();
            const std::uint32_t colour = hovered ? ThemePalette.textPrimary
                                         : set   ? ThemePalette.textSecondary
                                                 : WithAlpha(ThemePalette.textMuted, 120);
            dl->AddText(ImVec2(x + 3.0f, top + 2.0f), colour, glyph);
            if (clicked && mayEdit) toggle(state);
            Tooltip(set ? clearTip : setTip);
        };
        // A negative In or Out time means the point is unset; zero or more means set.
        pointButton("##gIn", tl.headerLeft + 2.0f, "[", state.workAreaIn >= 0.0f, "Clear In point",
                    "Set In point at playhead (I)", ToggleWorkAreaIn);
        pointButton("##gOut", tl.headerLeft + 18.0f, "]", state.workAreaOut >= 0.0f, "Clear Out point",
                    "Set Out point at playhead (O)", ToggleWorkAreaOut);
    }

    const std::uint32_t accent = ThemePalette.accent;
    if (state.workAreaIn >= 0.0f) {
        // The In flag is a 2-px bar across the ruler with a short tab at the top pointing right,
        // into the work area. The Out flag mirrors it to the left. Flooring puts both on whole
        // pixels.
        const float x = std::floor(TimeToX(state.workAreaIn));
        if (x >= tl.laneLeft && x <= right) {
            dl->AddRectFilled(ImVec2(x, top), ImVec2(x + 2.0f, bottom), WithAlpha(accent, 200));
            dl->AddRectFilled(ImVec2(x, top), ImVec2(x + 7.0f, top + 2.0f), WithAlpha(accent, 230));
            dl->AddRectFilled(ImVec2(x, top), ImVec2(x + 2.0f, top + 7.0f), WithAlpha(accent, 230));
        }
    }
    if (state.workAreaOut >= 0.0f) {
        const float x = std::floor(TimeToX(state.workAreaOut));
        if (x >= tl.laneLeft && x <= right) {
            dl->AddRectFilled(ImVec2(x - 2.0f, top), ImVec2(x, bottom), WithAlpha(accent, 200));
            dl->AddRectFilled(ImVec2(x - 7.0f, top), ImVec2(x, top + 2.0f), WithAlpha(accent, 230));
            dl->AddRectFilled(ImVec2(x - 2.0f, top), ImVec2(x, top + 7.0f), WithAlpha(accent, 230));
        }
    }

    // The button is placed after the drawing and spans the lane only, not the header. The width is
    // held at 1 or more because ImGui rejects a zero-size invisible button.
    ImGui::SetCursorScreenPos(ImVec2(tl.laneLeft, top));
    ImGui::InvisibleButton("##ruler", ImVec2(std::max(1.0f, tl.laneWidth), kRulerHeight));
    const ImGuiIO& io = ImGui::GetIO();
    // The snapped pointer time is computed every frame; both the edge drag and the scrub use it.
    const float p = SnapToFrame(PointerTime(io.MousePos.x, project.totalDuration), project.fps);
    const bool hovered = ImGui::IsItemHovered();
    // A nonzero workAreaDrag names the edge being dragged and persists across frames until the
    // button is released.
    if (tl.workAreaDrag != 0) {
        // A drag still held when the edit guard closes ends without writing.
        if (io.MouseDown[0] && mayEdit) DragWorkAreaEdge(state, project, tl.workAreaDrag, p);
        // The drag ends on release, or as soon as edits stop being allowed.
        if (!io.MouseDown[0] || !mayEdit) tl.workAreaDrag = 0;
    } else if (hovered && ImGui::IsMouseClicked(0)) {
        const int edge = mayEdit ? WorkAreaEdgeAt(state, io.MousePos.x) : 0;
        if (edge != 0) {
            tl.workAreaDrag = edge;
        } else {
            state.selectedEvents.clear();
            state.selectedEvent = -1;
        }
    }
    // While the ruler is held and no edge is being dragged, the playhead follows the pointer.
    // Scrubbing is off during playback.
    if (ImGui::IsItemActive() && tl.workAreaDrag == 0 && !state.playing) {
        state.playhead = p;
        SeekPicture(p);
    }
    // The resize cursor shows over an edge even when edits are blocked.
    if (hovered && WorkAreaEdgeAt(state, io.MousePos.x) != 0) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The rule under the ruler spans from the header's left edge to the lane's right edge.
    dl->AddLine(ImVec2(tl.headerLeft, tl.y0 + 24.0f), ImVec2(right, tl.y0 + 24.0f), ThemePalette.border);
}

// [SECTION] Marker lane

void DrawEventBlocks(ImDrawList* dl, const AppState& state, const Project& project, const EventRows* rows,
                     float rowHeight) {
    // Handles two layouts. With rows null, every block fills the whole collapsed lane. With rows
    // given, each event sits in its own row, rowHeight tall, at rows->row[index].
    const TimelineState& tl = Timeline;
    const float right = tl.LaneRight();
    const bool expanded = rows != nullptr;
    ImFont* font = SmallFont();
    const float fontSize = font->FontSize;
    const float lockSize = fontSize * 0.6f;
    const float lockWidth = font->CalcTextSizeA(lockSize, 1e9f, 0.0f, icon::kLocked).x;
    // The spacing between the label's parts is derived from the lock glyph's width. For example, a
    // 6-px lock gives a gap of 7 - 3 = 4 px.
    const float gap = 7.0f - lockWidth / 2.0f;
    // Labels start this far past their sync marker and are cut where the
    // next label in their row starts.
    constexpr float kLabelOffset = 15.0f;
    // Indexed by event index, each entry is the right limit for that event's label, taken from the
    // labels that follow it in its row.
    const std::vector<float> labelEnds = EventLabelEnds(project.events, rows, kLabelOffset, 6.0f, right);
    const auto textWidth = [&](std::string_view text) {
        return font->CalcTextSizeA(fontSize, 1e9f, 0.0f, text.data(), text.data() + text.size()).x;
    };

    // The drawing order comes from EventDrawOrder and depends on the selection, which decides what
    // overlaps what.
    for (std::int32_t index : EventDrawOrder(project.events, state.selectedEvents)) {
        const bool selected = state.selectedEvents.count(index) != 0;
        const Event& event = project.events[static_cast<std::size_t>(index)];
        const std::uint32_t c = GetEventKindColor(event.shape, 255);
        // The block runs from EventBlockStart to EventBlockEnd, while xs is the sync marker at
        // event.time. Blocks wholly outside the lane are skipped; the rest are clamped.
        float x1 = TimeToX(EventBlockStart(event));
        float x2 = TimeToX(EventBlockEnd(event));
        const float xs = TimeToX(event.time);
        if (x2 < tl.laneLeft || x1 > right) continue;
        x1 = std::max(x1, tl.laneLeft);
        x2 = std::min(x2, right);
        float top = tl.markerTop;
        float bottom = tl.markerTop + tl.markerHeight;
        if (expanded) {
            // A row's top is its row index times rowHeight. Each row is drawn 1 px short to leave
            // a gap, but never thinner than 2 px.
            top = tl.markerTop + static_cast<float>(rows->row[static_cast<std::size_t>(index)]) * rowHeight;
            bottom = top + std::max(2.0f, rowHeight - 1.0f);
        }
        const std::uint32_t blockColour = event.muted ? ThemePalette.neutralMark : c;
        // In the expanded lane, selected blocks use alpha 150, others 60 and muted ones 30. In the
        // collapsed lane only selection stands out: 70 against 15.
        const int blockAlpha = expanded ? (event.muted ? 30 : selected ? 150 : 60)
                                        : (event.muted ? 15 : selected ? 70 : 15);
        dl->AddRectFilled(ImVec2(x1, top), ImVec2(x2, bottom), WithAlpha(blockColour, blockAlpha));
        if (expanded && selected && !event.muted) {
            dl->AddRect(ImVec2(x1, top), ImVec2(x2, bottom), WithAlpha(c, 235), 2.0f, 0, 1.5f);
        }
        // When the sync point lies past the block start, the lead-in from the block start to the
        // marker gets a faint extra shade.
        if (event.syncOffset > 0.0f && xs > x1) {
            dl->AddRectFilled(ImVec2(x1, top), ImVec2(std::min(xs, x2), bottom), WithAlpha(c, 8));
        }
        // Muted events get no end-edge line.
        if (!event.muted) dl->AddLine(ImVec2(x2, top), ImVec2(x2, bottom), WithAlpha(c, selected ? 100 : 20), 2.0f);
        // Everything below needs the sync marker in view. A block whose marker has scrolled off
        // keeps its fill but loses its marker, lock and label.
        if (xs < tl.laneLeft || xs > right) continue;

        const std::uint32_t marker = event.muted ? IM_COL32(100, 100, 100, 100)
                                     : selected  ? WithAlpha(c, 255)
                                                 : WithAlpha(c, expanded ? 210 : 100);
        dl->AddLine(ImVec2(xs, top), ImVec2(xs, bottom), marker, 2.0f);
        // The marker head is a downward triangle, 10 px wide and 6 px tall, at the top of the row.
        dl->AddTriangleFilled(ImVec2(xs - 5.0f, top), ImVec2(xs + 5.0f, top), ImVec2(xs, top + 6.0f), marker);
        const char* lock = event.locked ? icon::kLocked : icon::kUnlocked;
        const ImVec2 lockExtent = font->CalcTextSizeA(lockSize, 1e9f, 0.0f, lock);
        // The lock glyph is centred on the point (xs + 8, top + 9), whatever its measured size.
        dl->AddText(font, lockSize, ImVec2(xs + 8.0f - lockExtent.x / 2.0f, top + 9.0f - lockExtent.y / 2.0f),
                    event.locked ? WithAlpha(ThemePalette.accent, 140) : WithAlpha(ThemePalette.textMuted, 50), lock);

        // The label: the kind's icon, the scene link, the title, each only
        // where it fits before the next label; the title cut with an ellipsis.
        const float labelRight = labelEnds[static_cast<std::size_t>(index)];
        float x = xs + kLabelOffset;
        const char* icon = EventKindIcon(event.shape);
        const float iconWidth = textWidth(icon);
        // If even the kind icon does not fit, the whole label is dropped, and with it the muted
        // strike line.
        if (x + iconWidth > labelRight) continue;
        const std::uint32_t textColour = event.muted ? WithAlpha(ThemePalette.textMuted, 60)
                                         : selected  ? (expanded ? IM_COL32_WHITE : WithAlpha(c, 220))
                                                     : WithAlpha(c, expanded ? 200 : 80);
        const float y = top + 3.0f;
        const float labelStart = x;
        dl->AddText(font, fontSize, ImVec2(x, y), textColour, icon);
        x += iconWidth + gap;
        if (event.sceneLink >= 0) {
            const ImVec2 size = font->CalcTextSizeA(lockSize, 1e9f, 0.0f, icon::kLink);
            // A link icon that does not fit is skipped, but the title is still tried after it.
            if (x + size.x <= labelRight) {
                dl->AddText(font, lockSize, ImVec2(x, y + (fontSize - size.y) / 2.0f),
                            WithAlpha(ThemePalette.accentMuted, 160), icon::kLink);
                x += size.x + gap;
            }
        }
        // The title is tried only when the event's keywords are non-empty.
        if (event.keywords[0] != '\0') {
            const float titleLeft = x;
            const auto fits = [&](std::string_view text) { return titleLeft + textWidth(text) <= labelRight; };
            const std::string title = FitPrefix(project.EventTitle(event), fits);
            // The fitted prefix is tested again, so a result that still overflows is not drawn at
            // all.
            if (fits(title)) {
                dl->AddText(font, fontSize, ImVec2(x, y), textColour, title.c_str());
                x += textWidth(title);
            }
        }
        if (event.muted) {
            // For a muted event, a line strikes through the label at mid-height, from its start to
            // wherever drawing stopped.
            const float mid = y + fontSize / 2.0f;
            dl->AddLine(ImVec2(labelStart, mid), ImVec2(x, mid), WithAlpha(ThemePalette.textMuted, 50));
        }
    }
}

// A left press on the marker lane: a resize, a selection, the start of a
// move, or of a box selection on empty lane.
void PressOnMarkerLane(AppState& state, Project& project, const EventRows* rows, std::int32_t pointerRow,
                       float pointer, bool mayEdit) {
    TimelineState& tl = Timeline;
    const ImGuiIO& io = ImGui::GetIO();
    const auto count = static_cast<std::int32_t>(project.events.size());
    // The press time is kept for the 3-px move threshold and for the grab offset.
    tl.pressTime = pointer;
    // Resize candidates are looked for only while edits are allowed, and a resize wins over any
    // hit test. PushUndo runs before the first change, so the whole gesture forms one undo step.
    const std::int32_t resize =
        mayEdit ? ResizeCandidateAt(state, project.events, rows, pointerRow, io.MousePos.x) : -1;
    if (resize >= 0) {
        PushUndo("Resize");
        tl.resizeEvent = resize;
        tl.movingEvents = false;
        state.SelectEvent(resize);
    } else {
        tl.resizeEvent = -1;
        const std::int32_t hit =
            HitEventAt(project.events, rows, pointerRow, io.MousePos.x, state.selectedEvent, true,
                       state.selectedEvents);
        // This is read before any selection change below, so a plain press can tell a fresh pick
        // from a press on the current selection.
        const bool wasSelected = hit >= 0 && state.selectedEvents.count(hit) != 0;
        // A press on empty lane starts a marquee at zero width, with start equal to end. Clearing
        // marqueeInClipZone marks it as this lane's marquee, so the release handling in MarkerLane
        // applies to it.
        if (hit < 0) {
            tl.marqueeActive = true;
            tl.marqueeStartX = tl.marqueeEndX = io.MousePos.x;
            tl.marqueeStartY = tl.marqueeEndY = io.MousePos.y;
            tl.marqueeInClipZone = false;
            tl.movingEvents = false;
        } else if (io.KeyShift) {
            state.SelectEventRange(hit, EventsByTime(project.events));
        } else if (io.KeyCtrl) {
            state.ToggleEventSelection(hit);
        } else if (!wasSelected) {
            state.SelectEventWithLinks(hit, project.events, io.KeyAlt);
        } else if (mayEdit && state.selectedEvent >= 0 && state.selectedEvent < count) {
            // The offset keeps the primary event at the same spot under the pointer. For example,
            // a press at 12.4 on an event at 12.0 gives 0.4, so the target is always the pointer
            // time minus 0.4.
            tl.grabOffset = tl.pressTime - project.events[static_cast<std::size_t>(state.selectedEvent)].time;
            tl.movingEvents = true;
            tl.moveStarted = false;
            PushUndo("Move");
        }
    }
}

// Returns true when the context menu changed the event list.
bool MarkerLane(ImDrawList* dl, AppState& state, Project& project, bool traceView) {
    // Sets the lane height, draws the blocks, then handles the pointer. Its result reports whether
    // the context menu changed the event list.
    TimelineState& tl = Timeline;
    const float right = tl.LaneRight();
    const float top = tl.markerTop;
    dl->AddLine(ImVec2(tl.headerLeft, top - 1.0f), ImVec2(right, top - 1.0f), ThemePalette.border);
    const bool expanded = state.eventLaneExpanded && !traceView && !project.events.empty();
    // The expanded lane reaches down to 24 px above the timeline's bottom edge, but is never
    // shorter than the collapsed height.
    tl.markerHeight = expanded ? std::max(kCollapsedMarkerLaneHeight, tl.height - 24.0f - (top - tl.y0))
                               : kCollapsedMarkerLaneHeight;
    const float height = tl.markerHeight;
    EventRows rowLayout;
    if (expanded) rowLayout = LayOutEventRows(project.events);
    const EventRows* rows = expanded ? &rowLayout : nullptr;
    // The lane is split evenly among the rows; for example, 200 px with 4 rows gives 50 px each.
    // With no rows the whole height is used, which avoids a division by zero.
    const float rowHeight = expanded && rowLayout.count > 0 ? height / static_cast<float>(rowLayout.count) : height;

    dl->AddRectFilled(ImVec2(tl.laneLeft, top), ImVec2(right, top + height),
                      expanded ? ThemePalette.timelineShade2 : ThemePalette.timelineShade4);
    // Blocks are drawn before the input below is read, so any change made this frame shows on the
    // next frame.
    DrawEventBlocks(dl, state, project, rows, rowHeight);

    bool listChanged = false;
    if (!traceView) {
        const ImGuiIO& io = ImGui::GetIO();
        const bool mayEdit = UiMayEditProject(state);
        ImGui::SetCursorScreenPos(ImVec2(tl.laneLeft, top));
        // Taking both buttons lets a right press also make the lane the active item.
        ImGui::InvisibleButton("##markerlane", ImVec2(std::max(1.0f, tl.laneWidth), height),
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
        const bool hovered = ImGui::IsItemHovered();
        const bool active = ImGui::IsItemActive();
        // No row while the pointer is outside the window (its position is
        // then -FLT_MAX, past what a row number holds).
        const float rowAt = (io.MousePos.y - top) / rowHeight;
        // The collapsed lane always reports row 0. When expanded, the row is clamped to between -1
        // and the row count, so a pointer above or below the rows lands past every valid row.
        const std::int32_t pointerRow =
            !expanded ? 0
            : ImGui::IsMousePosValid() && std::isfinite(rowAt)
                ? static_cast<std::int32_t>(std::clamp(rowAt, -1.0f, static_cast<float>(rowLayout.count)))
                : -1;
        const auto count = static_cast<std::int32_t>(project.events.size());
        const float pointer = PointerTime(io.MousePos.x, project.totalDuration);

        // The resize cursor is shown only while no gesture is running and edits are allowed.
        if (hovered && tl.resizeEvent < 0 && !tl.movingEvents && mayEdit &&
            ResizeCandidateAt(state, project.events, rows, pointerRow, io.MousePos.x) >= 0) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        }
        if (hovered && ImGui::IsMouseClicked(0)) PressOnMarkerLane(state, project, rows, pointerRow, pointer, mayEdit);
        // A right press hit-tests with no preferred event. An unselected hit is first selected
        // with its links, so the menu acts on it; empty lane opens no menu.
        if (hovered && ImGui::IsMouseClicked(1)) {
            const std::int32_t hit = HitEventAt(project.events, rows, pointerRow, io.MousePos.x, -1, false,
                                                  state.selectedEvents);
            if (hit >= 0) {
                if (state.selectedEvents.count(hit) == 0) state.SelectEventWithLinks(hit, project.events, io.KeyAlt);
                ImGui::OpenPopup("##tlEventCtx");
            }
        }
        // The popup has to be submitted every frame to stay open. On a frame when it changes the
        // list, the gesture handling below is skipped.
        listChanged = ShowEventContextMenu("##tlEventCtx");

        // A gesture still held when the edit guard closes writes no more.
        if (!mayEdit) {
            tl.resizeEvent = -1;
            tl.movingEvents = false;
        }
        if (active && !listChanged) {
            if (tl.marqueeActive) {
                tl.marqueeEndX = io.MousePos.x;
                tl.marqueeEndY = io.MousePos.y;
            }
            // ResizeEventTo returns the new end time, or a negative value when the resize is
            // refused. On success the playhead follows the end while not playing.
            if (tl.resizeEvent >= 0 && tl.resizeEvent < count) {
                const float end = ResizeEventTo(project, tl.resizeEvent, pointer);
                if (end < 0.0f) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
                    ImGui::SetTooltip("%s", "Linked to scene \xe2\x80\x94 unlink to resize");
                } else {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
                    if (!state.playing) {
                        state.playhead = end;
                        SeekPicture(end);
                    }
                }
            } else if (tl.movingEvents && state.selectedEvent >= 0 && state.selectedEvent < count) {
                // If any selected event is scene-linked, the whole move is blocked, not just that
                // event.
                const bool linked = std::any_of(state.selectedEvents.begin(), state.selectedEvents.end(), [&](auto i) {
                    return i >= 0 && i < count && project.events[static_cast<std::size_t>(i)].sceneLink >= 0;
                });
                if (linked) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
                    ImGui::SetTooltip("%s", "Linked to scene \xe2\x80\x94 unlink to move");
                } else {
                    // moveStarted latches once the pointer is more than 3 px from the press. After
                    // that, coming back near the press point does not freeze the move.
                    if (std::fabs(io.MousePos.x - TimeToX(tl.pressTime)) > 3.0f) tl.moveStarted = true;
                    if (tl.moveStarted) {
                        // Only the primary event's target is snapped, and the same delta is
                        // applied to every selected event, which keeps their spacing. For example,
                        // a primary at 10.0 with grab 0.4 and the pointer at 12.4 gives a delta of
                        // 2.0, before snapping.
                        const float target = SnapToFrame(pointer - tl.grabOffset, project.fps);
                        const float delta =
                            target - project.events[static_cast<std::size_t>(state.selectedEvent)].time;
                        MoveSelectedEvents(state, project, LivePlaybackEngine, delta);
                        if (!state.playing) {
                            // The playhead takes the target, clamped to the project's length.
                            state.playhead = std::clamp(target, 0.0f, std::max(0.0f, project.totalDuration));
                            SeekPicture(state.playhead);
                        }
                    }
                }
            }
        } else if (!active) {
            // On release, a marquee of this lane wider than 5 px selects the events between its
            // two times, passing Alt along. A narrower one counts as a click on empty lane and
            // clears the selection.
            if (tl.marqueeActive && !tl.marqueeInClipZone) {
                if (std::fabs(tl.marqueeEndX - tl.marqueeStartX) > 5.0f) {
                    const float t1 = XToTime(std::min(tl.marqueeStartX, tl.marqueeEndX));
                    const float t2 = XToTime(std::max(tl.marqueeStartX, tl.marqueeEndX));
                    SelectMarquee(state, project, t1, t2, io.KeyAlt);
                } else {
                    state.selectedEvents.clear();
                    state.selectedEvent = -1;
                }
                tl.marqueeActive = false;
            }
            // Resize and move state are reset on every release, even when no gesture ran.
            tl.resizeEvent = -1;
            tl.movingEvents = false;
            tl.moveStarted = false;
        }
    }

    // The box is drawn once it is wider than 3 px, while selecting needs more than 5 px. A 4-px
    // box therefore shows on screen yet clears the selection on release.
    if (tl.marqueeActive && std::fabs(tl.marqueeEndX - tl.marqueeStartX) > 3.0f) {
        const float x1 = std::clamp(std::min(tl.marqueeStartX, tl.marqueeEndX), tl.laneLeft, right);
        const float x2 = std::clamp(std::max(tl.marqueeStartX, tl.marqueeEndX), tl.laneLeft, right);
        dl->AddRectFilled(ImVec2(x1, top), ImVec2(x2, top + height), WithAlpha(ThemePalette.eventAccent, 20));
        dl->AddRect(ImVec2(x1, top), ImVec2(x2, top + height), WithAlpha(ThemePalette.eventAccent, 80));
    }
    dl->AddLine(ImVec2(tl.headerLeft, top + height + 1.0f), ImVec2(right, top + height + 1.0f), ThemePalette.border);
    return listChanged;
}

// [SECTION] Bottom strip

void WheelAndPan(AppState& state, const Project& project, float zoneTop, float zoneBottom) {
    const TimelineState& tl = Timeline;
    const ImGuiIO& io = ImGui::GetIO();
    // Nothing happens while another item is active or the zone is empty, and the pointer must be
    // over this window inside the zone's rectangle.
    if (zoneBottom <= zoneTop || ImGui::IsAnyItemActive()) return;
    if (!ImGui::IsWindowHovered() ||
        !ImGui::IsMouseHoveringRect(ImVec2(tl.laneLeft, zoneTop), ImVec2(tl.LaneRight(), zoneBottom))) {
        return;
    }
    if (std::fabs(io.MouseWheel) > 0.01f) {
        // Wheel up multiplies the span by 0.85 and wheel down by 1.18, both about the time under
        // the pointer. One step each way restores the span to within about 0.3%.
        state.ZoomViewAbout(io.MouseWheel > 0.0f ? 0.85f : 1.18f, XToTime(io.MousePos.x), project.totalDuration);
    }
    // The pixel delta becomes seconds through the lane's seconds per pixel. For example, a 1000-px
    // lane showing 20 s, dragged 50 px right, moves the view 1 s earlier.
    if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle) && tl.laneWidth > 0.0f) {
        const float span = state.ViewSpan();
        float lo = 0.0f;
        float hi = std::max(0.0f, project.totalDuration - span);
        // In draw mode with a saved view, panning is held to the drawing range plus 5% of it on
        // each side, instead of to the whole project.
        if (state.curveDrawMode && state.drawSavedViewValid) {
            const float m = 0.05f * (state.drawRangeEnd - state.drawRangeStart);
            lo = std::max(0.0f, state.drawRangeStart - m);
            hi = std::max(lo, state.drawRangeEnd - span + m);
        }
        PanView(state, -io.MouseDelta.x / tl.laneWidth * span, lo, hi);
    }
}

void BottomStrip(ImDrawList* dl, AppState& state, const Project& project, bool traceView) {
    // The scrollbar fills the left part of the strip and the buttons follow it on the right. All
    // widths come from the small font's text sizes.
    const TimelineState& tl = Timeline;
    const float strip = tl.y0 + tl.height - kBottomStripHeight;
    ImFont* font = SmallFont();
    ImGui::PushFont(font);
    const float fs = ImGui::GetFontSize();
    const float bh = std::max(18.0f, 1.3f * fs);
    const float pad = 1.2f * fs;
    auto w = [](const char* text) { return ImGui::CalcTextSize(text).x; };
    const float wd = pad + w("\xef\x8c\x83");
    // The view button is sized from its longest label, "Curves+", so it keeps its width while
    // cycling.
    const float wv = pad + w("Curves+");
    const float wz = pad + w("\xef\x80\x8e");
    const float wf = pad + w("\xef\x81\xa5");
    // wb adds up the draw, view and two zoom buttons with their gaps. The scrollbar gets what is
    // left after these and the fit button, less 6 px.
    const float wb = wd + 4.0f + wv + 4.0f + 2.0f * wz + 2.0f + 2.0f;
    const float ws = std::max(0.0f, tl.laneWidth - (wb + wf) - 6.0f);
    const float duration = project.totalDuration;
    const float span = state.ViewSpan();

    dl->AddRectFilled(ImVec2(tl.laneLeft, strip + 2.0f), ImVec2(tl.laneLeft + ws, strip + 16.0f),
                      WithAlpha(ThemePalette.surfaceHover, 80), 4.0f);
    // No thumb is drawn while the whole project is visible.
    if (duration > 0.0f && span < duration && ws > 0.0f) {
        // The thumb's width is the visible fraction of the track, but at least 20 px. Its position
        // follows viewStart and is clamped so it stays on the track. For example, 100 s with a
        // 25-s span on a 400-px track gives a 100-px thumb, placed 200 px in at viewStart 50.
        const float thumb = std::max(20.0f, span / duration * ws);
        const float x = std::min(tl.laneLeft + ws - thumb, tl.laneLeft + state.viewStart / duration * ws);
        const bool inside = ImGui::IsMouseHoveringRect(ImVec2(x, strip + 2.0f), ImVec2(x + thumb, strip + 16.0f));
        dl->AddRectFilled(ImVec2(x, strip + 3.0f), ImVec2(x + thumb, strip + 15.0f),
                          inside ? WithAlpha(ThemePalette.textSecondary, 160) : WithAlpha(ThemePalette.textMuted, 120),
                          4.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(tl.laneLeft, strip + 2.0f));
    // Dragging anywhere on the track pans by the mouse delta scaled to project time. Nothing jumps
    // to the click. With a 400-px track and 100 s, a 4-px move is 1 s.
    ImGui::InvisibleButton("##hscroll", ImVec2(std::max(1.0f, ws), 14.0f));
    if (ImGui::IsItemActive() && ws > 0.0f && duration > 0.0f) {
        PanView(state, ImGui::GetIO().MouseDelta.x / ws * duration, 0.0f, std::max(0.0f, duration - span));
    }

    ImGui::PushStyleColor(ImGuiCol_Button, ThemePalette.frameBg);
    // Both colours pushed here are popped together at the end; the draw-mode colour is popped on
    // its own.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.10f, 0.12f, 0.16f, 1.0f));
    const float y = strip + (kBottomStripHeight - bh) / 2.0f;
    // The trace view shows only the zoom and fit buttons, right-aligned to the lane edge.
    // Otherwise the buttons start just after the scrollbar.
    float x = traceView ? tl.LaneRight() - (2.0f * wz + 2.0f + 2.0f + wf) : tl.laneLeft + ws + 6.0f;
    if (!traceView) {
        const auto count = static_cast<std::int32_t>(project.events.size());
        const std::int32_t primary = state.selectedEvent;
        const std::int32_t kind =
            primary >= 0 && primary < count ? project.events[static_cast<std::size_t>(primary)].shape : -1;
        const bool single = state.selectedEvents.size() == 1;
        // Drawing needs exactly one selected event whose kind is neither Spot nor Clip. While draw
        // mode is on, the button stays enabled so it can be turned off.
        const bool allowed = single && kind >= 0 && !IsKind(kind, EventKind::Spot) && !IsKind(kind, EventKind::Clip);
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        const bool drawing = state.curveDrawMode;
        if (drawing) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.18f, 0.25f, 0.35f, 1.0f));
        ImGui::BeginDisabled(!allowed && !drawing);
        if (ImGui::Button("\xef\x8c\x83##draw", ImVec2(wd, bh))) ToggleCurveDrawMode(state, project);
        ImGui::EndDisabled();
        if (drawing) ImGui::PopStyleColor();
        // The tooltip checks the conditions in order: the selection count first, then each kind
        // that cannot be drawn.
        Tooltip(!single                                   ? "Select a single event to draw"
                : IsKind(kind, EventKind::Spot)           ? "Draw mode not available for Spot"
                : IsKind(kind, EventKind::Clip)           ? "Draw mode not available for Clips"
                                                          : "Toggle curve draw mode (or hold Alt)");
        x += wd + 4.0f;
        static constexpr const char* kViews[3] = {"Tracks", "Curves", "Curves+"};
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        char label[32];
        // timelineView is clamped into 0..2 before it indexes the labels. A click cycles 0, 1, 2
        // and back to 0.
        std::snprintf(label, sizeof(label), "%s##laneview", kViews[std::clamp(state.timelineView, 0, 2)]);
        if (ImGui::Button(label, ImVec2(wv, bh))) state.timelineView = (std::clamp(state.timelineView, 0, 2) + 1) % 3;
        x += wv + 4.0f;
    }
    // Both zoom buttons zoom about the view's centre: 1.4 zooms out and 0.7 zooms in.
    const float centre = state.viewStart + span / 2.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (ImGui::Button("\xef\x80\x90##zout", ImVec2(wz, bh))) state.ZoomViewAbout(1.4f, centre, duration);
    x += wz + 2.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (ImGui::Button("\xef\x80\x8e##zin", ImVec2(wz, bh))) state.ZoomViewAbout(0.7f, centre, duration);
    x += wz + 2.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (ImGui::Button("\xef\x81\xa5##fit", ImVec2(wf, bh))) {
        // In draw mode with a saved view, the button frames the drawing range plus 5% on each
        // side, with the span held between 0.5 and the project's duration. For example, a range of
        // 10 to 20 gives a view of 9.5 to 20.5. Otherwise it posts the audio-focus command.
        if (state.curveDrawMode && state.drawSavedViewValid) {
            const float range = state.drawRangeEnd - state.drawRangeStart;
            const float m = 0.05f * range;
            state.viewStart = std::max(0.0f, state.drawRangeStart - m);
            state.viewEnd = state.viewStart + std::clamp(range + 2.0f * m, 0.5f, std::max(0.5f, duration));
        } else {
            PostCommand(state, CmdAudioFocus);
        }
    }
    // The tooltip follows audioFocusActive even while the button frames the drawing range.
    Tooltip(state.audioFocusActive ? "Exit Audio Focus (A)" : "Audio Focus \xe2\x80\x94 zoom to selected event (A)");
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
}

}  // namespace

// [SECTION] The frame

void DrawTimeline(ImDrawList* drawList, const UILayout& layout) {
    (void)drawList;  // the child window draws into its own list
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    // The child window starts below the title bar, the top area and the transport, and spans the
    // full display width.
    ImGui::SetCursorScreenPos(ImVec2(0.0f, layout.titleBarHeight + layout.topAreaHeight + layout.transportHeight));
    ImGui::BeginChild("##timeline", ImVec2(layout.displayWidth, layout.timelineHeight), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    // Runs once per frame, before the geometry or any lane is drawn.
    CurveDrawGuard(state);

    ImFont* small = SmallFont();
    const float smallSize = small->FontSize;
    const float scenesWidth = small->CalcTextSizeA(smallSize * 0.9f, 1e9f, 0.0f, "Scenes").x;
    const float linkWidth = ImGui::CalcTextSize(icon::kLink).x;
    // The header is wide enough for the "Scenes" label at 90% of the small size, plus the link
    // icon and spacing, and never narrower than 56 px.
    const float headerWidth = std::max(56.0f, scenesWidth + 4.0f + 6.0f + linkWidth + 8.0f);
    TimelineState& tl = Timeline;
    // Every lane drawn below reads the shared geometry in tl, so it is set first.
    SetTimelineGeometry(tl, state, origin.x, origin.y, layout.displayWidth, layout.timelineHeight, headerWidth,
                        smallSize);
    dl->AddRectFilled(origin, ImVec2(origin.x + tl.width, origin.y + tl.height), ThemePalette.windowBg);
    dl->AddRectFilled(ImVec2(tl.laneLeft, origin.y), ImVec2(tl.LaneRight(), origin.y + tl.height),
                      ThemePalette.timelineShade2);

    // Worked out once and passed to every lane, so all of them agree this frame.
    const bool traceView = TraceViewShown(state);
    DrawRuler(dl, state, project, traceView);
    DrawSceneLane(dl, traceView, layout.displayWidth, layout.displayHeight, layout.fontSize);
    // MarkerLane sets tl.markerHeight, and markerBottom reads it next, so the marker lane must be
    // drawn before the curve lanes.
    MarkerLane(dl, state, project, traceView);

    const float markerBottom = tl.markerTop + tl.markerHeight + 2.0f;
    // In the trace view no curve lanes are drawn, and the lanes end at the marker lane.
    const float lanesBottom = traceView ? markerBottom : DrawCurveLanes(dl, state, project, traceView);
    // The expanded marker lane takes the group area's space, so the group geometry is reset to
    // empty instead of being drawn.
    if (state.eventLaneExpanded && !traceView && !project.events.empty()) {
        tl.groupArea = GroupAreaGeometry{};
    } else {
        DrawGroupArea(dl, state, project, lanesBottom, traceView);
    }
    DrawTraceView(dl, state, project, traceView);  // takes the group area's pointer in the trace view
    // The group area below takes the wheel zoom and the middle-button pan.
    const float zoneTop = lanesBottom + 2.0f;
    const float zoneBottom = origin.y + tl.height - kBottomStripHeight - 4.0f;
    // The wheel and pan zone exists only where the group area is shown.
    if (!traceView && (!state.eventLaneExpanded || project.events.empty()))
        WheelAndPan(state, project, zoneTop, zoneBottom);
    DrawClipZone(dl, traceView);

    // The view follows the playhead before the bottom strip draws, so the scrollbar shows the view
    // after following.
    FollowPlayhead(state, project.totalDuration);
    BottomStrip(dl, state, project, traceView);

    // In draw mode an accent outline frames the weight lane and the curve lane beneath it.
    // CurveLaneTop is told whether the selected event is not a Bloom.
    if (state.curveDrawMode && !state.eventLaneExpanded) {
        const float laneHeight = CurveLaneHeight(state.timelineView);
        const auto count = static_cast<std::int32_t>(project.events.size());
        const bool bloom = state.selectedEvent >= 0 && state.selectedEvent < count &&
                           IsKind(project.events[static_cast<std::size_t>(state.selectedEvent)].shape, EventKind::Bloom);
        const float weightTop = markerBottom;
        const float bottom = CurveLaneTop(weightTop, laneHeight, !bloom) + laneHeight;
        dl->AddRect(ImVec2(tl.laneLeft - 1.0f, weightTop - 1.0f), ImVec2(tl.LaneRight() + 1.0f, bottom + 1.0f),
                    WithAlpha(ThemePalette.accent, 140), 3.0f, 0, 2.0f);
    }
    // One window-sized item at the origin makes the child's content size equal to its own size,
    // wherever the lanes left the cursor.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(layout.displayWidth, layout.timelineHeight));
    ImGui::EndChild();
}

}  // namespace korvel
