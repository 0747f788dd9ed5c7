#include "engine/pinned_sources.h"

#include <mutex>
#include <unordered_map>

#include "library/audio_file.h"
#include "library/file_id.h"
#include "library/library.h"
#include "project/file_unchanged.h"

namespace korvel {

std::string_view FileNamePart(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool ProbePinnedFile(const std::string& path, PinnedFileFacts& facts) {
    facts = {};
    SF_INFO info{};
    const SoundFilePtr file = OpenSoundFile(path, info);
    if (!file) return false;
    facts.channels = info.channels;
    facts.seconds = info.samplerate > 0 && info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0.0;
    return true;
}

bool PinnedSourceGone(const std::string& fileId, const std::string& path) {
    return !SourceReadable(RelinkPinnedPath(fileId, path));
}

namespace {

// The fingerprints of the pinned files looked at, by path, each with how its
// file was when it was read. The frame re-syncs every Bed each frame: a file
// whose times vouch for it is not read again. Build threads and the UI
// thread, under FingerprintsMutex, never held while a file is read.
struct SeenFingerprint {
    FileSeen seen;
    std::uint64_t fingerprint = 0;
    std::uint64_t size = 0;
};
std::mutex FingerprintsMutex;
std::unordered_map<std::string, SeenFingerprint> Fingerprints;

bool SameFacts(const FileSeen& a, const FileSeen& b) {
    const auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
           same(a.changed, b.changed);
}

// The fingerprint of the file at `path`, read again only where its times
// cannot vouch for the one read before.
bool FingerprintOf(const std::string& path, std::uint64_t& fingerprint, std::uint64_t& size) {
    FileSeen now;
    if (!LookAtFile(path, now)) return false;
    {
        std::lock_guard lock(FingerprintsMutex);
        const auto known = Fingerprints.find(path);
        if (known != Fingerprints.end() && SameFacts(known->second.seen, now) && TimesTellChanges(known->second.seen)) {
            fingerprint = known->second.fingerprint;
            size = known->second.size;
            return true;
        }
    }
    if (!ComputeFileFingerprint(path, fingerprint, size)) return false;
    std::lock_guard lock(FingerprintsMutex);
    Fingerprints[path] = {now, fingerprint, size};
    return true;
}

// Whether the file at `path` holds the content the registry knows `fileId`
// by. The registry finds a file by its size alone: another sound of the same
// size under the name passes for it there.
bool HoldsContentOf(const std::string& fileId, const std::string& path) {
    FileIdResult known;
    if (!LookupFileId(fileId, known) || known.fingerprint == 0) return true;  // nothing to tell by
    std::uint64_t fingerprint = 0, size = 0;
    if (!FingerprintOf(path, fingerprint, size)) return true;  // judged by its readability elsewhere
    return fingerprint == known.fingerprint && size == known.size;
}

}  // namespace

std::string IdOfFilePlayed(const std::string& fileId, const std::string& path) {
    if (fileId.empty() || path.empty()) return fileId;
    // Found elsewhere, the sound is relinked to; found here, it must be the
    // sound that is here.
    const std::string found = ResolveFileId(fileId, path);
    if (!found.empty() && (found != path || HoldsContentOf(fileId, path))) return fileId;
    if (!SourceReadable(path)) return fileId;
    const FileIdResult own = ComputeFileId(path);
    return own.id.empty() ? fileId : own.id;
}

std::string RelinkPinnedPath(const std::string& fileId, const std::string& path) {
    if (fileId.empty()) return path;
    std::string resolved = ResolveFileId(fileId, path);
    return resolved.empty() ? path : resolved;
}

}  // namespace korvel
