#pragma once
// Puts the calling process where a plain user is: the kernel refuses it
// real-time scheduling (no rtprio limit and, for root, no CAP_SYS_NICE).
// Irreversible: for a child or a program of its own.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvel::test {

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
