// [SECTION] State of this file
// [SECTION] Paths
// [SECTION] Shared steps
// [SECTION] New project
// [SECTION] Open project
// [SECTION] Save project and the prompt's held-back action
// [SECTION] Auto-save, backups and crash lock
#include "project/project_life.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "dsp/alloy_render.h"
#include "engine/source_region.h"
#include "library/decoded_source_cache.h"
#include "library/folder_scan.h"
#include "library/library.h"
#include "library/palettes.h"
#include "library/relink.h"
#include "library/waveform.h"
#include "picture/video_player.h"
#include "platform/process_facts.h"
#include "playback/audio_output.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "playback/layer_measures.h"
#include "playback/render_cache.h"
#include "presets/preferences.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/collect_audio.h"
#include "project/file_io.h"
#include "project/save_place.h"
#include "project/fixed_text.h"
#include "project/json.h"
#include "project/project.h"
#include "project/project_file_read.h"
#include "project/project_file_write.h"
#include "project/project_settings.h"
#include "project/thumbnail.h"
#include "project/undo.h"

namespace korvel {

namespace fs = std::filesystem;

// [SECTION] State of this file

ProjectLifeServices ProjectLifeHooks;

namespace {

constexpr const char* kProjectExtension = ".kvproj";

// The project file that was opened damaged, until the first save over it
// keeps the damaged original aside; empty otherwise. UI thread only.
std::string DamagedOriginalPath;

// The open project's file as this window last read or wrote it, to tell a
// change made by another window or program. UI thread only.
struct DiskStamp {
    std::string path;  // empty: nothing seen
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};  // the status change: no tool sets it back
    timespec taken{};    // when the file was looked at
    std::uint64_t hash = 0;
};
DiskStamp SeenOnDisk;

// Why the last auto-save failed, once the status line said it; empty after
// a save that succeeded. UI thread only.
std::string AutoSaveFailureShown;

// The counts at which an auto-save was last refused as too large to open
// again; an auto-save with no fewer is refused without formatting the
// document again. UI thread only.
struct RefusedCounts {
    bool set = false;
    std::size_t events = 0;
    std::size_t layers = 0;
    ProjectReadLimits limits{};
};
RefusedCounts RefusedAutoSave;

}  // namespace

// [SECTION] Paths

namespace {

// Where ProjectSavePath puts the file, without creating anything.
std::string OwnFolderPath(const std::string& path) {
    const fs::path file(path);
    const fs::path folder = file.parent_path();
    const std::string stem = file.stem().string();
    if (stem == folder.filename().string()) return path;
    return (folder / stem / file.filename()).string();
}

}  // namespace

std::string ProjectSavePath(const std::string& path) {
    const std::string own = OwnFolderPath(path);
    if (own == path) return path;
    std::error_code ignored;  // the write then fails and says so
    fs::create_directories(fs::path(own).parent_path(), ignored);
    return own;
}

std::string BackupPath(const std::string& projectPath, std::int32_t slot) {
    const fs::path file(projectPath);
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".backup%d.kvproj", static_cast<int>(slot));
    // A long name loses the end of its stem, never the slot number: every
    // slot keeps a name of its own. The cut backs off to the start of a
    // UTF-8 character.
    std::string stem = file.stem().string();
    const std::size_t room = kMaxFileNameBytes - std::min(kMaxFileNameBytes, std::strlen(suffix));
    if (stem.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return (file.parent_path() / "Backups" / (stem + suffix)).string();
}

std::string CrashLockPath(const std::string& projectPath) { return projectPath + ".lock"; }

std::string SaveFailedStatus(const std::string& reason) {
    return reason.empty() ? std::string("Save failed") : "Save failed \xE2\x80\x94 " + reason;
}

std::size_t ProjectRoomForEvents(const Project& project, std::size_t layersEach) {
    const std::uint64_t room =
        ProjectEventRoom(project.events.size(), project.results.size(), layersEach, ProjectLifeHooks.readLimits);
    return static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX));
}

// [SECTION] Shared steps

namespace {

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool FileExists(const std::string& path, std::error_code& error) {
    const bool exists = fs::exists(path, error);
    return exists && !error;
}

void RemoveFileQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A hash of a file's bytes that stays the same from run to run and from
// version to version (backups keep it): eight bytes at a time, so a large
// project costs little more than reading it. A change confined to one word
// always changes it, as each step is a bijection of the running value.
std::uint64_t FileVersionHash(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t h = 0x14650FB0739D0383ull ^ bytes.size();
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        h = (h ^ word) * kPrime;
        h ^= h >> 29;
    }
    for (; at < bytes.size(); ++at) h = (h ^ static_cast<unsigned char>(bytes[at])) * kPrime;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// What the file at `path` is now; `path` stays empty when it cannot be read.
// `text`, when given, is what was just read from it.
DiskStamp StampOf(const std::string& path, const std::string* text = nullptr) {
    DiskStamp stamp;
    // Before the look: a change after it must not pass for one before.
    timespec taken{};
    clock_gettime(CLOCK_REALTIME, &taken);
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0) return stamp;
    std::string read;
    if (text == nullptr) {
        if (ReadFileWithin(path, ProjectLifeHooks.readLimits.fileBytes, read) != LimitedRead::Ok) return stamp;
        text = &read;
    }
    stamp.path = path;
    stamp.device = facts.st_dev;
    stamp.inode = facts.st_ino;
    stamp.size = facts.st_size;
    stamp.modified = facts.st_mtim;
    stamp.changed = facts.st_ctim;
    stamp.taken = taken;
    stamp.hash = FileVersionHash(*text);
    return stamp;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether equal times can vouch for equal bytes. Not where the file system
// keeps coarse times (FAT and exFAT, many network shares: the status change
// falls on a 10 ms step), where a change in the same step keeps them; nor
// when the last change came so close before the look that a change right
// after it may have been given the same times: the clock that stamps files
// moves in ticks of up to 10 ms.
bool TimesTellChanges(const DiskStamp& stamp) {
    constexpr long kCoarseStep = 10'000'000;  // nanoseconds
    if (stamp.changed.tv_nsec % kCoarseStep == 0) return false;
    const long long since = (static_cast<long long>(stamp.taken.tv_sec) - stamp.changed.tv_sec) * 1'000'000'000LL +
                            (stamp.taken.tv_nsec - stamp.changed.tv_nsec);
    return since > 2 * kCoarseStep;
}

// Whether the file at `path` holds other bytes than this window last read
// or wrote there. A file never seen, or gone, holds nothing to lose.
bool ChangedOnDisk(const std::string& path) {
    if (SeenOnDisk.path.empty() || SeenOnDisk.path != path) return false;
    struct stat facts {};
    if (stat(path.c_str(), &facts) != 0) return false;
    // An edit in place that puts the modification time back (cp -p, rsync
    // --inplace -t) still moves the status change time.
    if (facts.st_dev == SeenOnDisk.device && facts.st_ino == SeenOnDisk.inode && facts.st_size == SeenOnDisk.size &&
        SameTime(facts.st_mtim, SeenOnDisk.modified) && SameTime(facts.st_ctim, SeenOnDisk.changed) &&
        TimesTellChanges(SeenOnDisk))
        return false;
    // Touched or copied back unchanged is no change: the bytes decide.
    const DiskStamp now = StampOf(path);
    if (now.path.empty()) return true;  // there, but unreadable: not ours to replace
    if (now.size != SeenOnDisk.size || now.hash != SeenOnDisk.hash) return true;
    SeenOnDisk = now;
    return false;
}

// How a backup names the version of the project file it was made from:
// "<bytes> <hash in hex>". Empty when this window has seen no version of it.
std::string FileVersionText(const std::string& projectPath) {
    if (SeenOnDisk.path.empty() || SeenOnDisk.path != projectPath) return {};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(SeenOnDisk.hash));
    return std::to_string(static_cast<long long>(SeenOnDisk.size)) + " " + hex;
}

// Whether the project file at `path` is still the version `version`
// (FileVersionText) names. A version that cannot be read names nothing:
// true, as a backup of an older version of the program is taken.
bool FileIsVersion(const std::string& path, const std::string& version) {
    unsigned long long bytes = 0;
    unsigned long long hash = 0;
    if (std::sscanf(version.c_str(), "%llu %16llx", &bytes, &hash) != 2) return true;
    const DiskStamp now = StampOf(path);
    if (now.path.empty()) return false;
    return static_cast<unsigned long long>(now.size) == bytes && now.hash == hash;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool SameBytes(const std::string& a, const std::string& b) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(a, error);
    if (error || fs::file_size(b, error) != size || error) return false;
    std::string first;
    std::string second;
    const std::uint64_t limit = ProjectLifeHooks.readLimits.fileBytes;
    return ReadFileWithin(a, limit, first) == LimitedRead::Ok && ReadFileWithin(b, limit, second) == LimitedRead::Ok &&
           first == second;
}

std::vector<std::string> PaletteFolders(const Library& library) {
    std::vector<std::string> folders;
    folders.reserve(library.palettes.size());
    for (const Palette& palette : library.palettes) {
        if (!palette.folder.empty()) folders.push_back(palette.folder);
    }
    return folders;
}

// A link to a folder no event is in (left by a rename or a delete) would
// link whatever group takes that name later.
std::set<std::string> LinksOfExistingFolders(const std::set<std::string>& links, const std::vector<Event>& events) {
    std::set<std::string> kept;
    for (const Event& event : events) {
        const std::string_view folder = TextOf(event.folder);
        if (!folder.empty() && links.count(std::string(folder)) != 0) kept.emplace(folder);
    }
    return kept;
}

// The text the project's events take at the least, judged from a spread of
// them: the smallest one written, times their count. Formatting a project
// far past the file limit whole takes seconds on the UI thread; this takes
// a few dozen events.
std::uint64_t LeastEventText(const Project& project) {
    const std::size_t count = project.events.size();
    if (count == 0) return 0;
    constexpr std::size_t kSamples = 64;
    const std::size_t step = std::max<std::size_t>(1, count / kSamples);
    static const CollectedAudioMap kNoCollection;
    std::uint64_t least = UINT64_MAX;
    JsonWriter writer;
    for (std::size_t i = 0; i < count; i += step) {
        writer.stream.text.clear();
        writer.BeginObject();
        WriteEventJson(writer, project.events[i], kNoCollection);
        writer.EndObject();
        least = std::min<std::uint64_t>(least, writer.stream.text.size());
    }
    return least > UINT64_MAX / count ? UINT64_MAX : least * count;
}

// The names of the files a save writes beside the project file.
std::vector<std::string> ProjectBesideNames(const std::string& projectPath) {
    return {fs::path(CrashLockPath(projectPath)).filename().string(),
            fs::path(ThumbnailPathFor(projectPath)).filename().string(),
            fs::path(LayerMeasuresPath(projectPath)).filename().string()};
}

// Writes the open project and the state saved with it to `target`. A
// refusal over the read limits leaves its reason in `refusal`, any other
// failure in `failure`; sounds left out of the Audio folder go to
// `notCollected`.
bool WriteOpenProject(const std::string& target, bool keepDamagedOriginal, std::string* refusal,
                      std::string* failure, std::vector<std::string> besideNames = {},
                      CollectFailures* notCollected = nullptr, std::string backupOf = {}) {
    const std::uint64_t fileLimit = ProjectLifeHooks.readLimits.fileBytes;
    if (const std::uint64_t least = LeastEventText(CurrentProject); least > fileLimit) {
        std::string why = "the file would be at least " + std::to_string(least) + " bytes; at most " +
                          std::to_string(fileLimit) + " open";
        std::printf("[Project] Not saved: %s\n", why.c_str());
        if (refusal != nullptr) *refusal = std::move(why);
        return false;
    }
    const AppState& state = GlobalAppState;
    const PlaybackEngine& engine = LivePlaybackEngine;
    const VideoPlayer& video = GlobalVideoPlayer;
    const std::vector<std::string> libraryPaths = PaletteFolders(SoundLibrary);
    // A read in progress is the analysis thread's to write: only a finished
    // one is saved, and a running one is not even looked at.
    static const TraceAnalysis noRead;
    const TraceAnalysis& read = TraceReadValid(state) ? state.traceAnalysis : noRead;
    const std::set<std::string> linkedGroups = LinksOfExistingFolders(state.linkedGroups, CurrentProject.events);
    ProjectSaveRequest request{
        .project = CurrentProject,
        .videoPath = state.videoPath,
        // A video still waiting for the next frame to open it keeps the
        // offset it will be given.
        .videoStartTime = video.loaded ? video.timelineOffset.load() : state.pendingVideoStart,
        .libraryPaths = libraryPaths,
        .projectDescription = state.projectDescription,
        .projectSampleRate = state.projectSampleRate,
        .reverb = engine.reverb,
        .scenes = CurrentProject.scenes,
        .traceAnalysis = read,
        .linkedGroups = linkedGroups,
    };
    request.exportSettings = state.exportSettings;
    request.workAreaIn = state.workAreaIn;
    request.workAreaOut = state.workAreaOut;
    request.opticalDetail = state.opticalDetail;
    request.masterGain = engine.masterGain;
    request.refGain = engine.refGain;
    request.groupGain0 = engine.groupGain[0];
    request.groupGain1 = engine.groupGain[1];
    request.groupGain2 = engine.groupGain[2];
    request.keepDamagedOriginal = keepDamagedOriginal;
    request.readLimits = ProjectLifeHooks.readLimits;
    request.besideNames = std::move(besideNames);
    request.backupOf = std::move(backupOf);
    return WriteProjectFile(target, request, refusal, failure, notCollected);
}

constexpr float kTooLargeToSaveSeconds = 8.0f;
constexpr float kSaveFailedSeconds = 6.0f;

// E.g. "Not saved: 150000 events and 600000 layers would need about 2166 MB
// to open; at most 2048 MB. Delete events or layers, then save again".
std::string TooLargeToSaveStatus(const char* outcome, const std::string& reason) {
    return std::string(outcome) + ": " + reason + ". Delete events or layers, then save again";
}

// E.g. "Project saved — 2 sounds left out of its Audio folder: Operation
// not permitted (/lib/Rain.wav)". The saved file refers to those where they
// are, so it does not travel with its folder.
std::string NotCollectedStatus(const CollectFailures& failures) {
    const std::string count = failures.count == 1 ? std::string("1 sound") : std::to_string(failures.count) + " sounds";
    return "Project saved \xE2\x80\x94 " + count + " left out of its Audio folder: " + failures.first;
}

constexpr const char* kChangedOnDiskText = "This project was changed on disk since it was opened";
constexpr const char* kNotBackedUp = "Not backed up: ";
constexpr float kAutoSaveFailureSeconds = 8.0f;

// An auto-save runs every few minutes: its failure is said once, until a
// save succeeds or the reason changes.
void ReportAutoSaveFailure(const std::string& reason) {
    if (reason == AutoSaveFailureShown) return;
    AutoSaveFailureShown = reason;
    PostStatus(kNotBackedUp + reason, kAutoSaveFailureSeconds, StatusRank::Alert);
}

// A save went through: an auto-save failure still showing is no longer so.
void ForgetAutoSaveFailure() {
    if (AutoSaveFailureShown.empty()) return;
    AppState& state = GlobalAppState;
    if (state.statusMessage == kNotBackedUp + AutoSaveFailureShown) {
        state.statusMessage.clear();
        state.statusTime = 0.0f;
    }
    AutoSaveFailureShown.clear();
}

void ClearClipboard(AppState& state) {
    state.clipboardEvents.clear();
    state.clipboardEventIndices.clear();
    state.clipboardLayers.clear();
    state.clipboardVoices.clear();
}

void ClearSelection(AppState& state) {
    state.selectedEvents.clear();
    state.selectedEvent = -1;
    state.expandedEvent = -1;
}

// Gestures and renames in progress belong to the project being left.
void ResetEditingState(AppState& state) {
    state.renamingFolder.clear();
    state.folderNameBuffer[0] = '\0';
    state.focusFolderRename = false;
    // Another project can match the list cache's counts and revision.
    state.listCacheRevision = -1;
    if (ProjectLifeHooks.resetTimelineState) ProjectLifeHooks.resetTimelineState();
}

// Who holds a crash lock, by the process the lock names.
using LockHolder = ProcessRunState;

// Whether the window a lock names (this one included) still runs.
bool HolderRuns(const CrashLockHolder& lock) {
    return StateOfRun(ProcessRun{lock.pid, lock.startTicks, lock.bootId}) != ProcessRunState::EndedRun;
}

// The lock at `lockPath` as written; a lock that cannot be read names no one.
CrashLockHolder ReadLock(const std::string& lockPath) {
    std::string text;
    // Far above any lock: a file that large was not written as one.
    constexpr std::uint64_t kLockLimit = 4096;
    if (ReadFileWithin(lockPath, kLockLimit, text) != LimitedRead::Ok) return CrashLockHolder{};
    return ReadCrashLockText(text);
}

LockHolder HolderOfLock(const std::string& lockPath) {
    const CrashLockHolder lock = ReadLock(lockPath);
    // A lock of ours whose text did not get written is still ours.
    if (lock.pid == 0) return lockPath == GlobalAppState.lockFilePath ? LockHolder::ThisRun : LockHolder::EndedRun;
    return StateOfRun(ProcessRun{lock.pid, lock.startTicks, lock.bootId});
}

// A window that opens a project another running window holds the lock of
// is named in that lock on a line of its own, "also=<pid> <start> <boot>"
// (start 0 and boot "-" where not known), so that the lock passes to it when
// the holder closes the project (a Save As to another name, another open)
// rather than going while it still edits. Readers of older versions pass
// over these lines.
constexpr std::string_view kAlsoLine = "also=";

CrashLockHolder ThisProcessAsHolder() {
    const ProcessRun run = CurrentProcessRun();
    CrashLockHolder self;
    self.pid = run.pid;
    self.startTicks = run.startTicks;
    self.bootId = run.bootId;
    return self;
}

std::string LockTextFor(const CrashLockHolder& holder) {
    // The id first, as every lock has always begun; then what tells the
    // process from a later one given the same id: its start after boot and
    // the boot. Either is left out where /proc does not tell it.
    std::string text = "pid=" + std::to_string(holder.pid) + "\n";
    if (holder.startTicks != 0) text += "start=" + std::to_string(holder.startTicks) + "\n";
    if (!holder.bootId.empty()) text += "boot=" + holder.bootId + "\n";
    return text;
}

std::string AlsoLineFor(const CrashLockHolder& holder) {
    return std::string(kAlsoLine) + std::to_string(holder.pid) + " " + std::to_string(holder.startTicks) + " " +
           (holder.bootId.empty() ? std::string("-") : holder.bootId) + "\n";
}

bool SameHolder(const CrashLockHolder& a, const CrashLockHolder& b) {
    return a.pid == b.pid && a.startTicks == b.startTicks && a.bootId == b.bootId;
}

// The other windows a lock's text names; damaged lines are passed over.
std::vector<CrashLockHolder> AlsoHolders(std::string_view text) {
    std::vector<CrashLockHolder> holders;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with(kAlsoLine)) continue;
        long pid = 0;
        unsigned long long start = 0;
        char boot[65] = {};
        if (std::sscanf(line.c_str() + kAlsoLine.size(), "%ld %llu %64s", &pid, &start, boot) != 3 || pid <= 0)
            continue;
        CrashLockHolder holder;
        holder.pid = pid;
        holder.startTicks = start;
        if (std::strcmp(boot, "-") != 0) holder.bootId = boot;
        holders.push_back(std::move(holder));
    }
    return holders;
}

std::string LockFileText(const std::string& lockPath) {
    std::string text;
    if (ReadFileWithin(lockPath, 4096, text) != LimitedRead::Ok) text.clear();
    return text;
}

// The also-lines of `text` whose windows still run, without `leaving`.
std::string RunningAlsoLines(std::string_view text, const CrashLockHolder& leaving) {
    std::string lines;
    for (const CrashLockHolder& other : AlsoHolders(text)) {
        if (!SameHolder(other, leaving) && HolderRuns(other)) lines += AlsoLineFor(other);
    }
    return lines;
}

// Deletes a lock unless another running window holds it: that window's
// lock must outlive this one. A lock of this run (or of an ended one) that
// names another window still running passes to that window instead.
void RemoveLockUnlessHeldElsewhere(const std::string& lockPath) {
    const std::string text = LockFileText(lockPath);
    const CrashLockHolder self = ThisProcessAsHolder();
    if (HolderOfLock(lockPath) == LockHolder::OtherRun) {
        // This window no longer has the project open.
        const std::string line = AlsoLineFor(self);
        if (const std::size_t at = text.find(line); at != std::string::npos)
            WriteFileAtomic(lockPath, text.substr(0, at) + text.substr(at + line.size()));
        return;
    }
    const CrashLockHolder* ended = nullptr;
    const std::vector<CrashLockHolder> others = AlsoHolders(text);
    for (const CrashLockHolder& other : others) {
        if (SameHolder(other, self)) continue;
        if (!HolderRuns(other)) {
            if (ended == nullptr) ended = &other;
            continue;
        }
        std::string rest = RunningAlsoLines(text, self);
        const std::string line = AlsoLineFor(other);
        if (const std::size_t at = rest.find(line); at != std::string::npos) rest.erase(at, line.size());
        WriteFileAtomic(lockPath, LockTextFor(other) + rest);
        return;
    }
    // A window that ended without closing the project (a crash, or the end
    // of the session with its work in a backup) still named: the lock stays
    // as that run's, for the next open to recover.
    if (ended != nullptr) WriteFileAtomic(lockPath, LockTextFor(*ended));
    else RemoveFileQuietly(lockPath);
}

// Leaves the lock of `keptPath` (empty: none) and deletes any other.
void DeleteOtherCrashLock(AppState& state, const std::string& keptPath) {
    if (state.lockFilePath.empty() || state.lockFilePath == keptPath) return;
    RemoveLockUnlessHeldElsewhere(state.lockFilePath);
    state.lockFilePath.clear();
}

// Empties the voice list, its storage too (a voice record alone is tens of
// kilobytes), freeing the voices after the locks.
void DropVoices(PlaybackEngine& engine) {
    ResetVoiceStreaming(engine);
    std::vector<Voice> old;
    {
        const VoiceListEdit edit(engine);
        old.swap(engine.voices);
        std::vector<float>().swap(engine.voiceFadeIns);
        std::vector<float>().swap(engine.voiceFadeOuts);
        engine.voiceCount.store(0, std::memory_order_release);
    }
}

}  // namespace

// [SECTION] New project

void NewProject() {
    AppState& state = GlobalAppState;
    if (!UiMayEditProject(state)) return;
    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;

    ClearUndoHistory();
    // Swapped with empty lists: clear() would keep the closed project's storage.
    std::vector<Event>().swap(project.events);
    std::vector<LayerResult>().swap(project.results);
    project.builtResultCount.store(0);
    project.userShapes.clear();
    project.bannedFiles.clear();
    project.bannedFileIds.clear();
    project.scenes.clear();
    project.built = false;
    project.startTC = 0.0f;
    CancelTraceAnalysis(state);
    if (GlobalVideoPlayer.loaded) state.videoChangePending = true;
    project.totalDuration = 30.0f;
    project.fps = 24.0f;

    engine.playing.store(false);
    LocatePlayback(engine, 0.0);
    ResetVoiceStreaming(engine);
    std::vector<Voice> oldVoices;
    {
        // Inside the voice lock, so no render that started from the old
        // project's sources stores into the emptied caches meanwhile.
        const VoiceListEdit edit(engine);
        oldVoices.swap(engine.voices);
        std::vector<float>().swap(engine.voiceFadeIns);
        std::vector<float>().swap(engine.voiceFadeOuts);
        engine.voiceCount.store(0, std::memory_order_release);
        ClearDecodedSourceCache();
        ClearAlloyRenderCache();
    }
    oldVoices = std::vector<Voice>();
    ClearSourceRegionCaches();
    engine.masterGain = 1.0f;
    engine.refGain = 1.0f;
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    PublishMixerSettings(engine);

    ClearSelection(state);
    state.playhead = 0.0f;
    state.playing = false;
    state.viewStart = 0.0f;
    state.viewEnd = project.totalDuration;
    state.workAreaIn = -1.0f;
    state.workAreaOut = -1.0f;
    state.workAreaScene = -1;
    DeleteCrashLock();
    state.unsavedChanges = false;
    state.autoSaveElapsed = 0.0;
    state.projectPath.clear();
    state.projectDescription.clear();
    DamagedOriginalPath.clear();
    SeenOnDisk = DiskStamp{};
    RefusedAutoSave = RefusedCounts{};
    AutoSaveFailureShown.clear();
    PostStatus("New project", 2.0f, StatusRank::Alert);

    ClearClipboard(state);
    state.ResetTraceState();
    ResetEditingState(state);
    state.unsavedPromptState = 0;
    ClearWaveformCache();
    // The closed project's samples were freed into the allocator's heap,
    // which keeps them from the system until trimmed.
    malloc_trim(0);
}

// [SECTION] Open project

namespace {

// Where the document of an open comes from.
struct FileToRead {
    // The newest backup, when a lock left by a run that ended abnormally
    // shows it holds newer work than the project file; empty otherwise.
    std::string backup;
    // Another running window holds the project's lock.
    bool otherWindow = false;
};

// The backups a recovery may read, newest first: a new backup not yet moved
// into slot 1 (an auto-save was cut short), then the slots.
std::vector<std::string> RecoveryBackups(const std::string& path) {
    std::vector<std::string> backups{BackupPath(path, 0)};
    const std::int32_t slots = std::max(1, GlobalAppState.maxBackups);
    for (std::int32_t slot = 1; slot <= slots; ++slot) backups.push_back(BackupPath(path, slot));
    return backups;
}

// A backup newer than the project file, when a crash lock shows the last
// run did not end cleanly. A backup older than the file (the file was saved
// after it) would put stale content over newer work, so the file wins then.
// Neither this run's own lock nor a live window's is a sign of a crash.
FileToRead ChooseFileToRead(const std::string& path, std::error_code& error) {
    FileToRead choice;
    if (!CrashLockExists(path, error) || error) return choice;
    const LockHolder holder = HolderOfLock(CrashLockPath(path));
    choice.otherWindow = holder == LockHolder::OtherRun;
    if (holder != LockHolder::EndedRun) return choice;
    std::string newest = BackupPath(path, 0);
    if (!FileExists(newest, error)) {
        if (error || !BackupExists(path, error) || error) return choice;
        newest = BackupPath(path, 1);
    }
    const auto backupTime = fs::last_write_time(newest, error);
    if (error) return choice;
    const auto fileTime = fs::last_write_time(path, error);
    if (error) return choice;
    if (backupTime > fileTime) choice.backup = newest;
    return choice;
}

// Why a backup is no recovery source: the read error, or the damage of a
// file that reads only in part; empty when it reads whole. `madeFrom` (when
// given) gets the version of the project file it was made from.
std::string BackupFault(const std::string& backup, std::string* madeFrom = nullptr) {
    Project scratch;
    std::string text;
    const ProjectLoadResult result = ReadProjectFile(backup, scratch, text, ProjectLifeHooks.readLimits);
    if (madeFrom != nullptr) *madeFrom = result.backupOf;
    return result.ok ? result.damage : result.error;
}

// What a read holds, to tell which of two reads lost more.
std::size_t ContentCount(const Project& project) {
    return project.events.size() + project.results.size() + project.userShapes.size();
}

// The newest backup that reads whole, whatever its age, and what it holds.
struct WholeBackup {
    std::string path;  // empty: none
    std::size_t content = 0;
};

WholeBackup NewestWholeBackup(const std::string& path) {
    std::error_code error;
    for (const std::string& backup : RecoveryBackups(path)) {
        if (!FileExists(backup, error)) continue;
        Project scratch;
        std::string text;
        const ProjectLoadResult result = ReadProjectFile(backup, scratch, text, ProjectLifeHooks.readLimits);
        if (result.ok && result.damage.empty()) return {backup, ContentCount(scratch)};
    }
    return {};
}

// Keeps a backup under a name the rotation never moves or deletes, beside
// the slots: "<stem>.backup1.kept.kvproj", then "-2" and on. The name it was
// kept under; empty on failure.
std::string KeepBackupAside(const std::string& projectPath, const std::string& backup) {
    const std::string base = backup.substr(0, backup.size() - std::strlen(kProjectExtension));
    std::string kept = KeepUnderFreeName(backup, [&](int n) {
        return base + (n == 1 ? std::string(".kept") : ".kept-" + std::to_string(n)) + kProjectExtension;
    });
    if (!kept.empty()) RotateKeptBackups(projectPath, std::max(1, GlobalAppState.maxBackups), kept);
    return kept;
}

// The newest backup other than `passedOver` that reads whole and was
// written after the project file; empty when there is none.
std::string NewestWholeBackupNewerThan(const std::string& path, const std::string& passedOver) {
    std::error_code error;
    const auto fileTime = fs::last_write_time(path, error);
    if (error) return {};
    for (const std::string& backup : RecoveryBackups(path)) {
        if (backup == passedOver || !FileExists(backup, error)) continue;
        const auto backupTime = fs::last_write_time(backup, error);
        std::string madeFrom;
        if (error || !(backupTime > fileTime) || !BackupFault(backup, &madeFrom).empty()) continue;
        if (!FileIsVersion(path, madeFrom)) continue;  // the file was saved after it
        return backup;
    }
    return {};
}

// Scans the project's library folders that no palette holds yet. A scan
// runs one folder at a time: folders found while one runs are skipped, as
// are folders that are not there now.
void ScanProjectLibraryFolders(Library& library, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        bool held = false;
        for (const Palette& palette : library.palettes) held = held || palette.folder == folder;
        if (held || library.scanning.load()) continue;
        std::error_code ec;
        if (!fs::is_directory(folder, ec) || ec) continue;
        StartFolderScan(library, folder, true, -1, false);
    }
}

// After both passes: a link to a scene the project does not hold is no link.
void DropMissingSceneLinks(std::vector<Event>& events, std::int32_t sceneCount) {
    for (Event& event : events) {
        if (event.sceneLink >= sceneCount) event.sceneLink = -1;
        DropMissingSceneLinks(event.bounceSource, sceneCount);
    }
}

void SwitchSampleRate(AppState& state, PlaybackEngine& engine, std::int32_t rate) {
    state.projectSampleRate = rate;
    SetPlaybackSampleRate(engine, rate);
    // The audio thread runs: the reset lands between two of its blocks.
    RequestReverbReset(engine.reverbRequests, rate);
    AudioOutput& output = LiveAudioOutput;
    const auto wanted = static_cast<std::uint32_t>(std::max(rate, 0));
    if (output.requestedRate == wanted || !ProjectLifeHooks.setOutputSampleRate) return;
    ProjectLifeHooks.setOutputSampleRate(output, wanted);
}

void ReloadClipWaveforms(const Project& project) {
    ClearWaveformCache();
    for (const Event& event : project.events) {
        if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0') {
            LoadWaveformOverview(std::string(TextOf(event.pinnedFile)).c_str());
        }
    }
}

// How the document was chosen, for the status line.
struct OpenedFrom {
    bool recovered = false;
    bool olderBackup = false;
    std::string backupFault;  // why the newest backup was passed over
    bool otherWindow = false;
    std::string damagedFile;  // why the file gave way to a whole backup
    std::string keptBackup;   // where the newest whole backup was kept aside
    // Where the backup of a run that ended is kept aside, the file having
    // been saved (by another window) after the version it was made from.
    std::string savedSinceBackup;
};

std::string OpenedStatus(const ProjectLoadResult& result, const OpenedFrom& from) {
    if (!from.savedSinceBackup.empty())
        return "Opened the project as last saved; the unsaved work of the session that ended, made before that "
               "save, is kept as " +
               from.savedSinceBackup;
    if (from.olderBackup) return "Recovered from an older backup (the newest: " + from.backupFault + ")";
    if (!from.damagedFile.empty())
        return "Recovered from backup: the project file reads only in part (" + from.damagedFile +
               ") and the backup holds more";
    if (from.recovered) return "Recovered from backup";
    if (!result.damage.empty() && !from.keptBackup.empty())
        return DamagedProjectStatus(result) + "; the newest whole backup is kept as " + from.keptBackup;
    if (!result.damage.empty()) return DamagedProjectStatus(result);
    if (!from.backupFault.empty()) return "Backup not usable (" + from.backupFault + "); opened the project file";
    if (from.otherWindow) return "Open in another window; opened the project file";
    if (!result.warning.empty()) return result.warning;
    return result.missingFiles.empty() ? "Project opened" : "Opened (some files missing)";
}

}  // namespace

bool OpenProject(const std::string& path) {
    AppState& state = GlobalAppState;
    if (path.empty() || !UiMayEditProject(state)) return false;
    if (!IsFileReadable(path)) {
        // A pipe or a device would hang or flood the read: named, not "not found".
        const FileKind kind = KindOfFile(path);
        if (IsSpecialFile(kind)) PostStatus(NotAFileText(path, kind), 4.0f, StatusRank::Alert);
        else PostStatus("File not found", 3.0f, StatusRank::Alert);
        return false;
    }
    std::error_code error;
    const FileToRead file = ChooseFileToRead(path, error);
    if (error) {
        PostStatus("Error: " + error.message(), 4.0f, StatusRank::Alert);
        return false;
    }

    Project& project = CurrentProject;
    PlaybackEngine& engine = LivePlaybackEngine;
    OpenedFrom from;
    from.otherWindow = file.otherWindow;
    std::string readPath = path;
    if (!file.backup.empty()) {
        std::printf("[Recovery] Crash lock detected \xE2\x80\x94 loading backup: %s\n", file.backup.c_str());
        // A backup read only in part would be taken for the project and
        // saved over the whole file: the file is read instead.
        std::string madeFrom;
        from.backupFault = BackupFault(file.backup, &madeFrom);
        if (from.backupFault.empty() && !FileIsVersion(path, madeFrom)) {
            // Another window saved the file after the version this backup
            // was made from: its save is the newer work. The saved file
            // opens, and the backup stays, out of the rotation's reach, to be
            // opened and compared.
            from.savedSinceBackup = KeepBackupAside(path, file.backup);
            std::printf("[Recovery] %s was saved after the backup was made: opening it; the backup is kept as %s\n",
                        path.c_str(), from.savedSinceBackup.c_str());
            if (from.savedSinceBackup.empty()) from.savedSinceBackup = file.backup;
        } else if (from.backupFault.empty()) {
            readPath = file.backup;
            from.recovered = true;
        } else {
            // An older slot that reads whole and is still newer than the
            // file holds work the file lacks; the next auto-saves would
            // rotate it away.
            const std::string older = NewestWholeBackupNewerThan(path, file.backup);
            if (!older.empty()) {
                readPath = older;
                from.recovered = from.olderBackup = true;
            }
            std::printf("[Recovery] Backup not usable (%s): reading %s\n", from.backupFault.c_str(),
                        readPath.c_str());
        }
    }
    std::string text;
    ProjectLoadResult result = ReadProjectFile(readPath, project, text, ProjectLifeHooks.readLimits);
    // Why the project file itself does not read whole, when it does not:
    // whatever replaces it first keeps it aside.
    std::string fileFault;
    if (readPath == path) fileFault = result.ok ? result.damage : result.error;
    if (!from.recovered && !from.backupFault.empty() && !fileFault.empty()) {
        // The file is no better: the next older backup that reads whole.
        for (const std::string& older : RecoveryBackups(path)) {
            if (older == file.backup || !FileExists(older, error) || !BackupFault(older).empty()) continue;
            ProjectLoadResult olderResult = ReadProjectFile(older, project, text, ProjectLifeHooks.readLimits);
            if (!olderResult.ok) continue;
            result = std::move(olderResult);
            from.recovered = from.olderBackup = true;
            std::printf("[Recovery] Loading older backup: %s\n", older.c_str());
            break;
        }
        error.clear();
    }
    if (!from.recovered && readPath == path && result.ok && !result.damage.empty()) {
        // The file read in part, with or without a lock: its newest whole
        // backup would rotate out after a few auto-saves of the part. It is
        // taken when it holds more, else kept where the rotation cannot reach.
        const WholeBackup whole = NewestWholeBackup(path);
        if (!whole.path.empty() && whole.content > ContentCount(project)) {
            std::string wholeText;
            ProjectLoadResult wholeResult =
                ReadProjectFile(whole.path, project, wholeText, ProjectLifeHooks.readLimits);
            if (wholeResult.ok) {
                std::printf("[Recovery] %s reads in part (%s): loading the backup %s\n", path.c_str(),
                            result.damage.c_str(), whole.path.c_str());
                from.damagedFile = result.damage;
                result = std::move(wholeResult);
                text = std::move(wholeText);
                readPath = whole.path;
                from.recovered = true;
            }
        } else if (!whole.path.empty()) {
            from.keptBackup = KeepBackupAside(path, whole.path);
            if (from.keptBackup.empty())
                std::printf("[Recovery] Could not keep the backup %s aside\n", whole.path.c_str());
            else
                std::printf("[Recovery] Kept the backup %s as %s\n", whole.path.c_str(), from.keptBackup.c_str());
        }
    }
    if (from.recovered && readPath != path) fileFault = BackupFault(path);
    if (!result.ok) {
        // The lock stays: the next attempt must still know to recover.
        PostStatus("Error: " + result.error, 4.0f, StatusRank::Alert);
        return false;
    }
    const std::string lockPath = CrashLockPath(path);
    RemoveLockUnlessHeldElsewhere(lockPath);

    ClearUndoHistory();
    ClearClipboard(state);
    DeleteOtherCrashLock(state, lockPath);
    state.projectPath = path;
    state.projectDescription = result.projectDescription;

    ClearSelection(state);
    state.playhead = 0.0f;
    state.viewStart = 0.0f;
    state.viewEnd = project.totalDuration;
    ResetEditingState(state);

    CancelTraceAnalysis(state);
    state.ResetTraceState();
    // The tuning is the preferences', not the file's.
    TraceModel model = state.traceAnalysis.model;
    state.traceAnalysis = std::move(result.traceAnalysis);
    state.traceAnalysis.model = model;
    state.opticalDetail = result.opticalDetail;
    state.linkedGroups = std::move(result.linkedGroups);

    VideoPlayer& video = GlobalVideoPlayer;
    if (video.loaded) {
        video.frameView = nullptr;
        state.videoChangePending = true;
    }
    state.videoPath.clear();
    state.pendingVideoPath = result.videoPath;
    if (!state.pendingVideoPath.empty() && !IsFileReadable(state.pendingVideoPath) &&
        state.platformHooks.openVideoDialog) {
        std::string chosen = state.platformHooks.openVideoDialog();
        if (!chosen.empty()) state.pendingVideoPath = std::move(chosen);
    }
    state.pendingVideoStart = result.videoStartTime;

    ScanProjectLibraryFolders(SoundLibrary, result.libraryPaths);
    ApplyPaletteRenames(SoundLibrary, project);

    // From the file the document came from: a recovered document with the
    // older file's scenes would link its events to the wrong scenes.
    ApplyProjectSessionSettings(ReadProjectSessionSettingsText(text), state, project, engine);
    // What this window read of the file, for telling a later change by another.
    const bool readTheFile = readPath == path && !from.recovered;
    const DiskStamp fileStamp = readTheFile ? StampOf(path, &text) : DiskStamp{};
    text = std::string();
    state.workAreaScene = -1;
    DropMissingSceneLinks(project.events, static_cast<std::int32_t>(project.scenes.size()));

    SwitchSampleRate(state, engine, result.projectSampleRate);
    ReloadClipWaveforms(project);
    if (project.built) {
        // What an earlier save measured spares rendering the layers far
        // from the play position.
        OfferLayerMeasures(ReadLayerMeasures(path));
        RebuildCacheAsync("Loading audio...", true);
    } else {
        // No layers, so none of the voices left belongs to this project.
        DropVoices(engine);
    }

    WriteCrashLock(path);
    state.AddRecentProject(path);
    // Recovered content is newer than the file on disk: quitting must ask,
    // and the next save writes it over the file.
    state.unsavedChanges = from.recovered;
    state.autoSaveElapsed = 0.0;
    DamagedOriginalPath = fileFault.empty() ? std::string() : path;
    SeenOnDisk = readTheFile ? fileStamp : StampOf(path);
    RefusedAutoSave = RefusedCounts{};
    // Long enough to read the name of the copy kept aside.
    PostStatus(OpenedStatus(result, from), from.savedSinceBackup.empty() ? 4.0f : 10.0f, StatusRank::Alert);
    SavePrefs();
    return true;
}

// [SECTION] Save project and the prompt's held-back action

namespace {

// The index of the button chosen; without a way to ask, or closed
// unanswered, -1, which every caller takes as the answer that writes nothing.
int Ask(const std::string& question, const std::vector<std::string>& buttons, int defaultButton) {
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    return hooks.askQuestion ? hooks.askQuestion(question, buttons, defaultButton) : -1;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The name of the n-th copy of a replaced project.
std::string ReplacedCopyName(const std::string& original, int n) {
    return original + (n == 1 ? std::string(".replaced") : ".replaced-" + std::to_string(n));
}

// The copies of replaced projects kept beside `original`, by their names.
std::vector<fs::path> ReplacedCopies(const std::string& original) {
    const fs::path file(original);
    const std::string base = file.filename().string() + ".replaced";
    std::vector<fs::path> copies;
    std::error_code listing;
    for (auto it = fs::directory_iterator(file.parent_path(), listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(base)) continue;
        const std::string_view tail = std::string_view(name).substr(base.size());
        if (tail.empty() || (tail.size() >= 2 && tail[0] == '-' &&
                             tail.find_first_not_of("0123456789", 1) == std::string_view::npos))
            copies.push_back(it->path());
    }
    return copies;
}

// The replaced project stays beside its file, as a damaged original does:
// "<file>.replaced", then "-2" and on. A copy of the same bytes is kept once,
// and only the newest copies stay, as many as the backups. Empty when it
// could not be kept.
std::string KeepReplacedProject(const std::string& path) {
    const std::string original = ResolveLinkTarget(path);
    const std::vector<fs::path> copies = ReplacedCopies(original);
    for (const fs::path& copy : copies) {
        if (SameBytes(original, copy.string())) return copy.string();
    }
    const std::string kept = KeepUnderFreeName(original, [&](int n) { return ReplacedCopyName(original, n); });
    if (kept.empty()) return kept;
    const std::size_t count = static_cast<std::size_t>(std::max(1, GlobalAppState.maxBackups));
    if (copies.size() + 1 <= count) return kept;
    // Oldest first by when the replaced version was written; the one just
    // kept is never among those that go.
    std::vector<std::pair<fs::file_time_type, fs::path>> aged;
    for (const fs::path& copy : copies) {
        std::error_code error;
        const auto time = fs::last_write_time(copy, error);
        if (!error && copy != fs::path(kept)) aged.emplace_back(time, copy);
    }
    std::sort(aged.begin(), aged.end());
    std::error_code ignored;
    for (std::size_t i = 0; i + count < aged.size() + 1; ++i) fs::remove(aged[i].second, ignored);
    return kept;
}

bool SaveProjectTo(const std::string& requested, bool overwriteChanges);

// Another window or program wrote the file since this one read or wrote
// it: nothing is written unless the user picks another name or says to
// overwrite the changes.
bool AnswerChangedOnDisk(const std::string& path) {
    std::printf("[Project] Not saved: %s changed on disk since it was opened\n", path.c_str());
    PostStatus(kChangedOnDiskText, 6.0f, StatusRank::Alert);
    const int answer =
        Ask(std::string(kChangedOnDiskText) + ".\n\nSave this window's project under another name, or overwrite "
                                              "the changes made on disk?",
            {"Save As...", "Overwrite", "Cancel"}, 0);
    if (answer == 1) return SaveProjectTo(path, true);
    const PlatformHooks& hooks = GlobalAppState.platformHooks;
    if (answer != 0 || !hooks.saveFileDialog) return false;
    const std::string chosen = hooks.saveFileDialog("Save Korvel Project As", "kvproj");
    return !chosen.empty() && SaveProjectTo(chosen, false);
}

bool SaveProjectTo(const std::string& requested, bool overwriteChanges) {
    if (requested.empty()) return false;
    AppState& state = GlobalAppState;
    std::string path = requested;
    if (!EndsWith(path, kProjectExtension)) path += kProjectExtension;
    // The file that is written, not the name as typed: the extension and
    // the project's own folder are added before anything is asked.
    const std::string asked = path;
    path = OwnFolderPath(path);
    // Before the project's own folder is made: a name that cannot be
    // written must leave nothing behind.
    if (const std::string tooLong = NameTooLong(path, ProjectBesideNames(path)); !tooLong.empty()) {
        PostStatus(SaveFailedStatus(WriteFailureReason(tooLong, std::make_error_code(std::errc::filename_too_long))),
                   kSaveFailedSeconds, StatusRank::Alert);
        return false;
    }

    const bool ownFile = SameFile(path, state.projectPath);
    if (ownFile && !overwriteChanges && ChangedOnDisk(state.projectPath)) return AnswerChangedOnDisk(path);
    std::string kept;
    std::error_code error;
    if (!ownFile && fs::is_regular_file(path, error) && !error) {
        const std::string name = fs::path(path).stem().string();
        if (Ask("Replace the project \"" + name + "\"?", {"Replace", "No"}, 1) != 0) {
            PostStatus("Not saved: the project \"" + name + "\" is left as it was", 3.0f, StatusRank::Alert);
            return false;
        }
        kept = KeepReplacedProject(path);
        if (kept.empty()) {
            PostStatus("Not saved: no copy of the project \"" + name + "\" could be kept", 4.0f, StatusRank::Alert);
            return false;
        }
        std::printf("[Project] Kept the replaced project as %s\n", kept.c_str());
    }
    path = ProjectSavePath(path);

    RefreshSessionSourcePaths(CurrentProject);
    const bool keepDamaged = !DamagedOriginalPath.empty() && DamagedOriginalPath == path;
    std::string refusal;
    std::string failure;
    CollectFailures notCollected;
    if (!WriteOpenProject(path, keepDamaged, &refusal, &failure, ProjectBesideNames(path), &notCollected)) {
        if (refusal.empty()) PostStatus(SaveFailedStatus(failure), kSaveFailedSeconds, StatusRank::Alert);
        else PostStatus(TooLargeToSaveStatus("Not saved", refusal), kTooLargeToSaveSeconds, StatusRank::Alert);
        return false;
    }
    if (keepDamaged) DamagedOriginalPath.clear();
    LeaveMovedNote(asked, path, state.projectPath);
    if (CurrentProject.built) WriteLayerMeasures(path, CurrentProject.results, state.projectSampleRate);

    DeleteOtherCrashLock(state, CrashLockPath(path));
    state.projectPath = path;
    SeenOnDisk = StampOf(path);
    RefusedAutoSave = RefusedCounts{};
    ForgetAutoSaveFailure();
    if (notCollected.count == 0) PostStatus(SavedStatus(asked, path), 3.0f, StatusRank::Alert);
    else PostStatus(NotCollectedStatus(notCollected), kSaveFailedSeconds, StatusRank::Alert);
    state.unsavedChanges = false;
    state.autoSaveElapsed = 0.0;
    state.AddRecentProject(path);
    WriteCrashLock(path);
    SavePrefs();
    state.pendingThumbnailPath = ThumbnailPathFor(path);
    return true;
}

}  // namespace

bool SaveProject(const std::string& requested) { return SaveProjectTo(requested, false); }

void RunPendingProjectAction() {
    AppState& state = GlobalAppState;
    if (state.quitAfterPrompt) {
        state.quitAfterPrompt = false;
        state.unsavedPromptState = 0;
        if (!state.platformHooks.closeWindow) return;
        // Workers first, so the preferences are written with nothing running.
        StopWorkers();
        SavePrefs();
        state.platformHooks.closeWindow();
        return;
    }
    // Refused while a job or an export reads the project: the held action
    // and the prompt stay for another try.
    if (!UiMayEditProject(state)) {
        PostStatus(kBusyEditStatus, 3.0f, StatusRank::Alert);
        return;
    }
    if (!state.parkedOpenPath.empty()) {
        const std::string path = std::exchange(state.parkedOpenPath, std::string());
        state.unsavedPromptState = 0;
        OpenProject(path);
        return;
    }
    if (!state.openThroughDialog) {
        NewProject();
        return;
    }
    if (!state.platformHooks.openFileDialog) return;
    const std::string chosen = state.platformHooks.openFileDialog("Open Korvel Project", "kvproj");
    if (!chosen.empty()) OpenProject(chosen);
    state.unsavedPromptState = 0;
    state.openThroughDialog = false;
}

// [SECTION] Auto-save, backups and crash lock

namespace {

// A refusal over the read limits, which formatting the same or a larger
// project again would only repeat.
bool TooLargeToOpen(const std::string& refusal) {
    return refusal.starts_with("the file would be ") || refusal.find(" would need about ") != std::string::npos;
}

// "read-only file system (<path>)": the system's reason, in the status
// line's case.
std::string WriteFailureText(int why, const std::string& path) {
    std::string reason = why != 0 ? std::string(std::strerror(why)) : std::string("not written");
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && (reason.size() < 2 || reason[1] > 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason + " (" + path + ")";
}

// The backups are this window's own files, not the project: they are written
// also when the project file changed on disk (a save was refused), and each
// names the version of the file it was made from, so that a recovery can
// tell whether the file was saved after it.
bool WriteBackup(const std::string& projectPath) {
    if (projectPath.empty()) return false;
    AppState& state = GlobalAppState;
    const Project& project = CurrentProject;
    const ProjectReadLimits& limits = ProjectLifeHooks.readLimits;
    if (RefusedAutoSave.set && project.events.size() >= RefusedAutoSave.events &&
        project.results.size() >= RefusedAutoSave.layers && limits.fileBytes <= RefusedAutoSave.limits.fileBytes &&
        limits.memoryBytes <= RefusedAutoSave.limits.memoryBytes)
        return false;  // refused and said already; only fewer events or layers can fit
    // The new backup is written whole under a name of its own before any
    // slot moves: a failed write rotates nothing away, and a kill leaves
    // it (or slot 1) for recovery to find.
    const std::string fresh = BackupPath(projectPath, 0);
    std::error_code ignored;
    fs::create_directories(fs::path(fresh).parent_path(), ignored);
    // Collected audio goes to the Backups folder's own "Audio", so a backup
    // opens on its own.
    std::string refusal;
    std::string failure;
    // The slot the new backup moves to is checked as the backup itself is:
    // a pipe or device there is left alone.
    const std::string slot = BackupPath(projectPath, 1);
    if (std::string refused = RefusedWriteTarget(slot); !refused.empty()) {
        ReportAutoSaveFailure(refused);
        return false;
    }
    errno = 0;
    if (!WriteOpenProject(fresh, false, &refusal, &failure, {}, nullptr, FileVersionText(projectPath))) {
        const int why = errno;
        if (TooLargeToOpen(refusal)) {
            RefusedAutoSave = RefusedCounts{true, project.events.size(), project.results.size(), limits};
            ReportAutoSaveFailure(refusal + ". Delete events or layers, then save again");
        } else if (!refusal.empty()) {
            ReportAutoSaveFailure(refusal);
        } else {
            ReportAutoSaveFailure(failure.empty() ? WriteFailureText(why, fresh) : failure);
        }
        return false;
    }
    RefusedAutoSave = RefusedCounts{};
    const std::string backup = BackupPath(projectPath, 1);
    if (SameBytes(fresh, backup)) {
        // Nothing new (a recovered project not yet edited, an undo back to
        // the last backup): a rotation would only push older work out.
        RemoveFileQuietly(fresh);
        ForgetAutoSaveFailure();
        state.autoSaveElapsed = 0.0;
        WriteCrashLock(projectPath);
        std::printf("[AutoSave] Slot 1 already holds this project (%s)\n", backup.c_str());
        return true;
    }
    RotateProjectBackups(projectPath, state.maxBackups);
    std::error_code error;
    fs::rename(fresh, backup, error);
    if (error) {
        // The new backup stays under its own name, where recovery looks too.
        ReportAutoSaveFailure(error.message() + " (" + backup + ")");
        return false;
    }
    ForgetAutoSaveFailure();
    state.autoSaveElapsed = 0.0;
    WriteCrashLock(projectPath);
    std::printf("[AutoSave] Backed up to slot 1 (%s)\n", backup.c_str());
    return true;
}

}  // namespace

bool AutoSaveProject(const std::string& projectPath) { return WriteBackup(projectPath); }

bool BackUpBeforeTermination() {
    AppState& state = GlobalAppState;
    if (!state.unsavedChanges || state.projectPath.empty()) return false;
    if (!WriteBackup(state.projectPath)) return false;
    std::printf("[AutoSave] Backed up before the end of the session; the crash lock stays\n");
    return true;
}

namespace {

// The slot a file in the Backups folder is, by its name; 0 when it is none.
std::int32_t SlotOfBackupName(const std::string& projectPath, const std::string& name) {
    const std::size_t mark = name.rfind(".backup");
    if (mark == std::string::npos || !name.ends_with(kProjectExtension)) return 0;
    std::int32_t slot = 0;
    const char* first = name.data() + mark + 7;
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), slot);
    if (error != std::errc() || slot < 1 || std::string_view(end) != kProjectExtension) return 0;
    return fs::path(BackupPath(projectPath, slot)).filename() == name ? slot : 0;
}

}  // namespace

void RotateProjectBackups(const std::string& projectPath, std::int32_t count) {
    if (projectPath.empty() || count <= 0) return;
    std::error_code ignored;
    const fs::path folder = fs::path(BackupPath(projectPath, 1)).parent_path();
    fs::create_directories(folder, ignored);
    // Slot `count` and every one above (left by a larger count) go, so at
    // most `count` exist after the next write.
    std::vector<fs::path> above;
    std::error_code listing;
    for (auto it = fs::directory_iterator(folder, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        if (SlotOfBackupName(projectPath, it->path().filename().string()) > count) above.push_back(it->path());
    }
    for (const fs::path& path : above) fs::remove(path, ignored);
    fs::remove(BackupPath(projectPath, count), ignored);
    // Each rename moves one whole file, so a kill between two leaves every
    // backup whole under its old or its new name.
    for (std::int32_t slot = count; slot >= 2; --slot) {
        fs::rename(BackupPath(projectPath, slot - 1), BackupPath(projectPath, slot), ignored);
    }
}

namespace {

// Whether `name` is one of the kept backups of the project's slots.
bool IsKeptBackupName(const std::string& projectPath, const std::string& name) {
    if (!name.ends_with(kProjectExtension)) return false;
    std::string_view rest(name);
    rest.remove_suffix(std::strlen(kProjectExtension));
    const std::size_t mark = rest.rfind(".kept");
    if (mark == std::string_view::npos) return false;
    const std::string_view tail = rest.substr(mark + 5);
    if (!tail.empty() && (tail.size() < 2 || tail[0] != '-' ||
                          tail.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    return SlotOfBackupName(projectPath, std::string(rest.substr(0, mark)) + kProjectExtension) > 0;
}

}  // namespace

void RotateKeptBackups(const std::string& projectPath, std::int32_t count, const std::string& justKept) {
    if (projectPath.empty() || count <= 0) return;
    const fs::path folder = fs::path(BackupPath(projectPath, 1)).parent_path();
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    std::error_code listing;
    for (auto it = fs::directory_iterator(folder, listing); !listing && it != fs::directory_iterator();
         it.increment(listing)) {
        if (!IsKeptBackupName(projectPath, it->path().filename().string())) continue;
        std::error_code timeError;
        // The one just kept sorts first: it is the one recovery named.
        const auto time = it->path() == fs::path(justKept) ? fs::file_time_type::max()
                                                            : fs::last_write_time(it->path(), timeError);
        if (!timeError) kept.emplace_back(time, it->path());
    }
    if (kept.size() <= static_cast<std::size_t>(count)) return;
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::error_code ignored;
    for (std::size_t i = static_cast<std::size_t>(count); i < kept.size(); ++i) fs::remove(kept[i].second, ignored);
}

bool BackupExists(const std::string& projectPath, std::error_code& error) {
    return FileExists(BackupPath(projectPath, 1), error);
}

bool BackupExists(const std::string& projectPath) {
    std::error_code ignored;
    return BackupExists(projectPath, ignored);
}

bool CrashLockExists(const std::string& projectPath, std::error_code& error) {
    return FileExists(CrashLockPath(projectPath), error);
}

bool CrashLockExists(const std::string& projectPath) {
    std::error_code ignored;
    return CrashLockExists(projectPath, ignored);
}

void WriteCrashLock(const std::string& projectPath) {
    const std::string lockPath = CrashLockPath(projectPath);
    const CrashLockHolder self = ThisProcessAsHolder();
    const std::string existing = LockFileText(lockPath);
    // Best effort: without a lock only the recovery of this run is lost.
    // Another running window's lock is left to it, naming this one too.
    if (HolderOfLock(lockPath) != LockHolder::OtherRun) {
        WriteFileAtomic(lockPath, LockTextFor(self) + RunningAlsoLines(existing, self));
    } else if (existing.find(AlsoLineFor(self)) == std::string::npos) {
        WriteFileAtomic(lockPath, existing + AlsoLineFor(self));
    }
    GlobalAppState.lockFilePath = lockPath;
}

namespace {

// One line of a lock without its line end; false past the last.
bool NextLockLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
}

}  // namespace

CrashLockHolder ReadCrashLockText(std::string_view text) {
    CrashLockHolder lock;
    std::string_view rest = text;
    std::string_view line;
    constexpr std::string_view kPid = "pid=";
    if (!NextLockLine(rest, line) || !line.starts_with(kPid)) return lock;
    long pid = 0;
    const auto [end, error] = std::from_chars(line.data() + kPid.size(), line.data() + line.size(), pid);
    if (error != std::errc() || end != line.data() + line.size() || pid <= 0) return lock;
    lock.pid = pid;
    // Further lines of a later program, or damaged ones, are passed over:
    // the lock then names its process by id alone.
    while (NextLockLine(rest, line)) {
        if (line.starts_with("start=")) {
            std::uint64_t ticks = 0;
            const std::string_view value = line.substr(6);
            const auto [last, failed] = std::from_chars(value.data(), value.data() + value.size(), ticks);
            if (failed == std::errc() && last == value.data() + value.size()) lock.startTicks = ticks;
        } else if (line.starts_with("boot=") && line.size() > 5 && line.size() <= 5 + 64 &&
                   line.find_first_of(" \t") == std::string_view::npos) {
            lock.bootId = std::string(line.substr(5));
        }
    }
    return lock;
}

long CrashLockProcessId(std::string_view text) { return ReadCrashLockText(text).pid; }

void DeleteCrashLock() {
    AppState& state = GlobalAppState;
    if (state.lockFilePath.empty()) return;
    RemoveLockUnlessHeldElsewhere(state.lockFilePath);
    state.lockFilePath.clear();
}

}  // namespace korvel
