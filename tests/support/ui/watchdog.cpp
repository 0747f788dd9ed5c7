#include "support/ui/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace korvel::test {

void Watchdog::Arm(std::string what, double seconds) {
    Disarm();
    {
        std::lock_guard<std::mutex> hold(lock_);
        what_ = std::move(what);
        armed_ = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    thread_ = std::thread([this, deadline, seconds] {
        std::unique_lock<std::mutex> hold(lock_);
        if (changed_.wait_until(hold, deadline, [this] { return !armed_; })) return;
        std::fprintf(stderr, "[test] timed out after %.0f s waiting for %s\n", seconds, what_.c_str());
        std::fflush(stderr);
        // gtest cannot fail a test whose thread is stuck inside a library:
        // end the binary, which ctest reports as failed with this line.
        std::_Exit(3);
    });
}

void Watchdog::Disarm() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvel::test
