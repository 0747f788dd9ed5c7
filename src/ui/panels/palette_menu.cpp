/*
 * Drives the palette context menu and the palette actions behind it. Each action checks the index
 * and whether the UI may edit the project, changes the palette in the shared library, and marks
 * the caches or indexes that depend on it. A refused action changes nothing, and some refusals
 * post a library-tab notice. Renaming takes two steps: BeginPaletteRename fills the shared buffer,
 * then DrawPaletteRenameField shows it and commits on Enter or when the field loses focus. Removal
 * is only marked inside the popup; SettlePaletteRemoval later removes the palette and renumbers
 * the rename target, the selection and the anchor.
 */
#include "ui/panels/palette_menu.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "app/frame_work.h"
#include "engine/render_job.h"
#include "library/channel_layout.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "library/library_cache_file.h"
#include "library/palettes.h"
#include "library/relink.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/project.h"
#include "ui/panels/library_tab.h"
#include "app/frame/style.h"
#include "ui/panels/panel_look.h"

namespace korvel {

namespace {

// Accepts only a position inside library.palettes, so -1 (no palette) and stale indexes past the
// end are rejected.
bool ValidIndex(const Library& library, std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(library.palettes.size());
}

// Drops every trailing '/': "a/b//" becomes "a/b", while "/" becomes empty, which makes
// RelinkPaletteToFolder skip remapping.
std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Without a cache folder nothing is written, and the change lives only in memory.
void WritePaletteCache(const Library& library, const Palette& palette) {
    if (library.cacheFolder.empty()) return;
    WritePaletteFile(palette, PaletteCachePath(library, palette.name));
}

// Copies `text` into a fixed buffer, never splitting a UTF-8 sequence.
void CopyWholeCharacters(char* buffer, std::size_t capacity, const std::string& text) {
    // One byte is kept for the terminator. When the text is cut, n steps back over continuation
    // bytes (10xxxxxx) onto a lead byte. Example: capacity 4 and "ab" followed by a 3-byte
    // character gives n = 3, a continuation byte, so n steps back to 2 and the buffer holds "ab".
    std::size_t n = std::min(text.size(), capacity - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Shown both as the tooltip of disabled items and as the notice of a refused rename.
constexpr const char* kRefusedWhileBusy = "Palettes cannot change while a job runs";

// The icon glyph followed by the label, e.g. the pen glyph + "  Rename".
std::string Item(const char* glyph, const char* text) { return std::string(glyph) + text; }

// Disabled items explain themselves.
void BusyTooltip(bool mayEdit) {
    // AllowWhenDisabled is needed because an item inside BeginDisabled does not otherwise report
    // hover. The check applies to the last item drawn before the call.
    if (!mayEdit && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ShowTooltip("%s", kRefusedWhileBusy);
}

}  // namespace

// Offered only for a folder palette (not a saved one) whose folder exists, and only while the
// atomic scanning flag is clear, so a second scan cannot start from this menu.
bool PaletteOffersRescan(const Library& library, const Palette& palette) {
    return !palette.savedPalette && !palette.folderMissing && !palette.folder.empty() && !library.scanning.load();
}

// Flips whether the palette belongs to the project and flags the keyword index for rebuilding. It
// returns false with nothing changed for a bad index or a refused edit.
bool TogglePaletteInProject(AppState& state, Library& library, std::int32_t index) {
    if (!ValidIndex(library, index) || !UiMayEditProject(state)) return false;
    Palette& palette = library.palettes[index];
    palette.enabled = !palette.enabled;
    library.keywordIndex.dirty = true;
    return true;
}

// Performs no busy check here; CommitPaletteRename decides. The focus flag makes the next
// DrawPaletteRenameField grab the keyboard.
void BeginPaletteRename(AppState& state, const Library& library, std::int32_t index) {
    if (!ValidIndex(library, index)) return;
    state.renamingPaletteIndex = index;
    CopyWholeCharacters(state.paletteRenameBuffer, sizeof state.paletteRenameBuffer, library.palettes[index].name);
    state.paletteRenameFocus = true;
}

bool CommitPaletteRename(AppState& state, Library& library, Project& project) {
    const std::int32_t index = state.renamingPaletteIndex;
    // Clearing the rename state first means every return path below ends the edit, including
    // refused and failed ones.
    state.renamingPaletteIndex = -1;
    state.paletteRenameFocus = false;
    if (!ValidIndex(library, index)) return false;
    // Trimmed as the palette keeps it: the lists name it the same way.
    const std::string newName =
        TrimPaletteName(std::string_view(state.paletteRenameBuffer, strnlen(state.paletteRenameBuffer, sizeof state.paletteRenameBuffer)));
    const std::string oldName = library.palettes[index].name;
    // An empty or unchanged name ends the edit silently, with no notice.
    if (newName.empty() || newName == oldName) return false;
    if (!UiMayEditProject(state)) {
        SetLibraryTabNotice(kRefusedWhileBusy);
        return false;
    }
    switch (CheckPaletteRename(library, index, newName)) {
        case PaletteNameCheck::Ok: break;
        case PaletteNameCheck::Taken: SetLibraryTabNotice("Another palette is named \"" + newName + "\""); return false;
        case PaletteNameCheck::HasComma: SetLibraryTabNotice("Palette names cannot hold ','"); return false;
        case PaletteNameCheck::Invalid: SetLibraryTabNotice("Palette names cannot hold '/'"); return false;
    }
    // The old name is kept when the palette file cannot be written, and events and recipes are
    // left alone.
    if (!RenamePalette(library, index, newName)) {
        SetLibraryTabNotice("Could not write the palette file; the name stays");
        return false;
    }
    bool eventsChanged = false;
    // Each event's filter is compared byte for byte before and after, so only a real change marks
    // the project unsaved.
    for (Event& event : project.events) {
        char before[sizeof event.libFilter];
        std::memcpy(before, event.libFilter, sizeof before);
        RenamePaletteInList(event.libFilter, sizeof event.libFilter, oldName, newName);
        eventsChanged = eventsChanged || std::memcmp(before, event.libFilter, sizeof before) != 0;
    }
    // A light edit: no undo snapshot, but the project must be saved again.
    if (eventsChanged) state.unsavedChanges = true;
    // Recipe filters follow the rename too, without marking anything unsaved.
    for (EventPreset& recipe : RecipeList)
        RenamePaletteInList(recipe.libFilter, sizeof recipe.libFilter, oldName, newName);
    return true;
}

// Value is the Channel layout menu position (0 Auto … 3 Ambisonic). Setting the current value
// returns false and writes nothing. Otherwise the cache is written, the interpretation map is
// rebuilt, the file index is marked dirty and a full render rebuild is requested.
bool SetPaletteChannelLayout(AppState& state, Library& library, std::int32_t index, std::int32_t value) {
    if (!ValidIndex(library, index) || !UiMayEditProject(state)) return false;
    Palette& palette = library.palettes[index];
    if (palette.paletteInterpret == value) return false;
    palette.paletteInterpret = value;
    WritePaletteCache(library, palette);
    RebuildChannelInterpretationMap(library);
    library.fileIndexDirty = true;
    state.pendingRenderMode = kRenderRebuildAll;
    return true;
}

bool TogglePaletteGrouping(AppState& state, Library& library, std::int32_t index) {
    if (!ValidIndex(library, index) || !UiMayEditProject(state)) return false;
    Palette& palette = library.palettes[index];
    palette.mmDisableGrouping = !palette.mmDisableGrouping;
    // Turning grouping back on regroups the files. Turning it off gives each file group 0 and
    // member -1.
    if (!palette.mmDisableGrouping) {
        GroupMultiMonoFiles(palette.files);
    } else {
        for (LibraryFile& file : palette.files) {
            file.mmGroup = 0;
            file.mmMember = -1;
        }
    }
    WritePaletteCache(library, palette);
    library.fileIndexDirty = true;
    return true;
}

bool RelinkPaletteToFolder(AppState& state, Library& library, Project& project, std::int32_t index,
                           const std::string& folder) {
    if (!ValidIndex(library, index) || folder.empty() || !UiMayEditProject(state)) return false;
    // Taken before RelinkPaletteFolder runs, so it holds the folder as it was.
    const std::string oldRoot = WithoutTrailingSlashes(library.palettes[index].folder);
    RelinkPaletteFolder(library, index, folder, !UiMayEditProject(state));
    const std::string newRoot = WithoutTrailingSlashes(folder);
    // With either root empty, only the palette is relinked. Otherwise each result's three file
    // paths are handed to RemapPathRoot with the old and new roots.
    if (oldRoot.empty() || newRoot.empty()) return true;
    for (LayerResult& result : project.results) {
        RemapPathRoot(oldRoot, newRoot, result.filepath);
        RemapPathRoot(oldRoot, newRoot, result.alloyMid.filepath);
        RemapPathRoot(oldRoot, newRoot, result.alloyHigh.filepath);
    }
    return true;
}

void SettlePaletteRemoval(AppState& state, Library& library, LibraryTabState& tab) {
    // Once no menu is open, a pending confirmation lapses. A marked removal is taken exactly once,
    // because the exchange resets it to -1.
    if (!tab.anyMenuOpen) tab.pendingRemoveIndex = -1;
    const std::int32_t r = std::exchange(tab.markedRemoveIndex, -1);
    if (!ValidIndex(library, r)) return;
    const std::size_t before = library.palettes.size();
    RemovePalette(library, r, !UiMayEditProject(state));
    // Renumbering after a refused removal would move the selection onto
    // other palettes.
    if (library.palettes.size() == before) return;
    // Indexes above the removed one shift down by one. Example: removing 2 turns the selection {1,
    // 2, 5} into {1, 4} and rename target 4 into 3, and it cancels a rename of 2.
    tab.pendingRemoveIndex = -1;
    if (state.renamingPaletteIndex == r)
        state.renamingPaletteIndex = -1;
    else if (state.renamingPaletteIndex > r)
        --state.renamingPaletteIndex;
    std::set<std::int32_t> renumbered;
    for (std::int32_t i : state.librarySelection)
        if (i != r) renumbered.insert(i > r ? i - 1 : i);
    state.librarySelection = std::move(renumbered);
    if (state.librarySelectionAnchor == r)
        state.librarySelectionAnchor = -1;
    else if (state.librarySelectionAnchor > r)
        --state.librarySelectionAnchor;
    // The preferences list the library's folders.
    SavePrefs();
}

// Fills the popup "##libctx" for the palette at `index`. Setting anyMenuOpen keeps
// SettlePaletteRemoval from dropping a pending confirmation. The panel style is popped even when
// the popup is not open.
void ShowPaletteContextMenu(std::int32_t index) {
    Library& library = SoundLibrary;
    AppState& state = GlobalAppState;
    if (!ValidIndex(library, index)) return;
    const bool pushedFont = PushPanelStyle();
    if (ImGui::BeginPopup("##libctx", ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
        LibraryTab.anyMenuOpen = true;
        const bool mayEdit = UiMayEditProject(state);
        Palette& palette = library.palettes[index];

        ImGui::BeginDisabled(!mayEdit);
        const std::string inProject = Item(palette.enabled ? panels::icon::kToggleOn : panels::icon::kToggleOff,
                                           "  In this project");
        if (ImGui::MenuItem(inProject.c_str())) TogglePaletteInProject(state, library, index);
        ImGui::EndDisabled();
        BusyTooltip(mayEdit);
        ImGui::Separator();

        ImGui::BeginDisabled(!mayEdit);
        if (ImGui::MenuItem(Item(panels::icon::kPen, "  Rename").c_str())) BeginPaletteRename(state, library, index);
        if (PaletteOffersRescan(library, palette)) {
            if (ImGui::MenuItem(Item(panels::icon::kRotate, "  Rescan").c_str()))
                StartFolderScan(library, palette.folder, true, -1, false);
            if (ImGui::MenuItem(Item(panels::icon::kRotate, "  Deep Rescan").c_str()))
                StartFolderScan(library, palette.folder, true, -1, true);
        }
        // Offered only for a missing folder, and it needs the platform's folder picker; an empty
        // pick does nothing.
        if (palette.folderMissing && ImGui::MenuItem(Item(panels::icon::kFolder, "  Relink...").c_str())) {
            if (state.platformHooks.pickFolder) {
                const std::string picked = state.platformHooks.pickFolder();
                if (!picked.empty()) RelinkPaletteToFolder(state, library, CurrentProject, index, picked);
            }
        }
        ImGui::EndDisabled();
        // Sits outside the disabled blocks, so it still works while a job runs.
        if (!palette.savedPalette && !palette.folder.empty() && state.platformHooks.revealInExplorer &&
            ImGui::MenuItem(Item(panels::icon::kFolder, "  Show in Files").c_str()))
            state.platformHooks.revealInExplorer(palette.folder);
        ImGui::Separator();

        ImGui::BeginDisabled(!mayEdit);
        if (ImGui::BeginMenu(Item(panels::icon::kLayers, "  Channel layout").c_str())) {
            // An entry's position is the stored paletteInterpret value, and the current one shows
            // a check mark.
            static const char* const kLayouts[] = {"Auto", "Surround", "Discrete (multi-mono)", "Ambisonic"};
            for (std::int32_t value = 0; value < 4; ++value)
                if (ImGui::MenuItem(kLayouts[value], nullptr, palette.paletteInterpret == value))
                    SetPaletteChannelLayout(state, library, index, value);
            ImGui::EndMenu();
        }
        if (ImGui::MenuItem(Item(panels::icon::kUnlink, "  Treat as separate files").c_str(), nullptr,
                            palette.mmDisableGrouping))
            TogglePaletteGrouping(state, library, index);
        ImGui::Separator();

        // Removal takes two clicks. The first Selectable keeps the popup open (DontClosePopups)
        // and sets pendingRemoveIndex, which turns the item into a red confirmation. Confirming
        // only sets markedRemoveIndex and closes the popup; SettlePaletteRemoval does the removal.
        if (LibraryTab.pendingRemoveIndex == index) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.4f, 1.0f));
            if (ImGui::Selectable(Item(panels::icon::kTrash, "  Confirm remove?").c_str())) {
                LibraryTab.markedRemoveIndex = index;
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopStyleColor();
        } else if (ImGui::Selectable(Item(panels::icon::kTrash, "  Remove").c_str(), false,
                                     ImGuiSelectableFlags_DontClosePopups)) {
            LibraryTab.pendingRemoveIndex = index;
        }
        ImGui::EndDisabled();
        BusyTooltip(mayEdit);
        ImGui::EndPopup();
    }
    PopPanelStyle(pushedFont);
}

// Draws the field only for the palette being renamed. Focus is requested each frame until the
// field becomes active.
void DrawPaletteRenameField(std::int32_t index, float width) {
    AppState& state = GlobalAppState;
    if (state.renamingPaletteIndex != index) return;
    const bool focusWanted = state.paletteRenameFocus;
    if (focusWanted) ImGui::SetKeyboardFocusHere(0);
    ImGui::SetNextItemWidth(width);
    const bool enter = ImGui::InputText("##libren", state.paletteRenameBuffer, sizeof state.paletteRenameBuffer,
                                        ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    const bool active = ImGui::IsItemActive();
    if (active) state.paletteRenameFocus = false;
    // Enter commits, and so does losing activity once focus was taken, so clicking elsewhere
    // commits rather than cancels. While the focus flag is still set, the inactive field of the
    // first frame does not end the rename.
    if (enter || (!active && !state.paletteRenameFocus)) CommitPaletteRename(state, SoundLibrary, CurrentProject);
}

}  // namespace korvel
