#pragma once
// What the render-job benchmarks share: the job's flags cleared as a fresh
// job finds them, and one job run and timed. Main thread only.
#include <chrono>

#include "engine/render_job.h"
#include "project/app_state.h"

namespace korvel::bench {

inline void ClearJobFlags() {
    BackgroundJob& job = GlobalAppState.backgroundJob;
    job.cancel.store(false);
    job.done.store(false);
    job.builtEvents.clear();
    job.doneStatus.clear();
    job.jobEventsDone.store(0);
}

// Seconds of one RunRenderJob of `request` on the project as it is.
inline double TimedRenderJob(const RenderRequest& request) {
    ClearJobFlags();
    const auto t0 = std::chrono::steady_clock::now();
    RunRenderJob(request);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace korvel::bench
