// A project's crash lock may hold anything another program or a torn write
// left there; reading it names a positive process id or none, and only a
// lock that names one says anything more of its process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/project_life.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (korvel::CrashLockProcessId(text) < 0) std::abort();
    const korvel::CrashLockHolder lock = korvel::ReadCrashLockText(text);
    if (lock.pid != korvel::CrashLockProcessId(text)) std::abort();
    if (lock.pid == 0 && (lock.startTicks != 0 || !lock.bootId.empty())) std::abort();
    if (lock.bootId.size() > 64) std::abort();
    return 0;
}
