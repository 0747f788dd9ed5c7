// Real-time scheduling for an audio thread: the kernel first, then
// RealtimeKit, each answer as the thread then runs. The service is a stand-in
// of ours on a private bus, asked by a probe program whose scheduler refuses
// it as a plain user's does.
#include "platform/realtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/realtime_refusal.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Starts `argv` with its standard output (and error) going to `log`; ended
// with its parent.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void End(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// Waits, bounded, for `text` to appear in the file at `path`.
bool WaitForText(const std::string& path, const std::string& text, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test::ReadBytes(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A message bus of our own, standing in for the system bus, open to every
// user, while the object lives; DBUS_SYSTEM_BUS_ADDRESS points at it.
class PrivateSystemBus {
public:
    bool Start(std::string& why) {
        const std::string socket = dir_.file("system_bus_socket");
        test::WriteBytes(dir_.file("bus.conf"),
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>system</type><listen>unix:path=" +
                             socket +
                             "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
        daemon_ = Spawn({"dbus-daemon", "--config-file=" + dir_.file("bus.conf"), "--nofork", "--nopidfile"},
                        dir_.file("bus.log"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (access(socket.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline || waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
                why = "dbus-daemon did not start: " + test::ReadBytes(dir_.file("bus.log"));
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        address_.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
        return true;
    }
    ~PrivateSystemBus() {
        End(service_);
        End(daemon_);
    }

    // Starts the stand-in RealtimeKit in `mode` (grant, refuse, silent) and
    // waits until it owns its name.
    bool StartService(const std::string& mode, int maxPriority, long timeLimit, std::string& why) {
        service_ = Spawn({KORVEL_FAKE_REALTIME_KIT, mode, std::to_string(maxPriority), std::to_string(timeLimit)},
                         ServiceLog());
        if (WaitForText(ServiceLog(), "ready", 10s)) return true;
        why = "the stand-in RealtimeKit did not start: " + test::ReadBytes(ServiceLog());
        return false;
    }
    std::string ServiceLog() const { return dir_.file("service.log"); }
    std::string File(const std::string& name) const { return dir_.file(name); }

private:
    test::TempDir dir_;
    pid_t daemon_ = 0;
    pid_t service_ = 0;
    std::optional<test::ScopedEnv> address_;
};

struct ProbeResult {
    std::string out;
    bool exited = false;
    int signal = 0;
};

// Runs the probe to its end, bounded well past its own wait on the bus.
ProbeResult RunProbe(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{KORVEL_REALTIME_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, log);
    ProbeResult result;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.out = "the probe still waited after 30 s: " + test::ReadBytes(log);
            return result;
        }
        std::this_thread::sleep_for(20ms);
    }
    result.out = test::ReadBytes(log);
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Who grants, in order, and what the thread then runs at. The kernel is
// asked first; RealtimeKit only where it refuses, at no more than the
// service's maximum priority and with RLIMIT_RTTIME within the service's
// limit (or the service refuses); a refusal, a service that never answers,
// none on the bus or no bus at all leave the thread at normal priority, and
// the request comes back.
TEST(Realtime, TheKernelFirstThenRealtimeKitAndWhatTheThreadRunsAt) {
    struct Case {
        const char* name;
        const char* service;  // null: none on the bus
        int maxPriority;
        long timeLimit;
        bool refuseScheduler;
        bool needsRealTime;  // the stand-in must be able to grant
        const char* expected;
        const char* serviceSays;  // in its log; null: asked nothing
    };
    const Case cases[] = {
        {"the kernel grants: the service is not asked", "grant", 20, 200000, false, true,
         "grant=the rtprio limit policy=RR priority=20", nullptr},
        {"the kernel refuses: the service grants at its own maximum", "grant", 10, 50000, true, true,
         "grant=RealtimeKit policy=RR priority=10 rttime_max=50000", "priority=10: granted"},
        {"the kernel and the service refuse", "refuse", 20, 200000, true, false,
         "grant=nobody policy=OTHER priority=0", "refused by policy"},
        {"the service never answers", "silent", 20, 200000, true, false, "grant=nobody policy=OTHER priority=0",
         "not answered"},
        {"no service on the bus", nullptr, 0, 0, true, false, "grant=nobody policy=OTHER priority=0", nullptr},
    };
    const bool realTime = test::KernelGrantsRealTime(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRealTime && !realTime) {
            std::printf("skipped \"%s\": this user may not change a thread's scheduling\n", c.name);
            continue;
        }
        PrivateSystemBus bus;
        std::string why;
        ASSERT_TRUE(bus.Start(why)) << why;
        if (c.service != nullptr) {
            ASSERT_TRUE(bus.StartService(c.service, c.maxPriority, c.timeLimit, why)) << why;
        }
        std::vector<std::string> args;
        if (c.refuseScheduler) args.push_back("--refuse-scheduler");
        args.push_back("20");
        const ProbeResult probe = RunProbe(args, bus.File("probe.log"));
        EXPECT_TRUE(probe.exited) << probe.out;
        EXPECT_NE(probe.out.find(c.expected), std::string::npos) << probe.out;
        const std::string said = test::ReadBytes(bus.ServiceLog());
        if (c.serviceSays != nullptr) {
            EXPECT_NE(said.find(c.serviceSays), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("request"), std::string::npos) << said;
        }
    }
}

TEST(Realtime, WithoutABusTheThreadRunsAtNormalPriority) {
    test::TempDir dir;
    const test::ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no_bus"));
    const ProbeResult probe = RunProbe({"--refuse-scheduler", "20"}, dir.file("probe.log"));
    EXPECT_TRUE(probe.exited) << probe.out;
    EXPECT_NE(probe.out.find("grant=nobody policy=OTHER"), std::string::npos) << probe.out;
}

// RealtimeKit demands a hard RLIMIT_RTTIME, at which the kernel kills the
// whole process. A granted thread that runs on without a pause (a mix too
// heavy for the machine) drops to normal priority first; the program lives.
TEST(Realtime, AGrantedThreadThatNeverPausesDropsToNormalPriorityAndTheProgramLives) {
    if (!test::KernelGrantsRealTime(1)) GTEST_SKIP() << "this user may not change a thread's scheduling";
    PrivateSystemBus bus;
    std::string why;
    ASSERT_TRUE(bus.Start(why)) << why;
    ASSERT_TRUE(bus.StartService("grant", 20, 50000, why)) << why;
    const ProbeResult probe = RunProbe({"--refuse-scheduler", "--overrun", "20"}, bus.File("probe.log"));
    EXPECT_EQ(probe.signal, 0) << "ended by signal " << probe.signal << ": " << probe.out;
    EXPECT_NE(probe.out.find("grant=RealtimeKit policy=RR"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("after_overrun policy=OTHER"), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace korvel
