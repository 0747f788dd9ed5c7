// The frame's keys and edits in the real window under openbox, driven by
// real X input: keys after the menu closed act only as commands, each edit
// is one undo step of its own, a build locks only what it built, and the
// trace tab's keys import what its button would, as one step.
#include <SDL.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/transport_bar.h"
#include "engine/build_random.h"
#include "library/library.h"
#include "project/app_state.h"
#include "project/project.h"
#include "project/undo.h"
#include "engine/render_job.h"
#include "support/at_scope_end.h"
#include "support/ui/real_input.h"
#include "ui/panels/trace_fixture.h"
#include "ui/panels/trace_import.h"
#include "ui/timeline/events_tab.h"
#include "ui/timeline/timeline_fixture.h"
#include "ui/timeline/timeline_view.h"

namespace korvel {
namespace {

using test::MakeEvent;

class EditKeysWindowTest : public test::RealInputWindowTest {
protected:
    void SetUp() override {
        test::RealInputWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Reset();
    }
    void TearDown() override {
        BackgroundJob& job = GlobalAppState.backgroundJob;
        job.cancel.store(true);
        PumpUntil([&] { return !job.active.load(); }, 10.0);
        SetBuildSeedSource(nullptr);
        SetInspectorItemLog(nullptr);
        test::TraceReviewState::Reset();
        Reset();
        test::RealInputWindowTest::TearDown();
    }
    static void Reset() {
        AppState& s = GlobalAppState;
        s.playing = false;
        s.playhead = 10.0f;
        s.activeTab = 0;
        s.curveDrawMode = false;
        s.drawSavedViewValid = false;
        s.timelineView = 0;
        s.workAreaIn = s.workAreaOut = -1.0f;
        s.workAreaScene = -1;
        s.viewStart = 0.0f;
        s.viewEnd = 30.0f;
        s.selectedEvents.clear();
        s.selectedEvent = -1;
        s.unsavedPromptState = 0;
        CurrentProject = Project{};
        CurrentProject.totalDuration = 30.0f;
        ClearUndoHistory();
    }
    static void Select(std::int32_t index) {
        GlobalAppState.selectedEvents = {index};
        GlobalAppState.selectedEvent = index;
    }
    // Ctrl+Z, and the loop run until it took a step back (or 10 s: a loaded
    // machine can leave the key unread for seconds, and a fixed wait would
    // judge the key before the program saw it).
    void Undo() {
        const size_t steps = UndoStack.size();
        CtrlTap(XK_Control_L, XK_z);
        PumpUntil([&] { return UndoStack.size() != steps; }, 10.0);
        PumpFor(0.1);
    }
};

// Opened by a click and closed with Escape, the menu leaves its button with
// no keyboard focus: Down then Space toggles playback every time and never
// opens the menu again (a third Space would run File > New).
TEST_F(EditKeysWindowTest, KeysAfterTheMenuClosedActOnlyAsCommands) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    p.totalDuration = 300.0f;
    p.events = {MakeEvent(2.0f, 1.0f, 0.0f, EventKind::Bloom), MakeEvent(6.0f, 1.0f, 0.0f, EventKind::Bloom)};
    OpenAppMenu();
    Tap(XK_Escape);
    ASSERT_TRUE(PumpUntil([] { return !MenuOpen(); }, 2.0)) << "Escape closed the menu";
    PumpFor(0.2);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool playing = s.playing;
        Tap(XK_Down);
        PumpFor(0.2);
        Tap(XK_space);
        PumpFor(0.3);
        EXPECT_NE(s.playing, playing) << "Space toggled playback";
        EXPECT_FALSE(MenuOpen()) << "and opened no menu";
    }
    EXPECT_EQ(p.events.size(), 2u) << "no New ran";
    EXPECT_EQ(s.unsavedPromptState, 0);
    EXPECT_EQ(s.selectedEvent, 1) << "Down selected the next event";
}

// M mutes one event; an edit of another follows; Ctrl+Z takes back that
// edit alone and the mute stays. (A muted event's inspector is disabled, so
// the edits go to an event of their own.)
TEST_F(EditKeysWindowTest, MuteThenAnEditThenUndoKeepsTheMute) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    std::vector<InspectorItemRect> items;
    struct Case {
        const char* name;
        std::function<void()> edit;
        std::function<bool()> done;
    };
    CurvePoints weightBefore{};
    const std::vector<Case> cases = {
        {"1 adds a Spot", [&] { Tap(XK_1); }, [&] { return p.events.size() == 3; }},
        {"the transport's Spot button",
         [&] {
             const TransportRect& r = LastTransportBarRects.shapes[0];
             ClickAt(r.CentreX(), r.CentreY());
         },
         [&] { return p.events.size() == 3; }},
        {"S saves the work area as a scene",
         [&] {
             s.workAreaIn = 1.0f;
             s.workAreaOut = 5.0f;
             PumpFor(0.1);
             Tap(XK_s);
             // The new scene's name field, then its background picker, have
             // the keyboard: both are let go first, as a user does. Return
             // waits for the scene (a loaded machine read S late, and a
             // Return in the same frame left the field holding the keys).
             PumpUntil([&] { return p.scenes.size() == 1; }, 10.0);
             PumpFor(0.3);
             Tap(XK_Return);
             PumpUntil([] { return !ImGui::GetIO().WantTextInput; }, 10.0);
             PumpFor(0.3);
             if (MenuOpen()) {
                 Tap(XK_Escape);
                 PumpUntil([] { return !MenuOpen(); }, 2.0);
             }
         },
         [&] { return p.scenes.size() == 1; }},
        {"the inspector's lock button",
         [&] {
             SetInspectorItemLog(&items);
             Draw();
             SetInspectorItemLog(nullptr);
             const auto lock = std::find_if(items.begin(), items.end(),
                                            [](const InspectorItemRect& r) { return r.name == "lock"; });
             ASSERT_NE(lock, items.end());
             ClickAt((lock->minX + lock->maxX) / 2.0f, (lock->minY + lock->maxY) / 2.0f);
         },
         [&] { return p.events[0].locked; }},
        {"a stroke in draw mode",
         [&] {
             Tap(XK_d);
             PumpFor(0.3);
             ASSERT_TRUE(s.curveDrawMode);
             Draw();
             const TimelineState& tl = Timeline;
             const float top = tl.markerTop + tl.markerHeight + 2.0f;
             const float height = CurveLaneHeight(s.timelineView);
             const float x = TimeToX(2.8f);
             MoveTo(x, top + 0.2f * height);
             Press(true);
             MoveTo(x + 20.0f, top + 0.3f * height);
             Press(false);
         },
         [&] { return p.events[0].weight != weightBefore; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        p.events = {MakeEvent(2.0f, 2.0f, 0.0f, EventKind::Bloom), MakeEvent(8.0f, 2.0f, 0.0f, EventKind::Bloom)};
        p.events[0].weight.fill(0.5f);
        weightBefore = p.events[0].weight;
        Select(1);
        Draw();
        Tap(XK_m);
        ASSERT_TRUE(PumpUntil([&] { return p.events[1].muted; }, 2.0)) << "M muted the other event";
        Select(0);
        Draw();
        c.edit();
        ASSERT_TRUE(PumpUntil(c.done, 2.0)) << "the edit was made";
        Undo();
        ASSERT_EQ(p.events.size(), 2u);
        EXPECT_FALSE(c.done()) << "Ctrl+Z took the edit back";
        EXPECT_TRUE(p.events[1].muted) << "and kept the mute before it";
        EXPECT_EQ(UndoStack.size(), 1u) << "the mute's step is the one left";
    }
}

// The inspector's rebuild of one event, and a build stopped by Escape after
// its first event, lock only what they built: an event they never reached
// keeps no lock and can be built next, and keeps the layers it had (a
// stopped build left them with none).
TEST_F(EditKeysWindowTest, BuildsLockOnlyTheEventsTheyBuilt) {
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    BackgroundJob& job = s.backgroundJob;
    for (int i = 0; i < 6; ++i) p.events.push_back(MakeEvent(1.0f + 3.0f * i, 0.5f, 0.0f, EventKind::Spot));

    // One event rebuilt from the inspector.
    p.built = true;
    Select(0);
    std::vector<InspectorItemRect> items;
    SetInspectorItemLog(&items);
    Draw();
    SetInspectorItemLog(nullptr);
    const auto rebuild =
        std::find_if(items.begin(), items.end(), [](const InspectorItemRect& r) { return r.name == "rebuild"; });
    ASSERT_NE(rebuild, items.end());
    ClickAt((rebuild->minX + rebuild->maxX) / 2.0f, (rebuild->minY + rebuild->maxY) / 2.0f);
    ASSERT_TRUE(PumpUntil([&] { return job.active.load(); }, 2.0)) << "the rebuild started";
    ASSERT_TRUE(PumpUntil([&] { return !job.active.load(); }, 10.0)) << "and ended";
    EXPECT_TRUE(p.events[0].locked);
    for (std::size_t i = 1; i < p.events.size(); ++i) EXPECT_FALSE(p.events[i].locked) << "event " << i;

    // A build held once its first event is built, before the second, until
    // Escape reaches it.
    static std::atomic<int> seeds{0};
    seeds.store(0);
    SetBuildSeedSource([]() -> std::uint32_t { return 7; });
    SetBuildPhaseProbe([](BuildPhase phase) {
        if (phase != BuildPhase::kEventLoop || seeds.fetch_add(1) + 1 != 1) return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!GlobalAppState.backgroundJob.cancel.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    });
    const test::AtScopeEnd noProbe([] { SetBuildPhaseProbe(nullptr); });
    p.events[0].locked = false;
    // The events the stop will not reach, each with a layer from before.
    for (std::int32_t i = 1; i < 6; ++i) {
        LayerResult layer;
        layer.eventIdx = i;
        layer.name = "before";
        layer.startTime = p.events[static_cast<std::size_t>(i)].time;
        layer.duration = 0.5f;
        p.results.push_back(layer);
    }
    s.selectedEvents.clear();
    s.selectedEvent = -1;
    // B builds only with sounds to build from, as the button does.
    const std::vector<Palette> palettes = SoundLibrary.palettes;
    const test::AtScopeEnd restore([&] { SoundLibrary.palettes = palettes; });
    if (SoundLibrary.palettes.empty()) SoundLibrary.palettes.resize(1);
    Draw();
    Tap(XK_b);
    ASSERT_TRUE(PumpUntil([] { return seeds.load() >= 1; }, 10.0)) << "the build built its first event";
    Tap(XK_Escape);
    ASSERT_TRUE(PumpUntil([&] { return !job.active.load(); }, 10.0)) << "Escape stopped the build";
    for (std::size_t i = 0; i < p.events.size(); ++i) EXPECT_EQ(p.events[i].locked, i < 1) << "event " << i;
    for (std::int32_t i = 1; i < 6; ++i) {
        const auto kept = std::count_if(p.results.begin(), p.results.end(), [i](const LayerResult& layer) {
            return layer.eventIdx == i && layer.name == "before";
        });
        EXPECT_EQ(kept, 1) << "event " << i << " keeps its layer";
    }
    EXPECT_EQ(s.statusMessage, "Build stopped at event 1 of 6: 1 rebuilt, the rest as before");
}

// Ctrl+A, = and ; on the trace tab import exactly what the import button
// offers (counting suggestions inside the work area), and one Ctrl+Z takes
// the whole import back.
TEST_F(EditKeysWindowTest, TraceKeysImportWhatTheButtonWouldAsOneStep) {
    using test::Detection;
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
    test::TraceReviewState::Reset();
    p.totalDuration = 60.0f;
    test::MakeRead(600);
    s.traceAnalysis.events = {
        Detection(0.0f, 1.0f, 0, 2),                // a shot: never imported
        Detection(5.0f, 0.9f),                      // before the work area
        Detection(12.0f, 0.9f),                     //
        Detection(15.0f, 0.1f),                     // too weak to count
        Detection(20.0f, 0.9f),                     //
        Detection(25.0f, 0.9f, 0, 0, false),        // accepted by =
        Detection(40.0f, 0.9f),                     // after the work area
    };
    s.traceAnalysis.events[0].suggestedDuration = 59.9f;
    s.workAreaIn = 10.0f;
    s.workAreaOut = 30.0f;
    s.activeTab = 1;
    Draw();
    ASSERT_TRUE(IsTraceReviewMode(s));

    CtrlTap(XK_Control_L, XK_a);
    // The selection made and Ctrl up again before the next key, however
    // long the passes take.
    ASSERT_TRUE(PumpUntil([&] { return !s.selectedDetections.empty() && (SDL_GetModState() & KMOD_CTRL) == 0; },
                          10.0))
        << "Ctrl+A selected the suggestions";
    Tap(XK_equal);
    // Until the keys are taken, not for a fixed time: a loaded machine's
    // passes may take longer than any such time.
    const bool accepted = PumpUntil([&] { return s.traceAnalysis.events[5].accepted; }, 10.0);
    EXPECT_TRUE(accepted) << "= accepted the selected suggestion";
    const std::int32_t offered = CountTraceImport(s);
    EXPECT_EQ(offered, 3) << "the button's label";
    Tap(XK_semicolon);
    ASSERT_TRUE(PumpUntil([&] { return !p.events.empty(); }, 10.0)) << "; imported";
    PumpFor(0.2);
    std::vector<float> times;
    for (const Event& e : p.events) times.push_back(e.time);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<float>{12.0f, 20.0f, 25.0f}));
    EXPECT_EQ(static_cast<std::int32_t>(p.events.size()), offered);

    Undo();
    EXPECT_TRUE(p.events.empty()) << "one Ctrl+Z took the import back";
    EXPECT_TRUE(UndoStack.empty());
}

}  // namespace
}  // namespace korvel
