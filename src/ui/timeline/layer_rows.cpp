// The layer rows of the events list: the edits, the audition, the one sound
// change a frame, and the rows' drawing.
//
// [SECTION] Helpers
// [SECTION] Layer edits
// [SECTION] Audition
// [SECTION] Sound changes
// [SECTION] Drawing
#include "ui/timeline/layer_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/background_job.h"
#include "app/frame/icon_glyphs.h"
#include "app/frame/style.h"
#include "app/frame_work.h"
#include "app/theme.h"
#include "engine/build_routines.h"
#include "engine/layer_render.h"
#include "engine/render_job.h"
#include "engine/sound_history.h"
#include "engine/voice_gain.h"
#include "engine/voice_sync.h"
#include "library/channel_layout.h"
#include "library/keyword_index.h"
#include "library/library.h"
#include "library/palettes.h"
#include "picture/video_player.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "ui/panels/drawn_items.h"
#include "ui/panels/panel_look.h"
#include "ui/timeline/text_fit.h"

namespace korvel {

// [SECTION] Helpers

namespace {

// Negative and past-the-end layer indices give null.
LayerResult* LayerAt(Project& project, std::int32_t layer) {
    if (layer < 0 || static_cast<std::size_t>(layer) >= project.results.size()) return nullptr;
    return &project.results[static_cast<std::size_t>(layer)];
}

const LayerResult* LayerAt(const Project& project, std::int32_t layer) {
    // Shares the checked lookup; dropping const is harmless here because only a const pointer is
    // returned.
    return LayerAt(const_cast<Project&>(project), layer);
}

const Event* EventOf(const Project& project, const LayerResult& layer) {
    if (layer.eventIdx < 0 || static_cast<std::size_t>(layer.eventIdx) >= project.events.size()) return nullptr;
    return &project.events[static_cast<std::size_t>(layer.eventIdx)];
}

Event* EventOf(Project& project, const LayerResult& layer) {
    // The const lookup does the bounds check; the cast only restores the caller's access to a
    // project it already holds as non-const.
    return const_cast<Event*>(EventOf(std::as_const(project), layer));
}

// Indexes the results without a check, so the layer must be valid; both callers have already found
// it through LayerAt.
void UnbanLayer(Project& project, PlaybackEngine& engine, std::int32_t layer) {
    LayerResult& l = project.results[static_cast<std::size_t>(layer)];
    project.UnbanFile(l.filepath);
    l.muted = false;
    ++project.revision;
    SyncLayerVoiceMutes(project, engine, layer);
}

}  // namespace

// [SECTION] Layer edits

bool IsLayerBanned(const Project& project, std::int32_t layer) {
    const LayerResult* l = LayerAt(project, layer);
    // A layer with no file path is never banned.
    return l != nullptr && !l->filepath.empty() && project.IsFileBanned(l->filepath);
}

// Runs for every drawn row and pushes no undo step; it only restores the mute a ban implies when
// something has cleared it. It returns true only when it muted the layer.
bool HoldBannedLayerMuted(Project& project, PlaybackEngine& engine, std::int32_t layer) {
    LayerResult* l = LayerAt(project, layer);
    if (l == nullptr || l->muted || !IsLayerBanned(project, layer) || !UiMayEditProject()) return false;
    l->muted = true;
    ++project.revision;
    SyncLayerVoiceMutes(project, engine, layer);
    return true;
}

void ToggleLayerMute(Project& project, PlaybackEngine& engine, std::int32_t layer) {
    LayerResult* l = LayerAt(project, layer);
    // A banned layer's mute cannot be toggled, so the ban's mute holds until the sound is
    // unbanned.
    if (l == nullptr || IsLayerBanned(project, layer) || !UiMayEditProject()) return;
    PushUndo("Layer Mute");
    l->muted = !l->muted;
    ++project.revision;
    SyncLayerVoiceMutes(project, engine, layer);
}

void ToggleLayerLike(Project& project, PlaybackEngine& engine, std::int32_t layer) {
    LayerResult* l = LayerAt(project, layer);
    if (l == nullptr || l->filepath.empty() || !UiMayEditProject()) return;
    Event* event = EventOf(project, *l);
    if (event == nullptr) return;
    PushUndo("Like");
    // A pinned sound is only unpinned, and its ban state stays as it is.
    if (event->HasPinnedFile(l->filepath)) {
        event->RemovePinnedFile(l->filepath);
        return;
    }
    // Liking a banned sound unbans it and unmutes the layer before pinning, so a sound is never
    // both pinned and banned through this path.
    if (project.IsFileBanned(l->filepath)) UnbanLayer(project, engine, layer);
    event->AddPinnedFile(l->filepath, l->fileId);
}

void ToggleLayerDislike(Project& project, PlaybackEngine& engine, std::int32_t layer) {
    LayerResult* l = LayerAt(project, layer);
    if (l == nullptr || l->filepath.empty() || !UiMayEditProject()) return;
    PushUndo("Dislike");
    // Dislike toggles: on a banned sound it only unbans it.
    if (project.IsFileBanned(l->filepath)) {
        UnbanLayer(project, engine, layer);
        return;
    }
    Event* event = EventOf(project, *l);
    // The pin is removed first, so the banned sound is no longer pinned to its event.
    if (event != nullptr && event->HasPinnedFile(l->filepath)) event->RemovePinnedFile(l->filepath);
    const std::string path = l->filepath;  // BanFile may touch every layer
    project.BanFile(path, l->fileId);
    l->muted = true;
    ++project.revision;
    const auto count = static_cast<std::int32_t>(project.results.size());
    LiveValuesEdit edit(engine);
    for (Voice& voice : engine.voices) {
        // Voices with a result index outside the layers are skipped before the index is used.
        if (voice.resultIndex < 0 || voice.resultIndex >= count) continue;
        // Every voice playing the same file is muted, including voices on other layers, because
        // the ban covers the file across the project.
        if (project.results[static_cast<std::size_t>(voice.resultIndex)].filepath != path) continue;
        voice.muted = true;
        PublishVoiceValues(edit, voice);
    }
    // Levelled as every mute is: as the saved file reopens.
    NormalizeVoiceGains(edit);
}

float LayerVolumeDb(const LayerResult& layer) {
    // A volume of 2.0 shows about +6.02 dB; at or below 0.001 it shows the floor.
    return layer.userVolume <= 0.001f ? kLayerVolumeFloorDb : 20.0f * std::log10(layer.userVolume);
}

void SetLayerVolumeDb(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t layer, float db) {
    LayerResult* l = LayerAt(project, layer);
    // NaN or infinite input is ignored, as is any edit while the project may not be changed.
    if (l == nullptr || !std::isfinite(db) || !UiMayEditProject(state)) return;
    const float clamped = std::clamp(db, kLayerVolumeMinDb, kLayerVolumeMaxDb);
    // A dB value is turned into linear gain with a ceiling of 2.0: -6 dB stores about 0.501.
    l->userVolume = std::min(std::pow(10.0f, clamped / 20.0f), 2.0f);
    // Saved with the project but taken without an undo step.
    state.unsavedChanges = true;
    // A gain reaches the mix through each voice's level: the list is unchanged.
    // A loud voice keeps the cap its render gave it.
    LiveValuesEdit edit(engine);
    for (Voice& voice : engine.voices) {
        if (voice.resultIndex != layer) continue;
        // Both the live and the base gain are reset to the render's gain for the new volume, so a
        // later restore does not go back to the old level.
        voice.gain = voice.baseGain = RenderedVoiceGain(*l, voice);
        PublishVoiceValues(edit, voice);
    }
}

// The first file in any palette with this path decides; a path found nowhere reads as 0.
std::int32_t FileChannelInterpretation(const Library& library, const std::string& path) {
    for (const Palette& palette : library.palettes) {
        for (const LibraryFile& file : palette.files)
            if (file.path == path) return file.interpretation;
    }
    return 0;
}

bool ChooseChannelInterpretation(AppState& state, Library& library, const std::string& path,
                                 std::int32_t value) {
    // Only values 0 to 3 are accepted, matching the four labels the layer menu offers.
    if (path.empty() || value < 0 || value > 3 || !UiMayEditProject(state)) return false;
    // Choosing the current value returns false and queues no rebuild.
    if (FileChannelInterpretation(library, path) == value) return false;
    if (!SetFileChannelInterpretation(library, path, value)) return false;
    // Only records that every layer should be rebuilt; no render starts here.
    state.pendingRenderMode = kRenderRebuildAll;
    return true;
}

// [SECTION] Audition

void EndLayerAudition(AppState& state, PlaybackEngine& engine) {
    // With no layer auditioned, nothing is published.
    if (state.soloLayer < 0) return;
    engine.soloVoice.store(-1);
    PublishMixerSettings(engine);
    // The last auditioned layer is remembered so its row keeps a faint border once the audition
    // ends.
    state.lastSoloLayer = state.soloLayer;
    state.soloLayer = -1;
}

bool ToggleLayerRowAudition(AppState& state, const Project& project, PlaybackEngine& engine, VideoPlayer& video,
                         std::int32_t layer) {
    // A click on the layer already being auditioned ends the audition rather than restarting it.
    if (state.soloLayer >= 0 && state.soloLayer == layer) {
        EndLayerAudition(state, engine);
        return false;
    }
    const LayerResult* l = LayerAt(project, layer);
    if (l == nullptr || !UiMayEditProject(state)) return false;
    std::int32_t voiceIndex = -1;
    {
        // The voice list is scanned under its storage lock, and the first voice playing the layer
        // is the one soloed.
        const std::lock_guard storage(engine.voiceStorageMutex);
        for (std::size_t v = 0; v < engine.voices.size(); ++v) {
            if (engine.voices[v].resultIndex == layer) {
                voiceIndex = static_cast<std::int32_t>(v);
                break;
            }
        }
    }
    // A layer with no live voice cannot be auditioned, so the solo state stays as it was.
    if (voiceIndex < 0) return false;
    engine.soloVoice.store(voiceIndex);
    PublishMixerSettings(engine);
    state.soloLayer = state.lastSoloLayer = layer;
    // The reverb tail is cleared between blocks by the audio thread, never
    // from here while it may be inside the reverb.
    // The locate and the start as one change: one cue.
    SetTransport(engine, static_cast<double>(l->startTime), true);
    state.playing = true;
    state.playhead = l->startTime;
    if (video.loaded) {
        video.Seek(l->startTime);
        // The picture seeks in every case, but plays only when the start falls within
        // [timelineOffset, timelineOffset + duration), which is where the video has frames.
        if (l->startTime >= video.timelineOffset && l->startTime < video.timelineOffset + video.duration) video.Play();
    }
    return true;
}

// [SECTION] Sound changes

std::int32_t StartSoundChange(const Project& project, const SoundChangeRequests& requests) {
    // Requests naming a missing layer are treated as absent.
    const auto valid = [&](std::int32_t layer) { return LayerAt(project, layer) != nullptr; };
    std::int32_t layer = -1;
    const char* label = nullptr;
    const char* step = nullptr;
    void (*body)(std::int32_t) = nullptr;
    // Only one change starts per call, in the order previous, next in history, then a new sound;
    // any other requests in the same frame are dropped.
    if (valid(requests.previous)) {
        layer = requests.previous;
        label = "Switching layer...";
        step = "A/B";
        body = RunPreviousSoundJob;
    } else if (valid(requests.next)) {
        layer = requests.next;
        label = "Switching layer...";
        step = "A/B";
        body = RunNextHistorySoundJob;
    } else if (valid(requests.another)) {
        layer = requests.another;
        label = "Loading next sound...";
        step = "Re-roll";
        body = RunRerollSoundJob;
    }
    // The undo step only for a job that will run: a refused one would leave
    // a step that undoes nothing.
    if (layer < 0 || !CanStartBackgroundJob()) return -1;
    PushUndo(step);
    // The body and layer are captured by value, because the job runs after this frame's requests
    // are gone.
    StartBackgroundJob(label, [body, layer] { body(layer); }, false, -1.0f);
    return layer;
}

// [SECTION] Drawing

LayerRowPlaces PlaceLayerRow(float left, float right, const LayerRowWidths& w) {
    LayerRowPlaces p;
    float x = left;
    if (w.stepping) {
        p.back = x;
        p.next = x + w.button + 1.0f;
        x = p.next + w.button + 2.0f;
    }
    p.mute = x;
    const float leftEnd = p.mute + w.mute;
    // Never narrower than its number; the unit only where it fits.
    p.volumeWidth = std::max(w.volume, w.volumeNumber);
    p.volumeUnit = p.volumeWidth >= w.volumeText;
    float r = right;
    if (w.menu) {
        p.menu = r - w.button;
        r = p.menu - 2.0f;
    }
    if (w.stepping) {
        p.dislike = r - w.button;
        p.like = p.dislike - 2.0f - w.button;
        r = p.like - 2.0f;
    }
    p.volume = r - p.volumeWidth;
    // When the volume would come within 2 pixels of the left controls, the right-side controls
    // drop to a second line and the name can use the whole width to the right edge.
    p.rightLine = p.volume >= leftEnd + 2.0f ? 0 : 1;
    p.lines = 1 + p.rightLine;
    p.nameX = leftEnd;
    p.nameWidth = (p.rightLine == 0 ? p.volume - 5.0f : right) - leftEnd;
    // A name too wide for its slot takes its own line at the bottom, across the full row, and adds
    // one to the line count.
    if (w.name > p.nameWidth) {
        p.nameX = left;
        p.nameWidth = right - left;
        p.nameLine = p.lines++;
    }
    return p;
}

std::string FitLayerName(std::string_view name, float width, const std::function<float(std::string_view)>& measure) {
    // Names under 4 bytes, and names that already fit, come back whole.
    if (name.size() < 4 || measure(name) <= width) return std::string(name);
    std::size_t n = name.size();
    std::string cut;
    const auto withDots = [&](std::size_t bytes) {
        cut.assign(name.substr(0, bytes));
        cut += "...";
        return measure(cut);
    };
    while (n > 0 && withDots(n) > width) n = PreviousCharBoundary(name, n);
    // 63 bytes with the dots, cut on a character as well.
    while (n > 60) n = PreviousCharBoundary(name, n);
    cut.assign(name.substr(0, n));
    cut += "...";
    return cut;
}

namespace {

using ::korvel::icon::kChevronLeft;
using ::korvel::icon::kChevronRight;

using panels::ColourVec;

// A small transparent icon button at `pos`.
bool SmallButton(const char* glyph, const char* id, std::int32_t layer, ImVec2 pos, ImVec2 size,
                 std::uint32_t text) {
    char label[48];
    // The hidden suffix after ## makes each row's button ID unique, so the same glyph on two rows
    // gives two separate buttons.
    std::snprintf(label, sizeof label, "%s##%s%d", glyph, id, layer);
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(text));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor();
    return clicked;
}

// Only defaults: DrawLayerRows derives every metric from the font size before any row is drawn.
struct RowMetrics {
    float f = 16.0f;
    float h2 = 22.0f;
    float rowHeight = 35.0f;
    float buttonWidth = 16.0f;
    float buttonHeight = 20.0f;
    float volumeWidth = 48.0f;
};

void DrawLayerMenu(AppState& state, const LayerResult& layer, std::int32_t index) {
    char id[32];
    // This ID must match the one DrawLayerRow passes to OpenPopup, or the menu never appears.
    std::snprintf(id, sizeof id, "##laymenu%d", index);
    const bool pushedFont = PushPanelStyle();
    if (ImGui::BeginPopup(id)) {
        Library& library = SoundLibrary;
        RebuildFileIndex(library);
        const auto facts = library.fileIndex.find(layer.filepath);
        const std::int32_t channels = facts != library.fileIndex.end() ? facts->second.channels : 0;
        const std::int32_t current = FileChannelInterpretation(library, layer.filepath);
        // The channel layout choice only appears for files the index records as having two or more
        // channels; while edits are refused, the items show disabled.
        if (channels >= 2 && ImGui::BeginMenu("Channel layout")) {
            for (std::int32_t v = 0; v < 4; ++v) {
                if (ImGui::MenuItem(kChannelInterpretationLabels[v], nullptr, v == current, UiMayEditProject(state)))
                    ChooseChannelInterpretation(state, library, layer.filepath, v);
            }
            ImGui::EndMenu();
        }
        // The item appears only when the platform provides a reveal hook.
        if (state.platformHooks.revealInExplorer && ImGui::MenuItem("Show in Files"))
            state.platformHooks.revealInExplorer(layer.filepath);
        ImGui::EndPopup();
    }
    PopPanelStyle(pushedFont);
}

float TextWidth(std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; }

// The layer's name at `at`, `size` large: a click auditions the layer.
void DrawLayerName(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t k, ImVec2 at, ImVec2 size,
                   bool auditioned) {
    const LayerResult& layer = project.results[static_cast<std::size_t>(k)];
    const ThemeColors& t = ThemePalette;
    const std::string shown = FitLayerName(layer.name, size.x, TextWidth);
    // Colour priority: auditioned first, then muted, then normal.
    const std::uint32_t nameColour = auditioned    ? t.accent
                                     : layer.muted ? ColorWithAlpha(t.textMuted, 60)
                                                   : ColorWithAlpha(t.textPrimary, 200);
    ImGui::SetCursorScreenPos(at);
    ImGui::PushStyleColor(ImGuiCol_Text, ColourVec(nameColour));
    const std::string label = shown + "##name";
    // A selectable reaches half the item spacing past its size: none, so
    // that it never lies under the buttons beside it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    if (ImGui::Selectable(label.c_str(), auditioned, 0, size))
        ToggleLayerRowAudition(state, project, engine, GlobalVideoPlayer, k);
    NoteDrawnItem("layer name");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        const std::string channels = GetChannelLayoutLabel(SoundLibrary, layer.filepath);
        const char* separator = channels.empty() ? "" : " \xc2\xb7 ";
        // The pitch shift is shown only when it exceeds 0.01 semitones in either direction.
        if (std::fabs(layer.pitchShift) > 0.01f) {
            ShowTooltip("%s (%+.1f semi)%s%s", layer.name.c_str(), layer.pitchShift, separator, channels.c_str());
        } else {
            ShowTooltip("%s%s%s", layer.name.c_str(), separator, channels.c_str());
        }
    }
}

// Like (pin the sound to its event) and dislike (ban it from the project).
void DrawLikeButtons(Project& project, PlaybackEngine& engine, std::int32_t k, ImVec2 likeAt, ImVec2 dislikeAt,
                     ImVec2 size, bool banned) {
    const LayerResult& layer = project.results[static_cast<std::size_t>(k)];
    const ThemeColors& t = ThemePalette;
    // An out-of-range event index reads as not liked.
    const bool liked = layer.eventIdx >= 0 && static_cast<std::size_t>(layer.eventIdx) < project.events.size() &&
                       project.events[static_cast<std::size_t>(layer.eventIdx)].HasPinnedFile(layer.filepath);
    if (SmallButton(icon::kThumbsUp, "up", k, likeAt, size,
                    liked ? t.accent : ColorWithAlpha(t.textMuted, 100)))
        ToggleLayerLike(project, engine, k);
    NoteDrawnItem("layer like");
    ShowItemTooltip("%s", liked ? "Unlike \xe2\x80\x94 unpin this sound" : "Like \xe2\x80\x94 always use this sound");
    // The red hover colour is pushed only around the dislike button.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.35f, 0.1f, 0.1f, 1.0f));
    if (SmallButton(icon::kThumbsDown, "dn", k, dislikeAt, size,
                    banned ? Rgb(0xDC3C3C) : ColorWithAlpha(t.textMuted, 100)))
        ToggleLayerDislike(project, engine, k);
    NoteDrawnItem("layer dislike");
    ImGui::PopStyleColor();
    if (banned) ShowItemTooltip("Unlike \xe2\x80\x94 unban this sound");
    else ShowItemTooltip("Dislike \xe2\x80\x94 ban '%s' from project", layer.name.c_str());
}

void DrawLayerRow(AppState& state, Project& project, PlaybackEngine& engine, std::int32_t k, bool simpleKind,
                  float rowLeft, float rowWidth, const RowMetrics& m, SoundChangeRequests& requests) {
    LayerResult& layer = project.results[static_cast<std::size_t>(k)];
    const ThemeColors& t = ThemePalette;
    const bool mayEdit = UiMayEditProject(state);
    // Held before `banned` and the colours are read, so a restored mute already shows in this
    // frame.
    HoldBannedLayerMuted(project, engine, k);
    const bool banned = IsLayerBanned(project, k);
    const bool auditioned = state.soloLayer == k;
    // The sound-stepping buttons, like and dislike exist only for layers of simple event kinds,
    // and not in alloy mode.
    const bool stepping = simpleKind && layer.procMode != kProcModeAlloy;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float top = ImGui::GetCursorScreenPos().y;

    // Where the controls go, measured before anything is drawn.
    const auto measure = TextWidth;
    LayerRowWidths widths;
    widths.button = m.buttonWidth;
    widths.mute = measure(icon::kVolume) + 4.0f;
    widths.volume = m.volumeWidth;
    // The field is drawn with no side padding.
    widths.volumeText = measure("-24.0 dB");
    widths.volumeNumber = measure("-24.0");
    widths.name = measure(layer.name);
    widths.stepping = stepping;
    widths.menu = !layer.filepath.empty();
    // The row background starts 10 pixels in, and the controls sit 5 pixels inside it on each
    // side.
    const LayerRowPlaces at = PlaceLayerRow(rowLeft + 10.0f + 5.0f, rowLeft + rowWidth - 2.0f - 5.0f, widths);
    const float controlLine = m.buttonHeight + 2.0f;
    const float nameLine = ImGui::GetTextLineHeight() + 4.0f;
    // Each wrapped line adds its own height: one control line when the right controls wrap, and a
    // text line when the name has its own line.
    const float rowHeight = m.rowHeight + static_cast<float>(at.rightLine) * controlLine +
                            (at.nameLine > 0 ? nameLine : 0.0f);

    const ImVec2 bgMin(rowLeft + 10.0f, top + 1.0f);
    const ImVec2 bgMax(rowLeft + rowWidth - 2.0f, top + rowHeight - 2.0f);
    std::uint32_t fill = layer.muted ? ColorWithAlpha(t.barBg, 160) : ColorWithAlpha(t.surfaceHover, 100);
    std::uint32_t border = layer.muted ? ColorWithAlpha(t.border, 40) : ColorWithAlpha(t.border, 70);
    if (auditioned) border = ColorWithAlpha(t.accent, 100);
    else if (state.lastSoloLayer == k) border = ColorWithAlpha(t.textPrimary, 50);
    dl->AddRectFilled(bgMin, bgMax, fill, 4.0f);
    dl->AddRect(bgMin, bgMax, border, 4.0f, 0, 1.0f);
    NoteDrawnRect({"layer row"}, bgMin.x, bgMin.y, bgMax.x, bgMax.y);

    ImGui::PushID(k + 1000);
    const ImVec2 size(m.buttonWidth, m.buttonHeight);
    const float y = top + 6.0f;
    const float rightY = y + static_cast<float>(at.rightLine) * controlLine;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
    // The vertical padding centres the glyph in a button of fixed height.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(0.0f, std::max(0.0f, (m.buttonHeight - ImGui::GetFontSize()) * 0.5f)));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 1, 1, 0.06f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1, 1, 1, 0.03f));

    ImGui::BeginDisabled(!mayEdit);
    if (stepping) {
        const bool hasPrevious = layer.HasPreviousSound();
        // With no history, a click on back requests nothing.
        if (SmallButton(kChevronLeft, "bk", k, ImVec2(at.back, y), size,
                        hasPrevious ? ColorWithAlpha(t.textSecondary, 180) : ColorWithAlpha(t.textMuted, 60)) &&
            hasPrevious)
            requests.previous = k;
        NoteDrawnItem("layer previous");
        ShowItemTooltip("%s", hasPrevious ? "Previous sound" : "No history");
        const bool hasNext = layer.HasNextSound();
        if (SmallButton(kChevronRight, "fw", k, ImVec2(at.next, y), size, ColorWithAlpha(t.textSecondary, 180))) {
            // Forward replays history when there is some, and otherwise asks for a new sound.
            if (hasNext) requests.next = k;
            else requests.another = k;
        }
        NoteDrawnItem("layer next");
        ShowItemTooltip("%s", hasNext ? "Next sound (history)" : "Next sound");
    }
    const std::uint32_t muteText = layer.muted  ? ColorWithAlpha(t.textMuted, 80)
                                   : auditioned ? ColorWithAlpha(t.accent, 220)
                                                : ColorWithAlpha(t.textPrimary, 200);
    // A click on a banned layer's mute is ignored.
    if (SmallButton(layer.muted ? icon::kVolumeMute : icon::kVolume, "mute", k, ImVec2(at.mute, y),
                    ImVec2(widths.mute, m.buttonHeight), muteText) &&
        !banned)
        ToggleLayerMute(project, engine, k);
    NoteDrawnItem("layer mute");
    if (banned) ShowItemTooltip("Banned \xe2\x80\x94 unlike to restore");
    else ShowItemTooltip("%s", layer.muted ? "Unmute layer" : "Mute layer");
    ImGui::EndDisabled();

    // The name beside the left buttons, or on its own line across the row.
    const float nameX = at.nameX;
    const float nameY = y + static_cast<float>(at.nameLine) * controlLine;
    const float nameWidth = at.nameWidth;
    const float nameHeight = at.nameLine > 0 ? nameLine : m.buttonHeight;
    // A name slot 20 pixels wide or less is not drawn.
    if (nameWidth > 20.0f)
        DrawLayerName(state, project, engine, k, ImVec2(nameX, nameY), ImVec2(nameWidth, nameHeight), auditioned);

    ImGui::BeginDisabled(!mayEdit);
    float db = LayerVolumeDb(layer);
    ImGui::SetCursorScreenPos(ImVec2(at.volume, rightY));
    ImGui::SetNextItemWidth(at.volumeWidth);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ColourVec(t.frameBg));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.1f, 0.12f, 0.16f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.12f, 0.14f, 0.2f, 1.0f));
    char volumeId[24];
    std::snprintf(volumeId, sizeof volumeId, "##vol%d", k);
    // The field edits a local dB copy, and the layer changes only through SetLayerVolumeDb when
    // the drag alters it.
    if (ImGui::DragFloat(volumeId, &db, 0.1f, kLayerVolumeMinDb, kLayerVolumeMaxDb,
                         at.volumeUnit ? "%.1f dB" : "%.1f", ImGuiSliderFlags_AlwaysClamp))
        SetLayerVolumeDb(state, project, engine, k, db);
    NoteDrawnItem("layer volume");
    ImGui::PopStyleColor(3);
    ShowItemTooltip("Layer volume");

    if (stepping) DrawLikeButtons(project, engine, k, ImVec2(at.like, rightY), ImVec2(at.dislike, rightY), size, banned);
    ImGui::EndDisabled();

    // Layers without a file get no menu.
    if (!layer.filepath.empty()) {
        const bool chosen = FileChannelInterpretation(SoundLibrary, layer.filepath) != 0;
        char popup[32];
        std::snprintf(popup, sizeof popup, "##laymenu%d", k);
        if (SmallButton(icon::kEllipsis, "lm", k, ImVec2(at.menu, rightY), size,
                        chosen ? ColorWithAlpha(t.accent, 220) : ColorWithAlpha(t.textMuted, 150)))
            ImGui::OpenPopup(popup);
        NoteDrawnItem("layer menu");
        ShowItemTooltip("More\xe2\x80\xa6");
        DrawLayerMenu(state, layer, k);
    }
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    ImGui::PopID();

    // The scroll request is cleared once used, so the list scrolls to this row only once.
    if (state.scrollToLayer == k) {
        ImGui::SetCursorScreenPos(ImVec2(rowLeft, top + rowHeight * 0.5f));
        ImGui::SetScrollHereY(0.5f);
        state.scrollToLayer = -1;
    }
    // Moves the cursor below the row, where the next row starts.
    ImGui::SetCursorScreenPos(ImVec2(rowLeft, top + rowHeight + 1.0f));
}

}  // namespace

void DrawLayerRows(std::int32_t event, float rowLeft, float rowWidth, float fontSize) {
    AppState& state = GlobalAppState;
    Project& project = CurrentProject;
    // An event index out of range draws nothing.
    if (event < 0 || static_cast<std::size_t>(event) >= project.events.size()) return;
    RowMetrics m;
    m.f = fontSize;
    // With a font size of 20: h2 = 26, row height 39, buttons 22 by 24, and a volume field 60
    // wide; small fonts keep the minimums.
    m.h2 = std::max(1.3f * fontSize, 22.0f);
    m.rowHeight = m.h2 + 13.0f;
    m.buttonWidth = std::max(1.1f * fontSize, 16.0f);
    m.buttonHeight = m.h2 - 2.0f;
    m.volumeWidth = std::max(3.0f * fontSize, 40.0f);
    const std::int32_t kind = project.events[static_cast<std::size_t>(event)].shape;
    // Clip and Bed events are not simple kinds, so their layers get neither stepping nor like
    // buttons.
    const bool simpleKind = !IsKind(kind, EventKind::Clip) && !IsKind(kind, EventKind::Bed);

    SoundChangeRequests requests;
    // A job that runs while the rows draw may be rewriting the layers: they
    // show only once it is over.
    if (state.backgroundJob.active.load(std::memory_order_acquire)) return;
    for (std::size_t k = 0; k < project.results.size(); ++k) {
        if (project.results[k].eventIdx != event) continue;
        DrawLayerRow(state, project, LivePlaybackEngine, static_cast<std::int32_t>(k), simpleKind, rowLeft, rowWidth, m,
                     requests);
    }
    // Requests gathered from every row go through one call, so at most one sound change starts per
    // frame.
    StartSoundChange(project, requests);
}

}  // namespace korvel
