#pragma once
// Real-time scheduling for the audio threads. Linux grants it to a thread
// directly only where the user has an rtprio limit (or is root); on a desktop
// a plain user has none, and the desktop's RealtimeKit service (on the system
// bus) grants it instead, as it does for the sound server and browsers.
#include <cstdint>

namespace korvel {

// Who made the calling thread real-time, if anyone.
enum class RealtimeGrant : std::uint8_t { None, Scheduler, RealtimeKit };

// Makes the calling thread SCHED_RR at `priority`: first by asking the
// kernel itself, then, where that is refused, RealtimeKit (at no more than
// its MaxRealtimePriority, after lowering this process's RLIMIT_RTTIME to
// what it demands). Says which one granted it. Waits at most about a second
// on a bus that does not answer. Any thread; each thread asks for itself.
RealtimeGrant MakeThisThreadRealtime(int priority);

// Whether the calling thread runs real-time now. A grant is not for good:
// RealtimeKit takes it back from outside (its watchdog), and the time
// limit's SIGXCPU drops a thread that overran to normal priority, neither
// with a word to the thread. A system call that never waits.
bool ThisThreadRunsRealtime();

// Where no audio thread could have real-time scheduling and the render
// thread's reserve ran low, the window's own drawing steps back instead: the
// software renderer's workers of this process (Mesa's "llvmpipe-N", which
// rasterise every frame on all cores at once) move to a higher nice value,
// so the audio threads at nice 0 win a core they share with them. Not the
// UI thread: every thread it starts later (the audio threads of a reopened
// device among them) would inherit it, and a plain user may raise a
// thread's nice value, never lower it. Once per process. The UI thread,
// once the window's GL context exists.
void YieldDrawingToAudio();

// "the rtprio limit", "RealtimeKit" or "nobody", for the log.
const char* RealtimeGrantName(RealtimeGrant grant);

}  // namespace korvel
