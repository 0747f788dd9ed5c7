// A deliberate data race in our own code, run from a thread GLib starts, as
// the file dialogs' callbacks are. ThreadSanitizer must report it with the
// suppressions CI uses: they hide GLib's own internals, never our code called
// back from GLib's threads. The test passes only when the report appears.
#include <glib.h>

#include <cstdio>

namespace {

int sharedCount = 0;  // written by both threads with no lock: the race

gpointer CountFromGlibThread(gpointer) {
    for (int i = 0; i < 1000; ++i) sharedCount = sharedCount + 1;
    return nullptr;
}

}  // namespace

int main() {
    GThread* thread = g_thread_new("korvel-canary", CountFromGlibThread, nullptr);
    for (int i = 0; i < 1000; ++i) sharedCount = sharedCount + 1;
    g_thread_join(thread);
    std::printf("count %d\n", sharedCount);
    return 0;
}
