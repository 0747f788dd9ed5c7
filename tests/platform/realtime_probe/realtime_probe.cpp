// Asks for real-time scheduling on a thread of its own, as an audio thread
// does, and prints what it got:
//   grant=<who> policy=<RR|OTHER> priority=<n> rttime_max=<usec|unlimited>
//
//   korvel_realtime_probe [--refuse-scheduler] [--overrun] PRIORITY
//
// --refuse-scheduler: the kernel refuses real-time scheduling to this process
// first (no rtprio limit and, for root, no CAP_SYS_NICE), as it does a plain
// user. --overrun: the granted thread then runs without blocking for well
// past the RLIMIT_RTTIME hard limit and prints "after_overrun policy=<...>";
// a process the kernel killed prints nothing more.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/realtime.h"
#include "support/realtime_refusal.h"

namespace {

const char* PolicyName() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_RR ? "RR" : policy == SCHED_FIFO ? "FIFO" : policy == SCHED_OTHER ? "OTHER" : "?";
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    bool refuse = false;
    bool overrun = false;
    int priority = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--refuse-scheduler") == 0) {
            refuse = true;
        } else if (std::strcmp(argv[i], "--overrun") == 0) {
            overrun = true;
        } else {
            priority = std::atoi(argv[i]);
        }
    }
    if (refuse && !korvel::test::RefuseRealTimeScheduling()) {
        std::printf("could not refuse the scheduler\n");
        return 3;
    }
    std::thread audio([&] {
        const korvel::RealtimeGrant grant = korvel::MakeThisThreadRealtime(priority);
        sched_param param{};
        sched_getparam(0, &param);
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        char rttime[32] = "unlimited";
        if (limit.rlim_max != RLIM_INFINITY) std::snprintf(rttime, sizeof rttime, "%llu", static_cast<unsigned long long>(limit.rlim_max));
        std::printf("grant=%s policy=%s priority=%d rttime_max=%s\n", korvel::RealtimeGrantName(grant), PolicyName(),
                    param.sched_priority, rttime);
        std::fflush(stdout);
        if (overrun && grant != korvel::RealtimeGrant::None) {
            // Three times the hard limit, at least 0.3 s, without a pause.
            const double run = limit.rlim_max == RLIM_INFINITY ? 0.3 : std::max(0.3, 3e-6 * limit.rlim_max);
            const double start = ThreadCpuSeconds();
            volatile unsigned spin = 0;
            while (ThreadCpuSeconds() - start < run) spin = spin + 1;
            std::printf("after_overrun policy=%s\n", PolicyName());
            std::fflush(stdout);
        }
    });
    audio.join();
    return 0;
}
