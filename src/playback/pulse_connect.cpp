/*
 * Runs a PulseAudio main loop one bounded turn at a time, so that connecting a context or waiting
 * on an operation gives up at a steady-clock deadline. Each waiter checks its state, then calls
 * IteratePulseLoopUntil, and stops once that returns false. The caller must be the thread that
 * runs the loop.
 */
#include "playback/pulse_connect.h"

#include <algorithm>

namespace korvel {

bool IteratePulseLoopUntil(pa_mainloop* loop, PulseDeadline deadline) {
    // Microseconds, the unit of prepare's timeout: with 250 ms left, this turn waits at most 100
    // ms.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    // In slices, so that a loop woken for nothing still sees the deadline.
    if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left, 100000))) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

PulseConnectResult ConnectPulseContext(pa_mainloop* loop, pa_context* context, PulseDeadline deadline,
                                       PulseDeadline answeredDeadline) {
    // A null context, or a connect refused at once, fails without running the loop.
    if (context == nullptr || pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return PulseConnectResult::Failed;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) return PulseConnectResult::Ready;
        if (!PA_CONTEXT_IS_GOOD(state)) return PulseConnectResult::Failed;
        // The library sends the credentials itself as the socket connects:
        // only the step after is the server's answer.
        if (state == PA_CONTEXT_SETTING_NAME) deadline = std::max(deadline, answeredDeadline);
        // The deadline passing, or the loop failing, while the state is still good both count as
        // Silent.
        if (!IteratePulseLoopUntil(loop, deadline)) return PulseConnectResult::Silent;
    }
}

bool FinishPulseOperation(pa_mainloop* loop, pa_operation* op, PulseDeadline deadline) {
    // A null operation counts as finished.
    if (op == nullptr) return true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && IteratePulseLoopUntil(loop, deadline)) {
    }
    // Checked again because the loop may have stopped at the deadline; the operation is released
    // either way.
    const bool finished = pa_operation_get_state(op) != PA_OPERATION_RUNNING;
    pa_operation_unref(op);
    return finished;
}

}  // namespace korvel
