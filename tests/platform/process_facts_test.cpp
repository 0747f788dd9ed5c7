#include "platform/process_facts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvel {
namespace {

// A child process that renames itself and sleeps until it is killed. The
// parent waits until /proc shows it asleep under the new name.
class NamedChild {
public:
    explicit NamedChild(const char* name) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, name, 0, 0, 0);
            for (;;) pause();
        }
    }
    ~NamedChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Reap();
        }
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;

    std::string pid() const { return std::to_string(pid_); }
    // The name shows before the child reaches its sleep: until then it runs.
    bool WaitAsleepAs(const std::string& name) const {
        ProcessFacts facts;
        bool missing = false;
        for (int i = 0; i < 500; ++i) {
            if (ReadProcessFacts(pid(), facts, missing) && facts.name == name && facts.state == 'S') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Killed but not yet collected: a zombie until Reap.
    void Kill() const {
        kill(pid_, SIGKILL);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void Reap() {
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(ProcessFactsTest, ReadsStateStartAndNameAsTheKernelWritesThem) {
    ProcessFacts ours;
    bool missing = true;
    ASSERT_TRUE(ReadProcessFacts("self", ours, missing));
    EXPECT_FALSE(missing);
    EXPECT_EQ(ours.state, 'R');
    EXPECT_GT(ours.startTicks, 0u);
    EXPECT_EQ(ours.name, "korvel_tests_pl") << "the kernel keeps 15 bytes of the name";

    // Spaces and brackets in the name: the fields after it are still found.
    NamedChild child("a) b (c) d");
    ASSERT_TRUE(child.WaitAsleepAs("a) b (c) d"));
    ProcessFacts theirs;
    ASSERT_TRUE(ReadProcessFacts(child.pid(), theirs, missing));
    EXPECT_EQ(theirs.state, 'S');
    EXPECT_EQ(theirs.name, "a) b (c) d");
    EXPECT_GE(theirs.startTicks, ours.startTicks);
    EXPECT_EQ(ExecutableOf(child.pid()), ExecutableOf("self")) << "a forked child runs our program";

    child.Kill();
    ASSERT_TRUE(ReadProcessFacts(child.pid(), theirs, missing));
    EXPECT_EQ(theirs.state, 'Z');
    const std::string gone = child.pid();
    child.Reap();
    EXPECT_FALSE(ReadProcessFacts(gone, theirs, missing));
    EXPECT_TRUE(missing) << "a process that has ended is missing, not unreadable";
}

TEST(ProcessFactsTest, ProgramAndBootId) {
    const std::string program = ExecutableOf("self");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.substr(program.rfind('/') + 1), "korvel_tests_platform");
    EXPECT_TRUE(ExecutableOf("999999999").empty());
    // A UUID, without the line break the kernel ends it with.
    const std::string boot = CurrentBootId();
    EXPECT_EQ(boot.size(), 36u) << boot;
    EXPECT_EQ(boot.find('\n'), std::string::npos);
    EXPECT_EQ(boot, CurrentBootId());
}

}  // namespace
}  // namespace korvel
