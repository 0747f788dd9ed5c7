#include "project/collect_audio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "project/file_io.h"
#include "project/file_unchanged.h"
#include "project/project_file_format.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

void GatherEventAudio(AudioCollector& collector, const Event& event) {
    if (event.usePinnedFile && event.pinnedFile[0] != '\0') {
        AddCollectedPath(collector, event.pinnedFile, event.pinnedFileId);
    }
    for (std::size_t i = 0; i < event.pinnedFiles.size(); ++i) {
        const FileId& id = i < event.pinnedFileIds.size() ? event.pinnedFileIds[i] : FileId();
        AddCollectedPath(collector, event.pinnedFiles[i], id);
    }
    for (const Event& source : event.bounceSource) GatherEventAudio(collector, source);
}

// The part of `path` after `folder` and a separator; nullopt when the path
// does not lie inside the folder.
std::optional<std::string> PathInsideFolder(const std::string& path, const std::string& folder) {
    if (path.size() <= folder.size() + 1) return std::nullopt;
    if (path.compare(0, folder.size(), folder) != 0) return std::nullopt;
    const char separator = path[folder.size()];
    if (separator != '/' && separator != '\\') return std::nullopt;
    return path.substr(folder.size() + 1);
}

// [SECTION] What is known about earlier copies
//
// Saves and auto-saves meet the same copies again and again. Telling a copy
// from a different file of the same size needs content fingerprints, which
// read 128 KiB per file; what was learnt is kept per path with how the file
// was when looked at, so an unchanged save is a status test per file again.
// Whether the file is still as looked at follows the one rule for
// "unchanged" (LookAgain): a file rewritten with its size and modification
// time put back, or one on a drive whose times cannot tell, is read again.

constexpr std::uint64_t kAnySize = ~0ull;

struct KnownFingerprint {
    FileSeen seen;
    std::uint64_t fingerprint = 0;
};

struct KnownCopy {
    std::string source;
    FileSeen sourceSeen;
    FileSeen copySeen;
};

// Any thread that saves (UI, auto-save) uses it under `lock`, never held
// while a file is read.
struct CollectMemo {
    std::mutex lock;
    std::unordered_map<std::string, KnownFingerprint> fingerprints;  // by path
    std::unordered_map<std::string, KnownCopy> copies;               // by destination path
};
CollectMemo gCollectMemo;

// Set by tests before they save; read by whichever thread saves.
std::atomic<CollectFingerprintReader> gFingerprintReader{&ComputeFileFingerprint};

bool StillAsSeen(const std::string& path, FileSeen seen) {
    return LookAgain(path, seen, kAnySize) == FileNow::Unchanged;
}

bool FingerprintOf(const std::string& path, std::uint64_t& fingerprint) {
    std::optional<KnownFingerprint> known;
    {
        std::lock_guard lock(gCollectMemo.lock);
        if (auto found = gCollectMemo.fingerprints.find(path); found != gCollectMemo.fingerprints.end())
            known = found->second;
    }
    if (known && StillAsSeen(path, known->seen)) {
        fingerprint = known->fingerprint;
        return true;
    }
    // Looked at before it is read: a change during the read moves its times.
    FileSeen look;
    std::uint64_t size = 0;
    if (!LookAtFile(path, look) || !gFingerprintReader.load()(path, fingerprint, size)) return false;
    std::lock_guard lock(gCollectMemo.lock);
    if (TimesTellChanges(look))
        gCollectMemo.fingerprints[path] = {look, fingerprint};
    else
        gCollectMemo.fingerprints.erase(path);
    return true;
}

void RememberCopy(const std::string& destination, const std::string& source, const FileSeen& sourceSeen,
                  const FileSeen& copySeen) {
    std::lock_guard lock(gCollectMemo.lock);
    if (TimesTellChanges(sourceSeen) && TimesTellChanges(copySeen))
        gCollectMemo.copies[destination] = {source, sourceSeen, copySeen};
    else
        gCollectMemo.copies.erase(destination);
}

// Whether the file at `destination` already is a copy of the source: same
// size and same content fingerprint. The source is looked at once, and its
// fingerprint read only when some destination has its size. The identity
// registry's fingerprint of the source is not taken: it was read when the
// identity was given and says nothing of a rewrite since.
struct SourceMatcher {
    explicit SourceMatcher(const std::string& sourcePath) : source(sourcePath) {}

    const std::string& source;
    FileSeen look;
    bool looked = false;
    bool fingerprinted = false;
    std::uint64_t fingerprint = 0;

    bool Look() {
        if (!looked) looked = LookAtFile(source, look);
        return looked;
    }

    bool Fingerprint() {
        if (!fingerprinted) fingerprinted = FingerprintOf(source, fingerprint);
        return fingerprinted;
    }

    bool Matches(const fs::path& destination) {
        FileSeen copy;
        const std::string key = destination.string();
        if (!LookAtFile(key, copy) || !Look() || copy.size != look.size) return false;
        std::optional<KnownCopy> known;
        {
            std::lock_guard lock(gCollectMemo.lock);
            if (auto found = gCollectMemo.copies.find(key);
                found != gCollectMemo.copies.end() && found->second.source == source)
                known = found->second;
        }
        if (known && StillAsSeen(source, known->sourceSeen) && StillAsSeen(key, known->copySeen)) return true;
        std::uint64_t other = 0;
        if (!Fingerprint() || !FingerprintOf(key, other) || other != fingerprint) return false;
        RememberCopy(key, source, look, copy);
        return true;
    }

    // A fresh copy takes the source's modification time; what is known of
    // the copy is learnt at a later save, once its own times can tell. The
    // access time is set too: an exFAT drive served by libfuse 2 ignores a
    // modification time given alone, and still answers success.
    void Copied(const fs::path& destination) {
        if (Look()) {
            const timespec times[2] = {{0, UTIME_NOW}, look.modified};
            utimensat(AT_FDCWD, destination.c_str(), times, 0);  // a copy keeping its own time is still whole
        }
        std::lock_guard lock(gCollectMemo.lock);
        gCollectMemo.copies.erase(destination.string());
    }
};

}  // namespace

void AddCollectedPath(AudioCollector& collector, const std::string& path, const FileId& id) {
    if (path.empty()) return;
    collector.paths.insert(path);
    if (!id.empty()) collector.ids[path] = id;
}

AudioCollector GatherProjectAudio(const Project& project) {
    AudioCollector collector;
    for (const LayerResult& layer : project.results) {
        AddCollectedPath(collector, layer.filepath, layer.fileId);
        if (layer.procMode == kProcModeAlloy) {
            for (const LayerSourceRef* source : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv}) {
                AddCollectedPath(collector, source->filepath, source->fileId);
            }
        }
    }
    for (const Event& event : project.events) GatherEventAudio(collector, event);
    return collector;
}

CollectedAudioMap CollectProjectAudio(const Project& project, const std::string& folder,
                                      CollectFailures* failures) {
    const AudioCollector collector = GatherProjectAudio(project);
    CollectedAudioMap map;
    const auto failed = [&](const std::string& source, const std::string& why) {
        std::printf("[Project] Failed to collect %s: %s\n", source.c_str(), why.c_str());
        map[source] = source;
        if (failures == nullptr) return;
        if (failures->count++ == 0) failures->first = why + " (" + source + ")";
    };

    const fs::path audioFolder = fs::path(folder) / kCollectedAudioFolder;
    std::error_code ec;
    fs::create_directories(audioFolder, ec);  // a failure shows as failed copies
    fs::path canonicalFolder = fs::weakly_canonical(audioFolder, ec);
    if (ec) canonicalFolder = audioFolder;
    const std::string canonicalText = canonicalFolder.string();
    const std::string prefix = std::string(kCollectedAudioFolder) + "/";

    // Files already inside the folder come first, so that their names are
    // taken before any outside source could be copied over one of them.
    std::set<std::string> usedNames;
    std::vector<const std::string*> outside;
    for (const std::string& path : collector.paths) {
        fs::file_status status = fs::status(path, ec);
        // A sound gone is the missing-sources card's to name; one that is
        // there but cannot be looked at (a folder closed to this user) is
        // a sound this save leaves out.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            failed(path, ec.message());
            continue;
        }
        if (ec || !fs::exists(status)) continue;
        fs::path canonical = fs::weakly_canonical(path, ec);
        const std::string canonicalPath = ec ? path : canonical.string();
        if (auto rest = PathInsideFolder(canonicalPath, canonicalText)) {
            map[path] = prefix + *rest;
            usedNames.insert(fs::path(*rest).filename().string());
        } else {
            outside.push_back(&path);
        }
    }

    for (const std::string* source : outside) {
        const fs::path sourcePath(*source);
        const std::string stem = sourcePath.stem().string();
        const std::string extension = sourcePath.extension().string();
        const auto id = collector.ids.find(*source);
        SourceMatcher matcher(*source);

        std::string candidate = stem + extension;
        bool reuse = false;
        std::string refused;
        for (int n = 2;; ++n) {
            // A name given out in this call belongs to that source, even when
            // another source has the same bytes: each keeps its own copy.
            if (!usedNames.contains(candidate)) {
                const fs::path destination = canonicalFolder / candidate;
                // A name whose status cannot be taken (too long, no access)
                // ends the search too: its copy then fails and is reported,
                // and a copy never replaces an existing file.
                const fs::file_type type = fs::symlink_status(destination, ec).type();
                if (type == fs::file_type::not_found || ec) break;
                // A pipe or device there is no copy of anything, and a name
                // beside it would hide that from the designer.
                refused = RefusedWriteTarget(destination.string());
                if (!refused.empty()) break;
                // A file already there with this content is this source's
                // copy from an earlier save; a different file there may be
                // the only copy an earlier save or a backup refers to, so it
                // is never replaced.
                if (matcher.Matches(destination)) {
                    reuse = true;
                    break;
                }
            }
            candidate = stem + "_" + std::to_string(n) + extension;
        }
        if (!refused.empty()) {
            failed(*source, refused);
            continue;
        }
        usedNames.insert(candidate);

        const fs::path destination = canonicalFolder / candidate;
        if (!reuse) {
            // Through a temporary: a copy cut short by a crash or a full
            // disk never stands under the name a saved project refers to.
            if (!CopyFileAtomic(*source, destination.string(), false, ec)) {
                failed(*source, ec.message());
                continue;
            }
            matcher.Copied(destination);
        }
        map[*source] = prefix + candidate;
        if (id != collector.ids.end()) {
            RegisterFileId({id->second, destination.string(), 0, 0});
        }
    }
    return map;
}

void SetCollectFingerprintReader(CollectFingerprintReader reader) {
    gFingerprintReader.store(reader ? reader : &ComputeFileFingerprint);
}

std::string RemapCollectedPath(const CollectedAudioMap& map, const std::string& path) {
    if (path.empty()) return {};
    auto found = map.find(path);
    return found != map.end() ? found->second : path;
}

}  // namespace korvel
