#pragma once
// The export: what the export tab asks for, the thread that writes it, and
// the rollback that makes a failed kind leave nothing behind. The WAV kinds
// themselves are written by ExportWAV (wav_export.h).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/reverb.h"
#include "project/event.h"
#include "project/export_settings.h"

namespace korvel {

struct AppState;
struct ExportCounters;
struct PlaybackEngine;
class ExportRollback;

// The mixer as an export hears it. The mixer tab may move the faders while
// the export runs, so the UI thread takes this once as the export starts
// and the export thread reads only its copy.
struct ExportMix {
    float masterGain = 1.0f;
    std::array<float, kTrackGroupCount> groupGain = {1.0f, 1.0f, 1.0f};
    ReverbSettings reverb;
};

// UI thread: the engine's faders and reverb settings now.
ExportMix TakeExportMix(const PlaybackEngine& engine);

// Built by the export tab from the preferences and the project; the export
// thread owns its copy for its whole run.
struct ExportRequest {
    std::string outputFolder;
    std::string baseName;  // the export tab puts "Korvel" here when left empty
    // The export choices; a negative handleDuration also means whole source files.
    ExportSettings exportSettings;
    bool exportWithHandles = true;
    bool snapToFrames = false;
    bool exportFillVirtual = true;
    float rangeStart = -1.0f;  // the work area, or both -1 for the whole timeline
    float rangeEnd = -1.0f;
    std::int32_t sampleRate = 48000;
    float fps = 24.0f;
    float totalDuration = 0.0f;
    // The project's start timecode as the sample it falls on at
    // `sampleRate`, counted exactly (frames at the exact NTSC ratio): every
    // file's time reference and every AAF position adds it.
    std::int64_t startTimecodeSample = 0;
    std::vector<std::string> groupNames;
    // Set by the export job on its own copy, never by the tab. Counted and
    // stopped through `counters` (null: neither); a step hands its finished
    // files to `commitInto` instead of moving them into place (null: it
    // commits them itself).
    ExportCounters* counters = nullptr;
    ExportRollback* commitInto = nullptr;
};

enum class ExportWavKind : std::int32_t { Mix = 0, Stems = 1, Tracks = 2, Clips = 3 };

// The options of one ExportWAV call.
struct ExportWavOptions {
    ExportWavKind kind = ExportWavKind::Mix;
    bool applyMasterGain = true;  // the mixdown and the stems carry the master gain
    std::int32_t layoutIndex = 0;
    std::int64_t startTimecodeSample = 0;  // as in ExportRequest
    bool writeReverbStem = false;
    const ReverbSettings* reverb = nullptr;  // null: no reverb
    // The faders the call mixes with; null: the engine's, read once as the
    // call starts (for a caller on the UI thread).
    const ExportMix* mix = nullptr;
    std::string baseName;
    bool normalize = false;
    float targetLUFS = -16.0f;
    float spatialBlend = 0.0f;
    bool extendedSpread = false;
    // As in ExportRequest: counted and stopped through `counters`, the files
    // handed to `commitInto`; null: neither.
    ExportCounters* counters = nullptr;
    ExportRollback* commitInto = nullptr;
    // Warnings for the final status (a loudness target missed, clipped
    // samples); null: the log alone carries them.
    std::vector<std::string>* warnings = nullptr;
};

// The files one export call writes, each under a temporary name in its final
// folder, and the folders it created. Commit moves every file into place; a
// call that ends without committing removes only its temporaries and its
// new folders (those left empty), so an earlier export of the same names is
// never overwritten or deleted by a failed one.
class ExportRollback {
public:
    ExportRollback() = default;
    ExportRollback(const ExportRollback&) = delete;
    ExportRollback& operator=(const ExportRollback&) = delete;
    ~ExportRollback();

    // The name a file bound for `finalPath` is written under.
    static std::string TemporaryPath(const std::string& finalPath);
    // A file written completely under `temporaryPath`.
    void AddFile(const std::string& temporaryPath, const std::string& finalPath);
    void AddFolder(const std::string& folder);
    // Moves every file into place; false when one could not be moved: then
    // the files already moved are taken back (earlier files of their names
    // restored) and the call ends as if it had not committed. `keepAsides`
    // leaves the earlier files under AsidePath of their temporaries, for a
    // caller whose record may still take the commit back.
    bool Commit(bool keepAsides = false);
    static std::string AsidePath(const std::string& temporaryPath);
    // Hands every file and folder to `later`, which commits or removes them
    // with its own; this one is left empty.
    void MoveInto(ExportRollback& later);

    // A line for the log once the files are in place (never before: a
    // failed move would make it untrue); handed on with the files.
    void AddCommitLine(std::string line);

    struct File {
        std::string temporary;
        std::string final;
    };
    const std::vector<File>& Files() const { return files_; }
    std::size_t FileCount() const { return files_.size(); }
    bool Committed() const { return committed_; }

private:
    std::vector<File> files_;
    std::vector<std::string> folders_;
    std::vector<std::string> lines_;
    bool committed_ = false;
};

// The record of an export's final moves, kept in the output folder while
// they run, and the list of what an export of a name wrote (each file's name
// and its size, modification time and inode as written), kept beside its
// files so that the next export of that name replaces it whole but keeps a
// file changed since. Both hold NUL-separated fields after their header
// line; false for a text that is not one (a torn write, another program's
// file). Lists of the first form ("... 1") still read.
inline constexpr std::string_view kExportCommitHeader = "korvel export commit 2";
inline constexpr std::string_view kExportManifestHeader = "korvel export manifest 2";
bool ParseExportFileList(std::string_view text, std::string_view header, std::vector<std::string>& fields);

// Whether `outputFolder` holds an export named `baseName` that a new one
// would replace: its list of files, its mixdown or its AAF folder.
bool EarlierExportExists(const std::string& outputFolder, const std::string& baseName);

// Finishes the commits of exports killed during their final moves in
// `outputFolder`: one killed before its last move is taken back whole (the
// earlier export's files restored, the new ones removed), one killed after
// it loses only its set-aside copies. A recovery killed itself is finished
// by the next one. Records of runs still going (StateOfRun) stay.
void RecoverExportCommits(const std::string& outputFolder);

// Bytes the name of the list of what an export wrote adds to the export's
// base name while it is written and moved in: the longest name an export of
// that base makes.
std::size_t ExportManifestNameExtra();

// Test seam: called before each move of an export's commit with the move's
// number from 0 (a test kills its process there). Null: none. Set only while
// no export runs; setting it starts the count again.
using ExportCommitStepFn = void (*)(int step);
void SetExportCommitStepForTests(ExportCommitStepFn step);

// Test seam: called before each change a recovery makes, with its number
// from 0. Null: none. Set only while no export runs; setting it starts the
// count again.
void SetExportRecoveryStepForTests(ExportCommitStepFn step);

// Finishes killed commits (RecoverExportCommits), then removes the hidden
// export temporaries that processes no longer running left in `outputFolder`, the folders in it and their "Audio Files" (a killed
// export). Those of this process and of live ones stay. An earlier export's
// file that a killed commit had set aside is no temporary: it goes back under
// its final name when that is missing, goes once the killed export's newer
// file stands there, and stays beside anything else. A name lock no export
// holds any longer goes too.
void RemoveStaleExportTemporaries(const std::string& outputFolder);

// Test seam: the rename that never replaces an existing name (renameat2 with
// RENAME_NOREPLACE): 0, or -1 with errno set. A test stands in a file system
// without the flag; null puts the real one back. Set only while no export runs.
using RenameNoReplaceFn = int (*)(const char* from, const char* to);
void SetRenameNoReplaceForTests(RenameNoReplaceFn rename);

// The AAF step: ExportAAFForJob (aaf_export.h) unless replaced before an
// export starts; null: an AAF export that was asked for fails. Read by the
// export thread.
using ExportAafFn = bool (*)(const ExportRequest& request, const ExportMix& mix, std::int32_t* clipsLeftOut);
extern ExportAafFn ExportAafHandler;

// The loudness target of a WAV kind for the preference exportWavLUFSIndex:
// false (no normalisation) for index 0 and for every kind but the mixdown.
bool ExportLoudnessTarget(std::int32_t lufsIndex, ExportWavKind kind, float& targetLUFS);

// The kind that writes the reverb stem: the first requested one other than
// the mixdown; -1 when none (or no reverb stem asked for).
std::int32_t ReverbStemKind(const ExportRequest& request);

// The final status text: the count line, led by "Export FAILED" when a kind
// rolled back or a requested kind wrote nothing, and by "Export incomplete"
// when the AAF or WAV files were written without some of their clips
// (", N clips left out" follows the count then), followed by the kinds that rolled back
// (their names, in kind order) when there are any.
// Warnings follow, each after "; ".
std::string ExportFinalText(std::int32_t count, bool aafFailed, const std::vector<ExportWavKind>& rolledBack,
                            bool kindWroteNothing = false, std::int32_t clipsLeftOut = 0,
                            const std::vector<std::string>& warnings = {});

// The final status text of an export stopped by the user.
inline constexpr const char* kExportStoppedText = "Export stopped \u2014 nothing written";

// The final status text when the output folder takes no new files (a
// read-only folder or drive); the log names the folder and the reason.
inline constexpr const char* kReadOnlyFolderText = "Export FAILED \u2014 the folder cannot be written to";

// The status while another export of the same name into the same folder
// makes its final moves, and the final text when it still does after the
// wait (ExportNameWait).
inline constexpr const char* kExportNameWaitText = "Waiting for another export of this name...";
inline constexpr const char* kExportNameBusyText = "Export FAILED \u2014 another export of this name is being written";

// How long an export waits for another export of its name to finish its
// final moves before it gives up.
inline constexpr int kExportNameWaitSeconds = 30;

// UI thread: asks a running export to stop; it removes what it wrote.
void StopExport(AppState& state);

// The final status text when something was asked for and the engine holds
// no rendered voice.
inline constexpr const char* kNothingToExportText = "Export FAILED \u2014 nothing to export";

// The export status text shared by the export thread and the UI, under its
// own lock so that a frame never shows a text being rewritten.
void SetExportStatus(AppState& state, const std::string& text);
std::string ExportStatusText(const AppState& state);

// The whole export on the export thread: voices matched and loaded, the AAF
// step, the WAV kinds in order, the final text, and exportDone last. `mix`
// was taken by TakeExportMix on the UI thread.
void RunExportJob(const ExportRequest& request, const ExportMix& mix);
void ExportJobEntry(const ExportRequest& request, const ExportMix& mix);

// UI thread: starts an export of `request` unless one or a background job
// runs. Source paths are refreshed and the mixer taken here, before the
// thread reads them; the export flags are set, and `onComplete` runs from the frame's upkeep 0.8 s
// after the export ends. A thread that cannot start ends the export at once
// (status text, exportDone, exportRunning clear) and returns false.
bool StartExport(ExportRequest request, std::function<void()> onComplete);

}  // namespace korvel
