/*
 * Fills unknown spectral weights of Bed layers and Clip sources in the current project.
 * UpdateSourceWeights runs each frame on the UI thread. It first moves results that the probe
 * thread published under ProbeResultsMutex into KnownBrightness and into the events' weights.
 * Then, at most every kProbeInterval seconds, it fills weights from the library or earlier probes
 * and hands still-unknown readable files to a new probe thread. A key enters PendingProbes once,
 * so each file is queued at most once per run; probeRunning keeps a second probe thread from
 * starting while one works.
 */
#include "library/brightness_probe.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "library/analysis.h"
#include "library/library.h"
#include "project/app_state.h"
#include "project/fixed_text.h"
#include "project/project.h"

namespace korvel {

std::unordered_map<std::string, float> KnownBrightness;
std::set<std::string> PendingProbes;
std::vector<ProbeResult> ProbeResults;
std::mutex ProbeResultsMutex;
std::jthread probeThread;
std::atomic<bool> probeRunning{false};
std::atomic<bool> probeQuit{false};
double nextProbeTime = 0.0;

namespace {

constexpr double kProbeInterval = 2.0;  // seconds of UI time between queueing passes

// Negative marks a weight as unknown; NaN also fails the comparison, so it counts as unknown too.
bool IsKnown(float weight) { return weight >= 0.0f; }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A job and an export both read the events and their layers without a lock.
bool JobActive() {
    return GlobalAppState.backgroundJob.active.load() || GlobalAppState.exportRunning.load(std::memory_order_acquire);
}

// The shared vector is swapped out under the lock, so matching against every event runs without
// holding it. Each result is written only to weights still unknown, matched by FileId or by path.
bool ApplyResults(Project& project) {
    std::vector<ProbeResult> results;
    {
        std::lock_guard guard(ProbeResultsMutex);
        results.swap(ProbeResults);
    }
    if (results.empty()) return false;
    for (const ProbeResult& result : results) {
        KnownBrightness[result.key] = result.value;
        for (Event& event : project.events) {
            if (IsKind(event.shape, EventKind::Bed)) {
                // The smaller size is used, so a weight list shorter than the file list is never
                // indexed past its end.
                const std::size_t count = std::min(event.pinnedFiles.size(), event.bedLayerWeight.size());
                for (std::size_t i = 0; i < count; ++i) {
                    if (IsKnown(event.bedLayerWeight[i])) continue;
                    const std::string& id = i < event.pinnedFileIds.size() ? event.pinnedFileIds[i] : std::string();
                    if (result.key == id || result.key == event.pinnedFiles[i]) event.bedLayerWeight[i] = result.value;
                }
            } else if (IsKind(event.shape, EventKind::Clip) && event.clipWeight < 0.0f) {
                if (result.key == event.pinnedFileId || result.key == TextOf(event.pinnedFile)) {
                    event.clipWeight = result.value;
                }
            }
        }
    }
    return true;
}

}  // namespace

float GetFileBrightness(const std::string& path, const FileId& id, const std::vector<Palette>* palettes) {
    if (palettes == nullptr) return -1.0f;
    for (const Palette& palette : *palettes) {
        for (const LibraryFile& file : palette.files) {
            // An empty id never matches by id, only by path.
            if ((!id.empty() && file.fileId == id) || file.path == path) return Clamp01(file.brightness);
        }
    }
    return -1.0f;
}

void QueueBrightnessProbe(bool& changed, std::vector<ProbeItem>& work, const FileId& id,
                          const std::string& path, float& weight) {
    if (IsKnown(weight) || path.empty()) return;
    const float v = GetFileBrightness(path, id, &SoundLibrary.palettes);
    if (v >= 0.0f) {
        weight = v;
        changed = true;
        return;
    }
    // This key is what ApplyResults later compares with the pinned file's id or path.
    const std::string& key = id.empty() ? path : id;
    if (auto known = KnownBrightness.find(key); known != KnownBrightness.end()) {
        weight = known->second;
        changed = true;
        return;
    }
    // Probed once a run: a file that cannot be opened now (not there, no
    // read permission) waits until it can, rather than be taken as 0.5.
    if (PendingProbes.contains(key) || !SourceReadable(path)) return;
    PendingProbes.insert(key);
    work.push_back({key, path});
}

void BrightnessProbeThread(std::vector<ProbeItem> items) {
    FftState fft;
    for (const ProbeItem& item : items) {
        if (probeQuit.load()) break;
        LibraryFile analysed;
        // A file that fails analysis gets 0.5, published like a measured value, so it is not
        // probed again this run.
        const float value = AnalyzeAudioFile(item.path, analysed, &fft) ? Clamp01(analysed.brightness) : 0.5f;
        // The lock is taken per file, so the UI thread can drain results while later files are
        // still analysed.
        std::lock_guard guard(ProbeResultsMutex);
        ProbeResults.push_back({item.key, value});
    }
    probeRunning.store(false);
}

bool UpdateSourceWeights(double now) {
    Project& project = CurrentProject;
    // Weights change only between jobs and exports.
    if (JobActive()) return false;
    bool changed = false;
    if (ApplyResults(project)) {
        changed = true;
        GlobalAppState.unsavedChanges.MarkFilledIn();
    }

    // Results are applied every frame, but queueing waits for the interval: a pass at now = 10.0
    // sets the next one for 12.0 or later.
    if (now < nextProbeTime || probeRunning.load()) return changed;
    nextProbeTime = now + kProbeInterval;

    bool filled = false;
    std::vector<ProbeItem> work;
    for (Event& event : project.events) {
        if (IsKind(event.shape, EventKind::Bed)) {
            // New entries start at -1, so layers added since the last pass are filled or probed.
            event.bedLayerWeight.resize(event.pinnedFiles.size(), -1.0f);
            for (std::size_t i = 0; i < event.pinnedFiles.size(); ++i) {
                const std::string& id = i < event.pinnedFileIds.size() ? event.pinnedFileIds[i] : std::string();
                QueueBrightnessProbe(filled, work, id, event.pinnedFiles[i], event.bedLayerWeight[i]);
            }
        } else if (IsKind(event.shape, EventKind::Clip) && event.pinnedFile[0] != '\0') {
            QueueBrightnessProbe(filled, work, event.pinnedFileId, std::string(TextOf(event.pinnedFile)),
                                 event.clipWeight);
        }
    }
    if (filled) {
        changed = true;
        GlobalAppState.unsavedChanges.MarkFilledIn();
    }
    if (work.empty()) return changed;

    // Set before the thread starts, so a frame that arrives before the thread runs cannot start a
    // second one.
    probeRunning.store(true);
    // The previous thread has already cleared probeRunning, so this join only waits for it to
    // return.
    if (probeThread.joinable()) probeThread.join();
    probeThread = std::jthread(BrightnessProbeThread, std::move(work));
    return changed;
}

void StopBrightnessProbe() {
    // The thread checks this flag only between files, so the join may wait for the current
    // analysis to finish.
    probeQuit.store(true);
    if (probeThread.joinable()) probeThread.join();
}

}  // namespace korvel
