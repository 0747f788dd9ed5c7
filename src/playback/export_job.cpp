// [SECTION] Rollback
// [SECTION] Job rules and texts
// [SECTION] Status
// [SECTION] The job
// [SECTION] Starting
#include "playback/export_job.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "library/relink.h"
#include "platform/thread_checks.h"
#include "playback/aaf_export.h"
#include "playback/export_thread.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/project.h"

namespace korvel {

namespace fs = std::filesystem;

// The AAF export unless a test replaces it before an export starts; read by
// the export thread.
ExportAafFn ExportAafHandler = ExportAAFForJob;

// [SECTION] Rollback

namespace {

constexpr std::string_view kExportTempMarker = ".export-tmp";

// The process id in a hidden export temporary's name (".name.<pid>.export-tmp",
// and whatever a writer appended to it); 0 when the name is none of ours.
long ExportTempOwner(std::string_view name) {
    const std::size_t marker = name.rfind(kExportTempMarker);
    if (name.size() < 2 || name.front() != '.' || marker == std::string_view::npos || marker < 2) return 0;
    const std::size_t dot = name.rfind('.', marker - 1);
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= marker) return 0;
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data() + dot + 1, name.data() + marker, pid);
    return error == std::errc() && end == name.data() + marker && pid > 0 ? pid : 0;
}

}  // namespace

std::string ExportRollback::TemporaryPath(const std::string& finalPath) {
    // Hidden, in the final folder, so the move into place is a rename within
    // one file system; the process id tells a killed export's leftovers
    // from a running one's.
    const fs::path path(finalPath);
    std::string name(1, '.');
    name += path.filename().string();
    name += '.';
    name += std::to_string(static_cast<long>(getpid()));
    name += kExportTempMarker;
    return (path.parent_path() / name).string();
}

namespace {

// The suffix a commit gives the earlier file of a final name while it moves
// the new one in.
constexpr std::string_view kAsideSuffix = ".old";

// The final path an earlier export's file was set aside from, or empty when
// `path` is no aside name: ".<name>.<pid>.export-tmp.old" in the same folder.
fs::path FinalOfAside(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!name.ends_with(kAsideSuffix)) return fs::path();
    const std::string_view temporary = std::string_view(name).substr(0, name.size() - kAsideSuffix.size());
    if (!temporary.ends_with(kExportTempMarker)) return fs::path();
    const std::size_t dot = temporary.rfind('.', temporary.size() - kExportTempMarker.size() - 1);
    if (dot == std::string_view::npos || dot < 2) return fs::path();
    return path.parent_path() / std::string(temporary.substr(1, dot - 1));
}

int RenameNoReplace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Read by the sweep on the export thread; replaced only by tests, while no
// export runs.
RenameNoReplaceFn RenameNoReplaceOp = RenameNoReplace;

// Puts an earlier export's file back under its final name, never over a
// file that has appeared there since.
void RestoreAside(const fs::path& aside, const fs::path& final) {
    if (RenameNoReplaceOp(aside.c_str(), final.c_str()) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) return;  // taken meanwhile, or not to be moved
    // Without the flag (exFAT, FAT, some network shares) only a name that
    // is surely free is taken: symlink_status reports a missing name as an
    // error, so the type is what tells.
    std::error_code ec;
    if (fs::symlink_status(final, ec).type() != fs::file_type::not_found) return;
    fs::rename(aside, final, ec);
}

// The final file a killed commit moved in beside an aside: a regular file
// (only a completely written temporary is ever renamed to a final name) at
// least as new as the earlier export's file.
bool FinalSupersedesAside(const fs::path& final, const fs::path& aside) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(final, ec)) || ec) return false;
    const fs::file_time_type finalTime = fs::last_write_time(final, ec);
    if (ec) return false;
    const fs::file_time_type asideTime = fs::last_write_time(aside, ec);
    return !ec && finalTime >= asideTime;
}

}  // namespace

void SetRenameNoReplaceForTests(RenameNoReplaceFn rename) {
    RenameNoReplaceOp = rename != nullptr ? rename : RenameNoReplace;
}

void RemoveStaleExportTemporaries(const std::string& outputFolder) {
    const long self = static_cast<long>(getpid());
    const auto sweep = [self](const fs::path& folder) {
        std::error_code ec;
        std::vector<fs::path> stale;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const long pid = ExportTempOwner(it->path().filename().string());
            if (pid == 0 || pid == self) continue;
            if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
            std::error_code typeError;
            if (it->is_regular_file(typeError)) stale.push_back(it->path());
        }
        for (const fs::path& path : stale) {
            std::error_code removeError;
            const fs::path final = FinalOfAside(path);
            if (final.empty()) {
                // Written, never moved into place: it never held a finished export.
                fs::remove(path, removeError);
                continue;
            }
            // An earlier export's file, set aside by a commit that was killed.
            // Where hard links are not had (FAT, exFAT) the aside is its only
            // copy until the new file is in place: a missing final name gets
            // it back. A second link of the final file holds nothing more,
            // and neither does one the killed export's newer file replaced:
            // its commit would have removed it. Anything else there (a
            // folder, an older file) keeps it.
            const fs::file_status status = fs::symlink_status(final, removeError);
            if (status.type() == fs::file_type::not_found) RestoreAside(path, final);
            else if (removeError) continue;
            else if (fs::equivalent(path, final, removeError) || FinalSupersedesAside(final, path))
                fs::remove(path, removeError);
        }
    };
    // The exports write into the folder and one level below it (Tracks,
    // Clips, the AAF folder) and into the AAF folder's "Audio Files".
    std::error_code ec;
    if (!fs::is_directory(outputFolder, ec)) return;
    sweep(outputFolder);
    for (fs::directory_iterator it(outputFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        sweep(it->path());
        const fs::path audio = it->path() / "Audio Files";
        if (fs::is_directory(audio, typeError)) sweep(audio);
    }
}

void ExportRollback::AddFile(const std::string& temporaryPath, const std::string& finalPath) {
    files_.push_back({temporaryPath, finalPath});
}

void ExportRollback::AddFolder(const std::string& folder) { folders_.push_back(folder); }

bool ExportRollback::Commit() {
    // An earlier file of a final name is kept aside (a second link where the
    // system allows it, so the name is never missing) until every new file
    // is in place: a failed move then puts every earlier file back.
    struct Moved {
        const File* file;
        std::string aside;  // empty: no earlier file
    };
    std::vector<Moved> moved;
    bool all = true;
    // A pipe or device under a final name (or a link to one) is never
    // replaced: the export fails before any file is moved. (A folder there
    // fails its move and is taken back as any failed move is.)
    for (const File& file : files_) {
        if (IsSpecialFile(KindOfFile(file.final))) {
            std::printf("[Export] %s\n", RefusedWriteTarget(file.final).c_str());
            std::fflush(stdout);
            return false;
        }
    }
    for (const File& file : files_) {
        std::error_code ec;
        std::string aside;
        bool linked = false;
        if (fs::is_regular_file(fs::symlink_status(file.final, ec))) {
            aside = file.temporary + std::string(kAsideSuffix);
            fs::remove(aside, ec);
            linked = link(file.final.c_str(), aside.c_str()) == 0;
            if (!linked) {
                fs::rename(file.final, aside, ec);
                if (ec) aside.clear();
            }
        }
        ec.clear();
        fs::rename(file.temporary, file.final, ec);
        if (!ec) {
            moved.push_back({&file, aside});
            continue;
        }
        std::printf("[Export] Could not move %s into place: %s\n", file.final.c_str(), ec.message().c_str());
        // The earlier file is still in place when it was linked aside.
        std::error_code ignored;
        if (linked) fs::remove(aside, ignored);
        else if (!aside.empty()) fs::rename(aside, file.final, ignored);
        all = false;
        break;
    }
    std::error_code ec;
    if (!all) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (!it->aside.empty()) fs::rename(it->aside, it->file->final, ec);
            else fs::remove(it->file->final, ec);
        }
    } else {
        for (const Moved& m : moved)
            if (!m.aside.empty()) fs::remove(m.aside, ec);
    }
    std::fflush(stdout);
    // Not committed: the destructor removes the temporaries left and the
    // folders this call made.
    committed_ = all;
    return all;
}

void ExportRollback::MoveInto(ExportRollback& later) {
    later.files_.insert(later.files_.end(), files_.begin(), files_.end());
    later.folders_.insert(later.folders_.end(), folders_.begin(), folders_.end());
    files_.clear();
    folders_.clear();
}

ExportRollback::~ExportRollback() {
    if (!committed_) {
        std::error_code ec;
        for (const File& file : files_) fs::remove(file.temporary, ec);
        // A folder that still holds other files stays: remove only empties.
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ec);
        std::printf("[Export] Rollback: removed %d files\n", static_cast<int>(files_.size()));
        std::fflush(stdout);
    }
    files_.clear();
    folders_.clear();
}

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
                            bool kindWroteNothing, std::int32_t clipsLeftOut) {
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
    if (rolledBack.empty()) return result;
    static constexpr const char* kNames[4] = {"mixdown", "stems", "tracks", "clips"};
    result += " (rolled back: ";
    for (std::size_t i = 0; i < rolledBack.size(); ++i) {
        if (i > 0) result += ", ";
        result += kNames[static_cast<std::size_t>(rolledBack[i]) & 3];
    }
    return result + ")";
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
        std::printf("[Export] left out '%s' from the WAV files: its source '%s' could not be read\n",
                    layer.name.c_str(), layer.filepath.c_str());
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

void RunExportJob(const ExportRequest& given, const ExportMix& mix) {
    AppState& state = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    const Project& project = CurrentProject;
    ExportCounters& counters = state.exportCounters;
    // Every step's files stay under their temporary names until the whole
    // export is through, so that a stop leaves nothing of it behind; each
    // step's are then moved into place, or fail, on their own. The AAF step
    // first, then the WAV kinds in their order.
    std::array<ExportRollback, 5> staged;
    ExportRequest request = given;
    request.counters = &counters;
    request.commitInto = &staged[0];
    // Source paths were refreshed on the UI thread before the thread began.
    RemapVoicesToResults();
    LoadPendingVoices(engine, project.results);
    RemoveStaleExportTemporaries(request.outputFolder);

    const bool wavWanted = request.exportSettings.exportFormatWAV &&
                           (request.exportSettings.exportWavMixdown || request.exportSettings.exportWavStems ||
                            request.exportSettings.exportWavTracks || request.exportSettings.exportWavClips);
    if ((request.exportSettings.exportFormatAAF || wavWanted) &&
        (!engine.ready.load(std::memory_order_acquire) || engine.voices.empty())) {
        std::printf("[Export] Nothing to export to %s: no voice is rendered\n", request.outputFolder.c_str());
        std::fflush(stdout);
        SetExportStatus(state, kNothingToExportText);
        state.exportDone.store(true, std::memory_order_release);
        return;
    }

    // The work to count: the AAF step looks at every layer, each WAV kind
    // mixes the voices once.
    const auto voiceCount = static_cast<std::int32_t>(engine.voices.size());
    const std::int32_t aafWork = request.exportSettings.exportFormatAAF ? static_cast<std::int32_t>(project.results.size()) : 0;
    const std::int32_t wavKinds = request.exportSettings.exportFormatWAV
                                      ? static_cast<std::int32_t>(request.exportSettings.exportWavMixdown) +
                                            request.exportSettings.exportWavStems + request.exportSettings.exportWavTracks +
                                            request.exportSettings.exportWavClips
                                      : 0;
    counters.voicesTotal.store(aafWork + wavKinds * voiceCount);
    const auto stopped = [&] { return counters.stop.load(); };

    std::int32_t count = 0;
    bool aafFailed = false;
    std::int32_t clipsLeftOut = 0;
    std::int32_t workDone = 0;
    if (request.exportSettings.exportFormatAAF) {
        SetExportStatus(state, "Exporting AAF...");
        if (ExportAafHandler != nullptr && ExportAafHandler(request, mix, &clipsLeftOut)) count = 1;
        else aafFailed = true;
        // A step may skip some of its work: the count starts the next step
        // where it begins.
        workDone += aafWork;
        counters.voicesMixed.store(workDone);
    }

    std::vector<ExportWavKind> rolledBack;
    std::array<std::int32_t, 4> kindCount = {};
    bool kindWroteNothing = false;
    if (wavWanted) {
        // The AAF counts every clip channel it lacks, these layers among
        // them: the larger count covers both without counting one twice.
        clipsLeftOut = std::max(clipsLeftOut, ReportWavClipsLeftOut(request, project.results, engine));
    }
    if (request.exportSettings.exportFormatWAV) {
        // Settings the UI owns, taken once: the mixer tab may change them
        // meanwhile (the mixer's were taken on the UI thread).
        const ReverbSettings& reverb = mix.reverb;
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
            if (!step.wanted || stopped()) continue;
            SetExportStatus(state, step.status);
            ExportWavOptions options;
            options.kind = step.kind;
            options.layoutIndex = layoutIndex;
            options.startTimecodeSeconds = static_cast<float>(request.startTimecodeSeconds);
            options.baseName = request.baseName;
            options.normalize = ExportLoudnessTarget(lufsIndex, step.kind, options.targetLUFS);
            options.spatialBlend = spatialMode != 0 ? 0.9f : 0.0f;
            options.extendedSpread = spatialMode == 2;
            options.reverb = reverb.enabled ? &reverb : nullptr;
            options.mix = &mix;
            options.writeReverbStem = static_cast<std::int32_t>(step.kind) == reverbStemKind;
            options.counters = &counters;
            options.commitInto = &staged[static_cast<std::size_t>(step.kind) + 1];
            bool failed = false;
            const std::int32_t written =
                ExportWAV(request.outputFolder, project.results, engine, request.sampleRate, project.trackLayout,
                          request.totalDuration, options, request.rangeStart, request.rangeEnd, &failed);
            count += written;
            kindCount[static_cast<std::size_t>(step.kind)] = written;
            if (failed) rolledBack.push_back(step.kind);
            else if (written == 0) kindWroteNothing = true;
            workDone += voiceCount;
            counters.voicesMixed.store(workDone);
        }
    }

    if (stopped()) {
        // `staged` removes every file and new folder of the export as it ends.
        std::printf("[Export] Stopped: nothing written to %s\n", request.outputFolder.c_str());
        std::fflush(stdout);
        SetExportStatus(state, kExportStoppedText);
        state.exportDone.store(true, std::memory_order_release);
        return;
    }
    // A file that cannot be moved into place fails its own step only.
    if (request.exportSettings.exportFormatAAF && !aafFailed && !staged[0].Commit()) {
        aafFailed = true;
        count -= 1;
    }
    for (std::size_t kind = 0; kind < kindCount.size(); ++kind) {
        if (kindCount[kind] == 0 || staged[kind + 1].Commit()) continue;
        count -= kindCount[kind];
        rolledBack.push_back(static_cast<ExportWavKind>(kind));
    }
    std::ranges::sort(rolledBack);
    SetExportStatus(state, ExportFinalText(count, aafFailed, rolledBack, kindWroteNothing, clipsLeftOut));
    state.exportDone.store(true, std::memory_order_release);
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
