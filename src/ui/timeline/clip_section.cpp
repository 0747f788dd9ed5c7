// The Clip's section of the inspector.
//
// [SECTION] File facts
// [SECTION] Edits
// [SECTION] File line, facts and description
// [SECTION] Replace button
// [SECTION] Offset field
#include "ui/timeline/clip_section.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "engine/published_layers.h"
#include "library/file_id.h"
#include "library/library.h"
#include "picture/timecode.h"
#include "playback/playback_engine.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/panels/panel_look.h"
#include "ui/timeline/events_tab.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/timeline/recipe_panel.h"
#include "ui/timeline/text_fit.h"

namespace korvel {

using panels::ColourVec;
namespace {

constexpr const char* kGlyphReplace = "\xef\x85\x81";  // U+F141

// Measures in the current font with begin and end pointers, so the view needs no terminator;
// ShortenMiddle and FitPrefix take it as their measuring function.
float DrawnWidth(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// Rows sit g apart instead of the style's item spacing.
void NextRow(const InspectorMetrics& m) {
    // Takes back the item spacing ImGui already added below the last item, then adds m.gap. For
    // example, a cursor at 40 with spacing 4 and gap 6 lands at 42, and x goes back to m.padding.
    const float y = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + m.gap;
    ImGui::SetCursorPos(ImVec2(m.padding, y));
}

// The regular body font of the current size preset, or null before fonts load.
ImFont* RegularBodyFont(const AppState& state) {
    // The clamp keeps a bad preset value from indexing past the font table; the second entry of
    // that preset's row is used.
    const int preset = std::clamp(state.fontSizePreset, 0, kFontSizePresets - 1);
    return state.fonts.regular[static_cast<std::size_t>(preset)][1];
}

std::string FileNameOf(const std::string& path) {
    // Only '/' counts as a separator. A path with none is returned whole, and a path ending in '/'
    // gives an empty name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The facts read from files, by path; filled once per path and never
// cleared. UI thread only.
std::unordered_map<std::string, SoundFileFacts>& FactsCache() {
    // Built on first use. A read's result stays for the rest of the run even if the file later
    // changes on disk.
    static std::unordered_map<std::string, SoundFileFacts> cache;
    return cache;
}

bool MayEditLayers(const AppState& state) {
    // On refusal the busy status is posted here, for 3 seconds at Alert rank, so callers only need
    // to return.
    if (UiMayEditProject(state)) return true;
    PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] File facts
// ---------------------------------------------------------------------------

SoundFileFacts ClipFileFacts(const Library& library, const std::string& path) {
    // Library entries are used before any file is read. An entry with a sample rate of zero or
    // less is passed over, so a matching but unread entry falls through to the cache. With
    // duplicate paths, the first palette in order wins.
    for (const Palette& palette : library.palettes) {
        for (const LibraryFile& file : palette.files) {
            if (file.sampleRate <= 0.0f || file.path != path) continue;
            SoundFileFacts facts;
            facts.duration = file.duration;
            facts.sampleRate = file.sampleRate;
            facts.channels = file.channels;
            facts.bitsPerSample = file.bitsPerSample;
            facts.description = file.description;
            facts.valid = true;
            return facts;
        }
    }
    auto& cache = FactsCache();
    auto it = cache.find(path);
    // Whatever ReadSoundFileFacts returns is stored, including a result whose valid flag is false.
    // Each path is therefore read from disk at most once.
    if (it == cache.end()) it = cache.emplace(path, ReadSoundFileFacts(path)).first;
    return it->second;
}

std::string FactsDurationText(float seconds) {
    char text[32];
    const int whole = static_cast<int>(seconds);
    if (seconds >= 3600.0f) {
        std::snprintf(text, sizeof(text), "%d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
    } else if (seconds >= 60.0f) {
        // Tenths are truncated, not rounded, so 75.99 shows "1:15.9".
        const int tenths = static_cast<int>((seconds - static_cast<float>(whole)) * 10.0f);
        std::snprintf(text, sizeof(text), "%d:%02d.%d", whole / 60, whole % 60, tenths);
    } else {
        std::snprintf(text, sizeof(text), "%.2fs", seconds);
    }
    return text;
}

std::string FactsRateText(float rate) {
    char text[32];
    // For example, 48000 gives "48k", 44100 gives "44.1k" and 800 gives "800".
    if (rate >= 1000.0f) {
        const float r = rate / 1000.0f;
        // A whole number of thousands drops the decimal; 48000 / 1000 is exactly 48 in float.
        if (r == std::floor(r)) {
            std::snprintf(text, sizeof(text), "%dk", static_cast<int>(r));
        } else {
            std::snprintf(text, sizeof(text), "%.1fk", r);
        }
    } else {
        std::snprintf(text, sizeof(text), "%.0f", rate);
    }
    return text;
}

std::string FactsChannelsText(std::int32_t channels) {
    switch (channels) {
        case 1: return "mono";
        case 2: return "stereo";
        case 4: return "quad";
        case 6: return "5.1";
        case 8: return "7.1";
        default: break;
    }
    // Reached for 0, negative counts, 3, 5, 7 and above 8. Counts below 3 show "mono", so 0 and -1
    // read as mono, while 3 gives "3ch".
    if (channels < 3) return "mono";
    char text[16];
    std::snprintf(text, sizeof(text), "%dch", channels);
    return text;
}

std::string FactsLine(const SoundFileFacts& facts) {
    char text[96];
    // Joins the four facts with two spaces, e.g. "1:15.3  48k  stereo  24-bit". snprintf cuts
    // anything past 95 characters.
    std::snprintf(text, sizeof(text), "%s  %s  %s  %d-bit", FactsDurationText(facts.duration).c_str(),
                  FactsRateText(facts.sampleRate).c_str(), FactsChannelsText(facts.channels).c_str(),
                  facts.bitsPerSample);
    return text;
}

// ---------------------------------------------------------------------------
// [SECTION] Edits
// ---------------------------------------------------------------------------

ClipReplaceResult ReplaceClipFile(AppState& state, Project& project, std::int32_t index, const std::string& path) {
    Event* event = FindEvent(project, index);
    // The checks run from cheapest to the edit gate. The undo step is pushed only after every
    // refusal has been ruled out, so a refused replace leaves no step behind.
    if (event == nullptr || !IsKind(event->shape, EventKind::Clip)) return ClipReplaceResult::NotAClip;
    // An empty path is how a cancelled dialog arrives.
    if (path.empty()) return ClipReplaceResult::Cancelled;
    // A cut path would name a different or missing file.
    if (path.size() >= sizeof(Event::pinnedFile)) {
        PostStatus("Path too long to place: " + FileNameOf(path), 5.0f);
        return ClipReplaceResult::PathTooLong;
    }
    // A pipe or device would be a silent layer that waits or never ends.
    if (const FileKind kind = KindOfFile(path); IsSpecialFile(kind)) {
        PostStatus(NotAFileText(path, kind), 5.0f);
        return ClipReplaceResult::NotAFile;
    }
    if (!MayEditLayers(state)) return ClipReplaceResult::Busy;
    PushUndo("Replace Clip File");
    CopyText(event->pinnedFile, path);
    // The ID is computed from the new path, and usePinnedFile makes the event take this file.
    event->pinnedFileId = ComputeFileId(path).id;
    event->usePinnedFile = true;
    // Only this clip's layers are placed again.
    PlaceClipsAgain(state, project, {index});
    return ClipReplaceResult::Replaced;
}

ClipReplaceResult ReplaceClipFromDialog(AppState& state, Project& project, std::int32_t index) {
    const auto& openFile = state.platformHooks.openFileDialog;
    // A platform without a file dialog counts as a cancel.
    if (!openFile) return ClipReplaceResult::Cancelled;
    // Asking for a file that would be refused wastes the designer's time.
    if (!MayEditLayers(state)) return ClipReplaceResult::Busy;
    // ReplaceClipFile checks the edit gate again, since the project may become busy while the
    // dialog is open.
    return ReplaceClipFile(state, project, index, openFile("Replace Audio File", "wav"));
}

bool SetClipSyncOffset(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t index,
                       float offset) {
    Event* event = FindEvent(project, index);
    if (event == nullptr) return false;
    // Kept within [0, duration], and a negative duration counts as 0. For example, duration 2.0
    // with offset 2.5 gives 2.0.
    const float next = std::clamp(offset, 0.0f, std::max(0.0f, event->duration));
    // An unchanged offset returns false, so callers push no undo step.
    if (next == event->syncOffset) return false;
    // The layers move, and a job or an export reads them.
    if (!MayEditLayers(state)) return false;
    // The layers move against the offset. Raising it by 0.1 s starts each of this clip's layers
    // and voices 0.1 s earlier.
    const float delta = next - event->syncOffset;
    event->syncOffset = next;
    // The drag's step is pushed when it ends, the typed one's just after.
    state.unsavedChanges.MarkUnrecorded(true);
    // The new offset is stored, but a change this small leaves layers and voices where they are,
    // and the call still reports true.
    if (std::fabs(delta) <= 0.0001f) return true;
    for (LayerResult& layer : project.results) {
        if (layer.eventIdx == index) layer.startTime -= delta;
    }
    // Start times only: the mix reads them from the voices' cells, the
    // streaming pass from voiceMoves.
    LiveValuesEdit edit(engine);
    // Every moved voice is published through the one edit, which lives until the function returns.
    for (Voice& voice : engine.voices) {
        if (voice.eventIndex != index) continue;
        voice.startTime -= delta;
        PublishVoiceValues(edit, voice);
    }
    // Bumped with release order after the voices are written, so a reader that loads the counter
    // with acquire order sees the new start times.
    engine.voiceMoves.fetch_add(1, std::memory_order_release);
    return true;
}

std::int32_t TakeOffsetDragFrames(float& accumulator, float dy) {
    // Each pixel is half a frame, and dragging up (negative dy) raises the offset. Casting
    // truncates toward zero and the remainder is kept. For example, -5 px gives 2 frames and
    // leaves 0.5, a further -1 px gives 1 frame and leaves 0, and +3 px from 0 gives -1 and leaves
    // -0.5.
    accumulator -= 0.5f * dy;
    const auto frames = static_cast<std::int32_t>(accumulator);
    accumulator -= static_cast<float>(frames);
    return frames;
}

bool CommitTypedClipOffset(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t index, float fps,
                           std::string_view text) {
    const float t = ParseTimecode(fps, text);
    // A negative parse result is refused before any snapshot is taken.
    if (t < 0.0f) return false;
    // The layers move with the offset: the step holds them as they were.
    UndoSnapshot before = CaptureUndoSnapshot();
    // When nothing changes or the edit is refused, the snapshot is dropped and no undo step is
    // pushed.
    if (!SetClipSyncOffset(state, project, engine, index, t)) return false;
    PushUndoSnapshot(std::move(before), "Offset");
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] File line, facts and description
// ---------------------------------------------------------------------------

namespace {

// The description as last fitted, since fitting measures it once per
// prefix. UI thread only.
struct FittedDescription {
    std::string text;
    float width = 0.0f;
    float height = 0.0f;
    ImFont* font = nullptr;
    std::string shown;
};
// Only one entry is kept, so alternating between two descriptions refits on every switch.
FittedDescription LastDescription;

const std::string& FitDescription(const std::string& text, float width, float height) {
    FittedDescription& last = LastDescription;
    ImFont* font = ImGui::GetFont();
    // Any change of text, box size or font refits; the sizes are compared exactly.
    if (last.text == text && last.width == width && last.height == height && last.font == font) return last.shown;
    last.text = text;
    last.width = width;
    last.height = height;
    last.font = font;
    last.shown = FitPrefix(text, [&](std::string_view shown) {
        // A prefix fits when its height, wrapped at width, stays within height.
        return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false, width).y <= height;
    });
    return last.shown;
}

}  // namespace

void DrawClipRows(AppState& state, const Project& project, std::int32_t index, const InspectorMetrics& m,
                  float firstRowY, float frameHeight) {
    // An index outside the event list draws nothing.
    if (index < 0 || index >= static_cast<std::int32_t>(project.events.size())) return;
    const Event& event = project.events[static_cast<std::size_t>(index)];
    ImGui::SetCursorPos(ImVec2(m.padding, firstRowY));
    // A running build may write a relinked path: copied under its lock.
    std::string path;
    {
        const auto lock = JobReadLock(state.backgroundJob.active.load(std::memory_order_acquire));
        // Copied into a local so the rest of the frame reads the copy after the lock is gone.
        path = TextOf(event.pinnedFile);
    }
    if (path.empty()) {
        ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", "No file assigned");
        NoteInspectorItem("file");
        return;
    }
    // Leaves room on the row for the square replace button and a gap. For example, content 300,
    // frame 24 and gap 6 give 270.
    const float limit = m.contentWidth - frameHeight - m.gap;
    ImFont* regular = RegularBodyFont(state);
    // No return lies between this push and the pop at the end, so the two always pair.
    if (regular != nullptr) ImGui::PushFont(regular);

    // The name is shortened in its middle to the limit, measured in the pushed font; the tooltip
    // gives the full path.
    const std::string name = ShortenMiddle(FileNameOf(path), limit, DrawnWidth);
    ImGui::TextColored(ColourVec(ThemePalette.textSecondary), "%s", name.c_str());
    NoteInspectorItem("file");
    if (ImGui::IsItemHovered()) ShowTooltip("%s", path.c_str());

    const SoundFileFacts facts = ClipFileFacts(SoundLibrary, path);
    if (facts.valid) {
        NextRow(m);
        const std::string line = FactsLine(facts);
        // The facts line is cut from its end, and the tooltip with the whole line appears only
        // when something was cut.
        const std::string fitted = FitPrefix(line, [limit](std::string_view shown) { return DrawnWidth(shown) <= limit; });
        ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", fitted.c_str());
        NoteInspectorItem("facts");
        if (fitted != line && ImGui::IsItemHovered()) ShowTooltip("%s", line.c_str());
        if (!facts.description.empty()) {
            NextRow(m);
            // A height of 2.2 font sizes leaves room for about two wrapped lines.
            const std::string& shown = FitDescription(facts.description, limit, 2.2f * ImGui::GetFontSize());
            // Wraps at the same width the description was fitted to, so the fitted prefix keeps
            // its line count.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + limit);
            ImGui::TextColored(ColourVec(ThemePalette.textMuted), "%s", shown.c_str());
            NoteInspectorItem("description");
            ImGui::PopTextWrapPos();
            if (ImGui::IsItemHovered()) {
                const bool pushedFont = PushTooltipStyle();
                ImGui::BeginTooltip();
                // The full description wraps at 26 font sizes inside the tooltip.
                ImGui::PushTextWrapPos(26.0f * ImGui::GetFontSize());
                ImGui::TextUnformatted(facts.description.c_str());
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
                PopTooltipStyle(pushedFont);
            }
        }
    }
    if (regular != nullptr) ImGui::PopFont();
}

// ---------------------------------------------------------------------------
// [SECTION] Replace button
// ---------------------------------------------------------------------------

void DrawClipReplaceButton(AppState& state, Project& project, std::int32_t index, float x, float y,
                           float frameHeight) {
    ImGui::SetCursorPos(ImVec2(x, y));
    char label[32];
    // The text after ## gives the button an ID that does not depend on the glyph; the glyph alone
    // is shown.
    std::snprintf(label, sizeof(label), "%s##clipreplace", kGlyphReplace);
    // The result is not kept; each refusal posts its own status inside the replace calls.
    if (ImGui::Button(label, ImVec2(frameHeight, frameHeight))) ReplaceClipFromDialog(state, project, index);
    NoteInspectorItem("replace");
    ShowItemTooltip("Replace file");
}

// ---------------------------------------------------------------------------
// [SECTION] Offset field
// ---------------------------------------------------------------------------

namespace {

// The offset field between frames: which field is typed in (0 none) and
// for which event, the frame typing began, the focus request, the typed
// text and the drag's fraction of a frame. UI thread only.
struct OffsetFieldState {
    ImGuiID typingId = 0;
    std::int32_t typingEvent = -1;
    int beganFrame = 0;
    bool focusRequest = false;
    char text[32] = {};
    float accumulator = 0.0f;
    // The project as the drag found it, pushed as one step at its end when
    // the offset moved; empty while no drag runs.
    std::optional<UndoSnapshot> dragBefore;
};
// One state is shared by every offset field, so only one can be in typing mode at a time.
OffsetFieldState OffsetField;

// The text and beganFrame are left as they are; the next double-click overwrites them.
void EndTyping() {
    OffsetField.typingId = 0;
    OffsetField.typingEvent = -1;
    OffsetField.focusRequest = false;
}

void DrawOffsetDisplay(AppState& state, Project& project, std::int32_t index, float fps, float width, ImGuiID id) {
    // Indexes the events directly, since the only caller gets here after FindEvent found the
    // event.
    const Event& event = project.events[static_cast<std::size_t>(index)];
    char text[32];
    FormatTimecode(fps, event.syncOffset, text, sizeof(text));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fh = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The frame and timecode are painted by hand, and the invisible button over the same rectangle
    // only takes the mouse.
    dl->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + fh), ImGui::GetColorU32(ImGuiCol_FrameBg),
                      style.FrameRounding);
    const ImVec2 size = ImGui::CalcTextSize(text);
    dl->AddText(ImVec2(pos.x + style.FramePadding.x, pos.y + (fh - size.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                text);
    // Uses the same label as the typing field, so both have one ID.
    ImGui::InvisibleButton("##evoffTC", ImVec2(width, fh));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        ShowTooltip("%s", "Drag: frame-by-frame  |  Double-click: type");
    }
    // Taken on press, before any movement, so the undo step holds the offset and layers as they
    // were.
    if (ImGui::IsItemActivated()) OffsetField.dragBefore = CaptureUndoSnapshot();
    if (ImGui::IsItemActive()) {
        const std::int32_t frames = TakeOffsetDragFrames(OffsetField.accumulator, ImGui::GetIO().MouseDelta.y);
        if (frames != 0) {
            // event is a reference, so each frame adds to the offset as already moved. At 24 fps,
            // 2 frames add about 0.083 s, and SetClipSyncOffset applies the clamp.
            SetClipSyncOffset(state, project, LivePlaybackEngine, index,
                              event.syncOffset + static_cast<float>(frames) / fps);
        }
    }
    if (ImGui::IsItemDeactivated()) {
        OffsetField.accumulator = 0.0f;
        std::optional<UndoSnapshot> before = std::exchange(OffsetField.dragBefore, std::nullopt);
        const auto at = static_cast<std::size_t>(index);
        // Pushed only when this event's offset really differs from the snapshot. A click without
        // movement, such as the first click of a double-click, adds no step. The size check guards
        // against the event list changing during the drag.
        if (before && at < before->events.size() && before->events[at].syncOffset != event.syncOffset) {
            PushUndoSnapshot(std::move(*before), "Offset");
        }
    }
    // Typing mode begins on the next frame, seeded with the shown timecode, and the drag's
    // leftover fraction is dropped.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        OffsetField.typingId = id;
        OffsetField.typingEvent = index;
        OffsetField.beganFrame = ImGui::GetFrameCount();
        OffsetField.focusRequest = true;
        OffsetField.accumulator = 0.0f;
        std::snprintf(OffsetField.text, sizeof(OffsetField.text), "%s", text);
    }
}

void DrawOffsetTyping(AppState& state, Project& project, std::int32_t index, float fps, float width) {
    if (OffsetField.focusRequest) {
        // The button that was double-clicked shares the field's identity and
        // may still be active: let go of it, or the field would take over
        // the text of its last edit instead of the offset's.
        if (ImGui::GetActiveID() == ImGui::GetID("##evoffTC")) ImGui::ClearActiveID();
        // Focuses the InputText drawn just below; the request is honoured for one frame only.
        ImGui::SetKeyboardFocusHere();
        OffsetField.focusRequest = false;
    }
    ImGui::SetNextItemWidth(width);
    // AutoSelectAll lets typing replace the seeded timecode, and the filter limits which
    // characters reach the buffer.
    const bool entered = ImGui::InputText(
        "##evoffTC", OffsetField.text, sizeof(OffsetField.text),
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackCharFilter,
        TimecodeCharFilter);
    const bool active = ImGui::IsItemActive();
    const bool escaped = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Escape ends typing once the field has let go, and the text is thrown away.
    if (escaped && !active) {
        EndTyping();  // Escape let go of the field: nothing typed counts
    } else if (entered || (!active && ImGui::GetFrameCount() - OffsetField.beganFrame >= 3)) {
        // An unparsable text fails here and typing still ends, so the offset keeps its old value.
        CommitTypedClipOffset(state, project, LivePlaybackEngine, index, fps, OffsetField.text);
        EndTyping();
    }
}

}  // namespace

float ClipGainWidth(float rowWidth, float gap) {
    // 40% of the row left after the Offset label and one gap. For example, row 300, gap 6 and a
    // 44-wide label give 100.
    return 0.4f * (rowWidth - (gap + ImGui::CalcTextSize("Offset").x));
}

void DrawClipOffsetField(AppState& state, Project& project, std::int32_t index, float gap, float right,
                         bool besideGain) {
    // With no event, neither the label nor the field is drawn.
    if (FindEvent(project, index) == nullptr) return;
    if (besideGain) ImGui::SameLine(0.0f, gap);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ColourVec(ColorWithAlpha(ThemePalette.textMuted, 120)), "%s", "Offset");
    NoteInspectorItem("offsetlabel");
    ImGui::SameLine(0.0f, gap);
    // At least 1 wide, even when the cursor is already past right.
    const float width = std::max(1.0f, right - ImGui::GetCursorPosX());
    const float fps = ProjectFrameRate(project.fps);
    // Computed on the same ID stack and label as both widgets, so it matches the ID that typing
    // mode stored.
    const ImGuiID id = ImGui::GetID("##evoffTC");
    // Typing belongs to the event it began on; another selection ends it.
    if (OffsetField.typingId != 0 && (OffsetField.typingId != id || OffsetField.typingEvent != index)) EndTyping();
    // Each frame colour moves one step up: at rest the field uses the hovered colour, and when
    // hovered or active it uses the active colour.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(ThemePalette.frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ColourVec(ThemePalette.frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ColourVec(ThemePalette.frameBgActive));
    // Exactly one of the two widgets is drawn each frame, so the shared ID is never submitted
    // twice.
    if (OffsetField.typingId == id) {
        DrawOffsetTyping(state, project, index, fps, width);
    } else {
        DrawOffsetDisplay(state, project, index, fps, width, id);
    }
    NoteInspectorItem("offset");
    ImGui::PopStyleColor(3);
}

// True while any offset field is in typing mode.
bool ClipOffsetTyping() { return OffsetField.typingId != 0; }

}  // namespace korvel
