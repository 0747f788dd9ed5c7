/*
 * Finds source files again after they moved, through a shared file-id registry whose entries hold
 * a path, alternate paths and an optional content fingerprint with size. Relinks take the registry
 * lock only around registry changes; fingerprints and folder walks run outside it. Each change
 * that alters what entries resolve to bumps `registry.revision`, which invalidates existence
 * answers cached per entry. A project's stored paths are then brought up to date from their ids
 * with RefreshSessionSourcePaths.
 */
#include "library/relink.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "library/library.h"
#include "library/waveform.h"
#include "project/fixed_text.h"
#include "project/project.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;


// The new path goes through AddAlternatePath before it becomes the entry's main path.
void MoveEntryTo(FileIdEntry& entry, const std::string& path) {
    AddAlternatePath(entry, path);
    entry.path = path;
}

// Replaces `path` with what `id` resolves to, when that is known and new;
// true when it did.
bool RefreshStoredPath(std::string& path, const FileId& id) {
    // An empty id resolves to nothing, so the stored path is kept.
    if (id.empty()) return false;
    std::string resolved = ResolvePathById(id);
    if (resolved.empty() || resolved == path) return false;
    path = std::move(resolved);
    return true;
}

// The content a file must have to match an entry; fingerprint 0 means the entry has none recorded.
struct WantedContent {
    uint64_t fingerprint = 0;
    uint64_t size = 0;
};

// Fingerprints `newPath`, then, under the registry lock, lets `relink` move
// the entry `id` stands for to the file with that content. `relink` answers
// kRelinked or why not; a relink is a new registry revision.
template <typename Relink>
int32_t RelinkEntry(FileIdRegistry& registry, const FileId& id, const std::string& newPath, Relink relink) {
    WantedContent content;
    // Reading the file happens before the lock, so a slow disk does not stall other registry
    // users.
    if (!ComputeFileFingerprint(newPath, content.fingerprint, content.size)) return kRelinkUnreadable;

    std::lock_guard guard(registry.lock);
    // Ids are looked up through their canonical form, so an alias relinks the same entry.
    const FileId canonical = CanonicalFileId(registry, id);
    auto found = registry.entries.find(canonical);
    if (found == registry.entries.end()) return kRelinkUnknownId;
    const int32_t result = relink(found->second, canonical, content);
    if (result == kRelinked) ++registry.revision;
    return result;
}

}  // namespace

std::string_view FileNameComponent(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int32_t RelinkFileId(FileIdRegistry& registry, const FileId& id, const std::string& newPath) {
    return RelinkEntry(registry, id, newPath, [&](FileIdEntry& entry, const FileId& canonical, WantedContent content) {
        // An entry without a fingerprint adopts the new file's content and is added to the
        // fingerprint index, so later content lookups find it.
        if (entry.fingerprint == 0) {
            entry.fingerprint = content.fingerprint;
            entry.size = content.size;
            registry.fingerprintIndex[content.fingerprint].push_back({content.size, canonical});
        } else if (entry.fingerprint != content.fingerprint || entry.size != content.size) {
            return kRelinkContentDiffers;
        }
        MoveEntryTo(entry, newPath);
        return kRelinked;
    });
}

int32_t ForceRelinkFileId(FileIdRegistry& registry, const FileId& id, const std::string& newPath) {
    // Unlike RelinkFileId, the content check is skipped and any existing content is replaced.
    return RelinkEntry(registry, id, newPath, [&](FileIdEntry& entry, const FileId& canonical, WantedContent content) {
        entry.fingerprint = content.fingerprint;
        entry.size = content.size;
        entry.path = newPath;
        // Alternates of the old file are dropped so only the new path resolves.
        entry.alternates.clear();
        // The old content's item stays, so that content still maps to this id.
        registry.fingerprintIndex[content.fingerprint].push_back({content.size, canonical});
        return kRelinked;
    });
}

int32_t RelinkAllMissing(FileIdRegistry& registry) {
    std::lock_guard guard(registry.lock);
    ++registry.revision;  // every cached existence answer is stale now
    int32_t count = 0;
    for (auto& [id, entry] : registry.entries) {
        // Taken from the entry's last recorded check: an entry never checked (`checkedRevision`
        // below 0) does not count as found again.
        const bool wasMissing = entry.checkedRevision >= 0 && !entry.exists;
        if (!ResolveEntryPath(registry, entry).empty() && wasMissing) ++count;
    }
    return count;
}

int32_t RelinkFromFolder(FileIdRegistry& registry, const std::string& folder, const RelinkExtensionFilter& filter) {
    std::vector<WantedContent> wantedContents;
    std::vector<std::string> wantedNames;
    {
        std::lock_guard guard(registry.lock);
        for (auto& [id, entry] : registry.entries) {
            // Entries that still resolve are not wanted.
            if (!ResolveEntryPath(registry, entry).empty()) continue;
            if (entry.fingerprint != 0) {
                wantedContents.push_back({entry.fingerprint, entry.size});
            } else if (!entry.path.empty()) {
                // An entry with no fingerprint can only be matched by file name, e.g.
                // "/old/Door.wav" wants "Door.wav".
                wantedNames.emplace_back(FileNameComponent(entry.path));
            }
        }
    }
    if (wantedContents.empty() && wantedNames.empty()) return 0;

    std::error_code ec;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened relinks nothing.
    if (ec) return 0;

    int32_t count = 0;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        // A walk error ends the walk; entries relinked so far stay relinked and are counted.
        if (ec) break;
        const fs::directory_entry& item = *walk;
        std::error_code itemError;
        if (!item.is_regular_file(itemError)) continue;

        const fs::path& filePath = item.path();
        if (filter) {
            std::string extension = filePath.extension().string();
            // The extension is lower-cased in ASCII before the filter sees it, so ".WAV" is passed
            // as ".wav".
            for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (!filter(extension)) continue;
        }
        const std::string name = filePath.filename().string();
        const uint64_t size = item.file_size(itemError);
        if (itemError) continue;
        const bool sizeWanted = std::any_of(wantedContents.begin(), wantedContents.end(),
                                            [&](const WantedContent& w) { return w.size == size; });
        const bool nameWanted = std::find(wantedNames.begin(), wantedNames.end(), name) != wantedNames.end();
        // Only files matching a wanted size or name are fingerprinted, which keeps large folders
        // cheap to scan.
        if (!sizeWanted && !nameWanted) continue;

        const std::string path = filePath.string();
        uint64_t fingerprint = 0;
        uint64_t fileSize = 0;
        if (!ComputeFileFingerprint(path, fingerprint, fileSize)) continue;

        std::lock_guard guard(registry.lock);
        // Every missing entry is checked again under the lock, so one file can relink several
        // entries.
        for (auto& [id, entry] : registry.entries) {
            if (!ResolveEntryPath(registry, entry).empty()) continue;
            if (entry.fingerprint == fingerprint && entry.size == fileSize) {
                MoveEntryTo(entry, path);
                ++count;
            } else if (entry.fingerprint == 0 && !entry.path.empty() && FileNameComponent(entry.path) == name) {
                entry.fingerprint = fingerprint;
                entry.size = fileSize;
                registry.fingerprintIndex[fingerprint].push_back({fileSize, id});
                MoveEntryTo(entry, path);
                ++count;
            }
        }
        // Entries relinked in this pass must resolve as present in the next.
        ++registry.revision;
    }
    return count;
}

bool RefreshSessionSourcePaths(Project& project) {
    bool changed = false;
    for (LayerResult& layer : project.results) {
        changed |= RefreshStoredPath(layer.filepath, layer.fileId);
        // Each layer's three alloy sources are refreshed the same way as its main file.
        for (LayerSourceRef* source : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv}) {
            changed |= RefreshStoredPath(source->filepath, source->fileId);
        }
    }
    for (Event& event : project.events) {
        // The pinned file is a fixed-size text buffer, so it is compared and copied through TextOf
        // and CopyText.
        if (!event.pinnedFileId.empty() && event.pinnedFile[0] != '\0') {
            const std::string resolved = ResolvePathById(event.pinnedFileId);
            if (!resolved.empty() && resolved != TextOf(event.pinnedFile)) {
                // The timeline draws a Clip from the overview stored under its path.
                MoveWaveformOverview(std::string(TextOf(event.pinnedFile)), resolved);
                CopyText(event.pinnedFile, resolved);
                changed = true;
            }
        }
        // Paths and ids are paired by index; entries past the shorter list are left alone.
        const std::size_t pinned = std::min(event.pinnedFiles.size(), event.pinnedFileIds.size());
        for (std::size_t i = 0; i < pinned; ++i)
            changed |= RefreshStoredPath(event.pinnedFiles[i], event.pinnedFileIds[i]);
    }
    const std::size_t banned = std::min(project.bannedFiles.size(), project.bannedFileIds.size());
    for (std::size_t i = 0; i < banned; ++i)
        changed |= RefreshStoredPath(project.bannedFiles[i], project.bannedFileIds[i]);
    return changed;
}

void RefreshPathFromFileId(std::string& path, const FileId& id) {
    if (id.empty()) return;
    // The current path is passed along to ResolveFileId; an empty answer keeps it.
    std::string resolved = ResolveFileId(id, path);
    if (!resolved.empty()) path = std::move(resolved);
}

void RemapPathRoot(const std::string& oldRoot, const std::string& newRoot, std::string& path) {
    // The match is a plain string prefix: with oldRoot "/Vol/A" and newRoot "/Vol/B",
    // "/Vol/A/x.wav" becomes "/Vol/B/x.wav".
    if (path.size() < oldRoot.size() || path.compare(0, oldRoot.size(), oldRoot) != 0) return;
    std::string remapped = newRoot + path.substr(oldRoot.size());
    // The remapped path is kept only when SourceReadable accepts it; otherwise the path is
    // unchanged.
    if (SourceReadable(remapped)) path = std::move(remapped);
}

}  // namespace korvel
