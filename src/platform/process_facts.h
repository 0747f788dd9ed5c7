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

}  // namespace korvel
