// What an open, a new project or the prompt's held-back action changes
// besides the document: analysis, output rate, voices, settings, jobs.
#include <gtest/gtest.h>

#include "project/project_life_fixture.h"

namespace korvel {
namespace {

using namespace lifetest;

// Opening a project replaces the trace frames, optical detail and linked groups with the file's,
// and drops the previous project's detections and markers. The analysis model is left untouched:
// it is seeded here with valid set and a 2.5 threshold scale, and the file sets no model, so both
// values must still be there after the open.
TEST_F(ProjectLife, OpenTakesTheFilesAnalysisButKeepsTheTuning) {
    test::SavedProjectState file;
    file.trace.valid = true;
    file.trace.fps = 10.0f;
    file.trace.frames.resize(4);
    file.trace.frames[2].luma = 0.75f;
    file.opticalDetail = 0.6f;
    // Only "Doors" is in the file, and memory holds "Old", so the check after the open shows the
    // set was replaced, not merged.
    file.linkedGroups = {"Doors"};
    const std::string path = dir.file("Film/Film.kvproj");
    ASSERT_TRUE(file.Save(path));

    AppState& s = GlobalAppState;
    s.traceAnalysis.model.valid = true;
    s.traceAnalysis.model.thresholdScale = 2.5f;
    s.traceAnalysis.events.resize(7);  // the previous project's detections
    s.markerEvents.resize(2);
    s.linkedGroups = {"Old"};
    ASSERT_TRUE(OpenProject(path));
    EXPECT_TRUE(s.traceAnalysis.valid);
    ASSERT_EQ(s.traceAnalysis.frames.size(), 4u);
    EXPECT_FLOAT_EQ(s.traceAnalysis.frames[2].luma, 0.75f);
    EXPECT_TRUE(s.traceAnalysis.events.empty());
    EXPECT_TRUE(s.traceAnalysis.model.valid) << "the tuning belongs to the preferences";
    EXPECT_FLOAT_EQ(s.traceAnalysis.model.thresholdScale, 2.5f);
    EXPECT_FLOAT_EQ(s.opticalDetail, 0.6f);
    EXPECT_EQ(s.linkedGroups, (std::set<std::string>{"Doors"}));
    EXPECT_TRUE(s.markerEvents.empty());
}

// Stands in for the device's rate change: records what it was asked.
struct RateChanges {
    // Reopen is a static function with no object of its own, so what it is asked is kept in a
    // static vector, which each case clears.
    static inline std::vector<std::uint32_t> rates;
    static void Reopen(AudioOutput& output, std::uint32_t rate) {
        rates.push_back(rate);
        // Writes the rate back into the output, so later reads of requestedRate see the rate it
        // was reopened at.
        output.requestedRate = rate;
    }
};

TEST_F(ProjectLife, OpeningAtAnotherRateReopensTheOutput) {
    // Before the test swaps in RateChanges::Reopen, checks that the default service is the real
    // SetOutputSampleRate.
    EXPECT_EQ(ProjectLifeServices().setOutputSampleRate, &SetOutputSampleRate) << "the live output's own";
    struct Case {
        const char* name;
        std::uint32_t outputRate;
        std::int32_t fileRate;
        bool reopened;
    };
    // A rate that differs from the output's must reach the hook exactly once, with the file's
    // rate. For example, a 48000 output and a 96000 file record {96000}; equal rates record
    // nothing.
    const Case cases[] = {
        {"48 kHz output, 96 kHz project", 48000, 96000, true},
        {"44.1 kHz output, 48 kHz project", 44100, 48000, true},
        {"the output's own rate", 48000, 48000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        test::SavedProjectState file;
        file.sampleRate = c.fileRate;
        const std::string path = dir.file("Rate/Rate.kvproj");
        ASSERT_TRUE(file.Save(path));
        // The hook is installed after ResetGlobals, so the reset cannot remove it for this case.
        ProjectLifeHooks.setOutputSampleRate = RateChanges::Reopen;
        RateChanges::rates.clear();
        // OpenProject compares this current output rate against the file's rate.
        LiveAudioOutput.requestedRate = c.outputRate;

        ASSERT_TRUE(OpenProject(path));
        // The project, the engine and the engine's atomic mix rate all take the file's rate,
        // whether or not the output was reopened.
        EXPECT_EQ(GlobalAppState.projectSampleRate, c.fileRate);
        EXPECT_EQ(LivePlaybackEngine.sampleRate, c.fileRate);
        EXPECT_EQ(LivePlaybackEngine.mixSampleRate.load(), c.fileRate);
        if (c.reopened) {
            // The file rate is a signed int32 and the hook records uint32, hence the cast.
            EXPECT_EQ(RateChanges::rates, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.fileRate)});
        } else {
            EXPECT_TRUE(RateChanges::rates.empty()) << "an output at the project's rate is left alone";
        }
    }
}

// An open of a project with no results clears the old voices and starts no job. An open of one
// with an event and a result starts a background job that loads audio.
TEST_F(ProjectLife, OpenStartsTheRebuildOfABuiltProjectAndDropsOldVoicesOtherwise) {
    const std::string unbuilt = WriteProject("A/A.kvproj", "a");
    test::SavedProjectState file;
    file.project.events.resize(1);
    file.project.results.resize(1);
    file.project.results[0].name = "layer";
    const std::string built = dir.file("B/B.kvproj");
    ASSERT_TRUE(file.Save(built));

    // This voice stands for sound left from the project before, so a zero count afterwards shows
    // the open removed it.
    AppendVoice(LivePlaybackEngine, Voice(), 0.0f, 0.0f);
    ASSERT_TRUE(OpenProject(unbuilt));
    EXPECT_EQ(LivePlaybackEngine.voiceCount.load(), 0) << "the previous project's sounds";
    EXPECT_FALSE(GlobalAppState.backgroundJob.active.load());

    ASSERT_TRUE(OpenProject(built));
    const BackgroundJob& job = GlobalAppState.backgroundJob;
    EXPECT_TRUE(job.active.load());
    // The label is a C string, so STREQ compares its contents rather than its address.
    EXPECT_STREQ(job.label, "Loading audio...");
    // Its kind, not its label, holds B and Ctrl+S until the audio has loaded.
    EXPECT_EQ(job.kind, JobKind::AudioLoad);
}

// A running background job and a running export each make OpenProject return false and leave
// NewProject without effect. Once both flags are cleared, a path held in PendingOpenPath is opened
// by FrameProjectToOpen.
TEST_F(ProjectLife, NewAndOpenWaitWhileAJobOrAnExportReadsTheProject) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    for (const char* blocker : {"job", "export"}) {
        SCOPED_TRACE(blocker);
        ResetGlobals();
        AppState& s = GlobalAppState;
        // Two events and a known path make up a document, so any open or new project that slips
        // through shows up as a change.
        CurrentProject.events.resize(2);
        s.projectPath = "/busy.kvproj";
        if (std::string(blocker) == "job") {
            s.backgroundJob.active.store(true);
        } else {
            s.exportRunning.store(true);
        }
        EXPECT_FALSE(OpenProject(path));
        NewProject();
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_EQ(s.projectPath, "/busy.kvproj");
        // Either flag alone blocks, so both are cleared before the held open is tried.
        s.backgroundJob.active.store(false);
        s.exportRunning.store(false);

        // Once it is done, an open the frame holds goes through.
        s.PendingOpenPath = path;
        FrameWork.frameCounter = 2;  // the first frames are on screen
        FrameProjectToOpen();
        EXPECT_EQ(s.projectPath, path);
    }
}

// NewProject empties the document, the undo stack, the voices, three caches, the selection, the
// work area, the trace and the lock file. Layout, algorithm, scale, sample rate, export settings,
// linked groups and reverb are kept.
TEST_F(ProjectLife, NewProjectEmptiesTheDocumentAndKeepsTheSettings) {
    Project& p = CurrentProject;
    AppState& s = GlobalAppState;
    PlaybackEngine& engine = LivePlaybackEngine;
    p.events.resize(3);
    p.results.resize(4);
    p.userShapes.resize(1);
    p.bannedFiles = {"/banned.wav"};
    p.bannedFileIds = {"id"};
    p.scenes.resize(2);
    p.built = true;
    p.startTC = 3600.0f;
    p.totalDuration = 90.0f;
    p.fps = 25.0f;
    p.trackLayout.budgetMode = true;
    p.trackLayout.groups[1].trackCount = 3;
    p.alloyAlgorithm = 3;
    p.scaleType = 2;
    p.maxEventDuration = 12.0f;
    // One undo entry, so an empty UndoStack afterwards proves NewProject clears it.
    PushUndo("Edit");
    s.projectSampleRate = 96000;
    s.exportSettings.handleDuration = 2.0f;
    s.linkedGroups = {"Doors"};
    engine.reverb.size = 0.9f;
    engine.masterGain = 0.5f;
    engine.groupGain = {0.1f, 0.2f, 0.3f};
    s.selectedEvents = {1, 2};
    s.selectedEvent = 1;
    s.expandedEvent = 2;
    s.clipboardEvents.resize(1);
    s.workAreaIn = 1.0f;
    s.workAreaOut = 5.0f;
    s.playhead = 12.0f;
    s.markerEvents.resize(1);
    s.traceAnalysis.valid = true;
    s.traceAnalysis.frames.resize(3);
    s.projectPath = dir.file("Film/Film.kvproj");
    s.unsavedChanges = true;
    s.unsavedPromptState = 1;
    // The lock is written beside the project path (Film.kvproj.lock), so the test can see
    // NewProject remove it.
    WriteCrashLock(s.projectPath);

    // One entry in each cache, from a sound that is then removed: a render
    // that finds it again can only have come from a cache.
    const std::string sound = dir.file("tone.wav");
    // A real mono sine of 0.5 s at 48000 Hz on disk, so decoding and rendering succeed once and
    // fill their caches.
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(440.0, 0.5, 48000), 1, 48000));
    std::vector<float> left, right;
    int rate = 0;
    bool stereo = false;
    // Decodes the whole 0.5 s at 48000 Hz, which leaves one entry in the decoded-source cache.
    ASSERT_TRUE(GetDecodedSource(sound, 0.0f, 0.5f, 48000, false, left, right, rate, stereo));
    LayerResult alloy;
    // A 0.25 s render of the 0.5 s source in mode 3, made while the file still exists, so the
    // alloy cache holds it.
    alloy.procMode = 3;
    alloy.filepath = sound;
    alloy.sourceDuration = 0.5f;
    alloy.duration = 0.25f;
    AlloyCacheEntry rendered;
    ASSERT_TRUE(RenderAlloyLayer(alloy, 48000, false, rendered));
    // Puts the same sound into the waveform overview cache, which is checked by path once
    // NewProject has run.
    LoadWaveformOverview(sound.c_str());
    AppendVoice(engine, Voice(), 0.0f, 0.0f);
    fs::remove(sound);
    // Fills the event list cache at the current revision, so a revision of -1 afterwards can only
    // come from NewProject.
    s.RefreshEventListCache(p.events, p.results, p.revision);

    NewProject();

    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.results.empty());
    EXPECT_TRUE(p.userShapes.empty());
    EXPECT_TRUE(p.bannedFiles.empty());
    EXPECT_TRUE(p.bannedFileIds.empty());
    EXPECT_TRUE(p.scenes.empty());
    EXPECT_FALSE(p.built);
    EXPECT_EQ(p.startTC, 0.0f);
    // The fresh document is 30 s long, and the view end is set to match it.
    EXPECT_EQ(p.totalDuration, 30.0f);
    EXPECT_EQ(p.fps, 24.0f);
    EXPECT_TRUE(UndoStack.empty());
    EXPECT_EQ(engine.voiceCount.load(), 0);
    EXPECT_EQ(GetDecodedSourceCacheUsage().entries, 0u);
    AlloyCacheEntry again;
    // The source file is gone, so a render that still succeeds could only have come from the
    // cache.
    EXPECT_FALSE(RenderAlloyLayer(alloy, 48000, false, again)) << "the alloy cache still held the layer";
    EXPECT_EQ(FindWaveformOverview(sound), nullptr);
    EXPECT_EQ(engine.masterGain, 1.0f);
    EXPECT_EQ(engine.groupGain, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(s.selectedEvents.empty());
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_EQ(s.expandedEvent, -1);
    EXPECT_TRUE(s.clipboardEvents.empty());
    EXPECT_FALSE(s.HasWorkArea());
    EXPECT_EQ(s.playhead, 0.0f);
    EXPECT_EQ(s.viewEnd, 30.0f);
    EXPECT_TRUE(s.markerEvents.empty());
    EXPECT_FALSE(s.traceAnalysis.valid);
    EXPECT_TRUE(s.traceAnalysis.frames.empty());
    EXPECT_FALSE(fs::exists(dir.file("Film/Film.kvproj.lock")));
    EXPECT_TRUE(s.lockFilePath.empty());
    EXPECT_TRUE(s.projectPath.empty());
    EXPECT_FALSE(s.unsavedChanges);
    EXPECT_EQ(s.unsavedPromptState, 0);
    EXPECT_EQ(s.listCacheRevision, -1) << "the next project could match the list cache's keys";
    EXPECT_EQ(s.statusMessage, "New project");
    EXPECT_FLOAT_EQ(s.statusTime, 2.0f);

    // What carries over.
    EXPECT_TRUE(p.trackLayout.budgetMode);
    // Settings kept on Project itself survive, not only those held in AppState and the engine.
    EXPECT_EQ(p.trackLayout.groups[1].trackCount, 3);
    EXPECT_EQ(p.alloyAlgorithm, 3);
    EXPECT_EQ(p.scaleType, 2);
    EXPECT_EQ(p.maxEventDuration, 12.0f);
    EXPECT_EQ(s.projectSampleRate, 96000);
    EXPECT_EQ(s.exportSettings.handleDuration, 2.0f);
    EXPECT_EQ(s.linkedGroups, (std::set<std::string>{"Doors"}));
    EXPECT_FLOAT_EQ(engine.reverb.size, 0.9f);
}

// Only a finished picture read is saved; one still running is the analysis
// thread's to write and is not read at all.
TEST_F(ProjectLife, SaveKeepsOnlyAFinishedPictureRead) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    // The same save is run with the picture read finished and then running. The "optical" key must
    // appear only in the finished round.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "finished");
        // A fresh TraceAnalysis each round, so nothing from the first round's save reaches the
        // second.
        s.traceAnalysis = TraceAnalysis();
        s.traceAnalysis.valid = true;
        s.traceAnalysis.fps = 10.0f;
        s.traceAnalysis.frames.resize(3);
        // traceRunning is set only around the save and cleared straight after, so it leaks into
        // neither the next round nor teardown.
        s.traceRunning.store(running);
        ASSERT_TRUE(SaveProject(path));
        s.traceRunning.store(false);
        EXPECT_EQ(test::ReadBytes(path).find("\"optical\"") != std::string::npos, !running);
    }
}

// A link whose folder no event is in (left by a rename or an undo) is not
// written: opened later it would link whatever group took that name.
TEST_F(ProjectLife, SaveWritesOnlyLinksOfFoldersThatExist) {
    AppState& s = GlobalAppState;
    const std::string path = dir.file("Film/Film.kvproj");
    // One event sits in the folder "Hits" and the other has no folder set, so "Group 1" matches no
    // event.
    Event hits;
    CopyText(hits.folder, "Hits");
    Event loose;
    CurrentProject.events = {hits, loose};
    s.linkedGroups = {"Hits", "Group 1", ""};
    ASSERT_TRUE(SaveProject(path));
    const std::string text = test::ReadBytes(path);
    const std::size_t at = text.find("\"linkedGroups\"");
    ASSERT_NE(at, std::string::npos);
    // Cuts from the key to the first ']' after it, so only the saved array is searched and names
    // elsewhere in the file do not count.
    const std::string links = text.substr(at, text.find(']', at) - at);
    EXPECT_NE(links.find("\"Hits\""), std::string::npos) << links;
    EXPECT_EQ(links.find("Group 1"), std::string::npos) << links;
    // The filtering applies only to what is written.
    EXPECT_EQ(s.linkedGroups.size(), 3u) << "the links in memory stay as they are";
}

// A damaged file still opens. The first save over it copies the damaged bytes to path +
// ".damaged", and a second save leaves no further copy.
TEST_F(ProjectLife, TheFirstSaveOverADamagedFileKeepsTheOriginal) {
    const std::string path = dir.file("Film/Film.kvproj");
    // The raw string stops in the middle of a value, so the JSON never closes.
    const std::string damaged = R"({"format": "Korvel", "projectDescription": "half)";
    ASSERT_TRUE(test::WriteBytes(path, damaged));
    ASSERT_TRUE(OpenProject(path));
    ASSERT_TRUE(SaveProject(path));
    EXPECT_EQ(test::ReadBytes(path + ".damaged"), damaged);
    ASSERT_TRUE(SaveProject(path));
    EXPECT_FALSE(fs::exists(path + ".damaged-2")) << "only the first save keeps it";
}

// Each case sets the held-back action's inputs (quit flag, close hook, parked path, dialog flag,
// open hook, the path the dialog returns) and then the expected closes, path, status and dialog
// flag. For example, "no dialog to show" asks for the dialog with no hook installed: nothing
// opens, and both the dialog flag and the prompt stay set.
TEST_F(ProjectLife, APromptsHeldBackActionRunsOnce) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    struct Case {
        const char* name;
        bool quit;
        bool closeHook;
        std::string parked;
        bool dialog;
        bool openHook;
        std::string chosen;
        // What happened.
        int closes;
        std::string projectPath;
        std::string status;
        bool dialogFlagAfter;
    };
    // "dialog cancelled" returns an empty choice: the path stays "/p.kvproj", no status is set,
    // and the flag and the prompt are cleared.
    const Case cases[] = {
        {"quit", true, true, "", false, false, "", 1, "/p.kvproj", "", false},
        {"quit without the close hook", true, false, "", false, false, "", 0, "/p.kvproj", "", false},
        {"parked open", false, false, path, false, false, "", 0, path, "Project opened", false},
        {"new project", false, false, "", false, false, "", 0, "", "New project", false},
        {"open through the dialog", false, false, "", true, true, path, 0, path, "Project opened", false},
        {"dialog cancelled", false, false, "", true, true, "", 0, "/p.kvproj", "", false},
        {"no dialog to show", false, false, "", true, false, "", 0, "/p.kvproj", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        AppState& s = GlobalAppState;
        s.projectPath = "/p.kvproj";
        s.unsavedPromptState = 1;
        s.quitAfterPrompt = c.quit;
        s.parkedOpenPath = c.parked;
        s.openThroughDialog = c.dialog;
        int closes = 0;
        std::string title, extension;
        // The close hook counts its calls, so "runs once" is checked as exactly one close.
        if (c.closeHook) s.platformHooks.closeWindow = [&closes] { ++closes; };
        if (c.openHook) {
            // Captures by reference, records the title and extension it was asked with, and
            // returns the case's chosen path.
            s.platformHooks.openFileDialog = [&](const std::string& t, const std::string& e) {
                title = t;
                extension = e;
                return c.chosen;
            };
        }
        RunPendingProjectAction();
        EXPECT_EQ(closes, c.closes);
        EXPECT_EQ(s.projectPath, c.projectPath);
        EXPECT_EQ(s.statusMessage, c.status);
        // Whatever the case, the quit flag and the parked path are cleared. The dialog flag and
        // the prompt survive only when there was no dialog to show.
        EXPECT_FALSE(s.quitAfterPrompt);
        EXPECT_TRUE(s.parkedOpenPath.empty());
        EXPECT_EQ(s.openThroughDialog, c.dialogFlagAfter);
        EXPECT_EQ(s.unsavedPromptState, c.dialogFlagAfter ? 1 : 0);
        if (c.openHook) {
            EXPECT_EQ(title, "Open Korvel Project");
            EXPECT_EQ(extension, "kvproj");
        }
    }
}

// While an export runs, a held open, new project or dialog open changes nothing, sets the busy
// status and keeps the prompt. The same call goes through once the export ends.
TEST_F(ProjectLife, AHeldBackOpenOrNewWaitsWhileBusyAndSaysSo) {
    const std::string path = WriteProject("Film/Film.kvproj", "file");
    struct Case {
        const char* name;
        std::string parked;
        bool dialog;
    };
    const Case cases[] = {{"parked open", path, false}, {"new project", "", false}, {"open through the dialog", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetGlobals();
        AppState& s = GlobalAppState;
        s.projectPath = "/p.kvproj";
        CurrentProject.events.resize(2);
        s.unsavedPromptState = 1;
        s.parkedOpenPath = c.parked;
        s.openThroughDialog = c.dialog;
        int dialogs = 0;
        // This dialog always returns the path, so a zero count proves the dialog was never shown
        // while busy.
        s.platformHooks.openFileDialog = [&](const std::string&, const std::string&) {
            ++dialogs;
            return path;
        };
        s.exportRunning.store(true);
        RunPendingProjectAction();
        EXPECT_EQ(s.statusMessage, kBusyEditStatus);
        EXPECT_EQ(s.projectPath, "/p.kvproj");
        EXPECT_EQ(CurrentProject.events.size(), 2u);
        EXPECT_EQ(dialogs, 0);
        EXPECT_EQ(s.unsavedPromptState, 1) << "the prompt stays for another try";
        EXPECT_EQ(s.parkedOpenPath, c.parked);
        EXPECT_EQ(s.openThroughDialog, c.dialog);
        // Once the export ends, the same answer goes through.
        s.exportRunning.store(false);
        RunPendingProjectAction();
        // The new-project case ends with an empty path; the other two end at the opened path.
        EXPECT_EQ(s.projectPath, c.parked.empty() && !c.dialog ? "" : path);
        EXPECT_EQ(s.unsavedPromptState, 0);
    }
}


// [SECTION] Memory across open and close

// The process's resident memory, read from /proc without the code under test.
std::size_t ResidentBytes() {
    // In statm the first field is total pages and the second is resident pages; multiplying by the
    // page size gives bytes.
    std::ifstream file("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    file >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A built project of long layers, opened, rendered as the open does, and
// closed ten times: each close gives the project's memory back to the
// system, so the empty project after it sits where it sat before any open.
TEST_F(ProjectLife, CloseGivesTheProjectsMemoryBack) {
    constexpr float kLayerSeconds = 1.0f;
    constexpr int kLayers = 400;
    const std::string sound = dir.file("tone.wav");
    ASSERT_TRUE(test::WriteSoundFile(sound, test::MakeSine(330.0, kLayerSeconds, 48000, 1, 0.3), 1, 48000));
    test::SavedProjectState file;
    file.description = "long layers";
    file.project.events.resize(1);
    file.project.events[0].duration = 30.0f;
    // All in the stream window: each is rendered into memory (about 80 MB
    // of samples, and the voices' own records).
    for (int k = 0; k < kLayers; ++k) {
        LayerResult layer;
        layer.id = k + 1;
        layer.eventIdx = 0;
        layer.filepath = sound;
        // The layers start 0.05 s apart, so the last starts at 19.95 s and ends at 20.95 s, inside
        // the 30 s event.
        layer.startTime = 0.05f * static_cast<float>(k);
        layer.duration = kLayerSeconds;
        layer.sourceDuration = kLayerSeconds;
        file.project.results.push_back(layer);
    }
    const std::string path = dir.file("long.kvproj");
    ASSERT_TRUE(file.Save(path));

    // A sanitizer's allocator holds freed memory in quarantine: there the
    // rounds run, but the process's memory says nothing.
    const bool measure = !test::UnderSanitizer();
    NewProject();
    const std::size_t empty = ResidentBytes();
    // 400 layers × 48000 samples × 4 bytes gives 76,800,000 bytes of rendered samples.
    const std::size_t held = kLayers * static_cast<std::size_t>(kLayerSeconds * 48000) * sizeof(float);
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        // Captures the open's console output so it does not flood the test log; the text is thrown
        // away.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(OpenProject(path));
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(CurrentProject.built);
        // Runs the rebuild directly, so all 400 voices are in memory before the measurement.
        RebuildCache(true);  // what the open starts as a job
        ASSERT_EQ(LivePlaybackEngine.voices.size(), static_cast<std::size_t>(kLayers));
        if (measure) {
            // Needs at least half of the held samples, about 38.4 MB, above the empty baseline.
            EXPECT_GE(ResidentBytes(), empty + held / 2) << "the project was in memory";
        }
        // The job is ended, because an active job would make the next round's OpenProject return
        // false.
        EndBackgroundJob(GlobalAppState.backgroundJob);
        NewProject();
        EXPECT_TRUE(LivePlaybackEngine.voices.empty());
        // Capacity is checked as well as emptiness, since clearing a vector keeps its buffer.
        EXPECT_EQ(LivePlaybackEngine.voices.capacity(), 0u);
        if (measure) {
            // Allows 10% above the baseline: with an empty baseline of 100 MB, up to 110 MB
            // passes.
            EXPECT_LE(ResidentBytes(), empty + empty / 10) << "before any open: " << empty;
        }
    }
}

}  // namespace
}  // namespace korvel
