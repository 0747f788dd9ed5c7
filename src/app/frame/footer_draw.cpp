/*
 * Draws the footer strip at the foot of the main window. It fills a bar with a top border line,
 * then draws a left section chosen by FooterLeftCase, then a right-aligned project summary with an
 * optional "Esc to stop" hint. The left section is one of: export status with a spinner and
 * progress bar, the live build text, the name of the folder being scanned, a fading status
 * message, or the audio-output status. DrawSpinner returns where the text beside it starts.
 * Everything is painted on the window draw list at the current cursor, and an empty child window
 * then takes the footer's space.
 */
#include "app/frame/footer_draw.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "app/background_job.h"
#include "app/footer.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "library/library.h"
#include "playback/export_job.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"

namespace korvel {
namespace {

// Returns the x where text beside the spinner starts.
float DrawSpinner(ImDrawList* draw, float x0, float middle, std::uint32_t color) {
    // The radius follows the pushed font: at an 18-unit font the dots sit on a circle of radius
    // 6.3.
    const float r = 0.35f * ImGui::GetFontSize();
    const float cx = x0 + 14.0f + r;
    const float t = static_cast<float>(UiClockSeconds());
    for (int k = 0; k < 8; ++k) {
        // Eight dots a quarter of π apart make a full ring, which turns 4 radians a second of UI
        // time; each dot takes its own alpha from FooterSpinnerDotAlpha.
        const float angle = static_cast<float>(k) * 0.78539816f + 4.0f * t;
        draw->AddCircleFilled(ImVec2(cx + r * std::cos(angle), middle + r * std::sin(angle)), 1.5f,
                              ColorWithAlpha(color, FooterSpinnerDotAlpha(k)));
    }
    // Text starts 8 units past the ring's right edge: with x0 = 0 and r = 6.3 that is 14 + 12.6 +
    // 8 = 34.6.
    return x0 + 14.0f + 2.0f * r + 8.0f;
}

}  // namespace

void DrawFooter(const UILayout& layout) {
    AppState& s = GlobalAppState;
    const ThemeColors& p = ThemePalette;
    // Without a baked small font the current font is pushed, so PushFont never receives null and
    // PopFont at the end always balances it.
    ImFont* font = s.fonts.smallFont != nullptr ? s.fonts.smallFont : ImGui::GetFont();
    ImGui::PushFont(font);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float x0 = cursor.x;
    const float y0 = cursor.y;
    const float w = layout.displayWidth;
    const float h = layout.footerHeight;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + w, y0 + h), p.barBg);
    draw->AddLine(ImVec2(x0, y0), ImVec2(x0 + w, y0), p.border);
    const float middle = y0 + h * 0.5f;
    // Text is centred vertically on the footer using one line of the pushed font's height.
    const float textY = middle - ImGui::GetFontSize() * 0.5f;

    const BackgroundJob& job = s.backgroundJob;
    switch (FooterLeftCase(s, SoundLibrary)) {
        case FooterLeft::Export: {
            const float x = DrawSpinner(draw, x0, middle, p.textSecondary);
            // The export thread rewrites it as it goes: copied under its lock.
            const bool done = s.exportDone.load(std::memory_order_acquire);
            const std::string status = FooterExportText(ExportStatusText(s), s.exportCounters, done);
            draw->AddText(ImVec2(x, textY), p.textSecondary, status.c_str());
            const float counted = FooterExportProgress(s.exportCounters);
            // When the export is done, or the counters give no fraction (negative), the atomic
            // exportProgress is used; a negative value from either draws no bar.
            const float progress = done || counted < 0.0f ? s.exportProgress.load() : counted;
            if (progress >= 0.0f) {
                // The bar starts 12 units after the status text and is 120 wide and 3 tall; its
                // fill is the clamped progress, so 0.25 fills 30 units.
                const float bx = x + ImGui::CalcTextSize(status.c_str()).x + 12.0f;
                const ImVec2 at(bx, middle - 1.5f);
                draw->AddRectFilled(at, ImVec2(bx + 120.0f, at.y + 3.0f), ColorWithAlpha(p.surfaceHover, 120), 2.0f);
                draw->AddRectFilled(at, ImVec2(bx + 120.0f * std::clamp(progress, 0.0f, 1.0f), at.y + 3.0f),
                                    ColorWithAlpha(p.textSecondary, 200), 2.0f);
            }
            break;
        }
        case FooterLeft::LiveBuild: {
            const float x = DrawSpinner(draw, x0, middle, p.accent);
            const std::string text = FooterBuildText(job, LivePlaybackEngine.voicesRendered.load());
            draw->AddText(ImVec2(x, textY), p.accent, text.c_str());
            break;
        }
        case FooterLeft::Scan: {
            const float x = DrawSpinner(draw, x0, middle, p.textSecondary);
            std::string text = "Scanning folder: ";
            {
                // The scan thread's folder name is appended under scanStatusMutex, and the lock is
                // released before drawing.
                std::lock_guard<std::mutex> lock(SoundLibrary.scanStatusMutex);
                text += SoundLibrary.scanFolderName;
            }
            draw->AddText(ImVec2(x, textY), p.textSecondary, text.c_str());
            break;
        }
        case FooterLeft::Status:
            draw->AddText(ImVec2(x0 + 14.0f, textY),
                          ColorWithAlpha(StatusTextColor(s.statusMessage), StatusTextAlpha(s.statusTime)),
                          s.statusMessage.c_str());
            break;
        case FooterLeft::NoOutput:
            draw->AddText(ImVec2(x0 + 14.0f, textY),
                          ColorWithAlpha(StatusTextColor(s.audioOutputStatus), StatusTextAlpha(1.0f)),
                          s.audioOutputStatus.c_str());
            break;
        case FooterLeft::None:
            break;
    }

    const std::string summary = FooterSummary(static_cast<int>(CurrentProject.events.size()), s.projectSampleRate,
                                              CurrentProject.fps);
    const char* esc = "Esc to stop";
    // Both text widths go to PlaceFooterRight, which returns the x positions of the summary and
    // the hint.
    const FooterRight right =
        PlaceFooterRight(x0, w, ImGui::CalcTextSize(summary.c_str()).x, ImGui::CalcTextSize(esc).x);
    draw->AddText(ImVec2(right.summaryX, textY), p.textMuted, summary.c_str());
    // The hint is drawn dimmer (alpha 120), and only while a background job or an export can be
    // stopped with Escape.
    if (FooterShowsEscToStop(job) || FooterShowsEscToStopExport(s)) draw->AddText(ImVec2(right.escX, textY), ColorWithAlpha(p.textMuted, 120), esc);

    // This child draws nothing and takes no input; it only submits a w × h item, so the window's
    // layout accounts for the footer painted above.
    ImGui::BeginChild("##footer", ImVec2(w, h), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoInputs);
    ImGui::EndChild();
    ImGui::PopFont();
}

}  // namespace korvel
