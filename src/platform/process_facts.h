#pragma once
// What the kernel's /proc tells of a process and of this boot: enough to tell
// whether a process id still names the run that wrote it down.
#include <cstdint>
#include <string>

namespace korvel {

// What /proc tells of a process: its state letter, its start after boot in
// clock ticks and its program's name (cut to 15 bytes by the kernel).
struct ProcessFacts {
    char state = '?';
    std::uint64_t startTicks = 0;
    std::string name;
};

// The facts of process `pid` (a number, or "self"). False when the process
// has no entry (it is gone) or the entry is not as expected; `missing` tells
// the first apart.
bool ReadProcessFacts(const std::string& pid, ProcessFacts& facts, bool& missing);

// This boot's id; empty where the system does not give one.
std::string CurrentBootId();

// The program a process runs, without the mark of a file replaced since it
// started; empty when it cannot be looked at.
std::string ExecutableOf(const std::string& pid);

// One run of a process as a file it left names it: its id, and what tells
// it from a later process given the same id.
struct ProcessRun {
    long pid = 0;
    std::uint64_t startTicks = 0;  // 0: not written (an older file)
    std::string bootId;            // empty: not written
};

// This process's run, with what /proc tells of it.
ProcessRun CurrentProcessRun();

enum class ProcessRunState { ThisRun, OtherRun, EndedRun };

// Whether the run a file names is this one, another still running or one
// that has ended. A run naming its start and boot matches only that very
// process, whatever its program file has become since (an upgrade replaces
// it); one written before this boot has ended. A run named by its id alone
// counts as running when a process there runs a program of our name or
// file. A process that cannot be looked at (another user's) counts as
// running too: what it left is better left than taken from a live run.
ProcessRunState StateOfRun(const ProcessRun& run);

}  // namespace korvel
