#include "engine/build_random.h"

#include <atomic>
#include <ctime>

namespace korvel {

namespace {

// Written by tests before a build, read by every build (job thread, preview
// thread); atomic so neither needs a lock.
std::atomic<BuildSeedSource> gBuildSeedSource{nullptr};

}  // namespace

std::uint32_t CalendarTimeSeed() { return static_cast<std::uint32_t>(std::time(nullptr)); }

void SetBuildSeedSource(BuildSeedSource source) { gBuildSeedSource.store(source); }

std::uint32_t EventStreamSeed(std::uint32_t buildSeed, std::int32_t eventIndex) {
    // One splitmix64 step over both values: every input bit reaches every
    // output bit, which the generator's own low bits would not give.
    std::uint64_t z = (static_cast<std::uint64_t>(buildSeed) << 32) ^ static_cast<std::uint32_t>(eventIndex);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z ^ (z >> 32));
}

std::uint32_t TakeBuildSeed() {
    const BuildSeedSource source = gBuildSeedSource.load();
    return source != nullptr ? source() : CalendarTimeSeed();
}

}  // namespace korvel
