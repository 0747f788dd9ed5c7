#include "playback/export_job.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/transport.h"
#include "library/decoded_source_cache.h"
#include "playback/export_thread.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

TEST(ExportRollback, ACallThatDoesNotCommitRemovesOnlyItsOwnWork) {
    test::TempDir dir;
    const fs::path made = dir.path() / "Clips";
    struct Case {
        const char* name;
        bool strangerInFolder;  // a file the call did not write
    };
    for (const Case& c : {Case{"the folder ends empty", false}, Case{"another file keeps the folder", true}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(made);
        ASSERT_TRUE(test::WriteBytes((made / "a.wav").string(), "earlier a"));
        if (c.strangerInFolder) {
            ASSERT_TRUE(test::WriteBytes((made / "other.txt").string(), "x"));
        }
        testing::internal::CaptureStdout();
        {
            ExportRollback rollback;
            rollback.AddFolder(made.string());
            for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
                const std::string final = (made / name).string();
                const std::string temporary = ExportRollback::TemporaryPath(final);
                ASSERT_TRUE(test::WriteBytes(temporary, "new"));
                rollback.AddFile(temporary, final);
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Export] Rollback: removed 3 files\n");
        if (c.strangerInFolder) {
            EXPECT_EQ(test::ReadBytes((made / "a.wav").string()), "earlier a") << "an earlier export is kept";
            EXPECT_TRUE(fs::exists(made / "other.txt"));
            EXPECT_FALSE(fs::exists(made / "b.wav"));
            fs::remove_all(made);
        } else {
            // The earlier a.wav counts as another file: only an empty folder goes.
            EXPECT_TRUE(fs::exists(made / "a.wav"));
            fs::remove(made / "a.wav");
        }
    }

    // Committed: every file moves into place, replacing what was there.
    fs::create_directories(made);
    ASSERT_TRUE(test::WriteBytes((made / "a.wav").string(), "earlier a"));
    testing::internal::CaptureStdout();
    {
        ExportRollback rollback;
        const std::string final = (made / "a.wav").string();
        ASSERT_TRUE(test::WriteBytes(ExportRollback::TemporaryPath(final), "new a"));
        rollback.AddFile(ExportRollback::TemporaryPath(final), final);
        EXPECT_TRUE(rollback.Commit());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(test::ReadBytes((made / "a.wav").string()), "new a");
    EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(ExportRollback, AMoveThatFailsTakesBackEveryFileAlreadyMoved) {
    test::TempDir dir;
    const fs::path made = dir.path() / "Out";
    ASSERT_TRUE(test::WriteBytes((made / "a.wav").string(), "earlier a"));
    ASSERT_TRUE(test::WriteBytes((made / "c.wav" / "keep").string(), "x"));  // in the way
    testing::internal::CaptureStdout();
    {
        ExportRollback rollback;
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
            const std::string final = (made / name).string();
            ASSERT_TRUE(test::WriteBytes(ExportRollback::TemporaryPath(final), "new"));
            rollback.AddFile(ExportRollback::TemporaryPath(final), final);
        }
        EXPECT_FALSE(rollback.Commit());
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Export] Could not move " + (made / "c.wav").string() + " into place"), std::string::npos)
        << log;
    EXPECT_EQ(test::ReadBytes((made / "a.wav").string()), "earlier a") << "the earlier file is back";
    EXPECT_FALSE(fs::exists(made / "b.wav"));
    EXPECT_FALSE(fs::exists(made / "d.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 2) << "a.wav and c.wav only";
}

// A pipe, or a link to a pipe or a device, under one final name: nothing is
// moved (the earlier files stay as they were), the node is left as it was,
// and the commit never waits on the pipe.
TEST(ExportRollback, AFinalNameThatIsNoRegularFileFailsTheCommitBeforeAnyMove) {
    for (const test::SpecialTarget& special : test::SpecialTargets()) {
        SCOPED_TRACE(special.name);
        test::TempDir dir;
        const fs::path made = dir.path() / "Out";
        ASSERT_TRUE(test::WriteBytes((made / "a.wav").string(), "earlier a"));
        const std::string blocked = (made / "b.wav").string();
        ASSERT_TRUE(test::MakeSpecialTarget(special.kind, blocked, dir.file("side")));
        const test::ChildOutcome outcome = test::RunInChildWithin(
            [&] {
                if (!std::freopen("/dev/null", "w", stdout)) return 10;
                ExportRollback rollback;
                for (const char* name : {"a.wav", "b.wav"}) {
                    const std::string final = (made / name).string();
                    if (!test::WriteBytes(ExportRollback::TemporaryPath(final), "new")) return 11;
                    rollback.AddFile(ExportRollback::TemporaryPath(final), final);
                }
                return rollback.Commit() ? 1 : 0;
            },
            5);
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << " (SIGALRM: it blocked)";
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(test::ReadBytes((made / "a.wav").string()), "earlier a");
        EXPECT_TRUE(test::SpecialTargetUntouched(special.kind, blocked));
        EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 2) << "no temporary left";
    }
}

TEST(ExportJob, TheReverbStemGoesWithTheFirstKindAfterTheMixdown) {
    struct Case {
        const char* name;
        bool mix, stems, tracks, clips, reverbStem;
        std::int32_t kind;
    };
    const Case cases[] = {
        {"mixdown and tracks: the tracks call", true, false, true, false, true, 2},
        {"mixdown alone: none", true, false, false, false, true, -1},
        {"stems and clips: the stems call", false, true, false, true, true, 1},
        {"clips alone", false, false, false, true, true, 3},
        {"not asked for", true, true, true, true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRequest request;
        request.exportSettings.exportFormatWAV = true;
        request.exportSettings.exportWavMixdown = c.mix;
        request.exportSettings.exportWavStems = c.stems;
        request.exportSettings.exportReverbStem = false;
        request.exportSettings.exportWavTracks = c.tracks;
        request.exportSettings.exportWavClips = c.clips;
        request.exportSettings.exportReverbStem = c.reverbStem;
        EXPECT_EQ(ReverbStemKind(request), c.kind);
    }
}

TEST(ExportJob, LoudnessIndexNormalisesOnlyTheMixdown) {
    struct Case {
        std::int32_t index;
        ExportWavKind kind;
        bool normalize;
        float target;
    };
    const Case cases[] = {
        {0, ExportWavKind::Mix, false, -16.0f},   {1, ExportWavKind::Mix, true, -14.0f},
        {2, ExportWavKind::Mix, true, -16.0f},    {3, ExportWavKind::Mix, true, -18.0f},
        {4, ExportWavKind::Mix, true, -23.0f},    {9, ExportWavKind::Mix, true, -23.0f},
        {-3, ExportWavKind::Mix, false, -16.0f},  {1, ExportWavKind::Stems, false, -16.0f},
        {4, ExportWavKind::Tracks, false, -16.0f}, {4, ExportWavKind::Clips, false, -16.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        float target = -16.0f;
        EXPECT_EQ(ExportLoudnessTarget(c.index, c.kind, target), c.normalize);
        EXPECT_EQ(target, c.target);
    }
}

TEST(ExportJob, FinalTexts) {
    using K = ExportWavKind;
    struct Case {
        std::int32_t count;
        bool aafFailed;
        std::vector<K> rolledBack;
        const char* text;
        bool kindWroteNothing = false;
        std::int32_t clipsLeftOut = 0;
    };
    const std::vector<Case> cases = {
        {1, false, {}, "Export complete \u2014 1 file"},
        {0, false, {}, "Export complete \u2014 0 files"},
        {2, true, {}, "AAF export FAILED \u2014 2 WAVs written"},
        {1, true, {}, "AAF export FAILED \u2014 1 WAV written"},
        {0, false, {K::Mix, K::Clips}, "Export FAILED \u2014 0 files (rolled back: mixdown, clips)"},
        {2, false, {K::Stems}, "Export FAILED \u2014 2 files (rolled back: stems)"},
        {1, false, {}, "Export FAILED \u2014 1 file", true},
        {0, true, {K::Clips}, "AAF export FAILED \u2014 0 WAVs written (rolled back: clips)"},
        {1, false, {}, "Export incomplete \u2014 1 file, 1 clip left out", false, 1},
        {3, false, {}, "Export incomplete \u2014 3 files, 12 clips left out", false, 12},
        {2, false, {K::Mix}, "Export FAILED \u2014 2 files, 3 clips left out (rolled back: mixdown)", false, 3},
        {0, true, {}, "AAF export FAILED \u2014 0 WAVs written", false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExportFinalText(c.count, c.aafFailed, c.rolledBack, c.kindWroteNothing, c.clipsLeftOut), c.text);
    }
    const std::string longest = ExportFinalText(2147483647, true, {K::Mix, K::Stems, K::Tracks, K::Clips});
    const std::string longestPartial =
        ExportFinalText(2147483647, false, {K::Mix, K::Stems, K::Tracks, K::Clips}, false, 2147483647);
    EXPECT_LT(longestPartial.size(), sizeof GlobalAppState.exportStatus) << "fits the status text";
    EXPECT_LT(longest.size(), sizeof GlobalAppState.exportStatus) << "fits the status text";
}

// A request for a mixdown named Cue into `out`, without a reverb stem.
ExportRequest MixdownRequest(const std::string& out, float seconds) {
    ExportRequest request;
    request.outputFolder = out;
    request.baseName = "Cue";
    request.exportSettings.exportFormatAAF = false;
    request.exportSettings.exportFormatWAV = true;
    request.exportSettings.exportWavMixdown = true;
    request.exportSettings.exportReverbStem = false;
    request.sampleRate = kRate;
    request.totalDuration = seconds;
    request.groupNames = {"BG", "FX A", "FX B"};
    return request;
}

// The live engine and project hold one voice; each test's request runs the
// whole job on this thread.
class ExportJobRun : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        PrepareVoices(LivePlaybackEngine, kRate, 4);
        for (const char* name : std::initializer_list<const char*>{"Door", "Step", "Wind", nullptr, "Tail"}) {
            LayerResult layer;
            layer.id = static_cast<std::int32_t>(CurrentProject.results.size()) + 1;
            layer.name = name != nullptr ? name : std::string(300, 'x');  // a name too long for a file
            layer.startTime = 1.0f;
            layer.duration = 0.5f;
            CurrentProject.results.push_back(layer);
            Voice voice;
            voice.resultId = layer.id;
            voice.frameCount = kRate / 2;
            voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
            voice.startTime = 1.0f;
            voice.duration = 0.5f;
            AppendVoice(LivePlaybackEngine, std::move(voice), 0.04f, 0.05f);
        }
        LivePlaybackEngine.ready.store(true);
        GlobalAppState.exportDone.store(false);
    }
    void TearDown() override {
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        CurrentProject = Project{};
        GlobalAppState.exportDone.store(false);
        GlobalAppState.exportRunning.store(false);
    }
};

TEST_F(ExportJobRun, FailedKindsAreNamedAndTheJobStillEnds) {
    test::TempDir dir;
    const std::string file = dir.file("a-file");
    ASSERT_TRUE(test::WriteBytes(file, "x"));
    struct Case {
        const char* name;
        std::string out;
        bool mix, clips, aaf;
        const char* status;
        bool stems = false;
        bool ready = true;
    };
    // A folder named like the mixdown is in the way of its move.
    ASSERT_TRUE(test::WriteBytes(dir.file("Blocked/Cue.wav/keep"), "x"));
    const Case cases[] = {
        {"a file where the output folder should be", file, true, true, false,
         "Export FAILED \u2014 0 files (rolled back: mixdown, clips)"},
        {"the fourth clip refused, the mixdown kept", dir.file("Out"), true, true, false,
         "Export FAILED \u2014 1 file (rolled back: clips)"},
        {"a folder in the way of the mixdown, the stem kept", dir.file("Blocked"), true, false, false,
         "Export FAILED \u2014 1 file (rolled back: mixdown)", true},
        {"an AAF that cannot be written", dir.file("Aaf"), true, false, true,
         "AAF export FAILED \u2014 1 WAV written"},
        {"nothing asked for", dir.file("None"), false, false, false, "Export complete \u2014 0 files"},
        {"the engine holds nothing", dir.file("Empty"), true, false, false,
         "Export FAILED \u2014 nothing to export", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportRequest request;
        request.outputFolder = c.out;
        request.baseName = "Cue";
        request.exportSettings.exportFormatAAF = c.aaf;
        request.exportSettings.exportFormatWAV = true;
        request.exportSettings.exportWavMixdown = c.mix;
        request.exportSettings.exportWavClips = c.clips;
        request.exportSettings.exportWavStems = c.stems;
        request.exportSettings.exportReverbStem = false;
        request.sampleRate = kRate;
        request.totalDuration = 3.0f;
        GlobalAppState.exportDone.store(false);
        LivePlaybackEngine.ready.store(c.ready);
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Out" / "Clips")) << "the failed clips call took its folder with it";
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "Cue.wav")) << "an earlier kind's file stays";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Blocked"), fs::directory_iterator()), 2)
        << "the folder in the way and the one stem, nothing else";
    EXPECT_FALSE(fs::exists(dir.path() / "Empty")) << "nothing to export makes no folder";
}

// A stand-in AAF step that stages its file as the real one does, then finds
// the export asked to stop.
bool StageAafThenStop(const ExportRequest& request, const ExportMix&, std::int32_t*) {
    const std::string final = request.outputFolder + "/" + request.baseName + ".aaf";
    const std::string temporary = ExportRollback::TemporaryPath(final);
    if (request.commitInto == nullptr || request.counters == nullptr || !test::WriteBytes(temporary, "aaf"))
        return false;
    request.commitInto->AddFile(temporary, final);
    request.counters->stop.store(true);
    return true;
}

// A stop takes back every step of the export, also the ones already done,
// and leaves an earlier export of the same names as it was; an export left
// to run counts all of its work.
TEST_F(ExportJobRun, AStoppedExportLeavesNothingBehind) {
    const ExportAafFn savedAaf = ExportAafHandler;
    struct Case {
        const char* name;
        bool aaf;
        bool stopAtStart;
        const char* status;
        std::size_t beside;  // files beside the earlier export's
    };
    const Case cases[] = {
        {"stopped after the AAF step was written", true, false, kExportStoppedText, 0},
        {"stopped while the mixdown mixes", false, true, kExportStoppedText, 0},
        {"not stopped", false, false, "Export complete \u2014 2 files", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ASSERT_TRUE(test::WriteBytes(dir.file("Out/Cue.wav"), "an earlier export"));
        ExportAafHandler = StageAafThenStop;
        ExportRequest request;
        request.outputFolder = dir.file("Out");
        request.baseName = "Cue";
        request.exportSettings.exportFormatAAF = c.aaf;
        request.exportSettings.exportFormatWAV = true;
        request.exportSettings.exportWavMixdown = true;
        request.exportSettings.exportWavStems = true;
        request.exportSettings.exportReverbStem = false;
        request.sampleRate = kRate;
        request.totalDuration = 3.0f;
        ExportCounters& counters = GlobalAppState.exportCounters;
        counters.voicesMixed.store(0);
        counters.filesWritten.store(0);
        counters.stop.store(c.stopAtStart);
        GlobalAppState.exportDone.store(false);
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        ExportAafHandler = savedAaf;
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path() / "Out"))
            if (entry.path().filename() != "Cue.wav") left.push_back(entry.path().filename().string());
        EXPECT_EQ(left.size(), c.beside) << (left.empty() ? "" : left[0]);
        const bool replaced = !c.stopAtStart && !c.aaf;
        EXPECT_EQ(test::ReadBytes(dir.file("Out/Cue.wav")) == "an earlier export", !replaced);
        if (!c.aaf && !c.stopAtStart) {
            EXPECT_EQ(counters.voicesMixed.load(), counters.voicesTotal.load()) << "the bar ends full";
            EXPECT_EQ(counters.voicesTotal.load(), 2 * 5) << "two kinds over five voices";
            EXPECT_EQ(counters.filesWritten.load(), 2);
        }
    }
    GlobalAppState.exportCounters.stop.store(false);
}

// A killed export's hidden temporaries go when the next export starts;
// those of a process still running stay.
TEST_F(ExportJobRun, AnExportRemovesTheTemporariesOfDeadExports) {
    test::TempDir dir;
    const pid_t dead = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(dead).exited);
    const std::string deadTag = "." + std::to_string(dead) + ".export-tmp";
    const std::vector<std::string> stale = {
        dir.file("Out/.Cue.wav" + deadTag),
        dir.file("Out/Clips/.Cue - Door.wav" + deadTag),
        dir.file("Out/Cue/Audio Files/.FX A1_000_door.wav" + deadTag + ".tmp-" + std::to_string(dead) + "-3"),
    };
    const std::vector<std::string> kept = {
        dir.file("Out/.Other.wav.1.export-tmp"),  // the init process runs
        dir.file("Out/Cue.wav" + deadTag),          // not hidden: not ours
        dir.file("Out/.notes.x1.export-tmp"),      // no process id
    };
    for (const std::string& path : stale) ASSERT_TRUE(test::WriteBytes(path, "left by a kill"));
    for (const std::string& path : kept) ASSERT_TRUE(test::WriteBytes(path, "x"));
    ExportRequest request;
    request.outputFolder = dir.file("Out");
    request.baseName = "Cue";
    request.exportSettings.exportFormatAAF = false;
    request.exportSettings.exportFormatWAV = false;
    request.sampleRate = kRate;
    request.totalDuration = 3.0f;
    testing::internal::CaptureStdout();
    RunExportJob(request, TakeExportMix(LivePlaybackEngine));
    testing::internal::GetCapturedStdout();
    for (const std::string& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// A file system whose renameat2 knows no RENAME_NOREPLACE (exFAT, FAT, some
// network shares).
int RenameWithoutNoReplace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

// A commit sets an earlier export's file aside under its temporary's name
// with ".old" while the new file moves in; where the drive has no hard links
// (FAT, exFAT) a kill between the two moves leaves the earlier export only
// there. The next export's sweep puts it back instead of deleting it, with
// or without a rename that refuses to replace, and drops it once the killed
// export's newer file stands in its place.
TEST(ExportSweep, AnEarlierExportSetAsideByAKilledCommitIsRestoredNotSwept) {
    const pid_t dead = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(dead).exited);
    const std::string deadTag = "." + std::to_string(dead) + ".export-tmp";
    enum class Final { Missing, SameFile, NewerFile, OlderFile, Folder };
    struct Case {
        const char* name;
        const char* folder;  // where the export wrote, under the output folder
        const char* finalName;
        std::string asideTag;  // the killed export's tag
        Final final;
        bool asideStays;
        const char* finalHolds;  // afterwards
    };
    const Case cases[] = {
        {"the final name is missing", "", "Cue.wav", deadTag, Final::Missing, false, "earlier"},
        {"in a kind's folder", "Clips", "Cue - Door.wav", deadTag, Final::Missing, false, "earlier"},
        {"among the AAF's sources", "Cue/Audio Files", "FX A1_000_door.wav", deadTag, Final::Missing, false,
         "earlier"},
        {"a second link of the final file", "", "Cue.wav", deadTag, Final::SameFile, false, "earlier"},
        {"beside the killed export's newer file", "", "Cue.wav", deadTag, Final::NewerFile, false, "newer"},
        {"beside an older file", "", "Cue.wav", deadTag, Final::OlderFile, true, "older"},
        {"beside a folder of the final name", "", "Cue.wav", deadTag, Final::Folder, true, ""},
        {"an export still running", "", "Cue.wav", ".1.export-tmp", Final::Missing, true, ""},
    };
    for (const bool noReplaceFlag : {true, false}) {
        SetRenameNoReplaceForTests(noReplaceFlag ? nullptr : RenameWithoutNoReplace);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (noReplaceFlag ? "" : ", without RENAME_NOREPLACE"));
            test::TempDir dir;
            const fs::path folder = dir.path() / "Out" / c.folder;
            const fs::path final = folder / c.finalName;
            const fs::path aside = folder / ("." + std::string(c.finalName) + c.asideTag + ".old");
            const fs::path unfinished = folder / ("." + std::string(c.finalName) + deadTag);
            ASSERT_TRUE(test::WriteBytes(aside.string(), "earlier"));
            ASSERT_TRUE(test::WriteBytes(unfinished.string(), "half written"));
            const fs::file_time_type earlier = fs::last_write_time(aside);
            if (c.final == Final::SameFile) fs::create_hard_link(aside, final);
            if (c.final == Final::NewerFile) {
                ASSERT_TRUE(test::WriteBytes(final.string(), "newer"));
                fs::last_write_time(final, earlier + std::chrono::seconds(5));
            }
            if (c.final == Final::OlderFile) {
                ASSERT_TRUE(test::WriteBytes(final.string(), "older"));
                fs::last_write_time(final, earlier - std::chrono::hours(1));
            }
            if (c.final == Final::Folder) fs::create_directories(final);

            RemoveStaleExportTemporaries((dir.path() / "Out").string());
            EXPECT_EQ(fs::exists(aside), c.asideStays);
            EXPECT_EQ(fs::is_regular_file(final) ? test::ReadBytes(final.string()) : "", c.finalHolds);
            EXPECT_FALSE(fs::exists(unfinished)) << "a temporary that never held a finished export goes";
        }
    }
    SetRenameNoReplaceForTests(nullptr);
}

// Exports killed at their commits leave no hidden copies for ever: the next
// export of the folder removes the aside its newer file superseded.
TEST_F(ExportJobRun, NoAsideIsLeftAfterTheNextExport) {
    test::TempDir dir;
    const pid_t dead = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(dead).exited);
    const fs::path out = dir.path() / "Out";
    const fs::path aside = out / (".Cue.wav." + std::to_string(dead) + ".export-tmp.old");
    ASSERT_TRUE(test::WriteBytes(aside.string(), "earlier"));
    ASSERT_TRUE(test::WriteBytes((out / "Cue.wav").string(), "killed export's"));
    fs::last_write_time(out / "Cue.wav", fs::last_write_time(aside) + std::chrono::seconds(5));

    const ExportRequest request = MixdownRequest(out.string(), 3.0f);
    for (int run = 0; run < 2; ++run) {
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ExportStatusText(GlobalAppState), "Export complete \u2014 1 file");
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".old")) << entry.path();
        EXPECT_EQ(test::ReadBytes((out / "Cue.wav").string()).substr(0, 4), "RIFF");
    }
}

// Streaming releases the voices of layers far from the playhead; when their
// sources have moved since and nothing holds their decoded audio, the
// export's reload gives only silence. Those are clips left out of the AAF
// and of the WAV files, each named in the log, and the export is not called
// complete.
TEST(ExportJobSources, LayersWhoseSourcesFailToLoadAreLeftOutAndTheStatusSaysSo) {
    struct Case {
        const char* name;
        bool aaf, wav;
        const char* status;
    };
    const Case cases[] = {
        {"AAF", true, false, "Export incomplete \u2014 1 file, 2 clips left out"},
        {"WAV mixdown and clips", false, true, "Export incomplete \u2014 2 files, 2 clips left out"},
        {"AAF and WAV", true, true, "Export incomplete \u2014 3 files, 2 clips left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        CurrentProject = Project{};
        PlaybackEngine& engine = LivePlaybackEngine;
        PrepareVoices(engine, kRate, 4);
        const float window = engine.streamWindowSeconds;
        engine.streamWindowSeconds = 1.0f;
        struct Part {
            const char* name;
            float start;
        };
        const Part parts[] = {{"door", 0.5f}, {"rain", 4.0f}, {"wind", 5.0f}};
        std::vector<std::string> sources;
        fs::create_directories(dir.path() / "library");
        for (const Part& part : parts) {
            const std::string source = dir.file(std::string("library/") + part.name + ".wav");
            ASSERT_TRUE(test::WriteSoundFile(source, test::MakeSine(440.0, 1.0, kRate), 1, kRate));
            sources.push_back(source);
            LayerResult layer;
            layer.id = static_cast<std::int32_t>(CurrentProject.results.size()) + 1;
            layer.name = part.name;
            layer.filepath = source;
            layer.startTime = part.start;
            layer.duration = 0.5f;
            layer.sourceDuration = 0.5f;
            layer.eventIdx = -1;
            layer.group = 1;
            layer.track = layer.groupTrack = static_cast<std::int32_t>(CurrentProject.results.size());
            CurrentProject.results.push_back(layer);
            Voice voice;
            voice.resultId = layer.id;
            voice.resultIndex = static_cast<std::int32_t>(CurrentProject.results.size()) - 1;
            voice.group = 1;
            voice.startTime = part.start;
            voice.duration = 0.5f;
            voice.frameCount = kRate / 2;
            voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
            AppendVoice(engine, std::move(voice), 0.01f, 0.05f);
        }
        engine.ready.store(true);
        engine.position.store(0);
        StreamVoicesNearPlayhead(engine, CurrentProject.results.data(),
                                 static_cast<std::int32_t>(CurrentProject.results.size()));
        ASSERT_FALSE(engine.voices[0].unloaded);
        ASSERT_TRUE(engine.voices[1].unloaded && engine.voices[2].unloaded) << "far voices released";
        fs::create_directories(dir.path() / "moved");
        for (std::size_t k = 1; k < sources.size(); ++k)
            fs::rename(sources[k], dir.path() / "moved" / fs::path(sources[k]).filename());
        ClearDecodedSourceCache();

        ExportRequest request = MixdownRequest(dir.file("out"), 6.0f);
        request.exportSettings.exportFormatAAF = c.aaf;
        request.exportSettings.exportFormatWAV = c.wav;
        request.exportSettings.exportWavClips = true;
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(engine));
        const std::string lines = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
        const fs::path out = dir.path() / "out";
        if (c.aaf) {
            for (const char* file : {"FX A2_001_rain.wav", "FX A3_002_wind.wav"}) {
                EXPECT_NE(lines.find(std::string("[AAF] left out '") + file + "': its source could not be read\n"),
                          std::string::npos)
                    << lines;
                EXPECT_FALSE(fs::exists(out / "Cue" / "Audio Files" / file)) << "no silent essence";
            }
            EXPECT_TRUE(fs::exists(out / "Cue" / "Audio Files" / "FX A1_000_door.wav"));
        }
        if (c.wav) {
            for (std::size_t k = 1; k < sources.size(); ++k) {
                const std::string name = parts[k].name;
                EXPECT_NE(lines.find("[Export] left out '" + name + "' from the WAV files: its source '" + sources[k] +
                                     "' could not be read\n"),
                          std::string::npos)
                    << lines;
                EXPECT_FALSE(fs::exists(out / "Clips" / ("Cue - " + name + ".wav"))) << "no silent clip file";
            }
            EXPECT_TRUE(fs::exists(out / "Clips" / "Cue - door.wav"));
        }
        engine.streamWindowSeconds = window;
        PrepareVoices(engine, kRate, 0);
        CurrentProject = Project{};
        GlobalAppState.exportDone.store(false);
    }
}

TEST_F(ExportJobRun, StartingRunsTheJobOnItsOwnThreadAndOneAtATime) {
    test::TempDir dir;
    const ExportRequest request = MixdownRequest(dir.file("Out"), 3.0f);
    int completions = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(StartExport(request, [&] { ++completions; }));
    EXPECT_TRUE(GlobalAppState.exportRunning.load());
    EXPECT_FALSE(StartExport(request, nullptr)) << "one export at a time";
    for (int i = 0; i < 5000 && !GlobalAppState.exportDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    JoinExportThread(GlobalAppState.exportThread);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(GlobalAppState.exportDone.load());
    EXPECT_EQ(ExportStatusText(GlobalAppState), "Export complete \u2014 1 file");
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "Cue.wav"));
    EXPECT_EQ(completions, 0) << "the frame's upkeep runs the completion";
    GlobalAppState.exportCompleteCallback = nullptr;
}

// The mixer tab moves the master and group faders while the export thread
// mixes. The export mixes at the gains it started with, which the UI thread
// took as it started; it never reads the live faders. CI runs this under
// ThreadSanitizer.
TEST_F(ExportJobRun, FadersMovedDuringAnExportLeaveItsMixAsStarted) {
    PlaybackEngine& engine = LivePlaybackEngine;
    for (std::size_t k = 0; k < engine.voices.size(); ++k) engine.voices[k].group = static_cast<std::int32_t>(k % 3);
    const std::array<float, kTrackGroupCount> groupGain = {0.5f, 0.9f, 0.7f};
    SetMasterGain(engine, 0.8f);
    engine.groupGain = groupGain;
    PublishMixerSettings(engine);

    test::TempDir dir;
    ExportRequest request;
    request.baseName = "Cue";
    request.exportSettings.exportFormatAAF = false;
    request.exportSettings.exportFormatWAV = true;
    request.exportSettings.exportWavMixdown = true;
    request.exportSettings.exportWavStems = true;
    request.exportSettings.exportReverbStem = false;
    request.sampleRate = kRate;
    request.totalDuration = 3.0f;
    testing::internal::CaptureStdout();
    // The same export with the faders still, for reference.
    request.outputFolder = dir.file("Still");
    RunExportJob(request, TakeExportMix(engine));
    GlobalAppState.exportDone.store(false);

    request.outputFolder = dir.file("Moved");
    ASSERT_TRUE(StartExport(request, nullptr));
    float gain = 0.1f;
    int moves = 0;
    do {
        SetMasterGain(engine, gain);
        for (float& g : engine.groupGain) g = 1.5f - gain;
        PublishMixerSettings(engine);
        gain = gain > 1.4f ? 0.1f : gain + 0.05f;
        ++moves;
    } while (!GlobalAppState.exportDone.load(std::memory_order_acquire));
    JoinExportThread(GlobalAppState.exportThread);
    testing::internal::GetCapturedStdout();
    SetMasterGain(engine, 1.0f);
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    PublishMixerSettings(engine);
    EXPECT_GT(moves, 0);

    // The mixdown and the three group stems, each as the still faders made it.
    int compared = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "Still")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::vector<float> still = test::ReadSoundFile(entry.path().string());
        const std::vector<float> moved = test::ReadSoundFile((dir.path() / "Moved" / name).string());
        ASSERT_FALSE(still.empty());
        EXPECT_EQ(moved, still);
        ++compared;
    }
    EXPECT_EQ(compared, 4);
}

TEST(ExportThread, RunsItsBodyOnAnEightMebibyteStack) {
    ExportThread thread;
    std::atomic<std::size_t> stack{0};
    ASSERT_TRUE(StartExportThread(thread, [&] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stack.store(size);
    }));
    EXPECT_TRUE(thread.running.load());
    JoinExportThread(thread);
    EXPECT_FALSE(thread.running.load());
    EXPECT_FALSE(thread.joinable);
    EXPECT_GE(stack.load(), kExportThreadStackBytes);
    JoinExportThread(thread);  // nothing left to join
}

}  // namespace
}  // namespace korvel
