#pragma once
// Waiting on a PulseAudio server with a deadline, from the thread that runs
// the loop: a server that took the connection and says nothing (stopped, or
// hung) is given up when the deadline passes, where the client library's
// own calls would wait without end.
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>

namespace korvel {

using PulseDeadline = std::chrono::steady_clock::time_point;

// One turn of `loop`, waiting no later than `deadline`; false when the loop
// cannot run or the deadline has passed.
bool IteratePulseLoopUntil(pa_mainloop* loop, PulseDeadline deadline);

enum class PulseConnectResult {
    Ready,
    Failed,  // refused, or no server to reach
    Silent,  // the server did not answer by the deadline
};

// Connects `context` (new, created on `loop`'s API) to the default server
// and runs `loop` until the context is ready or has failed, at most until
// `deadline`; once the server has answered (it took the client's
// credentials), at most until `answeredDeadline` where that is later: a
// server on a loaded machine answers slowly, a stopped one not at all.
PulseConnectResult ConnectPulseContext(pa_mainloop* loop, pa_context* context, PulseDeadline deadline,
                                       PulseDeadline answeredDeadline = {});

// Runs `loop` until `op` is no longer running, at most until `deadline`,
// then lets go of it (null is allowed). False when it was still running.
bool FinishPulseOperation(pa_mainloop* loop, pa_operation* op, PulseDeadline deadline);

}  // namespace korvel
