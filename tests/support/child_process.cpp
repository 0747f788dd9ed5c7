/*
 * Starts test code or other programs as child processes and reports how they ended. StartChild
 * forks and runs a callable, StartProgram spawns an executable without running this process's code
 * in the child, and WaitForChild turns the wait status into a ChildOutcome. RunInChild and
 * RunInChildWithin set their limit inside the child only, so the parent is never limited.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace korvel::test {

pid_t StartChild(const std::function<int()>& body) {
    std::fflush(nullptr);  // the child must not print the parent's buffered output again
    const pid_t child = fork();
    if (child == 0) {
        const int code = body();
        // _exit skips stdio flushing, so the child's own output is flushed first.
        std::fflush(nullptr);
        _exit(code);
    }
    return child;
}

pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& stdoutPath) {
    if (arguments.empty()) return -1;
    std::vector<char*> argv;
    // The pointers stay valid while `arguments` lives, which spans the spawn.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::fflush(nullptr);
    pid_t child = -1;
    const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

ChildOutcome WaitForChild(pid_t child) {
    ChildOutcome outcome;
    // A failed start (-1) gives the default outcome: not exited, code -1, no signal.
    if (child < 0) return outcome;
    int status = 0;
    // A wait interrupted by a signal is retried; any other error returns the default outcome.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return outcome;
    }
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

ChildOutcome RunInChild(const std::function<int()>& body, std::uint64_t addressSpaceLimit) {
    // The lambda captures by reference and runs only in the forked child, whose copied stack still
    // holds the arguments.
    return WaitForChild(StartChild([&] {
        if (addressSpaceLimit > 0) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            // A body run without its limit would prove nothing: the child
            // fails with a code of its own instead.
            if (setrlimit(RLIMIT_AS, &limit) != 0) return kAddressSpaceLimitRefused;
        }
        return body();
    }));
}

ChildOutcome RunInChildWithin(const std::function<int()>& body, unsigned seconds) {
    return WaitForChild(StartChild([&] {
        // The alarm exists only in the child. SIGALRM's default action ends it, so a body that
        // runs too long shows signal SIGALRM, while one that finishes first exits normally.
        alarm(seconds);
        return body();
    }));
}

UnrelatedProgram::UnrelatedProgram() {
    pid_ = StartChild([] {
        // Reached only when the exec fails; 127 is then the child's exit code.
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        return 127;
    });
    // Until the exec, the child is still a copy of the test program.
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    // Polls at most 1000 times, 10 ms apart (about 10 seconds), until /proc names the child
    // "(sleep)". If it never does, running_ stays false.
    for (int i = 0; i < 1000 && !running_; ++i) {
        std::ifstream file(stat);
        std::string pid, name;
        file >> pid >> name;
        running_ = name == "(sleep)";
        if (!running_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

UnrelatedProgram::~UnrelatedProgram() { End(); }

void UnrelatedProgram::End() {
    // Resetting pid_ makes a second End, or the destructor after End, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    WaitForChild(pid_);
    pid_ = -1;
    running_ = false;
}

// Decided at compile time: GCC defines __SANITIZE_THREAD__, while Clang reports it through
// __has_feature.
bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// AddressSanitizer and MemorySanitizer count here, and ThreadSanitizer through
// UnderThreadSanitizer.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return UnderThreadSanitizer();
#endif
#else
    return UnderThreadSanitizer();
#endif
}

}  // namespace korvel::test
