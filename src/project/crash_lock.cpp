// The crash lock beside an open project: who holds it, and passing it on.
//
// [SECTION] Who holds a lock
// [SECTION] Writing, reading and deleting the lock
#include "project/project_life.h"
#include "project/project_life_steps.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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
#include "project/layer_measures.h"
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

CrashLockHolder ThisProcessAsHolder() {
    const ProcessRun run = CurrentProcessRun();
    CrashLockHolder self;
    self.pid = run.pid;
    self.startTicks = run.startTicks;
    self.bootId = run.bootId;
    return self;
}

bool SameHolder(const CrashLockHolder& a, const CrashLockHolder& b) {
    return a.pid == b.pid && a.startTicks == b.startTicks && a.bootId == b.bootId;
}

std::string LockFileText(const std::string& lockPath) {
    std::string text;
    if (ReadFileWithin(lockPath, 4096, text) != LimitedRead::Ok) text.clear();
    return text;
}

// Windows change one lock by reading it, changing it and writing it again:
// while one does, another holds off, so that neither writes over the
// other's line. The kernel's lock on the project's folder, dropped when its
// holder dies; where it cannot be taken (a file system without one) or is
// not let go within five seconds, the change goes ahead as before. A change
// takes milliseconds, but a dozen windows opening at once on a busy machine
// queue behind each other for more than a second.
class LockChangeGuard {
public:
    explicit LockChangeGuard(const std::string& lockPath) {
        const std::string folder = fs::path(lockPath).parent_path().string();
        fd_ = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    LockChangeGuard(const LockChangeGuard&) = delete;
    LockChangeGuard& operator=(const LockChangeGuard&) = delete;
    ~LockChangeGuard() {
        if (fd_ >= 0) close(fd_);  // lets go of the lock with it
    }

private:
    int fd_ = -1;
};

// Writes `holders` as the lock at `lockPath`, or deletes it when none is left.
void WriteLockOf(const std::string& lockPath, const std::string& was, const std::vector<CrashLockHolder>& holders) {
    const std::string text = LockTextOf(holders);
    if (text == was) return;
    if (text.empty()) RemoveFileQuietly(lockPath);
    else WriteFileAtomic(lockPath, text);
}

// A window that ended without closing the project (a crash, or the end of
// the session with its work in a backup) stays named in the lock, whichever
// line it held, until an open recovers its work or keeps it aside: the lock
// outlives every window that closes cleanly after it. A running window comes
// first, so the lock stays its own while it edits.
void RemoveLockUnlessHeldElsewhere(const std::string& lockPath) {
    const LockChangeGuard guard(lockPath);
    const std::string text = LockFileText(lockPath);
    const CrashLockHolder self = ThisProcessAsHolder();
    std::vector<CrashLockHolder> running;
    std::vector<CrashLockHolder> ended;
    for (CrashLockHolder& holder : LockHolders(text)) {
        if (SameHolder(holder, self)) continue;
        (HolderRuns(holder) ? running : ended).push_back(std::move(holder));
    }
    running.insert(running.end(), ended.begin(), ended.end());
    WriteLockOf(lockPath, text, running);
}

void ForgetEndedHolders(const std::string& lockPath) {
    const LockChangeGuard guard(lockPath);
    const std::string text = LockFileText(lockPath);
    std::vector<CrashLockHolder> running;
    for (CrashLockHolder& holder : LockHolders(text)) {
        if (HolderRuns(holder)) running.push_back(std::move(holder));
    }
    WriteLockOf(lockPath, text, running);
}

std::vector<CrashLockHolder> EndedHolders(const std::string& lockPath) {
    std::vector<CrashLockHolder> ended;
    for (CrashLockHolder& holder : LockHolders(LockFileText(lockPath))) {
        if (!HolderRuns(holder)) ended.push_back(std::move(holder));
    }
    return ended;
}

bool OtherWindowRuns(const std::string& lockPath) {
    const CrashLockHolder self = ThisProcessAsHolder();
    for (const CrashLockHolder& holder : LockHolders(LockFileText(lockPath))) {
        if (!SameHolder(holder, self) && HolderRuns(holder)) return true;
    }
    return false;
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

void WriteCrashLock(const std::string& projectPath) { WriteCrashLockNamingSave(projectPath, {}); }

void life::WriteCrashLockNamingSave(const std::string& projectPath, const std::string& savedVersion) {
    const std::string lockPath = CrashLockPath(projectPath);
    CrashLockHolder self = ThisProcessAsHolder();
    const LockChangeGuard guard(lockPath);
    const std::string existing = LockFileText(lockPath);
    // What this window saved stays named until it saves again.
    for (const CrashLockHolder& holder : LockHolders(existing)) {
        if (SameHolder(holder, self)) self.saved = holder.saved;
    }
    if (!savedVersion.empty()) self.saved = savedVersion;
    // Best effort: without a lock only the recovery of this run is lost.
    // Another running window's lock is left to it, naming this one too; a
    // window that ended without closing the project stays named.
    std::vector<CrashLockHolder> holders;
    if (HolderOfLock(lockPath) == LockHolder::OtherRun) holders = LockHolders(existing);
    else holders.push_back(self);
    for (CrashLockHolder& holder : holders) {
        if (SameHolder(holder, self)) holder.saved = self.saved;
    }
    for (CrashLockHolder& holder : LockHolders(existing)) {
        bool named = false;
        for (const CrashLockHolder& known : holders) named = named || SameHolder(known, holder);
        if (!named) holders.push_back(std::move(holder));
    }
    bool named = false;
    for (const CrashLockHolder& known : holders) named = named || SameHolder(known, self);
    if (!named) holders.push_back(self);
    WriteLockOf(lockPath, existing, holders);
    GlobalAppState.lockFilePath = lockPath;
}

void DeleteCrashLock() {
    AppState& state = GlobalAppState;
    if (state.lockFilePath.empty()) return;
    RemoveLockUnlessHeldElsewhere(state.lockFilePath);
    state.lockFilePath.clear();
}

}  // namespace korvel
