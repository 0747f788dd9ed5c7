#pragma once
// Wall time per iteration of a benchmark loop, for the ratios against peers
// that benchmarks report once both sides have run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvel::bench {

// A figure of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); -1
// where it cannot be read.
inline long StatusKilobytes(const char* key) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, key, length) == 0) value = std::strtol(line + length, nullptr, 10);
    }
    std::fclose(status);
    return value;
}

// Runs `body` once per iteration of `state`; seconds per iteration, 0 when
// there was none.
template <typename Body>
double TimePerIteration(benchmark::State& state, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return state.iterations() ? elapsed.count() / static_cast<double>(state.iterations()) : 0.0;
}

// Wall seconds of one call of `body`.
template <typename Body>
double Seconds(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes `bytes` to `path` with one fwrite and syncs it: the limit a file
// writer is measured against.
inline void WriteRawFile(const char* path, const std::vector<char>& bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    fsync(fileno(file));
    std::fclose(file);
}

// Minor page faults this thread has taken so far: fresh pages touched. On a
// virtual machine each costs microseconds, so work that allocates buffers
// the size of its signal on every call is slow there whatever its loops do.
inline long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

}  // namespace korvel::bench
