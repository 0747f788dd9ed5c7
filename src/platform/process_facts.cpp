#include "platform/process_facts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <signal.h>
#include <unistd.h>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvel {

namespace fs = std::filesystem;

namespace {

// A small file of /proc, whole; false when it cannot be read. Their sizes
// read as 0, so they are read to the end rather than by size.
bool ReadProcFile(const std::string& path, std::string& text) {
    text.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[1024];
    std::size_t got = 0;
    while (text.size() < 8192 && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

}  // namespace

bool ReadProcessFacts(const std::string& pid, ProcessFacts& facts, bool& missing) {
    std::string text;
    missing = false;
    if (!ReadProcFile("/proc/" + pid + "/stat", text)) {
        missing = errno == ENOENT || errno == ESRCH;
        return false;
    }
    // "pid (name) state ppid ...": the name may hold spaces and brackets, so
    // the fields are counted from its last closing bracket.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    facts.name = text.substr(open + 1, close - open - 1);
    std::size_t at = close + 1;
    // After the name: state is the first field, the start time the 20th.
    for (int field = 1; field <= 20; ++field) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (at >= end) return false;
        if (field == 1) facts.state = text[at];
        if (field == 20) {
            const auto [last, error] = std::from_chars(text.data() + at, text.data() + end, facts.startTicks);
            if (error != std::errc() || last != text.data() + end) return false;
        }
        at = end;
    }
    return true;
}

std::string CurrentBootId() {
    std::string text;
    if (!ReadProcFile("/proc/sys/kernel/random/boot_id", text)) return std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string ExecutableOf(const std::string& pid) {
    std::error_code error;
    std::string path = fs::read_symlink("/proc/" + pid + "/exe", error).string();
    if (error) return std::string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

ProcessRun CurrentProcessRun() {
    ProcessRun run;
    run.pid = static_cast<long>(getpid());
    ProcessFacts self;
    bool missing = false;
    if (ReadProcessFacts("self", self, missing)) run.startTicks = self.startTicks;
    run.bootId = CurrentBootId();
    return run;
}

namespace {

// Whether another process's id still names the run, as ProcessRunState tells.
bool OtherRunGoesOn(const ProcessRun& run) {
    const bool signalled = kill(static_cast<pid_t>(run.pid), 0) == 0;
    if (!signalled && errno != EPERM) return false;
    const std::string pid = std::to_string(run.pid);
    ProcessFacts theirs;
    bool missing = false;
    // Another user's process may be hidden from us (/proc mounted with
    // hidepid); one of ours missing there has just ended.
    if (!ReadProcessFacts(pid, theirs, missing)) return !missing || !signalled;
    // A zombie has ended; only its parent has not yet collected it.
    if (theirs.state == 'Z' || theirs.state == 'X' || theirs.state == 'x') return false;
    if (run.startTicks != 0) return theirs.startTicks == run.startTicks;
    ProcessFacts ours;
    if (ReadProcessFacts("self", ours, missing) && ours.name == theirs.name) return true;
    const std::string theirProgram = ExecutableOf(pid);
    const std::string ourProgram = ExecutableOf("self");
    return theirProgram.empty() || ourProgram.empty() || theirProgram == ourProgram;
}

}  // namespace

ProcessRunState StateOfRun(const ProcessRun& run) {
    if (run.pid <= 0) return ProcessRunState::EndedRun;
    // Written before the machine last started: its process is gone, whatever
    // runs under that id now.
    if (!run.bootId.empty()) {
        const std::string boot = CurrentBootId();
        if (!boot.empty() && boot != run.bootId) return ProcessRunState::EndedRun;
    }
    if (run.pid == static_cast<long>(getpid())) {
        ProcessFacts ours;
        bool missing = false;
        // An earlier run that had our id before a restart.
        if (run.startTicks != 0 && ReadProcessFacts("self", ours, missing) && ours.startTicks != run.startTicks)
            return ProcessRunState::EndedRun;
        return ProcessRunState::ThisRun;
    }
    return OtherRunGoesOn(run) ? ProcessRunState::OtherRun : ProcessRunState::EndedRun;
}

}  // namespace korvel
