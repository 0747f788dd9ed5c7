#pragma once
// Runs a piece of a test in a forked child, so that a crash, an abort, a
// memory limit or a kill hits the child and the test can judge what is left.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::test {

struct ChildOutcome {
    bool exited = false;  // ended by returning or _exit
    int exitCode = -1;
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// The exit code of a child whose address-space limit could not be set.
inline constexpr int kAddressSpaceLimitRefused = 125;

// Runs `body` in a child and waits for it; the child exits with what `body`
// returns. With `addressSpaceLimit` above 0 the child may map at most that
// many bytes, so an allocation sized from a hostile header fails there.
ChildOutcome RunInChild(const std::function<int()>& body, std::uint64_t addressSpaceLimit = 0);

// Runs `body` in a child that an alarm ends (signal SIGALRM) when it has not
// finished within `seconds`: a test of something that must not block fails
// instead of hanging.
ChildOutcome RunInChildWithin(const std::function<int()>& body, unsigned seconds);

// Starts `body` in a child and returns its id without waiting.
pid_t StartChild(const std::function<int()>& body);

// Starts another program, its standard output written to `stdoutPath`,
// without running any of this process's code in the child: a forked copy of
// a process with threads may only make async-signal-safe calls before exec,
// and under ThreadSanitizer even those can wait forever on a lock another
// thread held at the fork. Returns -1 when it cannot be started.
pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& stdoutPath);

// Waits for a child started by StartChild or StartProgram.
ChildOutcome WaitForChild(pid_t child);

// Another program (sleep) run by a child until the object goes: a live
// process whose id names no run of ours, as an id taken over after a crash
// and a restart does.
class UnrelatedProgram {
public:
    UnrelatedProgram();  // waits, bounded, until the child runs that program
    ~UnrelatedProgram();
    UnrelatedProgram(const UnrelatedProgram&) = delete;
    UnrelatedProgram& operator=(const UnrelatedProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return running_; }
    // Kills and collects it.
    void End();

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// True when the build runs under a sanitizer, whose shadow memory does not
// fit an address-space limit.
bool UnderSanitizer();

// True under ThreadSanitizer, which cannot start threads in a child forked
// from a process that has them.
bool UnderThreadSanitizer();

}  // namespace korvel::test
