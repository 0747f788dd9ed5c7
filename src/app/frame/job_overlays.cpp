/*
 * Draws the two overlays shown during a background job, plus the pure helpers that shape them.
 * DrawBusyOverlay covers the display with the job's snapshot image and dims it. It then adds
 * rings, the label, a progress bar, a Cancel button for cancellable jobs, and any status message.
 * DrawLiveBlockOverlay places transparent pointer-catching windows outside an optional open band,
 * and paints rings and a live count on the foreground draw list. Both fade in through
 * JobOverlayAlpha, measured from job.startTime on the UI clock. JobOverlayAlpha, JobOverlayRing
 * and LiveBlockText take plain numbers and draw nothing.
 */
#include "app/frame/job_overlays.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"

namespace korvel {

float JobOverlayAlpha(double secondsSinceStart) {
    if (secondsSinceStart < 0.2) return 0.0f;
    // This is a linear fade: at 0.35 s the alpha is (0.35 − 0.2) / 0.3 = 0.5, and it is full from
    // 0.5 s on.
    return static_cast<float>(std::clamp((secondsSinceStart - 0.2) / 0.3, 0.0, 1.0));
}

OverlayRing JobOverlayRing(int k, double now, int baseAlpha) {
    OverlayRing ring;
    // The phase advances half a radian per second; DrawRings also uses it to rotate where each
    // ring's points start.
    ring.phase = static_cast<float>(now / 2.0);
    // Each ring is offset by π/6, and the sum is wrapped into [0, π/2). The sine therefore climbs
    // from 0 towards 1 and the radius from 0 towards 100, then the ring restarts small; the three
    // rings are staggered along that cycle.
    const float s = std::sin(std::fmod(0.5235988f * static_cast<float>(k) + ring.phase, 1.5707964f));
    ring.radius = 100.0f * s;
    // Alpha stays at baseAlpha until the sine passes 0.5 (radius 50), then falls linearly to 0 as
    // the sine nears 1: at s = 0.75 with base 220 it is 220 × 0.5 = 110.
    ring.alpha = static_cast<int>(static_cast<float>(baseAlpha) * (s > 0.5f ? 2.0f - 2.0f * s : 1.0f));
    // Near-transparent or sub-pixel rings get alpha 0, which DrawRings treats as skip.
    if (ring.alpha < 2 || ring.radius < 0.5f) ring.alpha = 0;
    return ring;
}

std::string LiveBlockText(const char* label, int voicesRendered, int eventsDone, int eventTotal) {
    // snprintf cuts the line at 159 characters plus the terminator, so a long label is truncated,
    // not overrun.
    char text[160];
    // An event total below 1 means no list-render count is known, so only the clip count is shown.
    if (eventTotal < 1)
        std::snprintf(text, sizeof text, "%s  %d clips", label, voicesRendered);
    else
        std::snprintf(text, sizeof text, "%s  event %d / %d  \xc2\xb7  %d clips", label, eventsDone, eventTotal,
                      voicesRendered);
    return text;
}

namespace {

void DrawRings(ImDrawList* draw, ImVec2 centre, double now, int baseAlpha) {
    for (int k = 0; k < 3; ++k) {
        const OverlayRing ring = JobOverlayRing(k, now, baseAlpha);
        if (ring.alpha == 0) continue;
        // Forty steps of π/20 span a full turn, so the 41st point repeats the first and the open
        // polyline (flags 0) closes visually; its thickness is 10.
        ImVec2 points[41];
        for (int j = 0; j <= 40; ++j) {
            const float angle = 0.15707964f * static_cast<float>(j) + ring.phase;
            points[j] = ImVec2(centre.x + ring.radius * std::cos(angle), centre.y + ring.radius * std::sin(angle));
        }
        draw->AddPolyline(points, 41, IM_COL32(255, 255, 255, ring.alpha), 0, 10.0f);
    }
}

void CentredText(ImDrawList* draw, float width, float y, std::uint32_t color, const char* text) {
    const float w = ImGui::CalcTextSize(text).x;
    // Only x is centred on the given width; y is the top of the text.
    draw->AddText(ImVec2((width - w) * 0.5f, y), color, text);
}

}  // namespace

void DrawBusyOverlay() {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    const ThemeColors& p = ThemePalette;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const double now = UiClockSeconds();
    const float a = JobOverlayAlpha(now - job.startTime);
    const bool done = job.done.load(std::memory_order_acquire);
    // Input is taken only while a cancellable job is unfinished; otherwise the window gets
    // NoInputs and NoNav.
    const bool takesInput = job.cancellable && !done;

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;
    if (!takesInput) flags |= ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav;
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::Begin("##busy", nullptr, flags);
    ImGui::PopStyleVar();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The copy of the back buffer holds its bottom row first.
    if (job.snapshotView != nullptr)
        draw->AddImage(reinterpret_cast<ImTextureID>(job.snapshotView), ImVec2(0.0f, 0.0f), display,
                       ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f));
    // The dim layer reaches alpha 140 at full fade, so the snapshot stays visible beneath it.
    draw->AddRectFilled(ImVec2(0.0f, 0.0f), display, ColorWithAlpha(p.busyBg, static_cast<int>(140.0f * a)));
    // The content is centred 24 units above the display middle: the label sits at cy + 116, the
    // bar at cy + 140, and the Cancel button at cy + 156 with a bar or cy + 140 without.
    const float cy = display.y / 2.0f - 24.0f;
    if (a > 0.01f) DrawRings(draw, ImVec2(display.x / 2.0f, cy), now, static_cast<int>(220.0f * a));
    if (job.label[0] != '\0')
        CentredText(draw, display.x, cy + 116.0f, ColorWithAlpha(p.textSecondary, static_cast<int>(220.0f * a)),
                    job.label);
    const float progress = job.progress.load();
    const bool bar = progress >= 0.0f;
    if (bar) {
        const ImVec2 at(display.x / 2.0f - 100.0f, cy + 140.0f);
        draw->AddRectFilled(at, ImVec2(at.x + 200.0f, at.y + 3.0f),
                            ColorWithAlpha(p.surfaceHover, static_cast<int>(120.0f * a)), 2.0f);
        draw->AddRectFilled(at, ImVec2(at.x + std::clamp(progress, 0.0f, 1.0f) * 200.0f, at.y + 3.0f),
                            ColorWithAlpha(p.textSecondary, static_cast<int>(200.0f * a)), 2.0f);
    }
    // The Cancel button appears only past half fade, 0.35 s after the job starts.
    if (takesInput && a > 0.5f) {
        ImGui::SetCursorPos(ImVec2(display.x / 2.0f - 40.0f, cy + 100.0f + (bar ? 56.0f : 40.0f)));
        ImGui::PushStyleColor(ImGuiCol_Button, p.buttonBg);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.buttonHovered);
        ImGui::PushStyleColor(ImGuiCol_Text, p.textSecondary);
        // This only sets the atomic cancel flag; stopping is left to whatever reads job.cancel.
        if (ImGui::Button("Cancel", ImVec2(80.0f, 24.0f))) job.cancel.store(true);
        ImGui::PopStyleColor(3);
    }
    // What a key said during the job: the footer under the overlay is the
    // picture from before it.
    if (const std::string said = BusyOverlayStatus(GlobalAppState); !said.empty()) {
        // The status line goes below the button's row, pushed a further 40 units when the button
        // is there.
        const float y = cy + 100.0f + (bar ? 56.0f : 40.0f) + (takesInput ? 40.0f : 0.0f);
        // The lower of the two alphas wins, so the message fades in with the overlay rather than
        // appearing ahead of it.
        const int alpha = std::min(StatusTextAlpha(GlobalAppState.statusTime), static_cast<int>(255.0f * a));
        CentredText(draw, display.x, y, ColorWithAlpha(StatusTextColor(said), alpha), said.c_str());
    }
    ImGui::End();
}

void DrawLiveBlockOverlay(float openTop, float openBottom) {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    const ThemeColors& p = ThemePalette;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const double now = UiClockSeconds();
    const float a = JobOverlayAlpha(now - job.startTime);
    // It takes the pointer, so nothing under it can be clicked: over the
    // whole window, or above and below the band left open. Appearing, it
    // would take the focus, and with it the button a click on the band holds.
    const bool band = openBottom > openTop;
    // cover[i] holds the top and bottom of window i. With the default empty band, the first window
    // spans the whole display and the second has zero height and is skipped. With a band of
    // 100..160 on an 800-unit display the windows span 0..100 and 160..800.
    const float cover[2][2] = {{0.0f, band ? openTop : display.y}, {band ? openBottom : display.y, display.y}};
    const char* names[2] = {"##liveblock", "##liveblock_below"};
    for (int i = 0; i < 2; ++i) {
        const float height = cover[i][1] - cover[i][0];
        if (height <= 0.0f) continue;
        // The window background is made fully transparent so the live UI shows through; the colour
        // is popped right after Begin, which has already read it.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
        ImGui::SetNextWindowPos(ImVec2(0.0f, cover[i][0]));
        ImGui::SetNextWindowSize(ImVec2(display.x, height));
        ImGui::Begin(names[i], nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleColor();
        ImGui::End();
    }
    // Rings and text are drawn only once the fade has begun; the pointer-catching windows above
    // are present from the job's first frame.
    if (a > 0.0f) {
        // Over every window, and across the band left open.
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        const float cy = display.y / 2.0f - 24.0f;
        DrawRings(draw, ImVec2(display.x / 2.0f, cy), now, static_cast<int>(180.0f * a));
        if (job.label[0] != '\0') {
            // The counts are read live from atomics each frame, and the build updates them as it
            // runs.
            const std::string text = LiveBlockText(job.label, LivePlaybackEngine.voicesRendered.load(),
                                                   job.jobEventsDone.load(), job.jobEventTotal.load());
            CentredText(draw, display.x, cy + 116.0f, ColorWithAlpha(p.textSecondary, static_cast<int>(200.0f * a)),
                        text.c_str());
        }
    }
}

}  // namespace korvel
