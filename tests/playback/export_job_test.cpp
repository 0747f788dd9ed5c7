#include "playback/export_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/transport.h"
#include "library/decoded_source_cache.h"
#include "playback/export_thread.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/child_process.h"
#include "support/full_disk.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
constexpr int kRate = 48000;
// What an export named Cue wrote, kept beside its files.
constexpr const char* kManifest = ".Cue.export-manifest";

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
        std::vector<std::string> notes = {};
    };
    const std::string tooLong(120, 'x');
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
        {1, false, {}, "Export complete \u2014 1 file; -18.7 LUFS, target -14 not reached: the limiter holds", false, 0,
         {"-18.7 LUFS, target -14 not reached: the limiter holds"}},
        {0, false, {K::Mix}, "Export FAILED \u2014 0 files (rolled back: mixdown); Mixdown 83:40 longer than one hour", false,
         0, {"Mixdown 83:40 longer than one hour"}},
        {2, false, {}, "Export complete \u2014 2 files; 12 samples clipped in 2 files", false, 0,
         {"12 samples clipped in 2 files", tooLong}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExportFinalText(c.count, c.aafFailed, c.rolledBack, c.kindWroteNothing, c.clipsLeftOut, c.notes),
                  c.text);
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
        for (const char* name : std::initializer_list<const char*>{"Door", "Step", "Wind", "Long", "Tail"}) {
            // The fourth clip's file is larger than a full disk takes.
            const float seconds = std::string_view(name) == "Long" ? 5.0f : 0.5f;
            LayerResult layer;
            layer.id = static_cast<std::int32_t>(CurrentProject.results.size()) + 1;
            layer.name = name;
            layer.startTime = 1.0f;
            layer.duration = seconds;
            CurrentProject.results.push_back(layer);
            Voice voice;
            voice.resultId = layer.id;
            voice.frameCount = static_cast<std::int32_t>(seconds * kRate);
            voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
            voice.startTime = 1.0f;
            voice.duration = seconds;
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
        bool fullDisk = false;
    };
    // A folder named like the mixdown is in the way of its move.
    ASSERT_TRUE(test::WriteBytes(dir.file("Blocked/Cue.wav/keep"), "x"));
    // Takes the mixdown but not every clip.
    const test::FullDisk disk(1024 * 1024);
    const Case cases[] = {
        {"a file where the output folder should be", file, true, true, false,
         "Export FAILED \u2014 0 files (rolled back: mixdown, clips)"},
        {"the fourth clip refused, the mixdown kept", disk.file("Out"), true, true, false,
         "Export FAILED \u2014 1 file (rolled back: clips)", false, true, true},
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
        if (c.fullDisk) {
            // The job runs where the disk fills; its outcome comes back as bits.
            const int failed = disk.Run([&] {
                testing::internal::CaptureStdout();
                RunExportJob(request, TakeExportMix(LivePlaybackEngine));
                testing::internal::GetCapturedStdout();
                return (GlobalAppState.exportDone.load() ? 0 : 1) |
                       (ExportStatusText(GlobalAppState) == c.status ? 0 : 2);
            });
            EXPECT_EQ(failed, 0) << "1: not done, 2: another status";
            continue;
        }
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
    }
    EXPECT_FALSE(fs::exists(disk.path() / "Out" / "Clips")) << "the failed clips call took its folder with it";
    EXPECT_TRUE(fs::exists(disk.path() / "Out" / "Cue.wav")) << "an earlier kind's file stays";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Blocked"), fs::directory_iterator()), 3)
        << "the folder in the way, the one stem and the list of what the export wrote, nothing else";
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
        // Lines of the log: one rollback for the whole export, and "written"
        // only for files that were moved into place.
        std::size_t rollbackLines;
        std::size_t writtenLines;
    };
    const Case cases[] = {
        {"stopped after the AAF step was written", true, false, kExportStoppedText, 0, 1, 0},
        {"stopped while the mixdown mixes", false, true, kExportStoppedText, 0, 0, 0},
        {"not stopped", false, false, "Export complete \u2014 2 files", 1, 0, 2},
    };
    const auto count = [](const std::string& log, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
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
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(log, "Rollback: removed"), c.rollbackLines) << log;
        EXPECT_EQ(count(log, "[ExportWAV] Mixdown written to ") + count(log, " stems written to "), c.writtenLines)
            << log;
        ExportAafHandler = savedAaf;
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        EXPECT_EQ(ExportStatusText(GlobalAppState), c.status);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path() / "Out"))
            if (entry.path().filename() != "Cue.wav" && entry.path().filename() != kManifest)
                left.push_back(entry.path().filename().string());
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

// Why an export fell short reaches the final status, not only the log:
// stems that clip (they carry no limiter) and a mixdown past an hour.
TEST_F(ExportJobRun, ReasonsAnExportFellShortReachTheFinalStatus) {
    LivePlaybackEngine.voices[3].muted = true;  // its name is too long for a clip file
    struct Case {
        const char* name;
        float level;  // of every voice
        float seconds;
        bool stems;
        const char* status;
    };
    const Case cases[] = {
        {"stems that clip", 4.0f, 3.0f, true, "samples clipped in Cue - "},
        {"a mixdown of 61:40", 0.1f, 3700.0f, false,
         "(rolled back: mixdown); Mixdown 61:40 longer than one hour: set a work area"},
        {"neither", 0.1f, 3.0f, true, "Export complete \u2014 2 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (Voice& voice : LivePlaybackEngine.voices) std::fill(voice.samplesL.begin(), voice.samplesL.end(), c.level);
        ExportRequest request = MixdownRequest(dir.file("Out"), c.seconds);
        request.exportSettings.exportWavStems = c.stems;
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        const std::string log = testing::internal::GetCapturedStdout();
        const std::string status = ExportStatusText(GlobalAppState);
        EXPECT_NE(status.find(c.status), std::string::npos) << status << "\n" << log;
        const std::size_t note = status.find("; ");
        if (note != std::string::npos) {
            EXPECT_NE(log.find(status.substr(note + 2)), std::string::npos) << "the log says it too:\n" << log;
        } else {
            EXPECT_EQ(status, c.status);
        }
    }
}

// A folder that takes no new files fails the export at once, with the reason
// in the log and the status. Root writes anywhere: the export runs as nobody.
TEST_F(ExportJobRun, AReadOnlyFolderFailsTheExportWithItsReason) {
    test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* folder : {"ReadOnly", "ReadOnly/Earlier"}) {
        fs::create_directories(dir.path() / folder);
        fs::permissions(dir.path() / folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                 fs::perms::group_read | fs::perms::others_read);
    }
    ASSERT_TRUE(test::WriteBytes(dir.file("ReadOnly/Cue.wav"), "earlier"));
    for (const char* out : {"ReadOnly", "ReadOnly/New/Deeper"}) {
        SCOPED_TRACE(out);
        ExportRequest request = MixdownRequest(dir.file(out), 3.0f);
        const test::ChildOutcome outcome = test::RunInChild([&request] {
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
            testing::internal::CaptureStdout();
            RunExportJob(request, TakeExportMix(LivePlaybackEngine));
            const std::string log = testing::internal::GetCapturedStdout();
            if (log.find("[Export] Cannot write to ") == std::string::npos) return 4;
            if (log.find(std::strerror(EACCES)) == std::string::npos) return 5;
            return ExportStatusText(GlobalAppState) == kReadOnlyFolderText ? 0 : 6;
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitCode, 0) << "3: no user to run as, 4: no log line, 5: no reason, 6: another status";
    }
    EXPECT_EQ(test::ReadBytes(dir.file("ReadOnly/Cue.wav")), "earlier");
}

// The CPU seconds a thread has worked: the work an export does, however
// busy the machine.
double ThreadCpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A stop asked for once the mixdown's voices are mixed lands in the long
// passes after them (the reverb tail, the loudness passes, the limiter, the
// file writes and the stems): the export ends after a small part of the
// work those passes take when it runs on.
TEST_F(ExportJobRun, AStopDuringTheLongPassesActsWithinASmallPartOfTheirWork) {
    LivePlaybackEngine.voices[3].muted = true;  // its name is too long for a clip file
    GlobalAppState.exportWavLUFSIndex = 1;      // -14 LUFS: several passes through the limiter
    ExportMix mix = TakeExportMix(LivePlaybackEngine);
    mix.reverb.enabled = true;
    const auto voices = static_cast<std::int32_t>(LivePlaybackEngine.voices.size());
    struct Run {
        double workAfter = 0.0;  // CPU seconds from the moment on
        std::string status;
    };
    const auto run = [&](const std::string& out, bool stop) {
        ExportRequest request = MixdownRequest(out, 40.0f);
        request.exportSettings.exportWavStems = true;
        ExportCounters& counters = GlobalAppState.exportCounters;
        counters.voicesMixed.store(0);
        counters.stop.store(false);
        std::atomic<double> endCpu{0.0};
        testing::internal::CaptureStdout();
        std::thread worker([&] {
            RunExportJob(request, mix);
            endCpu.store(ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID));
        });
        clockid_t clock{};
        EXPECT_EQ(pthread_getcpuclockid(worker.native_handle(), &clock), 0);
        double momentCpu = -1.0;
        for (int i = 0; i < 600000 && !GlobalAppState.exportDone.load(); ++i) {
            if (counters.voicesMixed.load() >= voices) {
                momentCpu = ThreadCpuSeconds(clock);
                if (stop) counters.stop.store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        worker.join();
        testing::internal::GetCapturedStdout();
        EXPECT_GE(momentCpu, 0.0) << "the mixdown's voices were never all mixed";
        GlobalAppState.exportDone.store(false);
        counters.stop.store(false);
        return Run{endCpu.load() - momentCpu, ExportStatusText(GlobalAppState)};
    };
    test::TempDir dir;
    const Run whole = run(dir.file("Whole"), false);
    ASSERT_EQ(whole.status.rfind("Export complete \u2014 2 files", 0), 0u) << whole.status;
    const Run stopped = run(dir.file("Stopped"), true);
    EXPECT_EQ(stopped.status, kExportStoppedText);
    EXPECT_LT(stopped.workAfter, 0.2 * whole.workAfter)
        << stopped.workAfter << " s of work after the stop, " << whole.workAfter << " s when left to run";
    EXPECT_FALSE(fs::exists(dir.path() / "Stopped" / "Cue.wav"));
    GlobalAppState.exportWavLUFSIndex = 0;
}

// A killed export's hidden temporaries go when the next export starts;
// those of a process still running stay.
TEST_F(ExportJobRun, AnExportRemovesTheTemporariesOfDeadExports) {
    test::TempDir dir;
    const pid_t dead = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(dead).exited);
    const pid_t live = test::StartChild([] {
        pause();
        return 0;
    });
    test::UnrelatedProgram unrelated;
    ASSERT_TRUE(unrelated.running()) << "waited for sleep to run in the child";
    const std::string deadTag = "." + std::to_string(dead) + ".export-tmp";
    const std::vector<std::string> stale = {
        dir.file("Out/.Cue.wav" + deadTag),
        dir.file("Out/Clips/.Cue - Door.wav" + deadTag),
        dir.file("Out/Cue/Audio Files/.FX A1_000_door.wav" + deadTag + ".tmp-" + std::to_string(dead) + "-3"),
        // Its id now names another program: the export that wrote it is gone.
        dir.file("Out/.Cue - BG.wav." + std::to_string(unrelated.pid()) + ".export-tmp"),
    };
    const std::vector<std::string> kept = {
        dir.file("Out/.Other.wav." + std::to_string(live) + ".export-tmp"),  // a run of ours goes on
        dir.file("Out/Cue.wav" + deadTag),                                    // not hidden: not ours
        dir.file("Out/.notes.x1.export-tmp"),                                 // no process id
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
    kill(live, SIGKILL);
    test::WaitForChild(live);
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

// The files an export left in `folder` that a DAW would import (hidden
// bookkeeping aside), each with its size; and every hidden name but the
// export's manifest, which should not be there once an export is through.
struct FolderState {
    std::map<std::string, std::uintmax_t> files;
    std::vector<std::string> hidden;
};

FolderState ReadFolderState(const fs::path& folder) {
    FolderState state;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).string();
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') {
            if (name != kManifest) state.hidden.push_back(relative);
            continue;
        }
        state.files[relative] = entry.file_size();
    }
    return state;
}

std::string Describe(const FolderState& state) {
    std::string text;
    for (const auto& [name, size] : state.files) text += name + " (" + std::to_string(size) + ")\n";
    for (const std::string& name : state.hidden) text += "hidden " + name + "\n";
    return text;
}

// A stand-in AAF step that stages the AAF and one essence file as the real
// one does, their sizes telling one export from the other.
std::size_t StandInAafBytes = 3;  // set by the test between exports
bool StageStandInAaf(const ExportRequest& request, const ExportMix&, std::int32_t*) {
    if (request.commitInto == nullptr) return false;
    const std::string folder = request.outputFolder + "/" + request.baseName;
    for (const std::string& final : {folder + "/Audio Files/door.wav", folder + "/" + request.baseName + ".aaf"}) {
        const std::string temporary = ExportRollback::TemporaryPath(final);
        std::error_code ec;
        fs::create_directories(fs::path(final).parent_path(), ec);
        if (!test::WriteBytes(temporary, std::string(StandInAafBytes, 'a'))) return false;
        request.commitInto->AddFile(temporary, final);
    }
    return true;
}

// Where the commit seam kills the child export; -1 counts the moves.
int KillAtStep = -1;
int CommitSteps = 0;
void KillOrCount(int step) {
    if (step == KillAtStep) _exit(0);
    CommitSteps = std::max(CommitSteps, step + 1);
}

// Where the recovery seam kills the child recovering a killed export.
int KillRecoveryAtStep = -1;
void KillRecovery(int step) {
    if (step == KillRecoveryAtStep) _exit(0);
}

// An earlier export of seven files, then the next one of the name: a
// longer mix, shorter clips, one layer fewer, so the earlier export's extra
// clip goes with it; a file no export wrote stays. Each export is made
// afresh where it is needed: the list of what an export wrote knows its
// files by their inodes, which a copy of the folder does not keep.
class ExportKillTrials : public ExportJobRun {
protected:
    void SetUp() override {
        ExportJobRun::SetUp();
        savedAaf_ = ExportAafHandler;
        ExportAafHandler = StageStandInAaf;
        LivePlaybackEngine.voices[3].muted = true;  // its name is too long for a clip file
        // What is tried is the commit; the reverb's pass would make each of
        // the hundred or so exports several times longer under the sanitizers.
        savedReverb_ = LivePlaybackEngine.reverb.enabled;
        LivePlaybackEngine.reverb.enabled = false;
        for (const Voice& voice : LivePlaybackEngine.voices) durations_.push_back(voice.duration);
        earlier_ = MixdownRequest(dir_.file("Old"), 3.0f);
        earlier_.exportSettings.exportFormatAAF = true;
        earlier_.exportSettings.exportWavStems = true;
        earlier_.exportSettings.exportWavClips = true;
        next_ = earlier_;
        next_.totalDuration = 4.0f;

        ASSERT_TRUE(ExportEarlier(dir_.path() / "Old"));
        old_ = ReadFolderState(dir_.path() / "Old");
        ASSERT_TRUE(old_.hidden.empty()) << Describe(old_);
        ASSERT_TRUE(ExportEarlier(dir_.path() / "Reference"));
        SetExportCommitStepForTests(KillOrCount);
        KillAtStep = -1;
        CommitSteps = 0;
        ASSERT_EQ(RunNext(dir_.path() / "Reference"), "Export complete \u2014 6 files");
        fresh_ = ReadFolderState(dir_.path() / "Reference");
        ASSERT_TRUE(fresh_.hidden.empty()) << Describe(fresh_);
        ASSERT_EQ(fresh_.files.count("Clips/Cue - Tail.wav"), 0u) << "the earlier export's extra clip is gone";
        ASSERT_EQ(fresh_.files.count("notes.txt"), 1u) << "a file no export wrote stays";
        ASSERT_EQ(fresh_.files.size(), old_.files.size() - 1);
        ASSERT_GT(CommitSteps, 10);
    }
    void TearDown() override {
        SetExportCommitStepForTests(nullptr);
        SetExportRecoveryStepForTests(nullptr);
        KillAtStep = -1;
        KillRecoveryAtStep = -1;
        ExportAafHandler = savedAaf_;
        LivePlaybackEngine.reverb.enabled = savedReverb_;
        ExportJobRun::TearDown();
    }

    static std::string Run(const ExportRequest& request) {
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        return ExportStatusText(GlobalAppState);
    }
    void AsEarlier() {
        for (std::size_t i = 0; i < durations_.size(); ++i) LivePlaybackEngine.voices[i].duration = durations_[i];
        LivePlaybackEngine.voices[4].muted = false;
        StandInAafBytes = 3;
    }
    void AsNext() {
        for (Voice& voice : LivePlaybackEngine.voices) voice.duration = 0.25f;
        LivePlaybackEngine.voices[4].muted = true;
        StandInAafBytes = 5;
    }
    // The earlier export alone in `folder`, with a file of the user's.
    bool ExportEarlier(const fs::path& folder) {
        fs::remove_all(folder);
        if (!test::WriteBytes((folder / "notes.txt").string(), "the user's own")) return false;
        AsEarlier();
        ExportRequest request = earlier_;
        request.outputFolder = folder.string();
        const std::string status = Run(request);
        AsNext();
        EXPECT_EQ(status, "Export complete \u2014 7 files");
        return status == "Export complete \u2014 7 files";
    }
    std::string RunNext(const fs::path& folder) {
        ExportRequest request = next_;
        request.outputFolder = folder.string();
        return Run(request);
    }
    // The next export into `folder`, killed by the commit seam before move
    // `step`; false when it was not killed there.
    bool KillNextAt(const fs::path& folder, int step) {
        KillAtStep = step;
        ExportRequest request = next_;
        request.outputFolder = folder.string();
        const test::ChildOutcome killed = test::RunInChild([&request] {
            std::fflush(stdout);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
            RunExportJob(request, TakeExportMix(LivePlaybackEngine));
            return 1;  // not killed
        });
        KillAtStep = -1;
        return killed.exited && killed.exitCode == 0;
    }

    test::TempDir dir_;
    ExportRequest earlier_;
    ExportRequest next_;
    FolderState old_;
    FolderState fresh_;

private:
    ExportAafFn savedAaf_ = nullptr;
    bool savedReverb_ = true;
    std::vector<float> durations_;
};

// An export killed at any move of its commit, then the next export of the
// folder: until the record is marked done, the earlier export whole; after
// it, the new one whole; never a mix of them and never neither.
TEST_F(ExportKillTrials, AKillAtAnyMoveOfACommitLeavesTheWholeOldOrTheWholeNewExport) {
    const fs::path out = dir_.path() / "Out";
    for (int step = 0; step < CommitSteps; ++step) {
        SCOPED_TRACE("killed before move " + std::to_string(step));
        ASSERT_TRUE(ExportEarlier(out));
        ASSERT_TRUE(KillNextAt(out, step)) << "the child export was killed at its move";

        testing::internal::CaptureStdout();
        RemoveStaleExportTemporaries(out.string());
        testing::internal::GetCapturedStdout();
        const FolderState after = ReadFolderState(out);
        // The last move is the record marked done: all the new files stand.
        const bool markedDone = step == CommitSteps - 1;
        EXPECT_EQ(after.files, markedDone ? fresh_.files : old_.files)
            << (markedDone ? "the new export, whole" : "the earlier export, whole") << "\n"
            << Describe(after);
        EXPECT_TRUE(after.hidden.empty()) << Describe(after);

        EXPECT_EQ(RunNext(out), "Export complete \u2014 6 files") << "the next export";
        EXPECT_EQ(ReadFolderState(out).files, fresh_.files);
    }
}

// A recovery is itself killed (a second crash, a logout) at each of its
// changes, then recovered again: the outcome is the one an unbroken recovery
// gives, whatever the first one had already undone or finished.
TEST_F(ExportKillTrials, ARecoveryKilledAtAnyStepIsFinishedByTheNext) {
    const fs::path out = dir_.path() / "Out";
    struct Case {
        const char* name;
        int commitStep;
        bool markedDone;
    };
    const Case cases[] = {
        {"every move made, the record not yet done", CommitSteps - 2, false},
        {"half the moves made", CommitSteps / 2, false},
        {"the record marked done", CommitSteps - 1, true},
    };
    for (const Case& c : cases) {
        bool finished = false;
        int recoverySteps = 0;
        for (int step = 0; !finished; ++step) {
            SCOPED_TRACE(std::string(c.name) + ", the recovery killed before its change " + std::to_string(step));
            ASSERT_LT(step, 500) << "a recovery of one export makes a few changes per file";
            ASSERT_TRUE(ExportEarlier(out));
            ASSERT_TRUE(KillNextAt(out, c.commitStep));
            KillRecoveryAtStep = step;
            SetExportRecoveryStepForTests(KillRecovery);
            const test::ChildOutcome recovery = test::RunInChild([&out] {
                std::fflush(stdout);
                if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
                RemoveStaleExportTemporaries(out.string());
                return 1;  // not killed: every change made
            });
            SetExportRecoveryStepForTests(nullptr);
            ASSERT_TRUE(recovery.exited && (recovery.exitCode == 0 || recovery.exitCode == 1));
            finished = recovery.exitCode == 1;
            recoverySteps = step;

            testing::internal::CaptureStdout();
            RemoveStaleExportTemporaries(out.string());
            testing::internal::GetCapturedStdout();
            const FolderState after = ReadFolderState(out);
            EXPECT_EQ(after.files, c.markedDone ? fresh_.files : old_.files) << Describe(after);
            EXPECT_TRUE(after.hidden.empty()) << Describe(after);
        }
        EXPECT_GT(recoverySteps, c.markedDone ? 2 : 5) << c.name << ": the recovery's changes were counted";
        EXPECT_EQ(RunNext(out), "Export complete \u2014 6 files") << c.name << ": the next export";
        EXPECT_EQ(ReadFolderState(out).files, fresh_.files) << c.name;
    }
}

// After a crash and a restart, the id of a killed export may belong to an
// unrelated program that runs on. Its record and temporaries are finished by
// the next export all the same: were they left, that program's end would let
// a later recovery put the earlier export back over the newer one.
TEST_F(ExportKillTrials, ARecordWhoseIdNowNamesAnotherProgramIsFinishedAtOnce) {
    const fs::path out = dir_.path() / "Out";
    ASSERT_TRUE(ExportEarlier(out));
    ASSERT_TRUE(KillNextAt(out, CommitSteps - 2)) << "every move made, the record not yet done";
    std::string killedTag;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".Cue.") && name.ends_with(".export-commit"))
            killedTag = name.substr(4, name.size() - 4 - std::string_view(".export-commit").size() + 1);
    }
    ASSERT_FALSE(killedTag.empty()) << "the killed export's record";
    test::UnrelatedProgram unrelated;
    ASSERT_TRUE(unrelated.running()) << "waited for sleep to run in the child";
    // The killed export's id handed to it: in every name it left and in the
    // record's text.
    const std::string tag = "." + std::to_string(unrelated.pid()) + ".";
    const auto retag = [&](std::string text) {
        for (std::size_t at = text.find(killedTag); at != std::string::npos; at = text.find(killedTag, at + tag.size()))
            text.replace(at, killedTag.size(), tag);
        return text;
    };
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out))
        if (entry.path().filename().string().find(killedTag) != std::string::npos) left.push_back(entry.path());
    for (const fs::path& path : left) {
        const fs::path renamed = path.parent_path() / retag(path.filename().string());
        fs::rename(path, renamed);
        if (renamed.filename().string().ends_with(".export-commit")) {
            ASSERT_TRUE(test::WriteBytes(renamed.string(), retag(test::ReadBytes(renamed.string()))));
        }
    }

    EXPECT_EQ(RunNext(out), "Export complete \u2014 6 files");
    FolderState after = ReadFolderState(out);
    EXPECT_EQ(after.files, fresh_.files) << Describe(after);
    EXPECT_TRUE(after.hidden.empty()) << Describe(after);
    unrelated.End();
    testing::internal::CaptureStdout();
    RemoveStaleExportTemporaries(out.string());
    testing::internal::GetCapturedStdout();
    after = ReadFolderState(out);
    EXPECT_EQ(after.files, fresh_.files) << "the newer export stays once that program has ended\n" << Describe(after);
}

// Slows every move of a commit, so that two exports' commits overlap.
void SlowMove(int) { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

// Two programs export the same name into one folder at the same moment:
// one commit waits for the other, and the folder holds one of the two
// exports whole, never files of both.
TEST_F(ExportKillTrials, TwoExportsOfOneNameIntoOneFolderNeverMixTheirFiles) {
    const fs::path both = dir_.path() / "Both";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(both);
        ASSERT_TRUE(test::WriteBytes((both / "notes.txt").string(), "the user's own"));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const auto racer = [&](bool earlier) {
            return test::StartChild([&, earlier] {
                alarm(60);  // bounded: the name lock waits 30 s at most
                close(go[1]);
                char byte = 0;
                if (read(go[0], &byte, 1) != 0) return 3;  // both start as the pipe closes
                std::fflush(stdout);
                if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
                if (earlier) AsEarlier();
                else AsNext();
                SetExportCommitStepForTests(SlowMove);
                ExportRequest request = earlier ? earlier_ : next_;
                request.outputFolder = both.string();
                RunExportJob(request, TakeExportMix(LivePlaybackEngine));
                return ExportStatusText(GlobalAppState).starts_with("Export complete") ? 0 : 1;
            });
        };
        const pid_t first = racer(true);
        const pid_t second = racer(false);
        close(go[0]);
        close(go[1]);
        const test::ChildOutcome firstOutcome = test::WaitForChild(first);
        const test::ChildOutcome secondOutcome = test::WaitForChild(second);
        EXPECT_TRUE(firstOutcome.exited && firstOutcome.exitCode == 0) << "the earlier export says it is complete";
        EXPECT_TRUE(secondOutcome.exited && secondOutcome.exitCode == 0) << "the next export says it is complete";
        const FolderState after = ReadFolderState(both);
        EXPECT_TRUE(after.files == old_.files || after.files == fresh_.files)
            << "one export whole, whichever moved in last\n"
            << Describe(after);
        EXPECT_TRUE(after.hidden.empty()) << Describe(after);
    }
}

// An export of a name another export holds waits, saying so, and moves its
// files in once that one lets go.
TEST_F(ExportJobRun, AnExportWaitsWhileAnotherMovesInTheSameName) {
    test::TempDir dir;
    const fs::path out = dir.path() / "Out";
    fs::create_directories(out);
    const fs::path lockPath = out / ".Cue.export-lock";
    const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const ExportRequest request = MixdownRequest(out.string(), 3.0f);
    const ExportMix mix = TakeExportMix(LivePlaybackEngine);
    testing::internal::CaptureStdout();
    std::thread job([&request, &mix] { RunExportJob(request, mix); });
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
        waiting = ExportStatusText(GlobalAppState) == kExportNameWaitText;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting) << "waited 20 s for the export to wait for the name; its status: "
                         << ExportStatusText(GlobalAppState);
    EXPECT_FALSE(fs::exists(out / "Cue.wav")) << "nothing moved in while the name is held";
    // Let go as a holder does: its file first.
    unlink(lockPath.c_str());
    close(held);
    job.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ExportStatusText(GlobalAppState), "Export complete \u2014 1 file");
    EXPECT_TRUE(fs::exists(out / "Cue.wav"));
    EXPECT_FALSE(fs::exists(lockPath)) << "the lock file goes with its last holder";
}

// A file under an export's name that is no longer what that export wrote is
// the user's: the next export of the name, which no longer writes it, keeps
// it. A list written before files were stamped still counts by name.
TEST_F(ExportJobRun, AFileChangedSinceAnExportWroteItIsKeptByTheNext) {
    enum class Change { None, EditedInPlace, ReplacedAlike, ListOfNamesAlone };
    struct Case {
        const char* name;
        Change change;
        bool kept;
    };
    const Case cases[] = {
        {"left as the export wrote it", Change::None, false},
        {"edited in place", Change::EditedInPlace, true},
        {"replaced by another file of its size and time", Change::ReplacedAlike, true},
        {"listed by a list of names alone", Change::ListOfNamesAlone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path out = dir.path() / "Out";
        const fs::path tail = out / "Clips" / "Cue - Tail.wav";
        ExportRequest request = MixdownRequest(out.string(), 3.0f);
        request.exportSettings.exportWavClips = true;
        LivePlaybackEngine.voices[3].muted = true;  // its name is too long for a clip file
        LivePlaybackEngine.voices[4].muted = false;
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ExportStatusText(GlobalAppState), "Export complete \u2014 5 files");
        ASSERT_TRUE(fs::is_regular_file(tail));
        std::string expected = test::ReadBytes(tail.string());
        if (c.change == Change::EditedInPlace) {
            expected = "the designer's edit";
            std::ofstream(tail, std::ios::binary | std::ios::trunc) << expected;
        } else if (c.change == Change::ReplacedAlike) {
            // As a copy that keeps the time does: the same bytes, another file.
            const fs::path copy = out / "Clips" / "copy";
            fs::copy_file(tail, copy);
            fs::last_write_time(copy, fs::last_write_time(tail));
            fs::rename(copy, tail);
        } else if (c.change == Change::ListOfNamesAlone) {
            std::vector<std::string> fields;
            ASSERT_TRUE(ParseExportFileList(test::ReadBytes((out / kManifest).string()), kExportManifestHeader, fields));
            std::string names = "korvel export manifest 1\n";
            for (std::size_t i = 0; i < fields.size(); i += 2) names += fields[i] + '\0';
            ASSERT_TRUE(test::WriteBytes((out / kManifest).string(), names));
        }

        LivePlaybackEngine.voices[4].muted = true;
        for (int run = 0; run < 2; ++run) {
            testing::internal::CaptureStdout();
            RunExportJob(request, TakeExportMix(LivePlaybackEngine));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(ExportStatusText(GlobalAppState), "Export complete \u2014 4 files");
            EXPECT_EQ(fs::exists(tail), c.kept) << "after export " << run + 2;
            if (c.kept) {
                EXPECT_EQ(test::ReadBytes(tail.string()), expected);
            }
        }
        EXPECT_TRUE(fs::exists(out / "Clips" / "Cue - Door.wav")) << "the export's own files are replaced";
    }
}

// A name too long for the export's files is refused before anything is
// loaded or rendered, with the reason, rather than failing at the last move.
TEST_F(ExportJobRun, ANameTooLongIsRefusedBeforeRendering) {
    test::TempDir dir;
    ExportRequest request = MixdownRequest(dir.file("Out"), 3.0f);
    request.baseName = std::string(250, 'c');
    request.exportSettings.exportWavClips = true;
    const std::string problem = ExportBaseNameProblem(request.baseName);
    ASSERT_FALSE(problem.empty());
    GlobalAppState.exportCounters.voicesMixed.store(0);
    testing::internal::CaptureStdout();
    RunExportJob(request, TakeExportMix(LivePlaybackEngine));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ExportStatusText(GlobalAppState), "Export FAILED \u2014 " + problem);
    EXPECT_EQ(GlobalAppState.exportCounters.voicesMixed.load(), 0) << "nothing rendered";
    EXPECT_FALSE(fs::exists(dir.path() / "Out")) << "nothing written";
    EXPECT_TRUE(GlobalAppState.exportDone.load());
}

// The list of what an export wrote has the longest name of all its files:
// the longest cue name the dialog takes still keeps it, so the next export
// of that name replaces the earlier one whole.
TEST_F(ExportJobRun, TheLongestCueNameTheDialogTakesStillReplacesItsEarlierExport) {
    std::string longest = "c";
    while (ExportBaseNameProblem(longest + "c").empty()) longest += "c";
    test::TempDir dir;
    ExportRequest request = MixdownRequest(dir.file("Out"), 3.0f);
    request.baseName = longest;
    request.exportSettings.exportWavClips = true;
    const auto clipFiles = [&] {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir.path() / "Out" / "Clips", ec))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto run = [&] {
        testing::internal::CaptureStdout();
        RunExportJob(request, TakeExportMix(LivePlaybackEngine));
        return testing::internal::GetCapturedStdout();
    };
    const std::string first = run();
    const std::set<std::string> before = clipFiles();
    ASSERT_EQ(before.size(), 5u) << first;
    LivePlaybackEngine.voices[4].muted = true;
    const std::string second = run();
    const std::set<std::string> after = clipFiles();
    EXPECT_EQ(after.size(), 4u) << "the earlier export's fifth clip went with it\n" << second;
    for (const std::string& name : after) EXPECT_EQ(before.count(name), 1u) << name;
}

// What makes the export tab ask before replacing: an earlier export of the
// name, by its list, its mixdown or its AAF; nothing else of the folder.
TEST(ExportJob, AnEarlierExportOfTheNameIsFound) {
    struct Case {
        const char* name;
        const char* file;  // under the output folder; null: none
        bool found;
    };
    const Case cases[] = {
        {"an empty folder", nullptr, false},
        {"its list", ".Cue.export-manifest", true},
        {"its mixdown", "Cue.wav", true},
        {"its AAF", "Cue/Cue.aaf", true},
        {"another name's mixdown", "Cue 2.wav", false},
        {"a stem alone, not a known export", "Cue - BG.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directories(dir.path() / "Out");
        if (c.file != nullptr) {
            ASSERT_TRUE(test::WriteBytes(dir.file("Out/"s + c.file), "x"));
        }
        EXPECT_EQ(EarlierExportExists(dir.file("Out"), "Cue"), c.found);
    }
    EXPECT_FALSE(EarlierExportExists("/nonexistent/folder", "Cue"));
}

// A record the next export cannot read whole was cut off before its first
// move: it goes, and so do only the temporaries; the earlier export stays.
TEST(ExportCommitRecord, ListsReadBackAndTornOnesAreRefused) {
    std::vector<std::string> fields;
    const std::string header(kExportCommitHeader);
    struct Case {
        const char* name;
        std::string text;
        bool read;
        std::size_t fields;
    };
    const Case cases[] = {
        {"whole", header + "\nM\0.a.1.export-tmp\0a\0"s, true, 3},
        {"no entry", header + "\n", true, 0},
        {"cut inside a field", header + "\nM\0.a.1.exp"s, false, 0},
        {"another header", "korvel export manifest 1\nM\0"s, false, 0},
        {"no header line", header, false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseExportFileList(c.text, kExportCommitHeader, fields), c.read);
        if (c.read) {
            EXPECT_EQ(fields.size(), c.fields);
        }
    }

    // Records that name anything outside the folder are never acted on.
    const pid_t dead = test::StartChild([] { return 0; });
    ASSERT_TRUE(test::WaitForChild(dead).exited);
    test::TempDir dir;
    ASSERT_TRUE(test::WriteBytes(dir.file("Outside.wav"), "not the export's"));
    ASSERT_TRUE(test::WriteBytes(dir.file("Out/Cue.wav"), "earlier"));
    const std::string recordName = ".Cue." + std::to_string(dead) + ".export-commit";
    for (const std::string& bad : {"../Outside.wav"s, "/etc/passwd"s, ""s}) {
        ASSERT_TRUE(test::WriteBytes(dir.file("Out/" + recordName), header + "\nM\0.gone\0"s + bad + '\0'));
        testing::internal::CaptureStdout();
        RecoverExportCommits(dir.file("Out"));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(test::ReadBytes(dir.file("Outside.wav")), "not the export's");
        EXPECT_FALSE(fs::exists(dir.file("Out/" + recordName))) << "an unusable record goes";
    }
    EXPECT_EQ(test::ReadBytes(dir.file("Out/Cue.wav")), "earlier");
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
        ASSERT_NE(engine.voices[0].streamed.Load(), nullptr) << "the near voice kept for playback";
        for (std::size_t k = 1; k < 3; ++k)
            ASSERT_TRUE(engine.voices[k].unloaded && engine.voices[k].streamed.Load() == nullptr) << "far voices released";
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
    SetMasterGain(GlobalAppState, engine, 0.8f);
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
        SetMasterGain(GlobalAppState, engine, gain);
        for (float& g : engine.groupGain) g = 1.5f - gain;
        PublishMixerSettings(engine);
        gain = gain > 1.4f ? 0.1f : gain + 0.05f;
        ++moves;
    } while (!GlobalAppState.exportDone.load(std::memory_order_acquire));
    JoinExportThread(GlobalAppState.exportThread);
    testing::internal::GetCapturedStdout();
    SetMasterGain(GlobalAppState, engine, 1.0f);
    engine.groupGain = {1.0f, 1.0f, 1.0f};
    PublishMixerSettings(engine);
    EXPECT_GT(moves, 0);

    // The mixdown and the three group stems, each as the still faders made it.
    int compared = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "Still")) {
        const std::string name = entry.path().filename().string();
        if (name == kManifest) continue;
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
