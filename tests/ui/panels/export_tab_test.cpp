// The export tab: the button's rules drawn and clicked, the request built
// from a chosen path, the option rows, and real exports started from the
// button on the export thread and finished by the frame.
#include "ui/panels/export_tab.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "app/ui_layout.h"
#include "panels_fixture.h"
#include "picture/timecode.h"
#include "playback/aaf_writer.h"
#include "playback/export_thread.h"
#include "playback/playback_engine.h"
#include "playback/render_cache.h"
#include "playback/wav_export.h"
#include "project/app_state.h"
#include "project/project.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::PanelFrames;
using test::UiHarness;

// The sample rate of the project, the live engine and the source files in the export runs.
constexpr int kRate = 48000;

class ExportTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        savedAaf_ = ExportAafHandler;
        savedCreate_ = ExportThreadCreate;
        layout_.panelWidth = 460.0f;
        layout_.topAreaHeight = 600.0f;
    }
    void TearDown() override {
        // Joined before the globals are restored and reset, because a running export thread may
        // still be reading GlobalAppState.
        JoinExportThread(GlobalAppState.exportThread);
        ExportAafHandler = savedAaf_;
        ExportThreadCreate = savedCreate_;
        Reset();
    }
    // A known baseline for every test: AAF plus WAV mixdown, no work area, no export running or
    // done, no platform hooks (so no dialog), an empty project and a live engine marked not ready.
    static void Reset() {
        AppState& s = GlobalAppState;
        s.exportSettings.exportFormatAAF = true;
        s.exportSettings.exportFormatWAV = true;
        s.exportSettings.exportWavMixdown = true;
        s.exportSettings.exportWavStems = s.exportSettings.exportWavTracks = s.exportSettings.exportWavClips = false;
        s.exportWavLayout = s.exportSpatialMode = s.exportWavLUFSIndex = 0;
        s.exportSettings.exportReverbStem = true;
        s.exportSettings.handleDuration = 1.0f;
        s.exportSettings.handleFullSource = false;
        s.workAreaIn = s.workAreaOut = -1.0f;
        s.exportRunning.store(false);
        s.exportDone.store(false);
        s.exportDoneTime = 0.0;
        s.exportCompleteCallback = nullptr;
        s.backgroundJob.active.store(false);
        s.platformHooks = PlatformHooks{};
        s.unsavedChanges = false;
        s.statusMessage.clear();
        s.statusTime = 0.0f;
        SetExportStatus(s, "");
        CurrentProject = Project{};
        PrepareVoices(LivePlaybackEngine, kRate, 0);
        LivePlaybackEngine.ready.store(false);
        LivePlaybackEngine.reverb = ReverbSettings{};
    }

    // The same drawing callable is used for every frame, so positions found in one frame still
    // hold when a later frame is clicked.
    std::function<void()> body() {
        return [this] {
            ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
            DrawExportTab(ImGui::GetWindowDrawList(), layout_);
        };
    }
    static ImGuiWindow* Window(const char* name) {
        return test::FindActiveWindow(name);
    }
    // The middle of the export button's left part, where every label has text.
    ImVec2 ButtonPoint() {
        frames_.Run(body());
        ImGuiWindow* panel = Window("##export_panel");
        EXPECT_NE(panel, nullptr);
        if (panel == nullptr) return ImVec2(0, 0);
        // The footer is one frame height plus 24 px tall, measured up from the top area's bottom.
        // At a frame height of 19 its middle is 600 − 21.5 below the panel's top, and x lies 28 px
        // in from the panel's left.
        const float footer = ImGui::GetFrameHeight() + 24.0f;
        return ImVec2(panel->Pos.x + 16.0f + 12.0f, panel->Pos.y + layout_.topAreaHeight - footer * 0.5f);
    }
    // Where the widget `id` of the content child answers the mouse: found by
    // hovering down the column at `x` (from the child's left).
    ImVec2 FindContentItem(const char* id, float x) {
        frames_.Run(body());
        ImGuiWindow* content = Window("##exp_content");
        EXPECT_NE(content, nullptr);
        if (content == nullptr) return ImVec2(0, 0);
        // The widget id as ImGui derives it: the label hashed with the content window's id as the
        // seed.
        const ImGuiID target = ImHashStr(id, 0, content->ID);
        // Steps 2 px at a time, running one frame per step so HoveredId reflects the new mouse
        // position.
        for (float y = content->Pos.y + 1.0f; y < content->Pos.y + content->Size.y; y += 2.0f) {
            harness_.MoveMouse(content->Pos.x + x, y);
            frames_.Run(body());
            if (ImGui::GetCurrentContext()->HoveredId == target) return ImVec2(content->Pos.x + x, y);
        }
        ADD_FAILURE() << "no widget " << id;
        return ImVec2(0, 0);
    }
    void Click(ImVec2 at) { frames_.Click(at.x, at.y, body()); }

    UiHarness harness_;
    PanelFrames frames_{harness_};
    UILayout layout_;
    ExportAafFn savedAaf_ = nullptr;
    ExportThreadCreateFn savedCreate_ = nullptr;
};

TEST_F(ExportTabTest, ButtonLabelEnablingAndTooltip) {
    struct Case {
        const char* name;
        bool aaf, wav, anyOutput, ready, hook, layers, running;
        const char* label;
        bool enabled;
        const char* tooltip;  // null: none
    };
    const Case cases[] = {
        {"both formats, all there", true, true, true, true, true, true, false, " Export AAF + WAV", true, nullptr},
        {"AAF alone needs no rendered voices", true, false, false, false, true, true, false, " Export AAF", true,
         nullptr},
        {"WAV alone", false, true, true, true, true, true, false, " Export WAV", true, nullptr},
        {"no format", false, false, true, true, true, true, false, " Export", false, "Select at least one format"},
        {"no layers", true, true, true, true, true, false, false, " Export AAF + WAV", false,
         "Build the timeline first"},
        {"no dialog hook", true, true, true, true, false, true, false, " Export AAF + WAV", false,
         "Build the timeline first"},
        {"no layers outranks no format", false, false, true, true, true, false, false, " Export", false,
         "Build the timeline first"},
        {"WAV without an output type", false, true, false, true, true, true, false, " Export WAV", false,
         "Select at least one WAV output type"},
        {"WAV before the voices are rendered", true, true, true, false, true, true, false, " Export AAF + WAV",
         false, "Waiting for audio cache..."},
        {"a running export outranks the rest", false, false, false, false, false, false, true, " Exporting...",
         false, "Export in progress..."},
    };
    // Each case checks the look that ExportButtonFor computes, then clicks the drawn button to
    // check that it agrees.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        AppState& s = GlobalAppState;
        s.exportSettings.exportFormatAAF = c.aaf;
        s.exportSettings.exportFormatWAV = c.wav;
        s.exportSettings.exportWavMixdown = false;
        // Mixdown is cleared above, so with anyOutput false no WAV output type is chosen at all.
        s.exportSettings.exportWavClips = c.anyOutput;  // any one of the four counts
        s.exportRunning.store(c.running);
        LivePlaybackEngine.ready.store(c.ready);
        // A single default-built layer result counts as a built timeline.
        if (c.layers) CurrentProject.results.emplace_back();
        int asked = 0;
        if (c.hook) s.platformHooks.pickExportLocation = [&] {
            ++asked;
            return std::string();  // cancelled: nothing starts, nothing changes
        };

        const ExportButtonLook look = ExportButtonFor(s, {c.layers, c.hook, c.ready});
        // The label is a fixed three-byte prefix followed by the case's text.
        EXPECT_EQ(look.label, std::string("\xEE\x82\x9A") + c.label);
        EXPECT_EQ(look.enabled, c.enabled);
        EXPECT_STREQ(look.tooltip, c.tooltip);

        Click(ButtonPoint());
        // The hook returns an empty path, as a cancelled dialog does, so the only visible effect
        // of a click is the count.
        EXPECT_EQ(asked, c.enabled ? 1 : 0) << "the drawn button asks for a destination only when enabled";
        EXPECT_EQ(s.exportRunning.load(), c.running) << "a cancelled dialog starts nothing";
        EXPECT_FALSE(s.unsavedChanges);
    }
    // The last case leaves an export marked running.
    GlobalAppState.exportRunning.store(false);
}

TEST_F(ExportTabTest, RequestFromTheChosenPathAndSettings) {
    struct Case {
        const char* name;
        std::string path;
        float in, out;
        bool fullSource;
        float startTC;
        std::string folder, base;
        float rangeStart, rangeEnd, handle;
        std::int64_t timecode;  // the start timecode's sample
    };
    // The range travels only when both ends are set and in < out; otherwise both are −1, meaning
    // the whole project. A path ending in '/' gets the base name "Korvel", and a path with no '/'
    // uses the whole name as both folder and base.
    const Case cases[] = {
        {"work area set", "/tmp/out/Cue.wav", 10.0f, 20.0f, false, 0.0f, "/tmp/out", "Cue.wav", 10.0f, 20.0f, 1.5f, 0},
        {"work area backwards: whole project", "/tmp/out/Cue", 20.0f, 10.0f, false, 0.0f, "/tmp/out", "Cue", -1.0f,
         -1.0f, 1.5f, 0},
        {"empty work area: whole project", "/tmp/out/Cue", 5.0f, 5.0f, false, 0.0f, "/tmp/out", "Cue", -1.0f, -1.0f,
         1.5f, 0},
        {"only an in point", "/tmp/out/Cue", 5.0f, -1.0f, false, 0.0f, "/tmp/out", "Cue", -1.0f, -1.0f, 1.5f, 0},
        {"full source handles", "/tmp/out/Cue", -1.0f, -1.0f, true, 0.0f, "/tmp/out", "Cue", -1.0f, -1.0f, 1.5f, 0},
        {"no file name", "/tmp/out/", -1.0f, -1.0f, false, 0.0f, "/tmp/out", "Korvel", -1.0f, -1.0f, 1.5f, 0},
        {"no folder part", "Cue", -1.0f, -1.0f, false, 0.0f, "Cue", "Cue", -1.0f, -1.0f, 1.5f, 0},
        {"under the root", "/Cue", -1.0f, -1.0f, false, 0.0f, "/", "Cue", -1.0f, -1.0f, 1.5f, 0},
        // 00:59:59:22 at 25 fps: frame 89,997 of 3,840 samples at 96 kHz.
        {"start timecode on its frame's sample", "/o/Cue", -1.0f, -1.0f, false, 3599.88f, "/o", "Cue", -1.0f, -1.0f,
         1.5f, 345588480},
        {"negative timecode counts as zero", "/o/Cue", -1.0f, -1.0f, false, -2.7f, "/o", "Cue", -1.0f, -1.0f, 1.5f,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState s;
        s.workAreaIn = c.in;
        s.workAreaOut = c.out;
        // Every case expects 1.5, which shows that the settings record is copied whole.
        s.exportSettings.handleDuration = 1.5f;
        s.exportSettings.handleFullSource = c.fullSource;
        s.exportSettings.exportFormatAAF = false;
        s.exportSettings.exportWavClips = true;
        s.exportSettings.exportAAFMarkers = true;
        s.exportSettings.fadeInDuration = 0.02f;
        s.projectSampleRate = 96000;
        Project p;
        p.startTC = c.startTC;
        p.fps = 25.0f;
        p.totalDuration = 42.0f;
        // Only group 2 is named here; the expected list shows groups 0 and 1 keep the names a
        // default-built Project gives them.
        std::strcpy(p.trackLayout.groups[2].name, "Rain");
        const ExportRequest r = BuildExportRequest(c.path, s, p);
        EXPECT_EQ(r.outputFolder, c.folder);
        EXPECT_EQ(r.baseName, c.base);
        EXPECT_EQ(r.rangeStart, c.rangeStart);
        EXPECT_EQ(r.rangeEnd, c.rangeEnd);
        EXPECT_EQ(r.exportSettings.handleDuration, c.handle);
        EXPECT_EQ(r.exportSettings.handleFullSource, c.fullSource) << "the whole record travels";
        EXPECT_EQ(r.startTimecodeSample, c.timecode);
        EXPECT_FALSE(r.exportSettings.exportFormatAAF);
        // Mixdown and reverb stem are not set on this AppState, so these checks show that its
        // default values reach the request.
        EXPECT_TRUE(r.exportSettings.exportFormatWAV && r.exportSettings.exportWavMixdown &&
                    r.exportSettings.exportWavClips && r.exportSettings.exportReverbStem);
        EXPECT_TRUE(r.exportSettings.exportAAFMarkers && r.exportWithHandles && r.exportFillVirtual);
        EXPECT_FALSE(r.snapToFrames);
        EXPECT_EQ(r.exportSettings.fadeInDuration, 0.02f);
        EXPECT_EQ(r.sampleRate, 96000);
        EXPECT_EQ(r.fps, 25.0f);
        EXPECT_EQ(r.totalDuration, 42.0f);
        EXPECT_EQ(r.groupNames, (std::vector<std::string>{"BG", "FX A", "Rain"}));
    }
}

// The typed start timecode reaches the writers as its frame's exact sample:
// at 23.976 one hour of frames is 3,603.6 s, and the frames count too.
TEST_F(ExportTabTest, TheStartTimecodeReachesTheRequestOnItsExactSample) {
    struct Case {
        float fps;
        const char* text;
        std::int64_t sample;  // at 48 kHz
    };
    // At 23.976, one hour of frames is 86400 frames × 1001 / 24000 = 3603.6 s, and × 48000 =
    // 172972800. At 29.97, 108012 frames × 1001 / 30000 × 48000 = 172992019.2, which becomes
    // 172992019. At 25, 3600.48 s × 48000 = 172823040.
    const Case cases[] = {
        {23.976f, "01:00:00:00", 172972800},
        {29.97f, "01:00:00:12", 172992019},
        {25.0f, "01:00:00:12", 172823040},
        {24.0f, "00:00:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " " + c.text);
        AppState s;
        s.projectSampleRate = 48000;
        Project p;
        p.fps = c.fps;
        p.startTC = ParseTimecode(c.fps, c.text);
        EXPECT_EQ(BuildExportRequest("/o/Cue", s, p).startTimecodeSample, c.sample);
    }
}

TEST_F(ExportTabTest, ChannelLineAndWetStem) {
    // Index 0 and negative indices give no line, while an index past the last one gives the last
    // line's text.
    const std::pair<std::int32_t, const char*> lines[] = {
        {0, ""},
        {1, "Channels: L R C LFE Ls Rs"},
        {2, "Channels: L R C LFE Ls Rs Lrs Rrs Ltf Rtf Ltr Rtr"},
        {3, "Channels: W Y Z X (ACN / SN3D)"},
        {-4, ""},
        {17, "Channels: W Y Z X (ACN / SN3D)"},
    };
    for (const auto& [index, line] : lines) EXPECT_EQ(ExportChannelLine(index), line) << index;

    struct Case {
        bool aaf, wav, reverb, enabled;
        const char* tooltipStart;
    };
    // Reverb being off wins over there being no format: the fourth and fifth cases show the reverb
    // message.
    const Case cases[] = {
        {true, false, true, true, "Separate reverb (wet)"},
        {false, true, true, true, "Separate reverb (wet)"},
        {false, false, true, false, "Select a format above first"},
        {true, true, false, false, "Enable reverb in the Mixer tab first"},
        {false, false, false, false, "Enable reverb in the Mixer tab first"},
    };
    for (const Case& c : cases) {
        AppState s;
        s.exportSettings.exportFormatAAF = c.aaf;
        s.exportSettings.exportFormatWAV = c.wav;
        const WetStemLook look = WetStemFor(s, c.reverb);
        EXPECT_EQ(look.enabled, c.enabled) << c.aaf << c.wav << c.reverb;
        // rfind from position 0 returning 0 is a starts-with check on the tooltip.
        EXPECT_EQ(std::string(look.tooltip).rfind(c.tooltipStart, 0), 0u) << look.tooltip;
    }
}

TEST_F(ExportTabTest, OptionChangesMarkTheProjectAndDisabledRowsStayPut) {
    // Both positions are found while AAF is still enabled (Reset sets it), before the section
    // below is disabled.
    const ImVec2 aaf = FindContentItem("AAF Session", 8.0f);
    const ImVec2 sourceChannels = FindContentItem("Source channels", 130.0f);

    // A click inside a disabled section changes nothing.
    GlobalAppState.exportSettings.exportFormatAAF = false;
    Click(sourceChannels);
    // The option's default stays true, because the disabled row ignored the click.
    EXPECT_TRUE(GlobalAppState.exportSettings.exportAAFSourceChannels);
    EXPECT_FALSE(GlobalAppState.unsavedChanges);

    Click(aaf);
    EXPECT_TRUE(GlobalAppState.exportSettings.exportFormatAAF);
    EXPECT_TRUE(GlobalAppState.unsavedChanges) << "the project file keeps the export flags";
    GlobalAppState.unsavedChanges = false;
    Click(sourceChannels);
    EXPECT_FALSE(GlobalAppState.exportSettings.exportAAFSourceChannels);
    EXPECT_TRUE(GlobalAppState.unsavedChanges);

    // The handle length is a change as it moves: a close or the end of the
    // session in the middle of its drag keeps it (it once marked the
    // project only when the drag ended).
    GlobalAppState.unsavedChanges = false;
    // The slider is dragged in four steps of 10 px, one frame each, and checked while the button
    // is still down.
    const ImVec2 handle = FindContentItem("##hdl", 150.0f);
    harness_.MoveMouse(handle.x, handle.y);
    harness_.SetMouseButton(0, true);
    frames_.Run(body());
    for (int i = 1; i <= 4; ++i) {
        harness_.MoveMouse(handle.x + 10.0f * static_cast<float>(i), handle.y);
        frames_.Run(body());
    }
    EXPECT_GT(GlobalAppState.exportSettings.handleDuration, 1.0f) << "the drag moved it";
    EXPECT_TRUE(GlobalAppState.unsavedChanges) << "the button still held";
    harness_.SetMouseButton(0, false);
    frames_.Run(body());
}

TEST_F(ExportTabTest, TheJobsSettingsAreLockedWhileAnExportRuns) {
    // Each list is located with no export running, then clicked once while one runs and once after
    // it ends.
    for (const char* id : {"##wavlayout", "##spatmode", "##wavlufs"}) {
        SCOPED_TRACE(id);
        Reset();
        const ImVec2 at = FindContentItem(id, 150.0f);
        GlobalAppState.exportRunning.store(true);
        Click(at);
        EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "no list opens while the job reads it";
        GlobalAppState.exportRunning.store(false);
        Click(at);
        EXPECT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "it opens once the export ended";
        // Escape closes the popup that opened, so the next id starts with an empty popup stack.
        harness_.SetKey(ImGuiKey_Escape, true);
        frames_.Run(body());
        harness_.SetKey(ImGuiKey_Escape, false);
        frames_.Run(body());
    }
}

// While an export runs the footer offers Cancel beside the disabled button;
// a click asks the export to stop (it then takes back what it wrote).
TEST_F(ExportTabTest, CancelWhileAnExportRunsAsksItToStop) {
    AppState& s = GlobalAppState;
    // Where Cancel answers the pointer along the footer's row, if anywhere.
    const auto findCancel = [this](ImVec2& at) {
        const ImVec2 row = ButtonPoint();
        ImGuiWindow* panel = Window("##export_panel");
        if (panel == nullptr) return false;
        const ImGuiID target = ImHashStr("Cancel##stopexport", 0, panel->ID);
        for (float x = row.x; x < panel->Pos.x + layout_.panelWidth; x += 4.0f) {
            harness_.MoveMouse(x, row.y);
            frames_.Run(body());
            if (ImGui::GetCurrentContext()->HoveredId == target) {
                at = ImVec2(x, row.y);
                return true;
            }
        }
        return false;
    };
    ImVec2 at;
    EXPECT_FALSE(findCancel(at)) << "nothing to cancel while idle";
    s.exportCounters.stop.store(false);
    s.exportRunning.store(true);
    ASSERT_TRUE(findCancel(at));
    Click(at);
    EXPECT_TRUE(s.exportCounters.stop.load());
    // Running and done together count as finished, so Cancel is hidden again.
    s.exportDone.store(true);
    EXPECT_FALSE(findCancel(at)) << "a finished export has nothing to stop";
    // Cleared so that no later test starts with a stop request pending.
    s.exportCounters.stop.store(false);
}

// A project of two layers read from WAVs the test writes, rendered into
// the live engine as a build leaves it.
class ExportTabRun : public ExportTabTest {
protected:
    // Two mono sines at 300 and 500 Hz, each 0.5 s long with amplitude 0.3, placed at 0.25 s and
    // 0.75 s in groups 1 and 2 of a 2 s project. RebuildCache(false) must leave the live engine
    // ready.
    void SetUp() override {
        ExportTabTest::SetUp();
        GlobalAppState.projectSampleRate = kRate;
        for (int i = 0; i < 2; ++i) {
            const std::string path = dir_.file("src" + std::to_string(i) + ".wav");
            ASSERT_TRUE(test::WriteSoundFile(path, test::MakeSine(300.0 + 200.0 * i, 0.5, kRate, 1, 0.3), 1, kRate));
            LayerResult layer;
            layer.name = "Layer" + std::to_string(i);
            layer.filepath = path;
            layer.sourceDuration = 0.5f;
            layer.startTime = 0.25f + 0.5f * static_cast<float>(i);
            layer.duration = 0.5f;
            layer.group = i + 1;
            CurrentProject.results.push_back(layer);
        }
        CurrentProject.totalDuration = 2.0f;
        RebuildCache(false);
        ASSERT_TRUE(LivePlaybackEngine.ready.load());
        SetUiClockSeconds(10.0);  // 0 is the frame's "not seen yet"
        // Every run exports to Out/Cue inside the temporary folder.
        GlobalAppState.platformHooks.pickExportLocation = [this] { return dir_.file("Out/Cue"); };
        // With AAF off, these runs need no AAF runtime unless a test turns it back on.
        GlobalAppState.exportSettings.exportFormatAAF = false;
    }
    // Clicks `button` of the open replace question; false when the question
    // or the button is not there.
    bool Answer(const char* button) {
        for (int i = 0; i < 3; ++i) frames_.Run(body());  // the modal opens over frames
        ImGuiWindow* modal = Window(kReplaceExportTitle);
        if (modal == nullptr) return false;
        const ImGuiID target = ImHashStr(button, 0, modal->ID);
        // Scans the modal in a grid of 6 × 3 px, running one frame per point, and clicks the first
        // point where the button is hovered.
        for (float y = modal->Pos.y + 1.0f; y < modal->Pos.y + modal->Size.y; y += 3.0f)
            for (float x = modal->Pos.x + 1.0f; x < modal->Pos.x + modal->Size.x; x += 6.0f) {
                harness_.MoveMouse(x, y);
                frames_.Run(body());
                if (ImGui::GetCurrentContext()->HoveredId != target) continue;
                Click(ImVec2(x, y));
                return true;
            }
        return false;
    }
    // Presses the button (answering "Replace" when an earlier export of the
    // name is there), waits for the thread's done flag, then lets the frame
    // finish the export as it does after its hold.
    void ExportAndFinish(bool replace = false) {
        testing::internal::CaptureStdout();
        Click(ButtonPoint());
        if (replace) {
            EXPECT_TRUE(Answer("Replace")) << "the question about the earlier export";
        }
        // Waits up to about 10 s, in 1 ms steps, for the export thread to set the done flag.
        for (int i = 0; i < 10000 && !GlobalAppState.exportDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(GlobalAppState.exportDone.load());
        // The finish is called once, then again after the UI clock moves on 1 s, matching the
        // frame's hold before it finishes an export.
        FrameExportFinished();
        AdvanceUiClock(1.0);
        FrameExportFinished();
        // The export's console output is captured and discarded.
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(GlobalAppState.exportRunning.load()) << "the tab is idle again";
    }

    test::TempDir dir_;
};

TEST_F(ExportTabRun, ExportPostsTheJobsFinalLine) {
    ExportAndFinish();
    EXPECT_TRUE(fs::exists(dir_.path() / "Out" / "Cue.wav"));
    EXPECT_EQ(GlobalAppState.statusMessage, "Export complete \u2014 1 file");
    EXPECT_GT(GlobalAppState.statusTime, 0.0f);

    // Without the AAF runtime the AAF part fails; the WAV still goes out,
    // and the message must say so rather than "Export complete".
    const char* const savedRuntime = AAFRuntimeLibraryPath;
    // A path that does not exist, so the AAF part of this run fails while the WAV part still
    // completes.
    AAFRuntimeLibraryPath = "/nonexistent/libAAFCOAPI.so";
    GlobalAppState.exportSettings.exportFormatAAF = true;
    GlobalAppState.statusMessage.clear();
    ExportAndFinish(true);
    EXPECT_EQ(GlobalAppState.statusMessage, "AAF export FAILED \u2014 1 WAV written");
    // Restored so that later tests can find the real runtime.
    AAFRuntimeLibraryPath = savedRuntime;
}

// A cue name the dialog takes but no AAF file name can hold is refused
// before anything is written, with the reason.
TEST_F(ExportTabRun, ACueNameTooLongForItsFilesIsRefusedWithTheReason) {
    // 250 bytes is accepted as a dialog name but is longer than an AAF file name may be.
    const std::string name(250, 'c');
    GlobalAppState.platformHooks.pickExportLocation = [&] { return dir_.file("Out/" + name); };
    Click(ButtonPoint());
    const AppState& s = GlobalAppState;
    EXPECT_FALSE(s.exportRunning.load());
    EXPECT_EQ(s.statusMessage, ExportBaseNameProblem(name));
    EXPECT_EQ(s.statusMessage.rfind("Export name too long: 250 bytes, at most ", 0), 0u) << s.statusMessage;
    // The refusal happens before anything is created, not even the output folder.
    EXPECT_FALSE(fs::exists(dir_.path() / "Out"));
}

// A second export under the same name asks once whether to replace the
// first; Cancel starts nothing and keeps it, Replace exports over it.
TEST_F(ExportTabRun, ASecondExportOfANameAsksToReplaceTheFirst) {
    ExportAndFinish();
    const fs::path mixdown = dir_.path() / "Out" / "Cue.wav";
    ASSERT_TRUE(fs::exists(mixdown));
    // A marker text replaces the mixdown, so a real export written over it is recognisable by its
    // "RIFF" start.
    ASSERT_TRUE(test::WriteBytes(mixdown.string(), "the earlier export"));

    Click(ButtonPoint());
    EXPECT_TRUE(Answer("Cancel"));
    // A few frames let the modal close before it is checked for.
    for (int i = 0; i < 3; ++i) frames_.Run(body());
    EXPECT_EQ(Window(kReplaceExportTitle), nullptr) << "the question is gone";
    EXPECT_FALSE(GlobalAppState.exportRunning.load()) << "Cancel starts nothing";
    EXPECT_EQ(test::ReadBytes(mixdown.string()), "the earlier export");

    ExportAndFinish(true);
    EXPECT_EQ(test::ReadBytes(mixdown.string()).substr(0, 4), "RIFF") << "Replace exported over it";
    EXPECT_EQ(GlobalAppState.statusMessage, "Export complete \u2014 1 file");
}

// The dialog's answer names an export, not a file: an extension of the
// export's own files typed at its end is no part of the name, and a name
// chosen inside an earlier export's AAF folder is that export.
TEST(ExportPathFromChoice, TheNameOfTheExportTheDialogMeant) {
    test::TempDir dir;
    // The AAF file makes Cue a folder of an earlier export, while Other has no AAF and stays an
    // ordinary folder.
    ASSERT_TRUE(test::WriteBytes(dir.file("Cue/Cue.aaf"), "aaf"));
    const std::string d = dir.path().string();
    struct Case {
        const char* name;
        std::string chosen, want;
    };
    const Case cases[] = {
        {"a bare name", d + "/Cue", d + "/Cue"},
        {"the mixdown's name", d + "/Cue.wav", d + "/Cue"},
        {"in capitals", d + "/Cue.WAV", d + "/Cue"},
        {"the AAF's name", d + "/Cue.aaf", d + "/Cue"},
        {"one extension only", d + "/Cue.wav.wav", d + "/Cue.wav"},
        {"another extension stays", d + "/Cue.mp3", d + "/Cue.mp3"},
        {"an extension alone is a name", d + "/.wav", d + "/.wav"},
        {"typed again inside its AAF folder", d + "/Cue/Cue", d + "/Cue"},
        {"its AAF file chosen", d + "/Cue/Cue.aaf", d + "/Cue"},
        {"another name in that folder", d + "/Cue/Other", d + "/Cue/Other"},
        {"a folder of that name without the AAF", d + "/Other/Other", d + "/Other/Other"},
        {"no folder", "Cue.wav", "Cue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportPathFromChoice(c.chosen), c.want);
    }
}

// A re-export typed as "Cue.wav" (the earlier mixdown's file) or as "Cue"
// inside the AAF folder the dialog went into replaces the earlier export
// after Korvel's own question; nothing is written beside it.
TEST_F(ExportTabRun, AReExportTypedAsTheEarlierFilesReplacesIt) {
    ExportAndFinish();
    const fs::path mixdown = dir_.path() / "Out" / "Cue.wav";
    ASSERT_TRUE(fs::exists(mixdown));
    // The marker AAF makes Out/Cue look like the earlier export's AAF folder, which the second
    // typed path goes into.
    ASSERT_TRUE(test::WriteBytes(dir_.file("Out/Cue/Cue.aaf"), "the earlier AAF"));
    for (const char* typed : {"Out/Cue.wav", "Out/Cue/Cue"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(test::WriteBytes(mixdown.string(), "the earlier export"));
        // `typed` is captured by value, because the hook is called after this loop pass ends.
        GlobalAppState.platformHooks.pickExportLocation = [this, typed] { return dir_.file(typed); };
        ExportAndFinish(true);
        EXPECT_EQ(test::ReadBytes(mixdown.string()).substr(0, 4), "RIFF") << "the earlier export replaced";
        EXPECT_FALSE(fs::exists(dir_.path() / "Out" / "Cue.wav.wav"));
        EXPECT_FALSE(fs::exists(dir_.path() / "Out" / "Cue" / "Cue.wav"));
    }
}

TEST_F(ExportTabRun, AThreadThatCannotStartReturnsToIdle) {
    // The thread creator fails with EAGAIN without ever calling the thread function, as
    // pthread_create does when it cannot start a thread.
    ExportThreadCreate = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
    testing::internal::CaptureStdout();
    Click(ButtonPoint());
    testing::internal::GetCapturedStdout();
    const AppState& s = GlobalAppState;
    EXPECT_FALSE(s.exportRunning.load());
    EXPECT_FALSE(s.exportDone.load());
    EXPECT_FALSE(static_cast<bool>(s.exportCompleteCallback));
    EXPECT_EQ(s.statusMessage.rfind("Export FAILED", 0), 0u) << s.statusMessage;
    // No output folder exists, so nothing is created before the thread starts.
    EXPECT_FALSE(fs::exists(dir_.path() / "Out"));
    const ExportButtonLook look = ExportButtonFor(s, {true, true, true});
    EXPECT_TRUE(look.enabled) << "the button works again";
    EXPECT_NE(look.label.find(" Export WAV"), std::string::npos);
}

}  // namespace
}  // namespace korvel
