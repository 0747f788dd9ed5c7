/*
 * Works out what the footer shows, without drawing it. It chooses which left case wins and builds
 * the build, summary and export texts. It also gives the export bar's fill, says whether "Esc to
 * stop" appears and places the right-aligned texts. Job and export counters are read with atomic
 * loads on each call, and nothing is kept between calls.
 */
#include "app/footer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/frame_work.h"
#include "library/library.h"

namespace korvel {

FooterLeft FooterLeftCase(const AppState& state, const Library& library) {
    // A refusal or a failure is read over the progress for its whole
    // time: the progress is back a few seconds later, the answer would not be.
    // The output's own message does not fade out only to come back.
    const bool noOutput = !state.audioOutputStatus.empty();
    // True when the message counting down right now is the output's own message, not some other
    // status.
    const bool saysNoOutput = noOutput && state.statusTime > 0.0f && state.statusMessage == state.audioOutputStatus;
    // An alert outranks the export, the build and the scan; if the alert is the output's message,
    // it shows as NoOutput rather than as a plain Status.
    if (StatusAlertShowing(state)) return saysNoOutput ? FooterLeft::NoOutput : FooterLeft::Status;
    if (state.exportRunning.load(std::memory_order_acquire)) return FooterLeft::Export;
    const BackgroundJob& job = state.backgroundJob;
    if (job.revealBuildProgress && job.active.load()) return FooterLeft::LiveBuild;
    if (library.scanning.load()) return FooterLeft::Scan;
    // With no audio output, NoOutput shows when no status counts down, or when the one counting
    // down is the output's own.
    if (noOutput && (state.statusTime <= 0.0f || saysNoOutput)) return FooterLeft::NoOutput;
    if (state.statusTime > 0.0f) return FooterLeft::Status;
    return FooterLeft::None;
}

std::string FooterBuildText(const BackgroundJob& job, int voicesRendered) {
    char text[160];
    const std::int32_t total = job.jobEventTotal.load();
    // A total below 1 means the job counts no events, and the shorter form without "event d / t"
    // is used.
    if (total >= 1)
        std::snprintf(text, sizeof text, "%s  event %d / %d  \xc2\xb7  %d clips", job.label, job.jobEventsDone.load(),
                      total, voicesRendered);
    else
        std::snprintf(text, sizeof text, "%s  %d clips", job.label, voicesRendered);
    // snprintf cuts a long label at 159 bytes; the text is never longer than the buffer.
    return text;
}

std::string FooterSummary(int events, int sampleRate, float fps) {
    char text[96];
    std::snprintf(text, sizeof text, "%d events   %d kHz   %.0f fps", events, sampleRate / 1000,
                  static_cast<double>(fps));
    return text;
}

bool FooterShowsEscToStop(const BackgroundJob& job) {
    // Once pressed, Escape has asked all it can: the job is stopping.
    return job.active.load() && job.revealBuildProgress && job.cancellable && !job.cancel.load() &&
           !job.done.load(std::memory_order_acquire);
}

std::string FooterExportText(const std::string& status, const ExportCounters& counters, bool done) {
    const std::int32_t total = counters.voicesTotal.load();
    // Until the export has counted its voices, and again once it is done, the status line stands
    // alone.
    if (done || total < 1) return status;
    char text[96];
    const std::int32_t files = counters.filesWritten.load();
    // The mixed count is capped at the total so it never reads above it. One file gives "1 file",
    // three give "3 files".
    std::snprintf(text, sizeof text, "  %d / %d voices  \xc2\xb7  %d file%s", std::min(counters.voicesMixed.load(), total),
                  total, files, files == 1 ? "" : "s");
    return status + text;
}

float FooterExportProgress(const ExportCounters& counters) {
    const std::int32_t total = counters.voicesTotal.load();
    // -1 means no bar yet. Example: 120 of 460 voices mixed gives about 0.26; the clamp keeps an
    // overshoot at 1.
    if (total < 1) return -1.0f;
    return std::clamp(static_cast<float>(counters.voicesMixed.load()) / static_cast<float>(total), 0.0f, 1.0f);
}

bool FooterShowsEscToStopExport(const AppState& state) {
    return state.exportRunning.load(std::memory_order_acquire) && !state.exportDone.load(std::memory_order_acquire);
}

FooterRight PlaceFooterRight(float x0, float width, float summaryWidth, float escWidth) {
    FooterRight r;
    // Example: x0 0, width 1000 and summary width 180.2 give 1000 - 14 - 181 = 805; an Esc width
    // of 70 gives 805 - 24 - 70 = 711.
    r.summaryX = x0 + width - 14.0f - std::ceil(summaryWidth);
    r.escX = r.summaryX - 24.0f - std::ceil(escWidth);
    return r;
}

// Integer division rounds down: k 0 gives 60, k 3 gives 60 + 585/7 = 143, k 7 gives 255.
int FooterSpinnerDotAlpha(int k) { return 60 + 195 * k / 7; }

}  // namespace korvel
