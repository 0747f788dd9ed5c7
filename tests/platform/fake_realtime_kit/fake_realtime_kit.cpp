// A stand-in for the desktop's RealtimeKit on a private bus, for the tests
// and the loss runs: it owns the service's name on the bus that
// DBUS_SYSTEM_BUS_ADDRESS names and answers MakeThreadRealtime as the real
// one does where it grants (the caller's RLIMIT_RTTIME hard limit within
// RTTimeUSecMax, the priority within MaxRealtimePriority, the thread one of
// the caller's), changing the thread's scheduling from outside. It needs the
// right to do that (root, or CAP_SYS_NICE).
//
//   korvel_fake_realtime_kit grant|refuse|silent MAX_PRIORITY RTTIME_USEC_MAX
//
// "refuse" answers every request with an error, "silent" never answers.
// Prints "ready" once the name is its own, then one line per request.
#include <gio/gio.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* gMode = "grant";
gint32 gMaxPriority = 20;
gint64 gTimeLimit = 200000;

const char* kIntrospection =
    "<node><interface name='org.freedesktop.RealtimeKit1'>"
    "<method name='MakeThreadRealtime'><arg name='thread' type='t' direction='in'/>"
    "<arg name='priority' type='u' direction='in'/></method>"
    "<property name='MaxRealtimePriority' type='i' access='read'/>"
    "<property name='MinNiceLevel' type='i' access='read'/>"
    "<property name='RTTimeUSecMax' type='x' access='read'/>"
    "</interface></node>";

std::string ReadFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

// Why the caller's request is refused; empty where it is granted.
std::string Judge(GDBusConnection* bus, const char* sender, guint64 thread, guint32 priority) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return "caller unknown";
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread);
    if (access(task.c_str(), F_OK) != 0) return "thread not the caller's";
    // The hard limit, as the process's limits file gives it (a root
    // service may not have the right to ask the kernel for another user's).
    const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
    const std::size_t line = limits.find("Max realtime timeout");
    if (line == std::string::npos) return "limits unreadable";
    char soft[32] = "";
    char hard[32] = "";
    if (std::sscanf(limits.c_str() + line + 20, "%31s %31s", soft, hard) != 2) return "limits unreadable";
    if (std::strcmp(hard, "unlimited") == 0 || std::atoll(hard) > gTimeLimit)
        return "RLIMIT_RTTIME not within RTTimeUSecMax";
    if (priority < 1 || static_cast<gint32>(priority) > gMaxPriority) return "priority beyond MaxRealtimePriority";
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
        return std::string("sched_setscheduler: ") + std::strerror(errno);
    return {};
}

void OnCall(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "MakeThreadRealtime") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    guint64 thread = 0;
    guint32 priority = 0;
    g_variant_get(parameters, "(tu)", &thread, &priority);
    if (std::strcmp(gMode, "silent") == 0) {
        std::printf("request thread=%llu priority=%u: not answered\n", static_cast<unsigned long long>(thread), priority);
        std::fflush(stdout);
        g_object_ref(invocation);  // never answered
        return;
    }
    const std::string refusal =
        std::strcmp(gMode, "refuse") == 0 ? std::string("refused by policy") : Judge(bus, sender, thread, priority);
    std::printf("request thread=%llu priority=%u: %s\n", static_cast<unsigned long long>(thread), priority,
                refusal.empty() ? "granted" : refusal.c_str());
    std::fflush(stdout);
    if (refusal.empty()) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   refusal.c_str());
    }
}

GVariant* OnGet(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    if (std::strcmp(name, "MaxRealtimePriority") == 0) return g_variant_new_int32(gMaxPriority);
    if (std::strcmp(name, "RTTimeUSecMax") == 0) return g_variant_new_int64(gTimeLimit);
    return g_variant_new_int32(-15);
}

void OnNameAcquired(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void OnNameLost(GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s grant|refuse|silent MAX_PRIORITY RTTIME_USEC_MAX\n", argv[0]);
        return 2;
    }
    gMode = argv[1];
    gMaxPriority = static_cast<gint32>(std::atoi(argv[2]));
    gTimeLimit = std::atoll(argv[3]);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/RealtimeKit1", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.RealtimeKit1", G_BUS_NAME_OWNER_FLAGS_NONE, OnNameAcquired,
                                 OnNameLost, loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}
