#include "platform/process_facts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/child_process.h"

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

// The one rule by which a crash lock, an export's record and its temporaries
// tell whether the run that left them goes on. A run named by its start and
// boot matches only that very process; one named by its id alone counts
// while a program of ours runs under that id, not when another program does.
TEST(ProcessFactsTest, ARunIsTheProcessItNamesOrHasEnded) {
    NamedChild ours("korvel_tests_pl");  // a forked copy of this program
    ASSERT_TRUE(ours.WaitAsleepAs("korvel_tests_pl"));
    test::UnrelatedProgram other;
    ASSERT_TRUE(other.running()) << "waited for sleep to run in the child";
    const pid_t gone = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(gone).exited);
    const ProcessRun self = CurrentProcessRun();
    ASSERT_GT(self.startTicks, 0u);
    ASSERT_FALSE(self.bootId.empty());
    ProcessFacts facts;
    bool missing = false;
    ASSERT_TRUE(ReadProcessFacts(ours.pid(), facts, missing));
    const long oursPid = std::stol(ours.pid());
    const std::string earlierBoot = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char* name;
        ProcessRun run;
        ProcessRunState state;
    };
    const Case cases[] = {
        {"this run", self, ProcessRunState::ThisRun},
        {"this run, by its id alone", {self.pid, 0, {}}, ProcessRunState::ThisRun},
        {"an earlier run that had our id", {self.pid, self.startTicks + 1, self.bootId}, ProcessRunState::EndedRun},
        {"a run of ours that goes on", {oursPid, facts.startTicks, self.bootId}, ProcessRunState::OtherRun},
        {"a run of ours, by its id alone", {oursPid, 0, {}}, ProcessRunState::OtherRun},
        {"an earlier process of that id", {oursPid, facts.startTicks + 1, self.bootId}, ProcessRunState::EndedRun},
        {"written before this boot", {oursPid, facts.startTicks, earlierBoot}, ProcessRunState::EndedRun},
        {"another program under the id", {other.pid(), 0, {}}, ProcessRunState::EndedRun},
        {"an id no process has", {gone, 0, {}}, ProcessRunState::EndedRun},
        {"no id", {0, 0, {}}, ProcessRunState::EndedRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateOfRun(c.run), c.state);
    }
}

}  // namespace
}  // namespace korvel
