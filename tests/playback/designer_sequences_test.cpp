// Designer sequences on the headless core: a project of every event kind,
// built from real files of different loudness, then built again, re-rolled,
// stepped back, muted, undone and redone, saved and reopened, in an order
// drawn from a seed. After every step the views of the work must agree:
// - what the mix plays (each voice's file, region, gains, mute, sound) is
//   what the saved file plays once reopened;
// - an export (the stems and the AAF's tracks and clips) is the same before
//   and after that reopen;
// - the saved file agrees with itself: its references describe the files
//   it collected, and each Clip and Bed pins what its layer plays (also
//   after another sound was written under the name of the file it plays);
// - the missing-sources card, the bed section and the build judge each
//   source alike, a file taken away and brought back included;
// - nothing in the project's folder that is not the project's own (another
//   project's file, backups and unfinished backup) is written or removed.
// Each view is compared whole, so a fault in any one path (a gain computed
// one way at a re-roll and another at an open, a mute rule of the export's
// own, a cleanup that takes a neighbour's backup) shows at the step that
// made it, with the seed and the steps before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "app/background_job.h"
#include "app/drops.h"
#include "app/frame_work.h"
#include "engine/build_fixture.h"
#include "engine/render_job.h"
#include "engine/sound_history.h"
#include "engine/voice_sync.h"
#include "library/decoded_source_cache.h"
#include "library/file_id.h"
#include "library/library.h"
#include "library/missing_sources.h"
#include "engine/pinned_sources.h"
#include "playback/aaf_export.h"
#include "playback/export_job.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "presets/chains.h"
#include "project/app_state.h"
#include "project/file_io.h"
#include "project/fixed_text.h"
#include "project/json.h"
#include "project/project.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// The seed every build of the sequence draws from. Test thread.
std::uint32_t BuildSeed = 1;

// [SECTION] The views

// One layer as the mix plays it.
struct HeardLayer {
    std::int32_t id = 0;
    std::int32_t event = -1;
    std::string file;
    std::string fileId;  // the sound's content: a copy under another name is it
    float start = 0.0f, duration = 0.0f;
    std::int32_t frames = -1;  // -1: no voice
    float gain = 0.0f, normGain = 0.0f, eventGain = 0.0f;
    bool muted = false;
    double sound = 0.0;  // the voice's overview summed
};

std::vector<HeardLayer> WhatTheMixPlays() {
    std::vector<HeardLayer> heard;
    const Project& project = CurrentProject;
    const PlaybackEngine& engine = LivePlaybackEngine;
    for (const LayerResult& layer : project.results) {
        HeardLayer h;
        h.id = layer.id;
        h.event = layer.eventIdx;
        // A save collects the project's sounds beside it, and the reopened
        // project plays those copies.
        h.file = fs::path(layer.filepath).filename().string();
        // By content: a reopen may name the sound's copy or its identity
        // otherwise, never play another.
        std::uint64_t fingerprint = 0, size = 0;
        h.fileId = ComputeFileFingerprint(layer.filepath, fingerprint, size)
                       ? FormatHexId(fingerprint) + ":" + std::to_string(size)
                       : "(no file) " + h.file;
        const auto voice = std::ranges::find(engine.voices, layer.id, &Voice::resultId);
        if (voice != engine.voices.end()) {
            h.start = voice->startTime;
            h.duration = voice->duration;
            h.frames = voice->frameCount;
            h.gain = voice->gain;
            h.normGain = voice->normGain;
            h.eventGain = voice->eventGain;
            const bool eventMuted = layer.eventIdx >= 0 &&
                                    static_cast<std::size_t>(layer.eventIdx) < project.events.size() &&
                                    project.events[static_cast<std::size_t>(layer.eventIdx)].muted;
            h.muted = voice->muted || eventMuted;
            // Streamed voices hold no samples: their overview stands for
            // the sound (a loop fill's pieces show in it).
            for (float peak : voice->overviewPeak) h.sound += peak;
        }
        heard.push_back(h);
    }
    // A reopen numbers the layers anew: they are matched by event and place.
    std::ranges::sort(heard, [](const HeardLayer& a, const HeardLayer& b) {
        return std::tie(a.event, a.start, a.fileId, a.frames) < std::tie(b.event, b.start, b.fileId, b.frames);
    });
    return heard;
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

std::string Describe(const HeardLayer& h) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "event %d: %s at %.4f for %.4f, %d frames, gain %.6g norm %.6g event %.6g%s, overview %.6g",
                  h.event, fs::path(h.file).filename().c_str(), static_cast<double>(h.start),
                  static_cast<double>(h.duration), h.frames, static_cast<double>(h.gain),
                  static_cast<double>(h.normGain), static_cast<double>(h.eventGain), h.muted ? " muted" : "", h.sound);
    return line;
}

// The differences between two hearings, one line each; empty when alike.
std::string Differences(const std::vector<HeardLayer>& a, const std::vector<HeardLayer>& b) {
    std::string out;
    if (a.size() != b.size())
        out += "layers " + std::to_string(a.size()) + " vs " + std::to_string(b.size()) + "\n";
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const HeardLayer& x = a[i];
        const HeardLayer& y = b[i];
        const bool same = x.event == y.event && x.fileId == y.fileId && x.frames == y.frames &&
                          x.muted == y.muted && Near(x.start, y.start) && Near(x.duration, y.duration) &&
                          Near(x.gain, y.gain) && Near(x.normGain, y.normGain) && Near(x.eventGain, y.eventGain) &&
                          Near(x.sound, y.sound);
        if (!same) out += "  " + Describe(x) + "\n  " + Describe(y) + "\n";
    }
    return out;
}

// An export as a DAW takes it: the AAF's track names and clips (place,
// source region, gain) and the level of each WAV stem.
struct ExportView {
    std::vector<std::string> trackNames;
    std::vector<std::string> clips;
    std::map<std::string, double> stemRms;
    bool ok = false;
};

ExportView Export(const std::string& folder) {
    ExportView view;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    ExportRequest request;
    request.outputFolder = folder;
    request.baseName = "Cue";
    request.exportSettings.exportFormatAAF = false;
    request.exportSettings.exportFormatWAV = true;
    request.exportSettings.exportWavMixdown = true;
    request.exportSettings.exportWavStems = true;
    request.exportSettings.exportReverbStem = false;
    request.sampleRate = kRate;
    request.totalDuration = CurrentProject.totalDuration;
    GlobalAppState.exportDone.store(false);
    testing::internal::CaptureStdout();
    RunExportJob(request, TakeExportMix(LivePlaybackEngine));
    const std::string log = testing::internal::GetCapturedStdout();
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".wav") continue;
        const std::vector<float> samples = test::ReadSoundFile(entry.path().string());
        double sum = 0.0;
        for (float s : samples) sum += static_cast<double>(s) * s;
        view.stemRms[entry.path().filename().string()] =
            samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }

    const std::string aafFolder = folder + "/aaf";
    fs::create_directories(aafFolder);
    request.outputFolder = aafFolder;
    request.exportSettings.exportFormatAAF = true;
    AAFExportOutput output;
    const ReverbSettings reverb;
    testing::internal::CaptureStdout();
    view.ok = ExportAAF(request, CurrentProject.results, LivePlaybackEngine, CurrentProject.events,
                        CurrentProject.userShapes, reverb, &output);
    testing::internal::GetCapturedStdout();
    view.trackNames = output.trackNames;
    const AAFClipList& c = output.clips;
    for (std::size_t i = 0; i < c.clipNames.size(); ++i) {
        const std::int32_t track = c.tracks[i];
        const std::string trackName = track >= 0 && static_cast<std::size_t>(track) < output.trackNames.size()
                                          ? output.trackNames[static_cast<std::size_t>(track)]
                                          : "(track " + std::to_string(track) + ")";
        char line[512];
        std::snprintf(line, sizeof line, "%s: %s at %lld for %lld from %lld, gain %.4f dB", trackName.c_str(),
                      c.clipNames[i].c_str(), static_cast<long long>(c.positions[i]),
                      static_cast<long long>(c.lengths[i]), static_cast<long long>(c.sourceOffsets[i]),
                      i < c.gains.size() ? 20.0 * std::log10(std::max(static_cast<double>(c.gains[i]), 1e-9)) : 0.0);
        view.clips.push_back(line);
    }
    std::ranges::sort(view.clips);
    return view;
}

std::string Differences(const ExportView& a, const ExportView& b) {
    std::string out;
    if (a.ok != b.ok) out += "AAF written " + std::to_string(a.ok) + " vs " + std::to_string(b.ok) + "\n";
    if (a.trackNames != b.trackNames) {
        out += "tracks:";
        for (const std::string& name : a.trackNames) out += " [" + name + "]";
        out += " vs";
        for (const std::string& name : b.trackNames) out += " [" + name + "]";
        out += "\n";
    }
    if (a.clips != b.clips) {
        for (const std::string& clip : a.clips)
            if (!std::ranges::count(b.clips, clip)) out += "  only before: " + clip + "\n";
        for (const std::string& clip : b.clips)
            if (!std::ranges::count(a.clips, clip)) out += "  only after: " + clip + "\n";
    }
    for (const auto& [name, rms] : a.stemRms) {
        const auto other = b.stemRms.find(name);
        if (other == b.stemRms.end())
            out += "stem " + name + " only before\n";
        else if (!Near(rms, other->second))
            out += "stem " + name + ": rms " + std::to_string(rms) + " vs " + std::to_string(other->second) + "\n";
    }
    for (const auto& [name, rms] : b.stemRms)
        if (!a.stemRms.contains(name)) out += "stem " + name + " only after\n";
    return out;
}

// The saved file agreeing with itself and with what it collected: each
// reference's size and hash are those of the file at its path, and each
// Clip and Bed pins the identity its layer plays. One line per difference.
std::string SavedFileDisagreements(const std::string& path) {
    std::string out;
    const JsonValue root = ParseJson(test::ReadBytes(path));
    const fs::path folder = fs::path(path).parent_path();
    std::map<std::string, std::string> pathOfId;
    for (const JsonValue& ref : root.Get("fileRefs").array()) {
        const std::string id(ref.Get("id").string());
        const std::string relative(ref.Get("path").string());
        pathOfId[id] = relative;
        if (relative.empty()) continue;
        const fs::path file = fs::path(relative).is_absolute() ? fs::path(relative) : folder / relative;
        std::uint64_t fingerprint = 0, size = 0;
        if (!ComputeFileFingerprint(file.string(), fingerprint, size)) {
            out += "reference " + id + ": " + relative + " does not open\n";
            continue;
        }
        if (ref.Get("size").string() != std::to_string(size) || ref.Get("hash").string() != FormatHexId(fingerprint))
            out += "reference " + id + ": " + relative + " holds another sound than its size and hash\n";
    }
    const JsonValue& events = root.Get("events");
    const JsonValue& results = root.Get("results");
    for (std::size_t e = 0; e < events.array().size(); ++e) {
        const JsonValue& event = events.array()[e];
        std::vector<std::string> pins;
        if (!event.Get("pinnedFileId").string().empty()) pins.emplace_back(event.Get("pinnedFileId").string());
        for (const JsonValue& id : event.Get("pinnedFileIds").array()) pins.emplace_back(id.string());
        if (pins.empty()) continue;
        for (const JsonValue& layer : results.array()) {
            if (layer.Get("eventIdx").number() != static_cast<double>(e)) continue;
            const std::string id(layer.Get("fileId").string());
            if (!std::ranges::count(pins, id))
                out += "event " + std::to_string(e) + ": a layer plays " + id + ", which the event does not pin\n";
        }
    }
    return out;
}

// Every file under `root` but those `own` names, with its bytes.
std::map<std::string, std::string> FilesBeside(const fs::path& root, const std::function<bool(const fs::path&)>& own) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || own(entry.path())) continue;
        files[entry.path().lexically_relative(root).string()] = test::ReadBytes(entry.path().string());
    }
    return files;
}

// [SECTION] The project and its neighbour

class DesignerSequences : public ::testing::Test {
protected:
    void SetUp() override {
        // The sounds are made alike in every test, so each is known by the
        // same id: a registry that still named an earlier test's folder,
        // removed since, would answer with a file that is gone.
        {
            FileIdRegistry& registry = GetFileIdRegistry();
            const std::lock_guard lock(registry.lock);
            registry.entries.clear();
            registry.aliases.clear();
            registry.fingerprintIndex.clear();
            ++registry.revision;
        }
        CurrentProject = Project{};
        ClearUndoHistory();
        s.audioUpdateRequested.store(false);
        s.projectSampleRate = kRate;
        s.maxBackups = 3;
        SetUiClockSeconds(100.0);
        s.platformHooks.askQuestion = [this](const std::string& question, const std::vector<std::string>&, int) {
            questions_.push_back(question);
            return -1;
        };
        MakeLibrary();
    }
    void TearDown() override {
        RunJob();
        s.platformHooks.askQuestion = nullptr;
        SoundLibrary.palettes.clear();
        ClearUndoHistory();
        DeleteCrashLock();
        CurrentProject = Project{};
        s.projectPath.clear();
        ResetVoiceStreaming(LivePlaybackEngine);
        PrepareVoices(LivePlaybackEngine, kRate, 0);
    }

    // Sounds of different loudness and length, mono and stereo, in one
    // library folder; a thunder for the Clip and a rain loop for the Bed.
    void MakeLibrary() {
        library_ = dir_.file("Library");
        fs::create_directories(library_);
        std::vector<LibraryFile> files;
        for (int i = 0; i < 8; ++i) {
            const std::string name = "sound" + std::to_string(i);
            const std::string path = library_ + "/" + name + ".wav";
            const int channels = i % 3 == 2 ? 2 : 1;
            const float seconds = i < 4 ? 2.0f : 5.0f;
            const float amplitude = 0.01f + 0.07f * static_cast<float>(i);
            std::vector<float> mono = test::WhiteNoise(static_cast<std::size_t>(seconds * kRate), amplitude, 7u + i);
            std::fill_n(mono.begin(), (8 - i) * kRate / 50, 0.0f);
            std::vector<float> samples;
            for (float v : mono)
                for (int c = 0; c < channels; ++c) samples.push_back(v);
            ASSERT_TRUE(test::WriteSoundFile(path, samples, channels, kRate));
            LibraryFile file = test::MakeFile(name, seconds, library_);
            file.channels = channels;
            file.bandEnergies = {0.2f, 0.6f, 1.0f - 0.05f * static_cast<float>(i), 0.5f, 0.1f};
            files.push_back(file);
        }
        Palette palette = test::MakePalette("Library", files);
        palette.folder = library_;
        SoundLibrary.palettes = {palette};
        thunder_ = library_ + "/Thunder.wav";
        rain_ = library_ + "/Rain_Loop.wav";
        ASSERT_TRUE(test::WriteSoundFile(thunder_, test::MakeSine(80.0, 2.0, kRate, 2, 0.3), 2, kRate));
        ASSERT_TRUE(test::WriteSoundFile(rain_, test::MakeSine(500.0, 3.0, kRate, 2, 0.02), 2, kRate));
    }

    // Every kind of event, spread over half a minute.
    void MakeEvents() {
        Project& p = CurrentProject;
        p.totalDuration = 40.0f;
        p.events.push_back(test::MakeEvent(EventKind::Spot, 1.0f, 1.0f, 0.9f));
        p.events.push_back(test::MakeEvent(EventKind::Bloom, 3.5f, 2.0f, 0.6f));
        p.events.push_back(test::MakeEvent(EventKind::Fill, 7.0f, 8.0f, 0.3f));
        p.events.push_back(test::MakeEvent(EventKind::Scatter, 16.0f, 3.0f, 0.5f));
        p.events.push_back(test::MakeEvent(EventKind::Contour, 20.0f, 2.0f, 0.7f));
        Event clip = test::MakeEvent(EventKind::Clip, 24.0f, 1.5f, 0.8f);
        CopyText(clip.pinnedFile, thunder_);
        clip.usePinnedFile = true;
        clip.pinnedFileId = ComputeFileId(thunder_).id;
        p.events.push_back(clip);
        Event bed = test::MakeEvent(EventKind::Bed, 27.0f, 8.0f, 0.4f);
        bed.pinnedFiles = {rain_};
        bed.pinnedFileIds = {ComputeFileId(rain_).id};
        bed.bedLayerLoop = {1};
        p.events.push_back(bed);
    }

    // Every kind of event, and loud Spots over the Fill: their summed peaks
    // pass the mix ceiling, which then holds every voice down.
    void MakeLoudEvents() {
        MakeEvents();
        for (const float time : {7.5f, 8.0f, 8.5f, 9.0f})
            CurrentProject.events.push_back(test::MakeEvent(EventKind::Spot, time, 1.0f, 1.0f));
    }

    // The neighbour: project B in the same folder, saved and backed up, a
    // backup of it kept aside, and a whole backup that its window, killed,
    // never moved into place (under the id of a process that has ended).
    void MakeNeighbour() {
        neighbour_ = dir_.file("Film/Neighbour.kvproj");
        const std::string& path = neighbour_;
        CurrentProject = Project{};
        CurrentProject.totalDuration = 10.0f;
        CurrentProject.events.push_back(test::MakeEvent(EventKind::Spot, 2.0f, 1.0f));
        s.projectDescription = "neighbour";
        testing::internal::CaptureStdout();
        const bool saved = SaveProject(path);
        bool backedUp = true;
        for (int k = 0; k < 3; ++k) {
            s.projectDescription = "neighbour backup " + std::to_string(k);
            backedUp = AutoSaveProject(path) && backedUp;
        }
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(saved && backedUp);
        std::error_code error;
        fs::copy_file(BackupPath(path, 2), dir_.file("Film/Backups/Neighbour.backup2.kept.kvproj"), error);
        ASSERT_FALSE(error) << error.message();
        const TempFile temp = CreateTempFileBeside(BackupPath(path, 0));
        ASSERT_GE(temp.fd, 0);
        const std::string bytes = test::ReadBytes(BackupPath(path, 1));
        ASSERT_EQ(write(temp.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(temp.fd);
        const pid_t ended = test::StartChild([] { return 0; });
        ASSERT_TRUE(test::WaitForChild(ended).exited);
        const std::string ours = ".tmp-" + std::to_string(getpid()) + "-";
        std::string killed = temp.path;
        killed.replace(killed.rfind(ours), ours.size(), ".tmp-" + std::to_string(ended) + "-");
        fs::rename(temp.path, killed, error);
        ASSERT_FALSE(error) << error.message();
        DeleteCrashLock();
        s.projectPath.clear();
        CurrentProject = Project{};
        ClearUndoHistory();
    }

    bool OwnFile(const fs::path& file) const {
        const std::string name = file.filename().string();
        const std::string stem = fs::path(path_).stem().string();
        const fs::path folder = fs::path(path_).parent_path();
        const std::string relative = file.lexically_relative(folder).string();
        if (relative.starts_with("Export/")) return true;
        // The project file, its lock and what it keeps beside it.
        if (file.parent_path() == folder && name.starts_with(stem + ".")) return true;
        // The project's backups and their temporaries.
        if (file.parent_path() == fs::path(BackupPath(path_, 0)).parent_path() && name.starts_with(stem + "."))
            return true;
        // What its saves collect may be added beside what others collected;
        // a file there that existed before must stay as it was (checked by
        // the caller keeping it in the map once seen).
        return false;
    }

    // [SECTION] Steps as the window takes them

    void RunJob() {
        BackgroundJob& job = s.backgroundJob;
        if (job.active.load() && job.work && !job.threadStarted) {
            job.threadStarted = true;
            job.work();
        }
        for (int frame = 0; frame < 8 && job.active.load(); ++frame) {
            FrameRunningJob();
            AdvanceUiClock(1.0);
        }
        ASSERT_FALSE(job.active.load()) << "the job did not end";
    }
    void Render(std::int32_t mode, std::vector<std::int32_t> events = {}) {
        PushJobUndo("Build");
        s.pendingRenderMode = mode;
        s.pendingRenderEvents = std::move(events);
        testing::internal::CaptureStdout();
        FrameRenderRequest();
        RunJob();
        testing::internal::GetCapturedStdout();
    }
    void SoundChange(void (*body)(std::int32_t), std::int32_t layer, const char* step) {
        if (!CanStartBackgroundJob()) return;
        PushUndo(step);
        StartBackgroundJob("Switching layer...", [body, layer] { body(layer); }, false, -1.0f);
        testing::internal::CaptureStdout();
        RunJob();
        testing::internal::GetCapturedStdout();
    }
    void Mute(std::int32_t event) {
        PushUndo("Mute");
        Event& e = CurrentProject.events[static_cast<std::size_t>(event)];
        e.muted = !e.muted;
        SyncEventVoiceMutes(CurrentProject, LivePlaybackEngine, {event});
    }
    void UndoOrRedo(bool redo) {
        if ((redo ? RedoStack : UndoStack).empty()) return;
        if (redo)
            Redo();
        else
            Undo();
        SyncVoicesAfterHistoryStep();
    }
    // Another sound written under the name of the file the Clip or the Bed
    // plays (the project's collected copy once saved), in the same format
    // and length or shorter: the registry, which finds a file by its size,
    // must know it by its content.
    void SwapPinnedFile(std::int32_t event) {
        const Event& e = CurrentProject.events[static_cast<std::size_t>(event)];
        const std::string path = e.pinnedFiles.empty() ? std::string(e.pinnedFile) : e.pinnedFiles[0];
        const bool clip = e.pinnedFiles.empty();
        ++swaps_;
        // Every other swap shorter: a file of another size is another file.
        const double seconds = (clip ? 2.0 : 3.0) * (swaps_ % 2 == 0 ? 0.75 : 1.0);
        ASSERT_TRUE(test::WriteSoundFile(
            path, test::MakeSine((clip ? 80.0 : 500.0) + 37.0 * swaps_, seconds, kRate, 2, clip ? 0.3 : 0.02), 2,
            kRate));
        ForgetExistenceChecks();
        ClearDecodedSourceCache();
        // The test wrote it: no neighbour's doing.
        const fs::path relative = fs::path(path).lexically_relative(dir_.path() / "Film");
        if (neighbours_.contains(relative.string())) neighbours_[relative.string()] = test::ReadBytes(path);
    }
    // The missing-sources card after one folder check beside the build's
    // and the bed section's answer for each layer's file: listed exactly
    // when the build would find it gone. One line per disagreement.
    std::string SourceDisagreements() {
        RecheckMissingSources(false, UiClockSeconds());
        std::set<std::string> listed;
        for (const MissingSource& source : s.MissingSources) listed.insert(source.fileId);
        std::string out;
        for (const LayerResult& layer : CurrentProject.results) {
            if (layer.fileId.empty() || layer.eventIdx < 0) continue;
            const Event& event = CurrentProject.events[static_cast<std::size_t>(layer.eventIdx)];
            // The render plays the file the registry finds for the layer's
            // identity (a copy elsewhere stands in), else its own path.
            const std::string resolved = ResolveFileId(layer.fileId, layer.filepath);
            bool gone = !SourceReadable(resolved.empty() ? layer.filepath : resolved);
            if (IsKind(event.shape, EventKind::Clip)) {
                gone = PinnedSourceGone(event.pinnedFileId, event.pinnedFile);
            } else if (IsKind(event.shape, EventKind::Bed)) {
                // The bed section asks the build's question of each file.
                for (std::size_t j = 0; j < event.pinnedFiles.size(); ++j)
                    if (j < event.pinnedFileIds.size() && event.pinnedFileIds[j] == layer.fileId)
                        gone = PinnedSourceGone(event.pinnedFileIds[j], event.pinnedFiles[j]);
            }
            if (gone != listed.contains(layer.fileId))
                out += fs::path(layer.filepath).filename().string() + (gone ? ": gone to the build, not on the card\n"
                                                                           : ": on the card, there for the build\n");
        }
        return out;
    }
    // A sound a layer plays taken away while its folders stay (the file
    // and every copy of it: the library's and the one a save collected),
    // then brought back: the card follows it both ways within one folder
    // check.
    void SourceAwayAndBack(const LayerResult& layer) {
        const std::string path = layer.filepath;
        if (path.empty() || !fs::exists(path)) return;
        const std::string bytes = test::ReadBytes(path);
        const std::string name = fs::path(path).filename().string();
        std::vector<std::pair<std::string, std::string>> moved;
        for (const std::string& copy : {path, library_ + "/" + name, dir_.file("Film/Audio/" + name)}) {
            if (std::ranges::count(moved, copy, &std::pair<std::string, std::string>::first) || !fs::exists(copy) ||
                test::ReadBytes(copy) != bytes)
                continue;
            const std::string away = dir_.file("away" + std::to_string(moved.size()) + ".wav");
            std::error_code error;
            fs::rename(copy, away, error);
            ASSERT_FALSE(error) << error.message();
            moved.emplace_back(copy, away);
        }
        AdvanceUiClock(3.0);
        EXPECT_EQ(SourceDisagreements(), "") << name << " taken away";
        for (const auto& [copy, away] : moved) {
            std::error_code error;
            fs::rename(away, copy, error);
            ASSERT_FALSE(error) << error.message();
        }
        AdvanceUiClock(3.0);
        EXPECT_EQ(SourceDisagreements(), "") << name << " back";
        EXPECT_TRUE(s.MissingSources.empty()) << s.MissingSources.size() << " listed with every file back";
    }
    bool Reopen() {
        testing::internal::CaptureStdout();
        const bool saved = SaveProject(path_);
        const bool opened = saved && OpenProject(path_);
        RunJob();
        testing::internal::GetCapturedStdout();
        return opened;
    }

    // [SECTION] The check after every step

    // The mix and an export now; the file saved and reopened, the mix and
    // an export then; and the neighbours as they were. The undo history
    // is carried over the reopen, so the sequence goes on as if no reopen
    // had been made: each later step is checked again.
    void CheckViews(const std::string& step) {
        SCOPED_TRACE(step);
        const std::vector<HeardLayer> heard = WhatTheMixPlays();
        const ExportView exported = Export(dir_.file("Film/Export/before"));
        const std::deque<UndoSnapshot> undo = UndoStack, redo = RedoStack;
        ASSERT_TRUE(Reopen()) << s.statusMessage;
        EXPECT_EQ(SavedFileDisagreements(path_), "") << "the saved file, its references and what it collected";
        UndoStack = undo;
        RedoStack = redo;
        const std::vector<HeardLayer> reopened = WhatTheMixPlays();
        EXPECT_EQ(Differences(heard, reopened), "") << "the mix, then the saved file reopened";
        EXPECT_EQ(Differences(exported, Export(dir_.file("Film/Export/after"))), "")
            << "an export, then one after the reopen";
        EXPECT_TRUE(questions_.empty()) << questions_.front();
        questions_.clear();
        const auto beside = FilesBeside(dir_.path() / "Film", [this](const fs::path& f) { return OwnFile(f); });
        for (const auto& [name, bytes] : neighbours_) {
            const auto now = beside.find(name);
            if (now == beside.end())
                ADD_FAILURE() << name << " was removed";
            else if (now->second != bytes)
                ADD_FAILURE() << name << " was written";
        }
        // Each told once; what the project collected beside them joins
        // what must stay.
        neighbours_ = beside;
    }

    // In memory where the machine has it: every step saves and syncs.
    test::TempDir dir_{test::MemoryBackedBase()};
    AppState& s = GlobalAppState;
    std::string library_, thunder_, rain_, neighbour_;
    std::string path_;
    std::map<std::string, std::string> neighbours_;
    std::vector<std::string> questions_;
    int swaps_ = 0;
};

std::int32_t FirstLayerOf(std::int32_t event) {
    const std::vector<LayerResult>& results = CurrentProject.results;
    const auto it = std::ranges::find(results, event, &LayerResult::eventIdx);
    return it == results.end() ? -1 : static_cast<std::int32_t>(it - results.begin());
}

// True when the mix ceiling holds some voice below its share of its event:
// only then can a levelling without it be told from one with it.
bool CeilingHoldsTheMix() {
    std::map<std::int32_t, double> squares;
    for (const Voice& v : LivePlaybackEngine.voices)
        if (v.eventIndex >= 0 && !v.muted) squares[v.eventIndex] += static_cast<double>(v.baseGain) * v.baseGain;
    return std::ranges::any_of(LivePlaybackEngine.voices, [&](const Voice& v) {
        if (v.eventIndex < 0 || v.muted) return false;
        const double share = v.baseGain / std::sqrt(std::max(1.0, squares[v.eventIndex]));
        return v.gain < 0.9 * share;
    });
}

std::int32_t Pick(std::mt19937& random, std::size_t count) {
    return count == 0 ? -1 : static_cast<std::int32_t>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
}

// Fill and Bed layers for the re-rolls and steps back more often than the
// others: their loop pieces and levels are the ones a re-roll reworks.
std::int32_t PickLayer(std::mt19937& random) {
    const std::vector<LayerResult>& results = CurrentProject.results;
    if (results.empty()) return -1;
    if (random() % 2 == 0) {
        std::vector<std::int32_t> loops;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const std::int32_t e = results[i].eventIdx;
            if (e >= 0 && IsKind(CurrentProject.events[static_cast<std::size_t>(e)].shape, EventKind::Fill))
                loops.push_back(static_cast<std::int32_t>(i));
        }
        if (!loops.empty()) return loops[static_cast<std::size_t>(Pick(random, loops.size()))];
    }
    return Pick(random, results.size());
}

// A step back over the first build leaves the project unbuilt: the build's
// voices went on playing, and an export wrote them, while the timeline and
// the file held no layer.
TEST_F(DesignerSequences, UndoingTheFirstBuildLeavesNothingToPlayAndRedoBringsItBack) {
    path_ = dir_.file("Film/Film.kvproj");
    MakeEvents();
    Render(kRenderBuild);
    ASSERT_TRUE(CurrentProject.built);
    const std::vector<HeardLayer> built = WhatTheMixPlays();
    ASSERT_FALSE(LivePlaybackEngine.voices.empty());
    UndoOrRedo(false);
    EXPECT_FALSE(CurrentProject.built);
    EXPECT_TRUE(CurrentProject.results.empty());
    EXPECT_TRUE(LivePlaybackEngine.voices.empty()) << LivePlaybackEngine.voices.size() << " voices play on";
    EXPECT_TRUE(Export(dir_.file("Film/Export/undone")).stemRms.empty()) << "the export wrote the undone build";
    UndoOrRedo(true);
    EXPECT_EQ(Differences(built, WhatTheMixPlays()), "") << "the redo plays the build as it was heard";
}

// A list render's passes run over the whole project: a layer of another
// event that a re-roll let run into the silence after its event is cut
// there, and its voice plays the cut layer, as the file reopens it (it
// played on uncut, its fades as they were, and the AAF clip with it).
TEST_F(DesignerSequences, ALayerCutAtASilenceByAListRenderIsHeardCut) {
    ASSERT_TRUE(s.protectSilence);
    path_ = dir_.file("Film/Film.kvproj");
    MakeEvents();
    BuildSeed = 2 * 7919u;
    const test::ScopedBuildSeed buildSeed([] { return BuildSeed; });
    Render(kRenderBuild);
    const Event spot = CurrentProject.events[0];
    const float eventEnd = spot.time + spot.duration;
    // Re-rolled until a layer of the Spot reaches past its end.
    std::int32_t crossing = -1;
    for (int k = 0; k < 12 && crossing < 0; ++k) {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(CurrentProject.results.size()) && crossing < 0; ++i) {
            const LayerResult& layer = CurrentProject.results[static_cast<std::size_t>(i)];
            if (layer.eventIdx != 0) continue;
            SoundChange(RunRerollSoundJob, i, "Re-roll");
            const LayerResult& now = CurrentProject.results[static_cast<std::size_t>(i)];
            if (now.startTime + now.duration > eventEnd + 0.05f) crossing = now.id;
        }
    }
    ASSERT_GE(crossing, 0) << "no re-roll reached past the Spot's end";
    Render(kRenderEventList, {4});
    const auto layer = std::ranges::find(CurrentProject.results, crossing, &LayerResult::id);
    ASSERT_NE(layer, CurrentProject.results.end());
    EXPECT_LE(layer->startTime + layer->duration, eventEnd + 0.001f) << "the pass cut the layer at the silence";
    const PlaybackEngine& engine = LivePlaybackEngine;
    const auto voice = std::ranges::find(engine.voices, crossing, &Voice::resultId);
    ASSERT_NE(voice, engine.voices.end());
    EXPECT_FLOAT_EQ(voice->duration, layer->duration);
    const auto place = static_cast<std::size_t>(voice - engine.voices.begin());
    EXPECT_FLOAT_EQ(engine.voiceFadeOuts[place], layer->fadeOut);
}

// A mute, of an event or of one layer, levels the mix as a reopen levels
// it (a muted voice counts toward neither its event's share nor the mix
// ceiling): a Scatter muted, saved, reopened and unmuted came back 6 dB
// louder than before its mute. Undone, the mute gives the levels back.
TEST_F(DesignerSequences, AMuteIsHeardAtTheLevelsAReopenGivesIt) {
    path_ = dir_.file("Film/Film.kvproj");
    MakeEvents();
    Render(kRenderBuild);
    const std::vector<HeardLayer> before = WhatTheMixPlays();
    struct Case {
        const char* name;
        std::function<void()> mute;
    };
    const auto firstLayerOf = [](std::int32_t event) {
        const auto& results = CurrentProject.results;
        const auto it = std::ranges::find(results, event, &LayerResult::eventIdx);
        return static_cast<std::int32_t>(it - results.begin());
    };
    const Case cases[] = {
        {"the Scatter's mute", [this] { Mute(3); }},
        {"the Bloom's and the Fill's mutes", [this] { Mute(1); Mute(2); }},
        {"a layer of the Spot muted",
         [&] {
             const std::int32_t layer = firstLayerOf(0);
             PushUndo("Layer Mute");
             CurrentProject.results[static_cast<std::size_t>(layer)].muted = true;
             SyncLayerVoiceMutes(CurrentProject, LivePlaybackEngine, layer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearUndoHistory();
        c.mute();
        CheckViews(c.name);
        while (!UndoStack.empty()) UndoOrRedo(false);
        EXPECT_EQ(Differences(before, WhatTheMixPlays()), "") << "undone, the levels as before the mute";
    }
}

// Every edit levels the mix as the open of its saved file levels it, the
// mix ceiling included: a ">" on a Fill layer rendered the Fill's layers
// again at their share of the event alone, 4 to 10 dB above the rest of a
// mix the ceiling held down, and a save and reopen (and its export) gave
// them the old level back. A delete levelled what was left without it.
TEST_F(DesignerSequences, EveryEditLevelsTheMixAsTheReopenedFileDoes) {
    path_ = dir_.file("Film/Film.kvproj");
    constexpr std::int32_t kFill = 2, kLoudSpot = 7;
    const auto reroll = [this] { SoundChange(RunRerollSoundJob, FirstLayerOf(kFill), "Re-roll"); };
    const auto stepBack = [this] { SoundChange(RunPreviousSoundJob, FirstLayerOf(kFill), "A/B"); };
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"B on the Fill", [this] { Render(kRenderEventList, {kFill}); }},
        {"> on a Fill layer", reroll},
        {"> on a Spot layer", [this] { SoundChange(RunRerollSoundJob, FirstLayerOf(kLoudSpot), "Re-roll"); }},
        {"> then <", [&] { reroll(); stepBack(); }},
        {"> then < then the next sound of the history",
         [&] {
             reroll();
             stepBack();
             SoundChange(RunNextHistorySoundJob, FirstLayerOf(kFill), "A/B");
         }},
        {"> then undo", [&] { reroll(); UndoOrRedo(false); }},
        {"> then undo and redo", [&] { reroll(); UndoOrRedo(false); UndoOrRedo(true); }},
        {"the Fill muted", [this] { Mute(kFill); }},
        {"the Fill muted and unmuted", [this] { Mute(kFill); Mute(kFill); }},
        {"> then the Fill muted and unmuted", [&] { reroll(); Mute(kFill); Mute(kFill); }},
        {"a chain of a Clip placed over the Fill",
         [this] {
             ChainEntry clip;
             clip.preset.shape = KindValue(EventKind::Clip);
             clip.preset.duration = 1.5f;
             CopyText(clip.preset.pinnedFile, thunder_);
             Chain chain;
             CopyText(chain.name, "Thunder");
             chain.entries = {clip};
             ChainList = {chain};
             s.playhead = 8.0f;
             ASSERT_TRUE(PlaceChainAtPlayhead(0));
             ChainList.clear();
         }},
        {"a sound file dropped over the Fill",
         [this] {
             s.dropState.droppedAudio = {thunder_};
             s.playhead = 8.0f;
             ASSERT_EQ(HandleDroppedAudio(s, CurrentProject, SoundLibrary, LivePlaybackEngine, FrameDropOperations),
                       DropRule::Clips);
         }},
        {"a loud Spot deleted",
         [] {
             PushUndo("Delete");
             const auto count = static_cast<std::int32_t>(CurrentProject.events.size());
             CurrentProject.DeleteEvent(kLoudSpot);
             RemoveEventVoices({kLoudSpot}, count);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(dir_.path() / "Film", ignored);
        CurrentProject = Project{};
        ClearUndoHistory();
        s.projectPath.clear();
        MakeLoudEvents();
        BuildSeed = 5 * 7919u;
        const test::ScopedBuildSeed buildSeed([] { return BuildSeed; });
        Render(kRenderBuild);
        ASSERT_TRUE(CurrentProject.built);
        ASSERT_TRUE(CeilingHoldsTheMix()) << "the fixture's mix is not held by the ceiling";
        c.edit();
        s.playhead = 0.0f;
        CheckViews(c.name);
        RunJob();
        DeleteCrashLock();
    }
}

// B on one event finishes the layers of the whole project: every event's
// layers are ranked by time again, which moves their gains. The voices of
// the events it did not render played the gains of the first build's
// ranking (two layers of a Spot swapped levels, and the ceiling held the
// whole mix 0.1 dB off) until a reopen rendered them from their layers.
TEST_F(DesignerSequences, BOnOneEventPlaysTheOtherEventsAtTheGainsTheirLayersNowHold) {
    path_ = dir_.file("Film/Film.kvproj");
    // Builds whose Spots deal their layers in another order than their
    // start times.
    for (const std::uint32_t seed : {1u, 5u, 6u, 9u, 10u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::error_code ignored;
        fs::remove_all(dir_.path() / "Film", ignored);
        CurrentProject = Project{};
        ClearUndoHistory();
        s.projectPath.clear();
        MakeLoudEvents();
        BuildSeed = seed * 7919u;
        const test::ScopedBuildSeed buildSeed([] { return BuildSeed; });
        Render(kRenderBuild);
        Render(kRenderEventList, {2});
        const std::vector<HeardLayer> heard = WhatTheMixPlays();
        ASSERT_TRUE(Reopen()) << s.statusMessage;
        EXPECT_EQ(Differences(heard, WhatTheMixPlays()), "") << "the mix, then the saved file reopened";
        RunJob();
        DeleteCrashLock();
    }
}

// "<" after ">" gives back the sound that was heard, not the same file cut
// again: the loop fill's pieces (cut at the build on another lane than the
// layer's last one), its level and so the voice's sound; the history's next
// sound gives back the re-rolled pieces in turn.
TEST_F(DesignerSequences, AStepBackGivesBackTheLoopPiecesThatWereHeard) {
    path_ = dir_.file("Film/Film.kvproj");
    MakeLoudEvents();
    Render(kRenderBuild);
    constexpr std::int32_t kFill = 2;
    struct Heard {
        std::string file;
        std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> pieces;
        std::vector<HeardLayer> mix;
    };
    const auto heardNow = [] {
        Heard h;
        const LayerResult& layer = CurrentProject.results[static_cast<std::size_t>(FirstLayerOf(kFill))];
        h.file = layer.filepath;
        for (const FillChunk& c : layer.fillChunks) h.pieces.emplace_back(c.s, c.l, c.x);
        h.mix = WhatTheMixPlays();
        return h;
    };
    const auto same = [](const Heard& a, const Heard& b) {
        std::string out;
        if (a.file != b.file) out += "file " + a.file + " vs " + b.file + "\n";
        if (a.pieces != b.pieces)
            out += "pieces " + std::to_string(a.pieces.size()) + " vs " + std::to_string(b.pieces.size()) + "\n";
        return out + Differences(a.mix, b.mix);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Heard built = heardNow();
        ASSERT_FALSE(built.pieces.empty()) << "the Fill's layer plays no loop pieces";
        SoundChange(RunRerollSoundJob, FirstLayerOf(kFill), "Re-roll");
        const Heard rerolled = heardNow();
        ASSERT_NE(rerolled.file, built.file) << "the re-roll drew no other sound";
        SoundChange(RunPreviousSoundJob, FirstLayerOf(kFill), "A/B");
        EXPECT_EQ(same(built, heardNow()), "") << "< gives back the sound heard before >";
        SoundChange(RunNextHistorySoundJob, FirstLayerOf(kFill), "A/B");
        EXPECT_EQ(same(rerolled, heardNow()), "") << "the next sound gives back the re-rolled one";
        SoundChange(RunPreviousSoundJob, FirstLayerOf(kFill), "A/B");
    }
    CheckViews("steps back and forth");
}

TEST_F(DesignerSequences, EveryStepIsHeardSavedReopenedAndExportedAlikeAndLeavesTheNeighbourAlone) {
    // Bounded for CI: a sanitizer's build runs one sequence.
    const std::vector<std::uint32_t> seeds =
        test::UnderSanitizer() ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{1, 2, 5, 6};
    constexpr int kSteps = 10;
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::error_code ignored;
        fs::remove_all(dir_.path() / "Film", ignored);
        fs::create_directories(dir_.path() / "Film");
        MakeNeighbour();
        neighbours_ = FilesBeside(dir_.path() / "Film", [](const fs::path&) { return false; });
        ASSERT_GE(neighbours_.size(), 6u) << "the neighbour's file, its backups, kept and unfinished";

        path_ = dir_.file("Film/Film.kvproj");
        CurrentProject = Project{};
        ClearUndoHistory();
        ClearDecodedSourceCache();
        s.projectPath.clear();
        MakeEvents();
        BuildSeed = seed * 7919u;
        const test::ScopedBuildSeed buildSeed([] { return BuildSeed; });
        Render(kRenderBuild);
        ASSERT_TRUE(CurrentProject.built);
        std::string steps = "build";
        CheckViews(steps);

        std::mt19937 random(seed);
        for (int n = 0; n < kSteps && !HasFatalFailure(); ++n) {
            std::string step;
            switch (random() % 10) {
                case 0: {
                    const std::int32_t layer = PickLayer(random);
                    step = "re-roll layer " + std::to_string(layer);
                    SoundChange(RunRerollSoundJob, layer, "Re-roll");
                    break;
                }
                case 1: {
                    const std::int32_t layer = PickLayer(random);
                    step = "step back layer " + std::to_string(layer);
                    SoundChange(RunPreviousSoundJob, layer, "A/B");
                    break;
                }
                case 2: {
                    const std::int32_t event = Pick(random, CurrentProject.events.size());
                    step = "mute event " + std::to_string(event);
                    Mute(event);
                    break;
                }
                case 3: step = "undo"; UndoOrRedo(false); break;
                case 4: step = "redo"; UndoOrRedo(true); break;
                case 5: {
                    std::vector<std::int32_t> list;
                    for (std::int32_t e = 0; e < static_cast<std::int32_t>(CurrentProject.events.size()); ++e)
                        if (random() % 2 == 0) list.push_back(e);
                    if (list.empty()) list.push_back(0);
                    step = "list render of " + std::to_string(list.size()) + " events";
                    Render(kRenderEventList, list);
                    break;
                }
                case 6: step = "rebuild all"; Render(kRenderRebuildAll); break;
                case 8: {
                    constexpr std::int32_t kClip = 5, kBed = 6;
                    const std::int32_t event = random() % 2 == 0 ? kClip : kBed;
                    step = std::string("another sound under the ") + (event == kClip ? "Clip's" : "Bed's") +
                           " file name, then a list render of others";
                    SwapPinnedFile(event);
                    Render(kRenderEventList, {0, 2, 4});
                    break;
                }
                case 9: {
                    const std::int32_t layer = PickLayer(random);
                    if (layer < 0) break;
                    const LayerResult played = CurrentProject.results[static_cast<std::size_t>(layer)];
                    step = "the file of layer " + std::to_string(layer) + " away and back";
                    SourceAwayAndBack(played);
                    break;
                }
                default: {
                    step = "auto-save";
                    testing::internal::CaptureStdout();
                    AutoSaveProject(path_);
                    testing::internal::GetCapturedStdout();
                    break;
                }
            }
            steps += ", " + step;
            CheckViews(steps);
        }
        RunJob();
        DeleteCrashLock();
    }
}

}  // namespace
}  // namespace korvel
