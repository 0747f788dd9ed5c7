// The events tab's inspector headless: which form shows for a selection,
// the header's mute, lock and rebuild, the keyword, palette-filter and pin
// rows, and which edits mark the project changed.
#include "ui/timeline/events_tab.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/frame/theme_style.h"
#include "app/theme.h"
#include "app/ui_layout.h"
#include "engine/render_job.h"
#include "library/library.h"
#include "project/fixed_text.h"
#include "project/project_life.h"
#include "project/undo.h"
#include "app/background_job.h"
#include "app/commands.h"
#include "app/frame/command_actions.h"
#include "support/ui/ui_harness.h"
#include "inspector_fixture.h"
#include "picture/trace_analysis.h"
#include "playback/playback_engine.h"
#include "ui/timeline/inspector_edits.h"
#include "ui/timeline/layer_rows.h"

namespace korvel {
namespace {

class EventsTabTest : public test::InspectorFixture {};

// Only a single selection with a valid primary shows the form; two or more
// show the batch form. The first control of both mutes: the single form's
// kind button its event, the batch form's button the whole selection.
TEST_F(EventsTabTest, FormShowsOnlyForOneValidPrimary) {
    struct Case {
        const char* name;
        std::set<std::int32_t> selected;
        std::int32_t primary;
        bool mutes0, mutes1;
    };
    const Case cases[] = {
        {"nothing selected", {}, -1, false, false},
        {"one entry, primary out of range", {0}, 7, false, false},
        {"one entry, primary -1", {0}, -1, false, false},
        {"one valid entry", {1}, 1, false, true},
        {"two entries show the batch form", {0, 1}, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(1, 2, 0, EventKind::Bloom), test::MakeEvent(5, 2, 0, EventKind::Bloom)};
        s.selectedEvents = c.selected;
        s.selectedEvent = c.primary;
        ClickKindButton();
        EXPECT_EQ(p.events[0].muted, c.mutes0);
        EXPECT_EQ(p.events[1].muted, c.mutes1);
        EXPECT_EQ(s.unsavedChanges, c.mutes0 || c.mutes1);
        s.unsavedChanges = false;
    }
}

TEST_F(EventsTabTest, MuteReachesTheLiveVoicesOfTheEventOnly) {
    p.events = {test::MakeEvent(1, 2), test::MakeEvent(5, 2)};
    p.results.resize(3);
    p.results[0].eventIdx = 0;
    p.results[1].eventIdx = 0;
    p.results[1].muted = true;  // a layer muted on its own stays muted
    p.results[2].eventIdx = 1;
    {
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.resize(4);
        const std::int32_t events[] = {0, 0, 1, 0};
        const std::int32_t layers[] = {0, 1, 2, -1};  // the last lost its layer
        for (std::size_t i = 0; i < 4; ++i) {
            LivePlaybackEngine.voices[i].eventIndex = events[i];
            LivePlaybackEngine.voices[i].resultIndex = layers[i];
        }
    }
    const std::int32_t revision = p.revision;
    ClearUndoHistory();
    const std::uint64_t edits = LivePlaybackEngine.voiceMutex.Edits();
    const std::uint64_t liveChanges = LivePlaybackEngine.liveChanges.load();
    ToggleEventMute(s, p, LivePlaybackEngine, 0);
    EXPECT_GT(LivePlaybackEngine.liveChanges.load(), liveChanges) << "the output renders its queue again";
    EXPECT_TRUE(p.events[0].muted);
    EXPECT_EQ(p.revision, revision + 1);
    EXPECT_TRUE(s.unsavedChanges);
    ASSERT_EQ(UndoStack.size(), 1u) << "the mute button's toggle is an undo step of its own";
    EXPECT_FALSE(UndoStack.back().events.at(0).muted);
    auto mutedVoices = [] {
        std::vector<bool> out;
        for (Voice& v : LivePlaybackEngine.voices) {
            // The mix reads the mute from the voice's cell.
            EXPECT_EQ(v.streamed.Cell()->muted.load(), v.muted);
            out.push_back(v.muted);
        }
        return out;
    };
    EXPECT_EQ(mutedVoices(), (std::vector<bool>{true, true, false, false}));
    ToggleEventMute(s, p, LivePlaybackEngine, 0);
    EXPECT_EQ(mutedVoices(), (std::vector<bool>{false, true, false, false}));
    ToggleEventMute(s, p, LivePlaybackEngine, 9);  // out of range: nothing
    EXPECT_EQ(p.revision, revision + 2);
    // At 20,000 voices a new voice list and the streaming pass's reading of
    // it cost milliseconds a mute.
    EXPECT_EQ(LivePlaybackEngine.voiceMutex.Edits(), edits) << "a mute moves no voice";
}

// Unmuting an event leaves the voice of a layer track allocation dropped
// silent, as every voice sync does.
TEST_F(EventsTabTest, UnmuteKeepsADroppedLayerSilent) {
    p.events = {test::MakeEvent(1, 2)};
    p.events[0].muted = true;
    p.results.resize(2);
    p.results[0].eventIdx = p.results[1].eventIdx = 0;
    p.results[1].groupTrack = -1;
    {
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.resize(2);
        for (std::int32_t i = 0; i < 2; ++i) {
            LivePlaybackEngine.voices[static_cast<std::size_t>(i)].eventIndex = 0;
            LivePlaybackEngine.voices[static_cast<std::size_t>(i)].resultIndex = i;
            LivePlaybackEngine.voices[static_cast<std::size_t>(i)].muted = true;
        }
    }
    ToggleEventMute(s, p, LivePlaybackEngine, 0);
    EXPECT_FALSE(LivePlaybackEngine.voices[0].muted);
    EXPECT_TRUE(LivePlaybackEngine.voices[1].muted);
}

// A muted event's controls wait for it to be unmuted; Clip and Bed cannot
// be unlocked at all.
TEST_F(EventsTabTest, LockFollowsKindAndMute) {
    struct Case {
        const char* name;
        EventKind kind;
        bool muted;
        bool flips;
    };
    const Case cases[] = {
        {"Bloom", EventKind::Bloom, false, true},
        {"Spot", EventKind::Spot, false, true},
        {"muted Bloom", EventKind::Bloom, true, false},
        {"Clip", EventKind::Clip, false, false},
        {"Bed", EventKind::Bed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(1, 2, 0, c.kind)};
        p.events[0].muted = c.muted;
        SelectOne(0);
        s.unsavedChanges = false;
        ClearUndoHistory();
        ClickLock();
        EXPECT_EQ(p.events[0].locked, c.flips);
        EXPECT_EQ(s.unsavedChanges, c.flips);
        EXPECT_EQ(UndoStack.size(), c.flips ? 1u : 0u) << "a lock is an edit of its own";
    }
}

TEST_F(EventsTabTest, RebuildNeedsABuiltProjectAndNoJob) {
    p.events = {test::MakeEvent(1, 2), test::MakeEvent(5, 2)};
    p.events[1].locked = true;
    EXPECT_FALSE(RequestEventRebuild(s, p, 1)) << "never built";
    p.built = true;
    s.backgroundJob.active.store(true);
    EXPECT_FALSE(RequestEventRebuild(s, p, 1)) << "a job runs";
    EXPECT_EQ(s.pendingRenderMode, 0);
    EXPECT_TRUE(UndoStack.empty());
    s.backgroundJob.active.store(false);
    EXPECT_FALSE(RequestEventRebuild(s, p, 4)) << "out of range";
    ASSERT_TRUE(RequestEventRebuild(s, p, 1));
    EXPECT_FALSE(p.events[1].locked);
    EXPECT_EQ(s.pendingRenderMode, kRenderRebuildEvent);
    EXPECT_EQ(s.pendingRenderEvents, std::vector<std::int32_t>{1});
    EXPECT_EQ(UndoStack.size(), 1u);
}

TEST_F(EventsTabTest, PaletteFilterClearReachesEverySelectedEvent) {
    p.events = {test::MakeEvent(1, 2), test::MakeEvent(5, 2), test::MakeEvent(9, 2)};
    for (Event& e : p.events) std::snprintf(e.libFilter, sizeof(e.libFilter), "%s", "Rain");
    s.selectedEvents = {0, 2, 11};
    ClearSelectionPaletteFilter(s, p);
    EXPECT_STREQ(p.events[0].libFilter, "");
    EXPECT_STREQ(p.events[1].libFilter, "Rain") << "not selected";
    EXPECT_STREQ(p.events[2].libFilter, "");
    EXPECT_TRUE(s.unsavedChanges);
    s.unsavedChanges = false;
    ClearSelectionPaletteFilter(s, p);
    EXPECT_FALSE(s.unsavedChanges) << "nothing left to clear";
}

// The line under the keywords is the filter's when one is set, else the
// pins'; a click on either clears it.
TEST_F(EventsTabTest, FilterAndPinLinesClearOnClick) {
    p.events = {test::MakeEvent(1, 2, 0, EventKind::Bloom)};
    SelectOne(0);
    p.events[0].AddPinnedFile("/sounds/a.wav", "0000000000000001");
    std::snprintf(p.events[0].libFilter, sizeof(p.events[0].libFilter), "%s", "~none~");
    const float fh = Fh();
    const float thirdRow = SecondRowY() + fh + m_.gap;
    ClickAt(m_.padding + 10.0f, thirdRow + 4.0f);
    EXPECT_STREQ(p.events[0].libFilter, "");
    EXPECT_EQ(p.events[0].pinnedFiles.size(), 1u);
    EXPECT_TRUE(s.unsavedChanges);
    s.unsavedChanges = false;
    ClickAt(m_.padding + 10.0f, thirdRow + 4.0f);  // now the pin line
    EXPECT_TRUE(p.events[0].pinnedFiles.empty());
    EXPECT_TRUE(p.events[0].pinnedFileIds.empty());
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_EQ(UndoStack.size(), 2u) << "one step per click";
}

TEST_F(EventsTabTest, TypingKeywordsMarksChangesAndIdleFramesDoNot) {
    p.events = {test::MakeEvent(1, 2, 0, EventKind::Scatter)};
    std::snprintf(p.events[0].libFilter, sizeof(p.events[0].libFilter), "%s", "Rain");
    p.events[0].AddPinnedFile("/sounds/a.wav", "0000000000000001");
    SelectOne(0);
    for (int i = 0; i < 3; ++i) IdleFrame();
    EXPECT_FALSE(s.unsavedChanges) << "drawing the form changes nothing";

    ClickAt(m_.padding + 20.0f, SecondRowY() + Fh() * 0.5f);
    EXPECT_FALSE(s.unsavedChanges) << "focusing the field is no edit";
    harness_.io().AddInputCharacter('r');
    Frame();
    EXPECT_STREQ(p.events[0].keywords, "r");
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_TRUE(UndoStack.empty());
}

// What each kind's editors take: painting (Alt held), the vertical drags,
// and the sync marker.
TEST_F(EventsTabTest, EditorsByKind) {
    struct Case {
        const char* name;
        EventKind kind;
        bool muted;
        bool paintsWeight, paintsIntensity, dragsWeight, dragsIntensity, syncMarker;
    };
    const Case cases[] = {
        {"Spot", EventKind::Spot, false, false, false, true, true, true},
        {"Bloom", EventKind::Bloom, false, true, false, true, true, true},
        {"Contour", EventKind::Contour, false, true, false, true, true, true},
        {"Fill", EventKind::Fill, false, true, true, true, false, false},
        {"Scatter", EventKind::Scatter, false, true, true, true, true, true},
        {"muted Scatter", EventKind::Scatter, true, false, false, false, false, false},
    };
    auto peak = [](const CurvePoints& c) { return *std::max_element(c.begin(), c.end()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(1, 4, 0, c.kind)};
        Event& e = p.events[0];
        e.muted = c.muted;
        e.syncOffset = 2.0f;  // the marker in the middle
        SelectOne(0);
        const Editors ed = Place();
        const float x = ed.left + ed.width * 0.25f;

        harness_.io().KeyAlt = true;
        Drag(x, ed.weightTop + ed.height * 0.5f, 0.0f, 0.0f);
        Drag(x, ed.intensityTop + ed.height * 0.5f, 0.0f, 0.0f);
        harness_.io().KeyAlt = false;
        IdleFrame();
        EXPECT_EQ(peak(e.weight) > 0.2f, c.paintsWeight);
        EXPECT_EQ(peak(e.intensity) > 0.2f, c.paintsIntensity);

        e.locked = true;
        Drag(x, ed.weightTop + ed.height * 0.5f, 0.0f, -ed.height * 0.25f);
        EXPECT_EQ(e.weightOffset > 0.2f, c.dragsWeight) << e.weightOffset;
        EXPECT_EQ(e.locked, !c.dragsWeight) << "a drag unlocks";
        Drag(x, ed.intensityTop + ed.height * 0.5f, 0.0f, -ed.height * 0.25f);
        EXPECT_EQ(e.intensityScale > 1.4f, c.dragsIntensity) << e.intensityScale;

        const std::size_t undos = UndoStack.size();
        Drag(ed.left + ed.width * 0.5f, ed.intensityTop + ed.height * 0.5f, ed.width * 0.25f, 0.0f);
        EXPECT_EQ(std::fabs(e.syncOffset - 3.0f) < 0.1f, c.syncMarker) << e.syncOffset;
        // A Fill's intensity paints without Alt: the drag is a stroke there.
        const bool stroke = c.kind == EventKind::Fill;
        EXPECT_EQ(UndoStack.size(), undos + (c.syncMarker || stroke ? 1u : 0u)) << "the drag starts with a snapshot";
        EXPECT_EQ(e.intensityMode, c.kind == EventKind::Fill ? 2 : 0);
        ClearUndoHistory();
    }
}

// A press that arrives in the same frame as the pointer's way onto the
// editor: the first active frame's delta is that way, not the drag. The
// value follows only what the pointer moved while held.
TEST_F(EventsTabTest, VerticalDragsCountFromThePress) {
    struct Case {
        const char* name;
        bool weight;
        float wantChange;  // per pixel dragged up, in units of 1 / editor height
    };
    const Case cases[] = {{"weight offset", true, 1.0f}, {"intensity scale", false, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(1, 4, 0, EventKind::Spot)};
        SelectOne(0);
        const Editors ed = Place();
        IdleFrame();
        ImGuiWindow* w = Scroll();
        ASSERT_NE(w, nullptr);
        const float x = w->Pos.x + ed.left + ed.width * 0.5f;
        const float y = w->Pos.y + (c.weight ? ed.weightTop : ed.intensityTop) + ed.height * 0.5f;
        harness_.MoveMouse(x, y - 300.0f);
        Frame();
        harness_.MoveMouse(x, y);  // a long way down, then pressed at once
        harness_.SetMouseButton(0, true);
        Frame();
        for (int step = 1; step <= 3; ++step) {
            harness_.MoveMouse(x, y - 10.0f * static_cast<float>(step));
            Frame();
        }
        harness_.SetMouseButton(0, false);
        Frame();
        const float moved = c.weight ? p.events[0].weightOffset : p.events[0].intensityScale - 1.0f;
        EXPECT_NEAR(moved, c.wantChange * 30.0f / ed.height, 1e-3f);
    }
}

// The marker moves the sync point; the default curve follows it except for
// Spot; the playhead follows only while stopped.
TEST_F(EventsTabTest, SyncDragReshapesAndMovesThePlayheadWhenStopped) {
    struct Case {
        const char* name;
        EventKind kind;
        bool playing;
        bool reshaped;
        float playhead;
    };
    const Case cases[] = {
        {"Bloom stopped", EventKind::Bloom, false, true, 6.0f},
        {"Bloom playing", EventKind::Bloom, true, true, 0.5f},
        {"Spot stopped", EventKind::Spot, false, false, 6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(4, 4, 2, c.kind)};  // sync at 6, block 4..8
        p.events[0].EnsureDefaultIntensityCurve();
        const CurvePoints before = p.events[0].intensity;
        s.playing = c.playing;
        s.playhead = 0.5f;
        SelectOne(0);
        const Editors ed = Place();
        Drag(ed.left + ed.width * 0.5f, ed.intensityTop + 4.0f, -ed.width * 0.25f, 0.0f);
        EXPECT_NEAR(p.events[0].syncOffset, 1.0f, 0.05f);
        EXPECT_EQ(p.events[0].intensity != before, c.reshaped);
        EXPECT_FLOAT_EQ(s.playhead, c.playhead);
        EXPECT_EQ(p.events[0].time, 6.0f) << "the sync point stays on the picture";
    }
    s.playing = false;
}

TEST_F(EventsTabTest, DoubleClicksResetOffsetAndScale) {
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Bloom)};
    p.events[0].weightOffset = 0.5f;
    p.events[0].intensityScale = 1.7f;
    SelectOne(0);
    const Editors ed = Place();
    const float x = ed.left + ed.width * 0.25f;
    for (float y : {ed.weightTop + 5.0f, ed.intensityTop + 5.0f}) {
        ClickAt(x, y);
        frames_.Click(Scroll()->Pos.x + x, Scroll()->Pos.y + y, body());
    }
    EXPECT_EQ(p.events[0].weightOffset, 0.0f);
    EXPECT_EQ(p.events[0].intensityScale, 1.0f);
    EXPECT_TRUE(s.unsavedChanges);
    s.unsavedChanges = false;
    ResetWeightOffset(s, p.events[0]);
    ResetIntensityScale(s, p.events[0]);
    EXPECT_FALSE(s.unsavedChanges) << "resetting a reset value is no edit";
}

// The field shows silence at its floor; the floor is stored as a level, not
// 0; live voices take the new gain at once.
TEST_F(EventsTabTest, GainAndPitchMappings) {
    const struct {
        float gain, db;
    } shown[] = {{0.0f, -24.0f}, {0.001f, -24.0f}, {1.0f, 0.0f}, {0.5f, -6.0206f}, {0.1f, -20.0f}};
    for (const auto& c : shown) EXPECT_NEAR(GainToDb(c.gain), c.db, 1e-3f) << c.gain;

    p.events = {test::MakeEvent(1, 4), test::MakeEvent(6, 4)};
    {
        std::lock_guard lock(LivePlaybackEngine.voiceMutex);
        LivePlaybackEngine.voices.resize(2);
        LivePlaybackEngine.voices[0].eventIndex = 0;
        LivePlaybackEngine.voices[1].eventIndex = 1;
    }
    SetEventGainDb(s, p, LivePlaybackEngine, 0, -24.0f);
    EXPECT_NEAR(p.events[0].gain, 0.0631f, 1e-4f);
    EXPECT_NEAR(LivePlaybackEngine.voices[0].eventGain, 0.0631f, 1e-4f);
    EXPECT_EQ(LivePlaybackEngine.voices[1].eventGain, 1.0f);
    EXPECT_TRUE(s.unsavedChanges);
    s.unsavedChanges = false;
    SetEventGainDb(s, p, LivePlaybackEngine, 0, -30.0f);
    EXPECT_FALSE(s.unsavedChanges) << "clamped to the same level";

    p.events[0].locked = true;
    SetPitchVariation(s, p.events[0], 12.0f);
    EXPECT_FLOAT_EQ(p.events[0].pitchVariation, 0.5f);
    EXPECT_FALSE(p.events[0].locked);
    SetPitchVariation(s, p.events[0], 40.0f);
    EXPECT_FLOAT_EQ(p.events[0].pitchVariation, 1.0f);
}

// A gain drag in the form reaches the event; the stereo copy and Fill's
// forced mode, redone every frame, mark nothing.
TEST_F(EventsTabTest, BottomRowDragsAndPerFrameCopies) {
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Fill)};
    p.events[0].stereo = !p.trackLayout.groups[static_cast<std::size_t>(EffectiveGroup(p.events[0]))].stereo;
    p.events[0].intensityMode = 0;
    SelectOne(0);
    for (int i = 0; i < 3; ++i) IdleFrame();
    EXPECT_EQ(p.events[0].intensityMode, 2);
    EXPECT_EQ(p.events[0].stereo, p.trackLayout.groups[static_cast<std::size_t>(EffectiveGroup(p.events[0]))].stereo);
    EXPECT_FALSE(s.unsavedChanges);

    const float yb = m_.height - m_.padding - Fh();
    Drag(m_.padding + 20.0f, yb + Fh() * 0.5f, -60.0f, 0.0f);
    EXPECT_LT(p.events[0].gain, 0.9f);
    EXPECT_GT(p.events[0].gain, 0.06f);
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_EQ(UndoStack.size(), 1u) << "the drag is one step";
}

// Every finished edit of the form (a drag from press to release, the
// keyword field from focus to commit, a click on the filter or pin line) is
// one undo step named for the Edit menu, and Undo gives the event back
// exactly as it was before that edit, not before the one ahead of it.
TEST_F(EventsTabTest, EachInspectorEditIsOneNamedUndoStep) {
    const Editors ed = Place();
    const float fh = Fh();
    const float yb = m_.height - m_.padding - fh;
    const float half = (ed.width - m_.gap) / 2.0f;
    const float thirdRow = SecondRowY() + fh + m_.gap;
    struct Case {
        const char* name;
        const char* filter;  // sets the filter line
        bool pinned;         // sets the pin line, in both forms
        std::function<void()> edit;
        const char* step;
    };
    const Case cases[] = {
        {"keywords typed and committed with Return", "", false,
         [&] {
             ClickAt(m_.padding + 20.0f, SecondRowY() + fh * 0.5f);
             harness_.io().AddInputCharactersUTF8("rain");
             Frame();
             frames_.Press(ImGuiKey_Enter, body());
         },
         "Keywords"},
        {"keywords typed and committed by a click elsewhere", "", false,
         [&] {
             ClickAt(m_.padding + 20.0f, SecondRowY() + fh * 0.5f);
             harness_.io().AddInputCharactersUTF8("wi");
             Frame();
             harness_.io().AddInputCharactersUTF8("nd");
             Frame();
             ClickAt(m_.width - 4.0f, m_.height - 4.0f);
         },
         "Keywords"},
        {"gain drag", "", false, [&] { Drag(m_.padding + 20.0f, yb + fh * 0.5f, -60.0f, 0.0f); }, "Gain"},
        {"pitch variation drag", "", false,
         [&] { Drag(m_.padding + half + m_.gap + 20.0f, yb + fh * 0.5f, 40.0f, 0.0f); }, "Pitch Variation"},
        {"weight drag", "", false,
         [&] { Drag(ed.left + ed.width * 0.5f, ed.weightTop + ed.height * 0.5f, 0.0f, -20.0f); }, "Weight"},
        {"intensity drag", "", false,
         [&] { Drag(ed.left + ed.width * 0.5f, ed.intensityTop + ed.height * 0.5f, 0.0f, 20.0f); }, "Intensity"},
        {"filter line", "Rain", false, [&] { ClickAt(m_.padding + 10.0f, thirdRow + 4.0f); }, "Palette Filter"},
        {"unpin all", "", true, [&] { ClickAt(m_.padding + 10.0f, thirdRow + 4.0f); }, "Unpin All"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        p.events = {test::MakeEvent(1, 4, 0, EventKind::Scatter)};
        Event& e = p.events[0];
        e.locked = true;
        e.gain = 0.5f;
        e.weightOffset = 0.1f;
        e.intensityScale = 0.8f;
        CopyText(e.keywords, "door");
        CopyText(e.libFilter, c.filter);
        if (c.pinned) {
            e.AddPinnedFile("/sounds/a.wav", "0000000000000001");
            CopyText(e.pinnedFile, "/sounds/a.wav");
        }
        SelectOne(0);
        IdleFrame();
        // An earlier edit that Undo must not reach.
        PushUndo("Earlier");
        e.sceneCrossfade = 7;
        const Event before = e;

        c.edit();
        IdleFrame();
        IdleFrame();
        ASSERT_EQ(UndoStack.size(), 2u) << "the edit is exactly one step";
        EXPECT_EQ(NextUndoName(false), c.step);
        const Event& edited = p.events[0];
        const bool changed = std::strcmp(edited.keywords, before.keywords) != 0 || edited.gain != before.gain ||
                             edited.pitchVariation != before.pitchVariation ||
                             edited.weightOffset != before.weightOffset ||
                             edited.intensityScale != before.intensityScale ||
                             std::strcmp(edited.libFilter, before.libFilter) != 0 ||
                             edited.pinnedFiles != before.pinnedFiles;
        EXPECT_TRUE(changed) << "the edit reached the event";

        PerformCommand(CmdUndo);
        ASSERT_EQ(p.events.size(), 1u);
        const Event& undone = p.events[0];
        EXPECT_STREQ(undone.keywords, before.keywords);
        EXPECT_EQ(undone.gain, before.gain);
        EXPECT_EQ(undone.pitchVariation, before.pitchVariation);
        EXPECT_EQ(undone.weightOffset, before.weightOffset);
        EXPECT_EQ(undone.intensityScale, before.intensityScale);
        EXPECT_EQ(undone.locked, before.locked);
        EXPECT_STREQ(undone.libFilter, before.libFilter);
        EXPECT_EQ(undone.pinnedFiles, before.pinnedFiles);
        EXPECT_STREQ(undone.pinnedFile, before.pinnedFile);
        EXPECT_EQ(undone.usePinnedFile, before.usePinnedFile);
        EXPECT_EQ(undone.sceneCrossfade, 7) << "the earlier edit stays";
        EXPECT_EQ(UndoStack.size(), 1u);
        EXPECT_EQ(NextUndoName(true), c.step) << "Redo names the step it gives back";
        EXPECT_EQ(NextUndoName(false), "Earlier");
    }
}

// An edit the undo history holds, undone back to the saved state, leaves the
// project equal to its file: the keywords field, the mute, the clears of the
// filter and pin lines and the gain, pitch, weight and intensity drags also
// marked the project on their own, a mark the undo never took back, so a
// close still asked. While a word is being typed or a drag is held (no step
// yet) the project differs and a close asks; a word typed and taken back
// before the field lets go is no change.
TEST_F(EventsTabTest, AnEditUndoneBackToTheSavedStateIsNoChange) {
    const Editors ed = Place();
    const float fh = Fh();
    const float yb = m_.height - m_.padding - fh;
    const float half = (ed.width - m_.gap) / 2.0f;
    const float thirdRow = SecondRowY() + fh + m_.gap;
    const auto type = [&](const char* text) {
        ClickAt(m_.padding + 20.0f, SecondRowY() + fh * 0.5f);
        harness_.io().AddInputCharactersUTF8(text);
        Frame();
        EXPECT_TRUE(s.unsavedChanges) << "typing, before the step is recorded";
    };
    // A drag judged while the button is still held.
    const auto drag = [&](float x, float y, float dx, float dy) {
        Drag(x, y, dx, dy, [&] {
            EXPECT_TRUE(s.unsavedChanges) << "dragging, before the step is recorded";
            EXPECT_TRUE(HasUnsavedWork(s, p)) << "a close in the middle of the drag asks";
        });
    };
    struct Case {
        const char* name;
        const char* filter;  // sets the filter line
        bool pinned;         // sets the pin line
        std::function<void()> edit;
        bool step;  // the edit is a step of the history
    };
    const Case cases[] = {
        {"keywords committed with Return", "", false,
         [&] {
             type("rain");
             frames_.Press(ImGuiKey_Enter, body());
         },
         true},
        {"keywords committed by a click elsewhere", "", false,
         [&] {
             type("wind");
             ClickAt(m_.width - 4.0f, m_.height - 4.0f);
         },
         true},
        {"keywords typed and erased, then Return", "", false,
         [&] {
             type("r");
             frames_.Press(ImGuiKey_Backspace, body());
             frames_.Press(ImGuiKey_Enter, body());
         },
         false},
        {"keywords typed, then Escape", "", false,
         [&] {
             type("rain");
             frames_.Press(ImGuiKey_Escape, body());
         },
         false},
        {"the mute", "", false, [&] { ClickKindButton(); }, true},
        {"the filter line cleared", "Rain", false, [&] { ClickAt(m_.padding + 10.0f, thirdRow + 4.0f); }, true},
        {"the pins cleared", "", true, [&] { ClickAt(m_.padding + 10.0f, thirdRow + 4.0f); }, true},
        {"the gain dragged", "", false, [&] { drag(m_.padding + 20.0f, yb + fh * 0.5f, -60.0f, 0.0f); }, true},
        {"the pitch variation dragged", "", false,
         [&] { drag(m_.padding + half + m_.gap + 20.0f, yb + fh * 0.5f, 40.0f, 0.0f); }, true},
        {"the weight dragged", "", false,
         [&] { drag(ed.left + ed.width * 0.5f, ed.weightTop + ed.height * 0.5f, 0.0f, -20.0f); }, true},
        {"the intensity dragged", "", false,
         [&] { drag(ed.left + ed.width * 0.5f, ed.intensityTop + ed.height * 0.5f, 0.0f, 20.0f); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        p.events = {test::MakeEvent(1, 4, 0, EventKind::Scatter)};
        Event& e = p.events[0];
        CopyText(e.keywords, "door");
        CopyText(e.libFilter, c.filter);
        if (c.pinned) e.AddPinnedFile("/sounds/a.wav", "0000000000000001");
        SelectOne(0);
        IdleFrame();
        PushUndo("Earlier");
        s.unsavedChanges = false;  // saved here

        c.edit();
        IdleFrame();
        EXPECT_EQ(UndoStack.size(), c.step ? 2u : 1u);
        EXPECT_EQ(static_cast<bool>(s.unsavedChanges), c.step);
        if (!c.step) {
            EXPECT_STREQ(p.events[0].keywords, "door");
            continue;
        }
        PerformCommand(CmdUndo);
        EXPECT_FALSE(s.unsavedChanges) << "back at the saved state";
        EXPECT_FALSE(s.unsavedChanges.Own());
        EXPECT_FALSE(HasUnsavedWork(s, p)) << "a close asks nothing";
        PerformCommand(CmdRedo);
        EXPECT_TRUE(s.unsavedChanges) << "the edit again";
    }
}

// The Edit menu says what Ctrl+Z will take for every kind of step, the
// build and the layer's sound changes too: an unnamed build once read
// only "Undo", and a fader move after it left the designer guessing.
TEST_F(EventsTabTest, EditMenuNamesEveryKindOfStep) {
    struct Case {
        const char* name;
        std::function<void()> step;
        const char* menu;
    };
    const Case cases[] = {
        {"build",
         [] {
             // B builds only with sounds to build from, as the button does.
             SoundLibrary.palettes.resize(1);
             PerformCommand(CmdRender);
             SoundLibrary.palettes.clear();
         },
         "Undo Build"},
        {"lock button", [&] { ClickLock(); }, "Undo Lock"},
        {"lock key", [] { PerformCommand(CmdLockToggle); }, "Undo Lock"},
        {"previous sound", [&] { StartSoundChange(p, {.previous = 0}); }, "Undo A/B"},
        {"next sound", [&] { StartSoundChange(p, {.next = 0}); }, "Undo A/B"},
        {"another sound", [&] { StartSoundChange(p, {.another = 0}); }, "Undo Re-roll"},
        {"sync marker drag",
         [&] {
             const Editors ed = Place();
             Drag(ed.left + ed.width * 0.5f, ed.intensityTop + 4.0f, -ed.width * 0.25f, 0.0f);
         },
         "Undo Sync Point"},
    };
    const auto editMenuFirst = [&] { return MenuEntries(MenuEdit, s).at(0).label; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ResetTimelineState();
        ClearUndoHistory();
        p.events = {test::MakeEvent(4, 4, 2, EventKind::Bloom)};
        p.results.assign(1, LayerResult{});
        p.results[0].eventIdx = 0;
        p.results[0].filepath = "/a.wav";
        p.built = true;
        SelectOne(0);
        IdleFrame();
        EXPECT_EQ(editMenuFirst(), "Undo");
        c.step();
        IdleFrame();
        ASSERT_EQ(UndoStack.size(), 1u) << "the step was taken";
        EXPECT_EQ(editMenuFirst(), c.menu);
        // The sound changes leave their job recorded; nothing runs it here.
        EndBackgroundJob(s.backgroundJob);
        s.pendingRenderMode = 0;
        PerformCommand(CmdUndo);
        EXPECT_EQ(MenuEntries(MenuEdit, s).at(1).label, std::string("Redo") + (c.menu + 4)) << "Redo names it back";
    }
    p.built = false;
    p.results.clear();
}

// Unpinning clears the single-file form too, which the writer saves and the
// reader turns back into a pin.
TEST_F(EventsTabTest, UnpinAllClearsBothPinForms) {
    Event e = test::MakeEvent(1, 4, 0, EventKind::Spot);
    e.AddPinnedFile("/sounds/a.wav", "0000000000000001");
    CopyText(e.pinnedFile, "/sounds/a.wav");
    e.pinnedFileId = "0000000000000001";
    ClearEventPins(s, e);
    EXPECT_TRUE(e.pinnedFiles.empty());
    EXPECT_TRUE(e.pinnedFileIds.empty());
    EXPECT_STREQ(e.pinnedFile, "");
    EXPECT_TRUE(e.pinnedFileId.empty());
    EXPECT_FALSE(e.usePinnedFile);

    // Only the older form set, as a file read may leave it.
    Event older = test::MakeEvent(1, 4, 0, EventKind::Spot);
    CopyText(older.pinnedFile, "/sounds/b.wav");
    older.usePinnedFile = true;
    ClearEventPins(s, older);
    EXPECT_STREQ(older.pinnedFile, "");
    EXPECT_FALSE(older.usePinnedFile);
}

// The picture's measures are on the video's axis: a video placed 5 s into
// the timeline and an event whose span starts 2 s before its sync point.
TEST_F(EventsTabTest, TraceSamplesTheEventSpanOnTheVideoAxis) {
    TraceAnalysis analysis;
    analysis.frames.resize(21);
    for (int i = 0; i <= 20; ++i) {
        analysis.frames[static_cast<std::size_t>(i)].time = static_cast<float>(i);
        analysis.frames[static_cast<std::size_t>(i)].luma = static_cast<float>(i) / 20.0f;
        analysis.frames[static_cast<std::size_t>(i)].composite = static_cast<float>(i) / 40.0f;
    }
    analysis.numFrames = 21;
    analysis.framesDone.store(21);
    analysis.fps = 1.0f;
    analysis.valid = true;
    Event e = test::MakeEvent(10, 4, 2);  // span 10..14 on the timeline: 5..9 on the video
    e.locked = true;
    TraceCurvesFromPicture(s, e, analysis, 5.0f);
    EXPECT_NEAR(e.weight[0], 0.5f * 0.25f + 0.3f, 1e-4f);
    EXPECT_NEAR(e.weight[255], 0.5f * 0.45f + 0.3f, 1e-4f);
    EXPECT_NEAR(e.intensity[0], 0.25f, 1e-4f);
    EXPECT_NEAR(e.intensity[255], 0.45f, 1e-4f);
    EXPECT_FALSE(e.locked);
    EXPECT_TRUE(s.unsavedChanges);
    // Clamps at both ends of each curve.
    TraceCurvesFromPicture(s, e, analysis, -30.0f);
    EXPECT_FLOAT_EQ(e.intensity[0], 1.0f);
    EXPECT_FLOAT_EQ(e.weight[0], 0.8f);
    TraceCurvesFromPicture(s, e, analysis, 30.0f);
    EXPECT_FLOAT_EQ(e.intensity[0], 0.05f);
}

// The bus names the other FX group; an override is kept only where the kind
// would not go there by itself, and layers follow their events.
TEST_F(EventsTabTest, BusToggleOverridesOnlyAgainstTheKindsDefault) {
    for (EventKind kind : {EventKind::Spot, EventKind::Bloom, EventKind::Scatter}) {
        SCOPED_TRACE(EventKindNames[static_cast<std::size_t>(KindValue(kind))]);
        p.events = {test::MakeEvent(1, 2, 0, kind), test::MakeEvent(4, 2, 0, kind)};
        p.results.assign(2, LayerResult{});
        p.results[0].eventIdx = 0;
        p.results[1].eventIdx = 1;
        for (int round = 0; round < 2; ++round) {
            const std::int32_t before = EffectiveGroup(p.events[0]);
            ToggleEventBus(p, 0);
            const std::int32_t now = EffectiveGroup(p.events[0]);
            EXPECT_EQ(now, before == 2 ? 1 : 2);
            EXPECT_EQ(p.events[0].groupOverride, now == DefaultGroupForKind(KindValue(kind)) ? -1 : now);
            EXPECT_EQ(p.events[0].stereo, p.trackLayout.groups[static_cast<std::size_t>(now)].stereo);
            EXPECT_EQ(p.results[0].group, now);
            EXPECT_EQ(p.results[1].group, EffectiveGroup(p.events[1]));
        }
        EXPECT_EQ(UndoStack.size(), 2u);
        ClearUndoHistory();
    }
}

TEST_F(EventsTabTest, ScaleTuningReachesTheSelectionAndDefersItsRebuild) {
    p.events = {test::MakeEvent(1, 2), test::MakeEvent(4, 2), test::MakeEvent(8, 2)};
    s.selectedEvents = {0, 1, 9};
    s.selectedEvent = 0;
    s.audioUpdateRequested.store(false);
    ToggleScaleTuning(s, p, 0);
    EXPECT_EQ(p.events[0].scaleTuneOverride, 2);
    EXPECT_EQ(p.events[1].scaleTuneOverride, 2);
    EXPECT_EQ(p.events[2].scaleTuneOverride, 0) << "not selected";
    EXPECT_FALSE(s.audioUpdateRequested.load()) << "no layers, nothing to rebuild";
    p.results.assign(1, LayerResult{});
    s.backgroundJob.active.store(true);
    ToggleScaleTuning(s, p, 0);
    EXPECT_EQ(p.events[1].scaleTuneOverride, 0);
    EXPECT_TRUE(s.audioUpdateRequested.load()) << "left to the frame while a job runs";
    EXPECT_EQ(UndoStack.size(), 2u);
    s.audioUpdateRequested.store(false);
}

TEST_F(EventsTabTest, SceneLinkLocksOnlyBedsAndLayerCountsClamp) {
    Event bed = test::MakeEvent(1, 8, 0, EventKind::Bed);
    Event fill = test::MakeEvent(1, 8, 0, EventKind::Fill);
    fill.locked = true;
    LinkEventScene(s, bed, 2);
    LinkEventScene(s, fill, 2);
    EXPECT_TRUE(bed.locked);
    EXPECT_FALSE(fill.locked);
    EXPECT_EQ(fill.sceneLink, 2);
    LinkEventScene(s, fill, -1);
    EXPECT_EQ(fill.sceneLink, -1);
    for (const auto& c : {std::pair{0, 1}, std::pair{7, 7}, std::pair{40, 24}}) {
        SetFillLayers(s, fill, c.first);
        EXPECT_EQ(fill.fillLayers, c.second);
    }
}

// Fill and Bed linked to a scene show its name and crossfade above the
// bottom row; a link to a removed scene shows no row but is kept.
TEST_F(EventsTabTest, SceneRowOnlyForAValidLink) {
    Scene scene;
    std::snprintf(scene.name, sizeof(scene.name), "%s", "Intro");
    struct Case {
        const char* name;
        EventKind kind;
        std::int32_t link;
        bool row;
    };
    const Case cases[] = {
        {"Fill linked", EventKind::Fill, 0, true},
        {"Fill linked to a removed scene", EventKind::Fill, 3, false},
        {"Scatter linked", EventKind::Scatter, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.scenes = {scene};
        p.events = {test::MakeEvent(1, 4, 0, c.kind)};
        p.events[0].sceneLink = c.link;
        p.events[0].sceneCrossfade = 10;
        SelectOne(0);
        s.unsavedChanges = false;
        ClearUndoHistory();
        const float y = m_.height - m_.padding - 2.0f * Fh() - m_.gap + Fh() * 0.5f;
        const float x = m_.padding + ImGui::CalcTextSize("\xee\x84\xb1  Intro").x + m_.gap + 10.0f;
        Drag(x, y, 30.0f, 0.0f);
        EXPECT_EQ(p.events[0].sceneCrossfade > 10, c.row) << p.events[0].sceneCrossfade;
        if (c.row) {
            EXPECT_TRUE(s.unsavedChanges);  // elsewhere the drag paints the curve
        }
        EXPECT_EQ(p.events[0].sceneLink, c.link);
        EXPECT_EQ(UndoStack.size(), !c.row && c.kind == EventKind::Fill ? 1u : 0u)
            << "only the stroke a Fill's curve takes is an undo step";
    }
    Event fill = test::MakeEvent(1, 4);
    for (const auto& c : {std::pair{-5, 0}, std::pair{60, 60}, std::pair{400, 120}}) {
        SetSceneCrossfade(s, fill, c.first);
        EXPECT_EQ(fill.sceneCrossfade, c.second);
    }
}

// "Auto" layers show as 3, so a small drag to the right stores 4 or 5, not
// 1 or 2; the stored count unlocks the event and marks the project changed.
TEST_F(EventsTabTest, FillLayersDragFromTheAutomaticValue) {
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Fill)};
    p.events[0].fillLayers = 0;
    p.events[0].locked = true;
    SelectOne(0);
    const Editors ed = Place();
    const float x = ed.left + ed.width + m_.gap + Fh() * 0.5f;
    Drag(x, m_.height - m_.padding - Fh() * 0.5f, 10.0f, 0.0f);
    EXPECT_GE(p.events[0].fillLayers, 4);
    EXPECT_LE(p.events[0].fillLayers, 5);
    EXPECT_FALSE(p.events[0].locked);
    EXPECT_TRUE(s.unsavedChanges);
    EXPECT_TRUE(UndoStack.empty());
}

// The right column in the form: draw mode refused for Spot, the bus toggle
// only where there is no Fill.
TEST_F(EventsTabTest, RightColumnByKind) {
    struct Case {
        const char* name;
        EventKind kind;
        bool drawMode, bus;
    };
    const Case cases[] = {
        {"Spot", EventKind::Spot, false, true},
        {"Bloom", EventKind::Bloom, true, true},
        {"Fill", EventKind::Fill, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(1, 4, 0, c.kind)};
        SelectOne(0);
        s.curveDrawMode = false;
        s.drawSavedViewValid = false;
        const Editors ed = Place();
        const float x = ed.left + ed.width + m_.gap + Fh() * 0.5f;
        ClickAt(x, ed.weightTop + Fh() + m_.gap + Fh() * 0.5f);
        EXPECT_EQ(s.curveDrawMode, c.drawMode);
        const std::int32_t group = EffectiveGroup(p.events[0]);
        ClickAt(x, m_.height - m_.padding - Fh() * 0.5f);
        EXPECT_EQ(EffectiveGroup(p.events[0]) != group, c.bus);
        ClearUndoHistory();
    }
    s.curveDrawMode = false;
}

// [SECTION] Layout at the smallest windows

// The inspector in the program's own fonts and style, at the window sizes
// a designer can choose, each event kind with every optional row it can
// show. Found at 960 x 540: the gain and pitch row covered 40 % of the
// intensity editor, Fill's bottom-up tools ran into the draw-mode button,
// and the Clip's gain drag read "0.0 d".
class InspectorLayoutTest : public test::InspectorFixture {
protected:
    void SetUp() override {
        InspectorFixture::SetUp();
        if (!test::LoadProgramFonts(s)) GTEST_SKIP() << "fonts not installed (scripts/deps.sh)";
        ApplyThemeToStyle();
        savedPalettes_ = SoundLibrary.palettes;
        SetInspectorItemLog(&items_);
    }
    void TearDown() override {
        SetInspectorItemLog(nullptr);
        SoundLibrary.palettes = savedPalettes_;
        s.fonts = {};
        ShellThemeHooks.setDefaultFont = nullptr;
        InspectorFixture::TearDown();
    }
    // One frame at the window's layout; the items it drew.
    std::vector<InspectorItemRect> Draw(float width, float height) {
        UILayoutInputs in;
        in.displayWidth = width;
        in.displayHeight = height;
        in.fontSize = ImGui::GetFontSize();
        layout_ = ComputeUILayout(in);
        m_ = ComputeInspectorMetrics(layout_);
        Frame();  // the first frame at a size places the children
        items_.clear();
        Frame();
        return items_;
    }

    std::vector<InspectorItemRect> items_;
    std::vector<Palette> savedPalettes_;
};

TEST_F(InspectorLayoutTest, NoControlCoversAnotherAndAllStayInside) {
    // A Clip whose file the library knows, with a long description.
    Palette palette;
    palette.name = "Demo";
    LibraryFile file;
    file.name = "Thunder_Distant_Rumble_With_A_Long_Name_01";
    file.path = "/lib/" + file.name + ".wav";
    file.duration = 2.5f;
    file.sampleRate = 48000.0f;
    file.channels = 2;
    file.bitsPerSample = 24;
    file.description = "A distant thunder rumble rolling over the hills, recorded from a porch in late summer";
    palette.files = {file};
    SoundLibrary.palettes = {palette};

    p.scenes.resize(1);
    CopyText(p.scenes[0].name, "Night street, the long scene name");
    p.scenes[0].outTime = 20.0f;
    const EventKind kinds[] = {EventKind::Spot, EventKind::Bloom, EventKind::Contour, EventKind::Fill,
                               EventKind::Scatter, EventKind::Clip, EventKind::Bed};
    struct Size {
        float width, height;
    };
    for (const Size size : {Size{960.0f, 540.0f}, Size{960.0f, 600.0f}, Size{1280.0f, 720.0f}}) {
        for (const EventKind kind : kinds) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " " << EventKindNames[KindValue(kind)]);
            Event event = test::MakeEvent(1, 4, 1, kind);
            CopyText(event.keywords, "thunder distant rumble");
            // Every optional row: a palette filter, pins, a scene link.
            CopyText(event.libFilter, "Demo Effects,Demo Ambiences,Field Recordings");
            event.pinnedFiles = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav"};
            event.sceneLink = 0;
            if (kind == EventKind::Clip) {
                CopyText(event.pinnedFile, file.path);
                event.pinnedFiles.clear();
            }
            p.events = {event};
            SelectOne(0);
            const std::vector<InspectorItemRect> items = Draw(size.width, size.height);
            ImGuiWindow* child = Scroll();
            ASSERT_NE(child, nullptr);
            ASSERT_GE(items.size(), 8u);
            for (std::size_t i = 0; i < items.size(); ++i) {
                const InspectorItemRect& a = items[i];
                EXPECT_GE(a.minX, child->Pos.x) << a.name;
                EXPECT_GE(a.minY, child->Pos.y) << a.name;
                EXPECT_LE(a.maxX, child->Pos.x + m_.width + 0.5f) << a.name;
                EXPECT_LE(a.maxY, child->Pos.y + m_.height + 0.5f) << a.name;
                for (std::size_t j = i + 1; j < items.size(); ++j) {
                    const InspectorItemRect& b = items[j];
                    // Touching edges are fine; half a pixel of rounding too.
                    const float dx = std::min(a.maxX, b.maxX) - std::max(a.minX, b.minX);
                    const float dy = std::min(a.maxY, b.maxY) - std::max(a.minY, b.minY);
                    EXPECT_FALSE(dx > 0.5f && dy > 0.5f) << a.name << " covers " << b.name;
                }
            }
            // The bottom row is there, whole, on every kind.
            EXPECT_TRUE(std::ranges::any_of(items, [](const InspectorItemRect& r) { return r.name == "gain"; }));
        }
    }
}

// The layer rows under an unfolded event, in the program's fonts at the
// window sizes a designer can choose. Found at 960 x 600: the volume field
// covered the next-sound arrow and the mute button; at 960 x 800 only the
// back arrow, the field and the right-hand buttons were left.
TEST_F(InspectorLayoutTest, LayerRowsCoverNothingAtTheSmallestWindows) {
    const auto layer = [](const char* name, const char* path) {
        LayerResult l;
        l.eventIdx = 0;
        l.name = name;
        l.filepath = path;
        l.duration = 1.0f;
        return l;
    };
    struct Size {
        float width, height;
    };
    for (const Size size : {Size{960.0f, 540.0f}, Size{960.0f, 600.0f}, Size{960.0f, 800.0f}, Size{1280.0f, 720.0f}}) {
        for (const EventKind kind : {EventKind::Spot, EventKind::Clip}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " " << EventKindNames[KindValue(kind)]);
            p.events = {test::MakeEvent(1, 4, 0, kind)};
            p.results = {layer("Door_Slam_Heavy_Wood_Close_Perspective_03", "/lib/door.wav"), layer("Hit", "/lib/hit.wav"),
                         layer("Placeholder", "")};
            s.expandedEvent = 0;
            SelectOne(0);
            const std::vector<InspectorItemRect> items = Draw(size.width, size.height);
            std::vector<InspectorItemRect> rows;
            std::vector<InspectorItemRect> controls;
            for (const InspectorItemRect& item : items) {
                if (item.name == "layer row") rows.push_back(item);
                else if (item.name.starts_with("layer ")) controls.push_back(item);
            }
            ASSERT_EQ(rows.size(), 3u);
            // Every row: mute, name, volume; Spot adds previous, next, like and
            // dislike; a row with a file adds its menu.
            const std::size_t perRow = kind == EventKind::Spot ? 7u : 3u;
            EXPECT_EQ(controls.size(), 3u * perRow + 2u);
            for (std::size_t i = 0; i < controls.size(); ++i) {
                const InspectorItemRect& a = controls[i];
                const bool inARow = std::ranges::any_of(rows, [&](const InspectorItemRect& row) {
                    return a.minX >= row.minX - 0.5f && a.maxX <= row.maxX + 0.5f && a.minY >= row.minY - 0.5f &&
                           a.maxY <= row.maxY + 0.5f;
                });
                EXPECT_TRUE(inARow) << a.name << " outside its row";
                for (std::size_t j = i + 1; j < controls.size(); ++j) {
                    const InspectorItemRect& b = controls[j];
                    const float dx = std::min(a.maxX, b.maxX) - std::max(a.minX, b.minX);
                    const float dy = std::min(a.maxY, b.maxY) - std::max(a.minY, b.minY);
                    EXPECT_FALSE(dx > 0.5f && dy > 0.5f) << a.name << " covers " << b.name;
                }
            }
        }
    }
    s.expandedEvent = -1;
    p.results.clear();
}

// The words the last build found no file for are named under the keywords
// and the palette filter, on a line of their own; without such words there
// is no line.
TEST_F(InspectorLayoutTest, TheWordsTheBuildFoundNothingForAreNamed) {
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Spot)};
    CopyText(p.events[0].keywords, "door sword");
    CopyText(p.events[0].libFilter, "Demo Effects");
    SelectOne(0);
    const auto named = [](const std::vector<InspectorItemRect>& items, const char* name) {
        return std::ranges::find_if(items, [&](const InspectorItemRect& r) { return r.name == name; });
    };
    const std::vector<InspectorItemRect> plain = Draw(960.0f, 540.0f);
    EXPECT_EQ(named(plain, "unmatched"), plain.end());

    p.events[0].unmatchedWords = "door";
    const std::vector<InspectorItemRect> items = Draw(960.0f, 540.0f);
    const auto unmatched = named(items, "unmatched");
    const auto keywords = named(items, "keywords");
    const auto filter = named(items, "filter");
    ASSERT_NE(unmatched, items.end());
    ASSERT_NE(keywords, items.end());
    ASSERT_NE(filter, items.end());
    EXPECT_GE(unmatched->minY, keywords->maxY - 0.5f);
    EXPECT_GE(unmatched->minY, filter->maxY - 0.5f);
    p.events[0].unmatchedWords.clear();
}

// An event the last build padded beyond its words shows how far, on its own
// line under the words it found nothing for; a text too wide is fitted.
TEST_F(InspectorLayoutTest, HowManyLayersHoldTheWordsIsShown) {
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Scatter)};
    CopyText(p.events[0].keywords, "+footsteps door");
    SelectOne(0);
    const auto named = [](const std::vector<InspectorItemRect>& items, const char* name) {
        return std::ranges::find_if(items, [&](const InspectorItemRect& r) { return r.name == name; });
    };
    const std::vector<InspectorItemRect> plain = Draw(960.0f, 540.0f);
    EXPECT_EQ(named(plain, "matches"), plain.end()) << "every layer held the words: no line";

    p.events[0].unmatchedWords = "door";
    p.events[0].wordMatches = "1 of 96 grains matched; 95 left empty";
    const std::vector<InspectorItemRect> items = Draw(960.0f, 540.0f);
    const auto matches = named(items, "matches");
    const auto unmatched = named(items, "unmatched");
    ASSERT_NE(matches, items.end());
    ASSERT_NE(unmatched, items.end());
    EXPECT_GE(matches->minY, unmatched->maxY - 0.5f);
    p.events[0].unmatchedWords.clear();
    p.events[0].wordMatches.clear();
}

// Texts that do not fit end in "…" instead of running under the next
// control or being cut mid-letter; the gain drag drops its unit before its
// number.
TEST_F(InspectorLayoutTest, NarrowTextsAreFittedWithAnEllipsis) {
    frames_.Run([this] {
        ImGui::PushFont(s.fonts.mediumFont);
        const float wide = ImGui::CalcTextSize("-24.0 dB").x + 2.0f * ImGui::GetStyle().FramePadding.x;
        EXPECT_STREQ(GainDragFormat(wide + 1.0f), "%.1f dB");
        EXPECT_STREQ(GainDragFormat(wide - 1.0f), "%.1f");
        ImGui::PopFont();
    });

    p.events = {test::MakeEvent(1, 4, 0, EventKind::Spot)};
    CopyText(p.events[0].libFilter, "Demo Effects,Demo Ambiences,Field Recordings,Foley Pass Two");
    SelectOne(0);
    const std::vector<InspectorItemRect> items = Draw(960.0f, 540.0f);
    const auto filter = std::ranges::find_if(items, [](const InspectorItemRect& r) { return r.name == "filter"; });
    ASSERT_NE(filter, items.end());
    const auto keywords = std::ranges::find_if(items, [](const InspectorItemRect& r) { return r.name == "keywords"; });
    ASSERT_NE(keywords, items.end());
    EXPECT_LE(filter->maxX, keywords->maxX + 0.5f) << "the filter line keeps clear of the right column";

    // The Clip's gain read "0.0 d" at 960 x 600: beside "Offset" and the
    // timecode it had no room for its unit. Now the offset takes a row of
    // its own there and the gain shows its widest value whole.
    p.events = {test::MakeEvent(1, 4, 0, EventKind::Clip)};
    SelectOne(0);
    const std::vector<InspectorItemRect> clip = Draw(960.0f, 600.0f);
    const auto gain = std::ranges::find_if(clip, [](const InspectorItemRect& r) { return r.name == "gain"; });
    const auto offset = std::ranges::find_if(clip, [](const InspectorItemRect& r) { return r.name == "offset"; });
    ASSERT_NE(gain, clip.end());
    ASSERT_NE(offset, clip.end());
    EXPECT_LT(offset->maxY, gain->minY) << "the offset stands above the gain";
    float needed = 0.0f;
    frames_.Run([&] {
        ImGui::PushFont(s.fonts.mediumFont);
        needed = ImGui::CalcTextSize("-24.0 dB").x + 2.0f * ImGui::GetStyle().FramePadding.x;
        ImGui::PopFont();
    });
    EXPECT_GE(gain->maxX - gain->minX, needed);
}

// The column's buttons keep their places while there is room, and share a
// short column without touching.
TEST(InspectorColumn, ButtonsKeepTheirPlacesOrShareAShortColumn) {
    struct Case {
        const char* name;
        std::vector<float> wanted;
        float bottom;
        std::vector<float> tops;
    };
    const Case cases[] = {
        {"room: unchanged", {10, 40, 100, 130, 200}, 234, {10, 40, 100, 130, 200}},
        {"bottom stack meets the top stack", {10, 40, 70, 100, 110, 140, 170}, 194, {10, 36.667f, 63.333f, 90, 116.667f, 143.333f, 170}},
        {"a tool below the bottom", {10, 40, 300}, 194, {10, 40, 170}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> tops = FitColumnTops(c.wanted, 24.0f, 6.0f, 10.0f, c.bottom);
        ASSERT_EQ(tops.size(), c.tops.size());
        for (std::size_t i = 0; i < tops.size(); ++i) {
            EXPECT_NEAR(tops[i], c.tops[i], 0.01f) << i;
            if (i > 0) {
                EXPECT_GE(tops[i] - tops[i - 1], 24.0f - 1e-3f) << i;
            }
            EXPECT_GE(tops[i], 10.0f - 1e-3f);
            EXPECT_LE(tops[i] + 24.0f, c.bottom + 1e-3f);
        }
    }
}

}  // namespace
}  // namespace korvel
