// The crash lock beside an open project: who holds it, and passing it on.
//
// [SECTION] Who holds a lock
// [SECTION] Writing, reading and deleting the lock
#include "project/project_life.h"
#include "project/project_life_steps.h"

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
using namespace life;

// [SECTION] Who holds a lock

namespace life {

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

}  // namespace life

// [SECTION] Writing, reading and deleting the lock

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
