// [SECTION] The kernel's own grant
// [SECTION] RealtimeKit's limits on this process
// [SECTION] The bus
// [SECTION] Asking
// [SECTION] The drawing steps back
#include "platform/realtime.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace korvel {

namespace {

// [SECTION] The kernel's own grant

bool SchedulerGrants(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

// [SECTION] RealtimeKit's limits on this process

// What RealtimeKit allows when its properties cannot be read: its defaults.
constexpr std::int32_t kDefaultKitMaxPriority = 20;
constexpr std::int64_t kDefaultKitTimeLimitMicroseconds = 200'000;

// RealtimeKit grants only to a process whose RLIMIT_RTTIME hard limit is set
// and within its own maximum, so a runaway real-time thread is stopped. At
// the hard limit the kernel kills the process; at the soft limit, half of
// it, it sends SIGXCPU to the thread that overran, which then drops to
// normal priority instead, and a designer's session survives a mix too heavy
// for the machine. The kernel moves the soft limit on by a second when it
// signals, so the handler puts it back. Written before the handler is
// installed (under gLimitOnce), read by the handler.
rlimit gTimeLimit{};
std::once_flag gLimitOnce;
std::atomic<bool> gLimitSet{false};

void DropToNormalPriority(int) {
    const int saved = errno;
    sched_param param{};
    // 0: the calling thread. RealtimeKit's grant resets on fork, a flag only
    // a privileged thread may clear: kept, or the change is refused.
    sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &param);
    setrlimit(RLIMIT_RTTIME, &gTimeLimit);
    errno = saved;
}

// False when the limit could not be brought within `maxMicroseconds`.
bool LimitRealtimeRun(std::int64_t maxMicroseconds) {
    std::call_once(gLimitOnce, [maxMicroseconds] {
        rlimit current{};
        if (getrlimit(RLIMIT_RTTIME, &current) != 0) return;
        const auto most = static_cast<rlim_t>(std::max<std::int64_t>(maxMicroseconds, 2));
        if (current.rlim_max != RLIM_INFINITY && current.rlim_max <= most) {
            gLimitSet.store(true, std::memory_order_release);  // already within it: left as it is
            return;
        }
        gTimeLimit.rlim_max = most;
        gTimeLimit.rlim_cur = std::min<rlim_t>(current.rlim_cur, most / 2);
        // Only where nothing else handles SIGXCPU.
        struct sigaction old{};
        if (sigaction(SIGXCPU, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction drop{};
            drop.sa_handler = DropToNormalPriority;
            sigemptyset(&drop.sa_mask);
            drop.sa_flags = SA_RESTART;
            sigaction(SIGXCPU, &drop, nullptr);
        } else {
            gTimeLimit.rlim_cur = most;
        }
        if (setrlimit(RLIMIT_RTTIME, &gTimeLimit) == 0) gLimitSet.store(true, std::memory_order_release);
    });
    return gLimitSet.load(std::memory_order_acquire);
}

// [SECTION] The bus

// The whole request, connection included, waits no longer than this: the
// audio thread makes no sound until it has its answer.
constexpr gint64 kKitWaitMicroseconds = 1'000'000;

constexpr const char* kKitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kKitPath = "/org/freedesktop/RealtimeKit1";

void OnConnected(GObject*, GAsyncResult* result, gpointer user) {
    *static_cast<GAsyncResult**>(user) = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean CancelWait(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// A connection of our own to the system bus (DBUS_SYSTEM_BUS_ADDRESS where
// set), not GIO's shared one, so it closes when asked; null when none is
// made by `deadline` (a bus that accepts and never answers included).
GDBusConnection* ConnectSystemBus(gint64 deadline) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) return nullptr;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timeout = g_timeout_source_new(static_cast<guint>(std::max<gint64>(deadline - g_get_monotonic_time(), 0) / 1000));
    g_source_set_callback(timeout, CancelWait, cancellable, nullptr);
    g_source_attach(timeout, context);
    GAsyncResult* result = nullptr;
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, OnConnected, &result);
    // A cancelled connect still ends through OnConnected.
    while (result == nullptr) g_main_context_iteration(context, TRUE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, nullptr);
    g_object_unref(result);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_free(address);
    return connection;
}

int MillisecondsLeft(gint64 deadline) {
    return static_cast<int>(std::max<gint64>(deadline - g_get_monotonic_time(), 1000) / 1000);
}

// A property of RealtimeKit as a 64-bit number; `fallback` when it cannot
// be read.
std::int64_t KitProperty(GDBusConnection* bus, const char* name, std::int64_t fallback, gint64 deadline) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kKitService, kKitPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kKitService, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, MillisecondsLeft(deadline), nullptr,
                                                  nullptr);
    if (reply == nullptr) return fallback;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::int64_t value = fallback;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) value = g_variant_get_int32(boxed);
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT64)) value = g_variant_get_int64(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return value;
}

// [SECTION] Asking

bool KitGrants(int priority) {
    const gint64 deadline = g_get_monotonic_time() + kKitWaitMicroseconds;
    GDBusConnection* bus = ConnectSystemBus(deadline);
    if (bus == nullptr) return false;
    bool granted = false;
    const std::int64_t most = KitProperty(bus, "MaxRealtimePriority", kDefaultKitMaxPriority, deadline);
    const std::int64_t limit = KitProperty(bus, "RTTimeUSecMax", kDefaultKitTimeLimitMicroseconds, deadline);
    const int asked = static_cast<int>(std::clamp<std::int64_t>(priority, sched_get_priority_min(SCHED_RR), most));
    if (most >= sched_get_priority_min(SCHED_RR) && LimitRealtimeRun(limit)) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kKitService, kKitPath, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime",
            g_variant_new("(tu)", static_cast<guint64>(gettid()), static_cast<guint32>(asked)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, MillisecondsLeft(deadline), nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
            // The service changes this thread from outside: believe the
            // kernel, not the reply.
            granted = ThisThreadRunsRealtime();
        }
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return granted;
}

// [SECTION] The drawing steps back

// The renderer's nice value where it steps back: on a core shared with an
// audio thread at nice 0 it has about a quarter of it, so the picture slows
// on a busy machine rather than the sound breaking up.
constexpr int kDrawingNice = 5;

// The UI thread once it stepped back (YieldDrawingToAudio).
std::atomic<bool> gDrawingYielded{false};

}  // namespace

void YieldDrawingToAudio() {
    if (gDrawingYielded.exchange(true)) return;
    int lowered = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        char name[32] = "";
        if (std::FILE* comm = std::fopen((task.path() / "comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
            std::fclose(comm);
        }
        if (std::strncmp(name, "llvmpipe-", 9) != 0) continue;
        const long tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
        if (tid > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kDrawingNice) == 0) ++lowered;
    }
    // Nothing to say with a hardware driver, which draws on its own processor.
    if (lowered == 0) return;
    std::printf("[Audio] the window's renderer steps back for the audio threads (%d thread%s at nice %d)\n", lowered,
                lowered == 1 ? "" : "s", kDrawingNice);
    std::fflush(stdout);
}

bool ThisThreadRunsRealtime() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

RealtimeGrant MakeThisThreadRealtime(int priority) {
    if (SchedulerGrants(priority)) return RealtimeGrant::Scheduler;
    if (KitGrants(priority)) return RealtimeGrant::RealtimeKit;
    return RealtimeGrant::None;
}

const char* RealtimeGrantName(RealtimeGrant grant) {
    switch (grant) {
        case RealtimeGrant::Scheduler: return "the rtprio limit";
        case RealtimeGrant::RealtimeKit: return "RealtimeKit";
        case RealtimeGrant::None: break;
    }
    return "nobody";
}

}  // namespace korvel
