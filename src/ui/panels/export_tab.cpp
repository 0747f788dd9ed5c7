// The export tab.
//
// [SECTION] Decisions: button, wet stem, channel line
// [SECTION] The request and starting the export
// [SECTION] Drawing: option rows
// [SECTION] Drawing: the tab
#include "ui/panels/export_tab.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "app/ui_layout.h"
#include "picture/timecode.h"
#include "playback/output_layout.h"
#include "playback/playback_engine.h"
#include "playback/wav_export.h"
#include "presets/preferences.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/panels/panel_look.h"

namespace korvel {

// ---------------------------------------------------------------------------
// [SECTION] Decisions: button, wet stem, channel line
// ---------------------------------------------------------------------------

namespace {

// Put in front of every button label; each wording in ExportButtonFor starts with a space to keep
// its text apart from this.
constexpr const char* kExportIcon = "\xEE\x82\x9A";  // U+E09A
// Used as the base name when the chosen path ends in a slash and so names no file.
constexpr const char* kDefaultBaseName = "Korvel";
// How long each status message posted from this tab stays up.
constexpr float kStatusSeconds = 5.0f;

// Looks up the role by its integer value in a twelve-entry table, so the table's order must follow
// ChannelRole's. Any value outside 0..11 gives "?" and does not read past the table; for example,
// value 3 gives "LFE".
const char* RoleName(ChannelRole role) {
    static constexpr const char* kNames[] = {"L",  "R",  "C",   "LFE", "Ls",  "Rs",
                                             "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
    const int index = static_cast<int>(role);
    return index >= 0 && index < static_cast<int>(std::size(kNames)) ? kNames[index] : "?";
}

// True when at least one of the four WAV outputs is ticked. With WAV on and none ticked, the
// export button refuses.
bool AnyWavOutput(const AppState& s) {
    return s.exportSettings.exportWavMixdown || s.exportSettings.exportWavStems || s.exportSettings.exportWavTracks ||
           s.exportSettings.exportWavClips;
}

}  // namespace

// Chooses the label from the running flag and the two format flags. It then checks the refusals in
// a fixed order, and the first that applies becomes the tooltip. Example: AAF and WAV on, not
// running, layers and hook present, no WAV output ticked gives the icon plus " Export AAF + WAV",
// the tooltip "Select at least one WAV output type", and a disabled button. A running export also
// sets a tooltip, so the button is disabled while it runs.
ExportButtonLook ExportButtonFor(const AppState& state, const ExportButtonFacts& facts) {
    ExportButtonLook look;
    const bool aaf = state.exportSettings.exportFormatAAF;
    const bool wav = state.exportSettings.exportFormatWAV;
    const bool running = state.exportRunning.load(std::memory_order_acquire);
    const char* words = running      ? " Exporting..."
                        : aaf && wav ? " Export AAF + WAV"
                        : aaf        ? " Export AAF"
                        : wav        ? " Export WAV"
                                     : " Export";
    look.label = kExportIcon;
    look.label += words;

    if (running) {
        look.tooltip = "Export in progress...";
    } else if (!facts.hasLayers || !facts.hookInstalled) {
        look.tooltip = "Build the timeline first";
    } else if (!aaf && !wav) {
        look.tooltip = "Select at least one format";
    } else if (wav && !AnyWavOutput(state)) {
        look.tooltip = "Select at least one WAV output type";
    } else if (wav && !facts.engineReady) {
        look.tooltip = "Waiting for audio cache...";
    }
    // Enabled exactly when no tooltip was set, so any new refusal must set a tooltip, and a
    // tooltip added for any other purpose would disable the button.
    look.enabled = look.tooltip == nullptr;
    return look;
}

// Enabled only when reverb is on and at least one format is chosen. When both are missing, the
// reverb reason is the one shown.
WetStemLook WetStemFor(const AppState& state, bool reverbEnabled) {
    const bool anyFormat = state.exportSettings.exportFormatAAF || state.exportSettings.exportFormatWAV;
    WetStemLook look;
    look.enabled = anyFormat && reverbEnabled;
    if (!reverbEnabled)
        look.tooltip = "Enable reverb in the Mixer tab first";
    else if (!anyFormat)
        look.tooltip = "Select a format above first";
    else
        look.tooltip =
            "Separate reverb (wet) alongside the DRY stems / tracks / clips.\n"
            "AAF: Reverb.L / Reverb.R tracks   WAV: <name> - Reverb.wav\n"
            "The Master mix always includes reverb when it's on \xE2\x80\x94 this is only for the components.";
    return look;
}

std::string ExportChannelLine(std::int32_t layoutIndex) {
    // A stale or out-of-range index from a project file still gives the line for the nearest
    // layout.
    const std::int32_t index = std::clamp(layoutIndex, 0, kOutputLayoutCount - 1);
    // Index 0 (the first combo item, Stereo) gives an empty line, which DrawWavRows takes as "show
    // no channel row".
    if (index == 0) return {};
    const OutputLayout layout = GetOutputLayout(index);
    if (layout.ambisonic) return "Channels: W Y Z X (ACN / SN3D)";
    std::string line = "Channels:";
    // Roles are joined with single spaces; for example, roles L, R, C give "Channels: L R C".
    for (ChannelRole role : layout.roles) {
        line += ' ';
        line += RoleName(role);
    }
    return line;
}

// ---------------------------------------------------------------------------
// [SECTION] The request and starting the export
// ---------------------------------------------------------------------------

ExportRequest BuildExportRequest(const std::string& chosenPath, const AppState& state, const Project& project) {
    // Splits the chosen path at its last slash into folder and base name, then fills the rest from
    // the app state and the project. ChooseExportDestination, StartExportFromTab and the replace
    // question all call this with the same path, so they agree on the folder and name. Example:
    // "/tmp/Mix" gives folder "/tmp" and base "Mix".
    ExportRequest r;
    const std::size_t slash = chosenPath.rfind('/');
    if (slash == std::string::npos) {
        r.outputFolder = chosenPath;
        r.baseName = chosenPath;
    } else {
        // A path right under the root keeps the root as its folder.
        r.outputFolder = slash == 0 ? std::string("/") : chosenPath.substr(0, slash);
        r.baseName = chosenPath.substr(slash + 1);
    }
    // For example, "/tmp/" leaves an empty name, so the export is called "Korvel" in "/tmp".
    if (r.baseName.empty()) r.baseName = kDefaultBaseName;

    r.exportSettings = state.exportSettings;
    // These three are fixed for exports started from this tab, whatever the settings hold.
    r.exportWithHandles = true;
    r.snapToFrames = false;
    r.exportFillVirtual = true;
    // With a work area set, only its in to out is requested; otherwise both ends are set to -1.
    if (state.HasWorkArea()) {
        r.rangeStart = state.workAreaIn;
        r.rangeEnd = state.workAreaOut;
    } else {
        r.rangeStart = -1.0f;
        r.rangeEnd = -1.0f;
    }
    r.sampleRate = state.projectSampleRate;
    r.fps = project.fps;
    r.totalDuration = project.totalDuration;
    // The typed start is a whole frame: placed on its exact sample, never
    // cut to whole seconds or counted at a decimal rate.
    r.startTimecodeSample =
        TimecodeFramesToSamples(TimecodeFramesOf(project.fps, project.startTC), project.fps, r.sampleRate);
    // Cleared before filling, so the list holds exactly this project's group names, in layout
    // order.
    r.groupNames.clear();
    for (const TrackGroupLayout& group : project.trackLayout.groups) r.groupNames.emplace_back(group.name);
    return r;
}

// Handed to StartExport and run when the job ends. It reads the status text from the global state
// rather than posting a fixed message.
void ExportCompleteCallback() {
    // The job's own last line: a failed AAF part must not read as complete.
    PostStatus(ExportStatusText(GlobalAppState), kStatusSeconds);
}

namespace {

// UI thread: the destination waiting for the answer to kReplaceExportTitle;
// empty when no question is open.
std::string PendingReplacePath;

}  // namespace

// Turns a typed path into the export's base path. It drops one ".wav" or ".aaf" ending,
// case-insensitively, and only when the name is longer than the ending, so a bare ".wav" stays.
// Example: "/x/Mix.WAV" gives "/x/Mix". If the path lands inside a folder named like the export
// that holds "<name>.aaf", the folder steps up one level: "/x/Mix/Mix.aaf" becomes name "Mix",
// folder "/x/Mix/" holding Mix.aaf, and the result is "/x/Mix".
std::string ExportPathFromChoice(const std::string& chosenPath) {
    const std::size_t slash = chosenPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string folder = chosenPath.substr(0, nameStart);
    std::string name = chosenPath.substr(nameStart);
    for (std::string_view extension : {std::string_view(".wav"), std::string_view(".aaf")}) {
        if (name.size() <= extension.size()) continue;
        const std::string_view tail = std::string_view(name).substr(name.size() - extension.size());
        const bool same = std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
            // The extensions are written in lower case, so only the typed name's characters need
            // lowering.
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (same) {
            name.resize(name.size() - extension.size());
            break;
        }
    }
    // Inside the AAF folder of an earlier export of this name: the export
    // itself is the folder's parent's.
    if (folder.size() > 1) {
        const std::string inner = folder.substr(0, folder.size() - 1);
        const std::size_t up = inner.rfind('/');
        const std::string folderName = inner.substr(up == std::string::npos ? 0 : up + 1);
        // The error_code form makes a filesystem error count as "no such file" instead of
        // throwing.
        std::error_code ec;
        if (folderName == name && std::filesystem::is_regular_file(inner + "/" + name + ".aaf", ec)) {
            folder = up == std::string::npos ? std::string() : inner.substr(0, up + 1);
        }
    }
    return folder + name;
}

// Returns true only when the replace question was opened. An empty path returns false and does
// nothing. The request is built here only to learn the folder and base name to test. Without an
// earlier export, the export starts at once.
bool ChooseExportDestination(const std::string& typedPath) {
    if (typedPath.empty()) return false;
    const std::string chosenPath = ExportPathFromChoice(typedPath);
    const ExportRequest request = BuildExportRequest(chosenPath, GlobalAppState, CurrentProject);
    if (!EarlierExportExists(request.outputFolder, request.baseName)) {
        StartExportFromTab(chosenPath);
        return false;
    }
    PendingReplacePath = chosenPath;
    // Opened from inside the tab's window, the same place DrawReplaceQuestion calls
    // BeginPopupModal, so both use the same popup ID.
    ImGui::OpenPopup(kReplaceExportTitle);
    return true;
}

// Refuses an empty path, or any path while UiMayEditProject is false. It then builds the request
// from the global state and the current project, checks the base name, and hands the request to
// StartExport with ExportCompleteCallback. Returns true only when the export thread started.
bool StartExportFromTab(const std::string& chosenPath) {
    AppState& state = GlobalAppState;
    if (chosenPath.empty() || !UiMayEditProject(state)) return false;
    ExportRequest request = BuildExportRequest(chosenPath, state, CurrentProject);
    // Refused here, with the reason, before anything is written.
    if (const std::string problem = ExportBaseNameProblem(request.baseName); !problem.empty()) {
        PostStatus(problem, kStatusSeconds);
        return false;
    }
    if (StartExport(std::move(request), ExportCompleteCallback)) return true;
    // The thread did not start: StartExport has ended the export and left
    // its failure in the status text; the tab is idle again.
    state.exportRunning.store(false);
    state.exportDone.store(false);
    state.exportCompleteCallback = nullptr;
    PostStatus(ExportStatusText(state), kStatusSeconds);
    return false;
}

// ---------------------------------------------------------------------------
// [SECTION] Drawing: option rows
// ---------------------------------------------------------------------------

namespace {

// A theme color with the given alpha, converted for ImGui draw calls.
ImU32 Alpha(std::uint32_t color, int alpha) { return panels::Col(ColorWithAlpha(color, alpha)); }

// Column positions of the option rows, from the content child's left.
struct RowColumns {
    float label = 0.0f;    // P: where a checkbox's label starts
    // Where every row's controls start: the label column plus the widest row label plus item
    // spacing, so all controls line up.
    float control = 0.0f;  // U
    float width = 0.0f;    // w, the content width
};

// The label is aligned to frame padding so its text sits level with the checkbox or combo placed
// after it. SameLine then puts that control at the control column.
void RowLabel(const RowColumns& c, const char* text) {
    ImGui::SetCursorPosX(c.label);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(panels::Col(ThemePalette.textMuted)), "%s", text);
    ImGui::SameLine(c.control);
}

void Gap(float pixels) { ImGui::Dummy(ImVec2(0.0f, pixels)); }

// The rule is drawn on the draw list and takes no layout space, so the two gaps are what separate
// the sections.
void SectionLine(const RowColumns& c) {
    Gap(6.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y), ImVec2(at.x + c.width, at.y),
                                        Alpha(ThemePalette.border, 80), 1.0f);
    Gap(6.0f);
}

// The next checkbox of a row goes beside the last one when it fits the
// content's width, else on a line of its own under the row's controls, so
// a narrow window wraps the row instead of cutting its end.
void NextInRow(const RowColumns& c, const char* label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A checkbox's width is its square, the inner spacing and the visible label; CalcTextSize's
    // true drops any text after "##".
    const float width = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
    // Turns the last item's right screen edge into window coordinates, adding the scroll, so it
    // compares with the content region. Example: 200 + 8 spacing + 90 width = 298, which exceeds a
    // content edge at 280, so the checkbox wraps.
    const float lastRight = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
    if (lastRight + style.ItemSpacing.x + width <= ImGui::GetWindowContentRegionMax().x) {
        ImGui::SameLine();
        return;
    }
    // Without SameLine the cursor is already on a new line; this places the wrapped checkbox under
    // the row's first control.
    ImGui::SetCursorPosX(c.control);
}

// A checkbox of the tab: an unticked one, or any inside a disabled
// section, is drawn dimmed; every change is one the project file keeps.
bool SettingCheckbox(const char* label, bool* value, bool sectionEnabled, const char* tooltip) {
    // Counts the colors pushed so the pop matches. A disabled section uses full muted text; an
    // unticked box in an enabled section uses muted text at alpha 96.
    int pushed = 0;
    if (!sectionEnabled || !*value) {
        const ImU32 color = !sectionEnabled ? panels::Col(ThemePalette.textMuted) : Alpha(ThemePalette.textMuted, 96);
        ImGui::PushStyleColor(ImGuiCol_Text, color);
        ImGui::PushStyleColor(ImGuiCol_CheckMark, color);
        pushed = 2;
    }
    const bool changed = ImGui::Checkbox(label, value);
    if (pushed > 0) ImGui::PopStyleColor(pushed);
    ShowItemTooltip("%s", tooltip);
    // Only a real change marks the project unsaved.
    if (changed) GlobalAppState.unsavedChanges = true;
    return changed;
}

// One of the three list settings; true when the choice changed.
bool SettingCombo(const char* id, std::int32_t& setting, const char* const* items, int count, float width,
                  const char* tooltip) {
    // The shown item is clamped, so count must be at least 1. The change test compares with the
    // raw setting: picking the shown item of an in-range value is no change. With setting 7 and
    // count 4, item 3 shows, and picking it stores 3 and returns true.
    const std::int32_t index = std::clamp(setting, 0, count - 1);
    ImGui::SetNextItemWidth(width);
    // Paired with PopColors3Vars3 below, which runs whether or not the combo opened.
    PushPopupStyle();
    bool changed = false;
    if (ImGui::BeginCombo(id, items[index])) {
        for (int i = 0; i < count; ++i) {
            if (ImGui::Selectable(items[i], i == index) && i != setting) {
                setting = i;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    PopColors3Vars3();
    ShowItemTooltip("%s", tooltip);
    return changed;
}

// The order is the stored index: exportWavLayout indexes kLayoutItems and ExportChannelLine alike.
// The counts 4, 3 and 5 passed in DrawWavRows must match these arrays.
constexpr const char* kLayoutItems[] = {"Stereo", "5.1", "7.1.4", "AmbiX"};
constexpr const char* kSpatialItems[] = {"Off", "Pure", "Extended"};
constexpr const char* kLoudnessItems[] = {"Off", "-14 LUFS (streaming)", "-16 LUFS", "-18 LUFS",
                                          "-23 LUFS (EBU R128)"};

constexpr const char* kLayoutTip =
    "Channel layout for Mix and Stems.\n"
    "Stereo is the standard downmix; 5.1 / 7.1.4 place each\n"
    "source on its matching channels (ITU-R BS.775).\n"
    "AmbiX = first-order ambisonic (ACN/SN3D) \xE2\x80\x94 the spatial\n"
    "scene itself. Tracks and Clips are unaffected.";
constexpr const char* kSpatialTip =
    "Spatialization for the SURROUND export (5.1 / 7.1.4 / AmbiX):\n"
    "  Off      \xE2\x80\x94 plain conform layout, no placement.\n"
    "  Pure     \xE2\x80\x94 full placement; source NEVER altered (routing\n"
    "             only, bit-for-bit integrity).\n"
    "  Extended \xE2\x80\x94 Pure + source DSP (frequency-dependent width +\n"
    "             decorrelated MDAP halo) for maximum immersion.\n"
    "Stereo export and the live monitor are not spatialized.";
constexpr const char* kLoudnessTip =
    "Loudness-match the Mixdown on export (ITU-R BS.1770\n"
    "integrated LUFS over every channel of the layout, the LFE\n"
    "left out (AmbiX: W and Y); one gain across all channels;\n"
    "the limiter catches peaks). Off = no normalization.\n"
    "Stems, Tracks and Clips are unaffected.";

// The format checkbox is always enabled. Every row below it is disabled and dimmed while AAF is
// off.
void DrawAafRows(AppState& s, const RowColumns& c) {
    SettingCheckbox("AAF Session", &s.exportSettings.exportFormatAAF, true,
                    "AAF session for Pro Tools / Nuendo / DaVinci");
    Gap(2.0f);
    const bool on = s.exportSettings.exportFormatAAF;
    ImGui::BeginDisabled(!on);
    RowLabel(c, "Handles");
    // Nested inside the AAF block: the drag is also disabled while Full source is ticked.
    ImGui::BeginDisabled(s.exportSettings.handleFullSource);
    // Four font sizes wide, never under 48 pixels.
    ImGui::SetNextItemWidth(std::max(4.0f * ImGui::GetFontSize(), 48.0f));
    // A value from a project file outside the range shows at its end.
    float handle = std::isfinite(s.exportSettings.handleDuration)
                       ? std::clamp(s.exportSettings.handleDuration, 0.1f, 10.0f)
                       : 1.0f;
    // Kept by the project file: marked as it moves, so a close or the end
    // of the session in the middle of a drag keeps it.
    if (ImGui::DragFloat("##hdl", &handle, 0.1f, 0.1f, 10.0f, "%.1fs", ImGuiSliderFlags_AlwaysClamp) &&
        handle != s.exportSettings.handleDuration) {
        s.exportSettings.handleDuration = handle;
        s.unsavedChanges = true;
    }
    ImGui::EndDisabled();
    ShowItemTooltip("Handle length (each side)");
    ImGui::SameLine();
    // Drawn after the inner disabled block ends, so it stays usable and can be unticked to enable
    // the drag again.
    SettingCheckbox("Full source", &s.exportSettings.handleFullSource, on, "Include entire source file as handles");
    Gap(4.0f);
    RowLabel(c, "Channels");
    SettingCheckbox("Source channels", &s.exportSettings.exportAAFSourceChannels, on,
                    "Preserve source audio channel layout\n(mono, stereo, 5.1, 7.1) as multi-mono tracks");
    Gap(4.0f);
    RowLabel(c, "Include");
    SettingCheckbox("Clip gain", &s.exportSettings.exportAAFVolAuto, on, "Intensity curves as clip gain automation");
    // Markers goes beside Clip gain, or wraps under it when the window is narrow.
    NextInRow(c, "Markers");
    SettingCheckbox("Markers", &s.exportSettings.exportAAFMarkers, on,
                    "Include sync point markers\n(PT Import format)");
    ImGui::EndDisabled();
}

// Two disabled blocks are nested: WAV off covers every row, and a running export also covers the
// three combos. The two EndDisabled calls at the end close them in reverse order.
void DrawWavRows(AppState& s, const RowColumns& c) {
    SettingCheckbox("WAV Bounce", &s.exportSettings.exportFormatWAV, true, "24-bit BWF audio files");
    Gap(2.0f);
    const bool on = s.exportSettings.exportFormatWAV;
    // The job reads layout, spatial mode and loudness from here as it
    // goes: a change during an export would race it.
    const bool running = s.exportRunning.load(std::memory_order_acquire);
    ImGui::BeginDisabled(!on);
    RowLabel(c, "Bounce");
    SettingCheckbox("Mix", &s.exportSettings.exportWavMixdown, on, "Single mixdown file");
    NextInRow(c, "Stems");
    SettingCheckbox("Stems", &s.exportSettings.exportWavStems, on, "One file per group");
    NextInRow(c, "Tracks");
    SettingCheckbox("Tracks", &s.exportSettings.exportWavTracks, on, "One file per track slot");
    NextInRow(c, "Clips");
    SettingCheckbox("Clips", &s.exportSettings.exportWavClips, on, "Each layer as a timestamped BWF");
    Gap(2.0f);

    // The rest of the row minus 8, at most 180. Example: width 300 with controls at 110 gives 182,
    // so 180.
    const float comboWidth = std::min(c.width - c.control - 8.0f, 180.0f);
    ImGui::BeginDisabled(running);
    RowLabel(c, "Layout");
    SettingCombo("##wavlayout", s.exportWavLayout, kLayoutItems, 4, comboWidth, kLayoutTip);
    const std::string channels = ExportChannelLine(s.exportWavLayout);
    // Only layouts other than Stereo get a channel line under the combo.
    if (!channels.empty()) {
        Gap(2.0f);
        ImGui::SetCursorPosX(c.control);
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(Alpha(ThemePalette.textMuted, 178)), "%s", channels.c_str());
    }
    Gap(2.0f);
    RowLabel(c, "Spatialization");
    // The spatial mode and the loudness choice are written to preferences as soon as they change.
    if (SettingCombo("##spatmode", s.exportSpatialMode, kSpatialItems, 3, comboWidth, kSpatialTip)) SavePrefs();
    Gap(2.0f);
    RowLabel(c, "Normalize");
    if (SettingCombo("##wavlufs", s.exportWavLUFSIndex, kLoudnessItems, 5, comboWidth, kLoudnessTip)) SavePrefs();
    // Closes the running block first, then the WAV-off block.
    ImGui::EndDisabled();
    ImGui::EndDisabled();
}

// Asks the live engine whether reverb is on; the checkbox is then both disabled and dimmed
// whenever WetStemFor refuses it.
void DrawReverbRow(AppState& s, const RowColumns& c) {
    const WetStemLook look = WetStemFor(s, LivePlaybackEngine.reverb.enabled);
    RowLabel(c, "Reverb");
    ImGui::BeginDisabled(!look.enabled);
    SettingCheckbox("Wet stem", &s.exportSettings.exportReverbStem, look.enabled, look.tooltip);
    ImGui::EndDisabled();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Drawing: the tab
// ---------------------------------------------------------------------------

namespace {

// Asked once, here rather than by the file dialog: the earlier export's
// folder would otherwise stand in the way of its own name.
void DrawReplaceQuestion() {
    // Centers the modal on the main viewport each time it appears.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Called every frame, and returns here on every frame when the question is not open.
    if (!ImGui::BeginPopupModal(kReplaceExportTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Splits the pending path the same way the export will, so the name and folder shown are the
    // ones that would be replaced.
    const ExportRequest request = BuildExportRequest(PendingReplacePath, GlobalAppState, CurrentProject);
    ImGui::Text("An export named \"%s\" is already in %s.", request.baseName.c_str(), request.outputFolder.c_str());
    ImGui::TextUnformatted("Its files are replaced as a whole; files it did not write stay.");
    if (ImGui::Button("Replace")) {
        // The pending path is cleared before starting, so the question is closed even when the
        // start is refused.
        const std::string chosen = std::exchange(PendingReplacePath, std::string());
        ImGui::CloseCurrentPopup();
        StartExportFromTab(chosen);
    }
    ImGui::SameLine();
    // Escape answers Cancel as well.
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
        PendingReplacePath.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Draws the heading, then the scrolling option rows in a child, then a footer with the export
// button and, while an export runs, a Cancel button. The button runs the platform's location
// picker, goes through ChooseExportDestination, and may open the replace question, which is drawn
// in the same window later in this frame.
void DrawExportTab(ImDrawList* /*drawList*/, const UILayout& layout) {
    AppState& state = GlobalAppState;
    const float W = layout.panelWidth;
    const float H = layout.topAreaHeight;
    if (!panels::BeginTabPanel("##export_panel", W, H)) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    ImFont* small = state.fonts.smallFont;
    if (small != nullptr) ImGui::PushFont(small);

    // Content width, with 16 pixels of margin on each side.
    const float w = W - 32.0f;
    draw->AddText(ImVec2(origin.x + 16.0f, origin.y + 10.0f), panels::Col(ThemePalette.textSecondary), "EXPORT");
    // Marks that the export will cover only the work area, the range BuildExportRequest then uses.
    if (state.HasWorkArea())
        draw->AddText(ImVec2(origin.x + w - 80.0f, origin.y + 10.0f), Alpha(ThemePalette.accent, 160), "work area");

    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    // The footer is one button high plus 24 pixels. The content child gets the height left above
    // it, at least 1.
    const float footer = frameHeight + 24.0f;

    ImGui::SetCursorPos(ImVec2(16.0f, 30.0f));
    if (ImGui::BeginChild("##exp_content", ImVec2(w, std::max(H - 30.0f - footer, 1.0f)), false, 0)) {
        RowColumns c;
        c.width = w;
        // Labels start one checkbox square in, level with the checkbox texts.
        c.label = frameHeight + style.ItemInnerSpacing.x;
        float widest = 0.0f;
        // The widest of these row labels sets the control column for every row.
        for (const char* word : {"Normalize", "Spatialization", "Bounce", "Include", "Handles"})
            widest = std::max(widest, ImGui::CalcTextSize(word).x);
        c.control = c.label + widest + style.ItemSpacing.x;

        DrawAafRows(state, c);
        SectionLine(c);
        DrawWavRows(state, c);
        SectionLine(c);
        DrawReverbRow(state, c);
    }
    ImGui::EndChild();

    const float bandTop = H - footer;
    draw->AddLine(ImVec2(origin.x + 16.0f, origin.y + bandTop), ImVec2(origin.x + W - 16.0f, origin.y + bandTop),
                  Alpha(ThemePalette.textMuted, 30), 1.0f);
    ExportButtonFacts facts;
    // Gathered here so ExportButtonFor decides from plain facts and needs neither the project nor
    // the engine.
    facts.hasLayers = !CurrentProject.results.empty();
    facts.hookInstalled = static_cast<bool>(state.platformHooks.pickExportLocation);
    facts.engineReady = LivePlaybackEngine.ready.load(std::memory_order_acquire);
    const ExportButtonLook look = ExportButtonFor(state, facts);
    // Centers the button vertically in the footer band.
    ImGui::SetCursorPos(ImVec2(16.0f, bandTop + 0.5f * (footer - frameHeight)));
    PushActionButtonStyle();
    ImGui::BeginDisabled(!look.enabled);
    const bool pressed = ImGui::Button(look.label.c_str());
    ImGui::EndDisabled();
    PopColors4Vars1();
    if (look.tooltip != nullptr) ShowItemTooltip("%s", look.tooltip);
    // The picker hook is called only when the button was enabled, and that needs hookInstalled to
    // be true.
    if (pressed && look.enabled) {
        ChooseExportDestination(state.platformHooks.pickExportLocation());
    }
    // Drawn in the tab's window, where ChooseExportDestination opened the popup.
    DrawReplaceQuestion();
    // A running export can be stopped here as with Escape; what it wrote
    // goes with it.
    if (state.exportRunning.load(std::memory_order_acquire) && !state.exportDone.load(std::memory_order_acquire)) {
        ImGui::SameLine();
        // Once a stop is asked for, the button is disabled and its tooltip reads "Stopping...".
        const bool stopping = state.exportCounters.stop.load();
        ImGui::BeginDisabled(stopping);
        if (ImGui::Button("Cancel##stopexport")) StopExport(state);
        ImGui::EndDisabled();
        ShowItemTooltip("%s", stopping ? "Stopping..." : "Stop the export and remove what it wrote (Esc)");
    }

    // Pops the small font before the panel is closed, matching the push at the top.
    if (small != nullptr) ImGui::PopFont();
    ImGui::EndChild();
}

}  // namespace korvel
