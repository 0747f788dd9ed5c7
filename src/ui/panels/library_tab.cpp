// The library tab.
//
// [SECTION] Tab state, notices, order and counts
// [SECTION] Spectral coverage
// [SECTION] Dropped folders, selection and the enabled boxes
// [SECTION] Drawing: coverage column, scan and queue cards
// [SECTION] Drawing: palette rows
// [SECTION] Drawing: the tab
#include "ui/panels/library_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "app/ui_layout.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "library/palettes.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/panels/missing_sources_card.h"
#include "ui/panels/palette_menu.h"
#include "ui/panels/save_palette_mode.h"
#include "app/frame/style.h"
#include "ui/panels/panel_look.h"
#include "ui/timeline/text_fit.h"

namespace korvel {

// ---------------------------------------------------------------------------
// [SECTION] Tab state, notices, order and counts
// ---------------------------------------------------------------------------

LibraryTabState LibraryTab;
// Each part is checked before it is called in DrawLibraryTab, so any of them can be left empty: an
// empty save-mode part leaves the plain header, list or footer in place, an empty missing-sources
// part skips that card, and an empty enter-save part keeps Save Palette disabled.
LibraryTabParts LibraryTabHooks{DrawMissingSourcesCard, RequestSavePaletteMode, DrawSavePaletteHeader,
                                DrawSavePaletteList, DrawSavePaletteFooter};

namespace {

// Removes every trailing '/', so "Sounds/Rain//" becomes "Sounds/Rain", and a path made only of
// slashes becomes empty.
std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Any count other than exactly one takes the "s", so 0 reads "0 files".
const char* Plural(std::int64_t n) { return n == 1 ? "" : "s"; }

ImU32 Alpha(std::uint32_t color, int alpha) { return panels::Col(ColorWithAlpha(color, alpha)); }

}  // namespace

// The text is cut to the buffer's size minus one byte and is always terminated. The stamp starts
// the kLibraryNoticeSeconds period after which DrawLibraryTab clears the notice.
void SetLibraryTabNotice(const std::string& text) {
    const std::size_t n = std::min(text.size(), sizeof LibraryTab.notice - 1);
    std::memcpy(LibraryTab.notice, text.data(), n);
    LibraryTab.notice[n] = '\0';
    LibraryTab.noticeTime = UiClockSeconds();
}

namespace {

// A byte-wise comparison that ignores case. tolower gets each byte as unsigned char, which keeps
// bytes above 127 in its valid range. When one name is a prefix of the other, the shorter one
// comes first ("Rain" before "rain drops"). Names that differ only in case are not before each
// other, so std::sort leaves their relative order unspecified.
bool NameBefore(const std::string& x, const std::string& y) {
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int cx = std::tolower(static_cast<unsigned char>(x[i]));
        const int cy = std::tolower(static_cast<unsigned char>(y[i]));
        if (cx != cy) return cx < cy;
    }
    return x.size() < y.size();
}

}  // namespace

// Reads the global SoundLibrary with no range check, so both indices must be valid palette
// indices.
bool CompareLibraryNames(std::int32_t a, std::int32_t b) {
    const auto& palettes = SoundLibrary.palettes;
    return NameBefore(palettes[static_cast<std::size_t>(a)].name, palettes[static_cast<std::size_t>(b)].name);
}

// Sorts indices, not palettes, so each index stays the palette's position in library.palettes and
// can still serve as the selection key. For example, names ["wind", "Rain", "birds"] give the
// order [2, 1, 0].
std::vector<std::int32_t> LibraryDisplayOrder(const Library& library) {
    std::vector<std::int32_t> order(library.palettes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    std::sort(order.begin(), order.end(), [&library](std::int32_t a, std::int32_t b) {
        return NameBefore(library.palettes[static_cast<std::size_t>(a)].name,
                          library.palettes[static_cast<std::size_t>(b)].name);
    });
    return order;
}

// One line per reason, each only for a positive count. For example, (1, 0, 3) gives "1 file
// skipped (unsupported format)" and "FLAC and Ogg are not indexed (3 files)".
std::vector<std::string> SkippedFileNotices(std::int64_t unsupported, std::int64_t tooShort, std::int64_t notIndexed) {
    std::vector<std::string> lines;
    char text[96];
    if (unsupported > 0) {
        std::snprintf(text, sizeof text, "%lld file%s skipped (unsupported format)",
                      static_cast<long long>(unsupported), Plural(unsupported));
        lines.emplace_back(text);
    }
    if (tooShort > 0) {
        std::snprintf(text, sizeof text, "%lld file%s skipped (too short to analyse)", static_cast<long long>(tooShort),
                      Plural(tooShort));
        lines.emplace_back(text);
    }
    if (notIndexed > 0) {
        std::snprintf(text, sizeof text, "FLAC and Ogg are not indexed (%lld file%s)", static_cast<long long>(notIndexed),
                      Plural(notIndexed));
        lines.emplace_back(text);
    }
    return lines;
}

// Groups thousands by hand. For example, 45012 prints "45,012 files" and 1234567 prints "1,234,567
// files". Counts below 1000, negative ones included, print as they are.
std::string FormatLibraryFileCount(std::int64_t count) {
    char text[48];
    if (count < 1000)
        std::snprintf(text, sizeof text, "%d files", static_cast<int>(count));
    else if (count < 1000000)
        std::snprintf(text, sizeof text, "%d,%03d files", static_cast<int>(count / 1000), static_cast<int>(count % 1000));
    else
        std::snprintf(text, sizeof text, "%d,%03d,%03d files", static_cast<int>(count / 1000000),
                      static_cast<int>(count / 1000 % 1000), static_cast<int>(count % 1000));
    return text;
}

// ---------------------------------------------------------------------------
// [SECTION] Spectral coverage
// ---------------------------------------------------------------------------

std::uint64_t CoverageSignature(const Library& library) {
    // Only the palette count and, for each palette, its folder's hash, its file count and its
    // enabled flag feed the signature. A change to anything else leaves the cached coverage as it
    // is.
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    // Folds one value into h with a shift-xor step followed by a multiply, so the order of the
    // values matters.
    const auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    };
    mix(library.palettes.size());
    for (const Palette& palette : library.palettes) {
        mix(std::hash<std::string>{}(palette.folder));
        mix(palette.files.size());
        mix(palette.enabled ? 1 : 2);
    }
    return h;
}

// Returns true only when it recomputed. The first call always computes, because computed starts
// false. Later calls return false at once while the signature matches.
bool UpdateSpectralCoverage(SpectralCoverage& coverage, const Library& library) {
    const std::uint64_t signature = CoverageSignature(library);
    if (coverage.computed && signature == coverage.signature) return false;
    coverage.signature = signature;
    coverage.computed = true;
    // sums gathers only enabled palettes whose folder is present. paletteBands gets a row for
    // every palette, so a disabled row still draws its own shape.
    std::array<double, 5> sums{};
    coverage.palettes = 0;
    coverage.files = 0;
    // Each row restarts at zeros. A palette with no files keeps them, because the continue below
    // skips its scaling.
    coverage.paletteBands.assign(library.palettes.size(), {});
    for (std::size_t p = 0; p < library.palettes.size(); ++p) {
        const Palette& palette = library.palettes[p];
        std::array<double, 5> own{};
        for (const LibraryFile& file : palette.files)
            for (int i = 0; i < 5; ++i) own[i] += file.bandEnergies[i];
        if (palette.enabled && !palette.folderMissing) {
            ++coverage.palettes;
            coverage.files += static_cast<std::int32_t>(palette.files.size());
            for (int i = 0; i < 5; ++i) sums[i] += own[i];
        }
        // The row's bars: averages over the palette's files, scaled to
        // their largest (left as they are when that is not positive).
        auto& bars = coverage.paletteBands[p];
        if (palette.files.empty()) continue;
        const double count = static_cast<double>(palette.files.size());
        double largest = 0.0;
        // For example, averages [2, 4, 1, 0, 0] have a largest of 4 and give bars [0.5, 1, 0.25,
        // 0, 0]. When the largest is not positive, the raw averages are kept.
        for (int i = 0; i < 5; ++i) largest = std::max(largest, own[i] / count);
        for (int i = 0; i < 5; ++i)
            bars[i] = static_cast<float>(largest > 0.0 ? own[i] / count / largest : own[i] / count);
    }
    // The column is scaled to its largest band: sums [10, 20, 5, 0, 0] give [0.5, 1, 0.25, 0, 0].
    // With no counted palette, or all-zero sums, every band is 0.
    const double largest = *std::max_element(sums.begin(), sums.end());
    for (int i = 0; i < 5; ++i) coverage.bands[i] = largest > 0.0 ? static_cast<float>(sums[i] / largest) : 0.0f;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Dropped folders, selection and the enabled boxes
// ---------------------------------------------------------------------------

void TakeDroppedFolders(AppState& state, Library& library) {
    // Each dropped path loses its trailing slashes before it is scanned or queued. The list is
    // cleared afterwards, so each drop is taken once.
    for (const std::string& dropped : state.dropState.droppedFolderPaths)
        ScanOrQueueFolder(library, {WithoutTrailingSlashes(dropped), true, -1}, false);
    state.dropState.droppedFolderPaths.clear();
}

// Shift is tested first, so Shift with Ctrl still extends the selection. The extension walks the
// display order, so the range follows the rows as they appear on screen, not the palettes' storage
// order.
void ClickLibraryRow(AppState& state, std::int32_t index, bool shift, bool toggle,
                     const std::vector<std::int32_t>& order) {
    if (shift) {
        state.ExtendLibrarySelection(index, order);
    } else if (toggle) {
        // erase returns 0 when the index was absent, which makes the row's state flip: a selected
        // row is removed, an unselected one is added. The anchor moves to the clicked row either
        // way.
        if (!state.librarySelection.erase(index)) state.librarySelection.insert(index);
        state.librarySelectionAnchor = index;
    } else {
        state.SelectLibraryEntry(index);
    }
}

// Fails for an out-of-range index or when the project may not be edited. If the row belongs to a
// selection of two or more, every selected palette takes the same state. For example, with {1, 3,
// 4} selected, unticking row 3 turns all three off, while unticking row 2 changes only row 2.
bool SetPaletteEnabledFromRow(AppState& state, Library& library, std::int32_t index, bool enabled) {
    if (index < 0 || index >= static_cast<std::int32_t>(library.palettes.size()) || !UiMayEditProject(state))
        return false;
    library.palettes[static_cast<std::size_t>(index)].enabled = enabled;
    if (state.librarySelection.count(index) && state.librarySelection.size() > 1)
        for (std::int32_t i : state.librarySelection)
            if (i >= 0 && i < static_cast<std::int32_t>(library.palettes.size()))
                library.palettes[static_cast<std::size_t>(i)].enabled = enabled;
    // The keyword index is marked dirty on every successful change, because the set of enabled
    // palettes changed.
    library.keywordIndex.dirty = true;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing: coverage column, scan and queue cards
// ---------------------------------------------------------------------------

namespace {

// The scale at which `width` (at the font size) fits `room`, at most 1.
float ScaleToFit(float width, float room) { return width > room && width > 0.0f ? room / width : 1.0f; }

// The largest scale at which labels centred under bars `pitch` apart keep a
// small space between neighbours.
float LabelScale(const std::array<float, 5>& widths, float barPitch) {
    // For each pair of neighbours, half the sum of their widths is the distance their centres
    // need. That distance must fit the pitch minus 3 px. For example, widths 20 and 24 at pitch 19
    // need 22 but have 16, so the scale is 16/22, about 0.73. The smallest pair scale wins.
    constexpr float kSpace = 3.0f;
    float scale = 1.0f;
    for (std::size_t i = 0; i + 1 < widths.size(); ++i)
        scale = std::min(scale, ScaleToFit((widths[i] + widths[i + 1]) / 2.0f, barPitch - kSpace));
    return scale;
}

}  // namespace

// Measuring goes through measure, so the fit depends only on the widths it returns. If the
// one-line title would shrink below kCoverageMinTextScale, it wraps into two words scaled to the
// wider word. The band labels fall back to initials under the same rule.
CoverageTextFit FitCoverageText(float columnWidth, float barPitch, const std::function<float(const char*)>& measure) {
    CoverageTextFit fit;
    fit.titleScale = ScaleToFit(measure("SPECTRAL COVERAGE"), columnWidth);
    if (fit.titleScale < kCoverageMinTextScale) {
        fit.titleWrapped = true;
        // The wrapped title's scale is kept even when it is still under the minimum.
        fit.titleScale = ScaleToFit(std::max(measure("SPECTRAL"), measure("COVERAGE")), columnWidth);
    }
    const std::array<float, 5> words{measure("Sub"), measure("Low"), measure("Mid"), measure("High"), measure("Air")};
    fit.labelScale = LabelScale(words, barPitch);
    if (fit.labelScale < kCoverageMinTextScale) {
        fit.labelInitials = true;
        const std::array<float, 5> initials{measure("S"), measure("L"), measure("M"), measure("H"), measure("A")};
        fit.labelScale = LabelScale(initials, barPitch);
    }
    return fit;
}

namespace {

// Measured once per frame under the tab's small font in DrawLibraryTab and handed to the coverage
// column. footer is the height that every area above the footer leaves free.
struct TabMetrics {
    float fontSize = 0.0f;
    float frameHeight = 0.0f;
    float footer = 0.0f;
    float topAreaHeight = 0.0f;
    float panelWidth = 0.0f;
};

void DrawCoverageColumn(ImDrawList* draw, const Library& library, const SpectralCoverage& coverage,
                        const TabMetrics& m, float columnWidth) {
    const ImVec2 origin = ImGui::GetWindowPos();
    const float y0 = ImGui::GetCursorPosY();
    const float F = m.fontSize;
    // A gap of 3% of the column, at least 1.5 px. Each bar is a fifth of what the four gaps leave,
    // at least 4 px. For example, a 100 px column gives a gap of 3, a bar of (100 - 12) / 5 = 17.6
    // and a pitch of 20.6.
    const float gap = std::max(1.5f, 0.03f * columnWidth);
    const float bar = std::max(4.0f, (columnWidth - 4.0f * gap) / 5.0f);
    const float pitch = bar + gap;
    const CoverageTextFit fit =
        FitCoverageText(columnWidth, pitch, [](const char* text) { return ImGui::CalcTextSize(text).x; });
    ImFont* font = ImGui::GetFont();
    // Everything in the column goes straight to the draw list in window coordinates and adds no
    // items. The cursor stays at y0, and DrawLibraryTab places the list beside the column with
    // SetCursorPos.
    const ImVec2 titleAt(origin.x + 16.0f, origin.y + y0);
    const float titleSize = F * fit.titleScale;
    // Clipped to the column: the list starts right after it.
    draw->PushClipRect(ImVec2(titleAt.x, titleAt.y), ImVec2(titleAt.x + columnWidth, titleAt.y + 2.0f * F), true);
    if (fit.titleWrapped) {
        draw->AddText(font, titleSize, titleAt, panels::Col(ThemePalette.textSecondary), "SPECTRAL");
        draw->AddText(font, titleSize, ImVec2(titleAt.x, titleAt.y + titleSize),
                      panels::Col(ThemePalette.textSecondary), "COVERAGE");
    } else {
        draw->AddText(font, titleSize, titleAt, panels::Col(ThemePalette.textSecondary), "SPECTRAL COVERAGE");
    }
    draw->PopClipRect();
    const float secondLine = fit.titleWrapped ? titleSize : 0.0f;
    // The bars start below the title (a further line when it wraps). They fill down to the footer,
    // minus 2.6F for the labels and the summary line below them, and are never shorter than 1.5F.
    const float top = y0 + 1.6f * F + secondLine;
    const float height = std::max(1.5f * F, m.topAreaHeight - y0 - m.footer - 1.6f * F - 2.6f * F - secondLine);
    const float base = top + height;
    const bool any = !library.palettes.empty();
    static const char* const kWords[] = {"Sub", "Low", "Mid", "High", "Air"};
    static const char* const kInitials[] = {"S", "L", "M", "H", "A"};
    const char* const* kLabels = fit.labelInitials ? kInitials : kWords;
    const float labelSize = F * fit.labelScale;
    for (int i = 0; i < 5; ++i) {
        const float x = origin.x + 16.0f + static_cast<float>(i) * pitch;
        const float value = coverage.bands[i];
        float h = height * value;
        // A nonzero band is at least 2 px tall, so a small share stays visible. With no palettes
        // the bars are drawn at alpha 40, not 200.
        if (value > 0.0f && any) h = std::max(h, 2.0f);
        const std::uint32_t color = ColorWithAlpha(GetWeightColor(0.1f + 0.2f * static_cast<float>(i)), any ? 200 : 40);
        draw->AddRectFilled(ImVec2(x, origin.y + base - h), ImVec2(x + bar, origin.y + base), panels::Col(color), 2.0f);
        const float labelWidth = font->CalcTextSizeA(labelSize, FLT_MAX, 0.0f, kLabels[i]).x;
        draw->AddText(font, labelSize, ImVec2(x + (bar - labelWidth) / 2.0f, origin.y + base + 0.15f * F),
                      panels::Col(ThemePalette.textMuted), kLabels[i]);
    }
    // The "files · palettes" summary counts only what the coverage counted: enabled palettes whose
    // folder is present.
    if (any) {
        char text[96];
        std::snprintf(text, sizeof text, "%d files \xC2\xB7 %d palette%s", coverage.files, coverage.palettes,
                      Plural(coverage.palettes));
        draw->AddText(ImVec2(origin.x + 16.0f, origin.y + base + 0.15f * F + 1.3f * F),
                      panels::Col(ThemePalette.textMuted), text);
    }
}

// The card is 2.6F tall like a palette row. Its border pulses, with alpha running from 40 to 75 as
// the sine swings.
void DrawScanCard(ImDrawList* draw, Library& library, float width, float F) {
    const float R = 2.6f * F;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + width, a.y + R);
    const float midY = (a.y + b.y) / 2.0f;
    const float t = static_cast<float>(UiClockSeconds());
    ImGui::PushID("##scancard");
    draw->AddRectFilled(a, b, panels::Col(ThemePalette.inspectorBg), 4.0f);
    const int pulse = static_cast<int>(40.0f + 35.0f * (0.5f + 0.5f * std::sin(2.5f * t)));
    draw->AddRect(a, b, Alpha(ThemePalette.textSecondary, pulse), 4.0f);

    const float boxSize = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(a.x + 0.6f * F, midY - boxSize / 2.0f));
    // A disabled checkbox fills the place of a row's enabled box. Its right edge is where the
    // animated bars start.
    bool unchecked = false;
    ImGui::BeginDisabled();
    ImGui::Checkbox("##scen", &unchecked);
    ImGui::EndDisabled();
    const float barsLeft = ImGui::GetItemRectMax().x + 0.45f * F;
    for (int i = 0; i < 5; ++i) {
        const float fi = static_cast<float>(i);
        // Two sines, weighted 0.35 and 0.65, keep each bar between 2 and 12 px tall and out of
        // step with its neighbours.
        const float h = 2.0f + 10.0f * (0.35f * (0.5f + 0.5f * std::sin(2.21f * fi + 6.8f * t)) +
                                        0.65f * (0.5f + 0.5f * std::sin(4.5f * t + 1.3f * fi)));
        // Taking away the floor wraps the hue into [0, 1).
        float hue = 0.25f * fi + 0.5f * (0.5f + 0.5f * std::sin(0.8f * fi + 0.9f * t));
        hue -= std::floor(hue);
        const float x = barsLeft + 6.0f * fi;
        draw->AddRectFilled(ImVec2(x, midY + 6.0f - h), ImVec2(x + 4.0f, midY + 6.0f),
                            panels::Col(ColorWithAlpha(GetWeightColor(hue), 180)), 1.0f);
    }

    // The cancel button sits 0.45F + 18 px in from the right edge. The counts, the progress bar
    // and the folder name are laid out leftwards from it.
    const float cancelLeft = b.x - (0.45f * F + 18.0f);
    ImGui::SetCursorScreenPos(ImVec2(cancelLeft, midY - F / 2.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    PushDimmedButtonColors();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 0.0f));
    // The press only stores false into library.scanning. The card disappears on a later frame,
    // once DrawLibraryTab reads the flag as false.
    if (ImGui::SmallButton((std::string(panels::icon::kClose) + "##scancancel").c_str())) library.scanning.store(false);
    ImGui::PopStyleVar();
    PopColors2();
    ImGui::PopStyleColor();

    char counts[48];
    std::snprintf(counts, sizeof counts, "%d / %d", library.scanFilesDone.load(), library.scanFilesTotal.load());
    const float countsRight = cancelLeft - 0.6f * F;
    const float countsLeft = countsRight - ImGui::CalcTextSize(counts).x;
    draw->AddText(ImVec2(countsLeft, midY - F / 2.0f), Alpha(ThemePalette.textMuted, 100), counts);
    // An 80 px track left of the counts. Its filled part is the progress clamped to [0, 1], so
    // 0.25 fills 20 px.
    const float barRight = countsLeft - 0.6f * F;
    const float barLeft = barRight - 80.0f;
    draw->AddRectFilled(ImVec2(barLeft, midY - 1.5f), ImVec2(barRight, midY + 1.5f), Alpha(ThemePalette.surfaceHover, 120));
    const float progress = std::clamp(library.scanProgress.load(), 0.0f, 1.0f);
    draw->AddRectFilled(ImVec2(barLeft, midY - 1.5f), ImVec2(barLeft + 80.0f * progress, midY + 1.5f),
                        Alpha(ThemePalette.textSecondary, 200));

    // A copy of the same size, taken under scanStatusMutex. The last byte is then forced to a
    // terminator, so drawing never reads past the copy.
    char folderName[sizeof library.scanFolderName];
    {
        // The scan thread writes the name while it runs.
        std::lock_guard<std::mutex> hold(library.scanStatusMutex);
        std::memcpy(folderName, library.scanFolderName, sizeof folderName);
    }
    folderName[sizeof folderName - 1] = '\0';
    // The name starts after the five animated bars (5 × 6 px) and a gap. It is drawn only when
    // room is left before the progress bar, and is clipped to that room.
    const float nameLeft = barsLeft + 6.0f * 5.0f + 0.45f * F;
    if (barLeft - 0.45f * F > nameLeft) {
        draw->PushClipRect(ImVec2(nameLeft, a.y), ImVec2(barLeft - 0.45f * F, b.y), true);
        draw->AddText(ImVec2(nameLeft, midY - F / 2.0f), panels::Col(ThemePalette.textSecondary), folderName);
        draw->PopClipRect();
    }
    ImGui::PopID();
    // The cursor goes back to the card's corner, and the Dummy reserves its height. Taking away
    // ItemSpacing.y makes the next card start R + 0.25F lower: at F = 13, that is 37.05 px.
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(width, R + 0.25f * F - ImGui::GetStyle().ItemSpacing.y));
}

// One card per queued folder; false when one was removed (the rest wait
// for the next frame).
bool DrawQueuedCards(ImDrawList* draw, Library& library, float width, float F) {
    const float R = 2.6f * F;
    for (std::size_t i = 0; i < library.folderQueueNames.size(); ++i) {
        ImGui::PushID(5000 + static_cast<int>(i));
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const ImVec2 b(a.x + width, a.y + R);
        const float midY = (a.y + b.y) / 2.0f;
        draw->AddRectFilled(a, b, panels::Col(ThemePalette.barBg), 4.0f);
        draw->AddRect(a, b, Alpha(ThemePalette.textMuted, 30), 4.0f);
        const float boxSize = ImGui::GetFrameHeight();
        ImGui::SetCursorScreenPos(ImVec2(a.x + 0.6f * F, midY - boxSize / 2.0f));
        bool unchecked = false;
        ImGui::BeginDisabled();
        ImGui::Checkbox("##qchk", &unchecked);
        ImGui::EndDisabled();
        const float barsLeft = ImGui::GetItemRectMax().x + 0.45f * F;
        // Five flat placeholder bars where a scanned palette would show its spectrum.
        for (int k = 0; k < 5; ++k) {
            const float x = barsLeft + 6.0f * static_cast<float>(k);
            draw->AddRectFilled(ImVec2(x, midY + 3.0f), ImVec2(x + 4.0f, midY + 6.0f), Alpha(ThemePalette.textMuted, 50));
        }
        const float removeLeft = b.x - (0.45f * F + 18.0f);
        ImGui::SetCursorScreenPos(ImVec2(removeLeft, midY - F / 2.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2.0f, 0.0f));
        const bool removed = ImGui::SmallButton((std::string(panels::icon::kClose) + "##qrm").c_str());
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
        const float queuedLeft = removeLeft - 0.6f * F - ImGui::CalcTextSize("queued").x;
        draw->AddText(ImVec2(queuedLeft, midY - F / 2.0f), Alpha(ThemePalette.textMuted, 70), "queued");
        const float nameLeft = barsLeft + 30.0f + 0.45f * F;
        if (queuedLeft - 0.45f * F > nameLeft) {
            draw->PushClipRect(ImVec2(nameLeft, a.y), ImVec2(queuedLeft - 0.45f * F, b.y), true);
            draw->AddText(ImVec2(nameLeft, midY - F / 2.0f), Alpha(ThemePalette.textMuted, 120),
                          library.folderQueueNames[i].c_str());
            draw->PopClipRect();
        }
        ImGui::SetCursorScreenPos(a);
        ImGui::Dummy(ImVec2(width, R + 0.25f * F - ImGui::GetStyle().ItemSpacing.y));
        ImGui::PopID();
        // The name and, when the queue is that long, the queue entry at the same index are
        // removed. The loop stops right away because the vectors have shifted under i. The
        // remaining cards are drawn on the next frame.
        if (removed) {
            library.folderQueueNames.erase(library.folderQueueNames.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < library.folderQueue.size())
                library.folderQueue.erase(library.folderQueue.begin() + static_cast<std::ptrdiff_t>(i));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing: palette rows
// ---------------------------------------------------------------------------

// A row's text cut to whole characters and "…" rather than mid-letter by
// the row's clip.
std::string FitRowText(std::string_view text, float width) {
    return FitPrefix(text, [width](std::string_view shown) {
        return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x <= width;
    });
}

// Each ", " pair becomes the separator string written below, with the space after the comma
// skipped by ++i. Any other byte is copied as it is. For example, "rain, wind,hail" keeps
// "wind,hail" together.
std::string KeywordLine(const std::string& keywords) {
    std::string line;
    line.reserve(keywords.size() + 8);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (keywords.compare(i, 2, ", ") == 0) {
            line += " \xC2\xB7 ";
            ++i;
        } else {
            line += keywords[i];
        }
    }
    return line;
}

void DrawPaletteRow(ImDrawList* draw, AppState& state, Library& library, std::int32_t index, float width, float F,
                    bool mayEdit, const ImVec2& listMin, const ImVec2& listMax) {
    Palette& palette = library.palettes[static_cast<std::size_t>(index)];
    const ImGuiIO& io = ImGui::GetIO();
    const float R = 2.6f * F;
    ImGui::PushID(index);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + width, a.y + R);
    const float midY = (a.y + b.y) / 2.0f;
    // A present row is enabled with its folder found. It alone gets full-strength spectrum, count
    // and badge colours.
    const bool present = palette.enabled && !palette.folderMissing;
    const float line1 = a.y + 0.26f * F;
    const float line2 = line1 + 1.08f * F;

    // A missing folder gets a fixed dark fill. Selection then adds a translucent white layer on
    // top.
    draw->AddRectFilled(a, b, palette.folderMissing ? IM_COL32(40, 30, 22, 255) : panels::Col(ThemePalette.inspectorBg), 4.0f);
    if (state.librarySelection.count(index)) draw->AddRectFilled(a, b, IM_COL32(255, 255, 255, 18), 4.0f);

    // Left control.
    const float left = a.x + 0.6f * F;
    float spectrumLeft = left;
    // A missing folder shows a warning "!" in place of the box, so it cannot be toggled from the
    // row.
    if (palette.folderMissing) {
        draw->AddText(ImVec2(left + 2.0f, midY - F / 2.0f), panels::Col(ThemePalette.warning), "!");
        spectrumLeft = left + 2.0f + ImGui::CalcTextSize("!").x + 0.45f * F;
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1.0f, 1.0f));
        ImGui::SetCursorScreenPos(ImVec2(left, midY - (F + 2.0f) / 2.0f));
        bool enabled = palette.enabled;
        ImGui::BeginDisabled(!mayEdit);
        // Goes through SetPaletteEnabledFromRow, so a tick on a selected row changes the whole
        // multi-selection.
        if (ImGui::Checkbox("##en", &enabled)) SetPaletteEnabledFromRow(state, library, index, enabled);
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        spectrumLeft = ImGui::GetItemRectMax().x + 0.45f * F;
    }

    // Mini spectrum from the averages cached with the coverage.
    const auto& bands = LibraryTab.coverage.paletteBands;
    // An index beyond the cached rows draws flat 1.5 px bars rather than reading past the vector.
    const std::array<float, 5> values =
        static_cast<std::size_t>(index) < bands.size() ? bands[static_cast<std::size_t>(index)] : std::array<float, 5>{};
    for (int i = 0; i < 5; ++i) {
        const float x = spectrumLeft + 5.5f * static_cast<float>(i);
        // Bars are 4 px wide, 5.5 px apart, and from 1.5 to 14 px tall. Their colours run from
        // weight 0 to weight 1 across the five bands.
        const float h = std::max(1.5f, 14.0f * values[i]);
        const float base = midY + 7.0f;
        draw->AddRectFilled(ImVec2(x, base - h), ImVec2(x + 4.0f, base),
                            panels::Col(ColorWithAlpha(GetWeightColor(static_cast<float>(i) / 4.0f), present ? 180 : 80)),
                            1.0f);
    }

    // File count, right-aligned on the first line.
    const std::string count = FormatLibraryFileCount(static_cast<std::int64_t>(palette.files.size()));
    // The count ends 2 px left of the context button, which is F + 4 wide at 0.45F from the right
    // edge.
    const float countRight = b.x - (0.45f * F + F + 6.0f);
    const float countLeft = countRight - ImGui::CalcTextSize(count.c_str()).x;
    draw->AddText(ImVec2(countLeft, line1),
                  present ? panels::Col(ThemePalette.textMuted) : Alpha(ThemePalette.textMuted, 140), count.c_str());
    // The channel-layout tooltip appears only over the count, and only when no popup is open and
    // the window is hovered.
    if (!palette.layoutSummary.empty() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
        ImGui::IsMouseHoveringRect(ImVec2(countLeft, line1), ImVec2(countRight, line1 + F)) &&
        ImGui::IsWindowHovered()) {
        ShowTooltip("Channel layouts\n%s", palette.layoutSummary.c_str());
    }

    // Name (or the rename field), badge and keywords.
    const float nameLeft = spectrumLeft + 0.6f * F + 27.0f;
    // At least 30 px of name stays visible even when the count crowds the row.
    const float clipRight = std::max(nameLeft + 30.0f, countLeft - 0.4f * F);
    // While this row is being renamed, the field takes the name's place. The list scrolls to keep
    // it centred for as long as paletteRenameFocus is set.
    if (state.renamingPaletteIndex == index) {
        ImGui::SetCursorScreenPos(ImVec2(nameLeft, line1 - 2.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, 1.0f));
        ImGui::BeginDisabled(!mayEdit);
        DrawPaletteRenameField(index, clipRight - nameLeft);
        ImGui::EndDisabled();
        ImGui::PopStyleVar();
        if (state.paletteRenameFocus) ImGui::SetScrollHereY(0.5f);
    } else {
        // A missing folder's warning colour wins over the enabled and disabled colours.
        const ImU32 nameColor = palette.folderMissing ? panels::Col(ThemePalette.warning)
                                : palette.enabled     ? panels::Col(ThemePalette.textPrimary)
                                                      : Alpha(ThemePalette.textMuted, 140);
        const std::string name = FitRowText(palette.name, clipRight - nameLeft);
        draw->AddText(ImVec2(nameLeft, line1), nameColor, name.c_str());
        // The PALETTE badge is drawn only when it fits whole before the clip edge. It is never
        // cut.
        if (palette.savedPalette) {
            const float badgeLeft = nameLeft + ImGui::CalcTextSize(name.c_str()).x + 0.35f * F;
            if (badgeLeft + ImGui::CalcTextSize("PALETTE").x <= clipRight)
                draw->AddText(ImVec2(badgeLeft, line1), Alpha(ThemePalette.positive, present ? 200 : 105), "PALETTE");
        }
    }
    // The keyword summary is fitted to the same width as the name, on the second line.
    if (!palette.keywordSummary.empty()) {
        const std::string line = FitRowText(KeywordLine(palette.keywordSummary), clipRight - nameLeft);
        draw->AddText(ImVec2(nameLeft, line2), Alpha(ThemePalette.textMuted, 140), line.c_str());
    }

    // Context button while the pointer is over the row or its menu is open.
    // Pressing the button makes it the active item, which blocks the plain
    // window hover; it must still be drawn on the release frame to open the menu.
    const bool inRow = ImGui::IsMouseHoveringRect(a, b) &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (inRow || ImGui::IsPopupOpen("##libctx")) {
        const float x = b.x - 0.45f * F - (F + 4.0f);
        ImGui::SetCursorScreenPos(ImVec2(x, midY - F / 2.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        PushDimmedButtonColors();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
        if (ImGui::Button((std::string(panels::icon::kEllipsis) + "##ctx").c_str())) ImGui::OpenPopup("##libctx");
        ImGui::PopStyleVar();
        PopColors2();
        ImGui::PopStyleColor();
    }
    // Called for every row, not only hovered ones, so a menu that is open stays open after the
    // pointer leaves. The popup's id lies under PushID(index), so each row has its own.
    ShowPaletteContextMenu(index);

    // A click on the row itself, not on one of its controls.
    if (io.MouseClicked[0] && ImGui::IsMouseHoveringRect(a, b) && io.MousePos.y >= listMin.y &&
        io.MousePos.y < listMax.y && ImGui::IsWindowHovered() && !ImGui::IsAnyItemHovered() &&
        !ImGui::IsAnyItemActive()) {
        // Ctrl, or Super, toggles the row in the selection.
        ClickLibraryRow(state, index, io.KeyShift, io.KeySuper || io.KeyCtrl, LibraryTab.displayOrder);
    }

    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy(ImVec2(width, R + 0.25f * F - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PopID();
}

// The title is measured in the medium font when there is one. The block is centred in the whole
// panel's height, but never starts above the list's cursor.
void DrawEmptyState(float contentWidth, float panelTop, float panelHeight) {
    const AppState& state = GlobalAppState;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* medium = state.fonts.mediumFont;
    const char* title = "No palettes yet.";
    const char* line2 = "Drop a folder here, or use Scan Folder,";
    const char* line3 = "to index your sounds.";
    if (medium != nullptr) ImGui::PushFont(medium);
    const ImVec2 titleSize = ImGui::CalcTextSize(title);
    const float titleHeight = ImGui::GetFontSize();
    if (medium != nullptr) ImGui::PopFont();
    const float lineHeight = ImGui::GetFontSize();
    const float block = titleHeight + 4.0f + 2.0f * lineHeight;
    const ImVec2 listPos = ImGui::GetCursorScreenPos();
    // Centred vertically in the panel, horizontally on the content width.
    const float top = std::max(listPos.y, panelTop + (panelHeight - block) / 2.0f);
    const float centre = ImGui::GetWindowPos().x + contentWidth / 2.0f;
    if (medium != nullptr) ImGui::PushFont(medium);
    draw->AddText(ImVec2(centre - titleSize.x / 2.0f, top), panels::Col(ThemePalette.textSecondary), title);
    if (medium != nullptr) ImGui::PopFont();
    const float y2 = top + titleHeight + 4.0f;
    draw->AddText(ImVec2(centre - ImGui::CalcTextSize(line2).x / 2.0f, y2), panels::Col(ThemePalette.textMuted), line2);
    draw->AddText(ImVec2(centre - ImGui::CalcTextSize(line3).x / 2.0f, y2 + lineHeight),
                  panels::Col(ThemePalette.textMuted), line3);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Drawing: the tab
// ---------------------------------------------------------------------------

void DrawLibraryTab(ImDrawList* /*drawList*/, const UILayout& layout) {
    AppState& state = GlobalAppState;
    Library& library = SoundLibrary;
    LibraryTabState& tab = LibraryTab;
    // Cleared at the start of every frame.
    tab.anyMenuOpen = false;
    // Last frame's "Save Palette" press: the whole of this frame draws the
    // mode it leads to.
    if (!state.savePaletteMode) TakeSavePaletteRequest();

    if (!panels::BeginTabPanel("##library_panel", layout.panelWidth, layout.topAreaHeight)) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const DropState& drop = state.dropState;
    // An accent border marks the panel as a drop target while a folder hovers, except in save
    // mode.
    if ((drop.hoverFolder || drop.dropOverLibrary) && !state.savePaletteMode)
        draw->AddRect(ImVec2(origin.x + 3.0f, origin.y + 3.0f),
                      ImVec2(origin.x + layout.panelWidth - 3.0f, origin.y + layout.topAreaHeight - 3.0f),
                      Alpha(ThemePalette.accent, 180), 6.0f, 0, 2.0f);

    // The width inside the panel's 16 px margins.
    const float w = layout.panelWidth - 32.0f;
    ImFont* small = state.fonts.smallFont;
    if (small != nullptr) ImGui::PushFont(small);
    TabMetrics m;
    m.fontSize = ImGui::GetFontSize();
    m.frameHeight = ImGui::GetFrameHeight();
    m.footer = m.frameHeight + 0.6f * m.fontSize;
    m.topAreaHeight = layout.topAreaHeight;
    m.panelWidth = layout.panelWidth;
    const float F = m.fontSize;
    const bool mayEdit = UiMayEditProject(state);

    // A rename index left past the end by a removed palette is dropped before any row reads it.
    if (state.renamingPaletteIndex >= static_cast<std::int32_t>(library.palettes.size())) state.renamingPaletteIndex = -1;

    // Header, or the save mode's own.
    if (state.savePaletteMode && LibraryTabHooks.drawSaveHeader) {
        LibraryTabHooks.drawSaveHeader();
    } else {
        draw->AddText(ImVec2(origin.x + 16.0f, origin.y + 10.0f), panels::Col(ThemePalette.textSecondary), "LIBRARY");
        ImGui::SetCursorPos(ImVec2(16.0f, 30.0f));

        // Drops and the Add Folder request are taken only outside save mode. Dropped paths wait in
        // the list until the mode ends.
        TakeDroppedFolders(state, library);
        // Set by the footer button on an earlier frame. A folder picked while a scan is running is
        // not scanned.
        if (tab.addFolderRequested) {
            tab.addFolderRequested = false;
            if (state.platformHooks.pickFolder) {
                const std::string picked = state.platformHooks.pickFolder();
                if (!picked.empty() && !library.scanning.load()) StartFolderScan(library, picked, true, -1, false);
            }
        }

        // The notice shows until kLibraryNoticeSeconds have passed since SetLibraryTabNotice.
        // After that its first byte is cleared, which hides it for good.
        if (tab.notice[0] != '\0') {
            if (UiClockSeconds() - tab.noticeTime < kLibraryNoticeSeconds) {
                ImGui::SetCursorPosX(16.0f);
                ImGui::PushStyleColor(ImGuiCol_Text, panels::Col(ThemePalette.accent));
                ImGui::TextUnformatted(tab.notice);
                ImGui::PopStyleColor();
            } else {
                tab.notice[0] = '\0';
            }
        }
        // The last scan's error, skipped files and unreadable folders are shown only when no scan
        // is running.
        if (!library.scanning.load()) {
            // The scan threads write these texts; they are read under their lock.
            std::string lastError;
            std::int32_t unsupported = 0;
            std::int32_t tooShort = 0;
            std::int32_t notIndexed = 0;
            std::string closedFolders;
            {
                std::lock_guard<std::mutex> hold(library.scanStatusMutex);
                // strnlen bounds the copy, so a full buffer with no terminator is not read past.
                lastError.assign(library.lastScanError, strnlen(library.lastScanError, sizeof library.lastScanError));
                unsupported = CountSkippedFiles(library.skippedFiles, SkipReason::UnsupportedFormat);
                tooShort = CountSkippedFiles(library.skippedFiles, SkipReason::TooShort);
                notIndexed = CountSkippedFiles(library.skippedFiles, SkipReason::NotIndexedFormat);
                closedFolders = UnreadableFoldersText(library.skippedFiles);
            }
            ImGui::PushStyleColor(ImGuiCol_Text, panels::Col(ThemePalette.textMuted));
            if (!lastError.empty()) {
                ImGui::SetCursorPosX(16.0f);
                ImGui::TextUnformatted(lastError.c_str());
            }
            for (const std::string& line : SkippedFileNotices(unsupported, tooShort, notIndexed)) {
                ImGui::SetCursorPosX(16.0f);
                ImGui::TextUnformatted(line.c_str());
            }
            if (!closedFolders.empty()) {
                ImGui::SetCursorPosX(16.0f);
                ImGui::TextUnformatted(closedFolders.c_str());
            }
            ImGui::PopStyleColor();
        }
    }
    ImGui::Spacing();

    // Recomputes only when the library's signature changed, so the palette rows below read current
    // bands.
    UpdateSpectralCoverage(tab.coverage, library);
    float listLeft = 16.0f;
    float listWidth = w;
    const float listTop = ImGui::GetCursorPosY();
    // The coverage column takes 22% of w (at least 80 px) and a gap takes 2% (at least 4 px). For
    // example, w = 500 gives C = 110 and G = 10, and a 380 px list at x = 136. In save mode the
    // list takes the full width.
    if (!state.savePaletteMode) {
        const float C = std::max(80.0f, 0.22f * w);
        const float G = std::max(4.0f, 0.02f * w);
        listWidth = w - C - G;
        listLeft = 16.0f + C + G;
        DrawCoverageColumn(draw, library, tab.coverage, m, C);
    }

    // Rebuilt every frame, so shift-clicks in the rows extend over the order now on screen.
    tab.displayOrder = LibraryDisplayOrder(library);
    ImGui::SetCursorPos(ImVec2(listLeft, listTop));
    // The list fills down to the footer and is never less than 1 px tall.
    const float listHeight = std::max(1.0f, layout.topAreaHeight - listTop - m.footer);
    if (ImGui::BeginChild("##libscroll", ImVec2(std::max(1.0f, listWidth), listHeight), false)) {
        ImDrawList* listDraw = ImGui::GetWindowDrawList();
        // Cards leave room for the scrollbar.
        const float cardWidth = std::max(1.0f, listWidth - ImGui::GetStyle().ScrollbarSize);
        const ImVec2 listMin = ImGui::GetWindowPos();
        const ImVec2 listMax(listMin.x + listWidth, listMin.y + listHeight);
        if (state.savePaletteMode && LibraryTabHooks.drawSaveList) {
            LibraryTabHooks.drawSaveList();
        } else {
            if (!state.MissingSources.empty() && LibraryTabHooks.drawMissingSourcesCard)
                LibraryTabHooks.drawMissingSourcesCard(cardWidth);
            const bool scanning = library.scanning.load();
            if (scanning) DrawScanCard(listDraw, library, cardWidth, F);
            // A removed queue card disappears at once. The remaining ones are drawn again on the
            // next frame.
            DrawQueuedCards(listDraw, library, cardWidth, F);
            for (std::int32_t index : tab.displayOrder)
                DrawPaletteRow(listDraw, state, library, index, cardWidth, F, mayEdit, listMin, listMax);
            // The empty-state text appears only when there are no palettes, no scan and no missing
            // sources.
            if (library.palettes.empty() && !scanning && state.MissingSources.empty())
                DrawEmptyState(listWidth, origin.y, layout.topAreaHeight);
        }
    }
    ImGui::EndChild();
    // Runs after every row has been drawn and the list is closed.
    SettlePaletteRemoval(state, library, tab);

    // Footer.
    const float footerTop = layout.topAreaHeight - m.footer;
    draw->AddLine(ImVec2(origin.x + 16.0f, origin.y + footerTop), ImVec2(origin.x + layout.panelWidth - 16.0f, origin.y + footerTop),
                  Alpha(ThemePalette.textMuted, 30));
    if (state.savePaletteMode && LibraryTabHooks.drawSaveFooter) {
        LibraryTabHooks.drawSaveFooter();
    } else {
        PushToolbarButtonColors();
        ImGui::SetCursorPos(ImVec2(16.0f, footerTop + (m.footer - m.frameHeight) / 2.0f));
        const bool scanning = library.scanning.load();
        ImGui::BeginDisabled(scanning);
        // The press only sets the request. The folder picker opens at the top of the next frame.
        if (ImGui::Button((std::string(panels::icon::kFolderPlus) + " Add Folder##libscan").c_str(), ImVec2(0.0f, m.frameHeight)))
            tab.addFolderRequested = true;
        if (!scanning && ImGui::IsItemHovered()) ShowTooltip("Scan a folder to index your sounds");
        ImGui::EndDisabled();
        ImGui::SameLine(0.0f, 0.4f * F);
        // Saving needs project results and an enter-save-mode part.
        const bool canSave = !CurrentProject.results.empty() && static_cast<bool>(LibraryTabHooks.enterSaveMode);
        ImGui::BeginDisabled(!canSave);
        if (ImGui::Button((std::string(panels::icon::kPaletteSave) + " Save Palette##libsave").c_str(),
                          ImVec2(0.0f, m.frameHeight)))
            LibraryTabHooks.enterSaveMode();
        if (canSave && ImGui::IsItemHovered()) ShowTooltip("Save selection as a palette");
        ImGui::EndDisabled();
        PopColors3();
    }

    if (small != nullptr) ImGui::PopFont();
    // Closes the panel opened by BeginTabPanel at the top. The early return skips this when that
    // call fails.
    ImGui::EndChild();
}

}  // namespace korvel
