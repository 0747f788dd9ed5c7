#pragma once
// What the project-life tests share: reset globals, a fixture working in a
// temporary folder, and the crash-lock texts of this and of ended processes.
// The preferences go to the test home.
#include "project/project_life.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "app/title_bar.h"
#include "dsp/alloy_render.h"
#include "library/decoded_source_cache.h"
#include "library/library.h"
#include "library/waveform.h"
#include "playback/audio_output.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/recipes.h"
#include "project/app_state.h"
#include "project/file_unchanged.h"
#include "project/fixed_text.h"
#include "project/project.h"
#include "project/project_file_fixture.h"
#include "project/thumbnail.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/read_only_folder.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel::lifetest {

namespace fs = std::filesystem;

inline void ResetGlobals() {
    AppState& s = GlobalAppState;
    BackgroundJob& job = s.backgroundJob;
    // Jobs these tests start are recorded, never launched: ending one joins nothing.
    if (job.active.load()) EndBackgroundJob(job);
    s.exportRunning.store(false);
    s.traceRunning.store(false);
    // Also forgets what the last test's project file and auto-saves left.
    NewProject();
    s.traceAnalysis = TraceAnalysis();
    s.opticalDetail = 0.35f;
    s.linkedGroups.clear();
    s.projectPath.clear();
    s.projectDescription.clear();
    s.lockFilePath.clear();
    s.unsavedChanges = false;
    s.autoSaveElapsed = 0.0;
    s.autoSaveEnabled = true;
    s.autoSaveInterval = 300.0f;
    s.maxBackups = 5;
    s.recentProjects.clear();
    s.recentMenuDirty = false;
    s.statusMessage.clear();
    s.statusTime = 0.0f;
    s.selectedEvents.clear();
    s.selectedEvent = -1;
    s.expandedEvent = -1;
    s.playhead = 0.0f;
    s.playing = false;
    s.viewStart = 0.0f;
    s.viewEnd = 30.0f;
    s.workAreaIn = -1.0f;
    s.workAreaOut = -1.0f;
    s.workAreaScene = -1;
    s.unsavedPromptState = 0;
    s.quitAfterPrompt = false;
    s.parkedOpenPath.clear();
    s.openThroughDialog = false;
    s.PendingOpenPath.clear();
    s.platformHooks = PlatformHooks();
    s.projectSampleRate = 48000;
    s.exportSettings.handleDuration = 1.0f;
    s.videoChangePending = false;
    s.videoPath.clear();
    s.pendingVideoPath.clear();
    s.pendingVideoStart = 0.0f;
    s.pendingThumbnailPath.clear();
    s.clipboardEvents.clear();
    s.clipboardEventIndices.clear();
    s.clipboardLayers.clear();
    s.clipboardVoices.clear();
    s.markerEvents.clear();
    CurrentProject = Project();
    ClearUndoHistory();
    ProjectLifeHooks = ProjectLifeServices();
    ProjectLifeCycle = ProjectLifeCycleCalls();
    LiveAudioOutput.requestedRate = 48000;
    PlaybackEngine& engine = LivePlaybackEngine;
    SetEnginePlaying(engine, false);
    engine.masterGain = 1.0f;
    engine.refGain = 1.0f;
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    engine.reverb = ReverbSettings();
    {
        std::lock_guard lock(engine.voiceMutex);
        engine.voices.clear();
        engine.voiceFadeIns.clear();
        engine.voiceFadeOuts.clear();
        engine.voiceCount.store(0);
    }
    SetPlaybackSampleRate(engine, 48000);
    SoundLibrary.palettes.clear();
}

// What a project file holds: `events` default events and `description`.
inline test::SavedProjectState Holding(int events, const std::string& description) {
    test::SavedProjectState state;
    state.description = description;
    state.project.events.resize(static_cast<std::size_t>(events));
    return state;
}

class ProjectLife : public ::testing::Test {
protected:
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }

    // A project file holding `description`, written with the file writer.
    std::string WriteProject(const std::string& relative, const std::string& description) {
        test::SavedProjectState file;
        file.description = description;
        const std::string path = dir.file(relative);
        EXPECT_TRUE(file.Save(path));
        return path;
    }

    static void Age(const std::string& path, std::chrono::seconds by) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - by);
    }

    test::TempDir dir;
};

// A process's start after boot in clock ticks (the 22nd field of its stat
// entry) and state letter, read here without the code under test.
struct ProcessStat {
    char state = '?';
    std::string startTicks;
};
inline ProcessStat StatOf(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessStat stat;
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 3) stat.state = field[0];
        if (n == 22) stat.startTicks = field;
    }
    return stat;
}

inline std::string BootId() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(file, id);
    return id;
}

// What a lock of process `pid` holds, with its start ticks as given.
inline std::string LockTextOf(const std::string& pid, const std::string& startTicks, const std::string& boot) {
    return "pid=" + pid + "\nstart=" + startTicks + "\nboot=" + boot + "\n";
}

inline std::string LockText() {
    return LockTextOf(std::to_string(getpid()), StatOf("self").startTicks, BootId());
}

// The version of the project file at `path` as a lock names what a window
// saved: "<bytes> <hash in hex>".
inline std::string SavedVersionText(const std::string& path) {
    const std::string bytes = test::ReadBytes(path);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(FileBytesHash(bytes)));
    return std::to_string(bytes.size()) + " " + hex;
}

// This run's lock after it saved the project file at `path`.
inline std::string LockTextSaved(const std::string& path) { return LockText() + "saved=" + SavedVersionText(path) + "\n"; }

// The lock of a run that ended without deleting it: a process that has
// exited.
inline std::string StaleLockText() {
    static const pid_t ended = test::StartChild([] { return 0; });
    static const bool reaped = test::WaitForChild(ended).exited;
    EXPECT_TRUE(reaped);
    return "pid=" + std::to_string(ended) + "\n";
}

// What a folder holds, names only, everything below it.
inline std::set<std::string> TreeOf(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(fs::relative(it->path(), folder).string());
    return names;
}

}  // namespace korvel::lifetest
