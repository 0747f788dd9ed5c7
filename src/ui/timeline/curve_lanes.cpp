// Curve strips, the curve editor widget and the timeline's curve lanes.
//
// [SECTION] Strip and editor
// [SECTION] Lane strokes
// [SECTION] Lanes
#include "ui/timeline/curve_lanes.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/frame_work.h"
#include "app/theme.h"
#include "engine/build_routines.h"
#include "engine/voice_sync.h"
#include "playback/playback_engine.h"
#include "picture/video_player.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/timeline/curve_brush.h"
#include "ui/timeline/timeline_edit.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {

namespace {

// Keeps the colour's low 24 bits and puts the clamped alpha into the top byte, which holds alpha
// in ImGui's packed colours. An alpha of 300 becomes 255 and -5 becomes 0, so scaled alphas
// computed elsewhere in this file need no range check of their own.
std::uint32_t WithAlpha(std::uint32_t colour, int alpha) {
    return (colour & 0x00FFFFFFu) | (static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24);
}

// Samples the curve at t (0..1), applies scale first and then offset, and clamps the result to
// 0..1 so the drawn height never leaves its area. For example, a sample of 0.7 with scale 1 and
// offset 0.5 gives 1.2, which is drawn as 1.0.
float Displayed(const CurvePoints& curve, float t, float scale, float offset) {
    return std::clamp(SampleCurve256(curve, t) * scale + offset, 0.0f, 1.0f);
}

// Splits the area a..b into five equal bands with four horizontal lines. It writes each band's
// name at the left inset and its mark right-aligned at the same inset from the right edge.
// Everything is clipped to the area.
void BandGuides(ImDrawList* dl, ImVec2 a, ImVec2 b, ImFont* font, float size, float inset, int lineAlpha,
                int nameAlpha, int markAlpha, float thickness) {
    // Index 0 is the top band. kNames[i] and kMarks[i] share a row, so the two tables must keep
    // the same order.
    static constexpr const char* kNames[5] = {"Air", "High", "Mid", "Low", "Sub"};
    static constexpr const char* kMarks[5] = {"6k", "2k", "750", "150", "20"};
    const float height = b.y - a.y;
    dl->PushClipRect(a, b, true);
    // Fractions are measured down from the top, so the lines fall at 80, 60, 40 and 20 % of the
    // height, between the five 20 % bands.
    for (float f : {0.8f, 0.6f, 0.4f, 0.2f}) {
        const float y = a.y + f * height;
        dl->AddLine(ImVec2(a.x + 1.0f, y), ImVec2(b.x - 1.0f, y), WithAlpha(ThemePalette.textMuted, lineAlpha),
                    thickness);
    }
    // A short area would stack the names over each other.
    const BandLabelFit fit = FitBandLabels(height, size);
    // An `every` of 0 draws no labels at all. An `every` of 2 draws bands 0, 2 and 4 only.
    for (int i = 0; fit.every > 0 && i < 5; i += fit.every) {
        const float y = a.y + BandLabelTop(i, height, fit.size);
        dl->AddText(font, fit.size, ImVec2(a.x + inset, y), WithAlpha(ThemePalette.textMuted, nameAlpha), kNames[i]);
        // The mark is measured at the fitted size so that its right edge lands exactly `inset`
        // from b.x. The 1e9 maximum width and the 0 wrap width stop ImGui from clipping or
        // wrapping the text.
        const float w = font->CalcTextSizeA(fit.size, 1e9f, 0.0f, kMarks[i]).x;
        dl->AddText(font, fit.size, ImVec2(b.x - inset - w, y), WithAlpha(ThemePalette.textMuted, markAlpha),
                    kMarks[i]);
    }
    // Pops the rect pushed above so the clip does not leak into later drawing on the same list.
    dl->PopClipRect();
}

}  // namespace

// Worked cases with textSize 16: a height of 100 gives a spacing of 20, which is at least 12, so
// the result is {16, 1}. A height of 50 gives a spacing of 10, but a third of 16.7, so the result
// is {16, 2}. A height of 30 fits neither, so the result is {0, 0}.
BandLabelFit FitBandLabels(float height, float textSize) {
    constexpr float kMinScale = 0.75f;
    const float spacing = 0.2f * height;
    // Written as !(x > 0) so that NaN is refused along with zero and negative values.
    if (!(textSize > 0.0f) || !(spacing > 0.0f)) return {};
    // The size is capped at the band spacing so that neighbouring names cannot overlap.
    if (spacing >= kMinScale * textSize) return {std::min(textSize, spacing), 1};
    // Air and Sub sit against the edges, Mid in the middle.
    const float third = height / 3.0f;
    if (third >= kMinScale * textSize) return {std::min(textSize, third), 2};
    return {};
}

// A band's centre is at (0.1 + 0.2·band)·height. With height 100 and size 16, band 0 gives a top
// of 2 and band 4 gives 82. In an area shorter than the text, the upper bound is held at 0 so that
// std::clamp keeps lo ≤ hi, and the text then starts at the area's top.
float BandLabelTop(int band, float height, float size) {
    const float centre = (0.1f + 0.2f * static_cast<float>(band)) * height;
    return std::clamp(centre - size / 2.0f, 0.0f, std::max(height - size, 0.0f));
}

// [SECTION] Strip and editor

void DrawCurveStrip(ImDrawList* dl, const CurvePoints& curve, float x1, float x2, float top, float height,
                    float clipLeft, float clipRight, std::uint32_t colour, bool highlight, float scale, float offset,
                    bool colourByValue, float opacity) {
    // The negated test also refuses a NaN span.
    if (!(x2 - x1 >= 2.0f)) return;
    // Draws only where the event's span and the lane's visible window overlap. A strip scrolled
    // fully out of view returns here.
    const float left = std::max(clipLeft, x1);
    const float right = std::min(clipRight, x2);
    if (!(right > left)) return;
    const float visible = right - left;
    // The segment width is at least 2 px and grows by one pixel for each further 120 px of visible
    // width. At 600 px the step is 5, giving 120 segments.
    const float step = std::max(2.0f, std::floor(visible / 120.0f));
    // The count is truncated, so any remainder narrower than one step at the right end is left
    // undrawn.
    const int n = static_cast<int>(visible / step);
    const float bottom = top + height;
    // Screen x maps to the curve through the full span x1..x2, not the clipped one. A strip partly
    // scrolled off therefore keeps its shape and does not stretch.
    auto valueAt = [&](float x) { return Displayed(curve, (x - x1) / (x2 - x1), scale, offset); };
    float xa = left;
    float va = valueAt(xa);
    // Each segment's right sample becomes the next segment's left sample, so every x is sampled
    // only once.
    for (int i = 0; i < n; ++i) {
        const float xb = xa + step;
        const float vb = valueAt(xb);
        // The y axis is flipped: a value of 1 sits at the top and 0 at the strip's bottom.
        const float ya = top + (1.0f - va) * height;
        const float yb = top + (1.0f - vb) * height;
        std::uint32_t fill = 0;
        std::uint32_t line = 0;
        if (colourByValue) {
            // Colours by value using the segment's mean value, so the colour ramp follows the
            // curve's height.
            const std::uint32_t ramp = GetWeightColor((va + vb) / 2.0f);
            // Opacity scales every alpha. A muted event at 0.2 gets a fill alpha of 16 instead of
            // 80 when highlighted.
            fill = WithAlpha(ramp, static_cast<int>((highlight ? 80.0f : 50.0f) * opacity));
            line = WithAlpha(ramp, static_cast<int>((highlight ? 240.0f : 160.0f) * opacity));
        } else {
            fill = WithAlpha(colour, static_cast<int>((highlight ? 55.0f : 30.0f) * opacity));
            line = WithAlpha(colour, static_cast<int>((highlight ? 220.0f : 140.0f) * opacity));
        }
        // The quad runs from the curve segment straight down to the bottom, filling the area under
        // the curve.
        dl->AddQuadFilled(ImVec2(xa, ya), ImVec2(xb, yb), ImVec2(xb, bottom), ImVec2(xa, bottom), fill);
        dl->AddLine(ImVec2(xa, ya), ImVec2(xb, yb), line, highlight ? 1.8f : 1.2f);
        xa = xb;
        va = vb;
    }
}

bool DrawCurveEditor(const char* id, CurvePoints& curve, const ImVec2& position, const ImVec2& size,
                     std::uint32_t colour, ImDrawList* dl, float offset, float scale, bool paintingDisabled,
                     bool bandGuides, float* verticalDragOut, bool paintWithoutAlt, float opacity) {
    // The running stroke: one editor's curve at a time. UI thread only.
    static bool strokeActive = false;
    // The stroke is keyed by the curve's address. Another editor showing a different curve neither
    // joins nor ends this stroke in its own branch below.
    static CurvePoints* strokeCurve = nullptr;
    // 256 and -1 form an empty touched range. The check before smoothing skips a stroke that
    // touched no index.
    static std::int32_t strokeMin = 256;
    static std::int32_t strokeMax = -1;
    // Reset to -1 at each stroke start. These are the previous-sample values PaintCurveStroke
    // receives for the stroke's first paint.
    static float prevX = -1.0f;
    static float prevValue = -1.0f;

    const ImVec2 end(position.x + size.x, position.y + size.y);
    dl->AddRectFilled(position, end, ThemePalette.laneBg, 2.0f);
    if (bandGuides) {
        BandGuides(dl, position, end, ImGui::GetFont(), ImGui::GetFontSize(), 3.0f, 36, 72, 55, 1.2f);
    }
    // Uses the same stepping as DrawCurveStrip, but over the whole editor with no clipping. A zero
    // or sub-2 px width draws no curve.
    if (size.x >= 2.0f && size.y > 0.0f) {
        const float step = std::max(2.0f, std::floor(size.x / 120.0f));
        const int n = static_cast<int>(size.x / step);
        for (int i = 0; i < n; ++i) {
            const float xa = position.x + step * static_cast<float>(i);
            const float va = Displayed(curve, (xa - position.x) / size.x, scale, offset);
            const float vb = Displayed(curve, (xa + step - position.x) / size.x, scale, offset);
            const float ya = position.y + (1.0f - va) * size.y;
            const float yb = position.y + (1.0f - vb) * size.y;
            // With band guides the curve is coloured by value, as the weight lane is. Without them
            // it uses the single caller colour.
            const std::uint32_t base = bandGuides ? GetWeightColor((va + vb) / 2.0f) : colour;
            const int fillAlpha = static_cast<int>(opacity * (bandGuides ? 65.0f : 25.0f));
            const int lineAlpha = static_cast<int>(opacity * (bandGuides ? 220.0f : 140.0f));
            dl->AddQuadFilled(ImVec2(xa, ya), ImVec2(xa + step, yb), ImVec2(xa + step, end.y), ImVec2(xa, end.y),
                              WithAlpha(base, fillAlpha));
            dl->AddLine(ImVec2(xa, ya), ImVec2(xa + step, yb), WithAlpha(base, lineAlpha), 1.2f);
        }
    }
    // A faint outline, then a centre line at the 0.5 level as a reference.
    dl->AddRect(position, end, IM_COL32(0, 0, 0, 100));
    const float mid = position.y + size.y / 2.0f;
    dl->AddLine(ImVec2(position.x + 1.0f, mid), ImVec2(end.x - 1.0f, mid), WithAlpha(ThemePalette.textMuted, 18));

    ImGui::SetCursorScreenPos(position);
    // The hit area is held at 1 px or more because ImGui does not accept a zero-sized button.
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, size.x), std::max(1.0f, size.y)));
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    const ImGuiIO& io = ImGui::GetIO();
    bool painted = false;
    if (!paintingDisabled) {
        // Painting needs Alt held, unless the caller allows painting without it.
        const bool allowed = io.KeyAlt || paintWithoutAlt;
        if (active && allowed) {
            // A stroke starts when none is running or when the running one belongs to another
            // curve. The undo step is pushed before the first paint, so undo restores the curve as
            // it was before the press.
            if (!strokeActive || strokeCurve != &curve) {
                strokeActive = true;
                strokeCurve = &curve;
                strokeMin = 256;
                strokeMax = -1;
                prevX = prevValue = -1.0f;
                // One undo step for the stroke, taken before it paints.
                PushUndo("Draw Curve");
            }
            // Pointer x and y are normalised to 0..1 inside the editor, with y flipped. A
            // zero-sized axis reads as 0 so that the divisions stay finite.
            const float x = size.x > 0.0f ? std::clamp((io.MousePos.x - position.x) / size.x, 0.0f, 1.0f) : 0.0f;
            const float v = size.y > 0.0f ? std::clamp(1.0f - (io.MousePos.y - position.y) / size.y, 0.0f, 1.0f) : 0.0f;
            // The previous sample and the touched range are handed over each frame, carrying the
            // stroke's state from one frame to the next.
            PaintCurveStroke(curve, x, v, prevX, prevValue, strokeMin, strokeMax);
            prevX = x;
            prevValue = v;
            painted = true;
        } else {
            // The first frame without painting ends the stroke, also while
            // the pointer rests on the editor: the next press starts afresh.
            if (strokeActive && strokeCurve == &curve) {
                // Smooths only the index range the stroke touched, and nothing when that range is
                // still empty.
                if (strokeMin <= strokeMax) SmoothCurveRange(curve, strokeMin, strokeMax);
                strokeActive = false;
                strokeCurve = nullptr;
            }
            // The hint shows only when hovering, not pressed, and painting is possible. Its text
            // says whether Alt is needed.
            if (hovered && !active && allowed) {
                dl->AddText(ImVec2(end.x - 70.0f, end.y - 14.0f), WithAlpha(ThemePalette.textMuted, 50),
                            paintWithoutAlt ? "Draw" : "Alt+draw");
            }
        }
    }
    // Drag reporting works apart from painting: it needs no Alt, so with paintWithoutAlt a held
    // press both paints and reports movement. In frames it does not write, *verticalDragOut keeps
    // whatever the caller put there.
    if (verticalDragOut != nullptr) {
        if (hovered && !io.KeyAlt) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        // The press frame's delta is the pointer's way to the press, not
        // part of the drag.
        if (active && !io.KeyAlt) *verticalDragOut = ImGui::IsItemActivated() ? 0.0f : io.MouseDelta.y;
    }
    return painted;
}

// [SECTION] Lane strokes

std::int32_t CurveLaneTarget(const AppState& state, const Project& project, float t, bool intensity) {
    // Walks the selection in the set's own order and skips indices that no longer name an event.
    // The first match wins, and the span test includes both block ends.
    const auto count = static_cast<std::int32_t>(project.events.size());
    for (std::int32_t index : state.selectedEvents) {
        if (index < 0 || index >= count) continue;
        const Event& event = project.events[static_cast<std::size_t>(index)];
        // The same kinds are skipped as in CurveLane's drawing, so a stroke only lands on a strip
        // the lane actually shows.
        if (IsKind(event.shape, EventKind::Clip)) continue;
        if (!intensity && IsKind(event.shape, EventKind::Bed)) continue;
        if (intensity && event.intensityMode != kIntensityDrawn) continue;
        if (t >= EventBlockStart(event) && t <= EventBlockEnd(event)) return index;
    }
    return -1;
}

bool PaintCurveLane(AppState& state, Project& project, bool intensity, float mouseX, float mouseY, float laneTop,
                    float laneHeight) {
    TimelineState& tl = Timeline;
    // Weight and intensity each have their own running flag, but they share the previous-sample,
    // range, event and undo fields in Timeline.
    bool& active = intensity ? tl.intensityStrokeActive : tl.weightStrokeActive;
    // On the first call of a press the shared stroke fields are reset. The undo step waits until
    // something is actually painted.
    if (!active) {
        active = true;
        tl.strokePrevPos = tl.strokePrevValue = -1.0f;
        tl.strokeMinIndex = 256;
        tl.strokeMaxIndex = -1;
        tl.strokeEvent = -1;
        tl.strokeUndoTaken = false;
    }
    const float t = XToTime(mouseX);
    const std::int32_t target = CurveLaneTarget(state, project, t, intensity);
    // With no target the stroke stays active without painting. A drag that starts over empty lane
    // and then enters an event still paints it, with the one undo step.
    if (target < 0 || !(laneHeight > 0.0f)) return false;
    Event& event = project.events[static_cast<std::size_t>(target)];
    const float x1 = TimeToX(EventBlockStart(event));
    const float x2 = TimeToX(EventBlockEnd(event));
    if (!(x2 - x1 >= 2.0f)) return false;
    // When the brush moves onto another event, its previous sample is cleared so that no segment
    // is drawn from a position on the old event's curve.
    if (tl.strokeEvent >= 0 && tl.strokeEvent != target) {
        // Another event under the brush: its curve starts a fresh sample run.
        tl.strokePrevPos = tl.strokePrevValue = -1.0f;
    }
    // u is the pointer's place within the target's own span, so each event's curve covers 0..1 of
    // its block.
    const float u = std::clamp((mouseX - x1) / (x2 - x1), 0.0f, 1.0f);
    const float v = std::clamp(1.0f - (mouseY - laneTop) / laneHeight, 0.0f, 1.0f);
    float w = 0.0f;
    // Inverts the display transform so the stored value lands where the pointer is. Intensity is
    // shown as sample×scale: with a scale of 0.5, a pointer at 0.4 stores 0.8, and at 0.6 it would
    // store 1.2, which is clamped to 1. A scale at or below 0.001 stores v unchanged instead of
    // dividing by it.
    if (intensity) {
        w = event.intensityScale > 0.001f ? std::clamp(v / event.intensityScale, 0.0f, 1.0f) : v;
    } else {
        // Weight is shown as sample+offset: with an offset of 0.2, a pointer at 0.5 stores 0.3.
        w = std::clamp(v - event.weightOffset, 0.0f, 1.0f);
    }
    if (!tl.strokeUndoTaken) {
        // One step from press to release, however many events it crosses.
        PushUndo("Draw Curve");
        tl.strokeUndoTaken = true;
    }
    CurvePoints& curve = intensity ? event.intensity : event.weight;
    PaintCurveStroke(curve, u, w, tl.strokePrevPos, tl.strokePrevValue, tl.strokeMinIndex, tl.strokeMaxIndex);
    tl.strokePrevPos = u;
    tl.strokePrevValue = w;
    tl.strokeEvent = target;
    // The picture follows the brush while painting. EndCurveLaneStroke seeks back to the playhead.
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Seek(t);
    return true;
}

void EndCurveLaneStroke(AppState& state, bool intensity) {
    TimelineState& tl = Timeline;
    bool& active = intensity ? tl.intensityStrokeActive : tl.weightStrokeActive;
    // Returns at once when no stroke is running. CurveLane calls it in every frame the lane is not
    // painted, and those calls leave the video and the curves alone.
    if (!active) return;
    Project& project = CurrentProject;
    // Smoothing applies to the event the stroke painted last, and only when that index still
    // exists and the touched range is not empty.
    if (tl.strokeEvent >= 0 && tl.strokeEvent < static_cast<std::int32_t>(project.events.size()) &&
        tl.strokeMaxIndex >= tl.strokeMinIndex) {
        Event& event = project.events[static_cast<std::size_t>(tl.strokeEvent)];
        SmoothCurveRange(intensity ? event.intensity : event.weight, tl.strokeMinIndex, tl.strokeMaxIndex);
        // Built voices hold their own copy of the intensity: heard at once.
        if (intensity && project.built) RefreshEventCurveVoices(LivePlaybackEngine, project, tl.strokeEvent);
    }
    // Clearing strokeEvent, together with the reset in PaintCurveLane, makes the next press start
    // a fresh stroke.
    active = false;
    tl.strokeEvent = -1;
    if (GlobalVideoPlayer.loaded) GlobalVideoPlayer.Seek(state.playhead);
}

// [SECTION] Lanes

namespace {

// Falls back to ImGui's current font when the state's preset font is not loaded.
ImFont* FontOr(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

void CurveLane(ImDrawList* dl, AppState& state, Project& project, bool intensity, float top, float height,
               bool traceView) {
    const TimelineState& tl = Timeline;
    const float right = tl.LaneRight();
    dl->AddRectFilled(ImVec2(tl.laneLeft, top), ImVec2(right, top + height), ThemePalette.laneBg);
    const auto count = static_cast<std::int32_t>(project.events.size());
    // Pass 0 draws unselected events and pass 1 draws selected ones, so selected strips end up on
    // top where strips overlap.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int32_t i = 0; i < count; ++i) {
            const bool selected = state.selectedEvents.count(i) != 0;
            if (selected != (pass == 1)) continue;
            const Event& event = project.events[static_cast<std::size_t>(i)];
            // Clips never show a strip. Beds show one only in the intensity lane, the same rule
            // CurveLaneTarget applies.
            if (IsKind(event.shape, EventKind::Clip) || (!intensity && IsKind(event.shape, EventKind::Bed))) continue;
            const float x1 = TimeToX(EventBlockStart(event));
            const float x2 = TimeToX(EventBlockEnd(event));
            // Events entirely left or right of the lane's visible area are skipped before any
            // sampling.
            if (x2 < tl.laneLeft || x1 > right) continue;
            const float opacity = event.muted ? 0.2f : 1.0f;
            if (intensity) {
                // Intensity is drawn with its scale and no offset, in one flat colour. Weight is
                // drawn with scale 1 and its offset, coloured by value.
                DrawCurveStrip(dl, event.intensity, x1, x2, top, height, tl.laneLeft, right, ThemePalette.curveLine,
                               selected, event.intensityScale, 0.0f, false, opacity);
            } else {
                DrawCurveStrip(dl, event.weight, x1, x2, top, height, tl.laneLeft, right, WeightColorMid, selected,
                               1.0f, event.weightOffset, true, opacity);
            }
        }
    }
    // True when exactly one valid event is selected and it is a Bed. A Bed has no weight strip, so
    // the weight lane then shows its name instead of band guides.
    const bool singleBed = state.selectedEvents.size() == 1 && *state.selectedEvents.begin() >= 0 &&
                           *state.selectedEvents.begin() < count &&
                           IsKind(project.events[static_cast<std::size_t>(*state.selectedEvents.begin())].shape,
                                  EventKind::Bed);
    ImFont* medium = FontOr(state.fonts.mediumFont);
    // Band guides replace the lane name only in the weight lane, in draw mode, and at 40 px height
    // or more.
    if (!intensity && state.curveDrawMode && height >= 40.0f && !singleBed) {
        BandGuides(dl, ImVec2(tl.laneLeft, top), ImVec2(right, top + height), medium, medium->FontSize * 0.85f, 4.0f,
                   60, 150, 110, 1.0f);
    } else {
        const float size = medium->FontSize * 0.9f;
        dl->AddText(medium, size, ImVec2(tl.x0 + 12.0f, top + (height - size) / 2.0f), ThemePalette.textSecondary,
                    intensity ? "Intensity" : "Weight");
    }
    // The trace view draws the lanes but adds no button, so it neither paints nor selects.
    if (traceView) return;

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetCursorScreenPos(ImVec2(tl.laneLeft, top));
    // Each lane needs its own ID so that the two buttons do not share active state.
    ImGui::InvisibleButton(intensity ? "##ilane" : "##wlane", ImVec2(std::max(1.0f, tl.laneWidth), height));
    const std::int32_t primary = state.selectedEvent;
    // A Bloom as the primary selection turns off Alt-free painting in the intensity lane. With Alt
    // held it can still be painted.
    const bool primaryBloom = primary >= 0 && primary < count &&
                              IsKind(project.events[static_cast<std::size_t>(primary)].shape, EventKind::Bloom);
    const bool mayEdit = UiMayEditProject(state);
    // Painting needs edit rights, plus either Alt or draw mode. For example, in draw mode with a
    // Bloom primary, the weight lane paints without Alt but the intensity lane needs it.
    const bool allowed =
        mayEdit && (io.KeyAlt || (state.curveDrawMode && (!intensity || !primaryBloom)));
    if (ImGui::IsItemHovered() && allowed) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsItemActive() && allowed) {
        PaintCurveLane(state, project, intensity, io.MousePos.x, io.MousePos.y, top, height);
    } else {
        EndCurveLaneStroke(state, intensity);
        // Where painting is not allowed, a click selects the first event in index order whose
        // block spans the clicked time, whatever its kind.
        if (!allowed && ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            const float t = XToTime(io.MousePos.x);
            for (std::int32_t i = 0; i < count; ++i) {
                const Event& event = project.events[static_cast<std::size_t>(i)];
                if (t >= EventBlockStart(event) && t <= EventBlockEnd(event)) {
                    state.SelectEventWithLinks(i, project.events, false);
                    break;
                }
            }
        }
    }
}

}  // namespace

float DrawCurveLanes(ImDrawList* dl, AppState& state, Project& project, bool traceView) {
    TimelineState& tl = Timeline;
    const float right = tl.LaneRight();
    // The event row's header: its label and the expand toggle.
    ImFont* small = FontOr(state.fonts.smallFont);
    const float size = small->FontSize * 0.9f;
    const float rowTop = tl.markerTop;
    // The expanded row keeps its label near the top. The collapsed row centres the label in the
    // marker height.
    const float labelY = state.eventLaneExpanded ? rowTop + 4.0f : rowTop + (tl.markerHeight - size) / 2.0f;
    const float labelX = tl.x0 + 12.0f;
    dl->AddText(small, size, ImVec2(labelX, labelY), ThemePalette.textSecondary, "Events");
    // The toggle glyph sits 6 px after the measured label.
    const float glyphX = labelX + small->CalcTextSizeA(size, 1e9f, 0.0f, "Events").x + 6.0f;
    const char* glyph = state.eventLaneExpanded ? "\xef\x81\xb7" : "\xef\x81\xb8";  // U+F077 / U+F078
    const float glyphWidth = ImGui::CalcTextSize(glyph).x;
    // The hit box reaches 2 px beyond the glyph on the left and top, so the small icon is easier
    // to hit.
    const ImVec2 boxMin(glyphX - 2.0f, labelY - 2.0f);
    const ImVec2 boxSize(glyphWidth + 6.0f, size + 4.0f);
    ImGui::SetCursorScreenPos(boxMin);
    if (ImGui::InvisibleButton("##evExpand", boxSize)) state.eventLaneExpanded = !state.eventLaneExpanded;
    const bool hovered = ImGui::IsItemHovered();
    dl->AddText(ImVec2(glyphX, labelY),
                hovered ? WithAlpha(ThemePalette.textSecondary, 200) : WithAlpha(ThemePalette.textMuted, 100), glyph);
    if (hovered) ImGui::SetTooltip("%s", state.eventLaneExpanded ? "Collapse event lane (E)" : "Expand event lane (E)");

    const float lineY = tl.markerTop + tl.markerHeight + 1.0f;
    // An expanded event lane with events hides both curve lanes and returns just under the marker
    // row. The trace view, or a project with no events, always draws the lanes.
    if (state.eventLaneExpanded && !traceView && !project.events.empty()) return lineY + 2.0f;
    const float height = CurveLaneHeight(state.timelineView);
    const float weightTop = lineY + 1.0f;
    CurveLane(dl, state, project, false, weightTop, height, traceView);
    // The line between the lanes is drawn at half strength. The line under the intensity lane is
    // drawn at full strength.
    dl->AddLine(ImVec2(tl.x0 + 8.0f, weightTop + height + 1.0f), ImVec2(right, weightTop + height + 1.0f),
                WithAlpha(ThemePalette.border, 80));
    const float intensityTop = CurveLaneTop(weightTop, height, true);
    CurveLane(dl, state, project, true, intensityTop, height, traceView);
    const float endLine = intensityTop + height + 1.0f;
    dl->AddLine(ImVec2(tl.x0 + 8.0f, endLine), ImVec2(right, endLine), ThemePalette.border);
    // The caller continues 2 px below the closing line.
    return endLine + 2.0f;
}

}  // namespace korvel
