#pragma once
// Whether the kernel grants this process real-time scheduling, and putting
// it where a plain user is, refused it.
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace korvel::test {

// Whether the kernel lets this process run a thread at real-time `priority`
// (root, or an rtprio limit), tried on a thread of its own.
inline bool KernelGrantsRealTime(int priority) {
    bool granted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = priority;
        granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    });
    probe.join();
    return granted;
}

// Puts the calling process where a plain user is: the kernel refuses it
// real-time scheduling (no rtprio limit and, for root, no CAP_SYS_NICE).
// Irreversible: for a child or a program of its own.
inline bool RefuseRealTimeScheduling() {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned index = CAP_TO_INDEX(CAP_SYS_NICE);
    data[index].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[index].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[index].inheritable &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace korvel::test
