// The clip editing zone: trims and fades of Clip layers as plain edits, the
// handle zones, then the whole gesture set in headless frames over a small
// built project whose sound files the tests write.
#include "ui/timeline/clip_zone.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <mutex>
#include <string>

#include "app/background_job.h"
#include "app/frame_work.h"
#include "engine/clip_event.h"
#include "engine/voice_sync.h"
#include "library/library.h"
#include "library/waveform.h"
#include "playback/audio_output.h"
#include "playback/mixer_publishing.h"
#include "playback/playback_engine.h"
#include "project/fixed_text.h"
#include "support/audio_fixture.h"
#include "support/temp_dir.h"
#include "support/ui/ui_harness.h"
#include "timeline_fixture.h"
#include "ui/timeline/scene_lane.h"
#include "ui/timeline/track_lanes.h"

namespace korvel {
namespace {

// [SECTION] Plain edits

class ClipEditTest : public ::testing::Test {
protected:
    // Every test here edits the global app state and project through `s` and `p`, so the timeline
    // state is reset first. A test that changes other globals, as HandleZones does with
    // groupVisible, must put them back itself.
    void SetUp() override { test::ResetTimelineState(); }
    // A Clip whose sync point sits 2 s into a 4 s block at 10 s, playing
    // 1 s to 5 s of its source; automatic fades.
    void OneClip() {
        // The layer below mirrors this event by hand: a block from 10 s to 14 s with a source
        // offset of 1 s. The source's own start therefore lies at 9 s on the timeline, and the
        // trim cases measure their clamps from there.
        Event clip = test::MakeEvent(10.0f, 4.0f, 2.0f, EventKind::Clip);
        clip.clipSourceOffset = 1.0f;
        clip.clipSourceDuration = 4.0f;
        // -1 marks a fade as automatic. After each trim the cases expect fadeIn = min(2 % of the
        // length, 0.01) and fadeOut = min(5 % of the length, 0.05), recomputed from the new
        // length.
        clip.clipFadeIn = clip.clipFadeOut = -1.0f;
        p.events = {clip};
        LayerResult layer;
        layer.eventIdx = 0;
        layer.startTime = 10.0f;
        layer.duration = layer.sourceDuration = 4.0f;
        layer.sourceOffset = 1.0f;
        p.results = {layer};
    }
    // Both members are references to globals. Anything a test writes survives into the next test
    // unless SetUp or the test resets it.
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// Edge 1 is the left edge and 2 the right. Each case starts from a fresh OneClip and checks that
// the layer and its event agree after the edit.
TEST_F(ClipEditTest, Trims) {
    struct Case {
        const char* name;
        int edge;
        float pointer;
        float source;  // -1: not known
        float projectEnd;
        float start, length, offset, sync;
    };
    // The source (8 s) starts at 9 s on the timeline and ends at 17 s.
    const Case cases[] = {
        {"left edge in: the sync sample stays", 1, 11.0f, 8.0f, 60.0f, 11.0f, 3.0f, 2.0f, 1.0f},
        {"left edge out to the source's first sample", 1, 5.0f, 8.0f, 60.0f, 9.0f, 5.0f, 0.0f, 3.0f},
        {"left edge out, length not known", 1, 0.0f, -1.0f, 60.0f, 9.0f, 5.0f, 0.0f, 3.0f},
        {"left edge past the other end", 1, 20.0f, 8.0f, 60.0f, 13.99f, 0.01f, 4.99f, 0.0f},
        {"left edge past the sync point: clamped into the clip", 1, 13.0f, 8.0f, 60.0f, 13.0f, 1.0f, 4.0f, 0.0f},
        {"right edge out", 2, 16.0f, 8.0f, 60.0f, 10.0f, 6.0f, 1.0f, 2.0f},
        {"right edge stops at the source's end", 2, 30.0f, 8.0f, 60.0f, 10.0f, 7.0f, 1.0f, 2.0f},
        {"right edge stops at the project's end", 2, 30.0f, 8.0f, 15.0f, 10.0f, 5.0f, 1.0f, 2.0f},
        {"right edge, length not known: 300 s", 2, 500.0f, -1.0f, 1000.0f, 10.0f, 300.0f, 1.0f, 2.0f},
        {"right edge before the sync point", 2, 11.0f, 8.0f, 60.0f, 10.0f, 1.0f, 1.0f, 1.0f},
        {"right edge stops 0.01 s after the start", 2, 0.0f, 8.0f, 60.0f, 10.0f, 0.01f, 1.0f, 0.01f},
    };
    // Worked first case: the left edge at 11 s moves the start from 10 to 11, the length from 4 to
    // 3, the source offset from 1 to 2 and the sync offset from 2 to 1, so the sync point stays at
    // 12 s. A left edge pulled past 12 s leaves no room before the sync point, and sync becomes 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip();
        // The project's end is a right-edge limit too. The source allows 17 s, but with the
        // project ending at 15 s the clip stops at 5 s long.
        p.totalDuration = c.projectEnd;
        ASSERT_TRUE(TrimClipLayer(p, 0, c.edge, c.pointer, c.source));
        const LayerResult& l = p.results[0];
        const Event& e = p.events[0];
        EXPECT_NEAR(l.startTime, c.start, 1e-4f);
        EXPECT_NEAR(l.duration, c.length, 1e-4f);
        EXPECT_NEAR(l.sourceDuration, c.length, 1e-4f);
        EXPECT_NEAR(l.sourceOffset, c.offset, 1e-4f);
        EXPECT_NEAR(e.clipSourceOffset, c.offset, 1e-4f);
        EXPECT_NEAR(e.duration, c.length, 1e-4f);
        // clipSourceDuration is checked to be at least 0.01 s, the shortest length any trim case
        // leaves.
        EXPECT_NEAR(e.clipSourceDuration, std::max(c.length, 0.01f), 1e-4f);
        EXPECT_NEAR(e.syncOffset, c.sync, 1e-4f);
        // time minus syncOffset is the block's start, so after every trim the event and the layer
        // must describe the same span.
        EXPECT_NEAR(e.time - e.syncOffset, c.start, 1e-4f) << "the event's block is the layer";
        if (c.edge == 1) {
            EXPECT_NEAR(l.startTime + l.duration, 14.0f, 1e-4f) << "the right end stays";
        }
        // For the 0.01 s case the expected fades are 0.0002 s and 0.0005 s, which the 1e-6
        // tolerance still separates.
        EXPECT_NEAR(l.fadeIn, std::min(0.02f * c.length, 0.01f), 1e-6f) << "automatic fades follow";
        EXPECT_NEAR(l.fadeOut, std::min(0.05f * c.length, 0.05f), 1e-6f);
    }
}

// Fixed fades (0.3 s in, 0 s out) are not recomputed when the length changes; 0 counts as a fixed
// fade, unlike -1.
TEST_F(ClipEditTest, FixedFadesStayThroughATrim) {
    OneClip();
    p.events[0].clipFadeIn = 0.3f;
    p.events[0].clipFadeOut = 0.0f;
    ASSERT_TRUE(TrimClipLayer(p, 0, 2, 16.0f, 8.0f));
    EXPECT_EQ(p.results[0].fadeIn, 0.3f);
    EXPECT_EQ(p.results[0].fadeOut, 0.0f);
}

// The 4 s clip allows at most 45 % = 1.8 s of fade. Fade-in is pointer minus start (11 − 10 = 1)
// and fade-out is end minus pointer (14 − 13 = 1). A pointer past the clip on the fade's own side
// gives 0.
TEST_F(ClipEditTest, FadeDragsHeldAt45Percent) {
    struct Case {
        const char* name;
        int side;
        float pointer;
        float fade;
    };
    const Case cases[] = {
        {"fade-in", 1, 11.0f, 1.0f},
        {"fade-in at most 45 %", 1, 20.0f, 1.8f},
        {"fade-in before the clip", 1, 5.0f, 0.0f},
        {"fade-out", 2, 13.0f, 1.0f},
        {"fade-out at most 45 %", 2, 0.0f, 1.8f},
        {"fade-out after the clip", 2, 20.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip();
        ASSERT_TRUE(DragClipFade(p, 0, c.side, c.pointer));
        const float layerFade = c.side == 1 ? p.results[0].fadeIn : p.results[0].fadeOut;
        const float eventFade = c.side == 1 ? p.events[0].clipFadeIn : p.events[0].clipFadeOut;
        EXPECT_NEAR(layerFade, c.fade, 1e-5f);
        EXPECT_NEAR(eventFade, c.fade, 1e-5f);
    }
}

// A drag on a layer that is gone, or whose event is gone or no Clip, writes
// nothing.
TEST_F(ClipEditTest, NothingWrittenWithoutALayerAndItsClip) {
    // Each case breaks one link: a layer index out of range or negative, an event index past the
    // single event, or an event that is not a Clip.
    struct Case {
        const char* name;
        std::int32_t layer;
        std::int32_t eventIdx;
        EventKind kind;
    };
    const Case cases[] = {
        {"layer beyond the list", 1, 0, EventKind::Clip},
        {"no layer", -1, 0, EventKind::Clip},
        {"event gone", 0, 3, EventKind::Clip},
        {"not a Clip", 0, 0, EventKind::Spot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip();
        p.results[0].eventIdx = c.eventIdx;
        // For the Clip cases this writes the same kind again, so only the Spot case changes the
        // event.
        p.events[0].shape = KindValue(c.kind);
        EXPECT_FALSE(TrimClipLayer(p, c.layer, 1, 11.0f, 8.0f));
        EXPECT_FALSE(DragClipFade(p, c.layer, 1, 11.0f));
        // Start, duration and the automatic-fade marker are compared exactly with OneClip's
        // values, showing that neither call touched the layer or the event.
        EXPECT_EQ(p.results[0].startTime, 10.0f);
        EXPECT_EQ(p.events[0].duration, 4.0f);
        EXPECT_EQ(p.events[0].clipFadeIn, -1.0f);
    }
}

// Lanes from x = 100 at 10 px a second; the FX A group's first lane row is
// y 202..242, its corner band down to y 220.
TEST_F(ClipEditTest, HandleZones) {
    // With this view a clip at 10 s begins at x 200 and each second spans 10 px, so 1.2 s is 12 px
    // wide and a 10 s clip ends at x 300.
    test::SetLaneView(0.0f, 80.0f);
    GroupAreaGeometry area;
    area.areaTop = 200.0f;
    area.areaHeight = 200.0f;
    area.laneHeight = 40.0f;
    struct Case {
        const char* name;
        float duration, fadeIn, fadeOut;
        float x, y;
        ClipHandle handle;
        bool corner;
        EventKind kind = EventKind::Clip;
        bool visible = true;
    };
    // The clip starts at x = 200.
    const Case cases[] = {
        {"12 px wide: no handles", 1.2f, 0, 0, 201, 230, ClipHandle::None, false},
        {"13 px wide: an edge", 1.3f, 0, 0, 201, 230, ClipHandle::LeftEdge, false},
        {"a wide fade-in at its end", 10, 2, 0, 223, 230, ClipHandle::FadeIn, false},
        {"5 px from that end: nothing", 10, 2, 0, 225, 230, ClipHandle::None, false},
        {"a small fade-in at the top corner", 10, 0.5f, 0, 208, 210, ClipHandle::FadeIn, true},
        {"a small fade below the band: the edge", 10, 0.5f, 0, 203, 230, ClipHandle::LeftEdge, false},
        {"no fade: the corner still grabs one", 10, 0, 0, 209, 205, ClipHandle::FadeIn, true},
        {"a small fade-out at the top corner", 10, 0, 0.5f, 295, 205, ClipHandle::FadeOut, true},
        {"a wide fade-out at its start", 10, 0, 3, 268, 230, ClipHandle::FadeOut, false},
        {"the right edge, just outside", 10, 0, 0, 304, 230, ClipHandle::RightEdge, false},
        {"5 px outside: nothing", 10, 0, 0, 305, 230, ClipHandle::None, false},
        {"the next lane row: nothing", 10, 0, 0, 201, 245, ClipHandle::None, false},
        {"a Spot's layer offers nothing", 10, 0, 0, 201, 230, ClipHandle::None, false, EventKind::Spot},
        {"a hidden group offers nothing", 10, 0, 0, 201, 230, ClipHandle::None, false, EventKind::Clip, false},
    };
    // The cases set these rules. Handles need a clip wider than 12 px. A fade handle is caught
    // less than 5 px past the fade's inner end: a 2 s fade ends at x 220, so 223 hits and 225
    // misses. The right edge reaches up to 4 px outside the clip: 304 hits and 305 misses. A short
    // fade is grabbed only in the corner band y 202..220; below it the edge wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.events = {test::MakeEvent(10.0f, c.duration, 0.0f, c.kind)};
        LayerResult layer;
        layer.eventIdx = 0;
        layer.groupTrack = 0;
        layer.startTime = 10.0f;
        layer.duration = c.duration;
        layer.fadeIn = c.fadeIn;
        layer.fadeOut = c.fadeOut;
        p.results = {layer};
        // Only the middle flag is false in the hidden case, and that case alone loses its handles,
        // so this flag governs the layer's group here.
        s.groupVisible = {true, c.visible, true};
        const ClipHandleHit hit = FindClipHandle(s, p, area, p.results, c.x, c.y);
        EXPECT_EQ(hit.handle, c.handle);
        // A miss reports layer -1; a hit reports the single layer, index 0.
        EXPECT_EQ(hit.layer, c.handle == ClipHandle::None ? -1 : 0);
        EXPECT_EQ(hit.corner, c.corner);
        if (c.corner) {
            // The corner starts at the lane row's top, y 202. Its signed side is +9 px for a
            // fade-in and -9 px for a fade-out, since 45 % of the 40 px lane is 18 and 9 is the
            // smaller.
            EXPECT_EQ(hit.cornerY, 202.0f);
            EXPECT_EQ(hit.cornerSide, c.handle == ClipHandle::FadeIn ? 9.0f : -9.0f) << "min(9, 45 % of the lane)";
        }
    }
    // Restores the flags for later tests, since `s` is the global app state.
    s.groupVisible = {true, true, true};
}

TEST_F(ClipEditTest, EmptyStates) {
    struct Case {
        const char* name;
        int events;
        bool palette;
        TimelineEmptyState state;
    };
    const Case cases[] = {
        {"no events", 0, true, TimelineEmptyState::NoEvents},
        {"events, no palette", 1, false, TimelineEmptyState::NoPalette},
        {"ready", 1, true, TimelineEmptyState::Ready},
    };
    // The event count is checked first: with no events the state is NoEvents even though a palette
    // exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        if (c.palette) library.palettes.emplace_back();
        p.events.assign(static_cast<std::size_t>(c.events), test::MakeEvent(1, 1));
        EXPECT_EQ(ChooseEmptyState(p, library), c.state);
    }
}

// [SECTION] The zone in whole frames

class ClipZoneTest : public ::testing::Test {
protected:
    // Marks the first frame done and the launcher checked, fixes the UI clock at 0, and draws one
    // frame so Timeline holds a laid-out lane strip. Every coordinate helper below depends on that
    // layout.
    void SetUp() override {
        test::ResetTimelineState();
        FrameWork = FrameWorkState{};
        FrameWork.firstFrameDone = true;
        FrameWork.launcherChecked = true;
        SetUiClockSeconds(0.0);
        Clean();
        ui.RunDrawUI();  // lays the strip out
        ASSERT_GT(Timeline.laneWidth, 100.0f);
    }
    // Releases Ctrl, Shift and Alt as well as clearing shared state, so no test starts with a
    // modifier down.
    void TearDown() override {
        Clean();
        ui.SetCtrl(false);
        ui.SetShift(false);
        ui.io().KeyAlt = false;
    }
    // Resets all that a drag, an audition or a job can leave in the globals. That covers the drag
    // and solo indices (back to -1), the job and export flags, the scene-lane state, the palettes,
    // and the live engine's voices and solo.
    void Clean() {
        s.dropState = DropState{};
        s.soloLayer = s.lastSoloLayer = s.scrollToLayer = -1;
        s.expandedEvent = -1;
        s.trimLayer = s.fadeDragLayer = -1;
        s.playing = false;
        s.backgroundJob.active.store(false);
        s.backgroundJob.revealBuildProgress = s.backgroundJob.revealByBuiltLayers = false;
        s.exportRunning.store(false);
        s.audioUpdateRequested.store(false);
        SceneLane = SceneLaneState{};
        SoundLibrary.palettes.clear();
        PlaybackEngine& engine = LivePlaybackEngine;
        {
            // The voice list is cleared while holding voiceMutex; the count, ready flag and solo
            // are atomics stored after the lock is released.
            std::lock_guard lock(engine.voiceMutex);
            engine.voices.clear();
        }
        engine.ready.store(false);
        engine.voiceCount.store(0);
        engine.soloVoice.store(-1);
        SetEnginePlaying(engine, false);
        TimelineLayerVoices = LayerVoiceLookup{};
    }
    // Writes a mono 48 kHz sine of the given length into the temp dir, then loads its waveform
    // overview before returning the path.
    std::string Wav(const char* name, double seconds) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(test::WriteSoundFile(path, test::MakeSine(440.0, seconds, 48000, 1, 0.5), 1, 48000));
        LoadWaveformOverview(path.c_str());
        return path;
    }
    // A Clip at `start` placed from its file (the whole file), locked.
    std::int32_t AddClip(const std::string& path, float start) {
        // The 1 s duration given here is replaced below by the built layer's duration.
        // BuildClipEvent places the clip from the whole file, so a 6 s file ends up as a 6 s
        // event.
        Event e = test::MakeEvent(start, 1.0f, 0.0f, EventKind::Clip);
        e.locked = true;
        e.clipFadeIn = e.clipFadeOut = -1.0f;
        CopyText(e.pinnedFile, path);
        p.events.push_back(e);
        const auto index = static_cast<std::int32_t>(p.events.size() - 1);
        // The next line reads p.results.back() as this clip's layer, so the build is expected to
        // append exactly one.
        EXPECT_TRUE(BuildClipEvent(p, index, true));
        p.events.back().duration = p.results.back().duration;
        return index;
    }
    // Voices for every event, as a finished build leaves them.
    void Render() {
        // Calls RenderEvent once per event index. The engine must then report ready, and one idle
        // frame is drawn before any gesture.
        for (std::size_t i = 0; i < p.events.size(); ++i) RenderEvent(static_cast<std::int32_t>(i));
        ASSERT_TRUE(LivePlaybackEngine.ready.load());
        Idle();
    }
    // Three Clips out of time order: index 0 at 20 s, 1 at 5 s, 2 at 12 s;
    // 2 s long each, on one lane.
    void ThreeClips() {
        // All three clips share one 2 s file. Index 1 covers 5..7 s, index 2 covers 12..14 s and
        // index 0 covers 20..22 s.
        const std::string a = Wav("a.wav", 2.0);
        AddClip(a, 20.0f);
        AddClip(a, 5.0f);
        AddClip(a, 12.0f);
        Render();
    }
    // Each call is one whole UI frame, with the pointer position and button state set before it is
    // drawn.
    void Frame(float x, float y, bool down, int button = 0) {
        ui.MoveMouse(x, y);
        ui.SetMouseButton(button, down);
        ui.RunDrawUI();
    }
    void Click(float x, float y, int button = 0) {
        // Three frames: arrive with the button up, press, release. The press thus happens where
        // the pointer already rests.
        Frame(x, y, false);  // the pointer arrives first
        Frame(x, y, true, button);
        Frame(x, y, false, button);
    }
    void Idle() { Frame(5.0f, 5.0f, false); }
    ClipRect RectOf(std::int32_t layer) const {
        return LayerClipRect(s, p, Timeline.groupArea, p.results[static_cast<std::size_t>(layer)]);
    }
    float MidY(std::int32_t layer) const {
        const ClipRect r = RectOf(layer);
        // Three quarters down the rectangle: for a row at y 202..242 that is y 232. This is below
        // the 202..220 corner band, where a press would grab a fade instead of an edge or the
        // clip.
        return (r.y0 + r.y1) / 2.0f + 0.25f * (r.y1 - r.y0);  // below the corner band
    }
    // Voices are matched by the layer index they were rendered from; -1 means no voice plays that
    // layer.
    std::int32_t VoiceOf(std::int32_t layer) {
        for (std::size_t v = 0; v < LivePlaybackEngine.voices.size(); ++v) {
            if (LivePlaybackEngine.voices[v].resultIndex == layer) return static_cast<std::int32_t>(v);
        }
        return -1;
    }
    float VoiceDuration(std::int32_t layer) {
        const std::int32_t v = VoiceOf(layer);
        return v < 0 ? -1.0f : LivePlaybackEngine.voices[static_cast<std::size_t>(v)].duration;
    }
    // Counts any popup on ImGui's open-popup stack as an open menu.
    static bool MenuOpen() { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }

    test::UiHarness ui;
    test::TempDir dir_;
    AppState& s = GlobalAppState;
    Project& p = CurrentProject;
};

// A right-edge trim through the frames: live edits while held, one rebuild
// and re-render at the release.
TEST_F(ClipZoneTest, TrimRebuildsOnceAtTheRelease) {
    // The 6 s file is first built whole, then cut to 3 s of source and built again. The right edge
    // thus has 3 s of file left to reveal.
    AddClip(Wav("door.wav", 6.0), 10.0f);
    p.events[0].clipSourceDuration = 3.0f;
    BuildClipEvent(p, 0, true);
    p.events[0].duration = 3.0f;
    Render();
    ASSERT_NEAR(VoiceDuration(0), 3.0f, 1e-3f);
    const ClipRect r = RectOf(0);
    const float y = MidY(0);
    // Two px inside the right edge, at MidY, grabs the edge itself (trimEdge 2) rather than a fade
    // corner.
    Frame(r.x1 - 2.0f, y, false);
    Frame(r.x1 - 2.0f, y, true);
    EXPECT_EQ(s.trimLayer, 0);
    EXPECT_EQ(s.trimEdge, 2);
    // The press pushes one undo snapshot and selects the clip; the held frames and the release add
    // no further snapshot.
    EXPECT_EQ(UndoStack.size(), 1u) << "one snapshot at the press";
    EXPECT_EQ(s.selectedEvents, std::set<std::int32_t>{0});
    // From the 10 s start to a pointer at 15 s gives about 5 s. The tolerance covers the pointer
    // landing on whole pixels.
    Frame(TimeToX(14.0f), y, true);
    Frame(TimeToX(15.0f), y, true);
    EXPECT_NEAR(p.results[0].duration, 5.0f, 0.05f) << "follows the pointer";
    EXPECT_NEAR(VoiceDuration(0), 3.0f, 1e-3f) << "no rebuild while held";
    // At 30 s the pointer is past the file's end: 6 s of file starting at 10 s stops the edge at
    // 16 s.
    Frame(TimeToX(30.0f), y, true);
    EXPECT_NEAR(p.results[0].duration, 6.0f, 1e-3f) << "held at the source's end";
    // After the release the event holds 6 s, and the voice is rendered again at 6 s instead of 3
    // s.
    Frame(TimeToX(30.0f), y, false);
    EXPECT_EQ(s.trimLayer, -1);
    EXPECT_NEAR(p.events[0].duration, 6.0f, 1e-3f);
    EXPECT_NEAR(VoiceDuration(0), 6.0f, 1e-3f) << "rendered again at the release";
    EXPECT_EQ(UndoStack.size(), 1u);
}

TEST_F(ClipZoneTest, SmallFadeGrabbedAtTheCornerHeldAt45Percent) {
    AddClip(Wav("door.wav", 4.0), 10.0f);
    Render();
    const ClipRect r = RectOf(0);
    // Three px in from the top-left corner lies in the corner band. The press therefore grabs the
    // fade-in even though the automatic fade is only 0.01 s, which is min(2 % of 4 s, 0.01).
    Frame(r.x0 + 3.0f, r.y0 + 3.0f, false);
    Frame(r.x0 + 3.0f, r.y0 + 3.0f, true);
    ASSERT_EQ(s.fadeDragLayer, 0);
    EXPECT_EQ(s.fadeDragSide, 1);
    EXPECT_NEAR(s.fadeDragStartValue, 0.01f, 1e-6f) << "the automatic fade before the drag";
    Frame(TimeToX(11.0f), r.y0 + 3.0f, true);
    EXPECT_NEAR(p.events[0].clipFadeIn, 1.0f, 0.05f);
    // 13.9 s is 3.9 s into the 4 s clip, beyond 45 % of it, so the fade stops at 1.8 s.
    Frame(TimeToX(13.9f), r.y0 + 3.0f, true);
    EXPECT_NEAR(p.results[0].fadeIn, 1.8f, 1e-4f);
    Frame(TimeToX(13.9f), r.y0 + 3.0f, false);
    EXPECT_EQ(s.fadeDragLayer, -1);
    EXPECT_NEAR(p.events[0].clipFadeIn, 1.8f, 1e-4f);
    // The fixed 1.8 s written to clipFadeIn survives the rebuild at the release.
    EXPECT_NEAR(p.results[0].fadeIn, 1.8f, 1e-4f) << "kept by the rebuild";
}

// A drag ends, with no closing rebuild, as soon as any job is active or an
// export runs: it follows the held button, not the zone, and would go on
// rewriting layers they read.
TEST_F(ClipZoneTest, AJobOrAnExportEndsADrag) {
    struct Case {
        const char* name;
        bool job;
    };
    const Case cases[] = {{"a job", true}, {"an export", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases reuse the global project, so the previous case's clip and layer are removed
        // first.
        p.events.clear();
        p.results.clear();
        AddClip(Wav("door.wav", 6.0), 10.0f);
        Render();
        const ClipRect r = RectOf(0);
        const float y = MidY(0);
        Frame(r.x1 - 2.0f, y, false);
        Frame(r.x1 - 2.0f, y, true);
        // Dragging the right edge from 16 s back to 11 s leaves about 1 s, which the job must then
        // leave untouched.
        Frame(TimeToX(11.0f), y, true);
        ASSERT_EQ(s.trimLayer, 0);
        const float held = p.results[0].duration;
        // A live job: the timeline goes on drawing while it runs.
        s.backgroundJob.revealBuildProgress = true;
        (c.job ? s.backgroundJob.active : s.exportRunning).store(true);
        // With the job or export flag up, this held frame ends the trim without applying the
        // pointer at 13 s.
        Frame(TimeToX(13.0f), y, true);
        EXPECT_EQ(s.trimLayer, -1);
        EXPECT_EQ(p.results[0].duration, held) << "no writes once it reads the layers";
        (c.job ? s.backgroundJob.active : s.exportRunning).store(false);
        // The button is still held after the flag drops, but the drag does not resume. Neither 14
        // s nor the release changes the length, and the voice keeps its 6 s.
        Frame(TimeToX(14.0f), y, true);
        Frame(TimeToX(14.0f), y, false);
        EXPECT_EQ(p.results[0].duration, held);
        EXPECT_NEAR(VoiceDuration(0), 6.0f, 1e-3f) << "no closing rebuild";
        // Clears the press's undo snapshot so the second case starts with an empty history.
        ClearUndoHistory();
    }
}

// A job whose frozen overlay hides the timeline still drops the drag when it
// starts, so the drag cannot resume once the job ends.
TEST_F(ClipZoneTest, EveryJobStartDropsTheDrags) {
    // No clip exists here. The drag indices are set directly, and StartBackgroundJob alone must
    // clear them.
    s.trimLayer = 0;
    s.fadeDragLayer = 0;
    StartBackgroundJob("Updating audio...", [] {}, false, -1.0f);
    EXPECT_EQ(s.trimLayer, -1);
    EXPECT_EQ(s.fadeDragLayer, -1);
    // The started job is marked inactive and its work dropped, leaving the global job state idle
    // for later tests.
    BackgroundJob& job = s.backgroundJob;
    job.active.store(false);
    job.work = nullptr;
}

TEST_F(ClipZoneTest, ARemovedLayerIsDroppedWithoutARebuild) {
    AddClip(Wav("door.wav", 6.0), 10.0f);
    Render();
    const ClipRect r = RectOf(0);
    const float y = MidY(0);
    // Two px inside the left edge grabs trimEdge 1.
    Frame(r.x0 + 2.0f, y, false);
    Frame(r.x0 + 2.0f, y, true);
    ASSERT_EQ(s.trimLayer, 0);
    EXPECT_EQ(s.trimEdge, 1);
    // With all layers gone, trimLayer 0 points past the empty list. The next frames must end the
    // trim without placing a layer or rendering a voice.
    p.results.clear();
    const std::size_t voices = LivePlaybackEngine.voices.size();
    Frame(TimeToX(11.0f), y, true);
    Frame(TimeToX(11.0f), y, false);
    EXPECT_EQ(s.trimLayer, -1);
    EXPECT_TRUE(p.results.empty()) << "no layer placed again";
    EXPECT_EQ(LivePlaybackEngine.voices.size(), voices);
}

// Trims and fades start only while the edit guard is open; the press then
// selects as any other.
TEST_F(ClipZoneTest, NoTrimStartsWhileAJobRuns) {
    AddClip(Wav("door.wav", 6.0), 10.0f);
    Render();
    const ClipRect r = RectOf(0);
    // A live list render: the lanes stay drawn and take clicks.
    p.builtResultCount.store(1);
    s.backgroundJob.revealBuildProgress = s.backgroundJob.revealByBuiltLayers = true;
    s.backgroundJob.active.store(true);
    Frame(r.x1 - 2.0f, MidY(0), false);
    Frame(r.x1 - 2.0f, MidY(0), true);
    // The press falls back to a plain selection: no trim and no undo snapshot, but event 0 is
    // selected.
    EXPECT_EQ(s.trimLayer, -1);
    EXPECT_TRUE(UndoStack.empty());
    EXPECT_EQ(s.selectedEvents, std::set<std::int32_t>{0});
    // The closing release frame leaves no button held.
    Frame(r.x1 - 2.0f, MidY(0), false);
}

TEST_F(ClipZoneTest, CtrlClickAuditionsAndStopsWithoutMovingThePlayhead) {
    ThreeClips();
    PlaybackEngine& engine = LivePlaybackEngine;
    // As with a running stream: the playhead follows the engine's clock,
    // which the test moves itself.
    struct StreamOpen {
        // `open` stays set for the test's life and is cleared by the destructor, even when an
        // ASSERT returns early.
        StreamOpen() { LiveAudioOutput.open = true; }
        ~StreamOpen() { LiveAudioOutput.open = false; }
    } streamOpen;
    // Ctrl is held for both clicks. The first starts an audition of layer 2; the second, on the
    // same soloed layer, stops it.
    ui.SetCtrl(true);
    s.playhead = 40.0f;
    // 13 s falls inside layer 2 (12..14 s), and the playhead jumps from 40 s to that layer's
    // start, 12 s.
    Click(TimeToX(13.0f), MidY(2));
    const std::int32_t voice = VoiceOf(2);
    ASSERT_GE(voice, 0);
    EXPECT_EQ(s.soloLayer, 2);
    EXPECT_EQ(s.lastSoloLayer, 2);
    EXPECT_EQ(engine.soloVoice.load(), voice);
    // The solo reaches the mixer's own state only when pending changes are applied, which the test
    // does here by hand.
    ApplyPendingMixerChanges(engine);
    EXPECT_EQ(engine.mix.soloVoice, voice) << "handed to the mixer";
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(EnginePlaying(engine));
    EXPECT_NEAR(s.playhead, p.results[2].startTime, 1e-4f);
    EXPECT_EQ(s.selectedEvents, std::set<std::int32_t>{2});
    EXPECT_EQ(s.expandedEvent, 2);
    EXPECT_EQ(s.scrollToLayer, 2);

    // With the stream open the playhead follows the engine's clock. After locating it at 12.5 s,
    // the stop must leave the playhead there.
    LocatePlayback(engine, 12.5);  // the audition has played on
    Click(TimeToX(13.0f), MidY(2));
    EXPECT_EQ(s.soloLayer, -1);
    EXPECT_EQ(s.lastSoloLayer, 2);
    EXPECT_EQ(engine.soloVoice.load(), -1);
    EXPECT_NEAR(s.playhead, 12.5f, 1e-3f) << "stopping does not move the playhead";
}

TEST_F(ClipZoneTest, Clicks) {
    ThreeClips();
    // Events 0 and 1 share the linked folder "Doors", so a plain click on either one selects both;
    // event 2 stays outside the group.
    s.linkedGroups = {"Doors"};
    CopyText(p.events[0].folder, "Doors");
    CopyText(p.events[1].folder, "Doors");
    struct Case {
        const char* name;
        std::int32_t first;  // a plain click first, -1 none
        std::int32_t layer;
        bool ctrl, shift, alt, ready;
        std::set<std::int32_t> selected;
        std::int32_t primary;
    };
    const Case cases[] = {
        {"a linked group comes along", -1, 0, false, false, false, true, {0, 1}, 1},
        {"Alt: only the clicked event", -1, 0, false, false, true, true, {0}, 0},
        {"Shift by time order, not index", 1, 0, false, true, false, true, {0, 1, 2}, 1},
        {"Ctrl while the engine is not ready: a plain click", -1, 2, true, false, false, false, {2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.selectedEvents.clear();
        s.selectedEvent = -1;
        // Alt limits the first click to its own event, so the linked group does not widen that
        // earlier selection.
        ui.io().KeyAlt = true;  // the first click selects only its event
        // The press lands 1 s into a 2 s clip, at its middle.
        if (c.first >= 0) Click(TimeToX(p.results[c.first].startTime + 1.0f), MidY(c.first));
        ui.io().KeyAlt = c.alt;
        ui.SetCtrl(c.ctrl);
        ui.SetShift(c.shift);
        LivePlaybackEngine.ready.store(c.ready);
        Click(TimeToX(p.results[c.layer].startTime + 1.0f), MidY(c.layer));
        // Modifiers and the engine's ready flag are reset after every click, so each case starts
        // from a plain state.
        ui.io().KeyAlt = false;
        ui.SetCtrl(false);
        ui.SetShift(false);
        LivePlaybackEngine.ready.store(true);
        // In the Shift case, event 1 at 5 s is clicked first, then event 0 at 20 s. The range by
        // time covers 5..22 s and so also takes event 2 at 12 s, which an index range 0..1 would
        // miss. The primary stays event 1.
        EXPECT_EQ(s.selectedEvents, c.selected);
        EXPECT_EQ(s.selectedEvent, c.primary);
        EXPECT_EQ(s.soloLayer, -1);
    }
}

TEST_F(ClipZoneTest, BoxSelection) {
    ThreeClips();
    // The copy keeps layer 2's row data but points at event 9, which does not exist among the
    // three events. builtResultCount is raised to 4 to include it.
    LayerResult orphan = p.results[2];
    orphan.eventIdx = 9;  // its event is gone: drawn in the BG group's row
    orphan.startTime = 26.0f;
    p.results.push_back(orphan);
    p.builtResultCount.store(4);
    Idle();
    // MidY(3) uses the orphan layer's own rectangle, so the second row is wherever that layer is
    // drawn.
    const float rows[2] = {MidY(0), MidY(3)};  // the clips' row, the orphan's row
    struct Case {
        const char* name;
        float t1;
        int row1;
        float t2;
        int row2;
        float dx;  // px added to the end
        std::set<std::int32_t> selected;
        std::int32_t primary;
    };
    const Case cases[] = {
        {"over two clips", 10.0f, 0, 21.0f, 0, 0.0f, {0, 2}, 0},
        {"only taller than 5 px: the clip it crosses", 13.0f, 1, 13.0f, 0, 0.0f, {2}, 2},
        {"5 px: a click clears", 9.0f, 0, 9.0f, 0, 5.0f, {}, -1},
        {"over nothing but a clip whose event is gone", 26.5f, 1, 27.5f, 1, 0.0f, {}, -1},
    };
    // Each case starts with event 1 selected and tab 3 active. A box that selects nothing clears
    // the selection and leaves the tab; a box that selects something switches to tab 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.selectedEvents = {1};
        s.selectedEvent = 1;
        s.activeTab = 3;
        const float x1 = TimeToX(c.t1);
        Frame(x1, rows[c.row1], false);
        Frame(x1, rows[c.row1], true);
        EXPECT_TRUE(Timeline.marqueeActive && Timeline.marqueeInClipZone) << "a box starts";
        // In case two, a zero-width box at 13 s from the orphan's row to the clips' row crosses
        // layer 2. In case three, a 5 px wide box on one row counts as a click and clears the
        // selection.
        Frame(TimeToX(c.t2) + c.dx, rows[c.row2], true);
        Frame(TimeToX(c.t2) + c.dx, rows[c.row2], false);
        EXPECT_FALSE(Timeline.marqueeActive);
        EXPECT_EQ(s.selectedEvents, c.selected);
        EXPECT_EQ(s.selectedEvent, c.primary);
        EXPECT_EQ(s.activeTab, c.selected.empty() ? 3 : 0);
    }
}

TEST_F(ClipZoneTest, RightClickOpensTheMenuOnlyOnAClip) {
    ThreeClips();
    s.linkedGroups = {"Doors"};
    CopyText(p.events[1].folder, "Doors");
    CopyText(p.events[2].folder, "Doors");
    // 8 s lies between layer 1 (5..7 s) and layer 2 (12..14 s) on the same row, so the right-click
    // hits no clip.
    Click(TimeToX(8.0f), MidY(1), 1);  // the gap between 7 s and 12 s
    EXPECT_FALSE(MenuOpen()) << "empty space opens nothing";
    EXPECT_TRUE(s.selectedEvents.empty());

    Click(TimeToX(13.0f), MidY(2), 1);
    EXPECT_TRUE(MenuOpen());
    // Right-clicking an unselected clip selects it together with its linked event 1 before the
    // menu opens.
    EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{1, 2})) << "selected with its links";
    Click(TimeToX(8.0f), MidY(1));  // a click outside closes it
    ASSERT_FALSE(MenuOpen());

    s.selectedEvents = {0, 2};
    s.selectedEvent = 0;
    // Right-clicking a clip already in the selection keeps the whole selection and its primary,
    // event 0.
    Click(TimeToX(13.0f), MidY(2), 1);
    EXPECT_TRUE(MenuOpen());
    EXPECT_EQ(s.selectedEvents, (std::set<std::int32_t>{0, 2})) << "a selected event keeps the selection";
    EXPECT_EQ(s.selectedEvent, 0);
}

TEST_F(ClipZoneTest, SeekSnapsToFramesOnlyWhileStopped) {
    // Two px below the timeline's top, where a press moves the playhead.
    const float y = Timeline.y0 + 2.0f;  // above the ruler
    // The pointer lands on whole pixels, so each press is near its time and
    // then exactly on the 25 fps grid.
    for (float t : {10.013f, 12.03f, 0.0f}) {
        // For the first time the button is up, so the pointer arrives before the press. For later
        // times it stays held, so each step drags the same press.
        Frame(TimeToX(t), y, t != 10.013f);
        Frame(TimeToX(t), y, true);
        // 0.04 s is one frame at 25 fps.
        EXPECT_NEAR(s.playhead, t, 0.04f) << t;
        EXPECT_NEAR(s.playhead * 25.0f, std::round(s.playhead * 25.0f), 1e-3f) << t;
    }
    // Dragging left of 0 s clamps the playhead to exactly 0.
    Frame(TimeToX(-3.0f), y, true);
    EXPECT_EQ(s.playhead, 0.0f) << "never before the start";
    Frame(TimeToX(0.0f), y, false);
    // While playing the press does not seek: the playhead stays near the 3 s set here instead of
    // jumping to 20 s.
    s.playing = true;
    s.playhead = 3.0f;
    Frame(TimeToX(20.0f), y, true);
    s.playing = false;
    EXPECT_LT(s.playhead, 3.5f) << "no seek while playing";
    Frame(TimeToX(20.0f), y, false);
}

TEST_F(ClipZoneTest, LibraryLinkOpensTheLibraryTab) {
    // One event and no palettes (Clean emptied them) give the NoPalette state, whose text carries
    // the Library link.
    p.events = {test::MakeEvent(1, 1)};
    ImFont& heading = *ImGui::GetFont();
    Idle();
    // Falls back to the current ImGui font when the app's medium or small font is not loaded.
    ImFont* medium = s.fonts.mediumFont != nullptr ? s.fonts.mediumFont : &heading;
    ImFont* small = s.fonts.smallFont != nullptr ? s.fonts.smallFont : &heading;
    const EmptyStateLayout e = LayOutEmptyState(p, SoundLibrary, *medium, *small);
    ASSERT_EQ(e.kind, TimelineEmptyState::NoPalette);
    EXPECT_STREQ(e.link, "Library");
    EXPECT_GT(e.linkX, e.lineX);
    // afterX equal to linkX + linkWidth puts the trailing text right behind the link, on the same
    // line.
    EXPECT_NEAR(e.afterX, e.linkX + e.linkWidth, 1e-3f) << "three pieces on one line";
    const GroupAreaGeometry& area = Timeline.groupArea;
    // The midpoint of headingY and lineY + linkHeight must match the group area's centre within 1
    // px.
    EXPECT_NEAR((e.headingY + e.lineY + e.linkHeight) / 2.0f, area.areaTop + area.areaHeight / 2.0f, 1.0f)
        << "the pair is centred in the group area";
    Click(e.linkX + e.linkWidth / 2.0f, e.lineY + e.linkHeight / 2.0f);
    // Tab 2 is the one the link opens; it is reset to 0 for later tests.
    EXPECT_EQ(s.activeTab, 2);
    s.activeTab = 0;
}

TEST_F(ClipZoneTest, SceneEdgeGrabStartsTheSceneTrim) {
    ThreeClips();
    Scene scene;
    scene.inTime = 8.0f;
    scene.outTime = 18.0f;
    p.scenes = {scene};
    s.workAreaScene = 0;
    s.workAreaIn = 8.0f;
    s.workAreaOut = 18.0f;
    // Three px above the group area's bottom, below the lanes' clips.
    const float y = Timeline.groupArea.AreaBottom() - 3.0f;  // below the lanes' clips
    // Four px right of the scene's out point at 18 s. trimEdge 1 is then the edge whose drag moves
    // outTime.
    Frame(TimeToX(18.0f) + 4.0f, y, false);
    Frame(TimeToX(18.0f) + 4.0f, y, true);
    EXPECT_EQ(SceneLane.trimScene, 0);
    EXPECT_EQ(SceneLane.trimEdge, 1);
    EXPECT_EQ(UndoStack.size(), 1u);
    // The press pushes one undo snapshot and starts no box, so the following drag moves only the
    // scene's out time.
    EXPECT_FALSE(Timeline.marqueeActive) << "the zone leaves the press to the trim";
    Frame(TimeToX(22.0f), y, true);
    EXPECT_NEAR(p.scenes[0].outTime, 22.0f, 0.05f);
    Frame(TimeToX(22.0f), y, false);
    EXPECT_EQ(SceneLane.trimScene, -1);
}

}  // namespace
}  // namespace korvel
