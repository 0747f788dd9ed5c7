// Curve lanes' strokes through the events' display offset and scale, and the
// curve editor widget's painting, disabled painting and vertical drag.
#include "ui/timeline/curve_lanes.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <mutex>

#include "engine/voice_sync.h"
#include "playback/playback_engine.h"
#include "playback/voice_mix.h"
#include "project/undo.h"
#include "support/ui/ui_harness.h"
#include "timeline_fixture.h"

namespace korvel {
namespace {

// Each test starts from a reset shared timeline and a lane view set by the fixture. s and p are
// references to the global app state and current project, so every test writes those globals
// directly, and anything it leaves there is seen by the next test unless SetUp resets it.
class CurveLanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetTimelineState();
        test::SetLaneView(0.0f, 80.0f);  // 10 px a second from x = 100
    }
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// The lane is 100 px high from y = 0: pointer y = 100 (1 - height).
TEST_F(CurveLanesTest, LaneStrokesWriteThroughOffsetAndScale) {
    // One row per stroke. height is the pointer's place in the lane, from 0 at the bottom to 1 at
    // the top, and painted is what PaintCurveLane is expected to return.
    struct Case {
        const char* name;
        bool intensity;
        EventKind kind;
        std::int32_t intensityMode;
        float weightOffset, intensityScale, duration, height;
        bool painted;
        float written;  // at the event's middle, point 128
    };
    // Worked values: a weight offset of 0.3 under a height of 0.8 writes 0.5, and under 0.2 writes
    // -0.1, which is held at 0. A height of 0.4 over a scale of 0.5 writes 0.8, and 0.9 over 0.5
    // gives 1.8, which is held at 1. A 0.1 s event at the view's 10 px a second spans 1 px.
    const Case cases[] = {
        {"weight minus its offset", false, EventKind::Fill, 0, 0.3f, 1.0f, 4.0f, 0.8f, true, 0.5f},
        {"weight held at 0", false, EventKind::Fill, 0, 0.3f, 1.0f, 4.0f, 0.2f, true, 0.0f},
        {"intensity over its scale", true, EventKind::Fill, 2, 0.0f, 0.5f, 4.0f, 0.4f, true, 0.8f},
        {"intensity held at 1", true, EventKind::Fill, 2, 0.0f, 0.5f, 4.0f, 0.9f, true, 1.0f},
        {"a zero scale writes the height", true, EventKind::Fill, 2, 0.0f, 0.0f, 4.0f, 0.4f, true, 0.4f},
        {"intensity not drawn: ignored", true, EventKind::Fill, 0, 0.0f, 1.0f, 4.0f, 0.4f, false, 0.0f},
        {"a Bed has no weight lane stroke", false, EventKind::Bed, 0, 0.0f, 1.0f, 4.0f, 0.4f, false, 0.0f},
        {"a Clip has no intensity stroke", true, EventKind::Clip, 2, 0.0f, 1.0f, 4.0f, 0.4f, false, 0.0f},
        {"a span under 2 px", false, EventKind::Fill, 0, 0.0f, 1.0f, 0.1f, 0.5f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Event e = test::MakeEvent(10.0f, c.duration, 0.0f, c.kind);
        e.intensityMode = c.intensityMode;
        e.weightOffset = c.weightOffset;
        e.intensityScale = c.intensityScale;
        p.events = {e};
        // The selection, unsaved flag and undo history are reset for each case, so the later
        // checks on the flag and the stack size count only this case's stroke.
        s.selectedEvents = {0};
        s.unsavedChanges = false;
        ClearUndoHistory();
        // Half of the event's duration puts the pointer at curve point 128 of 256, which is where
        // the row's written value is checked.
        const float x = TimeToX(10.0f + c.duration * (128.0f / 256.0f));
        EXPECT_EQ(PaintCurveLane(s, p, c.intensity, x, 100.0f * (1.0f - c.height), 0.0f, 100.0f), c.painted);
        // A stroke that does not paint must leave the curve equal to the copy in e, taken before
        // the event was put in the project.
        const CurvePoints& curve = c.intensity ? p.events[0].intensity : p.events[0].weight;
        if (c.painted) EXPECT_NEAR(curve[128], c.written, 1e-5f);
        else EXPECT_EQ(curve, c.intensity ? e.intensity : e.weight);
        // The stroke is ended even when nothing was painted. The checks after it show that only a
        // painting stroke marks the project changed and pushes an undo step, and that both stroke
        // flags are cleared either way.
        EndCurveLaneStroke(s, c.intensity);
        EXPECT_EQ(s.unsavedChanges, c.painted) << "a stroke's end marks the project changed";
        EXPECT_EQ(UndoStack.size(), c.painted ? 1u : 0u) << "a stroke that paints is one undo step";
        EXPECT_FALSE(Timeline.weightStrokeActive || Timeline.intensityStrokeActive);
        // Undo runs in every case, including when the stack is empty, and the project must end up
        // marked unchanged.
        Undo();
        EXPECT_FALSE(s.unsavedChanges) << "a stroke undone is back at the saved state";
    }
}

// A stroke over many frames, across two events, is one undo step from
// press to release, and that step takes it all back.
TEST_F(CurveLanesTest, OneStrokeIsOneUndoStep) {
    ClearUndoHistory();
    // The two events meet at 14 s, so the stroke below crosses from the first into the second.
    p.events = {test::MakeEvent(10.0f, 4.0f, 0.0f, EventKind::Fill), test::MakeEvent(14.0f, 4.0f, 0.0f, EventKind::Fill)};
    s.selectedEvents = {0, 1};
    const CurvePoints first = p.events[0].weight;
    const CurvePoints second = p.events[1].weight;
    // Twelve frames from 11 s to 16.5 s, held 10 px from the lane's top, all form one stroke
    // because EndCurveLaneStroke is called only after the last of them.
    for (float t = 11.0f; t < 17.0f; t += 0.5f) PaintCurveLane(s, p, false, TimeToX(t), 10.0f, 0.0f, 100.0f);
    EndCurveLaneStroke(s, false);
    // These asserts make sure both curves really changed, so the equality checks after Undo prove
    // the one step restored both.
    ASSERT_NE(p.events[0].weight, first);
    ASSERT_NE(p.events[1].weight, second);
    EXPECT_EQ(UndoStack.size(), 1u);
    Undo();
    EXPECT_EQ(p.events[0].weight, first);
    EXPECT_EQ(p.events[1].weight, second);

    // Each paint here is closed by its own EndCurveLaneStroke, so each becomes a separate undo
    // step.
    s.selectedEvents = {0};
    PaintCurveLane(s, p, false, TimeToX(11.0f), 10.0f, 0.0f, 100.0f);
    EndCurveLaneStroke(s, false);
    PaintCurveLane(s, p, false, TimeToX(12.0f), 90.0f, 0.0f, 100.0f);
    EndCurveLaneStroke(s, false);
    EXPECT_EQ(UndoStack.size(), 2u) << "each stroke its own step";
}

// Built voices of a Fill or Bed hold their own copy of the intensity: a
// stroke drawn after the build, and its undo, are heard without a build.
TEST_F(CurveLanesTest, AStrokeAfterTheBuildReachesTheEventsVoices) {
    for (const EventKind kind : {EventKind::Fill, EventKind::Bed}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ClearUndoHistory();
        Event e = test::MakeEvent(10.0f, 4.0f, 0.0f, kind);
        // Mode 2 is the one the first test paints intensity through. The curve starts at 1 under a
        // scale of 0.8, so the built voice begins at full drawn intensity.
        e.intensityMode = 2;
        e.intensityScale = 0.8f;
        e.intensity.fill(1.0f);
        p.events = {e};
        // The project is marked built, with result 7 standing for event 0, so the voice below is
        // tied to this event.
        p.built = true;
        LayerResult layer;
        layer.id = 7;
        layer.eventIdx = 0;
        layer.filepath = "loop.wav";
        layer.startTime = 10.0f;
        layer.duration = 4.0f;
        p.results = {layer};
        s.selectedEvents = {0};
        PlaybackEngine& engine = LivePlaybackEngine;
        {
            // The voice gets its own shared copy of the intensity curve. The VoiceListEdit lives
            // only for the block in which the voice list is replaced.
            Voice voice;
            voice.resultId = 7;
            voice.eventIndex = 0;
            voice.startTime = 10.0f;
            voice.duration = 4.0f;
            voice.eventCurve = std::make_shared<const CurvePoints>(e.intensity);
            voice.eventCurveLength = kCurvePoints;
            voice.eventCurveIsBed = kind == EventKind::Bed;
            voice.intensityScale = e.intensityScale;
            const VoiceListEdit edit(engine);
            engine.voices = {voice};
        }
        // Samples the voice's gain 2 s into its 4 s, the event's middle, while holding the
        // engine's voice mutex.
        const auto voiceGainAtMiddle = [&] {
            std::lock_guard lock(engine.voiceMutex);
            return VoiceCurveGain(PrepareVoiceCurves(engine.voices.at(0)), 2.0f);
        };
        const float built = voiceGainAtMiddle();

        // Down to a tenth across the middle of the event.
        for (float t = 11.0f; t <= 13.0f; t += 0.1f) PaintCurveLane(s, p, true, TimeToX(t), 92.0f, 0.0f, 100.0f);
        EndCurveLaneStroke(s, true);
        // Worked example: y = 92 is a height of 0.08, stored over the 0.8 scale as 0.1, so drawn =
        // 0.1 × 0.8 = 0.08.
        const float drawn = p.events[0].intensity[128] * p.events[0].intensityScale;
        ASSERT_LT(drawn, 0.2f);
        // A Bed follows the drawn value directly (0.08). A Fill maps it into 0.3 to 1, giving 0.3
        // + 0.7 × 0.08 = 0.356.
        const float expected = kind == EventKind::Bed ? drawn : 0.3f + 0.7f * drawn;
        EXPECT_NEAR(voiceGainAtMiddle(), expected, 0.02f) << "the voice follows the drawn curve";
        EXPECT_LT(voiceGainAtMiddle(), built);

        Undo();
        // The undo is followed by a sync of voices to results, and the gain must then match the
        // built value.
        SyncVoicesToResults();
        EXPECT_NEAR(voiceGainAtMiddle(), built, 1e-5f) << "and its undo";
    }
    {
        // Clears the voices and unbuilds the project so later tests start without a live voice
        // tied to these results.
        const VoiceListEdit edit(LivePlaybackEngine);
        LivePlaybackEngine.voices.clear();
    }
    p.built = false;
    p.results.clear();
}

// Events span 0–4, 2–6 and 3–7. At 3.5 s all three cover the pointer, and 1 is the first selected
// one. At 6.5 s only event 2 does. At 1 s only event 0 does, and it is not selected. The stale
// index 9 must be skipped.
TEST_F(CurveLanesTest, TargetIsTheFirstSelectedEventUnderThePointer) {
    p.events = {test::MakeEvent(0, 4), test::MakeEvent(2, 4), test::MakeEvent(3, 4)};
    s.selectedEvents = {1, 2, 9};
    EXPECT_EQ(CurveLaneTarget(s, p, 3.5f, false), 1);
    EXPECT_EQ(CurveLaneTarget(s, p, 6.5f, false), 2);
    EXPECT_EQ(CurveLaneTarget(s, p, 1.0f, false), -1) << "event 0 is not selected";
}

// Frame runs one whole UI frame with a fixed, untitled 800 × 600 window at the origin, so the
// editor's screen rectangle is exactly (100, 100) to (300, 200). It returns what DrawCurveEditor
// reports for that frame.
class CurveEditorTest : public ::testing::Test {
protected:
    // One frame with the editor at (100, 100), 200 x 100, in a window.
    bool Frame(CurvePoints& curve, bool disabled, bool withoutAlt, float* drag, const char* id = "##curve",
               ImVec2 at = ImVec2(100.0f, 100.0f)) {
        ui.BeginFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
        const bool painted = DrawCurveEditor(id, curve, at, ImVec2(200.0f, 100.0f), 0xFFFFFFFFu,
                                             ImGui::GetWindowDrawList(), 0.0f, 1.0f, disabled, true, drag,
                                             withoutAlt, 1.0f);
        ImGui::End();
        ui.EndFrame();
        return painted;
    }
    test::UiHarness ui;
};

TEST_F(CurveEditorTest, DisabledPaintingStillReportsTheVerticalDrag) {
    CurvePoints curve{};
    float drag = 0.0f;
    // A frame with the button up comes first, so the press lands on an editor the pointer is
    // already over.
    ui.MoveMouse(200.0f, 120.0f);
    Frame(curve, true, true, &drag);
    ui.SetMouseButton(0, true);
    Frame(curve, true, true, &drag);
    ui.MoveMouse(200.0f, 130.0f);
    // Moving the held pointer from y = 120 to 130 must report a 10 px vertical drag, even though
    // painting is off.
    EXPECT_FALSE(Frame(curve, true, true, &drag));
    EXPECT_FLOAT_EQ(drag, 10.0f);
    EXPECT_EQ(curve, CurvePoints{}) << "painting disabled";
    ui.SetMouseButton(0, false);
    // The release frame ends the press.
    Frame(curve, true, true, &drag);
}

TEST_F(CurveEditorTest, PaintsThePointersHeightAndSmoothsAtRelease) {
    CurvePoints a{};
    CurvePoints b{};
    GlobalAppState.unsavedChanges = false;
    ClearUndoHistory();
    // (200 − 100) / 200 = 0.5 is point 128, and 1 − (120 − 100) / 100 = 0.8.
    ui.MoveMouse(200.0f, 120.0f);  // x = 0.5, value 0.8
    Frame(a, false, true, nullptr);
    ui.SetMouseButton(0, true);
    EXPECT_TRUE(Frame(a, false, true, nullptr));
    EXPECT_NEAR(a[128], 0.8f, 1e-5f);
    // The press paints only near point 128, so a point eight away stays at 0.
    EXPECT_EQ(a[120], 0.0f);
    EXPECT_EQ(UndoStack.size(), 1u) << "the stroke's one undo step, taken as it starts";
    EXPECT_TRUE(Frame(a, false, true, nullptr)) << "still held: the same stroke";
    ui.SetMouseButton(0, false);
    EXPECT_FALSE(Frame(a, false, true, nullptr));
    EXPECT_TRUE(GlobalAppState.unsavedChanges) << "the stroke marks the project changed";
    EXPECT_EQ(UndoStack.size(), 1u) << "one step from press to release";
    // After release the peak at 128 drops and its neighbour at 126 rises.
    EXPECT_LT(a[128], 0.8f) << "smoothed at the stroke's end";
    EXPECT_GT(a[126], 0.0f);

    const CurvePoints before = a;
    ui.SetMouseButton(0, true);
    // The button stays held from here on. Pressing Alt while it is held still starts a stroke on
    // the other editor, and the editor drawn with id "##curve" is untouched.
    EXPECT_FALSE(Frame(b, false, false, nullptr, "##other")) << "Alt is needed without paintWithoutAlt";
    ui.io().KeyAlt = true;
    EXPECT_TRUE(Frame(b, false, false, nullptr, "##other"));
    EXPECT_NEAR(b[128], 0.8f, 1e-5f);
    EXPECT_EQ(a, before) << "another curve's stroke leaves this one alone";
    ui.io().KeyAlt = false;
    ui.SetMouseButton(0, false);
    Frame(b, false, false, nullptr, "##other");
}

// The band names never overlap and are never cut at the area's edges: five
// lines of text fit only where the bands are at least 3/4 of a line high; a
// shorter editor shows every other name. Found at 960 x 540: "Air" and "6k"
// half above the inspector's weight editor.
TEST(BandLabels, FitTheBandSpacing) {
    struct Case {
        const char* name;
        float height, textSize;
        float wantSize;
        int wantEvery;
    };
    // Worked spacing: 120 / 5 = 24 and 70 / 5 = 14 leave room for all five names, the second case
    // shrinking to 14. At 50 and 40 the rows fall below 12 (three quarters of 16), so every other
    // name is shown, giving 50 / 3 ≈ 16.7 (kept at 16) and 40 / 3 ≈ 13.33. At 32 / 3 ≈ 10.7, under
    // 12, no names fit.
    const Case cases[] = {
        {"tall: full size, all five", 120.0f, 16.0f, 16.0f, 1},
        {"a little short: shrunk to the spacing", 70.0f, 16.0f, 14.0f, 1},
        {"short: every other at full size", 50.0f, 16.0f, 16.0f, 2},
        {"shorter: every other, shrunk", 40.0f, 16.0f, 13.333333f, 2},
        {"the three would not stack", 32.0f, 16.0f, 0.0f, 0},
        {"too short for any", 20.0f, 16.0f, 0.0f, 0},
        {"no height", 0.0f, 16.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BandLabelFit fit = FitBandLabels(c.height, c.textSize);
        EXPECT_FLOAT_EQ(fit.size, c.wantSize);
        EXPECT_EQ(fit.every, c.wantEvery);
        // When every is 0 the loop never runs. Otherwise each shown name's top must not rise above
        // the previous name's bottom, and its bottom must stay within the height.
        float below = 0.0f;  // the last name's bottom
        for (int band = 0; fit.every > 0 && band < 5; band += fit.every) {
            const float top = BandLabelTop(band, c.height, fit.size);
            EXPECT_GE(top, below - 1e-4f) << band << " overlaps the name above";
            below = top + fit.size;
            EXPECT_LE(below, c.height + 1e-4f) << band << " cut at the bottom";
        }
    }
}

}  // namespace
}  // namespace korvel
