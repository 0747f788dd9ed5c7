#pragma once
// A background job a test holds running until it lets it go: the window's
// frames under a job (a sample-rate change unless told) begin and end at
// the moments the test picks.
#include <atomic>
#include <thread>

#include "app/background_job.h"
#include "project/app_state.h"

namespace korvel::test {

class HeldJob {
public:
    HeldJob() = default;
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;
    ~HeldJob() { Finish(); }

    void Start(JobKind kind = JobKind::RateChange, const char* label = "Changing sample rate...") {
        release_.store(false);
        started_ = true;
        StartBackgroundJob(
            label,
            [this] {
                while (!release_.load()) std::this_thread::yield();
                GlobalAppState.backgroundJob.done.store(true, std::memory_order_release);
            },
            false, -1.0f, kind);
    }
    // Lets the job's work end and waits until it has; nothing when not held.
    void Finish() {
        if (!started_) return;
        started_ = false;
        release_.store(true);
        while (!GlobalAppState.backgroundJob.done.load()) std::this_thread::yield();
    }

private:
    std::atomic<bool> release_{false};
    bool started_ = false;
};

}  // namespace korvel::test
