// The export job: its rules and texts, its status, the steps it runs on the
// export thread and starting it. Its files' temporaries and their commit
// are in export_rollback.cpp and export_commit.cpp.
//
// [SECTION] Job rules and texts
// [SECTION] Status
// [SECTION] The job
// [SECTION] Starting
#include "playback/export_job.h"
#include "playback/export_job_steps.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "library/relink.h"
#include "platform/thread_checks.h"
#include "playback/aaf_export.h"
#include "playback/export_thread.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/utf8_text.h"

namespace korvel {

namespace fs = std::filesystem;

using namespace export_steps;

// The AAF export unless a test replaces it before an export starts; read by
// the export thread.
ExportAafFn ExportAafHandler = ExportAAFForJob;

// [SECTION] Job rules and texts

bool ExportLoudnessTarget(std::int32_t lufsIndex, ExportWavKind kind, float& targetLUFS) {
    static constexpr float kTargets[4] = {-14.0f, -16.0f, -18.0f, -23.0f};
    if (lufsIndex <= 0 || kind != ExportWavKind::Mix) return false;
    targetLUFS = kTargets[std::min(lufsIndex - 1, 3)];
    return true;
}

std::int32_t ReverbStemKind(const ExportRequest& request) {
    if (!request.exportSettings.exportReverbStem || !request.exportSettings.exportFormatWAV) return -1;
    if (request.exportSettings.exportWavStems) return static_cast<std::int32_t>(ExportWavKind::Stems);
    if (request.exportSettings.exportWavTracks) return static_cast<std::int32_t>(ExportWavKind::Tracks);
    if (request.exportSettings.exportWavClips) return static_cast<std::int32_t>(ExportWavKind::Clips);
    return -1;
}

std::string ExportFinalText(std::int32_t count, bool aafFailed, const std::vector<ExportWavKind>& rolledBack,
                            bool kindWroteNothing, std::int32_t clipsLeftOut, const std::vector<std::string>& warnings) {
    char text[96];
    const char* plural = count == 1 ? "" : "s";
    // A partial AAF file is never called complete.
    const bool partial = !aafFailed && clipsLeftOut > 0;
    if (aafFailed) std::snprintf(text, sizeof text, "AAF export FAILED \u2014 %d WAV%s written", count, plural);
    else if (!rolledBack.empty() || kindWroteNothing)
        std::snprintf(text, sizeof text, "Export FAILED \u2014 %d file%s", count, plural);
    else if (partial) std::snprintf(text, sizeof text, "Export incomplete \u2014 %d file%s", count, plural);
    else std::snprintf(text, sizeof text, "Export complete \u2014 %d file%s", count, plural);
    std::string result = text;
    if (partial) {
        std::snprintf(text, sizeof text, ", %d clip%s left out", static_cast<int>(clipsLeftOut),
                      clipsLeftOut == 1 ? "" : "s");
        result += text;
    }
    if (!rolledBack.empty()) {
        static constexpr const char* kNames[4] = {"mixdown", "stems", "tracks", "clips"};
        result += " (rolled back: ";
        for (std::size_t i = 0; i < rolledBack.size(); ++i) {
            if (i > 0) result += ", ";
            result += kNames[static_cast<std::size_t>(rolledBack[i]) & 3];
        }
        result += ")";
    }
    // A note that would not fit the status text whole stays in the log only:
    // a cut one could end inside a character or say half of its reason.
    for (const std::string& warning : warnings)
        if (result.size() + 2 + warning.size() < sizeof(AppState::exportStatus)) result += "; " + warning;
    return result;
}

// [SECTION] Status

namespace {

// Guards AppState::exportStatus: the export thread writes it, the UI reads it.
std::mutex ExportStatusMutex;

}  // namespace

void SetExportStatus(AppState& state, const std::string& text) {
    std::lock_guard lock(ExportStatusMutex);
    std::snprintf(state.exportStatus, sizeof state.exportStatus, "%s", text.c_str());
}

std::string ExportStatusText(const AppState& state) {
    std::lock_guard lock(ExportStatusMutex);
    return state.exportStatus;
}

// [SECTION] The job

namespace {

// Layers the WAV kinds carry (unmuted, overlapping the range) whose voices
// hold only silence standing in for a source that could not be read: the
// files are written without them, and each is named in the log.
std::int32_t ReportWavClipsLeftOut(const ExportRequest& request, const std::vector<LayerResult>& results,
                                   const PlaybackEngine& engine) {
    const bool rangeInForce = request.rangeStart >= 0.0f && request.rangeStart < request.rangeEnd;
    std::int32_t leftOut = 0;
    for (const Voice& voice : engine.voices) {
        if (!voice.silentStandIn || voice.muted) continue;
        if (voice.resultIndex < 0 || static_cast<std::size_t>(voice.resultIndex) >= results.size()) continue;
        if (rangeInForce &&
            (request.rangeStart >= voice.startTime + voice.duration || request.rangeEnd <= voice.startTime))
            continue;
        const LayerResult& layer = results[static_cast<std::size_t>(voice.resultIndex)];
        // One line each: a tab or newline in a file's name must not split it.
        std::printf("[Export] left out '%s' from the WAV files: its source '%s' could not be read\n",
                    CleanUtf8(layer.name, '?').c_str(), CleanUtf8(layer.filepath, '?').c_str());
        ++leftOut;
    }
    std::fflush(stdout);
    return leftOut;
}

}  // namespace

ExportMix TakeExportMix(const PlaybackEngine& engine) {
    KORVEL_CHECK_THREAD(ui);  // the faders' owner
    ExportMix mix;
    mix.masterGain = engine.masterGain;
    mix.groupGain = engine.groupGain;
    mix.reverb = engine.reverb;
    return mix;
}

void StopExport(AppState& state) {
    if (state.exportRunning.load(std::memory_order_acquire) && !state.exportDone.load(std::memory_order_acquire))
        state.exportCounters.stop.store(true);
}

namespace {

// Every step's files stay under their temporary names until the whole
// export is through, so that a stop leaves nothing of it behind; they are
// then moved into place under one record, each step failing on its own.
struct StagedExport {
    ExportRollback aaf;
    std::array<ExportRollback, 4> wav;  // by ExportWavKind

    ExportRollback& Wav(ExportWavKind kind) { return wav[static_cast<std::size_t>(kind)]; }
};

// What the job has done so far, for the final text.
struct JobOutcome {
    std::int32_t count = 0;
    bool aafFailed = false;
    std::int32_t clipsLeftOut = 0;
    std::vector<ExportWavKind> rolledBack;
    std::array<std::int32_t, 4> kindCount = {};  // by ExportWavKind
    bool kindWroteNothing = false;
    std::vector<std::string> warnings;
};

// The output folder, or the nearest folder above it that exists when it is
// still to be made, takes new files; otherwise the reason is logged.
bool FolderWritable(const std::string& outputFolder) {
    std::error_code ec;
    fs::path folder(outputFolder);
    while (!folder.empty() && !fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return true;  // a file in the way: the kinds fail with their own reason
    if (access(folder.c_str(), W_OK | X_OK) == 0) return true;
    const int error = errno;
    std::printf("[Export] Cannot write to %s: %s\n", folder.c_str(), std::strerror(error));
    std::fflush(stdout);
    return false;
}

bool WavWanted(const ExportSettings& settings) {
    return settings.exportFormatWAV &&
           (settings.exportWavMixdown || settings.exportWavStems || settings.exportWavTracks || settings.exportWavClips);
}

void EndJob(AppState& state, const std::string& text) {
    SetExportStatus(state, text);
    state.exportDone.store(true, std::memory_order_release);
}

// The AAF step first: the counters' share is every layer.
void RunAafStep(const ExportRequest& request, const ExportMix& mix, std::int32_t work, JobOutcome& outcome) {
    AppState& state = GlobalAppState;
    SetExportStatus(state, "Exporting AAF...");
    if (ExportAafHandler != nullptr && ExportAafHandler(request, mix, &outcome.clipsLeftOut)) outcome.count = 1;
    else outcome.aafFailed = true;
    // A step may skip some of its work: the count starts the next step
    // where it begins.
    state.exportCounters.voicesMixed.store(work);
}

void RunWavSteps(const ExportRequest& request, const ExportMix& mix, StagedExport& staged, std::int32_t workDone,
                 JobOutcome& outcome) {
    AppState& state = GlobalAppState;
    const PlaybackEngine& engine = LivePlaybackEngine;
    const Project& project = CurrentProject;
    ExportCounters& counters = state.exportCounters;
    const auto voiceCount = static_cast<std::int32_t>(engine.voices.size());
    // Settings the UI owns, taken once: the mixer tab may change them
    // meanwhile (the mixer's were taken on the UI thread).
    const std::int32_t layoutIndex = state.exportWavLayout;
    const std::int32_t lufsIndex = state.exportWavLUFSIndex;
    const std::int32_t spatialMode = state.exportSpatialMode;
    const std::int32_t reverbStemKind = ReverbStemKind(request);
    struct KindStep {
        ExportWavKind kind;
        bool wanted;
        const char* status;
    };
    const KindStep steps[] = {
        {ExportWavKind::Mix, request.exportSettings.exportWavMixdown, "Exporting mix..."},
        {ExportWavKind::Stems, request.exportSettings.exportWavStems, "Exporting stems..."},
        {ExportWavKind::Tracks, request.exportSettings.exportWavTracks, "Exporting tracks..."},
        {ExportWavKind::Clips, request.exportSettings.exportWavClips, "Exporting clips..."},
    };
    for (const KindStep& step : steps) {
        if (!step.wanted || counters.stop.load()) continue;
        SetExportStatus(state, step.status);
        ExportWavOptions options;
        options.kind = step.kind;
        options.layoutIndex = layoutIndex;
        options.startTimecodeSample = request.startTimecodeSample;
        options.baseName = request.baseName;
        options.normalize = ExportLoudnessTarget(lufsIndex, step.kind, options.targetLUFS);
        options.spatialBlend = spatialMode != 0 ? 0.9f : 0.0f;
        options.extendedSpread = spatialMode == 2;
        options.reverb = mix.reverb.enabled ? &mix.reverb : nullptr;
        options.mix = &mix;
        options.writeReverbStem = static_cast<std::int32_t>(step.kind) == reverbStemKind;
        options.counters = &counters;
        options.commitInto = &staged.Wav(step.kind);
        options.warnings = &outcome.warnings;
        bool failed = false;
        const std::int32_t written =
            ExportWAV(request.outputFolder, project.results, engine, request.sampleRate, project.trackLayout,
                      request.totalDuration, options, request.rangeStart, request.rangeEnd, &failed);
        outcome.count += written;
        outcome.kindCount[static_cast<std::size_t>(step.kind)] = written;
        if (failed) outcome.rolledBack.push_back(step.kind);
        else if (written == 0) outcome.kindWroteNothing = true;
        workDone += voiceCount;
        counters.voicesMixed.store(workDone);
    }
}

// The final moves of every step under one record, once no other export of
// the name makes its own. A file that cannot be moved into place fails its
// own step only. False when the name stayed taken or the export was stopped
// meanwhile: then nothing is moved and `busy` tells which.
bool CommitSteps(const ExportRequest& request, StagedExport& staged, JobOutcome& outcome, bool& busy) {
    std::vector<ExportRollback*> steps;
    const bool aafStaged = request.exportSettings.exportFormatAAF && !outcome.aafFailed;
    if (aafStaged) steps.push_back(&staged.aaf);
    for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind)
        if (outcome.kindCount[kind] != 0) steps.push_back(&staged.wav[kind]);
    if (steps.empty()) return true;
    const std::string base = SanitizeExportName(request.baseName);
    ExportNameLock nameLock(ExportNameLockPath(request.outputFolder, base));
    const ExportNameLock::Outcome held = nameLock.Acquire(kExportNameWaitSeconds, GlobalAppState.exportCounters.stop);
    if (held != ExportNameLock::Outcome::Held) {
        busy = held == ExportNameLock::Outcome::Busy;
        if (busy) {
            std::printf("[Export] Another export of %s into %s still makes its final moves: nothing moved in\n",
                        base.c_str(), request.outputFolder.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    // The export that held the name may have been killed during its moves.
    RecoverExportCommits(request.outputFolder);
    ExportCommit commit(request.outputFolder, base);
    if (!commit.Begin(steps)) {
        // Without its record no move is made: a kill could not be undone.
        if (aafStaged) outcome.aafFailed = true, outcome.count -= 1;
        for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind) {
            if (outcome.kindCount[kind] == 0) continue;
            outcome.count -= outcome.kindCount[kind];
            outcome.rolledBack.push_back(static_cast<ExportWavKind>(kind));
        }
        return true;
    }
    if (aafStaged && !staged.aaf.Commit(true)) {
        commit.Forget(staged.aaf);
        outcome.aafFailed = true;
        outcome.count -= 1;
    }
    for (std::size_t kind = 0; kind < outcome.kindCount.size(); ++kind) {
        if (outcome.kindCount[kind] == 0 || staged.wav[kind].Commit(true)) continue;
        commit.Forget(staged.wav[kind]);
        outcome.count -= outcome.kindCount[kind];
        outcome.rolledBack.push_back(static_cast<ExportWavKind>(kind));
    }
    commit.Finish();
    return true;
}

}  // namespace

void RunExportJob(const ExportRequest& given, const ExportMix& mix) {
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    const Project& project = CurrentProject;
    ExportCounters& counters = state.exportCounters;
    StagedExport staged;
    ExportRequest request = given;
    request.counters = &counters;
    request.commitInto = &staged.aaf;
    // Refused before any loading or rendering: the commit could not move in
    // files of such a name.
    if (const std::string problem = ExportBaseNameProblem(request.baseName);
        !problem.empty() && (request.exportSettings.exportFormatAAF || WavWanted(request.exportSettings))) {
        std::printf("[Export] %s\n", problem.c_str());
        std::fflush(stdout);
        EndJob(state, "Export FAILED \u2014 " + problem);
        return;
    }
    // Source paths were refreshed on the UI thread before the thread began.
    RemapVoicesToResults();
    LoadPendingVoices(engine, project.results);
    RemoveStaleExportTemporaries(request.outputFolder);

    const ExportSettings& settings = request.exportSettings;
    const bool wavWanted = WavWanted(settings);
    if ((settings.exportFormatAAF || wavWanted) && !FolderWritable(request.outputFolder)) {
        EndJob(state, kReadOnlyFolderText);
        return;
    }
    if ((settings.exportFormatAAF || wavWanted) && (!engine.ready.load(std::memory_order_acquire) || engine.voices.empty())) {
        std::printf("[Export] Nothing to export to %s: no voice is rendered\n", request.outputFolder.c_str());
        std::fflush(stdout);
        EndJob(state, kNothingToExportText);
        return;
    }

    // The work to count: the AAF step looks at every layer, each WAV kind
    // mixes the voices once.
    const auto voiceCount = static_cast<std::int32_t>(engine.voices.size());
    const std::int32_t aafWork = settings.exportFormatAAF ? static_cast<std::int32_t>(project.results.size()) : 0;
    const std::int32_t wavKinds = settings.exportFormatWAV ? static_cast<std::int32_t>(settings.exportWavMixdown) +
                                                                 settings.exportWavStems + settings.exportWavTracks +
                                                                 settings.exportWavClips
                                                           : 0;
    counters.voicesTotal.store(aafWork + wavKinds * voiceCount);

    JobOutcome outcome;
    if (settings.exportFormatAAF) RunAafStep(request, mix, aafWork, outcome);
    if (wavWanted) {
        // The AAF counts every clip channel it lacks, these layers among
        // them: the larger count covers both without counting one twice.
        outcome.clipsLeftOut =
            std::max(outcome.clipsLeftOut, ReportWavClipsLeftOut(request, project.results, engine));
    }
    if (settings.exportFormatWAV) RunWavSteps(request, mix, staged, aafWork, outcome);

    if (counters.stop.load()) {
        // Every step's files and new folders go, with one line for them all.
        for (ExportRollback& step : staged.wav) step.MoveInto(staged.aaf);
        std::printf("[Export] Stopped: nothing written to %s\n", request.outputFolder.c_str());
        std::fflush(stdout);
        EndJob(state, kExportStoppedText);
        return;
    }
    bool busy = false;
    if (!CommitSteps(request, staged, outcome, busy)) {
        // The staged files go as the job returns.
        EndJob(state, busy ? kExportNameBusyText : kExportStoppedText);
        return;
    }
    std::ranges::sort(outcome.rolledBack);
    EndJob(state, ExportFinalText(outcome.count, outcome.aafFailed, outcome.rolledBack, outcome.kindWroteNothing,
                                  outcome.clipsLeftOut, outcome.warnings));
}

void ExportJobEntry(const ExportRequest& request, const ExportMix& mix) { RunExportJob(request, mix); }

// [SECTION] Starting

bool StartExport(ExportRequest request, std::function<void()> onComplete) {
    AppState& state = GlobalAppState;
    if (state.exportRunning.load(std::memory_order_acquire) || state.backgroundJob.active.load()) return false;
    // Here rather than on the export thread: the UI reads these paths.
    RefreshSessionSourcePaths(CurrentProject);
    SetExportStatus(state, "Exporting...");
    state.exportProgress.store(-1.0f);
    state.exportCounters.voicesMixed.store(0);
    state.exportCounters.voicesTotal.store(0);
    state.exportCounters.filesWritten.store(0);
    state.exportCounters.stop.store(false);
    state.exportDone.store(false);
    state.exportDoneTime = 0.0;
    state.exportRunning.store(true, std::memory_order_release);
    state.exportCompleteCallback = std::move(onComplete);
    // The faders as they stand now: the export mixes with these throughout.
    ExportMix mix = TakeExportMix(LivePlaybackEngine);
    if (StartExportThread(state.exportThread,
                          [request = std::move(request), mix = std::move(mix)] { ExportJobEntry(request, mix); }))
        return true;
    std::printf("[Export] Could not start the export thread\n");
    std::fflush(stdout);
    SetExportStatus(state, "Export FAILED \u2014 could not start");
    state.exportCompleteCallback = nullptr;
    state.exportRunning.store(false);
    state.exportDone.store(true, std::memory_order_release);
    return false;
}

}  // namespace korvel
