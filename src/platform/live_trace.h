#pragma once
// Wall-clock stamps of a live change on its way through the program, printed
// while KV_LIVE_TRACE is set: an input a frame takes, the change noted for
// the output, the frame drawn. scripts/live_change.sh sets them against the
// moment of the change and the moment it is heard. Any thread.
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace korvel {

inline bool LiveTraceOn() {
    static const bool on = std::getenv("KV_LIVE_TRACE") != nullptr;
    return on;
}

inline void LiveTrace(const char* what) {
    if (!LiveTraceOn()) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("[LiveTrace] %lld.%06ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, what);
    std::fflush(stdout);
}

}  // namespace korvel
