#pragma once
// A bound on waits the tests cannot bound themselves: SDL waits for the
// window manager to map a new window with no time limit, and a display
// that stalls under load would hang the whole binary until CI's limit,
// with nothing said. Armed with what is awaited; if it is not disarmed in
// time, it prints that and ends the process, so the test fails and names
// the wait.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::test {

class Watchdog {
public:
    Watchdog() = default;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() { Disarm(); }

    // Starts (or restarts) the bound: `what` must be over within `seconds`.
    void Arm(std::string what, double seconds);
    void Disarm();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string what_;  // under lock_
    bool armed_ = false;  // under lock_
    std::thread thread_;
};

}  // namespace korvel::test
