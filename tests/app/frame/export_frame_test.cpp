// An export in whole frames, headless: Escape stops it and it takes back
// what it wrote, and the footer counts its work meanwhile.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/footer.h"
#include "app/frame_work.h"
#include "playback/export_job.h"
#include "playback/playback_engine.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/temp_dir.h"
#include "support/ui/ui_harness.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
// Sample rate shared by the voices built in SetUp and by the export request. Each voice holds
// kRate / 2 frames, which is 24000 frames or half a second at this rate.
constexpr int kRate = 48000;

// The AAF step as the export runs it: its file staged, then working until
// the export is asked to stop (or a time-out a stuck test would need).
bool StageAafUntilStopped(const ExportRequest& request, const ExportMix&, std::int32_t*) {
    // An export that hands the step neither must fail this test, not crash it.
    if (request.commitInto == nullptr || request.counters == nullptr) {
        ADD_FAILURE() << "the export gave the AAF step no " << (request.commitInto == nullptr ? "rollback" : "counters");
        return false;
    }
    // The final path and its temporary path are both handed to the rollback. A stop can then
    // remove the staged file and its folder, which the test checks afterwards.
    const std::string final = request.outputFolder + "/Cue/Cue.aaf";
    const std::string temporary = ExportRollback::TemporaryPath(final);
    std::error_code ec;
    fs::create_directories(request.outputFolder + "/Cue", ec);
    // The folder is registered before the file is written, so even a failed write leaves the
    // rollback able to remove the folder.
    request.commitInto->AddFolder(request.outputFolder + "/Cue");
    if (!test::WriteBytes(temporary, "aaf")) return false;
    request.commitInto->AddFile(temporary, final);
    // A ten-second cap, so an export that never sets stop ends this loop instead of hanging the
    // test. Otherwise the loop wakes every millisecond.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request.counters->stop.load() && std::chrono::steady_clock::now() < end) {
        // A nonzero count lets the test's frame loop stop waiting. With it the footer reports "1 /
        // 4", one done out of the two layers plus two voices.
        request.counters->voicesMixed.store(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ExportFrameTest : public ::testing::Test {
protected:
    // Marking the first frame and the launcher check as done lets RunDrawUI go straight to
    // ordinary frames. Two half-second layers, each with a matching voice, give the export its
    // four units of work.
    void SetUp() override {
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = true;
        SetUiClockSeconds(0.0);
        CurrentProject = Project{};
        PrepareVoices(LivePlaybackEngine, kRate, 2);
        for (int i = 0; i < 2; ++i) {
            LayerResult layer;
            layer.id = i + 1;
            layer.name = "Door";
            layer.duration = 0.5f;
            CurrentProject.results.push_back(layer);
            Voice voice;
            voice.resultId = layer.id;
            voice.frameCount = kRate / 2;
            voice.samplesL.assign(static_cast<std::size_t>(voice.frameCount), 0.1f);
            voice.duration = 0.5f;
            AppendVoice(LivePlaybackEngine, std::move(voice), 0.04f, 0.05f);
        }
        LivePlaybackEngine.ready.store(true);
        // The real AAF handler is kept so that TearDown can restore it. The stub takes its place
        // for this test only.
        savedAaf_ = ExportAafHandler;
        ExportAafHandler = StageAafUntilStopped;
    }
    void TearDown() override {
        // Stop is set before the join so that a stub still looping exits at its next check.
        // Without it, the join would wait out the stub's ten-second cap.
        GlobalAppState.exportCounters.stop.store(true);
        JoinExportThread(GlobalAppState.exportThread);
        ExportAafHandler = savedAaf_;
        GlobalAppState.exportRunning.store(false);
        GlobalAppState.exportDone.store(false);
        GlobalAppState.exportCompleteCallback = nullptr;
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        CurrentProject = Project{};
    }

    test::UiHarness ui;
    ExportAafFn savedAaf_ = nullptr;
};

TEST_F(ExportFrameTest, EscapeStopsTheExportAndNothingIsLeftBehind) {
    AppState& s = GlobalAppState;
    test::TempDir dir;
    ExportRequest request;
    request.outputFolder = dir.file("Out");
    request.baseName = "Cue";
    request.exportSettings.exportFormatAAF = true;
    request.exportSettings.exportFormatWAV = true;
    request.exportSettings.exportWavMixdown = true;
    request.exportSettings.exportReverbStem = false;
    request.sampleRate = kRate;
    request.totalDuration = 2.0f;
    // Stdout is captured from the start of the export until after the stop, which keeps the
    // export's printing out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(StartExport(request, nullptr));
    // The frames go on while it runs, and the footer counts its work.
    for (int i = 0; i < 400 && s.exportCounters.voicesMixed.load() < 1; ++i) {
        // Each pass draws one frame and sleeps 5 ms. The loop ends after at most 400 passes, about
        // two seconds, or as soon as the stub has counted a voice.
        ui.RunDrawUI();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The footer line is built from the live counters. At this point it shows 1 of 4 and no files
    // written.
    EXPECT_EQ(FooterExportText("Exporting AAF...", s.exportCounters, false), "Exporting AAF...  1 / 4 voices  \xc2\xb7  0 files")
        << "two layers for the AAF step, two voices for the mixdown";
    EXPECT_TRUE(FooterShowsEscToStopExport(s));
    EXPECT_TRUE(fs::exists(dir.path() / "Out" / "Cue")) << "the AAF step's folder, while it runs";

    // Escape is held for exactly one frame and then released, as a tap would be. The frames that
    // follow, each 0.1 s long, give the export up to 100 chances to end and be cleared.
    ui.SetKey(ImGuiKey_Escape, true);
    ui.RunDrawUI();
    ui.SetKey(ImGuiKey_Escape, false);
    for (int i = 0; i < 100 && s.exportRunning.load(); ++i) {
        ui.RunDrawUI(0.1f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(s.exportRunning.load()) << "the export ended and the frame cleared it";
    EXPECT_EQ(ExportStatusText(s), kExportStoppedText);
    // The Cue folder was seen while the export ran. Its absence now shows that the rollback
    // removed what the step had staged.
    EXPECT_FALSE(fs::exists(dir.path() / "Out" / "Cue")) << "its folder goes with its files";
    // The AAF step came before the mixdown and was stopped, so no WAV was ever written.
    EXPECT_FALSE(fs::exists(dir.path() / "Out" / "Cue.wav")) << "the mixdown never started";
}

}  // namespace
}  // namespace korvel
