// Loading and managing palettes.
//
// [SECTION] Names and cache paths
// [SECTION] Loading
// [SECTION] Making, relinking, removing and renaming
// [SECTION] Palette lists
#include "library/palettes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "library/analysis.h"
#include "library/channel_layout.h"
#include "library/file_id.h"
#include "library/keyword_index.h"
#include "library/library.h"
#include "library/library_cache_file.h"
#include "library/palette_summary.h"
#include "presets/user_folders.h"
#include "project/file_io.h"
#include "project/project.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// True when any palette already has exactly this name; the comparison is byte-for-byte, so "Foley"
// and "foley" count as different names.
bool PaletteNameTaken(const Library& library, const std::string& name) {
    for (const Palette& p : library.palettes)
        if (p.name == name) return true;
    return false;
}

// The error_code overload never throws, so a failed query reports false just as an absent path
// does; callers treat a path they cannot query as gone.
bool PathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !ec;
}

// With no cache folder the palette lives only in memory. Otherwise the file is named after the
// palette's current name, so a rename must move it (see RenamePalette).
void WriteCacheFile(const Library& library, const Palette& palette) {
    if (library.cacheFolder.empty()) return;
    WritePaletteFile(palette, PaletteCachePath(library, palette.name));
}

// Only flags both indexes; callers that need the keyword index at once rebuild it themselves, as
// LoadPaletteFiles does.
void MarkIndexesDirty(Library& library) {
    library.keywordIndex.dirty = true;
    library.fileIndexDirty = true;
}

// Removes every trailing '/', so "a/b//" and "a/b" compare equal; "/" alone becomes the empty
// string.
std::string StripTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// For "a/b/" the loop climbs to "a/b" and returns "b"; the has_relative_path test stops at a bare
// root, whose name stays empty, so "/" gives "".
std::string FolderLastComponent(const std::string& folder) {
    fs::path path(folder);
    // "a/b/" has an empty file name; "/" alone keeps its root and names nothing.
    while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

// For example "/sfx/ Foley /" gives " Foley " from the folder, then "Foley" after trimming.
std::string PaletteNameForFolder(const std::string& folder) { return TrimPaletteName(FolderLastComponent(folder)); }

// Only spaces and tabs are trimmed; newlines and other whitespace stay in the name.
std::string TrimPaletteName(std::string_view name) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!name.empty() && blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    return std::string(name);
}

// A folder already scanned as a non-saved palette keeps that palette's name, so a rescan never
// renames it. For a new "/lib/VendorB/Foley" when "Foley" is taken, the result is "Foley
// (VendorB)", numbered further by MakeUniquePaletteName if that is taken too; with no parent name
// it becomes "Foley 2".
std::string ScanPaletteName(const Library& library, const std::string& folder) {
    const std::string key = StripTrailingSlashes(folder);
    for (const Palette& palette : library.palettes)
        if (!palette.savedPalette && !palette.folder.empty() && StripTrailingSlashes(palette.folder) == key)
            return palette.name;
    const std::string base = PaletteNameForFolder(folder);
    if (base.empty() || !PaletteNameTaken(library, base)) return base;
    // Another folder of the same name (another vendor's "Foley"): its parent
    // tells the two apart.
    const std::string parent = PaletteNameForFolder(fs::path(key).parent_path().string());
    const std::string named = parent.empty() ? base : base + " (" + parent + ")";
    return MakeUniquePaletteName(library, named);
}

// Saved palettes hold files picked from anywhere. Each file lying under a scanned folder gets its
// keyword start just past the deepest such folder, so its keywords come only from the path below
// it. With roots "/lib" and "/lib/Vendor", "/lib/Vendor/door.wav" starts at 12. Files under no
// root keep their value.
void SetSavedPaletteKeywordPathStarts(std::vector<Palette>& palettes) {
    std::vector<std::string> roots;
    for (const Palette& palette : palettes)
        if (!palette.savedPalette && !palette.folder.empty()) roots.push_back(StripTrailingSlashes(palette.folder));
    for (Palette& palette : palettes) {
        if (!palette.savedPalette) continue;
        for (LibraryFile& file : palette.files) {
            std::size_t deepest = 0;
            for (const std::string& root : roots) {
                // Skips roots no longer than the best match so far, and files with nothing after
                // root plus '/'.
                if (root.size() <= deepest || file.path.size() <= root.size() + 1) continue;
                if (file.path.compare(0, root.size(), root) == 0 && file.path[root.size()] == '/') deepest = root.size();
            }
            // The offset is clamped to fit the 32-bit field.
            if (deepest > 0) file.keywordPathStart = static_cast<uint32_t>(std::min<size_t>(deepest + 1, UINT32_MAX));
        }
    }
}

// Wall-clock seconds since the epoch: the scan time stored on palettes and the last-resort name
// suffix.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------------------
// [SECTION] Names and cache paths
// ---------------------------------------------------------------------------

bool IsValidPaletteName(std::string_view name) {
    // Names become cache file names (see PaletteCachePath), so a '/' or an embedded NUL is
    // refused.
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The loader recovers the name from the file's stem, so name and file stay tied: "Foley" is stored
// as "<cacheFolder>/Foley.kvlib".
std::string PaletteCachePath(const Library& library, const std::string& name) {
    return library.cacheFolder + "/" + name + ".kvlib";
}

// Tries "Name 2" up to "Name 99"; when all 98 are taken, falls back to a suffix of the current
// seconds modulo 10000.
std::string MakeUniquePaletteName(const Library& library, const std::string& name) {
    if (!PaletteNameTaken(library, name)) return name;
    for (int n = 2; n <= 99; ++n) {
        std::string candidate = name + " " + std::to_string(n);
        if (!PaletteNameTaken(library, candidate)) return candidate;
    }
    return name + " " + std::to_string(NowSeconds() % 10000);
}

// ---------------------------------------------------------------------------
// [SECTION] Loading
// ---------------------------------------------------------------------------

void InitLibraryCache(Library& library) {
    // A failed creation is swallowed; loading then finds no directory and leaves the list empty.
    library.cacheFolder = AppDataFolder();
    if (!library.cacheFolder.empty()) {
        std::error_code ec;
        fs::create_directories(library.cacheFolder, ec);
    }
    LoadPaletteFiles(library);
}

// Replaces the whole palette list from disk, so palettes not yet written to the cache are lost;
// with no cache folder the list ends empty.
void LoadPaletteFiles(Library& library) {
    library.palettes.clear();
    if (library.cacheFolder.empty()) return;

    std::error_code ec;
    fs::directory_iterator it(library.cacheFolder, ec);
    // Iteration stops at the first error instead of throwing, keeping the palettes read so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        // A leftover "x.kvlib.tmp" has the extension ".tmp"; a file named just
        // ".kvlib" has none.
        if (entry.extension() != ".kvlib" || !IsRegularFile(entry.string())) continue;
        Palette palette;
        // Unreadable files are skipped without notice.
        if (!ReadPaletteFile(entry.string(), palette)) continue;
        // The name comes from the file name, not the file contents.
        palette.name = entry.stem().string();
        SetKeywordPathStarts(palette);
        SummarizePalette(palette);
        library.palettes.push_back(std::move(palette));
    }
    // Must follow the loop: saved palettes take their starts from the folders of every scanned
    // palette.
    SetSavedPaletteKeywordPathStarts(library.palettes);

    MarkIndexesDirty(library);
    RebuildKeywordIndex(library.keywordIndex, library);
    RebuildChannelInterpretationMap(library);
}

// ---------------------------------------------------------------------------
// [SECTION] Making, relinking, removing and renaming
// ---------------------------------------------------------------------------

int32_t CreatePaletteFromFiles(Library& library, const std::vector<std::string>& paths,
                               const std::string& folder, const std::string& name) {
    // Empty and repeated paths are dropped, keeping first-seen order.
    std::vector<std::string> chosen;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths)
        if (!path.empty() && seen.insert(path).second) chosen.push_back(path);
    if (chosen.empty()) return 0;

    // Files any palette already analyzed are copied instead of analyzed again; when a path is in
    // several palettes, emplace keeps the first palette's record.
    std::unordered_map<std::string, const LibraryFile*> known;
    for (const Palette& p : library.palettes)
        for (const LibraryFile& f : p.files) known.emplace(f.path, &f);

    // With a blank name and folder "/x/Rain" the base is "Rain Palette"; with neither, "Palette".
    std::string base = TrimPaletteName(name);
    if (base.empty()) {
        if (!folder.empty()) {
            const std::string stem = PaletteNameForFolder(folder);
            base = stem.empty() ? "Palette" : stem + " Palette";
        } else {
            base = "Palette";
        }
    }
    // Validity is checked before the uniqueness suffix is added, so a refused name returns 0 with
    // nothing changed.
    if (!IsValidPaletteName(base)) return 0;

    Palette palette;
    palette.name = MakeUniquePaletteName(library, base);
    palette.savedPalette = true;
    palette.scanned = NowSeconds();

    for (const std::string& path : chosen) {
        // Vanished paths and files the analysis rejects are skipped; if none remain, no palette is
        // added.
        if (!PathExists(path)) continue;
        if (auto found = known.find(path); found != known.end()) {
            palette.files.push_back(*found->second);
            continue;
        }
        LibraryFile record;
        if (AnalyzeAudioFile(path, record, nullptr)) palette.files.push_back(std::move(record));
    }
    if (palette.files.empty()) return 0;

    SetKeywordPathStarts(palette);
    GroupMultiMonoFiles(palette.files);
    SummarizePalette(palette);
    const int32_t count = static_cast<int32_t>(palette.files.size());
    library.palettes.push_back(std::move(palette));
    // Rerun over all palettes so the new palette's files get their starts from the scanned
    // folders.
    SetSavedPaletteKeywordPathStarts(library.palettes);

    // The keyword index waits for the next upkeep, the file index for its
    // next use.
    MarkIndexesDirty(library);
    RebuildChannelInterpretationMap(library);
    WriteCacheFile(library, library.palettes.back());
    // The count is taken after grouping, so it is the number of records kept rather than the
    // number of paths given.
    return count;
}

int32_t RelinkPaletteFolder(Library& library, int32_t paletteIndex, const std::string& newFolder,
                            bool busy) {
    // Refused while busy or for an index out of range, returning 0.
    if (busy || paletteIndex < 0 || paletteIndex >= static_cast<int32_t>(library.palettes.size()))
        return 0;
    Palette& palette = library.palettes[paletteIndex];
    const std::string oldFolder = StripTrailingSlashes(palette.folder);
    const std::string target = StripTrailingSlashes(newFolder);
    // The folder is switched even when no file survives, and the palette is then kept with no
    // files.
    palette.folder = target;

    int32_t kept = 0;
    std::vector<LibraryFile> files;
    files.reserve(palette.files.size());
    for (LibraryFile& file : palette.files) {
        // The old folder prefix is swapped for the new one: with old "/a/Foley" and new
        // "/b/Foley", "/a/Foley/door.wav" becomes "/b/Foley/door.wav". Files outside the old
        // folder, or absent at the new place, are dropped.
        if (!file.path.starts_with(oldFolder)) continue;
        std::string moved = target + file.path.substr(oldFolder.size());
        if (!PathExists(moved)) continue;
        file.path = std::move(moved);
        // Registers the identity under the moved path, so lookups by file id find the file there.
        if (!file.fileId.empty())
            RegisterFileId({file.fileId, file.path, file.fingerprint, file.size});
        files.push_back(std::move(file));
        ++kept;
    }
    palette.files = std::move(files);
    SetKeywordPathStarts(palette);
    // Cleared because the user just pointed the palette at a folder, even if none of its files
    // were found there.
    palette.folderMissing = false;
    palette.scanned = NowSeconds();

    GroupPaletteMultiMonoFiles(palette);
    SummarizePalette(palette);

    MarkIndexesDirty(library);
    RebuildChannelInterpretationMap(library);
    WriteCacheFile(library, palette);
    return kept;
}

void RemovePalette(Library& library, int32_t paletteIndex, bool busy) {
    if (busy || paletteIndex < 0 || paletteIndex >= static_cast<int32_t>(library.palettes.size()))
        return;
    // The cache path is built from the palette's name, so the file is removed before the entry is
    // erased; a failed removal is ignored.
    if (!library.cacheFolder.empty()) {
        std::error_code ec;
        fs::remove(PaletteCachePath(library, library.palettes[paletteIndex].name), ec);
    }
    MarkIndexesDirty(library);
    // Later palettes shift down by one, so indexes callers hold past this one change.
    library.palettes.erase(library.palettes.begin() + paletteIndex);
    RebuildChannelInterpretationMap(library);
}

PaletteNameCheck CheckPaletteRename(const Library& library, int32_t paletteIndex, std::string_view given) {
    // Trimmed first, so " Foley " clashes with "Foley". The checks run in the order Invalid,
    // HasComma, Taken. Skipping paletteIndex means keeping its own name is Ok.
    const std::string newName = TrimPaletteName(given);
    if (!IsValidPaletteName(newName)) return PaletteNameCheck::Invalid;
    // Filters and recipes list palettes comma-separated: such a palette
    // could never be chosen.
    if (newName.find(',') != std::string_view::npos) return PaletteNameCheck::HasComma;
    for (int32_t i = 0; i < static_cast<int32_t>(library.palettes.size()); ++i)
        if (i != paletteIndex && library.palettes[i].name == newName) return PaletteNameCheck::Taken;
    return PaletteNameCheck::Ok;
}

bool RenamePalette(Library& library, int32_t paletteIndex, const std::string& given) {
    const std::string newName = TrimPaletteName(given);
    if (paletteIndex < 0 || paletteIndex >= static_cast<int32_t>(library.palettes.size()))
        return false;
    if (CheckPaletteRename(library, paletteIndex, newName) != PaletteNameCheck::Ok) return false;
    Palette& palette = library.palettes[paletteIndex];
    // A name equal to the current one after trimming succeeds without touching any file.
    if (palette.name == newName) return true;
    const std::string oldName = palette.name;
    // The history lets ApplyPaletteRenames map filters that still name the old palette.
    palette.previousNames.push_back(oldName);
    palette.name = newName;
    if (!library.cacheFolder.empty()) {
        // The new file first: until it is written, the old one is the only
        // copy of the palette's analysis.
        if (!WritePaletteFile(palette, PaletteCachePath(library, newName))) {
            // On failure the name and history are restored, so memory matches the file still on
            // disk.
            palette.name = oldName;
            palette.previousNames.pop_back();
            return false;
        }
        std::error_code ec;
        fs::remove(PaletteCachePath(library, oldName), ec);
    }
    return true;
}

// Every palette holding the path gets the value, and only palettes that actually changed are
// rewritten. Returns false, rebuilding nothing, when every copy already had it.
bool SetFileChannelInterpretation(Library& library, const std::string& path, int32_t value) {
    bool anyChanged = false;
    for (Palette& palette : library.palettes) {
        bool changed = false;
        for (LibraryFile& file : palette.files) {
            if (file.path == path && file.interpretation != value) {
                file.interpretation = value;
                changed = true;
            }
        }
        if (changed) WriteCacheFile(library, palette);
        anyChanged = anyChanged || changed;
    }
    if (!anyChanged) return false;
    RebuildChannelInterpretationMap(library);
    library.fileIndexDirty = true;
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Palette lists
// ---------------------------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The elements of a list, trimmed. Leading blanks before a trailing end add
// no element; an empty element between commas stays.
std::vector<std::string> SplitPaletteList(std::string_view list) {
    // " a, ,b " gives "a", "", "b"; " a, " gives just "a"; an empty or all-blank list gives none.
    std::vector<std::string> elements;
    size_t i = 0;
    while (true) {
        while (i < list.size() && IsBlank(list[i])) ++i;
        if (i >= list.size()) break;
        size_t end = list.find(',', i);
        const bool last = end == std::string_view::npos;
        if (last) end = list.size();
        size_t a = i, b = end;
        while (b > a && IsBlank(list[b - 1])) --b;
        while (a < b && IsBlank(list[a])) ++a;
        elements.emplace_back(list.substr(a, b - a));
        if (last) break;
        i = end + 1;
    }
    return elements;
}

// Joins with bare commas, so "a, b" comes back as "a,b".
std::string JoinPaletteList(const std::vector<std::string>& elements) {
    std::string text;
    for (const std::string& e : elements) {
        if (!text.empty()) text += ',';
        text += e;
    }
    return text;
}

// Copies at most capacity - 1 bytes and always ends with NUL, so a long list is cut, possibly
// inside a name.
void WriteList(char* list, int32_t capacity, const std::string& text) {
    if (capacity <= 0) return;
    const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(list, text.data(), count);
    list[count] = '\0';
}

}  // namespace

void RenamePaletteInList(char* list, int32_t capacity, const std::string& oldName,
                         const std::string& newName) {
    if (!list || capacity <= 0 || list[0] == '\0') return;
    // strnlen bounds the read to capacity. Only whole elements equal to oldName change, yet the
    // list is written back in normalized form even when none match.
    std::vector<std::string> elements = SplitPaletteList(std::string_view(list, strnlen(list, capacity)));
    for (std::string& e : elements)
        if (e == oldName) e = newName;
    WriteList(list, capacity, JoinPaletteList(elements));
}

// An element that names no current palette is replaced by the first palette whose previousNames
// holds it. An element that still names a palette is kept, even if that name once belonged to
// another palette. A filter is rewritten only when something was replaced.
void ApplyPaletteRenames(const Library& library, Project& project) {
    for (Event& event : project.events) {
        char* list = event.libFilter;
        const int32_t capacity = static_cast<int32_t>(sizeof event.libFilter);
        if (list[0] == '\0') continue;
        std::vector<std::string> elements = SplitPaletteList(std::string_view(list, strnlen(list, capacity)));
        bool replaced = false;
        for (std::string& e : elements) {
            if (PaletteNameTaken(library, e)) continue;
            for (const Palette& p : library.palettes) {
                if (std::find(p.previousNames.begin(), p.previousNames.end(), e) !=
                    p.previousNames.end()) {
                    e = p.name;
                    replaced = true;
                    break;
                }
            }
        }
        if (replaced) WriteList(list, capacity, JoinPaletteList(elements));
    }
}

}  // namespace korvel
