// Launching the program with a built 2,000-event project on its command line
// (8,000 layers, its measures beside it), as a designer does: the real
// program in its own process, from its launch to its first frame on screen
// and to playable (the project open, its voices loaded, no job running), as
// the program itself reports them. Targets on an idle machine: first frame
// under 2 s, playable under 5 s. "first run" starts with empty preferences,
// as a new user's first start does (the demo content is installed); "later"
// with what a first run left. Needs a display (run under xvfb-run for Mesa's
// software OpenGL); skipped without one. KORVEL_STARTUP_LOG=1 prints the
// program's own lines.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/background_job.h"
#include "built_project.h"
#include "library/decoded_source_cache.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project_life.h"
#include "quiet_stdout.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

struct StartupBench {
    fs::path root;
    std::string path;
    bool ready = false;

    StartupBench() {
        std::error_code ec;
        // Its own folder: two runs on one machine must not share a project.
        root = fs::temp_directory_path(ec) / ("korvel_startup_bench_" + std::to_string(getpid()));
        fs::remove_all(root, ec);
        setenv("XDG_CONFIG_HOME", (root / "making").c_str(), 1);
        const bench::QuietStdout quiet;
        path = bench::SaveBuiltProject(root / "Built");
        if (path.empty()) return;
        // One open and save keeps the measures a designer's project has.
        NewProject();
        OpenProject(path);
        RebuildCache(true);
        BackgroundJob& job = GlobalAppState.backgroundJob;
        if (job.active.load()) EndBackgroundJob(job);
        ready = SaveProject(path);
        NewProject();
        DeleteCrashLock();
    }

    ~StartupBench() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

StartupBench& Bench() {
    static StartupBench bench;
    return bench;
}

struct StartTimes {
    double firstFrame = -1.0;
    double playable = -1.0;
};

// The seconds a "[Startup] <what> <seconds> s after launch" line gives.
void TakeTime(const std::string& line, const char* what, double& seconds) {
    const std::string head = std::string("[Startup] ") + what + " ";
    if (line.rfind(head, 0) == 0) seconds = std::strtod(line.c_str() + head.size(), nullptr);
}

// Launches the program with the project, reads its report until playable
// (or 120 s), then ends it.
StartTimes LaunchOnce(const fs::path& home) {
    StartTimes times;
    int out[2];
    if (pipe(out) != 0) return times;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        // A copy of the program already running on this machine would take
        // the project through the hand-over socket and this launch would end.
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        execl(KORVEL_PROGRAM, KORVEL_PROGRAM, Bench().path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const bool log = std::getenv("KORVEL_STARTUP_LOG") != nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string pending;
    while (times.playable < 0.0 && child > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (log) std::fprintf(stderr, "  | %s\n", line.c_str());
            TakeTime(line, "First frame drawn", times.firstFrame);
            TakeTime(line, "Playable", times.playable);
        }
    }
    close(out[0]);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    // A killed run leaves its lock: the next launch must not recover.
    std::error_code ec;
    fs::remove(Bench().path + ".lock", ec);
    return times;
}

void LaunchUntilPlayable(benchmark::State& state, bool firstRun) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    if (!Bench().ready) {
        state.SkipWithError("the benchmark project could not be made");
        return;
    }
    const fs::path home = Bench().root / (firstRun ? "first" : "later");
    std::error_code ec;
    fs::remove_all(home, ec);
    const auto makeRuntimeFolder = [&home, &ec] {
        fs::create_directories(home / "run", ec);
        fs::permissions(home / "run", fs::perms::owner_all, ec);
    };
    makeRuntimeFolder();
    // A later start finds what the first one left.
    if (!firstRun) LaunchOnce(home);
    StartTimes times;
    for (auto _ : state) {
        if (firstRun) {
            state.PauseTiming();
            fs::remove_all(home, ec);
            makeRuntimeFolder();
            state.ResumeTiming();
        }
        times = LaunchOnce(home);
        if (times.playable < 0.0) {
            state.SkipWithError("the program did not report playable within 120 s");
            return;
        }
    }
    state.counters["first_frame_s"] = times.firstFrame;
    state.counters["playable_s"] = times.playable;
    // The figures mean little without how busy the machine was.
    double load = 0.0;
    if (getloadavg(&load, 1) == 1) state.counters["load_1min"] = load;
}

void BM_LaunchBuilt2000FirstRun(benchmark::State& state) { LaunchUntilPlayable(state, true); }
BENCHMARK(BM_LaunchBuilt2000FirstRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_LaunchBuilt2000Later(benchmark::State& state) { LaunchUntilPlayable(state, false); }
BENCHMARK(BM_LaunchBuilt2000Later)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
